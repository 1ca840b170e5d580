"""The system's web pages in Debian's Chromium against a virtual device with
two simulated modems and the factory data of the board's worked example."""
import json
import os

import pytest

from browser import missing, run_browser_test
from conftest import ROOT_PASSWORD, md5crypt
from vdev import VirtualDevice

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
    files = {"/etc/shadow": f"root:{md5crypt(ROOT_PASSWORD)}:18430:0:99999:7:::\n"}
    with VirtualDevice(modem1="home-lte", modem2=str(d / "modem2.json"), mtd2=str(d / "mtd2"),
                       web=True, files=files) as dev:
        yield dev


def run(dev, name, tmp_path):
    assert missing() is None, missing()
    r = run_browser_test(dev, os.path.join(HERE, "browser", name), timeout=600, env={
        "VAMO_VDEV": os.path.join(os.environ["VAMO_SOURCE"], "tools", "vdev"),
        "VAMO_VDEV_NAME": dev.name,
        "ROOT_PASSWORD": ROOT_PASSWORD,
        "SCREENSHOTS": str(tmp_path),
    })
    assert r.returncode == 0, r.stdout + r.stderr


def test_status_overview(device, tmp_path):
    run(device, "status.test.mjs", tmp_path)
