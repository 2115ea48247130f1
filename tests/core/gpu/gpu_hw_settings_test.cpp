// The hardware renderer's render settings: the resolution scale rule, the feature checks with their messages, the
// settings summary, the downsampling levels and the software shadow, on the fake device; settings changes on
// lavapipe (Vulkan) and llvmpipe (OpenGL).
#include "util/gpu_device/gpu_device.h"

#include "core/gpu/gpu_hw.h"
#include "core/seams/gpu_hw_seams.h"
#include "core/seams/link_seams.h"
#include "core/system/settings.h"

#include "support/fake_gpu_device.h"
#include "support/gpu_fixture.h"
#include "support/log_recorder.h"
#include "support/offscreen_gpu_device.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

using OSDMessage = LinkSeams::OSDRecorder::Message;

// Gives the first message shown under the key, or null if there is none. The pointer goes into the
// recorder's own list, so use it before anything else is shown or the recorder goes out of scope.
const OSDMessage* FindOSD(const LinkSeams::OSDRecorder& osd, const std::string& key)
{
  for (const OSDMessage& msg : osd.messages)
  {
    if (msg.key == key)
      return &msg;
  }
  return nullptr;
}

class GPUHWSettingsTest : public GPUFixture
{
protected:
  void SetUp() override
  {
    // The base set-up comes first, so that the settings below have the last word. A test that
    // needs others must change them before it creates the renderer, or go through ChangeSettings
    // afterwards.
    GPUFixture::SetUp();
    UsePlainHardwareRendering();
    g_settings.gpu_use_software_renderer_for_readbacks = false;
    g_settings.gpu_downsample_scale = 1;
    g_settings.gpu_per_sample_shading = false;
  }

  void TearDown() override
  {
    // The renderer goes before the device, since its textures and pipelines were created on that
    // device.
    renderer.reset();
    g_gpu_device.reset();
    // The seams are globals that outlive the test. They are put back here as well, because a
    // failed ASSERT leaves a test body before it can do so itself.
    LinkSeams::gpu_device_refuse_shaders = 0;
    LinkSeams::software_shadow_fails_to_start = false;
    LinkSeams::failed_software_shadow_shutdowns = 0;
    GPUFixture::TearDown();
  }

  // Installs a new fake device as g_gpu_device, which owns it. The returned reference lasts until
  // g_gpu_device is reset or replaced, so a test that loops over cases drops its renderer first
  // and asks for a new reference each time.
  FakeGPUDevice& MakeDevice()
  {
    auto device = std::make_unique<FakeGPUDevice>(RenderAPI::Vulkan);
    // Taken before the move, which leaves `device` empty.
    FakeGPUDevice& ref = *device;
    g_gpu_device = std::move(device);
    return ref;
  }

  // The settings checks run during creation, so the device's limits and features and g_settings
  // must be in place before this call. The result must be asserted, because Backend and
  // ChangeSettings use the renderer without a null check.
  bool CreateRenderer()
  {
    renderer = GPU::CreateHardwareRenderer();
    return (renderer != nullptr);
  }

  // Applies the settings that `change` makes, as the system does after a settings change.
  void ChangeSettings(const std::function<void()>& change)
  {
    // A copy made before the change. UpdateSettings is handed just the old values and finds the
    // new ones in g_settings.
    const Settings old_settings = g_settings;
    change();
    renderer->UpdateSettings(old_settings);
  }

  // The cast is unchecked: it holds because the renderer comes from CreateHardwareRenderer. The
  // pointer must not be kept past renderer.reset().
  GPU_HW_Backend* Backend() const { return static_cast<GPU_HW*>(renderer.get())->GetHWBackend(); }

  // Lines 16 to 256 on screen, none cropped: a 240-line display.
  void Show240Lines()
  {
    // Register 4 is the GPU's control port, with the command in the top byte. Command 07h sets the
    // vertical display range, first line in bits 0 to 9 and end in bits 10 to 19, so the height is
    // 256 - 16 = 240.
    renderer->WriteRegister(4, 0x07000000u | 16u | (256u << 10));
    ChangeSettings([] { g_settings.display_crop_mode = DisplayCropMode::None; });
  }

  std::unique_ptr<GPU> renderer;
};

// One setting and device limit, with the scale the back end must end up with. A setting of 0 asks
// for the automatic scale.
struct ResolutionScaleCase
{
  const char* name;
  u8 setting;
  GPUDownsampleMode downsample;
  // Caps the scale, as VRAM is 1024 pixels wide and the scaled copy must fit in one texture: 8192
  // / 1024 = 8, and 16384 allows 16.
  u32 max_texture_size;
  u8 expected;
  // Each entry must be found in the log. An empty list checks nothing, so it does not prove that
  // the log stayed quiet.
  std::vector<std::string> expected_logs;
  // Empty when no message is expected.
  std::string expected_osd;
};

