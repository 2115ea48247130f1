/*
 * Runs the GPU device on Vulkan: it picks an instance, adapter, queues and extensions, creates the
 * pools, layouts and streaming buffers, and records draws into a ring of command buffer slots.
 * Setters store state and raise dirty flags; before a draw, PreDrawCheck() opens a render pass and
 * binds whatever is dirty. Each slot gets a rising fence counter, and deferred destructions run
 * once the counter they were queued under has completed. When streaming memory or descriptor sets
 * run out, the slot is submitted and work resumes in the next. Creation, teardown and adapter
 * listing hold the instance mutex.
 */
#include "util/gpu_device/vulkan/vulkan_device.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/string_util.h"

#include "util/gpu_device/vulkan/vulkan_builders.h"
#include "util/gpu_device/vulkan/vulkan_pipeline.h"
#include "util/gpu_device/vulkan/vulkan_swap_chain.h"
#include "util/gpu_device/vulkan/vulkan_texture.h"

#include <fmt/format.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

LOG_CHANNEL(VulkanDevice);

// Every Vulkan command goes through the loader's pointers.
using namespace Vulkan;

// Serializes loading and unloading of the Vulkan library, and creation and destruction of instance
// and device. It is not recursive: code that already holds it must use CreateDeviceLocked(),
// DestroyDeviceLocked() or the EnumerateGPUs() overload that takes an instance.
static std::mutex s_instance_mutex;
bool VulkanDevice::s_test_disable_dynamic_rendering = false;
bool VulkanDevice::s_test_disable_push_descriptors = false;
// When set, the instance comes from here, along with optional choices such as the physical device,
// surface, extra device extensions and queue lock callbacks. Device creation reads it, and so does
// each later submission, so it has to be set before CreateDevice() and must stay in place until
// the device is destroyed.
static std::optional<VulkanDevice::HostContext> s_host_context;

// Indexed by the numeric value of GPUTexture::Format, so the rows must keep the order of that
// enumeration. Adding a format means adding a row at the same position.
const std::array<VkFormat, VulkanDevice::NUM_TEXTURE_FORMATS> VulkanDevice::TEXTURE_FORMAT_MAPPING = {{
    VK_FORMAT_UNDEFINED,                // Unknown
    VK_FORMAT_R8G8B8A8_UNORM,           // RGBA8
    VK_FORMAT_B8G8R8A8_UNORM,           // BGRA8
    VK_FORMAT_R5G6B5_UNORM_PACK16,      // RGB565
    VK_FORMAT_R5G5B5A1_UNORM_PACK16,    // RGB5551
    VK_FORMAT_R8_UNORM,                 // R8
    VK_FORMAT_D16_UNORM,                // D16
    VK_FORMAT_D24_UNORM_S8_UINT,        // D24S8
    VK_FORMAT_D32_SFLOAT,               // D32F
    VK_FORMAT_D32_SFLOAT_S8_UINT,       // D32FS8S
    VK_FORMAT_R16_UNORM,                // R16
    VK_FORMAT_R16_SINT,                 // R16I
    VK_FORMAT_R16_UINT,                 // R16U
    VK_FORMAT_R16_SFLOAT,               // R16F
    VK_FORMAT_R32_SINT,                 // R32I
    VK_FORMAT_R32_UINT,                 // R32U
    VK_FORMAT_R32_SFLOAT,               // R32F
    VK_FORMAT_R8G8_UNORM,               // RG8
    VK_FORMAT_R16G16_UNORM,             // RG16
    VK_FORMAT_R16G16_SFLOAT,            // RG16F
    VK_FORMAT_R32G32_SFLOAT,            // RG32F
    VK_FORMAT_R16G16B16A16_UNORM,       // RGBA16
    VK_FORMAT_R16G16B16A16_SFLOAT,      // RGBA16F
    VK_FORMAT_R32G32B32A32_SFLOAT,      // RGBA32F
    VK_FORMAT_A2R10G10B10_UNORM_PACK32, // RGB10A2
}};

VulkanDevice::VulkanDevice() = default;

// DestroyDevice() must have run before the object is deleted, since the destructor releases no
// Vulkan object itself. The present thread is still joined here, because destroying a joinable
// std::thread ends the program.
VulkanDevice::~VulkanDevice()
{
  Assert(m_device == VK_NULL_HANDLE);
  StopPresentThread();
}

std::mutex& VulkanDevice::GetInstanceMutex()
{
  return s_instance_mutex;
}

void VulkanDevice::SetHostContext(std::optional<HostContext> context)
{
  s_host_context = std::move(context);
}

const std::optional<VulkanDevice::HostContext>& VulkanDevice::GetHostContext()
{
  return s_host_context;
}

// Searches the mapping table backwards, from Vulkan format to index. The first matching row wins,
// and a format that is not in the table comes back as Unknown.
GPUTexture::Format VulkanDevice::GetFormatForVkFormat(VkFormat format)
{
  for (u32 i = 0; i < NUM_TEXTURE_FORMATS; i++)
  {
    if (TEXTURE_FORMAT_MAPPING[i] == format)
      return static_cast<GPUTexture::Format>(i);
  }

  return GPUTexture::Format::Unknown;
}

static bool ContainsExtension(std::span<const VkExtensionProperties> available, const char* name)
{
  return std::any_of(available.begin(), available.end(),
                     [name](const VkExtensionProperties& p) { return std::strcmp(p.extensionName, name) == 0; });
}

// Fills extension_list with the instance extensions to enable and records in oe which optional
// ones were found. It fails when the query fails, when the driver lists nothing, or when a window
// needs VK_KHR_surface and it is missing; a missing optional extension only leaves its flag false.
bool VulkanDevice::SelectInstanceExtensions(ExtensionList* extension_list, const WindowInfo& wi, OptionalExtensions* oe,
                                            bool enable_debug_utils)
{
  u32 extension_count = 0;
  VkResult res = vkEnumerateInstanceExtensionProperties(nullptr, &extension_count, nullptr);
  if (res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkEnumerateInstanceExtensionProperties failed: ");
    return false;
  }

  if (extension_count == 0)
  {
    ERROR_LOG("Vulkan: No extensions supported by instance.");
    return false;
  }

  std::vector<VkExtensionProperties> available_extension_list(extension_count);
  // The count was read in a separate call and can change in between. VK_INCOMPLETE means there are
  // now more entries than the vector holds, and the ones that fit are still usable.
  res = vkEnumerateInstanceExtensionProperties(nullptr, &extension_count, available_extension_list.data());
  if (res != VK_SUCCESS && res != VK_INCOMPLETE)
  {
    LOG_VULKAN_ERROR(res, "vkEnumerateInstanceExtensionProperties failed: ");
    return false;
  }
  // If the second call reported fewer entries than the first, the unused tail is cut off so that
  // it is not searched.
  available_extension_list.resize(std::min<size_t>(extension_count, available_extension_list.size()));

  // Testing for an extension also enables it: a hit appends the name to the list. Each name should
  // therefore be asked for once, and only if it is wanted. The stored pointers are the string
  // literals behind the extension macros, so they outlive the list.
  const auto SupportsExtension = [&available_extension_list, extension_list](const char* name, bool required)
  {
    if (ContainsExtension(available_extension_list, name))
    {
      DEV_LOG("Enabling extension: {}", name);
      extension_list->push_back(name);
      return true;
    }

    if (required)
      ERROR_LOG("Vulkan: Missing required extension {}.", name);

    return false;
  };

  // A macOS window would also need VK_EXT_metal_surface; there are none here.
  if (!wi.IsSurfaceless() && !SupportsExtension(VK_KHR_SURFACE_EXTENSION_NAME, true))
    return false;

  if (enable_debug_utils && !SupportsExtension(VK_EXT_DEBUG_UTILS_EXTENSION_NAME, false))
    WARNING_LOG("Vulkan: Debug report requested, but extension is not available.");

  // It builds on VK_KHR_surface, which a surfaceless window does not enable.
  if (!wi.IsSurfaceless())
    SupportsExtension(VK_KHR_GET_SURFACE_CAPABILITIES_2_EXTENSION_NAME, false);

  // This is only the instance half. SelectDeviceExtensions() later keeps the flag only if the
  // device offers the swapchain extension too.
  oe->vk_ext_swapchain_maintenance1 =
      (!wi.IsSurfaceless() && SupportsExtension(VK_EXT_SURFACE_MAINTENANCE_1_EXTENSION_NAME, false));
  oe->vk_khr_get_physical_device_properties2 =
      SupportsExtension(VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME, false);

  return true;
}

// Returns a null handle on failure, after logging, and leaves the caller to decide whether to try
// again without debugging. The extension flags written to oe belong to this attempt.
VkInstance VulkanDevice::CreateVulkanInstance(const WindowInfo& wi, OptionalExtensions* oe, bool enable_debug_utils,
                                              bool enable_validation_layer)
{
  ExtensionList enabled_extensions;
  if (!SelectInstanceExtensions(&enabled_extensions, wi, oe, enable_debug_utils))
    return VK_NULL_HANDLE;

  // vkEnumerateInstanceVersion arrived with Vulkan 1.1, so a loader without it is a 1.0 loader and
  // the starting value stands.
  u32 maxApiVersion = VK_API_VERSION_1_0;
  if (vkEnumerateInstanceVersion)
  {
    // A failed call may leave the variable in any state, which is why it is put back to 1.0 below.
    const VkResult res = vkEnumerateInstanceVersion(&maxApiVersion);
    if (res != VK_SUCCESS)
    {
      LOG_VULKAN_ERROR(res, "vkEnumerateInstanceVersion() failed: ");
      maxApiVersion = VK_API_VERSION_1_0;
    }
  }
  else
  {
    WARNING_LOG("Driver does not provide vkEnumerateInstanceVersion().");
  }

  // Nothing here needs more than 1.1.
  const u32 apiVersion = std::min(maxApiVersion, VK_MAKE_API_VERSION(0, 1, 1, 0));
  INFO_LOG("Supported instance version: {}.{}.{}, requesting version {}.{}.{}", VK_API_VERSION_MAJOR(maxApiVersion),
           VK_API_VERSION_MINOR(maxApiVersion), VK_API_VERSION_PATCH(maxApiVersion), VK_API_VERSION_MAJOR(apiVersion),
           VK_API_VERSION_MINOR(apiVersion), VK_API_VERSION_PATCH(apiVersion));

  VkApplicationInfo app_info = {};
  app_info.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app_info.pApplicationName = "Quellbrook";
  app_info.applicationVersion = VK_MAKE_VERSION(0, 1, 0);
  app_info.pEngineName = "Quellbrook";
  app_info.engineVersion = VK_MAKE_VERSION(0, 1, 0);
  app_info.apiVersion = apiVersion;

  VkInstanceCreateInfo instance_create_info = {};
  instance_create_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  instance_create_info.pApplicationInfo = &app_info;
  instance_create_info.enabledExtensionCount = static_cast<u32>(enabled_extensions.size());
  instance_create_info.ppEnabledExtensionNames = enabled_extensions.data();

  static constexpr const char* layer_names[] = {"VK_LAYER_KHRONOS_validation"};
  // A missing layer makes vkCreateInstance fail as a whole, which is why CreateDeviceLocked()
  // repeats the call without it.
  if (enable_validation_layer)
  {
    instance_create_info.enabledLayerCount = 1;
    instance_create_info.ppEnabledLayerNames = layer_names;
  }

  VkInstance instance;
  const VkResult res = vkCreateInstance(&instance_create_info, nullptr, &instance);
  if (res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkCreateInstance failed: ");
    return VK_NULL_HANDLE;
  }

  return instance;
}

// Adapters are chosen by name, so two equal cards need different names. The first keeps its name
// and later ones get a number: "GPU", "GPU", "GPU" becomes "GPU", "GPU (2)", "GPU (3)".
void VulkanDevice::MakeAdapterNamesUnique(std::vector<AdapterInfo>* adapters)
{
  for (size_t i = 0; i < adapters->size(); i++)
  {
    // Only the entries before i are compared. Those are final by now, while later ones are handled
    // when their own turn comes.
    const auto name_taken = [adapters, i](const std::string& name)
    {
      for (size_t j = 0; j < i; j++)
      {
        if ((*adapters)[j].name == name)
          return true;
      }
      return false;
    };

    AdapterInfo& ai = (*adapters)[i];
    if (!name_taken(ai.name))
      continue;

    std::string new_name;
    // Counting starts at 2 because the unnumbered entry stands for the first. The loop also steps
    // past a suffix that an earlier adapter already has: for the third "GPU", "GPU (2)" is taken
    // and "GPU (3)" is used.
    u32 num = 2;
    do
    {
      new_name = fmt::format("{} ({})", ai.name, num);
      num++;
    } while (name_taken(new_name));
    ai.name = std::move(new_name);
  }
}

// Lists the physical devices of an instance whose functions are already loaded, together with the
// name and limits shown to the user. It takes no lock, so callers that hold the instance mutex can
// use it. An empty list means that nothing was found or that a query failed.
VulkanDevice::GPUList VulkanDevice::EnumerateGPUs(VkInstance instance)
{
  GPUList gpus;

  u32 gpu_count = 0;
  VkResult res = vkEnumeratePhysicalDevices(instance, &gpu_count, nullptr);
  if ((res != VK_SUCCESS && res != VK_INCOMPLETE) || gpu_count == 0)
  {
    LOG_VULKAN_ERROR(res, "vkEnumeratePhysicalDevices (1) failed: ");
    return gpus;
  }

  std::vector<VkPhysicalDevice> physical_devices(gpu_count);
  const u32 first_count = gpu_count;
  // As with the extension lists, VK_INCOMPLETE still delivers as many devices as the vector can
  // hold.
  res = vkEnumeratePhysicalDevices(instance, &gpu_count, physical_devices.data());
  if (res == VK_INCOMPLETE)
  {
    WARNING_LOG("First vkEnumeratePhysicalDevices() call returned {} devices, but second returned {}", first_count,
                gpu_count);
  }
  else if (res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkEnumeratePhysicalDevices (2) failed: ");
    return gpus;
  }
  // Drops null handles left at the end when the second call returned fewer devices than the first.
  physical_devices.resize(std::min(first_count, gpu_count));

  std::vector<AdapterInfo> infos;
  infos.reserve(physical_devices.size());
  for (VkPhysicalDevice device : physical_devices)
  {
    VkPhysicalDeviceProperties props = {};
    vkGetPhysicalDeviceProperties(device, &props);

    VkPhysicalDeviceFeatures available_features = {};
    vkGetPhysicalDeviceFeatures(device, &available_features);

    AdapterInfo ai;
    ai.name = props.deviceName;
    // A texture may have to serve as a render target, so the framebuffer limit counts as well as
    // the image limit.
    ai.max_texture_size = std::min(props.limits.maxFramebufferWidth, props.limits.maxImageDimension2D);
    ai.max_multisamples = GetMaxMultisamples(device, props);
    ai.supports_sample_shading = available_features.sampleRateShading;
    infos.push_back(std::move(ai));
  }

  MakeAdapterNamesUnique(&infos);

  // infos was filled in the order of physical_devices, and renaming does not reorder it, so equal
  // indices still belong to the same adapter.
  gpus.reserve(infos.size());
  for (size_t i = 0; i < infos.size(); i++)
    gpus.emplace_back(physical_devices[i], std::move(infos[i]));

  return gpus;
}

// Takes the instance mutex itself and must not be called by code that holds it. Without a running
// Vulkan device it loads the library, makes a temporary instance with no window, lists the
// adapters and takes everything down again.
VulkanDevice::GPUList VulkanDevice::EnumerateGPUs()
{
  GPUList ret;
  std::unique_lock lock(s_instance_mutex);

  // Borrow the running device's instance rather than loading the library twice.
  if (g_gpu_device && g_gpu_device->GetRenderAPI() == RenderAPI::Vulkan && Vulkan::IsVulkanLibraryLoaded())
  {
    ret = EnumerateGPUs(static_cast<VulkanDevice*>(g_gpu_device.get())->m_instance);
  }
  else
  {
    if (Vulkan::LoadVulkanLibrary(nullptr))
    {
      OptionalExtensions oe = {};
      // An empty WindowInfo stands for no window here, so no surface extension is demanded;
      // debugging is left off because the instance lives only for the query.
      const VkInstance instance = CreateVulkanInstance(WindowInfo(), &oe, false, false);
      if (instance != VK_NULL_HANDLE)
      {
        if (Vulkan::LoadVulkanInstanceFunctions(instance))
          ret = EnumerateGPUs(instance);

        // The instance is destroyed even when its functions could not all be loaded, and before
        // the library that contains the destroy function is unloaded.
        vkDestroyInstance(instance, nullptr);
      }

      Vulkan::UnloadVulkanLibrary();
    }
  }

  return ret;
}

// Keeps the adapter descriptions and drops the physical device handles, which belong to an
// instance that may already have been destroyed when the list returns.
GPUDevice::AdapterInfoList VulkanDevice::GetAdapterList()
{
  AdapterInfoList ret;
  GPUList gpus = EnumerateGPUs();
  ret.reserve(gpus.size());
  for (auto& [physical_device, adapter_info] : gpus)
    ret.push_back(std::move(adapter_info));
  return ret;
}

// Intersects four masks: the device's framebuffer limits for color and depth, and what optimal 2D
// RGBA8 and D32F attachments support. If color allows 1, 2, 4 and 8 samples but depth allows only
// 1 and 4, the result is 1 and 4, since both attachments of a pass use the same count.
VkSampleCountFlags VulkanDevice::GetMultisampleCounts(VkPhysicalDevice physical_device,
                                                      const VkPhysicalDeviceProperties& properties)
{
  // A failed query leaves its record zeroed, which allows no sample counts.
  VkImageFormatProperties color_properties = {};
  vkGetPhysicalDeviceImageFormatProperties(physical_device, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D,
                                           VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0,
                                           &color_properties);
  VkImageFormatProperties depth_properties = {};
  vkGetPhysicalDeviceImageFormatProperties(physical_device, VK_FORMAT_D32_SFLOAT, VK_IMAGE_TYPE_2D,
                                           VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 0,
                                           &depth_properties);

  return properties.limits.framebufferColorSampleCounts & properties.limits.framebufferDepthSampleCounts &
         color_properties.sampleCounts & depth_properties.sampleCounts;
}

// Tests from the largest count down, so the first hit is the maximum. An empty mask yields 1,
// meaning no multisampling.
u32 VulkanDevice::GetMaxMultisamples(VkPhysicalDevice physical_device, const VkPhysicalDeviceProperties& properties)
{
  const VkSampleCountFlags combined_properties = GetMultisampleCounts(physical_device, properties);
  if (combined_properties & VK_SAMPLE_COUNT_64_BIT)
    return 64;
  else if (combined_properties & VK_SAMPLE_COUNT_32_BIT)
    return 32;
  else if (combined_properties & VK_SAMPLE_COUNT_16_BIT)
    return 16;
  else if (combined_properties & VK_SAMPLE_COUNT_8_BIT)
    return 8;
  else if (combined_properties & VK_SAMPLE_COUNT_4_BIT)
    return 4;
  else if (combined_properties & VK_SAMPLE_COUNT_2_BIT)
    return 2;
  else
    return 1;
}

// Fetches the extension list of the chosen physical device and passes it to the overload below,
// which makes the decisions. Errors go to the log and to the caller's error object.
bool VulkanDevice::SelectDeviceExtensions(ExtensionList* extension_list, bool enable_surface, Error* error)
{
  u32 extension_count = 0;
  VkResult res = vkEnumerateDeviceExtensionProperties(m_physical_device, nullptr, &extension_count, nullptr);
  if (res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkEnumerateDeviceExtensionProperties failed: ");
    Vulkan::SetErrorObject(error, "vkEnumerateDeviceExtensionProperties failed: ", res);
    return false;
  }

  if (extension_count == 0)
  {
    ERROR_LOG("No extensions supported by device.");
    Error::SetStringView(error, "No extensions supported by device.");
    return false;
  }

  std::vector<VkExtensionProperties> available_extension_list(extension_count);
  res = vkEnumerateDeviceExtensionProperties(m_physical_device, nullptr, &extension_count,
                                             available_extension_list.data());
  if (res != VK_SUCCESS && res != VK_INCOMPLETE)
  {
    LOG_VULKAN_ERROR(res, "vkEnumerateDeviceExtensionProperties failed: ");
    Vulkan::SetErrorObject(error, "vkEnumerateDeviceExtensionProperties failed: ", res);
    return false;
  }
  available_extension_list.resize(std::min<size_t>(extension_count, available_extension_list.size()));

  return SelectDeviceExtensions(extension_list, available_extension_list, enable_surface, error);
}

