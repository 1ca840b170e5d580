"""The probe scheduler /etc/init.d/ping_reboot and its cron lines, with the
real BusyBox crond of the device."""
import pytest

from conftest import (CRONTAB, QUIET, RULE, VirtualDevice, log_lines, uci_file, uci_get)

PROBE = "/usr/sbin/ping_reboot.sh"
ADMIN = "15 3 * * * /bin/sync\n"
PERIODIC = "00 12 * * mon /sbin/reboot # periodic_reboot\n"


@pytest.fixture(scope="module")
def dev():
    with VirtualDevice(**QUIET) as d:
        yield d


def start_with(dev, sections, crontab=None):
    dev.write("/etc/config/ping_reboot", uci_file("ping_reboot", sections))
    if crontab is None:
        dev.exec(f"rm -f {CRONTAB}")
    else:
        dev.write(CRONTAB, crontab)
    r = dev.exec("/etc/init.d/ping_reboot start")
    assert r.returncode == 0, r.stderr
    return dev.read(CRONTAB) if dev.exists(CRONTAB) else None


def line(fields, section):
    return f"{fields} {PROBE} {section} \n"


def test_each_interval_gets_its_line(dev):
    cases = [  # (section, options, fields or None)
        ("m30", {"time": "30"}, "0,30 * * * *"),
        ("m60", {"time": "60"}, "0 */1 * * *"),
        ("m120", {"time": "120"}, "0 */2 * * *"),
        ("m1", {"time": "1"}, "*/1 * * * *"),
        ("m5", {"time": "5"}, "*/5 * * * *"),
        ("m15", {"time": "15"}, "*/15 * * * *"),
        ("notime", {}, "*/0 * * * *"),
        ("yes", {"enable": "yes", "time": "2"}, "*/2 * * * *"),
        ("noenable", {"enable": None, "time": "3"}, None),
        ("off", {"enable": "0", "time": "4"}, None),
        ("word", {"time": "five"}, None),
        ("cmd", {"time": "5 * * * * /bin/evil #"}, None),
        ("neg", {"time": "-5"}, None),
    ]
    sections = []
    for name, opts, _ in cases:
        o = {"enable": "1", "current_try": "7", **opts}
        sections.append((name, {k: v for k, v in o.items() if v is not None}))
    text = start_with(dev, sections, ADMIN)
    assert text == ADMIN + "".join(line(f, n) for n, _, f in cases if f)
    # every rule that counts as on starts its count again; the others keep theirs
    counts = {n: uci_get(dev, f"ping_reboot.{n}.current_try") for n, _, _ in cases}
    assert counts == {n: "7" if n in ("off", "noenable") else "0" for n, _, _ in cases}
    # cron runs: it was started though nothing had started it at boot
    assert dev.exec("pidof crond").returncode == 0


def test_the_shipped_packages_write_no_line_and_start_still_restarts_cron():
    with VirtualDevice(**QUIET) as dev:
        # at boot both services found nothing to schedule: no crontab, no cron
        assert dev.exec("ls -A /etc/crontabs").stdout == ""
        assert dev.exec("pidof crond").returncode != 0
        dev.write(CRONTAB, ADMIN)
        assert dev.exec("/etc/init.d/ping_reboot start").returncode == 0
        assert dev.read(CRONTAB) == ADMIN
        assert dev.exec("pidof crond").returncode == 0


def test_start_reload_restart_keep_each_line_once_after_foreign_lines(dev):
    rules = [("a", {**RULE, "time": "5"}), ("b", {**RULE, "time": "30"})]
    own = line("*/5 * * * *", "a") + line("0,30 * * * *", "b")
    start_with(dev, rules, ADMIN + line("*/9 * * * *", "a") + PERIODIC)
    for action in ("start", "reload", "restart", "start"):
        assert dev.exec(f"/etc/init.d/ping_reboot {action}").returncode == 0
        assert dev.read(CRONTAB) == ADMIN + PERIODIC + own, action


def test_stop_removes_only_its_own_lines(dev):
    foreign = [ADMIN, PERIODIC, "*/5 * * * * /bin/echo ping_reboot\n"]
    admins_probe = "0 * * * * /usr/sbin/ping_reboot.sh x\n"
    start_with(dev, [("a", RULE)], "".join(foreign) + admins_probe)
    assert dev.exec("/etc/init.d/ping_reboot stop").returncode == 0
    assert dev.read(CRONTAB) == "".join(foreign)
    # and the scheduled reboots' stop leaves the probe's lines alone
    dev.exec("/etc/init.d/ping_reboot start")
    dev.exec("/etc/init.d/periodic_reboot stop")
    assert dev.read(CRONTAB) == ADMIN + foreign[2] + line("*/1 * * * *", "a")


