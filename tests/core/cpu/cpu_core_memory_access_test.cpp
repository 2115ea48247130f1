#include "core/cpu/cpu_core.h"
#include "core/hw/bus.h"

#include "support/cpu_test_machine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>
#include <string>

using CPUTest::Machine;

namespace
{

// Distinct bytes in every memory the safe functions reach, so a test sees where a value came from.
void FillMemories()
{
  for (u32 i = 0; i < Bus::g_ram_size; i++)
    Bus::g_unprotected_ram[i] = static_cast<u8>(i ^ (i >> 8) ^ (i >> 16));
  for (u32 i = 0; i < Bus::BIOS_SIZE; i++)
    Bus::g_bios[i] = static_cast<u8>(0xB0 ^ i ^ (i >> 8));
  for (u32 i = 0; i < Bus::SCRATCHPAD_SIZE; i++)
    CPU::g_state.scratchpad[i] = static_cast<u8>(0x5C ^ i);
}

u32 LoadWord(const u8* p)
{
  u32 value;
  std::memcpy(&value, p, sizeof(value));
  return value;
}

} // namespace

TEST(CPUSafeAccess, AddressesThatResolve)
{
  Machine m;
  FillMemories();
  const u8* ram = Bus::g_unprotected_ram;
  const u8* bios = Bus::g_bios;
  const u8* pad = CPU::g_state.scratchpad;

  static constexpr u32 NONE = 0xFFFFFFFF;
  const struct
  {
    u32 address;
    const u8* source; // null: fails
    bool writable;
  } cases[] = {
      {0x00000010, ram + 0x10, true},      {0x80001234, ram + 0x1234, true}, {0xA01FFFFC, ram + 0x1FFFFC, true},
      {0x00200010, ram + 0x10, true},                                      // mirror of 2 MiB of RAM
      {0x807FFFF0, ram + 0x1FFFF0, true},  {0x1F800010, pad + 0x10, true}, // scratchpad in KUSEG
      {0x9F8003FC, pad + 0x3FC, true},                                     // and KSEG0
      {0xBF800000, nullptr, false},                                        // but not in KSEG1
      {0x1F800400, nullptr, false},                                        // past the scratchpad
      {0xBFC00000, bios, false},                                           // BIOS reads only
      {0x9FC7FFFC, bios + 0x7FFFC, false}, {0x1FC80000, nullptr, false},   // only the first 512 KiB of the BIOS region
      {0x1F000000, nullptr, false},                                        // expansion 1
      {0x1F801070, nullptr, false},                                        // I/O page
      {0x00800000, nullptr, false},                                        // beyond the RAM window
      {0x20000000, nullptr, false},                                        // segments 1-3, 6 and 7
      {0x60000000, nullptr, false},        {0xC0000000, nullptr, false},     {0xFFFE0130, nullptr, false},
  };

  for (const auto& c : cases)
  {
    const std::string name = fmt::format("{:08X}", c.address);
    u8 byte = 0xEE;
    u16 half = 0xEEEE;
    u32 word = 0xEEEEEEEE;
    EXPECT_EQ(CPU::SafeReadMemoryByte(c.address, &byte), c.source != nullptr) << name;
    EXPECT_EQ(CPU::SafeReadMemoryHalfWord(c.address, &half), c.source != nullptr) << name;
    EXPECT_EQ(CPU::SafeReadMemoryWord(c.address, &word), c.source != nullptr) << name;
    if (c.source)
    {
      EXPECT_EQ(byte, c.source[0]) << name;
      EXPECT_EQ(half, c.source[0] | (c.source[1] << 8)) << name;
      EXPECT_EQ(word, LoadWord(c.source)) << name;
    }
    else
    {
      // A failed read leaves the value alone.
      EXPECT_EQ(byte, 0xEE) << name;
      EXPECT_EQ(word, 0xEEEEEEEEu) << name;
    }

    const u32 before = c.source ? LoadWord(c.source) : NONE;
    EXPECT_EQ(CPU::SafeWriteMemoryWord(c.address, 0x600DF00D), c.writable) << name;
    if (c.source)
    {
      EXPECT_EQ(LoadWord(c.source), c.writable ? 0x600DF00Du : before) << name;
    }
    EXPECT_EQ(CPU::SafeWriteMemoryByte(c.address, 0x42), c.writable) << name;
    EXPECT_EQ(CPU::SafeWriteMemoryHalfWord(c.address, 0x4242), c.writable) << name;
  }

  // Nothing of this touched the CPU's time or raised a bus error.
  EXPECT_EQ(CPU::g_state.pending_ticks, 0);
  EXPECT_FALSE(CPU::g_state.bus_error);
}

