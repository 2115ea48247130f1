#pragma once

#include <libretro-common/libretro.h>

// Output through the frontend's Vulkan context: the core makes its Vulkan device on the frontend's instance through
// the context negotiation interface, and hands each frame's image to the frontend.
namespace LibretroVulkan
{
// Asks a frontend that prefers Vulkan for a Vulkan 1.1 context and offers it the negotiation interface.
bool Setup(retro_environment_t env, retro_hw_context_reset_t reset, retro_hw_context_reset_t destroy);
// Fetches the frontend's render interface, before the game boots.
void OnContextReset(retro_environment_t env);
// Returns every frame texture to the device's pool.
void DestroyFrameResources();
void Shutdown();
// Renders the display into the slot of the frontend's sync index and hands it over; false when there is no picture.
bool RenderFrame(unsigned* width, unsigned* height);
} // namespace LibretroVulkan
