/*
 * Drives one GPU object through its command and control ports, then checks the status word, read
 * latch, video timing, statistics and the calls recorded by the backend. The fixture tests call
 * Create, whose argument picks PAL (true) or NTSC (false), send words with GP0Write and GP1Write,
 * let time pass with Run or RunCPUTicks, and read the public fields of gpu. Some push into the
 * FIFO or fill counters directly, so that one calculation can be tested by itself. Time appears
 * both in system ticks and in finer CRTC ticks, so many expected values are conversions between
 * the two.
 */
#include "core/gpu/gpu.h"

#include "common/small_string.h"

#include "util/gpu_device/gpu_device.h"

#include "core/cpu/cpu_core.h"
#include "core/hw/interrupt_controller.h"
#include "core/hw/timers.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/timing_event.h"

#include "support/fake_gpu_device.h"
#include "support/gpu_fixture.h"
#include "support/scheduler_ticks.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

using GPUTest = GPUFixture;

using Op = RecordingGPUBackend::Op;

// A CRTC tick is 451584 of these units. An NTSC line of 3412.5 CRTC ticks is therefore 1541030400
// units, and dividing by 715909 gives about 2152.55 system ticks a line.
constexpr double NTSC_SUBTICKS_PER_TICK = 715909;

TEST_F(GPUTest, StatusAfterResetNTSC)
{
  Create(false);
  EXPECT_EQ(ReadGPUSTAT(), 0x14802000u);
}

TEST_F(GPUTest, StatusAfterResetPAL)
{
  // The PAL value differs from the NTSC one in bit 20 alone, the video mode bit.
  Create(true);
  EXPECT_EQ(ReadGPUSTAT(), 0x14902000u);
}

TEST_F(GPUTest, GetInfoCommandsSetTheReadLatch)
{
  Create();
  GP1Write(0x10000007);
  EXPECT_EQ(ReadGPUREAD(), 2u) << "GPU version";
  GP1Write(0x10000006);
  EXPECT_EQ(ReadGPUREAD(), 2u) << "unknown parameters keep the latch";

  GP1Write(0x10000008);
  EXPECT_EQ(ReadGPUREAD(), 0u);
  GP1Write(0x50000007);
  EXPECT_EQ(ReadGPUREAD(), 2u) << "0x50 is get-info too";

  // The latch is put back to 0 first, so that either of the next two writes, if taken for get-info
  // 7, would show up as a 2.
  GP1Write(0x10000008);
  GP1Write(0x40000007);
  GP1Write(0x0A000007);
  EXPECT_EQ(ReadGPUREAD(), 0u) << "0x40 and 0x0A are ignored";

  GP0Write(0xE2000000 | (3u << 15) | (2u << 10) | (5u << 5) | 7u);
  GP0Write(0xE3000000 | (20u << 10) | 10u);
  GP0Write(0xE4000000 | (200u << 10) | 300u);
  // Offsets are 11-bit two's complement: -5 becomes 7FBh, and the latch must return those raw bits
  // without sign extension or the command byte.
  GP0Write(0xE5000000 | ((0x7FFu & static_cast<u32>(-5)) << 11) | 100u);
  const std::vector<std::pair<u32, u32>> cases = {
      {2, (3u << 15) | (2u << 10) | (5u << 5) | 7u},
      {3, (20u << 10) | 10u},
      {4, (200u << 10) | 300u},
      {5, ((0x7FFu & static_cast<u32>(-5)) << 11) | 100u},
  };
  for (const auto& [param, expected] : cases)
  {
    GP1Write(0x10000000 | param);
    EXPECT_EQ(ReadGPUREAD(), expected) << "info " << param;
  }
}

struct TextureDisableCase
{
  const char* name;
  bool allowed;           // GP1(09h) bit 0
  std::vector<u32> words; // GP0 words after it
  u32 gpustat_bits;       // GPUSTAT bits 0-10 and 15 afterwards
};

