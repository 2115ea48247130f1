// Boot ROM that never settles: a pseudo-random walk over a block of RAM, so that any two machines that ran the same
// number of instructions from the same state hold the same RAM, and any that did not almost surely do not.
#include "qb_mips.h"
#include "state_walk.h"

int main(void)
{
  u32 x = 1;
  for (u32 i = 0;; i++)
  {
    x = x * 1664525u + 1013904223u;
    qb_write32(STATE_WALK_ADDR + 4u * (x % STATE_WALK_WORDS), x ^ i);
    qb_write32(STATE_WALK_COUNT_ADDR, i);
  }
}
