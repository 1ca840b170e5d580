#!/usr/bin/python3
"""The emulated LH-62: the program file booted through our boot stage into a
real Linux kernel on qemu's Malta board, with the emulation tree's archive as
the kernel's initial RAM file system and the two modems simulated on the
host.

  emu_boot.py --monitor MONITOR.bin --initrd ROOTFS.cpio PROGRAM.elf
              [--modem1 SCENARIO|none] [--modem2 SCENARIO|none]

The console (the kernel's ttyS0, qemu's first serial port) is this terminal;
the boot stage's own UART (qemu's third port) prints here too. Ctrl-C ends it,
and so do SIGTERM, SIGHUP and `reboot` in the guest (qemu runs with
-no-reboot); nothing of the run is left behind.

Serial ports of the emulated board, in qemu's order:
  1  ttyS0  the console
  2  ttyS1  modem 1's AT port, seen as /dev/ttyUSB3 in the guest
  3  ttyS2  the FPGA UART, where the boot stage prints
  +  ttyS3  a PCI serial card: modem 2's AT port, /dev/ttyUSB7
"""

import argparse
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.realpath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, 'board', 'boot'))
import qemu_boot  # noqa: E402

MODEM_SIM = os.path.join(SOURCE, 'tools', 'modem-sim', 'modem-sim')
DEFAULT_SCENARIOS = ('home-lte', 'searching')

MEMORY = 128 << 20
# The kernel takes its initial RAM file system from rd_start/rd_size; qemu's
# loader puts the archive there (physical address, and the same in the
# kernel's cached segment).
INITRD_PHYS = 0x04000000
INITRD_VIRT = 0x80000000 | INITRD_PHYS
# The boot flash as the processor sees it (KSEG1); the monitor's arguments
# follow its code there.
FLASH_VIRT = 0xbfc00000
FLASH_SIZE = 4 << 20
CONSOLE = 'ttyS0'
BOOT_DONE = b'procd: - init complete -'
# The signals that end a run: Ctrl-C, a supervisor's, the terminal's hang-up.
ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def kernel_arguments(initrd_size):
    """The kernel's command line, word by word (argv[0] is the program's
    name, which the kernel skips)."""
    return ['vmlinux', f'console={CONSOLE},115200', 'rdinit=/init',
            f'rd_start={INITRD_VIRT:#x}', f'rd_size={initrd_size}', 'loglevel=3']


def monitor_environment():
    """The monitor's environment, as name and value pairs."""
    return [('memsize', str(MEMORY)), ('modetty0', '115200n8r')]


def flash_image(monitor_code, argv, env):
    """The boot flash: the monitor's code, whose last four words (`params`)
    receive argc, argv, envp and the memory size, then the vectors and
    strings they point to. The environment vector alternates names and
    values and ends with a null pointer, as the board's monitor leaves it.
    Malta's flash holds each 32-bit word byte-swapped for a little-endian
    processor, so the file is written that way."""
    code = bytearray(monitor_code)
    params_at = len(code) - 16
    strings = bytearray()
    string_at = []
    for s in argv + [w for pair in env for w in pair]:
        string_at.append(len(strings))
        strings += s.encode() + b'\0'
    vectors_at = len(code)
    argv_at = vectors_at
    envp_at = argv_at + 4 * (len(argv) + 1)
    strings_at = envp_at + 4 * (2 * len(env) + 1)
    addr = [FLASH_VIRT + strings_at + off for off in string_at]
    argv_ptrs = addr[:len(argv)] + [0]
    envp_ptrs = addr[len(argv):] + [0]
    body = code + struct.pack(f'<{len(argv_ptrs)}I', *argv_ptrs) + \
        struct.pack(f'<{len(envp_ptrs)}I', *envp_ptrs) + strings
    struct.pack_into('<4I', body, params_at, len(argv), FLASH_VIRT + argv_at,
                     FLASH_VIRT + envp_at, MEMORY)
    body += bytes(-len(body) % 4)
    if len(body) > FLASH_SIZE:
        raise ValueError('monitor arguments do not fit in the boot flash')
    return b''.join(body[i:i + 4][::-1] for i in range(0, len(body), 4))


class ModemSims:
    """The two modems' simulators, each on a pseudo-terminal of this host."""

    def __init__(self, workdir, scenarios):
        self.procs = []
        self.ports = []
        for i, scenario in enumerate(scenarios, 1):
            if scenario in (None, 'none'):
                self.ports.append(None)
                continue
            link = os.path.join(workdir, f'modem{i}')
            out = open(os.path.join(workdir, f'modem{i}.out'), 'wb')
            self.procs.append(subprocess.Popen(
                [MODEM_SIM, '--pty-link', link, '--scenario', scenario,
                 '--log', os.path.join(workdir, f'modem{i}.log')],
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                start_new_session=True))
            out.close()
            self.ports.append(link)
        deadline = time.monotonic() + 10
        for link, proc in zip([p for p in self.ports if p], self.procs):
            while not os.path.exists(link):
                if proc.poll() is not None or time.monotonic() > deadline:
                    self.stop()
                    raise RuntimeError(f'modem simulator did not start (see {link}.out)')
                time.sleep(0.01)
        self.ports = [os.path.realpath(p) if p else None for p in self.ports]

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
        for p in self.procs:
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def qemu_command(workdir, program, monitor, initrd, modem_ports):
    """qemu's command line for one boot; the files it needs are written to
    `workdir`."""
    segment = os.path.join(workdir, 'segment.bin')
    with open(segment, 'wb') as f:
        f.write(qemu_boot.load_segment(program))
    with open(monitor, 'rb') as f:
        code = f.read()
    size = os.path.getsize(initrd)
    if INITRD_PHYS + size > MEMORY:
        raise ValueError(f'{initrd}: {size} bytes do not fit between {INITRD_PHYS:#x} and '
                         f'the end of the emulated board\'s memory at {MEMORY:#x}')
    flash = os.path.join(workdir, 'flash.bin')
    with open(flash, 'wb') as f:
        f.write(flash_image(code, kernel_arguments(size), monitor_environment()))
    # A /dev path is qemu's host serial (tty) backend.
    modem1 = modem_ports[0] or 'null'
    # The boot stage's UART goes to the same output as the console.
    cmd = qemu_boot.qemu_command(flash, segment, serials=['stdio', modem1, 'file:/dev/stdout'])
    cmd += ['-device', f'loader,file={os.path.realpath(initrd)},addr={INITRD_PHYS:#x},'
            'force-raw=on']
    if modem_ports[1]:
        cmd += ['-chardev', f'serial,id=modem2,path={modem_ports[1]}',
                '-device', 'pci-serial,chardev=modem2']
    return cmd


