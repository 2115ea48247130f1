/* Shared with assembly sources: kept out of the formatter. */
/* clang-format off */
// Result table of the gte_ops boot ROM, shared by the ROM and the host test.
#pragma once

#define GTE_OPS_TABLE 0x80002000

/* Word offsets of the results. */
#define R_MFC2_SXY2 0x00  /* MFC2 of SXY2 right after RTPT: the third vertex's screen word */
#define R_SXY0 0x04       /* screen FIFO after RTPT, vertex 0 */
#define R_SXY1 0x08       /* vertex 1 */
#define R_SXY2 0x0C       /* vertex 2 */
#define R_SZ1 0x10        /* depth FIFO after RTPT */
#define R_SZ2 0x14
#define R_SZ3 0x18
#define R_RTPT_MAC0 0x1C  /* DQB + DQA * q of the last vertex */
#define R_RTPT_IR0 0x20
#define R_RTPT_FLAG 0x24
#define R_NCLIP 0x28      /* NCLIP on the first winding */
#define R_NCLIP_FLAG 0x2C
#define R_OTZ 0x30        /* AVSZ3 */
#define R_AVSZ3_MAC0 0x34
#define R_NCLIP_REV 0x38  /* NCLIP after projecting the vertices in the other order */
#define R_DONE 0x3C
#define GTE_OPS_DONE_VALUE 0x67E0D0E5
