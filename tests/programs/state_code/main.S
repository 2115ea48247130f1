# A routine alone in its RAM page, called over and over; each call leaves what it returned and the count of calls in
# the table of state_code.h. Host tests change the routine and load states around it. It is called through KSEG1,
# so no instruction-cache line can hold an old word.
#include "state_code.h"

        .set    noreorder
        .set    noat

        .text
        .globl  main
main:
        li      $s7, STATE_CODE_TABLE
        la      $s0, routine
        sw      $s0, STATE_CODE_ROUTINE($s7)
        li      $t0, 0x1FFFFFFF
        and     $s0, $s0, $t0
        lui     $t0, 0xA000
        or      $s0, $s0, $t0

        move    $s1, $zero
1:      jalr    $s0
        nop
        sw      $v0, STATE_CODE_RESULT($s7)
        addiu   $s1, $s1, 1
        b       1b
        sw      $s1, STATE_CODE_COUNT($s7)

        .balign 4096
routine:
        addiu   $v0, $zero, 1
        jr      $ra
        nop
        .balign 4096
