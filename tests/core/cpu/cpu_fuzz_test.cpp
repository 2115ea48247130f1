// Random instruction streams give the interpreter's architectural state under every other execution mode, and the
// fuzzer notices a translation that is wrong.
#include "core/seams/newrec_seams.h"
#include "core/seams/recompiler_seams.h"
#include "core/system/settings.h"

#include "support/cpu_fuzzer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace CPUFuzz;

namespace
{

// Fixed seeds for CI; tests/fuzz's cpu_fuzz runs any number of others.
constexpr u64 FIRST_SEED = 1;
constexpr u32 SEED_COUNT = 120;

class CPUFuzzTest : public ::testing::TestWithParam<std::tuple<CPUExecutionMode, bool>>
{
};

TEST_P(CPUFuzzTest, FixedSeedsMatchTheInterpreter)
{
  const auto& [mode, exceptions] = GetParam();
  const std::optional<Failure> failure = CheckSeeds(FIRST_SEED, SEED_COUNT, Config{mode, exceptions});
  if (failure)
  {
    ADD_FAILURE() << "seed " << failure->seed << " differs:\n"
                  << failure->differences << "shortest failing stream:\n"
                  << failure->shortest;
  }
}

// Seeds past the fixed range that found faults once (a syscall or break in a delay slot, unaligned loads and stores
// corrupting a register, an rfe unmasking an interrupt), under every fastmem mode.
constexpr u64 SEEDS_THAT_FOUND_FAULTS[] = {20827, 22916, 29477, 42441};

TEST_P(CPUFuzzTest, SeedsThatFoundFaultsMatchTheInterpreter)
{
  const auto& [mode, exceptions] = GetParam();
  for (const CPUFastmemMode fastmem : {CPUFastmemMode::Disabled, CPUFastmemMode::MMap, CPUFastmemMode::LUT})
  {
    for (const u64 seed : SEEDS_THAT_FOUND_FAULTS)
    {
      const std::optional<Failure> failure = CheckSeeds(seed, 1, Config{mode, exceptions, fastmem});
      if (failure)
      {
        ADD_FAILURE() << "seed " << failure->seed << " (fastmem " << Settings::GetCPUFastmemModeName(fastmem)
                      << ") differs:\n"
                      << failure->differences << "shortest failing stream:\n"
                      << failure->shortest;
      }
    }
  }
}

// Streams that reach RAM through every segment and its mirrors while they change the RAM-size register, and merge
// with LWL/LWR into a register a load is still bringing in, under every fastmem mode.
constexpr u32 MEMORY_MAP_SEED_COUNT = 200;

TEST_P(CPUFuzzTest, MemoryMapSeedsMatchTheInterpreter)
{
  const auto& [mode, exceptions] = GetParam();
  for (const CPUFastmemMode fastmem : {CPUFastmemMode::Disabled, CPUFastmemMode::MMap, CPUFastmemMode::LUT})
  {
    const std::optional<Failure> failure =
        CheckSeeds(FIRST_SEED, MEMORY_MAP_SEED_COUNT, Config{mode, exceptions, fastmem, true});
    if (failure)
    {
      ADD_FAILURE() << "seed " << failure->seed << " (fastmem " << Settings::GetCPUFastmemModeName(fastmem)
                    << ") differs:\n"
                    << failure->differences << "shortest failing stream:\n"
                    << failure->shortest;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CPUFuzzTest, ::testing::Combine(::testing::ValuesIn(kModes), ::testing::Bool()),
                         [](const auto& info)
                         {
                           return std::string(ModeName(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) ? "_exceptions" : "_no_exceptions");
                         });

// Shrunk streams of seeds that differed, as the fuzzer printed them, under every mode and fastmem mode.
TEST(CPUFuzz, FaultsTheFuzzerFound)
{
  struct FaultStream
  {
    const char* name;
    std::vector<u32> words;
    bool exceptions;
    std::vector<std::pair<u32, u32>> gpr; // registers that differ from zero besides s6/s7
    std::vector<std::pair<u32, u8>> ram;  // bytes of the RAM data area
  };
  const FaultStream streams[] = {
      // Seed 22916: the two reads of r0 for the lwl merges held their registers, and the swr ran out of registers
      // and stored another register's value.
      {"lwl zero, lwl zero, lbu, swr",
       {0x8AE0007B /* lwl zero, 123(s7) */, 0x8AC00099 /* lwl zero, 153(s6) */, 0x92CB004D /* lbu t3, 77(s6) */,
        0xBAC70035 /* swr a3, 53(s6) */},
       false,
       {{7, 0xFFFFFFFE}, {11, 0xFFFFFFFE}},
       {{0x4D, 0xFF}, {0x34, 0x16}}},
      {"lwr zero, lwr zero, lbu, swr",
       {0x9AE0007B /* lwr zero, 123(s7) */, 0x9AC00099 /* lwr zero, 153(s6) */, 0x92CB004D /* lbu t3, 77(s6) */,
        0xBAC70035 /* swr a3, 53(s6) */},
       false,
       {{7, 0xFFFFFFFE}, {11, 0xFFFFFFFE}},
       {{0x4D, 0xFF}, {0x34, 0x16}}},
  };
  for (const FaultStream& f : streams)
  {
    Stream s;
    for (const u32 w : f.words)
      s.units.push_back(Unit{{w}});
    for (const auto& [reg, value] : f.gpr)
      s.gpr[reg] = value;
    s.gpr[22] = RAM_DATA_ADDRESS;
    s.gpr[23] = SCRATCHPAD_DATA_ADDRESS;
    for (const auto& [offset, value] : f.ram)
      s.ram[offset] = value;
    for (const CPUExecutionMode mode : kModes)
    {
      for (const CPUFastmemMode fastmem : {CPUFastmemMode::Disabled, CPUFastmemMode::MMap, CPUFastmemMode::LUT})
      {
        SCOPED_TRACE(std::string(f.name) + ", " + ModeName(mode) + ", fastmem " +
                     Settings::GetCPUFastmemModeName(fastmem));
        EXPECT_EQ(Check(s, Config{mode, f.exceptions, fastmem}), "") << Describe(s);
      }
    }
  }
}

// A delay slot that is no instruction ends the block before its branch is done: the reserved-instruction exception
// must still come from the delay slot (EPC at the branch, BD set, BT when taken).
TEST(CPUFuzz, ReservedWordsInDelaySlotsRaiseFromTheSlot)
{
  constexpr u32 RESERVED_OP = 0xFC000000;                 // primary opcode 63
  constexpr u32 RESERVED_FUNCT = 0x00000001;              // SPECIAL function 1
  constexpr u32 SET_T1 = 0x24090001, SET_T2 = 0x240A0002; // addiu t1, zero, 1; addiu t2, zero, 2
  struct Case
  {
    const char* name;
    u32 branch;
    Unit::Fix fix;
    u32 slot;
  };
  const Case cases[] = {
      {"beq taken", 0x10000000, Unit::Fix::Branch16, RESERVED_OP},
      {"bne not taken", 0x14000000, Unit::Fix::Branch16, RESERVED_OP},
      {"bgez taken", 0x04010000, Unit::Fix::Branch16, RESERVED_FUNCT},
      {"j", 0x08000000, Unit::Fix::Jump26, RESERVED_FUNCT},
      {"jal", 0x0C000000, Unit::Fix::Jump26, RESERVED_OP},
  };
  for (const Case& c : cases)
  {
    Stream s;
    s.units.push_back(Unit{{SET_T1}});
    s.units.push_back(Unit{{c.branch, c.slot}, c.fix, 1});
    s.units.push_back(Unit{{SET_T2}});
    s.units.push_back(Unit{{SET_T2}});
    const Outcome reference = CPUFuzz::Run(s, Config{CPUExecutionMode::Interpreter, false});
    ASSERT_TRUE(reference.finished) << c.name;
    EXPECT_EQ((reference.cause >> 2) & 0x1F, 10u) << c.name;
    EXPECT_NE(reference.cause & 0x80000000u, 0u) << c.name;
    EXPECT_EQ(reference.epc, CODE_ADDRESS + 4) << c.name;
    for (const CPUExecutionMode mode : kModes)
    {
      SCOPED_TRACE(std::string(c.name) + ", " + ModeName(mode));
      EXPECT_EQ(Compare(reference, CPUFuzz::Run(s, Config{mode, false})), "") << Describe(s);
    }
  }
}

TEST(CPUFuzz, AWrongTranslationIsCaughtAndShrunk)
{
  NewRecSeams::swap_subu_operands = true;
  const std::optional<Failure> failure = CheckSeeds(FIRST_SEED, SEED_COUNT, Config{CPUExecutionMode::NewRec, true});
  NewRecSeams::swap_subu_operands = false;

  ASSERT_TRUE(failure.has_value()) << "a subu computing rt - rs went unnoticed";
  EXPECT_FALSE(failure->differences.empty());
  EXPECT_NE(failure->shortest.find("subu"), std::string::npos) << failure->shortest;
  // Shrinking leaves little beyond the subu: the registers line, a few instructions and the closing syscall.
  EXPECT_LE(std::count(failure->shortest.begin(), failure->shortest.end(), '\n'), 8) << failure->shortest;
}

TEST(CPUFuzz, AWrongRecompilerTranslationIsCaught)
{
  RecompilerSeams::swap_subu_operands = true;
  const std::optional<Failure> failure =
      CheckSeeds(FIRST_SEED, SEED_COUNT, Config{CPUExecutionMode::Recompiler, false});
  RecompilerSeams::swap_subu_operands = false;

  ASSERT_TRUE(failure.has_value()) << "a subu computing rt - rs went unnoticed";
  EXPECT_NE(failure->shortest.find("subu"), std::string::npos) << failure->shortest;
}

TEST(CPUFuzz, StreamsCoverTheInstructionFamilies)
{
  // Primary opcodes, and SPECIAL functions as 0x100 + funct.
  std::set<u32> seen;
  for (u64 seed = FIRST_SEED; seed < FIRST_SEED + SEED_COUNT; seed++)
  {
    for (const u32 w : Layout(Generate(seed, true)))
      seen.insert((w >> 26) == 0 ? 0x100 + (w & 0x3F) : (w >> 26));
  }
  const struct
  {
    const char* name;
    u32 key;
  } families[] = {
      {"addu", 0x121},  {"add", 0x120},  {"sub", 0x122},  {"slt", 0x12A},  {"sllv", 0x104}, {"sra", 0x103},
      {"mult", 0x118},  {"divu", 0x11B}, {"mfhi", 0x110}, {"mtlo", 0x113}, {"jr", 0x108},   {"jalr", 0x109},
      {"regimm", 0x01}, {"j", 0x02},     {"jal", 0x03},   {"beq", 0x04},   {"bgtz", 0x07},  {"addi", 0x08},
      {"lui", 0x0F},    {"cop0", 0x10},  {"cop2", 0x12},  {"lb", 0x20},    {"lwl", 0x22},   {"lw", 0x23},
      {"lwr", 0x26},    {"sb", 0x28},    {"swl", 0x2A},   {"sw", 0x2B},    {"swr", 0x2E},   {"lwc2", 0x32},
      {"swc2", 0x3A},
  };
  for (const auto& f : families)
    EXPECT_TRUE(seen.count(f.key)) << f.name;
}

TEST(CPUFuzz, DelaySlotsHoldSyscallsAndBreaks)
{
  bool syscall = false, brk = false;
  for (u64 seed = FIRST_SEED; seed < FIRST_SEED + SEED_COUNT; seed++)
  {
    for (const Unit& u : Generate(seed, true).units)
    {
      if (u.fix == Unit::Fix::None)
        continue;
      syscall |= (u.words.back() == 0x0000000C);
      brk |= (u.words.back() == 0x0000000D);
    }
  }
  EXPECT_TRUE(syscall);
  EXPECT_TRUE(brk);
}

TEST(CPUFuzz, SanitizedStreamsEndWithoutOverflowOrAddressErrors)
{
  for (u64 seed = FIRST_SEED; seed < FIRST_SEED + 20; seed++)
  {
    const Outcome o = CPUFuzz::Run(Sanitize(Generate(seed, true)), Config{CPUExecutionMode::Interpreter, false});
    ASSERT_TRUE(o.finished) << seed;
    const u32 code = (o.cause >> 2) & 0x1F;
    EXPECT_TRUE(code != 4 && code != 5 && code != 12) << "seed " << seed << " excode " << code;
  }
}

} // namespace
