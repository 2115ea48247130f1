// Draws one scene twice, first by writing GP0 words to the port, then as a DMA channel 2 linked list, reading the
// scene back through GPUREAD after each run.
#include "gpu_draw.h"
#include "qb_mips.h"

#define GP0 0x1F801810u
#define GP1 0x1F801814u
#define GPUREAD 0x1F801810u
#define GPUSTAT 0x1F801814u
#define DPCR 0x1F8010F0u
#define D2_MADR 0x1F8010A0u
#define D2_BCR 0x1F8010A4u
#define D2_CHCR 0x1F8010A8u

#define XY(x, y) ((((u32)(y)&0xFFFFu) << 16) | ((u32)(x)&0xFFFFu))
#define RGB(r, g, b) ((u32)(r) | ((u32)(g) << 8) | ((u32)(b) << 16))

static void gp0(u32 word)
{
  qb_write32(GP0, word);
}

static void gp1(u32 word)
{
  qb_write32(GP1, word);
}

// Waits for a GPUSTAT bit: 26 ready for a command, 27 ready to send VRAM, 28 ready for a data block.
static void wait_status(u32 bit)
{
  while (!(qb_read32(GPUSTAT) & (1u << bit)))
    ;
}

static void upload(u32 x, u32 y, u32 w, u32 h, const u16* pixels)
{
  wait_status(26);
  gp0(0xA0000000u);
  gp0(XY(x, y));
  gp0(XY(w, h));
  for (u32 i = 0; i < w * h; i += 2)
  {
    wait_status(28);
    gp0((u32)pixels[i] | ((u32)pixels[i + 1] << 16));
  }
}

static u16 s_pixels[256];

static void upload_textures(void)
{
  // 4-bit: four texels per halfword, lowest first.
  for (u32 v = 0; v < 16; v++)
  {
    for (u32 w = 0; w < 4; w++)
    {
      u32 word = 0;
      for (u32 n = 0; n < 4; n++)
        word |= GPU_DRAW_T4(w * 4 + n, v) << (4 * n);
      s_pixels[v * 4 + w] = (u16)word;
    }
  }
  upload(512, 0, 4, 16, s_pixels);

  for (u32 v = 0; v < 8; v++)
    for (u32 w = 0; w < 8; w++)
      s_pixels[v * 8 + w] = (u16)(GPU_DRAW_T8(w * 2, v) | (GPU_DRAW_T8(w * 2 + 1, v) << 8));
  upload(640, 0, 8, 8, s_pixels);

  for (u32 v = 0; v < 8; v++)
    for (u32 u = 0; u < 16; u++)
      s_pixels[v * 16 + u] = (u16)GPU_DRAW_T15(u, v);
  upload(704, 0, 16, 8, s_pixels);

  for (u32 k = 0; k < 16; k++)
    s_pixels[k] = (u16)GPU_DRAW_CLUT4(k);
  upload(768, 0, 16, 1, s_pixels);

  for (u32 k = 0; k < 256; k++)
    s_pixels[k] = (u16)GPU_DRAW_CLUT8(k);
  upload(768, 1, 256, 1, s_pixels);
}

// The scene: packets of GP0 words, each a command with its parameters. A count of 0 ends the list.
#define CLUT4 (768u / 16u)
#define CLUT8 ((768u / 16u) | (1u << 6))
#define PAGE4 (8u | (0u << 7))
#define PAGE8 (10u | (1u << 7))
#define PAGE15 (11u | (2u << 7))

