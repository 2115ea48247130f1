#include "common/fastjmp.h"

#include <gtest/gtest.h>

namespace
{

NORETURN NEVER_INLINE void JumpFromDepth(const fastjmp_buf* buf, int depth, int value)
{
  if (depth == 0)
    fastjmp_jmp(buf, value);
  JumpFromDepth(buf, depth - 1, value);
}

// Returns what the second return of fastjmp_set gave, after a jump from a
// few frames down; counts the returns in passes.
NEVER_INLINE int SetThenJump(int value, int* passes)
{
  fastjmp_buf buf;
  const int result = fastjmp_set(&buf);
  if (++*passes == 1)
  {
    if (result != 0)
      return -1000;
    JumpFromDepth(&buf, 8, value);
  }
  return result;
}

} // namespace

TEST(FastJmp, SetReturnsTheJumpValueAsGiven)
{
  for (const int value : {1, 0, 42, -1})
  {
    int passes = 0;
    EXPECT_EQ(SetThenJump(value, &passes), value);
    EXPECT_EQ(passes, 2);
  }
}

// Sets rbx, rbp and r12..r15 to known patterns, calls fastjmp_set, clobbers them
// all on the first return and jumps back with 7. Returns the jump value in the
// low byte and a bit per register that lost its pattern above it.
extern "C" int qb_fastjmp_register_probe(fastjmp_buf* buf);
asm(R"(
        .text
        .p2align 4
        .type   qb_fastjmp_register_probe, @function
qb_fastjmp_register_probe:
        pushq   %rbx
        pushq   %rbp
        pushq   %r12
        pushq   %r13
        pushq   %r14
        pushq   %r15
        subq    $8, %rsp
        movq    %rdi, (%rsp)
        movabsq $0x1111111111111111, %rbx
        movabsq $0x2222222222222222, %rbp
        movabsq $0x3333333333333333, %r12
        movabsq $0x4444444444444444, %r13
        movabsq $0x5555555555555555, %r14
        movabsq $0x6666666666666666, %r15
        call    fastjmp_set@PLT
        testl   %eax, %eax
        jnz     1f
        xorl    %ebx, %ebx
        xorl    %ebp, %ebp
        xorl    %r12d, %r12d
        xorl    %r13d, %r13d
        xorl    %r14d, %r14d
        xorl    %r15d, %r15d
        movq    (%rsp), %rdi
        movl    $7, %esi
        call    fastjmp_jmp@PLT
1:
        xorl    %ecx, %ecx
        movabsq $0x1111111111111111, %rdx
        cmpq    %rdx, %rbx
        je      2f
        orl     $0x100, %ecx
2:      movabsq $0x2222222222222222, %rdx
        cmpq    %rdx, %rbp
        je      3f
        orl     $0x200, %ecx
3:      movabsq $0x3333333333333333, %rdx
        cmpq    %rdx, %r12
        je      4f
        orl     $0x400, %ecx
4:      movabsq $0x4444444444444444, %rdx
        cmpq    %rdx, %r13
        je      5f
        orl     $0x800, %ecx
5:      movabsq $0x5555555555555555, %rdx
        cmpq    %rdx, %r14
        je      6f
        orl     $0x1000, %ecx
6:      movabsq $0x6666666666666666, %rdx
        cmpq    %rdx, %r15
        je      7f
        orl     $0x2000, %ecx
7:      andl    $0xff, %eax
        orl     %ecx, %eax
        addq    $8, %rsp
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rbp
        popq    %rbx
        ret
        .size   qb_fastjmp_register_probe, .-qb_fastjmp_register_probe
)");

TEST(FastJmp, CalleeSavedRegistersAreRestored)
{
  fastjmp_buf buf;
  EXPECT_EQ(qb_fastjmp_register_probe(&buf), 7);
}

namespace
{

NEVER_INLINE void ClobberAndJump(const fastjmp_buf* buf)
{
  asm volatile("xorl %%ebx, %%ebx\n\txorl %%r12d, %%r12d\n\txorl %%r13d, %%r13d\n\t"
               "xorl %%r14d, %%r14d\n\txorl %%r15d, %%r15d" ::
                   : "rbx", "r12", "r13", "r14", "r15");
  fastjmp_jmp(buf, 1);
}

// Values computed before fastjmp_set and not changed after it stay valid,
// wherever the optimiser keeps them.
__attribute__((optimize("O2"))) NEVER_INLINE u64 SumAcrossJump(u64 seed)
{
  const u64 a = seed * 3, b = seed ^ 0x5a5a5a5a5a5a5a5aull, c = seed + 17, d = seed * seed;
  const u64 e = seed >> 3, f = ~seed;
  fastjmp_buf buf;
  if (fastjmp_set(&buf) == 0)
    ClobberAndJump(&buf);
  return a + b + c + d + e + f;
}

} // namespace

TEST(FastJmp, LocalsSurviveAtO2)
{
  for (const u64 seed : {1ull, 0x123456789abcdefull, ~0ull})
  {
    const u64 expected = seed * 3 + (seed ^ 0x5a5a5a5a5a5a5a5aull) + (seed + 17) + seed * seed + (seed >> 3) + ~seed;
    EXPECT_EQ(SumAcrossJump(seed), expected);
  }
}
