/*
 * Loads and unloads the Vulkan library at run time and checks which function pointers are filled
 * at each stage. An environment variable steers the load to a missing path, to a stub library or
 * to the system loader, and is put back when the test ends. The pointers are globals shared by the
 * tests, so a test that loads the library also unloads it and then checks that they are null
 * again. The last test inspects the executable itself for a link-time dependency on the loader.
 */
#include "util/gpu_device/vulkan/vulkan_loader.h"

#include "common/error.h"

#include "support/log_recorder.h"
#include "support/vulkan_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace
{

// Sets an environment variable for the length of a scope, or removes it when value is null, and
// then restores the earlier state. The name is kept as a bare pointer, so it has to outlive the
// object; the tests pass literals.
class ScopedEnv
{
public:
  ScopedEnv(const char* name, const char* value) : m_name(name)
  {
    // The old value is copied, because the pointer from getenv may go stale once setenv changes
    // the variable.
    if (const char* old = std::getenv(name))
      m_old = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv()
  {
    // The optional tells a variable that was unset from one that was set but empty, so each is
    // restored as it was.
    if (m_old)
      setenv(m_name, m_old->c_str(), 1);
    else
      unsetenv(m_name);
  }

private:
  const char* m_name;
  std::optional<std::string> m_old;
};

// Every pointer of the three stages, null or not.
bool AllPointersNull()
{
  bool all_null = true;
// The included list expands to one comparison per entry point, so a function added to the list is
// checked here without further work.
#define VULKAN_MODULE_ENTRY_POINT(name, required) all_null &= (Vulkan::name == nullptr);
#define VULKAN_INSTANCE_ENTRY_POINT(name, required) all_null &= (Vulkan::name == nullptr);
#define VULKAN_DEVICE_ENTRY_POINT(name, required) all_null &= (Vulkan::name == nullptr);
#include "util/gpu_device/vulkan/vulkan_entry_points.inl"
#undef VULKAN_DEVICE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_MODULE_ENTRY_POINT
  return all_null;
}

} // namespace

TEST(VulkanLoader, MissingLibvulkanPathFallsBackToTheSystemLoader)
{
  ASSERT_TRUE(HasLavapipeAndValidationLayers());
  ScopedEnv env("LIBVULKAN_PATH", "/nonexistent/quellbrook/libvulkan.so.1");

  Error error;
  ASSERT_TRUE(Vulkan::LoadVulkanLibrary(&error)) << error.GetDescription();
  EXPECT_TRUE(Vulkan::IsVulkanLibraryLoaded());
  // The global commands have to be there before any instance exists.
  EXPECT_NE(Vulkan::vkCreateInstance, nullptr);
  EXPECT_NE(Vulkan::vkEnumerateInstanceVersion, nullptr);
  EXPECT_NE(Vulkan::vkDestroyInstance, nullptr);

  Vulkan::UnloadVulkanLibrary();
  EXPECT_FALSE(Vulkan::IsVulkanLibraryLoaded());
  EXPECT_TRUE(AllPointersNull());
}

TEST(VulkanLoader, LibraryLackingGlobalCommandsIsRefusedAndClosed)
{
  ScopedEnv env("LIBVULKAN_PATH", QB_VULKAN_STUB_LIBRARY);
  ScopedLogRecorder log;

  // The system loader would be the fallback only if the stub could not be opened.
  Error error;
  EXPECT_FALSE(Vulkan::LoadVulkanLibrary(&error));
  EXPECT_FALSE(Vulkan::IsVulkanLibraryLoaded());
  EXPECT_TRUE(AllPointersNull());

  // Keeps just the loader's own error lines, so other log output cannot upset the exact, ordered
  // comparison below.
  std::vector<std::string> missing;
  for (const auto& msg : log.GetMessages())
  {
    if (msg.level == LOGLEVEL_ERROR && msg.channel == "VulkanDevice")
      missing.push_back(msg.text);
  }
  EXPECT_THAT(missing,
              ::testing::ElementsAre("Vulkan: Failed to load required module function vkEnumerateInstanceVersion",
                                     "Vulkan: Failed to load required module function vkDestroyInstance"));
}

TEST(VulkanLoader, InstanceStageLoadsOnLavapipe)
{
  ASSERT_TRUE(HasLavapipeAndValidationLayers());
  ScopedEnv env("LIBVULKAN_PATH", nullptr);

  Error error;
  ASSERT_TRUE(Vulkan::LoadVulkanLibrary(&error)) << error.GetDescription();

  VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
  // vkGetPhysicalDeviceFeatures2 is core from Vulkan 1.1 on, which is why the instance asks for
  // that version.
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo ci = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ci.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  ASSERT_EQ(Vulkan::vkCreateInstance(&ci, nullptr, &instance), VK_SUCCESS);
  ASSERT_TRUE(Vulkan::LoadVulkanInstanceFunctions(instance));
  EXPECT_NE(Vulkan::vkEnumeratePhysicalDevices, nullptr);
  EXPECT_NE(Vulkan::vkGetPhysicalDeviceFeatures2, nullptr);

  // Comes before the unload, which sets vkDestroyInstance itself to null.
  Vulkan::vkDestroyInstance(instance, nullptr);
  Vulkan::UnloadVulkanLibrary();
  EXPECT_TRUE(AllPointersNull());
}

// The link is resolved here because /proc/self/exe, opened by readelf, would name readelf instead
// of this program.
TEST(VulkanLoader, ProgramDoesNotLinkTheVulkanLoader)
{
  // The code of the library sits in this executable; nothing may pull libvulkan in at load time.
  const std::string command = "readelf -d '" + std::filesystem::read_symlink("/proc/self/exe").string() + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::string output;
  std::array<char, 512> buf;
  while (fgets(buf.data(), static_cast<int>(buf.size()), pipe.get()))
    output += buf.data();

  // Proves that readelf ran and listed dependencies; without it, an error message would pass the
  // libvulkan check just because the word is absent.
  ASSERT_NE(output.find("(NEEDED)"), std::string::npos) << output;
  EXPECT_EQ(output.find("libvulkan"), std::string::npos) << output;
}
