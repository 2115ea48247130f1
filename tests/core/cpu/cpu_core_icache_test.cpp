#include "core/cpu/cpu_core.h"
#include "core/hw/bus.h"

#include "support/cpu_test_machine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>

using CPUTest::BusWrite;
using CPUTest::Machine;

namespace
{

// Ticks one pipeline restart at address charges for its fetch.
s32 FetchTicks(u32 address)
{
  const s32 before = CPU::g_state.pending_ticks;
  CPU::SetPC(address);
  return CPU::g_state.pending_ticks - before;
}

u32 Tag(u32 address)
{
  return CPU::g_state.icache_tags[(address >> 4) & 0xFF];
}

} // namespace

TEST(CPUICache, FetchMissesFillFromTheWordOnward)
{
  Machine m;
  for (u32 i = 0; i < 0x200; i += 4)
  {
    const u32 word = 0x24000000 | i; // addiu $zero, $zero, i: harmless and distinct
    std::memcpy(Bus::g_ram + i, &word, 4);
  }

  // After reset every line is invalid: a miss fills four RAM words, the next word hits.
  EXPECT_EQ(FetchTicks(0x80000000), 4);
  EXPECT_EQ(Tag(0x80000000), 0x80000000u);
  EXPECT_EQ(FetchTicks(0x80000004), 0);
  EXPECT_EQ(FetchTicks(0x8000000C), 0);
  EXPECT_EQ(CPU::g_state.next_instruction.bits, 0x2400000Cu);

  // A miss on the last word fills only that word; the words before it stay invalid.
  EXPECT_EQ(FetchTicks(0x8000010C), 1);
  EXPECT_EQ(Tag(0x80000100), 0x80000107u);
  EXPECT_EQ(FetchTicks(0x80000100), 4);
  EXPECT_EQ(Tag(0x80000100), 0x80000100u);

  static constexpr struct
  {
    u32 pc;
    u32 tag;
  } partial[] = {{0x80000134, 0x80000131}, {0x80000148, 0x80000143}};
  for (const auto& p : partial)
  {
    EXPECT_EQ(FetchTicks(p.pc), static_cast<s32>(4 - ((p.pc >> 2) & 3))) << std::hex << p.pc;
    EXPECT_EQ(Tag(p.pc), p.tag) << std::hex << p.pc;
    EXPECT_EQ(CPU::g_state.next_instruction.bits, 0x24000000u | (p.pc & 0xFFF)) << std::hex << p.pc;
  }

  // The same physical line through KUSEG is another tag.
  EXPECT_EQ(FetchTicks(0x00000000), 4);
  EXPECT_EQ(Tag(0x00000000), 0x00000000u);
  EXPECT_EQ(FetchTicks(0x80000000), 4);

  // KSEG1 bypasses the cache: every fetch costs a RAM access and no tag changes.
  EXPECT_EQ(FetchTicks(0xA0000200), 6);
  EXPECT_EQ(FetchTicks(0xA0000200), 6);
  EXPECT_EQ(Tag(0xA0000200), 0x0000000Fu);
}

TEST(CPUICache, FillSources)
{
  Machine m;
  for (u32 i = 0; i < 16; i++)
    Bus::g_bios[i] = static_cast<u8>(0xB0 + i);

  // BIOS lines cost the BIOS word time per word.
  EXPECT_EQ(FetchTicks(0x9FC00004), 3 * 24);
  u32 word;
  std::memcpy(&word, &CPU::g_state.icache_data[4], 4);
  EXPECT_EQ(word, 0xB7B6B5B4u);

  // Past the first 512 KiB of the BIOS region a fill gives zero words for nothing.
  CPU::g_state.pending_ticks = 0;
  std::memset(CPU::g_state.icache_data, 0xFF, 16);
  EXPECT_EQ(CPU::FillICache(0x9FC80000), 0u);
  EXPECT_EQ(CPU::g_state.pending_ticks, 0);
  std::memcpy(&word, &CPU::g_state.icache_data[12], 4);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(Tag(0x9FC80000), 0x9FC80000u);
}

