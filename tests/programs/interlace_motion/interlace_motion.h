// What the interlace_motion executable leaves in RAM for the tests that watch it.
#pragma once

// Pictures drawn since the interlaced display came on: a box moves across the screen by one step each.
#define INTERLACE_MOTION_FRAMES_ADDR 0x80100000u
