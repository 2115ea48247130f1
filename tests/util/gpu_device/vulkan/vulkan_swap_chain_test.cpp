/*
 * Checks the decisions taken before a swap chain is created: surface format, present mode, image
 * count, extent and queue sharing. The functions under test are called without a swap chain object
 * and work on plain structures, so tables of made-up surface capabilities are enough and no window
 * or device is needed. Where a choice falls back or fails, the recorded log is part of the
 * expected result.
 */
#include "util/gpu_device/vulkan/vulkan_swap_chain.h"

#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace
{

TEST(VulkanSwapChainTest, SurfaceFormatChoice)
{
  struct Case
  {
    const char* name;
    std::vector<VkFormat> available;
    // Empty when no format should be chosen.
    std::optional<VkFormat> expected;
  };
  // A lone VK_FORMAT_UNDEFINED means the surface has no preference. Surfaces that list just sRGB
  // formats are expected to give the UNORM format of the same channel order, so the chosen format
  // need not be in the list.
  const Case cases[] = {
      {"anything goes", {VK_FORMAT_UNDEFINED}, VK_FORMAT_R8G8B8A8_UNORM},
      {"rgba srgb only", {VK_FORMAT_R8G8B8A8_SRGB}, VK_FORMAT_R8G8B8A8_UNORM},
      {"bgra srgb only", {VK_FORMAT_B8G8R8A8_SRGB}, VK_FORMAT_B8G8R8A8_UNORM},
      {"rgba before bgra whatever the order",
       {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM},
       VK_FORMAT_R8G8B8A8_UNORM},
      {"565", {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_R5G6B5_UNORM_PACK16}, VK_FORMAT_R5G6B5_UNORM_PACK16},
      {"5551", {VK_FORMAT_R5G5B5A1_UNORM_PACK16}, VK_FORMAT_R5G5B5A1_UNORM_PACK16},
      {"nothing usable", {VK_FORMAT_A2B10G10R10_UNORM_PACK32}, std::nullopt},
  };

  for (const Case& tc : cases)
  {
    SCOPED_TRACE(tc.name);
    std::vector<VkSurfaceFormatKHR> formats;
    // The colour space offered is deliberately not the expected one, so sRGB in the result shows
    // that the function sets it and does not copy the entry.
    for (VkFormat format : tc.available)
      formats.push_back({format, VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT});

    ScopedLogRecorder log;
    const std::optional<VkSurfaceFormatKHR> chosen = VulkanSwapChain::SelectSurfaceFormat(formats);
    // Also guards the value() call below, which would throw on an empty expectation.
    ASSERT_EQ(chosen.has_value(), tc.expected.has_value());
    if (chosen.has_value())
    {
      EXPECT_EQ(chosen->format, tc.expected.value());
      EXPECT_EQ(chosen->colorSpace, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
      EXPECT_TRUE(log.GetMessages().empty());
    }
    else
    {
      const std::vector<ScopedLogRecorder::Message> messages = log.GetMessages();
      ASSERT_EQ(messages.size(), 2u);
      EXPECT_EQ(messages[0].text, "Failed to find a suitable format for swap chain buffers. Available formats were:");
      EXPECT_EQ(messages[0].level, LOGLEVEL_ERROR);
      // Formats are logged as numbers; 64 is VK_FORMAT_A2B10G10R10_UNORM_PACK32, the one format on
      // offer in the failing case.
      EXPECT_EQ(messages[1].text, "  64");
      EXPECT_EQ(messages[1].level, LOGLEVEL_ERROR);
    }
  }
}

TEST(VulkanSwapChainTest, PresentModeChoice)
{
  struct Case
  {
    GPUVSyncMode requested;
    std::vector<VkPresentModeKHR> available;
    VkPresentModeKHR expected_mode;
    GPUVSyncMode expected_vsync;
    const char* warning; // nullptr: none
  };
  // Disabled tries immediate, then mailbox, then FIFO, and gives one warning, for the last step
  // taken. Mailbox still counts as Disabled, but ending on FIFO changes the reported vsync mode to
  // FIFO as well. The row that requests FIFO while listing just mailbox expects FIFO without a
  // warning, since Vulkan obliges every surface to support it.
  const Case cases[] = {
      {GPUVSyncMode::Disabled,
       {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR},
       VK_PRESENT_MODE_IMMEDIATE_KHR,
       GPUVSyncMode::Disabled,
       nullptr},
      {GPUVSyncMode::Disabled,
       {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR},
       VK_PRESENT_MODE_MAILBOX_KHR,
       GPUVSyncMode::Disabled,
       "Immediate not supported for vsync-disabled, using mailbox."},
      {GPUVSyncMode::Disabled,
       {VK_PRESENT_MODE_FIFO_KHR},
       VK_PRESENT_MODE_FIFO_KHR,
       GPUVSyncMode::FIFO,
       "Mailbox not supported for vsync-disabled, using FIFO."},
      {GPUVSyncMode::FIFO, {VK_PRESENT_MODE_MAILBOX_KHR}, VK_PRESENT_MODE_FIFO_KHR, GPUVSyncMode::FIFO, nullptr},
      {GPUVSyncMode::Mailbox,
       {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR},
       VK_PRESENT_MODE_MAILBOX_KHR,
       GPUVSyncMode::Mailbox,
       nullptr},
      {GPUVSyncMode::Mailbox,
       {VK_PRESENT_MODE_FIFO_KHR},
       VK_PRESENT_MODE_FIFO_KHR,
       GPUVSyncMode::FIFO,
       "Mailbox not supported for vsync-mailbox, using FIFO."},
      {GPUVSyncMode::RelaxedFIFO,
       {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_FIFO_RELAXED_KHR},
       VK_PRESENT_MODE_FIFO_RELAXED_KHR,
       GPUVSyncMode::RelaxedFIFO,
       nullptr},
      {GPUVSyncMode::RelaxedFIFO,
       {VK_PRESENT_MODE_FIFO_KHR},
       VK_PRESENT_MODE_FIFO_KHR,
       GPUVSyncMode::FIFO,
       "Relaxed FIFO not supported, using FIFO."},
  };

  for (size_t i = 0; i < std::size(cases); i++)
  {
    const Case& tc = cases[i];
    // These rows have no name, so the index identifies a failing one.
    SCOPED_TRACE(i);
    ScopedLogRecorder log;
    // Passed by pointer and possibly changed, hence a copy that leaves the table's request alone.
    GPUVSyncMode vsync = tc.requested;
    // Starts as a value no row expects, so a mode that was never written is noticed.
    VkPresentModeKHR mode = VK_PRESENT_MODE_MAX_ENUM_KHR;
    VulkanSwapChain::SelectPresentMode(tc.available, &vsync, &mode);
    EXPECT_EQ(mode, tc.expected_mode);
    EXPECT_EQ(vsync, tc.expected_vsync);
    const std::vector<ScopedLogRecorder::Message> messages = log.GetMessages();
    if (tc.warning)
    {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].text, tc.warning);
      EXPECT_EQ(messages[0].level, LOGLEVEL_WARNING);
    }
    else
    {
      EXPECT_TRUE(messages.empty());
    }
  }
}

