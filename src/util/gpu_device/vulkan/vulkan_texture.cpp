/*
 * Implements the device's texture objects: sampled and render-target images, samplers, texture
 * buffers, read-back buffers, and the copies and clears between them. Uploads go through a shared
 * stream buffer, or a staging buffer when large, and are recorded in one of two command buffers
 * depending on whether the frame already used the texture. Each texture tracks one layout for the
 * whole image plus a content state, so a clear can stay pending until something needs the pixels.
 * Copies and image clears end an open render pass first. Destruction is normally deferred, because
 * recorded commands may still refer to the handles.
 */
#include "util/gpu_device/vulkan/vulkan_texture.h"

#include "common/assert.h"
#include "common/log.h"

#include "util/gpu_device/vulkan/vulkan_builders.h"
#include "util/gpu_device/vulkan/vulkan_device.h"

#include <fmt/format.h>

#include <cstring>

LOG_CHANNEL(VulkanDevice);

using namespace Vulkan;

// Rounds up by division, so the alignment need not be a power of two; 0 and 1 both mean no
// alignment. With value 100 and alignment 64, (100 + 63) / 64 * 64 gives 128, and 128 stays 128.
static u32 AlignUp(u32 value, u32 alignment)
{
  return (alignment > 1) ? ((value + alignment - 1) / alignment * alignment) : value;
}

