#include "core/hw/mdec.h"

#include "common/file_system.h"

#include "util/state_wrapper.h"

#include "core/cpu/cpu_core.h"
#include "core/hw/bus.h"
#include "core/hw/dma.h"
#include "core/seams/link_seams.h"
#include "core/seams/mdec_seams.h"
#include "core/system/settings.h"
#include "core/system/timing_event.h"

#include "support/cpu_test_machine.h"
#include "support/imgui_frame.h"
#include "support/log_recorder.h"
#include "support/mdec_encoder.h"
#include "support/scheduler_ticks.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

namespace E = MDECEncoder;

namespace
{

// Data-out FIFO empty (bit 31), current block 4 (bits 16-18); the parameter count reads 0 until a command is taken,
// as on the console.
constexpr u32 STATUS_AFTER_RESET = 0x80040000u;
// The same once a command has run: no parameter words left (0xFFFF).
constexpr u32 STATUS_IDLE = 0x8004FFFFu;
// A stream version newer than every version gate of the decoder's state.
constexpr u32 CURRENT_VERSION = 100;
// The decoder's delay from a converted macroblock until its pixels can be read (mdec.cpp).
constexpr s32 COPY_OUT_TICKS = 2688;

// Counted by core/seams/mdec_seams.cpp.
u32& s_disable_speedup_calls = MDECSeams::disable_read_speedup_calls;

} // namespace

namespace
{

// Every field of the decoder's save state, in stream order.
struct StateImage
{
  u32 status = 0;
  u8 active_frames = 0;
  bool enable_dma_in = false;
  bool enable_dma_out = false;
  std::vector<u16> data_in;
  std::vector<u32> data_out;
  u8 state = 0;
  u32 remaining_halfwords = 0;
  std::array<u8, 64> iq_uv{};
  std::array<u8, 64> iq_y{};
  std::array<s16, 64> scale_table{};
  std::array<std::array<s16, 64>, 6> blocks{};
  u32 current_block = 0;
  u32 current_coefficient = 64;
  u16 current_q_scale = 0;
  std::array<u32, 256> block_rgb{};
  bool event_active = false;
  bool command_taken = true;
  u32 output_block = 4;
  u32 input_unit_words = 0;
  bool coefficients_ready = false;

  void Do(StateWrapper& sw)
  {
    sw.Do(&status);
    if (sw.GetVersion() >= 91)
      sw.Do(&active_frames);
    sw.Do(&enable_dma_in);
    sw.Do(&enable_dma_out);
    sw.Do(&data_in);
    sw.Do(&data_out);
    sw.Do(&state);
    sw.Do(&remaining_halfwords);
    sw.Do(&iq_uv);
    sw.Do(&iq_y);
    sw.Do(&scale_table);
    for (auto& block : blocks)
      sw.Do(&block);
    sw.Do(&current_block);
    sw.Do(&current_coefficient);
    sw.Do(&current_q_scale);
    sw.Do(&block_rgb);
    sw.Do(&event_active);
    if (sw.GetVersion() >= 94)
      sw.Do(&command_taken);
    if (sw.GetVersion() >= 97)
      sw.Do(&output_block);
    if (sw.GetVersion() >= 98)
    {
      sw.Do(&input_unit_words);
      sw.Do(&coefficients_ready);
    }
  }
};

std::vector<u8> Serialize(StateImage image, u32 version = CURRENT_VERSION)
{
  std::vector<u8> buffer(16384);
  StateWrapper sw(std::span<u8>(buffer), StateWrapper::Mode::Write, version);
  image.Do(sw);
  EXPECT_FALSE(sw.HasError());
  buffer.resize(sw.GetPosition());
  return buffer;
}

StateImage Capture()
{
  std::vector<u8> buffer(16384);
  StateWrapper writer(std::span<u8>(buffer), StateWrapper::Mode::Write, CURRENT_VERSION);
  EXPECT_TRUE(MDEC::DoState(writer));
  buffer.resize(writer.GetPosition());

  StateImage image;
  StateWrapper reader(std::span<const u8>(buffer), StateWrapper::Mode::Read, CURRENT_VERSION);
  image.Do(reader);
  EXPECT_FALSE(reader.HasError());
  EXPECT_EQ(reader.GetPosition(), buffer.size());
  return image;
}

bool Restore(const StateImage& image, u32 version = CURRENT_VERSION)
{
  const std::vector<u8> buffer = Serialize(image, version);
  StateWrapper sw(std::span<const u8>(buffer), StateWrapper::Mode::Read, version);
  return MDEC::DoState(sw);
}

void WriteWords(const std::vector<u32>& words)
{
  for (u32 w : words)
    MDEC::WriteRegister(0, w);
}

u32 Status()
{
  return MDEC::ReadRegister(4);
}

std::vector<u32> ReadWords(u32 count)
{
  std::vector<u32> words(count);
  for (u32& w : words)
    w = MDEC::ReadRegister(0);
  return words;
}

// A scale matrix that leaves a block nearly unchanged: k * identity with k just below 1.0 in 1.15 fixed point.
std::array<u16, 64> NearIdentityScale()
{
  std::array<u16, 64> m{};
  for (u32 i = 0; i < 8; i++)
    m[i * 9] = 0x7FFF;
  return m;
}

void SendScale(const std::array<u16, 64>& m)
{
  MDEC::WriteRegister(0, E::SetScaleCommand());
  WriteWords(E::ScaleParameters(m));
}

void SendTables(const std::array<u8, 64>& iq_y, const std::array<u8, 64>& iq_uv)
{
  MDEC::WriteRegister(0, E::SetIqTabCommand(true));
  WriteWords(E::IqTabParameters(iq_y, &iq_uv));
}

double PSNR(const E::Image16& source, const std::vector<std::array<u8, 3>>& decoded)
{
  double sum = 0.0;
  for (u32 i = 0; i < 256; i++)
  {
    const double d[3] = {double(source[i].r) - decoded[i][0], double(source[i].g) - decoded[i][1],
                         double(source[i].b) - decoded[i][2]};
    sum += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  }
  const double mse = sum / (256.0 * 3.0);
  return (mse == 0.0) ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::vector<std::array<u8, 3>> Unpack24(const std::vector<u32>& words)
{
  std::vector<u8> bytes;
  for (u32 w : words)
  {
    for (u32 i = 0; i < 4; i++)
      bytes.push_back(static_cast<u8>(w >> (i * 8)));
  }
  std::vector<std::array<u8, 3>> pixels(bytes.size() / 3);
  for (size_t i = 0; i < pixels.size(); i++)
    pixels[i] = {bytes[i * 3], bytes[i * 3 + 1], bytes[i * 3 + 2]};
  return pixels;
}

std::vector<std::array<u8, 3>> Unpack15(const std::vector<u32>& words)
{
  std::vector<std::array<u8, 3>> pixels;
  for (u32 w : words)
  {
    for (u32 half : {w & 0xFFFFu, w >> 16})
    {
      const auto expand = [](u32 c) { return static_cast<u8>((c << 3) | (c >> 2)); };
      pixels.push_back({expand(half & 31), expand((half >> 5) & 31), expand((half >> 10) & 31)});
    }
  }
  return pixels;
}

class MDECTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    CPU::g_state = {};
    g_settings = Settings();
    TimingEvents::Initialize();
    MDEC::Initialize();
    s_disable_speedup_calls = 0;
  }

  void TearDown() override
  {
    LinkSeams::dma_set_request = nullptr;
    MDEC::Shutdown();
    TimingEvents::Shutdown();
  }

  // Sends the standard scale matrix and the encoder's tables.
  void SetUpTables()
  {
    SendScale(E::ScaleMatrix());
    SendTables(E::QuantTable(), E::QuantTable());
  }

  // Decodes one command's words through the registers and returns `out_words` output words, waiting for each
  // block by reading (the stalling path).
  std::vector<u32> DecodeByRegisters(u32 command, const std::vector<u32>& params, u32 out_words)
  {
    MDEC::WriteRegister(0, command);
    WriteWords(params);
    return ReadWords(out_words);
  }
};

TEST_F(MDECTest, StatusAfterResetAndInitialize)
{
  EXPECT_EQ(Status(), STATUS_AFTER_RESET);

  SetUpTables();
  MDEC::WriteRegister(0, E::DecodeCommand(2, true, true, 10));
  EXPECT_NE(Status(), STATUS_AFTER_RESET);
  MDEC::Reset();
  EXPECT_EQ(Status(), STATUS_AFTER_RESET);
  EXPECT_FALSE(MDEC::IsActive());
}

TEST_F(MDECTest, UnknownRegistersAreLogged)
{
  ScopedLogRecorder log;
  EXPECT_EQ(MDEC::ReadRegister(8), 0xFFFFFFFFu);
  MDEC::WriteRegister(12, 0x12345678);
  const auto read = log.Find("Unknown MDEC register read: 0x00000008");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->level, LOGLEVEL_ERROR);
  EXPECT_EQ(read->channel, "MDEC");
  EXPECT_EQ(read->function, "ReadRegister");
  const auto write = log.Find("Unknown MDEC register write: 0x0000000C <- 0x12345678");
  ASSERT_TRUE(write);
  EXPECT_EQ(write->function, "WriteRegister");
  EXPECT_EQ(Status(), STATUS_AFTER_RESET);
}

