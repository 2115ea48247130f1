/*
 * Builds and rebuilds the chain of images that a window surface presents, with a view and
 * framebuffer for each image and a set of semaphore pairs. Format, image count and extent are
 * chosen by functions that work on plain values, and CreateSwapChain combines their answers with
 * the stored present mode. AcquireNextImage then caches its result until it is reset. Changing the
 * size or present mode drops the per-image objects first but keeps the old swap chain, so that it
 * can be handed to its replacement. Teardown runs from framebuffers and views to the swap chain
 * and last the surface.
 */
#include "util/gpu_device/vulkan/vulkan_swap_chain.h"

#include "common/assert.h"
#include "common/log.h"

#include "util/gpu_device/vulkan/vulkan_builders.h"
#include "util/gpu_device/vulkan/vulkan_device.h"

#include <algorithm>

LOG_CHANNEL(VulkanDevice);

using namespace Vulkan;

// Only stores its arguments; Vulkan objects are first made by CreateSwapChain. From here on the
// destructor would also destroy the surface.
VulkanSwapChain::VulkanSwapChain(const WindowInfo& wi, VkSurfaceKHR surface, VkPresentModeKHR present_mode,
                                 std::optional<bool> exclusive_fullscreen_control)
    : m_window_info(wi), m_surface(surface), m_requested_present_mode(present_mode),
      m_exclusive_fullscreen_control(exclusive_fullscreen_control)
{
}

// Vulkan requires a surface to outlive the swap chains made from it, so the order matters.
VulkanSwapChain::~VulkanSwapChain()
{
  DestroySwapChain();
  DestroySurface();
}

std::unique_ptr<VulkanSwapChain> VulkanSwapChain::Create(const WindowInfo& wi, VkSurfaceKHR surface,
                                                         VkPresentModeKHR present_mode,
                                                         std::optional<bool> exclusive_fullscreen_control)
{
  std::unique_ptr<VulkanSwapChain> swap_chain(
      new VulkanSwapChain(wi, surface, present_mode, exclusive_fullscreen_control));
  if (!swap_chain->CreateSwapChain())
  {
    // The caller keeps its surface.
    swap_chain->m_surface = VK_NULL_HANDLE;
    // The half-built object is destroyed on return, which frees whatever CreateSwapChain had made
    // before it failed.
    return {};
  }

  return swap_chain;
}

VkSurfaceKHR VulkanSwapChain::CreateVulkanSurface(VkInstance instance, VkPhysicalDevice physical_device, WindowInfo* wi)
{
  // Only a window with a layer the driver can present to gives a surface, and this platform has none.
  return VK_NULL_HANDLE;
}

void VulkanSwapChain::DestroyVulkanSurface(VkInstance instance, WindowInfo* wi, VkSurfaceKHR surface)
{
  if (surface != VK_NULL_HANDLE)
    vkDestroySurfaceKHR(instance, surface, nullptr);
}

// Asks for the count, then the list. An empty list is a failure as well, and so is VK_INCOMPLETE,
// returned if the list has grown between the two calls.
std::optional<VkSurfaceFormatKHR> VulkanSwapChain::SelectSurfaceFormat(VkSurfaceKHR surface)
{
  VulkanDevice& dev = VulkanDevice::GetInstance();
  u32 format_count = 0;
  VkResult res = vkGetPhysicalDeviceSurfaceFormatsKHR(dev.GetVulkanPhysicalDevice(), surface, &format_count, nullptr);
  std::vector<VkSurfaceFormatKHR> formats;
  if (res == VK_SUCCESS && format_count > 0)
  {
    formats.resize(format_count);
    res = vkGetPhysicalDeviceSurfaceFormatsKHR(dev.GetVulkanPhysicalDevice(), surface, &format_count, formats.data());
    // The second call writes back how many entries it filled, which can be fewer than the first
    // reported.
    formats.resize(format_count);
  }
  if (res != VK_SUCCESS || formats.empty())
  {
    Vulkan::LogVulkanResult("SelectSurfaceFormat", res, "vkGetPhysicalDeviceSurfaceFormatsKHR failed: ");
    return std::nullopt;
  }

  return SelectSurfaceFormat(formats);
}

