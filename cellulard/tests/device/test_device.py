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


FRESH = {"imei": "", "rssi": 0, "net_type": "", "registration": "", "registration_code": 0,
         "data_connectivity": "", "roaming": "", "plmn_description": "", "plmn_code": "",
         "band": "", "sim_status": ""}
SIG1 = "/sys/devices/platform/leds/leds/lh-62:amber:sig1/brightness"


def polled_lte1(dev):
    """Modem 1's record once the boot's restart is behind and a cycle has filled it."""
    replies = []

    def filled():
        got = status(dev)
        replies.append(got)
        return bool(got) and got[0]["imei"] != ""
    dev.wait_for(filled, timeout=60, interval=1, what="a polled status reply")
    return replies[-1][0]


def test_unplugged_modem_reports_start_values_until_replugged():
    with VirtualDevice(modem2=None) as dev:
        before = polled_lte1(dev)
        assert (before["registration"], before["data_connectivity"]) == ("registered home",
                                                                         "connected")
        dev.wait_for(lambda: dev.read(SIG1).strip() == "1", timeout=20, what="signal LED on")

        dev.unplug(1)
        gone = dict(FRESH, device="LTE1", port="/dev/ttyUSB3")
        dev.wait_for(lambda: status(dev) == [gone], timeout=30, interval=0.5,
                     what="the start values while unplugged")
        # And so at every cycle while the port stays away (it cannot be opened).
        cycles = dev.log().count("cellulard: Finished updating")
        dev.wait_for(lambda: dev.log().count("cellulard: Finished updating") >= cycles + 2,
                     timeout=30, what="two more cycles")
        assert status(dev) == [gone]
        # The LED manager sees a modem that is not registered.
        dev.wait_for(lambda: dev.read(SIG1).strip() == "0", timeout=20, what="signal LED off")

        dev.plug(1, "roaming")
        dev.wait_for(lambda: (status(dev) or [{}])[0].get("registration") == "registered roaming",
                     timeout=30, interval=0.5, what="the replugged modem's record")
        after = status(dev)[0]
        assert (after["imei"], after["plmn_description"], after["data_connectivity"],
                after["sim_status"]) == ("866758042187530", '"Partner Net"', "connected", " READY")


def test_daemon_ends_with_the_bus_and_procd_brings_it_back():
    with VirtualDevice(modem2=None) as dev:
        polled_lte1(dev)
        first = dev.exec("pidof cellulard").stdout.split()
        assert dev.exec("kill $(pidof ubusd)").returncode == 0
        # procd starts the bus daemon again (1 s) and the status daemon after
        # its respawn delay (5 s); the new process serves once it has polled.
        dev.wait_for(lambda: "instance cellulard.instance1 ended (exit status 0), restart in 5 s"
                     in dev.log(), timeout=20, what="the daemon's end")
        again = polled_lte1(dev)
        assert again["registration"] == "registered home"
        assert dev.exec("pidof cellulard").stdout.split() not in ([], first)
