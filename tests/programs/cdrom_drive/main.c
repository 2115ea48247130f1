// Measures what the drive does with the commands whose timing and positions a console's own drive shows: the
// acknowledge delays, Init's parking of the head, seeks into the lead-out and past the end of the disc.
#include "cdrom_drive.h"
#include "cdrom_recorder.h"

#define R(n) CDROM_DRIVE_RECORD(n)

// Getstat until the motor runs with the lid closed.
static void wait_for_motor(void)
{
  for (;;)
  {
    cd_command(CD_GETSTAT, 0, 0, R(CDROM_DRIVE_GETSTAT));
    if ((qb_read8(R(CDROM_DRIVE_GETSTAT) + CD_RECORD_BYTES) & 0x12u) == 0x02u)
      return;
  }
}

static void seek(u8 minute, u8 second, u8 frame, u32 record)
{
  const u8 position[] = {minute, second, frame};
  cd_command(CD_SETLOC, position, 3, 0);
  cd_command(CD_SEEKL, 0, 0, 0);
  cd_take(record, 0);
}

int main(void)
{
  cd_enable_interrupts();
  wait_for_motor();

  static const u8 mode_single[] = {0x00};
  static const u8 start[] = {0x00, 0x02, 0x16};
  static const u8 farther[] = {0x00, 0x02, 0x32};
  cd_command(CD_GETSTAT, 0, 0, R(CDROM_DRIVE_GETSTAT));
  cd_command(CD_MUTE, 0, 0, R(CDROM_DRIVE_MUTE));
  cd_command(CD_DEMUTE, 0, 0, R(CDROM_DRIVE_DEMUTE));
  cd_command(CD_SETMODE, mode_single, 1, R(CDROM_DRIVE_SETMODE));
  cd_command(CD_SETLOC, start, 3, R(CDROM_DRIVE_SETLOC));

  cd_command(CD_INIT, 0, 0, R(CDROM_DRIVE_INIT_ACK));
  cd_take(R(CDROM_DRIVE_INIT), 0);
  cd_command(CD_GETLOCP, 0, 0, R(CDROM_DRIVE_INIT_GETLOCP));
  cd_command(CD_GETLOCL, 0, 0, R(CDROM_DRIVE_INIT_GETLOCL));
  cd_command(CD_INIT, 0, 0, R(CDROM_DRIVE_INIT_PARKED_ACK));
  cd_take(R(CDROM_DRIVE_INIT_PARKED), 0);

  // Commands right after a sector came in, while the drive goes on reading.
  cd_command(CD_SETLOC, start, 3, 0);
  cd_command(CD_READN, 0, 0, 0);
  cd_take(0, 1);
  cd_command(CD_SETLOC, farther, 3, R(CDROM_DRIVE_SETLOC_READING));
  cd_command(CD_READN, 0, 0, R(CDROM_DRIVE_READN_READING));
  cd_take(0, 1);
  cd_command(CD_PAUSE, 0, 0, 0);
  cd_take(0, 0);

  seek(0x74, 0x00, 0x00, R(CDROM_DRIVE_LEAD_OUT_SEEK));
  cd_command(CD_GETLOCP, 0, 0, R(CDROM_DRIVE_LEAD_OUT_GETLOCP));
  cd_command(CD_GETLOCL, 0, 0, R(CDROM_DRIVE_LEAD_OUT_GETLOCL));

  seek(0x74, 0x30, 0x00, R(CDROM_DRIVE_END_SEEK));
  cd_command(CD_GETLOCL, 0, 0, R(CDROM_DRIVE_END_GETLOCL));
  cd_command(CD_GETLOCP, 0, 0, R(CDROM_DRIVE_END_GETLOCP));
  cd_command(CD_GETSTAT, 0, 0, R(CDROM_DRIVE_END_GETSTAT));

  qb_write32(CDROM_DRIVE_DONE_ADDR, CDROM_DRIVE_DONE_VALUE);
  qb_spin();
}
