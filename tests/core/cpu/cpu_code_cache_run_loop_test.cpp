// The cached interpreter's block runner without precision tracking, stopped at any point, leaves the machine of the
// block loop that runs every instruction through the instruction interpreter (the one precision tracking uses).
#include "core/cpu/cpu_code_cache.h"
#include "core/cpu/cpu_core.h"
#include "core/cpu/cpu_pgxp.h"
#include "core/hw/bus.h"
#include "core/system/settings.h"
#include "core/system/timing_event.h"

#include "support/cpu_test_machine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <vector>

using CPUTest::Machine;

namespace
{

using namespace CPUTest::Asm;

enum : u32
{
  zero = 0,
  v0 = 2,
  v1 = 3,
  a0 = 4,
  a1 = 5,
  t1 = 9,
  t2 = 10,
  t3 = 11,
  t4 = 12,
  s0 = 16,
  s1 = 17,
  s2 = 18,
  t8 = 24,
  k0 = 26,
};

constexpr u32 SPECIAL(u32 funct, u32 rd, u32 rs, u32 rt)
{
  return R(rs, rt, rd, 0, funct);
}
constexpr u32 SHIFT(u32 funct, u32 rd, u32 rt, u32 shamt)
{
  return R(0, rt, rd, shamt, funct);
}
constexpr u32 IMM(u32 op, u32 rt, u32 rs, u32 imm)
{
  return I(op, rs, rt, imm);
}
constexpr u32 BRANCH(u32 op, u32 rs, u32 rt, s32 words)
{
  return I(op, rs, rt, static_cast<u32>(words));
}
constexpr u32 JAL(u32 target)
{
  return (0x03u << 26) | ((target >> 2) & 0x3FFFFFF);
}
constexpr u32 JALR(u32 rd, u32 rs)
{
  return R(rs, 0, rd, 0, 0x09);
}
constexpr u32 LBU(u32 rt, u32 base, u32 off)
{
  return I(0x24, base, rt, off);
}
constexpr u32 LHU(u32 rt, u32 base, u32 off)
{
  return I(0x25, base, rt, off);
}

// The geometry coprocessor's moves (transfer 0 MFC2, 2 CFC2, 4 MTC2, 6 CTC2) and commands.
constexpr u32 COP2_MOVE(u32 transfer, u32 rt, u32 rd)
{
  return (0x12u << 26) | (transfer << 21) | (rt << 16) | (rd << 11);
}
constexpr u32 COP2_COMMAND(u32 fields)
{
  return (0x12u << 26) | (1u << 25) | fields;
}

constexpr u32 CODE = 0x80001000;
constexpr u32 FAR_CODE = 0x80002000; // code in a page of its own
constexpr u32 DATA = 0x80003000;     // another page than the code's
constexpr u32 DATA_WORDS = 8;

// The pipeline as the loop leaves it at a stop, the registers and the data the program writes.
struct Snapshot
{
  u32 pc, npc, current_word, current_pc;
  bool current_in_branch_delay_slot, current_branch_taken, next_in_branch_delay_slot, branch_taken, exception_raised;
  u8 load_delay_reg, next_load_delay_reg;
  u32 load_delay_value, next_load_delay_value;
  s32 pending_ticks;
  std::array<u32, 35> regs;
  u32 epc, cause, sr, bad_vaddr;
  std::array<u32, DATA_WORDS> data;
  std::array<u32, 2> scratchpad_words;

