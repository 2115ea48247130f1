// The register-cache recompiler: one CodeGenerator compiles one guest block into x86-64 code.
//
// Where the pieces live:
//   cpu_recompiler_register_cache.cpp          values and the register cache
//   cpu_recompiler_code_generator.cpp          the block compiler (block and instruction framing, cycles, exits,
//                                              branch ends, fallback, speculative constants)
//   cpu_recompiler_code_generator_x64.cpp      x86-64 emitters, block checks, load-delay and GTE-stall emission,
//                                              branch and label forms
//   cpu_recompiler_code_generator_x64_memory.cpp  guest memory access, fastmem and backpatching
//   cpu_recompiler_code_generator_instructions.cpp  instruction decoding, value operations and translators
#pragma once

#include "core/cpu/cpu_code_cache_private.h"
#include "core/cpu/cpu_core.h"
#include "core/cpu/cpu_types.h"
#include "core/cpu/recompiler/cpu_recompiler_register_cache.h"
#include "core/cpu/recompiler/cpu_recompiler_types.h"

#include <xbyak/xbyak.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

// Displacement of a CPU state field from the state base register.
#define QB_CPU_STATE_OFFSET(field) static_cast<u32>(offsetof(CPU::State, field))

namespace CPU::Recompiler
{

class CodeGenerator
{
public:
  using SpeculativeValue = std::optional<u32>;

  struct CodeBlockInstruction
  {
    const Instruction* instruction = nullptr;
    const CodeCache::InstructionInfo* info = nullptr;
  };

  CodeGenerator();
  ~CodeGenerator();

  CodeGenerator(const CodeGenerator&) = delete;
  CodeGenerator& operator=(const CodeGenerator&) = delete;

  // "eax", "r8d", "dil", "r12w" and so on; "" for a register above 15 or a size above 64 bits.
  static const char* GetHostRegName(HostReg reg, RegSize size = RegSize_64);

  // Rewrites a faulting fastmem access site into a jump to its thunk.
  static void BackpatchLoadStore(void* host_pc, const CodeCache::LoadstoreBackpatchInfo& lbi);

  // Compiles the block; returns the start of its near code (null when the assembler failed: nothing committed).
  const void* CompileBlock(CodeCache::Block* block, u32* out_host_code_size, u32* out_host_far_code_size);

  RegisterCache& GetRegisterCache() { return m_register_cache; }
  CodeEmitter* GetCurrentEmitter() { return m_emit; }

  //////////////////////////////////////////////////////////////////////////
  // Block compiler (cpu_recompiler_code_generator.cpp)
  //////////////////////////////////////////////////////////////////////////
  void BlockPrologue();
  void BlockEpilogue();
  // The entry from the dispatcher or a link that may leave a load pending: the check, and the far-code path for a
  // pending load, which joins at the label bound by EmitSlowEntryJoin after the first instruction.
  void EmitSlowEntry(Xbyak::Label* joins);
  void EmitSlowEntryJoin(Xbyak::Label* joins);
  // The link entry's loads of the registers the block reads first, in the host registers a link to it holds them in
  // where one is known; the register entry follows them.
  void EmitRegisterEntryLoads();
  // Where the guest registers are cached now.
  CodeCache::LinkExitRegisters CaptureExitRegisters() const;
  // At a linked exit, after the registers went back to memory: moves them into the host registers an entry expects
  // (from their host registers, or from memory), and updates regs to say where they are then.
  void EmitEntryRegisterMoves(CodeCache::LinkExitRegisters* regs, u32 count, const u8* guest, const u8* host);
  // Neither the interpreter's nor the cache's load delay is pending here.
  bool LeavesNoLoadPending() const;
  void InstructionPrologue(Instruction instruction, const CodeCache::InstructionInfo& info, s32 cycles,
                           bool force_sync = false);
  void InstructionEpilogue(Instruction instruction, const CodeCache::InstructionInfo& info);
  void TruncateBlockAtCurrentInstruction();
  void AddPendingCycles(bool commit);
  // Adds to pending_ticks in its register.
  void EmitAddPendingTicks(s32 ticks);
  // Commits the pending cycles and returns a view of the register that holds pending_ticks.
  Value AddPendingCyclesInRegister();
  void AddGTETicks(s32 ticks);
  void StallUntilGTEComplete();

  Value CalculatePC(u32 offset = 0);
  Value GetCurrentInstructionPC();
  void WriteNewPC(const Value& value, bool commit);

