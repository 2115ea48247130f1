/*
 * Sends the same textures through upload, draw and read-back on Vulkan, OpenGL and OpenGL ES and
 * expects the same bytes from each. DeviceFixture owns the device's shaders, sampler and
 * pipelines, and the parameterised fixture creates and destroys it around each test. A test makes
 * its source and target textures, draws one into the other and compares what Read() returns. The
 * textures are locals of the test body, so they are gone before the device is.
 */
#include "util/opengl_texture.h"

#include "common/error.h"

#include "util/opengl_device.h"
#include "util/shadergen.h"
#include "util/vulkan_device.h"

#include "support/log_recorder.h"
#include "support/opengl_device_access.h"
#include "support/opengl_test_support.h"
#include "support/vulkan_device_access.h"
#include "support/vulkan_test_support.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{

struct BackEnd
{
  const char* name;
  RenderAPI api;
};

// GoogleTest finds this by its name and argument type and prints the row's name instead of its raw
// bytes.
void PrintTo(const BackEnd& be, std::ostream* os)
{
  *os << be.name;
}

// Only values that every rasteriser gives exactly.
std::vector<u8> Pattern4x4()
{
  // The index works out as (2 * texel + channel) % 3, so texel 0 is 00 80 FF 00 and texel 1 is FF
  // 00 80 FF. Swapped channels show at once. Rows 0 and 3 are alike, but rows 1 and 2 differ, so
  // an image that is upside down is noticed as well.
  static constexpr u8 values[] = {0x00, 0x80, 0xFF};
  std::vector<u8> pattern(4 * 4 * 4);
  for (size_t i = 0; i < pattern.size(); i++)
    pattern[i] = values[(i * 7 + i / 4) % 3];
  return pattern;
}

// One device of the row's back end, drawing with the generated screen-quad and copy shaders.
class DeviceFixture
{
public:
  bool Create(RenderAPI api)
  {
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
      ADD_FAILURE() << error.GetDescription();
      g_gpu_device.reset();
      return false;
    }

