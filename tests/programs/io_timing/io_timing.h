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

/* SPUCNT's word (1F801DA8h): byte, halfword, word loads as above; then 8 LWR/LWL pairs (16 instructions) of the
   unaligned word at offsets 2 (each reads one half), 1 and 0: a pair costs (ticks - NOP ticks) / 8 + 2 cycles. */
#define IO_TIMING_SPU 0x80180070u
#define IO_TIMING_SPU_PAIRS 0x80180080u /* offsets 2, 1, 0 */
#define IO_TIMING_EXP2_PAIR 0x8018008Cu /* expansion 2, 8-bit bus, offset 2 */
/* The word the pair reads at SPUCNT, then LHU of SPUCNT and of the halfword after its word. */
#define IO_TIMING_SPU_UNALIGNED 0x80180090u
#define IO_TIMING_LOAD_PAIRS 8
/* 8 SWR/SWL pairs storing the unaligned word at offset 2 of expansion 3's first word: stores read nothing, so they
   take the time of plain instructions. */
#define IO_TIMING_EXP3_STORE_PAIRS 0x801800A0u

#define IO_TIMING_DONE_ADDR 0x80180040u
#define IO_TIMING_DONE_VALUE 0x71111u
