// ReShade FX stages drawing on lavapipe (Vulkan) and llvmpipe (OpenGL).

#include "common/error.h"
#include "common/file_system.h"
#include "common/memory_settings_interface.h"
#include "common/path.h"

#include "util/gpu_device/gpu_device.h"
#include "util/image.h"
#include "util/postprocessing/postprocessing.h"
#include "util/postprocessing/postprocessing_shader_fx.h"
#include "util/seams/gpu_device_seams.h"

#include "core/system/emu_folders.h"
#include "core/system/host.h"

#include "support/log_recorder.h"
#include "support/offscreen_gpu_device.h"
#include "support/temp_dir.h"
#include "support/vulkan_test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using PostProcessing::ReShadeFXShader;

namespace
{

// QuadVS makes one triangle that covers the whole target. Vertex ids 0, 1 and 2 give uv (0,0),
// (2,0), (0,2) and positions (-1,1), (3,1), (-1,-3), so uv runs from 0 to 1 over the visible part.
// With POINT filtering and equal sizes, each output pixel reads exactly one input texel.
const char* const COMMON = R"(
texture2D BackBufferTex : COLOR;
sampler2D BackBuffer { Texture = BackBufferTex; MinFilter = POINT; MagFilter = POINT; MipFilter = POINT; };
void QuadVS(uint id : SV_VertexID, out float4 pos : SV_Position, out float2 uv : TEXCOORD)
{
	uv = float2((id << 1) & 2, id & 2);
	pos = float4(uv * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.0, 1.0);
}
)";

// Tests call Build with the text of an effect and then Run, which draws it once and returns the
// output's bytes. The effect file and the image folders live under m_dir, and the device is
// created anew for each test with the API given as the parameter.
class ReShadeFXDrawTest : public ::testing::TestWithParam<RenderAPI>
{
protected:
  void SetUp() override
  {
    m_saved_shaders = EmuFolders::Shaders;
    m_saved_resources = EmuFolders::Resources;
    // Both folders point into the temporary directory, so the only images an effect can find there
    // are those the test wrote.
    EmuFolders::Shaders = Path::Combine(m_dir.path(), "user");
    EmuFolders::Resources = Path::Combine(m_dir.path(), "resources");
    ASSERT_TRUE(CreateOffscreenGPUDevice(GetParam()));
  }
  void TearDown() override
  {
    // A failed ASSERT can leave a test while it is still recording, so the seams are reset here as
    // well.
    GPUDeviceSeams::Reset();
    // The shader holds GPU objects, so it has to go before the device that made them.
    m_shader.reset();
    PostProcessing::Shutdown();
    DestroyOffscreenGPUDevice();
    EmuFolders::Shaders = m_saved_shaders;
    EmuFolders::Resources = m_saved_resources;
  }

  // A failed ASSERT returns from this helper only; the caller carries on with the test already
  // marked as failed.
  void Write(const std::string& relative, const std::string& text)
  {
    const std::string path = Path::Combine(m_dir.path(), relative);
    ASSERT_TRUE(FileSystem::EnsureDirectoryExists(std::string(Path::GetDirectory(path)).c_str(), true));
    ASSERT_TRUE(FileSystem::WriteStringToFile(path.c_str(), text));
  }

  // Loads the effect from a file (the pipelines read it again) and builds it for an 8x8 RGBA8 output.
  bool Build(const std::string& effect, u32 size = 8)
  {
    // Each Build overwrites the same file, so a test can build several effects in turn, each
    // replacing the shader before it.
    Write("effect/test.fx", std::string(COMMON) + effect);
    m_shader = std::make_unique<ReShadeFXShader>();
    Error error;
    if (!m_shader->LoadFromFile("test", Path::Combine(m_dir.path(), "effect/test.fx"), false, &error))
    {
      // A load error fails the test at once, while a pipeline error only returns false.
      // PipelinesThatCannotBeBuiltFail depends on that difference.
      ADD_FAILURE() << error.GetDescription();
      return false;
    }
    // ResizeOutput is tried only once the pipelines have been compiled.
    return m_shader->CompilePipeline(GPUTexture::Format::RGBA8, size, size, nullptr) &&
           m_shader->ResizeOutput(GPUTexture::Format::RGBA8, size, size);
  }

