"""The bus seen from outside: the ubus command, a test object, the daemon."""
import json
import os
import shutil
import signal
import socket
import subprocess
import threading
import time

import pytest

from conftest import BUSYBOX, JSHN, JSHN_SH, TESTPROG, UBUS, wait_for


def test_call_answers_with_message_and_ignores_arguments(bus):
    bus.server(text='hi "there"')
    for args in ([], ['{"ignored": [1, 2]}']):
        r = bus.ubus("call", "test", "hello", *args)
        assert (r.returncode, r.stderr) == (0, "")
        assert r.stdout == '{\n\t"message": "hi \\"there\\""\n}\n'


@pytest.mark.parametrize("args,status,err", [
    (["call", "absent", "hello"], 4, "Command failed: Not found\n"),
    (["call", "test", "absent"], 3, "Command failed: Method not found\n"),
    (["call", "test", "deny"], 6, "Command failed: Permission denied\n"),
    # A member of the wrong type is no member at all for the handler.
    (["call", "test", "greet", '{"name": 5}'], 2, "Command failed: Invalid argument\n"),
    (["call", "test", "hello", '{"a":'], 2, "Failed to parse message data\n"),
    (["call", "test", "hello", '{"a": 1} trailing'], 2, "Failed to parse message data\n"),
    (["call", "test", "hello", '[1, 2]'], 2, "Failed to parse message data\n"),
    (["send", "some.event", "not json"], 2, "Failed to parse message data\n"),
    (["list", "absent"], 4, "Command failed: Not found\n"),
    # Beyond what the bus can wait for, rather than a wait that ends at once.
    (["-t", "2147484", "listen"], 2, "Invalid timeout: 2147484\n"),
    (["-t", "1x", "call", "test", "hello"], 2, "Invalid timeout: 1x\n"),
])
def test_failures_report_status_and_text(bus, args, status, err):
    bus.server()
    r = bus.ubus(*args)
    assert (r.returncode, r.stderr, r.stdout) == (status, err, "")


def test_reply_is_utf8_whatever_bytes_its_strings_hold(bus):
    # Well-formed sequences stay, every other byte is the character of its
    # value; the output is read as strict UTF-8.
    bus.server(text=os.fsdecode(b"Op\xff\xfe\x01 \xc3\xa9\xf0\x9f\x98\x80 \xc0\xaf\xed\xa0\x80\xe7\xb6"))
    r = bus.ubus("call", "test", "hello")
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == ('{\n\t"message": "Op\\u00ff\\u00fe\\u0001 \u00e9\U0001f600 '
                        '\\u00c0\\u00af\\u00ed\\u00a0\\u0080\\u00e7\\u00b6"\n}\n')
    assert json.loads(r.stdout) == {"message": "Op\u00ff\u00fe\u0001 \u00e9\U0001f600 "
                                               "\u00c0\u00af\u00ed\u00a0\u0080\u00e7\u00b6"}


def test_call_without_reply_prints_nothing(bus):
    bus.server()
    r = bus.ubus("call", "test", "noreply")
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")


def test_arguments_reach_the_handler_through_its_policy(bus):
    bus.server()
    r = bus.ubus("call", "test", "greet", '{"name": "bob", "times": 2}')
    assert r.returncode == 0
    assert json.loads(r.stdout) == {"message": "hello bob hello bob"}


def test_reply_keeps_types_nesting_and_order(bus):
    bus.server()
    doc = '{"z": [1, "x", {"b": true}], "a": {}, "n": null, "big": 9999999999, "neg": -3}'
    r = bus.ubus("call", "test", "echo", doc)
    assert r.returncode == 0
    assert list(json.loads(r.stdout)) == ["z", "a", "n", "big", "neg"]
    assert json.loads(r.stdout) == json.loads(doc)
    assert '\t"z": [\n\t\t1,\n\t\t"x",\n\t\t{\n\t\t\t"b": true\n\t\t}\n\t],\n' in r.stdout


@pytest.mark.parametrize("text", [
    "1e+300", "-1.7976931348623157e+308", "1.2345678901234567e+56", "5e-324", "0.1", "3.0", "-0.5"])
def test_a_double_comes_back_whole(bus, text):
    bus.server()
    r = bus.ubus("call", "test", "echo", '{"d": %s}' % text)
    assert r.returncode == 0
    # the same value and still a double: written in full, never rounded or cut
    assert r.stdout == '{\n\t"d": %s\n}\n' % text


def test_no_daemon_means_connection_failure(tmp_path):
    r = subprocess.run([str(UBUS), "-s", str(tmp_path / "none.sock"), "list"],
                       capture_output=True, text=True)
    assert (r.returncode, r.stderr) == (255, "Failed to connect to ubus\n")


def test_timed_out_call_then_next_call_gets_its_own_reply(bus):
    bus.server()
    start = time.monotonic()
    r = bus.ubus("-t", "1", "call", "test", "slow")
    assert (r.returncode, r.stdout, r.stderr) == (7, "", "Command failed: Request timed out\n")
    assert time.monotonic() - start < 1.9
    # The object is still busy with the slow call; this one is queued, not lost.
    r = bus.ubus("call", "test", "count")
    assert r.returncode == 0
    assert json.loads(r.stdout) == {"message": "count 2"}


