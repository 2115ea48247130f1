/* Shared with assembly sources: kept out of the formatter. */
/* clang-format off */
// Result table of the cpu_ops boot ROM, shared by the ROM and the host test.
#pragma once

#define CPU_OPS_TABLE 0x80002000
#define CPU_OPS_SCRATCH 0x100 /* offset of the scratch words the tests load and store */

/* Word offsets of the results. */
#define R_LD_OLD 0x00      /* use in the load delay slot sees the old value: 7 */
#define R_LD_NEW 0x04      /* ... and the load arrives afterwards: 0x11111111 */
#define R_LD_WIN 0x08      /* a write in the delay slot wins: 5 */
#define R_LD2_A 0x0C       /* two loads into one register: old value 0 in the second's slot */
#define R_LD2_B 0x10       /* then only the second value: 0x22222222 */
#define R_LWLR 0x14        /* LWR then LWL on an unaligned word: 0x04030201 */
#define R_LWL1 0x18        /* LWL alone at offset 1: 0x0100BBBB */
#define R_SWL 0x1C         /* SWL at offset 1: 0x1122AABB */
#define R_SWR 0x20         /* SWR at offset 1: 0xBBCCDD44 */
#define R_DIV_MIN_LO 0x24  /* 0x80000000 / -1: lo 0x80000000 */
#define R_DIV_MIN_HI 0x28  /* hi 0 */
#define R_DIV0_NEG_LO 0x2C /* -7 / 0: lo 1 */
#define R_DIV0_NEG_HI 0x30 /* hi -7 */
#define R_DIV0_POS_LO 0x34 /* 7 / 0: lo 0xFFFFFFFF */
#define R_DIVU0_LO 0x38    /* 7 / 0 unsigned: lo 0xFFFFFFFF */
#define R_DIVU0_HI 0x3C    /* hi 7 */
#define R_DIV_LO 0x40      /* -7 / 2: lo -3 */
#define R_DIV_HI 0x44      /* hi -1 */
#define R_MULT_HI 0x48     /* 0x12345678 * -256: hi 0xFFFFFFED */
#define R_MULT_LO 0x4C     /* lo 0xCBA98800 */
#define R_MULTU_HI 0x50    /* 0xFFFFFFFF * 0xFFFFFFFF: hi 0xFFFFFFFE */
#define R_MULTU_LO 0x54    /* lo 1 */
#define R_BLTZAL_PATH 0x58 /* BLTZAL ra with ra negative: taken (1) */
#define R_BLTZAL_RA 0x5C   /* ra - return address: 0 */
#define R_BGEZAL_PATH 0x60 /* BGEZAL ra with ra negative: not taken (2) */
#define R_BGEZAL_RA 0x64   /* ra - return address: 0 */
#define R_ADD_DEST 0x68    /* ADD overflow leaves rd: 0x5A5A */
#define R_ADD_CAUSE 0x6C   /* CAUSE ExcCode 12 */
#define R_ADD_EPC 0x70     /* EPC - address of the ADD: 0 */
#define R_ADDI_DEST 0x74
#define R_ADDI_CAUSE 0x78
#define R_ADDI_EPC 0x7C
#define R_SUB_DEST 0x80
#define R_SUB_CAUSE 0x84
#define R_SUB_EPC 0x88
#define R_EXC_COUNT 0x8C   /* exceptions taken: 3 */
#define R_DONE 0x90
#define CPU_OPS_DONE_VALUE 0xC0DEF00D

/* Written by the exception handler. */
#define EXC_EPC 0xC0
#define EXC_CAUSE 0xC4
