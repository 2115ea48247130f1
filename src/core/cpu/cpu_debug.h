#pragma once

#include "common/types.h"

#include <vector>

// Breakpoints, stepping, the COP0 hardware breakpoints, the execution trace and disassembly printing. They act only
// in the debug instances of the interpreter loop, which arming any of them selects.
namespace CPU
{

enum class BreakpointType : u8
{
  Execute,
  Read,
  Write,
  Count
};

// With a callback the breakpoint never stops the emulator; a false result removes it.
using BreakpointCallback = bool (*)(BreakpointType type, u32 pc, u32 address);

struct Breakpoint
{
  u32 address;
  BreakpointCallback callback;
  u32 number;
  u32 hit_count;
  BreakpointType type;
  bool auto_clear;
  bool enabled;
};

using BreakpointList = std::vector<Breakpoint>;

const char* GetBreakpointTypeName(BreakpointType type);
bool HasAnyBreakpoints();
bool HasBreakpointAtAddress(BreakpointType type, u32 address);
BreakpointList CopyBreakpointList(bool include_auto_clear = false, bool include_callbacks = false);
bool AddBreakpoint(BreakpointType type, u32 address, bool auto_clear = false, bool enabled = true);
bool AddBreakpointWithCallback(BreakpointType type, u32 address, BreakpointCallback callback);
bool RemoveBreakpoint(BreakpointType type, u32 address);
void ClearBreakpoints();
bool AddStepOverBreakpoint();
bool AddStepOutBreakpoint(u32 max_instructions = 1000);

// The execution trace: one line per instruction of the debug loop, in "cpu_log.txt" in the data folder.
bool IsTraceEnabled();
void StartTrace();
void StopTrace();
void WriteToExecutionLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

void DisassembleAndPrint(u32 address, u32 instructions_before, u32 instructions_after);

namespace Debug
{
// Lifecycle of the breakpoint lists and the trace, with the CPU.
void Initialize();
void Shutdown();

// Something is armed that needs the debug loop.
bool IsArmed();

// Hooks of the debug loop.
void CheckCop0ExecutionBreakpoint();
void CheckExecuteBreakpoints();
void AfterFetch();
void AfterInstruction();
// The single step runs this instruction and stops after it.
void BeginSingleStep();
} // namespace Debug

} // namespace CPU
