/*
 * Creates Vulkan images with their memory and view, and records the barriers, clears and
 * descriptor sets needed to use them. One layout is tracked for the whole image, and GetLayoutInfo
 * turns it into the Vulkan layout, access masks and stages that both sides of a barrier are built
 * from. A clear stays pending as texture state until CommitClear records it. Layout and state are
 * updated when commands are recorded, not when the GPU runs them, so command buffers must be
 * submitted in the order they were recorded. Destroy releases everything, either at once or
 * through the device's deferred queues.
 */
#include "util/vulkan_texture.h"

#include "common/assert.h"
#include "common/log.h"

#include "util/vulkan_builders.h"
#include "util/vulkan_device.h"

LOG_CHANNEL(VulkanDevice);

using namespace Vulkan;

namespace
{

// Describes one layout from both sides of a barrier. The src fields say what to wait for when
// leaving the layout, the dst fields what must wait when entering it.
struct LayoutInfo
{
  VkImageLayout layout;
  VkAccessFlags src_access;
  VkPipelineStageFlags src_stage;
  VkAccessFlags dst_access;
  VkPipelineStageFlags dst_stage;
};

// Blending and load operations read the attachment, so entering the layout has to make earlier
// writes visible to reads as well as to writes.
constexpr VkAccessFlags COLOR_RW = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
constexpr VkAccessFlags DEPTH_RW =
    VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
// Depth can be read and written before or after the fragment shader, so a barrier has to cover
// both test stages.
constexpr VkPipelineStageFlags FRAGMENT_TESTS =
    VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;

// The type only matters for FeedbackLoop, where depth and colour are read in different ways.
// Several layouts map to VK_IMAGE_LAYOUT_GENERAL and differ only in their access masks and stages,
// so the Vulkan layout alone does not identify the tracked one.
LayoutInfo GetLayoutInfo(VulkanTexture::Layout layout, GPUTexture::Type type)
{
  using L = VulkanTexture::Layout;
  switch (layout)
  {
  // Only the src half can take part in a barrier, because Vulkan forbids a transition into the
  // preinitialized layout. It makes host writes available to the next user.
  case L::Preinitialized:
    return {VK_IMAGE_LAYOUT_PREINITIALIZED, VK_ACCESS_HOST_WRITE_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
            VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT};
  case L::ColorAttachment:
    return {VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, COLOR_RW, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, COLOR_RW,
            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT};
  case L::DepthStencilAttachment:
    return {VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, DEPTH_RW, FRAGMENT_TESTS, DEPTH_RW, FRAGMENT_TESTS};
  case L::ShaderReadOnly:
    return {VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
            VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT};
  // Both give the same Vulkan values but remain distinct tracked layouts. Going from ClearDst to
  // TransferDst therefore still records a barrier, which orders the clear before the copy that
  // follows.
  case L::ClearDst:
  case L::TransferDst:
    return {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT};
  case L::TransferSrc:
    return {VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT};
  // Source and destination are the same image here, so it needs a layout that allows both transfer
  // reads and writes.
  case L::TransferSelf:
    return {VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT};
  // The access masks are empty because presentation is synchronised by semaphores, not by a
  // barrier's destination access.
  case L::PresentSrc:
    return {VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, 0, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0,
            VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT};
  case L::FeedbackLoop:
  {
    // The choice is made again on each call, so the extension bit must not change while a texture
    // is in this layout. Otherwise the barrier that leaves it would name a different old layout
    // from the one that entered it.
    const VkImageLayout vk_layout =
        VulkanDevice::GetInstance().GetOptionalExtensions().vk_khr_dynamic_rendering_local_read
            ? VK_IMAGE_LAYOUT_RENDERING_LOCAL_READ_KHR
            : VK_IMAGE_LAYOUT_GENERAL;
    if (type == GPUTexture::Type::DepthStencil)
    {
      // Depth is read back with shader reads, not as an input attachment, which matches Create:
      // depth images get no input attachment usage.
      return {vk_layout, DEPTH_RW | VK_ACCESS_SHADER_READ_BIT, FRAGMENT_TESTS | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
              DEPTH_RW | VK_ACCESS_SHADER_READ_BIT, FRAGMENT_TESTS | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT};
    }
    return {vk_layout, VK_ACCESS_INPUT_ATTACHMENT_READ_BIT | COLOR_RW,
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
            VK_ACCESS_INPUT_ATTACHMENT_READ_BIT | COLOR_RW,
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT};
  }
  case L::ReadWriteImage:
    return {VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT};
  case L::ComputeReadWriteImage:
    return {VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
            VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
            VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT};
  case L::General:
    return {VK_IMAGE_LAYOUT_GENERAL, 0, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT};
  // As an old layout this lets the driver discard the contents, so use it only when the previous
  // pixels are not needed.
  case L::Undefined:
  default:
    return {VK_IMAGE_LAYOUT_UNDEFINED, 0, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0,
            VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT};
  }
}

} // namespace

