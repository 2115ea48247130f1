# The exception vector and the vertical blank handler: acknowledges the interrupt, counts it and returns. A GTE
# command at the interrupted address has already run (the processor runs it before taking the interrupt), so the
# handler returns past it, as the console's own kernel does. Only k0 and k1 are used.
#include "showcase.h"
#include "qb_asm.h"

        .set    noreorder
        .set    noat

        .text
        .globl  install_irq_handler
install_irq_handler:
        qb_install_exception_vector irq_handler
        jr      $ra
        nop

# a0: the status register to set.
        .globl  set_status_register
set_status_register:
        mtc0    $a0, $12
        jr      $ra
        nop

irq_handler:
        lui     $k1, 0x1F80
        li      $k0, ~0x01
        sw      $k0, 0x1070($k1)
        li      $k1, SHOWCASE_VBLANKS_ADDR
        lw      $k0, 0($k1)
        nop
        addiu   $k0, $k0, 1
        sw      $k0, 0($k1)
        mfc0    $k0, $14
        nop
        lw      $k1, 0($k0)
        nop
        srl     $k1, $k1, 25
        xori    $k1, $k1, 0x25
        bnez    $k1, 1f
        nop
        addiu   $k0, $k0, 4
1:      jr      $k0
        rfe
