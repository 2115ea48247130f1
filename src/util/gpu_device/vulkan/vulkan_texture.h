/*
 * Wraps Vulkan images, samplers, texel or storage buffers and readback buffers behind the generic
 * GPU texture interfaces. An image carries its current layout with it, so barriers can be recorded
 * from the tracked state before it is rendered to, sampled or copied. Uploads go through a staging
 * buffer or a mapped region into a command buffer, while downloads travel the other way, from an
 * image into CPU-readable memory. Fence counters tie images and readbacks to the command buffers
 * that use them, because recorded work runs on the GPU only later.
 */
#pragma once

#include "common/types.h"

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/gpu_texture.h"
#include "util/gpu_device/vulkan/vulkan_loader.h"
#include "util/gpu_device/vulkan/vulkan_stream_buffer.h"

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

class VulkanDevice;

class VulkanTexture final : public GPUTexture
{
public:
  // These values name uses, not just Vulkan layouts: VkImageLayout has no separate value for
  // clears or for compute images. Leaving Undefined lets the driver discard the old contents, so
  // it suits only an image about to be fully overwritten or cleared.
  enum class Layout : u32
  {
    Undefined,
    Preinitialized,
    ColorAttachment,
    DepthStencilAttachment,
    ShaderReadOnly,
    ClearDst,
    TransferSrc,
    TransferDst,
    TransferSelf,
    PresentSrc,
    FeedbackLoop,
    ReadWriteImage,
    ComputeReadWriteImage,
    General,
  };

  ~VulkanTexture() override;

  static std::unique_ptr<VulkanTexture> Create(u32 width, u32 height, u32 layers, u32 levels, u32 samples, Type type,
                                               Format format, VkFormat vk_format);
  // Vulkan forbids destroying an image or view that submitted commands still use, so immediate
  // destruction is valid only once the GPU has finished with them.
  void Destroy(bool defer);

  ALWAYS_INLINE VkImage GetImage() const { return m_image; }
  ALWAYS_INLINE VkImageView GetView() const { return m_view; }
  ALWAYS_INLINE Layout GetLayout() const { return m_layout; }
  ALWAYS_INLINE VkFormat GetVkFormat() const { return m_vk_format; }
  ALWAYS_INLINE bool HasDedicatedAllocation() const { return m_dedicated_allocation; }
  VkImageLayout GetVkLayout() const;

  VkClearColorValue GetClearColorValue() const;
  VkClearDepthStencilValue GetClearDepthValue() const;

  // Records the texture as used by the command buffer being recorded.
  void SetUseFenceCounter(u64 counter) { m_use_fence_counter = counter; }
  u64 GetUseFenceCounter() const { return m_use_fence_counter; }

  bool Update(u32 x, u32 y, u32 width, u32 height, const void* data, u32 pitch, u32 layer = 0, u32 level = 0) override;
  bool Map(void** map, u32* map_stride, u32 x, u32 y, u32 width, u32 height, u32 layer = 0, u32 level = 0) override;
  void Unmap() override;
  void MakeReadyForSampling() override;
  void SetDebugName(std::string_view name) override;

  void TransitionToLayout(Layout layout);
  void TransitionToLayout(VkCommandBuffer command_buffer, Layout new_layout);
  // The caller names the old layout because m_layout describes the image as a whole and cannot
  // express a range that differs. The range is a start and a count: start_level 2 with num_levels
  // 3 covers levels 2, 3 and 4.
  void TransitionSubresourcesToLayout(VkCommandBuffer command_buffer, u32 start_layer, u32 num_layers, u32 start_level,
                                      u32 num_levels, Layout old_layout, Layout new_layout);
  // Takes a raw image, so it works without a VulkanTexture and has no tracked layout to read or
  // update.
  static void TransitionSubresourcesToLayout(VkCommandBuffer command_buffer, VkImage image, Type type, u32 start_layer,
                                             u32 num_layers, u32 start_level, u32 num_levels, Layout old_layout,
                                             Layout new_layout);
  // Changes the tracked value only and records no barrier. The image must really reach this layout
  // by other means, such as a render pass's final layout, or the next barrier will start from the
  // wrong one.
  void OverrideImageLayout(Layout new_layout) { m_layout = new_layout; }

  // Applies a pending clear now.
  void CommitClear();
  void CommitClear(VkCommandBuffer cmdbuf);

  // The single-texture descriptor set of this texture with the sampler; made on first use.
  VkDescriptorSet GetDescriptorSetWithSampler(VkSampler sampler);

  // The command buffer an upload records into.
  VkCommandBuffer GetCommandBufferForUpdate();
  void UpdateFromBuffer(VkCommandBuffer cmdbuf, u32 x, u32 y, u32 width, u32 height, u32 layer, u32 level, u32 pitch,
                        VkBuffer buffer, u32 buffer_offset);

private:
  VulkanTexture(u32 width, u32 height, u32 layers, u32 levels, u32 samples, Type type, Format format, VkImage image,
                VmaAllocation allocation, VkImageView view, VkFormat vk_format, bool dedicated_allocation);

