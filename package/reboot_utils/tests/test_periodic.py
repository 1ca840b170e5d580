"""Scheduled reboots (/etc/init.d/periodic_reboot) and the modem restart
script /usr/sbin/reboot_modem.sh, in the virtual device."""
import shlex
import time

import pytest

from conftest import (CRONTAB, QUIET, VirtualDevice, board_with_modems, log_lines,
                      log_mark, reinit_calls, start_gsmd, uci_file)

TAG = "periodic_reboot"
ADMIN = "15 3 * * * /bin/sync\n"
PROBE_LINE = "*/5 * * * * /usr/sbin/ping_reboot.sh r \n"
ON = {"enable": "1"}


@pytest.fixture(scope="module")
def dev():
    with VirtualDevice(**QUIET) as d:
        yield d


def schedule(dev, instances):
    """Starts the service over the instances given; the crontab's lines and
    the log messages of the start."""
    dev.write("/etc/config/periodic_reboot", uci_file("reboot_instance", [
        (None, {k: v for k, v in i.items() if v is not None}) for i in instances]))
    dev.write(CRONTAB, ADMIN + PROBE_LINE)
    mark = log_mark(dev)
    r = dev.exec("/etc/init.d/periodic_reboot start")
    assert r.returncode == 0 and r.stderr == ""
    text = dev.read(CRONTAB)
    assert text.startswith(ADMIN + PROBE_LINE)
    return text[len(ADMIN + PROBE_LINE):].splitlines(), log_lines(dev, TAG, mark)


WHEN = {"minute": "00", "hour": "12", "days": "mon"}


@pytest.mark.parametrize("instance, line, messages", [
    ({**ON, "action": "1", **WHEN}, "00 12 * * mon /sbin/reboot # periodic_reboot", []),
    ({**ON, "action": "2", "modem": "1", **WHEN},
     "00 12 * * mon /usr/sbin/reboot_modem.sh 1 # periodic_reboot", []),
    ({**ON, "action": "2", **WHEN}, "00 12 * * mon /usr/sbin/reboot_modem.sh  # periodic_reboot", []),
    ({**ON, "action": "1", "minute": "05", "hour": "7", "days": "mon,wed,fri"},
     "05 7 * * mon,wed,fri /sbin/reboot # periodic_reboot", []),
    ({**ON, "action": "1", "minute": "*/15", "hour": "8-17", "days": "*"},
     "*/15 8-17 * * * /sbin/reboot # periodic_reboot", []),
    # a modem id that is never written is not looked at
    ({**ON, "action": "1", "modem": "a;b", **WHEN}, "00 12 * * mon /sbin/reboot # periodic_reboot", []),
    ({**ON, "action": "2", "modem": "LTE_1.a-b", **WHEN},
     "00 12 * * mon /usr/sbin/reboot_modem.sh LTE_1.a-b # periodic_reboot", []),
    # missing options: their messages, in order, and the line all the same
    ({**ON}, "  * *   # periodic_reboot",
     ["No action option provided", "No days option provided", "No hour option provided",
      "No minute option provided"]),
    ({**ON, "action": "7", "minute": "1", "hour": "2"}, "1 2 * *   # periodic_reboot",
     ["No days option provided"]),
    # not enabled with "1": nothing, and nothing said
    ({"enable": "0", "action": "1", **WHEN}, None, []),
    ({"enable": "yes", "action": "1", **WHEN}, None, []),
    ({"action": "1", **WHEN}, None, []),
])
def test_crontab_line_of_an_instance(dev, instance, line, messages):
    lines, logged = schedule(dev, [instance])
    assert lines == ([line] if line is not None else [])
    assert logged == messages


