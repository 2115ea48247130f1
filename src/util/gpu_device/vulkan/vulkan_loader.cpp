/*
 * Fills the program's global Vulkan function pointers at run time and clears them again. One
 * X-macro list is expanded with different macro bodies to define the pointers, null them and look
 * them up, so the steps work from the same set of names. Loading runs in three stages that depend
 * on each other: the library supplies the module commands, vkGetInstanceProcAddr then resolves the
 * instance commands, and vkGetDeviceProcAddr resolves the device commands. The library handle and
 * the pointers are process-wide state without locking here, so loading and unloading must not race
 * with Vulkan calls.
 */
#include "util/gpu_device/vulkan/vulkan_loader.h"

#include "common/assert.h"
#include "common/dynamic_library.h"
#include "common/error.h"
#include "common/log.h"

#include <cstdlib>
#include <string>

// The allocator's implementation, compiled once.
#define VMA_IMPLEMENTATION
#include <vk_mem_alloc.h>

LOG_CHANNEL(VulkanDevice);

namespace Vulkan
{

// These are the definitions behind the extern declarations in the header. As namespace-scope
// variables they start out null, so a command can be tested for null before any loading has
// happened.
#define VULKAN_MODULE_ENTRY_POINT(name, required) PFN_##name name;
#define VULKAN_INSTANCE_ENTRY_POINT(name, required) PFN_##name name;
#define VULKAN_DEVICE_ENTRY_POINT(name, required) PFN_##name name;
#include "util/gpu_device/vulkan/vulkan_entry_points.inl"
#undef VULKAN_DEVICE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_MODULE_ENTRY_POINT

static DynamicLibrary s_vulkan_library;

} // namespace Vulkan

bool Vulkan::IsVulkanLibraryLoaded()
{
  return s_vulkan_library.IsOpen();
}

void Vulkan::ResetVulkanLibraryFunctionPointers()
{
// All three groups are cleared, because instance and device commands become just as stale as
// module commands once the library is gone.
#define VULKAN_MODULE_ENTRY_POINT(name, required) name = nullptr;
#define VULKAN_INSTANCE_ENTRY_POINT(name, required) name = nullptr;
#define VULKAN_DEVICE_ENTRY_POINT(name, required) name = nullptr;
#include "util/gpu_device/vulkan/vulkan_entry_points.inl"
#undef VULKAN_DEVICE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_MODULE_ENTRY_POINT
}