// The texture-disable bit (E1 bit 11, and bit 11 of a textured polygon's page word) reaches GPUSTAT bit 15 only
// when GP1(09h) allowed it.
TEST_F(GPUTest, TextureDisableNeedsPermission)
{
  // A flat textured triangle whose page word is FFFFh.
  const std::vector<u32> polygon = {0x24808080, 0, 0, 0x10, 0xFFFF0000u | 0x10, 0x100000, 0};
  // E1 fills GPUSTAT bits 0-10, so FFFh gives 07FFh. A polygon's page word reaches bits 0-8 only,
  // hence 01FFh. With permission, bit 11 lands in bit 15 and adds 8000h.
  const TextureDisableCase cases[] = {
      {"E1 FFFh, not allowed", false, {0xE1000FFF}, 0x07FF},
      {"E1 FFFh, allowed", true, {0xE1000FFF}, 0x87FF},
      {"page FFFFh, not allowed", false, polygon, 0x01FF},
      {"page FFFFh, allowed", true, polygon, 0x81FF},
      {"E1 bit 11 only, not allowed", false, {0xE1000800}, 0x0000},
      {"E1 bit 11 only, allowed", true, {0xE1000800}, 0x8000},
  };
  for (const TextureDisableCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Each case starts from Create because a polygon leaves bits 9 and 10 alone, and they could
    // still be set from the E1 cases before it.
    Create();
    GP1Write(0x09000000 | (c.allowed ? 1u : 0u));
    for (u32 word : c.words)
      GP0Write(word);
    EXPECT_EQ(ReadGPUSTAT() & 0x87FFu, c.gpustat_bits);
  }
}

TEST_F(GPUTest, DrawingAreaIsClampedToVRAM)
{
  Create();
  GP0Write(0xE3000000 | (5u << 10) | 4u);
  GP0Write(0xE4000000 | (1023u << 10) | 1023u);
  // The registers hold inclusive corners while the rectangle's right and bottom are exclusive:
  // right 1023 becomes 1024, and bottom 1023 is cut to the 512 lines of VRAM.
  EXPECT_TRUE(gpu->clamped_drawing_area == GSVector4i::cxpr(4, 5, 1024, 512));

  GP0Write(0xE3000000 | (5u << 10) | 600u);
  GP0Write(0xE4000000 | (100u << 10) | 500u);
  EXPECT_TRUE(gpu->clamped_drawing_area == GSVector4i::zero()) << "left > right is empty";
}

TEST_F(GPUTest, OddVRAMReadEndsWithThePixelRightOfTheLastOne)
{
  Create();
  // Four pixels are prepared, 1110h, 2220h, 3330h and 4440h, though the transfer below asks for
  // three, so the source of the spare half word can be recognised.
  for (u32 i = 0; i < 4; i++)
    g_vram[5 * VRAM_WIDTH + 10 + i] = static_cast<u16>(0x1110 * (i + 1));

  GP0Write(0xC0000000);
  GP0Write((5u << 16) | 10u);
  GP0Write((1u << 16) | 3u);
  EXPECT_EQ(gpu->blitter_state, GPU::BlitterState::ReadingVRAM);
  EXPECT_NE(ReadGPUSTAT() & (1u << 27), 0u) << "ready to send";

  // Each word carries two pixels with the left one in the low half, so three pixels take two
  // reads, and the second read ends the transfer.
  EXPECT_EQ(ReadGPUREAD(), 0x22201110u);
  EXPECT_EQ(ReadGPUREAD(), 0x44403330u) << "the high half is the pixel right of the third";
  EXPECT_EQ(gpu->blitter_state, GPU::BlitterState::Idle);
  EXPECT_EQ(ReadGPUSTAT() & (1u << 27), 0u);
  EXPECT_EQ(ReadGPUREAD(), 0x44403330u) << "the latch keeps the last word";
}

