// SPU sample generation under a full load: all 24 voices playing looping ADPCM at different pitches, every voice
// sent to the reverb with the work area being written, CD audio mixed. Reported as output samples (stereo frames)
// per second of host time; real time needs 44100.

#include "util/audio/audio_stream.h"

#include "core/cpu/cpu_core.h"
#include "core/hw/spu.h"
#include "core/system/settings.h"
#include "core/system/timing_event.h"

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

namespace
{

constexpr u32 SAMPLES_PER_ITERATION = 735; // one NTSC frame
constexpr u32 SOUND_ADDRESS = 0x1000;

// Noise-like but repeatable ADPCM blocks, so that the decoder sees varied shifts, filters and nibbles. The last
// block loops back to the first.
void WriteSoundData(u32 num_blocks)
{
  u8* ram = reinterpret_cast<u8*>(SPU::GetWritableRAM());
  u32 seed = 12345;
  for (u32 block = 0; block < num_blocks; block++)
  {
    u8* data = ram + SOUND_ADDRESS + block * 16;
    data[0] = static_cast<u8>(((block % 5) << 4) | (2 + block % 9));
    data[1] = (block == 0) ? 0x04 : ((block == num_blocks - 1) ? 0x03 : 0x00);
    for (u32 i = 2; i < 16; i++)
    {
      seed = seed * 1103515245u + 12345u;
      data[i] = static_cast<u8>(seed >> 16);
    }
  }
}

void SetUpLoad()
{
  g_settings.audio_backend = AudioBackend::Null;
  CPU::g_state.pending_ticks = 0;
  TimingEvents::Reset();
  SPU::Initialize();
  WriteSoundData(256);

  for (u32 v = 0; v < SPU::NUM_VOICES; v++)
  {
    const u32 base = v * 0x10;
    SPU::WriteRegister(base + 0x0, 0x0800);
    SPU::WriteRegister(base + 0x2, 0x0800);
    SPU::WriteRegister(base + 0x4, static_cast<u16>(0x0600 + v * 0x0120)); // from below to above the base rate
    SPU::WriteRegister(base + 0x6, static_cast<u16>(SOUND_ADDRESS / 8));
    SPU::WriteRegister(base + 0x8, 0x00FF);
    SPU::WriteRegister(base + 0xA, 0x0000);
  }

  // A work area of 8192 halfwords at the end of RAM: delay registers (8-byte units) spread below 0x800, moderate
  // volumes, so that every delay line is read and written.
  static constexpr std::array<bool, 32> is_volume = {
      false, false, true,  true,  true,  true,  true,  true,  true,  true,  false, false, false, false, false, false,
      false, false, false, false, false, false, false, false, false, false, false, false, false, false, true,  true};
  for (u32 i = 0; i < is_volume.size(); i++)
  {
    const u16 value = is_volume[i] ? static_cast<u16>(0x3000 + i * 0x100) : static_cast<u16>(0x40 + i * 0x3B);
    SPU::WriteRegister(0x1C0 + i * 2, value);
  }
  SPU::WriteRegister(0x1A2, 0xF800);
  SPU::WriteRegister(0x184, 0x3000);
  SPU::WriteRegister(0x186, 0x3000);
  SPU::WriteRegister(0x198, 0xFFFF);
  SPU::WriteRegister(0x19A, 0x00FF);
  SPU::WriteRegister(0x180, 0x3FFF);
  SPU::WriteRegister(0x182, 0x3FFF);
  SPU::WriteRegister(0x1B0, 0x3FFF);
  SPU::WriteRegister(0x1B2, 0x3FFF);
  SPU::WriteRegister(0x1AA, 0xC085); // enable, unmute, reverb writes, CD audio with reverb
  SPU::WriteRegister(0x188, 0xFFFF);
  SPU::WriteRegister(0x18A, 0x00FF);
}

void BM_SampleGeneration(benchmark::State& state)
{
  SetUpLoad();

  // Let the voices through their key-on delay and attack, then check that every one is sounding.
  CPU::g_state.pending_ticks += 100 * SPU::SYSCLK_TICKS_PER_SAMPLE;
  TimingEvents::RunEvents();
  for (u32 v = 0; v < SPU::NUM_VOICES; v++)
  {
    if (SPU::ReadRegister(v * 0x10 + 0xC) == 0)
    {
      state.SkipWithError("a voice is not sounding");
      return;
    }
  }

  for (auto _ : state)
  {
    CPU::g_state.pending_ticks += SAMPLES_PER_ITERATION * SPU::SYSCLK_TICKS_PER_SAMPLE;
    TimingEvents::RunEvents();
    SPU::GeneratePendingSamples();

    // Keep the output stream from filling up, as the frontend does once per frame.
    std::array<s16, SAMPLES_PER_ITERATION * 2> out;
    SPU::GetOutputStream()->ReadBufferedFrames(out.data(), SAMPLES_PER_ITERATION);
    benchmark::DoNotOptimize(out);
  }

  state.counters["samples"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * SAMPLES_PER_ITERATION, benchmark::Counter::kIsRate);
  SPU::Shutdown();
}
BENCHMARK(BM_SampleGeneration)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
