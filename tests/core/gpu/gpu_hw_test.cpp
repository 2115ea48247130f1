/*
 * Creates the hardware renderer on fake devices and checks what it decides, builds, logs and
 * releases. A test first puts a device into g_gpu_device, then sets its features and the global
 * settings, then creates the renderer, because the choices under test are made during creation.
 * The results are read from the backend and from the records and counters of the fake device,
 * which can also be told to fail. The last tests use a device that notes calls from a thread not
 * holding it. The renderer has to be destroyed before its device.
 */
#include "core/gpu/gpu_hw.h"

#include "common/timer.h"

#include "util/gpu_device/gpu_device.h"

#include "core/seams/hotkey_seams.h"
#include "core/seams/state_seams.h"
#include "core/system/settings.h"

#include "support/fake_gpu_device.h"
#include "support/gpu_fixture.h"
#include "support/imgui_frame.h"
#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using BatchRenderMode = GPU_HW_Backend::BatchRenderMode;
using BatchTextureMode = GPU_HW_Backend::BatchTextureMode;

// Plain numbers because the slot helpers below take and pass on the key's fields as u32. The
// single-pass transparent mode has no constant and is cast where it is used.
constexpr u32 NO_TRANSPARENCY = static_cast<u32>(BatchRenderMode::NoTransparency);
constexpr u32 OPAQUE_PASS = static_cast<u32>(BatchRenderMode::OpaquePass);
constexpr u32 TRANSPARENT_PASS = static_cast<u32>(BatchRenderMode::TransparentPass);
constexpr u32 SHADER_BLEND = static_cast<u32>(BatchRenderMode::ShaderBlend);

// The hardware renderer's own pipelines at the plainest settings: 640 batch pipelines (4 texture modes x 5
// transparency modes x 4 render modes without shader blending x 8), 4 fills, 2 copies, 2 writes, the write
// replacement, the depth update, the readback and 2 extracts.
constexpr u32 PLAIN_RENDERER_PIPELINES = 640 + 4 + 2 + 2 + 1 + 1 + 1 + 2;

class GPUHWTest : public GPUFixture
{
protected:
  void SetUp() override
  {
    GPUFixture::SetUp();
    UsePlainHardwareRendering();
  }

  // The order matters: the renderer goes first because it holds objects made on the device, then
  // the thread runner, then the device, and the base fixture last. Tests that already released the
  // renderer or device are fine, as resetting an empty pointer does nothing.
  void TearDown() override
  {
    renderer.reset();
    GPUDevice::SetDeviceThreadRunner(nullptr);
    g_gpu_device.reset();
    HotkeySeams::Reset();
    GPUFixture::TearDown();
  }

  // The returned reference is valid until g_gpu_device is reset or replaced. Calling this again
  // destroys the previous device, so a renderer built on that one must be gone by then.
  template<typename Device = FakeGPUDevice>
  Device& MakeDevice(RenderAPI api = RenderAPI::Vulkan)
  {
    auto device = std::make_unique<Device>(api);
    Device& ref = *device;
    g_gpu_device = std::move(device);
    return ref;
  }

  // Set features, limits and settings before calling this. The new renderer is built before the
  // assignment drops an old one, so tests that create several reset the pointer in between. After
  // a failure the pointer is null and Backend() must not be used.
  bool CreateRenderer()
  {
    renderer = GPU::CreateHardwareRenderer();
    return (renderer != nullptr);
  }

public:
  // Also read by the checks of the case tables.
  GPU_HW_Backend* Backend() const { return static_cast<GPU_HW*>(renderer.get())->GetHWBackend(); }

  // The arguments follow the key's field order, with 0 or 1 for the flags. The result is null when
  // the renderer made no pipeline for that slot, so callers check it before reading the
  // configuration.
  const FakeGPUPipeline* Batch(u32 depth_test, u32 transparency, u32 render_mode, u32 texture_mode, u32 dithering,
                               u32 interlacing, u32 check_mask) const
  {
    return static_cast<const FakeGPUPipeline*>(
        Backend()->GetBatchPipeline(GPUBatchKey{.depth_test = (depth_test != 0),
                                                .transparency = static_cast<GPUTransparencyMode>(transparency),
                                                .render_mode = static_cast<BatchRenderMode>(render_mode),
                                                .texture_mode = static_cast<BatchTextureMode>(texture_mode),
                                                .dithering = (dithering != 0),
                                                .interlacing = (interlacing != 0),
                                                .check_mask = (check_mask != 0)}));
  }

  // Calls f(pipeline or null, depth test, transparency, render mode, texture mode, check mask) for every slot.
  template<typename F>
  void ForEachBatchSlot(F&& f) const
  {
    // Dithering and interlacing are walked but not passed on, so the callback sees the same
    // arguments four times, once for each combination of those two.
    for (u32 i = 0; i < GPUBatchKey::COUNT; i++)
    {
      const GPUBatchKey key = GPUBatchKey::FromIndex(i);
      f(static_cast<const FakeGPUPipeline*>(Backend()->GetBatchPipeline(key)), key.depth_test ? 1u : 0u,
        static_cast<u32>(key.transparency), static_cast<u32>(key.render_mode), static_cast<u32>(key.texture_mode),
        key.check_mask ? 1u : 0u);
    }
  }

  // Null until CreateRenderer succeeds. It is public so that the checks in the case tables, which
  // are plain lambdas, can get at it.
  std::unique_ptr<GPU> renderer;
};

