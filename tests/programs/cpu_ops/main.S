# Checks of instruction semantics that C cannot express: load delays, unaligned
# loads and stores, divide and multiply edge results, linking branches on ra
# and overflow traps. Results go to the table in cpu_ops.h.
#include "cpu_ops.h"
#include "qb_asm.h"

        .set    noreorder
        .set    noat

        .text
        .globl  main
main:
        li      $s7, CPU_OPS_TABLE
        sw      $zero, R_EXC_COUNT($s7)

        qb_install_exception_vector handler

        # Load delay: a use in the delay slot sees the old value.
        li      $t0, 0x11111111
        sw      $t0, CPU_OPS_SCRATCH($s7)
        li      $v0, 7
        lw      $v0, CPU_OPS_SCRATCH($s7)
        addu    $v1, $v0, $zero
        sw      $v1, R_LD_OLD($s7)
        sw      $v0, R_LD_NEW($s7)

        # A write in the delay slot wins over the load.
        lw      $t1, CPU_OPS_SCRATCH($s7)
        addiu   $t1, $zero, 5
        nop
        sw      $t1, R_LD_WIN($s7)

        # Two loads into one register: only the second arrives, one instruction later.
        li      $t2, 0x22222222
        sw      $t2, CPU_OPS_SCRATCH+4($s7)
        move    $t3, $zero
        lw      $t3, CPU_OPS_SCRATCH($s7)
        lw      $t3, CPU_OPS_SCRATCH+4($s7)
        addu    $t4, $t3, $zero
        addu    $t5, $t3, $zero
        sw      $t4, R_LD2_A($s7)
        sw      $t5, R_LD2_B($s7)

        # LWR then LWL assemble the word at scratch+9; the second merges with the first's pending value.
        li      $t0, 0x03020100
        sw      $t0, CPU_OPS_SCRATCH+8($s7)
        li      $t0, 0x07060504
        sw      $t0, CPU_OPS_SCRATCH+12($s7)
        li      $t6, 0xAAAAAAAA
        lwr     $t6, CPU_OPS_SCRATCH+9($s7)
        lwl     $t6, CPU_OPS_SCRATCH+12($s7)
        nop
        sw      $t6, R_LWLR($s7)
        li      $t7, 0xBBBBBBBB
        lwl     $t7, CPU_OPS_SCRATCH+9($s7)
        nop
        sw      $t7, R_LWL1($s7)

        # SWL and SWR at offset 1.
        li      $t0, 0x11223344
        sw      $t0, CPU_OPS_SCRATCH+16($s7)
        sw      $t0, CPU_OPS_SCRATCH+20($s7)
        li      $t1, 0xAABBCCDD
        swl     $t1, CPU_OPS_SCRATCH+17($s7)
        swr     $t1, CPU_OPS_SCRATCH+21($s7)
        lw      $t2, CPU_OPS_SCRATCH+16($s7)
        lw      $t3, CPU_OPS_SCRATCH+20($s7)
        nop
        sw      $t2, R_SWL($s7)
        sw      $t3, R_SWR($s7)

        # Division edge results.
        li      $t0, 0x80000000
        li      $t1, -1
        div     $zero, $t0, $t1
        mflo    $t2
        mfhi    $t3
        sw      $t2, R_DIV_MIN_LO($s7)
        sw      $t3, R_DIV_MIN_HI($s7)
        li      $t0, -7
        div     $zero, $t0, $zero
        mflo    $t2
        mfhi    $t3
        sw      $t2, R_DIV0_NEG_LO($s7)
        sw      $t3, R_DIV0_NEG_HI($s7)
        li      $t0, 7
        div     $zero, $t0, $zero
        mflo    $t2
        sw      $t2, R_DIV0_POS_LO($s7)
        divu    $zero, $t0, $zero
        mflo    $t2
        mfhi    $t3
        sw      $t2, R_DIVU0_LO($s7)
        sw      $t3, R_DIVU0_HI($s7)
        li      $t0, -7
        li      $t1, 2
        div     $zero, $t0, $t1
        mflo    $t2
        mfhi    $t3
        sw      $t2, R_DIV_LO($s7)
        sw      $t3, R_DIV_HI($s7)

        # Multiplies.
        li      $t0, 0x12345678
        li      $t1, -256
        mult    $t0, $t1
        mfhi    $t2
        mflo    $t3
        sw      $t2, R_MULT_HI($s7)
        sw      $t3, R_MULT_LO($s7)
        li      $t0, -1
        multu   $t0, $t0
        mfhi    $t2
        mflo    $t3
        sw      $t2, R_MULTU_HI($s7)
        sw      $t3, R_MULTU_LO($s7)

        # BLTZAL with rs = ra tests the old ra, then links.
        li      $ra, -4
        .word   0x07F00003              # bltzal $ra, 1f (the assembler refuses rs = ra)
        nop
ret1:   b       2f
        li      $t0, 0
1:      li      $t0, 1
2:      sw      $t0, R_BLTZAL_PATH($s7)
        la      $t1, ret1
        subu    $t2, $ra, $t1
        sw      $t2, R_BLTZAL_RA($s7)

        # BGEZAL with rs = ra negative: not taken, but links.
        li      $ra, -4
        .word   0x07F10003              # bgezal $ra, 3f
        nop
ret2:   b       4f
        li      $t0, 2
3:      li      $t0, 3
4:      sw      $t0, R_BGEZAL_PATH($s7)
        la      $t1, ret2
        subu    $t2, $ra, $t1
        sw      $t2, R_BGEZAL_RA($s7)

        # Overflow traps leave the destination unchanged; the handler resumes after them.
        li      $t0, 0x7FFFFFFF
        li      $t6, 0x5A5A
add_insn:
        add     $t6, $t0, $t0
        sw      $t6, R_ADD_DEST($s7)
        lw      $t1, EXC_CAUSE($s7)
        lw      $t2, EXC_EPC($s7)
        la      $t3, add_insn
        sw      $t1, R_ADD_CAUSE($s7)
        subu    $t2, $t2, $t3
        sw      $t2, R_ADD_EPC($s7)

        li      $t6, 0x6B6B
addi_insn:
        addi    $t6, $t0, 1
        sw      $t6, R_ADDI_DEST($s7)
        lw      $t1, EXC_CAUSE($s7)
        lw      $t2, EXC_EPC($s7)
        la      $t3, addi_insn
        sw      $t1, R_ADDI_CAUSE($s7)
        subu    $t2, $t2, $t3
        sw      $t2, R_ADDI_EPC($s7)

        li      $t0, 0x80000000
        li      $t1, 1
        li      $t6, 0x7C7C
sub_insn:
        sub     $t6, $t0, $t1
        sw      $t6, R_SUB_DEST($s7)
        lw      $t1, EXC_CAUSE($s7)
        lw      $t2, EXC_EPC($s7)
        la      $t3, sub_insn
        sw      $t1, R_SUB_CAUSE($s7)
        subu    $t2, $t2, $t3
        sw      $t2, R_SUB_EPC($s7)

        li      $t0, CPU_OPS_DONE_VALUE
        sw      $t0, R_DONE($s7)
5:      b       5b
        nop

# Records EPC and CAUSE, counts the exception and resumes after the faulting instruction.
handler:
        mfc0    $k0, $14
        mfc0    $k1, $13
        sw      $k0, EXC_EPC($s7)
        sw      $k1, EXC_CAUSE($s7)
        lw      $k1, R_EXC_COUNT($s7)
        addiu   $k0, $k0, 4
        addiu   $k1, $k1, 1
        sw      $k1, R_EXC_COUNT($s7)
        jr      $k0
        rfe
