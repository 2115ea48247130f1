// An instruction patch set by a cheat code changes what a running program executes, in every CPU mode, while its
// data loads still see RAM.
#include "core/cpu/program_equivalence.h"
#include "core/services/cheats.h"

#include "programs/cheat_patch/cheat_patch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace ProgramEquivalence;

namespace
{

class CheatPatchProgramTest : public ProgramFixture, public ::testing::WithParamInterface<const char*>
{
protected:
  void TearDown() override
  {
    CheatInstructionPatches::ClearAll();
    ProgramFixture::TearDown();
  }

  static u32 TableWord(u32 offset)
  {
    u32 value;
    std::memcpy(&value, Bus::g_unprotected_ram + ((CHEAT_PATCH_TABLE + offset) & Bus::g_ram_mask), sizeof(value));
    return value;
  }

  // Runs frames until the routine has been called again since now.
  void RunFrames(u32 frames)
  {
    const u32 calls = TableWord(CHEAT_PATCH_COUNT);
    for (u32 i = 0; i < frames && System::IsRunning(); i++)
      System::ExecuteFrame();
    ASSERT_NE(TableWord(CHEAT_PATCH_COUNT), calls) << "the program stopped calling its routine";
  }
};

TEST_P(CheatPatchProgramTest, PatchChangesFetchesOnly)
{
  QB_REQUIRE_TEST_PROGRAMS();
  const ProgramCase program = {"cheat_patch", false, 0, {}};
  PrepareProgram(program, {.mode = GetParam()});
  Error error;
  ASSERT_TRUE(System::BootSystem(SystemBootParameters(TestPrograms::File("cheat_patch", ".exe")), &error))
      << error.GetDescription();

  RunFrames(10);
  ASSERT_EQ(TableWord(CHEAT_PATCH_RESULT), static_cast<u32>(CHEAT_PATCH_RESULT_VALUE));
  const u32 routine = TableWord(CHEAT_PATCH_ROUTINE);
  ASSERT_EQ(TableWord(CHEAT_PATCH_DATA), CHEAT_PATCH_WORD);

  // addiu v0, zero, 7 in place of addiu v0, zero, 1, named through the routine's KSEG1 mirror.
  CheatCode code;
  ASSERT_TRUE(code.SetInstructionsFromString(fmt::format("51E10000 {:08X}\n51E20000 {:08X}\n51E30000 24020007\n",
                                                         (routine & 0x1FFFFFFFu) | 0xA0000000u, CHEAT_PATCH_WORD)));
  code.Apply();
  RunFrames(2);
  EXPECT_EQ(TableWord(CHEAT_PATCH_RESULT), 7u);
  EXPECT_EQ(TableWord(CHEAT_PATCH_DATA), CHEAT_PATCH_WORD);

  // Applied again each frame, the patch keeps acting.
  code.Apply();
  RunFrames(2);
  EXPECT_EQ(TableWord(CHEAT_PATCH_RESULT), 7u);

  // Switched off, the routine runs its own word again.
  code.ApplyOnDisable();
  RunFrames(2);
  EXPECT_EQ(TableWord(CHEAT_PATCH_RESULT), static_cast<u32>(CHEAT_PATCH_RESULT_VALUE));

  code.Apply();
  RunFrames(2);
  EXPECT_EQ(TableWord(CHEAT_PATCH_RESULT), 7u);
  CheatInstructionPatches::ClearAll();
  RunFrames(2);
  EXPECT_EQ(TableWord(CHEAT_PATCH_RESULT), static_cast<u32>(CHEAT_PATCH_RESULT_VALUE));
  EXPECT_EQ(TableWord(CHEAT_PATCH_DATA), CHEAT_PATCH_WORD);

  System::ShutdownSystem(false);
}

INSTANTIATE_TEST_SUITE_P(Modes, CheatPatchProgramTest,
                         ::testing::Values("Interpreter", "CachedInterpreter", "Recompiler", "NewRec"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
