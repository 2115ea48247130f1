// Test boot ROM: stands in for the console BIOS. Starts at the reset vector,
// writes a known pattern to RAM, sets up the BIOS call tables, reports the
// kernel as initialised and boots the disc (cdboot.c).
#include "bootrom.h"
#include "qb_mips.h"

// Initialised data and BSS on purpose: the pattern only comes out right when
// the start-up code has copied .data out of ROM and cleared .bss.
u32 g_pattern_first = BOOTROM_PATTERN_WORD(0);
u32 g_words_written;

void cdboot(void);

#define MIPS_JR_RA 0x03E00008u
#define MIPS_MOVE_V0_ZERO 0x00001021u

int main(void)
{
  for (u32 i = 0; i < BOOTROM_PATTERN_WORDS; i++)
  {
    qb_write32(BOOTROM_PATTERN_ADDR + 4 * i, g_pattern_first + i);
    g_words_written++;
  }
  qb_write32(BOOTROM_DONE_ADDR, g_words_written == BOOTROM_PATTERN_WORDS ? BOOTROM_DONE_VALUE : 0);

  // Programs call the BIOS by jumping to 0xA0, 0xB0 or 0xC0 with the function
  // number in t1. This ROM has no console device, so every function returns 0
  // at once; an emulator that copies console output to its log sees the calls
  // at these addresses.
  for (u32 vector = 0xA0; vector <= 0xC0; vector += 0x10)
  {
    qb_write32(0x80000000u | vector, MIPS_JR_RA);
    qb_write32(0x80000000u | (vector + 4), MIPS_MOVE_V0_ZERO);
  }

  // "Kernel initialised": where an emulator places an executable to boot and
  // moves the PC to it, so nothing after this runs in that case.
  qb_write8(QB_KSEG1(QB_EXP2_POST), 7);
  qb_write32(BOOTROM_AFTER_POST_ADDR, BOOTROM_AFTER_POST_VALUE);

  // No executable took over: start the one on the disc, as the console's BIOS does.
  cdboot();
  qb_spin();
}
