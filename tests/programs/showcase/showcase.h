// The showcase disc: a title picture, a lit and textured 3D scene and its sound, run on the boot ROM with no BIOS
// calls. Shared between the program, the tool that makes its disc and the host tests.
#pragma once

#define SHOWCASE_WIDTH 320
#define SHOWCASE_HEIGHT 240

// The scene's clear colour (the sky), 0xBBGGRR with every channel a multiple of 8 so 15 bits hold it exactly.
#define SHOWCASE_SKY 0x00E0A060u

// The text line: the title at the top left, then the frame counter, in white over the sky.
#define SHOWCASE_TEXT "QUELLBROOK"
#define SHOWCASE_TEXT_X 16
#define SHOWCASE_TEXT_Y 16
#define SHOWCASE_COUNTER_X 208

// Frames the title picture stays on screen before the scene starts.
#define SHOWCASE_TITLE_FRAMES 60
// The XA stream plays from the scene's first frame for this many frames; the CD-DA track starts after it.
#define SHOWCASE_XA_FRAMES 240
#define SHOWCASE_CDDA_START_FRAME (SHOWCASE_TITLE_FRAMES + SHOWCASE_XA_FRAMES)

// Tones the tool puts on the disc, so a test can tell the two streams apart: a sine of this frequency in the XA
// stream (37800 Hz, mono, 4-bit) and in the CD-DA track (44100 Hz, stereo).
#define SHOWCASE_XA_TONE_HZ 630
#define SHOWCASE_CDDA_TONE_HZ 315
#define SHOWCASE_XA_SECTORS_PER_CHANNEL 48 // 5.1 s at single speed, 8 channels interleaved
#define SHOWCASE_XA_CHANNELS 8
#define SHOWCASE_XA_FILE 1
#define SHOWCASE_CDDA_SECONDS 8

// The title picture file: a header of SHOWCASE_TITLE_HEADER_WORDS words (magic, width, height, data words), the
// luma and chroma quantisation tables (32 words), the scale matrix (32 words), then the macroblocks' words, one
// column of macroblocks after another, top to bottom.
#define SHOWCASE_TITLE_MAGIC 0x4C544251u // "QBTL"
#define SHOWCASE_TITLE_HEADER_WORDS 4
#define SHOWCASE_TITLE_QSCALE 2

// Vertical blanks counted by the interrupt handler, the scene frames drawn so far and the blank the title came on
// after.
#define SHOWCASE_VBLANKS_ADDR 0x80001000u
#define SHOWCASE_FRAMES_ADDR 0x80001004u
#define SHOWCASE_TITLE_VBLANK_ADDR 0x80001008u
