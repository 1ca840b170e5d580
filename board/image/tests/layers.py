"""Readers for every layer of the program file, used by the tests."""
import lzma
import os
import struct
import subprocess
from pathlib import Path

LOAD = 0x80001000
BOOT_LINK = 0x82000000


def composer():
    return Path(os.environ["VAMO_BUILD"]) / "board" / "image" / "vamo-image"


def run_composer(*args):
    return subprocess.run([str(composer()), *map(str, args)], capture_output=True, text=True)


# --- ELF ---------------------------------------------------------------------

def parse_elf(data):
    ident = data[:16]
    (e_type, e_machine, e_version, e_entry, e_phoff, e_shoff, e_flags, e_ehsize,
     e_phentsize, e_phnum, e_shentsize, e_shnum, e_shstrndx) = struct.unpack_from(
        "<HHIIIIIHHHHHH", data, 16)
    elf = dict(ident=ident, type=e_type, machine=e_machine, version=e_version, entry=e_entry,
               phoff=e_phoff, shoff=e_shoff, flags=e_flags, ehsize=e_ehsize,
               phentsize=e_phentsize, phnum=e_phnum, shentsize=e_shentsize, shnum=e_shnum,
               shstrndx=e_shstrndx)
    keys = ("type", "offset", "vaddr", "paddr", "filesz", "memsz", "flags", "align")
    elf["phdrs"] = [dict(zip(keys, struct.unpack_from("<8I", data, e_phoff + i * 32)))
                    for i in range(e_phnum)]
    keys = ("name", "type", "flags", "addr", "offset", "size", "link", "info", "align", "entsize")
    sections = [dict(zip(keys, struct.unpack_from("<10I", data, e_shoff + i * 40)))
                for i in range(e_shnum)]
    shstr = sections[e_shstrndx]
    for s in sections:
        s["name_text"] = cstr(data, shstr["offset"] + s["name"])
    elf["sections"] = sections
    return elf


def cstr(data, at):
    return data[at:data.index(b"\0", at)].decode()


def symbols(data, elf):
    symtab = next(s for s in elf["sections"] if s["name_text"] == ".symtab")
    strtab = elf["sections"][symtab["link"]]
    out = []
    for i in range(symtab["size"] // 16):
        name, value, size, info, other, shndx = struct.unpack_from(
            "<IIIBBH", data, symtab["offset"] + i * 16)
        out.append(dict(name=cstr(data, strtab["offset"] + name), value=value, size=size,
                        bind=info >> 4, type=info & 15, shndx=shndx))
    return out


def boot_image(data):
    elf = parse_elf(data)
    ph = elf["phdrs"][0]
    return data[ph["offset"]:ph["offset"] + ph["filesz"]]


# --- LZMA-alone ----------------------------------------------------------------

def alone_header(stream):
    props, dict_size, size = struct.unpack_from("<BIQ", stream, 0)
    return props, dict_size, size


def decode_alone(stream):
    """Decoded bytes, whether the decoder reached the stream's end, and what is left."""
    d = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE)
    out = d.decompress(stream)
    return out, d.eof, d.unused_data


def find_kernel_stream(boot):
    """Offset of the kernel stream in a boot image: the one LZMA-alone header
    with properties 0x6d that decodes to exactly its size using every byte."""
    at = 0
    while True:
        at = boot.find(b"\x6d", at)
        if at < 0:
            raise AssertionError("no kernel stream in the boot image")
        if at % 4 == 0 and len(boot) - at > 13:
            _, dict_size, size = alone_header(boot[at:])
            if size < (1 << 32) and dict_size == 0x200000:
                try:
                    out, eof, rest = decode_alone(boot[at:])
                    if eof and not rest and len(out) == size:
                        return at
                except lzma.LZMAError:
                    pass
        at += 1


def raw_decode(stream, size):
    """The range-coded data of an LZMA-alone stream decoded without regard to
    the header's size: its first `size` bytes, and whether an end marker
    ended the data there.

    The raw decoder holds back its last symbols until it sees more input, so
    zero bytes are fed after the stream: an end marker stops it at the
    marker, without one it decodes on into the padding. Output is taken one
    byte at a time there, so that nothing of the payload is lost should the
    padding decode into an error."""
    props, dict_size, _ = alone_header(stream)
    d = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=[dict(
        id=lzma.FILTER_LZMA1, lc=props % 9, lp=props // 9 % 5, pb=props // 45,
        dict_size=max(dict_size, 4096))])
    out = bytearray(d.decompress(stream[13:], max_length=size))
    try:
        while not d.eof and len(out) <= size:
            out += d.decompress(bytes(64) if d.needs_input else b"", max_length=1)
    except lzma.LZMAError:
        pass
    return bytes(out[:size]), d.eof and len(out) == size


