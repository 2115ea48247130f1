// Running cheat codes over a small console: writes, conditions, jokers, slides, copies, searches, registers and
// instruction patches.
#include "core/cpu/cpu_core.h"
#include "core/hw/bus.h"
#include "core/input/controller.h"
#include "core/input/pad.h"
#include "core/seams/link_seams.h"
#include "core/seams/pacing_doubles.h"
#include "core/services/cheats.h"

#include "support/cpu_test_machine.h"
#include "support/log_recorder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{

// RAM offsets the codes below use.
constexpr u32 DATA = 0x100000;
// Sixteen bytes above DATA, so both lie in the 0x1000 bytes that RunCases clears before each case.
// Codes reach it as 80100010, a halfword store whose value, usually 1111, shows that a line ran.
constexpr u32 OUT = 0x100010;

// A controller whose buttons (pad protocol order, 1 = pressed) and analog bytes the test sets.
class FakeController final : public Controller
{
public:
  // The base class gets index 0 whichever port the test later installs the controller in.
  FakeController() : Controller(0) {}
  ControllerType GetType() const override { return ControllerType::AnalogController; }
  u32 GetButtonStateBits() const override { return buttons; }
  std::optional<u32> GetAnalogInputBytes() const override { return axes; }

  // Bits as the pad protocol orders them, before the interpreter swaps the two bytes. The tests
  // below use bit 2 for R3, bit 3 for Start and bit 14 for Cross.
  u32 buttons = 0;
  // Starts out empty, which stands for a controller without analog bytes. Stick tests have to
  // assign it first.
  std::optional<u32> axes;
};

// Fixture for the tests below. They parse code text, apply it and look at emulated RAM. RAM,
// scratchpad, cheat registers, pads and patch slots all live outside the fixture object, so SetUp
// and TearDown have to reset them or one test's leftovers would reach the next.
class CheatInterpreterTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The whole of RAM is cleared, not just the area around DATA. Some tests expect zeros
    // elsewhere, such as at 0x1FFFFC, and the search test places bytes at both ends of RAM.
    std::memset(Bus::g_unprotected_ram, 0, Bus::g_ram_size);
    std::memset(CPU::g_state.scratchpad, 0, sizeof(CPU::g_state.scratchpad));
    for (u32 port = 0; port < NUM_CONTROLLER_AND_CARD_PORTS; port++)
      Pad::SetController(port, nullptr);
    // A new list starts the registers at zero.
    CheatList registers_reset;
  }

  // Patch slots and installed controllers outlive the fixture unless they are dropped here.
  // Removing the controllers also ends the life of the raw pointers that InstallController handed
  // out.
  void TearDown() override
  {
    CheatInstructionPatches::ClearAll();
    for (u32 port = 0; port < NUM_CONTROLLER_AND_CARD_PORTS; port++)
      Pad::SetController(port, nullptr);
  }

  // Parses the text without running it. The check is EXPECT because a function that returns a
  // value can't use ASSERT, so a text that fails to parse is reported and the code object is still
  // returned.
  static CheatCode Code(const char* text)
  {
    CheatCode code;
    EXPECT_TRUE(code.SetInstructionsFromString(text)) << text;
    return code;
  }
  // The code object is gone after this line, but what it did to RAM, registers and patch slots
  // stays. Tests rely on that when they chain several runs.
  static void Run(const char* text) { Code(text).Apply(); }

  // Takes an offset into RAM, not a console address, and copies with memcpy so that an odd offset
  // works too. The expected values assume little-endian order: 0x12 stored at offset 0 is the low
  // byte of the word.
  static u32 Word(u32 offset)
  {
    u32 value;
    std::memcpy(&value, Bus::g_unprotected_ram + offset, sizeof(value));
    return value;
  }
  static u8 Byte(u32 offset) { return Bus::g_unprotected_ram[offset]; }
  static void SetWord(u32 offset, u32 value) { std::memcpy(Bus::g_unprotected_ram + offset, &value, sizeof(value)); }
  // Does no bounds check, so the bytes must fit before the end of RAM. The test of a match that
  // wraps around therefore places its pattern with two calls.
  static void SetBytes(u32 offset, const std::vector<u8>& bytes)
  {
    std::memcpy(Bus::g_unprotected_ram + offset, bytes.data(), bytes.size());
  }

  // Pad takes ownership. The returned pointer lets the test change buttons and axes between runs,
  // and it is valid only until another controller or null is set on the same port.
  FakeController* InstallController(u32 port)
  {
    auto controller = std::make_unique<FakeController>();
    FakeController* raw = controller.get();
    Pad::SetController(port, std::move(controller));
    return raw;
  }

  // The register's value, written out by a code of its own.
  static u32 Register(u32 index)
  {
    // The marker makes a store that never happened visible: the result would be 0xDEADBEEF instead
    // of a believable 0. The word at 0x1FF000 is overwritten on each call and lies outside the
    // areas the tests check.
    SetWord(0x1FF000, 0xDEADBEEF);
    // 5180 with the register number in the last two digits stores the full 32-bit register at the
    // address in the second word. Reading this way leaves the register as it was, so a test can
    // read a counter between frames.
    Run(fmt::format("518000{:02X} 801FF000", index).c_str());
    return Word(0x1FF000);
  }

  // As a member it is built before SetUp runs and destroyed after TearDown, so both can work on
  // the memory it provides.
  CPUTest::Machine m_machine;
};

using Words = std::vector<std::pair<u32, u32>>;

// One row of a table: RAM before, the code text, RAM after, and the log line expected. Words not
// listed in after are not checked, so a row has to list a zero to prove that a store did not
// happen.
struct Case
{
  const char* name;
  const char* code;
  Words before; // RAM words set first
  Words after;  // RAM words expected afterwards
  // Null means that the run must log nothing at all, not merely that the log is ignored.
  const char* message = nullptr;
};

// Runs the rows in order on the same machine. Only the 0x1000 bytes from DATA are cleared between
// them; cheat registers and the rest of RAM carry over, so a row must not depend on registers
// being zero.
void RunCases(const std::vector<Case>& cases)
{
  for (const Case& c : cases)
  {
    // Adds the row's name to failure output, since the checks below share the same source lines
    // for the whole table.
    SCOPED_TRACE(c.name);
    std::memset(Bus::g_unprotected_ram + DATA, 0, 0x1000);
    for (const auto& [offset, value] : c.before)
      std::memcpy(Bus::g_unprotected_ram + offset, &value, sizeof(value));
    // Created before the text is parsed, so messages from parsing count as well as those from the
    // run.
    ScopedLogRecorder log;
    CheatCode code;
    // A text that does not parse ends RunCases at once, and the rows after it are not run.
    ASSERT_TRUE(code.SetInstructionsFromString(c.code));
    code.Apply();
    for (const auto& [offset, value] : c.after)
    {
      u32 actual;
      std::memcpy(&actual, Bus::g_unprotected_ram + offset, sizeof(actual));
      EXPECT_EQ(actual, value) << fmt::format("at {:06X}", offset);
    }
    if (c.message)
    {
      EXPECT_TRUE(log.Contains(c.message)) << c.message;
      // One single record has to match in text, channel, level and function together. Four
      // separate searches could be satisfied by four different records.
      bool tagged = false;
      for (const ScopedLogRecorder::Message& m : log.GetMessages())
        tagged |= (m.text == c.message && m.channel == "Cheats" && m.level == LOGLEVEL_ERROR && m.function == "Apply");
      EXPECT_TRUE(tagged) << "logged on Cheats as an error of Apply";
    }
    else
    {
      // The streamed part is evaluated only when the check fails, and then the list has at least
      // one entry, so front() is never called on an empty list.
      EXPECT_TRUE(log.GetMessages().empty()) << log.GetMessages().front().text;
    }
  }
}

