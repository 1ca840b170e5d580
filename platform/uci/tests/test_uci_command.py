"""The `uci` command, black-box: pending changes, commit, naming, output
formats and error messages."""
import os
import stat
import subprocess
from concurrent.futures import ThreadPoolExecutor

import pytest

FIREWALL = """\
config defaults
\toption input 'ACCEPT'
\toption output 'ACCEPT'

config zone
\toption name 'lan'
\tlist network 'lan'

config zone
\toption name 'wan'
\tlist network 'wan'
\tlist network 'wan6'

config forwarding
\toption src 'lan'
\toption dest 'wan'

"""

SYSTEM = """\
config system
\toption hostname 'Vamo'

config timeserver 'ntp'
\tlist server '0.pool.example'

"""


def test_set_add_commit_writes_the_platform_layout(store):
    # Read in any accepted style, written back in the platform's.
    store.write("network", "config interface lan\n    option proto \"dhcp\"\n")
    store.ok("set", "network.lan.proto=static")
    store.ok("set", "network.lan.ipaddr=192.168.1.1")
    store.ok("set", "network.LTE1=interface")
    store.ok("set", "network.LTE1.proto=qmi")
    store.ok("add_list", "network.LTE1.dns=1.1.1.1")
    store.ok("add_list", "network.LTE1.dns=8.8.8.8")
    assert store.ok("add", "network", "route") == "cfg03c8b4\n"
    # Nothing reaches the file before the commit.
    assert store.read("network") == "config interface lan\n    option proto \"dhcp\"\n"
    assert store.ok("get", "network.lan.proto") == "static\n"

    store.ok("commit", "network")
    assert store.read("network") == (
        "\nconfig interface 'lan'\n\toption proto 'static'\n\toption ipaddr '192.168.1.1'\n\n"
        "config interface 'LTE1'\n\toption proto 'qmi'\n\tlist dns '1.1.1.1'\n\tlist dns '8.8.8.8'\n\n"
        "config route\n\n")
    assert store.ok("changes") == ""
    assert sorted(os.listdir(store.conf)) == ["network"]  # no temporary file left behind
    assert store.ok("get", "network.LTE1.dns") == "1.1.1.1 8.8.8.8\n"


def test_unnamed_sections_are_named_by_position_and_type_hash(store):
    store.write("firewall", FIREWALL)
    store.write("system", SYSTEM)
    assert store.ok("get", "firewall.cfg03dc81.name") == "wan\n"
    store.ok("set", "firewall.cfg03dc81.network=wan wan6 LTE1")

    assert store.ok("add", "system", "led") == "cfg038bba\n"
    store.ok("set", "system.@led[-1].dev=wwan0")
    store.ok("add_list", "system.@led[-1].mode=tx")
    assert store.ok("add", "system", "led") == "cfg048bba\n"
    store.ok("set", "system.@led[-1].dev=wwan1")
    assert store.ok("changes", "system") == (
        "system.cfg038bba='led'\nsystem.cfg038bba.dev='wwan0'\nsystem.cfg038bba.mode+='tx'\n"
        "system.cfg048bba='led'\nsystem.cfg048bba.dev='wwan1'\n")
    store.ok("commit")
    assert store.read("system").endswith(
        "config led\n\toption dev 'wwan0'\n\tlist mode 'tx'\n\nconfig led\n\toption dev 'wwan1'\n\n")
    # Read again from the file, the sections get the same names.
    assert store.ok("get", "system.cfg038bba.dev") == "wwan0\n"
    assert store.ok("get", "system.@led[0].dev") == "wwan0\n"
    assert store.ok("get", "firewall.@zone[1].network") == "wan wan6 LTE1\n"