@pytest.mark.parametrize("option, value", [
    ("minute", "0 * * * * /bin/evil"),
    ("minute", "0;reboot"),
    ("hour", "1 2"),
    ("hour", "$(reboot)"),
    ("days", "mon\n* * * * * /bin/evil"),
    ("days", "mon#"),
    ("modem", "1 # x\n* * * * * /bin/evil"),
    ("modem", "1;reboot"),
    ("modem", "`reboot`"),
])
def test_a_value_that_could_change_the_line_keeps_the_instance_out(dev, option, value):
    good = {**ON, "action": "2", "modem": "1", **WHEN}
    lines, _ = schedule(dev, [good, good])
    dev.exec(f"uci set periodic_reboot.@reboot_instance[1].{option}={shlex.quote(value)} && "
             "uci commit periodic_reboot")
    mark = log_mark(dev)
    dev.exec("/etc/init.d/periodic_reboot restart")
    assert dev.read(CRONTAB) == ADMIN + PROBE_LINE + lines[0] + "\n"
    said = log_lines(dev, TAG, mark)
    assert len(said) == 1 and f"option {option}" in said[0]


def test_instances_in_order_and_each_once_after_start_reload_restart(dev):
    instances = [{**ON, "action": "1", "minute": "1", "hour": "2", "days": "tue"},
                 {"enable": "0", "action": "1", **WHEN},
                 {**ON, "action": "2", "modem": "2", "minute": "3", "hour": "4", "days": "sun"}]
    lines, _ = schedule(dev, instances)
    assert lines == ["1 2 * * tue /sbin/reboot # periodic_reboot",
                     "3 4 * * sun /usr/sbin/reboot_modem.sh 2 # periodic_reboot"]
    for action in ("start", "reload", "restart", "boot"):
        assert dev.exec(f"/etc/init.d/periodic_reboot {action}").returncode == 0
        assert dev.read(CRONTAB) == ADMIN + PROBE_LINE + "".join(l + "\n" for l in lines), action
    assert dev.exec("/etc/init.d/periodic_reboot stop").returncode == 0
    assert dev.read(CRONTAB) == ADMIN + PROBE_LINE


def test_reboot_modem_script(dev):
    dev.exec("rm -f /tmp/reinit")
    original = dev.read("/etc/board.json")
    try:
        # no gsmd: nothing happens, quietly
        r = dev.exec("/usr/sbin/reboot_modem.sh")
        assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
        start_gsmd(dev, {"modems": [{"id": "5"}, {"id": "6"}]})
        board_with_modems(dev, [{"id": "1", "primary": True}])
        # an argument is the id, whatever the board says; quotes stay in the string
        for arg in ("2", "'a\"b'"):
            assert dev.exec(f"/usr/sbin/reboot_modem.sh {arg}").returncode == 0
        # no argument or an empty one: the board's choice, else gsmd's first
        dev.exec("/usr/sbin/reboot_modem.sh ''")
        board_with_modems(dev, None)
        dev.exec("/usr/sbin/reboot_modem.sh")
        assert reinit_calls(dev) == [{"id": "2"}, {"id": 'a"b'}, {"id": "1"}, {"id": "5"}]
    finally:
        dev.write("/etc/board.json", original)


def test_an_instance_due_next_minute_reboots_the_device():
    with VirtualDevice(**QUIET) as dev:
        # at least 5 s of the minute left for the start, else the one after
        while int(dev.exec("date +%S").stdout) > 54:
            time.sleep(1)
        minute, hour, day = dev.exec("date -D %s -d $(( $(date +%s) + 60 )) '+%M %H %a'") \
            .stdout.split()
        dev.write("/etc/config/periodic_reboot", uci_file("reboot_instance", [
            (None, {**ON, "action": "1", "minute": minute, "hour": hour, "days": day.lower()})]))
        dev.exec("/etc/init.d/periodic_reboot reload")
        assert dev.read(CRONTAB) == f"{minute} {hour} * * {day.lower()} /sbin/reboot # periodic_reboot\n"
        dev.wait_for(lambda: not dev.running(), timeout=80, interval=1, what="device ended")
        assert "- reboot -" in dev.console()
