"""Browser tests from pytest: node's test runner runs a test file that drives
Debian's Chromium (tests/browser/lib/browser.mjs) against a virtual device
started with web=True.

    with VirtualDevice(web=True, ...) as dev:
        r = run_browser_test(dev, "path/to/page.test.mjs")
        assert r.returncode == 0, r.stdout + r.stderr
"""
import os
import shutil
import subprocess

_SOURCE = os.environ.get("VAMO_SOURCE") or os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
BROWSER_DIR = os.path.join(_SOURCE, "tests", "browser")


def missing():
    """Why browser tests cannot run here, or None."""
    if not shutil.which("node"):
        return "node is missing"
    if not os.path.isdir(os.path.join(BROWSER_DIR, "node_modules", "playwright-core")):
        return "playwright-core is not installed (scripts/install-deps)"
    if not (shutil.which("chromium") or shutil.which("chromium-browser")):
        return "chromium is missing (scripts/install-deps)"
    return None


def run_browser_test(dev, test_file, scheme="http", timeout=180, env=None):
    e = dict(os.environ, VAMO_WEB_URL=dev.web_url(scheme), **(env or {}))
    return subprocess.run(["node", "--test", "--test-reporter=spec", test_file], env=e,
                          capture_output=True, text=True, timeout=timeout, cwd=BROWSER_DIR)
