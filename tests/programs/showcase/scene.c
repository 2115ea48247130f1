// The scene: a terrain of textured, Gouraud-lit quads with semi-transparent water over its low cells and a spinning
// crate, transformed and lit by the GTE, sorted into an ordering table cleared by DMA channel 6 and sent to the GPU
// as a linked list on DMA channel 2; the text line is drawn last with a 4-bit font texture.
#include "scene.h"

#include "font.h"
#include "media.h"
#include "showcase.h"
#include "sine_table.h"

// Display buffers: 320 x 240 at (0, 0) and (0, 256). Textures sit to their right, colour tables below them.
#define BUFFER_Y(b) ((b) ? 256u : 0u)
// X positions count VRAM halfwords, so 64 texels span 16 of them at 4 bits, 32 at 8 bits and 64 at
// 15 bits. Each texture starts on a multiple of 64, where a texture page can begin, so its u and v
// start at 0.
#define ROCK_X 320u  // 4-bit, 64 x 64
#define GRASS_X 384u // 8-bit, 64 x 64
#define FONT_X 448u  // 4-bit, 128 x 24
#define CRATE_X 512u // 15-bit, 64 x 64
#define CLUT_Y 480u
#define ROCK_CLUT_Y (CLUT_Y + 0)
#define GRASS_CLUT_Y (CLUT_Y + 1)
#define FONT_CLUT_Y (CLUT_Y + 2)
#define CLUT_X 320u

// Depth 0, 1 or 2 means 4, 8 or 15 bits: TPAGE(GRASS_X, 1) is 6 | 0x80 = 0x86. Bits 5 and 6 stay
// zero, which selects the half-and-half blending the water depends on.
#define TPAGE(x, depth) (((x) / 64u) | ((depth) << 7))
// x must be a multiple of 16. CLUT(320, 480) is 20 | 0x7800 = 0x7814.
#define CLUT(x, y) (((x) / 16u) | ((y) << 6))

#define OT_LENGTH 1024u
// With their header words, 400 terrain cells of 13 words, 400 water cells of 9 and six crate faces
// of 10 need at most 8860 words, before the text and the frame setup.
#define PRIMITIVE_WORDS 16000u

// Terrain: a grid of cells, heights upwards (the world's y axis points down).
#define GRID 20
#define CELL 256
#define HALF (GRID * CELL / 2)
#define SEA_LEVEL (-90)

// One table and one packet pool per display buffer, so a frame can be built while the DMA still
// reads the other one from RAM.
static u32 s_ot[2][OT_LENGTH];
static u32 s_primitives[2][PRIMITIVE_WORDS];
// Bump allocator over the current pool: scene_build rewinds it and alloc_packet advances it.
// Nothing is freed singly.
static u32* s_next;
static u32* s_end;

static s16 s_height[GRID + 1][GRID + 1];
// x and y packed as the GTE takes them. z is not stored, because it follows from the row: j * CELL
// - HALF.
static u32 s_vertex_xy[GRID + 1][GRID + 1];
static u32 s_normal_xy[GRID + 1][GRID + 1];
static u32 s_normal_z[GRID + 1][GRID + 1];

static u16 s_rock[64 * 64 / 4];
static u16 s_grass[64 * 64 / 2];
static u16 s_crate[64 * 64];
static u16 s_font[128 * 24 / 4];
static u16 s_rock_clut[16];
static u16 s_grass_clut[256];
static u16 s_font_clut[16];

// A full turn is 4096 and 1.0 is 4096. The mask also wraps negative angles: -1024 becomes 3072.
// The table holds a quarter wave in steps of 4 and the other quadrants mirror or negate it; angle
// 1024 reads entry 256, so the table needs 257 entries.
s32 isin(s32 angle)
{
  const s32 a = angle & 4095;
  if (a < 1024)
    return SINE_QUARTER[a / 4];
  if (a < 2048)
    return SINE_QUARTER[(2048 - a) / 4];
  if (a < 3072)
    return -SINE_QUARTER[(a - 2048) / 4];
  return -SINE_QUARTER[(4096 - a) / 4];
}

s32 icos(s32 angle)
{
  return isin(angle + 1024);
}

// Bit-by-bit square root, rounded down, without division. For 10, the bits above 4 don't fit; 4
// does (value 6, root 4), then 1 does (value 1, root 3), so the result is 3.
u32 isqrt(u32 value)
{
  u32 root = 0;
  for (u32 bit = 1u << 30; bit; bit >>= 2)
  {
    if (value >= root + bit)
    {
      value -= root + bit;
      root = (root >> 1) + bit;
    }
    else
    {
      root >>= 1;
    }
  }
  return root;
}

// Bit 26 says the GPU can take a new command word. The DMA wait below tests bit 28 instead, for a
// block of data.
void gpu_wait_ready(void)
{
  while (!(qb_read32(GPUSTAT) & (1u << 26)))
    ;
}

static void gpu_wait_dma_ready(void)
{
  while (!(qb_read32(GPUSTAT) & (1u << 28)))
    ;
}

