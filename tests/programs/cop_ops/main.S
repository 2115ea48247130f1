# Coprocessor instructions: COP0 transfers and RFE, coprocessor-unusable
# exceptions and their CE field, COP2 transfers and branches, the absent
# coprocessors 1 and 3, and stores with the cache isolated. Results go to the
# table in cop_ops.h.
#include "cop_ops.h"
#include "qb_asm.h"

        .set    noreorder
        .set    noat

# Copies a word the handler wrote into the result table.
.macro  keep from, to
        lw      $t8, \from($s7)
        nop
        sw      $t8, \to($s7)
.endm

        .text
        .globl  main
main:
        li      $s7, COP_OPS_TABLE
        sw      $zero, R_EXC_COUNT($s7)

        qb_install_exception_vector handler

        # MFC0 of an unused register loads 0, through the load delay.
        li      $t0, 0x1234
        mfc0    $t0, $4
        move    $t1, $t0
        move    $t2, $t0
        sw      $t1, R_MFC0_SLOT($s7)
        sw      $t2, R_MFC0_R4($s7)

        # A software interrupt request in CAUSE is taken before the next instruction.
        li      $t0, 0x101              # IEc and IM0
        mtc0    $t0, $12
        li      $t1, 0x100
        li      $t9, 1
        move    $s1, $zero
        mtc0    $t1, $13
swi_next:
        addu    $s1, $s1, $t9
        mtc0    $zero, $12
        lw      $t0, EXC_EPC($s7)
        la      $t1, swi_next
        subu    $t0, $t0, $t1
        sw      $t0, R_SWI_EPC($s7)
        lw      $t0, EXC_CAUSE($s7)
        lw      $t1, EXC_MARK($s7)
        sw      $t0, R_SWI_CAUSE($s7)
        sw      $t1, R_SWI_MARK($s7)

        # RFE pops the mode stack into user mode; there, without CU0, the next RFE is unusable.
        li      $t0, 0x2C
        mtc0    $t0, $12
        nop
        rfe
