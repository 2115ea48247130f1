// What the test boot ROM leaves in RAM, shared by the ROM and the host tests.
#pragma once

#define BOOTROM_PATTERN_ADDR 0x80001000u
#define BOOTROM_PATTERN_WORDS 16u
#define BOOTROM_PATTERN_WORD(i) (0xB0070000u + (i))
// Written after the pattern, so a test can tell the ROM has finished.
#define BOOTROM_DONE_ADDR (BOOTROM_PATTERN_ADDR + 4u * BOOTROM_PATTERN_WORDS)
#define BOOTROM_DONE_VALUE 0x600DB007u
// Written after the "kernel initialised" report, once the ROM goes on running itself (no executable took over).
#define BOOTROM_AFTER_POST_ADDR (BOOTROM_DONE_ADDR + 4u)
#define BOOTROM_AFTER_POST_VALUE 0xAF7E4B07u

// With no executable injected the ROM boots the disc through the CD-ROM ports. When that fails it writes one of the
// codes below here and spins; an executable it started never returns.
#define BOOTROM_CDBOOT_FAILURE_ADDR (BOOTROM_AFTER_POST_ADDR + 4u)
#define BOOTROM_CDBOOT_NO_DISC 1u
#define BOOTROM_CDBOOT_READ_FAILED 2u
#define BOOTROM_CDBOOT_NO_VOLUME 3u
#define BOOTROM_CDBOOT_NO_SYSTEM_CNF 4u
#define BOOTROM_CDBOOT_NO_BOOT_LINE 5u
#define BOOTROM_CDBOOT_NO_EXECUTABLE 6u
#define BOOTROM_CDBOOT_BAD_EXECUTABLE 7u
