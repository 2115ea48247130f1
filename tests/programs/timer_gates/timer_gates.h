// What the timer_gates executable leaves in RAM, shared with the host test: how long the horizontal blank holds
// the root counters, how long a line and a dot take, and what a counter reset by the blank reads between blanks.
#pragma once

#define TIMER_GATES_TABLE 0x80180000u

// Over TG_LINES lines from one blank to another: system clocks (timer 2) and the clocks timer 0 counted while it
// pauses in the blank (sync mode 0).
#define TG_LINES 16u
#define TG_LINE_SYSCLK 0x00
#define TG_LINE_UNPAUSED 0x04
// Timer 0 on the dot clock (320 dots a line) against timer 2 on the system clock, from one common start.
#define TG_DOTS 0x08
#define TG_DOTS_SYSCLK 0x0C
// Timer 0 in sync mode 2 (reset at the blank), read TG_SAMPLES times at scattered moments: how many reads gave 0,
// and the largest value read.
#define TG_SAMPLES 200u
#define TG_RESET_ZERO_READS 0x10
#define TG_RESET_MAX 0x14

#define TG_DONE 0x20
#define TIMER_GATES_DONE_VALUE 0x7A7E5u
