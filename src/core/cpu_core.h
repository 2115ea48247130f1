#pragma once

#include "common/types.h"

// Stand-in: the least of the CPU state that the scheduler and the system core use, until the CPU core lands here.
namespace CPU {

struct Cop0Registers
{
  u32 BPC;
  u32 BDA;
  u32 TAR;
  u32 BadVaddr;
  u32 BDAM;
  u32 BPCM;
  u32 EPC;
  u32 PRID;
  u32 sr;    // bit 0 interrupts enabled, bits 8-15 interrupt mask
  u32 cause; // bits 8-15 interrupts pending
  u32 dcic;
};

struct State
{
  // Ticks until the run loop must call TimingEvents::RunEvents(), and ticks run since it last did.
  s32 downcount = 0;
  s32 pending_ticks = 0;
  s32 gte_completion_tick = 0;
  s32 muldiv_completion_tick = 0;

  Cop0Registers cop0_regs = {};
};

extern State g_state;

// An interrupt is both requested and enabled.
ALWAYS_INLINE bool HasPendingInterrupt()
{
  return (g_state.cop0_regs.sr & 1u) != 0 && (g_state.cop0_regs.sr & g_state.cop0_regs.cause & 0xFF00u) != 0;
}

// Takes the pending interrupt (enters the exception handler).
void DispatchInterrupt();

} // namespace CPU
