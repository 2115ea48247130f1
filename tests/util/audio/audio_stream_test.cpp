/*
 * Drives AudioStream from both ends without a sound device. Helpers write a signal whose samples
 * tell their own frame number, read it back and compare, so that a lost, repeated or swapped frame
 * shows at once. Frames are gathered in chunks of 64, pass the expander or stretcher where one is
 * set, and land in a ring from which a reader function copies them out. TestStream and
 * StretchStream make inherited members public, so tests can fill the ring directly or step the
 * tempo controller by hand. Where single samples cannot be predicted, the tests measure the pitch,
 * length and loudness of tones instead.
 */
#include "util/audio/audio_stream.h"

#include "common/error.h"
#include "common/memory_settings_interface.h"

#include "util/audio/free_surround_decoder.h"

#include "support/log_recorder.h"

#include <fftw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr u32 RATE = 44100;
constexpr u32 CHUNK = AudioStream::CHUNK_SIZE;

// Frame k of the test signal; both channels differ so that swapped or shifted samples show.
s16 Left(u32 k)
{
  // The cast wraps, so frames 65536 apart look alike. Frame 0 is (0, -1), and no frame has 0 in
  // both channels, so the signal cannot pass for silence.
  return static_cast<s16>(k);
}
s16 Right(u32 k)
{
  return static_cast<s16>(~k);
}

// Writes frames first .. first+count-1 of the test signal in pieces of at most `piece` frames, the way the SPU does.
void WriteSignal(AudioStream& stream, u32 first, u32 count, u32 piece = 7)
{
  while (count > 0)
  {
    s16* ptr;
    u32 room;
    stream.BeginWrite(&ptr, &room);
    // BeginWrite offers no more than the rest of the current chunk, so a piece never crosses a
    // chunk boundary. With an empty chunk and pieces of 7, nine pieces make 63 frames and the
    // tenth is cut to one.
    const u32 n = std::min({room, piece, count});
    for (u32 i = 0; i < n; i++)
    {
      ptr[i * 2] = Left(first + i);
      ptr[i * 2 + 1] = Right(first + i);
    }
    stream.EndWrite(n);
    first += n;
    count -= n;
  }
}

void WriteSamples(AudioStream& stream, const std::vector<s16>& samples)
{
  // Goes frame by frame, so it needs no room beyond one frame and works with a chunk that is
  // already partly gathered. The samples must come in left and right pairs.
  for (size_t i = 0; i < samples.size(); i += 2)
  {
    s16* ptr;
    u32 room;
    stream.BeginWrite(&ptr, &room);
    ptr[0] = samples[i];
    ptr[1] = samples[i + 1];
    stream.EndWrite(1);
  }
}

std::vector<s16> Read(AudioStream& stream, u32 frames)
{
  // 0x5555 in both channels is neither silence nor a frame of the signal, whose channels are
  // complements of each other. A frame that ReadFrames leaves untouched therefore fails both
  // ExpectSilence and ExpectSignal.
  std::vector<s16> out(frames * 2, 0x5555);
  stream.ReadFrames(out.data(), frames);
  return out;
}

void ExpectSignalFrame(const std::vector<s16>& samples, u32 index, u32 k)
{
  // A failed ASSERT_EQ returns from this helper only: the test is marked as failed, but its
  // remaining lines still run.
  ASSERT_EQ(samples[index * 2], Left(k)) << "output frame " << index;
  ASSERT_EQ(samples[index * 2 + 1], Right(k)) << "output frame " << index;
}

void ExpectSignal(const std::vector<s16>& samples, u32 first)
{
  for (u32 i = 0; i < samples.size() / 2; i++)
    ExpectSignalFrame(samples, i, first + i);
}

void ExpectSilence(const std::vector<s16>& samples)
{
  for (s16 s : samples)
    ASSERT_EQ(s, 0);
}

// A stream over any parameter record, as a back end of its own would make one.
class TestStream : public AudioStream
{
public:
  explicit TestStream(const AudioStreamParameters& parameters, u32 sample_rate = RATE)
      : AudioStream(sample_rate, parameters)
  {
    // Hands over the function that turns frames of the ring into frames of the output; for plain
    // stereo that is the stock reader.
    BaseInitialize(&StereoSampleReaderImpl);
  }

  using AudioStream::InternalWriteFrames;
};

AudioStreamParameters WithStretch(AudioStretchMode mode, u16 buffer_ms = 50)
{
  AudioStreamParameters p;
  p.stretch_mode = mode;
  p.buffer_ms = buffer_ms;
  return p;
}

std::vector<s16> SignalFrames(u32 first, u32 count)
{
  std::vector<s16> v;
  for (u32 i = 0; i < count; i++)
  {
    v.push_back(Left(first + i));
    v.push_back(Right(first + i));
  }
  return v;
}

} // namespace

//////////////////////////////////////////////////////////////////////////
// Sizes
//////////////////////////////////////////////////////////////////////////

TEST(AudioStreamSizes, MillisecondsAndFrames)
{
  // 50 ms are 2205 frames, rounded up to 35 chunks; 200 ms are 8820, rounded up to 138 chunks. The
  // way back truncates: 2240 frames last 50.79 ms and give 50.
  EXPECT_EQ(AudioStream::GetBufferSizeForMS(RATE, 50), 2240u);
  EXPECT_EQ(AudioStream::GetBufferSizeForMS(RATE, 200), 8832u);
  EXPECT_EQ(AudioStream::GetMSForBufferSize(RATE, 2240), 50u);
  EXPECT_EQ(AudioStream::GetMSForBufferSize(RATE, 8832), 200u);
  EXPECT_EQ(AudioStream::GetMSForBufferSize(RATE, 1), 1u); // rounded up to one chunk of 64 frames

  EXPECT_EQ(AudioStream::GetAlignedBufferSize(0), 0u);
  EXPECT_EQ(AudioStream::GetAlignedBufferSize(1), 64u);
  EXPECT_EQ(AudioStream::GetAlignedBufferSize(64), 64u);
  EXPECT_EQ(AudioStream::GetAlignedBufferSize(65), 128u);
}

TEST(AudioStreamSizes, LargeValuesDoNotWrap)
{
  // Each of these passes 2^32 in the intermediate product.
  EXPECT_EQ(AudioStream::GetBufferSizeForMS(RATE, 100000), 4410048u);
  EXPECT_EQ(AudioStream::GetMSForBufferSize(RATE, 0x10000000), 6086971u);
  // Rounding up would pass 2^32 here, so the result stops at the largest multiple of 64 that fits
  // in 32 bits.
  EXPECT_EQ(AudioStream::GetAlignedBufferSize(0xFFFFFFFFu), 0xFFFFFFC0u);
  EXPECT_EQ(AudioStream::GetBufferSizeForMS(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFC0u);
  // A sample rate of 0 has to answer 0 rather than divide by it.
  EXPECT_EQ(AudioStream::GetMSForBufferSize(0, 64), 0u);
}

TEST(AudioStreamSizes, RingAndTargetPerStretchMode)
{
  struct Case
  {
    AudioStretchMode mode;
    u16 ms;
    u32 ring;
    u32 target;
  };
  // Apart from the tiny lengths at the end, the target is the length rounded up to chunks, and the
  // ring is 1, 2 or 16 times the length, rounded after multiplying: 2205 * 2 = 4410 gives 4416,
  // and 2205 * 16 = 35280 gives 35328.
  static constexpr Case cases[] = {
      {AudioStretchMode::None, 50, 2240, 2240},
      {AudioStretchMode::Resample, 50, 4416, 2240},
      {AudioStretchMode::TimeStretch, 50, 35328, 2240},
      // (6100 << 4) * 44100 passes 2^32.
      {AudioStretchMode::TimeStretch, 6100, 4304192, 269056},
      {AudioStretchMode::None, 65535, 2890112, 2890112},
      // Zero and tiny lengths still give a ring that takes one chunk.
      {AudioStretchMode::None, 0, 128, 64},
      {AudioStretchMode::TimeStretch, 0, 128, 64},
      {AudioStretchMode::None, 1, 128, 64},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << AudioStream::GetStretchModeName(c.mode) << " " << c.ms << " ms");
    TestStream stream(WithStretch(c.mode, c.ms));
    EXPECT_EQ(stream.GetBufferSize(), c.ring);
    EXPECT_EQ(stream.GetTargetBufferSize(), c.target);
    EXPECT_EQ(stream.GetBufferedFramesRelaxed(), 0u);
  }
}

