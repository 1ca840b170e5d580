"""The theme in Debian's Chromium on the virtual device."""
import os

import pytest

from endpoint import shadow_line
from vdev import VirtualDevice
from web_device import run_device_test

HERE = os.path.dirname(os.path.abspath(__file__))
PASSWORD = "theme-test-pw"


@pytest.fixture(scope="module")
def device():
    with VirtualDevice(modem1=None, modem2=None, web=True, files={"/etc/shadow": shadow_line(PASSWORD)}) as dev:
        yield dev


@pytest.mark.parametrize("name", ["theme.test.mjs", "readable.test.mjs"])
def test_theme_in_chromium(device, tmp_path, name):
    run_device_test(device, os.path.join(HERE, "browser", name), PASSWORD, tmp_path)
