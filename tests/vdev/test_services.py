"""procd services: instances, respawn, re-registration, log forwarding,
triggers and the service lock."""

import json
import re
import textwrap
import time

import pytest
from vdev import VirtualDevice

QUIET = dict(modem1=None, modem2=None)


def procd_service(name, start_service, extra="", start=95, stop=5):
    body = textwrap.indent(textwrap.dedent(start_service), "\t") or "\t:"
    return (f"#!/bin/sh /etc/rc.common\nSTART={start}\nSTOP={stop}\nUSE_PROCD=1\n"
            f"start_service() {{\n{body}\n}}\n" + textwrap.dedent(extra))


def service_list(dev, name):
    r = dev.exec(f"ubus call service list '{{\"name\":\"{name}\"}}'")
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)[name]


def instance(dev, name):
    return service_list(dev, name)["instances"]["instance1"]


CRASHER = "#!/bin/sh\necho run >> /tmp/crasher.runs\nexit 1\n"


@pytest.mark.parametrize("respawn, system_config, expect", [
    # explicit values: threshold, timeout, retry
    ("3600 1 3", None, (3600, 1, 3)),
    # no values: the first `service` section of package system
    ("", "config service\n\toption respawn_threshold '100'\n\toption respawn_timeout '1'\n"
         "\toption respawn_retry '2'\n", (100, 1, 2)),
])
def test_crashing_instance_is_restarted_after_its_delay_and_given_up(respawn, system_config, expect):
    files = {
        "/usr/bin/crasher": CRASHER,
        "/etc/init.d/crasher": procd_service("crasher", f"""\
            procd_open_instance
            procd_set_param command /usr/bin/crasher
            procd_set_param respawn {respawn}
            procd_close_instance"""),
    }
    if system_config:
        files["/etc/uci-defaults/05_service"] = (
            "uci add system service\n"
            f"uci set system.@service[0].respawn_threshold={expect[0]}\n"
            f"uci set system.@service[0].respawn_timeout={expect[1]}\n"
            f"uci set system.@service[0].respawn_retry={expect[2]}\n")
    threshold, timeout, retry = expect
    with VirtualDevice(files=files, **QUIET) as dev:
        dev.exec("/etc/init.d/crasher start")
        runs = lambda: dev.exec("cat /tmp/crasher.runs 2>/dev/null | wc -l").stdout.strip()
        dev.wait_for(lambda: instance(dev, "crasher")["state"] == "failed",
                     timeout=retry * (timeout + 2) + 10, what="given up")
        # the first run and RETRY restarts; the crash after the last one ends it
        assert int(runs()) == retry + 1
        info = instance(dev, "crasher")
        assert info["respawn"] == {"threshold": threshold, "timeout": timeout, "retry": retry}
        assert info["exit_code"] == 1 and info["running"] is False
        # given up for good: nothing starts it again
        time.sleep(timeout + 1)
        assert int(runs()) == retry + 1
        assert "given up" in dev.log()


def test_respawn_delay_is_kept_and_defaults_apply_without_values():
    files = {
        # seconds since the machine's boot, to the hundredth
        "/usr/bin/crasher": "#!/bin/sh\ncut -d' ' -f1 /proc/uptime >> /tmp/crasher.runs\nexit 1\n",
        "/etc/init.d/crasher": procd_service("crasher", """\
            procd_open_instance
            procd_set_param command /usr/bin/crasher
            procd_set_param respawn 3600 2 1
            procd_close_instance"""),
        "/etc/init.d/plain": procd_service("plain", """\
            procd_open_instance
            procd_set_param command /bin/sleep 1000
            procd_set_param respawn
            procd_close_instance"""),
    }
    with VirtualDevice(files=files, **QUIET) as dev:
        dev.exec("/etc/init.d/crasher start")
        dev.wait_for(lambda: instance(dev, "crasher")["state"] == "failed", timeout=20)
        first, second = map(float, dev.read("/tmp/crasher.runs").split())
        assert second - first >= 1.9  # restarted after its delay, not at once
        # no `service` section in package system: the built-in defaults
        assert dev.exec("uci -q get system.@service[0]").returncode != 0
        dev.exec("/etc/init.d/plain start")
        assert instance(dev, "plain")["respawn"] == {"threshold": 3600, "timeout": 5, "retry": 5}


