/* Shared with assembly sources: kept out of the formatter. */
/* clang-format off */
// What the cheat_patch executable leaves in RAM, shared with the host tests that patch its routine.
#pragma once

#define CHEAT_PATCH_TABLE 0x80190000u

#define CHEAT_PATCH_ROUTINE 0x00 /* the routine's address */
#define CHEAT_PATCH_RESULT 0x04  /* what the routine returned last */
#define CHEAT_PATCH_DATA 0x08    /* the routine's first word, loaded as data */
#define CHEAT_PATCH_COUNT 0x0C   /* calls so far */

/* The routine's first instruction, addiu v0, zero, 1. */
#define CHEAT_PATCH_WORD 0x24020001u
#define CHEAT_PATCH_RESULT_VALUE 1
