"""Board description and the generated `network` and `system` packages, from
the address the kernel gave eth0, as every boot makes them. (How the kernel
gets that address from the factory data is the virtual device's boot test.)"""

import json
import os

import pytest

BOARD_TREE = {
    "/sys/firmware/devicetree/base/compatible": b"oruval,lh-62\0mediatek,mt7621-soc\0",
    "/sys/firmware/devicetree/base/model": b"Oruval LH-62 Series\0",
}


@pytest.fixture
def board(root):
    if not os.path.exists(os.path.join(os.environ["VAMO_ROOTFS"], "usr", "bin", "jshn")):
        pytest.skip("jshn is not installed in VAMO_ROOTFS")
    for path, data in BOARD_TREE.items():
        root.put(path, data)
    return root


def factory_data(mac):
    block = bytearray(b"\xff" * 4096)
    block[0x10:0x16] = bytes(int(b, 16) for b in mac.split(":"))
    block[0x5c:0x62] = b"S0001\0"
    return bytes(block)


def generate(root, eth0=None, factory=None):
    if eth0 is not None:
        root.put("/sys/class/net/eth0/address", eth0 + "\n")
    if factory is not None:
        root.dev_file("/dev/mtd2", factory_data(factory))
    r = root.run("/bin/config_generate; echo rc=$?")
    assert r.stdout.strip().splitlines()[-1] == "rc=0", r.stdout + r.stderr
    return r


NETWORK = """\
network.loopback=interface
network.loopback.ifname='lo'
network.loopback.proto='static'
network.loopback.ipaddr='127.0.0.1'
network.loopback.netmask='255.0.0.0'
network.globals=globals
network.globals.ula_prefix='auto'
network.lan=interface
network.lan.type='bridge'
network.lan.ifname='eth0.1'
network.lan.proto='static'
network.lan.ipaddr='192.168.1.1'
network.lan.netmask='255.255.255.0'
network.lan.ip6assign='60'
network.lan_eth0_1_dev=device
network.lan_eth0_1_dev.name='eth0.1'
network.lan_eth0_1_dev.macaddr='{lan}'
network.wan=interface
network.wan.ifname='eth0.2'
network.wan.proto='dhcp'
network.wan_eth0_2_dev=device
network.wan_eth0_2_dev.name='eth0.2'
network.wan_eth0_2_dev.macaddr='{wan}'
network.wan6=interface
network.wan6.ifname='eth0.2'
network.wan6.proto='dhcpv6'
network.@switch[0]=switch
network.@switch[0].name='switch0'
network.@switch[0].reset='1'
network.@switch[0].enable_vlan='1'
network.@switch_vlan[0]=switch_vlan
network.@switch_vlan[0].device='switch0'
network.@switch_vlan[0].vlan='1'
network.@switch_vlan[0].ports='1 2 6t'
network.@switch_vlan[1]=switch_vlan
network.@switch_vlan[1].device='switch0'
network.@switch_vlan[1].vlan='2'
network.@switch_vlan[1].ports='0 6t'
"""

SYSTEM = """\
system.@system[0]=system
system.@system[0].hostname='Vamo'
system.@system[0].timezone='IST-5:30'
system.@system[0].zonename='Asia/Kolkata'
system.@system[0].ttylogin='1'
system.@system[0].log_size='64'
system.@system[0].urandom_seed='0'
system.ntp=timeserver
system.ntp.enabled='1'
system.ntp.enable_server='0'
system.ntp.server='0.in.pool.ntp.org' '1.in.pool.ntp.org' '2.in.pool.ntp.org' '3.in.pool.ntp.org'
"""


