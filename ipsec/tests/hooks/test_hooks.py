"""The tunnel hooks in the virtual device, run as strongSwan's updown entry
runs them: `hotplug-call ipsec` with charon's variables in the environment.
The real tunnel (tunnel/) shows the common paths; this table covers the
cases that a peer or a configuration makes rare."""

import json
import os
import shlex
import sys

import pytest

sys.path.insert(0, os.path.join(os.environ.get("VAMO_SOURCE", ""), "tests", "lib"))
from vdev import VirtualDevice  # noqa: E402
from ipsec_pair import uci_text  # noqa: E402

IPSEC = uci_text([
    ("ipsec", None, {}),
    ("connection", "dr_c", {"defaultroute": "1"}),
    ("connection", "nodr_c", {"defaultroute": "0"}),
    ("connection", "gre_c", {"bind_to": "gre1"}),
    ("connection", "odd_c", {"bind_to": "gre1;reboot"}),
])
SNAT = ["-t", "nat", "-S", "postrouting_wan_rule"]


@pytest.fixture(scope="module")
def dev():
    with VirtualDevice(modem1=None, modem2=None, files={"/etc/config/ipsec": IPSEC}) as d:
        d.exec("uci set network.gre1=interface && uci set network.gre1.proto=gre && "
               "uci set network.gre1.auto=0 && uci commit network && /etc/init.d/network reload")
        d.wait_for(lambda: gre_state(d) is False, what="gre1 known")
        yield d


def gre_state(dev):
    r = dev.exec("ubus call network.interface.gre1 status")
    return json.loads(r.stdout).get("up") if r.returncode == 0 else None


def event(dev, **env):
    words = " ".join(f"{k}={shlex.quote(v)}" for k, v in env.items())
    return dev.exec(f"env {words} /sbin/hotplug-call ipsec iptables 2>&1", timeout=30).stdout


def servers(dev):
    return dev.exec("uci -q get dhcp.@dnsmasq[0].server").stdout.split()


def set_servers(dev, entries):
    dev.exec("uci -q delete dhcp.@dnsmasq[0].server; " +
             "".join(f"uci add_list dhcp.@dnsmasq[0].server={e}; " for e in entries) +
             "uci commit dhcp")


# (servers listed before, the peer's DNS4_1 and DNS4_2, what up adds and prints,
#  what stays after down)
DNS_CASES = [
    ([], ("10.0.0.1", "10.0.0.2"), ["10.0.0.1", "10.0.0.2"],
     "Added additional DNS servers: 10.0.0.1 10.0.0.2\n", []),
    # one server: its address and a blank
    ([], ("10.0.0.1", ""), ["10.0.0.1"], "Added additional DNS servers: 10.0.0.1 \n", []),
    # a whole-entry comparison: 10.0.0.10 is not 10.0.0.1
    (["10.0.0.10"], ("10.0.0.1", ""), ["10.0.0.10", "10.0.0.1"],
     "Added additional DNS servers: 10.0.0.1 \n", ["10.0.0.10"]),
    # listed already: nothing added, committed or printed, and the
    # administrator's entry outlives the tunnel
    (["10.0.0.1"], ("10.0.0.1", ""), ["10.0.0.1"], "", ["10.0.0.1"]),
    (["10.0.0.2"], ("10.0.0.1", "10.0.0.2"), ["10.0.0.2", "10.0.0.1"],
     "Added additional DNS servers: 10.0.0.1 10.0.0.2\n", ["10.0.0.2"]),
]


@pytest.mark.parametrize("before,dns,after_up,printed,after_down", DNS_CASES)
def test_peer_dns_servers_come_and_go_with_the_tunnel(dev, before, dns, after_up, printed,
                                                      after_down):
    set_servers(dev, before)
    env = {"PLUTO_CONNECTION": "peer-dr_c", "PLUTO_DNS4_1": dns[0]}
    if dns[1]:
        env["PLUTO_DNS4_2"] = dns[1]
    assert event(dev, PLUTO_VERB="up-client", **env) == printed
    assert servers(dev) == after_up
    # a second up event of the same tunnel finds them listed
    assert event(dev, PLUTO_VERB="up-client", **env) == ""
    down = event(dev, PLUTO_VERB="down-client", **env)
    assert servers(dev) == after_down
    assert down == (printed.replace("Added", "Removed") if printed else "")


def test_dns_hook_leaves_events_without_servers_alone(dev):
    set_servers(dev, ["10.0.0.9"])
    assert event(dev, PLUTO_VERB="up-client", PLUTO_CONNECTION="peer-dr_c") == ""
    assert event(dev, PLUTO_VERB="down-client", PLUTO_CONNECTION="peer-dr_c",
                 PLUTO_DNS4_1="10.0.0.9") == ""
    assert servers(dev) == ["10.0.0.9"]


def snat_rules(dev):
    return [l for l in dev.exec("iptables " + " ".join(SNAT)).stdout.splitlines()
            if l.startswith("-A ")]


