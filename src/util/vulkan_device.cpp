/*
 * Wraps the start-up half of a Vulkan backend: it creates an instance, lists the adapters, creates
 * the logical device and sets up the memory allocator. Control runs from CreateVulkanInstance
 * through EnumerateGPUs to CreateDevice, which picks queue families, selects extensions, loads the
 * device entry points and then calls ProcessDeviceExtensions and SetFeatures; CreateAllocator
 * reads the results and so comes last. The record that ties the steps together is
 * m_optional_extensions: a flag starts as "the extension is listed" and later steps can clear it
 * when the driver's feature bits or limits disagree. An optional host context, shared by the whole
 * process, adds extensions and features that the device must be created with.
 */
#include "util/vulkan_device.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/log.h"
#include "common/string_util.h"

#include "util/vulkan_builders.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

LOG_CHANNEL(VulkanDevice);

// Every Vulkan command goes through the loader's pointers.
using namespace Vulkan;

// Held by EnumerateGPUs() while it loads and unloads the Vulkan library or borrows the running
// device's instance. GetInstanceMutex() hands it out so that code elsewhere can exclude that.
static std::mutex s_instance_mutex;
// Empty when no host makes demands. CreateDevice reads it twice, for the extensions and for the
// features, and the accessors take no lock, so it must not change while a device is being created.
static std::optional<VulkanDevice::HostContext> s_host_context;

// Indexed by the numeric value of GPUTexture::Format, so the order of the entries must follow that
// enum exactly. GetFormatForVkFormat() turns the index back into the enum, which means a misplaced
// entry breaks both directions.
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

// Destroys nothing itself: the logical device must already have been destroyed and m_device reset
// when the object goes away.
VulkanDevice::~VulkanDevice()
{
  Assert(m_device == VK_NULL_HANDLE);
}

// Returns the mutex unlocked; the caller does the locking. It is not recursive, so a thread that
// holds it must not call EnumerateGPUs() without arguments or GetAdapterList().
std::mutex& VulkanDevice::GetInstanceMutex()
{
  return s_instance_mutex;
}

// Replaces the whole context; passing an empty optional removes it. It affects the next
// CreateDevice call, not a device that already exists.
void VulkanDevice::SetHostContext(std::optional<HostContext> context)
{
  s_host_context = std::move(context);
}

// The reference is to the static itself, so its content changes with the next SetHostContext call.
const std::optional<VulkanDevice::HostContext>& VulkanDevice::GetHostContext()
{
  return s_host_context;
}

// Reverse lookup by linear search. A format outside the table gives Unknown, and so does
// VK_FORMAT_UNDEFINED, which matches at index 0. VK_FORMAT_R8_UNORM, for instance, is found at
// index 5 and becomes the enum value 5.
GPUTexture::Format VulkanDevice::GetFormatForVkFormat(VkFormat format)
{
  for (u32 i = 0; i < NUM_TEXTURE_FORMATS; i++)
  {
    if (TEXTURE_FORMAT_MAPPING[i] == format)
      return static_cast<GPUTexture::Format>(i);
  }

  return GPUTexture::Format::Unknown;
}

// Compares the whole name, case included; an empty list gives false.
static bool ContainsExtension(std::span<const VkExtensionProperties> available, const char* name)
{
  return std::any_of(available.begin(), available.end(),
                     [name](const VkExtensionProperties& p) { return std::strcmp(p.extensionName, name) == 0; });
}

