"""One probe run (/usr/sbin/ping_reboot.sh SECTION) as cron starts it in the
device: its counting, its probes, its actions and its choice of modem."""
import shlex

import pytest

from conftest import (DEAD, QUIET, RULE, VirtualDevice, add_dead_end, board_with_modems,
                      log_lines, log_mark, reinit_calls, start_gsmd, stop_gsmd, uci_file,
                      uci_get)

TAG = "ping_reboot.sh"
# Each rule's download file is this followed by "." and its section name.
DOWNLOAD = "/tmp/wget_check_file"
WWW = "http://127.0.0.1:8080"


@pytest.fixture(scope="module")
def dev():
    with VirtualDevice(**QUIET) as d:
        add_dead_end(d)
        # /cgi-bin/slow sends a byte a second for ever: each read comes in
        # well within any -T, the whole fetch never ends.
        d.exec("mkdir -p /tmp/www/cgi-bin && echo up > /tmp/www/ok && : > /tmp/www/empty && "
               "httpd -p 127.0.0.1:8080 -h /tmp/www")
        d.write("/tmp/www/cgi-bin/slow", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                "while :; do printf x; sleep 1; done\n", mode=0o755)
        d.original_board = d.read("/etc/board.json")
        yield d


@pytest.fixture
def rule(dev):
    """rule(**options): the package holds one rule `r` (RULE with the options
    given; None drops one); returns a function that runs the probe once and
    gives the log lines of that run."""
    dev.exec("rm -f /tmp/reinit")
    dev.write("/etc/board.json", dev.original_board)
    if dev.exec("ubus list gsmd").returncode == 0:
        stop_gsmd(dev)

    def make(**options):
        opts = {k: v for k, v in {**RULE, **options}.items() if v is not None}
        dev.write("/etc/config/ping_reboot", uci_file("ping_reboot", [("r", opts)]))

        def run(arg="r"):
            mark = log_mark(dev)
            r = dev.exec(f"/usr/sbin/ping_reboot.sh {arg}", timeout=30)
            assert r.stdout == "" and r.stderr == ""
            return log_lines(dev, TAG, mark)
        return run
    return make


def test_failed_runs_count_up_fire_the_action_and_start_again(dev, rule):
    run = rule(host=DEAD, retry="2", action="2", modem="1")
    start_gsmd(dev)
    seen = []
    for _ in range(5):
        lines = run()
        seen.append((lines, uci_get(dev, "ping_reboot.r.current_try"), len(reinit_calls(dev))))
    retrying = ["Can't ping URL.", "Will be retrying ping"]
    firing = ["Can't ping URL.", "Restarting modem after 2 unsuccessful tries"]
    assert seen == [(retrying, "1", 0), (firing, "0", 1), (retrying, "1", 1),
                    (firing, "0", 2), (retrying, "1", 2)]
    assert reinit_calls(dev) == [{"id": "1"}, {"id": "1"}]


def test_retry_1_fires_on_the_first_failure_and_a_success_clears_the_count(dev, rule):
    run = rule(host=DEAD, retry="1", action="3")
    # action 3 does nothing and says nothing
    assert run() == ["Can't ping URL."]
    assert uci_get(dev, "ping_reboot.r.current_try") == "0"

    run = rule(host=DEAD, retry="9")
    run(), run()
    assert uci_get(dev, "ping_reboot.r.current_try") == "2"
    dev.exec("uci set ping_reboot.r.host=127.0.0.1 && uci commit ping_reboot")
    assert run() == ["Ping URL successful."]
    assert uci_get(dev, "ping_reboot.r.current_try") == "0"


@pytest.mark.parametrize("type_, host, expected", [
    ("ping", "127.0.0.1", "Ping URL successful."),
    ("ping", DEAD, "Can't ping URL."),
    (None, "127.0.0.1", "Ping URL successful."),     # no type: ping
    ("wgett", DEAD, "Can't ping URL."),               # misspelt: ping
    ("wget", WWW + "/ok", "Wget URL successful."),
    ("wget", "127.0.0.1:8080/ok", "Wget URL successful."),  # no scheme
    ("wget", WWW + "/empty", "Can't wget URL."),      # an empty body is no answer
    ("wget", WWW + "/nosuch", "Can't wget URL."),     # 404
    ("wget", "http://127.0.0.1:1/", "Can't wget URL."),  # nobody listening
    ("wget", f"http://{DEAD}/", "Can't wget URL."),  # nobody answering
])
def test_probe_outcomes(dev, rule, type_, host, expected):
    run = rule(type=type_, host=host, retry="5")
    lines = run()
    assert lines[0] == expected
    assert uci_get(dev, "ping_reboot.r.current_try") == ("0" if "successful" in expected else "1")
    assert not dev.exec(f"ls -la {DOWNLOAD}*").stdout


