/* Shared with the host tests: kept out of the formatter. */
/* clang-format off */
// What the lightgun_irq executable leaves in RAM.
#pragma once

// One record per frame, LIGHTGUN_IRQ_RECORD_SIZE bytes apart, from the start of a vertical blank to the next: root
// counter 1 (counting horizontal blanks) as the blank began; the answers of the guns on connectors 1 and 2 to a
// poll (01 42 and seven 00 bytes, up to the first byte not acknowledged) made right after it, each with its count of
// bytes; the number of interrupt line 10 pulses seen until the next blank, and counter 1 at each of the first
// LIGHTGUN_IRQ_MAX_PULSES of them.
#define LIGHTGUN_IRQ_RECORDS_ADDR 0x80180000u
#define LIGHTGUN_IRQ_RECORD_SIZE 0x100u
#define LIGHTGUN_IRQ_RECORD_VBLANK_COUNT 0x0u
#define LIGHTGUN_IRQ_RECORD_PULSES 0x4u
#define LIGHTGUN_IRQ_RECORD_ANSWER_SIZE 0x8u  /* connector n at 0x8 + n * 4 (one word each) */
#define LIGHTGUN_IRQ_RECORD_ANSWER 0x10u      /* connector n at 0x10 + n * 0x10 */
#define LIGHTGUN_IRQ_RECORD_PULSE_COUNTS 0x30u
#define LIGHTGUN_IRQ_MAX_PULSES 32u
#define LIGHTGUN_IRQ_FRAMES 6u

// Written after the last record.
#define LIGHTGUN_IRQ_DONE_ADDR 0x80170000u
#define LIGHTGUN_IRQ_DONE_VALUE 0x1E9D0D0Eu
