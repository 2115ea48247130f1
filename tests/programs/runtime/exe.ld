/* PS-EXE programs: loaded at 0x80010000, above the kernel's 64 KiB, with the
   stack at the top of the 2 MiB of RAM. */
MEMORY
{
  RAM (rwx) : ORIGIN = 0x80010000, LENGTH = 0x801FFFF0 - 0x80010000
}
REGION_ALIAS("TEXT_REGION", RAM);
REGION_ALIAS("DATA_REGION", RAM);
_stack_top = 0x801FFFF0;
INCLUDE sections.ld