  static Snapshot Take()
  {
    const CPU::State& s = CPU::g_state;
    Snapshot p;
    p.pc = s.pc;
    p.npc = s.npc;
    p.current_word = s.current_instruction.bits;
    p.current_pc = s.current_instruction_pc;
    p.current_in_branch_delay_slot = s.current_in_branch_delay_slot;
    p.current_branch_taken = s.current_branch_taken;
    p.next_in_branch_delay_slot = s.next_in_branch_delay_slot;
    p.branch_taken = s.branch_taken;
    p.exception_raised = s.exception_raised;
    p.load_delay_reg = static_cast<u8>(s.load_delay_reg);
    p.next_load_delay_reg = static_cast<u8>(s.next_load_delay_reg);
    p.load_delay_value = s.load_delay_value;
    p.next_load_delay_value = s.next_load_delay_value;
    p.pending_ticks = s.pending_ticks;
    static_assert(sizeof(s.regs.r) == sizeof(p.regs));
    std::memcpy(p.regs.data(), s.regs.r, sizeof(s.regs.r));
    p.epc = s.cop0_regs.epc;
    p.cause = s.cop0_regs.cause;
    p.sr = s.cop0_regs.sr;
    p.bad_vaddr = s.cop0_regs.bad_vaddr;
    std::memcpy(p.data.data(), Bus::g_unprotected_ram + (DATA & Bus::g_ram_mask), sizeof(p.data));
    std::memcpy(p.scratchpad_words.data(), s.scratchpad, sizeof(p.scratchpad_words));
    return p;
  }
};

#define EXPECT_SAME_FIELD(field) EXPECT_EQ(fast.field, reference.field) << #field
void ExpectSameMachine(const Snapshot& fast, const Snapshot& reference)
{
  EXPECT_SAME_FIELD(pc);
  EXPECT_SAME_FIELD(npc);
  EXPECT_SAME_FIELD(current_word);
  EXPECT_SAME_FIELD(current_pc);
  EXPECT_SAME_FIELD(current_in_branch_delay_slot);
  EXPECT_SAME_FIELD(current_branch_taken);
  EXPECT_SAME_FIELD(next_in_branch_delay_slot);
  EXPECT_SAME_FIELD(branch_taken);
  EXPECT_SAME_FIELD(exception_raised);
  EXPECT_SAME_FIELD(load_delay_reg);
  EXPECT_SAME_FIELD(next_load_delay_reg);
  EXPECT_SAME_FIELD(load_delay_value);
  EXPECT_SAME_FIELD(next_load_delay_value);
  EXPECT_SAME_FIELD(pending_ticks);
  EXPECT_SAME_FIELD(regs);
  EXPECT_SAME_FIELD(epc);
  EXPECT_SAME_FIELD(cause);
  EXPECT_SAME_FIELD(sr);
  EXPECT_SAME_FIELD(bad_vaddr);
  EXPECT_SAME_FIELD(data);
  EXPECT_SAME_FIELD(scratchpad_words);
}
#undef EXPECT_SAME_FIELD

void StopRun(void*, s32, s32)
{
  CPU::ExitExecution();
}

// Boots the program from the BIOS into RAM under the cached interpreter and stops it every period ticks. With
// precision tracking on, the blocks run through the instruction interpreter: the reference.
std::vector<Snapshot> RunAndStop(std::initializer_list<u32> program, std::initializer_list<u32> handler, s32 period,
                                 u32 stops, bool reference, std::initializer_list<u32> far_code = {})
{
  Machine m;
  g_settings.cpu_execution_mode = CPUExecutionMode::CachedInterpreter;
  g_settings.gpu_pgxp_enable = reference;
  g_settings.gpu_pgxp_cpu = false;
  Bus::Shutdown();
  Bus::Initialize();
  CPU::Initialize();
  CPU::CodeCache::Initialize();
  CPU::CodeCache::Reset();
  if (reference)
    CPU::PGXP::Initialize();

  std::memcpy(Bus::g_unprotected_ram + 0x80, handler.begin(), handler.size() * sizeof(u32));
  std::memcpy(Bus::g_unprotected_ram + (CODE & Bus::g_ram_mask), program.begin(), program.size() * sizeof(u32));
  // An empty list has no storage, and memcpy takes no null pointer even for no bytes.
  if (far_code.size() != 0)
    std::memcpy(Bus::g_unprotected_ram + (FAR_CODE & Bus::g_ram_mask), far_code.begin(), far_code.size() * sizeof(u32));
  static constexpr u32 boot[] = {LUI(s2, CODE >> 16), ORI(s2, s2, CODE & 0xFFFF), MTC0(zero, 12), JR(s2), NOP};
  std::memcpy(Bus::g_bios, boot, sizeof(boot));
  CPU::Reset();
  CPU::g_state.regs = {};
  CPU::g_state.load_delay_value = 0;
  CPU::g_state.next_load_delay_value = 0;

  std::vector<Snapshot> snapshots;
  TimingEvent stop("Run Loop Stop", period, period, &StopRun, nullptr);
  stop.Activate();
  for (u32 i = 0; i < stops; i++)
  {
    CPU::Execute();
    snapshots.push_back(Snapshot::Take());
  }
  stop.Deactivate();

  if (reference)
    CPU::PGXP::Shutdown();
  g_settings.gpu_pgxp_enable = false;
  CPU::CodeCache::Shutdown();
  return snapshots;
}

// Runs the program stopped every 1 .. 97 ticks under the runner and the reference; the runner's last stop of each.
std::vector<Snapshot> ExpectSameStops(std::initializer_list<u32> program, std::initializer_list<u32> handler,
                                      std::initializer_list<u32> far_code = {})
{
  std::vector<Snapshot> last;
  for (const s32 period : {1, 3, 7, 13, 31, 97})
  {
    const std::vector<Snapshot> fast = RunAndStop(program, handler, period, 150, false, far_code);
    const std::vector<Snapshot> reference = RunAndStop(program, handler, period, 150, true, far_code);
    EXPECT_EQ(fast.size(), reference.size());
    for (size_t i = 0; i < fast.size() && i < reference.size(); i++)
    {
      SCOPED_TRACE(testing::Message() << "stopped every " << period << " ticks, stop " << i);
      ExpectSameMachine(fast[i], reference[i]);
      if (::testing::Test::HasFailure())
        return last;
    }
    last.push_back(fast.back());
  }
  return last;
}

} // namespace