def test_instance_without_respawn_ends_and_stop_ends_instances():
    files = {
        "/usr/bin/sleeper": "#!/bin/sh\ntrap 'echo term >> /tmp/sleeper; exit 0' TERM\n"
                            "while :; do sleep 1; done\n",
        "/usr/bin/stubborn": "#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 1; done\n",
        "/etc/init.d/pair": procd_service("pair", """\
            procd_open_instance
            procd_set_param command /usr/bin/sleeper
            procd_close_instance
            procd_open_instance
            procd_set_param command /usr/bin/stubborn
            procd_set_param term_timeout 1
            procd_close_instance"""),
    }
    with VirtualDevice(files=files, **QUIET) as dev:
        dev.exec("/etc/init.d/pair start")
        insts = service_list(dev, "pair")["instances"]
        assert insts["instance1"]["running"] and insts["instance2"]["running"]
        pids = [insts[i]["pid"] for i in ("instance1", "instance2")]
        assert dev.exec("/etc/init.d/pair running").returncode == 0
        dev.exec("/etc/init.d/pair stop")
        dev.wait_for(lambda: all(dev.exec(f"kill -0 {p}").returncode != 0 for p in pids),
                     timeout=10, what="instances ended")
        assert dev.read("/tmp/sleeper") == "term\n"  # SIGTERM first
        assert dev.exec("/etc/init.d/pair running").returncode != 0
        assert dev.exec("ubus call service list").stdout.find('"pair"') < 0


def test_registering_again_restarts_only_what_changed():
    files = {
        "/etc/watched": "one\n",
        "/usr/bin/idle": "#!/bin/sh\nwhile :; do sleep 1; done\n",
        "/etc/init.d/watcher": procd_service("watcher", """\
            procd_open_instance
            procd_set_param command /usr/bin/idle
            procd_set_param file /etc/watched
            procd_close_instance
            procd_open_instance
            procd_set_param command /usr/bin/idle $(cat /etc/args 2>/dev/null)
            procd_close_instance"""),
    }
    with VirtualDevice(files=files, **QUIET) as dev:
        dev.exec("/etc/init.d/watcher start")
        pid = lambda i: service_list(dev, "watcher")["instances"][i]["pid"]
        p1, p2 = pid("instance1"), pid("instance2")
        dev.exec("/etc/init.d/watcher start")  # nothing changed
        assert (pid("instance1"), pid("instance2")) == (p1, p2)
        dev.write("/etc/watched", "two\n")  # the watched file's content changed
        dev.exec("/etc/init.d/watcher start")
        dev.wait_for(lambda: service_list(dev, "watcher")["instances"]["instance1"].get("pid")
                     not in (None, p1), timeout=10)
        assert pid("instance2") == p2
        dev.write("/etc/args", "extra")  # the command changed
        dev.exec("/etc/init.d/watcher start")
        dev.wait_for(lambda: service_list(dev, "watcher")["instances"]["instance2"].get("pid")
                     not in (None, p2), timeout=10)


def test_output_lines_reach_the_system_log_with_the_program_name():
    files = {
        "/usr/bin/talker": "#!/bin/sh\necho 'to stdout 1'\necho 'to stderr 2' >&2\n"
                           "printf 'no line end'\nwhile :; do sleep 1; done\n",
        "/usr/bin/mute": "#!/bin/sh\necho 'must not be forwarded'\nwhile :; do sleep 1; done\n",
        "/etc/init.d/talker": procd_service("talker", """\
            procd_open_instance
            procd_set_param command /usr/bin/talker
            procd_set_param stdout 1
            procd_set_param stderr 1
            procd_close_instance
            procd_open_instance
            procd_set_param command /usr/bin/mute
            procd_close_instance"""),
    }
    with VirtualDevice(files=files, **QUIET) as dev:
        dev.exec("/etc/init.d/talker start")
        dev.wait_for(lambda: "talker: to stderr 2" in dev.log(), timeout=10)
        log = dev.log()
        assert "daemon.info talker: to stdout 1" in log
        assert "daemon.err talker: to stderr 2" in log
        assert "must not be forwarded" not in log
        dev.exec("/etc/init.d/talker stop")
        dev.wait_for(lambda: "talker: no line end" in dev.log(), timeout=10)


