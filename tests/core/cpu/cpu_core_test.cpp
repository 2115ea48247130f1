/*
 * Tests the CPU core through three routes: short programs poked into BIOS or RAM and run until a
 * marker word appears, single instruction words executed directly, and saved CPU states whose
 * bytes are edited before loading. The exception tests install a handler that records the
 * coprocessor 0 registers in RAM, run to its marker, then compare the recorded words. The state
 * tests depend on fixed byte offsets, so a change to the saved layout means changing the offsets
 * and the version number passed with them. The routes share the globals CPU::g_state and
 * g_settings, which is why a test builds its machine or boots its system before it touches them.
 * Two larger programs, run from a boot ROM or an executable, leave tables of results that are
 * checked by offset.
 */
#include "core/cpu/cpu_core.h"

#include "util/state_wrapper.h"

#include "core/hw/bus.h"
#include "core/system/settings.h"
#include "core/system/system_fixture.h"

#include "programs/code_fetch/code_fetch.h"
#include "programs/cpu_ops/cpu_ops.h"
#include "programs/test_programs.h"
#include "support/cpu_test_machine.h"
#include "support/log_recorder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace CPUTest;
using namespace CPUTest::Asm;

namespace
{

enum : u32
{
  zero = 0,
  at = 1,
  v0 = 2,
  t0 = 8,
  t1 = 9,
  t2 = 10,
  s0 = 16,
  k0 = 26,
  k1 = 27,
  ra = 31
};

// Exception handler at 0x80000080: stores EPC, CAUSE, BadVaddr and TAR at 0x300..0x30C, then a done marker.
constexpr u32 HANDLER_DONE = 0x0D0E0D0E;
// The marker is stored last, so once it shows at 0x310 the four recorded words are already in
// place. The final BEQ branches to itself: the handler never returns, and the registers keep what
// they held at the exception apart from at, k0 and k1.
void InstallRecordingHandler(Machine& m, u32 address)
{
  // MFC0 has a load delay, so each pair is ordered to leave one instruction between reading a
  // register and storing it. A SW placed right after its MFC0 would store the old value.
  const u32 words[] = {MFC0(k0, 14),
                       MFC0(k1, 13),
                       LUI(at, 0x8000),
                       SW(k0, at, 0x300),
                       SW(k1, at, 0x304),
                       MFC0(k0, 8),
                       MFC0(k1, 6),
                       SW(k0, at, 0x308),
                       SW(k1, at, 0x30C),
                       LUI(k0, HANDLER_DONE >> 16),
                       ORI(k0, k0, HANDLER_DONE & 0xFFFF),
                       SW(k0, at, 0x310),
                       BEQ(zero, zero, -1),
                       NOP};
  // Dropping the top three address bits makes the segments comparable: 0xBFC00180 becomes
  // 0x1FC00180 and goes to the BIOS, while 0x80000080 becomes 0x80 and goes to RAM.
  if ((address & 0x1FFFFFFF) >= Bus::BIOS_BASE)
    std::memcpy(Bus::g_bios + (address & Bus::BIOS_MASK), words, sizeof(words));
  else
    std::memcpy(Bus::g_ram + (address & Bus::g_ram_mask), words, sizeof(words));
}

// Holds the registers as raw words and decodes CAUSE on demand. A CAUSE of 0xC0000018, for
// example, gives ExcCode 6 with both BD and BT set.
struct ExceptionRecord
{
  u32 epc, cause, bad_vaddr, tar;
  u32 ExcCode() const { return (cause >> 2) & 31; }
  bool BD() const { return (cause >> 31) != 0; }
  bool BT() const { return ((cause >> 30) & 1) != 0; }
};

// Needs the recording handler at the vector the program will reach. A run that never gets there
// fails the expectation but still returns whatever RAM holds, so the caller's checks then fail as
// well. The order of the reads must match the order of the fields.
ExceptionRecord RunToHandler(Machine& m)
{
  EXPECT_TRUE(m.Run(200000, [&] { return m.ReadRAMWord(0x310) == HANDLER_DONE; }));
  return {m.ReadRAMWord(0x300), m.ReadRAMWord(0x304), m.ReadRAMWord(0x308), m.ReadRAMWord(0x30C)};
}

} // namespace

TEST(CPUCore, ResetStartsAtTheFirstBIOSWord)
{
  Machine m;
  m.PokeBIOSWords(0, {LUI(t0, 0x1234)});
  const CPU::State& s = CPU::g_state;
  EXPECT_EQ(s.pc, 0xBFC00000u);
  EXPECT_EQ(s.npc, 0xBFC00004u);
  // The word is poked after the machine is built, yet both instruction fields must show it: the
  // check covers the word already fetched, not just memory.
  EXPECT_EQ(s.next_instruction.bits, LUI(t0, 0x1234));
  EXPECT_EQ(s.current_instruction.bits, LUI(t0, 0x1234));
  EXPECT_EQ(s.cop0_regs.sr, 0u);
  EXPECT_EQ(s.cop0_regs.prid, 2u);
  EXPECT_EQ(s.pending_ticks, 0);
  // Reg::count in a load delay slot means that no load is in flight.
  EXPECT_EQ(s.load_delay_reg, CPU::Reg::count);
  EXPECT_EQ(s.next_load_delay_reg, CPU::Reg::count);
  // This is the tag of a line that holds nothing, the same value the state tests below expect of
  // an emptied cache.
  EXPECT_EQ(s.icache_tags[0], 0x0000000Fu);
}

