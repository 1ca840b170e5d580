"""The endpoint from a real browser: Debian's Chromium on a page served by
the device, through the forwarded loopback port."""
import os

import pytest

from browser import missing, run_browser_test
from conftest import GUEST_PASSWORD

HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture(scope="module")
def page_on_device(web):
    with open(os.path.join(HERE, "browser", "endpoint.html")) as f:
        web.dev.write("/www/webtest/endpoint.html", f.read())
    return web


def test_endpoint_in_chromium(page_on_device, tmp_path):
    assert missing() is None, missing()
    r = run_browser_test(page_on_device.dev, os.path.join(HERE, "browser", "endpoint.test.mjs"),
                         env={"GUEST_PASSWORD": GUEST_PASSWORD,
                              "SCREENSHOT": str(tmp_path / "endpoint.png")})
    assert r.returncode == 0, r.stdout + r.stderr
    assert (tmp_path / "endpoint.png").stat().st_size > 0
