// Slang preset stages drawing on lavapipe (Vulkan) and llvmpipe (OpenGL over EGL).

#include "common/error.h"
#include "common/file_system.h"
#include "common/memory_settings_interface.h"
#include "common/path.h"
#include "common/progress_callback.h"

#include "util/image.h"
#include "util/postprocessing/postprocessing.h"
#include "util/postprocessing/postprocessing_shader_slang.h"

#include "core/system/emu_folders.h"
#include "core/system/host.h"

#include "support/log_recorder.h"
#include "support/offscreen_gpu_device.h"
#include "support/temp_dir.h"
#include "support/vulkan_test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using PostProcessing::SlangShader;

namespace
{

// Both stages of a pass around a fragment body; "declarations" go into the fragment stage.
std::string PassSource(const std::string& declarations, const std::string& body)
{
  return "#version 450\n"
         "layout(std140, set = 0, binding = 0) uniform UBO { mat4 MVP; } global;\n"
         "#pragma stage vertex\n"
         "layout(location = 0) in vec4 Position;\n"
         "layout(location = 1) in vec2 TexCoord;\n"
         "layout(location = 0) out vec2 vTexCoord;\n"
         "void main() { gl_Position = global.MVP * Position; vTexCoord = TexCoord; }\n"
         "#pragma stage fragment\n"
         "layout(location = 0) in vec2 vTexCoord;\n"
         "layout(location = 0) out vec4 FragColor;\n" +
         declarations + "\nvoid main()\n{\n" + body + "\n}\n";
}

// One RGBA8 pixel per u32, red in the lowest byte.
void WritePNG(const std::string& path, u32 width, u32 height, const std::vector<u32>& pixels)
{
  // The image reads width * height entries from the vector, so it must hold that many. A value
  // reads as 0xAABBGGRR: 0xFF0A0000 is opaque with blue 10 and no red or green. The ASSERTs below
  // return from this helper only; the calling test carries on with a failure recorded.
  RGBA8Image image(width, height, pixels.data());
  ASSERT_TRUE(FileSystem::EnsureDirectoryExists(std::string(Path::GetDirectory(path)).c_str(), true));
  ASSERT_TRUE(image.SaveToFile(path.c_str(), 100));
}

// Each test runs against a real device of the API given as the parameter. The usual path is Write
// for the pass sources, Build (or Load, then CompilePipeline) for the preset, then Run once per
// frame. State such as frame count, feedback and history lives in m_shader between Run calls, so
// the order and number of draws in a test are part of what it checks.
class SlangDrawTest : public ::testing::TestWithParam<RenderAPI>
{
protected:
  // A fatal failure here makes GoogleTest skip the test body, but TearDown still runs, so it also
  // has to cope with a fixture whose shader and target were never made.
  void SetUp() override { ASSERT_TRUE(CreateOffscreenGPUDevice(GetParam())); }
  void TearDown() override
  {
    // Everything that owns GPU objects goes before the device does. The members would otherwise be
    // destroyed only with the fixture, which happens after TearDown and so after the device is
    // gone.
    m_shader.reset();
    m_dst.reset();
    PostProcessing::DisplayChain.ClearStages();
    PostProcessing::Shutdown();
    DestroyOffscreenGPUDevice();
  }

  void Write(const std::string& relative, const std::string& text)
  {
    const std::string path = m_dir.Join(relative);
    // The relative name may contain folders, as in "shaders/base/params.inc", and these have to
    // exist before the file can be written.
    ASSERT_TRUE(FileSystem::EnsureDirectoryExists(std::string(Path::GetDirectory(path)).c_str(), true));
    ASSERT_TRUE(FileSystem::WriteStringToFile(path.c_str(), text));
  }

  bool Load(const std::string& preset_text)
  {
    // The preset sits at the root of the temporary directory, so names in it such as "acc.slang"
    // or "lut/grade.png" are relative to that root. A second call overwrites the file and starts
    // over with a new shader object, without its former frame count or history.
    Write("p.slangp", preset_text);
    m_shader = std::make_unique<SlangShader>();
    Error error;
    if (!m_shader->LoadFromFile("test", m_dir.Join("p.slangp").c_str(), &error))
    {
      ADD_FAILURE() << error.GetDescription();
      return false;
    }
    return true;
  }

  bool Build(const std::string& preset_text)
  {
    // A preset that fails to load is never compiled, because && stops at the first false. Tests
    // that need to act between the two steps, or to pass a progress callback, call Load and
    // CompilePipeline themselves.
    return Load(preset_text) && m_shader->CompilePipeline(GPUTexture::Format::RGBA8, 8, 8, nullptr);
  }

