// Reads sectors from the CD-ROM the way a game does: Setloc, SeekL, ReadN, and each sector moved into RAM by DMA
// channel 3 after its data-ready interrupt.
#include "cdrom_read.h"
#include "qb_cdrom.h"
#include "qb_mips.h"

#define DPCR IO(0x0F0)
#define D3_MADR IO(0x0B0)
#define D3_BCR IO(0x0B4)
#define D3_CHCR IO(0x0B8)
#define T2_SYSCLK_DIV8 0x0200u

static u32 s_first_byte;

// Waits for a CD-ROM interrupt; returns its number with the first response byte kept, and acknowledges it.
static u32 wait_interrupt(void)
{
  // Polls I_STAT without a timeout, so a missing interrupt hangs here and no failure code is
  // written.
  while (!(qb_read32(I_STAT) & CDROM_IRQ_BIT))
    ;
  qb_write8(CD_INDEX, 1);
  const u32 number = qb_read8(CD_PORT3) & 7u;
  qb_write8(CD_INDEX, 0);
  s_first_byte = qb_read8(CD_PORT1);
  while (qb_read8(CD_INDEX) & 0x20u)
    (void)qb_read8(CD_PORT1);
  qb_write8(CD_INDEX, 1);
  qb_write8(CD_PORT3, 0x1F);
  // Writing 0 clears an I_STAT bit and writing 1 leaves it, so only the CD-ROM bit drops.
  qb_write32(I_STAT, ~CDROM_IRQ_BIT);
  return number;
}

// Returns without waiting; callers take the acknowledge with wait_interrupt.
static void command(u8 cmd, const u8* params, u32 count)
{
  qb_write8(CD_INDEX, 0);
  for (u32 i = 0; i < count; i++)
    qb_write8(CD_PORT2, params[i]);
  qb_write8(CD_PORT1, cmd);
}

static __attribute__((noreturn)) void fail(u32 stage)
{
  qb_write32(CDROM_READ_FAILURE_ADDR, stage);
  qb_spin();
}

static u8 bcd(u32 value)
{
  return (u8)(((value / 10) << 4) | (value % 10));
}

int main(void)
{
  qb_write8(CD_INDEX, 1);
  qb_write8(CD_PORT2, 0x1F);
  qb_write8(CD_PORT3, 0x1F);
  qb_write32(I_STAT, ~CDROM_IRQ_BIT);
  qb_write32(I_MASK, qb_read32(I_MASK) | CDROM_IRQ_BIT);
  // Bit 15 enables DMA channel 3; the other channels keep their settings.
  qb_write32(DPCR, qb_read32(DPCR) | 0x8000u);

  // Double speed, 2048-byte sectors.
  static const u8 mode[] = {0x80};
  command(0x0E, mode, 1);
  if (wait_interrupt() != 3)
    fail(1);

  // LBA 200 becomes 00:02:50 (200 / 75 = 2, remainder 50), sent as 0x00, 0x02, 0x50.
  const u8 loc[] = {bcd(CDROM_READ_FIRST_LBA / 4500), bcd((CDROM_READ_FIRST_LBA / 75) % 60),
                    bcd(CDROM_READ_FIRST_LBA % 75)};
  command(0x02, loc, 3);
  if (wait_interrupt() != 3)
    fail(2);
  command(0x15, 0, 0);
  if (wait_interrupt() != 3)
    fail(3);
  // SeekL answers twice: INT3 on acceptance, then INT2 on arrival.
  if (wait_interrupt() != 2)
    fail(4);

  command(0x06, 0, 0);
  if (wait_interrupt() != 3)
    fail(5);
  // Entry 0 counts from here, after the acknowledge. Divided by 8, a double-speed sector is about
  // 28224 ticks, which fits the 16-bit counter.
  qb_write32(T2_MODE, T2_SYSCLK_DIV8);

  for (u32 i = 0; i < CDROM_READ_SECTORS; i++)
  {
    // Sector failures start at 0x100, apart from setup stages 1 to 5.
    if (wait_interrupt() != 1)
      fail(0x100 + i);
    qb_write32(CDROM_READ_TICKS_ADDR + 4 * i, qb_read32(T2_COUNT) & 0xFFFFu);
    qb_write32(T2_MODE, T2_SYSCLK_DIV8);

    qb_write8(CD_INDEX, 0);
    // Requests the sector's data, which must precede the DMA start.
    qb_write8(CD_PORT3, 0x80);
    qb_write32(D3_MADR, CDROM_READ_DATA_ADDR + i * 2048u);
    // One block of 0x200 words, 2048 bytes.
    qb_write32(D3_BCR, 0x00010200u);
    qb_write32(D3_CHCR, 0x11000000u);
    while (qb_read32(D3_CHCR) & 0x01000000u)
      ;
  }

  static const u8 none[1];
  command(0x09, none, 0);
  qb_write32(CDROM_READ_DONE_ADDR, CDROM_READ_DONE_VALUE);
  qb_spin();
}