// A feature set, the settings beside it, the step total it must report and what its matrix must look like.
struct FeatureSetCase
{
  const char* name;
  // Runs on the fresh device's features before the renderer exists.
  std::function<void(GPUDevice::DeviceFeatures&)> features;
  // Runs after the plain settings are restored, so a case states just what it changes.
  std::function<void()> settings;
  // Counts progress steps, which are shaders and pipelines together, not pipelines alone.
  u32 expected_total;
  // Runs while the case's renderer and device are still alive.
  std::function<void(GPUHWTest&)> check;
};

// For each case, builds the renderer, compares the loading screen's final count with a total
// worked out by hand, then inspects the pipeline slots. A changed number of variants shows up in
// the total even if no slot check covers it.
TEST_F(GPUHWTest, PipelineMatrixOfEachFeatureSet)
{
  using Features = GPUDevice::DeviceFeatures;
  // The totals are left as sums so that a mismatch can be followed to its term. The first is 5 +
  // 192 + 480 + 13 = 690 steps.
  const std::vector<FeatureSetCase> cases = {
      {"framebuffer fetch with dual-source blending",
       [](Features& f)
       {
         f.framebuffer_fetch = true;
         f.dual_source_blend = true;
       },
       [] {},
       // 5 vertex shaders; 4 texture modes of 2 x 4 fragment shaders without shader blending and 5 x 8 with it;
       // 4 texture modes of 3 render modes x 5 x 8 pipelines; the screen shader, 4 fills, 2 copies, 2 writes (the
       // mask-checking ones read the target back), replacement, readback, 2 extracts.
       5 + 4 * (8 + 40) + 4 * 3 * 40 + 1 + 4 + 2 + 2 + 1 + 1 + 2,
       [](GPUHWTest& t)
       {
         GPU_HW_Backend* hw = t.Backend();
         EXPECT_TRUE(hw->AllowsShaderBlend());
         EXPECT_FALSE(hw->WritesMaskAsDepth());
         EXPECT_EQ(hw->GetVRAMDepthTexture(), nullptr);
         // Index 1 is the mask-checking variant. With framebuffer fetch the shader compares the
         // mask itself, so the depth test has to let everything through.
         for (const GPUPipeline* p : {hw->GetVRAMCopyPipeline(1), hw->GetVRAMWritePipeline(1)})
         {
           ASSERT_NE(p, nullptr);
           const FakeGPUPipeline* fp = static_cast<const FakeGPUPipeline*>(p);
           EXPECT_EQ(fp->config.depth.GetDepthTest(), GPUPipeline::DepthFunc::Always);
         }
         EXPECT_EQ(hw->GetVRAMUpdateDepthPipeline(), nullptr);
         t.ForEachBatchSlot(
             [](const FakeGPUPipeline* p, u32, u32, u32 r, u32, u32)
             {
               // Splitting a draw into an opaque and a transparent pass is not needed here, which
               // leaves three of the five render modes, as in the factor 3 of the total.
               if (r == OPAQUE_PASS || r == TRANSPARENT_PASS)
                 EXPECT_EQ(p, nullptr);
             });
         EXPECT_NE(t.Batch(0, 0, SHADER_BLEND, 0, 0, 0, 1), nullptr);
       }},
      {"dual-source blending only", [](Features& f) { f.dual_source_blend = true; }, [] {},
       // No shader blending: 4 render modes x 4 fragment shaders and 4 x 40 pipelines per texture mode; copy[1],
       // write[1] and the depth update.
       5 + 4 * 16 + 4 * 160 + 1 + 4 + 2 + 2 + 1 + 1 + 1 + 2,
       [](GPUHWTest& t)
       {
         GPU_HW_Backend* hw = t.Backend();
         EXPECT_FALSE(hw->AllowsShaderBlend());
         // Without shader blending the mask bit has to live somewhere the fixed hardware can test
         // it, hence the D16 depth texture and the pipeline that refreshes it.
         EXPECT_TRUE(hw->WritesMaskAsDepth());
         EXPECT_NE(hw->GetVRAMCopyPipeline(1), nullptr);
         EXPECT_NE(hw->GetVRAMWritePipeline(1), nullptr);
         EXPECT_NE(hw->GetVRAMUpdateDepthPipeline(), nullptr);
         ASSERT_NE(hw->GetVRAMDepthTexture(), nullptr);
         EXPECT_EQ(hw->GetVRAMDepthTexture()->GetFormat(), GPUTexture::Format::D16);
         // Mask checks are depth tests; the semi-transparent pass subtracts with the second source's factor.
         const FakeGPUPipeline* checked = t.Batch(0, 4, NO_TRANSPARENCY, 2, 0, 0, 1);
         ASSERT_NE(checked, nullptr);
         // A pixel passes when its depth is at least the stored one, so a higher stored value
         // protects what is already there.
         EXPECT_EQ(checked->config.depth.GetDepthTest(), GPUPipeline::DepthFunc::GreaterEqual);
         const FakeGPUPipeline* subtract =
             t.Batch(0, 2, static_cast<u32>(BatchRenderMode::TransparentSinglePass), 3, 0, 0, 0);
         ASSERT_NE(subtract, nullptr);
         EXPECT_TRUE(subtract->config.blend.GetEnable());
         // Reverse subtract takes the source away from the destination. The destination's factor
         // is the alpha of the shader's second output, so the shader decides for each pixel how
         // much background is kept.
         EXPECT_EQ(subtract->config.blend.GetBlendOp(), GPUPipeline::BlendOp::ReverseSubtract);
         EXPECT_EQ(subtract->config.blend.GetDstBlend(), GPUPipeline::BlendFunc::SrcAlpha1);
         t.ForEachBatchSlot(
             [](const FakeGPUPipeline* p, u32 d, u32, u32 r, u32 m, u32)
             {
               // Slots with a depth test, with shader blending or with a sprite texture mode stay
               // empty. What is left is 5 transparency modes x 4 render modes x 4 texture modes x
               // 8 flag combinations = 640.
               const bool exists = (d == 0 && r != SHADER_BLEND && m < 4);
               EXPECT_EQ(p != nullptr, exists);
             });
       }},
      {"no dual-source blending, nothing else", [](Features&) {}, [] {},
       5 + 4 * 16 + 4 * 160 + 1 + 4 + 2 + 2 + 1 + 1 + 1 + 2,
       [](GPUHWTest& t)
       {
         // The average mode halves the background through the blend constant.
         const FakeGPUPipeline* average =
             t.Batch(0, 0, static_cast<u32>(BatchRenderMode::TransparentSinglePass), 3, 0, 0, 0);
         ASSERT_NE(average, nullptr);
         EXPECT_EQ(average->config.blend.GetDstBlend(), GPUPipeline::BlendFunc::ConstantColor);
         // Each colour byte is 0x80, 128 of 255 or about 0.5.
         EXPECT_EQ(average->config.blend.GetConstant(), 0x00808080u);
         const FakeGPUPipeline* add =
             t.Batch(0, 1, static_cast<u32>(BatchRenderMode::TransparentSinglePass), 3, 0, 0, 0);
         ASSERT_NE(add, nullptr);
         // Addition keeps the whole background, so unlike the average it needs no constant.
         EXPECT_EQ(add->config.blend.GetDstBlend(), GPUPipeline::BlendFunc::One);
       }},
      {"rasterizer-ordered views only, accurate blending", [](Features& f) { f.raster_order_views = true; },
       // Every render mode: 16 + 40 fragment shaders and 5 x 40 pipelines per texture mode.
       [] { g_settings.gpu_accurate_blending = true; }, 5 + 4 * 56 + 4 * 200 + 1 + 4 + 2 + 2 + 1 + 1 + 1 + 2,
       [](GPUHWTest& t)
       {
         GPU_HW_Backend* hw = t.Backend();
         EXPECT_TRUE(hw->AllowsShaderBlend());
         EXPECT_TRUE(hw->UsesROVForShaderBlend());
         u32 shader_blend_slots = 0;
         t.ForEachBatchSlot(
             [&shader_blend_slots](const FakeGPUPipeline* p, u32, u32, u32 r, u32, u32)
             {
               if (r != SHADER_BLEND || !p)
                 return;
               // Slots without a pipeline, such as the depth-tested ones, were passed over above,
               // so the count covers just what was built.
               shader_blend_slots++;
               // The shader writes the target as an image, so the pipeline has no colour
               // attachment and its write mask is empty.
               EXPECT_EQ(p->config.color_formats[0], GPUTexture::Format::Unknown);
               EXPECT_EQ(p->config.blend.GetWriteMask(), 0u);
               EXPECT_EQ(static_cast<u32>(p->config.render_pass_flags), 4u);
             });
         // 5 transparency modes x 4 texture modes x 8 combinations of dithering, interlacing and
         // mask check, 160 in all.
         EXPECT_EQ(shader_blend_slots, 5u * 4u * 8u);
         ASSERT_NE(hw->GetVRAMTexture(), nullptr);
         // An ordinary render target could not be bound as the image these shaders read and write.
         EXPECT_EQ(hw->GetVRAMTexture()->GetType(), GPUTexture::Type::RWTexture);
       }},
      {"rasterizer-ordered views only, accurate blending, PGXP depth buffer",
       [](Features& f) { f.raster_order_views = true; },
       []
       {
         g_settings.gpu_accurate_blending = true;
         g_settings.gpu_pgxp_enable = true;
         g_settings.gpu_pgxp_depth_buffer = true;
       },
       // Shader blending only, doubled by the depth test: 80 fragment shaders and pipelines per texture mode; one
       // copy and write; extract depth and the depth copy.
       5 + 4 * 80 + 4 * 80 + 1 + 4 + 1 + 1 + 1 + 1 + 2 + 2,
       [](GPUHWTest& t)
       {
         GPU_HW_Backend* hw = t.Backend();
         // The depth values are kept in a colour format here because the shader accesses them as
         // an image; with feedback loops a true depth format is used instead, as the reset test
         // shows.
         EXPECT_EQ(hw->GetDepthBufferFormat(), GPUTexture::Format::R32F);
         ASSERT_NE(hw->GetVRAMDepthTexture(), nullptr);
         EXPECT_EQ(hw->GetVRAMDepthTexture()->GetFormat(), GPUTexture::Format::R32F);
         EXPECT_NE(hw->GetVRAMExtractDepthPipeline(), nullptr);
         EXPECT_NE(hw->GetCopyDepthPipeline(), nullptr);
         // The depth test flag is ignored on purpose: both of its values must have a pipeline,
         // giving 2 x 160 = 320 slots.
         t.ForEachBatchSlot([](const FakeGPUPipeline* p, u32, u32, u32 r, u32 m, u32)
                            { EXPECT_EQ(p != nullptr, r == SHADER_BLEND && m < 4); });
       }},
      {"sprite mode from forced rounding at scale 2", [](Features& f) { f.dual_source_blend = true; },
       []
       {
         // Both settings belong to the case: it is rounding at a scale above 1 that brings in the
         // three sprite texture modes on top of the usual four.
         g_settings.gpu_resolution_scale = 2;
         g_settings.gpu_force_round_texcoords = true;
       },
       // Seven texture modes.
       5 + 7 * 16 + 7 * 160 + 1 + 4 + 2 + 2 + 1 + 1 + 1 + 2,
       [](GPUHWTest& t)
       {
         EXPECT_TRUE(t.Backend()->AllowsSpriteMode());
         EXPECT_NE(t.Batch(0, 4, NO_TRANSPARENCY, static_cast<u32>(BatchTextureMode::SpriteDirect16Bit), 0, 0, 0),
                   nullptr);
       }},
      {"sprite mode off", [](Features& f) { f.dual_source_blend = true; }, [] {},
       5 + 4 * 16 + 4 * 160 + 1 + 4 + 2 + 2 + 1 + 1 + 1 + 2,
       [](GPUHWTest& t)
       {
         EXPECT_FALSE(t.Backend()->AllowsSpriteMode());
         // Texture modes from 4 upwards are the sprite ones, and their slots must be empty.
         t.ForEachBatchSlot([](const FakeGPUPipeline* p, u32, u32, u32, u32 m, u32)
                            { EXPECT_TRUE(m < 4 || p == nullptr); });
         // The sprite vertex shaders are made all the same: untextured, two textured, two textured sprite.
         const FakeGPUDevice& device = static_cast<const FakeGPUDevice&>(*g_gpu_device);
         u32 batch_vertex_shaders = 0;
         // The PGXP_DEPTH switch marks a batch vertex shader, which tells these five from the
         // other vertex shaders the device was given.
         for (const std::string& source : device.vertex_shader_sources)
           batch_vertex_shaders += (source.find("#define PGXP_DEPTH ") != std::string::npos) ? 1 : 0;
         EXPECT_EQ(batch_vertex_shaders, 5u);
       }},
      {"wireframe overlay",
       [](Features& f)
       {
         // The overlay needs geometry shaders from the device as well as the setting. Its shader
         // and pipeline account for the extra 1 + 1 in the total.
         f.dual_source_blend = true;
         f.geometry_shaders = true;
       },
       [] { g_settings.gpu_wireframe_mode = GPUWireframeMode::OverlayWireframe; },
       5 + 4 * 16 + 4 * 160 + 1 + 1 + 4 + 2 + 2 + 1 + 1 + 1 + 2,
       [](GPUHWTest& t)
       {
         const auto* wireframe = static_cast<const FakeGPUPipeline*>(t.Backend()->GetWireframePipeline());
         ASSERT_NE(wireframe, nullptr);
         EXPECT_NE(wireframe->config.geometry_shader, nullptr);
         EXPECT_TRUE(wireframe->config.blend.GetEnable());
         EXPECT_EQ(wireframe->config.blend.GetWriteMask(), 0x7u);
       }},
  };

  for (const FeatureSetCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Puts the settings back first, so that what an earlier case switched on does not reach this
    // one.
    UsePlainHardwareRendering();
    FakeGPUDevice& device = MakeDevice();
    c.features(device.MutableFeatures());
    c.settings();

    // Every clock read is a second later, so the loading screen is shown at every step.
    StateSeams::ScopedControls controls;
    // Starts well away from zero and moves on by one second at each read, which makes the progress
    // display independent of how fast the test runs.
    HotkeySeams::now = Common::Timer::ConvertSecondsToValue(1000.0);
    HotkeySeams::now_step = Common::Timer::ConvertSecondsToValue(1.0);
    ASSERT_TRUE(CreateRenderer());
    // Gives the clock back before the checks; the teardown does it again in case the assertion
    // above left early.
    HotkeySeams::Reset();

    // Fatal, because taking the last element of an empty list is undefined.
    ASSERT_FALSE(controls.loading_screens.empty());
    const StateSeams::LoadingScreen& last = controls.loading_screens.back();
    EXPECT_EQ(last.message, "Compiling Pipelines");
    EXPECT_EQ(last.minimum, 0);
    EXPECT_EQ(last.maximum, static_cast<int>(c.expected_total));
    EXPECT_EQ(last.value, static_cast<int>(c.expected_total));
    // Progress may repeat a value but must not go backwards. Starting at 1 keeps the previous
    // index valid.
    for (size_t i = 1; i < controls.loading_screens.size(); i++)
      EXPECT_LE(controls.loading_screens[i - 1].value, controls.loading_screens[i].value);
    c.check(*this);
    // Released inside the loop, renderer first, because the next case's MakeDevice would otherwise
    // replace the device under a living renderer.
    renderer.reset();
    g_gpu_device.reset();
  }
}