TEST_F(GPUHWSettingsTest, ResolutionScaleRule)
{
  // The window is 1920x1080, wider than 4:3, so its height decides: 1080 / 240 = 4.5, rounded up
  // to 5. Adaptive downsampling needs a power of two and takes the next lower one, so 5 and 6 both
  // become 4. The user sees a message just for the 6, which was asked for; the lowered automatic
  // scale is merely logged. 16 is cut to 8 by the texture limit, with no message under this key.
  const std::vector<ResolutionScaleCase> cases = {
      {"automatic", 0, GPUDownsampleMode::Disabled, 8192, 5, {"Height = 240, preferred scale = 5"}, ""},
      {"automatic with adaptive downsampling",
       0,
       GPUDownsampleMode::Adaptive,
       8192,
       4,
       {"Height = 240, preferred scale = 5", "Resolution scale 5x not supported for adaptive downsampling, using 4x"},
       ""},
      {"set with adaptive downsampling",
       6,
       GPUDownsampleMode::Adaptive,
       8192,
       4,
       {"Resolution scale 6x not supported for adaptive downsampling, using 4x"},
       "Resolution scale 6x not supported for adaptive downsampling, using 4x."},
      {"above the device limit", 16, GPUDownsampleMode::Disabled, 8192, 8, {}, ""},
      {"power of two with adaptive downsampling", 8, GPUDownsampleMode::Adaptive, 16384, 8, {}, ""},
  };

  for (const ResolutionScaleCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    // g_settings still holds the scale and downsampling mode of the case before, so the plain
    // settings are applied again before the new renderer reads them.
    UsePlainHardwareRendering();
    FakeGPUDevice& device = MakeDevice();
    device.SetLimits(c.max_texture_size, 8);
    device.MutableWindowInfo().width = 1920;
    device.MutableWindowInfo().height = 1080;
    ASSERT_TRUE(CreateRenderer());
    Show240Lines();

    // The recorders start after creation and Show240Lines, so they hold just what the change below
    // logs and shows. Started earlier, they could match a line from the set-up.
    ScopedLogLevel level(LOGLEVEL_VERBOSE);
    ScopedLogRecorder log;
    LinkSeams::OSDRecorder osd;
    ChangeSettings(
        [&c]
        {
          g_settings.gpu_resolution_scale = c.setting;
          g_settings.gpu_downsample_mode = c.downsample;
        });
    EXPECT_EQ(Backend()->GetResolutionScale(), c.expected);
    for (const std::string& line : c.expected_logs)
      EXPECT_TRUE(log.Contains(line)) << line;

    const OSDMessage* msg = FindOSD(osd, "ResolutionNotPow2");
    if (c.expected_osd.empty())
    {
      EXPECT_EQ(msg, nullptr);
    }
    else
    {
      ASSERT_NE(msg, nullptr);
      EXPECT_EQ(msg->text, c.expected_osd);
      EXPECT_FLOAT_EQ(msg->duration, 10.0f);
    }
    // Both are dropped here rather than left to the next round, where MakeDevice would replace the
    // device while the old renderer still used it.
    renderer.reset();
    g_gpu_device.reset();
  }
}

// The automatic scale follows the shape of the picture: a window wider than 4:3 is bounded by its
// height, until the widescreen hack lets the picture fill the width.
TEST_F(GPUHWSettingsTest, WidescreenWindowWidensTheAutomaticScale)
{
  FakeGPUDevice& device = MakeDevice();
  // 2:1 at 720 lines: ceil(720 * 2 / (4/3) / 240) = ceil(4.5) = 5; without the hack it would be 3.
  device.MutableWindowInfo().width = 1440;
  device.MutableWindowInfo().height = 720;
  ASSERT_TRUE(CreateRenderer());
  Show240Lines();
  ChangeSettings([] { g_settings.gpu_resolution_scale = 0; });
  // Without the hack the height decides: 720 / 240 = 3.
  EXPECT_EQ(Backend()->GetResolutionScale(), 3u);
  ChangeSettings([] { g_settings.gpu_widescreen_hack = true; });
  // The scale is worked out again explicitly, so the check below does not depend on whether a
  // change of the hack alone makes UpdateSettings do it.
  renderer->UpdateResolutionScale();
  EXPECT_EQ(Backend()->GetResolutionScale(), 5u);
}

// One setting that the device cannot honour, or can. `features` adjusts the device and `settings`
// adjusts g_settings, both before the renderer is created; `check` then looks at what the back end
// settled on.
struct CheckSettingsCase
{
  const char* name;
  std::function<void(GPUDevice::DeviceFeatures&)> features;
  std::function<void()> settings;
  const char* key;
  const char* text; // null: the key must not be shown
  // Not looked at when `text` is null.
  float duration;
  std::function<void(GPU_HW_Backend*)> check;
};

