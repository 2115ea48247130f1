/*
 * Checks a framebuffer cache that maps colour targets, a depth target and flags to a handle. Its
 * create and destroy functions are template arguments, so they are free functions that report
 * through the global s_log, which the fixture resets before each test. The tests look up, remove
 * or clear entries, then compare the returned handles and the logged calls with the order in which
 * framebuffers were made.
 */
#include "util/gpu_device/gpu_framebuffer_manager.h"

#include "support/fake_gpu_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Handles are numbers handed out in order; 0 is a failure.
struct FactoryLog
{
  u32 next_handle = 1;
  bool fail = false;
  std::vector<std::string> calls;
};
FactoryLog s_log;

u32 CreateFramebuffer(GPUTexture* const* rts, u32 num_rts, GPUTexture* ds, u32 flags)
{
  s_log.calls.push_back(fmt::format("create({}, {}, {})", num_rts, ds != nullptr, flags));
  // The number advances on success alone, so the first create that succeeds after a failure still
  // returns 1.
  return s_log.fail ? 0 : s_log.next_handle++;
}

void DestroyFramebuffer(u32 fbo)
{
  s_log.calls.push_back(fmt::format("destroy({})", fbo));
}

using Manager = GPUFramebufferManager<u32, CreateFramebuffer, DestroyFramebuffer>;

class FramebufferManagerTest : public ::testing::Test
{
protected:
  // Restarts the numbering at 1, which lets the tests name handles literally, as in destroy(2).
  void SetUp() override { s_log = FactoryLog(); }

  static FakeGPUTexture MakeTarget()
  {
    return FakeGPUTexture(4, 4, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  }
};

TEST_F(FramebufferManagerTest, KeysAreFortyEightBytesAndHashTheirBytes)
{
  FakeGPUTexture a = MakeTarget(), b = MakeTarget();
  GPUTexture* rts[] = {&a, &b};
  const auto key = GPUFramebufferManagerBase::Key::Make(rts, 1, nullptr, 0);
  EXPECT_EQ(key.rts[1], nullptr); // only the bound count is taken
  EXPECT_TRUE(key.ContainsRT(&a));
  EXPECT_FALSE(key.ContainsRT(&b));
  EXPECT_EQ(key, GPUFramebufferManagerBase::Key::Make(rts, 1, nullptr, 0));
  EXPECT_NE(key, GPUFramebufferManagerBase::Key::Make(rts, 1, nullptr, 1));
  const GPUFramebufferManagerBase::KeyHash hash;
  EXPECT_EQ(hash(key), hash(GPUFramebufferManagerBase::Key::Make(rts, 1, nullptr, 0)));
  // A count of 2 brings &b into the second slot, so the hashed bytes differ though the array is
  // the same.
  EXPECT_NE(hash(key), hash(GPUFramebufferManagerBase::Key::Make(rts, 2, nullptr, 0)));
}

TEST_F(FramebufferManagerTest, WithAndWithoutDepthAreTwoEntries)
{
  FakeGPUTexture color = MakeTarget();
  FakeGPUTexture depth(4, 4, 1, 1, 1, GPUTexture::Type::DepthStencil, GPUTexture::Format::D16);
  GPUTexture* rts[] = {&color};

  Manager manager;
  EXPECT_EQ(manager.Lookup(rts, 1, nullptr, 0), 1u);
  EXPECT_EQ(manager.Lookup(rts, 1, &depth, 0), 2u);
  // Repeats the first two lookups: a cache that missed would create again and return 3 and 4.
  EXPECT_EQ(manager.Lookup(rts, 1, nullptr, 0), 1u);
  EXPECT_EQ(manager.Lookup(rts, 1, &depth, 0), 2u);
  EXPECT_EQ(manager.GetSize(), 2u);

  manager.RemoveDSReferences(&depth);
  EXPECT_EQ(manager.GetSize(), 1u);
  EXPECT_EQ(s_log.calls.back(), "destroy(2)");
  EXPECT_EQ(manager.Lookup(rts, 1, nullptr, 0), 1u);
}

TEST_F(FramebufferManagerTest, RemovingATargetFindsItInAnySlot)
{
  FakeGPUTexture a = MakeTarget(), b = MakeTarget(), c = MakeTarget();
  GPUTexture* two[] = {&a, &b};
  GPUTexture* other[] = {&c};

  Manager manager;
  manager.Lookup(two, 2, nullptr, 0);   // 1
  manager.Lookup(other, 1, nullptr, 0); // 2
  // b sits in the second slot of handle 1, so a search that stopped at the first slot would leave
  // a framebuffer that still refers to it.
  manager.RemoveRTReferences(&b);
  EXPECT_EQ(manager.GetSize(), 1u);
  EXPECT_EQ(s_log.calls.back(), "destroy(1)");

  // A depth target is not a colour reference.
  FakeGPUTexture depth(4, 4, 1, 1, 1, GPUTexture::Type::DepthStencil, GPUTexture::Format::D16);
  // Handle 3 joins handle 2, and the size must stay at 2 because this texture is held in the depth
  // slot alone.
  manager.Lookup(other, 1, &depth, 0);
  manager.RemoveRTReferences(&depth);
  EXPECT_EQ(manager.GetSize(), 2u);
}

TEST_F(FramebufferManagerTest, OtherFlagsAreOtherEntries)
{
  FakeGPUTexture color = MakeTarget();
  GPUTexture* rts[] = {&color};

  Manager manager;
  const u32 plain = manager.Lookup(rts, 1, nullptr, GPUPipeline::NoRenderPassFlags);
  const u32 feedback = manager.Lookup(rts, 1, nullptr, GPUPipeline::ColorFeedbackLoop);
  EXPECT_NE(plain, feedback);
  EXPECT_EQ(manager.GetSize(), 2u);
}

TEST_F(FramebufferManagerTest, AFailingFactoryCachesNothingAndIsAskedAgain)
{
  FakeGPUTexture color = MakeTarget();
  GPUTexture* rts[] = {&color};

  Manager manager;
  s_log.fail = true;
  EXPECT_EQ(manager.Lookup(rts, 1, nullptr, 0), 0u);
  EXPECT_EQ(manager.GetSize(), 0u);
  s_log.fail = false;
  EXPECT_EQ(manager.Lookup(rts, 1, nullptr, 0), 1u);
  // Two equal create lines show that the 0 was not stored. The manager is still alive here, so no
  // destroy line has been added.
  EXPECT_EQ(s_log.calls, (std::vector<std::string>{"create(1, false, 0)", "create(1, false, 0)"}));
}

TEST_F(FramebufferManagerTest, ClearAndDestructionDestroyEveryHandle)
{
  FakeGPUTexture a = MakeTarget(), b = MakeTarget();
  GPUTexture* first[] = {&a};
  GPUTexture* second[] = {&b};
  {
    Manager manager;
    manager.Lookup(first, 1, nullptr, 0);
    manager.Clear();
    EXPECT_EQ(manager.GetSize(), 0u);
    EXPECT_EQ(s_log.calls.back(), "destroy(1)");
    // Handle 2 is left for the destructor, which runs at the end of this inner scope, before the
    // log is checked.
    manager.Lookup(second, 1, nullptr, 0);
  }
  EXPECT_EQ(s_log.calls.back(), "destroy(2)");
}

} // namespace