// Takes over the handles; Destroy releases them. The sizes are narrowed for the base class, so a
// width of 65536 would be stored as 0 and 256 layers as 0. Pass a null allocation for an image
// that is owned elsewhere.
VulkanTexture::VulkanTexture(u32 width, u32 height, u32 layers, u32 levels, u32 samples, Type type, Format format,
                             VkImage image, VmaAllocation allocation, VkImageView view, VkFormat vk_format,
                             bool dedicated_allocation)
    : GPUTexture(static_cast<u16>(width), static_cast<u16>(height), static_cast<u8>(layers), static_cast<u8>(levels),
                 static_cast<u8>(samples), type, format),
      m_image(image), m_allocation(allocation), m_view(view), m_vk_format(vk_format),
      m_dedicated_allocation(dedicated_allocation)
{
}

VulkanTexture::~VulkanTexture()
{
  // Commands already recorded may still use the image, so destruction is deferred. The lambda
  // works on this object, so it has to run before the destructor returns.
  GPUDevice::CallOnDeviceThread([this]() { Destroy(true); });
}

// Returns null on a rejected configuration, an unknown type or a Vulkan failure. The image starts
// in the undefined layout with no contents, so it needs a transition before its first use.
std::unique_ptr<VulkanTexture> VulkanTexture::Create(u32 width, u32 height, u32 layers, u32 levels, u32 samples,
                                                     Type type, Format format, VkFormat vk_format)
{
  if (!ValidateConfig(width, height, layers, levels, samples, type, format))
    return {};

  VkImageUsageFlags usage;
  VkImageAspectFlags aspect;
  switch (type)
  {
  case Type::RenderTarget:
    // Input attachment usage is what lets the FeedbackLoop layout read the target while it is
    // being drawn to.
    usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
            VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
    aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    break;
  case Type::DepthStencil:
    usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
            VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
    break;
  case Type::Texture:
  case Type::DynamicTexture:
    usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    break;
  case Type::RWTexture:
    // Storage usage is needed for the two read-write image layouts. The attachment bits let the
    // same texture be used as a render target too.
    usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
            VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
    aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    break;
  default:
    return {};
  }

  VulkanDevice& dev = VulkanDevice::GetInstance();

  VkImageCreateInfo ici = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ici.imageType = VK_IMAGE_TYPE_2D;
  ici.format = vk_format;
  ici.extent = {width, height, 1u};
  ici.mipLevels = levels;
  ici.arrayLayers = layers;
  // The cast works because each Vulkan sample count bit equals its count: 4 samples is
  // VK_SAMPLE_COUNT_4_BIT, which is 4. Only powers of two are valid.
  ici.samples = static_cast<VkSampleCountFlagBits>(samples);
  ici.tiling = VK_IMAGE_TILING_OPTIMAL;
  ici.usage = usage;
  ici.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;

  VmaAllocationCreateInfo aci = {};
  aci.usage = VMA_MEMORY_USAGE_GPU_ONLY;
  // Makes the allocation fail with an out of device memory error instead of going over the heap
  // budget, so that case ends up in the logged branch below.
  aci.flags = VMA_ALLOCATION_CREATE_WITHIN_BUDGET_BIT;
  aci.requiredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;

  // Large targets get memory of their own, which drivers place better.
  bool dedicated = ((type == Type::RenderTarget || type == Type::DepthStencil) && width >= 512 && height >= 448);
  if (dedicated)
    aci.flags |= VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT;

  VkImage image = VK_NULL_HANDLE;
  VmaAllocation allocation = VK_NULL_HANDLE;
  VkResult res = vmaCreateImage(dev.GetAllocator(), &ici, &aci, &image, &allocation, nullptr);
  // A dedicated block can be refused where a shared one would still fit, so any failure gets one
  // more try without the flag. Clearing dedicated keeps the value stored in the texture true to
  // the allocation that succeeded.
  if (res != VK_SUCCESS && dedicated)
  {
    aci.flags &= ~VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT;
    dedicated = false;
    res = vmaCreateImage(dev.GetAllocator(), &ici, &aci, &image, &allocation, nullptr);
  }
  if (res == VK_ERROR_OUT_OF_DEVICE_MEMORY)
  {
    ERROR_LOG("Failed to allocate device memory for {}x{} texture", width, height);
    return {};
  }
  else if (res != VK_SUCCESS)
  {
    LogVulkanResult("Create", res, "vmaCreateImage failed: ");
    return {};
  }

  const VkImageViewCreateInfo vci = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
                                     nullptr,
                                     0,
                                     image,
                                     VK_IMAGE_VIEW_TYPE_2D,
                                     vk_format,
                                     {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                                      VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY},
                                     {aspect, 0, levels, 0, 1}};
  VkImageView view = VK_NULL_HANDLE;
  res = vkCreateImageView(dev.GetVulkanDevice(), &vci, nullptr, &view);
  if (res != VK_SUCCESS)
  {
    LogVulkanResult("Create", res, "vkCreateImageView failed: ");
    // No texture object owns the image yet, so it must be freed here or it would leak.
    vmaDestroyImage(dev.GetAllocator(), image, allocation);
    return {};
  }

  return std::unique_ptr<VulkanTexture>(new VulkanTexture(width, height, layers, levels, samples, type, format, image,
                                                          allocation, view, vk_format, dedicated));
}

