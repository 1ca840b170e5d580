# Boot monitor stand-in of the emulated board for a real kernel. It leaves
# the system controller as the Malta board's own monitor does (a kernel for
# that board finds its PCI devices only there) and hands over as the board's
# monitor does: the program file's segment at 0x80001000, started at its
# first byte with the monitor's arguments in a0..a3. The four words at
# `params` and what they point to (argument and environment vectors, their
# strings) are filled in per boot by tools/emu/emu_boot.py, after this code
# in the same flash.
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
	# GT-64120: its internal registers move from the reset base 0x14000000
	# to 0x1be00000 (the decode register holds the base's bits 21 and up).
	li	$t0, 0xb4000000
	li	$t1, 0xdf
	sw	$t1, 0x68($t0)
	sync
	# PCI I/O window at 0x18000000, memory windows at 0x10000000 and
	# 0x18200000, each low register with its high bound.
	li	$t0, 0xbbe00000
	li	$t1, 0xc0
	sw	$t1, 0x48($t0)
	li	$t1, 0x40
	sw	$t1, 0x50($t0)
	li	$t1, 0x80
	sw	$t1, 0x58($t0)
	li	$t1, 0x3f
	sw	$t1, 0x60($t0)
	li	$t1, 0xc1
	sw	$t1, 0x80($t0)
	li	$t1, 0x5e
	sw	$t1, 0x88($t0)
	sync
	# argc, argv, envp, memory size.
	la	$t0, params
	lw	$a0, 0($t0)
	lw	$a1, 4($t0)
	lw	$a2, 8($t0)
	lw	$a3, 12($t0)
	li	$t0, 0x80001000
	jr	$t0
	nop
	.balign	16
	.globl	params
params:
	.word	0, 0, 0, 0
