"""The identity, banner, feed and account files as installed, byte for
byte. The deployment settings (home page, package server, former project
name) come from identity.conf; everything else is fixed."""

import base64
import os
import re
import stat
import subprocess

import pytest

ROOTFS = os.environ["VAMO_ROOTFS"]
CONF = os.path.join(os.environ["VAMO_SOURCE"], "board", "base-files", "identity.conf")


def settings():
    out = {}
    for line in open(CONF):
        m = re.match(r"^([A-Z_]+)=(.*)$", line.rstrip("\n"))
        if m:
            out[m.group(1)] = m.group(2)
    return out


S = settings()
URL = S["VAMO_HOME_URL"]
HOST = S["VAMO_PACKAGE_HOST"]
FORMER = S["VAMO_PLATFORM_FORMER_NAME"]
KEY_ID = S["VAMO_FEED_KEY_ID"]
FEED_KEY = os.path.join(os.environ["VAMO_SOURCE"], "board", "base-files", "feed-key.sh")
# the build tree's development key, when no public key was given
SECRET = os.path.join(os.environ.get("VAMO_BUILD", ""), "board", "base-files", "private",
                      "feed-key.sec")


def installed(path, mode="r"):
    with open(os.path.join(ROOTFS, path.lstrip("/")), mode) as f:
        return f.read()


def test_tolvane_release():
    assert installed("/etc/tolvane_release") == (
        "DISTRIB_ID='Vamo'\n"
        "DISTRIB_RELEASE='20.09.2'\n"
        "DISTRIB_REVISION='r11063-85e04e9f46'\n"
        "DISTRIB_TARGET='ramips/mt7621'\n"
        "DISTRIB_ARCH='mipsel_24kc'\n"
        "DISTRIB_DESCRIPTION='Vamo 20.09.2 20200928_0945 '\n"
        "DISTRIB_TAINTS='no-all'\n")


def test_os_release_and_its_link():
    assert installed("/usr/lib/os-release") == (
        'NAME="Vamo"\n'
        'VERSION="20.09.2"\n'
        'ID="vamo"\n'
        f'ID_LIKE="{FORMER} tolvane"\n'
        'PRETTY_NAME="Vamo 20.09.2"\n'
        'VERSION_ID="20.09.2"\n'
        f'HOME_URL="{URL}"\n'
        f'BUG_URL="{URL}"\n'
        f'SUPPORT_URL="{URL}"\n'
        'BUILD_ID="r11063-85e04e9f46"\n'
        'TOLVANE_BOARD="ramips/mt7621"\n'
        'TOLVANE_ARCH="mipsel_24kc"\n'
        'TOLVANE_TAINTS="no-all"\n'
        'TOLVANE_DEVICE_MANUFACTURER="Vamo"\n'
        f'TOLVANE_DEVICE_MANUFACTURER_URL="{URL}"\n'
        'TOLVANE_DEVICE_PRODUCT="62M"\n'
        'TOLVANE_DEVICE_REVISION="v0"\n'
        'TOLVANE_RELEASE="Vamo 20.09.2 20200928_0945 "\n')
    assert os.readlink(os.path.join(ROOTFS, "etc/os-release")) == "../usr/lib/os-release"
    assert re.fullmatch(r'ID_LIKE="[a-z]+ tolvane"', installed("/usr/lib/os-release").splitlines()[3])
    assert re.fullmatch(r"https://[^/]+/(.*/)?", URL)


def test_version_and_device_info():
    assert installed("/etc/tolvane_version") == "20200928_0945 \n"
    assert installed("/etc/device_info") == (
        "DEVICE_MANUFACTURER='Vamo'\n"
        f"DEVICE_MANUFACTURER_URL='{URL}'\n"
        "DEVICE_PRODUCT='62M'\n"
        "DEVICE_REVISION='v0'\n")


def test_banner():
    text = installed("/etc/banner")
    assert text.endswith("\n")
    lines = text.split("\n")[:-1]
    assert len(lines) == 9
    assert [len(l) for l in lines[:6]] == [28] * 6
    assert any(l.strip() for l in lines[:6])
    assert lines[6] == " " + "-" * 53
    assert lines[7] == " Vamo 20.09.2, 20200928_0945 "
    assert lines[8] == lines[6]