// Register-only instructions of every decoded kind next to loads still in flight (read in the slot, cancelled by a
// write, back to back, into r0), loads and stores of every size in RAM, in the scratchpad (which the runner leaves to
// the instruction interpreter) and unaligned (an exception and its return), every decoded branch taken and untaken
// with register-only, load and store delay slots, a store into the block's own words, a multiply, calls and returns
// through registers and a jump to a misaligned address.
TEST(CodeCacheRunLoop, StopsWithTheMachineOfTheInstructionInterpretersBlockLoop)
{
  // Returns after the faulting instruction (never in a delay slot here) with k0 = EPC + 4.
  static constexpr std::initializer_list<u32> handler = {MFC0(k0, 14),     NOP,    ADDIU(k0, k0, 4),
                                                         ADDIU(s1, s1, 1), JR(k0), 0x42000010 /* RFE */};
  // s2 holds the code's address from the boot code.
  static constexpr std::initializer_list<u32> program = {
      LUI(s0, DATA >> 16),
      ORI(s0, s0, DATA & 0xFFFF),
      ADDIU(t1, zero, 0xFFF9),
      SW(t1, s0, 0),
      // The loop, at CODE + 0x10: loads in flight, read in the slot, cancelled by a write (then stored), back to back,
      // into r0, and a store while one is in flight.
      LW(t2, s0, 0),
      ADDU(t3, t2, t1),
      LW(t2, s0, 0),
      ADDIU(t2, t2, 1),
      SW(t2, s0, 28),
      LW(t4, s0, 28),
      SW(t4, s0, 24),
      NOP,
      LW(t2, s0, 0),
      LW(t3, s0, 0),
      SPECIAL(0x21, a0, t2, t3),
      LW(zero, s0, 0),
      SPECIAL(0x21, v0, zero, t1),
      LBU(a0, s0, 3),
      LB(v0, s0, 3),
      LHU(v1, s0, 2),
      LH(t3, s0, 2),
      NOP,
      SB(t1, s0, 5),
      SH(t1, s0, 6),
      SW(t3, s0, 8),
      SHIFT(0x00, t4, t1, 3),
      SHIFT(0x02, a1, t1, 5),
      SHIFT(0x03, a1, t1, 2),
      SPECIAL(0x04, a1, t4, t1),
      SPECIAL(0x06, t4, a1, t1),
      SPECIAL(0x07, t4, t1, a1),
      SPECIAL(0x23, v0, t4, a0),
      SPECIAL(0x24, v1, v0, t1),
      SPECIAL(0x25, v1, v1, t3),
      SPECIAL(0x26, a0, v1, t4),
      SPECIAL(0x27, a1, a0, t1),
      SPECIAL(0x2A, v0, t1, zero),
      SPECIAL(0x2B, v1, t1, a0),
      IMM(0x0A, a0, t1, 3),
      IMM(0x0B, a1, t1, 0xFFF0),
      IMM(0x0C, t4, t1, 0x8F0F),
      IMM(0x0E, t4, t4, 0x1234),
      SW(t4, s0, 12),
      LW(t3, s0, 12),
      // Branches (the first with a load in flight): each skips the word after its slot when taken.
      BRANCH(0x04, t1, t1, 2),
      LW(t3, s0, 4),
      ADDIU(v0, v0, 1),
      ADDU(a0, a0, t3),
      BRANCH(0x05, t1, t1, 2),
      SW(t1, s0, 16),
      ADDIU(v0, v0, 2),
      ADDIU(v1, v1, 1),
      BRANCH(0x06, t1, zero, 2),
      SW(v0, s0, 20),
      ADDIU(v0, v0, 3),
      ADDIU(v1, v1, 2),
      BRANCH(0x07, t1, zero, 2),
      ADDIU(a0, a0, 7),
      ADDIU(v0, v0, 4),
      ADDIU(v1, v1, 3),
      // The scratchpad, an unaligned load and store, a store into this block's word at CODE + 0x114.
      LUI(a1, 0x1F80),
      SW(t1, a1, 0),
      LW(t4, a1, 0),
      NOP,
      LW(t2, s0, 2),
      SH(t2, s0, 1),
      LW(t3, s2, 0x114),
      NOP,
      SW(t3, s2, 0x114),
      ADDU(a0, a0, t4),
      SPECIAL(0x18, zero, t1, t4),
      SPECIAL(0x12, v1, zero, zero),
      // Calls with a load in the slot (the second links into v1), a jump to a misaligned address (an exception at the
      // jump), and a scratchpad store that ends the block in the loop jump's slot.
      JAL(CODE + 0x14C),
      LW(t3, s0, 4),
      ADDIU(t2, s2, 0x158),
      JALR(v1, t2),
      ADDIU(v0, v0, 1),
      ADDIU(t2, s2, 0x12A),
      JR(t2),
      NOP,
      ADDIU(t1, t1, 1),
      J(CODE + 0x10),
      SW(t1, a1, 4),
      // CODE + 0x14C and CODE + 0x158.
      ADDIU(v0, v0, 1),
      JR(31),
      LW(t3, s0, 4),
      ADDU(a0, a0, v0),
      JR(v1),
      NOP,
  };

  for (const Snapshot& last : ExpectSameStops(program, handler))
  {
    // The loop ran, and its exceptions were taken.
    EXPECT_GT(last.regs[s1], 0u);
  }
}