// Fills extension_list and the instance-level flags in oe. It fails when the extensions can't be
// listed, when there are none, or when a window needs VK_KHR_surface and it is missing. Other
// missing extensions just leave their flag false or log a warning.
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

  // The usual two-call pattern: the first call gave the count, the second fills the array. The set
  // can change in between, which is why VK_INCOMPLETE is accepted below: the entries that were
  // written are still valid.
  std::vector<VkExtensionProperties> available_extension_list(extension_count);
  res = vkEnumerateInstanceExtensionProperties(nullptr, &extension_count, available_extension_list.data());
  if (res != VK_SUCCESS && res != VK_INCOMPLETE)
  {
    LOG_VULKAN_ERROR(res, "vkEnumerateInstanceExtensionProperties failed: ");
    return false;
  }
  // Drops the zeroed tail when the second call returned fewer entries than the first one promised,
  // for example 12 written into an array of 14.
  available_extension_list.resize(std::min<size_t>(extension_count, available_extension_list.size()));

  // Appends the name when it is available and returns whether it was. The "required" argument only
  // decides if a miss is logged as an error; failing is up to the caller. The list stores the
  // pointer, not a copy, which works because the names passed in are string literals.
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

  // Debug utils are a convenience: without them the instance is still created.
  if (enable_debug_utils && !SupportsExtension(VK_EXT_DEBUG_UTILS_EXTENSION_NAME, false))
    WARNING_LOG("Vulkan: Debug report requested, but extension is not available.");

  // It builds on VK_KHR_surface, which a surfaceless window does not enable.
  if (!wi.IsSurfaceless())
    SupportsExtension(VK_KHR_GET_SURFACE_CAPABILITIES_2_EXTENSION_NAME, false);

  // At this point the flag only says that the instance half, VK_EXT_surface_maintenance1, is
  // enabled. SelectDeviceExtensions combines it with the device extension of the swapchain, and
  // ProcessDeviceExtensions with the feature bit.
  oe->vk_ext_swapchain_maintenance1 =
      (!wi.IsSurfaceless() && SupportsExtension(VK_EXT_SURFACE_MAINTENANCE_1_EXTENSION_NAME, false));
  oe->vk_khr_get_physical_device_properties2 =
      SupportsExtension(VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME, false);

  return true;
}

