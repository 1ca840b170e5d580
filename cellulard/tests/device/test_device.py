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

from endpoint import Endpoint, shadow_line  # noqa: E402
from vdev import VirtualDevice  # noqa: E402


def status_message(dev, timeout=10):
    """The `message` of `ubus call cellular status`, None when the call failed.
    The command's output is read as bytes and decoded as strict UTF-8, as a
    strict consumer reads it."""
    r = dev.exec(f"ubus -t {timeout} call cellular status > /tmp/cellular-status",
                 timeout=timeout + 20)
    if r.returncode != 0:
        return None
    return json.loads(dev.read("/tmp/cellular-status", binary=True).decode("utf-8"))["message"]


def status(dev, timeout=10):
    message = status_message(dev, timeout)
    return json.loads(message) if message is not None else None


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
SIG2 = "/sys/devices/platform/leds/leds/lh-62:amber:sig2/brightness"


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


def scenario_file(tmp_path, name, scenario):
    path = tmp_path / f"{name}.json"
    path.write_text(json.dumps(scenario))
    return str(path)


# Operator names as the modems send them (\\xNN: a byte the simulator sends
# as it is), and the texts that callers read. Bytes that are no UTF-8 arrive
# as the characters of their values; well-formed sequences stay as they are.
STRAY = "Op\\xff\\xfe\\x01\\x1b[31m"
STRAY_READ = '"Op\u00ff\u00fe\u0001\u001b[31m"'
MIXED = "R\u00e9seau \u7db2\u8def \U0001F600 \\xc0\\xaf \\xed\\xa0\\x80 \\xe7\\xb6"
MIXED_READ = '"R\u00e9seau \u7db2\u8def \U0001F600 \u00c0\u00af \u00ed\u00a0\u0080 \u00e7\u00b6"'


def test_operator_bytes_reach_callers_as_utf8(tmp_path):
    password = "utf8-pw"
    with VirtualDevice(modem1=scenario_file(tmp_path, "stray", {"operator": STRAY}),
                       modem2=scenario_file(tmp_path, "mixed", {"operator": MIXED}),
                       web=True, files={"/etc/shadow": shadow_line(password)}) as dev:
        lte1 = polled_lte1(dev)
        assert lte1["plmn_description"] == STRAY_READ
        lte1, lte2 = status(dev)
        assert lte2["plmn_description"] == MIXED_READ
        # The status text itself escapes the stray bytes, so that a caller
        # who takes the message from the bus as it is (the LED manager) gets
        # UTF-8 too; the bus's JSON writer would otherwise hide a raw byte.
        message = status_message(dev)
        assert '"plmn_description": "\\"Op\\u00ff\\u00fe\\u0001\\u001b[31m\\""' in message
        assert "\\u00c3" not in message and "R\u00e9seau \u7db2\u8def \U0001F600" in message

        # The web interface's bus endpoint, its answer decoded strictly.
        web = Endpoint(dev)
        answer = web.result(web.login("root", password), "cellular", "status")
        assert answer[0] == 0, answer
        assert answer[1]["message"] == message
        # The daemon logs the name as it came; the log still reads.
        assert 'COPS: "Op\\xff\\xfe' in dev.log()


# With AT+CREG=2 the modem reports each change of cell unasked: state,
# location area, cell, technology (the answer to AT+CREG? has the report
# setting first).
REPORT = '+CREG: {},"1A2B","01C3D05",7'
ANSWER = '+CREG: 2,1,"1A2B","01C3D05",7'


def test_registration_reports_are_not_taken_for_the_answer(tmp_path):
    # Modem 1: a report inside the answer. Modem 2: three reports (of
    # roaming) waiting before AT+CREG?, which with the answer outgrow one
    # answer's buffer.
    inside = {"commands": {"AT+CREG?": {
        "reply": f"\r\n{ANSWER}\r\n\r\n{REPORT.format(1)}\r\n\r\nOK\r\n"}}}
    waiting = {"unsolicited": [{"after": "AT+CSQ", "text": REPORT.format(5)}] * 3}
    with VirtualDevice(modem1=scenario_file(tmp_path, "inside", inside),
                       modem2=scenario_file(tmp_path, "waiting", waiting)) as dev:
        polled_lte1(dev)
        home = ("registered home", 1, "false")

        def both_home():
            got = status(dev)
            return got and all((r["registration"], r["registration_code"], r["roaming"]) == home
                               for r in got)
        dev.wait_for(both_home, timeout=30, interval=1, what="both modems registered at home")
        # The LED manager shows both registered, and so after later cycles.
        for led in (SIG1, SIG2):
            dev.wait_for(lambda: dev.read(led).strip() == "1", timeout=20, what=f"{led} on")
        cycles = dev.log().count("cellulard: Finished updating")
        dev.wait_for(lambda: dev.log().count("cellulard: Finished updating") >= cycles + 4,
                     timeout=40, what="two more cycles of both modems")
        assert both_home()
        assert (dev.read(SIG1).strip(), dev.read(SIG2).strip()) == ("1", "1")
        log = dev.log()
        assert "< reply too long >" not in log
        assert "cellulard: Reg Code: 0" not in log
