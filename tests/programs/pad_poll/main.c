// Talks to the controller and the memory card of connector 1 as a game does: each byte is written to JOY_DATA,
// its answer read once JOY_STAT says one arrived, and the acknowledge taken from interrupt line 7.
#include "pad_poll.h"
#include "qb_mips.h"

#define IO(offset) (0x1F801000u + (offset))
#define JOY_DATA IO(0x040)
#define JOY_STAT IO(0x044)
#define JOY_MODE IO(0x048)
#define JOY_CTRL IO(0x04A)
#define JOY_BAUD IO(0x04E)
#define I_STAT IO(0x070)
#define T2_COUNT IO(0x120)
#define T2_MODE IO(0x124)

#define PAD_IRQ_BIT 0x80u
#define STAT_RX_NOT_EMPTY 0x02u
#define CTRL_SELECTED 0x1003u // TX enable, select, acknowledge interrupt
#define CTRL_ACK 0x0010u
#define T2_SYSCLK_DIV8 0x0200u

// Passes of pad_wait_ack's loop: far longer than an acknowledge delay.
#define ACK_WAIT_LIMIT 4000u

u32 pad_wait_ack(u32 limit);

static u8* record_base(u32 record)
{
  return (u8*)(PAD_POLL_RECORDS_ADDR + record * PAD_POLL_RECORD_SIZE);
}

static void select_port(void)
{
  qb_write16(JOY_CTRL, 0);
  qb_write16(JOY_CTRL, CTRL_SELECTED);
}

// Sends the bytes and records every answer; stops after the first byte without acknowledge.
static void exchange(u32 record, const u8* bytes, u32 count)
{
  u8* base = record_base(record);
  u32 done = 0;
  select_port();
  for (u32 i = 0; i < count; i++)
  {
    const u16 start = qb_read16(T2_COUNT);
    qb_write8(JOY_DATA, bytes[i]);
    while (!(qb_read16(JOY_STAT) & STAT_RX_NOT_EMPTY))
      ;
    base[PAD_POLL_RECORD_BYTES + i] = qb_read8(JOY_DATA);
    done = i + 1;

    const u32 ack = pad_wait_ack(ACK_WAIT_LIMIT);
    base[PAD_POLL_RECORD_ACKS + i] = (u8)ack;
    if (i == 0)
      *(volatile u32*)(base + PAD_POLL_RECORD_TICKS) = ack ? (u16)(qb_read16(T2_COUNT) - start) : 0;
    if (!ack)
      break;

    qb_write32(I_STAT, ~PAD_IRQ_BIT);
    qb_write16(JOY_CTRL, CTRL_SELECTED | CTRL_ACK);
  }
  *(volatile u32*)(base + PAD_POLL_RECORD_COUNT) = done;
  qb_write16(JOY_CTRL, 0);
}

int main(void)
{
  qb_write16(T2_MODE, T2_SYSCLK_DIV8);
  qb_write16(JOY_BAUD, 0x88);
  qb_write16(JOY_MODE, 0x0D);
  qb_write32(I_STAT, ~PAD_IRQ_BIT);

  // A digital pad stops acknowledging after the fifth byte; an analog one answers all nine.
  static const u8 pad_read[] = {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  exchange(PAD_POLL_RECORD_PAD, pad_read, sizeof(pad_read));

  static const u8 card_id[] = {0x81, 0x53, 0, 0, 0, 0, 0, 0, 0, 0};
  exchange(PAD_POLL_RECORD_CARD_ID, card_id, sizeof(card_id));

  static u8 card_read[10 + 128 + 2] = {0x81, 0x52, 0x00, 0x00, PAD_POLL_READ_SECTOR >> 8, PAD_POLL_READ_SECTOR & 0xFF};
  exchange(PAD_POLL_RECORD_CARD_READ, card_read, sizeof(card_read));

  static u8 card_write[6 + 128 + 1 + 3] = {
      0x81, 0x57, 0x00, 0x00, PAD_POLL_WRITE_SECTOR >> 8, PAD_POLL_WRITE_SECTOR & 0xFF};
  u8 checksum = (u8)((PAD_POLL_WRITE_SECTOR >> 8) ^ (PAD_POLL_WRITE_SECTOR & 0xFF));
  for (u32 i = 0; i < 128; i++)
  {
    card_write[6 + i] = (u8)(i * 5 + 3);
    checksum ^= card_write[6 + i];
  }
  card_write[6 + 128] = checksum;
  exchange(PAD_POLL_RECORD_CARD_WRITE, card_write, sizeof(card_write));

  exchange(PAD_POLL_RECORD_CARD_ID2, card_id, sizeof(card_id));

  qb_write32(PAD_POLL_DONE_ADDR, PAD_POLL_DONE_VALUE);

  static const u8 enter_config[] = {0x01, 0x43, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
  static const u8 set_analog[] = {0x01, 0x44, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00};
  static const u8 leave_config[] = {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  exchange(PAD_POLL_RECORD_LOOP, enter_config, sizeof(enter_config));
  exchange(PAD_POLL_RECORD_LOOP, set_analog, sizeof(set_analog));
  exchange(PAD_POLL_RECORD_LOOP, leave_config, sizeof(leave_config));
  for (u32 count = 1;; count++)
  {
    exchange(PAD_POLL_RECORD_LOOP, pad_read, sizeof(pad_read));
    qb_write32(PAD_POLL_LOOP_COUNT_ADDR, count);
  }
}
