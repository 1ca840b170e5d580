"""The theme is registered and made active by its first-boot script, at every
boot; a package upgrade or a registered theme leaves the choice alone."""
import os

import pytest
from vdev import VirtualDevice, default_rootfs

SCRIPT = "/etc/uci-defaults/30_luci-theme-material"


@pytest.fixture(scope="module")
def dev():
    with VirtualDevice(modem1=None, modem2=None) as d:
        yield d


def uci(dev, key):
    r = dev.exec(f"uci -q get {key}")
    return r.stdout.strip() if r.returncode == 0 else None


def test_after_boot_material_is_active_beside_bootstrap_and_the_script_is_gone(dev):
    assert uci(dev, "luci.main.mediaurlbase") == "/luci-static/material"
    assert uci(dev, "luci.themes.Material") == "/luci-static/material"
    assert uci(dev, "luci.themes.Bootstrap") == "/luci-static/bootstrap"
    # it exited 0, so the boot service deleted it
    assert not dev.exists(SCRIPT)


@pytest.mark.parametrize("env, themes, active, want_active, want_material", [
    ("", "", "/luci-static/bootstrap", "/luci-static/material", "/luci-static/material"),
    ("PKG_UPGRADE=1", "", "/luci-static/bootstrap", "/luci-static/bootstrap", None),
    ("PKG_UPGRADE=0", "", "/luci-static/bootstrap", "/luci-static/material", "/luci-static/material"),
    # registered already: another active theme stays active
    ("", "\toption Material '/luci-static/elsewhere'\n", "/luci-static/bootstrap",
     "/luci-static/bootstrap", "/luci-static/elsewhere"),
])
def test_script_run_again(dev, env, themes, active, want_active, want_material):
    dev.write("/etc/config/luci", f"config core 'main'\n\toption mediaurlbase '{active}'\n\n"
                                  f"config internal 'themes'\n\toption Bootstrap '/luci-static/bootstrap'\n{themes}")
    with open(os.path.join(default_rootfs(), SCRIPT.lstrip("/"))) as f:
        dev.write("/tmp/theme-defaults", f.read())
    r = dev.exec(f"{env} sh /tmp/theme-defaults")
    assert r.returncode == 0, r.stderr
    assert uci(dev, "luci.main.mediaurlbase") == want_active
    assert uci(dev, "luci.themes.Material") == want_material
    assert uci(dev, "luci.themes.Bootstrap") == "/luci-static/bootstrap"
    # committed, not only staged
    assert dev.exec("uci changes luci").stdout.strip() == ""
