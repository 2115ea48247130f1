/*
 * Checks how VulkanDevice chooses adapters, extensions, features and memory limits, and how it
 * brings up an instance, a logical device and an allocator. One group of tests needs no driver: it
 * feeds made-up records in as arguments, or replaces the global Vulkan function pointers with
 * fakes that answer from a shared record. The other group runs against the real library and its
 * llvmpipe software adapter, with validation enabled in the fixture's instances. Both use a device
 * subclass whose rendering calls are stubs, and a helper that reads and sets the device's internal
 * state directly. Function pointers are global, so a test that replaces or loads them has to put
 * them back before the next one runs.
 */
#include "util/vulkan_device.h"

#include "common/error.h"

#include "util/vulkan_builders.h"

#include "support/log_recorder.h"
#include "support/vulkan_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// Lets tests prepare or inspect a device without its full start-up. It stands outside the
// anonymous namespace, where a declaration in another file can name the same type.
struct VulkanDeviceTestAccess
{
  // Returned by reference because tests both read the flags after a selection and set them by hand
  // before computing features.
  static VulkanDevice::OptionalExtensions& Extensions(VulkanDevice& dev) { return dev.m_optional_extensions; }
  static VkPhysicalDeviceProperties& Properties(VulkanDevice& dev) { return dev.m_device_properties; }
  static VkPhysicalDeviceDriverProperties& DriverProperties(VulkanDevice& dev)
  {
    return dev.m_device_driver_properties;
  }
  static void SetInstance(VulkanDevice& dev, VkInstance instance) { dev.m_instance = instance; }
  static void SetPhysicalDevice(VulkanDevice& dev, VkPhysicalDevice pd) { dev.m_physical_device = pd; }
  // Gives a reference so that a test can destroy the logical device and then null the handle in
  // place.
  static VkDevice& Device(VulkanDevice& dev) { return dev.m_device; }
  static void SetDebugDevice(VulkanDevice& dev, bool debug) { dev.m_debug_device = debug; }
  static const GPUDevice::DeviceFeatures& Features(VulkanDevice& dev) { return dev.m_features; }
  static u32 MaxTextureSize(VulkanDevice& dev) { return dev.m_max_texture_size; }
};

namespace
{

using Access = VulkanDeviceTestAccess;

// The device slots other than instance, adapter and logical-device set-up do nothing here.
class TestVulkanDevice final : public VulkanDevice
{
public:
  using VulkanDevice::CreateDevice;

