/*
 * Runs uploads, draws, copies, transitions and readbacks on a real Vulkan device and compares
 * texels, counters and log lines with exact expectations. The fixture creates the device anew for
 * each test, and the suite is repeated with optional extensions switched off, so the same
 * expectations hold for the different render pass and descriptor paths. Most tests go through one
 * copy pipeline that draws a source texture over a target. Others swap a global Vulkan function
 * pointer for a recording one and must put it back, or reset the shared statistics just before the
 * calls they count.
 */
#include "util/gpu_device/vulkan/vulkan_texture.h"

#include "common/error.h"

#include "util/gpu_device/vulkan/vulkan_device.h"
#include "util/gpu_device/vulkan/vulkan_pipeline.h"

#include "support/glslang_spirv.h"
#include "support/log_recorder.h"
#include "support/offscreen_gpu_device.h"
#include "support/screen_quad_pipeline.h"
#include "support/vulkan_device_access.h"
#include "support/vulkan_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace
{

using Access = VulkanDeviceTestAccess;

// A full-screen triangle from the vertex index, texture coordinates 0..1 over the target.
constexpr const char* SCREEN_QUAD_VS = R"(#version 450
layout(location = 0) out vec2 v_tex0;
void main()
{
  v_tex0 = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  gl_Position = vec4(v_tex0 * 2.0 - 1.0, 0.0, 1.0);
}
)";

// With source and target of the same size, pixel centres fall on texel centres, (0 + 0.5) / 4 =
// 0.125 in a 4-wide pair, so nearest sampling copies the texels exactly.
constexpr const char* COPY_FS = R"(#version 450
layout(set = 0, binding = 0) uniform sampler2D samp0;
layout(location = 0) in vec2 v_tex0;
layout(location = 0) out vec4 o_col0;
void main()
{
  o_col0 = texture(samp0, v_tex0);
}
)";

// Compiles GLSL first; a stage other than vertex is treated as fragment. Failures are recorded
// without stopping the test, so the result may be null.
std::unique_ptr<GPUShader> MakeShader(GPUShaderStage stage, const char* source)
{
  const std::vector<u32> spv =
      CompileGLSLToSPIRV((stage == GPUShaderStage::Vertex) ? GLSLANG_STAGE_VERTEX : GLSLANG_STAGE_FRAGMENT, source);
  DynamicHeapArray<u8> binary;
  Error error;
  std::unique_ptr<GPUShader> shader = Access::CreateShaderFromSource(
      VulkanDevice::GetInstance(), stage, GPUShaderLanguage::SPV,
      std::string_view(reinterpret_cast<const char*>(spv.data()), spv.size() * sizeof(u32)), &binary, &error);
  EXPECT_NE(shader, nullptr) << error.GetDescription();
  // The binary handed back should be as long as the SPIR-V that went in.
  EXPECT_EQ(binary.size(), spv.size() * sizeof(u32));
  return shader;
}

// One device setup to run the whole suite on.
struct Paths
{
  const char* name;
  bool no_dynamic_rendering;
  bool no_push_descriptors;
};

// Test names stay the same from one discovery to the next.
void PrintTo(const Paths& paths, std::ostream* os)
{
  *os << paths.name;
}