// Follows the chain of decisions for a device with dual-source blending alone: no shader blending,
// so the mask goes into depth, so a D16 buffer is needed, and it is a real one without feedback
// loops. The log level and recorder are set up before creation, when the lines are written.
TEST_F(GPUHWTest, DecisionLinesInOrder)
{
  FakeGPUDevice& device = MakeDevice();
  device.MutableFeatures().dual_source_blend = true;
  ScopedLogLevel level(LOGLEVEL_DEV);
  ScopedLogRecorder log;
  ASSERT_TRUE(CreateRenderer());

  std::vector<std::string> lines;
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
  {
    // The settings summary has lines of its own with these words.
    if (msg.text.rfind("Dual-source blending:", 0) == 0 || msg.text.rfind("Depth buffer:", 0) == 0)
      continue;
    // Picks lines by channel, level and words, so a new info message of the renderer that mentions
    // blending or depth has to be added to the expected list.
    if (msg.channel == "GPU_HW" && msg.level == LOGLEVEL_INFO &&
        (msg.text.find("blending") != std::string::npos || msg.text.find("depth") != std::string::npos ||
         msg.text.find("Depth") != std::string::npos || msg.text.find("feedback") != std::string::npos))
    {
      lines.push_back(msg.text);
    }
  }
  const std::vector<std::string> expected = {
      "Shader blending allowed: NO",  "Shader blending preferred: NO",  "Use ROV for shader blending: NO",
      "Write mask as depth: YES",     "Depth buffer is needed in D16.", "Using ROV depth: NO",
      "Using real depth buffer: YES", "Using feedback loops: NO",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(log.Contains("Created HW framebuffer of 1024x512"));
}

struct PipelineFailureCase
{
  const char* name;
  // Counted back from the renderer's last pipeline.
  u32 from_end;
};

// Refuses one chosen pipeline during start-up and checks that creation stops there and releases
// what it had made, with and without the GPU thread. A complete start-up is run first to learn the
// total number of calls, since the pipelines of the GPU base are not part of the constant above.
TEST_F(GPUHWTest, FailingPipelineLeavesNothingBehind)
{
  // How many pipelines a whole start-up asks for, the renderer's and the GPU base's.
  u32 total_calls;
  {
    FakeGPUDevice& device = MakeDevice();
    ASSERT_TRUE(CreateRenderer());
    total_calls = device.create_pipeline_calls;
    renderer.reset();
    g_gpu_device.reset();
  }
  // Strictly greater, because the base makes pipelines of its own besides the renderer's 653.
  ASSERT_GT(total_calls, PLAIN_RENDERER_PIPELINES);

  // Counting from the end does not depend on how many the base makes. The tail is 2 extracts (1
  // and 2), readback (3), depth update (4), replacement (5), 2 writes (6 and 7) and 2 copies (8
  // and 9), so 8 is the second copy, the mask-checking one.
  const std::vector<PipelineFailureCase> cases = {
      {"first batch pipeline", PLAIN_RENDERER_PIPELINES},
      {"a batch pipeline in the middle", PLAIN_RENDERER_PIPELINES - 400},
      {"the mask-checking copy", 8},
      {"the last extract", 1},
  };
  for (const bool thread : {false, true})
  {
    for (const PipelineFailureCase& c : cases)
    {
      SCOPED_TRACE(std::string(c.name) + (thread ? " on the GPU thread" : ""));
      g_settings.gpu_use_hardware_thread = thread;
      // Live objects are counted before the device exists, so that everything made during the
      // failed start-up must be gone again for the counts to match.
      const int live_textures = FakeGPUTexture::s_live;
      const int live_pipelines = FakeGPUPipeline::s_live;
      {
        FakeGPUDevice& device = MakeDevice();
        // Calls are numbered from 1, so a distance of 1 gives the last call, and 653 gives the
        // call right after the base's pipelines.
        device.fail_create_pipeline_at = total_calls - c.from_end + 1;
        ScopedLogRecorder log;
        EXPECT_FALSE(CreateRenderer());
        EXPECT_TRUE(log.Contains("Failed to compile pipelines: The fake device refused the pipeline."));
        EXPECT_FALSE(GPUDevice::HasDeviceThread());
        // Released textures may wait in the device's pool for reuse; without emptying it they
        // would still count as live.
        device.PurgeTexturePool();
        EXPECT_EQ(FakeGPUTexture::s_live, live_textures);
        EXPECT_EQ(FakeGPUPipeline::s_live, live_pipelines);
        // No further pipeline may be asked for after the refused one.
        EXPECT_EQ(device.create_pipeline_calls, device.fail_create_pipeline_at);
        g_gpu_device.reset();
      }
    }
  }
}

// No device is made here, so g_gpu_device is empty and creation must give up with a message.
TEST_F(GPUHWTest, NoRendererWithoutADevice)
{
  ScopedLogRecorder log;
  EXPECT_FALSE(CreateRenderer());
  EXPECT_TRUE(log.Contains("No GPU device to create the hardware renderer on."));
}

TEST_F(GPUHWTest, FailingTextureFailsTheFramebuffer)
{
  FakeGPUDevice& device = MakeDevice();
  // Pipelines still succeed, so the failure comes from the textures of the framebuffer.
  device.fail_create_texture = true;
  ScopedLogRecorder log;
  EXPECT_FALSE(CreateRenderer());
  EXPECT_TRUE(log.Contains("Failed to create framebuffer"));
}

// First checks that the readback texture uses the emulated VRAM as its memory, so a download lands
// there without a further copy. Then makes the import fail and expects a log line and an ordinary
// download texture, with the renderer still created.
TEST_F(GPUHWTest, ReadbackDownloadTextureLiesOverVRAM)
{
  {
    FakeGPUDevice& device = MakeDevice();
    device.MutableFeatures().memory_import = true;
    ASSERT_TRUE(CreateRenderer());
    GPUDownloadTexture* download = Backend()->GetVRAMReadbackDownloadTexture();
    ASSERT_NE(download, nullptr);
    EXPECT_TRUE(download->IsImported());
    EXPECT_EQ(download->GetMapPointer(), reinterpret_cast<const u8*>(g_vram));
    // Importing host memory works on whole pages, so the array has to start on a page boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(g_vram) % 4096, 0u);
    // A row of VRAM is 1024 pixels of 2 bytes, 2048 bytes. The texture covers it as 512 texels of
    // 4 bytes, two pixels to a texel.
    EXPECT_NE(
        std::find(device.calls.begin(), device.calls.end(), "CreateDownloadTexture(512x512, imported, stride 2048)"),
        device.calls.end());
    // The device stays in g_gpu_device and is destroyed by the MakeDevice call below, so the
    // renderer has to leave first.
    renderer.reset();
  }

  FakeGPUDevice& device = MakeDevice();
  device.MutableFeatures().memory_import = true;
  device.fail_import_download_texture = true;
  ScopedLogRecorder log;
  ASSERT_TRUE(CreateRenderer());
  EXPECT_TRUE(log.Contains("Failed to create imported readback buffer"));
  GPUDownloadTexture* download = Backend()->GetVRAMReadbackDownloadTexture();
  ASSERT_NE(download, nullptr);
  EXPECT_FALSE(download->IsImported());
}

TEST_F(GPUHWTest, EffectiveDisplayResolutionFollowsTheScale)
{
  MakeDevice();
  g_settings.gpu_resolution_scale = 3;
  ASSERT_TRUE(CreateRenderer());
  // The display state is written directly, so no display registers have to be programmed to get a
  // 320x240 picture.
  renderer->crtc_state.display_vram_width = 320;
  renderer->crtc_state.display_vram_height = 240;
  renderer->crtc_state.display_width = 320;
  renderer->crtc_state.display_height = 240;
  // The argument asks for the scaled size: 320 x 3 = 960 and 240 x 3 = 720. With false the scale
  // is left out.
  EXPECT_EQ(renderer->GetEffectiveDisplayResolution(true), std::make_tuple(960u, 720u));
  EXPECT_EQ(renderer->GetEffectiveDisplayResolution(false), std::make_tuple(320u, 240u));
  EXPECT_EQ(renderer->GetFullDisplayResolution(true), std::make_tuple(960u, 720u));
  EXPECT_TRUE(renderer->IsHardwareRenderer());
  EXPECT_EQ(renderer->GetSWThread(), nullptr);
}

TEST_F(GPUHWTest, ResolutionScaleIsClampedToTheDevice)
{
  const struct
  {
    u8 setting;
    u32 max_texture_size;
    // A scale of 0 is raised to 1. The upper limit is the texture size divided by the VRAM width:
    // 8192 / 1024 = 8 cuts 16 down to 8, and 2048 / 1024 = 2 cuts 3 down to 2.
    u8 expected;
  } cases[] = {{0, 8192, 1}, {4, 8192, 4}, {16, 8192, 8}, {3, 2048, 2}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.setting);
    FakeGPUDevice& device = MakeDevice();
    // Must come before the renderer is created, because the scale is settled while the VRAM
    // texture is made.
    device.SetLimits(c.max_texture_size, 8);
    g_settings.gpu_resolution_scale = c.setting;
    ASSERT_TRUE(CreateRenderer());
    EXPECT_EQ(Backend()->GetResolutionScale(), c.expected);
    EXPECT_EQ(Backend()->GetVRAMTexture()->GetWidth(), 1024u * c.expected);
    renderer.reset();
    g_gpu_device.reset();
  }
}

