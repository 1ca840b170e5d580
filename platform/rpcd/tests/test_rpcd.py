"""rpcd and the bus endpoint as a web page meets them: JSON-RPC over HTTP
from the host, and the `ubus` command inside the device."""
import json
import re
import ssl
import socket
import time

import pytest

from conftest import ANON, GUEST_PASSWORD, ROOT_PASSWORD

ACCESS_DENIED = {"code": -32002, "message": "Access denied"}


@pytest.mark.parametrize("user,password,ok", [
    ("root", ROOT_PASSWORD, True),
    ("root", "wrong", False),
    ("root", "", False),
    ("nobody", ROOT_PASSWORD, False),
    ("guest", GUEST_PASSWORD, True),
    ("guest", ROOT_PASSWORD, False),
])
def test_login(web, user, password, ok):
    started = time.monotonic()
    answer = web.call(ANON, "session", "login", {"username": user, "password": password})
    took = time.monotonic() - started
    if ok:
        status, data = answer["result"]
        assert status == 0
        assert re.fullmatch(r"[0-9a-f]{32}", data["ubus_rpc_session"])
        assert data["data"]["username"] == user
    else:
        assert answer["result"] == [6]  # permission denied, and nothing else said
        assert took >= 0.9, "a refused login is answered only after a delay"


def test_session_ids_are_fresh(web):
    ids = {web.login() for _ in range(3)}
    assert len(ids) == 3 and ANON not in ids


def test_session_expires_after_its_timeout(web):
    sid = web.login(timeout=1)
    assert web.call(sid, "luci", "getLocaltime")["result"][0] == 0
    # each call renews it, so the time-out counts from the last one
    time.sleep(2.5)
    assert web.call(sid, "luci", "getLocaltime")["error"] == ACCESS_DENIED


@pytest.mark.parametrize("who,obj,method,expect", [
    ("guest", "luci", "getLocaltime", "ok"),
    ("guest", "luci", "setLocaltime", "denied"),
    ("guest", "session", "list", "denied"),
    ("anon", "luci", "getLocaltime", "denied"),
    ("anon", "session", "login", "ok"),      # granted to everyone: the way in
    ("unknown", "luci", "getLocaltime", "denied"),
    ("root", "luci", "getLocaltime", "ok"),
    ("root", "nosuchobject", "x", "no-object"),
    ("root", "luci", "nosuchmethod", "no-method"),
])
def test_ubus_grants(web, who, obj, method, expect):
    sid = {"guest": lambda: web.login("guest", GUEST_PASSWORD), "root": web.login,
           "anon": lambda: ANON, "unknown": lambda: "f" * 32}[who]()
    args = {"username": "x", "password": "y"} if method == "login" else {}
    answer = web.call(sid, obj, method, args)
    if expect == "ok":
        assert answer["result"][0] in (0, 6)  # the login itself is refused, but it ran
    elif expect == "denied":
        assert answer["error"] == ACCESS_DENIED
    elif expect == "no-object":
        assert answer["error"] == {"code": -32000, "message": "Object not found"}
    else:
        assert answer["result"] == [3]  # method not found


@pytest.mark.parametrize("path,method,allowed", [
    ("/etc/webtest/a", "read", True),
    ("/etc/webtest", "list", False),           # the grant covers what is inside, not the directory
    ("/etc/webtest/../config/rpcd", "read", False),
    ("/etc/webtest/./a", "read", True),
    ("/etc/webtest/link", "read", False),     # a link to /etc/shadow
    ("/etc/webtest/link/", "read", False),    # ... named with a slash after it
    ("/var/webtest.txt", "read", True),       # granted as /var/..., lies in /tmp
    ("/tmp/webtest.txt", "read", True),       # the same file
    ("/tmp/../etc/shadow", "read", False),
    ("/etc/webtest/a", "write", False),       # read grants only
    ("/etc/webtest/a", "stat", True),         # stat needs the list grant
])
def test_file_grants(web, path, method, allowed):
    sid = web.login("guest", GUEST_PASSWORD)
    args = {"path": path}
    if method == "write":
        args["data"] = "changed"
    status = web.call(sid, "file", method, args)["result"][0]
    assert (status == 0) == allowed, (path, method, status)
    if not allowed:
        assert status == 6
    assert web.dev.read("/etc/webtest/a") == "file a\n"


