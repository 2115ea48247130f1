/* Shared with assembly sources: kept out of the formatter. */
/* clang-format off */
// Assembler macros shared by the MIPS test programs written in assembly.
#pragma once

// Points the general exception vector 0x80000080 at handler: lui k0, %hi; ori k0, %lo; jr k0; nop.
// Uses t0-t3.
.macro  qb_install_exception_vector handler
        li      $t0, 0x80000000
        la      $t1, \handler
        srl     $t2, $t1, 16
        li      $t3, 0x3C1A0000
        or      $t3, $t3, $t2
        sw      $t3, 0x80($t0)
        andi    $t2, $t1, 0xFFFF
        li      $t3, 0x375A0000
        or      $t3, $t3, $t2
        sw      $t3, 0x84($t0)
        li      $t3, 0x03400008
        sw      $t3, 0x88($t0)
        sw      $zero, 0x8C($t0)
.endm
