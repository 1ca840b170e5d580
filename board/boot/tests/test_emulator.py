"""The boot stage in qemu's Malta board: what its console shows for a good
image and for damaged kernel streams, and what it hands the test kernel."""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..'))
import qemu_boot  # noqa: E402

BUILD = os.environ.get('VAMO_BUILD', '')
PROGRAM = os.path.join(BUILD, 'tools/kernel-stub/lh62-stub-qemu.elf')
MONITOR = os.path.join(BUILD, 'board/boot/monitor-qemu.bin')
# The same monitor jumping to the link address 0x82000000 instead.
MONITOR_LINK = os.path.join(BUILD, 'board/boot/monitor-qemu-link.bin')
# The boot stage as linked with that image's stream (for its symbols).
BOOT_STAGE = os.path.join(BUILD, 'tools/kernel-stub/lh62-stub-qemu.boot.bin.elf')
ARGS = [int(v, 0) for v in os.environ.get('BOOT_MONITOR_ARGS', '').split(',') if v]
MONITOR_STATUS = int(os.environ.get('BOOT_MONITOR_STATUS', '0'), 0)

# Without the cross toolchain nothing freestanding is built; with it, a
# missing file is a build fault and the tests fail on it.
pytestmark = pytest.mark.skipif(shutil.which('mipsel-linux-gnu-gcc') is None,
                                reason='no mipsel-linux-gnu toolchain: no boot stage')

BANNER = (b'\n\r\n\rTolvane kernel loader for MIPS based SoC\n\r'
          b'LH-62 "Vamo" boot stage\n\r')
HALTED = b'\n\rSystem halted!\n\r'


class Boot:
    """qemu running one boot image, its console collected as it arrives."""

    def __init__(self, segment, monitor=MONITOR, addr=0x1000, fill=None):
        """`fill` (physical address, bytes): also placed in RAM before the
        start, and the emulator's own monitor is reachable for read()."""
        self.tmp = tempfile.TemporaryDirectory(prefix='boot-emu-')
        seg = os.path.join(self.tmp.name, 'segment.bin')
        with open(seg, 'wb') as f:
            f.write(segment)
        self.out = b''
        self.lock = threading.Lock()
        self.hmp = os.path.join(self.tmp.name, 'hmp')
        cmd = qemu_boot.qemu_command(monitor, seg, addr=addr,
                                     monitor=f'unix:{self.hmp},server,nowait')
        if fill:
            fill_file = os.path.join(self.tmp.name, 'fill.bin')
            with open(fill_file, 'wb') as f:
                f.write(fill[1])
            cmd += ['-device', f'loader,file={fill_file},addr={fill[0]:#x},force-raw=on']
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            chunk = self.proc.stdout.read1(4096)
            if not chunk:
                return
            with self.lock:
                self.out += chunk

    def wait_for(self, text, timeout=60):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with self.lock:
                if text in self.out:
                    return self.out
            if self.proc.poll() is not None:
                self.reader.join(2)
                break
            time.sleep(0.05)
        return self.out

    def read_words(self, phys, count):
        """`count` 32-bit words of RAM at physical `phys`, through the
        emulator's monitor (xp)."""
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(10)
            s.connect(self.hmp)
            s.sendall(f'xp /{count}wx {phys:#x}\nquit\n'.encode())
            text = b''
            while chunk := s.recv(4096):
                text += chunk
        words = []
        for line in text.decode(errors='replace').splitlines():
            m = re.match(r'^([0-9a-f]{8,16}): ((?:0x[0-9a-f]{8} ?)+)$', line.strip())
            if m:
                words += [int(w, 16) for w in m.group(2).split()]
        return words

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.reader.join(2)
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.tmp.cleanup()


@pytest.fixture
def segment():
    return bytearray(qemu_boot.load_segment(PROGRAM))


@pytest.fixture
def symbols():
    """The boot stage's link symbols in that image."""
    syms = {}
    nm = subprocess.run(['mipsel-linux-gnu-nm', BOOT_STAGE], capture_output=True, text=True,
                        check=True).stdout
    for line in nm.splitlines():
        value, _, name = line.split()
        syms[name] = int(value, 16) & 0xffffffff
    return syms


