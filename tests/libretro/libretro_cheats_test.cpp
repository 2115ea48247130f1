/*
 * Checks cheats at two levels. The first fixture calls LibretroCheats directly, with a fake
 * environment for the options and CheatSeams recording each list that gets installed; the second
 * loads the whole core and looks at the words its programs leave in RAM. In both, codes come from
 * the frontend by index or from the database as core options. The direct tests set codes first and
 * then call Apply, which is where they expect a list to be installed. LibretroCheats and
 * CheatSeams keep their state outside the fixture, so it is cleared around each test.
 */
#include "libretro/libretro_cheats.h"

#include "core/services/cheats.h"

#include "libretro/loaded_core.h"

#include "cheat_seams.h"
#include "programs/cheat_word/cheat_word.h"
#include "support/fake_environment.h"
#include "support/log_recorder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

class LibretroCheatsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The seams are reset before the unload and the request log is emptied after it, so that
    // requests made while cleaning up don't count towards a test's registrations.
    CheatSeams::Reset();
    CheatSeams::system_valid = true;
    CheatSeams::record_cheat_lists = true;
    LibretroCheats::ClearFrontendCodes();
    LibretroCheats::UnloadGame(Env());
    m_env.requests.clear();
  }

  void TearDown() override
  {
    // The unload is handed the environment callback, so it runs here, while m_env still exists.
    LibretroCheats::ClearFrontendCodes();
    LibretroCheats::UnloadGame(Env());
    CheatSeams::Reset();
  }

  static retro_environment_t Env() { return &FakeEnvironment::Callback; }

  // The cheat options of the last registration, by key.
  std::vector<FakeEnvironment::Definition> CheatOptions() const
  {
    std::vector<FakeEnvironment::Definition> out;
    for (const FakeEnvironment::Definition& d : m_env.definitions)
    {
      if (d.category == "cheats")
        out.push_back(d);
    }
    return out;
  }

  // A null text leaves the code without instructions, which is how a test makes a code that has no
  // lines.
  static CheatCode Code(const char* group, const char* description, const char* text,
                        CheatCode::Activation activation = CheatCode::Activation::EndFrame)
  {
    CheatCode code;
    code.group = group;
    code.description = description;
    code.activation = activation;
    if (text)
      code.SetInstructionsFromString(text);
    return code;
  }

  // Rebuilds the expected option key on its own: the XXH32 hash, seed 0, of "Group/Description" as
  // eight hex digits. The tests pass add = 1 for the second code of the same name, whose key is
  // the hash plus one.
  static std::string Key(const std::string& name, u32 add = 0)
  {
    return fmt::format("quellbrook_cheat_{:08x}", static_cast<u32>(XXH32(name.data(), name.size(), 0) + add));
  }

  FakeEnvironment m_env;
};

TEST_F(LibretroCheatsTest, FrontendCodeWithAPlusBecomesOneTwoLineCode)
{
  LibretroCheats::SetFrontendCode(0, true, "80100000 BEEF+80100002 CAFE");
  LibretroCheats::Apply(Env());
  // One entry is recorded for each installation, so the size tells how often a list was handed
  // over and the last entry tells what is in force.
  ASSERT_EQ(CheatSeams::installed.size(), 1u);
  const CheatList* list = CheatSeams::installed[0].get();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetCodeCount(), 1u);
  const CheatCode& code = list->GetCode(0);
  EXPECT_EQ(code.description, "Cheat 1");
  EXPECT_EQ(code.type, CheatCode::Type::Gameshark);
  EXPECT_EQ(code.activation, CheatCode::Activation::EndFrame);
  EXPECT_TRUE(code.enabled);
  ASSERT_EQ(code.instructions.size(), 2u);
  EXPECT_EQ(code.instructions[0].code_word, 0x80100000u);
  EXPECT_EQ(code.instructions[0].value_word, 0xBEEFu);
  EXPECT_EQ(code.instructions[1].code_word, 0x80100002u);
  EXPECT_EQ(code.instructions[1].value_word, 0xCAFEu);

  // The same code again, or an unchanged set, installs nothing new.
  LibretroCheats::SetFrontendCode(0, true, "80100000 BEEF+80100002 CAFE");
  // The first Apply covers setting an identical code again, the second covers no call in between;
  // the count has to stay at 1 after both.
  LibretroCheats::Apply(Env());
  LibretroCheats::Apply(Env());
  EXPECT_EQ(CheatSeams::installed.size(), 1u);

  // Disabling the last code installs no list at all.
  LibretroCheats::SetFrontendCode(0, false, "80100000 BEEF+80100002 CAFE");
  LibretroCheats::Apply(Env());
  ASSERT_EQ(CheatSeams::installed.size(), 2u);
  // Removing the list is recorded as a null entry, not as a list with no codes.
  EXPECT_EQ(CheatSeams::installed[1], nullptr);
}