TEST_F(MDECTest, QuantisationTablesWithAndWithoutColour)
{
  std::array<u8, 64> a, b, c;
  for (u32 i = 0; i < 64; i++)
  {
    a[i] = static_cast<u8>(i + 1);
    b[i] = static_cast<u8>(200 - i);
    c[i] = static_cast<u8>(i * 3);
  }

  // Bits 25-28 of an earlier command must be replaced by the table command's zeros.
  MDEC::WriteRegister(0, E::DecodeCommand(3, true, true, 0));
  EXPECT_EQ((Status() >> 23) & 0xF, 0xFu);

  MDEC::WriteRegister(0, E::SetIqTabCommand(true));
  EXPECT_EQ((Status() >> 23) & 0xF, 0u);
  EXPECT_EQ(Status() & 0xFFFF, 31u) << "64 halfwords = 32 words still expected";
  WriteWords(E::IqTabParameters(a, &b));
  StateImage s = Capture();
  EXPECT_EQ(s.iq_y, a);
  EXPECT_EQ(s.iq_uv, b);
  EXPECT_EQ(s.state, static_cast<u8>(MDEC::State::Idle));

  MDEC::WriteRegister(0, E::SetIqTabCommand(false));
  EXPECT_EQ(Status() & 0xFFFF, 15u);
  WriteWords(E::IqTabParameters(c, nullptr));
  s = Capture();
  EXPECT_EQ(s.iq_y, c);
  EXPECT_EQ(s.iq_uv, b) << "luma-only command keeps the chroma table";
  EXPECT_EQ(Status(), STATUS_IDLE);
}

TEST_F(MDECTest, ScaleTableIsStoredTransposed)
{
  std::array<u16, 64> m;
  for (u32 i = 0; i < 64; i++)
    m[i] = static_cast<u16>(i * 1000 - 20000);
  SendScale(m);
  StateImage s = Capture();
  for (u32 r = 0; r < 8; r++)
  {
    for (u32 c = 0; c < 8; c++)
      EXPECT_EQ(s.scale_table[r * 8 + c], static_cast<s16>(m[c * 8 + r])) << r << "," << c;
  }

  MDEC::Reset();
  MDEC::SetScaleMatrix(m.data());
  EXPECT_EQ(Capture().scale_table, s.scale_table);
}

TEST_F(MDECTest, InvalidCommandSkipsItsParameters)
{
  ScopedLogRecorder log;
  const u32 saved_level = Log::GetLogLevel();
  Log::SetLogLevel(LOGLEVEL_DEV);

  std::array<u8, 64> t;
  std::iota(t.begin(), t.end(), u8(5));
  // Bits 29-31 = 0 with bits 25-28 all set and a count of 2: the next two words are skipped even though they look
  // like commands, then the table command runs.
  MDEC::WriteRegister(0, 0x1E000002u);
  EXPECT_EQ((Status() >> 23) & 0xF, 0xFu);
  EXPECT_TRUE(Status() & (1u << 29));
  EXPECT_EQ(Capture().state, static_cast<u8>(MDEC::State::NoCommand));
  MDEC::WriteRegister(0, E::SetScaleCommand());
  EXPECT_EQ(Status() & 0xFFFF, 0u) << "one parameter word left";
  MDEC::WriteRegister(0, E::SetIqTabCommand(false));
  EXPECT_EQ(Status() & (1u << 29), 0u);
  MDEC::WriteRegister(0, E::SetIqTabCommand(false));
  WriteWords(E::IqTabParameters(t, nullptr));
  EXPECT_EQ(Capture().iq_y, t);
  EXPECT_EQ(Status(), STATUS_IDLE);

  Log::SetLogLevel(static_cast<LOGLEVEL>(saved_level));
  const auto msg = log.Find("Invalid MDEC command 0x1E000002");
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->level, LOGLEVEL_DEV);
}

TEST_F(MDECTest, ControlWrite)
{
  SetUpTables();
  MDEC::WriteRegister(0, E::DecodeCommand(2, false, false, 100));
  EXPECT_TRUE(Status() & (1u << 29));

  // Reset and DMA-in enable in one write: the reset does not undo the enable.
  MDEC::WriteRegister(4, 0xC0000000u);
  StateImage s = Capture();
  EXPECT_TRUE(s.enable_dma_in);
  EXPECT_FALSE(s.enable_dma_out);
  EXPECT_EQ(s.state, static_cast<u8>(MDEC::State::Idle));
  EXPECT_EQ(Status(), STATUS_AFTER_RESET);
  EXPECT_EQ(s.iq_y, E::QuantTable()) << "tables survive the reset";

  MDEC::WriteRegister(4, 0x20000000u);
  s = Capture();
  EXPECT_FALSE(s.enable_dma_in);
  EXPECT_TRUE(s.enable_dma_out);
}

// The console's status after a reset is 80040000h: its parameter count reads 0 until a command is taken, and counts
// down to FFFFh from then on. A state saved before the field existed keeps counting as it did.
TEST_F(MDECTest, ParameterCountReadsZeroUntilACommandIsTaken)
{
  EXPECT_EQ(Status(), 0x80040000u) << "after Reset";

  MDEC::WriteRegister(0, E::SetIqTabCommand(false));
  EXPECT_EQ(Status() & 0xFFFF, 15u);
  WriteWords(E::IqTabParameters(E::QuantTable(), nullptr));
  EXPECT_EQ(Status(), 0x8004FFFFu) << "after a finished command";

  MDEC::WriteRegister(4, 0x80000000u);
  EXPECT_EQ(Status(), 0x80040000u) << "after the control register's reset";
  MDEC::WriteRegister(4, 0);
  EXPECT_EQ(Status(), 0x80040000u) << "a control write without reset takes no command";

  // An invalid command word is taken too, and its skipped words are counted.
  MDEC::WriteRegister(0, 0x00000001u);
  EXPECT_EQ(Status() & 0xFFFF, 0u) << "one word to skip";
  MDEC::WriteRegister(0, 0);
  EXPECT_EQ(Status(), 0x8004FFFFu);

  StateImage image = Capture();
  EXPECT_TRUE(image.command_taken);
  MDEC::Reset();
  image = Capture();
  EXPECT_FALSE(image.command_taken);
  image.status = 0;
  for (const u32 version : {CURRENT_VERSION, 93u})
  {
    SCOPED_TRACE(version);
    ASSERT_TRUE(Restore(image, version));
    MDEC::WriteRegister(4, 0); // recomputes the status
    EXPECT_EQ(Status(), (version >= 94) ? 0x80040000u : 0x8004FFFFu);
  }
}

// DC-only macroblock: the standard transform spreads each DC evenly, so every pixel has one colour. Both
// generations give Y 16, Cr -8, Cb 12, e.g. new Y: val 64 -> 64*16*2-8 = 2040 -> pass 1 (2040*23170)>>18 = 180
// -> pass 2 (180*23170+2^17)>>18 = 16. New G = 16 + ((((-88*12)&~31) - 183*-8 + 128)>>8) = 18; old G = 16 +
// (-5631*12 + 11703*8)/16384 = 17.
struct FlatCase
{
  bool old;
  std::array<u8, 3> unsigned24, signed24;
  u32 px15;
};

class MDECFlatTest : public MDECTest, public ::testing::WithParamInterface<FlatCase>
{
};

TEST_P(MDECFlatTest, DCOnlyMacroblockIsFlat)
{
  const FlatCase& c = GetParam();
  g_settings.use_old_mdec_routines = c.old;
  SetUpTables();
  const std::vector<u16> mb = {0x0400 | (u16(-32) & 0x3FF),
                               0xFE00,
                               0x0400 | 48,
                               0xFE00,
                               0x0400 | 64,
                               0xFE00,
                               0x0400 | 64,
                               0xFE00,
                               0x0400 | 64,
                               0xFE00,
                               0x0400 | 64,
                               0xFE00};
  const std::vector<u32> params = E::ToWords(mb);
  const u32 count = static_cast<u32>(params.size());

  for (const auto& px : Unpack24(DecodeByRegisters(E::DecodeCommand(2, false, false, count), params, 192)))
    ASSERT_EQ(px, c.unsigned24);
  for (const auto& px : Unpack24(DecodeByRegisters(E::DecodeCommand(2, true, false, count), params, 192)))
    ASSERT_EQ(px, c.signed24);
  for (u32 w : DecodeByRegisters(E::DecodeCommand(3, false, true, count), params, 128))
    ASSERT_EQ(w, (c.px15 | 0x8000) * 0x10001u);
  EXPECT_EQ(Status(), STATUS_IDLE | (0x3u << 25) | (1u << 23)) << "idle, with the last command's bits";
}