// A rectangle of halfwords into VRAM by DMA channel 2 in blocks; w * h must be even.
void gpu_upload(u32 x, u32 y, u32 w, u32 h, const void* data)
{
  const u32 words = w * h / 2;
  u32 block = 16;
  // The block count times the block size must equal the word count, so the block is halved until
  // it divides evenly. A 16 x 1 colour table has 8 words and goes as one block of 8; the 32 x 24
  // font goes as 24 blocks of 16.
  while (words % block)
    block >>= 1;
  gpu_wait_ready();
  qb_write32(GP1, 0x04000000u); // no DMA while the command goes in
  qb_write32(GP0, 0xA0000000u);
  qb_write32(GP0, (y << 16) | x);
  qb_write32(GP0, (h << 16) | w);
  qb_write32(GP1, 0x04000002u); // DMA from RAM to GP0
  gpu_wait_dma_ready();
  qb_write32(DMA_MADR(DMA_GPU), (u32)data);
  qb_write32(DMA_BCR(DMA_GPU), ((words / block) << 16) | block);
  // Block mode from RAM to the GPU. The wait after it keeps the next upload from changing the DMA
  // direction in mid-transfer.
  qb_write32(DMA_CHCR(DMA_GPU), 0x01000201u);
  wait_dma(DMA_GPU);
}

void gpu_init(void)
{
  qb_write32(GP1, 0x00000000u);
  qb_write32(GP1, 0x03000001u); // display off until the title is in place
  qb_write32(GP1, 0x05000000u);
  // Horizontal range in video clock ticks: a pixel lasts 8 of them at this width, so 320 pixels
  // run from 0x260 to 0xC60.
  qb_write32(GP1, 0x06000000u | 0x260u | ((0x260u + SHOWCASE_WIDTH * 8u) << 12));
  qb_write32(GP1, 0x07000000u | 16u | ((16u + SHOWCASE_HEIGHT) << 10));
  qb_write32(GP1, 0x08000001u); // 320 wide, 240 lines, NTSC, 15-bit
  gpu_wait_ready();
  qb_write32(GP0, 0xE1000600u); // dithering, drawing into the displayed area
  qb_write32(GP0, 0xE3000000u);
  qb_write32(GP0, 0xE4000000u | 1023u | (511u << 10));
  qb_write32(GP0, 0xE5000000u);
  qb_write32(GP0, 0x02000000u);
  qb_write32(GP0, 0);
  qb_write32(GP0, (512u << 16) | 1023u);
}

// Takes effect at once, without waiting for a vertical blank, so the caller picks the moment. The
// second write turns on the display that gpu_init left off.
void gpu_show(u32 buffer)
{
  qb_write32(GP1, 0x05000000u | (BUFFER_Y(buffer) << 10));
  qb_write32(GP1, 0x03000000u);
}

// Both waits are needed: the DMA ends once the last words are handed over, while the GPU may still
// be drawing them.
void gpu_wait_drawn(void)
{
  wait_dma(DMA_GPU);
  gpu_wait_ready();
}

// Xorshift state. It must not be zero, since zero would stay zero. The fixed seed gives the same
// textures on each run, as long as rock is made before grass, because both draw from this one
// sequence.
static u32 s_random = 0x1234567u;

static u32 next_random(void)
{
  s_random ^= s_random << 13;
  s_random ^= s_random >> 17;
  s_random ^= s_random << 5;
  return s_random;
}

// Each channel must be at most 255, or it spills into the next one. The low three bits are
// dropped: (70, 62, 52) becomes 8, 7, 6, packed as 0x18E8.
static u16 rgb15(u32 r, u32 g, u32 b)
{
  return (u16)((r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10));
}

static void make_rock(void)
{
  // Rock: 16 shades of grey-brown in cracked blotches.
  for (u32 i = 0; i < 16; i++)
    s_rock_clut[i] = rgb15(70 + i * 9, 62 + i * 8, 52 + i * 6) | 0x8000u;
  for (u32 y = 0; y < 64; y++)
  {
    for (u32 x = 0; x < 64; x += 4)
    {
      u16 packed = 0;
      for (u32 k = 0; k < 4; k++)
      {
        const u32 px = x + k;
        // The wave sum can be negative. Adding it as unsigned wraps modulo 2^32, so 8 plus -3
        // still gives 5.
        u32 shade = 8 + ((isin((s32)(px * 100 + y * 37)) + icos((s32)(y * 90 - px * 20))) >> 10) + (next_random() & 3);
        // Two families of slanted lines become the cracks. The random number has already been
        // drawn by then, so changing them leaves the rest of the pattern as it was.
        if (((px + y * 3) % 23) == 0 || ((px * 5 + y) % 31) == 0)
          shade = 1;
        // The leftmost texel goes into the lowest four bits: shades 1, 2, 3, 4 pack to 0x4321.
        packed |= (u16)((shade & 15) << (4 * k));
      }
      s_rock[y * 16 + x / 4] = packed;
    }
  }
}

