/*
 * Drives the sound unit through its registers, DMA calls and save states, then compares the
 * frames, status bits, sound RAM and log messages that result with worked-out values. The shared
 * fixture hooks itself in as media capture, interrupt line and DMA controller, so produced frames
 * land in a recorder whose length serves as the tests' clock. A typical test uploads ADPCM, sets
 * up a voice, enables the unit, writes key-on and advances to an exact frame before looking.
 * Hooks, settings and clock are global, so the fixture sets them before the unit starts and puts
 * hooks and settings back afterwards.
 */
#include "core/hw/spu.h"

#include "util/audio/audio_stream.h"
#include "util/media_capture.h"
#include "util/state_wrapper.h"

#include "core/cpu/cpu_core.h"
#include "core/hw/dma.h"
#include "core/hw/interrupt_controller.h"
#include "core/seams/link_seams.h"
#include "core/seams/spu_seams.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/timing_event.h"

#include "support/imgui_frame.h"
#include "support/log_recorder.h"
#include "support/media_capture_double.h"
#include "support/scheduler_ticks.h"
#include "support/spu_adpcm_encoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

// Calls the SPU makes into devices that are stand-ins or that tests must see (core/seams/spu_seams.h).
namespace
{
// A reference to the global hook table, not a copy: what a test assigns here is what the SPU
// calls. SetUp empties and refills it for each test.
SPUSeams::Hooks& s_hooks = SPUSeams::hooks;
} // namespace

namespace
{

// 768 system ticks at the normal clock, the figure the WholeSecond timing case spells out. An
// overclocked CPU spends that many times its multiplier.
constexpr u32 TICKS_PER_SAMPLE = SPU::SYSCLK_TICKS_PER_SAMPLE;

// Register offsets.
constexpr u32 VOICE_VOL_L = 0x0, VOICE_VOL_R = 0x2, VOICE_PITCH = 0x4, VOICE_START = 0x6, VOICE_ADSR_LO = 0x8,
              VOICE_ADSR_HI = 0xA, VOICE_ADSR_VOL = 0xC, VOICE_REPEAT = 0xE;
// Byte offsets from 0x1F801C00. KON, KOFF, NON, EON and ENDX name the low halfword of a 24-voice
// mask, which covers voices 0 to 15; the tests key voices within that range.
constexpr u32 MAIN_VOL_L = 0x180, MAIN_VOL_R = 0x182, KON = 0x188, KOFF = 0x18C, NON = 0x194, EON = 0x198, ENDX = 0x19C,
              REVERB_BASE = 0x1A2, IRQ_ADDR = 0x1A4, TRANSFER_ADDR = 0x1A6, TRANSFER_FIFO = 0x1A8, SPUCNT = 0x1AA,
              SPUSTAT = 0x1AE, CD_VOL_L = 0x1B0, CD_VOL_R = 0x1B2, REVERB_OUT_L = 0x184, REVERB_OUT_R = 0x186,
              REVERB_REGS = 0x1C0;

// Each write to SPUCNT replaces the whole register, so a test must repeat the bits it wants to
// keep. Leaving CNT_IRQ out also acknowledges a pending interrupt.
constexpr u16 CNT_ENABLE = 0x8000, CNT_UNMUTE = 0x4000, CNT_IRQ = 0x0040, CNT_REVERB = 0x0080, CNT_CD = 0x0001;
// The transfer mode is one two-bit field at bits 4 and 5, so MODE_DMA_READ is both bits set and
// not a flag of its own. These are values for SPUCNT, and a write without them stops the transfer.
constexpr u16 MODE_MANUAL = 0x10, MODE_DMA_WRITE = 0x20, MODE_DMA_READ = 0x30;
constexpr u16 STAT_IRQ = 0x40, STAT_DMA_REQUEST = 0x80;

// ADSR: linear attack at rate 0, decay shift 15 to sustain level 15, linear rising sustain at rate 0: the level
// reaches full scale within a few samples and stays there.
constexpr u16 FAST_ADSR_LO = 0x00FF;
// The low bits also give release shift 0, so after a key-off the level falls by 16384 a sample.
constexpr u16 FAST_ADSR_HI = 0x0000;

// Every frame the SPU produces, as a media capture sees it.
class FrameRecorder final : public MediaCaptureDouble
{
public:
  // Frames arrive as interleaved left and right samples, so num_frames frames hold twice as many
  // values. The result tells the SPU whether the capture took them; false makes it stop the
  // capture.
  bool DeliverAudioFrames(const s16* frames, u32 num_frames) override
  {
    // Frames are stored even when the call then refuses them, so the frame count goes on working
    // as a clock.
    samples.insert(samples.end(), frames, frames + num_frames * 2);
    return accept;
  }

  size_t GetFrameCount() const { return samples.size() / 2; }
  // There is no range check: a test must run the clock past a frame before it reads it.
  // RunToFrame(10) makes frames 0 to 9 readable.
  s16 Left(size_t frame) const { return samples[frame * 2]; }
  s16 Right(size_t frame) const { return samples[frame * 2 + 1]; }

  // Interleaved stereo, so frame n sits at n * 2 and n * 2 + 1. Tests that slice this vector
  // directly have to double their frame numbers.
  std::vector<s16> samples;
  bool accept = true;
};

// A looping 1 kHz sine: 40 periods fill 63 blocks exactly.
constexpr u32 SINE_LOOP_SAMPLES = 1764;
constexpr s32 SINE_AMPLITUDE = 0x4000;

// The pitch is fixed at 1000 Hz for a 44100 Hz rate. With 1764 samples the angle covers 1000 *
// 1764 / 44100 = 40 whole turns, so the sample after the last equals the first and the loop has no
// jump.
std::vector<s16> MakeSine(u32 count, s32 amplitude)
{
  std::vector<s16> samples(count);
  for (u32 i = 0; i < count; i++)
    samples[i] = static_cast<s16>(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * i / 44100.0)));
  return samples;
}

// Owns one running SPU and the doubles around it. Helpers that advance time or act as DMA need the
// instance, while plain register helpers are static because the SPU's state is global.
class SPUTest : public ::testing::Test
{
protected:
  // The order matters: settings are saved before they are changed, and the clock and hooks are
  // ready before SPU::Initialize, so calls made during start-up already reach this fixture.
  void SetUp() override
  {
    m_saved_settings = g_settings;
    m_saved_log_level = Log::GetLogLevel();
    g_settings.audio_backend = AudioBackend::Null;
    g_settings.cpu_overclock_enable = false;
    // The overclock flag in use is derived from the settings, so it has to be worked out again
    // after they change.
    g_settings.UpdateOverclockActive();
    // Ticks or events left by an earlier test would shift the first frame boundary, and the tests
    // count frames exactly from zero.
    CPU::g_state.pending_ticks = 0;
    CPU::g_state.downcount = 0;
    TimingEvents::Reset();

    s_hooks = {};
    s_hooks.media_capture = &m_recorder;
    // Each call for the SPU line is logged, including one that repeats the current level. Tests
    // use this to check how often the line is driven as well as its final state.
    s_hooks.set_line_state = [this](InterruptController::IRQ irq, bool state)
    {
      if (irq == InterruptController::IRQ::SPU)
        m_irq_line.push_back(state);
    };
    LinkSeams::dma_set_request = [this](DMA::Channel channel, bool request) { OnDMARequest(channel, request); };

    // The mute flag outlives a test: MutedOutputStillRunsTheSPU leaves it set, so it is cleared
    // here before the SPU starts.
    SPU::SetAudioOutputMuted(false);
    SPU::Initialize();
  }

  void TearDown() override
  {
    // Shutdown comes first, while the recorder and the hook targets still exist. The hooks are
    // then dropped because they hold this fixture's address, which is about to become invalid.
    SPU::Shutdown();
    s_hooks = {};
    LinkSeams::dma_set_request = nullptr;
    g_settings = m_saved_settings;
    Log::SetLogLevel(m_saved_log_level);
  }

  static u16 Read(u32 offset) { return SPU::ReadRegister(offset); }
  static void Write(u32 offset, u16 value) { SPU::WriteRegister(offset, value); }
  // Voices sit 16 bytes apart from offset 0, so voice 5's start address is register 5 * 0x10 + 6 =
  // 0x56.
  static void WriteVoice(u32 voice, u32 reg, u16 value) { Write(voice * 0x10 + reg, value); }
  static u16 ReadVoice(u32 voice, u32 reg) { return Read(voice * 0x10 + reg); }

  // Runs the clock until exactly frame_count frames have been produced.
  void RunToFrame(size_t frame_count)
  {
    // Works from the frames recorded so far, at the normal clock rate: from frame 0, RunToFrame(8)
    // spends 8 * 768 = 6144 ticks. Frames already due but not yet generated would be missing from
    // this count and make the last check fail.
    const size_t have = m_recorder.GetFrameCount();
    // Time cannot run backwards, so targets must not decrease. A failed ASSERT here leaves this
    // helper only; the test itself carries on.
    ASSERT_GE(frame_count, have);
    RunCPUTicks(static_cast<s32>((frame_count - have) * TICKS_PER_SAMPLE));
    // The SPU may hold samples back to make them in batches, so they are forced out before
    // counting.
    SPU::GeneratePendingSamples();
    ASSERT_EQ(m_recorder.GetFrameCount(), frame_count);
  }

  // DMA channel 4 in request mode: 16-word blocks from m_dma_data while the SPU asks for them.
  void OnDMARequest(DMA::Channel channel, bool request)
  {
    m_dma_requests.push_back(request);
    // A request is answered only for the SPU channel, when it is raised and data is left. With an
    // empty m_dma_data the fixture stays passive, as it does for tests that never fill it.
    if (channel != DMA::Channel::SPU || !request || m_dma_running || m_dma_position >= m_dma_data.size())
      return;

    // DMAWrite can change the request line and so call back into this method. The position moves
    // on only after the call returns, so without this flag a nested request would send the same
    // block twice.
    m_dma_running = true;
    // The last block may be short: 252 words go out as fifteen blocks of 16 and one of 12.
    const size_t words = std::min<size_t>(16, m_dma_data.size() - m_dma_position);
    SPU::DMAWrite(&m_dma_data[m_dma_position], static_cast<u32>(words));
    m_dma_position += words;
    m_dma_running = false;
  }

