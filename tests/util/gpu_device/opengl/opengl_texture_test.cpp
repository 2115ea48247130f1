/*
 * Runs textures, samplers, clears, resolves, pipelines and texture buffers through
 * software-rendered devices and compares the bytes read back. DeviceFixture creates and destroys
 * g_gpu_device, the global device that the tests draw with, and owns the shaders and the sampler
 * made from it. BackEndDrawTest puts the same draws through three APIs, while OpenGLTextureTest
 * looks inside the OpenGL device, pairing results with recorded GL calls and with state reached
 * through OpenGLDeviceTestAccess. A test's textures and pipelines are local variables, so they are
 * released before TearDown() destroys the device.
 */
#include "util/gpu_device/opengl/opengl_texture.h"

#include "common/error.h"

#include "util/gpu_device/opengl/opengl_device.h"
#include "util/gpu_device/shadergen.h"
#include "util/gpu_device/vulkan/vulkan_device.h"

#include "support/log_recorder.h"
#include "support/offscreen_gpu_device.h"
#include "support/opengl_device_access.h"
#include "support/opengl_test_support.h"
#include "support/screen_quad_pipeline.h"
#include "support/vulkan_device_access.h"
#include "support/vulkan_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{

// One parameter row of the suites below: the API to create, and the name that marks the row in
// test names and failure messages.
struct BackEnd
{
  // Becomes the suffix of the test name, so it must be unique within a suite and hold just
  // letters, digits and underscores, as GoogleTest demands.
  const char* name;
  RenderAPI api;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BackEnd. Without it a failing row would be printed as raw bytes.
void PrintTo(const BackEnd& be, std::ostream* os)
{
  *os << be.name;
}

// One device of the row's back end, drawing with the generated screen-quad and copy shaders.
class DeviceFixture
{
public:
  // Makes the global device first and then the shaders and the sampler, which need it. A false
  // return can leave g_gpu_device set, when a shader or the sampler failed after the device came
  // up; Destroy() clears up in that case too.
  bool Create(RenderAPI api)
  {
    // The variable lives in the process environment and outlasts a test, so the other rows remove
    // it and don't just leave it alone. It has to be settled before the device is created.
    if (api == RenderAPI::OpenGLES)
      setenv("PREFER_GLES_CONTEXT", "1", 1);
    else
      unsetenv("PREFER_GLES_CONTEXT");

    g_gpu_device = GPUDevice::CreateDeviceForAPI(api);
    if (!g_gpu_device)
      return false;
    if (api == RenderAPI::Vulkan)
      VulkanDeviceTestAccess::SetWindow(VulkanDevice::GetInstance(), 640, 480);

    Error error;
    if (!g_gpu_device->Create({}, {}, 18, true, GPUVSyncMode::Disabled, false, false, std::nullopt, 0, &error))
    {
      // The device never came up, so the object is dropped here without a call to its Destroy(),
      // and the fixture's Destroy() then finds a null pointer and skips it.
      ADD_FAILURE() << error.GetDescription();
      g_gpu_device.reset();
      return false;
    }

    const RenderAPI real_api = g_gpu_device->GetRenderAPI();
    EXPECT_EQ(real_api, api);
    // Shaders are generated for the API that the device reports. If that differs from the one
    // asked for, the check above has already failed the test, but the shader language still fits
    // the device.
    ShaderGen shadergen(real_api, ShaderGen::GetShaderLanguageForAPI(real_api), false, false);
    m_vs = g_gpu_device->CreateShader(GPUShaderStage::Vertex, shadergen.GetLanguage(),
                                      shadergen.GenerateScreenQuadVertexShader(), &error);
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns bool. The return value at the end carries the failure to SetUp().
    EXPECT_NE(m_vs, nullptr) << error.GetDescription();
    m_fs = g_gpu_device->CreateShader(GPUShaderStage::Fragment, shadergen.GetLanguage(),
                                      shadergen.GenerateCopyFragmentShader(), &error);
    EXPECT_NE(m_fs, nullptr) << error.GetDescription();
    m_nearest = g_gpu_device->CreateSampler(GPUSampler::GetNearestConfig());
    return (m_vs && m_fs && m_nearest);
  }

  // Releases what was made from the device before the device itself. It also copes with a Create()
  // that failed half way, since GoogleTest calls TearDown() even after a fatal failure in SetUp().
  void Destroy()
  {
    m_pipelines.clear();
    m_vs.reset();
    m_fs.reset();
    m_nearest.reset();
    if (g_gpu_device)
    {
      g_gpu_device->Destroy();
      g_gpu_device.reset();
    }
    unsetenv("PREFER_GLES_CONTEXT");
  }

  // Goes through the test access of whichever device is running, because each back end keeps its
  // own window size. The cast-like GetInstance() calls fit only while the device is of that API.
  void SetWindowSize(u32 width, u32 height)
  {
    if (g_gpu_device->GetRenderAPI() == RenderAPI::Vulkan)
      VulkanDeviceTestAccess::SetWindow(VulkanDevice::GetInstance(), width, height);
    else
      OpenGLDeviceTestAccess::SetWindow(OpenGLDevice::GetInstance(), width, height);
  }

