/* Shared with assembly sources: kept out of the formatter. */
/* clang-format off */
// What the code_fetch executable leaves in RAM, shared with the host test.
#pragma once

#define CODE_FETCH_TABLE 0x80180000u

/* A call into the scratchpad through KSEG0 and through KUSEG: an instruction bus error at the target. The
   scratchpad holds "jr ra; nop", so a call that ran it would return (RETURNED 1). */
#define CF_KSEG0_SCRATCH_CAUSE 0x00   /* IBE (0x18) */
#define CF_KSEG0_SCRATCH_EPC 0x04     /* 0x9F800000 */
#define CF_KSEG0_SCRATCH_RETURNED 0x08 /* 0 */
#define CF_KUSEG_SCRATCH_CAUSE 0x0C
#define CF_KUSEG_SCRATCH_EPC 0x10     /* 0x1F800000 */
#define CF_KUSEG_SCRATCH_RETURNED 0x14

/* "jr ra; nop" stored into SPU voice 0's registers and called through KSEG1 and KSEG0: both return (1). */
#define CF_SPU_KSEG1_RETURNED 0x18
#define CF_SPU_KSEG0_RETURNED 0x1C

/* Calls into the MDEC's registers (KSEG1 and KSEG0) and into I_STAT: instruction bus errors at the target, as the
   console raises them. */
#define CF_MDEC_KSEG1_CAUSE 0x28
#define CF_MDEC_KSEG1_EPC 0x2C        /* 0xBF801820 */
#define CF_MDEC_KSEG1_RETURNED 0x30   /* 0 */
#define CF_MDEC_KSEG0_CAUSE 0x34
#define CF_MDEC_KSEG0_EPC 0x38        /* 0x9F801820 */
#define CF_MDEC_KSEG0_RETURNED 0x3C
#define CF_I_STAT_CAUSE 0x48
#define CF_I_STAT_EPC 0x4C            /* 0xBF801070 */
#define CF_I_STAT_RETURNED 0x50
/* "jr ra; nop" stored into DMA channel 0's block control and channel control, and into DPCR and DICR: both
   calls return (1), the registers give what they read back. */
#define CF_DMA0_RETURNED 0x54
#define CF_DPCR_RETURNED 0x58

#define CF_EXC_COUNT 0x20             /* exceptions taken (5) */
#define CF_DONE 0x24
#define CODE_FETCH_DONE_VALUE 0xF37C4u

/* Written by the exception handler. */
#define CF_EXC_EPC 0x40
#define CF_EXC_CAUSE 0x44