TEST_F(GPUHWTest, ResetClearsDepthByItsUse)
{
  // The mask bit kept in depth clears to 0; a PGXP depth buffer clears to the far plane.
  for (const bool pgxp_depth : {false, true})
  {
    SCOPED_TRACE(pgxp_depth);
    FakeGPUDevice& device = MakeDevice();
    device.MutableFeatures().dual_source_blend = true;
    // A PGXP depth buffer needs feedback loops, framebuffer fetch or rasterizer-ordered views.
    device.MutableFeatures().feedback_loops = true;
    // Written on both passes of the loop, so the settings do not depend on the order of the
    // values.
    g_settings.gpu_pgxp_enable = pgxp_depth;
    g_settings.gpu_pgxp_depth_buffer = pgxp_depth;
    ASSERT_TRUE(CreateRenderer());
    renderer->Reset(true);
    GPUTexture* depth = Backend()->GetVRAMDepthTexture();
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->GetFormat(), pgxp_depth ? GPUTexture::Format::D32F : GPUTexture::Format::D16);
    // The clear is recorded on the texture and carried out later, so the test reads the pending
    // state and value instead of pixels.
    EXPECT_EQ(depth->GetState(), GPUTexture::ContentState::ClearPending);
    EXPECT_EQ(depth->GetClearDepth(), pgxp_depth ? 1.0f : 0.0f);
    EXPECT_EQ(Backend()->GetVRAMTexture()->GetClearColor(), 0u);
    renderer.reset();
    g_gpu_device.reset();
  }
}

