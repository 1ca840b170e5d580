"""`vdev run` (`make run`) leaves nothing running and no state behind,
whatever signal ends it: Ctrl-C, a supervisor's SIGTERM, the terminal's
hang-up, while the device boots or once it runs."""

import os
import signal

import leftovers
import pytest
from vdev import tool


def start(tmp):
    """`vdev run` with its own state directory under `tmp`, so that the
    directory names this run alone."""
    run = leftovers.Run([os.path.join(tool.SOURCE, "tools", "vdev"), "run", "--rootfs",
                         os.environ.get("VAMO_ROOTFS") or tool.DEFAULT_ROOTFS],
                        dict(os.environ, VAMO_VDEV_STATE=str(tmp / "state")))
    run.state = tmp / "state"
    return run


def booting(run):
    # Both modem simulators run (the second one's pid file is written once
    # both are recorded) and the device does not yet: they start first.
    run.wait(lambda: (run.state / "run" / "ttyUSB7.pid").exists(), "modem simulators")


def booted(run):
    run.wait(lambda: b"vdev: booted" in run.output, "end of boot")


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP],
                         ids=["SIGTERM", "SIGINT", "SIGHUP"])
@pytest.mark.parametrize("when", [booting, booted])
def test_nothing_of_the_run_is_left(tmp_path, when, signum):
    run = start(tmp_path)
    procs = {}
    try:
        when(run)
        procs = leftovers.process_tree(run.proc.pid)
        assert any("modem-sim" in leftovers.command_line(p) for p in procs)
        run.proc.send_signal(signum)
        run.proc.wait(timeout=60)
        assert leftovers.wait_gone(procs, str(tmp_path)) == []
        assert list(run.state.iterdir()) == []
    finally:
        run.close()
        leftovers.end(procs, str(tmp_path))
        tool.rmtree(str(tmp_path))