TEST(VulkanSwapChainTest, ImageCountAndExtent)
{
  struct CountCase
  {
    u32 min_count;
    u32 max_count;
    VkPresentModeKHR mode;
    u32 expected;
  };
  // Mailbox aims for three images and the other modes for two. The surface's minimum raises that,
  // 4 staying 4, and its maximum lowers it, so mailbox with a limit of 2 gets 2. A maximum of 0
  // means no limit and must not be used as a clamp.
  const CountCase counts[] = {
      {2, 0, VK_PRESENT_MODE_MAILBOX_KHR, 3}, {2, 0, VK_PRESENT_MODE_FIFO_KHR, 2},
      {4, 0, VK_PRESENT_MODE_FIFO_KHR, 4},    {4, 0, VK_PRESENT_MODE_MAILBOX_KHR, 4},
      {1, 2, VK_PRESENT_MODE_MAILBOX_KHR, 2}, {1, 8, VK_PRESENT_MODE_IMMEDIATE_KHR, 2},
  };
  for (const CountCase& tc : counts)
  {
    VkSurfaceCapabilitiesKHR caps = {};
    caps.minImageCount = tc.min_count;
    caps.maxImageCount = tc.max_count;
    EXPECT_EQ(VulkanSwapChain::SelectImageCount(caps, tc.mode), tc.expected)
        << tc.min_count << "-" << tc.max_count << " " << VulkanSwapChain::PresentModeToString(tc.mode);
  }

  struct ExtentCase
  {
    VkExtent2D current;
    u32 window_width, window_height;
    VkExtent2D expected;
  };
  // A current extent of UINT32_MAX is Vulkan's way of saying that the swap chain sets the size.
  // The window size is then clamped per axis to 16..4096: 8000 x 10 becomes 4096 x 16, and an
  // empty window becomes 16 x 16.
  const ExtentCase extents[] = {
      {{800, 600}, 1024, 768, {800, 600}},                // the surface decides
      {{UINT32_MAX, UINT32_MAX}, 1024, 768, {1024, 768}}, // the application decides
      {{UINT32_MAX, UINT32_MAX}, 8000, 10, {4096, 16}},   // clamped to the allowed range
      {{UINT32_MAX, UINT32_MAX}, 0, 0, {16, 16}},
  };
  for (const ExtentCase& tc : extents)
  {
    VkSurfaceCapabilitiesKHR caps = {};
    caps.currentExtent = tc.current;
    caps.minImageExtent = {16, 16};
    caps.maxImageExtent = {4096, 4096};
    const VkExtent2D extent = VulkanSwapChain::SelectExtent(caps, tc.window_width, tc.window_height);
    EXPECT_EQ(extent.width, tc.expected.width);
    EXPECT_EQ(extent.height, tc.expected.height);
  }
}

