/* Shared with assembly sources: kept out of the formatter. */
/* clang-format off */
// Result table of the timer_irq boot ROM, shared by the ROM and the host test.
#pragma once

#define TIMER_IRQ_TABLE 0x80004000

/* Addresses of the loop the CPU spins in while it waits: the counting instruction, the branch. */
#define T_SPIN_COUNT 0x00
#define T_SPIN_BRANCH 0x04
#define T_DONE 0x08
#define TIMER_IRQ_DONE_VALUE 0x7173E2D0

/* One record per run, from T_RUNS: the timer 2 mode and target the run armed, then what the handler saw. */
#define T_RUNS 0x10
#define RUN_MODE 0x00
#define RUN_TARGET 0x04
#define RUN_COUNT 0x08 /* passes of the counting instruction before the interrupt */
#define RUN_EPC 0x0C
#define RUN_CAUSE 0x10
#define RUN_STAT 0x14 /* I_STAT on entry */
#define RUN_SIZE 0x18
#define RUN_COUNT_OF_RUNS 5
