// Asks the player to open the lid and close it again, as a game does before a disc change: polls Getstat until the
// drive reports the open lid, then until the lid is closed and the motor runs again.
#include "../cdrom_drive/cdrom_recorder.h"
#include "cdrom_lid.h"

#define STAT_MOTOR_ON 0x02u
#define STAT_SHELL_OPEN 0x10u

// A scratch record for the polls.
#define POLL_RECORD 0x80100200u

static u8 getstat(void)
{
  cd_write(CD_GETSTAT, 0, 0);
  cd_take(POLL_RECORD, 0);
  return qb_read8(POLL_RECORD + CD_RECORD_BYTES);
}

static void note_stat(u8 stat)
{
  const u32 count = qb_read32(CDROM_LID_STATS_COUNT_ADDR);
  if (count < CDROM_LID_MAX_STATS && (count == 0 || qb_read8(CDROM_LID_STATS_ADDR + count - 1) != stat))
  {
    qb_write8(CDROM_LID_STATS_ADDR + count, stat);
    qb_write32(CDROM_LID_STATS_COUNT_ADDR, count + 1);
  }
}

int main(void)
{
  cd_enable_interrupts();
  qb_write32(CDROM_LID_STATS_COUNT_ADDR, 0);
  while ((getstat() & (STAT_MOTOR_ON | STAT_SHELL_OPEN)) != STAT_MOTOR_ON)
    ;
  qb_write32(CDROM_LID_READY_ADDR, CDROM_LID_READY_VALUE);

  // The open lid comes as an error interrupt, whatever command it meets.
  for (;;)
  {
    cd_write(CD_GETSTAT, 0, 0);
    if (cd_take(CDROM_LID_OPEN_RECORD, 0) == INT_ERROR)
      break;
  }
  note_stat(getstat());
  for (u32 i = 0; i < CD_RECORD_SIZE; i += 4)
    qb_write32(CDROM_LID_FIRST_GETSTAT_RECORD + i, qb_read32(POLL_RECORD + i));

  for (;;)
  {
    const u8 stat = getstat();
    note_stat(stat);
    if ((stat & (STAT_MOTOR_ON | STAT_SHELL_OPEN)) == STAT_MOTOR_ON)
      break;
  }

  qb_write32(CDROM_LID_DONE_ADDR, CDROM_LID_DONE_VALUE);
  qb_spin();
}