  RenderAPI GetRenderAPI() const override { return RenderAPI::Vulkan; }
  bool HasSurface() const override { return false; }
  void DestroySurface() override {}
  bool UpdateWindow() override { return false; }
  void ResizeWindow(s32, s32, float) override {}
  std::string GetDriverInfo() const override { return {}; }
  void ExecuteAndWaitForGPUIdle() override {}
  std::unique_ptr<GPUTexture> CreateTexture(u32, u32, u32, u32, u32, GPUTexture::Type, GPUTexture::Format, const void*,
                                            u32) override
  {
    // This and the other creation stubs return an empty pointer without filling in an Error, so a
    // test can't build on their results.
    return {};
  }
  std::unique_ptr<GPUSampler> CreateSampler(const GPUSampler::Config&) override { return {}; }
  std::unique_ptr<GPUTextureBuffer> CreateTextureBuffer(GPUTextureBuffer::Format, u32) override { return {}; }
  std::unique_ptr<GPUDownloadTexture> CreateDownloadTexture(u32, u32, GPUTexture::Format) override { return {}; }
  std::unique_ptr<GPUDownloadTexture> CreateDownloadTexture(u32, u32, GPUTexture::Format, void*, size_t, u32) override
  {
    return {};
  }
  void CopyTextureRegion(GPUTexture*, u32, u32, u32, u32, GPUTexture*, u32, u32, u32, u32, u32, u32) override {}
  void ResolveTextureRegion(GPUTexture*, u32, u32, u32, u32, GPUTexture*, u32, u32, u32, u32) override {}
  std::unique_ptr<GPUPipeline> CreatePipeline(const GPUPipeline::GraphicsConfig&, Error*) override { return {}; }
  void PushDebugGroup(const char*) override {}
  void PopDebugGroup() override {}
  void InsertDebugMessage(const char*) override {}
  // Leaves its output parameters unwritten, so a caller must not read them afterwards.
  void MapVertexBuffer(u32, u32, void**, u32*, u32*) override {}
  void UnmapVertexBuffer(u32, u32) override {}
  void MapIndexBuffer(u32, u16**, u32*, u32*) override {}
  void UnmapIndexBuffer(u32) override {}
  void PushUniformBuffer(const void*, u32) override {}
  void* MapUniformBuffer(u32) override { return nullptr; }
  void UnmapUniformBuffer(u32) override {}
  void SetRenderTargets(GPUTexture* const*, u32, GPUTexture*, GPUPipeline::RenderPassFlag) override {}
  void SetPipeline(GPUPipeline*) override {}
  void SetTextureSampler(u32, GPUTexture*, GPUSampler*) override {}
  void SetTextureBuffer(u32, GPUTextureBuffer*) override {}
  void SetViewport(const GSVector4i) override {}
  void SetScissor(const GSVector4i) override {}
  void Draw(u32, u32) override {}
  void DrawIndexed(u32, u32, u32) override {}
  void DrawIndexedWithBarrier(u32, u32, u32, DrawBarrier) override {}
  bool BeginPresent(bool, u32) override { return false; }
  void EndPresent(bool) override {}
  void SubmitPresent() override {}
  void SetVSyncMode(GPUVSyncMode, bool) override {}
  bool SupportsTextureFormat(GPUTexture::Format) const override { return false; }

protected:
  // This declaration would hide the base class's overloads of the same name; the using-declaration
  // above keeps them visible. The call with four arguments in the logical-device test therefore
  // reaches the real implementation, not this five-parameter stub.
  bool CreateDevice(std::string_view, bool, std::optional<bool>, FeatureMask, Error*) override { return false; }
  // Releases nothing, so a test that creates a logical device has to destroy it and its allocator
  // itself.
  void DestroyDevice() override {}
  std::unique_ptr<GPUShader> CreateShaderFromBinary(GPUShaderStage, std::span<const u8>, Error*) override { return {}; }
  std::unique_ptr<GPUShader> CreateShaderFromSource(GPUShaderStage, GPUShaderLanguage, std::string_view, const char*,
                                                    DynamicHeapArray<u8>*, Error*) override
  {
    return {};
  }
};

// The record starts zeroed and at most size - 1 characters are copied, so the name stays
// NUL-terminated even when it is cut.
VkExtensionProperties Ext(const char* name)
{
  VkExtensionProperties p = {};
  std::strncpy(p.extensionName, name, sizeof(p.extensionName) - 1);
  p.specVersion = 1;
  return p;
}

bool ListHas(const VulkanDevice::ExtensionList& list, const char* name)
{
  // Compares text, not pointers: the same extension name can have different addresses in different
  // translation units.
  return std::any_of(list.begin(), list.end(), [name](const char* n) { return std::strcmp(n, name) == 0; });
}

// Every extension the selection asks for.
std::vector<VkExtensionProperties> AllDeviceExtensions()
{
  // VK_KHR_maintenance5 and VK_EXT_swapchain_maintenance1 are left out, which is why tests with
  // this list expect those flags to be false. The swapchain extension is on offer, so its absence
  // from a selected list shows that it wasn't asked for.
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
  // The count given when no output array is passed. The memory import test also uses this field to
  // carry its alignment value into a fake.
  u32 first_count = 0;
  // Upper limit for the handles written by the second call; set it below first_count to act out a
  // list that shrinks between the two calls.
  u32 second_count = 0;
  VkResult second_result = VK_SUCCESS;
  const char* name = "GPU";
  // Makes the image format query fail for VK_FORMAT_D32_SFLOAT and succeed for other formats.
  bool depth_query_fails = false;
};
// Global because the fakes are plain function pointers: a lambda that captured the record would
// not convert to one.
FakeAdapters s_fake;

// Overwrites four global function pointers. Whoever calls this must reset them afterwards, as the
// fixture does in TearDown, or later tests would talk to the fakes.
void InstallFakeAdapterQueries()
{
  Vulkan::vkEnumeratePhysicalDevices = [](VkInstance, u32* count, VkPhysicalDevice* devices)
  {
    // Follows Vulkan's two-call protocol: a null array asks for the count, and a second call with
    // an array fills it up to the capacity passed in count.
    if (!devices)
    {
      *count = s_fake.first_count;
      return VK_SUCCESS;
    }
    *count = std::min(*count, s_fake.second_count);
    // The handles are invented numbers, 0x100, 0x101 and so on, that the fakes never dereference.
    // They let a test check which adapter a list entry belongs to.
    for (u32 i = 0; i < *count; i++)
      devices[i] = reinterpret_cast<VkPhysicalDevice>(static_cast<uintptr_t>(0x100 + i));
    // Returned as set, whatever was written, so a test that shortens the list also has to choose
    // VK_INCOMPLETE itself.
    return s_fake.second_result;
  };
  Vulkan::vkGetPhysicalDeviceProperties = [](VkPhysicalDevice, VkPhysicalDeviceProperties* props)
  {
    *props = {};
    std::strncpy(props->deviceName, s_fake.name, sizeof(props->deviceName) - 1);
    props->limits.maxImageDimension2D = 16384;
    // Smaller than the image limit on purpose, so that the expected texture size of 8192 shows
    // that the lower of the two is used.
    props->limits.maxFramebufferWidth = 8192;
    // 0x7F has the bits for 1 to 64 samples set, so these framebuffer masks don't restrict
    // anything below 64; the image format query does.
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
    // Allows 1, 2 and 4 samples. Together with the 0x7F masks this gives 0x7F & 0x07 = 0x07, whose
    // highest bit is 4.
    props->sampleCounts = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_2_BIT | VK_SAMPLE_COUNT_4_BIT;
    return VK_SUCCESS;
  };
}

// Fixture for tests without a driver: each starts with default fake answers and ends with the
// function pointers reset.
class VulkanDeviceRecordTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The record is global, so without this a count or failure flag set by one test would leak
    // into the next.
    s_fake = {};
    InstallFakeAdapterQueries();
  }
  void TearDown() override { Vulkan::ResetVulkanLibraryFunctionPointers(); }
};

} // namespace

