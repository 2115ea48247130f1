/*
 * Feeds GP0 and GP1 words to the GPU and checks what reaches a recording back end, how many ticks
 * the commands add and what state and log lines they leave. Most tests send words through Send(),
 * pick out the recorded calls of one kind with Work() and read costs with TicksOf(). The fixture
 * lets decoding run far ahead of CPU time, so a complete command takes effect without the clock
 * moving. Recorded calls pile up during a test, so several tests clear the list between their
 * steps.
 */
#include "util/image.h"

#include "core/gpu/gpu.h"

#include "support/gpu_fixture.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <limits>
#include <vector>

namespace
{

using Op = RecordingGPUBackend::Op;
using Call = RecordingGPUBackend::Call;

// Packs a vertex as x in bits 0-10 and y in bits 16-26, both in two's complement. The masks keep a
// negative x out of the upper half: Pos(-512, 0) gives 0x00000600.
constexpr u32 Pos(s32 x, s32 y)
{
  return (static_cast<u32>(x) & 0x7FFu) | ((static_cast<u32>(y) & 0x7FFu) << 16);
}

class GPUCommandsTest : public GPUFixture
{
protected:
  void SetUp() override
  {
    GPUFixture::SetUp();
    Create(false);
    // Decoding runs ahead of time without limit unless a test is about the limit.
    gpu->max_run_ahead = std::numeric_limits<s32>::max() / 2;
    // The back end hears of this area only with the first primitive, so that call can still show
    // up after the ClearCalls() below. Work() filters by kind, which keeps it out of the counts.
    SetDrawingArea(0, 0, 1023, 511);
    Backend().ClearCalls();
  }

  void Send(std::initializer_list<u32> words)
  {
    for (u32 word : words)
      GP0Write(word);
  }

  // As DMA channel 2 delivers them: each word with the RAM address it came from, then the end of the block.
  void SendByDMA(const std::vector<u32>& words, u32 address)
  {
    for (u32 word : words)
    {
      // An entry holds the address in the upper 32 bits and the word in the lower: 0x20000000 from
      // 0x1000 becomes 0x0000100020000000. Nothing drains the FIFO between these pushes, so the
      // whole list has to fit in it.
      gpu->fifo.Push((static_cast<u64>(address) << 32) | word);
      address += 4;
    }
    gpu->EndDMAWrite();
  }

  // Bounds are inclusive, with x from bit 0 and y from bit 10. They are not masked, so an x above
  // 1023 would spill into y. The full area (0, 0, 1023, 511) gives 0xE3000000 and 0xE407FFFF.
  void SetDrawingArea(u32 left, u32 top, u32 right, u32 bottom)
  {
    Send({0xE3000000u | (top << 10) | left, 0xE4000000u | (bottom << 10) | right});
  }

  // Keeps the recorded order. Moving the calls out relies on GetCalls() handing over a list of its
  // own: some tests call Work() twice for the same kind and read the records from the second
  // result.
  std::vector<Call> Work(Op op) const
  {
    std::vector<Call> ret;
    for (Call& call : gpu->GetBackend().GetCalls())
    {
      if (call.op == op)
        ret.push_back(std::move(call));
    }
    return ret;
  }

