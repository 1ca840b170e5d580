/* The test kernel: loaded and entered at 0x80001000. The raw image ends at
 * the appended-tree location, where the composer appends the device tree;
 * zero-initialised data and the stack lie where the platform kernel's
 * zero-initialised data begins, well above any tree. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(stub_image_start)
EXTERN(stub_image_start)

STUB_BSS = 0x80bc0000;
STUB_STACK_SIZE = 0x4000;

SECTIONS
{
  . = 0x80001000;
  .text : {
    KEEP(*(.text.head))
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.* .sdata .sdata.*)
    . = ALIGN(4);
  }
  stub_appended_dtb = .;

  . = STUB_BSS;
  .bss (NOLOAD) : {
    stub_bss_start = .;
    *(.bss .bss.* .sbss .sbss.* COMMON)
    . = ALIGN(4);
    stub_bss_end = .;
  }
  stub_stack_top = ALIGN(stub_bss_end, 16) + STUB_STACK_SIZE;

  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note*) *(.gnu.attributes) *(.eh_frame*)
  }
}

ASSERT(stub_appended_dtb <= STUB_BSS, "test kernel image overlaps its data")