TEST(CPUCore, BootROMProgramResults)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Machine m;
  ASSERT_TRUE(m.BootTestProgram("cpu_ops", CPU_OPS_TABLE + R_DONE, CPU_OPS_DONE_VALUE));

  // Exception code 12 in place gives 0x30. The whole CAUSE word is compared, so BD, BT and the
  // pending interrupt bits must be clear too.
  static constexpr u32 OV_CAUSE = 12u << 2;
  // Division never raises. Dividing by zero leaves the dividend in hi and puts 1 in lo for a
  // negative dividend or all ones otherwise. The most negative number over -1 does not fit, so lo
  // keeps 0x80000000 with remainder 0. Quotients round towards zero: -7 / 2 is -3 with remainder
  // -1.
  ExpectProgramResults(m, CPU_OPS_TABLE,
                       {
                           {"load delay slot sees old value", R_LD_OLD, 7},
                           {"load arrives afterwards", R_LD_NEW, 0x11111111},
                           {"write in delay slot wins", R_LD_WIN, 5},
                           {"second load's slot sees neither", R_LD2_A, 0},
                           {"only second load arrives", R_LD2_B, 0x22222222},
                           {"LWR then LWL merge", R_LWLR, 0x04030201},
                           {"LWL alone", R_LWL1, 0x0100BBBB},
                           {"SWL", R_SWL, 0x1122AABB},
                           {"SWR", R_SWR, 0xBBCCDD44},
                           {"DIV min/-1 lo", R_DIV_MIN_LO, 0x80000000},
                           {"DIV min/-1 hi", R_DIV_MIN_HI, 0},
                           {"DIV -7/0 lo", R_DIV0_NEG_LO, 1},
                           {"DIV -7/0 hi", R_DIV0_NEG_HI, static_cast<u32>(-7)},
                           {"DIV 7/0 lo", R_DIV0_POS_LO, 0xFFFFFFFF},
                           {"DIVU 7/0 lo", R_DIVU0_LO, 0xFFFFFFFF},
                           {"DIVU 7/0 hi", R_DIVU0_HI, 7},
                           {"DIV -7/2 lo", R_DIV_LO, static_cast<u32>(-3)},
                           {"DIV -7/2 hi", R_DIV_HI, static_cast<u32>(-1)},
                           {"MULT hi", R_MULT_HI, 0xFFFFFFED},
                           {"MULT lo", R_MULT_LO, 0xCBA98800},
                           {"MULTU hi", R_MULTU_HI, 0xFFFFFFFE},
                           {"MULTU lo", R_MULTU_LO, 1},
                           {"BLTZAL ra taken on old ra", R_BLTZAL_PATH, 1},
                           {"BLTZAL links", R_BLTZAL_RA, 0},
                           {"BGEZAL ra not taken on old ra", R_BGEZAL_PATH, 2},
                           {"BGEZAL links", R_BGEZAL_RA, 0},
                           {"ADD overflow keeps rd", R_ADD_DEST, 0x5A5A},
                           {"ADD overflow cause", R_ADD_CAUSE, OV_CAUSE},
                           {"ADD overflow EPC", R_ADD_EPC, 0},
                           {"ADDI overflow keeps rt", R_ADDI_DEST, 0x6B6B},
                           {"ADDI overflow cause", R_ADDI_CAUSE, OV_CAUSE},
                           {"ADDI overflow EPC", R_ADDI_EPC, 0},
                           {"SUB overflow keeps rd", R_SUB_DEST, 0x7C7C},
                           {"SUB overflow cause", R_SUB_CAUSE, OV_CAUSE},
                           {"SUB overflow EPC", R_SUB_EPC, 0},
                           {"exceptions taken", R_EXC_COUNT, 3},
                       });
}

TEST(CPUCore, SyscallAndBreakVectorWithTheirCodes)
{
  static constexpr struct
  {
    u32 word;
    u32 code;
  } cases[] = {{SYSCALL, 8}, {BREAK, 9}};
  for (const auto& c : cases)
  {
    Machine m;
    // A reset leaves sr at 0, so BEV is clear and the exception goes to the vector in RAM.
    InstallRecordingHandler(m, 0x80000080);
    // The leading NOP puts the tested word at 0xBFC00004, so an EPC that merely kept the reset
    // address or pointed past the instruction would be noticed.
    m.PokeBIOSWords(0, {NOP, c.word, NOP});
    const ExceptionRecord r = RunToHandler(m);
    EXPECT_EQ(r.ExcCode(), c.code);
    EXPECT_EQ(r.epc, 0xBFC00004u);
    EXPECT_FALSE(r.BD());
  }
}

TEST(CPUCore, BEVVectorsToTheBIOS)
{
  Machine m;
  InstallRecordingHandler(m, 0xBFC00180);
  // 0x0040 in the upper half sets bit 22 of sr, which is BEV. The SYSCALL is the fourth word,
  // hence the EPC of 0xBFC0000C.
  m.PokeBIOSWords(0, {LUI(t0, 0x0040), MTC0(t0, 12), NOP, SYSCALL});
  const ExceptionRecord r = RunToHandler(m);
  EXPECT_EQ(r.ExcCode(), 8u);
  EXPECT_EQ(r.epc, 0xBFC0000Cu);
  EXPECT_EQ(CPU::g_state.cop0_regs.sr & (1u << 22), 1u << 22);
}

