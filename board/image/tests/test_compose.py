"""The program file read back layer by layer, and the composer's refusals,
with a stand-in boot stage and kernel (random bytes) and a small tree."""
import random
import struct
import subprocess

import pytest

from layers import (BOOT_LINK, LOAD, alone_header, boot_image, decode_alone, fdt_total_size,
                    parse_elf, raw_decode, run_composer, symbols)

BOOTARGS = "console=ttyS1,115200"


@pytest.fixture
def inputs(tmp_path):
    # Fixed seed: a failing layout is the same bytes on the next run.
    rng = random.Random(0x6C6862)
    boot = rng.randbytes(0x161C)
    kernel = bytes(0x400) + bytes.fromhex("00010008") + bytes(4) + rng.randbytes(3000) * 20
    (tmp_path / "boot.bin").write_bytes(boot)
    (tmp_path / "kernel.bin").write_bytes(kernel)
    dts = tmp_path / "t.dts"
    dts.write_text('/dts-v1/;\n/ { model = "t"; chosen { bootargs = "%s"; }; };\n' % BOOTARGS)
    subprocess.run(["dtc", "-I", "dts", "-O", "dtb", "-o", tmp_path / "t.dtb", dts], check=True)
    return tmp_path


def compose(d, *extra, boot="boot.bin", kernel="kernel.bin", dtb="t.dtb"):
    args = ["compose", "--boot-stage", d / boot, "--kernel", d / kernel, "--output", d / "out.elf",
            "--payload", d / "payload.bin"]
    if dtb:
        args += ["--dtb", d / dtb]
    return run_composer(*args, *extra)


def test_elf_wrapper_fields(inputs):
    assert compose(inputs).returncode == 0
    data = (inputs / "out.elf").read_bytes()
    elf = parse_elf(data)
    ph = elf["phdrs"][0]
    size = ph["filesz"]

    assert elf["ident"] == b"\x7fELF\x01\x01\x01" + bytes(9)
    assert {k: elf[k] for k in ("type", "machine", "version", "entry", "phoff", "flags", "ehsize",
                                "phentsize", "phnum", "shentsize", "shnum", "shstrndx")} == dict(
        type=2, machine=8, version=1, entry=LOAD, phoff=52, flags=0, ehsize=52, phentsize=32,
        phnum=1, shentsize=40, shnum=5, shstrndx=4)
    assert ph == dict(type=1, offset=0x1000, vaddr=LOAD, paddr=LOAD, filesz=size, memsz=size,
                      flags=5, align=0x1000)
    assert data[84:0x1000] == bytes(0x1000 - 84)

    names = [s["name_text"] for s in elf["sections"]]
    assert names == ["", ".text", ".symtab", ".strtab", ".shstrtab"]
    null, text, symtab, strtab, shstrtab = elf["sections"]
    assert null["type"] == 0 and null["size"] == 0
    assert (text["type"], text["flags"], text["addr"], text["offset"], text["size"],
            text["align"]) == (1, 6, LOAD, 0x1000, size, 1)
    assert (symtab["type"], symtab["entsize"], symtab["align"], symtab["link"], symtab["info"]) \
        == (2, 16, 4, 3, 2)
    assert symtab["offset"] == (0x1000 + size + 3) & ~3
    assert strtab["type"] == shstrtab["type"] == 3
    assert strtab["offset"] == symtab["offset"] + symtab["size"]
    assert shstrtab["offset"] == strtab["offset"] + strtab["size"]
    assert elf["shoff"] == (shstrtab["offset"] + shstrtab["size"] + 3) & ~3
    assert len(data) == elf["shoff"] + 5 * 40

    # Segment and .text describe the same bytes.
    assert data[ph["offset"]:ph["offset"] + ph["filesz"]] == \
        data[text["offset"]:text["offset"] + text["size"]]

    syms = [(s["name"], s["value"], s["bind"], s["type"], s["shndx"]) for s in symbols(data, elf)]
    assert syms == [
        ("", 0, 0, 0, 0),
        ("", LOAD, 0, 3, 1),
        ("startup", LOAD, 1, 0, 1),
        ("_binary_loader_bin_size", size, 1, 0, 0xFFF1),
        ("_binary_loader_bin_start", LOAD, 1, 0, 1),
        ("_binary_loader_bin_end", LOAD + size, 1, 0, 1),
    ]
    # binutils agrees with our reading.
    out = subprocess.run(["readelf", "-lS", inputs / "out.elf"], capture_output=True, text=True,
                         check=True).stdout
    assert "LOAD" in out and ".text" in out


