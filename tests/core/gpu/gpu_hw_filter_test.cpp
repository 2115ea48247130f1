// The batch texture filters on lavapipe (Vulkan) and llvmpipe (OpenGL): every filter compiles, textured quads
// magnified through the filters keep to what each filter may produce, and upscaled draws match the filters' CPU
// evaluation texel for texel.
#include "common/error.h"

#include "util/gpu_device/gpu_device.h"

#include "core/gpu/gpu_hw.h"
#include "core/gpu/gpu_hw_filter_reference.h"
#include "core/gpu/gpu_hw_shadergen.h"
#include "core/system/settings.h"

#include "support/gpu_fixture.h"
#include "support/offscreen_gpu_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{

constexpr u32 TEX_X = 512;
constexpr u32 TEX_Y = 0;
// Texture page at (512, 0), 15-bit direct texels.
constexpr u32 TEXPAGE = (TEX_X / 64) | (2u << 7);
constexpr u16 BACKGROUND = 0x03E0; // green
// A 4-bit texture page beside the 15-bit one.
constexpr u32 PALETTE_TEX_X = 576;

u32 XY(u32 x, u32 y)
{
  return (y << 16) | x;
}

// Draws through the hardware renderer on a device of the API, with every enhancement off but the filter.
class FilterDrawFixture : public GPUFixture
{
protected:
  void SetUpDevice(RenderAPI api)
  {
    GPUFixture::SetUp();
    UsePlainHardwareRendering();
    ASSERT_TRUE(CreateOffscreenGPUDevice(api));
  }

  void TearDown() override
  {
    g_gpu = nullptr;
    renderer.reset();
    DestroyOffscreenGPUDevice();
    GPUFixture::TearDown();
  }

  void Submit(const std::vector<u32>& words)
  {
    for (u32 w : words)
      renderer->WriteRegister(0, w);
    for (u32 i = 0; i < 10000 && (!renderer->fifo.IsEmpty() || renderer->blitter_state != GPU::BlitterState::Idle); i++)
      RunCPUTicks(2000);
  }

  // The texture (row-major, `width` texels a row) magnified onto a quad of `size` pixels at the origin, over the
  // background, through the filter; VRAM afterwards.
  std::vector<u16> DrawMagnified(GPUTextureFilter filter, const std::vector<u16>& texels, u32 width, u32 uv_size,
                                 u32 size)
  {
    g_settings.gpu_texture_filter = filter;
    g_settings.gpu_sprite_texture_filter = filter;
    renderer = GPU::CreateHardwareRenderer();
    EXPECT_NE(renderer, nullptr);
    if (!renderer)
      return {};
    g_gpu = renderer.get();
    renderer->Reset(true);

    Submit({0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u, 0xE6000000u, 0xE2000000u});
    Submit({0x02000000u | 0x00FF00u, XY(0, 0), XY(256, 256)});
    const u32 height = static_cast<u32>(texels.size()) / width;
    std::vector<u32> write = {0xA0000000u, XY(TEX_X, TEX_Y), XY(width, height)};
    for (size_t i = 0; i < texels.size(); i += 2)
      write.push_back(texels[i] | ((i + 1 < texels.size()) ? (static_cast<u32>(texels[i + 1]) << 16) : 0u));
    Submit(write);
    // Raw textured quad: top-left, top-right, bottom-left, bottom-right.
    Submit({0x2D808080u, XY(0, 0), XY(0, 0), XY(size, 0), (TEXPAGE << 16) | uv_size, XY(0, size), uv_size << 8,
            XY(size, size), (uv_size << 8) | uv_size});

    renderer->FlushRender();
    renderer->ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
    std::vector<u16> vram(g_vram, g_vram + VRAM_WIDTH * VRAM_HEIGHT);
    g_gpu = nullptr;
    renderer.reset();
    return vram;
  }