std::optional<VkSurfaceFormatKHR> VulkanSwapChain::SelectSurfaceFormat(std::span<const VkSurfaceFormatKHR> formats)
{
  struct Rule
  {
    // A rule for a single format repeats it in both slots.
    VkFormat match[2];
    VkFormat result;
  };
  // sRGB formats are matched but never chosen: the shaders write display values already.
  static constexpr Rule rules[] = {
      {{VK_FORMAT_UNDEFINED, VK_FORMAT_UNDEFINED}, VK_FORMAT_R8G8B8A8_UNORM},
      {{VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SRGB}, VK_FORMAT_R8G8B8A8_UNORM},
      {{VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_SRGB}, VK_FORMAT_B8G8R8A8_UNORM},
      {{VK_FORMAT_R5G6B5_UNORM_PACK16, VK_FORMAT_R5G6B5_UNORM_PACK16}, VK_FORMAT_R5G6B5_UNORM_PACK16},
      {{VK_FORMAT_R5G5B5A1_UNORM_PACK16, VK_FORMAT_R5G5B5A1_UNORM_PACK16}, VK_FORMAT_R5G5B5A1_UNORM_PACK16},
  };

  // The order of the rules decides, not the order of the surface's list: for B8G8R8A8_UNORM
  // followed by R8G8B8A8_UNORM the result is R8G8B8A8_UNORM, because its rule comes first.
  for (const Rule& rule : rules)
  {
    for (const VkSurfaceFormatKHR& sf : formats)
    {
      if (sf.format == rule.match[0] || sf.format == rule.match[1])
        return VkSurfaceFormatKHR{rule.result, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    }
  }

  ERROR_LOG("Failed to find a suitable format for swap chain buffers. Available formats were:");
  for (const VkSurfaceFormatKHR& sf : formats)
    ERROR_LOG("  {}", static_cast<int>(sf.format));
  return std::nullopt;
}

// On false neither output has been written, so the caller still holds the mode it asked for.
bool VulkanSwapChain::SelectPresentMode(VkSurfaceKHR surface, GPUVSyncMode* vsync_mode, VkPresentModeKHR* present_mode)
{
  VulkanDevice& dev = VulkanDevice::GetInstance();
  u32 mode_count = 0;
  VkResult res =
      vkGetPhysicalDeviceSurfacePresentModesKHR(dev.GetVulkanPhysicalDevice(), surface, &mode_count, nullptr);
  std::vector<VkPresentModeKHR> modes;
  if (res == VK_SUCCESS && mode_count > 0)
  {
    modes.resize(mode_count);
    res = vkGetPhysicalDeviceSurfacePresentModesKHR(dev.GetVulkanPhysicalDevice(), surface, &mode_count, modes.data());
    modes.resize(mode_count);
  }
  if (res != VK_SUCCESS || modes.empty())
  {
    Vulkan::LogVulkanResult("SelectPresentMode", res, "vkGetPhysicalDeviceSurfacePresentModesKHR failed: ");
    return false;
  }

  SelectPresentMode(modes, vsync_mode, present_mode);
  return true;
}

// The vsync mode is both input and output. A fallback to FIFO rewrites it to FIFO so that it
// matches what presentation will do; a fallback from immediate to mailbox leaves it as Disabled.
void VulkanSwapChain::SelectPresentMode(std::span<const VkPresentModeKHR> modes, GPUVSyncMode* vsync_mode,
                                        VkPresentModeKHR* present_mode)
{
  const auto has = [&modes](VkPresentModeKHR mode)
  { return std::find(modes.begin(), modes.end(), mode) != modes.end(); };
  const auto fifo = [vsync_mode, present_mode]()
  {
    *present_mode = VK_PRESENT_MODE_FIFO_KHR;
    *vsync_mode = GPUVSyncMode::FIFO;
  };

  switch (*vsync_mode)
  {
  case GPUVSyncMode::Mailbox:
    if (has(VK_PRESENT_MODE_MAILBOX_KHR))
    {
      *present_mode = VK_PRESENT_MODE_MAILBOX_KHR;
    }
    else
    {
      WARNING_LOG("Mailbox not supported for vsync-mailbox, using FIFO.");
      fifo();
    }
    break;

  case GPUVSyncMode::RelaxedFIFO:
    if (has(VK_PRESENT_MODE_FIFO_RELAXED_KHR))
    {
      *present_mode = VK_PRESENT_MODE_FIFO_RELAXED_KHR;
    }
    else
    {
      WARNING_LOG("Relaxed FIFO not supported, using FIFO.");
      fifo();
    }
    break;

  // Mailbox is tried before FIFO because it replaces the waiting image instead of queueing behind
  // it, so rendering isn't held to the refresh rate.
  case GPUVSyncMode::Disabled:
    if (has(VK_PRESENT_MODE_IMMEDIATE_KHR))
    {
      *present_mode = VK_PRESENT_MODE_IMMEDIATE_KHR;
    }
    else if (has(VK_PRESENT_MODE_MAILBOX_KHR))
    {
      WARNING_LOG("Immediate not supported for vsync-disabled, using mailbox.");
      *present_mode = VK_PRESENT_MODE_MAILBOX_KHR;
    }
    else
    {
      WARNING_LOG("Mailbox not supported for vsync-disabled, using FIFO.");
      fifo();
    }
    break;

  case GPUVSyncMode::FIFO:
  default:
    // Every surface supports FIFO.
    fifo();
    break;
  }
}

// Mailbox wants a third image, so that one can be shown and one can wait while another is drawn.
// The surface's limits override this: mailbox with a maximum of 2 gives 2, and FIFO with a minimum
// of 3 gives 3.
u32 VulkanSwapChain::SelectImageCount(const VkSurfaceCapabilitiesKHR& caps, VkPresentModeKHR present_mode)
{
  u32 count = (present_mode == VK_PRESENT_MODE_MAILBOX_KHR) ? 3 : 2;
  count = std::max(count, caps.minImageCount);
  // A maximum of 0 means that the surface sets no upper limit, so it must not be used as a cap.
  if (caps.maxImageCount != 0)
    count = std::min(count, caps.maxImageCount);
  return count;
}

VkExtent2D VulkanSwapChain::SelectExtent(const VkSurfaceCapabilitiesKHR& caps, u32 window_width, u32 window_height)
{
  VkExtent2D extent = caps.currentExtent;
  // This special width means the surface takes its size from the swap chain, so the window size is
  // used. Otherwise the surface decides: a current extent of 1280x720 wins over a window size of
  // 800x600.
  if (extent.width == UINT32_MAX)
    extent = VkExtent2D{window_width, window_height};

  extent.width = std::clamp(extent.width, caps.minImageExtent.width, caps.maxImageExtent.width);
  extent.height = std::clamp(extent.height, caps.minImageExtent.height, caps.maxImageExtent.height);
  return extent;
}

// Families 0 and 0 give exclusive sharing with no list; 0 and 2 give concurrent sharing with both
// listed, which avoids ownership transfers between the queues. The create info then points into
// the caller's array, which must live until the swap chain has been created.
void VulkanSwapChain::SetSharingMode(VkSwapchainCreateInfoKHR* ci, std::array<u32, 2>* families, u32 graphics_family,
                                     u32 present_family)
{
  ci->imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci->queueFamilyIndexCount = 0;
  ci->pQueueFamilyIndices = nullptr;
  if (graphics_family != present_family)
  {
    *families = {graphics_family, present_family};
    ci->imageSharingMode = VK_SHARING_MODE_CONCURRENT;
    ci->queueFamilyIndexCount = 2;
    ci->pQueueFamilyIndices = families->data();
  }
}

// Returns string literals, with a fallback for other values, so the result can go straight to a
// log call.
const char* VulkanSwapChain::PresentModeToString(VkPresentModeKHR mode)
{
  switch (mode)
  {
  case VK_PRESENT_MODE_IMMEDIATE_KHR:
    return "VK_PRESENT_MODE_IMMEDIATE_KHR";
  case VK_PRESENT_MODE_MAILBOX_KHR:
    return "VK_PRESENT_MODE_MAILBOX_KHR";
  case VK_PRESENT_MODE_FIFO_KHR:
    return "VK_PRESENT_MODE_FIFO_KHR";
  case VK_PRESENT_MODE_FIFO_RELAXED_KHR:
    return "VK_PRESENT_MODE_FIFO_RELAXED_KHR";
  case VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR:
    return "VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR";
  case VK_PRESENT_MODE_SHARED_CONTINUOUS_REFRESH_KHR:
    return "VK_PRESENT_MODE_SHARED_CONTINUOUS_REFRESH_KHR";
  default:
    return "UNKNOWN_VK_PRESENT_MODE";
  }
}

// Expects DestroySwapChainImages to have run, while m_swap_chain may still hold the previous
// chain. After a failure part of the new state can remain: ResizeSwapChain, SetPresentMode and
// RecreateSurface clear it with DestroySwapChain, and Create leaves it to the destructor.
bool VulkanSwapChain::CreateSwapChain()
{
  VulkanDevice& dev = VulkanDevice::GetInstance();
  const VkDevice device = dev.GetVulkanDevice();

  const std::optional<VkSurfaceFormatKHR> surface_format = SelectSurfaceFormat(m_surface);
  if (!surface_format.has_value())
    return false;

  VkSurfaceCapabilitiesKHR caps;
  VkResult res = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(dev.GetVulkanPhysicalDevice(), m_surface, &caps);
  if (res != VK_SUCCESS)
  {
    Vulkan::LogVulkanResult("CreateSwapChain", res, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR failed: ");
    return false;
  }

  const u32 image_count = SelectImageCount(caps, m_requested_present_mode);
  DEV_LOG("Creating a swap chain with {} images in present mode {}", image_count,
          PresentModeToString(m_requested_present_mode));

  const VkExtent2D size = SelectExtent(caps, m_window_info.width, m_window_info.height);

  // Transfer destination is needed besides color attachment so that images can also be filled by
  // copies or clears outside a render pass.
  constexpr VkImageUsageFlags required_usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if ((caps.supportedUsageFlags & required_usage) != required_usage)
  {
    ERROR_LOG("Vulkan: Swap chain does not support usage as color attachment");
    return false;
  }

  // Identity is preferred so that the image needs no rotation while rendering; without it the
  // surface's current transform is kept.
  const VkSurfaceTransformFlagBitsKHR transform = (caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR)
                                                      ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR
                                                      : caps.currentTransform;
  // Inherit is taken only if it is offered and opaque is not; a surface with both gets opaque, so
  // alpha in the image doesn't affect the window.
  const VkCompositeAlphaFlagBitsKHR alpha = ((caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) &&
                                             !(caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR))
                                                ? VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR
                                                : VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;

  // Kept aside because the create call writes to m_swap_chain and also needs the old handle as
  // oldSwapchain.
  const VkSwapchainKHR old_swap_chain = m_swap_chain;
  m_swap_chain = VK_NULL_HANDLE;

  // Declared at this level because ci may point into it until vkCreateSwapchainKHR returns.
  std::array<u32, 2> families;
  VkSwapchainCreateInfoKHR ci = {};
  ci.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  ci.surface = m_surface;
  ci.minImageCount = image_count;
  ci.imageFormat = surface_format->format;
  ci.imageColorSpace = surface_format->colorSpace;
  ci.imageExtent = size;
  ci.imageArrayLayers = 1;
  ci.imageUsage = required_usage;
  SetSharingMode(&ci, &families, dev.GetGraphicsQueueFamilyIndex(), dev.GetPresentQueueFamilyIndex());
  ci.preTransform = transform;
  ci.compositeAlpha = alpha;
  ci.presentMode = m_requested_present_mode;
  // Lets the driver skip pixels hidden by other windows, so the content of a presented image can't
  // be relied on there.
  ci.clipped = VK_TRUE;
  ci.oldSwapchain = old_swap_chain;

  if (m_exclusive_fullscreen_control.has_value())
    ERROR_LOG("Exclusive fullscreen control requested, but is not supported on this platform.");

  res = vkCreateSwapchainKHR(device, &ci, nullptr, &m_swap_chain);
  if (old_swap_chain != VK_NULL_HANDLE && res == VK_SUCCESS)
    vkDestroySwapchainKHR(device, old_swap_chain, nullptr);
  if (res != VK_SUCCESS)
  {
    // Restores the handle so that DestroySwapChain can free it. It is not good for further
    // acquiring, since being passed as oldSwapchain retires a swap chain even when creation fails.
    m_swap_chain = old_swap_chain;
    Vulkan::LogVulkanResult("CreateSwapChain", res, "vkCreateSwapchainKHR failed: ");
    return false;
  }

  m_format = surface_format->format;
  // Records the size the swap chain really has, which can differ from the one requested: a window
  // size of 800x600 on a surface fixed at 1280x720 is stored as 1280x720.
  m_window_info.width = std::max(size.width, 1u);
  m_window_info.height = std::max(size.height, 1u);
  m_window_info.format = VulkanDevice::GetFormatForVkFormat(m_format);
  if (m_window_info.format == GPUTexture::Format::Unknown)
  {
    ERROR_LOG("Unknown Vulkan surface format {}", static_cast<int>(m_format));
    return false;
  }

  // Entries left here would belong to the previous swap chain, and the loop below would add the
  // new ones after them.
  Assert(m_images.empty());
  u32 count = 0;
  res = vkGetSwapchainImagesKHR(device, m_swap_chain, &count, nullptr);
  if (res != VK_SUCCESS)
  {
    Vulkan::LogVulkanResult("CreateSwapChain", res, "vkGetSwapchainImagesKHR failed: ");
    return false;
  }
  // Sized by the driver's count, which can exceed image_count because that was only passed as a
  // minimum.
  std::vector<VkImage> images(count);
  res = vkGetSwapchainImagesKHR(device, m_swap_chain, &count, images.data());
  Assert(res == VK_SUCCESS);

  // Load operations don't affect render pass compatibility, so framebuffers made against the
  // clearing pass also work with one that differs only in its load operation.
  const VkRenderPass render_pass = dev.GetSwapChainRenderPass(m_window_info.format, VK_ATTACHMENT_LOAD_OP_CLEAR);
  if (render_pass == VK_NULL_HANDLE)
    return false;

  m_images.reserve(count);
  for (u32 i = 0; i < count; i++)
  {
    Image image = {images[i], VK_NULL_HANDLE, VK_NULL_HANDLE};

    VkImageViewCreateInfo vci = {};
    vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vci.image = images[i];
    vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vci.format = m_format;
    vci.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                      VK_COMPONENT_SWIZZLE_IDENTITY};
    vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    res = vkCreateImageView(device, &vci, nullptr, &image.view);
    if (res != VK_SUCCESS)
    {
      Vulkan::LogVulkanResult("CreateSwapChain", res, "vkCreateImageView() failed: ");
      return false;
    }

    Vulkan::FramebufferBuilder fbb;
    fbb.AddAttachment(image.view);
    fbb.SetRenderPass(render_pass);
    fbb.SetSize(size.width, size.height, 1);
    image.framebuffer = fbb.Create(device);
    if (image.framebuffer == VK_NULL_HANDLE)
    {
      // This view is not in m_images yet, so DestroySwapChainImages would not find it. Entries are
      // added only once both handles exist.
      vkDestroyImageView(device, image.view, nullptr);
      return false;
    }

    m_images.push_back(image);
  }
  m_current_image = 0;

  m_current_semaphore = 0;
  for (ImageSemaphores& sema : m_semaphores)
  {
    const VkSemaphoreCreateInfo sci = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, nullptr, 0};
    res = vkCreateSemaphore(device, &sci, nullptr, &sema.available_semaphore);
    if (res != VK_SUCCESS)
    {
      Vulkan::LogVulkanResult("CreateSwapChain", res, "vkCreateSemaphore failed: ");
      sema.available_semaphore = VK_NULL_HANDLE;
      return false;
    }
    res = vkCreateSemaphore(device, &sci, nullptr, &sema.rendering_finished_semaphore);
    if (res != VK_SUCCESS)
    {
      Vulkan::LogVulkanResult("CreateSwapChain", res, "vkCreateSemaphore failed: ");
      vkDestroySemaphore(device, sema.available_semaphore, nullptr);
      // Both handles become null because DestroySwapChainImages destroys each one that isn't.
      // Pairs completed in earlier rounds stay for it to clean up.
      sema.available_semaphore = VK_NULL_HANDLE;
      sema.rendering_finished_semaphore = VK_NULL_HANDLE;
      return false;
    }
  }

  return true;
}