  // The ticks a list of words adds.
  s32 TicksOf(std::initializer_list<u32> words)
  {
    // The difference is the full cost only while the commands run at once and no CPU time passes
    // in between. With a small max_run_ahead a command could stay in the FIFO and add nothing yet.
    const s32 before = gpu->pending_command_ticks;
    Send(words);
    return gpu->pending_command_ticks - before;
  }
};

// Word counts from the command set itself (t = textured, s = shaded, q = quad), written out apart from the code.
u32 ExpectedWordCount(u32 code)
{
  // Fill: command with colour, position, size.
  if (code == 0x02)
    return 3;
  if (code < 0x20)
    return 1;
  if (code < 0x40)
  {
    static constexpr u32 polygon[8] = {
        4, 7, 5, 9, // flat: triangle, textured triangle, quad, textured quad
        6, 9, 8, 12 // shaded
    };
    // The bits form the table index as shaded 4, quad 2, textured 1. For 0x3C all three are set,
    // so the index is 7 and the count 12.
    const bool t = code & 0x04, q = code & 0x08, s = code & 0x10;
    return polygon[(s ? 4 : 0) + (q ? 2 : 0) + (t ? 1 : 0)];
  }
  // Lines count their first segment only: two positions, and a second colour word if shaded. The
  // further vertices of a polyline are not part of the count.
  if (code < 0x60)
    return (code & 0x10) ? 4 : 3;
  if (code < 0x80)
  {
    const bool t = code & 0x04;
    // Bits 3-4 select the size, and only 0 takes it from an extra word. 0x64 is textured with size
    // 0, so 2 + 1 + 1 = 4 words.
    const bool variable = ((code >> 3) & 3) == 0;
    return 2 + (t ? 1 : 0) + (variable ? 1 : 0);
  }
  if (code < 0xA0)
    return 4;
  // CPU to VRAM and VRAM to CPU transfers count command, position and size. The pixel words that
  // follow a 0xA0 command are left out.
  if (code < 0xE0)
    return 3;
  return 1;
}

// Only polygons hold words. A triangle holds its whole length, while a quad holds one word more
// than the matching triangle has: 4 + 1, 7 + 1, 6 + 1 and 9 + 1. So 0x2C, a flat textured quad, is
// 9 words long but holds 8.
u32 ExpectedHeldWords(u32 code)
{
  if (code < 0x20 || code >= 0x40)
    return 0;
  const bool t = code & 0x04, q = code & 0x08, s = code & 0x10;
  if (q)
    return std::array<u32, 4>{5, 8, 7, 10}[(s ? 2 : 0) + (t ? 1 : 0)];
  return ExpectedWordCount(code);
}

// The loop compares the GPU with the helpers above over the whole byte range. The literal counts
// at the end do not go through the helpers, so a mistake shared by helper and GPU would still show
// for those codes.
TEST(GPUCommandWordsTest, CountsAndHeldWordsOfEveryCode)
{
  for (u32 code = 0; code < 256; code++)
  {
    EXPECT_EQ(GPU::GetGP0CommandWordCount(code), ExpectedWordCount(code)) << std::hex << code;
    EXPECT_EQ(GPU::GetGP0CommandHeldWords(code), ExpectedHeldWords(code)) << std::hex << code;
  }

  // The examples: flat triangle, shaded textured quad, variable textured rectangle, fill, VRAM copy.
  EXPECT_EQ(GPU::GetGP0CommandWordCount(0x20), 4u);
  EXPECT_EQ(GPU::GetGP0CommandWordCount(0x3C), 12u);
  EXPECT_EQ(GPU::GetGP0CommandWordCount(0x64), 4u);
  EXPECT_EQ(GPU::GetGP0CommandWordCount(0x02), 3u);
  EXPECT_EQ(GPU::GetGP0CommandWordCount(0x80), 4u);
}

TEST_F(GPUCommandsTest, APolygonRunsOnlyOnItsLastWord)
{
  const std::array<u32, 4> words = {0x20112233u, Pos(0, 0), Pos(10, 0), Pos(0, 10)};
  for (size_t i = 0; i < words.size(); i++)
  {
    GP0Write(words[i]);
    if (i + 1 < words.size())
    {
      // The count is known from the first word on and stays at 4 until the command runs. After the
      // fourth word it is back to 0, which marks that no command is under way.
      EXPECT_EQ(gpu->command_total_words, 4u) << i;
      EXPECT_TRUE(Work(Op::DrawPolygon).empty()) << i;
    }
  }
  ASSERT_EQ(Work(Op::DrawPolygon).size(), 1u);
  EXPECT_EQ(gpu->command_total_words, 0u);
  EXPECT_TRUE(gpu->fifo.IsEmpty());

  // Work() returns a copy: keep it alive while the record is read.
  const auto polygons = Work(Op::DrawPolygon);
  const GPUBackendDrawPolygonCommand* cmd = polygons[0].As<GPUBackendDrawPolygonCommand>();
  EXPECT_EQ(cmd->num_vertices, 3);
  EXPECT_EQ(cmd->vertices[1].x, 10);
  EXPECT_EQ(cmd->vertices[2].y, 10);
  // A flat polygon has one colour, in the low 24 bits of its command word, and the last vertex
  // carries it as well as the first.
  EXPECT_EQ(cmd->vertices[2].color, 0x112233u);
}

TEST_F(GPUCommandsTest, UnknownCommandIsDroppedAndDecodingGoesOn)
{
  // The recorder has to exist before the words are sent, since the messages are logged while the
  // unknown command is decoded.
  ScopedLogRecorder log;
  Send({0xF0ABCDEFu, 0xE1000005u});
  EXPECT_TRUE(log.Contains("Unimplemented GP0 command 0xF0"));
  EXPECT_TRUE(log.Contains("FIFO: F0ABCDEF"));
  EXPECT_EQ(gpu->draw_mode.bits, 5u) << "the next word is a command of its own";
  EXPECT_TRUE(gpu->fifo.IsEmpty());
}

// Divisions round down. The first fill starts at x 0x25, which is masked to 0x20, and costs 10 + 1
// + 32 / 12 = 13 ticks. The empty ones cost 10 + 7 / 2 = 13 with width 0 and 10 with height 0, and
// neither reaches the back end.
TEST_F(GPUCommandsTest, FillsRoundTheWidthUpAndCostEvenWhenEmpty)
{
  // A fill takes 10 ticks, half a tick a line and a tick per 12 pixels.
  EXPECT_EQ(TicksOf({0x02123456u, (8u << 16) | 0x25u, (2u << 16) | 1u}), 10 + 2 / 2 + (16 * 2) / 12);
  std::vector<Call> fills = Work(Op::FillVRAM);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].args, (std::vector<u32>{0x20, 8, 16, 2, 0x123456})) << "x masked to 16, width 1 → 16";

  Backend().ClearCalls();
  EXPECT_EQ(TicksOf({0x02000000u, 0, (7u << 16) | 0u}), 10 + 7 / 2);
  EXPECT_EQ(TicksOf({0x02000000u, 0, (0u << 16) | 16u}), 10);
  EXPECT_TRUE(Work(Op::FillVRAM).empty());
}

