/* Shared with assembly sources: kept out of the formatter. */
/* clang-format off */
// Result table of the pgxp_vertex boot ROM, shared by the ROM and the host test.
#pragma once

#define PGXP_VERTEX_TABLE 0x80002000

/* Byte offsets of the words. */
#define R_SXY 0x00        /* SWC2 of SXY2 after RTPS of a vertex that lands between pixels */
#define R_COPY 0x04       /* the same word copied with LW and SW */
#define R_BYTE 0x08       /* another copy, whose low byte is then rewritten with SB */
#define R_DONE 0x0C
#define PGXP_VERTEX_DONE_VALUE 0x9C0FFEE5