  // The register counts in units of 8 bytes, so 0x1000 is written as 0x200. The division drops the
  // low three bits, so addresses should be multiples of 8.
  static void SetTransferAddress(u32 byte_address) { Write(TRANSFER_ADDR, static_cast<u16>(byte_address / 8)); }

  // Leaves SPUCNT at 0, which turns the SPU off. Tests therefore upload first and write their
  // enable bits afterwards. It spends no ticks, so the frame count does not move.
  static void UploadManual(u32 byte_address, std::span<const u8> data)
  {
    Write(SPUCNT, MODE_MANUAL);
    SetTransferAddress(byte_address);
    // Bytes are paired low byte first: 0x34, 0x12 is written as 0x1234. An odd last byte has no
    // partner and is left out.
    for (size_t i = 0; i + 1 < data.size(); i += 2)
      Write(TRANSFER_FIFO, static_cast<u16>(data[i] | (data[i + 1] << 8)));
    Write(SPUCNT, 0);
  }

  // Time passes while the FIFO drains, so unlike the manual upload this one produces frames. Tests
  // that use it must read the frame count afterwards and not assume 0.
  void UploadDMA(u32 byte_address, std::span<const u8> data)
  {
    // Rounded up to whole words and filled with zeros first, so 10 bytes become 3 words whose last
    // two bytes are 0.
    m_dma_data.assign((data.size() + 3) / 4, 0);
    std::memcpy(m_dma_data.data(), data.data(), data.size());
    m_dma_position = 0;

    // The address has to be set before the mode, because switching to DMA write raises a request
    // at once and OnDMARequest sends the first block from inside that register write.
    SetTransferAddress(byte_address);
    Write(SPUCNT, MODE_DMA_WRITE);
    // Waits until all words are handed over and the SPU asks for more, which shows that the last
    // block has left the FIFO. Stopping earlier would make the mode change flush the remainder.
    // One step of 32 ticks is one halfword.
    while (m_dma_position < m_dma_data.size() || !(Read(SPUSTAT) & STAT_DMA_REQUEST))
      RunCPUTicks(32);
    Write(SPUCNT, 0);
  }

  // Each byte address is masked on its own, so a range that runs past the end continues at 0, as a
  // transfer does: 16 bytes from 0x7FFF8 end with bytes 0 to 7.
  static std::vector<u8> ReadRAM(u32 byte_address, size_t size)
  {
    std::vector<u8> out(size);
    const u8* ram = reinterpret_cast<const u8*>(SPU::GetRAM());
    for (size_t i = 0; i < size; i++)
      out[i] = ram[(byte_address + i) & SPU::RAM_MASK];
    return out;
  }

  // Prepares the voice but does not start it; the test still has to write KON. Volumes are fixed
  // levels and count double, so 0x3FFF plays at 0x7FFE. Pitch 0x1000 plays one source sample per
  // frame.
  static void StartVoice(u32 voice, u32 byte_address, u16 volume, u16 pitch = 0x1000)
  {
    WriteVoice(voice, VOICE_VOL_L, volume);
    WriteVoice(voice, VOICE_VOL_R, volume);
    WriteVoice(voice, VOICE_PITCH, pitch);
    WriteVoice(voice, VOICE_START, static_cast<u16>(byte_address / 8));
    WriteVoice(voice, VOICE_ADSR_LO, FAST_ADSR_LO);
    WriteVoice(voice, VOICE_ADSR_HI, FAST_ADSR_HI);
  }

  // The frame at whose end a key-on written before frame_index is processed: keys are taken every second frame.
  static size_t KeyFrameFor(size_t frame_index) { return frame_index | 1; }

  Settings m_saved_settings;
  LOGLEVEL m_saved_log_level = LOGLEVEL_INFO;
  FrameRecorder m_recorder;
  // Levels the SPU has driven on its interrupt line, oldest first. Tests clear it after set-up
  // when they need the exact history.
  std::vector<bool> m_irq_line;
  std::vector<bool> m_dma_requests;
  // Words waiting for the DMA double and the next one to send. Both must be set before a DMA write
  // mode is selected, since that may consume the first block.
  std::vector<u32> m_dma_data;
  size_t m_dma_position = 0;
  bool m_dma_running = false;
};

// The fixture with a test parameter added, so parameterised tests get the same set-up and helpers.
template<typename T>
class SPUParamTest : public SPUTest, public ::testing::WithParamInterface<T>
{
};

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// End to end
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

using SPUSineTest = SPUParamTest<bool>;

// Follows one tone from upload to output and pins down when it starts, when the loop ends, its
// pitch and its level.
TEST_P(SPUSineTest, LoopingSinePlaysAsA1kHzTone)
{
  const bool use_dma = GetParam();
  constexpr u32 address = 0x1000;
  const std::vector<u8> adpcm = SPUADPCM::Encode(MakeSine(SINE_LOOP_SAMPLES, SINE_AMPLITUDE), true);
  ASSERT_EQ(adpcm.size(), SINE_LOOP_SAMPLES / 28 * 16); // 28 samples in each 16-byte block
  if (use_dma)
    UploadDMA(address, adpcm);
  else
    UploadManual(address, adpcm);
  ASSERT_EQ(ReadRAM(address, adpcm.size()), adpcm);

  // Voice level 0x4000 (half scale), main level 0x7FFE.
  StartVoice(0, address, 0x2000);
  Write(MAIN_VOL_L, 0x3FFF);
  Write(MAIN_VOL_R, 0x3FFF);
  Write(SPUCNT, CNT_ENABLE | CNT_UNMUTE);
  // Not 0 after a DMA upload, which takes time. The key frame depends on whether this number is
  // odd or even: 20 and 21 both give 21, 22 gives 23.
  const size_t start = m_recorder.GetFrameCount();
  Write(KON, 1);

  // Four samples of key-on delay, then one at envelope level 0.
  const size_t key_frame = KeyFrameFor(start);
  // With a start at 0 the key frame is 1, the delay covers frames 2 to 5, frame 6 plays at
  // envelope level 0 and frame 7 is the first that can be heard.
  RunToFrame(key_frame + 7);
  for (size_t i = start; i <= key_frame + 5; i++)
    ASSERT_EQ(m_recorder.Left(i), 0) << "frame " << i;
  EXPECT_NE(m_recorder.Left(key_frame + 6), 0);

  // The end block is left on the 1761st sample the voice plays (the counter starts at sample 3).
  const size_t first_played = key_frame + 5;
  // Starting at sample 3 leaves 1764 - 3 = 1761 samples to play, and the last of them has index
  // 1760, hence the 4. For first_played 6 this is frame 1766, so ENDX is still clear after 1766
  // frames and set after 1767.
  const size_t loop_end_frame = first_played + SINE_LOOP_SAMPLES - 4;
  RunToFrame(loop_end_frame);
  EXPECT_EQ(Read(ENDX) & 1, 0);
  RunToFrame(loop_end_frame + 1);
  EXPECT_EQ(Read(ENDX) & 1, 1);

  const size_t window_start = loop_end_frame + 1;
  RunToFrame(window_start + 44100);

  // One second of tone: 1000 upward zero crossings.
  u32 crossings = 0;
  s32 peak = 0;
  for (size_t i = window_start; i < window_start + 44100; i++)
  {
    // A crossing is a negative sample followed by one that is not negative. For the first pass
    // this reads the frame just before the window, which exists because the window begins after
    // the loop end.
    crossings += (m_recorder.Left(i - 1) < 0 && m_recorder.Left(i) >= 0);
    peak = std::max<s32>(peak, std::abs(m_recorder.Left(i)));
    ASSERT_EQ(m_recorder.Left(i), m_recorder.Right(i));
  }
  // The window may cut a period at either edge, so one crossing more or less is accepted.
  EXPECT_NEAR(crossings, 1000, 1);
  // Sine peak times voice, main and envelope level: 16384 * 0.5 * nearly 1 * nearly 1, or about
  // 8191. The 3% margin is about 245, room for ADPCM rounding and the voice's interpolation.
  const double predicted = SINE_AMPLITUDE * (0x4000 / 32768.0) * (0x7FFE / 32768.0) * (0x7FFF / 32768.0);
  EXPECT_NEAR(peak, predicted, predicted * 0.03);

  // Once the envelope is steady every pass through the loop sounds the same.
  for (size_t i = 0; i < SINE_LOOP_SAMPLES; i++)
    ASSERT_EQ(m_recorder.Left(window_start + i), m_recorder.Left(window_start + SINE_LOOP_SAMPLES + i)) << i;
}

INSTANTIATE_TEST_SUITE_P(Upload, SPUSineTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "DMA" : "Manual"; });

TEST_F(SPUTest, OneShotSampleStopsAfterItsEndBlock)
{
  constexpr u32 address = 0x2000;
  const std::vector<u8> adpcm = SPUADPCM::Encode(MakeSine(4 * 28, SINE_AMPLITUDE), false);
  UploadManual(address, adpcm);
  StartVoice(2, address, 0x3FFF);
  Write(MAIN_VOL_L, 0x3FFF);
  Write(MAIN_VOL_R, 0x3FFF);
  Write(SPUCNT, CNT_ENABLE | CNT_UNMUTE);
  Write(KON, 1 << 2);

  // Four blocks hold 112 samples, of which 109 play because the counter starts at 3. They fill
  // frames 6 to 114, so with 114 frames made the last sample is still to come, and one more frame
  // ends the voice.
  const size_t last_frame = KeyFrameFor(0) + 5 + 4 * 28 - 3 - 1;
  RunToFrame(last_frame);
  EXPECT_EQ(Read(ENDX) & 4, 0);
  EXPECT_NE(ReadVoice(2, VOICE_ADSR_VOL), 0);

  // The end flag and the drop of the envelope to 0 must both show after this same frame.
  RunToFrame(last_frame + 1);
  EXPECT_EQ(Read(ENDX) & 4, 4);
  EXPECT_EQ(ReadVoice(2, VOICE_ADSR_VOL), 0);

  RunToFrame(last_frame + 200);
  for (size_t i = last_frame + 1; i < last_frame + 200; i++)
    ASSERT_EQ(m_recorder.Left(i), 0) << i;
}

