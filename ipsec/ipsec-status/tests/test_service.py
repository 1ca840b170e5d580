"""The status daemon as the booted device runs it: enabled before the IPsec
service, supervised by procd with its respawn limits and its log, restarted
through the package `ipsec`, and its first-boot script."""

import json
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.environ.get("VAMO_SOURCE", ""), "tests", "lib"))
from vdev import VirtualDevice  # noqa: E402

ROOTFS = os.environ.get("VAMO_ROOTFS", "")


@pytest.fixture(scope="module")
def dev():
    with VirtualDevice(modem1=None, modem2=None) as d:
        yield d


def service(dev, name):
    out = dev.exec(f"ubus call service list '{{\"name\":\"{name}\"}}'").stdout
    return json.loads(out or "{}").get(name)


def test_booted_device_runs_the_daemon_under_procd(dev):
    links = dev.exec("ls /etc/rc.d").stdout.split()
    # started before the IPsec service and stopped after it
    assert {"S80ipsec-status", "K20ipsec-status", "S90ipsec", "K10ipsec"} <= set(links)
    dev.wait_for(lambda: (service(dev, "ipsec-status") or {}).get("instances"),
                 what="ipsec-status registered")
    s = service(dev, "ipsec-status")
    inst = s["instances"]["instance1"]
    assert inst["command"] == ["/usr/bin/ipsec-status"]
    assert inst["respawn"] == {"threshold": 3600, "timeout": 5, "retry": 5}
    assert list(inst["file"]) == ["/etc/config/ipsec"]
    assert inst["stdout"] is True and inst["stderr"] is True
    assert [(t["type"], t.get("package")) for t in s["triggers"]] == [("config.change", "ipsec")]
    # the shipped configuration runs no IPsec daemon: an empty status
    dev.wait_for(lambda: dev.exec("ubus call ipsec-status status").returncode == 0,
                 what="ipsec-status on the bus")
    reply = json.loads(dev.exec("ubus call ipsec-status status").stdout)
    assert reply == {"message": ""}


def test_the_keys_file_stays_owner_only_through_a_commit(dev):
    assert dev.exec("stat -c %a /etc/config/ipsec").stdout.strip() == "600"
    r = dev.exec("uci set ipsec.peer=remote && uci set ipsec.peer.pre_shared_key=k3y && "
                 "uci commit ipsec && stat -c %a /etc/config/ipsec")
    assert r.stdout.strip() == "600", r.stderr


def test_first_boot_script_drops_the_web_caches(dev):
    # it ran at boot and was deleted, having ended with status 0
    assert "ipsec-status" not in dev.exec("ls /etc/uci-defaults").stdout.split()
    script = open(os.path.join(ROOTFS, "etc/uci-defaults/ipsec-status")).read()
    dev.write("/tmp/first-boot", script)
    r = dev.exec("mkdir -p /tmp/luci-indexcache/x && echo i > /tmp/luci-modulecache && "
                 "touch /tmp/luci-other && sh /tmp/first-boot && ls /tmp")
    assert r.returncode == 0, r.stderr
    left = r.stdout.split()
    assert "luci-indexcache" not in left and "luci-modulecache" not in left
    assert "luci-other" in left