def test_show_uses_type_index_names_unless_told_not_to(store):
    store.write("firewall", FIREWALL)
    store.ok("set", "firewall.lan_ssh=rule")
    store.ok("set", "firewall.lan_ssh.name=it's ssh")
    show = store.ok("show", "firewall")
    assert show.splitlines() == [
        "firewall.@defaults[0]=defaults",
        "firewall.@defaults[0].input='ACCEPT'",
        "firewall.@defaults[0].output='ACCEPT'",
        "firewall.@zone[0]=zone",
        "firewall.@zone[0].name='lan'",
        "firewall.@zone[0].network='lan'",
        "firewall.@zone[1]=zone",
        "firewall.@zone[1].name='wan'",
        "firewall.@zone[1].network='wan' 'wan6'",
        "firewall.@forwarding[0]=forwarding",
        "firewall.@forwarding[0].src='lan'",
        "firewall.@forwarding[0].dest='wan'",
        "firewall.lan_ssh=rule",
        "firewall.lan_ssh.name='it'\\''s ssh'",
    ]
    assert store.ok("-X", "show", "firewall.@zone[-1]").splitlines() == [
        "firewall.cfg03dc81=zone",
        "firewall.cfg03dc81.name='wan'",
        "firewall.cfg03dc81.network='wan' 'wan6'",
    ]
    assert store.ok("show", "firewall.cfg02dc81.network") == "firewall.@zone[0].network='lan'\n"
    store.write("system", SYSTEM)
    everything = store.ok("show")
    assert everything.index("firewall.") < everything.index("system.@system[0]=system")


def test_each_save_directory_keeps_its_own_changes(store, tmp_path):
    store.write("system", SYSTEM)
    a, b = tmp_path / "a", tmp_path / "b"
    store.ok("set", "system.@system[0].hostname=from-a", save=a)
    store.ok("set", "system.@system[0].zonename=UTC", save=b)
    assert store.ok("get", "system.@system[0].hostname", save=a) == "from-a\n"
    assert store.ok("get", "system.@system[0].hostname", save=b) == "Vamo\n"
    assert store.ok("changes", save=a) == "system.cfg01e48a.hostname='from-a'\n"
    assert store.ok("changes", save=b) == "system.cfg01e48a.zonename='UTC'\n"

    store.ok("commit", "system", save=a)
    assert "option hostname 'from-a'" in store.read("system")
    assert "zonename" not in store.read("system")
    # b still sees its pending change, now on top of a's commit.
    assert store.ok("show", "system.@system[0]", save=b).splitlines() == [
        "system.@system[0]=system",
        "system.@system[0].hostname='from-a'",
        "system.@system[0].zonename='UTC'",
    ]
    store.ok("commit", save=b)
    assert "\toption hostname 'from-a'\n\toption zonename 'UTC'\n" in store.read("system")


def test_revert_drops_pending_changes(store):
    store.write("system", SYSTEM)
    store.ok("set", "system.ntp.enabled=1")
    store.ok("set", "system.ntp.enable_server=0")
    store.ok("set", "system.@system[0].hostname=x")
    store.ok("revert", "system.ntp.enabled")
    assert store.ok("changes", "system") == (
        "system.ntp.enable_server='0'\nsystem.cfg01e48a.hostname='x'\n")
    store.ok("revert", "system.@system[0]")
    assert store.ok("changes", "system") == "system.ntp.enable_server='0'\n"
    store.ok("revert", "system")
    assert store.ok("changes") == ""
    store.ok("commit", "system")
    assert store.read("system") == SYSTEM


VALUES = [
    "with blanks  and  more",
    "it's",
    "'quoted' \"twice\"",
    "line one\nline two\n",
    "back\\slash \\' \\n",
    "$(touch pwned) `touch pwned` ${HOME}",
    "# not a comment",
    "tab\tinside",
    "-starts-with-dash",
    "a=b=c",
]


