"""The composed images (build/image/lh62.elf and lh62-qemu.elf) read back layer
by layer: ELF wrapper, boot image, kernel stream, payload, appended tree,
the kernel's built-in archive and its members."""
import os
import struct
import subprocess
from pathlib import Path

import pytest

from layers import (LOAD, alone_header, boot_image, check_member_order, decode_alone,
                    fdt_total_size, find_archive_stream, find_kernel_stream, parse_elf,
                    parse_newc, raw_decode, tree_names)

IMAGE_DIR = Path(os.environ.get("VAMO_IMAGE_DIR", Path(os.environ["VAMO_SOURCE"]) / "build/image"))
CMDLINE = "console=ttyS1,115200 rootfstype=squashfs,jffs2"


@pytest.fixture(scope="module", params=["lh62.elf", "lh62-qemu.elf"])
def image(request):
    path = IMAGE_DIR / request.param
    if not path.exists():
        pytest.skip(f"{path} not built (cmake --build --target image image-qemu)")
    data = path.read_bytes()
    boot = boot_image(data)
    at = find_kernel_stream(boot)
    payload, _, _ = decode_alone(boot[at:])
    # The test kernel's raw image, when the image was built with it (not KERNEL=...).
    variant = "qemu" if "qemu" in request.param else "board"
    kernel = IMAGE_DIR / f"kernel-rootfs-{variant}.bin"
    kernel = kernel.read_bytes() if os.environ.get("VAMO_IMAGE_TEST_KERNEL") else None
    return dict(data=data, boot=boot, stream_at=at, payload=payload, kernel=kernel)


def test_segment_and_text_are_the_boot_image(image):
    data, elf = image["data"], parse_elf(image["data"])
    ph, text = elf["phdrs"][0], elf["sections"][1]
    assert (ph["offset"], ph["vaddr"], ph["filesz"]) == (text["offset"], text["addr"], text["size"])
    assert data[84:0x1000] == bytes(0x1000 - 84)
    assert elf["entry"] == LOAD


def test_kernel_stream_is_exact_and_ends_the_image(image):
    stream = image["boot"][image["stream_at"]:]
    props, dict_size, size = alone_header(stream)
    assert (props, dict_size) == (0x6D, 2 << 20)
    payload, eof, rest = decode_alone(stream)
    assert eof and rest == b"" and len(payload) == size
    assert raw_decode(stream, len(payload)) == (payload, False)  # no end marker
    assert image["stream_at"] % 4 == 0


def test_tree_appended_and_ends_with_the_payload(image):
    payload = image["payload"]
    dtb = (IMAGE_DIR / "lh-62.dtb").read_bytes()
    tree_at = len(payload) - len(dtb)
    assert payload[tree_at:] == dtb
    if image["kernel"] is not None:  # the appended-tree location: right after the raw image
        assert tree_at == len(image["kernel"]) and payload[:tree_at] == image["kernel"]
    assert struct.unpack_from("<I", payload, tree_at)[0] == 0xEDFE0DD0
    assert tree_at + fdt_total_size(payload[tree_at:]) == len(payload)
    assert LOAD + len(payload) <= 0x80BC0000
    assert payload[:0x400] == bytes(0x400)


def test_archive_stream_length_word_and_members(image):
    payload = image["payload"]
    at, length = find_archive_stream(payload)
    stream = payload[at:at + length]
    cpio, eof, rest = decode_alone(stream)
    assert eof and rest == b""
    assert not decode_alone(stream[:-1])[1]
    word_at = (at + length + 3) & ~3
    assert payload[at + length:word_at] == bytes(word_at - at - length)
    assert struct.unpack_from("<I", payload, word_at)[0] == length
    members, end = parse_newc(cpio)
    names = [m["name"] for m in members]
    assert names[:2] == ["dev", "dev/console"] and names[-1] == "TRAILER!!!"
    assert names.count("dev/console") == 2
    assert len(cpio) % 512 == 0 and cpio[end:] == bytes(len(cpio) - end)
    if image["kernel"] is not None:  # our archive, of the tree the build was given
        rootfs = Path(os.environ["VAMO_MIPSEL_ROOTFS"])
        check_member_order(members, tree_names(rootfs))
        assert names.count("dev") == 1 + (rootfs / "dev").is_dir()


def test_emulator_boot_reports_cmdline_and_archive():
    elf = IMAGE_DIR / "lh62-qemu.elf"
    monitor = Path(os.environ["VAMO_BUILD"]) / "board/boot/monitor-qemu.bin"
    runner = Path(os.environ["VAMO_SOURCE"]) / "board/boot/qemu_boot.py"
    if not (elf.exists() and monitor.exists()):
        pytest.skip("emulator image or boot monitor not built")
    boot = boot_image(elf.read_bytes())
    payload, _, _ = decode_alone(boot[find_kernel_stream(boot):])
    at, length = find_archive_stream(payload)
    members, _ = parse_newc(decode_alone(payload[at:at + length])[0])

    run = subprocess.run(["/usr/bin/python3", runner, "--bios", monitor, "--timeout", "240", elf],
                         capture_output=True, timeout=300)
    console = run.stdout.decode(errors="replace").replace("\r", "")
    assert run.returncode == 0, console + run.stderr.decode(errors="replace")
    lines = console.splitlines()
    assert "Decompressing kernel... done!" in lines
    assert f"Kernel command line: {CMDLINE}" in lines
    assert "initramfs: %d bytes compressed, length word matches" % length in lines
    assert f"initramfs: {len(members) - 1} members, trailer found" in lines
    assert "device tree: fits before the zero-initialised data at 80bc0000" in lines
