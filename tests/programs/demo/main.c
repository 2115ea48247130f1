// A picture, a tone and a line of text for the frontend: a fixed GP0 background with one moving square, a square
// wave on one SPU voice and a TTY line.
#include "demo.h"
#include "qb_mips.h"

#define GP0 0x1F801810u
#define GP1 0x1F801814u
#define GPUSTAT 0x1F801814u
#define I_STAT 0x1F801070u
#define I_MASK 0x1F801074u

#define SPU_VOICE0 0x1F801C00u
#define SPU_MAIN_VOL_L 0x1F801D80u
#define SPU_MAIN_VOL_R 0x1F801D82u
#define SPU_KON_LO 0x1F801D88u
#define SPU_KON_HI 0x1F801D8Au
#define SPU_TRANSFER_ADDR 0x1F801DA6u
#define SPU_FIFO 0x1F801DA8u
#define SPU_CNT 0x1F801DAAu
#define SPU_TRANSFER_CTRL 0x1F801DACu
#define SPU_STAT 0x1F801DAEu

// SPU RAM address of the tone block, in bytes.
#define TONE_ADDR 0x1000u

static void puts_tty(const char* text)
{
  while (*text)
    qb_write8(QB_KSEG1(QB_EXP2_TTY), (u8)*text++);
}

static void wait_gpu_ready(void)
{
  while (!(qb_read32(GPUSTAT) & (1u << 26)))
    ;
}

static void fill(u32 colour, u32 x, u32 y, u32 w, u32 h)
{
  wait_gpu_ready();
  qb_write32(GP0, 0x02000000u | colour);
  qb_write32(GP0, (y << 16) | x);
  qb_write32(GP0, (h << 16) | w);
}

static void setup_display(void)
{
  qb_write32(GP1, 0x00000000u);
  qb_write32(GP1, 0x05000000u); // display starts at VRAM (0, 0)
  qb_write32(GP1, 0x06000000u | 0x260u | ((0x260u + DEMO_WIDTH * 8u) << 12));
  qb_write32(GP1, 0x07000000u | 16u | ((16u + DEMO_HEIGHT) << 10));
  qb_write32(GP1, 0x08000001u); // 320 wide, 240 lines, NTSC, 15-bit
  qb_write32(GP1, 0x03000000u); // display on
  wait_gpu_ready();
  qb_write32(GP0, 0xE1000400u); // drawing into the displayed area is allowed
  qb_write32(GP0, 0xE3000000u);
  qb_write32(GP0, 0xE4000000u | (DEMO_WIDTH - 1) | ((DEMO_HEIGHT - 1) << 10));
  qb_write32(GP0, 0xE5000000u);
}

static void setup_tone(void)
{
  // 28 samples: nibbles 7 then -7, with shift 0 and no filter; the block loops onto itself.
  // Header: shift/filter 0, flags loop start, repeat and end.
  static const u16 words[8] = {0x0700, 0x7777, 0x7777, 0x7777, 0x9977, 0x9999, 0x9999, 0x9999};

  qb_write16(SPU_CNT, 0xC000u);
  while (qb_read16(SPU_STAT) & 0x3Fu)
    ;
  qb_write16(SPU_TRANSFER_CTRL, 0x0004u);
  qb_write16(SPU_TRANSFER_ADDR, (u16)(TONE_ADDR / 8));
  for (u32 i = 0; i < 8; i++)
    qb_write16(SPU_FIFO, words[i]);
  qb_write16(SPU_CNT, 0xC010u); // manual write
  for (u32 spin = 0; spin < 100000 && (qb_read16(SPU_STAT) & (1u << 10)); spin++)
    ;
  qb_write16(SPU_CNT, 0xC000u);

  qb_write16(SPU_MAIN_VOL_L, 0x3FFFu);
  qb_write16(SPU_MAIN_VOL_R, 0x3FFFu);
  qb_write16(SPU_VOICE0 + 0x0, 0x3FFFu); // volume left
  qb_write16(SPU_VOICE0 + 0x2, 0x3FFFu); // volume right
  qb_write16(SPU_VOICE0 + 0x4, 0x1000u); // 44100 Hz
  qb_write16(SPU_VOICE0 + 0x6, (u16)(TONE_ADDR / 8));
  qb_write16(SPU_VOICE0 + 0x8, 0x000Fu); // fastest attack, sustain level full
  qb_write16(SPU_VOICE0 + 0xA, 0x0000u);
  qb_write16(SPU_VOICE0 + 0xE, (u16)(TONE_ADDR / 8));
  qb_write16(SPU_KON_LO, 0x0001u);
  qb_write16(SPU_KON_HI, 0x0000u);
}

int main(void)
{
  qb_write32(I_MASK, 0);
  setup_display();
  setup_tone();
  puts_tty("demo: started\n");

  u32 frame = 0;
  qb_write32(DEMO_FRAME_ADDR, frame);
  for (;;)
  {
    fill(DEMO_BACKGROUND, 0, 0, DEMO_WIDTH, DEMO_HEIGHT);
    fill(DEMO_SQUARE_COLOUR, DEMO_SQUARE_X(frame), DEMO_SQUARE_Y, DEMO_SQUARE_SIZE, DEMO_SQUARE_SIZE);
    qb_write32(DEMO_FRAME_ADDR, frame);

    while (!(qb_read32(I_STAT) & 1u))
      ;
    qb_write32(I_STAT, ~1u);
    frame++;
  }
}