// One combination of the PGXP settings and the number of letters that must be grey with it. With
// PGXP itself off the other three settings have no effect on the words.
struct StatsCase
{
  bool pgxp;
  bool culling;
  bool texture_correction;
  bool vertex_cache;
  // Glyphs drawn grey: the letters of the words that are not lit.
  int unlit_glyphs;
};

// Checks the panel in two ways: first its captured text, then the colour of its vertices, since
// lit and unlit words read the same as text.
TEST_F(GPUHWTest, StatisticsPanelShowsScaleAndLightsPGXPWords)
{
  MakeDevice();
  g_settings.gpu_resolution_scale = 4;
  ASSERT_TRUE(CreateRenderer());

  const std::string text = CaptureHeadlessImGuiText(
      [this]()
      {
        ImGui::Begin("Stats");
        renderer->DrawRendererStats();
        ImGui::End();
      });
  EXPECT_NE(text.find("Resolution Scale:"), std::string::npos) << text;
  // Scale 4 gives 4 x 1024 = 4096 by 4 x 512 = 2048.
  EXPECT_NE(text.find("4 (VRAM 4096x2048)"), std::string::npos) << text;
  EXPECT_NE(text.find("Geom"), std::string::npos) << text;
  EXPECT_NE(text.find("Cache"), std::string::npos) << text;

  // "Geom" 4, "Cull" 4, "Tex" 3, "Cache" 5 letters.
  const StatsCase cases[] = {
      {false, true, true, true, 16},
      {true, true, true, true, 0},
      {true, false, true, false, 4 + 5},
      {true, true, false, true, 3},
  };
  // Vertices carry packed colours, so the grey is packed the same way and compared exactly. It has
  // to match the shade the panel uses for unlit words.
  const ImU32 grey = ImGui::ColorConvertFloat4ToU32(ImVec4(0.4f, 0.4f, 0.4f, 1.0f));
  // PGXP off greys all the words, 4 + 4 + 3 + 5 = 16 letters, although the three options are on.
  // With culling and the vertex cache off, "Cull" and "Cache" give 4 + 5 = 9.
  for (const StatsCase& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.pgxp << c.culling << c.texture_correction << c.vertex_cache);
    g_settings.gpu_pgxp_enable = c.pgxp;
    g_settings.gpu_pgxp_culling = c.culling;
    g_settings.gpu_pgxp_texture_correction = c.texture_correction;
    g_settings.gpu_pgxp_vertex_cache = c.vertex_cache;
    // Two frames: a new window shows its items from its second frame.
    int grey_vertices = 0;
    int frame = 0;
    const auto draw = [&]()
    {
      ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
      ImGui::SetNextWindowSize(ImVec2(800.0f, 600.0f));
      ImGui::Begin("Stats");
      renderer->DrawRendererStats();
      // Read before the window ends, while its own draw list is current. Vertices of the first
      // frame are left out by the frame check.
      for (const ImDrawVert& v : ImGui::GetWindowDrawList()->VtxBuffer)
        grey_vertices += (frame == 1 && v.col == grey) ? 1 : 0;
      ImGui::End();
    };
    DrawHeadlessImGuiFrame(
        [&]()
        {
          draw();
          // Finishes the first frame and opens the second inside the helper's callback, so both
          // frames happen in one call. The second frame is still open when the callback returns.
          ImGui::Render();
          ImGui::NewFrame();
          frame = 1;
          draw();
        });
    // Four vertices a glyph.
    EXPECT_EQ(grey_vertices, c.unlit_glyphs * 4);
  }
}

