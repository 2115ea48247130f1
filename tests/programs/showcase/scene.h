// The 3D scene and the GPU: display buffers, textures, the ordering table and the text line.
#pragma once

#include "hw.h"

void gpu_init(void);
// Shows display buffer 0 or 1.
void gpu_show(u32 buffer);
// Waits until the last list sent has been drawn.
void gpu_wait_drawn(void);

// Makes and uploads the textures and their colour tables, and the scene's terrain, calling `step` between its pieces
// of work.
void scene_init(void (*step)(void));
// Builds the frame's primitives into the ordering table of `buffer`; the camera follows its path, moved by the pad.
void scene_build(u32 frame, u32 buffer);
// Sends the ordering table of `buffer` to the GPU.
void scene_draw(u32 buffer);
