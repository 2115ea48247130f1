// The register-cache recompiler's code generator without a block compiler: a generator over the code cache's
// buffers, its inner state reachable from tests, bytes compared with a reference assembled at the same address, and
// snippets run against a CPU state of the tests' own (the real type, so every field sits at its real offset).
#pragma once

#include "core/cpu/cpu_code_cache.h"
#include "core/cpu/cpu_code_cache_private.h"
#include "core/cpu/cpu_core.h"
#include "core/cpu/recompiler/cpu_recompiler_code_generator.h"
#include "core/system/settings.h"

#include "support/cpu_test_machine.h"

#include <gtest/gtest.h>
#include <xbyak/xbyak.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace RecompilerTest
{

using namespace CPU::Recompiler;

constexpr HostReg RAX = 0, RCX = 1, RDX = 2, RBX = 3, RSP = 4, RBP = 5, RSI = 6, RDI = 7, R8 = 8, R9 = 9, R10 = 10,
                  R11 = 11, R12 = 12, R13 = 13, R14 = 14, R15 = 15;

// Reaches the generator's block-compiler state, which only the block compiler sets in the product.
class TestGenerator : public CodeGenerator
{
public:
  using CodeGenerator::m_block;
  using CodeGenerator::m_delayed_cycles_add;
  using CodeGenerator::m_emit;
  using CodeGenerator::m_load_delay_dirty;
  using CodeGenerator::m_pc;
  using CodeGenerator::m_pc_valid;

  RegisterCache& Cache() { return m_register_cache; }
  Xbyak::CodeGenerator& Emitter() { return *m_emit; }
  const u8* Here() const { return static_cast<const u8*>(GetCurrentCodePointer()); }
};

// A code-cache block header with room behind it for its instruction words and records.
struct FakeBlock
{
  alignas(16) u8 storage[CPU::CodeCache::Block::AllocationSize(64)] = {};
  CPU::CodeCache::Block* operator->() { return reinterpret_cast<CPU::CodeCache::Block*>(storage); }
  CPU::CodeCache::Block* get() { return reinterpret_cast<CPU::CodeCache::Block*>(storage); }
};

inline std::vector<u8> BytesBetween(const u8* from, const u8* to)
{
  return std::vector<u8>(from, to);
}

// What the reference assembler makes of fn when writing at the same address (so relative jumps match).
inline std::vector<u8> ReferenceAt(const u8* at, const std::function<void(Xbyak::CodeGenerator&)>& fn)
{
  Xbyak::CodeGenerator ref(4096, const_cast<u8*>(at));
  fn(ref);
  return std::vector<u8>(at, at + ref.getSize());
}

class CodeGeneratorFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    g_settings.cpu_execution_mode = CPUExecutionMode::Recompiler;
    g_settings.cpu_fastmem_mode = CPUFastmemMode::Disabled;
    CPU::Initialize();
    CPU::CodeCache::Initialize();
    CPU::CodeCache::Reset();
    EmitTrampoline();
    m_state = std::make_unique<CPU::State>();
  }

  void TearDown() override { CPU::CodeCache::Shutdown(); }

  // Runs code (which ends in ret) with rbp at the test's state; returns eax.
  u32 Run(const void* code) { return m_trampoline(m_state.get(), code); }

  // Builds a snippet with a fresh generator: block entry (rbp taken), body, ret; committed to the code cache.
  const void* Build(const std::function<void(TestGenerator&)>& body, CPU::CodeCache::Block* block = nullptr)
  {
    TestGenerator gen;
    gen.m_block = block;
    gen.EmitBeginBlock(true);
    body(gen);
    gen.SwitchToNearCode();
    gen.Emitter().ret();
    u32 near_size = 0, far_size = 0;
    const void* code = gen.FinalizeBlock(&near_size, &far_size);
    EXPECT_NE(code, nullptr);
    return code;
  }

  CPUTest::Machine m_machine;
  std::unique_ptr<CPU::State> m_state;

private:
  void EmitTrampoline()
  {
    using namespace Xbyak::util;
    u8* const code = CPU::CodeCache::GetFreeCodePointer();
    Xbyak::CodeGenerator cg(CPU::CodeCache::GetFreeCodeSpace(), code);
    // Six pushes after the return address leave rsp 8 off 16, so the callee starts 16-byte aligned as generated
    // code expects when it is entered by a jump.
    cg.push(rbx);
    cg.push(rbp);
    cg.push(r12);
    cg.push(r13);
    cg.push(r14);
    cg.push(r15);
    cg.mov(rbp, rdi);
    // Generated code keeps pending_ticks in esi, as the dispatcher loads it.
    cg.mov(rax, rsi);
    cg.mov(esi, cg.dword[rdi + offsetof(CPU::State, pending_ticks)]);
    cg.call(rax);
    cg.mov(cg.dword[rbp + offsetof(CPU::State, pending_ticks)], esi);
    cg.pop(r15);
    cg.pop(r14);
    cg.pop(r13);
    cg.pop(r12);
    cg.pop(rbp);
    cg.pop(rbx);
    cg.ret();
    cg.ready();
    CPU::CodeCache::CommitCode(static_cast<u32>(cg.getSize()));
    m_trampoline = reinterpret_cast<u32 (*)(CPU::State*, const void*)>(code);
  }

  u32 (*m_trampoline)(CPU::State*, const void*) = nullptr;
};

inline u32 StateRegOffset(u32 reg)
{
  return QB_CPU_STATE_OFFSET(regs) + reg * 4;
}

} // namespace RecompilerTest