@pytest.mark.parametrize("value", VALUES)
def test_values_survive_set_commit_and_get(store, value):
    store.write("p", "config t 's'\n")
    store.ok("set", f"p.s.o={value}")
    store.ok("add_list", f"p.s.l={value}")
    store.ok("add_list", "p.s.l=second")
    assert store.ok("get", "p.s.o") == value + "\n"
    store.ok("commit", "p")
    assert store.ok("get", "p.s.o") == value + "\n"
    assert store.ok("-d", "|", "get", "p.s.l") == value + "|second\n"
    assert not (store.conf / "pwned").exists() and not os.path.exists("pwned")
    # The committed file reads back identically through export and import.
    exported = store.ok("export", "p")
    store.ok("import", "q", input=exported.replace("package p", "package q"))
    assert store.ok("get", "q.s.o") == value + "\n"


@pytest.mark.parametrize("args,status,message", [
    (["get", "system.ntp.nope"], 1, "uci: Entry not found\n"),
    (["get", "system.nope"], 1, "uci: Entry not found\n"),
    (["get", "nosuch.a.b"], 1, "uci: Entry not found\n"),
    (["get", "system.@led[0]"], 1, "uci: Entry not found\n"),
    (["get", "system.@system[5].hostname"], 1, "uci: Entry not found\n"),
    (["set", "system.nope.x=1"], 1, "uci: Entry not found\n"),
    (["delete", "system.ntp.nope"], 1, "uci: Entry not found\n"),
    (["get", "system..x"], 1, "uci: Invalid argument\n"),
    (["get", "../../etc/passwd.x"], 1, "uci: Invalid argument\n"),
    (["set", "system.ntp.server"], 1, "uci: Invalid argument\n"),
    (["set", "system.new=bad type"], 1, "uci: Invalid argument\n"),
    (["set", "system.ntp.bad-name=1"], 1, "uci: Invalid argument\n"),
    (["add", "system", "a b"], 1, "uci: Invalid argument\n"),
    (["get", "system.@system[x]"], 1, "uci: Invalid argument\n"),
    (["rename", "system.ntp=cfg01e48a"], 1, "uci: Duplicate entry\n"),
    (["reorder", "system.ntp=first"], 1, "uci: Invalid argument\n"),
])
def test_failures_have_the_platforms_messages(store, args, status, message):
    store.write("system", SYSTEM)
    r = store.run(*args)
    assert (r.returncode, r.stderr, r.stdout) == (status, message, "")
    quiet = store.run("-q", *args)
    assert (quiet.returncode, quiet.stderr) == (status, "")
    assert store.ok("changes") == ""
    assert store.read("system") == SYSTEM


def test_unknown_command_prints_usage(store):
    for args in (["frobnicate"], []):
        r = store.run(*args)
        assert r.returncode == 255
        assert r.stderr.startswith("Usage: uci [<options>] <command> [<arguments>]\n")


def test_a_malformed_package_is_refused_whole(store):
    bad = "config modem\n\toption modem_id 'LTE1'\nmodem_id 'LTE2'\n"
    path = store.write("cellular_led", bad)
    where = f"uci: Parse error (invalid command) at line 3, byte 1 in {path}\n"
    for args in (["show", "cellular_led"], ["get", "cellular_led.@modem[0].modem_id"],
                 ["set", "cellular_led.@modem[0].modem_id=LTE9"], ["add", "cellular_led", "modem"],
                 ["export", "cellular_led"]):
        r = store.run(*args)
        assert (r.returncode, r.stderr, r.stdout) == (1, where, ""), args
    assert store.read("cellular_led") == bad
    assert not (store.save / "cellular_led").exists()

    # An unterminated quote is reported where it opens.
    store.write("cellular_led", "config modem\n\toption modem_id 'LTE1\n")
    r = store.run("show", "cellular_led")
    assert r.stderr == f"uci: Parse error (unterminated ') at line 2, byte 18 in {path}\n"


