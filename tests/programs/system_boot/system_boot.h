/* Shared with assembly sources: kept out of the formatter. */
/* clang-format off */
// What the system_boot executable leaves in RAM, shared with the host tests.
#pragma once

// The ordering table that DMA channel 6 clears: OT_ENTRIES words from OT_ADDR.
#define SYSTEM_BOOT_OT_ADDR 0x80100000u
#define SYSTEM_BOOT_OT_ENTRIES 64u

// Timer 2 interrupts taken, counted by the handler.
#define SYSTEM_BOOT_IRQ_COUNT_ADDR 0x80180010u
#define SYSTEM_BOOT_IRQS 3u

// Written last, so a test can tell the program has finished.
#define SYSTEM_BOOT_DONE_ADDR 0x80180000u
#define SYSTEM_BOOT_DONE_VALUE 0x600DB0u
