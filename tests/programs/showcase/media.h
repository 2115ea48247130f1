// The disc, the MDEC, the SPU and the pad.
#pragma once

#include "hw.h"

// Reads the disc's directory and the title and sound files.
void media_init(void);
// Decodes the title picture into display buffer 0.
void media_show_title(void);
// Starts the XA stream; media_step, called once a scene frame, switches to the CD-DA track when its frame comes
// without waiting for the drive's slow answers.
void media_start_xa(void);
void media_step(u32 frame);

void sound_start_jingle(void);
// Plays the jingle's notes as the title's vertical blanks pass.
void sound_jingle_step(u32 vblank);

// The pad of connector 1: pressed buttons as bits (1 = pressed) and the analog sticks (128 at rest).
struct PadState
{
  u16 buttons;
  u8 analog; // the pad answered as an analog pad
  u8 lx, ly, rx, ry;
};
extern struct PadState g_pad;
// Switches a pad that has an analog mode into it.
void pad_init(void);
void pad_read(void);

#define PAD_UP 0x0010u
#define PAD_RIGHT 0x0020u
#define PAD_DOWN 0x0040u
#define PAD_LEFT 0x0080u
#define PAD_L1 0x0400u
#define PAD_R1 0x0800u
