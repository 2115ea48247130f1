/*
 * Hands out space in a persistently mapped Vulkan buffer used as a ring, and waits for the GPU
 * when the ring is full. A writer calls ReserveMemory, fills memory at the current offset, then
 * calls CommitMemory, which tags the end of the written range with the fence counter of the
 * command buffer being recorded. Later reservations compare these tags with the completed counter
 * to move the GPU position forward. Bytes from the GPU position up to the current offset, wrapping
 * at the end, may still be read by the GPU.
 */
#include "util/gpu_device/vulkan/vulkan_stream_buffer.h"

#include "common/assert.h"
#include "common/log.h"

#include "util/gpu_device/vulkan/vulkan_builders.h"
#include "util/gpu_device/vulkan/vulkan_device.h"

#include <algorithm>

LOG_CHANNEL(VulkanDevice);

namespace
{

// The running device's counters.
class DeviceFenceSource final : public VulkanStreamBuffer::FenceSource
{
public:
  u64 GetCurrentFenceCounter() const override { return VulkanDevice::GetInstance().GetCurrentFenceCounter(); }
  u64 GetCompletedFenceCounter() const override { return VulkanDevice::GetInstance().GetCompletedFenceCounter(); }
  void WaitForFenceCounter(u64 counter) override { VulkanDevice::GetInstance().WaitForFenceCounter(counter); }
};

// Holds no state and looks the device up on each call, so one object serves every buffer that has
// no source of its own.
DeviceFenceSource s_device_fence_source;

// Alignments of 0 and 1 leave the value alone. Dividing instead of masking also allows strides
// that are not powers of two: 100 aligned to 48 gives 147 / 48 * 48 = 144.
u32 AlignUp(u32 value, u32 alignment)
{
  return (alignment > 1) ? ((value + alignment - 1) / alignment * alignment) : value;
}

} // namespace

VulkanStreamBuffer::FenceSource::~FenceSource() = default;

VulkanStreamBuffer::VulkanStreamBuffer() = default;

VulkanStreamBuffer::VulkanStreamBuffer(FenceSource* fence_source) : m_fence_source(fence_source) {}

VulkanStreamBuffer::VulkanStreamBuffer(VulkanStreamBuffer&& move)
    : m_fence_source(move.m_fence_source), m_size(move.m_size), m_current_offset(move.m_current_offset),
      m_current_space(move.m_current_space), m_current_gpu_position(move.m_current_gpu_position),
      m_allocation(move.m_allocation), m_buffer(move.m_buffer), m_host_pointer(move.m_host_pointer),
      m_tracked_fences(std::move(move.m_tracked_fences))
{
  // The source must end up without handles, or its destructor would queue the same buffer for
  // destruction a second time.
  move.m_size = 0;
  move.m_current_offset = 0;
  move.m_current_space = 0;
  move.m_current_gpu_position = 0;
  move.m_allocation = VK_NULL_HANDLE;
  move.m_buffer = VK_NULL_HANDLE;
  move.m_host_pointer = nullptr;
  move.m_tracked_fences.clear();
}

VulkanStreamBuffer::~VulkanStreamBuffer()
{
  Destroy(true);
}

VulkanStreamBuffer& VulkanStreamBuffer::operator=(VulkanStreamBuffer&& move)
{
  if (this == &move)
    return *this;

  // Resets this object first, so the swaps below leave the source empty rather than holding the
  // old buffer.
  Destroy(true);

  std::swap(m_fence_source, move.m_fence_source);
  std::swap(m_size, move.m_size);
  std::swap(m_current_offset, move.m_current_offset);
  std::swap(m_current_space, move.m_current_space);
  std::swap(m_current_gpu_position, move.m_current_gpu_position);
  std::swap(m_allocation, move.m_allocation);
  std::swap(m_buffer, move.m_buffer);
  std::swap(m_host_pointer, move.m_host_pointer);
  std::swap(m_tracked_fences, move.m_tracked_fences);
  return *this;
}

VulkanStreamBuffer::FenceSource& VulkanStreamBuffer::GetFenceSource() const
{
  return m_fence_source ? *m_fence_source : s_device_fence_source;
}

