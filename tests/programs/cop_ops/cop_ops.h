/* Shared with assembly sources: kept out of the formatter. */
/* clang-format off */
// Result table of the cop_ops boot ROM, shared by the ROM and the host test.
#pragma once

#define COP_OPS_TABLE 0x80002000
#define COP_OPS_SCRATCH 0x100 /* offset of the words LWC2 and SWC2 use */
#define COP_OPS_ISC_ADDRESS 0x120 /* RAM word stored to while the cache is isolated */

/* Word offsets of the results. */
#define R_MFC0_SLOT 0x00     /* MFC0 of register 4: the delay slot sees the old value (0x1234) */
#define R_MFC0_R4 0x04       /* ... then 0 */
#define R_SWI_EPC 0x08       /* software interrupt through CAUSE bit 8: EPC - next instruction (0) */
#define R_SWI_CAUSE 0x0C     /* CAUSE at entry: INT with IP0 (0x100) */
#define R_SWI_MARK 0x10      /* the next instruction had not run (0) */
#define R_RFE_CAUSE 0x14     /* RFE in user mode without CU0: COPU, CE 0 (0x2C) */
#define R_RFE_EPC 0x18       /* EPC - the second RFE (0) */
#define R_RFE_SR 0x1C        /* SR at entry: the first RFE popped 0x2C to 0x2B, entry pushed it to 0x2C */
#define R_USER_CU0_SR 0x20   /* MFC0 in user mode with CU0 works: SR (0x10000003) */
#define R_USER_CU0_COUNT 0x24 /* ... without an exception (2: the interrupt and the RFE case) */
#define R_CU2_CMD_CAUSE 0x28 /* GTE command without CU2: COPU, CE 2 (0x2000002C) */
#define R_CU2_MFC2_CAUSE 0x2C
#define R_CU2_LWC2_CAUSE 0x30
#define R_CU2_BC2F_CAUSE 0x34
#define R_MFC2_SLOT 0x38     /* MFC2 right after MTC2: the delay slot sees the old rt (0x5A5A) */
#define R_MFC2_NEW 0x3C      /* ... then MTC2's value (0x12345678) */
#define R_CFC2 0x40          /* CTC2 then CFC2 (0x0BADCAFE) */
#define R_SWC2 0x44          /* LWC2 then SWC2 of the same register (0xFEEDBEEF) */
#define R_BC2F_PATH 0x48     /* BC2F is always taken (1) */
#define R_BC2T_PATH 0x4C     /* BC2T never: the instruction after its delay slot runs (3) */
#define R_BC1F_CAUSE 0x50    /* BC1F without CU1: COPU, CE 1 (0x1000002C) */
#define R_BC1F_PATH 0x54     /* BC1F with CU1: taken (1) */
#define R_COP13_COUNT 0x58   /* other COP1/COP3 words, LWC1 and SWC3 with CU1/CU3: no exception (count unchanged) */
#define R_COP13_MEM 0x5C     /* ... and SWC3 stored nothing (0x0F0F0F0F) */
#define R_ISC_LOAD 0x60      /* a load with the cache isolated reads the cache (0xC0FFEE00) */
#define R_ISC_RAM 0x64       /* RAM behind the isolated store is unchanged (0x11111111) */
#define R_EXC_COUNT 0x68     /* exceptions and interrupts taken in all (8) */
#define R_DONE 0x6C
#define COP_OPS_DONE_VALUE 0xC0DEC0DE

/* Written by the exception handler. */
#define EXC_EPC 0xC0
#define EXC_CAUSE 0xC4
#define EXC_SR 0xC8
#define EXC_MARK 0xCC /* s1 at entry */
