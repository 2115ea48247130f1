// Every test program, run for the same frames under the interpreter and under the register-cache recompiler with
// each fastmem mode, leaves the same machine behind.
#include "core/cpu/program_equivalence.h"
#include "core/system/system_fixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace ProgramEquivalence;

namespace
{

// The parameter carries the program, the recompiler's fastmem mode and the memory exception
// switch, from which the test makes a reference run and a run to compare.
class RecompilerProgramTest : public ProgramFixture,
                              public ::testing::WithParamInterface<std::tuple<ProgramCase, const char*, bool>>
{
};

TEST_P(RecompilerProgramTest, SameMachineAsTheInterpreter)
{
  QB_REQUIRE_TEST_PROGRAMS();
  const auto& [program, fastmem, exceptions] = GetParam();
  // Both runs share the memory exception setting, so it can't cause a difference itself; only the
  // recompiler's fastmem mode varies.
  const Snapshot expected =
      RunProgram(program, {.mode = "Interpreter", .fastmem = "Disabled", .memory_exceptions = exceptions});
  const Snapshot actual =
      RunProgram(program, {.mode = "Recompiler", .fastmem = fastmem, .memory_exceptions = exceptions});

  ExpectSameMachine(program, expected, actual);
}

// Three fastmem modes times exceptions off and on give six tests per program.
INSTANTIATE_TEST_SUITE_P(Programs, RecompilerProgramTest,
                         ::testing::Combine(::testing::ValuesIn(kPrograms),
                                            ::testing::Values("MMap", "LUT", "Disabled"), ::testing::Bool()),
                         [](const auto& info)
                         {
                           // GoogleTest needs unique names of letters, digits and underscores, so
                           // program names must be too; an example ending is _LUT_exceptions.
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param) +
                                  (std::get<2>(info.param) ? "_exceptions" : "");
                         });

} // namespace