TEST_F(GPUTest, ReadCLUTWrapsEightBitPalettesPastTheLastColumn)
{
  Create();
  // Every pixel of the row holds its own column number, so a palette entry tells which column it
  // was read from.
  for (u32 x = 0; x < VRAM_WIDTH; x++)
    g_vram[7 * VRAM_WIDTH + x] = static_cast<u16>(x);

  std::array<u16, 256> clut;
  GPUTexturePaletteReg reg;
  // The register holds the row from bit 6 up and the column in units of 16. Starting at 784, entry
  // 239 is column 1023 and entry 240 must come from column 0 of the same row.
  reg.bits = static_cast<u16>((7u << 6) | (784u / 16));
  GPU::ReadCLUT(clut.data(), reg, true);
  for (u32 i = 0; i < 256; i++)
    ASSERT_EQ(clut[i], (i < 240) ? 784 + i : i - 240) << i;

  // 768 + 256 is exactly 1024, the last start at which an 8-bit palette fits without wrapping.
  reg.bits = static_cast<u16>((7u << 6) | (768u / 16));
  GPU::ReadCLUT(clut.data(), reg, true);
  for (u32 i = 0; i < 256; i++)
    ASSERT_EQ(clut[i], 768 + i) << i;
}

TEST_F(GPUTest, PaletteCacheReloadsOnlyWhenTooSmallOrMoved)
{
  Create();
  GPUTexturePaletteReg reg;
  reg.bits = 0x1234 & GPUTexturePaletteReg::MASK;

  // 8-bit cached: a 4-bit request at the same place needs nothing.
  gpu->UpdateCLUTIfNeeded(GPUTextureMode::Palette8Bit, reg);
  // A reload costs one tick per entry: 256 for an 8-bit palette and 16 for a 4-bit one. The tick
  // count thus shows whether a reload took place.
  EXPECT_EQ(gpu->pending_command_ticks, 256);
  gpu->UpdateCLUTIfNeeded(GPUTextureMode::Palette4Bit, reg);
  EXPECT_EQ(gpu->pending_command_ticks, 256);
  EXPECT_EQ(Backend().CountOf(Op::UpdateCLUT), 1u);

  // 4-bit cached: an 8-bit request reloads.
  gpu->InvalidateCLUT();
  // The cost of the first load is dropped, so the sums below cover just the two reloads that
  // follow.
  gpu->pending_command_ticks = 0;
  gpu->UpdateCLUTIfNeeded(GPUTextureMode::Palette4Bit, reg);
  EXPECT_EQ(gpu->pending_command_ticks, 16);
  gpu->UpdateCLUTIfNeeded(GPUTextureMode::Palette8Bit, reg);
  EXPECT_EQ(gpu->pending_command_ticks, 16 + 256);
  const std::vector<RecordingGPUBackend::Call> calls = Backend().GetWork();
  // Other work may have been recorded earlier, so only the last two calls are compared. Their
  // second argument is 0 for a 4-bit palette and 1 for an 8-bit one.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 2].args, (std::vector<u32>{reg.bits, 0}));
  EXPECT_EQ(calls.back().args, (std::vector<u32>{reg.bits, 1}));

  // Direct 16-bit textures have no palette.
  gpu->UpdateCLUTIfNeeded(GPUTextureMode::Direct16Bit, reg);
  EXPECT_EQ(Backend().CountOf(Op::UpdateCLUT), 3u);
}

TEST_F(GPUTest, DMABlockReadyFollowsTheCommandAtTheHead)
{
  Create();
  GP1Write(0x04000002);

  // The word goes straight into the FIFO, so it is still waiting when UpdateDMARequest looks at
  // the head.
  gpu->fifo.Push(0xE1000000u);
  gpu->UpdateDMARequest();
  EXPECT_NE(gpu->gpustat & (1u << 28), 0u) << "one whole command";
  EXPECT_NE(gpu->gpustat & (1u << 25), 0u) << "direction 2 requests with bit 28";

  gpu->fifo.Clear();
  // A flat triangle needs four words, a colour and three vertices, so this one word cannot be run
  // yet.
  gpu->fifo.Push(0x20000000u);
  gpu->UpdateDMARequest();
  EXPECT_EQ(gpu->gpustat & (1u << 28), 0u) << "only a polygon's first word";
  EXPECT_EQ(gpu->gpustat & (1u << 25), 0u);

  // Direction 1 requests while the FIFO holds 10 words or fewer.
  GP1Write(0x04000001);
  gpu->fifo.Clear();
  for (u32 i = 0; i < 10; i++)
    gpu->fifo.Push(0xE1000000u);
  gpu->UpdateDMARequest();
  EXPECT_NE(gpu->gpustat & (1u << 25), 0u);
  // The eleventh word crosses the limit, and the request must drop.
  gpu->fifo.Push(0xE1000000u);
  gpu->UpdateDMARequest();
  EXPECT_EQ(gpu->gpustat & (1u << 25), 0u);
  gpu->fifo.Clear();
}