TEST_F(GPUCommandsTest, CopyOntoItselfWithoutSetMaskOnlyCosts)
{
  const u32 w = 200, h = 3;
  // 50 + 29 * 3 + 3000 / 4 = 887 ticks. The same figure is expected whether or not the copy is
  // carried out.
  const s32 cost = static_cast<s32>(50 + 29 * h + (5 * w * h) / 4);
  EXPECT_EQ(TicksOf({0x80000000u, (5u << 16) | 7u, (5u << 16) | 7u, (h << 16) | w}), cost);
  EXPECT_TRUE(Work(Op::CopyVRAM).empty());

  // With the set-mask bit the copy changes the mask bits, so it runs.
  Send({0xE6000001u});
  EXPECT_EQ(TicksOf({0x80000000u, (5u << 16) | 7u, (5u << 16) | 7u, (h << 16) | w}), cost);
  ASSERT_EQ(Work(Op::CopyVRAM).size(), 1u);
  EXPECT_EQ(Work(Op::CopyVRAM)[0].args, (std::vector<u32>{7, 5, 7, 5, w, h}));
}

// A 3 x 3 block at (2, 4) has 9 pixels, two to a word, so it needs 5 data words. Two words bring 4
// pixels: the first three make up a line and are sent as little-endian bytes.
TEST_F(GPUCommandsTest, CPUToVRAMCutAfterTwoWordsSendsOneFullLine)
{
  ScopedLogRecorder log;
  Send({0xA0000000u, (4u << 16) | 2u, (3u << 16) | 3u, 0x00020001u, 0x00040003u});
  EXPECT_EQ(gpu->blitter_state, GPU::BlitterState::WritingVRAM);
  GP1Write(0x01000000);
  EXPECT_EQ(gpu->blitter_state, GPU::BlitterState::Idle);

  const std::vector<Call> updates = Work(Op::UpdateVRAM);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].args, (std::vector<u32>{2, 4, 3, 1}));
  EXPECT_EQ(updates[0].bytes, (std::vector<u8>{1, 0, 2, 0, 3, 0})) << "the fourth pixel is dropped";
  EXPECT_TRUE(
      log.Contains("Partial VRAM write - transfer finished with 3 of 5 words remaining (1 full rows, 0 last row)"));
}

// One word brings 2 of the 3 pixels of the first line. GP1 command 0x01 ends the transfer and
// sends them as a 2 x 1 update, while GP1 command 0x00 discards them.
TEST_F(GPUCommandsTest, CPUToVRAMCutAfterOneWordSendsThePartialLineOnlyOnCommandBufferReset)
{
  const std::initializer_list<u32> start = {0xA0000000u, (4u << 16) | 2u, (3u << 16) | 3u, 0x00020001u};
  {
    ScopedLogRecorder log;
    Send(start);
    GP1Write(0x01000000);
    const std::vector<Call> updates = Work(Op::UpdateVRAM);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].args, (std::vector<u32>{2, 4, 2, 1}));
    EXPECT_TRUE(
        log.Contains("Partial VRAM write - transfer finished with 4 of 5 words remaining (0 full rows, 2 last row)"));
  }

  // Without this the update from the first half would still be in the list and the check for no
  // update would fail.
  Backend().ClearCalls();
  Send(start);
  GP1Write(0x00000000);
  EXPECT_TRUE(Work(Op::UpdateVRAM).empty()) << "a reset drops the partial line";
  EXPECT_EQ(gpu->blitter_state, GPU::BlitterState::Idle);
}

