# Timer 2 interrupts through the interrupt controller. Each run writes timer 2's
# target and then its mode, and spins in a three-instruction loop from the
# instruction cache, one tick per instruction, counting the passes. The
# handler records the count with EPC and CAUSE, so the host can tell exactly
# how many instructions ran between the mode write and the interrupt. The
# first run only warms the cache.
#include "timer_irq.h"
#include "qb_asm.h"

        .set    noreorder
        .set    noat

#define I_STAT 0x1070
#define I_MASK 0x1074
#define T2_MODE 0x1124
#define T2_TARGET 0x1128
#define TIMER2_BIT 0x40

        .text
        .globl  main
main:
        li      $s7, TIMER_IRQ_TABLE
        lui     $s6, 0x1F80             # I/O page
        qb_install_exception_vector handler

        # Go on through the cached view of the ROM.
        la      $t0, cached
        lui     $t1, 0x2000
        subu    $t0, $t0, $t1
        jr      $t0
        nop

cached:
        la      $t0, spin
        lui     $t1, 0x2000
        subu    $t0, $t0, $t1
        sw      $t0, T_SPIN_COUNT($s7)
        addiu   $t0, $t0, 4
        sw      $t0, T_SPIN_BRANCH($s7)

        sw      $zero, I_STAT($s6)
        li      $t0, TIMER2_BIT
        sw      $t0, I_MASK($s6)
        li      $t0, 0x401              # IEc and IM2
        mtc0    $t0, $12

        addiu   $s5, $s7, T_RUNS
        la      $s4, runs
        li      $s3, RUN_COUNT_OF_RUNS
next_run:
        lw      $a0, 0($s4)
        lw      $a1, 4($s4)
        sw      $a0, RUN_MODE($s5)
        jal     run_one
        sw      $a1, RUN_TARGET($s5)
        addiu   $s4, $s4, 8
        addiu   $s5, $s5, RUN_SIZE
        addiu   $s3, $s3, -1
        bnez    $s3, next_run
        nop

        li      $t0, TIMER_IRQ_DONE_VALUE
        sw      $t0, T_DONE($s7)
1:      b       1b
        nop

# a0: mode, a1: target. Returns through the handler.
        .balign 16
run_one:
        sw      $a1, T2_TARGET($s6)
        move    $s0, $zero
        sw      $a0, T2_MODE($s6)       # counting starts here
spin:
        addiu   $s0, $s0, 1
        bne     $s0, $zero, spin
        nop

handler:
        mfc0    $k0, $14
        mfc0    $k1, $13
        sw      $s0, RUN_COUNT($s5)
        sw      $k0, RUN_EPC($s5)
        sw      $k1, RUN_CAUSE($s5)
        lw      $k1, I_STAT($s6)
        nop
        sw      $k1, RUN_STAT($s5)
        li      $k1, ~TIMER2_BIT
        sw      $k1, I_STAT($s6)
        jr      $ra
        rfe

        .balign 4
# mode, target: warm-up; divide by 8 (first, so no remainder is left over); system clock.
runs:
        .word   0x0010, 32
        .word   0x0210, 50
        .word   0x0010, 100
        .word   0x0010, 1000
        .word   0x0010, 40000