def test_commit_replaces_the_file_atomically_and_keeps_its_mode(store):
    path = store.write("ipsec", "config remote 'r1'\n\toption psk 'old'\n", mode=0o600)
    inode = path.stat().st_ino
    store.ok("set", "ipsec.r1.psk=new secret")
    store.ok("commit", "ipsec")
    st = path.stat()
    assert stat.S_IMODE(st.st_mode) == 0o600
    assert st.st_ino != inode  # a new file renamed over the old one
    assert store.read("ipsec") == "\nconfig remote 'r1'\n\toption psk 'new secret'\n\n"
    assert sorted(os.listdir(store.conf)) == ["ipsec"]
    # Pending changes hold the secret too: the save directory is private.
    store.ok("set", "ipsec.r1.psk=newer")
    assert stat.S_IMODE(store.save.stat().st_mode) == 0o700


def test_commit_into_an_unwritable_directory_keeps_the_changes(store):
    if os.geteuid() == 0:
        # root writes anyway: use a directory that is not one
        store.write("p", "config t 's'\n")
        store.ok("set", "p.s.o=1")
        (store.save / "p").rename(store.save / "keep")
        broken = store.conf.parent / "notadir"
        broken.write_text("")
        (store.save / "keep").rename(store.save / "p")
        r = store.run("commit", "p", conf=broken)
        assert r.returncode == 1 and r.stderr.startswith("uci: ")
    else:
        store.write("p", "config t 's'\n")
        store.ok("set", "p.s.o=1")
        store.conf.chmod(0o500)
        try:
            r = store.run("commit", "p")
        finally:
            store.conf.chmod(0o700)
        assert r.returncode == 1 and r.stderr.startswith("uci: I/O error")
    assert store.ok("changes", "p") == "p.s.o='1'\n"
    assert store.read("p") == "config t 's'\n"


def test_lists_options_rename_reorder_delete(store):
    store.write("p", "config a 'x'\n\toption o 'v'\nconfig b 'y'\n\toption drop '1'\n"
                     "config c 'z'\n\toption gone '1'\n")
    store.ok("del", "p.y.drop")              # the short form the shell functions use
    store.ok("add_list", "p.x.o=w")          # a plain option becomes a list of both
    store.ok("add_list", "p.x.o=v")
    store.ok("del_list", "p.x.o=v")          # every equal item goes
    store.ok("set", "p.y.empty=")            # setting nothing on a missing option: no change
    store.ok("set", "p.z.gone=")             # setting nothing removes the option
    store.ok("rename", "p.y=renamed")
    store.ok("rename", "p.x.o=items")
    store.ok("reorder", "p.z=0")
    store.ok("delete", "p.renamed")
    assert store.ok("changes", "p").splitlines() == [
        "-p.y.drop", "p.x.o+='w'", "p.x.o+='v'", "p.x.o-='v'", "-p.z.gone", "p.y='renamed'",
        "p.x.o='items'", "p.z='0'", "-p.renamed"]
    assert store.ok("show", "p").splitlines() == [
        "p.z=c", "p.x=a", "p.x.items='w'"]
    store.ok("commit")
    assert store.read("p") == "\nconfig c 'z'\n\nconfig a 'x'\n\tlist items 'w'\n\n"


def test_export_and_import(store):
    store.write("firewall", FIREWALL)
    exported = store.ok("export", "firewall")
    assert exported.startswith("package firewall\n\nconfig defaults 'cfg01e63d'\n\toption input 'ACCEPT'\n")
    assert store.ok("-N", "export", "firewall") == "package firewall\n\n" + FIREWALL

    # Import writes new packages whole; pending changes of a replaced one go.
    store.ok("set", "firewall.cfg02dc81.name=pending")
    store.ok("import", input="package firewall\n\nconfig zone 'only'\n\toption name \"x y\"\n\n"
                             "package other\nconfig t\n")
    assert store.read("firewall") == "\nconfig zone 'only'\n\toption name 'x y'\n\n"
    assert store.read("other") == "\nconfig t\n\n"
    assert store.ok("changes") == ""

    # Merging adds to what is there.
    store.ok("-m", "import", "firewall", input="config zone 'only'\n\toption input 'DROP'\nconfig rule\n")
    assert store.read("firewall") == (
        "\nconfig zone 'only'\n\toption name 'x y'\n\toption input 'DROP'\n\nconfig rule\n\n")

    # Bad input writes nothing at all.
    before = store.read("firewall")
    r = store.run("import", "firewall", input="config zone 'a'\n\toption name 'ok'\nbroken\n")
    assert r.returncode == 1
    assert r.stderr == "uci: Parse error (invalid command) at line 3, byte 1\n"
    assert store.read("firewall") == before