def test_feeds():
    base = f"http://{HOST}/releases/20.09.2/"
    assert installed("/etc/opkg/distfeeds.conf") == "".join(
        f"src/gz {name} {base}{path}\n" for name, path in [
            ("vamo_core", "targets/ramips/mt7621/packages"),
            ("vamo_base", "packages/mipsel_24kc/base"),
            ("vamo_luci", "packages/mipsel_24kc/luci"),
            ("vamo_packages", "packages/mipsel_24kc/packages"),
            ("vamo_routing", "packages/mipsel_24kc/routing"),
            ("vamo_telephony", "packages/mipsel_24kc/telephony"),
            ("vamo_vamoapps", "packages/mipsel_24kc/vamoapps"),
            ("vamo_vamohw", "packages/mipsel_24kc/vamohw"),
        ])
    custom = installed("/etc/opkg/customfeeds.conf")
    assert custom and all(l.startswith("#") for l in custom.splitlines())


def test_feed_key_is_named_after_its_number():
    keys = os.listdir(os.path.join(ROOTFS, "etc/opkg/keys"))
    assert "69092a3df6d06074" in keys
    comment, line, rest = installed("/etc/opkg/keys/69092a3df6d06074").split("\n")
    assert comment == "untrusted comment: Local build key"
    assert rest == ""
    assert len(line) == 56
    raw = base64.b64decode(line, validate=True)
    assert len(raw) == 42
    assert raw[:2] == b"Ed"
    assert raw[2:10].hex() == "69092a3df6d06074"
    # the private half never enters the image
    secret = open(SECRET, "rb").read().split(b"\n")[1] if os.path.exists(SECRET) else None
    for dirpath, _, files in os.walk(ROOTFS):
        for f in files:
            p = os.path.join(dirpath, f)
            if os.path.isfile(p) and not os.path.islink(p) and os.path.getsize(p) < 65536:
                data = open(p, "rb").read()
                assert b"PRIVATE KEY" not in data, p
                assert secret is None or secret not in data, p


def signify(*args, cwd):
    return subprocess.run(["signify-openbsd", *map(str, args)], capture_output=True,
                          text=True, cwd=cwd)