TEST_F(LibretroCheatsTest, CodesThatAreNotGameSharkAreLeftOutWithAWarning)
{
  ScopedLogRecorder log;
  // Three enabled entries, of which one is malformed, one has null text and one is valid. Names
  // count from 1, so index 1 is "cheat 2" in the warning and index 3 becomes "Cheat 4".
  LibretroCheats::SetFrontendCode(1, true, "xyz+uvw");
  LibretroCheats::SetFrontendCode(2, true, nullptr);
  LibretroCheats::SetFrontendCode(3, true, "30100004 005A");
  LibretroCheats::Apply(Env());
  ASSERT_EQ(CheatSeams::installed.size(), 1u);
  ASSERT_NE(CheatSeams::installed[0], nullptr);
  ASSERT_EQ(CheatSeams::installed[0]->GetCodeCount(), 1u);
  EXPECT_EQ(CheatSeams::installed[0]->GetCode(0).description, "Cheat 4");
  EXPECT_TRUE(log.Contains("Ignoring cheat 2: 'xyz+uvw' is not a GameShark code."));

  // Only invalid codes left: no list.
  LibretroCheats::SetFrontendCode(3, false, "30100004 005A");
  // Entries 1 and 2 are still enabled here but give no code, so the result must be the same as
  // with nothing enabled.
  LibretroCheats::Apply(Env());
  ASSERT_EQ(CheatSeams::installed.size(), 2u);
  EXPECT_EQ(CheatSeams::installed[1], nullptr);
}

TEST_F(LibretroCheatsTest, IndexesGrowTheListWithDisabledEntriesWithinABound)
{
  // Index 5 on an empty list: entries 0-4 are disabled and empty, so only code 6 is installed.
  LibretroCheats::SetFrontendCode(5, true, "80100000 0001");
  LibretroCheats::Apply(Env());
  ASSERT_EQ(CheatSeams::installed.size(), 1u);
  ASSERT_EQ(CheatSeams::installed[0]->GetCodeCount(), 1u);
  EXPECT_EQ(CheatSeams::installed[0]->GetCode(0).description, "Cheat 6");

  // Enabling entry 2 with its empty text changes nothing either.
  LibretroCheats::SetFrontendCode(2, true, "");
  LibretroCheats::Apply(Env());
  EXPECT_EQ(CheatSeams::installed.size(), 1u);

  // A huge index is refused and changes nothing.
  ScopedLogRecorder log;
  // One index far beyond the bound and one exactly on it. With a bound of 1024 the valid indexes
  // are 0 to 1023.
  LibretroCheats::SetFrontendCode(100000, true, "80100000 0002");
  LibretroCheats::SetFrontendCode(LibretroCheats::MAX_FRONTEND_CODES, true, "80100000 0002");
  LibretroCheats::Apply(Env());
  EXPECT_EQ(CheatSeams::installed.size(), 1u);
  EXPECT_TRUE(log.Contains("Ignoring cheat index 100000: at most 1024 cheats are kept."));

  // The last valid index, 1023, is accepted. The new list holds the earlier code from index 5
  // followed by this one, named "Cheat 1024".
  LibretroCheats::SetFrontendCode(LibretroCheats::MAX_FRONTEND_CODES - 1, true, "80100000 0003");
  LibretroCheats::Apply(Env());
  ASSERT_EQ(CheatSeams::installed.size(), 2u);
  ASSERT_EQ(CheatSeams::installed[1]->GetCodeCount(), 2u);
  EXPECT_EQ(CheatSeams::installed[1]->GetCode(1).description, "Cheat 1024");
}

TEST_F(LibretroCheatsTest, NothingIsInstalledWithoutARunningSystem)
{
  CheatSeams::system_valid = false;
  LibretroCheats::SetFrontendCode(0, true, "80100000 0001");
  LibretroCheats::Apply(Env());
  // Not even a null entry may be recorded: without a system, Apply has to leave the installed list
  // alone.
  EXPECT_TRUE(CheatSeams::installed.empty());
}

