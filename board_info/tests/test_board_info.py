"""Black-box tests of /usr/bin/board_info from the installed tree.

The tool reads the fixed path /dev/mtd2 and writes /var/vamo_board_info.json.
Each run gets a private mount namespace in which a temp directory is bound
over /dev and another over /var, so this machine's own /dev and /var are
never touched and parallel runs never meet.
"""
import json
import os
import random
import subprocess
import tempfile

import pytest

ROOTFS = os.environ.get("VAMO_ROOTFS", "")
TOOL = os.path.join(ROOTFS, "usr/bin/board_info")
INFO = "vamo_board_info.json"
KEYS = ["mac_internal", "serial_number", "mac_wan", "board_version", "mac_lan"]


def block(mac="001a2b3c4d5e", serial=b"S0001", version=b"R2", size=4096):
    b = bytearray(4096)
    b[0x10:0x16] = bytes.fromhex(mac)
    b[0x5C:0x5C + len(serial)] = serial
    b[0x94:0x94 + len(version)] = version
    return bytes(b[:size])


def run_tool(data):
    """Runs the tool with `data` as /dev/mtd2 (None: no partition)."""
    with tempfile.TemporaryDirectory(prefix="board_info-") as tmp:
        dev, var = os.path.join(tmp, "dev"), os.path.join(tmp, "var")
        os.mkdir(dev)
        os.mkdir(var)
        if data is not None:
            with open(os.path.join(dev, "mtd2"), "wb") as f:
                f.write(data)
        script = 'mount --bind "$1" /dev && mount --bind "$2" /var && exec "$3" extra args'
        r = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script,
                            "sh", dev, var, TOOL], capture_output=True, timeout=30)
        path = os.path.join(var, INFO)
        text = open(path, "rb").read() if os.path.exists(path) else None
        return r, text


def json_c_spaced(members):
    """The one-line spaced object text, with the JSON writer's escapes."""
    named = {0x22: b'\\"', 0x5C: b"\\\\", 0x2F: b"\\/", 0x08: b"\\b", 0x0C: b"\\f",
             0x0A: b"\\n", 0x0D: b"\\r", 0x09: b"\\t"}

    def esc(value):
        out = b""
        for c in value:
            if c in named:
                out += named[c]
            elif c < 0x20:
                out += b"\\u00%02x" % c
            else:
                out += bytes([c])
        return b'"' + out + b'"'

    return b"{ " + b", ".join(esc(k.encode()) + b": " + esc(v) for k, v in members) + b" }"


@pytest.fixture(scope="module", autouse=True)
def tool_present():
    if not os.access(TOOL, os.X_OK):
        pytest.fail(f"{TOOL} is not installed")
    r = subprocess.run(["unshare", "-m", "true"], capture_output=True)
    if r.returncode != 0:
        pytest.skip("no private mount namespaces here: " + r.stderr.decode())


# (name, partition data, mac_internal, mac_lan, mac_wan, serial, version)
CASES = [
    ("worked example", block(), "001A2B3C4D5E", "001A2B3C4D5F", "001A2B3C4D60", b"S0001", b"R2"),
    ("last digit 9", block("001a2b3c4d59"), "001A2B3C4D59", "001A2B3C4D5A", "001A2B3C4D5B", b"S0001", b"R2"),
    ("last byte ff", block("001a2b3c4dff"), "001A2B3C4DFF", "001A2B3C4D00", "001A2B3C4D01", b"S0001", b"R2"),
    ("last byte fe", block("001a2b3c4dfe"), "001A2B3C4DFE", "001A2B3C4DFF", "001A2B3C4E00", b"S0001", b"R2"),
    ("carry stops at prefix", block("001a2bfffffe"), "001A2BFFFFFE", "001A2BFFFFFF", "001A2B000000",
     b"S0001", b"R2"),
    ("all ones", block("ffffffffffff"), "FFFFFFFFFFFF", "FFFFFFFFFF00", "FFFFFFFFFF01", b"S0001", b"R2"),
    ("serial fills 56 bytes", block(serial=b"0123456789abcdef" * 3 + b"ABCDEFGH", version=b"R3"),
     "001A2B3C4D5E", "001A2B3C4D5F", "001A2B3C4D60", b"0123456789abcdef" * 3 + b"ABCDEFGH", b"R3"),
    ("empty serial", block(serial=b""), "001A2B3C4D5E", "001A2B3C4D5F", "001A2B3C4D60", b"", b"R2"),
    ("slash and quote", block(serial=b'A/B"C\\D'), "001A2B3C4D5E", "001A2B3C4D5F", "001A2B3C4D60",
     b'A/B"C\\D', b"R2"),
    ("control and high bytes", block(serial=b"a\tb\x01c\x1f\x7f\xe9 ", version=b"v\r\n2"),
     "001A2B3C4D5E", "001A2B3C4D5F", "001A2B3C4D60", b"a\tb\x01c\x1f\x7f\xe9 ", b"v\r\n2"),
    ("version to end of block", block(version=b"x" * 3948), "001A2B3C4D5E", "001A2B3C4D5F",
     "001A2B3C4D60", b"S0001", b"x" * 3948),
    ("bytes beyond the block", block() + b"\x00" * 16 + b"junk", "001A2B3C4D5E", "001A2B3C4D5F",
     "001A2B3C4D60", b"S0001", b"R2"),
]

