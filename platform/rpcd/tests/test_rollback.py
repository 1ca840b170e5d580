"""Save & Apply's roll-back as the browser relies on it: an unconfirmed
apply is undone at its time-out even when rpcd or the bus restarts in
between, undoes only packages nobody committed again since, and ends with
its session; rpcd starts without the staging of sessions that ended."""
import re
import time

import pytest

from conftest import PACKAGE

OTHER_PACKAGE = PACKAGE.replace("'original'", "'other original'")


def value(web, package="webtest", option="value"):
    return web.dev.exec(f"uci -q get {package}.main.{option}").stdout.strip()


def stage(web, sid, text, package="webtest"):
    assert web.call(sid, "uci", "set", {"config": package, "section": "main",
                                        "values": {"value": text}})["result"] == [0]


def apply(web, sid, timeout):
    return web.call(sid, "uci", "apply", {"rollback": True, "timeout": timeout})["result"]


def rpcd_pid(web):
    return web.dev.exec("pidof rpcd").stdout.strip()


def wait_for_rpcd(web, old_pid):
    """A new rpcd that serves the bus."""
    web.dev.wait_for(lambda: rpcd_pid(web) not in ("", old_pid) and
                     web.dev.exec("ubus call uci configs").returncode == 0,
                     timeout=30, what="rpcd started again")


@pytest.fixture(autouse=True)
def packages(web):
    """Both test packages as shipped, and no roll-back left pending."""
    web.dev.write("/etc/config/webtest2", OTHER_PACKAGE)
    yield
    web.dev.exec("ubus call uci confirm")
    web.dev.write("/etc/config/webtest", PACKAGE)


@pytest.mark.parametrize("killed", ["rpcd", "ubusd"])
def test_rollback_survives_a_restart(web, killed):
    sid = web.login()
    stage(web, sid, "unconfirmed")
    assert apply(web, sid, 30) == [0]
    pid = rpcd_pid(web)
    web.dev.exec(f"kill $(pidof {killed})", check=True)
    wait_for_rpcd(web, pid)
    assert value(web) == "unconfirmed"  # its time-out has not come yet
    assert re.search(r"rpcd: unconfirmed apply resumed, rolled back in \d+ s", web.dev.log())
    web.dev.wait_for(lambda: value(web) == "original", timeout=60, what="roll-back after the restart")


def test_rollback_due_while_rpcd_was_down_happens_at_start(web):
    sid = web.login()
    stage(web, sid, "unconfirmed")
    assert apply(web, sid, 5) == [0]
    pid = rpcd_pid(web)
    web.dev.exec(f"kill -STOP {pid}", check=True)  # rpcd can no longer roll back
    applied = time.monotonic()
    web.dev.wait_for(lambda: time.monotonic() > applied + 6, timeout=10, what="time-out passed")
    assert value(web) == "unconfirmed"
    web.dev.exec(f"kill -KILL {pid}", check=True)
    wait_for_rpcd(web, pid)
    web.dev.wait_for(lambda: value(web) == "original", timeout=10, what="roll-back at start")
    assert "rpcd: the time-out of the unconfirmed apply passed while rpcd was down" in web.dev.log()


def test_rollback_leaves_a_package_committed_again_since(web):
    sid = web.login()
    stage(web, sid, "applied")
    stage(web, sid, "applied", package="webtest2")
    assert apply(web, sid, 6) == [0]
    # someone commits to one of the packages while the apply waits for its confirmation
    web.dev.exec("uci set webtest.main.notes=kept && uci commit webtest", check=True)
    web.dev.wait_for(lambda: value(web, "webtest2") == "other original", timeout=20, what="roll-back")
    assert value(web, option="notes") == "kept" and value(web) == "applied"
    assert "rpcd: webtest was committed again after the unconfirmed apply, not rolled back" in web.dev.log()


@pytest.mark.parametrize("timeout,status", [
    (-1, 2),
    (3601, 2),
    (2000000, 2),       # 23 days
    (2147484, 2),       # overflowed as milliseconds and rolled back at once
    (2 ** 31, 2),       # no 32-bit number at all
    (3600, 0),
])
def test_rollback_timeout_is_bounded(web, timeout, status):
    sid = web.login()
    stage(web, sid, "bounded")
    assert apply(web, sid, timeout) == [status]
    if status:
        # refused: nothing applied, the staged change still there to apply
        assert value(web) == "original"
        assert web.call(sid, "uci", "changes", {"config": "webtest"})["result"][1]["changes"] == \
            [["set", "main", "value", "bounded"]]
        assert web.call(sid, "uci", "apply", {"rollback": False})["result"] == [0]
    else:
        assert value(web) == "bounded"
        assert web.call(sid, "uci", "rollback", {})["result"] == [0]
    assert web.call(sid, "uci", "changes", {})["result"] == [0, {"changes": {}}]


@pytest.mark.parametrize("end", ["destroyed", "expired"])
def test_pending_rollback_ends_with_its_session(web, end):
    sid = web.login(timeout=2 if end == "expired" else None)
    stage(web, sid, "unconfirmed")
    assert apply(web, sid, 3600) == [0]
    if end == "destroyed":
        assert web.call(sid, "session", "destroy", {})["result"] == [0]
    web.dev.wait_for(lambda: value(web) == "original", timeout=15, what="roll-back with the session's end")
    assert "rpcd: the session of the unconfirmed apply ended" in web.dev.log()
    # and another session's apply is no longer held off
    other = web.login()
    stage(web, other, "next")
    assert apply(web, other, 60) == [0]
    assert web.call(other, "uci", "confirm", {})["result"] == [0]


def test_staging_of_ended_sessions_is_removed_at_start(web):
    sid = web.login()
    stage(web, sid, "staged")
    # and one an earlier run left behind
    web.dev.write("/var/run/rpcd/uci-" + "ab" * 16 + "/webtest", "webtest.main.value='left'\n")
    pid = rpcd_pid(web)
    web.dev.exec("/etc/init.d/rpcd restart", check=True)
    wait_for_rpcd(web, pid)
    assert web.dev.exec("ls /var/run/rpcd").stdout.split() == []
    assert re.search(r"rpcd: removed \d+ staging directories of ended sessions", web.dev.log())