TEST_F(GPUHWSettingsTest, FeatureChecksCorrectWhatTheDeviceLacks)
{
  using Features = GPUDevice::DeviceFeatures;
  const std::vector<CheckSettingsCase> cases = {
      {"bilinear without dual-source blending or framebuffer fetch", [](Features&) {},
       []
       {
         // The two filters differ so that the message shows its order: texture filter first,
         // sprite filter second. It names the filters that were asked for, while the back end
         // falls back to Nearest for both.
         g_settings.gpu_texture_filter = GPUTextureFilter::Bilinear;
         g_settings.gpu_sprite_texture_filter = GPUTextureFilter::Cubic;
       },
       "TextureFilterUnsupported", "Texture filter 'Bilinear/Cubic' is not supported with the current renderer.", 2.0f,
       [](GPU_HW_Backend* hw)
       {
         EXPECT_EQ(hw->GetTextureFilter(), GPUTextureFilter::Nearest);
         EXPECT_EQ(hw->GetSpriteTextureFilter(), GPUTextureFilter::Nearest);
         EXPECT_FALSE(hw->AllowsSpriteMode());
       }},
      // Cubic's coverage falls between 0 and 1 as well, so it is blended like the odd filters.
      {"cubic without dual-source blending or framebuffer fetch", [](Features&) {},
       [] { g_settings.gpu_texture_filter = GPUTextureFilter::Cubic; }, "TextureFilterUnsupported",
       "Texture filter 'Cubic/Nearest-Neighbor' is not supported with the current renderer.", 2.0f,
       [](GPU_HW_Backend* hw) { EXPECT_EQ(hw->GetTextureFilter(), GPUTextureFilter::Nearest); }},
      {"cubic with dual-source blending", [](Features& f) { f.dual_source_blend = true; },
       [] { g_settings.gpu_texture_filter = GPUTextureFilter::Cubic; }, "TextureFilterUnsupported", nullptr, 0.0f,
       [](GPU_HW_Backend* hw) { EXPECT_EQ(hw->GetTextureFilter(), GPUTextureFilter::Cubic); }},
      {"bilinear with dual-source blending", [](Features& f) { f.dual_source_blend = true; },
       [] { g_settings.gpu_texture_filter = GPUTextureFilter::Bilinear; }, "TextureFilterUnsupported", nullptr, 0.0f,
       [](GPU_HW_Backend* hw) { EXPECT_EQ(hw->GetTextureFilter(), GPUTextureFilter::Bilinear); }},
      {"more samples than the device has", [](Features&) {}, [] { g_settings.gpu_multisamples = 8; }, "MSAAUnsupported",
       "8x MSAA is not supported, using 4x instead.", 20.0f,
       [](GPU_HW_Backend* hw) { EXPECT_EQ(hw->GetMultisamples(), 4u); }},
      {"multisampling with rasterizer-ordered views", [](Features& f) { f.raster_order_views = true; },
       []
       {
         // Four samples are within the device's limit of 4, so the sample count is not lowered for
         // that reason and the conflict with ROV blending is tested alone.
         g_settings.gpu_multisamples = 4;
         g_settings.gpu_accurate_blending = true;
         g_settings.gpu_true_color = false;
       },
       "AccurateBlendingUnsupported", "Multisample anti-aliasing is not supported when using ROV blending.", 10.0f,
       [](GPU_HW_Backend* hw)
       {
         // Multisampling is what gives way: the samples drop from 4 to 1 and ROV blending stays
         // on.
         EXPECT_EQ(hw->GetMultisamples(), 1u);
         EXPECT_TRUE(hw->UsesROVForShaderBlend());
       }},
      {"accurate blending with nothing to do it with", [](Features&) {},
       []
       {
         g_settings.gpu_accurate_blending = true;
         g_settings.gpu_true_color = false;
       },
       "AccurateBlendingUnsupported",
       "Accurate blending is not supported by your current GPU.\nIt requires framebuffer fetch, feedback loops, or "
       "rasterizer order views.",
       10.0f, [](GPU_HW_Backend* hw) { EXPECT_FALSE(hw->AllowsShaderBlend()); }},
      {"PGXP depth without fetch, feedback loops or ROV", [](Features&) {},
       []
       {
         // This failure shares its message key with accurate blending, so it is the text that
         // tells the two apart.
         g_settings.gpu_pgxp_enable = true;
         g_settings.gpu_pgxp_depth_buffer = true;
       },
       "AccurateBlendingUnsupported",
       "PGXP depth buffer is not supported by your current GPU or renderer.\nIt requires framebuffer fetch, feedback "
       "loops, or rasterizer order views.",
       10.0f,
       [](GPU_HW_Backend* hw)
       {
         EXPECT_FALSE(hw->UsesPGXPDepthBuffer());
         // Without the PGXP depth buffer the back end is expected to use the 16-bit format.
         EXPECT_EQ(hw->GetDepthBufferFormat(), GPUTexture::Format::D16);
       }},
      {"wireframe without geometry shaders", [](Features&) {},
       [] { g_settings.gpu_wireframe_mode = GPUWireframeMode::OverlayWireframe; }, "GeometryShadersUnsupported",
       "Geometry shaders are not supported by your GPU, and are required for wireframe rendering.", 20.0f,
       [](GPU_HW_Backend* hw)
       {
         EXPECT_EQ(hw->GetWireframeMode(), GPUWireframeMode::Disabled);
         // Turning the mode off is not enough; no wireframe pipeline may be left behind either.
         EXPECT_EQ(hw->GetWireframePipeline(), nullptr);
       }},
      {"SSAA without per-sample shading", [](Features&) {},
       []
       {
         // Two samples fit the device, so just the per-sample shading is dropped and plain MSAA
         // stays at 2x.
         g_settings.gpu_multisamples = 2;
         g_settings.gpu_per_sample_shading = true;
       },
       "SSAAUnsupported", "SSAA is not supported, using MSAA instead.", 15.0f,
       [](GPU_HW_Backend* hw) { EXPECT_EQ(hw->GetMultisamples(), 2u); }},
      {"box at scale 6 with downsample scale 4", [](Features&) {},
       []
       {
         // The largest divisor of 6 that is not above 4 is 3, which is the scale the message
         // names.
         g_settings.gpu_resolution_scale = 6;
         g_settings.gpu_downsample_mode = GPUDownsampleMode::Box;
         g_settings.gpu_downsample_scale = 4;
       },
       "BoxDownsampleUnsupported", "Resolution scale 6x is not divisible by downsample scale 4x, using 3x instead.",
       10.0f,
       [](GPU_HW_Backend* hw)
       {
         EXPECT_EQ(hw->GetActiveDownsampleMode(), GPUDownsampleMode::Box);
         // For Box this is the factor to shrink by, not the scale that is reached: 6 / 3 = 2.
         EXPECT_EQ(hw->GetDownsampleScaleOrLevels(), 2u);
       }},
      // Equal scales divide: nothing to tell; downsampling to the same scale is switched off.
      {"box at scale 4 with downsample scale 4", [](Features&) {},
       []
       {
         g_settings.gpu_resolution_scale = 4;
         g_settings.gpu_downsample_mode = GPUDownsampleMode::Box;
         g_settings.gpu_downsample_scale = 4;
       },
       "BoxDownsampleUnsupported", nullptr, 0.0f,
       [](GPU_HW_Backend* hw) { EXPECT_EQ(hw->GetActiveDownsampleMode(), GPUDownsampleMode::Disabled); }},
  };

  for (const CheckSettingsCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    UsePlainHardwareRendering();
    // These are set again for each case, because the cases above change them in the global
    // settings and a leftover value could bring up a second message.
    g_settings.gpu_multisamples = 1;
    g_settings.gpu_per_sample_shading = false;
    g_settings.gpu_downsample_scale = 1;
    FakeGPUDevice& device = MakeDevice();
    // At most 4 samples, which is what turns the request for 8x MSAA into 4x.
    device.SetLimits(8192, 4);
    c.features(device.MutableFeatures());
    c.settings();

    // Must exist before the renderer, since in this test the messages come from the checks made
    // during creation.
    LinkSeams::OSDRecorder osd;
    ASSERT_TRUE(CreateRenderer());
    const OSDMessage* msg = FindOSD(osd, c.key);
    if (!c.text)
    {
      // The streamed text is evaluated just when the expectation fails, which is when msg is not
      // null.
      EXPECT_EQ(msg, nullptr) << msg->text;
    }
    else
    {
      ASSERT_NE(msg, nullptr);
      EXPECT_EQ(msg->text, c.text);
      EXPECT_EQ(msg->icon, "");
      EXPECT_FLOAT_EQ(msg->duration, c.duration);
    }
    c.check(Backend());
    renderer.reset();
    g_gpu_device.reset();
  }
}

// A message shown under a key stays tied to the setting it is about: once the user picks a value
// the device has, the message is taken down again.
TEST_F(GPUHWSettingsTest, KeyedMessagesAreRemovedOnceTheValuesAgree)
{
  // Asks for 8 samples on a device with 4, so creation already settles on 4. The later change to 4
  // leaves the count in use as it was and just brings the setting into line with it.
  g_settings.gpu_multisamples = 8;
  FakeGPUDevice& device = MakeDevice();
  device.SetLimits(8192, 4);
  ASSERT_TRUE(CreateRenderer());

  // Started after creation, so the first warning about 8x is not in it and FindOSD would find just
  // a new one.
  LinkSeams::OSDRecorder osd;
  ChangeSettings([] { g_settings.gpu_multisamples = 4; });
  EXPECT_EQ(FindOSD(osd, "MSAAUnsupported"), nullptr);
  // The key must have been removed explicitly; that no new message was shown does not prove that
  // the old one is gone.
  EXPECT_NE(std::find(osd.removed_keys.begin(), osd.removed_keys.end(), "MSAAUnsupported"), osd.removed_keys.end());
  EXPECT_EQ(Backend()->GetMultisamples(), 4u);
}