// An odd pixel count is rounded up to whole words, so one pixel takes a word whose upper half is
// unused. If the transfer waited for more, it would swallow the draw mode command behind it as
// pixel data.
TEST_F(GPUCommandsTest, OnePixelTransferTakesOneDataWord)
{
  Send({0xA0000000u, 0, (1u << 16) | 1u, 0x0000ABCDu, 0xE1000003u});
  const std::vector<Call> updates = Work(Op::UpdateVRAM);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].bytes, (std::vector<u8>{0xCD, 0xAB}));
  EXPECT_EQ(gpu->draw_mode.bits, 3u) << "the next word is a command again";
}

TEST_F(GPUCommandsTest, AllOnesTransferSizeIsRefused)
{
  ScopedLogRecorder log;
  // The state has to stay Idle here: a transfer accepted with this size would take the words that
  // follow as pixels.
  Send({0xA0000000u, (7u << 16) | 5u, 0xFFFFFFFFu});
  EXPECT_TRUE(log.Contains("Ignoring likely-invalid VRAM write to (5,7)"));
  EXPECT_EQ(gpu->blitter_state, GPU::BlitterState::Idle);
}

// A shaded vertex starts with its colour word: only those words (all words of a flat line) can end the line, so a
// position that matches the pattern is a position.
TEST_F(GPUCommandsTest, PolyLinesTestOnlyTheWordsThatStartAVertex)
{
  constexpr u32 TERMINATOR = 0x55555555u;
  const u32 matching_position = 0x50005000u; // x 0x000, y 0x000 under the 11-bit masks
  Send(
      {0x58000001u, Pos(0, 0), 0x000002u, Pos(10, 0), 0x000003u, matching_position, 0x000004u, Pos(30, 0), TERMINATOR});
  EXPECT_EQ(gpu->blitter_state, GPU::BlitterState::Idle);

  std::vector<Call> lines = Work(Op::DrawLine);
  ASSERT_EQ(lines.size(), 1u);
  const GPUBackendDrawLineCommand* cmd = lines[0].As<GPUBackendDrawLineCommand>();
  ASSERT_EQ(cmd->num_vertices, 4) << "the position word matching the pattern did not end the line";
  EXPECT_EQ(cmd->vertices[0].color, 0x000001u);
  EXPECT_EQ(cmd->vertices[2].color, 0x000003u);
  EXPECT_EQ(cmd->vertices[2].x, 0);
  EXPECT_EQ(cmd->vertices[2].y, 0);
  EXPECT_EQ(cmd->vertices[3].x, 30);

  // A flat line tests every word.
  Backend().ClearCalls();
  // The fourth word after the command has the end pattern in the upper four bits of both halves,
  // so three vertices remain. The same value was a position in the shaded line above.
  Send({0x48000007u, Pos(0, 0), Pos(10, 0), Pos(20, 5), 0x50005000u});
  lines = Work(Op::DrawLine);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].As<GPUBackendDrawLineCommand>()->num_vertices, 3);
  EXPECT_EQ(gpu->blitter_state, GPU::BlitterState::Idle);

  // The terminator in the colour's place ends a shaded line at once, after the first segment too.
  Backend().ClearCalls();
  Send({0x58000001u, Pos(0, 0), 0x000002u, Pos(10, 0), TERMINATOR});
  lines = Work(Op::DrawLine);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].As<GPUBackendDrawLineCommand>()->num_vertices, 2);
}

TEST_F(GPUCommandsTest, LongPolyLineIsDrawnInPiecesOfBufferedVertices)
{
  std::vector<u32> words = {0x58000000u, Pos(0, 0)};
  // A piece holds up to 1024 vertices and the next one repeats the last of them. The first record
  // has vertices 0 to 1023 and the second 1023 to 1099, which is 1100 - 1023 = 77.
  constexpr u32 VERTICES = 1100;
  for (u32 i = 1; i < VERTICES; i++)
  {
    words.push_back(0x000100u + i);
    // Vertex 1023 lies at (511, 1) and vertex 1024 at (0, 2). The colours 0x100 + i differ for
    // each vertex, so they show exactly where the second piece begins.
    words.push_back(Pos(static_cast<s32>(i % 512), static_cast<s32>(i / 512)));
  }
  words.push_back(0x55555555u);
  for (u32 word : words)
    GP0Write(word);

  const std::vector<Call> lines = Work(Op::DrawLine);
  ASSERT_EQ(lines.size(), 2u);
  const GPUBackendDrawLineCommand* first = lines[0].As<GPUBackendDrawLineCommand>();
  const GPUBackendDrawLineCommand* second = lines[1].As<GPUBackendDrawLineCommand>();
  ASSERT_EQ(first->num_vertices, 1024);
  EXPECT_EQ(first->vertices[1023].color, 0x000100u + 1023);

  // The next piece starts at the last vertex drawn, with its colour.
  ASSERT_EQ(second->num_vertices, VERTICES - 1023);
  EXPECT_EQ(second->vertices[0].x, first->vertices[1023].x);
  EXPECT_EQ(second->vertices[0].y, first->vertices[1023].y);
  EXPECT_EQ(second->vertices[0].color, 0x000100u + 1023);
  EXPECT_EQ(second->vertices[1].color, 0x000100u + 1024);
}

