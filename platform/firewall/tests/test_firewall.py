"""The firewall service in the virtual device: the chain layout of the
shipped package `firewall` built with iptables in the device's own network
namespace, the zones bound to their networks' devices, the include script."""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.environ.get("VAMO_SOURCE", ""), "tests", "lib"))
from vdev import VirtualDevice  # noqa: E402

NETIFD = json.dumps({"wan": {"up": True, "device": "eth1", "ipv4": ["198.51.100.1/24"]}})


def rules(dev, table):
    return dev.exec(f"iptables -t {table} -S").stdout.splitlines()


def test_zones_chains_and_include_script():
    user = "iptables -t nat -N user_chain_ran\n"
    with VirtualDevice(modem1=None, modem2=None,
                       files={"/etc/netifd.json": NETIFD, "/etc/firewall.user.test": user}) as dev:
        dev.exec("uci add firewall include && "
                 "uci set firewall.@include[-1].path=/etc/firewall.user.test && "
                 "uci add firewall include && uci set firewall.@include[-1].path=/nonexistent && "
                 "uci commit firewall")
        assert dev.exec("/etc/init.d/firewall restart").returncode == 0
        nat = rules(dev, "nat")
        # the shipped include: IPsec traffic keeps its source address, ahead
        # of the zones' masquerading
        assert nat.index("-A POSTROUTING -m policy --dir out --pol ipsec -j ACCEPT") < \
            nat.index("-A POSTROUTING -j postrouting_rule") < \
            nat.index("-A POSTROUTING -o eth1 -j zone_wan_postrouting")
        for line in ("-A zone_wan_postrouting -j postrouting_wan_rule",
                     "-A zone_wan_postrouting -j MASQUERADE",
                     "-A zone_lan_postrouting -j postrouting_lan_rule",
                     "-A PREROUTING -i eth1 -j zone_wan_prerouting",
                     "-N user_chain_ran"):
            assert line in nat
        assert "-A zone_lan_postrouting -j MASQUERADE" not in nat
        filt = rules(dev, "filter")
        for line in ("-P FORWARD DROP", "-A INPUT -i eth1 -j zone_wan_input",
                     "-A zone_wan_input -j REJECT --reject-with icmp-port-unreachable",
                     "-A zone_lan_forward -o eth1 -j ACCEPT", "-A zone_lan_forward -j ACCEPT"):
            assert line in filt

        # a restart builds the same tables again, not a second copy
        dev.exec("iptables -t nat -X user_chain_ran; /etc/init.d/firewall restart")
        assert rules(dev, "nat") == nat
        dev.exec("/etc/init.d/firewall stop")
        assert [l for l in rules(dev, "nat") + rules(dev, "filter") if not l.startswith("-P")] == []