# A partition shorter than the block: a field whose bytes were not all read
# (for a text: neither its NUL nor its limit) is empty, the others stand.
MACS = ("001A2B3C4D5E", "001A2B3C4D5F", "001A2B3C4D60")
SHORT = [
    ("missing partition", None, "", "", "", b"", b""),
    ("0 bytes", b"", "", "", "", b"", b""),
    ("0x13 bytes: inside the base address", block()[:0x13], "", "", "", b"", b""),
    ("0x16 bytes: just the base address", block()[:0x16], *MACS, b"", b""),
    ("0x5c+12 bytes: a serial without its end", block(serial=b"LH62V0000001")[:0x5C + 12], *MACS,
     b"", b""),
    ("0x94 bytes: a serial up to its limit", block(serial=b"S" * 56)[:0x94], *MACS, b"S" * 56, b""),
    ("0x94+2 bytes: inside the version", block(version=b"v1.0")[:0x94 + 2], *MACS, b"S0001", b""),
    ("0x94+5 bytes: the version and its NUL", block(version=b"v1.0")[:0x94 + 5], *MACS, b"S0001",
     b"v1.0"),
    ("4095 bytes, the version ended", block()[:4095], *MACS, b"S0001", b"R2"),
    ("4095 bytes, the version running on", block(version=b"x" * 3948)[:4095], *MACS, b"S0001", b""),
]

CASES += SHORT


@pytest.mark.parametrize("name,data,internal,lan,wan,serial,version", CASES, ids=[c[0] for c in CASES])
def test_outputs(name, data, internal, lan, wan, serial, version):
    r, text = run_tool(data)
    assert r.returncode == 0
    assert r.stderr == b""
    assert r.stdout == b"\n".join([internal.encode(), lan.encode(), wan.encode(), serial, version])
    assert text == json_c_spaced([("mac_internal", internal.encode()), ("serial_number", serial),
                                  ("mac_wan", wan.encode()), ("board_version", version),
                                  ("mac_lan", lan.encode())])


def test_worked_example_file_text():
    _, text = run_tool(block())
    assert text == (b'{ "mac_internal": "001A2B3C4D5E", "serial_number": "S0001", '
                    b'"mac_wan": "001A2B3C4D60", "board_version": "R2", "mac_lan": "001A2B3C4D5F" }')


def test_escapes_in_file_only():
    r, text = run_tool(block(serial=b'12/34"56'))
    assert b'"serial_number": "12\\/34\\"56"' in text
    assert r.stdout.split(b"\n")[3] == b'12/34"56'


def test_rewrites_an_existing_file():
    # The status page may hold an older, longer file; a run replaces it whole.
    with tempfile.TemporaryDirectory(prefix="board_info-") as tmp:
        dev, var = os.path.join(tmp, "dev"), os.path.join(tmp, "var")
        os.mkdir(dev)
        os.mkdir(var)
        with open(os.path.join(dev, "mtd2"), "wb") as f:
            f.write(block())
        with open(os.path.join(var, INFO), "wb") as f:
            f.write(b"x" * 10000)
        script = 'mount --bind "$1" /dev && mount --bind "$2" /var && exec "$3"'
        subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh",
                        dev, var, TOOL], check=True, capture_output=True, timeout=30)
        text = open(os.path.join(var, INFO), "rb").read()
        assert text.startswith(b"{ ") and text.endswith(b" }") and b"x" not in text


def test_random_blocks_give_valid_json():
    rng = random.Random(1170)
    for i in range(40):
        data = bytes(rng.getrandbits(8) for _ in range(4096))
        if i % 2:  # make the text fields long and NUL-poor
            data = data.replace(b"\x00", b"\x01")
        r, text = run_tool(data)
        assert r.returncode == 0 and r.stderr == b""
        assert b"\n" not in text
        doc = json.loads(text.decode("latin-1"))
        assert list(doc) == KEYS
        assert all(isinstance(v, str) for v in doc.values())
        assert doc["mac_internal"] == data[0x10:0x16].hex().upper()
        assert doc["serial_number"].encode("latin-1") == data[0x5C:0x94].split(b"\x00")[0]
        assert doc["board_version"].encode("latin-1") == data[0x94:].split(b"\x00")[0]
        lines = r.stdout.split(b"\n")
        assert lines[:3] == [doc[k].encode() for k in ("mac_internal", "mac_lan", "mac_wan")]