def test_probe_commands_take_every_value_as_one_argument(dev, rule):
    # Recording stand-ins ahead of the real tools on PATH.
    record = '#!/bin/sh\nfor a in "$@"; do printf "[%s]" "$a"; done > /tmp/argv\nexit 1\n'
    dev.write("/usr/sbin/ping", record, mode=0o755)
    dev.write("/usr/sbin/wget", record, mode=0o755)
    try:
        for type_, host, time_out, size, argv in [
            ("ping", "-c 9 x", "1", "56", "[-W][1][-s][56][-q][-c][1][--][-c 9 x]"),
            ("ping", "a b; reboot", "2 3", "$(reboot)",
             "[-W][2 3][-s][$(reboot)][-q][-c][1][--][a b; reboot]"),
            ("wget", "-O/etc/passwd http://x/", "1", "",
             "[-q][-T][1][-O][/tmp/wget_check_file.r][--][-O/etc/passwd http://x/]"),
        ]:
            run = rule(type=type_, host=host, time_out=time_out, packet_size=size, retry="9")
            run()
            assert dev.read("/tmp/argv") == argv
        assert dev.running()
    finally:
        dev.exec("rm -f /usr/sbin/ping /usr/sbin/wget")


@pytest.mark.parametrize("stored, after", [
    (None, "1"), ("", "1"), ("abc", "1"), ("-3", "1"), ("1 2", "1"),
    ("08", "9"), ("007", "8"), ("99999999999999999999", "1"),
])
def test_a_stored_count_that_is_no_plain_number_counts_as_0(dev, rule, stored, after):
    run = rule(host=DEAD, retry="100", current_try=stored)
    assert run() == ["Can't ping URL.", "Will be retrying ping"]
    assert uci_get(dev, "ping_reboot.r.current_try") == after


@pytest.mark.parametrize("retry", [None, "two", ""])
def test_a_retry_that_is_no_number_never_fires(dev, rule, retry):
    run = rule(host=DEAD, retry=retry, action="2", modem="1")
    start_gsmd(dev)
    for n in ("1", "2", "3"):
        assert run() == ["Can't ping URL.", "Will be retrying ping"]
        assert uci_get(dev, "ping_reboot.r.current_try") == n
    assert reinit_calls(dev) == []


@pytest.mark.parametrize("enable", ["0", "yes", None])
def test_a_rule_not_enabled_with_1_does_nothing(dev, rule, enable):
    run = rule(enable=enable, host=DEAD, retry="1", action="2")
    start_gsmd(dev, {"modems": [{"id": "1"}]})
    before = dev.read("/etc/config/ping_reboot")
    assert run() == []
    assert dev.read("/etc/config/ping_reboot") == before
    assert reinit_calls(dev) == []


def test_no_argument_or_no_such_section_does_nothing(dev, rule):
    rule(host=DEAD, retry="1")
    before = dev.read("/etc/config/ping_reboot")
    for arg in ("", "nosuch", "'r.host'"):
        r = dev.exec(f"/usr/sbin/ping_reboot.sh {arg}")
        assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    assert dev.read("/etc/config/ping_reboot") == before


def test_action_2_sends_the_modem_id_as_one_json_string(dev, rule):
    start_gsmd(dev)
    for modem in ("2", 'a"b\\c\'d', "x y"):
        run = rule(host=DEAD, retry="1", action="2")
        dev.exec(f"uci set ping_reboot.r.modem={shlex.quote(modem)} && uci commit ping_reboot")
        assert run() == ["Can't ping URL.", "Restarting modem after 1 unsuccessful tries"]
    assert reinit_calls(dev) == [{"id": "2"}, {"id": 'a"b\\c\'d'}, {"id": "x y"}]


def test_action_2_with_no_modem_anywhere_sends_an_empty_id(dev, rule):
    run = rule(host=DEAD, retry="1", action="2")
    start_gsmd(dev, {"modems": []})
    assert run() == ["Can't ping URL.", "Restarting modem after 1 unsuccessful tries"]
    assert uci_get(dev, "ping_reboot.r.modem") is None
    assert reinit_calls(dev) == [{"id": ""}]
    # without gsmd the call does nothing, and the run goes on regardless
    stop_gsmd(dev)
    assert run() == ["Can't ping URL.", "Restarting modem after 1 unsuccessful tries"]
    assert uci_get(dev, "ping_reboot.r.current_try") == "0"


