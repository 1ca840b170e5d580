"""cellular_led as the manager reads it: order, limits, the table of driven
LEDs and packages it cannot use. Each case is its own manager on its own
bus; all of them start together and answer one poll."""
import os
import sys
import time

import pytest

sys.path.insert(0, os.path.dirname(__file__))
from ledman_rig import (Rig, callback, disconnected, namespaces_available, solid,  # noqa: E402
                        turning_on, uci_text)


def up(device, code=1, net_type="FDD LTE", connectivity="connected"):
    return {"device": device, "registration_code": code, "net_type": net_type,
            "data_connectivity": connectivity}


def fill(length, head):
    return head + "x" * (length - len(head))


class Case:
    """config(rig) -> sections; elements(rig) -> status array; check(rig, out, err)."""
    def __init__(self, name, leds, config, elements, writes, check=None):
        self.name, self.leds, self.config, self.elements = name, leds, config, elements
        self.expected_writes, self.check = writes, check


def long_path(rig, length, tag):
    # A directory whose full path has exactly LENGTH characters.
    base = os.path.join(rig.leds, tag)
    return base + "_" * (length - len(base))


def limits_config(r):
    os.mkdir(long_path(r, 64, "s64"))
    os.mkdir(long_path(r, 65, "n65"))
    return [
        {"modem_id": "A" * 65, "signal_led": r.path("sigA"), "network_led": r.path("netA")},
        {"_name": "second", "id": fill(33, "id"), "modem_id": "B" * 64,
         "signal_led": long_path(r, 64, "s64"), "network_led": long_path(r, 65, "n65")},
    ]


def limits_check(r, out, err):
    # The 64-character path appears three times in the blink command, which
    # is longer than 254 characters and still runs whole.
    p = long_path(r, 64, "s64")
    assert out == callback(r.message) + f"LED timer {p} status 5000: 1000 changed\nChanging led {p}\n"
    assert err == ""


def unsafe_config(r):
    return [{"modem_id": "LTE1", "signal_led": r.path("sig1"),
             "network_led": r.path("net1") + "$(touch " + r.path("pwned") + ")"}]


def unsafe_check(r, out, err):
    assert err.startswith("Ignoring network_led of modem section ")
    assert err.count("\n") == 1
    assert not os.path.exists(r.path("pwned"))


def refused_signal_config(r):
    return [{"_name": "first", "modem_id": "LTE1", "network_led": r.path("net1"),
             "signal_led": r.path("sig1") + "$(touch " + r.path("pwned") + ")"},
            {"modem_id": "LTE2", "signal_led": r.path("sig2"), "network_led": r.path("net2")}]


def refused_signal_check(r, out, err):
    # Only the refused LED is left alone: its place in the table is kept.
    assert err == ('Ignoring signal_led of modem section first: an LED path must be absolute, '
                   'without "..", and hold only letters, digits and "/", ".", "_", "-", ":"\n')
    assert not os.path.exists(r.path("pwned"))
    assert r.path("sig1") not in out


def missing_check(r, out, err):
    assert "cellular_led" in err
    assert out == callback(r.message)
    assert r.alive()


