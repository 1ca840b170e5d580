"""A boot of the virtual device starts from the board's generated packages
and applies the LTE defaults for the QMI devices it finds."""

import json
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.environ["VAMO_SOURCE"], "tests", "lib"))
try:
    from vdev import VirtualDevice
except ImportError:  # the virtual device is not part of this tree yet
    VirtualDevice = None

pytestmark = pytest.mark.skipif(VirtualDevice is None or os.geteuid() != 0,
                                reason="needs the virtual device and root")


def factory(tmp_path, mac):
    block = bytearray(4096)
    block[0x10:0x16] = bytes.fromhex(mac.replace(":", ""))
    path = tmp_path / "mtd2"
    path.write_bytes(bytes(block))
    return str(path)


def boot(tmp_path, mac, **kw):
    mtd2 = "none" if mac is None else factory(tmp_path, mac)
    return VirtualDevice(modem1=None, modem2=None, mtd2=mtd2,
                         rootfs=os.environ["VAMO_ROOTFS"], **kw)


def addresses(dev):
    r = dev.exec("cat /sys/class/net/eth0/address; uci get network.lan_eth0_1_dev.macaddr;"
                 " uci get network.wan_eth0_2_dev.macaddr")
    return r.stdout.split()


@pytest.mark.parametrize("mac,lan,wan", [
    ("00:11:22:33:44:fe", "00:11:22:33:44:ff", "00:11:22:33:45:00"),
    # the kernel's increment stays in the last byte...
    ("00:11:22:33:44:ff", "00:11:22:33:44:00", "00:11:22:33:44:01"),
    ("00:11:22:ff:ff:ff", "00:11:22:ff:ff:00", "00:11:22:ff:ff:01"),
    # ...the WAN's carries over three bytes, never into the vendor part
    ("00:11:22:ff:ff:fe", "00:11:22:ff:ff:ff", "00:11:22:00:00:00"),
])
def test_lan_and_wan_addresses_from_the_factory_data(tmp_path, mac, lan, wan):
    with boot(tmp_path, mac) as dev:
        assert addresses(dev) == [lan, lan, wan]


@pytest.mark.parametrize("mac", ["00:00:00:00:00:00", "01:11:22:33:44:55", None])
def test_unusable_factory_address_gives_a_random_one(tmp_path, mac):
    with boot(tmp_path, mac) as dev:
        eth0, lan, wan = addresses(dev)
    assert eth0 == lan
    # a unicast, locally administered address, as the kernel makes up
    assert int(lan[:2], 16) & 3 == 2
    assert wan[:8] == lan[:8]
    assert int(wan.replace(":", "")[6:], 16) == (int(lan.replace(":", "")[6:], 16) + 1) % (1 << 24)


@pytest.mark.parametrize("qmi1,qmi2,networks,leds", [
    (True, True, "wan wan6 LTE1 LTE2", ["lte_act_1", "lte_act_2"]),
    (False, True, "wan wan6 LTE1 LTE2", ["lte_act_2"]),
    (False, False, None, []),
])
def test_boot_applies_board_defaults(tmp_path, qmi1, qmi2, networks, leds):
    with boot(tmp_path, "00:11:22:33:44:fe", qmi1=qmi1, qmi2=qmi2) as dev:
        desc = json.loads(dev.read("/etc/board.json"))
        assert desc["model"] == {"id": "oruval,lh-62", "name": "Oruval LH-62 Series"}
        r = dev.exec("uci get network.lan_eth0_1_dev.macaddr; uci get network.wan_eth0_2_dev.macaddr;"
                     " uci get system.@system[0].hostname")
        assert r.stdout.split() == ["00:11:22:33:44:ff", "00:11:22:33:45:00", "Vamo"]
        r = dev.exec("uci -q get network.LTE1.proto; uci -q get network.LTE2.proto")
        assert r.stdout.split() == [p for p, on in (("qmi", qmi1), ("qmi", qmi2)) if on]
        r = dev.exec("uci -X -q show firewall.cfg03dc81.network")
        assert r.stdout.strip() == (f"firewall.cfg03dc81.network='{networks}'" if networks
                                    else "firewall.cfg03dc81.network='wan' 'wan6'")
        r = dev.exec("for i in 0 1 2; do uci -q get system.@led[$i].name || break; done")
        assert r.stdout.split() == leds
        # delete-on-success
        assert not dev.exists("/etc/uci-defaults/80_lh62_default_lte")


def test_system_defaults_in_the_generated_package(tmp_path):
    from test_board_network import SYSTEM
    with boot(tmp_path, "00:11:22:33:44:fe") as dev:
        shown = dev.exec("uci show system").stdout.splitlines(keepends=True)
        assert "".join(l for l in shown if not l.startswith("system.@led")) == SYSTEM
        # and in effect: host name and time zone
        assert dev.exec("hostname").stdout == "Vamo\n"
        assert dev.read("/tmp/TZ") == "IST-5:30\n"
        assert not dev.exists("/etc/uci-defaults/70_lh62_default_system")
