/*
 * Tests the Vulkan device at three levels. Adapter records, extension choice, feature flags and
 * render pass keys are checked with faked queries or hand-set fields; instance, logical device and
 * allocator are brought up step by step on lavapipe; then whole devices are created, submitted to
 * and destroyed. VulkanDeviceTestAccess opens the private parts this needs. Much of the state is
 * global: the Vulkan function pointers, s_fake, g_gpu_device, the host context and CallCounter's
 * records. The fixtures therefore clear or restore what they use, and call-counting hooks go in
 * only after the real pointers have been loaded.
 */
#include "util/gpu_device/vulkan/vulkan_device.h"

#include "common/dynamic_library.h"
#include "common/error.h"
#include "common/file_system.h"
#include "common/heap_array.h"

#include "util/gpu_device/vulkan/vulkan_builders.h"
#include "util/gpu_device/vulkan/vulkan_texture.h"

#include "support/log_recorder.h"
#include "support/temp_dir.h"
#include "support/vulkan_device_access.h"
#include "support/vulkan_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Access = VulkanDeviceTestAccess;

// Builds a record as the driver would report it. The structure is zeroed first and the copy stops
// one byte short, so the name stays terminated even if it is too long.
VkExtensionProperties Ext(const char* name)
{
  VkExtensionProperties p = {};
  std::strncpy(p.extensionName, name, sizeof(p.extensionName) - 1);
  p.specVersion = 1;
  return p;
}

// Compares by content: the list holds plain char pointers, and equal extension names may sit at
// different addresses.
bool ListHas(const VulkanDevice::ExtensionList& list, const char* name)
{
  return std::any_of(list.begin(), list.end(), [name](const char* n) { return std::strcmp(n, name) == 0; });
}

// Every extension the selection asks for.
std::vector<VkExtensionProperties> AllDeviceExtensions()
{
  return {Ext(VK_EXT_MEMORY_BUDGET_EXTENSION_NAME),
          Ext(VK_EXT_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_EXTENSION_NAME),
          Ext(VK_KHR_GET_MEMORY_REQUIREMENTS_2_EXTENSION_NAME),
          Ext(VK_KHR_BIND_MEMORY_2_EXTENSION_NAME),
          Ext(VK_KHR_DEDICATED_ALLOCATION_EXTENSION_NAME),
          Ext(VK_KHR_DRIVER_PROPERTIES_EXTENSION_NAME),
          Ext(VK_KHR_DEPTH_STENCIL_RESOLVE_EXTENSION_NAME),
          Ext(VK_KHR_CREATE_RENDERPASS_2_EXTENSION_NAME),
          Ext(VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME),
          Ext(VK_KHR_DYNAMIC_RENDERING_LOCAL_READ_EXTENSION_NAME),
          Ext(VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME),
          Ext(VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME),
          Ext(VK_EXT_FRAGMENT_SHADER_INTERLOCK_EXTENSION_NAME),
          Ext(VK_KHR_MAINTENANCE_4_EXTENSION_NAME),
          Ext(VK_KHR_SWAPCHAIN_EXTENSION_NAME)};
}

// Fakes for the physical-device queries, so that adapter records can be made up in the test.
struct FakeAdapters
{
  // The counts for the first and the second enumeration call are separate, so that a test can make
  // the two calls disagree.
  u32 first_count = 0;
  u32 second_count = 0;
  VkResult second_result = VK_SUCCESS;
  const char* name = "GPU";
  bool depth_query_fails = false;
};
FakeAdapters s_fake;

// Points the physical-device queries at fakes driven by s_fake. The lambdas read s_fake when they
// are called, so a test can change its values after the fixture has installed them, even between
// two queries.
void InstallFakeAdapterQueries()
{
  Vulkan::vkEnumeratePhysicalDevices = [](VkInstance, u32* count, VkPhysicalDevice* devices)
  {
    // Vulkan's two-call pattern: a null array asks for the count, and a second call with an array
    // fetches the handles.
    if (!devices)
    {
      *count = s_fake.first_count;
      return VK_SUCCESS;
    }
    *count = std::min(*count, s_fake.second_count);
    for (u32 i = 0; i < *count; i++)
      devices[i] = reinterpret_cast<VkPhysicalDevice>(static_cast<uintptr_t>(0x100 + i));
    return s_fake.second_result;
  };
  Vulkan::vkGetPhysicalDeviceProperties = [](VkPhysicalDevice, VkPhysicalDeviceProperties* props)
  {
    *props = {};
    std::strncpy(props->deviceName, s_fake.name, sizeof(props->deviceName) - 1);
    // The two size limits differ on purpose: the texture size the device reports must be the
    // smaller one, 8192, because a texture that is also a render target has to fit both.
    props->limits.maxImageDimension2D = 16384;
    props->limits.maxFramebufferWidth = 8192;
    // 0x7F sets the bits for 1 to 64 samples, so these limits do not restrict the result and the
    // image format query below decides it.
    props->limits.framebufferColorSampleCounts = 0x7F;
    props->limits.framebufferDepthSampleCounts = 0x7F;
  };
  Vulkan::vkGetPhysicalDeviceFeatures = [](VkPhysicalDevice, VkPhysicalDeviceFeatures* features)
  {
    *features = {};
    features->sampleRateShading = VK_TRUE;
  };
  Vulkan::vkGetPhysicalDeviceImageFormatProperties = [](VkPhysicalDevice, VkFormat format, VkImageType, VkImageTiling,
                                                        VkImageUsageFlags, VkImageCreateFlags,
                                                        VkImageFormatProperties* props)
  {
    if (format == VK_FORMAT_D32_SFLOAT && s_fake.depth_query_fails)
      return VK_ERROR_FORMAT_NOT_SUPPORTED;
    // The formats allow 1, 2 or 4 samples, which makes 4 the highest count that the tests can
    // expect.
    props->sampleCounts = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_2_BIT | VK_SAMPLE_COUNT_4_BIT;
    return VK_SUCCESS;
  };
}

// For tests that make up adapter records. s_fake is reset before the fakes go in, so values set by
// an earlier test cannot shape this one, and the pointers are reset afterwards because later tests
// load the real library.
class VulkanDeviceRecordTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    s_fake = {};
    InstallFakeAdapterQueries();
  }
  void TearDown() override { Vulkan::ResetVulkanLibraryFunctionPointers(); }
};

} // namespace

// Three adapters with the same driver name come back as "GPU", "GPU (2)" and "GPU (3)" in
// enumeration order. Adapters are chosen by name, so duplicates would make the later ones
// impossible to pick.
TEST_F(VulkanDeviceRecordTest, IdenticalAdapterNamesAreNumbered)
{
  s_fake.first_count = s_fake.second_count = 3;
  const VulkanDevice::GPUList gpus = VulkanDevice::EnumerateGPUs(VK_NULL_HANDLE);
  ASSERT_EQ(gpus.size(), 3u);
  EXPECT_EQ(gpus[0].second.name, "GPU");
  EXPECT_EQ(gpus[1].second.name, "GPU (2)");
  EXPECT_EQ(gpus[2].second.name, "GPU (3)");
  EXPECT_EQ(gpus[2].first, reinterpret_cast<VkPhysicalDevice>(0x102));
  EXPECT_EQ(gpus[0].second.max_texture_size, 8192u);
  EXPECT_EQ(gpus[0].second.max_multisamples, 4u);
  EXPECT_TRUE(gpus[0].second.supports_sample_shading);
  EXPECT_TRUE(gpus[0].second.fullscreen_modes.empty());

  // A driver name that already looks numbered does not collide with a made-up one.
  std::vector<GPUDevice::AdapterInfo> infos(3);
  infos[0].name = "A";
  infos[1].name = "A (2)";
  infos[2].name = "A";
  VulkanDevice::MakeAdapterNamesUnique(&infos);
  EXPECT_EQ(infos[2].name, "A (3)");
}

// The first call reports 3 devices and the second delivers 2 with VK_INCOMPLETE. That is a warning
// and not a failure: the list is cut to the 2 handles really written, so no empty third handle is
// used as a device.
TEST_F(VulkanDeviceRecordTest, IncompleteSecondEnumerationKeepsTheSmallerCount)
{
  s_fake.first_count = 3;
  s_fake.second_count = 2;
  s_fake.second_result = VK_INCOMPLETE;
  ScopedLogRecorder log;
  const VulkanDevice::GPUList gpus = VulkanDevice::EnumerateGPUs(VK_NULL_HANDLE);
  EXPECT_EQ(gpus.size(), 2u);
  const auto msg = log.Find("First vkEnumeratePhysicalDevices() call returned 3 devices, but second returned 2");
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->level, LOGLEVEL_WARNING);

  // No devices at all is a failure of the first call.
  s_fake.first_count = 0;
  EXPECT_TRUE(VulkanDevice::EnumerateGPUs(VK_NULL_HANDLE).empty());
  // The result shown is VK_SUCCESS because the call itself worked; it is the count of 0 that is
  // treated as the failure.
  EXPECT_TRUE(log.Contains("vkEnumeratePhysicalDevices (1) failed:  (0x00000000: VK_SUCCESS)"));
}

