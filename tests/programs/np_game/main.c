// A two-player toy game for the netplay tests: each vertical blank it reads the digital pad on both connectors and
// folds the button words into RAM, so that the state depends on every frame's input of both players.
#include "np_game.h"
#include "qb_mips.h"

#define IO(offset) (0x1F801000u + (offset))
#define JOY_DATA IO(0x040)
#define JOY_STAT IO(0x044)
#define JOY_MODE IO(0x048)
#define JOY_CTRL IO(0x04A)
#define JOY_BAUD IO(0x04E)
#define I_STAT IO(0x070)
#define I_MASK IO(0x074)

#define VBLANK_BIT 0x01u
#define PAD_IRQ_BIT 0x80u
#define STAT_RX_NOT_EMPTY 0x02u
#define CTRL_SELECTED 0x1003u // TX enable, select, acknowledge interrupt
#define CTRL_PORT2 0x2000u
#define CTRL_ACK 0x0010u
#define ACK_WAIT_LIMIT 4000u

u32 pad_wait_ack(u32 limit);

// 01 42 00 00 00: the button word comes in bytes 3 and 4.
static u32 read_pad(u32 port)
{
  static const u8 command[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
  u8 answer[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const u16 ctrl = (u16)(CTRL_SELECTED | (port ? CTRL_PORT2 : 0u));
  qb_write16(JOY_CTRL, 0);
  qb_write16(JOY_CTRL, ctrl);
  for (u32 i = 0; i < 5; i++)
  {
    qb_write8(JOY_DATA, command[i]);
    while (!(qb_read16(JOY_STAT) & STAT_RX_NOT_EMPTY))
      ;
    answer[i] = qb_read8(JOY_DATA);
    if (i == 4 || !pad_wait_ack(ACK_WAIT_LIMIT))
      break;
    qb_write32(I_STAT, ~PAD_IRQ_BIT);
    qb_write16(JOY_CTRL, (u16)(ctrl | CTRL_ACK));
  }
  qb_write16(JOY_CTRL, 0);
  qb_write32(I_STAT, ~PAD_IRQ_BIT);
  return (u32)answer[3] | ((u32)answer[4] << 8);
}

static u32 move(u32 pos, u32 buttons)
{
  // Active low: bit 4 up, 5 right, 6 down, 7 left.
  if (!(buttons & 0x10u))
    pos -= 0x10000u;
  if (!(buttons & 0x40u))
    pos += 0x10000u;
  if (!(buttons & 0x80u))
    pos -= 1u;
  if (!(buttons & 0x20u))
    pos += 1u;
  return pos;
}

int main(void)
{
  qb_write32(I_MASK, 0);
  qb_write16(JOY_BAUD, 0x88);
  qb_write16(JOY_MODE, 0x0D);
  qb_write32(I_STAT, ~PAD_IRQ_BIT);

  u32 frame = 0, mix = 0x811C9DC5u, pos1 = 0x00400040u, pos2 = 0x00800080u;
  for (;;)
  {
    const u32 pad1 = read_pad(0);
    const u32 pad2 = read_pad(1);
    mix = (mix ^ pad1) * 0x01000193u;
    mix = (mix ^ (pad2 << 16) ^ frame) * 0x01000193u;
    pos1 = move(pos1, pad1);
    pos2 = move(pos2, pad2);
    qb_write32(NP_GAME_PAD1_ADDR, pad1);
    qb_write32(NP_GAME_PAD2_ADDR, pad2);
    qb_write32(NP_GAME_MIX_ADDR, mix);
    qb_write32(NP_GAME_POS1_ADDR, pos1);
    qb_write32(NP_GAME_POS2_ADDR, pos2);
    qb_write32(NP_GAME_FRAME_ADDR, frame);

    while (!(qb_read32(I_STAT) & VBLANK_BIT))
      ;
    qb_write32(I_STAT, ~VBLANK_BIT);
    frame++;
  }
}
