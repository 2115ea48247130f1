#pragma once

#include "common/types.h"

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/vulkan/vulkan_loader.h"
#include "util/gpu_device/window_info.h"

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// The presentation side of a Vulkan device that draws into its own window: surface, swap chain, one view and
// framebuffer per image, and the semaphores ordering acquisition, rendering and presentation.
// Windows on this platform are always surfaceless, so no surface (and no swap chain) is ever made here; the
// choices of format, present mode, image count and extent are plain functions over surface data.
class VulkanSwapChain
{
public:
  struct Image
  {
    VkImage image;
    VkImageView view;
    VkFramebuffer framebuffer;
  };

  struct ImageSemaphores
  {
    VkSemaphore available_semaphore;
    VkSemaphore rendering_finished_semaphore;
  };

  static constexpr u32 NUM_SEMAPHORES = 4;

  ~VulkanSwapChain();

  VulkanSwapChain(const VulkanSwapChain&) = delete;
  VulkanSwapChain& operator=(const VulkanSwapChain&) = delete;

  // On failure the surface stays the caller's; on success the swap chain owns it.
  static std::unique_ptr<VulkanSwapChain> Create(const WindowInfo& wi, VkSurfaceKHR surface,
                                                 VkPresentModeKHR present_mode,
                                                 std::optional<bool> exclusive_fullscreen_control);

  // Null for every window kind here, without a message: no window of this platform carries a surface.
  static VkSurfaceKHR CreateVulkanSurface(VkInstance instance, VkPhysicalDevice physical_device, WindowInfo* wi);
  static void DestroyVulkanSurface(VkInstance instance, WindowInfo* wi, VkSurfaceKHR surface);

  static std::optional<VkSurfaceFormatKHR> SelectSurfaceFormat(VkSurfaceKHR surface);
  static bool SelectPresentMode(VkSurfaceKHR surface, GPUVSyncMode* vsync_mode, VkPresentModeKHR* present_mode);

  // The choices above over the surface's reported data.
  static std::optional<VkSurfaceFormatKHR> SelectSurfaceFormat(std::span<const VkSurfaceFormatKHR> formats);
  static void SelectPresentMode(std::span<const VkPresentModeKHR> modes, GPUVSyncMode* vsync_mode,
                                VkPresentModeKHR* present_mode);
  static u32 SelectImageCount(const VkSurfaceCapabilitiesKHR& caps, VkPresentModeKHR present_mode);
  static VkExtent2D SelectExtent(const VkSurfaceCapabilitiesKHR& caps, u32 window_width, u32 window_height);
  // Exclusive sharing for one family; concurrent between the two when they differ. families must outlive ci.
  static void SetSharingMode(VkSwapchainCreateInfoKHR* ci, std::array<u32, 2>* families, u32 graphics_family,
                             u32 present_family);
  static const char* PresentModeToString(VkPresentModeKHR mode);

  const WindowInfo& GetWindowInfo() const { return m_window_info; }
  VkSurfaceKHR GetSurface() const { return m_surface; }
  VkSwapchainKHR GetSwapChain() const { return m_swap_chain; }
  const VkSwapchainKHR* GetSwapChainPtr() const { return &m_swap_chain; }
  VkFormat GetFormat() const { return m_format; }
  u32 GetWidth() const { return m_window_info.width; }
  u32 GetHeight() const { return m_window_info.height; }
  u32 GetCurrentImageIndex() const { return m_current_image; }
  const u32* GetCurrentImageIndexPtr() const { return &m_current_image; }
  u32 GetImageCount() const { return static_cast<u32>(m_images.size()); }
  VkImage GetCurrentImage() const { return m_images[m_current_image].image; }
  VkImageView GetCurrentImageView() const { return m_images[m_current_image].view; }
  VkFramebuffer GetCurrentFramebuffer() const { return m_images[m_current_image].framebuffer; }
  VkSemaphore GetImageAvailableSemaphore() const { return m_semaphores[m_current_semaphore].available_semaphore; }
  const VkSemaphore* GetImageAvailableSemaphorePtr() const
  {
    return &m_semaphores[m_current_semaphore].available_semaphore;
  }
  VkSemaphore GetRenderingFinishedSemaphore() const
  {
    return m_semaphores[m_current_semaphore].rendering_finished_semaphore;
  }
  const VkSemaphore* GetRenderingFinishedSemaphorePtr() const
  {
    return &m_semaphores[m_current_semaphore].rendering_finished_semaphore;
  }
  VkPresentModeKHR GetPresentMode() const { return m_requested_present_mode; }

  VkResult AcquireNextImage();
  void ReleaseCurrentImage();
  void ResetImageAcquireResult() { m_image_acquire_result.reset(); }

  bool ResizeSwapChain(u32 new_width, u32 new_height, float new_scale);
  bool SetPresentMode(VkPresentModeKHR present_mode);
  bool RecreateSurface(const WindowInfo& new_wi);

  void DestroySwapChainImages();
  void DestroySwapChain();
  void DestroySurface();

private:
  VulkanSwapChain(const WindowInfo& wi, VkSurfaceKHR surface, VkPresentModeKHR present_mode,
                  std::optional<bool> exclusive_fullscreen_control);

  bool CreateSwapChain();

  WindowInfo m_window_info;
  VkSurfaceKHR m_surface = VK_NULL_HANDLE;
  VkSwapchainKHR m_swap_chain = VK_NULL_HANDLE;
  std::vector<Image> m_images;
  std::array<ImageSemaphores, NUM_SEMAPHORES> m_semaphores = {};
  u32 m_current_image = 0;
  u32 m_current_semaphore = 0;
  VkFormat m_format = VK_FORMAT_UNDEFINED;
  VkPresentModeKHR m_requested_present_mode;
  std::optional<VkResult> m_image_acquire_result;
  std::optional<bool> m_exclusive_fullscreen_control;
};