bool Vulkan::LoadVulkanLibrary(Error* error)
{
  AssertMsg(!s_vulkan_library.IsOpen(), "Vulkan module is not loaded.");

  // An empty variable counts as unset. If opening the given path fails, the handle stays closed
  // and the check below falls through to the versioned name.
  if (const char* path = std::getenv("LIBVULKAN_PATH"); path && path[0] != '\0')
    s_vulkan_library.Open(path, error);

  if (!s_vulkan_library.IsOpen())
  {
    const std::string filename = DynamicLibrary::GetVersionedFilename("vulkan", 1, -1, -1);
    if (!s_vulkan_library.Open(filename.c_str(), error))
      return false;
  }

  // A flag is used instead of returning at the first miss, so that one run logs every missing
  // name.
  bool required_functions_missing = false;
// The required argument is not consulted here: a missing module command fails the load whatever
// the list says.
#define VULKAN_MODULE_ENTRY_POINT(name, required)                                                                      \
  name = reinterpret_cast<PFN_##name>(s_vulkan_library.GetSymbolAddress(#name));                                       \
  if (!name)                                                                                                           \
  {                                                                                                                    \
    ERROR_LOG("Vulkan: Failed to load required module function {}", #name);                                            \
    required_functions_missing = true;                                                                                 \
  }
#include "util/gpu_device/vulkan/vulkan_entry_points.inl"
#undef VULKAN_MODULE_ENTRY_POINT

  if (required_functions_missing)
  {
    // Undoes the partial load, so a failed call leaves no pointers into a closed library and a
    // later call can start again from a closed handle.
    ResetVulkanLibraryFunctionPointers();
    s_vulkan_library.Close();
    return false;
  }

  return true;
}

void Vulkan::UnloadVulkanLibrary()
{
  // Pointers are nulled before the library is closed, so none is left pointing into code that may
  // be unmapped. Objects created through these commands must be destroyed before this, since their
  // destroy commands vanish too.
  ResetVulkanLibraryFunctionPointers();
  s_vulkan_library.Close();
}

// Needs vkGetInstanceProcAddr, so LoadVulkanLibrary must have succeeded first. On false the
// pointers found so far stay set, and clearing them is up to the caller.
bool Vulkan::LoadVulkanInstanceFunctions(VkInstance instance)
{
  bool required_functions_missing = false;
  // Returns the generic function type, which the macro below casts to the exact type of each
  // command. A missing optional command yields null without a log line, so its users must test it
  // before calling.
  const auto load = [instance, &required_functions_missing](const char* name, bool is_required)
  {
    const PFN_vkVoidFunction func = vkGetInstanceProcAddr(instance, name);
    if (!func && is_required)
    {
      ERROR_LOG("Vulkan: Failed to load required instance function {}", name);
      required_functions_missing = true;
    }
    return func;
  };

#define VULKAN_INSTANCE_ENTRY_POINT(name, required) name = reinterpret_cast<PFN_##name>(load(#name, required));
#include "util/gpu_device/vulkan/vulkan_entry_points.inl"
#undef VULKAN_INSTANCE_ENTRY_POINT

  return !required_functions_missing;
}

// Needs vkGetDeviceProcAddr to be filled already. The pointers it returns belong to the given
// device, and as they land in globals, loading for a second device would replace those of the
// first.
bool Vulkan::LoadVulkanDeviceFunctions(VkDevice device)
{
  bool required_functions_missing = false;
  const auto load = [device, &required_functions_missing](const char* name, bool is_required)
  {
    const PFN_vkVoidFunction func = vkGetDeviceProcAddr(device, name);
    if (!func && is_required)
    {
      ERROR_LOG("Vulkan: Failed to load required device function {}", name);
      required_functions_missing = true;
    }
    return func;
  };

#define VULKAN_DEVICE_ENTRY_POINT(name, required) name = reinterpret_cast<PFN_##name>(load(#name, required));
#include "util/gpu_device/vulkan/vulkan_entry_points.inl"
#undef VULKAN_DEVICE_ENTRY_POINT

  return !required_functions_missing;
}

// Copies the pointer values as they are at the time of the call, so it belongs after the instance
// and device loads; a later reload or reset does not reach a table already handed out.
VmaVulkanFunctions Vulkan::GetVMAFunctions()
{
  // Zero-initialising leaves members that are not assigned below null rather than indeterminate.
  VmaVulkanFunctions vf = {};
  vf.vkGetInstanceProcAddr = vkGetInstanceProcAddr;
  vf.vkGetDeviceProcAddr = vkGetDeviceProcAddr;
  vf.vkGetPhysicalDeviceProperties = vkGetPhysicalDeviceProperties;
  vf.vkGetPhysicalDeviceMemoryProperties = vkGetPhysicalDeviceMemoryProperties;
  vf.vkAllocateMemory = vkAllocateMemory;
  vf.vkFreeMemory = vkFreeMemory;
  vf.vkMapMemory = vkMapMemory;
  vf.vkUnmapMemory = vkUnmapMemory;
  vf.vkFlushMappedMemoryRanges = vkFlushMappedMemoryRanges;
  vf.vkInvalidateMappedMemoryRanges = vkInvalidateMappedMemoryRanges;
  vf.vkBindBufferMemory = vkBindBufferMemory;
  vf.vkBindImageMemory = vkBindImageMemory;
  vf.vkGetBufferMemoryRequirements = vkGetBufferMemoryRequirements;
  vf.vkGetImageMemoryRequirements = vkGetImageMemoryRequirements;
  vf.vkCreateBuffer = vkCreateBuffer;
  vf.vkDestroyBuffer = vkDestroyBuffer;
  vf.vkCreateImage = vkCreateImage;
  vf.vkDestroyImage = vkDestroyImage;
  vf.vkCmdCopyBuffer = vkCmdCopyBuffer;
  // The KHR members take the core commands. These extensions were promoted to core with unchanged
  // signatures, so the types match.
  vf.vkGetBufferMemoryRequirements2KHR = vkGetBufferMemoryRequirements2;
  vf.vkGetImageMemoryRequirements2KHR = vkGetImageMemoryRequirements2;
  vf.vkBindBufferMemory2KHR = vkBindBufferMemory2;
  vf.vkBindImageMemory2KHR = vkBindImageMemory2;
  vf.vkGetPhysicalDeviceMemoryProperties2KHR = vkGetPhysicalDeviceMemoryProperties2;
  vf.vkGetDeviceBufferMemoryRequirements = vkGetDeviceBufferMemoryRequirements;
  vf.vkGetDeviceImageMemoryRequirements = vkGetDeviceImageMemoryRequirements;
  return vf;
}