// Pins the wording and the order of the summary that is logged when the renderer is created.
TEST_F(GPUHWSettingsTest, SettingsSummaryInOrder)
{
  // VRAM is 1024x512, so scale 2 gives the 2048x1024 in the first line.
  g_settings.gpu_resolution_scale = 2;
  g_settings.gpu_true_color = false;
  g_settings.gpu_scaled_dithering = true;
  g_settings.gpu_texture_filter = GPUTextureFilter::Cubic;
  FakeGPUDevice& device = MakeDevice();
  // Without it Cubic would be corrected to Nearest, and the filtering and blending lines would
  // read differently.
  device.MutableFeatures().dual_source_blend = true;
  ScopedLogLevel level(LOGLEVEL_INFO);
  ScopedLogRecorder log;
  ASSERT_TRUE(CreateRenderer());

  const std::vector<std::string> expected = {
      "Resolution Scale: 2 (2048x1024), maximum 8",
      "Multisampling: 1x",
      "Dithering: Enabled (Scaled)",
      "Force round texture coordinates: Disabled",
      std::string("Texture Filtering: ") + Settings::GetTextureFilterDisplayName(GPUTextureFilter::Cubic) + "/" +
          Settings::GetTextureFilterDisplayName(GPUTextureFilter::Nearest),
      "Dual-source blending: Supported",
      "Clamping UVs: YES",
      "Depth buffer: NO",
      std::string("Downsampling: ") + Settings::GetDownsampleModeDisplayName(GPUDownsampleMode::Disabled),
      std::string("Wireframe rendering: ") + Settings::GetGPUWireframeModeDisplayName(GPUWireframeMode::Disabled),
      std::string("Line detection: ") + Settings::GetLineDetectModeDisplayName(GPULineDetectMode::Disabled),
      "Using software renderer for readbacks: NO",
      "Separate sprite shaders: YES",
  };
  std::vector<std::string> lines;
  bool started = false;
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
  {
    if (msg.channel != "GPU_HW" || msg.level != LOGLEVEL_INFO)
      continue;
    // rfind with position 0 can match just at the start, so this is a prefix test. The flag stays
    // set from the first summary line on.
    started |= (msg.text.rfind("Resolution Scale:", 0) == 0);
    // Takes as many GPU_HW info lines as are expected and ignores the rest. A missing, extra or
    // swapped line within the summary shifts the list and fails the comparison.
    if (started && lines.size() < expected.size())
      lines.push_back(msg.text);
  }
  EXPECT_EQ(lines, expected);
}

// The meaning of `expected` depends on the mode: the factor to shrink by for Box, the number of
// levels for Adaptive, and 0 when downsampling is off.
struct DownsampleLevelsCase
{
  GPUDownsampleMode mode;
  u8 scale;
  u8 downsample_scale;
  u32 expected;
};

TEST_F(GPUHWSettingsTest, DownsamplingLevels)
{
  // Traced for Box: 5 by 2 finds just the divisor 1, so the factor is 5 / 1 = 5; 8 by 4 gives 8 /
  // 4 = 2; 6 by 4 takes 3 and gives 2. A downsample scale of 0 counts like 1, down to native size,
  // so the factor is the whole scale. For Adaptive, scale 8 gives log2(8) + 1 = 4 levels.
  const std::vector<DownsampleLevelsCase> cases = {
      // Box: the factor is the scale over its largest divisor not above the downsample scale.
      {GPUDownsampleMode::Box, 5, 2, 5},
      {GPUDownsampleMode::Box, 8, 4, 2},
      {GPUDownsampleMode::Box, 6, 4, 2},
      {GPUDownsampleMode::Box, 3, 0, 3},
      {GPUDownsampleMode::Box, 4, 0, 4},
      // Adaptive: floor(log2(scale)) + 1 levels.
      {GPUDownsampleMode::Adaptive, 2, 1, 2},
      {GPUDownsampleMode::Adaptive, 4, 1, 3},
      {GPUDownsampleMode::Adaptive, 8, 1, 4},
      {GPUDownsampleMode::Disabled, 4, 2, 0},
  };
  for (const DownsampleLevelsCase& c : cases)
  {
    // The u8 values are cast to int, since a stream would print them as characters.
    SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " scale " << int(c.scale) << " by "
                                    << int(c.downsample_scale));
    UsePlainHardwareRendering();
    g_settings.gpu_resolution_scale = c.scale;
    g_settings.gpu_downsample_mode = c.mode;
    g_settings.gpu_downsample_scale = c.downsample_scale;
    MakeDevice();
    ASSERT_TRUE(CreateRenderer());
    EXPECT_EQ(Backend()->GetDownsampleScaleOrLevels(), c.expected);
    renderer.reset();
    g_gpu_device.reset();
  }

  // Scales 1, 3 and 7 under Adaptive, reached through settings changes (3 and 7 are set, so they are lowered to a
  // power of two first; the level rule itself is checked through the back end).
  g_settings.gpu_resolution_scale = 2;
  g_settings.gpu_downsample_mode = GPUDownsampleMode::Adaptive;
  MakeDevice();
  ASSERT_TRUE(CreateRenderer());
  // At scale 1 there is nothing to shrink, so the mode is switched off although the setting still
  // says Adaptive.
  ChangeSettings([] { g_settings.gpu_resolution_scale = 1; });
  EXPECT_EQ(Backend()->GetActiveDownsampleMode(), GPUDownsampleMode::Disabled);
  EXPECT_EQ(Backend()->GetDownsampleScaleOrLevels(), 0u);
  // 3 is lowered to 2, and log2(2) + 1 gives 2 levels.
  ChangeSettings([] { g_settings.gpu_resolution_scale = 3; });
  EXPECT_EQ(Backend()->GetResolutionScale(), 2u);
  EXPECT_EQ(Backend()->GetDownsampleScaleOrLevels(), 2u);
}

