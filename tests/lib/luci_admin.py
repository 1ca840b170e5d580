"""A virtual device whose web interface the administrator (root) logs in to,
for the browser tests of the system's pages:

    with admin_device(files={...}) as dev:
        r = run_browser_test(dev, "pages.test.mjs", env=admin_env())
"""
import json

from endpoint import shadow_line
from vdev import VirtualDevice

ROOT_PASSWORD = "vamo-admin-pw"

# What the tests themselves look at through the administrator's session: the
# status daemon, and the device's files and programs. The pages' own access
# comes from the shipped lists alone (no uci grant here).
TEST_ACL = {
    "vamo-test-inspect": {
        "read": {"ubus": {"ipsec-status": ["*"], "file": ["read", "stat", "list", "exec"]},
                 "file": {p: ["read", "list", "exec"] for p in ("/*", "/*/*", "/*/*/*", "/*/*/*/*")}},
    },
}


def admin_files():
    """The files a device needs for the administrator's login in the tests."""
    return {"/etc/shadow": shadow_line(ROOT_PASSWORD),
            "/usr/share/rpcd/acl.d/vamo-test-inspect.json": json.dumps(TEST_ACL)}


def admin_device(files=None, **kw):
    all_files = admin_files()
    all_files.update(files or {})
    kw.setdefault("modem1", None)
    kw.setdefault("modem2", None)
    return VirtualDevice(web=True, files=all_files, **kw)


def admin_env(**extra):
    env = {"ROOT_PASSWORD": ROOT_PASSWORD}
    env.update({k: str(v) for k, v in extra.items()})
    return env