def test_file_read_gives_content_and_root_can_write(web):
    sid = web.login("guest", GUEST_PASSWORD)
    assert web.call(sid, "file", "read", {"path": "/var/webtest.txt"})["result"] == [0, {"data": "in var\n"}]
    root = web.login()
    # root holds every group, so also the grant for /tmp/*
    assert web.call(root, "file", "write", {"path": "/tmp/x", "data": "y"})["result"] == [0]
    assert web.dev.read("/tmp/x") == "y"


def test_file_write_keeps_bytes_that_are_no_utf8(web):
    # the bus hands strings on as bytes; rpcd must not read them as JSON text
    r = web.dev.exec("""ubus call file write "$(printf '{"path":"/tmp/raw","data":"a\\377\\303\\251b"}')" """)
    assert r.returncode == 0, (r.stdout, r.stderr)
    assert web.dev.read("/tmp/raw", binary=True) == b"a\xff\xc3\xa9b"


def test_file_write_does_not_follow_a_dangling_link(web):
    root = web.login()  # may write anything in /tmp
    assert web.call(root, "file", "write", {"path": "/tmp/dangling", "data": "x"})["result"] == [4]
    assert not web.dev.exists("/etc/created-through-link")


def test_file_exec_takes_arguments_not_a_shell(web):
    sid = web.login()
    status, data = web.call(sid, "file", "exec",
                            {"command": "/bin/echo", "params": ["a;b", "$(id)", "*"]})["result"]
    assert status == 0
    assert data["stdout"] == "a;b $(id) *\n" and data["code"] == 0


@pytest.mark.parametrize("who,method,args,status", [
    ("guest", "get", {"config": "webtest"}, 0),
    ("guest", "get", {"config": "rpcd"}, 6),
    ("guest", "set", {"config": "webtest", "section": "main", "values": {"value": "x"}}, 6),
    ("root", "get", {"config": "nosuchpackage"}, 4),
    ("root", "get", {"config": "../passwd"}, 2),
])
def test_uci_grants(web, who, method, args, status):
    sid = web.login("guest", GUEST_PASSWORD) if who == "guest" else web.login()
    assert web.call(sid, "uci", method, args)["result"][0] == status
    assert "original" in web.dev.read("/etc/config/webtest")


def value_seen_by(web, sid):
    return web.call(sid, "uci", "get", {"config": "webtest", "section": "main",
                                        "option": "value"})["result"][1]["value"]


def reloads(web):
    return web.dev.read("/tmp/webtest.reloads").count("reloaded") if web.dev.exists("/tmp/webtest.reloads") else 0


def test_uci_changes_are_the_sessions_own_until_commit(web):
    a, b = web.login(), web.login()
    assert web.call(a, "uci", "set", {"config": "webtest", "section": "main",
                                      "values": {"value": "staged", "list": ["x", "y"]}})["result"] == [0]
    assert value_seen_by(web, a) == "staged"
    assert value_seen_by(web, b) == "original"
    assert web.ubus("call", "uci", "get", '{"config":"webtest","section":"main","option":"value"}').stdout.count("original") == 1
    changes = web.call(a, "uci", "changes", {"config": "webtest"})["result"][1]["changes"]
    assert ["set", "main", "value", "staged"] in changes
    assert web.call(b, "uci", "changes", {})["result"] == [0, {"changes": {}}]
    # the save directory is the session's alone
    modes = web.dev.exec(f"stat -c '%a %n' /var/run/rpcd/uci-{a} /var/run/rpcd/uci-{a}/webtest").stdout.split("\n")
    assert modes[0].startswith("700 ") and modes[1].startswith("600 ")

    before = reloads(web)
    assert web.call(a, "uci", "commit", {"config": "webtest"})["result"] == [0]
    text = web.dev.read("/etc/config/webtest")
    assert "option value 'staged'" in text and "list list 'y'" in text
    assert web.dev.exec("stat -c %a /etc/config/webtest").stdout.strip() == "640"
    assert value_seen_by(web, b) == "staged"
    # the config-change event reached the service's reload trigger
    web.dev.wait_for(lambda: reloads(web) > before, what="reload trigger")
    web.call(a, "uci", "set", {"config": "webtest", "section": "main", "values": {"value": "original", "list": ""}})
    web.call(a, "uci", "commit", {"config": "webtest"})