// Decides which device extensions to enable and sets the matching flags in m_optional_extensions.
// The flags are provisional: ProcessDeviceExtensions() clears those whose feature or limit turns
// out to be missing. extension_list may already hold names from the host context, which are kept.
bool VulkanDevice::SelectDeviceExtensions(ExtensionList* extension_list,
                                          std::span<const VkExtensionProperties> available, bool enable_surface,
                                          Error* error)
{
  // As for the instance, a hit enables the extension. Unlike there, a name that is already on the
  // list is not added again, and a missing required extension is also reported through the error
  // object.
  const auto SupportsExtension = [available, extension_list, error](const char* name, bool required)
  {
    if (ContainsExtension(available, name))
    {
      // The host context may already demand it.
      if (std::none_of(extension_list->begin(), extension_list->end(),
                       [name](const char* existing) { return std::strcmp(existing, name) == 0; }))
      {
        DEV_LOG("Enabling extension: {}", name);
        extension_list->push_back(name);
      }

      return true;
    }

    if (required)
    {
      ERROR_LOG("Vulkan: Missing required extension {}.", name);
      Error::SetStringFmt(error, "Missing required extension {}.", name);
    }

    return false;
  };

  // Presenting to a surface is impossible without a swap chain, so this is the one extension whose
  // absence makes the selection fail.
  if (enable_surface && !SupportsExtension(VK_KHR_SWAPCHAIN_EXTENSION_NAME, true))
    return false;

  OptionalExtensions& oe = m_optional_extensions;
  oe.vk_ext_memory_budget = SupportsExtension(VK_EXT_MEMORY_BUDGET_EXTENSION_NAME, false);
  // Either name will do. The second is only asked for when the first is absent, because || stops
  // at the first hit.
  oe.vk_ext_rasterization_order_attachment_access =
      SupportsExtension(VK_EXT_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_EXTENSION_NAME, false) ||
      SupportsExtension(VK_ARM_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_EXTENSION_NAME, false);
  oe.vk_khr_get_memory_requirements2 = SupportsExtension(VK_KHR_GET_MEMORY_REQUIREMENTS_2_EXTENSION_NAME, false);
  oe.vk_khr_bind_memory2 = SupportsExtension(VK_KHR_BIND_MEMORY_2_EXTENSION_NAME, false);
  oe.vk_khr_dedicated_allocation = SupportsExtension(VK_KHR_DEDICATED_ALLOCATION_EXTENSION_NAME, false);
  oe.vk_khr_driver_properties = SupportsExtension(VK_KHR_DRIVER_PROPERTIES_EXTENSION_NAME, false);

  // Dynamic rendering needs all three; the ones found before a missing one stay enabled.
  oe.vk_khr_dynamic_rendering = SupportsExtension(VK_KHR_DEPTH_STENCIL_RESOLVE_EXTENSION_NAME, false) &&
                                SupportsExtension(VK_KHR_CREATE_RENDERPASS_2_EXTENSION_NAME, false) &&
                                SupportsExtension(VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME, false);
  // Local read extends dynamic rendering, so it is not even looked up when the base extension is
  // missing.
  oe.vk_khr_dynamic_rendering_local_read =
      oe.vk_khr_dynamic_rendering && SupportsExtension(VK_KHR_DYNAMIC_RENDERING_LOCAL_READ_EXTENSION_NAME, false);
  oe.vk_khr_push_descriptor = SupportsExtension(VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME, false);

  // Opt-in through the environment: a variable that is unset or cannot be read as a bool leaves
  // the extension alone.
  if (const char* val = std::getenv("USE_NON_SEMANTIC_DEBUG_INFO");
      val && StringUtil::FromChars<bool>(val).value_or(false))
  {
    oe.vk_khr_shader_non_semantic_info = SupportsExtension(VK_KHR_SHADER_NON_SEMANTIC_INFO_EXTENSION_NAME, false);
  }

  oe.vk_ext_external_memory_host = SupportsExtension(VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME, false);

  // On entry the flag holds the result of the instance extension check; the device extension needs
  // both.
  oe.vk_ext_swapchain_maintenance1 =
      oe.vk_ext_swapchain_maintenance1 && SupportsExtension(VK_EXT_SWAPCHAIN_MAINTENANCE_1_EXTENSION_NAME, false);

  // Tied to dynamic rendering because raster order views are only drawn on that path, where the
  // targets are bound as storage images and not as attachments.
  oe.vk_ext_fragment_shader_interlock =
      oe.vk_khr_dynamic_rendering && SupportsExtension(VK_EXT_FRAGMENT_SHADER_INTERLOCK_EXTENSION_NAME, false);

  // Dynamic rendering and push descriptors are broken on these drivers; the extensions stay enabled.
  if (IsBrokenMobileDriver())
  {
    if (oe.vk_khr_dynamic_rendering)
    {
      oe.vk_khr_dynamic_rendering = false;
      oe.vk_khr_dynamic_rendering_local_read = false;
      oe.vk_ext_fragment_shader_interlock = false;
      WARNING_LOG("Disabling VK_KHR_dynamic_rendering on broken mobile driver.");
    }
    if (oe.vk_khr_push_descriptor)
    {
      oe.vk_khr_push_descriptor = false;
      WARNING_LOG("Disabling VK_KHR_push_descriptor on broken mobile driver.");
    }
  }

  if (m_device_properties.apiVersion >= VK_API_VERSION_1_1)
    oe.vk_khr_maintenance4 = SupportsExtension(VK_KHR_MAINTENANCE_4_EXTENSION_NAME, false);

  // Tests take the paths that lavapipe's extensions would skip.
  if (s_test_disable_dynamic_rendering)
  {
    oe.vk_khr_dynamic_rendering = false;
    oe.vk_khr_dynamic_rendering_local_read = false;
    oe.vk_ext_fragment_shader_interlock = false;
  }
  if (s_test_disable_push_descriptors)
    oe.vk_khr_push_descriptor = false;

  return true;
}

bool VulkanDevice::IsDeviceNVIDIA() const
{
  return (m_device_properties.vendorID == 0x10DE);
}

bool VulkanDevice::IsDeviceAMD() const
{
  return (m_device_properties.vendorID == 0x1002);
}

bool VulkanDevice::IsDeviceAdreno() const
{
  // Turnip is fine, Qualcomm's own driver is not.
  return ((m_device_properties.vendorID == 0x5143 && m_device_driver_properties.driverID != VK_DRIVER_ID_MESA_TURNIP) ||
          m_device_driver_properties.driverID == VK_DRIVER_ID_QUALCOMM_PROPRIETARY);
}

bool VulkanDevice::IsDeviceMali() const
{
  return (m_device_properties.vendorID == 0x13B5 ||
          m_device_driver_properties.driverID == VK_DRIVER_ID_ARM_PROPRIETARY);
}

bool VulkanDevice::IsDeviceImgTec() const
{
  return (m_device_properties.vendorID == 0x1010 ||
          m_device_driver_properties.driverID == VK_DRIVER_ID_IMAGINATION_PROPRIETARY);
}

bool VulkanDevice::IsBrokenMobileDriver() const
{
  return (IsDeviceAdreno() || IsDeviceMali() || IsDeviceImgTec());
}

// Chooses queue families, gathers extensions and features, creates the logical device and fetches
// its queues. m_physical_device and m_device_properties must be set before. On failure it may
// leave a half-initialized device behind, which the public CreateDevice() clears up through
// DestroyDeviceLocked().
bool VulkanDevice::CreateDevice(VkSurfaceKHR surface, bool enable_validation_layer, FeatureMask disabled_features,
                                Error* error)
{
  u32 queue_family_count;
  vkGetPhysicalDeviceQueueFamilyProperties(m_physical_device, &queue_family_count, nullptr);
  if (queue_family_count == 0)
  {
    ERROR_LOG("No queue families found on specified vulkan physical device.");
    Error::SetStringView(error, "No queue families found on specified vulkan physical device.");
    return false;
  }

  std::vector<VkQueueFamilyProperties> queue_family_properties(queue_family_count);
  vkGetPhysicalDeviceQueueFamilyProperties(m_physical_device, &queue_family_count, queue_family_properties.data());
  DEV_LOG("{} vulkan queue families", queue_family_count);

  // The count serves as the "not found" value, since valid indices are all below it.
  m_graphics_queue_family_index = queue_family_count;
  m_present_queue_family_index = queue_family_count;
  if (surface != VK_NULL_HANDLE)
  {
    for (u32 i = 0; i < queue_family_count; i++)
    {
      // A graphics family is taken over even if it cannot present, as a fallback. With family 0
      // graphics only and family 1 able to do both, the walk goes on past 0 and ends with 1 for
      // both roles. With family 0 graphics only and family 1 present only, it ends with 0 and 1.
      const bool graphics_supported = queue_family_properties[i].queueFlags & VK_QUEUE_GRAPHICS_BIT;
      if (graphics_supported)
        m_graphics_queue_family_index = i;

      VkBool32 present_supported;
      const VkResult res = vkGetPhysicalDeviceSurfaceSupportKHR(m_physical_device, i, surface, &present_supported);
      if (res != VK_SUCCESS)
      {
        LOG_VULKAN_ERROR(res, "vkGetPhysicalDeviceSurfaceSupportKHR failed: ");
        Vulkan::SetErrorObject(error, "vkGetPhysicalDeviceSurfaceSupportKHR failed: ", res);
        return false;
      }

      if (present_supported)
      {
        m_present_queue_family_index = i;

        // The first family that does both ends the walk.
        if (graphics_supported)
          break;
      }
    }
  }
  else
  {
    // Without a surface nothing is presented, so the first graphics family is enough and the
    // present index stays at its "not found" value.
    for (u32 i = 0; i < queue_family_count; i++)
    {
      if (queue_family_properties[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)
      {
        m_graphics_queue_family_index = i;
        break;
      }
    }
  }

  if (m_graphics_queue_family_index == queue_family_count)
  {
    ERROR_LOG("Vulkan: Failed to find an acceptable graphics queue.");
    Error::SetStringView(error, "Vulkan: Failed to find an acceptable graphics queue.");
    return false;
  }
  if (surface != VK_NULL_HANDLE && m_present_queue_family_index == queue_family_count)
  {
    ERROR_LOG("Vulkan: Failed to find an acceptable present queue.");
    Error::SetStringView(error, "Vulkan: Failed to find an acceptable present queue.");
    return false;
  }

  // Vulkan wants one priority per queue. Only one queue is requested from each family, so a single
  // entry serves both requests.
  static constexpr float queue_priorities[] = {1.0f};
  std::array<VkDeviceQueueCreateInfo, 2> queue_infos = {};
  u32 num_queue_infos = 1;
  queue_infos[0].sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue_infos[0].queueFamilyIndex = m_graphics_queue_family_index;
  queue_infos[0].queueCount = 1;
  queue_infos[0].pQueuePriorities = queue_priorities;
  // A family may appear only once in the request. The second entry is therefore added only when
  // presenting uses a different family.
  if (surface != VK_NULL_HANDLE && m_graphics_queue_family_index != m_present_queue_family_index)
  {
    queue_infos[1].sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue_infos[1].queueFamilyIndex = m_present_queue_family_index;
    queue_infos[1].queueCount = 1;
    queue_infos[1].pQueuePriorities = queue_priorities;
    num_queue_infos++;
  }

  ExtensionList enabled_extensions;
  // The host's extensions go in first, and SelectDeviceExtensions() then adds to them without
  // repeating a name.
  if (s_host_context.has_value())
    enabled_extensions = s_host_context->device_extensions;
  if (!SelectDeviceExtensions(&enabled_extensions, surface != VK_NULL_HANDLE, error))
    return false;

  VkPhysicalDeviceFeatures available_features;
  vkGetPhysicalDeviceFeatures(m_physical_device, &available_features);

  // Starts from nothing and copies only the features that the renderer uses, each as the device
  // reports it. Vulkan rejects a device request for an unsupported feature, so none is set
  // unconditionally.
  VkPhysicalDeviceFeatures enabled_features = {};
  enabled_features.geometryShader = available_features.geometryShader;
  enabled_features.sampleRateShading = available_features.sampleRateShading;
  enabled_features.dualSrcBlend = available_features.dualSrcBlend;
  enabled_features.wideLines = available_features.wideLines;
  enabled_features.largePoints = available_features.largePoints;
  enabled_features.samplerAnisotropy = available_features.samplerAnisotropy;
  enabled_features.fragmentStoresAndAtomics = available_features.fragmentStoresAndAtomics;
  if (s_host_context.has_value())
  {
    // VkPhysicalDeviceFeatures consists only of VkBool32 members, so it can be walked as an array.
    // Or-ing keeps the renderer's own features and adds those the host demands.
    const VkBool32* required = reinterpret_cast<const VkBool32*>(&s_host_context->required_features);
    VkBool32* enabled = reinterpret_cast<VkBool32*>(&enabled_features);
    for (size_t i = 0; i < sizeof(VkPhysicalDeviceFeatures) / sizeof(VkBool32); i++)
      enabled[i] |= required[i];
  }

  // Validation comes from the instance layer: device layers are deprecated, and the loader warns about them.
  (void)enable_validation_layer;

  VkDeviceCreateInfo device_info = {};
  device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  device_info.queueCreateInfoCount = num_queue_infos;
  device_info.pQueueCreateInfos = queue_infos.data();
  device_info.enabledExtensionCount = static_cast<u32>(enabled_extensions.size());
  device_info.ppEnabledExtensionNames = enabled_extensions.data();
  // These are the core features; the extension features follow through the pNext chain built
  // below.
  device_info.pEnabledFeatures = &enabled_features;

  // The three values stand for color, depth and stencil access; only color is requested.
  VkPhysicalDeviceRasterizationOrderAttachmentAccessFeaturesEXT rasterization_order_access_feature = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_FEATURES_EXT, nullptr, VK_TRUE, VK_FALSE,
      VK_FALSE};
  VkPhysicalDeviceSwapchainMaintenance1FeaturesEXT swapchain_maintenance1_feature = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SWAPCHAIN_MAINTENANCE_1_FEATURES_EXT, nullptr, VK_TRUE};
  VkPhysicalDeviceDynamicRenderingFeatures dynamic_rendering_feature = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES, nullptr, VK_TRUE};
  VkPhysicalDeviceDynamicRenderingLocalReadFeaturesKHR dynamic_rendering_local_read_feature = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_LOCAL_READ_FEATURES_KHR, nullptr, VK_TRUE};
  // Of the three interlock modes only the middle one, pixel interlock, is requested.
  VkPhysicalDeviceFragmentShaderInterlockFeaturesEXT fragment_shader_interlock_feature = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADER_INTERLOCK_FEATURES_EXT, nullptr, VK_FALSE, VK_TRUE, VK_FALSE};

  // Each structure is linked only if its extension was enabled, because Vulkan does not accept
  // feature structures of extensions that are off. They are locals of this function, so they live
  // until vkCreateDevice has read them.
  if (m_optional_extensions.vk_ext_rasterization_order_attachment_access)
    Vulkan::AddPointerToChain(&device_info, &rasterization_order_access_feature);
  if (m_optional_extensions.vk_ext_swapchain_maintenance1)
    Vulkan::AddPointerToChain(&device_info, &swapchain_maintenance1_feature);
  if (m_optional_extensions.vk_khr_dynamic_rendering)
  {
    // The two structures that depend on dynamic rendering are nested here, so they cannot be
    // requested without it.
    Vulkan::AddPointerToChain(&device_info, &dynamic_rendering_feature);
    if (m_optional_extensions.vk_khr_dynamic_rendering_local_read)
      Vulkan::AddPointerToChain(&device_info, &dynamic_rendering_local_read_feature);
    if (m_optional_extensions.vk_ext_fragment_shader_interlock)
      Vulkan::AddPointerToChain(&device_info, &fragment_shader_interlock_feature);
  }

  VkResult res = vkCreateDevice(m_physical_device, &device_info, nullptr, &m_device);
  if (res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkCreateDevice failed: ");
    Vulkan::SetErrorObject(error, "vkCreateDevice failed: ", res);
    // The handle is not defined after a failure. Teardown tests it against null, so it must be
    // reset here.
    m_device = VK_NULL_HANDLE;
    return false;
  }

  if (!Vulkan::LoadVulkanDeviceFunctions(m_device))
  {
    Error::SetStringView(error, "Failed to load Vulkan device functions");
    return false;
  }

  // When both roles share a family, this and the next call fetch the same queue, index 0 of that
  // family.
  vkGetDeviceQueue(m_device, m_graphics_queue_family_index, 0, &m_graphics_queue);
  if (surface != VK_NULL_HANDLE)
    vkGetDeviceQueue(m_device, m_present_queue_family_index, 0, &m_present_queue);

  // All three conditions are needed: timestamps on graphics queues, at least one valid bit in this
  // family, and a nonzero tick length to convert to time. CreatePersistentDescriptorPool() creates
  // the query pool only if the flag is set.
  m_features.gpu_timing = (m_device_properties.limits.timestampComputeAndGraphics &&
                           queue_family_properties[m_graphics_queue_family_index].timestampValidBits > 0 &&
                           m_device_properties.limits.timestampPeriod > 0);
  DEV_LOG("GPU timing is {} (TS={} TS valid bits={}, TS period={})",
          m_features.gpu_timing ? "supported" : "not supported",
          static_cast<u32>(m_device_properties.limits.timestampComputeAndGraphics),
          queue_family_properties[m_graphics_queue_family_index].timestampValidBits,
          m_device_properties.limits.timestampPeriod);

  // Flags have to be settled before SetFeatures(), which derives renderer features from them.
  ProcessDeviceExtensions();
  SetFeatures(disabled_features, enabled_features);
  return true;
}

// Checks the provisional extension flags against what the driver reports. Feature and property
// structures start at false or zero and are linked only for extensions that were enabled, so a
// structure that is not filled in turns its flag off in the &= lines below.
void VulkanDevice::ProcessDeviceExtensions()
{
  OptionalExtensions& oe = m_optional_extensions;

  // The structures mirror those used to create the device, but here they are outputs: the driver
  // writes what it supports into them.
  VkPhysicalDeviceFeatures2 features2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, nullptr, {}};
  VkPhysicalDeviceRasterizationOrderAttachmentAccessFeaturesEXT rasterization_order_access_feature = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_FEATURES_EXT, nullptr, VK_FALSE, VK_FALSE,
      VK_FALSE};
  VkPhysicalDeviceSwapchainMaintenance1FeaturesEXT swapchain_maintenance1_feature = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SWAPCHAIN_MAINTENANCE_1_FEATURES_EXT, nullptr, VK_FALSE};
  VkPhysicalDeviceDynamicRenderingFeatures dynamic_rendering_feature = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES, nullptr, VK_FALSE};
  VkPhysicalDeviceDynamicRenderingLocalReadFeaturesKHR dynamic_rendering_local_read_feature = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_LOCAL_READ_FEATURES_KHR, nullptr, VK_FALSE};
  VkPhysicalDeviceFragmentShaderInterlockFeaturesEXT fragment_shader_interlock_feature = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADER_INTERLOCK_FEATURES_EXT, nullptr, VK_FALSE, VK_FALSE, VK_FALSE};
  VkPhysicalDeviceMaintenance4Features maintenance4_features = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_FEATURES, nullptr, VK_FALSE};

  if (oe.vk_ext_rasterization_order_attachment_access)
    Vulkan::AddPointerToChain(&features2, &rasterization_order_access_feature);
  if (oe.vk_ext_swapchain_maintenance1)
    Vulkan::AddPointerToChain(&features2, &swapchain_maintenance1_feature);
  if (oe.vk_khr_dynamic_rendering)
  {
    Vulkan::AddPointerToChain(&features2, &dynamic_rendering_feature);
    if (oe.vk_khr_dynamic_rendering_local_read)
      Vulkan::AddPointerToChain(&features2, &dynamic_rendering_local_read_feature);
    if (oe.vk_ext_fragment_shader_interlock)
      Vulkan::AddPointerToChain(&features2, &fragment_shader_interlock_feature);
  }
  if (oe.vk_khr_maintenance5)
    Vulkan::AddPointerToChain(&features2, &maintenance4_features);

  // The 1.1 names, else the extension's, else no queries at all.
  if (!vkGetPhysicalDeviceFeatures2 || !vkGetPhysicalDeviceProperties2 || !vkGetPhysicalDeviceMemoryProperties2)
  {
    if (!vkGetPhysicalDeviceFeatures2KHR || !vkGetPhysicalDeviceProperties2KHR ||
        !vkGetPhysicalDeviceMemoryProperties2KHR)
    {
      ERROR_LOG("One or more functions from VK_KHR_get_physical_device_properties2 is missing, disabling extension.");
      oe.vk_khr_get_physical_device_properties2 = false;
      // The core pointers are cleared as a group, so the null checks further down skip both
      // queries and the flags that depend on them drop to false.
      vkGetPhysicalDeviceFeatures2 = nullptr;
      vkGetPhysicalDeviceProperties2 = nullptr;
      vkGetPhysicalDeviceMemoryProperties2 = nullptr;
    }
    else
    {
      // From here on the core names can be called whichever entry points the driver offered; both
      // variants have the same signature.
      vkGetPhysicalDeviceFeatures2 = vkGetPhysicalDeviceFeatures2KHR;
      vkGetPhysicalDeviceProperties2 = vkGetPhysicalDeviceProperties2KHR;
      vkGetPhysicalDeviceMemoryProperties2 = vkGetPhysicalDeviceMemoryProperties2KHR;
    }
  }

  // With an empty chain there is nothing to learn, so the call is left out.
  if (vkGetPhysicalDeviceFeatures2 && features2.pNext)
    vkGetPhysicalDeviceFeatures2(m_physical_device, &features2);

  // &= can only take a flag away. An extension that was never enabled stays off whatever the
  // structure holds.
  oe.vk_ext_rasterization_order_attachment_access &=
      (rasterization_order_access_feature.rasterizationOrderColorAttachmentAccess == VK_TRUE);
  oe.vk_ext_swapchain_maintenance1 &= (swapchain_maintenance1_feature.swapchainMaintenance1 == VK_TRUE);
  oe.vk_khr_dynamic_rendering &= (dynamic_rendering_feature.dynamicRendering == VK_TRUE);
  oe.vk_khr_dynamic_rendering_local_read &= (dynamic_rendering_local_read_feature.dynamicRenderingLocalRead == VK_TRUE);
  oe.vk_khr_maintenance4 &= (maintenance4_features.maintenance4 == VK_TRUE);
  oe.vk_khr_maintenance5 &= (oe.vk_khr_maintenance4 && maintenance4_features.maintenance4 == VK_TRUE);
  oe.vk_ext_fragment_shader_interlock &=
      (oe.vk_khr_dynamic_rendering && fragment_shader_interlock_feature.fragmentShaderPixelInterlock == VK_TRUE);

  VkPhysicalDeviceProperties2 properties2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, nullptr, {}};
  VkPhysicalDevicePushDescriptorPropertiesKHR push_descriptor_properties = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR, nullptr, 0u};
  VkPhysicalDeviceExternalMemoryHostPropertiesEXT external_memory_host_properties = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT, nullptr, 0};

  if (oe.vk_khr_driver_properties)
  {
    // The record is a member and not a local, because GetDriverInfo() and the vendor checks read
    // it later. It is cleared first so that no old pNext leads into the new chain.
    m_device_driver_properties = {};
    m_device_driver_properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
    Vulkan::AddPointerToChain(&properties2, &m_device_driver_properties);
  }
  if (oe.vk_khr_push_descriptor)
    Vulkan::AddPointerToChain(&properties2, &push_descriptor_properties);
  if (oe.vk_ext_external_memory_host)
    Vulkan::AddPointerToChain(&properties2, &external_memory_host_properties);

  if (vkGetPhysicalDeviceProperties2 && properties2.pNext)
    vkGetPhysicalDeviceProperties2(m_physical_device, &properties2);

  // Keep the record stand-alone: it no longer lives in a chain.
  m_device_driver_properties.pNext = nullptr;

  // A driver may list the extension and still report no room for push descriptors. The flag
  // decides both the layout that CreatePipelineLayouts() makes and the binding path for draws.
  oe.vk_khr_push_descriptor &= (push_descriptor_properties.maxPushDescriptors > 0);

  // Imports must be page-aligned: anything else is useless for download textures.
  oe.vk_ext_external_memory_host &= (external_memory_host_properties.minImportedHostPointerAlignment == 4096);

  const auto supported = [](bool value) { return value ? "supported" : "NOT supported"; };
  INFO_LOG("VK_EXT_external_memory_host is {}", supported(oe.vk_ext_external_memory_host));
  INFO_LOG("VK_EXT_memory_budget is {}", supported(oe.vk_ext_memory_budget));
  INFO_LOG("VK_EXT_fragment_shader_interlock is {}", supported(oe.vk_ext_fragment_shader_interlock));
  INFO_LOG("VK_EXT_rasterization_order_attachment_access is {}",
           supported(oe.vk_ext_rasterization_order_attachment_access));
  INFO_LOG("VK_EXT_swapchain_maintenance1 is {}", supported(oe.vk_ext_swapchain_maintenance1));
  INFO_LOG("VK_KHR_get_memory_requirements2 is {}", supported(oe.vk_khr_get_memory_requirements2));
  INFO_LOG("VK_KHR_bind_memory2 is {}", supported(oe.vk_khr_bind_memory2));
  INFO_LOG("VK_KHR_get_physical_device_properties2 is {}", supported(oe.vk_khr_get_physical_device_properties2));
  INFO_LOG("VK_KHR_dedicated_allocation is {}", supported(oe.vk_khr_dedicated_allocation));
  INFO_LOG("VK_KHR_dynamic_rendering is {}", supported(oe.vk_khr_dynamic_rendering));
  INFO_LOG("VK_KHR_dynamic_rendering_local_read is {}", supported(oe.vk_khr_dynamic_rendering_local_read));
  INFO_LOG("VK_KHR_maintenance4 is {}", supported(oe.vk_khr_maintenance4));
  INFO_LOG("VK_KHR_maintenance5 is {}", supported(oe.vk_khr_maintenance5));
  INFO_LOG("VK_KHR_push_descriptor is {}", supported(oe.vk_khr_push_descriptor));
}