// Stores, arithmetic, bit changes and compare-and-write codes. The starting words have bits set
// next to the target, so a code that used the wrong width would show.
TEST_F(CheatInterpreterTest, PlainWrites)
{
  // Two rows traced: 0x1FF plus 2 as a byte gives 0x101, because the carry out of the low byte is
  // dropped and the byte above stays 01. In F0 with 44332010, a byte below 0x10 becomes 0x33, one
  // above 0x20 becomes 0x44, and 0x15 stays.
  RunCases({
      {"8/16/32-bit stores",
       "30100000 0012\n80100002 3456\n90100004 89ABCDEF",
       {{DATA, 0xFFFFFFFF}},
       {{DATA, 0x3456FF12}, {DATA + 4, 0x89ABCDEF}}},
      {"16-bit add and subtract wrap",
       "10100000 0002\n11100004 0002",
       {{DATA, 0xAAAAFFFF}, {DATA + 4, 1}},
       {{DATA, 0xAAAA0001}, {DATA + 4, 0xFFFF}}},
      {"8-bit add and subtract wrap",
       "20100000 0002\n21100004 0002",
       {{DATA, 0x000001FF}, {DATA + 4, 0x100}},
       {{DATA, 0x00000101}, {DATA + 4, 0x1FE}}},
      {"32-bit add and subtract wrap",
       "60100000 00000002\n61100004 00000002",
       {{DATA, 0xFFFFFFFF}, {DATA + 4, 1}},
       {{DATA, 1}, {DATA + 4, 0xFFFFFFFF}}},
      {"set and clear bits",
       "31100000 000F\n32100001 0081\n81100004 0F00\n82100006 8001\n91100008 F000000F",
       {{DATA, 0x0000FF30}, {DATA + 4, 0xFFFF0000}, {DATA + 8, 0x00FFFF00}},
       {{DATA, 0x00007E3F}, {DATA + 4, 0x7FFE0F00}, {DATA + 8, 0xF0FFFF0F}}},
      {"clear 32 bits", "92100000 0F0F0F0F", {{DATA, 0xFFFFFFFF}}, {{DATA, 0xF0F0F0F0}}},
      {"an address above 8 MiB reaches nothing, not even a mirror",
       "80900000 1234\n90FFFFFC 12345678",
       {},
       {{DATA, 0}, {0x1FFFFC, 0}}},
      {"A6 writes when the halfword matches",
       "A6100000 24001443\nA6100004 24001443",
       {{DATA, 0x2400}, {DATA + 4, 5}},
       {{DATA, 0x1443}, {DATA + 4, 5}}},
      {"A7 as A6", "A7100000 24001443", {{DATA, 0x2400}}, {{DATA, 0x1443}}},
      {"F0 byte range",
       "F0100000 44332010\nF0100004 44332010\nF0100008 44332010",
       {{DATA, 0x0F}, {DATA + 4, 0x21}, {DATA + 8, 0x15}},
       {{DATA, 0x33}, {DATA + 4, 0x44}, {DATA + 8, 0x15}}},
      {"F1 halfword clamp",
       "F1100000 01000010\nF1100004 01000010\nF1100008 01000010",
       {{DATA, 0x0F}, {DATA + 4, 0x101}, {DATA + 8, 0x50}},
       {{DATA, 0x10}, {DATA + 4, 0x100}, {DATA + 8, 0x50}}},
      {"F2 halfword wrap-around",
       "F2100000 01000010\nF2100004 01000010",
       {{DATA, 0x0F}, {DATA + 4, 0x101}},
       {{DATA, 0x100}, {DATA + 4, 0x10}}},
      {"F5 toggles",
       "F5100000 00020001\nF5100004 00020001\nF5100008 00020001",
       {{DATA, 1}, {DATA + 4, 2}, {DATA + 8, 3}},
       {{DATA, 2}, {DATA + 4, 1}, {DATA + 8, 3}}},
      {"F3 takes its values from the next line",
       "F3100000 01000010\n00000000 BBBBAAAA\nF3100004 01000010\n"
       "00000000 BBBBAAAA\n80100008 0001",
       {{DATA, 0x0F}, {DATA + 4, 0x101}},
       {{DATA, 0xAAAA}, {DATA + 4, 0xBBBB}, {DATA + 8, 1}}},
  });

  // 1F stores a halfword and A5 a word. The first store fills the upper half of scratch[0] and the
  // last one the lower half, which together read 0xBEEF1234.
  Run("1F000402 BEEF\nA5000408 CAFEF00D\n1F001000 1234");
  u32 scratch[3];
  std::memcpy(scratch, CPU::g_state.scratchpad + 0x000, sizeof(scratch));
  // The scratchpad address wraps at 1 KiB: 0x402 is 2, 0x408 is 8, 0x1000 is 0.
  EXPECT_EQ(scratch[0], 0xBEEF1234u);
  EXPECT_EQ(scratch[2], 0xCAFEF00Du);
}

