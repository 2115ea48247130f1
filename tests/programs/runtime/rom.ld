/* Boot ROM programs: code at the reset vector in the 512 KiB ROM; data, BSS
   and stack in the kernel's part of RAM below 0x80010000, so that RAM from
   there up stays free for an executable the ROM hands over to. */
MEMORY
{
  ROM (rx) : ORIGIN = 0xBFC00000, LENGTH = 512K
  RAM (rwx) : ORIGIN = 0x80008000, LENGTH = 0x8000 - 0x10
}
REGION_ALIAS("TEXT_REGION", ROM);
REGION_ALIAS("DATA_REGION", RAM);
_stack_top = 0x8000FFF0;
INCLUDE sections.ld