# More lines at once than the log daemon's socket queues (ten datagrams).
BURST = 300


def numbers(text, ident):
    """The numbers logged as lines "IDENT: N", in their order."""
    return [int(n) for n in re.findall(rf"\b{ident}: (\d+)$", text, re.M)]


def test_every_line_of_a_burst_reaches_the_system_log_in_order():
    files = {
        # whatever is written to /tmp/feed becomes the service's output
        "/usr/bin/relay": "#!/bin/sh\nmkfifo /tmp/feed\nwhile :; do cat /tmp/feed; done\n",
        "/etc/init.d/relay": procd_service("relay", """\
            procd_open_instance
            procd_set_param command /usr/bin/relay
            procd_set_param stdout 1
            procd_close_instance"""),
    }

    def logged(ident, expected, where=None):
        try:
            dev.wait_for(lambda: numbers((where or dev.log)(), ident) == expected, timeout=20)
        except TimeoutError:
            pass
        return numbers((where or dev.log)(), ident)

    with VirtualDevice(files=files, **QUIET) as dev:
        dev.exec("/etc/init.d/relay start")
        dev.wait_for(lambda: dev.exists("/tmp/feed"), timeout=10)
        # a service's output, forwarded by init, and a shell script's logger
        dev.exec(f"seq {BURST} > /tmp/feed; seq {BURST} | logger -t script")
        assert logged("relay", list(range(1, BURST + 1))) == list(range(1, BURST + 1))
        assert logged("script", list(range(1, BURST + 1))) == list(range(1, BURST + 1))
        assert numbers(dev.console(), "relay") == []

        # A log daemon that stopped taking lines holds init up once: what its
        # queue took reaches the log later, the rest goes to the console.
        syslogd = dev.exec("pidof syslogd").stdout.strip()
        dev.exec(f"kill -STOP {syslogd}")
        dev.exec("seq 1001 1030 > /tmp/feed")
        dev.wait_for(lambda: numbers(dev.console(), "relay")[-1:] == [1030], timeout=30)
        assert dev.exec("ubus call service list", timeout=10).returncode == 0
        dev.exec(f"kill -CONT {syslogd}")
        tail = numbers(dev.console(), "relay")
        head = list(range(1001, tail[0]))
        assert tail == list(range(tail[0], 1031))
        assert logged("relay", list(range(1, BURST + 1)) + head)[BURST:] == head
        # taking lines again, it gets every line again
        dev.exec("seq 2001 2050 > /tmp/feed")
        assert logged("relay", list(range(1, BURST + 1)) + head + list(range(2001, 2051)))[
            BURST + len(head):] == list(range(2001, 2051))

        # with the log daemon gone, lines go to the console at once
        dev.exec("/etc/init.d/log stop")
        dev.wait_for(lambda: dev.exec("pidof syslogd").returncode != 0, timeout=10)
        dev.exec("echo 3001 > /tmp/feed")
        dev.wait_for(lambda: numbers(dev.console(), "relay")[-1:] == [3001], timeout=10)


def test_env_reaches_the_instance():
    files = {
        "/usr/bin/envdump": "#!/bin/sh\necho \"$GREETING|$OTHER\" > /tmp/env.out\nsleep 100\n",
        "/etc/init.d/envs": procd_service("envs", """\
            procd_open_instance
            procd_set_param command /usr/bin/envdump
            procd_set_param env GREETING='hello world' OTHER=x=y
            procd_close_instance"""),
    }
    with VirtualDevice(files=files, **QUIET) as dev:
        dev.exec("/etc/init.d/envs start")
        dev.wait_for(lambda: dev.exists("/tmp/env.out"), timeout=10)
        assert dev.read("/tmp/env.out") == "hello world|x=y\n"


