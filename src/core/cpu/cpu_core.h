#pragma once

#include "core/cpu/cpu_types.h"

#include <array>
#include <string>

class StateWrapper;

namespace Bus
{
struct MemoryHandlerTable;
}

namespace CPU
{

// Never a line address: the low bits of a line address are zero.
static constexpr u32 ICACHE_NO_FULL_LINE = 1;

// All processor state, shared by the interpreter, the code cache, generated code, the GTE and the bus.
// Generated code addresses these fields by offset: keep the order.
struct State
{
  s32 downcount = 0;
  s32 pending_ticks = 0;
  s32 gte_completion_tick = 0;
  s32 muldiv_completion_tick = 0;
  // When the last store to main RAM has left the write queue: a load from RAM waits for it.
  s32 ram_write_completion_tick = 0;

  Registers regs = {};
  Cop0Registers cop0_regs = {};

  u32 pc = 0;  // next instruction to execute, already in next_instruction
  u32 npc = 0; // next instruction to fetch

  Instruction current_instruction = {};
  u32 current_instruction_pc = 0;
  bool current_in_branch_delay_slot = false;
  bool current_branch_taken = false;
  bool next_in_branch_delay_slot = false;
  bool branch_taken = false;
  bool exception_raised = false;
  bool bus_error = false;

  Reg load_delay_reg = Reg::count;
  Reg next_load_delay_reg = Reg::count;
  u32 load_delay_value = 0;
  u32 next_load_delay_value = 0;

  Instruction next_instruction = {};

  u32 cache_control = 0;

  u32 gte_regs[64] = {};

  bool using_interpreter = false;
  bool using_debug_dispatcher = false;
  // A fastmem site went to its handler since the last block was compiled or the dispatcher last ran: the block still
  // running may then have met a store that did not enter the write queue, so its loads take the waits worked out as
  // they run, not those known at compile time.
  bool fastmem_site_sent_to_handler = false;

  u8* fastmem_base = nullptr;
  Bus::MemoryHandlerTable* memory_handlers = nullptr;

  PGXP_value pgxp_gpr[34] = {};
  PGXP_value pgxp_cop0[32] = {};
  PGXP_value pgxp_gte[64] = {};

  u32 icache_tags[256] = {};
  u8 icache_data[4096] = {};

  u8 scratchpad[1024] = {};

  // The first of icache_full_size bytes of consecutive cache lines whose words are all valid, so that the interpreter's
  // fetches from them may skip the tag check; ICACHE_NO_FULL_LINE when there are none. Whatever changes a tag or the
  // cache data outside the fetch path sets it to that.
  u32 icache_full_line = ICACHE_NO_FULL_LINE;
  u32 icache_full_size = 0;
  // A second such run, which the interpreter left last; it counts only while icache_full_line is a line.
  u32 icache_other_full_line = 0;
  u32 icache_other_full_size = 0;

  // The bus's RAM chunks for memory_handlers (Bus::GetRAMChunks).
  u8* const* ram_chunks = nullptr;

  // The run loop's handlers by the word rotated left by 6 and cut to 12 bits: the opcode and, above it, the function,
  // which only the special opcode's entries tell apart. The loop fills it as it starts. Last, as it is large.
  const void* interpreter_dispatch[4096] = {};
};

extern State g_state;

struct DebuggerRegisterListEntry
{
  const char* name;
  u32* value_ptr;
};
static constexpr u32 NUM_DEBUGGER_REGISTER_LIST_ENTRIES = 103;
extern const std::array<DebuggerRegisterListEntry, NUM_DEBUGGER_REGISTER_LIST_ENTRIES> g_debugger_register_list;

// Register names; 34 and 35 name pc and npc.
const char* GetRegName(Reg reg);

// Lifecycle.
void Initialize();
void Shutdown();
void Reset();
bool DoState(StateWrapper& sw);

// Makes address the next instruction to execute, restarting the pipeline.
void SetPC(u32 address);

void ClearICache();
void UpdateMemoryPointers();

// Fills the instruction-cache line of pc from pc to the end of the line; returns the word at pc.
u32 FillICache(u32 pc);

// Marks line_count lines from the line of the current pc fully cached, charging a line fill for each that was not.
void CheckAndUpdateICacheTags(u32 line_count);

// Cost of one uncached instruction fetch at pc.
u32 GetInstructionReadTicks(u32 pc);

// Cost of filling the cache line of pc from pc to its end.
u32 GetICacheFillTicks(u32 pc);

// Runs until ExitExecution.
void Execute();
[[noreturn]] void ExecuteInterpreter();
void ExitExecution();

// Exception entry.
void RaiseException(Exception code);
void RaiseException(u32 cause_bits, u32 epc);
void RaiseBreakException(u32 cause_bits, u32 epc, u32 word);

// The interrupt controller's output line.
void SetIRQRequest(bool state);
void DispatchInterrupt();

void ExecutionModeChanged();
bool UpdateDebugDispatcherFlag();
void SetSingleStepFlag();

// Fetch and read paths of the code cache.
bool FetchInstructionForInterpreterFallback();
bool SafeReadInstruction(u32 address, u32* word);

// Guest memory access for tools: RAM, scratchpad and (reads only) BIOS, with no device side effects, ticks or
// exceptions. RAM stores keep compiled code consistent. Reads leave the value untouched on failure; a multi-part
// write that fails keeps the parts written before.
bool SafeReadMemoryByte(u32 address, u8* value);
bool SafeReadMemoryHalfWord(u32 address, u16* value);
bool SafeReadMemoryWord(u32 address, u32* value);
bool SafeReadMemoryCString(u32 address, std::string* value, u32 max_length);
bool SafeWriteMemoryByte(u32 address, u8 value);
bool SafeWriteMemoryHalfWord(u32 address, u16 value);
bool SafeWriteMemoryWord(u32 address, u32 value);
bool SafeReadMemoryBytes(u32 address, void* data, u32 length);
bool SafeWriteMemoryBytes(u32 address, const void* data, u32 length);

// Host pointers for guest addresses known at compile time (RAM through the protected view), or null.
u8* GetDirectReadMemoryPointer(u32 address, MemoryAccessSize size, int* read_ticks);
u8* GetDirectWriteMemoryPointer(u32 address, MemoryAccessSize size);

// LWL and LWR read the aligned word but use only some of its bytes: LWL bytes 0 to (address AND 3), LWR bytes
// (address AND 3) to 3. Where those lie in one half of the word, a device on a 16-bit bus answers in one halfword
// cycle.
constexpr bool LoadLeftRightReadsOneHalf(u32 address, bool left)
{
  return left ? ((address & 3u) < 2u) : ((address & 3u) >= 2u);
}
// The ticks an LWL (left) or LWR at the address gives back once its word read has been charged in full.
s32 GetLoadLeftRightSaving(u32 address, bool left);

// BCzF/BCzT of any coprocessor.
void ExecuteCopBranch(Instruction word);

// BIOS console output through the A0 and B0 call tables (function number in t1), copied to the TTY log by the debug
// loop.
void HandleA0Syscall();
void HandleB0Syscall();

namespace Recompiler::Thunks
{
// Executes current_instruction alone: no tick, no fetch, no load step.
void InterpretInstruction();
void InterpretInstructionPGXP();
} // namespace Recompiler::Thunks

} // namespace CPU
