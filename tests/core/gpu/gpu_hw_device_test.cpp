/*
 * Runs the fragment shaders that the hardware renderer's shader generator emits, one pass at a
 * time, on an offscreen device and compares the pixels read back with values worked out on the
 * CPU. A typical test builds a pipeline with MakePass, makes a cleared texture with Target, issues
 * one screen-covering draw with a struct of push constants, and checks the result texel by texel.
 * The start-up test instead creates the whole renderer and checks what it logs and the resolution
 * it reports. All tests share g_gpu_device, which exists only between SetUp and TearDown, so
 * whatever belongs to the device has to be released before it is destroyed.
 */
#include "common/error.h"

#include "util/gpu_device/gpu_device.h"

#include "core/gpu/gpu_hw.h"
#include "core/gpu/gpu_hw_shadergen.h"
#include "core/system/settings.h"

#include "support/gpu_fixture.h"
#include "support/log_recorder.h"
#include "support/offscreen_gpu_device.h"
#include "support/screen_quad_pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// What the renderer does on the real software devices: Vulkan on lavapipe, OpenGL on llvmpipe.
class GPUHWDeviceTest : public GPUFixture, public ::testing::WithParamInterface<RenderAPI>
{
protected:
  // A fatal failure here skips the test body, but TearDown still runs, so TearDown has to cope
  // with a fixture that has no renderer and no shaders.
  void SetUp() override
  {
    GPUFixture::SetUp();
    UsePlainHardwareRendering();
    ASSERT_TRUE(CreateOffscreenGPUDevice(GetParam()));
  }

  void TearDown() override
  {
    // The renderer and the shaders belong to the device, so both go before the device is
    // destroyed.
    renderer.reset();
    m_shaders.clear();
    DestroyOffscreenGPUDevice();
    GPUFixture::TearDown();
  }

  // A full-screen pass of the fragment source.
  std::unique_ptr<GPUPipeline> MakePass(GPU_HW_ShaderGen& sg, const std::string& fragment,
                                        GPUPipeline::Layout layout = GPUPipeline::Layout::SingleTextureAndPushConstants,
                                        GPUTexture::Format depth_format = GPUTexture::Format::Unknown,
                                        GPUPipeline::DepthState depth = GPUPipeline::DepthState::GetNoTestsState())
  {
    Error error;
    std::unique_ptr<GPUShader> vs = g_gpu_device->CreateShader(GPUShaderStage::Vertex, sg.GetLanguage(),
                                                               sg.GenerateScreenQuadVertexShader(1.0f), &error);
    std::unique_ptr<GPUShader> fs =
        g_gpu_device->CreateShader(GPUShaderStage::Fragment, sg.GetLanguage(), fragment, &error);
    // Null is returned when either stage fails to compile. The failure recorded here does not stop
    // the test, so each caller asserts on the returned pipeline before drawing.
    if (!vs || !fs)
    {
      ADD_FAILURE() << error.GetDescription();
      return {};
    }
    GPUPipeline::GraphicsConfig config =
        ScreenQuadPipelineConfig(vs.get(), fs.get(), layout, GPUTexture::Format::RGBA8, depth_format);
    config.depth = depth;
    std::unique_ptr<GPUPipeline> pipeline = g_gpu_device->CreatePipeline(config, &error);
    EXPECT_NE(pipeline, nullptr) << error.GetDescription();
    // The fixture keeps the shaders until TearDown. The pipelines are locals of the test body, so
    // they are gone before the shaders they were built from.
    m_shaders.push_back(std::move(vs));
    m_shaders.push_back(std::move(fs));
    return pipeline;
  }

  // Binds the state for one pass and draws it. T must match the shader's constant block byte for
  // byte, since the struct is pushed as raw memory. The rectangle is both viewport and scissor, so
  // texels outside it keep what the target held before.
  template<typename T>
  static void Draw(GPUPipeline* pipeline, GPUTexture* target, GPUTexture* depth, const T& constants, GSVector4i rect,
                   GPUTexture* source = nullptr)
  {
    g_gpu_device->SetRenderTarget(target, depth);
    g_gpu_device->SetPipeline(pipeline);
    // Passes that read no texture, such as the fills, leave source null and nothing is bound.
    // Where there is one, nearest sampling keeps neighbouring texels from mixing.
    if (source)
      g_gpu_device->SetTextureSampler(0, source, g_gpu_device->GetNearestSampler());
    g_gpu_device->PushUniformBuffer(&constants, sizeof(constants));
    g_gpu_device->SetViewportAndScissor(rect);
    g_gpu_device->Draw(3, 0);
  }

