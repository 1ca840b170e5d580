"""The target tree holds the device's programs as MIPS32 little-endian
executables, and they run (under qemu-user) against Debian's mipsel libraries."""
import os
import struct
import subprocess
from pathlib import Path

import pytest

ROOTFS = Path(os.environ.get("VAMO_MIPSEL_ROOTFS", ""))
EM_MIPS = 8

# The device's native programs; each must be in the target tree.
PROGRAMS = ["usr/bin/cellulard", "usr/bin/ledman", "usr/bin/board_info"]


def elf_machine(path):
    head = path.read_bytes()[:20]
    if head[:4] != b"\x7fELF":
        return None
    assert head[5] == 1, f"{path} is not little-endian"
    return struct.unpack_from("<H", head, 18)[0]


@pytest.mark.parametrize("prog", PROGRAMS)
def test_program_is_mipsel(prog):
    path = ROOTFS / prog
    assert path.exists(), f"{prog} missing from {ROOTFS}"
    assert elf_machine(path) == EM_MIPS


def test_ledman_runs_under_qemu_user():
    path = ROOTFS / "usr/bin/ledman"
    env = dict(os.environ, QEMU_LD_PREFIX="/usr/mipsel-linux-gnu",
               QEMU_SET_ENV="LD_LIBRARY_PATH=/usr/lib/mipsel-linux-gnu:"
               "/opt/vamo-mipsel/usr/lib/mipsel-linux-gnu")
    r = subprocess.run(["qemu-mipsel", str(path), "--help"], env=env,
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("Usage: led [options]\n")