TEST(CPUSafeAccess, UnalignedAccessesSplit)
{
  Machine m;
  FillMemories();

  ASSERT_TRUE(CPU::SafeWriteMemoryWord(0x80000002, 0x11223344));
  u16 half;
  ASSERT_TRUE(CPU::SafeReadMemoryHalfWord(0x80000002, &half));
  EXPECT_EQ(half, 0x3344);
  ASSERT_TRUE(CPU::SafeReadMemoryHalfWord(0x80000004, &half));
  EXPECT_EQ(half, 0x1122);

  ASSERT_TRUE(CPU::SafeWriteMemoryWord(0x80000011, 0xA1B2C3D4));
  u32 word;
  ASSERT_TRUE(CPU::SafeReadMemoryWord(0x80000011, &word));
  EXPECT_EQ(word, 0xA1B2C3D4u);
  EXPECT_EQ(Bus::g_unprotected_ram[0x11], 0xD4);
  EXPECT_EQ(Bus::g_unprotected_ram[0x14], 0xA1);
  ASSERT_TRUE(CPU::SafeReadMemoryHalfWord(0x80000013, &half));
  EXPECT_EQ(half, 0xA1B2);

  // Across the end of the scratchpad: the part inside is written, the rest fails; the read fails as a whole.
  const u8 outside = CPU::g_state.scratchpad[0];
  EXPECT_FALSE(CPU::SafeWriteMemoryWord(0x1F8003FE, 0x99887766));
  EXPECT_EQ(CPU::g_state.scratchpad[0x3FE], 0x66);
  EXPECT_EQ(CPU::g_state.scratchpad[0x3FF], 0x77);
  EXPECT_EQ(CPU::g_state.scratchpad[0], outside);
  word = 0;
  EXPECT_FALSE(CPU::SafeReadMemoryWord(0x1F8003FE, &word));
  EXPECT_EQ(word, 0u);
  EXPECT_FALSE(CPU::SafeWriteMemoryHalfWord(0x1F8003FF, 0x1234));
  EXPECT_EQ(CPU::g_state.scratchpad[0x3FF], 0x34);

  // A BIOS word at an odd address reads as bytes.
  ASSERT_TRUE(CPU::SafeReadMemoryWord(0xBFC00001, &word));
  EXPECT_EQ(word, LoadWord(Bus::g_bios + 1));
}

TEST(CPUSafeAccess, CStrings)
{
  Machine m;
  std::memcpy(Bus::g_unprotected_ram + 0x100, "ABC", 4);
  std::memcpy(CPU::g_state.scratchpad + 0x3FC, "WXYZ", 4);

  static constexpr struct
  {
    u32 address;
    u32 max_length;
    bool ok;
    const char* value;
  } cases[] = {
      {0x80000100, 100, true, "ABC"}, {0x80000100, 2, true, "AB"},
      {0x80000100, 3, true, "ABC"},   {0x80000100, 0, true, "A"},  // the first byte is always taken
      {0x80000103, 0, true, ""},                                   // an empty string
      {0x1F8003FC, 100, false, ""},                                // runs off the end of the scratchpad
      {0x1F8003FC, 4, true, "WXYZ"},  {0x1F801000, 10, false, ""}, // I/O page
  };
  for (const auto& c : cases)
  {
    std::string value = "stale";
    EXPECT_EQ(CPU::SafeReadMemoryCString(c.address, &value, c.max_length), c.ok) << std::hex << c.address;
    EXPECT_EQ(value, c.value) << std::hex << c.address << " " << c.max_length;
  }
}