// A fake device that checks that every call comes from the thread that holds it.
class ThreadCheckedDevice final : public FakeGPUDevice
{
public:
  // The creating thread holds the device until it releases it.
  explicit ThreadCheckedDevice(RenderAPI api) : FakeGPUDevice(api) { m_owner = std::this_thread::get_id(); }

  // Checks before giving up the device. The empty id set afterwards belongs to no running thread,
  // so a checked call made between release and acquire is recorded too.
  void ReleaseThread() override
  {
    Check("ReleaseThread");
    m_owner = std::thread::id();
  }
  bool AcquireThread() override
  {
    // Taking a device that is still held is noted, but the ownership moves anyway, so the calls
    // that follow are judged against the new holder.
    if (m_owner != std::thread::id())
      AddViolation("AcquireThread while held");
    m_owner = std::this_thread::get_id();
    acquires.fetch_add(1);
    return true;
  }

  // This and the overrides below check the calling thread and then pass the call to the fake
  // device unchanged. A device function without such an override is not checked.
  std::unique_ptr<GPUTexture> CreateTexture(u32 width, u32 height, u32 layers, u32 levels, u32 samples,
                                            GPUTexture::Type type, GPUTexture::Format format, const void* data,
                                            u32 data_stride) override
  {
    Check("CreateTexture");
    return FakeGPUDevice::CreateTexture(width, height, layers, levels, samples, type, format, data, data_stride);
  }
  std::unique_ptr<GPUPipeline> CreatePipeline(const GPUPipeline::GraphicsConfig& config, Error* error) override
  {
    Check("CreatePipeline");
    return FakeGPUDevice::CreatePipeline(config, error);
  }
  std::unique_ptr<GPUDownloadTexture> CreateDownloadTexture(u32 width, u32 height, GPUTexture::Format format) override
  {
    Check("CreateDownloadTexture");
    return FakeGPUDevice::CreateDownloadTexture(width, height, format);
  }
  std::unique_ptr<GPUTextureBuffer> CreateTextureBuffer(GPUTextureBuffer::Format format, u32 size) override
  {
    Check("CreateTextureBuffer");
    return FakeGPUDevice::CreateTextureBuffer(format, size);
  }
  void SetRenderTargets(GPUTexture* const* rts, u32 num_rts, GPUTexture* ds, GPUPipeline::RenderPassFlag flags) override
  {
    Check("SetRenderTargets");
    FakeGPUDevice::SetRenderTargets(rts, num_rts, ds, flags);
  }
  void SetTextureSampler(u32 slot, GPUTexture* texture, GPUSampler* sampler) override
  {
    Check("SetTextureSampler");
    FakeGPUDevice::SetTextureSampler(slot, texture, sampler);
  }
  void SetViewport(const GSVector4i rc) override
  {
    Check("SetViewport");
    FakeGPUDevice::SetViewport(rc);
  }
  void SetScissor(const GSVector4i rc) override
  {
    Check("SetScissor");
    FakeGPUDevice::SetScissor(rc);
  }
  void ClearRenderTarget(GPUTexture* t, u32 c) override
  {
    Check("ClearRenderTarget");
    FakeGPUDevice::ClearRenderTarget(t, c);
  }
  void ClearDepth(GPUTexture* t, float d) override
  {
    Check("ClearDepth");
    FakeGPUDevice::ClearDepth(t, d);
  }

