#include "util/gpu_device/gpu_device.h"

#include "core/gpu/gpu.h"
#include "core/system/settings.h"

#include "support/fake_gpu_device.h"
#include "support/gpu_fixture.h"
#include "support/offscreen_gpu_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Deinterlacing passes on the fake device: what they bind, what they output and which history they keep.
class GPUDeinterlaceTest : public GPUFixture
{
protected:
  void SetUp() override
  {
    GPUFixture::SetUp();
    auto device = std::make_unique<FakeGPUDevice>();
    device_ = device.get();
    g_gpu_device = std::move(device);
    Create();
    GPUPipeline::GraphicsConfig config = {};
    gpu->deinterlace_pipeline = device_->CreatePipeline(config, nullptr);
    gpu->deinterlace_extract_pipeline = device_->CreatePipeline(config, nullptr);
    gpu->chroma_smoothing_pipeline = device_->CreatePipeline(config, nullptr);
    field_ = device_->FetchTexture(64, 32, 1, 1, 1, GPUTexture::Type::DynamicTexture, GPUTexture::Format::RGB565);
  }

  void TearDown() override
  {
    g_gpu = nullptr;
    gpu.reset();
    field_.reset();
    g_gpu_device.reset();
    GPUFixture::TearDown();
  }

  // Shows the field texture's 40 x 20 view at (4, 2) and deinterlaces it.
  bool Run(DisplayDeinterlacingMode mode, u32 field = 0, u32 line_skip = 0)
  {
    g_settings.display_deinterlacing_mode = mode;
    gpu->SetDisplayTexture(field_.get(), nullptr, 4, 2, 40, 20);
    device_->calls.clear();
    return gpu->Deinterlace(field, line_skip, next_frame_++);
  }

  // The inputs of the last pass, as slot and texture or null.
  std::vector<std::string> Bindings() const
  {
    std::vector<std::string> out;
    for (const std::string& call : device_->calls)
    {
      if (call == "SetPipeline")
        out.clear();
      else if (call.rfind("SetTextureSampler", 0) == 0)
        out.push_back(call.substr(0, call.rfind(',')) + ")");
    }
    for (u32 i = 0; i < out.size(); i++)
      EXPECT_EQ(device_->samplers[i], g_gpu_device->GetNearestSampler());
    return out;
  }

  FakeGPUDevice* device_ = nullptr;
  std::unique_ptr<GPUTexture> field_;
  // Each run is the next frame's field.
  u32 next_frame_ = 1;
};

TEST_F(GPUDeinterlaceTest, OutputHeightPerMode)
{
  struct Case
  {
    DisplayDeinterlacingMode mode;
    s32 height;
  };
  for (const Case& c : {Case{DisplayDeinterlacingMode::Weave, 40}, Case{DisplayDeinterlacingMode::Blend, 20},
                        Case{DisplayDeinterlacingMode::Adaptive, 40}})
  {
    SCOPED_TRACE(static_cast<int>(c.mode));
    gpu->DestroyDeinterlaceTextures();
    ASSERT_TRUE(Run(c.mode));
    EXPECT_EQ(gpu->display_texture, gpu->deinterlace_texture.get());
    EXPECT_EQ(gpu->display_view.x, 0);
    EXPECT_EQ(gpu->display_view.y, 0);
    EXPECT_EQ(gpu->display_view.width, 40);
    EXPECT_EQ(gpu->display_view.height, c.height);
    EXPECT_EQ(gpu->deinterlace_texture->GetHeight(), c.height);
    EXPECT_EQ(gpu->deinterlace_texture->GetFormat(), GPUTexture::Format::RGBA8);
    EXPECT_TRUE(gpu->deinterlace_texture->IsRenderTarget());
  }
}

TEST_F(GPUDeinterlaceTest, WeavePushesViewFieldAndSkip)
{
  ASSERT_TRUE(Run(DisplayDeinterlacingMode::Weave, 1, 0));
  ASSERT_EQ(device_->last_uniforms.size(), 16u);
  u32 u[4];
  std::memcpy(u, device_->last_uniforms.data(), sizeof(u));
  EXPECT_EQ(u[0], 4u);
  EXPECT_EQ(u[1], 2u);
  EXPECT_EQ(u[2], 1u);
  EXPECT_EQ(u[3], 0u);
  EXPECT_EQ(Bindings(), std::vector<std::string>{"SetTextureSampler(0, texture)"});
  EXPECT_EQ(device_->viewport.S32[2], 40);
  EXPECT_EQ(device_->viewport.S32[3], 40);
}