namespace
{

// What a barrier needs to know about one tracked layout. The src pair applies when an image leaves
// the layout (which writes to flush and which stages to wait for), the dst pair when it enters
// (which accesses and stages must wait).
struct LayoutInfo
{
  VkImageLayout layout;
  VkAccessFlags src_access;
  VkPipelineStageFlags src_stage;
  VkAccessFlags dst_access;
  VkPipelineStageFlags dst_stage;
};

// Attachment reads are included with the writes because blending and load operations read the
// target as well.
constexpr VkAccessFlags COLOR_RW = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
constexpr VkAccessFlags DEPTH_RW =
    VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
// Depth can be tested and written before or after the fragment shader runs, so a barrier on a
// depth target has to cover both stages.
constexpr VkPipelineStageFlags FRAGMENT_TESTS =
    VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;

// Maps a tracked layout to its Vulkan layout and synchronisation scopes. Several tracked layouts
// share one Vulkan layout: ClearDst and TransferDst are the same entry, and TransferSelf,
// ReadWriteImage and ComputeReadWriteImage are all GENERAL but differ in stages or accesses. The
// type matters just for FeedbackLoop.
LayoutInfo GetLayoutInfo(VulkanTexture::Layout layout, GPUTexture::Type type)
{
  using L = VulkanTexture::Layout;
  switch (layout)
  {
  // Meant as a source: the host's writes to the image have to be made visible. Vulkan does not
  // allow a transition into the preinitialized layout.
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
  case L::ClearDst:
  case L::TransferDst:
    return {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT};
  case L::TransferSrc:
    return {VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT};
  // One image is both source and destination of a copy, so a single layout has to permit reading
  // and writing, and the barrier between two such copies has to cover both accesses.
  case L::TransferSelf:
    return {VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT};
  // Presentation is synchronised outside the pipeline barrier, so no access is named.
  // TransitionSubresourcesToLayout widens the source stage when this is the new layout.
  case L::PresentSrc:
    return {VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, 0, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0,
            VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT};
  case L::FeedbackLoop:
  {
    // The target is attached and read by the shader at the same time. The local-read layout exists
    // just with the extension; without it GENERAL is the layout that allows both uses.
    const VkImageLayout vk_layout =
        VulkanDevice::GetInstance().GetOptionalExtensions().vk_khr_dynamic_rendering_local_read
            ? VK_IMAGE_LAYOUT_RENDERING_LOCAL_READ_KHR
            : VK_IMAGE_LAYOUT_GENERAL;
    // A depth target is read back as an ordinary shader read, whereas the colour case below uses
    // an input attachment read, so the access masks differ.
    if (type == GPUTexture::Type::DepthStencil)
    {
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
  // Contents of an image leaving the undefined layout may be discarded, so there is nothing to
  // flush or wait for.
  case L::Undefined:
  default:
    return {VK_IMAGE_LAYOUT_UNDEFINED, 0, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0,
            VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT};
  }
}

} // namespace

// Takes over the view, and the image too when an allocation comes with it. The sizes are narrowed
// to 16 and 8 bits here, so they must already be in range; Create runs ValidateConfig before
// reaching this point.
VulkanTexture::VulkanTexture(u32 width, u32 height, u32 layers, u32 levels, u32 samples, Type type, Format format,
                             VkImage image, VmaAllocation allocation, VkImageView view, VkFormat vk_format,
                             bool dedicated_allocation)
    : GPUTexture(static_cast<u16>(width), static_cast<u16>(height), static_cast<u8>(layers), static_cast<u8>(levels),
                 static_cast<u8>(samples), type, format),
      m_image(image), m_allocation(allocation), m_view(view), m_vk_format(vk_format),
      m_dedicated_allocation(dedicated_allocation)
{
}

// Destroy touches the device's bindings and its deferred destruction, hence the hop to the device
// thread. The lambda captures this, so it relies on having run by the time the destructor returns.
VulkanTexture::~VulkanTexture()
{
  GPUDevice::CallOnDeviceThread([this]() { Destroy(true); });
}

// Builds image, memory and view in that order and undoes the earlier steps when a later one fails,
// so the caller gets either a complete texture or null. The type decides the usage flags and the
// aspect; the contents start out undefined.
std::unique_ptr<VulkanTexture> VulkanTexture::Create(u32 width, u32 height, u32 layers, u32 levels, u32 samples,
                                                     Type type, Format format, VkFormat vk_format)
{
  if (!ValidateConfig(width, height, layers, levels, samples, type, format))
    return {};

  VkImageUsageFlags usage;
  VkImageAspectFlags aspect;
  switch (type)
  {
  // Every type gets transfer and sampled usage, so any texture can be uploaded to, copied,
  // downloaded and sampled. Colour targets add input attachment usage because FeedbackLoop reads
  // them that way.
  case Type::RenderTarget:
    usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
            VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
    aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    break;
  case Type::DepthStencil:
    usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
            VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    // A view that is sampled may name a single aspect, so depth targets expose depth alone. The
    // barriers, clears and copies further down use the same aspect.
    aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
    break;
  case Type::Texture:
  case Type::DynamicTexture:
    usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    break;
  case Type::RWTexture:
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
  // The Vulkan flag values equal the sample counts (4 samples is the bit with value 4), so the
  // cast works for counts that are powers of two.
  ici.samples = static_cast<VkSampleCountFlagBits>(samples);
  ici.tiling = VK_IMAGE_TILING_OPTIMAL;
  ici.usage = usage;
  ici.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;

  VmaAllocationCreateInfo aci = {};
  aci.usage = VMA_MEMORY_USAGE_GPU_ONLY;
  // With this flag the allocator fails the request rather than going over the memory budget, so a
  // failure can come before the device is truly full.
  aci.flags = VMA_ALLOCATION_CREATE_WITHIN_BUDGET_BIT;
  aci.requiredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;

  // Large targets get memory of their own, which drivers place better.
  bool dedicated = ((type == Type::RenderTarget || type == Type::DepthStencil) && width >= 512 && height >= 448);
  // Both limits must be met: a 640x480 render target asks for dedicated memory, a 1024x256 one
  // does not, and neither does a plain texture of any size.
  if (dedicated)
    aci.flags |= VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT;

  VkImage image = VK_NULL_HANDLE;
  VmaAllocation allocation = VK_NULL_HANDLE;
  VkResult res = vmaCreateImage(dev.GetAllocator(), &ici, &aci, &image, &allocation, nullptr);
  // Dedicated memory is a preference, so a failure is retried without it. The local flag is
  // cleared as well, since it is stored in the texture and has to describe the allocation that was
  // really made.
  if (res != VK_SUCCESS && dedicated)
  {
    aci.flags &= ~VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT;
    dedicated = false;
    res = vmaCreateImage(dev.GetAllocator(), &ici, &aci, &image, &allocation, nullptr);
  }
  // Running out of device memory gets a message with the size; other errors are logged with their
  // result code. Either way nothing was created, so there is nothing to release.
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

  // The view covers all mip levels but just the first array layer. It serves for sampling, and
  // GetDescriptorSetWithSampler writes this same view into its sets.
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
  // The texture object that would own the image does not exist yet, so image and memory must be
  // released by hand. No command has used them, so this can happen at once.
  if (res != VK_SUCCESS)
  {
    LogVulkanResult("Create", res, "vkCreateImageView failed: ");
    vmaDestroyImage(dev.GetAllocator(), image, allocation);
    return {};
  }

  return std::unique_ptr<VulkanTexture>(new VulkanTexture(width, height, layers, levels, samples, type, format, image,
                                                          allocation, view, vk_format, dedicated));
}

// Releases descriptor sets, view and owned image. With defer the handles go to the device, to be
// released later, as recorded commands may still use them; without it they are destroyed at once,
// which is valid just when the GPU is done with them. Handles are reset afterwards, so a second
// call finds nothing left to release.
void VulkanTexture::Destroy(bool defer)
{
  VulkanDevice& dev = VulkanDevice::GetInstance();
  // Bindings have to go first, otherwise the device could keep a pointer to a texture whose
  // handles are gone.
  dev.UnbindTexture(this);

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

VkImageLayout VulkanTexture::GetVkLayout() const
{
  return GetLayoutInfo(m_layout, m_type).layout;
}

// Expands the pending clear colour to the four floats Vulkan expects. The float member of the
// union is filled, which fits normalised and floating-point formats.
VkClearColorValue VulkanTexture::GetClearColorValue() const
{
  VkClearColorValue ccv;
  const std::array<float, 4> c = GetUNormClearColor();
  for (u32 i = 0; i < 4; i++)
    ccv.float32[i] = c[i];
  return ccv;
}

VkClearDepthStencilValue VulkanTexture::GetClearDepthValue() const
{
  return VkClearDepthStencilValue{GetClearDepth(), 0u};
}

// Picks the command buffer an upload is recorded in. A plain or dynamic texture not yet used in
// this frame can be filled ahead of the draws; one already used must keep its place after the
// commands that read the old contents. Render targets, depth targets and read-write textures
// always take the ordered path. When the current command buffer is returned, no render pass is
// open, so transfer commands may follow directly.
VkCommandBuffer VulkanTexture::GetCommandBufferForUpdate()
{
  VulkanDevice& dev = VulkanDevice::GetInstance();
  if ((m_type != Type::Texture && m_type != Type::DynamicTexture) ||
      m_use_fence_counter == dev.GetCurrentFenceCounter())
  {
    // Needs to happen inside the frame that uses it.
    if (dev.InRenderPass())
      dev.EndRenderPass();
    return dev.GetCurrentCommandBuffer();
  }

  // Not used in this frame yet: the upload runs before the frame's draws, without breaking the pass.
  return dev.GetCurrentInitCommandBuffer();
}

// Copies rows from the caller's pitch to the upload pitch. Bytes of padding at the end of a
// destination row are left as they are, since the image copy skips them.
void VulkanTexture::CopyTextureDataForUpload(void* dst, const void* src, u32 width, u32 height, u32 pitch,
                                             u32 upload_pitch) const
{
  const u32 row_size = width * GetPixelSize(m_format);
  // One block copy is possible just when both pitches equal the row size. With equal but larger
  // pitches it would also read the padding after the last source row, which the caller need not
  // have provided. For 30 pixels of 4 bytes, a row is 120 bytes: pitches of 120 and 120 take this
  // path, 120 and 128 do not.
  if (pitch == upload_pitch && pitch == row_size)
  {
    std::memcpy(dst, src, static_cast<size_t>(height) * pitch);
    return;
  }

  const u8* src_ptr = static_cast<const u8*>(src);
  u8* dst_ptr = static_cast<u8*>(dst);
  for (u32 row = 0; row < height; row++)
  {
    std::memcpy(dst_ptr, src_ptr, row_size);
    src_ptr += pitch;
    dst_ptr += upload_pitch;
  }
}

// Creates a temporary mapped buffer holding the rows at upload_pitch, starting at offset 0. Its
// destruction is queued before it is returned, so the copy that reads it has to be recorded before
// the current command buffer is submitted. Returns a null handle if the allocation fails.
VkBuffer VulkanTexture::AllocateUploadStagingBuffer(const void* data, u32 pitch, u32 upload_pitch, u32 width,
                                                    u32 height) const
{
  VulkanDevice& dev = VulkanDevice::GetInstance();
  const u32 size = upload_pitch * height;
  const VkBufferCreateInfo bci = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
                                  nullptr,
                                  0,
                                  static_cast<VkDeviceSize>(size),
                                  VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                  VK_SHARING_MODE_EXCLUSIVE,
                                  0,
                                  nullptr};

  VmaAllocationCreateInfo aci = {};
  aci.usage = VMA_MEMORY_USAGE_CPU_TO_GPU;
  // Asks the allocator to keep the memory mapped, which is what makes pMappedData usable below
  // without a separate map and unmap.
  aci.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT;
  aci.requiredFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;

  VmaAllocationInfo ai;
  VkBuffer buffer;
  VmaAllocation allocation;
  const VkResult res = vmaCreateBuffer(dev.GetAllocator(), &bci, &aci, &buffer, &allocation, &ai);
  if (res != VK_SUCCESS)
  {
    LogVulkanResult("AllocateUploadStagingBuffer", res, "(AllocateUploadStagingBuffer) vmaCreateBuffer() failed: ");
    return VK_NULL_HANDLE;
  }

  // It lives until the command buffer that reads it has completed.
  dev.DeferBufferDestruction(buffer, allocation);

  CopyTextureDataForUpload(ai.pMappedData, data, width, height, pitch, upload_pitch);
  // Memory that is host visible need not be coherent, so the written range is flushed before the
  // GPU reads it. On coherent memory this does nothing.
  vmaFlushAllocation(dev.GetAllocator(), allocation, 0, size);
  return buffer;
}

// Records the copy of one layer and level from a buffer. The subresource is moved to the transfer
// layout and back around the copy, because m_layout describes the whole image and is not changed
// here. The caller must have moved the image out of Undefined first, as Vulkan does not allow a
// transition back to that layout. No render pass may be open on cmdbuf.
void VulkanTexture::UpdateFromBuffer(VkCommandBuffer cmdbuf, u32 x, u32 y, u32 width, u32 height, u32 layer, u32 level,
                                     u32 pitch, VkBuffer buffer, u32 buffer_offset)
{
  const Layout old_layout = m_layout;
  if (old_layout != Layout::TransferDst)
    TransitionSubresourcesToLayout(cmdbuf, layer, 1, level, 1, old_layout, Layout::TransferDst);

  // Vulkan wants the row length in texels, not bytes: with 4-byte pixels, a pitch of 128 gives 32,
  // even if the copied region is just 30 wide.
  const u32 row_length = pitch / GetPixelSize(m_format);
  const VkBufferImageCopy bic = {static_cast<VkDeviceSize>(buffer_offset),
                                 row_length,
                                 height,
                                 {VK_IMAGE_ASPECT_COLOR_BIT, level, layer, 1u},
                                 {static_cast<s32>(x), static_cast<s32>(y), 0},
                                 {width, height, 1u}};
  vkCmdCopyBufferToImage(cmdbuf, buffer, m_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &bic);

  if (old_layout != Layout::TransferDst)
    TransitionSubresourcesToLayout(cmdbuf, layer, 1, level, 1, Layout::TransferDst, old_layout);
}

// Uploads a rectangle to one layer and level, and leaves the texture ready for sampling. The data
// is placed in buffer memory first and the command buffer is fetched after that, because making
// room may submit the current command buffer. Returns false, with no copy recorded, when no upload
// memory can be had.
bool VulkanTexture::Update(u32 x, u32 y, u32 width, u32 height, const void* data, u32 pitch, u32 layer, u32 level)
{
  DebugAssert(layer < m_layers && level < m_levels);
  DebugAssert((x + width) <= GetMipWidth(level) && (y + height) <= GetMipHeight(level));

  VulkanDevice& dev = VulkanDevice::GetInstance();
  // The device reports a row pitch at which buffer copies run best, so rows are padded to it. The
  // padded pitch also drives the required size and the row length of the copy.
  const u32 upload_pitch =
      AlignUp(pitch, static_cast<u32>(dev.GetDeviceProperties().limits.optimalBufferCopyRowPitchAlignment));
  const u32 required_size = height * upload_pitch;
  VulkanStreamBuffer& sbuffer = dev.GetTextureUploadBuffer();

  // Big uploads get a buffer of their own rather than filling the ring.
  VkBuffer buffer;
  u32 buffer_offset;
  if (required_size > (sbuffer.GetCurrentSize() / 2))
  {
    buffer_offset = 0;
    buffer = AllocateUploadStagingBuffer(data, pitch, upload_pitch, width, height);
    if (buffer == VK_NULL_HANDLE)
      return false;
  }
  else
  {
    const u32 alignment = static_cast<u32>(dev.GetDeviceProperties().limits.optimalBufferCopyOffsetAlignment);
    // A full ring is still in use by earlier work. Submitting the command buffer lets that work
    // finish so its space can be reused; if the second attempt fails as well, the upload is given
    // up.
    if (!sbuffer.ReserveMemory(required_size, alignment))
    {
      dev.SubmitCommandBuffer(false, fmt::format("Needs {} bytes in texture upload buffer", required_size));
      if (!sbuffer.ReserveMemory(required_size, alignment))
      {
        ERROR_LOG("Failed to reserve texture upload memory ({} bytes).", required_size);
        return false;
      }
    }

    buffer = sbuffer.GetBuffer();
    // Offset and host pointer must be read before CommitMemory, which moves the stream buffer past
    // this data.
    buffer_offset = sbuffer.GetCurrentOffset();
    CopyTextureDataForUpload(sbuffer.GetCurrentHostPointer(), data, width, height, pitch, upload_pitch);
    sbuffer.CommitMemory(required_size);
  }

  GPUDevice::s_stats.buffer_streamed += required_size;
  GPUDevice::s_stats.num_uploads++;

  // Fetched after the reservation, since a submit there replaces the current command buffer and a
  // handle taken earlier would be stale.
  const VkCommandBuffer cmdbuf = GetCommandBufferForUpdate();

  // A partial update keeps the rest of the clear; a whole one makes it pointless.
  if (m_type == Type::RenderTarget && m_state == ContentState::ClearPending)
  {
    if (x != 0 || y != 0 || width != m_width || height != m_height)
      CommitClear(cmdbuf);
    else
      m_state = ContentState::Valid;
  }

  // The whole image leaves Undefined here, other levels and layers included. UpdateFromBuffer then
  // sees TransferDst and skips its own two barriers.
  if (m_layout == Layout::Undefined)
    TransitionToLayout(cmdbuf, Layout::TransferDst);

  UpdateFromBuffer(cmdbuf, x, y, width, height, layer, level, upload_pitch, buffer, buffer_offset);
  TransitionToLayout(cmdbuf, Layout::ShaderReadOnly);
  return true;
}

// Reserves upload memory and hands it to the caller to fill; the copy itself is recorded in Unmap.
// The memory is just reserved, so nothing else may use the texture upload buffer between the two
// calls. A false result means nothing is mapped and Unmap must not be called: the rectangle is out
// of bounds, too large for the ring, or no space could be freed.
bool VulkanTexture::Map(void** map, u32* map_stride, u32 x, u32 y, u32 width, u32 height, u32 layer, u32 level)
{
  if ((x + width) > GetMipWidth(level) || (y + height) > GetMipHeight(level) || layer >= m_layers || level >= m_levels)
  {
    return false;
  }

  if (m_state == ContentState::ClearPending)
  {
    // The mapped rectangle is the only part that will be overwritten, so when it is smaller than
    // the texture the pending clear has to be carried out for the rest.
    if (x != 0 || y != 0 || width != m_width || height != m_height)
      CommitClear(GetCommandBufferForUpdate());
    m_state = ContentState::Valid;
  }

  VulkanDevice& dev = VulkanDevice::GetInstance();
  const u32 pitch = AlignUp(width * GetPixelSize(m_format),
                            static_cast<u32>(dev.GetDeviceProperties().limits.optimalBufferCopyRowPitchAlignment));
  const u32 req_size = height * pitch;

  VulkanStreamBuffer& buffer = dev.GetTextureUploadBuffer();
  // Unlike Update there is no separate staging buffer to fall back on, so a rectangle needing half
  // the ring or more is refused.
  if (req_size >= (buffer.GetCurrentSize() / 2))
    return false;

  const u32 alignment = static_cast<u32>(dev.GetDeviceProperties().limits.optimalBufferCopyOffsetAlignment);
  if (!buffer.ReserveMemory(req_size, alignment))
  {
    dev.SubmitCommandBuffer(false, fmt::format("Needs {} bytes in texture upload buffer", req_size));
    if (!buffer.ReserveMemory(req_size, alignment))
    {
      ERROR_LOG("Failed to reserve texture upload memory ({} bytes).", req_size);
      return false;
    }
  }

  *map = buffer.GetCurrentHostPointer();
  *map_stride = pitch;
  // Remembered because Unmap takes no arguments and has to rebuild the same pitch, size and target
  // from these fields.
  m_map_x = static_cast<u16>(x);
  m_map_y = static_cast<u16>(y);
  m_map_width = static_cast<u16>(width);
  m_map_height = static_cast<u16>(height);
  m_map_layer = static_cast<u8>(layer);
  m_map_level = static_cast<u8>(level);
  return true;
}

// Commits the memory filled since Map and records its copy into the image, which ends up readable
// by shaders. Pitch and size are computed again with the formula Map used; the two must stay the
// same, or the rows would be read at the wrong stride.
void VulkanTexture::Unmap()
{
  VulkanDevice& dev = VulkanDevice::GetInstance();
  VulkanStreamBuffer& sb = dev.GetTextureUploadBuffer();
  const u32 pitch = AlignUp(static_cast<u32>(m_map_width) * GetPixelSize(m_format),
                            static_cast<u32>(dev.GetDeviceProperties().limits.optimalBufferCopyRowPitchAlignment));
  const u32 req_size = pitch * m_map_height;
  // This is still the start of the mapped data, because Map did not commit. After CommitMemory the
  // offset would point past it.
  const u32 offset = sb.GetCurrentOffset();
  sb.CommitMemory(req_size);

  GPUDevice::s_stats.buffer_streamed += req_size;
  GPUDevice::s_stats.num_uploads++;

  const VkCommandBuffer cmdbuf = GetCommandBufferForUpdate();
  if (m_layout == Layout::Undefined)
    TransitionToLayout(cmdbuf, Layout::TransferDst);

  UpdateFromBuffer(cmdbuf, m_map_x, m_map_y, m_map_width, m_map_height, m_map_layer, m_map_level, pitch, sb.GetBuffer(),
                   offset);
  TransitionToLayout(cmdbuf, Layout::ShaderReadOnly);

  m_map_x = m_map_y = m_map_width = m_map_height = 0;
  m_map_layer = m_map_level = 0;
}

// Brings the texture into the layout its descriptor sets were written with. An open render pass is
// ended first, as a general image transition cannot be recorded inside one; the early return keeps
// the pass alive when the layout is already right.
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

void VulkanTexture::TransitionToLayout(Layout layout)
{
  TransitionToLayout(VulkanDevice::GetInstance().GetCurrentCommandBuffer(), layout);
}

// Moves all layers and levels and records the new layout. m_layout follows the order in which
// commands are recorded, not the order they execute, so a barrier has to go into a command buffer
// that runs after the ones already recorded for this image.
void VulkanTexture::TransitionToLayout(VkCommandBuffer command_buffer, Layout new_layout)
{
  // Copies within one image need a barrier between them, even in the same layout.
  if (m_layout == new_layout && new_layout != Layout::TransferSelf)
    return;

  TransitionSubresourcesToLayout(command_buffer, 0, m_layers, 0, m_levels, m_layout, new_layout);
  m_layout = new_layout;
}

// Moves part of the image without touching m_layout, so the caller has to move that part back or
// the tracked layout would be wrong for it.
void VulkanTexture::TransitionSubresourcesToLayout(VkCommandBuffer command_buffer, u32 start_layer, u32 num_layers,
                                                   u32 start_level, u32 num_levels, Layout old_layout,
                                                   Layout new_layout)
{
  TransitionSubresourcesToLayout(command_buffer, m_image, m_type, start_layer, num_layers, start_level, num_levels,
                                 old_layout, new_layout);
}

// Builds one barrier from the source half of the old layout and the destination half of the new
// one. For ColorAttachment to ShaderReadOnly, it flushes attachment writes at the colour output
// stage and makes fragment shader reads wait for them. Equal layouts are allowed and give a pure
// memory and execution dependency.
void VulkanTexture::TransitionSubresourcesToLayout(VkCommandBuffer command_buffer, VkImage image, Type type,
                                                   u32 start_layer, u32 num_layers, u32 start_level, u32 num_levels,
                                                   Layout old_layout, Layout new_layout)
{
  const LayoutInfo src = GetLayoutInfo(old_layout, type);
  const LayoutInfo dst = GetLayoutInfo(new_layout, type);

  VkImageMemoryBarrier barrier = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  barrier.srcAccessMask = src.src_access;
  barrier.dstAccessMask = dst.dst_access;
  barrier.oldLayout = src.layout;
  barrier.newLayout = dst.layout;
  // Ignored family indices mean no ownership transfer between queue families; the barrier affects
  // just layout and visibility.
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {static_cast<VkImageAspectFlags>((type == Type::DepthStencil) ? VK_IMAGE_ASPECT_DEPTH_BIT
                                                                                           : VK_IMAGE_ASPECT_COLOR_BIT),
                              start_level, num_levels, start_layer, num_layers};

  VkPipelineStageFlags src_stage = src.src_stage;
  VkPipelineStageFlags dst_stage = dst.dst_stage;
  // Before presentation all earlier commands have to be finished, whatever the old layout's table
  // entry names, so the source stage is widened.
  if (new_layout == Layout::PresentSrc)
  {
    src_stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    dst_stage = VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
  }

  vkCmdPipelineBarrier(command_buffer, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

// Carries out a pending clear in the current command buffer and does nothing otherwise. An open
// render pass is ended because image clears are not allowed inside one.
void VulkanTexture::CommitClear()
{
  if (m_state != ContentState::ClearPending)
    return;

  VulkanDevice& dev = VulkanDevice::GetInstance();
  if (dev.InRenderPass())
    dev.EndRenderPass();

  CommitClear(dev.GetCurrentCommandBuffer());
}

// Does not look at the state or at the render pass: the caller must know that a clear is pending
// and that cmdbuf has no pass open. The texture is left in ClearDst, so later users have to
// transition it from there.
void VulkanTexture::CommitClear(VkCommandBuffer cmdbuf)
{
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
    // The clear covers level 0 of layer 0, although the transition above moved the whole image.
    const VkImageSubresourceRange srr = {VK_IMAGE_ASPECT_COLOR_BIT, 0u, 1u, 0u, 1u};
    vkCmdClearColorImage(cmdbuf, m_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &cv, 1, &srr);
  }

  SetState(ContentState::Valid);
}

// Returns a set that binds this texture with the given sampler, creating it on first use and
// keeping it until Destroy. The list is searched linearly, and a handle must never appear twice or
// the later set would go unused. Returns a null handle, with nothing cached, when no set can be
// allocated.
VkDescriptorSet VulkanTexture::GetDescriptorSetWithSampler(VkSampler sampler)
{
  for (const auto& [cached_sampler, set] : m_descriptor_sets)
  {
    if (cached_sampler == sampler)
      return set;
  }

  VulkanDevice& dev = VulkanDevice::GetInstance();
  const VkDescriptorSet ds = dev.AllocatePersistentDescriptorSet(dev.GetSingleTextureDescriptorSetLayout());
  if (ds == VK_NULL_HANDLE)
    return VK_NULL_HANDLE;

  DescriptorSetUpdateBuilder dsub;
  // The null texture stays in the general layout; every other texture is sampled read-only.
  dsub.AddCombinedImageSamplerDescriptorWrite(ds, 0, m_view, sampler,
                                              (m_layout == Layout::General) ? VK_IMAGE_LAYOUT_GENERAL
                                                                            : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  // Written once here and then reused as it is, so the layout stored in it must match the one the
  // texture has when sampled; MakeReadyForSampling brings it there.
  dsub.Update(dev.GetVulkanDevice());
  m_descriptor_sets.emplace_back(sampler, ds);
  return ds;
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Samplers
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

VulkanSampler::VulkanSampler(VkSampler sampler) : m_sampler(sampler) {}

// The wrapper leaves the sampler handle alone, so dropping the object does not destroy the sampler
// that GetSampler returned.
VulkanSampler::~VulkanSampler() = default;

void VulkanSampler::SetDebugName(std::string_view name) {}

std::unique_ptr<GPUSampler> VulkanDevice::CreateSampler(const GPUSampler::Config& config)
{
  const VkSampler vsampler = GetSampler(config);
  if (vsampler == VK_NULL_HANDLE)
    return {};

  return std::make_unique<VulkanSampler>(vsampler);
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Textures
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

std::unique_ptr<GPUTexture> VulkanDevice::CreateTexture(u32 width, u32 height, u32 layers, u32 levels, u32 samples,
                                                        GPUTexture::Type type, GPUTexture::Format format,
                                                        const void* data, u32 data_stride)
{
  // The format's numeric value indexes the table of Vulkan formats, so the table has to stay in
  // the order of the enum.
  std::unique_ptr<VulkanTexture> tex = VulkanTexture::Create(width, height, layers, levels, samples, type, format,
                                                             TEXTURE_FORMAT_MAPPING[static_cast<u8>(format)]);
  // Initial data fills level 0 of layer 0. Without data the texture is returned with undefined
  // contents.
  if (tex && data && !tex->Update(0, 0, width, height, data, data_stride))
  {
    // Contents would be undefined: no texture is better than that.
    ERROR_LOG("Failed to upload initial data to {}x{} texture", width, height);
    tex.reset();
  }

  return tex;
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Texture buffers
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

VulkanTextureBuffer::VulkanTextureBuffer(Format format, u32 size_in_elements)
    : GPUTextureBuffer(format, size_in_elements)
{
}

VulkanTextureBuffer::~VulkanTextureBuffer()
{
  GPUDevice::CallOnDeviceThread([this]() { Destroy(true); });
}

// The usage has to agree with the descriptor type that CreateTextureBuffer writes: storage buffer
// with ssbo set, uniform texel buffer without.
bool VulkanTextureBuffer::CreateBuffer(bool ssbo)
{
  return m_buffer.Create(ssbo ? VK_BUFFER_USAGE_STORAGE_BUFFER_BIT : VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT,
                         GetSizeInBytes());
}

// Unbinds first, then releases view, descriptor set and buffer. View and set handles are reset, so
// the failure paths of CreateTextureBuffer can call it directly and the destructor can call it
// again.
void VulkanTextureBuffer::Destroy(bool defer)
{
  VulkanDevice& dev = VulkanDevice::GetInstance();
  dev.UnbindTextureBuffer(this);
  if (m_buffer_view != VK_NULL_HANDLE)
  {
    if (defer)
      dev.DeferBufferViewDestruction(m_buffer_view);
    else
      vkDestroyBufferView(dev.GetVulkanDevice(), m_buffer_view, nullptr);
    m_buffer_view = VK_NULL_HANDLE;
  }
  if (m_descriptor_set != VK_NULL_HANDLE)
  {
    if (defer)
      dev.DeferPersistentDescriptorSetDestruction(m_descriptor_set);
    else
      dev.FreePersistentDescriptorSet(m_descriptor_set);
    m_descriptor_set = VK_NULL_HANDLE;
  }
  m_buffer.Destroy(defer);
}

// Reserves room for the given number of elements and returns where to write them.
// m_current_position is the index of the first one, counted from the start of the buffer, because
// the descriptor covers the whole buffer. Unmap must follow to commit what was used.
void* VulkanTextureBuffer::Map(u32 required_elements)
{
  const u32 esize = GetElementSize(m_format);
  const u32 req_size = esize * required_elements;
  // Aligning to the element size makes the division below exact: with 2-byte elements, offset 4096
  // becomes position 2048.
  if (!m_buffer.ReserveMemory(req_size, esize))
  {
    // This may be called between draws of one pass, so the pass is resumed after the submit. A
    // second failure cannot be reported, as the function has no failure result, so it stops the
    // program.
    VulkanDevice::GetInstance().SubmitCommandBufferAndRestartRenderPass("out of space in texture buffer");
    if (!m_buffer.ReserveMemory(req_size, esize))
      Panic("Failed to allocate texture buffer space.");
  }

  m_current_position = m_buffer.GetCurrentOffset() / esize;
  return m_buffer.GetCurrentHostPointer();
}

// Commits just the elements really written, which may be fewer than were reserved; the rest stays
// available to the next Map.
void VulkanTextureBuffer::Unmap(u32 used_elements)
{
  const u32 size = GetElementSize(m_format) * used_elements;
  GPUDevice::s_stats.buffer_streamed += size;
  GPUDevice::s_stats.num_uploads++;
  m_buffer.CommitMemory(size);
}

void VulkanTextureBuffer::SetDebugName(std::string_view name) {}

// Creates the buffer, its persistent descriptor set and, for the texel buffer variant, a view. The
// set is written once over the whole range, so later uploads need no descriptor update and shaders
// locate their data by element position.
std::unique_ptr<GPUTextureBuffer> VulkanDevice::CreateTextureBuffer(GPUTextureBuffer::Format format,
                                                                    u32 size_in_elements)
{
  const bool ssbo = m_features.texture_buffers_emulated_with_ssbo;
  std::unique_ptr<VulkanTextureBuffer> tb = std::make_unique<VulkanTextureBuffer>(format, size_in_elements);
  if (!tb->CreateBuffer(ssbo))
    return {};

  tb->m_descriptor_set = AllocatePersistentDescriptorSet(m_single_texture_buffer_ds_layout);
  if (tb->m_descriptor_set == VK_NULL_HANDLE)
  {
    ERROR_LOG("Failed to allocate persistent descriptor set for texture buffer.");
    // No command can refer to the object yet, so its parts are destroyed at once rather than
    // deferred.
    tb->Destroy(false);
    return {};
  }

  Vulkan::DescriptorSetUpdateBuilder dsub;
  if (ssbo)
  {
    dsub.AddBufferDescriptorWrite(tb->m_descriptor_set, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, tb->GetBuffer(), 0,
                                  tb->GetSizeInBytes());
  }
  else
  {
    Vulkan::BufferViewBuilder bvb;
    bvb.Set(tb->GetBuffer(), VK_FORMAT_R16_UINT, 0, tb->GetSizeInBytes());
    // The view must exist before the descriptor write below, since the write refers to its handle.
    if ((tb->m_buffer_view = bvb.Create(m_device, true)) == VK_NULL_HANDLE)
    {
      ERROR_LOG("Failed to create buffer view for texture buffer.");
      tb->Destroy(false);
      return {};
    }

    dsub.AddBufferViewDescriptorWrite(tb->m_descriptor_set, 0, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,
                                      tb->m_buffer_view);
  }
  dsub.Update(m_device);

  return tb;
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Download textures
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

VulkanDownloadTexture::VulkanDownloadTexture(u32 width, u32 height, GPUTexture::Format format, VmaAllocation allocation,
                                             VkDeviceMemory memory, VkBuffer buffer, VkDeviceSize memory_offset,
                                             VkDeviceSize buffer_size, const u8* map_ptr, u32 map_pitch)
    : GPUDownloadTexture(width, height, format, (memory != VK_NULL_HANDLE)), m_allocation(allocation), m_memory(memory),
      m_buffer(buffer), m_buffer_offset(memory_offset), m_buffer_size(buffer_size)
{
  // The mapping pointer and pitch are set for the object's whole life, which is why Map has no
  // pointer to fetch. The memory handle decides whether the base class treats the buffer as
  // imported.
  m_map_pointer = map_ptr;
  m_current_pitch = map_pitch;
}

// Exactly one of m_allocation and m_memory is set by Create, and it decides how the buffer's
// memory is released. Destruction is deferred because a recorded copy may still write to the
// buffer.
VulkanDownloadTexture::~VulkanDownloadTexture()
{
  GPUDevice::CallOnDeviceThread(
      [this]()
      {
        VulkanDevice& dev = VulkanDevice::GetInstance();
        if (m_allocation != VK_NULL_HANDLE)
          dev.DeferBufferDestruction(m_buffer, m_allocation);
        else
          dev.DeferBufferDestruction(m_buffer, m_memory);
      });
}

// Wraps the caller's memory in a Vulkan buffer so that copies land in it directly. The outputs are
// written just on success, and the caller then owns buffer and memory handle. The host memory
// itself stays the caller's and must outlive both.
bool VulkanDevice::TryImportHostMemory(void* data, size_t data_size, VkBufferUsageFlags buffer_usage,
                                       VkDeviceMemory* out_memory, VkBuffer* out_buffer, VkDeviceSize* out_offset)
{
  if (!m_optional_extensions.vk_ext_external_memory_host)
    return false;

  static constexpr uintptr_t PAGE_SIZE = 4096;
  const uintptr_t data_address = reinterpret_cast<uintptr_t>(data);
  // Imports have to start and end on page boundaries. Data of 10000 bytes at address 0x10234 gives
  // page_base 0x10000, page_offset 564 and, below, an import_size of 12288, which is three pages.
  // page_offset goes back to the caller, since the buffer begins at the page and not at the data.
  const uintptr_t page_base = data_address & ~(PAGE_SIZE - 1);
  const VkDeviceSize page_offset = data_address - page_base;

  VkMemoryHostPointerPropertiesEXT pointer_properties = {VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT};
  VkResult res = vkGetMemoryHostPointerPropertiesEXT(m_device, VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT,
                                                     reinterpret_cast<void*>(page_base), &pointer_properties);
  // The call can succeed and still report no usable memory type, so both cases count as failure.
  if (res != VK_SUCCESS || pointer_properties.memoryTypeBits == 0)
  {
    LogVulkanResult("TryImportHostMemory", res, "vkGetMemoryHostPointerPropertiesEXT() failed: ");
    return false;
  }

  VmaAllocationCreateInfo vmaci = {};
  vmaci.usage = VMA_MEMORY_USAGE_GPU_TO_CPU;
  // Just memory types that can back this host pointer may be chosen; the flags below are
  // preferences among those. Cached memory is preferred because the CPU reads the result.
  vmaci.memoryTypeBits = pointer_properties.memoryTypeBits;
  vmaci.preferredFlags =
      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;

  u32 memory_type_index;
  res = vmaFindMemoryTypeIndex(m_allocator, pointer_properties.memoryTypeBits, &vmaci, &memory_type_index);
  if (res != VK_SUCCESS)
  {
    LogVulkanResult("TryImportHostMemory", res, "vmaFindMemoryTypeIndex() failed: ");
    return false;
  }

  const VkDeviceSize import_size =
      (data_size + page_offset + PAGE_SIZE - 1) & ~static_cast<VkDeviceSize>(PAGE_SIZE - 1);
  const VkImportMemoryHostPointerInfoEXT import_info = {VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT, nullptr,
                                                        VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT,
                                                        reinterpret_cast<void*>(page_base)};
  const VkMemoryAllocateInfo alloc_info = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &import_info, import_size,
                                           memory_type_index};

  VkDeviceMemory imported_memory;
  res = vkAllocateMemory(m_device, &alloc_info, nullptr, &imported_memory);
  if (res != VK_SUCCESS)
  {
    LogVulkanResult("TryImportHostMemory", res, "vkAllocateMemory() failed: ");
    return false;
  }

  const VkExternalMemoryBufferCreateInfo external_info = {VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO, nullptr,
                                                          VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT};
  const VkBufferCreateInfo buffer_info = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
                                          &external_info,
                                          0,
                                          import_size,
                                          buffer_usage,
                                          VK_SHARING_MODE_EXCLUSIVE,
                                          0,
                                          nullptr};

  VkBuffer imported_buffer;
  res = vkCreateBuffer(m_device, &buffer_info, nullptr, &imported_buffer);
  if (res != VK_SUCCESS)
  {
    LogVulkanResult("TryImportHostMemory", res, "vkCreateBuffer() failed: ");
    // The memory was imported just above and has no owner yet, so it is freed here. Freeing it
    // ends the import and leaves the caller's data in place.
    vkFreeMemory(m_device, imported_memory, nullptr);
    return false;
  }

  vkBindBufferMemory(m_device, imported_buffer, imported_memory, 0);

  *out_memory = imported_memory;
  *out_buffer = imported_buffer;
  *out_offset = page_offset;
  DEV_LOG("Imported {} byte buffer covering {} bytes at {}", data_size, import_size, data);
  return true;
}

// Makes a read-back buffer, either over the caller's memory or from the allocator. On success one
// of allocation and dev_memory is set, never both, and the constructor and destructor tell the two
// kinds apart by that. If importing fails the result is null; there is no switch to an allocated
// buffer.
std::unique_ptr<VulkanDownloadTexture> VulkanDownloadTexture::Create(u32 width, u32 height, GPUTexture::Format format,
                                                                     void* memory, size_t memory_size,
                                                                     u32 memory_stride)
{
  VulkanDevice& dev = VulkanDevice::GetInstance();
  VmaAllocation allocation = VK_NULL_HANDLE;
  VkDeviceMemory dev_memory = VK_NULL_HANDLE;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceSize memory_offset = 0;
  const u8* map_ptr = nullptr;
  u32 map_pitch = 0;
  u32 buffer_size = 0;

  if (memory)
  {
    DebugAssert(static_cast<size_t>(height) * memory_stride <= memory_size);
    if (!dev.TryImportHostMemory(memory, memory_size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &dev_memory, &buffer,
                                 &memory_offset))
    {
      return {};
    }

    // The pointer is the caller's own, without the page offset; that offset matters just to GPU
    // copies, which count from the start of the buffer.
    map_ptr = static_cast<u8*>(memory);
    map_pitch = memory_stride;
    buffer_size = height * memory_stride;
  }
  else
  {
    // The buffer is sized for full rows at the aligned pitch, so the largest copy the asserts in
    // CopyFromTexture allow fits.
    map_pitch = AlignUp(GPUTexture::CalcUploadPitch(format, width),
                        static_cast<u32>(dev.GetDeviceProperties().limits.optimalBufferCopyRowPitchAlignment));
    buffer_size = height * map_pitch;

    const VkBufferCreateInfo bci = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
                                    nullptr,
                                    0u,
                                    buffer_size,
                                    VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                    VK_SHARING_MODE_EXCLUSIVE,
                                    0u,
                                    nullptr};

    VmaAllocationCreateInfo aci = {};
    aci.usage = VMA_MEMORY_USAGE_GPU_TO_CPU;
    aci.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT;
    aci.preferredFlags = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;

    VmaAllocationInfo ai = {};
    const VkResult res = vmaCreateBuffer(dev.GetAllocator(), &bci, &aci, &buffer, &allocation, &ai);
    if (res != VK_SUCCESS)
    {
      LogVulkanResult("Create", res, "vmaCreateBuffer() failed: ");
      return {};
    }

    map_ptr = static_cast<u8*>(ai.pMappedData);
  }

  return std::unique_ptr<VulkanDownloadTexture>(new VulkanDownloadTexture(
      width, height, format, allocation, dev_memory, buffer, memory_offset, buffer_size, map_ptr, map_pitch));
}

// Records a copy of a texture rectangle into the buffer. The data is not there when this returns:
// Flush has to submit and wait, and Map has to invalidate the CPU cache, before it is read. A
// pending clear of the source is carried out first so that the cleared pixels are what gets
// copied.
void VulkanDownloadTexture::CopyFromTexture(u32 dst_x, u32 dst_y, GPUTexture* src, u32 src_x, u32 src_y, u32 width,
                                            u32 height, u32 src_layer, u32 src_level, bool use_transfer_pitch)
{
  VulkanTexture* const vkTex = static_cast<VulkanTexture*>(src);
  VulkanDevice& dev = VulkanDevice::GetInstance();

  DebugAssert(vkTex->GetFormat() == m_format);
  DebugAssert(src_level < vkTex->GetLevels());
  DebugAssert((src_x + width) <= vkTex->GetMipWidth(src_level) && (src_y + height) <= vkTex->GetMipHeight(src_level));
  DebugAssert((dst_x + width) <= m_width && (dst_y + height) <= m_height);

  const u32 pitch_align = static_cast<u32>(dev.GetDeviceProperties().limits.optimalBufferCopyRowPitchAlignment);
  // The rows of imported memory have the caller's stride and must keep it. An owned buffer can use
  // a new pitch for each copy, based on the copied width or on the full width.
  if (!m_is_imported)
    m_current_pitch = GetTransferPitch(use_transfer_pitch ? width : m_width, pitch_align);

  u32 copy_offset, copy_size, copy_rows;
  GetTransferSize(dst_x, dst_y, width, height, m_current_pitch, &copy_offset, &copy_size, &copy_rows);

  GPUDevice::s_stats.num_downloads++;
  if (dev.InRenderPass())
    dev.EndRenderPass();
  vkTex->CommitClear();

  const VkCommandBuffer cmdbuf = dev.GetCurrentCommandBuffer();

  // An undefined image cannot be moved back to that layout, so it goes to TransferSrc as a whole
  // and stays there. In other cases just the copied subresource moves, and it is moved back after
  // the copy because m_layout still names the old layout.
  const VulkanTexture::Layout old_layout = vkTex->GetLayout();
  if (old_layout == VulkanTexture::Layout::Undefined)
    vkTex->TransitionToLayout(cmdbuf, VulkanTexture::Layout::TransferSrc);
  else if (old_layout != VulkanTexture::Layout::TransferSrc)
    vkTex->TransitionSubresourcesToLayout(cmdbuf, src_layer, 1, src_level, 1, old_layout,
                                          VulkanTexture::Layout::TransferSrc);

  const VkImageAspectFlags aspect = vkTex->IsDepthStencil() ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
  // m_buffer_offset skips the part of the first page in front of imported data; it is 0 for an
  // owned buffer. The zero image height means rows are packed as the copied extent says.
  const VkBufferImageCopy image_copy = {m_buffer_offset + copy_offset,
                                        GPUTexture::CalcUploadRowLengthFromPitch(m_format, m_current_pitch),
                                        0,
                                        {aspect, src_level, src_layer, 1u},
                                        {static_cast<s32>(src_x), static_cast<s32>(src_y), 0},
                                        {width, height, 1u}};
  vkCmdCopyImageToBuffer(cmdbuf, vkTex->GetImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, m_buffer, 1, &image_copy);

  // The host reads what the transfer wrote.
  const VkBufferMemoryBarrier buffer_info = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER,
                                             nullptr,
                                             VK_ACCESS_TRANSFER_WRITE_BIT,
                                             VK_ACCESS_HOST_READ_BIT,
                                             VK_QUEUE_FAMILY_IGNORED,
                                             VK_QUEUE_FAMILY_IGNORED,
                                             m_buffer,
                                             0,
                                             copy_size};
  vkCmdPipelineBarrier(cmdbuf, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1,
                       &buffer_info, 0, nullptr);

  if (old_layout != VulkanTexture::Layout::TransferSrc && old_layout != VulkanTexture::Layout::Undefined)
    vkTex->TransitionSubresourcesToLayout(cmdbuf, src_layer, 1, src_level, 1, VulkanTexture::Layout::TransferSrc,
                                          old_layout);

  // Identifies the submission that contains this copy, so that Flush can tell whether it has
  // completed, is still running or has not been submitted.
  m_copy_fence_counter = dev.GetCurrentFenceCounter();
  m_needs_cache_invalidate = true;
  m_needs_flush = true;
}

// Returns true in all cases. It does not wait for the GPU, so Flush must come first for the data
// to be complete. The invalidate is done once per copy, and applies to owned buffers; imported
// memory has no allocation to pass to it.
bool VulkanDownloadTexture::Map(u32 x, u32 y, u32 width, u32 height)
{
  // Always mapped, but the cache may need invalidating.
  if (m_needs_cache_invalidate)
  {
    u32 copy_offset, copy_size, copy_rows;
    GetTransferSize(x, y, width, height, m_current_pitch, &copy_offset, &copy_size, &copy_rows);
    if (m_allocation != VK_NULL_HANDLE)
    {
      vmaInvalidateAllocation(VulkanDevice::GetInstance().GetAllocator(), m_allocation, copy_offset,
                              m_current_pitch * copy_rows);
    }
    m_needs_cache_invalidate = false;
  }

  return true;
}

void VulkanDownloadTexture::Unmap() {}

// Makes sure the last copy has finished. Nothing happens if there was no copy since the last call,
// or if its fence counter has already been reached.
void VulkanDownloadTexture::Flush()
{
  if (!m_needs_flush)
    return;

  // Cleared before the checks so that each way out leaves the object flushed.
  m_needs_flush = false;

  VulkanDevice& dev = VulkanDevice::GetInstance();
  if (dev.GetCompletedFenceCounter() >= m_copy_fence_counter)
    return;

  // The copy in the command buffer being recorded has to be submitted first.
  if (dev.GetCurrentFenceCounter() == m_copy_fence_counter)
    dev.SubmitCommandBuffer(true);
  else
    dev.WaitForFenceCounter(m_copy_fence_counter);
}

void VulkanDownloadTexture::SetDebugName(std::string_view name) {}

std::unique_ptr<GPUDownloadTexture> VulkanDevice::CreateDownloadTexture(u32 width, u32 height,
                                                                        GPUTexture::Format format)
{
  return VulkanDownloadTexture::Create(width, height, format, nullptr, 0, 0);
}

std::unique_ptr<GPUDownloadTexture> VulkanDevice::CreateDownloadTexture(u32 width, u32 height,
                                                                        GPUTexture::Format format, void* memory,
                                                                        size_t memory_size, u32 memory_stride)
{
  return VulkanDownloadTexture::Create(width, height, format, memory, memory_size, memory_stride);
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Copies and clears
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

void VulkanDevice::CopyTextureRegion(GPUTexture* dst, u32 dst_x, u32 dst_y, u32 dst_layer, u32 dst_level,
                                     GPUTexture* src, u32 src_x, u32 src_y, u32 src_layer, u32 src_level, u32 width,
                                     u32 height)
{
  VulkanTexture* const S = static_cast<VulkanTexture*>(src);
  VulkanTexture* const D = static_cast<VulkanTexture*>(dst);

  // Pending clears are settled before any pixels move, and two shortcuts avoid the copy: the
  // destination can take over the clear, or it already has the same clear pending. Otherwise the
  // source needs real pixels first.
  if (S->GetState() == GPUTexture::ContentState::ClearPending)
  {
    // A whole-target copy of a cleared texture is the same clear.
    if ((D->IsRenderTarget() || D->IsDepthStencil()) && dst_level == 0 && dst_x == 0 && dst_y == 0 &&
        width == D->GetWidth() && height == D->GetHeight())
    {
      D->SetState(GPUTexture::ContentState::ClearPending);
      D->SetClearValue(S->GetClearValue());
      return;
    }

    if (D->GetState() == GPUTexture::ContentState::ClearPending &&
        (D->IsDepthStencil() ? (D->GetClearDepth() == S->GetClearDepth()) : (D->GetClearColor() == S->GetClearColor())))
    {
      return;
    }

    S->CommitClear();
  }

  // The copy will not cover the whole destination, so the cleared area around it has to be written
  // out. A full copy overwrites it and the clear is simply dropped when the state becomes Valid.
  if (D->GetState() == GPUTexture::ContentState::ClearPending &&
      (dst_level != 0 || dst_x != 0 || dst_y != 0 || width != D->GetWidth() || height != D->GetHeight()))
  {
    D->CommitClear();
  }

  if (InRenderPass())
    EndRenderPass();

  s_stats.num_copies++;
  // Marks both textures as used by this submission. A later upload to either one then goes into
  // the current command buffer, after this copy, instead of ahead of it.
  S->SetUseFenceCounter(GetCurrentFenceCounter());
  D->SetUseFenceCounter(GetCurrentFenceCounter());

  const VkCommandBuffer cmdbuf = GetCurrentCommandBuffer();
  // One image cannot be in the source and destination layouts at once. TransferSelf always emits a
  // barrier, even when already in that layout, so repeated copies within an image see each other's
  // results.
  if (S == D)
  {
    S->TransitionToLayout(cmdbuf, VulkanTexture::Layout::TransferSelf);
  }
  else
  {
    S->TransitionToLayout(cmdbuf, VulkanTexture::Layout::TransferSrc);
    D->TransitionToLayout(cmdbuf, VulkanTexture::Layout::TransferDst);
  }

  const VkImageCopy ic = {
      {static_cast<VkImageAspectFlags>(S->IsDepthStencil() ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT),
       src_level, src_layer, 1u},
      {static_cast<s32>(src_x), static_cast<s32>(src_y), 0},
      {static_cast<VkImageAspectFlags>(D->IsDepthStencil() ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT),
       dst_level, dst_layer, 1u},
      {static_cast<s32>(dst_x), static_cast<s32>(dst_y), 0},
      {width, height, 1u}};
  // The layouts are asked from the textures because they depend on the branch above: GENERAL for a
  // copy within one image, the transfer layouts otherwise.
  vkCmdCopyImage(cmdbuf, S->GetImage(), S->GetVkLayout(), D->GetImage(), D->GetVkLayout(), 1, &ic);

  D->SetState(GPUTexture::ContentState::Valid);
}

// Resolves level 0, layer 0 of a multisampled colour source into one subresource of dst. The
// source's pending clear is carried out first; the destination's is carried out if the region is
// smaller than the target and dropped if not.
void VulkanDevice::ResolveTextureRegion(GPUTexture* dst, u32 dst_x, u32 dst_y, u32 dst_layer, u32 dst_level,
                                        GPUTexture* src, u32 src_x, u32 src_y, u32 width, u32 height)
{
  VulkanTexture* const S = static_cast<VulkanTexture*>(src);
  VulkanTexture* const D = static_cast<VulkanTexture*>(dst);

  if (InRenderPass())
    EndRenderPass();

  s_stats.num_copies++;

  S->CommitClear();
  if ((D->IsRenderTarget() || D->IsDepthStencil()) && D->GetState() == GPUTexture::ContentState::ClearPending)
  {
    if (width < D->GetWidth() || height < D->GetHeight())
      D->CommitClear();
    else
      D->SetState(GPUTexture::ContentState::Valid);
  }

  const VkCommandBuffer cmdbuf = GetCurrentCommandBuffer();
  // These barriers do not change the tracked layouts, so GetLayout still returns the original one
  // after the resolve, which is what the closing transitions use.
  S->TransitionSubresourcesToLayout(cmdbuf, 0, 1, 0, 1, S->GetLayout(), VulkanTexture::Layout::TransferSrc);
  D->TransitionSubresourcesToLayout(cmdbuf, dst_layer, 1, dst_level, 1, D->GetLayout(),
                                    VulkanTexture::Layout::TransferDst);

  const VkImageResolve resolve = {{VK_IMAGE_ASPECT_COLOR_BIT, 0u, 0u, 1u},
                                  {static_cast<s32>(src_x), static_cast<s32>(src_y), 0},
                                  {VK_IMAGE_ASPECT_COLOR_BIT, dst_level, dst_layer, 1u},
                                  {static_cast<s32>(dst_x), static_cast<s32>(dst_y), 0},
                                  {width, height, 1u}};
  vkCmdResolveImage(cmdbuf, S->GetImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, D->GetImage(),
                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &resolve);

  S->TransitionSubresourcesToLayout(cmdbuf, 0, 1, 0, 1, VulkanTexture::Layout::TransferSrc, S->GetLayout());
  D->TransitionSubresourcesToLayout(cmdbuf, dst_layer, 1, dst_level, 1, VulkanTexture::Layout::TransferDst,
                                    D->GetLayout());
}

// Returns the slot of a colour target in the current set, or -1. The slot is also the attachment
// index that ClearRenderTarget passes to Vulkan.
s32 VulkanDevice::IsRenderTargetBoundIndex(const GPUTexture* tex) const
{
  for (u32 i = 0; i < m_num_current_render_targets; i++)
  {
    if (m_current_render_targets[i] == tex)
      return static_cast<s32>(i);
  }
  return -1;
}

// The base call takes the colour, and the clear stays pending as long as the texture is not bound
// in an open pass. If it is bound, waiting would let later draws in the pass see the old contents,
// so the clear is done in place as an attachment clear.
void VulkanDevice::ClearRenderTarget(GPUTexture* t, u32 c)
{
  GPUDevice::ClearRenderTarget(t, c);
  if (!InRenderPass())
    return;

  const s32 idx = IsRenderTargetBoundIndex(t);
  if (idx < 0)
    return;

  VulkanTexture* const T = static_cast<VulkanTexture*>(t);
  // Here the in-pass clear is avoided: the pass is ended and the clear is left pending for later.
  if (IsDeviceNVIDIA())
  {
    EndRenderPass();
    return;
  }

  const VkClearAttachment ca = {VK_IMAGE_ASPECT_COLOR_BIT, static_cast<u32>(idx), {.color = T->GetClearColorValue()}};
  const VkClearRect rc = {{{0, 0}, {T->GetWidth(), T->GetHeight()}}, 0u, 1u};
  vkCmdClearAttachments(GetCurrentCommandBuffer(), 1, &ca, 1, &rc);
  // The attachment clear has done the work, so the pending state must go, or the clear would run
  // again later and wipe what was drawn since.
  T->SetState(GPUTexture::ContentState::Valid);
}

// Works like ClearRenderTarget for the bound depth target: record the value, and clear in place
// when a pass is using the texture.
void VulkanDevice::ClearDepth(GPUTexture* t, float d)
{
  GPUDevice::ClearDepth(t, d);
  if (!InRenderPass() || m_current_depth_target != t)
    return;

  VulkanTexture* const T = static_cast<VulkanTexture*>(t);
  if (IsDeviceNVIDIA())
  {
    EndRenderPass();
    // Old and new layout are the same on purpose: this is a barrier that orders later depth access
    // after earlier depth work. TransitionToLayout would return early for equal layouts, so the
    // subresource version is called directly.
    T->TransitionSubresourcesToLayout(GetCurrentCommandBuffer(), 0, 1, 0, 1, T->GetLayout(), T->GetLayout());
    return;
  }

  const VkClearAttachment ca = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, {.depthStencil = T->GetClearDepthValue()}};
  const VkClearRect rc = {{{0, 0}, {T->GetWidth(), T->GetHeight()}}, 0u, 1u};
  vkCmdClearAttachments(GetCurrentCommandBuffer(), 1, &ca, 1, &rc);
  T->SetState(GPUTexture::ContentState::Valid);
}

void VulkanDevice::InvalidateRenderTarget(GPUTexture* t)
{
  // Called first because the state it leaves behind is overridden below when the open pass is
  // using the texture.
  GPUDevice::InvalidateRenderTarget(t);
  if (InRenderPass() && (t->IsDepthStencil() ? (m_current_depth_target == t) : (IsRenderTargetBoundIndex(t) >= 0)))
  {
    // Contents cannot be discarded in the middle of a pass.
    t->SetState(GPUTexture::ContentState::Valid);
  }
}
