// The stubs between generated blocks: entry, event checks, the dispatcher and the hand-overs to the code cache.
#include "common/assert.h"
#include "common/log.h"

#include "core/cpu/cpu_code_cache_private.h"
#include "core/cpu/cpu_core.h"
#include "core/cpu/newrec/cpu_newrec_compiler_x64.h"
#include "core/cpu/recompiler/cpu_recompiler_types.h"
#include "core/system/settings.h"
#include "core/system/timing_event.h"

#include <xbyak/xbyak.h>

#include <cstddef>
#include <cstring>

LOG_CHANNEL_NAMED(Recompiler_CodeGenerator, "Recompiler::CodeGenerator");

u32 CPU::CodeCache::EmitASMFunctions(void* code, u32 code_size)
{
  using namespace Xbyak::util;

  Xbyak::CodeGenerator cg(code_size, code);
  Xbyak::Label dispatch;
  const auto state_field = [](size_t offset) { return static_cast<u32>(offset); };
  const u32 pc_offset = state_field(offsetof(State, pc));
  const u32 pending_ticks_offset = state_field(offsetof(State, pending_ticks));
  const u32 downcount_offset = state_field(offsetof(State, downcount));
  const u32 fastmem_base_offset = state_field(offsetof(State, fastmem_base));
  const u32 exception_raised_offset = state_field(offsetof(State, exception_raised));
  const u32 site_sent_offset = state_field(offsetof(State, fastmem_site_sent_to_handler));
  const s64 lut_displacement = reinterpret_cast<intptr_t>(&g_code_lut[0]) - reinterpret_cast<intptr_t>(&g_state);
  Assert(lut_displacement >= INT32_MIN && lut_displacement <= INT32_MAX);

  // Both recompilers' blocks and these stubs keep pending_ticks in a register (esi in the register-cache recompiler,
  // r15d in NewRec) and store it only around calls.
  static_assert(Recompiler::HostReg_PendingTicks == 6);
  const Xbyak::Reg32 ticks = (g_settings.cpu_execution_mode == CPUExecutionMode::Recompiler)
                                 ? esi
                                 : Xbyak::Reg32(NewRec::PENDING_TICKS_HOST_REG);
  const Xbyak::Reg64 table = rax;
  const auto call_out = [&](const void* function)
  {
    cg.mov(cg.dword[rbp + pending_ticks_offset], ticks);
    cg.call(function);
    cg.mov(ticks, cg.dword[rbp + pending_ticks_offset]);
  };

  // Entry: one return address is on the stack; one more 8 bytes align every call made from generated code.
  g_enter_recompiler = cg.getCurr();
  cg.sub(rsp, 8);
  cg.lea(rbp, cg.ptr[rip + static_cast<const void*>(&g_state)]);
  if (g_settings.cpu_execution_mode != CPUExecutionMode::Recompiler && IsUsingFastmem())
    cg.mov(rbx, cg.qword[rbp + fastmem_base_offset]);
  cg.mov(ticks, cg.dword[rbp + pending_ticks_offset]);

  g_check_events_and_dispatch = cg.getCurr();
  cg.cmp(ticks, cg.dword[rbp + downcount_offset]);
  cg.jl(dispatch, Xbyak::CodeGenerator::T_AUTO);

  g_run_events_and_dispatch = cg.getCurr();
  call_out(reinterpret_cast<const void*>(&TimingEvents::RunEvents));

  cg.L(dispatch);
  g_dispatcher = cg.getCurr();
  // Between blocks: the next block's loads may take the waits known when it was compiled (only fastmem sites have
  // them).
  if (IsUsingFastmem())
    cg.mov(cg.byte[rbp + site_sent_offset], 0);
  if (g_settings.cpu_execution_mode == CPUExecutionMode::Recompiler)
  {
    // The register-cache recompiler's blocks keep the fastmem base in rbx and find exception_raised clear from one
    // block to the next: every way in from outside generated code passes here, after the events.
    cg.mov(rbx, cg.qword[rbp + fastmem_base_offset]);
    cg.mov(cg.byte[rbp + exception_raised_offset], 0);
  }
  cg.mov(edi, cg.dword[rbp + pc_offset]);
  cg.lea(table, cg.ptr[rbp + static_cast<s32>(lut_displacement)]);
  cg.mov(edx, edi);
  cg.shr(edx, 16);
  cg.mov(table, cg.qword[table + rdx * 8]);
  cg.jmp(cg.qword[table + rdi * 2]);

  g_compile_or_revalidate_block = cg.getCurr();
  cg.mov(edi, cg.dword[rbp + pc_offset]);
  call_out(reinterpret_cast<const void*>(&CompileOrRevalidateBlock));
  cg.jmp(dispatch);

  g_discard_and_recompile_block = cg.getCurr();
  cg.mov(edi, cg.dword[rbp + pc_offset]);
  call_out(reinterpret_cast<const void*>(&DiscardAndRecompileBlock));
  cg.jmp(dispatch);

  // Events are checked after an interpreted block too: a loop in uncached code would otherwise never leave.
  g_interpret_block = cg.getCurr();
  call_out(reinterpret_cast<const void*>(GetInterpretUncachedBlockFunction()));
  cg.jmp(g_check_events_and_dispatch);

  cg.ready();
  return static_cast<u32>(cg.getSize());
}