TEST_F(GPUTest, LineTimingConstantsAndThrottleRate)
{
  Create(false);
  EXPECT_EQ(gpu->crtc_state.horizontal_total, 3412);
  // Half of 451584: the line is 3412.5 CRTC ticks long, and the half has to be carried separately
  // because the total is a whole number.
  EXPECT_EQ(gpu->crtc_state.horizontal_total_fraction, 225792);
  EXPECT_EQ(gpu->crtc_state.vertical_total, 263);
  // Exact equality works because the same expression is evaluated in double and narrowed to float
  // once. A frame is about 566120.8 system ticks, which 33868800 a second turns into 59.826 Hz.
  EXPECT_EQ(System::GetThrottleFrequency(),
            static_cast<float>(33868800.0 * NTSC_SUBTICKS_PER_TICK / (1541030400.0 * 263.0)));
  EXPECT_NEAR(System::GetThrottleFrequency(), 59.826f, 0.001f);

  // Interlaced: 262.5 lines a field.
  GP1Write(0x08000020);
  EXPECT_EQ(System::GetThrottleFrequency(),
            static_cast<float>(33868800.0 * NTSC_SUBTICKS_PER_TICK / (1541030400.0 * 262.5)));

  // PAL video mode on an NTSC console: PAL lines.
  GP1Write(0x08000008);
  EXPECT_EQ(gpu->crtc_state.horizontal_total, 3405);
  EXPECT_EQ(gpu->crtc_state.horizontal_total_fraction, 0);
  EXPECT_EQ(gpu->crtc_state.vertical_total, 314);
}

TEST_F(GPUTest, DisplayRangeIsClampedThenRoundedToTheDivider)
{
  Create(false);
  GP1Write(0x06000000 | (0xFFFu << 12) | 0x260u);
  EXPECT_EQ(gpu->crtc_state.dot_clock_divider, 10);
  EXPECT_EQ(gpu->crtc_state.horizontal_display_start, 600) << "0x260 = 608 rounds down to 600";
  // The order matters: 4095 is cut to 3412 and then rounded down to 3410. Rounding first would
  // give 4090, and the later clamp would leave 3412, which is no multiple of 10.
  EXPECT_EQ(gpu->crtc_state.horizontal_display_end, 3410) << "clamped to 3412 first";
}

TEST_F(GPUTest, InterlacedFieldsAlternateAndTheFieldBitChangesOnTheLastLine)
{
  Create(false);
  GP1Write(0x08000020);

  std::vector<u32> field_lines;
  std::vector<u32> field_bit_changes; // the line on which bit 13 changed, with the field's total
  u32 max_line = 0;
  u32 last_line = gpu->crtc_state.current_scanline;
  u32 last_bit = (gpu->gpustat >> 13) & 1u;
  u32 total_at_change = 0;
  while (field_lines.size() < 7)
  {
    // The steps must be short compared with a line, or the change of bit 13 would be noticed on a
    // later line than the one it happened on.
    Run(200);
    const u32 line = gpu->crtc_state.current_scanline;
    const u32 bit = (gpu->gpustat >> 13) & 1u;
    if (bit != last_bit)
    {
      field_bit_changes.push_back(line);
      total_at_change = gpu->crtc_state.vertical_total;
      EXPECT_EQ(line, total_at_change - 1u) << "the bit changes as the last line begins";
      last_bit = bit;
    }
    // A smaller line number means that a new field has begun. The highest line seen plus one is
    // the length of the old field: 262 gives 263.
    if (line < last_line)
    {
      field_lines.push_back(max_line + 1);
      max_line = 0;
    }
    max_line = std::max(max_line, line);
    last_line = line;
  }

  // The first entry is the partial field the mode change landed in.
  for (size_t i = 2; i < field_lines.size(); i++)
  {
    // Lengths of 263 and 262 must take turns, which averages the 262.5 lines of an interlaced
    // field.
    EXPECT_NE(field_lines[i], field_lines[i - 1]);
    EXPECT_TRUE(field_lines[i] == 263 || field_lines[i] == 262) << field_lines[i];
  }
  EXPECT_GE(field_bit_changes.size(), 5u);
}

