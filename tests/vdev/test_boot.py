"""Boot: start order, first-boot scripts, enable/disable, reboot and stop."""

import json
import re
import textwrap
import time

import pytest

from vdev import VirtualDevice

QUIET = dict(modem1=None, modem2=None)


def plain_service(name, start, stop=None, body=None):
    lines = ["#!/bin/sh /etc/rc.common", f"START={start}"]
    if stop is not None:
        lines.append(f"STOP={stop}")
    lines.append(body or textwrap.dedent(f"""\
        boot() {{ echo "boot {name}" >> /tmp/order; }}
        start() {{ echo "start {name}" >> /tmp/order; }}
        stop() {{ echo "stop {name}" > /dev/console; }}"""))
    return "\n".join(lines) + "\n"


def test_start_numbers_order_the_boot_and_boot_action_wins_over_start():
    # Links numbered 5, 30, 30, 100: numeric order, then name order; a script
    # without a boot() of its own gets start at boot.
    files = {
        "/etc/rc.d/S100late": plain_service("late", 100),
        "/etc/rc.d/S30bbb": plain_service("bbb", 30),
        "/etc/rc.d/S30aaa": plain_service("aaa", 30),
        "/etc/rc.d/S5early": plain_service("early", 5),
        "/etc/rc.d/S31startonly": plain_service(
            "startonly", 31, body='start() { echo "start startonly" >> /tmp/order; }'),
    }
    with VirtualDevice(files=files, **QUIET) as dev:
        assert dev.read("/tmp/order").split("\n")[:-1] == [
            "boot early", "boot aaa", "boot bbb", "start startonly", "boot late"]


def test_first_boot_scripts_deleted_on_success_kept_on_failure_and_committed():
    # The scripts are placed without the executable bit: they are read into
    # a subshell, not executed.
    files = {
        "/etc/config/fbtest": "config main 'main'\n\toption value 'shipped'\n",
        "/etc/uci-defaults/10_ok": "echo ok >> /tmp/fb\nuci set fbtest.main.ok=1\nuci commit fbtest\n",
        # its exit ends only its own subshell; its pending change is written
        # by the boot service's final commit
        "/etc/uci-defaults/20_fails": "echo fails >> /tmp/fb\nuci set fbtest.main.value=pending\nexit 1\n",
        "/etc/uci-defaults/30_after": "echo after >> /tmp/fb\n",
    }
    with VirtualDevice(files=files, **QUIET) as dev:
        assert dev.read("/tmp/fb") == "ok\nfails\nafter\n"
        left = dev.exec("ls /etc/uci-defaults").stdout.split()
        assert "20_fails" in left
        assert "10_ok" not in left and "30_after" not in left
        stored = dev.read("/etc/config/fbtest")
        assert "pending" in stored and "ok" in stored
        assert dev.exec("uci -q changes fbtest").stdout == ""


def test_generated_configuration_and_board_facts():
    with VirtualDevice(**QUIET) as dev:
        assert dev.read("/tmp/sysinfo/board_name") == "oruval,lh-62\n"
        assert dev.exec("test -s /etc/config/network && test -s /etc/config/system").returncode == 0
        board = dev.exec("ubus call system board").stdout
        assert '"board_name": "oruval,lh-62"' in board
        assert '"model": "Oruval LH-62 Series"' in board
        info = dev.exec("ubus call system info").stdout
        for key in ('"uptime"', '"localtime"', '"load"', '"memory"', '"total"'):
            assert key in info
        assert dev.exec("readlink /var").stdout.strip() == "tmp"
        # localtime is the wall clock of the device's own time zone, as seconds
        zone = dev.exec('TZ=$(cat /tmp/TZ) date +%z').stdout.strip()
        offset = (1 if zone[0] == "+" else -1) * (int(zone[1:3]) * 3600 + int(zone[3:5]) * 60)
        local = json.loads(info)["localtime"]
        now = int(dev.exec("date +%s").stdout)
        assert abs(local - now - offset) <= 2
        # the network service leaves loopback up, so local services answer
        assert dev.exec("ping -c 1 -W 2 127.0.0.1").returncode == 0


# Times either side of the summer change, and the offsets each zone gives.
JAN, JUL = 1704110400, 1719835200  # 2024-01-01 12:00 and 2024-07-01 12:00 UTC