// Translates device limits, enabled Vulkan features and extension flags into the renderer's own
// feature set, with disabled_features able to switch several of them off. It must run after
// ProcessDeviceExtensions() and before the query pool and pipeline layouts are created, since both
// depend on m_features.
void VulkanDevice::SetFeatures(FeatureMask disabled_features, const VkPhysicalDeviceFeatures& vk_features)
{
  m_max_texture_size =
      std::min(m_device_properties.limits.maxImageDimension2D, m_device_properties.limits.maxFramebufferWidth);
  // The largest usable count is kept apart from the full mask below, because a count under the
  // maximum is not necessarily supported.
  m_max_multisamples = GetMaxMultisamples(m_physical_device, m_device_properties);
  // Devices need not support every count below their largest (lavapipe has 1 and 4).
  m_multisample_counts = GetMultisampleCounts(m_physical_device, m_device_properties) | VK_SAMPLE_COUNT_1_BIT;

  m_features.dual_source_blend = !(disabled_features & FEATURE_MASK_DUAL_SOURCE_BLEND) && vk_features.dualSrcBlend;
  // Either mask bit turns this off, since framebuffer fetch is a form of feedback loop. It also
  // needs raster-order access to the color attachment.
  m_features.framebuffer_fetch =
      !(disabled_features & (FEATURE_MASK_FEEDBACK_LOOPS | FEATURE_MASK_FRAMEBUFFER_FETCH)) &&
      m_optional_extensions.vk_ext_rasterization_order_attachment_access;

  if (!m_features.dual_source_blend)
    WARNING_LOG("Vulkan driver is missing dual-source blending. This will have an impact on performance.");

  m_features.noperspective_interpolation = true;
  m_features.texture_copy_to_self = !(disabled_features & FEATURE_MASK_TEXTURE_COPY_TO_SELF);
  // vk_features holds what was enabled on the device, including the host's additions, and not
  // merely what the hardware offers.
  m_features.per_sample_shading = vk_features.sampleRateShading;
  m_features.supports_texture_buffers = !(disabled_features & FEATURE_MASK_TEXTURE_BUFFERS);
  m_features.feedback_loops = !(disabled_features & FEATURE_MASK_FEEDBACK_LOOPS);

  // Texel buffers are always bound as storage buffers here.
  m_features.texture_buffers_emulated_with_ssbo = true;
  WARNING_LOG("Emulating texture buffers with SSBOs.");

  m_features.geometry_shaders = !(disabled_features & FEATURE_MASK_GEOMETRY_SHADERS) && vk_features.geometryShader;
  m_features.partial_msaa_resolve = true;
  m_features.memory_import = m_optional_extensions.vk_ext_external_memory_host;
  m_features.explicit_present = true;
  m_features.shader_cache = true;
  m_features.pipeline_cache = true;
  m_features.prefer_unused_textures = true;

  // Needs three things at once: no request to disable it, stores from fragment shaders, and pixel
  // interlock to order them.
  m_features.raster_order_views =
      (!(disabled_features & FEATURE_MASK_RASTER_ORDER_VIEWS) && vk_features.fragmentStoresAndAtomics &&
       m_optional_extensions.vk_ext_fragment_shader_interlock);
}

// Finds small heaps that are both device-local and host-visible and sets their limit to zero, so
// that the allocator does not draw on them. It returns true when at least one heap was limited,
// and only then does the caller need to pass the limits on.
bool VulkanDevice::GetDebugDeviceHeapSizeLimits(const VkPhysicalDeviceMemoryProperties& memory_properties,
                                                std::array<VkDeviceSize, VK_MAX_MEMORY_HEAPS>* limits)
{
  bool has_upload_heap = false;
  // For the allocator VK_WHOLE_SIZE means "no limit", so heaps that are not touched below stay
  // unrestricted.
  limits->fill(VK_WHOLE_SIZE);
  for (u32 i = 0; i < memory_properties.memoryTypeCount; i++)
  {
    const VkMemoryType& type = memory_properties.memoryTypes[i];
    // Both bits must be set. Comparing the masked value with the full mask does that, where a
    // plain test for nonzero would accept either one.
    if ((type.propertyFlags & (VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)) !=
        (VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT))
    {
      continue;
    }

    const VkMemoryHeap& heap = memory_properties.memoryHeaps[type.heapIndex];
    // The limit is 0x20000000 bytes, or 512 MiB: a 256 MiB heap gets blocked and a 16 GiB one does
    // not. Several memory types can share one heap, so the second test skips a heap that has been
    // handled and keeps the warning from repeating.
    if (heap.size >= 0x20000000ull || (*limits)[type.heapIndex] != VK_WHOLE_SIZE)
      continue;

    // Small upload heaps are where allocations that should not go there end up; a debug device shows it.
    WARNING_LOG("Disabling allocation from upload heap #{} ({:.2f} MB) due to debug device.", type.heapIndex,
                static_cast<float>(heap.size) / 1048576.0f);
    (*limits)[type.heapIndex] = 0;
    has_upload_heap = true;
  }

  return has_upload_heap;
}

// Sets up the Vulkan Memory Allocator for this device. It needs the instance, the device and the
// settled extension flags, and it has to exist before the first command buffer begins, because
// BeginCommandBuffer() reports the frame index to it.
bool VulkanDevice::CreateAllocator()
{
  // Capped at 1.1 like the instance version. A device that reports 1.3 is treated as 1.1, while a
  // 1.0 device stays at 1.0 and takes the extension branch below.
  const u32 apiVersion = std::min(m_device_properties.apiVersion, VK_API_VERSION_1_1);
  INFO_LOG("Supported device API version: {}.{}.{}, using version {}.{}.{} for allocator.",
           VK_API_VERSION_MAJOR(m_device_properties.apiVersion), VK_API_VERSION_MINOR(m_device_properties.apiVersion),
           VK_API_VERSION_PATCH(m_device_properties.apiVersion), VK_API_VERSION_MAJOR(apiVersion),
           VK_API_VERSION_MINOR(apiVersion), VK_API_VERSION_PATCH(apiVersion));

  const VmaVulkanFunctions vulkan_functions = Vulkan::GetVMAFunctions();

  VmaAllocatorCreateInfo ci = {};
  ci.vulkanApiVersion = apiVersion;
  // This turns off the allocator's internal locking, so callers have to make sure that two threads
  // do not use it at the same time.
  ci.flags = VMA_ALLOCATOR_CREATE_EXTERNALLY_SYNCHRONIZED_BIT;
  ci.physicalDevice = m_physical_device;
  ci.device = m_device;
  ci.instance = m_instance;
  ci.pVulkanFunctions = &vulkan_functions;

  // Dedicated allocations and the second version of bind memory became core in 1.1. Below that,
  // the allocator must be told that the extensions providing them are enabled.
  if (apiVersion < VK_API_VERSION_1_1)
  {
    // Dedicated allocation builds on the memory requirements extension, so one without the other
    // is of no use.
    if (m_optional_extensions.vk_khr_get_memory_requirements2 && m_optional_extensions.vk_khr_dedicated_allocation)
    {
      DEV_LOG("Enabling VMA_ALLOCATOR_CREATE_KHR_DEDICATED_ALLOCATION_BIT on < Vulkan 1.1.");
      ci.flags |= VMA_ALLOCATOR_CREATE_KHR_DEDICATED_ALLOCATION_BIT;
    }
    if (m_optional_extensions.vk_khr_bind_memory2)
    {
      DEV_LOG("Enabling VMA_ALLOCATOR_CREATE_KHR_BIND_MEMORY2_BIT on < Vulkan 1.1.");
      ci.flags |= VMA_ALLOCATOR_CREATE_KHR_BIND_MEMORY2_BIT;
    }
  }

  if (m_optional_extensions.vk_ext_memory_budget)
  {
    DEV_LOG("Enabling VMA_ALLOCATOR_CREATE_EXT_MEMORY_BUDGET_BIT.");
    ci.flags |= VMA_ALLOCATOR_CREATE_EXT_MEMORY_BUDGET_BIT;
  }

  if (m_optional_extensions.vk_khr_maintenance4)
  {
    DEV_LOG("Enabling VMA_ALLOCATOR_CREATE_KHR_MAINTENANCE4_BIT");
    ci.flags |= VMA_ALLOCATOR_CREATE_KHR_MAINTENANCE4_BIT;
  }

  if (m_optional_extensions.vk_khr_maintenance5)
  {
    DEV_LOG("Enabling VMA_ALLOCATOR_CREATE_KHR_MAINTENANCE5_BIT");
    ci.flags |= VMA_ALLOCATOR_CREATE_KHR_MAINTENANCE5_BIT;
  }

  // Declared outside the branch because the create info keeps a pointer to it until
  // vmaCreateAllocator() returns.
  std::array<VkDeviceSize, VK_MAX_MEMORY_HEAPS> heap_size_limits;
  if (m_debug_device)
  {
    VkPhysicalDeviceMemoryProperties memory_properties;
    vkGetPhysicalDeviceMemoryProperties(m_physical_device, &memory_properties);
    if (GetDebugDeviceHeapSizeLimits(memory_properties, &heap_size_limits))
      ci.pHeapSizeLimit = heap_size_limits.data();
  }

  const VkResult res = vmaCreateAllocator(&ci, &m_allocator);
  if (res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vmaCreateAllocator failed: ");
    m_allocator = VK_NULL_HANDLE;
    return false;
  }

  return true;
}