// After the history is dropped the missing field buffers bind as no texture until enough fields came in.
TEST_F(GPUDeinterlaceTest, HistoryFillsUpAfterItIsDropped)
{
  const auto bound = [](std::initializer_list<bool> present)
  {
    std::vector<std::string> out;
    u32 slot = 0;
    for (bool p : present)
      out.push_back(fmt::format("SetTextureSampler({}, {})", slot++, p ? "texture" : "null"));
    return out;
  };

  gpu->DestroyDeinterlaceTextures();
  ASSERT_TRUE(Run(DisplayDeinterlacingMode::Blend));
  EXPECT_EQ(Bindings(), bound({true, false}));
  ASSERT_TRUE(Run(DisplayDeinterlacingMode::Blend));
  EXPECT_EQ(Bindings(), bound({true, true}));
  EXPECT_EQ(gpu->deinterlace_ring.index, 0u);

  gpu->DestroyDeinterlaceTextures();
  EXPECT_EQ(gpu->deinterlace_ring.index, 0u);
  EXPECT_EQ(gpu->deinterlace_texture, nullptr);
  for (const auto& present : {bound({true, false, false, false}), bound({true, true, false, false}),
                              bound({true, true, true, false}), bound({true, true, true, true})})
  {
    ASSERT_TRUE(Run(DisplayDeinterlacingMode::Adaptive, 0));
    EXPECT_EQ(Bindings(), present);
  }
  EXPECT_EQ(gpu->deinterlace_ring.index, 0u);
  ASSERT_EQ(device_->last_uniforms.size(), 8u);
  u32 u[2];
  std::memcpy(u, device_->last_uniforms.data(), sizeof(u));
  EXPECT_EQ(u[0], 0u);
  EXPECT_EQ(u[1], 40u);

  // Adaptive binds the current field first, then the older ones newest first.
  GPUTexture* buffers[4];
  for (u32 i = 0; i < 4; i++)
    buffers[i] = gpu->deinterlace_buffers[i].get();
  ASSERT_TRUE(Run(DisplayDeinterlacingMode::Adaptive, 1));
  EXPECT_EQ(device_->textures[0], buffers[0]);
  EXPECT_EQ(device_->textures[1], buffers[3]);
  EXPECT_EQ(device_->textures[2], buffers[2]);
  EXPECT_EQ(device_->textures[3], buffers[1]);
}

