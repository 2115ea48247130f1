// What the dma_timing executable leaves in RAM, shared with the host test: system clocks from the start of a GPU
// transfer of DMA_TIMING_WORDS GP0 no-op words to the end of its busy bit, and a CPU loop timed beside a linked
// list that loops on itself.
#pragma once

#define DMA_TIMING_TABLE 0x80180000u
#define DMA_TIMING_WORDS 2048u

// Request mode in blocks of 1, 2, 4, 8, 16, 32, 64 and 128 words.
#define DT_REQUEST_BLOCK_SIZES 8u
#define DT_REQUEST 0x00
// Manual mode chopped into 1-word DMA windows, with CPU windows of 1, 2, 4, 8, 16 and 32 clocks.
#define DT_CHOPPING_CPU_WINDOWS 6u
#define DT_CHOPPING 0x20
// Chopped into 2-word DMA windows with CPU windows of 1 clock.
#define DT_CHOPPING_TWO_WORDS 0x38
// A CPU loop alone, then while a linked list of one empty node that points to itself keeps the GPU channel busy.
#define DT_LOOP_ALONE 0x40
#define DT_LOOP_BESIDE_LIST 0x44

// A CPU-to-VRAM transfer of 64 x 64 pixels whose 2048 words come by request-mode DMA in 16-word blocks: GPUSTAT
// read as soon as the DMA has ended, then the clocks from there until GPUSTAT reports the GPU ready for commands.
#define DT_VRAM_WRITE_PIXELS 64u
#define DT_VRAM_STAT_AFTER_DMA 0x48
#define DT_VRAM_BUSY_CLOCKS 0x4C

// Chopped into 4-word DMA windows with CPU windows of 1 clock.
#define DT_CHOPPING_FOUR_WORDS 0x50

// CPU-to-VRAM transfers of the same 64 x 64 pixels by DMA in other modes, each after its command went by GP0
// writes: GPUSTAT read as soon as the DMA has ended. Chopped in 1-word DMA windows with 1-clock CPU windows,
// request mode in 2-word blocks, chopped in 2-word windows with 64-clock CPU windows (slower than the GPU writes),
// chopped in 16- and 128-word windows with 1-clock CPU windows (faster), and a manual transfer of half the words.
#define DT_VRAM_MODES 6u
#define DT_VRAM_STAT 0x54
// The clocks of each of those transfers.
#define DT_VRAM_CLOCKS 0x6C

// A RAM loop of lw, nop, addu, addiu, sw, bne, nop run DT_RAM_LOOP_ITERATIONS times: its load waits for the store
// of the iteration before to leave the write queue.
#define DT_RAM_LOOP_ITERATIONS 1000u
#define DT_RAM_LOOP 0x84

#define DT_DONE 0x88
#define DMA_TIMING_DONE_VALUE 0xD3A71u
