// What the np_game executable leaves in RAM, shared with the host tests.
#pragma once

// Vertical blanks seen so far.
#define NP_GAME_FRAME_ADDR 0x80100000u
// The button words read from connectors 1 and 2 this frame (0xFFFF without a pad; active low).
#define NP_GAME_PAD1_ADDR 0x80100004u
#define NP_GAME_PAD2_ADDR 0x80100008u
// A running mix of every frame's button words: any difference in input on any frame changes it.
#define NP_GAME_MIX_ADDR 0x8010000Cu
// Positions moved by the d-pads, one word per player.
#define NP_GAME_POS1_ADDR 0x80100010u
#define NP_GAME_POS2_ADDR 0x80100014u