TEST(CPUCore, JumpToOddAddressRaisesAdELWithoutTheDelaySlot)
{
  Machine m;
  InstallRecordingHandler(m, 0x80000080);
  m.PokeBIOSWords(0, {LUI(t0, 0x8000), ORI(t0, t0, 0x1001), JR(t0), ADDIU(s0, zero, 1)});
  const ExceptionRecord r = RunToHandler(m);
  EXPECT_EQ(r.ExcCode(), 4u);
  // The exception belongs to the target, not to the JR at 0xBFC00008, so EPC and BadVaddr both
  // hold the odd address. The ADDIU in the delay slot must not have run, which s0 still being 0
  // shows.
  EXPECT_EQ(r.epc, 0x80001001u);
  EXPECT_EQ(r.bad_vaddr, 0x80001001u);
  EXPECT_FALSE(r.BD());
  EXPECT_EQ(CPU::g_state.regs.s0, 0u);
}

TEST(CPUCore, FetchFromUnmappedSpaceRaisesIBE)
{
  // Segment 1 (0x20000000) cannot be fetched: the exception belongs to the delay slot, BD and BT set.
  {
    Machine m;
    InstallRecordingHandler(m, 0x80000080);
    m.PokeBIOSWords(0, {LUI(t0, 0x2000), JR(t0), ADDIU(s0, zero, 1)});
    const ExceptionRecord r = RunToHandler(m);
    EXPECT_EQ(r.ExcCode(), 6u);
    EXPECT_TRUE(r.BD());
    EXPECT_TRUE(r.BT());
    // With BD set, EPC points one word before the faulting address: 0x20000000 - 4 = 0x1FFFFFFC.
    // TAR is expected to hold the address of the ADDIU after the JR.
    EXPECT_EQ(r.epc, 0x1FFFFFFCu);
    EXPECT_EQ(r.tar, 0xBFC00008u);
    EXPECT_EQ(CPU::g_state.regs.s0, 0u);
  }

  // KSEG1 with no memory behind the physical address: EPC is the physical address, no BD.
  {
    Machine m;
    InstallRecordingHandler(m, 0x80000080);
    m.PokeBIOSWords(0, {LUI(t0, 0xBF90), JR(t0), NOP});
    const ExceptionRecord r = RunToHandler(m);
    EXPECT_EQ(r.ExcCode(), 6u);
    EXPECT_FALSE(r.BD());
    // 0xBF900000 without its segment bits is 0x1F900000.
    EXPECT_EQ(r.epc, 0x1F900000u);
  }
}

TEST(CPUCore, UnmappedIOReadRaisesDBEAndLogs)
{
  ScopedLogRecorder log;
  Machine m;
  InstallRecordingHandler(m, 0x80000080);
  // t1 starts at 0x77 so that a failed load which still wrote its register would show. The address
  // read is 0x1F800000 + 0x1400 = 0x1F801400.
  m.PokeBIOSWords(0, {LUI(t0, 0x1F80), ADDIU(t1, zero, 0x77), LW(t1, t0, 0x1400), NOP, NOP});
  const ExceptionRecord r = RunToHandler(m);
  EXPECT_EQ(r.ExcCode(), 7u);
  EXPECT_EQ(r.epc, 0xBFC00008u);
  EXPECT_EQ(CPU::g_state.regs.t1, 0x77u);
  // The logged pc is one word past the EPC, because pc has already moved on to the next
  // instruction while the load at 0xBFC00008 executes.
  const auto message = log.Find("Invalid word read at address 0x1F801400, pc 0xBFC0000C");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->level, LOGLEVEL_ERROR);
  EXPECT_EQ(message->function, "UnknownReadHandler");
}

namespace
{

// Byte positions in a "CPU" section of the current version.
enum : size_t
{
  // The state opens with five words: pending_ticks, downcount, then the multiply, GTE and RAM
  // write completion ticks. The GTE tick is word 3, which is byte 12.
  STATE_GTE_TICK = 12,
  STATE_RAM_WRITE_TICK = 16,
  // Five words of counters and 34 registers come first: 39 * 4 = 156. npc follows at 160.
  STATE_PC = 156,
  // Three words start here: the next instruction, the current instruction and the current
  // instruction's pc. They end at 220, where the flags begin.
  STATE_NEXT_INSTRUCTION = 208,
  STATE_BOOLS = 220, // current/next delay-slot and branch flags, exception_raised
  STATE_BUS_ERROR = 225,
  // The fields are packed without padding: the first value is at +1, the second register at +5 and
  // its value at +6.
  STATE_LOAD_DELAY = 226, // u8 reg, u32 value, u8 next reg, u32 next value
  STATE_ICACHE = 1520,
  // 256 tags of four bytes and 4096 bytes of instructions, 5120 in all. One byte, the
  // execution-mode flag, follows.
  STATE_ICACHE_SIZE = 256 * 4 + 4096,
};

// The buffer is larger than the state and is cut to what was written, so comparing two results
// compares only state bytes. The version must stay the one the STATE_ offsets describe.
std::vector<u8> SaveCPUState()
{
  std::vector<u8> data(64 * 1024);
  StateWrapper writer(std::span<u8>(data), StateWrapper::Mode::Write, 96);
  EXPECT_TRUE(CPU::DoState(writer));
  data.resize(writer.GetPosition());
  return data;
}

// The version decides which fields DoState looks for, so the bytes have to be cut to that
// version's layout beforehand. The load goes into the global CPU state.
bool LoadCPUState(std::vector<u8> data, u32 version)
{
  StateWrapper reader(std::span<u8>(data), StateWrapper::Mode::Read, version);
  return CPU::DoState(reader);
}

// Copies the bytes instead of casting, because positions such as STATE_LOAD_DELAY + 1 are not word
// aligned. The caller keeps pos + 4 within the data.
u32 StateWord(const std::vector<u8>& data, size_t pos)
{
  u32 value;
  std::memcpy(&value, data.data() + pos, sizeof(value));
  return value;
}

} // namespace