  // 4-bit palette texels (indices, `width` a row, a multiple of 4) with the palette at (0, 480), magnified as above
  // at the resolution scale; VRAM read back afterwards (each pixel the mean of its upscaled block).
  std::vector<u16> DrawPaletteMagnified(GPUTextureFilter filter, const std::vector<u8>& indices, u32 width,
                                        const std::vector<u16>& palette, u32 uv_size, u32 size, u8 scale)
  {
    g_settings.gpu_texture_filter = filter;
    g_settings.gpu_sprite_texture_filter = filter;
    g_settings.gpu_resolution_scale = scale;
    renderer = GPU::CreateHardwareRenderer();
    EXPECT_NE(renderer, nullptr);
    if (!renderer)
      return {};
    g_gpu = renderer.get();
    renderer->Reset(true);

    Submit({0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u, 0xE6000000u, 0xE2000000u});
    Submit({0x02000000u | 0x00FF00u, XY(0, 0), XY(256, 256)});
    std::vector<u32> clut = {0xA0000000u, XY(0, 480), XY(16, 1)};
    for (u32 i = 0; i < 16; i += 2)
      clut.push_back((i < palette.size() ? palette[i] : 0u) |
                     ((i + 1 < palette.size()) ? (static_cast<u32>(palette[i + 1]) << 16) : 0u));
    Submit(clut);
    const u32 height = static_cast<u32>(indices.size()) / width;
    std::vector<u16> halfwords;
    for (u32 i = 0; i < indices.size(); i += 4)
      halfwords.push_back(
          static_cast<u16>(indices[i] | (indices[i + 1] << 4) | (indices[i + 2] << 8) | (indices[i + 3] << 12)));
    std::vector<u32> write = {0xA0000000u, XY(TEX_X, TEX_Y), XY(width / 4, height)};
    for (size_t i = 0; i < halfwords.size(); i += 2)
      write.push_back(halfwords[i] | ((i + 1 < halfwords.size()) ? (static_cast<u32>(halfwords[i + 1]) << 16) : 0u));
    Submit(write);
    const u32 clut_field = (480u << 6);
    const u32 texpage = TEX_X / 64;
    Submit({0x2D808080u, XY(0, 0), clut_field << 16, XY(size, 0), (texpage << 16) | uv_size, XY(0, size), uv_size << 8,
            XY(size, size), (uv_size << 8) | uv_size});

    renderer->FlushRender();
    renderer->ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
    std::vector<u16> vram(g_vram, g_vram + VRAM_WIDTH * VRAM_HEIGHT);
    g_gpu = nullptr;
    renderer.reset();
    return vram;
  }

  // The upscaled VRAM texture (RGBA8, VRAM_WIDTH x 2 a row) before and after a draw.
  struct UpscaledDraw
  {
    std::vector<u32> before;
    std::vector<u32> after;
  };