TEST(CPUSafeAccess, BlockTransfers)
{
  Machine m;
  FillMemories();
  ASSERT_EQ(Bus::g_ram_size, 0x200000u);
  const u8* ram = Bus::g_unprotected_ram;
  const u8* bios = Bus::g_bios;

  std::array<u8, 64> expected;
  const auto read = [](u32 address, u32 length)
  {
    std::array<u8, 64> out;
    out.fill(0xEE);
    const bool ok = CPU::SafeReadMemoryBytes(address, out.data(), length);
    return std::make_pair(ok, out);
  };

  // Inside RAM, through any segment and mirror.
  std::memcpy(expected.data(), ram + 0x1000, 64);
  for (const u32 address : {0x00001000u, 0x80201000u, 0xA0601000u})
    EXPECT_EQ(read(address, 64), std::make_pair(true, expected)) << std::hex << address;

  // Over the end of RAM into its next mirror: wraps to RAM offset 0.
  std::memcpy(expected.data(), ram + 0x1FFFF0, 16);
  std::memcpy(expected.data() + 16, ram, 48);
  EXPECT_EQ(read(0x801FFFF0, 64), std::make_pair(true, expected));

  // The scratchpad and the BIOS byte by byte.
  std::memcpy(expected.data(), CPU::g_state.scratchpad, 16);
  std::fill(expected.begin() + 16, expected.end(), 0xEE);
  EXPECT_EQ(read(0x1F800000, 16), std::make_pair(true, expected));

  // Ranges that end exactly at the top of a segment's window: the last BIOS bytes, not RAM's.
  std::memcpy(expected.data(), bios + 0x7FFF0, 16);
  EXPECT_EQ(read(0x9FC7FFF0, 16), std::make_pair(true, expected));
  EXPECT_EQ(read(0x1FFFFFF0, 16).first, false); // BIOS mirror beyond 512 KiB
  EXPECT_EQ(read(0x9FFFFFF0, 16).first, false);

  // RAM running into what follows its window fails at the first byte outside, after copying the rest.
  auto [ok, out] = read(0x807FFFF8, 16);
  EXPECT_FALSE(ok);
  EXPECT_EQ(0, std::memcmp(out.data(), ram + 0x1FFFF8, 8));

  // Writes: RAM as a block, the scratchpad byte by byte, and nothing to the BIOS.
  std::array<u8, 64> data;
  std::iota(data.begin(), data.end(), u8(1));
  ASSERT_TRUE(CPU::SafeWriteMemoryBytes(0xA03FFFE0, data.data(), 64)); // wraps past the end of 2 MiB
  EXPECT_EQ(0, std::memcmp(ram + 0x1FFFE0, data.data(), 32));
  EXPECT_EQ(0, std::memcmp(ram, data.data() + 32, 32));
  ASSERT_TRUE(CPU::SafeWriteMemoryBytes(0x1F8003C0, data.data(), 64));
  EXPECT_EQ(0, std::memcmp(CPU::g_state.scratchpad + 0x3C0, data.data(), 64));
  const u8 bios_byte = bios[0x7FFF0];
  EXPECT_FALSE(CPU::SafeWriteMemoryBytes(0x9FC7FFF0, data.data(), 16));
  EXPECT_EQ(bios[0x7FFF0], bios_byte);

  // A write ending at the top of KUSEG's first 512 MiB must not land in RAM.
  const u8 ram_tail = ram[0x1FFFF0];
  EXPECT_FALSE(CPU::SafeWriteMemoryBytes(0x1FFFFFF0, data.data(), 16));
  EXPECT_EQ(ram[0x1FFFF0], ram_tail);

  // Zero bytes always succeed.
  EXPECT_TRUE(CPU::SafeReadMemoryBytes(0xC0000000, out.data(), 0));
}