TEST_F(LibretroCheatsTest, DatabaseCodesBecomeCheatOptions)
{
  // Of these five codes only the two named "Same" can become options. The others are left out for
  // manual activation, for an empty description and for having no instructions.
  CheatList list;
  list.AddCode(Code("Test", "Same", "80100000 0001"));
  list.AddCode(Code("Test", "Manual", "80100000 0002", CheatCode::Activation::Manual));
  list.AddCode(Code("Test", "", "80100000 0003"));
  list.AddCode(Code("Test", "No Lines", nullptr));
  // Shares group and description with the first code but writes 4 instead of 1, so the installed
  // value shows which of the two an option switched on.
  CheatCode same = Code("Test", "Same", "80100000 0004");
  same.comments = "Second of its name.";
  list.AddCode(same);

  ScopedLogRecorder log;
  LibretroCheats::SetDatabaseCodes(Env(), "SLUS-00001", list);
  EXPECT_EQ(m_env.Count(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2), 1u);
  const std::vector<FakeEnvironment::Definition> options = CheatOptions();
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0].key, Key("Test/Same"));
  // Both names hash alike, so the second key is the hash plus one; otherwise the two options would
  // share one value.
  EXPECT_EQ(options[1].key, Key("Test/Same", 1));
  EXPECT_EQ(options[0].desc, "Same");
  EXPECT_EQ(options[1].info.value_or(""), "Second of its name.");
  EXPECT_EQ(options[0].default_value, "false");
  EXPECT_TRUE(log.Contains("2 cheat database codes for SLUS-00001"));

  // Switching the second on installs a copy of it, enabled.
  m_env.variables[options[1].key] = "true";
  LibretroCheats::Apply(Env());
  ASSERT_EQ(CheatSeams::installed.size(), 1u);
  ASSERT_EQ(CheatSeams::installed[0]->GetCodeCount(), 1u);
  const CheatCode& code = CheatSeams::installed[0]->GetCode(0);
  EXPECT_TRUE(code.enabled);
  ASSERT_EQ(code.instructions.size(), 1u);
  // Value 4 belongs to the second code; the first, which would write 1, was not switched on.
  EXPECT_EQ(code.instructions[0].value_word, 4u);

  // Frontend codes come first.
  LibretroCheats::SetFrontendCode(0, true, "30100004 0001");
  LibretroCheats::Apply(Env());
  ASSERT_EQ(CheatSeams::installed.size(), 2u);
  ASSERT_EQ(CheatSeams::installed[1]->GetCodeCount(), 2u);
  EXPECT_EQ(CheatSeams::installed[1]->GetCode(0).description, "Cheat 1");
  EXPECT_EQ(CheatSeams::installed[1]->GetCode(1).description, "Same");

  // Unloading empties the cheat options and registers again.
  LibretroCheats::UnloadGame(Env());
  // The count includes the registration made by SetDatabaseCodes, so 2 means that the unload added
  // exactly one.
  EXPECT_EQ(m_env.Count(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2), 2u);
  EXPECT_TRUE(CheatOptions().empty());
}

TEST_F(LibretroCheatsTest, TheBuiltInDatabaseHoldsTheDemoCodes)
{
  LibretroCheats::LoadGame(Env(), "DEMOEXE");
  const std::vector<FakeEnvironment::Definition> options = CheatOptions();
  ASSERT_EQ(options.size(), 4u);
  EXPECT_EQ(options[0].key, Key("Test Words/Low Half"));
  EXPECT_EQ(options[1].key, Key("Test Words/High Half"));
  // The second "Low Half" gets the raised key although "High Half" stands between the two, so
  // duplicates need not be neighbours.
  EXPECT_EQ(options[2].key, Key("Test Words/Low Half", 1));
  EXPECT_EQ(options[3].key, Key("Ungrouped/Whole Word"));

  // A game without a section, or without a serial, has none.
  LibretroCheats::LoadGame(Env(), "SLUS-99999");
  EXPECT_TRUE(CheatOptions().empty());
  LibretroCheats::LoadGame(Env(), "");
  EXPECT_TRUE(CheatOptions().empty());
}

} // namespace