TEST_F(GPUTest, PALToNTSCMovesTheBeamIntoTheShorterField)
{
  Create(true);
  RunToLine(300);
  GP1Write(0x08000000);
  EXPECT_EQ(gpu->crtc_state.vertical_total, 263);
  EXPECT_EQ(gpu->crtc_state.current_scanline, 37u) << "300 mod 263";
}

TEST_F(GPUTest, ForcedNTSCTimingsScaleThePALDisplayRange)
{
  g_settings.gpu_force_ntsc_timings = true;
  Create(true);
  const GPU::CRTCState& cs = gpu->crtc_state;
  EXPECT_EQ(cs.vertical_total, 263);
  EXPECT_EQ(cs.horizontal_total, 3412);
  EXPECT_EQ(cs.horizontal_total_fraction, 225792);

  // The reset range: x 512-3072, y 16-256, divider 10.
  EXPECT_EQ(cs.horizontal_display_start, 510 * 6825 / 6810);
  // Starts round down and ends round up, so scaling never trims the picture. The factor 6825 /
  // 6810 is 3412.5 / 3405: 510 gives 511.1, so 511, and 3070 gives 3076.8, so 3077.
  EXPECT_EQ(cs.horizontal_display_end, (3070 * 6825 + 6809) / 6810);
  EXPECT_EQ(cs.vertical_display_start, 16 * 263 / 314);
  // By the same rule, 16 lines become 13 and 256 become 215.
  EXPECT_EQ(cs.vertical_display_end, (256 * 263 + 313) / 314);
}

TEST_F(GPUTest, OverscanCropWithoutOffsets)
{
  Create(false);
  EXPECT_EQ(gpu->crtc_state.horizontal_visible_start, 608);
  EXPECT_EQ(gpu->crtc_state.horizontal_visible_end, 3168);
  EXPECT_EQ(gpu->crtc_state.vertical_visible_start, 24);
  EXPECT_EQ(gpu->crtc_state.vertical_visible_end, 248);
  EXPECT_EQ(gpu->crtc_state.display_width, 256) << "(3168 - 608) / 10";
  EXPECT_EQ(gpu->crtc_state.display_height, 224);

  gpu.reset();
  Create(true);
  // The PAL window starts 20 ticks later but is again 2560 ticks wide; it is 268 lines high.
  EXPECT_EQ(gpu->crtc_state.horizontal_visible_start, 628);
  EXPECT_EQ(gpu->crtc_state.horizontal_visible_end, 3188);
  EXPECT_EQ(gpu->crtc_state.vertical_visible_start, 30);
  EXPECT_EQ(gpu->crtc_state.vertical_visible_end, 298);
}

TEST_F(GPUTest, BeamQueries)
{
  Create(false);

  // After reset the beam is exactly at line 0, tick 0.
  EXPECT_EQ(gpu->GetSystemTicksUntilTicksAndLine(0, 0), 0u);

  RunCPUTicks(1);
  u32 ticks, line;
  gpu->GetBeamPosition(&ticks, &line);
  EXPECT_EQ(line, 0u);
  EXPECT_EQ(ticks, 1u) << "one system tick is 715909 / 451584 CRTC ticks";

  // Just behind the beam: almost a whole frame.
  const double frame_ticks = 1541030400.0 * 263.0 / NTSC_SUBTICKS_PER_TICK;
  const u64 until = gpu->GetSystemTicksUntilTicksAndLine(0, 0);
  // One system tick has passed since the beam stood at the target, so about 566119.8 ticks remain.
  // The limits accept rounding either way.
  EXPECT_GT(static_cast<double>(until), frame_ticks - 2.0);
  EXPECT_LT(static_cast<double>(until), frame_ticks);

  const u32 width = gpu->crtc_state.display_width;
  EXPECT_FALSE(
      gpu->ConvertDisplayCoordinatesToBeamTicksAndLines(static_cast<float>(width), 10.0f, 1.0f, &ticks, &line));
  EXPECT_FALSE(gpu->ConvertDisplayCoordinatesToBeamTicksAndLines(-1.0f, 10.0f, 1.0f, &ticks, &line));
  ASSERT_TRUE(
      gpu->ConvertDisplayCoordinatesToBeamTicksAndLines(static_cast<float>(width - 1), 10.0f, 1.0f, &ticks, &line));
  // The last column of 256 is 255, which starts at 608 + 2550 = 3158. Column 256 is already
  // outside, as the first check shows.
  EXPECT_EQ(ticks, 608u + (width - 1) * 10u);
  EXPECT_EQ(line, 24u + 10u);
}