// 15-bit: new (c&~3)+4 >> 3: 133 -> 17, 146 -> 18, 165 -> 21; old c >> 3: 133 -> 16, 145 -> 18, 165 -> 20.
INSTANTIATE_TEST_SUITE_P(Routines, MDECFlatTest,
                         ::testing::Values(FlatCase{false, {133, 146, 165}, {5, 18, 37}, 17 | (18 << 5) | (21 << 10)},
                                           FlatCase{true, {133, 145, 165}, {5, 17, 37}, 16 | (18 << 5) | (20 << 10)}),
                         [](const auto& info) { return info.param.old ? "Old" : "New"; });

// Near-identity transform (0x7FFF on the diagonal) with q = 0 passes the doubled values through halved: each
// sample equals the value given. The new decoder places AC values in zig-zag order, the old one in raster order.
TEST_F(MDECTest, MonochromePackingOnAKnownBlock)
{
  SendScale(NearIdentityScale());
  // Sample at zig-zag position k: 4k - 128, i.e. unsigned 4k.
  std::vector<u16> block;
  for (u32 k = 0; k < 64; k++)
    block.push_back(static_cast<u16>(E::Code(0, 2 * (4 * s32(k) - 128))));
  const std::vector<u32> params = E::ToWords(block);
  const std::array<u8, 64> zigzag = E::ZigZagToRaster();

  struct Case
  {
    bool old;
    u32 depth;
    bool is_signed;
  };
  for (const Case& c :
       {Case{false, 1, false}, Case{false, 0, false}, Case{false, 1, true}, Case{true, 1, false}, Case{true, 0, false}})
  {
    SCOPED_TRACE(testing::Message() << "old " << c.old << " depth " << c.depth << " signed " << c.is_signed);
    g_settings.use_old_mdec_routines = c.old;
    std::array<u32, 64> expected{};
    for (u32 k = 0; k < 64; k++)
    {
      const u32 raster = c.old ? k : zigzag[k];
      expected[raster] = c.is_signed ? ((4 * k - 128) & 0xFF) : 4 * k;
    }

    const u32 words = (c.depth == 0) ? 8 : 16;
    const std::vector<u32> out =
        DecodeByRegisters(E::DecodeCommand(c.depth, c.is_signed, false, u32(params.size())), params, words);
    std::array<u32, 64> got{};
    for (u32 i = 0; i < 64; i++)
    {
      got[i] = (c.depth == 0) ? (out[i / 8] >> ((i % 8) * 4)) & 0xF : (out[i / 4] >> ((i % 4) * 8)) & 0xFF;
      // 4-bit samples round to the nearest step and saturate: min(15, (v + 8) >> 4).
      EXPECT_EQ(got[i], (c.depth == 0) ? std::min<u32>(15, (expected[i] + 8) >> 4) : expected[i]) << i;
    }

    if (c.depth == 0 && !c.is_signed)
    {
      // The console's nibbles for some of the samples 4k: 0, 4 -> 0; 8 -> 1; 20 -> 1; 24 -> 2; 248, 252 -> 15.
      const std::pair<u32, u32> steps[] = {{0, 0}, {1, 0}, {2, 1}, {5, 1}, {6, 2}, {62, 15}, {63, 15}};
      for (const auto& [k, nibble] : steps)
        EXPECT_EQ(got[c.old ? k : zigzag[k]], nibble) << "sample " << 4 * k;
    }
  }
  EXPECT_EQ(Status(), STATUS_IDLE);
}

// A block a console decoded in 8-bit unsigned mode (public test data): the standard quantisation and scale tables
// and a block of 64 coefficients, every run 0, so it ends without an end code. Every byte is the console's.
TEST_F(MDECTest, ConsoleDecodedBlockIn8Bit)
{
  constexpr std::array<u8, 64> iq = {2,  16, 16, 19, 16, 19, 22, 22, 22, 22, 22, 22, 26, 24, 26, 27,
                                     27, 27, 26, 26, 26, 26, 27, 27, 27, 29, 29, 29, 34, 34, 34, 29,
                                     29, 29, 27, 27, 29, 29, 32, 32, 34, 34, 37, 38, 37, 35, 35, 34,
                                     35, 38, 38, 40, 40, 40, 48, 48, 46, 46, 56, 56, 58, 69, 69, 83};
  constexpr std::array<u16, 64> scale = {
      0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x7D8A, 0x6A6D, 0x471C, 0x18F8, 0xE707,
      0xB8E3, 0x9592, 0x8275, 0x7641, 0x30FB, 0xCF04, 0x89BE, 0x89BE, 0xCF04, 0x30FB, 0x7641, 0x6A6D, 0xE707,
      0x8275, 0xB8E3, 0x471C, 0x7D8A, 0x18F8, 0x9592, 0x5A82, 0xA57D, 0xA57D, 0x5A82, 0x5A82, 0xA57D, 0xA57D,
      0x5A82, 0x471C, 0x8275, 0x18F8, 0x6A6D, 0x9592, 0xE707, 0x7D8A, 0xB8E3, 0x30FB, 0x89BE, 0x7641, 0xCF04,
      0xCF04, 0x7641, 0x89BE, 0x30FB, 0x18F8, 0xB8E3, 0x6A6D, 0x8275, 0x7D8A, 0x9592, 0x471C, 0xE707};
  const std::vector<u16> block = {
      0x041E, 0x0074, 0x00BD, 0x0393, 0x0024, 0x032B, 0x0015, 0x03F9, 0x03E9, 0x03DA, 0x03EE, 0x03FE, 0x002B,
      0x003F, 0x03C0, 0x03FE, 0x03BE, 0x03FE, 0x03CA, 0x03FD, 0x03F3, 0x03F3, 0x03FD, 0x0007, 0x03D7, 0x0000,
      0x03E0, 0x03F5, 0x0005, 0x0002, 0x03EC, 0x0007, 0x000C, 0x0008, 0x03FE, 0x03F7, 0x03FF, 0x03F9, 0x0001,
      0x03DD, 0x03D8, 0x0009, 0x0016, 0x0001, 0x0013, 0x03CA, 0x0004, 0x03FA, 0x03FC, 0x03FE, 0x0000, 0x0009,
      0x000F, 0x0006, 0x03FE, 0x03FC, 0x03F2, 0x03FA, 0x03F6, 0x0008, 0x03FA, 0x0015, 0x0001, 0x03F5};
  constexpr std::array<u8, 64> console = {0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x04, 0x00, 0xC9, 0xEC, 0xEF, 0xED, 0xEF,
                                          0xFC, 0xF2, 0x00, 0xD5, 0xDB, 0xFA, 0xE8, 0xFE, 0xE8, 0xFF, 0x00, 0xB7, 0xF3,
                                          0xEC, 0xEF, 0xEB, 0xFF, 0xE3, 0x00, 0x00, 0xFB, 0xFF, 0xF5, 0xF2, 0xFF, 0x03,
                                          0x00, 0x00, 0x05, 0xFF, 0xFC, 0xFF, 0x08, 0x1A, 0x00, 0x0F, 0x28, 0x1E, 0xFF,
                                          0x05, 0x2A, 0x23, 0x00, 0x10, 0x38, 0x40, 0x29, 0x32, 0x32, 0x16, 0x0F};

  SendTables(iq, iq);
  SendScale(scale);
  const std::vector<u32> params = E::ToWords(block);
  const std::vector<u32> out = DecodeByRegisters(E::DecodeCommand(1, false, false, u32(params.size())), params, 16);
  for (u32 i = 0; i < 64; i++)
    EXPECT_EQ((out[i / 4] >> ((i % 4) * 8)) & 0xFF, console[i]) << "byte " << i;
}

// The bytes of a file in the reference folder (console-recorded public hardware-test data, kept outside the tree),
// none when it cannot be read.
std::vector<u8> ReferenceFile(const char* name)
{
  return FileSystem::ReadBinaryFile(fmt::format("{}/{}", QB_REFERENCE_DIR, name).c_str()).value_or(std::vector<u8>());
}

