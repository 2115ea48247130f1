# Reads of registers and regions that drive only part of the data bus, and wide
# accesses to the CD-ROM's byte ports. Runs under the test boot ROM as a booted
# executable; results go to the table in bus_values.h. Each store is followed
# at once by the reads it is meant for.
#include "bus_values.h"

        .set    noreorder
        .set    noat

        .text
        .globl  main
main:
        li      $s7, BUS_VALUES_TABLE
        lui     $s0, 0xBF80             # the I/O page through KSEG1
        li      $t7, 0x12345678

        # No interrupt while I_MASK holds the test value.
        mfc0    $s1, $12
        li      $t0, ~1
        and     $t0, $s1, $t0
        mtc0    $t0, $12
        nop

        # Expansion 3: nothing answers. Each read follows a store of its own width.
        lui     $t0, 0xBFA0
        sw      $t7, 4($t0)
        lw      $t1, 4($t0)
        sh      $t7, 4($t0)
        lhu     $t2, 4($t0)
        sb      $t7, 4($t0)
        lbu     $t3, 4($t0)
        sw      $t1, BV_EXP3_WORD($s7)
        sw      $t2, BV_EXP3_HALF($s7)
        sw      $t3, BV_EXP3_BYTE($s7)
        sw      $zero, 4($t0)
        swl     $t7, 5($t0)
        lw      $t1, 4($t0)
        nop
        sw      $t1, BV_EXP3_AFTER_SWL($s7)

        # The unaligned words at JOY_CTRL and SIO_CTRL: each 16-bit register with
        # the unused one at offset 0x0C above it.
        sh      $zero, 0x104A($s0)
        li      $t1, 0
        lwr     $t1, 0x104A($s0)
        lwl     $t1, 0x104D($s0)
        nop
        sw      $t1, BV_JOY_CTRL_UNALIGNED($s7)
        sh      $zero, 0x105A($s0)
        li      $t1, 0
        lwr     $t1, 0x105A($s0)
        lwl     $t1, 0x105D($s0)
        nop
        sw      $t1, BV_SIO_CTRL_UNALIGNED($s7)

        # 16-bit registers read as words.
        lw      $s2, 0x1074($s0)
        sw      $t7, 0x1074($s0)
        lw      $t1, 0x1074($s0)
        sw      $s2, 0x1074($s0)
        sw      $t1, BV_I_MASK_WORD($s7)
        sw      $t7, 0x1108($s0)
        lw      $t1, 0x1108($s0)
        sw      $zero, 0x1108($s0)
        sw      $t1, BV_T0_TARGET_WORD($s7)

        # CD-ROM: every byte of a wide access reaches the addressed port.
        sb      $zero, 0x1800($s0)
        lw      $t1, 0x1800($s0)
        li      $t2, 0x5678
        sh      $t2, 0x1800($s0)
        lbu     $t3, 0x1800($s0)
        lw      $t4, 0x1800($s0)
        sb      $zero, 0x1800($s0)
        andi    $t3, $t3, 3
        sw      $t1, BV_CDROM_STATUS_WORD($s7)
        sw      $t3, BV_CDROM_INDEX_AFTER_HALF($s7)
        sw      $t4, BV_CDROM_STATUS_WORD_AFTER($s7)

        # MDEC: the status after a reset, and after a command has taken all its
        # parameter words.
        lui     $t0, 0x8000
        sw      $t0, 0x1824($s0)
        lw      $t1, 0x1824($s0)
        lhu     $t2, 0x1824($s0)
        lbu     $t3, 0x1824($s0)
        lbu     $t4, 0x1825($s0)
        sw      $t1, BV_MDEC_STAT_RESET_WORD($s7)
        sw      $t2, BV_MDEC_STAT_RESET_HALF($s7)
        sw      $t3, BV_MDEC_STAT_RESET_BYTE0($s7)
        sw      $t4, BV_MDEC_STAT_RESET_BYTE1($s7)
        lui     $t0, 0x4000             # set the luma table: 16 parameter words
        sw      $t0, 0x1820($s0)
        li      $t1, 16
2:      addiu   $t1, $t1, -1
        bnez    $t1, 2b
        sw      $zero, 0x1820($s0)
        lw      $t1, 0x1824($s0)
        nop
        sw      $t1, BV_MDEC_STAT_AFTER_COMMAND($s7)

        mtc0    $s1, $12
        li      $t0, BUS_VALUES_DONE_VALUE
        sw      $t0, BV_DONE($s7)
1:      b       1b
        nop
