// The memory scanner and watch list over a small console: first searches, narrowing, writes, the address ranges
// the scanner reaches, and frozen watch entries.
#include "core/services/memory_scanner.h"

#include "core/cpu/cpu_core.h"
#include "core/hw/bus.h"

#include "support/cpu_test_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

using Op = MemoryScan::Operator;
using Size = MemoryAccessSize;

// Size in bytes of the RAM that the fixture fills and the default scan is compared against.
// Offsets below it index Bus::g_unprotected_ram directly; the tests reach the same bytes through
// console addresses such as 0x80002000 for offset 0x2000.
constexpr u32 RAM_SIZE = 0x200000;

// gtest builds a new fixture for each test, so each one starts with its own m_machine and the same
// RAM pattern. A test that needs known values writes them over that pattern first.
class MemoryScannerTest : public ::testing::Test
{
protected:
  // Runs after m_machine has been constructed, so the pattern replaces whatever RAM held by then.
  // The seed is fixed, which makes the contents the same on every run.
  void SetUp() override
  {
    // Many zero bytes and halfwords, at irregular places.
    u32 x = 0x12345678u;
    for (u32 i = 0; i < RAM_SIZE; i++)
    {
      // A xorshift step: a nonzero state never becomes zero, so the seed must not be 0 or all of
      // RAM would be zero.
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      // The low two bits choose and the next byte up supplies the value, so about three bytes in
      // four are zero and a little over half of the halfwords are.
      Bus::g_unprotected_ram[i] = ((x & 3) == 0) ? static_cast<u8>(x >> 8) : 0;
    }
  }

  // Takes an offset into RAM, not a console address. The memcpy allows odd offsets and reads in
  // the host's byte order.
  static u16 RAMHalf(u32 offset)
  {
    u16 v;
    std::memcpy(&v, Bus::g_unprotected_ram + offset, sizeof(v));
    return v;
  }
  static void SetRAMHalf(u32 offset, u16 v) { std::memcpy(Bus::g_unprotected_ram + offset, &v, sizeof(v)); }
  static void SetRAMWord(u32 offset, u32 v) { std::memcpy(Bus::g_unprotected_ram + offset, &v, sizeof(v)); }

  CPUTest::Machine m_machine;
};

// Sets no field before the first search, so it pins the defaults: all of RAM from address 0,
// halfwords, equal to 0. The results must also come in ascending address order, since they are
// compared index by index.
TEST_F(MemoryScannerTest, DefaultScanFindsEveryZeroHalfword)
{
  MemoryScan scan;
  scan.Search();

  std::vector<u32> expected;
  for (u32 a = 0; a < RAM_SIZE; a += 2)
  {
    if (RAMHalf(a) == 0)
      expected.push_back(a);
  }
  // Keeps the comparison meaningful: the pattern must hold many zero halfwords, but not consist of
  // them alone.
  ASSERT_GT(expected.size(), 1000u);
  ASSERT_LT(expected.size(), RAM_SIZE / 2);
  ASSERT_EQ(scan.results.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++)
  {
    // ASSERT rather than EXPECT, so that a shifted list stops at its first mismatch instead of
    // reporting hundreds of thousands.
    ASSERT_EQ(scan.results[i].address, expected[i]);
    ASSERT_EQ(scan.results[i].value, 0u);
    ASSERT_EQ(scan.results[i].last_value, 0u);
    ASSERT_FALSE(scan.results[i].value_changed);
  }

  // From an odd start the step stays 2 and the halfwords straddle the even boundaries.
  scan.start_address = 0x1001;
  // The end is exclusive. The last halfword tested starts at 0x2FFF and takes its high byte from
  // 0x3000, which makes 0x1000 candidates in all.
  scan.end_address = 0x3001;
  scan.Search();
  u32 odd_count = 0;
  for (u32 a = 0x1001; a < 0x3001; a += 2)
  {
    const u16 v = static_cast<u16>(Bus::g_unprotected_ram[a] | (Bus::g_unprotected_ram[a + 1] << 8));
    odd_count += (v == 0);
  }
  ASSERT_EQ(scan.results.size(), odd_count);
  for (const MemoryScan::Result& r : scan.results)
    EXPECT_EQ(r.address & 1, 1u);

  scan.ResetSearch();
  EXPECT_TRUE(scan.results.empty());
}

