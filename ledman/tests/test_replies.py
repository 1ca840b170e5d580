"""The poll's handling of odd replies and of a missing status daemon."""
import json
import os
import signal
import sys
import time

import pytest

sys.path.insert(0, os.path.dirname(__file__))
from ledman_rig import Rig, callback, namespaces_available, uci_text  # noqa: E402


@pytest.fixture(scope="module")
def rig():
    if not namespaces_available():
        pytest.skip("no private mount namespaces here")
    r = Rig(leds=["sig1", "net1"])
    r.write_config(uci_text([{"modem_id": "LTE1", "network_led": r.path("net1"),
                              "signal_led": r.path("sig1")}]))
    with r:
        yield r


def test_replies_without_a_status_array(rig):
    rig.reset_leds()
    rig.reply({"other": "x"})
    rig.wait_poll()
    assert rig.take_output() == "No data received\n"

    rig.reply({"message": 5})  # not the bus's string type
    rig.wait_poll()
    assert rig.take_output() == "No data received\n"

    message = json.dumps({"device": "LTE1", "registration_code": 0})
    rig.reply({"message": message})
    rig.wait_poll()
    assert rig.take_output() == callback(message)

    rig.reply({"message": "[ { \"device\": \"LTE1\", "})
    rig.wait_poll()
    assert rig.take_output() == callback('[ { "device": "LTE1", ')
    assert rig.writes() == {}


def test_status_daemon_stopped(rig):
    # The LEDs keep their last setting while the status daemon is away.
    rig.reply_status([{"device": "LTE1", "registration_code": 1, "net_type": "FDD LTE",
                       "data_connectivity": "connected"}])
    rig.wait_poll()
    assert rig.writes() == {"sig1": ("solid", 1), "net1": ("solid", 1)}
    rig.take_output()
    rig.reset_leds()
    rig.take_errors()
    rig.stop_status_daemon()
    end = time.monotonic() + 13
    while time.monotonic() < end and rig.errors_pending().count("\n") < 2:
        time.sleep(0.2)
    errors = rig.take_errors()
    assert errors == "Failed to look up cellular object\n" * 2
    assert rig.take_output() == ""
    assert rig.writes() == {}
    assert rig.alive()


def test_sigterm_ends_with_status_0(rig):
    os.kill(rig.proc.pid, signal.SIGTERM)
    assert rig.proc.wait(10) == 0


def test_lost_bus_ends_with_status_0():
    # procd starts the manager again; it must not look like a crash.
    r = Rig(leds=["sig1"], stub=False)
    r.write_config(uci_text([{"modem_id": "LTE1", "signal_led": r.path("sig1")}]))
    with r:
        with open(os.path.join(r.tmp, "ubusd.pid")) as f:
            os.kill(int(f.read()), signal.SIGTERM)
        assert r.proc.wait(10) == 0
