/*
 * Tests the MDEC, the console's macroblock decoder, through its registers, its save state and
 * direct calls to its run-length decoders. Commands and parameters are written to register 0,
 * decoded words are read back from it, and register 4 holds status and control. Capture and
 * Restore pass the save state through a mirror struct, which lets a test inspect or plant internal
 * fields. FakeDMA can take the place of the DMA controller, and RunCPU lets time pass. The fixture
 * sets up CPU state, settings, events and decoder afresh for each test.
 */
#include "core/cpu_core.h"
#include "core/dma.h"
#include "core/mdec.h"
#include "core/settings.h"
#include "core/timing_event.h"

#include "util/state_wrapper.h"

#include "link_seams.h"
#include "mdec_encoder.h"
#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numeric>
#include <vector>

namespace E = MDECEncoder;

namespace {

// The low half is the number of parameter words still expected, minus 1. With none expected, 0 - 1
// gives 0xFFFF.
constexpr u32 STATUS_AFTER_RESET = 0x8004FFFFu;
constexpr u32 CURRENT_VERSION = 100;
constexpr s32 COPY_OUT_TICKS = 2688;

// A DMA controller in request mode for channels 0 and 1, standing in front of DMA::SetRequest: while a request is
// up it moves one block of words, then looks at the request lines again. Requests raised during a block wait for
// it to end, as the controller defers nested starts.
struct FakeDMA
{
  std::vector<u32> in;
  size_t in_pos = 0;
  std::vector<u32> out;
  u32 block_words = 32;
  bool request[2] = {};
  bool busy = false;
  // Holds level changes only, in order, because SetRequest returns early when the level is already
  // the one asked for.
  std::vector<std::pair<u32, bool>> changes;

  void SetRequest(DMA::Channel channel, bool level)
  {
    const u32 ch = static_cast<u32>(channel);
    if (ch > 1 || request[ch] == level)
      return;
    request[ch] = level;
    changes.emplace_back(ch, level);
    // The decoder may change a request line from within DMAWrite or DMARead. Starting Run again
    // there would nest it, so only the level is stored and the loop in progress reads it after the
    // block.
    if (!busy)
      Run();
  }

  void Run()
  {
    busy = true;
    for (;;)
    {
      // Input goes first when both lines are up. An input request with no words left does not hold
      // the loop: it falls through to the output branch, and the loop ends if that line is down.
      if (request[0] && in_pos < in.size())
      {
        const u32 n = static_cast<u32>(std::min<size_t>(block_words, in.size() - in_pos));
        // The last block is cut to what remains: 40 words go out as 32 and then 8. The position
        // moves on before the write, so it is already right if the decoder calls back during it.
        in_pos += n;
        MDEC::DMAWrite(&in[in_pos - n], n);
      }
      else if (request[1])
      {
        std::vector<u32> block(block_words);
        MDEC::DMARead(block.data(), block_words);
        out.insert(out.end(), block.begin(), block.end());
      }
      else
      {
        break;
      }
    }
    busy = false;
  }
};

// Raised by the wrapper below and zeroed in SetUp, so a test sees only its own calls.
u32 s_disable_speedup_calls = 0;

// Puts a fake controller in front of DMA::SetRequest for one test.
void UseDMA(FakeDMA* dma)
{
  // Captures the raw pointer, so the controller has to live as long as requests can arrive.
  // TearDown drops the hook before it shuts the decoder down, as a controller local to the test
  // body is gone by then.
  LinkSeams::dma_set_request = [dma](DMA::Channel channel, bool request) { dma->SetRequest(channel, request); };
}

} // namespace

// core_tests links with --wrap for it (tests/core/CMakeLists.txt).
extern "C" void __real__ZN5CDROM18DisableReadSpeedupEv();
extern "C" void __wrap__ZN5CDROM18DisableReadSpeedupEv()
{
  s_disable_speedup_calls++;
  __real__ZN5CDROM18DisableReadSpeedupEv();
}

namespace {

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
  // 64 means that the next code starts a new block. The run-length decoders also leave 64 here
  // when a block is complete.
  u32 current_coefficient = 64;
  u16 current_q_scale = 0;
  std::array<u32, 256> block_rgb{};
  bool event_active = false;

