#include "core/cpu/cpu_core.h"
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
  at = 1,
  v0 = 2,
  v1 = 3,
  a0 = 4,
  a1 = 5,
  a2 = 6,
  t0 = 8,
  t1 = 9,
  t2 = 10,
  t3 = 11,
  t4 = 12,
  s0 = 16,
  s1 = 17,
  k0 = 26,
  ra = 31,
};

constexpr u32 MULT(u32 rs, u32 rt)
{
  return R(rs, rt, 0, 0, 0x18);
}
constexpr u32 MFLO(u32 rd)
{
  return R(0, 0, rd, 0, 0x12);
}
constexpr u32 SLL(u32 rd, u32 rt, u32 shamt)
{
  return R(0, rt, rd, shamt, 0x00);
}
constexpr u32 ADD(u32 rd, u32 rs, u32 rt)
{
  return R(rs, rt, rd, 0, 0x20);
}
constexpr u32 BNE(u32 rs, u32 rt, s32 words)
{
  return I(0x05, rs, rt, static_cast<u32>(words));
}
constexpr u32 BLEZ(u32 rs, s32 words)
{
  return I(0x06, rs, 0, static_cast<u32>(words));
}
constexpr u32 BGTZ(u32 rs, s32 words)
{
  return I(0x07, rs, 0, static_cast<u32>(words));
}
// REGIMM: BLTZ 00h, BGEZ 01h, BLTZAL 10h, BGEZAL 11h.
constexpr u32 REGIMM(u32 rs, u32 code, s32 words)
{
  return I(0x01, rs, code, static_cast<u32>(words));
}
constexpr u32 LBU(u32 rt, u32 base, u32 off)
{
  return I(0x24, base, rt, off);
}
constexpr u32 LHU(u32 rt, u32 base, u32 off)
{
  return I(0x25, base, rt, off);
}
constexpr u32 JAL(u32 target)
{
  return (0x03u << 26) | ((target >> 2) & 0x3FFFFFF);
}
constexpr u32 JALR(u32 rd, u32 rs)
{
  return R(rs, 0, rd, 0, 0x09);
}

// Everything the run loop keeps of the pipeline, and what the instructions left in registers.
struct PipelineSnapshot
{
  u32 pc, npc, next_word, current_word, current_pc;
  bool current_in_branch_delay_slot, current_branch_taken, next_in_branch_delay_slot, branch_taken, exception_raised;
  u8 load_delay_reg, next_load_delay_reg;
  u32 load_delay_value, next_load_delay_value;
  s32 pending_ticks;
  std::array<u32, 37> regs;
  u32 epc, cause, sr;

  static PipelineSnapshot Take()
  {
    const CPU::State& s = CPU::g_state;
    PipelineSnapshot p;
    p.pc = s.pc;
    p.npc = s.npc;
    p.next_word = s.next_instruction.bits;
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
    static_assert(sizeof(s.regs.r) <= sizeof(p.regs));
    p.regs = {};
    std::memcpy(p.regs.data(), s.regs.r, sizeof(s.regs.r));
    p.epc = s.cop0_regs.epc;
    p.cause = s.cop0_regs.cause;
    p.sr = s.cop0_regs.sr;
    return p;
  }
};

#define EXPECT_SAME_FIELD(field) EXPECT_EQ(fast.field, reference.field) << #field
void ExpectSamePipeline(const PipelineSnapshot& fast, const PipelineSnapshot& reference)
{
  EXPECT_SAME_FIELD(pc);
  EXPECT_SAME_FIELD(npc);
  EXPECT_SAME_FIELD(next_word);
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
}
#undef EXPECT_SAME_FIELD

void StopRun(void*, s32, s32)
{
  CPU::ExitExecution();
}

