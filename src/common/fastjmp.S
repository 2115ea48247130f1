// fastjmp_set / fastjmp_jmp for x86-64 System V. Buffer layout, 8 bytes each:
// return address, rbx, rsp after return, rbp, r12, r13, r14, r15.

        .text

        .globl  fastjmp_set
        .type   fastjmp_set, @function
        .p2align 4
fastjmp_set:
        movq    (%rsp), %rax
        leaq    8(%rsp), %rdx
        movq    %rax, 0(%rdi)
        movq    %rbx, 8(%rdi)
        movq    %rdx, 16(%rdi)
        movq    %rbp, 24(%rdi)
        movq    %r12, 32(%rdi)
        movq    %r13, 40(%rdi)
        movq    %r14, 48(%rdi)
        movq    %r15, 56(%rdi)
        xorl    %eax, %eax
        ret
        .size   fastjmp_set, .-fastjmp_set

        .globl  fastjmp_jmp
        .type   fastjmp_jmp, @function
        .p2align 4
fastjmp_jmp:
#if defined(__SANITIZE_ADDRESS__)
        // The skipped frames' stack redzones must be cleared, as for longjmp.
        pushq   %rdi
        pushq   %rsi
        subq    $8, %rsp
        call    __asan_handle_no_return@PLT
        addq    $8, %rsp
        popq    %rsi
        popq    %rdi
#endif
        movl    %esi, %eax
        movq    0(%rdi), %rdx
        movq    8(%rdi), %rbx
        movq    16(%rdi), %rsp
        movq    24(%rdi), %rbp
        movq    32(%rdi), %r12
        movq    40(%rdi), %r13
        movq    48(%rdi), %r14
        movq    56(%rdi), %r15
        jmp     *%rdx
        .size   fastjmp_jmp, .-fastjmp_jmp

        .section .note.GNU-stack, "", @progbits
