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
#if defined(__SANITIZE_THREAD__)

#include <csetjmp>

// ThreadSanitizer keeps a call stack of its own, which only the C library's jumps (which it intercepts) rewind. A jump
// it does not see leaves the skipped frames on that stack for good: every exit from the CPU loop grew it, and with it
// every stack it records, until a run of a few thousand frames took gigabytes. Its builds take the library's jump,
// which turns a value of 0 into 1.
struct fastjmp_buf
{
  std::jmp_buf jb;
};
#define fastjmp_set(buf) setjmp((buf)->jb)
[[noreturn]] inline void fastjmp_jmp(const fastjmp_buf* buf, int value)
{
  std::longjmp(const_cast<fastjmp_buf*>(buf)->jb, value);
}

#else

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

#endif