@pytest.mark.parametrize("eth0,wan", [
    ("00:11:22:33:44:ff", "00:11:22:33:45:00"),
    ("00:11:22:33:44:00", "00:11:22:33:44:01"),
    # the WAN's carry runs over three bytes, never into the vendor part
    ("00:11:22:ff:ff:ff", "00:11:22:00:00:00"),
    ("00:1a:2b:3c:4d:5a", "00:1a:2b:3c:4d:5b"),
])
def test_network_package(board, eth0, wan):
    lan = eth0
    generate(board, eth0)
    r = board.run("uci show network")
    assert r.stdout == NETWORK.format(lan=lan, wan=wan), r.stderr

    desc = json.loads(board.read("/etc/board.json"))
    assert desc["model"] == {"id": "oruval,lh-62", "name": "Oruval LH-62 Series"}
    assert desc["network"] == {
        "lan": {"ifname": "eth0.1", "protocol": "static", "macaddr": lan},
        "wan": {"ifname": "eth0.2", "protocol": "dhcp", "macaddr": wan},
    }
    sw = desc["switch"]["switch0"]
    assert [(p["num"], p.get("role"), p.get("device")) for p in sw["ports"]] == [
        (1, "lan", None), (2, "lan", None), (0, "wan", None), (6, None, "eth0")]
    assert sw["ports"][3]["need_tag"] is False and sw["ports"][3]["want_untag"] is False
    assert [(x["role"], x["ports"], x["device"]) for x in sw["roles"]] == [
        ("lan", "1 2 6t", "eth0.1"), ("wan", "0 6t", "eth0.2")]
    # no LEDs, GPIO switches or modems of the board's own
    assert set(desc) == {"model", "switch", "network"}


SYSTEM_DEFAULTS = "/etc/uci-defaults/70_lh62_default_system"


@pytest.mark.parametrize("runs", [1, 2])
def test_system_package(board, runs):
    """The platform's generator writes its own system defaults; the board's
    first-boot script, read into a subshell as the boot service does, turns
    them into the board's, and running it again changes nothing."""
    generate(board, "00:11:22:33:44:ff")
    assert board.run("uci get system.@system[0].hostname").stdout.strip() != "Vamo"
    r = board.run(f"for i in $(seq {runs}); do ( . {SYSTEM_DEFAULTS} ) || echo failed; done")
    assert r.stdout == "", r.stderr
    assert board.run("uci show system").stdout == SYSTEM
    text = board.read("/etc/config/system")
    assert text.index("config system") < text.index("config timeserver 'ntp'")


def test_addresses_come_from_eth0_not_the_factory_data(board):
    """The board takes the default branch: whatever the factory data says,
    the LAN has eth0's address (a random one when the kernel made one up)."""
    generate(board, eth0="02:5e:aa:bb:cc:ff", factory="00:11:22:33:44:fe")
    r = board.run("uci get network.lan_eth0_1_dev.macaddr; uci get network.wan_eth0_2_dev.macaddr")
    assert r.stdout.split() == ["02:5e:aa:bb:cc:ff", "02:5e:aa:bb:cd:00"]


def test_no_eth0_gives_no_device_sections(board):
    generate(board, factory="00:11:22:33:44:fe")
    r = board.run("uci -q get network.lan_eth0_1_dev; echo $?; uci -q get network.wan_eth0_2_dev; echo $?;"
                  " uci get network.lan.ifname")
    assert r.stdout.split() == ["1", "1", "eth0.1"]
    assert "macaddr" not in board.read("/etc/board.json")


def test_existing_packages_are_kept(board):
    """Only a missing or empty package is generated; a kept description is
    not rebuilt."""
    board.put("/etc/config/network", "\nconfig interface 'lan'\n\toption proto 'dhcp'\n")
    board.put("/etc/config/system", "")
    generate(board, "00:11:22:33:44:ff")
    assert board.run("uci show network").stdout == "network.lan=interface\nnetwork.lan.proto='dhcp'\n"
    assert board.run("uci -q get system.@system[0]; uci -q get system.ntp").stdout == "system\ntimeserver\n"

    board.put("/etc/config/network", "")
    board.put("/etc/board.json", json.dumps({"model": {"id": "x"}, "network": {
        "lan": {"ifname": "eth9", "protocol": "static"}}}))
    generate(board, "00:11:22:33:44:ff")
    assert board.run("uci get network.lan.ifname").stdout.strip() == "eth9"


def test_both_present_changes_nothing(board):
    board.put("/etc/config/network", "\nconfig interface 'lan'\n\toption proto 'dhcp'\n")
    board.put("/etc/config/system", "\nconfig system\n\toption hostname 'x'\n")
    generate(board, "00:11:22:33:44:ff")
    assert board.read("/etc/config/system") == "\nconfig system\n\toption hostname 'x'\n"
    assert board.run("uci get system.@system[0].hostname").stdout.strip() == "x"


def test_board_detect_without_tree_or_scripts_fails_clearly(root):
    root.remove("/etc/board.d/02_network")
    r = root.run("/bin/board_detect; echo rc=$?; /bin/config_generate; echo rc=$?")
    assert r.stdout.split() == ["rc=1", "rc=1"]
    assert "no board description" in r.stderr
    assert root.read("/etc/config/network") is None