TEST_F(CheatInterpreterTest, ConditionsAndFlow)
{
  // Many rows compare against a boundary. With 0x181 in memory, C3 with 81 and C5 with 0181 fail
  // because equal is not enough, while C4 with 80 and C6 with 0180 pass. In the slide row,
  // skipping takes only the 50 line, so the 30 line behind it runs as a plain store of 7.
  RunCases({
      {"a filler line does nothing", "00000000 0000\n80100010 1111", {}, {{OUT, 0x1111}}},
      {"D0 false passes its conditionals and one line",
       "D0100000 0001\nD1100000 0005\n80100010 1111\n80100014 2222",
       {},
       {{OUT, 0}, {OUT + 4, 0x2222}}},
      {"D0 true runs on", "D0100000 0000\n80100010 1111", {}, {{OUT, 0x1111}}},
      {"a false conditional passes even a multi-line instruction's first line",
       "E0100000 0001\n50000102 0001\n30100014 0007",
       {},
       {{OUT + 4, 7}}},
      {"32-bit comparisons are unsigned",
       "A2100000 00000001\n80100010 1111\nA3100000 7FFFFFFF\n80100014 2222",
       {{DATA, 0x80000000}},
       {{OUT, 0}, {OUT + 4, 0x2222}}},
      {"A0, A1",
       "A0100000 12345678\n80100010 1111\nA1100000 12345678\n80100014 2222",
       {{DATA, 0x12345678}},
       {{OUT, 0x1111}, {OUT + 4, 0}}},
      {"D2, D3 on halfwords",
       "D2100000 8000\n80100010 1111\nD3100000 8000\n80100014 2222",
       {{DATA, 0x0001FFFF}},
       {{OUT, 0}, {OUT + 4, 0x2222}}},
      {"E0, E1, E3 on bytes",
       "E0100000 0081\n80100010 1111\nE1100000 0081\n80100014 2222\nE3100000 0080\n"
       "80100018 3333",
       {{DATA, 0x00000181}},
       {{OUT, 0x1111}, {OUT + 4, 0}, {OUT + 8, 0x3333}}},
      {"E2 without memory compares 0",
       "E2900000 0001\n80100010 1111\nE2900000 0000\n80100014 2222",
       {},
       {{OUT, 0x1111}, {OUT + 4, 0}}},
      {"C0 false without a terminator ends the run",
       "C0100000 0001\n80100010 1111\n80100014 2222",
       {},
       {{OUT, 0}, {OUT + 4, 0}}},
      {"C0 false continues after the terminator",
       "C0100000 0001\n80100010 1111\n00000000 FFFF\n80100014 2222",
       {},
       {{OUT, 0}, {OUT + 4, 0x2222}}},
      {"C0 true runs the block and passes the terminator",
       "C0100000 0000\n80100010 1111\n00000000 FFFF\n"
       "80100014 2222",
       {},
       {{OUT, 0x1111}, {OUT + 4, 0x2222}}},
      {"block conditionals",
       "A4100000 00000181\n80100010 1111\n00000000 FFFF\nC3100000 0081\n80100014 2222\n"
       "00000000 FFFF\nC4100000 0080\n80100018 3333\n00000000 FFFF\nC5100000 0181\n"
       "8010001C 4444\n00000000 FFFF\nC6100000 0180\n80100020 5555\n00000000 FFFF",
       {{DATA, 0x00000181}},
       {{OUT, 0x1111}, {OUT + 4, 0}, {OUT + 8, 0x3333}, {OUT + 12, 0}, {OUT + 16, 0x5555}}},
      {"a terminator's look-alike with other words does not end a block",
       "C0100000 0001\n80100010 1111\n"
       "00000000 FFFE\n80100014 2222",
       {},
       {{OUT, 0}, {OUT + 4, 0}}},
      {"C1 with 0 never delays", "C1000000 0000\n80100010 1111", {}, {{OUT, 0x1111}}},
  });
}

// C1 lets the run go on once frame number times 10, divided by 3, is no longer below the delay.
// The product is kept in 32 bits: 0x1999999A times 10 is 0x100000004, of which 4 remains.
TEST_F(CheatInterpreterTest, DelayCountsFramesTimesTenThirds)
{
  // Supplies the frame number that C1 reads. It has to stay alive for the whole loop.
  PacingDoubles::ScopedMachine machine;
  const struct
  {
    u32 frame;
    u16 delay;
    bool runs;
  } cases[] = {
      {3, 10, true},          // 30 / 3 = 10
      {3, 11, false},         //
      {0x1999999A, 1, true},  // the product wraps to 4, and 4 / 3 = 1 is not below 1
      {0x1999999A, 2, false}, // 1 < 2
      {0x80000000, 1, false}, // the product wraps to 0
  };
  for (const auto& c : cases)
  {
    machine.frame_number = c.frame;
    // Without this a 0x1111 left by an earlier row would pass for a store made by this one.
    SetWord(OUT, 0);
    Run(fmt::format("C1000000 {:04X}\n80100010 1111", c.delay).c_str());
    EXPECT_EQ(Word(OUT) == 0x1111, c.runs) << c.frame << " " << c.delay;
  }
}

// Codes that take more than one line. A slide repeats the store on its second line with a stepped
// address and value, C2 copies a range of bytes, and F4 finds a 16-byte pattern and replaces it.
TEST_F(CheatInterpreterTest, SlidesCopiesAndSearches)
{
  // The byte slide 50000302 0001 means 3 stores, 2 bytes apart, value rising by 1: 5, 6 and 7 land
  // at 0x20, 0x22 and 0x24. In the C2 row source and target overlap by four bytes, so 01 02 is
  // read back after being written and repeats; a copy that kept the source intact would put 03 04
  // at offset 4.
  RunCases({
      {"a slide with count 0 writes nothing and passes its second line",
       "50000002 0001\n80100010 1111\n"
       "80100014 2222",
       {},
       {{OUT, 0}, {OUT + 4, 0x2222}}},
      {"byte slide", "50000302 0001\n30100020 0005", {}, {{DATA + 0x20, 0x00060005}, {DATA + 0x24, 7}}},
      {"halfword slide, the value wraps",
       "50000204 0002\n80100020 FFFF",
       {},
       {{DATA + 0x20, 0xFFFF}, {DATA + 0x24, 1}}},
      {"improved slide, halfwords",
       "53000003 00020001\n80100030 0010",
       {},
       {{DATA + 0x30, 0x00110010}, {DATA + 0x34, 0x12}}},
      {"improved slide, words stepping down",
       "53110002 00040001\n90100048 00000010",
       {},
       {{DATA + 0x44, 0xF}, {DATA + 0x48, 0x10}}},
      {"improved slide, bytes take the step's low byte",
       "53000002 00010102\n30100050 0001",
       {},
       {{DATA + 0x50, 0x0301}}},
      {"a second slide line of another kind writes nothing",
       "50000102 0001\n90100010 00001111\n80100014 2222",
       {},
       {{OUT, 0}, {OUT + 4, 0x2222}},
       "Invalid command in second slide parameter 0x90"},
      {"improved slide refuses a 10 line",
       "53000001 00000000\n10100010 0001\n80100014 2222",
       {},
       {{OUT, 0}, {OUT + 4, 0x2222}},
       "Invalid command in second slide parameter 0x10"},
      {"C2 copies byte by byte in ascending order",
       "C2100000 0006\n00100002 0000",
       {{DATA, 0x04030201}},
       {{DATA, 0x02010201}, {DATA + 4, 0x02010201}}},
  });

  // The scan below collects bytes that are not zero, so what the rows above left in this area has
  // to go first.
  std::memset(Bus::g_unprotected_ram + DATA, 0, 0x1000);
  // F4: 16 wildcard find bytes match everywhere, so the search steps 17 bytes after each match.
  Run("F4100100 00AA0009\n"
      "AAAAAAAA AAAAAAAA\nAAAAAAAA AAAAAAAA\n"
      "11AAAAAA AAAAAAAA\nAAAAAAAA AAAAAAAA");
  std::vector<u32> written;
  // The scan starts well before the first possible match and ends well after the last, so a stray
  // write on either side would appear in the list. Each match shows as one byte, because only the
  // first replacement byte, 0x11, differs from the wildcard AA.
  for (u32 offset = DATA; offset < DATA + 0x200; offset++)
  {
    if (Byte(offset) != 0)
      written.push_back(offset);
  }
  EXPECT_EQ(written, (std::vector<u32>{0x1000EE, 0x1000FF, 0x100110})); // start = 0x100100 - 2 * 9

  // An exact pattern with one wildcard byte; only non-wildcard replacement bytes are written.
  std::vector<u8> pattern(16);
  for (u32 i = 0; i < 16; i++)
    pattern[i] = static_cast<u8>(i);
  // The pattern sits two bytes past 0x100400, where the search starts (0x100404 minus 2 times 2),
  // so it is found only if the search moves forward byte by byte.
  SetBytes(0x100402, pattern);
  // FF is the wildcard here. In the find half it lets the second byte be anything; in the
  // replacement half it leaves bytes alone, so 0x100403 keeps its 01 while the first and sixteenth
  // bytes change.
  Run("F4100404 00FF0002\n"
      "00FF0203 04050607\n08090A0B 0C0D0E0F\n"
      "99FFFFFF FFFFFFFF\nFFFFFFFF FFFFFF77");
  EXPECT_EQ(Byte(0x100402), 0x99);
  EXPECT_EQ(Byte(0x100403), 0x01);
  EXPECT_EQ(Byte(0x100411), 0x77);

  // A match that runs from the end of RAM into its mirror is found as well.
  SetBytes(0x1FFFF8, {0, 1, 2, 3, 4, 5, 6, 7});
  SetBytes(0x000000, {8, 9, 10, 11, 12, 13, 14, 15});
  // With a range of 0 the search starts at 0x1FFFF8 itself. The sixteenth byte would be at
  // 0x200007, which is 0x000007 in 2 MiB of RAM, and the replacement has to wrap in the same way
  // as the comparison.
  Run("F41FFFF8 00FF0000\n"
      "00010203 04050607\n08090A0B 0C0D0E0F\n"
      "AAFFFFFF FFFFFFFF\nFFFFFFFF FFFFFFBB");
  EXPECT_EQ(Byte(0x1FFFF8), 0xAA);
  EXPECT_EQ(Byte(0x000007), 0xBB);
}