// Little-endian words, as the host stores them.
std::vector<u32> BytesToWords(const std::vector<u8>& bytes)
{
  std::vector<u32> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

// A whole 320x240 frame a console decoded in 24-bit unsigned mode, fed and read through the registers as the folder's
// README says: 300 macroblocks, 15 to a 16-pixel column, columns left to right. The console's picture was recorded
// as 15-bit VRAM words, so bit 7 of every odd byte is unknown; every other bit must be the console's.
TEST_F(MDECTest, ConsoleDecodedFrameIn24Bit)
{
  if (std::string_view(QB_REFERENCE_DIR).empty())
    GTEST_SKIP() << "no reference folder (CMake variable QB_REFERENCE_DIR)";
  const std::vector<u32> stream = BytesToWords(ReferenceFile("mdec-frame/sunset.mdec"));
  const std::vector<u32> quant = BytesToWords(ReferenceFile("mdec-frame/quant.bin"));
  const std::vector<u32> scale = BytesToWords(ReferenceFile("mdec-frame/idct.bin"));
  const std::vector<u8> console = ReferenceFile("mdec-frame/console-24bit.rgb");
  ASSERT_EQ(stream.size(), 14240u);
  ASSERT_EQ(quant.size(), 32u);
  ASSERT_EQ(scale.size(), 32u);
  ASSERT_EQ(console.size(), 320u * 240u * 3u);

  MDEC::WriteRegister(0, E::SetIqTabCommand(true));
  WriteWords(quant);
  MDEC::WriteRegister(0, E::SetScaleCommand());
  WriteWords(scale);
  MDEC::WriteRegister(0, E::DecodeCommand(2, false, false, u32(stream.size())));

  // The test plays DMA channel 0 in request mode (blocks of 32 words whenever the decoder asks for input, as the
  // console's program fed it) and reads the output through the register otherwise; a read waits for a pending
  // macroblock.
  LinkSeams::dma_set_request = [](DMA::Channel, bool) {};
  MDEC::WriteRegister(4, 1u << 30);
  constexpr u32 MACROBLOCK_WORDS = 192;
  std::vector<u32> out;
  size_t next = 0;
  while (out.size() < 300 * MACROBLOCK_WORDS)
  {
    if (next < stream.size() && (Status() & (1u << 28)))
    {
      const u32 count = static_cast<u32>(std::min<size_t>(32, stream.size() - next));
      MDEC::DMAWrite(&stream[next], count);
      next += count;
    }
    else
    {
      out.push_back(MDEC::ReadRegister(0));
    }
  }
  EXPECT_EQ(next, stream.size());

  u32 wrong_pixels = 0;
  for (u32 mb = 0; mb < 300; mb++)
  {
    const u8* pixels = reinterpret_cast<const u8*>(&out[mb * MACROBLOCK_WORDS]);
    for (u32 i = 0; i < 256; i++)
    {
      const u32 x = (mb / 15) * 16 + i % 16, y = (mb % 15) * 16 + i / 16;
      bool wrong = false;
      for (u32 c = 0; c < 3; c++)
      {
        const u32 at = (y * 320 + x) * 3 + c;
        const u8 known = (at & 1) ? 0x7F : 0xFF;
        wrong |= ((pixels[i * 3 + c] ^ console[at]) & known) != 0;
      }
      wrong_pixels += wrong ? 1 : 0;
      if (wrong && wrong_pixels <= 5)
        ADD_FAILURE() << "pixel " << x << "," << y;
    }
  }
  EXPECT_EQ(wrong_pixels, 0u);
  EXPECT_EQ(Status() & (1u << 29), 0u) << "the command has ended";
}

// Runs the decoder's run-length decoding directly on a queued input.
struct RLECase
{
  const char* what;
  bool old;
  std::vector<u16> input;
  u32 remaining;
  std::array<u8, 64> table;
  bool complete;
  std::vector<std::pair<u32, s16>> nonzero; // raster index, value
  u32 coefficient_after;
  u32 left_in_fifo;
};

std::array<u8, 64> Table(u8 t0, u8 rest, u32 zero_at = 64)
{
  std::array<u8, 64> t;
  t.fill(rest);
  t[0] = t0;
  if (zero_at < 64)
    t[zero_at] = 0;
  return t;
}

u16 HW(u32 run_or_q, s32 val)
{
  return E::Code(run_or_q, val);
}

class MDECRLETest : public MDECTest, public ::testing::WithParamInterface<RLECase>
{
};

TEST_P(MDECRLETest, Decodes)
{
  const RLECase& c = GetParam();
  StateImage s;
  s.status = STATUS_AFTER_RESET;
  s.data_in = c.input;
  s.remaining_halfwords = c.remaining;
  ASSERT_TRUE(Restore(s));

  std::array<s16, 64> block;
  block.fill(0x5555);
  const bool complete =
      c.old ? MDEC::DecodeRLE_Old(block.data(), c.table.data()) : MDEC::DecodeRLE_New(block.data(), c.table.data());
  EXPECT_EQ(complete, c.complete);

  std::array<s16, 64> expected{};
  for (const auto& [index, value] : c.nonzero)
    expected[index] = value;
  EXPECT_EQ(block, expected);

  const StateImage after = Capture();
  EXPECT_EQ(after.current_coefficient, c.coefficient_after);
  EXPECT_EQ(after.data_in.size(), c.left_in_fifo);
}

// Columns: old decoder, input, remaining halfwords, table, complete, nonzero results, coefficient after, left queued.
// clang-format off
const RLECase s_rle_cases[] = {
    {"new DC 0x0401 with t0 = 2: 1*16*2 - 8",
     false, {0x0401, 0xFE00}, 10, Table(2, 1), true, {{0, 24}}, 64, 0},
    {"new DC negative value rounds up by 8",
     false, {HW(1, -3), 0xFE00}, 10, Table(2, 1), true, {{0, -88}}, 64, 0},
    {"new DC with q = 0 is val * 32, ignoring the table",
     false, {HW(0, 5), 0xFE00}, 10, Table(9, 1), true, {{0, 160}}, 64, 0},
    {"padding before the DC is skipped; the end code after a coefficient ends the block",
     false, {0xFE00, 0xFE00, 0x0401, HW(0, 10), 0xFE00, 0x1234}, 10, Table(2, 4), true, {{0, 24}, {8, 72}}, 64, 1},
    {"new AC: -5*3*7/8 is -26.25 half steps, rounded down to -27 (odd), transposed zig-zag",
     false, {HW(3, 1), HW(2, -5)}, 2, Table(2, 7), false, {{0, 24}, {2, -216}}, 3, 0},
    {"new AC: val*q*t/8 in half steps rounded down, an even count but 0 moved one towards zero (1 gives 0)",
     false, {HW(1, 0), HW(0, 1), HW(0, 2), HW(0, 3), HW(0, 5), HW(0, -1), HW(0, -3), 0xFE00}, 10, Table(2, 3), true,
     {{1, 8}, {2, 8}, {9, 24}, {16, -8}, {24, -24}}, 64, 0},
    {"new AC with a zero table entry and q != 0: val * 32",
     false, {HW(2, 0), HW(0, 3), 0xFE00}, 10, Table(2, 7, 1), true, {{8, 96}}, 64, 0},
    {"new clamps to 16383",
     false, {HW(63, 511), HW(0, 511), 0xFE00}, 10, Table(255, 255), true, {{0, 16383}, {8, 16383}}, 64, 0},
    {"a block that reaches index 63 needs no end code",
     false, {HW(0, 0), HW(61, 1), HW(0, 2), HW(0, 0)}, 10, Table(2, 1), true, {{55, 32}, {63, 64}}, 64, 1},
    {"input runs out: partial progress is kept",
     false, {HW(1, 2), HW(4, 3)}, 10, Table(2, 8), false, {{0, 56}, {16, 40}}, 5, 0},
    {"no parameter halfwords left: nothing is read",
     false, {0x0401, 0xFE00}, 0, Table(2, 1), false, {}, 64, 2},
    {"old DC with q != 0: val * t0 without q, clamped",
     true, {HW(7, 300), 0xFE00}, 10, Table(5, 1), true, {{0, 1023}}, 64, 0},
    {"old AC: (val*q*t + 4) / 8 truncated toward zero, zig-zag",
     true, {HW(3, 10), HW(0, -3), HW(0, 3), 0xFE00}, 10, Table(2, 5), true, {{0, 20}, {1, -5}, {8, 6}}, 64, 0},
    {"old q = 0: doubled values in raster order",
     true, {HW(0, -7), HW(1, 5), HW(0, 9), 0xFE00}, 10, Table(3, 5), true, {{0, -14}, {2, 10}, {3, 18}}, 64, 0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, MDECRLETest, ::testing::ValuesIn(s_rle_cases),
                         [](const auto& info) { return std::to_string(info.index); });

// Colour conversion from given blocks: a state waiting with all six blocks decoded converts on the next step.
struct ConversionCase
{
  const char* what;
  bool old;
  u32 depth;
  bool is_signed;
  s16 y, cr, cb;
  // The first output words (24-bit: 3 words = 4 pixels; 15-bit: 1 word = 2 pixels).
  std::vector<u32> words;
};

class MDECConversionTest : public MDECTest, public ::testing::WithParamInterface<ConversionCase>
{
};

TEST_P(MDECConversionTest, Converts)
{
  const ConversionCase& c = GetParam();
  g_settings.use_old_mdec_routines = c.old;
  StateImage s;
  s.status = STATUS_IDLE | (c.depth << 25) | (c.is_signed ? (1u << 24) : 0u);
  s.state = static_cast<u8>(MDEC::State::DecodingMacroblock);
  s.current_block = 6;
  s.blocks[0].fill(c.cr);
  s.blocks[1].fill(c.cb);
  for (u32 i = 2; i < 6; i++)
    s.blocks[i].fill(c.y);
  ASSERT_TRUE(Restore(s));

  MDEC::WriteRegister(4, 0);
  EXPECT_EQ(Capture().state, static_cast<u8>(MDEC::State::WritingMacroblock));
  EXPECT_EQ(ReadWords(static_cast<u32>(c.words.size())), c.words);
}

const ConversionCase s_conversion_cases[] = {
    // New R: -128 + ((359*-128 + 128) >> 8) = -307, low 9 bits 205, clamped 127, +128 = 255; G: -128 + 92 = -36.
    {"new, Y -128 Cr -128: red wraps to 255", false, 2, false, -128, -128, 0, {0xFF005CFFu, 0x5CFF005Cu, 0x005CFF00u}},
    // Old R: clamp(-128 - 179) + 128 = 0; G: -128 + 1497984/16384 = -37 -> 91.
    {"old, Y -128 Cr -128: red clamps to 0", true, 2, false, -128, -128, 0, {0x00005B00u, 0x5B00005Bu, 0x005B0000u}},
    {"new 15-bit: byte 0xFF -> 31", false, 3, false, 127, 0, 0, {0x7FFF7FFFu}},
    {"old 15-bit: byte 0xFF -> 31", true, 3, false, 127, 0, 0, {0x7FFF7FFFu}},
    {"new 15-bit: byte 0x04 -> 1", false, 3, false, -124, 0, 0, {0x04210421u}},
    {"old 15-bit: byte 0x04 -> 0", true, 3, false, -124, 0, 0, {0u}},
    // The console rounds 15-bit components from the colour sum, not from its byte. R = 1 + (846 >> 8) = 4 from a sum of
    // 3.8, byte 132 on the midpoint between steps 16 and 17: 16 (the byte alone would give 17); G 128 and B 129: 16.
    {"new 15-bit: red rounded up onto a midpoint", false, 3, false, 1, 2, 0, {0x42104210u}},
    // R = 3 + (487 >> 8) = 4 from a sum of 4.4: byte 132 from above the midpoint stays 17; G 130 and B 131: 16.
    {"new 15-bit: red rounded down onto a midpoint", false, 3, false, 3, 1, 0, {0x42114211u}},
    // Signed, the same red: byte 4 from a sum of 3.8 gives 0 (1 from the byte alone); G 0 and B 1: 0.
    {"new signed 15-bit: red rounded up onto a midpoint", false, 3, true, 1, 2, 0, {0u}},
    // B = 0 + (1036 >> 8) = 4 from a sum of 3.5: byte 132 gives 16; R 128 and G 127: 16.
    {"new 15-bit: blue rounded up onto a midpoint", false, 3, false, 0, 0, 2, {0x42104210u}},
    // Old, signed, R = -28 (0xFFE4) overlaps the green byte (G = 14): pixel 0x0000FFE4.
    {"old signed: negative red sets the green byte", true, 2, true, 0, -20, 0, {0xE400FFE4u, 0xFFE400FFu, 0x00FFE400u}},
    // Old, signed, B = -35 (0xFFDD) spills into bits 24-31, the next pixel's red byte in the 24-bit stream.
    {"old signed: negative blue sets the next byte", true, 2, true, 0, 0, -20, {0xFFDD0600u, 0x06FFDD06u, 0xDD06FFDDu}},
    // New, signed: R = (-7180 + 128) >> 8 = -28, G = (3660 + 128) >> 8 = 14: pixel 0x00000EE4.
    {"new signed: clean pixels", false, 2, true, 0, -20, 0, {0xE4000EE4u, 0x0EE4000Eu, 0x000EE400u}},
};

INSTANTIATE_TEST_SUITE_P(Cases, MDECConversionTest, ::testing::ValuesIn(s_conversion_cases),
                         [](const auto& info) { return std::to_string(info.index); });

// One monochrome 8-bit block: command, DC, end code.
void SendMonoBlock(u32 command_words = 1)
{
  MDEC::WriteRegister(0, E::DecodeCommand(1, false, false, command_words));
  MDEC::WriteRegister(0, 0x0400u | (0xFE00u << 16));
}

TEST_F(MDECTest, OutputAppearsAfterTheConversionTime)
{
  SetUpTables();
  SendMonoBlock();
  EXPECT_EQ(Capture().state, static_cast<u8>(MDEC::State::WritingMacroblock));
  EXPECT_TRUE(Status() & (1u << 31));
  RunCPUTicks(COPY_OUT_TICKS - 1);
  EXPECT_TRUE(Status() & (1u << 31)) << "not yet";
  RunCPUTicks(1);
  EXPECT_FALSE(Status() & (1u << 31));
  EXPECT_EQ(Capture().data_out.size(), 16u);
  EXPECT_EQ(ReadWords(16), std::vector<u32>(16, 0x80808080u));
  EXPECT_EQ(Status(), STATUS_IDLE | (1u << 25));
}

TEST_F(MDECTest, ReadingBeforeTheBlockIsReadyStallsTheCPU)
{
  ScopedLogRecorder log;
  const LOGLEVEL saved_level = Log::GetLogLevel();
  Log::SetLogLevel(LOGLEVEL_DEV);

  SetUpTables();
  SendMonoBlock();
  RunCPUTicks(1000);
  const s32 before = CPU::g_state.pending_ticks;
  EXPECT_EQ(MDEC::ReadRegister(0), 0x80808080u);
  EXPECT_EQ(CPU::g_state.pending_ticks - before, COPY_OUT_TICKS - 1000);
  EXPECT_EQ(Capture().data_out.size(), 15u);
  Log::SetLogLevel(saved_level);
  const auto msg = log.Find("MDEC data out FIFO empty on read - stalling CPU");
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->level, LOGLEVEL_DEV);

  // With nothing in progress the read fails.
  ReadWords(15);
  EXPECT_EQ(MDEC::ReadRegister(0), 0xFFFFFFFFu);
  const auto empty = log.Find("MDEC data out FIFO empty on read and no data processing");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->level, LOGLEVEL_WARNING);
  EXPECT_EQ(empty->function, "ReadDataRegister");
}

