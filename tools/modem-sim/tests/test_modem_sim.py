"""The modem simulator answers as the scenario says, over a real pty."""

import json
import os
import select
import subprocess
import time

import pytest

SIM = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "modem-sim")


class Port:
    def __init__(self, link):
        self.fd = os.open(link, os.O_RDWR | os.O_NONBLOCK | os.O_NOCTTY)

    def ask(self, command, wait=0.4, binary=False):
        """Sends command, returns what arrived within wait seconds, read by read
        (as bytes when binary)."""
        os.write(self.fd, (command + "\r\n").encode())
        reads = []
        end = time.monotonic() + wait
        while (left := end - time.monotonic()) > 0:
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                data = os.read(self.fd, 100)
                reads.append(data if binary else data.decode())
        return reads


@pytest.fixture
def sim(tmp_path):
    procs = []

    def start(scenario):
        if isinstance(scenario, dict):
            path = tmp_path / f"scenario{len(procs)}.json"
            path.write_text(json.dumps(scenario))
            scenario = str(path)
        link = tmp_path / f"tty{len(procs)}"
        p = subprocess.Popen([SIM, "--pty-link", str(link), "--scenario", scenario,
                              "--log", str(tmp_path / "log")])
        procs.append(p)
        for _ in range(500):
            if link.exists():
                break
            time.sleep(0.01)
        port = Port(str(link))
        port.ask("ATE0", 0.2)
        return port

    yield start
    for p in procs:
        p.terminate()
        assert p.wait(5) == 0


ANSWERS = [
    ("home-lte", "AT+CPIN?", "+CPIN: READY"),
    ("home-lte", "AT+GSN", "866758042187530"),
    ("home-lte", "AT+CSQ", "+CSQ: 21,99"),
    ("home-lte", "AT+CREG?", "+CREG: 2,1,\"1A2B\",\"01C3D05\",7"),
    ("home-lte", "AT+COPS?", "+COPS: 0,0,\"Vamo Net\",7"),
    ("home-lte", "AT+CGATT?", "+CGATT: 1"),
    ("home-lte", "AT+QNWINFO", "+QNWINFO: \"FDD LTE\",\"46001\",\"LTE BAND 3\",1650"),
    ("roaming", "AT+CREG?", "+CREG: 2,5,\"1A2B\",\"01C3D05\",7"),
    ("searching", "AT+CREG?", "+CREG: 2,2"),
    ("searching", "AT+COPS?", "+COPS: 0"),
    ("searching", "AT+QNWINFO", "+QNWINFO: No Service"),
    ("denied", "AT+CREG?", "+CREG: 2,3"),
    ("denied", "AT+CGATT?", "+CGATT: 0"),
    ("no-sim", "AT+CPIN?", "+CME ERROR: 10"),
    ("no-sim", "AT+CREG?", "+CREG: 2,0"),
    ({"technology": "WCDMA"}, "AT+QNWINFO", "+QNWINFO: \"WCDMA\",\"46001\",\"WCDMA 2100\",10713"),
    ({"technology": "GSM"}, "AT+QNWINFO", "+QNWINFO: \"GSM\",\"46001\",\"GSM 1800\",637"),
    ({"operator": None}, "AT+COPS?", "+COPS: 0"),
    ({"commands": {"AT+COPS?": {"error": "+CME ERROR: 30"}}}, "AT+COPS?", "+CME ERROR: 30"),
    ({"commands": {"AT+CSQ": {"error": "+CMS ERROR: 529"}}}, "AT+CSQ", "+CMS ERROR: 529"),
    ({"commands": {"AT+CPIN?": {"error": "+CME ERROR: SIM busy"}}}, "AT+CPIN?", "+CME ERROR: SIM busy"),
    ("home-lte", "AT+NOPE", "ERROR"),
]


@pytest.mark.parametrize("scenario,command,line", ANSWERS)
def test_answers(sim, scenario, command, line):
    port = sim(scenario)
    port.ask("AT+CREG=2", 0.2)
    text = "".join(port.ask(command))
    # Default line settings: carriage returns arrive as line feeds.
    lines = [l for l in text.split("\n") if l]
    assert line in lines
    assert "\r" not in text


def test_split_answer_arrives_in_pieces(sim):
    port = sim({"split_ms": 150})
    reads = port.ask("AT+CSQ", 0.8)
    csq = next(i for i, r in enumerate(reads) if "+CSQ" in r)
    ok = next(i for i, r in enumerate(reads) if "OK" in r)
    assert csq < ok


