/*
 * Exercises the ring allocator's reserve and commit arithmetic without a GPU or a Vulkan buffer.
 * An accessor struct plants the size, the positions and the tracked fences, and a fake fence
 * source stands in for GPU progress and notes the waits asked of it. ReserveMemory then has to
 * pick an offset, wrap, wait or refuse, and the tests compare the resulting offset, space and
 * waits.
 */
#include "util/gpu_device/vulkan/vulkan_stream_buffer.h"

#include "common/log.h"

#include <gtest/gtest.h>

#include <vector>

// Writes the buffer's private state directly, so a case can start from any position without a
// history of commits.
struct VulkanStreamBufferTestAccess
{
  // A ring of the given size with no Vulkan buffer behind it.
  static void SetUp(VulkanStreamBuffer& sb, u32 size)
  {
    sb.m_size = size;
    sb.m_current_space = size;
  }
  static void SetPositions(VulkanStreamBuffer& sb, u32 offset, u32 gpu_position)
  {
    sb.m_current_offset = offset;
    sb.m_current_gpu_position = gpu_position;
  }
  // Entries are appended as given, so a case lists them from the oldest counter to the newest.
  static void Track(VulkanStreamBuffer& sb, u64 counter, u32 offset)
  {
    sb.m_tracked_fences.emplace_back(counter, offset);
  }
};

namespace
{

using Access = VulkanStreamBufferTestAccess;

// Waiting finishes at once by raising the completed counter, which never moves back, and the
// counter is noted so that tests can check which fences were waited for.
class FakeFences final : public VulkanStreamBuffer::FenceSource
{
public:
  u64 GetCurrentFenceCounter() const override { return current; }
  u64 GetCompletedFenceCounter() const override { return completed; }
  void WaitForFenceCounter(u64 counter) override
  {
    waits.push_back(counter);
    completed = std::max(completed, counter);
  }

  u64 current = 1;
  u64 completed = 0;
  std::vector<u64> waits;
};

} // namespace

TEST(VulkanStreamBuffer, ReservationTable)
{
  struct Case
  {
    const char* name;
    u32 offset, gpu_position;
    // (counter, offset) entries; the recording command buffer is counter 10, completed is 4.
    std::vector<std::pair<u64, u32>> tracked;
    u32 num_bytes, alignment;
    bool ok;
    u32 new_offset, new_space;
    std::vector<u64> waits;
  };
  // With 900 of 1000 written and the GPU at 400, a wrap to 0 leaves 400 - 0 - 1 = 399 bytes; the
  // byte held back keeps the write position from meeting the GPU's. Alignment counts on top of the
  // request: 50 bytes at 900 would end at 950, yet that row wraps. When the last tracked offset
  // equals the write position the ring is empty and restarts with all 1000.
  const Case cases[] = {
      {"fresh ring", 0, 0, {}, 100, 256, true, 0, 1000, {}},
      {"aligned after the write position", 10, 0, {{10, 10}}, 100, 64, true, 64, 936, {}},
      {"wraps behind the GPU", 900, 400, {{5, 900}}, 50, 100, true, 0, 399, {}},
      {"waits for the GPU to catch up", 900, 400, {{5, 900}}, 300, 100, true, 0, 1000, {5}},
      {"waits for the first entry that frees enough", 900, 400, {{5, 600}, {6, 900}}, 300, 100, true, 0, 599, {5}},
      {"GPU ahead: waits for it to move on", 300, 600, {{5, 900}}, 350, 50, true, 300, 599, {5}},
      {"GPU ahead with room", 300, 800, {{5, 900}}, 350, 50, true, 300, 499, {}},
      {"only the recording buffer could free it", 900, 400, {{10, 900}}, 300, 100, false, 900, 0, {}},
      {"nothing tracked and no room", 900, 400, {}, 300, 100, false, 900, 0, {}},
  };

  for (const Case& c : cases)
  {
    FakeFences fences;
    fences.current = 10;
    fences.completed = 4;
    VulkanStreamBuffer sb(&fences);
    Access::SetUp(sb, 1000);
    Access::SetPositions(sb, c.offset, c.gpu_position);
    for (const auto& [counter, offset] : c.tracked)
      Access::Track(sb, counter, offset);

    EXPECT_EQ(sb.ReserveMemory(c.num_bytes, c.alignment), c.ok) << c.name;
    EXPECT_EQ(sb.GetCurrentOffset(), c.new_offset) << c.name;
    // A refused request leaves the offset alone, and the space column of those rows is not
    // compared.
    if (c.ok)
    {
      EXPECT_EQ(sb.GetCurrentSpace(), c.new_space) << c.name;
    }
    // Counter 10 must not show up here: that command buffer is still being recorded, so a wait for
    // it could not end.
    EXPECT_EQ(fences.waits, c.waits) << c.name;
  }
}

TEST(VulkanStreamBuffer, ConsumedRingRestartsAtZero)
{
  FakeFences fences;
  VulkanStreamBuffer sb(&fences);
  Access::SetUp(sb, 1000);

  ASSERT_TRUE(sb.ReserveMemory(100, 4));
  sb.CommitMemory(100);
  ASSERT_TRUE(sb.ReserveMemory(50, 4));
  sb.CommitMemory(50);
  // Two commits in one command buffer share one entry, at the later offset.
  ASSERT_EQ(sb.GetTrackedFenceCount(), 1u);
  EXPECT_EQ(sb.GetTrackedFence(0), std::make_pair(u64{1}, u32{150}));

  // Recording moves on to buffer 2 and the GPU finishes buffer 1. Its entry at 150 is also the
  // write position, so nothing is in use and the ring starts over.
  fences.current = 2;
  fences.completed = 1;
  ASSERT_TRUE(sb.ReserveMemory(10, 4));
  EXPECT_EQ(sb.GetCurrentOffset(), 0u);
  EXPECT_EQ(sb.GetCurrentSpace(), 1000u);
  EXPECT_EQ(sb.GetTrackedFenceCount(), 0u);
}

// 2000 bytes cannot fit into 1000 however long one waits, so this ends the process instead of
// returning false. Console output is turned on inside the child, because the death test matches
// what the child prints to stderr.
TEST(VulkanStreamBufferDeathTest, OversizedRequestPanics)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        FakeFences fences;
        VulkanStreamBuffer sb(&fences);
        Access::SetUp(sb, 1000);
        Log::SetConsoleOutputParams(true, false);
        sb.ReserveMemory(2000, 4);
      },
      "Attempting to allocate 2000 bytes from a 1000 byte stream buffer(.|\n)*Stream buffer overflow");
}
