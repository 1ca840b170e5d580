"""The first-boot LTE defaults against the packages a boot gives them: a
modem counts only when its QMI control device is a character device."""

import pytest

SCRIPT = "/etc/uci-defaults/80_lh62_default_lte"

# `network` and `system` as the configuration generator leaves them (the
# parts that matter here), before the first-boot scripts run.
NETWORK = """
config interface 'loopback'
\toption ifname 'lo'
\toption proto 'static'
\toption ipaddr '127.0.0.1'
\toption netmask '255.0.0.0'

config interface 'lan'
\toption type 'bridge'
\toption ifname 'eth0.1'
\toption proto 'static'

config interface 'wan'
\toption ifname 'eth0.2'
\toption proto 'dhcp'
"""

SYSTEM = """
config system
\toption hostname 'Vamo'

config timeserver 'ntp'
\toption enabled '1'
"""

LED1 = {"dev": "wwan0", "sysfs": "lh-62:amber:act1", "default": "0",
        "trigger": "netdev", "mode": "tx rx", "name": "lte_act_1"}
LED2 = {"dev": "wwan1", "sysfs": "lh-62:amber:act2", "default": "0",
        "trigger": "netdev", "mode": "tx rx", "name": "lte_act_2"}


def place(root, path, kind):
    if kind == "char":
        root.chardev(path, 180, int(path[-1]))
    elif kind == "file":
        root.dev_file(path, b"")
    elif kind == "dir":
        root.dev_dir(path)


CASES = [
    # wdm0, wdm1, LTE1, LTE2, wan zone networks, LEDs in order
    (None, None, False, False, None, []),
    ("char", None, True, False, "wan wan6 LTE1", [LED1]),
    (None, "char", False, True, "wan wan6 LTE1 LTE2", [LED2]),
    ("char", "char", True, True, "wan wan6 LTE1 LTE2", [LED1, LED2]),
    ("file", None, False, False, None, []),
    ("dir", None, False, False, None, []),
    ("file", "file", False, False, None, []),
    ("char", "file", True, False, "wan wan6 LTE1", [LED1]),
    ("dir", "char", False, True, "wan wan6 LTE1 LTE2", [LED2]),
]


@pytest.mark.parametrize("wdm0,wdm1,lte1,lte2,zone,leds", CASES)
def test_lte_defaults(root, wdm0, wdm1, lte1, lte2, zone, leds):
    root.put("/etc/config/network", NETWORK)
    root.put("/etc/config/system", SYSTEM)
    place(root, "/dev/cdc-wdm0", wdm0)
    place(root, "/dev/cdc-wdm1", wdm1)
    # read into a subshell, as the boot service runs first-boot scripts
    r = root.run(f"( . {SCRIPT} ) >/dev/null; echo rc=$?\n"
                 "uci -q get network.LTE1.proto; uci -q get network.LTE1.device; echo --\n"
                 "uci -q get network.LTE2.proto; uci -q get network.LTE2.device; echo --\n"
                 "uci -X -q show firewall.cfg03dc81.network; echo --\n"
                 "for i in 0 1 2; do uci -q show system.@led[$i] || break; done; echo --\n"
                 "uci -X show system | grep '=led$' || true")
    assert r.returncode == 0, r.stderr
    out = r.stdout.split("--\n")
    assert out[0].splitlines()[0] == "rc=0"
    assert out[0].splitlines()[1:] == (["qmi", "/dev/cdc-wdm0"] if lte1 else [])
    assert out[1].splitlines() == (["qmi", "/dev/cdc-wdm1"] if lte2 else [])
    if zone is None:
        # the shipped list is left alone
        assert out[2].strip() == "firewall.cfg03dc81.network='wan' 'wan6'"
    else:
        assert out[2].strip() == f"firewall.cfg03dc81.network='{zone}'"

    got = []
    current = None
    for line in out[3].splitlines():
        key, _, value = line.partition("=")
        if "." not in key.split(".", 1)[1]:
            current = {}
            got.append(current)
            continue
        opt = key.rsplit(".", 1)[1]
        current[opt] = " ".join(v.strip("'") for v in value.split(" "))
    assert got == leds
    # the added sections carry the store's names: after `system` and `ntp`
    names = [l.split("=")[0] for l in out[4].splitlines()]
    assert names == ["system.cfg038bba", "system.cfg048bba"][:len(leds)]


def test_led_options_in_order(root):
    root.put("/etc/config/network", NETWORK)
    root.put("/etc/config/system", SYSTEM)
    root.chardev("/dev/cdc-wdm0", 180, 0)
    r = root.run(f"( . {SCRIPT} ) >/dev/null")
    assert r.returncode == 0, r.stderr
    text = root.read("/etc/config/system")
    led = text[text.index("config led"):]
    assert [l.split()[1] for l in led.splitlines()[1:] if l.strip()] == \
        ["dev", "sysfs", "default", "trigger", "mode", "mode", "name"]
    assert "list mode 'tx'\n\tlist mode 'rx'" in led


def test_failing_uci_does_not_stop_the_script(root):
    """Without a firewall package the zone step fails, the rest still
    happens and the status is that of the last commit."""
    root.put("/etc/config/network", NETWORK)
    root.put("/etc/config/system", SYSTEM)
    root.remove("/etc/config/firewall")
    root.chardev("/dev/cdc-wdm0", 180, 0)
    r = root.run(f"( . {SCRIPT} ) >/dev/null 2>&1; echo rc=$?; "
                 "uci -q get network.LTE1.proto; uci -q get system.@led[0].name")
    assert r.stdout.split() == ["rc=0", "qmi", "lte_act_1"], r.stderr