TEST_F(MDECTest, ColourDecodeWaitsForTheOutputFIFO)
{
  SetUpTables();
  std::vector<u16> flat = {0x0400, 0xFE00, 0x0400, 0xFE00, 0x0400, 0xFE00,
                           0x0400, 0xFE00, 0x0400, 0xFE00, 0x0400, 0xFE00};
  std::vector<u16> two = flat;
  two.insert(two.end(), flat.begin(), flat.end());
  const std::vector<u32> params = E::ToWords(two);
  MDEC::WriteRegister(0, E::DecodeCommand(2, false, false, static_cast<u32>(params.size())));
  WriteWords(params);
  RunCPUTicks(COPY_OUT_TICKS);

  // The second macroblock's chroma blocks are decoded, but its first luminance block waits while the first one's
  // words do; the status names the first macroblock's last block as the one being output.
  StateImage s = Capture();
  EXPECT_EQ(s.state, static_cast<u8>(MDEC::State::DecodingMacroblock));
  EXPECT_EQ(s.current_block, 2u);
  EXPECT_EQ(s.data_in.size(), 8u) << "the four luminance blocks' halfwords";
  EXPECT_EQ(s.data_out.size(), 192u);
  EXPECT_EQ((Status() >> 16) & 7, 3u);
  EXPECT_TRUE(Status() & (1u << 29));

  ReadWords(191);
  EXPECT_EQ(Capture().current_block, 2u);
  ReadWords(1);
  s = Capture();
  EXPECT_EQ(s.state, static_cast<u8>(MDEC::State::WritingMacroblock));
  EXPECT_EQ(s.current_block, 5u);
  EXPECT_EQ(ReadWords(192), std::vector<u32>(192, 0x80808080u));
  EXPECT_EQ(Status() & (1u << 29), 0u);
}

TEST_F(MDECTest, CommandEndingInsideAMacroblockIsAbandoned)
{
  SetUpTables();
  // Three blocks' worth of data for a six-block macroblock.
  MDEC::WriteRegister(0, E::DecodeCommand(2, false, false, 3));
  WriteWords(E::ToWords({0x0400, 0xFE00, 0x0400, 0xFE00, 0x0400, 0xFE00}));
  const StateImage s = Capture();
  EXPECT_EQ(s.state, static_cast<u8>(MDEC::State::Idle));
  EXPECT_EQ(s.current_block, 0u);
  EXPECT_EQ(s.current_coefficient, 64u);
  EXPECT_FALSE(s.event_active);
  EXPECT_EQ(Status(), STATUS_IDLE | (2u << 25));
}

// Leaves the decoder waiting for a copy-out with `leftover` halfwords (0 or 1) queued behind the block.
void EnterWritingMacroblock(u32 leftover)
{
  SendScale(E::ScaleMatrix());
  MDEC::WriteRegister(0, E::DecodeCommand(1, false, false, 1000));
  if (leftover == 0)
  {
    MDEC::WriteRegister(0, 0x0400u | (0xFE00u << 16));
  }
  else
  {
    MDEC::WriteRegister(0, 0x0400u | (0x0001u << 16));
    MDEC::WriteRegister(0, 0xFE00u | (0x1234u << 16));
  }
  ASSERT_EQ(Capture().state, static_cast<u8>(MDEC::State::WritingMacroblock));
  ASSERT_EQ(Capture().data_in.size(), leftover);
}