// Holds the device and the objects shared by the tests. The copy pipeline is built on first use,
// the shaders and the nearest sampler in SetUp.
class VulkanDrawTest : public ::testing::TestWithParam<Paths>
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(HasLavapipeAndValidationLayers());
    // Has to come before Create, since device extensions are chosen when the device is created.
    // The setting is static and outlives the device.
    VulkanDevice::SetExtensionsDisabledForTesting(GetParam().no_dynamic_rendering, GetParam().no_push_descriptors);
    g_gpu_device = GPUDevice::CreateDeviceForAPI(RenderAPI::Vulkan);
    ASSERT_NE(g_gpu_device, nullptr);
    Access::SetWindow(Dev(), 640, 480);
    Error error;
    ASSERT_TRUE(g_gpu_device->Create({}, {}, 0, true, GPUVSyncMode::Disabled, false, false, std::nullopt, 0, &error))
        << error.GetDescription();
    // Without this check a switch that had no effect would go unnoticed, and the runs would all
    // test the same path.
    EXPECT_EQ(Dev().GetOptionalExtensions().vk_khr_dynamic_rendering, !GetParam().no_dynamic_rendering);

    m_vs = MakeShader(GPUShaderStage::Vertex, SCREEN_QUAD_VS);
    m_fs = MakeShader(GPUShaderStage::Fragment, COPY_FS);
    m_nearest = g_gpu_device->CreateSampler(GPUSampler::GetNearestConfig());
    ASSERT_TRUE(m_vs && m_fs && m_nearest);
  }

  // Runs even when SetUp stopped early, hence the test of g_gpu_device. Objects made by the device
  // are released before the device is destroyed.
  void TearDown() override
  {
    m_pipeline.reset();
    m_vs.reset();
    m_fs.reset();
    m_nearest.reset();
    if (g_gpu_device)
    {
      g_gpu_device->Destroy();
      g_gpu_device.reset();
    }
    // Restores the static switches, so devices created by later tests get their extensions again.
    VulkanDevice::SetExtensionsDisabledForTesting(false, false);
  }

  // Usable just while the fixture's device exists.
  static VulkanDevice& Dev() { return VulkanDevice::GetInstance(); }

  // The pipeline is cached, so format counts on the first call in a test; later calls return the
  // same pipeline whatever they pass.
  GPUPipeline* CopyPipeline(GPUTexture::Format format = GPUTexture::Format::RGBA8)
  {
    if (m_pipeline)
      return m_pipeline.get();

    Error error;
    m_pipeline = g_gpu_device->CreatePipeline(
        ScreenQuadPipelineConfig(m_vs.get(), m_fs.get(), GPUPipeline::Layout::SingleTextureAndPushConstants, format),
        &error);
    EXPECT_NE(m_pipeline, nullptr) << error.GetDescription();
    return m_pipeline.get();
  }

  // Draws src over the whole of dst with the copy shader and reads dst back.
  std::vector<u8> DrawAndRead(GPUTexture* src, GPUTexture* dst, GPUSampler* sampler)
  {
    // The target is not cleared here, so a caller can prepare its contents beforehand. A null src
    // is allowed and leaves slot 0 empty.
    g_gpu_device->SetRenderTarget(dst);
    g_gpu_device->SetViewportAndScissor(0, 0, dst->GetWidth(), dst->GetHeight());
    g_gpu_device->SetPipeline(CopyPipeline());
    g_gpu_device->SetTextureSampler(0, src, sampler);
    g_gpu_device->Draw(3, 0);
    return Read(dst);
  }

  static std::vector<u8> Read(GPUTexture* tex) { return ReadOffscreenTexture(tex); }

  ScopedVulkanValidationWatcher m_watcher;
  std::unique_ptr<GPUShader> m_vs, m_fs;
  std::unique_ptr<GPUSampler> m_nearest;
  std::unique_ptr<GPUPipeline> m_pipeline;
};

} // namespace

TEST_P(VulkanDrawTest, UploadDrawAndReadBackGiveThePattern)
{
  const std::vector<u8> pattern = ExactPattern4x4();
  std::unique_ptr<GPUTexture> src = CreateOffscreenTexture(4, 4, GPUTexture::Format::RGBA8, pattern.data());
  std::unique_ptr<GPUTexture> dst =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(src && dst);

  EXPECT_EQ(DrawAndRead(src.get(), dst.get(), m_nearest.get()), pattern);
}

// The shared check supplies the textures and samplers and gets this device's way of drawing as a
// callback.
TEST_P(VulkanDrawTest, MagnificationFilterFollowsItsKeyBit)
{
  ExpectFiltersFollowTheirBits([this](GPUTexture* src, GPUTexture* dst, GPUSampler* sampler)
                               { return DrawAndRead(src, dst, sampler); });
}

TEST_P(VulkanDrawTest, EmptySlotSamplesTheNullTexture)
{
  std::unique_ptr<GPUTexture> dst =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(dst);
  // White beforehand, so the zeros expected below, alpha included, can only come from the draw.
  g_gpu_device->ClearRenderTarget(dst.get(), 0xFFFFFFFFu);
  EXPECT_EQ(DrawAndRead(nullptr, dst.get(), m_nearest.get()), std::vector<u8>(64, 0x00));
}

TEST_P(VulkanDrawTest, ClearThenDrawIsOneLoadOpClearPass)
{
  const std::vector<u8> pattern = ExactPattern4x4();
  std::unique_ptr<GPUTexture> src = CreateOffscreenTexture(4, 4, GPUTexture::Format::RGBA8, pattern.data());
  std::unique_ptr<GPUTexture> dst =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(src && dst);
  // Builds the pipeline ahead of time, so its creation falls outside the counted stretch.
  CopyPipeline();

  GPUDevice::ResetStatistics();
  // The clear is kept pending and becomes the load operation of the pass that the draw begins. A
  // clear done on its own would show up as a second render pass.
  g_gpu_device->ClearRenderTarget(dst.get(), 0xFF0000FFu);
  g_gpu_device->SetRenderTarget(dst.get());
  g_gpu_device->SetViewportAndScissor(0, 0, 4, 4);
  g_gpu_device->SetPipeline(CopyPipeline());
  g_gpu_device->SetTextureSampler(0, src.get(), m_nearest.get());
  g_gpu_device->Draw(3, 0);
  EXPECT_EQ(GPUDevice::s_stats.num_render_passes, 1u);
  EXPECT_EQ(GPUDevice::s_stats.num_draws, 1u);
  EXPECT_EQ(dst->GetState(), GPUTexture::ContentState::Valid);
  // The pattern replaces the red clear colour completely.
  EXPECT_EQ(Read(dst.get()), pattern);
}

