"""The emulated board's pieces that run on the host: the boot flash with the
monitor's arguments, the kernel's padding and the tree builder's refusals."""

import os
import struct
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..'))
import emu_boot  # noqa: E402

TOOL = os.path.join(os.path.dirname(__file__), '..', 'emu_tree.py')


def cpu_view(flash):
    """The flash as the little-endian processor reads it."""
    return b''.join(flash[i:i + 4][::-1] for i in range(0, len(flash), 4))


def string_at(mem, addr):
    off = addr - emu_boot.FLASH_VIRT
    return mem[off:mem.index(b'\0', off)].decode()


def vector(mem, addr):
    """Pointers from `addr` up to the null one."""
    out = []
    off = addr - emu_boot.FLASH_VIRT
    while (p := struct.unpack_from('<I', mem, off)[0]) != 0:
        out.append(p)
        off += 4
    return out


def test_flash_holds_the_monitor_arguments():
    code = bytes(range(0x20)) + bytes(16)  # code, then the four `params` words
    argv = emu_boot.kernel_arguments(12345)
    env = emu_boot.monitor_environment()
    flash = emu_boot.flash_image(code, argv, env)
    assert len(flash) % 4 == 0
    mem = cpu_view(flash)
    # The code is untouched (qemu's board word at 0x10 included).
    assert mem[:0x20] == code[:0x20]
    argc, argv_at, envp_at, memsize = struct.unpack_from('<4I', mem, 0x20)
    assert (argc, memsize) == (len(argv), emu_boot.MEMORY)
    assert [string_at(mem, p) for p in vector(mem, argv_at)] == argv
    # Names and values alternate in the environment.
    assert [string_at(mem, p) for p in vector(mem, envp_at)] == \
        ['memsize', str(emu_boot.MEMORY), 'modetty0', '115200n8r']
    assert 'rd_size=12345' in argv and f'rd_start={emu_boot.INITRD_VIRT:#x}' in argv


@pytest.mark.parametrize('args,message', [
    (['tree', '--target-tree', '/nonexistent/tree', '--mipsel-build', '/', '--busybox', '/bin/sh',
      '--vamo-image', '/bin/true', '--output', 'out', '--archive', 'a.cpio'],
     'emu_tree: no target tree at /nonexistent/tree'),
    (['tree', '--target-tree', '/', '--mipsel-build', '/nonexistent/build', '--busybox', '/bin/sh',
      '--vamo-image', '/bin/true', '--output', 'out', '--archive', 'a.cpio'],
     'emu_tree: /nonexistent/build is not a configured target build (make mipsel)'),
])
def test_tree_refuses_missing_inputs(tmp_path, args, message):
    r = subprocess.run([sys.executable, TOOL, *args], cwd=tmp_path, capture_output=True, text=True)
    assert (r.returncode, r.stderr.strip()) == (1, message)
    assert not (tmp_path / 'out').exists() and not (tmp_path / 'a.cpio').exists()


def test_kernel_padding(tmp_path):
    raw = bytes(0x400) + b'\x08\x04\x00\x00' + b'kernel'
    (tmp_path / 'raw').write_bytes(raw)
    r = subprocess.run([sys.executable, TOOL, 'kernel', '--input', str(tmp_path / 'raw'),
                        '--output', str(tmp_path / 'out')], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    # The kernel's first byte lands at its link address 0x80100000 when the
    # payload is decoded to 0x80001000.
    assert (tmp_path / 'out').read_bytes() == bytes(0xff000) + raw

    (tmp_path / 'raw').write_bytes(b'\x7fELF' + raw)
    (tmp_path / 'out').write_bytes(b'previous')
    r = subprocess.run([sys.executable, TOOL, 'kernel', '--input', str(tmp_path / 'raw'),
                        '--output', str(tmp_path / 'out')], capture_output=True, text=True)
    assert r.returncode == 1
    assert 'not a raw kernel image' in r.stderr
    assert (tmp_path / 'out').read_bytes() == b'previous'
