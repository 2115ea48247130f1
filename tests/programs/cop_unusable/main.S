# Coprocessor-unusable exceptions of the absent coprocessors 1 and 3 and of the
# LWCn/SWCn words for n = 0, 1, 3: each raises with CE = n while its SR enable
# bit is clear (also from a branch delay slot) and does nothing while it is
# set. Results go to the table in cop_unusable.h.
#include "cop_unusable.h"
#include "qb_asm.h"

        .set    noreorder
        .set    noat

#define W_COP1_TRANSFER 0x44000000
#define W_COP1_COMMAND 0x46000000
#define W_COP3_TRANSFER 0x4C000000
#define W_COP3_COMMAND 0x4E000001
#define W_LWC0 0xC2E80200       /* lwc0 $8, 0x200($s7) */
#define W_LWC1 0xC6E80200
#define W_LWC3 0xCEE80200
#define W_SWC0 0xE2E80200       /* swc0 $8, 0x200($s7) */
#define W_SWC1 0xE6E80200
#define W_SWC3 0xEEE80200

# Clears the handler's record, runs one word and keeps what the handler saw.
.macro  case    n, word
        sw      $zero, COPU_EXC_CAUSE($s7)
        sw      $zero, COPU_EXC_EPC($s7)
1:      .word   \word
        la      $t9, 1b
        jal     keep
        li      $t7, \n
.endm

        .text
        .globl  main
main:
        li      $s7, COPU_TABLE
        sw      $zero, COPU_R_EXC_COUNT($s7)
        move    $s6, $zero
        li      $t0, 0x0F0F0F0F
        sw      $t0, COPU_SCRATCH($s7)

        qb_install_exception_vector handler

        # Kernel mode, every coprocessor disabled.
        mtc0    $zero, $12
        nop
        case    COPU_CASE_COP1_TRANSFER, W_COP1_TRANSFER
        case    COPU_CASE_COP1_COMMAND, W_COP1_COMMAND
        case    COPU_CASE_COP3_TRANSFER, W_COP3_TRANSFER
        case    COPU_CASE_COP3_COMMAND, W_COP3_COMMAND
        case    COPU_CASE_LWC1, W_LWC1
        case    COPU_CASE_LWC3, W_LWC3
        case    COPU_CASE_SWC1, W_SWC1
        case    COPU_CASE_SWC3, W_SWC3
        case    COPU_CASE_SWC0_KERNEL, W_SWC0
        case    COPU_CASE_LWC0_KERNEL, W_LWC0

        # User mode without CU0 (interrupts stay masked): RFE pops 0x2C to KUc and IEc.
        li      $t0, 0x2C
        mtc0    $t0, $12
        nop
        rfe
        case    COPU_CASE_LWC0_USER, W_LWC0

        # From delay slots: EPC is the branch and CAUSE has BD (and BT when taken). The handler resumes at s6.
        sw      $zero, COPU_EXC_CAUSE($s7)
        la      $s6, slot_taken_done
slot_taken:
        beq     $zero, $zero, slot_taken_done
        .word   W_LWC1
        nop
slot_taken_done:
        la      $t9, slot_taken
        jal     keep
        li      $t7, COPU_CASE_SLOT_TAKEN

        sw      $zero, COPU_EXC_CAUSE($s7)
        la      $s6, slot_not_taken_done
slot_not_taken:
        bne     $zero, $zero, slot_not_taken_done
        .word   W_COP3_COMMAND
slot_not_taken_done:
        la      $t9, slot_not_taken
        jal     keep
        li      $t7, COPU_CASE_SLOT_NOT_TAKEN
        move    $s6, $zero

        # With the enable bits set, every word does nothing.
        li      $t0, 0xB0000000         # CU0, CU1, CU3
        mtc0    $t0, $12
        lw      $t2, COPU_R_EXC_COUNT($s7)
        .word   W_COP1_TRANSFER
        .word   W_COP1_COMMAND
        .word   W_COP3_TRANSFER
        .word   W_COP3_COMMAND
        .word   W_LWC0
        .word   W_LWC1
        .word   W_LWC3
        .word   W_SWC0
        .word   W_SWC1
        .word   W_SWC3
        beq     $zero, $zero, 1f
        .word   W_LWC1
1:      lw      $t3, COPU_R_EXC_COUNT($s7)
        lw      $t4, COPU_SCRATCH($s7)
        subu    $t3, $t3, $t2
        sw      $t3, COPU_R_ENABLED_COUNT($s7)
        sw      $t4, COPU_R_ENABLED_MEM($s7)

        # LWC0 in user mode with CU0.
        li      $t0, 0x1000002C
        mtc0    $t0, $12
        nop
        rfe
        lw      $t2, COPU_R_EXC_COUNT($s7)
        .word   W_LWC0
        lw      $t3, COPU_R_EXC_COUNT($s7)
        nop
        subu    $t3, $t3, $t2
        sw      $t3, COPU_R_USER_CU0_COUNT($s7)
        syscall                         # back to kernel mode

        mtc0    $zero, $12
        li      $t0, COPU_DONE_VALUE
        sw      $t0, COPU_R_DONE($s7)
1:      b       1b
        nop

# Stores the handler's CAUSE and EPC minus t9 as the results of case t7.
keep:
        lw      $t8, COPU_EXC_CAUSE($s7)
        sll     $t7, $t7, 3
        addu    $t7, $t7, $s7
        sw      $t8, 0($t7)
        lw      $t8, COPU_EXC_EPC($s7)
        nop
        subu    $t8, $t8, $t9
        jr      $ra
        sw      $t8, 4($t7)

# Records EPC and CAUSE, counts the exception and returns in kernel mode to s6
# when it is set, else after the faulting instruction.
handler:
        mfc0    $k0, $14
        mfc0    $k1, $13
        sw      $k0, COPU_EXC_EPC($s7)
        sw      $k1, COPU_EXC_CAUSE($s7)
        addiu   $k0, $k0, 4
        beqz    $s6, 1f
        nop
        move    $k0, $s6
1:      mfc0    $k1, $12
        nop
        ori     $k1, $k1, 8
        xori    $k1, $k1, 8
        mtc0    $k1, $12
        lw      $k1, COPU_R_EXC_COUNT($s7)
        nop
        addiu   $k1, $k1, 1
        sw      $k1, COPU_R_EXC_COUNT($s7)
        jr      $k0
        rfe
