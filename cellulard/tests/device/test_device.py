"""cellulard in the virtual device: started by procd from its service script,
restarted by procd after the first request of the boot, then answering."""

import json
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.environ["VAMO_SOURCE"], "tests", "lib"))

ROOTFS = os.environ.get("VAMO_ROOTFS", "")
if not os.path.exists(os.path.join(ROOTFS, "usr", "bin", "cellulard")):
    pytest.skip("cellulard not installed in the root file system tree", allow_module_level=True)

from vdev import VirtualDevice  # noqa: E402


def status(dev, timeout=10):
    r = dev.exec(f"ubus -t {timeout} call cellular status", timeout=timeout + 20)
    return json.loads(json.loads(r.stdout)["message"]) if r.returncode == 0 else None


def test_default_hardware():
    with VirtualDevice() as dev:
        # The boot's first request (ours or the LED manager's) restarts the
        # daemon; procd brings it back and later requests are answered once a
        # cycle has run.
        first = dev.exec("ubus -t 10 call cellular status", timeout=30)
        assert dev.exists("/var/cellular")
        replies = []

        def polled():
            got = status(dev)
            replies.append(got)
            return bool(got) and got[0]["imei"] != ""
        dev.wait_for(polled, timeout=60, interval=1, what="a polled status reply")
        lte1, lte2 = replies[-1]
        assert (lte1["device"], lte1["port"], lte1["registration"], lte1["net_type"],
                lte1["data_connectivity"]) == ("LTE1", "/dev/ttyUSB3", "registered home",
                                               ' "FDD LTE"', "connected")
        assert (lte2["device"], lte2["registration"], lte2["registration_code"],
                lte2["net_type"]) == ("LTE2", "searching", 2, "")
        log = dev.log()
        # Exactly one request of the boot ended the daemon, with status 1;
        # procd's respawn (the service's defaults) started it once more.
        assert log.count("instance cellulard.instance1 ended (exit status 1), restart in 5 s") == 1
        assert log.count("instance cellulard.instance1 started") == 2
        assert "cellulard: JSON is  [ { " in log
        assert "cellulard: Finished updating" in log
        if first.returncode == 0:
            # The LED manager's request came first and took the restart.
            assert json.loads(json.loads(first.stdout)["message"])[0]["device"] == "LTE1"