// Calling it twice, or without an allocator, does nothing. Buffers and images have to be released
// first.
void VulkanDevice::DestroyAllocator()
{
  if (m_allocator == VK_NULL_HANDLE)
    return;

  vmaDestroyAllocator(m_allocator);
  m_allocator = VK_NULL_HANDLE;
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Device lifecycle
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

RenderAPI VulkanDevice::GetRenderAPI() const
{
  return RenderAPI::Vulkan;
}

bool VulkanDevice::HasSurface() const
{
  return false;
}

// Judges the first adapter in the list, although a device created without an adapter name may pick
// a later discrete GPU. It goes through the EnumerateGPUs() that locks the instance mutex, so the
// caller must not hold it.
bool VulkanDevice::IsSuitableDefaultRenderer()
{
  const GPUList gpus = EnumerateGPUs();
  if (gpus.empty())
    return false;

  const std::string& name = gpus.front().second.name;
  INFO_LOG("Using Vulkan GPU '{}' for automatic renderer check.", name);

  if (IsSoftwareAdapter(name))
  {
    INFO_LOG("Not using Vulkan for software renderer.");
    return false;
  }

  // Compares only the first five characters and ignores case. The length test goes first so that a
  // shorter name is rejected without comparing.
  if (name.size() >= 5 && StringUtil::EqualNoCase(std::string_view(name).substr(0, 5), "Intel"))
  {
    INFO_LOG("Not using Vulkan for Intel GPU.");
    return false;
  }

  INFO_LOG("Allowing Vulkan as default renderer.");
  return true;
}

// Holds the instance mutex through both the attempt and the cleanup, so no other thread can load
// or unload the library in between.
bool VulkanDevice::CreateDevice(std::string_view adapter, bool threaded_presentation,
                                std::optional<bool> exclusive_fullscreen_control, FeatureMask disabled_features,
                                Error* error)
{
  std::unique_lock lock(s_instance_mutex);
  if (CreateDeviceLocked(adapter, threaded_presentation, exclusive_fullscreen_control, disabled_features, error))
    return true;

  // Whatever was made goes again, so that a failed device can simply be deleted.
  DestroyDeviceLocked();
  return false;
}

// Builds the device in dependency order: library, instance, physical device, logical device,
// allocator, pools, command buffers and layouts, then the objects that need those. Each step
// returns false on failure without undoing earlier steps; that is left to the caller. The instance
// mutex must be held.
bool VulkanDevice::CreateDeviceLocked(std::string_view adapter, bool threaded_presentation,
                                      std::optional<bool> exclusive_fullscreen_control, FeatureMask disabled_features,
                                      Error* error)
{
  bool enable_debug_utils = m_debug_device;
  bool enable_validation_layer = m_debug_device;

  if (!Vulkan::LoadVulkanLibrary(error))
  {
    Error::AddPrefix(error,
                     "Failed to load Vulkan library. Does your GPU and/or driver support Vulkan?\nThe error was:");
    return false;
  }

  if (s_host_context.has_value())
  {
    // An instance borrowed from the host is not destroyed here later, which the two ownership
    // flags record. Validation and debug messages are left to whoever made the instance.
    m_instance = s_host_context->instance;
    m_owns_instance = false;
    m_owns_device = false;
    enable_debug_utils = false;
    enable_validation_layer = false;
  }
  else
  {
    m_instance =
        CreateVulkanInstance(m_window_info, &m_optional_extensions, enable_debug_utils, enable_validation_layer);
    m_owns_instance = true;
    m_owns_device = true;
    if (m_instance == VK_NULL_HANDLE)
    {
      if (enable_debug_utils || enable_validation_layer)
      {
        // Try again without the validation layer.
        enable_debug_utils = false;
        enable_validation_layer = false;
        // The failed attempt may already have set flags for extensions that the second instance
        // will not enable, so they are cleared first.
        m_optional_extensions = {};
        m_instance = CreateVulkanInstance(m_window_info, &m_optional_extensions, false, false);
        if (m_instance == VK_NULL_HANDLE)
        {
          Error::SetStringView(error, "Failed to create Vulkan instance. Does your GPU and/or driver support Vulkan?");
          return false;
        }

        ERROR_LOG("Vulkan validation/debug layers requested but are unavailable. Creating non-debug device.");
      }
      else
      {
        Error::SetStringView(error, "Failed to create Vulkan instance. Does your GPU and/or driver support Vulkan?");
        return false;
      }
    }
  }

  // Commands at instance level can only be looked up once an instance exists. The adapter queries
  // that follow depend on them.
  if (!Vulkan::LoadVulkanInstanceFunctions(m_instance))
  {
    ERROR_LOG("Failed to load Vulkan instance functions");
    Error::SetStringView(error, "Failed to load Vulkan instance functions");
    return false;
  }

  if (s_host_context.has_value() && s_host_context->physical_device != VK_NULL_HANDLE)
  {
    // A physical device named by the host is used without question. If the host leaves it null,
    // the choice below is made from the borrowed instance.
    m_physical_device = s_host_context->physical_device;
  }
  else
  {
    // The overload with an instance is used because the mutex is already held, and because the
    // handles must come from m_instance.
    const GPUList gpus = EnumerateGPUs(m_instance);
    if (gpus.empty())
    {
      Error::SetStringView(error, "No physical devices found. Does your GPU and/or driver support Vulkan?");
      return false;
    }

    // Names are matched exactly, including any "(2)" suffix given to duplicates. That works
    // because the list shown to the user is produced by the same function.
    if (!adapter.empty())
    {
      u32 gpu_index = 0;
      for (; gpu_index < static_cast<u32>(gpus.size()); gpu_index++)
      {
        INFO_LOG("GPU {}: {}", gpu_index, gpus[gpu_index].second.name);
        if (gpus[gpu_index].second.name == adapter)
        {
          m_physical_device = gpus[gpu_index].first;
          break;
        }
      }

      // Reaching the size means the loop found no match. An adapter that has been removed then
      // leads to the first GPU and not to a failure.
      if (gpu_index == static_cast<u32>(gpus.size()))
      {
        WARNING_LOG("Requested GPU '{}' not found, using first ({})", adapter, gpus[0].second.name);
        m_physical_device = gpus[0].first;
      }
    }
    else
    {
      const char* which = "first GPU";
      std::string_view name = gpus[0].second.name;
      m_physical_device = gpus[0].first;
      // With no preference, the first discrete GPU in driver order is taken. On a machine that
      // lists an integrated GPU first and a discrete one second, the second is used; with no
      // discrete GPU, the first entry stands.
      for (const auto& [pd, info] : gpus)
      {
        VkPhysicalDeviceProperties props;
        vkGetPhysicalDeviceProperties(pd, &props);
        if (props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU)
        {
          m_physical_device = pd;
          name = info.name;
          which = "first discrete GPU";
          break;
        }
      }
      INFO_LOG("No GPU requested, using {} ({})", which, name);
    }
  }

  // Read once and kept, since later steps take limits, IDs and the cache UUID from this copy.
  vkGetPhysicalDeviceProperties(m_physical_device, &m_device_properties);
  // Zero alignments would divide by zero later.
  VkPhysicalDeviceLimits& limits = m_device_properties.limits;
  // The same adjustment is applied to every limit used as an alignment. MapUniformBuffer(), for
  // one, divides by the uniform buffer alignment when it rounds a size up.
  limits.bufferImageGranularity = std::max<VkDeviceSize>(limits.bufferImageGranularity, 1);
  limits.minTexelBufferOffsetAlignment = std::max<VkDeviceSize>(limits.minTexelBufferOffsetAlignment, 1);
  limits.minUniformBufferOffsetAlignment = std::max<VkDeviceSize>(limits.minUniformBufferOffsetAlignment, 1);
  limits.optimalBufferCopyOffsetAlignment = std::max<VkDeviceSize>(limits.optimalBufferCopyOffsetAlignment, 1);
  limits.optimalBufferCopyRowPitchAlignment = std::max<VkDeviceSize>(limits.optimalBufferCopyRowPitchAlignment, 1);

  // A failure here costs only the debug messages, so creation goes on.
  if (enable_debug_utils && !EnableDebugUtils())
    ERROR_LOG("Failed to enable debug utils");

  VkSurfaceKHR surface = VK_NULL_HANDLE;
  if (!m_window_info.IsSurfaceless())
  {
    // No window of this platform carries a surface, so a device for one is never made.
    surface = VulkanSwapChain::CreateVulkanSurface(m_instance, m_physical_device, &m_window_info);
    if (surface == VK_NULL_HANDLE)
    {
      Error::SetStringView(error, "Failed to create swap chain");
      return false;
    }
  }
  else if (s_host_context.has_value())
  {
    surface = s_host_context->surface;
  }

  // Settles m_features and m_optional_extensions, on which the rest of this function depends.
  if (!CreateDevice(surface, enable_validation_layer, disabled_features, error))
    return false;

  if (!CreateAllocator())
  {
    Error::SetStringView(error, "Failed to create memory allocator");
    return false;
  }

  // This step also creates the timestamp query pool, which BeginCommandBuffer() uses once timing
  // is switched on.
  if (!CreatePersistentDescriptorPool())
  {
    Error::SetStringView(error, "Failed to create persistent descriptor pool");
    return false;
  }

  // The order matters: CreateCommandBuffers() also opens the first slot, so from here on there is
  // a current command buffer to record into.
  if (!CreateCommandBuffers() || !CreatePipelineLayouts())
  {
    Error::SetStringView(error, "Failed to create command buffers");
    return false;
  }

  // Started after the command buffers exist, because the thread submits them by slot index.
  if (threaded_presentation)
    StartPresentThread();

  m_exclusive_fullscreen_control = exclusive_fullscreen_control;

  // Records a clear into the current command buffer, so it cannot come before
  // CreateCommandBuffers().
  if (!CreateNullTexture())
  {
    Error::SetStringView(error, "Failed to create dummy texture");
    return false;
  }

  // The descriptor set refers to the uniform buffer, so the buffers have to be created first.
  if (!CreateBuffers() || !CreatePersistentDescriptorSets())
  {
    Error::SetStringView(error, "Failed to create buffers/descriptor sets");
    return false;
  }

  return true;
}

void VulkanDevice::DestroyDevice()
{
  std::unique_lock lock(s_instance_mutex);
  DestroyDeviceLocked();
}

// Takes the device apart in roughly the reverse order of creation. It also cleans up after a
// failed CreateDeviceLocked(), so handles are tested or reset along the way and any step may find
// nothing to do. The instance mutex must be held.
void VulkanDevice::DestroyDeviceLocked()
{
  // A pass that is still open is ended so that m_current_render_pass does not survive the device.
  if (InRenderPass())
    EndRenderPass();

  if (m_device != VK_NULL_HANDLE)
  {
    // A submission still waiting for the present thread has to reach the queue before the idle
    // wait can cover it. After both calls the GPU uses none of the objects destroyed below.
    WaitForPresentComplete();
    vkDeviceWaitIdle(m_device);
  }

  // Must stop before the command buffers go away, since the thread reads the slots.
  StopPresentThread();

  if (m_null_texture)
  {
    m_null_texture->Destroy(false);
    m_null_texture.reset();
  }

  // Everything still queued runs now, the frame being recorded included.
  while (!m_cleanup_objects.empty())
  {
    // The entry is moved out and removed before it runs, so a callback that touches the queue does
    // not disturb the entry being executed. Counters are not checked, as the device is idle.
    std::function<void()> func = std::move(m_cleanup_objects.front().second);
    m_cleanup_objects.pop_front();
    func();
  }

  m_framebuffer_manager.Clear();
  // The set is returned to the persistent pool, so this has to come before the pool itself is
  // destroyed.
  DestroyPersistentDescriptorSets();
  DestroyBuffers();
  DestroySamplers();
  DestroyPersistentDescriptorPool();
  DestroyPipelineLayouts();
  DestroyCommandBuffers();
  // Comes after the buffers and the queued destructions, which both release memory through the
  // allocator.
  DestroyAllocator();

  for (const auto& [key, pass] : m_render_pass_cache)
    vkDestroyRenderPass(m_device, pass, nullptr);
  m_render_pass_cache.clear();

  if (m_pipeline_cache != VK_NULL_HANDLE)
  {
    vkDestroyPipelineCache(m_device, m_pipeline_cache, nullptr);
    m_pipeline_cache = VK_NULL_HANDLE;
  }

  if (m_device != VK_NULL_HANDLE)
  {
    // Only the handle is dropped when the host owns the device.
    if (m_owns_device)
      vkDestroyDevice(m_device, nullptr);
    m_device = VK_NULL_HANDLE;
  }

  // The messenger belongs to the instance and has to be removed while the instance still exists.
  DisableDebugUtils();

  if (m_instance != VK_NULL_HANDLE)
  {
    if (m_owns_instance)
      vkDestroyInstance(m_instance, nullptr);
    m_instance = VK_NULL_HANDLE;
  }

  m_physical_device = VK_NULL_HANDLE;
  m_graphics_queue = VK_NULL_HANDLE;
  m_present_queue = VK_NULL_HANDLE;

  // Last of all, because the destroy functions called above are pointers into the library.
  Vulkan::UnloadVulkanLibrary();
}

// Creates a 1x1 texture that stands in wherever no texture is bound, because descriptors must
// refer to a valid image. It also fills all sampler slots with the nearest sampler, so that no
// slot is null before the first SetTextureSampler().
bool VulkanDevice::CreateNullTexture()
{
  m_null_texture = VulkanTexture::Create(1, 1, 1, 1, 1, GPUTexture::Type::RWTexture, GPUTexture::Format::RGBA8,
                                         VK_FORMAT_R8G8B8A8_UNORM);
  if (!m_null_texture)
    return false;

  const VkCommandBuffer cmdbuf = GetCurrentCommandBuffer();
  const VkImageSubresourceRange srr{VK_IMAGE_ASPECT_COLOR_BIT, 0u, 1u, 0u, 1u};
  const VkClearColorValue ccv{};
  // The image has to be in the transfer destination layout for vkCmdClearColorImage and is moved
  // on to the general layout afterwards, in which it can be both sampled and bound as a storage
  // image.
  m_null_texture->TransitionToLayout(cmdbuf, VulkanTexture::Layout::ClearDst);
  vkCmdClearColorImage(cmdbuf, m_null_texture->GetImage(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &ccv, 1, &srr);
  m_null_texture->TransitionToLayout(cmdbuf, VulkanTexture::Layout::General);

  const VkSampler nearest = GetSampler(GPUSampler::GetNearestConfig());
  if (nearest == VK_NULL_HANDLE)
    return false;
  m_current_samplers.fill(nearest);
  return true;
}

// Creates the four streaming buffers for vertices, indices, uniforms and texture uploads. If one
// fails, those already made are left for DestroyBuffers() to release.
bool VulkanDevice::CreateBuffers()
{
  if (!m_vertex_buffer.Create(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, VERTEX_BUFFER_SIZE))
  {
    ERROR_LOG("Failed to allocate vertex buffer");
    return false;
  }

  if (!m_index_buffer.Create(VK_BUFFER_USAGE_INDEX_BUFFER_BIT, INDEX_BUFFER_SIZE))
  {
    ERROR_LOG("Failed to allocate index buffer");
    return false;
  }

  if (!m_uniform_buffer.Create(VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, VERTEX_UNIFORM_BUFFER_SIZE))
  {
    ERROR_LOG("Failed to allocate uniform buffer");
    return false;
  }

  if (!m_texture_upload_buffer.Create(VK_BUFFER_USAGE_TRANSFER_SRC_BIT, TEXTURE_BUFFER_SIZE))
  {
    ERROR_LOG("Failed to allocate texture upload buffer");
    return false;
  }

  return true;
}

void VulkanDevice::DestroyBuffers()
{
  m_texture_upload_buffer.Destroy(false);
  m_uniform_buffer.Destroy(false);
  m_index_buffer.Destroy(false);
  m_vertex_buffer.Destroy(false);
}

// Writes the one uniform buffer descriptor a single time. It covers UNIFORM_BUFFER_RANGE bytes
// from offset 0, and each bind then shifts this window with a dynamic offset, so new uniform data
// needs no new descriptor.
bool VulkanDevice::CreatePersistentDescriptorSets()
{
  m_ubo_descriptor_set = AllocatePersistentDescriptorSet(m_ubo_ds_layout);
  if (m_ubo_descriptor_set == VK_NULL_HANDLE)
    return false;

  Vulkan::DescriptorSetUpdateBuilder dsub;
  dsub.AddBufferDescriptorWrite(m_ubo_descriptor_set, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
                                m_uniform_buffer.GetBuffer(), 0, UNIFORM_BUFFER_RANGE);
  dsub.Update(m_device);
  return true;
}

void VulkanDevice::DestroyPersistentDescriptorSets()
{
  if (m_ubo_descriptor_set != VK_NULL_HANDLE)
  {
    FreePersistentDescriptorSet(m_ubo_descriptor_set);
    m_ubo_descriptor_set = VK_NULL_HANDLE;
  }
}

// Looks samplers up by the packed configuration key and creates them on first use. The device owns
// the returned handle, and callers must not destroy it. A null result means an unsupported border
// color or a failed creation.
VkSampler VulkanDevice::GetSampler(const GPUSampler::Config& config)
{
  const auto it = m_sampler_map.find(config.key);
  if (it != m_sampler_map.end())
    return it->second;

  // The three tables are indexed by the renderer's own enumerations, so their order has to follow
  // those.
  static constexpr std::array<VkSamplerAddressMode, 4> ta = {{
      VK_SAMPLER_ADDRESS_MODE_REPEAT,
      VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
      VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER,
      VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT,
  }};
  static constexpr std::array<VkFilter, 2> min_mag_filters = {{VK_FILTER_NEAREST, VK_FILTER_LINEAR}};
  static constexpr std::array<VkSamplerMipmapMode, 2> mip_filters = {
      {VK_SAMPLER_MIPMAP_MODE_NEAREST, VK_SAMPLER_MIPMAP_MODE_LINEAR}};

  VkSamplerCreateInfo ci = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  // Key bit 0 is the minification filter and bit 1 the magnification filter, as their names say.
  ci.minFilter = min_mag_filters[static_cast<u32>(config.GetMinFilter())];
  ci.magFilter = min_mag_filters[static_cast<u32>(config.GetMagFilter())];
  ci.mipmapMode = mip_filters[static_cast<u32>(config.GetMipFilter())];
  ci.addressModeU = ta[static_cast<u32>(config.GetAddressU())];
  ci.addressModeV = ta[static_cast<u32>(config.GetAddressV())];
  ci.addressModeW = ta[static_cast<u32>(config.GetAddressW())];
  ci.mipLodBias = 0.0f;
  // A level of 1 is the same as no anisotropy, so it is only enabled above that.
  ci.anisotropyEnable = (config.GetAnisotropy() > 1);
  ci.maxAnisotropy = static_cast<float>(config.GetAnisotropy());
  ci.compareEnable = VK_FALSE;
  ci.compareOp = VK_COMPARE_OP_ALWAYS;
  ci.minLod = static_cast<float>(config.GetMinLOD());
  ci.maxLod = static_cast<float>(config.GetMaxLOD());
  // A zero range would sample no level at all: keep level 0.
  if (ci.maxLod == 0.0f)
    ci.maxLod = 0.25f;
  ci.unnormalizedCoordinates = VK_FALSE;

  if (ci.addressModeU == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER ||
      ci.addressModeV == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER ||
      ci.addressModeW == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER)
  {
    // Core Vulkan has only fixed border colors, so only these three values can be expressed. The
    // color is examined only if at least one axis clamps to the border; otherwise any value is
    // accepted.
    const u32 border = config.GetBorderColor();
    if (border == 0u)
      ci.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    else if (border == 0xFF000000u)
      ci.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
    else if (border == 0xFFFFFFFFu)
      ci.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
    else
    {
      ERROR_LOG("Unsupported border color: {:08X}", border);
      return VK_NULL_HANDLE;
    }
  }

  VkSampler sampler = VK_NULL_HANDLE;
  const VkResult res = vkCreateSampler(m_device, &ci, nullptr, &sampler);
  if (res != VK_SUCCESS)
  {
    Vulkan::LogVulkanResult("GetSampler", res, "vkCreateSampler() failed: ");
    sampler = VK_NULL_HANDLE;
  }

  // A failed creation is stored as null too, so the same configuration is not tried again. An
  // unsupported border color returned earlier and is not stored.
  m_sampler_map.emplace(config.key, sampler);
  return sampler;
}

// Skips the null entries that failed creations left in the map. The current slots are cleared as
// well, because they hold copies of the handles just destroyed.
void VulkanDevice::DestroySamplers()
{
  for (const auto& [key, sampler] : m_sampler_map)
  {
    if (sampler != VK_NULL_HANDLE)
      vkDestroySampler(m_device, sampler, nullptr);
  }
  m_sampler_map.clear();
  m_current_samplers.fill(VK_NULL_HANDLE);
}

// Formats a text about the driver for display. The driver version is split like a Vulkan version,
// into 10, 10 and 12 bits: the value (1 << 22) | (2 << 12) | 3 is shown as 1.2.3. Vendors may pack
// the number in their own way, so the parts need not match the version they advertise.
std::string VulkanDevice::GetDriverInfo() const
{
  const u32 driver_version = m_device_properties.driverVersion;
  const u32 api_version = m_device_properties.apiVersion;
  if (m_optional_extensions.vk_khr_driver_properties)
  {
    const VkPhysicalDeviceDriverProperties& props = m_device_driver_properties;
    return fmt::format(
        "Driver {}.{}.{}\nVulkan {}.{}.{}\nConformance Version {}.{}.{}.{}\n{}\n{}\n{}", driver_version >> 22,
        (driver_version >> 12) & 0x3FFu, driver_version & 0xFFFu, VK_API_VERSION_MAJOR(api_version),
        VK_API_VERSION_MINOR(api_version), VK_API_VERSION_PATCH(api_version), props.conformanceVersion.major,
        props.conformanceVersion.minor, props.conformanceVersion.subminor, props.conformanceVersion.patch,
        props.driverInfo, props.driverName, m_device_properties.deviceName);
  }

  return fmt::format("Driver {}.{}.{}\nVulkan {}.{}.{}\n{}", driver_version >> 22, (driver_version >> 12) & 0x3FFu,
                     driver_version & 0xFFFu, VK_API_VERSION_MAJOR(api_version), VK_API_VERSION_MINOR(api_version),
                     VK_API_VERSION_PATCH(api_version), m_device_properties.deviceName);
}

// The range check goes first so that an out-of-range value does not index the table. Unknown maps
// to VK_FORMAT_UNDEFINED and counts as unsupported.
bool VulkanDevice::SupportsTextureFormat(GPUTexture::Format format) const
{
  return (static_cast<u32>(format) < NUM_TEXTURE_FORMATS &&
          TEXTURE_FORMAT_MAPPING[static_cast<u32>(format)] != VK_FORMAT_UNDEFINED);
}

// Submits the commands recorded so far and blocks until the GPU has finished them. It invalidates
// cached state through SubmitCommandBuffer(), so the caller must set the pipeline again
// afterwards.
void VulkanDevice::ExecuteAndWaitForGPUIdle()
{
  if (InRenderPass())
    EndRenderPass();

  SubmitCommandBuffer(true);
}

void VulkanDevice::PushDebugGroup(const char* name) {}

void VulkanDevice::PopDebugGroup() {}

void VulkanDevice::InsertDebugMessage(const char* msg) {}

// Waits for queued and running work, so that nothing refers to the window when the caller goes on.
// There is no surface handle to release here.
void VulkanDevice::DestroySurface()
{
  WaitForPresentComplete();
  if (m_device != VK_NULL_HANDLE)
    vkDeviceWaitIdle(m_device);
}

// Applies a changed m_window_info. Going surfaceless succeeds at once, after the wait in
// DestroySurface().
bool VulkanDevice::UpdateWindow()
{
  DestroySurface();
  if (m_window_info.IsSurfaceless())
    return true;

  const VkSurfaceKHR surface = VulkanSwapChain::CreateVulkanSurface(m_instance, m_physical_device, &m_window_info);
  if (surface == VK_NULL_HANDLE)
  {
    ERROR_LOG("Failed to create new surface for swap chain");
    return false;
  }

  // Not reached here (see above); a surface would need a swap chain made for it.
  VulkanSwapChain::DestroyVulkanSurface(m_instance, &m_window_info, surface);
  return false;
}

void VulkanDevice::ResizeWindow(s32 new_window_width, s32 new_window_height, float new_window_scale)
{
  // Without a swap chain there is nothing to resize.
}

void VulkanDevice::SetVSyncMode(GPUVSyncMode mode, bool allow_present_throttle)
{
  m_allow_present_throttle = allow_present_throttle;
  // Without a swap chain the mode only takes effect on the next one.
  m_vsync_mode = mode;
}

// Closes the frame. With no swap chain it submits the recorded work itself and returns false,
// which tells the caller that there is nothing to draw into and that EndPresent() must not follow.
bool VulkanDevice::BeginPresent(bool skip_present, u32 clear_color)
{
  if (InRenderPass())
    EndRenderPass();

  if (skip_present)
    return false;

  // A lost device cannot present; say so once rather than every frame.
  if (m_last_submit_failed)
  {
    if (!m_submit_failure_reported)
    {
      ERROR_LOG("Previous command buffer submission failed, not presenting.");
      m_submit_failure_reported = true;
    }
    return false;
  }

  // No swap chain: the frame's work is submitted as it is.
  EndAndSubmitCommandBuffer(nullptr, false, false);
  // A new slot is opened straight away, so that there is a command buffer to record into at all
  // times. Bindings do not carry over to it, which is why the cached state is invalidated next.
  MoveToNextCommandBuffer();
  InvalidateCachedState();
  TrimTexturePool();
  return false;
}

void VulkanDevice::EndPresent(bool explicit_present)
{
  // Only reached after a BeginPresent that gave true, which needs a swap chain.
  EndAndSubmitCommandBuffer(nullptr, explicit_present, false);
  MoveToNextCommandBuffer();
  InvalidateCachedState();
  TrimTexturePool();
}

void VulkanDevice::SubmitPresent()
{
  DoPresent(nullptr);
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Pipeline cache
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

bool VulkanDevice::ValidatePipelineCacheHeader(const PipelineCacheHeader& header) const
{
  // The checks run from the general to the specific: structure first, then vendor, device and the
  // driver's cache UUID. A driver update can change the UUID while vendor and device stay the
  // same, so all of them have to match.
  if (header.header_length < sizeof(PipelineCacheHeader))
  {
    ERROR_LOG("Pipeline cache failed validation: Invalid header length");
    return false;
  }

  if (header.header_version != VK_PIPELINE_CACHE_HEADER_VERSION_ONE)
  {
    ERROR_LOG("Pipeline cache failed validation: Invalid header version");
    return false;
  }

  if (header.vendor_id != m_device_properties.vendorID)
  {
    ERROR_LOG("Pipeline cache failed validation: Incorrect vendor ID (file: 0x{:X}, device: 0x{:X})", header.vendor_id,
              m_device_properties.vendorID);
    return false;
  }

  if (header.device_id != m_device_properties.deviceID)
  {
    ERROR_LOG("Pipeline cache failed validation: Incorrect device ID (file: 0x{:X}, device: 0x{:X})", header.device_id,
              m_device_properties.deviceID);
    return false;
  }

  if (std::memcmp(header.uuid, m_device_properties.pipelineCacheUUID, VK_UUID_SIZE) != 0)
  {
    ERROR_LOG("Pipeline cache failed validation: Incorrect UUID");
    return false;
  }

  return true;
}

// Writes the same fields that ValidatePipelineCacheHeader() checks, so a header made here passes
// on the same device and driver.
void VulkanDevice::FillPipelineCacheHeader(PipelineCacheHeader* header) const
{
  header->header_length = sizeof(PipelineCacheHeader);
  header->header_version = VK_PIPELINE_CACHE_HEADER_VERSION_ONE;
  header->vendor_id = m_device_properties.vendorID;
  header->device_id = m_device_properties.deviceID;
  std::memcpy(header->uuid, m_device_properties.pipelineCacheUUID, VK_UUID_SIZE);
}

// Creates m_pipeline_cache, seeded with the file's contents if they fit this device. A missing
// file or a header from another device or driver gives an empty cache and still succeeds. A file
// shorter than a header, or a failed creation, returns false with no cache.
bool VulkanDevice::ReadPipelineCache(const std::string& path)
{
  std::optional<std::vector<u8>> data = FileSystem::ReadBinaryFile(path.c_str());
  if (data.has_value())
  {
    if (data->size() < sizeof(PipelineCacheHeader))
    {
      ERROR_LOG("Pipeline cache at '{}' is too small", Path::GetFileName(path));
      return false;
    }

    PipelineCacheHeader header;
    // Copied out because the byte vector gives no guarantee of the alignment that the structure
    // needs.
    std::memcpy(&header, data->data(), sizeof(header));
    if (!ValidatePipelineCacheHeader(header))
      data.reset();
  }

  // An empty optional becomes size 0 and a null pointer, with which Vulkan creates an empty cache.
  const VkPipelineCacheCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO, nullptr, 0,
                                     data.has_value() ? data->size() : 0, data.has_value() ? data->data() : nullptr};
  const VkResult res = vkCreatePipelineCache(m_device, &ci, nullptr, &m_pipeline_cache);
  if (res != VK_SUCCESS)
  {
    Vulkan::LogVulkanResult("ReadPipelineCache", res, "vkCreatePipelineCache() failed: ");
    m_pipeline_cache = VK_NULL_HANDLE;
    return false;
  }

  return true;
}

// Serializes the cache for saving. Vulkan is asked twice, first for the size and then for the
// data.
bool VulkanDevice::GetPipelineCacheData(DynamicHeapArray<u8>* data)
{
  if (m_pipeline_cache == VK_NULL_HANDLE)
    return false;

  size_t data_size;
  VkResult res = vkGetPipelineCacheData(m_device, m_pipeline_cache, &data_size, nullptr);
  if (res != VK_SUCCESS)
  {
    Vulkan::LogVulkanResult("GetPipelineCacheData", res, "vkGetPipelineCacheData() failed: ");
    return false;
  }

  data->resize(data_size);
  res = vkGetPipelineCacheData(m_device, m_pipeline_cache, &data_size, data->data());
  if (res != VK_SUCCESS)
  {
    Vulkan::LogVulkanResult("GetPipelineCacheData", res, "vkGetPipelineCacheData() (2) failed: ");
    return false;
  }

  // The second call writes the number of bytes it really stored to data_size, so a buffer that
  // turned out too large is trimmed.
  data->resize(data_size);
  return true;
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Deferred destruction and debug messages
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

void VulkanDevice::DeferDestruction(std::function<void()> func)
{
  // The entry is tagged with the counter of the slot being recorded, the last one that can use the
  // object. Counters only rise, so the queue is sorted by itself and RunDeferredDestructionsUpTo()
  // needs to look only at the front.
  m_cleanup_objects.emplace_back(GetCurrentFenceCounter(), std::move(func));
}

void VulkanDevice::DeferBufferDestruction(VkBuffer object, VmaAllocation allocation)
{
  // The handles are captured by value, so the wrapper object that owned them may be gone when the
  // callback runs. The allocator is read through this at that time, so it must outlive the queue.
  DeferDestruction([this, object, allocation]() { vmaDestroyBuffer(m_allocator, object, allocation); });
}

void VulkanDevice::DeferBufferDestruction(VkBuffer object, VkDeviceMemory memory)
{
  DeferDestruction(
      [this, object, memory]()
      {
        // For memory allocated directly from Vulkan and not through the allocator. The buffer goes
        // first, then the memory it was bound to.
        vkDestroyBuffer(m_device, object, nullptr);
        vkFreeMemory(m_device, memory, nullptr);
      });
}

void VulkanDevice::DeferFramebufferDestruction(VkFramebuffer object)
{
  DeferDestruction([this, object]() { vkDestroyFramebuffer(m_device, object, nullptr); });
}

void VulkanDevice::DeferImageDestruction(VkImage object, VmaAllocation allocation)
{
  DeferDestruction([this, object, allocation]() { vmaDestroyImage(m_allocator, object, allocation); });
}

void VulkanDevice::DeferImageViewDestruction(VkImageView object)
{
  DeferDestruction([this, object]() { vkDestroyImageView(m_device, object, nullptr); });
}

void VulkanDevice::DeferPipelineDestruction(VkPipeline object)
{
  DeferDestruction([this, object]() { vkDestroyPipeline(m_device, object, nullptr); });
}

void VulkanDevice::DeferBufferViewDestruction(VkBufferView object)
{
  DeferDestruction([this, object]() { vkDestroyBufferView(m_device, object, nullptr); });
}

void VulkanDevice::DeferPersistentDescriptorSetDestruction(VkDescriptorSet object)
{
  DeferDestruction([this, object]() { FreePersistentDescriptorSet(object); });
}

// Runs everything queued under a counter that the GPU has finished. With entries tagged 5, 6 and
// 8, a call with 6 runs the first two and stops at 8.
void VulkanDevice::RunDeferredDestructionsUpTo(u64 counter)
{
  while (!m_cleanup_objects.empty() && m_cleanup_objects.front().first <= counter)
  {
    std::function<void()> func = std::move(m_cleanup_objects.front().second);
    m_cleanup_objects.pop_front();
    func();
  }
}

// Called by the Vulkan loader or a layer, possibly on whichever thread made the offending call. It
// passes messages on to the log at a matching level.
static VKAPI_ATTR VkBool32 VKAPI_CALL DebugMessengerCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                             VkDebugUtilsMessageTypeFlagsEXT message_type,
                                                             const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                             void* user_data)
{
  // Both strings may be null according to the Vulkan structure, and the formatter needs real
  // strings.
  const char* id_name = data->pMessageIdName ? data->pMessageIdName : "";
  const char* message = data->pMessage ? data->pMessage : "";
  if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)
    Log::WriteFmt(s_log_channel, "DebugMessengerCallback", LOGLEVEL_ERROR, "Vulkan debug report: ({}) {}", id_name,
                  message);
  else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT)
    Log::WriteFmt(s_log_channel, "DebugMessengerCallback", LOGLEVEL_WARNING, "Vulkan debug report: ({}) {}", id_name,
                  message);
  else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT)
    INFO_LOG("Vulkan debug report: ({}) {}", id_name, message);
  else
    DEV_LOG("Vulkan debug report: ({}) {}", id_name, message);

  // Returning true would make the Vulkan call that triggered the message fail; false lets it carry
  // on.
  return VK_FALSE;
}