  // Returns a render target cleared to 0, or null if it could not be created. The tests rely on
  // the clear: they expect exactly 0 wherever a pass must not write.
  static std::unique_ptr<GPUTexture> Target(u32 width, u32 height)
  {
    std::unique_ptr<GPUTexture> target =
        CreateOffscreenTexture(width, height, GPUTexture::Format::RGBA8, nullptr, GPUTexture::Type::RenderTarget);
    if (target)
      g_gpu_device->ClearRenderTarget(target.get(), 0);
    return target;
  }

  // A member and not a local, so that TearDown releases it before the device even when an
  // assertion leaves the test early.
  std::unique_ptr<GPU> renderer;
  // As a member this is constructed before SetUp and destroyed after TearDown, so its scope spans
  // the creation and destruction of the device.
  ScopedVulkanValidationWatcher m_watcher;

private:
  std::vector<std::unique_ptr<GPUShader>> m_shaders;
};

// The RGBA8 texel that holds a written VRAM pixel: channels widened as the display widens them.
u32 RGBA5551ToRGBA8(u16 v)
{
  // Repeats the top bits in the low ones so that the ends of the range map onto each other: 31
  // gives 248 | 7 = 255, 16 gives 128 | 4 = 132, and 0 stays 0.
  const auto channel = [](u32 c) { return (c << 3) | (c >> 2); };
  // Red lands in the lowest byte, and bit 15 becomes an alpha of 255 or 0. For example 0x8086
  // (mask, green 4, red 6) gives 0xFF002131.
  return channel(v & 31u) | (channel((v >> 5) & 31u) << 8) | (channel((v >> 10) & 31u) << 16) |
         ((v & 0x8000u) ? 0xFF000000u : 0u);
}

