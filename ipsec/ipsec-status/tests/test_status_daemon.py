"""ipsec-status on a private bus, with a stand-in `ipsec` first on its PATH.

Each rig runs in a mount namespace of its own with a temporary directory
bound over /var/run, so the daemon and the bus daemon meet on the default
socket without touching the machine's. The stand-in prints what the test put
in its output file, records its arguments and, once its output is all
written, leaves a marker: a call that returns while the marker is missing
left the command blocked on a full pipe."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

import pytest

ROOTFS = os.environ.get("VAMO_ROOTFS", "")
DAEMON = os.path.join(ROOTFS, "usr/bin/ipsec-status")
UBUSD = os.path.join(ROOTFS, "sbin/ubusd")
UBUS = os.path.join(ROOTFS, "bin/ubus")

STATUS_CAPACITY = 4023
STATUSALL_CAPACITY = 4095

STUB = """#!/bin/sh
printf '%s\\n' "$*" >>"$RIG/args"
cat "$RIG/out.$1"
touch "$RIG/finished.$1"
"""


class Rig:
    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="ipst")
        self.run = os.path.join(self.tmp, "run")
        self.bin = os.path.join(self.tmp, "bin")
        os.mkdir(self.run)
        os.mkdir(self.bin)
        with open(os.path.join(self.bin, "ipsec"), "w") as f:
            f.write(STUB)
        os.chmod(os.path.join(self.bin, "ipsec"), 0o755)
        self.set_output("status", "")
        self.set_output("statusall", "")
        script = r'''
mount --bind "$RIG/run" /var/run || exit 111
"$1" >"$RIG/ubusd.log" 2>&1 &
i=0; while [ ! -S /var/run/ubus.sock ]; do i=$((i+1)); [ $i -gt 200 ] && exit 112; sleep 0.05; done
PATH="$RIG/bin:$PATH" exec "$2" >"$RIG/daemon.out" 2>"$RIG/daemon.err"
'''
        env = dict(os.environ, RIG=self.tmp)
        self.proc = subprocess.Popen(["unshare", "-m", "--propagation", "private", "sh", "-c",
                                      script, "sh", UBUSD, DAEMON], env=env,
                                     start_new_session=True)
        deadline = time.monotonic() + 10
        while self.call("status", check=False).returncode != 0:
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.close()
                raise AssertionError("ipsec-status did not come up on its bus")
            time.sleep(0.05)
        os.unlink(os.path.join(self.tmp, "args"))

    def set_output(self, method, data):
        with open(os.path.join(self.tmp, f"out.{method}"), "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        try:
            os.unlink(os.path.join(self.tmp, f"finished.{method}"))
        except FileNotFoundError:
            pass

    def call(self, method, args=None, check=True):
        argv = [UBUS, "-s", os.path.join(self.run, "ubus.sock"), "call", "ipsec-status", method]
        if args is not None:
            argv.append(json.dumps(args))
        r = subprocess.run(argv, capture_output=True, text=True, timeout=30)
        if check:
            assert r.returncode == 0, r.stderr
        return r

    def message(self, method, args=None):
        return json.loads(self.call(method, args).stdout)["message"]

    def finished(self, method):
        return os.path.exists(os.path.join(self.tmp, f"finished.{method}"))

    def args(self):
        with open(os.path.join(self.tmp, "args")) as f:
            return f.read().splitlines()

    def close(self):
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        self.proc.wait(timeout=10)
        shutil.rmtree(self.tmp, ignore_errors=True)


@pytest.fixture
def rig():
    if not all(os.access(p, os.X_OK) for p in (DAEMON, UBUSD, UBUS)):
        pytest.skip("ipsec-status or the bus is not built")
    r = Rig()
    yield r
    r.close()


def text_of(length):
    """Lines of 80 characters (79 and a line end), cut to LENGTH."""
    line = "".join(chr(ord("a") + i % 26) for i in range(79)) + "\n"
    return (line * (length // 80 + 1))[:length]


@pytest.mark.parametrize("method,capacity", [("status", STATUS_CAPACITY),
                                             ("statusall", STATUSALL_CAPACITY)])
@pytest.mark.parametrize("extra", [-1, 0, 1, 100_000])
def test_output_is_cut_at_the_capacity_and_read_to_its_end(rig, method, capacity, extra):
    out = text_of(capacity + extra)
    rig.set_output(method, out)
    assert rig.message(method) == out[:capacity]
    assert rig.finished(method)
    # output larger than a pipe holds was read to its end: the next call works
    rig.set_output(method, "next\n")
    assert rig.message(method) == "next\n"


def test_long_lines_arrive_whole_with_their_line_ends(rig):
    # 300 characters are read in three chunks; CR and a last line without
    # its end stay as they are
    out = "x" * 127 + "y" * 127 + "z" * 46 + "\n" + "Connections:\r\n" + "tail"
    rig.set_output("status", out)
    assert rig.message("status") == out


def test_no_output_gives_an_empty_message(rig):
    rig.set_output("statusall", "")
    assert rig.call("statusall").stdout.strip() == '{\n\t"message": ""\n}'


def test_arguments_of_a_call_are_ignored(rig):
    rig.set_output("status", "ok\n")
    assert rig.message("status", {"name": "peer-peer_c; reboot", "all": True}) == "ok\n"
    assert rig.message("statusall", {"connection": "x"}) == ""
    assert rig.args() == ["status", "statusall"]


def test_without_a_bus_it_says_so_and_ends_255():
    if not os.access(DAEMON, os.X_OK):
        pytest.skip("ipsec-status is not built")
    run = tempfile.mkdtemp(prefix="ipst")
    try:
        r = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                            'mount --bind "$1" /var/run && exec "$2"', "sh", run, DAEMON],
                           capture_output=True, text=True, timeout=20)
    finally:
        shutil.rmtree(run, ignore_errors=True)
    assert r.returncode == 255
    assert r.stderr == "Failed to connect to ubus\n"


def test_an_object_that_cannot_be_added_is_reported_and_the_daemon_stays(rig):
    # a second daemon on the same bus finds the name taken
    rig.set_output("status", "first\n")
    err_path = os.path.join(rig.tmp, "second.err")
    with open(err_path, "w") as err_file:
        second = subprocess.Popen(["nsenter", "-t", str(rig.proc.pid), "-m", "--", DAEMON],
                                  stderr=err_file,
                                  env=dict(os.environ, PATH=f"{rig.bin}:{os.environ['PATH']}"))
    try:
        deadline = time.monotonic() + 10
        err = ""
        while not err.endswith("\n") and time.monotonic() < deadline:
            time.sleep(0.05)
            err = open(err_path).read()
        assert err.startswith("Failed to add object: ") and err.count("\n") == 1, err
        assert len(err) > len("Failed to add object: \n")
        time.sleep(0.3)
        assert second.poll() is None, "the daemon ended without its object"
        assert rig.message("status") == "first\n"
    finally:
        second.kill()
        second.wait(timeout=10)


# Starts the daemon once to count the descriptors it holds while idle, then
# again with no more than one descriptor to spare: the pipe of the command
# cannot be made.
NO_PIPE = r'''
mount --bind "$1" /var/run || exit 111
"$2" >/dev/null 2>&1 &
bus=$!
trap 'kill $bus 2>/dev/null; wait $bus' EXIT
i=0; while [ ! -S /var/run/ubus.sock ]; do i=$((i+1)); [ $i -gt 200 ] && exit 112; sleep 0.05; done
"$3" 2>/dev/null &
first=$!
# idle once its object is on the bus
i=0; while ! "$4" list ipsec-status >/dev/null 2>&1; do i=$((i+1)); [ $i -gt 200 ] && exit 114; sleep 0.05; done
open=$(ls /proc/$first/fd | wc -l)
kill $first; wait $first
i=0; while "$4" list ipsec-status >/dev/null 2>&1; do i=$((i+1)); [ $i -gt 200 ] && exit 115; sleep 0.05; done
prlimit --nofile=$((open + 1)) "$3" 2>"$1/daemon.err" &
daemon=$!
i=0; while ! "$4" list ipsec-status >/dev/null 2>&1; do i=$((i+1)); [ $i -gt 200 ] && exit 113; sleep 0.05; done
"$4" -t 5 call ipsec-status status >"$1/reply" 2>/dev/null
echo "call=$?" >"$1/result"
wait $daemon
echo "daemon=$?" >>"$1/result"
'''


def alive(group):
    """Whether a process of the process group is still there."""
    try:
        os.killpg(group, 0)
        return True
    except ProcessLookupError:
        return False


def test_a_command_that_cannot_be_started_ends_the_daemon_without_a_reply():
    if not all(os.access(p, os.X_OK) for p in (DAEMON, UBUSD, UBUS)):
        pytest.skip("ipsec-status or the bus is not built")
    run = tempfile.mkdtemp(prefix="ipst")
    try:
        p = subprocess.Popen(["unshare", "-m", "--propagation", "private", "sh", "-c", NO_PIPE,
                              "sh", run, UBUSD, DAEMON, UBUS], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, start_new_session=True)
        try:
            _, stderr = p.communicate(timeout=60)
        finally:
            left = alive(p.pid)
            if left:
                os.killpg(p.pid, signal.SIGKILL)
        assert p.returncode == 0, stderr
        assert not left, "the rig left a process of its own running"
        result = dict(l.split("=") for l in open(os.path.join(run, "result")).read().split())
        err = open(os.path.join(run, "daemon.err")).read()
        reply = open(os.path.join(run, "reply")).read()
    finally:
        shutil.rmtree(run, ignore_errors=True)
    assert result["daemon"] == "1"
    assert err.startswith("popen: ") and err.count("\n") == 1 and len(err) > len("popen: \n")
    assert result["call"] != "0" and reply == ""