  // At resolution scale 2: the 15-bit texels (`width` a row) at (512, 0) and the 4-bit palette texels (8 a row,
  // palette at (0, 480)) at (576, 0), each magnified from a `uv_size` square onto a quad of `size` pixels, the
  // first at the origin and the second `size` lines below; the upscaled VRAM texture is read before and after.
  UpscaledDraw DrawMagnifiedUpscaled(GPUTextureFilter filter, const std::vector<u16>& texels, u32 width,
                                     const std::vector<u8>& indices, const std::vector<u16>& palette, u32 uv_size,
                                     u32 size)
  {
    g_settings.gpu_texture_filter = filter;
    g_settings.gpu_sprite_texture_filter = filter;
    g_settings.gpu_resolution_scale = 2;
    renderer = GPU::CreateHardwareRenderer();
    EXPECT_NE(renderer, nullptr);
    if (!renderer)
      return {};
    g_gpu = renderer.get();
    renderer->Reset(true);
    GPU_HW_Backend* const hw = static_cast<GPU_HW*>(renderer.get())->GetHWBackend();

    Submit({0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u, 0xE6000000u, 0xE2000000u});
    Submit({0x02000000u | 0x00FF00u, XY(0, 0), XY(256, 256)});
    const auto upload = [this](u32 x, u32 y, u32 w, const std::vector<u16>& halfwords)
    {
      std::vector<u32> write = {0xA0000000u, XY(x, y), XY(w, static_cast<u32>(halfwords.size()) / w)};
      for (size_t i = 0; i < halfwords.size(); i += 2)
        write.push_back(halfwords[i] | ((i + 1 < halfwords.size()) ? (static_cast<u32>(halfwords[i + 1]) << 16) : 0u));
      Submit(write);
    };
    upload(TEX_X, TEX_Y, width, texels);
    std::vector<u16> packed;
    for (size_t i = 0; i < indices.size(); i += 4)
      packed.push_back(
          static_cast<u16>(indices[i] | (indices[i + 1] << 4) | (indices[i + 2] << 8) | (indices[i + 3] << 12)));
    upload(PALETTE_TEX_X, TEX_Y, 2, packed);
    std::vector<u16> clut(palette);
    clut.resize(16, 0);
    upload(0, 480, 16, clut);
    renderer->FlushRender();
    UpscaledDraw draw;
    draw.before = ReadOffscreenTexture<u32>(hw->GetVRAMTexture());
    Submit({0x2D808080u, XY(0, 0), XY(0, 0), XY(size, 0), (TEXPAGE << 16) | uv_size, XY(0, size), uv_size << 8,
            XY(size, size), (uv_size << 8) | uv_size});
    const u32 clut_field = (480u << 6);
    const u32 palette_page = PALETTE_TEX_X / 64;
    Submit({0x2D808080u, XY(0, size), clut_field << 16, XY(size, size), (palette_page << 16) | uv_size, XY(0, 2 * size),
            uv_size << 8, XY(size, 2 * size), (uv_size << 8) | uv_size});
    renderer->FlushRender();
    draw.after = ReadOffscreenTexture<u32>(hw->GetVRAMTexture());
    g_gpu = nullptr;
    renderer.reset();
    return draw;
  }

  std::unique_ptr<GPU> renderer;
  ScopedVulkanValidationWatcher m_watcher;
};

class GPUHWFilterTest : public FilterDrawFixture, public ::testing::WithParamInterface<RenderAPI>
{
protected:
  void SetUp() override { SetUpDevice(GetParam()); }
};

// One filter a test, on llvmpipe, which compiles a filter's batch pipelines in a fraction of lavapipe's time.
class GPUHWFilterExactTest : public FilterDrawFixture, public ::testing::WithParamInterface<GPUTextureFilter>
{
protected:
  void SetUp() override { SetUpDevice(RenderAPI::OpenGL); }
};

// Shader compilation only, on both devices.
using GPUHWFilterCompileTest = GPUHWFilterTest;

constexpr GPUTextureFilter ALL_FILTERS[] = {
    GPUTextureFilter::Nearest,     GPUTextureFilter::Bilinear,      GPUTextureFilter::BilinearBinAlpha,
    GPUTextureFilter::JINC2,       GPUTextureFilter::JINC2BinAlpha, GPUTextureFilter::xBR,
    GPUTextureFilter::xBRBinAlpha, GPUTextureFilter::MMPX,          GPUTextureFilter::Cubic,
};