// Repeated calls return the cached result, success or failure, without acquiring a second image.
// Without a swap chain it reports out of date and caches nothing.
VkResult VulkanSwapChain::AcquireNextImage()
{
  if (m_image_acquire_result.has_value())
    return m_image_acquire_result.value();

  if (m_swap_chain == VK_NULL_HANDLE)
    return VK_ERROR_OUT_OF_DATE_KHR;

  // Moves on before use, so successive acquires signal different semaphores, and
  // m_current_semaphore keeps naming the pair that belongs to the current image.
  m_current_semaphore = (m_current_semaphore + 1) % NUM_SEMAPHORES;
  const VkResult res =
      vkAcquireNextImageKHR(VulkanDevice::GetInstance().GetVulkanDevice(), m_swap_chain, UINT64_MAX,
                            m_semaphores[m_current_semaphore].available_semaphore, VK_NULL_HANDLE, &m_current_image);
  m_image_acquire_result = res;
  return res;
}

// Gives back an image that was acquired but not presented. It has to run before the swap chain is
// replaced, because it uses the current handle and image index.
void VulkanSwapChain::ReleaseCurrentImage()
{
  VulkanDevice& dev = VulkanDevice::GetInstance();
  // A suboptimal result still acquired an image, so it is released just like a success.
  if (m_image_acquire_result.has_value() &&
      (m_image_acquire_result.value() == VK_SUCCESS || m_image_acquire_result.value() == VK_SUBOPTIMAL_KHR) &&
      dev.GetOptionalExtensions().vk_ext_swapchain_maintenance1)
  {
    // An image may be released only when the GPU has finished using it.
    dev.WaitForGPUIdle();

    const VkReleaseSwapchainImagesInfoEXT info = {VK_STRUCTURE_TYPE_RELEASE_SWAPCHAIN_IMAGES_INFO_EXT, nullptr,
                                                  m_swap_chain, 1, &m_current_image};
    const VkResult res = vkReleaseSwapchainImagesEXT(dev.GetVulkanDevice(), &info);
    if (res != VK_SUCCESS)
      Vulkan::LogVulkanResult("ReleaseCurrentImage", res, "vkReleaseSwapchainImagesEXT() failed: ");
  }

  // Cleared in every case, so the next AcquireNextImage asks the driver again.
  m_image_acquire_result.reset();
}