// Registers the message callback. It returns true without doing anything if one is already
// registered, and false if the functions are absent, which happens when the debug extension was
// not enabled on the instance.
bool VulkanDevice::EnableDebugUtils()
{
  if (m_debug_messenger_callback != VK_NULL_HANDLE)
    return true;

  if (!vkCreateDebugUtilsMessengerEXT || !vkDestroyDebugUtilsMessengerEXT || !vkSubmitDebugUtilsMessageEXT)
    return false;

  const VkDebugUtilsMessengerCreateInfoEXT ci = {
      VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT,
      nullptr,
      0,
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
          VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
      VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
          VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT,
      DebugMessengerCallback,
      nullptr};

  const VkResult res = vkCreateDebugUtilsMessengerEXT(m_instance, &ci, nullptr, &m_debug_messenger_callback);
  if (res != VK_SUCCESS)
  {
    Vulkan::LogVulkanResult("EnableDebugUtils", res, "vkCreateDebugUtilsMessengerEXT failed: ");
    m_debug_messenger_callback = VK_NULL_HANDLE;
    return false;
  }

  return true;
}

// Needs the instance to be still alive; calling it without a messenger does nothing.
void VulkanDevice::DisableDebugUtils()
{
  if (m_debug_messenger_callback != VK_NULL_HANDLE)
  {
    vkDestroyDebugUtilsMessengerEXT(m_instance, m_debug_messenger_callback, nullptr);
    m_debug_messenger_callback = VK_NULL_HANDLE;
  }
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Command buffers, submission and the present thread
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

bool VulkanDevice::CreateCommandBuffers()
{
  VkResult res;

  // Each slot gets its own command pool, two command buffers, a fence and a descriptor pool, so
  // that one slot can be reset while the GPU still works on another. If a step fails, the handles
  // made so far stay in the slot for DestroyCommandBuffers().
  for (CommandBuffer& resources : m_frame_resources)
  {
    resources.fence_counter = 0;

    const VkCommandPoolCreateInfo pool_info = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0,
                                               m_graphics_queue_family_index};
    res = vkCreateCommandPool(m_device, &pool_info, nullptr, &resources.command_pool);
    if (res != VK_SUCCESS)
    {
      Vulkan::LogVulkanResult("CreateCommandBuffers", res, "vkCreateCommandPool failed: ");
      return false;
    }

    // Buffer 0 of a slot is the init buffer and buffer 1 the main one. DoSubmitCommandBuffer()
    // relies on their being adjacent in this order.
    const VkCommandBufferAllocateInfo buffer_info = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr,
                                                     resources.command_pool, VK_COMMAND_BUFFER_LEVEL_PRIMARY,
                                                     static_cast<u32>(resources.command_buffers.size())};
    res = vkAllocateCommandBuffers(m_device, &buffer_info, resources.command_buffers.data());
    if (res != VK_SUCCESS)
    {
      Vulkan::LogVulkanResult("CreateCommandBuffers", res, "vkAllocateCommandBuffers failed: ");
      return false;
    }

    // Created in the signalled state, as if earlier work had completed, so that waiting on a slot
    // that was never submitted would not hang.
    const VkFenceCreateInfo fence_info = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, VK_FENCE_CREATE_SIGNALED_BIT};
    res = vkCreateFence(m_device, &fence_info, nullptr, &resources.fence);
    if (res != VK_SUCCESS)
    {
      Vulkan::LogVulkanResult("CreateCommandBuffers", res, "vkCreateFence failed: ");
      return false;
    }

    // Texture bindings are pushed when the device can: the per-frame pool then holds only input attachments.
    std::array<VkDescriptorPoolSize, 2> pool_sizes;
    // A pool size entry must not ask for zero descriptors, so the texture entry is left out and
    // not set to 0 when textures are pushed.
    u32 num_pool_sizes = 0;
    if (!m_optional_extensions.vk_khr_push_descriptor)
      pool_sizes[num_pool_sizes++] = {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, MAX_PER_FRAME_DESCRIPTOR_SETS * 8};
    pool_sizes[num_pool_sizes++] = {VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, MAX_PER_FRAME_DESCRIPTOR_SETS};

    const VkDescriptorPoolCreateInfo pool_create_info = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO,
                                                         nullptr,
                                                         0,
                                                         MAX_PER_FRAME_DESCRIPTOR_SETS,
                                                         num_pool_sizes,
                                                         pool_sizes.data()};
    res = vkCreateDescriptorPool(m_device, &pool_create_info, nullptr, &resources.descriptor_pool);
    if (res != VK_SUCCESS)
    {
      Vulkan::LogVulkanResult("CreateCommandBuffers", res, "vkCreateDescriptorPool failed: ");
      return false;
    }
  }

  // Opens slot 0 for recording. Code that runs later during creation already uses the current
  // command buffer.
  BeginCommandBuffer(0);
  return true;
}

// Tests each handle, because creation may have stopped halfway through a slot. The GPU must be
// idle.
void VulkanDevice::DestroyCommandBuffers()
{
  for (CommandBuffer& resources : m_frame_resources)
  {
    if (resources.fence != VK_NULL_HANDLE)
      vkDestroyFence(m_device, resources.fence, nullptr);
    if (resources.descriptor_pool != VK_NULL_HANDLE)
      vkDestroyDescriptorPool(m_device, resources.descriptor_pool, nullptr);
    if (resources.command_buffers[0] != VK_NULL_HANDLE)
    {
      vkFreeCommandBuffers(m_device, resources.command_pool, static_cast<u32>(resources.command_buffers.size()),
                           resources.command_buffers.data());
    }
    if (resources.command_pool != VK_NULL_HANDLE)
      vkDestroyCommandPool(m_device, resources.command_pool, nullptr);

    resources = {};
  }

  m_current_command_buffer = VK_NULL_HANDLE;
}

// Makes a slot current: waits until its last use is over, resets everything it owns and begins the
// main buffer. The order is fixed, since Vulkan forbids resetting a fence, a command pool or a
// descriptor pool that pending work still uses.
void VulkanDevice::BeginCommandBuffer(u32 index)
{
  CommandBuffer& resources = m_frame_resources[index];

  // The slot is reused once the GPU has finished with it.
  if (resources.fence_counter > m_completed_fence_counter)
    WaitForCommandBufferCompletion(index);

  VkResult res = vkResetFences(m_device, 1, &resources.fence);
  if (res != VK_SUCCESS)
    Vulkan::LogVulkanResult("BeginCommandBuffer", res, "vkResetFences failed: ");

  res = vkResetCommandPool(m_device, resources.command_pool, 0);
  if (res != VK_SUCCESS)
    Vulkan::LogVulkanResult("BeginCommandBuffer", res, "vkResetCommandPool failed: ");

  static constexpr VkCommandBufferBeginInfo begin_info = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                                          VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
  // Only the main buffer begins here. The init buffer is begun on first use by
  // GetCurrentInitCommandBuffer().
  res = vkBeginCommandBuffer(resources.command_buffers[1], &begin_info);
  if (res != VK_SUCCESS)
    Vulkan::LogVulkanResult("BeginCommandBuffer", res, "vkBeginCommandBuffer failed: ");

  if (resources.descriptor_pool != VK_NULL_HANDLE)
  {
    // Frees all descriptor sets of the slot at once, which is why sets from
    // AllocateDescriptorSet() are never freed one by one.
    res = vkResetDescriptorPool(m_device, resources.descriptor_pool, 0);
    if (res != VK_SUCCESS)
      Vulkan::LogVulkanResult("BeginCommandBuffer", res, "vkResetDescriptorPool failed: ");
  }

  if (m_gpu_timing_enabled)
  {
    // Every slot has two queries, start and end: slot 1 uses queries 2 and 3. They must be reset
    // before being written again, and this happens outside any render pass because the buffer has
    // only just begun.
    vkCmdResetQueryPool(resources.command_buffers[1], m_timestamp_query_pool, index * 2, 2);
    vkCmdWriteTimestamp(resources.command_buffers[1], VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, m_timestamp_query_pool,
                        index * 2);
  }
  // Remembers that a start stamp exists. If timing is switched on in the middle of a slot, no end
  // stamp is written for it.
  resources.timestamp_written = m_gpu_timing_enabled;

  // Numbers the slots in the order they are opened. A slot with counter 7 has finished once
  // m_completed_fence_counter reaches 7.
  resources.fence_counter = m_next_fence_counter++;
  resources.init_buffer_used = false;

  m_current_frame = index;
  m_current_command_buffer = resources.command_buffers[1];

  // Needs the allocator, so CreateAllocator() has to come before the first slot is opened.
  vmaSetCurrentFrameIndex(m_allocator, static_cast<u32>(m_next_fence_counter));
}

// Steps around the ring. If the GPU lags by the whole ring, the wait inside BeginCommandBuffer()
// is what holds the CPU back.
void VulkanDevice::MoveToNextCommandBuffer()
{
  BeginCommandBuffer((m_current_frame + 1) % NUM_COMMAND_BUFFERS);
}

// Returns a buffer that is executed before the slot's main buffer. Commands can be recorded into
// it while a render pass is open in the main one, as long as they do not depend on anything
// recorded there.
VkCommandBuffer VulkanDevice::GetCurrentInitCommandBuffer()
{
  CommandBuffer& res = m_frame_resources[m_current_frame];
  const VkCommandBuffer buf = res.command_buffers[0];
  // Begun once per slot; later calls just return it. The flag also tells submission to include the
  // buffer.
  if (res.init_buffer_used)
    return buf;

  static constexpr VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                               VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
  vkBeginCommandBuffer(buf, &bi);
  res.init_buffer_used = true;
  return buf;
}

// Ends the buffers of the current slot and hands them to the queue, directly or through the
// present thread. It does not open the next slot: the caller has to follow with
// MoveToNextCommandBuffer().
void VulkanDevice::EndAndSubmitCommandBuffer(VulkanSwapChain* present_swap_chain, bool explicit_present,
                                             bool submit_on_thread)
{
  // Once a submission or fence wait has failed, nothing further is sent to the queue.
  if (m_last_submit_failed)
    return;

  CommandBuffer& resources = m_frame_resources[m_current_frame];

  // End the current command buffer.
  VkResult res;
  if (resources.init_buffer_used)
  {
    res = vkEndCommandBuffer(resources.command_buffers[0]);
    if (res != VK_SUCCESS)
    {
      Vulkan::LogVulkanResult("EndAndSubmitCommandBuffer", res, "vkEndCommandBuffer failed: ");
      Panic("Failed to end command buffer");
    }
  }

  // The end stamp is written only if the slot also has a start stamp, since the pair is read
  // together later.
  if (m_gpu_timing_enabled && resources.timestamp_written)
  {
    vkCmdWriteTimestamp(m_current_command_buffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, m_timestamp_query_pool,
                        m_current_frame * 2 + 1);
  }

  res = vkEndCommandBuffer(resources.command_buffers[1]);
  if (res != VK_SUCCESS)
  {
    Vulkan::LogVulkanResult("EndAndSubmitCommandBuffer", res, "vkEndCommandBuffer failed: ");
    Panic("Failed to end command buffer");
  }

  // Waits for the previous queued submission before going on. Otherwise the single
  // m_queued_present entry could be overwritten, and a direct submission could overtake the one
  // still waiting.
  std::unique_lock lock(m_present_mutex);
  WaitForPresentComplete(lock);

  // An explicit present is not handed over, because the caller triggers it separately with
  // SubmitPresent().
  if (submit_on_thread && !explicit_present && IsPresentThreadRunning())
  {
    m_queued_present.command_buffer_index = m_current_frame;
    m_queued_present.swap_chain = present_swap_chain;
    // Changing the flag under the mutex, after the entry is complete, is what wakes the thread's
    // wait condition. Until the thread sets it again, m_queued_present belongs to the thread.
    m_present_done.store(false, std::memory_order_release);
    m_present_queued_cv.notify_one();
    return;
  }

  DoSubmitCommandBuffer(m_current_frame, present_swap_chain);
  if (present_swap_chain && !explicit_present)
    DoPresent(present_swap_chain);
}

// Sends one slot to the graphics queue with its fence. It may run on the present thread and
// therefore works from the index it is given, not from m_current_frame.
void VulkanDevice::DoSubmitCommandBuffer(u32 index, VulkanSwapChain* present_swap_chain)
{
  CommandBuffer& resources = m_frame_resources[index];

  // The init buffer, when used, runs first.
  const u32 first = resources.init_buffer_used ? 0u : 1u;
  VkSubmitInfo submit_info = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
  // With the init buffer in use, first is 0 and two buffers are submitted; without it, first is 1
  // and only the main buffer is.
  submit_info.commandBufferCount = 2u - first;
  submit_info.pCommandBuffers = &resources.command_buffers[first];

  // No swap chain exists yet, so no semaphores are waited on or signalled.

  // The frontend shares the queue: its lock brackets the submission.
  const bool has_lock = (s_host_context.has_value() && s_host_context->queue_lock_callback);
  if (has_lock)
    s_host_context->queue_lock_callback();

  const VkResult res = vkQueueSubmit(m_graphics_queue, 1, &submit_info, resources.fence);

  if (s_host_context.has_value() && s_host_context->queue_unlock_callback)
    s_host_context->queue_unlock_callback();

  // Stores the failure, which stops later submissions and makes BeginPresent() report it.
  if (res != VK_SUCCESS)
  {
    Vulkan::LogVulkanResult("DoSubmitCommandBuffer", res, "vkQueueSubmit failed: ");
    m_last_submit_failed = true;
  }
}

void VulkanDevice::DoPresent(VulkanSwapChain* present_swap_chain)
{
  // Presenting needs a swap chain, and none is ever made: no window here carries a surface.
}

// Looks at the flag without the mutex first, which keeps the common case cheap when nothing is
// queued.
void VulkanDevice::WaitForPresentComplete()
{
  if (m_present_done.load(std::memory_order_acquire))
    return;

  std::unique_lock lock(m_present_mutex);
  WaitForPresentComplete(lock);
}

// For callers that already hold the mutex. The condition variable releases it while waiting, which
// the present thread needs to finish its work.
void VulkanDevice::WaitForPresentComplete(std::unique_lock<std::mutex>& lock)
{
  if (m_present_done.load(std::memory_order_acquire))
    return;

  m_present_done_cv.wait(lock, [this]() { return m_present_done.load(std::memory_order_acquire); });
}

// Main loop of the present thread. It holds the mutex except while waiting, so submission excludes
// the code in EndAndSubmitCommandBuffer() that fills in the next entry.
void VulkanDevice::PresentThread()
{
  std::unique_lock<std::mutex> lock(m_present_mutex);
  while (!m_present_thread_done.load(std::memory_order_acquire))
  {
    // Wakes up for work or for the request to stop. Checking the condition before sleeping means
    // that a notification sent while the thread was busy is not lost.
    m_present_queued_cv.wait(lock,
                             [this]() {
                               return !m_present_done.load(std::memory_order_acquire) ||
                                      m_present_thread_done.load(std::memory_order_acquire);
                             });

    // Woken without work, which means a stop request; the loop condition then ends the thread.
    if (m_present_done.load(std::memory_order_acquire))
      continue;

    DoSubmitCommandBuffer(m_queued_present.command_buffer_index, m_queued_present.swap_chain);
    if (m_queued_present.swap_chain)
      DoPresent(m_queued_present.swap_chain);
    // Set only after the submission, because waiters take it to mean that the fence has been
    // passed to the queue.
    m_present_done.store(true, std::memory_order_release);
    m_present_done_cv.notify_all();
  }
}

// Must not be called while a thread is running: assigning to a joinable std::thread ends the
// program. The stop flag is cleared first, as the loop tests it on entry.
void VulkanDevice::StartPresentThread()
{
  DebugAssert(!m_present_thread.joinable());
  m_present_thread_done.store(false, std::memory_order_release);
  m_present_thread = std::thread(&VulkanDevice::PresentThread, this);
}

// Lets a queued submission finish, asks the thread to stop and joins it. Without a thread it does
// nothing, so teardown and destructor can both call it.
void VulkanDevice::StopPresentThread()
{
  if (!m_present_thread.joinable())
    return;

  {
    std::unique_lock lock(m_present_mutex);
    WaitForPresentComplete(lock);
    // Set while holding the mutex, so the thread cannot check its condition, miss the change and
    // then go to sleep. The block ends before join(), since the thread needs the mutex to wake up.
    m_present_thread_done.store(true, std::memory_order_release);
    m_present_queued_cv.notify_one();
  }

  m_present_thread.join();
}

// Blocks until the GPU has finished the given slot, then collects GPU times, advances
// m_completed_fence_counter and runs the destructions that have become due. On failure none of
// this happens and further submissions are stopped.
void VulkanDevice::WaitForCommandBufferCompletion(u32 index)
{
  // The fence cannot signal before the present thread has submitted the buffer.
  if (m_queued_present.command_buffer_index == index && !m_present_done.load(std::memory_order_acquire))
  {
    WARNING_LOG("Waiting for threaded submission of cmdbuffer {}", index);
    WaitForPresentComplete();
  }

  VkResult res = VK_TIMEOUT;
  // The timeout is already the largest possible, so VK_TIMEOUT is unusual and is simply retried.
  // That makes 11 attempts; the first ten log a retry and the last falls through to the error
  // below.
  for (u32 attempt = 0; attempt <= 10; attempt++)
  {
    res = vkWaitForFences(m_device, 1, &m_frame_resources[index].fence, VK_TRUE, UINT64_MAX);
    if (res != VK_TIMEOUT)
      break;
    if (attempt < 10)
      ERROR_LOG("vkWaitForFences() for cmdbuffer {} failed with VK_TIMEOUT, trying again.", index);
  }
  if (res != VK_SUCCESS)
  {
    Vulkan::LogVulkanResult("WaitForCommandBufferCompletion", res,
                            fmt::format("vkWaitForFences() for cmdbuffer {} failed: ", index));
    m_last_submit_failed = true;
    return;
  }

  // Every slot up to the completed one has completed too; gather their GPU times.
  const u64 now_completed_counter = m_frame_resources[index].fence_counter;
  // The slot after the current one is the oldest in the ring, so the walk goes from old to new and
  // can stop at the first slot that is newer than the completed one.
  u32 cleanup_index = (m_current_frame + 1) % NUM_COMMAND_BUFFERS;
  while (cleanup_index != m_current_frame)
  {
    CommandBuffer& resources = m_frame_resources[cleanup_index];
    if (resources.fence_counter > now_completed_counter)
      break;

    if (m_gpu_timing_enabled && resources.timestamp_written)
    {
      std::array<u64, 2> timestamps;
      // Query 2n is the start stamp and 2n + 1 the end stamp of slot n. No wait flag is needed, as
      // the fence has shown that the commands are finished.
      res = vkGetQueryPoolResults(m_device, m_timestamp_query_pool, cleanup_index * 2,
                                  static_cast<u32>(timestamps.size()), sizeof(u64) * timestamps.size(),
                                  timestamps.data(), sizeof(u64), VK_QUERY_RESULT_64_BIT);
      if (res == VK_SUCCESS)
      {
        // Nanoseconds to milliseconds.
        if (timestamps[0] > 0)
        {
          // timestampPeriod is the length of a tick in nanoseconds. A difference of 250000 ticks
          // at 40 ns is 10000000 ns, which adds 10 ms. The arithmetic is done in double because
          // tick counts can exceed the precision of a float.
          m_accumulated_gpu_time += static_cast<float>(static_cast<double>(timestamps[1] - timestamps[0]) *
                                                       m_device_properties.limits.timestampPeriod / 1000000.0);
        }
      }
      else
      {
        Vulkan::LogVulkanResult("WaitForCommandBufferCompletion", res, "vkGetQueryPoolResults failed: ");
      }
    }

    cleanup_index = (cleanup_index + 1) % NUM_COMMAND_BUFFERS;
  }

  // Updated before the callbacks run, so that anything they look up already sees the new state.
  m_completed_fence_counter = now_completed_counter;
  RunDeferredDestructionsUpTo(now_completed_counter);
}

// Waits for the slot that finishes a given counter and returns at once if it is already known to
// be complete. Work that is still being recorded has to be submitted first, because its fence
// cannot signal before that.
void VulkanDevice::WaitForFenceCounter(u64 fence_counter)
{
  if (m_completed_fence_counter >= fence_counter)
    return;

  // The oldest slot that carries the counter.
  u32 index = (m_current_frame + 1) % NUM_COMMAND_BUFFERS;
  // Visits every slot but the current one, oldest first. If the others hold counters 4, 5 and 6
  // and 5 is wanted, the walk stops at the second, and waiting for it also completes the first.
  for (u32 i = 0; i < (NUM_COMMAND_BUFFERS - 1); i++)
  {
    if (m_frame_resources[index].fence_counter >= fence_counter)
      break;
    index = (index + 1) % NUM_COMMAND_BUFFERS;
  }

  WaitForCommandBufferCompletion(index);
}

// Waits for the device only. It does not advance m_completed_fence_counter or run deferred
// destructions, and commands recorded but not submitted are not covered.
void VulkanDevice::WaitForGPUIdle()
{
  WaitForPresentComplete();
  vkDeviceWaitIdle(m_device);
}

// Submits the slot and opens the next one. Cached state is dropped, because a new command buffer
// starts without any bindings; the caller has to set the pipeline again or use
// SubmitCommandBufferAndRestartRenderPass().
void VulkanDevice::SubmitCommandBuffer(bool wait_for_completion)
{
  if (InRenderPass())
    EndRenderPass();

  // Saved because MoveToNextCommandBuffer() changes m_current_frame, while the wait is for the
  // slot just submitted.
  const u32 current_frame = m_current_frame;
  EndAndSubmitCommandBuffer(nullptr, false, false);
  MoveToNextCommandBuffer();

  if (wait_for_completion)
    WaitForCommandBufferCompletion(current_frame);

  InvalidateCachedState();
}

// Logs the reason at warning level, since submitting in the middle of a frame costs time and
// should be traceable.
void VulkanDevice::SubmitCommandBuffer(bool wait_for_completion, std::string_view reason)
{
  WARNING_LOG("Executing command buffer due to '{}'", reason);
  SubmitCommandBuffer(wait_for_completion);
}