TEST(CPUSafeAccess, RAMStoresKeepCodePagesConsistent)
{
  Machine m;
  ASSERT_EQ(Bus::g_ram_size, 0x200000u);

  // The RAM mask applies: a store to 0x00200010 is RAM offset 0x10.
  ASSERT_TRUE(CPU::SafeWriteMemoryByte(0x00200010, 5));
  EXPECT_EQ(Bus::g_unprotected_ram[0x10], 5);

  // Page 3 holds code: rewriting what is there keeps it, a change invalidates it.
  ASSERT_TRUE(CPU::SafeWriteMemoryWord(0x80003000, 0x12345678));
  Bus::SetRAMCodePage(3);
  ASSERT_TRUE(CPU::SafeWriteMemoryWord(0x80003000, 0x12345678));
  EXPECT_TRUE(Bus::IsRAMCodePage(3));
  ASSERT_TRUE(CPU::SafeWriteMemoryHalfWord(0x80003002, 0x1234));
  EXPECT_TRUE(Bus::IsRAMCodePage(3));
  ASSERT_TRUE(CPU::SafeWriteMemoryWord(0xA0203004, 0x1));
  EXPECT_FALSE(Bus::IsRAMCodePage(3));

  Bus::SetRAMCodePage(4);
  const u8 same[4] = {0, 0, 0, 0};
  ASSERT_TRUE(CPU::SafeWriteMemoryBytes(0x1F800000, same, 4)); // scratchpad: no page of RAM involved
  EXPECT_TRUE(Bus::IsRAMCodePage(4));
  ASSERT_TRUE(CPU::SafeWriteMemoryByte(0x80004FFF, 0));
  EXPECT_TRUE(Bus::IsRAMCodePage(4));
  ASSERT_TRUE(CPU::SafeWriteMemoryByte(0x80004FFF, 7));
  EXPECT_FALSE(Bus::IsRAMCodePage(4));
}

TEST(CPUDirectAccess, PointersAndReadCosts)
{
  Machine m;
  const u8* ram = Bus::g_ram;
  const u8* pad = CPU::g_state.scratchpad;
  const u8* bios = Bus::g_bios;

  const struct
  {
    u32 address;
    MemoryAccessSize size;
    const u8* read;
    int ticks;
    const u8* write;
  } cases[] = {
      {0x80000100, MemoryAccessSize::Word, ram + 0x100, 4, ram + 0x100},
      {0xA01FFFFC, MemoryAccessSize::Byte, ram + 0x1FFFFC, 4, ram + 0x1FFFFC},
      // A mirror of RAM, which the RAM-size register may unmap while generated code runs, is no direct access.
      {0xA0200100, MemoryAccessSize::Byte, nullptr, -1, nullptr},
      {0x00700100, MemoryAccessSize::Word, nullptr, -1, nullptr},
      {0x1F800010, MemoryAccessSize::Word, pad + 0x10, 0, pad + 0x10},
      {0xBF800010, MemoryAccessSize::Word, pad + 0x10, 0, pad + 0x10}, // KSEG1 included here
      {0xBFC00100, MemoryAccessSize::Word, bios + 0x100, 24, nullptr},
      {0xBFC00100, MemoryAccessSize::HalfWord, bios + 0x100, 12, nullptr},
      {0x9FC00101, MemoryAccessSize::Byte, bios + 0x101, 6, nullptr},
      {0x1FC80000, MemoryAccessSize::Word, nullptr, -1, nullptr},
      {0x1F801070, MemoryAccessSize::Word, nullptr, -1, nullptr},
      {0x20000100, MemoryAccessSize::Word, nullptr, -1, nullptr},
      {0xC0000100, MemoryAccessSize::Word, nullptr, -1, nullptr},
  };
  for (const auto& c : cases)
  {
    int ticks = -1;
    EXPECT_EQ(CPU::GetDirectReadMemoryPointer(c.address, c.size, &ticks), c.read) << std::hex << c.address;
    EXPECT_EQ(ticks, c.ticks) << std::hex << c.address;
    EXPECT_EQ(CPU::GetDirectReadMemoryPointer(c.address, c.size, nullptr), c.read) << std::hex << c.address;
    EXPECT_EQ(CPU::GetDirectWriteMemoryPointer(c.address, c.size), c.write) << std::hex << c.address;
  }
}
