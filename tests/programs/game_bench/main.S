# A workload shaped like game code, run from RAM: every frame moves a table of
# entity structures with halfword loads and stores, bounces them off the screen
# edges (data-dependent branches), calls a handler per entity type through a
# jump table (byte flags, a multiply, a divide, a branch on the positions that
# changes the type), folds each entity into a checksum and copies the table
# with a block copy. s7 counts the instructions executed: each basic block
# starts by adding its own length, delay slot included.
# Built with GAME_BENCH_SHARED_PAGE, the tables follow the code in its 4 KiB
# page, as a game's data next to its code, so every frame writes the page the
# loop runs from.
#include "game_bench.h"

        .set    noreorder
        .set    noat

.macro  count   n
        addiu   $s7, $s7, \n
.endm

        .text
#ifdef GAME_BENCH_SHARED_PAGE
        .balign 4096
#define GAME_BENCH_ENTITIES_AT  la $s0, shared_entities
#define GAME_BENCH_SHADOW_AT    la $s5, shared_shadow
#else
#define GAME_BENCH_ENTITIES_AT  li $s0, GAME_BENCH_ENTITY_ADDR
#define GAME_BENCH_SHADOW_AT    li $s5, GAME_BENCH_SHADOW_ADDR
#endif
        .globl  main
main:
        move    $s7, $zero
        count   7
        GAME_BENCH_ENTITIES_AT
        addiu   $s1, $s0, GAME_BENCH_ENTITIES * 16
        li      $t9, GAME_BENCH_SEED
        move    $t0, $s0

# Entities from a xorshift generator.
init_loop:
        count   32
        sll     $t1, $t9, 13
        xor     $t9, $t9, $t1
        srl     $t1, $t9, 17
        xor     $t9, $t9, $t1
        sll     $t1, $t9, 5
        xor     $t9, $t9, $t1
        andi    $t2, $t9, 0xFF
        sh      $t2, 0($t0)
        srl     $t2, $t9, 8
        andi    $t2, $t2, 0x7F
        sh      $t2, 2($t0)
        srl     $t2, $t9, 16
        andi    $t2, $t2, 7
        addiu   $t2, $t2, -3
        sh      $t2, 4($t0)
        srl     $t2, $t9, 19
        andi    $t2, $t2, 7
        addiu   $t2, $t2, -3
        sh      $t2, 6($t0)
        srl     $t2, $t9, 22
        andi    $t2, $t2, 3
        sb      $t2, 8($t0)
        srl     $t2, $t9, 24
        sb      $t2, 9($t0)
        srl     $t2, $t9, 4
        andi    $t2, $t2, 0x3FF
        sh      $t2, 10($t0)
        sw      $t9, 12($t0)
        addiu   $t0, $t0, 16
        bne     $t0, $s1, init_loop
        nop

        count   8
        move    $s2, $zero              # checksum
        move    $s3, $zero              # frame
        li      $s4, GAME_BENCH_FRAMES
        GAME_BENCH_SHADOW_AT
        la      $s6, handlers

frame_loop:
        count   2
        move    $t0, $s0

entity_loop:
        count   8
        lh      $t1, 0($t0)
        lh      $t2, 4($t0)
        nop
        addu    $t1, $t1, $t2
        sltiu   $t3, $t1, GAME_BENCH_WIDTH
        bnez    $t3, x_ok
        nop
        # Off the side: the speed turns and the move is undone.
        count   4
        subu    $t2, $zero, $t2
        sh      $t2, 4($t0)
        addu    $t1, $t1, $t2
x_ok:
        count   9
        sh      $t1, 0($t0)
        lh      $t1, 2($t0)
        lh      $t2, 6($t0)
        nop
        addu    $t1, $t1, $t2
        sltiu   $t3, $t1, GAME_BENCH_HEIGHT
        bnez    $t3, y_ok
        nop
        count   4
        subu    $t2, $zero, $t2
        sh      $t2, 6($t0)
        addu    $t1, $t1, $t2
