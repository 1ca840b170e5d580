"""The system's web pages in Debian's Chromium against a virtual device with
two simulated modems and the factory data of the board's worked example; and
the image's own Interfaces, System and Flash views, taken from the target tree,
on a device of their own."""
import json
import os
from pathlib import Path

import pytest

from conftest import ROOT_PASSWORD
from endpoint import shadow_line
from vdev import VirtualDevice
from web_device import run_device_test

HERE = os.path.dirname(os.path.abspath(__file__))


def factory_data(mac="001a2b3c4d5e", serial=b"S0001", version=b"R2"):
    b = bytearray(4096)
    b[0x10:0x16] = bytes.fromhex(mac)
    b[0x5C:0x5C + len(serial)] = serial
    b[0x94:0x94 + len(version)] = version
    return bytes(b)


@pytest.fixture(scope="module")
def device(tmp_path_factory):
    d = tmp_path_factory.mktemp("device")
    (d / "mtd2").write_bytes(factory_data())
    (d / "modem2.json").write_text(json.dumps({"base": "roaming", "operator": "<i>Net & Co</i>"}))
    with VirtualDevice(modem1="home-lte", modem2=str(d / "modem2.json"), mtd2=str(d / "mtd2"),
                       web=True, files={"/etc/shadow": shadow_line(ROOT_PASSWORD)}) as dev:
        yield dev


@pytest.mark.parametrize("name", ["status.test.mjs", "menu.test.mjs", "views.test.mjs"])
def test_in_chromium(device, tmp_path, name):
    run_device_test(device, os.path.join(HERE, "browser", name), ROOT_PASSWORD, tmp_path)


# The views the image carries in place of the platform's, as the target tree
# (build/mipsel/rootfs, `make mipsel`) holds them.
TARGET_VIEWS = ["network/interfaces.js", "system/system.js", "system/flash.js"]
VIEW_DIR = "www/luci-static/resources/view"


@pytest.fixture(scope="module")
def target_views_device():
    tree = Path(os.environ["VAMO_MIPSEL_ROOTFS"])
    files = {"/etc/shadow": shadow_line(ROOT_PASSWORD)}
    for view in TARGET_VIEWS:
        path = tree / VIEW_DIR / view
        assert path.is_file(), f"{VIEW_DIR}/{view} is missing from the target tree {tree}"
        files[f"/{VIEW_DIR}/{view}"] = path.read_bytes()
    with VirtualDevice(modem1=None, modem2=None, web=True, files=files) as dev:
        yield dev


def test_target_tree_views_in_chromium(target_views_device, tmp_path):
    run_device_test(target_views_device, os.path.join(HERE, "browser", "views.test.mjs"), ROOT_PASSWORD, tmp_path)
