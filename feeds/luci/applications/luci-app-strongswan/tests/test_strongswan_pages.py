"""The IPsec pages in a real browser on the virtual device."""
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.environ.get("VAMO_SOURCE", ""), "tests", "lib"))
from browser import missing, run_browser_test  # noqa: E402
from luci_admin import admin_device, admin_env  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def run(dev, name, tmp_path, **env):
    assert missing() is None, missing()
    r = run_browser_test(dev, os.path.join(HERE, "browser", name), timeout=600,
                         env=admin_env(SCREENSHOTS=os.environ.get("VAMO_SCREENSHOTS", tmp_path), **env))
    assert r.returncode == 0, r.stdout[-20000:] + r.stderr[-5000:]


def test_list_page(tmp_path):
    with admin_device() as dev:
        run(dev, "list.test.mjs", tmp_path)


def test_edit_page(tmp_path):
    with admin_device() as dev:
        run(dev, "edit.test.mjs", tmp_path)