  // Builds a pipeline that copies one texture to an RGBA8 target, with blending, depth state and
  // depth format left to the caller. The caller owns the result and must drop it before Destroy().
  // A failure is recorded and gives a null pointer, so callers that go on to use the pipeline
  // assert on it first.
  std::unique_ptr<GPUPipeline>
  MakeCopyPipeline(GPUPipeline::BlendState blend = GPUPipeline::BlendState::GetNoBlendingState(),
                   GPUPipeline::DepthState depth = GPUPipeline::DepthState::GetNoTestsState(),
                   GPUTexture::Format depth_format = GPUTexture::Format::Unknown)
  {
    GPUPipeline::GraphicsConfig config =
        ScreenQuadPipelineConfig(m_vs.get(), m_fs.get(), GPUPipeline::Layout::SingleTextureAndPushConstants,
                                 GPUTexture::Format::RGBA8, depth_format);
    config.depth = depth;
    config.blend = blend;
    Error error;
    std::unique_ptr<GPUPipeline> pl = g_gpu_device->CreatePipeline(config, &error);
    EXPECT_NE(pl, nullptr) << error.GetDescription();
    return pl;
  }

  // Made at the first draw and reused afterwards. The pointer stays owned by m_pipelines and is
  // valid until Destroy().
  GPUPipeline* CopyPipeline()
  {
    if (m_pipelines.empty())
      m_pipelines.push_back(MakeCopyPipeline());
    return m_pipelines.front().get();
  }

  std::vector<u8> DrawAndRead(GPUTexture* src, GPUTexture* dst, GPUSampler* sampler)
  {
    Draw(src, dst, sampler, CopyPipeline());
    return ReadOffscreenTexture(dst);
  }

  // Draws the whole of src over the whole of dst. The pipeline's layout must take push constants
  // and a single texture, as those from MakeCopyPipeline() do. The target stays bound afterwards.
  void Draw(GPUTexture* src, GPUTexture* dst, GPUSampler* sampler, GPUPipeline* pipeline)
  {
    g_gpu_device->SetRenderTarget(dst);
    // The viewport covers the full target, so with source and target of equal size and a nearest
    // sampler each texel is copied one to one.
    g_gpu_device->SetViewportAndScissor(0, 0, dst->GetWidth(), dst->GetHeight());
    g_gpu_device->SetPipeline(pipeline);
    // The whole source: offset 0, size 1.
    static constexpr float src_rect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    g_gpu_device->PushUniformBuffer(src_rect, sizeof(src_rect));
    g_gpu_device->SetTextureSampler(0, src, sampler);
    // Three vertices and no vertex buffer: the screen-quad vertex shader works out the corners of
    // one large triangle from the vertex number.
    g_gpu_device->Draw(3, 0);
  }

  std::unique_ptr<GPUShader> m_vs, m_fs;
  std::unique_ptr<GPUSampler> m_nearest;
  std::vector<std::unique_ptr<GPUPipeline>> m_pipelines;
};

// The same road through every back end: Vulkan on lavapipe, OpenGL and OpenGL ES on llvmpipe.
class BackEndDrawTest : public ::testing::TestWithParam<BackEnd>
{
protected:
  void SetUp() override
  {
    if (GetParam().api == RenderAPI::Vulkan)
      ASSERT_TRUE(HasLavapipeAndValidationLayers());
    else
      ASSERT_TRUE(HasLlvmpipeThroughEGL());
    ASSERT_TRUE(m_fixture.Create(GetParam().api));
  }

  void TearDown() override
  {
    // The device goes first and the Vulkan host context after it. Clearing the context is done in
    // the OpenGL rows as well, where no Vulkan device was made.
    m_fixture.Destroy();
    VulkanDevice::SetHostContext(std::nullopt);
  }

  // As members, the watchers are constructed before SetUp() creates the device and destroyed after
  // TearDown() has taken it down, so they span its whole life.
  ScopedVulkanValidationWatcher m_vk_watcher;
  ScopedGLDebugWatcher m_gl_watcher;
  DeviceFixture m_fixture;
};

} // namespace

// OpenGL counts window rows from the bottom and Vulkan from the top. Comparing the full pattern in
// each row of the suite makes sure that callers don't see this difference after an upload, a draw
// and a read-back.
TEST_P(BackEndDrawTest, UploadDrawAndReadBackGiveThePatternInTheSameRowOrder)
{
  const std::vector<u8> pattern = ExactPattern4x4();
  std::unique_ptr<GPUTexture> src = CreateOffscreenTexture(4, 4, GPUTexture::Format::RGBA8, pattern.data());
  std::unique_ptr<GPUTexture> dst =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(src && dst);

  EXPECT_EQ(m_fixture.DrawAndRead(src.get(), dst.get(), m_fixture.m_nearest.get()), pattern);
}