static void make_grass(void)
{
  // Grass: 256 greens, with lighter blades.
  for (u32 i = 0; i < 256; i++)
    s_grass_clut[i] = rgb15(40 + i / 4, 90 + (i * 5) / 8, 30 + i / 8) | 0x8000u;
  for (u32 y = 0; y < 64; y++)
  {
    for (u32 x = 0; x < 64; x += 2)
    {
      u16 packed = 0;
      for (u32 k = 0; k < 2; k++)
      {
        const u32 px = x + k;
        // The waves move the value by up to 40 either way and the noise adds 0 to 63, so it stays
        // within 56 to 199 and the blades at 250 stand out.
        u32 value = 96 + (u32)((isin((s32)(px * 64)) * 24 + icos((s32)(y * 128)) * 16) >> 12) + (next_random() & 63);
        if (((px * 7 + y * 13) & 15) == 0)
          value = 250;
        packed |= (u16)((value & 255) << (8 * k));
      }
      s_grass[y * 32 + x / 2] = packed;
    }
  }
}

static void make_crate_and_font(void)
{
  // Crate: planks with a dark frame and a cross brace, 15 bits directly.
  for (u32 y = 0; y < 64; y++)
  {
    for (u32 x = 0; x < 64; x++)
    {
      u32 r = 168, g = 112, b = 56;
      // Adding 4096 before the shift keeps the sine from going negative, which gives a grain of 0
      // to 16.
      const u32 grain = (u32)(isin((s32)(y * 160 + ((x * 37) & 255))) + 4096) >> 9;
      r = r - 16 + grain;
      g = g - 12 + grain;
      if ((y & 15) == 0)
        r = 96, g = 60, b = 30;
      // Tested after the plank seams, so the frame and the brace cover them. The last two
      // conditions make each diagonal two texels thick.
      if (x < 5 || x > 58 || y < 5 || y > 58 || x == y || x + y == 63 || x + 1 == y || x + y == 64)
        r = 80, g = 50, b = 24;
      s_crate[y * 64 + x] = rgb15(r, g, b) | 0x8000u;
    }
  }

  // Font: ink is colour 1, the rest 0 (transparent).
  for (u32 i = 0; i < 16; i++)
    s_font_clut[i] = 0;
  // Bit 15 can stay clear here because the colour is not zero. The GPU skips texels whose colour
  // is halfword 0, which makes the background of the glyphs see-through.
  s_font_clut[1] = 0x7FFFu;
  for (u32 i = 0; i < sizeof(s_font) / sizeof(s_font[0]); i++)
    s_font[i] = 0;
  for (u32 c = 0; c < sizeof(FONT_GLYPHS) / sizeof(FONT_GLYPHS[0]); c++)
  {
    // add_text computes the same cell position from the same constants, so the two must change
    // together.
    const u32 cx = (c % FONT_CELLS_PER_ROW) * FONT_CELL, cy = (c / FONT_CELLS_PER_ROW) * FONT_CELL;
    for (u32 row = 0; row < FONT_GLYPH_ROWS; row++)
    {
      for (u32 col = 0; col < FONT_GLYPH_COLUMNS; col++)
      {
        if (FONT_GLYPHS[c][row][col] != '#')
          continue;
        const u32 x = cx + col, y = cy + row;
        // ORs a 1 into the texel's four bits, which works because the sheet was cleared above. x =
        // 5 lands in halfword 1, bits 4 to 7.
        s_font[y * 32 + x / 4] |= (u16)(1u << (4 * (x & 3)));
      }
    }
  }
}

static void upload_textures(void)
{
  // Widths are in halfwords, not texels: 64 texels of 4 bits are 16 wide.
  gpu_upload(ROCK_X, 0, 16, 64, s_rock);
  gpu_upload(GRASS_X, 0, 32, 64, s_grass);
  gpu_upload(CRATE_X, 0, 64, 64, s_crate);
  gpu_upload(FONT_X, 0, 32, 24, s_font);
  gpu_upload(CLUT_X, ROCK_CLUT_Y, 16, 1, s_rock_clut);
  gpu_upload(CLUT_X, GRASS_CLUT_Y, 256, 1, s_grass_clut);
  gpu_upload(CLUT_X, FONT_CLUT_Y, 16, 1, s_font_clut);
}

// Depends on nothing but i and j, so make_terrain can also ask for points just outside the grid.
// The amplitudes add up to 360, which fits s_height.
static s32 terrain_height(s32 i, s32 j)
{
  return (isin(i * 190 + 300) * 150 + icos(j * 260) * 120 + isin((i + j) * 410) * 60 + isin(i * j * 23) * 30) >> 12;
}