TEST_P(GPUHWFilterCompileTest, EveryFilterCompiles)
{
  const GPUDevice::DeviceFeatures& f = g_gpu_device->GetFeatures();
  for (const bool upscaled : {false, true})
  {
    for (const GPUTextureFilter filter : ALL_FILTERS)
    {
      GPU_HW_ShaderGen sg({.render_api = g_gpu_device->GetRenderAPI(),
                           .resolution_scale = upscaled ? 2u : 1u,
                           .true_color = true,
                           .supports_dual_source_blend = f.dual_source_blend,
                           .supports_framebuffer_fetch = f.framebuffer_fetch,
                           .texture_filter = filter,
                           .uv_limits = true});
      for (const auto mode :
           {GPU_HW_Backend::BatchTextureMode::Palette4Bit, GPU_HW_Backend::BatchTextureMode::Direct16Bit})
      {
        SCOPED_TRACE(testing::Message() << Settings::GetTextureFilterName(filter) << " mode " << static_cast<int>(mode)
                                        << " scale " << (upscaled ? 2 : 1));
        const std::string source = sg.GenerateBatchFragmentShader(
            GPUBatchKey{.render_mode = GPU_HW_Backend::BatchRenderMode::TransparentSinglePass, .texture_mode = mode});
        Error error;
        std::unique_ptr<GPUShader> shader =
            g_gpu_device->CreateShader(GPUShaderStage::Fragment, sg.GetLanguage(), source, &error);
        EXPECT_NE(shader, nullptr) << error.GetDescription();
      }
    }
  }
}

// A texel pattern of a few colours, never transparent.
std::vector<u16> Pattern(u32 width, u32 height, u32 seed)
{
  static constexpr u16 colours[] = {0x001F, 0x7C00, 0x7FFF, 0x0210};
  std::vector<u16> texels(width * height);
  for (u32 i = 0; i < texels.size(); i++)
    texels[i] = colours[((i + seed) * 2654435761u >> 13) % 4u];
  return texels;
}

TEST_P(GPUHWFilterTest, TapsStayInsideTheUVLimits)
{
  // Texels 0..3 red, and a blue column at 4 just outside the quad's UV rectangle.
  std::vector<u16> texels(5 * 4, 0x001F);
  for (u32 y = 0; y < 4; y++)
    texels[y * 5 + 4] = 0x7C00;

  for (const GPUTextureFilter filter : ALL_FILTERS)
  {
    SCOPED_TRACE(Settings::GetTextureFilterName(filter));
    const std::vector<u16> vram = DrawMagnified(filter, texels, 5, 3, 24);
    ASSERT_FALSE(vram.empty());
    u32 bad = 0;
    for (u32 y = 0; y < 24; y++)
    {
      for (u32 x = 0; x < 24; x++)
      {
        const u16 p = vram[y * VRAM_WIDTH + x] & 0x7FFFu;
        bad += (p != 0x001F && p != BACKGROUND) ? 1u : 0u;
      }
    }
    EXPECT_EQ(bad, 0u);
    // Well inside the quad the picture is covered.
    EXPECT_EQ(vram[10 * VRAM_WIDTH + 10] & 0x7FFFu, 0x001Fu);
  }
}

TEST_P(GPUHWFilterTest, MMPXOutputsOnlyNeighbouringTexels)
{
  constexpr u32 W = 9;
  const std::vector<u16> texels = Pattern(W, W, 7);
  const std::vector<u16> vram = DrawMagnified(GPUTextureFilter::MMPX, texels, W, 8, 32);
  ASSERT_FALSE(vram.empty());
  u32 bad = 0;
  for (u32 y = 0; y < 32; y++)
  {
    for (u32 x = 0; x < 32; x++)
    {
      const u16 p = vram[y * VRAM_WIDTH + x];
      // Texel coordinates of the pixel centre, with a little room for interpolation.
      const float u = (static_cast<float>(x) + 0.5f) / 4.0f, v = (static_cast<float>(y) + 0.5f) / 4.0f;
      const s32 u0 = static_cast<s32>(std::floor(u - 0.01f)) - 1, u1 = static_cast<s32>(std::floor(u + 0.01f)) + 1;
      const s32 v0 = static_cast<s32>(std::floor(v - 0.01f)) - 1, v1 = static_cast<s32>(std::floor(v + 0.01f)) + 1;
      bool found = false;
      for (s32 ty = std::max(v0, 0); ty <= std::min<s32>(v1, W - 1) && !found; ty++)
        for (s32 tx = std::max(u0, 0); tx <= std::min<s32>(u1, W - 1) && !found; tx++)
          found = (texels[ty * W + tx] == p);
      bad += found ? 0u : 1u;
    }
  }
  EXPECT_EQ(bad, 0u);
}