// Returns VK_NULL_HANDLE on any failure, after logging it. The Vulkan library must be loaded
// first, since the global entry points are called here. The caller owns the instance, and has to
// load the instance functions before using it further.
VkInstance VulkanDevice::CreateVulkanInstance(const WindowInfo& wi, OptionalExtensions* oe, bool enable_debug_utils,
                                              bool enable_validation_layer)
{
  ExtensionList enabled_extensions;
  if (!SelectInstanceExtensions(&enabled_extensions, wi, oe, enable_debug_utils))
    return VK_NULL_HANDLE;

  // Version 1.0 is the fallback in both failure cases: loaders from the 1.0 era do not export
  // vkEnumerateInstanceVersion, so its pointer can be null, and a failed call may leave the
  // variable in an unknown state.
  u32 maxApiVersion = VK_API_VERSION_1_0;
  if (vkEnumerateInstanceVersion)
  {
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

  // Cap out at 1.1 for consistency.
  const u32 apiVersion = std::min(maxApiVersion, VK_MAKE_API_VERSION(0, 1, 1, 0));
  // The packed version keeps the major number above the minor and the patch, so a plain integer
  // minimum compares versions correctly. A loader reporting 1.3.250 leads to a request for 1.1.0,
  // one reporting 1.0.0 to a request for 1.0.0.
  INFO_LOG("Supported instance version: {}.{}.{}, requesting version {}.{}.{}", VK_API_VERSION_MAJOR(maxApiVersion),
           VK_API_VERSION_MINOR(maxApiVersion), VK_API_VERSION_PATCH(maxApiVersion), VK_API_VERSION_MAJOR(apiVersion),
           VK_API_VERSION_MINOR(apiVersion), VK_API_VERSION_PATCH(apiVersion));

  VkApplicationInfo app_info = {};
  app_info.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app_info.pApplicationName = "Quellbrook";
  app_info.applicationVersion = VK_MAKE_VERSION(0, 1, 0);
  app_info.pEngineName = "Quellbrook";
  app_info.engineVersion = VK_MAKE_VERSION(0, 1, 0);
  // An implementation that supports only 1.0 may reject an instance that asks for more, so this
  // has to be the capped version and not a fixed 1.1.
  app_info.apiVersion = apiVersion;

  VkInstanceCreateInfo instance_create_info = {};
  instance_create_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  instance_create_info.pApplicationInfo = &app_info;
  instance_create_info.enabledExtensionCount = static_cast<u32>(enabled_extensions.size());
  instance_create_info.ppEnabledExtensionNames = enabled_extensions.data();

  // Static, so the pointer stored in the create info stays valid after the block below. If the
  // layer is requested but not installed, vkCreateInstance fails and the caller gets a null
  // handle; there is no second attempt without it.
  static constexpr const char* layer_names[] = {"VK_LAYER_KHRONOS_validation"};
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

// Renames later duplicates in place so that an adapter can be identified by its name. Three
// adapters called "X" become "X", "X (2)" and "X (3)". The first holder of a name keeps it.
void VulkanDevice::MakeAdapterNamesUnique(std::vector<AdapterInfo>* adapters)
{
  for (size_t i = 0; i < adapters->size(); i++)
  {
    // Looks only at the entries before i. Those are already final and distinct, so checking
    // against them is enough to keep the whole list distinct once the loop ends.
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
    u32 num = 2;
    // Counts up until the name is free, because a suffixed name can itself be taken: for "X", "X
    // (2)", "X" the third entry skips "X (2)" and ends up as "X (3)".
    do
    {
      new_name = fmt::format("{} ({})", ai.name, num);
      num++;
    } while (name_taken(new_name));
    ai.name = std::move(new_name);
  }
}

// Pairs each physical device with its description. The handles belong to the instance passed in
// and must not be used after it is destroyed. A failure gives an empty list, not an error.
VulkanDevice::GPUList VulkanDevice::EnumerateGPUs(VkInstance instance)
{
  GPUList gpus;

  u32 gpu_count = 0;
  VkResult res = vkEnumeratePhysicalDevices(instance, &gpu_count, nullptr);
  // The count is tested as well because a successful call can report zero devices, in which case
  // there is nothing to query.
  if ((res != VK_SUCCESS && res != VK_INCOMPLETE) || gpu_count == 0)
  {
    LOG_VULKAN_ERROR(res, "vkEnumeratePhysicalDevices (1) failed: ");
    return gpus;
  }

  std::vector<VkPhysicalDevice> physical_devices(gpu_count);
  const u32 first_count = gpu_count;
  res = vkEnumeratePhysicalDevices(instance, &gpu_count, physical_devices.data());
  // More devices have appeared since the first call. The ones that fitted are usable, so this is
  // only a warning.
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
  // Keeps just the handles that were written: if the second call reports 1 device after the first
  // reported 2, the null handle at the end must not reach the property queries below.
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
    // A texture is also used as a render target, so the smaller limit counts: 32768 for images but
    // 16384 for framebuffers gives 16384. SetFeatures computes the device's own limit the same
    // way.
    ai.max_texture_size = std::min(props.limits.maxFramebufferWidth, props.limits.maxImageDimension2D);
    ai.max_multisamples = GetMaxMultisamples(device, props);
    ai.supports_sample_shading = available_features.sampleRateShading;
    infos.push_back(std::move(ai));
  }

  // Changes names but neither order nor count, so that infos[i] still describes
  // physical_devices[i] in the loop that joins them.
  MakeAdapterNamesUnique(&infos);

  gpus.reserve(infos.size());
  for (size_t i = 0; i < infos.size(); i++)
    gpus.emplace_back(physical_devices[i], std::move(infos[i]));

  return gpus;
}

// Lists the adapters whether or not a device is running. The lock is held for the whole call,
// since the temporary path loads and unloads function pointers that are shared by the process.
VulkanDevice::GPUList VulkanDevice::EnumerateGPUs()
{
  GPUList ret;
  std::unique_lock lock(s_instance_mutex);

  // Borrow the running device's instance rather than loading the library twice.
  if (g_gpu_device && g_gpu_device->GetRenderAPI() == RenderAPI::Vulkan && Vulkan::IsVulkanLibraryLoaded())
  {
    // The running device keeps ownership of the instance, so nothing is destroyed or unloaded on
    // this path.
    ret = EnumerateGPUs(static_cast<VulkanDevice*>(g_gpu_device.get())->m_instance);
  }
  else
  {
    if (Vulkan::LoadVulkanLibrary(nullptr))
    {
      // Needed only as an output argument; the flags are discarded together with the temporary
      // instance.
      OptionalExtensions oe = {};
      const VkInstance instance = CreateVulkanInstance(WindowInfo(), &oe, false, false);
      if (instance != VK_NULL_HANDLE)
      {
        if (Vulkan::LoadVulkanInstanceFunctions(instance))
          ret = EnumerateGPUs(instance);

        // The instance goes before the library, because the function that destroys it comes from
        // that library. Handles collected on this path are stale from here on and only the
        // descriptions remain meaningful.
        vkDestroyInstance(instance, nullptr);
      }

      // Balances the successful load above, also when no instance could be created.
      Vulkan::UnloadVulkanLibrary();
    }
  }

  return ret;
}

// Passes on only the descriptions and drops the physical device handles, whose instance may no
// longer exist by now.
GPUDevice::AdapterInfoList VulkanDevice::GetAdapterList()
{
  AdapterInfoList ret;
  GPUList gpus = EnumerateGPUs();
  ret.reserve(gpus.size());
  for (auto& [physical_device, adapter_info] : gpus)
    ret.push_back(std::move(adapter_info));
  return ret;
}

// Returns the highest sample count that works for colour and depth together, or 1 when nothing
// higher does. RGBA8 and D32F stand in for the colour and depth formats.
u32 VulkanDevice::GetMaxMultisamples(VkPhysicalDevice physical_device, const VkPhysicalDeviceProperties& properties)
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

  // Each bit has the value of the sample count it allows, and a count must be allowed by all four
  // masks. With 0x0F, 0x0F, 0x0F and 0x07 the result is 0x07, so 8 samples drop out and the chain
  // below returns 4.
  const VkSampleCountFlags combined_properties = properties.limits.framebufferColorSampleCounts &
                                                 properties.limits.framebufferDepthSampleCounts &
                                                 color_properties.sampleCounts & depth_properties.sampleCounts;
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

// Asks the driver for its extension list and leaves the choice to the overload below. Names
// already in extension_list are kept. Needs m_physical_device to be set.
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

// Chooses from a given list without querying the driver for it. It reads m_device_properties for
// the API version and the vendor, so that must be filled in before. It fails only when a surface
// is wanted and VK_KHR_swapchain is missing; everything else ends up as a flag in
// m_optional_extensions.
bool VulkanDevice::SelectDeviceExtensions(ExtensionList* extension_list,
                                          std::span<const VkExtensionProperties> available, bool enable_surface,
                                          Error* error)
{
  // Returns true for an available extension even if it was in the list already, so the flags also
  // cover what the host asked for. The name is added just once, as vkCreateDevice does not allow
  // duplicates to be relied on.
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

  if (enable_surface && !SupportsExtension(VK_KHR_SWAPCHAIN_EXTENSION_NAME, true))
    return false;

  OptionalExtensions& oe = m_optional_extensions;
  oe.vk_ext_memory_budget = SupportsExtension(VK_EXT_MEMORY_BUDGET_EXTENSION_NAME, false);
  // The ARM name is the older alias of the same functionality. Short-circuiting means it is tried
  // only when the EXT one is absent, so at most one of the two is added here.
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
  // Local read extends dynamic rendering, so it is not even looked up when that is incomplete.
  oe.vk_khr_dynamic_rendering_local_read =
      oe.vk_khr_dynamic_rendering && SupportsExtension(VK_KHR_DYNAMIC_RENDERING_LOCAL_READ_EXTENSION_NAME, false);
  oe.vk_khr_push_descriptor = SupportsExtension(VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME, false);

  // Opt-in through the environment: an unset variable or a value that does not parse as a true
  // boolean leaves the flag as it was.
  if (const char* val = std::getenv("USE_NON_SEMANTIC_DEBUG_INFO");
      val && StringUtil::FromChars<bool>(val).value_or(false))
  {
    oe.vk_khr_shader_non_semantic_info = SupportsExtension(VK_KHR_SHADER_NON_SEMANTIC_INFO_EXTENSION_NAME, false);
  }

  oe.vk_ext_external_memory_host = SupportsExtension(VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME, false);

  // On entry the flag holds the answer from the instance stage. Testing it first means that the
  // device extension is not enabled without the instance extension it depends on.
  oe.vk_ext_swapchain_maintenance1 =
      oe.vk_ext_swapchain_maintenance1 && SupportsExtension(VK_EXT_SWAPCHAIN_MAINTENANCE_1_EXTENSION_NAME, false);

  oe.vk_ext_fragment_shader_interlock =
      oe.vk_khr_dynamic_rendering && SupportsExtension(VK_EXT_FRAGMENT_SHADER_INTERLOCK_EXTENSION_NAME, false);

  // Dynamic rendering and push descriptors are broken on these drivers; the extensions stay enabled.
  if (IsBrokenMobileDriver())
  {
    if (oe.vk_khr_dynamic_rendering)
    {
      // The two flags derived from dynamic rendering must fall with it. Since CreateDevice tests
      // these flags before linking feature structures, the features are then not requested,
      // although the extension names remain in the list.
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

  // VK_KHR_maintenance4 requires Vulkan 1.1, so an older device is not asked for it even if it
  // lists the name.
  if (m_device_properties.apiVersion >= VK_API_VERSION_1_1)
    oe.vk_khr_maintenance4 = SupportsExtension(VK_KHR_MAINTENANCE_4_EXTENSION_NAME, false);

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

// Either test is enough, so a matching vendor ID gives the answer even when the driver reports no
// driver ID.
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

// Groups the drivers for which SelectDeviceExtensions turns off dynamic rendering and push
// descriptors.
bool VulkanDevice::IsBrokenMobileDriver() const
{
  return (IsDeviceAdreno() || IsDeviceMali() || IsDeviceImgTec());
}

// Creates m_device for m_physical_device and derives everything that depends on it. Without a
// surface no present queue or swapchain extension is requested. On failure it returns false and
// describes the reason in error. The physical device, its properties and the instance functions
// must be in place beforehand.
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

  // Find graphics and present queues.
  m_graphics_queue_family_index = queue_family_count;
  // The family count is one past the last valid index and so serves as "not found" in the checks
  // after the search.
  m_present_queue_family_index = queue_family_count;
  if (surface != VK_NULL_HANDLE)
  {
    // Ends early at a family that does both jobs. Otherwise the last match of each kind wins: with
    // family 0 for graphics only and family 1 for presenting only, the result is 0 and 1, and two
    // queues are created.
    for (u32 i = 0; i < queue_family_count; i++)
    {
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

        // Prefer one queue family index that does both graphics and present.
        if (graphics_supported)
          break;
      }
    }
  }
  else
  {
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
  // Checked only with a surface, since the search without one never sets the present index.
  if (surface != VK_NULL_HANDLE && m_present_queue_family_index == queue_family_count)
  {
    ERROR_LOG("Vulkan: Failed to find an acceptable present queue.");
    Error::SetStringView(error, "Vulkan: Failed to find an acceptable present queue.");
    return false;
  }

  static constexpr float queue_priorities[] = {1.0f};
  std::array<VkDeviceQueueCreateInfo, 2> queue_infos = {};
  u32 num_queue_infos = 1;
  queue_infos[0].sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue_infos[0].queueFamilyIndex = m_graphics_queue_family_index;
  queue_infos[0].queueCount = 1;
  queue_infos[0].pQueuePriorities = queue_priorities;
  // Vulkan wants each queue family at most once among the create infos, so a second entry is added
  // only when the families differ.
  if (surface != VK_NULL_HANDLE && m_graphics_queue_family_index != m_present_queue_family_index)
  {
    queue_infos[1].sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue_infos[1].queueFamilyIndex = m_present_queue_family_index;
    queue_infos[1].queueCount = 1;
    queue_infos[1].pQueuePriorities = queue_priorities;
    num_queue_infos++;
  }

  ExtensionList enabled_extensions;
  // Starts from the host's names, so they are requested whether or not the driver lists them; a
  // missing one makes vkCreateDevice fail. Only pointers are carried over, so the host's strings
  // must stay alive until the device exists.
  if (s_host_context.has_value())
    enabled_extensions = s_host_context->device_extensions;
  if (!SelectDeviceExtensions(&enabled_extensions, surface != VK_NULL_HANDLE, error))
    return false;

  VkPhysicalDeviceFeatures available_features;
  vkGetPhysicalDeviceFeatures(m_physical_device, &available_features);

  // Starts from all false and copies only the features used here, because every enabled feature
  // must be supported and may cost performance.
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
    // VkPhysicalDeviceFeatures consists of nothing but VkBool32 members, so it can be walked as an
    // array. OR adds the host's demands without clearing anything chosen above. They are not
    // compared with available_features, so an unsupported one makes device creation fail.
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
  // This pointer is allowed because no VkPhysicalDeviceFeatures2 is linked into the chain below;
  // Vulkan forbids using both.
  device_info.pEnabledFeatures = &enabled_features;

  // The structures are declared at function scope because the chain stores their addresses until
  // vkCreateDevice has run. Only the colour member is requested here; depth and stencil access
  // stay off.
  VkPhysicalDeviceRasterizationOrderAttachmentAccessFeaturesEXT rasterization_order_access_feature = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_FEATURES_EXT, nullptr, VK_TRUE, VK_FALSE,
      VK_FALSE};
  VkPhysicalDeviceSwapchainMaintenance1FeaturesEXT swapchain_maintenance1_feature = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SWAPCHAIN_MAINTENANCE_1_FEATURES_EXT, nullptr, VK_TRUE};
  VkPhysicalDeviceDynamicRenderingFeatures dynamic_rendering_feature = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES, nullptr, VK_TRUE};
  VkPhysicalDeviceDynamicRenderingLocalReadFeaturesKHR dynamic_rendering_local_read_feature = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_LOCAL_READ_FEATURES_KHR, nullptr, VK_TRUE};
  // The three members are sample, pixel and shading rate interlock; only the pixel variant is
  // requested, which is also the one ProcessDeviceExtensions checks.
  VkPhysicalDeviceFragmentShaderInterlockFeaturesEXT fragment_shader_interlock_feature = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADER_INTERLOCK_FEATURES_EXT, nullptr, VK_FALSE, VK_TRUE, VK_FALSE};

  // A structure may be linked only if its extension is enabled, hence one test per flag. The
  // nesting mirrors the dependency of local read and interlock on dynamic rendering.
  if (m_optional_extensions.vk_ext_rasterization_order_attachment_access)
    Vulkan::AddPointerToChain(&device_info, &rasterization_order_access_feature);
  if (m_optional_extensions.vk_ext_swapchain_maintenance1)
    Vulkan::AddPointerToChain(&device_info, &swapchain_maintenance1_feature);
  if (m_optional_extensions.vk_khr_dynamic_rendering)
  {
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
    // Keeps the member null after a failure, which the destructor insists on.
    m_device = VK_NULL_HANDLE;
    return false;
  }

  // With the device created, we can fill the remaining entry points.
  if (!Vulkan::LoadVulkanDeviceFunctions(m_device))
  {
    // Unlike a failed vkCreateDevice, this return leaves a live device in m_device, which still
    // has to be destroyed before the object is.
    Error::SetStringView(error, "Failed to load Vulkan device functions");
    return false;
  }

  // Grab the graphics and present queues.
  vkGetDeviceQueue(m_device, m_graphics_queue_family_index, 0, &m_graphics_queue);
  // If one family serves both purposes, this yields the same queue as above, since both calls ask
  // for index 0. Code using the two must then treat them as one queue.
  if (surface != VK_NULL_HANDLE)
    vkGetDeviceQueue(m_device, m_present_queue_family_index, 0, &m_present_queue);

  // Timestamps need all three: general support, a queue family whose counter has valid bits, and a
  // non-zero period, the nanoseconds per tick used to convert a difference into time.
  m_features.gpu_timing = (m_device_properties.limits.timestampComputeAndGraphics &&
                           queue_family_properties[m_graphics_queue_family_index].timestampValidBits > 0 &&
                           m_device_properties.limits.timestampPeriod > 0);
  DEV_LOG("GPU timing is {} (TS={} TS valid bits={}, TS period={})",
          m_features.gpu_timing ? "supported" : "not supported",
          static_cast<u32>(m_device_properties.limits.timestampComputeAndGraphics),
          queue_family_properties[m_graphics_queue_family_index].timestampValidBits,
          m_device_properties.limits.timestampPeriod);

  // The order matters: SetFeatures reads the extension flags, and they are final only after this
  // call.
  ProcessDeviceExtensions();
  SetFeatures(disabled_features, enabled_features);
  return true;
}

