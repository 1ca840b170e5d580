"""Request bodies on the virtual device: what each path takes, what is refused
before it is read, and what an upload leaves on the device."""
import hashlib
import json
import os
import socket
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.environ.get("VAMO_SOURCE", os.path.join(
    os.path.dirname(__file__), "..", "..", "..")), "tests", "lib"))
from endpoint import ANON, Endpoint, shadow_line  # noqa: E402
from vdev import VirtualDevice  # noqa: E402

PASSWORD = "bodies-pw"
BOUNDARY = "vamoBoundary42"
MIB = 1 << 20
# The grants the tests use (root holds every group).
ACL = {"uploader": {"read": {"ubus": {"session": ["get"]}, "file": {"/tmp/*": ["read"]}},
                    "write": {"file": {"/tmp/*": ["write"]}, "cgi-io": ["upload"]}}}


@pytest.fixture(scope="module")
def dev():
    files = {"/etc/shadow": shadow_line(PASSWORD), "/usr/share/rpcd/acl.d/uploader.json": json.dumps(ACL)}
    with VirtualDevice(modem1=None, modem2=None, web=True, files=files) as d:
        yield d


def address(dev):
    host, port = dev.web_url("http").split("//")[1].rsplit(":", 1)
    return host, int(port)


def form_head(fields, filename="blob"):
    """The multipart body up to the start of the file's content."""
    body = b"".join(f'--{BOUNDARY}\r\nContent-Disposition: form-data; name="{k}"\r\n\r\n{v}\r\n'.encode()
                    for k, v in fields)
    return body + (f'--{BOUNDARY}\r\nContent-Disposition: form-data; name="filedata"; filename="{filename}"\r\n'
                   "Content-Type: application/octet-stream\r\n\r\n").encode()


FORM_END = f"\r\n--{BOUNDARY}--\r\n".encode()
MULTIPART = f"multipart/form-data; boundary={BOUNDARY}"


def request_head(path, length, content_type):
    return (f"POST {path} HTTP/1.1\r\nHost: device\r\nContent-Type: {content_type}\r\n"
            f"Content-Length: {length}\r\nConnection: close\r\n\r\n").encode()


def status_of(sock):
    """The status code of the answer on SOCK (waits for its first line)."""
    data = b""
    while b"\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    return int(data.split(b" ", 2)[1])


def post(dev, path, body, content_type):
    """(status, body) of one whole request."""
    with socket.create_connection(address(dev), timeout=60) as s:
        s.sendall(request_head(path, len(body), content_type) + body)
        reply = b""
        while chunk := s.recv(65536):
            reply += chunk
    head, _, content = reply.partition(b"\r\n\r\n")
    return int(head.split(b" ", 2)[1]), content


def login(dev):
    return Endpoint(dev).login("root", PASSWORD)


def tmp_kib(dev):
    """What the RAM file system holds (/tmp; /var/tmp lies on it)."""
    return int(dev.exec("df -k /tmp | tail -n 1", check=True).stdout.split()[2])


def server_kib(dev):
    """Resident memory of the web server and every program it runs."""
    script = "for p in $(pidof lighttpd cgi-io uhttpd-ubus lua); do awk '/^VmRSS:/ {print $2}' /proc/$p/status; done"
    kib = sum(int(x) for x in dev.exec(script, check=True).stdout.split())
    assert kib > 0
    return kib


# An outsider's request of LENGTH bytes, of which only HEAD is sent: each is
# answered before the rest of its body arrives.
ANONYMOUS = [
    ("/ubus", "application/json", 400 * MIB, b'{"jsonrpc":"2.0","id":1,"method":"call","params":["', 413),
    ("/ubus", "application/json", 2 * MIB, b'{"jsonrpc":"2.0","id":1,"method":"call","params":["', 413),
    ("/cgi-bin/cgi-upload", MULTIPART, 400 * MIB, form_head([("sessionid", ANON)]), 413),
    ("/cgi-bin/cgi-upload", MULTIPART, 30 * MIB,
     form_head([("sessionid", ANON), ("filename", "/tmp/big.bin")]) + b"x" * 65536, 403),
    ("/cgi-bin/cgi-upload", MULTIPART, 30 * MIB,
     form_head([("sessionid", "f" * 32), ("filename", "/tmp/big.bin")]) + b"x" * 65536, 403),
    ("/cgi-bin/cgi-download", "application/x-www-form-urlencoded", 400 * MIB, b"sessionid=", 413),
    ("/cgi-bin/luci", "application/x-www-form-urlencoded", 400 * MIB, b"luci_username=root&", 413),
    ("/cgi-bin/luci/admin", "application/x-www-form-urlencoded", 16 * MIB, b"luci_username=root&", 413),
    ("/index.html", "application/octet-stream", 400 * MIB, b"x", 413),
]


@pytest.mark.parametrize("path,content_type,length,head,status", ANONYMOUS,
                         ids=[f"{c[0]}-{c[2] // MIB}MiB" for c in ANONYMOUS])
