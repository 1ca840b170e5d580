"""The URL fetch tool (wget) against a small HTTP server on loopback."""
import os
import socket
import subprocess
import threading

import pytest

WGET = os.path.join(os.environ.get("VAMO_BUILD", ""), "platform", "fetch", "wget")

# Raw answers by request path; "silent" accepts and never answers.
ANSWERS = {
    "/ok": b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nhello\n",
    "/dir/page.txt": b"HTTP/1.0 200 OK\r\n\r\npage\n",  # no length: up to the close
    "/empty": b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
    "/missing": b"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here\n",
    "/cut": b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a little",
    "/garbage": b"SSH-2.0-OpenSSH\r\n\r\n",
}


@pytest.fixture(scope="module")
def server():
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    sock.listen(16)
    held = []

    def serve(conn):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                break
            data += chunk
        path = data.split(b" ")[1].decode() if data.count(b" ") >= 2 else ""
        if path == "/silent":
            held.append(conn)
            return
        conn.sendall(ANSWERS.get(path, ANSWERS["/missing"]))
        conn.close()

    def accept():
        while True:
            try:
                conn, _ = sock.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    yield f"127.0.0.1:{sock.getsockname()[1]}"
    sock.close()
    for c in held:
        c.close()


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wget(*args, cwd=None):
    return subprocess.run([WGET, *args], capture_output=True, text=True, timeout=20, cwd=cwd)


@pytest.mark.parametrize("path, scheme, status, body", [
    ("/ok", "http://", 0, "hello\n"),
    ("/ok", "", 0, "hello\n"),                # no scheme: http
    ("/dir/page.txt", "http://", 0, "page\n"),
    ("/empty", "http://", 0, ""),             # fetched, and empty
    ("/missing", "http://", 8, None),         # an error answer writes no file
    ("/cut", "http://", 4, None),             # cut off: no half file stays
    ("/garbage", "http://", 4, None),
    ("/silent", "http://", 4, None),          # no answer within -T
])
def test_fetch_outcomes(server, tmp_path, path, scheme, status, body):
    out = tmp_path / "out"
    r = wget("-q", "-T", "1", "-O", str(out), "--", f"{scheme}{server}{path}")
    assert (r.returncode, r.stdout, r.stderr) == (status, "", "")
    if body is None:
        assert not out.exists()
    else:
        assert out.read_text() == body


def test_a_cut_off_answer_fails_and_an_unanswered_one_ends_after_the_time_out(server, tmp_path):
    r = wget("-T", "1", "-O", str(tmp_path / "f"), f"http://{server}/cut")
    assert r.returncode == 4 and "cut off" in r.stderr
    r = wget("-T", "1", "-O", str(tmp_path / "g"), f"http://{server}/silent")
    assert r.returncode == 4 and "no answer" in r.stderr


def test_output_names_and_standard_output(server, tmp_path):
    assert wget("-q", f"http://{server}/dir/page.txt", cwd=tmp_path).returncode == 0
    assert (tmp_path / "page.txt").read_text() == "page\n"
    r = wget("-q", "-O", "-", f"http://{server}/ok")
    assert (r.returncode, r.stdout) == (0, "hello\n")
    # an existing file is replaced, not appended to
    (tmp_path / "o").write_text("old content that is longer\n")
    assert wget("-q", "-O", str(tmp_path / "o"), f"http://{server}/ok").returncode == 0
    assert (tmp_path / "o").read_text() == "hello\n"


def test_errors_are_told_and_quiet_keeps_them_in(server, tmp_path):
    r = wget("-O", str(tmp_path / "x"), f"http://{server}/missing")
    assert r.returncode == 8 and "404 Not Found" in r.stderr
    r = wget("-T", "2", "-O", str(tmp_path / "x"), f"http://127.0.0.1:{closed_port()}/")
    assert r.returncode == 4 and "can't connect" in r.stderr
    r = wget("-q", "-T", "2", "-O", str(tmp_path / "x"), f"http://127.0.0.1:{closed_port()}/")
    assert (r.returncode, r.stderr) == (4, "")


@pytest.mark.parametrize("args, message", [
    ([], "usage"),
    (["-x", "http://h/"], "unknown option"),
    (["-T"], "usage"),
    (["-T", "0", "http://h/"], "bad time-out"),
    (["-T", "5s", "http://h/"], "bad time-out"),
    (["https://h/"], "bad URL"),
    (["http://h:port/"], "bad URL"),
    (["http:///x"], "bad URL"),
    (["a", "b"], "usage"),
    # after "--" even a word like an option is the URL, and a bad one
    (["--", "-O/etc/x"], "bad"),
])
def test_bad_command_lines(args, message, tmp_path):
    r = wget(*args, cwd=tmp_path)
    assert r.returncode in (1, 4) and message in r.stderr
    assert not os.path.exists("/etc/x") and os.listdir(tmp_path) == []