@pytest.mark.parametrize("zone, expected", [
    (None, {JAN: "+0530 IST", JUL: "+0530 IST"}),  # the board's, from package `system`
    ("CET-1CEST,M3.5.0,M10.5.0/3", {JAN: "+0100 CET", JUL: "+0200 CEST"}),
    ("EST5EDT,M3.2.0,M11.1.0", {JAN: "-0500 EST", JUL: "-0400 EDT"}),
])
def test_programs_keep_the_configured_time_zone(zone, expected):
    files = {}
    if zone:
        files["/etc/uci-defaults/99_zone"] = f"uci set system.@system[0].timezone='{zone}'\n"
    with VirtualDevice(files=files, **QUIET) as dev:
        assert dev.read("/etc/TZ") == (zone or "IST-5:30") + "\n"
        # BusyBox's date, with no TZ in its environment
        for t, want in expected.items():
            assert dev.exec(f"env -u TZ date -d @{t} '+%z %Z'").stdout.strip() == want
        # the system log's time stamps are the wall clock of that zone
        around = dev.exec("date +%H:%M; logger -t zonecheck mark; date +%H:%M").stdout.split()
        line = next(l for l in dev.log().splitlines() if "zonecheck: mark" in l)
        assert line.split()[2][:5] in around, (line, around)


def test_ula_prefix_is_a_random_48_under_fd_and_a_given_one_stays():
    prefixes = []
    for _ in range(2):
        with VirtualDevice(**QUIET) as dev:
            prefix = dev.exec("uci get network.globals.ula_prefix").stdout.strip()
            assert re.fullmatch(r"fd[0-9a-f]{2}:[0-9a-f]{4}:[0-9a-f]{4}::/48", prefix), prefix
            assert f"option ula_prefix '{prefix}'" in dev.read("/etc/config/network")
            assert dev.exec("ls /etc/uci-defaults").stdout == ""
            prefixes.append(prefix)
    assert prefixes[0] != prefixes[1]
    network = "config globals 'globals'\n\toption ula_prefix 'fd00:1:2::/48'\n"
    with VirtualDevice(files={"/etc/config/network": network}, **QUIET) as dev:
        assert dev.exec("uci get network.globals.ula_prefix").stdout == "fd00:1:2::/48\n"


def test_enable_disable_enabled():
    files = {"/etc/init.d/svc": plain_service("svc", 42, 17),
             "/etc/init.d/nostop": plain_service("nostop", 43),
             "/etc/init.d/xsvc": plain_service("xsvc", 44, 18)}
    with VirtualDevice(files=files, **QUIET) as dev:
        r = dev.exec("/etc/init.d/svc enabled")
        assert r.returncode != 0
        assert dev.exec("/etc/init.d/svc enable && /etc/init.d/xsvc enable "
                        "&& /etc/init.d/nostop enable").returncode == 0
        links = dev.exec("cd /etc/rc.d && ls").stdout.split()
        assert {"S42svc", "K17svc", "S43nostop", "S44xsvc", "K18xsvc"} <= set(links)
        assert not any(l.startswith("K") and l.endswith("nostop") for l in links)
        assert dev.exec("readlink /etc/rc.d/S42svc").stdout.strip() == "../init.d/svc"
        assert dev.exec("/etc/init.d/svc enabled").returncode == 0
        # disabling one service leaves a service whose name ends the same alone
        dev.write("/etc/init.d/c", plain_service("c", 45, 19), mode=0o755)
        dev.exec("/etc/init.d/c enable && /etc/init.d/xsvc disable")
        links = dev.exec("cd /etc/rc.d && ls").stdout.split()
        assert "S44xsvc" not in links and "K18xsvc" not in links
        assert {"S42svc", "K17svc", "S45c", "K19c"} <= set(links)


@pytest.mark.parametrize("command, what", [
    ("reboot", "reboot"),
    ("halt", "halt"),
    ("poweroff", "poweroff"),
    ("ubus call system reboot", "reboot"),
])
def test_reboot_runs_stop_scripts_and_ends_only_the_device(command, what):
    files = {"/etc/rc.d/K05first": plain_service("first", 95, 5),
             "/etc/rc.d/K50second": plain_service("second", 96, 50)}
    dev = VirtualDevice(files=files, **QUIET)
    dev.start()
    try:
        dev.exec(command, timeout=10)
        dev.wait_for(lambda: not dev.running(), timeout=20, what="device ended")
        console = dev.console()
        assert console.index("stop first") < console.index("stop second")
        assert f"- {what} -" in console
    finally:
        dev.stop()


