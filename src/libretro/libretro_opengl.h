#pragma once

#include <libretro-common/libretro.h>

namespace LibretroOpenGL
{
bool Setup(retro_environment_t env, retro_hw_context_reset_t reset, retro_hw_context_reset_t destroy);
void OnContextReset();
void DestroyFrameResources();
void Shutdown();
bool RenderFrame(unsigned* width, unsigned* height);
} // namespace LibretroOpenGL
