// The audio output path per stretch and expansion mode: a 1 kHz tone written in the SPU's way (one frame per call)
// and drained as the frontend does. The counter realtime_x is output frames per second as a multiple of 44100 Hz.

#include "util/audio/audio_stream.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{

constexpr u32 RATE = 44100;

// A stream over any parameters, as a back end of its own would make one.
class BenchStream : public AudioStream
{
public:
  BenchStream(const AudioStreamParameters& parameters, SampleReader reader) : AudioStream(RATE, parameters)
  {
    BaseInitialize(reader);
  }
};

template<u32 IN, u32 OUT>
void Reader(s16* dest, const s16* src, u32 num_frames)
{
  for (u32 i = 0; i < num_frames; i++)
  {
    for (u32 c = 0; c < OUT; c++)
      dest[i * OUT + c] = src[i * IN + c];
  }
}

AudioStream::SampleReader ReaderFor(AudioExpansionMode mode)
{
  switch (mode)
  {
  case AudioExpansionMode::StereoLFE:
    return &Reader<3, 3>;
  case AudioExpansionMode::Quadraphonic:
    return &Reader<5, 4>;
  case AudioExpansionMode::QuadraphonicLFE:
    return &Reader<5, 5>;
  case AudioExpansionMode::Surround51:
    return &Reader<6, 6>;
  case AudioExpansionMode::Surround71:
    return &Reader<8, 8>;
  default:
    return &Reader<2, 2>;
  }
}

void BM_AudioStream(benchmark::State& state)
{
  AudioStreamParameters parameters;
  parameters.stretch_mode = static_cast<AudioStretchMode>(state.range(0));
  parameters.expansion_mode = static_cast<AudioExpansionMode>(state.range(1));
  parameters.buffer_ms = 200;
  BenchStream stream(parameters, ReaderFor(parameters.expansion_mode));

  // One emulated video frame of sound per iteration.
  constexpr u32 FRAMES_PER_ITERATION = RATE / 60;
  std::vector<s16> tone(static_cast<size_t>(RATE) * 2);
  for (u32 i = 0; i < RATE; i++)
    tone[i * 2] = tone[i * 2 + 1] = static_cast<s16>(12000.0 * std::sin(2.0 * 3.14159265358979 * 1000.0 * i / RATE));
  std::vector<s16> out(static_cast<size_t>(AudioStream::GetBufferSizeForMS(RATE, 200)) * 8);

  u32 pos = 0;
  u64 output_frames = 0;
  for (auto _ : state)
  {
    for (u32 i = 0; i < FRAMES_PER_ITERATION; i++)
    {
      s16* ptr;
      u32 room;
      stream.BeginWrite(&ptr, &room);
      ptr[0] = tone[pos * 2];
      ptr[1] = tone[pos * 2 + 1];
      stream.EndWrite(1);
      pos = (pos + 1) % RATE;
    }
    output_frames += stream.ReadBufferedFrames(out.data(), FRAMES_PER_ITERATION);
  }

  state.counters["realtime_x"] =
      benchmark::Counter(static_cast<double>(output_frames) / RATE, benchmark::Counter::kIsRate);
}

// Arguments: stretch mode (None, Resample, TimeStretch) without expansion, then every expansion mode unstretched.
BENCHMARK(BM_AudioStream)
    ->ArgNames({"stretch", "expansion"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({0, 3})
    ->Args({0, 4})
    ->Args({0, 5})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
