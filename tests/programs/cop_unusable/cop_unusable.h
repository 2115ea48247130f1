/* Shared with assembly sources: kept out of the formatter. */
/* clang-format off */
// Result table of the cop_unusable boot ROM, shared by the ROM and the host test.
#pragma once

#define COPU_TABLE 0x80002000
#define COPU_SCRATCH 0x200 /* offset of the words the LWCn/SWCn cases address */

/* Per case: CAUSE at entry (0 when no exception) and EPC minus the case's own address. */
#define COPU_CASE_CAUSE(n) ((n) * 8)
#define COPU_CASE_EPC(n) ((n) * 8 + 4)

/* Cases with the enable bit clear. */
#define COPU_CASE_COP1_TRANSFER 0  /* kernel mode, SR = 0: COPU, CE 1 */
#define COPU_CASE_COP1_COMMAND 1
#define COPU_CASE_COP3_TRANSFER 2  /* COPU, CE 3 */
#define COPU_CASE_COP3_COMMAND 3
#define COPU_CASE_LWC1 4
#define COPU_CASE_LWC3 5
#define COPU_CASE_SWC1 6
#define COPU_CASE_SWC3 7
#define COPU_CASE_SWC0_KERNEL 8    /* SWC0 needs CU0 in kernel mode too: COPU, CE 0 */
#define COPU_CASE_LWC0_USER 9      /* user mode without CU0: COPU, CE 0 */
#define COPU_CASE_LWC0_KERNEL 10   /* kernel mode without CU0: nothing */
#define COPU_CASE_SLOT_TAKEN 11    /* LWC1 in the delay slot of a taken branch: BD and BT, EPC at the branch */
#define COPU_CASE_SLOT_NOT_TAKEN 12 /* COP3 command in the delay slot of a branch not taken: BD, EPC at the branch */
#define COPU_CASES 13

#define COPU_R_ENABLED_COUNT 0x80  /* with CU0, CU1 and CU3 set, every word above: no exception (0) */
#define COPU_R_ENABLED_MEM 0x84    /* ... and the stores stored nothing (0x0F0F0F0F) */
#define COPU_R_USER_CU0_COUNT 0x88 /* LWC0 in user mode with CU0: no exception (0) */
#define COPU_R_EXC_COUNT 0x8C      /* exceptions taken in all, the closing SYSCALL included (13) */
#define COPU_R_DONE 0x90
#define COPU_DONE_VALUE 0xC0DEC0DE

/* Written by the exception handler. */
#define COPU_EXC_EPC 0xC0
#define COPU_EXC_CAUSE 0xC4