CASES = [
    Case("sections in reverse order", ["sig1", "net1", "sig2", "net2"],
         lambda r: [{"modem_id": "LTE2", "signal_led": r.path("sig2"), "network_led": r.path("net2")},
                    {"modem_id": "LTE1", "signal_led": r.path("sig1"), "network_led": r.path("net1")}],
         lambda r: [up("LTE1"), up("LTE2", 0, "", "disconnected")],
         {"sig1": ("solid", 1), "net1": ("solid", 1)},
         # LTE2 starts off and is asked for off: logged, nothing written.
         lambda r, out, err: out == (callback(r.message) + turning_on(r.path("sig1"))
                                     + solid(r.path("sig1"), 1) + solid(r.path("net1"), 1)
                                     + disconnected(r.path("sig2")))),
    Case("65-character modem_id, 64-character modem_id, 33-character id, path limits",
         ["sigA", "netA"], limits_config,
         lambda r: [up("A" * 65, 1, "WCDMA"), up("A" * 64, 1, "WCDMA"), up("B" * 64, 1, "WCDMA")],
         lambda r: {os.path.basename(long_path(r, 64, "s64")): ("blink", 5000, 1000)},
         limits_check),
    Case("five sections: the fifth is never driven",
         [f"{k}{i}" for i in range(1, 6) for k in ("sig", "net")],
         lambda r: [{"modem_id": f"M{i}", "signal_led": r.path(f"sig{i}"),
                     "network_led": r.path(f"net{i}")} for i in range(1, 6)],
         lambda r: [up(f"M{i}") for i in range(5, 0, -1)],
         {f"{k}{i}": ("solid", 1) for i in range(1, 5) for k in ("sig", "net")}),
    Case("a section without signal_led ends the driven LEDs",
         ["sig1", "net1", "sig2", "net2"],
         lambda r: [{"modem_id": "M1", "network_led": r.path("net1")},
                    {"modem_id": "M2", "signal_led": r.path("sig2"), "network_led": r.path("net2")}],
         lambda r: [up("M1"), up("M2")], {}),
    Case("a section without modem_id matches nothing", ["sig1", "net1", "sig2", "net2"],
         lambda r: [{"signal_led": r.path("sig1"), "network_led": r.path("net1")},
                    {"modem_id": "M2", "signal_led": r.path("sig2"), "network_led": r.path("net2")}],
         lambda r: [up(""), up("M2", 5, "GSM", "disconnected")],
         {"sig2": ("blink", 2000, 1000)}),
    Case("other section types and options are ignored", ["sig1", "net1"],
         lambda r: "config led 'x'\n    option modem_id 'M1'\n    option signal_led '/nowhere'\n\n"
         + uci_text([{"modem_id": "M1", "signal_led": r.path("sig1"), "network_led": r.path("net1"),
                      "colour": "amber"}]),
         lambda r: [up("M1", 1, "HSDPA", "")],
         {"sig1": ("blink", 5000, 1000)}),
    Case("an unsafe path is refused", ["sig1", "net1"], unsafe_config,
         lambda r: [up("LTE1")], {"sig1": ("solid", 1)}, unsafe_check),
    Case("a refused signal_led leaves the other LEDs driven", ["sig1", "net1", "sig2", "net2"],
         refused_signal_config, lambda r: [up("LTE1"), up("LTE2")],
         {"net1": ("solid", 1), "sig2": ("solid", 1), "net2": ("solid", 1)}, refused_signal_check),
    Case("no package: runs on, drives nothing", ["sig1"], None,
         lambda r: [up("LTE1")], {}, missing_check),
    Case("a package the store rejects: runs on, drives nothing", ["sig1"],
         lambda r: "config modem\n    option modem_id 'LTE1\n    option signal_led '" + r.path("sig1") + "'\n",
         lambda r: [up("LTE1")], {}, missing_check),
]


@pytest.fixture(scope="module")
def rigs():
    if not namespaces_available():
        pytest.skip("no private mount namespaces here")
    started = []
    try:
        for case in CASES:
            r = Rig(leds=case.leds)
            if case.config is not None:
                text = case.config(r)
                r.write_config(text if isinstance(text, str) else uci_text(text))
            r.reset_leds()
            r.start()
            started.append(r)
            r.message = r.reply_status(case.elements(r))
        for r in started:
            r.wait_poll(settle=0)
        time.sleep(0.8)
        yield dict(zip((c.name for c in CASES), started))
    finally:
        for r in started:
            r.close()


@pytest.mark.parametrize("case", CASES, ids=[c.name for c in CASES])
def test_config(rigs, case):
    r = rigs[case.name]
    out, err = r.take_output(), r.take_errors()
    writes = case.expected_writes
    assert r.writes() == (writes(r) if callable(writes) else writes)
    if case.check:
        assert case.check(r, out, err) is not False


def test_no_shell_keeps_the_old_state():
    # Without a shell no command runs: the record keeps what the LED last
    # showed, so the next poll tries again, and each failure is reported.
    if not namespaces_available():
        pytest.skip("no private mount namespaces here")
    r = Rig(leds=["sig1", "net1"], setup="mount --bind /dev/null /bin/sh")
    r.write_config(uci_text([{"modem_id": "LTE1", "signal_led": r.path("sig1")}]))
    with r:
        sig1 = r.path("sig1")
        for _ in range(2):
            message = r.reply_status([up("LTE1", 2)])
            r.wait_poll()
            assert r.take_output() == (callback(message) + f"LED timer {sig1} status 500: 500 changed\n"
                                       f"Changing led {sig1}\n"
                                       f"Signal is searching, blinking led {sig1}\n")
            err = r.take_errors()
            assert err.startswith("Failed to start the shell for an LED command: ")
            assert err.count("\n") == 1
        assert r.writes() == {}