def test_stream_tree_and_payload(inputs):
    assert compose(inputs).returncode == 0
    boot_stage = (inputs / "boot.bin").read_bytes()
    kernel = (inputs / "kernel.bin").read_bytes()
    dtb = (inputs / "t.dtb").read_bytes()
    image = boot_image((inputs / "out.elf").read_bytes())
    assert image[:len(boot_stage)] == boot_stage

    stream = image[len(boot_stage):]
    props, dict_size, size = alone_header(stream)
    assert (props, dict_size) == (0x6D, 2 << 20)
    payload, eof, rest = decode_alone(stream)
    assert eof and rest == b"" and len(payload) == size
    assert payload == kernel + dtb == (inputs / "payload.bin").read_bytes()
    # The header's size alone ends the data: no end marker follows the payload.
    assert raw_decode(stream, len(payload)) == (payload, False)
    xz = subprocess.run(["xz", "--format=lzma", "-dc"], input=stream, capture_output=True,
                        check=True)
    assert xz.stdout == payload

    # The tree sits at the first byte after the raw kernel and ends with the payload.
    tree = payload[len(kernel):]
    assert tree[:4] == b"\xd0\x0d\xfe\xed"
    assert struct.unpack_from("<I", payload, len(kernel))[0] == 0xEDFE0DD0
    assert len(kernel) + fdt_total_size(tree) == len(payload)
    (inputs / "back.dtb").write_bytes(tree)
    got = subprocess.run(["fdtget", inputs / "back.dtb", "/chosen", "bootargs"],
                         capture_output=True, text=True, check=True).stdout.strip()
    assert got == BOOTARGS


def test_stream_and_wrap_give_the_same_file(inputs):
    assert compose(inputs).returncode == 0
    r = run_composer("stream", "--kernel", inputs / "kernel.bin", "--dtb", inputs / "t.dtb",
                     "--output", inputs / "k.lzma")
    assert r.returncode == 0, r.stderr
    loader = inputs / "loader.bin"
    loader.write_bytes((inputs / "boot.bin").read_bytes() + (inputs / "k.lzma").read_bytes())
    r = run_composer("wrap", "--boot-image", loader, "--output", inputs / "wrapped.elf")
    assert r.returncode == 0, r.stderr
    assert (inputs / "wrapped.elf").read_bytes() == (inputs / "out.elf").read_bytes()


def test_without_tree(inputs):
    assert compose(inputs, dtb=None).returncode == 0
    payload, _, _ = decode_alone(boot_image((inputs / "out.elf").read_bytes())[0x161C:])
    assert payload == (inputs / "kernel.bin").read_bytes()


def _big_kernel(d):
    # One byte past what fits below the boot stage's link address.
    (d / "big.bin").write_bytes(bytes(BOOT_LINK - LOAD + 1))
    return ["--kernel-bss-start", hex(0xFFFFF000)], dict(kernel="big.bin", dtb=None)


def _tree_over_limit(d):
    kernel = len((d / "kernel.bin").read_bytes())
    dtb = len((d / "t.dtb").read_bytes())
    return ["--kernel-bss-start", hex(LOAD + kernel + dtb - 1)], {}



def _bad_magic(d):
    (d / "bad.dtb").write_bytes(b"\0" * 64)
    return [], dict(dtb="bad.dtb")


def _size_mismatch(d):
    (d / "long.dtb").write_bytes((d / "t.dtb").read_bytes() + bytes(8))
    return [], dict(dtb="long.dtb")


def _kernel_past_bss(d):
    return ["--kernel-bss-start", hex(LOAD + 100)], {}


def _empty_kernel(d):
    (d / "empty.bin").write_bytes(b"")
    return [], dict(kernel="empty.bin")


def _missing_boot(d):
    return [], dict(boot="nope.bin")


def _huge_boot_stage(d):
    # The boot stage's own copy would overrun its destination.
    (d / "huge.bin").write_bytes(bytes(BOOT_LINK - LOAD - 0x80000))
    return [], dict(boot="huge.bin")


@pytest.mark.parametrize("case, message", [
    (_big_kernel, "would be decoded past the boot stage"),
    (_tree_over_limit, "do not fit between the appended-tree location"),
    (_bad_magic, "not a flattened device tree"),
    (_size_mismatch, "total size field"),
    (_kernel_past_bss, "past the start of its zero-initialised data"),
    (_empty_kernel, "kernel: empty image"),
    (_missing_boot, "boot stage: cannot read"),
    (_huge_boot_stage, "too many for the boot stage to move itself"),
])
def test_refusals_write_nothing(inputs, case, message):
    extra, files = case(inputs)
    (inputs / "out.elf").write_bytes(b"stale image")
    r = compose(inputs, *extra, **files)
    assert r.returncode == 1, r.stderr
    assert message in r.stderr
    assert "nothing written" in r.stderr
    assert not (inputs / "out.elf").exists()
    assert not (inputs / "payload.bin").exists()
    assert not any(p.name.endswith(".tmp") for p in inputs.iterdir())


def test_tree_exactly_at_the_limit_is_accepted(inputs):
    kernel = len((inputs / "kernel.bin").read_bytes())
    dtb = len((inputs / "t.dtb").read_bytes())
    r = compose(inputs, "--kernel-bss-start", hex(LOAD + kernel + dtb))
    assert r.returncode == 0, r.stderr


def test_usage_errors(inputs):
    for args in (["compose", "--kernel", "k"], ["frobnicate"], ["compose", "--bogus", "1"],
                 ["compose", "--kernel-bss-start", "zz", "--kernel", "k", "--boot-stage", "b",
                  "--output", "o"]):
        r = run_composer(*args)
        assert r.returncode == 2 and "usage:" in r.stderr, args
