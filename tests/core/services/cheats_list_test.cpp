// Cheat lists: their operations, the three cheat file formats and their detection, and writing the bracket format.
#include "common/file_system.h"

#include "core/services/cheats.h"

#include "support/cpu_test_machine.h"
#include "support/file_size_limit.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace std::string_view_literals;

namespace
{

using Words = std::vector<std::pair<u32, u32>>;

// Flattens a code into (code word, value word) pairs, so that one EXPECT_EQ compares a whole
// instruction list and prints both sides when they differ.
Words WordsOf(const CheatCode& code)
{
  Words words;
  for (const CheatCode::Instruction& inst : code.instructions)
    words.emplace_back(inst.code_word, inst.value_word);
  return words;
}

// Builds a code through the real instruction parser. A text that yields no instruction fails the
// calling test at the EXPECT_TRUE, yet the code is still returned, with an empty instruction list.
// Type and activation keep their defaults, so a test that needs Manual sets it afterwards.
CheatCode MakeCode(std::string group, std::string description, const char* text, bool enabled = false)
{
  CheatCode code;
  code.group = std::move(group);
  code.description = std::move(description);
  code.enabled = enabled;
  EXPECT_TRUE(code.SetInstructionsFromString(text));
  return code;
}

std::string ReadFile(const std::string& path)
{
  // A file that can't be read gives a marker text instead of an empty string, so it never compares
  // equal to an empty file.
  return FileSystem::ReadFileToString(path.c_str()).value_or("<unreadable>");
}

void WriteFile(const std::string& path, std::string_view text)
{
  // Binary mode keeps "\n" as one byte on every platform. The stream is a temporary, destroyed at
  // the end of the statement, so the file is closed before a test loads it.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(CheatListFormatTest, Detection)
{
  using F = CheatList::Format;
  // A '#' line opens two of the formats: with a bracket header after it the text is PCSXR, with a
  // digit line after it EPSXe. D0012345 is valid hex but begins with a letter, so it settles
  // nothing. In the last row the mark stands before the '[', so that line no longer begins with a
  // bracket and the text stays Undetermined.
  const struct
  {
    const char* name;
    std::string_view text;
    F format;
  } cases[] = {
      {"the libretro count line", "; comment\n\ncheats = 2\ncheat0_desc = \"x\"\n", F::Libretro},
      {"the count line must start the line", "  cheats = 2\n[x]\n", F::PCSXR},
      {"group lines, then a header", "#group=Weapons\n#type=Gameshark\n[*Infinite Ammo]\n80000000 0001\n", F::PCSXR},
      {"an instruction line beginning with a digit", "#Player 1\\Health\n8009C6E4 03E7\n", F::EPSXe},
      {"only lines beginning with letters", "Hello\nD0012345 0001\nA7000000 0000\n", F::Undetermined},
      {"an empty text", "", F::Undetermined},
      {"a byte-order mark is not skipped", "\xEF\xBB\xBF[*Infinite Ammo]\nD0012345 0001\n", F::Undetermined},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CheatList::DetectFileFormat(c.text), c.format) << c.name;

  TempDir dir;
  WriteFile(dir.Join("empty.cht"), "");
  WriteFile(dir.Join("retro.cht"), "cheats = 1\n");
  // The overload that takes a path returns an optional. An empty file gives nullopt, just as a
  // missing one does, while an empty text in the table above gives Undetermined.
  EXPECT_EQ(CheatList::DetectFileFormat(dir.Join("empty.cht").c_str()), std::nullopt);
  EXPECT_EQ(CheatList::DetectFileFormat(dir.Join("missing.cht").c_str()), std::nullopt);
  EXPECT_EQ(CheatList::DetectFileFormat(dir.Join("retro.cht").c_str()), F::Libretro);
}

TEST(CheatListFormatTest, EmptyAndMissingFiles)
{
  TempDir dir;
  const std::string empty = dir.Join("empty.cht");
  WriteFile(empty, "");
  CheatList list;
  // Autodetect takes an empty file as a successful load of no codes; the two loaders for a fixed
  // format refuse the same file.
  EXPECT_TRUE(list.LoadFromFile(empty.c_str(), CheatList::Format::Autodetect));
  EXPECT_EQ(list.GetCodeCount(), 0u);
  EXPECT_FALSE(list.LoadFromPCSXRFile(empty.c_str()));
  EXPECT_FALSE(list.LoadFromLibretroFile(empty.c_str()));
  EXPECT_FALSE(list.LoadFromFile(dir.Join("missing.cht").c_str(), CheatList::Format::Autodetect));

  const std::string letters = dir.Join("letters.cht");
  WriteFile(letters, "Hello\n");
  // A file with content of no known format fails to load, unlike the empty one.
  EXPECT_FALSE(list.LoadFromFile(letters.c_str(), CheatList::Format::Autodetect));
}

TEST(CheatListFormatTest, BracketFormatReading)
{
  ScopedLogRecorder log;
  CheatList list;
  ASSERT_TRUE(list.LoadFromString("; about the file\n"
                                  "#group=Weapons\n"
                                  "[*Infinite Ammo]\n"
                                  "8009C6E4 03E7\n"
                                  "#activation=manual\n"
                                  "\"a quoted note\n"
                                  "[Next]\n"
                                  "80000000 0001\r\n"
                                  "[]\n"
                                  "80000002 0002\n"
                                  "[No Instructions]\n"
                                  "#ACTIVATION=Manual\n"
                                  "#type=Other\n"
                                  "[Manual One]\n"
                                  "30000004 0003\n"
                                  "// trailing\n",
                                  CheatList::Format::Autodetect));
  // Five headers give three codes: "[]", which has no name, and "[No Instructions]", which has no
  // instruction line before the next header, are both dropped.
  ASSERT_EQ(list.GetCodeCount(), 3u);

  const CheatCode& ammo = list.GetCode(0);
  EXPECT_EQ(ammo.group, "Weapons");
  EXPECT_EQ(ammo.description, "Infinite Ammo");
  EXPECT_TRUE(ammo.enabled);
  EXPECT_EQ(ammo.activation, CheatCode::Activation::EndFrame);
  // Comment lines are collected for the header that follows them and keep their mark and line end.
  // The quoted note comes after this code's instructions, so it goes to "Next" and not here.
  EXPECT_EQ(ammo.comments, "; about the file\n");
  EXPECT_EQ(WordsOf(ammo), (Words{{0x8009C6E4u, 0x3E7u}}));

  // "manual" is an activation line, but only "Manual" gives Manual.
  const CheatCode& next = list.GetCode(1);
  // A group holds for one code only: "Weapons" does not carry over to the next header.
  EXPECT_EQ(next.group, "Ungrouped");
  EXPECT_FALSE(next.enabled);
  EXPECT_EQ(next.activation, CheatCode::Activation::EndFrame);
  EXPECT_EQ(next.comments, "\"a quoted note\n");

  const CheatCode& manual = list.GetCode(2);
  EXPECT_EQ(manual.description, "Manual One");
  // The key of a '#' line ignores case although its value does not, so "#ACTIVATION=Manual" works.
  // It stands after the dropped header and therefore applies to this code.
  EXPECT_EQ(manual.activation, CheatCode::Activation::Manual);
  // The unknown type name "Other" leaves the type at Gameshark and does not fail the load.
  EXPECT_EQ(manual.type, CheatCode::Type::Gameshark);
  // No header follows the closing comment, so it is added to the last code.
  EXPECT_EQ(manual.comments, "// trailing\n");

  EXPECT_TRUE(log.Contains("Loaded 3 cheats (PCSXR format)"));
}

TEST(CheatListFormatTest, BracketFormatWriting)
{
  TempDir dir;
  const std::string path = dir.Join("game.cht");
  CheatList list;
  CheatCode first = MakeCode("Weapons", "Infinite Ammo", "8009C6E4 03E7\n90000000 12345678", true);
  first.comments = "; note\n";
  list.AddCode(std::move(first));
  // The header takes one line, so a line break in a name could not be read back; it is saved as a
  // space.
  CheatCode second = MakeCode("Ungrouped", "Two\nLines", "30000004 0003");
  second.activation = CheatCode::Activation::Manual;
  list.AddCode(std::move(second));
  ASSERT_TRUE(list.SaveToPCSXRFile(path.c_str()));

  // Comments and '#' lines go before the header because the reader assigns them to the next header
  // it meets. Both defaults, Gameshark and EndFrame, are written out too. The values 03E7 and 0003
  // take four digits and 12345678 takes eight, whereas GetInstructionsAsString pads each value to
  // eight.
  EXPECT_EQ(ReadFile(path), "; note\n#group=Weapons\n#type=Gameshark\n#activation=EndFrame\n[*Infinite Ammo]\n"
                            "8009C6E4 03E7\n90000000 12345678\n\n"
                            "#group=Ungrouped\n#type=Gameshark\n#activation=Manual\n[Two Lines]\n30000004 0003\n\n");

  // Read back, every field stays.
  CheatList back;
  ASSERT_TRUE(back.LoadFromFile(path.c_str(), CheatList::Format::Autodetect));
  ASSERT_EQ(back.GetCodeCount(), 2u);
  for (u32 i = 0; i < 2; i++)
  {
    const CheatCode& a = list.GetCode(i);
    const CheatCode& b = back.GetCode(i);
    EXPECT_EQ(b.group, a.group);
    // The second name lost its line break when it was saved, so it is compared with the saved form
    // and not with the original.
    EXPECT_EQ(b.description, i == 1 ? "Two Lines" : a.description);
    EXPECT_EQ(b.comments, a.comments);
    EXPECT_EQ(b.activation, a.activation);
    EXPECT_EQ(b.enabled, a.enabled);
    EXPECT_EQ(WordsOf(b), WordsOf(a));
  }

  // Saving does not create missing folders; it reports failure.
  EXPECT_FALSE(list.SaveToPCSXRFile(dir.Join("no/such/folder/game.cht").c_str()));
}

// Names and groups that the bracket format could mistake for its own marks come back as they were written.
TEST(CheatListFormatTest, BracketFormatRoundTripsAwkwardNames)
{
  // A '*' at the start of a header means enabled. Written bare, "*A" switched off would read back
  // as "A" switched on, and the name "\*A" would lose its backslash. The other rows hold a closing
  // bracket inside the name, or outer spaces that trimming would remove.
  const struct
  {
    const char* group;
    const char* description;
    bool enabled;
  } cases[] = {
      {"G", "*A", false},  {"G", "*A", true},    {"G", "**", false},     {"G", "\\*A", false},
      {"G", "\\x", true},  {"G", "\\\\", false}, {"Group ", "A", false}, {" Lead", "A", true},
      {"G", " A ", false}, {"G", "A]B", true},   {"G", "*", true},       {"G", "\\", false},
  };
  TempDir dir;
  const std::string path = dir.Join("game.cht");
  CheatList list;
  for (const auto& c : cases)
    list.AddCode(MakeCode(c.group, c.description, "80000000 0001", c.enabled));
  ASSERT_TRUE(list.SaveToPCSXRFile(path.c_str()));

  CheatList back;
  ASSERT_TRUE(back.LoadFromPCSXRFile(path.c_str()));
  // This is an ASSERT because the loop below indexes both lists by position.
  ASSERT_EQ(back.GetCodeCount(), std::size(cases));
  for (u32 i = 0; i < std::size(cases); i++)
  {
    EXPECT_EQ(back.GetCode(i).group, cases[i].group) << i;
    EXPECT_EQ(back.GetCode(i).description, cases[i].description) << i;
    EXPECT_EQ(back.GetCode(i).enabled, cases[i].enabled) << i;
  }

  // Files written by hand keep reading as before: only a backslash before '*' or a backslash is an escape.
  CheatList hand;
  // In the first header the star marks the code as enabled, and the backslash before 'y' stays in
  // the name. In the second the backslash turns the star into part of the name, so the code is
  // "*z" and disabled.
  ASSERT_TRUE(hand.LoadFromPCSXRString("[*\\y]\n80000000 0001\n[\\*z]\n80000000 0001\n"));
  ASSERT_EQ(hand.GetCodeCount(), 2u);
  EXPECT_EQ(hand.GetCode(0).description, "\\y");
  EXPECT_TRUE(hand.GetCode(0).enabled);
  EXPECT_EQ(hand.GetCode(1).description, "*z");
  EXPECT_FALSE(hand.GetCode(1).enabled);
}

TEST(CheatListFormatTest, FailedWriteKeepsTheOldFile)
{
  TempDir dir;
  const std::string path = dir.Join("game.cht");
  CheatList small;
  small.AddCode(MakeCode("G", "Small", "80000000 0001"));
  ASSERT_TRUE(small.SaveToPCSXRFile(path.c_str()));
  const std::string before = ReadFile(path);

  CheatList big;
  std::string text;
  // 4000 lines of 14 bytes make 56000 bytes, far over the limit of 4096 set below, so the save
  // must fail partway.
  for (u32 i = 0; i < 4000; i++)
    text += "80000000 0001\n";
  big.AddCode(MakeCode("G", "Big", text.c_str()));
  {
    // The limit lasts only for this block, so it is gone before the checks that follow.
    ScopedFileSizeLimit limit(4096);
    EXPECT_FALSE(big.SaveToPCSXRFile(path.c_str()));
  }
  EXPECT_EQ(ReadFile(path), before);
  // The default-constructed iterator marks the end, so this counts the entries in the folder. Only
  // game.cht may remain; a leftover temporary file would make it 2.
  const auto entries = std::distance(std::filesystem::directory_iterator(dir.path()), {});
  EXPECT_EQ(entries, 1) << "the temporary file is removed";
}

TEST(CheatListFormatTest, LibretroReading)
{
  {
    ScopedLogRecorder log;
    CheatList list;
    // Keys and the enable value ignore case, quotes around values are removed, and '+' joins the
    // two instructions of cheat 0. Cheat 1 has no enable entry, so it is logged and left out while
    // the load as a whole still succeeds.
    ASSERT_TRUE(list.LoadFromString("cheats = 2\n"
                                    "cheat0_desc = \"Infinite Health\"\n"
                                    "cheat0_code = \"8009C6E4 03E7+8009C6E6 0000\"\n"
                                    "CHEAT0_ENABLE = TRUE\n"
                                    "cheat1_desc = \"Half\"\n"
                                    "cheat1_code = \"80000000 0001\"\n",
                                    CheatList::Format::Autodetect));
    ASSERT_EQ(list.GetCodeCount(), 1u);
    const CheatCode& code = list.GetCode(0);
    EXPECT_EQ(code.description, "Infinite Health");
    EXPECT_EQ(code.group, "Ungrouped");
    EXPECT_TRUE(code.enabled);
    EXPECT_EQ(WordsOf(code), (Words{{0x8009C6E4u, 0x3E7u}, {0x8009C6E6u, 0u}}));
    EXPECT_TRUE(log.Contains("Missing desc/code/enable for cheat 1"));
    EXPECT_TRUE(log.Contains("Loaded 1 cheats (libretro format)"));
  }

  // A count far beyond the entries present walks only the entries: the largest count returns at once.
  {
    ScopedLogRecorder log;
    CheatList list;
    // Codes come out in index order, 0 before 7, although the text has them the other way round.
    // "cheat07" is not taken for 7, the index 4294967295 is not below the count, and of two
    // cheat0_desc lines the first wins. Cheat 3 has only a description and is reported; cheat 1
    // has no entry at all and is passed over in silence.
    ASSERT_TRUE(list.LoadFromLibretroString("cheats = 4294967295\n"
                                            "cheat7_desc = b\ncheat7_code = 80000002 0002\ncheat7_enable = false\n"
                                            "cheat0_desc = a\ncheat0_code = 80000000 0001\ncheat0_enable = true\n"
                                            "cheat07_desc = not seven\ncheat4294967295_desc = past the count\n"
                                            "cheat3_desc = c\ncheat0_desc = second pair\n"));
    ASSERT_EQ(list.GetCodeCount(), 2u);
    EXPECT_EQ(list.GetCode(0).description, "a");
    EXPECT_EQ(list.GetCode(1).description, "b");
    EXPECT_TRUE(log.Contains("Missing desc/code/enable for cheat 3"));
    EXPECT_FALSE(log.Contains("Missing desc/code/enable for cheat 1"));
  }

  // A complete cheat 0 follows each of these, yet the load fails: the count is zero, not a number,
  // above the 4294967295 accepted before, or absent.
  for (const char* count : {"cheats = 0\n", "cheats = x\n", "cheats = 99999999999\n", "cheat0_desc = a\n"})
  {
    ScopedLogRecorder log;
    CheatList list;
    EXPECT_FALSE(list.LoadFromLibretroString(std::string(count) + "cheat0_desc = a\ncheat0_code = 80000000 0001\n"
                                                                  "cheat0_enable = true\n"))
        << count;
    EXPECT_FALSE(log.Contains("libretro format")) << count;
  }

  // An unknown word such as "maybe" counts as false. The entry is still present, so the cheat
  // loads, switched off.
  const struct
  {
    const char* value;
    bool enabled;
  } enables[] = {{"TRUE", true}, {"yes", true}, {"1", true},     {"false", false},
                 {"0", false},   {"no", false}, {"maybe", false}};
  for (const auto& e : enables)
  {
    CheatList list;
    ASSERT_TRUE(list.LoadFromLibretroString(fmt::format("cheats = 1\ncheat0_desc = a\ncheat0_code = 80000000 0001\n"
                                                        "cheat0_enable = {}\n",
                                                        e.value)));
    EXPECT_EQ(list.GetCode(0).enabled, e.enabled) << e.value;
  }
}

TEST(CheatListFormatTest, LibretroCodeStrings)
{
  // Space, ':', '+' and '-' all work as separators. Whole pairs before a fault are kept: "8009C6E4
  // 03E7+" yields one instruction and a log message. In "03E7x" the fault touches the value
  // itself, so even that pair is lost.
  const struct
  {
    const char* text;
    Words words;
    bool malformed;
  } cases[] = {
      {"8009C6E4 03E7", {{0x8009C6E4u, 0x3E7u}}, false},
      {"8009C6E4:03E7-80000000+0001", {{0x8009C6E4u, 0x3E7u}, {0x80000000u, 1u}}, false},
      {"8009C6E4 03E7+", {{0x8009C6E4u, 0x3E7u}}, true},
      {"8009C6E4 03E7 80000000", {{0x8009C6E4u, 0x3E7u}}, true},
      {"8009C6E4", {}, true},
      {"8009C6E4 03E7x", {}, true},
  };
  for (const auto& c : cases)
  {
    // A new recorder for each row keeps a message from an earlier row from satisfying the check.
    ScopedLogRecorder log;
    CheatCode code;
    // The result says whether an instruction was kept, not whether the text was well formed: a
    // malformed text can still return true.
    EXPECT_EQ(CheatList::ParseLibretroCheat(&code, c.text), !c.words.empty()) << c.text;
    EXPECT_EQ(WordsOf(code), c.words) << c.text;
    EXPECT_EQ(log.Contains(fmt::format("Malformed code '{}'", c.text)), c.malformed) << c.text;
  }

  CheatCode code;
  EXPECT_FALSE(CheatList::ParseLibretroCheat(&code, nullptr));
}

TEST(CheatListFormatTest, BackslashFormatReading)
{
  ScopedLogRecorder log;
  CheatList list;
  // The group ends at the first backslash, so "A\B\C" gives group "A" and name "B\C"; the package
  // reader splits the same text at the last one. "#Empty" has no instructions and is dropped,
  // which leaves three codes.
  ASSERT_TRUE(list.LoadFromString("; comment\n"
                                  "#Player 1\\Infinite Health\n"
                                  "8009C6E4 03E7\n"
                                  "#A\\B\\C\n"
                                  "80000000 0001\n"
                                  "#No Group\n"
                                  "80000002 0002\n"
                                  "#Empty\n",
                                  CheatList::Format::Autodetect));
  ASSERT_EQ(list.GetCodeCount(), 3u);
  EXPECT_EQ(list.GetCode(0).group, "Player 1");
  EXPECT_EQ(list.GetCode(0).description, "Infinite Health");
  EXPECT_EQ(list.GetCode(1).group, "A");
  EXPECT_EQ(list.GetCode(1).description, "B\\C");
  EXPECT_EQ(list.GetCode(2).group, "Ungrouped");
  EXPECT_FALSE(list.GetCode(0).enabled);
  EXPECT_TRUE(log.Contains("Loaded 3 cheats (EPSXe format)"));
}

class CheatListOperationsTest : public ::testing::Test
{
protected:
  // Clears the 2 MB of main RAM before each test, so an untouched word reads as 0. The members are
  // constructed before SetUp runs, so this comes after m_machine is built.
  void SetUp() override { std::memset(Bus::g_unprotected_ram, 0, 0x200000); }

  // The offset counts from the start of RAM: a code for 80100000 is read back at 0x100000.
  static u32 Word(u32 offset)
  {
    u32 value;
    std::memcpy(&value, Bus::g_unprotected_ram + offset, sizeof(value));
    return value;
  }

  CPUTest::Machine m_machine;
};

TEST_F(CheatListOperationsTest, EditingAndFinding)
{
  CheatList list;
  // SetCode replaces below the count, appends at the count and ignores anything beyond. Index 0
  // appends "One", index 5 is dropped with one code present, index 1 appends "Two", and the second
  // call for index 0 turns "One" into "First".
  list.SetCode(0, MakeCode("A", "One", "80100000 0001"));
  list.SetCode(5, MakeCode("A", "Lost", "80100000 0001"));
  list.SetCode(1, MakeCode("B", "Two", "80100000 0002"));
  list.SetCode(0, MakeCode("A", "First", "80100000 0003"));
  list.AddCode(MakeCode("A", "Two", "80100000 0004"));
  ASSERT_EQ(list.GetCodeCount(), 3u);
  EXPECT_EQ(list.GetCode(0).description, "First");
  EXPECT_EQ(list.GetCodeGroups(), (std::vector<std::string>{"A", "B"}));
  ASSERT_NE(list.FindCode("Two"), nullptr);
  // A search by name alone returns the first match, the "Two" of group B at index 1; the one in
  // group A needs both keys.
  EXPECT_EQ(list.FindCode("Two")->group, "B");
  // The pointer leads to the list's own element, not to a copy.
  EXPECT_EQ(list.FindCode("A", "Two"), &list.GetCode(2));
  EXPECT_EQ(list.FindCode("two"), nullptr);

  // Merging skips codes whose group and name are already present, so a list merged with itself
  // does not grow.
  list.MergeList(list);
  EXPECT_EQ(list.GetCodeCount(), 3u);
  CheatList other;
  other.AddCode(MakeCode("B", "Two", "80100000 0009"));
  other.AddCode(MakeCode("C", "Two", "80100000 0009"));
  list.MergeList(other);
  ASSERT_EQ(list.GetCodeCount(), 4u);
  EXPECT_EQ(list.GetCode(3).group, "C");
  // The existing "Two" of group B keeps its value 2; the 9 from the other list does not overwrite
  // it.
  EXPECT_EQ(WordsOf(list.GetCode(1)), (Words{{0x80100000u, 2u}}));
}

TEST_F(CheatListOperationsTest, ApplyingAndSwitching)
{
  CheatList list;
  list.AddCode(MakeCode("G", "Write", "80100000 1111", true));
  list.AddCode(MakeCode("G", "Restore", "A7100004 24001443", true));
  list.AddCode(MakeCode("G", "Off", "80100008 3333"));

  // With the master switch off, Apply leaves RAM alone even though two codes are enabled.
  list.SetMasterEnable(false);
  list.Apply();
  EXPECT_EQ(Word(0x100000), 0u);

  list.SetMasterEnable(true);
  list.Apply();
  EXPECT_EQ(Word(0x100000), 0x1111u);
  EXPECT_EQ(Word(0x100008), 0u);

  // ApplyCode ignores the enabled flag, so the switched-off code writes its 3333. Index 7 is past
  // the end and does nothing.
  list.ApplyCode(2);
  list.ApplyCode(7);
  EXPECT_EQ(Word(0x100008), 0x3333u);

  // Switching off runs the undo pass once; switching on runs nothing at once.
  std::memcpy(Bus::g_unprotected_ram + 0x100004, "\x43\x14", 2);
  // RAM now holds 0x1443, the low half of the value word 24001443. The undo pass finds that match
  // and writes the high half, 0x2400.
  list.DisableCode(1);
  EXPECT_FALSE(list.GetCode(1).enabled);
  EXPECT_EQ(Word(0x100004), 0x2400u);
  // Puts 0x1443 back so that a second undo pass would show. The code is already off, so neither
  // call below runs one.
  std::memcpy(Bus::g_unprotected_ram + 0x100004, "\x43\x14", 2);
  list.DisableCode(1);
  list.SetCodeEnabled(1, false);
  EXPECT_EQ(Word(0x100004), 0x1443u);
  list.EnableCode(1);
  EXPECT_TRUE(list.GetCode(1).enabled);
  EXPECT_EQ(Word(0x100004), 0x1443u);
  // The code was on again, so this is a real change from on to off and runs the undo pass, as
  // DisableCode does.
  list.SetCodeEnabled(1, false);
  EXPECT_EQ(Word(0x100004), 0x2400u);
  // An index past the end is ignored. Only "Write" still counts as enabled: applying "Off" by hand
  // never set its flag.
  list.SetCodeEnabled(9, true);
  EXPECT_EQ(list.GetEnabledCodeCount(), 1u);
}

} // namespace