// The totals, with divisions rounded down, are 50 + 20 + 25 = 95 for the triangle, 50 + 36 = 86
// for the rectangle and 60 + 21 + 24 = 105 for the line. The line counts both end points, so 20 by
// 5 becomes 21 by 6.
TEST_F(GPUCommandsTest, DrawingCosts)
{
  // Flat opaque triangle: setup 50, then 10 lines × 2 + (50 pixels × 2 + 3) / 4.
  EXPECT_EQ(TicksOf({0x20000000u, Pos(0, 0), Pos(10, 0), Pos(0, 10)}), 50 + 10 * 2 + (50 * 2 + 3) / 4);

  // 4 × 8 opaque untextured rectangle: 50, then (8 × 36 + 7) / 8 with the narrow line cost raised to 36.
  EXPECT_EQ(TicksOf({0x60000000u, Pos(0, 0), (8u << 16) | 4u}), 50 + (8 * 36 + 7) / 8);

  // A line: setup 60, then the longer side plus (16 × height + 3) / 4.
  EXPECT_EQ(TicksOf({0x40000000u, Pos(0, 0), Pos(20, 5)}), 60 + 21 + (16 * 6 + 3) / 4);
}

TEST_F(GPUCommandsTest, InterlacedRectangleOfOneLineCountsOneLine)
{
  GP1Write(0x08000024); // 480 lines, interlaced
  // Interlaced rendering needs bits 19 (480 lines) and 22 (interlace) set and bit 10 (drawing to
  // the displayed field) clear. Without this state the halved heights below would not apply.
  ASSERT_EQ(gpu->gpustat & 0x480400u, 0x480000u);
  // Half the lines are counted, but at least one: height 1 stays 1 and costs 50 + 5 = 55, height 8
  // becomes 4 and costs 50 + 18 = 68.
  EXPECT_EQ(TicksOf({0x60000000u, Pos(0, 0), (1u << 16) | 4u}), 50 + (1 * 36 + 7) / 8);
  EXPECT_EQ(TicksOf({0x60000000u, Pos(0, 0), (8u << 16) | 4u}), 50 + (4 * 36 + 7) / 8);
}

TEST_F(GPUCommandsTest, CommandBufferResetClearsPendingDrawingTime)
{
  Send({0x20000000u, Pos(0, 0), Pos(100, 0), Pos(0, 100)});
  ASSERT_GT(gpu->pending_command_ticks, 0);
  EXPECT_TRUE(gpu->command_tick_event->IsActive());
  // Bit 26 of GPUSTAT is set when the GPU is ready for a command word, so it reads 0 while drawing
  // time is pending and 1 once the reset has cleared it.
  EXPECT_EQ(ReadGPUSTAT() & (1u << 26), 0u) << "busy while drawing";

  GP1Write(0x01000000);
  EXPECT_EQ(gpu->pending_command_ticks, 0);
  EXPECT_FALSE(gpu->command_tick_event->IsActive());
  EXPECT_NE(ReadGPUSTAT() & (1u << 26), 0u);
}

TEST_F(GPUCommandsTest, WithoutRunAheadDecodingWaitsForTheDrawingTime)
{
  gpu->max_run_ahead = 0;
  // The drawing area commands in SetUp() left ticks pending. They must run off first, or the first
  // command below would wait as well.
  RunCPUTicks(100);
  ASSERT_EQ(gpu->pending_command_ticks, 0);
  Send({0xE1000001u, 0xE1000002u});
  EXPECT_EQ(gpu->draw_mode.bits, 1u);
  EXPECT_EQ(gpu->fifo.GetSize(), 1u) << "the second command waits while a tick is pending";

  RunCPUTicks(2);
  EXPECT_EQ(gpu->draw_mode.bits, 2u);
  EXPECT_TRUE(gpu->fifo.IsEmpty());
}

