/*
 * Lets the core draw with a Vulkan device made on the frontend's instance and passes each finished
 * frame to the frontend as an image. Setup registers the negotiation table, the frontend calls
 * back into CreateDevice, and OnContextReset then stores the render interface that RenderFrame and
 * the queue callbacks use. RenderFrame draws into the texture of the current sync index, submits
 * the commands and hands over a description of the image. DestroyFrameResources uses the GPU
 * device, so it has to run while that still exists.
 */
#include "libretro/libretro_vulkan.h"

#include "common/error.h"
#include "common/log.h"

#include "util/gpu_device/vulkan/vulkan_device.h"
#include "util/gpu_device/vulkan/vulkan_loader.h"
#include "util/gpu_device/vulkan/vulkan_texture.h"

#include "core/gpu/gpu.h"
#include "core/system/host.h"

#include "libretro/libretro_crosshair.h"

#include <libretro-common/libretro_vulkan.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

LOG_CHANNEL(LibretroVulkan);

namespace LibretroVulkan
{
static const VkApplicationInfo* GetApplicationInfo();
static bool CreateDevice(retro_vulkan_context* context, VkInstance instance, VkPhysicalDevice physical_device,
                         VkSurfaceKHR surface, PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                         const char** required_extensions, unsigned extension_count, const char** required_layers,
                         unsigned layer_count, const VkPhysicalDeviceFeatures* required_features);
} // namespace LibretroVulkan

namespace
{
// One image per frontend sync index, so an image is not drawn again while the frontend may still read it.
constexpr u32 NUM_FRAME_SLOTS = 32;

// Null until OnContextReset has accepted an interface, and again after Shutdown; RenderFrame and
// the queue callbacks test it before use.
const retro_hw_render_interface_vulkan* s_interface = nullptr;
std::array<std::unique_ptr<GPUTexture>, NUM_FRAME_SLOTS> s_frame_textures;
// Static because set_image is given a pointer into this array, so the description has to outlive
// RenderFrame.
std::array<retro_vulkan_image, NUM_FRAME_SLOTS> s_frame_images;
// The frontend's extension names, kept while the host context refers to them.
std::vector<std::string> s_device_extension_names;

// The frontend receives the address of this table, so it needs static storage. The null last entry
// means that no destroy callback is offered.
const retro_hw_render_context_negotiation_interface_vulkan s_negotiation = {
    RETRO_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE_VULKAN, RETRO_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE_VULKAN_VERSION,
    &LibretroVulkan::GetApplicationInfo, &LibretroVulkan::CreateDevice, nullptr};
} // namespace

const VkApplicationInfo* LibretroVulkan::GetApplicationInfo()
{
  // Static, since the caller uses the pointer after the return.
  static const VkApplicationInfo info = {
      VK_STRUCTURE_TYPE_APPLICATION_INFO, nullptr, "Quellbrook", 0, "Quellbrook", 0, VK_API_VERSION_1_1};
  return &info;
}

bool LibretroVulkan::Setup(retro_environment_t env, retro_hw_context_reset_t reset, retro_hw_context_reset_t destroy)
{
  unsigned preferred = RETRO_HW_CONTEXT_NONE;
  // Nothing has been requested yet at this point, so a frontend that prefers another API is left
  // unchanged.
  if (!env(RETRO_ENVIRONMENT_GET_PREFERRED_HW_RENDER, &preferred) || preferred != RETRO_HW_CONTEXT_VULKAN)
    return false;

  retro_hw_render_callback hw_render = {};
  hw_render.context_type = RETRO_HW_CONTEXT_VULKAN;
  // The major field carries the whole packed version, 4198400 for 1.1, and the minor field stays
  // 0.
  hw_render.version_major = VK_API_VERSION_1_1;
  hw_render.context_reset = reset;
  hw_render.context_destroy = destroy;
  if (!env(RETRO_ENVIRONMENT_SET_HW_RENDER, &hw_render))
    return false;

  if (!env(RETRO_ENVIRONMENT_SET_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE,
           const_cast<void*>(static_cast<const void*>(&s_negotiation))))
  {
    ERROR_LOG("The frontend cannot let the core create its Vulkan device.");
    return false;
  }
  return true;
}