TEST(VulkanSwapChainTest, SharingFollowsTheQueueFamilies)
{
  std::array<u32, 2> families = {};
  VkSwapchainCreateInfoKHR ci = {};
  // Equal family indices need no sharing, so the index list stays empty.
  VulkanSwapChain::SetSharingMode(&ci, &families, 0, 0);
  EXPECT_EQ(ci.imageSharingMode, VK_SHARING_MODE_EXCLUSIVE);
  EXPECT_EQ(ci.queueFamilyIndexCount, 0u);
  EXPECT_EQ(ci.pQueueFamilyIndices, nullptr);

  VulkanSwapChain::SetSharingMode(&ci, &families, 0, 2);
  EXPECT_EQ(ci.imageSharingMode, VK_SHARING_MODE_CONCURRENT);
  ASSERT_EQ(ci.queueFamilyIndexCount, 2u);
  // The structure points into the caller's array instead of holding a copy, so families has to
  // live until the swap chain has been created from ci.
  ASSERT_EQ(ci.pQueueFamilyIndices, families.data());
  EXPECT_EQ(families[0], 0u);
  EXPECT_EQ(families[1], 2u);
}

// These window types are expected to yield a null surface quietly, without an error in the log and
// without a layer being set on the window.
TEST(VulkanSwapChainTest, NoWindowKindGivesASurface)
{
  for (WindowInfo::Type type : {WindowInfo::Type::Surfaceless, WindowInfo::Type::MacOS})
  {
    ScopedLogRecorder log;
    int view = 0;
    WindowInfo wi;
    wi.type = type;
    // Points at a real variable, so a missing view cannot be the reason for the null surface.
    wi.view = &view;
    EXPECT_EQ(VulkanSwapChain::CreateVulkanSurface(VK_NULL_HANDLE, VK_NULL_HANDLE, &wi),
              static_cast<VkSurfaceKHR>(VK_NULL_HANDLE));
    EXPECT_EQ(wi.layer, nullptr);
    EXPECT_TRUE(log.GetMessages().empty());
  }
}

TEST(VulkanSwapChainTest, PresentModeNames)
{
  EXPECT_STREQ(VulkanSwapChain::PresentModeToString(VK_PRESENT_MODE_FIFO_RELAXED_KHR),
               "VK_PRESENT_MODE_FIFO_RELAXED_KHR");
  EXPECT_STREQ(VulkanSwapChain::PresentModeToString(VK_PRESENT_MODE_SHARED_CONTINUOUS_REFRESH_KHR),
               "VK_PRESENT_MODE_SHARED_CONTINUOUS_REFRESH_KHR");
  // A value outside the known modes still gives a printable string, never a null pointer.
  EXPECT_STREQ(VulkanSwapChain::PresentModeToString(static_cast<VkPresentModeKHR>(77)), "UNKNOWN_VK_PRESENT_MODE");
}

} // namespace
