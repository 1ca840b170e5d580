"""/lib/functions.sh under BusyBox ash: loading a package into shell
variables, iterating it, and the uci_ wrappers."""
import pytest

LEDS = """\
config system
\toption hostname 'Vamo'

config led 'wan'
\toption name 'WAN'
\toption sysfs 'lh-62:green:wan'

config modem
\toption modem_id 'LTE1'
\toption enabled 'yes'
\tlist mode 'tx'
\tlist mode 'r x'

config led
\toption name 'lte_act_1'
\toption default '0'

config modem
\toption modem_id 'LTE2'
\toption enabled 'off'

"""


def test_config_foreach_walks_sections_in_file_order(store):
    store.write("leds", LEDS)
    out = store.sh("""
        each() { config_get name "$1" name "-"; echo "$1 $name [$2] [$3]"; }
        config_load leds
        echo "sections: $CONFIG_SECTIONS ($CONFIG_NUM_SECTIONS)"
        config_foreach each led "two words" extra
        config_foreach each
        echo "empty type:"
        config_foreach each "" x
    """).stdout
    assert out.splitlines() == [
        "sections: cfg01e48a wan cfg0303f7 cfg048bba cfg0503f7 (5)",
        "wan WAN [two words] [extra]",
        "cfg048bba lte_act_1 [two words] [extra]",
        "cfg01e48a - [] []",
        "wan WAN [] []",
        "cfg0303f7 - [] []",
        "cfg048bba lte_act_1 [] []",
        "cfg0503f7 - [] []",
        "empty type:",
        "cfg01e48a - [x] []",
        "wan WAN [x] []",
        "cfg0303f7 - [x] []",
        "cfg048bba lte_act_1 [x] []",
        "cfg0503f7 - [x] []",
    ]


def test_config_foreach_nests(store):
    store.write("leds", LEDS)
    out = store.sh("""
        inner() { printf '%s/%s ' "$2" "$1"; }
        outer() { config_foreach inner modem "$1"; echo; }
        config_load leds
        config_foreach outer led
    """).stdout
    assert out == ("wan/cfg0303f7 wan/cfg0503f7 \n"
                   "cfg048bba/cfg0303f7 cfg048bba/cfg0503f7 \n")


def test_config_get_forms(store):
    store.write("leds", LEDS + "config t 'e'\n\toption empty ''\n")
    out = store.sh("""
        config_load leds
        config_get v wan sysfs; echo "1 $v"
        config_get v wan missing; echo "2 [$v]"
        config_get v wan missing "the default"; echo "3 $v"
        config_get v e empty fallback; echo "4 $v"
        config_get v cfg0303f7 mode; echo "5 $v"
        config_get v wan TYPE; echo "6 $v"
        echo "7 $(config_get wan name)"
        echo "7b $(config_get wan sysfs "")"
        config_set wan name "set here"; config_get v wan name; echo "8 $v"
    """).stdout
    assert out.splitlines() == [
        "1 lh-62:green:wan", "2 []", "3 the default", "4 fallback", "5 tx r x", "6 led", "7 WAN", "7b lh-62:green:wan",
        "8 set here",
    ]


@pytest.mark.parametrize("value,default,expected", [
    (v, "D", "1") for v in ("1", "on", "true", "yes", "enabled")
] + [
    (v, "D", "0") for v in ("0", "off", "false", "no", "disabled")
] + [
    ("maybe", "D", "D"), ("", "1", "1"), ("YES", "0", "0"), (None, "1", "1"), (None, "", ""),
    # the default of a missing or empty option is read as an on/off word too
    (None, "true", "1"), ("", "off", "0"), ("maybe", "yes", "yes"),
])
def test_config_get_bool(store, value, default, expected):
    text = "config t 's'\n" + ("" if value is None else f"\toption flag '{value}'\n")
    store.write("b", text)
    out = store.sh(f"""
        config_load b
        config_get_bool v s flag "{default}"
        printf '%s' "$v"
    """).stdout
    assert out == expected


