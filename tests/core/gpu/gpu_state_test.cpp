/*
 * Checks that a GPU's state survives being saved to a byte stream and loaded back, and that
 * streams with bad values are refused. The tests drive a GPU with command words or set its fields
 * directly, save it, load the bytes into a reset or newly created GPU and compare fields, VRAM or
 * later drawing. A second writer builds the expected bytes field by field, both to pin the current
 * layout and to imitate older versions. g_vram, g_gpu_clut and g_gpu are globals outside the GPU
 * object, so what one step leaves there is seen by the next.
 */
#include "common/file_system.h"

#include "util/state_wrapper.h"

#include "core/gpu/gpu.h"
#include "core/system/system.h"

#include "support/gpu_fixture.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace
{

// Has to hold the whole stream, of which VRAM alone takes 1 MiB; SaveGPU cuts the vector to the
// bytes really written.
constexpr size_t STATE_BUFFER_SIZE = 4 * 1024 * 1024;

// Byte offsets of the current layout used to hand-edit streams.
constexpr size_t OFFSET_DRAWING_AREA_RIGHT = 24;
// The stream carries the x offset twice, before and after y: x at 32, y at 36, x again at 40.
// Loading keeps the second copy, so an edit at 32 has no effect.
constexpr size_t OFFSET_DRAWING_OFFSET_X_FIRST = 32;
constexpr size_t OFFSET_DRAWING_OFFSET_X_KEPT = 40;
// The fields up to clut_is_8bit take 136 bytes, the palette cache 512 and vram_transfer 12, which
// puts the count at 660. Adding, removing or resizing a field ahead of it moves this offset.
constexpr size_t OFFSET_FIFO_COUNT = 660;

// Passing a non-null host_texture leaves VRAM out of the stream, even when the pointer it refers
// to is null. A failed save is only recorded as a test failure, and the bytes written so far are
// still returned.
std::vector<u8> SaveGPU(GPU& gpu, GPUTexture** host_texture = nullptr)
{
  std::vector<u8> data(STATE_BUFFER_SIZE);
  StateWrapper sw(std::span<u8>(data), StateWrapper::Mode::Write, System::SAVE_STATE_VERSION);
  EXPECT_TRUE(gpu.DoState(sw, host_texture, false));
  data.resize(sw.GetPosition());
  return data;
}

// The result of DoState is passed on rather than checked here, since many tests expect the load to
// fail. The version tells the loader which layout the bytes have.
bool LoadGPU(GPU& gpu, const std::vector<u8>& data, u32 version = System::SAVE_STATE_VERSION,
             GPUTexture** host_texture = nullptr)
{
  StateWrapper sw(std::span<const u8>(data), StateWrapper::Mode::Read, version);
  return gpu.DoState(sw, host_texture, true);
}

void Poke32(std::vector<u8>& data, size_t offset, u32 value)
{
  std::memcpy(&data[offset], &value, sizeof(value));
}

std::vector<u16> CopyVRAM()
{
  return std::vector<u16>(g_vram, g_vram + VRAM_WIDTH * VRAM_HEIGHT);
}

// The test fixture's scheduler with the software-rendered GPU, so that drawing reaches g_vram.
class GPUStateTest : public GPUFixture
{
protected:
  // g_gpu is set before Reset runs, so code that goes through the global already finds this GPU. A
  // failed ASSERT leaves only this function, which is why callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE.
  void CreateSoftware()
  {
    LinkSeams::pal_region = false;
    sw_gpu = GPU::CreateSoftwareRenderer();
    ASSERT_TRUE(sw_gpu);
    g_gpu = sw_gpu.get();
    sw_gpu->Reset(true);
  }

  // Clears the global before the object it points to is destroyed. Tests that used the base
  // fixture's GPU pass through here too, with sw_gpu still null, and the reset then does nothing.
  void TearDown() override
  {
    g_gpu = nullptr;
    sw_gpu.reset();
    GPUFixture::TearDown();
  }

  void Write(std::initializer_list<u32> words)
  {
    for (u32 word : words)
      sw_gpu->WriteRegister(0, word);
  }

  // The read of the full VRAM area comes first so that the copy holds what the renderer has drawn
  // up to now.
  std::vector<u16> SyncedVRAM()
  {
    sw_gpu->ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
    return CopyVRAM();
  }

  std::unique_ptr<GPU> sw_gpu;
};

// The words of one command split at the point of saving. The pixel at x, y must be one that only
// the words in after draw, with drawn_after_load as its 16-bit value; otherwise the final check
// would pass on VRAM restored from the state.
struct ResumeCase
{
  const char* name;
  std::vector<u32> before;
  std::vector<u32> after;
  GPU::BlitterState saved_state;
  u32 x, y;
  u16 drawn_after_load;
};

// A machine saved in the middle of a command, loaded back and fed the rest, draws what one that never stopped draws.
TEST_F(GPUStateTest, ResumesCommandsCutBySaving)
{
  // The transfer writes 4 x 2 pixels at (10, 20), which is 8 pixels or 4 words, two on each side
  // of the save. The third word, 0x11112222, starts row 21, and its low half comes first, so (10,
  // 21) reads 0x2222. The poly-line is saved after (40, 40) and (60, 40); the vertex (60, 60) then
  // adds the vertical segment through (60, 50). Its colour 0x00FFFF is full red and green, 0x03FF
  // in 15 bits, and 0x55555555 ends the line.
  const std::vector<ResumeCase> cases = {
      {"CPU to VRAM transfer",
       {0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0x027F0000, 0x00000000, 0x00100010, 0xA0000000,
        (20u << 16) | 10u, (2u << 16) | 4u, 0x001F03E0, 0x7C001234},
       {0x11112222, 0x33334444},
       GPU::BlitterState::WritingVRAM,
       10,
       21,
       0x2222},
      {"poly-line",
       {0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0x4800FFFF, (40u << 16) | 40u, (40u << 16) | 60u},
       {(60u << 16) | 60u, (70u << 16) | 30u, 0x55555555},
       GPU::BlitterState::DrawingPolyLine,
       60,
       50,
       0x03FF},
  };

  for (const ResumeCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(CreateSoftware());
    for (u32 word : c.before)
      sw_gpu->WriteRegister(0, word);
    ASSERT_EQ(sw_gpu->blitter_state, c.saved_state);
    // The reference values are taken before the remaining words go in, because those words use up
    // the buffers and change VRAM. The same GPU then finishes the command to give the
    // uninterrupted result.
    const std::vector<u16> vram_at_save = SyncedVRAM();
    const std::vector<u8> state = SaveGPU(*sw_gpu);
    const std::vector<u32> saved_blit = sw_gpu->blit_buffer;
    const std::vector<u64> saved_polyline = sw_gpu->polyline_buffer;
    const u32 saved_remaining = sw_gpu->blit_remaining_words;

    for (u32 word : c.after)
      sw_gpu->WriteRegister(0, word);
    EXPECT_EQ(sw_gpu->blitter_state, GPU::BlitterState::Idle);
    const std::vector<u16> continuous = SyncedVRAM();
    ASSERT_NE(continuous, vram_at_save) << "the words after the save draw something";

    // Load into a freshly reset GPU with other VRAM contents.
    sw_gpu->Reset(true);
    // 4096 pixels are the top four rows of VRAM. They must vanish on loading, which shows that
    // VRAM came from the stream and was not left over from the first run.
    std::fill_n(g_vram, 4096, u16(0x7FFF));
    ASSERT_TRUE(LoadGPU(*sw_gpu, state));
    EXPECT_EQ(sw_gpu->blitter_state, c.saved_state);
    EXPECT_EQ(sw_gpu->blit_buffer, saved_blit);
    EXPECT_EQ(sw_gpu->polyline_buffer, saved_polyline);
    EXPECT_EQ(sw_gpu->blit_remaining_words, saved_remaining);
    EXPECT_EQ(SyncedVRAM(), vram_at_save);

    for (u32 word : c.after)
      sw_gpu->WriteRegister(0, word);
    EXPECT_EQ(sw_gpu->blitter_state, GPU::BlitterState::Idle);
    EXPECT_EQ(SyncedVRAM(), continuous);
    EXPECT_EQ(g_vram[c.y * VRAM_WIDTH + c.x], c.drawn_after_load);
    // The global is cleared first because the next pass creates another GPU, and it must not point
    // to a destroyed one meanwhile.
    g_gpu = nullptr;
    sw_gpu.reset();
  }
}

// Saving, loading and saving again must give identical bytes. The y offset is an 11-bit two's
// complement field: -7 masked with 0x7FF is 0x7F9 and must come back as -7. The drawing area is
// given with inclusive corners (4, 5) and (400, 300), while clamped_drawing_area has exclusive
// right and bottom edges, hence 401 and 301. That rectangle is not in the stream, so loading has
// to derive it, and it also has to raise the three change flags.
TEST_F(GPUStateTest, RoundTripRewritesTheSameStream)
{
  ASSERT_NO_FATAL_FAILURE(CreateSoftware());
  Write({0xE1000123, 0xE2012345, 0xE3000000 | (5u << 10) | 4u, 0xE4000000 | (300u << 10) | 400u,
         0xE5000000 | ((0x7FFu & static_cast<u32>(-7)) << 11) | 9u, 0x02112233, 0x00000000, 0x00400040});
  sw_gpu->WriteGP1(0x08000009);
  sw_gpu->WriteGP1(0x06C60260);
  sw_gpu->clut_reg = 0x1234;
  g_gpu_clut[7] = 0x4321;
  const std::vector<u8> first = SaveGPU(*sw_gpu);

  sw_gpu->Reset(true);
  ASSERT_TRUE(LoadGPU(*sw_gpu, first));
  EXPECT_EQ(sw_gpu->drawing_offset.x, 9);
  EXPECT_EQ(sw_gpu->drawing_offset.y, -7);
  EXPECT_TRUE(sw_gpu->clamped_drawing_area == GSVector4i::cxpr(4, 5, 401, 301));
  EXPECT_TRUE(sw_gpu->drawing_area_changed && sw_gpu->texture_changed && sw_gpu->texture_window_changed);
  EXPECT_EQ(g_gpu_clut[7], 0x4321u);
  EXPECT_EQ(SaveGPU(*sw_gpu), first);
}

// Writes a GPU's fields as a stream of the given version would hold them.
std::vector<u8> BuildStream(const GPU& g, u32 version, bool with_vram = true)
{
  // The wrapper is always given the current version, as it only moves bytes here; the version
  // argument of this function picks the fields and gaps. Fields are written one at a time through
  // typed lambdas, so the width and order of each are spelled out independently of DoState.
  std::vector<u8> data(STATE_BUFFER_SIZE);
  StateWrapper sw(std::span<u8>(data), StateWrapper::Mode::Write, System::SAVE_STATE_VERSION);
  auto u8v = [&](u8 v) { sw.Do(&v); };
  auto u16v = [&](u16 v) { sw.Do(&v); };
  auto u32v = [&](u32 v) { sw.Do(&v); };
  auto s32v = [&](s32 v) { sw.Do(&v); };
  // Gaps are filled with 0xAA rather than zero, so a loader that took a gap for a field, or
  // skipped too few bytes, would read a conspicuous value.
  auto pad = [&](size_t n)
  {
    for (size_t i = 0; i < n; i++)
      u8v(0xAA);
  };

  u32v(g.gpustat);
  u16v(g.draw_mode.bits);
  u16v(g.palette.bits);
  u32v(g.texture_window_value);
  if (version <= 61)
    pad(16);
  u8v(g.texture_window.and_x);
  u8v(g.texture_window.and_y);
  u8v(g.texture_window.or_x);
  u8v(g.texture_window.or_y);
  if (version <= 87)
    pad(2);
  u32v(g.drawing_area.left);
  u32v(g.drawing_area.top);
  u32v(g.drawing_area.right);
  u32v(g.drawing_area.bottom);
  s32v(g.drawing_offset.x);
  s32v(g.drawing_offset.y);
  s32v(g.drawing_offset.x);
  u8v(g.console_is_pal);
  u8v(g.set_texture_disable_mask);
  const GPU::CRTCState& cs = g.crtc_state;
  u32v(cs.display_address_start);
  u32v(cs.horizontal_display_range);
  u32v(cs.vertical_display_range);
  for (u16 v : {cs.dot_clock_divider, cs.display_width, cs.display_height, cs.display_origin_left,
                cs.display_origin_top, cs.display_vram_left, cs.display_vram_top, cs.display_vram_width,
                cs.display_vram_height, cs.horizontal_total, cs.horizontal_visible_start, cs.horizontal_visible_end,
                cs.horizontal_display_start, cs.horizontal_display_end, cs.vertical_total, cs.vertical_visible_start,
                cs.vertical_visible_end, cs.vertical_display_start, cs.vertical_display_end})
  {
    u16v(v);
  }
  s32v(cs.current_tick_fraction);
  s32v(cs.current_tick_in_scanline);
  u32v(cs.current_scanline);
  if (version >= 46 && version <= 82)
    pad(4);
  u8v(cs.in_hblank);
  u8v(cs.in_vblank);
  u8v(cs.interlaced_field);
  u8v(cs.interlaced_display_field);
  u8v(cs.active_line_lsb);
  if (version > 83)
    u8v(cs.frame_flag);
  u8v(static_cast<u8>(g.blitter_state));
  s32v(g.pending_command_ticks);
  if (version > 85)
    s32v(g.dma_hold_ticks);
  u32v(g.command_total_words);
  u32v(g.gpuread_latch);
  if (version > 63)
  {
    u32v(g.clut_reg);
    u8v(g.clut_is_8bit);
    for (u16 v : g_gpu_clut)
      u16v(v);
  }
  for (u16 v : {g.vram_transfer.x, g.vram_transfer.y, g.vram_transfer.width, g.vram_transfer.height,
                g.vram_transfer.col, g.vram_transfer.row})
  {
    u16v(v);
  }
  u32v(g.fifo.GetSize());
  for (u32 i = 0; i < g.fifo.GetSize(); i++)
  {
    u64 v = g.fifo.Peek(i);
    sw.Do(&v);
  }
  if (version >= 89)
  {
    u32v(static_cast<u32>(g.blit_buffer.size()));
    for (u32 v : g.blit_buffer)
      u32v(v);
    u32v(static_cast<u32>(g.polyline_buffer.size()));
    for (u64 v : g.polyline_buffer)
      sw.Do(&v);
  }
  else
  {
    // The poly-line words lived in the blit buffer.
    const bool polyline = (g.blitter_state == GPU::BlitterState::DrawingPolyLine);
    // Before version 89 one list of 32-bit words served both commands, and the blitter state told
    // which of them it belonged to. The upper half of each 64-bit poly-line entry is dropped here.
    u32v(static_cast<u32>(polyline ? g.polyline_buffer.size() : g.blit_buffer.size()));
    if (polyline)
      for (u64 v : g.polyline_buffer)
        u32v(static_cast<u32>(v));
    else
      for (u32 v : g.blit_buffer)
        u32v(v);
  }
  u32v(g.blit_remaining_words);
  u32v(g.render_command.bits);
  s32v(g.max_run_ahead);
  if (version <= 86)
    pad(4);
  if (with_vram)
  {
    sw.DoMarker("GPU-VRAM");
    sw.DoBytes(g_vram, VRAM_SIZE);
  }
  EXPECT_FALSE(sw.HasError());
  data.resize(sw.GetPosition());
  return data;
}

// Compares DoState with the hand-written layout byte for byte, so a field that changes place or
// width in only one of them fails. Distinct non-zero values make a swap visible, and the two
// offset checks guard the constants with which other tests edit streams.
TEST_F(GPUStateTest, TheStreamHoldsTheFieldsAtTheirOffsets)
{
  Create();
  GP0Write(0xE3000000 | (5u << 10) | 4u);
  GP0Write(0xE4000000 | (300u << 10) | 400u);
  GP0Write(0xE5000000 | ((0x7FFu & static_cast<u32>(-7)) << 11) | 9u);
  GP0Write(0x4800FFFF);
  GP0Write((40u << 16) | 40u);
  gpu->pending_command_ticks = 77;
  gpu->dma_hold_ticks = 5;
  g_gpu_clut[3] = 0x1111;
  g_vram[12345] = 0x2222;
  const std::vector<u8> saved = SaveGPU(*gpu);
  EXPECT_EQ(saved, BuildStream(*gpu, System::SAVE_STATE_VERSION));

  s32 kept_offset;
  std::memcpy(&kept_offset, &saved[OFFSET_DRAWING_OFFSET_X_KEPT], sizeof(kept_offset));
  EXPECT_EQ(kept_offset, 9);
  u32 fifo_count;
  std::memcpy(&fifo_count, &saved[OFFSET_FIFO_COUNT], sizeof(fifo_count));
  EXPECT_EQ(fifo_count, gpu->fifo.GetSize());
}

struct OldVersionCase
{
  u32 version;
  s32 pending_ticks;
  s32 dma_hold_ticks;
  bool frame_flag;
  u32 clut_reg;
};

// A v84 state's 1001 pending ticks load as 501; the fields each version lacks get their defaults.
TEST_F(GPUStateTest, OlderVersionsLoadByTheirRules)
{
  // The versions sit on both sides of the layout changes: 88 is the last with a shared blit
  // buffer, 85 lacks dma_hold_ticks, 83 lacks frame_flag and 63 lacks the palette cache. Up to
  // version 84 the pending ticks are halved and rounded up, (1001 + 1) / 2 = 501. A missing
  // clut_reg becomes 0xFFFFFFFF, and a missing hold time becomes 0.
  const std::vector<OldVersionCase> cases = {
      {93, 1001, 6, true, 0x1234}, {88, 1001, 6, true, 0x1234},      {86, 1001, 6, true, 0x1234},
      {85, 1001, 0, true, 0x1234}, {84, 501, 0, true, 0x1234},       {83, 501, 0, false, 0x1234},
      {82, 501, 0, false, 0x1234}, {63, 501, 0, false, 0xFFFFFFFFu}, {61, 501, 0, false, 0xFFFFFFFFu},
  };

  Create();
  GP0Write(0xE5000000 | 33u);
  GP0Write(0x4800FFFF);
  GP0Write((40u << 16) | 40u);
  GP0Write((40u << 16) | 60u);
  ASSERT_EQ(gpu->blitter_state, GPU::BlitterState::DrawingPolyLine);
  gpu->pending_command_ticks = 1001;
  gpu->dma_hold_ticks = 6;
  gpu->crtc_state.frame_flag = true;
  gpu->clut_reg = 0x1234;
  const std::vector<u64> polyline = gpu->polyline_buffer;

  for (const OldVersionCase& c : cases)
  {
    SCOPED_TRACE(c.version);
    // The stream is built before Create, because its source is the GPU that the previous pass
    // loaded. That is also why the fields an old version changes are put back at the end of each
    // pass.
    const std::vector<u8> data = BuildStream(*gpu, c.version);
    Create();
    ASSERT_TRUE(LoadGPU(*gpu, data, c.version));
    EXPECT_EQ(gpu->pending_command_ticks, c.pending_ticks);
    EXPECT_EQ(gpu->dma_hold_ticks, c.dma_hold_ticks);
    EXPECT_EQ(gpu->crtc_state.frame_flag, c.frame_flag);
    EXPECT_EQ(gpu->clut_reg, c.clut_reg);
    EXPECT_EQ(gpu->drawing_offset.x, 33);
    EXPECT_EQ(gpu->blitter_state, GPU::BlitterState::DrawingPolyLine);
    EXPECT_EQ(gpu->polyline_buffer, polyline);
    EXPECT_TRUE(gpu->blit_buffer.empty());

    // Restore the source of the next stream.
    gpu->pending_command_ticks = 1001;
    gpu->dma_hold_ticks = 6;
    gpu->crtc_state.frame_flag = true;
    gpu->clut_reg = 0x1234;
  }
}

// Each entry carries its index in both halves, so entry 3 is 0x00000003E1000003. Losing the upper
// 32 bits or changing the order would show. The second part raises only the stored count to one
// above the capacity, which the loader must refuse.
TEST_F(GPUStateTest, FullFIFORoundTripsAndAnOversizedCountFails)
{
  Create();
  for (u32 i = 0; i < GPU::MAX_FIFO_SIZE; i++)
    gpu->fifo.Push((static_cast<u64>(i) << 32) | (0xE1000000u | i));
  std::vector<u8> saved = SaveGPU(*gpu);

  Create();
  ASSERT_TRUE(LoadGPU(*gpu, saved));
  ASSERT_EQ(gpu->fifo.GetSize(), GPU::MAX_FIFO_SIZE);
  for (u32 i = 0; i < GPU::MAX_FIFO_SIZE; i++)
    ASSERT_EQ(gpu->fifo.Peek(i), (static_cast<u64>(i) << 32) | (0xE1000000u | i)) << i;

  Poke32(saved, OFFSET_FIFO_COUNT, GPU::MAX_FIFO_SIZE + 1);
  Create();
  EXPECT_FALSE(LoadGPU(*gpu, saved));
}

// One alteration and whether the result should load. The callback can set GPU fields, which the
// next save then writes out, or edit the stream by offset for values that are easier to reach
// there.
struct RejectCase
{
  const char* name;
  std::function<void(GPU&, std::vector<u8>&)> change;
  bool loads;
};

TEST_F(GPUStateTest, LoadedValuesAreChecked)
{
  // Cases come mostly in pairs around a limit. Offsets are valid from -1024 to 1023, and the right
  // edge of the drawing area up to 1023. The accepted cases matter as much as the refused ones,
  // since they catch a check that is too strict.
  const std::vector<RejectCase> cases = {
      {"unchanged", [](GPU&, std::vector<u8>&) {}, true},
      {"drawing offset x 1024", [](GPU&, std::vector<u8>& d) { Poke32(d, OFFSET_DRAWING_OFFSET_X_KEPT, 1024); }, false},
      {"drawing offset x -1025",
       [](GPU&, std::vector<u8>& d) { Poke32(d, OFFSET_DRAWING_OFFSET_X_KEPT, static_cast<u32>(-1025)); }, false},
      {"first drawing offset copy is not kept",
       [](GPU&, std::vector<u8>& d) { Poke32(d, OFFSET_DRAWING_OFFSET_X_FIRST, 1024); }, true},
      {"drawing area right 1024", [](GPU&, std::vector<u8>& d) { Poke32(d, OFFSET_DRAWING_AREA_RIGHT, 1024); }, false},
      {"drawing area right 1023", [](GPU&, std::vector<u8>& d) { Poke32(d, OFFSET_DRAWING_AREA_RIGHT, 1023); }, true},
      {"blitter state 4", [](GPU& g, std::vector<u8>& d) { g.blitter_state = static_cast<GPU::BlitterState>(4); },
       false},
      {"negative tick in line", [](GPU& g, std::vector<u8>&) { g.crtc_state.current_tick_in_scanline = -1; }, false},
      // A field that runs on past its end wraps at line 1024; a beam beyond it would never wrap.
      {"beam line 1023", [](GPU& g, std::vector<u8>&) { g.crtc_state.current_scanline = 1023; }, true},
      {"beam line 1024", [](GPU& g, std::vector<u8>&) { g.crtc_state.current_scanline = 1024; }, false},
      {"beam line 5000", [](GPU& g, std::vector<u8>&) { g.crtc_state.current_scanline = 5000; }, false},
      {"beam line 197178", [](GPU& g, std::vector<u8>&) { g.crtc_state.current_scanline = 197178; }, false},
      {"run-ahead 0", [](GPU& g, std::vector<u8>&) { g.max_run_ahead = 0; }, true},
      {"run-ahead -1", [](GPU& g, std::vector<u8>&) { g.max_run_ahead = -1; }, false},
      {"VRAM read at its last column",
       [](GPU& g, std::vector<u8>&)
       {
         g.blitter_state = GPU::BlitterState::ReadingVRAM;
         // The members are x, y, width, height, column and row. Column 2 of 3 and row 1 of 2 is
         // the last pixel still to be read, so both counters are at their highest valid value.
         g.vram_transfer = {0, 0, 3, 2, 2, 1};
       },
       true},
      {"VRAM read with column = width",
       [](GPU& g, std::vector<u8>&)
       {
         g.blitter_state = GPU::BlitterState::ReadingVRAM;
         g.vram_transfer = {0, 0, 3, 2, 3, 0};
       },
       false},
      {"VRAM read with row = height",
       [](GPU& g, std::vector<u8>&)
       {
         g.blitter_state = GPU::BlitterState::ReadingVRAM;
         g.vram_transfer = {0, 0, 3, 2, 0, 2};
       },
       false},
      {"transfer of zero width",
       [](GPU& g, std::vector<u8>&)
       {
         g.blitter_state = GPU::BlitterState::ReadingVRAM;
         g.vram_transfer = {0, 0, 0, 1, 0, 0};
       },
       false},
      {"transfer words do not add up",
       [](GPU& g, std::vector<u8>&)
       {
         g.blitter_state = GPU::BlitterState::WritingVRAM;
         // 3 x 3 is 9 pixels, which round up to 5 words at two pixels per word. Two words received
         // and four remaining make 6, so the state contradicts itself.
         g.vram_transfer = {0, 0, 3, 3, 0, 0};
         g.blit_buffer = {1, 2};
         g.blit_remaining_words = 4;
       },
       false},
      {"transfer words add up",
       [](GPU& g, std::vector<u8>&)
       {
         g.blitter_state = GPU::BlitterState::WritingVRAM;
         g.vram_transfer = {0, 0, 3, 3, 0, 0};
         // Three words received and two remaining make the 5 that 9 pixels need.
         g.blit_buffer = {1, 2, 3};
         g.blit_remaining_words = 2;
       },
       true},
      {"largest poly-line the decoder keeps",
       [](GPU& g, std::vector<u8>&)
       {
         g.blitter_state = GPU::BlitterState::DrawingPolyLine;
         // The accepted limit is 2048 entries plus one full FIFO; the next case adds a single
         // entry to that and must fail.
         g.polyline_buffer.assign(2 * 1024 + GPU::MAX_FIFO_SIZE, 0);
       },
       true},
      {"oversized poly-line",
       [](GPU& g, std::vector<u8>&)
       {
         g.blitter_state = GPU::BlitterState::DrawingPolyLine;
         g.polyline_buffer.assign(2 * 1024 + GPU::MAX_FIFO_SIZE + 1, 0);
       },
       false},
  };

  for (const RejectCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    Create();
    // Every change is idempotent: applied to the GPU before saving and to the stream after.
    std::vector<u8> data = SaveGPU(*gpu);
    // Saving again picks up changes to the GPU but writes fresh bytes, which loses any edit made
    // to the old stream. The second call below puts such an edit back.
    c.change(*gpu, data);
    data = SaveGPU(*gpu);
    c.change(*gpu, data);
    Create();
    EXPECT_EQ(LoadGPU(*gpu, data), c.loads);
  }
}

// The run-ahead limit is the user's setting: a state carries a copy, which loading checks but never applies.
TEST_F(GPUStateTest, LoadingKeepsTheRunAheadSetting)
{
  Create();
  gpu->max_run_ahead = 300;
  const std::vector<u8> saved = SaveGPU(*gpu);

  Create();
  gpu->max_run_ahead = 64;
  ASSERT_TRUE(LoadGPU(*gpu, saved));
  EXPECT_EQ(gpu->max_run_ahead, 64);
}

// It is the address of host that selects the mode, not the texture, which stays null throughout.
// The size difference is VRAM plus its marker, stored as a 4-byte length and the 8 characters of
// GPU-VRAM. Loading in this mode must leave g_vram as it is: 0x2468, written after the save,
// stays.
TEST_F(GPUStateTest, HostTextureKeepsVRAMOutOfTheStream)
{
  Create();
  g_vram[100] = 0x1357;
  GPUTexture* host = nullptr;
  const std::vector<u8> with_texture = SaveGPU(*gpu, &host);
  const std::vector<u8> without_texture = SaveGPU(*gpu);
  EXPECT_EQ(without_texture.size() - with_texture.size(), VRAM_SIZE + sizeof(u32) + std::strlen("GPU-VRAM"));
  const std::string_view bytes(reinterpret_cast<const char*>(with_texture.data()), with_texture.size());
  EXPECT_EQ(bytes.find("GPU-VRAM"), std::string_view::npos);

  // The subclass owns VRAM: loading leaves what it put there.
  g_vram[100] = 0x2468;
  ASSERT_TRUE(LoadGPU(*gpu, with_texture, System::SAVE_STATE_VERSION, &host));
  EXPECT_EQ(g_vram[100], 0x2468u);

  // Without a texture the marker must be there.
  EXPECT_FALSE(LoadGPU(*gpu, with_texture));
  // The refused load before this may already have changed some fields, but a complete stream
  // overwrites them, so the same GPU can be used again. VRAM now returns to the value it had when
  // saved.
  ASSERT_TRUE(LoadGPU(*gpu, without_texture));
  EXPECT_EQ(g_vram[100], 0x1357u);
}

// The state of DrawEarlierScene as an earlier build saved it (zstd-compressed), and the hash of the next frame that
// build drew from it: the build before the GPU's saved fields moved into one struct.
constexpr const char* EARLIER_STATE_FILE = QB_TEST_DATA_DIR "/core/gpu/gpu_state_v94.bin.zst";
// Belongs to the stored file and stays at 94 even when the current save version moves on.
constexpr u32 EARLIER_STATE_VERSION = 94;
// Depends on the words sent by DrawNextFrame and on what it hashes, in that order. Changing either
// gives a different value, and the stored one can then no longer match.
constexpr u64 EARLIER_NEXT_FRAME_HASH = 0x5959ABA1BD0EB890ull;

// Takes the running hash as an argument, so calls can be chained: hashing two blocks in turn gives
// the same result as hashing their bytes joined together. The first call has to pass the FNV
// offset basis.
u64 HashBytes(u64 hash, const void* data, size_t size)
{
  // FNV-1a.
  for (size_t i = 0; i < size; i++)
  {
    hash ^= static_cast<const u8*>(data)[i];
    hash *= 0x100000001B3ull;
  }
  return hash;
}

// A 320 x 240 NTSC display on VRAM it fills, draws and writes, with a palette in the cache, a CPU-to-VRAM write cut
// halfway and the beam in the middle of a field.
void DrawEarlierScene(GPU& g)
{
  // The display starts at (16, 8) in VRAM. The horizontal range 0x260 to 0xC60 is 2560 ticks, or
  // 320 pixels at 8 ticks each, and the vertical range 16 to 256 is 240 lines.
  for (u32 word : {0x08000001u, 0x05000000u | (8u << 10) | 16u, 0x06C60260u, 0x07040010u, 0x03000000u})
    g.WriteGP1(word);
  for (u32 word : {0xE1000000u | 0x608u | (1u << 9), 0xE2000000u, 0xE3000000u, 0xE4000000u | (479u << 10) | 639u,
                   0xE5000000u | (3u << 11) | 6u, 0xE6000001u})
  {
    g.WriteRegister(0, word);
  }
  // A fill, a palette and 4-bit texels, a textured rectangle through the palette, a Gouraud triangle.
  for (u32 word : {0x02203040u, (8u << 16) | 16u, (200u << 16) | 320u})
    g.WriteRegister(0, word);
  // The palette is 16 x 1 pixels at (0, 480), so 8 words follow.
  for (u32 word : {0xA0000000u, (480u << 16) | 0u, (1u << 16) | 16u})
    g.WriteRegister(0, word);
  for (u32 i = 0; i < 8; i++)
    g.WriteRegister(0, ((0x1000u + i * 0x0C63u) << 16) | (0x7C00u - i * 0x0421u));
  // 4 x 16 halfwords at (512, 0) hold 16 x 16 texels of 4 bits, in 32 words. The position matches
  // the texture page chosen by the 0xE1 word, whose base is 8 * 64 = 512.
  for (u32 word : {0xA0000000u, (0u << 16) | 512u, (16u << 16) | 4u})
    g.WriteRegister(0, word);
  for (u32 i = 0; i < 32; i++)
    g.WriteRegister(0, 0x76543210u + i * 0x11111111u);
  // The palette is named by (480 << 6) in the upper half of the third word, meaning row 480,
  // column 0. With the drawing offset (6, 3), the rectangle at (30, 40) lands at (36, 43).
  for (u32 word : {0x64808080u, (40u << 16) | 30u, ((480u << 6) << 16) | 0x0000u, (16u << 16) | 16u})
    g.WriteRegister(0, word);
  for (u32 word : {0x300000F8u, (20u << 16) | 100u, 0x0000F800u, (30u << 16) | 200u, 0x00F80000u, (150u << 16) | 150u})
    g.WriteRegister(0, word);
  // A 6 x 4 write with 5 of its 12 words.
  for (u32 word : {0xA0000000u, (60u << 16) | 250u, (4u << 16) | 6u})
    g.WriteRegister(0, word);
  // DrawNextFrame continues this sequence from i = 5, so the two loops must keep the same formula
  // and split point. Sending all 12 words here would leave no open transfer to save.
  for (u32 i = 0; i < 5; i++)
    g.WriteRegister(0, 0x03E07C00u ^ (i * 0x00210021u));
  RunCPUTicks(150000);
  g.SynchronizeCRTC();
}

// The rest of the write, a line, and the clock to the end of the frame; the hash of VRAM, GPUSTAT and what was
// presented.
u64 DrawNextFrame(GPU& g)
{
  // Sends the 7 words still owed to the open transfer. The GPU has to be in the state
  // DrawEarlierScene leaves, or one loaded from it; an idle GPU would take these words as
  // commands.
  for (u32 i = 5; i < 12; i++)
    g.WriteRegister(0, 0x03E07C00u ^ (i * 0x00210021u));
  for (u32 word : {0x4000FFFFu, (10u << 16) | 10u, (120u << 16) | 300u})
    g.WriteRegister(0, word);
  // The frame is over once the beam has wrapped to a line above the one it started on. That needs
  // a starting line greater than 0, which holds because the scene stops in the middle of a field.
  // Steps of 64 ticks are shorter than a scanline, so the wrap is not missed, and the count of
  // 100000 ends the loop if the beam never moves back.
  const u32 line = g.crtc_state.current_scanline;
  for (u32 i = 0; i < 100000 && g.crtc_state.current_scanline >= line; i++)
  {
    RunCPUTicks(64);
    g.SynchronizeCRTC();
  }
  g.ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
  u64 hash = HashBytes(0xCBF29CE484222325ull, g_vram, VRAM_SIZE);
  const u32 gpustat = g.ReadRegister(4);
  hash = HashBytes(hash, &gpustat, sizeof(gpustat));
  const GPU::DisplayState& ds = g.presented_state;
  // The values are widened to u32 so that each adds four bytes to the hash, whatever the width of
  // its field.
  for (u32 v : {u32{ds.display_width}, u32{ds.display_height}, u32{ds.display_vram_left}, u32{ds.display_vram_top},
                u32{ds.display_vram_width}, u32{ds.display_vram_height}, ds.current_scanline, ds.gpustat})
  {
    hash = HashBytes(hash, &v, sizeof(v));
  }
  return hash;
}

// A state of an earlier build loads, saves back to the same bytes, and gives the next frame that build gave.
TEST_F(GPUStateTest, AnEarlierBuildsStateLoadsAndGivesTheSameNextFrame)
{
  ASSERT_NO_FATAL_FAILURE(CreateSoftware());
  DrawEarlierScene(*sw_gpu);
  ASSERT_EQ(sw_gpu->blitter_state, GPU::BlitterState::WritingVRAM);
  // Saved before DrawNextFrame, which finishes the transfer and moves the beam on.
  const std::vector<u8> live = SaveGPU(*sw_gpu);
  const u64 live_next_frame = DrawNextFrame(*sw_gpu);

  const std::optional<std::vector<u8>> packed = FileSystem::ReadBinaryFile(EARLIER_STATE_FILE);
  ASSERT_TRUE(packed.has_value()) << EARLIER_STATE_FILE;
  std::vector<u8> earlier(ZSTD_getFrameContentSize(packed->data(), packed->size()));
  // The vector was sized from the length in the zstd frame header, and ZSTD_decompress returns the
  // number of bytes it wrote, so equality means the whole state was unpacked.
  ASSERT_EQ(ZSTD_decompress(earlier.data(), earlier.size(), packed->data(), packed->size()), earlier.size());
  EXPECT_EQ(live, earlier) << "this build writes the scene as the earlier one did";
  EXPECT_EQ(live_next_frame, EARLIER_NEXT_FRAME_HASH);

  // Loaded into a GPU that drew something else, the earlier state gives the same frame.
  sw_gpu->Reset(true);
  // Eight rows of foreign pixels stand in for other contents. Anything the load failed to replace
  // would reach the hash of the next frame.
  std::fill_n(g_vram, VRAM_WIDTH * 8, u16(0x7FFF));
  ASSERT_TRUE(LoadGPU(*sw_gpu, earlier, EARLIER_STATE_VERSION));
  // SaveGPU writes the current version, so this and the comparison with live hold only while the
  // current layout produces the same bytes as version 94. The save comes before DrawNextFrame,
  // which changes the GPU.
  EXPECT_EQ(SaveGPU(*sw_gpu), earlier);
  EXPECT_EQ(DrawNextFrame(*sw_gpu), EARLIER_NEXT_FRAME_HASH);
}

TEST_F(GPUStateTest, TruncatedStreamFails)
{
  Create();
  std::vector<u8> data = SaveGPU(*gpu);
  // The cut falls two bytes into the four-byte FIFO count, so the stream ends inside a field and
  // not between two. Loading must report failure rather than go on with a partly read count.
  data.resize(OFFSET_FIFO_COUNT + 2);
  Create();
  EXPECT_FALSE(LoadGPU(*gpu, data));
}

} // namespace