// All three fakes report the same name, and the later two get a number while the first keeps its
// plain name. Order matters too: the third entry must still carry handle 0x102.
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
  // The highest count that the colour mask, the depth mask and both format queries share.
  EXPECT_EQ(gpus[0].second.max_multisamples, 4u);
  EXPECT_TRUE(gpus[0].second.supports_sample_shading);
  EXPECT_TRUE(gpus[0].second.fullscreen_modes.empty());

  // A driver name that already looks numbered does not collide with a made-up one.
  std::vector<GPUDevice::AdapterInfo> infos(3);
  infos[0].name = "A";
  infos[1].name = "A (2)";
  infos[2].name = "A";
  // The third entry would become "A (2)", but the second entry already has that name, so the
  // numbering moves on to 3.
  VulkanDevice::MakeAdapterNamesUnique(&infos);
  EXPECT_EQ(infos[2].name, "A (3)");
}

// Acts out an adapter that disappears between the two enumeration calls. The list must shrink to
// the two handles written, since a third entry would hold no valid handle, and VK_INCOMPLETE
// counts as a warning, not as a failure.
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
  // The message names VK_SUCCESS because the call itself succeeded; the count of zero is what
  // makes the enumeration give up.
  EXPECT_TRUE(log.Contains("vkEnumeratePhysicalDevices (1) failed:  (0x00000000: VK_SUCCESS)"));
}

TEST_F(VulkanDeviceRecordTest, MaxMultisamplesIsOneWhenTheDepthQueryFails)
{
  VkPhysicalDeviceProperties props = {};
  props.limits.framebufferColorSampleCounts = 0x7F;
  props.limits.framebufferDepthSampleCounts = 0x7F;
  // The fakes ignore the physical device, so a null handle will do here.
  EXPECT_EQ(VulkanDevice::GetMaxMultisamples(VK_NULL_HANDLE, props), 4u);

  // The depth mask is now the narrowest: 0x7F & 0x03 & 0x07 = 0x03, so the result drops from 4 to
  // 2.
  props.limits.framebufferDepthSampleCounts = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_2_BIT;
  EXPECT_EQ(VulkanDevice::GetMaxMultisamples(VK_NULL_HANDLE, props), 2u);

  // A failed query leaves no usable sample mask, and the result falls back to 1, meaning no
  // multisampling.
  s_fake.depth_query_fails = true;
  EXPECT_EQ(VulkanDevice::GetMaxMultisamples(VK_NULL_HANDLE, props), 1u);
}

