"""cellulard seen from the bus: `ubus call cellular status` against modem
simulators on the daemon's fixed ports."""

import json
import re
import time

import pytest

LTE1, LTE2 = "/dev/ttyUSB3", "/dev/ttyUSB7"

FRESH_LTE1 = ('[ { "imei": "", "rssi": 0, "net_type": "", "registration": "", '
              '"registration_code": 0, "data_connectivity": "", "roaming": "", '
              '"plmn_description": "", "plmn_code": "", "device": "LTE1", '
              '"port": "\\/dev\\/ttyUSB3", "band": "", "sim_status": "" } ]')

KEYS = ["imei", "rssi", "net_type", "registration", "registration_code", "data_connectivity",
        "roaming", "plmn_description", "plmn_code", "device", "port", "band", "sim_status"]

HOME_LTE = {
    "imei": "866758042187530", "rssi": -71, "net_type": ' "FDD LTE"',
    "registration": "registered home", "registration_code": 1, "data_connectivity": "connected",
    "roaming": "false", "plmn_description": '"Vamo Net"', "plmn_code": '"46001"',
    "device": "LTE1", "port": LTE1, "band": '"LTE BAND 3"', "sim_status": " READY",
}


# The opening cycle as the modem sees it: each command and its budget in seconds.
OPENING_CYCLE = [("ATE0", 1.5), ("AT+CREG=2", 1.5), ("AT+CPIN?", 5), ("AT+GSN", 1.5),
                 ("AT+CSQ", 1.5), ("AT+CREG?", 1.5), ("AT+COPS?", 5), ("AT+CGATT?", 5),
                 ("AT+QNWINFO", 1.5)]


def records(text):
    parsed = json.loads(text, object_pairs_hook=lambda pairs: pairs)
    for record in parsed:
        assert [k for k, _ in record] == KEYS
    return [dict(r) for r in parsed]


def test_text_before_any_stored_value(bench):
    # A silent modem stores nothing, so every reply shows the start values.
    b = bench({LTE1: "silent"})
    b.start_daemon()
    assert b.message() == FRESH_LTE1
    assert b.message('{"any": "argument"}') == FRESH_LTE1
    assert ("JSON is  " + FRESH_LTE1 + "\n") in b.log()


@pytest.mark.parametrize("modems,devices", [
    ({}, []),
    ({LTE2: "home-lte"}, []),
    ({LTE1: "home-lte", LTE2: "searching"}, ["LTE1", "LTE2"]),
])
def test_objects_follow_detected_ports(bench, modems, devices):
    b = bench(modems)
    b.start_daemon()
    if LTE2 in modems:
        b.wait_log("Finished updating")
        assert "Updating status for device LTE2 at " in b.log()
    else:
        time.sleep(1.5)
    text = b.message()
    assert [r["device"] for r in records(text)] == devices
    if not devices:
        assert text == "[ ]"
    if not modems:
        # Nothing to poll: the timer fires and re-arms, nothing is logged.
        time.sleep(5)
        assert b.daemon.poll() is None
        assert "Updating" not in b.log()


def test_first_request_of_a_boot_restarts(bench):
    b = bench({LTE1: "home-lte"}, marker=False)
    d = b.start_daemon()
    asked = time.monotonic()
    r = b.status(timeout=10)
    assert r.returncode != 0
    assert d.wait(15) == 1
    ended = time.monotonic() - asked
    assert 1.8 < ended < 8, ended
    assert b.exists("/var/cellular")
    assert "JSON is" not in b.log()
    # The next process (procd's respawn on the device) answers.
    b.start_daemon()
    assert [r["device"] for r in records(b.message())] == ["LTE1"]


def test_no_bus_at_start_ends_with_255(bench):
    b = bench({LTE1: "home-lte"}, bus=False)
    d = b.start_daemon(wait_object=False)
    assert d.wait(10) == 255
    assert b.log() == "Failed to connect to ubus\n"
    # It ended before its first cycle: the modem never saw a command.
    assert b.modem_commands(LTE1) == []


def test_marker_that_cannot_be_made_costs_no_restart(bench):
    # A restart that cannot leave its marker would come back at every
    # request until procd gave up on the daemon; it answers instead.
    b = bench({LTE1: "home-lte"}, marker=False)
    b.run("mount", "-o", "remount,ro", "/var", check=True)
    d = b.start_daemon()
    assert records(b.message())[0]["device"] == "LTE1"
    assert d.poll() is None
    assert "Failed to create /var/cellular: Read-only file system\n" in b.log()


