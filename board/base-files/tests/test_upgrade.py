"""The board's pre-upgrade step: a RAM-booted system erases the whole
firmware partition before the new image is written."""

import os
import subprocess

import pytest

PLATFORM_SH = os.path.join(os.environ["VAMO_ROOTFS"], "lib/upgrade/platform.sh")


def pre_upgrade(board, rootfs_type):
    # mtd stands in for the flash tool: it records what it was asked to do
    script = f"""
        board_name() {{ echo '{board}'; }}
        rootfs_type() {{ [ -n '{rootfs_type}' ] && echo '{rootfs_type}'; }}
        mtd() {{ echo "mtd $*"; }}
        . '{PLATFORM_SH}'
        platform_pre_upgrade
        echo "PART_NAME=$PART_NAME REQUIRE_IMAGE_METADATA=$REQUIRE_IMAGE_METADATA"
    """
    r = subprocess.run(["/bin/busybox", "sh", "-c", script], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return r.stdout.splitlines()


@pytest.mark.parametrize("board,rootfs_type,erased", [
    ("oruval,lh-62", "", True),
    ("oruval,lh-62", "squashfs", False),
    ("mikrotik,rbm33g", "", True),
    ("other,board", "", False),
])
def test_pre_upgrade(board, rootfs_type, erased):
    out = pre_upgrade(board, rootfs_type)
    assert out[:-1] == (["mtd erase firmware"] if erased else [])
    assert out[-1] == "PART_NAME=firmware REQUIRE_IMAGE_METADATA=1"
