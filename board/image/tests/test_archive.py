"""The root file system archive: cpio newc member order, owners, device nodes,
padding, and its LZMA-alone stream with an end marker."""
import os
import subprocess

import pytest

from layers import (TRAILING, alone_header, check_member_order, decode_alone, parse_newc,
                    run_composer, tree_names)


@pytest.fixture
def tree(tmp_path):
    """A small tree whose names sort differently by byte order than by a
    directory walk ("etc-b" sorts between "etc" and "etc/config")."""
    root = tmp_path / "rootfs"
    for d in ("bin", "dev", "etc/config", "lib/modules/4.14", "usr/sbin", "Zdir"):
        (root / d).mkdir(parents=True)
    (root / "bin/busybox").write_bytes(b"\x7fELF" + bytes(range(256)) * 3)
    (root / "bin/busybox").chmod(0o755)
    os.symlink("busybox", root / "bin/sh")
    (root / "etc/config/network").write_text("config interface 'lan'\n")
    (root / "etc/config/network").chmod(0o600)
    (root / "etc-b").write_text("")
    (root / "etc/passwd").write_text("root:x:0:0:root:/root:/bin/ash\n")
    (root / "init").write_text("#!/bin/sh\nexport INITRAMFS=1\nexec /sbin/init\n")
    (root / "init").chmod(0o755)
    (root / "usr/sbin/cellulard").write_bytes(b"x" * 5)  # odd size: data padding
    os.mkfifo(root / "lib/fifo")
    return root


def compose_archive(tmp_path, root):
    stream, cpio = tmp_path / "rootfs.cpio.lzma", tmp_path / "rootfs.cpio"
    r = run_composer("archive", "--rootfs", root, "--output", stream, "--cpio", cpio)
    assert r.returncode == 0, r.stderr
    return stream.read_bytes(), cpio.read_bytes()


def test_members_order_owners_and_nodes(tmp_path, tree):
    _, cpio = compose_archive(tmp_path, tree)
    members, end = parse_newc(cpio)
    names = tree_names(tree)
    check_member_order(members, names)

    assert [m["name"] for m in members].count("dev") == 2
    assert [m["name"] for m in members].count("dev/console") == 2
    tree_part = [m for m in members[2:2 + len(names)]]
    assert [m["name"] for m in tree_part].index("etc-b") == \
        [m["name"] for m in tree_part].index("etc") + 1

    by_name = {m["name"]: m for m in tree_part}
    for name, m in by_name.items():
        st = os.lstat(tree / name)
        assert m["mode"] == st.st_mode & 0o177777, name
    assert by_name["bin/sh"]["data"] == b"busybox"
    assert by_name["bin/busybox"]["data"] == (tree / "bin/busybox").read_bytes()
    assert by_name["usr/sbin/cellulard"]["data"] == b"xxxxx"
    assert by_name["lib/fifo"]["filesize"] == 0

    # The whole archive is padded with zero bytes to 512-byte blocks.
    assert len(cpio) % 512 == 0 and len(cpio) - end < 512
    assert cpio[end:] == bytes(len(cpio) - end)


def test_busybox_cpio_reads_the_archive(tmp_path, tree):
    _, cpio = compose_archive(tmp_path, tree)
    listing = subprocess.run(["busybox", "cpio", "-t"], input=cpio, capture_output=True,
                             check=True).stdout.decode().split()
    members, _ = parse_newc(cpio)
    assert listing == [m["name"] for m in members[:-1]]


def test_stream_has_end_marker_and_needs_every_byte(tmp_path, tree):
    stream, cpio = compose_archive(tmp_path, tree)
    props, dict_size, size = alone_header(stream)
    assert (props, dict_size, size) == (0x6D, 1 << 20, (1 << 64) - 1)

    out, eof, rest = decode_alone(stream)
    assert out == cpio and eof and rest == b""
    # Without its last byte the end marker is incomplete.
    _, eof, _ = decode_alone(stream[:-1])
    assert not eof
    xz = subprocess.run(["xz", "--format=lzma", "-dc"], input=stream, capture_output=True,
                        check=True)
    assert xz.stdout == cpio


def test_tree_without_dev_still_starts_with_console(tmp_path):
    root = tmp_path / "bare"
    root.mkdir()
    (root / "init").write_text("")
    _, cpio = compose_archive(tmp_path, root)
    members, _ = parse_newc(cpio)
    check_member_order(members, ["init"])
    assert [m["name"] for m in members][-1 - len(TRAILING):-1] == [t[0] for t in TRAILING]


@pytest.mark.parametrize("make_bad, message", [
    (lambda p: p / "missing", "root file system tree not found"),
    (lambda p: (p / "file").write_text("x") or p / "file", "root file system tree not found"),
])
def test_refuses_bad_tree_and_writes_nothing(tmp_path, make_bad, message):
    out = tmp_path / "rootfs.cpio.lzma"
    out.write_bytes(b"stale")
    r = run_composer("archive", "--rootfs", make_bad(tmp_path), "--output", out)
    assert r.returncode == 1
    assert message in r.stderr
    assert not out.exists()