// The console's input FIFO takes 64 words (128 halfwords).
TEST_F(MDECTest, CPUWritesNeedTwoFreeHalfwords)
{
  EnterWritingMacroblock(1);
  std::vector<u32> words(63, 0x11112222u);
  MDEC::DMAWrite(words.data(), 63);
  EXPECT_EQ(Capture().data_in.size(), 127u);
  EXPECT_FALSE(Status() & (1u << 30));

  MDEC::WriteRegister(0, 0xAAAABBBBu);
  const StateImage s = Capture();
  EXPECT_EQ(s.data_in.size(), 127u) << "one halfword would fit, but the write is dropped";
  EXPECT_EQ(s.data_in.back(), 0x1111u);
}

TEST_F(MDECTest, DMAWriteBeyondTheFIFOIsDropped)
{
  ScopedLogRecorder log;
  EnterWritingMacroblock(0);
  std::vector<u32> words(300);
  std::iota(words.begin(), words.end(), 0x10000u);
  MDEC::DMAWrite(words.data(), 300);

  const StateImage s = Capture();
  ASSERT_EQ(s.data_in.size(), 128u);
  EXPECT_EQ(s.data_in[126], 0x003Fu);
  EXPECT_EQ(s.data_in[127], 0x0001u) << "64 words taken, low halfword first";
  EXPECT_TRUE(Status() & (1u << 30));
  const auto msg = log.Find("Input FIFO overflow (writing 600, space 128)");
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->level, LOGLEVEL_WARNING);
  EXPECT_EQ(msg->function, "DMAWrite");
}

// The CPU's words go in units of 32 counted from the first word the idle decoder takes with nothing queued; between
// units the FIFO reports full while it has no room for a whole one, though a word still fits.
TEST_F(MDECTest, CPUWordsGoInUnitsOf32)
{
  const auto full = [] { return (Status() & (1u << 30)) != 0; };
  SendScale(E::ScaleMatrix());
  // 17 words: the command ends inside a unit, which closes once the decoder is idle with nothing queued.
  MDEC::WriteRegister(0, E::SetIqTabCommand(false));
  WriteWords(E::IqTabParameters(E::QuantTable(), nullptr));
  // The first unit: the command, a monochrome block, and 30 padding words queued behind the block's copy-out.
  SendMonoBlock(1000);
  u32 queued = 0;
  while (!full() && queued < 100)
  {
    MDEC::WriteRegister(0, 0xFE00FE00u);
    queued++;
  }
  EXPECT_EQ(queued, 30u + 32u) << "full after the second unit, with 2 words of room";
  WriteWords({0xFE00FE00u, 0xFE00FE00u, 0x12345678u});
  const StateImage s = Capture();
  ASSERT_EQ(s.data_in.size(), 128u) << "the two words that fit are taken, the third is dropped";
  EXPECT_EQ(s.data_in.back(), 0xFE00u);
  EXPECT_TRUE(full());

  // The copy-out, then the output read: the decoder skips the padding and the FIFO empties.
  RunCPUTicks(COPY_OUT_TICKS);
  ReadWords(16);
  EXPECT_TRUE(Capture().data_in.empty());
  EXPECT_FALSE(full());
}

// Read through the data register, 15-bit pixels come a luminance block at a time; while one waits to be read the
// decoder reads the next block's coefficients and transforms them once the FIFO drains, the last one too.
TEST_F(MDECTest, NextLuminanceBlockIsReadAheadWhileOutputWaits)
{
  SetUpTables();
  const std::vector<u32> params =
      E::ToWords({0x0400, 0xFE00, 0x0400, 0xFE00, 0x0400, 0xFE00, 0x0400, 0xFE00, 0x0400, 0xFE00, 0x0400, 0xFE00});
  MDEC::WriteRegister(0, E::DecodeCommand(3, false, false, static_cast<u32>(params.size())));
  WriteWords(params);
  EXPECT_EQ(Capture().data_in.size(), 6u) << "Y2-Y4 wait for Y1's copy-out";

  for (u32 y = 0; y < 4; y++)
  {
    RunCPUTicks(COPY_OUT_TICKS);
    const StateImage s = Capture();
    EXPECT_EQ(s.data_out.size(), 32u) << y;
    EXPECT_EQ((Status() >> 16) & 7, y);
    if (y < 3)
    {
      EXPECT_EQ(s.state, static_cast<u8>(MDEC::State::DecodingMacroblock)) << y;
      EXPECT_EQ(s.current_block, 3u + y) << y;
      EXPECT_TRUE(s.coefficients_ready) << y;
      EXPECT_EQ(s.data_in.size(), 4u - 2 * y) << y;
    }
    else
    {
      EXPECT_EQ(s.state, static_cast<u8>(MDEC::State::Idle));
      EXPECT_FALSE(s.coefficients_ready);
    }
    EXPECT_EQ(ReadWords(32), std::vector<u32>(32, 0x42104210u)) << y;
  }
  EXPECT_EQ(Status(), STATUS_IDLE | (3u << 25));
}

TEST_F(MDECTest, DMAReadShortOfData)
{
  ScopedLogRecorder log;
  SetUpTables();
  SendMonoBlock();
  RunCPUTicks(COPY_OUT_TICKS);

  std::vector<u32> dest(20, 0xDEADBEEFu);
  MDEC::DMARead(dest.data(), 20);
  EXPECT_EQ(std::count(dest.begin(), dest.begin() + 16, 0x80808080u), 16);
  EXPECT_EQ(std::count(dest.begin() + 16, dest.end(), 0xDEADBEEFu), 4) << "the rest is untouched";
  const auto msg = log.Find("Insufficient data in output FIFO (requested 20, have 16)");
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->function, "DMARead");
  EXPECT_TRUE(Status() & (1u << 31));
}

TEST_F(MDECTest, RequestLines)
{
  // Only level changes reach the controller's request lines.
  std::vector<std::pair<u32, bool>> changes;
  bool level[2] = {};
  LinkSeams::dma_set_request = [&](DMA::Channel channel, bool request)
  {
    const u32 ch = static_cast<u32>(channel);
    if (level[ch] != request)
      changes.emplace_back(ch, request);
    level[ch] = request;
  };
  SetUpTables();
  MDEC::WriteRegister(4, 0x60000000u);
  EXPECT_TRUE(changes.empty());

  MDEC::WriteRegister(0, E::DecodeCommand(1, false, false, 300));
  EXPECT_TRUE(Status() & (1u << 28));
  MDEC::WriteRegister(0, 0x0400u | (0xFE00u << 16));
  std::vector<u32> words(32, 0xFE00FE00u);
  MDEC::DMAWrite(words.data(), 32);
  EXPECT_TRUE(Status() & (1u << 28)) << "64 queued still asks for more";
  MDEC::DMAWrite(words.data(), 1);
  EXPECT_FALSE(Status() & (1u << 28)) << "66 queued leaves less than 64 free";

  RunCPUTicks(COPY_OUT_TICKS);
  EXPECT_TRUE(Status() & (1u << 27));
  EXPECT_EQ(changes, (std::vector<std::pair<u32, bool>>{{0, true}, {0, false}, {1, true}}));
  MDEC::WriteRegister(4, 0);
  EXPECT_FALSE(Status() & (1u << 27));
  EXPECT_EQ(changes.back(), (std::pair<u32, bool>{1, false}));
}

// A 16x16 picture through the encoder, then through the DMA controller in request mode: channel 0 in, channel 1
// out, in blocks of 32 words.
struct PictureCase
{
  bool old;
  u32 depth;
  double min_psnr;
};

class MDECPictureTest : public ::testing::TestWithParam<PictureCase>
{
protected:
  void SetUp() override
  {
    DMA::Initialize();
    MDEC::Initialize();
    g_settings.use_old_mdec_routines = GetParam().old;
  }

  void TearDown() override
  {
    MDEC::Shutdown();
    DMA::Shutdown();
  }

  static void PokeWords(u32 address, const std::vector<u32>& words)
  {
    std::memcpy(Bus::g_ram + address, words.data(), words.size() * sizeof(u32));
  }

  static std::vector<u32> PeekWords(u32 address, u32 count)
  {
    std::vector<u32> words(count);
    std::memcpy(words.data(), Bus::g_ram + address, count * sizeof(u32));
    return words;
  }

  CPUTest::Machine machine;
};

