#pragma once

#include "common/types.h"

#include "util/gpu_device/vulkan/vulkan_loader.h"

#include <utility>
#include <vector>

// A host-visible buffer used as a ring: space is reused once the command buffers that read it have completed.
class VulkanStreamBuffer
{
public:
  // How far the GPU has got; the running Vulkan device unless a test gives its own.
  class FenceSource
  {
  public:
    virtual ~FenceSource();
    // The counter of the command buffer being recorded.
    virtual u64 GetCurrentFenceCounter() const = 0;
    virtual u64 GetCompletedFenceCounter() const = 0;
    virtual void WaitForFenceCounter(u64 counter) = 0;
  };

  VulkanStreamBuffer();
  explicit VulkanStreamBuffer(FenceSource* fence_source);
  VulkanStreamBuffer(VulkanStreamBuffer&& move);
  VulkanStreamBuffer(const VulkanStreamBuffer&) = delete;
  ~VulkanStreamBuffer();

  VulkanStreamBuffer& operator=(VulkanStreamBuffer&& move);
  VulkanStreamBuffer& operator=(const VulkanStreamBuffer&) = delete;

  ALWAYS_INLINE bool IsValid() const { return (m_buffer != VK_NULL_HANDLE); }
  ALWAYS_INLINE VkBuffer GetBuffer() const { return m_buffer; }
  ALWAYS_INLINE const VkBuffer* GetBufferPtr() const { return &m_buffer; }
  ALWAYS_INLINE u8* GetHostPointer() const { return m_host_pointer; }
  ALWAYS_INLINE u8* GetCurrentHostPointer() const { return m_host_pointer + m_current_offset; }
  ALWAYS_INLINE u32 GetCurrentSize() const { return m_size; }
  ALWAYS_INLINE u32 GetCurrentSpace() const { return m_current_space; }
  ALWAYS_INLINE u32 GetCurrentOffset() const { return m_current_offset; }
  ALWAYS_INLINE u32 GetCurrentGPUPosition() const { return m_current_gpu_position; }
  ALWAYS_INLINE size_t GetTrackedFenceCount() const { return m_tracked_fences.size(); }
  ALWAYS_INLINE const std::pair<u64, u32>& GetTrackedFence(size_t index) const { return m_tracked_fences[index]; }

  bool Create(VkBufferUsageFlags usage, u32 size);
  void Destroy(bool defer);

  // Makes at least num_bytes writable at an aligned offset; false when only the recording command buffer could
  // free the room (the caller submits and tries again).
  bool ReserveMemory(u32 num_bytes, u32 alignment);
  void CommitMemory(u32 final_num_bytes);

  void UpdateCurrentFencePosition();
  void UpdateGPUPosition();
  bool WaitForClearSpace(u32 num_bytes);

private:
  friend struct VulkanStreamBufferTestAccess;

  FenceSource& GetFenceSource() const;

  FenceSource* m_fence_source = nullptr;

  u32 m_size = 0;
  u32 m_current_offset = 0;
  u32 m_current_space = 0;
  u32 m_current_gpu_position = 0;

  VmaAllocation m_allocation = VK_NULL_HANDLE;
  VkBuffer m_buffer = VK_NULL_HANDLE;
  u8* m_host_pointer = nullptr;

  // (fence counter, offset written up to by that command buffer), in submission order.
  // A handful of entries (one per command buffer in flight); a vector keeps its storage from frame to frame.
  std::vector<std::pair<u64, u32>> m_tracked_fences;
};
