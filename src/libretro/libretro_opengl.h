#pragma once

#include <libretro-common/libretro.h>

// Output through the frontend's OpenGL context: the OpenGL device renders on a context that wraps the frontend's,
// and each frame is copied into the frontend's framebuffer.
namespace LibretroOpenGL
{
// Asks the frontend for an OpenGL compatibility context when it prefers plain OpenGL, else for a 3.3 core context
// (OpenGL ES 3.0 when it prefers ES); OpenGL ES 3.0 when that is refused; false when it offers neither.
bool Setup(retro_environment_t env, retro_hw_context_reset_t reset, retro_hw_context_reset_t destroy);
// Drops the frame texture and its framebuffer object; both are made again at the next frame.
void DestroyFrameResources();
// Called before the core draws a frame in the frontend's context, which the frontend used since the last one.
void BeginFrame();
void Shutdown();
// Renders the display into the frontend's current framebuffer; false when there is no picture.
bool RenderFrame(unsigned* width, unsigned* height);
} // namespace LibretroOpenGL
