/*
 * Checks single cheat codes and the reading of cheat packages. The first tests feed text to
 * SetInstructionsFromString and compare the parsed words and their written form, then cover where
 * a failed conditional continues, the stored names and the defaults. The package tests share a
 * fixture that points EmuFolders::Resources at a temporary folder before each test and restores it
 * afterwards, so LoadFromPackage finds the test's own files by bare name.
 */
#include "core/services/cheats.h"

#include "core/system/emu_folders.h"

#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace
{

std::vector<std::pair<u32, u32>> Words(const CheatCode& code)
{
  std::vector<std::pair<u32, u32>> words;
  for (const CheatCode::Instruction& inst : code.instructions)
    words.emplace_back(inst.code_word, inst.value_word);
  return words;
}

TEST(CheatCodeTest, InstructionLines)
{
  using W = std::vector<std::pair<u32, u32>>;
  // Case, a 0x prefix, the separator and anything after the second number make no difference. A
  // lone number becomes the code word with value 0. Text before the first hex digit is skipped, so
  // in "x 5" the 5 is the code word, and a line with no hex digit, such as "zz", gives nothing.
  const struct
  {
    const char* text;
    W words;
  } cases[] = {
      {"8009C6E4 03E7", {{0x8009C6E4u, 0x3E7u}}},
      {"8009C6E4:03E7", {{0x8009C6E4u, 0x3E7u}}},
      {"8009C6E4+03E7", {{0x8009C6E4u, 0x3E7u}}},
      {"  8009c6e4 03e7  ; trailing words", {{0x8009C6E4u, 0x3E7u}}},
      {"8009C6E4", {{0x8009C6E4u, 0u}}},
      {"80012345 1", {{0x80012345u, 1u}}},
      {"x 5", {{5u, 0u}}},
      {"0x80012345 0X10", {{0x80012345u, 0x10u}}},
      {"80100000 BEEF\r\n80100002 CAFE\r\n", {{0x80100000u, 0xBEEFu}, {0x80100002u, 0xCAFEu}}},
      {"; comment\n# header\n\"quoted\n// slash\n\n30100004 005A", {{0x30100004u, 0x5Au}}},
      {"zz\n90100008 C0DEC0DE", {{0x90100008u, 0xC0DEC0DEu}}},
  };
  for (const auto& c : cases)
  {
    CheatCode code;
    EXPECT_TRUE(code.SetInstructionsFromString(c.text)) << c.text;
    EXPECT_EQ(Words(code), c.words) << c.text;
  }
}

TEST(CheatCodeTest, TextWithoutInstructionsKeepsTheOldOnes)
{
  CheatCode code;
  ASSERT_TRUE(code.SetInstructionsFromString("80100000 0001"));
  // "# header" contains hex letters, but a line that starts with a comment mark is skipped whole.
  for (const char* text : {"", "; only a comment\n\n   \n# header", "zz yy\n", "\r\n  \r\n"})
  {
    // The old instructions are replaced only when the new text yields at least one, so a failed
    // call leaves the code as it was.
    EXPECT_FALSE(code.SetInstructionsFromString(text)) << text;
    EXPECT_EQ(Words(code), (std::vector<std::pair<u32, u32>>{{0x80100000u, 1u}})) << text;
  }
}

TEST(CheatCodeTest, WrittenBackAsEightDigitWords)
{
  CheatCode code;
  EXPECT_EQ(code.GetInstructionsAsString(), "");
  ASSERT_TRUE(code.SetInstructionsFromString("8009C6E4 03E7\r\n00000001 0\r\nfFfFfFfF 1234abcd"));
  // Both words are padded to eight upper-case digits, so 03E7 becomes 000003E7, and each line, the
  // last included, ends with a line break.
  EXPECT_EQ(code.GetInstructionsAsString(), "8009C6E4 000003E7\n00000001 00000000\nFFFFFFFF 1234ABCD\n");

  CheatCode again;
  ASSERT_TRUE(again.SetInstructionsFromString(code.GetInstructionsAsString()));
  EXPECT_EQ(Words(again), Words(code));
}

TEST(CheatCodeTest, WhereAFailedConditionalContinues)
{
  // A failed condition skips any conditionals directly after it and then one more line. For D0,
  // D1, 80 from 0 the condition at 1 is passed and the line at 2 is the guarded one, so 3 is next.
  // A plain line just steps by one, the end of the list stops the run, and an index at or past the
  // end comes back unchanged.
  const struct
  {
    std::vector<u32> code_bytes;
    u32 index;
    u32 next;
  } cases[] = {
      {{0xD0, 0x80, 0x80}, 0, 2},
      {{0xD0, 0xD1, 0x80}, 0, 3},
      {{0xD0, 0xD1}, 0, 2},
      {{0x80}, 0, 1},
      {{0x80, 0x80}, 2, 2},
      {{0x80}, 7, 7},
      {{}, 0, 0},
      // Every single-line conditional, and a block conditional that ends the run like a plain line.
      {{0xA0, 0xA1, 0xA2, 0xA3, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xE0, 0xE1, 0xE2, 0xE3, 0xC0, 0x80}, 0, 14},
      {{0x80, 0xE0, 0x50, 0x30}, 1, 3},
  };
  for (const auto& c : cases)
  {
    CheatCode code;
    // The type of an instruction is the top byte of its code word, so 0xD0 becomes D0000000;
    // address and value stay 0.
    for (const u32 byte : c.code_bytes)
      code.instructions.push_back({byte << 24, 0});
    EXPECT_EQ(code.GetNextNonConditionalInstruction(c.index), c.next)
        << testing::PrintToString(c.code_bytes) << " from " << c.index;
  }
}

TEST(CheatCodeTest, TypeAndActivationNames)
{
  using A = CheatCode::Activation;
  EXPECT_STREQ(CheatCode::GetTypeName(CheatCode::Type::Gameshark), "Gameshark");
  EXPECT_STREQ(CheatCode::GetTypeDisplayName(CheatCode::Type::Gameshark), "Gameshark");
  EXPECT_EQ(CheatCode::ParseTypeName("Gameshark"), CheatCode::Type::Gameshark);
  // Type names must match exactly, including case.
  EXPECT_EQ(CheatCode::ParseTypeName("gameshark"), std::nullopt);

  EXPECT_STREQ(CheatCode::GetActivationName(A::Manual), "Manual");
  EXPECT_STREQ(CheatCode::GetActivationName(A::EndFrame), "EndFrame");
  EXPECT_STREQ(CheatCode::GetActivationDisplayName(A::Manual), "Manual");
  EXPECT_STREQ(CheatCode::GetActivationDisplayName(A::EndFrame), "Automatic (Frame End)");
  EXPECT_EQ(CheatCode::ParseActivationName("Manual"), A::Manual);
  EXPECT_EQ(CheatCode::ParseActivationName("EndFrame"), A::EndFrame);
  // Only the stored names can be parsed. The display name, another case or a trailing space gives
  // nullopt.
  for (const char* name : {"manual", "endframe", "Automatic (Frame End)", "", "Manual "})
    EXPECT_EQ(CheatCode::ParseActivationName(name), std::nullopt) << name;
}

TEST(CheatCodeTest, NewCodeDefaults)
{
  const CheatCode code;
  EXPECT_EQ(code.type, CheatCode::Type::Gameshark);
  EXPECT_EQ(code.activation, CheatCode::Activation::EndFrame);
  EXPECT_FALSE(code.enabled);
  EXPECT_TRUE(code.instructions.empty());
}

// Supplies a small package in which ':' opens the section of a serial, '#' starts a code and ';'
// starts a comment. The second line therefore hides a serial behind a comment mark.
class CheatPackageTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The resource folder is a global shared with the other tests in the process, so the old value
    // is saved before it is replaced.
    m_old_resources = EmuFolders::Resources;
    EmuFolders::Resources = m_dir.path();
    std::ofstream(m_dir.Join("pkg.txt")) << "; Test package\n"
                                            ";:SLUS-00001\n"
                                            ":SLUS-00002\n"
                                            "80000010 0001\n" // before the first header: belongs to the first code
                                            "#Lives\n"
                                            "80000012 0002\n"
                                            "#A\\B\\C\n"
                                            "\n"
                                            "  30000014 0003  \n"
                                            "#Kept\\Empty\n"
                                            "#Inherits\n"
                                            "90000018 00000004\n"
                                            ":SLUS-00003\n"
                                            "#Other Game\n"
                                            "80000020 0005\n"
                                            ":SLUS-00004\n"
                                            "#No Instructions\n";
  }

  void TearDown() override { EmuFolders::Resources = m_old_resources; }

  // Members are destroyed after TearDown, so the resource path no longer points at this folder
  // when it goes.
  TempDir m_dir;
  std::string m_old_resources;
};