rfe_user:
        rfe
        keep    EXC_CAUSE, R_RFE_CAUSE
        keep    EXC_SR, R_RFE_SR
        lw      $t0, EXC_EPC($s7)
        la      $t1, rfe_user
        subu    $t0, $t0, $t1
        sw      $t0, R_RFE_EPC($s7)

        # With CU0, user mode may use COP0; a SYSCALL brings the program back to kernel mode.
        li      $t0, 0x1000000C
        mtc0    $t0, $12
        nop
        rfe
        mfc0    $t1, $12
        lw      $t2, R_EXC_COUNT($s7)
        sw      $t1, R_USER_CU0_SR($s7)
        sw      $t2, R_USER_CU0_COUNT($s7)
        syscall

        # Without CU2 every GTE instruction is unusable, with CE = 2.
        mtc0    $zero, $12
        nop
        .word   0x4A180001              # RTPS
        keep    EXC_CAUSE, R_CU2_CMD_CAUSE
        mfc2    $t0, $24
        keep    EXC_CAUSE, R_CU2_MFC2_CAUSE
        lwc2    $24, COP_OPS_SCRATCH($s7)
        keep    EXC_CAUSE, R_CU2_LWC2_CAUSE
        .word   0x49000002              # bc2f +2
        nop
        keep    EXC_CAUSE, R_CU2_BC2F_CAUSE

        # With CU2: MTC2 takes effect at once, MFC2 loads through the delay slot.
        li      $t0, 0x40000000
        mtc0    $t0, $12
        li      $t0, 0x12345678
        li      $t1, 0x5A5A
        mtc2    $t0, $24
        mfc2    $t1, $24
        move    $t2, $t1
        move    $t3, $t1
        sw      $t2, R_MFC2_SLOT($s7)
        sw      $t3, R_MFC2_NEW($s7)
        li      $t0, 0x0BADCAFE
        ctc2    $t0, $24
        cfc2    $t1, $24
        nop
        sw      $t1, R_CFC2($s7)
        li      $t0, 0xFEEDBEEF
        sw      $t0, COP_OPS_SCRATCH($s7)
        sw      $zero, COP_OPS_SCRATCH+4($s7)
        lwc2    $25, COP_OPS_SCRATCH($s7)
        swc2    $25, COP_OPS_SCRATCH+4($s7)
        lw      $t1, COP_OPS_SCRATCH+4($s7)
        nop
        sw      $t1, R_SWC2($s7)

        # No coprocessor reports a true condition: BC2F always branches, BC2T never.
        li      $t0, 1
        .word   0x49000002              # bc2f +2
        nop
        li      $t0, 0
        sw      $t0, R_BC2F_PATH($s7)
        li      $t0, 2
        .word   0x49010002              # bc2t +2
        nop
        li      $t0, 3
        sw      $t0, R_BC2T_PATH($s7)

        # The absent coprocessors: BC1F needs CU1 ...
        mtc0    $zero, $12
        nop
        .word   0x45000002              # bc1f +2
        nop
        keep    EXC_CAUSE, R_BC1F_CAUSE
        li      $t0, 0x20000000
        mtc0    $t0, $12
        li      $t0, 1
        .word   0x45000002              # bc1f +2
        nop
        li      $t0, 0
        sw      $t0, R_BC1F_PATH($s7)

        # ... and, enabled, all their other words do nothing.
        li      $t0, 0xA0000000         # CU1, CU3
        mtc0    $t0, $12
        li      $t0, 0x0F0F0F0F
        sw      $t0, COP_OPS_SCRATCH+8($s7)
        lw      $t2, R_EXC_COUNT($s7)
        .word   0x44000000              # COP1 transfer
        .word   0x46000000              # COP1 command
        .word   0x4C000000              # COP3 transfer
        .word   0x4E000001              # COP3 command
        .word   0xC6E80100              # lwc1 $8, 0x100($s7)
        .word   0xEEE80108              # swc3 $8, 0x108($s7)
        lw      $t3, R_EXC_COUNT($s7)
        lw      $t4, COP_OPS_SCRATCH+8($s7)
        subu    $t3, $t3, $t2
        sw      $t3, R_COP13_COUNT($s7)
        sw      $t4, R_COP13_MEM($s7)

        # With the cache isolated, stores and loads in KUSEG and KSEG0 reach the cache, not RAM.
        li      $t0, 0x11111111
        sw      $t0, COP_OPS_ISC_ADDRESS($zero)
        li      $t1, 0xC0FFEE00
        lui     $t0, 0x0001             # SR bit 16
        mtc0    $t0, $12
        nop
        sw      $t1, COP_OPS_ISC_ADDRESS($zero)
        lw      $t2, COP_OPS_ISC_ADDRESS($zero)
        nop
        mtc0    $zero, $12
        nop
        lw      $t3, COP_OPS_ISC_ADDRESS($zero)
        sw      $t2, R_ISC_LOAD($s7)
        sw      $t3, R_ISC_RAM($s7)

        li      $t0, COP_OPS_DONE_VALUE
        sw      $t0, R_DONE($s7)
1:      b       1b
        nop

# Records EPC, CAUSE and SR and counts the exception. An interrupt clears the
# software request and returns to the interrupted instruction; any other
# exception resumes after the faulting one. Always returns to kernel mode.
handler:
        mfc0    $k0, $14
        mfc0    $k1, $13
        sw      $k0, EXC_EPC($s7)
        sw      $k1, EXC_CAUSE($s7)
        sw      $s1, EXC_MARK($s7)
        andi    $k1, $k1, 0x7C
        bnez    $k1, 1f
        addiu   $k0, $k0, 4
        mtc0    $zero, $13
        addiu   $k0, $k0, -4
1:      mfc0    $k1, $12
        nop
        sw      $k1, EXC_SR($s7)
        ori     $k1, $k1, 8
        xori    $k1, $k1, 8
        mtc0    $k1, $12
        lw      $k1, R_EXC_COUNT($s7)
        nop
        addiu   $k1, $k1, 1
        sw      $k1, R_EXC_COUNT($s7)
        jr      $k0
        rfe