// The list passed in may already hold names that the caller needs. Selection has to set the flag
// for such an extension without appending the name a second time.
TEST(VulkanDeviceExtensions, HostContextExtensionIsNotAddedTwice)
{
  TestVulkanDevice dev;
  Access::Properties(dev).apiVersion = VK_API_VERSION_1_1;
  const std::vector<VkExtensionProperties> available = AllDeviceExtensions();

  VulkanDevice::ExtensionList list = {VK_KHR_DRIVER_PROPERTIES_EXTENSION_NAME};
  Error error;
  // The false argument says that no surface is needed, so the swapchain extension stays out of the
  // list although it is available.
  ASSERT_TRUE(dev.SelectDeviceExtensions(&list, available, false, &error));
  EXPECT_EQ(std::count_if(list.begin(), list.end(),
                          [](const char* n) { return std::strcmp(n, VK_KHR_DRIVER_PROPERTIES_EXTENSION_NAME) == 0; }),
            1);
  EXPECT_FALSE(ListHas(list, VK_KHR_SWAPCHAIN_EXTENSION_NAME));

  const VulkanDevice::OptionalExtensions& oe = Access::Extensions(dev);
  EXPECT_TRUE(oe.vk_khr_driver_properties);
  EXPECT_TRUE(oe.vk_khr_dynamic_rendering);
  EXPECT_TRUE(oe.vk_khr_dynamic_rendering_local_read);
  EXPECT_TRUE(oe.vk_ext_fragment_shader_interlock);
  EXPECT_TRUE(oe.vk_khr_push_descriptor);
  EXPECT_TRUE(oe.vk_khr_maintenance4);
  // This flag and the next stay false because their extensions are missing from the available
  // list.
  EXPECT_FALSE(oe.vk_khr_maintenance5);
  EXPECT_FALSE(oe.vk_ext_swapchain_maintenance1);
}

TEST(VulkanDeviceExtensions, SurfaceNeedsTheSwapchainExtension)
{
  TestVulkanDevice dev;
  std::vector<VkExtensionProperties> available = {Ext(VK_KHR_DRIVER_PROPERTIES_EXTENSION_NAME)};
  VulkanDevice::ExtensionList list;
  ScopedLogRecorder log;
  Error error;
  // With true a surface is wanted and the swapchain extension becomes mandatory. The failure is
  // reported twice, in the Error and, with a "Vulkan: " prefix, in the log.
  EXPECT_FALSE(dev.SelectDeviceExtensions(&list, available, true, &error));
  EXPECT_EQ(error.GetDescription(), "Missing required extension VK_KHR_swapchain.");
  EXPECT_TRUE(log.Contains("Vulkan: Missing required extension VK_KHR_swapchain."));
}

// Dynamic rendering depends on other extensions, and taking one of them away must switch it off
// without failing the selection.
TEST(VulkanDeviceExtensions, NoCreateRenderPass2KeepsRenderPasses)
{
  TestVulkanDevice dev;
  Access::Properties(dev).apiVersion = VK_API_VERSION_1_1;
  std::vector<VkExtensionProperties> available = AllDeviceExtensions();
  available.erase(std::remove_if(available.begin(), available.end(),
                                 [](const VkExtensionProperties& p) {
                                   return std::strcmp(p.extensionName, VK_KHR_CREATE_RENDERPASS_2_EXTENSION_NAME) == 0;
                                 }),
                  available.end());

  VulkanDevice::ExtensionList list;
  // The missing extension is optional, so the call succeeds and there is no error to collect.
  ASSERT_TRUE(dev.SelectDeviceExtensions(&list, available, false, nullptr));
  const VulkanDevice::OptionalExtensions& oe = Access::Extensions(dev);
  EXPECT_FALSE(oe.vk_khr_dynamic_rendering);
  // Local read and fragment shader interlock are still on offer, but they go off together with
  // dynamic rendering.
  EXPECT_FALSE(oe.vk_khr_dynamic_rendering_local_read);
  EXPECT_FALSE(oe.vk_ext_fragment_shader_interlock);
  // The search stopped at the missing one: what came before it stays enabled.
  EXPECT_TRUE(ListHas(list, VK_KHR_DEPTH_STENCIL_RESOLVE_EXTENSION_NAME));
  EXPECT_FALSE(ListHas(list, VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME));
}