def test_late_reply_on_same_connection_is_not_taken_for_the_next_call(bus):
    bus.server()
    # One client: a call that gives up, then further calls on the same connection
    # while the late answer to the first is still on its way.
    p = bus.spawn("poll", bus.sock, "test", "slow:1000,count:5000,hello:5000")
    out, _ = p.communicate(timeout=20)
    assert out.splitlines() == ["call 1: 7 ", "call 2: 0 count 2", "call 3: 0 hi there"]


def test_busy_object_queues_calls_while_others_are_served(bus):
    bus.server("test")
    bus.server("other", "from other")
    slow = subprocess.Popen([str(UBUS), "-s", bus.sock, "call", "test", "slow"],
                            stdout=subprocess.PIPE, text=True)
    time.sleep(0.3)
    start = time.monotonic()
    r = bus.ubus("call", "other", "hello")
    assert r.returncode == 0 and json.loads(r.stdout) == {"message": "from other"}
    assert time.monotonic() - start < 1.0
    queued = [subprocess.Popen([str(UBUS), "-s", bus.sock, "call", "test", "count"],
                               stdout=subprocess.PIPE, text=True) for _ in range(5)]
    texts = sorted(json.loads(q.communicate(timeout=20)[0])["message"] for q in queued)
    assert texts == [f"count {n}" for n in range(2, 7)]
    assert json.loads(slow.communicate(timeout=20)[0]) == {"message": "slow 1"}


def test_calls_from_a_timer_callback(bus):
    bus.server()
    p = bus.spawn("poll", bus.sock, "test", "count:5000,count:5000,absent:5000")
    out, _ = p.communicate(timeout=20)
    assert out.splitlines() == ["call 1: 0 count 1", "call 2: 0 count 2", "call 3: 3 "]
    p = bus.spawn("poll", bus.sock, "absent", "status:5000")
    assert p.communicate(timeout=20)[0] == "call 1: 4 \n"


def test_stopping_the_daemon_ends_the_clients_loop(bus):
    server = bus.server()
    bus.daemon.send_signal(signal.SIGTERM)
    assert bus.daemon.wait(5) == 0
    assert not os.path.exists(bus.sock)
    out, _ = server.communicate(timeout=5)
    assert (server.returncode, out) == (0, "loop ended\n")


def test_object_names_with_dots_and_listing(bus):
    for name in ("network.interface", "network.interface.lan", "network.wireless", "test"):
        bus.server(name, name)
    r = bus.ubus("list")
    assert r.stdout.splitlines() == ["network.interface", "network.interface.lan",
                                     "network.wireless", "test"]
    assert bus.ubus("list", "network.interface.*").stdout == "network.interface.lan\n"
    assert bus.ubus("list", "network.interface").stdout == "network.interface\n"
    assert bus.ubus("list", "net*").stdout.splitlines() == r.stdout.splitlines()[:3]
    verbose = bus.ubus("list", "-v", "test").stdout.splitlines()
    assert verbose[0].startswith("'test' @") and len(verbose[0]) == len("'test' @") + 8
    assert '\t"greet":{"name":"String","times":"Integer"}' in verbose
    assert '\t"hello":{}' in verbose
    r = bus.ubus("call", "network.interface.lan", "hello")
    assert json.loads(r.stdout) == {"message": "network.interface.lan"}


def test_second_object_of_the_same_name_is_refused(bus):
    bus.server()
    p = bus.spawn("server", bus.sock, "test", "second")
    assert p.stdout.readline().strip() == "add failed 2"
    assert "Failed to add object: Invalid argument" in p.stderr.readline()
    # The daemon that failed to add runs on; the first object still answers.
    assert json.loads(bus.ubus("call", "test", "hello").stdout) == {"message": "hi there"}


def test_object_goes_away_with_its_owner(bus):
    server = bus.server()
    server.kill()
    server.wait()
    wait_for(lambda: bus.ubus("list").stdout == "", what="object removal")
    assert bus.ubus("call", "test", "hello").returncode == 4


