/*
 * Wraps one Vulkan image with its allocation, its view and the layout it is tracked as being in,
 * behind the general GPU texture interface. The constructor is private and takes handles that
 * already exist, so objects are made through the static Create. Transitions, clears and sampling
 * all depend on the one tracked layout, which has to match what the recorded commands really do to
 * the image.
 */
#pragma once

#include "common/types.h"

#include "util/gpu_texture.h"
#include "util/vulkan_loader.h"

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

class VulkanDevice;

class VulkanTexture final : public GPUTexture
{
public:
  // These are the renderer's own usages, numbered from 0 in this order, and not VkImageLayout
  // values. General is 13 here but 1 in Vulkan, so a cast would give the wrong layout; GetVkLayout
  // supplies the Vulkan value.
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
  // The old layout is passed in because m_layout holds one value for the whole image and cannot
  // describe layers or levels that differ from it.
  void TransitionSubresourcesToLayout(VkCommandBuffer command_buffer, u32 start_layer, u32 num_layers, u32 start_level,
                                      u32 num_levels, Layout old_layout, Layout new_layout);
  // Needs only a raw image handle and has no object, so it cannot read or update a tracked layout;
  // the caller must do that.
  static void TransitionSubresourcesToLayout(VkCommandBuffer command_buffer, VkImage image, Type type, u32 start_layer,
                                             u32 num_layers, u32 start_level, u32 num_levels, Layout old_layout,
                                             Layout new_layout);
  // Changes only the tracked value and records no barrier. Use it when something else, such as a
  // render pass, has already moved the image.
  void OverrideImageLayout(Layout new_layout) { m_layout = new_layout; }

  // Applies a pending clear now.
  void CommitClear();
  void CommitClear(VkCommandBuffer cmdbuf);

  // The single-texture descriptor set of this texture with the sampler; made on first use.
  VkDescriptorSet GetDescriptorSetWithSampler(VkSampler sampler);

private:
  VulkanTexture(u32 width, u32 height, u32 layers, u32 levels, u32 samples, Type type, Format format, VkImage image,
                VmaAllocation allocation, VkImageView view, VkFormat vk_format, bool dedicated_allocation);

  VkImage m_image = VK_NULL_HANDLE;
  VmaAllocation m_allocation = VK_NULL_HANDLE;
  VkImageView m_view = VK_NULL_HANDLE;
  VkFormat m_vk_format = VK_FORMAT_UNDEFINED;
  Layout m_layout = Layout::Undefined;
  bool m_dedicated_allocation = false;
  u64 m_use_fence_counter = 0;

  // Pairs each set with the sampler it was made for.
  std::vector<std::pair<VkSampler, VkDescriptorSet>> m_descriptor_sets;
};
