# BIOS calls as C functions: u32 bios_a0(a0, a1, a2, function) jumps to the
# call table at 0xA0 (0xB0) with the function number in t1. The BIOS function
# returns straight to our caller.

        .text
        .set    noreorder

        .globl  bios_a0
        .type   bios_a0, @function
bios_a0:
        li      $t2, 0xA0
        jr      $t2
        move    $t1, $a3
        .size   bios_a0, . - bios_a0

        .globl  bios_b0
        .type   bios_b0, @function
bios_b0:
        li      $t2, 0xB0
        jr      $t2
        move    $t1, $a3
        .size   bios_b0, . - bios_b0
