"""How the provisioning setting becomes root's password field."""

import os
import subprocess

import pytest

MODULE = os.path.join(os.environ["VAMO_SOURCE"], "board", "base-files", "root-password.cmake")
HASH = "$1$abcdefgh$0123456789ABCDEFabcdef"


def field(tmp_path, settings=None, **defs):
    path = tmp_path / "settings.local"
    if settings is not None:
        path.write_text(settings)
    args = ["cmake", f"-DSETTINGS={path}", f"-DPRIVDIR={tmp_path / 'private'}"]
    args += [f"-D{k}={v}" for k, v in defs.items()]
    r = subprocess.run(args + ["-P", MODULE], capture_output=True, text=True)
    return r.returncode, r.stdout.strip().removeprefix("-- "), r.stderr


def verify(password, hashed):
    salt = hashed.split("$")[2]
    r = subprocess.run(["openssl", "passwd", "-1", "-salt", salt, "-stdin"],
                       input=password + "\n", capture_output=True, text=True, check=True)
    return r.stdout.strip() == hashed


def test_nothing_given_locks_the_account(tmp_path):
    assert field(tmp_path)[:2] == (0, "*")
    assert field(tmp_path, "# no password here\nOTHER=1\n")[:2] == (0, "*")


def test_ready_hash(tmp_path):
    assert field(tmp_path, VAMO_ROOT_PASSWORD_HASH=HASH)[:2] == (0, HASH)
    assert field(tmp_path, f"VAMO_ROOT_PASSWORD_HASH={HASH}\n")[:2] == (0, HASH)
    # the hash wins over a password in the same file
    assert field(tmp_path, f"VAMO_ROOT_PASSWORD=x y\nVAMO_ROOT_PASSWORD_HASH={HASH}\n")[:2] == (0, HASH)


@pytest.mark.parametrize("how", ["define", "settings"])
def test_password_is_hashed_with_a_fresh_salt(tmp_path, how):
    pw = "dev pass:with$odd'chars"
    if how == "define":
        rc, a, err = field(tmp_path, VAMO_ROOT_PASSWORD=pw)
        _, b, _ = field(tmp_path, VAMO_ROOT_PASSWORD=pw)
    else:
        rc, a, err = field(tmp_path, f"VAMO_ROOT_PASSWORD={pw}\n")
        _, b, _ = field(tmp_path, f"VAMO_ROOT_PASSWORD={pw}\n")
    assert rc == 0, err
    assert len(a) == 34 and a.startswith("$1$")
    assert verify(pw, a) and verify(pw, b)
    assert a != b
    # nothing of the password is left behind
    assert os.listdir(tmp_path / "private") == []


@pytest.mark.parametrize("bad", ["plain", "$1$short$abc", "$6$abcdefgh$0123456789ABCDEFabcdef",
                                 HASH + ":0"])
def test_malformed_hash_stops_the_configuration(tmp_path, bad):
    rc, _, err = field(tmp_path, f"VAMO_ROOT_PASSWORD_HASH={bad}\n")
    assert rc != 0
    assert "not an MD5-crypt string" in err


def configure(build, **defs):
    """The board's files configured on their own, as the tree's build does."""
    src = build.parent / "src"
    src.mkdir(exist_ok=True)
    (src / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.25)\n"
        "project(rootpw NONE)\n"
        "function(vamo_pytest)\nendfunction()\n"
        f"add_subdirectory({os.path.dirname(MODULE)} base-files)\n")
    args = ["cmake", "-S", str(src), "-B", str(build)]
    args += [f"-D{k}={v}" for k, v in defs.items()]
    r = subprocess.run(args, capture_output=True, text=True)
    assert r.returncode == 0, r.stdout + r.stderr
    shadow = (build / "base-files" / "generated" / "shadow").read_text()
    return shadow.splitlines()[0].split(":")[1], (build / "CMakeCache.txt").read_text()


def test_a_new_password_replaces_the_earlier_one_and_none_stays_in_the_cache(tmp_path):
    build = tmp_path / "build"
    first, cache = configure(build, VAMO_ROOT_PASSWORD="first-pass")
    assert verify("first-pass", first)
    assert "first-pass" not in cache
    # a later configure run keeps it...
    assert configure(build)[0] == first
    # ...until another password is given
    second, cache = configure(build, VAMO_ROOT_PASSWORD="second-pass")
    assert verify("second-pass", second)
    assert "second-pass" not in cache and "first-pass" not in cache
    # a ready hash given later wins as well
    assert configure(build, VAMO_ROOT_PASSWORD_HASH=HASH)[0] == HASH


def test_given_password_wins_over_a_hash(tmp_path):
    rc, got, err = field(tmp_path, VAMO_ROOT_PASSWORD="pw", VAMO_ROOT_PASSWORD_HASH=HASH)
    assert rc == 0, err
    assert verify("pw", got)
