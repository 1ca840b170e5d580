"""How the provisioning setting becomes root's password field."""

import os
import subprocess

import pytest

MODULE = os.path.join(os.environ["VAMO_SOURCE"], "board", "base-files", "root-password.cmake")
HASH = "$1$abcdefgh$0123456789ABCDEFabcdef"


def run(tmp_path, settings=None, dev=None, **defs):
    """One configure run of the rules over the tree tmp_path; returns the
    exit status, the field, where it came from and the error output."""
    tmp_path.mkdir(parents=True, exist_ok=True)
    path = tmp_path / "settings.local"
    if settings is not None:
        path.write_text(settings)
    args = ["cmake", f"-DSETTINGS={path}", f"-DPRIVDIR={tmp_path / 'private'}"]
    if dev is not None:
        (tmp_path / "dev-settings.local").write_text(dev)
        args.append(f"-DDEV_SETTINGS={tmp_path / 'dev-settings.local'}")
    args += [f"-D{k}={v}" for k, v in defs.items()]
    r = subprocess.run(args + ["-P", MODULE], capture_output=True, text=True)
    lines = [l.removeprefix("-- ") for l in r.stdout.splitlines()] + ["", ""]
    return r.returncode, lines[0], lines[1], r.stderr


def field(tmp_path, settings=None, **defs):
    rc, got, _, err = run(tmp_path, settings, **defs)
    return rc, got, err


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
        # each time it is given
        rc, a, err = field(tmp_path, VAMO_ROOT_PASSWORD=pw)
        _, b, _ = field(tmp_path, VAMO_ROOT_PASSWORD=pw)
    else:
        # one per tree: the same file gives the same field run after run
        rc, a, err = field(tmp_path / "one", f"VAMO_ROOT_PASSWORD={pw}\n")
        assert field(tmp_path / "one", f"VAMO_ROOT_PASSWORD={pw}\n")[1] == a
        _, b, _ = field(tmp_path / "two", f"VAMO_ROOT_PASSWORD={pw}\n")
    assert rc == 0, err
    assert len(a) == 34 and a.startswith("$1$")
    assert verify(pw, a) and verify(pw, b)
    assert a != b
    # nothing of the password is left behind
    for dirpath, _, files in os.walk(tmp_path):
        for f in files:
            if f != "settings.local":
                assert pw.encode() not in open(os.path.join(dirpath, f), "rb").read(), f


@pytest.mark.parametrize("bad", ["plain", "$1$short$abc", "$6$abcdefgh$0123456789ABCDEFabcdef",
                                 HASH + ":0"])
def test_malformed_hash_stops_the_configuration(tmp_path, bad):
    rc, _, err = field(tmp_path, f"VAMO_ROOT_PASSWORD_HASH={bad}\n")
    assert rc != 0
    assert "not an MD5-crypt string" in err


def configure(build, **defs):
    """The board's files configured on their own, as the tree's build does."""
    got, cache, _ = configure_run(build, **defs)
    return got, cache


def configure_run(build, settings=None, dev=None, **defs):
    """One configure run; settings and dev, when given, are first written to
    settings.local of the source tree and dev-settings.local of the build
    tree. Returns the field, the cache and the run's output."""
    src = build.parent / "src"
    src.mkdir(exist_ok=True)
    build.mkdir(exist_ok=True)
    if settings is not None:
        (src / "settings.local").write_text(settings)
    if dev is not None:
        (build / "dev-settings.local").write_text(dev)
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
    return (shadow.splitlines()[0].split(":")[1], (build / "CMakeCache.txt").read_text(),
            r.stdout + r.stderr)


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


def matches(expected, got):
    """expected: a ready field ("*" or a hash) or the password hashed into got."""
    return got == expected if expected[:1] in ("*", "$") else verify(expected, got)


# Steps of one tree's life: (what is given to this run, the password in use
# after it, the words the build uses to say where it came from).
NEWEST_WINS = [
    (dict(VAMO_ROOT_PASSWORD="first"), "first", "password from VAMO_ROOT_PASSWORD\n"),
    # a settings line written later replaces the hash kept from the command line
    (dict(settings="VAMO_ROOT_PASSWORD=second\n"), "second", "settings.local\n"),
    (dict(), "second", "settings.local\n"),
    (dict(VAMO_ROOT_PASSWORD="third"), "third", "password from VAMO_ROOT_PASSWORD\n"),
    (dict(), "third", "VAMO_ROOT_PASSWORD, given to an earlier configure run"),
    # the file changes, its password does not: nothing new was given
    (dict(settings="OTHER=1\nVAMO_ROOT_PASSWORD=second\n"), "third", "earlier configure run"),
    (dict(settings=f"VAMO_ROOT_PASSWORD_HASH={HASH}\n"), HASH, "settings.local\n"),
    (dict(VAMO_ROOT_PASSWORD_HASH=HASH.replace("0", "1")), HASH.replace("0", "1"),
     "password from VAMO_ROOT_PASSWORD_HASH\n"),
    # taking a line out gives nothing new: what was in use stays
    (dict(settings="\n"), HASH.replace("0", "1"), "earlier configure run"),
]


def test_the_newest_given_setting_wins_and_the_build_says_which(tmp_path):
    build = tmp_path / "build"
    for i, (given, expected, said) in enumerate(NEWEST_WINS):
        got, cache, out = configure_run(build, **given)
        assert matches(expected, got), i
        assert said in out.split("root account: ", 1)[1].split("--")[0], (i, out)
        for pw in ("first", "second", "third"):
            assert pw not in cache


@pytest.mark.parametrize("target, settings, expected, said", [
    # the virtual device's tree: the development password, until a setting
    # of the checkout is given
    (False, None, "devpw", "dev-settings.local"),
    (False, "VAMO_ROOT_PASSWORD=given\n", "given", "settings.local"),
    # a target tree never reads it
    (True, None, "*", "locked"),
    (True, "VAMO_ROOT_PASSWORD=given\n", "given", "settings.local"),
])
def test_the_development_password_stays_in_the_host_tree(tmp_path, target, settings, expected, said):
    build = tmp_path / "build"
    defs = {"VAMO_TARGET": "ON"} if target else {}
    got, _, out = configure_run(build, dev="VAMO_ROOT_PASSWORD=devpw\n", **defs)
    if settings:
        got, _, out = configure_run(build, settings=settings, **defs)
    assert matches(expected, got)
    assert said in out.split("root account: ", 1)[1].splitlines()[0]


def test_make_run_keeps_the_development_password_out_of_the_checkout_settings(tmp_path):
    tool = os.path.join(os.path.dirname(MODULE), "dev-password")
    dev, settings = tmp_path / "build" / "dev-settings.local", tmp_path / "settings.local"
    r = subprocess.run([tool, dev, settings], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    pw = dev.read_text().removeprefix("VAMO_ROOT_PASSWORD=").strip()
    assert len(pw) >= 12 and pw in r.stdout
    assert not settings.exists()
    assert oct(os.stat(dev).st_mode & 0o777) == "0o600"
    # kept on later runs; none made where the checkout provisions one
    subprocess.run([tool, dev, settings], check=True, capture_output=True)
    assert dev.read_text() == f"VAMO_ROOT_PASSWORD={pw}\n"
    settings.write_text(f"VAMO_ROOT_PASSWORD_HASH={HASH}\n")
    other = tmp_path / "other" / "dev-settings.local"
    subprocess.run([tool, other, settings], check=True, capture_output=True)
    assert not other.exists()