//////////////////////////////////////////////////////////////////////////
// Writing
//////////////////////////////////////////////////////////////////////////

TEST(AudioStreamWrite, FramesBecomeReadableInWholeChunks)
{
  auto stream = AudioStream::CreateNullStream(RATE, 50);
  WriteSignal(*stream, 0, 63);
  // 63 frames sit in the chunk being gathered, out of the reader's sight. The 64th completes the
  // chunk and publishes all of them at once.
  EXPECT_EQ(stream->GetBufferedFramesRelaxed(), 0u);
  WriteSignal(*stream, 63, 1);
  EXPECT_EQ(stream->GetBufferedFramesRelaxed(), 64u);
  ExpectSignal(Read(*stream, 64), 0);
}

TEST(AudioStreamWrite, BeginWriteOffersTheRestOfTheChunk)
{
  auto stream = AudioStream::CreateNullStream(RATE, 50);
  s16* start;
  u32 room;
  stream->BeginWrite(&start, &room);
  EXPECT_EQ(room, 64u);

  WriteSignal(*stream, 0, 40);
  s16* ptr;
  stream->BeginWrite(&ptr, &room);
  EXPECT_EQ(room, 24u);
  // Pointers count samples, so 40 stereo frames lie 80 further on. After a complete chunk,
  // gathering starts over at the same address.
  EXPECT_EQ(ptr, start + 80);

  WriteSignal(*stream, 40, 24);
  stream->BeginWrite(&ptr, &room);
  EXPECT_EQ(room, 64u);
  EXPECT_EQ(ptr, start);
}

TEST(AudioStreamWrite, FullRingDropsTheNextChunk)
{
  auto stream = AudioStream::CreateNullStream(RATE, 50);
  ASSERT_EQ(stream->GetBufferSize(), 2240u);
  // 34 of the ring's 35 chunks. That is the most that chunk writes can reach, because a chunk is
  // taken only while more than 64 frames are free.
  WriteSignal(*stream, 0, 34 * CHUNK, 64);
  EXPECT_EQ(stream->GetBufferedFramesRelaxed(), 2176u);

  // Free space is 64 frames: not more than a chunk, so the chunk is dropped.
  WriteSignal(*stream, 34 * CHUNK, CHUNK, 64);
  EXPECT_EQ(stream->GetBufferedFramesRelaxed(), 2176u);

  // Once the reader makes room, chunks are taken again and the ring wraps.
  ExpectSignal(Read(*stream, 100), 0);
  // 164 frames are free now, so this chunk fits. The one before it was dropped for good, which is
  // why the reads below jump from frame 2175 straight to frame 2240.
  WriteSignal(*stream, 35 * CHUNK, CHUNK, 64);
  EXPECT_EQ(stream->GetBufferedFramesRelaxed(), 2176u - 100u + 64u);
  ExpectSignal(Read(*stream, 2076), 100);
  ExpectSignal(Read(*stream, 64), 35 * CHUNK);
  EXPECT_EQ(stream->GetBufferedFramesRelaxed(), 0u);
}

TEST(AudioStreamWrite, TimeStretchOverflowDropsTheOldestFrames)
{
  TestStream stream(WithStretch(AudioStretchMode::TimeStretch));
  const u32 size = stream.GetBufferSize();
  u32 written = 0;
  // InternalWriteFrames goes past the gathering and the stretcher, so the fill is exact: the loop
  // stops at 35264 of 35328 frames, with one chunk free.
  for (; written + CHUNK < size; written += CHUNK)
    stream.InternalWriteFrames(SignalFrames(written, CHUNK).data(), CHUNK);
  ASSERT_EQ(stream.GetBufferedFramesRelaxed(), size - CHUNK);

  stream.InternalWriteFrames(SignalFrames(written, CHUNK).data(), CHUNK);
  // Making room costs 128 frames, more than the new chunk brings: 35264 - 128 + 64 = 35200, which
  // is the size less 128.
  EXPECT_EQ(stream.GetBufferedFramesRelaxed(), size - CHUNK - 128 + CHUNK);

  // The 128 oldest frames are gone and the new chunk was taken: the ring reads on in order from frame 128.
  ExpectSignal(Read(stream, size - 128), 128);
}

TEST(AudioStreamWrite, OtherModesDropWhatDoesNotFit)
{
  TestStream stream(WithStretch(AudioStretchMode::Resample));
  const std::vector<s16> chunk = SignalFrames(0, CHUNK);
  // Offers 71 chunks to a ring of 69. The count settles at 68 chunks and stays there, without the
  // step back by 128 frames that time stretching makes on an overflow.
  for (u32 i = 0; i < stream.GetBufferSize() / CHUNK + 2; i++)
    stream.InternalWriteFrames(chunk.data(), CHUNK);
  EXPECT_EQ(stream.GetBufferedFramesRelaxed(), stream.GetBufferSize() - CHUNK);
}

TEST(AudioStreamWrite, ZeroVolumeMakesWritesNoOps)
{
  auto stream = AudioStream::CreateNullStream(RATE, 50);
  WriteSignal(*stream, 0, 10);
  // Muted only after ten frames were gathered, so that a frozen chunk can be told from an emptied
  // one: the room offered at the end must be 64 - 10 = 54.
  stream->SetOutputVolume(0);
  WriteSignal(*stream, 10, 200);
  EXPECT_EQ(stream->GetBufferedFramesRelaxed(), 0u);

  // The staging position did not move either.
  s16* ptr;
  u32 room;
  stream->BeginWrite(&ptr, &room);
  EXPECT_EQ(room, 54u);
}

TEST(AudioStreamWrite, ZeroLengthStreamCarriesOneChunk)
{
  auto stream = AudioStream::CreateNullStream(RATE, 0);
  EXPECT_EQ(stream->GetBufferSize(), 128u);
  // Of the two chunks only the first is taken: it leaves 64 of 128 frames free, and a chunk needs
  // more than that.
  WriteSignal(*stream, 0, 2 * CHUNK);
  EXPECT_EQ(stream->GetBufferedFramesRelaxed(), 64u);
  ExpectSignal(Read(*stream, 64), 0);

  // Underrun handling works on it too: the refill threshold is one chunk.
  ExpectSilence(Read(*stream, 10));
  WriteSignal(*stream, 500, CHUNK);
  ExpectSignal(Read(*stream, 64), 500);
}

