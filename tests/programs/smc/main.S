# Code that rewrites itself: a routine in RAM is called, its first instruction is replaced by a store, and it is
# called again, many times over. It is called through KSEG1, so no instruction-cache line can hold the old word
# and the new one must run at once. Results go to the table in smc.h.
#include "smc.h"
#include "qb_asm.h"

        .set    noreorder
        .set    noat

        .text
        .globl  main
main:
        addiu   $sp, $sp, -8
        sw      $ra, 0($sp)
        li      $s7, SMC_TABLE

        # s0: the routine through KSEG1.
        la      $s0, routine
        li      $t0, 0x1FFFFFFF
        and     $s0, $s0, $t0
        lui     $t0, 0xA000
        or      $s0, $s0, $t0

        jalr    $s0
        nop
        sw      $v0, SMC_FIRST($s7)

        # addiu v0, zero, 2
        li      $t1, 0x24020002
        sw      $t1, 0($s0)
        jalr    $s0
        nop
        sw      $v0, SMC_SECOND($s7)

        # addiu v0, zero, 16 + i for i = 0 .. SMC_PATCHES - 1, summed.
        move    $s1, $zero
        move    $s2, $zero
1:      li      $t1, 0x24020010
        addu    $t1, $t1, $s1
        sw      $t1, 0($s0)
        jalr    $s0
        nop
        addu    $s2, $s2, $v0
        addiu   $s1, $s1, 1
        li      $t0, SMC_PATCHES
        bne     $s1, $t0, 1b
        nop
        sw      $s2, SMC_SUM($s7)

        # A store to the data word beside the routine: its last code still runs.
        li      $t1, 99
        sw      $t1, 16($s0)
        lw      $t1, 16($s0)
        addiu   $t2, $zero, 16 + SMC_PATCHES - 1
        jalr    $s0
        nop
        bne     $v0, $t2, 2f
        nop
        sw      $t1, SMC_DATA($s7)

2:      li      $t0, SMC_DONE_VALUE
        sw      $t0, SMC_DONE($s7)
3:      b       3b
        nop

        .align  4
routine:
        addiu   $v0, $zero, 1
        jr      $ra
        nop
        nop
        .word   0
