"""The LED manager as the virtual device runs it: its procd service with the
shipped cellular_led, the real status daemon and simulated modems, and the
board's LED directories."""
import json
import os
import sys
import tempfile

import pytest

sys.path.insert(0, os.path.join(os.environ["VAMO_SOURCE"], "tests", "lib"))
from vdev import VirtualDevice, default_rootfs  # noqa: E402

LEDS = "/sys/devices/platform/leds/leds/lh-62:amber:"
UNTOUCHED = ("[none] timer default-on netdev\n", "0\n")


@pytest.fixture(scope="module", autouse=True)
def device_tree():
    if not os.path.isfile(os.path.join(default_rootfs(), "sbin", "procd")):
        pytest.skip("no installed tree with the platform's init")


def led(dev, name):
    """(trigger, brightness) of a solid LED, (trigger, delay_on, delay_off)
    of a blinking one, as the manager's commands left the files."""
    r = dev.exec(f"cd '{LEDS}{name}' && cat trigger && cat brightness && "
                 "if grep -qx timer trigger; then cat delay_on delay_off; fi")
    lines = r.stdout.splitlines(keepends=True)
    if lines[0] == "timer\n":
        return ("timer", int(lines[2]), int(lines[3]))
    return tuple(lines[:2])


def test_home_lte_and_searching():
    with VirtualDevice(modem1="home-lte", modem2="searching") as dev:
        dev.wait_for(lambda: led(dev, "sig2") == ("timer", 500, 500), timeout=60,
                     what="the searching modem's signal LED blinking")
        dev.wait_for(lambda: led(dev, "net1") == ("none\n", "1\n"), timeout=20,
                     what="the connected modem's network LED on")
        assert led(dev, "sig1") == ("none\n", "1\n")
        assert led(dev, "net2") == UNTOUCHED  # off, as the manager assumes

        assert dev.exec("pidof ledman").returncode == 0
        assert "/usr/bin/ledman\n" in dev.exec("ps -o args").stdout
        log = dev.log()
        assert f"Signal LED turning on{LEDS}sig1" in log
        assert f"Signal is searching, blinking led {LEDS}sig2" in log

        # Stopping the service ends the manager and leaves the LEDs be.
        assert dev.exec("/etc/init.d/ledman stop").returncode == 0
        dev.wait_for(lambda: dev.exec("pidof ledman").returncode != 0, timeout=10,
                     what="ledman gone")
        assert led(dev, "sig1") == ("none\n", "1\n")


def test_roaming_wcdma_and_denied():
    with tempfile.NamedTemporaryFile("w", suffix=".json", prefix="lm-scenario-") as scenario:
        json.dump({"base": "roaming", "technology": "WCDMA"}, scenario)
        scenario.flush()
        with VirtualDevice(modem1=scenario.name, modem2="denied") as dev:
            dev.wait_for(lambda: led(dev, "net1") == ("timer", 2000, 1000), timeout=60,
                         what="the roaming modem's network LED blinking")
            assert led(dev, "sig1") == ("timer", 5000, 1000)
            # Denied asks for off, which the manager already assumes: only logged.
            dev.wait_for(lambda: f"Signal is diconnected, turning off led {LEDS}sig2" in dev.log(),
                         timeout=20, what="the denied modem's log line")
            assert led(dev, "sig2") == UNTOUCHED
            assert led(dev, "net2") == UNTOUCHED


CLIMBING = "/sys/devices/platform/leds/leds/../leds/lh-62:blue:ur1"


@pytest.mark.parametrize("one_signal, one_network, two_signal", [
    # the root directory, the working directory (procd's, "/"), and an LED
    # that no service drives
    ("", "tmp", CLIMBING),
    # each names the root directory itself
    ("/", "//", "/./."),
])
def test_paths_that_name_no_led_are_refused(one_signal, one_network, two_signal):
    config = (f"config modem 'one'\n    option modem_id 'LTE1'\n    option signal_led '{one_signal}'\n"
              f"    option network_led '{one_network}'\n\n"
              f"config modem 'two'\n    option modem_id 'LTE2'\n"
              f"    option signal_led '{two_signal}'\n"
              f"    option network_led '{LEDS}net2'\n")
    with VirtualDevice(modem1="home-lte", modem2="home-lte",
                       files={"/etc/config/cellular_led": config}) as dev:
        # The one sound path is driven: the manager polled and applied the rules.
        dev.wait_for(lambda: led(dev, "net2") == ("none\n", "1\n"), timeout=60,
                     what="modem 2's network LED on")
        for path in ("/trigger", "/brightness", "/tmp/trigger", "/tmp/brightness"):
            assert not dev.exists(path), path
        ur1 = "/sys/devices/platform/leds/leds/lh-62:blue:ur1/"
        assert (dev.read(ur1 + "trigger"), dev.read(ur1 + "brightness")) == UNTOUCHED
        log = dev.log()
        for option, section in (("signal_led", "one"), ("network_led", "one"),
                                ("signal_led", "two")):
            assert (f"ledman: Ignoring {option} of modem section {section}: an LED path must be "
                    'absolute, without "..", and hold only letters, digits and "/", ".", "_", '
                    '"-", ":"') in log
