# Projects a triangle through the GTE the way a game does: the matrices and
# offsets go in through CTC2, the vertices through LWC2, RTPT, NCLIP and AVSZ3
# run, and SWC2 stores the results into the table of gte_ops.h.
#include "gte_ops.h"

        .set    noreorder
        .set    noat

# Command words, with the bits games usually leave set.
#define RTPT_SF  0x4A280030
#define NCLIP    0x4B400006
#define AVSZ3    0x4B58002D

        .text
        .globl  main
main:
        li      $s7, GTE_OPS_TABLE

        # Make coprocessor 2 usable.
        mfc0    $t0, $12
        lui     $t1, 0x4000
        or      $t0, $t0, $t1
        mtc0    $t0, $12
        nop

        # Rotation by 90 degrees about Z: x' = -y, y' = x, z' = z (4.12 fixed point).
        li      $t0, 0xF0000000         # RT11 = 0, RT12 = -0x1000
        ctc2    $t0, $0
        li      $t0, 0x10000000         # RT13 = 0, RT21 = 0x1000
        ctc2    $t0, $1
        ctc2    $zero, $2               # RT22 = 0, RT23 = 0
        ctc2    $zero, $3               # RT31 = 0, RT32 = 0
        li      $t0, 0x1000             # RT33
        ctc2    $t0, $4

        # Translation (0x20, -0x20, 0x200).
        li      $t0, 0x20
        ctc2    $t0, $5
        li      $t0, -0x20
        ctc2    $t0, $6
        li      $t0, 0x200
        ctc2    $t0, $7

        # Screen centre (160, 120) in 16.16, H = 0x200, depth cue and Z scale.
        li      $t0, 160 << 16
        ctc2    $t0, $24
        li      $t0, 120 << 16
        ctc2    $t0, $25
        li      $t0, 0x200
        ctc2    $t0, $26
        li      $t0, -0x100
        ctc2    $t0, $27
        li      $t0, 0x1000000
        ctc2    $t0, $28
        li      $t0, 0x555
        ctc2    $t0, $29

        # First winding: V0, V1, V2.
        la      $t0, vertices
        lwc2    $0, 0($t0)
        lwc2    $1, 4($t0)
        lwc2    $2, 8($t0)
        lwc2    $3, 12($t0)
        lwc2    $4, 16($t0)
        lwc2    $5, 20($t0)
        nop
        nop
        .word   RTPT_SF
        mfc2    $t1, $14                # waits for RTPT to finish
        nop
        sw      $t1, R_MFC2_SXY2($s7)

        swc2    $12, R_SXY0($s7)
        swc2    $13, R_SXY1($s7)
        swc2    $14, R_SXY2($s7)
        swc2    $17, R_SZ1($s7)
        swc2    $18, R_SZ2($s7)
        swc2    $19, R_SZ3($s7)
        swc2    $24, R_RTPT_MAC0($s7)
        swc2    $8, R_RTPT_IR0($s7)
        cfc2    $t1, $31
        nop
        sw      $t1, R_RTPT_FLAG($s7)

        .word   NCLIP
        nop
        nop
        swc2    $24, R_NCLIP($s7)
        cfc2    $t1, $31
        nop
        sw      $t1, R_NCLIP_FLAG($s7)

        .word   AVSZ3
        nop
        nop
        swc2    $7, R_OTZ($s7)
        swc2    $24, R_AVSZ3_MAC0($s7)

        # Other winding: V0, V2, V1.
        lwc2    $2, 16($t0)
        lwc2    $3, 20($t0)
        lwc2    $4, 8($t0)
        lwc2    $5, 12($t0)
        nop
        nop
        .word   RTPT_SF
        nop
        nop
        .word   NCLIP
        nop
        nop
        swc2    $24, R_NCLIP_REV($s7)

        li      $t1, GTE_OPS_DONE_VALUE
        sw      $t1, R_DONE($s7)
1:      b       1b
        nop

        .section .rodata
        .align  2
# (x, y) then z of each vertex.
vertices:
        .hword  0x40, 0x10
        .word   0
        .hword  -0x80, 0x100
        .word   0x200
        .hword  0x200, -0x100
        .word   0x600