@pytest.mark.parametrize("service", ["ping_reboot", "periodic_reboot"])
def test_stop_without_a_crontab_is_silent(dev, service):
    dev.exec(f"rm -f {CRONTAB}")
    r = dev.exec(f"/etc/init.d/{service} stop")
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    assert not dev.exists(CRONTAB)


def test_stop_ends_running_probes(dev):
    # A probe waiting for an answer that is slow to come.
    dev.write("/usr/sbin/ping", "#!/bin/sh\nsleep 60\n", mode=0o755)
    try:
        start_with(dev, [("slow", RULE)])
        dev.exec(f"{PROBE} slow </dev/null >/dev/null 2>&1 &")
        dev.wait_for(lambda: dev.exec("pidof ping_reboot.sh").returncode == 0, timeout=10)
        assert dev.exec("/etc/init.d/ping_reboot stop").returncode == 0
        dev.wait_for(lambda: dev.exec("pidof ping_reboot.sh").returncode != 0, timeout=10,
                     what="probe ended")
    finally:
        dev.exec("rm -f /usr/sbin/ping; killall sleep 2>/dev/null")


def test_the_two_services_never_lose_each_others_lines(dev):
    dev.write("/etc/config/periodic_reboot", uci_file("reboot_instance", [
        (None, {"enable": "1", "action": "1", "days": "mon", "hour": "1", "minute": "2"})]))
    start_with(dev, [("a", RULE)])
    # A grep ahead of BusyBox's on PATH that lingers after reading widens
    # each rewrite of the crontab, so that the two starts meet inside it.
    dev.write("/usr/sbin/grep", '#!/bin/sh\n/bin/grep "$@"\nrc=$?\nsleep 0.5\nexit $rc\n',
              mode=0o755)
    try:
        rounds = 3
        dev.exec(f"for i in $(seq {rounds}); do printf '%s' '{ADMIN}' > {CRONTAB}; "
                 "/etc/init.d/ping_reboot start >/dev/null & "
                 "/etc/init.d/periodic_reboot start >/dev/null & wait; "
                 f"cat {CRONTAB}; echo '--'; done > /tmp/rounds", timeout=180)
    finally:
        dev.exec("rm -f /usr/sbin/grep")
    want = sorted([ADMIN, line("*/1 * * * *", "a"), "2 1 * * mon /sbin/reboot # periodic_reboot\n"])
    got = [sorted(r.splitlines(keepends=True)) for r in dev.read("/tmp/rounds").split("--\n")[:-1]]
    assert got == [want] * rounds


def test_a_change_of_the_package_reloads_the_service(dev):
    start_with(dev, [("a", {**RULE, "time": "5"})], ADMIN)
    dev.exec("uci set ping_reboot.a.time=15 && uci commit ping_reboot && "
             "ubus call service event '{\"type\":\"config.change\",\"data\":{\"package\":\"ping_reboot\"}}'")
    dev.wait_for(lambda: dev.read(CRONTAB) == ADMIN + line("*/15 * * * *", "a"), timeout=15,
                 what="lines rewritten")


def test_cron_runs_the_probes_every_minute():
    # The wget rule's run also shows that cron's shell reaches the platform's
    # fetch tool by its name, before BusyBox's applet of that name.
    rules = [("live", {**RULE, "time": "1", "retry": "9"}),
             ("web", {**RULE, "time": "1", "retry": "9", "type": "wget",
                      "host": "http://127.0.0.1:8080/ok"})]
    with VirtualDevice(files={"/etc/config/ping_reboot": uci_file("ping_reboot", rules),
                              "/www/ok": "up\n"}, **QUIET) as dev:
        # the boot's start wrote the lines and started cron
        assert dev.read(CRONTAB) == line("*/1 * * * *", "live") + line("*/1 * * * *", "web")
        dev.exec("httpd -p 127.0.0.1:8080 -h /www")
        dev.wait_for(lambda: {"Ping URL successful.", "Wget URL successful."} <=
                     set(log_lines(dev, "ping_reboot.sh")),
                     timeout=130, interval=1, what="a probe run of each rule from cron")
        assert f"cmd {PROBE} live" in dev.log() and f"cmd {PROBE} web" in dev.log()