def test_uci_revert_drops_staged_changes(web):
    a = web.login()
    web.call(a, "uci", "set", {"config": "webtest", "section": "main", "values": {"value": "oops"}})
    assert web.call(a, "uci", "revert", {"config": "webtest"})["result"] == [0]
    assert value_seen_by(web, a) == "original"


def apply_change(web, sid, value, timeout):
    web.call(sid, "uci", "set", {"config": "webtest", "section": "main", "values": {"value": value}})
    assert web.call(sid, "uci", "apply", {"rollback": True, "timeout": timeout})["result"] == [0]
    assert f"'{value}'" in web.dev.read("/etc/config/webtest")


def test_apply_rolls_back_unless_confirmed(web):
    sid = web.login()
    before = reloads(web)
    apply_change(web, sid, "unconfirmed", 2)
    web.dev.wait_for(lambda: "'original'" in web.dev.read("/etc/config/webtest"), timeout=8, what="roll-back")
    assert web.dev.exec("stat -c %a /etc/config/webtest").stdout.strip() == "640"
    web.dev.wait_for(lambda: reloads(web) >= before + 2, what="reloads for the apply and the roll-back")
    # nothing left to confirm once it rolled back
    assert web.call(sid, "uci", "confirm", {})["result"] == [5]

    apply_change(web, sid, "confirmed", 2)
    other = web.login()
    assert web.call(other, "uci", "confirm", {})["result"] == [6]  # not the applying session
    assert web.call(sid, "uci", "confirm", {})["result"] == [0]
    time.sleep(3)
    assert "'confirmed'" in web.dev.read("/etc/config/webtest")

    apply_change(web, sid, "rolled", 30)
    assert web.call(sid, "uci", "rollback", {})["result"] == [0]
    assert "'confirmed'" in web.dev.read("/etc/config/webtest")


def test_plugin_lists_and_answers(web):
    listing = web.ubus("-v", "list", "webtest").stdout
    assert re.search(r'"echo":\s*\{\s*"text":\s*"String"', listing), listing
    sid = web.login("guest", GUEST_PASSWORD)
    assert web.call(sid, "webtest", "echo", {"text": "hello"})["result"] == [0, {"echoed": "hello"}]
    assert web.call(sid, "webtest", "echo", {"text": "x", "extra": 1})["result"] == \
        [2, {"error": "Invalid arguments"}]
    r = web.ubus("call", "luci", "getLocaltime", '{"x": 1}', check=False)
    assert r.returncode != 0 and "Invalid arguments" in r.stdout


@pytest.mark.parametrize("body,code", [
    (b"{bad", -32700),
    (b'{"jsonrpc":"2.0","id":1,"method":"call"} trailing', -32700),
    (b"[]", -32600),
    (b'{"id":1,"method":"call","params":[]}', -32600),
    (b'{"jsonrpc":"2.0","id":1,"method":"call","params":["a","b"]}', -32602),
    (b'{"jsonrpc":"2.0","id":1,"method":"call","params":"x"}', -32602),
    (b'{"jsonrpc":"2.0","id":1,"method":"exec","params":[]}', -32601),
])
def test_bad_requests_get_error_objects(web, body, code):
    answer = web.post(body)
    assert answer["jsonrpc"] == "2.0" and answer["error"]["code"] == code


