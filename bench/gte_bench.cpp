// GTE command throughput on a register file of typical geometry values.
#include "core/cpu/cpu_core.h"
#include "core/cpu/gte.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{

void FillRegisters()
{
  std::mt19937 rng(1);
  auto small = [&rng](s32 range) { return static_cast<u32>(static_cast<s32>(rng() % (2 * range + 1)) - range); };
  for (u32 i = 0; i < 64; i++)
    GTE::WriteRegister(i, (small(0x800) & 0xFFFF) | (small(0x800) << 16));
  // Translation, background and far colour as 32-bit values of moderate size; vertices in front of the camera.
  for (const u32 index : {37u, 38u, 45u, 46u, 47u, 53u, 54u, 55u})
    GTE::WriteRegister(index, small(0x1000));
  GTE::WriteRegister(39, 0x4000);
  GTE::WriteRegister(56, 160 << 16);
  GTE::WriteRegister(57, 120 << 16);
  GTE::WriteRegister(58, 0x200);
}

void Command(benchmark::State& state, u32 bits)
{
  FillRegisters();
  for (auto _ : state)
  {
    GTE::ExecuteInstruction(bits);
    benchmark::DoNotOptimize(CPU::g_state.gte_regs[63]);
  }
  state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK_CAPTURE(Command, RTPS, 0x4A180001u);
BENCHMARK_CAPTURE(Command, RTPT, 0x4A280030u);
BENCHMARK_CAPTURE(Command, NCLIP, 0x4B400006u);
BENCHMARK_CAPTURE(Command, AVSZ3, 0x4B58002Du);
BENCHMARK_CAPTURE(Command, MVMVA, 0x4A486012u);
BENCHMARK_CAPTURE(Command, NCDT, 0x4AE80416u);
BENCHMARK_CAPTURE(Command, NCCT, 0x4BF8043Fu);
BENCHMARK_CAPTURE(Command, DPCT, 0x4AF8002Au);

BENCHMARK_MAIN();