// The answer is the highest sample count allowed by the colour limit, the depth limit and the
// format queries together. First the formats cap it at 4, then a depth limit of 1 and 2 samples
// lowers it to 2, and finally a failing depth format query leaves 1, meaning no multisampling,
// whatever the limits say.
TEST_F(VulkanDeviceRecordTest, MaxMultisamplesIsOneWhenTheDepthQueryFails)
{
  VkPhysicalDeviceProperties props = {};
  props.limits.framebufferColorSampleCounts = 0x7F;
  props.limits.framebufferDepthSampleCounts = 0x7F;
  EXPECT_EQ(VulkanDevice::GetMaxMultisamples(VK_NULL_HANDLE, props), 4u);

  props.limits.framebufferDepthSampleCounts = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_2_BIT;
  EXPECT_EQ(VulkanDevice::GetMaxMultisamples(VK_NULL_HANDLE, props), 2u);

  s_fake.depth_query_fails = true;
  EXPECT_EQ(VulkanDevice::GetMaxMultisamples(VK_NULL_HANDLE, props), 1u);
}

// The list starts with one extension, as it does when a host context brings its own. Selection
// must notice the name and still set the matching flag: the name appears once, since Vulkan wants
// no duplicates, and vk_khr_driver_properties is true.
TEST(VulkanDeviceExtensions, HostContextExtensionIsNotAddedTwice)
{
  VulkanDevice dev;
  Access::Properties(dev).apiVersion = VK_API_VERSION_1_1;
  const std::vector<VkExtensionProperties> available = AllDeviceExtensions();

  VulkanDevice::ExtensionList list = {VK_KHR_DRIVER_PROPERTIES_EXTENSION_NAME};
  Error error;
  ASSERT_TRUE(dev.SelectDeviceExtensions(&list, available, false, &error));
  EXPECT_EQ(std::count_if(list.begin(), list.end(),
                          [](const char* n) { return std::strcmp(n, VK_KHR_DRIVER_PROPERTIES_EXTENSION_NAME) == 0; }),
            1);
  // The swapchain extension is available but was not asked for, because the third argument says
  // there is no surface.
  EXPECT_FALSE(ListHas(list, VK_KHR_SWAPCHAIN_EXTENSION_NAME));

  const VulkanDevice::OptionalExtensions& oe = Access::Extensions(dev);
  EXPECT_TRUE(oe.vk_khr_driver_properties);
  EXPECT_TRUE(oe.vk_khr_dynamic_rendering);
  EXPECT_TRUE(oe.vk_khr_dynamic_rendering_local_read);
  EXPECT_TRUE(oe.vk_ext_fragment_shader_interlock);
  EXPECT_TRUE(oe.vk_khr_push_descriptor);
  EXPECT_TRUE(oe.vk_khr_maintenance4);
  // These two are not in the list made by AllDeviceExtensions(), so their flags have to stay false
  // although nearly everything else is on.
  EXPECT_FALSE(oe.vk_khr_maintenance5);
  EXPECT_FALSE(oe.vk_ext_swapchain_maintenance1);
}

// Only the driver properties extension is offered while a surface is requested. Swapchain support
// is then mandatory, so the selection fails and puts the reason both in the Error and in the log.
TEST(VulkanDeviceExtensions, SurfaceNeedsTheSwapchainExtension)
{
  VulkanDevice dev;
  std::vector<VkExtensionProperties> available = {Ext(VK_KHR_DRIVER_PROPERTIES_EXTENSION_NAME)};
  VulkanDevice::ExtensionList list;
  ScopedLogRecorder log;
  Error error;
  EXPECT_FALSE(dev.SelectDeviceExtensions(&list, available, true, &error));
  EXPECT_EQ(error.GetDescription(), "Missing required extension VK_KHR_swapchain.");
  EXPECT_TRUE(log.Contains("Vulkan: Missing required extension VK_KHR_swapchain."));
}

// Removes one link that dynamic rendering depends on. The device must fall back to render passes,
// and the local read and fragment shader interlock flags go down with it, although their own
// extensions are still on offer.
TEST(VulkanDeviceExtensions, NoCreateRenderPass2KeepsRenderPasses)
{
  VulkanDevice dev;
  Access::Properties(dev).apiVersion = VK_API_VERSION_1_1;
  std::vector<VkExtensionProperties> available = AllDeviceExtensions();
  available.erase(std::remove_if(available.begin(), available.end(),
                                 [](const VkExtensionProperties& p) {
                                   return std::strcmp(p.extensionName, VK_KHR_CREATE_RENDERPASS_2_EXTENSION_NAME) == 0;
                                 }),
                  available.end());

  VulkanDevice::ExtensionList list;
  // A null Error is passed, and the call still succeeds: a missing optional extension is not a
  // failure.
  ASSERT_TRUE(dev.SelectDeviceExtensions(&list, available, false, nullptr));
  const VulkanDevice::OptionalExtensions& oe = Access::Extensions(dev);
  EXPECT_FALSE(oe.vk_khr_dynamic_rendering);
  EXPECT_FALSE(oe.vk_khr_dynamic_rendering_local_read);
  EXPECT_FALSE(oe.vk_ext_fragment_shader_interlock);
  // The search stopped at the missing one: what came before it stays enabled.
  EXPECT_TRUE(ListHas(list, VK_KHR_DEPTH_STENCIL_RESOLVE_EXTENSION_NAME));
  EXPECT_FALSE(ListHas(list, VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME));
}

// For each of these vendor ids the extensions are all available, yet dynamic rendering, the two
// flags that depend on it, and push descriptors must end up off, each main one with its own log
// line.
TEST(VulkanDeviceExtensions, MobileVendorsGetNoDynamicRenderingOrPushDescriptors)
{
  for (const u32 vendor : {0x5143u, 0x13B5u, 0x1010u})
  {
    VulkanDevice dev;
    Access::Properties(dev).vendorID = vendor;
    Access::Properties(dev).apiVersion = VK_API_VERSION_1_1;
    ScopedLogRecorder log;
    VulkanDevice::ExtensionList list;
    ASSERT_TRUE(dev.SelectDeviceExtensions(&list, AllDeviceExtensions(), false, nullptr));

    const VulkanDevice::OptionalExtensions& oe = Access::Extensions(dev);
    EXPECT_FALSE(oe.vk_khr_dynamic_rendering) << vendor;
    EXPECT_FALSE(oe.vk_khr_dynamic_rendering_local_read) << vendor;
    EXPECT_FALSE(oe.vk_ext_fragment_shader_interlock) << vendor;
    EXPECT_FALSE(oe.vk_khr_push_descriptor) << vendor;
    EXPECT_TRUE(log.Contains("Disabling VK_KHR_dynamic_rendering on broken mobile driver.")) << vendor;
    EXPECT_TRUE(log.Contains("Disabling VK_KHR_push_descriptor on broken mobile driver.")) << vendor;
    // Only the flags are cleared; the names stay in the list and are still enabled on the device.
    // Code that wants to know whether a feature may be used has to ask the flag and not the list.
    EXPECT_TRUE(ListHas(list, VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME)) << vendor;
    EXPECT_TRUE(ListHas(list, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME)) << vendor;
  }

  // Desktop vendors keep both.
  VulkanDevice dev;
  Access::Properties(dev).vendorID = 0x10DE;
  VulkanDevice::ExtensionList list;
  ASSERT_TRUE(dev.SelectDeviceExtensions(&list, AllDeviceExtensions(), false, nullptr));
  EXPECT_TRUE(Access::Extensions(dev).vk_khr_dynamic_rendering);
  EXPECT_TRUE(Access::Extensions(dev).vk_khr_push_descriptor);
}