TEST(CPUCore, StateRoundTripsAndRefusesBadValues)
{
  Machine m;
  // The program ends in a branch to itself, so it can run for longer than its few instructions
  // need without leaving the poked words.
  m.PokeBIOSWords(0, {LUI(t0, 0x8000), ORI(t1, zero, 0x4321), SW(t1, t0, 0x40), LW(t2, t0, 0x40), ADDIU(t0, t0, 4),
                      BEQ(zero, zero, -1), NOP});
  m.RunTicks(3000);

  const std::vector<u8> first = SaveCPUState();

  // Reading back and writing again gives the same bytes.
  ASSERT_TRUE(LoadCPUState(first, 96));
  EXPECT_EQ(SaveCPUState(), first);

  // pending_ticks is word 0; npc is word 40 (after downcount, three completion ticks, 34 registers and pc).
  const auto patched = [&](size_t word, u32 value)
  {
    std::vector<u8> copy = first;
    std::memcpy(copy.data() + word * 4, &value, 4);
    return copy;
  };
  // 33868800 is the largest pending tick count accepted. One more is refused, and so is a negative
  // count.
  EXPECT_TRUE(LoadCPUState(patched(0, 33868800), 96));
  EXPECT_FALSE(LoadCPUState(patched(0, 33868801), 96));
  EXPECT_FALSE(LoadCPUState(patched(0, static_cast<u32>(-1)), 96));
  // An npc that is not word aligned is refused.
  EXPECT_FALSE(LoadCPUState(patched(40, 0x80010002), 96));

  // A version-71 state has no completion tick: it is the same state with those three words removed.
  std::vector<u8> v71 = first;
  // Bytes 8 to 19 are the three completion ticks, after pending_ticks and downcount.
  v71.erase(v71.begin() + 8, v71.begin() + 20);
  // Nonzero values beforehand show that loading an old state clears the ticks and does not just
  // leave them alone.
  CPU::g_state.muldiv_completion_tick = 99;
  CPU::g_state.gte_completion_tick = 99;
  EXPECT_TRUE(LoadCPUState(v71, 71));
  EXPECT_EQ(CPU::g_state.muldiv_completion_tick, 0);
  EXPECT_EQ(CPU::g_state.gte_completion_tick, 0);

  // A truncated state fails.
  std::vector<u8> truncated(first.begin(), first.begin() + first.size() / 2);
  EXPECT_FALSE(LoadCPUState(truncated, 96));
}

namespace
{

// Runs one instruction word at pc through the single-instruction entry: no tick, no fetch, no load step.
void ExecuteOne(u32 word, u32 pc = 0x80001000)
{
  CPU::State& s = CPU::g_state;
  s.current_instruction.bits = word;
  s.current_instruction_pc = pc;
  // pc and npc are set as they stand while an instruction executes: for one at 0x80001000 they are
  // 0x80001004 and 0x80001008.
  s.pc = pc + 4;
  s.npc = pc + 8;
  // These flags outlive the previous instruction. Left set, they could mark an exception as being
  // in a delay slot, or make an earlier exception look like this one's.
  s.current_in_branch_delay_slot = false;
  s.current_branch_taken = false;
  s.exception_raised = false;
  CPU::Recompiler::Thunks::InterpretInstruction();
}

// rd and the shift amount stay zero, because the result goes to hi and lo.
constexpr u32 MULT(u32 rs, u32 rt)
{
  return R(rs, rt, 0, 0, 0x18);
}
constexpr u32 MULTU(u32 rs, u32 rt)
{
  return R(rs, rt, 0, 0, 0x19);
}
constexpr u32 DIV(u32 rs, u32 rt)
{
  return R(rs, rt, 0, 0, 0x1A);
}
constexpr u32 DIVU(u32 rs, u32 rt)
{
  return R(rs, rt, 0, 0, 0x1B);
}
constexpr u32 MFLO(u32 rd)
{
  return R(0, 0, rd, 0, 0x12);
}

} // namespace