  // Frame f's input: red differs per pixel and per frame, the other channels are fixed.
  static std::vector<u8> Input(u32 frame, u32 size = 8)
  {
    std::vector<u8> pixels(size * size * 4);
    for (u32 y = 0; y < size; y++)
    {
      for (u32 x = 0; x < size; x++)
      {
        u8* p = &pixels[(y * size + x) * 4];
        // With the default size no two pixels of a frame share a red value, since 8 * dx = -3 * dy
        // has no solution for differences below 8 other than zero. The largest value the tests
        // reach is 7 * 8 + 7 * 3 + 3 * 40 = 197, so nothing wraps, and the same pixel differs by
        // 40 from one frame to the next.
        p[0] = static_cast<u8>(x * 8 + y * 3 + frame * 40);
        p[1] = 0x40;
        p[2] = 0x80;
        p[3] = 0x20; // the crop makes it opaque
      }
    }
    return pixels;
  }

  // Applies the stage to an 8x8 input and reads the 8x8 result.
  std::vector<u8> Run(const std::vector<u8>& input, bool expect = true)
  {
    // The source texture is destroyed when this call returns. A later frame that samples history
    // therefore cannot be reading this object; the picture has to survive on the shader's side.
    std::unique_ptr<GPUTexture> src = CreateOffscreenTexture(8, 8, GPUTexture::Format::RGBA8, input.data());
    // One render target serves all the Run calls of a test, so an Apply that draws nothing would
    // leave the previous frame's pixels to be read back.
    if (!m_dst)
      m_dst = CreateOffscreenTexture(8, 8, GPUTexture::Format::RGBA8, nullptr, GPUTexture::Type::RenderTarget);
    // "expect" is the result Apply should return. The check is not fatal, so the target is read
    // back either way and callers test the size of the result before indexing it.
    EXPECT_EQ(m_shader->Apply(src.get(), nullptr, m_dst.get(), GSVector4i(0, 0, 8, 8), 8, 8, 8, 8, 8, 8), expect);
    return ReadOffscreenTexture(m_dst.get());
  }

  TempDir m_dir;
  std::unique_ptr<SlangShader> m_shader;
  std::unique_ptr<GPUTexture> m_dst;
  // Declared last, so it is constructed after the other members and destroyed before them. As a
  // fixture member it exists before SetUp and until after TearDown, which covers creating and
  // destroying the device as well as the draws.
  ScopedVulkanValidationWatcher m_watcher;
};

} // namespace

// Each output channel carries one input of the chain: red the current picture, green the first
// pass's own previous output, blue the picture two frames back, alpha the lookup image. A wrong
// binding thus shows up in a channel of its own.
TEST_P(SlangDrawTest, FeedbackLookupAndHistoryOverThreeFrames)
{
  // 2x2 lookup image: blue 10, 80 on the first row, 160, 240 on the second.
  WritePNG(m_dir.Join("lut/grade.png"), 2, 2, {0xFF0A0000u, 0xFF500000u, 0xFFA00000u, 0xFFF00000u});
  Write("acc.slang", PassSource("layout(set = 0, binding = 2) uniform sampler2D Source;\n"
                                "layout(set = 0, binding = 3) uniform sampler2D AccFeedback;",
                                "FragColor = vec4(texture(Source, vTexCoord).r, texture(AccFeedback, vTexCoord).r, "
                                "0.0, 1.0);"));
  Write("grade.slang", PassSource("layout(set = 0, binding = 1) uniform sampler2D Acc;\n"
                                  "layout(set = 0, binding = 2) uniform sampler2D Grade;\n"
                                  "layout(set = 0, binding = 3) uniform sampler2D OriginalHistory2;",
                                  "vec4 acc = texture(Acc, vTexCoord);\n"
                                  "FragColor = vec4(acc.r, acc.g, texture(OriginalHistory2, vTexCoord).r, "
                                  "texture(Grade, vTexCoord).b);"));
  // The alias gives the first pass the name the shaders use: "Acc" is its output in this frame,
  // and "AccFeedback" is its output in the previous one.
  ASSERT_TRUE(Build("shaders = 2\nshader0 = acc.slang\nalias0 = Acc\nshader1 = grade.slang\n"
                    "textures = Grade\nGrade = lut/grade.png\n"));
  // The depth follows from the highest history the shaders name, here OriginalHistory2.
  EXPECT_EQ(m_shader->GetMaxHistory(), 2u);
  EXPECT_TRUE(m_shader->GetPasses()[0].feedback_used);

  std::vector<std::vector<u8>> inputs;
  for (u32 frame = 1; frame <= 3; frame++)
  {
    SCOPED_TRACE(frame);
    inputs.push_back(Input(frame));
    const std::vector<u8> out = Run(inputs.back());
    // 8 * 8 pixels of 4 bytes. The loops below index without checks, so a short or empty readback
    // must end the test here.
    ASSERT_EQ(out.size(), 256u);
    const std::vector<u8>& now = inputs[frame - 1];
    for (u32 y = 0; y < 8; y++)
    {
      for (u32 x = 0; x < 8; x++)
      {
        const u32 i = (y * 8 + x) * 4;
        // The feedback is the dummy (0) on frame 1; the history is the current picture until it holds two frames.
        const u8 feedback = (frame == 1) ? 0 : inputs[frame - 2][i];
        // Entry n of "inputs" holds frame n + 1, so frame 3 looks back to inputs[0]. For the pixel
        // at 0,0 frame 3 gives 120 now, 80 as feedback and 40 as history.
        const u8 history = (frame < 3) ? now[i] : inputs[frame - 3][i];
        static constexpr u8 lut[2][2] = {{10, 80}, {160, 240}};
        // Each lookup texel covers a 4x4 block of the output, and exact equality holds only if the
        // image is sampled without blending: a linear filter would mix neighbours at pixels 3 and
        // 4.
        const u8 expected[4] = {now[i], feedback, history, lut[y / 4][x / 4]};
        for (u32 c = 0; c < 4; c++)
          EXPECT_EQ(out[i + c], expected[c]) << "x " << x << " y " << y << " channel " << c;
      }
    }
  }
  // Three frames were drawn, yet the history stops growing at the maximum depth.
  EXPECT_EQ(m_shader->GetHistoryLength(), 2u);
}

