// Registers, the GTE's instructions and small helpers the showcase's parts share.
#pragma once

#include "qb_mips.h"

#define IO(offset) (0x1F801000u + (offset))
#define I_STAT IO(0x070)
#define I_MASK IO(0x074)
#define DPCR IO(0x0F0)
#define DICR IO(0x0F4)
// Each channel's three registers are 0x10 bytes after the previous channel's: DMA_MADR(3) is
// 0x1F8010B0 and DMA_CHCR(3) 0x1F8010B8.
#define DMA_MADR(ch) IO(0x080 + 0x10 * (ch))
#define DMA_BCR(ch) IO(0x084 + 0x10 * (ch))
#define DMA_CHCR(ch) IO(0x088 + 0x10 * (ch))
#define DMA_MDEC_IN 0
#define DMA_MDEC_OUT 1
#define DMA_GPU 2
#define DMA_CDROM 3
#define DMA_SPU 4
#define DMA_OTC 6
// Writing this bit starts a channel, and the hardware clears it when the transfer is over, which
// is what wait_dma polls.
#define CHCR_BUSY 0x01000000u

#define GP0 IO(0x810)
#define GP1 IO(0x814)
// The same address as GP1: a write is a display command, a read returns the status.
#define GPUSTAT IO(0x814)
#define MDEC0 IO(0x820)
#define MDEC1 IO(0x824)

#define IRQ_VBLANK 0x01u
#define IRQ_CDROM 0x04u
#define IRQ_PAD 0x80u

// GTE registers by number, with the command words of the operations the scene uses.
#define gte_ctc(reg, value) __asm__ volatile("ctc2 %0, $" #reg : : "r"((u32)(value)))
// The register has to be a literal number, because # turns the argument into text before a macro
// in it could be expanded.
#define gte_mtc(reg, value) __asm__ volatile("mtc2 %0, $" #reg : : "r"((u32)(value)))
// The nop fills the load delay slot: the value isn't in the CPU register until one instruction
// after mfc2.
#define gte_mfc(reg)                                                                                                   \
  ({                                                                                                                   \
    u32 value_;                                                                                                        \
    __asm__ volatile("mfc2 %0, $" #reg "\n\tnop" : "=r"(value_));                                                      \
    value_;                                                                                                            \
  })
// Control registers have their own numbering, so the same number names a different register here
// than in gte_mfc.
#define gte_cfc(reg)                                                                                                   \
  ({                                                                                                                   \
    u32 value_;                                                                                                        \
    __asm__ volatile("cfc2 %0, $" #reg "\n\tnop" : "=r"(value_));                                                      \
    value_;                                                                                                            \
  })
// Two instructions between a register move and the command that reads it.
#define gte_command(word) __asm__ volatile("nop\n\tnop\n\tcop2 " #word)
// Only the low 25 bits are given, and the cop2 mnemonic supplies the rest: 0x0180001 is assembled
// as 0x4A180001.
#define GTE_RTPS() gte_command(0x0180001)
#define GTE_RTPT() gte_command(0x0280030)
#define GTE_NCLIP() gte_command(0x1400006)
#define GTE_AVSZ3() gte_command(0x158002D)
#define GTE_AVSZ4() gte_command(0x168002E)
#define GTE_NCDS() gte_command(0x0E80413)
#define GTE_NCDT() gte_command(0x0F80416)
#define GTE_NCCS() gte_command(0x108041B)
#define GTE_FLAG_ERROR 0x80000000u

// Returns at once on an idle channel. There is no time limit, so a transfer whose device never
// requests data hangs here.
static inline void wait_dma(u32 channel)
{
  while (qb_read32(DMA_CHCR(channel)) & CHCR_BUSY)
    ;
}

// The casts to u16 keep a negative x from spreading its sign into y: (-1, 2) gives 0x0002FFFF.
static inline u32 pack_xy(s32 x, s32 y)
{
  return ((u32)(u16)y << 16) | (u16)x;
}

// Sine and cosine of an angle in 4096ths of a turn, in 4.12 fixed point.
s32 isin(s32 angle);
s32 icos(s32 angle);
u32 isqrt(u32 value);

// Adds no newline, so callers include it in the text.
void puts_tty(const char* text);

// GPU helpers (gpu.c).
void gpu_wait_ready(void);
void gpu_upload(u32 x, u32 y, u32 w, u32 h, const void* data);
