/*
 * Gives tests static access to the inside of a VulkanDevice and keeps no state of its own.
 * Accessors that return a non-const reference let a test overwrite the member in place; the others
 * return values or const views, set a member, or forward to a method of the device. Slot indices
 * are passed on unchecked, and the caller must have brought the device to the state that the
 * forwarded call needs.
 */
#pragma once

#include "common/heap_array.h"

#include "util/gpu_device/vulkan/vulkan_device.h"
#include "util/gpu_device/vulkan/vulkan_loader.h"
#include "util/gpu_device/vulkan/vulkan_texture.h"

#include <functional>
#include <string>

// Reaches the Vulkan device's internals for tests that check what it recorded or decided.
struct VulkanDeviceTestAccess
{
  static VulkanDevice::OptionalExtensions& Extensions(VulkanDevice& dev) { return dev.m_optional_extensions; }
  static VkPhysicalDeviceProperties& Properties(VulkanDevice& dev) { return dev.m_device_properties; }
  static VkPhysicalDeviceDriverProperties& DriverProperties(VulkanDevice& dev)
  {
    return dev.m_device_driver_properties;
  }
  static void SetInstance(VulkanDevice& dev, VkInstance instance) { dev.m_instance = instance; }
  static void SetPhysicalDevice(VulkanDevice& dev, VkPhysicalDevice pd) { dev.m_physical_device = pd; }
  static VkDevice& Device(VulkanDevice& dev) { return dev.m_device; }
  static void SetDebugDevice(VulkanDevice& dev, bool debug) { dev.m_debug_device = debug; }
  static const GPUDevice::DeviceFeatures& Features(VulkanDevice& dev) { return dev.m_features; }
  static u32 MaxTextureSize(VulkanDevice& dev) { return dev.m_max_texture_size; }
  static std::unique_ptr<GPUShader> CreateShaderFromSource(VulkanDevice& dev, GPUShaderStage stage,
                                                           GPUShaderLanguage language, std::string_view source,
                                                           DynamicHeapArray<u8>* out_binary, Error* error)
  {
    // The entry point is fixed to "main", so a test's source has to define that function.
    return dev.CreateShaderFromSource(stage, language, source, "main", out_binary, error);
  }
  static GPUTexture* CurrentDepthTarget(VulkanDevice& dev)
  {
    return static_cast<GPUTexture*>(dev.m_current_depth_target);
  }
  static void SetWindow(VulkanDevice& dev, u32 width, u32 height)
  {
    // Everything but the size goes back to its default, including what an earlier call or the
    // device itself had put there.
    dev.m_window_info = WindowInfo();
    dev.m_window_info.width = width;
    dev.m_window_info.height = height;
  }
  static VkDebugUtilsMessengerEXT Messenger(VulkanDevice& dev) { return dev.m_debug_messenger_callback; }
  static void Defer(VulkanDevice& dev, std::function<void()> func) { dev.DeferDestruction(std::move(func)); }
  static void BeginCommandBuffer(VulkanDevice& dev, u32 index) { dev.BeginCommandBuffer(index); }
  static void EndAndSubmit(VulkanDevice& dev, bool on_thread)
  {
    dev.EndAndSubmitCommandBuffer(nullptr, false, on_thread);
  }
  static void MoveToNext(VulkanDevice& dev) { dev.MoveToNextCommandBuffer(); }
  static void WaitForCommandBuffer(VulkanDevice& dev, u32 index) { dev.WaitForCommandBufferCompletion(index); }
  static VkFence Fence(VulkanDevice& dev, u32 index) { return dev.m_frame_resources[index].fence; }
  static u64 SlotCounter(VulkanDevice& dev, u32 index) { return dev.m_frame_resources[index].fence_counter; }
  static bool PresentDone(VulkanDevice& dev) { return dev.m_present_done.load(); }
  static bool ReadPipelineCache(VulkanDevice& dev, const std::string& path) { return dev.ReadPipelineCache(path); }
  static bool GetPipelineCacheData(VulkanDevice& dev, DynamicHeapArray<u8>* data)
  {
    return dev.GetPipelineCacheData(data);
  }
  static VkPipelineCache PipelineCache(VulkanDevice& dev) { return dev.m_pipeline_cache; }
  static void DropPipelineCache(VulkanDevice& dev)
  {
    // Needs m_device to be alive still. Clearing the handle afterwards makes the device look like
    // one without a cache, where a stale handle could be used or destroyed a second time.
    if (dev.m_pipeline_cache != VK_NULL_HANDLE)
      Vulkan::vkDestroyPipelineCache(dev.m_device, dev.m_pipeline_cache, nullptr);
    dev.m_pipeline_cache = VK_NULL_HANDLE;
  }
  static const VulkanDevice::RenderPassCacheKey* FindKey(VulkanDevice& dev, VkRenderPass pass)
  {
    // The cache maps keys to passes, so the way back is a linear search. The returned key lives
    // inside the cache and lasts only as long as its entry; null means that the pass is not in the
    // cache.
    for (const auto& [key, cached] : dev.m_render_pass_cache)
    {
      if (cached == pass)
        return &key;
    }
    return nullptr;
  }
};