// With defer set, the handles go to the device to be destroyed later, once the GPU may have
// finished with them. Without it they are destroyed immediately, so the caller must know that no
// submitted or recorded command still uses them. Released handles are cleared, so a second call
// releases nothing twice.
void VulkanTexture::Destroy(bool defer)
{
  VulkanDevice& dev = VulkanDevice::GetInstance();
  // Comes first so that the device does not keep a binding to a texture whose handles are about to
  // go.
  dev.UnbindTexture(this);

  // The sets refer to m_view, so they are released before it.
  for (const auto& [sampler, set] : m_descriptor_sets)
  {
    if (defer)
      dev.DeferPersistentDescriptorSetDestruction(set);
    else
      dev.FreePersistentDescriptorSet(set);
  }
  m_descriptor_sets.clear();

  if (m_view != VK_NULL_HANDLE)
  {
    if (defer)
      dev.DeferImageViewDestruction(m_view);
    else
      vkDestroyImageView(dev.GetVulkanDevice(), m_view, nullptr);
    // The view is released even when the image belongs to someone else.
    m_view = VK_NULL_HANDLE;
  }

  // Images the texture does not own have no allocation.
  if (m_allocation != VK_NULL_HANDLE)
  {
    if (defer)
      dev.DeferImageDestruction(m_image, m_allocation);
    else
      vmaDestroyImage(dev.GetAllocator(), m_image, m_allocation);
    m_image = VK_NULL_HANDLE;
    m_allocation = VK_NULL_HANDLE;
  }
}

