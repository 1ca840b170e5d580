# Entry of the boot image. The boot monitor jumps here with its arguments in
# a0..a3, which nothing below touches: boot_main hands them to the kernel.
# Only temporaries, ra (the run-address probe) and sp are used.

#define CP0_COUNT     $9
#define CP0_COMPARE   $11
#define CP0_STATUS    $12
#define CP0_CAUSE     $13
#define CP0_WATCHLO   $18
#define CP0_WATCHHI   $19

#define ST0_CU0       0x10000000   /* coprocessor 0 usable */
#define ST0_LOW_BITS  0x1f         /* IE, EXL, ERL and the mode field */

#define CACHE_LINE    32
#define HIT_WB_INV_D  0x15
#define HIT_INV_I     0x10

	.set	noreorder
	.set	noat

	# Copies words upward from t3 to t2 until t2 reaches `end` (at least
	# one word); t5 and t6 are scratch.
	.macro	copy_words end
.Lcopy_words\@:
	lw	$t5, 0($t3)
	addiu	$t3, $t3, 4
	addiu	$t2, $t2, 4
	sltu	$t6, $t2, \end
	bnez	$t6, .Lcopy_words\@
	sw	$t5, -4($t2)		# (delay slot) the word just read
	.endm

	# Makes the instruction side see what was copied: each line from
	# `line` (a line's start) while below `end` written back and
	# invalidated on the data side, then invalidated on the instruction
	# side; t5 is scratch.
	.macro	cache_lines line, end
.Lcache_lines\@:
	cache	HIT_WB_INV_D, 0(\line)
	addiu	\line, \line, CACHE_LINE
	sltu	$t5, \line, \end
	bnez	$t5, .Lcache_lines\@
	cache	HIT_INV_I, -CACHE_LINE(\line)	# (delay slot) the same line
	.endm

	.section .text.boot_entry, "ax"
	.globl	startup
	.ent	startup
startup:
	# A known processor state: no watchpoint, no software interrupt
	# requests, kernel mode with interrupts off, timer cleared.
	mtc0	$zero, CP0_WATCHLO
	mtc0	$zero, CP0_WATCHHI
	mtc0	$zero, CP0_CAUSE
	mfc0	$t0, CP0_STATUS
	li	$t1, ST0_CU0 | ST0_LOW_BITS
	or	$t0, $t0, $t1
	xori	$t0, $t0, ST0_LOW_BITS
	mtc0	$t0, CP0_STATUS
	ehb
	mtc0	$zero, CP0_COUNT
	mtc0	$zero, CP0_COMPARE
	ehb

	# Where do we run? ra gets the run address of 1:, t0 its link address.
	la	$t0, 1f
	bal	1f
	nop
1:	subu	$t1, $ra, $t0		# t1 = run address - link address
	la	$t4, _boot_bss_start	# where the copy ends and the clearing starts
	beqz	$t1, .Lclear_bss
	lui	$t2, %hi(_boot_link_start)	# (delay slot: unused when taken)

	# Copy upward, one word at a time, up to the zero-initialised data. A
	# run address above the link address may lie inside the destination,
	# and then the copy writes over the code that runs it. So the copy runs
	# in two parts: .Lcopy_start_up, the last code of this routine, copies
	# everything before itself, makes those lines visible to instruction
	# fetch and jumps to .Lcopy at the link address, which copies the rest.
	# Each part's writes stay clear of the code that makes them.
	addiu	$t2, $t2, %lo(_boot_link_start)	# destination
	move	$t7, $t2		# the cache loops' start
	b	.Lcopy_start_up
	addu	$t3, $t2, $t1		# (delay slot) source

	# From here to .Lclear_bss runs at the link address only.
.Lcopy:
	copy_words $t4

	# The whole copy, line by line.
	move	$t6, $t4
	ins	$t7, $zero, 0, 5	# both ends rounded down to a line
	ins	$t6, $zero, 0, 5
	cache_lines $t7, $t6
	sync

.Lclear_bss:
	la	$t2, _boot_bss_end
.Lzero:
	addiu	$t4, $t4, 4
	sltu	$t5, $t4, $t2
	bnez	$t5, .Lzero
	sw	$zero, -4($t4)		# (delay slot)

	# Room for the four argument words a callee may store in our frame.
	la	$t0, boot_main
	lui	$sp, %hi(_boot_stack_top - 16)
	jr	$t0
	addiu	$sp, $sp, %lo(_boot_stack_top - 16)	# (delay slot)

	# The copy's first part, run where the boot monitor placed us: the
	# words up to this label's link address, which hold all of start-up
	# that runs after it. Its writes end at that link address: below the
	# run address of this code when that lies above the link address, and
	# far from it when the image lies below (at 0x80001000). The copied
	# lines are made visible to the instruction side, then the copy goes on
	# at .Lcopy, at the link address, where t2 and t3 left it.
.Lcopy_start_up:
	la	$t8, .Lcopy_start_up	# end of the first part (link address)
	copy_words $t8
	move	$t9, $t7		# the link address, a line start
	cache_lines $t9, $t8
	sync
	la	$t9, .Lcopy
	jr.hb	$t9			# clears the instruction hazard of the copy
	nop
	.end	startup