def test_a_device_boots_again_after_another_ended():
    with VirtualDevice(**QUIET) as dev:
        dev.exec("reboot")
        dev.wait_for(lambda: not dev.running(), timeout=20)
    with VirtualDevice(**QUIET) as dev2:
        assert dev2.exec("true").returncode == 0


def test_stop_runs_stop_scripts_then_the_device_ends():
    files = {"/etc/rc.d/K05only": plain_service("only", 95, 5)}
    dev = VirtualDevice(files=files, **QUIET)
    dev.start()
    console_path = None
    try:
        import os
        from vdev import tool
        console_path = os.path.join(tool.state_dir(dev.name), "console.log")
        # stop removes the state; read the console while stopping
        pid = tool.init_pid(tool.state_dir(dev.name))
        assert pid
        os.kill(pid, 12)  # SIGUSR2: poweroff
        dev.wait_for(lambda: not dev.running(), timeout=20)
        with open(console_path) as f:
            text = f.read()
        assert "stop only" in text and "- poweroff -" in text
    finally:
        dev.stop()


def test_exec_passes_the_exit_status_and_devices_are_apart():
    with VirtualDevice(**QUIET) as a, VirtualDevice(**QUIET) as b:
        assert a.exec("exit 7").returncode == 7
        a.write("/etc/marker", "a")
        assert not b.exists("/etc/marker")
        assert a.exec("ip -o link | wc -l").stdout.strip() == "1"  # loopback alone
        assert a.exec("cat /proc/1/comm").stdout.strip() == "procd"


def test_cron_runs_only_with_a_crontab_and_restarts_on_reload():
    with VirtualDevice(**QUIET) as dev:
        assert dev.exec("pidof crond").returncode != 0
    with VirtualDevice(files={"/etc/crontabs/root": "* * * * * true\n"}, **QUIET) as dev:
        first = dev.exec("pidof crond").stdout.strip()
        assert first
        dev.exec("/etc/init.d/cron reload")
        dev.wait_for(lambda: dev.exec("pidof crond").stdout.strip() not in ("", first),
                     timeout=10, what="crond restarted")


def test_the_shell_finds_the_trees_programs_by_name_before_busybox():
    # `uptime` and `ls` are BusyBox applets; the tree's own programs of those
    # names are meant wherever a script names them, as on the platform.
    tree = "#!/bin/sh\necho \"tree $(basename $0)\"\n"
    service = "#!/bin/sh /etc/rc.common\nSTART=99\nstart() { uptime; ls; }\n"
    files = {"/usr/bin/uptime": tree, "/usr/sbin/ls": tree, "/etc/init.d/byname": service,
             "/etc/hotplug.d/test/10-byname": "uptime > /tmp/hotplug; ls >> /tmp/hotplug\n"}
    with VirtualDevice(files=files, **QUIET) as dev:
        assert dev.exec("uptime; ls").stdout == "tree uptime\ntree ls\n"
        assert dev.exec("/etc/init.d/byname start").stdout == "tree uptime\ntree ls\n"
        dev.exec("/sbin/hotplug-call test")
        assert dev.read("/tmp/hotplug") == "tree uptime\ntree ls\n"
        # and the applets are there for every other name, crond's among them
        assert dev.exec("command -v crond && crond --help 2>&1 | head -1").stdout.startswith(
            "/usr/sbin/crond\nBusyBox")
        assert dev.exec("ping -c 1 -W 2 127.0.0.1").returncode == 0