def test_oversize_body_is_refused_and_changes_nothing(web):
    sid = web.login()
    call = {"jsonrpc": "2.0", "id": 1, "method": "call",
            "params": [sid, "uci", "set", {"config": "webtest", "section": "main",
                                            "values": {"value": "big", "pad": "x" * (2 << 20)}}]}
    # the web server takes no JSON-RPC body beyond the endpoint's own limit
    assert web.post_form("/ubus", json.dumps(call).encode(), "application/json")[0] == 413
    assert web.call(sid, "uci", "changes", {})["result"] == [0, {"changes": {}}]


def test_batch_answers_each_request(web):
    sid = web.login()
    answer = web.post([
        {"jsonrpc": "2.0", "id": 1, "method": "call", "params": [sid, "luci", "getLocaltime", {}]},
        {"jsonrpc": "2.0", "id": 2, "method": "call", "params": [ANON, "luci", "getLocaltime", {}]},
    ])
    assert [a["id"] for a in answer] == [1, 2]
    assert answer[0]["result"][0] == 0 and answer[1]["error"] == ACCESS_DENIED


def test_list_shows_only_what_anyone_may_call(web):
    answer = web.post({"jsonrpc": "2.0", "id": 1, "method": "list", "params": ["session", "file"]})
    assert set(answer["result"]) == {"session"}
    assert set(answer["result"]["session"]) == {"access", "login"}


def test_https_serves_a_self_signed_certificate(web):
    port = int(web.dev.web_url("https").rsplit(":", 1)[1])
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        with ctx.wrap_socket(s) as tls:
            der = tls.getpeercert(binary_form=True)
    pem = ssl.DER_cert_to_PEM_cert(der)
    subject = web.dev.exec(f"printf '%s' '{pem}' | openssl x509 -noout -subject -nameopt RFC2253").stdout
    assert re.fullmatch(r"subject=CN=Vamo,O=Vamo[0-9a-f]{8},L=Unknown,ST=Somewhere,C=ZZ\n", subject), subject
    assert web.dev.exec("stat -c %a /etc/uhttpd.key").stdout.strip() == "600"


def upload(web, sid, filename, data, mode="644"):
    boundary = "vamoBoundary42"
    parts = [("sessionid", sid), ("filename", filename), ("filemode", mode)]
    body = b"".join(f'--{boundary}\r\nContent-Disposition: form-data; name="{k}"\r\n\r\n{v}\r\n'.encode()
                    for k, v in parts)
    body += (f'--{boundary}\r\nContent-Disposition: form-data; name="filedata"; filename="blob"\r\n'
             f"Content-Type: application/octet-stream\r\n\r\n").encode() + data + f"\r\n--{boundary}--\r\n".encode()
    return web.post_form("/cgi-bin/cgi-upload", body, f"multipart/form-data; boundary={boundary}")


def download(web, sid, path, filename=None):
    from urllib.parse import urlencode
    fields = {"sessionid": sid, "path": path}
    if filename:
        fields["filename"] = filename
    return web.post_form("/cgi-bin/cgi-download", urlencode(fields).encode(),
                         "application/x-www-form-urlencoded")


def test_upload_and_download_with_grants(web):
    import hashlib
    root = web.login()
    data = b"\x00binary\r\n--not a boundary\xff" * 100
    status, body, _ = upload(web, root, "/tmp/up.bin", data, "640")
    assert status == 200, body
    assert json.loads(body) == {"size": len(data), "checksum": hashlib.md5(data).hexdigest(),
                                "sha256sum": hashlib.sha256(data).hexdigest()}
    assert web.dev.read("/tmp/up.bin", binary=True) == data
    assert web.dev.exec("stat -c %a /tmp/up.bin").stdout.strip() == "640"
    status, body, headers = download(web, root, "/var/up.bin", 'x"y\r\nSet-Cookie: a=b')
    assert status == 200 and body == data
    assert headers["Content-Disposition"] == 'attachment; filename="xySet-Cookie: a=b"'
    assert "Set-Cookie" not in headers