// Boots the program from the BIOS into RAM and stops the run loop every period ticks, taking the pipeline at each
// stop. The reference is the debugger's loop, which fetches every word through the tag check and keeps the whole
// pipeline in the state throughout.
std::vector<PipelineSnapshot> RunAndStop(std::initializer_list<u32> program, u32 entry,
                                         std::initializer_list<u32> handler, s32 period, u32 stops, bool reference_loop)
{
  Machine m;
  m.PokeRAMWords(0x80000080, handler);
  m.PokeRAMWords(0x80001000, program);
  m.PokeBIOSWords(0, {LUI(t0, entry >> 16), ORI(t0, t0, entry & 0xFFFF), MTC0(zero, 12), JR(t0), NOP});
  // A reset leaves what an empty load slot and the spare register word last held; both runs start from the same.
  CPU::g_state.regs = {};
  CPU::g_state.load_delay_value = 0;
  CPU::g_state.next_load_delay_value = 0;

  g_settings.bios_tty_logging = reference_loop;
  CPU::UpdateDebugDispatcherFlag();
  EXPECT_EQ(CPU::g_state.using_debug_dispatcher, reference_loop);

  std::vector<PipelineSnapshot> snapshots;
  TimingEvent stop("Run Loop Stop", period, period, &StopRun, nullptr);
  stop.Activate();
  for (u32 i = 0; i < stops; i++)
  {
    CPU::Execute();
    snapshots.push_back(PipelineSnapshot::Take());
  }
  stop.Deactivate();

  g_settings.bios_tty_logging = false;
  CPU::UpdateDebugDispatcherFlag();
  return snapshots;
}

} // namespace