def test_an_outsiders_large_body_is_refused_before_it_is_read(dev, path, content_type, length, head, status):
    tmp_before = tmp_kib(dev)
    with socket.create_connection(address(dev), timeout=30) as s:
        s.sendall(request_head(path, length, content_type) + head)
        assert status_of(s) == status
        assert tmp_kib(dev) - tmp_before < 1024
    assert not dev.exists("/tmp/big.bin")


@pytest.mark.parametrize("path", ["/ubus", "/cgi-bin/cgi-upload", "/cgi-bin/luci"])
def test_a_body_of_unknown_length_is_refused_not_stored(dev, path):
    tmp_before = tmp_kib(dev)
    with socket.create_connection(address(dev), timeout=30) as s:
        s.sendall(f"POST {path} HTTP/1.1\r\nHost: device\r\nContent-Type: {MULTIPART}\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n".encode())
        first = form_head([("sessionid", ANON), ("filename", "/tmp/big.bin")])
        s.sendall(b"%x\r\n%s\r\n" % (len(first), first))
        # the programs need the length first; the server would have to store it all
        assert status_of(s) == 411
        assert tmp_kib(dev) - tmp_before < 1024


def test_four_outsiders_uploading_at_once_cost_neither_ram_disk_nor_memory(dev):
    tmp_before, mem_before = tmp_kib(dev), server_kib(dev)
    socks = []
    try:
        for _ in range(4):
            s = socket.create_connection(address(dev), timeout=30)
            socks.append(s)
            s.sendall(request_head("/cgi-bin/cgi-upload", 30 * MIB, MULTIPART)
                      + form_head([("sessionid", ANON), ("filename", "/tmp/big.bin")]) + b"x" * MIB)
        assert [status_of(s) for s in socks] == [403] * 4
        # 4 x 30 MiB on their way: neither /tmp nor the server holds them
        assert tmp_kib(dev) - tmp_before < 1024
        assert server_kib(dev) - mem_before < 8 * 1024
    finally:
        for s in socks:
            s.close()


def test_a_large_upload_arrives_whole(dev):
    sid = login(dev)
    # near-delimiters everywhere, and the delimiter's start at every offset of a read
    piece = f"\r\n--{BOUNDARY[:-1]}\r\n-".encode() + bytes(range(256))
    data = (piece * (5 * MIB // len(piece) + 1))[:5 * MIB]
    body = form_head([("sessionid", sid), ("filename", "/tmp/up.bin"), ("filemode", "600")]) + data + FORM_END
    status, reply = post(dev, "/cgi-bin/cgi-upload", body, MULTIPART)
    assert status == 200, reply
    assert json.loads(reply) == {"size": len(data), "checksum": hashlib.md5(data).hexdigest(),
                                 "sha256sum": hashlib.sha256(data).hexdigest()}
    assert hashlib.sha256(dev.read("/tmp/up.bin", binary=True)).hexdigest() == hashlib.sha256(data).hexdigest()
    assert dev.exec("ls /tmp | grep -c upload-", check=False).stdout.strip() == "0"


@pytest.mark.parametrize("body,status", [
    # the file before the session and name it would need
    (form_head([]) + b"data" + FORM_END, 400),
    # the body ends inside the file: nothing is left behind
    (form_head([("sessionid", "@SID@"), ("filename", "/tmp/cut.bin")]) + b"data" * 1000, 400),
])
def test_a_broken_upload_leaves_nothing(dev, body, status):
    body = body.replace(b"@SID@", login(dev).encode())
    assert post(dev, "/cgi-bin/cgi-upload", body, MULTIPART)[0] == status
    assert not dev.exists("/tmp/cut.bin")
    assert dev.exec("ls /tmp | grep -c upload-").stdout.strip() == "0"


@pytest.mark.parametrize("mode,expect", [("644", "644"), ("4755", "755"), ("2750", "750"),
                                         ("1777", "777"), ("7777", "777")])
def test_an_upload_keeps_only_permission_bits(dev, mode, expect):
    sid = login(dev)
    body = form_head([("sessionid", sid), ("filename", "/tmp/mode.bin"), ("filemode", mode)]) + b"#!/bin/sh\n" + FORM_END
    assert post(dev, "/cgi-bin/cgi-upload", body, MULTIPART)[0] == 200
    assert dev.exec("stat -c %a /tmp/mode.bin", check=True).stdout.strip() == expect


def test_each_path_takes_the_bodies_it_needs(dev):
    sid = login(dev)
    # a JSON-RPC request of nearly 1 MiB still reaches the bus
    call = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "call",
                       "params": [sid, "session", "get", {"pad": "x" * (MIB - 4096)}]}).encode()
    status, reply = post(dev, "/ubus", call, "application/json")
    assert status == 200 and json.loads(reply)["result"][0] == 0, reply
    # a form with a certificate in it still reaches the pages
    form = form_head([("token", "x")], "cert.pem") + b"-----BEGIN CERTIFICATE-----\n" + b"A" * 200000 + FORM_END
    assert post(dev, "/cgi-bin/luci/", form, MULTIPART)[0] != 413
