// Runs under the test boot ROM as a booted executable, in the 320-dot NTSC video mode: measures the horizontal
// blank as the root counters see it, the line and dot clocks, and the reads of a counter reset by the blank.
#include "qb_mips.h"
#include "timer_gates.h"

#define GP1 0x1F801814u
#define TIMER_COUNT(t) (0x1F801100u + 0x10u * (t))
#define TIMER_MODE(t) (0x1F801104u + 0x10u * (t))

#define MODE_SYNC 0x0001u
#define MODE_SYNC_RESET_AT_BLANK 0x0004u
#define MODE_OTHER_CLOCK 0x0100u // dot clock for timer 0, horizontal blanks for timer 1

static u32 count(u32 timer)
{
  return qb_read32(TIMER_COUNT(timer)) & 0xFFFFu;
}

// Waits until timer 1, counting horizontal blanks, has moved on from value: the start of a blank.
static u32 next_blank(u32 value)
{
  u32 now;
  while ((now = count(1)) == value)
    ;
  return now;
}

int main(void)
{
  qb_write32(GP1, 0x08000001u); // 320 dots, NTSC, progressive
  qb_write32(TIMER_MODE(1), MODE_OTHER_CLOCK);
  qb_write32(TIMER_MODE(2), 0);

  // Blank to blank: timer 0 pauses inside each blank. Its sync mode is set before the first blank is awaited, so
  // that the blank's start is seen at the same moment as the last one's.
  qb_write32(TIMER_MODE(0), MODE_SYNC);
  u32 start = next_blank(count(1));
  qb_write32(TIMER_MODE(0), MODE_SYNC);
  qb_write32(TIMER_MODE(2), 0);
  while (((count(1) - start) & 0xFFFFu) < TG_LINES)
    ;
  const u32 sysclk = count(2);
  const u32 unpaused = count(0);
  qb_write32(TIMER_GATES_TABLE + TG_LINE_SYSCLK, sysclk);
  qb_write32(TIMER_GATES_TABLE + TG_LINE_UNPAUSED, unpaused);

  // Dots against system clocks.
  qb_write32(TIMER_MODE(0), MODE_OTHER_CLOCK);
  qb_write32(TIMER_MODE(2), 0);
  while (count(2) < 40000u)
    ;
  const u32 dots = count(0);
  const u32 dot_sysclk = count(2);
  qb_write32(TIMER_GATES_TABLE + TG_DOTS, dots);
  qb_write32(TIMER_GATES_TABLE + TG_DOTS_SYSCLK, dot_sysclk);

  // Reset at the blank: reads at moments spread over the line by an uneven delay.
  qb_write32(TIMER_MODE(0), MODE_SYNC | MODE_SYNC_RESET_AT_BLANK);
  u32 zero_reads = 0, max = 0, delay = 1;
  for (u32 i = 0; i < TG_SAMPLES; i++)
  {
    delay = (delay * 13u + 7u) % 257u;
    for (volatile u32 d = 0; d < delay; d++)
      ;
    const u32 value = count(0);
    zero_reads += (value == 0);
    if (value > max)
      max = value;
  }
  qb_write32(TIMER_MODE(0), 0);
  qb_write32(TIMER_GATES_TABLE + TG_RESET_ZERO_READS, zero_reads);
  qb_write32(TIMER_GATES_TABLE + TG_RESET_MAX, max);

  qb_write32(TIMER_GATES_TABLE + TG_DONE, TIMER_GATES_DONE_VALUE);
  qb_spin();
}
