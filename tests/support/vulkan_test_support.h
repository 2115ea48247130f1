#pragma once

#include "common/log.h"

#include "support/log_failure_watcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Vulkan tests run on lavapipe with the Khronos validation layer. On a machine set up by scripts/setup-deps both
// are there: a missing one fails the test with the package that brings it.
inline ::testing::AssertionResult HasLavapipeAndValidationLayers()
{
  static constexpr const char* icd_paths[] = {"/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
                                              "/usr/share/vulkan/icd.d/lvp_icd.json"};
  bool have_icd = false;
  for (const char* path : icd_paths)
    have_icd |= std::filesystem::exists(path);
  if (!have_icd)
    return ::testing::AssertionFailure() << "lavapipe is missing: install mesa-vulkan-drivers";

  if (!std::filesystem::exists("/usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json"))
    return ::testing::AssertionFailure() << "the validation layer is missing: install vulkan-validationlayers";

  return ::testing::AssertionSuccess();
}

// Fails the running test on every "Vulkan debug report:" line logged at warning or error level while it exists.
class ScopedVulkanValidationWatcher : public ScopedLogFailureWatcher
{
public:
  ScopedVulkanValidationWatcher()
      : ScopedLogFailureWatcher("Vulkan validation: ", [](const char*, std::string_view text)
                                { return text.find("Vulkan debug report:") != std::string_view::npos; })
  {
  }
};

#include "util/gpu_device/vulkan/vulkan_loader.h"

namespace VulkanTestSupport
{

inline VkBool32 VKAPI_PTR DebugMessengerCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                 VkDebugUtilsMessageTypeFlagsEXT,
                                                 const VkDebugUtilsMessengerCallbackDataEXT* data, void*)
{
  const LOGLEVEL level = (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) ? LOGLEVEL_ERROR : LOGLEVEL_WARNING;
  Log::WriteFmt("VulkanTest", "DebugMessenger", level, "Vulkan debug report: {}", data->pMessage ? data->pMessage : "");
  return VK_FALSE;
}

inline VkDebugUtilsMessengerCreateInfoEXT GetDebugMessengerCreateInfo()
{
  VkDebugUtilsMessengerCreateInfoEXT ci = {VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  ci.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  ci.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                   VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  ci.pfnUserCallback = &DebugMessengerCallback;
  return ci;
}

inline PFN_vkCreateInstance& RealCreateInstance()
{
  static PFN_vkCreateInstance real = nullptr;
  return real;
}

inline VkResult VKAPI_PTR CreateInstanceWithMessenger(const VkInstanceCreateInfo* ci, const VkAllocationCallbacks* cb,
                                                      VkInstance* instance)
{
  // Only instances with the debug utilities can report their own creation.
  bool has_debug_utils = false;
  for (u32 i = 0; i < ci->enabledExtensionCount; i++)
    has_debug_utils |= (std::string_view(ci->ppEnabledExtensionNames[i]) == VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  if (!has_debug_utils)
    return RealCreateInstance()(ci, cb, instance);

  VkDebugUtilsMessengerCreateInfoEXT messenger_ci = GetDebugMessengerCreateInfo();
  messenger_ci.pNext = ci->pNext;
  VkInstanceCreateInfo chained = *ci;
  chained.pNext = &messenger_ci;
  return RealCreateInstance()(&chained, cb, instance);
}

} // namespace VulkanTestSupport

// After LoadVulkanLibrary: instances made with the debug utilities report messages of their own creation and
// destruction as "Vulkan debug report:" lines too.
inline void ReportInstanceCreationMessages()
{
  if (Vulkan::vkCreateInstance && Vulkan::vkCreateInstance != &VulkanTestSupport::CreateInstanceWithMessenger)
  {
    VulkanTestSupport::RealCreateInstance() = Vulkan::vkCreateInstance;
    Vulkan::vkCreateInstance = &VulkanTestSupport::CreateInstanceWithMessenger;
  }
}

// A messenger for instances a test makes itself: every validation message becomes a "Vulkan debug report:" line,
// which ScopedVulkanValidationWatcher turns into a failure.
inline VkDebugUtilsMessengerEXT CreateTestDebugMessenger(VkInstance instance)
{
  if (!Vulkan::vkCreateDebugUtilsMessengerEXT)
    return VK_NULL_HANDLE;

  const VkDebugUtilsMessengerCreateInfoEXT ci = VulkanTestSupport::GetDebugMessengerCreateInfo();
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  if (Vulkan::vkCreateDebugUtilsMessengerEXT(instance, &ci, nullptr, &messenger) != VK_SUCCESS)
    return VK_NULL_HANDLE;
  return messenger;
}