// First checks the full set of features with an empty mask, then sets one mask bit at a time and
// expects the matching flag to be off. This ties each mask bit to its flag, so a swapped pair
// would show up.
TEST_F(VulkanDeviceRecordTest, FeatureMaskBitsClearTheirFlags)
{
  VkPhysicalDeviceFeatures all = {};
  all.dualSrcBlend = all.geometryShader = all.sampleRateShading = all.fragmentStoresAndAtomics = VK_TRUE;

  VulkanDevice dev;
  Access::Properties(dev).limits.maxImageDimension2D = 16384;
  Access::Properties(dev).limits.maxFramebufferWidth = 8192;
  // Set by hand, because this device goes through no extension selection; otherwise both flags
  // would be false and could not be seen to turn features on.
  Access::Extensions(dev).vk_ext_rasterization_order_attachment_access = true;
  Access::Extensions(dev).vk_ext_fragment_shader_interlock = true;

  {
    ScopedLogRecorder log;
    dev.SetFeatures(0, all);
    const GPUDevice::DeviceFeatures& f = Access::Features(dev);
    EXPECT_TRUE(f.dual_source_blend);
    EXPECT_TRUE(f.framebuffer_fetch);
    EXPECT_TRUE(f.feedback_loops);
    EXPECT_TRUE(f.supports_texture_buffers);
    EXPECT_TRUE(f.texture_buffers_emulated_with_ssbo);
    EXPECT_TRUE(f.geometry_shaders);
    EXPECT_TRUE(f.texture_copy_to_self);
    EXPECT_TRUE(f.raster_order_views);
    EXPECT_TRUE(f.noperspective_interpolation);
    EXPECT_TRUE(f.explicit_present);
    EXPECT_TRUE(f.shader_cache && f.pipeline_cache && f.prefer_unused_textures && f.partial_msaa_resolve);
    // False even with an empty mask, since the external memory host extension is not set on this
    // device.
    EXPECT_FALSE(f.memory_import);
    EXPECT_EQ(Access::MaxTextureSize(dev), 8192u);
    EXPECT_TRUE(log.Contains("Emulating texture buffers with SSBOs."));
    EXPECT_FALSE(
        log.Contains("Vulkan driver is missing dual-source blending. This will have an impact on performance."));
  }

  using F = GPUDevice::DeviceFeatures;
  // One mask bit with the flag it must clear. The second accessor names a flag that has to fall as
  // well, and is null where there is none: turning off feedback loops also turns off framebuffer
  // fetch, which relies on them.
  struct Case
  {
    GPUDevice::FeatureMask mask;
    bool (*flag)(const F&);
    bool (*also)(const F&);
  };
  static const Case cases[] = {
      {GPUDevice::FEATURE_MASK_DUAL_SOURCE_BLEND, [](const F& f) -> bool { return f.dual_source_blend; }, nullptr},
      {GPUDevice::FEATURE_MASK_FEEDBACK_LOOPS, [](const F& f) -> bool { return f.feedback_loops; },
       [](const F& f) -> bool { return f.framebuffer_fetch; }},
      {GPUDevice::FEATURE_MASK_FRAMEBUFFER_FETCH, [](const F& f) -> bool { return f.framebuffer_fetch; }, nullptr},
      {GPUDevice::FEATURE_MASK_TEXTURE_BUFFERS, [](const F& f) -> bool { return f.supports_texture_buffers; }, nullptr},
      {GPUDevice::FEATURE_MASK_GEOMETRY_SHADERS, [](const F& f) -> bool { return f.geometry_shaders; }, nullptr},
      {GPUDevice::FEATURE_MASK_TEXTURE_COPY_TO_SELF, [](const F& f) -> bool { return f.texture_copy_to_self; },
       nullptr},
      {GPUDevice::FEATURE_MASK_RASTER_ORDER_VIEWS, [](const F& f) -> bool { return f.raster_order_views; }, nullptr},
  };
  for (const Case& c : cases)
  {
    ScopedLogRecorder log;
    // The same device is used for all rows, so SetFeatures() must work out the flags afresh. The
    // first row turns off dual-source blending, and the later rows still expect no warning about
    // it.
    dev.SetFeatures(c.mask, all);
    const F& f = Access::Features(dev);
    EXPECT_FALSE(c.flag(f)) << c.mask;
    if (c.also)
    {
      EXPECT_FALSE(c.also(f)) << c.mask;
    }
    // Texture buffers stay emulated, with the warning on every creation.
    EXPECT_TRUE(f.texture_buffers_emulated_with_ssbo);
    EXPECT_TRUE(log.Contains("Emulating texture buffers with SSBOs.")) << c.mask;
    // Compares two bools: the warning must appear for the dual-source mask and must be absent for
    // the others.
    EXPECT_EQ(log.Contains("Vulkan driver is missing dual-source blending. This will have an impact on performance."),
              c.mask == GPUDevice::FEATURE_MASK_DUAL_SOURCE_BLEND)
        << c.mask;
  }
}

// Reports an alignment of 16384 and then 4096 for imported host pointers. Only the second gives
// memory_import, because memory aligned to 4096 bytes does not in general meet a 16384-byte
// requirement.
TEST_F(VulkanDeviceRecordTest, HostMemoryAlignmentOtherThanAPageGivesNoMemoryImport)
{
  Vulkan::vkGetPhysicalDeviceFeatures2 = [](VkPhysicalDevice, VkPhysicalDeviceFeatures2*) {};
  Vulkan::vkGetPhysicalDeviceMemoryProperties2 = [](VkPhysicalDevice, VkPhysicalDeviceMemoryProperties2*) {};
  Vulkan::vkGetPhysicalDeviceProperties2 = [](VkPhysicalDevice, VkPhysicalDeviceProperties2* props)
  {
    // Extended properties arrive as a linked chain of structures in no promised order, so the fake
    // walks it by sType and fills only the one it knows. Here first_count merely carries the
    // alignment, since a captureless lambda needs a static to read from.
    for (auto* s = static_cast<VkBaseOutStructure*>(props->pNext); s; s = s->pNext)
    {
      if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT)
        reinterpret_cast<VkPhysicalDeviceExternalMemoryHostPropertiesEXT*>(s)->minImportedHostPointerAlignment =
            s_fake.first_count;
    }
  };

  for (const u32 alignment : {16384u, 4096u})
  {
    s_fake.first_count = alignment;
    // A new device for each round keeps the alignment found in the first round from reaching the
    // second.
    VulkanDevice dev;
    Access::Extensions(dev).vk_ext_external_memory_host = true;
    dev.ProcessDeviceExtensions();
    dev.SetFeatures(0, VkPhysicalDeviceFeatures{});
    EXPECT_EQ(Access::Features(dev).memory_import, alignment == 4096u) << alignment;
  }
}

// Heap 0 has 256 MiB and is reached by two memory types that are both device-local and
// host-visible, the mark of a small upload window. Its limit becomes 0, so nothing is allocated
// from it, while heap 1 keeps VK_WHOLE_SIZE, meaning no limit.
TEST(VulkanDeviceAllocator, DebugDeviceLimitsSmallUploadHeaps)
{
  VkPhysicalDeviceMemoryProperties mp = {};
  mp.memoryHeapCount = 2;
  mp.memoryHeaps[0] = {256ull * 1024 * 1024, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
  mp.memoryHeaps[1] = {8ull * 1024 * 1024 * 1024, 0};
  mp.memoryTypeCount = 3;
  mp.memoryTypes[0] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0};
  mp.memoryTypes[1] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                           VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                       0};
  mp.memoryTypes[2] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 0};

  ScopedLogRecorder log;
  std::array<VkDeviceSize, VK_MAX_MEMORY_HEAPS> limits;
  ASSERT_TRUE(VulkanDevice::GetDebugDeviceHeapSizeLimits(mp, &limits));
  EXPECT_EQ(limits[0], 0u);
  EXPECT_EQ(limits[1], VK_WHOLE_SIZE);
  // Two memory types lead to the same heap, so a warning per type would appear twice; the count
  // makes sure it is given once per heap.
  int warnings = 0;
  for (const auto& msg : log.GetMessages())
    warnings += (msg.text == "Disabling allocation from upload heap #0 (256.00 MB) due to debug device.");
  EXPECT_EQ(warnings, 1);

  // A 512 MiB heap is left alone.
  mp.memoryHeaps[0].size = 512ull * 1024 * 1024;
  // The function returns false when no heap had to be limited, but the array is still filled, so
  // the 0 from the call before is overwritten.
  EXPECT_FALSE(VulkanDevice::GetDebugDeviceHeapSizeLimits(mp, &limits));
  EXPECT_EQ(limits[0], VK_WHOLE_SIZE);
}

namespace
{

// Brings the library and a debug instance up for one test, with a messenger that reports validation messages.
class VulkanLavapipeTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // A missing driver or layer fails the test here and does not skip it, so a machine without
    // lavapipe cannot pass unnoticed.
    ASSERT_TRUE(HasLavapipeAndValidationLayers());
    Error error;
    ASSERT_TRUE(Vulkan::LoadVulkanLibrary(&error)) << error.GetDescription();
    ReportInstanceCreationMessages();
  }

  // Goes in reverse order of creation: the messenger belongs to the instance, and both destroy
  // functions are gone once the library is unloaded. The null checks cover tests that stopped
  // before an instance or messenger was made.
  void TearDown() override
  {
    if (m_messenger != VK_NULL_HANDLE)
      Vulkan::vkDestroyDebugUtilsMessengerEXT(m_instance, m_messenger, nullptr);
    if (m_instance != VK_NULL_HANDLE)
      Vulkan::vkDestroyInstance(m_instance, nullptr);
    Vulkan::UnloadVulkanLibrary();
  }

  void CreateInstance(bool debug)
  {
    VulkanDevice::OptionalExtensions oe = {};
    m_instance = VulkanDevice::CreateVulkanInstance(WindowInfo(), &oe, debug, debug);
    ASSERT_NE(m_instance, VK_NULL_HANDLE);
    // Instance-level commands are looked up through the instance, so this must come before the
    // messenger is created and before adapters are enumerated.
    ASSERT_TRUE(Vulkan::LoadVulkanInstanceFunctions(m_instance));
    if (debug)
    {
      m_messenger = CreateTestDebugMessenger(m_instance);
      ASSERT_NE(m_messenger, VK_NULL_HANDLE);
    }
  }

  // Matches the start of the name only, as the driver adds details such as its LLVM version.
  // Returns a null handle if there is no such adapter, which callers have to check.
  VkPhysicalDevice FindLavapipe()
  {
    for (const auto& [pd, info] : VulkanDevice::EnumerateGPUs(m_instance))
    {
      if (info.name.starts_with("llvmpipe"))
        return pd;
    }
    return VK_NULL_HANDLE;
  }

  // As a fixture member it lives from before SetUp() until after TearDown(), so messages raised
  // while the instance is destroyed fall within its lifetime too.
  ScopedVulkanValidationWatcher m_watcher;
  VkInstance m_instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT m_messenger = VK_NULL_HANDLE;
};

} // namespace

