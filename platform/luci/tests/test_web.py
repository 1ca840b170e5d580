"""The web interface in Debian's Chromium against a virtual device: login,
the token, a form page over a test package, dependencies, dynamic lists, a
browser-side view on the bus, the status overview's includes, unknown pages.
The device's files that the pages touch are read back from the device."""
import json
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.environ.get("VAMO_SOURCE", os.path.join(
    os.path.dirname(__file__), "..", "..", "..")), "tests", "lib"))

from browser import missing, run_browser_test  # noqa: E402
from endpoint import shadow_line  # noqa: E402
from vdev import VirtualDevice  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT_PASSWORD = "web-test-pw"


def fixture(name):
    with open(os.path.join(HERE, "browser", "device", name)) as f:
        return f.read()


FILES = {
    "/etc/shadow": shadow_line(ROOT_PASSWORD),
    "/etc/config/webtest": "config webtest 'main'\n\toption value 'original'\n\toption mode 'a'\n",
    "/etc/init.d/webtest": fixture("webtest.init"),
    "/usr/lib/lua/luci/model/cbi/webtest.lua": fixture("webtest_model.lua"),
    "/usr/share/luci/menu.d/webtest.json": fixture("webtest_menu.json"),
    "/usr/lib/lua/luci/controller/webtest.lua": fixture("webtest_controller.lua"),
    "/usr/lib/lua/luci/model/cbi/webtest_list.lua": fixture("webtest_list.lua"),
    "/usr/lib/lua/luci/model/cbi/webtest_edit.lua": fixture("webtest_edit.lua"),
    "/www/luci-static/resources/view/webtest/rpc.js": fixture("rpc_view.js"),
    "/www/luci-static/resources/view/status/include/15_probe.js": fixture("15_probe.js"),
    "/www/luci-static/resources/view/status/include/99_empty.js": fixture("99_empty.js"),
    "/usr/lib/lua/luci/view/admin_status/index/probe.htm": fixture("legacy_probe.htm"),
    "/etc/webtest/ca.pem": "a certificate\n",
    # The tree carries the system's theme and advanced menu over these pages:
    # the platform's own look, and every page and option there is.
    "/etc/uci-defaults/30_luci-theme-material": "exit 0\n",
    # the file widget's folder, writable for uploads
    "/usr/share/rpcd/acl.d/webtest.json": json.dumps({"webtest-files": {
        "description": "The test page's upload folder",
        "read": {"file": {"/etc/webtest/*": ["read", "list"], "/etc/webtest": ["list"]}},
        "write": {"file": {"/etc/webtest/*": ["write"]}, "cgi-io": ["upload"]}}}),
}


@pytest.fixture(scope="module")
def dev():
    with VirtualDevice(modem1=None, modem2=None, web=True, files=FILES) as d:
        d.exec("/etc/init.d/webtest enable && /etc/init.d/webtest start", check=True)
        d.exec("touch /var/advanced_menu && rm -rf /tmp/luci-*", check=True)
        yield d


def test_web_interface_in_chromium(dev, tmp_path):
    assert missing() is None, missing()
    r = run_browser_test(dev, os.path.join(HERE, "browser", "web.test.mjs"),
                         env={"ROOT_PASSWORD": ROOT_PASSWORD, "VAMO_VDEV": os.path.join(
                             os.environ.get("VAMO_SOURCE", os.path.join(HERE, "..", "..", "..")), "tools", "vdev"),
                             "VAMO_VDEV_NAME": dev.name, "SCREENSHOT_DIR": str(tmp_path)})
    assert r.returncode == 0, r.stdout + r.stderr