TEST(CPUCore, MultiplyAndDivideCompletionTimes)
{
  // The time depends on the size of rs. Up to 11 significant bits take 5 ticks, up to 20 take 8
  // and more take 12. MULT counts a negative number by its complement: 0xFFFFF800 inverts to 0x7FF
  // and takes 5, 0xFFFFF7FF inverts to 0x800 and takes 8. MULTU sees 0xFFFFFFFF as a large number
  // and takes 12. Divides take 35 whatever the operand.
  static constexpr struct
  {
    u32 word;
    u32 rs;
    s32 ticks;
  } cases[] = {
      {MULT(t0, t1), 0xFFFFFFFF, 5}, // -1 counts as 0
      {MULT(t0, t1), 0x000007FF, 5},  {MULT(t0, t1), 0x00000800, 8},
      {MULT(t0, t1), 0xFFFFF800, 5},  {MULT(t0, t1), 0xFFFFF7FF, 8},
      {MULT(t0, t1), 0x000FFFFF, 8},  {MULT(t0, t1), 0x00100000, 12},
      {MULT(t0, t1), 0x80000000, 12}, {MULTU(t0, t1), 0xFFFFFFFF, 12},
      {MULTU(t0, t1), 0x000007FF, 5}, {MULTU(t0, t1), 0x000FFFFF, 8},
      {DIV(t0, t1), 1, 35},           {DIVU(t0, t1), 0, 35},
  };

  Machine m;
  CPU::State& s = CPU::g_state;
  for (const auto& c : cases)
  {
    // With 0 the unit is already idle at tick 100, with 150 it is still busy with an earlier
    // operation.
    for (const s32 busy_until : {0, 150})
    {
      s.regs.t0 = c.rs;
      s.regs.t1 = 0x7FFFFFFF; // rt does not affect the time
      s.pending_ticks = 100;
      s.muldiv_completion_tick = busy_until;
      ExecuteOne(c.word);
      // A new operation first waits for the one in progress, then only sets its completion tick
      // and does not wait for itself. For a 5 tick multiply the idle case ends with 100 pending
      // and completion at 105, the busy one with 150 and 155.
      const s32 stall_point = std::max(100, busy_until);
      EXPECT_EQ(s.pending_ticks, stall_point) << fmt::format("{:08X} rs {:08X}", c.word, c.rs);
      EXPECT_EQ(s.muldiv_completion_tick, stall_point + c.ticks) << fmt::format("{:08X} rs {:08X}", c.word, c.rs);
    }
  }

  // Reading lo waits for the result.
  s.pending_ticks = 10;
  s.muldiv_completion_tick = 47;
  ExecuteOne(MFLO(t2));
  EXPECT_EQ(s.pending_ticks, 47);
}

TEST(CPUCore, ReservedOpcodeComparesWithMemoryFirst)
{
  static constexpr u32 RESERVED = 0xFC000000; // op 63
  static constexpr u32 VALID = 0x24080055;    // addiu t0, zero, 0x55

  // The word in memory differs from the one executed (a stale cache line): it runs instead, and the error is logged.
  {
    ScopedLogRecorder log;
    Machine m;
    m.PokeRAMWords(0x1000, {VALID});
    ExecuteOne(RESERVED, 0x80001000);
    // t0 can only become 0x55 if the ADDIU from memory ran in place of the reserved word.
    EXPECT_EQ(CPU::g_state.regs.t0, 0x55u);
    EXPECT_FALSE(CPU::g_state.exception_raised);
    const auto message = log.Find("Stale icache at 0x80001000 - ICache: FC000000 RAM: 24080055");
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->level, LOGLEVEL_ERROR);
  }

  // The same word in memory, no memory behind the address, or an unfetchable segment: reserved instruction.
  for (const u32 pc : {0x80001000u, 0x1F900000u, 0x20001000u, 0xC0001000u})
  {
    Machine m;
    m.PokeRAMWords(0x1000, {RESERVED});
    ExecuteOne(RESERVED, pc);
    EXPECT_TRUE(CPU::g_state.exception_raised) << fmt::format("{:08X}", pc);
    // Exception code 10 is the reserved instruction.
    EXPECT_EQ((CPU::g_state.cop0_regs.cause >> 2) & 31, 10u) << fmt::format("{:08X}", pc);
    EXPECT_EQ(CPU::g_state.cop0_regs.epc, pc);
    EXPECT_EQ(CPU::g_state.regs.t0, 0u);
  }
}

TEST(CPUCore, SecondIRQRequestLeavesTheDowncount)
{
  Machine m;
  CPU::State& s = CPU::g_state;
  // Both bits are needed: with either one clear the request could not interrupt the CPU.
  s.cop0_regs.sr = 0x401; // IEc and mask bit 10
  s.downcount = 1000;
  CPU::SetIRQRequest(true);
  // Raising the line zeroes the downcount, which makes the run loop leave and look at the
  // interrupt.
  EXPECT_EQ(s.downcount, 0);
  EXPECT_EQ(s.cop0_regs.cause & 0x400, 0x400u);

  // The downcount is refilled so that a second zeroing would show. The request bit is already set,
  // so raising it again changes nothing.
  s.downcount = 1000;
  CPU::SetIRQRequest(true);
  EXPECT_EQ(s.downcount, 1000);

  // Lowering never forces the loop out; with interrupts off raising does not either.
  CPU::SetIRQRequest(false);
  EXPECT_EQ(s.downcount, 1000);
  // The mask bit stays but IEc is clear, so the request cannot be taken yet.
  s.cop0_regs.sr = 0x400;
  CPU::SetIRQRequest(true);
  EXPECT_EQ(s.downcount, 1000);
}

