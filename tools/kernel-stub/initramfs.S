# The built-in root file system archive, as the platform kernel carries it
# among its initialisation data: the LZMA-alone stream, zero bytes up to the
# next word, then the stream's length as a 32-bit word.
# STUB_INITRAMFS_FILE names the stream (the composer's `archive` output).
	.section .rodata.initramfs, "a"
	.balign	4
	.globl	stub_initramfs_start
stub_initramfs_start:
	.incbin	STUB_INITRAMFS_FILE
	.globl	stub_initramfs_end
stub_initramfs_end:
	.balign	4, 0
	.globl	stub_initramfs_size
stub_initramfs_size:
	.long	stub_initramfs_end - stub_initramfs_start