TEST_P(SlangDrawTest, UniformValuesAsTheDrawWritesThem)
{
  // The offsets read back below follow from this order: MVP at 0, FrameCount at 64, FrameDirection
  // at 68, OriginalSize at 72, then the three vec4 at 80, 96 and 112, ending at 128. The MVP is
  // declared in the UBO too but takes up room only once.
  Write("a.slang", PassSource("layout(push_constant) uniform Push { mat4 MVP; uint FrameCount; int FrameDirection; "
                              "ivec2 OriginalSize; vec4 SourceSize; vec4 OutputSize; vec4 FinalViewportSize; } "
                              "params;\nlayout(set = 0, binding = 2) uniform sampler2D Source;",
                              "FragColor = texture(Source, vTexCoord);"));
  // The same two counters are declared as floats here and as integers in a.slang, so the values
  // must be converted to the declared type; copying the integer bits would read back as a tiny
  // float.
  Write("b.slang", PassSource("layout(push_constant) uniform Push { float FrameDirection; float FrameCount; "
                              "vec4 SourceSize; float Gain; } params;\n#pragma parameter Gain \"Gain\" 0.5 0 1 0.1\n"
                              "layout(set = 0, binding = 2) uniform sampler2D Source;",
                              "FragColor = texture(Source, vTexCoord) * params.Gain;"));
  // The modulus is set for pass 0 only, so pass 1 shows the plain count. Gain is 0.5 in the shader
  // and 0.75 in the preset, which tells the two sources apart.
  ASSERT_TRUE(Build("shaders = 2\nshader0 = a.slang\nshader1 = b.slang\nframe_count_mod0 = 2\n"
                    "scale_type0 = source\nscale0 = 0.5\nparameters = Gain\nGain = 0.75\n"));

  const auto floats = [](const std::vector<u8>& bytes, u32 offset, u32 count)
  {
    std::vector<float> v(count);
    // Copies count * 4 bytes starting at a byte offset. There is no bounds check, so offset +
    // count * 4 must stay within the block's size.
    std::memcpy(v.data(), bytes.data() + offset, count * 4);
    return v;
  };
  const auto ints = [](const std::vector<u8>& bytes, u32 offset, u32 count)
  {
    std::vector<s32> v(count);
    std::memcpy(v.data(), bytes.data() + offset, count * 4);
    return v;
  };

  std::vector<u8> pixels(800 * 600 * 4, 0x80);
  std::unique_ptr<GPUTexture> src = CreateOffscreenTexture(800, 600, GPUTexture::Format::RGBA8, pixels.data());
  std::unique_ptr<GPUTexture> dst =
      CreateOffscreenTexture(800, 600, GPUTexture::Format::RGBA8, nullptr, GPUTexture::Type::RenderTarget);
  // Left, top, right, bottom: the final picture is 640x480 inside the 800x600 target, so a size
  // taken from the target by mistake would differ from the one taken from the rectangle.
  const GSVector4i rect(80, 60, 720, 540);
  // References, not copies, so the checks after the loop see the output textures as the draws left
  // them.
  const SlangShader::Pass& a = m_shader->GetPasses()[0];
  const SlangShader::Pass& b = m_shader->GetPasses()[1];
  ASSERT_EQ(a.uniforms_size, 128u);
  // b's MVP comes first, from the vertex stage's block.
  ASSERT_EQ(b.uniforms_size, 112u);

  // Frames 1 to 4 modulo 2.
  const u32 expected_a_frames[] = {1, 0, 1, 0};
  for (u32 frame = 1; frame <= 4; frame++)
  {
    SCOPED_TRACE(frame);
    ASSERT_TRUE(m_shader->Apply(src.get(), nullptr, dst.get(), rect, 640, 480, 320, 240, 800, 600));
    // The filler is neither zero nor a plausible value, so a member that FillUniforms leaves out
    // cannot pass as a correct 0.
    std::vector<u8> ua(a.uniforms_size, 0xCD), ub(b.uniforms_size, 0xCD);
    m_shader->FillUniforms(a, 0, ua.data(), 320, 240, rect);
    m_shader->FillUniforms(b, 1, ub.data(), 640, 480, rect);

    EXPECT_EQ(ints(ua, 64, 1)[0], static_cast<s32>(expected_a_frames[frame - 1]));
    EXPECT_EQ(floats(ub, 68, 1)[0], static_cast<float>(frame));
    // Only the frame counters change from draw to draw; the rest is checked once.
    if (frame != 1)
      continue;

    // The MVP maps the covering triangle's 0..1 onto clip space, y up on both of these APIs.
    const std::vector<float> mvp = floats(ua, 0, 16);
    // Elements 4 to 7 are the second column and 12 to 15 the translation. Together they give y * 2
    // - 1, so 0 maps to -1, 0.5 to 0 and 1 to 1.
    EXPECT_EQ(std::vector<float>(mvp.begin() + 4, mvp.begin() + 8), (std::vector<float>{0, 2, 0, 0}));
    EXPECT_EQ(std::vector<float>(mvp.begin() + 12, mvp.end()), (std::vector<float>{-1, -1, 0, 1}));
    EXPECT_EQ(mvp[0], 2.0f);
    EXPECT_EQ(mvp[10], 1.0f);

    EXPECT_EQ(ints(ua, 68, 1)[0], 1);                         // int FrameDirection
    EXPECT_EQ(ints(ua, 72, 2), (std::vector<s32>{640, 480})); // ivec2 OriginalSize
    const std::vector<float> source = floats(ua, 80, 4);      // vec4 SourceSize (pass 0: the Original)
    EXPECT_EQ(source[0], 640.0f);
    EXPECT_EQ(source[1], 480.0f);
    // The last two components of a size are the reciprocals of the first two: 1 / 640 = 0.0015625.
    EXPECT_FLOAT_EQ(source[2], 0.0015625f);
    EXPECT_FLOAT_EQ(source[3], 1.0f / 480.0f);
    EXPECT_EQ(floats(ua, 96, 2), (std::vector<float>{320.0f, 240.0f}));  // OutputSize as given
    EXPECT_EQ(floats(ua, 112, 2), (std::vector<float>{640.0f, 480.0f})); // FinalViewportSize of the rectangle

    EXPECT_EQ(floats(ub, 64, 1)[0], 1.0f);                              // float FrameDirection
    EXPECT_EQ(floats(ub, 80, 2), (std::vector<float>{320.0f, 240.0f})); // pass 1's Source: pass 0 at half size
    EXPECT_EQ(floats(ub, 96, 1)[0], 0.75f);                             // the preset's parameter value
  }
  // The modulus of pass 0 affects only what that pass is told, not the shader's own count.
  EXPECT_EQ(m_shader->GetFrameCount(), 4u);
  ASSERT_NE(a.output_texture, nullptr);
  EXPECT_EQ(a.output_texture->GetWidth(), 320u);
  EXPECT_EQ(a.output_texture->GetHeight(), 240u);
  // The last pass draws into the destination and has no texture of its own.
  EXPECT_EQ(b.output_texture, nullptr);
}