    const RenderAPI real_api = g_gpu_device->GetRenderAPI();
    EXPECT_EQ(real_api, api);
    // The shader language follows the API that the device reports, so one generator serves all
    // rows.
    ShaderGen shadergen(real_api, ShaderGen::GetShaderLanguageForAPI(real_api), false, false);
    m_vs = g_gpu_device->CreateShader(GPUShaderStage::Vertex, shadergen.GetLanguage(),
                                      shadergen.GenerateScreenQuadVertexShader(), &error);
    EXPECT_NE(m_vs, nullptr) << error.GetDescription();
    m_fs = g_gpu_device->CreateShader(GPUShaderStage::Fragment, shadergen.GetLanguage(),
                                      shadergen.GenerateCopyFragmentShader(), &error);
    EXPECT_NE(m_fs, nullptr) << error.GetDescription();
    m_nearest = g_gpu_device->CreateSampler(GPUSampler::GetNearestConfig());
    return (m_vs && m_fs && m_nearest);
  }

  // Pipelines, shaders and the sampler were made by the device and have to go before it. Also
  // works after a failed Create(), when some or all of them are null.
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

  void SetWindowSize(u32 width, u32 height)
  {
    if (g_gpu_device->GetRenderAPI() == RenderAPI::Vulkan)
      VulkanDeviceTestAccess::SetWindow(VulkanDevice::GetInstance(), width, height);
    else
      OpenGLDeviceTestAccess::SetWindow(OpenGLDevice::GetInstance(), width, height);
  }

  // The target format is fixed to RGBA8, so the pipeline fits only such targets. Blending and
  // depth tests are off unless asked for.
  std::unique_ptr<GPUPipeline>
  MakeCopyPipeline(GPUPipeline::BlendState blend = GPUPipeline::BlendState::GetNoBlendingState(),
                   GPUPipeline::DepthState depth = GPUPipeline::DepthState::GetNoTestsState(),
                   GPUTexture::Format depth_format = GPUTexture::Format::Unknown)
  {
    GPUPipeline::GraphicsConfig config = {};
    config.layout = GPUPipeline::Layout::SingleTextureAndPushConstants;
    config.primitive = GPUPipeline::Topology::Triangles;
    config.rasterization = GPUPipeline::RasterizationState::GetNoCullState();
    config.depth = depth;
    config.blend = blend;
    config.vertex_shader = m_vs.get();
    config.fragment_shader = m_fs.get();
    config.SetTargetFormats(GPUTexture::Format::RGBA8, depth_format);
    config.samples = 1;
    Error error;
    std::unique_ptr<GPUPipeline> pl = g_gpu_device->CreatePipeline(config, &error);
    EXPECT_NE(pl, nullptr) << error.GetDescription();
    return pl;
  }

  // Built on first use and kept. The pointer is borrowed and ends with Destroy().
  GPUPipeline* CopyPipeline()
  {
    if (m_pipelines.empty())
      m_pipelines.push_back(MakeCopyPipeline());
    return m_pipelines.front().get();
  }

  std::vector<u8> DrawAndRead(GPUTexture* src, GPUTexture* dst, GPUSampler* sampler)
  {
    Draw(src, dst, sampler, CopyPipeline());
    return Read(dst);
  }

  void Draw(GPUTexture* src, GPUTexture* dst, GPUSampler* sampler, GPUPipeline* pipeline)
  {
    g_gpu_device->SetRenderTarget(dst);
    g_gpu_device->SetViewportAndScissor(0, 0, dst->GetWidth(), dst->GetHeight());
    g_gpu_device->SetPipeline(pipeline);
    // The whole source: offset 0, size 1.
    static constexpr float src_rect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    g_gpu_device->PushUniformBuffer(src_rect, sizeof(src_rect));
    g_gpu_device->SetTextureSampler(0, src, sampler);
    // No vertex buffer is bound: the vertex shader makes the three corners of one triangle from
    // the vertex number.
    g_gpu_device->Draw(3, 0);
  }

  // Returns the rows without padding: a 4 x 4 RGBA8 texture has a pitch of 16 and gives 64 bytes,
  // laid out as the pattern is, so the two can be compared directly.
  static std::vector<u8> Read(GPUTexture* tex, u32 layer = 0)
  {
    std::unique_ptr<GPUDownloadTexture> dl =
        g_gpu_device->CreateDownloadTexture(tex->GetWidth(), tex->GetHeight(), tex->GetFormat());
    // An ASSERT cannot be used in a function that returns a value, hence the check and the early
    // return.
    EXPECT_NE(dl, nullptr);
    if (!dl)
      return {};
    dl->CopyFromTexture(0, 0, tex, 0, 0, tex->GetWidth(), tex->GetHeight(), layer, 0, true);
    const u32 pitch = tex->GetWidth() * GPUTexture::GetPixelSize(tex->GetFormat());
    std::vector<u8> out(pitch * tex->GetHeight());
    EXPECT_TRUE(dl->ReadTexels(0, 0, tex->GetWidth(), tex->GetHeight(), out.data(), pitch));
    return out;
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
    m_fixture.Destroy();
    VulkanDevice::SetHostContext(std::nullopt);
  }

  // Members are destroyed in reverse order, so both watchers outlive the fixture and its device.
  ScopedVulkanValidationWatcher m_vk_watcher;
  ScopedGLDebugWatcher m_gl_watcher;
  DeviceFixture m_fixture;
};

} // namespace

TEST_P(BackEndDrawTest, UploadDrawAndReadBackGiveThePatternInTheSameRowOrder)
{
  const std::vector<u8> pattern = Pattern4x4();
  std::unique_ptr<GPUTexture> src = g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::Texture,
                                                                GPUTexture::Format::RGBA8, pattern.data(), 16);
  std::unique_ptr<GPUTexture> dst =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(src && dst);

  // Source and target have the same size, so with the nearest filter each pixel takes exactly one
  // texel and no rounding comes in.
  EXPECT_EQ(m_fixture.DrawAndRead(src.get(), dst.get(), m_fixture.m_nearest.get()), pattern);
}