# Lines that init and the kernel write to the console whenever they have
# something to say, between a command's own output lines.
UNBIDDEN = re.compile(r'^(procd: .*|\[ *\d+\.\d+\] .*)$')


class EmulatedBoard:
    """One boot of the emulated board: the modem simulators and qemu, whose
    console is this process's terminal (`interactive`) or a pipe, read as it
    arrives (`output`, `wait_for`) and written by `run`."""

    def __init__(self, program, monitor, initrd, scenarios=DEFAULT_SCENARIOS,
                 interactive=False):
        self.tmp = tempfile.TemporaryDirectory(prefix='vamo-emu-')
        self.sims = ModemSims(self.tmp.name, scenarios)
        try:
            cmd = qemu_command(self.tmp.name, program, monitor, initrd, self.sims.ports)
            if interactive:
                self.proc = subprocess.Popen(cmd)
            else:
                self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE,
                                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        except BaseException:
            self.sims.stop()
            self.tmp.cleanup()
            raise
        self.output = b''
        self.lock = threading.Lock()
        self.commands = 0
        if not interactive:
            self.reader = threading.Thread(target=self._read, daemon=True)
            self.reader.start()

    def _read(self):
        while chunk := self.proc.stdout.read1(4096):
            with self.lock:
                self.output += chunk

    def wait_for(self, text, timeout, start=0):
        """Waits until `text` (bytes) is in the console output after
        offset `start`, or qemu ends; returns whether it came."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with self.lock:
                if text in self.output[start:]:
                    return True
            if self.proc.poll() is not None:
                self.reader.join(2)
                with self.lock:
                    return text in self.output[start:]
            time.sleep(0.05)
        return False

    def send(self, line):
        self.proc.stdin.write(line.encode() + b'\n')
        self.proc.stdin.flush()

    def run(self, command, timeout=30):
        """Types `command` at the console's shell; returns its exit status
        and output (text, without the lines init and the kernel wrote in
        between). The markers are quoted so that the terminal's echo of the
        typed line does not match them."""
        self.commands += 1
        begin, end = f'@@{self.commands}<@@', f'@@{self.commands}>@@'
        with self.lock:
            start = len(self.output)
        self.send(f'echo "{begin[:3]}""{begin[3:]}"; {command}; '
                  f'echo "{end[:3]}""{end[3:]}$?"')
        done = re.compile(re.escape(begin.encode()) + rb'\r?\n(.*?)' +
                          re.escape(end.encode()) + rb'(\d+)\r?\n', re.S)
        deadline = time.monotonic() + timeout
        while True:
            with self.lock:
                m = done.search(self.output, start)
            if m:
                break
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise TimeoutError(f'no end of {command!r} on the console:\n'
                                   + self.output[start:].decode(errors='replace'))
            time.sleep(0.05)
        lines = m.group(1).decode(errors='replace').replace('\r', '').splitlines()
        return int(m.group(2)), '\n'.join(ln for ln in lines if not UNBIDDEN.match(ln))

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for f in (self.proc.stdin, self.proc.stdout):
            if f:
                f.close()
        self.sims.stop()
        self.tmp.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--monitor', required=True)
    ap.add_argument('--initrd', required=True)
    ap.add_argument('--modem1', default=DEFAULT_SCENARIOS[0])
    ap.add_argument('--modem2', default=DEFAULT_SCENARIOS[1])
    ap.add_argument('program')
    args = ap.parse_args()
    # Whatever ends the run (Ctrl-C, a supervisor's SIGTERM, the terminal's
    # hang-up, qemu's exit, `reboot` in the guest), qemu, the simulators (in
    # sessions of their own, so no signal of ours reaches them) and the
    # temporary directory go with it. A signal only ends qemu: the handler
    # raises nothing, so no start or clean-up is cut off halfway, and the
    # wait below returns once qemu is gone.
    ended = []
    board = None

    def end(signum, frame):
        ended.append(signum)
        if board:
            board.proc.terminate()
    for s in ENDING_SIGNALS:
        signal.signal(s, end)
    board = EmulatedBoard(args.program, args.monitor, args.initrd,
                          (args.modem1, args.modem2), interactive=True)
    try:
        if ended:
            board.proc.terminate()
        rc = board.proc.wait()
    finally:
        board.close()
    return 128 + ended[0] if ended else rc


if __name__ == '__main__':
    sys.exit(main())