TEST_P(SlangDrawTest, PassSizesFollowTheirScale)
{
  const std::string pass =
      PassSource("layout(set = 0, binding = 2) uniform sampler2D Source;", "FragColor = texture(Source, vTexCoord);");
  Write("copy.slang", pass);
  ASSERT_TRUE(Build("shaders = 5\nshader0 = copy.slang\nshader1 = copy.slang\nshader2 = copy.slang\n"
                    "shader3 = copy.slang\nshader4 = copy.slang\n"
                    "scale_type0 = source\nscale0 = 0.5\n"                      // 5 x 0.5 + 0.5 = 3
                    "scale_type1 = source\nscale1 = 0.1\n"                      // 3 x 0.1 + 0.5 < 1: at least 1
                    "scale_type2 = viewport\nscale2 = 2\n"                      // twice the final rectangle
                    "scale_type_x3 = absolute\nscale_x3 = 320\nscale3 = 3\n")); // 320 wide, height of its source
  std::vector<u8> pixels(5 * 5 * 4, 0x80);
  std::unique_ptr<GPUTexture> src = CreateOffscreenTexture(5, 5, GPUTexture::Format::RGBA8, pixels.data());
  std::unique_ptr<GPUTexture> dst =
      CreateOffscreenTexture(16, 16, GPUTexture::Format::RGBA8, nullptr, GPUTexture::Type::RenderTarget);
  ASSERT_TRUE(m_shader->Apply(src.get(), nullptr, dst.get(), GSVector4i(2, 2, 12, 9), 5, 5, 5, 5, 16, 16));

  const std::vector<SlangShader::Pass>& passes = m_shader->GetPasses();
  // The rectangle 2,2 to 12,9 is 10x7, so twice the viewport is 20x14. Pass 3 keeps the height 14,
  // not 42: with only the x type given, "scale3 = 3" does not scale the height.
  const u32 expected[4][2] = {{3, 3}, {1, 1}, {20, 14}, {320, 14}};
  // Pass 4 is the last one and draws into the destination, so it is left out.
  for (u32 i = 0; i < 4; i++)
  {
    SCOPED_TRACE(i);
    ASSERT_NE(passes[i].output_texture, nullptr);
    EXPECT_EQ(passes[i].output_texture->GetWidth(), expected[i][0]);
    EXPECT_EQ(passes[i].output_texture->GetHeight(), expected[i][1]);
  }
}