def test_healthy_modem_after_one_cycle(bench):
    b = bench({LTE1: "home-lte", LTE2: "roaming"})
    b.start_daemon()
    b.wait_log("Finished updating", 2)
    lte1, lte2 = records(b.message())
    assert lte1 == HOME_LTE
    assert lte2 == dict(HOME_LTE, device="LTE2", port=LTE2, registration="registered roaming",
                        registration_code=5, roaming="true", plmn_description='"Partner Net"',
                        plmn_code='"26202"')
    log = b.log()
    for line in [">>ATE0\n", ">>AT+CREG=2\n", ">>AT+CPIN?\n", "SIM Status:  READY\n",
                 "IMEI: 866758042187530\n", "RSSI: -71\n",
                 'CREG Response is  2,1,"1A2B","01C3D05",7\n', "Reg Code: 1\n",
                 'COPS: "Vamo Net"\n', "Data:  1\n", 'Network type:  "FDD LTE"\n',
                 'PLMN: "46001"\n', 'Band: "LTE BAND 3"\n', "Finished updating\n"]:
        assert line in log
    # A 2-character OK line is skipped, so no refused IMEI line.
    assert "Error in reading IMEI" not in log


@pytest.mark.parametrize("command,error,sim_status", [
    ("AT+CPIN?", "+CME ERROR: 10", "SIM not inserted"),
    ("AT+COPS?", "+CME ERROR: 30", "No network service"),
    ("AT+CGATT?", "+CMS ERROR: 3", ""),
    ("AT+CSQ", "+CMS ERROR: 529", "MO SMS is not allow"),
    ("AT+CPIN?", "+CME ERROR: SIM failure", "Phone failure"),
])
def test_mobile_errors_set_sim_status(bench, command, error, sim_status):
    b = bench({LTE1: {"commands": {command: {"error": error}}}})
    b.start_daemon()
    b.wait_log("Finished updating")
    (lte1,) = records(b.message())
    assert lte1["sim_status"] == sim_status
    # The failed command's own fields keep their start values.
    if command == "AT+CSQ":
        assert lte1["rssi"] == 0
    if command == "AT+COPS?":
        assert lte1["plmn_description"] == ""
    assert lte1["imei"] == HOME_LTE["imei"]


def test_awkward_modem_gives_the_same_record(bench):
    # Answers in pieces and late, unsolicited lines between commands, and a
    # port that passes carriage returns on (which the text escapes).
    b = bench({LTE1: {"split_ms": 120, "delay_ms": 200, "line_mode": "raw",
                      "unsolicited": [{"after": "AT+CSQ", "text": "+CREG: 2"},
                                      {"after": "AT+GSN", "text": "RING"}]}})
    b.start_daemon()
    b.wait_log("Finished updating")
    text = b.message()
    assert '"sim_status": " READY\\r"' in text
    (lte1,) = records(text)
    expect = {k: (v + "\r" if k in ("imei", "sim_status") else v) for k, v in HOME_LTE.items()}
    expect["band"] = '"LTE BAND 3"'  # a fourth field follows, so no carriage return
    assert lte1 == expect
    log = b.log()
    assert "< time out >" not in log
    # With carriage returns kept, the OK line is long enough to reach the
    # IMEI handler, which refuses it.
    assert "IMEI: OK\r\nError in reading IMEI\n" in log


def test_modem_gone_while_open_ends_its_cycle_at_once(bench):
    # Unplugged while its port is open (the daemon's controlling terminal, as
    # under procd): the daemon lives on, the first read of the next cycle
    # reports the end, and the cycle stops there instead of spending 21 s of
    # budgets on a port that will never answer; the record goes back to its
    # start values, as the modem it described is gone.
    b = bench({LTE1: "home-lte"})
    b.start_daemon()
    b.wait_log("Finished updating")
    before = len(b.log())
    b.sims[0].terminate()
    b.sims[0].wait(5)
    b.wait_log("Finished updating", 2, timeout=15)
    (lte1,) = records(b.message(timeout=5))
    # Stopped before its next cycle opens the port path again: the pty bound
    # there is gone, and its number may already serve another test's modem.
    b.daemon.terminate()
    b.daemon.wait(5)
    cycle = b.log()[before:]
    assert cycle.count(">>") == 1, cycle
    assert ">>AT+CPIN?\n<< \n< read error >\nFinished updating\n" in cycle
    assert "< time out >" not in cycle
    assert lte1 == records(FRESH_LTE1)[0]