TEST(CPUCore, OlderStatesTakeDefaults)
{
  Machine m;
  m.PokeBIOSWords(0, {LUI(t0, 0x8000), LW(t1, t0, 0x40), BEQ(zero, zero, -1), NOP});
  m.RunTicks(3000);
  // Three different nonzero values, so that a tick read from its neighbour's place, or not reset
  // at all, is caught.
  CPU::g_state.muldiv_completion_tick = 7;
  CPU::g_state.gte_completion_tick = 9;
  CPU::g_state.ram_write_completion_tick = 11;
  const std::vector<u8> current = SaveCPUState();
  // 1520 + 5120 + 1 bytes. This ties the offsets to the real layout before the edits below rely on
  // them.
  ASSERT_EQ(current.size(), STATE_ICACHE + STATE_ICACHE_SIZE + 1);

  // Version 95 has the multiply and GTE completion ticks but not the RAM write queue's.
  std::vector<u8> v95 = current;
  // Each older state is cut from a fresh copy of the current one, so the loads in between do not
  // affect it.
  v95.erase(v95.begin() + STATE_RAM_WRITE_TICK, v95.begin() + STATE_RAM_WRITE_TICK + 4);
  ASSERT_TRUE(LoadCPUState(v95, 95));
  EXPECT_EQ(CPU::g_state.muldiv_completion_tick, 7);
  EXPECT_EQ(CPU::g_state.gte_completion_tick, 9);
  EXPECT_EQ(CPU::g_state.ram_write_completion_tick, 0);

  // Version 77 has the multiply completion tick but not the GTE one.
  std::vector<u8> v77 = current;
  // Removes two neighbouring words, the GTE tick and the RAM write tick.
  v77.erase(v77.begin() + STATE_GTE_TICK, v77.begin() + STATE_RAM_WRITE_TICK + 4);
  ASSERT_TRUE(LoadCPUState(v77, 77));
  EXPECT_EQ(CPU::g_state.muldiv_completion_tick, 7);
  EXPECT_EQ(CPU::g_state.gte_completion_tick, 0);

  // Version 47: neither tick, a dropped bool where the bus-error flag is now, no instruction cache and no
  // execution-mode flag. The cache comes back empty.
  std::vector<u8> v47 = current;
  // The cuts run from the end towards the start. Removing the ticks first would move everything
  // behind them down by 12 bytes, and the STATE_ offsets would no longer fit.
  v47.pop_back();
  v47.erase(v47.begin() + STATE_ICACHE, v47.begin() + STATE_ICACHE + STATE_ICACHE_SIZE);
  // The dropped bool is set to 1 here, and bus_error to true below, so the flag ends up false only
  // if the loader skips the byte and clears the flag itself.
  v47[STATE_BUS_ERROR] = 1;
  v47[STATE_LOAD_DELAY] = 200; // out-of-range registers of such old states mean none
  v47.erase(v47.begin() + 8, v47.begin() + 20);
  CPU::g_state.bus_error = true;
  // Plants a tag that looks valid, to prove that the load empties the cache.
  CPU::g_state.icache_tags[3] = 0x80000030;
  ASSERT_TRUE(LoadCPUState(v47, 47));
  EXPECT_FALSE(CPU::g_state.bus_error);
  EXPECT_EQ(CPU::g_state.load_delay_reg, CPU::Reg::count);
  EXPECT_EQ(CPU::g_state.muldiv_completion_tick, 0);
  for (const u32 tag : CPU::g_state.icache_tags)
    ASSERT_EQ(tag, 0x0000000Fu);

  // The same out-of-range register in a current state fails it.
  std::vector<u8> bad_reg = current;
  // 34 stands for an empty slot, so 35 is the first value that names nothing.
  bad_reg[STATE_LOAD_DELAY] = 35;
  EXPECT_FALSE(LoadCPUState(bad_reg, 96));
}

TEST(CPUCore, StateWritesEmptyLoadSlotsAsZero)
{
  Machine m;
  CPU::State& s = CPU::g_state;
  s.load_delay_reg = CPU::Reg::count;
  // A value left behind by an earlier load. It has no meaning without a register, and it is
  // written as 0 so that it cannot make otherwise equal states differ.
  s.load_delay_value = 0x12345678;
  s.next_load_delay_reg = CPU::Reg::t1;
  s.next_load_delay_value = 0xCAFEBABE;
  const std::vector<u8> data = SaveCPUState();
  EXPECT_EQ(data[STATE_LOAD_DELAY], 34u);
  EXPECT_EQ(StateWord(data, STATE_LOAD_DELAY + 1), 0u);
  // The second slot is in use, so its register and value are written unchanged.
  EXPECT_EQ(data[STATE_LOAD_DELAY + 5], static_cast<u8>(CPU::Reg::t1));
  EXPECT_EQ(StateWord(data, STATE_LOAD_DELAY + 6), 0xCAFEBABEu);
}

TEST(CPUCore, StateSavedUnderARecompilerHoldsNoFetchedAheadInstruction)
{
  Machine m;
  m.PokeBIOSWords(0, {NOP, NOP, NOP, LUI(t0, 0x4321), NOP});
  CPU::State& s = CPU::g_state;
  // pc points at the LUI, the fourth word. The other pipeline fields get values that do not fit
  // this pc, so the output shows whether they were replaced or written as they stood.
  s.pc = 0xBFC0000C;
  s.npc = 0x80000000;
  s.next_instruction.bits = 0x11111111;
  s.current_instruction.bits = 0x22222222;
  s.current_instruction_pc = 0xBFC00008;
  s.current_in_branch_delay_slot = s.current_branch_taken = s.next_in_branch_delay_slot = s.branch_taken = true;
  s.exception_raised = true;

  static constexpr struct
  {
    // The pipeline fields are replaced only when a recompiler is selected and is actually running.
    // With using_interpreter set, or under the cached interpreter, they are live and are written
    // as they are.
    CPUExecutionMode mode;
    bool using_interpreter;
    bool substituted;
  } cases[] = {
      {CPUExecutionMode::Recompiler, false, true},
      {CPUExecutionMode::NewRec, false, true},
      {CPUExecutionMode::CachedInterpreter, false, false},
      {CPUExecutionMode::Recompiler, true, false},
  };
  for (const auto& c : cases)
  {
    g_settings.cpu_execution_mode = c.mode;
    s.using_interpreter = c.using_interpreter;
    const std::vector<u8> data = SaveCPUState();
    const std::string name = fmt::format("mode {} interpreter {}", static_cast<u32>(c.mode), c.using_interpreter);
    EXPECT_EQ(StateWord(data, STATE_PC), 0xBFC0000Cu) << name;
    // When replaced, npc is pc + 4, the next instruction is the word in memory at pc, and the
    // current instruction, its pc and the four delay slot and branch flags become 0.
    EXPECT_EQ(StateWord(data, STATE_PC + 4), c.substituted ? 0xBFC00010u : 0x80000000u) << name;
    EXPECT_EQ(StateWord(data, STATE_NEXT_INSTRUCTION), c.substituted ? LUI(t0, 0x4321) : 0x11111111u) << name;
    EXPECT_EQ(StateWord(data, STATE_NEXT_INSTRUCTION + 4), c.substituted ? 0u : 0x22222222u) << name;
    EXPECT_EQ(StateWord(data, STATE_NEXT_INSTRUCTION + 8), c.substituted ? 0u : 0xBFC00008u) << name;
    for (size_t i = 0; i < 4; i++)
      EXPECT_EQ(data[STATE_BOOLS + i], c.substituted ? 0 : 1) << name << " flag " << i;
    EXPECT_EQ(data[STATE_BOOLS + 4], 1) << name; // exception_raised is always live
  }
}