TEST(AudioStreamWrite, EmptyBufferDiscardsTheRingButKeepsTheChunkBeingGathered)
{
  auto stream = AudioStream::CreateNullStream(RATE, 50);
  // 192 frames reach the ring and 10 stay in the chunk being gathered. After EmptyBuffer, the next
  // 54 frames complete that chunk, so the first readable frame is 192, which was written before
  // the call.
  WriteSignal(*stream, 0, 3 * CHUNK + 10);
  stream->EmptyBuffer();
  EXPECT_EQ(stream->GetBufferedFramesRelaxed(), 0u);
  WriteSignal(*stream, 3 * CHUNK + 10, CHUNK - 10);
  ExpectSignal(Read(*stream, 64), 3 * CHUNK);
}

//////////////////////////////////////////////////////////////////////////
// Reading
//////////////////////////////////////////////////////////////////////////

TEST(AudioStreamRead, ShortReadIsSpreadThenSilenceUntilRefilled)
{
  // The messages checked below are logged at verbose level, so the level has to be raised before
  // the stream does anything.
  ScopedLogLevel level(LOGLEVEL_VERBOSE);
  ScopedLogRecorder log;

  auto stream = AudioStream::CreateNullStream(RATE, 50);
  WriteSignal(*stream, 0, CHUNK);
  ExpectSignal(Read(*stream, 24), 0);
  ASSERT_EQ(stream->GetBufferedFramesRelaxed(), 40u);

  // The 40 frames left are spread over 100 in 16.16 fixed point, with a step of 40 * 65536 / 100 =
  // 26214. Output frame 99 takes 24 + 39 = 63, the last frame buffered, so the request is filled
  // without a gap and the ring ends up empty.
  const std::vector<s16> spread = Read(*stream, 100);
  for (u32 i = 0; i < 100; i++)
    ExpectSignalFrame(spread, i, 24 + (26214u * i) / 65536u);
  EXPECT_EQ(stream->GetBufferedFramesRelaxed(), 0u);
  EXPECT_TRUE(log.Contains("Audio buffer underflow, resampled 40 frames to 100"));

  // Below the threshold (128 frames for this ring) every read is silence and consumes nothing.
  WriteSignal(*stream, 100, CHUNK);
  ExpectSilence(Read(*stream, 10));
  EXPECT_EQ(stream->GetBufferedFramesRelaxed(), 64u);

  WriteSignal(*stream, 164, CHUNK);
  ExpectSignal(Read(*stream, 10), 100);
  const std::optional<ScopedLogRecorder::Message> done = log.Find("Underrun compensation done (128 frames buffered)");
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->channel, "AudioStream");
  EXPECT_EQ(done->level, LOGLEVEL_VERBOSE);
}

TEST(AudioStreamRead, EmptyRingAnswersSilence)
{
  auto stream = AudioStream::CreateNullStream(RATE, 50);
  ExpectSilence(Read(*stream, 50));

  // That was an underrun: one chunk is not enough to end the compensation.
  WriteSignal(*stream, 0, CHUNK);
  ExpectSilence(Read(*stream, 10));
}

TEST(AudioStreamRead, RefillThresholdPerStretchMode)
{
  struct Case
  {
    AudioStretchMode mode;
    u32 threshold;
  };
  static constexpr Case cases[] = {
      {AudioStretchMode::None, 128},
      {AudioStretchMode::Resample, 192},
      {AudioStretchMode::TimeStretch, 128},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(AudioStream::GetStretchModeName(c.mode));
    TestStream stream(WithStretch(c.mode));
    // Reading from the empty ring starts the compensation. The silent reads that follow consume
    // nothing, so the first frame heard once the threshold is reached is still frame 0.
    ExpectSilence(Read(stream, 1));

    const std::vector<s16> frames = SignalFrames(0, c.threshold - CHUNK);
    stream.InternalWriteFrames(frames.data(), c.threshold - CHUNK);
    ExpectSilence(Read(stream, 1));
    const std::vector<s16> more = SignalFrames(c.threshold - CHUNK, CHUNK);
    stream.InternalWriteFrames(more.data(), CHUNK);
    ExpectSignal(Read(stream, 1), 0);
  }
}

TEST(AudioStreamRead, ReadBufferedFramesNeverUnderruns)
{
  auto stream = AudioStream::CreateNullStream(RATE, 50);
  std::vector<s16> out(200, 0x5555);
  // Unlike ReadFrames, this call reports how many frames it had and leaves the rest of the
  // caller's buffer alone, so the filler must survive.
  EXPECT_EQ(stream->ReadBufferedFrames(out.data(), 100), 0u);
  for (s16 s : out)
    ASSERT_EQ(s, 0x5555);

  // No compensation was started: a single chunk reads back at once, and only what is buffered.
  WriteSignal(*stream, 0, CHUNK);
  EXPECT_EQ(stream->ReadBufferedFrames(out.data(), 100), 64u);
  out.resize(128);
  ExpectSignal(out, 0);
}

TEST(AudioStreamRead, VolumeScalesAndSaturates)
{
  struct Case
  {
    u32 volume;
    s16 in;
    s16 out;
  };
  static constexpr Case cases[] = {
      {50, -32768, -16384},  {50, 3, 1},        {50, -3, -1},        {100, -32768, -32768},   {200, 20000, 32767},
      {200, -20000, -32768}, {150, 1001, 1501}, {1000000, 1, 10000}, {4000000000u, 2, 32767},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.volume << "% of " << c.in);
    auto stream = AudioStream::CreateNullStream(RATE, 50);
    // Written at the default volume, so the scaling tested here happens on the way out. Results
    // are cut towards zero: half of 3 gives 1, half of -3 gives -1, and 150% of 1001 is 1501.5 and
    // gives 1501. In the last case the product is 8000000000, which passes 32 bits before it is
    // saturated.
    WriteSamples(*stream, std::vector<s16>(CHUNK * 2, c.in));
    stream->SetOutputVolume(c.volume);
    const std::vector<s16> out = Read(*stream, CHUNK);
    EXPECT_EQ(out.front(), c.out);
    EXPECT_EQ(out.back(), c.out);
  }
}

TEST(AudioStreamRead, FrontendDrainAtSixtyHertzArrivesCompleteAndInOrder)
{
  // What the frontend does: the SPU writes 735 frames per video frame in small pieces, then up to 200 ms are read.
  auto stream = AudioStream::CreateNullStream(RATE, 200);
  const u32 max_read = AudioStream::GetBufferSizeForMS(RATE, 200);
  std::vector<s16> received;
  std::vector<s16> batch(max_read * 2);
  u32 written = 0;
  for (u32 frame = 0; frame < 60; frame++)
  {
    // Computed from the frame number, so no rounding error could add up; at 44100 Hz it comes to
    // 735 more each time. The piece size runs from 3 to 7, so writes meet the chunk boundaries at
    // different offsets.
    const u32 end = (frame + 1) * RATE / 60;
    WriteSignal(*stream, written, end - written, 3 + frame % 5);
    written = end;
    const u32 got = stream->ReadBufferedFrames(batch.data(), max_read);
    received.insert(received.end(), batch.begin(), batch.begin() + got * 2);
  }

  // Everything but the chunk still being gathered came through.
  ASSERT_EQ(written, RATE);
  // 44100 frames make 689 whole chunks, or 44096 frames. The last 4 are still being gathered and
  // cannot have been read.
  ASSERT_EQ(received.size() / 2, RATE / CHUNK * CHUNK);
  ExpectSignal(received, 0);
}

//////////////////////////////////////////////////////////////////////////
// Creation and names
//////////////////////////////////////////////////////////////////////////

