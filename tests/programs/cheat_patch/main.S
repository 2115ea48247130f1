# Calls a routine that returns 1 over and over, and loads the routine's first word as data beside it, for tests
# that replace that word for instruction fetches only. Results go to the table in cheat_patch.h.
#include "cheat_patch.h"

        .set    noreorder
        .set    noat

        .text
        .globl  main
main:
        li      $s7, CHEAT_PATCH_TABLE
        la      $s0, routine
        sw      $s0, CHEAT_PATCH_ROUTINE($s7)
        move    $s1, $zero

1:      jal     routine
        nop
        sw      $v0, CHEAT_PATCH_RESULT($s7)
        lw      $t0, 0($s0)
        addiu   $s1, $s1, 1
        sw      $t0, CHEAT_PATCH_DATA($s7)
        b       1b
        sw      $s1, CHEAT_PATCH_COUNT($s7)

        .align  4
routine:
        addiu   $v0, $zero, CHEAT_PATCH_RESULT_VALUE
        jr      $ra
        nop
