// Guest loads and stores of the register-cache recompiler: the bytes of fastmem sites, the cycles of the fast and
// slow paths, the patching of a site that faults, memory exceptions, and direct accesses while the cache is
// isolated.
#include "core/cpu/cpu_code_cache_private.h"
#include "core/cpu/cpu_core.h"
#include "core/cpu/cpu_recompiler_thunks.h"
#include "core/cpu/recompiler/cpu_recompiler_code_generator.h"
#include "core/cpu/recompiler/cpu_recompiler_code_generator_x64.h"
#include "core/hw/bus.h"

#include "support/log_recorder.h"
#include "support/recompiler_code_generator_fixture.h"
#include "support/recompiler_machine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <xbyak/xbyak.h>

#include <functional>
#include <string>
#include <vector>

using namespace CPU::CodeCache;
using namespace CPU::Recompiler;
using namespace CPUTest::Asm;
using namespace RecompilerMachine;
using CPU::Instruction;
using RecompilerTest::FakeBlock;
using RecompilerTest::TestGenerator;

namespace
{

constexpr HostReg RAX = 0, RCX = 1, R8 = 8;
constexpr u32 I_MASK = 0x1F801074;

class RecompilerMemoryTest : public RecompilerMachineTest
{
protected:
  void SetUpSnippets(CPUFastmemMode fastmem = CPUFastmemMode::MMap)
  {
    SetUpMachine({.fastmem = fastmem});
    EmitTrampoline();
    m_block->pc = 0x80010000;
    m_block->flags = BlockFlags::ContainsLoadStoreInstructions;
  }

  // Builds a snippet in a block that holds the fastmem base the trampoline loads: block entry, body, ret.
  const void* Build(const std::function<void(TestGenerator&)>& body)
  {
    TestGenerator gen;
    gen.m_block = m_block.get();
    gen.EmitBeginBlock(true);
    body(gen);
    gen.SwitchToNearCode();
    gen.Emitter().ret();
    u32 near_size = 0, far_size = 0;
    const void* code = gen.FinalizeBlock(&near_size, &far_size);
    EXPECT_NE(code, nullptr);
    return code;
  }

  // Runs a snippet against the CPU state itself, so that the memory handlers and the code charge one pending_ticks.
  void Run(const void* code) { m_trampoline(&CPU::g_state, code); }

  FakeBlock m_block;

private:
  void EmitTrampoline()
  {
    using namespace Xbyak::util;
    u8* const code = GetFreeCodePointer();
    Xbyak::CodeGenerator cg(GetFreeCodeSpace(), code);
    // Six pushes after the return address: the snippet starts 16-byte aligned, as code entered by a jump does.
    for (const Xbyak::Reg64& r : {rbx, rbp, r12, r13, r14, r15})
      cg.push(r);
    cg.mov(rbp, rdi);
    // As the dispatcher does before every block.
    cg.mov(rbx, cg.qword[rdi + offsetof(CPU::State, fastmem_base)]);
    // Generated code keeps pending_ticks in esi.
    cg.mov(rax, rsi);
    cg.mov(esi, cg.dword[rdi + offsetof(CPU::State, pending_ticks)]);
    cg.call(rax);
    cg.mov(cg.dword[rbp + offsetof(CPU::State, pending_ticks)], esi);
    for (const Xbyak::Reg64& r : {r15, r14, r13, r12, rbp, rbx})
      cg.pop(r);
    cg.ret();
    cg.ready();
    CommitCode(static_cast<u32>(cg.getSize()));
    m_trampoline = reinterpret_cast<void (*)(CPU::State*, const void*)>(code);
  }