def test_led_service_sets_up_the_led_sections():
    files = {"/etc/uci-defaults/90_leds": """
uci add system led
uci set system.@led[-1].name=blink
uci set system.@led[-1].sysfs=lh-62:blue:ur1
uci set system.@led[-1].trigger=timer
uci set system.@led[-1].delayon=100
uci set system.@led[-1].delayoff=900
uci add system led
uci set system.@led[-1].name=traffic
uci set system.@led[-1].sysfs=lh-62:blue:ur2
uci set system.@led[-1].trigger=netdev
uci set system.@led[-1].dev=wwan9
uci add_list system.@led[-1].mode=tx
uci add_list system.@led[-1].mode=rx
uci add system led
uci set system.@led[-1].sysfs=../../../etc
uci set system.@led[-1].trigger=none
uci commit system
"""}
    with VirtualDevice(files=files, **QUIET) as dev:
        led = "/sys/class/leds/lh-62:blue:"
        assert dev.read(led + "ur1/trigger").strip() == "timer"
        assert (dev.read(led + "ur1/delay_on").strip(), dev.read(led + "ur1/delay_off").strip()) == ("100", "900")
        assert dev.read(led + "ur2/trigger").strip() == "netdev"
        assert dev.read(led + "ur2/device_name").strip() == "wwan9"
        assert [dev.read(led + "ur2/" + a).strip() for a in ("tx", "rx", "interval")] == ["1", "1", "50"]
        assert dev.read(led + "ur2/brightness").strip() == "0"
        assert not dev.exists("/etc/trigger")


def test_a_new_tree_swapped_in_leaves_running_devices_theirs(tmp_path):
    import os
    import subprocess
    tool = os.path.join(os.environ["VAMO_SOURCE"], "tools", "vdev")
    tree = tmp_path / "rootfs"

    def install(marker, dest):
        subprocess.run(["cp", "-a", os.path.realpath(os.environ["VAMO_ROOTFS"]) + "/.", dest],
                       check=True)
        (dest / "etc" / "tree").write_text(marker)

    def swap(marker):
        install(marker, tmp_path / "rootfs.new")
        r = subprocess.run([tool, "swap-tree", tmp_path / "rootfs.new", tree],
                           capture_output=True, text=True)
        assert r.returncode == 0, r.stderr

    listing = "ls -R /etc /sbin /usr/sbin /usr/share | wc -l"

    def whole(dev, marker):
        assert dev.read("/etc/tree") == marker
        assert dev.exec(listing).stdout == files
        assert dev.exec("/etc/init.d/log enabled && uci -q get system.@system[0]").returncode == 0

    # a tree installed in place, as builds did before the link
    tree.mkdir()
    install("1", tree)
    with VirtualDevice(rootfs=str(tree), **QUIET) as first:
        files = first.exec(listing).stdout
        swap("2")
        whole(first, "1")
        with VirtualDevice(rootfs=str(tree), **QUIET) as second:
            whole(second, "2")
            swap("3")
            whole(first, "1")
            whole(second, "2")
            assert sorted(p.name for p in tmp_path.iterdir()) == [
                "rootfs", "rootfs.0", "rootfs.1", "rootfs.2"]
    # with no device left on them, the older trees go at the next swap
    swap("4")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["rootfs", "rootfs.3"]
    assert (tree / "etc" / "tree").read_text() == "4"


def test_the_command_line_tool(tmp_path):
    import os
    import subprocess
    tool = [os.path.join(os.environ["VAMO_SOURCE"], "tools", "vdev"),
            "--name", f"cli{os.getpid()}"]
    run = lambda *args, timeout=60: subprocess.run(tool + list(args), capture_output=True,
                                                   text=True, timeout=timeout)
    placed = tmp_path / "placed"
    placed.write_text("config main 'main'\n")
    try:
        r = run("start", "--rootfs", os.environ["VAMO_ROOTFS"], "--modem1", "none",
                "--modem2", "none", "--no-leds", "--no-qmi2", "--mtd2", "none",
                "--file", f"/etc/config/clitest={placed}")
        assert r.returncode == 0, r.stderr
        assert run("status").stdout.strip() == "running"
        r = run("exec", "cat /etc/config/clitest; exit 3")
        assert (r.returncode, r.stdout) == (3, "config main 'main'\n")
        # the hardware that was switched off is not there, the rest is
        for check, status in (("test -e /dev/mtd2", 1), ("test -e /sys/class/leds/lh-62:green:usr", 1),
                              ("test -c /dev/cdc-wdm0", 0), ("test -e /dev/cdc-wdm1", 1)):
            assert run("exec", check).returncode == status, check
        r = run("log")
        assert r.returncode == 0 and "procd" in r.stdout
        run("exec", "reboot")
        deadline = time.monotonic() + 20
        while run("status").returncode == 0 and time.monotonic() < deadline:
            time.sleep(0.2)
        r = run("status")
        assert (r.returncode, r.stdout.strip()) == (1, "stopped")
        assert run("exec", "true").returncode != 0
    finally:
        assert run("stop").returncode == 0
    assert run("status").stdout.strip() == "stopped"
