"""Arguments of the wrong type, JSON null among them, as any login can send
them: every method refuses them with status 2 (invalid argument), stages
nothing, and rpcd goes on serving the sessions it had."""
import pytest

from conftest import ANON, GUEST_PASSWORD, ROOT_PASSWORD

SECTION = {"config": "webtest", "section": "main"}

# (object, method, arguments): each has one argument of a wrong type, at the
# top or inside a table or array, next to otherwise valid ones.
CASES = [
    ("uci", "get", {"config": "webtest", "match": {"value": None}}),
    ("uci", "get", {"config": "webtest", "match": {"value": ["original"]}}),
    ("uci", "get", {"config": None}),
    ("uci", "get", {"config": "webtest", "section": 5}),
    ("uci", "set", dict(SECTION, values={"value": None})),
    ("uci", "set", dict(SECTION, values={"list": [None]})),
    ("uci", "set", dict(SECTION, values={"list": ["a", {"b": 1}]})),
    ("uci", "set", dict(SECTION, values=["value", "x"])),
    ("uci", "add", {"config": "webtest", "type": "webtest", "values": {"list": ["a", None]}}),
    ("uci", "add", {"config": "webtest", "type": None}),
    ("uci", "delete", dict(SECTION, options=[None])),
    ("uci", "delete", dict(SECTION, option=None)),
    ("uci", "rename", dict(SECTION, name=None)),
    ("uci", "order", {"config": "webtest", "sections": [None]}),
    ("uci", "order", {"config": "webtest", "sections": "main"}),
    ("uci", "changes", {"config": 5}),
    ("uci", "commit", {"config": None}),
    ("uci", "apply", {"rollback": "yes"}),
    ("uci", "apply", {"rollback": True, "timeout": "30"}),
    ("session", "grant", {"scope": "ubus", "objects": [[None, "x"]]}),
    ("session", "grant", {"scope": None, "objects": []}),
    ("session", "revoke", {"scope": "ubus", "objects": [["x", None]]}),
    ("session", "get", {"keys": [None]}),
    ("session", "unset", {"keys": [None]}),
    ("session", "set", {"values": None}),
    ("session", "access", {"scope": "ubus", "object": None, "function": "x"}),
    ("session", "create", {"timeout": None}),
    ("file", "exec", {"command": "/bin/echo", "params": [None]}),
    ("file", "exec", {"command": "/bin/echo", "params": [["a"]]}),
    ("file", "exec", {"command": "/bin/echo", "env": {"X": None}}),
    ("file", "exec", {"command": None}),
    ("file", "read", {"path": None}),
    ("file", "read", {"path": "/tmp/webtest.txt", "base64": "yes"}),
    ("file", "write", {"path": "/tmp/argtest", "data": None}),
    ("file", "write", {"path": "/tmp/argtest", "data": "x", "mode": "644"}),
    ("file", "list", {"path": 5}),
    ("webtest", "echo", {"text": None}),
    ("webtest", "echo", {"text": 5}),
    ("luci", "getInitList", {"name": None}),
]


def rpcd_pid(web):
    return web.dev.exec("pidof rpcd").stdout.strip()


@pytest.fixture(scope="module")
def root(web):
    return web.login()


@pytest.mark.parametrize("obj,method,args", CASES)
def test_wrong_type_is_refused_and_rpcd_lives_on(web, root, obj, method, args):
    pid = rpcd_pid(web)
    assert web.call(root, obj, method, args)["result"][0] == 2
    assert rpcd_pid(web) == pid
    # the session from before the call is still known, so rpcd did not restart
    assert web.call(root, "uci", "changes", {})["result"] == [0, {"changes": {}}]
    assert not web.dev.exists("/tmp/argtest")


@pytest.mark.parametrize("user,password", [("root", ROOT_PASSWORD), ("guest", GUEST_PASSWORD)])
def test_login_with_wrong_types_is_refused(web, user, password):
    for args in ({"username": None, "password": password},
                 {"username": user, "password": password, "timeout": "300"}):
        assert web.call(ANON, "session", "login", args)["result"] == [2]
    # and the right arguments still let the login in
    assert web.login(user, password)


def test_read_only_login_cannot_bring_rpcd_down(web):
    """The call that ended rpcd for good: six of them from a read-only login."""
    guest, root = web.login("guest", GUEST_PASSWORD), web.login()
    pid = rpcd_pid(web)
    for _ in range(6):
        assert web.call(guest, "uci", "get", {"config": "webtest", "match": {"value": None}})["result"] == [2]
    assert rpcd_pid(web) == pid
    for sid in (guest, root):
        assert web.call(sid, "uci", "get", dict(SECTION, option="value"))["result"] == [0, {"value": "original"}]


def test_local_caller_gets_a_clear_refusal(web):
    pid = rpcd_pid(web)
    r = web.ubus("call", "uci", "get", '{"config":"webtest","match":{"value":null}}', check=False)
    assert r.returncode != 0 and "Invalid argument" in r.stdout + r.stderr
    assert rpcd_pid(web) == pid
    assert web.dev.exec("uci changes").stdout == ""


def test_scalars_are_still_taken_as_text(web, root):
    """Numbers and booleans are values a page may send for an option."""
    args = dict(SECTION, values={"number": 5, "flag": True, "list": ["a", 2]})
    assert web.call(root, "uci", "set", args)["result"] == [0]
    got = web.call(root, "uci", "get", {"config": "webtest", "match": {"number": 5}})["result"]
    assert got[0] == 0 and got[1]["values"]["main"]["list"] == ["a", "2"]
    assert got[1]["values"]["main"]["flag"] == "true"
    assert web.call(root, "uci", "revert", {"config": "webtest"})["result"] == [0]


def test_message_that_is_no_json_object_is_not_run_without_its_session(web):
    """1e400 reaches rpcd as an infinity, which JSON cannot write: the call is
    refused, not run as one without arguments and so without its session,
    which would be a local caller's and show the system's staged changes."""
    guest = web.login("guest", GUEST_PASSWORD)
    web.dev.exec("uci set webtest.main.value=staged-locally", check=True)
    try:
        body = ('{"jsonrpc":"2.0","id":1,"method":"call","params":["%s","uci","changes",{"x":1e400}]}'
                % guest).encode()
        assert web.post(body)["result"] == [2]
    finally:
        web.dev.exec("uci revert webtest", check=True)