  VkImage m_image = VK_NULL_HANDLE;
  VmaAllocation m_allocation = VK_NULL_HANDLE;
  VkImageView m_view = VK_NULL_HANDLE;
  VkFormat m_vk_format = VK_FORMAT_UNDEFINED;
  // One value for all layers and levels; a subresource moved on its own has to be brought back in
  // line before this is relied on again.
  Layout m_layout = Layout::Undefined;
  bool m_dedicated_allocation = false;
  u64 m_use_fence_counter = 0;

  // Both halves are plain handles, so clearing the vector frees nothing in Vulkan.
  std::vector<std::pair<VkSampler, VkDescriptorSet>> m_descriptor_sets;

  // Unmap() takes no arguments, so the region given to Map() is kept here in between. The fields
  // are narrower than Map()'s parameters: coordinates and sizes fit up to 65535, layer and level
  // up to 255.
  u16 m_map_x = 0;
  u16 m_map_y = 0;
  u16 m_map_width = 0;
  u16 m_map_height = 0;
  u8 m_map_layer = 0;
  u8 m_map_level = 0;

  // The two pitches are the row strides of source and destination, which may differ, so rows
  // cannot be assumed to lie back to back in both.
  void CopyTextureDataForUpload(void* dst, const void* src, u32 width, u32 height, u32 pitch, u32 upload_pitch) const;
  VkBuffer AllocateUploadStagingBuffer(const void* data, u32 pitch, u32 upload_pitch, u32 width, u32 height) const;
};

// A handle of the device's sampler cache; the cache owns the VkSampler.
class VulkanSampler final : public GPUSampler
{
public:
  explicit VulkanSampler(VkSampler sampler);
  ~VulkanSampler() override;

  ALWAYS_INLINE VkSampler GetSampler() const { return m_sampler; }

  void SetDebugName(std::string_view name) override;

private:
  VkSampler m_sampler;
};

class VulkanTextureBuffer final : public GPUTextureBuffer
{
public:
  VulkanTextureBuffer(Format format, u32 size_in_elements);
  ~VulkanTextureBuffer() override;

  ALWAYS_INLINE VkBuffer GetBuffer() const { return m_buffer.GetBuffer(); }
  ALWAYS_INLINE VkDescriptorSet GetDescriptorSet() const { return m_descriptor_set; }

  // Separate from the constructor so that failure can be returned; the view and descriptor set
  // start out null.
  bool CreateBuffer(bool ssbo);
  void Destroy(bool defer);

  // Reserves room for an upper bound in elements, not bytes; Unmap() then takes the number really
  // written.
  void* Map(u32 required_elements) override;
  void Unmap(u32 used_elements) override;
  void SetDebugName(std::string_view name) override;

private:
  friend class VulkanDevice;

  VulkanStreamBuffer m_buffer;
  // Texel buffer descriptors need a view, whereas storage buffer descriptors refer to the buffer
  // directly.
  VkBufferView m_buffer_view = VK_NULL_HANDLE;
  VkDescriptorSet m_descriptor_set = VK_NULL_HANDLE;
};

class VulkanDownloadTexture final : public GPUDownloadTexture
{
public:
  ~VulkanDownloadTexture() override;

  // Memory passed in comes with its own size and stride, since the caller has already fixed its
  // row layout.
  static std::unique_ptr<VulkanDownloadTexture> Create(u32 width, u32 height, GPUTexture::Format format, void* memory,
                                                       size_t memory_size, u32 memory_stride);

  void CopyFromTexture(u32 dst_x, u32 dst_y, GPUTexture* src, u32 src_x, u32 src_y, u32 width, u32 height,
                       u32 src_layer, u32 src_level, bool use_transfer_pitch) override;
  bool Map(u32 x, u32 y, u32 width, u32 height) override;
  void Unmap() override;
  void Flush() override;
  void SetDebugName(std::string_view name) override;

  ALWAYS_INLINE VkDeviceSize GetBufferOffset() const { return m_buffer_offset; }
  ALWAYS_INLINE VkDeviceSize GetBufferSize() const { return m_buffer_size; }

private:
  VulkanDownloadTexture(u32 width, u32 height, GPUTexture::Format format, VmaAllocation allocation,
                        VkDeviceMemory memory, VkBuffer buffer, VkDeviceSize memory_offset, VkDeviceSize buffer_size,
                        const u8* map_ptr, u32 map_pitch);

  // A VMA allocation and a bare VkDeviceMemory need different release calls, so they are held
  // apart.
  VmaAllocation m_allocation = VK_NULL_HANDLE;
  VkDeviceMemory m_memory = VK_NULL_HANDLE;
  VkBuffer m_buffer = VK_NULL_HANDLE;

  // Recording a copy does not run it; the CPU may read the result only after the command buffer
  // holding the copy has completed.
  u64 m_copy_fence_counter = 0;
  VkDeviceSize m_buffer_offset = 0;
  VkDeviceSize m_buffer_size = 0;

  // On memory that is not host-coherent, GPU writes become visible to the CPU only after the
  // mapped range is invalidated, which has to happen again after a new copy.
  bool m_needs_cache_invalidate = false;
};
