// Every test program, run for the same frames under the interpreter and the cached interpreter, leaves the same
// machine behind.
#include "core/cpu/program_equivalence.h"
#include "core/system/system_fixture.h"

#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace ProgramEquivalence;

namespace
{

class CodeCacheProgramTest : public ProgramFixture, public ::testing::WithParamInterface<std::tuple<ProgramCase, int>>
{
};

TEST_P(CodeCacheProgramTest, SameMachineAsTheInterpreter)
{
  QB_REQUIRE_TEST_PROGRAMS();
  const auto& [program, pgxp] = GetParam();
  const Snapshot expected = RunProgram(program, {.mode = "Interpreter", .pgxp = pgxp});
  const Snapshot actual = RunProgram(program, {.mode = "CachedInterpreter", .pgxp = pgxp});

  ExpectSameMachine(program, expected, actual);
}

// The rewritten routine runs its new code each time, in both modes; the cached interpreter stops write-protecting
// the page after five rewrites in a short time and checks the code by hand from then on. (The equivalence test
// above runs it with the throttle on.)
TEST_F(CodeCacheProgramTest, SelfModifyingProgram)
{
  QB_REQUIRE_TEST_PROGRAMS();
  for (const char* mode : {"Interpreter", "CachedInterpreter"})
  {
    SCOPED_TRACE(mode);
    const LOGLEVEL old_level = Log::GetLogLevel();
    // The machine sets the log level from its settings.
    m_settings.SetStringValue("Logging", "LogLevel", "Dev");
    ScopedLogRecorder log;
    // Without the recompile throttle, which would hand the routine to the uncached interpreter after its third
    // re-creation, every rewrite lands on a protected page.
    m_settings.SetBoolValue("CPU", "RecompilerInterpreterFallback", false);
    const Snapshot s = RunProgram({"smc", false, 30, {}}, {.mode = mode});
    Log::SetLogLevel(old_level);
    auto word = [&](u32 offset)
    {
      u32 value;
      std::memcpy(&value, &s.ram[(SMC_TABLE & 0x1FFFFFFF) + offset], 4);
      return value;
    };
    EXPECT_EQ(word(SMC_DONE), SMC_DONE_VALUE);
    EXPECT_EQ(word(SMC_FIRST), 1u);
    EXPECT_EQ(word(SMC_SECOND), 2u);
    EXPECT_EQ(word(SMC_SUM), static_cast<u32>(SMC_SUM_VALUE));
    EXPECT_EQ(word(SMC_DATA), 99u);
    bool manual = false;
    for (const ScopedLogRecorder::Message& m : log.GetMessages())
      manual |= m.text.find("switching to manual protection") != std::string::npos;
    EXPECT_EQ(manual, std::string_view(mode) == "CachedInterpreter");
  }
}

// A RAM load after a store there waits for the write queue in every execution mode and fastmem mode: the console's
// loop of lw, nop, addu, addiu, sw, bne, nop takes 16040 clocks for 1000 iterations.
TEST_F(CodeCacheProgramTest, RAMLoopWaitsForTheWriteQueueInEveryMode)
{
  QB_REQUIRE_TEST_PROGRAMS();
  static constexpr CPUSetup setups[] = {
      {.mode = "Interpreter"},
      {.mode = "CachedInterpreter"},
      {.mode = "Recompiler", .fastmem = "Disabled"},
      {.mode = "Recompiler", .fastmem = "MMap"},
      {.mode = "Recompiler", .fastmem = "LUT"},
      {.mode = "Recompiler", .fastmem = "MMap", .memory_exceptions = true},
      {.mode = "NewRec", .fastmem = "Disabled"},
      {.mode = "NewRec", .fastmem = "MMap"},
      {.mode = "NewRec", .fastmem = "LUT"},
  };
  const ProgramCase program{"dma_timing", false, 30, {}};
  for (const CPUSetup& setup : setups)
  {
    SCOPED_TRACE(fmt::format("{} {}", setup.mode, setup.fastmem ? setup.fastmem : ""));
    const Snapshot s = RunProgram(program, setup);
    const auto word = [&](u32 offset)
    {
      u32 value;
      std::memcpy(&value, &s.ram[(DMA_TIMING_TABLE & 0x1FFFFFFF) + offset], 4);
      return value;
    };
    ASSERT_EQ(word(DT_DONE), DMA_TIMING_DONE_VALUE);
    EXPECT_NEAR(static_cast<double>(word(DT_RAM_LOOP)), 16040.0, 16040.0 * 0.03);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, CodeCacheProgramTest,
                         ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::Values(0, 1, 2)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_pgxp" +
                                  std::to_string(std::get<1>(info.param));
                         });

} // namespace
