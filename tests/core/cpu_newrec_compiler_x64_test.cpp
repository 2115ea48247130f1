// Every test program, run for the same frames under the interpreter and under NewRec (fastmem MMap, LUT and off),
// leaves the same machine behind.
#include "program_equivalence.h"
#include "system_fixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace ProgramEquivalence;

namespace
{

// The tuple order of program, memory exceptions and fastmem mode must match both the unpacking in
// the test body and the generators given to Combine.
class NewRecProgramTest : public SystemFixture,
                          public ::testing::WithParamInterface<std::tuple<ProgramCase, bool, const char*>>
{
protected:
  Snapshot RunProgram(const ProgramCase& program, const char* mode, bool exceptions, const char* fastmem)
  {
    // Both runs share one fixture, so each writes every setting it depends on and the second
    // inherits nothing from the first.
    m_settings.SetStringValue("CPU", "ExecutionMode", mode);
    m_settings.SetStringValue("CPU", "FastmemMode", fastmem);
    m_settings.SetBoolValue("CPU", "RecompilerMemoryExceptions", exceptions);
    m_settings.SetBoolValue("CPU", "RecompilerICache", true);
    // A program with boot_rom set is itself the BIOS image; the others start from the shared
    // bootrom.rom.
    WriteBIOS(TestPrograms::Read(program.boot_rom ? program.name : "bootrom", ".rom"));

    return RunBootedProgram(program);
  }
};

TEST_P(NewRecProgramTest, SameMachineAsTheInterpreter)
{
  QB_REQUIRE_TEST_PROGRAMS();
  const auto& [program, exceptions, fastmem] = GetParam();
  if (!exceptions && std::string_view(program.name) == "cpu_ops")
    GTEST_SKIP() << "overflow and misaligned-jump exceptions are raised only with memory exceptions on";
  // The baseline keeps fastmem off but takes the same exceptions flag, so that flag cannot account
  // for a difference.
  const Snapshot expected = RunProgram(program, "Interpreter", exceptions, "Disabled");
  const Snapshot actual = RunProgram(program, "NewRec", exceptions, fastmem);

  ExpectSameMachine(program, expected, actual);
}

INSTANTIATE_TEST_SUITE_P(Programs, NewRecProgramTest,
                         ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::Bool(),
                                            ::testing::Values("Disabled", "MMap", "LUT")),
                         [](const auto& info)
                         {
                           // Gives cpu_ops_exceptions_fastmemLUT or cpu_ops_fastmemLUT; all three
                           // parts are needed because gtest requires unique names.
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_exceptions" : "") + "_fastmem" + std::get<2>(info.param);
                         });

} // namespace