// For these vendor IDs the driver offers the extensions, yet the device must not use them. Each
// round has its own device and log recorder, so flags and messages from one vendor can't satisfy
// the checks for the next.
TEST(VulkanDeviceExtensions, MobileVendorsGetNoDynamicRenderingOrPushDescriptors)
{
  for (const u32 vendor : {0x5143u, 0x13B5u, 0x1010u})
  {
    TestVulkanDevice dev;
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
    // The names stay in the list although the flags are cleared, so being enabled doesn't mean
    // being used: code has to consult the flag, not the list.
    EXPECT_TRUE(ListHas(list, VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME)) << vendor;
    EXPECT_TRUE(ListHas(list, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME)) << vendor;
  }

  // Desktop vendors keep both.
  TestVulkanDevice dev;
  Access::Properties(dev).vendorID = 0x10DE;
  VulkanDevice::ExtensionList list;
  ASSERT_TRUE(dev.SelectDeviceExtensions(&list, AllDeviceExtensions(), false, nullptr));
  EXPECT_TRUE(Access::Extensions(dev).vk_khr_dynamic_rendering);
  EXPECT_TRUE(Access::Extensions(dev).vk_khr_push_descriptor);
}

// Computes the feature flags once with nothing masked, as a baseline, and then once per mask bit
// to see that the bit switches its feature off.
TEST_F(VulkanDeviceRecordTest, FeatureMaskBitsClearTheirFlags)
{
  VkPhysicalDeviceFeatures all = {};
  all.dualSrcBlend = all.geometryShader = all.sampleRateShading = all.fragmentStoresAndAtomics = VK_TRUE;

  TestVulkanDevice dev;
  Access::Properties(dev).limits.maxImageDimension2D = 16384;
  Access::Properties(dev).limits.maxFramebufferWidth = 8192;
  // Set directly instead of through extension selection: framebuffer fetch and raster order views
  // need these flags before a mask can be seen to clear them.
  Access::Extensions(dev).vk_ext_rasterization_order_attachment_access = true;
  Access::Extensions(dev).vk_ext_fragment_shader_interlock = true;

  {
    ScopedLogRecorder log;
    // A mask of 0 disables nothing, so the flags follow from the hardware features and extension
    // flags given above.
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
    // The external memory host flag was not set on this device, so import stays off even without a
    // mask.
    EXPECT_FALSE(f.memory_import);
    // The lower of the 16384 image limit and the 8192 framebuffer width.
    EXPECT_EQ(Access::MaxTextureSize(dev), 8192u);
    EXPECT_TRUE(log.Contains("Emulating texture buffers with SSBOs."));
    EXPECT_FALSE(
        log.Contains("Vulkan driver is missing dual-source blending. This will have an impact on performance."));
  }

  using F = GPUDevice::DeviceFeatures;
  // One row per mask bit, with accessors as plain function pointers so that the table can be
  // static.
  struct Case
  {
    GPUDevice::FeatureMask mask;
    bool (*flag)(const F&);
    // A second flag that must fall with the first, or null when there is none to check. Masking
    // feedback loops uses it, as framebuffer fetch has to go off as well.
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
    // A recorder for each case, so that a warning from the previous one isn't counted again.
    ScopedLogRecorder log;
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
    // Compares two booleans: the warning must appear for the dual-source mask and be absent for
    // the others. The hardware feature is present throughout, so masking it gives the same message
    // as a driver without it.
    EXPECT_EQ(log.Contains("Vulkan driver is missing dual-source blending. This will have an impact on performance."),
              c.mask == GPUDevice::FEATURE_MASK_DUAL_SOURCE_BLEND)
        << c.mask;
  }
}

