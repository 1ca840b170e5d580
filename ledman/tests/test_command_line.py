"""The manager's command line, run without a bus: every accepted command
line ends at the bus connection (status 255) after the configuration was
read, so nothing but the parse shows on standard output."""
import os
import shutil
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
from ledman_rig import namespaces_available, run_isolated, short_tmpdir, uci_text  # noqa: E402

HELP = ("Usage: led [options]\n"
        "\n"
        "LED Daemon\n"
        "\n"
        "\n"
        "    -h, --help        show this help message and exit\n"
        "    -p, --path=<str>  Path to configuration file\n"
        "\n"
        "\n")
NO_BUS = "Failed to connect to ubus\n"


@pytest.fixture(scope="module")
def tmp():
    if not namespaces_available():
        pytest.skip("no private mount namespaces here")
    d = short_tmpdir()
    os.mkdir(os.path.join(d, "conf"))
    with open(os.path.join(d, "conf", "cellular_led"), "w") as f:
        f.write(uci_text([{"modem_id": "LTE1", "signal_led": "/sys/x/sig1",
                           "network_led": "/sys/x/net1"}]))
    yield d
    shutil.rmtree(d, ignore_errors=True)


# (arguments, standard output, standard error, status); C is the directory
# holding a valid cellular_led.
CASES = [
    (["-p", "C"], "path: C\n", NO_BUS, 255),
    (["-pC"], "path: C\n", NO_BUS, 255),
    (["--path=C"], "path: C\n", NO_BUS, 255),
    (["--path", "C"], "path: C\n", NO_BUS, 255),
    (["-p", "/a", "--path", "/b", "-p", "C"], "path: C\n", NO_BUS, 255),
    (["word", "-", "-p", "C", "more"], "path: C\n", NO_BUS, 255),
    (["-p", "C", "--", "-x", "--help"], "path: C\n", NO_BUS, 255),
    (["-h"], HELP, "", 0),
    (["--help"], HELP, "", 0),
    (["-p", "C", "-h"], HELP, "", 0),
    (["word", "--help", "-x"], HELP, "", 0),
    (["-hp"], HELP, "", 0),
    (["-hx"], HELP, "", 0),
    (["-x"], HELP, "error: unknown option `-x`\n", 1),
    (["-xh"], HELP, "error: unknown option `-xh`\n", 1),
    (["--pa=/x"], HELP, "error: unknown option `--pa=/x`\n", 1),
    (["--pa", "/x"], HELP, "error: unknown option `--pa`\n", 1),
    (["--paths=/x"], HELP, "error: unknown option `--paths=/x`\n", 1),
    (["--no-help"], HELP, "error: unknown option `--no-help`\n", 1),
    (["--no-path=/x"], HELP, "error: unknown option `--no-path=/x`\n", 1),
    (["-p", "C", "-y"], HELP, "error: unknown option `-y`\n", 1),
    (["-p"], "", "error: option `-p` requires a value\n", 1),
    (["-p", "C", "-p"], "", "error: option `-p` requires a value\n", 1),
    (["--path"], "", "error: option `--path` requires a value\n", 1),
    (["-ph"], "path: h\n", None, 255),
]


def expand(value, tmp):
    conf = os.path.join(tmp, "conf")
    return value.replace("C", conf) if value in ("C", "-pC", "--path=C") else value


@pytest.mark.parametrize("args,stdout,stderr,status", CASES, ids=[" ".join(c[0]) for c in CASES])
def test_command_line(tmp, args, stdout, stderr, status):
    conf = os.path.join(tmp, "conf")
    r = run_isolated([expand(a, tmp) for a in args], tmp)
    assert r.returncode == status
    assert r.stdout.decode() == stdout.replace("path: C", "path: " + conf)
    if stderr is not None:
        assert r.stderr.decode() == stderr


def test_value_may_begin_with_a_dash(tmp):
    # The word after -p is its value even when it looks like an option; no
    # such directory exists, so the package is reported missing.
    r = run_isolated(["-p", "-x"], tmp)
    assert r.returncode == 255
    assert r.stdout == b"path: -x\n"
    assert r.stderr.decode().endswith(NO_BUS)
    assert "cellular_led" in r.stderr.decode()


def test_unsafe_path_is_refused_at_start(tmp):
    d = os.path.join(tmp, "unsafe")
    os.mkdir(d)
    with open(os.path.join(d, "cellular_led"), "w") as f:
        f.write(uci_text([{"modem_id": "LTE1", "signal_led": "/sys/x/sig1;reboot",
                           "network_led": "/sys/x/net1"}]))
    r = run_isolated(["-p", d], tmp)
    assert r.returncode == 255
    lines = r.stderr.decode().splitlines()
    assert len(lines) == 2 and lines[1] == NO_BUS.strip()
    assert lines[0].startswith("Ignoring signal_led of modem section ")