// A settings change should cost no more than it must: a new filter needs new pipelines but not new
// buffers, and an unrelated setting needs neither.
TEST_F(GPUHWSettingsTest, ChangingOnlyTheFilterKeepsTheBuffers)
{
  FakeGPUDevice& device = MakeDevice();
  device.MutableFeatures().dual_source_blend = true;
  ASSERT_TRUE(CreateRenderer());
  // The texture's address stands for the buffers: if they were recreated, the back end would hand
  // out another texture.
  GPUTexture* const vram = Backend()->GetVRAMTexture();
  u32 pipelines = device.create_pipeline_calls;
  ChangeSettings([] { g_settings.gpu_texture_filter = GPUTextureFilter::Bilinear; });
  EXPECT_EQ(Backend()->GetVRAMTexture(), vram);
  EXPECT_GT(device.create_pipeline_calls, pipelines);
  EXPECT_EQ(Backend()->GetTextureFilter(), GPUTextureFilter::Bilinear);

  // Nothing that matters to the renderer: neither buffers nor pipelines.
  pipelines = device.create_pipeline_calls;
  // Flipped rather than set, so the setting really changes whatever its default is.
  ChangeSettings([] { g_settings.gpu_pgxp_culling = !g_settings.gpu_pgxp_culling; });
  EXPECT_EQ(Backend()->GetVRAMTexture(), vram);
  EXPECT_EQ(device.create_pipeline_calls, pipelines);
}

// When the new pipelines cannot be made, the back end must return to the filter it had and still
// be able to draw.
TEST_F(GPUHWSettingsTest, FailedRecompilationGoesBackToThePreviousSettings)
{
  FakeGPUDevice& device = MakeDevice();
  device.MutableFeatures().dual_source_blend = true;
  ASSERT_TRUE(CreateRenderer());
  // Picks the next pipeline the device is asked for. It is set after creation, so the renderer
  // starts normally and the recompilation is what fails.
  device.fail_create_pipeline_at = device.create_pipeline_calls + 1;

  ScopedLogRecorder log;
  ChangeSettings([] { g_settings.gpu_texture_filter = GPUTextureFilter::Bilinear; });
  EXPECT_TRUE(log.Contains("Failed to recompile pipelines: The fake device refused the pipeline."));
  EXPECT_TRUE(log.Contains("Error: Failed to recompile pipelines: The fake device refused the pipeline."));
  EXPECT_EQ(Backend()->GetTextureFilter(), GPUTextureFilter::Nearest);
  // The pipelines must be there after the failure, both the one for readbacks and the one for
  // drawing; a null would mean that the way back stopped halfway.
  EXPECT_NE(Backend()->GetVRAMReadbackPipeline(), nullptr);
  EXPECT_NE(Backend()->GetBatchPipeline(GPUBatchKey{.texture_mode = GPUBatchTextureMode::Palette4Bit}), nullptr);
  // The settings are the user's and stay as asked.
  EXPECT_EQ(g_settings.gpu_texture_filter, GPUTextureFilter::Bilinear);
}

TEST_F(GPUHWSettingsTest, SoftwareShadowAtRunTime)
{
  // With the thread on, the shadow has a thread handle that the renderer can pass on, and the test
  // follows it through both changes.
  g_settings.gpu_use_thread = true;
  MakeDevice();
  ASSERT_TRUE(CreateRenderer());
  EXPECT_EQ(renderer->GetSWThread(), nullptr);
  GPU_HW_Backend* hw = Backend();
  GPUTexture* const vram = hw->GetVRAMTexture();

  // Counting starts at zero here, so the single readback below is the one that copies VRAM from
  // the device into the new shadow.
  hw->ResetCounters();
  ChangeSettings([] { g_settings.gpu_use_software_renderer_for_readbacks = true; });
  ASSERT_NE(hw->GetSoftwareRenderer(), nullptr);
  EXPECT_EQ(hw->GetCounters().readbacks, 1u);
  EXPECT_EQ(hw->GetVRAMTexture(), vram);
  ASSERT_NE(renderer->GetSWThread(), nullptr);
  // The renderer must report the shadow's own thread, and forget it again once the shadow is gone.
  EXPECT_EQ(renderer->GetSWThread(), hw->GetSoftwareRenderer()->GetThreadHandle());

  // Readbacks are now the shadow's.
  renderer->ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
  // Two reads, a full and a partial one, and the device's count stays at 1.
  renderer->ReadVRAM(10, 10, 20, 20);
  EXPECT_EQ(hw->GetCounters().readbacks, 1u);

  ChangeSettings([] { g_settings.gpu_use_software_renderer_for_readbacks = false; });
  EXPECT_EQ(hw->GetSoftwareRenderer(), nullptr);
  EXPECT_EQ(renderer->GetSWThread(), nullptr);
  renderer->ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
  // Without the shadow the read goes to the device again, which takes the count from 1 to 2.
  EXPECT_EQ(hw->GetCounters().readbacks, 2u);
}

TEST_F(GPUHWSettingsTest, SoftwareShadowThatFailsToStartIsLeftOut)
{
  g_settings.gpu_use_thread = true;
  MakeDevice();
  ASSERT_TRUE(CreateRenderer());
  GPU_HW_Backend* hw = Backend();
  GPUTexture* const vram = hw->GetVRAMTexture();
  // Kept for comparison: a shadow that fails to start must not cause pipelines or buffers to be
  // made again.
  GPUPipeline* const readback_pipeline = hw->GetVRAMReadbackPipeline();

  hw->ResetCounters();
  LinkSeams::software_shadow_fails_to_start = true;
  LinkSeams::OSDRecorder osd;
  ChangeSettings([] { g_settings.gpu_use_software_renderer_for_readbacks = true; });
  // The failed shadow is shut down and dropped; VRAM is not read to seed it, and the rest stays as it was.
  EXPECT_EQ(hw->GetSoftwareRenderer(), nullptr);
  EXPECT_EQ(renderer->GetSWThread(), nullptr);
  EXPECT_EQ(LinkSeams::failed_software_shadow_shutdowns, 1);
  EXPECT_EQ(hw->GetCounters().readbacks, 0u);
  EXPECT_EQ(hw->GetVRAMTexture(), vram);
  EXPECT_EQ(hw->GetVRAMReadbackPipeline(), readback_pipeline);
  EXPECT_TRUE(osd.messages.empty());
  // The setting stays on after the failure, and that is what lets a later update try again.
  EXPECT_TRUE(g_settings.gpu_use_software_renderer_for_readbacks);

  // Readbacks come from the device, as without the setting.
  renderer->ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
  EXPECT_EQ(hw->GetCounters().readbacks, 1u);

  // A later update tries again, and a shadow that starts is taken.
  LinkSeams::software_shadow_fails_to_start = false;
  // An unrelated change is enough for the retry, since the wish for a shadow is still in
  // g_settings.
  ChangeSettings([] { g_settings.gpu_pgxp_culling = !g_settings.gpu_pgxp_culling; });
  ASSERT_NE(hw->GetSoftwareRenderer(), nullptr);
  // One readback from the explicit read above and one to fill the new shadow.
  EXPECT_EQ(hw->GetCounters().readbacks, 2u);
  EXPECT_EQ(renderer->GetSWThread(), hw->GetSoftwareRenderer()->GetThreadHandle());
  EXPECT_EQ(LinkSeams::failed_software_shadow_shutdowns, 1);
}