// Checks the encoder that the audio tests depend on, without the SPU. If this fails, look here
// before trusting failures in tests that play sound.
TEST_F(SPUTest, EncoderRoundTripsCloselyThroughTheDecoder)
{
  const std::vector<s16> sine = MakeSine(SINE_LOOP_SAMPLES, SINE_AMPLITUDE);
  const std::vector<s16> decoded = SPUADPCM::Decode(SPUADPCM::Encode(sine, true));
  ASSERT_EQ(decoded.size(), sine.size());
  // The first block has no prediction, so its steps are coarser.
  for (size_t i = 0; i < sine.size(); i++)
    ASSERT_NEAR(decoded[i], sine[i], (i < SPUADPCM::SAMPLES_PER_BLOCK) ? 0x800 : 0x200) << i;
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Timing
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

struct TimingCase
{
  // Becomes part of the test's name, so it must be unique within the list and made of letters,
  // digits or underscores. The same holds for the other case tables.
  const char* name;
  u16 spucnt;
  // The CPU multiplier; the test sets the denominator to 1.
  u32 overclock_numerator;
  std::vector<s32> slices; // repeated until the time is spent; empty means random slices
};

using SPUTimingTest = SPUParamTest<TimingCase>;

// Hands out one second of ticks in pieces of different sizes. However the time is cut up,
// remainders must carry over so that no frame is lost or added.
TEST_P(SPUTimingTest, OneEmulatedSecondGivesExactly44100Frames)
{
  const TimingCase& tc = GetParam();
  if (tc.overclock_numerator != 1)
  {
    g_settings.cpu_overclock_enable = true;
    g_settings.cpu_overclock_numerator = tc.overclock_numerator;
    g_settings.cpu_overclock_denominator = 1;
    g_settings.UpdateOverclockActive();
    // The SPU has to be told after the settings change, because the number of CPU ticks per sample
    // has changed with them.
    SPU::CPUClockChanged();
  }
  Write(SPUCNT, tc.spucnt);

  // A second costs more ticks when the CPU runs faster: 33,868,800 at normal speed and 67,737,600
  // at 2x, for the same 44100 frames.
  const s64 total = static_cast<s64>(TICKS_PER_SAMPLE) * 44100 * tc.overclock_numerator;
  // A fixed seed, so a failing run can be repeated with the same slices.
  std::mt19937 rng(1234);
  s64 spent = 0;
  for (size_t i = 0; spent < total; i++)
  {
    const s32 slice =
        tc.slices.empty() ? std::uniform_int_distribution<s32>(1, 20000)(rng) : tc.slices[i % tc.slices.size()];
    // The last slice is cut to what is left; otherwise the run would pass the end and could
    // produce extra frames.
    const s32 ticks = static_cast<s32>(std::min<s64>(slice, total - spent));
    RunCPUTicks(ticks);
    spent += ticks;
  }
  SPU::GeneratePendingSamples();
  EXPECT_EQ(m_recorder.GetFrameCount(), 44100u);
}

// Slice lengths such as 33333 are 43 frames and 309 ticks, so most calls end inside a frame. The
// rows with the interrupt enabled repeat the check with CNT_IRQ set.
const std::vector<TimingCase> s_timing_cases = {
    {"WholeSecond", 0, 1, {768 * 44100}},
    {"Slices", 0, 1, {1000, 33333, 7, 768}},
    {"Random", 0, 1, {}},
    {"PerSampleEvents", CNT_ENABLE | CNT_IRQ, 1, {12345}},
    {"PerSampleEventsRandom", CNT_ENABLE | CNT_IRQ, 1, {}},
    {"Overclock2x", 0, 2, {50000}},
    {"Overclock3xPerSample", CNT_ENABLE | CNT_IRQ, 3, {}},
};

INSTANTIATE_TEST_SUITE_P(Batching, SPUTimingTest, ::testing::ValuesIn(s_timing_cases),
                         [](const ::testing::TestParamInfo<TimingCase>& info) { return info.param.name; });

TEST_F(SPUTest, FrontendDrainEachFrameLosesNoFrames)
{
  // A frontend reads whatever is buffered once per 60 Hz frame; every frame the SPU made must arrive.
  AudioStream* stream = SPU::GetOutputStream();
  ASSERT_NE(stream, nullptr);
  // Room for everything the stream can buffer, two values per frame, so one read can empty it.
  std::vector<s16> out(static_cast<size_t>(stream->GetBufferSize()) * 2);
  size_t received = 0;
  // 564,480 ticks, or 735 audio frames per video frame. 600 of them are ten seconds.
  constexpr s32 ticks_per_frame = static_cast<s32>(TICKS_PER_SAMPLE) * 44100 / 60;
  for (int frame = 0; frame < 600; frame++)
  {
    RunCPUTicks(ticks_per_frame);
    received += stream->ReadBufferedFrames(out.data(), static_cast<u32>(out.size() / 2));
  }
  SPU::GeneratePendingSamples();
  received += stream->ReadBufferedFrames(out.data(), static_cast<u32>(out.size() / 2));
  const size_t produced = m_recorder.GetFrameCount();
  EXPECT_EQ(produced, 44100u * 10u);
  // Frames still gathering in a partial chunk are not readable yet.
  EXPECT_LT(produced - received, AudioStream::CHUNK_SIZE);
}

TEST_F(SPUTest, MutedOutputStillRunsTheSPU)
{
  SPU::SetAudioOutputMuted(true);
  EXPECT_TRUE(SPU::IsAudioOutputMuted());
  // The interrupt serves as a probe: it can fire only if the SPU really writes its capture buffer
  // while muted. The right CD buffer starts at 0x400 and frame 8 is 16 bytes in, so 8 frames leave
  // it quiet and the ninth triggers it.
  Write(IRQ_ADDR, 0x410 / 8); // CD right capture of frame 8
  Write(SPUCNT, CNT_ENABLE | CNT_IRQ);
  RunToFrame(8);
  EXPECT_EQ(Read(SPUSTAT) & STAT_IRQ, 0);
  RunToFrame(9);
  EXPECT_EQ(Read(SPUSTAT) & STAT_IRQ, STAT_IRQ);

  // The frames went to the null sink, not the output stream.
  EXPECT_EQ(SPU::GetOutputStream()->GetBufferedFramesRelaxed(), 0u);
}

TEST_F(SPUTest, RejectedMediaCaptureIsStopped)
{
  u32 stops = 0;
  // Counts the calls; the test asks for at least one after a refused delivery, without fixing how
  // many there are.
  s_hooks.stop_media_capture = [&stops]() { stops++; };
  m_recorder.accept = false;
  RunToFrame(100);
  EXPECT_GT(stops, 0u);
}

TEST_F(SPUTest, CaptureHalfFlagTogglesEvery256Samples)
{
  for (u32 frame : {255u, 256u, 511u, 512u, 767u, 768u})
  {
    RunToFrame(frame);
    // Bit 11 of the status. The targets sit on both sides of each change: 255 gives 0, 256 and 511
    // give 1, 512 and 767 give 0, 768 gives 1. They rise because RunToFrame cannot go back.
    EXPECT_EQ((Read(SPUSTAT) >> 11) & 1, (frame / 256) & 1) << frame;
  }
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// RAM interrupt
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

TEST_F(SPUTest, TransferReachingTheIRQAddressRaisesTheInterrupt)
{
  // DMA writes 32 halfwords from 0x3000; the interrupt address is the 10th halfword's end.
  Write(IRQ_ADDR, (0x3000 + 0x10) / 8);
  SetTransferAddress(0x3000);
  m_dma_data.assign(16, 0x12345678);
  // Address and data are in place before this write, since it starts the transfer. The next check
  // confirms that the double sent all 16 words from within it.
  Write(SPUCNT, CNT_IRQ | MODE_DMA_WRITE);
  ASSERT_EQ(m_dma_position, 16u);

  // Eight halfwords take 8 x 32 ticks.
  RunCPUTicks(7 * 32);
  // After seven halfwords the transfer address is 0x300E. The eighth brings it to 0x3010, the
  // interrupt address, and that is when the flag must appear.
  SPU::GeneratePendingSamples();
  EXPECT_EQ(Read(SPUSTAT) & STAT_IRQ, 0);
  EXPECT_TRUE(m_irq_line.empty() || !m_irq_line.back());
  RunCPUTicks(32);
  EXPECT_EQ(Read(SPUSTAT) & STAT_IRQ, STAT_IRQ);
  ASSERT_FALSE(m_irq_line.empty());
  EXPECT_TRUE(m_irq_line.back());

  // Acknowledge.
  Write(SPUCNT, MODE_DMA_WRITE);
  EXPECT_EQ(Read(SPUSTAT) & STAT_IRQ, 0);
  EXPECT_FALSE(m_irq_line.back());
}

TEST_F(SPUTest, TransferAddressWriteMatchingTheIRQAddressRaisesItOnce)
{
  Write(IRQ_ADDR, 0x200);
  Write(SPUCNT, CNT_IRQ);
  // Drops what the set-up writes logged, so the comparison below sees only the two address writes.
  // The second one matches while the interrupt is still pending and must not drive the line again.
  m_irq_line.clear();
  Write(TRANSFER_ADDR, 0x200);
  EXPECT_EQ(Read(SPUSTAT) & STAT_IRQ, STAT_IRQ);
  Write(TRANSFER_ADDR, 0x200);
  EXPECT_EQ(m_irq_line, std::vector<bool>({true}));
}

TEST_F(SPUTest, IRQAddressWriteCatchesAMatchAlreadyPassed)
{
  // The same match in the opposite order: the transfer address is already there when the interrupt
  // address arrives, so that write has to make the comparison as well.
  SetTransferAddress(0x5000);
  Write(SPUCNT, CNT_IRQ);
  EXPECT_EQ(Read(SPUSTAT) & STAT_IRQ, 0);
  Write(IRQ_ADDR, 0x5000 / 8);
  EXPECT_EQ(Read(SPUSTAT) & STAT_IRQ, STAT_IRQ);
}

TEST_F(SPUTest, AcknowledgeLowersTheLineEvenWithoutAPendingInterrupt)
{
  Write(SPUCNT, CNT_IRQ);
  // Cleared so that the history holds only the acknowledge. Writing SPUCNT without CNT_IRQ must
  // drive the line low even though nothing was raised.
  m_irq_line.clear();
  Write(SPUCNT, 0);
  EXPECT_EQ(m_irq_line, std::vector<bool>({false}));
}

TEST_F(SPUTest, VoiceBlockReadRaisesTheInterrupt)
{
  // Voice 5 plays silence from 0x4000 at one block per 28 samples; the interrupt sits in its third block.
  const std::vector<u8> adpcm = SPUADPCM::Encode(std::vector<s16>(28 * 8, 0), true);
  UploadManual(0x4000, adpcm);
  // Volume 0 is enough, because the interrupt comes from fetching the block and not from what is
  // heard.
  StartVoice(5, 0x4000, 0);
  // 0x4028 is the second half of the 16-byte block at 0x4020, so the check also shows that the
  // whole block counts and not just its first 8 bytes.
  Write(IRQ_ADDR, (0x4000 + 2 * 16 + 8) / 8);
  Write(SPUCNT, CNT_ENABLE | CNT_IRQ);
  Write(KON, 1 << 5);

  // The block is decoded on the first sample of the second block's successor: 25 + 28 samples after the first.
  const size_t first_played = KeyFrameFor(0) + 5;
  // The first block lasts 25 samples because playback begins at sample 3, the second the full 28.
  // The third is fetched on frame 6 + 53 = 59, so 59 frames are one too few.
  RunToFrame(first_played + 25 + 28);
  EXPECT_EQ(Read(SPUSTAT) & STAT_IRQ, 0);
  RunToFrame(first_played + 25 + 28 + 1);
  EXPECT_EQ(Read(SPUSTAT) & STAT_IRQ, STAT_IRQ);
}

TEST_F(SPUTest, VoicesThatAreOffStillReadBlocksWhileIRQsAreEnabled)
{
  // A voice never keyed on walks through RAM from address 0, a block per 28 samples; block 256 is at 0x1000.
  WriteVoice(7, VOICE_PITCH, 0x1000);
  Write(IRQ_ADDR, 0x1008 / 8);
  Write(SPUCNT, CNT_IRQ);
  // Without a key-on there is no start offset, so each block takes its full 28 samples: 256 * 28 =
  // 7168 frames before the block at 0x1000 is read.
  RunToFrame(256 * 28);
  EXPECT_EQ(Read(SPUSTAT) & STAT_IRQ, 0);
  RunToFrame(256 * 28 + 1);
  EXPECT_EQ(Read(SPUSTAT) & STAT_IRQ, STAT_IRQ);
}

TEST_F(SPUTest, CaptureWriteRaisesTheInterrupt)
{
  // Voice 1's capture buffer at 0x800: the halfword of frame 16.
  Write(IRQ_ADDR, (0x800 + 0x20) / 8);
  Write(SPUCNT, CNT_ENABLE | CNT_IRQ);
  // Buffers hold one halfword per frame, so frame 16 writes 0x800 + 32 = 0x820. Sixteen frames end
  // with index 15, just short of it.
  RunToFrame(16);
  EXPECT_EQ(Read(SPUSTAT) & STAT_IRQ, 0);
  RunToFrame(17);
  EXPECT_EQ(Read(SPUSTAT) & STAT_IRQ, STAT_IRQ);
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Transfers
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

TEST_F(SPUTest, DMAWriteOverflowDropsTheExcess)
{
  ScopedLogRecorder log;
  Log::SetLogLevel(LOGLEVEL_DEV);
  // The fixture's DMA double is taken out, so that the test's own DMAWrite calls are the only
  // source of data.
  LinkSeams::dma_set_request = nullptr;
  Write(SPUCNT, MODE_DMA_WRITE);
  SetTransferAddress(0x6000);

  std::vector<u32> words(20);
  for (u32 i = 0; i < words.size(); i++)
    words[i] = ((i * 2 + 1) << 16) | (i * 2);
  // The 20 words are 40 halfwords for a FIFO of 32, so 8 are dropped. Each halfword holds its own
  // index, which lets the RAM check below spot a wrong order as well as a wrong count.
  SPU::DMAWrite(words.data(), static_cast<u32>(words.size()));
  const auto message = log.Find("Transfer FIFO overflow, dropping 8 halfwords");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->level, LOGLEVEL_WARNING);
  EXPECT_EQ(message->channel, "SPU");
  EXPECT_EQ(message->function, "DMAWrite");

  // A full FIFO drains in 32 x 32 ticks, and then DMA is asked for more.
  RunCPUTicks(1023);
  // One tick before the 32nd halfword leaves the FIFO, the request must still be off.
  EXPECT_EQ(Read(SPUSTAT) & STAT_DMA_REQUEST, 0);
  RunCPUTicks(1);
  EXPECT_EQ(Read(SPUSTAT) & STAT_DMA_REQUEST, STAT_DMA_REQUEST);

  const u16* ram = SPU::GetRAM();
  for (u32 i = 0; i < 32; i++)
    ASSERT_EQ(ram[0x6000 / 2 + i], i) << i;
  // The halfword after the last accepted one stays 0, which shows that the excess never reached
  // RAM.
  EXPECT_EQ(ram[0x6000 / 2 + 32], 0);
}

TEST_F(SPUTest, DMAReadUnderflowRepeatsTheLastHalfword)
{
  ScopedLogRecorder log;
  u16* ram = SPU::GetWritableRAM();
  for (u32 i = 0; i < 8; i++)
    ram[0x7000 / 2 + i] = static_cast<u16>(0xA000 + i);

  LinkSeams::dma_set_request = nullptr;
  SetTransferAddress(0x7000);
  Write(SPUCNT, MODE_DMA_READ);
  // Reads move one halfword per 16 ticks, so three are in the FIFO by now.
  RunCPUTicks(3 * 16);
  SPU::GeneratePendingSamples();

  std::array<u32, 4> words = {};
  SPU::DMARead(words.data(), 4);
  // The three halfwords fill the first word and the low half of the second. The other five places
  // repeat the last one, 0xA002.
  EXPECT_EQ(words, (std::array<u32, 4>{0xA001A000u, 0xA002A002u, 0xA002A002u, 0xA002A002u}));
  const auto message = log.Find("Transfer FIFO underflow, filling with 0xA002");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->function, "DMARead");
}

TEST_F(SPUTest, TransfersWrapAtTheEndOfSoundRAM)
{
  const std::vector<u8> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Eight bytes fit before the end at 0x80000 and the other eight land at address 0.
  UploadManual(0x7FFF8, data);
  EXPECT_EQ(ReadRAM(0x7FFF8, 16), data);
  EXPECT_EQ(ReadRAM(0, 8), std::vector<u8>(data.begin() + 8, data.end()));

  // Clears the wrapped half left by the manual upload, so that the DMA pass has to write it again
  // itself.
  std::fill_n(SPU::GetWritableRAM(), 4, 0);
  UploadDMA(0x7FFF8, data);
  EXPECT_EQ(ReadRAM(0x7FFF8, 16), data);
}

TEST_F(SPUTest, ManualWriteDrainsAQueuedFIFOFirst)
{
  ScopedLogRecorder log;
  LinkSeams::dma_set_request = nullptr;
  Write(SPUCNT, MODE_DMA_WRITE);
  SetTransferAddress(0x100);
  const std::array<u32, 2> words = {0x22221111, 0x44443333};
  SPU::DMAWrite(words.data(), 2);
  // The four queued halfwords have had no ticks to drain. They must be written before this one, or
  // 0x5555 would land in their place at 0x100.
  Write(TRANSFER_FIFO, 0x5555);
  EXPECT_TRUE(
      log.Contains("FIFO not empty on manual SPU write, draining to hopefully avoid corruption. Game is silly."));

  const u16* ram = SPU::GetRAM();
  EXPECT_EQ(std::vector<u16>(ram + 0x80, ram + 0x85), std::vector<u16>({0x1111, 0x2222, 0x3333, 0x4444, 0x5555}));
}

TEST_F(SPUTest, StoppingDMAWriteFlushesTheFIFO)
{
  ScopedLogRecorder log;
  LinkSeams::dma_set_request = nullptr;
  Write(SPUCNT, MODE_DMA_WRITE);
  SetTransferAddress(0x100);
  const std::array<u32, 3> words = {0x22221111, 0x44443333, 0x66665555};
  SPU::DMAWrite(words.data(), 3);
  Write(SPUCNT, 0);
  const auto message = log.Find("Draining write SPU transfer FIFO with 12 bytes left");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->level, LOGLEVEL_WARNING);
  EXPECT_EQ(message->function, "WriteRegister");
  // Three words are six halfwords from index 0x80, so index 0x85 holds the last. Seeing it there
  // shows the whole FIFO was written and not dropped.
  EXPECT_EQ(SPU::GetRAM()[0x80 + 5], 0x6666);
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Registers
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

TEST_F(SPUTest, UnmappedAndWriteOnlyRegisters)
{
  ScopedLogRecorder log;
  Log::SetLogLevel(LOGLEVEL_DEV);
  EXPECT_EQ(Read(TRANSFER_FIFO), 0xFFFF);
  // Reading the FIFO register gives all ones without a report, unlike the unknown offset below.
  // The level was lowered to DEV first so that such a report would be seen.
  EXPECT_TRUE(log.GetMessages().empty());

  EXPECT_EQ(Read(0x1A0), 0xFFFF);
  const auto message = log.Find("Unknown SPU register read: offset 0x1A0 (address 0x1F801DA0)");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->level, LOGLEVEL_DEV);

  Write(0x300, 0x1234);
  EXPECT_TRUE(log.Contains("Unknown SPU register write: offset 0x300 (address 0x1F801F00) value 0x1234"));

  // Storage-only registers read back.
  for (u32 offset : {0x1ACu, 0x1B4u, 0x1BCu, 0x1BEu, 0x260u, 0x27Eu, 0x1C0u, 0x1FEu})
  {
    // The value contains the offset, so two registers sharing storage, or a write going to the
    // wrong one, would show.
    Write(offset, static_cast<u16>(0x1000 + offset));
    EXPECT_EQ(Read(offset), 0x1000 + offset) << std::hex << offset;
  }
  Write(SPUSTAT, 0xFFFF);
  EXPECT_EQ(Read(SPUSTAT), 0);
}

