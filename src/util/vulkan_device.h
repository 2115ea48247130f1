/*
 * Declares the Vulkan GPU device: creation of the instance and logical device, adapter listing,
 * extension choice, and the raw handles other Vulkan code works with. The handles start out null
 * and the accessors return them unchecked, so callers must wait until the device has been created.
 * The instance and the logical device each carry an ownership flag, because a libretro frontend
 * can lend Vulkan objects through HostContext. The optional extension bits are shared state as
 * well: texture code reads them to pick image layouts.
 */
#pragma once

#include "common/types.h"

#include "util/gpu_device.h"
#include "util/vulkan_loader.h"

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

class Error;

class VulkanDevice : public GPUDevice
{
public:
  // Vulkan objects the libretro frontend lends the device.
  struct HostContext
  {
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    // Holds bare pointers, so copying the context copies no text. The strings must outlive each
    // copy of the list.
    std::vector<const char*> device_extensions;
    VkPhysicalDeviceFeatures required_features = {};
    // This and the unlock callback form a pair around queue use. An empty std::function throws
    // when called, so test it first.
    std::function<void()> queue_lock_callback;
    std::function<void()> queue_unlock_callback;
  };

  // One bit per extension. The fields have no initialisers, so a local variable needs "= {}"
  // before its bits are read, as m_optional_extensions has.
  struct OptionalExtensions
  {
    bool vk_ext_external_memory_host : 1;
    bool vk_ext_fragment_shader_interlock : 1;
    // Unnamed padding bit: it can be neither read nor set, and it keeps the fields after it one
    // bit further along.
    bool : 1;
    bool vk_ext_memory_budget : 1;
    bool vk_ext_rasterization_order_attachment_access : 1;
    bool vk_ext_swapchain_maintenance1 : 1;
    bool vk_khr_get_memory_requirements2 : 1;
    bool vk_khr_bind_memory2 : 1;
    bool vk_khr_get_physical_device_properties2 : 1;
    bool vk_khr_dedicated_allocation : 1;
    bool vk_khr_driver_properties : 1;
    bool vk_khr_dynamic_rendering : 1;
    bool vk_khr_dynamic_rendering_local_read : 1;
    bool vk_khr_maintenance4 : 1;
    bool vk_khr_maintenance5 : 1;
    bool vk_khr_push_descriptor : 1;
    bool vk_khr_shader_non_semantic_info : 1;
  };

  using ExtensionList = std::vector<const char*>;
  using GPUList = std::vector<std::pair<VkPhysicalDevice, AdapterInfo>>;

  // Fixes the size of the table below. If the table is given fewer than 25 initialisers, the rest
  // become zero, which is VK_FORMAT_UNDEFINED.
  static constexpr u32 NUM_TEXTURE_FORMATS = 25;
  static const std::array<VkFormat, NUM_TEXTURE_FORMATS> TEXTURE_FORMAT_MAPPING;

  VulkanDevice();
  ~VulkanDevice() override;

  static GPUTexture::Format GetFormatForVkFormat(VkFormat format);

  static VkInstance CreateVulkanInstance(const WindowInfo& wi, OptionalExtensions* oe, bool enable_debug_utils,
                                         bool enable_validation_layer);
  static bool SelectInstanceExtensions(ExtensionList* extension_list, const WindowInfo& wi, OptionalExtensions* oe,
                                       bool enable_debug_utils);

  // Adapters of the instance, in the driver's order, with unique names.
  static GPUList EnumerateGPUs(VkInstance instance);
  // The same through a temporary instance, or the running device's.
  static GPUList EnumerateGPUs();
  static AdapterInfoList GetAdapterList();

  // "NAME", "NAME (2)", "NAME (3)", ... for repeated names.
  static void MakeAdapterNamesUnique(std::vector<AdapterInfo>* adapters);

  static u32 GetMaxMultisamples(VkPhysicalDevice physical_device, const VkPhysicalDeviceProperties& properties);

  // Chooses the device extensions from those the adapter offers.
  bool SelectDeviceExtensions(ExtensionList* extension_list, bool enable_surface, Error* error);
  // Takes the offered extensions as an argument, so the choice can be made from a given list.
  bool SelectDeviceExtensions(ExtensionList* extension_list, std::span<const VkExtensionProperties> available,
                              bool enable_surface, Error* error);

  bool IsDeviceNVIDIA() const;
  bool IsDeviceAMD() const;
  bool IsDeviceAdreno() const;
  bool IsDeviceMali() const;
  bool IsDeviceImgTec() const;
  bool IsBrokenMobileDriver() const;

  // The logical device on m_physical_device; surface may be null.
  bool CreateDevice(VkSurfaceKHR surface, bool enable_validation_layer, FeatureMask disabled_features, Error* error);
  void ProcessDeviceExtensions();
  void SetFeatures(FeatureMask disabled_features, const VkPhysicalDeviceFeatures& vk_features);

  bool CreateAllocator();
  void DestroyAllocator();

  // Heaps a debug device must not allocate from; false when none is limited.
  static bool GetDebugDeviceHeapSizeLimits(const VkPhysicalDeviceMemoryProperties& memory_properties,
                                           std::array<VkDeviceSize, VK_MAX_MEMORY_HEAPS>* limits);

  // Pass std::nullopt when no frontend lends any objects.
  static void SetHostContext(std::optional<HostContext> context);
  static const std::optional<HostContext>& GetHostContext();

  VkInstance GetVulkanInstance() const { return m_instance; }
  VkPhysicalDevice GetVulkanPhysicalDevice() const { return m_physical_device; }
  VkDevice GetVulkanDevice() const { return m_device; }
  VmaAllocator GetAllocator() const { return m_allocator; }
  VkQueue GetGraphicsQueue() const { return m_graphics_queue; }
  u32 GetGraphicsQueueFamilyIndex() const { return m_graphics_queue_family_index; }
  VkQueue GetPresentQueue() const { return m_present_queue; }
  u32 GetPresentQueueFamilyIndex() const { return m_present_queue_family_index; }
  const VkPhysicalDeviceProperties& GetDeviceProperties() const { return m_device_properties; }
  const VkPhysicalDeviceDriverProperties& GetDeviceDriverProperties() const { return m_device_driver_properties; }
  const OptionalExtensions& GetOptionalExtensions() const { return m_optional_extensions; }

  // Process-wide: device creation, destruction and adapter listing load and unload the library under it.
  static std::mutex& GetInstanceMutex();

protected:
  friend struct VulkanDeviceTestAccess;

  VkInstance m_instance = VK_NULL_HANDLE;
  // Starts as owned. It has to be false for an instance lent through HostContext, since destroying
  // that one is up to the lender.
  bool m_owns_instance = true;
  bool m_owns_device = true;
  VkPhysicalDevice m_physical_device = VK_NULL_HANDLE;
  VkDevice m_device = VK_NULL_HANDLE;
  // Created from the logical device, so it must be destroyed before m_device, after the images
  // allocated from it are gone.
  VmaAllocator m_allocator = VK_NULL_HANDLE;

  VkQueue m_graphics_queue = VK_NULL_HANDLE;
  VkQueue m_present_queue = VK_NULL_HANDLE;
  // 0 is a valid queue family, so this cannot tell whether a queue was found. Test the queue
  // handle for that.
  u32 m_graphics_queue_family_index = 0;
  u32 m_present_queue_family_index = 0;

  VkPhysicalDeviceProperties m_device_properties = {};
  VkPhysicalDeviceDriverProperties m_device_driver_properties = {};
  // Zeroed at first, so each extension reads as absent until its bit is set.
  OptionalExtensions m_optional_extensions = {};
};
