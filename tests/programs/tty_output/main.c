// Console output through both roads a program has: characters written to the
// expansion port's debug serial register, and the BIOS's console functions.
#include "qb_mips.h"
#include "tty_output.h"

u32 bios_a0(u32 a0, u32 a1, u32 a2, u32 function);
u32 bios_b0(u32 a0, u32 a1, u32 a2, u32 function);

static void exp2_puts(const char* text)
{
  while (*text)
    qb_write8(QB_KSEG1(QB_EXP2_TTY), (u8)*text++);
}

int main(void)
{
  exp2_puts("Hello through EXP2\r\n");

  for (const char* p = "A0 putchar\n"; *p; p++)
    bios_a0((u8)*p, 0, 0, 0x3C);

  bios_b0((u32) "B0 puts\n", 0, 0, 0x3F);

  // Only the first 19 bytes, and only to standard output.
  static const char written[] = "A0 write to stdout\nnot this";
  bios_a0(1, (u32)written, 19, 0x03);
  bios_a0(2, (u32)written, 19, 0x03);

  qb_write32(TTY_OUTPUT_DONE_ADDR, TTY_OUTPUT_DONE_VALUE);
  qb_spin();
}
