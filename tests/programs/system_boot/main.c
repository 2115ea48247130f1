// Runs under the test boot ROM as a booted executable: console output through the expansion port, an ordering
// table cleared by DMA, and timer 2 interrupts through the interrupt controller.
#include "qb_mips.h"
#include "system_boot.h"

void install_irq_handler(void);
void set_status_register(u32 value);

#define IO(offset) (0x1F801000u + (offset))
#define I_STAT IO(0x070)
#define I_MASK IO(0x074)
#define DPCR IO(0x0F0)
#define D6_MADR IO(0x0E0)
#define D6_BCR IO(0x0E4)
#define D6_CHCR IO(0x0E8)
#define T2_MODE IO(0x124)
#define T2_TARGET IO(0x128)
#define TIMER2_BIT 0x40u

static void puts_tty(const char* text)
{
  while (*text)
    qb_write8(QB_KSEG1(QB_EXP2_TTY), (u8)*text++);
}

int main(void)
{
  puts_tty("system_boot: started\n");

  // Channel 6 writes the table backwards: each entry links to the one before it, the first ends the list.
  qb_write32(DPCR, qb_read32(DPCR) | 0x08000000u);
  qb_write32(D6_MADR, SYSTEM_BOOT_OT_ADDR + 4u * (SYSTEM_BOOT_OT_ENTRIES - 1u));
  qb_write32(D6_BCR, SYSTEM_BOOT_OT_ENTRIES);
  qb_write32(D6_CHCR, 0x11000002u);
  while (qb_read32(D6_CHCR) & 0x01000000u)
    ;
  puts_tty("system_boot: table cleared\n");

  qb_write32(SYSTEM_BOOT_IRQ_COUNT_ADDR, 0);
  install_irq_handler();
  qb_write32(I_STAT, 0);
  qb_write32(I_MASK, TIMER2_BIT);
  set_status_register(0x401u);

  // Each mode write restarts the count and arms one interrupt at the target.
  for (u32 i = 0; i < SYSTEM_BOOT_IRQS; i++)
  {
    qb_write32(T2_TARGET, 0x2000u);
    qb_write32(T2_MODE, 0x0010u);
    while (qb_read32(SYSTEM_BOOT_IRQ_COUNT_ADDR) == i)
      ;
  }
  set_status_register(0);

  static char message[] = "system_boot: 0 interrupts\n";
  message[13] = (char)('0' + qb_read32(SYSTEM_BOOT_IRQ_COUNT_ADDR));
  puts_tty(message);

  qb_write32(SYSTEM_BOOT_DONE_ADDR, SYSTEM_BOOT_DONE_VALUE);
  qb_spin();
}