TEST_P(VulkanDrawTest, CopiesOfClearedTexturesForwardTheClear)
{
  std::unique_ptr<GPUTexture> a =
      g_gpu_device->CreateTexture(256, 256, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  std::unique_ptr<GPUTexture> b =
      g_gpu_device->CreateTexture(256, 256, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(a && b);

  GPUDevice::ResetStatistics();
  g_gpu_device->ClearRenderTarget(a.get(), 0xFF804020u);
  // The source holds nothing but a pending clear and the copy covers the whole target, so it is
  // enough to hand the colour on; no copy is recorded.
  g_gpu_device->CopyTextureRegion(b.get(), 0, 0, 0, 0, a.get(), 0, 0, 0, 0, 256, 256);
  EXPECT_EQ(GPUDevice::s_stats.num_copies, 0u);
  EXPECT_EQ(b->GetState(), GPUTexture::ContentState::ClearPending);
  EXPECT_EQ(b->GetClearColor(), 0xFF804020u);

  // Onto a target cleared to the same colour: nothing either.
  g_gpu_device->CopyTextureRegion(b.get(), 0, 0, 0, 0, a.get(), 0, 0, 0, 0, 16, 16);
  EXPECT_EQ(GPUDevice::s_stats.num_copies, 0u);

  // A partial copy of a real texture commits the clear and copies.
  g_gpu_device->ClearRenderTarget(b.get(), 0xFF000000u);
  g_gpu_device->CopyTextureRegion(b.get(), 0, 0, 0, 0, a.get(), 0, 0, 0, 0, 16, 16);
  EXPECT_EQ(GPUDevice::s_stats.num_copies, 1u);
  EXPECT_EQ(b->GetState(), GPUTexture::ContentState::Valid);
  const std::vector<u8> px = Read(b.get());
  // Red sits in the lowest byte of the packed colour, so 0xFF804020 reads back as 20 40 80 FF.
  EXPECT_EQ(std::vector<u8>(px.begin(), px.begin() + 4), (std::vector<u8>{0x20, 0x40, 0x80, 0xFF}));
  // Texel (20, 20) lies outside the copied 16 x 16 corner and must show b's own clear colour; its
  // byte offset is (20 * 256 + 20) * 4 = 20560.
  const size_t outside = (20 * 256 + 20) * 4;
  EXPECT_EQ(std::vector<u8>(px.begin() + outside, px.begin() + outside + 4), (std::vector<u8>{0, 0, 0, 0xFF}));
}

TEST_P(VulkanDrawTest, UploadsPickTheirBuffersAndKeepClearsRight)
{
  std::unique_ptr<GPUTexture> big =
      g_gpu_device->CreateTexture(1024, 512, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  std::unique_ptr<GPUTexture> small =
      g_gpu_device->CreateTexture(511, 448, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(big && small);
  EXPECT_TRUE(static_cast<VulkanTexture*>(big.get())->HasDedicatedAllocation());
  EXPECT_FALSE(static_cast<VulkanTexture*>(small.get())->HasDedicatedAllocation());

  // Above half of the upload ring: a staging buffer of its own, the ring stays where it was.
  std::unique_ptr<GPUTexture> huge =
      g_gpu_device->CreateTexture(4096, 2100, 1, 1, 1, GPUTexture::Type::Texture, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(huge);
  // 4096 * 2100 * 4 is 34,406,400 bytes.
  std::vector<u8> data(4096u * 2100u * 4u, 0x80);
  const u32 ring_offset = Dev().GetTextureUploadBuffer().GetCurrentOffset();
  EXPECT_TRUE(huge->Update(0, 0, 4096, 2100, data.data(), 4096 * 4));
  // An unmoved offset shows that the upload did not pass through the ring.
  EXPECT_EQ(Dev().GetTextureUploadBuffer().GetCurrentOffset(), ring_offset);

  // Mapping half the ring or more fails.
  void* map;
  u32 stride;
  // 2048 rows make 4096 * 2048 * 4 = 33,554,432 bytes. Map has no staging buffer to fall back on,
  // so callers must be ready for false, while Update takes the larger upload above.
  EXPECT_FALSE(huge->Map(&map, &stride, 0, 0, 4096, 2048));

  // All of a cleared target updated: the clear goes. Part of it: the clear comes first.
  std::unique_ptr<GPUTexture> rt =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(rt);
  const std::vector<u8> pattern = ExactPattern4x4();
  // If the pending white survived the full update, it would later wipe out the pattern.
  g_gpu_device->ClearRenderTarget(rt.get(), 0xFFFFFFFFu);
  ASSERT_TRUE(rt->Update(0, 0, 4, 4, pattern.data(), 16));
  EXPECT_EQ(rt->GetState(), GPUTexture::ContentState::Valid);
  EXPECT_EQ(Read(rt.get()), pattern);

  g_gpu_device->ClearRenderTarget(rt.get(), 0xFFFFFFFFu);
  // Two texels of one row, 8 bytes; the pitch of 16 still describes a full source row. The other
  // 56 bytes have to stay white, which needs the clear to be carried out before the upload.
  ASSERT_TRUE(rt->Update(0, 0, 2, 1, pattern.data(), 16));
  std::vector<u8> expected(64, 0xFF);
  std::copy(pattern.begin(), pattern.begin() + 8, expected.begin());
  EXPECT_EQ(Read(rt.get()), expected);
}

TEST_P(VulkanDrawTest, SamplerCacheAndBorderColours)
{
  GPUSampler::Config config = GPUSampler::GetNearestConfig();
  config.SetAddressU(GPUSampler::AddressMode::ClampToBorder);
  // Core Vulkan offers a few fixed border colours, and this grey is not among them. Creation is
  // expected to fail with a message instead of choosing a near colour.
  config.SetBorderColor(0x80808080u);
  ScopedLogRecorder log;
  EXPECT_EQ(g_gpu_device->CreateSampler(config), nullptr);
  EXPECT_TRUE(log.Contains("Unsupported border color: 80808080"));

  GPUSampler::Config a = GPUSampler::GetNearestConfig();
  GPUSampler::Config b = a;
  b.SetBorderColor(0x12345678u);
  // Equal configurations share one sampler. The second pair differs in border colour alone, which
  // must be enough to keep the two apart.
  EXPECT_EQ(Dev().GetSampler(a), Dev().GetSampler(a));
  EXPECT_NE(Dev().GetSampler(a), Dev().GetSampler(b));
}

TEST_P(VulkanDrawTest, FlushSubmitsOnceAndDestroyedTargetsAreUnbound)
{
  std::unique_ptr<GPUTexture> rt =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  std::unique_ptr<GPUTexture> ds =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::DepthStencil, GPUTexture::Format::D32F);
  ASSERT_TRUE(rt && ds);
  std::unique_ptr<GPUDownloadTexture> dl = g_gpu_device->CreateDownloadTexture(4, 4, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(dl);

  // Read before the copy is recorded, so it is the counter that the flush has to see completed.
  const u64 counter = Dev().GetCurrentFenceCounter();
  dl->CopyFromTexture(0, 0, rt.get(), 0, 0, 4, 4, 0, 0, true);
  EXPECT_TRUE(dl->NeedsFlush());
  dl->Flush();
  EXPECT_GE(Dev().GetCompletedFenceCounter(), counter);
  const u64 after = Dev().GetCurrentFenceCounter();
  // Nothing is outstanding any more, so a second flush must not submit again; an unmoved counter
  // shows that.
  dl->Flush();
  EXPECT_EQ(Dev().GetCurrentFenceCounter(), after);

  g_gpu_device->SetRenderTarget(rt.get(), ds.get());
  ScopedLogRecorder log;
  // The device keeps pointers to its bound targets, so destroying a bound texture has to unbind it
  // first. The log line is the visible sign of that.
  rt.reset();
  EXPECT_TRUE(log.Contains("Unbinding current RT"));
  ds.reset();
  EXPECT_TRUE(log.Contains("Unbinding current DS"));
}

// The last set turns off both extensions, so push descriptors are not tested off on their own. The
// names become part of the test names and must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Paths, VulkanDrawTest,
                         ::testing::Values(Paths{"DynamicRendering", false, false}, Paths{"RenderPasses", true, false},
                                           Paths{"NoPushDescriptors", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace
{

// Puts itself in front of the global vkCmdPipelineBarrier pointer and notes the new layout of each
// image barrier. The members are static because the replacement has to be a plain function
// pointer, which a capturing lambda cannot become. Install and Remove must alternate: a second
// Install would save the hook as the real function, and the hook would then call itself without
// end.
struct BarrierCounter
{
  static inline PFN_vkCmdPipelineBarrier real;
  static inline std::vector<VkImageLayout> new_layouts;
  static void Install()
  {
    new_layouts.clear();
    real = Vulkan::vkCmdPipelineBarrier;
    Vulkan::vkCmdPipelineBarrier = [](VkCommandBuffer cb, VkPipelineStageFlags src, VkPipelineStageFlags dst,
                                      VkDependencyFlags flags, u32 nmb, const VkMemoryBarrier* mb, u32 nbb,
                                      const VkBufferMemoryBarrier* bb, u32 nib, const VkImageMemoryBarrier* ib)
    {
      for (u32 i = 0; i < nib; i++)
        new_layouts.push_back(ib[i].newLayout);
      // Passed on unchanged, so the command buffer still gets its barriers.
      real(cb, src, dst, flags, nmb, mb, nbb, bb, nib, ib);
    };
  }
  static void Remove() { Vulkan::vkCmdPipelineBarrier = real; }
};

} // namespace

TEST_P(VulkanDrawTest, LayoutTransitionsAndCopiesWithinOneTexture)
{
  std::unique_ptr<GPUTexture> tex =
      g_gpu_device->CreateTexture(8, 8, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(tex);
  VulkanTexture* const vt = static_cast<VulkanTexture*>(tex.get());

  BarrierCounter::Install();
  // TransferSelf is both source and target of a copy, so staying in it still needs a barrier to
  // order one copy's write before the next one's read. Two calls therefore give two barriers.
  vt->TransitionToLayout(VulkanTexture::Layout::TransferSelf);
  vt->TransitionToLayout(VulkanTexture::Layout::TransferSelf);
  EXPECT_EQ(BarrierCounter::new_layouts.size(), 2u);
  BarrierCounter::new_layouts.clear();
  // Going from one read-only use to the same one needs no ordering, so the second call adds
  // nothing.
  vt->TransitionToLayout(VulkanTexture::Layout::ShaderReadOnly);
  vt->TransitionToLayout(VulkanTexture::Layout::ShaderReadOnly);
  EXPECT_EQ(BarrierCounter::new_layouts.size(), 1u);

  // Each copy within the texture is preceded by a barrier of its own.
  BarrierCounter::new_layouts.clear();
  g_gpu_device->CopyTextureRegion(tex.get(), 4, 0, 0, 0, tex.get(), 0, 0, 0, 0, 4, 4);
  g_gpu_device->CopyTextureRegion(tex.get(), 0, 4, 0, 0, tex.get(), 0, 0, 0, 0, 4, 4);
  // The hook is global, so it is taken out as soon as the copies are recorded.
  BarrierCounter::Remove();
  EXPECT_EQ(BarrierCounter::new_layouts,
            (std::vector<VkImageLayout>{VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL}));
}

TEST_P(VulkanDrawTest, InvalidatingTheBoundDepthTargetKeepsThePass)
{
  const std::vector<u8> pattern = ExactPattern4x4();
  std::unique_ptr<GPUTexture> src = CreateOffscreenTexture(4, 4, GPUTexture::Format::RGBA8, pattern.data());
  std::unique_ptr<GPUTexture> rt =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  std::unique_ptr<GPUTexture> ds =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::DepthStencil, GPUTexture::Format::D32F);
  ASSERT_TRUE(src && rt && ds);

  std::unique_ptr<GPUPipeline> pipeline = g_gpu_device->CreatePipeline(
      ScreenQuadPipelineConfig(m_vs.get(), m_fs.get(), GPUPipeline::Layout::SingleTextureAndPushConstants,
                               GPUTexture::Format::RGBA8, GPUTexture::Format::D32F),
      nullptr);
  ASSERT_TRUE(pipeline);

  // Leaves a pending clear on the depth target, which the first draw turns into valid contents.
  g_gpu_device->ClearDepth(ds.get(), 1.0f);
  g_gpu_device->SetRenderTarget(rt.get(), ds.get());
  g_gpu_device->SetViewportAndScissor(0, 0, 4, 4);
  g_gpu_device->SetPipeline(pipeline.get());
  g_gpu_device->SetTextureSampler(0, src.get(), m_nearest.get());
  // Reset after the setup, so the counts further down cover the two draws and nothing else.
  GPUDevice::ResetStatistics();
  g_gpu_device->Draw(3, 0);
  ASSERT_TRUE(Dev().InRenderPass());

  // Ending the pass just to drop the depth contents would cost a second pass; the call is expected
  // to change neither the pass nor the state while the target is in use.
  g_gpu_device->InvalidateRenderTarget(ds.get());
  EXPECT_TRUE(Dev().InRenderPass());
  EXPECT_EQ(ds->GetState(), GPUTexture::ContentState::Valid);

  // The same targets again record nothing.
  g_gpu_device->SetRenderTarget(rt.get(), ds.get());
  g_gpu_device->Draw(3, 0);
  // One pass for two draws shows that setting the same targets again did not restart it.
  EXPECT_EQ(GPUDevice::s_stats.num_render_passes, 1u);
  EXPECT_EQ(GPUDevice::s_stats.num_draws, 2u);

  // A destroyed colour target is unbound, the depth target stays.
  ScopedLogRecorder log;
  rt.reset();
  EXPECT_TRUE(log.Contains("Unbinding current RT"));
  EXPECT_EQ(Access::CurrentDepthTarget(Dev()), ds.get());
  pipeline.reset();
}

TEST_P(VulkanDrawTest, SamplerLodRangeAndTextureBufferPositions)
{
  // Static, so the lambda can reach them without a capture and still convert to a Vulkan function
  // pointer.
  static PFN_vkCreateSampler s_real;
  static float s_max_lod;
  s_real = Vulkan::vkCreateSampler;
  Vulkan::vkCreateSampler = [](VkDevice d, const VkSamplerCreateInfo* ci, const VkAllocationCallbacks* cb, VkSampler* s)
  {
    s_max_lod = ci->maxLod;
    return s_real(d, ci, cb, s);
  };
  GPUSampler::Config config = GPUSampler::GetLinearConfig();
  // Makes the configuration differ from the stock linear one. A sampler that is already cached
  // would not reach the hook.
  config.SetAddressV(GPUSampler::AddressMode::Repeat);
  EXPECT_NE(Dev().GetSampler(config), VK_NULL_HANDLE);
  Vulkan::vkCreateSampler = s_real;
  // With a maximum of 0, Vulkan would treat every lookup as magnification and the minification
  // filter would never be used; a small positive limit avoids that.
  EXPECT_EQ(s_max_lod, 0.25f);

  std::unique_ptr<GPUTextureBuffer> tb = g_gpu_device->CreateTextureBuffer(GPUTextureBuffer::Format::UInt16, 4096);
  ASSERT_TRUE(tb);
  u16* map = static_cast<u16*>(tb->Map(100));
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(tb->GetCurrentPosition(), 0u);
  tb->Unmap(100);
  tb->Map(50);
  // Positions count elements, not bytes: after 100 values of 16 bits the next mapping starts at
  // 100, not at 200.
  EXPECT_EQ(tb->GetCurrentPosition(), 100u);
  tb->Unmap(50);
}

TEST_P(VulkanDrawTest, HostMemoryImportCoversWholePages)
{
  ASSERT_TRUE(Dev().GetOptionalExtensions().vk_ext_external_memory_host);
  void* const pages = std::aligned_alloc(4096, 4096 * 3);
  ASSERT_NE(pages, nullptr);
  // Starts 96 bytes before a page boundary, so 100 bytes reach into the second page. The import
  // has to cover both pages, 8192 bytes, and report 4000 as the place of the data within them.
  u8* const data = static_cast<u8*>(pages) + 4000;

  ScopedLogRecorder log;
  VkDeviceMemory memory;
  VkBuffer buffer;
  VkDeviceSize offset;
  ASSERT_TRUE(Dev().TryImportHostMemory(data, 100, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &memory, &buffer, &offset));
  EXPECT_EQ(offset, 4000u);
  bool covered = false;
  for (const auto& msg : log.GetMessages())
    covered |= msg.text.starts_with("Imported 100 byte buffer covering 8192 bytes at ");
  EXPECT_TRUE(covered);
  // The buffer and its memory are handed to the device, which destroys them later; the test does
  // not free them itself.
  Dev().DeferBufferDestruction(buffer, memory);

  // A download texture over caller memory: the copy lands there.
  std::unique_ptr<GPUTexture> rt =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(rt);
  g_gpu_device->ClearRenderTarget(rt.get(), 0xFF0080FFu);
  // 8192 bytes from offset 4000 end at 12192, inside the 12288 allocated. The pitch of 16 is one
  // row of four texels.
  std::unique_ptr<GPUDownloadTexture> dl =
      g_gpu_device->CreateDownloadTexture(4, 4, GPUTexture::Format::RGBA8, data, 4096 * 2, 16);
  ASSERT_TRUE(dl);
  EXPECT_TRUE(dl->IsImported());
  dl->CopyFromTexture(0, 0, rt.get(), 0, 0, 4, 4, 0, 0, true);
  EXPECT_TRUE(dl->ReadTexels(0, 0, 4, 4, data, 16));
  // 0xFF0080FF with red in the lowest byte.
  EXPECT_EQ(std::vector<u8>(data, data + 4), (std::vector<u8>{0xFF, 0x80, 0x00, 0xFF}));
  // The import refers to these pages, so the texture is released and the GPU drained before the
  // memory is freed.
  dl.reset();
  g_gpu_device->ExecuteAndWaitForGPUIdle();
  std::free(pages);
}

TEST_P(VulkanDrawTest, ExhaustedUniformRingSubmitsAndTheFrameStaysRight)
{
  const std::vector<u8> pattern = ExactPattern4x4();
  std::unique_ptr<GPUTexture> src = CreateOffscreenTexture(4, 4, GPUTexture::Format::RGBA8, pattern.data());
  std::unique_ptr<GPUTexture> dst =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(src && dst);

  ScopedLogRecorder log;
  // Each round uses up 65536 bytes. The limit of 200 rounds, 13,107,200 bytes in all, keeps the
  // loop finite should the message never appear.
  for (u32 i = 0; i < 200 && !log.Contains("Executing command buffer due to 'out of uniform space'"); i++)
  {
    void* map = g_gpu_device->MapUniformBuffer(65536);
    // Mapping has to succeed in the round that runs out too: the device submits, waits for space
    // and carries on.
    ASSERT_NE(map, nullptr);
    g_gpu_device->UnmapUniformBuffer(65536);
  }
  EXPECT_TRUE(log.Contains("Executing command buffer due to 'out of uniform space'"));
  // Drawing after the forced submission shows that the new command buffer gets the state it needs.
  EXPECT_EQ(DrawAndRead(src.get(), dst.get(), m_nearest.get()), pattern);
}

namespace
{

// Samples slot 1 of the multi-texture set: draws with it allocate a set per draw without push descriptors.
constexpr const char* MULTI_FS = R"(#version 450
layout(set = 0, binding = 0) uniform sampler2D samp0;
layout(set = 0, binding = 1) uniform sampler2D samp1;
layout(location = 0) in vec2 v_tex0;
layout(location = 0) out vec4 o_col0;
void main()
{
  o_col0 = texture(samp1, v_tex0) + texture(samp0, v_tex0) * 0.0;
}
)";

} // namespace

TEST_P(VulkanDrawTest, ManyMultiTextureDrawsOutgrowThePerFramePool)
{
  const std::vector<u8> pattern = ExactPattern4x4();
  std::unique_ptr<GPUTexture> src = CreateOffscreenTexture(4, 4, GPUTexture::Format::RGBA8, pattern.data());
  // Created without data. The shader multiplies slot 0 by 0.0, and RGBA8 texels are finite numbers
  // whatever they hold, so this texture cannot affect the result.
  std::unique_ptr<GPUTexture> other =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::Texture, GPUTexture::Format::RGBA8);
  std::unique_ptr<GPUTexture> dst =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  std::unique_ptr<GPUShader> fs = MakeShader(GPUShaderStage::Fragment, MULTI_FS);
  ASSERT_TRUE(src && other && dst && fs);

  std::unique_ptr<GPUPipeline> pipeline = g_gpu_device->CreatePipeline(
      ScreenQuadPipelineConfig(m_vs.get(), fs.get(), GPUPipeline::Layout::MultiTextureAndPushConstants), nullptr);
  ASSERT_TRUE(pipeline);

  g_gpu_device->SetRenderTarget(dst.get());
  g_gpu_device->SetViewportAndScissor(0, 0, 4, 4);
  g_gpu_device->SetPipeline(pipeline.get());
  for (u32 i = 0; i < 3000; i++)
  {
    // Changing slot 0 makes every draw need a new set.
    g_gpu_device->SetTextureSampler(0, (i & 1) ? other.get() : src.get(), m_nearest.get());
    // Slot 1 keeps the source in each draw, so the last draw leaves the pattern just as the first
    // does.
    g_gpu_device->SetTextureSampler(1, src.get(), m_nearest.get());
    g_gpu_device->Draw(3, 0);
  }
  // lavapipe hands out sets past a pool's maximum, so whether the pool ran out is not seen here; the result is.
  EXPECT_EQ(Read(dst.get()), pattern);
  pipeline.reset();
}

TEST_P(VulkanDrawTest, FullBarrierDrawsSplitIntoPrimitives)
{
  const std::vector<u8> pattern = ExactPattern4x4();
  std::unique_ptr<GPUTexture> src = CreateOffscreenTexture(4, 4, GPUTexture::Format::RGBA8, pattern.data());
  std::unique_ptr<GPUTexture> dst =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(src && dst);

  GPUPipeline::GraphicsConfig config = ScreenQuadPipelineConfig(m_vs.get(), m_fs.get());
  // The pipeline and the render target are given the same feedback flag, so both describe the same
  // kind of pass.
  config.render_pass_flags = GPUPipeline::ColorFeedbackLoop;
  std::unique_ptr<GPUPipeline> pipeline = g_gpu_device->CreatePipeline(config, nullptr);
  ASSERT_TRUE(pipeline);
  EXPECT_EQ(static_cast<VulkanPipeline*>(pipeline.get())->GetVerticesPerPrimitive(), 3u);

  // The same triangle twice, so the second primitive repeats the first and the picture stays the
  // pattern. No vertex buffer is involved; the indices reach the shader as gl_VertexIndex.
  static constexpr u16 indices[] = {0, 1, 2, 0, 1, 2};
  g_gpu_device->SetRenderTarget(dst.get(), nullptr, GPUPipeline::ColorFeedbackLoop);
  g_gpu_device->SetViewportAndScissor(0, 0, 4, 4);
  g_gpu_device->SetPipeline(pipeline.get());
  g_gpu_device->SetTextureSampler(0, src.get(), m_nearest.get());
  u32 base_index;
  // Returns where the indices landed in the shared index buffer; the draw has to start from there.
  g_gpu_device->UploadIndexBuffer(indices, 6, &base_index);
  GPUDevice::ResetStatistics();
  g_gpu_device->DrawIndexedWithBarrier(6, base_index, 0, GPUDevice::DrawBarrier::Full);
  // Six indices at three per triangle make two primitives, each with its own barrier and its own
  // draw.
  EXPECT_EQ(GPUDevice::s_stats.num_barriers, 2u);
  EXPECT_EQ(GPUDevice::s_stats.num_draws, 2u);
  EXPECT_EQ(Read(dst.get()), pattern);
  pipeline.reset();
}

namespace
{

// Element i of a 16-bit texture buffer, from the position the buffer was mapped at, as red (low) and green (high).
constexpr const char* TEXTURE_BUFFER_FS = R"(#version 450
layout(std430, set = 0, binding = 0) readonly buffer Texels { uint words[]; };
layout(push_constant) uniform PushConstants { uint base; };
layout(location = 0) in vec2 v_tex0;
layout(location = 0) out vec4 o_col0;
void main()
{
  uint index = base + uint(gl_FragCoord.x);
  uint word = words[index >> 1];
  uint value = ((index & 1u) != 0u) ? (word >> 16) : (word & 0xFFFFu);
  o_col0 = vec4(float(value & 0xFFu) / 255.0, float(value >> 8) / 255.0, 0.0, 1.0);
}
)";

} // namespace

// The shader takes 16-bit values from 32-bit words: with base 100, the pixel at x = 1 reads index
// 101, which is the upper half of word 50. A value of 0x1234 would come out as red 0x34 and green
// 0x12.
TEST_P(VulkanDrawTest, ShadersReadTextureBufferValues)
{
  // The shader declares a storage buffer, so it fits the pipeline layout just when texture buffers
  // are emulated that way.
  ASSERT_TRUE(g_gpu_device->GetFeatures().texture_buffers_emulated_with_ssbo);
  std::unique_ptr<GPUShader> fs = MakeShader(GPUShaderStage::Fragment, TEXTURE_BUFFER_FS);
  ASSERT_TRUE(fs);
  std::unique_ptr<GPUPipeline> pipeline = g_gpu_device->CreatePipeline(
      ScreenQuadPipelineConfig(m_vs.get(), fs.get(), GPUPipeline::Layout::SingleTextureBufferAndPushConstants),
      nullptr);
  ASSERT_TRUE(pipeline);
  ExpectTextureBufferValuesDrawn(pipeline.get());
  pipeline.reset();
}

TEST_P(VulkanDrawTest, ImGuiPassBlendsColourAndKeepsAlpha)
{
  const std::vector<u8> pattern = ExactPattern4x4();
  std::unique_ptr<GPUTexture> src = CreateOffscreenTexture(4, 4, GPUTexture::Format::RGBA8, pattern.data());
  std::unique_ptr<GPUTexture> dst =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(src && dst);
  // Puts known contents under the ImGui pass. The blending check compares against this pattern, so
  // the test stops if it is not there.
  ASSERT_EQ(DrawAndRead(src.get(), dst.get(), m_nearest.get()), pattern);

  // Shrinks the window from the fixture's 640 x 480 to the size of the target before the ImGui
  // pass is drawn.
  Access::SetWindow(Dev(), 4, 4);
  ExpectImGuiPassBlendsOver(dst.get(), pattern);
}