@pytest.fixture
def stream_at(symbols):
    """Offset of the kernel stream in the boot image, from the link's
    record of it (right after the boot stage's code and messages)."""
    return symbols['_boot_stream_start'] - symbols['_boot_link_start']


def boot(segment, text, timeout=60, **where):
    b = Boot(bytes(segment), **where)
    try:
        out = b.wait_for(text, timeout)
        # Still running a second later: the halt is a loop, not an exit.
        time.sleep(1)
        return out, b.proc.poll()
    finally:
        b.close()


def good_boot_text():
    assert len(ARGS) == 4 and len(set(ARGS)) == 4
    regs = ' '.join(f'a{i}={v:08x}' for i, v in enumerate(ARGS)).encode()
    # Status as the boot stage leaves it: coprocessor 0 usable, bits 0..4
    # (interrupt enable, exception and error level, mode) clear, the rest
    # as the monitor had it.
    status = (MONITOR_STATUS | 0x10000000) & ~0x1f
    return (BANNER + b'Decompressing kernel... done!\n\r'
            b'Starting kernel at 80001000...\n\r\n\r'
            b'Test kernel running at 80001000\n\r' + regs + b'\n\r'
            + f'Status={status:08x}\n\r'.encode())


def check_good_boot(out):
    expected = good_boot_text()
    assert out.startswith(expected), out
    lines = out[len(expected):].split(b'\n\r')
    assert lines[0].startswith(b'Device tree at 80') and lines[0].endswith(b': found'), out


def test_good_boot_hands_over_the_monitors_arguments(segment):
    out, _ = boot(segment, b': found\n\r')
    check_good_boot(out)


def test_started_at_the_link_address(segment):
    # Loaded where it is linked (physical 0x2000000) and entered there: no
    # move, the same boot.
    out, _ = boot(segment, b': found\n\r', monitor=MONITOR_LINK, addr=0x2000000)
    check_good_boot(out)


# Run addresses above the link address whose range overlaps the copy's
# destination, so that the upward copy writes over the image as it runs:
# each is the same boot. The monitor jumping there is monitor-qemu-<address>.
OVERLAPPING_RUN_ADDRESSES = [
    (0x82000004, 'one word above'),
    (0x82000100, 'past start-up, inside the code'),
    (0x82001000, 'past the code and messages'),
    (0x82040000, '256 KiB above, past the image'),
]


@pytest.mark.parametrize('entry,where', OVERLAPPING_RUN_ADDRESSES,
                         ids=[w for _, w in OVERLAPPING_RUN_ADDRESSES])
def test_started_above_the_link_address_over_its_own_destination(segment, entry, where):
    monitor = os.path.join(BUILD, f'board/boot/monitor-qemu-{entry:08x}.bin')
    assert os.path.exists(monitor), f'{where}: no monitor built for {entry:#x}'
    out, _ = boot(segment, b': found\n\r', monitor=monitor, addr=entry - 0x80000000)
    check_good_boot(out)


def test_good_boot_ends_the_emulator(segment):
    # The test kernel resets the board, which ends qemu under -no-reboot.
    with tempfile.TemporaryDirectory(prefix='boot-emu-') as tmp:
        seg = os.path.join(tmp, 'segment.bin')
        with open(seg, 'wb') as f:
            f.write(segment)
        r = subprocess.run(qemu_boot.qemu_command(MONITOR, seg), stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=120)
    assert r.returncode == 0
    check_good_boot(r.stdout)


def le32(v):
    return v.to_bytes(4, 'little')