// A block the runner goes on into from another is made again at another size (its second word rewritten between an
// ALU instruction and a branch, from the other page) while the block before it keeps running, and a block of the
// first size is made meanwhile (the branch's target), which may take the freed block's memory: the runner must go on
// into the block the look-up finds now.
TEST(CodeCacheRunLoop, GoesOnIntoABlockMadeAgainAtAnotherSize)
{
  static constexpr u32 alu_word = IMM(0x09, v1, v1, 1);
  static constexpr u32 branch_word = BRANCH(0x04, zero, zero, 8);
  static constexpr std::initializer_list<u32> program = {
      LUI(a1, FAR_CODE >> 16),
      ORI(a1, a1, FAR_CODE & 0xFFFF),
      LUI(t3, alu_word >> 16),
      ORI(t3, t3, alu_word & 0xFFFF),
      LUI(t4, branch_word >> 16),
      ORI(t4, t4, branch_word & 0xFFFF),
      // The loop, at CODE + 0x18: every fourth time round, the other word goes into the far block.
      ADDIU(t1, t1, 1),
      IMM(0x0C, t2, t1, 3),
      BRANCH(0x05, t2, zero, 5),
      NOP,
      SPECIAL(0x26, t3, t3, t4),
      SPECIAL(0x26, t4, t4, t3),
      SPECIAL(0x26, t3, t3, t4),
      SW(t3, a1, 4),
      J(FAR_CODE),
      NOP,
  };
  // Ten words with the ALU word, three with the branch, which goes to ten words more at FAR_CODE + 0x28.
  static constexpr std::initializer_list<u32> far_code = {
      ADDIU(v0, v0, 1),  alu_word,          ADDIU(v0, v0, 2),   ADDIU(v0, v0, 4), ADDIU(v0, v0, 8),
      ADDIU(v0, v0, 16), ADDIU(v0, v0, 32), ADDIU(v0, v0, 64),  J(CODE + 0x18),   NOP,
      ADDIU(a0, a0, 1),  ADDIU(a0, a0, 2),  ADDIU(a0, a0, 4),   ADDIU(a0, a0, 8), ADDIU(a0, a0, 16),
      ADDIU(a0, a0, 32), ADDIU(a0, a0, 64), ADDIU(a0, a0, 128), J(CODE + 0x18),   NOP,
  };
  static constexpr std::initializer_list<u32> handler = {NOP};
  const std::vector<Snapshot> last = ExpectSameStops(program, handler, far_code);
  // Both forms of the far block ran.
  ASSERT_FALSE(last.empty());
  EXPECT_GT(last.back().regs[v1], 0u);
  EXPECT_GT(last.back().regs[a0], 0u);
}

