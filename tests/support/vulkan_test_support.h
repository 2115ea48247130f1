#pragma once

#include "common/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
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
class ScopedVulkanValidationWatcher
{
public:
  ScopedVulkanValidationWatcher() { Log::RegisterCallback(&Callback, this); }
  ~ScopedVulkanValidationWatcher()
  {
    Log::UnregisterCallback(&Callback, this);
    std::lock_guard lock(m_mutex);
    for (const std::string& message : m_messages)
      ADD_FAILURE() << "Vulkan validation: " << message;
  }

  ScopedVulkanValidationWatcher(const ScopedVulkanValidationWatcher&) = delete;
  ScopedVulkanValidationWatcher& operator=(const ScopedVulkanValidationWatcher&) = delete;

  std::vector<std::string> GetMessages() const
  {
    std::lock_guard lock(m_mutex);
    return m_messages;
  }

  void Clear()
  {
    std::lock_guard lock(m_mutex);
    m_messages.clear();
  }

private:
  static void Callback(void* user, const char* channel, const char* function, LOGLEVEL level, std::string_view text)
  {
    if (level != LOGLEVEL_ERROR && level != LOGLEVEL_WARNING)
      return;
    if (text.find("Vulkan debug report:") == std::string_view::npos)
      return;

    ScopedVulkanValidationWatcher* self = static_cast<ScopedVulkanValidationWatcher*>(user);
    std::lock_guard lock(self->m_mutex);
    self->m_messages.emplace_back(text);
  }

  mutable std::mutex m_mutex;
  std::vector<std::string> m_messages;
};