ENTRY = lambda id_, **kw: {"id": id_, **kw}  # noqa: E731


@pytest.mark.parametrize("board, gsmd, chosen", [
    # primary before built-in, wherever it stands
    ([ENTRY("1", builtin=True), ENTRY("2", primary=True), ENTRY("3", builtin=True)], None, "2"),
    # of several built-in ones the last
    ([ENTRY("1", builtin=True), ENTRY("2"), ENTRY("3", builtin=True)], None, "3"),
    # false counts as set, null and "" do not
    ([ENTRY("1"), ENTRY("2", builtin=False), ENTRY("3", builtin=None)], None, "2"),
    ([ENTRY("1", primary=None), ENTRY("2", builtin="")], {"modems": [ENTRY("7")]}, "7"),
    # an entry without id is passed over
    ([{"primary": True}, ENTRY("4", builtin=True)], None, "4"),
    # the board's modems as an object, in document order
    ({"b": ENTRY("5", builtin=True), "a": ENTRY("6", builtin=True)}, None, "6"),
    # no board modems: gsmd's first, as an array or as an object
    (None, {"modems": [ENTRY("8"), ENTRY("9")]}, "8"),
    (None, {"modems": {"z": ENTRY("10"), "y": ENTRY("11")}}, "10"),
    ([ENTRY("1")], {"modems": [ENTRY("12")]}, "12"),
    # an id that is no string counts as none (never jshn's name for it)
    (None, {"modems": [{"id": {"x": "1"}}]}, None),
    (None, {"modems": [{"id": ["1"]}, ENTRY("13")]}, None),
    ([{"id": {"x": "1"}, "primary": True}, ENTRY("2", builtin=True)], None, "2"),
    # keys are single words, never split or expanded
    ({"a b": ENTRY("1", primary=True), "c": ENTRY("2", builtin=True)}, None, "1"),
    ({"*": ENTRY("1", primary=True), "c": ENTRY("2", builtin=True)}, None, "1"),
    (None, {"modems": {"x  *": ENTRY("14"), "x": ENTRY("15")}}, "14"),
    # none anywhere
    (None, {"modems": []}, None),
    (None, {"other": 1}, None),
    (None, None, None),
])
def test_modem_choice(dev, rule, board, gsmd, chosen):
    # action 3 and a good target: the choice is made anyway, before probing
    run = rule(action="3")
    board_with_modems(dev, board)
    if gsmd is not None:
        start_gsmd(dev, gsmd)
    assert run() == ["Ping URL successful."]
    assert uci_get(dev, "ping_reboot.r.modem") == chosen
    # reboot_modem.sh without an argument makes the same choice
    if gsmd is None:
        start_gsmd(dev, {"modems": []})
    assert dev.exec("/usr/sbin/reboot_modem.sh").returncode == 0
    assert reinit_calls(dev) == [{"id": chosen or ""}]


def test_a_stored_modem_is_kept(dev, rule):
    run = rule(modem="2")
    board_with_modems(dev, [ENTRY("1", primary=True)])
    run()
    assert uci_get(dev, "ping_reboot.r.modem") == "2"


def test_the_download_file_is_never_followed_when_planted_as_a_link(dev, rule):
    run = rule(type="wget", host=WWW + "/ok", retry="5")
    dev.write("/tmp/victim", "keep\n")
    for target in ("/tmp/victim", "/tmp/absent"):
        dev.exec(f"ln -sfn {target} {DOWNLOAD}.r")
        assert run() == ["Wget URL successful."]
        assert dev.read("/tmp/victim") == "keep\n"
        assert not dev.exists("/tmp/absent")
        assert not dev.exec(f"ls -la {DOWNLOAD}*").stdout


def test_wget_rules_that_start_together_each_get_their_own_answer(dev, rule):
    rule()
    rules = [("good", {**RULE, "type": "wget", "host": WWW + "/ok", "retry": "100"}),
             ("bad", {**RULE, "type": "wget", "host": WWW + "/empty", "retry": "100"})]
    dev.write("/etc/config/ping_reboot", uci_file("ping_reboot", rules))
    mark = log_mark(dev)
    dev.exec("for i in 1 2 3 4 5 6; do /usr/sbin/ping_reboot.sh good & "
             "/usr/sbin/ping_reboot.sh bad & wait; done", timeout=60)
    lines = log_lines(dev, TAG, mark)
    assert sorted(lines) == sorted(["Wget URL successful."] * 6 +
                                   ["Can't wget URL.", "Will be retrying wget"] * 6)
    assert uci_get(dev, "ping_reboot.good.current_try") == "0"
    assert dev.exec(f"ls {DOWNLOAD}*").stdout == ""