TEST_F(SPUTest, DisablingTheSPUSilencesVoicesAtOnce)
{
  const std::vector<u8> adpcm = SPUADPCM::Encode(MakeSine(SINE_LOOP_SAMPLES, SINE_AMPLITUDE), true);
  UploadManual(0x1000, adpcm);
  StartVoice(0, 0x1000, 0x3FFF);
  Write(SPUCNT, CNT_ENABLE | CNT_UNMUTE);
  Write(KON, 1);
  RunToFrame(100);
  ASSERT_NE(ReadVoice(0, VOICE_ADSR_VOL), 0);

  // Drops the enable bit. No time passes before the next read, so the voice has to be cut by the
  // register write itself.
  Write(SPUCNT, CNT_UNMUTE);
  EXPECT_EQ(ReadVoice(0, VOICE_ADSR_VOL), 0);
  Write(SPUCNT, CNT_ENABLE | CNT_UNMUTE);
  // Enabling the SPU again must not bring the voice back; that takes a new key-on.
  RunToFrame(200);
  EXPECT_EQ(ReadVoice(0, VOICE_ADSR_VOL), 0);
}

TEST_F(SPUTest, ResetKeepsVoiceVolumeLevels)
{
  WriteVoice(0, VOICE_VOL_L, 0x1234);
  EXPECT_EQ(Read(0x200), 0x2468);
  SPU::Reset();
  // Offset 0x200 shows voice 0's current left level, twice the written 0x1234. Reset clears the
  // register but leaves this level alone.
  EXPECT_EQ(Read(0x200), 0x2468);
  EXPECT_EQ(ReadVoice(0, VOICE_VOL_L), 0);
}