TEST_P(GPUHWDeviceTest, StartsUpAtScaleOneAndFour)
{
  const GPUDevice::DeviceFeatures& f = g_gpu_device->GetFeatures();
  std::printf("%s offers: dual-source blending %s, framebuffer fetch %s, feedback loops %s, rasterizer-ordered views "
              "%s, geometry shaders %s, memory import %s\n",
              GPUDevice::RenderAPIToString(GetParam()), f.dual_source_blend ? "yes" : "no",
              f.framebuffer_fetch ? "yes" : "no", f.feedback_loops ? "yes" : "no", f.raster_order_views ? "yes" : "no",
              f.geometry_shaders ? "yes" : "no", f.memory_import ? "yes" : "no");

  // The decisions by the device's flags, at these settings (no accurate blending, no PGXP, nearest filters).
  const bool allow = f.framebuffer_fetch;
  const bool prefer = false;
  // allow equals framebuffer_fetch here, so the first two terms exclude each other and this is
  // false on every device at these settings. A device without framebuffer fetch therefore expects
  // the mask as depth and a real depth buffer; one with it expects neither, and feedback loops
  // only if it offers them.
  const bool rov = (allow && !f.framebuffer_fetch && f.raster_order_views && (prefer || !f.feedback_loops));
  const bool mask_as_depth = (!f.framebuffer_fetch && !prefer);
  const auto yes_no = [](bool b) { return std::string(b ? "YES" : "NO"); };
  const std::vector<std::string> expected = {
      "Shader blending allowed: " + yes_no(allow),
      "Shader blending preferred: " + yes_no(prefer),
      "Use ROV for shader blending: " + yes_no(rov),
      "Write mask as depth: " + yes_no(mask_as_depth),
      std::string("Depth buffer is ") + (mask_as_depth ? "" : "NOT ") + "needed in D16.",
      "Using ROV depth: NO",
      "Using real depth buffer: " + yes_no(mask_as_depth),
      "Using feedback loops: " + yes_no(allow && f.feedback_loops && !rov),
  };

  for (const u8 scale : {1, 4})
  {
    // Widened because a u8 would be printed as a character.
    SCOPED_TRACE(static_cast<u32>(scale));
    g_settings.gpu_resolution_scale = scale;
    // The level and the recorder have to be in place before the renderer is created, because the
    // lines checked below are written during its creation.
    ScopedLogLevel level(LOGLEVEL_DEV);
    ScopedLogRecorder log;
    renderer = GPU::CreateHardwareRenderer();
    ASSERT_NE(renderer, nullptr);

    EXPECT_TRUE(log.Contains(fmt::format("Created HW framebuffer of {}x{}", 1024 * scale, 512 * scale)));
    std::vector<std::string> lines;
    for (const ScopedLogRecorder::Message& msg : log.GetMessages())
    {
      // Other channels and levels are dropped, then only lines with a known prefix are kept, so
      // additional log output does not disturb the comparison.
      if (msg.channel != "GPU_HW" || msg.level != LOGLEVEL_INFO)
        continue;
      static constexpr const char* prefixes[] = {
          "Shader blending allowed: ",
          "Shader blending preferred: ",
          "Use ROV for shader blending: ",
          "Write mask as depth: ",
          "Depth buffer is ",
          "Using ROV depth: ",
          "Using real depth buffer: ",
          "Using feedback loops: ",
      };
      for (const char* prefix : prefixes)
      {
        if (msg.text.starts_with(prefix))
          lines.push_back(msg.text);
      }
    }
    // The whole vectors are compared, so a missing, repeated or reordered decision fails as well
    // as a wrong one.
    EXPECT_EQ(lines, expected);

    renderer->crtc_state.display_vram_width = 320;
    renderer->crtc_state.display_vram_height = 240;
    // With true the result follows the scale, 1280x960 at scale 4; with false it stays at the
    // native 320x240.
    EXPECT_EQ(renderer->GetEffectiveDisplayResolution(true), std::make_tuple(320u * scale, 240u * scale));
    EXPECT_EQ(renderer->GetEffectiveDisplayResolution(false), std::make_tuple(320u, 240u));
    // Without this the next round would build its renderer while the old one is still alive, since
    // the assignment destroys the old one only after the new one exists.
    renderer.reset();
  }
}

// Pushed as raw bytes, so the order and types of the fields are part of the contract with the fill
// shader. The end is exclusive and may be smaller than dst when the fill wraps.
struct FillConstants
{
  u32 dst[2];
  u32 end[2];
  float color[4];
  u32 interlaced_displayed_field;
};

// The end column is (1000 + 48) % 1024 = 24, which is less than the start, so a plain start-to-end
// range test would select nothing.
TEST_P(GPUHWDeviceTest, WrappedFillWritesBothPartsOnly)
{
  GPU_HW_ShaderGen sg({.render_api = GetParam(), .true_color = true});
  std::unique_ptr<GPUPipeline> fill = MakePass(sg, sg.GenerateVRAMFillFragmentShader(true, false));
  std::unique_ptr<GPUTexture> target = Target(1024, 4);
  ASSERT_TRUE(fill && target);

  // 48 pixels from X 1000: 1000..1023, then 0..23.
  const FillConstants constants = {{1000, 0}, {(1000 + 48) % 1024, 4}, {1.0f, 0.0f, 1.0f, 1.0f}, 0};
  // The rectangle spans the whole target, so the scissor hides nothing: it is the shader that has
  // to leave columns 24 to 999 untouched.
  Draw(fill.get(), target.get(), nullptr, constants, GSVector4i(0, 0, 1024, 4));
  const std::vector<u32> pixels = ReadOffscreenTexture<u32>(target.get());
  ASSERT_EQ(pixels.size(), 1024u * 4u);
  for (u32 y = 0; y < 4; y++)
  {
    for (u32 x = 0; x < 1024; x++)
    {
      const bool inside = (x >= 1000 || x < 24);
      ASSERT_EQ(pixels[y * 1024 + x], inside ? 0xFFFF00FFu : 0u) << x << "," << y;
    }
  }
}

