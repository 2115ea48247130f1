#pragma once

// The program never links a Vulkan library: every command is a pointer filled at run time.
#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>

// VK_KHR_dynamic_rendering_local_read is newer than the system's headers.
#ifndef VK_KHR_dynamic_rendering_local_read
#define VK_KHR_dynamic_rendering_local_read 1
#define VK_KHR_DYNAMIC_RENDERING_LOCAL_READ_EXTENSION_NAME "VK_KHR_dynamic_rendering_local_read"
#define VK_IMAGE_LAYOUT_RENDERING_LOCAL_READ_KHR static_cast<VkImageLayout>(1000232000)
#define VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_LOCAL_READ_FEATURES_KHR                                    \
  static_cast<VkStructureType>(1000232000)
#define VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_LOCATION_INFO_KHR static_cast<VkStructureType>(1000232001)
struct VkPhysicalDeviceDynamicRenderingLocalReadFeaturesKHR
{
  VkStructureType sType;
  void* pNext;
  VkBool32 dynamicRenderingLocalRead;
};
struct VkRenderingAttachmentLocationInfoKHR
{
  VkStructureType sType;
  const void* pNext;
  uint32_t colorAttachmentCount;
  const uint32_t* pColorAttachmentLocations;
};
#endif

// The allocator fetches no commands of its own: its table is filled from the pointers below.
#define VMA_STATIC_VULKAN_FUNCTIONS 0
#define VMA_DYNAMIC_VULKAN_FUNCTIONS 0
#include <vk_mem_alloc.h>

class Error;

namespace Vulkan
{

#define VULKAN_MODULE_ENTRY_POINT(name, required) extern PFN_##name name;
#define VULKAN_INSTANCE_ENTRY_POINT(name, required) extern PFN_##name name;
#define VULKAN_DEVICE_ENTRY_POINT(name, required) extern PFN_##name name;
#include "util/gpu_device/vulkan/vulkan_entry_points.inl"
#undef VULKAN_DEVICE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_MODULE_ENTRY_POINT

// Opens "LIBVULKAN_PATH" when set and openable, else the system's versioned loader, and fetches the global
// commands. Not reference-counted: the library must not be loaded twice.
bool LoadVulkanLibrary(Error* error);
void UnloadVulkanLibrary();
bool IsVulkanLibraryLoaded();

// Missing optional commands stay null; a missing required one fails, but the pointers are kept.
bool LoadVulkanInstanceFunctions(VkInstance instance);
bool LoadVulkanDeviceFunctions(VkDevice device);

void ResetVulkanLibraryFunctionPointers();

// The allocator's command table, from the loaded pointers.
VmaVulkanFunctions GetVMAFunctions();

} // namespace Vulkan
