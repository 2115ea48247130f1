// What the ram_pattern executable leaves in RAM, shared with the host tests.
#pragma once

#define RAM_PATTERN_ADDR 0x80100000u
#define RAM_PATTERN_WORDS 16u
#define RAM_PATTERN_WORD(i) (0xC0DE0000u + (i))
// Written after the pattern, so a test can tell the program has finished.
#define RAM_PATTERN_DONE_ADDR (RAM_PATTERN_ADDR + 4u * RAM_PATTERN_WORDS)
#define RAM_PATTERN_DONE_VALUE 0x600DE4E0u
