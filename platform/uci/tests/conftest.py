"""Black-box fixtures: the installed `uci` and /lib/functions.sh, run on
temporary configuration and save directories."""
import os
import subprocess
from pathlib import Path

import pytest

ROOTFS = Path(os.environ.get("VAMO_ROOTFS", "")).resolve() if os.environ.get("VAMO_ROOTFS") else None
BUSYBOX = "/bin/busybox"


def _env(extra=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("UCI_")}
    env["PATH"] = f"{ROOTFS / 'sbin'}:{env.get('PATH', '/usr/bin:/bin')}"
    env.update(extra or {})
    return env


class Store:
    """A configuration directory and a save directory of its own."""

    def __init__(self, base: Path):
        self.conf = base / "config"
        self.save = base / "save"
        self.conf.mkdir()
        self.uci_bin = str(ROOTFS / "sbin" / "uci")
        self.functions = str(ROOTFS / "lib" / "functions.sh")

    def write(self, package, text, mode=None):
        path = self.conf / package
        path.write_text(text)
        if mode is not None:
            path.chmod(mode)
        return path

    def read(self, package):
        return (self.conf / package).read_text()

    def run(self, *args, save=None, input=None, conf=None):
        """`uci -c CONF -P SAVE ARGS...`; returns the completed process."""
        cmd = [self.uci_bin, "-c", str(conf or self.conf), "-P", str(save or self.save), *args]
        return subprocess.run(cmd, input=input, capture_output=True, text=True, env=_env(), timeout=30)

    def ok(self, *args, **kw):
        r = self.run(*args, **kw)
        assert r.returncode == 0, (args, r.stdout, r.stderr)
        return r.stdout

    def sh(self, script, check=True):
        """SCRIPT under BusyBox ash with functions.sh sourced; uci found by PATH."""
        env = _env({"UCI_CONFIG_DIR": str(self.conf), "UCI_SAVE_DIR": str(self.save)})
        r = subprocess.run([BUSYBOX, "sh", "-c", f". {self.functions}\n{script}"],
                           capture_output=True, text=True, env=env, timeout=30)
        if check:
            assert r.returncode == 0, (script, r.stdout, r.stderr)
        return r


@pytest.fixture
def store(tmp_path):
    if ROOTFS is None or not (ROOTFS / "sbin" / "uci").exists():
        pytest.fail("VAMO_ROOTFS must point at an installed tree with sbin/uci")
    return Store(tmp_path)
