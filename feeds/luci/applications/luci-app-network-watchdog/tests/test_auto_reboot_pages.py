"""The Auto Reboot pages in a real browser on the virtual device."""
import os
import sys

sys.path.insert(0, os.path.join(os.environ.get("VAMO_SOURCE", ""), "tests", "lib"))
from browser import missing, run_browser_test  # noqa: E402
from luci_admin import admin_device, admin_env  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def test_auto_reboot_pages(tmp_path):
    assert missing() is None, missing()
    with admin_device() as dev:
        r = run_browser_test(dev, os.path.join(HERE, "browser", "pages.test.mjs"), timeout=500,
                             env=admin_env(SCREENSHOTS=os.environ.get("VAMO_SCREENSHOTS", tmp_path)))
        assert r.returncode == 0, r.stdout[-20000:] + r.stderr[-5000:]
