"""The LED rules, driven through a sequence of status replies.

One manager drives four modems (LTE1..LTE4); each row of POLLS is one poll:
the status array, the exact log of that poll and the LEDs it writes. Before
every poll all LED files are reset, so an LED missing from the writes was
not touched by that poll.
"""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
from ledman_rig import (Rig, blink, callback, disconnected, namespaces_available, searching,  # noqa: E402
                        solid, turning_on, uci_text)

MODEMS = ["LTE1", "LTE2", "LTE3", "LTE4"]
LEDS = [f"{kind}{i}" for i in range(1, 5) for kind in ("sig", "net")]


def element(device, code, net_type="", connectivity=""):
    """A status element as the status daemon writes it (unused members too)."""
    e = {"imei": "861234567890123", "rssi": -71, "net_type": net_type,
         "registration": "", "registration_code": code, "data_connectivity": connectivity,
         "roaming": "false", "plmn_description": "Operator", "plmn_code": " 26201",
         "device": device, "port": "/dev/ttyUSB3", "band": "LTE BAND 3", "sim_status": "READY"}
    if net_type is None:
        del e["net_type"]
    if connectivity is None:
        del e["data_connectivity"]
    return e


def poll_table(P):
    """(name, status array, expected log after the callback line, writes)."""
    first = [element("LTE1", 1, '"FDD LTE"', "connected"),
             element("LTE2", 1, '"WCDMA"', "disconnected"),
             element("LTE3", 1, '"GPRS"', ""),
             element("LTE4", 5, '"LTE"', "connected")]
    return [
        ("home LTE, WCDMA, GPRS, roaming with LTE alone", first,
         turning_on(P("sig1")) + solid(P("sig1"), 1) + solid(P("net1"), 1)
         + blink(P("sig2"), 5000, 1000) + blink(P("sig3"), 2000, 1000)
         + blink(P("sig4"), 2000, 1000) + blink(P("net4"), 2000, 1000),
         {"sig1": ("solid", 1), "net1": ("solid", 1), "sig2": ("blink", 5000, 1000),
          "sig3": ("blink", 2000, 1000), "sig4": ("blink", 2000, 1000),
          "net4": ("blink", 2000, 1000)}),

        ("the same reply again writes nothing", first,
         turning_on(P("sig1")), {}),

        ("searching, a changed timer, not registered, error code",
         [element("LTE1", 2, '"FDD LTE"', "connected"),
          element("LTE2", 1, '"GPRS"', "disconnected"),
          element("LTE3", 0, '"GPRS"', ""),
          element("LTE4", 6, '"FDD LTE"', "disconnected")],
         blink(P("sig1"), 500, 500) + searching(P("sig1"))
         + blink(P("sig2"), 2000, 1000)
         + solid(P("sig3"), 0) + disconnected(P("sig3"))
         + solid(P("net4"), 0),
         {"sig1": ("blink", 500, 500), "sig2": ("blink", 2000, 1000), "sig3": ("solid", 0),
          "net4": ("solid", 0)}),

        ("searching and denied are logged at every poll; 99 and -1 leave the LED",
         [element("LTE1", 2, '"FDD LTE"', "connected"),
          element("LTE2", 99, '"WCDMA"', "disconnected"),
          element("LTE3", 3, '"GPRS"', ""),
          element("LTE4", -1, '"WCDMA"', "disconnected")],
         searching(P("sig1")) + disconnected(P("sig3")), {}),

        ("NONE and TDD LTE are solid; odd elements; the later of two elements decides",
         [element("LTE1", 1, '"NONE"', "connected"),
          element("LTE2", 1, '"TDD LTE"', "connected"),
          element("LTE3", 4, '"GPRS"', "connected"),
          {"registration_code": 1, "net_type": "FDD LTE", "data_connectivity": "connected"},
          element("LTE9", 1, '"FDD LTE"', "connected"),
          element("LTE4", 1, '"WCDMA"', "connected"),
          element("LTE4", 1, None, None)],
         turning_on(P("sig1")) + solid(P("sig1"), 1)
         + turning_on(P("sig2")) + solid(P("sig2"), 1) + solid(P("net2"), 1)
         + disconnected(P("sig3")) + solid(P("net3"), 1)
         + blink(P("sig4"), 5000, 1000) + solid(P("net4"), 1)
         + blink(P("sig4"), 2000, 1000) + solid(P("net4"), 0),
         {"sig1": ("solid", 1), "sig2": ("solid", 1), "net2": ("solid", 1),
          "net3": ("solid", 1), "sig4": ("blink", 2000, 1000), "net4": ("solid", 0)}),

        ("an empty array changes nothing", [], "", {}),
    ]


@pytest.fixture(scope="module")
def rig():
    if not namespaces_available():
        pytest.skip("no private mount namespaces here")
    r = Rig(leds=LEDS)
    r.write_config(uci_text([{"modem_id": m, "network_led": r.path(f"net{i + 1}"),
                              "signal_led": r.path(f"sig{i + 1}")} for i, m in enumerate(MODEMS)]))
    r.start()
    yield r
    r.close()


def test_polls(rig):
    for name, elements, log, writes in poll_table(rig.path):
        rig.reset_leds()
        message = rig.reply_status(elements)
        rig.wait_poll()
        assert rig.take_output() == callback(message) + log, name
        assert rig.writes() == writes, name
        assert rig.take_errors() == "", name
