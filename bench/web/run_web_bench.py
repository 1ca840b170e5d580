#!/usr/bin/python3
"""JSON-RPC through the web server and the bus endpoint against the same call
made directly on the bus, in one run on one virtual device, with several
concurrent clients on its loopback (bounded in calls and in time).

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
        rows = {}
        for mode in ("bus", "http"):
            r = dev.exec(f"/tmp/web_bench_client {mode} {sid} {clients} {calls} 60", timeout=120)
            if r.returncode != 0:
                print(f"{mode}: failed: {r.stderr}", file=sys.stderr)
                return 1
            f = r.stdout.split()
            rows[mode] = {"calls": int(f[1]), "s": float(f[2]), "per_s": float(f[3]),
                          "mean": float(f[4]), "p50": float(f[5]), "p99": float(f[6])}
    print(f"{clients} concurrent clients, `session` `get` (with its access check)")
    print(f"{'path':<22}{'calls':>7}{'calls/s':>10}{'mean µs':>10}{'p50 µs':>10}{'p99 µs':>10}")
    for mode, label in (("bus", "bus directly"), ("http", "lighttpd + /ubus")):
        r = rows[mode]
        print(f"{label:<22}{r['calls']:>7}{r['per_s']:>10.0f}{r['mean']:>10.0f}{r['p50']:>10.0f}{r['p99']:>10.0f}")
    print(f"ratio (endpoint / bus): throughput {rows['http']['per_s'] / rows['bus']['per_s']:.3f}, "
          f"mean latency {rows['http']['mean'] / rows['bus']['mean']:.1f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