TEST_F(VulkanDeviceRecordTest, HostMemoryAlignmentOtherThanAPageGivesNoMemoryImport)
{
  // The fixture doesn't replace these three queries, so the test supplies them. The first two
  // leave their structures as the caller prepared them.
  Vulkan::vkGetPhysicalDeviceFeatures2 = [](VkPhysicalDevice, VkPhysicalDeviceFeatures2*) {};
  Vulkan::vkGetPhysicalDeviceMemoryProperties2 = [](VkPhysicalDevice, VkPhysicalDeviceMemoryProperties2*) {};
  Vulkan::vkGetPhysicalDeviceProperties2 = [](VkPhysicalDevice, VkPhysicalDeviceProperties2* props)
  {
    // Extension structures hang on the pNext chain and share the same first two members, so the
    // chain can be walked through VkBaseOutStructure until sType identifies the wanted one.
    for (auto* s = static_cast<VkBaseOutStructure*>(props->pNext); s; s = s->pNext)
    {
      if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT)
        reinterpret_cast<VkPhysicalDeviceExternalMemoryHostPropertiesEXT*>(s)->minImportedHostPointerAlignment =
            s_fake.first_count;
    }
  };

  // The extension is present both times and just the alignment differs: 16384 must turn memory
  // import off, 4096 must turn it on.
  for (const u32 alignment : {16384u, 4096u})
  {
    s_fake.first_count = alignment;
    TestVulkanDevice dev;
    Access::Extensions(dev).vk_ext_external_memory_host = true;
    // Comes before SetFeatures, which settles memory import once the extension's properties have
    // been dealt with.
    dev.ProcessDeviceExtensions();
    dev.SetFeatures(0, VkPhysicalDeviceFeatures{});
    EXPECT_EQ(Access::Features(dev).memory_import, alignment == 4096u) << alignment;
  }
}

// A debug device should not put uploads into a small device-local heap that the host can see. The
// made-up layout has such a heap of 256 MiB next to a large one of 8 GiB that is not device-local.
TEST(VulkanDeviceAllocator, DebugDeviceLimitsSmallUploadHeaps)
{
  VkPhysicalDeviceMemoryProperties mp = {};
  mp.memoryHeapCount = 2;
  mp.memoryHeaps[0] = {256ull * 1024 * 1024, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
  mp.memoryHeaps[1] = {8ull * 1024 * 1024 * 1024, 0};
  mp.memoryTypeCount = 3;
  mp.memoryTypes[0] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0};
  // Types 1 and 2 are both host-visible and both lie in heap 0, so the search meets the same heap
  // twice.
  mp.memoryTypes[1] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                           VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                       0};
  mp.memoryTypes[2] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 0};

  ScopedLogRecorder log;
  // Left uninitialised: the function has to write the entries itself, including those of heaps it
  // doesn't limit.
  std::array<VkDeviceSize, VK_MAX_MEMORY_HEAPS> limits;
  // True means that at least one heap is limited. A limit of 0 turns allocation from the heap off,
  // while VK_WHOLE_SIZE stands for no limit.
  ASSERT_TRUE(VulkanDevice::GetDebugDeviceHeapSizeLimits(mp, &limits));
  EXPECT_EQ(limits[0], 0u);
  EXPECT_EQ(limits[1], VK_WHOLE_SIZE);
  int warnings = 0;
  for (const auto& msg : log.GetMessages())
    warnings += (msg.text == "Disabling allocation from upload heap #0 (256.00 MB) due to debug device.");
  // Heap 0 is reached through two memory types but must be reported once.
  EXPECT_EQ(warnings, 1);

  // A 512 MiB heap is left alone.
  mp.memoryHeaps[0].size = 512ull * 1024 * 1024;
  // False means that there is nothing to limit, yet the array is still filled in: entry 0 goes
  // from 0 back to VK_WHOLE_SIZE.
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
    // A fatal failure in SetUp keeps the test body from running, so a machine without the driver
    // or layers gives a failed test, not a skipped one.
    ASSERT_TRUE(HasLavapipeAndValidationLayers());
    Error error;
    ASSERT_TRUE(Vulkan::LoadVulkanLibrary(&error)) << error.GetDescription();
    ReportInstanceCreationMessages();
  }

  // Also runs after a failed assertion, hence the null checks. The order is fixed: the messenger
  // belongs to the instance, and both are destroyed through functions that come from the library,
  // so unloading is last.
  void TearDown() override
  {
    if (m_messenger != VK_NULL_HANDLE)
      Vulkan::vkDestroyDebugUtilsMessengerEXT(m_instance, m_messenger, nullptr);
    if (m_instance != VK_NULL_HANDLE)
      Vulkan::vkDestroyInstance(m_instance, nullptr);
    Vulkan::UnloadVulkanLibrary();
  }

  // Stores the instance in the member at once, so that TearDown can destroy it even if a later
  // step here fails.
  void CreateInstance(bool debug)
  {
    VulkanDevice::OptionalExtensions oe = {};
    m_instance = VulkanDevice::CreateVulkanInstance(WindowInfo(), &oe, debug, debug);
    ASSERT_NE(m_instance, VK_NULL_HANDLE);
    // Has to come before the messenger and before any adapter query, since those functions are
    // loaded per instance.
    ASSERT_TRUE(Vulkan::LoadVulkanInstanceFunctions(m_instance));
    if (debug)
    {
      m_messenger = CreateTestDebugMessenger(m_instance);
      ASSERT_NE(m_messenger, VK_NULL_HANDLE);
    }
  }

  VkPhysicalDevice FindLavapipe()
  {
    for (const auto& [pd, info] : VulkanDevice::EnumerateGPUs(m_instance))
    {
      // Matches by prefix because the driver adds further details after "llvmpipe"; a number added
      // for duplicate names goes at the end and doesn't disturb this.
      if (info.name.starts_with("llvmpipe"))
        return pd;
    }
    return VK_NULL_HANDLE;
  }

  // As a member it is constructed before SetUp and destroyed after TearDown, so its lifetime
  // covers both the creation and the destruction of the instance.
  ScopedVulkanValidationWatcher m_watcher;
  VkInstance m_instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT m_messenger = VK_NULL_HANDLE;
};

} // namespace