  void (*m_trampoline)(CPU::State*, const void*) = nullptr;
};

InstructionInfo InfoAt(u32 pc)
{
  InstructionInfo info = {};
  info.pc = pc;
  return info;
}

std::vector<u8> Bytes(const u8* from, size_t count)
{
  return std::vector<u8>(from, from + count);
}

TEST_F(RecompilerMemoryTest, ShortSitesArePaddedToTheLengthOfAJump)
{
  SetUpSnippets();
  static constexpr struct
  {
    const char* name;
    HostReg result;
    u32 instruction_size; // mov eax, [rbx + rcx] is 3 bytes; mov r8d, [rbx + rcx] needs a REX prefix
  } cases[] = {{"eax", RAX, 3}, {"r8d", R8, 4}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const u8* site = nullptr;
    std::vector<u8> reference;
    Build(
        [&](TestGenerator& gen)
        {
          Value result = gen.Cache().AllocateScratch(RegSize_64, c.result);
          const Value address = Value::FromHostReg(&gen.Cache(), RCX, RegSize_32);
          site = gen.Here();
          reference = RecompilerTest::ReferenceAt(site, [&](Xbyak::CodeGenerator& ref)
                                                  { ref.mov(GetHostReg32(c.result), ref.dword[ref.rbx + ref.rcx]); });
          gen.EmitLoadGuestMemoryFastmem(Instruction{LW(t1, t0, 0)}, InfoAt(0x80010000), address, RegSize_32, result);
        });

    // The padding is segment prefixes in front of the access, which run with it, not nops after it.
    ASSERT_EQ(reference.size(), c.instruction_size);
    reference.insert(reference.begin(), 5 - c.instruction_size, 0x3E);
    EXPECT_EQ(Bytes(site, 5), reference);
    const LoadstoreBackpatchInfo* info = GetLoadStoreInfo(site);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->code_size, 5);
    EXPECT_EQ(info->guest_pc, 0x80010000u);
    EXPECT_EQ(info->guest_block, 0u);
  }
}

TEST_F(RecompilerMemoryTest, HighConstantAddressesGoThroughARegister)
{
  SetUpSnippets();
  const u8* start = nullptr;
  std::vector<u8> reference;
  Build(
      [&](TestGenerator& gen)
      {
        Value result = gen.Cache().AllocateScratch(RegSize_64, R8);
        start = gen.Here();
        reference = RecompilerTest::ReferenceAt(start,
                                                [](Xbyak::CodeGenerator& ref)
                                                {
                                                  ref.mov(ref.r8d, 0x80001000);
                                                  ref.db(0x3E);
                                                  ref.mov(ref.r8d, ref.dword[ref.rbx + ref.r8]);
                                                });
        gen.EmitLoadGuestMemoryFastmem(Instruction{LW(t1, 0, 0)}, InfoAt(0x80010000),
                                       Value::FromConstantU32(0x80001000), RegSize_32, result);
      });
  EXPECT_EQ(Bytes(start, reference.size()), reference);
}