struct CopyConstants
{
  u32 src[2];
  u32 dst[2];
  u32 end[2];
  u32 size[2];
  u32 set_mask_bit;
  // The copy test passes 0.5 here with the mask set. A stored 0.5 would reject its probe, as 0.75
  // is not less than 0.5, so a probe that passes shows that the depth came from the mask and not
  // from this field.
  float depth_value;
};

TEST_P(GPUHWDeviceTest, CopyWithSetMaskGivesAlphaAndFarDepth)
{
  constexpr u32 W = 64, H = 8;
  GPU_HW_ShaderGen sg({.render_api = GetParam(), .true_color = true, .write_mask_as_depth = true});
  // This pipeline writes depth for every fragment it draws, whatever was stored before, so the
  // copy leaves its mask in the depth buffer as well as in alpha.
  std::unique_ptr<GPUPipeline> copy =
      MakePass(sg, sg.GenerateVRAMCopyFragmentShader(), GPUPipeline::Layout::SingleTextureAndPushConstants,
               GPUTexture::Format::D16, GPUPipeline::DepthState::GetAlwaysWriteState());
  // The probe tests for Less: it draws where its own depth is below the stored one, which turns
  // the depth buffer into colour that can be read back.
  GPUPipeline::DepthState less = GPUPipeline::DepthState::GetNoTestsState();
  less.SetDepthTest(GPUPipeline::DepthFunc::Less);
  std::unique_ptr<GPUPipeline> probe =
      MakePass(sg, sg.GenerateVRAMFillFragmentShader(false, false), GPUPipeline::Layout::SingleTextureAndPushConstants,
               GPUTexture::Format::D16, less);
  std::unique_ptr<GPUTexture> target = Target(W, H);
  std::unique_ptr<GPUTexture> depth =
      g_gpu_device->CreateTexture(W, H, 1, 1, 1, GPUTexture::Type::DepthStencil, GPUTexture::Format::D16);
  ASSERT_TRUE(copy && probe && target && depth);
  // Texels the copy does not reach keep depth 0, where the probe's 0.75 fails the test.
  g_gpu_device->ClearDepth(depth.get(), 0.0f);

  // Source pixels without their mask bit.
  std::vector<u32> source(W * H);
  // The product wraps modulo 2^32 and serves as a repeatable scatter of values. Bit 15 is cleared,
  // so every source alpha is 0 and an alpha of 255 in the result can only come from set_mask_bit.
  for (u32 i = 0; i < W * H; i++)
    source[i] = RGBA5551ToRGBA8(static_cast<u16>((i * 2654435761u >> 7) & 0x7FFFu));
  std::unique_ptr<GPUTexture> src = CreateOffscreenTexture(W, H, GPUTexture::Format::RGBA8, source.data());
  ASSERT_TRUE(src);

  // 16x8 from (0, 0) to (32, 0) with the mask set, then a probe at depth 0.75 that passes only where depth is 1.
  const CopyConstants constants = {{0, 0}, {32, 0}, {48, 8}, {16, 8}, 1, 0.5f};
  Draw(copy.get(), target.get(), depth.get(), constants, GSVector4i(32, 0, 48, 8), src.get());
  const std::vector<u32> copied = ReadOffscreenTexture<u32>(target.get());
  ASSERT_EQ(copied.size(), W * H);
  for (u32 y = 0; y < H; y++)
  {
    for (u32 x = 0; x < W; x++)
    {
      const u32 expected = (x >= 32 && x < 48) ? (source[y * W + (x - 32)] | 0xFF000000u) : 0u;
      ASSERT_EQ(copied[y * W + x], expected) << x << "," << y;
    }
  }

  // The fourth colour component carries the probe's depth, 0.75. The fill covers the whole target,
  // so only the depth test decides where green appears.
  const FillConstants probe_constants = {{0, 0}, {W, H}, {0.0f, 1.0f, 0.0f, 0.75f}, 0};
  Draw(probe.get(), target.get(), depth.get(), probe_constants, GSVector4i(0, 0, W, H));
  const std::vector<u32> probed = ReadOffscreenTexture<u32>(target.get());
  for (u32 y = 0; y < H; y++)
  {
    for (u32 x = 0; x < W; x++)
    {
      const bool far = (x >= 32 && x < 48);
      // Alpha is left out, as the colour alone tells whether the probe passed. Outside the copy
      // the target still holds its cleared 0.
      ASSERT_EQ(probed[y * W + x] & 0xFFFFFFu, far ? 0x00FF00u : 0u) << x << "," << y;
    }
  }
}