  // Returns a copy made under the lock, as the GPU thread may be adding to the list.
  std::vector<std::string> GetViolations()
  {
    std::lock_guard lock(m_mutex);
    return m_violations;
  }
  bool IsHeldBy(std::thread::id id) const { return m_owner.load() == id; }

  // Counts handovers; a device that stays with its creator keeps this at 0.
  std::atomic<u32> acquires{0};

protected:
  std::unique_ptr<GPUShader> CreateShaderFromSource(GPUShaderStage stage, GPUShaderLanguage language,
                                                    std::string_view source, const char* entry_point,
                                                    DynamicHeapArray<u8>* out_binary, Error* error) override
  {
    Check("CreateShaderFromSource");
    return FakeGPUDevice::CreateShaderFromSource(stage, language, source, entry_point, out_binary, error);
  }

private:
  // Records the name of the call instead of failing at once, because it may run on the GPU thread.
  // The test compares the list at the end on its own thread.
  void Check(const char* what)
  {
    if (m_owner.load() != std::this_thread::get_id())
      AddViolation(what);
  }
  void AddViolation(const char* what)
  {
    std::lock_guard lock(m_mutex);
    m_violations.emplace_back(what);
  }

  // Atomic because one thread writes it while another may be comparing itself with it.
  std::atomic<std::thread::id> m_owner;
  // Guards the list of violations; the owner and the counter are atomic and need no lock.
  std::mutex m_mutex;
  std::vector<std::string> m_violations;
};

