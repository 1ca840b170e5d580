"""The boot stage's processor set-up and cache maintenance, read from its
linked code. qemu models no caches and takes no notice of most of the
coprocessor 0 writes, so a boot in the emulator cannot show that they are
there: a lost `cache` operation or `sync` would still boot. The linked
program's instructions can."""

import os
import re
import shutil
import subprocess
from dataclasses import dataclass

import pytest

BUILD = os.environ.get('VAMO_BUILD', '')
OBJDUMP = 'mipsel-linux-gnu-objdump'
VARIANTS = ['board', 'qemu']

pytestmark = pytest.mark.skipif(shutil.which(OBJDUMP) is None,
                                reason='no mipsel-linux-gnu toolchain: no boot stage')

CACHE_LINE = 32
HIT_WB_INV_D = 0x15
HIT_INV_I = 0x10
ST0_CU0 = 0x10000000
ST0_LOW_BITS = 0x1f


@dataclass
class Insn:
    addr: int
    op: str
    args: list


def disassemble(variant):
    """The linked boot stage's routines: name -> instructions."""
    elf = os.path.join(BUILD, f'board/boot/boot-stage-{variant}.bin.elf')
    text = subprocess.run([OBJDUMP, '-d', '-M', 'cp0-names=numeric', elf],
                          capture_output=True, text=True, check=True).stdout
    routines = {}
    code = None
    for line in text.splitlines():
        if m := re.match(r'^[0-9a-f]+ <(.+)>:$', line):
            code = routines.setdefault(m.group(1), [])
        elif m := re.match(r'^\s*([0-9a-f]+):\s+[0-9a-f]{8}\s+(\S+)\s*(.*)$', line):
            args = [a.strip() for a in m.group(3).split(',')] if m.group(3) else []
            code.append(Insn(int(m.group(1), 16), m.group(2), args))
    assert 'startup' in routines, f'no startup in {elf}'
    return routines


def memory_operand(arg):
    m = re.fullmatch(r'(-?(?:0x)?[0-9a-f]+)\((\w+)\)', arg)
    assert m, arg
    return int(m.group(1), 0), m.group(2)


def is_branch(insn):
    return insn.op in ('b', 'bal', 'j') or re.fullmatch(r'b(eq|ne|gez|ltz|gtz|lez)z?', insn.op)


def branch_target(insn):
    return int(insn.args[-1].split()[0], 16)


def run_on(code, reg, value):
    """Runs the straight-line register arithmetic `code` with `reg` holding
    `value`; returns `reg`'s final value and the operations that wrote it."""
    regs = {'zero': 0, reg: value}
    writers = []

    def val(name):
        assert name in regs, f'{name} read before it is known'
        return regs[name]

    for i in code:
        a = i.args
        if i.op == 'lui':
            v = int(a[1], 0) << 16
        elif i.op == 'li':
            v = int(a[1], 0)
        elif i.op == 'move':
            v = val(a[1])
        elif i.op in ('ori', 'xori', 'andi'):
            imm = int(a[2], 0)
            v = {'ori': val(a[1]) | imm, 'xori': val(a[1]) ^ imm, 'andi': val(a[1]) & imm}[i.op]
        elif i.op in ('or', 'xor', 'and', 'nor'):
            x, y = val(a[1]), val(a[2])
            v = {'or': x | y, 'xor': x ^ y, 'and': x & y, 'nor': ~(x | y)}[i.op]
        else:
            pytest.fail(f'{i.op} {",".join(a)} at {i.addr:#x}: not expected in the Status update')
        regs[a[0]] = v & 0xffffffff
        if a[0] == reg:
            writers.append(i.op)
    return regs[reg], writers