TEST_P(GPUHWFilterTest, CubicAndJINC2StayWithinTheTexelRange)
{
  // Two colours far apart in every channel: Catmull-Rom and JINC2 would ring past them without their clamps.
  std::vector<u16> texels(8 * 8);
  for (u32 y = 0; y < 8; y++)
    for (u32 x = 0; x < 8; x++)
      texels[y * 8 + x] = ((x / 2 + y / 3) & 1) ? 0x6318 : 0x0C63; // (24,24,24) and (3,3,3)

  for (const GPUTextureFilter filter : {GPUTextureFilter::Cubic, GPUTextureFilter::JINC2})
  {
    SCOPED_TRACE(Settings::GetTextureFilterName(filter));
    const std::vector<u16> vram = DrawMagnified(filter, texels, 8, 7, 28);
    ASSERT_FALSE(vram.empty());
    // JINC2 clamps only 0.8 of the way back: the fifth it leaves reaches two 5-bit steps at this pattern's corners.
    const u32 slack = (filter == GPUTextureFilter::JINC2) ? 2u : 0u;
    u32 bad = 0;
    for (u32 y = 0; y < 28; y++)
    {
      for (u32 x = 0; x < 28; x++)
      {
        const u16 p = vram[y * VRAM_WIDTH + x];
        for (u32 c = 0; c < 3; c++)
        {
          const u32 ch = (p >> (5 * c)) & 31u;
          bad += (ch + slack < 3u || ch > 24u + slack) ? 1u : 0u;
        }
      }
    }
    EXPECT_EQ(bad, 0u);
  }
}

// The bilinear weight of texel `t` at texel coordinate `c` along one axis.
float BilinearWeight(float c, s32 t)
{
  const float f = c - std::floor(c) - 0.5f;
  const s32 nearest = static_cast<s32>(std::floor(c));
  const s32 other = std::max(nearest + ((f > 0.0f) ? 1 : ((f < 0.0f) ? -1 : 0)), 0);
  float w = 0.0f;
  if (nearest == t)
    w += 1.0f - std::abs(f);
  if (other == t && other != nearest)
    w += std::abs(f);
  return w;
}

TEST_P(GPUHWFilterTest, BilinearCoverageOfOneOpaqueTexel)
{
  // One white texel at (2, 2) among transparent ones (palette entry 0 is 0000h).
  std::vector<u8> indices(8 * 5, 0);
  indices[2 * 8 + 2] = 1;
  const std::vector<u16> palette = {0x0000, 0x7FFF};

  for (const GPUTextureFilter filter : {GPUTextureFilter::Bilinear, GPUTextureFilter::BilinearBinAlpha})
  {
    SCOPED_TRACE(Settings::GetTextureFilterName(filter));
    const std::vector<u16> vram = DrawPaletteMagnified(filter, indices, 8, palette, 4, 32, 2);
    ASSERT_FALSE(vram.empty());
    u32 checked_out = 0, checked_in = 0, bad = 0;
    for (u32 y = 0; y < 32; y++)
    {
      for (u32 x = 0; x < 32; x++)
      {
        // The coverage of the four upscaled samples of the pixel (centres at a quarter and three quarters).
        float lowest = 1.0f, highest = 0.0f;
        for (const float sy : {0.25f, 0.75f})
        {
          for (const float sx : {0.25f, 0.75f})
          {
            const float u = (static_cast<float>(x) + sx) / 8.0f, v = (static_cast<float>(y) + sy) / 8.0f;
            const float coverage = BilinearWeight(u, 2) * BilinearWeight(v, 2);
            lowest = std::min(lowest, coverage);
            highest = std::max(highest, coverage);
          }
        }
        const u16 p = vram[y * VRAM_WIDTH + x] & 0x7FFFu;
        if (highest < 0.45f)
        {
          // Three transparent taps outweigh the opaque one: nothing is drawn.
          checked_out++;
          bad += (p != BACKGROUND) ? 1u : 0u;
        }
        else if (lowest > 0.55f && filter == GPUTextureFilter::BilinearBinAlpha)
        {
          // Snapped to full coverage: the texel's own colour, not blended.
          checked_in++;
          bad += (p != 0x7FFF) ? 1u : 0u;
        }
        else if (lowest > 0.55f)
        {
          checked_in++;
          bad += (p == BACKGROUND) ? 1u : 0u;
        }
      }
    }
    EXPECT_GT(checked_out, 100u);
    EXPECT_GT(checked_in, 4u);
    EXPECT_EQ(bad, 0u);
  }
}

