/* Section layout shared by every MIPS test program. The including script
   defines the regions TEXT_REGION (code and constants, and the load image of
   initialised data) and DATA_REGION (where data and BSS live at run time),
   and the symbol _stack_top. crt0.S copies .data from _data_load when it is
   not already in place and clears .bss. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

SECTIONS
{
  .text : { KEEP(*(.text.start)) *(.text .text.*) } > TEXT_REGION
  .rodata : { *(.rodata .rodata.*) } > TEXT_REGION
  .data : ALIGN(4)
  {
    _data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    _data_end = .;
  } > DATA_REGION AT > TEXT_REGION
  _data_load = LOADADDR(.data);
  .bss : ALIGN(4)
  {
    _bss_start = .;
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(4);
    _bss_end = .;
  } > DATA_REGION
  /* Built with -G0, so nothing is addressed through gp; it still gets the
     conventional value for code that expects one. */
  _gp = _data_start + 0x7FF0;

  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note .note.*) *(.gnu.attributes) *(.eh_frame*) }
}
