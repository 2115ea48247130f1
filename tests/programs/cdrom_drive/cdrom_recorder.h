// Sends CD-ROM commands through the controller's ports and records each interrupt in RAM: its number, the system
// clock ticks since the command's write and the response bytes. Shared by the CD-ROM drive programs.
#pragma once

#include "cdrom_drive.h"
#include "qb_cdrom.h"
#include "qb_mips.h"

#define CD_GETSTAT 0x01u
#define CD_SETLOC 0x02u
#define CD_READN 0x06u
#define CD_PAUSE 0x09u
#define CD_INIT 0x0Au
#define CD_MUTE 0x0Bu
#define CD_DEMUTE 0x0Cu
#define CD_SETMODE 0x0Eu
#define CD_GETLOCL 0x10u
#define CD_GETLOCP 0x11u
#define CD_SEEKL 0x15u

#define INT_DATA 1u
#define INT_COMPLETE 2u
#define INT_ACK 3u
#define INT_END 4u
#define INT_ERROR 5u

// Root counter 2 on the system clock wraps at 16 bits: its steps are summed while the program waits.
static u32 s_elapsed;
static u16 s_last_count;

static inline void timer_restart(void)
{
  // A mode write restarts the counter at 0.
  qb_write32(T2_MODE, 0);
  s_elapsed = 0;
  s_last_count = 0;
}

static inline u32 timer_ticks(void)
{
  const u16 now = qb_read16(T2_COUNT);
  s_elapsed += (u16)(now - s_last_count);
  s_last_count = now;
  return s_elapsed;
}

static inline void cd_enable_interrupts(void)
{
  qb_write8(CD_INDEX, 1);
  qb_write8(CD_PORT2, 0x1F);
  qb_write8(CD_PORT3, 0x1F);
  qb_write32(I_STAT, ~CDROM_IRQ_BIT);
  qb_write32(I_MASK, qb_read32(I_MASK) | CDROM_IRQ_BIT);
}

// Waits for the next interrupt and acknowledges it; data-ready interrupts are dropped unless `keep_data`. Its record
// goes to `record` (0: not kept). Returns its number.
static inline u32 cd_take(u32 record, int keep_data)
{
  for (;;)
  {
    while (!(qb_read32(I_STAT) & CDROM_IRQ_BIT))
      (void)timer_ticks();
    const u32 ticks = timer_ticks();

    qb_write8(CD_INDEX, 1);
    const u32 number = qb_read8(CD_PORT3) & 7u;
    const int keep = record && (keep_data || number != INT_DATA);
    u32 count = 0;
    qb_write8(CD_INDEX, 0);
    while ((qb_read8(CD_INDEX) & 0x20u) && count < 16)
    {
      const u8 byte = qb_read8(CD_PORT1);
      if (keep)
        qb_write8(record + CD_RECORD_BYTES + count, byte);
      count++;
    }
    if (keep)
    {
      qb_write32(record + CD_RECORD_FLAG, number);
      qb_write32(record + CD_RECORD_TICKS, ticks);
      qb_write32(record + CD_RECORD_COUNT, count);
    }

    qb_write8(CD_INDEX, 1);
    qb_write8(CD_PORT3, 0x1F);
    qb_write32(I_STAT, ~CDROM_IRQ_BIT);
    if (keep_data || number != INT_DATA)
      return number;
  }
}

static inline void cd_write(u8 cmd, const u8* params, u32 count)
{
  qb_write8(CD_INDEX, 0);
  for (u32 i = 0; i < count; i++)
    qb_write8(CD_PORT2, params[i]);
  timer_restart();
  qb_write8(CD_PORT1, cmd);
}

// One command and its first answer.
static inline u32 cd_command(u8 cmd, const u8* params, u32 count, u32 record)
{
  cd_write(cmd, params, count);
  return cd_take(record, 0);
}