// One row for Result::Filter. `search` is the value to compare with or, for the By operators, the
// size of the difference; rows whose operator uses neither mostly leave it 0. Signed rows hold
// value and last_value sign-extended to 32 bits, as a scan stores them.
struct FilterCase
{
  Op op;
  bool is_signed;
  Size size;
  u32 value;
  u32 last_value;
  u32 search;
  bool keeps;
};

TEST(MemoryScanFilterTest, OperatorsInEachWidthAndSignedness)
{
  const u32 minus_one = 0xFFFFFFFFu; // -1 as a signed scan stores it, in every width
  // The wrapping rows need the difference cut to the width before it is compared. For the signed
  // byte that goes from 0xFFFFFF80 to 0x7F, last minus value is 0xFFFFFF01 in 32 bits, and only
  // its low byte equals the searched 1. ChangedBy accepts either direction: 2 - 250 is 8 modulo
  // 256, and so the pair matches 8 both ways round.
  const FilterCase cases[] = {
      {Op::Any, false, Size::Byte, 1, 2, 3, true},
      // The last-value comparisons: -1 is below 1 only when signed.
      {Op::LessThanLast, false, Size::Word, minus_one, 1, 0, false},
      {Op::LessThanLast, true, Size::Word, minus_one, 1, 0, true},
      {Op::LessThanLast, true, Size::Byte, minus_one, 1, 0, true},
      {Op::LessThanLast, false, Size::Byte, 0xFF, 1, 0, false},
      {Op::LessEqualLast, false, Size::HalfWord, 5, 5, 0, true},
      {Op::LessEqualLast, true, Size::HalfWord, 6, 5, 0, false},
      {Op::GreaterThanLast, false, Size::HalfWord, 0xFFFF, 1, 0, true},
      {Op::GreaterThanLast, true, Size::HalfWord, minus_one, 1, 0, false},
      {Op::GreaterEqualLast, true, Size::Word, 7, 7, 0, true},
      {Op::GreaterEqualLast, false, Size::Word, 6, 7, 0, false},
      {Op::NotEqualLast, false, Size::Byte, 3, 4, 0, true},
      {Op::NotEqualLast, true, Size::Byte, 4, 4, 0, false},
      {Op::EqualLast, false, Size::Word, 4, 4, 0, true},
      {Op::EqualLast, true, Size::Word, 4, 5, 0, false},
      // Differences wrap at the value's width.
      {Op::DecreasedBy, false, Size::Byte, 0xFF, 1, 2, true},
      {Op::DecreasedBy, true, Size::Byte, 0x7F, 0xFFFFFF80u, 1, true},
      {Op::DecreasedBy, false, Size::HalfWord, 0xFFFF, 1, 2, true},
      {Op::DecreasedBy, false, Size::Word, 0xFFFFFFFFu, 1, 2, true},
      {Op::DecreasedBy, false, Size::Word, 10, 13, 3, true},
      {Op::DecreasedBy, false, Size::Word, 13, 10, 3, false},
      {Op::IncreasedBy, false, Size::Byte, 1, 0xFF, 2, true},
      {Op::IncreasedBy, true, Size::HalfWord, 0xFFFF8000u, 0x7FFF, 1, true},
      {Op::IncreasedBy, false, Size::Word, 1, 0xFFFFFFFFu, 2, true},
      {Op::IncreasedBy, true, Size::Word, 13, 10, 3, true},
      {Op::IncreasedBy, true, Size::Word, 10, 13, 3, false},
      {Op::ChangedBy, false, Size::Byte, 2, 250, 8, true},
      {Op::ChangedBy, false, Size::Byte, 250, 2, 8, true},
      {Op::ChangedBy, true, Size::Word, minus_one, 1, 2, true},
      {Op::ChangedBy, false, Size::Word, 10, 13, 3, true},
      {Op::ChangedBy, false, Size::Word, 10, 13, 4, false},
      // The search-value comparisons.
      {Op::Equal, false, Size::HalfWord, 0x1234, 0, 0x1234, true},
      {Op::Equal, true, Size::Byte, minus_one, 0, minus_one, true},
      {Op::NotEqual, false, Size::Word, 1, 0, 1, false},
      {Op::NotEqual, true, Size::Word, 1, 0, 2, true},
      {Op::LessThan, false, Size::Byte, 0xFF, 0, 1, false},
      {Op::LessThan, true, Size::Byte, minus_one, 0, 1, true},
      {Op::LessEqual, false, Size::HalfWord, 1, 0, 1, true},
      {Op::LessEqual, true, Size::HalfWord, 2, 0, 1, false},
      {Op::GreaterThan, false, Size::Word, 0x80000000u, 0, 1, true},
      {Op::GreaterThan, true, Size::Word, 0x80000000u, 0, 1, false},
      {Op::GreaterEqual, false, Size::Byte, 1, 0, 1, true},
      {Op::GreaterEqual, true, Size::Byte, minus_one, 0, 0, false},
      // Out of the table, nothing is kept.
      {static_cast<Op>(16), false, Size::Word, 0, 0, 0, false},
  };

  for (const FilterCase& c : cases)
  {
    // The address plays no part in the outcome, and no memory is read, so this test needs no
    // machine.
    const MemoryScan::Result r{0x100, c.value, c.last_value, false};
    EXPECT_EQ(r.Filter(c.op, c.search, c.is_signed, c.size), c.keeps)
        << "operator " << static_cast<u32>(c.op) << (c.is_signed ? " signed" : " unsigned") << " size "
        << static_cast<u32>(c.size) << " value " << c.value << " last " << c.last_value << " search " << c.search;
  }
}

