"""cellulard's `status` round trip and resident memory, against a reference
measured in the same run: a minimal bus object that answers with a text of the
same length (round trip), and the bus daemon ubusd (memory).

    run_bench.py BUILD_DIR STATUS_BENCH [COUNT]
"""

import os
import sys
import tempfile
import time

BUILD, STATUS_BENCH = sys.argv[1], sys.argv[2]
COUNT = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
os.environ["VAMO_BUILD"] = BUILD
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "cellulard", "tests", "blackbox"))
from bench import Bench  # noqa: E402


def rss_kib(bench, pid):
    r = bench.run("cat", f"/proc/{pid}/status")
    for line in r.stdout.splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def figures(line):
    return dict(kv.split("=") for kv in line.split()[1:])


with tempfile.TemporaryDirectory(prefix="bench-cellulard-") as tmp:
    b = Bench(tmp, {"/dev/ttyUSB3": "home-lte", "/dev/ttyUSB7": "searching"})
    try:
        d = b.start_daemon()
        b.wait_log("Finished updating", 2)
        text_length = len(b.message())
        ref = b.spawn([STATUS_BENCH, "serve", "bench_ref", str(text_length)], "ref.log")
        deadline = time.monotonic() + 10
        while b.run(os.path.join(BUILD, "platform", "ubus", "ubus"), "list", "bench_ref").returncode:
            if time.monotonic() > deadline:
                sys.exit("reference object did not come up")
            time.sleep(0.02)
        results = {}
        for name in ("bench_ref", "cellular"):
            r = b.run(STATUS_BENCH, "call", name, str(COUNT), timeout=600)
            if r.returncode:
                sys.exit(r.stderr)
            results[name] = figures(r.stdout.strip())
            print(r.stdout.strip())
        ours, ref_fig = results["cellular"], results["bench_ref"]
        print(f"status text: {text_length} bytes, {COUNT} calls each")
        for key in ("median_us", "p99_us"):
            print(f"round trip {key[:-3]}: cellulard {float(ours[key]):.1f} us, reference "
                  f"{float(ref_fig[key]):.1f} us, ratio {float(ours[key]) / float(ref_fig[key]):.2f}")
        mine, bus, refmem = rss_kib(b, d.pid), rss_kib(b, b.ubusd.pid), rss_kib(b, ref.pid)
        print(f"resident memory: cellulard {mine} KiB, ubusd {bus} KiB (ratio {mine / bus:.2f}), "
              f"reference object {refmem} KiB (ratio {mine / refmem:.2f})")
        ref.terminate()
        ref.wait(5)
    finally:
        b.close()
