/* Shared with assembly sources: kept out of the formatter. */
/* clang-format off */
// What the smc executable leaves in RAM, shared with the host tests.
#pragma once

#define SMC_TABLE 0x80180000u

#define SMC_FIRST 0x00  /* the routine as loaded returns 1 */
#define SMC_SECOND 0x04 /* after one store into its first word: 2 */
#define SMC_SUM 0x08    /* SMC_PATCHES more rewrites of that word returning 16, 17, ...: their sum */
#define SMC_DATA 0x0C   /* a store to data beside the code leaves the routine as it is: the data, 99 */
#define SMC_DONE 0x10
#define SMC_DONE_VALUE 0x5EC0DEu

#define SMC_PATCHES 8
#define SMC_SUM_VALUE (16 * SMC_PATCHES + (SMC_PATCHES * (SMC_PATCHES - 1)) / 2)