void VulkanSwapChain::DestroySwapChainImages()
{
  // Semaphores are created after the images, so with no images and no first semaphore there is
  // nothing to free. This also makes repeated calls harmless.
  if (m_images.empty() && m_semaphores[0].available_semaphore == VK_NULL_HANDLE)
  {
    m_image_acquire_result.reset();
    return;
  }

  const VkDevice device = VulkanDevice::GetInstance().GetVulkanDevice();
  // Each framebuffer refers to its view and goes first. The VkImage handles belong to the swap
  // chain and are not destroyed here.
  for (const Image& image : m_images)
  {
    vkDestroyFramebuffer(device, image.framebuffer, nullptr);
    vkDestroyImageView(device, image.view, nullptr);
  }
  m_images.clear();

  for (ImageSemaphores& sema : m_semaphores)
  {
    // Creation can fail partway through the array, so either handle may be null.
    if (sema.available_semaphore != VK_NULL_HANDLE)
      vkDestroySemaphore(device, sema.available_semaphore, nullptr);
    if (sema.rendering_finished_semaphore != VK_NULL_HANDLE)
      vkDestroySemaphore(device, sema.rendering_finished_semaphore, nullptr);
    sema = {};
  }

  m_image_acquire_result.reset();
}

void VulkanSwapChain::DestroySwapChain()
{
  DestroySwapChainImages();

  if (m_swap_chain == VK_NULL_HANDLE)
    return;

  vkDestroySwapchainKHR(VulkanDevice::GetInstance().GetVulkanDevice(), m_swap_chain, nullptr);
  m_swap_chain = VK_NULL_HANDLE;
  // The stored size described the images that are now gone, so it is cleared with them.
  m_window_info.width = 0;
  m_window_info.height = 0;
}