TEST(AudioStreamCreate, OnlyTheNullBackendExists)
{
  for (AudioBackend backend : {AudioBackend::Cubeb, AudioBackend::SDL})
  {
    Error error;
    EXPECT_EQ(AudioStream::CreateStream(backend, RATE, AudioStreamParameters(), "", "", &error), nullptr);
    EXPECT_EQ(error.GetDescription(), "Unknown audio backend.");
    // Driver, device and error may all be null; the refusal must not write through the missing
    // error.
    EXPECT_EQ(AudioStream::CreateStream(backend, RATE, AudioStreamParameters(), nullptr, nullptr, nullptr), nullptr);
  }
}

TEST(AudioStreamCreate, NullStreamNeverStretchesOrExpands)
{
  ScopedLogLevel level(LOGLEVEL_DEV);
  ScopedLogRecorder log;

  AudioStreamParameters requested;
  requested.stretch_mode = AudioStretchMode::TimeStretch;
  requested.expansion_mode = AudioExpansionMode::Surround51;
  requested.buffer_ms = 200;
  requested.expand_depth = 3.0f;
  requested.stretch_overlap_ms = 99;

  Error error;
  const std::unique_ptr<AudioStream> stream =
      AudioStream::CreateStream(AudioBackend::Null, RATE, requested, "driver", "device", &error);
  ASSERT_NE(stream, nullptr);
  EXPECT_FALSE(error.IsValid());

  // Starts from the default record and sets only what may differ, so the comparison also shows
  // that the requested depth and overlap were discarded along with the modes they belong to.
  AudioStreamParameters expected;
  expected.stretch_mode = AudioStretchMode::None;
  expected.buffer_ms = 200;
  EXPECT_TRUE(stream->GetParameters() == expected);
  EXPECT_EQ(stream->GetSampleRate(), RATE);
  EXPECT_EQ(stream->GetBufferSize(), 8832u);
  EXPECT_EQ(stream->GetInternalChannels(), 2u);
  EXPECT_EQ(stream->GetOutputChannels(), 2u);
  EXPECT_EQ(stream->GetOutputVolume(), 100u);
  EXPECT_TRUE(log.Contains("Allocated buffer of 8832 frames for buffer of 200 ms [expansion Disabled (block size "
                           "2048), stretch None, target size 8832]."));

  // Lengths beyond 16 bits are truncated, as the record holds them.
  EXPECT_EQ(AudioStream::CreateNullStream(RATE, 65536 + 50)->GetParameters().buffer_ms, 50u);
}

TEST(AudioStreamCreate, PauseIsOnlyRecorded)
{
  auto stream = AudioStream::CreateNullStream(RATE, 50);
  stream->SetPaused(true);
  EXPECT_TRUE(stream->IsPaused());
  // The base class does not consult the flag when writing or reading, so a whole chunk passes
  // through a paused stream.
  WriteSignal(*stream, 0, CHUNK);
  ExpectSignal(Read(*stream, CHUNK), 0);
  stream->SetPaused(false);
  EXPECT_FALSE(stream->IsPaused());
}

TEST(AudioStreamCreate, NoDriversOrDevices)
{
  for (AudioBackend backend : {AudioBackend::Null, AudioBackend::Cubeb, AudioBackend::SDL})
  {
    EXPECT_TRUE(AudioStream::GetDriverNames(backend).empty());
    EXPECT_TRUE(AudioStream::GetOutputDevices(backend, "", RATE).empty());
  }
}

TEST(AudioStreamNames, BackendsAndModes)
{
  EXPECT_EQ(AudioStream::ParseBackendName("Null"), AudioBackend::Null);
  EXPECT_EQ(AudioStream::ParseBackendName("Cubeb"), AudioBackend::Cubeb);
  EXPECT_EQ(AudioStream::ParseBackendName("SDL"), AudioBackend::SDL);
  EXPECT_EQ(AudioStream::ParseBackendName("null"), std::nullopt);
  EXPECT_EQ(AudioStream::ParseBackendName(""), std::nullopt);
  EXPECT_EQ(AudioStream::ParseBackendName(nullptr), std::nullopt);
  EXPECT_STREQ(AudioStream::GetBackendName(AudioBackend::SDL), "SDL");
  EXPECT_STREQ(AudioStream::GetBackendDisplayName(AudioBackend::Null), "Null (No Output)");

  for (u32 i = 0; i < static_cast<u32>(AudioStretchMode::Count); i++)
  {
    // Walks the modes by number up to Count, so a mode added before Count without a name that
    // parses back to it fails here.
    const AudioStretchMode mode = static_cast<AudioStretchMode>(i);
    EXPECT_EQ(AudioStream::ParseStretchMode(AudioStream::GetStretchModeName(mode)), mode);
  }
  for (u32 i = 0; i < static_cast<u32>(AudioExpansionMode::Count); i++)
  {
    const AudioExpansionMode mode = static_cast<AudioExpansionMode>(i);
    EXPECT_EQ(AudioStream::ParseExpansionMode(AudioStream::GetExpansionModeName(mode)), mode);
  }
  EXPECT_EQ(AudioStream::ParseStretchMode("none"), std::nullopt);
  EXPECT_EQ(AudioStream::ParseExpansionMode("Surround61"), std::nullopt);

  EXPECT_STREQ(AudioStream::GetStretchModeDisplayName(AudioStretchMode::TimeStretch),
               "Time Stretch (Tempo Change, Best Sound)");
  EXPECT_STREQ(AudioStream::GetExpansionModeDisplayName(AudioExpansionMode::Surround51), "5.1 Surround");
  // The name functions have to answer for values outside the enum too, because Save passes on
  // whatever mode the record holds; see OutOfRangeModesSaveAsEmptyText.
  EXPECT_STREQ(AudioStream::GetExpansionModeName(static_cast<AudioExpansionMode>(6)), "");
  EXPECT_STREQ(AudioStream::GetStretchModeName(static_cast<AudioStretchMode>(3)), "");
  EXPECT_STREQ(AudioStream::GetStretchModeDisplayName(static_cast<AudioStretchMode>(3)), "");
  EXPECT_STREQ(AudioStream::GetExpansionModeDisplayName(static_cast<AudioExpansionMode>(200)), "");
}

//////////////////////////////////////////////////////////////////////////
// Parameters
//////////////////////////////////////////////////////////////////////////

namespace
{

constexpr const char* SECTION = "Audio";

// Save must write the keys in exactly this order and Clear must delete them in the same one, since
// ElementsAreArray compares positions. A new setting belongs here at the place where Save writes
// it.
const char* const ALL_KEYS[] = {
    "StretchMode",         "ExpansionMode",         "BufferMS",
    "OutputLatencyMS",     "OutputLatencyMinimal",  "StretchSequenceLengthMS",
    "StretchSeekWindowMS", "StretchOverlapMS",      "StretchUseQuickSeek",
    "StretchUseAAFilter",  "ExpandBlockSize",       "ExpandCircularWrap",
    "ExpandShift",         "ExpandDepth",           "ExpandFocus",
    "ExpandCenterImage",   "ExpandFrontSeparation", "ExpandRearSeparation",
    "ExpandLowCutoff",     "ExpandHighCutoff",
};

// Remembers the order in which keys are written and deleted.
class RecordingSettings : public MemorySettingsInterface
{
public:
  std::vector<std::string> set_keys;
  std::vector<std::string> deleted_keys;

