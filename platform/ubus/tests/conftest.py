"""Each test gets its own bus daemon on a socket in its own temporary directory."""
import os
import signal
import subprocess
import time
from pathlib import Path

import pytest

BUILD = Path(os.environ.get("VAMO_BUILD", Path(__file__).resolve().parents[3] / "build" / "host"))
UBUSD = BUILD / "platform" / "ubus" / "ubusd"
UBUS = BUILD / "platform" / "ubus" / "ubus"
TESTPROG = BUILD / "platform" / "ubus" / "tests" / "ubus_testprog"
JSHN = BUILD / "platform" / "libubox" / "jshn"
JSHN_SH = Path(__file__).resolve().parents[2] / "libubox" / "jshn.sh"
BUSYBOX = "/bin/busybox"


def wait_for(pred, timeout=5.0, what="condition"):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return
        time.sleep(0.01)
    raise AssertionError(f"timed out waiting for {what}")


class Bus:
    def __init__(self, tmp_path):
        self.dir = tmp_path
        self.sock = str(tmp_path / "ubus.sock")
        self.procs = []
        self.daemon = subprocess.Popen([str(UBUSD), "-s", self.sock],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_for(lambda: os.path.exists(self.sock), what="ubusd socket")

    def ubus(self, *args, timeout=20):
        return subprocess.run([str(UBUS), "-s", self.sock, *args], capture_output=True,
                              text=True, timeout=timeout)

    def spawn(self, *args):
        p = subprocess.Popen([str(TESTPROG), *args], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        self.procs.append(p)
        return p

    def server(self, name="test", text="hi there"):
        p = self.spawn("server", self.sock, name, text)
        assert p.stdout.readline().strip() == "ready"
        return p

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()
        if self.daemon.poll() is None:
            self.daemon.send_signal(signal.SIGTERM)
            self.daemon.wait(5)


@pytest.fixture
def bus(tmp_path):
    b = Bus(tmp_path)
    yield b
    b.stop()
