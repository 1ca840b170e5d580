"""Two virtual devices linked by a veth pair, each configured only through
the package `ipsec` and /etc/init.d/ipsec: a real tunnel between strongSwan's
daemons, its state on the bus, and the hooks that its up and down events run
through strongSwan's updown path."""

import json
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.environ.get("VAMO_SOURCE", ""), "tests", "lib"))
from ipsec_pair import IpsecPair, psk_instance  # noqa: E402

CONN = "peer-peer_c"
# the responder's pool of inner addresses and the DNS servers it hands out
POOL = "10.3.0.0/24"
INNER = "10.3.0.1"
DNS = ("10.2.0.5", "10.2.0.6")


def start(side, text):
    side.configure(text)
    r = side.dev.exec("/etc/init.d/ipsec restart", timeout=60)
    assert r.returncode == 0, r.stderr


def bus_message(side, method):
    r = side.dev.exec(f"ubus call ipsec-status {method}")
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)["message"]


def responder(side, **conn):
    return psk_instance(side, mode="add", extra_remote={"gateway": "any"}, extra_conn=conn)


@pytest.mark.parametrize("keyexchange", ["ikev2", "ikev1"])
def test_psk_tunnel_comes_up_and_shows_on_the_bus(keyexchange):
    with IpsecPair() as (left, right):
        start(right, psk_instance(right, mode="add", keyexchange=keyexchange,
                                  extra_remote={"gateway": "any"}))
        start(left, psk_instance(left, keyexchange=keyexchange))
        left.wait_established(CONN)
        for side in (left, right):
            status = bus_message(side, "status")
            assert f"{CONN}[1]: ESTABLISHED" in status, status
            full = bus_message(side, "statusall")
            version = keyexchange.replace("ike", "IKE")
            assert f"{CONN}[1]: {version} SPIs" in full, full
            assert f"{CONN}{{1}}:  INSTALLED, TUNNEL" in full
        r = left.ping_peer_lan()
        assert r.returncode == 0, r.stdout + left.charon_log()[-3000:]


def test_peer_dns_servers_and_default_route_snat_follow_the_tunnel():
    with IpsecPair() as (left, right):
        # an administrator's own server, and one that only a prefix of a
        # peer's address would match
        left.dev.exec(f"uci add_list dhcp.@dnsmasq[0].server={DNS[0]}0 && "
                      f"uci add_list dhcp.@dnsmasq[0].server={DNS[1]} && uci commit dhcp && "
                      "/etc/init.d/dnsmasq reload")
        conf = lambda: left.dev.exec("cat /var/etc/dnsmasq.conf.*").stdout
        left.dev.wait_for(lambda: f"server={DNS[1]}\n" in conf(), what="administrator's DNS")
        dnsmasq = lambda: left.dev.exec("pidof dnsmasq").stdout.strip()
        forwarder = left.dev.wait_for(dnsmasq, what="dnsmasq")
        start(right, responder(right, local_subnet="0.0.0.0/0", remote_sourceip=POOL,
                               rightdns=list(DNS)))
        start(left, psk_instance(left, extra_conn={"defaultroute": "1"}))
        left.wait_established(CONN)

        servers = lambda: left.dev.exec("uci -q get dhcp.@dnsmasq[0].server").stdout.split()
        left.dev.wait_for(lambda: DNS[0] in servers(), timeout=20, what="peer DNS added")
        assert servers() == [f"{DNS[0]}0", DNS[1], DNS[0]]
        # dnsmasq was reloaded with them: restarted, as its file changed
        left.dev.wait_for(lambda: f"server={DNS[0]}\n" in conf(), what="dnsmasq reloaded")
        left.dev.wait_for(lambda: dnsmasq() not in ("", forwarder), what="dnsmasq restarted")

        nat = lambda: left.dev.exec("iptables -t nat -S postrouting_wan_rule").stdout
        rule = (f"-A postrouting_wan_rule -s 10.1.0.0/24 -m comment --comment "
                f"\"Added by Strongswan hotplug\" -j SNAT --to-source {INNER}")
        assert rule in nat()
        log = left.dev.log()
        assert f"Added additional DNS servers: {DNS[0]} {DNS[1]}" in log
        assert f"Added firewall SNAT rule: from 10.1.0.1/24 to {INNER}" in log
        # the firewall's user script keeps IPsec traffic out of masquerading
        assert ("-A POSTROUTING -m policy --dir out --pol ipsec -j ACCEPT"
                in left.dev.exec("iptables -t nat -S POSTROUTING").stdout)

        # charon dies; starter starts it again and the tunnel comes up again
        # without a down event: still one rule
        added = lambda: left.dev.log().count(f"Added firewall SNAT rule: from 10.1.0.1/24")
        charon = left.dev.exec("pidof charon").stdout.strip()
        left.dev.exec(f"kill -9 {charon}")
        left.dev.wait_for(lambda: left.dev.exec("pidof charon").stdout.strip() not in ("", charon),
                          timeout=30, what="charon started again by starter")
        left.wait_established(CONN, timeout=60)
        left.dev.wait_for(lambda: added() == 2, timeout=20, what="second up event")
        assert nat().count(rule) == 1, nat()
        # and one more copy, as an up event before this mend left it
        left.dev.exec("iptables -t nat -I postrouting_wan_rule -s 10.1.0.1/24 -m comment "
                      f"--comment 'Added by Strongswan hotplug' -j SNAT --to {INNER}")
        assert nat().count(rule) == 2

        assert left.dev.exec(f"ipsec down {CONN}", timeout=30).returncode == 0
        left.dev.wait_for(lambda: DNS[0] not in servers(), timeout=20, what="peer DNS removed")
        # the administrator's entries stay, though the peer assigned one of them
        assert servers() == [f"{DNS[0]}0", DNS[1]]
        left.dev.wait_for(lambda: rule not in nat(), timeout=10, what="SNAT rule deleted")
        log = left.dev.log()
        assert f"Removed firewall SNAT rule: from 10.1.0.1/24 to {INNER}" in log