// Stopped at any point, the run loop leaves the same pipeline as the debugger's loop: after runs of
// register-only instructions, loads still in flight and register-only writes over them, branches of every kind with
// either kind of delay slot, links, a multiply's stall, an exception and its return, exceptions raised again from the
// vector's line, and the uncached fetches from the BIOS.
TEST(CPURunLoop, StopsWithThePipelineOfTheDebuggersLoop)
{
  // Returns after the SYSCALL or the ADD with k0 = EPC + 4 (neither is in a delay slot here).
  static constexpr std::initializer_list<u32> returning_handler = {MFC0(k0, 14),     NOP,    ADDIU(k0, k0, 4),
                                                                   ADDIU(s1, s1, 1), JR(k0), RFE};
  // Raises again from the vector's own line: the instruction after each exception is fetched from the line the loop
  // last found whole.
  static constexpr std::initializer_list<u32> raising_handler = {ADDIU(s1, s1, 1), SYSCALL};
  static constexpr struct
  {
    const char* name;
    std::initializer_list<u32> program; // at 0x80001000
    u32 entry;
    const std::initializer_list<u32>* handler = &returning_handler;
  } cases[] = {
      {"register-only runs and loads",
       {LUI(s0, 0x8000), ORI(s0, s0, 0x1800), ADDIU(t1, zero, 7), SW(t1, s0, 0), //
        LW(t2, s0, 0), ADDU(t3, t2, t1), SLL(t3, t3, 2), ADDIU(t1, t1, 1),       //
        LB(v0, s0, 0), NOP, ADDU(v1, v0, v0), SW(t3, s0, 4),                     //
        MULT(t1, t3), MFLO(a0), ADDU(s1, s1, a0), J(0x80001008), NOP},
       0x80001000},
      // Entered past the start of its first line, which stays partly valid: its words hit one by one.
      {"a partly valid line",
       {NOP, ADDIU(t1, t1, 1), ADDU(t2, t2, t1), LW(t3, zero, 0x1000), //
        ADDIU(v0, v0, 3), BNE(t1, zero, -5), SLL(a0, t2, 1)},
       0x80001004},
      {"delay slots",
       {ADDIU(t1, zero, 0), LUI(s0, 0x8000), ORI(s0, s0, 0x1800),        //
        ADDIU(t1, t1, 1), BEQ(t1, zero, 2), ADDIU(t2, t2, 3),            // untaken, register-only slot
        BNE(t1, zero, 2), LW(t3, s0, 0), ADDIU(v0, v0, 1),               // taken, load in the slot
        ADDU(v1, t3, t1), SW(v1, s0, 0), J(0x8000100C), SLL(a0, t1, 1)}, // jump, register-only slot
       0x80001000},
      {"exceptions",
       {ADDIU(t1, zero, 0), ADDIU(t1, t1, 1), SYSCALL, ADDIU(t2, t1, 5),        //
        LUI(v0, 0x7FFF), ORI(v0, v0, 0xFFFF), ADD(v1, v0, t1), ADD(a0, t1, t2), // the first overflows
        SLL(t3, t2, 1), J(0x80001004), NOP},
       0x80001000},
      // Each branch skips the word after its delay slot when taken; t2 goes from negative to positive. BGEZAL's and
      // BLTZAL's slots read the link, BGEZ's slot loads into ra and JAL's link drops that load.
      {"every kind of branch and link",
       {ADDIU(t1, t1, 1), ADDIU(t2, t1, 0xFFFD), BLEZ(t2, 2),         ADDIU(v0, v0, 1),     ADDIU(v1, v1, 1),
        BGTZ(t2, 2),      ADDIU(v0, v0, 2),      ADDIU(v1, v1, 2),    REGIMM(t2, 0x11, 2),  ADDU(a0, a0, ra),
        ADDIU(v1, v1, 3), REGIMM(t2, 0x10, 2),   ADDU(a0, a0, ra),    ADDIU(v1, v1, 4),     REGIMM(t2, 0x00, 2),
        SLL(t3, t1, 2),   ADDIU(v1, v1, 5),      REGIMM(t2, 0x01, 2), LW(ra, zero, 0x1000), ADDIU(v1, v1, 6),
        JAL(0x8000105C),  ADDU(s1, s1, ra),      ADDIU(v1, v1, 7),    J(0x80001000),        NOP},
       0x80001000},
      {"exceptions raised in the vector's line", {ADDIU(t1, t1, 1), SYSCALL}, 0x80001000, &raising_handler},
      // Branches in taken branches' delay slots: a taken BEQ, an untaken BEQ, and JR in J's slot, whose own slot is
      // J's target. The run goes 0, 1, 2, 4, 6, 7, 8 to 14.
      {"branches in taken branches' delay slots",
       {ADDIU(t1, t1, 1), BNE(t1, zero, 2), BEQ(zero, zero, 3), ADDIU(v0, v0, 1), //
        ADDIU(v1, v1, 1), ADDIU(a0, a0, 1), BNE(t1, zero, 1), BEQ(t1, zero, 5),   //
        LUI(s0, 0x8000), ORI(s0, s0, 0x1034), J(0x80001030), JR(s0),              //
        ADDIU(s1, s1, 1), J(0x80001000), NOP},
       0x80001000},
      // Register-only instructions right after a load: ones that write the loaded register (immediate, three-operand,
      // shift and hi/lo forms) cancel it, others let it land, and each reads the register's old value.
      {"register-only writes over loads in flight",
       {LUI(s0, 0x8000), ORI(s0, s0, 0x1800), SW(s0, s0, 0), ADDIU(s1, s1, 1), //
        LW(t1, s0, 0), ADDIU(t1, t1, 5), LW(t2, s0, 0), ADDU(t2, t1, t2),      //
        LW(t3, s0, 0), SLL(t3, t3, 1), MULT(t1, s1), LW(v0, s0, 0),            //
        MFLO(v0), LW(v1, s0, 0), ADDIU(a0, v1, 1), ADDU(a0, a0, v1),           //
        SW(a0, s0, 0), J(0x8000100C), LW(t1, s0, 0)},
       0x80001000},
      // Sign and zero extension, a load replacing one still in flight into the same register, a load into r0,
      // misaligned loads and a bus error (the handler returns after each).
      {"loads of every width, replaced and raising",
       {LUI(s0, 0x8000), ORI(s0, s0, 0x1800), LUI(t0, 0x8081), ORI(t0, t0, 0x82F3), //
        SW(t0, s0, 0), LUI(t4, 0xBE00), LB(t1, s0, 0), LB(t1, s0, 1),               //
        LBU(t2, s0, 3), LH(t3, s0, 2), LHU(v0, s0, 0), LW(zero, s0, 0),             //
        ADDU(s1, s1, t1), LW(v1, s0, 2), LH(a0, s0, 1), LW(a1, t4, 0),              //
        ADDU(s1, s1, a1), J(0x80001018), LW(t1, s0, 0)},
       0x80001000},
      // Stores of every width to RAM, misaligned ones, a bus error on a store, and accesses off RAM (the scratchpad,
      // the BIOS).
      {"stores of every width and accesses off RAM",
       {LUI(s0, 0x8000),      ORI(s0, s0, 0x1800), LUI(t4, 0xBE00), LUI(a1, 0x1F80), //
        ADDIU(t1, t1, 0x123), SB(t1, s0, 1),       SH(t1, s0, 2),   SW(t1, s0, 4),   //
        SH(t1, s0, 1),        SW(t1, s0, 2),       SW(t1, t4, 0),   SW(t1, a1, 8),   //
        LW(t2, a1, 8),        LUI(a2, 0xBFC0),     LW(t3, a2, 0),   LW(v0, s0, 4),   //
        ADDU(s1, s1, t2),     ADDU(s1, s1, v0),    J(0x80001010),   ADDU(s1, s1, t3)},
       0x80001000},
      // Calls through registers: JALR links into ra and, over a load still in flight into it, into t2; the delay
      // slots read the links, and the returns go through both (one with a load in flight).
      {"jumps through registers",
       {LUI(s0, 0x8000),
        ORI(s0, s0, 0x1040),
        LUI(a1, 0x8000),
        ORI(a1, a1, 0x1050), //
        ADDIU(t1, t1, 1),
        JALR(ra, s0),
        ADDU(v0, v0, ra),
        LW(t2, zero, 0x1000), //
        JALR(t2, a1),
        ADDU(a0, a0, t2),
        J(0x80001010),
        NOP, //
        NOP,
        NOP,
        NOP,
        NOP, //
        ADDIU(v1, v1, 3),
        JR(ra),
        ADDIU(v1, v1, 1),
        NOP, // at 0x80001040
        LW(t3, zero, 0x1000),
        JR(t2),
        ADDU(t3, t3, t1)}, // at 0x80001050
       0x80001000},
      // A misaligned target raises at the jump, from the handler's return too.
      {"a jump to a misaligned register target",
       {ADDIU(t1, t1, 1), LUI(t0, 0x8000), ORI(t0, t0, 0x1002), JR(t0), ADDIU(v0, v0, 1)},
       0x80001000},
      // A store into the isolated cache invalidates the line it runs in, past the word already fetched: the next
      // word (the write that ends the isolation) is read again from memory.
      {"a store into the isolated cache over the line it runs in",
       {LUI(s0, 0x8000), ORI(s0, s0, 0x1000), ADDIU(t1, t1, 1), ADDIU(t2, t2, 1), //
        ADDIU(v0, v0, 1), ADDIU(v1, v1, 1), LUI(t4, 0x0001), ADDIU(t3, t3, 1),    //
        MTC0(t4, 12), SW(zero, s0, 0x2C), NOP, MTC0(zero, 12),                    //
        J(0x80001008), ADDIU(a1, a1, 1)},
       0x80001000},
  };

  for (const auto& c : cases)
  {
    for (const s32 period : {1, 3, 7, 13, 31})
    {
      const std::vector<PipelineSnapshot> fast = RunAndStop(c.program, c.entry, *c.handler, period, 150, false);
      const std::vector<PipelineSnapshot> reference = RunAndStop(c.program, c.entry, *c.handler, period, 150, true);
      ASSERT_EQ(fast.size(), reference.size());
      for (size_t i = 0; i < fast.size(); i++)
      {
        SCOPED_TRACE(testing::Message() << c.name << ", stopped every " << period << " ticks, stop " << i);
        ExpectSamePipeline(fast[i], reference[i]);
        if (HasFailure())
          return;
      }
    }
  }
}