struct WriteConstants
{
  u32 base[2];
  u32 end[2];
  u32 size[2];
  // 0 when the values come from a texture; with a texture buffer it is the position the buffer
  // reports after the upload.
  u32 buffer_base_offset;
  u32 mask_or_bits;
  float depth_value;
};

// The same 16x4 block is written to (8, 2) of a 32x8 target through each upload path, and one
// check serves both. The values have bit 15 clear, so the 0x8000 in mask_or_bits is what gives
// every written texel alpha 255.
TEST_P(GPUHWDeviceTest, WriteWithSetMaskFromTextureAndStorageBuffer)
{
  constexpr u32 W = 16, H = 4, X = 8, Y = 2;
  std::vector<u16> values(W * H);
  for (u32 i = 0; i < W * H; i++)
    values[i] = static_cast<u16>((i * 40503u) & 0x7FFFu);

  // The assertions in here return from the lambda only, so after a mismatch the test goes on to
  // the next upload path.
  const auto check = [&](GPUTexture* target)
  {
    const std::vector<u32> pixels = ReadOffscreenTexture<u32>(target);
    ASSERT_EQ(pixels.size(), 32u * 8u);
    for (u32 y = 0; y < 8; y++)
    {
      for (u32 x = 0; x < 32; x++)
      {
        // Target (9, 3), for example, must hold values[1 * 16 + 1], that is values[17]. The margin
        // around the block has to stay 0.
        const bool inside = (x >= X && x < X + W && y >= Y && y < Y + H);
        const u32 expected = inside ? RGBA5551ToRGBA8(values[(y - Y) * W + (x - X)] | 0x8000u) : 0u;
        ASSERT_EQ(pixels[y * 32 + x], expected) << x << "," << y;
      }
    }
  };

  GPU_HW_ShaderGen sg({.render_api = GetParam(), .true_color = true});
  {
    SCOPED_TRACE("upload texture");
    std::unique_ptr<GPUPipeline> write = MakePass(sg, sg.GenerateVRAMWriteFragmentShader(false, false));
    std::unique_ptr<GPUTexture> upload = CreateOffscreenTexture(W, H, GPUTexture::Format::R16U, values.data());
    std::unique_ptr<GPUTexture> target = Target(32, 8);
    ASSERT_TRUE(write && upload && target);
    const WriteConstants constants = {{X, Y}, {X + W, Y + H}, {W, H}, 0, 0x8000u, 0.0f};
    Draw(write.get(), target.get(), nullptr, constants, GSVector4i(X, Y, X + W, Y + H), upload.get());
    check(target.get());
  }

  const GPUDevice::DeviceFeatures& features = g_gpu_device->GetFeatures();
  // A device without texture buffers has only the first path to test, so this part is passed over
  // without a failure.
  if (features.supports_texture_buffers)
  {
    SCOPED_TRACE(features.texture_buffers_emulated_with_ssbo ? "storage buffer" : "texture buffer");
    std::unique_ptr<GPUPipeline> write =
        MakePass(sg, sg.GenerateVRAMWriteFragmentShader(true, features.texture_buffers_emulated_with_ssbo),
                 GPUPipeline::Layout::SingleTextureBufferAndPushConstants);
    std::unique_ptr<GPUTextureBuffer> buffer =
        g_gpu_device->CreateTextureBuffer(GPUTextureBuffer::Format::UInt16, 1024);
    std::unique_ptr<GPUTexture> target = Target(32, 8);
    ASSERT_TRUE(write && buffer && target);
    // Map and Unmap count elements, 64 here, while memcpy takes bytes, 128.
    void* map = buffer->Map(W * H);
    ASSERT_NE(map, nullptr);
    std::memcpy(map, values.data(), values.size() * sizeof(u16));
    buffer->Unmap(W * H);
    const WriteConstants constants = {{X, Y}, {X + W, Y + H}, {W, H}, buffer->GetCurrentPosition(), 0x8000u, 0.0f};
    // Spelled out because the Draw helper can bind only a texture with a sampler, and this pass
    // reads from a texture buffer.
    g_gpu_device->SetRenderTarget(target.get());
    g_gpu_device->SetPipeline(write.get());
    g_gpu_device->SetTextureBuffer(0, buffer.get());
    g_gpu_device->PushUniformBuffer(&constants, sizeof(constants));
    g_gpu_device->SetViewportAndScissor(GSVector4i(X, Y, X + W, Y + H));
    g_gpu_device->Draw(3, 0);
    check(target.get());
  }
}

