"""The watchdog as the virtual device runs it: helpers shared by its suites."""
import json
import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.environ["VAMO_SOURCE"], "tests", "lib"))
from vdev import VirtualDevice, default_rootfs, tool  # noqa: E402,F401

GSMD_SIM = os.path.join(os.environ.get("VAMO_BUILD", ""), "tools", "gsmd-sim", "gsmd-sim")
QUIET = dict(modem1=None, modem2=None)
CRONTAB = "/etc/crontabs/root"
# An address of the device's own network with nothing behind it: a veth
# pair inside the device, the far end without an address.
DEAD = "198.18.0.2"
# A plain rule; each test sets what it is about.
RULE = {"enable": "1", "action": "3", "time": "1", "retry": "3", "packet_size": "56",
        "time_out": "1", "type": "ping", "host": "127.0.0.1"}


@pytest.fixture(scope="session", autouse=True)
def device_tree():
    if not os.path.isfile(os.path.join(default_rootfs(), "usr", "sbin", "ping_reboot.sh")):
        pytest.skip("no installed tree with the watchdog")


def uci_file(kind, sections):
    """The text of a uci package: sections is a list of (name or None, {option: value})."""
    out = []
    for name, options in sections:
        out.append(f"config {kind}" + (f" '{name}'" if name else ""))
        for k, v in options.items():
            out.append(f"\toption {k} '{v}'")
        out.append("")
    return "\n".join(out)


def log_mark(dev):
    """A line in the system log to count from (the log is a ring, so counting
    its lines would go wrong once it wraps)."""
    mark = os.urandom(6).hex()
    dev.exec(f"logger -t vamo-test {mark}")
    return mark


def log_lines(dev, tag, since=None):
    """The messages of one tag in the system log, in order; with `since`
    (from log_mark), only those after that mark."""
    lines = dev.log().splitlines()
    if since is not None:
        at = [i for i, l in enumerate(lines) if l.endswith(f" vamo-test: {since}")]
        assert at, "the log mark is gone"
        lines = lines[at[0] + 1:]
    marker = f" {tag}: "
    return [l.split(marker, 1)[1] for l in lines if marker in l]


def uci_get(dev, path):
    r = dev.exec(f"uci -q get {path}")
    return r.stdout.rstrip("\n") if r.returncode == 0 else None


def start_gsmd(dev, reply=None, record="/tmp/reinit"):
    """The modem manager's object on the device's bus, answering get_modems
    with `reply`; each reinit_modems argument is a line of `record`."""
    if not dev.exists("/tmp/gsmd-sim"):
        with open(GSMD_SIM, "rb") as f:
            dev.write("/tmp/gsmd-sim", f.read(), mode=0o755)
    args = ["--record", record]
    if reply is not None:
        args += ["--reply", json.dumps(reply)]
    quoted = " ".join("'" + a.replace("'", "'\\''") + "'" for a in args)
    dev.exec(f"/tmp/gsmd-sim {quoted} </dev/null >/dev/null 2>&1 &")
    dev.wait_for(lambda: dev.exec("ubus list gsmd").returncode == 0, timeout=10,
                 what="gsmd on the bus")


def stop_gsmd(dev):
    dev.exec("kill $(pidof gsmd-sim) 2>/dev/null")
    dev.wait_for(lambda: dev.exec("ubus list gsmd").returncode != 0, timeout=10,
                 what="gsmd gone")


def reinit_calls(dev, record="/tmp/reinit"):
    if not dev.exists(record):
        return []
    return [json.loads(line) for line in dev.read(record).splitlines()]


def add_dead_end(dev):
    """Makes DEAD reachable by route but unanswered, inside the device."""
    pid = tool.init_pid(tool.state_dir(dev.name))
    script = ("ip link add wd0 type veth peer name wd1 && ip addr add 198.18.0.1/24 dev wd0 && "
              "ip link set wd0 up && ip link set wd1 up")
    subprocess.run(["nsenter", "-t", str(pid), "-n", "sh", "-c", script], check=True,
                   capture_output=True, timeout=10)


def board_with_modems(dev, modems):
    """The device's board description with a `modems` member (None: without one)."""
    board = json.loads(dev.read("/etc/board.json"))
    board.pop("modems", None)
    if modems is not None:
        board["modems"] = modems
    dev.write("/etc/board.json", json.dumps(board))