  // An 8x8 input of exactly representable bytes.
  static std::vector<u8> Input()
  {
    std::vector<u8> pixels(8 * 8 * 4);
    // Byte i is i * 4 modulo 256 and alpha is 255: the first pixel is 0, 4, 8, 255 and the second
    // 16, 20, 24, 255. The pattern starts again at byte 64, that is every two rows.
    for (size_t i = 0; i < pixels.size(); i++)
      pixels[i] = static_cast<u8>((i % 4 == 3) ? 255 : (i * 4) & 0xFF);
    return pixels;
  }

  // clear_color fills the output before the effect draws. A test gives a striking colour to notice
  // when old output content shows through or is blended with.
  std::vector<u8> Run(const std::vector<u8>& input, u32 clear_color = 0)
  {
    std::unique_ptr<GPUTexture> src = CreateOffscreenTexture(8, 8, GPUTexture::Format::RGBA8, input.data());
    std::unique_ptr<GPUTexture> dst =
        g_gpu_device->CreateTexture(8, 8, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
    g_gpu_device->ClearRenderTarget(dst.get(), clear_color);
    // A failed Apply is recorded but does not stop the run, so the bytes are still read back and
    // compared.
    EXPECT_TRUE(m_shader->Apply(src.get(), nullptr, dst.get(), GSVector4i(0, 0, 8, 8), 8, 8, 8, 8, 8, 8));
    return ReadOffscreenTexture(dst.get());
  }

  TempDir m_dir;
  std::string m_saved_shaders;
  std::string m_saved_resources;
  std::unique_ptr<ReShadeFXShader> m_shader;
  // Fixture members exist from before SetUp until after TearDown, so creating and destroying the
  // device falls within the watcher's life.
  ScopedVulkanValidationWatcher m_watcher;
};

} // namespace