TEST_F(MemoryScannerTest, WidthsAndSignsOfTheFirstSearch)
{
  // Stored low byte first as FE FF FF FF, so the byte at 0x1000 is -2 and the three after it are
  // -1.
  SetRAMWord(0x1000, 0xFFFFFFFEu);
  MemoryScan scan;
  scan.start_address = 0x1000;
  scan.end_address = 0x1004;

  scan.size = Size::Byte;
  scan.is_signed = true;
  scan.comparison = Op::Equal;
  scan.value = 0xFFFFFFFFu;
  scan.Search();
  ASSERT_EQ(scan.results.size(), 3u); // bytes 1..3 read -1 sign-extended
  EXPECT_EQ(scan.results[0].address, 0x1001u);

  // The same three bytes now read zero-extended as 0xFF, so the search value has to change with
  // the signedness.
  scan.is_signed = false;
  scan.value = 0xFF;
  scan.Search();
  EXPECT_EQ(scan.results.size(), 3u);

  scan.size = Size::Word;
  scan.value = 0xFFFFFFFEu;
  scan.Search();
  ASSERT_EQ(scan.results.size(), 1u);
  EXPECT_EQ(scan.results[0].value, 0xFFFFFFFEu);

  // A width outside the three searches nothing.
  scan.size = Size::Count;
  // Any accepts every value that is read, so an empty result can only come from the width.
  scan.comparison = Op::Any;
  scan.Search();
  EXPECT_TRUE(scan.results.empty());
}