TEST_P(BackEndDrawTest, MagnificationAndMinificationFiltersFollowTheirBits)
{
  // The shared helper gets the drawing step as a function, so it needs to know nothing about the
  // fixture. The lambda holds this, which is fine because the helper is done before the test ends.
  ExpectFiltersFollowTheirBits([this](GPUTexture* src, GPUTexture* dst, GPUSampler* sampler)
                               { return m_fixture.DrawAndRead(src, dst, sampler); });
}

TEST_P(BackEndDrawTest, AnImGuiPassKeepsEveryAlphaByte)
{
  const std::vector<u8> pattern = ExactPattern4x4();
  std::unique_ptr<GPUTexture> src = CreateOffscreenTexture(4, 4, GPUTexture::Format::RGBA8, pattern.data());
  std::unique_ptr<GPUTexture> dst =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(src && dst);
  // The target must hold the known pattern before the ImGui pass, otherwise the check on what the
  // pass left behind would mean nothing. Hence a fatal assertion.
  ASSERT_EQ(m_fixture.DrawAndRead(src.get(), dst.get(), m_fixture.m_nearest.get()), pattern);

  // The window is given the size of the 4 by 4 target in place of the 640 by 480 that the Vulkan
  // row starts with.
  m_fixture.SetWindowSize(4, 4);
  ExpectImGuiPassBlendsOver(dst.get(), pattern);
}

// The lambda turns the row's name into the suffix, as in
// BackEnds/BackEndDrawTest.AnImGuiPassKeepsEveryAlphaByte/Vulkan; without it the rows would be
// numbered 0, 1 and 2.
INSTANTIATE_TEST_SUITE_P(BackEnds, BackEndDrawTest,
                         ::testing::Values(BackEnd{"Vulkan", RenderAPI::Vulkan}, BackEnd{"OpenGL", RenderAPI::OpenGL},
                                           BackEnd{"OpenGLES", RenderAPI::OpenGLES}),
                         [](const ::testing::TestParamInfo<BackEnd>& info) { return std::string(info.param.name); });

namespace
{

// The OpenGL device alone, desktop and ES, with its GL calls counted where a test asks.
class OpenGLTextureTest : public ::testing::TestWithParam<BackEnd>
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(HasLlvmpipeThroughEGL());
    ASSERT_TRUE(m_fixture.Create(GetParam().api));
  }

  void TearDown() override { m_fixture.Destroy(); }

  // Valid just between the fixture's Create() and Destroy().
  static OpenGLDevice& Dev() { return OpenGLDevice::GetInstance(); }

  ScopedGLDebugWatcher m_gl_watcher;
  DeviceFixture m_fixture;
};

// Picks the unpack-alignment entries out of the recorded glPixelStorei calls, in call order. Other
// settings, such as a row length, are left out, so the caller can count set and restore as a pair.
std::vector<std::pair<GLenum, GLint>> AlignmentStores()
{
  std::vector<std::pair<GLenum, GLint>> out;
  for (const auto& call : GLCallCounter::PixelStores())
  {
    if (call.first == GL_UNPACK_ALIGNMENT)
      out.push_back(call);
  }
  return out;
}

} // namespace

// OpenGL takes rows to start at multiples of the unpack alignment, which is 4 by default. A 3-byte
// row would be read as 4 bytes and the second row would begin one byte late, so an upload with a
// pitch of 3 has to switch to 1 and one with a pitch of 6 to 2. A pitch of 16 already fits.
TEST_P(OpenGLTextureTest, CreationUploadsSetTheUnpackAlignmentForTheirPitch)
{
  struct Case
  {
    u32 width;
    GPUTexture::Format format;
    // Bytes per row without padding: 3 texels of 1 byte, 3 of 2 bytes, 4 of 4 bytes.
    u32 pitch;
    GLint alignment; // 0: left at 4
  };
  static constexpr Case cases[] = {
      {3, GPUTexture::Format::R8, 3, 1},
      {3, GPUTexture::Format::RGB565, 6, 2},
      {4, GPUTexture::Format::RGBA8, 16, 0},
  };

  for (const Case& tc : cases)
  {
    SCOPED_TRACE(tc.pitch);
    const std::vector<u8> data(tc.pitch * 2, 0x5A);
    // Installing again starts the record afresh. Without it the two stores of the first case would
    // still be there for the second.
    GLCallCounter::Install();
    std::unique_ptr<GPUTexture> tex =
        g_gpu_device->CreateTexture(tc.width, 2, 1, 1, 1, GPUTexture::Type::Texture, tc.format, data.data(), tc.pitch);
    ASSERT_NE(tex, nullptr);
    // Taken before the read-back below, so that pixel stores made for reading can't be mixed in.
    const auto stores = AlignmentStores();
    if (tc.alignment == 0)
    {
      EXPECT_TRUE(stores.empty());
    }
    else
    {
      // The first store sets the alignment for the upload and the second puts it back to 4.
      ASSERT_EQ(stores.size(), 2u);
      EXPECT_EQ(stores[0].second, tc.alignment);
      EXPECT_EQ(stores[1].second, 4);
    }
    GLint alignment = 0;
    // Asks OpenGL itself as well: the setting belongs to the context, and a leftover 1 or 2 would
    // affect later uploads that count on 4.
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 4);
    EXPECT_EQ(ReadOffscreenTexture(tex.get()), data);
  }
}