// The multiplier's instructions: multiplications of every time class (small, middle and large first operands,
// negative ones by their one's complement), divisions by zero and of the lowest number by -1, results moved out at
// once (waiting for the multiplier) and later, into r0, over a load in flight into the same register and beside one
// into another, and an operation reading a register in its load's delay slot. Each result goes into s1.
TEST(CodeCacheRunLoop, MultiplierInstructionsKeepTheirTicksAndResults)
{
  static constexpr u32 sum_shift = SHIFT(0x00, s1, s1, 1);
#define SUM(reg) sum_shift, SPECIAL(0x21, s1, s1, reg)
  static constexpr std::initializer_list<u32> program = {
      LUI(s0, DATA >> 16),
      ORI(s0, s0, DATA & 0xFFFF),
      ADDIU(t1, zero, 0x7F0),
      LUI(t2, 0x0008),
      LUI(t3, 0x8000),
      ADDIU(t4, zero, 0xFFFF),
      SW(t4, s0, 0),
      // The loop, at CODE + 0x1C.
      SPECIAL(0x18, zero, t1, t4),
      SPECIAL(0x12, v0, zero, zero),
      SPECIAL(0x18, zero, t4, t2),
      SPECIAL(0x19, zero, t2, t2),
      SPECIAL(0x10, v1, zero, zero),
      SUM(v0),
      SUM(v1),
      SPECIAL(0x19, zero, t3, t1),
      ADDIU(a0, a0, 1),
      SPECIAL(0x12, a1, zero, zero),
      SUM(a1),
      SPECIAL(0x18, zero, t3, t3),
      SPECIAL(0x1A, zero, t3, t4),
      SPECIAL(0x10, v0, zero, zero),
      SPECIAL(0x12, v1, zero, zero),
      SUM(v0),
      SUM(v1),
      SPECIAL(0x1A, zero, t4, zero),
      SPECIAL(0x12, a0, zero, zero),
      SUM(a0),
      SPECIAL(0x1A, zero, t1, zero),
      SPECIAL(0x10, a1, zero, zero),
      SUM(a1),
      SPECIAL(0x12, a1, zero, zero),
      SUM(a1),
      SPECIAL(0x1A, zero, t1, t4),
      SPECIAL(0x10, a1, zero, zero),
      SUM(a1),
      SPECIAL(0x1B, zero, t3, t2),
      LW(v0, s0, 0),
      SPECIAL(0x10, v0, zero, zero),
      LW(v1, s0, 0),
      SPECIAL(0x12, a0, zero, zero),
      SPECIAL(0x18, zero, v1, t1),
      SUM(v0),
      SUM(a0),
      LW(a1, s0, 0),
      SPECIAL(0x19, zero, a1, t2),
      SPECIAL(0x12, a1, zero, zero),
      SUM(a1),
      SPECIAL(0x1B, zero, t1, zero),
      SPECIAL(0x10, zero, zero, zero),
      SW(s1, s0, 4),
      ADDIU(t1, t1, 0x101),
      J(CODE + 0x1C),
      SPECIAL(0x12, t4, zero, zero),
  };
#undef SUM
  static constexpr std::initializer_list<u32> handler = {NOP};
  const std::vector<Snapshot> last = ExpectSameStops(program, handler);
  // The loop ran past the first operand's first time class.
  ASSERT_FALSE(last.empty());
  EXPECT_GT(last.back().regs[t1], 0x800u);
}

