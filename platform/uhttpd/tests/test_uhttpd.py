"""The web server as /etc/config/uhttpd configures it, on the virtual device."""
import json
import os
import sys
import threading
import urllib.error
import urllib.request

import pytest

sys.path.insert(0, os.path.join(os.environ.get("VAMO_SOURCE", os.path.join(
    os.path.dirname(__file__), "..", "..", "..")), "tests", "lib"))
from endpoint import Endpoint, shadow_line  # noqa: E402
from vdev import VirtualDevice  # noqa: E402

CONFIG = """config uhttpd 'main'
\tlist listen_http '0.0.0.0:80'
\tlist listen_https '0.0.0.0:443'
\toption redirect_https '{redirect}'
\toption home '/srv/site'
\toption cert '/etc/site.crt'
\toption key '/etc/site.key'
\toption cgi_prefix '/cgi-bin'
\toption ubus_prefix '/ubus'
\toption script_timeout '60'

config cert 'defaults'
\toption days '10'
\toption bits '2048'
\toption country 'DE'
\toption state 'A/B'
\toption location 'X+Y'
\toption commonname 'Test'
"""


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args):
        return None


def get(url):
    opener = urllib.request.build_opener(NoRedirect)
    try:
        with opener.open(url, timeout=10) as r:
            return r.status, r.read().decode(), dict(r.headers)
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode(), dict(e.headers)


@pytest.mark.parametrize("redirect", ["0", "1"])
def test_listen_home_redirect_and_certificate(redirect):
    files = {"/etc/config/uhttpd": CONFIG.format(redirect=redirect),
             "/srv/site/index.html": "<p>site</p>\n"}
    with VirtualDevice(modem1=None, modem2=None, web=True, files=files) as dev:
        status, body, headers = get(dev.web_url("http") + "/index.html")
        if redirect == "1":
            assert status == 301 and headers["Location"].startswith("https://")
        else:
            assert (status, body) == (200, "<p>site</p>\n")
        # the certificate made from `defaults`, its fields' separators escaped
        subject = dev.exec("openssl x509 -in /etc/site.crt -noout -subject -nameopt RFC2253").stdout
        assert subject.startswith("subject=CN=Test,O=Test") and "L=X\\+Y,ST=A/B,C=DE" in subject, subject
        assert dev.exec("stat -c %a /etc/site.key").stdout.strip() == "600"
        # version 3: a leaf certificate for the device's host name and LAN address
        host = dev.exec("uci get system.@system[0].hostname", check=True).stdout.strip()
        lan = dev.exec("uci get network.lan.ipaddr", check=True).stdout.strip().split("/")[0]
        text = dev.exec("openssl x509 -in /etc/site.crt -noout -text", check=True).stdout
        assert "Version: 3 (0x2)" in text, text
        assert f"DNS:{host}, IP Address:{lan}" in text, text
        assert "X509v3 Basic Constraints: critical\n                CA:FALSE" in text, text
        # a restart keeps the pair it finds
        before = dev.read("/etc/site.crt")
        dev.exec("/etc/init.d/uhttpd restart", check=True)
        assert dev.read("/etc/site.crt") == before


def test_no_https_without_listen_https_and_no_certificate_made():
    config = CONFIG.format(redirect="1").replace("\tlist listen_https '0.0.0.0:443'\n", "")
    with VirtualDevice(modem1=None, modem2=None, web=True,
                       files={"/etc/config/uhttpd": config, "/srv/site/index.html": "x"}) as dev:
        # no HTTPS to redirect to: pages are served as they are
        assert get(dev.web_url("http") + "/index.html")[0] == 200
        assert not dev.exists("/etc/site.crt")


def test_the_bus_endpoint_outlives_a_restart_of_the_bus():
    with VirtualDevice(modem1=None, modem2=None, web=True,
                       files={"/etc/shadow": shadow_line("restart-pw")}) as dev:
        web = Endpoint(dev)
        # every worker of the endpoint has its bus connection
        for _ in range(20):
            web.login("root", "restart-pw")
        old = dev.exec("pidof ubusd", check=True).stdout.strip()
        dev.exec(f"kill {old}", check=True)
        dev.wait_for(lambda: dev.exec("pidof ubusd").stdout.strip() not in ("", old)
                     and dev.exec("ubus list session").returncode == 0, timeout=60, what="bus and rpcd back")
        # each worker answers again, on a new connection
        for _ in range(20):
            web.login("root", "restart-pw")


# A plug-in whose one method answers once /tmp/go exists.
WAITER = """#!/bin/sh
case "$1" in
list) echo '{"wait": {}}' ;;
call) while [ ! -e /tmp/go ]; do sleep 0.1; done; echo '{"waited": true}' ;;
esac
"""


def test_a_pending_call_holds_up_no_other_request():
    files = {"/etc/shadow": shadow_line("wait-pw"), "/usr/libexec/rpcd/waiter": WAITER,
             "/usr/share/rpcd/acl.d/waiter.json": json.dumps({"waiter": {"read": {"ubus": {"waiter": ["wait"]}}}})}
    with VirtualDevice(modem1=None, modem2=None, web=True, files=files) as dev:
        dev.exec("chmod 755 /usr/libexec/rpcd/waiter && /etc/init.d/rpcd restart", check=True)
        dev.wait_for(lambda: "waiter" in dev.exec("ubus list").stdout.split(), what="rpcd back")
        web = Endpoint(dev)
        sid = web.login("root", "wait-pw")
        answers = []
        waiting = [threading.Thread(target=lambda: answers.append(web.result(sid, "waiter", "wait")))
                   for _ in range(2)]
        for t in waiting:
            t.start()
        dev.wait_for(lambda: dev.exec("ps w | grep -c '[w]aiter call'").stdout.strip() == "2",
                     what="both calls pending")
        # while two calls wait, others are answered
        for _ in range(10):
            assert web.result(sid, "session", "access", {})[0] == 0
        assert answers == []
        dev.exec("touch /tmp/go", check=True)
        for t in waiting:
            t.join(30)
        assert answers == [[0, {"waited": True}]] * 2