// Checks the flags set from extension names against what the driver reports. Flags are only ever
// cleared here, never set. It also picks the entry points for the extended queries and fills in
// the driver record.
void VulkanDevice::ProcessDeviceExtensions()
{
  OptionalExtensions& oe = m_optional_extensions;

  // Advanced feature checks.
  VkPhysicalDeviceFeatures2 features2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, nullptr, {}};
  // These start as false on purpose: a structure that is not linked, or a query that can't be
  // made, leaves them so, and the matching flag is then cleared further down.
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

  // We might not have VK_KHR_get_physical_device_properties2...
  if (!vkGetPhysicalDeviceFeatures2 || !vkGetPhysicalDeviceProperties2 || !vkGetPhysicalDeviceMemoryProperties2)
  {
    // These functions are core since Vulkan 1.1 and carry a KHR suffix before that. The three are
    // treated as a set: either the suffixed ones replace all of the core pointers, or all are
    // nulled, so that testing one pointer later is enough.
    if (!vkGetPhysicalDeviceFeatures2KHR || !vkGetPhysicalDeviceProperties2KHR ||
        !vkGetPhysicalDeviceMemoryProperties2KHR)
    {
      ERROR_LOG("One or more functions from VK_KHR_get_physical_device_properties2 is missing, disabling extension.");
      oe.vk_khr_get_physical_device_properties2 = false;
      vkGetPhysicalDeviceFeatures2 = nullptr;
      vkGetPhysicalDeviceProperties2 = nullptr;
      vkGetPhysicalDeviceMemoryProperties2 = nullptr;
    }
    else
    {
      vkGetPhysicalDeviceFeatures2 = vkGetPhysicalDeviceFeatures2KHR;
      vkGetPhysicalDeviceProperties2 = vkGetPhysicalDeviceProperties2KHR;
      vkGetPhysicalDeviceMemoryProperties2 = vkGetPhysicalDeviceMemoryProperties2KHR;
    }
  }

  // Don't bother querying if we're not actually looking at any features.
  if (vkGetPhysicalDeviceFeatures2 && features2.pNext)
    vkGetPhysicalDeviceFeatures2(m_physical_device, &features2);

  oe.vk_ext_rasterization_order_attachment_access &=
      (rasterization_order_access_feature.rasterizationOrderColorAttachmentAccess == VK_TRUE);
  oe.vk_ext_swapchain_maintenance1 &= (swapchain_maintenance1_feature.swapchainMaintenance1 == VK_TRUE);
  oe.vk_khr_dynamic_rendering &= (dynamic_rendering_feature.dynamicRendering == VK_TRUE);
  oe.vk_khr_dynamic_rendering_local_read &= (dynamic_rendering_local_read_feature.dynamicRenderingLocalRead == VK_TRUE);
  oe.vk_khr_maintenance4 &= (maintenance4_features.maintenance4 == VK_TRUE);
  oe.vk_khr_maintenance5 &= (oe.vk_khr_maintenance4 && maintenance4_features.maintenance4 == VK_TRUE);
  // Comes after the dynamic rendering flag has been updated, since it relies on the final value of
  // it.
  oe.vk_ext_fragment_shader_interlock &=
      (oe.vk_khr_dynamic_rendering && fragment_shader_interlock_feature.fragmentShaderPixelInterlock == VK_TRUE);

  // A second chain with the same approach: the limits start at zero, so an extension whose limits
  // were not returned fails its check below.
  VkPhysicalDeviceProperties2 properties2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, nullptr, {}};
  VkPhysicalDevicePushDescriptorPropertiesKHR push_descriptor_properties = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR, nullptr, 0u};
  VkPhysicalDeviceExternalMemoryHostPropertiesEXT external_memory_host_properties = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT, nullptr, 0};

  if (oe.vk_khr_driver_properties)
  {
    // Cleared first so that nothing from an earlier query survives. The driver fills the member
    // directly through the chain, and the vendor checks read its driverID.
    m_device_driver_properties = {};
    m_device_driver_properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
    Vulkan::AddPointerToChain(&properties2, &m_device_driver_properties);
  }
  if (oe.vk_khr_push_descriptor)
    Vulkan::AddPointerToChain(&properties2, &push_descriptor_properties);
  if (oe.vk_ext_external_memory_host)
    Vulkan::AddPointerToChain(&properties2, &external_memory_host_properties);

  // Don't bother querying if we're not actually looking at any properties.
  if (vkGetPhysicalDeviceProperties2 && properties2.pNext)
    vkGetPhysicalDeviceProperties2(m_physical_device, &properties2);

  // Keep the record stand-alone: it no longer lives in a chain.
  m_device_driver_properties.pNext = nullptr;

  // Zero means either that the structure was not queried or that the driver allows no push
  // descriptors; both make the extension unusable.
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