def running(dev, name):
    return dev.exec(f"pidof {name}").returncode == 0


def test_a_slow_fetch_ends_at_its_time_out_and_holds_up_no_other_rule(dev, rule):
    rule()
    rules = [("slow", {**RULE, "type": "wget", "host": WWW + "/cgi-bin/slow", "time_out": "15",
                       "retry": "100"}),
             ("good", {**RULE, "type": "wget", "host": WWW + "/ok", "retry": "100"})]
    dev.write("/etc/config/ping_reboot", uci_file("ping_reboot", rules))
    mark = log_mark(dev)
    dev.exec("(/usr/sbin/ping_reboot.sh slow; touch /tmp/slow.done) </dev/null >/dev/null 2>&1 &")
    try:
        dev.wait_for(lambda: running(dev, "wget"), timeout=10, what="the slow fetch")
        # the other rule's run is done while the slow one still fetches
        assert dev.exec("/usr/sbin/ping_reboot.sh good", timeout=30).returncode == 0
        assert log_lines(dev, TAG, mark) == ["Wget URL successful."]
        assert running(dev, "wget")
        # and the slow one ends by itself, failed, its fetch with it
        dev.wait_for(lambda: dev.exists("/tmp/slow.done"), timeout=60, what="the slow run's end")
        assert log_lines(dev, TAG, mark)[1:] == ["Can't wget URL.", "Will be retrying wget"]
        assert not running(dev, "wget")
        assert dev.exec(f"ls {DOWNLOAD}*").stdout == ""
    finally:
        dev.exec("killall -9 wget ping_reboot.sh 2>/dev/null; rm -f /tmp/slow.done")


def test_the_schedulers_stop_ends_running_probes_with_their_fetch_and_ping(dev, rule):
    rule()
    rules = [("slow", {**RULE, "type": "wget", "host": WWW + "/cgi-bin/slow", "time_out": "600"}),
             ("dead", {**RULE, "host": DEAD, "time_out": "600"})]
    dev.write("/etc/config/ping_reboot", uci_file("ping_reboot", rules))
    try:
        for section in ("slow", "dead"):
            dev.exec(f"/usr/sbin/ping_reboot.sh {section} </dev/null >/dev/null 2>&1 &")
        dev.wait_for(lambda: running(dev, "wget") and running(dev, "ping"), timeout=10,
                     what="both probes waiting for their answer")
        assert dev.exec("/etc/init.d/ping_reboot stop").returncode == 0
        dev.wait_for(lambda: not any(running(dev, n) for n in ("ping_reboot.sh", "wget", "ping")),
                     timeout=10, what="probes, fetch and ping ended")
    finally:
        dev.exec("killall -9 wget ping ping_reboot.sh 2>/dev/null")


def test_a_count_that_cannot_be_stored_is_logged(dev, rule):
    run = rule(host=DEAD)
    # the store keeps its changes under /tmp/.uci: a full one takes none
    dev.exec("mkdir -p /tmp/.uci && mount -t tmpfs -o size=4k tmpfs /tmp/.uci && "
             "dd if=/dev/zero of=/tmp/.uci/.fill bs=1k 2>/dev/null; true", check=True)
    try:
        assert run() == ["Cannot store current_try '1' of rule r in the configuration",
                         "Can't ping URL.", "Will be retrying ping"]
    finally:
        dev.exec("umount /tmp/.uci")


def test_action_1_reboots_the_device():
    # A stop script keeps the system log on the console, which outlives the device.
    keep_log = '#!/bin/sh\n[ "$1" = shutdown ] && logread > /dev/console\nexit 0\n'
    rules = [("r", {**RULE, "host": DEAD, "retry": "2", "action": "1"})]
    with VirtualDevice(files={"/etc/config/ping_reboot": uci_file("ping_reboot", rules),
                              "/etc/rc.d/K01keeplog": keep_log}, **QUIET) as dev:
        add_dead_end(dev)
        # Only the test runs the probe: cron's line for the rule goes.
        dev.exec("/etc/init.d/ping_reboot stop && uci set ping_reboot.r.current_try=0 && "
                 "uci commit ping_reboot")
        dev.exec("/usr/sbin/ping_reboot.sh r")
        assert dev.running() and uci_get(dev, "ping_reboot.r.current_try") == "1"
        dev.exec("/usr/sbin/ping_reboot.sh r", timeout=30)
        dev.wait_for(lambda: not dev.running(), timeout=20, what="device ended")
        console = dev.console()
        assert "ping_reboot.sh: Rebooting router after 2 unsuccessful tries" in console
        assert "- reboot -" in console