static void make_terrain(void)
{
  for (s32 j = 0; j <= GRID; j++)
  {
    for (s32 i = 0; i <= GRID; i++)
    {
      s_height[j][i] = (s16)terrain_height(i, j);
      s_vertex_xy[j][i] = pack_xy(i * CELL - HALF, -s_height[j][i]);
    }
  }
  for (s32 j = 0; j <= GRID; j++)
  {
    for (s32 i = 0; i <= GRID; i++)
    {
      // Central differences span two cells, hence the 2 * CELL in ny. That keeps the length at 512
      // or more, so the divisions below can't hit zero. On flat ground ny is -512 and the length
      // 512, giving (0, -4096, 0).
      const s32 dx = terrain_height(i + 1, j) - terrain_height(i - 1, j);
      const s32 dz = terrain_height(i, j + 1) - terrain_height(i, j - 1);
      // The upward normal (-dh/dx, 1, -dh/dz) with y pointing down, to length 4096.
      const s32 nx = -dx, ny = -2 * CELL, nz = -dz;
      const s32 length = (s32)isqrt((u32)(nx * nx + ny * ny + nz * nz));
      s_normal_xy[j][i] = pack_xy(nx * 4096 / length, ny * 4096 / length);
      s_normal_z[j][i] = (u32)(nz * 4096 / length);
    }
  }
}

// Must run after gpu_init, which resets the GPU the textures go to. step is called after each
// stage, so it can't be null; it lets the caller keep other work going during the slow generation.
void scene_init(void (*step)(void))
{
  make_rock();
  step();
  make_grass();
  step();
  make_crate_and_font();
  step();
  upload_textures();
  step();
  make_terrain();
  step();
}

// The sun: from the upper left, behind the camera's start.
#define LIGHT_X (-1700)
#define LIGHT_Y (-3300)
#define LIGHT_Z (-1900)

// Fills the first row of the matrix and zeroes the other two, so a single light contributes.
static void set_light_matrix(const s32 l[3])
{
  gte_ctc(8, pack_xy(l[0], l[1]));
  gte_ctc(9, (u32)(u16)l[2]);
  gte_ctc(10, 0);
  gte_ctc(11, 0);
  gte_ctc(12, 0);
}

static void set_gte_constants(void)
{
  // Light colour: the first light only, warm white.
  gte_ctc(16, 3400);
  gte_ctc(17, 0);
  gte_ctc(18, 3300 << 16);
  gte_ctc(19, 0);
  gte_ctc(20, 3000);
  gte_ctc(13, 0x700); // ambient
  gte_ctc(14, 0x700);
  gte_ctc(15, 0x800);
  // Far colour: the sky, so distant cells fade into it.
  gte_ctc(21, (SHOWCASE_SKY & 0xFF) << 4);
  gte_ctc(22, ((SHOWCASE_SKY >> 8) & 0xFF) << 4);
  gte_ctc(23, ((SHOWCASE_SKY >> 16) & 0xFF) << 4);
  gte_ctc(24, (SHOWCASE_WIDTH / 2) << 16);
  gte_ctc(25, (SHOWCASE_HEIGHT / 2) << 16);
  gte_ctc(26, 220);
  // Depth cue: none nearer than about 600, rising to about 3/4 at 4500.
  gte_ctc(27, (u32)-560);
  // The factor is (this + DQA * H / z) / 4096, with H / z in 16.16. It reaches zero near z = 603
  // and is clamped below that. Its limit far away is 13384000 / 4096 = 3267, about 0.8, so no cell
  // turns fully into sky.
  gte_ctc(28, 560 * 23900);
  // Ordering table index: the average Z over 8.
  gte_ctc(29, 4096 / 3 / 8);
  // The GTE multiplies the sum of four Z values by 128 / 4096, which is the sum over 32: four
  // corners at 4000 give index 500.
  gte_ctc(30, 4096 / 4 / 8);
}

// 3x3 matrices in 4.12.
typedef s32 Matrix[3][3];

// The product applies b first, then a. out must be a different matrix from a and b, since it is
// written while they are still being read.
static void matrix_multiply(Matrix out, const Matrix a, const Matrix b)
{
  for (u32 r = 0; r < 3; r++)
  {
    for (u32 c = 0; c < 3; c++)
      out[r][c] = (a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c]) >> 12;
  }
}

static void set_rotation(const Matrix m)
{
  gte_ctc(0, pack_xy(m[0][0], m[0][1]));
  gte_ctc(1, pack_xy(m[0][2], m[1][0]));
  gte_ctc(2, pack_xy(m[1][1], m[1][2]));
  gte_ctc(3, pack_xy(m[2][0], m[2][1]));
  gte_ctc(4, (u32)(u16)m[2][2]);
}

static void set_translation(const s32 t[3])
{
  gte_ctc(5, (u32)t[0]);
  gte_ctc(6, (u32)t[1]);
  gte_ctc(7, (u32)t[2]);
}

// Links the packet in front of whatever the entry already holds, so within one entry the packet
// added last is drawn first. The old link must be saved in the packet before the entry is
// overwritten.
static void add_primitive(u32 buffer, u32 z, u32* packet, u32 words)
{
  u32* entry = &s_ot[buffer][z];
  packet[0] = (words << 24) | (*entry & 0x00FFFFFFu);
  *entry = (*entry & 0xFF000000u) | ((u32)packet & 0x00FFFFFFu);
}

// words leaves out the header, which is added here. When the pool is full it returns 0 and stays
// unchanged, so a smaller packet may still fit.
static u32* alloc_packet(u32 words)
{
  if (s_next + words + 1 > s_end)
    return 0;
  u32* p = s_next;
  s_next += words + 1;
  return p;
}