// The size is in native pixels, not in scaled texels: the test passes 4x1 for a texture of 16x4.
struct ReadConstants
{
  u32 base[2];
  u32 size[2];
};

// One output texel packs two 16-bit pixels, so the target is half as wide as the area read: four
// native pixels come back as two RGBA8 texels.
TEST_P(GPUHWDeviceTest, ReadAtScaleFourAveragesSixteenTexels)
{
  constexpr u32 SCALE = 4, NATIVE_W = 4;
  // Each native pixel's 4x4 block mixes two colours whose 5-bit average is whole, so rounding is never in doubt.
  struct Block
  {
    u16 a;
    u16 b;
    u32 count_b; // texels of b among the 16
  };
  const Block blocks[NATIVE_W] = {
      {0x0000, 0x0000, 0},                                                        // all clear
      {0x8000 | (2 << 10) | (4 << 5) | 6, 0x0000 | (6 << 10) | (8 << 5) | 10, 8}, // half masked
      {(31 << 10) | 31, (27 << 10) | (4 << 5) | 27, 4},                           // (3 x 31 + 27) / 4 = 30
      {0x8000 | (16 << 5), 0x8000 | (16 << 5), 16},
  };
  std::vector<u32> texels(NATIVE_W * SCALE * SCALE);
  for (u32 p = 0; p < NATIVE_W; p++)
  {
    for (u32 i = 0; i < SCALE * SCALE; i++)
    {
      const u32 x = p * SCALE + (i % SCALE), y = i / SCALE;
      // Colour b fills the block from its first row on: a count of 4 is exactly the top row, 8 the
      // top two.
      texels[y * NATIVE_W * SCALE + x] = RGBA5551ToRGBA8((i < blocks[p].count_b) ? blocks[p].b : blocks[p].a);
    }
  }

  // The expected value from the formula: the box average of the texels, converted back to 5 bits.
  const auto expected_pixel = [&](u32 p)
  {
    double sum[4] = {};
    for (u32 i = 0; i < SCALE * SCALE; i++)
    {
      const u32 x = p * SCALE + (i % SCALE), y = i / SCALE;
      const u32 t = texels[y * NATIVE_W * SCALE + x];
      for (u32 c = 0; c < 4; c++)
        sum[c] += static_cast<double>((t >> (c * 8)) & 0xFFu) / 255.0;
    }
    u32 value = 0;
    // For the third block red sums to 12 + 4 x 222 / 255 = 15.482, and 15.482 / 16 x 31 = 29.997
    // rounds to 30. The 8-bit widening is not exactly linear, which is why the average has to be
    // rounded.
    for (u32 c = 0; c < 3; c++)
      value |= static_cast<u32>(std::nearbyint(sum[c] / 16.0 * 31.0)) << (c * 5);
    // The mask is not averaged: one texel with alpha is enough to set bit 15, so the half-masked
    // block comes back masked.
    return value | ((sum[3] != 0.0) ? 0x8000u : 0u);
  };

  GPU_HW_ShaderGen sg({.render_api = GetParam(), .resolution_scale = SCALE, .true_color = true});
  std::unique_ptr<GPUPipeline> read = MakePass(sg, sg.GenerateVRAMReadFragmentShader());
  std::unique_ptr<GPUTexture> vram =
      CreateOffscreenTexture(NATIVE_W * SCALE, SCALE, GPUTexture::Format::RGBA8, texels.data());
  std::unique_ptr<GPUTexture> target = Target(NATIVE_W / 2, 1);
  ASSERT_TRUE(read && vram && target);
  const ReadConstants constants = {{0, 0}, {NATIVE_W, 1}};
  Draw(read.get(), target.get(), nullptr, constants, GSVector4i(0, 0, NATIVE_W / 2, 1), vram.get());
  const std::vector<u32> pixels = ReadOffscreenTexture<u32>(target.get());
  ASSERT_EQ(pixels.size(), NATIVE_W / 2);
  for (u32 t = 0; t < NATIVE_W / 2; t++)
  {
    // Two little-endian pixels per texel.
    EXPECT_EQ(pixels[t], expected_pixel(t * 2) | (expected_pixel(t * 2 + 1) << 16)) << t;
  }
  // These literals are worked out by hand, so a mistake in expected_pixel cannot hide behind
  // itself. In the second block red is (6 + 10) / 2 = 8, green (4 + 8) / 2 = 6 and blue (2 + 6) /
  // 2 = 4.
  EXPECT_EQ(pixels[0] & 0xFFFFu, 0u);
  EXPECT_EQ(pixels[0] >> 16, 0x8000u | (4u << 10) | (6u << 5) | 8u);
  EXPECT_EQ(pixels[1] & 0xFFFFu, (30u << 10) | (1u << 5) | 30u);
}