TEST_F(GPUTest, EachFrameEndsOnceAtVerticalBlank)
{
  Create(false);
  const u32 updates = gpu->display_updates;
  const s32 frame = static_cast<s32>(1541030400.0 * 263.0 / NTSC_SUBTICKS_PER_TICK);
  u32 vblank_irqs = 0;
  // A step is 5661 ticks, so 1000 steps fall about 200 ticks short of ten frames. Depending on the
  // phase, nine or ten blanks fit.
  for (u32 i = 0; i < 10 * 100; i++)
  {
    RunCPUTicks(frame / 100);
    if (InterruptController::ReadRegister(0) & 1u)
    {
      vblank_irqs++;
      // Writing 0 to a status bit acknowledges it and writing 1 keeps it. Without this, one blank
      // would be counted again at every later step.
      InterruptController::WriteRegister(0, ~1u);
    }
  }
  EXPECT_GE(vblank_irqs, 9u);
  EXPECT_LE(vblank_irqs, 10u);
  EXPECT_EQ(gpu->display_updates - updates, vblank_irqs);
}

// A display range that never enters vertical blank, or never leaves it, still ends one frame per field: the
// console's video timing runs whatever the range holds.
TEST_F(GPUTest, FramesKeepEndingWhateverTheVerticalDisplayRange)
{
  const struct
  {
    const char* name;
    bool pal;
    u32 gp1_08;
    // The start is in bits 0-9 of the GP1(07h) word and the end in bits 10-19: 40100h is 256 and
    // 256, and FFC10h is 16 and 1023.
    u32 gp1_07;
    double lines_per_field;
  } cases[] = {
      {"Y1 = Y2", false, 0x08000000, 0x07040100, 263.0},
      {"Y1 = Y2 = 0", false, 0x08000000, 0x07000000, 263.0},
      {"both ends clamped past the last line", false, 0x08000000, 0x070FFFFF, 263.0},
      {"end past the last line of an interlaced field", false, 0x08000020, 0x070FFC10, 262.5},
      {"PAL end past the last line of an interlaced field", true, 0x08000028, 0x070FFC10, 312.5},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The global pointer is cleared before its object is destroyed, so it never dangles while the
    // next one is created.
    g_gpu = nullptr;
    gpu.reset();
    Create(c.pal);
    GP1Write(c.gp1_08);
    GP1Write(c.gp1_07);
    const double subticks = c.pal ? 709379.0 : NTSC_SUBTICKS_PER_TICK;
    const double line = c.pal ? 1537643520.0 : 1541030400.0;
    const s32 field = static_cast<s32>(line * c.lines_per_field / subticks);
    // The field the writes landed in first.
    RunCPUTicks(field);
    const u32 updates = gpu->display_updates;
    for (u32 i = 0; i < 10 * 10; i++)
      RunCPUTicks(field / 10);
    // The step is rounded down and interlaced fields differ by a line, so ten fields' worth of
    // ticks may hold one end more or less.
    EXPECT_GE(gpu->display_updates - updates, 9u);
    EXPECT_LE(gpu->display_updates - updates, 11u);
  }
}