# Damage to the stream (offsets from its start), and the console's text
# after the banner. Every case halts: qemu keeps running.
DAMAGE = [
    ('range data starts with a match at position 0',
     {14: b'\xff\xff\xff\xff'},
     b'Decompressing kernel... failed, data error!\n\r' + HALTED),
    ('properties byte 225', {0: b'\xe1'},
     b'Incorrect LZMA stream properties!\n\r' + HALTED),
    ('properties byte 255', {0: b'\xff'},
     b'Incorrect LZMA stream properties!\n\r' + HALTED),
    ('kernel size 0', {5: le32(0)},
     b'Decompressing kernel... failed, data error!\n\r' + HALTED),
    ('kernel size past the boot stage', {5: le32(0x1fff001)},
     b'Decompressing kernel... failed, data error!\n\r' + HALTED),
    ('kernel size larger than the stream holds', {5: le32(0x100000)},
     b'Decompressing kernel... failed, data error!\n\r' + HALTED),
]


@pytest.mark.parametrize('name,patch,tail', DAMAGE, ids=[d[0] for d in DAMAGE])
def test_damaged_stream_halts(segment, stream_at, name, patch, tail):
    assert segment[stream_at] == 0x6d  # the composer's properties byte
    for off, data in patch.items():
        segment[stream_at + off:stream_at + off + len(data)] = data
    out, rc = boot(segment, HALTED)
    assert out == BANNER + tail, (name, out)
    assert rc is None, f'{name}: qemu ended ({rc}) instead of spinning'


# Boot stages linked with a stream shorter than its 13-byte header (the
# header is read whole, so the boot stage must notice that it overran the
# stream, not decode what follows it): no stream at all, and the first nine
# bytes of a real header, whose size field asks for 4096 bytes.
SHORT_STREAMS = [
    ('no stream', 'board/boot/boot-stage-qemu.bin'),
    ('nine-byte stream', 'board/boot/tests/boot-short-header-qemu.bin'),
]


@pytest.mark.parametrize('name,image', SHORT_STREAMS, ids=[s[0] for s in SHORT_STREAMS])
def test_stream_shorter_than_its_header_is_a_data_error(name, image):
    with open(os.path.join(BUILD, image), 'rb') as f:
        segment = f.read()
    out, rc = boot(segment, HALTED)
    assert out == BANNER + b'Decompressing kernel... failed, data error!\n\r' + HALTED, (name, out)
    assert rc is None, f'{name}: qemu ended ({rc}) instead of spinning'


def test_dictionary_size_and_size_high_half_do_not_matter(segment, stream_at):
    segment[stream_at + 1:stream_at + 5] = le32(0xffffffff)
    segment[stream_at + 9:stream_at + 13] = le32(0x12345678)
    out, _ = boot(segment, b'Device tree at ')
    assert b'Decompressing kernel... done!\n\r' in out, out
    assert b': found' in out, out


@pytest.mark.parametrize('entry', ['load address', 'link address'])
def test_zero_initialised_data_is_cleared(segment, stream_at, symbols, entry):
    # Junk over the zero-initialised data and the 16 bytes on either side;
    # properties 225 halt the boot stage right after the header, before it
    # sets lc, lp, pb and the workspace address (words 2 to 5), so those
    # show what startup left there.
    segment[stream_at] = 0xe1
    start, end = symbols['_boot_bss_start'], symbols['_boot_bss_end']
    assert end - start == 32
    phys = start - 0x80000000 - 16
    where = {} if entry == 'load address' else {'monitor': MONITOR_LINK, 'addr': 0x2000000}
    b = Boot(bytes(segment), fill=(phys, b'\xa5' * 64), **where)
    try:
        out = b.wait_for(HALTED)
        assert out == BANNER + b'Incorrect LZMA stream properties!\n\r' + HALTED, out
        words = b.read_words(phys, 16)
    finally:
        b.close()
    junk = 0xa5a5a5a5
    # Before the data: the reserve, which the copy from the load address
    # overwrites and which is left alone at the link address.
    if entry == 'link address':
        assert words[0:4] == [junk] * 4, [hex(w) for w in words]
    assert words[6:10] == [0] * 4, [hex(w) for w in words]   # lc, lp, pb, probabilities
    assert words[12:16] == [junk] * 4, [hex(w) for w in words]  # the stack's bottom
    stream_len = symbols['_boot_stream_end'] - symbols['_boot_stream_start']
    assert words[4:6] == [stream_len - 13, symbols['_boot_stream_start'] + 13]
