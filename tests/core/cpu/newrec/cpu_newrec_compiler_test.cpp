/*
 * Feeds small hand-assembled MIPS blocks to NewRec's shared compiler code and checks the decisions
 * it makes before machine code exists: value predictions, host register choice, load delays, cycle
 * counts and delay slot order. A recording back end turns emitted operations into text lines, so
 * many checks search or compare that log, where order matters as much as presence. Some tests
 * compile a whole block and then query the compiler; others only call Start and drive the
 * allocator or the constant tracking by hand. The compiler takes its starting predictions from the
 * global CPU state, so that state must be set before compiling and put back afterwards.
 */
#include "core/cpu/newrec/cpu_newrec_compiler.h"

#include "core/hw/bus.h"
#include "core/system/settings.h"

#include "support/cpu_test_machine.h"
#include "support/recording_newrec_compiler.h"

#include <gtest/gtest.h>

namespace
{

using namespace CPUTest::Asm;
using CPU::Reg;
using NewRecTest::MakeBlock;
using NewRecTest::RecordingCompiler;
using Compiler = CPU::NewRec::Compiler;

constexpr u32 T0 = 8, T1 = 9, T2 = 10, T3 = 11;
// A cached KSEG0 address. Expected branch targets and end addresses below are computed from it,
// four bytes per instruction word.
constexpr u32 BASE = 0x80010000;

constexpr u32 OR(u32 rd, u32 rs, u32 rt)
{
  return R(rs, rt, rd, 0, 0x25);
}
// The offset counts words from the delay slot, not from the branch: at BASE with words = 4 the
// target is BASE + 4 + 16. The cast lets a negative offset through as two's complement.
constexpr u32 BNE(u32 rs, u32 rt, s32 words)
{
  return I(0x05, rs, rt, static_cast<u32>(words));
}
constexpr u32 LBU(u32 rt, u32 base, u32 off)
{
  return I(0x24, base, rt, off);
}

class NewRecCompilerTest : public ::testing::Test
{
protected:
  // Zeroed registers and SR give predictions a known start. Tests that need another value write it
  // to g_state after this and before Compile.
  void SetUp() override
  {
    m_saved_settings = g_settings;
    m_saved_state_regs = CPU::g_state.regs;
    m_saved_sr = CPU::g_state.cop0_regs.sr;
    CPU::g_state.regs = {};
    CPU::g_state.cop0_regs.sr = 0;
  }
  void TearDown() override
  {
    g_settings = m_saved_settings;
    CPU::g_state.regs = m_saved_state_regs;
    CPU::g_state.cop0_regs.sr = m_saved_sr;
  }

