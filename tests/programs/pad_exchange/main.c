// Makes the exchanges the host asks for through the mailbox, one at a time, with connector 1's controller: each
// byte is written to JOY_DATA, its answer read once JOY_STAT says one arrived, and the acknowledge taken from
// interrupt line 7.
#include "pad_exchange.h"
#include "qb_mips.h"

#define IO(offset) (0x1F801000u + (offset))
#define JOY_DATA IO(0x040)
#define JOY_STAT IO(0x044)
#define JOY_MODE IO(0x048)
#define JOY_CTRL IO(0x04A)
#define JOY_BAUD IO(0x04E)
#define I_STAT IO(0x070)

#define PAD_IRQ_BIT 0x80u
#define STAT_RX_NOT_EMPTY 0x02u
#define CTRL_SELECTED 0x1003u // TX enable, select, acknowledge interrupt
#define CTRL_ACK 0x0010u

// Passes of pad_wait_ack's loop: far longer than an acknowledge delay.
#define ACK_WAIT_LIMIT 4000u

u32 pad_wait_ack(u32 limit);

static void exchange(void)
{
  const volatile u8* send = (const volatile u8*)PAD_EXCHANGE_SEND_ADDR;
  volatile u8* answers = (volatile u8*)PAD_EXCHANGE_ANSWER_ADDR;
  volatile u8* acks = (volatile u8*)PAD_EXCHANGE_ACKS_ADDR;
  u32 length = qb_read32(PAD_EXCHANGE_LENGTH_ADDR);
  if (length > PAD_EXCHANGE_MAX_BYTES)
    length = PAD_EXCHANGE_MAX_BYTES;

  for (u32 i = 0; i < PAD_EXCHANGE_MAX_BYTES; i++)
  {
    answers[i] = 0;
    acks[i] = 0;
  }

  u32 done = 0;
  qb_write16(JOY_CTRL, 0);
  qb_write16(JOY_CTRL, CTRL_SELECTED);
  for (u32 i = 0; i < length; i++)
  {
    qb_write8(JOY_DATA, send[i]);
    while (!(qb_read16(JOY_STAT) & STAT_RX_NOT_EMPTY))
      ;
    answers[i] = qb_read8(JOY_DATA);
    done = i + 1;

    const u32 ack = pad_wait_ack(ACK_WAIT_LIMIT);
    acks[i] = (u8)ack;
    if (!ack)
      break;

    qb_write32(I_STAT, ~PAD_IRQ_BIT);
    qb_write16(JOY_CTRL, CTRL_SELECTED | CTRL_ACK);
  }
  qb_write32(PAD_EXCHANGE_COUNT_ADDR, done);
  qb_write16(JOY_CTRL, 0);
}

int main(void)
{
  qb_write16(JOY_BAUD, 0x88);
  qb_write16(JOY_MODE, 0x0D);
  qb_write32(I_STAT, ~PAD_IRQ_BIT);

  qb_write32(PAD_EXCHANGE_REQUEST_ADDR, 0);
  qb_write32(PAD_EXCHANGE_DONE_ADDR, 0);
  qb_write32(PAD_EXCHANGE_READY_ADDR, PAD_EXCHANGE_READY_VALUE);

  for (;;)
  {
    const u32 request = qb_read32(PAD_EXCHANGE_REQUEST_ADDR);
    if (request == qb_read32(PAD_EXCHANGE_DONE_ADDR))
      continue;
    exchange();
    qb_write32(PAD_EXCHANGE_DONE_ADDR, request);
  }
}