  void Do(StateWrapper& sw)
  {
    // One routine serves both directions, as the wrapper's mode decides whether a field is read or
    // written. The order and width of the fields must follow MDEC::DoState exactly.
    sw.Do(&status);
    // Older states lack this byte. Reading one leaves the member at its default of 0.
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
  }
};

// Takes the image by value because Do needs non-const members even for writing. The buffer starts
// out larger than needed and is cut to the bytes written; HasError would report a state that did
// not fit.
std::vector<u8> Serialize(StateImage image, u32 version = CURRENT_VERSION)
{
  std::vector<u8> buffer(16384);
  StateWrapper sw(std::span<u8>(buffer), StateWrapper::Mode::Write, version);
  image.Do(sw);
  EXPECT_FALSE(sw.HasError());
  buffer.resize(sw.GetPosition());
  return buffer;
}

// Lets the decoder write its state, then reads the bytes into a StateImage. The closing position
// check fails when the two disagree on the total length, for example after a field was added on
// one side only. Two swapped fields of equal size would pass it.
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

// Plants the image in the decoder through the normal load path and returns what DoState says, so
// callers should assert the result before relying on the state.
bool Restore(const StateImage& image, u32 version = CURRENT_VERSION)
{
  const std::vector<u8> buffer = Serialize(image, version);
  StateWrapper sw(std::span<const u8>(buffer), StateWrapper::Mode::Read, version);
  return MDEC::DoState(sw);
}