def test_silent_modem_holds_the_loop_for_its_cycle(bench):
    b = bench({LTE1: "silent"})
    b.start_daemon()
    b.wait_log("Updating status for device LTE1 at ")
    asked = time.monotonic()
    r = b.status(timeout=60)
    answered = time.monotonic()
    waited = answered - asked
    assert r.returncode == 0
    # Each command waits out its own budget before the next one is sent; the
    # last one's ends with the cycle, when the held request is answered.
    sent = b.modem_commands(LTE1)[:len(OPENING_CYCLE)]
    assert [c for _, c in sent] == [c for c, _ in OPENING_CYCLE]
    ends = [t for t, _ in sent[1:]] + [answered]
    for (t, command), end, (_, budget) in zip(sent, ends, OPENING_CYCLE):
        assert budget - 0.05 < end - t < budget + 0.6, (command, end - t)
    log = b.log()
    # The opening cycle: 3 s of port set-up and 21 s of status commands.
    assert log.count("< time out >") == 9
    assert log.count("<< \n< time out >\n") == 9
    assert "Finished updating" in log
    assert log.index("Finished updating") < log.index("JSON is  ")
    assert 18 < waited < 30, waited


# A cycle in step: every command's handler reads its own command's answer.
IN_STEP_LINES = ["SIM Status:  READY\n", "IMEI: 866758042187530\n", "RSSI: -71\n",
                 "Reg Code: 1\n", "Data:  1\n", 'Network type:  "FDD LTE"\n', "Finished updating\n"]
OUT_OF_STEP = ["Error in reading IMEI", "< time out >", "< reply too long >", "IMEI: +"]

# Three registration reports that queue up between two cycles, more than an
# answer can hold.
REPORTS = ['+CREG: 2,5,"1A2B","0A1B2C3D",7', '+CREG: 2,1,"1A2C","0A1B2C3E",7',
           '+CREG: 2,1,"1A2B","0A1B2C3D",7']
assert sum(len("\r\n" + t + "\r\n") for t in REPORTS) > 99


def cycle_log(log, n):
    """The log lines of the nth poll cycle (from 1)."""
    start = -1
    for _ in range(n):
        start = log.index("Updating status for device LTE1 at ", start + 1)
    return log[start:log.index("Finished updating\n", start) + len("Finished updating\n")]


@pytest.mark.parametrize("scenario,record,in_step_from", [
    # Its answer comes 1.7 s after it was sent, when its 1.5 s are spent and
    # the next command is on its way.
    ({"commands": {"AT+CREG=2": {"delay_ms": 1700}}}, HOME_LTE, 2),
    # The expected text inside a value ends that exchange early.
    ({"operator": "BOOK Net"}, dict(HOME_LTE, plmn_description='"BOOK Net"'), 1),
    # Waiting before the second cycle's AT+CPIN?: dropped, and that cycle's
    # commands still read their own answers.
    ({"unsolicited": [{"after": "AT+QNWINFO", "text": t, "times": 1} for t in REPORTS]},
     HOME_LTE, 2),
], ids=["late answer", "OK inside a value", "unsolicited reports over the buffer"])
def test_exchange_falls_back_in_step(bench, scenario, record, in_step_from):
    b = bench({LTE1: scenario})
    b.start_daemon()
    b.wait_log("Finished updating", 3, timeout=60)
    (lte1,) = records(b.message())
    assert lte1 == record
    log = b.log()
    for n in range(in_step_from, 4):
        cycle = cycle_log(log, n)
        for line in IN_STEP_LINES + [f"COPS: {record['plmn_description']}\n"]:
            assert line in cycle, (n, line, cycle)
        # The dropped reports are logged before the command that follows them.
        cycle = re.sub(r"<< [^>]*\n< reply too long >\n>>AT\+CPIN\?\n", ">>AT+CPIN?\n", cycle) \
            if "unsolicited" in scenario else cycle
        for sign in OUT_OF_STEP:
            assert sign not in cycle, (n, sign, cycle)


def test_answer_pushed_over_its_buffer_keeps_its_state_and_step(bench):
    # Registration reports (of roaming) that come inside the answer to
    # AT+CREG?, after its own line, push its final result out of the buffer
    # at every cycle.
    reports = "".join(f"\r\n{t}\r\n" for t in ['+CREG: 5,"1A2B","01C3D05",7'] * 3)
    answer = f'\r\n+CREG: 2,1,"1A2B","01C3D05",7\r\n{reports}\r\nOK\r\n'
    b = bench({LTE1: {"commands": {"AT+CREG?": {"reply": answer}}}})
    b.start_daemon()
    b.wait_log("Finished updating", 2, timeout=60)
    (lte1,) = records(b.message())
    assert lte1 == HOME_LTE
    log = b.log()
    for n in (1, 2):
        cycle = cycle_log(log, n)
        creg = cycle[cycle.index(">>AT+CREG?\n"):cycle.index(">>AT+COPS?\n")]
        assert "< reply too long >\n" in creg, creg
        assert "Reg Code: 1\n" in creg and "Reg Code: 5" not in creg, creg
        # Every other command reads its own answer.
        for line in IN_STEP_LINES + ['COPS: "Vamo Net"\n']:
            assert line in cycle, (n, line, cycle)
        for sign in OUT_OF_STEP:
            assert sign not in cycle.replace(creg, ""), (n, sign, cycle)