// Gives the layout as of the last recorded transition, which the GPU may not have reached yet.
VkImageLayout VulkanTexture::GetVkLayout() const
{
  return GetLayoutInfo(m_layout, m_type).layout;
}

VkClearColorValue VulkanTexture::GetClearColorValue() const
{
  // A union: the float members are the right ones for normalised and floating point formats.
  VkClearColorValue ccv;
  const std::array<float, 4> c = GetUNormClearColor();
  for (u32 i = 0; i < 4; i++)
    ccv.float32[i] = c[i];
  return ccv;
}

VkClearDepthStencilValue VulkanTexture::GetClearDepthValue() const
{
  // The stencil value has no effect, because CommitClear clears the depth aspect only.
  return VkClearDepthStencilValue{GetClearDepth(), 0u};
}

bool VulkanTexture::Update(u32 x, u32 y, u32 width, u32 height, const void* data, u32 pitch, u32 layer, u32 level)
{
  // STAND-IN(vulkan_texture): uploads and mapping fail; uploads through the texture upload ring replace it.
  return false;
}

bool VulkanTexture::Map(void** map, u32* map_stride, u32 x, u32 y, u32 width, u32 height, u32 layer, u32 level)
{
  return false;
}

void VulkanTexture::Unmap() {}

// Leaves an open render pass alone when the texture is already readable. Otherwise the pass is
// ended first, since a general layout transition cannot be recorded inside it, and the caller has
// to begin a new pass to go on drawing.
void VulkanTexture::MakeReadyForSampling()
{
  if (m_layout == Layout::ShaderReadOnly)
    return;

  VulkanDevice& dev = VulkanDevice::GetInstance();
  if (dev.InRenderPass())
    dev.EndRenderPass();
  TransitionToLayout(Layout::ShaderReadOnly);
}

void VulkanTexture::SetDebugName(std::string_view name) {}

// Does not end a render pass by itself, so call it outside one, as MakeReadyForSampling does.
void VulkanTexture::TransitionToLayout(Layout layout)
{
  TransitionToLayout(VulkanDevice::GetInstance().GetCurrentCommandBuffer(), layout);
}

void VulkanTexture::TransitionToLayout(VkCommandBuffer command_buffer, Layout new_layout)
{
  // Copies within one image need a barrier between them, even in the same layout.
  if (m_layout == new_layout && new_layout != Layout::TransferSelf)
    return;

  TransitionSubresourcesToLayout(command_buffer, 0, m_layers, 0, m_levels, m_layout, new_layout);
  // Tracked at recording time. The next barrier names this as its old layout, whichever command
  // buffer it is recorded in.
  m_layout = new_layout;
}

// Leaves m_layout alone, even for a range that covers the whole image. After moving some of the
// levels or layers, the caller must bring them back to the tracked layout or move the rest as
// well, or the next full transition will name a wrong old layout for them.
void VulkanTexture::TransitionSubresourcesToLayout(VkCommandBuffer command_buffer, u32 start_layer, u32 num_layers,
                                                   u32 start_level, u32 num_levels, Layout old_layout,
                                                   Layout new_layout)
{
  TransitionSubresourcesToLayout(command_buffer, m_image, m_type, start_layer, num_layers, start_level, num_levels,
                                 old_layout, new_layout);
}