TEST_P(OpenGLTextureTest, UpdatesStreamOrGoDirectAndCountTheirAlignedSize)
{
  OpenGLStreamBuffer* const stream = OpenGLDeviceTestAccess::UploadStream(Dev());
  ASSERT_NE(stream, nullptr);

  // 1024 x 300 RGBA8 is 1.2 MB, above the stream's 1 MiB chunk: it goes direct.
  constexpr u32 width = 1024, height = 300;
  // The row length is 4096 bytes, and 4096 * 13 is a multiple of 256, so the first term alone
  // would make all rows equal. Adding i / 4096, the row number, makes neighbouring rows differ and
  // a shifted row visible.
  std::vector<u8> data(width * height * 4);
  for (size_t i = 0; i < data.size(); i++)
    data[i] = static_cast<u8>(i * 13 + i / 4096);
  std::unique_ptr<GPUTexture> tex =
      g_gpu_device->CreateTexture(width, height, 1, 1, 1, GPUTexture::Type::Texture, GPUTexture::Format::RGBA8);
  ASSERT_NE(tex, nullptr);
  // 1228800 bytes against the chunk size. Should the chunk ever grow beyond that, this stops the
  // test before it checks the wrong path.
  ASSERT_GT(width * height * 4, stream->GetChunkSize());

  // The statistic is a running total, so both halves of the test compare the difference from a
  // value taken just before the update.
  const u64 streamed = GPUDevice::s_stats.buffer_streamed;
  ASSERT_TRUE(tex->Update(0, 0, width, height, data.data(), width * 4));
  EXPECT_EQ(GPUDevice::s_stats.buffer_streamed - streamed, u64{width * 4} * height);
  EXPECT_EQ(ReadOffscreenTexture(tex.get()), data);

  // A small update with an odd width goes through the stream, its rows padded to 64 bytes.
  const u64 streamed_small = GPUDevice::s_stats.buffer_streamed;
  const std::vector<u8> small(3 * 2 * 4, 0xC3);
  ASSERT_TRUE(tex->Update(5, 7, 3, 2, small.data(), 12));
  // Each row of 3 texels is 12 bytes, padded to 64, so two rows count as 128 although the caller
  // passed 24.
  EXPECT_EQ(GPUDevice::s_stats.buffer_streamed - streamed_small, 64u * 2);
  const std::vector<u8> px = ReadOffscreenTexture(tex.get());
  for (u32 y = 0; y < 2; y++)
  {
    for (u32 x = 0; x < 3; x++)
      EXPECT_EQ(px[((7 + y) * width + 5 + x) * 4], 0xC3);
  }
}

TEST_P(OpenGLTextureTest, MapRefusesRectanglesLayersAndLevelsOutOfRange)
{
  std::unique_ptr<GPUTexture> tex =
      g_gpu_device->CreateTexture(64, 64, 1, 1, 1, GPUTexture::Type::Texture, GPUTexture::Format::RGBA8);
  ASSERT_NE(tex, nullptr);
  void* map;
  u32 stride;
  // 60 + 8 = 68 is past the width of 64. The next two ask for index 1 of a texture that has a
  // single layer and a single level.
  EXPECT_FALSE(tex->Map(&map, &stride, 60, 0, 8, 8));
  EXPECT_FALSE(tex->Map(&map, &stride, 0, 0, 8, 8, 0, 1));
  EXPECT_FALSE(tex->Map(&map, &stride, 0, 0, 8, 8, 1, 0));

  // 56 + 8 and 60 + 4 both come to exactly 64, so this rectangle touches the far corner and is
  // still allowed.
  ASSERT_TRUE(tex->Map(&map, &stride, 56, 60, 8, 4));
  // A row holds 8 * 4 = 32 bytes but the mapping places rows 64 apart, so the writes below step by
  // the stride and fill just 32 bytes each.
  EXPECT_EQ(stride, 64u);
  for (u32 y = 0; y < 4; y++)
    std::memset(static_cast<u8*>(map) + y * stride, 0x77, 8 * 4);
  tex->Unmap();
  const std::vector<u8> px = ReadOffscreenTexture(tex.get());
  // Texel (63, 63) is the last one of the mapped rectangle. Texel (63, 59) is in the row right
  // above it and must be untouched.
  EXPECT_EQ(px[(63 * 64 + 63) * 4], 0x77);
  EXPECT_EQ(px[(59 * 64 + 63) * 4], 0x00);
}