// Checks both the exact log text and how far the run got. An unknown code byte is logged and the
// next line still runs; an instruction that lacks its further lines is logged and ends the run.
TEST_F(CheatInterpreterTest, MessagesAndWhereTheRunStops)
{
  // Where a store stands before the incomplete instruction, it must have taken effect: the text is
  // not checked as a whole before it runs. F4 needs four lines after it, so three are too few.
  RunCases({
      {"unknown code bytes go on",
       "F7000000 00000000\n80100010 1111",
       {},
       {{OUT, 0x1111}},
       "Unhandled instruction code 0xF7 (F7000000 00000000)"},
      {"E4 is known only inside a multi-condition",
       "E4100000 00000001\n80100010 1111",
       {},
       {{OUT, 0x1111}},
       "Unhandled instruction code 0xE4 (E4100000 00000001)"},
      {"slide on the last line", "80100010 1111\n50000102 0001", {}, {{OUT, 0x1111}}, "Incomplete slide instruction"},
      {"improved slide on the last line", "53000102 0001", {}, {}, "Incomplete slide instruction"},
      {"find/replace with three lines after it",
       "80100010 1111\nF4100000 00000001\n00000000 0000\n"
       "00000000 0000\n00000000 0000",
       {},
       {{OUT, 0x1111}},
       "Incomplete find/replace instruction"},
      {"copy on the last line",
       "80100010 1111\nC2100000 0004",
       {},
       {{OUT, 0x1111}},
       "Incomplete memory copy instruction"},
      {"F3 on the last line",
       "80100010 1111\nF3100000 01000010",
       {},
       {{OUT, 0x1111}},
       "Incomplete multi conditional instruction"},
      {"multi-condition with a line of another kind stops",
       "F6000000 1F000001\n80100000 0000\n80100010 1111",
       {},
       {{OUT, 0}},
       "Incorrect conditional instruction (see chtdb.txt for supported instructions)"},
  });
}

// F6 joins several conditions: 0 in its first word asks for all of them, 1 for any. The second
// word is 1F0000 followed by the number of condition lines. Else lines are 00000000 E15E0000, and
// E15E1F01 is an else-if with one condition.
TEST_F(CheatInterpreterTest, MultiConditions)
{
  // The low byte and the low halfword at DATA both read 5, so E0 and D0 lines can be mixed in one
  // group.
  const Words five = {{DATA, 5}};
  // E4 holds when the named bits are set, as 5 AND 4 is 4; E5 holds when they are clear, as 5 AND
  // 0xA is 0. A false group looks ahead for an else, an else-if or a terminator and goes on from
  // there; with none of them left, the run ends. A true group does not jump over its else lines.
  RunCases({
      {"all of them hold", "F6000000 1F000002\nE0100000 0005\nD0100000 0005\n80100010 1111", five, {{OUT, 0x1111}}},
      {"not all of them hold", "F6000000 1F000002\nE0100000 0005\nD0100000 0006\n80100010 1111", five, {{OUT, 0}}},
      {"one of them holds", "F6000001 1F000002\nE0100000 0009\nE4100000 0004\n80100010 1111", five, {{OUT, 0x1111}}},
      {"none of them holds", "F6000001 1F000002\nE0100000 0009\nE5100000 0004\n80100010 1111", five, {{OUT, 0}}},
      {"E5 tests clear bits", "F6000000 1F000001\nE5100000 000A\n80100010 1111", five, {{OUT, 0x1111}}},
      {"a true chain runs its else lines in order",
       "F6000000 1F000001\nE0100000 0005\n80100010 1111\n"
       "00000000 E15E0000\n80100014 2222",
       five,
       {{OUT, 0x1111}, {OUT + 4, 0x2222}}},
      {"false goes on after else",
       "F6000000 1F000001\nE0100000 0009\n80100010 1111\n00000000 E15E0000\n"
       "80100014 2222",
       five,
       {{OUT, 0}, {OUT + 4, 0x2222}}},
      {"false tries the else-if",
       "F6000000 1F000001\nE0100000 0009\n80100010 1111\n00000000 E15E1F01\n"
       "E0100000 0005\n80100014 2222",
       five,
       {{OUT, 0}, {OUT + 4, 0x2222}}},
      {"a false else-if goes on to the else",
       "F6000000 1F000001\nE0100000 0009\n80100010 1111\n"
       "00000000 E15E1F01\nE0100000 0008\n80100014 2222\n"
       "00000000 E15E0000\n80100018 3333",
       five,
       {{OUT, 0}, {OUT + 4, 0}, {OUT + 8, 0x3333}}},
      {"the false scan continues after a terminator",
       "F6000000 1F000001\nE0100000 0009\n80100010 1111\n"
       "00000000 FFFF\n80100014 2222",
       five,
       {{OUT, 0}, {OUT + 4, 0x2222}}},
      {"the false scan stops at the end",
       "F6000000 1F000001\nE0100000 0009\n80100010 1111\n80100014 2222",
       five,
       {{OUT, 0}, {OUT + 4, 0}}},
      {"a header with other value bits is a false block",
       "F6000000 00000001\n80100010 1111\n00000000 FFFF\n"
       "80100014 2222",
       five,
       {{OUT, 0}, {OUT + 4, 0x2222}}},
      {"no conditions",
       "F6000000 1F000000\n80100010 1111",
       five,
       {{OUT, 0}},
       "Incomplete multi conditional instruction"},
      {"a mode other than all or any",
       "F6000002 1F000001\nE0100000 0005\n80100010 1111",
       five,
       {{OUT, 0}},
       "Incomplete multi conditional instruction"},
      {"conditions past the end",
       "80100014 2222\nF6000000 1F000003\nE0100000 0005\nE0100000 0005",
       five,
       {{OUT + 4, 0x2222}},
       "Incomplete multi conditional instruction"},
      {"an else-if whose conditions run past the end",
       "F6000000 1F000001\nE0100000 0009\n00000000 E15E1F02\n"
       "E0100000 0005",
       five,
       {},
       "Incomplete multi conditional instruction"},
  });
}