// Static, so it also works for an image without a texture object. The caller must then supply the
// true old layout, or Undefined to drop the contents.
void VulkanTexture::TransitionSubresourcesToLayout(VkCommandBuffer command_buffer, VkImage image, Type type,
                                                   u32 start_layer, u32 num_layers, u32 start_level, u32 num_levels,
                                                   Layout old_layout, Layout new_layout)
{
  // Only the src half of the old layout and the dst half of the new one are used. From
  // ColorAttachment to ShaderReadOnly, colour writes at the attachment output stage are finished
  // and made visible to shader reads in the fragment stage.
  const LayoutInfo src = GetLayoutInfo(old_layout, type);
  const LayoutInfo dst = GetLayoutInfo(new_layout, type);

  VkImageMemoryBarrier barrier = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  barrier.srcAccessMask = src.src_access;
  barrier.dstAccessMask = dst.dst_access;
  barrier.oldLayout = src.layout;
  barrier.newLayout = dst.layout;
  // Ignoring both families means no ownership transfer; the image stays with the queue family that
  // uses it.
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {static_cast<VkImageAspectFlags>((type == Type::DepthStencil) ? VK_IMAGE_ASPECT_DEPTH_BIT
                                                                                           : VK_IMAGE_ASPECT_COLOR_BIT),
                              start_level, num_levels, start_layer, num_layers};

  VkPipelineStageFlags src_stage = src.src_stage;
  VkPipelineStageFlags dst_stage = dst.dst_stage;
  // Waits for all earlier commands, not just the stage of the old layout, before the image is
  // handed over. Nothing later in the command buffer has to wait for it.
  if (new_layout == Layout::PresentSrc)
  {
    src_stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    dst_stage = VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
  }

  vkCmdPipelineBarrier(command_buffer, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

void VulkanTexture::CommitClear()
{
  // Makes repeated calls cheap: once the clear is recorded the state is Valid, and later calls
  // return without touching the render pass.
  if (m_state != ContentState::ClearPending)
    return;

  VulkanDevice& dev = VulkanDevice::GetInstance();
  // Vulkan allows these clear commands only outside a render pass.
  if (dev.InRenderPass())
    dev.EndRenderPass();

  CommitClear(dev.GetCurrentCommandBuffer());
}

// Does not look at the state or at the render pass. The caller must have a clear pending and be
// outside a pass, which the overload without arguments takes care of.
void VulkanTexture::CommitClear(VkCommandBuffer cmdbuf)
{
  // The clear commands below name the transfer destination layout, and ClearDst is the tracked
  // layout that maps to it. The image stays there, so sampling it afterwards needs another
  // transition.
  TransitionToLayout(cmdbuf, Layout::ClearDst);

  if (IsDepthStencil())
  {
    const VkClearDepthStencilValue cv = GetClearDepthValue();
    const VkImageSubresourceRange srr = {VK_IMAGE_ASPECT_DEPTH_BIT, 0u, 1u, 0u, 1u};
    vkCmdClearDepthStencilImage(cmdbuf, m_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &cv, 1, &srr);
  }
  else
  {
    const VkClearColorValue cv = GetClearColorValue();
    const VkImageSubresourceRange srr = {VK_IMAGE_ASPECT_COLOR_BIT, 0u, 1u, 0u, 1u};
    vkCmdClearColorImage(cmdbuf, m_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &cv, 1, &srr);
  }

  // Must follow the clear, so that the pending colour or depth is not recorded a second time.
  SetState(ContentState::Valid);
}

// Creates one set per sampler on first use and keeps it until Destroy. The search is linear, which
// suits a texture used with few samplers. Do not free the returned set, as the texture owns it.
VkDescriptorSet VulkanTexture::GetDescriptorSetWithSampler(VkSampler sampler)
{
  for (const auto& [cached_sampler, set] : m_descriptor_sets)
  {
    if (cached_sampler == sampler)
      return set;
  }

  VulkanDevice& dev = VulkanDevice::GetInstance();
  const VkDescriptorSet ds = dev.AllocatePersistentDescriptorSet(dev.GetSingleTextureDescriptorSetLayout());
  // The failure is not cached, so the next call with this sampler tries again.
  if (ds == VK_NULL_HANDLE)
    return VK_NULL_HANDLE;

  DescriptorSetUpdateBuilder dsub;
  // The layout is written into the set, so the texture must be in ShaderReadOnly when a draw uses
  // it. MakeReadyForSampling brings it there.
  dsub.AddCombinedImageSamplerDescriptorWrite(ds, 0, m_view, sampler, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  dsub.Update(dev.GetVulkanDevice());
  m_descriptor_sets.emplace_back(sampler, ds);
  return ds;
}