  // Raises a guest exception unconditionally (syscall, break) or when the host condition holds.
  void GenerateExceptionExit(Instruction instruction, const CodeCache::InstructionInfo& info, Exception excode,
                             Condition condition = Condition::Always);

  // The end of a branch instruction: link register, target check, pc, and the exits (linked or not).
  void CompileBranchEnd(Instruction instruction, const CodeCache::InstructionInfo& info, Condition condition,
                        Value&& lhs, Value&& rhs, Reg lr, Value&& target);

  bool Compile_Fallback(Instruction instruction, const CodeCache::InstructionInfo& info);

  // Speculative constants: predictions used only where a wrong guess costs speed, never correctness.
  void InitSpeculativeRegs();
  void InvalidateSpeculativeValues();
  SpeculativeValue SpeculativeReadReg(Reg reg);
  void SpeculativeWriteReg(Reg reg, SpeculativeValue value);
  SpeculativeValue SpeculativeReadMemory(u32 address);
  void SpeculativeWriteMemory(u32 address, SpeculativeValue value);
  bool SpeculativeIsCacheIsolated();

  //////////////////////////////////////////////////////////////////////////
  // Instruction translation (cpu_recompiler_code_generator_instructions.cpp)
  //////////////////////////////////////////////////////////////////////////
  bool CompileInstruction(Instruction instruction, const CodeCache::InstructionInfo& info);

  // The register a two-operand emitter reads lhs from: its own, or result's once lhs is copied there.
  HostReg FirstOperandRegister(const Value& result, const Value& lhs);

  // Value operations: constants fold at compile time; anything else gives a new scratch of lhs's size.
  Value AddValues(const Value& lhs, const Value& rhs, bool set_flags);
  Value SubValues(const Value& lhs, const Value& rhs, bool set_flags);
  std::pair<Value, Value> MulValues(const Value& lhs, const Value& rhs, bool signed_multiply);
  // kind: 0 shl, 1 shr, 2 sar.
  Value ShiftValues(const Value& lhs, const Value& rhs, bool assume_amount_masked, int kind);
  Value ShlValues(const Value& lhs, const Value& rhs, bool assume_amount_masked = true);
  Value ShrValues(const Value& lhs, const Value& rhs, bool assume_amount_masked = true);
  Value SarValues(const Value& lhs, const Value& rhs, bool assume_amount_masked = true);
  Value OrValues(const Value& lhs, const Value& rhs);
  void OrValueInPlace(Value& lhs, const Value& rhs);
  Value AndValues(const Value& lhs, const Value& rhs);
  void AndValueInPlace(Value& lhs, const Value& rhs);
  Value XorValues(const Value& lhs, const Value& rhs);
  Value NotValue(const Value& val);
  Value ConvertValueSize(const Value& value, RegSize size, bool sign_extend);
  void ConvertValueSizeInPlace(Value* value, RegSize size, bool sign_extend);

  bool Compile_Bitwise(Instruction instruction, const CodeCache::InstructionInfo& info);
  bool Compile_Shift(Instruction instruction, const CodeCache::InstructionInfo& info);
  bool Compile_Load(Instruction instruction, const CodeCache::InstructionInfo& info);
  bool Compile_LoadLeftRight(Instruction instruction, const CodeCache::InstructionInfo& info);
  bool Compile_Store(Instruction instruction, const CodeCache::InstructionInfo& info);
  bool Compile_MoveHiLo(Instruction instruction, const CodeCache::InstructionInfo& info);
  bool Compile_Add(Instruction instruction, const CodeCache::InstructionInfo& info);
  bool Compile_Subtract(Instruction instruction, const CodeCache::InstructionInfo& info);
  bool Compile_Multiply(Instruction instruction, const CodeCache::InstructionInfo& info);
  bool Compile_Divide(Instruction instruction, const CodeCache::InstructionInfo& info);
  bool Compile_SignedDivide(Instruction instruction, const CodeCache::InstructionInfo& info);
  bool Compile_SetLess(Instruction instruction, const CodeCache::InstructionInfo& info);
  bool Compile_Branch(Instruction instruction, const CodeCache::InstructionInfo& info);
  bool Compile_lui(Instruction instruction, const CodeCache::InstructionInfo& info);
  bool Compile_cop0(Instruction instruction, const CodeCache::InstructionInfo& info);
  bool Compile_cop2(Instruction instruction, const CodeCache::InstructionInfo& info);