TEST_P(OpenGLTextureTest, SixteenBitChannelsAndArrayLayersRoundTrip)
{
  // RGBA16 moves all of its bytes (desktop; ES stores it as half floats, which keep 0x3C00 exactly).
  const bool gles = (GetParam().api == RenderAPI::OpenGLES);
  // 0x3C00 is 1.0 as a half float, and 0x1234 has two different bytes, so a swap or a loss of one
  // of them would show.
  const u16 value = gles ? 0x3C00 : 0x1234;
  std::vector<u16> texels(2 * 2 * 4, value);
  std::unique_ptr<GPUTexture> tex16 = g_gpu_device->CreateTexture(2, 2, 1, 1, 1, GPUTexture::Type::Texture,
                                                                  GPUTexture::Format::RGBA16, texels.data(), 16);
  ASSERT_NE(tex16, nullptr);
  const std::vector<u8> px16 = ReadOffscreenTexture(tex16.get());
  ASSERT_EQ(px16.size(), texels.size() * 2);
  EXPECT_EQ(std::memcmp(px16.data(), texels.data(), px16.size()), 0);

  // An update of layer 1 lands in layer 1 and leaves layer 0 alone.
  std::unique_ptr<GPUTexture> array =
      g_gpu_device->CreateTexture(4, 4, 2, 1, 1, GPUTexture::Type::Texture, GPUTexture::Format::RGBA8);
  ASSERT_NE(array, nullptr);
  const std::vector<u8> zeros(4 * 4 * 4, 0x00), ones(4 * 4 * 4, 0xEE);
  ASSERT_TRUE(array->Update(0, 0, 4, 4, zeros.data(), 16, 0));
  // The last argument is the layer. Layer 0 was filled before this and is read after it, so a
  // write that strayed there would be noticed.
  ASSERT_TRUE(array->Update(0, 0, 4, 4, ones.data(), 16, 1));
  EXPECT_EQ(ReadOffscreenTexture(array.get(), 1), ones);
  EXPECT_EQ(ReadOffscreenTexture(array.get(), 0), zeros);
}

TEST_P(OpenGLTextureTest, ClearsOfBoundAndUnboundTargets)
{
  std::unique_ptr<GPUTexture> a =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  std::unique_ptr<GPUTexture> b =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(a && b);

  // Bound: cleared at once.
  g_gpu_device->SetRenderTarget(a.get());
  // Clear colours are packed with red in the lowest byte: 0xFF112233 becomes the bytes 33 22 11
  // FF.
  g_gpu_device->ClearRenderTarget(a.get(), 0xFF112233u);
  EXPECT_EQ(a->GetState(), GPUTexture::ContentState::Valid);

  // Unbound: cleared when next bound, whole and in every channel although the pipeline writes red only.
  GPUPipeline::BlendState red_only = GPUPipeline::BlendState::GetNoBlendingState();
  red_only.SetWriteMask(1);
  std::unique_ptr<GPUPipeline> masked = m_fixture.MakeCopyPipeline(red_only);
  ASSERT_NE(masked, nullptr);
  g_gpu_device->SetPipeline(masked.get());
  // A 1 by 1 scissor and a red-only mask are both in force when the clear is carried out. OpenGL
  // applies them to clears, so the device has to lift them for the clear and put them back.
  g_gpu_device->SetScissor(GSVector4i(0, 0, 1, 1));
  g_gpu_device->ClearRenderTarget(b.get(), 0x80402010u);
  EXPECT_EQ(b->GetState(), GPUTexture::ContentState::ClearPending);
  // Counting starts after the clear was asked for, so the single glClearBufferfv below belongs to
  // the binding.
  GLCallCounter::Install();
  g_gpu_device->SetRenderTargets(std::array<GPUTexture*, 1>{b.get()}.data(), 1, nullptr);
  EXPECT_EQ(b->GetState(), GPUTexture::ContentState::Valid);
  EXPECT_EQ(GLCallCounter::Count("glClearBufferfv"), 1u);
  // At least one call opens all channels and one restores the pipeline's mask.
  EXPECT_GE(GLCallCounter::Count("glColorMask"), 2u);
  EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));

  std::vector<u8> expected_b;
  for (u32 i = 0; i < 16; i++)
    expected_b.insert(expected_b.end(), {0x10, 0x20, 0x40, 0x80});
  EXPECT_EQ(ReadOffscreenTexture(b.get()), expected_b);
  std::vector<u8> expected_a;
  for (u32 i = 0; i < 16; i++)
    expected_a.insert(expected_a.end(), {0x33, 0x22, 0x11, 0xFF});
  EXPECT_EQ(ReadOffscreenTexture(a.get()), expected_a);
  masked.reset();
}

