/* Shared with assembly sources: kept out of the formatter. */
/* clang-format off */
// What the cdrom_cmds executable leaves in RAM, shared with the host tests.
#pragma once

// One record per command, CDROM_CMDS_RECORD_SIZE bytes apart from CDROM_CMDS_RECORDS_ADDR:
//   +0 the interrupt number (flag register), +4 root counter 2 ticks from the command write to the interrupt,
//   +8 the response byte count, +12 the bytes.
#define CDROM_CMDS_RECORDS_ADDR 0x80100000u
#define CDROM_CMDS_RECORD_SIZE 32u
#define CDROM_CMDS_RECORD_FLAG 0u
#define CDROM_CMDS_RECORD_TICKS 4u
#define CDROM_CMDS_RECORD_COUNT 8u
#define CDROM_CMDS_RECORD_BYTES 12u

// Records in order: Getstat, Test 0x20, Test 0x22, GetID (its INT3, then its INT2), GetTN, GetTD 0x00, GetTD 0x01.
#define CDROM_CMDS_RECORD_GETSTAT 0u
#define CDROM_CMDS_RECORD_TEST_VERSION 1u
#define CDROM_CMDS_RECORD_TEST_REGION 2u
#define CDROM_CMDS_RECORD_GETID_ACK 3u
#define CDROM_CMDS_RECORD_GETID 4u
#define CDROM_CMDS_RECORD_GETTN 5u
#define CDROM_CMDS_RECORD_GETTD_LEADOUT 6u
#define CDROM_CMDS_RECORD_GETTD_1 7u
#define CDROM_CMDS_RECORDS 8u

// Written last, so a test can tell the program has finished.
#define CDROM_CMDS_DONE_ADDR 0x80100400u
#define CDROM_CMDS_DONE_VALUE 0xCD0D0E5u