TEST_P(ReShadeFXDrawTest, TwoPassesThroughANamedAndAnImplicitTarget)
{
  // Invert names HalfTex as its target and samples it too. The bytes expected below come out only
  // if the last pass draws to the output instead, leaving HalfTex free to be read.
  ASSERT_TRUE(Build(R"(
texture2D HalfTex { Width = 8; Height = 8; Format = RGBA8; };
sampler2D Half { Texture = HalfTex; MinFilter = POINT; MagFilter = POINT; MipFilter = POINT; };
float4 HalvePS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target { return tex2D(BackBuffer, uv) * 0.5; }
float4 ScratchPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target { return 1.0; }
float4 InvertPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target
{
	float4 c = tex2D(Half, uv);
	return float4(1.0 - c.rgb, 1.0);
}
technique T
{
	pass Halve { VertexShader = QuadVS; PixelShader = HalvePS; RenderTarget = HalfTex; }
	pass Scratch { VertexShader = QuadVS; PixelShader = ScratchPS; }
	pass Invert { VertexShader = QuadVS; PixelShader = InvertPS; RenderTarget = HalfTex; }
}
)"));
  const std::vector<u8> input = Input();
  const std::vector<u8> output = Run(input);
  ASSERT_EQ(output.size(), input.size());
  for (size_t i = 0; i < input.size(); i++)
  {
    // Halved (rounded by the target), then inverted; the scratch pass leaves no trace.
    const int halved = (i % 4 == 3) ? 255 : static_cast<int>(input[i] / 2.0 + 0.5);
    // Input byte 4 is halved to 2 and inverted to 253. Alpha is 255 because InvertPS writes 1.0.
    const int expected = (i % 4 == 3) ? 255 : 255 - halved;
    EXPECT_LE(std::abs(int(output[i]) - expected), 1) << "byte " << i;
  }
}

TEST_P(ReShadeFXDrawTest, BlendingWithTheInverseDestinationAlpha)
{
  ASSERT_TRUE(Build(R"(
float4 HalfPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target { return float4(1.0, 0.5, 0.0, 1.0); }
technique T
{
	pass { VertexShader = QuadVS; PixelShader = HalfPS; BlendEnable = true; SrcBlend = INVDESTALPHA; DestBlend = ONE; }
}
)"));
  // The destination is the picture, not what the output held (cleared to another colour here). With the picture's
  // alpha 64: colour = src * (1 - 64/255) + picture, alpha = src alpha * 1 + 0 (the alpha factors stay ONE and ZERO).
  std::vector<u8> input = Input();
  // Replaces only the alpha bytes, which are the destination alpha that INVDESTALPHA reads.
  for (size_t i = 3; i < input.size(); i += 4)
    input[i] = 64;
  // The clear colour is opaque green, whose inverse alpha is 0. Blending with it would give red 0
  // and green 255 everywhere, far from the values expected below.
  const std::vector<u8> output = Run(input, 0xFF00FF00u);
  ASSERT_EQ(output.size(), input.size());
  const float inv = 1.0f - 64.0f / 255.0f;
  const float src[3] = {255.0f, 127.5f, 0.0f};
  for (size_t i = 0; i < output.size(); i++)
  {
    // With inv about 0.749, the first pixel gets red 191 + 0 = 191, green 95.5 + 4, rounded to
    // 100, and blue 0 + 8 = 8. Red inputs above 64 go past 255 and are cut off there.
    const int expected =
        (i % 4 == 3) ? 255 : std::min(255, static_cast<int>(src[i % 4] * inv + static_cast<float>(input[i]) + 0.5f));
    EXPECT_LE(std::abs(int(output[i]) - expected), 1) << "byte " << i;
  }
}

TEST_P(ReShadeFXDrawTest, APassThatSamplesItsOwnTargetLeavesTheSlotUnbound)
{
  ASSERT_TRUE(Build(R"(
texture2D Tgt { Width = 8; Height = 8; };
sampler2D TgtSampler { Texture = Tgt; };
float4 SelfPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target { return tex2D(TgtSampler, uv) + float4(0.5, 0, 0, 1); }
float4 CopyPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target { return tex2D(TgtSampler, uv); }
technique T
{
	pass { VertexShader = QuadVS; PixelShader = SelfPS; RenderTarget = Tgt; }
	pass { VertexShader = QuadVS; PixelShader = CopyPS; }
}
)"));
  // The unbound slot reads the device's null texture (zero), so the target holds exactly (0.5, 0, 0, 1).
  const std::vector<u8> output = Run(Input());
  // 8 x 8 pixels of 4 bytes each.
  ASSERT_EQ(output.size(), 256u);
  for (size_t i = 0; i < output.size(); i += 4)
  {
    // 0.5 is 127.5 in bytes, so a device may round it to 127 or 128.
    EXPECT_LE(std::abs(int(output[i]) - 128), 1);
    EXPECT_EQ(output[i + 1], 0);
    EXPECT_EQ(output[i + 3], 255);
  }
}

TEST_P(ReShadeFXDrawTest, DepthIsWantedAndHasDepthReadsZeroWithoutIt)
{
  ASSERT_TRUE(Build(R"(
texture2D DepthTex : DEPTH;
sampler2D Depth { Texture = DepthTex; };
uniform bool HasDepth < source = "has_depth"; >;
uniform float Frame < source = "framecount"; >;
float4 DepthPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target
{
	return float4(HasDepth ? 1.0 : 0.0, Frame / 255.0, tex2D(Depth, uv).r, 1.0);
}
technique T { pass { VertexShader = QuadVS; PixelShader = DepthPS; } }
)"));
  // Declaring a texture with the DEPTH semantic is enough for the effect to ask for a depth
  // buffer, although Run never passes one.
  EXPECT_TRUE(m_shader->WantsDepthBuffer());
  std::vector<u8> output = Run(Input());
  ASSERT_EQ(output.size(), 256u);
  EXPECT_EQ(output[0], 0);
  // Dividing the frame count by 255 makes the green byte equal to the count, which is 1 on the
  // first Apply.
  EXPECT_EQ(output[1], 1);
  // Without a depth buffer the pass samples the stage's dummy texture, which is zero.
  EXPECT_EQ(output[2], 0);
  output = Run(Input());
  // The count goes up with each Apply of the same shader, not with each Build.
  EXPECT_EQ(output[1], 2);
}

TEST_P(ReShadeFXDrawTest, TheRendererMacroIsTheGlslValueOnADevice)
{
  ReShadeFXShader shader;
  Error error;
  // The macro is expanded while the effect loads and becomes the option's default value, so it can
  // be read without building a pipeline or drawing. The same value is expected for each API the
  // suite runs with.
  ASSERT_TRUE(shader.LoadFromString("test", Path::Combine(m_dir.path(), "effect/test.fx"),
                                    "uniform int API = __RENDERER__;\n", true, &error))
      << error.GetDescription();
  ASSERT_EQ(shader.GetOptions().size(), 1u);
  EXPECT_EQ(shader.GetOptions()[0].default_value[0].int_value, 0x14300);
}

TEST_P(ReShadeFXDrawTest, DerivativesAndConstLocalsFromValuesBuild)
{
  // Every stage's text holds every function, so the vertex stage meets fwidth too.
  ASSERT_TRUE(Build(R"(
float4 EdgePS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target
{
	const int row = int(pos.y) / 2;
	const float width = fwidth(uv.x) * 8.0;
	return float4(width, 1.0 + row * 0.0, 0.0, 1.0);
}
technique T { pass { VertexShader = QuadVS; PixelShader = EdgePS; } }
)"));
  const std::vector<u8> output = Run(Input());
  ASSERT_EQ(output.size(), 256u);
  for (size_t i = 0; i < output.size(); i += 4)
  {
    // uv.x grows by 1/8 from one pixel to the next, so fwidth gives 0.125, and times 8 that is
    // 1.0, or 255. Green is 1.0 plus the row times zero, which makes use of the integer constant
    // without changing the colour.
    EXPECT_EQ(output[i], 255) << i;
    EXPECT_EQ(output[i + 1], 255) << i;
  }
}

TEST_P(ReShadeFXDrawTest, PipelinesThatCannotBeBuiltFail)
{
  // The recorder has to exist before Build, since the reasons are found only in the log.
  ScopedLogRecorder log;
  EXPECT_FALSE(Build(R"(
float4 LinePS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target { return uv.x; }
technique T { pass P { VertexShader = QuadVS; PixelShader = LinePS; PrimitiveTopology = LINESTRIP; } }
)"));
  EXPECT_TRUE(log.Contains("Unsupported primitive topology 'LINESTRIP' in pass 'P'."));
  // The shader object is there because loading succeeded; it was the pipeline step that refused
  // the topology.
  EXPECT_FALSE(m_shader->IsValid());

  // Picture is neither drawn to by a pass nor given a source image, so nothing could ever fill it.
  EXPECT_FALSE(Build(R"(
texture2D Picture { Width = 4; Height = 4; };
sampler2D PictureSampler { Texture = Picture; };
float4 PicturePS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target { return tex2D(PictureSampler, uv); }
technique T { pass { VertexShader = QuadVS; PixelShader = PicturePS; } }
)"));
  EXPECT_TRUE(
      log.Contains("Failed to create passes for 'test': Non-render target texture 'V__Picture' is missing source."));
}

TEST_P(ReShadeFXDrawTest, ImagesComeFromTheUserFolderOrTheResources)
{
  // A 2x1 PNG made by the device test support: red then green.
  const std::vector<u32> pixels = {0xFF0000FFu, 0xFF00FF00u};
  RGBA8Image image(2, 1, pixels.data());
  std::optional<std::vector<u8>> png = image.SaveToBuffer("lut.png", 100);
  ASSERT_TRUE(png.has_value());

  // Effects written where names ignore letter case name the file in another case than it has.
  const struct
  {
    // The file as it is on disk, relative to the temporary directory; source is the name the
    // effect asks for. The first case matches exactly, and the other two differ in letter case,
    // one in each root folder.
    const char* file;
    const char* source;
  } cases[] = {
      {"resources/shaders/reshade/Textures/lut.png", "lut.png"},
      {"resources/shaders/reshade/Textures/Lut.png", "lut.PNG"},
      {"user/reshade/Textures/Layer.png", "layer.png"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.file);
    // Clears both roots, so a file left by the case before cannot satisfy this one. On a file
    // system that tells case apart, lut.png and Lut.png would otherwise lie side by side.
    std::filesystem::remove_all(Path::Combine(m_dir.path(), "resources"));
    std::filesystem::remove_all(Path::Combine(m_dir.path(), "user"));
    const std::string file = Path::Combine(m_dir.path(), c.file);
    ASSERT_TRUE(FileSystem::EnsureDirectoryExists(std::string(Path::GetDirectory(file)).c_str(), true));
    ASSERT_TRUE(FileSystem::WriteBinaryFile(file.c_str(), png->data(), png->size()));
    // The text passes through fmt, so braces meant for the effect are doubled and the single {}
    // receives the file name.
    ASSERT_TRUE(Build(fmt::format(R"(
texture2D Lut < source = "{}"; > {{ Width = 2; Height = 1; }};
sampler2D LutSampler {{ Texture = Lut; MinFilter = POINT; MagFilter = POINT; }};
float4 LutPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target {{ return tex2D(LutSampler, float2(0.75, 0.5)); }}
technique T {{ pass {{ VertexShader = QuadVS; PixelShader = LutPS; }} }}
)",
                                  c.source)));
    const std::vector<u8> output = Run(Input());
    ASSERT_EQ(output.size(), 256u);
    // The shader samples u = 0.75, the centre of the second texel of two, so green proves that the
    // image was loaded and not merely some texture bound.
    EXPECT_EQ(output[0], 0);
    EXPECT_EQ(output[1], 255);
  }
}

TEST_P(ReShadeFXDrawTest, PointMinificationWithLinearMagnificationMagnifiesLinearly)
{
  const std::vector<u32> pixels = {0xFF0000FFu, 0xFF00FF00u};
  RGBA8Image image(2, 1, pixels.data());
  std::optional<std::vector<u8>> png = image.SaveToBuffer("ramp.png", 100);
  ASSERT_TRUE(png.has_value());
  const std::string user = Path::Combine(m_dir.path(), "user/reshade/Textures/ramp.png");
  ASSERT_TRUE(FileSystem::EnsureDirectoryExists(std::string(Path::GetDirectory(user)).c_str(), true));
  ASSERT_TRUE(FileSystem::WriteBinaryFile(user.c_str(), png->data(), png->size()));
  // The two-texel image is stretched over 8 pixels, so magnification applies and MagFilter has to
  // decide, whatever MinFilter says.
  ASSERT_TRUE(Build(R"(
texture2D Ramp < source = "ramp.png"; > { Width = 2; Height = 1; };
sampler2D RampSampler { Texture = Ramp; MinFilter = POINT; MagFilter = LINEAR; MipFilter = POINT; };
float4 RampPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target { return tex2D(RampSampler, uv); }
technique T { pass { VertexShader = QuadVS; PixelShader = RampPS; } }
)"));
  const std::vector<u8> output = Run(Input());
  ASSERT_EQ(output.size(), 256u);
  for (u32 x = 0; x < 8; x++)
  {
    // Texel centres at u = 0.25 and 0.75, clamped to the edge outside them.
    const float u = (static_cast<float>(x) + 0.5f) / 8.0f;
    // t is the weight of the second texel. Pixel 0 has u = 0.0625, which clamps to t = 0 (pure
    // red); pixel 3 has u = 0.4375 and t = 0.375, so red is about 159 and green 96. Point
    // filtering would jump from red to green in the middle.
    const float t = std::clamp(u * 2.0f - 0.5f, 0.0f, 1.0f);
    // Only the first row is compared, and 2 steps of difference are allowed for the precision of
    // the filter weights.
    EXPECT_LE(std::abs(int(output[x * 4]) - int(255.0f * (1.0f - t) + 0.5f)), 2) << "x " << x;
    EXPECT_LE(std::abs(int(output[x * 4 + 1]) - int(255.0f * t + 0.5f)), 2) << "x " << x;
  }
}

TEST_P(ReShadeFXDrawTest, ResizingAndAMissingSwapChain)
{
  // A named and an implicit target, both of the output's size, before the pass that draws the output.
  GPUDeviceSeams::record = true;
  ASSERT_TRUE(Build(R"(
texture2D Tgt { Width = 8; Height = 8; };
float4 FillPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target { return uv.x + 1.0; }
technique T
{
	pass { VertexShader = QuadVS; PixelShader = FillPS; RenderTarget = Tgt; }
	pass { VertexShader = QuadVS; PixelShader = FillPS; }
	pass { VertexShader = QuadVS; PixelShader = FillPS; }
}
)"));
  // Returns a copy of the recorded render target fetches in their order, so the list outlives the
  // clearing of the record in the loop below.
  const auto fetched_targets = []
  {
    std::vector<GPUDeviceSeams::Fetch> ret;
    for (const GPUDeviceSeams::Fetch& fetch : GPUDeviceSeams::fetched)
    {
      if (fetch.type == GPUTexture::Type::RenderTarget)
        ret.push_back(fetch);
    }
    return ret;
  };

  // Each resize hands the targets it had back to the pool and takes new ones of the new size, at least 1x1.
  const struct
  {
    u32 width, height;
    u32 expected_width, expected_height;
  } sizes[] = {{320, 240, 320, 240}, {0, 0, 1, 1}, {8, 8, 8, 8}};
  std::vector<GPUDeviceSeams::Fetch> targets = fetched_targets();
  // One target is Tgt, the other is the implicit one behind the second pass. The third pass draws
  // to the output and needs none.
  ASSERT_EQ(targets.size(), 2u);
  for (const auto& size : sizes)
  {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    // Empties both records, so what follows belongs to this resize alone.
    GPUDeviceSeams::fetched.clear();
    GPUDeviceSeams::recycled.clear();
    EXPECT_TRUE(m_shader->ResizeOutput(GPUTexture::Format::RGBA8, size.width, size.height));
    EXPECT_TRUE(m_shader->IsValid());
    // targets still holds what the previous round took, so this checks that exactly those textures
    // went back, in the same order. The pointers are only compared, never followed.
    EXPECT_EQ(GPUDeviceSeams::recycled, std::vector<const GPUTexture*>({targets[0].texture, targets[1].texture}));
    targets = fetched_targets();
    ASSERT_EQ(targets.size(), 2u);
    for (const GPUDeviceSeams::Fetch& target : targets)
    {
      EXPECT_NE(target.texture, nullptr);
      // Tgt is declared as 8x8, which was the output's size when it was built, and yet it is
      // expected to follow the new size like the implicit target.
      EXPECT_EQ(target.width, size.expected_width);
      EXPECT_EQ(target.height, size.expected_height);
    }
  }
  GPUDeviceSeams::Reset();

  // Without a final target the last pass goes to the window, which this device has not got: the passes before it
  // draw, the last one does not.
  std::unique_ptr<GPUTexture> src = CreateOffscreenTexture(8, 8, GPUTexture::Format::RGBA8, Input().data());
  // Starts the counters at zero, so the draws counted below are those of this one Apply.
  GPUDevice::ResetStatistics();
  EXPECT_FALSE(m_shader->Apply(src.get(), nullptr, nullptr, GSVector4i(0, 0, 8, 8), 8, 8, 8, 8, 8, 8));
  EXPECT_EQ(GPUDevice::s_stats.num_draws, 2u);
}

TEST_P(ReShadeFXDrawTest, APassWithoutTargetsDrawsTheBackBufferThatLaterPassesRead)
{
  // Input bytes are multiples of 4 (alpha 255): every step below is exact in 8 bits but the halving, which the
  // target rounds.
  const struct
  {
    const char* name;
    const char* effect;
    // Gives the expected colour byte for an input byte. Traced for input 4: the first case inverts
    // to 251 and halves to 126, where halving the untouched picture would give 2. The four AddPS
    // passes give 4 + 64 = 68, where the last pass alone would give 20.
    int (*colour)(int);
    // The expected alpha of every pixel. In the first case InvertPS writes 1.0 and HalvePS halves
    // it to 127.5, rounded to 128.
    int alpha;
  } cases[] = {
      {"a back buffer pass, then the output pass reading it",
       R"(
float4 InvertPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target { return float4(1.0 - tex2D(BackBuffer, uv).rgb, 1.0); }
float4 HalvePS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target { return tex2D(BackBuffer, uv) * 0.5; }
technique T
{
	pass Invert { VertexShader = QuadVS; PixelShader = InvertPS; }
	pass Halve { VertexShader = QuadVS; PixelShader = HalvePS; }
}
)",
       [](int v) { return static_cast<int>((255 - v) / 2.0 + 0.5); }, 128},
      {"a luma pass into alpha, read by the next as FXAA does",
       R"(
float4 LumaPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target
{
	float4 c = tex2D(BackBuffer, uv);
	return float4(c.rgb, c.g);
}
float4 ShowPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target { float a = tex2D(BackBuffer, uv).a; return float4(a, a, a, 1.0); }
technique T
{
	pass Luma { VertexShader = QuadVS; PixelShader = LumaPS; }
	pass Show { VertexShader = QuadVS; PixelShader = ShowPS; }
}
)",
       nullptr, 255},
      {"three back buffer passes in two techniques, each reading the one before",
       R"(
float4 AddPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target { return tex2D(BackBuffer, uv) + float4(16.0 / 255.0, 16.0 / 255.0, 16.0 / 255.0, 0.0); }
technique First
{
	pass { VertexShader = QuadVS; PixelShader = AddPS; }
	pass { VertexShader = QuadVS; PixelShader = AddPS; }
}
technique Second
{
	pass { VertexShader = QuadVS; PixelShader = AddPS; }
	pass { VertexShader = QuadVS; PixelShader = AddPS; }
}
)",
       [](int v) { return std::min(255, v + 64); }, 255},
      {"a blending back buffer pass adds to the picture before it",
       R"(
float4 QuarterPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target { return float4(32.0 / 255.0, 32.0 / 255.0, 32.0 / 255.0, 1.0); }
float4 CopyPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target { return tex2D(BackBuffer, uv); }
technique T
{
	pass Add { VertexShader = QuadVS; PixelShader = QuarterPS; BlendEnable = true; SrcBlend = ONE; DestBlend = ONE; }
	pass Copy { VertexShader = QuadVS; PixelShader = CopyPS; }
}
)",
       [](int v) { return std::min(255, v + 32); }, 255},
      {"a blending last pass adds to the picture, not to what the output held",
       R"(
float4 QuarterPS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target { return float4(32.0 / 255.0, 32.0 / 255.0, 32.0 / 255.0, 32.0 / 255.0); }
technique T
{
	pass Add { VertexShader = QuadVS; PixelShader = QuarterPS; BlendEnable = true; SrcBlend = ONE; DestBlend = ONE; }
}
)",
       // Alpha keeps its own factors, ONE and ZERO: the pass's alpha alone.
       [](int v) { return std::min(255, v + 32); }, 32},
  };
  const std::vector<u8> input = Input();
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Each case is built from scratch, so no target or back buffer copy carries over from the case
    // before.
    ASSERT_TRUE(Build(c.effect));
    // The output starts grey: no case may show it.
    const std::vector<u8> output = Run(input, 0xFF808080u);
    ASSERT_EQ(output.size(), input.size());
    for (size_t i = 0; i < input.size(); i += 4)
    {
      for (size_t k = 0; k < 3; k++)
      {
        // The luma case shows the green byte of the pixel in every channel.
        const int expected = c.colour ? c.colour(input[i + k]) : input[i + 1];
        // One step of difference is allowed because a half may be rounded either way.
        EXPECT_LE(std::abs(int(output[i + k]) - expected), 1) << "byte " << i + k;
      }
      EXPECT_LE(std::abs(int(output[i + 3]) - c.alpha), 1) << "byte " << i + 3;
    }
  }
}

// Runs the whole suite once for each API in the list; SetUp gets the current one from GetParam.
INSTANTIATE_TEST_SUITE_P(Devices, ReShadeFXDrawTest, ::testing::ValuesIn(OffscreenRenderAPIs()),
                         OffscreenRenderAPIName);

namespace
{

// The built-in effects, from the source tree's resources as the core has them built in.
class ReShadeFXBuiltInTest : public ::testing::TestWithParam<RenderAPI>
{
protected:
  void SetUp() override
  {
    m_saved_shaders = EmuFolders::Shaders;
    m_saved_resources = EmuFolders::Resources;
    // The user folder is an empty temporary directory, so the effects have to be found through
    // Resources.
    EmuFolders::Shaders = m_dir.path();
    EmuFolders::Resources = std::string(QB_SOURCE_DIR) + "/resources";
    // The layer is set to this fixture's own settings, so values a test stores in m_si are what
    // the chain reads when it loads its stages.
    Host::Internal::SetBaseSettingsLayer(&m_si);
    ASSERT_TRUE(CreateOffscreenGPUDevice(GetParam()));
  }
  void TearDown() override
  {
    // DisplayChain is global and outlives the fixture. Its stages hold GPU objects, so they have
    // to go before the device is destroyed.
    PostProcessing::DisplayChain.ClearStages();
    PostProcessing::Shutdown();
    DestroyOffscreenGPUDevice();
    // m_si is destroyed with the fixture, so it must no longer be the base layer by then.
    Host::Internal::ClearBaseSettingsLayer();
    EmuFolders::Shaders = m_saved_shaders;
    EmuFolders::Resources = m_saved_resources;
  }

  TempDir m_dir;
  MemorySettingsInterface m_si;
  std::string m_saved_shaders, m_saved_resources;
  ScopedVulkanValidationWatcher m_watcher;
};

} // namespace

TEST_P(ReShadeFXBuiltInTest, EveryBuiltInEffectBuilds)
{
  for (const char* name : {"qb_blur", "qb_scanlines", "qb_lut"})
  {
    SCOPED_TRACE(name);
    Error error;
    std::unique_ptr<PostProcessing::Shader> shader = PostProcessing::TryLoadingShader(name, false, &error);
    ASSERT_NE(shader, nullptr) << error.GetDescription();
    // The loader returns the common Shader type; the cast shows that it chose the ReShade FX
    // implementation for this name.
    ASSERT_NE(dynamic_cast<ReShadeFXShader*>(shader.get()), nullptr);
    EXPECT_TRUE(shader->HasOptions());
    EXPECT_TRUE(shader->CompilePipeline(GPUTexture::Format::RGBA8, 16, 16, nullptr));
    EXPECT_TRUE(shader->ResizeOutput(GPUTexture::Format::RGBA8, 16, 16));
  }
}

TEST_P(ReShadeFXBuiltInTest, AChainStageRunsWithItsOptions)
{
  // The settings have to be complete before LoadStages, which builds the chain from them.
  m_si.SetBoolValue("PostProcessing", "Enabled", true);
  m_si.SetUIntValue("PostProcessing", "StageCount", 1);
  const std::string stage = PostProcessing::GetStageConfigSection("PostProcessing", 0).c_str();
  m_si.SetStringValue(stage.c_str(), "ShaderName", "qb_scanlines");
  // Option values are stored as text and come back in the option's own type: "1" as the float 1.0
  // and "2" as the integer 2.
  m_si.SetStringValue(stage.c_str(), "Strength", "1");
  m_si.SetStringValue(stage.c_str(), "Spacing", "2");

  PostProcessing::Chain& chain = PostProcessing::DisplayChain;
  chain.LoadStages();
  ASSERT_TRUE(chain.IsActive());
  // Prepares the chain for this output format and size, and has to succeed before Apply is called.
  ASSERT_TRUE(chain.CheckTargets(GPUTexture::Format::RGBA8, 8, 8));
  // The stage lists its options (the effect has no categories, so in declaration order) with the stored values.
  ASSERT_EQ(chain.GetStageCount(), 1u);
  const std::vector<PostProcessing::ShaderOption>& options = chain.GetStage(0)->GetOptions();
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0].name, "Strength");
  EXPECT_EQ(options[0].value[0].float_value, 1.0f);
  EXPECT_EQ(options[1].name, "Spacing");
  EXPECT_EQ(options[1].value[0].int_value, 2);

  // Every byte is 200, alpha included, so a changed alpha would be noticed too.
  std::vector<u8> input(8 * 8 * 4, 200);
  std::unique_ptr<GPUTexture> src = CreateOffscreenTexture(8, 8, GPUTexture::Format::RGBA8, input.data());
  std::unique_ptr<GPUTexture> dst =
      g_gpu_device->CreateTexture(8, 8, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  // Repeats the draw, since the picture must not depend on anything left from the frame before.
  for (int frame = 0; frame < 3; frame++)
  {
    SCOPED_TRACE(frame);
    ASSERT_TRUE(chain.Apply(src.get(), nullptr, dst.get(), GSVector4i(0, 0, 8, 8), 8, 8, 8, 8));
    const std::vector<u8> output = ReadOffscreenTexture(dst.get());
    ASSERT_EQ(output.size(), input.size());
    // Rows in groups of two: 0-1 kept, 2-3 black, and so on (Strength 1, line height 2).
    for (u32 y = 0; y < 8; y++)
    {
      // Row 1 gives 1 / 2 = 0, even, so it stays at 200; row 3 gives 1, odd, so it is black; row 4
      // gives 2 and is kept again.
      const int expected = ((y / 2) % 2 == 1) ? 0 : 200;
      // A row is 8 pixels of 4 bytes, so y * 32 is the red byte of its first pixel and the byte 3
      // further on its alpha, which black rows keep as well.
      EXPECT_EQ(output[y * 32], expected) << "row " << y;
      EXPECT_EQ(output[y * 32 + 3], 200) << "row " << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, ReShadeFXBuiltInTest, ::testing::ValuesIn(OffscreenRenderAPIs()),
                         OffscreenRenderAPIName);