TEST_F(MemoryScannerTest, NarrowingFollowsWhatTheGameChanges)
{
  for (u32 a = 0x40000; a < 0x40010; a += 2)
    SetRAMHalf(a, 100);

  MemoryScan scan;
  scan.start_address = 0x80040000u;
  scan.end_address = 0x80040010u;
  scan.value = 100;
  scan.Search();
  ASSERT_EQ(scan.results.size(), 8u);

  // The game stores 99 at 0x80040006: a few instructions from the reset vector.
  using namespace CPUTest::Asm;
  // The code loads 0x80040000 into register 8 and 99 into register 9, then stores the halfword at
  // offset 6. The jump at 0xBFC0000C targets itself, with the NOP in its delay slot, so the
  // remaining ticks are spent there and nothing else is written.
  m_machine.PokeBIOSWords(0, {LUI(8, 0x8004), ORI(9, 0, 99), SH(9, 8, 6), J(0xBFC0000C), NOP});
  m_machine.RunTicks(200);
  ASSERT_EQ(RAMHalf(0x40006), 99u);

  // Each hit is read again and compared with the value of the previous search: 99 against 100
  // stays, while the seven untouched halfwords drop out.
  scan.comparison = Op::NotEqualLast;
  scan.SearchAgain();
  ASSERT_EQ(scan.results.size(), 1u);
  EXPECT_EQ(scan.results[0].address, 0x80040006u);
  EXPECT_EQ(scan.results[0].value, 99u);
  // The comparison used the old 100, but a kept hit then takes the new value as its last_value.
  // That is why the EqualLast search below finds 99 equal to 99.
  EXPECT_EQ(scan.results[0].last_value, 99u);
  EXPECT_TRUE(scan.results[0].value_changed);

  scan.comparison = Op::EqualLast;
  scan.SearchAgain();
  ASSERT_EQ(scan.results.size(), 1u);
  EXPECT_FALSE(scan.results[0].value_changed);

  // UpdateResultsValues re-reads without touching last_value.
  SetRAMHalf(0x40006, 98);
  scan.UpdateResultsValues();
  EXPECT_EQ(scan.results[0].value, 98u);
  EXPECT_EQ(scan.results[0].last_value, 99u);
  EXPECT_TRUE(scan.results[0].value_changed);

  // A write of the value the hit already holds does nothing: RAM, changed behind the scan's back, stays.
  SetRAMHalf(0x40006, 55);
  // The update above left the flag true; clearing it by hand lets the check below show that the
  // skipped write does not set it.
  scan.results[0].value_changed = false;
  scan.SetResultValue(0, 98);
  EXPECT_EQ(RAMHalf(0x40006), 55u);
  EXPECT_FALSE(scan.results[0].value_changed);

  scan.SetResultValue(0, 500);
  EXPECT_EQ(RAMHalf(0x40006), 500u);
  EXPECT_EQ(scan.results[0].value, 500u);
  EXPECT_TRUE(scan.results[0].value_changed);

  scan.SetResultValue(1, 7); // past the hits
  // This halfword follows the one remaining hit and still holds 100 from the setup, so a stray
  // write of 7 would show here.
  EXPECT_EQ(RAMHalf(0x40008), 100u);
}

TEST_F(MemoryScannerTest, ScratchpadAndBIOSAreReadAndUnmappedSpaceIsPassedOver)
{
  // Fills the whole scratchpad, so the hit count of 0x400 below means that every byte of the range
  // was read.
  std::memset(CPU::g_state.scratchpad, 0x5A, sizeof(CPU::g_state.scratchpad));
  std::memset(Bus::g_bios, 0x5A, 0x100);

  MemoryScan scan;
  scan.size = Size::Byte;
  scan.value = 0x5A;

  scan.start_address = 0x1F800000u;
  scan.end_address = 0x1F800400u;
  scan.Search();
  EXPECT_EQ(scan.results.size(), 0x400u);

  scan.start_address = 0xBFC00000u;
  scan.end_address = 0xBFC00100u;
  scan.Search();
  EXPECT_EQ(scan.results.size(), 0x100u);

  // Past the scratchpad, in KUSEG above 512 MiB, and in KSEG2 nothing reads, so nothing is a hit, not even 0.
  scan.value = 0;
  const u32 ranges[][2] = {{0x1F800400u, 0x1F800800u}, {0x20000000u, 0x20001000u}, {0xFFFE0000u, 0xFFFE0100u}};
  for (const auto& range : ranges)
  {
    scan.start_address = range[0];
    scan.end_address = range[1];
    scan.Search();
    EXPECT_TRUE(scan.results.empty()) << std::hex << range[0];
  }

  // A range that ends at the top of the address space finishes.
  scan.comparison = Op::Any;
  scan.size = Size::Word;
  scan.start_address = 0xFFFFFFF0u;
  // Words are tried at 0xFFFFFFF0, F4, F8 and FC. Adding 4 to 0xFFFFFFFC wraps to 0, which is
  // again below the end, so a loop that only compared the address with the end would never stop.
  scan.end_address = 0xFFFFFFFFu;
  scan.Search();
  EXPECT_TRUE(scan.results.empty());
}