TEST_F(SPUTest, RepeatAddressWrittenBeforeTheLoopStartIsKept)
{
  // The CPU points the repeat address elsewhere before the loop end is reached.
  const std::vector<u8> adpcm = SPUADPCM::Encode(MakeSine(SINE_LOOP_SAMPLES, SINE_AMPLITUDE), true);
  UploadManual(0x1000, adpcm);
  StartVoice(0, 0x1000, 0x3FFF);
  Write(SPUCNT, CNT_ENABLE | CNT_UNMUTE);
  Write(KON, 1);
  RunToFrame(10);
  // By frame 10 the voice has begun its first block. The run then goes past the loop end, where
  // the voice jumps to 0x1800, and the register must still hold the written address.
  WriteVoice(0, VOICE_REPEAT, 0x1800 / 8);
  RunToFrame(KeyFrameFor(0) + 5 + SINE_LOOP_SAMPLES);
  EXPECT_EQ(ReadVoice(0, VOICE_REPEAT), 0x1800 / 8);

  // Without the write, the loop-start flag of the first block sets it.
  Write(KON, 1);
  // Twenty frames cover the wait for the key frame, the key-on delay and the first block, whose
  // flag then stores its own address.
  RunToFrame(m_recorder.GetFrameCount() + 20);
  EXPECT_EQ(ReadVoice(0, VOICE_REPEAT), 0x1000 / 8);
}

// Pairs of set-ups that must sound the same on voice 1.
struct PitchCase
{
  const char* name;
  // The a and b values belong to the first and second run of voice 1, which must give identical
  // output.
  u16 pitch_a, pitch_b;
  u16 pmon_a, pmon_b; // PMON bits
  bool voice0_plays;
};

using SPUPitchTest = SPUParamTest<PitchCase>;

