"""The emulated board: the program file boots through our boot stage into a
real Linux kernel, procd runs the boot order from the emulation tree, and the
system's services answer on the console as a user there would see them.
One boot serves every test; the last one reboots it."""

import json
import os
import re
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..'))
import emu_boot  # noqa: E402

EMU_DIR = os.environ.get('VAMO_EMU_DIR', '')
PROGRAM = os.path.join(EMU_DIR, 'lh62-emu.elf')
MONITOR = os.path.join(EMU_DIR, 'monitor-emu.bin')
ARCHIVE = os.path.join(EMU_DIR, 'rootfs.cpio')
TREE = os.path.join(EMU_DIR, 'rootfs')

# The virtual device's factory data, which the emulation tree carries too:
# base address 00 1a 2b 3c 4d 5e, serial number LH62V0000001, version v1.0.
BOARD_INFO = {"mac_internal": "001A2B3C4D5E", "serial_number": "LH62V0000001",
              "mac_wan": "001A2B3C4D60", "board_version": "v1.0", "mac_lan": "001A2B3C4D5F"}


@pytest.fixture(scope='module')
def board():
    for path in (PROGRAM, MONITOR, ARCHIVE):
        assert os.path.exists(path), f'{path} missing (the emu_build test makes it)'
    b = emu_boot.EmulatedBoard(PROGRAM, MONITOR, ARCHIVE)
    try:
        assert b.wait_for(emu_boot.BOOT_DONE, timeout=120), \
            'no end of boot on the console:\n' + b.output.decode(errors='replace')
        # The console's shell is the last service of the boot.
        b.run('true', timeout=30)
        yield b
    finally:
        b.close()


def console_lines(board):
    return board.output.decode(errors='replace').replace('\r', '').splitlines()


def test_boot_stage_kernel_and_boot_order(board):
    lines = console_lines(board)

    def index(pattern):
        found = [i for i, ln in enumerate(lines) if re.search(pattern, ln)]
        assert found, f'{pattern!r} not on the console'
        return found[0]
    # The boot stage hands over to the real kernel, which runs our init.
    order = [index(r'^Tolvane kernel loader for MIPS based SoC$'),
             index(r'^Decompressing kernel\.\.\. done!$'),
             index(r'^Starting kernel at 80001000\.\.\.$'),
             index(r'^\[ *0\.0+\] Linux version \d'),
             index(r'^procd: - init -$'),
             index(r'^procd: - init complete -$')]
    assert order == sorted(order)
    assert board.run('cat /proc/1/cmdline')[1] == '/sbin/procd\0'
    # The kernel took its command line from the monitor's argument vector.
    assert board.run('cat /proc/cmdline')[1] == ' '.join(
        emu_boot.kernel_arguments(os.path.getsize(ARCHIVE))[1:])

    # procd started the services in the order of their start links.
    rc, links = board.run('ls -1 /etc/rc.d')
    started = [re.match(r'S(\d+)(.+)$', ln) for ln in links.split()]
    expected = [m.group(2) for m in sorted(filter(None, started), key=lambda m: int(m.group(1)))
                if re.search(r'^USE_PROCD=1', open(os.path.join(TREE, 'etc/init.d', m.group(2))).read(), re.M)]
    # A service's console output without a final line end (board_info's) may
    # stand before procd's next line.
    seen = [m.group(1) for m in (re.search(r'procd: service (\S+) \(', ln) for ln in lines) if m]
    # A service may register again later in the boot (the watchdog's
    # services restart cron): each one's first registration counts.
    first = list(dict.fromkeys(seen))
    assert 'cellulard' in expected and first == expected


def test_hardware_where_the_board_has_it(board):
    rc, out = board.run('readlink /dev/ttyUSB3; readlink /dev/ttyUSB7; '
                        'cat /tmp/sysinfo/model /tmp/sysinfo/board_name; '
                        'ls -1 /sys/class/leds/lh-62:amber:sig1/')
    assert rc == 0
    assert out.split('\n')[:4] == ['ttyS1', 'ttyS3', 'Oruval LH-62 Series', 'oruval,lh-62']
    assert out.splitlines()[4:] == ['brightness', 'delay_off', 'delay_on', 'max_brightness', 'trigger']
    # The factory data is read-only, as the partition is.
    rc, out = board.run('echo x >/dev/mtd2')
    assert rc != 0 and 'Read-only file system' in out


def status(board):
    rc, out = board.run('ubus -t 10 call cellular status', timeout=40)
    return json.loads(json.loads(out)['message']) if rc == 0 else None


def test_cellular_status_of_the_two_modems(board):
    # The boot's first request (ours or the LED manager's) ends the daemon;
    # procd starts it again and later requests are answered once it polled.
    board.run('ubus -t 10 call cellular status', timeout=40)
    reply = None
    for _ in range(30):
        reply = status(board)
        if reply and reply[0]['imei'] and reply[1]['imei']:
            break
        board.run('sleep 1')
    assert reply, 'no status reply'
    lte1, lte2 = reply
    assert (lte1['device'], lte1['port'], lte1['registration'], lte1['registration_code'],
            lte1['net_type'], lte1['data_connectivity'], lte1['roaming']) == \
        ('LTE1', '/dev/ttyUSB3', 'registered home', 1, ' "FDD LTE"', 'connected', 'false')
    assert (lte2['device'], lte2['port'], lte2['registration'], lte2['registration_code'],
            lte2['net_type'], lte2['data_connectivity']) == \
        ('LTE2', '/dev/ttyUSB7', 'searching', 2, '', 'disconnected')
    assert lte1['imei'] == lte2['imei'] == '866758042187530'
    rc, log = board.run('ls /var/cellular && logread')
    assert rc == 0
    assert log.count('instance cellulard.instance1 ended (exit status 1), restart in 5 s') == 1


def test_board_info_file(board):
    rc, out = board.run('cat /var/vamo_board_info.json')
    assert rc == 0
    assert list(json.loads(out).items()) == list(BOARD_INFO.items())


def test_network_with_the_lte_interfaces(board):
    rc, out = board.run('uci show network')
    assert rc == 0
    lines = out.splitlines()
    for line in ["network.lan=interface", "network.lan.ifname='eth0.1'",
                 "network.lan_eth0_1_dev.macaddr='00:1a:2b:3c:4d:5f'",
                 "network.wan_eth0_2_dev.macaddr='00:1a:2b:3c:4d:60'",
                 "network.@switch_vlan[0].ports='1 2 6t'",
                 "network.@switch_vlan[1].ports='0 6t'",
                 "network.LTE1=interface", "network.LTE1.proto='qmi'",
                 "network.LTE1.device='/dev/cdc-wdm0'",
                 "network.LTE2=interface", "network.LTE2.proto='qmi'",
                 "network.LTE2.device='/dev/cdc-wdm1'"]:
        assert line in lines, f'{line} not in:\n{out}'
    # The first-boot script ran and was deleted for its success.
    assert board.run('ls /etc/uci-defaults')[1] == ''


def test_reboot_ends_the_emulator(board):
    start = len(board.output)
    board.send('reboot')
    assert board.proc.wait(timeout=60) == 0
    tail = board.output[start:].decode(errors='replace')
    assert 'procd: - reboot -' in tail
    assert 'reboot: Restarting system' in tail