  void SetUIntValue(const char* section, const char* key, u32 value) override
  {
    // Each override notes the key and then calls the base class by name, so the value is really
    // stored and the record can be loaded back from the same object.
    set_keys.push_back(key);
    MemorySettingsInterface::SetUIntValue(section, key, value);
  }
  void SetFloatValue(const char* section, const char* key, float value) override
  {
    set_keys.push_back(key);
    MemorySettingsInterface::SetFloatValue(section, key, value);
  }
  void SetBoolValue(const char* section, const char* key, bool value) override
  {
    set_keys.push_back(key);
    MemorySettingsInterface::SetBoolValue(section, key, value);
  }
  void SetStringValue(const char* section, const char* key, const char* value) override
  {
    set_keys.push_back(key);
    MemorySettingsInterface::SetStringValue(section, key, value);
  }
  void DeleteValue(const char* section, const char* key) override
  {
    deleted_keys.push_back(key);
    MemorySettingsInterface::DeleteValue(section, key);
  }
};

AudioStreamParameters LoadOne(const char* key, const char* value)
{
  // Sets one key as text and leaves the others out, so each of the other fields comes out at its
  // default.
  MemorySettingsInterface si;
  si.SetStringValue(SECTION, key, value);
  AudioStreamParameters p;
  p.Load(si, SECTION);
  return p;
}

} // namespace

TEST(AudioStreamParameters, EmptySectionLoadsTheDefaultRecord)
{
  MemorySettingsInterface si;
  si.SetStringValue("Other", "BufferMS", "300");
  AudioStreamParameters p;
  // Fields start off their defaults to show that Load resets those whose keys are missing. The 300
  // stored under "Other" must not leak into this section.
  p.buffer_ms = 7;
  p.stretch_use_quickseek = true;
  p.expand_shift = 0.5f;
  p.Load(si, SECTION);
  EXPECT_TRUE(p == AudioStreamParameters());

  const AudioStreamParameters d;
  EXPECT_EQ(d.stretch_mode, AudioStretchMode::TimeStretch);
  EXPECT_EQ(d.expansion_mode, AudioExpansionMode::Disabled);
  EXPECT_EQ(d.buffer_ms, 50u);
  EXPECT_EQ(d.expand_block_size, 2048u);
  EXPECT_EQ(d.expand_low_cutoff, 40u);
  EXPECT_EQ(d.expand_high_cutoff, 90u);
}

TEST(AudioStreamParameters, ModeNames)
{
  struct Case
  {
    const char* text;
    AudioStretchMode mode;
  };
  // Names match with exact case. Other text falls back to the default of the record: TimeStretch
  // here, Disabled for the expansion mode below.
  static constexpr Case stretch_cases[] = {
      {"None", AudioStretchMode::None},
      {"Resample", AudioStretchMode::Resample},
      {"TimeStretch", AudioStretchMode::TimeStretch},
      {"none", AudioStretchMode::TimeStretch},
      {"NONE", AudioStretchMode::TimeStretch},
      {"", AudioStretchMode::TimeStretch},
      {"Nonsense", AudioStretchMode::TimeStretch},
  };
  for (const Case& c : stretch_cases)
    EXPECT_EQ(LoadOne("StretchMode", c.text).stretch_mode, c.mode) << "\"" << c.text << "\"";

  EXPECT_EQ(LoadOne("ExpansionMode", "Surround71").expansion_mode, AudioExpansionMode::Surround71);
  EXPECT_EQ(LoadOne("ExpansionMode", "QuadraphonicLFE").expansion_mode, AudioExpansionMode::QuadraphonicLFE);
  EXPECT_EQ(LoadOne("ExpansionMode", "Surround61").expansion_mode, AudioExpansionMode::Disabled);
  EXPECT_EQ(LoadOne("ExpansionMode", "surround51").expansion_mode, AudioExpansionMode::Disabled);
}

TEST(AudioStreamParameters, BlockSizeIsAPowerOfTwoInRange)
{
  struct Case
  {
    const char* text;
    u16 block_size;
  };
  // Sizes are rounded up to a power of two and kept within 128 to 8192: 129 gives 256, 2049 gives
  // 4096, and 20000 stops at 8192. Text that is no number takes the default of 2048.
  static constexpr Case cases[] = {
      {"0", 128},      {"1", 128},      {"100", 128},    {"128", 128},      {"129", 256},
      {"1000", 1024},  {"2048", 2048},  {"2049", 4096},  {"4096", 4096},    {"4097", 8192},
      {"20000", 8192}, {"65535", 8192}, {"70000", 8192}, {"garbage", 2048},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LoadOne("ExpandBlockSize", c.text).expand_block_size, c.block_size) << c.text;
}

TEST(AudioStreamParameters, RangeClamps)
{
  // Numbers outside a range move to its nearer end, while text without a usable number takes the
  // default, such as 90 for a wrap of "nan" and 20 for a latency of "x".
  EXPECT_EQ(LoadOne("ExpandCircularWrap", "400").expand_circular_wrap, 360.0f);
  EXPECT_EQ(LoadOne("ExpandCircularWrap", "-10").expand_circular_wrap, 0.0f);
  EXPECT_EQ(LoadOne("ExpandCircularWrap", "180.5").expand_circular_wrap, 180.5f);
  EXPECT_EQ(LoadOne("ExpandCircularWrap", "nan").expand_circular_wrap, 90.0f);
  EXPECT_EQ(LoadOne("ExpandDepth", "-2").expand_depth, 0.0f);
  EXPECT_EQ(LoadOne("ExpandDepth", "7").expand_depth, 5.0f);
  EXPECT_EQ(LoadOne("ExpandShift", "-3").expand_shift, -1.0f);
  EXPECT_EQ(LoadOne("ExpandFocus", "2").expand_focus, 1.0f);
  EXPECT_EQ(LoadOne("ExpandCenterImage", "1.5").expand_center_image, 1.0f);
  EXPECT_EQ(LoadOne("ExpandFrontSeparation", "11").expand_front_separation, 10.0f);
  EXPECT_EQ(LoadOne("ExpandRearSeparation", "-1").expand_rear_separation, 0.0f);
  EXPECT_EQ(LoadOne("ExpandHighCutoff", "250").expand_high_cutoff, 100u);
  EXPECT_EQ(LoadOne("ExpandLowCutoff", "101").expand_low_cutoff, 100u);
  // Loading saturates at the 16-bit limit. CreateNullStream differs: a length of 65586 keeps its
  // low 16 bits there and becomes 50.
  EXPECT_EQ(LoadOne("BufferMS", "70000").buffer_ms, 65535u);
  EXPECT_EQ(LoadOne("BufferMS", "0").buffer_ms, 0u);
  EXPECT_EQ(LoadOne("StretchOverlapMS", "100000").stretch_overlap_ms, 65535u);
  EXPECT_EQ(LoadOne("OutputLatencyMS", "x").output_latency_ms, 20u);
  EXPECT_TRUE(LoadOne("StretchUseAAFilter", "true").stretch_use_aa_filter);
  EXPECT_FALSE(LoadOne("StretchUseAAFilter", "maybe").stretch_use_aa_filter);
}

