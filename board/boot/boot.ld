/* Boot stage memory map: linked at 0x82000000, above where the kernel is
 * decoded to. Code and messages, then the kernel stream to the end of the
 * boot image, a reserve, the zero-initialised data, the stack and, from the
 * stack's top upward, the decoder's probability workspace. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(startup)
EXTERN(startup)

BOOT_LINK_ADDRESS = 0x82000000;
BOOT_RESERVE = 0x80000;   /* 512 KiB that nothing uses */
BOOT_STACK_SIZE = 0x2000; /* 8 KiB */

SECTIONS
{
  . = BOOT_LINK_ADDRESS;
  _boot_link_start = .;
  .text : {
    KEEP(*(.text.boot_entry))
    *(.text .text.*)
  }
  .rodata : {
    *(.rodata .rodata.*)
    *(.data .data.* .sdata .sdata.*)
    . = ALIGN(4);
  }
  _boot_code_end = .;
  .stream : {
    _boot_stream_start = .;
    KEEP(*(.boot_stream))
    _boot_stream_end = .;
  }
  _boot_image_end = .;

  . = ALIGN(32) + BOOT_RESERVE;
  .bss (NOLOAD) : {
    _boot_bss_start = .;
    *(.bss .bss.* .sbss .sbss.* COMMON)
    _boot_bss_end = .;
  }
  _boot_stack_top = _boot_bss_end + BOOT_STACK_SIZE;
  _boot_workspace = _boot_stack_top;

  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note*) *(.gnu.attributes)
    *(.eh_frame*)
  }
}

ASSERT(_boot_link_start == 0x82000000, "the boot stage runs at 0x82000000")
ASSERT(_boot_bss_end - _boot_bss_start == 32, "zero-initialised data is eight words")