def test_values_with_blanks_quotes_and_newlines_arrive_unchanged(store):
    tricky = ["a  b", "it's", "\"dq\" 'sq'", "two\nlines", "$(touch pwned) `x` ${y}", "back\\slash", "-n", ""]
    store.write("v", "config t 's'\n")
    for i, val in enumerate(tricky):
        if val:
            store.ok("set", f"v.s.o{i}={val}")
        store.ok("add_list", f"v.s.l={val or 'x'}")
    store.ok("commit", "v")
    script = "config_load v\n" + "".join(
        f"config_get x s o{i}; printf '<%s>' \"$x\"\n" for i in range(len(tricky)))
    script += "item() { printf '[%s]' \"$1\"; }\nconfig_list_foreach s l item\n"
    out = store.sh(script).stdout
    assert out == "".join(f"<{v}>" for v in tricky) + "".join(f"[{v or 'x'}]" for v in tricky)
    assert not (store.conf / "pwned").exists()


def test_config_list_foreach_and_helpers(store):
    store.write("leds", LEDS)
    out = store.sh("""
        config_load leds
        show() { printf '%s|%s ' "$1" "$2"; }
        config_list_foreach cfg0303f7 mode show arg; echo
        config_list_foreach cfg0303f7 modem_id show; echo "plain option: no list"
        config_list_foreach cfg0303f7 nothing show; echo "none"
        L=; append L a; append L "b c"; append L d ","; echo "$L"
        list_contains L a && echo yes-a
        list_contains L c || echo no-c
        list_contains L "*" || echo no-star
    """).stdout
    assert out.splitlines() == [
        "tx|arg r x|arg ", "plain option: no list", "none", "a b c,d", "yes-a", "no-c", "no-star"]


def test_loading_another_package_drops_the_first(store):
    store.write("leds", LEDS)
    store.write("small", "config led 'only'\n\toption name 'x'\n")
    out = store.sh("""
        config_load leds
        config_load small
        echo "$CONFIG_SECTIONS"
        config_get v wan name; echo "[$v]"
        config_load nosuch; echo "status $?"
        echo "[$CONFIG_SECTIONS]"
    """).stdout
    assert out.splitlines() == ["only", "[]", "status 1", "[]"]


def test_config_load_sees_pending_changes(store):
    store.write("leds", LEDS)
    store.ok("set", "leds.wan.name=pending")
    out = store.sh("config_load leds; config_get v wan name; echo $v").stdout
    assert out == "pending\n"


def test_uci_wrappers(store):
    store.write("net", "config interface 'lan'\n\toption proto 'dhcp'\n")
    out = store.sh("""
        uci_set net lan proto static
        uci_set net lan ipaddr "192.168.1.1"
        uci_add net interface LTE1; echo "named: $CONFIG_SECTION"
        uci_set net LTE1 proto qmi
        uci_add net route; echo "anon: $CONFIG_SECTION"
        uci_set net "$CONFIG_SECTION" target "10.0.0.0 x"
        uci_add_list net LTE1 dns 1.1.1.1
        uci_add_list net LTE1 dns 8.8.8.8
        uci_remove_list net LTE1 dns 1.1.1.1
        uci_get net lan proto
        uci_get net lan missing "dflt"
        uci_get net nosuch; echo "missing: $?"
        uci_remove net lan ipaddr
        uci_rename net LTE1 wwan
        uci_rename net wwan proto protocol
        uci_commit net
        uci_set net lan proto dhcp
        uci_revert net
        uci_commit net
    """).stdout
    assert out.splitlines() == ["named: LTE1", "anon: cfg03c8b4", "static", "dflt", "missing: 1"]
    assert store.read("net") == (
        "\nconfig interface 'lan'\n\toption proto 'static'\n\n"
        "config interface 'wwan'\n\toption protocol 'qmi'\n\tlist dns '8.8.8.8'\n\n"
        "config route\n\toption target '10.0.0.0 x'\n\n")