bool VulkanStreamBuffer::Create(VkBufferUsageFlags usage, u32 size)
{
  const VkBufferCreateInfo bci = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
                                  nullptr,
                                  0,
                                  static_cast<VkDeviceSize>(size),
                                  usage,
                                  VK_SHARING_MODE_EXCLUSIVE,
                                  0,
                                  nullptr};

  VmaAllocationCreateInfo aci = {};
  aci.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT;
  aci.usage = VMA_MEMORY_USAGE_CPU_TO_GPU;
  // Coherent memory is only preferred, which is why CommitMemory flushes what was written.
  aci.preferredFlags = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

  VmaAllocationInfo ai = {};
  VkBuffer new_buffer = VK_NULL_HANDLE;
  VmaAllocation new_allocation = VK_NULL_HANDLE;
  const VkResult res =
      vmaCreateBuffer(VulkanDevice::GetInstance().GetAllocator(), &bci, &aci, &new_buffer, &new_allocation, &ai);
  if (res != VK_SUCCESS)
  {
    Vulkan::LogVulkanResult("Create", res, "vkCreateBuffer failed: ");
    return false;
  }

  // The old buffer goes only after the new one exists, so a failed call leaves it usable. Destroy
  // also clears the fields, so it has to run before they are set.
  if (m_buffer != VK_NULL_HANDLE)
    Destroy(true);

  m_size = size;
  m_current_offset = 0;
  m_current_gpu_position = 0;
  m_tracked_fences.clear();
  m_allocation = new_allocation;
  m_buffer = new_buffer;
  m_host_pointer = static_cast<u8*>(ai.pMappedData);
  return true;
}

// With defer false the buffer is freed at once, so the GPU must have finished with it. Without a
// buffer the device is not touched and only the ring state is reset.
void VulkanStreamBuffer::Destroy(bool defer)
{
  if (m_buffer != VK_NULL_HANDLE)
  {
    if (defer)
      VulkanDevice::GetInstance().DeferBufferDestruction(m_buffer, m_allocation);
    else
      vmaDestroyBuffer(VulkanDevice::GetInstance().GetAllocator(), m_buffer, m_allocation);
  }

  m_size = 0;
  m_current_offset = 0;
  m_current_gpu_position = 0;
  m_current_space = 0;
  m_tracked_fences.clear();
  m_buffer = VK_NULL_HANDLE;
  m_allocation = VK_NULL_HANDLE;
  m_host_pointer = nullptr;
}

bool VulkanStreamBuffer::ReserveMemory(u32 num_bytes, u32 alignment)
{
  // Counting the whole alignment as padding means the aligned start can't push the request past
  // the room found. The largest request is therefore m_size - alignment: 768 bytes for a 1024 byte
  // buffer aligned to 256.
  const u32 required = num_bytes + alignment;
  if (required > m_size) [[unlikely]]
  {
    ERROR_LOG("Attempting to allocate {} bytes from a {} byte stream buffer", num_bytes, m_size);
    Panic("Stream buffer overflow");
  }

  UpdateGPUPosition();

  // A byte always stays free in front of the GPU position: equal positions mean an idle ring.
  if (m_current_gpu_position > m_current_offset)
  {
    // At offset 100 with the GPU at 400, 200 bytes aligned to 64 need 264 of the 300 between them.
    // The offset becomes 128 and the space 400 - 128 - 1 = 271.
    if (required < (m_current_gpu_position - m_current_offset))
    {
      m_current_offset = AlignUp(m_current_offset, alignment);
      m_current_space = m_current_gpu_position - m_current_offset - 1;
      return true;
    }
  }
  else
  {
    // The tail may be filled to the last byte, hence <=: an offset of m_size still differs from a
    // GPU position of 0.
    if (required <= (m_size - m_current_offset))
    {
      m_current_offset = AlignUp(m_current_offset, alignment);
      m_current_space = m_size - m_current_offset;
      return true;
    }
    // Wraps to the start and leaves the tail unused. With a size of 1000, offset 900 and the GPU
    // at 500, a need of 200 doesn't fit in the last 100 bytes, so the offset becomes 0 and the
    // space 499.
    if (required < m_current_gpu_position)
    {
      m_current_offset = 0;
      m_current_space = m_current_gpu_position - 1;
      return true;
    }
  }

  // Passes the padded size, so num_bytes still fit after the alignment skip below.
  if (!WaitForClearSpace(required))
    return false;

  const u32 skipped = AlignUp(m_current_offset, alignment) - m_current_offset;
  m_current_offset += skipped;
  m_current_space -= skipped;
  return true;
}

