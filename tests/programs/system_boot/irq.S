# The exception vector and a handler that counts timer 2 interrupts.
#include "system_boot.h"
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

# Acknowledges timer 2, counts and returns to the interrupted instruction; only k0 and k1 are used.
irq_handler:
        lui     $k1, 0x1F80
        li      $k0, ~0x40
        sw      $k0, 0x1070($k1)
        li      $k1, SYSTEM_BOOT_IRQ_COUNT_ADDR
        lw      $k0, 0($k1)
        nop
        addiu   $k0, $k0, 1
        sw      $k0, 0($k1)
        mfc0    $k0, $14
        nop
        jr      $k0
        rfe