TEST_P(BackEndDrawTest, MagnificationAndMinificationFiltersFollowTheirBits)
{
  // Magnified 2 -> 8 wide: only a linear magnification filter makes values between the texels.
  static constexpr u8 texels[] = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::unique_ptr<GPUTexture> src =
      g_gpu_device->CreateTexture(2, 1, 1, 1, 1, GPUTexture::Type::Texture, GPUTexture::Format::RGBA8, texels, 8);
  std::unique_ptr<GPUTexture> dst =
      g_gpu_device->CreateTexture(8, 1, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(src && dst);

  // Each sampler differs from the nearest one in a single filter. The draw only magnifies, so the
  // linear minification filter must leave no trace; if the two were swapped, both checks below
  // would fail.
  GPUSampler::Config linear_mag = GPUSampler::GetNearestConfig();
  linear_mag.SetMagFilter(GPUSampler::Filter::Linear);
  GPUSampler::Config linear_min = GPUSampler::GetNearestConfig();
  linear_min.SetMinFilter(GPUSampler::Filter::Linear);
  std::unique_ptr<GPUSampler> mag_sampler = g_gpu_device->CreateSampler(linear_mag);
  std::unique_ptr<GPUSampler> min_sampler = g_gpu_device->CreateSampler(linear_min);
  ASSERT_TRUE(mag_sampler && min_sampler);

  const auto has_intermediate = [](const std::vector<u8>& px)
  {
    // Looking at red is enough, as the texels are grey. Pixel 2 samples the source at 2.5 / 8 * 2
    // = 0.625, which is 0.125 past the centre of texel 0, so a linear filter gives about an eighth
    // of white there.
    for (size_t i = 0; i < px.size(); i += 4)
    {
      if (px[i] != 0x00 && px[i] != 0xFF)
        return true;
    }
    return false;
  };
  const std::vector<u8> mag = m_fixture.DrawAndRead(src.get(), dst.get(), mag_sampler.get());
  const std::vector<u8> min = m_fixture.DrawAndRead(src.get(), dst.get(), min_sampler.get());
  EXPECT_TRUE(has_intermediate(mag));
  EXPECT_FALSE(has_intermediate(min));
  // Every row of the nearest result is the same on every back end: left half black, right half white.
  for (u32 x = 0; x < 8; x++)
    EXPECT_EQ(min[x * 4], (x < 4) ? 0x00 : 0xFF) << x;
}

TEST_P(BackEndDrawTest, AnImGuiPassKeepsEveryAlphaByte)
{
  const std::vector<u8> pattern = Pattern4x4();
  std::unique_ptr<GPUTexture> src = g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::Texture,
                                                                GPUTexture::Format::RGBA8, pattern.data(), 16);
  std::unique_ptr<GPUTexture> dst =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(src && dst);
  // Fills the target with alpha bytes of 0x00, 0x80 and 0xFF before the pass, so a change to any
  // of them can be seen.
  ASSERT_EQ(m_fixture.DrawAndRead(src.get(), dst.get(), m_fixture.m_nearest.get()), pattern);

  ImGuiContext* const context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // Keeps ImGui from reading or writing a settings file.
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(4.0f, 4.0f);
  io.DeltaTime = 1.0f / 60.0f;
  io.Fonts->AddFontDefault();
  io.Fonts->Build();
  ASSERT_TRUE(g_gpu_device->UpdateImGuiFontTexture());
  // The window size has to agree with DisplaySize and the 4 x 4 target, so that the rectangle
  // covers every pixel.
  m_fixture.SetWindowSize(4, 4);

  ImGui::NewFrame();
  // Half-transparent on purpose: a pass that blended or wrote alpha would change the bytes under
  // it.
  ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0.0f, 0.0f), ImVec2(4.0f, 4.0f), IM_COL32(255, 0, 0, 128));
  ImGui::Render();
  g_gpu_device->SetRenderTarget(dst.get());
  g_gpu_device->RenderImGui(ImGui::GetDrawData());
  const std::vector<u8> px = DeviceFixture::Read(dst.get());
  // The draw data belongs to the context, so this comes after the rendering. It stands before the
  // checks so that a failing ASSERT_EQ does not leave the context behind.
  ImGui::DestroyContext(context);

  ASSERT_EQ(px.size(), pattern.size());
  bool colour_changed = false;
  for (size_t i = 0; i < px.size(); i += 4)
  {
    EXPECT_EQ(px[i + 3], pattern[i + 3]) << i;
    // Red at 0x00 rises to about 0x80, but red at 0xFF stays as it is, so only one changed pixel
    // is asked for. Green can only sink, as the rectangle has none.
    colour_changed |= (px[i] != pattern[i]);
    EXPECT_LE(px[i + 1], pattern[i + 1]) << i;
  }
  EXPECT_TRUE(colour_changed);
}

// The names become part of the test names, so they have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(BackEnds, BackEndDrawTest,
                         ::testing::Values(BackEnd{"Vulkan", RenderAPI::Vulkan}, BackEnd{"OpenGL", RenderAPI::OpenGL},
                                           BackEnd{"OpenGLES", RenderAPI::OpenGLES}),
                         [](const ::testing::TestParamInfo<BackEnd>& info) { return std::string(info.param.name); });