TEST(CPUCore, StateFromAnotherExecutionModeSwitchesMode)
{
  ScopedLogRecorder log;
  Machine m;
  m.PokeBIOSWords(0, {NOP, LUI(t0, 0x5555), NOP});
  // A tag other than the empty one, so that the reset after the load can be seen.
  CPU::g_state.icache_tags[5] = 0x80000050;
  ASSERT_TRUE(CPU::g_state.using_interpreter);
  const std::vector<u8> data = SaveCPUState();

  // Loaded into a system running the code cache, the state's interpreter pipeline is kept but the cache goes.
  g_settings.cpu_execution_mode = CPUExecutionMode::Recompiler;
  // The setting and the flag are changed together, to look like a system already running the
  // recompiler when the state arrives.
  CPU::g_state.using_interpreter = false;
  ASSERT_TRUE(LoadCPUState(data, 96));
  const auto warning = log.Find("Current execution mode does not match save state. Resetting icache state.");
  ASSERT_TRUE(warning.has_value());
  EXPECT_EQ(warning->level, LOGLEVEL_WARNING);
  // The mode of the running system wins over the one in the state.
  EXPECT_FALSE(CPU::g_state.using_interpreter);
  EXPECT_EQ(CPU::g_state.icache_tags[5], 0x0000000Fu);

  // Switching back to the interpreter while pc is in the BIOS refetches the BIOS word.
  CPU::g_state.pc = 0xBFC00004;
  // Cleared so that the LUI expected below can only come from a new fetch at 0xBFC00004.
  CPU::g_state.next_instruction.bits = 0;
  g_settings.cpu_execution_mode = CPUExecutionMode::Interpreter;
  CPU::ExecutionModeChanged();
  EXPECT_TRUE(CPU::g_state.using_interpreter);
  EXPECT_EQ(CPU::g_state.next_instruction.bits, LUI(t0, 0x5555));
  EXPECT_EQ(CPU::g_state.npc, 0xBFC00008u);
}

TEST(CPUCore, TTYLoggingNeedsTheDebugLoopOnlyUnderTheInterpreter)
{
  Machine m;
  g_settings.bios_tty_logging = true;
  for (const auto& [mode, debug] :
       {std::pair{CPUExecutionMode::Interpreter, true}, std::pair{CPUExecutionMode::CachedInterpreter, false},
        std::pair{CPUExecutionMode::Recompiler, false}})
  {
    g_settings.cpu_execution_mode = mode;
    // The flag is worked out from the settings only when this is called, so it has to follow every
    // change of mode or logging.
    CPU::UpdateDebugDispatcherFlag();
    EXPECT_EQ(CPU::g_state.using_debug_dispatcher, debug) << static_cast<u32>(mode);
  }
  // g_settings outlives the test, so the logging is switched off again for the tests that follow.
  g_settings.bios_tty_logging = false;
  CPU::UpdateDebugDispatcherFlag();
}

TEST(CPUCore, BreakHandledByHostFileAccessContinuesAfterIt)
{
  // The BREAK code starts at bit 6, so the word is 0x404D.
  static constexpr u32 PCINIT = (0x101u << 6) | 0x0D; // BREAK 0x101, answered by the host with v0 = 0
  static constexpr u32 s1 = 17, t3 = 11;
  static constexpr struct
  {
    const char* name;
    bool in_delay_slot;
  } cases[] = {{"plain", false}, {"delay slot", true}};

  for (const auto& c : cases)
  {
    Machine m;
    g_settings.pcdrv_enable = true;
    // Here the handler only detects failure: if the BREAK raised an exception, its marker would
    // appear.
    InstallRecordingHandler(m, 0x80000080);
    // The BREAK at 0xBFC00008 either follows a load or sits in the delay slot of a taken branch to 0xBFC00020.
    // Either way execution goes on with the word after it and the branch target never runs.
    m.PokeBIOSWords(0, {LUI(t0, 0x8000), ADDIU(v0, zero, 0x77), c.in_delay_slot ? BEQ(zero, zero, 5) : LW(t3, t0, 0x40),
                        PCINIT, ADDIU(s0, zero, 1), BEQ(zero, zero, -1), NOP, NOP, ADDIU(s1, zero, 1),
                        BEQ(zero, zero, -1), NOP});
    // Chosen so that entering an exception would show: the mode bits move up by two, turning 0x404
    // into 0x410, and EPC would lose its 0x1234. IEc is clear, so no interrupt can disturb the
    // run.
    CPU::g_state.cop0_regs.sr = 0x00000404;
    CPU::g_state.cop0_regs.epc = 0x1234;
    // Stops on either outcome, so a BREAK that raises ends the run at once instead of using up the
    // limit.
    EXPECT_TRUE(m.Run(100000, [&] { return CPU::g_state.regs.s0 == 1 || m.ReadRAMWord(0x310) == HANDLER_DONE; }))
        << c.name;
    g_settings.pcdrv_enable = false;

    EXPECT_EQ(CPU::g_state.regs.s0, 1u) << c.name;
    EXPECT_EQ(CPU::g_state.regs.s1, 0u) << c.name;
    // v0 held 0x77 before the BREAK.
    EXPECT_EQ(CPU::g_state.regs.v0, 0u) << c.name; // the host's answer
    EXPECT_NE(m.ReadRAMWord(0x310), HANDLER_DONE) << c.name;
    EXPECT_EQ(CPU::g_state.cop0_regs.sr, 0x00000404u) << c.name;
    EXPECT_EQ(CPU::g_state.cop0_regs.epc, 0x1234u) << c.name;
  }
}

