"""One virtual device for the web stack's tests, reachable over the host's
loopback, with a known root password, a second login with few grants, a test
package with a reload trigger and a test plug-in."""
import json
import os
import sys
import urllib.error
import urllib.request

import pytest

sys.path.insert(0, os.path.join(os.environ.get("VAMO_SOURCE", os.path.join(
    os.path.dirname(__file__), "..", "..", "..")), "tests", "lib"))

from endpoint import ANON, Endpoint, md5crypt, shadow_line  # noqa: E402,F401
from vdev import VirtualDevice  # noqa: E402

ROOT_PASSWORD = "vamo-test-pw"
GUEST_PASSWORD = "guest-pw"


RPCD_CONFIG = f"""config rpcd
\toption socket '/var/run/ubus.sock'
\toption timeout '30'

config login
\toption username 'root'
\toption password '$p$root'
\tlist read '*'
\tlist write '*'

config login
\toption username 'guest'
\toption password '{md5crypt(GUEST_PASSWORD)}'
\tlist read 'webtest-read'
"""

ACL = {
    "webtest-read": {
        "read": {
            "ubus": {"luci": ["getLocaltime"], "file": ["read", "list", "stat", "write"],
                     "uci": ["get", "set", "changes"], "webtest": ["echo"]},
            "uci": ["webtest"],
            "file": {"/etc/webtest/*": ["read", "list"], "/var/webtest.txt": ["read"]},
        },
    },
    "webtest-all": {
        "read": {"ubus": {"*": ["*"]}, "uci": ["*"], "file": {"/tmp/*": ["*"], "/bin/*": ["exec"]},
                 "cgi-io": ["download"]},
        "write": {"uci": ["*"], "cgi-io": ["upload"]},
    },
}

# A plug-in of one method, echoing its argument.
PLUGIN = """#!/bin/sh
case "$1" in
list) echo '{"echo": {"text": "example"}}' ;;
call)
\t[ "$2" = echo ] || exit 3
\tread -r input
\ttext=$(printf '%s' "$input" | sed -n 's/.*"text": *"\\([^"]*\\)".*/\\1/p')
\tprintf '{"echoed": "%s"}\\n' "$text"
\t;;
esac
"""

# A service whose reload trigger watches the test package.
SERVICE = """#!/bin/sh /etc/rc.common
START=95
USE_PROCD=1
start_service() {
\tprocd_open_instance
\tprocd_set_param command /bin/sleep 100000
\tprocd_close_instance
}
service_triggers() {
\tprocd_add_reload_trigger webtest
}
reload_service() {
\techo reloaded >> /tmp/webtest.reloads
}
"""

PACKAGE = """config webtest 'main'
\toption value 'original'
"""


class Web(Endpoint):
    """The device seen from the host: its bus endpoint and its shell."""

    def login(self, user="root", password=ROOT_PASSWORD, timeout=None):
        return super().login(user, password, timeout)

    def post_form(self, path, body, content_type):
        """(HTTP status, body bytes) of a POST to PATH."""
        req = urllib.request.Request(self.dev.web_url("http") + path, data=body,
                                     headers={"Content-Type": content_type})
        try:
            with urllib.request.urlopen(req, timeout=30) as r:
                return r.status, r.read(), dict(r.headers)
        except urllib.error.HTTPError as e:
            return e.code, e.read(), dict(e.headers)

    def ubus(self, *words, check=True):
        cmd = "ubus " + " ".join("'" + w.replace("'", "'\\''") + "'" for w in words)
        r = self.dev.exec(cmd)
        if check:
            assert r.returncode == 0, (cmd, r.stdout, r.stderr)
        return r


@pytest.fixture(scope="module")
def web():
    files = {
        "/etc/shadow": shadow_line(ROOT_PASSWORD),
        "/etc/config/rpcd": RPCD_CONFIG,
        "/usr/share/rpcd/acl.d/webtest.json": json.dumps(ACL),
        "/usr/libexec/rpcd/webtest": PLUGIN,
        "/etc/init.d/webtest": SERVICE,
        "/etc/config/webtest": PACKAGE,
        "/etc/webtest/a": "file a\n",
        "/var/webtest.txt": "in var\n",
    }
    with VirtualDevice(modem1=None, modem2=None, web=True, files=files) as dev:
        # the plug-in must be executable before rpcd starts: it reads it at start
        dev.exec("chmod 755 /usr/libexec/rpcd/webtest && chmod 640 /etc/config/webtest && "
                 "ln -s /etc/shadow /etc/webtest/link && ln -s /etc/created-through-link /tmp/dangling && /etc/init.d/rpcd restart && "
                 "/etc/init.d/webtest start", check=True)
        w = Web(dev)
        dev.wait_for(lambda: "webtest" in w.ubus("list").stdout.split(), what="rpcd back")
        yield w