// Used when a resource of the slot runs out in the middle of drawing. It submits, then puts back
// pipeline and render pass so that the caller can retry in the fresh slot. Render targets,
// textures, viewport and scissor are kept as members and are recorded again from there.
void VulkanDevice::SubmitCommandBufferAndRestartRenderPass(std::string_view reason)
{
  if (InRenderPass())
    EndRenderPass();

  // Must be read before the submission, which resets it to null.
  VulkanPipeline* const pipeline = m_current_pipeline;
  SubmitCommandBuffer(false, reason);
  if (pipeline)
    SetPipeline(pipeline);

  // The new pass loads what the old one stored.
  BeginRenderPass();
}

// Returns whether the request was met: asking for timing on a device without it gives false, while
// switching it off succeeds. The change takes full effect with the next slot.
bool VulkanDevice::SetGPUTimingEnabled(bool enabled)
{
  m_gpu_timing_enabled = enabled && m_features.gpu_timing;
  return (enabled == m_gpu_timing_enabled);
}

// Returns the milliseconds gathered since the last call. Times arrive only when slots are waited
// for, so they lag behind the frames recorded.
float VulkanDevice::GetAndResetAccumulatedGPUTime()
{
  const float time = m_accumulated_gpu_time;
  m_accumulated_gpu_time = 0.0f;
  return time;
}

void VulkanDevice::EndRenderPass()
{
  DebugAssert(m_current_render_pass != VK_NULL_HANDLE);

  // The marker value tells which begin command was used, as the two kinds of pass have different
  // end commands.
  if (m_current_render_pass == DYNAMIC_RENDERING_RENDER_PASS)
    vkCmdEndRenderingKHR(GetCurrentCommandBuffer());
  else
    vkCmdEndRenderPass(GetCurrentCommandBuffer());

  m_current_render_pass = VK_NULL_HANDLE;
}

// Forgets everything bound on the old command buffer. It resets the pass without recording an end
// command, so an open pass has to be ended before this is called.
void VulkanDevice::InvalidateCachedState()
{
  m_dirty_flags = ALL_DIRTY_STATE;
  m_current_render_pass = VK_NULL_HANDLE;
  m_current_pipeline = nullptr;
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Render-pass cache and descriptor pools
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

bool VulkanDevice::RenderPassCacheKey::operator==(const RenderPassCacheKey& rhs) const
{
  // Compares raw bytes, padding and unused entries included. Keys therefore have to be zeroed with
  // memset before they are filled in, or equal passes would compare as different.
  return (std::memcmp(this, &rhs, sizeof(*this)) == 0);
}

bool VulkanDevice::RenderPassCacheKey::operator!=(const RenderPassCacheKey& rhs) const
{
  return (std::memcmp(this, &rhs, sizeof(*this)) != 0);
}

size_t VulkanDevice::RenderPassCacheKeyHash::operator()(const RenderPassCacheKey& key) const
{
  // Hashes the same raw bytes that operator== compares, so equal keys give equal hashes.
  return static_cast<size_t>(XXH3_64bits(&key, sizeof(key)));
}

// Turns the state of a texture into the load operation of the next pass: a pending clear is done
// by the pass itself, and invalidated contents are not loaded at all. It must be called before the
// texture is marked Valid.
static VkAttachmentLoadOp GetLoadOpForTexture(const GPUTexture* tex)
{
  switch (tex->GetState())
  {
  case GPUTexture::ContentState::ClearPending:
    return VK_ATTACHMENT_LOAD_OP_CLEAR;
  case GPUTexture::ContentState::Invalidated:
    return VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  case GPUTexture::ContentState::Valid:
  default:
    return VK_ATTACHMENT_LOAD_OP_LOAD;
  }
}

// A failed creation is not stored, so the next request for the same key tries again.
VkRenderPass VulkanDevice::GetOrCreateRenderPass(const RenderPassCacheKey& key)
{
  const auto it = m_render_pass_cache.find(key);
  return (it != m_render_pass_cache.end()) ? it->second : CreateCachedRenderPass(key);
}

// Finds the pass a pipeline is created against. Vulkan's compatibility rules ignore load and store
// operations, so a pipeline made with this pass also works in one that clears.
VkRenderPass VulkanDevice::GetRenderPass(const GPUPipeline::GraphicsConfig& config)
{
  return GetOrCreateRenderPass(GetRenderPassKey(config));
}

VulkanDevice::RenderPassCacheKey VulkanDevice::GetRenderPassKey(const GPUPipeline::GraphicsConfig& config)
{
  RenderPassCacheKey key;
  std::memset(&key, 0, sizeof(key));

  // Color formats are expected without gaps: the first Unknown ends the list.
  for (u32 i = 0; i < MAX_RENDER_TARGETS; i++)
  {
    if (config.color_formats[i] == GPUTexture::Format::Unknown)
      break;

    key.color[i].format = static_cast<u8>(config.color_formats[i]);
    key.color[i].load_op = VK_ATTACHMENT_LOAD_OP_LOAD;
    key.color[i].store_op = VK_ATTACHMENT_STORE_OP_STORE;
  }

  if (config.depth_format != GPUTexture::Format::Unknown)
  {
    key.depth_format = static_cast<u8>(config.depth_format);
    key.depth_load_op = VK_ATTACHMENT_LOAD_OP_LOAD;
    key.depth_store_op = VK_ATTACHMENT_STORE_OP_STORE;

    // Without stencil bits in the format there is nothing to keep, so both stencil operations are
    // set to "don't care". This also lets such keys match those built from textures.
    const bool stencil = GPUTexture::IsDepthStencilFormat(config.depth_format);
    key.stencil_load_op = stencil ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    key.stencil_store_op = stencil ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
  }

  key.samples = static_cast<u8>(config.samples);
  // Keeps the two low flag bits. CreateCachedRenderPass() tests this field for ColorFeedbackLoop
  // and SampledDepthTarget.
  key.feedback_loop = config.render_pass_flags & 3u;
  return key;
}

VkRenderPass VulkanDevice::GetRenderPass(VulkanTexture* const* rts, u32 num_rts, VulkanTexture* ds,
                                         GPUPipeline::RenderPassFlag flags)
{
  std::array<GPUTexture*, MAX_RENDER_TARGETS> base_rts{};
  for (u32 i = 0; i < num_rts; i++)
    base_rts[i] = static_cast<GPUTexture*>(rts[i]);
  return GetOrCreateRenderPass(GetRenderPassKey(base_rts.data(), num_rts, static_cast<GPUTexture*>(ds), flags));
}

// Builds the key from actual textures, so that pending clears and invalidations select a pass with
// the matching load operations. The texture states must still be unchanged at this point.
VulkanDevice::RenderPassCacheKey VulkanDevice::GetRenderPassKey(GPUTexture* const* rts, u32 num_rts, GPUTexture* ds,
                                                                GPUPipeline::RenderPassFlag flags)
{
  RenderPassCacheKey key;
  std::memset(&key, 0, sizeof(key));

  for (u32 i = 0; i < num_rts; i++)
  {
    key.color[i].format = static_cast<u8>(rts[i]->GetFormat());
    key.color[i].load_op = GetLoadOpForTexture(rts[i]);
    key.color[i].store_op = VK_ATTACHMENT_STORE_OP_STORE;
    // Each target overwrites the count, and the depth target does so last. All attachments are
    // expected to have the same sample count.
    key.samples = static_cast<u8>(rts[i]->GetSamples());
  }

  if (ds)
  {
    const VkAttachmentLoadOp load_op = GetLoadOpForTexture(ds);
    key.depth_format = static_cast<u8>(ds->GetFormat());
    key.depth_load_op = load_op;
    key.depth_store_op = VK_ATTACHMENT_STORE_OP_STORE;

    const bool stencil = GPUTexture::IsDepthStencilFormat(ds->GetFormat());
    key.stencil_load_op = stencil ? load_op : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    key.stencil_store_op = stencil ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;

    key.samples = static_cast<u8>(ds->GetSamples());
  }

  key.feedback_loop = flags & 3u;
  return key;
}

// Key for one single-sampled color target without depth; only the format and the load operation
// vary.
VkRenderPass VulkanDevice::GetSwapChainRenderPass(GPUTexture::Format format, VkAttachmentLoadOp load_op)
{
  RenderPassCacheKey key;
  std::memset(&key, 0, sizeof(key));
  key.color[0].format = static_cast<u8>(format);
  key.color[0].load_op = load_op;
  key.color[0].store_op = VK_ATTACHMENT_STORE_OP_STORE;
  key.samples = 1;
  return GetOrCreateRenderPass(key);
}

// Finds the variant of a pass that can be resumed: each clear turns into a load, and everything
// else stays. The key is found by searching the cache for the handle, and a handle that is not
// there is returned as it is.
VkRenderPass VulkanDevice::GetRenderPassForRestarting(VkRenderPass pass)
{
  for (const auto& [key, cached_pass] : m_render_pass_cache)
  {
    if (cached_pass != pass)
      continue;

    // The resumed pass keeps what the interrupted one drew.
    RenderPassCacheKey new_key = key;
    for (u32 i = 0; i < MAX_RENDER_TARGETS; i++)
    {
      if (new_key.color[i].load_op == VK_ATTACHMENT_LOAD_OP_CLEAR)
        new_key.color[i].load_op = VK_ATTACHMENT_LOAD_OP_LOAD;
    }
    if (new_key.depth_load_op == VK_ATTACHMENT_LOAD_OP_CLEAR)
      new_key.depth_load_op = VK_ATTACHMENT_LOAD_OP_LOAD;
    if (new_key.stencil_load_op == VK_ATTACHMENT_LOAD_OP_CLEAR)
      new_key.stencil_load_op = VK_ATTACHMENT_LOAD_OP_LOAD;

    return (new_key == key) ? pass : GetOrCreateRenderPass(new_key);
  }

  return pass;
}

// Translates a key into a render pass with one subpass and stores it. Attachments are numbered
// with the color targets first and depth last. Framebuffers and clear values have to use the same
// numbering.
VkRenderPass VulkanDevice::CreateCachedRenderPass(RenderPassCacheKey key)
{
  std::array<VkAttachmentReference, MAX_RENDER_TARGETS> color_reference;
  VkAttachmentReference* color_reference_ptr = nullptr;
  VkAttachmentReference depth_reference;
  VkAttachmentReference* depth_reference_ptr = nullptr;
  VkAttachmentReference input_reference;
  VkAttachmentReference* input_reference_ptr = nullptr;
  VkSubpassDependency subpass_dependency;
  VkSubpassDependency* subpass_dependency_ptr = nullptr;
  std::array<VkAttachmentDescription, MAX_RENDER_TARGETS + 1> attachments;
  u32 num_attachments = 0;

  const bool color_feedback = (key.feedback_loop & GPUPipeline::ColorFeedbackLoop) != 0;
  // A target that is read while it is drawn to cannot stay in the optimal attachment layout. The
  // choice here must agree with the one in GetColorBufferBarrier(), since a barrier inside the
  // pass may not change the layout.
  const VkImageLayout color_layout = color_feedback ? (m_optional_extensions.vk_khr_dynamic_rendering_local_read
                                                           ? VK_IMAGE_LAYOUT_RENDERING_LOCAL_READ_KHR
                                                           : VK_IMAGE_LAYOUT_GENERAL)
                                                    : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;

  for (u32 i = 0; i < MAX_RENDER_TARGETS; i++)
  {
    if (key.color[i].format == static_cast<u8>(GPUTexture::Format::Unknown))
      break;

    attachments[num_attachments] = {0,
                                    TEXTURE_FORMAT_MAPPING[key.color[i].format],
                                    static_cast<VkSampleCountFlagBits>(key.samples),
                                    static_cast<VkAttachmentLoadOp>(key.color[i].load_op),
                                    static_cast<VkAttachmentStoreOp>(key.color[i].store_op),
                                    VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                    VK_ATTACHMENT_STORE_OP_DONT_CARE,
                                    color_layout,
                                    color_layout};
    color_reference[num_attachments].attachment = num_attachments;
    color_reference[num_attachments].layout = color_layout;
    color_reference_ptr = color_reference.data();

    if (color_feedback)
    {
      input_reference.attachment = num_attachments;
      input_reference.layout = color_layout;
      input_reference_ptr = &input_reference;

      // Kept with raster-order access too: barrier draws inside the pass need the self-dependency either way.
      {
        subpass_dependency = {0,
                              0,
                              VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                              VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                              VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                              VK_ACCESS_INPUT_ATTACHMENT_READ_BIT,
                              VK_DEPENDENCY_BY_REGION_BIT};
        subpass_dependency_ptr = &subpass_dependency;
      }
    }

    num_attachments++;
  }

  // Fixed before depth is added, so that the subpass counts only color targets.
  const u32 num_rts = num_attachments;

  if (key.depth_format != static_cast<u8>(GPUTexture::Format::Unknown))
  {
    // A depth target that is sampled while bound needs the general layout, which allows both uses.
    const VkImageLayout layout = (key.feedback_loop & GPUPipeline::SampledDepthTarget)
                                     ? VK_IMAGE_LAYOUT_GENERAL
                                     : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    attachments[num_attachments] = {0,
                                    TEXTURE_FORMAT_MAPPING[key.depth_format],
                                    static_cast<VkSampleCountFlagBits>(key.samples),
                                    static_cast<VkAttachmentLoadOp>(key.depth_load_op),
                                    static_cast<VkAttachmentStoreOp>(key.depth_store_op),
                                    static_cast<VkAttachmentLoadOp>(key.stencil_load_op),
                                    static_cast<VkAttachmentStoreOp>(key.stencil_store_op),
                                    layout,
                                    layout};
    depth_reference.attachment = num_attachments;
    depth_reference.layout = layout;
    depth_reference_ptr = &depth_reference;
    num_attachments++;
  }

  // Asks for ordered access to the color attachment, so that overlapping fragments read each
  // other's results in order. Only set when the feature is enabled.
  const VkSubpassDescriptionFlags subpass_flags =
      (color_feedback && m_optional_extensions.vk_ext_rasterization_order_attachment_access)
          ? VK_SUBPASS_DESCRIPTION_RASTERIZATION_ORDER_ATTACHMENT_COLOR_ACCESS_BIT_EXT
          : 0;
  const VkSubpassDescription subpass = {subpass_flags,
                                        VK_PIPELINE_BIND_POINT_GRAPHICS,
                                        input_reference_ptr ? num_rts : 0u,
                                        input_reference_ptr,
                                        num_rts,
                                        color_reference_ptr,
                                        nullptr,
                                        depth_reference_ptr,
                                        0,
                                        nullptr};
  const VkRenderPassCreateInfo pass_info = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO,
                                            nullptr,
                                            0u,
                                            num_attachments,
                                            attachments.data(),
                                            1u,
                                            &subpass,
                                            subpass_dependency_ptr ? 1u : 0u,
                                            subpass_dependency_ptr};

  VkRenderPass pass;
  const VkResult res = vkCreateRenderPass(m_device, &pass_info, nullptr, &pass);
  if (res != VK_SUCCESS)
  {
    Vulkan::LogVulkanResult("CreateCachedRenderPass", res, "vkCreateRenderPass failed: ");
    return VK_NULL_HANDLE;
  }

  m_render_pass_cache.emplace(key, pass);
  return pass;
}

// Creates the pool for descriptor sets that live longer than one slot. Its flag allows freeing
// single sets, which the per-slot pools do without. The timestamp queries are created here as
// well, two for each slot.
bool VulkanDevice::CreatePersistentDescriptorPool()
{
  static constexpr const VkDescriptorPoolSize pool_sizes[] = {
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1},
      {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, MAX_PERSISTENT_DESCRIPTOR_SETS},
      {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 16},
      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 16},
  };

  const VkDescriptorPoolCreateInfo pool_create_info = {
      VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO,     nullptr,
      VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT, MAX_PERSISTENT_DESCRIPTOR_SETS,
      static_cast<u32>(std::size(pool_sizes)),           pool_sizes};

  VkResult res = vkCreateDescriptorPool(m_device, &pool_create_info, nullptr, &m_persistent_descriptor_pool);
  if (res != VK_SUCCESS)
  {
    Vulkan::LogVulkanResult("CreatePersistentDescriptorPool", res, "vkCreateDescriptorPool failed: ");
    m_persistent_descriptor_pool = VK_NULL_HANDLE;
    return false;
  }

  // Skipped when the device has no usable timestamps; m_timestamp_query_pool then stays null and
  // SetGPUTimingEnabled() refuses to switch timing on.
  if (m_features.gpu_timing)
  {
    const VkQueryPoolCreateInfo query_create_info = {
        VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO, nullptr, 0, VK_QUERY_TYPE_TIMESTAMP, NUM_TIMESTAMP_QUERIES, 0};
    res = vkCreateQueryPool(m_device, &query_create_info, nullptr, &m_timestamp_query_pool);
    if (res != VK_SUCCESS)
    {
      Vulkan::LogVulkanResult("CreatePersistentDescriptorPool", res, "vkCreateQueryPool failed: ");
      m_timestamp_query_pool = VK_NULL_HANDLE;
      m_features.gpu_timing = false;
      return false;
    }
  }

  return true;
}

// Destroying a pool also frees the sets that are still allocated from it.
void VulkanDevice::DestroyPersistentDescriptorPool()
{
  if (m_timestamp_query_pool != VK_NULL_HANDLE)
  {
    vkDestroyQueryPool(m_device, m_timestamp_query_pool, nullptr);
    m_timestamp_query_pool = VK_NULL_HANDLE;
  }

  if (m_persistent_descriptor_pool != VK_NULL_HANDLE)
  {
    vkDestroyDescriptorPool(m_device, m_persistent_descriptor_pool, nullptr);
    m_persistent_descriptor_pool = VK_NULL_HANDLE;
  }
}

// Takes a set from the current slot's pool. It is valid only until that slot is opened again. An
// exhausted pool is expected, so the failure is not logged: null makes PreDrawCheck() submit and
// try again with the next slot's pool.
VkDescriptorSet VulkanDevice::AllocateDescriptorSet(VkDescriptorSetLayout set_layout)
{
  const VkDescriptorSetAllocateInfo allocate_info = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr,
                                                     m_frame_resources[m_current_frame].descriptor_pool, 1,
                                                     &set_layout};

  VkDescriptorSet descriptor_set;
  const VkResult res = vkAllocateDescriptorSets(m_device, &allocate_info, &descriptor_set);
  return (res == VK_SUCCESS) ? descriptor_set : VK_NULL_HANDLE;
}

// The set stays valid until it is freed explicitly. While the GPU may still use it, it has to go
// through DeferPersistentDescriptorSetDestruction().
VkDescriptorSet VulkanDevice::AllocatePersistentDescriptorSet(VkDescriptorSetLayout set_layout)
{
  const VkDescriptorSetAllocateInfo allocate_info = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr,
                                                     m_persistent_descriptor_pool, 1, &set_layout};

  VkDescriptorSet descriptor_set;
  const VkResult res = vkAllocateDescriptorSets(m_device, &allocate_info, &descriptor_set);
  return (res == VK_SUCCESS) ? descriptor_set : VK_NULL_HANDLE;
}