// Translates limits, enabled features and extension flags into m_features. A capability is
// reported only if the driver side has it and its bit in disabled_features is clear. The
// vk_features argument is the set enabled at device creation, not the set available, since using a
// feature that was not enabled is invalid.
void VulkanDevice::SetFeatures(FeatureMask disabled_features, const VkPhysicalDeviceFeatures& vk_features)
{
  m_max_texture_size =
      std::min(m_device_properties.limits.maxImageDimension2D, m_device_properties.limits.maxFramebufferWidth);
  m_max_multisamples = GetMaxMultisamples(m_physical_device, m_device_properties);

  m_features.dual_source_blend = !(disabled_features & FEATURE_MASK_DUAL_SOURCE_BLEND) && vk_features.dualSrcBlend;
  // Fetching the framebuffer is itself a form of feedback loop, so either mask bit turns it off.
  // Disabling feedback loops therefore clears two features, disabling framebuffer fetch only this
  // one.
  m_features.framebuffer_fetch =
      !(disabled_features & (FEATURE_MASK_FEEDBACK_LOOPS | FEATURE_MASK_FRAMEBUFFER_FETCH)) &&
      m_optional_extensions.vk_ext_rasterization_order_attachment_access;

  if (!m_features.dual_source_blend)
    WARNING_LOG("Vulkan driver is missing dual-source blending. This will have an impact on performance.");

  m_features.noperspective_interpolation = true;
  m_features.texture_copy_to_self = !(disabled_features & FEATURE_MASK_TEXTURE_COPY_TO_SELF);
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

  // Ordered views write from the fragment shader, which needs fragmentStoresAndAtomics, and order
  // those writes through the interlock. The interlock flag already implies dynamic rendering.
  m_features.raster_order_views =
      (!(disabled_features & FEATURE_MASK_RASTER_ORDER_VIEWS) && vk_features.fragmentStoresAndAtomics &&
       m_optional_extensions.vk_ext_fragment_shader_interlock);
}