void VulkanSwapChain::DestroySurface()
{
  if (m_surface == VK_NULL_HANDLE)
    return;

  DestroyVulkanSurface(VulkanDevice::GetInstance().GetVulkanInstance(), &m_window_info, m_surface);
  m_surface = VK_NULL_HANDLE;
}

// A zero in either dimension keeps the whole stored size: 0x600 changes neither width nor height,
// only the scale. On failure no swap chain is left, and AcquireNextImage reports out of date.
bool VulkanSwapChain::ResizeSwapChain(u32 new_width, u32 new_height, float new_scale)
{
  ReleaseCurrentImage();
  // Frees only the per-image objects. The swap chain handle stays, so CreateSwapChain can pass it
  // on as the old one.
  DestroySwapChainImages();

  if (new_width != 0 && new_height != 0)
  {
    m_window_info.width = new_width;
    m_window_info.height = new_height;
  }
  m_window_info.scale = new_scale;

  if (!CreateSwapChain())
  {
    DestroySwapChain();
    return false;
  }

  return true;
}

bool VulkanSwapChain::SetPresentMode(VkPresentModeKHR present_mode)
{
  if (m_requested_present_mode == present_mode)
    return true;

  // Stored before the rebuild because CreateSwapChain reads the mode from this member.
  m_requested_present_mode = present_mode;
  VERBOSE_LOG("Recreating swap chain to change present mode.");
  ReleaseCurrentImage();
  DestroySwapChainImages();
  if (!CreateSwapChain())
  {
    DestroySwapChain();
    return false;
  }

  return true;
}