TEST_F(CheatInterpreterTest, ButtonsCountAsOnePadWithTheBytesSwapped)
{
  // The two controllers sit in different ports, and each presses one button. Neither alone gives
  // 0x0840, so the D4 line can pass only if their bits are combined.
  FakeController* pad0 = InstallController(0);
  FakeController* pad5 = InstallController(5);
  pad0->buttons = 1u << 14; // Cross
  pad5->buttons = 1u << 3;  // Start
  // Cross is 0x0040 and Start 0x0800 once the bytes are swapped.
  Run("D4000000 0840\n80100010 1111\nD5000000 0840\n80100014 2222\n00000000 FFFF\nD6000000 0840\n"
      "80100018 3333\n00000000 FFFF\nD6000000 0040\n8010001C 4444");
  EXPECT_EQ(Word(OUT), 0x1111u);
  EXPECT_EQ(Word(OUT + 4), 0x2222u);
  // D6 is the opposite of D5: it passes when the buttons differ from its value. 0x0840 is equal
  // and fails, while 0x0040 differs because Start is down as well, although Cross itself is
  // pressed.
  EXPECT_EQ(Word(OUT + 8), 0u);
  EXPECT_EQ(Word(OUT + 12), 0x4444u);
}

// D7 counts in a register how many runs in a row its inputs have been held, and then tests that
// count. Q 1 with 0001 holds only when the count is 1, which is the first frame of a press.
TEST_F(CheatInterpreterTest, JokerRunsInTheFirstFrameOfThePress)
{
  FakeController* pad = InstallController(1);
  // In the second word 01 is the counting register and 000400 the inputs. The same object is
  // applied for each frame; the count lives in the register, not in the code.
  const CheatCode joker = Code("D7010001 01000400\n80100010 1111\n00000000 FFFF");
  // One row per frame. Letting go sets the count back to 0, which is why the last row fires again;
  // without that reset the second press would find a count of 4.
  const struct
  {
    bool held;
    bool runs;
    u32 count;
  } frames[] = {{false, false, 0}, {true, true, 1},   {true, false, 2},
                {true, false, 3},  {false, false, 0}, {true, true, 1}};
  for (const auto& f : frames)
  {
    pad->buttons = f.held ? (1u << 2) : 0; // R3
    SetWord(OUT, 0);
    joker.Apply();
    EXPECT_EQ(Word(OUT) == 0x1111, f.runs);
    EXPECT_EQ(Register(1), f.count);
  }
}

// Covers the other Q tests, the P digit that negates the inputs, and register 0 as the counter.
// The button stays down throughout, so after n runs of a plain case the count is n.
TEST_F(CheatInterpreterTest, JokerHoldTestsAndNegation)
{
  FakeController* pad = InstallController(0);
  pad->buttons = 1u << 2; // R3
  const struct
  {
    const char* line;
    u32 frames; // the same code run this often; the last run counts
    bool runs;
  } cases[] = {
      {"D7000000 02000400", 1, true},  // Q 0: while held
      {"D7020003 02000400", 2, true},  // Q 2: count below 3
      {"D7020003 02000400", 3, false}, //
      {"D7030002 02000400", 3, true},  // Q 3: count above 2
      {"D7040002 02000400", 2, false}, // Q 4: count other than 2
      {"D7050000 02000400", 1, false}, // Q 5: never
      {"D7100000 02000400", 1, false}, // P 1: the inputs must not all be on
      {"D7100000 02000C00", 1, true},  // R3 and Start are not all on
      {"D7300000 02000C00", 1, true},  // only P's lowest bit counts
      {"D7000000 00000400", 1, true},  // register 0 counts like any other
  };
  for (const auto& c : cases)
  {
    // Most rows count in register 2. Without zeroed registers the count from the row before would
    // carry over and shift the result.
    CheatList reset;
    const CheatCode code = Code(fmt::format("{}\n80100010 1111\n00000000 FFFF", c.line).c_str());
    for (u32 i = 0; i < c.frames; i++)
    {
      // Cleared before each run, so only the last one decides. The row with 3 runs and a limit of
      // 3 does store in its first two runs.
      SetWord(OUT, 0);
      code.Apply();
    }
    EXPECT_EQ(Word(OUT) == 0x1111, c.runs) << c.line << " x" << c.frames;
  }
}

// Each analog byte gives two direction bits, one for low values and one for high. The table pins
// down the limits: 0x4F is still low, 0x50 to 0xA0 gives neither, and 0xA1 is already high.
TEST_F(CheatInterpreterTest, StickDirectionsFromAnalogBytes)
{
  FakeController* pad = InstallController(2);
  const struct
  {
    u32 shift;
    u32 low_bit;
    u32 high_bit;
  } axes[] = {{0, 0x080000, 0x020000}, {8, 0x010000, 0x040000}, {16, 0x800000, 0x200000}, {24, 0x100000, 0x400000}};
  const struct
  {
    u8 value;
    bool low, high;
  } values[] = {{0x00, true, false},  {0x4F, true, false}, {0x50, false, false}, {0x80, false, false},
                {0xA0, false, false}, {0xA1, false, true}, {0xFF, false, true}};
  for (const auto& axis : axes)
  {
    for (const auto& v : values)
    {
      // Only the byte under test leaves the centre value 0x80. The other three give no direction,
      // so a bit tied to the wrong byte would show as a mismatch.
      pad->axes = (0x80808080u & ~(0xFFu << axis.shift)) | (static_cast<u32>(v.value) << axis.shift);
      // Both bits are tested for each value, which also proves that one end of an axis does not
      // switch on the bit of the other end.
      for (const auto& [bit, expected] : {std::pair{axis.low_bit, v.low}, std::pair{axis.high_bit, v.high}})
      {
        SetWord(OUT, 0);
        Run(fmt::format("D7000000 00{:06X}\n80100010 1111\n00000000 FFFF", bit).c_str());
        EXPECT_EQ(Word(OUT) == 0x1111, expected)
            << fmt::format("shift {} value {:02X} bit {:06X}", axis.shift, v.value, bit);
      }
    }
  }

  // A controller without analog bytes gives no directions.
  pad->axes.reset();
  SetWord(OUT, 0);
  Run("D7000000 00080000\n80100010 1111\n00000000 FFFF");
  EXPECT_EQ(Word(OUT), 0u);
}