TEST(AudioStreamParameters, SaveLoadRoundTripsAllKeys)
{
  AudioStreamParameters p;
  p.stretch_mode = AudioStretchMode::Resample;
  p.expansion_mode = AudioExpansionMode::QuadraphonicLFE;
  p.buffer_ms = 123;
  p.output_latency_ms = 45;
  p.output_latency_minimal = true;
  p.stretch_sequence_length_ms = 31;
  p.stretch_seekwindow_ms = 21;
  p.stretch_overlap_ms = 11;
  p.stretch_use_quickseek = true;
  p.stretch_use_aa_filter = true;
  p.expand_circular_wrap = 123.25f;
  // Negative zero tests that the sign survives being saved, and 0.1f further down that a fraction
  // without an exact binary form comes back as the same float. Both matter because records are
  // compared by their bits.
  p.expand_shift = -0.0f;
  p.expand_depth = 2.5f;
  p.expand_focus = -0.75f;
  p.expand_center_image = 0.125f;
  p.expand_front_separation = 9.5f;
  p.expand_rear_separation = 0.1f;
  p.expand_block_size = 512;
  p.expand_low_cutoff = 33;
  p.expand_high_cutoff = 99;

  RecordingSettings si;
  p.Save(si, SECTION);
  EXPECT_THAT(si.set_keys, testing::ElementsAreArray(ALL_KEYS));

  AudioStreamParameters loaded;
  loaded.Load(si, SECTION);
  EXPECT_TRUE(loaded == p);
  EXPECT_FALSE(loaded != p);
  EXPECT_EQ(std::bit_cast<u32>(loaded.expand_shift), std::bit_cast<u32>(-0.0f));

  p.Clear(si, SECTION);
  EXPECT_THAT(si.deleted_keys, testing::ElementsAreArray(ALL_KEYS));
  EXPECT_TRUE(si.GetKeyValueList(SECTION).empty());
}

TEST(AudioStreamParameters, OutOfRangeModesSaveAsEmptyText)
{
  AudioStreamParameters p;
  p.stretch_mode = static_cast<AudioStretchMode>(3);
  p.expansion_mode = static_cast<AudioExpansionMode>(6);
  MemorySettingsInterface si;
  p.Save(si, SECTION);
  std::string text = "x";
  EXPECT_TRUE(si.GetStringValue(SECTION, "StretchMode", &text));
  EXPECT_EQ(text, "");
  EXPECT_TRUE(si.GetStringValue(SECTION, "ExpansionMode", &text));
  EXPECT_EQ(text, "");
}

TEST(AudioStreamParameters, ComparisonIsBitForBit)
{
  AudioStreamParameters a, b;
  EXPECT_TRUE(a == b);
  // Equal to the default as a number, but the sign bit differs, and that alone must make the
  // records unequal.
  b.expand_shift = -0.0f;
  EXPECT_TRUE(a != b);
  EXPECT_FALSE(a == b);

  b = a;
  b.expand_high_cutoff = 91;
  EXPECT_TRUE(a != b);
  b = a;
  b.output_latency_minimal = true;
  EXPECT_TRUE(a != b);
}

//////////////////////////////////////////////////////////////////////////
// Time stretching
//////////////////////////////////////////////////////////////////////////

namespace
{

// A stream of any parameters whose pauses are recorded and whose control loop is reachable.
class StretchStream : public AudioStream
{
public:
  explicit StretchStream(const AudioStreamParameters& parameters, SampleReader reader = &StereoSampleReaderImpl)
      : AudioStream(RATE, parameters)
  {
    BaseInitialize(reader);
  }

  void SetPaused(bool paused) override
  {
    // Virtual, so the list also catches the calls that SetStretchMode makes on its own, not just
    // those of the test.
    pause_calls.push_back(paused);
    AudioStream::SetPaused(paused);
  }

  // Leaves exactly `frames` frames in the ring.
  void Fill(u32 frames)
  {
    // Starts from an empty ring and writes past the stretcher, so the fill is exact: 3360 frames
    // become 52 chunks and a rest of 32. The count must stay below the ring's size, or the
    // overflow handling would change it.
    EmptyBuffer();
    const std::vector<s16> silence(static_cast<size_t>(CHUNK) * GetInternalChannels(), 0);
    for (; frames >= CHUNK; frames -= CHUNK)
      InternalWriteFrames(silence.data(), CHUNK);
    if (frames > 0)
      InternalWriteFrames(silence.data(), frames);
  }

  using AudioStream::AddAndGetAverageTempo;
  using AudioStream::GetDynamicTarget;
  using AudioStream::GetExpander;
  using AudioStream::GetStretchResetCount;
  using AudioStream::GetStretchTempo;
  using AudioStream::GetTempoHistoryCount;
  using AudioStream::InternalWriteFrames;
  using AudioStream::IsStretchInactive;
  using AudioStream::StretchOverrun;
  using AudioStream::StretchUnderrun;
  using AudioStream::UpdateStretchTempo;

  std::vector<bool> pause_calls;
};

// A tone of the frequency on the left channel (and the right one when asked), 16-bit.
std::vector<s16> Tone(double frequency, u32 frames, bool both = true, double amplitude = 16000.0)
{
  std::vector<s16> samples(static_cast<size_t>(frames) * 2, 0);
  for (u32 i = 0; i < frames; i++)
  {
    // The phase comes from the sample index and not from a running sum, so the frequency does not
    // drift over several seconds of tone.
    const s16 v = static_cast<s16>(std::lround(amplitude * std::sin(2.0 * M_PI * frequency * i / RATE)));
    samples[i * 2] = v;
    samples[i * 2 + 1] = both ? v : 0;
  }
  return samples;
}

// The frequency of the strongest bin of the left channel, interpolated between bins.
double DominantFrequency(const std::vector<s16>& samples, u32 channels = 2, u32 channel = 0)
{
  const u32 frames = static_cast<u32>(samples.size() / channels);
  std::vector<double> in(frames);
  // A Hann window fades both ends to zero. Without it, a tone that does not fit a whole number of
  // periods into the block would smear over many bins.
  for (u32 i = 0; i < frames; i++)
    in[i] = samples[static_cast<size_t>(i) * channels + channel] * (0.5 - 0.5 * std::cos(2.0 * M_PI * i / frames));
  std::vector<fftw_complex> out(frames / 2 + 1);
  // FFTW_ESTIMATE plans without touching the arrays. A measuring plan would overwrite the input
  // that was filled just before.
  fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(frames), in.data(), out.data(), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);

  auto mag = [&out](u32 k) { return std::hypot(out[k][0], out[k][1]); };
  // Bin 0 holds the constant part and is left out. The search ends before frames / 2, so that best
  // + 1 is still inside the array.
  u32 best = 1;
  for (u32 k = 1; k < frames / 2; k++)
  {
    if (mag(k) > mag(best))
      best = k;
  }
  const double l = mag(best - 1), c = mag(best), r = mag(best + 1);
  // The peak of a parabola through the three magnitudes, as a fraction of a bin. For 1, 4 and 3 it
  // is 0.5 * (1 - 3) / (1 - 8 + 3) = 0.25, towards the larger neighbour.
  const double offset = 0.5 * (l - r) / (l - 2.0 * c + r);
  return (best + offset) * RATE / frames;
}

// Writes the samples in chunks; after each one the consumer takes up to `read_per_chunk` frames.
std::vector<s16> Play(StretchStream& stream, const std::vector<s16>& input, u32 read_per_chunk)
{
  std::vector<s16> output;
  std::vector<s16> buffer(static_cast<size_t>(read_per_chunk) * 2);
  // Copies whole chunks without looking at the room offered, so the stream must have no partly
  // gathered chunk on entry. A rest shorter than a chunk at the end of the input is not played.
  for (size_t pos = 0; pos + CHUNK * 2 <= input.size(); pos += CHUNK * 2)
  {
    s16* ptr;
    u32 room;
    stream.BeginWrite(&ptr, &room);
    std::memcpy(ptr, &input[pos], CHUNK * 2 * sizeof(s16));
    stream.EndWrite(CHUNK);
    // Takes only what is buffered, so no silence is mixed into the output, and frames read plus
    // frames still buffered give the true length.
    const u32 got = stream.ReadBufferedFrames(buffer.data(), read_per_chunk);
    output.insert(output.end(), buffer.begin(), buffer.begin() + got * 2);
  }
  return output;
}

} // namespace

