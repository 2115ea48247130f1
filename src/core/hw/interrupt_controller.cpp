#include "core/hw/interrupt_controller.h"

#include "common/log.h"

#include "util/state_wrapper.h"

#include "core/cpu/cpu_core.h"

LOG_CHANNEL(InterruptController);

namespace InterruptController
{

static constexpr u32 REGISTER_WRITE_MASK = (1u << static_cast<u32>(IRQ::MaxCount)) - 1;

// Line state was first saved in this state version; older states had only status and mask.
static constexpr u32 LINE_STATE_VERSION = 63;

namespace
{
struct InterruptControllerState
{
  u32 status = 0;
  u32 mask = 0;
  u32 line_state = 0;
};
} // namespace

static InterruptControllerState s_state;

static void UpdateCPUInterruptRequest()
{
  CPU::SetIRQRequest((s_state.status & s_state.mask) != 0);
}

} // namespace InterruptController

void InterruptController::Reset()
{
  s_state = {};
}

bool InterruptController::DoState(StateWrapper& sw)
{
  sw.Do(&s_state.status);
  sw.Do(&s_state.mask);

  sw.DoEx(&s_state.line_state, LINE_STATE_VERSION, s_state.status);

  return !sw.HasError();
}

void InterruptController::SetLineState(IRQ irq, bool state)
{
  const u32 bit = 1u << static_cast<u32>(irq);
  const u32 old_lines = s_state.line_state;
  s_state.line_state = (old_lines & ~bit) | (state ? bit : 0u);
  if (s_state.line_state == old_lines)
    return;

  // Only a rising edge latches; lowering a line leaves its status bit for software to acknowledge.
  if (state)
    s_state.status |= bit;

  UpdateCPUInterruptRequest();
}

u32 InterruptController::ReadRegister(u32 offset)
{
  switch (offset)
  {
  case 0x00:
    return s_state.status;

  case 0x04:
    return s_state.mask;

  default:
    ERROR_LOG("Invalid read at offset 0x{:08X}", offset);
    return 0xFFFFFFFFu;
  }
}

void InterruptController::WriteRegister(u32 offset, u32 value)
{
  switch (offset)
  {
  case 0x00:
    // Writing 0 acknowledges a line; a write never sets a status bit.
    s_state.status &= (value & REGISTER_WRITE_MASK);
    UpdateCPUInterruptRequest();
    break;

  case 0x04:
    s_state.mask = value & REGISTER_WRITE_MASK;
    UpdateCPUInterruptRequest();
    break;

  default:
    ERROR_LOG("Invalid write at offset 0x{:08X}", offset);
    break;
  }
}