static const u32 s_scene[] = {
    // Drawing area, offset, no mask bits, texture window off.
    1,
    0xE3000000u,
    1,
    0xE4000000u | 1023u | (511u << 10),
    1,
    0xE5000000u,
    1,
    0xE6000000u,
    1,
    0xE2000000u,
    // Background fill.
    3,
    0x02000000u | RGB(0, 0, 64),
    XY(0, 0),
    XY(GPU_DRAW_AREA_W, GPU_DRAW_AREA_H),
    // Flat rectangle of 16x4.
    3,
    0x60000000u | RGB(255, 0, 0),
    XY(8, 8),
    XY(16, 4),
    // Flat triangle with a flat top.
    4,
    0x20000000u | RGB(0, 255, 0),
    XY(40, 8),
    XY(56, 8),
    XY(40, 24),
    // Gouraud triangle, undithered.
    1,
    0xE1000000u,
    6,
    0x30000000u | RGB(255, 0, 0),
    XY(72, 8),
    RGB(0, 255, 0),
    XY(104, 8),
    RGB(0, 0, 255),
    XY(72, 40),
    // Textured quad with a 4-bit palette, modulated by 128 (texels unchanged).
    9,
    0x2C000000u | RGB(128, 128, 128),
    XY(8, 48),
    (CLUT4 << 16) | 0x0000u,
    XY(24, 48),
    (PAGE4 << 16) | 0x0010u,
    XY(8, 64),
    0x1000u,
    XY(24, 64),
    0x1010u,
    // 8-bit sprite, raw.
    1,
    0xE1000000u | PAGE8,
    4,
    0x65000000u,
    XY(40, 48),
    (CLUT8 << 16) | 0x0000u,
    XY(16, 8),
    // 15-bit sprite, mirrored in x from u 14: a mirrored row samples u + 1 first, so it shows u 15 down to 0.
    1,
    0xE1000000u | PAGE15 | (1u << 12),
    4,
    0x65000000u,
    XY(64, 48),
    0x000Eu,
    XY(16, 8),
    1,
    0xE1000000u,
    // A line and a poly-line.
    3,
    0x40000000u | RGB(255, 255, 255),
    XY(8, 80),
    XY(40, 88),
    5,
    0x48000000u | RGB(255, 255, 0),
    XY(8, 100),
    XY(20, 100),
    XY(20, 110),
    0x55555555u,
    // Semi-transparent rectangle, average with the background.
    3,
    0x62000000u | RGB(128, 64, 0),
    XY(100, 48),
    XY(8, 8),
    // Set-mask rectangle, then a check-mask rectangle over it and around it.
    1,
    0xE6000001u,
    3,
    0x60000000u | RGB(0, 255, 255),
    XY(120, 48),
    XY(8, 8),
    1,
    0xE6000002u,
    3,
    0x60000000u | RGB(255, 255, 255),
    XY(116, 44),
    XY(16, 16),
    1,
    0xE6000000u,
    0,
};

static void draw_by_port(void)
{
  for (const u32* p = s_scene; *p != 0; p += 1 + *p)
  {
    wait_status(26);
    for (u32 i = 1; i <= *p; i++)
      gp0(p[i]);
  }
}

// Linked-list packets: a header with the word count and the next packet's address, then the words.
static u32 s_list[256];

static void draw_by_dma(void)
{
  u32 n = 0;
  for (const u32* p = s_scene; *p != 0; p += 1 + *p)
  {
    const u32 header = n;
    s_list[n++] = 0;
    for (u32 i = 1; i <= *p; i++)
      s_list[n++] = p[i];
    s_list[header] = (*p << 24) | (((u32)&s_list[n]) & 0x00FFFFFFu);
  }
  s_list[n] = 0x00FFFFFFu; // an empty packet ends the list

  gp1(0x04000002u); // DMA to GP0
  qb_write32(DPCR, qb_read32(DPCR) | 0x00000800u);
  qb_write32(D2_MADR, ((u32)s_list) & 0x00FFFFFFu);
  qb_write32(D2_BCR, 0);
  qb_write32(D2_CHCR, 0x01000401u);
  while (qb_read32(D2_CHCR) & 0x01000000u)
    ;
  gp1(0x04000000u);
}

static void read_back(u32 address)
{
  wait_status(26);
  gp0(0xC0000000u);
  gp0(XY(0, 0));
  gp0(XY(GPU_DRAW_AREA_W, GPU_DRAW_AREA_H));
  wait_status(27);
  for (u32 i = 0; i < GPU_DRAW_AREA_W * GPU_DRAW_AREA_H / 2; i++)
    qb_write32(address + 4 * i, qb_read32(GPUREAD));
}

int main(void)
{
  gp1(0x00000000u);
  upload_textures();

  draw_by_port();
  read_back(GPU_DRAW_PORT_READBACK_ADDR);

  // Clear the scene (fills ignore the mask bits), then draw it again through DMA.
  wait_status(26);
  gp0(0x02000000u);
  gp0(XY(0, 0));
  gp0(XY(GPU_DRAW_AREA_W, GPU_DRAW_AREA_H));
  draw_by_dma();
  read_back(GPU_DRAW_DMA_READBACK_ADDR);

  qb_write32(GPU_DRAW_DONE_ADDR, GPU_DRAW_DONE_VALUE);
  qb_spin();
}