// A branch whose delay slot cannot be read into the block (a reserved instruction there) ends its block: it runs with
// the whole upkeep, as the fields the block ends with are its own.
TEST(CodeCacheRunLoop, ABranchEndingItsBlockLeavesItsOwnFields)
{
  // Returns past the faulting word.
  static constexpr std::initializer_list<u32> handler = {MFC0(k0, 14),     NOP,    ADDIU(k0, k0, 8),
                                                         ADDIU(s1, s1, 1), JR(k0), 0x42000010 /* RFE */};
  static constexpr std::initializer_list<u32> program = {
      ADDIU(t1, zero, 0),
      // The loop, at CODE + 4.
      ADDIU(t1, t1, 1),
      BRANCH(0x05, t1, zero, 2),
      0x50000000, // a reserved primary opcode
      ADDIU(v0, v0, 1),
      ADDIU(v1, v1, 1),
      J(CODE + 4),
      NOP,
  };
  const std::vector<Snapshot> last = ExpectSameStops(program, handler);
  ASSERT_FALSE(last.empty());
  EXPECT_GT(last.back().regs[s1], 0u);
}

// Register-only results into r0, with and without a load in flight (into r0 and into another register), leave it zero
// for the instructions after them.
TEST(CodeCacheRunLoop, RegisterOnlyResultsIntoR0AreLost)
{
  static constexpr std::initializer_list<u32> program = {
      LUI(s0, DATA >> 16),
      ORI(s0, s0, DATA & 0xFFFF),
      ADDIU(t1, zero, 0x1234),
      SW(t1, s0, 0),
      // The loop, at CODE + 0x10.
      ADDIU(zero, t1, 1),
      SPECIAL(0x21, v0, v0, zero),
      LUI(zero, 0x5678),
      SPECIAL(0x25, v0, v0, zero),
      LW(zero, s0, 0),
      SPECIAL(0x21, zero, t1, t1),
      SPECIAL(0x21, v1, v1, zero),
      LW(t2, s0, 0),
      SHIFT(0x00, zero, t2, 3),
      IMM(0x0D, v1, zero, 0),
      SPECIAL(0x21, a0, a0, t2),
      SW(v0, s0, 4),
      J(CODE + 0x10),
      ADDIU(t1, t1, 1),
  };
  static constexpr std::initializer_list<u32> handler = {NOP};
  const std::vector<Snapshot> last = ExpectSameStops(program, handler);
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.back().regs[v0], 0u);
  EXPECT_GT(last.back().regs[a0], 0u);
}

// A load with none in flight whose delay slot is a nop, of every width, into r0, after a load that left none (into r0)
// and after one still in flight, with the loaded registers read after the nop and changed for the next round.
TEST(CodeCacheRunLoop, LoadsFollowedByANopLandAfterTheNop)
{
  static constexpr std::initializer_list<u32> program = {
      LUI(s0, DATA >> 16),
      ORI(s0, s0, DATA & 0xFFFF),
      ADDIU(t1, zero, 0xFF85),
      SW(t1, s0, 0),
      // The loop, at CODE + 0x10.
      LW(t2, s0, 0),
      NOP,
      ADDU(v0, v0, t2),
      LB(t3, s0, 0),
      NOP,
      LBU(t4, s0, 1),
      NOP,
      LH(a0, s0, 0),
      NOP,
      LHU(a1, s0, 2),
      NOP,
      LW(zero, s0, 0),
      NOP,
      LW(zero, s0, 0),
      LW(t2, s0, 0),
      NOP,
      LW(v1, s0, 0),
      LH(t3, s0, 2),
      NOP,
      SPECIAL(0x21, v1, v1, t3),
      SPECIAL(0x21, v0, v0, t4),
      SPECIAL(0x21, v0, v0, a0),
      SPECIAL(0x21, v0, v0, a1),
      ADDIU(t1, t1, 0x0301),
      SW(v0, s0, 4),
      J(CODE + 0x10),
      SW(t1, s0, 0),
  };
  static constexpr std::initializer_list<u32> handler = {NOP};
  const std::vector<Snapshot> last = ExpectSameStops(program, handler);
  ASSERT_FALSE(last.empty());
  EXPECT_NE(last.back().regs[v0], 0u);
  EXPECT_NE(last.back().regs[v1], 0u);
}