@pytest.mark.parametrize("who,path", [
    ("guest", "/tmp/g.bin"),        # no cgi-io grant
    ("root", "/etc/up.bin"),        # cgi-io, but no file grant there
    ("root", "/tmp/../etc/x.bin"),
    ("anon", "/tmp/a.bin"),
    ("none", "/tmp/n.bin"),
])
def test_upload_and_download_refused(web, who, path):
    sid = {"guest": lambda: web.login("guest", GUEST_PASSWORD), "root": web.login,
           "anon": lambda: ANON, "none": lambda: ""}[who]()
    assert upload(web, sid, path, b"x")[0] == 403
    assert not web.dev.exists(path)
    assert download(web, sid, "/etc/shadow" if who == "root" else "/var/webtest.txt")[0] == 403


def test_reload_rereads_access_lists_for_new_logins(web):
    before = web.login("guest", GUEST_PASSWORD)
    assert web.call(before, "luci", "getTimezones")["error"] == ACCESS_DENIED
    web.dev.write("/usr/share/rpcd/acl.d/webtest-more.json",
                  json.dumps({"webtest-read": {"read": {"ubus": {"luci": ["getTimezones"]}}}}))
    web.dev.exec("/etc/init.d/rpcd reload", check=True)
    time.sleep(0.5)
    after = web.login("guest", GUEST_PASSWORD)
    assert web.call(after, "luci", "getTimezones")["result"][0] == 0
    # a session keeps the grants of its login
    assert web.call(before, "luci", "getTimezones")["error"] == ACCESS_DENIED
    web.dev.exec("rm /usr/share/rpcd/acl.d/webtest-more.json && /etc/init.d/rpcd reload")
    time.sleep(0.5)


@pytest.mark.parametrize("method,args,check", [
    ("getInitList", {"name": "rpcd"}, lambda d: d == {"rpcd": {"start": 12, "enabled": True}}),
    ("getLEDs", {}, lambda d: d["lh-62:green:usr"]["triggers"] == ["none", "timer", "default-on", "netdev"]
     and d["lh-62:green:usr"]["active_trigger"] == "none"),
    ("getLocaltime", {}, lambda d: isinstance(d["result"], int)),
    ("getBoardJSON", {}, lambda d: d["model"]["id"] == "oruval,lh-62"),
])
def test_luci_plugin_methods(web, method, args, check):
    sid = web.login()
    status, data = web.call(sid, "luci", method, args)["result"]
    assert status == 0 and check(data), data


@pytest.mark.parametrize("args", [{"name": "../../bin/sh", "action": "start"},
                                  {"name": "rpcd", "action": "rm -rf /"},
                                  {"name": "nosuchservice", "action": "start"}])
def test_luci_init_action_takes_only_services_and_actions(web, args):
    sid = web.login()
    assert web.call(sid, "luci", "setInitAction", args)["result"][0] in (2, 4)
    assert web.ubus("call", "luci", "getInitList", '{"name":"rpcd"}').returncode == 0


def test_staged_changes_end_with_the_session(web):
    sid = web.login()
    web.call(sid, "uci", "set", {"config": "webtest", "section": "main", "values": {"value": "gone"}})
    assert web.dev.exists(f"/var/run/rpcd/uci-{sid}/webtest")
    assert web.call(sid, "session", "destroy", {})["result"] == [0]
    assert not web.dev.exists(f"/var/run/rpcd/uci-{sid}")
    assert "'gone'" not in web.dev.read("/etc/config/webtest")


def test_a_call_cannot_borrow_another_session(web):
    guest, root = web.login("guest", GUEST_PASSWORD), web.login()
    # the endpoint puts the checked session in place of one the caller passes
    answer = web.call(guest, "file", "read", {"path": "/tmp/webtest.txt", "ubus_rpc_session": root})
    assert answer["result"][0] == 0
    answer = web.call(guest, "file", "read", {"path": "/tmp/x", "ubus_rpc_session": root})
    assert answer["result"] == [6]
