"""The advanced-menu switch over the bus: the flag file /var/advanced_menu,
the menu caches it clears, the refusals."""
import pytest

FLAG = "/var/advanced_menu"


def flag_type(web):
    r = web.sh(f"if [ -L {FLAG} ]; then echo link; elif [ -d {FLAG} ]; then echo dir; "
               f"elif [ -f {FLAG} ]; then echo file; elif [ -e {FLAG} ]; then echo other; else echo absent; fi")
    return r.stdout.strip()


def enabled(web):
    code, reply = web.ubus("luci", "isAdvancedMenuEnabled")
    assert code == 0, reply
    return reply["result"]


@pytest.fixture
def clean(web):
    web.sh(f"rm -rf {FLAG} /tmp/luci-* /etc/planted /etc/victim")
    yield web
    web.sh(f"rm -rf {FLAG} /tmp/luci-* /etc/planted /etc/victim")


def test_off_after_boot_and_both_methods_listed(web):
    assert flag_type(web) == "absent"
    assert enabled(web) is False
    listing = web.sh("ubus -v list luci").stdout
    assert '"isAdvancedMenuEnabled":{}' in listing.replace(" ", "")
    assert '"toggleAdvancedMenu":{}' in listing.replace(" ", "")


def test_toggle_creates_a_regular_file_clears_caches_and_toggles_back(clean):
    web = clean
    web.sh("mkdir -p /tmp/luci-modulecache/sub && echo x > /tmp/luci-modulecache/sub/f && "
           "echo {} > /tmp/luci-indexcache.1234.json && echo keep > /tmp/other-luci")
    assert web.ubus("luci", "toggleAdvancedMenu") == (0, {"result": True})
    assert flag_type(web) == "file"
    assert enabled(web) is True
    assert web.sh("ls -d /tmp/luci-* 2>/dev/null", check=False).stdout == ""
    assert web.dev.read("/tmp/other-luci") == "keep\n"

    assert web.ubus("luci", "toggleAdvancedMenu") == (0, {"result": True})
    assert flag_type(web) == "absent"
    assert enabled(web) is False


@pytest.mark.parametrize("setup, kind", [
    (f"mkdir {FLAG}", "dir"),
    (f"mknod {FLAG} p", "other"),
    (f"ln -s /etc/planted {FLAG}", "link"),           # dangling: still something there
    (f"echo secret > /etc/victim && ln -s /etc/victim {FLAG}", "link"),
])
def test_anything_at_the_path_counts_as_on_and_is_switched_off_without_following_links(clean, setup, kind):
    web = clean
    web.sh(setup)
    assert flag_type(web) == kind
    assert enabled(web) is True
    assert web.ubus("luci", "toggleAdvancedMenu") == (0, {"result": True})
    assert flag_type(web) == "absent"
    assert enabled(web) is False
    # a link's target is neither created nor removed
    assert not web.dev.exists("/etc/planted")
    if "victim" in setup:
        assert web.dev.read("/etc/victim") == "secret\n"


def test_a_flag_that_cannot_be_removed_is_a_failure_and_stays(clean):
    web = clean
    web.sh(f"mkdir -p {FLAG}/inside && echo {{}} > /tmp/luci-indexcache.1.json")
    code, text = web.ubus("luci", "toggleAdvancedMenu")
    assert code != 0 and "Unknown error" in text, text
    assert flag_type(web) == "dir"
    assert enabled(web) is True
    # the caches go all the same, so the next page load reads the flag afresh
    assert not web.dev.exists("/tmp/luci-indexcache.1.json")


@pytest.mark.parametrize("method", ["isAdvancedMenuEnabled", "toggleAdvancedMenu"])
def test_a_call_with_an_argument_is_refused_and_changes_nothing(clean, method):
    web = clean
    code, text = web.ubus("luci", method, {"state": True})
    assert code != 0 and "Invalid argument" in text, text
    assert flag_type(web) == "absent"


def test_grants_read_may_ask_only_write_may_switch(clean):
    web = clean
    reader = web.login("reader", "reader-pw")
    admin = web.login("admin", "reader-pw")

    assert web.result(reader, "luci", "isAdvancedMenuEnabled") == [0, {"result": False}]
    denied = web.result(reader, "luci", "toggleAdvancedMenu")
    assert isinstance(denied, dict) and denied["message"] == "Access denied", denied
    assert flag_type(web) == "absent"

    assert web.result(admin, "luci", "toggleAdvancedMenu") == [0, {"result": True}]
    assert flag_type(web) == "file"
    assert web.result(reader, "luci", "isAdvancedMenuEnabled") == [0, {"result": True}]