TEST_P(SPUPitchTest, SoundsTheSame)
{
  const PitchCase& c = GetParam();
  const std::vector<u8> adpcm = SPUADPCM::Encode(MakeSine(SINE_LOOP_SAMPLES, SINE_AMPLITUDE), true);
  std::array<std::vector<s16>, 2> outputs;
  for (u32 run = 0; run < 2; run++)
  {
    // The second run must start from the same state as the first. Only the recorder keeps going,
    // which is why each run copies its own part from start onwards.
    SPU::Reset();
    UploadManual(0x1000, adpcm);
    StartVoice(0, 0x1000, 0, 0x0800); // heard by voice 1 through its last output only
    StartVoice(1, 0x1000, 0x3FFF, run ? c.pitch_b : c.pitch_a);
    Write(0x190, run ? c.pmon_b : c.pmon_a);
    Write(MAIN_VOL_L, 0x3FFF);
    Write(SPUCNT, CNT_ENABLE | CNT_UNMUTE);
    Write(KON, c.voice0_plays ? 3 : 2);
    const size_t start = m_recorder.GetFrameCount();
    RunToFrame(start + 3000);
    outputs[run].assign(m_recorder.samples.begin() + start * 2, m_recorder.samples.end());
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  // Two silent runs would also be equal, so at least one sample must differ from 0.
  EXPECT_NE(std::count(outputs[0].begin(), outputs[0].end(), 0), static_cast<ptrdiff_t>(outputs[0].size()));
}

// The rows check that pitch is capped at 0x3FFF, that a silent voice 0 changes nothing as
// modulator, and that bit 0 has no effect, since voice 0 has no voice before it.
const std::vector<PitchCase> s_pitch_cases = {
    {"PitchAbove3FFFPlaysAt3FFF", 0x4000, 0x3FFF, 0, 0, false},
    {"SilentModulatorLeavesThePitch", 0x1000, 0x1000, 0x2, 0, false},
    {"Voice0IgnoresItsModulationBit", 0x1000, 0x1000, 0x1, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Voices, SPUPitchTest, ::testing::ValuesIn(s_pitch_cases),
                         [](const ::testing::TestParamInfo<PitchCase>& info) { return info.param.name; });

TEST_F(SPUTest, NoiseVoiceIsNotStoppedByAnEndBlockAndStepsEverySample)
{
  const std::vector<u8> adpcm = SPUADPCM::Encode(MakeSine(2 * 28, SINE_AMPLITUDE), false);
  UploadManual(0x2000, adpcm);
  StartVoice(4, 0x2000, 0x3FFF);
  Write(MAIN_VOL_L, 0x3FFF);
  Write(NON, 1 << 4);
  // 0x3F00 sets the whole noise clock field to its highest value, the fastest rate, so the noise
  // can step on each sample.
  Write(SPUCNT, CNT_ENABLE | CNT_UNMUTE | 0x3F00);
  Write(KON, 1 << 4);
  RunToFrame(500);
  // The two-block sample has passed its end flag, yet the envelope is still up: a noise voice does
  // not stop there as OneShotSampleStopsAfterItsEndBlock shows for a normal one.
  EXPECT_EQ(Read(ENDX) & (1 << 4), 1 << 4);
  EXPECT_NE(ReadVoice(4, VOICE_ADSR_VOL), 0);

  u32 changes = 0;
  for (size_t i = 401; i < 500; i++)
    changes += (m_recorder.Left(i) != m_recorder.Left(i - 1));
  // Of the 99 neighbouring pairs compared, a few may happen to be equal.
  EXPECT_GE(changes, 95u);
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Envelopes and volumes
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

struct RateCase
{
  bool decreasing;
  u8 rate;
  // Samples between steps, and the signed amount added at each step.
  s32 ticks;
  s32 step;
};

TEST(SPUEnvelopeTest, RateTable)
{
  // A rate is a shift in the upper bits and a step choice in the low two. Rate 0 gives 7 << 11 =
  // 14336 on each sample. From rate 48 the step stays small and the wait grows instead: 48 waits 2
  // samples, 52 waits 4, and 127 waits 2^20.
  static constexpr RateCase cases[] = {
      {false, 0, 1, 14336}, {true, 0, 1, -16384}, {false, 47, 1, 4},        {true, 47, 1, -5},
      {false, 48, 2, 7},    {true, 48, 2, -8},    {false, 127, 1048576, 4}, {true, 127, 1048576, -5},
      {false, 3, 1, 8192},  {true, 1, 1, -14336}, {false, 52, 4, 7},        {true, 60, 16, -8},
  };
  for (const RateCase& c : cases)
  {
    const SPU::ADSRTableEntry& entry = SPU::GetADSRTableEntry(c.decreasing, c.rate);
    EXPECT_EQ(entry.ticks, c.ticks) << "rate " << int(c.rate) << " decreasing " << c.decreasing;
    EXPECT_EQ(entry.step, c.step) << "rate " << int(c.rate) << " decreasing " << c.decreasing;
  }
}

struct EnvelopeCase
{
  const char* name;
  u8 rate;
  bool decreasing;
  bool exponential;
  bool phase_invert;
  s16 start;
  std::vector<s16> levels; // after each tick
};

TEST(SPUEnvelopeTest, TicksStepTheLevel)
{
  // Some values traced: 28672 + 14336 is held at 0x7FFF; halving rounds so that 25 becomes 12 and
  // 1 becomes 0; from 0x6000 an exponential rise at rate 0 takes a quarter step, 14336 / 4 = 3584,
  // and at rate 40 half of 14. Inverted levels stop at -0x7FFF, not -0x8000.
  const std::vector<EnvelopeCase> cases = {
      {"LinearRise", 0, false, false, false, 0, {14336, 28672, 0x7FFF, 0x7FFF}},
      {"LinearFall", 0, true, false, false, 0x7FFF, {0x3FFF, 0, 0}},
      {"ExponentialFallHalves", 0, true, true, false, 100, {50, 25, 12, 6, 3, 1, 0}},
      {"ExponentialFallNeverStalls", 127, true, true, false, 1, {1}},
      {"ExponentialRiseSlowsHigh", 0, false, true, false, 0x6000, {0x6000 + 3584, 0x6000 + 2 * 3584}},
      {"ExponentialRiseRate40Halves", 40, false, true, false, 0x6000, {0x6000 + 7, 0x6000 + 14}},
      {"ExponentialRiseRate48EverySample", 48, false, true, false, 0x6000, {0x6000, 0x6007, 0x600E, 0x6015}},
      {"Rate48WaitsTwoSamplesLow", 48, false, true, false, 0x100, {0x100, 0x107, 0x107, 0x10E}},
      {"InvertedLinearRise", 0, false, false, true, 0, {-14336, -28672, -0x7FFF}},
      {"InvertedExponentialFall", 0, true, true, true, -100, {-50, -25}},
  };
  for (const EnvelopeCase& c : cases)
  {
    SPU::VolumeEnvelope envelope;
    envelope.Reset(c.rate, c.decreasing, c.exponential, c.phase_invert);
    s16 level = c.start;
    for (size_t i = 0; i < c.levels.size(); i++)
    {
      // The level is passed in and handed back, while the envelope keeps its wait counter. The
      // same object must therefore be ticked throughout, or the two-sample waits at rate 48 would
      // not appear.
      level = envelope.Tick(level);
      EXPECT_EQ(level, c.levels[i]) << c.name << " tick " << i;
    }
  }
}

TEST(SPUEnvelopeTest, VolumeRegisterValues)
{
  // Zeroed because a sweep write keeps the level it finds, so there must be a defined one to start
  // from.
  SPU::VolumeSweep sweep = {};
  sweep.Reset(0x4000);
  // Fixed volumes are doubled as signed 16-bit values: 0x4000 becomes 0x8000, which is the most
  // negative level.
  EXPECT_EQ(sweep.current_level, -0x8000);
  EXPECT_FALSE(sweep.envelope_active);
  sweep.Reset(0x3FFF);
  EXPECT_EQ(sweep.current_level, 0x7FFE);

  // A sweep starts where the level was, rises linearly at rate 0 and stops at full scale.
  sweep.Reset(0x1000);
  // Bit 15 selects a sweep. The level stays at the 0x2000 set by the previous write and moves only
  // on Tick.
  sweep.Reset(0x8000);
  EXPECT_TRUE(sweep.envelope_active);
  EXPECT_EQ(sweep.current_level, 0x2000);
  sweep.Tick();
  EXPECT_EQ(sweep.current_level, 0x2000 + 14336);
  // 22528 + 14336 is over the limit and held at 0x7FFF. Reaching full scale ends the sweep, so
  // later ticks change nothing.
  sweep.Tick();
  sweep.Tick();
  EXPECT_EQ(sweep.current_level, 0x7FFF);
  EXPECT_FALSE(sweep.envelope_active);
  sweep.Tick();
  EXPECT_EQ(sweep.current_level, 0x7FFF);

  // Decreasing (bit 13) to zero; a fixed write then stops it.
  sweep.Reset(0x8000 | 0x2000);
  sweep.Tick();
  EXPECT_EQ(sweep.current_level, 0x7FFF - 16384);
  EXPECT_TRUE(sweep.envelope_active);
  sweep.Reset(0x0100);
  EXPECT_FALSE(sweep.envelope_active);
  EXPECT_EQ(sweep.current_level, 0x200);
}

struct ADSRCase
{
  const char* name;
  u16 adsr_lo;
  u16 adsr_hi;
  std::vector<u16> levels; // VOICE_ADSR_VOL after each sample from the first played one
};

using SPUADSRTest = SPUParamTest<ADSRCase>;

// Reads the envelope level back after each sample, so both the phase changes and the step sizes
// are checked at exact frames.
TEST_P(SPUADSRTest, PhasesFollowTheEnvelope)
{
  const ADSRCase& c = GetParam();
  const std::vector<u8> adpcm = SPUADPCM::Encode(MakeSine(SINE_LOOP_SAMPLES, SINE_AMPLITUDE), true);
  UploadManual(0x1000, adpcm);
  StartVoice(0, 0x1000, 0x3FFF);
  // Replaces the fast envelope that StartVoice set, before the key-on makes use of it.
  WriteVoice(0, VOICE_ADSR_LO, c.adsr_lo);
  WriteVoice(0, VOICE_ADSR_HI, c.adsr_hi);
  Write(SPUCNT, CNT_ENABLE | CNT_UNMUTE);
  Write(KON, 1);

  // Nothing moves during the key-on delay.
  const size_t first_played = KeyFrameFor(0) + 5;
  RunToFrame(first_played);
  EXPECT_EQ(ReadVoice(0, VOICE_ADSR_VOL), 0);
  for (size_t i = 0; i < c.levels.size(); i++)
  {
    RunToFrame(first_played + i + 1);
    EXPECT_EQ(ReadVoice(0, VOICE_ADSR_VOL), c.levels[i]) << c.name << " sample " << i;
  }
}

// The decay target is (sustain level + 1) * 0x800, so level 3 means 8192: 16383 is still above it,
// and 8191 ends the decay. In AttackDecaySustainFall the high register's bit 14 makes the sustain
// fall.
const std::vector<ADSRCase> s_adsr_cases = {
    // Attack rate 0 reaches full scale on its third step; sustain level 15 ends decay on its first step (rate 0:
    // 0x7FFF - 0x4000), then a linear fall at sustain rate 0.
    {"AttackDecaySustainFall", 0x000F, 0x4000, {14336, 28672, 0x7FFF, 0x3FFF, 0, 0}},
    // Sustain level 3 (target 0x2000): exponential decay at shift 0 halves the level until it is below the target,
    // then sustain rises at rate 0.
    {"DecayToSustainLevel", 0x0003, 0x0000, {14336, 28672, 0x7FFF, 16383, 8191, 8191 + 14336}},
    // Attack rate 0x7F barely moves: one step every 2^20 samples.
    {"SlowAttack", 0x7F00, 0x0000, {0, 0, 0, 0}},
    // Attack rate 4: ticks 1, step 7 << 10.
    {"AttackRate4", 0x0400, 0x0000, {7168, 14336, 21504}},
};

INSTANTIATE_TEST_SUITE_P(Envelopes, SPUADSRTest, ::testing::ValuesIn(s_adsr_cases),
                         [](const ::testing::TestParamInfo<ADSRCase>& info) { return info.param.name; });

TEST_F(SPUTest, KeyOffReleasesToOff)
{
  const std::vector<u8> adpcm = SPUADPCM::Encode(MakeSine(SINE_LOOP_SAMPLES, SINE_AMPLITUDE), true);
  UploadManual(0x1000, adpcm);
  StartVoice(0, 0x1000, 0x3FFF);
  WriteVoice(0, VOICE_ADSR_HI, 0x0000); // release shift 0, linear: -16384 a sample
  Write(SPUCNT, CNT_ENABLE | CNT_UNMUTE);
  Write(KON, 1);
  RunToFrame(50);
  ASSERT_EQ(ReadVoice(0, VOICE_ADSR_VOL), 0x7FFF);

  Write(KOFF, 1);
  // Frame 51 takes the key-off. Frame 52 makes the first release step, 0x7FFF - 16384 = 0x3FFF,
  // and frame 53 would go below zero and stops at 0.
  const size_t key_frame = KeyFrameFor(50);
  RunToFrame(key_frame + 2);
  EXPECT_EQ(ReadVoice(0, VOICE_ADSR_VOL), 0x3FFF);
  RunToFrame(key_frame + 3);
  EXPECT_EQ(ReadVoice(0, VOICE_ADSR_VOL), 0);
  RunToFrame(key_frame + 10);
  for (size_t i = key_frame + 4; i < key_frame + 10; i++)
    ASSERT_EQ(m_recorder.Left(i), 0) << i;
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Reverb
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

TEST_F(SPUTest, ReverbWithZeroRegistersIsSilent)
{
  std::mt19937 rng(99);
  std::uniform_int_distribution<s32> input(-0x8000, 0x7FFF);
  for (u16 cnt : {u16(0), CNT_REVERB})
  {
    Write(SPUCNT, cnt);
    Write(REVERB_BASE, 0xC000);
    for (u32 i = 0; i < 500; i++)
    {
      // Calls the reverb directly, without clock or voices. With all coefficients at 0, random
      // input must not reach the output, whether work area writes are on or off.
      const auto [left, right] = SPU::ProcessReverb(input(rng), input(rng));
      ASSERT_EQ(left, 0);
      ASSERT_EQ(right, 0);
    }
  }
}

using SPUReverbWrapTest = SPUParamTest<bool>;

// Moves the work address close to the end of RAM, then makes one reverb step whose single non-zero
// offset crosses it.
TEST_P(SPUReverbWrapTest, WorkAreaWrapsAndIsWrittenOnlyWhenEnabled)
{
  const bool enabled = GetParam();
  Write(SPUCNT, enabled ? CNT_REVERB : 0);
  Write(REVERB_BASE, 0xE000);

  // The current address starts at 0xE000 x 4 = 0x38000 and advances every second sample: bring it to 0x3FFF0 with
  // a steady input in the filter.
  constexpr u32 steps = 0x3FFF0 - 0x38000;
  // Two calls make one step, so 32752 steps need twice as many. The coefficients are still 0 here,
  // so nothing is stored on the way.
  for (u32 i = 0; i < steps * 2; i++)
    SPU::ProcessReverb(0x4000, 0x4000);

  // Only mLSAME (offset 0x20 halfwords) points anywhere but the origin; vLIN and vIIR pass the input on.
  Write(REVERB_REGS + 2 * 10, 0x20 / 4); // mLSAME
  // Register n of the reverb block is at REVERB_REGS + 2 * n. 0x4000 as a coefficient is one half,
  // and offsets are in units of 4 halfwords, hence 0x20 / 4 above.
  Write(REVERB_REGS + 2 * 2, 0x4000);    // vIIR
  Write(REVERB_REGS + 2 * 30, 0x4000);   // vLIN
  SPU::ProcessReverb(0x4000, 0x4000);
  // The second call of the pair completes one whole step.
  SPU::ProcessReverb(0x4000, 0x4000);

  // 0x3FFF0 + 0x20 leaves the end of RAM and continues at 0x38000 + 0x10.
  const u16* ram = SPU::GetRAM();
  // 0x40010 is 0x10 past the end and goes back to the start of the work area, not to the start of
  // RAM; the next check covers that second place. The input 0x4000 is halved twice, and rounding
  // leaves 4095.
  EXPECT_EQ(ram[0x38010], enabled ? 4095 : 0);
  EXPECT_EQ(ram[0x10], 0);
}

INSTANTIATE_TEST_SUITE_P(MasterEnable, SPUReverbWrapTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

TEST_F(SPUTest, ReverbWorkAreaKeepsSoundingWhenWritesAreOff)
{
  // The comb reads the origin; with writes off, what is there goes round unchanged.
  Write(REVERB_BASE, 0x8000);
  // Base 0x8000 * 4 is halfword 0x20000. The value is put in directly because the reverb writes
  // nothing while its master bit is off.
  SPU::GetWritableRAM()[0x20000] = 0x2000;
  Write(REVERB_REGS + 2 * 3, 0x4000); // vCOMB1: the first comb tap at full weight, mLCOMB1 = 0
  Write(REVERB_REGS + 2 * 9, 0);      // vAPF2 = 0: result = src2 + 0
  s32 max_out = 0;
  for (u32 i = 0; i < 200; i++)
  {
    const auto [left, right] = SPU::ProcessReverb(0, 0);
    // The peak over all 200 calls is taken, since the filters spread the value over several
    // outputs and the exact frame is not the point here.
    max_out = std::max(max_out, std::abs(left));
  }
  EXPECT_EQ(SPU::GetRAM()[0x20000], 0x2000);
  EXPECT_GT(max_out, 0);
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// CD audio and capture
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

struct CDCase
{
  const char* name;
  u16 spucnt;
  bool mixed;
};

using SPUCDAudioTest = SPUParamTest<CDCase>;

TEST_P(SPUCDAudioTest, CDAudioIsTakenEverySampleAndMixedWhenEnabled)
{
  const CDCase& c = GetParam();
  u32 frames_taken = 0;
  // Two different ramps, so swapped channels or a skipped frame would show. Over 300 frames they
  // stay within 16 bits: left runs from -3000 to 26003, right from 2000 to -13847.
  const auto cd_left = [](u32 i) { return static_cast<s16>(i * 97 - 3000); };
  const auto cd_right = [](u32 i) { return static_cast<s16>(2000 - i * 53); };
  s_hooks.get_audio_frame = [&]()
  {
    const u32 i = frames_taken++;
    // Left goes in the low half, right in the high half. Casting to u16 first keeps the sign bits
    // of a negative left sample out of the right one.
    return static_cast<u32>(static_cast<u16>(cd_left(i))) | (static_cast<u32>(static_cast<u16>(cd_right(i))) << 16);
  };

  Write(MAIN_VOL_L, 0x3FFF);
  Write(MAIN_VOL_R, 0x3FFF);
  Write(CD_VOL_L, 0x4000);
  Write(CD_VOL_R, 0x2000);
  Write(SPUCNT, c.spucnt);
  RunToFrame(300);
  // One CD frame per output frame, also in the Disabled case: the bit controls the mix and not the
  // supply.
  EXPECT_EQ(frames_taken, 300u);

  const u16* ram = SPU::GetRAM();
  for (u32 i = 0; i < 300; i++)
  {
    // Repeats the two volume stages in order, each shifted down on its own as rounding depends on
    // it. For frame 100, left is 6700, then 3350 after the CD volume, then 3349 after the main
    // volume.
    const s32 left = c.mixed ? (((cd_left(i) * 0x4000) >> 15) * 0x7FFE) >> 15 : 0;
    const s32 right = c.mixed ? (((cd_right(i) * 0x2000) >> 15) * 0x7FFE) >> 15 : 0;
    ASSERT_EQ(m_recorder.Left(i), left) << i;
    ASSERT_EQ(m_recorder.Right(i), right) << i;

    // The capture buffers hold CD audio as delivered, before its volume.
    const u32 slot = (i * 2) & 0x3FF;
    ASSERT_EQ(static_cast<s16>(ram[slot / 2]), cd_left(i)) << i;
    ASSERT_EQ(static_cast<s16>(ram[(0x400 + slot) / 2]), cd_right(i)) << i;
  }
}

// The middle row shows that CNT_UNMUTE acts on the voices and does not hold back CD audio.
const std::vector<CDCase> s_cd_cases = {
    {"Enabled", CNT_ENABLE | CNT_UNMUTE | CNT_CD, true},
    {"EnabledWhileVoicesMuted", CNT_ENABLE | CNT_CD, true},
    {"Disabled", CNT_ENABLE | CNT_UNMUTE, false},
};

INSTANTIATE_TEST_SUITE_P(Mixing, SPUCDAudioTest, ::testing::ValuesIn(s_cd_cases),
                         [](const ::testing::TestParamInfo<CDCase>& info) { return info.param.name; });

TEST_F(SPUTest, VoiceCaptureBuffersHoldVoices1And3)
{
  const std::vector<u8> adpcm = SPUADPCM::Encode(MakeSine(SINE_LOOP_SAMPLES, SINE_AMPLITUDE), true);
  UploadManual(0x1000, adpcm);
  StartVoice(1, 0x1000, 0); // silent in the mix, still captured after its envelope
  Write(SPUCNT, CNT_ENABLE | CNT_UNMUTE);
  Write(KON, 1 << 1);
  RunToFrame(300);

  const u16* ram = SPU::GetRAM();
  bool any_voice1 = false;
  for (u32 i = 0; i < 300; i++)
  {
    // Voice 1's buffer needs one non-zero sample, because the key-on delay leaves zeros at its
    // start. Voice 3's buffer at 0xC00 must stay empty, as that voice was never keyed.
    any_voice1 |= (ram[(0x800 + i * 2) / 2] != 0);
    ASSERT_EQ(ram[(0xC00 + i * 2) / 2], 0) << i;
    ASSERT_EQ(m_recorder.Left(i), 0) << i;
  }
  EXPECT_TRUE(any_voice1);
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Save states
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

// Byte offsets in the SPU section.
constexpr size_t STATE_MAIN_VOLUME_LEFT = 24;
// These offsets mirror the order and size of the fields that DoState writes. Adding, removing or
// moving a field there means updating them, or the tests below will patch the wrong bytes.
constexpr size_t STATE_RESAMPLE_POSITION = 934;
constexpr size_t STATE_VOICES = 938;
constexpr size_t STATE_VOICE_SIZE = 131;
// This offset and the VOICE_ ones that follow count from the start of one voice's record; add
// STATE_VOICES + voice * STATE_VOICE_SIZE to find the byte.
constexpr size_t VOICE_COUNTER = 18;
constexpr size_t VOICE_FLAGS_END = 23;
constexpr size_t VOICE_LEFT_VOLUME = 93;
constexpr size_t VOICE_ENVELOPE = 117;
constexpr size_t VOICE_PHASE = 125;
constexpr size_t VOICE_KEY_ON_DELAY = 130;
// The FIFO's count comes first, as 4 bytes, followed by its contents. With 24 voices it starts at
// 938 + 24 * 131 = 4082.
constexpr size_t STATE_FIFO = STATE_VOICES + SPU::NUM_VOICES * STATE_VOICE_SIZE;
constexpr size_t STATE_TAIL_BEFORE_RAM = 8 + 4 + 32; // transfer carries, regs_1dbc, regs_1e60

std::vector<u8> SaveState()
{
  // The slack of 8192 bytes has to hold everything but RAM: 4130 bytes with an empty FIFO and up
  // to 64 more with a full one. The unused end is cut off below.
  std::vector<u8> buffer(SPU::RAM_SIZE + 8192);
  StateWrapper sw(std::span<u8>(buffer), StateWrapper::Mode::Write, SPU::SAVE_STATE_VERSION);
  // EXPECT and not ASSERT, because a fatal check cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(SPU::DoState(sw));
  buffer.resize(sw.GetPosition());
  return buffer;
}

// Returns the outcome without checking it, so the same helper serves the tests that expect a
// refusal. The version tells DoState which fields the stream contains.
bool LoadState(const std::vector<u8>& data, u32 version = SPU::SAVE_STATE_VERSION)
{
  StateWrapper sw(std::span<const u8>(data), StateWrapper::Mode::Read, version);
  return SPU::DoState(sw);
}

TEST_F(SPUTest, StateAfterResetRoundTrips)
{
  const std::vector<u8> saved = SaveState();
  EXPECT_EQ(saved.size(), STATE_FIFO + 4 + STATE_TAIL_BEFORE_RAM + SPU::RAM_SIZE);
  u32 noise_level;
  // Offset 80 holds the noise level, which is 1 and not 0 after a reset. It is copied out because
  // the byte offset gives no promise of alignment for a u32.
  std::memcpy(&noise_level, &saved[80], 4);
  EXPECT_EQ(noise_level, 1u);

  ASSERT_TRUE(LoadState(saved));
  // Saving again must give the same bytes, so a field that is written but not read back would show
  // if its value differed.
  EXPECT_EQ(SaveState(), saved);
}

TEST_F(SPUTest, StateOfAPlayingSPURoundTrips)
{
  const std::vector<u8> adpcm = SPUADPCM::Encode(MakeSine(SINE_LOOP_SAMPLES, SINE_AMPLITUDE), true);
  UploadManual(0x1000, adpcm);
  StartVoice(0, 0x1000, 0x3FFF);
  Write(MAIN_VOL_L, 0x3FFF);
  Write(MAIN_VOL_R, 0x3FFF);
  Write(EON, 1);
  Write(REVERB_BASE, 0xF000);
  Write(REVERB_OUT_L, 0x2000);
  Write(REVERB_OUT_R, 0x2000);
  Write(SPUCNT, CNT_ENABLE | CNT_UNMUTE | CNT_REVERB);
  Write(KON, 1);
  RunToFrame(1000);
  const std::vector<u8> saved = SaveState();

  RunToFrame(2000);
  // The 2000 here counts samples and not frames: it is frame 1000, the moment the state was saved.
  const std::vector<s16> expected(m_recorder.samples.begin() + 2000, m_recorder.samples.end());

  ASSERT_TRUE(LoadState(saved));
  // Rewinds the recorder to the frame of the save, since RunToFrame measures from its length. The
  // second run then fills frames 1000 to 1999 again for comparison.
  m_recorder.samples.resize(1000 * 2);
  RunToFrame(2000);
  EXPECT_EQ(std::vector<s16>(m_recorder.samples.begin() + 2000, m_recorder.samples.end()), expected);
}

TEST_F(SPUTest, ForcedOffVoiceKeepsItsEnvelope)
{
  // A linear rising sustain at rate 0x7F: one step per 2^20 samples, so the counter stays high.
  const std::vector<u8> adpcm = SPUADPCM::Encode(MakeSine(SINE_LOOP_SAMPLES, SINE_AMPLITUDE), true);
  UploadManual(0x1000, adpcm);
  StartVoice(0, 0x1000, 0x3FFF);
  // The sustain rate sits at bits 6 to 12 of the upper ADSR register.
  WriteVoice(0, VOICE_ADSR_HI, 0x7F << 6);
  Write(SPUCNT, CNT_ENABLE | CNT_UNMUTE);
  Write(KON, 1);
  RunToFrame(100);
  ASSERT_EQ(SaveState()[STATE_VOICES + VOICE_PHASE], 3); // Sustain

  // Clearing the enable bit forces the voice off: the phase goes to 0, but the envelope's rate and
  // wait counter must survive into the saved state.
  Write(SPUCNT, CNT_UNMUTE);
  const std::vector<u8> saved = SaveState();
  EXPECT_EQ(saved[STATE_VOICES + VOICE_PHASE], 0);
  EXPECT_EQ(saved[STATE_VOICES + VOICE_ENVELOPE + 4], 0x7F);
  s32 counter;
  std::memcpy(&counter, &saved[STATE_VOICES + VOICE_ENVELOPE], 4);
  EXPECT_GT(counter, 1000);
}

struct RefusedStateCase
{
  const char* name;
  size_t offset;
  u32 value;
  size_t size;
};

using SPURefusedStateTest = SPUParamTest<RefusedStateCase>;

// Starts from a good state and overwrites one field, so the refusal can come only from that field.
TEST_P(SPURefusedStateTest, LoadFails)
{
  const RefusedStateCase& c = GetParam();
  std::vector<u8> data = SaveState();
  // Copies the lowest c.size bytes of the value, so a one-byte field leaves its neighbours
  // untouched.
  std::memcpy(&data[c.offset], &c.value, c.size);
  EXPECT_FALSE(LoadState(data));
}

// The values sit at or beyond the edge of what is allowed: rate 128 where 127 is the last, phase 5
// after 4, 33 entries for a FIFO of 32, and address 0x80000 just past RAM. 0x1C000 is sample 28 in
// the counter's upper bits (28 << 12), while a block has samples 0 to 27.
const std::vector<RefusedStateCase> s_refused_cases = {
    {"NegativeTickCarry", 0, 0x80000000u, 4},
    {"OddTransferAddress", 10, 0x101, 4},
    {"TransferAddressPastRAM", 10, 0x80000, 4},
    {"MainSweepRate", STATE_MAIN_VOLUME_LEFT + 4, 128, 1},
    {"MainSweepFlag", STATE_MAIN_VOLUME_LEFT + 6, 2, 1},
    {"MainSweepActiveFlag", STATE_MAIN_VOLUME_LEFT + 12 + 8, 3, 1},
    {"ResamplePosition", STATE_RESAMPLE_POSITION, 64, 4},
    {"VoiceSampleIndex28", STATE_VOICES + 5 * STATE_VOICE_SIZE + VOICE_COUNTER, 0x1C000, 4},
    {"VoiceSweepFlag", STATE_VOICES + 23 * STATE_VOICE_SIZE + VOICE_LEFT_VOLUME + 7, 2, 1},
    {"VoiceEnvelopeRate", STATE_VOICES + VOICE_ENVELOPE + 4, 0x80, 1},
    {"VoiceEnvelopeFlag", STATE_VOICES + VOICE_ENVELOPE + 5, 0xFF, 1},
    {"VoiceADSRPhase", STATE_VOICES + 7 * STATE_VOICE_SIZE + VOICE_PHASE, 5, 1},
    {"FIFOCount33", STATE_FIFO, 33, 4},
};

INSTANTIATE_TEST_SUITE_P(Validation, SPURefusedStateTest, ::testing::ValuesIn(s_refused_cases),
                         [](const ::testing::TestParamInfo<RefusedStateCase>& info) { return info.param.name; });

TEST_F(SPUTest, TruncatedStateIsRefused)
{
  std::vector<u8> data = SaveState();
  // RAM comes last in the stream, so a single missing byte at the end must still fail the load.
  data.resize(data.size() - 1);
  EXPECT_FALSE(LoadState(data));
}

// Builds a stream of an older version from a current one, and what saving it again must give.
struct OlderVersionCase
{
  u32 version;
  bool has_key_on_delay;
  bool has_extra_voice_byte;
};

using SPUOlderStateTest = SPUParamTest<OlderVersionCase>;

TEST_P(SPUOlderStateTest, LoadsWithDefaults)
{
  const OlderVersionCase& c = GetParam();
  // These two registers are among the fields that older streams lack. Non-zero values make it
  // visible that loading resets them and does not leave the old contents.
  Write(0x1BC, 0x1111);
  Write(0x260, 0x2222);
  StartVoice(3, 0x1000, 0x3FFF);
  Write(SPUCNT, CNT_ENABLE);
  Write(KON, 1 << 3);
  RunToFrame(2); // voice 3 now in its key-on delay
  const std::vector<u8> current = SaveState();
  // Voice 3 must be caught inside its delay; with 0 here, the cases without that field would prove
  // nothing.
  ASSERT_NE(current[STATE_VOICES + 3 * STATE_VOICE_SIZE + VOICE_KEY_ON_DELAY], 0);

  std::vector<u8> expected = current;
  // Where the FIFO ends and the 44 bytes that older versions do not have begin. They are 0 in the
  // expected result.
  const size_t tail = current.size() - SPU::RAM_SIZE - STATE_TAIL_BEFORE_RAM;
  std::fill_n(expected.begin() + tail, STATE_TAIL_BEFORE_RAM, u8(0));

  // Everything before the voices is the same in these versions and is copied as it is.
  std::vector<u8> older(current.begin(), current.begin() + STATE_VOICES);
  for (u32 v = 0; v < SPU::NUM_VOICES; v++)
  {
    const auto voice = current.begin() + STATE_VOICES + v * STATE_VOICE_SIZE;
    older.insert(older.end(), voice, voice + VOICE_FLAGS_END);
    // Some versions had one more byte after the voice flags. The value 0xEE is there to be
    // skipped; if it were read as a field, what follows would shift by one.
    if (c.has_extra_voice_byte)
      older.push_back(0xEE);
    // The delay is the last byte of a voice, so leaving it out just means ending one byte early.
    older.insert(older.end(), voice + VOICE_FLAGS_END,
                 voice + (c.has_key_on_delay ? STATE_VOICE_SIZE : VOICE_KEY_ON_DELAY));
    if (!c.has_key_on_delay)
      expected[STATE_VOICES + v * STATE_VOICE_SIZE + VOICE_KEY_ON_DELAY] = 0;
  }
  older.insert(older.end(), current.begin() + STATE_FIFO, current.begin() + tail);
  // RAM follows the FIFO directly, which leaves out the 44 bytes in between.
  older.insert(older.end(), current.end() - SPU::RAM_SIZE, current.end());

  ASSERT_TRUE(LoadState(older, c.version));
  EXPECT_EQ(Read(0x1BC), 0);
  EXPECT_EQ(Read(0x260), 0);
  // Saving writes the present layout again, so the whole result can be compared byte by byte.
  EXPECT_EQ(SaveState(), expected);
}

INSTANTIATE_TEST_SUITE_P(Versions, SPUOlderStateTest,
                         ::testing::Values(OlderVersionCase{75, true, false}, OlderVersionCase{72, false, true},
                                           OlderVersionCase{60, false, true}, OlderVersionCase{46, false, false}),
                         [](const ::testing::TestParamInfo<OlderVersionCase>& info)
                         { return "V" + std::to_string(info.param.version); });

} // namespace

namespace
{

TEST_F(SPUTest, DebugWindowDrawsInAHeadlessFrame)
{
  const std::vector<u8> adpcm = SPUADPCM::Encode(MakeSine(SINE_LOOP_SAMPLES, SINE_AMPLITUDE), true);
  UploadManual(0x1000, adpcm);
  StartVoice(0, 0x1000, 0x3FFF);
  Write(NON, 1 << 1);
  Write(SPUCNT, CNT_ENABLE | CNT_UNMUTE | CNT_REVERB);
  Write(KON, 3);
  RunToFrame(100);

  // A smoke test: with a playing voice, a noise voice and reverb on, the window has to draw
  // something without a screen.
  EXPECT_GT(DrawHeadlessImGuiFrame([] { SPU::DrawDebugStateWindow(); }), 0);
}

} // namespace

namespace
{

TEST_F(SPUTest, UnavailableBackendFallsBackToANullStream)
{
  // SetUp has already started the SPU with the null backend, so it is stopped first and the new
  // settings take effect on the next start.
  SPU::Shutdown();
  ScopedLogRecorder log;
  g_settings.audio_backend = AudioBackend::Cubeb;
  g_settings.audio_stream_parameters.buffer_ms = 40;
  SPU::Initialize();

  EXPECT_TRUE(log.Contains("Creating 'Cubeb' audio stream, sample rate = 44100, expansion = Disabled, buffer = 40, "
                           "latency = 20, stretching = TimeStretch"));
  const auto report = log.Find("Error: Failed to create or configure audio stream, falling back to null output. The "
                               "error was:\nUnknown audio backend.");
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->channel, "LibretroHost");
  EXPECT_EQ(report->level, LOGLEVEL_ERROR);

  // The fallback stream takes the frames like any other.
  ASSERT_NE(SPU::GetOutputStream(), nullptr);
  RunToFrame(5000);
  // The recorder alone would not prove the fallback works, so the stream itself must have received
  // frames.
  EXPECT_GT(SPU::GetOutputStream()->GetBufferedFramesRelaxed(), 0u);
}

TEST_F(SPUTest, NewOutputStreamTakesTheSystemsNominalRate)
{
  g_settings.emulation_speed = 2.0f;
  // The nominal rate is worked out from the settings here and read when a stream is created, so
  // this has to come before the stream is made anew.
  System::UpdateSpeedLimiterState();
  SPU::RecreateOutputStream();
  EXPECT_EQ(SPU::GetOutputStream()->GetNominalRate(), 2.0f);

  g_settings.emulation_speed = 1.0f;
  // TearDown restores the settings but not the speed state derived from them, so it is worked out
  // again here for the tests that follow.
  System::UpdateSpeedLimiterState();
}

} // namespace
