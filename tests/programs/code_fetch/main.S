# Instruction fetches from the scratchpad and from device registers. Runs under
# the test boot ROM as a booted executable; results go to the table in
# code_fetch.h.
#include "code_fetch.h"
#include "qb_asm.h"

        .set    noreorder
        .set    noat

# Calls target with the handler resuming at 1f; returned is 1 when the call came back by jr ra.
.macro  call_code target, cause, epc, returned
        sw      $zero, CF_EXC_CAUSE($s7)
        sw      $zero, CF_EXC_EPC($s7)
        sw      $zero, \returned($s7)
        la      $s6, 1f
        li      $t0, \target
        jalr    $t0
        nop
        li      $t1, 1
        sw      $t1, \returned($s7)
1:      move    $s6, $zero
        lw      $t1, CF_EXC_CAUSE($s7)
        lw      $t2, CF_EXC_EPC($s7)
        sw      $t1, \cause($s7)
        sw      $t2, \epc($s7)
.endm

        .text
        .globl  main
main:
        addiu   $sp, $sp, -8
        sw      $ra, 0($sp)
        li      $s7, CODE_FETCH_TABLE
        sw      $zero, CF_EXC_COUNT($s7)
        move    $s6, $zero
        qb_install_exception_vector handler

        # jr ra; nop in the scratchpad.
        lui     $t0, 0x1F80
        li      $t1, 0x03E00008
        sw      $t1, 0($t0)
        sw      $zero, 4($t0)

        call_code 0x9F800000, CF_KSEG0_SCRATCH_CAUSE, CF_KSEG0_SCRATCH_EPC, CF_KSEG0_SCRATCH_RETURNED
        call_code 0x1F800000, CF_KUSEG_SCRATCH_CAUSE, CF_KUSEG_SCRATCH_EPC, CF_KUSEG_SCRATCH_RETURNED

        # jr ra; nop in SPU voice 0: left and right volume, then pitch and start address.
        lui     $t0, 0x1F80
        li      $t1, 0x0008
        sh      $t1, 0x1C00($t0)
        li      $t1, 0x03E0
        sh      $t1, 0x1C02($t0)
        sh      $zero, 0x1C04($t0)
        sh      $zero, 0x1C06($t0)

        call_code 0xBF801C00, CF_EXC_CAUSE, CF_EXC_EPC, CF_SPU_KSEG1_RETURNED
        call_code 0x9F801C00, CF_EXC_CAUSE, CF_EXC_EPC, CF_SPU_KSEG0_RETURNED

        # Devices that do not answer fetches.
        call_code 0xBF801820, CF_MDEC_KSEG1_CAUSE, CF_MDEC_KSEG1_EPC, CF_MDEC_KSEG1_RETURNED
        call_code 0x9F801820, CF_MDEC_KSEG0_CAUSE, CF_MDEC_KSEG0_EPC, CF_MDEC_KSEG0_RETURNED
        call_code 0xBF801070, CF_I_STAT_CAUSE, CF_I_STAT_EPC, CF_I_STAT_RETURNED

        # jr ra; nop in DMA channel 0's block and channel control (no start bit),
        # then in DPCR and DICR, whose old values come back afterwards.
        lui     $t0, 0x1F80
        li      $t1, 0x03E00008
        sw      $t1, 0x1084($t0)
        sw      $zero, 0x1088($t0)
        call_code 0xBF801084, CF_EXC_CAUSE, CF_EXC_EPC, CF_DMA0_RETURNED
        lui     $t0, 0x1F80
        lw      $s4, 0x10F0($t0)
        lw      $s5, 0x10F4($t0)
        li      $t1, 0x03E00008
        sw      $t1, 0x10F0($t0)
        sw      $zero, 0x10F4($t0)
        call_code 0xBF8010F0, CF_EXC_CAUSE, CF_EXC_EPC, CF_DPCR_RETURNED
        lui     $t0, 0x1F80
        sw      $s4, 0x10F0($t0)
        sw      $s5, 0x10F4($t0)
        sw      $zero, 0x1084($t0)

        li      $t0, CODE_FETCH_DONE_VALUE
        sw      $t0, CF_DONE($s7)
1:      b       1b
        nop

# Records EPC and CAUSE, counts the exception and returns in kernel mode to s6
# when it is set, else after the faulting instruction.
handler:
        mfc0    $k0, $14
        mfc0    $k1, $13
        sw      $k0, CF_EXC_EPC($s7)
        sw      $k1, CF_EXC_CAUSE($s7)
        addiu   $k0, $k0, 4
        beqz    $s6, 1f
        nop
        move    $k0, $s6
1:      lw      $k1, CF_EXC_COUNT($s7)
        nop
        addiu   $k1, $k1, 1
        sw      $k1, CF_EXC_COUNT($s7)
        jr      $k0
        rfe