// A pending clear of an unbound target gives the clear colour by channel in every format, however wide its texels.
TEST_P(OpenGLTextureTest, PendingClearsGiveTheColourInEveryFormat)
{
  // A colour with red in its lowest byte, and the bytes that one texel of the format must then
  // hold in memory.
  struct Case
  {
    GPUTexture::Format format;
    u32 rgba8;
    std::vector<u8> texel;
    bool desktop_only;
  };
  // Lays four 16-bit values out as bytes in memory order. 0x3C00 stands for 1.0, so full red and
  // alpha are half(0x3C00, 0, 0, 0x3C00).
  const auto half = [](u16 r, u16 g, u16 b, u16 a)
  {
    std::vector<u8> out(8);
    const u16 v[] = {r, g, b, a};
    std::memcpy(out.data(), v, sizeof(v));
    return out;
  };
  const auto full = [](float r, float g, float b, float a)
  {
    std::vector<u8> out(16);
    const float v[] = {r, g, b, a};
    std::memcpy(out.data(), v, sizeof(v));
    return out;
  };
  // In the RGB565 row, 0xFFFF00FF is full red and blue without green. That packs to 0xF81F, stored
  // low byte first as 1F F8. BGRA8 takes the same colour as RGBA8 and shows red and blue
  // exchanged.
  const Case cases[] = {
      {GPUTexture::Format::RGBA8, 0x80402010u, {0x10, 0x20, 0x40, 0x80}, false},
      {GPUTexture::Format::BGRA8, 0x80402010u, {0x40, 0x20, 0x10, 0x80}, false},
      {GPUTexture::Format::RGB565, 0xFFFF00FFu, {0x1F, 0xF8}, false},
      {GPUTexture::Format::RGBA16F, 0xFF0000FFu, half(0x3C00, 0, 0, 0x3C00), true},
      {GPUTexture::Format::RGBA32F, 0xFFFF0000u, full(0.0f, 0.0f, 1.0f, 1.0f), true},
  };
  for (const Case& c : cases)
  {
    if (c.desktop_only && GetParam().api != RenderAPI::OpenGL)
      continue;
    SCOPED_TRACE(GPUTexture::GetFormatName(c.format));
    std::unique_ptr<GPUTexture> tex =
        g_gpu_device->CreateTexture(2, 2, 1, 1, 1, GPUTexture::Type::RenderTarget, c.format);
    ASSERT_NE(tex, nullptr);
    g_gpu_device->ClearRenderTarget(tex.get(), c.rgba8);
    ASSERT_EQ(tex->GetState(), GPUTexture::ContentState::ClearPending);
    std::vector<u8> expected;
    for (u32 i = 0; i < 4; i++)
      expected.insert(expected.end(), c.texel.begin(), c.texel.end());
    // The target has not been bound since the clear, so the read-back is what has to bring the
    // colour out.
    EXPECT_EQ(ReadOffscreenTexture(tex.get()), expected);
  }
}

TEST_P(OpenGLTextureTest, AResolveOfTheWholeDestinationDropsItsPendingClear)
{
  std::unique_ptr<GPUTexture> ms =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 4, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  std::unique_ptr<GPUTexture> dst =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(ms && dst);
  // Both clears are still pending when the resolve begins. The red one has to reach the samples
  // first, and the green one must not run afterwards, or the result would be green.
  g_gpu_device->ClearRenderTarget(ms.get(), 0xFF0000FFu);
  g_gpu_device->ClearRenderTarget(dst.get(), 0xFF00FF00u);

  GLCallCounter::Install();
  g_gpu_device->ResolveTextureRegion(dst.get(), 0, 0, 0, 0, ms.get(), 0, 0, 4, 4);
  EXPECT_EQ(dst->GetState(), GPUTexture::ContentState::Valid);
  std::vector<u8> expected;
  for (u32 i = 0; i < 16; i++)
    expected.insert(expected.end(), {0xFF, 0x00, 0x00, 0xFF});
  EXPECT_EQ(ReadOffscreenTexture(dst.get()), expected);
}

