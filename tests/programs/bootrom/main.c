// Test boot ROM: stands in for the console BIOS. Starts at the reset vector,
// writes a known pattern to RAM and spins.
#include "bootrom.h"
#include "qb_mips.h"

// Initialised data and BSS on purpose: the pattern only comes out right when
// the start-up code has copied .data out of ROM and cleared .bss.
u32 g_pattern_first = BOOTROM_PATTERN_WORD(0);
u32 g_words_written;

int main(void)
{
  for (u32 i = 0; i < BOOTROM_PATTERN_WORDS; i++)
  {
    qb_write32(BOOTROM_PATTERN_ADDR + 4 * i, g_pattern_first + i);
    g_words_written++;
  }
  qb_write32(BOOTROM_DONE_ADDR, g_words_written == BOOTROM_PATTERN_WORDS ? BOOTROM_DONE_VALUE : 0);

  // Hand-over point for an injected executable: the BIOS reports "kernel
  // initialised" by writing 7 to the POST register, which is where the
  // emulator places the executable and moves the PC to it. Once the ROM sets
  // up what the system checks for, it does that here:
  //   qb_write8(QB_KSEG1(QB_EXP2_POST), 7);

  qb_spin();
}
