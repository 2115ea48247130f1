#pragma once

#include "common/types.h"

class Error;

// Host memory faults raised by emulator code (fastmem accesses, stores to write-protected code pages) are offered
// to the code cache first; every other fault goes to the handler that was installed before.
namespace PageFaultHandler
{

enum class FaultResult : u8
{
  Resume = 0, // dealt with: the faulting instruction runs again
  PassOn = 1, // not ours
};

bool Install(Error* error);
void Uninstall();

// Decides one fault; the code cache implements it. Runs in signal context on the faulting thread.
FaultResult HandlePageFault(void* exception_pc, void* fault_address, bool is_write);

} // namespace PageFaultHandler