// The limit applies to the distance between vertices: 512 - (-512) = 1024 is too far, 511 - (-512)
// = 1023 still passes. The negative x also has to survive the trip through its 11-bit field.
TEST_F(GPUCommandsTest, OversizedPolygonsAreNeitherDrawnNorCosted)
{
  // 1025 pixels wide (x -512 to 512): only the setup.
  EXPECT_EQ(TicksOf({0x20000000u, Pos(-512, 0), Pos(512, 0), Pos(0, 10)}), 50);
  EXPECT_TRUE(Work(Op::DrawPolygon).empty());

  // 1024 wide: drawn and costed.
  EXPECT_GT(TicksOf({0x20000000u, Pos(-512, 0), Pos(511, 0), Pos(0, 10)}), 50);
  EXPECT_EQ(Work(Op::DrawPolygon).size(), 1u);
}

TEST_F(GPUCommandsTest, PolygonsOutsideTheDrawingAreaCostOnlyTheirSetup)
{
  SetDrawingArea(0, 0, 99, 99);
  Backend().ClearCalls();
  EXPECT_EQ(TicksOf({0x20000000u, Pos(200, 200), Pos(210, 200), Pos(200, 210)}), 50);
  EXPECT_TRUE(Work(Op::DrawPolygon).empty());

  // A quad whose first triangle is outside and whose second reaches in is drawn.
  Send({0x28000000u, Pos(-100, -100), Pos(-10, -100), Pos(-100, -10), Pos(50, 50)});
  ASSERT_EQ(Work(Op::DrawPolygon).size(), 1u);
  EXPECT_EQ(Work(Op::DrawPolygon)[0].As<GPUBackendDrawPolygonCommand>()->num_vertices, 4);
}

TEST_F(GPUCommandsTest, RectangleOffsetWrapsInElevenBits)
{
  Send({0xE5000000u | 10u});
  // 1020 + 10 = 1030 does not fit a signed 11-bit value and becomes 1030 - 2048 = -1018. The width
  // of 1023 brings the right edge back to x 4, inside the drawing area, so the rectangle is still
  // drawn.
  Send({0x60000000u, Pos(1020, 0), (1u << 16) | 1023u});
  const std::vector<Call> rects = Work(Op::DrawRectangle);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0].As<GPUBackendDrawRectangleCommand>()->x, -1018);

  // Polygons take the offset without the wrap.
  Send({0x20000000u, Pos(1020, 0), Pos(1000, 10), Pos(1010, 0)});
  ASSERT_EQ(Work(Op::DrawPolygon).size(), 1u);
  EXPECT_EQ(Work(Op::DrawPolygon)[0].As<GPUBackendDrawPolygonCommand>()->vertices[0].x, 1030);
}

TEST_F(GPUCommandsTest, RecordsCarryTheParameterBits)
{
  GP1Write(0x08000024); // 480i
  Send({0xE6000003u});  // set and check mask
  // Set by hand after the display mode write, so the flag is known when the two records are made.
  gpu->crtc_state.active_line_lsb = 1;
  Send({0x60000000u, Pos(0, 0), (2u << 16) | 2u});
  Send({0x02000000u, 0, (1u << 16) | 16u});

  const std::vector<Call> rects = Work(Op::DrawRectangle);
  ASSERT_EQ(rects.size(), 1u);
  const GPUBackendCommandParameters params = rects[0].params;
  EXPECT_TRUE(params.interlaced_rendering);
  EXPECT_TRUE(params.active_line_lsb);
  EXPECT_TRUE(params.set_mask_while_drawing);
  EXPECT_TRUE(params.check_mask_before_draw);
  ASSERT_EQ(Work(Op::FillVRAM).size(), 1u);
  EXPECT_EQ(Work(Op::FillVRAM)[0].params.bits, 0x0F);

  // With interlacing forced off, or drawing to the displayed field allowed, no interlaced rendering.
  Backend().ClearCalls();
  // This sets bit 10 of the status, drawing to the displayed field, while the 480-line interlaced
  // mode stays on.
  Send({0xE1000400u});
  Send({0x60000000u, Pos(0, 0), (2u << 16) | 2u});
  EXPECT_FALSE(Work(Op::DrawRectangle)[0].params.interlaced_rendering);
}