// Keeps the scene out of entry 0, which holds the text drawn last, and out of the top entry, which
// holds the frame setup drawn first.
static u32 clamp_z(u32 otz)
{
  if (otz < 2)
    return 2;
  if (otz > OT_LENGTH - 2)
    return OT_LENGTH - 2;
  return otz;
}

static u32 modulated_colour(u32 rgb, u32 command)
{
  return (rgb & 0x00FFFFFFu) | (command << 24);
}

// One cell of terrain, corners a (far left), b (far right), c (near left), d (near right) as seen from above.
static void add_terrain_cell(u32 buffer, s32 i, s32 j)
{
  const s32 ai = i, aj = j + 1, bi = i + 1, bj = j + 1, ci = i, cj = j, di = i + 1, dj = j;
  gte_mtc(0, s_vertex_xy[aj][ai]);
  gte_mtc(1, aj * CELL - HALF);
  gte_mtc(2, s_vertex_xy[bj][bi]);
  gte_mtc(3, bj * CELL - HALF);
  gte_mtc(4, s_vertex_xy[cj][ci]);
  gte_mtc(5, cj * CELL - HALF);
  GTE_RTPT();
  // A cell with a corner too near or out of the GTE's range is dropped whole; nothing is clipped.
  if (gte_cfc(31) & GTE_FLAG_ERROR)
    return;
  GTE_NCLIP();
  // Zero or negative means the corners a, b, c run anticlockwise on screen or lie on a line: the
  // cell is seen from below or edge-on.
  if ((s32)gte_mfc(24) <= 0)
    return;
  // Read these before the fourth corner is projected, because RTPS shifts the screen FIFO and a
  // would be lost. The depth FIFO has a fourth slot, so AVSZ4 still sees all four corners.
  const u32 xy0 = gte_mfc(12), xy1 = gte_mfc(13), xy2 = gte_mfc(14);
  gte_mtc(0, s_vertex_xy[dj][di]);
  gte_mtc(1, dj * CELL - HALF);
  GTE_RTPS();
  if (gte_cfc(31) & GTE_FLAG_ERROR)
    return;
  const u32 xy3 = gte_mfc(14);
  GTE_AVSZ4();
  const u32 z = clamp_z(gte_mfc(7));

  // 0x80 per channel is neutral, as the GPU treats 0x80 as 1.0 when it multiplies a texel by a
  // colour.
  gte_mtc(6, 0x3C808080u);
  gte_mtc(0, s_normal_xy[aj][ai]);
  gte_mtc(1, s_normal_z[aj][ai]);
  gte_mtc(2, s_normal_xy[bj][bi]);
  gte_mtc(3, s_normal_z[bj][bi]);
  gte_mtc(4, s_normal_xy[cj][ci]);
  gte_mtc(5, s_normal_z[cj][ci]);
  // The fade uses the depth factor left by the last projection, which is corner d, so all four
  // corners of a cell fade by the same amount. Projecting anything in between would change it.
  GTE_NCDT();
  const u32 c0 = gte_mfc(20), c1 = gte_mfc(21), c2 = gte_mfc(22);
  gte_mtc(0, s_normal_xy[dj][di]);
  gte_mtc(1, s_normal_z[dj][di]);
  GTE_NCDS();
  const u32 c3 = gte_mfc(22);

  u32* p = alloc_packet(12);
  if (!p)
    return;
  const s32 average = s_height[aj][ai] + s_height[bj][bi] + s_height[cj][ci] + s_height[dj][di];
  // Compares the sum of four heights with 4 * 70, which saves a division: rock starts above a mean
  // height of 70.
  const int rock = average > 4 * 70;
  const u32 clut = rock ? CLUT(CLUT_X, ROCK_CLUT_Y) : CLUT(CLUT_X, GRASS_CLUT_Y);
  const u32 tpage = rock ? TPAGE(ROCK_X, 0) : TPAGE(GRASS_X, 1);
  p[1] = modulated_colour(c0, 0x3C);
  p[2] = xy0;
  p[3] = (clut << 16) | (0 << 8) | 0;
  p[4] = c1 & 0x00FFFFFFu;
  p[5] = xy1;
  p[6] = (tpage << 16) | (0 << 8) | 63;
  p[7] = c2 & 0x00FFFFFFu;
  p[8] = xy2;
  p[9] = (63 << 8) | 0;
  p[10] = c3 & 0x00FFFFFFu;
  p[11] = xy3;
  p[12] = (63 << 8) | 63;
  add_primitive(buffer, z, p, 12);
}

