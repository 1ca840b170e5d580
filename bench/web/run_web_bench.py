#!/usr/bin/python3
"""JSON-RPC through the web server and the bus endpoint against the same call
made directly on the bus, in one run on one virtual device, with several
concurrent clients on its loopback (bounded in calls and in time): the
endpoint as the server runs it (a long-lived SCGI server) and, for
comparison, the same program as a CGI (one process per request). For each,
how much the web server's private memory grew over the calls.

    run_web_bench.py CLIENT_BINARY [CLIENTS] [CALLS]
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "lib"))
from endpoint import shadow_line  # noqa: E402
from vdev import VirtualDevice  # noqa: E402

PASSWORD = "bench-only"
# The login's grant for the measured call.
ACL = '{"bench": {"read": {"ubus": {"session": ["get"]}}}}'
# The endpoint program as a CGI, beside the server's own /ubus.
CGI_PATH = "/cgi-bin/ubus-cgi"
PATHS = (("bus", None, "bus directly"), ("http", "/ubus", "lighttpd + /ubus (SCGI)"),
         ("http", CGI_PATH, "lighttpd + CGI endpoint"))


def server_private_kib(dev):
    """The web server's private (dirty) memory."""
    pid = dev.exec("pidof lighttpd").stdout.split()[0]
    rollup = dev.exec(f"cat /proc/{pid}/smaps_rollup").stdout
    return int(re.search(r"^Private_Dirty:\s+(\d+)", rollup, re.M).group(1))


def main(argv):
    client = argv[1]
    clients = int(argv[2]) if len(argv) > 2 else 4
    calls = int(argv[3]) if len(argv) > 3 else 300
    with VirtualDevice(modem1=None, modem2=None, web=True,
                       files={"/etc/shadow": shadow_line(PASSWORD),
                              "/usr/share/rpcd/acl.d/bench.json": ACL}) as dev:
        with open(client, "rb") as f:
            dev.write("/tmp/web_bench_client", f.read(), mode=0o755)
        login = dev.exec(f"ubus call session login '{{\"username\":\"root\",\"password\":\"{PASSWORD}\"}}'")
        sid = re.search(r'"ubus_rpc_session": "([0-9a-f]{32})"', login.stdout).group(1)
        dev.exec(f"ln -s /usr/libexec/uhttpd-ubus /www{CGI_PATH}", check=True)
        rows = {}
        for mode, path, label in PATHS:
            # a first round fills the server's buffer pools; growth counts after it
            dev.exec(f"/tmp/web_bench_client {mode} {sid} {clients} {max(calls // 5, 1)} 60 {path or '/ubus'}",
                     timeout=120)
            before = server_private_kib(dev)
            r = dev.exec(f"/tmp/web_bench_client {mode} {sid} {clients} {calls} 60 {path or '/ubus'}", timeout=120)
            if r.returncode != 0:
                print(f"{label}: failed: {r.stderr}", file=sys.stderr)
                return 1
            f = r.stdout.split()
            rows[label] = {"calls": int(f[1]), "s": float(f[2]), "per_s": float(f[3]),
                           "mean": float(f[4]), "p50": float(f[5]), "p99": float(f[6]),
                           "grew": server_private_kib(dev) - before}
    print(f"{clients} concurrent clients, `session` `get` (with its access check)")
    print(f"{'path':<26}{'calls':>7}{'calls/s':>10}{'mean µs':>10}{'p50 µs':>10}{'p99 µs':>10}"
          f"{'server kB/10k':>15}")
    for _, _, label in PATHS:
        r = rows[label]
        grew = f"{r['grew'] * 10000 / r['calls']:.0f}" if label != "bus directly" else "-"
        print(f"{label:<26}{r['calls']:>7}{r['per_s']:>10.0f}{r['mean']:>10.0f}{r['p50']:>10.0f}"
              f"{r['p99']:>10.0f}{grew:>15}")
    bus = rows["bus directly"]
    for _, path, label in PATHS[1:]:
        r = rows[label]
        print(f"ratio ({label} / bus): throughput {r['per_s'] / bus['per_s']:.3f}, "
              f"mean latency {r['mean'] / bus['mean']:.1f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
