// Keeps one word in RAM and reads it back in a loop, for tests that change the word with a cheat code.
#include "cheat_word.h"
#include "qb_mips.h"

int main(void)
{
  qb_write32(CHEAT_WORD_ADDR, CHEAT_WORD_INITIAL);
  for (;;)
    qb_write32(CHEAT_WORD_SEEN_ADDR, qb_read32(CHEAT_WORD_ADDR));
}