// Blocks whose last instruction is a load go on into blocks whose first instruction reads or writes the loaded register
// in its delay slot (after a jump, a taken branch and one not taken), and branches and register jumps with a nop in
// their delay slot end their blocks.
TEST(CodeCacheRunLoop, LoadsInTheLastDelaySlotReachTheNextBlockLate)
{
  static constexpr std::initializer_list<u32> program = {
      LUI(s0, DATA >> 16),
      ORI(s0, s0, DATA & 0xFFFF),
      ADDIU(t1, zero, 0x100),
      SW(t1, s0, 0),
      // The loop, at CODE + 0x10.
      ADDIU(t1, t1, 3),
      SW(t1, s0, 0),
      J(CODE + 0x30),
      LW(t2, s0, 0),
      NOP,
      NOP,
      NOP,
      NOP,
      // CODE + 0x30: the old t2, then the new one.
      SPECIAL(0x21, v0, v0, t2),
      SPECIAL(0x21, v1, v1, t2),
      BRANCH(0x05, t1, zero, 2),
      LW(t3, s0, 0),
      NOP,
      // CODE + 0x44: a write into the loaded register cancels the load.
      ADDIU(t3, t3, 1),
      SPECIAL(0x21, a0, a0, t3),
      BRANCH(0x04, t1, zero, 2),
      LW(t4, s0, 0),
      // CODE + 0x54, after the branch not taken.
      SHIFT(0x00, t2, t4, 1),
      SPECIAL(0x21, a1, a1, t2),
      ADDIU(k0, s2, 0x70),
      JALR(s1, k0),
      NOP,
      // CODE + 0x68, where the call returns.
      J(CODE + 0x10),
      NOP,
      // CODE + 0x70.
      SPECIAL(0x21, v0, v0, s1),
      JR(s1),
      NOP,
  };
  static constexpr std::initializer_list<u32> handler = {NOP};
  const std::vector<Snapshot> last = ExpectSameStops(program, handler);
  ASSERT_FALSE(last.empty());
  EXPECT_GT(last.back().regs[t1], 0x100u);
  EXPECT_NE(last.back().regs[a1], 0u);
}

// Branches and register jumps with a load in flight before them, with a nop in their delay slot and without: a branch
// reads the register's old value and the load lands after it, and a call's link into the loaded register cancels the
// load (the return through it would go astray otherwise).
TEST(CodeCacheRunLoop, BranchesAndJumpsAfterALoadLetItLandOrCancelIt)
{
  static constexpr std::initializer_list<u32> program = {
      LUI(s0, DATA >> 16),
      ORI(s0, s0, DATA & 0xFFFF),
      ADDIU(t1, zero, 0x100),
      SW(t1, s0, 0),
      // The loop, at CODE + 0x10.
      ADDIU(t1, t1, 5),
      SW(t1, s0, 0),
      LW(t2, s0, 0),
      BRANCH(0x05, t2, zero, 1),
      SPECIAL(0x21, v0, v0, t2),
      LW(t3, s0, 0),
      BRANCH(0x04, t3, zero, 1),
      NOP,
      SPECIAL(0x21, v0, v0, t3),
      ADDIU(k0, s2, 0x50),
      LW(a0, s0, 0),
      JALR(a0, k0),
      NOP,
      // CODE + 0x44, where the call returns.
      SPECIAL(0x21, v1, v1, a0),
      J(CODE + 0x10),
      SW(v0, s0, 4),
      // CODE + 0x50.
      LW(a1, s0, 0),
      JR(a0),
      NOP,
  };
  static constexpr std::initializer_list<u32> handler = {NOP};
  const std::vector<Snapshot> last = ExpectSameStops(program, handler);
  ASSERT_FALSE(last.empty());
  EXPECT_GT(last.back().regs[t1], 0x100u);
  EXPECT_EQ(last.back().regs[a0], CODE + 0x44);
}

