"""The system's lines in the web interface's base grants."""
import pytest


@pytest.fixture(scope="module")
def sessions(web):
    return {"reader": web.login("reader", "reader-pw"), "admin": web.login("admin", "reader-pw")}


def denied(result):
    return result == [6] or isinstance(result, dict) and result.get("message") == "Access denied"


@pytest.mark.parametrize("user, obj, method, args, refused", [
    ("reader", "cellular", "status", {}, False),
    ("reader", "cellular", "other", {}, True),
    ("reader", "luci", "isAdvancedMenuEnabled", {}, False),
    ("reader", "luci", "toggleAdvancedMenu", {}, True),
    ("reader", "file", "read", {"path": "/var/vamo_board_info.json"}, False),
    ("admin", "file", "read", {"path": "/var/other.json"}, True),
])
def test_calls(web, sessions, user, obj, method, args, refused):
    web.sh("echo x > /var/other.json")
    result = web.result(sessions[user], obj, method, args)
    assert denied(result) == refused, result


def test_the_board_file_is_read_through_rpcd_and_never_written(web, sessions):
    text = web.dev.read("/var/vamo_board_info.json")
    assert web.result(sessions["reader"], "file", "read", {"path": "/var/vamo_board_info.json"}) == \
        [0, {"data": text}]
    refused = web.result(sessions["admin"], "file", "write", {"path": "/var/vamo_board_info.json", "data": "{}"})
    assert refused == [6] or denied(refused), refused
    assert web.dev.read("/var/vamo_board_info.json") == text