void VulkanDevice::FreePersistentDescriptorSet(VkDescriptorSet set)
{
  vkFreeDescriptorSets(m_device, m_persistent_descriptor_pool, 1, &set);
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Pipeline layouts and draw state
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

bool VulkanDevice::CreatePipelineLayouts()
{
  // Both builders are reused from one layout to the next without an explicit Clear(), so
  // everything below counts on Create() handing them back empty.
  Vulkan::DescriptorSetLayoutBuilder dslb;
  Vulkan::PipelineLayoutBuilder plb;

  // A dynamic uniform buffer takes its offset at bind time, which lets a single descriptor set
  // serve all uniform data.
  dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1,
                  VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT);
  if ((m_ubo_ds_layout = dslb.Create(m_device)) == VK_NULL_HANDLE)
    return false;

  dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
  if ((m_single_texture_ds_layout = dslb.Create(m_device)) == VK_NULL_HANDLE)
    return false;

  // The descriptor type has to match the way texture buffers are written to their sets, and that
  // depends on the same feature flag.
  dslb.AddBinding(0,
                  m_features.texture_buffers_emulated_with_ssbo ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER
                                                                : VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,
                  1, VK_SHADER_STAGE_FRAGMENT_BIT);
  if ((m_single_texture_buffer_ds_layout = dslb.Create(m_device)) == VK_NULL_HANDLE)
    return false;

  // Applies to the multi-texture layout only. Single textures and texture buffers have persistent
  // sets of their own, which cannot be used with a push layout.
  if (m_optional_extensions.vk_khr_push_descriptor)
    dslb.SetPushFlag();
  for (u32 i = 0; i < MAX_TEXTURE_SAMPLERS; i++)
    dslb.AddBinding(i, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
  if ((m_multi_texture_ds_layout = dslb.Create(m_device)) == VK_NULL_HANDLE)
    return false;

  if (m_features.feedback_loops)
  {
    dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
    if ((m_feedback_loop_ds_layout = dslb.Create(m_device)) == VK_NULL_HANDLE)
      return false;
  }

  if (m_features.raster_order_views)
  {
    for (u32 i = 0; i < 2; i++)
      dslb.AddBinding(i, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
    if ((m_rov_ds_layout = dslb.Create(m_device)) == VK_NULL_HANDLE)
      return false;
  }

  // Builds the same five layouts for up to three kinds of render pass: 0 for plain, 1 with the
  // input attachment set and 2 with the storage image set. GetPipelineLayoutType() returns the
  // matching row; rows whose feature is absent stay empty.
  for (u32 type = 0; type < 3; type++)
  {
    if ((type == 1 && !m_features.feedback_loops) || (type == 2 && !m_features.raster_order_views))
      continue;

    // For type 0 the value is not used, because add_extra() then does nothing.
    const VkDescriptorSetLayout extra = (type == 1) ? m_feedback_loop_ds_layout : m_rov_ds_layout;
    const auto add_extra = [&plb, type, extra]()
    {
      if (type != 0)
        plb.AddDescriptorSet(extra);
    };
    const auto add_push_constants = [&plb]()
    { plb.AddPushConstants(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, PUSH_CONSTANT_SIZE); };

    auto& layouts = m_pipeline_layouts[type];

    // The order of the calls gives the set numbers. Here the uniform buffer is set 0, the texture
    // set 1 and the optional target set 2.
    plb.AddDescriptorSet(m_ubo_ds_layout);
    plb.AddDescriptorSet(m_single_texture_ds_layout);
    add_extra();
    if ((layouts[static_cast<u32>(GPUPipeline::Layout::SingleTextureAndUBO)] = plb.Create(m_device)) == VK_NULL_HANDLE)
      return false;

    // Without a uniform buffer everything moves down by one: the texture is set 0 and the target
    // set 1. The functions that bind descriptors follow the same rule.
    plb.AddDescriptorSet(m_single_texture_ds_layout);
    add_extra();
    add_push_constants();
    if ((layouts[static_cast<u32>(GPUPipeline::Layout::SingleTextureAndPushConstants)] = plb.Create(m_device)) ==
        VK_NULL_HANDLE)
      return false;

    plb.AddDescriptorSet(m_single_texture_buffer_ds_layout);
    add_extra();
    add_push_constants();
    if ((layouts[static_cast<u32>(GPUPipeline::Layout::SingleTextureBufferAndPushConstants)] = plb.Create(m_device)) ==
        VK_NULL_HANDLE)
      return false;

    plb.AddDescriptorSet(m_ubo_ds_layout);
    plb.AddDescriptorSet(m_multi_texture_ds_layout);
    add_extra();
    if ((layouts[static_cast<u32>(GPUPipeline::Layout::MultiTextureAndUBO)] = plb.Create(m_device)) == VK_NULL_HANDLE)
      return false;

    plb.AddDescriptorSet(m_multi_texture_ds_layout);
    add_extra();
    add_push_constants();
    if ((layouts[static_cast<u32>(GPUPipeline::Layout::MultiTextureAndPushConstants)] = plb.Create(m_device)) ==
        VK_NULL_HANDLE)
      return false;
  }

  return true;
}

// Pipeline layouts go before the set layouts they were built from. Handles are reset, so a second
// call finds nothing to do.
void VulkanDevice::DestroyPipelineLayouts()
{
  for (auto& row : m_pipeline_layouts)
  {
    for (VkPipelineLayout& layout : row)
    {
      if (layout != VK_NULL_HANDLE)
        vkDestroyPipelineLayout(m_device, layout, nullptr);
      layout = VK_NULL_HANDLE;
    }
  }

  for (VkDescriptorSetLayout* layout :
       {&m_rov_ds_layout, &m_feedback_loop_ds_layout, &m_multi_texture_ds_layout, &m_single_texture_buffer_ds_layout,
        &m_single_texture_ds_layout, &m_ubo_ds_layout})
  {
    if (*layout != VK_NULL_HANDLE)
      vkDestroyDescriptorSetLayout(m_device, *layout, nullptr);
    *layout = VK_NULL_HANDLE;
  }
}

// Static, and reaches the device through GetInstance(). It makes a framebuffer for the given
// targets, of which there must be at least one, because the size is taken from the first color
// target or else from depth.
VkFramebuffer VulkanDevice::CreateFramebuffer(GPUTexture* const* rts, u32 num_rts, GPUTexture* ds, u32 flags)
{
  VulkanDevice& dev = GetInstance();
  std::array<VulkanTexture*, MAX_RENDER_TARGETS> vrts{};
  for (u32 i = 0; i < num_rts; i++)
    vrts[i] = static_cast<VulkanTexture*>(rts[i]);
  VulkanTexture* const vds = static_cast<VulkanTexture*>(ds);

  // The pass is chosen from the textures' present state, but the framebuffer stays usable when
  // that changes: passes that differ only in their load operations are compatible.
  const VkRenderPass render_pass =
      dev.GetRenderPass(vrts.data(), num_rts, vds, static_cast<GPUPipeline::RenderPassFlag>(flags));
  if (render_pass == VK_NULL_HANDLE)
    return VK_NULL_HANDLE;

  const GPUTexture* const size_tex = (num_rts > 0) ? rts[0] : ds;
  Vulkan::FramebufferBuilder fbb;
  fbb.SetRenderPass(render_pass);
  fbb.SetSize(size_tex->GetWidth(), size_tex->GetHeight(), 1);
  // Color views first and depth last, the numbering used by CreateCachedRenderPass().
  for (u32 i = 0; i < num_rts; i++)
    fbb.AddAttachment(vrts[i]->GetView());
  if (vds)
    fbb.AddAttachment(vds->GetView());
  // The builder is about to go out of scope, so there is no point in clearing it.
  return fbb.Create(dev.GetVulkanDevice(), false);
}

// Command buffers in flight may still refer to the framebuffer, so its destruction is deferred.
// Null is accepted and ignored.
void VulkanDevice::DestroyFramebuffer(VkFramebuffer fbo)
{
  if (fbo != VK_NULL_HANDLE)
    GetInstance().DeferFramebufferDestruction(fbo);
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Draw state
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

u32 VulkanDevice::GetPipelineLayoutType(GPUPipeline::RenderPassFlag flags)
{
  // Binding the targets as images takes precedence if both flags are set. The numbers are the row
  // indices of m_pipeline_layouts.
  return (flags & GPUPipeline::BindRenderTargetsAsImages) ? 2u : ((flags & GPUPipeline::ColorFeedbackLoop) ? 1u : 0u);
}

VkPipelineLayout VulkanDevice::GetPipelineLayout(u32 type, GPUPipeline::Layout layout) const
{
  return m_pipeline_layouts[type][static_cast<u32>(layout)];
}

// Decides between dynamic rendering and classic render pass objects. Reading the target while
// drawing needs the local read extension, so a device without it uses dynamic rendering for plain
// passes and falls back to render pass objects for feedback loops.
bool VulkanDevice::UsesDynamicRendering(GPUPipeline::RenderPassFlag flags) const
{
  return (m_optional_extensions.vk_khr_dynamic_rendering &&
          (m_optional_extensions.vk_khr_dynamic_rendering_local_read || !(flags & GPUPipeline::ColorFeedbackLoop)));
}

// Depends on both the flags of the current targets and the layout of the current pipeline. If
// either changes, this can be a different layout, and DIRTY_FLAG_PIPELINE_LAYOUT has to be raised.
VkPipelineLayout VulkanDevice::GetCurrentVkPipelineLayout() const
{
  return m_pipeline_layouts[GetPipelineLayoutType(m_current_render_pass_flags)]
                           [static_cast<u32>(m_current_pipeline_layout)];
}

// Reserves streaming space and returns where to write, how many vertices fit and the index of the
// first one. If the buffer is full, the slot is submitted and the request repeated once; a second
// failure means that it can never fit. UnmapVertexBuffer() has to follow with the number really
// written.
void VulkanDevice::MapVertexBuffer(u32 vertex_size, u32 vertex_count, void** map_ptr, u32* map_space,
                                   u32* map_base_vertex)
{
  const u32 req_size = vertex_size * vertex_count;
  // Aligning to the vertex size makes the division below exact. At 20 bytes per vertex and an
  // offset of 100, the base vertex is 5, and the buffer can stay bound at offset 0.
  if (!m_vertex_buffer.ReserveMemory(req_size, vertex_size))
  {
    SubmitCommandBufferAndRestartRenderPass("out of vertex space");
    if (!m_vertex_buffer.ReserveMemory(req_size, vertex_size))
      Panic("Failed to allocate vertex space");
  }

  *map_ptr = m_vertex_buffer.GetCurrentHostPointer();
  *map_space = m_vertex_buffer.GetCurrentSpace() / vertex_size;
  *map_base_vertex = m_vertex_buffer.GetCurrentOffset() / vertex_size;
}

// Commits only what was used, which may be less than was reserved.
void VulkanDevice::UnmapVertexBuffer(u32 vertex_size, u32 vertex_count)
{
  const u32 size = vertex_size * vertex_count;
  s_stats.buffer_streamed += size;
  m_vertex_buffer.CommitMemory(size);
}

// Works like MapVertexBuffer() with 16-bit indices: offsets and sizes in bytes are halved to count
// indices.
void VulkanDevice::MapIndexBuffer(u32 index_count, u16** map_ptr, u32* map_space, u32* map_base_index)
{
  const u32 req_size = sizeof(u16) * index_count;
  if (!m_index_buffer.ReserveMemory(req_size, sizeof(u16)))
  {
    SubmitCommandBufferAndRestartRenderPass("out of index space");
    if (!m_index_buffer.ReserveMemory(req_size, sizeof(u16)))
      Panic("Failed to allocate index space");
  }

  *map_ptr = reinterpret_cast<u16*>(m_index_buffer.GetCurrentHostPointer());
  *map_space = m_index_buffer.GetCurrentSpace() / sizeof(u16);
  *map_base_index = m_index_buffer.GetCurrentOffset() / sizeof(u16);
}

void VulkanDevice::UnmapIndexBuffer(u32 used_index_count)
{
  const u32 size = sizeof(u16) * used_index_count;
  s_stats.buffer_streamed += size;
  m_index_buffer.CommitMemory(size);
}

// Push constants are recorded against the current pipeline layout, so render targets and pipeline
// have to be set before this. The stage flags must equal those of the range in
// CreatePipelineLayouts().
void VulkanDevice::PushUniformBuffer(const void* data, u32 data_size)
{
  DebugAssert(data_size <= PUSH_CONSTANT_SIZE);
  s_stats.buffer_streamed += data_size;
  vkCmdPushConstants(GetCurrentCommandBuffer(), GetCurrentVkPipelineLayout(),
                     VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, data_size, data);
}

// Reserves room for one block of uniforms and returns the address to write to. The block becomes
// visible to draws once UnmapUniformBuffer() has been called.
void* VulkanDevice::MapUniformBuffer(u32 size)
{
  const u32 align = static_cast<u32>(m_device_properties.limits.minUniformBufferOffsetAlignment);
  // Rounds up to the device's alignment: 100 bytes at an alignment of 64 give (100 + 63) / 64 * 64
  // = 128.
  const u32 used_space = (size + align - 1) / align * align;
  // The descriptor covers UNIFORM_BUFFER_RANGE bytes from the dynamic offset, however small the
  // block is. Reserving that much extra keeps the window within the buffer for a block near the
  // end.
  if (!m_uniform_buffer.ReserveMemory(used_space + UNIFORM_BUFFER_RANGE, align))
  {
    SubmitCommandBufferAndRestartRenderPass("out of uniform space");
    if (!m_uniform_buffer.ReserveMemory(used_space + UNIFORM_BUFFER_RANGE, align))
      Panic("Failed to allocate uniform space.");
  }

  return m_uniform_buffer.GetCurrentHostPointer();
}

void VulkanDevice::UnmapUniformBuffer(u32 size)
{
  s_stats.buffer_streamed += size;
  // The offset has to be read before CommitMemory() advances it. It becomes the dynamic offset of
  // the next descriptor bind, which the dirty flag requests.
  m_uniform_buffer_position = m_uniform_buffer.GetCurrentOffset();
  m_uniform_buffer.CommitMemory(size);
  m_dirty_flags |= DIRTY_FLAG_DYNAMIC_OFFSETS;
}

// Records new targets and flags and ends the open pass if anything changed. The new pass is not
// begun here but at the next draw, so setting targets without drawing costs no pass.
void VulkanDevice::SetRenderTargets(GPUTexture* const* rts, u32 num_rts, GPUTexture* ds,
                                    GPUPipeline::RenderPassFlag flags)
{
  // Has to be worked out before the members are overwritten; the loop adds the comparison of the
  // single color targets.
  bool changed =
      (m_num_current_render_targets != num_rts || m_current_depth_target != ds || m_current_render_pass_flags != flags);
  bool needs_ds_clear = (ds && ds->GetState() != GPUTexture::ContentState::Valid);
  bool needs_rt_clear = false;

  m_current_depth_target = static_cast<VulkanTexture*>(ds);
  for (u32 i = 0; i < num_rts; i++)
  {
    VulkanTexture* const RT = static_cast<VulkanTexture*>(rts[i]);
    changed |= (m_current_render_targets[i] != RT);
    m_current_render_targets[i] = RT;
    needs_rt_clear |= (RT->GetState() != GPUTexture::ContentState::Valid);
  }
  // Clears the slots that the previous call used beyond the new count, so no pointer to an unbound
  // texture remains. Going from three targets to one clears entries 1 and 2.
  for (u32 i = num_rts; i < m_num_current_render_targets; i++)
    m_current_render_targets[i] = nullptr;
  m_num_current_render_targets = num_rts;

  const GPUPipeline::RenderPassFlag old_flags = m_current_render_pass_flags;
  m_current_render_pass_flags = flags;

  if (changed)
  {
    if (InRenderPass())
      EndRenderPass();

    // With nothing bound there is no framebuffer to look up.
    if (m_num_current_render_targets == 0 && !m_current_depth_target)
    {
      m_current_framebuffer = VK_NULL_HANDLE;
      return;
    }

    // Dynamic rendering names its attachments when the pass begins and needs no framebuffer
    // object. Otherwise the manager finds or creates one for this set of targets.
    if (!UsesDynamicRendering(flags))
    {
      std::array<GPUTexture*, MAX_RENDER_TARGETS> padded{};
      for (u32 i = 0; i < m_num_current_render_targets; i++)
        padded[i] = m_current_render_targets[i];
      m_current_framebuffer =
          m_framebuffer_manager.Lookup(padded.data(), m_num_current_render_targets, m_current_depth_target, flags);
      if (m_current_framebuffer == VK_NULL_HANDLE)
      {
        ERROR_LOG("Failed to create framebuffer");
        return;
      }
    }

    // Only these two flags select a different row of pipeline layouts; other flag changes leave
    // the bound descriptor sets valid.
    constexpr u32 layout_flags = GPUPipeline::ColorFeedbackLoop | GPUPipeline::BindRenderTargetsAsImages;
    if ((old_flags & layout_flags) != (flags & layout_flags))
      m_dirty_flags |= DIRTY_FLAG_PIPELINE_LAYOUT;
    // New targets need a new descriptor set if the shader reads them, because the old set still
    // names the previous images.
    if (flags != 0)
      m_dirty_flags |= DIRTY_FLAG_INPUT_ATTACHMENT;
    else
      m_dirty_flags &= ~DIRTY_FLAG_INPUT_ATTACHMENT;
  }
  else if (needs_rt_clear || needs_ds_clear)
  {
    // A pending clear or invalidation becomes the next pass's load operation.
    if (InRenderPass())
      EndRenderPass();
  }
}

// Binds a pipeline. On a command buffer that has no state yet, it records the full initial state;
// after that only the changes. Null is allowed and leaves draws disabled until a pipeline is set.
void VulkanDevice::SetPipeline(GPUPipeline* pipeline)
{
  VulkanPipeline* const vp = static_cast<VulkanPipeline*>(pipeline);
  if (m_dirty_flags & DIRTY_FLAG_INITIAL)
  {
    m_current_pipeline = vp;
    if (!vp)
      return;

    SetInitialPipelineState();
    return;
  }

  if (m_current_pipeline == vp)
    return;

  m_current_pipeline = vp;
  if (!vp)
    return;

  vkCmdBindPipeline(GetCurrentCommandBuffer(), VK_PIPELINE_BIND_POINT_GRAPHICS, vp->GetPipeline());
  // Pipelines with the same layout share their descriptor bindings, so sets are bound again only
  // if the layout differs.
  if (m_current_pipeline_layout != vp->GetLayout())
  {
    m_current_pipeline_layout = vp->GetLayout();
    m_dirty_flags |= DIRTY_FLAG_PIPELINE_LAYOUT;
  }
}

// Forgets a pipeline that is going away. Nothing is recorded; the next draw is dropped unless
// another pipeline has been set.
void VulkanDevice::UnbindPipeline(VulkanPipeline* pl)
{
  if (m_current_pipeline == pl)
    m_current_pipeline = nullptr;
}

// Records the state that a new command buffer lacks: vertex and index buffers, pipeline, viewport
// and scissor. Descriptor sets are not included, as the remaining dirty flags make PreDrawCheck()
// bind them.
void VulkanDevice::SetInitialPipelineState()
{
  DebugAssert(m_current_pipeline);
  m_dirty_flags &= ~DIRTY_FLAG_INITIAL;

  const VkCommandBuffer cmdbuf = GetCurrentCommandBuffer();
  const VkDeviceSize offset = 0;
  // Bound at offset 0 for the whole command buffer. Draws reach their data through the base vertex
  // and base index from the Map functions.
  vkCmdBindVertexBuffers(cmdbuf, 0, 1, m_vertex_buffer.GetBufferPtr(), &offset);
  vkCmdBindIndexBuffer(cmdbuf, m_index_buffer.GetBuffer(), 0, VK_INDEX_TYPE_UINT16);

  m_current_pipeline_layout = m_current_pipeline->GetLayout();
  vkCmdBindPipeline(cmdbuf, VK_PIPELINE_BIND_POINT_GRAPHICS, m_current_pipeline->GetPipeline());

  // Taken from the stored rectangles, which SetViewport() and SetScissor() keep up to date even
  // when they record nothing.
  const VkViewport vp = {static_cast<float>(m_current_viewport.left),
                         static_cast<float>(m_current_viewport.top),
                         static_cast<float>(m_current_viewport.width()),
                         static_cast<float>(m_current_viewport.height()),
                         0.0f,
                         1.0f};
  vkCmdSetViewport(cmdbuf, 0, 1, &vp);

  const VkRect2D vrc = {{m_current_scissor.left, m_current_scissor.top},
                        {static_cast<u32>(m_current_scissor.width()), static_cast<u32>(m_current_scissor.height())}};
  vkCmdSetScissor(cmdbuf, 0, 1, &vrc);
}

// Stores texture and sampler for a slot and readies the texture for sampling. A null sampler is
// replaced with the nearest one; a null texture is kept as null and replaced with the null texture
// when descriptors are written.
void VulkanDevice::SetTextureSampler(u32 slot, GPUTexture* texture, GPUSampler* sampler)
{
  VulkanTexture* const T = static_cast<VulkanTexture*>(texture);
  GPUSampler* const fallback = sampler ? sampler : m_nearest_sampler.get();
  const VkSampler vsampler =
      fallback ? static_cast<VulkanSampler*>(fallback)->GetSampler() : GetSampler(GPUSampler::GetNearestConfig());
  // Setting the same pair again raises no flag, so repeated calls do not cost a descriptor update.
  if (m_current_textures[slot] != T || m_current_samplers[slot] != vsampler)
  {
    m_current_textures[slot] = T;
    m_current_samplers[slot] = vsampler;
    m_dirty_flags |= DIRTY_FLAG_TEXTURES_OR_SAMPLERS;
  }

  if (T)
  {
    T->CommitClear();
    // Done even if the binding is unchanged, since the texture may have been bound in an earlier
    // slot and is now used in this one.
    T->SetUseFenceCounter(GetCurrentFenceCounter());
    if (T->GetLayout() != VulkanTexture::Layout::ShaderReadOnly)
    {
      // A layout transition like this cannot be recorded inside a render pass. The next draw
      // begins a new one.
      if (InRenderPass())
        EndRenderPass();
      T->TransitionToLayout(VulkanTexture::Layout::ShaderReadOnly);
    }
  }
}

// The flag is only needed when the current layout reads the buffer. A later switch to that layout
// raises DIRTY_FLAG_PIPELINE_LAYOUT, which binds the buffer anyway.
void VulkanDevice::SetTextureBuffer(u32 slot, GPUTextureBuffer* buffer)
{
  VulkanTextureBuffer* const VB = static_cast<VulkanTextureBuffer*>(buffer);
  if (m_current_texture_buffer == VB)
    return;

  m_current_texture_buffer = VB;
  if (m_current_pipeline_layout == GPUPipeline::Layout::SingleTextureBufferAndPushConstants)
    m_dirty_flags |= DIRTY_FLAG_TEXTURES_OR_SAMPLERS;
}

// Removes every reference to a texture before it goes away: sampler slots, bound targets and
// cached framebuffers.
void VulkanDevice::UnbindTexture(VulkanTexture* tex)
{
  for (u32 i = 0; i < MAX_TEXTURE_SAMPLERS; i++)
  {
    if (m_current_textures[i] == tex)
    {
      m_current_textures[i] = nullptr;
      m_dirty_flags |= DIRTY_FLAG_TEXTURES_OR_SAMPLERS;
    }
  }

  if (tex->IsRenderTarget() || tex->IsRWTexture())
  {
    for (u32 i = 0; i < m_num_current_render_targets; i++)
    {
      if (m_current_render_targets[i] == tex)
      {
        WARNING_LOG("Unbinding current RT");
        // Drops all color targets and keeps depth. The call changes the array and count used by
        // this loop, so the loop has to end right after it.
        SetRenderTargets(nullptr, 0, m_current_depth_target);
        break;
      }
    }

    // Cached framebuffers contain the texture's image view, so they must not be found again for a
    // new texture at the same address.
    m_framebuffer_manager.RemoveRTReferences(tex);
  }
  else if (tex->IsDepthStencil())
  {
    if (m_current_depth_target == tex)
    {
      WARNING_LOG("Unbinding current DS");
      SetRenderTargets(nullptr, 0, nullptr);
    }

    m_framebuffer_manager.RemoveDSReferences(tex);
  }
}

// Clears the pointer so that the descriptor code does not read a destroyed buffer.
void VulkanDevice::UnbindTextureBuffer(VulkanTextureBuffer* buf)
{
  if (m_current_texture_buffer != buf)
    return;

  m_current_texture_buffer = nullptr;
  if (m_current_pipeline_layout == GPUPipeline::Layout::SingleTextureBufferAndPushConstants)
    m_dirty_flags |= DIRTY_FLAG_TEXTURES_OR_SAMPLERS;
}

// Stores the rectangle and records it only if the command buffer already has its initial state;
// until then SetInitialPipelineState() will do it.
void VulkanDevice::SetViewport(const GSVector4i rc)
{
  if (m_current_viewport == rc)
    return;

  m_current_viewport = rc;
  if (m_dirty_flags & DIRTY_FLAG_INITIAL)
    return;

  const VkViewport vp = {static_cast<float>(rc.left),
                         static_cast<float>(rc.top),
                         static_cast<float>(rc.width()),
                         static_cast<float>(rc.height()),
                         0.0f,
                         1.0f};
  vkCmdSetViewport(GetCurrentCommandBuffer(), 0, 1, &vp);
}

// Follows the same rule as SetViewport(): unchanged values are ignored, and nothing is recorded
// before the initial state.
void VulkanDevice::SetScissor(const GSVector4i rc)
{
  if (m_current_scissor == rc)
    return;

  m_current_scissor = rc;
  if (m_dirty_flags & DIRTY_FLAG_INITIAL)
    return;

  const VkRect2D vrc = {{rc.left, rc.top}, {static_cast<u32>(rc.width()), static_cast<u32>(rc.height())}};
  vkCmdSetScissor(GetCurrentCommandBuffer(), 0, 1, &vrc);
}

// Number of texture slots each pipeline layout reads, in the order of GPUPipeline::Layout. The
// texture buffer layout has 0, as it samples no image.
static constexpr std::array<u32, static_cast<u32>(GPUPipeline::Layout::MaxCount)> s_layout_texture_slots = {
    {1, 1, 0, GPUDevice::MAX_TEXTURE_SAMPLERS, GPUDevice::MAX_TEXTURE_SAMPLERS}};

// Begins a pass for the current targets, by dynamic rendering or with a render pass object. Layout
// transitions are recorded first, because they are not possible once the pass is open. It returns
// false, with no pass open, if there are no targets or an object is missing, and the caller then
// drops the draw.
bool VulkanDevice::BeginRenderPass()
{
  DebugAssert(!InRenderPass());

  if (m_num_current_render_targets == 0 && !m_current_depth_target)
  {
    // There is no swap chain to draw into.
    if (!m_no_target_draw_reported)
    {
      ERROR_LOG("Draw with no render targets bound, dropping it.");
      m_no_target_draw_reported = true;
    }
    return false;
  }

  // Textures sampled in the pass must be readable before it begins.
  for (u32 i = 0; i < s_layout_texture_slots[static_cast<u32>(m_current_pipeline_layout)]; i++)
  {
    if (m_current_textures[i])
      m_current_textures[i]->TransitionToLayout(VulkanTexture::Layout::ShaderReadOnly);
  }

  const VkCommandBuffer cmdbuf = GetCurrentCommandBuffer();
  const bool feedback = (m_current_render_pass_flags & GPUPipeline::ColorFeedbackLoop) != 0;
  const VulkanTexture::Layout rt_layout =
      feedback ? VulkanTexture::Layout::FeedbackLoop : VulkanTexture::Layout::ColorAttachment;

  // On these devices pending clears of a feedback loop target are carried out ahead of the pass
  // and not left to its load operation.
  if (feedback && IsDeviceNVIDIA())
  {
    for (u32 i = 0; i < m_num_current_render_targets; i++)
      m_current_render_targets[i]->CommitClear();
  }

  // The first color target sets the size, or depth if there is none. The early return above makes
  // sure that one of them exists.
  const GPUTexture* const size_tex = (m_num_current_render_targets > 0)
                                         ? static_cast<GPUTexture*>(m_current_render_targets[0])
                                         : static_cast<GPUTexture*>(m_current_depth_target);
  const VkRect2D render_area = {{0, 0}, {size_tex->GetWidth(), size_tex->GetHeight()}};

  if (UsesDynamicRendering(m_current_render_pass_flags))
  {
    std::array<VkRenderingAttachmentInfoKHR, MAX_RENDER_TARGETS> attachments;
    VkRenderingAttachmentInfoKHR depth_attachment;
    VkRenderingInfoKHR ri = {VK_STRUCTURE_TYPE_RENDERING_INFO_KHR};
    ri.renderArea = render_area;
    ri.layerCount = 1;

    // The targets are written as storage images here and not as attachments, so no color
    // attachment is listed. That also means no load operation can clear them, which is why pending
    // clears are committed first.
    if (m_current_render_pass_flags & GPUPipeline::BindRenderTargetsAsImages)
    {
      for (u32 i = 0; i < m_num_current_render_targets; i++)
      {
        VulkanTexture* const rt = m_current_render_targets[i];
        rt->CommitClear();
        rt->SetState(GPUTexture::ContentState::Valid);
        rt->TransitionToLayout(VulkanTexture::Layout::ReadWriteImage);
        rt->SetUseFenceCounter(GetCurrentFenceCounter());
      }
    }
    else
    {
      for (u32 i = 0; i < m_num_current_render_targets; i++)
      {
        VulkanTexture* const rt = m_current_render_targets[i];
        rt->TransitionToLayout(rt_layout);
        rt->SetUseFenceCounter(GetCurrentFenceCounter());

        VkRenderingAttachmentInfoKHR& ai = attachments[i];
        ai = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO_KHR};
        ai.imageView = rt->GetView();
        ai.imageLayout = rt->GetVkLayout();
        ai.resolveMode = VK_RESOLVE_MODE_NONE_KHR;
        // Load operation and clear value are read from the texture's state, so both must be taken
        // before the state becomes Valid below.
        ai.loadOp = GetLoadOpForTexture(rt);
        ai.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        if (rt->GetState() == GPUTexture::ContentState::ClearPending)
          ai.clearValue.color = rt->GetClearColorValue();
        // From now on the contents count as real, so a pass that is interrupted and begun again
        // loads them and does not clear a second time.
        rt->SetState(GPUTexture::ContentState::Valid);
      }
      ri.colorAttachmentCount = m_num_current_render_targets;
      ri.pColorAttachments = attachments.data();
    }

    if (VulkanTexture* const ds = m_current_depth_target)
    {
      ds->TransitionToLayout(VulkanTexture::Layout::DepthStencilAttachment);
      ds->SetUseFenceCounter(GetCurrentFenceCounter());

      depth_attachment = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO_KHR};
      depth_attachment.imageView = ds->GetView();
      depth_attachment.imageLayout = ds->GetVkLayout();
      depth_attachment.resolveMode = VK_RESOLVE_MODE_NONE_KHR;
      // As with color, this has to be read before the state is set to Valid. The descriptor lives
      // outside the block because the rendering info points to it.
      depth_attachment.loadOp = GetLoadOpForTexture(ds);
      depth_attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      if (ds->GetState() == GPUTexture::ContentState::ClearPending)
        depth_attachment.clearValue.depthStencil = ds->GetClearDepthValue();
      ds->SetState(GPUTexture::ContentState::Valid);
      ri.pDepthAttachment = &depth_attachment;
    }

    // A marker and not a real handle. It makes the pass count as open and tells EndRenderPass()
    // which command to use.
    m_current_render_pass = DYNAMIC_RENDERING_RENDER_PASS;
    vkCmdBeginRenderingKHR(cmdbuf, &ri);
  }
  else
  {
    // Left null when SetRenderTargets() could not create the framebuffer, which was logged there.
    if (m_current_framebuffer == VK_NULL_HANDLE)
      return false;

    // Must come before the loops below: the lookup reads each texture's state to choose the load
    // operations, and the loops set it to Valid.
    const VkRenderPass render_pass = GetRenderPass(m_current_render_targets.data(), m_num_current_render_targets,
                                                   m_current_depth_target, m_current_render_pass_flags);
    if (render_pass == VK_NULL_HANDLE)
    {
      ERROR_LOG("Failed to create render pass");
      return false;
    }

    std::array<VkClearValue, MAX_RENDER_TARGETS + 1> clear_values;
    u32 num_clear_values = 0;
    for (u32 i = 0; i < m_num_current_render_targets; i++)
    {
      VulkanTexture* const rt = m_current_render_targets[i];
      if (rt->GetState() == GPUTexture::ContentState::ClearPending)
      {
        clear_values[i].color = rt->GetClearColorValue();
        // Clear values are indexed by attachment, so the count has to reach the last one that
        // clears. If only target 1 of two clears, the count is 2, and Vulkan ignores entry 0
        // because that attachment is not cleared.
        num_clear_values = i + 1;
      }
      rt->TransitionToLayout(rt_layout);
      rt->SetUseFenceCounter(GetCurrentFenceCounter());
      rt->SetState(GPUTexture::ContentState::Valid);
    }

    if (VulkanTexture* const ds = m_current_depth_target)
    {
      if (ds->GetState() == GPUTexture::ContentState::ClearPending)
      {
        // Depth follows the color targets in the attachment list, so its index equals their
        // number.
        clear_values[m_num_current_render_targets].depthStencil = ds->GetClearDepthValue();
        num_clear_values = m_num_current_render_targets + 1;
      }
      ds->TransitionToLayout(VulkanTexture::Layout::DepthStencilAttachment);
      ds->SetUseFenceCounter(GetCurrentFenceCounter());
      ds->SetState(GPUTexture::ContentState::Valid);
    }

    const VkRenderPassBeginInfo bi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO,
                                      nullptr,
                                      render_pass,
                                      m_current_framebuffer,
                                      render_area,
                                      num_clear_values,
                                      clear_values.data()};
    m_current_render_pass = render_pass;
    vkCmdBeginRenderPass(cmdbuf, &bi, VK_SUBPASS_CONTENTS_INLINE);
  }

  s_stats.num_render_passes++;

  if ((m_dirty_flags & DIRTY_FLAG_INITIAL) && m_current_pipeline)
    SetInitialPipelineState();

  return true;
}