TEST_P(GPUHWFilterExactTest, UpscaledDrawsMatchTheFilterTexelForTexel)
{
  // 6x6 texels of a few colours with diagonal edges, a transparent texel and a black one with the mask bit; each
  // quad shows the top-left 5x5 (the last row and column lie outside its UV rectangle) magnified four times. The
  // 15-bit quad's coordinates are in upscaled texels, the palette quad's in texels.
  static constexpr u16 colours[] = {0x001F, 0x7C00, 0x03E0, 0x7FFF, 0x0000, 0x8000, 0x4210};
  static constexpr u8 layout[6][6] = {
      {0, 0, 0, 1, 1, 2}, {0, 0, 1, 1, 3, 2}, {0, 1, 1, 4, 3, 2},
      {1, 1, 6, 3, 3, 2}, {1, 5, 3, 3, 0, 2}, {2, 2, 2, 2, 2, 2},
  };
  constexpr u32 W = 6, UV = 5, SIZE = 20, SCALE = 2, STRIDE = VRAM_WIDTH * SCALE;
  std::vector<u16> texels(W * W);
  std::vector<u8> indices(8 * W, 2);
  for (u32 y = 0; y < W; y++)
  {
    for (u32 x = 0; x < W; x++)
    {
      texels[y * W + x] = colours[layout[y][x]];
      indices[y * 8 + x] = layout[y][x];
    }
  }
  const std::vector<u16> palette(std::begin(colours), std::end(colours));

  const GPUTextureFilter filter = GetParam();
  const UpscaledDraw draw = DrawMagnifiedUpscaled(filter, texels, W, indices, palette, UV, SIZE);
  ASSERT_EQ(draw.before.size(), STRIDE * VRAM_HEIGHT * SCALE);
  ASSERT_EQ(draw.after.size(), draw.before.size());

  const auto channel = [](u32 pixel, u32 c) { return static_cast<float>((pixel >> (8 * c)) & 0xFFu); };
  const auto colour = [](u32 p)
  {
    return FilterReference::Vec4{static_cast<float>(p & 0xFFu) / 255.0f, static_cast<float>((p >> 8) & 0xFFu) / 255.0f,
                                 static_cast<float>((p >> 16) & 0xFFu) / 255.0f, static_cast<float>(p >> 24) / 255.0f};
  };
  // Taps as the shader fetches them: clamped to the UV rectangle, then the texel they fall in. The 15-bit texel is
  // the upscaled one; the palette index is the test's own, its colour the upscaled palette entry.
  const float upscaled_limit = static_cast<float>(UV * SCALE - 1);
  const FilterReference::Tap direct_tap = [&](FilterReference::Vec2 c)
  {
    const u32 x = static_cast<u32>(std::floor(std::clamp(c.x, 0.0f, upscaled_limit))) + TEX_X * SCALE;
    const u32 y = static_cast<u32>(std::floor(std::clamp(c.y, 0.0f, upscaled_limit))) + TEX_Y * SCALE;
    return colour(draw.before[y * STRIDE + x]);
  };
  const float limit = static_cast<float>(UV - 1);
  const FilterReference::Tap palette_tap = [&](FilterReference::Vec2 c)
  {
    const u32 x = static_cast<u32>(std::floor(std::clamp(c.x, 0.0f, limit)));
    const u32 y = static_cast<u32>(std::floor(std::clamp(c.y, 0.0f, limit)));
    return colour(draw.before[(480 * SCALE) * STRIDE + layout[y][x] * SCALE]);
  };

  struct Quad
  {
    const char* name;
    u32 top;
    // Texel units per upscaled pixel.
    float step;
    const FilterReference::Tap& tap;
  };
  const Quad quads[] = {
      {"15-bit", 0, static_cast<float>(UV) / SIZE, direct_tap},
      {"4-bit palette", SIZE * SCALE, static_cast<float>(UV) / (SIZE * SCALE), palette_tap},
  };
  for (const Quad& quad : quads)
  {
    SCOPED_TRACE(quad.name);
    u32 compared = 0, drawn = 0, bad = 0;
    for (u32 y = 0; y < SIZE * SCALE; y++)
    {
      for (u32 x = 0; x < SIZE * SCALE; x++)
      {
        // Texel coordinates of the fragment's centre.
        const FilterReference::Vec2 coords = {(static_cast<float>(x) + 0.5f) * quad.step,
                                              (static_cast<float>(y) + 0.5f) * quad.step};
        const FilterReference::Result res = FilterReference::Evaluate(filter, quad.tap, coords);
        // A coverage at the discard threshold may go either way.
        if (std::abs(res.raw_ialpha - 0.5f) < 0.002f)
          continue;
        const size_t at = (quad.top + y) * STRIDE + x;
        const u32 bg = draw.before[at];
        const u32 got = draw.after[at];
        const float rgb[3] = {res.texcol.r, res.texcol.g, res.texcol.b};
        compared++;
        drawn += (res.ialpha >= 0.5f) ? 1u : 0u;
        for (u32 c = 0; c < 3; c++)
        {
          float expected = channel(bg, c);
          if (res.ialpha >= 0.5f)
          {
            // The 8-bit colour, covered by ialpha over what was there.
            const float icolor = std::min(std::floor(rgb[c] * 255.0f), 255.0f);
            expected = std::clamp(std::round(icolor * res.ialpha + channel(bg, c) * (1.0f - res.ialpha)), 0.0f, 255.0f);
          }
          if (std::abs(channel(got, c) - expected) > 1.0f && bad++ < 8)
          {
            ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": got " << channel(got, c)
                          << ", the filter gives " << expected << " (coverage " << res.ialpha << ")";
          }
        }
      }
    }
    EXPECT_EQ(bad, 0u);
    EXPECT_GT(compared, SIZE * SIZE * SCALE * SCALE * 9 / 10);
    EXPECT_GT(drawn, SIZE * SIZE);
  }
}

// Drawing through the filters compiles every batch pipeline of the filter; llvmpipe does that in a fraction of the
// time lavapipe with its validation takes.
INSTANTIATE_TEST_SUITE_P(Devices, GPUHWFilterTest, ::testing::Values(RenderAPI::OpenGL),
                         [](const ::testing::TestParamInfo<RenderAPI>& info)
                         { return std::string(GPUDevice::RenderAPIToString(info.param)); });

INSTANTIATE_TEST_SUITE_P(Filters, GPUHWFilterExactTest, ::testing::ValuesIn(ALL_FILTERS),
                         [](const ::testing::TestParamInfo<GPUTextureFilter>& info)
                         { return std::string(Settings::GetTextureFilterName(info.param)); });

INSTANTIATE_TEST_SUITE_P(Devices, GPUHWFilterCompileTest, ::testing::Values(RenderAPI::Vulkan, RenderAPI::OpenGL),
                         [](const ::testing::TestParamInfo<RenderAPI>& info)
                         { return std::string(GPUDevice::RenderAPIToString(info.param)); });

} // namespace
