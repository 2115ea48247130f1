#pragma once

#include "util/page_fault_handler.h"

// The fault decision, answered by a test double while one is set; otherwise the code cache's own.
namespace PageFaultSeams
{
using Decider = PageFaultHandler::FaultResult (*)(void* exception_pc, void* fault_address, bool is_write);
extern Decider decider;
} // namespace PageFaultSeams
