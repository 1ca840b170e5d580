"""Browser tests that also work the device's shell: the node side reaches the
device booted here through tools/vdev (tests/browser/lib/device.mjs) and logs
in as root with the password given here.

    with VirtualDevice(web=True, files={"/etc/shadow": shadow_line(PW)}) as dev:  # endpoint.py
        run_device_test(dev, "page.test.mjs", PW, screenshots_dir)
"""
import os

from browser import missing, run_browser_test

_SOURCE = os.environ.get("VAMO_SOURCE") or os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.realpath(__file__))))


def run_device_test(dev, test_file, root_password, screenshots, timeout=600):
    """SCREENSHOTS: where the test file leaves its pictures; VAMO_SCREENSHOTS
    in the environment keeps them in a folder of one's choice."""
    assert missing() is None, missing()
    screenshots = os.environ.get("VAMO_SCREENSHOTS") or screenshots
    r = run_browser_test(dev, test_file, timeout=timeout, env={
        "VAMO_VDEV": os.path.join(_SOURCE, "tools", "vdev"),
        "VAMO_VDEV_NAME": dev.name,
        "ROOT_PASSWORD": root_password,
        "SCREENSHOTS": str(screenshots),
    })
    assert r.returncode == 0, r.stdout + r.stderr