// Doesn't use the fixture, whose SetUp loads the library: this test needs it unloaded at the start
// to show that the adapter query loads it and then unloads it again.
TEST(VulkanDeviceAdapters, AdapterListShowsLavapipeAndUnloadsTheLibrary)
{
  ASSERT_TRUE(HasLavapipeAndValidationLayers());
  ASSERT_FALSE(Vulkan::IsVulkanLibraryLoaded());

  const std::vector<GPUDevice::AdapterInfo> adapters = GPUDevice::GetAdapterListForAPI(RenderAPI::Vulkan);
  EXPECT_FALSE(Vulkan::IsVulkanLibraryLoaded());

  const auto it = std::find_if(adapters.begin(), adapters.end(),
                               [](const GPUDevice::AdapterInfo& ai) { return ai.name.starts_with("llvmpipe"); });
  // Must be fatal, because the iterator is dereferenced from here on.
  ASSERT_NE(it, adapters.end());
  EXPECT_TRUE(GPUDevice::IsSoftwareAdapter(it->name));
  EXPECT_TRUE(it->fullscreen_modes.empty());

  // The limits as the driver reports them.
  Error error;
  ASSERT_TRUE(Vulkan::LoadVulkanLibrary(&error));
  VulkanDevice::OptionalExtensions oe = {};
  const VkInstance instance = VulkanDevice::CreateVulkanInstance(WindowInfo(), &oe, false, false);
  ASSERT_NE(instance, VK_NULL_HANDLE);
  ASSERT_TRUE(Vulkan::LoadVulkanInstanceFunctions(instance));
  for (const auto& [pd, info] : VulkanDevice::EnumerateGPUs(instance))
  {
    // Names within one list are unique, so at most one adapter passes this check.
    if (info.name != it->name)
      continue;
    VkPhysicalDeviceProperties props;
    Vulkan::vkGetPhysicalDeviceProperties(pd, &props);
    EXPECT_EQ(it->max_texture_size, std::min(props.limits.maxImageDimension2D, props.limits.maxFramebufferWidth));
  }
  // The instance goes before the library, whose code is needed to destroy it.
  Vulkan::vkDestroyInstance(instance, nullptr);
  Vulkan::UnloadVulkanLibrary();
}