TEST_P(SlangDrawTest, ACompileErrorNamesTheUsersLineAndSwitchesTheChainOff)
{
  // The fault is in the fragment stage, below the lines where the merged block goes.
  const std::string text = PassSource("layout(push_constant) uniform Push { vec4 SourceSize; } params;",
                                      "FragColor = vec4(0.0);\nFragColor = missing_value;");
  // The lines are counted in the text as the user wrote it, starting from 1: the newlines before
  // the fault plus one, which makes 15 here.
  const size_t line = std::count(text.begin(), text.begin() + text.find("missing_value"), '\n') + 1;
  Write("shaders/bad.slang", text);
  Write("shaders/bad.slangp", "shaders = 1\nshader0 = bad.slang\n");

  MemorySettingsInterface si;
  const std::string saved_shaders = EmuFolders::Shaders;
  EmuFolders::Shaders = m_dir.Join("shaders");
  Host::Internal::SetBaseSettingsLayer(&si);
  si.SetBoolValue("PostProcessing", "Enabled", true);
  si.SetUIntValue("PostProcessing", "StageCount", 1);
  // The name is that of the preset without its extension, found below the shader folder set above.
  si.SetStringValue(PostProcessing::GetStageConfigSection("PostProcessing", 0).c_str(), "ShaderName", "bad");

  ScopedLogRecorder log;
  PostProcessing::Chain& chain = PostProcessing::DisplayChain;
  chain.LoadStages();
  EXPECT_TRUE(chain.IsActive());
  // Loading alone leaves the chain active, since the fault only comes to light when the passes are
  // compiled for a target format and size. The failure then turns the whole chain off.
  EXPECT_FALSE(chain.CheckTargets(GPUTexture::Format::RGBA8, 8, 8));
  EXPECT_FALSE(chain.IsActive());
  std::string message;
  for (const ScopedLogRecorder::Message& m : log.GetMessages())
  {
    if (m.text.starts_with("bad: pass 0 (bad.slang) failed to compile: "))
      message = m.text;
  }
  ASSERT_FALSE(message.empty());
  // The colons on both sides keep 15 from matching inside a longer number such as 115.
  EXPECT_NE(message.find(fmt::format(":{}: ", line)), std::string::npos)
      << "the user's line number " << line << " in " << message;
  EXPECT_NE(message.find("missing_value"), std::string::npos) << message;

  chain.ClearStages();
  Host::Internal::ClearBaseSettingsLayer();
  EmuFolders::Shaders = saved_shaders;
}

