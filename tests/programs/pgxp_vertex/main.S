# Projects one vertex whose screen position falls between pixels, stores the
# screen word with SWC2 and copies it through a register the way a game builds
# its drawing commands; the last copy has a byte written over it.
#include "pgxp_vertex.h"

        .set    noreorder
        .set    noat

# RTPS with sf set.
#define RTPS_SF  0x4A180001

        .text
        .globl  main
main:
        li      $s7, PGXP_VERTEX_TABLE

        # Make coprocessor 2 usable.
        mfc0    $t0, $12
        lui     $t1, 0x4000
        or      $t0, $t0, $t1
        mtc0    $t0, $12
        nop

        # Identity rotation, translation (0, 0, 0x300).
        li      $t0, 0x1000
        ctc2    $t0, $0                 # RT11 = 1, RT12 = 0
        ctc2    $zero, $1
        ctc2    $t0, $2                 # RT22 = 1, RT23 = 0
        ctc2    $zero, $3
        ctc2    $t0, $4                 # RT33 = 1
        ctc2    $zero, $5
        ctc2    $zero, $6
        li      $t0, 0x300
        ctc2    $t0, $7

        # Screen centre (160, 120), H = 0x100: one unit at depth 0x300 is a third of a pixel.
        li      $t0, 160 << 16
        ctc2    $t0, $24
        li      $t0, 120 << 16
        ctc2    $t0, $25
        li      $t0, 0x100
        ctc2    $t0, $26

        # V0 = (1, 2, 0).
        li      $t0, (2 << 16) | 1
        mtc2    $t0, $0
        mtc2    $zero, $1
        nop
        nop
        .word   RTPS_SF
        nop
        nop
        swc2    $14, R_SXY($s7)

        lw      $t1, R_SXY($s7)
        nop
        sw      $t1, R_COPY($s7)
        sw      $t1, R_BYTE($s7)
        lb      $t2, R_BYTE($s7)
        nop
        sb      $t2, R_BYTE($s7)

        li      $t1, PGXP_VERTEX_DONE_VALUE
        sw      $t1, R_DONE($s7)
1:      b       1b
        nop