// Finds small heaps that are both device-local and visible to the CPU and sets their limit to 0.
// Returns whether there was one; if not, the caller need not pass the limits on at all.
bool VulkanDevice::GetDebugDeviceHeapSizeLimits(const VkPhysicalDeviceMemoryProperties& memory_properties,
                                                std::array<VkDeviceSize, VK_MAX_MEMORY_HEAPS>* limits)
{
  bool has_upload_heap = false;
  // VK_WHOLE_SIZE means "no limit" to the allocator, and doubles as the mark for a heap not
  // handled yet.
  limits->fill(VK_WHOLE_SIZE);
  for (u32 i = 0; i < memory_properties.memoryTypeCount; i++)
  {
    // Look for any memory types which are upload-like.
    const VkMemoryType& type = memory_properties.memoryTypes[i];
    if ((type.propertyFlags & (VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)) !=
        (VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT))
    {
      continue;
    }

    const VkMemoryHeap& heap = memory_properties.memoryHeaps[type.heapIndex];
    // The threshold is 512 MB: a 256 MB heap is blocked, while an 8 GB heap, where all video
    // memory is visible to the CPU, is left alone. The second test skips a heap that another
    // memory type has already blocked, so the warning appears once per heap.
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

// Needs the instance, the device and the final extension flags, so it must run after CreateDevice
// has succeeded. Returns false with m_allocator null on failure.
bool VulkanDevice::CreateAllocator()
{
  // Matches the 1.1 cap on the instance version. A device reporting 1.3 is used as 1.1, and one
  // reporting 1.0 stays at 1.0 and takes the branch with the extension flags below.
  const u32 apiVersion = std::min(m_device_properties.apiVersion, VK_API_VERSION_1_1);
  INFO_LOG("Supported device API version: {}.{}.{}, using version {}.{}.{} for allocator.",
           VK_API_VERSION_MAJOR(m_device_properties.apiVersion), VK_API_VERSION_MINOR(m_device_properties.apiVersion),
           VK_API_VERSION_PATCH(m_device_properties.apiVersion), VK_API_VERSION_MAJOR(apiVersion),
           VK_API_VERSION_MINOR(apiVersion), VK_API_VERSION_PATCH(apiVersion));

  const VmaVulkanFunctions vulkan_functions = Vulkan::GetVMAFunctions();

  VmaAllocatorCreateInfo ci = {};
  ci.vulkanApiVersion = apiVersion;
  // The allocator takes no locks of its own with this flag, so callers must not use it from
  // several threads at once.
  ci.flags = VMA_ALLOCATOR_CREATE_EXTERNALLY_SYNCHRONIZED_BIT;
  ci.physicalDevice = m_physical_device;
  ci.device = m_device;
  ci.instance = m_instance;
  ci.pVulkanFunctions = &vulkan_functions;

  // From 1.1 on, these functions are part of the core API and the allocator uses them without
  // being told; before that it needs a flag for each extension that is enabled.
  if (apiVersion < VK_API_VERSION_1_1)
  {
    // Dedicated allocation builds on the extended memory requirements query, so one without the
    // other is not enough.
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

  // Limit usage of the DEVICE_LOCAL upload heap when we're using a debug device.
  std::array<VkDeviceSize, VK_MAX_MEMORY_HEAPS> heap_size_limits;
  // The limits array lives outside this block because ci keeps a pointer to it until
  // vmaCreateAllocator has run. It stays uninitialized and unreferenced without a debug device.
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

// Can be called repeatedly or after a failed CreateAllocator, as a null allocator is skipped. It
// must run while m_device still exists and after the allocations made from it have been freed.
void VulkanDevice::DestroyAllocator()
{
  if (m_allocator == VK_NULL_HANDLE)
    return;

  vmaDestroyAllocator(m_allocator);
  m_allocator = VK_NULL_HANDLE;
}
