"""hotplug-call, the network functions and the interface state."""

import json

from vdev import VirtualDevice

QUIET = dict(modem1=None, modem2=None)

HANDLER = 'echo "{name} $HOTPLUG_TYPE $FOO $1 $PATH" >> /tmp/hp\n'


def test_hotplug_call_runs_every_handler_in_order_each_in_its_own_subshell():
    files = {
        "/etc/hotplug.d/ipsec/20-second": HANDLER.format(name="second") + "exit 3\n",
        "/etc/hotplug.d/ipsec/10-first": HANDLER.format(name="first") + "FOO=changed\n",
        "/etc/hotplug.d/ipsec/30-third": HANDLER.format(name="third"),
        "/etc/hotplug.d/other/10-x": "echo wrong >> /tmp/hp\n",
    }
    with VirtualDevice(files=files, **QUIET) as dev:
        r = dev.exec("FOO=bar PATH=/bin /sbin/hotplug-call ipsec up-client; echo rc=$?")
        assert r.stdout.strip() == "rc=0"
        path = "/usr/sbin:/usr/bin:/sbin:/bin"
        assert dev.read("/tmp/hp").splitlines() == [
            f"first ipsec bar up-client {path}",
            f"second ipsec bar up-client {path}",
            f"third ipsec bar up-client {path}",
        ]
        assert dev.exec("hotplug-call nosuchclass").returncode == 0
        for bad in ("''", "../etc", "a/b"):
            assert dev.exec(f"hotplug-call {bad}").returncode != 0


NET_QUERY = """. /lib/functions/network.sh
network_get_subnets s "$1"; network_get_device d "$1"; network_get_ipaddr a "$1"
network_get_gateway g "$1"; network_get_dnsserver n "$1"
echo "$s|$d|$a|$g|$n"
"""


def test_network_functions_answer_from_the_interface_state():
    state = {"wan": {"up": True, "device": "eth0.2", "ipv4": ["10.0.0.2/24", "10.0.1.2/16"],
                     "gateway": "10.0.0.1", "dns": ["10.0.0.1", "10.0.0.53"]}}
    files = {"/etc/netifd.json": json.dumps(state), "/tmp/q": NET_QUERY}
    with VirtualDevice(files=files, **QUIET) as dev:
        q = lambda iface: dev.exec(f'sh /tmp/q {iface}').stdout.strip()
        assert q("lan") == "192.168.1.1/24|br-lan|192.168.1.1||"
        assert q("wan") == "10.0.0.2/24 10.0.1.2/16|eth0.2|10.0.0.2|10.0.0.1|10.0.0.1 10.0.0.53"
        assert q("nosuch") == "||||"
        assert q("'bad;name'") == "||||"
        # a dhcp interface with nothing to ask stays down
        assert q("wan6") == "||||"
        status = json.loads(dev.exec("ubus call network.interface.lan status").stdout)
        assert status["up"] is True and status["ipv4-address"] == [{"address": "192.168.1.1", "mask": 24}]


def test_ifdown_and_ifup_change_the_state_and_tell_hotplug():
    files = {"/etc/hotplug.d/iface/10-log": 'echo "$ACTION $INTERFACE $DEVICE" >> /tmp/iface\n',
             "/tmp/q": NET_QUERY}
    with VirtualDevice(files=files, **QUIET) as dev:
        # the dump is taken once per run: a change within the run is not seen
        r = dev.exec('. /lib/functions/network.sh; network_get_subnets a lan; /sbin/ifdown lan; '
                     'network_get_subnets b lan; network_flush_cache; network_get_subnets c lan; '
                     'echo "$a|$b|$c"')
        assert r.stdout.strip() == "192.168.1.1/24|192.168.1.1/24|"
        assert dev.exec("/sbin/ifup lan").returncode == 0
        assert dev.exec("sh /tmp/q lan").stdout.startswith("192.168.1.1/24|br-lan|")
        dev.wait_for(lambda: dev.exec("cat /tmp/iface").stdout.count("\n") >= 2, timeout=10)
        assert dev.read("/tmp/iface").splitlines()[-2:] == ["ifdown lan br-lan", "ifup lan br-lan"]
        r = dev.exec("/sbin/ifup nosuch")
        assert r.returncode != 0 and "nosuch" in r.stderr
        # handlers and init scripts reach the platform's ifdown by its name
        dev.write("/etc/hotplug.d/test/10-down", "ifdown lan\n")
        dev.exec("/sbin/hotplug-call test")
        assert dev.exec("sh /tmp/q lan").stdout.strip() == "||||"


def test_network_questions_inside_a_registration_leave_it_whole():
    svc = """#!/bin/sh /etc/rc.common
START=95
USE_PROCD=1
. /lib/functions/network.sh
start_service() {
	procd_open_instance
	network_get_subnets subnets lan
	procd_set_param command /bin/sleep 1000 "$subnets"
	procd_close_instance
}
"""
    with VirtualDevice(files={"/etc/init.d/asker": svc}, **QUIET) as dev:
        dev.exec("/etc/init.d/asker start")
        listed = json.loads(dev.exec("ubus call service list '{\"name\":\"asker\"}'").stdout)
        assert listed["asker"]["instances"]["instance1"]["command"] == [
            "/bin/sleep", "1000", "192.168.1.1/24"]
