#include "core/cpu_code_cache.h"

#include "common/log.h"

#include "util/page_fault_handler.h"

#include "core/bus.h"
#include "core/cpu_core.h"
#include "core/settings.h"

LOG_CHANNEL_NAMED(CPU_CodeCache, "CPU::CodeCache");

// STAND-IN(recompiler): there is no code cache back end, so its execution modes run the interpreter.

void CPU::CodeCache::Execute()
{
  static bool s_logged = false;
  if (!s_logged)
  {
    s_logged = true;
    INFO_LOG("No code cache back end is available, using the interpreter.");
  }

  // The interpreter keeps its fetched-ahead state, so the CPU state must say that it is running.
  CPU::g_state.using_interpreter = true;
  CPU::ExecuteInterpreter();
}

void CPU::CodeCache::Reset() {}

void CPU::CodeCache::InvalidateBlocksWithPageIndex(u32 page)
{
  // No blocks exist to drop: only the page's code bit and protection go.
  Bus::ClearRAMCodePage(page);
}

void CPU::CodeCache::InvalidateAllRAMBlocks() {}

// The interpreter needs no code buffer; only the fault handler is set up for the process.
bool CPU::CodeCache::ProcessStartup(Error* error)
{
  return PageFaultHandler::Install(error);
}

void CPU::CodeCache::ProcessShutdown()
{
  PageFaultHandler::Uninstall();
}

// With no compiled code and no protected code pages, no fault is the emulator's.
PageFaultHandler::FaultResult PageFaultHandler::HandlePageFault(void* exception_pc, void* fault_address, bool is_write)
{
  return FaultResult::PassOn;
}

// Without a recompiler back end the recompiler modes run the interpreter, but the mode is what counts here.
bool CPU::CodeCache::IsUsingAnyRecompiler()
{
  return (g_settings.cpu_execution_mode == CPUExecutionMode::Recompiler ||
          g_settings.cpu_execution_mode == CPUExecutionMode::NewRec);
}

// The interpreter keeps no blocks, so a machine's code cache has nothing to prepare or clear.
void CPU::CodeCache::Initialize() {}

void CPU::CodeCache::Shutdown() {}
