"""The IPsec pages in a real browser on the virtual device."""
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.environ.get("VAMO_SOURCE", ""), "tests", "lib"))
from browser import missing, run_browser_test  # noqa: E402
from luci_admin import admin_device, admin_env, admin_files  # noqa: E402
from ipsec_pair import IpsecPair, psk_instance  # noqa: E402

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


def test_instance_made_in_the_browser_comes_up_against_a_second_device(tmp_path):
    pair = IpsecPair(files=(admin_files(), None))
    pair.sides[0].dev.web = True
    with pair as (left, right):
        right.configure(psk_instance(right, mode="add", extra_remote={"gateway": "any"}))
        r = right.dev.exec("/etc/init.d/ipsec restart", timeout=60)
        assert r.returncode == 0, r.stderr
        run(left.dev, "tunnel.test.mjs", tmp_path, PEER_WAN=left.peer["wan"],
            LOCAL_NET=left.addr["lan_net"], PEER_NET=left.peer["lan_net"], PSK="s3cr3t%key")
        ping = left.ping_peer_lan()
        assert ping.returncode == 0, ping.stdout + left.charon_log()[-3000:]