// Brings the command buffer into a state in which a draw can be recorded, and returns false if the
// draw has to be dropped. Normally it passes once; it repeats only after running out of descriptor
// sets, with the fresh pool of the next slot.
bool VulkanDevice::PreDrawCheck()
{
  for (;;)
  {
    if (!InRenderPass() && !BeginRenderPass())
      return false;

    // Without a pipeline there is nothing to draw with. The pass stays open for later draws.
    if (!m_current_pipeline)
      return false;

    // Without pass flags no target is read by the shader, so the input attachment bit is masked
    // out and stays pending until flags are set.
    const u32 update_mask = m_current_render_pass_flags ? ~0u : ~DIRTY_FLAG_INPUT_ATTACHMENT;
    const u32 dirty = m_dirty_flags & update_mask;
    if (dirty == 0)
      return true;

    // Cleared before the update and not after it, because a failed update leads to a restart that
    // sets all flags again, and those must survive.
    m_dirty_flags &= ~dirty;
    if (UpdateDescriptorSets(dirty))
      return true;

    // Moves to a slot whose descriptor pool has been reset. This is the only way the loop comes
    // round again.
    SubmitCommandBufferAndRestartRenderPass("out of descriptor sets");
    // The restart marks everything dirty again.
  }
}

// Picks the binding routine by layout. Single-texture layouts use sets that belong to the texture
// or buffer, while multi-texture layouts write a new set for each change.
bool VulkanDevice::UpdateDescriptorSets(u32 dirty)
{
  switch (m_current_pipeline_layout)
  {
  case GPUPipeline::Layout::SingleTextureAndUBO:
  case GPUPipeline::Layout::SingleTextureAndPushConstants:
  case GPUPipeline::Layout::SingleTextureBufferAndPushConstants:
    return UpdateDescriptorSetsForSingleLayout(dirty);
  case GPUPipeline::Layout::MultiTextureAndUBO:
  case GPUPipeline::Layout::MultiTextureAndPushConstants:
  default:
    return UpdateDescriptorSetsForMultiLayout(dirty);
  }
}

// Tells whether the extra set with the render targets has to be bound: either the targets changed,
// or the layout did and the pass uses such a set. Without color targets there is nothing to bind.
bool VulkanDevice::IsRenderTargetSetDue(u32 dirty) const
{
  return (
      m_num_current_render_targets > 0 &&
      ((dirty & DIRTY_FLAG_INPUT_ATTACHMENT) ||
       ((dirty & DIRTY_FLAG_PIPELINE_LAYOUT) &&
        (m_current_render_pass_flags & (GPUPipeline::ColorFeedbackLoop | GPUPipeline::BindRenderTargetsAsImages)))));
}

// Writes a new set that lets the shader read or write the current color targets, as storage images
// or as an input attachment depending on the flags. It returns null if no set could be allocated.
// At least one color target must be bound for the input attachment case.
VkDescriptorSet VulkanDevice::AllocateRenderTargetSet()
{
  Vulkan::DescriptorSetUpdateBuilder dsub;
  VkDescriptorSet set;
  if (m_current_render_pass_flags & GPUPipeline::BindRenderTargetsAsImages)
  {
    set = AllocateDescriptorSet(m_rov_ds_layout);
    if (set == VK_NULL_HANDLE)
      return VK_NULL_HANDLE;

    for (u32 i = 0; i < 2; i++)
    {
      // The layout declares two images, and both bindings get a valid one. With a single target,
      // binding 0 is that target and binding 1 the null texture.
      VulkanTexture* const tex =
          (i < m_num_current_render_targets) ? m_current_render_targets[i] : m_null_texture.get();
      dsub.AddStorageImageDescriptorWrite(set, i, tex->GetView(), tex->GetVkLayout());
    }
  }
  else
  {
    set = AllocateDescriptorSet(m_feedback_loop_ds_layout);
    if (set == VK_NULL_HANDLE)
      return VK_NULL_HANDLE;

    dsub.AddInputAttachmentDescriptorWrite(set, 0, m_current_render_targets[0]->GetView(),
                                           m_current_render_targets[0]->GetVkLayout());
  }

  dsub.Update(m_device);
  return set;
}

// Collects the sets to bind into a contiguous range that begins at first_ds. It returns false if a
// set could not be had, before anything is recorded, so the caller can retry.
bool VulkanDevice::UpdateDescriptorSetsForSingleLayout(u32 dirty)
{
  std::array<VkDescriptorSet, 3> ds;
  u32 first_ds = 0;
  u32 num_ds = 0;
  const bool has_ubo = (m_current_pipeline_layout == GPUPipeline::Layout::SingleTextureAndUBO);

  if (has_ubo)
  {
    // The set itself never changes, but its dynamic offset is given at bind time, so new uniform
    // data means binding it again. If nothing changed, the range begins at set 1 and the earlier
    // binding of set 0 stays in force.
    if (dirty & (DIRTY_FLAG_PIPELINE_LAYOUT | DIRTY_FLAG_DYNAMIC_OFFSETS))
      ds[num_ds++] = m_ubo_descriptor_set;
    else
      first_ds++;
  }

  if (m_current_pipeline_layout == GPUPipeline::Layout::SingleTextureBufferAndPushConstants)
  {
    if (!m_current_texture_buffer)
      return true;
    ds[num_ds++] = m_current_texture_buffer->GetDescriptorSet();
  }
  else
  {
    VulkanTexture* const tex = m_current_textures[0] ? m_current_textures[0] : m_null_texture.get();
    // The texture supplies a set that already combines it with this sampler, so none has to be
    // written for the draw.
    const VkDescriptorSet set = tex->GetDescriptorSetWithSampler(m_current_samplers[0]);
    if (set == VK_NULL_HANDLE)
      return false;
    ds[num_ds++] = set;
  }

  // Comes last because the target set has the highest number in the pipeline layout.
  if (IsRenderTargetSetDue(dirty))
  {
    const VkDescriptorSet set = AllocateRenderTargetSet();
    if (set == VK_NULL_HANDLE)
      return false;
    ds[num_ds++] = set;
  }

  const u32 dynamic_offset = m_uniform_buffer_position;
  // Vulkan expects exactly as many dynamic offsets as there are dynamic descriptors in the sets
  // being bound: one if the uniform set is among them, otherwise none. After the branch above,
  // first_ds == 0 says just that.
  const bool bind_offset = has_ubo && first_ds == 0;
  vkCmdBindDescriptorSets(GetCurrentCommandBuffer(), VK_PIPELINE_BIND_POINT_GRAPHICS, GetCurrentVkPipelineLayout(),
                          first_ds, num_ds, ds.data(), bind_offset ? 1u : 0u, bind_offset ? &dynamic_offset : nullptr);
  return true;
}

// Binds all texture slots at once, as push descriptors where the device has them and otherwise
// through a set from the slot's pool. The uniform buffer, if the layout has one, is set 0 and
// moves the textures to set 1.
bool VulkanDevice::UpdateDescriptorSetsForMultiLayout(u32 dirty)
{
  const bool has_ubo = (m_current_pipeline_layout == GPUPipeline::Layout::MultiTextureAndUBO);
  const VkPipelineLayout layout = GetCurrentVkPipelineLayout();
  const VkCommandBuffer cmdbuf = GetCurrentCommandBuffer();
  const bool bind_ubo = has_ubo && (dirty & (DIRTY_FLAG_PIPELINE_LAYOUT | DIRTY_FLAG_DYNAMIC_OFFSETS));
  const u32 texture_set_index = has_ubo ? 1u : 0u;
  const u32 dynamic_offset = m_uniform_buffer_position;

  VkDescriptorSet rt_set = VK_NULL_HANDLE;
  // Allocated before any command is recorded, so running out of sets leaves the command buffer
  // untouched.
  if (IsRenderTargetSetDue(dirty))
  {
    rt_set = AllocateRenderTargetSet();
    if (rt_set == VK_NULL_HANDLE)
      return false;
  }

  Vulkan::DescriptorSetUpdateBuilder dsub;
  if (m_optional_extensions.vk_khr_push_descriptor)
  {
    for (u32 i = 0; i < MAX_TEXTURE_SAMPLERS; i++)
    {
      // Every binding in the layout gets a valid image, with the null texture filling the empty
      // slots.
      VulkanTexture* const tex = m_current_textures[i] ? m_current_textures[i] : m_null_texture.get();
      // No set exists with push descriptors, hence the null handle; the target is named by the set
      // number passed to PushUpdate().
      dsub.AddCombinedImageSamplerDescriptorWrite(VK_NULL_HANDLE, i, tex->GetView(), m_current_samplers[i],
                                                  tex->GetVkLayout());
    }
    dsub.PushUpdate(cmdbuf, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, texture_set_index);

    if (bind_ubo)
    {
      // The three parts are bound separately here, because a pushed set cannot be part of a
      // vkCmdBindDescriptorSets call.
      vkCmdBindDescriptorSets(cmdbuf, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &m_ubo_descriptor_set, 1,
                              &dynamic_offset);
    }
    if (rt_set != VK_NULL_HANDLE)
      vkCmdBindDescriptorSets(cmdbuf, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, texture_set_index + 1, 1, &rt_set, 0,
                              nullptr);
    return true;
  }

  // A full set is written even if a single slot changed, since a set that recorded commands refer
  // to must not be modified.
  const VkDescriptorSet tex_set = AllocateDescriptorSet(m_multi_texture_ds_layout);
  if (tex_set == VK_NULL_HANDLE)
    return false;

  for (u32 i = 0; i < MAX_TEXTURE_SAMPLERS; i++)
  {
    VulkanTexture* const tex = m_current_textures[i] ? m_current_textures[i] : m_null_texture.get();
    dsub.AddCombinedImageSamplerDescriptorWrite(tex_set, i, tex->GetView(), m_current_samplers[i], tex->GetVkLayout());
  }
  dsub.Update(m_device);

  std::array<VkDescriptorSet, 3> ds;
  u32 num_ds = 0;
  u32 first_ds = 0;
  if (has_ubo)
  {
    // An unchanged uniform set is skipped by starting the range at 1, so that the textures still
    // land on set 1.
    if (bind_ubo)
      ds[num_ds++] = m_ubo_descriptor_set;
    else
      first_ds = 1;
  }
  // Added right after the optional uniform set to keep the range free of gaps; the target set can
  // then follow as the next number.
  ds[num_ds++] = tex_set;
  if (rt_set != VK_NULL_HANDLE)
    ds[num_ds++] = rt_set;

  vkCmdBindDescriptorSets(cmdbuf, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, first_ds, num_ds, ds.data(),
                          bind_ubo ? 1u : 0u, bind_ubo ? &dynamic_offset : nullptr);
  return true;
}

// Draws from the vertex buffer without indices. A draw that fails PreDrawCheck() is dropped
// silently and not counted.
void VulkanDevice::Draw(u32 vertex_count, u32 base_vertex)
{
  if (!PreDrawCheck())
    return;

  s_stats.num_draws++;
  vkCmdDraw(GetCurrentCommandBuffer(), vertex_count, 1, base_vertex, 0);
}

// base_index and base_vertex are the values handed out by MapIndexBuffer() and MapVertexBuffer(),
// as both buffers stay bound at offset 0.
void VulkanDevice::DrawIndexed(u32 index_count, u32 base_index, u32 base_vertex)
{
  if (!PreDrawCheck())
    return;

  s_stats.num_draws++;
  vkCmdDrawIndexed(GetCurrentCommandBuffer(), index_count, 1, base_index, base_vertex, 0);
}

// Describes the barrier that makes color writes visible to input attachment reads within the same
// pass. Old and new layout are equal, as a pass allows no transition, and they must be the layout
// the target has in a feedback loop. Access masks match the subpass dependency in
// CreateCachedRenderPass().
VkImageMemoryBarrier VulkanDevice::GetColorBufferBarrier(const VulkanTexture* rt) const
{
  const VkImageLayout vk_layout = m_optional_extensions.vk_khr_dynamic_rendering_local_read
                                      ? VK_IMAGE_LAYOUT_RENDERING_LOCAL_READ_KHR
                                      : VK_IMAGE_LAYOUT_GENERAL;
  return {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
          nullptr,
          VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
          VK_ACCESS_INPUT_ATTACHMENT_READ_BIT,
          vk_layout,
          vk_layout,
          VK_QUEUE_FAMILY_IGNORED,
          VK_QUEUE_FAMILY_IGNORED,
          rt->GetImage(),
          {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
}

// Draws with barriers so that the fragment shader can read what earlier draws wrote to the target.
// One barrier before the draw covers geometry that does not overlap itself; the remaining mode
// puts one before each primitive.
void VulkanDevice::DrawIndexedWithBarrier(u32 index_count, u32 base_index, u32 base_vertex, DrawBarrier type)
{
  if (!PreDrawCheck())
    return;

  const VkCommandBuffer cmdbuf = GetCurrentCommandBuffer();
  // PreDrawCheck() has already run at this point, so the plain draw is recorded directly. Without
  // a color target there is no image to put a barrier on.
  if (type == DrawBarrier::None || m_num_current_render_targets == 0)
  {
    s_stats.num_draws++;
    vkCmdDrawIndexed(cmdbuf, index_count, 1, base_index, base_vertex, 0);
    return;
  }

  // Only the first color target gets a barrier, the same one that AllocateRenderTargetSet() binds
  // as input attachment.
  const VkImageMemoryBarrier barrier = GetColorBufferBarrier(m_current_render_targets[0]);
  const auto record_barrier = [cmdbuf, &barrier]()
  {
    // By-region limits the dependency to the same pixel area, which is what a barrier inside a
    // pass between these stages requires.
    vkCmdPipelineBarrier(cmdbuf, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                         VK_DEPENDENCY_BY_REGION_BIT, 0, nullptr, 0, nullptr, 1, &barrier);
  };

  if (type == DrawBarrier::One)
  {
    s_stats.num_draws++;
    s_stats.num_barriers++;
    record_barrier();
    vkCmdDrawIndexed(cmdbuf, index_count, 1, base_index, base_vertex, 0);
    return;
  }

  // Number of indices per primitive, which must not be zero or the loop would not advance. For
  // triangles with base_index 6 and index_count 9, end is 15 and the draws start at 6, 9 and 12.
  const u32 step = m_current_pipeline->GetVerticesPerPrimitive();
  const u32 end = base_index + index_count;
  for (u32 index = base_index; index < end; index += step)
  {
    s_stats.num_draws++;
    s_stats.num_barriers++;
    record_barrier();
    // min() keeps the last draw within the range if the count is not a multiple of step: with 10
    // indices from 6, the fourth draw starts at 15 and takes only one.
    vkCmdDrawIndexed(cmdbuf, std::min(step, end - index), 1, index, base_vertex, 0);
  }
}
