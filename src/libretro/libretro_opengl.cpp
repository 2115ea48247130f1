#include "libretro/libretro_opengl.h"

// STAND-IN(libretro_opengl): never set up, so the core falls back to software output.

bool LibretroOpenGL::Setup(retro_environment_t env, retro_hw_context_reset_t reset, retro_hw_context_reset_t destroy)
{
  return false;
}

void LibretroOpenGL::OnContextReset() {}

void LibretroOpenGL::DestroyFrameResources() {}

void LibretroOpenGL::Shutdown() {}

bool LibretroOpenGL::RenderFrame(unsigned* width, unsigned* height)
{
  return false;
}