u32 CPU::CodeCache::EmitJump(void* code, const void* dst, bool flush_icache)
{
  // x86 keeps its instruction cache coherent with stores: flush_icache has nothing to do.
  const s64 displacement = reinterpret_cast<intptr_t>(dst) - (reinterpret_cast<intptr_t>(code) + 5);
  DebugAssert(displacement >= INT32_MIN && displacement <= INT32_MAX);
  const s32 rel32 = static_cast<s32>(displacement);
  u8* const bytes = static_cast<u8*>(code);
  bytes[0] = 0xE9;
  std::memcpy(bytes + 1, &rel32, sizeof(rel32));
  return 5;
}

void CPU::CodeCache::EmitBlockProtectCheck(Xbyak::CodeGenerator* cg, const u8* ram_ptr, const u8* shadow_ptr, u32 size)
{
  using namespace Xbyak::util;

  // Host addresses fixed at compile time; the compares are unrolled, 16 bytes at a time with one mask test at the
  // end, then the 8- and 4-byte rest. The register-cache recompiler keeps pending_ticks in rsi.
  const Xbyak::Reg64 shadow = (g_settings.cpu_execution_mode == CPUExecutionMode::Recompiler) ? rax : rsi;
  cg->mov(rdi, reinterpret_cast<uintptr_t>(ram_ptr));
  cg->mov(shadow, reinterpret_cast<uintptr_t>(shadow_ptr));
  u32 offset = 0;
  bool first = true;
  while (size >= 16)
  {
    const Xbyak::Xmm& x = first ? xmm0 : xmm1;
    cg->movups(x, cg->xword[rdi + offset]);
    cg->pcmpeqd(x, cg->xword[shadow + offset]);
    if (!first)
      cg->pand(xmm0, xmm1);
    first = false;
    offset += 16;
    size -= 16;
  }
  if (!first)
  {
    cg->movmskps(edx, xmm0);
    cg->cmp(edx, 0xF);
    cg->jne(g_discard_and_recompile_block);
  }
  while (size >= 8)
  {
    cg->mov(rdx, cg->qword[rdi + offset]);
    cg->cmp(rdx, cg->qword[shadow + offset]);
    cg->jne(g_discard_and_recompile_block);
    offset += 8;
    size -= 8;
  }
  while (size >= 4)
  {
    cg->mov(edx, cg->dword[rdi + offset]);
    cg->cmp(edx, cg->dword[shadow + offset]);
    cg->jne(g_discard_and_recompile_block);
    offset += 4;
    size -= 4;
  }
}

bool CPU::Recompiler::IsCallerSavedRegister(u32 host_reg)
{
  // rax, rcx, rdx, rsi, rdi and r8-r11 in the System V convention.
  return host_reg <= 2 || host_reg == 6 || host_reg == 7 || (host_reg >= 8 && host_reg <= 11);
}

void CPU::CodeCache::DisassembleAndLogHostCode(const void* code, u32 size)
{
  if (Log::GetLogLevel() > LOGLEVEL_NONE)
    ERROR_LOG("Not compiled with ENABLE_HOST_DISASSEMBLY.");
}

u32 CPU::CodeCache::GetHostInstructionCount(const void* code, u32 size)
{
  if (Log::GetLogLevel() > LOGLEVEL_NONE)
    ERROR_LOG("Not compiled with ENABLE_HOST_DISASSEMBLY.");
  return 0;
}