TEST_P(MDECPictureTest, MatchesTheSource)
{
  constexpr u32 IN_ADDRESS = 0x10000, OUT_ADDRESS = 0x40000;
  constexpr u32 BLOCK = 32;
  constexpr u32 CHCR_START_REQUEST_MODE = 0x01000200u, CHCR_TO_DEVICE = 1u;
  const PictureCase& c = GetParam();
  SendScale(E::ScaleMatrix());
  SendTables(E::QuantTable(), E::QuantTable());

  // The picture and its mirror image, one command, padded with end codes to whole blocks.
  const E::Image16 picture = E::TestImage();
  E::Image16 mirror;
  for (u32 i = 0; i < 256; i++)
    mirror[i] = picture[(i / 16) * 16 + 15 - (i % 16)];
  std::vector<u16> halfwords = E::EncodeMacroblock(picture, 1, E::QuantTable(), E::QuantTable());
  const std::vector<u16> second = E::EncodeMacroblock(mirror, 1, E::QuantTable(), E::QuantTable());
  halfwords.insert(halfwords.end(), second.begin(), second.end());
  halfwords.resize((halfwords.size() + 2 * BLOCK - 1) / (2 * BLOCK) * (2 * BLOCK), E::END_OF_BLOCK);
  const std::vector<u32> input = E::ToWords(halfwords);
  PokeWords(IN_ADDRESS, input);

  const u32 words = (c.depth == 2) ? 192 : 128;
  DMA::WriteRegister(0x70, 0x88u); // enable channels 0 and 1
  DMA::WriteRegister(0x00, IN_ADDRESS);
  DMA::WriteRegister(0x04, (static_cast<u32>(input.size()) / BLOCK) << 16 | BLOCK);
  DMA::WriteRegister(0x08, CHCR_START_REQUEST_MODE | CHCR_TO_DEVICE);
  DMA::WriteRegister(0x10, OUT_ADDRESS);
  DMA::WriteRegister(0x14, (2 * words / BLOCK) << 16 | BLOCK);
  DMA::WriteRegister(0x18, CHCR_START_REQUEST_MODE);

  MDEC::WriteRegister(4, 0x60000000u);
  MDEC::WriteRegister(0, E::DecodeCommand(c.depth, false, false, static_cast<u32>(input.size())));
  RunCPUTicks(20 * COPY_OUT_TICKS);

  EXPECT_EQ(DMA::ReadRegister(0x08) & 0x01000000u, 0u) << "channel 0 finished";
  EXPECT_EQ(DMA::ReadRegister(0x18) & 0x01000000u, 0u) << "channel 1 finished";
  EXPECT_EQ(Status() & 0xF8000000u, 0x80000000u) << "idle, no requests";
  const auto unpack = (c.depth == 2) ? &Unpack24 : &Unpack15;
  EXPECT_GE(PSNR(picture, unpack(PeekWords(OUT_ADDRESS, words))), c.min_psnr);
  EXPECT_GE(PSNR(mirror, unpack(PeekWords(OUT_ADDRESS + words * 4, words))), c.min_psnr);
}

INSTANTIATE_TEST_SUITE_P(Routines, MDECPictureTest,
                         ::testing::Values(PictureCase{false, 2, 36.0}, PictureCase{false, 3, 31.0},
                                           PictureCase{true, 2, 36.0}, PictureCase{true, 3, 31.0}),
                         [](const auto& info) {
                           return std::string(info.param.old ? "Old" : "New") + (info.param.depth == 2 ? "24" : "15");
                         });

TEST_F(MDECTest, ActiveForThirtyFrames)
{
  g_settings.cdrom_disable_speedup_on_mdec = true;
  EXPECT_FALSE(MDEC::IsActive());
  MDEC::WriteRegister(4, 0);
  EXPECT_TRUE(MDEC::IsActive());
  EXPECT_EQ(s_disable_speedup_calls, 1u);
  MDEC::WriteRegister(4, 0);
  EXPECT_EQ(s_disable_speedup_calls, 1u) << "only when it becomes active";

  for (u32 i = 0; i < 29; i++)
    MDEC::EndFrame();
  EXPECT_TRUE(MDEC::IsActive());
  MDEC::EndFrame();
  EXPECT_FALSE(MDEC::IsActive());
  MDEC::EndFrame();
  EXPECT_FALSE(MDEC::IsActive());

  g_settings.cdrom_disable_speedup_on_mdec = false;
  MDEC::WriteRegister(4, 0);
  EXPECT_EQ(s_disable_speedup_calls, 1u);
}

TEST_F(MDECTest, SaveStateRoundTrip)
{
  SetUpTables();
  const std::vector<u16> mb = E::EncodeMacroblock(E::TestImage(), 1, E::QuantTable(), E::QuantTable());
  std::vector<u16> two = mb;
  two.insert(two.end(), mb.begin(), mb.end());
  const std::vector<u32> params = E::ToWords(two);
  MDEC::WriteRegister(0, E::DecodeCommand(2, false, false, static_cast<u32>(params.size())));
  WriteWords(params);
  RunCPUTicks(COPY_OUT_TICKS);
  ReadWords(100);

  std::vector<u8> saved(16384);
  StateWrapper writer(std::span<u8>(saved), StateWrapper::Mode::Write, CURRENT_VERSION);
  ASSERT_TRUE(MDEC::DoState(writer));
  saved.resize(writer.GetPosition());
  const std::vector<u32> expected = ReadWords(92 + 192);

  MDEC::Reset();
  StateWrapper reader(std::span<const u8>(saved), StateWrapper::Mode::Read, CURRENT_VERSION);
  ASSERT_TRUE(MDEC::DoState(reader));
  EXPECT_EQ(reader.GetPosition(), saved.size());
  EXPECT_EQ(ReadWords(92 + 192), expected);
}

struct RefusedCase
{
  const char* what;
  std::function<void(StateImage&)> edit;
  bool accepted;
};

class MDECStateCheckTest : public MDECTest, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(MDECStateCheckTest, ChecksConsistency)
{
  StateImage s;
  s.status = 0x20000000u;
  s.active_frames = 7;
  s.enable_dma_in = true;
  s.data_in = {1, 2, 3};
  s.iq_y.fill(9);
  s.current_coefficient = 5;
  GetParam().edit(s);
  const bool loaded = Restore(s);
  EXPECT_EQ(loaded, GetParam().accepted);

  const StateImage after = Capture();
  EXPECT_EQ(after.iq_y, s.iq_y) << "tables are kept either way";
  EXPECT_EQ(after.active_frames, 7u);
  if (loaded)
  {
    EXPECT_EQ(after.data_in, s.data_in);
    return;
  }
  EXPECT_EQ(Status(), STATUS_AFTER_RESET);
  EXPECT_TRUE(after.data_in.empty());
  EXPECT_TRUE(after.data_out.empty());
  EXPECT_EQ(after.state, static_cast<u8>(MDEC::State::Idle));
  EXPECT_FALSE(after.enable_dma_in);
  EXPECT_EQ(after.current_coefficient, 64u);
  EXPECT_FALSE(after.event_active);
}