def test_batch_runs_commands_with_quoting(store):
    store.write("luci", "config core 'main'\n\toption lang 'auto'\n")
    script = (
        "set luci.themes=internal\n"
        "set luci.themes.Material='/luci-static/material'\n"
        "# a comment\n"
        "set luci.main.mediaurlbase=\"/luci-static/material\"\n"
        "set luci.main.motd='two\nlines'\n"
        "commit luci\n"
    )
    r = store.run("-q", "batch", input=script)
    assert (r.returncode, r.stderr) == (0, "")
    assert store.read("luci") == (
        "\nconfig core 'main'\n\toption lang 'auto'\n\toption mediaurlbase '/luci-static/material'\n"
        "\toption motd 'two\nlines'\n\n"
        "config internal 'themes'\n\toption Material '/luci-static/material'\n\n")

    # A failing line is reported and counted; the others still run.
    r = store.run("batch", input="set luci.nope.x=1\nset luci.main.lang=en\n")
    assert (r.returncode, r.stderr) == (1, "uci: Entry not found\n")
    assert store.ok("get", "luci.main.lang") == "en\n"


def test_concurrent_changes_are_all_kept(store):
    store.write("p", "config t 's'\n")

    def one(i):
        return store.run("set", f"p.s.o{i}={i}")

    with ThreadPoolExecutor(max_workers=12) as pool:
        results = list(pool.map(one, range(40)))
    assert all(r.returncode == 0 for r in results)
    with ThreadPoolExecutor(max_workers=4) as pool:
        commits = list(pool.map(lambda _: store.run("commit", "p"), range(4)))
    assert all(r.returncode == 0 for r in commits)
    shown = store.ok("show", "p")
    for i in range(40):
        assert f"p.s.o{i}='{i}'\n" in shown


def test_sections_added_from_two_save_directories_both_survive(store, tmp_path):
    store.write("system", SYSTEM)
    a, b = tmp_path / "a", tmp_path / "b"
    assert store.ok("add", "system", "led", save=a) == "cfg038bba\n"
    store.ok("set", "system.@led[-1].name=from_a", save=a)
    assert store.ok("add", "system", "led", save=b) == "cfg038bba\n"
    store.ok("set", "system.cfg038bba.name=from_b", save=b)
    store.ok("commit", save=a)
    # a's section now owns that name; b's goes on under the next one.
    assert store.ok("get", "system.cfg048bba.name", save=b) == "from_b\n"
    store.ok("commit", save=b)
    assert store.read("system").endswith(
        "config led\n\toption name 'from_a'\n\nconfig led\n\toption name 'from_b'\n\n")


def test_commits_from_many_save_directories_keep_every_change(store, tmp_path):
    # A script and a web session commit the same package at the same moment.
    store.write("p", "config t 's'\n")
    saves = [tmp_path / f"s{i}" for i in range(24)]
    for i, save in enumerate(saves):
        store.ok("set", f"p.s.o{i}={i}", save=save)
    with ThreadPoolExecutor(max_workers=24) as pool:
        commits = list(pool.map(lambda save: store.run("commit", "p", save=save), saves))
    assert all(r.returncode == 0 for r in commits), [r.stderr for r in commits]
    shown = store.ok("show", "p")
    assert [i for i in range(24) if f"p.s.o{i}='{i}'\n" not in shown] == []
