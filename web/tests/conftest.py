"""A virtual device with its web server on the host's loopback, a known root
password and a login that holds only the read part of the web interface's
base grants."""
import json
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.environ.get("VAMO_SOURCE", os.path.join(
    os.path.dirname(__file__), "..", "..")), "tests", "lib"))

from endpoint import Endpoint, md5crypt, shadow_line  # noqa: E402
from vdev import VirtualDevice  # noqa: E402

ROOT_PASSWORD = "vamo-web-pw"
READER_PASSWORD = "reader-pw"


RPCD_CONFIG = f"""config rpcd
\toption socket '/var/run/ubus.sock'
\toption timeout '30'

config login
\toption username 'root'
\toption password '$p$root'
\tlist read '*'
\tlist write '*'

config login
\toption username 'reader'
\toption password '{md5crypt(READER_PASSWORD)}'
\tlist read 'luci-access'

config login
\toption username 'admin'
\toption password '{md5crypt(READER_PASSWORD)}'
\tlist read 'luci-access'
\tlist write 'luci-access'
"""


class Web(Endpoint):
    """The device seen from the host: its bus endpoint and its shell."""

    def sh(self, command, check=True):
        r = self.dev.exec(command)
        if check:
            assert r.returncode == 0, (command, r.stdout, r.stderr)
        return r

    def ubus(self, obj, method, args=None):
        """(exit code, parsed reply or error text) of the device's `ubus call`."""
        cmd = f"ubus call {obj} {method}"
        if args is not None:
            cmd += " '" + json.dumps(args) + "'"
        r = self.dev.exec(cmd)
        if r.returncode == 0:
            return 0, json.loads(r.stdout)
        return r.returncode, (r.stdout + r.stderr).strip()


@pytest.fixture(scope="module")
def web():
    files = {
        "/etc/shadow": shadow_line(ROOT_PASSWORD),
        "/etc/config/rpcd": RPCD_CONFIG,
    }
    with VirtualDevice(modem1=None, modem2=None, web=True, files=files) as dev:
        w = Web(dev)
        dev.wait_for(lambda: "luci" in w.sh("ubus list", check=False).stdout.split(), what="rpcd's luci object")
        yield w
