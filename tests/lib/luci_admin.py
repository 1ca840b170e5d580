"""A virtual device whose web interface the administrator (root) logs in to,
for the browser tests of the system's pages:

    with admin_device(files={...}) as dev:
        r = run_browser_test(dev, "pages.test.mjs", env=admin_env())
"""
import subprocess

from vdev import VirtualDevice

ROOT_PASSWORD = "vamo-admin-pw"


def _md5crypt(password):
    return subprocess.run(["openssl", "passwd", "-1", "-salt", "adm1nsal", password],
                          capture_output=True, text=True, check=True).stdout.strip()


def admin_device(files=None, **kw):
    all_files = {"/etc/shadow": f"root:{_md5crypt(ROOT_PASSWORD)}:18430:0:99999:7:::\n"}
    all_files.update(files or {})
    kw.setdefault("modem1", None)
    kw.setdefault("modem2", None)
    return VirtualDevice(web=True, files=all_files, **kw)


def admin_env(**extra):
    env = {"ROOT_PASSWORD": ROOT_PASSWORD}
    env.update({k: str(v) for k, v in extra.items()})
    return env