TEST_P(SlangDrawTest, LookupImagesAreReadOnEveryCompile)
{
  Write("lut.slang", PassSource("layout(set = 0, binding = 2) uniform sampler2D Pic;", "FragColor = texture(Pic, "
                                                                                       "vec2(0.25, 0.25));"));
  // The picture does not exist yet and the preset still loads: images are opened by
  // CompilePipeline.
  ASSERT_TRUE(Load("shaders = 1\nshader0 = lut.slang\ntextures = Pic\nPic = pic.png\n"));

  {
    ScopedLogRecorder log;
    EXPECT_FALSE(m_shader->CompilePipeline(GPUTexture::Format::RGBA8, 8, 8, nullptr));
    EXPECT_TRUE(log.Contains("test: failed to load texture 'pic.png'."));
    EXPECT_FALSE(m_shader->IsValid());
  }

  WritePNG(m_dir.Join("pic.png"), 1, 1, {0xFF0000FFu});
  ASSERT_TRUE(m_shader->CompilePipeline(GPUTexture::Format::RGBA8, 8, 8, nullptr));
  EXPECT_TRUE(m_shader->IsValid());
  // The shader samples only the lookup image, at a fixed coordinate, so the input's content has no
  // influence on the result.
  std::vector<u8> out = Run(Input(1));
  ASSERT_EQ(out.size(), 256u);
  EXPECT_EQ((std::vector<u8>(out.begin(), out.begin() + 4)), (std::vector<u8>{255, 0, 0, 255}));

  // The same file name and the same shader object, but green instead of red. A picture kept from
  // the previous compile would show as 255, 0, 0.
  WritePNG(m_dir.Join("pic.png"), 1, 1, {0xFF00FF00u});
  ASSERT_TRUE(m_shader->CompilePipeline(GPUTexture::Format::RGBA8, 8, 8, nullptr));
  out = Run(Input(1));
  ASSERT_EQ(out.size(), 256u);
  EXPECT_EQ((std::vector<u8>(out.begin(), out.begin() + 4)), (std::vector<u8>{0, 255, 0, 255}));
}

TEST_P(SlangDrawTest, ADeclinedPresentDrawsTheEarlierPassesOnly)
{
  Write("first.slang", PassSource("layout(set = 0, binding = 2) uniform sampler2D OriginalHistory1;\n"
                                  "layout(set = 0, binding = 3) uniform sampler2D Source;",
                                  "FragColor = vec4(texture(Source, vTexCoord).r, texture(OriginalHistory1, "
                                  "vTexCoord).g, texture(Source, vTexCoord).b, 1.0);"));
  Write("last.slang", PassSource("layout(set = 0, binding = 2) uniform sampler2D Source;",
                                 "FragColor = texture(Source, vTexCoord);"));
  ASSERT_TRUE(Build("shaders = 2\nshader0 = first.slang\nshader1 = last.slang\n"));
  EXPECT_EQ(m_shader->GetMaxHistory(), 1u);

  // No final target: the last pass needs the window, which this device has not got.
  const std::vector<u8> input = Input(1);
  std::unique_ptr<GPUTexture> src = CreateOffscreenTexture(8, 8, GPUTexture::Format::RGBA8, input.data());
  EXPECT_FALSE(m_shader->Apply(src.get(), nullptr, nullptr, GSVector4i(0, 0, 8, 8), 8, 8, 8, 8, 8, 8));
  // A frame whose last pass was not drawn does not enter the history.
  EXPECT_EQ(m_shader->GetHistoryLength(), 0u);

  const SlangShader::Pass& first = m_shader->GetPasses()[0];
  ASSERT_NE(first.output_texture, nullptr);
  const std::vector<u8> drawn = ReadOffscreenTexture(first.output_texture.get());
  ASSERT_EQ(drawn.size(), 256u);
  for (size_t i = 0; i < drawn.size(); i += 4)
  {
    EXPECT_EQ(drawn[i], input[i]) << i;
    // The green byte comes from OriginalHistory1, which holds nothing yet. Reading 0x40 shows that
    // the current picture stands in for it; an empty texture would give 0.
    EXPECT_EQ(drawn[i + 1], 0x40) << i;
    EXPECT_EQ(drawn[i + 2], 128) << i;
  }

  // With a destination the history starts filling.
  Run(input);
  EXPECT_EQ(m_shader->GetHistoryLength(), 1u);
}