TEST_F(GPUTest, StatisticsAreAveragedPerFrameRoundingUp)
{
  Create();
  struct Case
  {
    u32 frames, writes, expected;
  };
  for (const Case& c : {Case{1, 4, 4}, Case{3, 4, 2}, Case{3, 6, 2}, Case{4, 1, 1}, Case{2, 0, 0}})
  {
    SCOPED_TRACE(c.frames);
    gpu->counter_writes = c.writes;
    gpu->counter_reads = 7;
    GPUDevice::s_stats.num_draws = 5;
    GPUDevice::s_stats.buffer_streamed = 10000;
    GPU::UpdateStatistics(c.frames);
    // The average is (n + frames - 1) / frames in whole numbers: 4 writes in 3 frames give 6 / 3 =
    // 2, 1 in 4 gives 1, and 0 stays 0. A rare event is therefore never shown as none.
    EXPECT_EQ(gpu->stats_writes, c.expected);
    EXPECT_EQ(gpu->stats_reads, (7 + c.frames - 1) / c.frames);
    EXPECT_EQ(gpu->stats_draws, (5 + c.frames - 1) / c.frames);
    EXPECT_EQ(gpu->stats_bytes_streamed, (10000u + c.frames - 1) / c.frames);
    // The update also empties the counters it has averaged, so each pass of the loop has to fill
    // them again.
    EXPECT_EQ(gpu->counter_writes, 0u);
    EXPECT_EQ(gpu->counter_reads, 0u);
    EXPECT_EQ(GPUDevice::s_stats.num_draws, 0u);
  }

  // A reset clears without averaging.
  gpu->counter_primitives = 9;
  GPUDevice::s_stats.num_uploads = 3;
  gpu->ResetStatistics();
  EXPECT_EQ(gpu->counter_primitives, 0u);
  EXPECT_EQ(GPUDevice::s_stats.num_uploads, 0u);
  EXPECT_EQ(gpu->stats_primitives, 0u) << "the averages stay as they were";
}

TEST_F(GPUTest, StatisticsLines)
{
  Create();
  gpu->stats_primitives = 120;
  gpu->stats_reads = 1;
  gpu->stats_copies = 2;
  gpu->stats_writes = 3;
  SmallString line;
  gpu->GetStatsString(line);
  EXPECT_EQ(line.view(), "None SW | 120 P | 1 R | 2 C | 3 W") << "no device";
  g_gpu_device = std::make_unique<FakeGPUDevice>(RenderAPI::Vulkan);
  gpu->GetStatsString(line);
  EXPECT_EQ(line.view(), "Vulkan SW | 120 P | 1 R | 2 C | 3 W");
  g_gpu_device.reset();

  // The usage is a static shared by the whole process, so it is put back after the cases have
  // overwritten it.
  const size_t saved_usage = GPUDevice::s_total_vram_usage;
  struct Case
  {
    size_t vram;
    u64 streamed;
    const char* expected;
  };
  // Both sizes round up to whole units: one byte over 1 MB reads as 2 MB, and 1025 bytes as 2 KB.
  for (const Case& c :
       {Case{1048577, 1025, "2 MB VRAM | 2 KB STR | 4 TC | 5 TU"},
        Case{1048576, 1024, "1 MB VRAM | 1 KB STR | 4 TC | 5 TU"}, Case{0, 0, "0 MB VRAM | 0 KB STR | 4 TC | 5 TU"}})
  {
    GPUDevice::s_total_vram_usage = c.vram;
    gpu->stats_bytes_streamed = c.streamed;
    gpu->stats_texture_copies = 4;
    gpu->stats_uploads = 5;
    gpu->GetMemoryStatsString(line);
    EXPECT_EQ(line.view(), c.expected);
  }
  GPUDevice::s_total_vram_usage = saved_usage;
}

} // namespace

TEST(GPUVRAMStorage, HasRoomAroundItForTheBlockRasteriser)
{
  // Page-aligned for the hardware renderer's memory import.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(g_vram) % 4096, 0u);
  // Blocks may be read and rewritten just outside VRAM; 16-bit texels are read far past its last row.
  volatile u16* before = g_vram - 4096 / sizeof(u16);
  // The last 16-bit texel of the 1 MB that follows VRAM.
  volatile u16* after = g_vram + VRAM_WIDTH * VRAM_HEIGHT + (1024 * 1024) / sizeof(u16) - 1;
  // Reading each value and writing it back proves that the memory can be read and written, yet
  // changes nothing. volatile keeps the compiler from dropping the accesses.
  const u16 b = *before, a = *after;
  *before = b;
  *after = a;
}