void VulkanStreamBuffer::CommitMemory(u32 final_num_bytes)
{
  DebugAssert((m_current_offset + final_num_bytes) <= m_size);
  DebugAssert(final_num_bytes <= m_current_space);

  // Flushes before the offset moves, because the range starts at the old offset.
  if (m_allocation != VK_NULL_HANDLE)
    vmaFlushAllocation(VulkanDevice::GetInstance().GetAllocator(), m_allocation, m_current_offset, final_num_bytes);

  m_current_offset += final_num_bytes;
  m_current_space -= final_num_bytes;
  // Runs after the offset has advanced, since the entry records where the written range ends.
  UpdateCurrentFencePosition();
}

void VulkanStreamBuffer::UpdateCurrentFencePosition()
{
  // Commits of one command buffer share one entry.
  const u64 counter = GetFenceSource().GetCurrentFenceCounter();
  if (!m_tracked_fences.empty() && m_tracked_fences.back().first == counter)
    m_tracked_fences.back().second = m_current_offset;
  else
    m_tracked_fences.emplace_back(counter, m_current_offset);
}

// Takes entries from the front while their counters have completed. With 7 completed, (5, 300),
// (6, 700), (8, 900) gives GPU position 700 and leaves only the last.
void VulkanStreamBuffer::UpdateGPUPosition()
{
  const u64 completed = GetFenceSource().GetCompletedFenceCounter();

  size_t walked = 0;
  while (walked < m_tracked_fences.size() && m_tracked_fences[walked].first <= completed)
    m_current_gpu_position = m_tracked_fences[walked++].second;
  if (walked == 0)
    return;

  m_tracked_fences.erase(m_tracked_fences.begin(), m_tracked_fences.begin() + walked);
  // Nothing is in flight, so the ring restarts at 0 and offers its full size in one piece.
  if (m_current_offset == m_current_gpu_position)
  {
    m_current_offset = 0;
    m_current_gpu_position = 0;
    m_current_space = m_size;
  }
}

bool VulkanStreamBuffer::WaitForClearSpace(u32 num_bytes)
{
  // Results stay in locals until the wait is over, so returning false leaves the ring unchanged.
  u32 new_offset = 0, new_space = 0, new_gpu_position = 0;

  // The earliest command buffer whose completion frees enough room.
  size_t chosen = 0;
  for (; chosen < m_tracked_fences.size(); chosen++)
  {
    const u32 g = m_tracked_fences[chosen].second;
    if (g == m_current_offset)
    {
      // Everything written so far is consumed once it completes.
      new_offset = 0;
      new_space = m_size;
      new_gpu_position = 0;
      break;
    }
    else if (g < m_current_offset)
    {
      // Bytes from g to the offset would still be in flight, leaving the tail and the start as two
      // separate free pieces. The tail is tried first because using it skips nothing.
      if ((m_size - m_current_offset) >= num_bytes)
      {
        new_offset = m_current_offset;
        new_space = m_size - m_current_offset;
        new_gpu_position = g;
        break;
      }
      if (g > num_bytes)
      {
        new_offset = 0;
        new_space = g - 1;
        new_gpu_position = g;
        break;
      }
    }
    else if ((g - m_current_offset) > num_bytes)
    {
      new_offset = m_current_offset;
      new_space = g - m_current_offset - 1;
      new_gpu_position = g;
      break;
    }
  }

  // Waiting for the command buffer being recorded would never end: the caller submits it instead.
  if (chosen == m_tracked_fences.size() || m_tracked_fences[chosen].first == GetFenceSource().GetCurrentFenceCounter())
  {
    return false;
  }

  GetFenceSource().WaitForFenceCounter(m_tracked_fences[chosen].first);
  // The ring restarts at 0 in this case, so no entry with an old offset may remain. Otherwise the
  // chosen entry and those before it are dropped, as they have completed too.
  if (m_tracked_fences[chosen].second == m_current_offset)
    m_tracked_fences.clear();
  else
    m_tracked_fences.erase(m_tracked_fences.begin(), m_tracked_fences.begin() + chosen + 1);

  m_current_offset = new_offset;
  m_current_space = new_space;
  m_current_gpu_position = new_gpu_position;
  return true;
}