// Water over a cell that dips below the sea level: a semi-transparent Gouraud quad, drawn half over what lies below.
static void add_water_cell(u32 buffer, s32 i, s32 j, u32 frame)
{
  // Heights point up but world y points down, so the sea lies at y = 90.
  const s32 sea = -SEA_LEVEL;
  gte_mtc(0, pack_xy(i * CELL - HALF, sea));
  gte_mtc(1, (j + 1) * CELL - HALF);
  gte_mtc(2, pack_xy((i + 1) * CELL - HALF, sea));
  gte_mtc(3, (j + 1) * CELL - HALF);
  gte_mtc(4, pack_xy(i * CELL - HALF, sea));
  gte_mtc(5, j * CELL - HALF);
  GTE_RTPT();
  if (gte_cfc(31) & GTE_FLAG_ERROR)
    return;
  GTE_NCLIP();
  if ((s32)gte_mfc(24) <= 0)
    return;
  const u32 xy0 = gte_mfc(12), xy1 = gte_mfc(13), xy2 = gte_mfc(14);
  gte_mtc(0, pack_xy((i + 1) * CELL - HALF, sea));
  gte_mtc(1, j * CELL - HALF);
  GTE_RTPS();
  if (gte_cfc(31) & GTE_FLAG_ERROR)
    return;
  const u32 xy3 = gte_mfc(14);
  GTE_AVSZ4();
  const u32 otz = gte_mfc(7);
  // One entry nearer than its depth gives, so the water is drawn after ground of equal depth and
  // blends over it. Zero is kept as it is, because subtracting would wrap and clamp_z would send
  // the water to the far end.
  const u32 z = clamp_z(otz > 0 ? otz - 1 : 0);

  u32* p = alloc_packet(8);
  if (!p)
    return;
  // The phase depends on the cell as well as the frame, so crests travel across the water. One
  // cycle takes 4096 / 40, about 102 frames.
  const s32 wave = isin((s32)(frame * 40) + i * 300 + j * 200) >> 7;
  const u32 light = (u32)(0xE0 + wave), dark = (u32)(0xB0 - wave / 2);
  p[1] = (0x3Au << 24) | (light << 16) | (0x90u << 8) | 0x30u;
  p[2] = xy0;
  p[3] = (dark << 16) | (0x70u << 8) | 0x20u;
  p[4] = xy1;
  p[5] = (dark << 16) | (0x78u << 8) | 0x20u;
  p[6] = xy2;
  p[7] = (light << 16) | (0x98u << 8) | 0x38u;
  p[8] = xy3;
  add_primitive(buffer, z, p, 8);
}

// The crate's faces: outward normal, then the axes that run right and down across the face seen from outside.
static const s8 CRATE_FACES[6][3][3] = {
    {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},
    {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},   {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},
};
// Distance from the centre to a face, so the crate is 300 units wide.
#define CRATE_SIZE 150

static void add_crate(u32 buffer, const Matrix camera, const s32 camera_position[3], const s32 light[3], u32 frame)
{
  const s32 ya = (s32)(frame * 13), xa = (s32)(frame * 7);
  const Matrix ry = {{icos(ya), 0, isin(ya)}, {0, 4096, 0}, {-isin(ya), 0, icos(ya)}};
  const Matrix rx = {{4096, 0, 0}, {0, icos(xa), -isin(xa)}, {0, isin(xa), icos(xa)}};
  Matrix object, view;
  // Tilts about x first, then turns about y.
  matrix_multiply(object, ry, rx);
  matrix_multiply(view, camera, object);
  // Hovers 420 above the ground at the middle of the grid and bobs 64 either way; up is negative.
  const s32 position[3] = {0, -(s_height[GRID / 2][GRID / 2] + 420) + (isin((s32)(frame * 30)) >> 6), 0};
  s32 relative[3], t[3];
  for (u32 k = 0; k < 3; k++)
    relative[k] = position[k] - camera_position[k];
  for (u32 r = 0; r < 3; r++)
    t[r] = (camera[r][0] * relative[0] + camera[r][1] * relative[1] + camera[r][2] * relative[2]) >> 12;
  set_rotation(view);
  set_translation(t);

  // The light in the crate's own space: the light row times the object's rotation.
  s32 local_light[3];
  // Multiplying by the columns applies the inverse rotation. Turning the light once saves turning
  // every face normal.
  for (u32 c = 0; c < 3; c++)
    local_light[c] = (light[0] * object[0][c] + light[1] * object[1][c] + light[2] * object[2][c]) >> 12;
  // Replaces the light matrix the terrain used, as the two calls above replaced its rotation and
  // translation. The crate therefore has to come after all the terrain cells.
  set_light_matrix(local_light);

  for (u32 f = 0; f < 6; f++)
  {
    const s8* n = CRATE_FACES[f][0];
    const s8* u = CRATE_FACES[f][1];
    const s8* v = CRATE_FACES[f][2];
    s32 corner[4][3];
    for (u32 k = 0; k < 3; k++)
    {
      corner[0][k] = CRATE_SIZE * (n[k] - u[k] - v[k]);
      corner[1][k] = CRATE_SIZE * (n[k] + u[k] - v[k]);
      corner[2][k] = CRATE_SIZE * (n[k] - u[k] + v[k]);
      corner[3][k] = CRATE_SIZE * (n[k] + u[k] + v[k]);
    }
    gte_mtc(0, pack_xy(corner[0][0], corner[0][1]));
    gte_mtc(1, corner[0][2]);
    gte_mtc(2, pack_xy(corner[1][0], corner[1][1]));
    gte_mtc(3, corner[1][2]);
    gte_mtc(4, pack_xy(corner[2][0], corner[2][1]));
    gte_mtc(5, corner[2][2]);
    GTE_RTPT();
    if (gte_cfc(31) & GTE_FLAG_ERROR)
      continue;
    GTE_NCLIP();
    if ((s32)gte_mfc(24) <= 0)
      continue;
    const u32 xy0 = gte_mfc(12), xy1 = gte_mfc(13), xy2 = gte_mfc(14);
    gte_mtc(0, pack_xy(corner[3][0], corner[3][1]));
    gte_mtc(1, corner[3][2]);
    GTE_RTPS();
    const u32 xy3 = gte_mfc(14);
    GTE_AVSZ4();
    const u32 z = clamp_z(gte_mfc(7));

    gte_mtc(6, 0x2C808080u);
    gte_mtc(0, pack_xy(n[0] * 4096, n[1] * 4096));
    gte_mtc(1, n[2] * 4096);
    // Lights without the depth cue, so the crate does not fade into the sky.
    GTE_NCCS();
    const u32 colour = gte_mfc(22);

    u32* p = alloc_packet(9);
    // Returning is enough: the remaining faces need just as many words.
    if (!p)
      return;
    p[1] = modulated_colour(colour, 0x2C);
    p[2] = xy0;
    // A 15-bit texture ignores the colour table, so this value has no effect.
    p[3] = (CLUT(CLUT_X, ROCK_CLUT_Y) << 16) | 0;
    p[4] = xy1;
    p[5] = (TPAGE(CRATE_X, 2) << 16) | 63;
    p[6] = xy2;
    p[7] = 63 << 8;
    p[8] = xy3;
    p[9] = (63 << 8) | 63;
    add_primitive(buffer, z, p, 9);
  }
}