  Value DoGTERegisterRead(u32 index);
  void DoGTERegisterWrite(u32 index, const Value& value);

  //////////////////////////////////////////////////////////////////////////
  // Guest memory access (cpu_recompiler_code_generator_x64_memory.cpp)
  //////////////////////////////////////////////////////////////////////////
  // The word read of an LWL (left) or LWR: its thunks take the instruction's own, unaligned address, from which they
  // tell the part of the word it uses.
  struct LoadLeftRight
  {
    const Value* address;
    bool left;
  };

  // Chooses the direct, fastmem or slow path for one access. A load's result has the access's size when the caller
  // must still extend it, RegSize_32 when the fastmem site already did as the instruction does.
  Value EmitLoadGuestMemory(Instruction instruction, const CodeCache::InstructionInfo& info, const Value& address,
                            const SpeculativeValue& address_spec, RegSize size,
                            const LoadLeftRight* left_right = nullptr);
  void EmitStoreGuestMemory(Instruction instruction, const CodeCache::InstructionInfo& info, const Value& address,
                            const SpeculativeValue& address_spec, RegSize size, const Value& value);
  void EmitLoadGuestRAMFastmem(const Value& address, RegSize size, Value& result);
  void EmitLoadGuestMemoryFastmem(Instruction instruction, const CodeCache::InstructionInfo& info, const Value& address,
                                  RegSize size, Value& result, const LoadLeftRight* left_right = nullptr);
  void EmitLoadGuestMemorySlowmem(Instruction instruction, const CodeCache::InstructionInfo& info, const Value& address,
                                  RegSize size, Value& result, bool in_far_code,
                                  const LoadLeftRight* left_right = nullptr);
  void EmitStoreGuestMemoryFastmem(Instruction instruction, const CodeCache::InstructionInfo& info,
                                   const Value& address, RegSize size, const Value& value);
  void EmitStoreGuestMemorySlowmem(Instruction instruction, const CodeCache::InstructionInfo& info,
                                   const Value& address, RegSize size, const Value& value, bool in_far_code);
  void EmitUpdateFastmemBase();

  //////////////////////////////////////////////////////////////////////////
  // x86-64 emitters (cpu_recompiler_code_generator_x64.cpp)
  //////////////////////////////////////////////////////////////////////////
  void InitHostRegs();

  // Block framing and finalisation.
  void EmitBeginBlock(bool allocate_registers = true);
  void EmitEndBlock(bool free_registers, const void* jump_to);
  // The end of a block whose next pc is in the state: events when pending_ticks (in the register) reached downcount,
  // else the jump through the code table to the block at pc, read from pc_reg when that holds it.
  void EmitEventCheckAndDispatch(HostReg pending_ticks, HostReg pc_reg);
  // Checks the assembler's state first: on an error nothing is committed and the result is null.
  const void* FinalizeBlock(u32* out_host_code_size, u32* out_host_far_code_size);
  bool HasAssemblerError() const { return m_assembler_error; }

  void SwitchToFarCode();
  void SwitchToNearCode();
  const void* GetStartNearCodePointer() const;
  const void* GetCurrentCodePointer() const;
  const void* GetCurrentNearCodePointer() const;
  const void* GetCurrentFarCodePointer() const;

  // Block checks, load delays and the GTE stall.
  void EmitBlockProtectCheck(const u8* ram_ptr, const u8* shadow_ptr, u32 size);
  void EmitICacheCheckAndUpdate();
  const s32* GetFetchMemoryAccessTimePtr() const;
  void EmitStallUntilGTEComplete();
  void EmitFlushInterpreterLoadDelay();
  void EmitMoveNextInterpreterLoadDelay();
  void EmitCancelInterpreterLoadDelayForReg(Reg reg);
  void EmitTakeInterpreterLoadDelayForReg(HostReg to_reg, Reg reg);
  void EmitWaitForRAMWriteQueue(HostReg scratch);
  void EmitQueueRAMWrite(HostReg scratch);
  void EmitExceptionExit();
  void EmitExceptionExitOnBool(const Value& value);
  // Before a jump from the block straight into another: exception_raised is clear at every block's start.
  void EmitClearExceptionRaised();
  // Leaves the block after the current instruction when an enabled interrupt is pending.
  void EmitExitIfInterruptPending(const CodeCache::InstructionInfo& info);