TEST_F(VulkanLavapipeTest, SurfacelessInstanceAsksForNoSurfaceExtensions)
{
  VulkanDevice::ExtensionList list;
  VulkanDevice::OptionalExtensions oe = {};
  // Set to true beforehand so that the check below shows the selection clearing it, not merely
  // leaving it at false.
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
  // Keeps the real function, so that the replacement below can record the arguments and then pass
  // the call on. The variables are static because a lambda without captures can still reach them.
  s_real_create = Vulkan::vkCreateInstance;
  Vulkan::vkCreateInstance = [](const VkInstanceCreateInfo* ci, const VkAllocationCallbacks* cb, VkInstance* inst)
  {
    // Copied into strings, since the pointers are only sure to be valid during the call.
    s_app_name = ci->pApplicationInfo->pApplicationName;
    s_engine_name = ci->pApplicationInfo->pEngineName;
    s_api_version = ci->pApplicationInfo->apiVersion;
    return s_real_create(ci, cb, inst);
  };

  ScopedLogRecorder log;
  CreateInstance(true);
  // Put back as soon as the instance exists, so that no later creation goes through the recording
  // function.
  Vulkan::vkCreateInstance = s_real_create;
  EXPECT_EQ(s_app_name, "Quellbrook");
  EXPECT_EQ(s_engine_name, "Quellbrook");
  EXPECT_EQ(s_api_version, VK_MAKE_API_VERSION(0, 1, 1, 0));

  bool found = false;
  for (const auto& msg : log.GetMessages())
  {
    // The patch number of the supported version depends on the installed library, so only the text
    // around it is compared.
    if (msg.text.starts_with("Supported instance version: 1.3.") && msg.text.ends_with(", requesting version 1.1.0"))
      found = (msg.level == LOGLEVEL_INFO);
  }
  EXPECT_TRUE(found);
}

// Walks through the set-up in order with a real driver: instance, adapter, logical device,
// allocator, one buffer, and then everything back in reverse.
TEST_F(VulkanLavapipeTest, LogicalDeviceAndAllocatorComeUpAndGoCleanly)
{
  CreateInstance(true);
  const VkPhysicalDevice pd = FindLavapipe();
  ASSERT_NE(pd, VK_NULL_HANDLE);

  TestVulkanDevice dev;
  Access::SetInstance(dev, m_instance);
  Access::SetPhysicalDevice(dev, pd);
  Access::SetDebugDevice(dev, true);
  // Full start-up is bypassed, so the instance, the adapter and its properties are filled in by
  // hand. Extension selection relies on the vendor ID and API version in them.
  Vulkan::vkGetPhysicalDeviceProperties(pd, &Access::Properties(dev));

  ScopedLogRecorder log;
  Error error;
  ASSERT_TRUE(dev.CreateDevice(VK_NULL_HANDLE, true, 0, &error)) << error.GetDescription();
  ASSERT_NE(dev.GetVulkanDevice(), VK_NULL_HANDLE);
  EXPECT_NE(dev.GetGraphicsQueue(), VK_NULL_HANDLE);
  // The null surface passed above means that there is nothing to present to, so no present queue
  // is fetched.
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
    // Keeps the name up to the first space and drops the verdict, so the comparison checks which
    // extensions are listed and in what order, whether or not this driver supports them.
    if (msg.text.ends_with(" is supported") || msg.text.ends_with(" is NOT supported"))
      lines.push_back(msg.text.substr(0, msg.text.find(' ')));
  }
  EXPECT_THAT(lines, ::testing::ElementsAreArray(order));
  EXPECT_TRUE(log.Contains("VK_EXT_swapchain_maintenance1 is NOT supported"));
  EXPECT_TRUE(log.Contains("VK_KHR_maintenance5 is NOT supported"));

  // Needs the logical device created above, so it can't be moved before CreateDevice.
  ASSERT_TRUE(dev.CreateAllocator());
  bool found = false;
  for (const auto& msg : log.GetMessages())
  {
    // The device may support a later version, but the allocator has to be told the 1.1.0 that the
    // instance was created with.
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
  // Keeps the memory mapped for the allocation's whole life, so mapping and unmapping are
  // exercised by this one round as well.
  aci.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT;
  VkBuffer buffer;
  VmaAllocation allocation;
  ASSERT_EQ(vmaCreateBuffer(dev.GetAllocator(), &bci, &aci, &buffer, &allocation, nullptr), VK_SUCCESS);
  vmaDestroyBuffer(dev.GetAllocator(), buffer, allocation);

  // The allocator holds device memory and must go before the device, and the device must go before
  // TearDown destroys the instance.
  dev.DestroyAllocator();
  Vulkan::vkDestroyDevice(Access::Device(dev), nullptr);
  // Leaves no stale handle in dev, which is still alive until the end of the test.
  Access::Device(dev) = VK_NULL_HANDLE;
}