static void add_text(u32 buffer, u32 x, u32 y, const char* text)
{
  u32 count = 0;
  for (const char* c = text; *c; c++)
    count++;
  // The whole line is one packet, and a packet's length has eight bits, so a text can have at most
  // 84 characters: 1 + 3 * 84 = 253 words.
  u32* p = alloc_packet(1 + 3 * count);
  if (!p)
    return;
  // Sprites carry no texture page of their own, so it is set here, ahead of the first one.
  p[1] = 0xE1000600u | TPAGE(FONT_X, 0);
  for (u32 i = 0; i < count; i++)
  {
    const u32 cell = (u32)font_cell(text[i]);
    const u32 u = (cell % FONT_CELLS_PER_ROW) * FONT_CELL, v = (cell / FONT_CELLS_PER_ROW) * FONT_CELL;
    p[2 + 3 * i] = 0x75808080u; // 8x8 sprite, raw texture
    p[3 + 3 * i] = pack_xy((s32)(x + i * FONT_CELL), (s32)y);
    p[4 + 3 * i] = (CLUT(CLUT_X, FONT_CLUT_Y) << 16) | (v << 8) | u;
  }
  add_primitive(buffer, 0, p, 1 + 3 * count);
}

static void add_frame_setup(u32 buffer)
{
  u32* p = alloc_packet(9);
  const u32 y = BUFFER_Y(buffer);
  // Also undoes the font page that the previous frame's text left in the draw mode.
  p[1] = 0xE1000600u;
  p[2] = 0xE2000000u;
  p[3] = 0xE3000000u | (y << 10);
  p[4] = 0xE4000000u | (SHOWCASE_WIDTH - 1) | ((y + SHOWCASE_HEIGHT - 1) << 10);
  // Moves everything drawn after it into this buffer, which lets the GTE and the text use
  // coordinates that start at 0.
  p[5] = 0xE5000000u | (y << 11);
  p[6] = 0xE6000000u;
  p[7] = 0x02000000u | SHOWCASE_SKY;
  // The fill ignores the drawing offset, so it needs the buffer's real position in VRAM.
  p[8] = y << 16;
  p[9] = ((u32)SHOWCASE_HEIGHT << 16) | SHOWCASE_WIDTH;
  add_primitive(buffer, OT_LENGTH - 1, p, 9);
}

// Manual offsets the pad adds to the camera's path; all zero while nothing is pressed.
static s32 s_yaw_offset, s_radius_offset, s_height_offset;

static void apply_pad(void)
{
  const u16 b = g_pad.buttons;
  // The offsets build up with each call, and scene_build calls this once per frame, so speeds are
  // per frame built. The yaw needs no limit because isin wraps it.
  s_yaw_offset += ((b & PAD_RIGHT) ? 24 : 0) - ((b & PAD_LEFT) ? 24 : 0);
  s_radius_offset += ((b & PAD_DOWN) ? 24 : 0) - ((b & PAD_UP) ? 24 : 0);
  s_height_offset += ((b & PAD_R1) ? 16 : 0) - ((b & PAD_L1) ? 16 : 0);
  if (g_pad.analog)
  {
    const s32 lx = (s32)g_pad.lx - 128, ly = (s32)g_pad.ly - 128, ry = (s32)g_pad.ry - 128;
    // Within 24 of the centre a stick counts as at rest, so a slightly off-centre stick causes no
    // drift.
    if (lx > 24 || lx < -24)
      s_yaw_offset += lx / 4;
    if (ly > 24 || ly < -24)
      s_radius_offset += ly / 4;
    if (ry > 24 || ry < -24)
      s_height_offset += ry / 6;
  }
  // The path's own radius is 1400 to 2400, so this limit leaves at least 200 and the camera can't
  // pass through the centre.
  if (s_radius_offset < -1200)
    s_radius_offset = -1200;
  if (s_radius_offset > 2500)
    s_radius_offset = 2500;
  if (s_height_offset < -900)
    s_height_offset = -900;
  if (s_height_offset > 300)
    s_height_offset = 300;
}

