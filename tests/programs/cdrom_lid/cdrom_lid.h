/* Shared with assembly sources: kept out of the formatter. */
/* clang-format off */
// What the cdrom_lid executable leaves in RAM, shared with the host tests. Records as the cdrom_drive program's.
#pragma once

#include "../cdrom_drive/cdrom_drive.h"

// Written once the motor runs: the host may open the lid from then on.
#define CDROM_LID_READY_ADDR 0x80100000u
#define CDROM_LID_READY_VALUE 0x11D0BEADu

// The interrupt that tells of the open lid, and the first Getstat after it.
#define CDROM_LID_OPEN_RECORD 0x80100010u
#define CDROM_LID_FIRST_GETSTAT_RECORD 0x80100030u

// Every stat byte Getstat gave that differs from the one before, from the open lid on, as a count and bytes.
#define CDROM_LID_STATS_COUNT_ADDR 0x80100100u
#define CDROM_LID_STATS_ADDR 0x80100104u
#define CDROM_LID_MAX_STATS 64u

// Written once Getstat shows the lid closed and the motor running again.
#define CDROM_LID_DONE_ADDR 0x80100400u
#define CDROM_LID_DONE_VALUE 0x11D0C105u