namespace
{

class CodeFetchProgramTest : public SystemFixture
{
protected:
  // The mask drops the segment bits, so a KUSEG, KSEG0 or KSEG1 address of the same word gives the
  // same result.
  static u32 ReadRAMWord(u32 address)
  {
    u32 value;
    std::memcpy(&value, Bus::g_unprotected_ram + (address & Bus::g_ram_mask), sizeof(value));
    return value;
  }
};

// The scratchpad holds no code: a fetch from it is an instruction bus error at the target, and so is one from the
// MDEC or the interrupt controller, as on the console. Other device registers give what they read back, so a
// return stored into SPU or DMA registers returns.
TEST_F(CodeFetchProgramTest, ScratchpadFaultsAndDeviceRegistersRun)
{
  QB_REQUIRE_TEST_PROGRAMS();
  WriteBIOS(TestPrograms::Read("bootrom", ".rom"));

  Error error;
  ASSERT_TRUE(System::BootSystem(SystemBootParameters(TestPrograms::File("code_fetch", ".exe")), &error))
      << error.GetDescription();
  // Leaves as soon as the program reports that it is done, and gives up after 10 frames so that a
  // hang becomes a failed assertion.
  for (u32 frame = 0; frame < 10 && ReadRAMWord(CODE_FETCH_TABLE + CF_DONE) != CODE_FETCH_DONE_VALUE; frame++)
    System::ExecuteFrame();
  ASSERT_EQ(ReadRAMWord(CODE_FETCH_TABLE + CF_DONE), CODE_FETCH_DONE_VALUE);

  // This is 0x18, compared with the whole CAUSE word: BD and BT must be clear, since the fault
  // belongs to the target and not to a delay slot.
  static constexpr u32 IBE = 6u << 2;
  // A faulting target has three entries: its CAUSE, its EPC, which keeps the segment used for the
  // jump (0x9F800000 and 0x1F800000 for the scratchpad), and a flag that stays 0 because the code
  // never returned. A target that runs has only the flag, at 1. The five faulting targets add up
  // to the count of exceptions in the last entry, so an extra exception elsewhere would show.
  static constexpr struct
  {
    const char* what;
    u32 offset;
    u32 expected;
  } results[] = {
      {"KSEG0 scratchpad: CAUSE", CF_KSEG0_SCRATCH_CAUSE, IBE},
      {"KSEG0 scratchpad: EPC", CF_KSEG0_SCRATCH_EPC, 0x9F800000},
      {"KSEG0 scratchpad: not run", CF_KSEG0_SCRATCH_RETURNED, 0},
      {"KUSEG scratchpad: CAUSE", CF_KUSEG_SCRATCH_CAUSE, IBE},
      {"KUSEG scratchpad: EPC", CF_KUSEG_SCRATCH_EPC, 0x1F800000},
      {"KUSEG scratchpad: not run", CF_KUSEG_SCRATCH_RETURNED, 0},
      {"SPU registers through KSEG1 return", CF_SPU_KSEG1_RETURNED, 1},
      {"SPU registers through KSEG0 return", CF_SPU_KSEG0_RETURNED, 1},
      {"KSEG1 MDEC: CAUSE", CF_MDEC_KSEG1_CAUSE, IBE},
      {"KSEG1 MDEC: EPC", CF_MDEC_KSEG1_EPC, 0xBF801820},
      {"KSEG1 MDEC: not run", CF_MDEC_KSEG1_RETURNED, 0},
      {"KSEG0 MDEC: CAUSE", CF_MDEC_KSEG0_CAUSE, IBE},
      {"KSEG0 MDEC: EPC", CF_MDEC_KSEG0_EPC, 0x9F801820},
      {"KSEG0 MDEC: not run", CF_MDEC_KSEG0_RETURNED, 0},
      {"I_STAT: CAUSE", CF_I_STAT_CAUSE, IBE},
      {"I_STAT: EPC", CF_I_STAT_EPC, 0xBF801070},
      {"I_STAT: not run", CF_I_STAT_RETURNED, 0},
      {"DMA channel 0 registers return", CF_DMA0_RETURNED, 1},
      {"DPCR and DICR return", CF_DPCR_RETURNED, 1},
      {"exceptions taken", CF_EXC_COUNT, 5},
  };
  for (const auto& r : results)
    EXPECT_EQ(ReadRAMWord(CODE_FETCH_TABLE + r.offset), r.expected) << r.what;
}

} // namespace
