// Shared between the demo program and the host tests that check its picture and sound.
#pragma once

// A 320 x 240 15-bit picture: a background fill and a square that moves one step per vertical blank.
#define DEMO_WIDTH 320
#define DEMO_HEIGHT 240
#define DEMO_BACKGROUND 0x00802010u // fill colour, 0xBBGGRR
#define DEMO_SQUARE_COLOUR 0x0000F8F8u
#define DEMO_SQUARE_SIZE 32
#define DEMO_SQUARE_Y 96
#define DEMO_SQUARE_STEPS 18
#define DEMO_SQUARE_X(frame) (16 * ((frame) % DEMO_SQUARE_STEPS))

// Vertical blanks seen so far: the picture on screen shows the square of this count.
#define DEMO_FRAME_ADDR 0x80001000u

// One looped ADPCM block of 14 high and 14 low samples on voice 0 at 44100 Hz: a 1575 Hz square wave.
#define DEMO_TONE_PERIOD_SAMPLES 28