TEST_F(MemoryScannerTest, WatchListEntries)
{
  // In memory the bytes are 44 33 22 11, so the byte at 0x2000 reads 0x44 and the halfword at
  // 0x2002 reads 0x1122.
  SetRAMWord(0x2000, 0x11223344u);
  MemoryWatchList list;
  ASSERT_TRUE(list.AddEntry("lives", 0x80002000u, Size::Byte, false, false));
  // An address can be watched only once, even under another description and width; the refused
  // call leaves the list as it was.
  EXPECT_FALSE(list.AddEntry("again", 0x80002000u, Size::Word, false, true));
  ASSERT_EQ(list.GetEntryCount(), 1u);
  EXPECT_EQ(list.GetEntry(0).value, 0x44u);
  EXPECT_FALSE(list.GetEntry(0).changed);
  ASSERT_NE(list.GetEntryByAddress(0x80002000u), nullptr);
  EXPECT_EQ(list.GetEntryByAddress(0x80002000u)->description, "lives");
  // Lookup needs the exact address the entry was added with.
  EXPECT_EQ(list.GetEntryByAddress(0x80002001u), nullptr);

  // Frozen: the game's change is undone, and reported.
  ASSERT_TRUE(list.AddEntry("health", 0x80002002u, Size::HalfWord, true, true));
  EXPECT_EQ(list.GetEntry(1).value, 0x1122u);
  SetRAMHalf(0x2002, 0x0001);
  list.UpdateValues();
  EXPECT_EQ(RAMHalf(0x2002), 0x1122u);
  EXPECT_EQ(list.GetEntry(1).value, 0x1122u);
  EXPECT_TRUE(list.GetEntry(1).changed);
  // The first update wrote 0x1122 back, so this one finds nothing different and clears the flag:
  // `changed` speaks of the latest update only.
  list.UpdateValues();
  EXPECT_FALSE(list.GetEntry(1).changed);

  // Not frozen: the change is followed.
  Bus::g_unprotected_ram[0x2000] = 0x99;
  list.UpdateValues();
  EXPECT_EQ(list.GetEntry(0).value, 0x99u);
  EXPECT_TRUE(list.GetEntry(0).changed);

  // Reaches RAM at once, without waiting for UpdateValues.
  list.SetEntryValue(0, 0x12);
  EXPECT_EQ(Bus::g_unprotected_ram[0x2000], 0x12u);
  list.SetEntryFreeze(0, true);
  // Descriptions, unlike addresses, may repeat. Entries 0 and 1 now share one, which sets up the
  // removal below.
  list.SetEntryDescription(0, "health");
  EXPECT_TRUE(list.GetEntry(0).freeze);

  // An unreadable address reads 0.
  ASSERT_TRUE(list.AddEntry("nowhere", 0x20000000u, Size::Word, false, false));
  EXPECT_EQ(list.GetEntry(2).value, 0u);

  // Removes both matching entries in one call, and "nowhere" moves from index 2 to index 0.
  // Indices held across a removal are therefore stale.
  EXPECT_TRUE(list.RemoveEntryByDescription("health"));
  ASSERT_EQ(list.GetEntryCount(), 1u);
  EXPECT_EQ(list.GetEntry(0).description, "nowhere");
  EXPECT_FALSE(list.RemoveEntryByDescription("health"));
  // The entry at this address went with its description above, so there is nothing left to remove.
  EXPECT_FALSE(list.RemoveEntryByAddress(0x80002000u));
  EXPECT_TRUE(list.RemoveEntryByAddress(0x20000000u));
  EXPECT_EQ(list.GetEntryCount(), 0u);
  // The list is empty by now, so an index past the end must simply be ignored.
  list.RemoveEntry(5);
}

} // namespace