// The old swap chain can't be reused for a different surface, so everything is torn down first.
bool VulkanSwapChain::RecreateSurface(const WindowInfo& new_wi)
{
  DestroySwapChainImages();
  DestroySwapChain();
  DestroySurface();

  // Must follow the teardown, because DestroySwapChain zeroes the stored size and would wipe the
  // new one.
  m_window_info = new_wi;
  VulkanDevice& dev = VulkanDevice::GetInstance();
  m_surface = CreateVulkanSurface(dev.GetVulkanInstance(), dev.GetVulkanPhysicalDevice(), &m_window_info);
  // The object stays valid but has neither surface nor swap chain.
  if (m_surface == VK_NULL_HANDLE)
    return false;

  VkBool32 supported = VK_FALSE;
  const VkResult res = vkGetPhysicalDeviceSurfaceSupportKHR(dev.GetVulkanPhysicalDevice(),
                                                            dev.GetPresentQueueFamilyIndex(), m_surface, &supported);
  if (res != VK_SUCCESS)
  {
    Vulkan::LogVulkanResult("RecreateSurface", res, "vkGetPhysicalDeviceSurfaceSupportKHR failed: ");
    return false;
  }
  // The present queue family is taken from the existing device rather than chosen for the new
  // surface, so a mismatch can't be resolved here.
  if (!supported)
    Panic("Recreated surface does not support presenting.");

  if (!CreateSwapChain())
  {
    // Only the swap chain is released; the new surface stays owned until DestroySurface.
    DestroySwapChain();
    return false;
  }

  return true;
}
