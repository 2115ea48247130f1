/* Shared with assembly sources: kept out of the formatter. */
/* clang-format off */
// What the pad_poll executable leaves in RAM, shared with the host tests.
#pragma once

// One record per exchange, PAD_POLL_RECORD_SIZE bytes apart: the count of bytes, the root counter 2 ticks
// (system clock / 8) from the first byte's write to its acknowledge interrupt (0 without one), then the answer
// bytes and, at PAD_POLL_RECORD_ACKS, one byte per answer: 1 when the byte was acknowledged.
#define PAD_POLL_RECORDS_ADDR 0x80180000u
#define PAD_POLL_RECORD_SIZE 0x400u
#define PAD_POLL_RECORD_COUNT 0x0u
#define PAD_POLL_RECORD_TICKS 0x4u
#define PAD_POLL_RECORD_BYTES 0x10u
#define PAD_POLL_RECORD_ACKS 0x200u

// The exchanges, in the order the program makes them.
#define PAD_POLL_RECORD_PAD 0u        // 01 42 00 00 00 on connector 1
#define PAD_POLL_RECORD_CARD_ID 1u    // 81 53 and 8 bytes
#define PAD_POLL_RECORD_CARD_READ 2u  // 81 52, sector PAD_POLL_READ_SECTOR
#define PAD_POLL_RECORD_CARD_WRITE 3u // 81 57, sector PAD_POLL_WRITE_SECTOR with bytes (i * 5 + 3)
#define PAD_POLL_RECORD_CARD_ID2 4u   // identify again: FLAG bit 3 cleared by the write
#define PAD_POLL_RECORDS 5u
// After the others, without end: analog mode is asked for (01 43 00 01 00, 01 44 00 01 02 ..., 01 43 00 00 ...),
// then the pad is read (01 42 and seven bytes) again and again into this record.
#define PAD_POLL_RECORD_LOOP 5u

// The number of loop reads finished so far.
#define PAD_POLL_LOOP_COUNT_ADDR 0x80170004u

#define PAD_POLL_READ_SECTOR 0x0140u
#define PAD_POLL_WRITE_SECTOR 0x0141u

// Written last, so a test can tell the program has finished.
#define PAD_POLL_DONE_ADDR 0x80170000u
#define PAD_POLL_DONE_VALUE 0x9AD0D0E0u
