"""`make emu` leaves nothing running and no temporary directory, whatever ends
it: a signal to the emulator's own process (as a supervisor or `timeout`
sends it) or to make, qemu's end, `reboot` on the console. Each case boots
the board once. The emulator makes its temporary directory in one of the
test's own, so that the directory names this run alone."""

import os
import signal
import sys

import pytest

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(HERE))),
                                'tests', 'lib'))
import emu_boot  # noqa: E402
import leftovers  # noqa: E402

EMU_DIR = os.environ.get('VAMO_EMU_DIR', '')
PROGRAM = os.path.join(EMU_DIR, 'lh62-emu.elf')
MONITOR = os.path.join(EMU_DIR, 'monitor-emu.bin')
ARCHIVE = os.path.join(EMU_DIR, 'rootfs.cpio')
BOOT = [sys.executable, os.path.join(os.path.dirname(HERE), 'emu_boot.py'),
        '--monitor', MONITOR, '--initrd', ARCHIVE, PROGRAM]
# `make emu` without its build steps (the emu_build test made the files).
MAKE_EMU = ['make', '-s', '-C', os.environ.get('VAMO_SOURCE', ''), '-o', 'emu-files', 'emu',
            'HOST_BUILD=' + os.environ.get('VAMO_BUILD', '')]


def signalled(signum):
    def send(run, procs):
        run.proc.send_signal(signum)
    return send, 128 + signum


def started(procs, command):
    return [pid for pid in procs if command in leftovers.command_line(pid)]


def qemu_ends(run, procs):
    os.kill(started(procs, 'qemu-system-mipsel ')[0], signal.SIGKILL)


def reboot(run, procs):
    # The console's shell is the boot's last service: once it answers, it
    # takes the command. The marker is quoted so that its echo does not match.
    run.send('echo "@@""shell@@"')
    run.wait(lambda: b'@@shell@@' in run.output, 'answer of the shell', timeout=30)
    run.send('reboot')


@pytest.mark.parametrize('argv, ending, status', [
    (BOOT, *signalled(signal.SIGTERM)),
    (BOOT, *signalled(signal.SIGINT)),
    (BOOT, *signalled(signal.SIGHUP)),
    (BOOT, qemu_ends, None),
    (BOOT, reboot, 0),
    # make passes its SIGTERM on to the command it runs, and ends by it
    (MAKE_EMU, signalled(signal.SIGTERM)[0], -signal.SIGTERM),
], ids=['SIGTERM', 'SIGINT', 'SIGHUP', 'qemu-ends', 'reboot', 'make-SIGTERM'])
def test_nothing_of_the_run_is_left(tmp_path, argv, ending, status):
    for path in (PROGRAM, MONITOR, ARCHIVE):
        assert os.path.exists(path), f'{path} missing (the emu_build test makes it)'
    run = leftovers.Run(argv, dict(os.environ, TMPDIR=str(tmp_path)))
    procs = {}
    try:
        run.wait(lambda: emu_boot.BOOT_DONE in run.output, 'end of boot', timeout=120)
        procs = leftovers.process_tree(run.proc.pid)
        assert (len(started(procs, 'modem-sim --pty-link ')),
                len(started(procs, 'qemu-system-mipsel '))) == (2, 1)
        assert [p.name for p in tmp_path.iterdir()][0].startswith('vamo-emu-')
        ending(run, procs)
        rc = run.proc.wait(timeout=60)
        assert leftovers.wait_gone(procs, str(tmp_path)) == []
        assert list(tmp_path.iterdir()) == []
        if status is not None:
            assert rc == status
    finally:
        run.close()
        leftovers.end(procs, str(tmp_path))
