/* Shared with assembly sources: kept out of the formatter. */
/* clang-format off */
// What the state_code executable leaves in RAM, shared with the host tests.
#pragma once

#define STATE_CODE_TABLE 0x80190000u

#define STATE_CODE_ROUTINE 0x00 /* the routine's address (KSEG0); it fills a 4 KiB page of its own */
#define STATE_CODE_RESULT 0x04  /* what the routine returned last: 1 as loaded */
#define STATE_CODE_COUNT 0x08   /* calls so far */

/* The routine's first word as loaded: addiu v0, zero, 1. Another immediate returns another value. */
#define STATE_CODE_FIRST_WORD 0x24020001u
