#!/usr/bin/python3
"""Builds the emulated board's root file system tree and its archive, and
the kernel image that the emulator's program file carries:

  emu_tree.py tree --target-tree DIR --mipsel-build DIR --busybox FILE
                   --vamo-image FILE --output DIR --archive FILE
  emu_tree.py kernel --input RAW_KERNEL --output FILE

The tree is the target tree (the image's) plus what the platform's build
would add to it: the platform stand-in cross-built for mipsel (the target
build's install component `emu`), Debian's BusyBox for mipsel with an applet
link wherever the tree has no program of that name, the C library and loader
that the tree's programs need, the early script /init, the console's shell,
and the data of the emulated hardware (factory data, LEDs, the board's name
in the device tree), which /init puts in place at boot. The archive is the
tree as a plain "newc" cpio archive, the form the kernel unpacks as its
initial RAM file system.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.realpath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
ENABLE_SERVICES = os.path.join(SOURCE, 'platform', 'base-files', 'enable-services.sh')

# Where the mipsel C library and the target's multiarch libraries are found,
# in order: the cross toolchain's copy of Debian's mipsel libc, the multiarch
# install, and the tree that scripts/install-deps unpacks when that cannot be
# had.
LIBRARY_DIRS = ['/usr/mipsel-linux-gnu/lib', '/usr/lib/mipsel-linux-gnu', '/lib/mipsel-linux-gnu',
                '/opt/vamo-mipsel/usr/lib/mipsel-linux-gnu', '/opt/vamo-mipsel/lib/mipsel-linux-gnu']
PROGRAM_DIRS = ('bin', 'sbin', 'usr/bin', 'usr/sbin')
# The hardware's data, put in place by /init (see files/init).
HARDWARE_DIR = 'lib/emu'

# The raw kernel is linked at 0x80100000 and begins with zero bytes before
# its jump to the entry routine; the boot stage starts the payload at its
# load address 0x80001000, so zero bytes (no-operations) fill the distance.
LOAD_ADDRESS = 0x80001000
KERNEL_LINK_ADDRESS = 0x80100000


def load_vdev():
    """The virtual device's facts about the board's hardware (factory data,
    LEDs, the board's name), so that both test beds have the same."""
    sys.path.insert(0, os.path.join(SOURCE, 'tests', 'lib'))
    from vdev import tool
    return tool


def run(*argv, **kw):
    r = subprocess.run(argv, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        sys.exit(f'emu_tree: {" ".join(argv)}: {(r.stderr or r.stdout).strip()}')
    return r.stdout


def install_busybox(root, busybox):
    """BusyBox is the shell and the tools: an applet link wherever the tree
    has no program of that name, so the tree's own programs win, as in the
    virtual device."""
    present = set()
    for d in PROGRAM_DIRS:
        os.makedirs(os.path.join(root, d), exist_ok=True)
        present.update(os.listdir(os.path.join(root, d)))
    shutil.copy(busybox, os.path.join(root, 'bin', 'busybox'))
    os.chmod(os.path.join(root, 'bin', 'busybox'), 0o755)
    # The mipsel program lists its own applets, run under qemu-user.
    for rel in run('qemu-mipsel', busybox, '--list-full').split():
        name = os.path.basename(rel)
        link = os.path.join(root, rel)
        if name in present or name == 'busybox' or os.path.lexists(link):
            continue
        os.makedirs(os.path.dirname(link), exist_ok=True)
        os.symlink('/bin/busybox', link)


def elf_needs(path):
    """(interpreter, [needed libraries]) of a dynamically linked ELF file;
    None for anything else."""
    with open(path, 'rb') as f:
        if f.read(4) != b'\x7fELF':
            return None
    out = run('mipsel-linux-gnu-readelf', '-d', '-l', '-W', path)
    interp = None
    needed = []
    for line in out.splitlines():
        if 'Requesting program interpreter:' in line:
            interp = line.split(':', 1)[1].strip(' ]')
        elif '(NEEDED)' in line:
            needed.append(line.split('[', 1)[1].rstrip(']'))
    return interp, needed


def find_library(name):
    for d in LIBRARY_DIRS:
        path = os.path.join(d, name)
        if os.path.exists(path):
            return os.path.realpath(path)
    sys.exit(f'emu_tree: no mipsel {name} in {", ".join(LIBRARY_DIRS)}')


def install_libraries(root):
    """Copies into /lib every library that a program of the tree needs, and
    those that they need in turn, under the name the programs ask for."""
    wanted = []
    for dirpath, _, files in os.walk(root):
        for f in files:
            path = os.path.join(dirpath, f)
            if not os.path.islink(path) and os.path.isfile(path):
                needs = elf_needs(path)
                if needs:
                    if needs[0]:
                        wanted.append(('interp', needs[0]))
                    wanted += [('lib', n) for n in needs[1]]
    done = set()
    while wanted:
        kind, name = wanted.pop()
        dest = os.path.join(root, name.lstrip('/')) if kind == 'interp' \
            else os.path.join(root, 'lib', name)
        if dest in done:
            continue
        done.add(dest)
        src = find_library(os.path.basename(name))
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        shutil.copyfile(src, dest)
        os.chmod(dest, 0o755)
        needs = elf_needs(dest)
        if needs:
            wanted += [('lib', n) for n in needs[1]]


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb' if isinstance(data, bytes) else 'w') as f:
        f.write(data)
    os.chmod(path, mode)


def install_hardware(root, vdev):
    """The emulated hardware's data under /lib/emu: files that /init lays
    over the kernel's own sysfs directories, and the factory data."""
    hw = os.path.join(root, HARDWARE_DIR)
    factory = os.path.join(hw, 'mtd2')
    write(factory, vdev.factory_data(), 0o444)
    sysfs = os.path.join(hw, 'sys')
    vdev.board_sysfs(sysfs, factory)
    # /init's memory file system over /sys/class/net hides the kernel's own
    # link to the loopback device.
    os.symlink('../../devices/virtual/net/lo', os.path.join(sysfs, 'class', 'net', 'lo'))


def copy_files(src, root):
    """The emulation tree's own files (tools/emu/files), modes kept."""
    for dirpath, _, files in os.walk(src):
        for f in files:
            rel = os.path.relpath(os.path.join(dirpath, f), src)
            dest = os.path.join(root, rel)
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            shutil.copy(os.path.join(dirpath, f), dest)


def build(args):
    root = os.path.realpath(args.output)
    if os.path.lexists(root):
        shutil.rmtree(root)
    shutil.copytree(args.target_tree, root, symlinks=True)
    run('cmake', '--install', args.mipsel_build, '--component', 'emu',
        env=dict(os.environ, DESTDIR=root))
    copy_files(os.path.join(HERE, 'files'), root)
    run('sh', ENABLE_SERVICES, root)
    install_busybox(root, args.busybox)
    install_libraries(root)
    install_hardware(root, load_vdev())
    with tempfile.TemporaryDirectory(prefix='emu-tree-') as tmp:
        # The composer writes the archive beside its compressed form, which
        # this kernel would not take (it wants another LZMA header): the
        # fastest preset, and the stream is dropped.
        run(args.vamo_image, 'archive', '--rootfs', root, '--output',
            os.path.join(tmp, 'rootfs.lzma'), '--cpio', args.archive + '.tmp', '--preset', '0')
    os.replace(args.archive + '.tmp', args.archive)


def pad_kernel(args):
    with open(args.input, 'rb') as f:
        kernel = f.read()
    if kernel[:0x400].strip(b'\0'):
        sys.exit(f'emu_tree: {args.input}: not a raw kernel image (no leading zero bytes)')
    tmp = args.output + '.tmp'
    with open(tmp, 'wb') as f:
        f.write(bytes(KERNEL_LINK_ADDRESS - LOAD_ADDRESS) + kernel)
    os.replace(tmp, args.output)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = ap.add_subparsers(dest='mode', required=True)
    t = sub.add_parser('tree')
    t.add_argument('--target-tree', required=True)
    t.add_argument('--mipsel-build', required=True)
    t.add_argument('--busybox', required=True)
    t.add_argument('--vamo-image', required=True)
    t.add_argument('--output', required=True)
    t.add_argument('--archive', required=True)
    k = sub.add_parser('kernel')
    k.add_argument('--input', required=True)
    k.add_argument('--output', required=True)
    args = ap.parse_args()
    if args.mode == 'kernel':
        return pad_kernel(args)
    for what, path in (('target tree', args.target_tree), ('BusyBox', args.busybox)):
        if not os.path.exists(path):
            sys.exit(f'emu_tree: no {what} at {path}')
    if not os.path.exists(os.path.join(args.mipsel_build, 'cmake_install.cmake')):
        sys.exit(f'emu_tree: {args.mipsel_build} is not a configured target build (make mipsel)')
    build(args)


if __name__ == '__main__':
    main()