ARCHIVE_HEADER = b"\x6d\x00\x00\x10\x00" + b"\xff" * 8


def find_archive_stream(payload):
    """(offset, length) of the built-in archive stream: its header, then the
    length word at the first multiple of 4 after the stream."""
    at = payload.find(ARCHIVE_HEADER)
    while at >= 0:
        d = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE)
        try:
            d.decompress(payload[at:])
        except lzma.LZMAError:
            d = None
        if d is not None and d.eof:
            length = len(payload) - at - len(d.unused_data)
            return at, length
        at = payload.find(ARCHIVE_HEADER, at + 1)
    raise AssertionError("no archive stream in the payload")


# --- FDT -----------------------------------------------------------------------

FDT_MAGIC = 0xD00DFEED


def fdt_total_size(blob):
    magic, total = struct.unpack_from(">II", blob, 0)
    assert magic == FDT_MAGIC
    return total


# --- cpio newc -----------------------------------------------------------------

FIELDS = ("ino", "mode", "uid", "gid", "nlink", "mtime", "filesize", "devmajor", "devminor",
          "rdevmajor", "rdevminor", "namesize", "check")


def parse_newc(data):
    """Members including the trailer, and the offset just past the trailer."""
    members = []
    at = 0
    while True:
        header = data[at:at + 110]
        assert header[:6] == b"070701", f"bad magic at {at}: {header[:6]!r}"
        fields = {}
        for i, key in enumerate(FIELDS):
            text = header[6 + 8 * i:14 + 8 * i]
            assert all(c in b"0123456789abcdefABCDEF" for c in text), text
            fields[key] = int(text, 16)
        name_at = at + 110
        name = data[name_at:name_at + fields["namesize"] - 1].decode()
        assert data[name_at + fields["namesize"] - 1] == 0
        body = (name_at + fields["namesize"] + 3) & ~3
        fields["name"] = name
        fields["data"] = data[body:body + fields["filesize"]]
        members.append(fields)
        at = (body + fields["filesize"] + 3) & ~3
        if name == "TRAILER!!!":
            return members, at


def tree_names(root):
    """Every path below root, relative to it, in no particular order."""
    out = []
    for dirpath, dirs, files in os.walk(root):
        for n in dirs + files:
            out.append(os.path.relpath(os.path.join(dirpath, n), root))
    return out


# The trailing device nodes: name, major, minor, mode.
TRAILING = [
    ("dev/console", 5, 1, 0o20600),
    ("dev/null", 1, 3, 0o20666),
    ("dev/zero", 1, 5, 0o20666),
    ("dev/tty", 5, 0, 0o20666),
    ("dev/tty0", 4, 0, 0o20660),
    ("dev/tty1", 4, 1, 0o20660),
    ("dev/random", 1, 8, 0o20666),
    ("dev/urandom", 1, 9, 0o20666),
    ("dev/pts", 0, 0, 0o40755),
]


def check_member_order(members, tree_names):
    """The archive's member order: leading console entries, the tree in byte
    order of the path, the trailing nodes, the trailer."""
    names = [m["name"] for m in members]
    assert names[:2] == ["dev", "dev/console"]
    assert (members[0]["mode"], members[1]["mode"]) == (0o40755, 0o20600)
    assert (members[1]["rdevmajor"], members[1]["rdevminor"]) == (5, 1)
    n = len(tree_names)
    tree = names[2:2 + n]
    assert tree == sorted(tree_names, key=lambda s: s.encode())
    seen = set()
    for name in tree:  # each directory before its contents
        parent = name.rpartition("/")[0]
        assert not parent or parent in seen, f"{name} before its directory"
        seen.add(name)
    tail = members[2 + n:-1]
    assert [(m["name"], m["rdevmajor"], m["rdevminor"], m["mode"]) for m in tail] == TRAILING
    assert names[-1] == "TRAILER!!!"
    assert len(members) == 2 + n + len(TRAILING) + 1
    assert all(m["uid"] == 0 and m["gid"] == 0 for m in members)
