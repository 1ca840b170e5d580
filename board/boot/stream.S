# The kernel stream, linked right after the boot stage's messages.
	.section .boot_stream, "a"
	.incbin	BOOT_STREAM_FILE