struct ExtractConstants
{
  u32 vram_offset[2];
  u32 skip_x;
  u32 line_skip;
};

// A 24-bit pixel takes three bytes, one and a half VRAM pixels, so output column x starts at byte
// 3x. Odd columns therefore begin in the upper half of a VRAM pixel. The four columns use 12 of
// the 16 bytes, leaving the last two VRAM pixels unread.
TEST_P(GPUHWDeviceTest, Extract24BitOddColumnSpansTwoPixels)
{
  constexpr u32 NATIVE_W = 8, OUT_W = 4;
  const u16 vram[NATIVE_W] = {0x2211, 0x4433, 0x6655, 0x0877, 0x1A99, 0x3CBB, 0x5EDD, 0x70FF};
  std::vector<u32> texels(NATIVE_W);
  // The widened channels keep their five original bits on top, so the shader can rebuild each
  // 16-bit value, and with it both bytes, without loss.
  for (u32 i = 0; i < NATIVE_W; i++)
    texels[i] = RGBA5551ToRGBA8(vram[i]);

  GPU_HW_ShaderGen sg({.render_api = GetParam(), .true_color = true});
  std::unique_ptr<GPUPipeline> extract = MakePass(sg, sg.GenerateVRAMExtractFragmentShader(true, false));
  std::unique_ptr<GPUTexture> source = CreateOffscreenTexture(NATIVE_W, 1, GPUTexture::Format::RGBA8, texels.data());
  std::unique_ptr<GPUTexture> target = Target(OUT_W, 1);
  ASSERT_TRUE(extract && source && target);
  const ExtractConstants constants = {{0, 0}, 0, 0};
  Draw(extract.get(), target.get(), nullptr, constants, GSVector4i(0, 0, OUT_W, 1), source.get());
  const std::vector<u32> pixels = ReadOffscreenTexture<u32>(target.get());
  ASSERT_EQ(pixels.size(), OUT_W);

  // The VRAM bytes in order: three per output pixel.
  u8 bytes[NATIVE_W * 2];
  // Relies on a little-endian host: 0x2211 is stored as 0x11, 0x22, so column 0 is expected to be
  // 0xFF332211.
  std::memcpy(bytes, vram, sizeof(bytes));
  for (u32 x = 0; x < OUT_W; x++)
  {
    const u32 expected = bytes[x * 3] | (bytes[x * 3 + 1] << 8) | (bytes[x * 3 + 2] << 16) | 0xFF000000u;
    EXPECT_EQ(pixels[x], expected) << x;
  }
  // Column 1: the upper byte of pixel 1 and both bytes of pixel 2.
  EXPECT_EQ(pixels[1], 0xFF665544u);
}

// Runs every test once per listed API, which GetParam returns. The list is evaluated before any
// SetUp runs, so it cannot depend on g_gpu_device.
INSTANTIATE_TEST_SUITE_P(Devices, GPUHWDeviceTest, ::testing::ValuesIn(OffscreenRenderAPIs()), OffscreenRenderAPIName);

} // namespace
