/* Shared with MIPS sources: kept out of the formatter. */
/* clang-format off */
// What the mdec_order executable leaves in RAM, shared with the host test.
#pragma once

#define MDEC_ORDER_TABLE 0x80180000u

// Three 15-bit colour macroblocks of flat blocks, 97 words each with their command word: a block is one DC halfword
// after padding end codes, and ends with an end code. Words per block: Cr, Cb, Y1..Y4; the Y blocks' DC values.
#define MO_MACROBLOCKS 3u
#define MO_MACROBLOCK_WORDS 97u
#define MO_BLOCK_WORDS_INIT {10u, 10u, 11u, 22u, 22u, 21u}
#define MO_Y_DC_INIT {0x0700u, 0x07A0u, 0x0440u, 0x04E0u}

// Through the data register: the status after each input word written by the CPU (a pause of MO_PAUSE loop passes
// after each) until the input FIFO reports full; the number written until then.
#define MO_PAUSE 200u
#define MO_STATUS 0x0000u
#define MO_STATUS_WORDS 128u
#define MO_WORDS_UNTIL_FULL 0x0200u
// Then, per round (one output block of 32 words each, 12 rounds): the status before the block is read, the words
// read, and the input words the FIFO took after it until it reported full again or the stream ended.
#define MO_ROUNDS 12u
#define MO_ROUND_STATUS 0x0210u
#define MO_ROUND_TAKEN 0x0240u
#define MO_OUTPUT 0x0400u
// The same stream with DMA channel 1 enabled for output, read by it in request mode, 32-word blocks.
#define MO_DMA_OUTPUT 0x0C00u
// The same stream through the register, the output read as soon as it appears: per output block, the number of input
// words written when its first word could be read; the output words read in all.
#define MO_STEP_BLOCKS (4u * MO_MACROBLOCKS)
#define MO_STEP_BLOCK_AFTER 0x1200u
#define MO_STEP_WORDS_OUT 0x1240u

#define MO_DONE 0x1400u
#define MDEC_ORDER_DONE_VALUE 0x3DEC0u
