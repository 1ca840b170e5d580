# Boot monitor stand-in for the emulator: the board's monitor leaves the
# program file's segment at 0x80001000 and jumps there with its arguments in
# a0..a3. Here qemu's loader has placed the segment; this sets four known,
# distinct arguments and a recognisable Status (interrupt mask bits set,
# exception vectors still in the boot flash, interrupts held off by the
# reset's error level) and jumps to MONITOR_ENTRY.
	.set	noreorder
	.text
	.globl	_start
_start:
	b	monitor
	nop
	# The emulated board keeps its board identification word at flash
	# offset 0x10: no code there.
	.org	0x20
monitor:
	li	$t0, MONITOR_STATUS
	mtc0	$t0, $12
	ehb
	li	$a0, MONITOR_A0
	li	$a1, MONITOR_A1
	li	$a2, MONITOR_A2
	li	$a3, MONITOR_A3
	li	$t0, MONITOR_ENTRY
	jr	$t0
	nop
