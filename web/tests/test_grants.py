"""The system's lines in the web interface's base grants."""
import pytest


@pytest.fixture(scope="module")
def sessions(web):
    return {"reader": web.login("reader", "reader-pw"), "admin": web.login("admin", "reader-pw")}


@pytest.mark.parametrize("user, scope, obj, func, allowed", [
    ("reader", "ubus", "cellular", "status", True),
    ("reader", "ubus", "cellular", "other", False),
    ("reader", "ubus", "luci", "isAdvancedMenuEnabled", True),
    ("reader", "ubus", "luci", "toggleAdvancedMenu", False),
    ("admin", "ubus", "luci", "toggleAdvancedMenu", True),
    ("reader", "file", "/var/vamo_board_info.json", "read", True),
    ("admin", "file", "/var/vamo_board_info.json", "write", False),
    ("admin", "file", "/var/other.json", "read", False),
])
def test_access(web, sessions, user, scope, obj, func, allowed):
    result = web.call(sessions[user], "session", "access",
                      {"scope": scope, "object": obj, "function": func})
    assert result == [0, {"access": allowed}]


def test_the_board_file_is_read_through_rpcd_and_never_written(web, sessions):
    text = web.dev.read("/var/vamo_board_info.json")
    assert web.call(sessions["reader"], "file", "read", {"path": "/var/vamo_board_info.json"}) == \
        [0, {"data": text}]
    refused = web.call(sessions["admin"], "file", "write", {"path": "/var/vamo_board_info.json", "data": "{}"})
    assert refused[0] == 6, refused
    assert web.dev.read("/var/vamo_board_info.json") == text