// GoogleTest combines suites and parameters when the program starts, so the tests defined below
// this line run for each of these APIs too.
INSTANTIATE_TEST_SUITE_P(Devices, SlangDrawTest, ::testing::ValuesIn(OffscreenRenderAPIs()), OffscreenRenderAPIName);

TEST_P(SlangDrawTest, AnIntegerVertexOutputWithoutFlatMeetsAFlatFragmentInput)
{
  // Vulkan accepts the mismatch; OpenGL refuses to link it unless the rewriter adds the qualifier.
  Write("int.slang", "#version 450\n"
                     "layout(std140, set = 0, binding = 0) uniform UBO { mat4 MVP; } global;\n"
                     "#pragma stage vertex\n"
                     "layout(location = 0) in vec4 Position;\n"
                     "layout(location = 1) in vec2 TexCoord;\n"
                     "layout(location = 0) out vec2 vTexCoord;\n"
                     "layout(location = 1) out int vLevel;\n"
                     "layout(location = 2) out uvec2 vPair;\n"
                     "void main() { gl_Position = global.MVP * Position; vTexCoord = TexCoord; vLevel = 3; "
                     "vPair = uvec2(5u, 7u); }\n"
                     "#pragma stage fragment\n"
                     "layout(location = 0) in vec2 vTexCoord;\n"
                     "layout(location = 1) flat in int vLevel;\n"
                     "layout(location = 2) flat in uvec2 vPair;\n"
                     "layout(location = 0) out vec4 FragColor;\n"
                     "void main() { FragColor = vec4(float(vLevel) / 255.0, float(vPair.x) / 255.0, "
                     "float(vPair.y) / 255.0, 1.0); }\n");
  ASSERT_TRUE(Build("shaders = 1\nshader0 = int.slang\n"));
  const std::vector<u8> out = Run(Input(1));
  ASSERT_EQ(out.size(), 256u);
  // Dividing by 255 in the shader makes each integer come back as its own byte value: 3, then the
  // pair 5 and 7. The vertex stage writes the same constants for each vertex, so it does not
  // matter which vertex a flat input takes its value from.
  for (size_t i = 0; i < out.size(); i += 4)
    EXPECT_EQ((std::vector<u8>(out.begin() + i, out.begin() + i + 4)), (std::vector<u8>{3, 5, 7, 255})) << i;
}

TEST_P(SlangDrawTest, CompileAndFirstDrawSayWhatTheyAreDoing)
{
  // A driver that builds shaders on first use can take minutes over a long preset; the progress callback names
  // each pass while it compiles, and the log says when the first draw starts.
  class RecordingProgress final : public ProgressCallback
  {
  public:
    // The view may point at text that is gone after the call, so a string of its own is stored.
    void SetStatusText(const std::string_view text) override { texts.emplace_back(text); }
    std::vector<std::string> texts;
  };

  Write("a.slang", PassSource("layout(set = 0, binding = 2) uniform sampler2D Source;",
                              "FragColor = texture(Source, vTexCoord);"));
  ASSERT_TRUE(Load("shaders = 2\nshader0 = a.slang\nshader1 = a.slang\n"));
  RecordingProgress progress;
  // The first-draw message has to pass the log level before the recorder can see it.
  ScopedLogLevel level(LOGLEVEL_INFO);
  ScopedLogRecorder log;
  ASSERT_TRUE(m_shader->CompilePipeline(GPUTexture::Format::RGBA8, 8, 8, &progress));
  // Comparing the whole list also checks the order and that no other status text was sent.
  EXPECT_EQ(progress.texts,
            (std::vector<std::string>{"Compiling test (pass 1 of 2)...", "Compiling test (pass 2 of 2)..."}));

  const std::string first = "test: first draw of 2 passes; the driver may compile them now.";
  // Compiling must not log the message; it belongs to the first Apply, and the count at the end
  // shows that the second draw does not repeat it.
  EXPECT_FALSE(log.Contains(first));
  Run(Input(1));
  EXPECT_TRUE(log.Contains(first));
  Run(Input(2));
  const std::vector<ScopedLogRecorder::Message> messages = log.GetMessages();
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [&first](const ScopedLogRecorder::Message& m) { return m.text == first; }),
            1);
}

