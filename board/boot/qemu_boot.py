#!/usr/bin/python3
"""Boots a program file in qemu's Malta board the way the board's boot
monitor would: the file's one loadable segment is placed at physical 0x1000
(0x80001000 in the cached kernel segment), and the boot monitor stand-in in
the flash sets a0..a3 and jumps there. The console is the FPGA UART, qemu's
third serial port.

Malta's own -kernel loader cannot be used: it refuses a segment that covers
0x2000..0x3040, where it keeps its own boot code.

  qemu_boot.py --bios monitor.bin PROGRAM.elf [--timeout S]
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile

PT_LOAD = 1
LOAD_ADDRESS = 0x80001000


def load_segment(path):
    """The bytes of the ELF file's one loadable segment, after checking it
    is where the boot monitor loads and enters it."""
    with open(path, 'rb') as f:
        elf = f.read()
    if elf[:4] != b'\x7fELF' or elf[4] != 1 or elf[5] != 1:
        raise ValueError(f'{path}: not a 32-bit little-endian ELF file')
    entry, phoff = struct.unpack_from('<II', elf, 24)
    phentsize, phnum = struct.unpack_from('<HH', elf, 42)
    loads = []
    for i in range(phnum):
        p_type, p_offset, p_vaddr, _, p_filesz, _, _, _ = struct.unpack_from(
            '<8I', elf, phoff + i * phentsize)
        if p_type == PT_LOAD:
            loads.append((p_offset, p_vaddr, p_filesz))
    if len(loads) != 1:
        raise ValueError(f'{path}: {len(loads)} loadable segments, want 1')
    offset, vaddr, size = loads[0]
    if vaddr != LOAD_ADDRESS or entry != LOAD_ADDRESS:
        raise ValueError(f'{path}: segment at {vaddr:#x}, entry {entry:#x}')
    return elf[offset:offset + size]


def qemu_command(bios, segment_file, serial='stdio', addr=0x1000, monitor='none',
                 serials=None):
    """qemu with the segment at physical `addr` (0x1000: where the boot
    monitor loads it, 0x80001000 in the cached kernel segment). The boot
    stage's console is the third serial port (`serial`); `serials` gives all
    three instead."""
    serials = serials or ['null', 'null', serial]
    return ['qemu-system-mipsel', '-M', 'malta', '-cpu', '24Kc', '-m', '128M',
            '-nodefaults', '-display', 'none', '-monitor', monitor, '-no-reboot',
            '-bios', bios,
            '-device', f'loader,file={segment_file},addr={addr:#x},force-raw=on',
            *(a for s in serials for a in ('-serial', s))]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--bios', required=True)
    ap.add_argument('--timeout', type=float, default=120)
    ap.add_argument('program')
    args = ap.parse_args()
    segment = load_segment(args.program)
    with tempfile.TemporaryDirectory(prefix='qemu-boot-') as tmp:
        seg = os.path.join(tmp, 'segment.bin')
        with open(seg, 'wb') as f:
            f.write(segment)
        try:
            return subprocess.run(qemu_command(args.bios, seg), timeout=args.timeout,
                                  stdin=subprocess.DEVNULL).returncode
        except subprocess.TimeoutExpired:
            print(f'\nqemu_boot: no end after {args.timeout:.0f} s, stopped', file=sys.stderr)
            return 1


if __name__ == '__main__':
    sys.exit(main())
