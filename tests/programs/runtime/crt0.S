# Start-up code of every MIPS test program: sets gp and sp, puts initialised
# data in place, clears BSS and calls main. If main returns, spin.
# The linker script puts .text.start first: for a boot ROM this is the reset
# vector 0xBFC00000, for a PS-EXE the header's initial PC.

        .section .text.start, "ax"
        .globl  _start
        .type   _start, @function
_start:
        la      $gp, _gp
        la      $sp, _stack_top
        move    $fp, $sp

        # Copy .data from its load image (in ROM for a boot ROM; already in
        # place for a PS-EXE, where the two addresses are equal).
        la      $t0, _data_load
        la      $t1, _data_start
        la      $t2, _data_end
        beq     $t0, $t1, 2f
1:      bgeu    $t1, $t2, 2f
        lw      $t3, 0($t0)
        addiu   $t0, $t0, 4
        sw      $t3, 0($t1)
        addiu   $t1, $t1, 4
        b       1b

        # Clear .bss (a PS-EXE loader clears it too, but a boot ROM has none).
2:      la      $t1, _bss_start
        la      $t2, _bss_end
3:      bgeu    $t1, $t2, 4f
        sw      $zero, 0($t1)
        addiu   $t1, $t1, 4
        b       3b

4:      jal     main
5:      b       5b
        .size   _start, . - _start