y_ok:
        count   10
        sh      $t1, 2($t0)
        lbu     $t4, 8($t0)
        nop
        sll     $t4, $t4, 2
        addu    $t4, $t4, $s6
        lw      $t4, 0($t4)
        nop
        jalr    $t4
        nop

        # Fold the entity into the checksum.
        count   11
        lw      $t5, 12($t0)
        lhu     $t6, 10($t0)
        xor     $s2, $s2, $t5
        addu    $s2, $s2, $t6
        sll     $t7, $s2, 5
        srl     $t8, $s2, 27
        or      $s2, $t7, $t8
        addiu   $t0, $t0, 16
        bne     $t0, $s1, entity_loop
        nop

        # The frame's copy of the table, four words at a time.
        count   3
        move    $t0, $s0
        move    $t1, $s5
copy_loop:
        count   12
        lw      $a0, 0($t0)
        lw      $a1, 4($t0)
        lw      $a2, 8($t0)
        lw      $a3, 12($t0)
        sw      $a0, 0($t1)
        sw      $a1, 4($t1)
        sw      $a2, 8($t1)
        sw      $a3, 12($t1)
        addiu   $t0, $t0, 16
        bne     $t0, $s1, copy_loop
        addiu   $t1, $t1, 16

        # One score of the copy goes into the checksum too.
        count   9
        andi    $t2, $s3, GAME_BENCH_ENTITIES - 1
        sll     $t2, $t2, 4
        addu    $t2, $t2, $s5
        lw      $t3, 12($t2)
        addiu   $s3, $s3, 1
        addu    $s2, $s2, $t3
        bne     $s3, $s4, frame_loop
        nop

        count   7
        li      $t0, GAME_BENCH_CHECKSUM_ADDR
        sw      $s2, 0($t0)
        sw      $s7, 4($t0)
        li      $t1, GAME_BENCH_DONE_VALUE
        sw      $t1, 8($t0)
1:      b       1b
        nop

# Handlers, called with t0 pointing at the entity.
idle:
        count   6
        lbu     $t1, 9($t0)
        nop
        xori    $t1, $t1, 1
        jr      $ra
        sb      $t1, 9($t0)

damage:
        count   10
        lhu     $t1, 10($t0)
        li      $t2, 3
        multu   $t1, $t2
        mflo    $t3
        srl     $t3, $t3, 2
        andi    $t3, $t3, 0x3FF
        addiu   $t3, $t3, 1
        jr      $ra
        sh      $t3, 10($t0)

score:
        count   13
        lw      $t1, 12($t0)
        lhu     $t2, 10($t0)
        nop
        ori     $t2, $t2, 1
        divu    $zero, $t1, $t2         # the machine instruction, not the checking macro
        mflo    $t3
        mfhi    $t4
        addu    $t1, $t1, $t3
        addu    $t1, $t1, $t4
        addiu   $t1, $t1, 0x1234
        jr      $ra
        sw      $t1, 12($t0)

think:
        count   7
        lh      $t1, 0($t0)
        lh      $t2, 2($t0)
        nop
        slt     $t3, $t1, $t2
        beqz    $t3, think_far
        nop
        # Left of the diagonal: the flags count up and pick the next type.
        count   8
        lbu     $t4, 9($t0)
        nop
        addiu   $t4, $t4, 1
        sb      $t4, 9($t0)
        andi    $t4, $t4, 3
        jr      $ra
        sb      $t4, 8($t0)
think_far:
        count   7
        lhu     $t4, 10($t0)
        nop
        addiu   $t4, $t4, -1
        andi    $t4, $t4, 0x3FF
        jr      $ra
        sh      $t4, 10($t0)

#ifdef GAME_BENCH_SHARED_PAGE
        .balign 16
shared_entities:
        .space  GAME_BENCH_ENTITIES * 16
shared_shadow:
        .space  GAME_BENCH_ENTITIES * 16
#endif

        .section .rodata
        .align  2
handlers:
        .word   idle, damage, score, think