TEST(VulkanDeviceAdapters, AdapterListShowsLavapipeAndUnloadsTheLibrary)
{
  ASSERT_TRUE(HasLavapipeAndValidationLayers());
  // Starting with the library unloaded gives the check after the call its meaning: the adapter
  // query has to load the library and instance for itself and release them again.
  ASSERT_FALSE(Vulkan::IsVulkanLibraryLoaded());

  const std::vector<GPUDevice::AdapterInfo> adapters = GPUDevice::GetAdapterListForAPI(RenderAPI::Vulkan);
  EXPECT_FALSE(Vulkan::IsVulkanLibraryLoaded());

  const auto it = std::find_if(adapters.begin(), adapters.end(),
                               [](const GPUDevice::AdapterInfo& ai) { return ai.name.starts_with("llvmpipe"); });
  ASSERT_NE(it, adapters.end());
  EXPECT_TRUE(GPUDevice::IsSoftwareAdapter(it->name));
  EXPECT_TRUE(it->fullscreen_modes.empty());

  // The limits as the driver reports them.
  Error error;
  // The query above left nothing loaded, so the library and an instance are brought up again to
  // ask the driver directly. Both are released at the end in the order instance, then library.
  ASSERT_TRUE(Vulkan::LoadVulkanLibrary(&error));
  VulkanDevice::OptionalExtensions oe = {};
  const VkInstance instance = VulkanDevice::CreateVulkanInstance(WindowInfo(), &oe, false, false);
  ASSERT_NE(instance, VK_NULL_HANDLE);
  ASSERT_TRUE(Vulkan::LoadVulkanInstanceFunctions(instance));
  for (const auto& [pd, info] : VulkanDevice::EnumerateGPUs(instance))
  {
    if (info.name != it->name)
      continue;
    VkPhysicalDeviceProperties props;
    Vulkan::vkGetPhysicalDeviceProperties(pd, &props);
    // With limits of 16384 and 8192, for example, the listed adapter has to show 8192.
    EXPECT_EQ(it->max_texture_size, std::min(props.limits.maxImageDimension2D, props.limits.maxFramebufferWidth));
  }
  Vulkan::vkDestroyInstance(instance, nullptr);
  Vulkan::UnloadVulkanLibrary();
}

TEST_F(VulkanLavapipeTest, SurfacelessInstanceAsksForNoSurfaceExtensions)
{
  VulkanDevice::ExtensionList list;
  VulkanDevice::OptionalExtensions oe = {};
  // Set to true beforehand to show that the selection clears it. Without a surface there is no
  // swapchain, so a flag left over from the caller must not survive.
  oe.vk_ext_swapchain_maintenance1 = true;
  ASSERT_TRUE(VulkanDevice::SelectInstanceExtensions(&list, WindowInfo(), &oe, true));
  EXPECT_FALSE(ListHas(list, VK_KHR_SURFACE_EXTENSION_NAME));
  EXPECT_FALSE(ListHas(list, VK_KHR_SWAPCHAIN_EXTENSION_NAME));
  EXPECT_FALSE(ListHas(list, VK_KHR_GET_SURFACE_CAPABILITIES_2_EXTENSION_NAME));
  EXPECT_TRUE(ListHas(list, VK_EXT_DEBUG_UTILS_EXTENSION_NAME));
  EXPECT_FALSE(oe.vk_ext_swapchain_maintenance1);
  EXPECT_TRUE(oe.vk_khr_get_physical_device_properties2);

  // The names the instance is made with.
  static PFN_vkCreateInstance s_real_create;
  static std::string s_app_name, s_engine_name;
  static u32 s_api_version;
  // The real pointer has to be saved before it is replaced, as the hook forwards to it and a
  // usable instance must still come out.
  s_real_create = Vulkan::vkCreateInstance;
  Vulkan::vkCreateInstance = [](const VkInstanceCreateInfo* ci, const VkAllocationCallbacks* cb, VkInstance* inst)
  {
    // Copied into strings here, because the create info need only stay valid for the length of the
    // call.
    s_app_name = ci->pApplicationInfo->pApplicationName;
    s_engine_name = ci->pApplicationInfo->pEngineName;
    s_api_version = ci->pApplicationInfo->apiVersion;
    return s_real_create(ci, cb, inst);
  };

  ScopedLogRecorder log;
  CreateInstance(true);
  // Restored straight away, so that only the one instance creation goes through the hook.
  Vulkan::vkCreateInstance = s_real_create;
  EXPECT_EQ(s_app_name, "Quellbrook");
  EXPECT_EQ(s_engine_name, "Quellbrook");
  // The instance asks for 1.1.0 even though the loader supports more, which the log line below
  // shows side by side.
  EXPECT_EQ(s_api_version, VK_MAKE_API_VERSION(0, 1, 1, 0));

  bool found = false;
  for (const auto& msg : log.GetMessages())
  {
    // The patch number depends on the installed loader, so only the text on either side of it is
    // compared.
    if (msg.text.starts_with("Supported instance version: 1.3.") && msg.text.ends_with(", requesting version 1.1.0"))
      found = (msg.level == LOGLEVEL_INFO);
  }
  EXPECT_TRUE(found);
}

// Performs by hand the steps that device creation normally runs in one go, so that each can be
// checked: instance, physical device, logical device, allocator, one allocation, and then
// everything down again in reverse.
TEST_F(VulkanLavapipeTest, LogicalDeviceAndAllocatorComeUpAndGoCleanly)
{
  CreateInstance(true);
  const VkPhysicalDevice pd = FindLavapipe();
  ASSERT_NE(pd, VK_NULL_HANDLE);

  VulkanDevice dev;
  Access::SetInstance(dev, m_instance);
  Access::SetPhysicalDevice(dev, pd);
  Access::SetDebugDevice(dev, true);
  // Extension selection decides by the vendor id and version in these properties, so they have to
  // be filled in before CreateDevice().
  Vulkan::vkGetPhysicalDeviceProperties(pd, &Access::Properties(dev));

  ScopedLogRecorder log;
  Error error;
  // The null surface means that there is nothing to present to, which is why a graphics queue is
  // expected below but no present queue.
  ASSERT_TRUE(dev.CreateDevice(VK_NULL_HANDLE, true, 0, &error)) << error.GetDescription();
  ASSERT_NE(dev.GetVulkanDevice(), VK_NULL_HANDLE);
  EXPECT_NE(dev.GetGraphicsQueue(), VK_NULL_HANDLE);
  EXPECT_EQ(dev.GetPresentQueue(), VK_NULL_HANDLE);
  EXPECT_EQ(Access::DriverProperties(dev).driverID, VK_DRIVER_ID_MESA_LLVMPIPE);

  // One line per optional extension, in a fixed order.
  static constexpr const char* order[] = {
      "VK_EXT_external_memory_host",
      "VK_EXT_memory_budget",
      "VK_EXT_fragment_shader_interlock",
      "VK_EXT_rasterization_order_attachment_access",
      "VK_EXT_swapchain_maintenance1",
      "VK_KHR_get_memory_requirements2",
      "VK_KHR_bind_memory2",
      "VK_KHR_get_physical_device_properties2",
      "VK_KHR_dedicated_allocation",
      "VK_KHR_dynamic_rendering",
      "VK_KHR_dynamic_rendering_local_read",
      "VK_KHR_maintenance4",
      "VK_KHR_maintenance5",
      "VK_KHR_push_descriptor",
  };
  std::vector<std::string> lines;
  for (const auto& msg : log.GetMessages())
  {
    // Keeps the text before the first space, so "VK_EXT_memory_budget is supported" becomes
    // "VK_EXT_memory_budget". Whether the extension is supported is ignored here; only names,
    // completeness and order are compared.
    if (msg.text.ends_with(" is supported") || msg.text.ends_with(" is NOT supported"))
      lines.push_back(msg.text.substr(0, msg.text.find(' ')));
  }
  EXPECT_THAT(lines, ::testing::ElementsAreArray(order));
  EXPECT_TRUE(log.Contains("VK_EXT_swapchain_maintenance1 is NOT supported"));
  EXPECT_TRUE(log.Contains("VK_KHR_maintenance5 is NOT supported"));

  ASSERT_TRUE(dev.CreateAllocator());
  bool found = false;
  for (const auto& msg : log.GetMessages())
  {
    // The device version depends on the driver, but the allocator must be told 1.1.0, the version
    // the instance was created with, and not the higher one that the driver could offer.
    if (msg.text.starts_with("Supported device API version: 1.") &&
        msg.text.ends_with(", using version 1.1.0 for allocator."))
      found = true;
  }
  EXPECT_TRUE(found);

  // Allocate and free once, so that the allocator's own memory comes and goes as well.
  VkBufferCreateInfo bci = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bci.size = 65536;
  bci.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  VmaAllocationCreateInfo aci = {};
  aci.usage = VMA_MEMORY_USAGE_CPU_TO_GPU;
  aci.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT;
  VkBuffer buffer;
  VmaAllocation allocation;
  // Stops the test on failure, since the buffer and allocation are only usable after success.
  ASSERT_EQ(vmaCreateBuffer(dev.GetAllocator(), &bci, &aci, &buffer, &allocation, nullptr), VK_SUCCESS);
  vmaDestroyBuffer(dev.GetAllocator(), buffer, allocation);

  // The allocator frees its own memory through the device, so it has to go first.
  dev.DestroyAllocator();
  Vulkan::vkDestroyDevice(Access::Device(dev), nullptr);
  // The device was destroyed directly and not by its owner, so the handle is cleared to keep dev
  // from holding on to a dead one when it goes out of scope.
  Access::Device(dev) = VK_NULL_HANDLE;
}