// Runs the CPU as its execution loop does: ticks accumulate until they reach the downcount, then events run.
void RunCPU(s32 ticks)
{
  while (ticks > 0)
  {
    // Stops exactly at the downcount. With a downcount of 100, 30 ticks pending and 200 to run,
    // the step is 70, events run, and 130 ticks remain. If the downcount has already been reached
    // the step is 0 and events run at once, so the loop relies on RunEvents to bring the pending
    // ticks below the downcount again.
    const s32 step = std::clamp(CPU::g_state.downcount - CPU::g_state.pending_ticks, 0, ticks);
    CPU::g_state.pending_ticks += step;
    ticks -= step;
    if (CPU::g_state.pending_ticks >= CPU::g_state.downcount)
      TimingEvents::RunEvents();
  }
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
  // Steps of 9 walk the diagonal of the 8x8 matrix: 0, 9, 18, up to 63.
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

// Peak signal-to-noise ratio in dB over 256 pixels of three channels; decoded must hold at least
// that many. An error of 1 in each channel gives a mean square error of 1 and about 48.1 dB. Equal
// images would divide by zero, so they get 99.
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

// Splits the words into bytes, lowest first, and groups them by three. Pixels straddle words, the
// first word holding R, G, B and the next R, so 192 words make 256 pixels. Bytes left over at the
// end are dropped.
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

// Each word holds two pixels, the low half first, with red in the lowest five bits. Bit 15 is
// ignored.
std::vector<std::array<u8, 3>> Unpack15(const std::vector<u32>& words)
{
  std::vector<std::array<u8, 3>> pixels;
  for (u32 w : words)
  {
    for (u32 half : {w & 0xFFFFu, w >> 16})
    {
      // Repeats the top three bits below the five, so that the full range is reached: 31 becomes
      // 248 | 7 = 255 and 16 becomes 128 | 4 = 132.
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
    // The decoder's state includes a timing event, so the event system comes up before the decoder
    // and, in TearDown, goes down after it.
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
  // Ten parameter words are announced and none sent, which leaves the decoder in the middle of a
  // command for Reset to abandon.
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
  // Bits 25-28 of a command appear two places lower in the status, in bits 23-26. Depth 3 with
  // both flags set turns on all four.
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
  // Without the chroma table only 64 bytes follow, which is 16 words, shown as 16 - 1 = 15.
  EXPECT_EQ(Status() & 0xFFFF, 15u);
  WriteWords(E::IqTabParameters(c, nullptr));
  s = Capture();
  EXPECT_EQ(s.iq_y, c);
  EXPECT_EQ(s.iq_uv, b) << "luma-only command keeps the chroma table";
  EXPECT_EQ(Status(), STATUS_AFTER_RESET);
}

TEST_F(MDECTest, ScaleTableIsStoredTransposed)
{
  std::array<u16, 64> m;
  // The values span 63000, so all 64 stay distinct when cut to 16 bits and a missing transposition
  // cannot pass. Those above 32767 turn negative as s16.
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
  // The direct call takes the matrix in the same row order as the command's parameters and must
  // end in the same stored table.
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
  // Bit 29 is set while the decoder still has a command's parameters to take.
  EXPECT_TRUE(Status() & (1u << 29));
  EXPECT_EQ(Capture().state, static_cast<u8>(MDEC::State::NoCommand));
  MDEC::WriteRegister(0, E::SetScaleCommand());
  EXPECT_EQ(Status() & 0xFFFF, 0u) << "one parameter word left";
  MDEC::WriteRegister(0, E::SetIqTabCommand(false));
  // The second skipped word uses up the count of 2, so the next write is taken as a command again.
  EXPECT_EQ(Status() & (1u << 29), 0u);
  MDEC::WriteRegister(0, E::SetIqTabCommand(false));
  WriteWords(E::IqTabParameters(t, nullptr));
  EXPECT_EQ(Capture().iq_y, t);
  EXPECT_EQ(Status(), STATUS_AFTER_RESET);

  // Restored ahead of ASSERT_TRUE, which leaves the test on failure and would pass the changed
  // level on to later tests.
  Log::SetLogLevel(static_cast<LOGLEVEL>(saved_level));
  const auto msg = log.Find("Invalid MDEC command 0x1E000002");
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->level, LOGLEVEL_DEV);
}

TEST_F(MDECTest, ControlWrite)
{
  SetUpTables();
  // Leaves the decoder waiting for 100 words, so the reset below has a command to drop.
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

  // A control write replaces both enables instead of adding to them: bit 29 alone turns DMA output
  // on and DMA input off. Bit 31 is clear, so there is no reset this time.
  MDEC::WriteRegister(4, 0x20000000u);
  s = Capture();
  EXPECT_FALSE(s.enable_dma_in);
  EXPECT_TRUE(s.enable_dma_out);
}

// DC-only macroblock: the standard transform spreads each DC evenly, so every pixel has one colour. Both
// generations give Y 16, Cr -8, Cb 12, e.g. new Y: val 64 -> 64*16*2-8 = 2040 -> pass 1 (2040*23170+2^17)>>18 = 180
// -> pass 2 (180*23170+2^17)>>18 = 16. New G = 16 + ((((-88*12)&~31) - 183*-8 + 128)>>8) = 18; old G = 16 +
// (-5631*12 + 11703*8)/16384 = 17.
struct FlatCase
{
  bool old;
  std::array<u8, 3> unsigned24, signed24;
  // Expected colour without bit 15, which the test adds because its command asks for that bit.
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
  // Six blocks in the order Cr, Cb and four times Y, each a DC code and the end code 0xFE00.
  // 0x0400 puts q = 1 into the upper six bits, and the low ten bits hold the value in two's
  // complement, -32 being 0x3E0.
  const std::vector<u16> mb = {0x0400 | (u16(-32) & 0x3FF), 0xFE00, 0x0400 | 48, 0xFE00, 0x0400 | 64, 0xFE00,
                               0x0400 | 64,                 0xFE00, 0x0400 | 64, 0xFE00, 0x0400 | 64, 0xFE00};
  const std::vector<u32> params = E::ToWords(mb);
  const u32 count = static_cast<u32>(params.size());

  // 256 pixels of 3 bytes are 768 bytes or 192 words; at 15 bits, 256 pixels of 2 bytes need 128.
  // The signed results are the unsigned ones minus 128, for example 133 - 128 = 5.
  for (const auto& px : Unpack24(DecodeByRegisters(E::DecodeCommand(2, false, false, count), params, 192)))
    ASSERT_EQ(px, c.unsigned24);
  for (const auto& px : Unpack24(DecodeByRegisters(E::DecodeCommand(2, true, false, count), params, 192)))
    ASSERT_EQ(px, c.signed24);
  for (u32 w : DecodeByRegisters(E::DecodeCommand(3, false, true, count), params, 128))
    ASSERT_EQ(w, (c.px15 | 0x8000) * 0x10001u);
  // The multiplication by 0x10001 above copied one pixel into both halves of a word. Here bits
  // 25-26 show depth 3 and bit 23 the bit-15 flag of that last command.
  EXPECT_EQ(Status(), STATUS_AFTER_RESET | (0x3u << 25) | (1u << 23)) << "idle, with the last command's bits";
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
  // The values run from -256 to 248 and so fit the signed ten bits of a code. With 64 codes the
  // block is full and needs no end code.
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
  for (const Case& c : {Case{false, 1, false}, Case{false, 0, false}, Case{false, 1, true}, Case{true, 1, false},
                        Case{true, 0, false}})
  {
    SCOPED_TRACE(testing::Message() << "old " << c.old << " depth " << c.depth << " signed " << c.is_signed);
    g_settings.use_old_mdec_routines = c.old;
    std::array<u32, 64> expected{};
    for (u32 k = 0; k < 64; k++)
    {
      const u32 raster = c.old ? k : zigzag[k];
      // Signed output is the same sample without the offset of 128: for k = 0 it is -128, sent as
      // 0x80, where unsigned output gives 0.
      expected[raster] = c.is_signed ? ((4 * k - 128) & 0xFF) : 4 * k;
    }

    // 64 samples take 32 bytes at 4 bits and 64 bytes at 8 bits.
    const u32 words = (c.depth == 0) ? 8 : 16;
    const std::vector<u32> out =
        DecodeByRegisters(E::DecodeCommand(c.depth, c.is_signed, false, u32(params.size())), params, words);
    for (u32 i = 0; i < 64; i++)
    {
      // Samples are packed from the low bits up, so at 4 bits sample 9 sits in bits 4-7 of word 1.
      // A 4-bit sample is the upper nibble of the 8-bit one.
      const u32 got = (c.depth == 0) ? (out[i / 8] >> ((i % 8) * 4)) & 0xF : (out[i / 4] >> ((i % 4) * 8)) & 0xFF;
      EXPECT_EQ(got, (c.depth == 0) ? expected[i] >> 4 : expected[i]) << i;
    }
  }
  // The last case has depth 0 and no flags, so none of its command bits remain in the status.
  EXPECT_EQ(Status(), STATUS_AFTER_RESET);
}

// Runs the decoder's run-length decoding directly on a queued input.
struct RLECase
{
  const char* what;
  bool old;
  std::vector<u16> input;
  // Halfwords the command still allows, apart from how many are queued. Decoding stops when either
  // runs out.
  u32 remaining;
  std::array<u8, 64> table;
  bool complete;
  std::vector<std::pair<u32, s16>> nonzero; // raster index, value
  // 64 after a finished block, otherwise the stream position reached so far.
  u32 coefficient_after;
  u32 left_in_fifo;
};

// t0 is the entry used for the DC value. The default of 64 for zero_at lies outside the table and
// means that no entry is zeroed.
std::array<u8, 64> Table(u8 t0, u8 rest, u32 zero_at = 64)
{
  std::array<u8, 64> t;
  t.fill(rest);
  t[0] = t0;
  if (zero_at < 64)
    t[zero_at] = 0;
  return t;
}

// The upper six bits mean two things: in the first code of a block they are the quantiser scale q,
// in later ones the number of coefficients to skip.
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
  // The image's defaults, with the coefficient index at 64, make the decoder start on a fresh
  // block.
  StateImage s;
  s.status = STATUS_AFTER_RESET;
  s.data_in = c.input;
  s.remaining_halfwords = c.remaining;
  ASSERT_TRUE(Restore(s));

  std::array<s16, 64> block;
  // Filled with junk because the expected block is zero outside the listed entries. The decoder
  // has to clear the block itself, even when it may not read a single code.
  block.fill(0x5555);
  const bool complete = c.old ? MDEC::DecodeRLE_Old(block.data(), c.table.data()) :
                                MDEC::DecodeRLE_New(block.data(), c.table.data());
  EXPECT_EQ(complete, c.complete);

  std::array<s16, 64> expected{};
  for (const auto& [index, value] : c.nonzero)
    expected[index] = value;
  EXPECT_EQ(block, expected);

  const StateImage after = Capture();
  EXPECT_EQ(after.current_coefficient, c.coefficient_after);
  EXPECT_EQ(after.data_in.size(), c.left_in_fifo);
}

// Traced for the first transposed AC case: HW(3, 1) sets q = 3 and gives a DC of 1 * 16 * 2 - 8 =
// 24. HW(2, -5) skips two and lands on position 3, where -5 * 2 * 3 * 7 = -210 becomes -224 with
// the low four bits cleared, and + 8 makes -216. Zig-zag position 3 is raster 16, transposed 2.
// The term s is -8 for positive and +8 for negative values.
const RLECase s_rle_cases[] = {
    {"new DC 0x0401 with t0 = 2: 1*16*2 - 8", false, {0x0401, 0xFE00}, 10, Table(2, 1), true, {{0, 24}}, 64, 0},
    {"new DC negative value rounds up by 8", false, {HW(1, -3), 0xFE00}, 10, Table(2, 1), true, {{0, -88}}, 64, 0},
    {"new DC with q = 0 is val * 32, ignoring the table", false, {HW(0, 5), 0xFE00}, 10, Table(9, 1), true,
     {{0, 160}}, 64, 0},
    {"padding before the DC is skipped; the end code after a coefficient ends the block", false,
     {0xFE00, 0xFE00, 0x0401, HW(0, 10), 0xFE00, 0x1234}, 10, Table(2, 4), true, {{0, 24}, {8, 72}}, 64, 1},
    {"new AC: (val*2*q*t with the low 4 bits cleared) + s, transposed zig-zag", false, {HW(3, 1), HW(2, -5)}, 2,
     Table(2, 7), false, {{0, 24}, {2, -216}}, 3, 0},
    {"new AC with a zero table entry and q != 0: val * 32", false, {HW(2, 0), HW(0, 3), 0xFE00}, 10,
     Table(2, 7, 1), true, {{8, 96}}, 64, 0},
    {"new clamps to 16383", false, {HW(63, 511), HW(0, 511), 0xFE00}, 10, Table(255, 255), true,
     {{0, 16383}, {8, 16383}}, 64, 0},
    {"a block that reaches index 63 needs no end code", false, {HW(0, 0), HW(61, 1), HW(0, 2), HW(0, 0)}, 10,
     Table(2, 1), true, {{55, 32}, {63, 64}}, 64, 1},
    {"input runs out: partial progress is kept", false, {HW(1, 2), HW(4, 3)}, 10, Table(2, 8), false,
     {{0, 56}, {16, 40}}, 5, 0},
    {"no parameter halfwords left: nothing is read", false, {0x0401, 0xFE00}, 0, Table(2, 1), false, {}, 64, 2},
    {"old DC with q != 0: val * t0 without q, clamped", true, {HW(7, 300), 0xFE00}, 10, Table(5, 1), true,
     {{0, 1023}}, 64, 0},
    {"old AC: (val*q*t + 4) / 8 truncated toward zero, zig-zag", true, {HW(3, 10), HW(0, -3), HW(0, 3), 0xFE00}, 10,
     Table(2, 5), true, {{0, 20}, {1, -5}, {8, 6}}, 64, 0},
    {"old q = 0: doubled values in raster order", true, {HW(0, -7), HW(1, 5), HW(0, 9), 0xFE00}, 10, Table(3, 5), true,
     {{0, -14}, {2, 10}, {3, 18}}, 64, 0},
};

// Cases are named by index because GoogleTest takes only letters, digits and underscores in names,
// and the descriptions contain more than that.
INSTANTIATE_TEST_SUITE_P(Cases, MDECRLETest, ::testing::ValuesIn(s_rle_cases),
                         [](const auto& info) { return std::to_string(info.index); });

} // namespace