TEST_P(OpenGLTextureTest, TheStateMirrorSkipsWhatIsAlreadySet)
{
  std::unique_ptr<GPUTexture> a =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  std::unique_ptr<GPUTexture> b =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(a && b);
  GPUTexture* const targets[] = {a.get(), b.get()};

  // Made once; from then on binding the same pair twice binds it once.
  g_gpu_device->SetRenderTargets(targets, 2, nullptr);
  // Unbinding here makes the next binding a real change, which is the one call counted below.
  g_gpu_device->SetRenderTargets(nullptr, 0, nullptr);
  GLCallCounter::Install();
  g_gpu_device->SetRenderTargets(targets, 2, nullptr);
  g_gpu_device->SetRenderTargets(targets, 2, nullptr);
  EXPECT_EQ(GLCallCounter::Count("glBindFramebuffer"), 1u);
  const GLuint fbo = OpenGLDeviceTestAccess::CurrentFramebuffer(Dev());
  const size_t cached = OpenGLDeviceTestAccess::FramebufferCacheSize(Dev());
  g_gpu_device->SetRenderTargets(nullptr, 0, nullptr);
  // The feedback-loop flag must not lead to a second framebuffer: the same object comes back and
  // the cache doesn't grow.
  g_gpu_device->SetRenderTargets(targets, 2, nullptr, GPUPipeline::ColorFeedbackLoop);
  EXPECT_EQ(OpenGLDeviceTestAccess::CurrentFramebuffer(Dev()), fbo);
  EXPECT_EQ(OpenGLDeviceTestAccess::FramebufferCacheSize(Dev()), cached);

  // Blended, unblended, blended again: the factors are set once.
  GPUPipeline::BlendState blend = GPUPipeline::BlendState::GetAlphaBlendingState();
  std::unique_ptr<GPUPipeline> blended = m_fixture.MakeCopyPipeline(blend);
  std::unique_ptr<GPUPipeline> plain = m_fixture.MakeCopyPipeline();
  ASSERT_TRUE(blended && plain);
  GLCallCounter::Install();
  g_gpu_device->SetPipeline(blended.get());
  g_gpu_device->SetPipeline(plain.get());
  g_gpu_device->SetPipeline(blended.get());
  // The plain pipeline turns blending off and leaves the factors as they are, so the third switch
  // has just to turn it on again.
  EXPECT_EQ(GLCallCounter::Count("glBlendFuncSeparate"), 1u);

  // Depth "Always" without writes turns the test off; with writes it stays on.
  GPUPipeline::DepthState write_always = GPUPipeline::DepthState::GetAlwaysWriteState();
  std::unique_ptr<GPUPipeline> depth_write =
      m_fixture.MakeCopyPipeline(GPUPipeline::BlendState::GetNoBlendingState(), write_always, GPUTexture::Format::D16);
  std::unique_ptr<GPUPipeline> depth_off =
      m_fixture.MakeCopyPipeline(GPUPipeline::BlendState::GetNoBlendingState(),
                                 GPUPipeline::DepthState::GetNoTestsState(), GPUTexture::Format::D16);
  ASSERT_TRUE(depth_write && depth_off);
  g_gpu_device->SetPipeline(depth_write.get());
  // Read straight after SetPipeline(), without a draw, so the state must be applied when the
  // pipeline is set.
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  g_gpu_device->SetPipeline(depth_off.get());
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));

  // The targets are unbound before their textures go out of scope, since destroying a bound one
  // makes the device unbind it, as the next test shows.
  g_gpu_device->SetRenderTargets(nullptr, 0, nullptr);
}

TEST_P(OpenGLTextureTest, DestroyingABoundColourTargetKeepsTheDepthTarget)
{
  std::unique_ptr<GPUTexture> rt =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  std::unique_ptr<GPUTexture> ds =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::DepthStencil, GPUTexture::Format::D16);
  ASSERT_TRUE(rt && ds);
  g_gpu_device->SetRenderTarget(rt.get(), ds.get());
  const size_t cached = OpenGLDeviceTestAccess::FramebufferCacheSize(Dev());

  // The recorder must be in place before the reset, which is what writes the message.
  ScopedLogRecorder log;
  rt.reset();
  EXPECT_TRUE(log.Contains("Unbinding current RT"));
  // Searching for null finds a slot that was emptied but not removed; -1 means that no such slot
  // is left.
  EXPECT_EQ(Dev().IsRenderTargetBound(nullptr), -1);
  // The size is unchanged because the framebuffer with both targets goes and one with the depth
  // target alone takes its place.
  EXPECT_EQ(OpenGLDeviceTestAccess::FramebufferCacheSize(Dev()), cached);

  // Only the depth target is bound now, through a framebuffer of its own.
  std::unique_ptr<GPUTexture> probe =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  g_gpu_device->ClearDepth(ds.get(), 0.5f);
  // A bound depth target is cleared at once. ClearPending here would mean that the device had lost
  // track of the binding.
  EXPECT_EQ(ds->GetState(), GPUTexture::ContentState::Valid);
  g_gpu_device->SetRenderTargets(nullptr, 0, nullptr);
}