def dev_key(tmp_path, name, pem=None):
    """A development key pair made by the build's own step, in a tree of its own."""
    d = tmp_path / name
    (d / "private").mkdir(parents=True)
    if pem:
        (d / "private" / "feed-key.pem").write_bytes(pem)
    (d / "setting").write_text("\n")
    r = subprocess.run(["sh", FEED_KEY, d / "pub", KEY_ID, d / "private", d / "setting"],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return d / "private" / "feed-key.sec", d / "pub"


@pytest.mark.skipif(S["VAMO_FEED_KEY_PUBLIC"] != "", reason="a given key's private half is not here")
def test_feed_index_signed_with_the_build_key_verifies_and_other_keys_are_refused(tmp_path):
    shipped = os.path.join(ROOTFS, "etc/opkg/keys", KEY_ID)
    (tmp_path / "Packages").write_text("Package: x\nVersion: 1\n\n")
    r = signify("-S", "-s", SECRET, "-m", "Packages", "-x", "own.sig", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    r = signify("-V", "-p", shipped, "-m", "Packages", "-x", "own.sig", cwd=tmp_path)
    assert (r.returncode, r.stdout) == (0, "Signature Verified\n"), r.stderr

    # another key pair of the tool's own, and another development key that
    # carries the same key number
    r = signify("-G", "-n", "-p", "other.pub", "-s", "other.sec", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    twin, _ = dev_key(tmp_path, "twin")
    for key in (tmp_path / "other.sec", twin):
        assert signify("-S", "-s", key, "-m", "Packages", "-x", "x.sig", cwd=tmp_path).returncode == 0
        r = signify("-V", "-p", shipped, "-m", "Packages", "-x", "x.sig", cwd=tmp_path)
        assert r.returncode != 0 and "verification failed" in r.stderr, r.stderr


def test_development_key_of_an_earlier_tree_is_kept(tmp_path):
    pem = subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519"],
                         capture_output=True, check=True).stdout
    raw = subprocess.run(["openssl", "pkey", "-pubout", "-outform", "DER"], input=pem,
                         capture_output=True, check=True).stdout[-32:]
    secret, pub = dev_key(tmp_path, "old", pem=pem)
    line = pub.read_text().split("\n")[1]
    assert base64.b64decode(line) == b"Ed" + bytes.fromhex(KEY_ID) + raw
    assert not (tmp_path / "old" / "private" / "feed-key.pem").exists()
    assert stat.S_IMODE(os.stat(secret).st_mode) == 0o600


def test_root_account():
    shadow = installed("/etc/shadow")
    root = shadow.splitlines()[0].split(":")
    assert root[0] == "root"
    assert root[2:] == ["18430", "0", "99999", "7", "", "", ""]
    # a provisioned MD5-crypt password, or the locked form: never empty
    assert re.fullmatch(r"\$1\$[./0-9A-Za-z]{8}\$[./0-9A-Za-z]{22}", root[1]) or root[1] == "*"
    st = os.stat(os.path.join(ROOTFS, "etc/shadow"))
    assert stat.S_IMODE(st.st_mode) == 0o600
    assert installed("/etc/passwd").splitlines()[0].split(":")[:2] == ["root", "x"]


def test_web_server_certificate_name():
    text = installed("/etc/config/uhttpd")
    defaults = text[text.index("config cert 'defaults'"):]
    assert "\toption commonname 'Vamo'\n" in defaults
    for line in ("option days '730'", "option bits '2048'", "option country 'ZZ'",
                 "option state 'Somewhere'", "option location 'Unknown'"):
        assert "\t" + line + "\n" in defaults


def test_mwan3_sections_and_options_in_order():
    text = installed("/etc/config/mwan3")
    sections = re.findall(r"^config (\w+) '(\w+)'$", text, re.M)
    assert sections == [
        ("globals", "globals"), ("interface", "wan"), ("interface", "wan6"),
        ("member", "wan_m1_w3"), ("member", "wan6_m1_w3"), ("rule", "default_rule"),
        ("interface", "LTE1"), ("interface", "LTE2"), ("member", "LTE1_m1_w3"),
        ("member", "LTE2_m1_w3"), ("policy", "Policy1")]
    blocks = {name: [tuple(l.split(None, 2)) for l in block.strip().splitlines()[1:]]
              for name, block in zip([n for _, n in sections], text.split("\nconfig ")[1:])}
    opts = ["enabled", "family", "initial_state", "track_method", "track_ip",
            "reliability", "count", "size", "max_ttl", "check_quality", "timeout",
            "interval", "failure_interval", "recovery_interval", "down", "up"]

    def iface(enabled, family, track, reliability, interval):
        vals = [enabled, family, "online", "ping", track, reliability, "1", "56", "60",
                "0", "2", interval, "5", "5", "3", "3"]
        out = []
        for o, v in zip(opts, vals):
            if isinstance(v, list):
                out += [("list", o, f"'{x}'") for x in v]
            else:
                out.append(("option", o, f"'{v}'"))
        return out

    assert blocks["globals"] == [("option", "mmx_mask", "'0x3F00'"),
                                 ("option", "rtmon_interval", "'5'")]
    assert blocks["wan"] == iface("1", "ipv4", ["8.8.4.4", "8.8.8.8"], "2", "10")
    assert blocks["wan6"] == iface("1", "ipv6", ["2001:4860:4860::8844",
                                                 "2001:4860:4860::8888"], "2", "10")
    assert blocks["LTE1"] == iface("0", "ipv4", ["8.8.8.8"], "1", "300")
    assert blocks["LTE2"] == iface("0", "ipv4", ["8.8.8.8"], "1", "300")
    for name, ifname, metric in [("wan_m1_w3", "wan", "1"), ("wan6_m1_w3", "wan6", "1"),
                                 ("LTE1_m1_w3", "LTE1", "2"), ("LTE2_m1_w3", "LTE2", "3")]:
        assert blocks[name] == [("option", "interface", f"'{ifname}'"),
                                ("option", "metric", f"'{metric}'"),
                                ("option", "weight", "'3'")]
    assert blocks["default_rule"] == [("option", "proto", "'all'"), ("option", "sticky", "'0'"),
                                      ("option", "use_policy", "'Policy1'")]
    assert blocks["Policy1"] == [("list", "use_member", f"'{m}'") for m in
                                 ["wan_m1_w3", "wan6_m1_w3", "LTE1_m1_w3", "LTE2_m1_w3"]] + \
        [("option", "last_resort", "'unreachable'")]


def test_shipped_firewall_has_the_wan_zone_third():
    text = installed("/etc/config/firewall")
    kinds = re.findall(r"^config (\w+)", text, re.M)
    assert kinds[:3] == ["defaults", "zone", "zone"]
    assert set(kinds[3:]) == {"forwarding", "rule", "include"}
    # the firewall runs the user script, whose NAT exemption IPsec needs
    assert text.endswith("\nconfig include\n\toption path '/etc/firewall.user'\n")
    wan = text.split("\nconfig ")[3]
    assert "option name 'wan'" in wan
    assert "\tlist network 'wan'\n\tlist network 'wan6'\n" in wan