RELOADABLE = procd_service("reloadable", """\
    procd_open_instance
    procd_set_param command /bin/sleep 1000
    procd_close_instance""", extra="""\
    service_triggers() {
        procd_add_reload_trigger "rtpkg" "otherpkg"
    }
    reload_service() {
        echo reload >> /tmp/reloads
    }
    """)


def test_reload_trigger_fires_on_applied_change_only():
    files = {"/etc/init.d/reloadable": RELOADABLE,
             "/etc/config/rtpkg": "config main 'main'\n\toption v '1'\n"}
    with VirtualDevice(files=files, **QUIET) as dev:
        dev.exec("/etc/init.d/reloadable start")
        reloads = lambda: dev.exec("cat /tmp/reloads 2>/dev/null").stdout.count("reload")
        # a script's own commit triggers nothing
        dev.exec("uci set rtpkg.main.v=2 && uci commit rtpkg")
        # nor does a change of a package the service does not watch
        dev.exec("""ubus call service event '{"type":"config.change","data":{"package":"nosuch"}}'""")
        time.sleep(2.5)
        assert reloads() == 0
        # an applied change does, after its delay; two close together give one reload
        dev.exec("""ubus call service event '{"type":"config.change","data":{"package":"rtpkg"}}'""")
        dev.exec("""ubus call service event '{"type":"config.change","data":{"package":"otherpkg"}}'""")
        assert reloads() == 0
        dev.wait_for(lambda: reloads() >= 1, timeout=10, what="reload")
        time.sleep(2)
        assert reloads() == 1
        # the bus event of the configuration store's apply works the same way
        dev.exec("""ubus send config.change '{"package":"rtpkg"}'""")
        dev.wait_for(lambda: reloads() == 2, timeout=10, what="second reload")
        # stopping a service ends its triggers too
        dev.exec("/etc/init.d/reloadable stop")
        dev.exec("""ubus call service event '{"type":"config.change","data":{"package":"rtpkg"}}'""")
        time.sleep(2.5)
        assert reloads() == 2


def test_interface_triggers():
    svc = procd_service("ifwatch", "", extra="""\
        service_triggers() {
            procd_add_interface_trigger "interface.*" lan /bin/sh -c "echo any >> /tmp/if"
            procd_add_interface_trigger "interface.*.up" lan /bin/sh -c "echo up >> /tmp/if"
        }
        """)
    with VirtualDevice(files={"/etc/init.d/ifwatch": svc}, **QUIET) as dev:
        # registered from a directory where the event type would match a file
        dev.exec("cd /tmp && touch interface.x interface.x.up && /etc/init.d/ifwatch start")
        types = [t["type"] for t in service_list(dev, "ifwatch")["triggers"]]
        assert types == ["interface.*", "interface.*.up"]
        seen = lambda: dev.exec("cat /tmp/if 2>/dev/null").stdout.split()
        dev.exec("/sbin/ifdown lan")
        dev.wait_for(lambda: seen() == ["any"], timeout=10, what="down event")
        dev.exec("/sbin/ifup lan")
        dev.wait_for(lambda: sorted(seen()) == ["any", "any", "up"], timeout=10, what="up event")
        # another interface's events reach nothing
        dev.exec("/sbin/ifdown loopback && /sbin/ifup loopback")
        time.sleep(2.5)
        assert len(seen()) == 3


def test_restart_starts_the_new_instance_once_the_old_one_has_ended():
    files = {
        # takes a second to end after SIGTERM, as a daemon closing down does
        "/usr/bin/slowend": "#!/bin/sh\necho \"begin $$\" >> /tmp/life\n"
                            "trap 'sleep 1; echo \"end $$\" >> /tmp/life; exit 0' TERM\n"
                            "while :; do sleep 1 & wait; done\n",
        "/etc/init.d/slowend": procd_service("slowend", """\
            procd_open_instance
            procd_set_param command /usr/bin/slowend
            procd_set_param respawn
            procd_close_instance"""),
    }
    with VirtualDevice(files=files, **QUIET) as dev:
        dev.exec("/etc/init.d/slowend start")
        dev.wait_for(lambda: dev.exists("/tmp/life"), timeout=10)
        dev.exec("/etc/init.d/slowend restart")
        dev.wait_for(lambda: dev.read("/tmp/life").count("begin") == 2, timeout=10,
                     what="second start")
        (b1, p1), (e1, q1), (b2, p2) = [l.split() for l in dev.read("/tmp/life").splitlines()]
        assert (b1, e1, b2) == ("begin", "end", "begin") and p1 == q1 != p2
        assert instance(dev, "slowend")["pid"] == int(p2)