namespace
{

// A device made the way the host makes it, on lavapipe with the validation layer.
class VulkanDeviceLifecycleTest : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(HasLavapipeAndValidationLayers()); }

  // Destroys the device if the test has not done so, then clears the two things that would reach
  // the next test: the host context and the function pointers, which may still be CallCounter's
  // hooks. The device goes first because its destruction still calls through those pointers.
  void TearDown() override
  {
    if (g_gpu_device)
      Destroy();
    VulkanDevice::SetHostContext(std::nullopt);
    Vulkan::ResetVulkanLibraryFunctionPointers();
  }

  bool Create(std::string_view adapter = {}, bool debug = true, bool threaded = false)
  {
    g_gpu_device = GPUDevice::CreateDeviceForAPI(RenderAPI::Vulkan);
    if (!g_gpu_device)
      return false;
    // The window size is put in directly, as no real window exists to ask for it.
    Access::SetWindow(Dev(), 640, 480);
    Error error;
    if (!g_gpu_device->Create(adapter, {}, 0, debug, GPUVSyncMode::Disabled, false, threaded, std::nullopt, 0, &error))
    {
      ADD_FAILURE() << error.GetDescription();
      // Create() reports the failure itself, then destroys and clears the global device.
      // TearDown() finds it null and does not destroy it a second time, and the test stops on the
      // returned false.
      g_gpu_device->Destroy();
      g_gpu_device.reset();
      return false;
    }
    return true;
  }

  void Destroy()
  {
    g_gpu_device->Destroy();
    g_gpu_device.reset();
  }

  static VulkanDevice& Dev() { return VulkanDevice::GetInstance(); }

  ScopedVulkanValidationWatcher m_watcher;
};

// Counts the device's submissions and fence waits; installed after creation.
struct CallCounter
{
  static inline PFN_vkQueueSubmit real_submit;
  static inline PFN_vkWaitForFences real_wait;
  static inline PFN_vkDeviceWaitIdle real_idle;
  static inline std::vector<std::string> calls;
  static inline std::vector<u32> submit_buffer_counts;
  static inline std::vector<VkFence> waited_fences;
  static inline std::function<void()> before_submit;

  static void Install()
  {
    calls.clear();
    submit_buffer_counts.clear();
    waited_fences.clear();
    before_submit = nullptr;
    real_submit = Vulkan::vkQueueSubmit;
    real_wait = Vulkan::vkWaitForFences;
    real_idle = Vulkan::vkDeviceWaitIdle;
    Vulkan::vkQueueSubmit = [](VkQueue queue, u32 count, const VkSubmitInfo* submits, VkFence fence)
    {
      // Runs before the call is noted and before the real submission, so a test can hold a
      // submission back, also on the present thread.
      if (before_submit)
        before_submit();
      calls.push_back("submit");
      submit_buffer_counts.push_back(submits[0].commandBufferCount);
      return real_submit(queue, count, submits, fence);
    };
    Vulkan::vkWaitForFences = [](VkDevice device, u32 count, const VkFence* fences, VkBool32 all, u64 timeout)
    {
      calls.push_back("wait");
      waited_fences.push_back(fences[0]);
      return real_wait(device, count, fences, all, timeout);
    };
    Vulkan::vkDeviceWaitIdle = [](VkDevice device)
    {
      calls.push_back("idle");
      return real_idle(device);
    };
  }

  static size_t Count(std::string_view what) { return std::count(calls.begin(), calls.end(), what); }
};

} // namespace

// Without a surface BeginPresent() always returns false, but the frame still has to end. A normal
// call submits the recorded commands and starts the next frame, raising the counter by 1; a call
// with true as its first argument submits nothing and leaves the counter alone.
TEST_F(VulkanDeviceLifecycleTest, SurfacelessDeviceComesUpPresentsNothingAndGoesCleanly)
{
  ScopedLogRecorder log;
  ASSERT_TRUE(Create());

  bool chose_lavapipe = false, driver_info = false;
  // The driver's name and version text vary, so the messages are matched by their fixed parts
  // only.
  for (const auto& msg : log.GetMessages())
  {
    chose_lavapipe |= msg.text.starts_with("No GPU requested, using first GPU (llvmpipe");
    driver_info |= (msg.text.find("Driver ") != std::string::npos && msg.text.find("\nVulkan ") != std::string::npos);
  }
  EXPECT_TRUE(chose_lavapipe);
  EXPECT_TRUE(driver_info);
  EXPECT_TRUE(Dev().GetDriverInfo().starts_with("Driver "));
  EXPECT_FALSE(Dev().HasSurface());
  EXPECT_NE(Access::Messenger(Dev()), VK_NULL_HANDLE);
  EXPECT_NE(Dev().GetNullTexture(), nullptr);
  EXPECT_TRUE(Dev().SupportsTextureFormat(GPUTexture::Format::RGB10A2));
  EXPECT_FALSE(Dev().SupportsTextureFormat(GPUTexture::Format::Unknown));

  CallCounter::Install();
  const u64 counter = Dev().GetCurrentFenceCounter();
  EXPECT_FALSE(Dev().BeginPresent(false, 0xFF000000u));
  EXPECT_EQ(CallCounter::Count("submit"), 1u);
  EXPECT_EQ(Dev().GetCurrentFenceCounter(), counter + 1);

  EXPECT_FALSE(Dev().BeginPresent(true, 0xFF000000u));
  // Still 1 from the call before, as the count is running and not reset in between.
  EXPECT_EQ(CallCounter::Count("submit"), 1u);
  EXPECT_EQ(Dev().GetCurrentFenceCounter(), counter + 1);

  Destroy();
  // Also shows that Destroy() gave back the reference to the library and did not just drop the
  // device.
  EXPECT_FALSE(Vulkan::IsVulkanLibraryLoaded());
}

// A name that matches no adapter, such as one saved before the graphics card was changed, must not
// prevent creation; it gives a warning and the first adapter.
TEST_F(VulkanDeviceLifecycleTest, UnknownAdapterNameFallsBackToTheFirst)
{
  ScopedLogRecorder log;
  ASSERT_TRUE(Create("x"));
  bool warned = false;
  for (const auto& msg : log.GetMessages())
    warned |=
        (msg.level == LOGLEVEL_WARNING && msg.text.starts_with("Requested GPU 'x' not found, using first (llvmpipe"));
  EXPECT_TRUE(warned);
}

// Shows that the ring has three slots. Starting in slot first, two submissions move on without a
// wait because those slots are idle. After the third the ring returns to first, whose commands may
// still be running, so its fence has to be waited for before the slot is recorded again.
TEST_F(VulkanDeviceLifecycleTest, FourthBeginWaitsForTheFirstSlot)
{
  ASSERT_TRUE(Create());
  // Start from a ring whose every slot has completed.
  Dev().SubmitCommandBuffer(true);
  CallCounter::Install();

  const u32 first = Dev().GetCurrentCommandBufferIndex();
  for (u32 i = 0; i < 2; i++)
  {
    // Submitting and moving on are called separately, so that a wait can be pinned to the move.
    Access::EndAndSubmit(Dev(), false);
    Access::MoveToNext(Dev());
  }
  EXPECT_EQ(CallCounter::Count("wait"), 0u);

  // This frame never began its init buffer: one command buffer goes to the queue.
  Access::EndAndSubmit(Dev(), false);
  EXPECT_EQ(CallCounter::submit_buffer_counts.back(), 1u);
  Access::MoveToNext(Dev());
  ASSERT_EQ(CallCounter::Count("wait"), 1u);
  // The wait has to be for this slot's own fence. Waiting for a newer one would work too, but
  // would leave the CPU and GPU less overlap.
  EXPECT_EQ(CallCounter::waited_fences[0], Access::Fence(Dev(), first));
  EXPECT_EQ(Dev().GetCurrentCommandBufferIndex(), first);

  // With the init buffer in use both go.
  Dev().GetCurrentInitCommandBuffer();
  Dev().SubmitCommandBuffer(false);
  EXPECT_EQ(CallCounter::submit_buffer_counts.back(), 2u);
}