TEST_F(CheatInterpreterTest, JokerInsideMultiConditionCountsEveryTime)
{
  FakeController* pad = InstallController(0);
  pad->buttons = 1u << 2;
  // The first condition already fails the "all" test, yet the joker after it still counts.
  const CheatCode code = Code("F6000000 1F000002\nE0100000 0009\nD7000000 03000400\n80100010 1111");
  code.Apply();
  code.Apply();
  EXPECT_EQ(Word(OUT), 0u);
  EXPECT_EQ(Register(3), 2u);
}

// Register codes start with 51. In the C0 group the first word names two source registers, or a
// shift amount and a source, and the last byte of the second word names the target.
TEST_F(CheatInterpreterTest, RegisterOperations)
{
  // Seeds matter here. Dividing by zero has a target filled with 0x12345678, so the 0 must really
  // be written. Shift 0x21 is 33, modulo 32 is 1, so 1 becomes 2.
  const struct
  {
    const char* name;
    const char* code;
    u32 reg;
    u32 expected;
  } cases[] = {
      {"03: a byte plus V8 keeps its carry", "51850001 000000FF\n51030102 000000FF", 2, 0x1FE},
      {"43: a halfword plus V16", "51850001 0001FFFF\n51430102 0000FFFF", 2, 0x1FFFE},
      {"83: 32-bit sum wraps", "51850001 FFFFFFFF\n51830102 00000002", 2, 1},
      {"05, 45, 85 set", "51050001 12345678\n51450002 12345678\n51850003 12345678", 1, 0x78},
      {"45", "51450002 12345678", 2, 0x5678},
      {"C0 add", "51850001 00000007\n51850002 00000003\n51C00102 00000004", 4, 10},
      {"C1 subtract", "51850001 00000003\n51850002 00000007\n51C10102 00000004", 4, 0xFFFFFFFC},
      {"C2 multiply, low bits", "51850001 00010000\n51850002 00010003\n51C20102 00000004", 4, 0x00030000},
      {"C3 divide", "51850001 00000007\n51850002 00000002\n51C30102 00000004", 4, 3},
      {"C3 by zero gives 0", "51850001 00000007\n51850004 12345678\n51C30102 00000004", 4, 0},
      {"C3 is unsigned", "51850001 FFFFFFFE\n51850002 00000002\n51C30102 00000004", 4, 0x7FFFFFFF},
      {"C4 modulo", "51850001 00000007\n51850002 00000004\n51C40102 00000004", 4, 3},
      {"C4 by zero copies", "51850001 00000007\n51C40102 00000004", 4, 7},
      {"C5, C6, C7",
       "51850001 0000000C\n51850002 0000000A\n51C50102 00000004\n51C60102 00000005\n"
       "51C70102 00000006\n51800004 80100040\n51800005 80100044\n51800006 80100048",
       4, 8},
      {"C8 not", "51850002 0000000F\n51C80002 00000004", 4, 0xFFFFFFF0},
      {"C9 shifts by YY modulo 32", "51850002 00000001\n51C92102 00000004", 4, 2},
      {"CA shifts right with zeros", "51850002 80000000\n51CA1F02 00000004", 4, 1},
      {"07 changes nothing and the next line runs", "51850001 00000005\n51070001 00000009\n51850002 00000006", 1, 5},
      {"the next line after 07", "51850001 00000005\n51070001 00000009\n51850002 00000006", 2, 6},
  };
  for (const auto& c : cases)
  {
    // Some rows count on registers they never set, such as the modulo row whose divisor, register
    // 2, must be 0.
    CheatList reset;
    Run(c.code);
    EXPECT_EQ(Register(c.reg), c.expected) << c.name;
  }
  // Left behind by the C5, C6, C7 row, which stores its three results in RAM because the table can
  // check only one register. 0xC and 0xA give AND 8, OR 0xE and XOR 6. Later rows do not touch
  // these words.
  EXPECT_EQ(Word(0x100040), 8u);
  EXPECT_EQ(Word(0x100044), 0xEu);
  EXPECT_EQ(Word(0x100048), 6u);
}

// First loads from memory into registers, then stores from registers, with the address given in
// the line or held in a register.
TEST_F(CheatInterpreterTest, RegisterMemoryAccessUsesFullAddresses)
{
  // In memory the bytes are 80 FF 81 82. They all differ, so a wrong offset shows, and all have
  // the top bit set, so a load that extended the sign would give FFFFFFFF instead of FF.
  SetWord(DATA, 0x8281FF80);
  CPU::g_state.scratchpad[4] = 0x5A;
  Run("51010001 80100001\n" // R1 = byte 0xFF
      "51410002 A0100002\n" // R2 = halfword 0x8281 through KSEG1
      "51810003 00100000\n" // R3 = the word through KUSEG
      "51010004 1F800004\n" // R4 = a scratchpad byte, which a 24-bit address cannot reach
      "51810005 1F000000\n" // R5 = 0: no memory there
      "51850006 80100000\n" // R6 = a pointer
      "51060607 00000003\n" // R7 = byte at R6 + 3
      "51460608 00000002\n" // R8 = halfword at R6 + 2
      "51860609 00000000"); // R9 = word at R6
  // The index is the register number. Entry 0 only fills the place, and the loop starts at 1.
  const u32 expected[] = {0, 0xFF, 0x8281, 0x8281FF80, 0x5A, 0, 0x80100000, 0x82, 0x8281, 0x8281FF80};
  for (u32 r = 1; r < std::size(expected); r++)
    EXPECT_EQ(Register(r), expected[r]) << r;

  Run("51850001 0000ABCD\n51850002 80100020\n"
      "51000001 80100030\n" // byte of R1 at V
      "51400001 80100034\n" // halfword of R1 at V
      "51800001 80100038\n" // word of R1 at V
      "51020002 00000077\n" // V8 at R2
      "51850003 80100024\n51420003 00001234\n"
      "51850004 80100028\n51820004 CAFEF00D\n"
      "51850005 000000FF\n51850006 8010002C\n51040506 000000FF\n" // (R5 + V8) AND 0xFF at R6
      "51850007 80100030\n51440507 00000001\n"                    // (R5 + V16) at R7: 0x0100
      "51850008 8010003C\n51840508 00000001");                    // R5 + V at R8
  // Reading whole words also checks the width: the bytes above a byte or halfword store must still
  // be zero from SetUp.
  EXPECT_EQ(Word(0x100020), 0x77u);
  EXPECT_EQ(Word(0x100024), 0x1234u);
  EXPECT_EQ(Word(0x100028), 0xCAFEF00Du);
  // 0xFF plus 0xFF is 0x1FE, and only the low byte FE is stored. The halfword form below keeps the
  // carry: 0xFF plus 1 is 0x0100.
  EXPECT_EQ(Byte(0x10002C), 0xFEu);
  EXPECT_EQ(Word(0x100030), 0x0100u);
  EXPECT_EQ(Word(0x100034), 0xABCDu);
  EXPECT_EQ(Word(0x100038), 0xABCDu);
  EXPECT_EQ(Word(0x10003C), 0x100u);
}