namespace
{

class LibretroCheatsCoreTest : public LoadedCoreTest
{
protected:
  std::vector<std::string> CheatKeys() const
  {
    std::vector<std::string> keys;
    for (const std::string& key : m_fe.option_keys)
    {
      // With a start position of 0, rfind can match only at the beginning of the key, which makes
      // this a prefix test.
      if (key.rfind("quellbrook_cheat_", 0) == 0)
        keys.push_back(key);
    }
    return keys;
  }
};

TEST_F(LibretroCheatsCoreTest, FrontendCodeChangesTheProgramsWord)
{
  QB_REQUIRE_TEST_PROGRAMS();
  ASSERT_TRUE(Load(TestPrograms::File("cheat_word", ".exe"))) << LogText();
  Run(30);
  // Both words are checked before any cheat is set, so the later changes can only come from the
  // codes.
  ASSERT_EQ(RamWord(CHEAT_WORD_ADDR), CHEAT_WORD_INITIAL);
  ASSERT_EQ(RamWord(CHEAT_WORD_SEEN_ADDR), CHEAT_WORD_INITIAL);

  core().retro_cheat_set(0, true, "80100000 BEEF+80100002 CAFE");
  Run(3);
  // Each line writes 16 bits: BEEF at the word's address and CAFE two bytes above. Read as one
  // little-endian word that is 0xCAFEBEEF.
  EXPECT_EQ(RamWord(CHEAT_WORD_ADDR), 0xCAFEBEEFu);
  EXPECT_EQ(RamWord(CHEAT_WORD_SEEN_ADDR), 0xCAFEBEEFu);

  // Once the code is off the program's own write stands.
  core().retro_cheat_set(0, false, "80100000 BEEF+80100002 CAFE");
  std::uint8_t* ram = static_cast<std::uint8_t*>(core().retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM));
  const std::uint32_t restored = CHEAT_WORD_INITIAL;
  // Switching a code off does not restore memory, so the test puts the first value back itself.
  // The mask turns the address into an offset into the 2 MB of RAM, for example 0x80100000 into
  // 0x100000. A code still running would overwrite the value again and show in the second word.
  std::memcpy(ram + (CHEAT_WORD_ADDR & 0x1FFFFFu), &restored, sizeof(restored));
  Run(3);
  EXPECT_EQ(RamWord(CHEAT_WORD_SEEN_ADDR), CHEAT_WORD_INITIAL);

  // Reset empties the frontend's list.
  core().retro_cheat_set(1, true, "90100000 12345678");
  // This code writes all 32 bits with one line, and it sits at index 1 while entry 0 stays
  // disabled.
  Run(2);
  EXPECT_EQ(RamWord(CHEAT_WORD_ADDR), 0x12345678u);
  // The code is not disabled first, so the reset alone must stop it; if it stayed in the list, the
  // word would turn back into 0x12345678.
  core().retro_cheat_reset();
  std::memcpy(ram + (CHEAT_WORD_ADDR & 0x1FFFFFu), &restored, sizeof(restored));
  Run(2);
  EXPECT_EQ(RamWord(CHEAT_WORD_SEEN_ADDR), CHEAT_WORD_INITIAL);
}

// The demo's section of the built-in patches.txt writes 0x1609 for widescreen and 0x0060 for 60 FPS.
TEST_F(LibretroCheatsCoreTest, WidescreenPatchOfTheDemoIsApplied)
{
  QB_REQUIRE_TEST_PROGRAMS();
  // Set before Load, so the choice is already there when the core starts the disc.
  m_fe.answers.variables["quellbrook_widescreen_patch"] = "true";
  ASSERT_TRUE(Load(std::string(QB_TEST_PROGRAMS_DIR) + "/demo/disc/demo.cue")) << LogText();
  Run(60);
  EXPECT_EQ(RamWord(0x80180000u), 0x1609u) << LogText();
}

TEST_F(LibretroCheatsCoreTest, DatabaseCodesAreOptionsOfTheBootedGame)
{
  QB_REQUIRE_TEST_PROGRAMS();
  ASSERT_TRUE(Load(std::string(QB_TEST_PROGRAMS_DIR) + "/demo/disc/demo.cue")) << LogText();
  const std::vector<std::string> keys = CheatKeys();
  ASSERT_EQ(keys.size(), 4u) << LogText();
  EXPECT_TRUE(HasLogContaining("4 cheat database codes for DEMOEXE"));

  Run(2);
  // Shows that the word does not hold the value already, so that the match further down proves the
  // code ran.
  EXPECT_NE(RamWord(0x80100008u), 0xC0DEC0DEu);

  // The last code ("Whole Word") switched on in the options menu is installed at the next frame.
  m_fe.answers.variables[keys[3]] = "true";
  // Changing a variable is not enough: the frontend also has to report that variables were updated
  // before the core reads them again.
  m_fe.answers.variables_updated = true;
  Run(2);
  EXPECT_EQ(RamWord(0x80100008u), 0xC0DEC0DEu);

  // Unloading takes the cheat options away.
  Unload();
  EXPECT_TRUE(CheatKeys().empty());
  // Only the cheat options go; the core's other options must stay registered after the unload.
  EXPECT_FALSE(m_fe.option_keys.empty());
}

} // namespace
