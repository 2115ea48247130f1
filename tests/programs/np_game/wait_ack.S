# u32 pad_wait_ack(u32 limit): spins until interrupt line 7 is latched in I_STAT or limit passes run out;
# returns 1 when it was latched, 0 when no acknowledge came.
        .set    noreorder

#define I_STAT 0x1070
#define PAD_BIT 0x80

        .text
        .globl  pad_wait_ack
pad_wait_ack:
        lui     $t0, 0x1F80
1:
        lw      $t1, I_STAT($t0)
        nop
        andi    $t1, $t1, PAD_BIT
        bnez    $t1, 2f
        addiu   $a0, $a0, -1
        bnez    $a0, 1b
        nop
        jr      $ra
        move    $v0, $zero
2:
        jr      $ra
        li      $v0, 1