// Codes starting with 52 guard a block. The high digit of the next byte picks width and operands:
// 0, 4 and 8 compare two registers as bytes, halfwords and words; 1, 5 and 9 use a constant; 2 and
// A read through pointers; 3, 7 and B compare a register with memory at an address.
TEST_F(CheatInterpreterTest, RegisterConditions)
{
  // R1 = 0x101, R2 = 0x100, R3 = 0x80100000 (a pointer to 0x00000181), R4 = 0x80100004 (a pointer to 0x181),
  // R0 = 0.
  const char* setup = "51850001 00000101\n51850002 00000100\n51850003 80100000\n51850004 80100004\n";
  // The low digit picks the test: 0 equal, 1 not equal, 2 greater, 3 greater or equal, 4 less, 5
  // less or equal. 6 and A mask the two values and compare with the second or the first, 7 and B
  // negate them, and 8 and 9 are range tests without and with their limits.
  const struct
  {
    const char* line;
    bool holds;
  } cases[] = {
      {"52000102 00000000", false}, // bytes: 01 = 00
      {"52400102 00000000", false}, // halfwords: 101 = 100
      {"52020102 00000000", true},  // bytes: 01 > 00
      {"52040102 00000000", false},
      {"52030101 00000000", true},  // Y >= X with the same register
      {"52050201 00000000", true},  // bytes: 00 <= 01
      {"52060201 00000000", false}, // (00 AND 01) = 01
      {"52070201 00000000", true},
      {"520A0201 00000000", true}, // (00 AND 01) = 00
      {"520B0201 00000000", false},
      {"52100001 00000001", true},  // bytes: 01 = Z
      {"52500001 00000001", false}, // halfwords: 101 = 1
      {"52900001 00000101", true},  // words
      {"52110001 00000001", false},
      {"52120001 00000000", true},
      {"52130001 00000001", true},
      {"52140001 00000002", true},
      {"52150001 00000000", false},
      {"52160001 00000001", true},
      {"52170001 00000003", true},
      {"52180001 00050000", true}, // bytes: 0 < 01 < 05 (T = V.b2)
      {"52180001 00010000", false},
      {"52190001 00010001", true},  // 1 <= 01 <= 1
      {"52580001 01020100", true},  // halfwords: 100 < 101 < 102 (T = V.hi)
      {"52980001 01020100", false}, // words: no range test
      {"52990001 01020100", false},
      {"521A0002 000000FF", true},  // (R0 AND Z) = R2's low byte 00
      {"521A0001 000000FF", false}, // R1's low byte is 01
      {"521B0002 000000FE", false}, // (00 AND FE) != 00
      {"521B0001 000000FE", true},  // (01 AND FE) != 01
      {"52A00303 00000000", true},  // words at R3 and R3
      {"52A00304 00000000", true},  // 181 = 181
      {"52200304 00000000", true},  // bytes 81 = 81
      {"52A10304 00000000", false},
      {"52A20304 00000000", false},
      {"52A30304 00000000", true},
      {"52A40304 00000000", false},
      {"52A50304 00000000", true},
      {"52260004 00000080", true}, // (81 AND 80) = 80
      {"52270004 00000080", false},
      {"52280004 00900000", true}, // bytes: 00 < 81 < 90
      {"52290004 00810081", true},
      {"52A80004 00000000", false}, // words: no range test
      {"52A90004 00000000", false},
      {"522A0004 000000FF", true}, // (81 AND FF) = 81
      {"522B0004 000000FF", false},
      {"52300001 80100000", false}, // bytes: 01 = 81
      {"52310001 80100000", true},
      {"52320001 80100000", false},
      {"52330001 80100000", false},
      {"52340001 80100000", true},
      {"52350001 80100000", false}, // not a test
      {"52360001 80100000", false}, // (01 AND 81) = 81
      {"52370001 80100000", true},
      {"523A0001 80100000", true}, // (01 AND 81) = 01
      {"523B0001 80100000", false},
      {"52710002 1F000000", true},  // halfwords: 100 differs from the 0 read where there
                                    // is no memory
      {"52B00000 1F000000", true},  // words: R0 = 0 against 0 at an address without memory
      {"52080102 00000000", false}, // a gap in the table
      {"52BC0102 00000000", false}, // above the last test
      {"52C00102 00000000", false}, // no fourth width
  };
  for (const auto& c : cases)
  {
    CheatList reset;
    SetWord(DATA, 0x181);
    SetWord(DATA + 4, 0x181);
    SetWord(OUT, 0);
    SetWord(OUT + 4, 0);
    Run(fmt::format("{}{}\n80100010 1111\n00000000 FFFF\n80100014 2222", setup, c.line).c_str());
    EXPECT_EQ(Word(OUT) == 0x1111, c.holds) << c.line;
    // This store stands after the terminator, so it must happen in each row. It shows that a false
    // test, and also a number that is no test, skips just the block and does not end the run.
    EXPECT_EQ(Word(OUT + 4), 0x2222u) << c.line;
  }
}

// Registers belong to no single code: one code sets register 7 and another tests it. They also
// keep their values from one run to the next until a new CheatList is made.
TEST_F(CheatInterpreterTest, RegistersAreSharedByCodesAndFrames)
{
  const CheatCode setter = Code("51850007 0000002A");
  const CheatCode tester = Code("52900007 0000002A\n80100010 1111\n00000000 FFFF");
  // Sets and tests register 8 in one run, so a register write is visible to the very next line.
  CheatCode same = Code("51850008 00000005\n52100008 00000005\n80100014 2222");
  setter.Apply();
  tester.Apply();
  EXPECT_EQ(Word(OUT), 0x1111u);
  same.Apply();
  EXPECT_EQ(Word(OUT + 4), 0x2222u);

  // The next frame runs only the tester.
  SetWord(OUT, 0);
  tester.Apply();
  EXPECT_EQ(Word(OUT), 0x1111u);

  // A new list starts them from zero.
  CheatList list;
  SetWord(OUT, 0);
  tester.Apply();
  EXPECT_EQ(Word(OUT), 0u);
}

