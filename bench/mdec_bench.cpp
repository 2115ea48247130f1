// Macroblock decoding throughput: encoded 16x16 colour macroblocks fed in through the DMA entry point, converted,
// copied out and drained, per output depth and decoder generation. Reported as macroblocks per second and as a
// multiple of a full-screen 320x240 movie at 30 frames per second (300 macroblocks a frame).

#include "core/cpu/cpu_core.h"
#include "core/hw/mdec.h"
#include "core/system/settings.h"
#include "core/system/timing_event.h"

#include "../tests/support/mdec_encoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace
{

namespace E = MDECEncoder;

constexpr double MOVIE_MACROBLOCKS_PER_SECOND = 300.0 * 30.0;

struct Harness
{
  explicit Harness(bool old_routines)
  {
    CPU::g_state = {};
    g_settings = Settings();
    g_settings.use_old_mdec_routines = old_routines;
    TimingEvents::Initialize();
    MDEC::Initialize();

    const std::vector<u32> scale = E::ScaleParameters(E::ScaleMatrix());
    const std::vector<u32> tables = E::IqTabParameters(E::QuantTable(), nullptr);
    MDEC::WriteRegister(0, E::SetScaleCommand());
    MDEC::DMAWrite(scale.data(), static_cast<u32>(scale.size()));
    MDEC::WriteRegister(0, E::SetIqTabCommand(false));
    MDEC::DMAWrite(tables.data(), static_cast<u32>(tables.size()));

    // A picture with detail in every block, so each one carries a full run of coefficients.
    E::Image16 picture = E::TestImage();
    for (u32 i = 0; i < 256; i++)
      picture[i].g = static_cast<u8>(picture[i].g ^ ((i * 37) & 0x3F));
    macroblock = E::ToWords(E::EncodeMacroblock(picture, 1, E::QuantTable(), E::QuantTable()));
  }

  ~Harness()
  {
    MDEC::Shutdown();
    TimingEvents::Shutdown();
  }

  // Decodes one macroblock as a game's DMA does: input in 32-word blocks while the input FIFO has room, the
  // copy-outs when they are due, the output read as it appears.
  void DecodeOne(u32 out_words)
  {
    size_t pos = 0;
    u32 got = 0;
    while (got < out_words)
    {
      while (pos < macroblock.size() && (MDEC::ReadRegister(4) & (1u << 28)))
      {
        const u32 n = static_cast<u32>(std::min<size_t>(32, macroblock.size() - pos));
        MDEC::DMAWrite(&macroblock[pos], n);
        pos += n;
      }
      CPU::g_state.pending_ticks = CPU::g_state.downcount;
      TimingEvents::RunEvents();
      while (got < out_words && !(MDEC::ReadRegister(4) & (1u << 31)))
      {
        const u32 n = std::min(32u, out_words - got);
        MDEC::DMARead(&output[got], n);
        got += n;
      }
    }
  }

  std::vector<u32> macroblock;
  std::vector<u32> output = std::vector<u32>(192);
};

void BM_DecodeMacroblock(benchmark::State& state)
{
  const u32 depth = static_cast<u32>(state.range(0));
  const bool old_routines = state.range(1) != 0;
  const u32 out_words = (depth == 2) ? 192 : 128;
  Harness harness(old_routines);

  // One long command so the loop never stops for a new command word.
  MDEC::WriteRegister(4, 0x60000000u);
  MDEC::WriteRegister(0, E::DecodeCommand(depth, false, false, 0xFFFF));
  u32 sent = 0;
  for (auto _ : state)
  {
    if (sent + harness.macroblock.size() > 0xFFFF)
    {
      state.PauseTiming();
      MDEC::WriteRegister(4, 0x80000000u);
      MDEC::WriteRegister(4, 0x60000000u);
      MDEC::WriteRegister(0, E::DecodeCommand(depth, false, false, 0xFFFF));
      sent = 0;
      state.ResumeTiming();
    }
    harness.DecodeOne(out_words);
    sent += static_cast<u32>(harness.macroblock.size());
    benchmark::DoNotOptimize(harness.output.data());
  }

  state.SetItemsProcessed(state.iterations());
  state.counters["x_movie"] = benchmark::Counter(static_cast<double>(state.iterations()) / MOVIE_MACROBLOCKS_PER_SECOND,
                                                 benchmark::Counter::kIsRate);
  state.SetLabel(std::string(old_routines ? "old" : "new") + (depth == 2 ? " 24-bit" : " 15-bit"));
}

BENCHMARK(BM_DecodeMacroblock)->ArgsProduct({{2, 3}, {0, 1}});

} // namespace

BENCHMARK_MAIN();