const RefusedCase s_state_cases[] = {
    {"SetIqTab expecting 48", [](StateImage& s) { s.state = 3, s.remaining_halfwords = 48; }, false},
    {"SetIqTab expecting 32", [](StateImage& s) { s.state = 3, s.remaining_halfwords = 32; }, true},
    {"SetIqTab expecting 64", [](StateImage& s) { s.state = 3, s.remaining_halfwords = 64; }, true},
    {"SetScale expecting 32", [](StateImage& s) { s.state = 4, s.remaining_halfwords = 32; }, false},
    {"SetScale expecting 64", [](StateImage& s) { s.state = 4, s.remaining_halfwords = 64; }, true},
    {"WritingMacroblock without its event", [](StateImage& s) { s.state = 2; }, false},
    {"event without WritingMacroblock", [](StateImage& s) { s.event_active = true; }, false},
    {"unknown state 6", [](StateImage& s) { s.state = 6; }, false},
    {"WritingMacroblock with words still queued for output",
     [](StateImage& s) { s.state = 2, s.event_active = true, s.data_out = {1}; }, false},
    {"NoCommand skipping", [](StateImage& s) { s.state = 5, s.remaining_halfwords = 1000; }, true},
    {"an input unit of 32 words to come", [](StateImage& s) { s.input_unit_words = 32; }, true},
    {"an input unit of 33 words to come", [](StateImage& s) { s.input_unit_words = 33; }, false},
    {"coefficients of Y2 read ahead",
     [](StateImage& s) { s.state = 1, s.current_block = 3, s.current_coefficient = 64, s.coefficients_ready = true; },
     true},
    {"coefficients of a chroma block read ahead",
     [](StateImage& s) { s.state = 1, s.current_block = 1, s.current_coefficient = 64, s.coefficients_ready = true; },
     false},
    {"coefficients read ahead of a block still being decoded",
     [](StateImage& s) { s.state = 1, s.current_block = 3, s.coefficients_ready = true; }, false},
    {"coefficients read ahead while idle",
     [](StateImage& s) { s.current_block = 3, s.current_coefficient = 64, s.coefficients_ready = true; }, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, MDECStateCheckTest, ::testing::ValuesIn(s_state_cases),
                         [](const auto& info) { return std::to_string(info.index); });

TEST_F(MDECTest, OlderStateVersions)
{
  StateImage s;
  s.status = STATUS_AFTER_RESET;
  s.active_frames = 12;
  for (u32 i = 0; i < 64; i++)
    s.scale_table[i] = static_cast<s16>(i);

  // Before version 66 the scale table is stored as sent; before 91 there is no activity counter.
  ASSERT_TRUE(Restore(s, 65));
  const StateImage after = Capture();
  for (u32 r = 0; r < 8; r++)
  {
    for (u32 c = 0; c < 8; c++)
      EXPECT_EQ(after.scale_table[r * 8 + c], static_cast<s16>(c * 8 + r));
  }
  EXPECT_FALSE(MDEC::IsActive());

  ASSERT_TRUE(Restore(s, 91));
  EXPECT_EQ(Capture().scale_table, s.scale_table);
  EXPECT_TRUE(MDEC::IsActive());
}

TEST_F(MDECTest, DamagedStreamsFail)
{
  StateImage s;
  s.data_in.resize(513);
  EXPECT_FALSE(Restore(s)) << "more queued halfwords than the FIFO holds";

  s.data_in.resize(10);
  std::vector<u8> buffer = Serialize(s);
  buffer.resize(buffer.size() - 1);
  StateWrapper sw(std::span<const u8>(buffer), StateWrapper::Mode::Read, CURRENT_VERSION);
  EXPECT_FALSE(MDEC::DoState(sw)) << "truncated";

  std::vector<u8> small(8);
  StateWrapper writer(std::span<u8>(small), StateWrapper::Mode::Write, CURRENT_VERSION);
  EXPECT_FALSE(MDEC::DoState(writer)) << "overflowing save";
}

// The transforms and the new colour conversion written plainly from their arithmetic, to check the packed
// versions on random and extreme inputs (the wraps, 16-bit truncations, roundings down and 9-bit reductions
// included).
s32 Sext9(s64 v)
{
  return static_cast<s32>(static_cast<u32>(v) << 23) >> 23;
}

std::array<s16, 64> ReferenceIDCTNew(const std::array<s16, 64>& B, const std::array<s16, 64>& T)
{
  const auto floor_div = [](s64 a, s64 b) { return (a >= 0) ? a / b : -((-a + b - 1) / b); };
  std::array<s16, 64> tmp{}, out{};
  for (u32 r = 0; r < 8; r++)
  {
    for (u32 u = 0; u < 8; u++)
    {
      s64 sum = 0;
      for (u32 k = 0; k < 8; k++)
        sum += floor_div(s64(floor_div(B[r * 8 + k], 8)) * floor_div(T[u * 8 + k], 8), 128);
      tmp[u * 8 + r] = static_cast<s16>(floor_div(sum, 16));
    }
  }
  for (u32 v = 0; v < 8; v++)
  {
    for (u32 c = 0; c < 8; c++)
    {
      s64 sum = 0;
      for (u32 k = 0; k < 8; k++)
        sum += floor_div(s64(tmp[v * 8 + k]) * floor_div(T[c * 8 + k], 16), 128);
      out[v * 8 + c] = static_cast<s16>(std::clamp(Sext9(floor_div(sum + 128, 256)), -128, 127));
    }
  }
  return out;
}

std::array<s16, 64> ReferenceIDCTOld(const std::array<s16, 64>& B, const std::array<s16, 64>& T)
{
  std::array<s64, 64> tmp{};
  std::array<s16, 64> out{};
  for (u32 u = 0; u < 8; u++)
  {
    for (u32 x = 0; x < 8; x++)
    {
      for (u32 k = 0; k < 8; k++)
        tmp[u * 8 + x] += s64(T[u * 8 + k]) * B[k * 8 + x];
    }
  }
  for (u32 r = 0; r < 8; r++)
  {
    for (u32 c = 0; c < 8; c++)
    {
      s64 sum = 0;
      for (u32 k = 0; k < 8; k++)
        sum += s64(T[c * 8 + k]) * tmp[r * 8 + k];
      out[r * 8 + c] = static_cast<s16>(std::clamp(Sext9((sum + (s64(1) << 31)) >> 32), -128, 127));
    }
  }
  return out;
}

u32 ReferenceColourNew(s32 Y, s32 Cr, s32 Cb, u32 bias)
{
  const auto comp = [bias](s32 v) { return (static_cast<u32>(std::clamp(Sext9(v), -128, 127)) + bias) & 0xFFu; };
  const s32 r = Y + ((359 * Cr + 128) >> 8);
  const s32 g = Y + ((((-88 * Cb) & ~31) + (-183 * Cr) + 128) >> 8);
  const s32 b = Y + ((454 * Cb + 128) >> 8);
  return comp(r) | (comp(g) << 8) | (comp(b) << 16);
}

class Random
{
public:
  u32 Next()
  {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 17;
    m_state ^= m_state << 5;
    return m_state;
  }
  // Full-range values, with the extremes often.
  s16 Value16()
  {
    const u32 pick = Next() % 8;
    return (pick == 0) ? s16(-32768) : (pick == 1) ? s16(32767) : static_cast<s16>(Next());
  }

private:
  u32 m_state = 0x12345678u;
};

TEST_F(MDECTest, TransformsMatchTheirArithmetic)
{
  Random rng;
  for (u32 round = 0; round < 300; round++)
  {
    std::array<u16, 64> sent;
    std::array<s16, 64> B;
    for (u32 i = 0; i < 64; i++)
    {
      sent[i] = static_cast<u16>(rng.Value16());
      // Decoded coefficients of the new decoder stay within 15 bits; a third of the rounds use the full range.
      B[i] = (round % 3 == 0) ? rng.Value16() : static_cast<s16>(std::clamp<s32>(rng.Value16(), -16384, 16383));
    }
    if (round % 5 == 0)
      sent = E::ScaleMatrix();
    MDEC::SetScaleMatrix(sent.data());
    const std::array<s16, 64> T = Capture().scale_table;

    std::array<s16, 64> block = B;
    MDEC::IDCT_New(block.data());
    ASSERT_EQ(block, ReferenceIDCTNew(B, T)) << "round " << round;
    block = B;
    MDEC::IDCT_Old(block.data());
    ASSERT_EQ(block, ReferenceIDCTOld(B, T)) << "round " << round;
  }
}

// The new conversion's 15-bit pixel: each component rounded to 5 bits from the colour sum itself, through its byte
// (a byte rounded up onto the midpoint between two 5-bit steps is taken one lower).
u32 ReferenceColour15New(s32 Y, s32 Cr, s32 Cb, u32 bias)
{
  const auto comp = [bias, Y](s32 products)
  {
    u32 byte = (static_cast<u32>(std::clamp(Sext9(Y + (products >> 8)), -128, 127)) + bias) & 0xFFu;
    if ((byte & 7) == 4 && !(products & 0x80))
      byte--;
    return std::min(((byte & ~3u) + 4) >> 3, 31u);
  };
  return comp(359 * Cr + 128) | (comp(((-88 * Cb) & ~31) + (-183 * Cr) + 128) << 5) | (comp(454 * Cb + 128) << 10);
}

TEST_F(MDECTest, ColourConversionMatchesItsArithmetic)
{
  for (const u32 depth : {2u, 3u})
  {
    Random rng;
    for (u32 round = 0; round < 40; round++)
    {
      SCOPED_TRACE(testing::Message() << "depth " << depth << " round " << round);
      const bool is_signed = (round % 2) != 0;
      StateImage s;
      s.status = STATUS_IDLE | (depth << 25) | (is_signed ? (1u << 24) : 0u);
      s.state = static_cast<u8>(MDEC::State::DecodingMacroblock);
      s.current_block = 6;
      for (auto& block : s.blocks)
      {
        for (s16& v : block)
          v = (round < 20) ? static_cast<s16>(static_cast<s32>(rng.Next() % 256) - 128) : rng.Value16();
      }
      ASSERT_TRUE(Restore(s));
      MDEC::WriteRegister(4, 0);
      RunCPUTicks(COPY_OUT_TICKS);

      const StateImage after = Capture();
      ASSERT_EQ(after.data_out.size(), (depth == 2) ? 192u : 128u);
      for (u32 y = 0; y < 16; y++)
      {
        for (u32 x = 0; x < 16; x++)
        {
          const s32 Y = s.blocks[2 + (y / 8) * 2 + x / 8][(y % 8) * 8 + x % 8];
          const s32 Cr = s.blocks[0][(y / 2) * 8 + x / 2];
          const s32 Cb = s.blocks[1][(y / 2) * 8 + x / 2];
          const u32 bias = is_signed ? 0 : 0x80;
          if (depth == 2)
          {
            ASSERT_EQ(after.block_rgb[y * 16 + x], ReferenceColourNew(Y, Cr, Cb, bias)) << "pixel " << x << "," << y;
          }
          else
          {
            const u32 i = y * 16 + x;
            ASSERT_EQ((after.data_out[i / 2] >> ((i % 2) * 16)) & 0xFFFFu, ReferenceColour15New(Y, Cr, Cb, bias))
                << "pixel " << x << "," << y;
          }
        }
      }
      ReadWords(static_cast<u32>(after.data_out.size()));
    }
  }
}

TEST_F(MDECTest, DebugWindowDrawsInAHeadlessFrame)
{
  SetUpTables();
  MDEC::WriteRegister(0, E::DecodeCommand(2, false, true, 100));
  MDEC::WriteRegister(0, 0x0400u | (0xFE00u << 16));

  ImVec2 size;
  const int vertices = DrawHeadlessImGuiFrame(
      [&size]
      {
        MDEC::DrawDebugStateWindow();
        if (const ImGuiWindow* window = ImGui::FindWindowByName("MDEC State"))
          size = window->Size;
      });
  EXPECT_GT(vertices, 0);
  EXPECT_EQ(size.x, 300.0f);
  EXPECT_EQ(size.y, 350.0f);
}

} // namespace