TEST_F(GPUCommandsTest, TextureFlagsAreSentOnceAndTheDrawingAreaBeforeTheNextPrimitive)
{
  // A new texture page and a new window mark the next draw only.
  Send({0xE1000005u, 0xE2000021u});
  Send({0x20000000u, Pos(0, 0), Pos(10, 0), Pos(0, 10)});
  Send({0x20000000u, Pos(0, 0), Pos(10, 0), Pos(0, 10)});
  std::vector<Call> polys = Work(Op::DrawPolygon);
  ASSERT_EQ(polys.size(), 2u);
  EXPECT_TRUE(polys[0].params.texture_changed);
  EXPECT_TRUE(polys[0].params.texture_window_changed);
  EXPECT_FALSE(polys[1].params.texture_changed);
  EXPECT_FALSE(polys[1].params.texture_window_changed);
  EXPECT_FALSE(gpu->texture_changed);
  const GPUBackendDrawPolygonCommand* cmd = polys[0].As<GPUBackendDrawPolygonCommand>();
  EXPECT_EQ(cmd->draw_mode.bits, 5u);
  // 0xE2000021 holds mask 1 for x in bits 0-4 and for y in bits 5-9. A mask step is 8 texels, so
  // both AND values are ~8 = 0xF7.
  EXPECT_EQ(cmd->window.and_x, static_cast<u8>(~(1u * 8)));
  EXPECT_EQ(cmd->window.and_y, static_cast<u8>(~(1u * 8)));

  // A drawing-area change goes to the back end ahead of the next primitive, not before.
  Backend().ClearCalls();
  SetDrawingArea(1, 2, 300, 200);
  EXPECT_TRUE(Backend().GetWork().empty());
  Send({0x20000000u, Pos(0, 0), Pos(10, 0), Pos(0, 10)});
  const std::vector<Call> work = Backend().GetWork();
  ASSERT_EQ(work.size(), 2u);
  EXPECT_EQ(work[0].op, Op::DrawingAreaChanged);
  EXPECT_EQ(work[0].args, (std::vector<u32>{1, 2, 300, 200}));
  EXPECT_EQ(work[1].op, Op::DrawPolygon);
}

TEST_F(GPUCommandsTest, TexturedPolygonTakesPageAndPaletteFromItsWords)
{
  // Shaded textured triangle: palette in the first texcoord word, page in the second.
  const u32 page = 0x0095; // x 5, y 1, 8-bit texture mode
  const u32 clut = (10u << 6) | 3u;
  // The command word carries the first vertex's colour. After it come position and texcoord, then
  // colour, position and texcoord for each of the other two vertices. The upper half of the last
  // texcoord word has no use.
  Send({0x34000000u, Pos(0, 0), (clut << 16) | 0x0201u, 0x00FF00u, Pos(10, 0), (page << 16) | 0x0403u, 0x0000FFu,
        Pos(0, 10), 0x0605u});
  // The polygon's page word replaces the low nine bits of the draw mode, so only those are
  // compared.
  EXPECT_EQ(gpu->draw_mode.bits & 0x1FFu, page);
  EXPECT_EQ(gpu->palette.bits, clut);
  ASSERT_EQ(Work(Op::UpdateCLUT).size(), 1u);
  EXPECT_EQ(Work(Op::UpdateCLUT)[0].args, (std::vector<u32>{clut, 1}));

  const std::vector<Call> polys = Work(Op::DrawPolygon);
  ASSERT_EQ(polys.size(), 1u);
  const GPUBackendDrawPolygonCommand* cmd = polys[0].As<GPUBackendDrawPolygonCommand>();
  EXPECT_EQ(cmd->vertices[0].texcoord, 0x0201);
  EXPECT_EQ(cmd->vertices[1].texcoord, 0x0403);
  EXPECT_EQ(cmd->vertices[1].color, 0x00FF00u);
  EXPECT_EQ(cmd->vertices[2].color, 0x0000FFu);
  EXPECT_EQ(cmd->palette.bits, clut);
}

TEST_F(GPUCommandsTest, WordsByDMADecodeAsByThePort)
{
  // A polygon of 4 words and a rectangle of 3 go out as one block, so decoding also has to find
  // the command boundary inside it.
  SendByDMA({0x20000000u, Pos(0, 0), Pos(10, 0), Pos(0, 10), 0x60000000u, Pos(1, 2), (3u << 16) | 4u}, 0x1000);
  EXPECT_EQ(Work(Op::DrawPolygon).size(), 1u);
  const std::vector<Call> rects = Work(Op::DrawRectangle);
  ASSERT_EQ(rects.size(), 1u);
  const GPUBackendDrawRectangleCommand* rect = rects[0].As<GPUBackendDrawRectangleCommand>();
  EXPECT_EQ(rect->x, 1);
  EXPECT_EQ(rect->y, 2);
  EXPECT_EQ(rect->width, 4);
  EXPECT_EQ(rect->height, 3);
}