TEST(AudioStreamStretch, ALongTimeStretchBufferIsLargerThanItsTarget)
{
  StretchStream stream(WithStretch(AudioStretchMode::TimeStretch, 65535));
  // 65535 ms are 2890093.5 frames. Sixteen times that is 46241496, which rounds up to 46241536.
  EXPECT_EQ(stream.GetBufferSize(), 46241536u);
  EXPECT_EQ(stream.GetTargetBufferSize(), 2890112u);
  EXPECT_GT(stream.GetBufferSize(), stream.GetTargetBufferSize());
}

TEST(AudioStreamStretch, ModeChangesDropTheBufferAndPauseOnlyARunningStream)
{
  StretchStream stream(WithStretch(AudioStretchMode::None));
  WriteSignal(stream, 0, 10 * CHUNK);
  // Choosing the current mode again changes nothing: the buffered frames stay and the stream is
  // not paused.
  stream.SetStretchMode(AudioStretchMode::None);
  EXPECT_EQ(stream.GetBufferedFramesRelaxed(), 10 * CHUNK);
  EXPECT_TRUE(stream.pause_calls.empty());

  stream.SetStretchMode(AudioStretchMode::TimeStretch);
  EXPECT_EQ(stream.GetParameters().stretch_mode, AudioStretchMode::TimeStretch);
  EXPECT_EQ(stream.GetBufferedFramesRelaxed(), 0u);
  EXPECT_EQ(stream.GetBufferSize(), 35328u);
  // A real change pauses the running stream while its buffers are replaced and resumes it
  // afterwards, in that order.
  EXPECT_EQ(stream.pause_calls, (std::vector<bool>{true, false}));
  EXPECT_FALSE(stream.IsPaused());

  stream.pause_calls.clear();
  stream.SetPaused(true);
  // The test's own SetPaused call was recorded too and has to go, so that the list shows only what
  // SetStretchMode does to a stream already paused.
  stream.pause_calls.clear();
  stream.SetStretchMode(AudioStretchMode::Resample);
  EXPECT_EQ(stream.GetBufferSize(), 4416u);
  EXPECT_TRUE(stream.pause_calls.empty());
  EXPECT_TRUE(stream.IsPaused());
}

TEST(AudioStreamStretch, ASteadyFillAtTheTargetTurnsTheStretcherInactive)
{
  StretchStream stream(WithStretch(AudioStretchMode::TimeStretch));
  stream.SetNominalRate(1.5f);
  // The controller scales its target by the nominal rate, so 2240 * 1.5 = 3360 frames mean a fill
  // ratio of 1. Fifty updates at that ratio turn the stretcher inactive; 49 do not.
  stream.Fill(static_cast<u32>(2240 * 1.5f));
  ScopedLogLevel level(LOGLEVEL_VERBOSE);
  ScopedLogRecorder log;
  for (u32 i = 0; i < 49; i++)
    stream.UpdateStretchTempo();
  EXPECT_FALSE(stream.IsStretchInactive());
  EXPECT_TRUE(log.Contains("___ Stretcher is being reset."));
  stream.UpdateStretchTempo();
  EXPECT_TRUE(stream.IsStretchInactive());
  EXPECT_TRUE(log.Contains("=== Stretcher is now inactive."));
  EXPECT_FLOAT_EQ(stream.GetStretchTempo(), 1.5f);

  // Inactive, a new nominal rate reaches the stretcher at once.
  stream.SetNominalRate(1.25f);
  EXPECT_FLOAT_EQ(stream.GetStretchTempo(), 1.25f);
}

TEST(AudioStreamStretch, TempoFromTheFillRatio)
{
  struct Case
  {
    u32 fill;
    float tempo;
  };
  // The target is 2240 frames: ratios 4, 0.25, about 0.001, and an empty ring.
  static constexpr Case cases[] = {{8960, 4.0f}, {560, 0.5f}, {2, 0.05f}, {0, 1.0f}};
  // Each case needs a fresh stream: the first update leaves a single history entry, so no older
  // tempo is averaged in. The ratio of about 0.001 gives 0.05, while an empty ring counts as
  // normal speed.
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.fill);
    StretchStream stream(WithStretch(AudioStretchMode::TimeStretch));
    stream.Fill(c.fill);
    stream.UpdateStretchTempo();
    EXPECT_FLOAT_EQ(stream.GetStretchTempo(), c.tempo);
    EXPECT_EQ(stream.GetTempoHistoryCount(), 1u);
    EXPECT_EQ(stream.GetStretchResetCount(), 0u);
  }
}

TEST(AudioStreamStretch, FiveOverrunsOrUnderrunsRestartTheController)
{
  StretchStream stream(WithStretch(AudioStretchMode::TimeStretch));
  stream.Fill(2240);
  for (u32 i = 0; i < 10; i++)
    stream.UpdateStretchTempo();
  ASSERT_EQ(stream.GetTempoHistoryCount(), 10u);

  // Underruns and overruns share one counter. With 3 + 1 = 4 the history just grows to 11; the
  // fifth makes the next update clear it and begin again with one entry and a counter of 0.
  for (u32 i = 0; i < 3; i++)
    stream.StretchUnderrun();
  stream.StretchOverrun();
  stream.UpdateStretchTempo();
  EXPECT_EQ(stream.GetTempoHistoryCount(), 11u) << "four are not enough";

  stream.StretchUnderrun();
  ScopedLogLevel level(LOGLEVEL_VERBOSE);
  ScopedLogRecorder log;
  stream.UpdateStretchTempo();
  EXPECT_TRUE(log.Contains("___ Stretcher is being reset."));
  EXPECT_EQ(stream.GetTempoHistoryCount(), 1u);
  EXPECT_EQ(stream.GetStretchResetCount(), 0u);
}

TEST(AudioStreamStretch, ANewNominalRateWhileActiveDoublesTheNextBaseTarget)
{
  StretchStream stream(WithStretch(AudioStretchMode::TimeStretch));
  stream.Fill(2240);
  stream.UpdateStretchTempo();
  ASSERT_FLOAT_EQ(stream.GetDynamicTarget(), 2240.0f);
  ASSERT_FALSE(stream.IsStretchInactive());
  const float tempo = stream.GetStretchTempo();

  // While the stretcher is active, the new rate changes only the base target, 2240 * 2 = 4480, and
  // the dynamic target creeps towards it: the first update moves it by 22.4 frames to 2262.4.
  stream.SetNominalRate(2.0f);
  EXPECT_FLOAT_EQ(stream.GetStretchTempo(), tempo) << "the stretcher waits for the next update";
  stream.UpdateStretchTempo();
  // One hundredth of the way from 2240 to the new base of 4480 (the tempo is 1 at a ratio of 1).
  EXPECT_NEAR(stream.GetDynamicTarget(), 2240.0f + (4480.0f - 2240.0f) / 100.0f, 0.01f);
}

TEST(AudioStreamStretch, AverageTempoIsOverTheLastFiftyEntries)
{
  StretchStream stream(WithStretch(AudioStretchMode::TimeStretch));
  stream.Fill(2240);
  stream.UpdateStretchTempo(); // leaves the reset behind
  // Together with the call below, 61 entries overfill the window of 50 and push out the one left
  // by the update above. Fifty entries of 1.0 then replace every 3.0; a single one left over would
  // raise the mean to 1.04.
  for (u32 i = 0; i < 60; i++)
    stream.AddAndGetAverageTempo(3.0f);
  EXPECT_FLOAT_EQ(stream.AddAndGetAverageTempo(3.0f), 3.0f);
  for (u32 i = 0; i < 49; i++)
    stream.AddAndGetAverageTempo(1.0f);
  EXPECT_FLOAT_EQ(stream.AddAndGetAverageTempo(1.0f), 1.0f);
}

