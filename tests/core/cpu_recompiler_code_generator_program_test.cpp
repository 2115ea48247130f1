// Every test program, run for the same frames under the interpreter and under the register-cache recompiler with
// each fastmem mode, leaves the same machine behind.
#include "program_equivalence.h"
#include "system_fixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace ProgramEquivalence;

namespace
{

class RecompilerProgramTest : public SystemFixture,
                              public ::testing::WithParamInterface<std::tuple<ProgramCase, const char*, bool>>
{
protected:
  Snapshot RunProgram(const ProgramCase& program, const char* mode, const char* fastmem, bool exceptions)
  {
    m_settings.SetStringValue("CPU", "ExecutionMode", mode);
    m_settings.SetStringValue("CPU", "FastmemMode", fastmem);
    m_settings.SetBoolValue("CPU", "RecompilerMemoryExceptions", exceptions);
    // Charges instruction-cache misses per block, as close as block timing gets to the interpreter's.
    m_settings.SetBoolValue("CPU", "RecompilerICache", true);
    WriteBIOS(TestPrograms::Read(program.boot_rom ? program.name : "bootrom", ".rom"));

    return RunBootedProgram(program);
  }
};

TEST_P(RecompilerProgramTest, SameMachineAsTheInterpreter)
{
  QB_REQUIRE_TEST_PROGRAMS();
  const auto& [program, fastmem, exceptions] = GetParam();
  const Snapshot expected = RunProgram(program, "Interpreter", "Disabled", exceptions);
  const Snapshot actual = RunProgram(program, "Recompiler", fastmem, exceptions);

  ExpectSameMachine(program, expected, actual);
}

INSTANTIATE_TEST_SUITE_P(Programs, RecompilerProgramTest,
                         ::testing::Combine(::testing::ValuesIn(kPrograms),
                                            ::testing::Values("MMap", "LUT", "Disabled"), ::testing::Bool()),
                         [](const auto& info)
                         {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param) +
                                  (std::get<2>(info.param) ? "_exceptions" : "");
                         });

} // namespace