TEST(CPUICache, BlockTagUpdate)
{
  Machine m;

  static constexpr u32 INVALID = 0x0000000F;
  static constexpr struct
  {
    u32 pc;
    u32 line_count;
    u32 tags_before[4]; // lines of pc, pc + 16, ...
    s32 ticks;
  } cases[] = {
      {0x8000001C, 3, {INVALID, INVALID, INVALID, INVALID}, 12},
      {0x8000001C, 3, {0x80000010, 0x80000021, 0x80000030, INVALID}, 4}, // a partly valid line is a miss
      {0x80000010, 4, {0x80000010, 0x80000020, 0x80000030, 0x80000040}, 0},
      {0x80000010, 0, {INVALID, INVALID, INVALID, INVALID}, 0},
      {0x00000FF0, 2, {INVALID, INVALID, INVALID, INVALID}, 8}, // wraps to line 0
      {0x9FC00000, 1, {INVALID, INVALID, INVALID, INVALID}, 96},
      {0x1F000000, 2, {INVALID, INVALID, INVALID, INVALID}, 192},
      {0x1F800000, 2, {INVALID, INVALID, INVALID, INVALID}, 0},
  };

  for (const auto& c : cases)
  {
    const std::string name = fmt::format("{:08X} x{}", c.pc, c.line_count);
    CPU::ClearICache();
    for (u32 i = 0; i < 4; i++)
      CPU::g_state.icache_tags[(((c.pc & ~0xFu) + i * 16) >> 4) & 0xFF] = c.tags_before[i];

    CPU::g_state.pc = c.pc;
    CPU::g_state.pending_ticks = 0;
    CPU::CheckAndUpdateICacheTags(c.line_count);
    EXPECT_EQ(CPU::g_state.pending_ticks, c.ticks) << name;
    for (u32 i = 0; i < 4; i++)
    {
      const u32 line_address = (c.pc & ~0xFu) + i * 16;
      EXPECT_EQ(Tag(line_address), (i < c.line_count) ? line_address : c.tags_before[i]) << name << " line " << i;
    }
  }
}

TEST(CPUICache, FetchCostsFollowTheMemoryTimings)
{
  Machine m;

  const auto check = [](const char* when, const std::initializer_list<std::array<u32, 3>>& rows)
  {
    for (const auto& [pc, read_ticks, fill_ticks] : rows)
    {
      EXPECT_EQ(CPU::GetInstructionReadTicks(pc), read_ticks) << when << fmt::format(" {:08X}", pc);
      EXPECT_EQ(CPU::GetICacheFillTicks(pc), fill_ticks) << when << fmt::format(" {:08X}", pc);
    }
  };

  check("reset", {
                     {0x80000000, 6, 4},
                     {0x8000000C, 6, 1},
                     {0xA07FFFF8, 6, 2},
                     {0xBFC00000, 24, 96},
                     {0xBFC00008, 24, 48},
                     {0x1FC80000, 24, 96}, // the whole BIOS region counts here
                     {0x1F000004, 24, 72},
                     {0x1F800000, 0, 0},
                     {0x1F801000, 0, 0},
                 });

  // The costs are read when asked: new delays change them at once (common delay 0 shortens EXP1 too).
  BusWrite<MemoryAccessSize::Word>(0x1F801020, 0);
  BusWrite<MemoryAccessSize::Word>(0x1F801010, 0x0000103F);
  check("new delays", {{0xBFC00000, 11, 44}, {0x1F000000, 21, 84}, {0x80000000, 6, 4}});
  EXPECT_EQ(FetchTicks(0xBFC00000), 11);
}

// The run loop reads the rest of a fully valid line without the tag check; whatever makes a word of it invalid must
// send the next fetch back to memory, and a partly valid line never counts as fully valid.
TEST(CPUICache, RunLoopRefetchesWordsThatAreNoLongerValid)
{
  using namespace CPUTest::Asm;
  enum : u32
  {
    zero = 0,
    t0 = 8,
    t1 = 9,
    t3 = 11,
    s0 = 16,
  };
  static constexpr u32 CACHED_WORD = ADDIU(s0, zero, 0x66); // the isolated store's word, where memory has 0x11

  static constexpr struct
  {
    const char* name;
    u32 entry;
    std::initializer_list<u32> words; // at 0x80001000
  } cases[] = {
      // An isolated store into the line being run invalidates it: the word after the store comes from memory.
      {"isolated store",
       0x80001000,
       {LUI(t1, CACHED_WORD >> 16), ORI(t1, t1, CACHED_WORD & 0xFFFF), LUI(t3, 0x8000), ORI(t3, t3, 0x1000),
        LUI(t0, 0x0001), MTC0(t0, 12), NOP, NOP, //
        SW(t1, t3, 0x28), MTC0(zero, 12), ADDIU(s0, zero, 0x11), J(0x8000102C), NOP}},
      // Entered at its last word, the first line holds only that word: the jump back to its start misses (a hit
      // would run the cleared cache words as no-ops).
      {"partly valid line", 0x8000100C, {ADDIU(s0, zero, 0x11), J(0x80001004), NOP, J(0x80001000), NOP}},
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    Machine m;
    std::memset(Bus::g_ram + 0x1000, 0, 0x40);
    m.PokeRAMWords(0x80001000, c.words);
    m.PokeBIOSWords(0, {LUI(t0, c.entry >> 16), ORI(t0, t0, c.entry & 0xFFFF), JR(t0), NOP});
    m.RunTicks(5000);
    EXPECT_EQ(CPU::g_state.regs.s0, 0x11u);
  }
}