TEST_P(OpenGLTextureTest, TextureBuffersAndDownloadsFollowTheDriversLimits)
{
  // Larger than the storage-block limit: refused with the sizes.
  const s64 limit = OpenGLDevice::GetMaxShaderStorageBlockSize();
  ASSERT_TRUE(Dev().GetFeatures().texture_buffers_emulated_with_ssbo);
  // With the limit lowered to 1024, a buffer of 1024 16-bit values needs 2048 bytes and is
  // refused. The checks inside the block are not fatal, so the real limit is put back in any case
  // before the shader part.
  OpenGLDeviceTestAccess::SetMaxShaderStorageBlockSize(Dev(), 1024);
  {
    ScopedLogRecorder log;
    EXPECT_EQ(g_gpu_device->CreateTextureBuffer(GPUTextureBuffer::Format::UInt16, 1024), nullptr);
    EXPECT_TRUE(log.Contains("Buffer size of 2048 not supported, max is 1024"));
  }
  OpenGLDeviceTestAccess::SetMaxShaderStorageBlockSize(Dev(), limit);

  // A shader reads the 16-bit values back from where the last map put them.
  const bool gles = (GetParam().api == RenderAPI::OpenGLES);
  // The generator's version, which every shader of a program must share on ES.
  const RenderAPI api = g_gpu_device->GetRenderAPI();
  // The buffer holds two 16-bit values in each uint, so value i is in word i / 2, in the upper
  // half when i is odd. Column 3 with a base of 0 reads the upper half of data[1]. The low byte
  // goes to red and the high byte to green, so 0x1234 is drawn as 0x34 and 0x12, which an 8-bit
  // target keeps exactly.
  const std::string fs_source =
      std::string(ShaderGen::GetGLSLVersionString(api, ShaderGen::GetGLSLVersion(api)).c_str()) +
      (gles ? "\nprecision highp float;\nprecision highp int;\n" : "\n") +
      "layout(std140, binding = 0) uniform UBOBlock { uint u_base; };\n"
      "layout(std430, binding = 0) readonly buffer SSBO { uint data[]; };\n"
      "out vec4 o_col0;\n"
      "void main()\n"
      "{\n"
      "  uint i = u_base + uint(gl_FragCoord.x);\n"
      "  uint w = data[i >> 1];\n"
      "  uint v = ((i & 1u) != 0u) ? (w >> 16) : (w & 0xFFFFu);\n"
      "  o_col0 = vec4(float(v & 0xFFu) / 255.0, float(v >> 8) / 255.0, 0.0, 1.0);\n"
      "}\n";
  Error error;
  std::unique_ptr<GPUShader> fs = g_gpu_device->CreateShader(
      GPUShaderStage::Fragment, gles ? GPUShaderLanguage::GLSLES : GPUShaderLanguage::GLSL, fs_source, &error);
  ASSERT_NE(fs, nullptr) << error.GetDescription();
  std::unique_ptr<GPUPipeline> pipeline =
      g_gpu_device->CreatePipeline(ScreenQuadPipelineConfig(m_fixture.m_vs.get(), fs.get(),
                                                            GPUPipeline::Layout::SingleTextureBufferAndPushConstants),
                                   &error);
  ASSERT_NE(pipeline, nullptr) << error.GetDescription();
  ExpectTextureBufferValuesDrawn(pipeline.get());
  pipeline.reset();

  // With PBO uploads off, or on Intel's driver, downloads go to CPU memory and never need a flush.
  for (const bool intel : {false, true})
  {
    // Each pass turns on one of the two switches and clears the other, so either has to be enough
    // by itself.
    OpenGLDeviceTestAccess::SetPBOUploadsDisabled(Dev(), !intel);
    OpenGLDeviceTestAccess::SetAsyncDownloadDisabled(Dev(), intel);
    std::unique_ptr<GPUTexture> tex = g_gpu_device->CreateTexture(
        4, 4, 1, 1, 1, GPUTexture::Type::Texture, GPUTexture::Format::RGBA8, ExactPattern4x4().data(), 16);
    std::unique_ptr<GPUDownloadTexture> dl = g_gpu_device->CreateDownloadTexture(4, 4, GPUTexture::Format::RGBA8);
    ASSERT_TRUE(tex && dl);
    // The static_cast holds because this suite creates OpenGL devices only.
    EXPECT_FALSE(static_cast<OpenGLDownloadTexture*>(dl.get())->UsesPixelPackBuffer());
    dl->CopyFromTexture(0, 0, tex.get(), 0, 0, 4, 4, 0, 0, true);
    EXPECT_FALSE(dl->NeedsFlush());
  }
  // Both switches are cleared again so that the last part sees the normal path.
  OpenGLDeviceTestAccess::SetPBOUploadsDisabled(Dev(), false);
  OpenGLDeviceTestAccess::SetAsyncDownloadDisabled(Dev(), false);

  std::unique_ptr<GPUTexture> tex = g_gpu_device->CreateTexture(
      4, 4, 1, 1, 1, GPUTexture::Type::Texture, GPUTexture::Format::RGBA8, ExactPattern4x4().data(), 16);
  std::unique_ptr<GPUDownloadTexture> dl = g_gpu_device->CreateDownloadTexture(4, 4, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(tex && dl);
  // The pixel-pack path is expected if the driver has buffer storage in one of its three forms;
  // otherwise there is nothing to check here.
  if (GLAD_GL_VERSION_4_4 || GLAD_GL_ARB_buffer_storage || GLAD_GL_EXT_buffer_storage)
  {
    EXPECT_TRUE(static_cast<OpenGLDownloadTexture*>(dl.get())->UsesPixelPackBuffer());
    dl->CopyFromTexture(0, 0, tex.get(), 0, 0, 4, 4, 0, 0, true);
    // The copy is only queued at this point; Flush() completes it and clears the mark.
    EXPECT_TRUE(dl->NeedsFlush());
    dl->Flush();
    EXPECT_FALSE(dl->NeedsFlush());
  }
}

// No Vulkan row, because these tests call OpenGL directly and reach into OpenGLDevice.
INSTANTIATE_TEST_SUITE_P(Contexts, OpenGLTextureTest,
                         ::testing::Values(BackEnd{"OpenGL", RenderAPI::OpenGL},
                                           BackEnd{"OpenGLES", RenderAPI::OpenGLES}),
                         [](const ::testing::TestParamInfo<BackEnd>& info) { return std::string(info.param.name); });
