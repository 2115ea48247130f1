// Reads light guns as their games do: a poll of each connector once a frame, right after the vertical blank begins,
// then every pulse of interrupt line 10 (the Justifier's) until the next blank, each timed by root counter 1
// counting lines.
#include "lightgun_irq.h"
#include "qb_mips.h"

#define IO(offset) (0x1F801000u + (offset))
#define JOY_DATA IO(0x040)
#define JOY_STAT IO(0x044)
#define JOY_MODE IO(0x048)
#define JOY_CTRL IO(0x04A)
#define JOY_BAUD IO(0x04E)
#define I_STAT IO(0x070)
#define T1_COUNT IO(0x110)
#define T1_MODE IO(0x114)
#define GP1 IO(0x814)

#define VBLANK_BIT 0x001u
#define PAD_BIT 0x080u
#define LIGHTGUN_BIT 0x400u
#define STAT_RX_NOT_EMPTY 0x02u
#define CTRL_SELECTED 0x1003u
#define CTRL_ACK 0x0010u
#define CTRL_PORT2 0x2000u
#define T1_HBLANK_CLOCK 0x0100u

static u32 wait_ack(void)
{
  for (u32 i = 0; i < 4000u; i++)
  {
    if (qb_read32(I_STAT) & PAD_BIT)
      return 1;
  }
  return 0;
}

// Returns the number of answer bytes.
static u32 poll_gun(u32 connector, u8* answer)
{
  static const u8 bytes[] = {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  const u16 ctrl = CTRL_SELECTED | (connector ? CTRL_PORT2 : 0);
  u32 count = 0;
  qb_write16(JOY_CTRL, 0);
  qb_write16(JOY_CTRL, ctrl);
  for (u32 i = 0; i < sizeof(bytes); i++)
  {
    qb_write8(JOY_DATA, bytes[i]);
    while (!(qb_read16(JOY_STAT) & STAT_RX_NOT_EMPTY))
      ;
    answer[i] = qb_read8(JOY_DATA);
    count = i + 1;
    if (!wait_ack())
      break;
    qb_write32(I_STAT, ~PAD_BIT);
    qb_write16(JOY_CTRL, ctrl | CTRL_ACK);
  }
  qb_write16(JOY_CTRL, 0);
  return count;
}

int main(void)
{
  // The display on, as a game has it: the frontend draws its crosshairs over the picture.
  qb_write32(GP1, 0x03000000u);
  qb_write16(T1_MODE, T1_HBLANK_CLOCK);
  qb_write16(JOY_BAUD, 0x88);
  qb_write16(JOY_MODE, 0x0D);

  qb_write32(I_STAT, ~VBLANK_BIT);
  while (!(qb_read32(I_STAT) & VBLANK_BIT))
    ;

  for (u32 frame = 0; frame < LIGHTGUN_IRQ_FRAMES; frame++)
  {
    u8* record = (u8*)(LIGHTGUN_IRQ_RECORDS_ADDR + frame * LIGHTGUN_IRQ_RECORD_SIZE);
    volatile u32* counts = (volatile u32*)(record + LIGHTGUN_IRQ_RECORD_PULSE_COUNTS);

    qb_write32(I_STAT, ~VBLANK_BIT);
    *(volatile u32*)(record + LIGHTGUN_IRQ_RECORD_VBLANK_COUNT) = qb_read16(T1_COUNT);
    for (u32 connector = 0; connector < 2; connector++)
    {
      const u32 count = poll_gun(connector, record + LIGHTGUN_IRQ_RECORD_ANSWER + connector * 0x10u);
      *(volatile u32*)(record + LIGHTGUN_IRQ_RECORD_ANSWER_SIZE + connector * 4u) = count;
    }

    u32 pulses = 0;
    for (;;)
    {
      const u32 stat = qb_read32(I_STAT);
      if (stat & LIGHTGUN_BIT)
      {
        const u32 count = qb_read16(T1_COUNT);
        qb_write32(I_STAT, ~LIGHTGUN_BIT);
        if (pulses < LIGHTGUN_IRQ_MAX_PULSES)
          counts[pulses] = count;
        pulses++;
      }
      if (stat & VBLANK_BIT)
        break;
    }
    *(volatile u32*)(record + LIGHTGUN_IRQ_RECORD_PULSES) = pulses;
  }

  qb_write32(LIGHTGUN_IRQ_DONE_ADDR, LIGHTGUN_IRQ_DONE_VALUE);
  qb_spin();
}