  Settings m_saved_settings;
  CPU::Registers m_saved_state_regs;
  u32 m_saved_sr = 0;
  RecordingCompiler c;
};

// Generated code and its readers share these flags as one 64-bit value, so a shifted field would
// silently change the meaning of others. Writing 31 fills a five-bit host or guest register field
// completely: d_host gives 31 << 9 = 0x3E00, ending just below s_host at bit 14. Bits 30 and 31
// belong to no listed field; hi_host starts the upper half at bit 32.
TEST_F(NewRecCompilerTest, CompileFlagsFieldsPackAtTheirBits)
{
  struct Case
  {
    const char* name;
    void (*set)(Compiler::CompileFlags&);
    u64 bits;
  };
  static const Case cases[] = {
      {"s_const", [](Compiler::CompileFlags& f) { f.s_const = 1; }, u64{1} << 0},
      {"t_const", [](Compiler::CompileFlags& f) { f.t_const = 1; }, u64{1} << 1},
      {"lo_const", [](Compiler::CompileFlags& f) { f.lo_const = 1; }, u64{1} << 2},
      {"hi_const", [](Compiler::CompileFlags& f) { f.hi_const = 1; }, u64{1} << 3},
      {"d_in_host", [](Compiler::CompileFlags& f) { f.d_in_host = 1; }, u64{1} << 4},
      {"s_in_host", [](Compiler::CompileFlags& f) { f.s_in_host = 1; }, u64{1} << 5},
      {"t_in_host", [](Compiler::CompileFlags& f) { f.t_in_host = 1; }, u64{1} << 6},
      {"lo_in_host", [](Compiler::CompileFlags& f) { f.lo_in_host = 1; }, u64{1} << 7},
      {"hi_in_host", [](Compiler::CompileFlags& f) { f.hi_in_host = 1; }, u64{1} << 8},
      {"d_host", [](Compiler::CompileFlags& f) { f.d_host = 31; }, u64{31} << 9},
      {"s_host", [](Compiler::CompileFlags& f) { f.s_host = 31; }, u64{31} << 14},
      {"t_host", [](Compiler::CompileFlags& f) { f.t_host = 31; }, u64{31} << 19},
      {"lo_host", [](Compiler::CompileFlags& f) { f.lo_host = 31; }, u64{31} << 24},
      {"swapped_delay_slot", [](Compiler::CompileFlags& f) { f.swapped_delay_slot = 1; }, u64{1} << 29},
      {"hi_host", [](Compiler::CompileFlags& f) { f.hi_host = 31; }, u64{31} << 32},
      {"s_reg", [](Compiler::CompileFlags& f) { f.s_reg = 31; }, u64{31} << 37},
      {"t_reg", [](Compiler::CompileFlags& f) { f.t_reg = 31; }, u64{31} << 42},
  };
  for (const Case& cs : cases)
  {
    Compiler::CompileFlags f = {};
    cs.set(f);
    EXPECT_EQ(f.bits, cs.bits) << cs.name;
    Compiler::CompileFlags back = {};
    back.bits = cs.bits;
    Compiler::CompileFlags again = {};
    cs.set(again);
    EXPECT_EQ(back.bits, again.bits) << cs.name;
  }

  // Every field at once, with distinct values, reads back as written.
  Compiler::CompileFlags f = {};
  // Distinct values make overlapping or exchanged fields show up, which setting one field at a
  // time cannot do for reads.
  f.d_host = 3;
  f.s_host = 12;
  f.t_host = 15;
  f.lo_host = 7;
  f.hi_host = 9;
  f.s_reg = 31;
  f.t_reg = 17;
  f.swapped_delay_slot = 1;
  f.s_in_host = 1;
  Compiler::CompileFlags g = {};
  g.bits = f.bits;
  EXPECT_EQ(g.d_host, 3u);
  EXPECT_EQ(g.s_host, 12u);
  EXPECT_EQ(g.t_host, 15u);
  EXPECT_EQ(g.lo_host, 7u);
  EXPECT_EQ(g.hi_host, 9u);
  EXPECT_EQ(g.s_reg, 31u);
  EXPECT_EQ(g.t_reg, 17u);
  EXPECT_EQ(g.swapped_delay_slot, 1u);
  EXPECT_EQ(g.s_in_host, 1u);
  // Bit 6 sits right beside s_in_host at bit 5, so this catches a flag that spills into its
  // neighbour.
  EXPECT_EQ(g.t_in_host, 0u);
}

// The sets overlap on purpose-relevant bits: LoadStoreFlush is CallFlush's bit 2 plus bit 7.
// ExceptionFlush contains both of those, and differs from EndBlockFlush only by having bits 7 and
// 10 as well.
TEST_F(NewRecCompilerTest, NamedFlushSets)
{
  EXPECT_EQ(static_cast<u32>(Compiler::EndBlockFlush), 0xFFFFE31Fu);
  EXPECT_EQ(static_cast<u32>(Compiler::ExceptionFlush), 0xFFFFE79Fu);
  EXPECT_EQ(static_cast<u32>(Compiler::LoadStoreFlush), 0x84u);
  EXPECT_EQ(static_cast<u32>(Compiler::CallFlush), 0x4u);
}

// Assembles the word byte by byte, lowest address in the lowest bits, as the guest sees it. The
// mask drops the segment bits, so 0x80100000 reads offset 0x100000. With no RAM mapped the result
// is empty, which in the table below means that no prediction is expected.
std::optional<u32> RAMWord(u32 address)
{
  if (!Bus::g_ram)
    return std::nullopt;
  u32 v = 0;
  for (u32 i = 0; i < 4; i++)
    v |= static_cast<u32>(Bus::g_ram[(address + i) & Bus::g_ram_mask]) << (i * 8);
  return v;
}

TEST_F(NewRecCompilerTest, SpeculativeLoadsSeeTheBlocksOwnStores)
{
  struct Case
  {
    const char* name;
    std::vector<u32> code;
    // Empty means the compiler must not claim to know t2, which is different from predicting zero.
    std::optional<u32> expected_t2;
  };
  // t0 points at RAM 0x00100000 (cached), t1 holds 0x1234.
  const std::vector<u32> setup = {LUI(T0, 0x8010), ADDIU(T1, 0, 0x1234)};
  // The closing NOP fills the delay slot of the load that ends each sequence.
  const auto with = [&](std::initializer_list<u32> rest)
  {
    std::vector<u32> v = setup;
    v.insert(v.end(), rest);
    v.push_back(NOP);
    return v;
  };
  // Stores are remembered by address. SB of 0x1234 to 0x80100000 leaves 0x34 for a byte load
  // there, while SB to 0x80100001 does not alter what is predicted for the word at 0x80100000, so
  // that load falls back to RAM. The hardware case builds 0x1F801070, where reading back need not
  // return what was written.
  const Case cases[] = {
      {"lw after sw predicts the stored word", with({SW(T1, T0, 0), LW(T2, T0, 0)}), 0x1234u},
      {"lbu after sb predicts the byte", with({SB(T1, T0, 0), LBU(T2, T0, 0)}), 0x34u},
      {"lw of the aligned word after sb to byte 1 reads memory", with({SB(T1, T0, 1), LW(T2, T0, 0)}),
       RAMWord(0x80100000)},
      {"stores to hardware registers are not tracked",
       {LUI(T0, 0x1F80), ORI(T0, T0, 0x1070), ADDIU(T1, 0, 0x1234), SW(T1, T0, 0), LW(T2, T0, 0), NOP},
       std::nullopt},
  };
  for (const Case& cs : cases)
  {
    SCOPED_TRACE(cs.name);
    auto block = MakeBlock(BASE, cs.code);
    c.Compile(block.get());
    EXPECT_EQ(c.SpecReadReg(static_cast<Reg>(T2)), cs.expected_t2);
  }
}

TEST_F(NewRecCompilerTest, SpeculativeStatusRegisterFollowsMtc0AndRfe)
{
  {
    // LUI makes 0x00010000, which is SR's isolate-cache bit (16); coprocessor 0 register 12 is SR.
    auto b = MakeBlock(BASE, {LUI(T0, 0x0001), MTC0(T0, 12), NOP});
    c.Compile(b.get());
    EXPECT_TRUE(c.SpecIsCacheIsolated());
  }
  {
    // rfe pops the mode bits and keeps the isolate bit; 0b101100 becomes 0b101011.
    CPU::g_state.cop0_regs.sr = 0x2C;
    auto b = MakeBlock(BASE, {LUI(T0, 0x0001), ORI(T0, T0, 0x2C), MTC0(T0, 12), RFE, NOP});
    c.Compile(b.get());
    ASSERT_TRUE(c.SpecSR().has_value());
    // rfe copies bits 5-2 down to bits 3-0 and leaves bits 5-4 alone: 0x2C keeps 0x20 and gains
    // 0x2C >> 2 = 0xB, giving 0x2B, with bit 16 untouched.
    EXPECT_EQ(*c.SpecSR(), 0x0001002Bu);
    EXPECT_TRUE(c.SpecIsCacheIsolated());
  }
  {
    // With the isolate bit cleared again the accesses are no longer predicted isolated.
    CPU::g_state.cop0_regs.sr = 0x10000;
    // The state starts isolated here, so a false result can only come from following the mtc0 of
    // r0.
    auto b = MakeBlock(BASE, {MTC0(0, 12), NOP});
    c.Compile(b.get());
    EXPECT_FALSE(c.SpecIsCacheIsolated());
  }
  {
    // A store of an unknown value to SR makes the prediction unknown, which is not isolated.
    auto b = MakeBlock(BASE, {LW(T0, 29, 0), NOP, MTC0(T0, 12), NOP});
    // The NOP after the load matters too: an mtc0 in the delay slot would still see the old, known
    // t0.
    CPU::g_state.regs.r[29] = 0x1F801000; // hardware: the load predicts nothing
    c.Compile(b.get());
    EXPECT_FALSE(c.SpecSR().has_value());
  }
}

TEST_F(NewRecCompilerTest, AnUnsupportedInstructionForgetsEverythingAndEndsTheBlock)
{
  // Gives sp a known starting value, so that losing its prediction below is an effect of the
  // fallback.
  CPU::g_state.regs.r[29] = 0x801FFF00;
  auto b = MakeBlock(BASE, {ADDIU(T1, 0, 5), 0x50000000u, ADDIU(T2, 0, 1), NOP});
  c.Compile(b.get());
  EXPECT_FALSE(c.SpecReadReg(static_cast<Reg>(T1)).has_value());
  EXPECT_FALSE(c.SpecReadReg(Reg::sp).has_value());
  EXPECT_FALSE(c.SpecSR().has_value());
  // r0 is hardwired, so its value stays known even when the other predictions are dropped.
  EXPECT_EQ(c.SpecReadReg(Reg::zero), 0u);
  EXPECT_EQ(b->size, 2u);
  EXPECT_EQ(c.Count("Fallback(50000000)"), 1u);
  // The ADDIU and the interpreted word cost one cycle each, and execution resumes at the third
  // word, which is not part of the block.
  EXPECT_EQ(c.log.back(), fmt::format("EndBlock({:08X},false) cycles=2", BASE + 8));
}

TEST_F(NewRecCompilerTest, CalleeSavedRegistersAreHandedOutFirst)
{
  auto b = MakeBlock(BASE, {NOP, NOP});
  // Start readies the compiler at the first instruction without compiling any, which leaves the
  // allocator free to be called directly.
  c.Start(b.get());
  std::vector<u32> order;
  for (u32 r = 1; r <= 6; r++)
    order.push_back(c.AllocateHostReg(Compiler::Readable, Compiler::GuestRegister, static_cast<Reg>(r)));
  // h12 to h15 are the callee-saved registers, whose contents survive calls out of the block; the
  // caller-saved ones follow from h0.
  EXPECT_EQ(order, (std::vector<u32>{12, 13, 14, 15, 0, 1}));
  // The value comes from the state.
  EXPECT_EQ(c.log.front(), "Load(h12,r1)");
}

TEST_F(NewRecCompilerTest, EvictionTakesTheLowestCounterThenTheLowestRegister)
{
  auto b = MakeBlock(BASE, {NOP, NOP});
  c.Start(b.get());
  for (u32 r = 1; r <= 13; r++)
    c.AllocateHostReg(Compiler::Readable | Compiler::Dirty, Compiler::GuestRegister, static_cast<Reg>(r));
  // Registers in use by the current instruction are marked needed and cannot be evicted. Without
  // this call there would be no candidate among the 13 usable registers, all of which are now
  // taken.
  c.ClearHostRegsNeeded();
  for (u32 h = 0; h < 16; h++)
    c.MutableSlot(h).counter = 100;
  // h2 and h9 tie at 5, so the lower number must win; h14 at 7 is the lowest among the
  // callee-saved registers.
  c.MutableSlot(9).counter = 5;
  c.MutableSlot(2).counter = 5;
  c.MutableSlot(14).counter = 7;
  c.log.clear();
  const u32 victim = c.GetFreeHostReg(0);
  EXPECT_EQ(victim, 2u);
  // The victim's dirty value went back to the state before the register was handed out.
  ASSERT_FALSE(c.log.empty());
  EXPECT_EQ(c.log.front().substr(0, 8), "Store(h2");

  // A callee-saved request only looks at callee-saved registers.
  c.MutableSlot(2).flags |= Compiler::Allocated | Compiler::Needed;
  EXPECT_EQ(c.GetFreeHostReg(Compiler::CalleeSaved), 14u);
}

TEST_F(NewRecCompilerTest, NextUseDistanceDecidesTheVictim)
{
  // At the first instruction t0 is read at distance 3, t1 at distance 1, t2 never again.
  auto b = MakeBlock(BASE, {NOP, OR(T3, T1, 0), NOP, OR(T3, T0, 0), NOP});
  c.Start(b.get());
  const u32 h0 = c.AllocateHostReg(Compiler::Readable, Compiler::GuestRegister, static_cast<Reg>(T0));
  const u32 h1 = c.AllocateHostReg(Compiler::Readable, Compiler::GuestRegister, static_cast<Reg>(T1));
  const u32 h2 = c.AllocateHostReg(Compiler::Readable, Compiler::GuestRegister, static_cast<Reg>(T2));
  c.ClearHostRegsNeeded();
  c.UpdateHostRegCounters();
  // The counter is 0xFFFF minus the distance to the next read, and 0 when there is none, so the
  // lowest counter marks the value that is cheapest to lose.
  EXPECT_EQ(c.Slot(h0).counter, 0xFFFF - 3);
  EXPECT_EQ(c.Slot(h1).counter, 0xFFFF - 1);
  EXPECT_EQ(c.Slot(h2).counter, 0);
}

TEST_F(NewRecCompilerTest, ACalleeSavedRequestMovesAValueReadLaterToAFreeCallerSavedRegister)
{
  // t0..t3 fill the callee-saved registers; t0 is read by the next instruction.
  auto b = MakeBlock(BASE, {NOP, OR(T3, T0, 0), NOP});
  c.Start(b.get());
  u32 t0_host = 0;
  for (u32 r = T0; r <= T3; r++)
  {
    const u32 h =
        c.AllocateHostReg(Compiler::Readable | Compiler::CalleeSaved, Compiler::GuestRegister, static_cast<Reg>(r));
    if (r == T0)
      t0_host = h;
  }
  c.ClearHostRegsNeeded();
  c.MutableSlot(t0_host).counter = 1; // the lowest: the victim
  c.MutableSlot(13).counter = 50;
  c.MutableSlot(14).counter = 50;
  c.MutableSlot(15).counter = 50;
  c.log.clear();

  const u32 got = c.GetFreeHostReg(Compiler::CalleeSaved);
  EXPECT_EQ(got, t0_host);
  // A single copy is the whole cost: no store to the state and no later reload. h0 is the target
  // because it is the first free caller-saved register.
  EXPECT_EQ(c.log, (std::vector<std::string>{fmt::format("Copy(h0,h{})", t0_host)}));
  EXPECT_EQ(c.Slot(0).reg, static_cast<Reg>(T0));
  EXPECT_TRUE(c.Slot(0).flags & Compiler::Allocated);
  EXPECT_FALSE(c.Slot(t0_host).flags & Compiler::Allocated);
}

TEST_F(NewRecCompilerTest, ExhaustedRegistersAreAFatalError)
{
  auto b = MakeBlock(BASE, {NOP, NOP});
  c.Start(b.get());
  for (u32 i = 0; i < 13; i++)
    c.AllocateTempHostReg();
  // Temporaries stay needed until released, so with 13 held there is nothing to evict for the
  // fourteenth.
  EXPECT_DEATH(c.AllocateTempHostReg(), "Register allocation failed.");
}

TEST_F(NewRecCompilerTest, TheLoadDelaySlotSeesTheOldValueAndTheNextInstructionTheNew)
{
  auto b = MakeBlock(BASE, {LW(T0, T1, 0), OR(T2, T0, T3), OR(T2, T0, T3), NOP});
  c.Compile(b.get());

  const ptrdiff_t load = c.IndexOf("lxx");
  ASSERT_GE(load, 0);
  // The back end logs a load's destination on the line right after the load, as "  dest hN";
  // dropping seven characters leaves the register name.
  const std::string& dest = c.log[load + 1];
  ASSERT_EQ(dest.substr(0, 7), "  dest ");
  const std::string load_host = dest.substr(7);

  const ptrdiff_t first = c.IndexOf("or ", load);
  const ptrdiff_t second = c.IndexOf("or ", first + 1);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  // The reader in the delay slot takes t0 from the state, not from the load's register.
  EXPECT_EQ(c.log[first].find("s8@" + load_host), std::string::npos) << c.log[first];
  const size_t at = c.log[first].find("s8@h");
  ASSERT_NE(at, std::string::npos) << c.log[first];
  // Skips "s8@" and stops at the next space: "s8@h13 " yields "h13". s8 is the rs operand, guest
  // register 8, which is t0.
  const std::string reader_host = c.log[first].substr(at + 3, c.log[first].find(' ', at) - at - 3);
  EXPECT_NE(std::find(c.log.begin() + load, c.log.begin() + first, "Load(" + reader_host + ",r8)"),
            c.log.begin() + first)
      << reader_host;
  // The instruction after it reads the loaded value.
  EXPECT_NE(c.log[second].find("s8@" + load_host), std::string::npos) << c.log[second];
}

TEST_F(NewRecCompilerTest, AWriteInTheLoadDelaySlotCancelsTheLoad)
{
  auto b = MakeBlock(BASE, {NOP, LW(T0, T1, 0), ADDIU(T0, 0, 7), NOP});
  c.Compile(b.get());
  EXPECT_TRUE(c.HasConstantRegValue(static_cast<Reg>(T0), 7));
  // Reg::count stands for no load in flight. A load still pending here would later overwrite the
  // 7.
  EXPECT_EQ(c.DelayedReg(), Reg::count);
  for (u32 h = 0; h < 16; h++)
  {
    const auto& s = c.Slot(h);
    // A host register still holding t0 would be a second, stale copy beside the constant.
    EXPECT_FALSE((s.flags & Compiler::Allocated) && s.reg == static_cast<Reg>(T0)) << "h" << h;
  }
}

TEST_F(NewRecCompilerTest, SettingAConstantToTheValueItHoldsEmitsNothing)
{
  auto b = MakeBlock(BASE, {NOP, NOP});
  c.Start(b.get());
  c.SetConstantReg(static_cast<Reg>(T0), 5);
  EXPECT_TRUE(c.HasDirtyConstantReg(static_cast<Reg>(T0)));
  c.log.clear();
  c.SetConstantReg(static_cast<Reg>(T0), 5);
  EXPECT_TRUE(c.log.empty());
  EXPECT_TRUE(c.HasConstantRegValue(static_cast<Reg>(T0), 5));
  EXPECT_TRUE(c.HasDirtyConstantReg(static_cast<Reg>(T0)));

  // Read into a register, the constant is materialised and stops being dirty; the register writes it back.
  const u32 h = c.AllocateHostReg(Compiler::Readable, Compiler::GuestRegister, static_cast<Reg>(T0));
  EXPECT_EQ(c.log.back(), fmt::format("LoadConst(h{},5)", h));
  EXPECT_FALSE(c.HasDirtyConstantReg(static_cast<Reg>(T0)));
  c.log.clear();
  c.Flush(Compiler::FlushGuestRegisters);
  // Exactly one of the two may own the write-back; if both stayed dirty the value would be stored
  // twice.
  EXPECT_EQ(c.Count(fmt::format("Store(h{},r8)", h)), 1u);
  EXPECT_EQ(c.Count("StoreConst"), 0u);
}

TEST_F(NewRecCompilerTest, CycleAndGteAccountingAtEachFlush)
{
  // GTE command at cycle 1 completes 15 cycles later; mfc2 three instructions on waits for it.
  auto b = MakeBlock(BASE, {0x4A180001u, NOP, NOP, 0x48080000u | (7u << 11), NOP});
  c.Compile(b.get());
  // The first stall knows nothing, so it is taken from the state with the cycles before the command.
  EXPECT_EQ(c.IndexOf("Flush(800) cycles=0"), c.IndexOf("Flush(800)"));
  // Also guards the index comparison above, which would hold if both searches found nothing. The
  // mfc2 adds no second flush because its wait is known while compiling.
  EXPECT_EQ(c.Count("Flush(800)"), 1u);
  // 1 (command) + 15 = 16, the mfc2's own cycle 17, the final NOP 18.
  EXPECT_EQ(c.log.back(), fmt::format("EndBlock({:08X},false) cycles=18", BASE + 20));
}

TEST_F(NewRecCompilerTest, AnUnswappedDelaySlotIsCompiledOncePerPath)
{
  // The branch is the block's first instruction, so its slot stays behind it (a load may still be in flight).
  auto b = MakeBlock(BASE, {BNE(T0, T1, 4), ADDIU(T2, T2, 1)});
  c.Compile(b.get());
  EXPECT_EQ(c.Count("addiu"), 2u);
  EXPECT_EQ(c.Count("bxx1"), 1u);
  EXPECT_LT(c.IndexOf("bxx1"), c.IndexOf("addiu"));
  EXPECT_EQ(c.Count(fmt::format("EndBlock({:08X},true)", BASE + 4 + 16)), 1u);
  EXPECT_EQ(c.Count(fmt::format("EndBlock({:08X},true)", BASE + 8)), 1u);
  // Both paths start from the same cycle count.
  EXPECT_EQ(c.Count("EndBlock"), 2u);
  // Branch plus slot make 2 on either path. If the second path carried on from the first one's
  // count, it would end with 3.
  EXPECT_EQ(c.Count("EndBlock(80010014,true) cycles=2"), 1u);
  EXPECT_EQ(c.Count("EndBlock(80010008,true) cycles=2"), 1u);
}

TEST_F(NewRecCompilerTest, ASwappedDelaySlotIsCompiledOnceAheadOfTheBranch)
{
  // The leading NOP keeps the branch from being the block's first instruction, and the slot writes
  // neither t0 nor t1, so the swap is allowed.
  auto b = MakeBlock(BASE, {NOP, BNE(T0, T1, 4), ADDIU(T2, T2, 1)});
  c.Compile(b.get());
  EXPECT_EQ(c.Count("addiu"), 1u);
  EXPECT_LT(c.IndexOf("addiu"), c.IndexOf("bxx1"));
  EXPECT_NE(c.log[c.IndexOf("bxx1")].find("swapped"), std::string::npos);
  // The taken target is still relative to the delay slot.
  EXPECT_EQ(c.Count(fmt::format("EndBlock({:08X},true)", BASE + 8 + 16)), 1u);
  EXPECT_EQ(c.Count(fmt::format("EndBlock({:08X},true)", BASE + 12)), 1u);
}

TEST_F(NewRecCompilerTest, AThirdNestedHostStateBackupIsFatal)
{
  auto b = MakeBlock(BASE, {NOP, NOP});
  c.Start(b.get());
  c.BackupHostState();
  c.BackupHostState();
  // The death test runs the failing call in a child process, so this process still has two
  // backups, which the two restores below undo.
  EXPECT_DEATH(c.BackupHostState(), "Host state backup overflow");
  c.RestoreHostState();
  c.RestoreHostState();
}

TEST_F(NewRecCompilerTest, RegisterInfoMarksLaterReadsAndLastReaders)
{
  auto b = MakeBlock(BASE, {OR(T2, T0, T1), OR(T3, T0, 0), ADDIU(T0, 0, 1), NOP});
  CPU::NewRec::FillBlockRegInfo(b.get());
  const auto* info = b->InstructionsInfo();
  // t0 is read by the first two; the second is its last reader before the overwrite.
  EXPECT_EQ(info[0].reg_flags[T0] & 6, 2);
  EXPECT_EQ(info[1].reg_flags[T0] & 6, 6);
  EXPECT_EQ(info[0].reg_flags[T1] & 6, 6);
  EXPECT_EQ(info[0].read_reg[0], T0);
  EXPECT_EQ(info[0].read_reg[1], T1);
  // t2 is written first and never read in the block: not read later, but live at the end.
  EXPECT_EQ(info[0].reg_flags[T2] & 2, 0);
  // Bit 1 must stay set because t2's value still has to reach whatever runs after the block.
  EXPECT_EQ(info[3].reg_flags[T2] & 1, 1);
}

} // namespace
