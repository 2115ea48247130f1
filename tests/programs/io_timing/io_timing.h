/* Shared with assembly sources: kept out of the formatter. */
/* clang-format off */
// What the io_timing executable leaves in RAM, shared with the host test.
#pragma once

// Timer 2 ticks (system clock) across 16 instructions between two counter reads: 16 NOPs, then 16 loads of
// each width from each port. A load costs (ticks - NOP ticks) / 16 + 1 cycles, the load instruction included.
#define IO_TIMING_LOADS 16
#define IO_TIMING_NOPS 0x80180000u
#define IO_TIMING_EXP2 0x80180010u  /* byte, halfword, word */
#define IO_TIMING_EXP3 0x80180020u
#define IO_TIMING_CDROM 0x80180030u
#define IO_TIMING_RAM 0x80180050u   /* main RAM through KSEG0 */
#define IO_TIMING_RAM_UNCACHED 0x80180060u /* and through KSEG1 */

#define IO_TIMING_DONE_ADDR 0x80180040u
#define IO_TIMING_DONE_VALUE 0x71111u