def test_snat_rule_only_for_a_default_route_tunnel(dev):
    rule = ('-A postrouting_wan_rule -s 192.168.1.0/24 -m comment --comment '
            '"Added by Strongswan hotplug" -j SNAT --to-source 10.0.0.5')
    env = {"PLUTO_PEER_CLIENT": "0.0.0.0/0", "PLUTO_MY_SOURCEIP4_1": "10.0.0.5"}
    out = event(dev, PLUTO_VERB="up-client", PLUTO_CONNECTION="peer-dr_c", **env)
    assert out == "Added firewall SNAT rule: from 192.168.1.1/24 to 10.0.0.5\n"
    assert snat_rules(dev) == [rule]
    out = event(dev, PLUTO_VERB="down-client", PLUTO_CONNECTION="peer-dr_c", **env)
    assert out == "Removed firewall SNAT rule: from 192.168.1.1/24 to 10.0.0.5\n"
    assert snat_rules(dev) == []

    # defaultroute "0": no rule; the down event still tries, and says so
    assert event(dev, PLUTO_VERB="up-client", PLUTO_CONNECTION="peer-nodr_c", **env) == ""
    out = event(dev, PLUTO_VERB="down-client", PLUTO_CONNECTION="peer-nodr_c", **env)
    assert out.endswith("Removed firewall SNAT rule: from 192.168.1.1/24 to 10.0.0.5\n")
    # iptables refuses to delete a rule that is not there, in words of its own
    assert out != "Removed firewall SNAT rule: from 192.168.1.1/24 to 10.0.0.5\n"
    # a narrower remote network, and IKEv1's numbered connections (no "-")
    assert event(dev, PLUTO_VERB="up-client", PLUTO_CONNECTION="peer-dr_c",
                 PLUTO_PEER_CLIENT="10.0.0.0/8", PLUTO_MY_SOURCEIP4_1="10.0.0.5") == ""
    event(dev, PLUTO_VERB="up-client", PLUTO_CONNECTION="dr_c_1", **env)
    assert snat_rules(dev) == []


def test_snat_rule_is_there_once_and_down_takes_every_copy(dev):
    env = {"PLUTO_PEER_CLIENT": "0.0.0.0/0", "PLUTO_MY_SOURCEIP4_1": "10.0.0.5",
           "PLUTO_CONNECTION": "peer-dr_c"}
    # a charon that starter restarted sends the up event again, without a down
    event(dev, PLUTO_VERB="up-client", **env)
    assert event(dev, PLUTO_VERB="up-client", **env) == (
        "Added firewall SNAT rule: from 192.168.1.1/24 to 10.0.0.5\n")
    assert len(snat_rules(dev)) == 1
    # a copy that an earlier up event left behind
    dev.exec("iptables -t nat -I postrouting_wan_rule -s 192.168.1.1/24 -m comment --comment "
             "'Added by Strongswan hotplug' -j SNAT --to 10.0.0.5")
    assert len(snat_rules(dev)) == 2
    assert event(dev, PLUTO_VERB="down-client", **env) == (
        "Removed firewall SNAT rule: from 192.168.1.1/24 to 10.0.0.5\n")
    assert snat_rules(dev) == []


def test_peer_values_stay_single_arguments(dev):
    # an inner address that would be more words of the firewall command
    env = {"PLUTO_PEER_CLIENT": "0.0.0.0/0", "PLUTO_MY_SOURCEIP4_1": "10.0.0.5 -m comment --comment injected"}
    event(dev, PLUTO_VERB="up-client", PLUTO_CONNECTION="peer-dr_c", **env)
    assert snat_rules(dev) == []
    set_servers(dev, [])
    event(dev, PLUTO_VERB="up-client", PLUTO_CONNECTION="peer-dr_c",
          PLUTO_DNS4_1="10.0.0.1 10.0.0.66")
    # one entry, as the peer sent it
    assert dev.exec("uci show dhcp.@dnsmasq[0].server").stdout.endswith(
        "='10.0.0.1 10.0.0.66'\n")


@pytest.mark.parametrize("verb,protocol,connection,before,after", [
    ("up-host", "47", "peer-gre_c", False, True),
    ("down-host", "47", "peer-gre_c", True, False),
    ("up-host", "17", "peer-gre_c", False, False),
    ("down-host", "", "peer-gre_c", True, True),
    ("up-client", "47", "peer-gre_c", False, False),
    # a bind_to that is no interface name reaches neither ifup nor a shell
    ("up-host", "47", "peer-odd_c", False, False),
])
def test_gre_interface_follows_protocol_47_host_events(dev, verb, protocol, connection, before,
                                                       after):
    dev.exec("/sbin/ifup gre1" if before else "/sbin/ifdown gre1")
    dev.wait_for(lambda: gre_state(dev) is before, what="gre1 prepared")
    out = event(dev, PLUTO_VERB=verb, PLUTO_MY_PROTOCOL=protocol, PLUTO_CONNECTION=connection)
    dev.wait_for(lambda: gre_state(dev) is after, what="gre1 after the event")
    assert out == ""


def test_administrators_script_runs_first_with_the_updown_argument(dev):
    dev.write("/etc/ipsec.user", 'echo "user $1 $PLUTO_VERB $HOTPLUG_TYPE"\n')
    try:
        out = event(dev, PLUTO_VERB="up-client", PLUTO_CONNECTION="peer-dr_c",
                    PLUTO_PEER_CLIENT="0.0.0.0/0", PLUTO_MY_SOURCEIP4_1="10.0.0.5")
        assert out.splitlines() == ["user iptables up-client ipsec",
                                    "Added firewall SNAT rule: from 192.168.1.1/24 to 10.0.0.5"]
    finally:
        dev.exec("rm -f /etc/ipsec.user")
        event(dev, PLUTO_VERB="down-client", PLUTO_CONNECTION="peer-dr_c",
              PLUTO_PEER_CLIENT="0.0.0.0/0", PLUTO_MY_SOURCEIP4_1="10.0.0.5")
    assert snat_rules(dev) == []
    # without the script the other hooks run as before
    assert event(dev, PLUTO_VERB="up-host", PLUTO_CONNECTION="peer-dr_c") == ""
