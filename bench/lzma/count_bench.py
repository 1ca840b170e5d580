#!/usr/bin/python3
"""The decoders as the board would run them: guest instructions, loads and
stores of one decode of the kernel stream under qemu-mipsel, counted by the
bench's plugin, for the boot stage's own decoder object and for Debian's
mipsel liblzma, each less a run of the same program that only reads the
files and allocates. Unlike processor time under qemu-user, which moves with
where the code happens to lie in qemu's pages, the count is the same from
run to run and is what the board's processor executes.

  count_bench.py --plugin PLUGIN.so --run 'QEMU ARGS' PROGRAM STREAM PAYLOAD
"""

import argparse
import os
import shlex
import subprocess
import sys
import tempfile

MODES = ('read', 'ours', 'liblzma')
FIELDS = ('instructions', 'loads', 'stores')


def start(run, plugin, program, mode, stream, payload, out):
    return subprocess.Popen(
        [*run, '-plugin', f'{plugin},out={out}', program, 'count', mode, stream, payload],
        stdin=subprocess.DEVNULL)


def counts(path):
    """The plugin's "instructions N loads N stores N"."""
    with open(path) as f:
        words = f.read().split()
    got = dict(zip(words[0::2], (int(w) for w in words[1::2])))
    if set(got) != set(FIELDS):
        raise ValueError(f'{path}: not the counting plugin\'s output: {words}')
    return got


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--plugin', required=True)
    ap.add_argument('--run', default='qemu-mipsel -L /usr/mipsel-linux-gnu',
                    help='qemu-mipsel and its arguments, as one text')
    ap.add_argument('program')
    ap.add_argument('stream')
    ap.add_argument('payload')
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix='bench-lzma-') as tmp:
        outs = {m: os.path.join(tmp, f'{m}.txt') for m in MODES}
        # The three runs count apart, so they may run side by side.
        procs = {m: start(shlex.split(args.run), args.plugin, args.program, m, args.stream, args.payload, outs[m])
                 for m in MODES}
        failed = [m for m, p in procs.items() if p.wait() != 0]
        if failed:
            sys.exit(f'count_bench: the {", ".join(failed)} run failed')
        got = {m: counts(outs[m]) for m in MODES}

    size = os.path.getsize(args.payload)
    net = {m: {k: got[m][k] - got['read'][k] for k in FIELDS} for m in ('ours', 'liblzma')}
    print(f'board build, guest instructions under qemu-mipsel: one decode of {size} bytes, '
          f'less a run that only reads and allocates ({got["read"]["instructions"]} instructions)')
    for mode, name in (('ours', 'boot decoder'), ('liblzma', 'liblzma')):
        n = net[mode]
        print(f'  {name:12} {n["instructions"]:>13} instructions, '
              f'{n["instructions"] / size:6.2f} per output byte; '
              f'loads {n["loads"]:>11}, stores {n["stores"]:>11}')
    ratio = net['liblzma']['instructions'] / net['ours']['instructions']
    print(f'  instruction ratio liblzma/boot decoder {ratio:.3f} '
          '(above 1: the boot decoder runs fewer instructions)')


if __name__ == '__main__':
    main()