def test_events_reach_listeners_by_pattern(bus):
    api = bus.spawn("events", bus.sock, "config.change", "interface.*")
    assert api.stdout.readline().strip() == "ready"
    cli = subprocess.Popen([str(UBUS), "-s", bus.sock, "listen", "config.change", "probe"],
                           stdout=subprocess.PIPE, text=True)
    bus.procs.append(cli)
    # The listener has registered once a probe event comes through.
    os.set_blocking(cli.stdout.fileno(), False)
    seen = []

    def probe_seen():
        bus.ubus("send", "probe")
        line = cli.stdout.readline()
        seen.append(line)
        return line != ""
    wait_for(probe_seen, what="listener")
    os.set_blocking(cli.stdout.fileno(), True)

    assert bus.ubus("send", "config.change", '{"package": "network"}').returncode == 0
    assert bus.ubus("send", "interface.up", '{"name": "lan"}').returncode == 0
    assert bus.ubus("send", "interfaces", "{}").returncode == 0
    assert bus.ubus("send", "other.thing").returncode == 0
    p = bus.spawn("send", bus.sock, "config.change")
    assert p.wait(5) == 0
    bus.ubus("send", "interface.down")   # last one: all before it have arrived

    lines = []
    while not lines or lines[-1] != "interface.down {}":
        lines.append(api.stdout.readline().strip())
    assert lines == ['config.change {"package":"network"}', 'interface.up {"name":"lan"}',
                     'config.change {"from":"api"}', "interface.down {}"]
    # Only the probes, then the two config changes, in order.
    cli_lines = [cli.stdout.readline() for _ in range(2)]
    assert cli_lines == ['{ "config.change": {"package":"network"} }\n',
                         '{ "config.change": {"from":"api"} }\n']


def test_listen_ends_after_timeout_option(bus):
    start = time.monotonic()
    r = bus.ubus("-t", "1", "listen")
    assert r.returncode == 0
    assert 0.9 < time.monotonic() - start < 5


def test_reply_read_back_by_jshn(bus):
    bus.server()
    reply = bus.ubus("call", "test", "echo", '{"modems": [{"id": "7"}, {"id": "8"}]}').stdout
    script = f""". {JSHN_SH}
json_load "$1" || exit 1
json_select modems && json_select 1 && json_get_var id id && echo "$id"
"""
    r = subprocess.run([BUSYBOX, "sh", "-c", script, "sh", reply], capture_output=True,
                       text=True, env={**os.environ, "JSHN": str(JSHN)})
    assert (r.returncode, r.stdout) == (0, "7\n")


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT])
def test_signals_end_the_loop(sig):
    p = subprocess.Popen([str(TESTPROG), "loop"], stdout=subprocess.PIPE, text=True)
    assert p.stdout.readline() == "running\n"
    p.send_signal(sig)
    out, _ = p.communicate(timeout=5)
    assert (p.returncode, out) == (0, "cancelled 1\n")


def test_timers_fire_in_order_and_rearm():
    # r: a timer re-armed three times from its own callback; a, b, c by due
    # time (b moved once); fd: a descriptor woken by c; "after" was due while
    # "block" held the loop and ran only when it returned; the cancelled timer
    # never fires.
    r = subprocess.run([str(TESTPROG), "timers"], capture_output=True, text=True, timeout=10)
    assert r.stdout == "r r r a b c fd block after end \n"


def test_loss_while_adding_the_object_still_ends_the_loop(tmp_path):
    # A bus that greets and then goes away while the object is being added:
    # the daemon reports the failure, runs on, and its loop ends at once.
    path = str(tmp_path / "dying.sock")
    srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    srv.bind(path)
    srv.listen(1)

    def greet_and_die():
        conn, _ = srv.accept()
        conn.sendall(bytes([1, 0, 0, 0, 0, 0, 0, 0x20]) + (4).to_bytes(4, "big"))
        conn.recv(4096)
        conn.close()
    t = threading.Thread(target=greet_and_die, daemon=True)
    t.start()
    p = subprocess.run([str(TESTPROG), "server", path, "test", "x"], capture_output=True,
                       text=True, timeout=10)
    srv.close()
    assert (p.returncode, p.stdout) == (0, "add failed 10\nloop ended\n")
    assert p.stderr == "Failed to add object: Connection failed\n"


@pytest.mark.skipif(not shutil.which("valgrind"), reason="needs valgrind")
def test_loss_handler_may_free_the_context(bus):
    p = subprocess.Popen(["valgrind", "-q", "--error-exitcode=99", str(TESTPROG), "server-free",
                          bus.sock, "test", "x"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True)
    bus.procs.append(p)
    assert p.stdout.readline() == "ready\n"
    bus.daemon.send_signal(signal.SIGTERM)
    out, err = p.communicate(timeout=30)
    assert (p.returncode, out, err) == (0, "lost\nloop ended\n", "")


def test_callers_of_a_busy_object_learn_at_once_that_its_owner_died(bus):
    server = bus.server()
    slow = subprocess.Popen([str(UBUS), "-s", bus.sock, "-t", "8", "call", "test", "slow"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert server.stdout.readline() == "slow started\n"
    # Enough queued arguments that the daemon cannot hand them all to the busy
    # owner; the owner dies halfway through its 2 s call.
    big = json.dumps({"x": "y" * 100000})
    queued = [subprocess.Popen([str(UBUS), "-s", bus.sock, "-t", "8", "call", "test", "echo", big],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
              for _ in range(6)]
    time.sleep(1)
    server.kill()
    start = time.monotonic()
    for q in [slow, *queued]:
        out, err = q.communicate(timeout=20)
        assert (q.returncode, out, err) == (5, "", "Command failed: No response\n")
    assert time.monotonic() - start < 4
