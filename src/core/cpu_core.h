#pragma once

#include "common/types.h"

// Stand-in: the least of the CPU state that the scheduler and the system core use, until the CPU core lands here.
namespace CPU {

struct Cop0Registers
{
  u32 bpc;
  u32 bda;
  u32 tar;
  u32 bad_vaddr;
  u32 bdam;
  u32 bpcm;
  u32 epc;
  u32 prid;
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

// Takes the pending interrupt (enters the exception handler).
void DispatchInterrupt();

} // namespace CPU
