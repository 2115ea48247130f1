# Interpreter benchmark load: ALU, shifts, loads, stores, a multiply and a
# branch in a loop of CPU_BENCH_INSTRUCTIONS_PER_ITERATION instructions, run
# from the cached KSEG0 view of the ROM. The iteration count is kept in RAM.
#include "cpu_bench.h"

        .set    noreorder
        .set    noat

        .text
        .globl  main
main:
        la      $t0, entry
        li      $t1, 0x1FFFFFFF
        and     $t0, $t0, $t1
        lui     $t1, 0x8000
        or      $t0, $t0, $t1
        jr      $t0
        nop

entry:
        li      $s0, CPU_BENCH_DATA
        move    $s1, $zero
        li      $s2, 0x12345678
        sw      $zero, 4($s0)
loop:
        addu    $t0, $s2, $s1
        sll     $t1, $t0, 3
        xor     $s2, $s2, $t1
        srl     $t2, $s2, 7
        subu    $s2, $s2, $t2
        sw      $s2, 0($s0)
        lw      $t3, 4($s0)
        andi    $t4, $s2, 0xFF
        addu    $t3, $t3, $t4
        multu   $s2, $t4
        mflo    $t5
        sw      $t3, 4($s0)
        or      $t6, $t5, $t3
        addiu   $s1, $s1, 1
        sw      $s1, 8($s0)
        b       loop
        nop