TEST_F(GPUCommandsTest, PreciseBackEndsGetPreciseRecords)
{
  // With this set, the draws arrive as the precise kinds. Plain integer vertices come through with
  // x equal to native_x and w at 1.
  Backend().takes_precise = true;
  Send({0x20000000u, Pos(0, 0), Pos(10, 0), Pos(0, 10)});
  Send({0x40000000u, Pos(0, 0), Pos(10, 5)});
  ASSERT_EQ(Work(Op::DrawPrecisePolygon).size(), 1u);
  const auto polygons = Work(Op::DrawPrecisePolygon);
  const GPUBackendDrawPrecisePolygonCommand* poly = polygons[0].As<GPUBackendDrawPrecisePolygonCommand>();
  EXPECT_EQ(poly->vertices[1].native_x, 10);
  EXPECT_EQ(poly->vertices[1].x, 10.0f);
  EXPECT_EQ(poly->vertices[1].w, 1.0f);
  ASSERT_EQ(Work(Op::DrawPreciseLine).size(), 1u);
  EXPECT_EQ(Work(Op::DrawPreciseLine)[0].As<GPUBackendDrawPreciseLineCommand>()->vertices[1].y, 5.0f);
}

// With the debug settings on, each transfer is written as an image into the working folder, opaque.
TEST_F(GPUCommandsTest, TransfersAreDumpedWhenAsked)
{
  TempDir dir;
  // The working folder belongs to the whole process. It is put back before the first ASSERT,
  // because a failing ASSERT leaves the function and later tests would run inside the temporary
  // folder.
  const std::filesystem::path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  g_settings.debug_dump_cpu_to_vram_copies = true;
  g_settings.debug_dump_vram_to_cpu_copies = true;

  // A read over the bottom-right corner wraps to row 0 and column 0, as the read itself does.
  const auto at = [](u32 x, u32 y) -> u16& { return g_vram[(y % 512) * 1024 + (x % 1024)]; };
  for (u32 y = 511; y < 513; y++)
    for (u32 x = 1022; x < 1026; x++)
      at(x, y) = static_cast<u16>((x % 1024) * 3 + (y % 512) * 5) & 0x7FFF;
  Send({0xA0000000u, 0, (1u << 16) | 2u, (31u << 16) | (31u << 5)});
  Send({0xC0000000u, (511u << 16) | 1022u, (2u << 16) | 4u});

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order. Sorted, the "cpu_" name comes before the "vram_" one.
  std::sort(names.begin(), names.end());
  std::filesystem::current_path(old_cwd);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0].starts_with("cpu_to_vram_copy_") && names[0].ends_with(".png")) << names[0];
  EXPECT_TRUE(names[1].starts_with("vram_to_cpu_copy_") && names[1].ends_with(".png")) << names[1];

  const auto rgba = [](u16 p)
  {
    // Widens 5 bits to 8 so that the ends map exactly: 0 gives 23 >> 6 = 0 and 31 gives 16360 >> 6
    // = 255. Red goes into the lowest byte.
    const auto c = [](u32 v) { return (v * 527 + 23) >> 6; };
    return c(p & 31) | (c((p >> 5) & 31) << 8) | (c((p >> 10) & 31) << 16) | 0xFF000000u;
  };
  RGBA8Image written;
  ASSERT_TRUE(written.LoadFromFile(dir.Join(names[0]).c_str()));
  ASSERT_EQ(written.GetWidth(), 2u);
  ASSERT_EQ(written.GetHeight(), 1u);
  EXPECT_EQ(written.GetPixels()[0], rgba(31 << 5));
  EXPECT_EQ(written.GetPixels()[1], rgba(31));

  RGBA8Image read;
  ASSERT_TRUE(read.LoadFromFile(dir.Join(names[1]).c_str()));
  ASSERT_EQ(read.GetWidth(), 4u);
  ASSERT_EQ(read.GetHeight(), 2u);
  // Expected pixels are read from g_vram after both transfers. The write at (0, 0) covers part of
  // the wrapped corner, and the comparison holds whether or not it changed VRAM.
  for (u32 row = 0; row < 2; row++)
    for (u32 col = 0; col < 4; col++)
      EXPECT_EQ(read.GetPixels()[row * 4 + col], rgba(at(1022 + col, 511 + row))) << col << "," << row;
}

} // namespace
