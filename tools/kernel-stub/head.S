# Head of the test kernel, laid out like the platform kernel's image: 0x400
# zero bytes (no-operations when executed), then a jump to the entry routine
# with a no-operation in its delay slot. Runs at 0x80001000.
	.set	noreorder
	.section .text.head, "ax"
	.globl	stub_image_start
stub_image_start:
	.fill	0x400, 1, 0
	j	stub_entry
	nop

	.text
	.globl	stub_entry
	.ent	stub_entry
stub_entry:
	# a0..a3 are the boot monitor's arguments: kept for stub_main.
	la	$t0, stub_bss_start
	la	$t1, stub_bss_end
	beq	$t0, $t1, 2f
	nop
1:	sw	$zero, 0($t0)
	addiu	$t0, $t0, 4
	bne	$t0, $t1, 1b
	nop
2:	la	$sp, stub_stack_top - 16
	la	$t0, stub_main
	jalr	$t0
	nop
3:	b	3b
	nop
	.end	stub_entry