TEST_F(CheatPackageTest, ReadsOneSection)
{
  ScopedLogRecorder log;
  CheatList list;
  ASSERT_TRUE(list.LoadFromPackage("SLUS-00002", "pkg.txt"));
  ASSERT_EQ(list.GetCodeCount(), 3u);

  const CheatCode& lives = list.GetCode(0);
  EXPECT_EQ(lives.group, "Ungrouped");
  EXPECT_EQ(lives.description, "Lives");
  // The instruction above the first header is kept and comes first, followed by the code's own
  // line.
  EXPECT_EQ(Words(lives), (std::vector<std::pair<u32, u32>>{{0x80000010u, 1u}, {0x80000012u, 2u}}));

  const CheatCode& c = list.GetCode(1);
  // The last backslash splits the header, so "A\B\C" gives group "A\B" and name "C". The blank
  // line below it and the spaces around its instruction do not matter.
  EXPECT_EQ(c.group, "A\\B");
  EXPECT_EQ(c.description, "C");
  EXPECT_EQ(Words(c), (std::vector<std::pair<u32, u32>>{{0x30000014u, 3u}}));

  // A header without lines is replaced by the next one, which keeps the empty header's group.
  const CheatCode& inherits = list.GetCode(2);
  EXPECT_EQ(inherits.group, "Kept");
  EXPECT_EQ(inherits.description, "Inherits");

  for (u32 i = 0; i < list.GetCodeCount(); i++)
  {
    EXPECT_EQ(list.GetCode(i).type, CheatCode::Type::Gameshark);
    EXPECT_EQ(list.GetCode(i).activation, CheatCode::Activation::EndFrame);
    EXPECT_FALSE(list.GetCode(i).enabled);
  }
  EXPECT_TRUE(log.Contains("Loaded 3 codes from package for SLUS-00002"));

  // Loading again appends the same codes once more.
  EXPECT_TRUE(list.LoadFromPackage("SLUS-00002", "pkg.txt"));
  EXPECT_EQ(list.GetCodeCount(), 6u);
}

