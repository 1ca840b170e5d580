"""Composition time and program file size for a whole root file system tree.

Reference, measured in the same run: Debian's xz compressing the same cpio
archive to the same LZMA-alone form (-9, lc1 lp2 pb2, 1 MiB dictionary).
Figures are printed as absolute values and as ratios against that reference.

usage: bench_image.py COMPOSER ROOTFS [BOOT_STAGE_BIN] [DTB]
"""
import os
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def timed(cmd, **kw):
    t = time.perf_counter()
    subprocess.run(cmd, check=True, **kw)
    return time.perf_counter() - t


def main():
    composer, rootfs = Path(sys.argv[1]), Path(sys.argv[2])
    boot = Path(sys.argv[3]) if len(sys.argv) > 3 and Path(sys.argv[3]).exists() else None
    dtb = Path(sys.argv[4]) if len(sys.argv) > 4 and Path(sys.argv[4]).exists() else None
    if not rootfs.is_dir():
        print(f"bench image: no tree at {rootfs}; build it first (make mipsel)")
        return 0
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        t_archive = timed([composer, "archive", "--rootfs", rootfs, "--output", tmp / "a.lzma",
                           "--cpio", tmp / "a.cpio"])
        archive = (tmp / "a.lzma").read_bytes()
        cpio_size = (tmp / "a.cpio").stat().st_size

        # A kernel laid out like the platform's: zero head, jump, archive, length word.
        kernel = bytes(0x400) + bytes.fromhex("00010008") + bytes(4) + archive
        kernel += bytes(-len(kernel) % 4) + struct.pack("<I", len(archive))
        (tmp / "k.bin").write_bytes(kernel)
        if boot is None:
            boot = tmp / "boot.bin"
            boot.write_bytes(os.urandom(0x161C))
        cmd = [composer, "compose", "--boot-stage", boot, "--kernel", tmp / "k.bin",
               "--output", tmp / "out.elf"]
        if dtb:
            cmd += ["--dtb", dtb]
        t_compose = timed(cmd)
        elf_size = (tmp / "out.elf").stat().st_size

        with open(tmp / "a.cpio", "rb") as src, open(tmp / "ref.lzma", "wb") as dst:
            t_ref = timed(["xz", "--format=lzma", "--lzma1=preset=9,lc=1,lp=2,pb=2,dict=1MiB",
                           "-c"], stdin=src, stdout=dst)
        ref_size = (tmp / "ref.lzma").stat().st_size

    print(f"bench image: tree {rootfs}")
    print(f"  cpio archive          {cpio_size:>12,} bytes")
    print(f"  archive stream        {len(archive):>12,} bytes  {t_archive:8.3f} s")
    print(f"  xz reference          {ref_size:>12,} bytes  {t_ref:8.3f} s")
    print(f"  archive vs xz         size {len(archive) / ref_size:6.3f}  time {t_archive / t_ref:6.3f}")
    print(f"  program file          {elf_size:>12,} bytes  {t_compose:8.3f} s (compose)")
    print(f"  whole composition     {t_archive + t_compose:8.3f} s = "
          f"{(t_archive + t_compose) / t_ref:6.3f} x the xz reference")
    return 0


if __name__ == "__main__":
    sys.exit(main())
