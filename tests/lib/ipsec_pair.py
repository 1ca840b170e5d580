"""Two virtual devices linked by a veth pair, ready for an IPsec tunnel.

    with IpsecPair() as (left, right):
        left.dev.write("/etc/config/ipsec", left.config(...))
        left.dev.exec("/etc/init.d/ipsec restart")
        left.wait_established()

Each side is a VirtualDevice (no modems) whose `wan` is eth1 of the pair and
whose `lan` is a bridge br-lan; the interface state (/etc/netifd.json) says
the same, so the generator, the hooks and the firewall see the addresses the
kernel has. strongSwan gets what this machine's kernel needs: ESP in user
space (kernel-libipsec over /dev/net/tun, which also wants an address inside
each side's own local subnet: br-lan's), the peer's DNS attributes left to
the updown script rather than to the resolve plug-in, and a log file.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vdev import VirtualDevice  # noqa: E402

# Addresses exist only inside the two devices' own network namespaces.
SIDES = [
    {"wan": "198.51.100.1", "lan": "10.1.0.1", "lan_net": "10.1.0.0/24"},
    {"wan": "198.51.100.2", "lan": "10.2.0.1", "lan_net": "10.2.0.0/24"},
]
WAN_PREFIX = 24
LAN_PREFIX = 24
CHARON_LOG = "/var/log/charon.log"

STRONGSWAN_SNIPPETS = {
    # This kernel has no ESP in XFRM: ESP in user space, also for a
    # host-to-host tunnel whose selectors are the peers themselves.
    "/etc/strongswan.d/charon/kernel-libipsec.conf":
        "kernel-libipsec {\n    load = yes\n    allow_peer_ts = yes\n}\n",
    # The resolve plug-in would take the peer's DNS servers and write the
    # device's resolv.conf; the updown script takes them instead.
    "/etc/strongswan.d/charon/resolve.conf": "resolve {\n    load = no\n}\n",
    "/etc/strongswan.d/test-log.conf":
        "charon {\n    filelog {\n        test {\n            path = " + CHARON_LOG
        + "\n            default = 1\n            ike = 2\n            time_format = %T\n"
        "        }\n    }\n}\n",
}


def uci_text(sections):
    """sections: [(type, name or None, {option: value or [list values]})]"""
    out = []
    for stype, name, options in sections:
        out.append(f"config {stype}" + (f" '{name}'" if name else ""))
        for k, v in options.items():
            if isinstance(v, (list, tuple)):
                out += [f"\tlist {k} '{x}'" for x in v]
            elif v is not None:
                out.append(f"\toption {k} '{v}'")
        out.append("")
    return "\n".join(out)


class Side:
    def __init__(self, index, files=None):
        self.index = index
        self.addr = SIDES[index]
        self.peer = SIDES[1 - index]
        netifd = {
            "wan": {"up": True, "device": "eth1", "ipv4": [f"{self.addr['wan']}/{WAN_PREFIX}"]},
            "lan": {"up": True, "device": "br-lan", "ipv4": [f"{self.addr['lan']}/{LAN_PREFIX}"]},
        }
        placed = dict(STRONGSWAN_SNIPPETS)
        placed["/etc/netifd.json"] = json.dumps(netifd)
        placed.update(files or {})
        self.dev = VirtualDevice(modem1=None, modem2=None, files=placed)

    def bring_up_links(self):
        a = self.addr
        r = self.dev.exec(
            f"ip link set eth1 up && ip addr add {a['wan']}/{WAN_PREFIX} dev eth1 && "
            f"ip link add br-lan type bridge && ip link set br-lan up && "
            f"ip addr add {a['lan']}/{LAN_PREFIX} dev br-lan && "
            # ESP in user space has no bypass for the daemon's own packets: a
            # tunnel that covers everything (a default route) would take the
            # IKE messages to the peer too, ahead of charon's table 220
            f"ip rule add to {self.peer['wan']} table main pref 100")
        if r.returncode != 0:
            raise RuntimeError(f"links of side {self.index}: {r.stdout}{r.stderr}")

    def configure(self, text):
        """Writes the package `ipsec` and applies it as the web interface
        would: a commit's configuration change reaches the service's trigger."""
        self.dev.write("/etc/config/ipsec", text, mode=0o600)

    def statusall(self):
        return self.dev.exec("ipsec statusall", timeout=30).stdout

    def wait_established(self, name, timeout=40):
        """Waits until the CHILD_SA of connection NAME is installed."""
        return self.dev.wait_for(
            lambda: f"{name}{{" in self.statusall() and "INSTALLED" in self.statusall(),
            timeout=timeout, interval=0.5, what=f"{name} established")

    def charon_log(self):
        try:
            return self.dev.read(CHARON_LOG)
        except FileNotFoundError:
            return ""

    def ping_peer_lan(self, count=2):
        return self.dev.exec(
            f"ping -c {count} -W 2 -I {self.addr['lan']} {self.peer['lan']}", timeout=30)


class IpsecPair:
    def __init__(self, files=(None, None)):
        self.sides = [Side(0, files[0]), Side(1, files[1])]

    def __enter__(self):
        started = []
        try:
            for s in self.sides:
                s.dev.start()
                started.append(s)
            self.sides[0].dev.link(self.sides[1].dev)
            for s in self.sides:
                s.bring_up_links()
        except BaseException:
            for s in started:
                s.dev.stop()
            raise
        return self.sides

    def __exit__(self, *exc):
        for s in self.sides:
            s.dev.stop()
        return False


def psk_instance(side, name="peer", keyexchange="ikev2", psk="s3cr3t%key", extra_conn=None,
                 extra_remote=None, mode="start", local_subnet=None, remote_subnet=None):
    """The package `ipsec` of one side for a PSK tunnel between the two LANs."""
    remote = {"enabled": "1", "gateway": side.peer["wan"], "authentication_method": "psk",
              "pre_shared_key": psk, "crypto_proposal": f"{name}_ph1",
              "tunnel": [f"{name}_c"]}
    remote.update(extra_remote or {})
    conn = {"mode": mode, "type": "tunnel", "keyexchange": keyexchange,
            "local_subnet": [local_subnet or side.addr["lan_net"]],
            "remote_subnet": [remote_subnet or side.peer["lan_net"]],
            "local_firewall": "yes", "crypto_proposal": f"{name}_ph2"}
    conn.update(extra_conn or {})
    return uci_text([
        ("ipsec", None, {"rtinstall_enabled": "1"}),
        ("remote", name, remote),
        ("connection", f"{name}_c", conn),
        ("proposal", f"{name}_ph1", {"encryption_algorithm": "aes128", "hash_algorithm": "sha256",
                                     "dh_group": "modp2048"}),
        ("proposal", f"{name}_ph2", {"encryption_algorithm": "aes128", "hash_algorithm": "sha256",
                                     "dh_group": "no_pfs"}),
    ])

