/* Shared with assembly sources: kept out of the formatter. */
/* clang-format off */
// What the cdrom_read executable leaves in RAM, shared with the host tests.
#pragma once

// The first sector read, and how many follow it; each lands 2048 bytes after the one before.
#define CDROM_READ_FIRST_LBA 200u
#define CDROM_READ_SECTORS 16u
#define CDROM_READ_DATA_ADDR 0x80100000u

// Root counter 2 at a eighth of the system clock, from each INT1 to the next (the first entry from ReadN's write).
#define CDROM_READ_TICKS_ADDR 0x80180000u

// Written last, so a test can tell the program has finished; the failure word holds the stage that failed.
#define CDROM_READ_DONE_ADDR 0x80180100u
#define CDROM_READ_DONE_VALUE 0xCD0DEAD0u
#define CDROM_READ_FAILURE_ADDR 0x80180104u