  // Guest registers and the interpreter's load delay in the CPU state.
  void EmitLoadGuestRegister(HostReg host_reg, Reg guest_reg);
  void EmitStoreGuestRegister(Reg guest_reg, const Value& value);
  void EmitStoreInterpreterLoadDelay(Reg reg, const Value& value);

  // Values.
  void EmitSignExtend(HostReg to_reg, RegSize to_size, HostReg from_reg, RegSize from_size);
  void EmitZeroExtend(HostReg to_reg, RegSize to_size, HostReg from_reg, RegSize from_size);
  void EmitCopyValue(HostReg to_reg, const Value& value);
  Value GetValueInHostRegister(const Value& value, bool allow_zero_register = true);
  Value GetValueInHostOrScratchRegister(const Value& value, bool allow_zero_register = true);

  // Arithmetic and logic; a register value must not sit in to_reg when from_reg differs.
  void EmitAdd(HostReg to_reg, HostReg from_reg, const Value& value, bool set_flags);
  void EmitSub(HostReg to_reg, HostReg from_reg, const Value& value, bool set_flags);
  void EmitCmp(HostReg to_reg, const Value& value);
  void EmitMul(HostReg to_reg_hi, HostReg to_reg_lo, const Value& lhs, const Value& rhs, bool signed_multiply);
  void EmitDiv(HostReg to_reg_quotient, HostReg to_reg_remainder, HostReg num, HostReg denom, RegSize size,
               bool signed_divide);
  void EmitInc(HostReg to_reg, RegSize size);
  void EmitDec(HostReg to_reg, RegSize size);
  void EmitShl(HostReg to_reg, HostReg from_reg, RegSize size, const Value& amount_value,
               bool assume_amount_masked = true);
  void EmitShr(HostReg to_reg, HostReg from_reg, RegSize size, const Value& amount_value,
               bool assume_amount_masked = true);
  void EmitSar(HostReg to_reg, HostReg from_reg, RegSize size, const Value& amount_value,
               bool assume_amount_masked = true);
  void EmitAnd(HostReg to_reg, HostReg from_reg, const Value& value);
  void EmitOr(HostReg to_reg, HostReg from_reg, const Value& value);
  void EmitXor(HostReg to_reg, HostReg from_reg, const Value& value);
  void EmitTest(HostReg to_reg, const Value& value);
  void EmitNot(HostReg to_reg, RegSize size);
  void EmitSetConditionResult(HostReg to_reg, RegSize to_size, Condition condition);

  // Calls.
  u32 PrepareStackForCall();
  void RestoreStackAfterCall(u32 adjust_size);
  void EmitCall(const void* ptr);
  // The arguments go to rdi, rsi, rdx and rcx in order; the result comes back in rax.
  void EmitCallWithArguments(Value* return_value, const void* ptr, std::initializer_list<const Value*> args);
  void EmitFunctionCallPtr(Value* return_value, const void* ptr);
  void EmitFunctionCallPtr(Value* return_value, const void* ptr, const Value& arg1);
  void EmitFunctionCallPtr(Value* return_value, const void* ptr, const Value& arg1, const Value& arg2);
  void EmitFunctionCallPtr(Value* return_value, const void* ptr, const Value& arg1, const Value& arg2,
                           const Value& arg3);
  void EmitFunctionCallPtr(Value* return_value, const void* ptr, const Value& arg1, const Value& arg2,
                           const Value& arg3, const Value& arg4);
  template<typename FunctionType, typename... Args>
  void EmitFunctionCall(Value* return_value, const FunctionType ptr, const Args&... args)
  {
    EmitFunctionCallPtr(return_value, reinterpret_cast<const void*>(ptr), args...);
  }

  // Stack; the position (registers already pushed) is not needed on this host.
  void EmitPushHostReg(HostReg reg, u32 position);
  void EmitPushHostRegPair(HostReg reg, HostReg reg2, u32 position);
  void EmitPopHostReg(HostReg reg, u32 position);
  void EmitPopHostRegPair(HostReg reg, HostReg reg2, u32 position);

  // CPU state fields, by displacement from the state base register.
  void EmitLoadCPUStructField(HostReg host_reg, RegSize size, u32 offset);
  void EmitStoreCPUStructField(u32 offset, const Value& value);
  void EmitAddCPUStructField(u32 offset, const Value& value);