bool LibretroVulkan::CreateDevice(retro_vulkan_context* context, VkInstance instance, VkPhysicalDevice physical_device,
                                  VkSurfaceKHR surface, PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                  const char** required_extensions, unsigned extension_count,
                                  const char** required_layers, unsigned layer_count,
                                  const VkPhysicalDeviceFeatures* required_features)
{
  VulkanDevice::HostContext host;
  host.instance = instance;
  host.physical_device = physical_device;
  host.surface = surface;
  // The names are all copied before any c_str() is taken: growth of the vector afterwards could
  // move the strings and leave the pointers in host dangling. A null list gives an empty range
  // whatever extension_count says.
  s_device_extension_names.assign(required_extensions,
                                  required_extensions + (required_extensions ? extension_count : 0));
  for (const std::string& name : s_device_extension_names)
    host.device_extensions.push_back(name.c_str());
  if (required_features)
    host.required_features = *required_features;
  // The interface is looked up at each call, because the device is created before OnContextReset
  // stores one; until then both callbacks do nothing.
  host.queue_lock_callback = []()
  {
    if (s_interface)
      s_interface->lock_queue(s_interface->handle);
  };
  host.queue_unlock_callback = []()
  {
    if (s_interface)
      s_interface->unlock_queue(s_interface->handle);
  };
  // The host context has to be in place before the device is created, and is withdrawn again when
  // creation fails.
  VulkanDevice::SetHostContext(std::move(host));

  Error error;
  if (!Host::CreateGPUDevice(RenderAPI::Vulkan, &error))
  {
    ERROR_LOG("Failed to create the Vulkan device: {}", error.GetDescription());
    VulkanDevice::SetHostContext(std::nullopt);
    return false;
  }

  const VulkanDevice& device = VulkanDevice::GetInstance();
  context->gpu = device.GetVulkanPhysicalDevice();
  context->device = device.GetVulkanDevice();
  context->queue = device.GetGraphicsQueue();
  context->queue_family_index = device.GetGraphicsQueueFamilyIndex();
  // Without a separate present queue, the graphics queue is reported for both roles.
  if (device.GetPresentQueue() != VK_NULL_HANDLE)
  {
    context->presentation_queue = device.GetPresentQueue();
    context->presentation_queue_family_index = device.GetPresentQueueFamilyIndex();
  }
  else
  {
    context->presentation_queue = device.GetGraphicsQueue();
    context->presentation_queue_family_index = device.GetGraphicsQueueFamilyIndex();
  }
  return true;
}

void LibretroVulkan::OnContextReset(retro_environment_t env)
{
  const retro_hw_render_interface_vulkan* vk = nullptr;
  if (!env(RETRO_ENVIRONMENT_GET_HW_RENDER_INTERFACE, &vk) || !vk ||
      vk->interface_type != RETRO_HW_RENDER_INTERFACE_VULKAN)
  {
    ERROR_LOG("The frontend did not provide a Vulkan render interface.");
    return;
  }
  s_interface = vk;
}

void LibretroVulkan::DestroyFrameResources()
{
  for (std::unique_ptr<GPUTexture>& texture : s_frame_textures)
  {
    // The move empties the slot, so that RenderFrame fetches a new texture for it next time.
    if (texture)
      g_gpu_device->RecycleTexture(std::move(texture));
  }
}

void LibretroVulkan::Shutdown()
{
  VulkanDevice::SetHostContext(std::nullopt);
  s_interface = nullptr;
}

bool LibretroVulkan::RenderFrame(unsigned* width, unsigned* height)
{
  // A missing texture or a negative view size counts as 0, and the size is written out even when
  // the function then returns false.
  const u32 w = g_gpu->display_texture ? static_cast<u32>(std::max(g_gpu->display_view.width, 0)) : 0;
  const u32 h = g_gpu->display_texture ? static_cast<u32>(std::max(g_gpu->display_view.height, 0)) : 0;
  *width = w;
  *height = h;
  if (!s_interface || w == 0 || h == 0)
    return false;

  // Larger indices wrap: index 33 uses slot 1.
  const u32 slot = s_interface->get_sync_index(s_interface->handle) % NUM_FRAME_SLOTS;
  std::unique_ptr<GPUTexture>& texture = s_frame_textures[slot];
  if (texture && (texture->GetWidth() != w || texture->GetHeight() != h))
    g_gpu_device->RecycleTexture(std::move(texture));
  if (!texture)
  {
    texture = g_gpu_device->FetchTexture(w, h, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
    if (!texture)
    {
      ERROR_LOG("Failed to create a {}x{} frame texture.", w, h);
      return false;
    }
  }

  if (!g_gpu->RenderDisplayAtInternalResolution(texture.get(), true))
    return false;
  LibretroCrosshair::Draw(texture.get());

  VulkanTexture* vk_texture = static_cast<VulkanTexture*>(texture.get());
  vk_texture->TransitionToLayout(VulkanTexture::Layout::ShaderReadOnly);
  // Submitted before the hand-over because set_image below passes no semaphores: the drawing and
  // the layout transition must already be on the queue when the frontend samples the image.
  VulkanDevice::GetInstance().SubmitCommandBuffer(false);

  retro_vulkan_image& image = s_frame_images[slot];
  image = {};
  image.image_view = vk_texture->GetView();
  // Has to agree with the layout the texture was moved to above.
  image.image_layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  image.create_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  image.create_info.image = vk_texture->GetImage();
  image.create_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  image.create_info.format = vk_texture->GetVkFormat();
  image.create_info.components = {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_B,
                                  VK_COMPONENT_SWIZZLE_A};
  image.create_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  s_interface->set_image(s_interface->handle, &image, 0, nullptr, VK_QUEUE_FAMILY_IGNORED);
  return true;
}
