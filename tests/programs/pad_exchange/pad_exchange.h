/* Shared with the host tests: kept out of the formatter. */
/* clang-format off */
// The mailbox of the pad_exchange executable: the host writes the bytes of one exchange with connector 1's
// controller, then a new request number; the program makes the exchange, records the answers and copies the
// number into PAD_EXCHANGE_DONE_ADDR. Nothing is sent between requests.
#pragma once

// PAD_EXCHANGE_READY_VALUE once the program waits for requests.
#define PAD_EXCHANGE_READY_ADDR 0x80170000u
#define PAD_EXCHANGE_READY_VALUE 0x9AD0E8C0u

#define PAD_EXCHANGE_REQUEST_ADDR 0x80170004u // u32, changed by the host to start an exchange
#define PAD_EXCHANGE_DONE_ADDR 0x80170008u    // u32, the request number of the last finished exchange
#define PAD_EXCHANGE_LENGTH_ADDR 0x8017000Cu  // u32, bytes to send (at most PAD_EXCHANGE_MAX_BYTES)
#define PAD_EXCHANGE_SEND_ADDR 0x80170010u    // the bytes to send
#define PAD_EXCHANGE_COUNT_ADDR 0x80170030u   // u32, bytes answered (the exchange stops after a byte without acknowledge)
#define PAD_EXCHANGE_ANSWER_ADDR 0x80170040u  // the answers
#define PAD_EXCHANGE_ACKS_ADDR 0x80170060u    // one byte per answer: 1 when it was acknowledged

#define PAD_EXCHANGE_MAX_BYTES 32u