// Writes the digits from the right with leading zeros: 42 gives "FRAME 00042". That takes 12 bytes
// with the terminator, and the count wraps after 99999.
static void format_counter(char* out, u32 value)
{
  static const char prefix[] = "FRAME ";
  u32 n = 0;
  for (; prefix[n]; n++)
    out[n] = prefix[n];
  for (u32 d = 0; d < 5; d++)
  {
    out[n + 4 - d] = (char)('0' + value % 10);
    value /= 10;
  }
  out[n + 5] = 0;
}

void scene_build(u32 frame, u32 buffer)
{
  // Clear the ordering table by DMA: each entry links to the one before it, the first ends the list.
  qb_write32(DMA_MADR(DMA_OTC), (u32)&s_ot[buffer][OT_LENGTH - 1]);
  qb_write32(DMA_BCR(DMA_OTC), OT_LENGTH);
  qb_write32(DMA_CHCR(DMA_OTC), 0x11000002u);
  // The table must be complete before add_primitive reads its links.
  wait_dma(DMA_OTC);
  // Reuses the pool from the start, so the GPU must have finished the last list built for this
  // buffer.
  s_next = s_primitives[buffer];
  s_end = s_primitives[buffer] + PRIMITIVE_WORDS;

  apply_pad();
  // The path: circling the crate, nearer and farther, rising and falling.
  const s32 angle = (s32)(frame * 5) + s_yaw_offset;
  const s32 radius = 1900 + (isin((s32)(frame * 9)) * 500 >> 12) + s_radius_offset;
  const s32 camera_position[3] = {isin(angle) * radius >> 12,
                                  -760 + (isin((s32)(frame * 7)) * 160 >> 12) + s_height_offset,
                                  icos(angle) * radius >> 12};
  // Facing the centre, looking down a little.
  const s32 yaw = angle + 2048, pitch = 230;
  const s32 sy = isin(yaw), cy = icos(yaw), sp = isin(pitch), cp = icos(pitch);
  const Matrix camera = {
      {cy, 0, -sy}, {-(sp * sy) >> 12, cp, -(sp * cy) >> 12}, {(cp * sy) >> 12, sp, (cp * cy) >> 12}};
  s32 t[3];
  // The GTE rotates before it translates, so the camera position has to be rotated and negated.
  for (u32 r = 0; r < 3; r++)
    t[r] =
        -((camera[r][0] * camera_position[0] + camera[r][1] * camera_position[1] + camera[r][2] * camera_position[2]) >>
          12);

  s32 light[3] = {LIGHT_X, LIGHT_Y, LIGHT_Z};
  const s32 length = (s32)isqrt((u32)(light[0] * light[0] + light[1] * light[1] + light[2] * light[2]));
  for (u32 k = 0; k < 3; k++)
    light[k] = -light[k] * 4096 / length; // towards the light

  set_gte_constants();
  set_rotation(camera);
  set_translation(t);
  set_light_matrix(light);
  for (s32 j = 0; j < GRID; j++)
  {
    for (s32 i = 0; i < GRID; i++)
    {
      add_terrain_cell(buffer, i, j);
      if (s_height[j][i] < SEA_LEVEL || s_height[j][i + 1] < SEA_LEVEL || s_height[j + 1][i] < SEA_LEVEL ||
          s_height[j + 1][i + 1] < SEA_LEVEL)
        add_water_cell(buffer, i, j, frame);
    }
  }
  add_crate(buffer, camera, camera_position, light, frame);

  char counter[16];
  format_counter(counter, frame);
  add_text(buffer, SHOWCASE_TEXT_X, SHOWCASE_TEXT_Y, SHOWCASE_TEXT);
  add_text(buffer, SHOWCASE_COUNTER_X, SHOWCASE_TEXT_Y, counter);
  add_frame_setup(buffer);
}

void scene_draw(u32 buffer)
{
  gpu_wait_ready();
  qb_write32(GP1, 0x04000002u);
  // Starts at the top entry and follows the links down to entry 0, so far things are drawn before
  // near ones.
  qb_write32(DMA_MADR(DMA_GPU), (u32)&s_ot[buffer][OT_LENGTH - 1]);
  qb_write32(DMA_BCR(DMA_GPU), 0);
  // Linked-list mode. The call returns while the transfer runs, so this buffer's table and packets
  // must stay untouched until gpu_wait_drawn has returned.
  qb_write32(DMA_CHCR(DMA_GPU), 0x01000401u);
}