// A fast RAM load owes the RAM read time at the next update; patched to its thunk, the handler's own time replaces it.
TEST_F(RecompilerMemoryTest, FastLoadsChargeTheRAMReadTimeAndTheSlowPathTheHandlersTime)
{
  SetUpSnippets();
  const u8* site = nullptr;
  const void* code = Build(
      [&](TestGenerator& gen)
      {
        gen.m_delayed_cycles_add = 0;
        const Value address = gen.Cache().ReadGuestRegister(static_cast<CPU::Reg>(t0));
        Value result = gen.Cache().AllocateScratch(RegSize_64);
        site = gen.Here();
        gen.EmitLoadGuestMemoryFastmem(Instruction{LW(t1, t0, 0)}, InfoAt(0x80010000), address, RegSize_32, result);
        EXPECT_EQ(gen.m_delayed_cycles_add, Bus::RAM_READ_TICKS);
        gen.EmitStoreGuestRegister(static_cast<CPU::Reg>(t1), result);
        gen.AddPendingCycles(true);
      });
  Poke(0x100, {0xCAFEF00D});
  std::memcpy(Bus::g_bios, std::initializer_list<u32>{0x0B105EED}.begin(), 4);

  CPU::g_state.regs.r[t0] = 0x80000100;
  CPU::g_state.pending_ticks = 0;
  Run(code);
  EXPECT_EQ(CPU::g_state.regs.r[t1], 0xCAFEF00Du);
  EXPECT_EQ(CPU::g_state.pending_ticks, Bus::RAM_READ_TICKS);

  // A store to RAM still in the write queue: the load waits for it first.
  CPU::g_state.pending_ticks = 0;
  CPU::g_state.ram_write_completion_tick = 7;
  Run(code);
  EXPECT_EQ(CPU::g_state.pending_ticks, 7 + Bus::RAM_READ_TICKS);

  // What the BIOS's handler charges for one word.
  CPU::g_state.pending_ticks = 0;
  EXPECT_EQ(Thunks::UncheckedReadMemoryWord(0xBFC00000), 0x0B105EEDu);
  const s32 handler_ticks = CPU::g_state.pending_ticks;
  ASSERT_GT(handler_ticks, 0);

  const LoadstoreBackpatchInfo* info = GetLoadStoreInfo(site);
  ASSERT_NE(info, nullptr);
  CodeGenerator::BackpatchLoadStore(const_cast<u8*>(site), *info);
  CPU::g_state.regs.r[t0] = 0xBFC00000;
  CPU::g_state.pending_ticks = 0;
  CPU::g_state.ram_write_completion_tick = 7; // the BIOS does not wait for RAM writes
  Run(code);
  EXPECT_EQ(CPU::g_state.regs.r[t1], 0x0B105EEDu);
  EXPECT_EQ(CPU::g_state.pending_ticks, handler_ticks);
  CPU::g_state.ram_write_completion_tick = 0;
}

// 0x80010000: lw t1, 0(t0), then park at 0x80011000.
void PokeLoadBlock()
{
  Poke(0x80010000, {LW(t1, t0, 0), NOP, J(0x80011000), NOP});
  Poke(0x80011000, {PARK, NOP});
}

TEST_F(RecompilerMemoryTest, AFaultingSiteIsPatchedToItsThunkOnce)
{
  for (CPUFastmemMode mode : {CPUFastmemMode::MMap, CPUFastmemMode::LUT})
  {
    SCOPED_TRACE(static_cast<u32>(mode));
    SetUpMachine({.fastmem = mode});
    PokeLoadBlock();
    Poke(0x100, {0x600DF00D});

    // Compiled while t0 points at RAM: a fast access.
    CPU::g_state.regs.r[t0] = 0x80000100;
    RunFrom(0x80010000);
    EXPECT_EQ(CPU::g_state.regs.r[t1], 0x600DF00Du);
    const Block* block = BlockAt(0x80010000);
    ASSERT_NE(block, nullptr);
    const std::vector<u8*> sites = AccessSites(block);
    ASSERT_EQ(sites.size(), 1u);
    const LoadstoreBackpatchInfo record = *GetLoadStoreInfo(sites[0]);
    EXPECT_GE(record.code_size, 5);

    // An I/O register has no fast mapping: the access faults, the site becomes a jump to its thunk.
    CPUTest::BusWrite<MemoryAccessSize::Word>(I_MASK, 0x155);
    CPU::g_state.regs.r[t0] = I_MASK;
    {
      ScopedLogRecorder log;
      RunFrom(0x80010000);
      EXPECT_TRUE(
          log.Contains(fmt::format("Backpatching {} (guest PC 0x80010000) to slowmem", static_cast<void*>(sites[0]))));
    }
    EXPECT_EQ(CPU::g_state.regs.r[t1], 0x155u);
    EXPECT_EQ(JumpTarget(sites[0]), record.thunk_address);
    EXPECT_EQ(Bytes(sites[0] + 5, record.code_size - 5), std::vector<u8>(record.code_size - 5, 0x90));
    EXPECT_EQ(GetLoadStoreInfo(sites[0]), nullptr);
    EXPECT_TRUE(HasPreviouslyFaultedOnPC(0x80010000));

    // The next run takes the slow path without a fault.
    CPUTest::BusWrite<MemoryAccessSize::Word>(I_MASK, 0x2AA);
    {
      ScopedLogRecorder log;
      RunFrom(0x80010000);
      for (const ScopedLogRecorder::Message& m : log.GetMessages())
        EXPECT_EQ(m.text.find("Page fault handler invoked"), std::string::npos) << m.text;
    }
    EXPECT_EQ(CPU::g_state.regs.r[t1], 0x2AAu);
    TearDown();
    m_machine.reset();
  }
}