// The geometry coprocessor's moves in and out of data and control registers and its commands, next to loads in flight
// (read in a move's delay slot, cancelled by a move out into the same register, a move out followed by a nop), a move
// out waiting for the command before it, and every other round with the coprocessor disabled (each of them raises).
TEST(CodeCacheRunLoop, GeometryCoprocessorInstructionsKeepTheirTicksAndResults)
{
  // Returns after the faulting instruction (never in a delay slot here).
  static constexpr std::initializer_list<u32> handler = {MFC0(k0, 14),     NOP,    ADDIU(k0, k0, 4),
                                                         ADDIU(s1, s1, 1), JR(k0), 0x42000010 /* RFE */};
  static constexpr std::initializer_list<u32> program = {
      LUI(s0, DATA >> 16),
      ORI(s0, s0, DATA & 0xFFFF),
      ADDIU(t1, zero, 0x1234),
      SW(t1, s0, 0),
      LUI(a1, 0x4000),
      LUI(t8, 0x4000),
      // The loop, at CODE + 0x18: the coprocessor's enable bit in SR flips every round.
      MTC0(a1, 12),
      ADDIU(t1, t1, 0x0101),
      COP2_MOVE(4, t1, 9),
      COP2_MOVE(4, t1, 10),
      LW(t2, s0, 0),
      COP2_MOVE(4, t2, 11),
      COP2_COMMAND(0x80428), // SQR with the fraction shift
      COP2_MOVE(0, t3, 25),
      NOP,
      SPECIAL(0x21, v0, v0, t3),
      COP2_MOVE(0, t4, 9),
      SPECIAL(0x21, v1, v1, t4),
      COP2_MOVE(6, t1, 0),
      COP2_MOVE(2, a0, 31),
      LW(t2, s0, 0),
      COP2_MOVE(0, t2, 26),
      COP2_COMMAND(0x06), // NCLIP
      SW(v0, s0, 4),
      SPECIAL(0x21, a0, a0, t2),
      SW(a0, s0, 8),
      SPECIAL(0x26, a1, a1, t8),
      J(CODE + 0x18),
      SW(t1, s0, 0),
  };
  const std::vector<Snapshot> last = ExpectSameStops(program, handler);
  ASSERT_FALSE(last.empty());
  // Both kinds of round ran.
  EXPECT_GT(last.back().regs[s1], 0u);
  EXPECT_NE(last.back().regs[v0], 0u);
}

// Loads back to back while one is in flight: into the same register (the first is cancelled), into r0 (the first
// lands), into another register of another width, and three in a row, each register read after them; the same with a
// nop after the second load.
TEST(CodeCacheRunLoop, LoadsBackToBackTakeTheCurrentSlot)
{
  static constexpr std::initializer_list<u32> program = {
      LUI(s0, DATA >> 16),
      ORI(s0, s0, DATA & 0xFFFF),
      ADDIU(t1, zero, 0x7F31),
      SW(t1, s0, 0),
      SW(zero, s0, 4),
      // The loop, at CODE + 0x14.
      LW(t2, s0, 0),
      LW(t2, s0, 4),
      SPECIAL(0x21, v0, v0, t2),
      LW(t3, s0, 0),
      LW(zero, s0, 4),
      SPECIAL(0x21, v1, v1, t3),
      LW(t4, s0, 0),
      LB(a0, s0, 1),
      LHU(a1, s0, 2),
      SPECIAL(0x21, v0, v0, t4),
      SPECIAL(0x21, v1, v1, a0),
      SPECIAL(0x21, v0, v0, a1),
      LW(t2, s0, 0),
      LW(t2, s0, 4),
      NOP,
      SPECIAL(0x21, v1, v1, t2),
      LW(t3, s0, 4),
      LW(zero, s0, 0),
      NOP,
      SPECIAL(0x21, v0, v0, t3),
      LW(t4, s0, 0),
      LH(a0, s0, 2),
      NOP,
      SPECIAL(0x21, v1, v1, t4),
      SPECIAL(0x21, v0, v0, a0),
      ADDIU(t1, t1, 0x0103),
      SW(v0, s0, 4),
      J(CODE + 0x14),
      SW(t1, s0, 0),
  };
  static constexpr std::initializer_list<u32> handler = {NOP};
  const std::vector<Snapshot> last = ExpectSameStops(program, handler);
  ASSERT_FALSE(last.empty());
  EXPECT_NE(last.back().regs[v0], 0u);
  EXPECT_NE(last.back().regs[v1], 0u);
}