TEST_P(SlangDrawTest, ParametersPastTheFirstKilobyteOfTheBlockReachTheDraw)
{
  // Big bezel presets declare hundreds of parameters; the last ones sit far into the merged block.
  std::string members, directives;
  for (int i = 0; i < 600; i++)
  {
    members += fmt::format(" float P{};", i);
    directives += fmt::format("#pragma parameter P{} \"P{}\" {} 0 1 0.01\n", i, i, (i == 599) ? "0.5" : "0.0");
  }
  // The three parameters take different routes: P599 uses its declared default from the far end of
  // the block, P0 a default of zero, and P300 the value set by the preset.
  Write("big.slang", directives + PassSource("layout(push_constant) uniform Push {" + members + " } params;",
                                             "FragColor = vec4(params.P599, params.P0, params.P300 + 0.25, 1.0);"));
  ASSERT_TRUE(Build("shaders = 1\nshader0 = big.slang\nparameters = P300\nP300 = 0.5\n"));
  // 600 floats after a 64-byte MVP put P599 at offset 64 + 599 * 4 = 2460. The check keeps the
  // test meaningful should the block ever be packed in another way.
  ASSERT_GT(m_shader->GetPasses()[0].uniforms_size, 2048u);
  const std::vector<u8> out = Run(Input(1));
  ASSERT_EQ(out.size(), 256u);
  // 0.5 * 255 = 127.5 is stored as 128, and (0.5 + 0.25) * 255 = 191.25 as 191.
  for (size_t i = 0; i < out.size(); i += 4)
    EXPECT_EQ((std::vector<u8>(out.begin() + i, out.begin() + i + 4)), (std::vector<u8>{128, 0, 191, 255})) << i;
}

TEST_P(SlangDrawTest, ABezelChainWithTabbedParametersAndPresetValuesDrawsThePicture)
{
  // Like the public bezel presets: parameters declared with tabs, set by the preset without a "parameters" key, and
  // gating the picture. The screen aspect reads 0 when its line is not understood, and the mode stays 0 when the
  // preset's value is lost: either draws every pixel as outside the screen, black.
  Write("shaders/base/params.inc",
        "#pragma\tparameter\tHSM_SCREEN_ASPECT\t\"[ SCREEN ]\tAspect\"\t1.3333\t0.0\t4.0\t0.01\n"
        "#pragma parameter\tHSM_ASPECT_RATIO_MODE\t\"[ ASPECT ] Mode\"\t0\t0\t2\t1\n"
        "#pragma parameter\tHSM_CRT_GAIN\t\"[ CRT ] Gain\"\t1.0\t0.0\t2.0\t0.05\n");
  Write("shaders/bezel.slang",
        "#include \"base/params.inc\"\n" +
            PassSource("layout(push_constant) uniform Push { float HSM_SCREEN_ASPECT; float HSM_ASPECT_RATIO_MODE; } "
                       "params;\nlayout(set = 0, binding = 2) uniform sampler2D Source;",
                       "bool inside = params.HSM_SCREEN_ASPECT > 0.5 && params.HSM_ASPECT_RATIO_MODE > 0.5;\n"
                       "FragColor = inside ? vec4(texture(Source, vTexCoord).rgb, 1.0) : vec4(0.0, 0.0, 0.0, 1.0);"));
  // Both passes include the same parameter list, but each block declares only the ones it reads,
  // so values have to be matched by name and not by position in the list.
  Write("shaders/crt.slang",
        "#include \"base/params.inc\"\n" +
            PassSource("layout(push_constant) uniform Push { float HSM_CRT_GAIN; } params;\n"
                       "layout(set = 0, binding = 2) uniform sampler2D Source;",
                       "FragColor = vec4(texture(Source, vTexCoord).rgb * params.HSM_CRT_GAIN, 1.0);"));
  ASSERT_TRUE(Build("shaders = 2\nshader0 = shaders/bezel.slang\nshader1 = shaders/crt.slang\n"
                    "HSM_ASPECT_RATIO_MODE = 1\nHSM_CRT_GAIN = 0.5\n"));

  const std::vector<u8> input = Input(1);
  const std::vector<u8> out = Run(input);
  ASSERT_EQ(out.size(), input.size());
  for (size_t i = 0; i < out.size(); i += 4)
  {
    // The gain of 0.5 halves the picture: 0x40 becomes 32, and a red of 43 becomes 22 after
    // rounding. One step of tolerance covers halves that a driver rounds the other way. If the
    // preset's gain were lost, the default of 1.0 would leave the picture at full brightness.
    for (size_t k = 0; k < 3; k++)
      EXPECT_LE(std::abs(int(out[i + k]) - int(input[i + k] / 2.0 + 0.5)), 1) << "byte " << i + k;
    EXPECT_EQ(out[i + 3], 255) << i;
  }
  // Alpha is 255 throughout, so only a colour byte can satisfy this.
  EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](u8 v) { return v != 0 && v != 255; })) << "not black";
}
