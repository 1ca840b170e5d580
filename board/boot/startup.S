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

	# Copy upward, one word at a time, up to the zero-initialised data.
	addiu	$t2, $t2, %lo(_boot_link_start)	# destination
	move	$t7, $t2		# the cache loop's start
	addu	$t3, $t2, $t1		# source
.Lcopy:
	lw	$t5, 0($t3)
	addiu	$t3, $t3, 4
	addiu	$t2, $t2, 4
	sltu	$t6, $t2, $t4
	bnez	$t6, .Lcopy
	sw	$t5, -4($t2)		# (delay slot) the word just read

	# Make the instruction side see the copy: each line written back and
	# invalidated on the data side, then invalidated on the instruction side.
	move	$t6, $t4
	ins	$t7, $zero, 0, 5	# both ends rounded down to a line
	ins	$t6, $zero, 0, 5
.Lcache:
	cache	HIT_WB_INV_D, 0($t7)
	addiu	$t7, $t7, CACHE_LINE
	sltu	$t5, $t7, $t6
	bnez	$t5, .Lcache
	cache	HIT_INV_I, -CACHE_LINE($t7)	# (delay slot) the same line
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
	.end	startup
