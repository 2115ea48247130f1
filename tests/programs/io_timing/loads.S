# Timed runs: each resets timer 2 to the system clock, reads its counter, runs
# 16 instructions and reads it again. a0: the address to load from. Returns the
# counter difference. time_lwr_lwl runs 8 pairs that read the unaligned word at
# a0; read_unaligned returns that word.
        .set    noreorder
        .set    noat

.macro  timed   name, op
        .globl  \name
\name:
        lui     $t9, 0x1F80
        sw      $zero, 0x1124($t9)
        lw      $t0, 0x1120($t9)
        .rept   16
        \op     $t2, 0($a0)
        .endr
        lw      $t1, 0x1120($t9)
        nop
        jr      $ra
        subu    $v0, $t1, $t0
.endm

        .text
        timed   time_lb, lb
        timed   time_lh, lh
        timed   time_lw, lw

        .globl  time_lwr_lwl
time_lwr_lwl:
        lui     $t9, 0x1F80
        sw      $zero, 0x1124($t9)
        lw      $t0, 0x1120($t9)
        .rept   8
        lwr     $t2, 0($a0)
        lwl     $t2, 3($a0)
        .endr
        lw      $t1, 0x1120($t9)
        nop
        jr      $ra
        subu    $v0, $t1, $t0

        .globl  time_swr_swl
time_swr_swl:
        lui     $t9, 0x1F80
        sw      $zero, 0x1124($t9)
        lw      $t0, 0x1120($t9)
        .rept   8
        swr     $a1, 0($a0)
        swl     $a1, 3($a0)
        .endr
        lw      $t1, 0x1120($t9)
        nop
        jr      $ra
        subu    $v0, $t1, $t0

        .globl  read_unaligned
read_unaligned:
        lwr     $v0, 0($a0)
        lwl     $v0, 3($a0)
        jr      $ra
        nop

        .globl  time_nops
time_nops:
        lui     $t9, 0x1F80
        sw      $zero, 0x1124($t9)
        lw      $t0, 0x1120($t9)
        .rept   16
        nop
        .endr
        lw      $t1, 0x1120($t9)
        nop
        jr      $ra
        subu    $v0, $t1, $t0
