/*
 * Lets a test decide the outcome of a page fault through a plain function pointer, which can be
 * called in signal context without allocating.
 */
#include "page_fault_seams.h"

#include "util/page_fault_handler.h"

#include "seam.h"

PageFaultSeams::Decider PageFaultSeams::decider = nullptr;

// Runs in signal context: no allocation, no locks.
QB_SEAM(PageFaultHandler_HandlePageFault, PageFaultHandler::FaultResult,
        (void* exception_pc, void* fault_address, bool is_write))
{
  if (PageFaultSeams::decider)
    return PageFaultSeams::decider(exception_pc, fault_address, is_write);
  return QB_REAL(PageFaultHandler_HandlePageFault)(exception_pc, fault_address, is_write);
}