// Objects used by a frame may be destroyed only after the GPU has finished that frame. Deletions
// are therefore queued under the frame's counter and run once that counter has completed, in the
// order they were queued.
TEST_F(VulkanDeviceLifecycleTest, DeferredDestructionWaitsForTheFrameAndKeepsItsOrder)
{
  ASSERT_TRUE(Create());

  std::vector<int> order;
  std::unique_ptr<VulkanTexture> tex = VulkanTexture::Create(16, 16, 1, 1, 1, GPUTexture::Type::RenderTarget,
                                                             GPUTexture::Format::RGBA8, VK_FORMAT_R8G8B8A8_UNORM);
  ASSERT_NE(tex, nullptr);
  // Records a use of the texture in the current frame, so that deleting it at once would break
  // commands still to be submitted.
  tex->CommitClear(Dev().GetCurrentCommandBuffer());
  const size_t before = Dev().GetPendingCleanupCount();
  tex.reset();
  // Deleting the texture object queues two clean-up entries and frees nothing yet. The difference
  // is compared, since the device may have entries of its own.
  EXPECT_EQ(Dev().GetPendingCleanupCount(), before + 2);
  // The lambdas hold a reference to order, so they must all have run before the test returns; the
  // Destroy() near the end sees to that.
  Access::Defer(Dev(), [&order]() { order.push_back(1); });
  Access::Defer(Dev(), [&order]() { order.push_back(2); });

  const u64 frame = Dev().GetCurrentFenceCounter();
  Dev().SubmitCommandBuffer(false);
  EXPECT_TRUE(order.empty());
  // The frame was submitted without waiting, so it does not count as completed yet and the queued
  // entries have not run.
  EXPECT_LT(Dev().GetCompletedFenceCounter(), frame);

  Dev().WaitForFenceCounter(frame);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(Dev().GetPendingCleanupCount(), 0u);
  EXPECT_GE(Dev().GetCompletedFenceCounter(), frame);

  // A completed counter needs no Vulkan call.
  CallCounter::Install();
  Dev().WaitForFenceCounter(frame);
  EXPECT_TRUE(CallCounter::calls.empty());

  Access::Defer(Dev(), [&order]() { order.push_back(3); });
  Dev().ExecuteAndWaitForGPUIdle();
  EXPECT_EQ(Dev().GetPendingCleanupCount(), 0u);
  // The call submits the open frame and waits for it. If frame 7 was being recorded, 7 is now
  // completed and 8 is being recorded, so the two counters differ by 1.
  EXPECT_EQ(Dev().GetCompletedFenceCounter(), Dev().GetCurrentFenceCounter() - 1);

  // Entries of the frame being recorded run at destruction.
  Access::Defer(Dev(), [&order]() { order.push_back(4); });
  Destroy();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

namespace
{

// A texture without any Vulkan object behind it, which is enough for render pass keys: they are
// made from format, sample count and content state. The type follows from the format, and m_state
// is set directly to reach states that normally come from clearing or invalidating.
class TestTexture final : public GPUTexture
{
public:
  TestTexture(Format format, u32 samples = 1, ContentState state = ContentState::Valid)
      : GPUTexture(16, 16, 1, 1, static_cast<u8>(samples),
                   IsDepthFormat(format) ? Type::DepthStencil : Type::RenderTarget, format)
  {
    m_state = state;
  }
  bool Update(u32, u32, u32, u32, const void*, u32, u32, u32) override { return false; }
  bool Map(void**, u32*, u32, u32, u32, u32, u32, u32) override { return false; }
  void Unmap() override {}
  void SetDebugName(std::string_view) override {}
};

// Describes a pipeline drawing to one colour and one depth format, the counterpart to binding real
// targets of those formats.
GPUPipeline::GraphicsConfig MakeConfig(GPUTexture::Format color, GPUTexture::Format depth, u8 samples = 1)
{
  GPUPipeline::GraphicsConfig config = {};
  config.SetTargetFormats(color, depth);
  config.samples = samples;
  return config;
}

} // namespace

// A pipeline is made from formats alone, while a pass is begun with real targets. With targets
// holding valid content both must give the same key, or the pipeline would be built for a
// different pass than the one it is used in. The rest shows how a target's state picks the load
// operation.
TEST(VulkanRenderPassKeys, PipelineAndBoundTargetsAgreeAndStatesGiveLoadOps)
{
  TestTexture rt(GPUTexture::Format::RGBA8);
  TestTexture ds(GPUTexture::Format::D32F);
  GPUTexture* rts[] = {&rt};
  const auto from_config =
      VulkanDevice::GetRenderPassKey(MakeConfig(GPUTexture::Format::RGBA8, GPUTexture::Format::D32F));
  const auto from_targets = VulkanDevice::GetRenderPassKey(rts, 1, &ds, GPUPipeline::NoRenderPassFlags);
  EXPECT_TRUE(from_config == from_targets);
  // D32F has no stencil part, so there is nothing to load or to store.
  EXPECT_EQ(from_targets.stencil_load_op, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
  EXPECT_EQ(from_targets.stencil_store_op, VK_ATTACHMENT_STORE_OP_DONT_CARE);

  TestTexture d24(GPUTexture::Format::D24S8, 1, GPUTexture::ContentState::ClearPending);
  const auto clearing = VulkanDevice::GetRenderPassKey(rts, 1, &d24, GPUPipeline::NoRenderPassFlags);
  EXPECT_EQ(clearing.depth_load_op, VK_ATTACHMENT_LOAD_OP_CLEAR);
  // D24S8 holds both parts, so one pending clear has to clear both; with D32F below only the depth
  // part is cleared.
  EXPECT_EQ(clearing.stencil_load_op, VK_ATTACHMENT_LOAD_OP_CLEAR);

  TestTexture d32(GPUTexture::Format::D32F, 1, GPUTexture::ContentState::ClearPending);
  const auto d32_key = VulkanDevice::GetRenderPassKey(rts, 1, &d32, GPUPipeline::NoRenderPassFlags);
  EXPECT_EQ(d32_key.depth_load_op, VK_ATTACHMENT_LOAD_OP_CLEAR);
  EXPECT_EQ(d32_key.stencil_load_op, VK_ATTACHMENT_LOAD_OP_DONT_CARE);

  TestTexture invalidated(GPUTexture::Format::RGBA8, 1, GPUTexture::ContentState::Invalidated);
  GPUTexture* inv_rts[] = {&invalidated};
  // Invalidated content is not needed any more, so it is neither loaded nor cleared.
  EXPECT_EQ(VulkanDevice::GetRenderPassKey(inv_rts, 1, nullptr, GPUPipeline::NoRenderPassFlags).color[0].load_op,
            VK_ATTACHMENT_LOAD_OP_DONT_CARE);
  EXPECT_EQ(VulkanDevice::GetRenderPassKey(rts, 1, nullptr, GPUPipeline::ColorFeedbackLoop).feedback_loop, 1u);
}

// Render passes are cached by key. Asking by pipeline description and by valid targets adds one
// entry and returns the same handle twice, while a pending clear or another sample count changes
// the key and gives another pass.
TEST_F(VulkanDeviceLifecycleTest, RenderPassCacheSharesPassesAndRestartsWithLoads)
{
  ASSERT_TRUE(Create());
  std::unique_ptr<VulkanTexture> rt = VulkanTexture::Create(16, 16, 1, 1, 1, GPUTexture::Type::RenderTarget,
                                                            GPUTexture::Format::RGBA8, VK_FORMAT_R8G8B8A8_UNORM);
  std::unique_ptr<VulkanTexture> ds = VulkanTexture::Create(16, 16, 1, 1, 1, GPUTexture::Type::DepthStencil,
                                                            GPUTexture::Format::D32F, VK_FORMAT_D32_SFLOAT);
  ASSERT_TRUE(rt && ds);

  // Sizes are compared with this starting value, so passes made earlier do not matter.
  const size_t before = Dev().GetRenderPassCacheSize();
  VulkanTexture* rts[] = {rt.get()};
  const VkRenderPass from_config = Dev().GetRenderPass(MakeConfig(GPUTexture::Format::RGBA8, GPUTexture::Format::D32F));
  const VkRenderPass from_targets = Dev().GetRenderPass(rts, 1, ds.get(), GPUPipeline::NoRenderPassFlags);
  ASSERT_NE(from_config, VK_NULL_HANDLE);
  EXPECT_EQ(from_config, from_targets);
  EXPECT_EQ(Dev().GetRenderPassCacheSize(), before + 1);

  // A pass without clears restarts as itself; one that clears restarts as one that loads.
  EXPECT_EQ(Dev().GetRenderPassForRestarting(from_targets), from_targets);
  rt->SetClearColor(0xFF00FF00u);
  const VkRenderPass clearing = Dev().GetRenderPass(rts, 1, ds.get(), GPUPipeline::NoRenderPassFlags);
  EXPECT_NE(clearing, from_targets);
  // A pass that is interrupted and continued must keep what was drawn in its first half.
  // Restarting with the clearing pass would wipe it, so the loading variant, here the pass from
  // before, is returned.
  EXPECT_EQ(Dev().GetRenderPassForRestarting(clearing), from_targets);
  const VkRenderPass unknown = reinterpret_cast<VkRenderPass>(uintptr_t{0x1234});
  // A handle that the cache did not make has no key to look up and comes back unchanged.
  EXPECT_EQ(Dev().GetRenderPassForRestarting(unknown), unknown);

  // Two sample counts, two passes.
  const size_t passes = Dev().GetRenderPassCacheSize();
  const VkRenderPass msaa = Dev().GetRenderPass(MakeConfig(GPUTexture::Format::RGBA8, GPUTexture::Format::D32F, 4));
  EXPECT_NE(msaa, from_config);
  EXPECT_EQ(Dev().GetRenderPassCacheSize(), passes + 1);
}

namespace
{

// Replaces any earlier file. The stream is a temporary, so the file is flushed and closed when the
// statement ends, and the next read sees all of it.
void WriteFile(const std::string& path, const std::vector<u8>& data)
{
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
}

} // namespace

// Reads the cache data of a new device to get a good file, then spoils one property at a time. A
// file shorter than the header makes the read fail, whereas a full header that does not match this
// device only means that the contents are ignored and an empty cache is created.
TEST_F(VulkanDeviceLifecycleTest, PipelineCacheHeaderIsWrittenAndChecked)
{
  ASSERT_TRUE(Create());
  TempDir dir;
  const std::string path = dir.Join("vulkan_pipelines.bin");

  // No file: an empty cache, whose data begins with this device's header.
  ASSERT_TRUE(Access::ReadPipelineCache(Dev(), path));
  DynamicHeapArray<u8> data;
  ASSERT_TRUE(Access::GetPipelineCacheData(Dev(), &data));
  // The header is 32 bytes: four 32-bit fields make 16, and the UUID takes another 16.
  ASSERT_GE(data.size(), 32u);
  VulkanDevice::PipelineCacheHeader header;
  std::memcpy(&header, data.data(), sizeof(header));
  const VkPhysicalDeviceProperties& props = Dev().GetDeviceProperties();
  EXPECT_EQ(header.header_length, 32u);
  EXPECT_EQ(header.header_version, 1u);
  EXPECT_EQ(header.vendor_id, props.vendorID);
  EXPECT_EQ(header.device_id, props.deviceID);
  EXPECT_EQ(std::memcmp(header.uuid, props.pipelineCacheUUID, VK_UUID_SIZE), 0);
  EXPECT_TRUE(Dev().ValidatePipelineCacheHeader(header));
  VulkanDevice::PipelineCacheHeader filled;
  Dev().FillPipelineCacheHeader(&filled);
  // Compares the header written by the device's own code with the one from the driver, byte for
  // byte, so both agree on layout and values.
  EXPECT_EQ(std::memcmp(&filled, &header, sizeof(header)), 0);
  // The cases below create caches of their own, so the one used to get the sample data is released
  // first.
  Access::DropPipelineCache(Dev());

  struct Case
  {
    const char* name;
    size_t size;
    void (*change)(VulkanDevice::PipelineCacheHeader*);
    bool result;
    std::string message;
  };
  // Built from the device's own id, so the expected message is right whatever driver is installed.
  const std::string lavapipe_vendor = fmt::format("0x{:X}", props.vendorID);
  // 31 bytes is one short of the 32-byte header, the largest size that must be refused. The other
  // rows keep the full size and change one field each, so the message shows which check stopped
  // them.
  const Case cases[] = {
      {"too small", 31, nullptr, false, "Pipeline cache at 'vulkan_pipelines.bin' is too small"},
      {"foreign vendor", data.size(), [](VulkanDevice::PipelineCacheHeader* h) { h->vendor_id = 0x1234; }, true,
       "Pipeline cache failed validation: Incorrect vendor ID (file: 0x1234, device: " + lavapipe_vendor + ")"},
      {"changed UUID", data.size(), [](VulkanDevice::PipelineCacheHeader* h) { h->uuid[3] ^= 0xFF; }, true,
       "Pipeline cache failed validation: Incorrect UUID"},
      {"old header version", data.size(), [](VulkanDevice::PipelineCacheHeader* h) { h->header_version = 2; }, true,
       "Pipeline cache failed validation: Invalid header version"},
  };
  for (const Case& c : cases)
  {
    std::vector<u8> bytes(data.data(), data.data() + data.size());
    bytes.resize(c.size);
    if (c.change)
    {
      VulkanDevice::PipelineCacheHeader h;
      // The header is copied out and back instead of being changed through a cast pointer, since a
      // byte buffer promises no suitable alignment.
      std::memcpy(&h, bytes.data(), sizeof(h));
      c.change(&h);
      std::memcpy(bytes.data(), &h, sizeof(h));
    }
    WriteFile(path, bytes);

    ScopedLogRecorder log;
    EXPECT_EQ(Access::ReadPipelineCache(Dev(), path), c.result) << c.name;
    EXPECT_TRUE(log.Contains(c.message)) << c.name;
    // The cache must exist exactly when the read reported success, so a true result always comes
    // with something usable.
    EXPECT_EQ(Access::PipelineCache(Dev()) != VK_NULL_HANDLE, c.result) << c.name;
    if (Access::PipelineCache(Dev()) != VK_NULL_HANDLE)
    {
      // The device runs with an empty cache.
      DynamicHeapArray<u8> fresh;
      ASSERT_TRUE(Access::GetPipelineCacheData(Dev(), &fresh));
      // Same size as the first empty cache, which shows that none of the spoiled file's contents
      // were taken over.
      EXPECT_EQ(fresh.size(), data.size()) << c.name;
      Access::DropPipelineCache(Dev());
    }
  }
}

// With the present thread running, a submission can be handed to it while the device thread goes
// on. The test covers both ways to catch up with it: waiting for the slot, and stopping the
// thread.
TEST_F(VulkanDeviceLifecycleTest, PresentThreadHandsOverSubmissions)
{
  ASSERT_TRUE(Create({}, true, true));
  ASSERT_TRUE(Dev().IsPresentThreadRunning());
  CallCounter::Install();

  // The submission on the present thread waits until the device thread has said it is waiting for it.
  static ScopedLogRecorder* s_log;
  ScopedLogRecorder log;
  s_log = &log;
  const u32 slot = Dev().GetCurrentCommandBufferIndex();
  const std::string waiting = fmt::format("Waiting for threaded submission of cmdbuffer {}", slot);
  static std::string s_waiting;
  s_waiting = waiting;
  // Runs on the present thread and holds the submission until the device thread has logged that it
  // is waiting, so the waiting path is taken each time and not by luck. The loop gives up after
  // 500 * 10 ms = 5 seconds, so a missing message fails the test and does not hang it.
  CallCounter::before_submit = []()
  {
    for (int i = 0; i < 500 && !s_log->Contains(s_waiting); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };

  Access::EndAndSubmit(Dev(), true);
  // Waits in two stages: first until the present thread has made the submission, then until the
  // GPU has finished it. Without the first stage the fence could be waited for before it was
  // submitted.
  Access::WaitForCommandBuffer(Dev(), slot);
  EXPECT_TRUE(log.Contains(waiting));
  EXPECT_TRUE(Access::PresentDone(Dev()));
  EXPECT_EQ(Dev().GetCompletedFenceCounter(), Access::SlotCounter(Dev(), slot));
  // The hook uses log and the static texts, so it is removed once the submission is through and
  // the thread no longer needs it.
  CallCounter::before_submit = nullptr;
  Access::MoveToNext(Dev());

  // Stopping waits for a pending hand-over.
  CallCounter::before_submit = []() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
  const size_t submits = CallCounter::Count("submit");
  Access::EndAndSubmit(Dev(), true);
  Dev().StopPresentThread();
  EXPECT_FALSE(Dev().IsPresentThreadRunning());
  EXPECT_TRUE(Access::PresentDone(Dev()));
  // The pending submission is carried out and not dropped; losing it would leave a fence that is
  // never signalled.
  EXPECT_EQ(CallCounter::Count("submit"), submits + 1);
  CallCounter::before_submit = nullptr;
  Access::MoveToNext(Dev());

  // The mode in force changes nothing and waits for nothing.
  const size_t idles = CallCounter::Count("idle");
  Dev().SetVSyncMode(Dev().GetVSyncMode(), false);
  // Changing the mode would need an idle device, so a call that asks for the current mode has to
  // return before that.
  EXPECT_EQ(CallCounter::Count("idle"), idles);
}

// Points the loader at an empty directory, so the validation layer cannot be found. A debug
// request must then still give a working device, only without layers and without a messenger, and
// say so in the log.
TEST_F(VulkanDeviceLifecycleTest, MissingValidationLayerGivesANonDebugDevice)
{
  TempDir empty;
  const char* old = std::getenv("VK_LAYER_PATH");
  // Copied at once, because the text returned by getenv() may be overwritten by the setenv()
  // below. After that old serves only to tell an unset variable from an empty one.
  const std::string old_value = old ? old : "";
  setenv("VK_LAYER_PATH", empty.path().c_str(), 1);

  ScopedLogRecorder log;
  const bool created = Create();
  // The variable is put back before the ASSERT, so a failed creation cannot leave the changed path
  // to later tests.
  if (old)
    setenv("VK_LAYER_PATH", old_value.c_str(), 1);
  else
    unsetenv("VK_LAYER_PATH");

  ASSERT_TRUE(created);
  const auto msg = log.Find("Vulkan validation/debug layers requested but are unavailable. Creating non-debug device.");
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->level, LOGLEVEL_ERROR);
  EXPECT_EQ(Access::Messenger(Dev()), VK_NULL_HANDLE);
  EXPECT_FALSE(Dev().BeginPresent(false, 0xFF000000u));
}

// Plays a frontend that owns the Vulkan instance and shares its queue. The device has to use that
// instance and adapter, call the lock functions around each submission, and leave the instance
// alive when it is destroyed.
TEST_F(VulkanDeviceLifecycleTest, HostContextLendsItsInstanceAndLocksTheQueue)
{
  // The frontend's own loader and instance.
  DynamicLibrary frontend_library;
  Error error;
  ASSERT_TRUE(frontend_library.Open("libvulkan.so.1", &error)) << error.GetDescription();
  // The frontend looks up its own commands and does not use the Vulkan:: pointers, since those are
  // loaded and cleared together with the device under test.
  const auto get_proc =
      reinterpret_cast<PFN_vkGetInstanceProcAddr>(frontend_library.GetSymbolAddress("vkGetInstanceProcAddr"));
  ASSERT_NE(get_proc, nullptr);
  // Creating an instance is a global command, so it is looked up with a null instance; the others
  // below need the instance they belong to.
  const auto create_instance = reinterpret_cast<PFN_vkCreateInstance>(get_proc(nullptr, "vkCreateInstance"));
  VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo ici = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ici.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  ASSERT_EQ(create_instance(&ici, nullptr, &instance), VK_SUCCESS);
  const auto enumerate =
      reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(get_proc(instance, "vkEnumeratePhysicalDevices"));
  const auto get_properties =
      reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(get_proc(instance, "vkGetPhysicalDeviceProperties"));
  const auto destroy_instance = reinterpret_cast<PFN_vkDestroyInstance>(get_proc(instance, "vkDestroyInstance"));
  u32 count = 0;
  ASSERT_EQ(enumerate(instance, &count, nullptr), VK_SUCCESS);
  std::vector<VkPhysicalDevice> pds(count);
  ASSERT_EQ(enumerate(instance, &count, pds.data()), VK_SUCCESS);
  VkPhysicalDevice lavapipe = VK_NULL_HANDLE;
  for (VkPhysicalDevice pd : pds)
  {
    VkPhysicalDeviceProperties props;
    get_properties(pd, &props);
    if (std::string_view(props.deviceName).starts_with("llvmpipe"))
      lavapipe = pd;
  }
  ASSERT_NE(lavapipe, VK_NULL_HANDLE);

  VulkanDevice::HostContext hc;
  hc.instance = instance;
  hc.physical_device = lavapipe;
  hc.device_extensions = {VK_KHR_DRIVER_PROPERTIES_EXTENSION_NAME};
  // The callbacks write into the same list as the submission hook, so the list shows how locking
  // and submitting interleave.
  hc.queue_lock_callback = []() { CallCounter::calls.push_back("lock"); };
  hc.queue_unlock_callback = []() { CallCounter::calls.push_back("unlock"); };
  // The context is read during creation, so it must be in place before Create().
  VulkanDevice::SetHostContext(std::move(hc));

  ASSERT_TRUE(Create({}, true));
  EXPECT_EQ(Dev().GetVulkanInstance(), instance);
  EXPECT_EQ(Dev().GetVulkanPhysicalDevice(), lavapipe);
  // A debug request is dropped: the frontend's instance has no messenger of ours.
  EXPECT_EQ(Access::Messenger(Dev()), VK_NULL_HANDLE);

  // Also clears the lock and unlock entries that device creation left in the list.
  CallCounter::Install();
  Dev().SubmitCommandBuffer(false);
  Dev().SubmitCommandBuffer(true);
  std::vector<std::string> queue_calls;
  for (const std::string& call : CallCounter::calls)
  {
    // Whether and how often a fence is waited for depends on timing and slots. It does not touch
    // the queue, so it needs no lock and is left out of the comparison.
    if (call != "wait")
      queue_calls.push_back(call);
  }
  // Each submission has its own lock and unlock pair around it. The second one waits for
  // completion, and the unlock right after the submit shows that the frontend gets the queue back
  // without a second locked call.
  EXPECT_EQ(queue_calls, (std::vector<std::string>{"lock", "submit", "unlock", "lock", "submit", "unlock"}));

  Destroy();
  // Drops the borrowed handles before the instance they refer to is destroyed below.
  VulkanDevice::SetHostContext(std::nullopt);

  // The instance is the frontend's and still works.
  count = 0;
  EXPECT_EQ(enumerate(instance, &count, nullptr), VK_SUCCESS);
  EXPECT_GT(count, 0u);
  // The frontend created the instance and so destroys it, while its own library is still open.
  destroy_instance(instance, nullptr);
}

TEST_F(VulkanDeviceLifecycleTest, ARefusedDeviceReleasesWhatItMadeAndCanBeDeleted)
{
  // A host context without an instance cannot give instance functions.
  VulkanDevice::HostContext hc;
  VulkanDevice::SetHostContext(std::move(hc));

  // Created directly and not through the fixture's Create(), which would count the expected
  // refusal as a test failure.
  g_gpu_device = GPUDevice::CreateDeviceForAPI(RenderAPI::Vulkan);
  ASSERT_NE(g_gpu_device, nullptr);
  ScopedLogRecorder log;
  Error error;
  EXPECT_FALSE(g_gpu_device->Create({}, {}, 0, false, GPUVSyncMode::Disabled, false, false, std::nullopt, 0, &error));
  EXPECT_EQ(error.GetDescription(), "Failed to load Vulkan instance functions");
  // Checked before Destroy(): the refused creation has already released the library by itself.
  EXPECT_FALSE(Vulkan::IsVulkanLibraryLoaded());

  // The host destroys and deletes it, as after any refusal.
  g_gpu_device->Destroy();
  g_gpu_device.reset();
  VulkanDevice::SetHostContext(std::nullopt);
}

// Follows the cache file through two runs: the first device writes it when it is destroyed, and
// the second finds it, altered in between, when it is created.
TEST_F(VulkanDeviceLifecycleTest, PipelineCacheFileIsWrittenAtDestroyAndCheckedAtCreate)
{
  TempDir dir;
  const std::string path = dir.Join("vulkan_pipelines.bin");
  // Differs from the fixture's Create() in passing a directory for the cache, without which there
  // would be no file to check.
  const auto create = [&dir]()
  {
    g_gpu_device = GPUDevice::CreateDeviceForAPI(RenderAPI::Vulkan);
    Error error;
    const bool ok =
        g_gpu_device->Create({}, dir.path(), 1, false, GPUVSyncMode::Disabled, false, false, std::nullopt, 0, &error);
    EXPECT_TRUE(ok) << error.GetDescription();
    return ok;
  };

  ASSERT_TRUE(create());
  // Read while the device is alive, as the checks after Destroy() still need it.
  const u32 vendor = Dev().GetDeviceProperties().vendorID;
  Destroy();

  std::optional<std::vector<u8>> data = FileSystem::ReadBinaryFile(path.c_str());
  ASSERT_TRUE(data.has_value());
  ASSERT_GE(data->size(), 32u);
  VulkanDevice::PipelineCacheHeader header;
  std::memcpy(&header, data->data(), sizeof(header));
  EXPECT_EQ(header.header_length, 32u);
  EXPECT_EQ(header.header_version, 1u);
  EXPECT_EQ(header.vendor_id, vendor);

  // Another vendor's cache: refused with the message, and the device runs with an empty one.
  header.vendor_id = 0x1234;
  // Only the vendor id is altered; size, version and UUID stay right, so no other check can be the
  // one that refuses the file.
  std::memcpy(data->data(), &header, sizeof(header));
  // Written while no device exists, so neither a reader nor the write at destruction can
  // interfere.
  ASSERT_TRUE(FileSystem::WriteBinaryFile(path.c_str(), data->data(), data->size()));
  ScopedLogRecorder log;
  ASSERT_TRUE(create());
  EXPECT_TRUE(log.Contains(
      fmt::format("Pipeline cache failed validation: Incorrect vendor ID (file: 0x1234, device: 0x{:X})", vendor)));
  EXPECT_NE(Access::PipelineCache(Dev()), VK_NULL_HANDLE);
  Destroy();
}