// Follows the device through its handover to the GPU thread, work sent there from the CPU thread,
// and its return at shutdown. The empty list at the end covers the checked calls of the whole run,
// creation and destruction included.
TEST_F(GPUHWTest, HardwareThreadOwnsTheDeviceUntilShutdown)
{
  ThreadCheckedDevice& device = MakeDevice<ThreadCheckedDevice>(RenderAPI::Vulkan);
  g_settings.gpu_use_hardware_thread = true;
  ASSERT_TRUE(CreateRenderer());
  const std::thread::id cpu_thread = std::this_thread::get_id();

  EXPECT_TRUE(Backend()->IsUsingThread());
  EXPECT_TRUE(Backend()->OwnsDevice());
  EXPECT_TRUE(GPUDevice::HasDeviceThread());
  EXPECT_FALSE(device.IsHeldBy(cpu_thread));

  // Other code's device work reaches the GPU thread through the runner, waited for or queued.
  std::thread::id ran_on;
  // Waits for the work to finish, so the local variable can be captured by reference and read
  // straight afterwards.
  GPUDevice::RunOnDeviceThread(
      [&ran_on]()
      {
        ran_on = std::this_thread::get_id();
        g_gpu_device->SetViewport(GSVector4i(0, 0, 16, 16));
      });
  EXPECT_NE(ran_on, cpu_thread);
  std::atomic<bool> queued_ran{false};
  // Returns without waiting. The flag is atomic as two threads use it, and it has to outlive the
  // queued work, which the Sync below makes sure has run.
  GPUDevice::QueueOnDeviceThread(
      [&queued_ran]()
      {
        g_gpu_device->SetScissor(GSVector4i(0, 0, 16, 16));
        queued_ran = true;
      });
  // These are called on the CPU thread, which no longer holds the device. If they touched it
  // directly, the checks would record a violation.
  renderer->Reset(true);
  renderer->RestoreDeviceContext();
  renderer->UpdateResolutionScale();
  Backend()->Sync(false);
  EXPECT_TRUE(queued_ran);

  renderer.reset();
  // The device outlives the renderer because g_gpu_device owns it, so the reference can still be
  // read here.
  EXPECT_TRUE(device.IsHeldBy(cpu_thread));
  EXPECT_FALSE(GPUDevice::HasDeviceThread());
  // Once by the GPU thread when it starts and once by the CPU thread when it gets the device back.
  EXPECT_EQ(device.acquires.load(), 2u);
  EXPECT_EQ(device.GetViolations(), std::vector<std::string>());
}

// The setting asks for the thread, but under Metal the renderer must run without it, so the device
// stays with its creator.
TEST_F(GPUHWTest, NoHardwareThreadUnderMetal)
{
  ThreadCheckedDevice& device = MakeDevice<ThreadCheckedDevice>(RenderAPI::Metal);
  g_settings.gpu_use_hardware_thread = true;
  ASSERT_TRUE(CreateRenderer());
  EXPECT_FALSE(Backend()->IsUsingThread());
  EXPECT_FALSE(Backend()->OwnsDevice());
  EXPECT_FALSE(GPUDevice::HasDeviceThread());
  EXPECT_TRUE(device.IsHeldBy(std::this_thread::get_id()));
  renderer.reset();
  // Zero shows that there was no handover at any point, not just that the device ended up back on
  // this thread.
  EXPECT_EQ(device.acquires.load(), 0u);
  EXPECT_EQ(device.GetViolations(), std::vector<std::string>());
}

} // namespace
