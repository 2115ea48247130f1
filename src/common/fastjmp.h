#pragma once

#include "common/types.h"

// A minimal non-local jump for x86-64 System V: it saves only the return
// address, the stack pointer and the callee-saved registers. No signal mask
// and no floating-point control state is kept.
//
// WARNING: nothing between the jump and its target is unwound. No object with
// a destructor may be alive in a frame that fastjmp_jmp skips, nor be
// constructed in the fastjmp_set caller's frame between fastjmp_set and the
// jump: such objects are abandoned without their destructors running. Create
// them before fastjmp_set, and keep the frame that called fastjmp_set alive
// until the last jump to it.
struct alignas(16) fastjmp_buf
{
  // Return address, rbx, rsp (after fastjmp_set returns), rbp, r12, r13, r14, r15.
  u64 regs[8];
};

// Saves the caller's state into buf and returns 0; returns again with the value
// passed to fastjmp_jmp on the same buffer.
extern "C" __attribute__((returns_twice)) int fastjmp_set(fastjmp_buf* buf);

// Resumes at the fastjmp_set that filled buf, which then returns value as is
// (0 stays 0).
extern "C" NORETURN void fastjmp_jmp(const fastjmp_buf* buf, int value);
