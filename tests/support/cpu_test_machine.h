// A console of CPU, bus and scheduler for running small guest programs in tests.
#pragma once

#include "core/cpu/cpu_core.h"
#include "core/hw/bus.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace CPUTest
{

// Instruction encoders for hand-written test code.
namespace Asm
{
constexpr u32 R(u32 rs, u32 rt, u32 rd, u32 shamt, u32 funct)
{
  return (rs << 21) | (rt << 16) | (rd << 11) | (shamt << 6) | funct;
}
constexpr u32 I(u32 op, u32 rs, u32 rt, u32 imm)
{
  return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
constexpr u32 NOP = 0;
constexpr u32 ADDIU(u32 rt, u32 rs, u32 imm)
{
  return I(0x09, rs, rt, imm);
}
constexpr u32 ADDI(u32 rt, u32 rs, u32 imm)
{
  return I(0x08, rs, rt, imm);
}
constexpr u32 ORI(u32 rt, u32 rs, u32 imm)
{
  return I(0x0D, rs, rt, imm);
}
constexpr u32 LUI(u32 rt, u32 imm)
{
  return I(0x0F, 0, rt, imm);
}
constexpr u32 ADDU(u32 rd, u32 rs, u32 rt)
{
  return R(rs, rt, rd, 0, 0x21);
}
constexpr u32 LW(u32 rt, u32 base, u32 off)
{
  return I(0x23, base, rt, off);
}
constexpr u32 LB(u32 rt, u32 base, u32 off)
{
  return I(0x20, base, rt, off);
}
constexpr u32 LH(u32 rt, u32 base, u32 off)
{
  return I(0x21, base, rt, off);
}
constexpr u32 SW(u32 rt, u32 base, u32 off)
{
  return I(0x2B, base, rt, off);
}
constexpr u32 SH(u32 rt, u32 base, u32 off)
{
  return I(0x29, base, rt, off);
}
constexpr u32 SB(u32 rt, u32 base, u32 off)
{
  return I(0x28, base, rt, off);
}
constexpr u32 JR(u32 rs)
{
  return R(rs, 0, 0, 0, 0x08);
}
constexpr u32 J(u32 target)
{
  return (0x02u << 26) | ((target >> 2) & 0x3FFFFFF);
}
constexpr u32 BEQ(u32 rs, u32 rt, s32 words)
{
  return I(0x04, rs, rt, static_cast<u32>(words));
}
constexpr u32 SYSCALL = 0x0000000C;
constexpr u32 BREAK = 0x0000000D;
constexpr u32 MTC0(u32 rt, u32 rd)
{
  return (0x10u << 26) | (4u << 21) | (rt << 16) | (rd << 11);
}
constexpr u32 MFC0(u32 rt, u32 rd)
{
  return (0x10u << 26) | (rt << 16) | (rd << 11);
}
constexpr u32 RFE = 0x42000010;
} // namespace Asm

// Guest accesses through the console's handler table, as the CPU makes them outside cache isolation.
template<MemoryAccessSize size>
u32 BusRead(u32 address)
{
  void** block = Bus::GetMemoryHandlers(false, false)->windows[static_cast<u32>(size)][0][address >> 22];
  return reinterpret_cast<Bus::MemoryReadHandler>(block[(address >> 12) & 0x3FF])(address);
}

template<MemoryAccessSize size>
void BusWrite(u32 address, u32 value)
{
  void** block = Bus::GetMemoryHandlers(false, false)->windows[static_cast<u32>(size)][1][address >> 22];
  reinterpret_cast<Bus::MemoryWriteHandler>(block[(address >> 12) & 0x3FF])(address, value);
}

class Machine
{
public:
  Machine();
  ~Machine();

  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Copies a boot-ROM image (at most 512 KiB) and resets the CPU to its first word.
  void LoadBIOS(std::span<const u8> image);
  // Places words at a BIOS or RAM address and resets the CPU to the reset vector.
  void PokeBIOSWords(u32 offset, std::initializer_list<u32> words);
  void PokeRAMWords(u32 address, std::initializer_list<u32> words);

  u32 ReadRAMWord(u32 address) const;

  // Runs until done() holds or max_ticks have passed (checked every few hundred ticks). True when done.
  bool Run(u32 max_ticks, const std::function<bool()>& done);
  // Runs a fixed number of ticks.
  void RunTicks(u32 ticks);

  // Loads the boot-ROM test program tests/programs/<name> (its .rom); fails when it is missing or no ROM.
  ::testing::AssertionResult LoadTestProgram(std::string_view name);
  // Loads it, then runs until the word at done_address holds done_value.
  ::testing::AssertionResult BootTestProgram(std::string_view name, u32 done_address, u32 done_value,
                                             u32 max_ticks = 2000000);
};

// One word of a test program's result table.
struct ProgramResult
{
  const char* name;
  u32 offset;
  u32 expected;
};

// Checks each result word of the table at table_address.
void ExpectProgramResults(const Machine& m, u32 table_address, std::initializer_list<ProgramResult> results);

} // namespace CPUTest