TEST_F(RecompilerMemoryTest, WithMemoryExceptionsAccessesAreCheckedCalls)
{
  SetUpMachine({.memory_exceptions = true});
  Poke(0x80000080, {PARK, NOP});
  Poke(0x80010000, {SW(t1, t0, 0), LW(t2, t0, 0), LW(t3, t0, 2), NOP, PARK, NOP});
  CPU::g_state.regs.r[t0] = 0x80000100;
  CPU::g_state.regs.r[t1] = 0x12345678;
  CPU::g_state.regs.r[t3] = 0x77;
  RunFrom(0x80010000);

  const Block* block = BlockAt(0x80010000);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(AccessSites(block).empty());
  EXPECT_EQ(Peek(0x100), 0x12345678u);
  EXPECT_EQ(CPU::g_state.regs.r[t2], 0x12345678u);
  // The misaligned word load: address error on load, at the lw, with the address in BadVAddr; t3 keeps its value.
  EXPECT_EQ((CPU::g_state.cop0_regs.cause >> 2) & 31, static_cast<u32>(CPU::Exception::ADEL));
  EXPECT_EQ(CPU::g_state.cop0_regs.epc, 0x80010008u);
  EXPECT_EQ(CPU::g_state.cop0_regs.bad_vaddr, 0x80000102u);
  EXPECT_EQ(CPU::g_state.regs.r[t3], 0x77u);

  // The same block without memory exceptions has fast sites.
  TearDown();
  m_machine.reset();
  SetUpMachine({.memory_exceptions = false});
  Poke(0x80010000, {SW(t1, t0, 0), LW(t2, t0, 0), PARK, NOP});
  CPU::g_state.regs.r[t0] = 0x80000100;
  RunFrom(0x80010000);
  EXPECT_EQ(AccessSites(BlockAt(0x80010000)).size(), 2u);
}

// Loads and stores of constant RAM addresses go straight to RAM; compiled so, they still see the cache isolated
// at run time: no crash (in MMap mode the base is null then), and the store does not reach RAM.
TEST_F(RecompilerMemoryTest, DirectAccessesWhileTheCacheIsIsolatedTakeTheSlowPath)
{
  for (CPUFastmemMode mode : {CPUFastmemMode::MMap, CPUFastmemMode::LUT, CPUFastmemMode::Disabled})
  {
    SCOPED_TRACE(static_cast<u32>(mode));
    SetUpMachine({.fastmem = mode});
    Poke(0x80010000, {LW(t1, zero, 0x100), SW(t2, zero, 0x104), J(0x80011000), NOP});
    Poke(0x80011000, {PARK, NOP});
    Poke(0x100, {0x11111111, 0});
    CPU::g_state.regs.r[t2] = 0x22222222;
    RunFrom(0x80010000);
    EXPECT_EQ(CPU::g_state.regs.r[t1], 0x11111111u);
    EXPECT_EQ(Peek(0x104), 0x22222222u);
    const void* const code = BlockAt(0x80010000)->host_code;

    CPU::g_state.cop0_regs.sr |= CPU::SRBits::Isc;
    CPU::UpdateMemoryPointers();
    CPU::g_state.regs.r[t2] = 0x33333333;
    RunFrom(0x80010000);
    EXPECT_EQ(BlockAt(0x80010000)->host_code, code);
    EXPECT_EQ(Peek(0x104), 0x22222222u);

    CPU::g_state.cop0_regs.sr &= ~CPU::SRBits::Isc;
    CPU::UpdateMemoryPointers();
    TearDown();
    m_machine.reset();
  }
}

} // namespace
