/* Shared with assembly sources: kept out of the formatter. */
/* clang-format off */
// Mailbox and result table of the interrupts boot ROM, shared by the ROM and the host test.
#pragma once

#define IRQ_TABLE 0x80003000
#define IRQ_LINE_BIT 0x10 /* the test device drives line 4 (Timer0) */

/* Device mailbox, read by the host's test device after every instruction. */
#define DEV_LEVEL 0x00      /* level the device drives its line to */
#define DEV_TRIGGER_PC 0x04 /* when not 0: raise the line once the instruction at this address has run */

/* Written by the handler at each interrupt. */
#define H_COUNT 0x10
#define H_EPC 0x14
#define H_CAUSE 0x18
#define H_STAT 0x1C  /* I_STAT on entry */
#define H_MARK1 0x20 /* s1 on entry */
#define H_MARK2 0x24 /* s2 on entry */
#define H_GTE_MAC1 0x28 /* MAC1 on entry when EPC holds a GTE command */

/* Results. */
#define R_MASKED_COUNT 0x40 /* line raised while masked: no interrupt (0) */
#define R_MASKED_STAT 0x44  /* ... but I_STAT latched it (0x10) */
#define R_UNMASK_EPC 0x48   /* unmasking interrupts before the next instruction: EPC - unmask_next (0) */
#define R_UNMASK_MARK 0x4C  /* the instruction at EPC had not run (0) */
#define R_UNMASK_CAUSE 0x50 /* INT, external request pending, no BD (0x400) */
#define R_UNMASK_STAT 0x54  /* I_STAT seen by the handler (0x10) */
#define R_UNMASK_AFTER 0x58 /* that instruction ran once after the return (1) */
#define R_ACK_COUNT 0x5C    /* acknowledged while the line stays high: no second interrupt (1) */
#define R_ACK_STAT 0x60     /* ... and I_STAT stays clear (0) */
#define R_EDGE_COUNT 0x64   /* line lowered and raised again: second interrupt (2) */
#define R_DS_EPC 0x68       /* raised with a delay slot next: EPC - irq_branch (0) */
#define R_DS_CAUSE 0x6C     /* BD and BT set (0xC0000400) */
#define R_DS_MARK 0x70      /* the delay slot had not run (0) */
#define R_DS_AFTER 0x74     /* it ran once after the branch was executed again (1) */
#define R_DS_COUNT 0x78     /* interrupts taken in all (3) */
#define R_GTE_EPC 0x7C       /* raised with a GTE command next: EPC - gte_cmd (0) */
#define R_GTE_CAUSE 0x80     /* INT with CE 2 from the command word (0x20000400) */
#define R_GTE_MAC1 0x84      /* the command had run when the handler was entered (9) */
#define R_GTE_AFTER 0x88     /* the handler skipped it on return: it ran once (9) */
#define R_GTE_COUNT 0x8C     /* interrupts taken in all (4) */
#define R_DONE 0x90
#define IRQ_DONE_VALUE 0x1D0E1D0E
