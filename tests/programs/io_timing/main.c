// Runs under the test boot ROM as a booted executable, from cached RAM: times loads of each width from the
// expansion 2 and 3 regions, the CD-ROM ports, the SPU and main RAM, and unaligned LWR/LWL pairs from the SPU and
// expansion 2, against timer 2 on the system clock, with the BIOS's usual delay settings.
#include "io_timing.h"
#include "qb_mips.h"

u32 time_lb(u32 address);
u32 time_lh(u32 address);
u32 time_lw(u32 address);
u32 time_nops(void);
u32 time_lwr_lwl(u32 address);
u32 read_unaligned(u32 address);
u32 time_swr_swl(u32 address, u32 value);

#define MEMCTRL(index) (0x1F801000u + 4u * (index))

typedef u32 (*timed_fn)(u32);

// The second run of each: the first fills the instruction cache.
static u32 twice(timed_fn fn, u32 address)
{
  fn(address);
  return fn(address) & 0xFFFFu;
}

static void time_port(u32 table, u32 address)
{
  qb_write32(table, twice(time_lb, address));
  qb_write32(table + 4, twice(time_lh, address));
  qb_write32(table + 8, twice(time_lw, address));
}

int main(void)
{
  qb_write32(MEMCTRL(3), 0x00003022u); // expansion 3
  qb_write32(MEMCTRL(6), 0x00020843u); // CD-ROM
  qb_write32(MEMCTRL(7), 0x00070777u); // expansion 2
  qb_write32(MEMCTRL(5), 0x200931E1u); // SPU
  qb_write32(MEMCTRL(8), 0x00031125u); // common delay

  time_nops();
  qb_write32(IO_TIMING_NOPS, time_nops() & 0xFFFFu);
  time_port(IO_TIMING_EXP2, QB_KSEG1(0x1F802060u));
  time_port(IO_TIMING_EXP3, QB_KSEG1(0x1FA00000u));
  time_port(IO_TIMING_CDROM, QB_KSEG1(0x1F801800u));
  time_port(IO_TIMING_RAM, 0x80190000u);
  time_port(IO_TIMING_RAM_UNCACHED, QB_KSEG1(0x00190000u));
  time_port(IO_TIMING_SPU, QB_KSEG1(0x1F801DA8u));

  // SPUCNT is at 1F801DAAh.
  for (u32 i = 0; i < 3; i++)
    qb_write32(IO_TIMING_SPU_PAIRS + 4 * i, twice(time_lwr_lwl, QB_KSEG1(0x1F801DAAu) - i));
  qb_write32(IO_TIMING_EXP2_PAIR, twice(time_lwr_lwl, QB_KSEG1(0x1F802062u)));
  qb_write32(IO_TIMING_SPU_UNALIGNED, read_unaligned(QB_KSEG1(0x1F801DAAu)));
  qb_write32(IO_TIMING_SPU_UNALIGNED + 4, qb_read16(QB_KSEG1(0x1F801DAAu)));
  qb_write32(IO_TIMING_SPU_UNALIGNED + 8, qb_read16(QB_KSEG1(0x1F801DACu)));
  time_swr_swl(QB_KSEG1(0x1FA00002u), 0x12345678u);
  qb_write32(IO_TIMING_EXP3_STORE_PAIRS, time_swr_swl(QB_KSEG1(0x1FA00002u), 0x12345678u) & 0xFFFFu);

  qb_write32(IO_TIMING_DONE_ADDR, IO_TIMING_DONE_VALUE);
  qb_spin();
}
