"""board_info as the virtual device runs it: at boot from its start script,
and again from the script's other actions."""
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.environ["VAMO_SOURCE"], "tests", "lib"))
from vdev import VirtualDevice, default_rootfs  # noqa: E402

INFO = "/var/vamo_board_info.json"
# The virtual device's factory data: base address 00 1a 2b 3c 4d 5e,
# serial number LH62V0000001, board version v1.0.
LINES = "001A2B3C4D5E\n001A2B3C4D5F\n001A2B3C4D60\nLH62V0000001\nv1.0"
FILE = ('{ "mac_internal": "001A2B3C4D5E", "serial_number": "LH62V0000001", '
        '"mac_wan": "001A2B3C4D60", "board_version": "v1.0", "mac_lan": "001A2B3C4D5F" }')


@pytest.fixture(scope="module", autouse=True)
def device_tree():
    if not os.path.isfile(os.path.join(default_rootfs(), "sbin", "procd")):
        pytest.skip("no installed tree with the platform's init")


def test_boot_and_script_actions():
    with VirtualDevice(modem1=None, modem2=None) as dev:
        assert dev.read(INFO) == FILE
        links = dev.exec("ls /etc/rc.d").stdout.split()
        assert "S81board_info" in links
        assert not [l for l in links if l.startswith("K") and l.endswith("board_info")]

        for action in ("stop", "reload", "start"):
            r = dev.exec(f"rm -f {INFO} && /etc/init.d/board_info {action}")
            assert (r.returncode, r.stdout, r.stderr) == (0, LINES, ""), action
            assert dev.read(INFO) == FILE, action

        # restart is stop and then start: two runs.
        r = dev.exec("/etc/init.d/board_info restart")
        assert r.stdout == LINES + LINES


def test_no_factory_partition():
    with VirtualDevice(modem1=None, modem2=None, mtd2="none") as dev:
        # Nothing was read, so nothing is told; the file keeps its form.
        assert dev.read(INFO) == (
            '{ "mac_internal": "", "serial_number": "", "mac_wan": "", '
            '"board_version": "", "mac_lan": "" }')
