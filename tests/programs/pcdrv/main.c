// Host file access through PCDrv BREAK calls: confinement of paths to the
// root, handles, reads, writes and seeks. Every call's v0 and v1 go into a
// table the host test checks.
#include "pcdrv.h"
#include "qb_mips.h"

// Two 32-bit words without padding, so entry i of the table lies at 8 * i as the host expects:
// PCDRV_R_READ, 7, is at 0x80180038.
struct result
{
  u32 v0, v1;
};

// BREAK with the call number in the code field (bits 6-25); arguments in
// a1-a3, results in v0 and v1.
#define PCDRV_CALL(number, arg1, arg2, arg3, out)                                                                      \
  do                                                                                                                   \
  {                                                                                                                    \
    register u32 a1_ __asm__("$5") = (u32)(arg1);                                                                      \
    register u32 a2_ __asm__("$6") = (u32)(arg2);                                                                      \
    register u32 a3_ __asm__("$7") = (u32)(arg3);                                                                      \
    register u32 v0_ __asm__("$2") = 0xDEADDEADu;                                                                      \
    register u32 v1_ __asm__("$3") = 0xDEADDEADu;                                                                      \
    __asm__ volatile(".word %5"                                                                                        \
                     : "+r"(v0_), "+r"(v1_)                                                                            \
                     : "r"(a1_), "r"(a2_), "r"(a3_), "i"(((number) << 6) | 0x0D)                                       \
                     : "memory");                                                                                      \
    (out)->v0 = v0_;                                                                                                   \
    (out)->v1 = v1_;                                                                                                   \
  } while (0)

// The macro shifts these left by 6 and adds BREAK's function code, so PC_INIT becomes (0x101 << 6)
// | 0x0D = 0x404D. They must stay compile-time constants, since the word is assembled as an
// immediate.
#define PC_INIT 0x101
#define PC_CREAT 0x102
#define PC_OPEN 0x103
#define PC_CLOSE 0x104
#define PC_READ 0x105
#define PC_WRITE 0x106
#define PC_SEEK 0x107

static struct result* const results = (struct result*)PCDRV_RESULTS_ADDR;

// The order of the calls is part of the test: the four refused opens must not use up a handle, or
// the next open would not get handle 0 and the create handle 1.
int main(void)
{
  static const char text[] = PCDRV_WRITE_TEXT;
  struct result r;

  PCDRV_CALL(PC_INIT, 0, 0, 0, &results[PCDRV_R_INIT]);
  PCDRV_CALL(PC_OPEN, "../other", 0, 0, &results[PCDRV_R_OPEN_PARENT]);
  PCDRV_CALL(PC_OPEN, "outside/secret", 0, 0, &results[PCDRV_R_OPEN_LINKDIR]);
  PCDRV_CALL(PC_OPEN, "link", 0, 0, &results[PCDRV_R_OPEN_LINK]);
  PCDRV_CALL(PC_OPEN, ".", 0, 0, &results[PCDRV_R_OPEN_ROOT]);

  PCDRV_CALL(PC_OPEN, "sub/../file", 0, 0, &results[PCDRV_R_OPEN_FILE]);
  const u32 file = results[PCDRV_R_OPEN_FILE].v1;
  // Origin 2 counts from the end: in the 100-byte file -4 gives position 96, which leaves the
  // 16-byte read below only 4 bytes to return.
  PCDRV_CALL(PC_SEEK, file, -4, 2, &results[PCDRV_R_SEEK_END]);
  PCDRV_CALL(PC_READ, file, PCDRV_READ_BUFFER_SIZE, PCDRV_READ_BUFFER_ADDR, &results[PCDRV_R_READ]);
  PCDRV_CALL(PC_SEEK, file, 0, 3, &results[PCDRV_R_SEEK_BAD]);

  PCDRV_CALL(PC_CREAT, "sub/new.txt", 0, 0, &results[PCDRV_R_CREATE]);
  const u32 created = results[PCDRV_R_CREATE].v1;
  // The length leaves out the string's terminator, so 20 bytes are written.
  PCDRV_CALL(PC_WRITE, created, sizeof(text) - 1, text, &results[PCDRV_R_WRITE]);
  PCDRV_CALL(PC_CLOSE, created, 0, 0, &results[PCDRV_R_CLOSE]);
  // Must follow the first close directly: an open in between could be given the same handle, and
  // this close would then succeed.
  PCDRV_CALL(PC_CLOSE, created, 0, 0, &results[PCDRV_R_CLOSE_AGAIN]);

  // Open until the table is full; "file" is still open in handle 0.
  u32 opened = 0;
  // Results go to r because the number of calls isn't known beforehand. If no open is ever
  // refused, the limit ends the loop with opened at 201 and v0 at 0, which the table shows as a v1
  // of 0.
  for (;;)
  {
    PCDRV_CALL(PC_OPEN, "file", 0, 0, &r);
    if (r.v0 != 0 || opened > 200)
      break;
    opened++;
  }
  results[PCDRV_R_OPEN_MANY].v0 = opened;
  results[PCDRV_R_OPEN_MANY].v1 = r.v0;

  // Without this the handle table would still be full and the last open would fail.
  PCDRV_CALL(PC_INIT, 0, 0, 0, &results[PCDRV_R_REINIT]);
  PCDRV_CALL(PC_OPEN, "file", 0, 0, &results[PCDRV_R_OPEN_AFTER]);

  qb_write32(PCDRV_DONE_ADDR, PCDRV_DONE_VALUE);
  qb_spin();
}
