"""The web root page and the version module."""
import re
import urllib.request

import pytest

SHIPPED = ("Vamo 20.09.2 20200928_0945  r11063-85e04e9f46", "r11063-85e04e9f46")

VERSION_SCRIPT = """local v = require "luci.version"
for _, k in ipairs({ "distname", "distversion", "distrevision", "luciname", "luciversion" }) do
	io.write(k, "=", tostring(v[k]), "\\n")
end
"""


def version(web):
    web.dev.write("/tmp/version.lua", VERSION_SCRIPT)
    r = web.sh("lua /tmp/version.lua")
    return dict(line.split("=", 1) for line in r.stdout.splitlines())


def test_bare_address_sends_the_browser_to_the_interface_uncached(web):
    with urllib.request.urlopen(web.dev.web_url("http") + "/", timeout=30) as r:
        page = r.read().decode()
    assert "<title" not in page
    assert re.search(r'<meta http-equiv="Cache-Control" content="no-cache, no-store, must-revalidate"', page)
    assert re.search(r'<meta http-equiv="refresh" content="0; URL=cgi-bin/luci/"', page)
    assert re.search(r'<a [^>]*href="cgi-bin/luci/">Vamo - Device Configuration Interface</a>', page)


@pytest.mark.parametrize("release, distname, distversion, distrevision", [
    (None, "", SHIPPED[0], SHIPPED[1]),
    # the description naming the revision already: not repeated
    ("DISTRIB_REVISION='r1'\nDISTRIB_DESCRIPTION='Vamo 1 r1'\n", "", "Vamo 1 r1", "r1"),
    ("DISTRIB_DESCRIPTION='Vamo 1'\n", "", "Vamo 1", "nil"),
    ("DISTRIB_REVISION='r1'\n", "Tolvane", "Development Snapshot", "nil"),
    ("", "Tolvane", "Development Snapshot", "nil"),
    ("unreadable", "Tolvane", "Development Snapshot", "nil"),
])
def test_version_texts(web, release, distname, distversion, distrevision):
    saved = web.dev.read("/etc/tolvane_release")
    try:
        if release == "unreadable":
            web.sh("rm /etc/tolvane_release && mkdir /etc/tolvane_release")
        elif release is not None:
            web.dev.write("/etc/tolvane_release", release)
        v = version(web)
    finally:
        web.sh("rm -rf /etc/tolvane_release")
        web.dev.write("/etc/tolvane_release", saved)
    assert v == {"distname": distname, "distversion": distversion, "distrevision": distrevision,
                 "luciname": "LuCI lh62-luci branch", "luciversion": "git-20.246.42311-17a1a7d"}
