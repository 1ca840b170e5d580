"""The two services' edits of the shared root crontab when things go wrong
in the device: a full file system, a read-only /var, other writers at the
same time, an edit killed part-way."""
import contextlib

import pytest

from conftest import CRONTAB, QUIET, RULE, VirtualDevice, log_lines, log_mark, uci_file

REFUSAL = "Cannot edit /etc/crontabs/root: "
PROBE_LINE = "*/5 * * * * /usr/sbin/ping_reboot.sh a \n"
PERIODIC_LINE = "00 12 * * mon /sbin/reboot # periodic_reboot\n"


@pytest.fixture(scope="module")
def dev():
    with VirtualDevice(**QUIET) as d:
        d.write("/etc/config/ping_reboot", uci_file("ping_reboot", [("a", {**RULE, "time": "5"})]))
        d.write("/etc/config/periodic_reboot", uci_file("reboot_instance", [
            (None, {"enable": "1", "action": "1", "days": "mon", "hour": "12", "minute": "00"})]))
        yield d


def admin_table(lines):
    """An administrator's table of LINES lines, with one line of each
    service among them."""
    text = "".join(f"{i % 60} 3 * * * /bin/echo administrator's line {i}\n" for i in range(lines))
    return PROBE_LINE + text + PERIODIC_LINE


@contextlib.contextmanager
def small_etc(dev, free_kib):
    """/etc on a tmpfs of its own, a copy of the device's, with only
    FREE_KIB KiB left free."""
    dev.exec("rm -rf /tmp/etc.copy && cp -a /etc /tmp/etc.copy && "
             "mount -t tmpfs -o size=4m tmpfs /etc && cp -a /tmp/etc.copy/. /etc/", check=True)
    try:
        dev.exec("dd if=/dev/zero of=/etc/.fill bs=1024 2>/dev/null; rm /etc/.fill; "
                 "free=$(df -k /etc | awk 'NR==2 {print $4}'); "
                 f"dd if=/dev/zero of=/etc/.fill bs=1024 count=$((free - {free_kib})) 2>/dev/null",
                 check=True)
        yield
    finally:
        dev.exec("umount -l /etc")


@pytest.mark.parametrize("command, lines, free_kib", [
    ("ping_reboot stop", 203, 0),
    ("ping_reboot start", 300, 0),
    ("periodic_reboot stop", 300, 8),
    ("periodic_reboot start", 300, 8),
])
def test_a_full_file_system_leaves_the_table_whole(dev, command, lines, free_kib):
    table = admin_table(lines)
    dev.write(CRONTAB, table)
    with small_etc(dev, free_kib):
        mark = log_mark(dev)
        r = dev.exec(f"/etc/init.d/{command}")
        assert r.returncode != 0
        assert REFUSAL in r.stderr
        assert dev.read(CRONTAB) == table
        assert dev.exec("ls -a /etc | grep -c '^crontabs\\.'").stdout.strip() == "0"
        tag = command.split()[0]
        assert [line for line in log_lines(dev, tag, mark) if line.startswith(REFUSAL)] == [
            REFUSAL + "the new table could not be written in full; the table stays as it was"]


def test_a_read_only_var_is_a_failure_that_leaves_the_table(dev):
    table = admin_table(3)
    dev.write(CRONTAB, table)
    # (/var is a link to /tmp, and remount wants the mount's own path)
    dev.exec("mount -t tmpfs -o ro tmpfs /tmp/lock", check=True)
    try:
        for service in ("ping_reboot", "periodic_reboot"):
            for action in ("stop", "start"):
                mark = log_mark(dev)
                # The platform's own lock around stop cannot be taken there
                # either; the command runs as if called under it.
                r = dev.exec(f"RC_LOCKED=/var/lock/procd_{service}.lock /etc/init.d/{service} {action}")
                assert r.returncode != 0, (service, action)
                assert dev.read(CRONTAB) == table
                want = REFUSAL + ("cannot create the lock /var/lock/crontabs_root.lock; "
                                  "the table stays as it was")
                assert want in log_lines(dev, service, mark), (service, action)
    finally:
        dev.exec("umount /tmp/lock")


def test_lines_appended_by_another_writer_during_edits_are_all_kept(dev):
    dev.write(CRONTAB, admin_table(20))
    # Another writer appends a line every 3 ms while the service keeps
    # rewriting the table (an edit may well wait until the appends stop).
    dev.exec("rm -f /tmp/appender.done; (i=0; while [ $i -lt 300 ]; do "
             f"echo \"59 23 * * * /bin/echo appended $i\" >> {CRONTAB}; usleep 3000; i=$((i + 1)); "
             "done; touch /tmp/appender.done) </dev/null >/dev/null 2>&1 &")
    r = dev.exec("n=0; while [ ! -e /tmp/appender.done ]; do "
                 "/etc/init.d/ping_reboot restart >/dev/null || exit 1; n=$((n + 1)); done; echo $n",
                 timeout=300)
    assert r.returncode == 0, r.stderr
    assert int(r.stdout) >= 1
    text = dev.read(CRONTAB)
    appended = [line for line in text.splitlines() if "/bin/echo appended " in line]
    assert appended == [f"59 23 * * * /bin/echo appended {i}" for i in range(300)]
    assert text.count(PROBE_LINE) == 1 and text.count(PERIODIC_LINE) == 1


def test_an_edit_keeps_mode_and_owner_and_clears_what_a_killed_edit_left(dev):
    dev.write(CRONTAB, admin_table(3))
    dev.exec(f"chmod 0640 {CRONTAB} && chown 12:34 {CRONTAB}")
    # A killed edit's new table and a second name of the old one.
    for leftover in ("/etc/crontabs.root.Ab3xYz", "/etc/crontabs.root.q9W2ee"):
        dev.write(leftover, admin_table(3))
    for action in ("stop", "start"):
        assert dev.exec(f"/etc/init.d/ping_reboot {action}").returncode == 0
        assert dev.exec(f"stat -c '%a %u:%g' {CRONTAB}").stdout == "640 12:34\n"
    assert dev.exec("ls -a /etc | grep '^crontabs\\.'").stdout == ""
    assert dev.read(CRONTAB).endswith(PERIODIC_LINE + PROBE_LINE)