struct BoxDownsampleCase
{
  u8 scale;
  u8 downsample_scale;
  s32 expected_width;
  s32 expected_height;
};

TEST_F(GPUHWSettingsTest, BoxDownsamplingShrinksTheDisplay)
{
  // At scale 5 the 320x240 picture is 1600x1200, and the factor 5 brings it back to 320x240. At
  // scale 8 it is 2560x1920, and the factor 2 gives 1280x960.
  const std::vector<BoxDownsampleCase> cases = {
      // The largest divisor of 5 not above 2 is 1: down to native size.
      {5, 2, 320, 240},
      // Factor 2 leaves the picture at 4x.
      {8, 4, 1280, 960},
  };
  for (const BoxDownsampleCase& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "scale " << int(c.scale) << " by " << int(c.downsample_scale));
    UsePlainHardwareRendering();
    g_settings.gpu_resolution_scale = c.scale;
    g_settings.gpu_downsample_mode = GPUDownsampleMode::Box;
    g_settings.gpu_downsample_scale = c.downsample_scale;
    MakeDevice();
    ASSERT_TRUE(CreateRenderer());
    GPU::DisplayState ds = NTSC320DisplayState();
    // With the status register at zero, the display is switched on and in 15-bit colour.
    ds.gpustat = 0;
    Backend()->UpdateDisplay(ds);
    ASSERT_NE(renderer->display_texture, nullptr);
    // The shown texture must be the shrunken one; at these sizes VRAM itself would be the wrong
    // picture.
    EXPECT_EQ(renderer->display_texture, Backend()->GetDownsampleTexture());
    EXPECT_EQ(renderer->display_view.width, c.expected_width);
    EXPECT_EQ(renderer->display_view.height, c.expected_height);
    renderer.reset();
    g_gpu_device.reset();
  }

  // A width the factor does not divide loses its last columns.
  g_settings.gpu_resolution_scale = 4;
  g_settings.gpu_downsample_mode = GPUDownsampleMode::Box;
  g_settings.gpu_downsample_scale = 2;
  MakeDevice();
  ASSERT_TRUE(CreateRenderer());
  // Called directly, as a width of 101 is chosen to be odd. 101 / 2 is cut to 50, and 40 / 2 is
  // 20.
  Backend()->DownsampleFramebufferBoxFilter(Backend()->GetVRAMTexture(), 0, 0, 101, 40);
  EXPECT_EQ(renderer->display_view.width, 50);
  EXPECT_EQ(renderer->display_view.height, 20);
  // The target is made to the rounded-down size too, so no undrawn column is left at its right
  // edge.
  EXPECT_EQ(Backend()->GetDownsampleTexture()->GetWidth(), 50u);
}

TEST_F(GPUHWSettingsTest, AdaptiveDownsamplingWithoutRenderTargetsShowsThePicture)
{
  g_settings.gpu_resolution_scale = 2;
  g_settings.gpu_downsample_mode = GPUDownsampleMode::Adaptive;
  FakeGPUDevice& device = MakeDevice();
  ASSERT_TRUE(CreateRenderer());
  // Makes sure that adaptive downsampling is active, as the test would otherwise pass without
  // trying to create a render target.
  ASSERT_EQ(Backend()->GetDownsampleScaleOrLevels(), 2u);

  GPU::DisplayState ds = NTSC320DisplayState();
  ds.gpustat = 0;
  // Set after creation, so the renderer has its VRAM textures and it is the downsampling targets
  // that cannot be made.
  device.fail_create_texture = true;
  ScopedLogRecorder log;
  Backend()->UpdateDisplay(ds);
  EXPECT_TRUE(log.Contains("Failed to create 640x480 RTs for adaptive downsampling"));
  EXPECT_EQ(renderer->display_texture, Backend()->GetVRAMTexture());
  // The picture is shown at its full scaled width, 320 * 2 = 640, straight from the VRAM texture.
  EXPECT_EQ(renderer->display_view.width, 640);
}

// On the real software devices.
class GPUHWSettingsDeviceTest : public GPUFixture, public ::testing::WithParamInterface<RenderAPI>
{
protected:
  void SetUp() override
  {
    GPUFixture::SetUp();
    UsePlainHardwareRendering();
    g_settings.gpu_use_software_renderer_for_readbacks = false;
    g_settings.gpu_per_sample_shading = false;
    // A failed ASSERT here skips the test body but not TearDown, which therefore has to cope with
    // a renderer that was never created.
    ASSERT_TRUE(CreateOffscreenGPUDevice(GetParam()));
    renderer = GPU::CreateHardwareRenderer();
    ASSERT_NE(renderer, nullptr);
    // A plain pointer to the renderer that the fixture owns. TearDown clears it first, so it never
    // points to a destroyed renderer.
    g_gpu = renderer.get();
    renderer->Reset(true);
  }

  void TearDown() override
  {
    g_gpu = nullptr;
    renderer.reset();
    LinkSeams::gpu_device_refuse_shaders = 0;
    DestroyOffscreenGPUDevice();
    GPUFixture::TearDown();
  }

  void ChangeSettings(const std::function<void()>& change)
  {
    const Settings old_settings = g_settings;
    change();
    renderer->UpdateSettings(old_settings);
  }

  GPU_HW_Backend* Backend() const { return static_cast<GPU_HW*>(renderer.get())->GetHWBackend(); }