TEST_F(GPUDeinterlaceTest, FieldsAreExtractedThroughTheExtractPass)
{
  // An RGB565 field goes through the extract pass; an RGBA8 one with no line skip is copied.
  ASSERT_TRUE(Run(DisplayDeinterlacingMode::Blend));
  EXPECT_NE(std::find(device_->calls.begin(), device_->calls.end(), "PushUniformBuffer(12)"), device_->calls.end());

  field_ = device_->FetchTexture(64, 32, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(Run(DisplayDeinterlacingMode::Blend));
  EXPECT_NE(std::find(device_->calls.begin(), device_->calls.end(), "CopyTextureRegion(40x20)"), device_->calls.end());
}

TEST_F(GPUDeinterlaceTest, DisabledLeavesTheDisplayOrExtracts)
{
  ASSERT_TRUE(Run(DisplayDeinterlacingMode::Disabled, 1, 0));
  EXPECT_EQ(gpu->display_texture, field_.get());
  EXPECT_EQ(gpu->display_view.x, 4);
  EXPECT_EQ(gpu->display_view.height, 20);
  EXPECT_TRUE(device_->calls.empty());

  ASSERT_TRUE(Run(DisplayDeinterlacingMode::Disabled, 0, 1));
  EXPECT_EQ(gpu->display_texture, gpu->deinterlace_buffers[0].get());
  EXPECT_EQ(gpu->display_view.x, 0);
  EXPECT_EQ(gpu->display_view.height, 20);

  // A failed extraction in Disabled mode only reports it.
  gpu->DestroyDeinterlaceTextures();
  device_->PurgeTexturePool();
  device_->fail_create_texture = true;
  ASSERT_FALSE(Run(DisplayDeinterlacingMode::Disabled, 0, 1));
  EXPECT_EQ(gpu->display_texture, field_.get());
}

TEST_F(GPUDeinterlaceTest, FailuresLeaveNoDisplay)
{
  device_->fail_create_texture = true;
  for (DisplayDeinterlacingMode mode :
       {DisplayDeinterlacingMode::Weave, DisplayDeinterlacingMode::Blend, DisplayDeinterlacingMode::Adaptive})
  {
    SCOPED_TRACE(static_cast<int>(mode));
    gpu->DestroyDeinterlaceTextures();
    EXPECT_FALSE(Run(mode));
    EXPECT_EQ(gpu->display_texture, nullptr);
    EXPECT_EQ(gpu->display_view.height, 0);
  }

  gpu->SetDisplayTexture(field_.get(), nullptr, 4, 2, 40, 20);
  EXPECT_FALSE(gpu->ApplyChromaSmoothing());
  EXPECT_EQ(gpu->display_texture, nullptr);
}

TEST_F(GPUDeinterlaceTest, ChromaSmoothingPushesViewAndClamp)
{
  gpu->SetDisplayTexture(field_.get(), nullptr, 4, 2, 40, 20);
  device_->calls.clear();
  ASSERT_TRUE(gpu->ApplyChromaSmoothing());
  EXPECT_EQ(gpu->display_texture, gpu->chroma_smoothing_texture.get());
  EXPECT_EQ(gpu->display_view.width, 40);
  EXPECT_EQ(gpu->display_view.height, 20);
  EXPECT_EQ(gpu->chroma_smoothing_texture->GetWidth(), 40);
  EXPECT_EQ(gpu->chroma_smoothing_texture->GetFormat(), GPUTexture::Format::RGBA8);
  ASSERT_EQ(device_->last_uniforms.size(), 16u);
  u32 u[4];
  std::memcpy(u, device_->last_uniforms.data(), sizeof(u));
  EXPECT_EQ(u[0], 4u);
  EXPECT_EQ(u[1], 2u);
  EXPECT_EQ(u[2], 39u);
  EXPECT_EQ(u[3], 19u);
  EXPECT_EQ(Bindings(), std::vector<std::string>{"SetTextureSampler(0, texture)"});
}

// The passes follow the mode and the chroma setting; a mode change drops the history.
TEST_F(GPUDeinterlaceTest, PipelinesFollowTheSettings)
{
  gpu->deinterlace_pipeline.reset();
  gpu->deinterlace_extract_pipeline.reset();
  gpu->chroma_smoothing_pipeline.reset();
  g_settings.display_deinterlacing_mode = DisplayDeinterlacingMode::Disabled;
  g_settings.gpu_24bit_chroma_smoothing = false;
  ASSERT_TRUE(gpu->CompileDisplayPipelines(false, true, true));
  EXPECT_NE(gpu->deinterlace_extract_pipeline, nullptr);
  EXPECT_EQ(gpu->deinterlace_pipeline, nullptr);
  EXPECT_EQ(gpu->chroma_smoothing_pipeline, nullptr);

  g_settings.display_deinterlacing_mode = DisplayDeinterlacingMode::Blend;
  ASSERT_TRUE(gpu->CompileDisplayPipelines(false, true, false));
  ASSERT_NE(gpu->deinterlace_pipeline, nullptr);
  ASSERT_TRUE(Run(DisplayDeinterlacingMode::Blend));
  ASSERT_NE(gpu->deinterlace_texture, nullptr);
  const Settings old_settings = g_settings;
  g_settings.display_deinterlacing_mode = DisplayDeinterlacingMode::Adaptive;
  g_settings.gpu_24bit_chroma_smoothing = true;
  gpu->UpdateSettings(old_settings);
  EXPECT_EQ(gpu->deinterlace_texture, nullptr);
  EXPECT_EQ(gpu->deinterlace_ring.index, 0u);
  EXPECT_NE(gpu->deinterlace_pipeline, nullptr);
  EXPECT_NE(gpu->chroma_smoothing_pipeline, nullptr);
  const auto* fake = static_cast<const FakeGPUPipeline*>(gpu->deinterlace_pipeline.get());
  EXPECT_EQ(fake->config.layout, GPUPipeline::Layout::MultiTextureAndPushConstants);
}

// The passes on a real device, read back: what Weave leaves alone and what chroma smoothing computes.
class GPUDeinterlaceDeviceTest : public GPUFixture, public ::testing::WithParamInterface<RenderAPI>
{
protected:
  void SetUp() override
  {
    GPUFixture::SetUp();
    ASSERT_TRUE(CreateOffscreenGPUDevice(GetParam()));
  }

  void TearDown() override
  {
    g_gpu = nullptr;
    gpu.reset();
    m_field.reset();
    DestroyOffscreenGPUDevice();
    GPUFixture::TearDown();
  }

  // Makes the display a width x height RGBA8 picture of the texels.
  void Show(u32 width, u32 height, const std::vector<u32>& texels)
  {
    m_field = CreateOffscreenTexture(width, height, GPUTexture::Format::RGBA8, texels.data());
    ASSERT_NE(m_field, nullptr);
    gpu->SetDisplayTexture(m_field.get(), nullptr, 0, 0, width, height);
  }

  std::vector<u32> DisplayPixels()
  {
    EXPECT_NE(gpu->display_texture, nullptr);
    return gpu->display_texture ? ReadOffscreenTexture<u32>(gpu->display_texture) : std::vector<u32>();
  }

  ScopedVulkanValidationWatcher m_watcher;
  std::unique_ptr<GPUTexture> m_field;
};

TEST_P(GPUDeinterlaceDeviceTest, WeaveNeverWritesTheOtherFieldsRows)
{
  g_settings.display_deinterlacing_mode = DisplayDeinterlacingMode::Weave;
  Create();
  constexpr u32 W = 4, H = 3;
  const auto field_of = [](u32 tag)
  {
    std::vector<u32> texels;
    for (u32 i = 0; i < W * H; i++)
      texels.push_back(0xFF000000u | (tag << 16) | i);
    return texels;
  };

  // Fields 0, 1, then 0 again: each pass writes its own rows only, so the odd rows keep field 1's lines.
  Show(W, H, field_of(1));
  ASSERT_TRUE(gpu->Deinterlace(0, 0, 1));
  Show(W, H, field_of(2));
  ASSERT_TRUE(gpu->Deinterlace(1, 0, 2));
  Show(W, H, field_of(3));
  ASSERT_TRUE(gpu->Deinterlace(0, 0, 3));

  EXPECT_EQ(gpu->display_texture, gpu->deinterlace_texture.get());
  EXPECT_EQ(gpu->display_view.height, static_cast<s32>(2 * H));
  const std::vector<u32> pixels = DisplayPixels();
  ASSERT_EQ(pixels.size(), W * 2 * H);
  for (u32 r = 0; r < 2 * H; r++)
  {
    for (u32 c = 0; c < W; c++)
    {
      const u32 tag = (r & 1) ? 2 : 3;
      EXPECT_EQ(pixels[r * W + c], 0xFF000000u | (tag << 16) | ((r / 2) * W + c)) << c << "," << r;
    }
  }
}

// A W x H field whose texels all differ, tagged so that fields differ from each other.
std::vector<u32> TaggedField(u32 w, u32 h, u32 tag)
{
  std::vector<u32> texels;
  for (u32 i = 0; i < w * h; i++)
    texels.push_back(0xFF000000u | ((tag * 64u) << 16) | ((i * 8u) & 0xFFu) | (((i * 29u + tag * 50u) & 0xFFu) << 8));
  return texels;
}

TEST_P(GPUDeinterlaceDeviceTest, BlendAveragesThisFieldAndThePreviousOne)
{
  g_settings.display_deinterlacing_mode = DisplayDeinterlacingMode::Blend;
  Create();
  constexpr u32 W = 4, H = 3;
  const std::vector<u32> first = TaggedField(W, H, 1), second = TaggedField(W, H, 3);
  Show(W, H, first);
  ASSERT_TRUE(gpu->Deinterlace(0, 0, 1));
  Show(W, H, second);
  ASSERT_TRUE(gpu->Deinterlace(1, 0, 2));

  EXPECT_EQ(gpu->display_view.height, static_cast<s32>(H));
  const std::vector<u32> pixels = DisplayPixels();
  ASSERT_EQ(pixels.size(), W * H);
  for (u32 i = 0; i < W * H; i++)
  {
    for (u32 ch = 0; ch < 4; ch++)
    {
      // Half of the sum, whichever way the device rounds a half.
      const int sum = static_cast<int>(((first[i] >> (8 * ch)) & 0xFF) + ((second[i] >> (8 * ch)) & 0xFF));
      const int got = static_cast<int>((pixels[i] >> (8 * ch)) & 0xFF);
      EXPECT_TRUE(got == sum / 2 || got == (sum + 1) / 2) << "texel " << i << " channel " << ch << ": " << got;
    }
  }
}

// With four fields of history, a still picture is woven from the current and the previous field; once the picture
// moves, the missing lines are interpolated inside the current field.
TEST_P(GPUDeinterlaceDeviceTest, AdaptiveWeavesStillPicturesAndInterpolatesMotion)
{
  g_settings.display_deinterlacing_mode = DisplayDeinterlacingMode::Adaptive;
  Create();
  constexpr u32 W = 4, H = 4;
  const std::vector<u32> even = TaggedField(W, H, 0), odd = TaggedField(W, H, 1);
  for (u32 n = 0; n < 6; n++)
  {
    Show(W, H, (n & 1) ? odd : even);
    ASSERT_TRUE(gpu->Deinterlace(n & 1, 0, n));
  }

  // The last field was odd: odd output rows are its lines, even rows the previous (even) field's. Output row r of
  // the missing field compares field rows r / 2 - 1 and r / 2 + 1, so rows whose neighbours lie outside the field
  // are not checked (row 0 always takes the previous field).
  EXPECT_EQ(gpu->display_view.height, static_cast<s32>(2 * H));
  std::vector<u32> pixels = DisplayPixels();
  ASSERT_EQ(pixels.size(), W * 2 * H);
  for (u32 r = 0; r < 2 * H; r++)
  {
    if ((r & 1) == 0 && r != 0 && (r / 2 < 1 || r / 2 + 1 >= H))
      continue;
    for (u32 c = 0; c < W; c++)
      EXPECT_EQ(pixels[r * W + c], ((r & 1) ? odd : even)[(r / 2) * W + c]) << c << "," << r;
  }

  // A new even field unlike the one two fields back: its odd rows come from its own lines above and below.
  const std::vector<u32> moved = TaggedField(W, H, 3);
  Show(W, H, moved);
  ASSERT_TRUE(gpu->Deinterlace(0, 0, 6));
  pixels = DisplayPixels();
  ASSERT_EQ(pixels.size(), W * 2 * H);
  for (u32 r = 0; r < 2 * H; r++)
  {
    for (u32 c = 0; c < W; c++)
    {
      const u32 got = pixels[r * W + c];
      if ((r & 1) == 0)
      {
        EXPECT_EQ(got, moved[(r / 2) * W + c]) << c << "," << r;
        continue;
      }
      // Output row r reads field rows r / 2 - 1 and r / 2 + 1; only rows with both inside the field are checked.
      const u32 fr = r / 2;
      if (fr < 1 || fr + 1 >= H)
        continue;
      for (u32 ch = 0; ch < 3; ch++)
      {
        const int sum = static_cast<int>(((moved[(fr - 1) * W + c] >> (8 * ch)) & 0xFF) +
                                         ((moved[(fr + 1) * W + c] >> (8 * ch)) & 0xFF));
        const int value = static_cast<int>((got >> (8 * ch)) & 0xFF);
        EXPECT_TRUE(value == sum / 2 || value == (sum + 1) / 2) << c << "," << r << " channel " << ch;
      }
      EXPECT_EQ(got >> 24, 0xFFu);
    }
  }
}

// The smoothing pass evaluated here in floats: each pixel keeps its luma and takes the chroma of the bilinear blend
// of the 2 x 2 block averages around it, with block coordinates clamped to the view.
std::vector<u32> SmoothChroma(u32 w, u32 h, const std::vector<u32>& texels)
{
  struct RGB
  {
    float c[3];
  };
  const auto load = [&](s32 x, s32 y)
  {
    const u32 t = texels[y * w + x];
    return RGB{{(t & 0xFF) / 255.0f, ((t >> 8) & 0xFF) / 255.0f, ((t >> 16) & 0xFF) / 255.0f}};
  };
  const s32 max_x = static_cast<s32>(w) - 1, max_y = static_cast<s32>(h) - 1;
  const auto average = [&](s32 x, s32 y)
  {
    const s32 x1 = std::min(x + 1, max_x), y1 = std::min(y + 1, max_y);
    const RGB a = load(x, y), b = load(x, y1), c = load(x1, y), d = load(x1, y1);
    RGB out;
    for (int i = 0; i < 3; i++)
      out.c[i] = (a.c[i] + b.c[i] + c.c[i] + d.c[i]) * 0.25f;
    return out;
  };
  const auto lerp = [](const RGB& a, const RGB& b, float t)
  {
    RGB out;
    for (int i = 0; i < 3; i++)
      out.c[i] = a.c[i] + (b.c[i] - a.c[i]) * t;
    return out;
  };
  const auto yuv = [](const RGB& p)
  {
    return RGB{{0.299f * p.c[0] + 0.587f * p.c[1] + 0.114f * p.c[2],
                -0.14713f * p.c[0] - 0.28886f * p.c[1] + 0.436f * p.c[2],
                0.615f * p.c[0] - 0.51499f * p.c[1] - 0.10001f * p.c[2]}};
  };

  std::vector<u32> out;
  for (s32 y = 0; y <= max_y; y++)
  {
    for (s32 x = 0; x <= max_x; x++)
    {
      const s32 bx = x - 1, by = y - 1;
      const s32 lx = std::max(bx & ~1, 0), ly = std::max(by & ~1, 0);
      const s32 hx = std::min(lx + 2, max_x), hy = std::min(ly + 2, max_y);
      const float wx = static_cast<float>(bx & 1) * 0.5f + 0.25f;
      const float wy = static_cast<float>(by & 1) * 0.5f + 0.25f;
      const RGB s = lerp(lerp(average(lx, ly), average(hx, ly), wx), lerp(average(lx, hy), average(hx, hy), wx), wy);
      const float luma = yuv(load(x, y)).c[0];
      const RGB chroma = yuv(s);
      const float rgb[3] = {luma + 1.13983f * chroma.c[2], luma - 0.39465f * chroma.c[1] - 0.58060f * chroma.c[2],
                            luma + 2.03211f * chroma.c[1]};
      u32 pixel = 0xFF000000u;
      for (int i = 0; i < 3; i++)
        pixel |= static_cast<u32>(std::lround(std::clamp(rgb[i], 0.0f, 1.0f) * 255.0f)) << (8 * i);
      out.push_back(pixel);
    }
  }
  return out;
}

TEST_P(GPUDeinterlaceDeviceTest, ChromaSmoothingMatchesItsEvaluation)
{
  g_settings.gpu_24bit_chroma_smoothing = true;
  Create();
  ASSERT_NE(gpu->chroma_smoothing_pipeline, nullptr);

  // Odd sizes, so the last row and column have blocks that reach past the view.
  constexpr u32 W = 7, H = 5;
  std::vector<u32> texels;
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++)
      texels.push_back(0xFF000000u | ((x * 37 + y * 11) & 0xFF) | (((x * 13 + y * 71) & 0xFF) << 8) |
                       (((x * 91 + y * 29 + 40) & 0xFF) << 16));
  Show(W, H, texels);
  ASSERT_TRUE(gpu->ApplyChromaSmoothing());
  EXPECT_EQ(gpu->display_texture, gpu->chroma_smoothing_texture.get());

  const std::vector<u32> pixels = DisplayPixels();
  const std::vector<u32> expected = SmoothChroma(W, H, texels);
  ASSERT_EQ(pixels.size(), expected.size());
  for (u32 i = 0; i < expected.size(); i++)
  {
    for (u32 ch = 0; ch < 4; ch++)
    {
      const int got = static_cast<int>((pixels[i] >> (8 * ch)) & 0xFF);
      const int want = static_cast<int>((expected[i] >> (8 * ch)) & 0xFF);
      EXPECT_NEAR(got, want, 1) << "pixel " << (i % W) << "," << (i / W) << " channel " << ch;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, GPUDeinterlaceDeviceTest, ::testing::ValuesIn(OffscreenRenderAPIs()),
                         OffscreenRenderAPIName);

} // namespace
