// Smallest PS-EXE: writes a known pattern to RAM and spins.
#include "qb_mips.h"
#include "ram_pattern.h"

// Initialised data and BSS on purpose: the pattern only comes out right when
// the loader and start-up code have put .data in place and cleared .bss.
u32 g_pattern_first = RAM_PATTERN_WORD(0);
u32 g_words_written;

int main(void)
{
  for (u32 i = 0; i < RAM_PATTERN_WORDS; i++)
  {
    qb_write32(RAM_PATTERN_ADDR + 4 * i, g_pattern_first + i);
    g_words_written++;
  }
  qb_write32(RAM_PATTERN_DONE_ADDR, g_words_written == RAM_PATTERN_WORDS ? RAM_PATTERN_DONE_VALUE : 0);
  qb_spin();
}