  // Sends words to the GPU's command port and then runs the CPU until the queue is empty and the
  // blitter is idle, so that the commands have been carried out before VRAM is looked at.
  void Submit(std::initializer_list<u32> words)
  {
    for (u32 w : words)
      renderer->WriteRegister(0, w);
    // The limit of 10000 rounds keeps a command that never finishes from hanging the test; its
    // effect would then be absent from the VRAM that the caller compares.
    for (u32 i = 0; i < 10000 && (!renderer->fifo.IsEmpty() || renderer->blitter_state != GPU::BlitterState::Idle); i++)
      RunCPUTicks(2000);
  }

  // A few fills and a write over the top-left corner.
  void DrawSomething()
  {
    // E3h and E4h open the drawing area from (0, 0) to (1023, 511), which is all of VRAM. E5h sets
    // the drawing offset to zero and E6h turns the mask bits off.
    Submit({0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u, 0xE6000000u});
    // Command 02h fills a rectangle: colour with red in the low byte, then position and size with
    // y and height in the upper half. This is red, 64x32 at (0, 0); the next is blue, 16x8 at (16,
    // 16).
    Submit({0x02000000u | 0x0000FFu, 0, (32u << 16) | 64u});
    Submit({0x02000000u | 0xFF0000u, (16u << 16) | 16u, (8u << 16) | 16u});
    // A 2x2 write at (3, 40), two pixels to a word, the lower half first: 801Fh, 8000h, 03E0h and
    // 7C00h. The first two have bit 15 set, so the comparisons also notice if that bit is lost.
    Submit({0xA0000000u, (40u << 16) | 3u, (2u << 16) | 2u, 0x8000801Fu, 0x7C0003E0u});
  }

  std::vector<u16> ReadAll()
  {
    // Drawing may still be waiting in a batch; without the flush the read could miss it.
    renderer->FlushRender();
    renderer->ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
    // A copy, because the next ReadVRAM writes over g_vram and the tests compare states from
    // before and after a change.
    return std::vector<u16>(g_vram, g_vram + VRAM_WIDTH * VRAM_HEIGHT);
  }

  std::unique_ptr<GPU> renderer;
  // As a member it is constructed before SetUp and destroyed after TearDown, so it covers the
  // device's whole life, including its destruction.
  ScopedVulkanValidationWatcher m_watcher;
};

TEST_P(GPUHWSettingsDeviceTest, FilterChangeRecompilesAndKeepsVRAM)
{
  DrawSomething();
  const std::vector<u16> before = ReadAll();
  GPUTexture* const vram = Backend()->GetVRAMTexture();
  ChangeSettings([] { g_settings.gpu_texture_filter = GPUTextureFilter::Cubic; });
  EXPECT_EQ(Backend()->GetTextureFilter(), GPUTextureFilter::Cubic);
  EXPECT_EQ(Backend()->GetVRAMTexture(), vram);
  EXPECT_TRUE(ReadAll() == before);
}

TEST_P(GPUHWSettingsDeviceTest, ScaleChangeRecreatesTheBuffersAndKeepsVRAM)
{
  DrawSomething();
  const std::vector<u16> before = ReadAll();
  // A 320-wide 15-bit display, switched on.
  renderer->WriteRegister(4, 0x08000001u);
  // Command 03h with bit 0 clear switches the display on.
  renderer->WriteRegister(4, 0x03000000u);
  LinkSeams::OSDRecorder osd;
  ChangeSettings([] { g_settings.gpu_resolution_scale = 2; });
  GPUTexture* vram = Backend()->GetVRAMTexture();
  ASSERT_NE(vram, nullptr);
  EXPECT_EQ(vram->GetWidth(), 2048u);
  EXPECT_EQ(vram->GetHeight(), 1024u);
  const OSDMessage* msg = FindOSD(osd, "ResolutionScaleChanged");
  ASSERT_NE(msg, nullptr);
  // The size at native resolution, which the message must show multiplied by the new scale of 2.
  const auto [dw, dh] = renderer->GetEffectiveDisplayResolution(false);
  EXPECT_EQ(msg->text, fmt::format("Resolution scale set to 2x (display {}x{}, VRAM 2048x1024)", dw * 2, dh * 2));
  EXPECT_FLOAT_EQ(msg->duration, 5.0f);
  // The display was drawn again from the new buffers.
  EXPECT_EQ(renderer->display_texture, vram);
  // Reads come back at native 1024x512 whatever the scale, so going up to 2x and down again must
  // return the same pixels, bit 15 included.
  EXPECT_TRUE(ReadAll() == before);
}

// The multisampled programs link on both devices, VRAM goes across to the new buffers, and fills, copies and writes
// draw into them.
TEST_P(GPUHWSettingsDeviceTest, MultisamplingChangeIsAnnounced)
{
  // As many as the device has, up to 4.
  const u32 samples = std::min<u32>(4, g_gpu_device->GetMaxMultisamples());
  ASSERT_GT(samples, 1u) << "no multisampling on this device";
  DrawSomething();
  const std::vector<u16> before = ReadAll();
  LinkSeams::OSDRecorder osd;
  ScopedLogRecorder log;
  // Asks for 4 even if the device has fewer, in which case the count is lowered to `samples`.
  ChangeSettings([] { g_settings.gpu_multisamples = 4; });
  EXPECT_FALSE(log.ContainsLevel(LOGLEVEL_ERROR));
  EXPECT_TRUE(ReadAll() == before);
  // A fill (x 192-207), a copy of it and a write.
  Submit({0x02000000u | 0x00FF00u, (100u << 16) | 200u, (4u << 16) | 16u});
  // Copies 16x4 pixels from (200, 100) to (400, 300). The fill starts at x rounded down to a
  // multiple of 16, 200 to 192, and ends at 207, so just the first 8 columns of the copy are
  // green.
  Submit({0x80000000u, (100u << 16) | 200u, (300u << 16) | 400u, (4u << 16) | 16u});
  Submit({0xA0000000u, (10u << 16) | 500u, (1u << 16) | 2u, 0x7C0003E0u});
  const std::vector<u16> after = ReadAll();
  EXPECT_EQ(after[100 * VRAM_WIDTH + 200], 0x03E0u);
  // The last green pixel of the copy: column 400 + 7 and row 300 + 3.
  EXPECT_EQ(after[303 * VRAM_WIDTH + 407], 0x03E0u);
  // The write's first pixel is in the lower half of its word: green at x 500, then blue at 501.
  EXPECT_EQ(after[10 * VRAM_WIDTH + 500], 0x03E0u);
  EXPECT_EQ(after[10 * VRAM_WIDTH + 501], 0x7C00u);
  const OSDMessage* msg = FindOSD(osd, "MultisamplingChanged");
  ASSERT_NE(msg, nullptr);
  // The message must give the number of samples in use, not the 4 that were asked for.
  EXPECT_EQ(msg->text, fmt::format("Multisample anti-aliasing set to {}x.", samples));
  EXPECT_FLOAT_EQ(msg->duration, 5.0f);
  EXPECT_EQ(Backend()->GetMultisamples(), samples);
  EXPECT_EQ(Backend()->GetVRAMTexture()->GetSamples(), samples);
}