def test_late_answer_and_silence(sim):
    port = sim({"commands": {"AT+CSQ": {"delay_ms": 600}, "AT+CGATT?": None}})
    assert "".join(port.ask("AT+CSQ", 0.3)) == ""
    assert "+CSQ: 21,99" in "".join(port.ask("AT", 0.6))
    assert "".join(port.ask("AT+CGATT?", 0.5)) == ""
    silent = sim("silent")
    assert "".join(silent.ask("AT+CPIN?", 0.5)) == ""


def test_unsolicited_line_follows_its_command(sim):
    port = sim({"unsolicited": [{"after": "AT+CSQ", "text": "+CREG: 5"},
                                {"after": "AT+CSQ", "text": "+CREG: 1", "times": 2}]})
    for lines in ("+CREG: 5+CREG: 1", "+CREG: 5+CREG: 1", "+CREG: 5"):
        got = "".join(port.ask("AT+CSQ")).replace("\n", "")
        assert got.endswith("OK" + lines), got


def test_escapes_send_any_byte(sim):
    # Every text a scenario sends: bytes that are no UTF-8, control bytes, a
    # backslash, and characters that go out as their UTF-8 sequences.
    port = sim({"line_mode": "raw", "operator": "Op\\xff\\xfe\\x01\\x1b[31m \\\\ \u00e9",
                "imei": "\\x80866758042187530",
                "commands": {"AT+CSQ": {"reply": ["\\xc0\\xaf", "\r\nOK\r\n"]}},
                "unsolicited": [{"after": "AT+CSQ", "text": "+CREG: \\xed\\xa0\\x80"}]})
    cops = b"".join(port.ask("AT+COPS?", binary=True))
    assert b'\r\n+COPS: 0,0,"Op\xff\xfe\x01\x1b[31m \\ \xc3\xa9",7\r\n' in cops
    assert b"\r\n\x80866758042187530\r\n" in b"".join(port.ask("AT+GSN", binary=True))
    csq = b"".join(port.ask("AT+CSQ", binary=True))
    assert csq == b"\xc0\xaf\r\nOK\r\n\r\n+CREG: \xed\xa0\x80\r\n", csq


def test_raw_line_mode_passes_carriage_returns(sim):
    port = sim({"line_mode": "raw"})
    assert "\r\n+CSQ: 21,99\r\n" in "".join(port.ask("AT+CSQ"))


def test_echo_until_ate0(tmp_path):
    link = tmp_path / "tty"
    p = subprocess.Popen([SIM, "--pty-link", str(link), "--scenario", "home-lte"])
    try:
        while not link.exists():
            time.sleep(0.01)
        port = Port(str(link))
        assert "AT+CSQ" in "".join(port.ask("AT+CSQ"))
        port.ask("ATE0")
        assert "AT+CSQ" not in "".join(port.ask("AT+CSQ"))
    finally:
        p.terminate()
        p.wait(5)
    assert not link.exists()


@pytest.mark.parametrize("content,message", [
    ('{"bogus": 1}', "unknown key 'bogus'"),
    ('{"technology": "LTE"}', "technology must be"),
    ('[1]', "one JSON object"),
    ('{', "Expecting property name"),
    ('{"delay_ms": "200"}', "delay_ms must be a number of milliseconds"),
    ('{"split_ms": -1}', "split_ms must be a number of milliseconds"),
    ('{"csq": "21"}', "csq must be a whole number"),
    ('{"operator": 5}', "operator must be a text or null"),
    ('{"commands": {"AT+CSQ": {"reply": 5}}}', "reply is a text or a list of texts"),
    ('{"commands": {"AT+CSQ": {"gap_ms": "x"}}}', "gap_ms must be a number of milliseconds"),
    ('{"unsolicited": [{"after": "AT+CSQ", "text": 5}]}', "unsolicited entries are"),
    ('{"unsolicited": [{"after": "AT+CSQ", "text": "x", "times": 0}]}', "times must be"),
    ('{"operator": "a\\\\qb"}', "operator: a backslash starts \\xNN"),
    ('{"commands": {"AT+CSQ": {"reply": ["ok", "\\\\xf"]}}}', "reply: a backslash starts"),
])
def test_bad_scenario_file_is_refused(tmp_path, content, message):
    path = tmp_path / "bad.json"
    path.write_text(content)
    r = subprocess.run([SIM, "--pty-link", str(tmp_path / "tty"), "--scenario", str(path)],
                       capture_output=True, text=True, timeout=10)
    assert r.returncode == 2
    assert message in r.stderr
    assert not (tmp_path / "tty").exists()