// ApplyOnDisable walks the lines as Apply does, but only undoes. For A7 it swaps the roles of the
// two halves: where memory holds 1443, it writes 2400 back.
TEST_F(CheatInterpreterTest, UndoRestoresA7AndEmptiesPatchSlots)
{
  // The lines that a slide and a find/replace take are passed over: run, they would write 0x9999.
  const CheatCode code = Code("A7100000 24001443\n50000102 0001\nA7100000 99992400\nF4000000 00000000\n"
                              "00000000 0000\n00000000 0000\n00000000 0000\nA7100000 99992400\nC1000000 0000");
  const struct
  {
    u32 memory;
    // The middle row is memory changed by something else: 0x1444 is not what the code wrote, so it
    // stays.
    u32 after;
  } cases[] = {{0x1443, 0x2400}, {0x1444, 0x1444}, {0x2400, 0x2400}};
  for (const auto& c : cases)
  {
    ScopedLogRecorder log;
    SetWord(DATA, c.memory);
    code.ApplyOnDisable();
    EXPECT_EQ(Word(DATA), c.after) << c.memory;
    EXPECT_TRUE(log.GetMessages().empty());
  }

  ScopedLogRecorder log;
  Code("E4000000 00000000\nF7000000 00000000").ApplyOnDisable();
  // Two messages show that the walk goes on after an unknown line. ASSERT is needed because the
  // checks below index into the list.
  ASSERT_EQ(log.GetMessages().size(), 2u);
  EXPECT_EQ(log.GetMessages()[0].text, "Unhandled instruction code 0xE4 (E4000000 00000000)");
  EXPECT_EQ(log.GetMessages()[0].function, "ApplyOnDisable");
}

//////////////////////////////////////////////////////////////////////////
// Instruction patches
//////////////////////////////////////////////////////////////////////////

u32 InvalidationCount(const LinkSeams::Recorder& recorder)
{
  // Counts the recorded calls that drop translated code. The whole string has to match, and the
  // cast avoids comparing signed with unsigned in the checks.
  return static_cast<u32>(
      std::count(recorder.calls.begin(), recorder.calls.end(), std::string("CPU::CodeCache::InvalidateAllRAMBlocks")));
}

TEST_F(CheatInterpreterTest, PatchSlotFromCode)
{
  // The mirror addresses below assume 2 MiB of RAM: 0x612345 AND 0x1FFFFF is 0x012345. With a
  // larger mask they would be different places.
  ASSERT_EQ(Bus::g_ram_mask, 0x1FFFFFu);
  // Slot 5 is filled in three steps: E1 the address, E2 the instruction expected there, E3 the one
  // to use instead.
  const CheatCode code = Code("51E10005 80012345\n51E20005 24020001\n51E30005 24020007");
  code.Apply();
  ASSERT_TRUE(CheatInstructionPatches::g_any_active);
  for (const u32 address : {0x80012345u, 0x00012345u, 0xA0012345u, 0x80212345u, 0x80612345u})
  {
    EXPECT_EQ(CheatInstructionPatches::Apply(address, 0x24020001), 0x24020007u) << std::hex << address;
    // The address alone is not enough. If the fetched word differs from the expected one, it comes
    // back unchanged, so a patch does not hit other code loaded at the same place.
    EXPECT_EQ(CheatInstructionPatches::Apply(address, 0x24020002), 0x24020002u) << std::hex << address;
  }
  EXPECT_EQ(CheatInstructionPatches::Apply(0x80012349, 0x24020001), 0x24020001u);
  EXPECT_EQ(CheatInstructionPatches::Apply(0x80812345, 0x24020001), 0x24020001u); // beyond the RAM mirrors

  // Disabling empties the slot, and as it was the only one in use, the flag for active patches
  // drops as well.
  code.ApplyOnDisable();
  EXPECT_FALSE(CheatInstructionPatches::g_any_active);
  EXPECT_EQ(CheatInstructionPatches::Apply(0x80012345, 0x24020001), 0x24020001u);
}

TEST_F(CheatInterpreterTest, SlotsActOnlyWithARAMAddressAndAllThreeParts)
{
  using namespace CheatInstructionPatches;
  // The slot has no replacement yet. If it acted, the fetch would return something that no one had
  // set.
  SetAddress(1, 0x80001000);
  SetExpected(1, 0x11111111);
  EXPECT_FALSE(g_any_active);
  EXPECT_EQ(Apply(0x80001000, 0x11111111), 0x11111111u);

  // Scratchpad, BIOS, the first address past the RAM mirrors, and a control register. All three
  // parts are set in each round, so the address is the only reason the slot stays idle.
  for (const u32 address : {0x1F800000u, 0x9F800000u, 0xBFC00000u, 0x1FC00100u, 0x00800000u, 0xFFFE0130u})
  {
    SetAddress(2, address);
    SetExpected(2, 0x11111111);
    SetReplacement(2, 0x22222222);
    EXPECT_FALSE(g_any_active) << std::hex << address;
    EXPECT_EQ(Apply(address, 0x11111111), 0x11111111u) << std::hex << address;
  }

  // A RAM address given later makes the slot act.
  SetAddress(2, 0x80001004);
  EXPECT_TRUE(g_any_active);
  EXPECT_EQ(Apply(0x80001004, 0x11111111), 0x22222222u);

  // Of two equal slots the lower one wins, whichever was set last.
  SetAddress(9, 0x80001004);
  SetExpected(9, 0x11111111);
  SetReplacement(9, 0x33333333);
  EXPECT_EQ(Apply(0x80001004, 0x11111111), 0x22222222u);
  // The higher slot was kept in full while it was hidden, so it takes over once the lower one is
  // emptied.
  Clear(2);
  EXPECT_EQ(Apply(0x80001004, 0x11111111), 0x33333333u);
}

// Dropping translated code is costly and cheats run again each frame, so it should happen only
// when a fetch would return something different.
TEST_F(CheatInterpreterTest, TranslatedCodeIsDroppedOnlyWhenPatchesChange)
{
  using namespace CheatInstructionPatches;
  const CheatCode code = Code("51E10003 80001000\n51E20003 11111111\n51E30003 22222222");
  {
    LinkSeams::Recorder recorder;
    code.Apply();
    // The code makes three slot writes, but only the third completes the slot, so there is one
    // drop. Running it again writes the same values and adds none.
    EXPECT_EQ(InvalidationCount(recorder), 1u);
    code.Apply();
    code.Apply();
    EXPECT_EQ(InvalidationCount(recorder), 1u);

    // A new replacement in an active slot changes what fetches return.
    SetReplacement(3, 0x33333333);
    EXPECT_EQ(InvalidationCount(recorder), 2u);

    // An incomplete slot changes nothing a fetch sees.
    SetAddress(4, 0x80002000);
    SetExpected(4, 0x44444444);
    Clear(4);
    EXPECT_EQ(InvalidationCount(recorder), 2u);

    SetAddress(4, 0x80002000);
    SetExpected(4, 0x44444444);
    SetReplacement(4, 0x55555555);
    EXPECT_EQ(InvalidationCount(recorder), 3u);

    ClearAll();
    // Slots 3 and 4 are active at this point, and each one cleared drops the code once: 3 plus 2
    // is 5. The second ClearAll finds no active slot and adds nothing.
    EXPECT_EQ(InvalidationCount(recorder), 5u);
    EXPECT_FALSE(g_any_active);

    ClearAll();
    EXPECT_EQ(InvalidationCount(recorder), 5u);
  }
}

} // namespace
