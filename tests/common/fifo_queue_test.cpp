/*
 * Runs the same checks over two queue templates, one holding its elements inside the object and
 * one on the heap, so that both must behave alike. The typed tests use a capacity of four 16-bit
 * values, small enough for head and tail to wrap after a few pushes. They check order, counts, raw
 * indices and copies. Two plain tests cover what differs: where the storage lives and what a
 * failed heap allocation does.
 */
#include "common/fifo_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

template<typename Q>
class FIFOQueueTest : public testing::Test
{
};

using QueueTypes = testing::Types<FIFOQueue<u16, 4>, HeapFIFOQueue<u16, 4>>;
TYPED_TEST_SUITE(FIFOQueueTest, QueueTypes);

TYPED_TEST(FIFOQueueTest, PushPopPeekAcrossWrap)
{
  TypeParam q;
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_FALSE(q.IsFull());
  EXPECT_EQ(q.GetSpace(), 4u);

  // Walk the head and tail past the end several times.
  u16 next_in = 0, next_out = 0;
  // Round one pushes four values and the other four rounds push three, since one is left over each
  // time. That makes 16 pushes, so both indices end back at slot 0.
  for (int round = 0; round < 5; round++)
  {
    while (!q.IsFull())
      q.Push(next_in++);
    EXPECT_EQ(q.GetSize(), 4u);
    EXPECT_EQ(q.GetSpace(), 0u);
    for (u32 i = 0; i < 4; i++)
      EXPECT_EQ(q.Peek(i), static_cast<u16>(next_out + i));
    EXPECT_EQ(q.Peek(), next_out);
    EXPECT_EQ(q.Pop(), next_out++);
    EXPECT_EQ(q.Pop(), next_out++);
    EXPECT_EQ(q.Pop(), next_out++);
    EXPECT_EQ(q.GetSize(), 1u);
  }
  EXPECT_EQ(q.Pop(), next_out++);
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_EQ(next_in, next_out);
  EXPECT_LT(q.GetHead(), 4u);
  EXPECT_EQ(q.GetHead(), q.GetTail());
}

TYPED_TEST(FIFOQueueTest, RangesAndRemoveWrap)
{
  TypeParam q;
  q.Push(100);
  q.Push(101);
  q.Push(102);
  q.Remove(2);
  q.RemoveOne();
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_EQ(q.GetHead(), 3u);

  const u16 in[] = {1, 2, 3, 4};
  q.PushRange(in, 4); // tail wraps from index 3
  EXPECT_TRUE(q.IsFull());
  EXPECT_EQ(q.GetBufferPointer()[3], 1);
  EXPECT_EQ(q.GetBufferPointer()[0], 2);

  u16 out[4] = {};
  q.PopRange(out, 3);
  EXPECT_EQ(std::vector<u16>(out, out + 3), (std::vector<u16>{1, 2, 3}));
  EXPECT_EQ(q.GetSize(), 1u);
  EXPECT_EQ(q.Peek(), 4);

  q.Clear();
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_EQ(q.GetHead(), 0u);
  EXPECT_EQ(q.GetTail(), 0u);
}

TYPED_TEST(FIFOQueueTest, DirectPositionAndCopy)
{
  TypeParam q;
  for (u16 i = 0; i < 4; i++)
    q.GetBufferPointer()[i] = static_cast<u16>(10 + i);
  // 6 % 4 gives head 2, so the three elements are slots 2, 3 and 0, holding 12, 13 and 10.
  q.SetPosition(6, 1, 3); // indices taken modulo the capacity
  EXPECT_EQ(q.GetHead(), 2u);
  EXPECT_EQ(q.Peek(0), 12);
  EXPECT_EQ(q.Peek(2), 10);

  TypeParam copy(q);
  EXPECT_EQ(copy.Pop(), 12);
  EXPECT_EQ(q.GetSize(), 3u);
  EXPECT_EQ(q.Peek(), 12);
  copy = q;
  EXPECT_EQ(copy.GetSize(), 3u);
  EXPECT_EQ(copy.Peek(1), 13);
}

TEST(FIFOQueue, StorageLivesInsideTheObject)
{
  EXPECT_GE(sizeof(FIFOQueue<u32, 192>), 192 * sizeof(u32));
  EXPECT_LT(sizeof(HeapFIFOQueue<u32, 192>), 192 * sizeof(u32));
}

namespace
{
struct Huge
{
  // At 1 GiB each, 2^28 elements need 2^58 bytes: the size still fits in 64 bits, but no allocator
  // can supply it.
  u8 bytes[1u << 30];
};
} // namespace

TEST(FIFOQueueDeathTest, HeapAllocationFailurePanics)
{
  // The threadsafe style starts the test program again for the child, which is why it sees the
  // changed ASAN_OPTIONS.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child is a fresh process: let the address sanitizer's allocator report failure instead of stopping.
  const char* old_options = std::getenv("ASAN_OPTIONS");
  // Copied first, because setenv() may invalidate the pointer that getenv() returned.
  const std::string saved = old_options ? old_options : "";
  setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "allocator_may_return_null=1").c_str(), 1);
  EXPECT_EXIT((HeapFIFOQueue<Huge, (1u << 28)>()), testing::KilledBySignal(SIGABRT),
              testing::HasSubstr("Panic triggered: 'Heap allocation failed' in function Allocate ("));
  if (old_options)
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
}