TEST_F(CheatPackageTest, SectionsThatGiveNothing)
{
  // The first serial stands only in a comment, the second differs in case, and the third is not in
  // the package.
  for (const char* serial : {"SLUS-00001", "slus-00002", "SLUS-99999"})
  {
    ScopedLogRecorder log;
    CheatList list;
    EXPECT_FALSE(list.LoadFromPackage(serial, "pkg.txt")) << serial;
    EXPECT_TRUE(log.Contains(std::string("No codes found in package for ") + serial)) << serial;
  }

  ScopedLogRecorder log;
  CheatList list;
  EXPECT_FALSE(list.LoadFromPackage("SLUS-00004", "pkg.txt"));
  // Here the section exists, but its only code has no instructions. The load still returns false,
  // with a count of 0 in the log in place of the message that nothing was found.
  EXPECT_TRUE(log.Contains("Loaded 0 codes from package for SLUS-00004"));

  EXPECT_FALSE(list.LoadFromPackage("SLUS-00002", "missing.txt"));
  EXPECT_EQ(list.GetCodeCount(), 0u);
}

TEST_F(CheatPackageTest, SectionEndsAtTheNextSerial)
{
  CheatList list;
  ASSERT_TRUE(list.LoadFromPackage("SLUS-00003", "pkg.txt"));
  // The codes of the section before this one stay out.
  ASSERT_EQ(list.GetCodeCount(), 1u);
  EXPECT_EQ(list.GetCode(0).description, "Other Game");
}

TEST_F(CheatPackageTest, SerialLinesBeforeTheFirstCodeAreAliases)
{
  // Serial lines with no code header between them share the codes that follow, and a comment
  // between them does not break the chain. Once a header has been read, the next serial line ends
  // the section.
  std::ofstream(m_dir.Join("alias.txt")) << ":SLUS-10001\n"
                                            ":SLES-10001\n"
                                            "; a comment between them\n"
                                            ":SLPS-10001\n"
                                            "#Lives\n"
                                            "80000010 0001\n"
                                            ":SLUS-20000\n"
                                            "#Incomplete\n"
                                            ":SLUS-30000\n"
                                            "#Other Game\n"
                                            "80000020 0005\n";
  for (const char* serial : {"SLUS-10001", "SLES-10001", "SLPS-10001"})
  {
    CheatList list;
    ASSERT_TRUE(list.LoadFromPackage(serial, "alias.txt")) << serial;
    ASSERT_EQ(list.GetCodeCount(), 1u) << serial;
    EXPECT_EQ(list.GetCode(0).description, "Lives");
  }

  // A section of incomplete codes ends at the next serial line: nothing of that game is read.
  ScopedLogRecorder log;
  CheatList list;
  // The "#Incomplete" header comes before the line for SLUS-30000, so that line is no alias. If
  // only finished codes ended the run of aliases, "Other Game" would be loaded under the wrong
  // serial.
  EXPECT_FALSE(list.LoadFromPackage("SLUS-20000", "alias.txt"));
  EXPECT_EQ(list.GetCodeCount(), 0u);
  EXPECT_TRUE(log.Contains("Loaded 0 codes from package for SLUS-20000"));
}

TEST_F(CheatPackageTest, MissingResource)
{
  ScopedLogRecorder log;
  CheatList list;
  EXPECT_FALSE(list.LoadFromPackage("SLUS-00002", "x"));
  // A resource that is not found fails the load, and the log names the file.
  EXPECT_TRUE(log.Contains("Resource file 'x' is not built into the core"));
}

} // namespace
