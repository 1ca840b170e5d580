"""Grants as a read-only login and the pages' programs meet them: programs
that are links to BusyBox, packages that hold secrets, and the `luci`
object's clock."""
import json
import os
import re

import pytest

from conftest import ROOT_PASSWORD, md5crypt
from vdev import default_rootfs

# Read-only logins: one with the read part of every group, one with the
# web interface's base group only, and two with one program each.
LOGINS = {"reader": "*", "viewer": "luci-access", "linked": "grants-busybox", "logs": "grants-logread"}

ACL = {f"grants-{name}": {"read": {"ubus": {"file": ["exec"]}, "file": {path: ["exec"]}}}
       for name, path in (("busybox", "/bin/busybox"), ("logread", "/sbin/logread"))}


def password(user):
    return ROOT_PASSWORD if user == "root" else f"{user}-pw"


def login_sections():
    return "".join(f"\nconfig login\n\toption username '{user}'\n\toption password '{md5crypt(password(user))}'\n"
                   f"\tlist read '{groups}'\n" for user, groups in LOGINS.items())

SECRET = "psk-that-only-root-reads"


@pytest.fixture(scope="module")
def grants(web):
    dev = web.dev
    dev.write("/etc/config/rpcd", dev.read("/etc/config/rpcd") + login_sections(), mode=0o600)
    dev.write("/usr/share/rpcd/acl.d/grants-test.json", json.dumps(ACL))
    dev.exec(f"uci set ipsec.site=remote && uci set ipsec.site.pre_shared_key={SECRET} && uci commit ipsec && "
             "/etc/init.d/rpcd restart", check=True)
    dev.wait_for(lambda: web.ubus("list", "session", check=False).returncode == 0, what="rpcd back")
    dev.wait_for(lambda: web.call("0" * 32, "session", "login",
                                  {"username": "reader", "password": password("reader")}).get("result", [1])[0] == 0,
                 timeout=30, what="rpcd answers logins")
    return web


def output(answer):
    assert answer["result"][0] == 0, answer
    data = answer["result"][1]
    return data["stdout"] + data["stderr"]


@pytest.mark.parametrize("command,params,shows", [
    ("/sbin/logread", [], r"webtest: grants-marker"),
    # the machine's kernel may keep its log from the device: then dmesg says so itself
    ("/bin/dmesg", ["-r"], r"^(<\d+>|dmesg: )"),
    ("/sbin/ip", ["-4", "route", "show", "table", "all"], r"127\.0\.0\.0/8 dev lo"),
    ("/bin/ping", ["-c", "1", "-W", "5", "localhost"], r"1 packets transmitted, 1 packets received"),
])
def test_the_pages_programs_run_by_their_own_names(grants, command, params, shows):
    grants.dev.exec("logger -t webtest grants-marker", check=True)
    sid = grants.login("viewer", password("viewer"))
    assert re.search(shows, output(grants.call(sid, "file", "exec", {"command": command, "params": params})), re.M)


@pytest.mark.parametrize("who,command,params,status", [
    ("linked", "/bin/busybox", ["true"], 0),
    # a grant for BusyBox is not one for each of its links
    ("linked", "/sbin/logread", [], 6),
    # nor is a grant for a link one for BusyBox, whatever it is asked to be
    ("logs", "/bin/busybox", ["logread"], 6),
    ("logs", "/sbin/../sbin/logread", [], 0),
])
def test_an_exec_grant_names_the_program_not_its_target(grants, who, command, params, status):
    sid = grants.login(who, password(who))
    assert grants.call(sid, "file", "exec", {"command": command, "params": params})["result"][0] == status


@pytest.mark.parametrize("who,package,readable", [
    ("reader", "ipsec", False),   # pre-shared keys, mode 0600
    ("reader", "rpcd", False),    # the logins' password hashes, mode 0600
    ("viewer", "ipsec", False),   # the web interface's base group alone
    ("viewer", "rpcd", False),
    ("reader", "system", True),
    ("reader", "webtest", True),  # 0640: not its owner's alone
    ("root", "ipsec", True),
    ("root", "rpcd", True),
])
def test_a_read_only_login_reads_no_secrets(grants, who, package, readable):
    sid = grants.login(who, password(who))
    answer = grants.call(sid, "uci", "get", {"config": package})
    if readable:
        assert answer["result"][0] == 0, answer
        if package == "ipsec":
            assert answer["result"][1]["values"]["site"]["pre_shared_key"] == SECRET
    else:
        assert answer["result"] == [6]
        assert SECRET not in json.dumps(grants.call(sid, "uci", "get", {"config": package, "section": "site"}))
        assert grants.call(sid, "uci", "changes", {"config": package})["result"][0] == 6


def test_the_logins_are_readable_by_their_owner_only():
    assert os.stat(os.path.join(default_rootfs(), "etc/config/rpcd")).st_mode & 0o777 == 0o600


def test_local_time_is_the_clock_in_the_devices_zone(grants):
    sid = grants.login()
    zone = grants.dev.exec("date +%z").stdout.strip()
    # a zone that is not UTC, or this shows nothing
    assert zone != "+0000"
    offset = (-1 if zone[0] == "-" else 1) * (int(zone[1:3]) * 3600 + int(zone[3:5]) * 60)
    clock = int(grants.dev.exec("date +%s").stdout)
    local = grants.call(sid, "luci", "getLocaltime")["result"][1]["result"]
    _, info = grants.call(sid, "system", "info")["result"]
    assert abs(local - (clock + offset)) <= 5
    assert abs(local - info["localtime"]) <= 5
