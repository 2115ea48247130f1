#include "libretro/libretro_vulkan.h"

// STAND-IN(libretro_vulkan): never set up, so the core falls back to software output.

bool LibretroVulkan::Setup(retro_environment_t env, retro_hw_context_reset_t reset, retro_hw_context_reset_t destroy)
{
  return false;
}

void LibretroVulkan::OnContextReset() {}

void LibretroVulkan::DestroyFrameResources() {}

void LibretroVulkan::Shutdown() {}

bool LibretroVulkan::RenderFrame(unsigned* width, unsigned* height)
{
  return false;
}
