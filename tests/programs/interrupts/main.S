# Interrupt delivery through the interrupt controller: a line latched while
# masked, unmasking, acknowledging while the line stays high, a fresh edge, and
# an interrupt that arrives with a branch delay slot or a GTE command next.
# The host test plays the device: it drives the line as the mailbox in
# interrupts.h says.
#include "interrupts.h"
#include "qb_asm.h"

        .set    noreorder
        .set    noat

#define I_STAT 0x1070
#define I_MASK 0x1074

        .text
        .globl  main
main:
        li      $s7, IRQ_TABLE
        lui     $s6, 0x1F80             # I/O page
        li      $t9, 1
        move    $s1, $zero
        move    $s2, $zero

        qb_install_exception_vector handler

        sw      $zero, I_MASK($s6)
        sw      $zero, I_STAT($s6)
        li      $t0, 0x401              # IEc and IM2, the controller's input
        mtc0    $t0, $12

        # The line rises while masked: latched, no interrupt.
        sw      $t9, DEV_LEVEL($s7)
        nop
        nop
        nop
        lw      $t0, H_COUNT($s7)
        lhu     $t1, I_STAT($s6)       # 16 bits wide: a word read takes the rest from the bus
        sw      $t0, R_MASKED_COUNT($s7)
        sw      $t1, R_MASKED_STAT($s7)

        # Unmasking requests the interrupt at once: taken before the next instruction.
        li      $t0, IRQ_LINE_BIT
        sw      $t0, I_MASK($s6)
unmask_next:
        addu    $s1, $s1, $t9
        lw      $t0, H_EPC($s7)
        la      $t1, unmask_next
        subu    $t0, $t0, $t1
        sw      $t0, R_UNMASK_EPC($s7)
        lw      $t0, H_MARK1($s7)
        lw      $t1, H_CAUSE($s7)
        lw      $t2, H_STAT($s7)
        sw      $t0, R_UNMASK_MARK($s7)
        sw      $t1, R_UNMASK_CAUSE($s7)
        sw      $t2, R_UNMASK_STAT($s7)
        sw      $s1, R_UNMASK_AFTER($s7)

        # The handler acknowledged while the line is still high: nothing latches again.
        nop
        nop
        nop
        lw      $t0, H_COUNT($s7)
        lhu     $t1, I_STAT($s6)       # 16 bits wide: a word read takes the rest from the bus
        sw      $t0, R_ACK_COUNT($s7)
        sw      $t1, R_ACK_STAT($s7)

        # Low, then high again: a new edge, a new interrupt.
        sw      $zero, DEV_LEVEL($s7)
        nop
        nop
        sw      $t9, DEV_LEVEL($s7)
        nop
        nop
        lw      $t0, H_COUNT($s7)
        nop
        sw      $t0, R_EDGE_COUNT($s7)

        # The device raises the line right after the branch: the delay slot is next.
        sw      $zero, DEV_LEVEL($s7)
        nop
        nop
        la      $t0, irq_branch
        sw      $t0, DEV_TRIGGER_PC($s7)
        nop
irq_branch:
        b       1f
        addu    $s2, $s2, $t9
        nop
1:      lw      $t0, H_EPC($s7)
        la      $t1, irq_branch
        subu    $t0, $t0, $t1
        sw      $t0, R_DS_EPC($s7)
        lw      $t0, H_CAUSE($s7)
        lw      $t1, H_MARK2($s7)
        lw      $t2, H_COUNT($s7)
        sw      $t0, R_DS_CAUSE($s7)
        sw      $t1, R_DS_MARK($s7)
        sw      $t2, R_DS_COUNT($s7)
        sw      $s2, R_DS_AFTER($s7)

        # The device raises the line with a GTE command next: the command runs before the handler.
        sw      $zero, DEV_LEVEL($s7)
        li      $t0, 0x40000401         # CU2 as well
        mtc0    $t0, $12
        li      $t0, 3
        mtc2    $t0, $9                 # IR1
        mtc2    $zero, $10
        mtc2    $zero, $11
        mtc2    $zero, $25              # MAC1
        la      $t0, gte_before
        sw      $t0, DEV_TRIGGER_PC($s7)
        nop
gte_before:
        nop
gte_cmd:
        .word   0x4A000028              # SQR: MAC1 = IR1 * IR1; a second run would give 81
        mfc2    $t0, $25
        nop
        sw      $t0, R_GTE_AFTER($s7)
        lw      $t0, H_EPC($s7)
        la      $t1, gte_cmd
        subu    $t0, $t0, $t1
        sw      $t0, R_GTE_EPC($s7)
        lw      $t0, H_CAUSE($s7)
        lw      $t1, H_GTE_MAC1($s7)
        lw      $t2, H_COUNT($s7)
        sw      $t0, R_GTE_CAUSE($s7)
        sw      $t1, R_GTE_MAC1($s7)
        sw      $t2, R_GTE_COUNT($s7)

        li      $t0, IRQ_DONE_VALUE
        sw      $t0, R_DONE($s7)
2:      b       2b
        nop

# Records the interrupt, acknowledges the line in I_STAT and returns to EPC:
# the interrupted instruction (or the branch before an interrupted delay slot)
# runs again, except a GTE command, which has already run.
handler:
        mfc0    $k0, $14
        mfc0    $k1, $13
        sw      $k0, H_EPC($s7)
        sw      $k1, H_CAUSE($s7)
        sw      $s1, H_MARK1($s7)
        sw      $s2, H_MARK2($s7)
        lhu     $k1, I_STAT($s6)
        nop
        sw      $k1, H_STAT($s7)
        li      $k1, ~IRQ_LINE_BIT
        sw      $k1, I_STAT($s6)
        lw      $k1, H_COUNT($s7)
        nop
        addiu   $k1, $k1, 1
        sw      $k1, H_COUNT($s7)
        lw      $k1, 0($k0)             # the word at EPC
        nop
        srl     $k1, $k1, 25
        xori    $k1, $k1, 0x25          # a GTE command: 0x4A000000 >> 25
        bnez    $k1, 1f
        nop
        mfc2    $k1, $25
        addiu   $k0, $k0, 4
        sw      $k1, H_GTE_MAC1($s7)
1:      jr      $k0
        rfe
