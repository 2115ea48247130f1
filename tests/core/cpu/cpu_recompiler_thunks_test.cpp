/*
 * Calls the recompiler's memory thunks directly and checks their return codes and side effects.
 * The fixture points CPU::g_state.memory_handlers at a table whose pages all lead to two recording
 * functions, so a test can see in s_rec whether an access was dispatched and with which address
 * and value. One address makes the recorders raise bus_error. The last test uses a whole machine
 * instead, so the same thunks reach emulated RAM.
 */
#include "core/cpu/cpu_recompiler_thunks.h"

#include "core/cpu/cpu_core.h"
#include "core/hw/bus.h"

#include "support/cpu_test_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace CPU::Recompiler;

namespace
{

// A handler table whose every page records the call: what reached the bus, and a bus error for one address.
struct Recording
{
  int reads = 0;
  int writes = 0;
  u32 last_address = 0;
  u32 last_value = 0;
};
Recording s_rec;
constexpr u32 BUS_ERROR_ADDRESS = 0x1F801400;

u32 RecordRead(u32 address)
{
  s_rec.reads++;
  s_rec.last_address = address;
  if (address == BUS_ERROR_ADDRESS)
  {
    CPU::g_state.bus_error = true;
    return 0xFFFFFFFF;
  }
  // Bit 15 is set on purpose: a halfword result of 0xFFFF must not be taken for one of the
  // negative error codes.
  return 0xFFFF;
}

void RecordWrite(u32 address, u32 value)
{
  s_rec.writes++;
  s_rec.last_address = address;
  s_rec.last_value = value;
  if (address == BUS_ERROR_ADDRESS)
    CPU::g_state.bus_error = true;
}

class RecompilerThunksTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // One allocation holds both directions: the first MEMORY_LUT_PAGES_PER_WINDOW entries are read
    // handlers, the rest write handlers.
    m_pages.assign(Bus::MEMORY_LUT_PAGES_PER_WINDOW * 2, nullptr);
    for (u32 i = 0; i < Bus::MEMORY_LUT_PAGES_PER_WINDOW; i++)
    {
      m_pages[i] = reinterpret_cast<void*>(&RecordRead);
      m_pages[Bus::MEMORY_LUT_PAGES_PER_WINDOW + i] = reinterpret_cast<void*>(&RecordWrite);
    }
    for (u32 size = 0; size < 3; size++)
    {
      // Every window shares the same pages, so the recorders are reached whatever the address or
      // access size.
      for (u32 w = 0; w < Bus::MEMORY_LUT_WINDOWS; w++)
      {
        m_table.windows[size][0][w] = m_pages.data();
        m_table.windows[size][1][w] = m_pages.data() + Bus::MEMORY_LUT_PAGES_PER_WINDOW;
      }
    }
    // The pointer is global CPU state and m_table dies with the fixture, so TearDown has to put
    // the old one back.
    m_saved = CPU::g_state.memory_handlers;
    CPU::g_state.memory_handlers = &m_table;
    CPU::g_state.bus_error = false;
    CPU::g_state.cop0_regs.bad_vaddr = 0;
    s_rec = {};
  }
  void TearDown() override
  {
    CPU::g_state.memory_handlers = m_saved;
    CPU::g_state.bus_error = false;
  }

  std::vector<void*> m_pages;
  Bus::MemoryHandlerTable m_table = {};
  Bus::MemoryHandlerTable* m_saved = nullptr;
};

TEST_F(RecompilerThunksTest, CheckedAccessesReturnCodes)
{
  // Reads return the exception code negated in 64 bits, which no zero-extended 32-bit value can
  // equal; writes have no value to return and give the code itself, as with 5 and 7 below.
  EXPECT_EQ(static_cast<s64>(Thunks::ReadMemoryWord(0x80000002)), -4);
  EXPECT_EQ(CPU::g_state.cop0_regs.bad_vaddr, 0x80000002u);
  EXPECT_EQ(s_rec.reads, 0);

  EXPECT_EQ(static_cast<s64>(Thunks::ReadMemoryByte(BUS_ERROR_ADDRESS)), -7);
  // The checked thunk consumes the bus error: it reports the code and leaves the flag clear. The
  // unchecked ones leave it set.
  EXPECT_FALSE(CPU::g_state.bus_error);
  EXPECT_EQ(s_rec.reads, 1);

  EXPECT_EQ(Thunks::WriteMemoryHalfWord(0x80000001, 0), 5u);
  EXPECT_EQ(CPU::g_state.cop0_regs.bad_vaddr, 0x80000001u);
  EXPECT_EQ(s_rec.writes, 0);

  EXPECT_EQ(Thunks::WriteMemoryWord(BUS_ERROR_ADDRESS, 0), 7u);
  EXPECT_FALSE(CPU::g_state.bus_error);

  // A value with its top bit set in 16 bits is still a success, zero-extended.
  EXPECT_EQ(Thunks::ReadMemoryHalfWord(0x80000010), 0x000000000000FFFFull);
  EXPECT_EQ(Thunks::WriteMemoryByte(0x80000003, 0x12345678), 0u);
  EXPECT_EQ(s_rec.last_value, 0x12345678u);
  // Bytes are never misaligned.
  EXPECT_EQ(Thunks::ReadMemoryByte(0x80000003), 0xFFFFull);
}

TEST_F(RecompilerThunksTest, UncheckedAccessesOnlyDispatch)
{
  EXPECT_EQ(Thunks::UncheckedReadMemoryWord(BUS_ERROR_ADDRESS), 0xFFFFFFFFu);
  EXPECT_TRUE(CPU::g_state.bus_error);
  CPU::g_state.bus_error = false;

  // No alignment check: the handler sees the misaligned address.
  EXPECT_EQ(Thunks::UncheckedReadMemoryHalfWord(0x80000011), 0xFFFFu);
  EXPECT_EQ(s_rec.last_address, 0x80000011u);
  Thunks::UncheckedWriteMemoryWord(0x80000022, 0xCAFEF00D);
  EXPECT_EQ(s_rec.last_address, 0x80000022u);
  EXPECT_EQ(s_rec.last_value, 0xCAFEF00Du);
  Thunks::UncheckedWriteMemoryByte(BUS_ERROR_ADDRESS, 1);
  EXPECT_TRUE(CPU::g_state.bus_error);
  EXPECT_EQ(s_rec.writes, 2);
}

TEST(RecompilerThunksBusTest, ReachesTheConsoleBus)
{
  CPUTest::Machine m;
  // The 0xAA fill exposes stray writes: storing 0x12345678 as a byte at 0x101 may change only bits
  // 8 to 15, giving 0xAAAA78AA.
  std::memset(Bus::g_unprotected_ram + 0x100, 0xAA, 8);
  EXPECT_EQ(Thunks::WriteMemoryByte(0x80000101, 0x12345678), 0u);
  EXPECT_EQ(m.ReadRAMWord(0x100), 0xAAAA78AAu);
  EXPECT_EQ(Thunks::WriteMemoryHalfWord(0x80000104, 0xFFFF1234), 0u);
  EXPECT_EQ(Thunks::ReadMemoryWord(0x80000104), 0xAAAA1234ull);
  EXPECT_EQ(static_cast<s64>(Thunks::ReadMemoryByte(BUS_ERROR_ADDRESS)), -7);
  EXPECT_FALSE(CPU::g_state.bus_error);
  EXPECT_EQ(Thunks::UncheckedReadMemoryWord(BUS_ERROR_ADDRESS), 0xFFFFFFFFu);
  EXPECT_TRUE(CPU::g_state.bus_error);
  CPU::g_state.bus_error = false;
}

} // namespace