TEST(AudioStreamStretch, ResampleAtTwiceTheRateHalvesTheFramesAndDoublesThePitch)
{
  StretchStream stream(WithStretch(AudioStretchMode::Resample));
  stream.SetNominalRate(2.0f);
  const std::vector<s16> input = Tone(1000.0, RATE * 2);
  // Taking up to 256 frames for every 64 written keeps the ring drained, so no frames are lost to
  // an overflow before the length check counts them.
  const std::vector<s16> output = Play(stream, input, 4 * CHUNK);
  const double frames = static_cast<double>(output.size() / 2 + stream.GetBufferedFramesRelaxed());
  EXPECT_NEAR(frames, RATE, RATE * 0.02);
  ASSERT_GE(output.size(), 32768u * 2);
  // Leaves out the first 8192 frames, where the output starts up. A window of 16384 frames has
  // bins about 2.7 Hz wide, well inside the tolerance of 20 Hz.
  const std::vector<s16> window(output.begin() + 8192 * 2, output.begin() + (8192 + 16384) * 2);
  EXPECT_NEAR(DominantFrequency(window), 2000.0, 20.0);
}

TEST(AudioStreamStretch, TimeStretchAtTwiceTheRateKeepsThePitchAndHalvesTheDuration)
{
  StretchStream stream(WithStretch(AudioStretchMode::TimeStretch));
  stream.SetNominalRate(2.0f);
  // Four seconds of emulated sound against a consumer that plays in real time: half a chunk per chunk.
  const std::vector<s16> input = Tone(1000.0, RATE * 4);
  // The 2756 whole chunks of input allow at most 2756 * 32 = 88192 frames to be read, about two
  // seconds. The total comes out right only if the controller holds the tempo near 2: a slower one
  // would pile frames up in the ring, and a faster one would leave reads short.
  const std::vector<s16> output = Play(stream, input, CHUNK / 2);
  const double frames = static_cast<double>(output.size() / 2 + stream.GetBufferedFramesRelaxed());
  EXPECT_NEAR(frames, RATE * 2.0, RATE * 2.0 * 0.05);
  ASSERT_GE(output.size(), 49152u * 2);
  // Measured on the last 32768 frames, which gives the controller the time before them to settle
  // on its tempo.
  const std::vector<s16> window(output.end() - 32768 * 2, output.end());
  EXPECT_NEAR(DominantFrequency(window), 1000.0, 20.0);
}

//////////////////////////////////////////////////////////////////////////
// Surround expansion
//////////////////////////////////////////////////////////////////////////

namespace
{

template<u32 CHANNELS>
void CopyReader(s16* dest, const s16* src, u32 num_frames)
{
  // The reader's signature carries no channel count, so it is fixed at compile time and has to
  // match the channels inside the stream.
  std::memcpy(dest, src, static_cast<size_t>(num_frames) * CHANNELS * sizeof(s16));
}

// Quadraphonic carries an LFE channel inside the stream that its output leaves out.
void QuadReader(s16* dest, const s16* src, u32 num_frames)
{
  // The source advances by five samples per frame and the destination by four, so the fifth sample
  // of each frame is skipped.
  for (u32 i = 0; i < num_frames; i++)
    std::memcpy(dest + i * 4, src + i * 5, 4 * sizeof(s16));
}

AudioStreamParameters WithExpansion(AudioExpansionMode mode)
{
  // Without stretching, frames come out one for one, so block counts can be checked exactly. One
  // second of buffer, 44160 frames after rounding, holds the 8 blocks of 2048 that the tests write
  // before they read anything.
  AudioStreamParameters p;
  p.stretch_mode = AudioStretchMode::None;
  p.expansion_mode = mode;
  p.buffer_ms = 1000;
  return p;
}

double ChannelRMS(const std::vector<s16>& samples, u32 channels, u32 channel)
{
  double sum = 0.0;
  const size_t frames = samples.size() / channels;
  for (size_t i = 0; i < frames; i++)
    sum += static_cast<double>(samples[i * channels + channel]) * samples[i * channels + channel];
  return std::sqrt(sum / static_cast<double>(frames));
}

} // namespace

TEST(AudioStreamExpansion, ChannelCountsPerMode)
{
  struct Case
  {
    AudioExpansionMode mode;
    u32 internal;
    u32 output;
  };
  static constexpr Case cases[] = {
      {AudioExpansionMode::StereoLFE, 3, 3},       {AudioExpansionMode::Quadraphonic, 5, 4},
      {AudioExpansionMode::QuadraphonicLFE, 5, 5}, {AudioExpansionMode::Surround51, 6, 6},
      {AudioExpansionMode::Surround71, 8, 8},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(AudioStream::GetExpansionModeName(c.mode));
    // No sample is read in this test, so the eight-channel reader can stand in for every mode.
    StretchStream stream(WithExpansion(c.mode), &CopyReader<8>);
    EXPECT_EQ(stream.GetInternalChannels(), c.internal);
    EXPECT_EQ(stream.GetOutputChannels(), c.output);
    ASSERT_NE(stream.GetExpander(), nullptr);
    EXPECT_EQ(stream.GetExpander()->GetChannelCount(), c.internal);
  }
}

TEST(AudioStreamExpansion, SurroundOutputIsInterleavedInSpeakerOrder)
{
  // 5.1: front left, centre, front right, surround left, surround right, LFE.
  StretchStream stream(WithExpansion(AudioExpansionMode::Surround51), &CopyReader<6>);
  std::vector<s16> input = Tone(1000.0, 8 * 2048, false);
  WriteSamples(stream, input);
  // Nothing reaches the ring during the first block.
  EXPECT_EQ(stream.GetBufferedFramesRelaxed(), 7u * 2048);

  std::vector<s16> output(static_cast<size_t>(stream.GetBufferedFramesRelaxed()) * 6);
  stream.ReadFrames(output.data(), stream.GetBufferedFramesRelaxed());
  // Leaves out the first block of output as well, so that the onset of the sound does not pull
  // down the measured level.
  output.erase(output.begin(), output.begin() + 2048 * 6);
  // The RMS of a sine is its amplitude over the square root of 2, here about 11314. The tone is on
  // the left input alone, so front left must carry it at that level, and each other channel has to
  // stay below 5 percent of it, about 566.
  const double input_rms = 16000.0 / std::sqrt(2.0);
  EXPECT_NEAR(ChannelRMS(output, 6, 0) / input_rms, 1.0, 0.05);
  for (u32 c = 1; c < 6; c++)
    EXPECT_LT(ChannelRMS(output, 6, c), input_rms * 0.05) << "channel " << c;
  EXPECT_NEAR(DominantFrequency(output, 6, 0), 1000.0, 10.0);

  StretchStream quad(WithExpansion(AudioExpansionMode::Quadraphonic), &QuadReader);
  WriteSamples(quad, Tone(1000.0, 4 * 2048, false));
  // Sized for four channels although the stream holds five, because QuadReader writes four samples
  // per frame.
  std::vector<s16> quad_output(static_cast<size_t>(quad.GetBufferedFramesRelaxed()) * 4);
  quad.ReadFrames(quad_output.data(), quad.GetBufferedFramesRelaxed());
  quad_output.erase(quad_output.begin(), quad_output.begin() + 2048 * 4);
  EXPECT_NEAR(ChannelRMS(quad_output, 4, 0) / input_rms, 1.0, 0.05);
}