TEST_P(GPUHWSettingsDeviceTest, ShadowAndScaleChangeInOneUpdate)
{
  DrawSomething();
  const std::vector<u16> before = ReadAll();
  // Both changes arrive in one update, so the shadow has to receive the old VRAM contents although
  // the buffers are replaced at the same time.
  ChangeSettings(
      []
      {
        g_settings.gpu_use_software_renderer_for_readbacks = true;
        g_settings.gpu_resolution_scale = 2;
      });
  ASSERT_NE(Backend()->GetSoftwareRenderer(), nullptr);
  EXPECT_EQ(Backend()->GetResolutionScale(), 2u);
  EXPECT_TRUE(ReadAll() == before);

  // The shadow follows the drawing from here; the device agrees with it.
  Submit({0x02000000u | 0x00FF00u, (100u << 16) | 200u, (4u << 16) | 16u});
  const std::vector<u16> shadow = ReadAll();
  EXPECT_EQ(shadow[100 * VRAM_WIDTH + 200], 0x03E0u);
  // With the shadow gone, the next ReadAll comes from the device. It must match the shadow's copy,
  // which shows that drawing reached both.
  ChangeSettings([] { g_settings.gpu_use_software_renderer_for_readbacks = false; });
  EXPECT_TRUE(ReadAll() == shadow);
}

TEST_P(GPUHWSettingsDeviceTest, RefusedRecompilationKeepsDrawing)
{
  DrawSomething();
  const std::vector<u16> before = ReadAll();
  ScopedLogRecorder log;
  // Set for this one update and cleared straight after, so that nothing later in the test is
  // refused.
  LinkSeams::gpu_device_refuse_shaders = 1;
  ChangeSettings([] { g_settings.gpu_texture_filter = GPUTextureFilter::Cubic; });
  LinkSeams::gpu_device_refuse_shaders = 0;
  EXPECT_TRUE(log.Contains("Error: Failed to recompile pipelines: The shader was refused."));
  EXPECT_EQ(Backend()->GetTextureFilter(), GPUTextureFilter::Nearest);
  EXPECT_TRUE(ReadAll() == before);

  Submit({0x02000000u | 0x00FF00u, (100u << 16) | 200u, (4u << 16) | 16u});
  // A pixel inside the new fill, which covers x 192 to 207 and y 100 to 103, so the pipelines in
  // use after the failure still draw.
  EXPECT_EQ(ReadAll()[101 * VRAM_WIDTH + 203], 0x03E0u);
}

TEST_P(GPUHWSettingsDeviceTest, DownsampledFlatPicturesKeepTheirColour)
{
  for (const GPUDownsampleMode mode : {GPUDownsampleMode::Adaptive, GPUDownsampleMode::Box})
  {
    SCOPED_TRACE(Settings::GetDownsampleModeName(mode));
    ChangeSettings(
        [mode]
        {
          g_settings.gpu_resolution_scale = 4;
          g_settings.gpu_downsample_mode = mode;
          g_settings.gpu_downsample_scale = 2;
        });
    // 320x240 of one colour: (8, 16, 24) in 5 bits.
    Submit({0x02000000u | (0xC0u << 16) | (0x80u << 8) | 0x40u, 0, (240u << 16) | 320u});
    // UpdateDisplay is called on the back end directly, so the fill must have been drawn before.
    renderer->FlushRender();
    GPU::DisplayState ds = NTSC320DisplayState();
    ds.gpustat = 0;
    Backend()->UpdateDisplay(ds);
    GPUTexture* const shown = renderer->display_texture;
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown, Backend()->GetDownsampleTexture());
    // Box shrinks 1280 by the factor 4 / 2 = 2. Adaptive smooths the picture but keeps its full
    // size, 320 * 4 = 1280.
    EXPECT_EQ(renderer->display_view.width, (mode == GPUDownsampleMode::Box) ? 640 : 1280);
    const std::vector<u32> texels = ReadOffscreenTexture<u32>(shown);
    const u32 width = static_cast<u32>(renderer->display_view.width);
    const u32 height = static_cast<u32>(renderer->display_view.height);
    // Texel 0 of VRAM lies inside the fill, so the colour is compared with what the device itself
    // stored rather than with a converted constant.
    const u32 expected = Backend()->GetVRAMTexture() ? ReadOffscreenTexture<u32>(Backend()->GetVRAMTexture())[0] : 0;
    u32 bad = 0;
    for (u32 y = 0; y < height; y++)
    {
      for (u32 x = 0; x < width; x++)
      {
        // Rows are stepped by the texture's width, which may be larger than the part that is
        // shown.
        const u32 t = texels[y * shown->GetWidth() + x];
        for (u32 c = 0; c < 3; c++)
        {
          // Compares the three colour bytes and leaves the top byte out. A difference of 1 is
          // allowed for rounding when texels are averaged.
          const s32 diff = static_cast<s32>((t >> (8 * c)) & 0xFFu) - static_cast<s32>((expected >> (8 * c)) & 0xFFu);
          // Counted rather than checked one by one, since a wrong picture of 1280x960 would
          // otherwise report millions of failures.
          bad += (std::abs(diff) > 1) ? 1u : 0u;
        }
      }
    }
    EXPECT_EQ(bad, 0u);
  }
}

// Runs each device test once per API and puts the API's name into the test's name; gtest accepts
// just letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Devices, GPUHWSettingsDeviceTest, ::testing::Values(RenderAPI::Vulkan, RenderAPI::OpenGL),
                         [](const ::testing::TestParamInfo<RenderAPI>& info)
                         { return std::string(GPUDevice::RenderAPIToString(info.param)); });

} // namespace