def test_distinguished_names_with_blanks_identify_the_peers():
    # what X.509 users write
    names = ["CN=Router 1, O=Vamo", "CN=Router 2, O=Vamo"]
    with IpsecPair() as (left, right):
        for side, mode in ((right, "add"), (left, "start")):
            start(side, psk_instance(side, mode=mode, extra_remote={
                "local_identifier": names[side.index],
                "remote_identifier": names[1 - side.index]}))
        left.wait_established(CONN)
        for side in (left, right):
            me, peer = names[side.index], names[1 - side.index]
            # the security association under the two names
            assert ("ESTABLISHED" in side.statusall() and
                    f"{side.addr['wan']}[{me}]...{side.peer['wan']}[{peer}]" in side.statusall())
            assert "refused" not in side.dev.log()
        r = left.ping_peer_lan()
        assert r.returncode == 0, r.stdout + left.charon_log()[-3000:]


def test_gre_interface_follows_a_protocol_47_host_tunnel():
    def host_to_host(side):
        # no subnets: the peers themselves, GRE only
        return psk_instance(side, mode="start" if side.index == 0 else "add",
                            extra_conn={"local_subnet": None, "remote_subnet": None,
                                        "leftprotoport": "47", "rightprotoport": "47",
                                        "bind_to": "gre1"})

    with IpsecPair() as (left, right):
        left.dev.exec("uci set network.gre1=interface && uci set network.gre1.proto=gre && "
                      "uci set network.gre1.auto=0 && uci commit network && "
                      "/etc/init.d/network reload")
        gre_up = lambda: json.loads(left.dev.exec(
            "ubus call network.interface.gre1 status").stdout or "{}").get("up")
        left.dev.wait_for(lambda: gre_up() is False, what="gre1 known and down")
        start(right, host_to_host(right))
        start(left, host_to_host(left))
        left.wait_established(CONN)
        left.dev.wait_for(gre_up, timeout=20, what="gre1 brought up by the hook")
        assert left.dev.exec(f"ipsec down {CONN}", timeout=30).returncode == 0
        left.dev.wait_for(lambda: gre_up() is False, timeout=20, what="gre1 brought down")


def test_configuration_change_reloads_through_the_trigger():
    with IpsecPair() as (left, right):
        start(right, responder(right))
        start(left, psk_instance(left))
        left.wait_established(CONN)
        pid = lambda name: left.dev.exec(f"pidof {name}").stdout.strip()
        charon, status_daemon = pid("charon"), pid("ipsec-status")
        assert charon and status_daemon

        left.dev.exec("uci set ipsec.peer_c.lifetime=2h && uci commit ipsec && "
                      "ubus call service event "
                      "'{\"type\":\"config.change\",\"data\":{\"package\":\"ipsec\"}}'")
        left.dev.wait_for(lambda: "  lifetime=2h\n" in left.dev.read("/var/ipsec/ipsec.conf"),
                          timeout=20, what="files generated again")
        left.dev.wait_for(lambda: pid("charon") not in ("", charon), timeout=20,
                          what="daemon restarted")
        left.dev.wait_for(lambda: pid("ipsec-status") not in ("", status_daemon), timeout=20,
                          what="status daemon restarted")
        left.wait_established(CONN)
        assert f"{CONN}[" in bus_message(left, "status")

        # the last enabled instance switched off: the daemon stops, and the
        # status says so
        left.dev.exec("uci set ipsec.peer.enabled=0 && uci commit ipsec && "
                      "ubus call service event "
                      "'{\"type\":\"config.change\",\"data\":{\"package\":\"ipsec\"}}'")
        left.dev.wait_for(lambda: pid("charon") == "", timeout=20, what="daemon stopped")
        left.dev.wait_for(lambda: left.dev.exec("ubus call ipsec-status status").returncode == 0,
                          timeout=20, what="status daemon back")
        assert bus_message(left, "status") == ""


def test_ikev1_further_remote_subnets_get_tunnels_of_their_own():
    with IpsecPair() as (left, right):
        # the responder's side holds a second network, covered by its /16
        right.dev.exec("ip addr add 10.2.8.1/24 dev br-lan")
        start(right, psk_instance(right, mode="add", keyexchange="ikev1",
                                  extra_remote={"gateway": "any"}, local_subnet="10.2.0.0/16"))
        text = psk_instance(left, keyexchange="ikev1")
        text = text.replace("\tlist remote_subnet '10.2.0.0/24'",
                            "\tlist remote_subnet '10.2.0.0/24'\n\tlist remote_subnet '10.2.8.0/24'")
        start(left, text)
        left.dev.wait_for(lambda: "peer_c_1{" in left.statusall() and f"{CONN}{{" in left.statusall(),
                          timeout=40, interval=0.5, what="both subnets' tunnels")
        sas = [l.split("}:", 1)[1].strip() for l in left.statusall().splitlines()
               if l.strip().startswith("peer_c_1{") and "===" in l]
        assert sas == ["10.1.0.0/24 === 10.2.8.0/24"]
        r = left.dev.exec("ping -c 2 -W 2 -I 10.1.0.1 10.2.8.1", timeout=30)
        assert r.returncode == 0, r.stdout + left.charon_log()[-3000:]