  // Host globals, RIP-relative where they are in reach.
  void EmitLoadGlobal(HostReg host_reg, RegSize size, const void* ptr);
  void EmitStoreGlobal(void* ptr, const Value& value);
  void EmitLoadGlobalAddress(HostReg host_reg, const void* ptr);

  // Branches and labels. Jumps to a label not bound yet take the short form (127 bytes at most).
  void EmitBranch(const void* address, bool allow_scratch = true);
  void EmitBranch(LabelType* label);
  void EmitConditionalBranch(Condition condition, bool invert, HostReg value, RegSize size, LabelType* label);
  void EmitConditionalBranch(Condition condition, bool invert, HostReg lhs, const Value& rhs, LabelType* label);
  // On the flags as they are; near_jump for a label further than 127 bytes on.
  void EmitConditionalBranch(Condition condition, bool invert, LabelType* label, bool near_jump = false);
  void EmitBranchIfBitClear(HostReg reg, RegSize size, u8 bit, LabelType* label);
  void EmitBranchIfBitSet(HostReg reg, RegSize size, u8 bit, LabelType* label);
  void EmitBindLabel(LabelType* label);

protected:
  CodeCache::Block* m_block = nullptr;
  CodeBlockInstruction m_block_start = {};
  CodeBlockInstruction m_block_end = {};
  CodeBlockInstruction m_current_instruction = {};
  RegisterCache m_register_cache;
  // An indirect jump's destination, kept in a scratch through its delay slot for the block's own lookup.
  Value m_dispatch_target;
  std::unique_ptr<CodeEmitter> m_near_emitter;
  std::unique_ptr<CodeEmitter> m_far_emitter;
  CodeEmitter* m_emit = nullptr;

  s32 m_delayed_cycles_add = 0;
  // The block's instruction cycles so far, and their count at its last store (0 for one before the block): a load at
  // least the write queue's time after the last store cannot wait for it, and gets no wait code.
  s32 m_block_cycles = 0;
  s32 m_last_store_cycle = 0;
  bool MayWaitForRAMWriteQueue() const;
  // While the pending ticks' register has changed by nothing but the block's own ticks: the delayed cycles by which
  // the write queue is empty, exact after a store to RAM through a fastmem site (a load's wait is then known here),
  // or a bound after a load's wait (later loads do not wait, as long as that load took its fast path).
  struct QueueKnowledge
  {
    std::optional<s32> done_cycle;
    bool exact = false;
  };
  QueueKnowledge m_queue;
  void ForgetRAMWriteQueue() { m_queue = {}; }
  void EmitKnownWaitForRAMWriteQueue(HostReg scratch, s32 wait);
  void EmitMarkSiteSentToHandler();
  void WriteRunningGTECompletion();
  s32 m_gte_done_cycle = 0;

  u32 m_pc = 0;
  bool m_pc_valid = false;
  bool m_block_linked = false;
  // Where the link entry starts in the near code; 0 when the block has one entry.
  u32 m_link_entry_offset = 0;
  // Where the register entry starts (0: none), and the registers it expects.
  u32 m_register_entry_offset = 0;
  u32 m_entry_register_count = 0;
  u8 m_entry_guest_registers[4] = {};
  u8 m_entry_host_registers[4] = {};

  // A CPU state field shared with the interpreter may hold a value compiled code must still reset or apply.
  bool m_current_instruction_in_branch_delay_slot_dirty = false;
  bool m_branch_was_taken_dirty = false;
  bool m_current_instruction_was_branch_taken_dirty = false;
  // The branch stored the delay slot's taken flag itself: the delay slot's prologue has nothing to copy.
  bool m_branch_taken_stored_for_delay_slot = false;
  bool m_load_delay_dirty = false;
  bool m_next_load_delay_dirty = false;
  // A GTE command may still run from before the block: its completion is compared at run time.
  bool m_gte_busy_cycles_dirty = false;

  // An assembler error was caught while emitting; the block must not be committed.
  bool m_assembler_error = false;
  // RBX holds the fastmem base in this block.
  bool m_fastmem_base_reserved = false;
  // A syscall or break has set exception_raised, which a block's start expects clear.
  bool m_exception_raised_dirty = false;

  struct SpeculativeConstants
  {
    std::array<SpeculativeValue, static_cast<u8>(Reg::count)> regs;
    std::unordered_map<u32, SpeculativeValue> memory;
    SpeculativeValue cop0_sr;
  };
  SpeculativeConstants m_speculative_constants;
};

} // namespace CPU::Recompiler
