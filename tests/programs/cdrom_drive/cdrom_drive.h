/* Shared with assembly sources: kept out of the formatter. */
/* clang-format off */
// What the cdrom_drive executable leaves in RAM, shared with the host tests.
#pragma once

// A record per interrupt, CD_RECORD_SIZE bytes each: +0 its number (flag register), +4 system clock ticks from the
// command's write, +8 the response byte count, +12 the bytes.
#define CD_RECORD_SIZE 32u
#define CD_RECORD_FLAG 0u
#define CD_RECORD_TICKS 4u
#define CD_RECORD_COUNT 8u
#define CD_RECORD_BYTES 12u

#define CDROM_DRIVE_RECORDS_ADDR 0x80100000u
#define CDROM_DRIVE_RECORD(n) (CDROM_DRIVE_RECORDS_ADDR + (n) * CD_RECORD_SIZE)

// Acknowledges of an idle drive.
#define CDROM_DRIVE_GETSTAT 0u
#define CDROM_DRIVE_MUTE 1u
#define CDROM_DRIVE_DEMUTE 2u
#define CDROM_DRIVE_SETMODE 3u
#define CDROM_DRIVE_SETLOC 4u
// Init from where the head was (away from the park position), what GetlocP and GetlocL give after it, and a second
// Init with the head parked.
#define CDROM_DRIVE_INIT_ACK 5u
#define CDROM_DRIVE_INIT 6u
#define CDROM_DRIVE_INIT_GETLOCP 7u
#define CDROM_DRIVE_INIT_GETLOCL 8u
#define CDROM_DRIVE_INIT_PARKED_ACK 9u
#define CDROM_DRIVE_INIT_PARKED 10u
// Acknowledges while the drive reads.
#define CDROM_DRIVE_SETLOC_READING 11u
#define CDROM_DRIVE_READN_READING 12u
// SeekL to 74:00:00 in the lead-out, and the positions there.
#define CDROM_DRIVE_LEAD_OUT_SEEK 13u
#define CDROM_DRIVE_LEAD_OUT_GETLOCP 14u
#define CDROM_DRIVE_LEAD_OUT_GETLOCL 15u
// SeekL to 74:30:00, past the end of the disc, and what follows.
#define CDROM_DRIVE_END_SEEK 16u
#define CDROM_DRIVE_END_GETLOCL 17u
#define CDROM_DRIVE_END_GETLOCP 18u
#define CDROM_DRIVE_END_GETSTAT 19u

// Written last, so a test can tell the program has finished.
#define CDROM_DRIVE_DONE_ADDR 0x80100400u
#define CDROM_DRIVE_DONE_VALUE 0xCD0D21u