def test_a_hanging_trigger_action_is_killed_and_later_ones_run():
    def service(name, action):
        return json.dumps({"name": name, "triggers": [
            {"type": "config.change", "package": name, "action": ["/bin/sh", "-c", action],
             "delay": 0, "timeout": 2}]})
    with VirtualDevice(**QUIET) as dev:
        for name, action in (("hangs", "echo hangs >> /tmp/t; exec sleep 1000"),
                             ("after", "echo after >> /tmp/t")):
            assert dev.exec(f"ubus call service set '{service(name, action)}'").returncode == 0
        for name in ("hangs", "after"):
            dev.exec(f"ubus call service event '{{\"type\":\"config.change\","
                     f"\"data\":{{\"package\":\"{name}\"}}}}'")
        dev.wait_for(lambda: dev.exec("cat /tmp/t").stdout.split() == ["hangs", "after"],
                     timeout=15, what="the later action")
        assert dev.exec("pidof sleep").returncode != 0
        assert "still runs after 2 s, killing it" in dev.log()


def test_stop_and_reload_of_one_service_do_not_interleave():
    svc = procd_service("locked", "", extra="""\
        reload_service() {
            echo reload-begin >> /tmp/lock.log
            sleep 2
            echo reload-end >> /tmp/lock.log
        }
        stop_service() {
            echo stop >> /tmp/lock.log
        }
        """)
    with VirtualDevice(files={"/etc/init.d/locked": svc}, **QUIET) as dev:
        dev.exec("/etc/init.d/locked start")
        dev.exec("(/etc/init.d/locked reload &) ; sleep 0.5; /etc/init.d/locked stop", timeout=20)
        assert dev.read("/tmp/lock.log").split() == ["reload-begin", "reload-end", "stop"]
        assert dev.exists("/var/lock/procd_locked.lock")
        # start takes no lock
        dev.exec("(/etc/init.d/locked reload &) ; sleep 0.5; /etc/init.d/locked start; "
                 "echo started >> /tmp/lock.log", timeout=20)
        assert dev.read("/tmp/lock.log").split()[3:5] == ["reload-begin", "started"]


def test_bad_registrations_are_refused_and_change_nothing():
    with VirtualDevice(**QUIET) as dev:
        for msg in ['{"instances":{}}',
                    '{"name":"bad/name"}',
                    '{"name":"x","instances":{"i":{"command":[]}}}',
                    '{"name":"x","instances":{"i":{"command":["/bin/true"],"respawn":["a"]}}}',
                    '{"name":"x","triggers":[{"type":"bogus","package":"p","action":["x"]}]}']:
            r = dev.exec(f"ubus call service set '{msg}'")
            assert r.returncode != 0, msg
        assert '"x"' not in dev.exec("ubus call service list").stdout


def test_default_reload_restarts_only_what_changed():
    # no reload_service of its own: a reload registers the service again
    files = {"/etc/init.d/watcher": procd_service("watcher", """\
        procd_open_instance
        procd_set_param command /bin/sleep "$(cat /etc/watcher.arg)"
        procd_set_param file /etc/watcher.conf
        procd_close_instance"""),
             "/etc/watcher.arg": "1000\n", "/etc/watcher.conf": "a\n"}
    with VirtualDevice(files=files, **QUIET) as dev:
        dev.exec("/etc/init.d/watcher start")
        pid = lambda: dev.wait_for(lambda: instance(dev, "watcher").get("pid"), what="pid")
        first = pid()
        dev.exec("/etc/init.d/watcher reload")
        assert pid() == first
        for change in ("echo b > /etc/watcher.conf", "echo 2000 > /etc/watcher.arg"):
            before = pid()
            dev.exec(f"{change} && /etc/init.d/watcher reload")
            dev.wait_for(lambda: pid() != before, timeout=10, what=f"restart after {change}")
