// Sends CD-ROM commands through the controller's ports with its interrupt enabled, waits for each interrupt at the
// interrupt controller, acknowledges it through port 3 and records the response and how long it took.
#include "cdrom_cmds.h"
#include "qb_cdrom.h"
#include "qb_mips.h"

static u32 s_record;

static void put(u32 offset, u32 value)
{
  qb_write32(CDROM_CMDS_RECORDS_ADDR + s_record * CDROM_CMDS_RECORD_SIZE + offset, value);
}

// Waits for the next CD-ROM interrupt and records it; the timer counts from the command write.
static void take_interrupt(void)
{
  while (!(qb_read32(I_STAT) & CDROM_IRQ_BIT))
    ;
  const u32 ticks = qb_read32(T2_COUNT) & 0xFFFFu;

  qb_write8(CD_INDEX, 1);
  put(CDROM_CMDS_RECORD_FLAG, qb_read8(CD_PORT3) & 7u);
  put(CDROM_CMDS_RECORD_TICKS, ticks);

  u32 count = 0;
  qb_write8(CD_INDEX, 0);
  while ((qb_read8(CD_INDEX) & 0x20u) && count < 16)
  {
    qb_write8(CDROM_CMDS_RECORDS_ADDR + s_record * CDROM_CMDS_RECORD_SIZE + CDROM_CMDS_RECORD_BYTES + count,
              qb_read8(CD_PORT1));
    count++;
  }
  put(CDROM_CMDS_RECORD_COUNT, count);

  qb_write8(CD_INDEX, 1);
  qb_write8(CD_PORT3, 0x1F);
  qb_write32(I_STAT, ~CDROM_IRQ_BIT);
  qb_write32(T2_MODE, 0);
  s_record++;
}

static void command(u8 cmd, const u8* params, u32 count)
{
  qb_write8(CD_INDEX, 0);
  for (u32 i = 0; i < count; i++)
    qb_write8(CD_PORT2, params[i]);
  // A mode write restarts root counter 2 at 0 on the system clock.
  qb_write32(T2_MODE, 0);
  qb_write8(CD_PORT1, cmd);
  take_interrupt();
}

int main(void)
{
  // Interrupts on at the controller and at the interrupt controller; whatever was outstanding is acknowledged.
  qb_write8(CD_INDEX, 1);
  qb_write8(CD_PORT2, 0x1F);
  qb_write8(CD_PORT3, 0x1F);
  qb_write32(I_STAT, ~CDROM_IRQ_BIT);
  qb_write32(I_MASK, qb_read32(I_MASK) | CDROM_IRQ_BIT);

  static const u8 test_version[] = {0x20};
  static const u8 test_region[] = {0x22};
  static const u8 track_leadout[] = {0x00};
  static const u8 track_1[] = {0x01};

  command(0x01, 0, 0);
  command(0x19, test_version, 1);
  command(0x19, test_region, 1);
  command(0x1A, 0, 0);
  take_interrupt();
  command(0x13, 0, 0);
  command(0x14, track_leadout, 1);
  command(0x14, track_1, 1);

  qb_write32(CDROM_CMDS_DONE_ADDR, CDROM_CMDS_DONE_VALUE);
  qb_spin();
}