@pytest.mark.parametrize('variant', VARIANTS)
def test_startup_sets_the_processor_state_in_order(variant):
    code = disassemble(variant)['startup']
    # Everything before the run-address probe.
    probe = next(n for n, i in enumerate(code) if i.op == 'bal')
    cp0 = [(i.op, *i.args) for i in code[:probe] if i.op in ('mtc0', 'mfc0', 'ehb')]
    assert len(cp0) == 9, cp0
    status = cp0[3][1]
    assert cp0 == [('mtc0', 'zero', '$18'), ('mtc0', 'zero', '$19'), ('mtc0', 'zero', '$13'),
                   ('mfc0', status, '$12'), ('mtc0', status, '$12'), ('ehb',),
                   ('mtc0', 'zero', '$9'), ('mtc0', 'zero', '$11'), ('ehb',)]

    # Between reading and writing Status: bit 28 and bits 0..4 set with one
    # OR, then bits 0..4 flipped with an XOR, whatever the monitor left.
    read = next(n for n, i in enumerate(code) if i.op == 'mfc0')
    write = next(n for n, i in enumerate(code) if i.op == 'mtc0' and i.args[1] == '$12')
    for before in (0, 0xffffffff, 0x0040ff05, ST0_LOW_BITS, ST0_CU0):
        after, writers = run_on(code[read + 1:write], status, before)
        assert after == (before | ST0_CU0) & ~ST0_LOW_BITS, (hex(before), hex(after))
        assert writers == ['or', 'xori'], writers


def cache_line_loops(code):
    """Checks the routine's pairs of cache operations: in each, the data
    side written back and invalidated, then the instruction side
    invalidated, on the same address, in a loop that steps one 32-byte
    line. Returns, for each loop, the instructions after its last one."""
    ops = [n for n, i in enumerate(code) if i.op == 'cache']
    assert ops and len(ops) % 2 == 0, [code[n] for n in ops]
    return [cache_line_loop(code, wb, inv) for wb, inv in zip(ops[0::2], ops[1::2])]


def cache_line_loop(code, wb, inv):
    assert int(code[wb].args[0], 0) == HIT_WB_INV_D, code[wb]
    assert int(code[inv].args[0], 0) == HIT_INV_I, code[inv]
    # The branch that closes the loop: right before the instruction-side op
    # (which sits in its delay slot) or right after it.
    close = next((n for n in (inv - 1, inv + 1) if is_branch(code[n])), None)
    assert close is not None and close > wb, code[wb:inv + 2]
    assert branch_target(code[close]) <= code[wb].addr, code[close]
    path = code[wb:close + 2]  # through the branch's delay slot

    wb_off, base = memory_operand(code[wb].args[1])
    inv_off, inv_base = memory_operand(code[inv].args[1])
    assert inv_base == base, (code[wb], code[inv])
    moved_before_inv = 0
    step = 0
    for n, i in enumerate(path):
        if i.args and i.args[0] == base and i.op != 'cache' and not is_branch(i):
            assert i.op == 'addiu' and i.args[1] == base, f'{i} changes the line address'
            step += int(i.args[2], 0)
            if wb + n < inv:
                moved_before_inv += int(i.args[2], 0)
    assert inv_off + moved_before_inv == wb_off, 'the two operations address different lines'
    assert step == CACHE_LINE
    return code[close + 2:]


@pytest.mark.parametrize('variant', VARIANTS)
def test_startup_makes_the_caches_agree_with_the_copy(variant):
    # Two loops when the boot stage moves: one over start-up's own code
    # before it goes on at the link address, one over the whole copy.
    loops = cache_line_loops(disassemble(variant)['startup'])
    assert len(loops) == 2, len(loops)
    for after in loops:
        assert after and after[0].op == 'sync', 'no sync right after the last line'
    # The jump into the code just copied clears the instruction hazard: it
    # follows one loop's sync, after no more than loading its target.
    jumps = [n for after in loops for n, i in enumerate(after[:5]) if i.op == 'jr.hb']
    assert len(jumps) == 1, [after[:5] for after in loops]


@pytest.mark.parametrize('variant', VARIANTS)
def test_hand_over_writes_back_and_invalidates_the_kernel(variant):
    # Wherever the compiler put it: the one other routine with cache
    # operations.
    others = [code for name, code in disassemble(variant).items()
              if name != 'startup' and any(i.op == 'cache' for i in code)]
    assert len(others) == 1
    assert len(cache_line_loops(others[0])) == 1
