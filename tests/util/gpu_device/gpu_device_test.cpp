/*
 * Exercises the GPU device layer without a real graphics API: plain value conversions, the packed
 * state keys, and then the base-class behaviour of a fake device. The device tests put a fresh
 * fake into g_gpu_device and judge results by the fake's call log, pool sizes, trim counter,
 * creation count and the VRAM total. Several of these are process-wide statics, as are the
 * preferred API, the settings layer and the device thread runner, so a test that changes one has
 * to put it back. Work on a second thread is checked with a small queue-driven thread defined
 * here.
 */
#include "util/gpu_device/gpu_device.h"

#include "common/memory_settings_interface.h"
#include "common/timer.h"

#include "core/system/host.h"

#include "support/fake_gpu_device.h"
#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace
{

using Format = GPUTexture::Format;
using Type = GPUTexture::Type;

// ---------------------------------------------------------------------------------------------------------------
// Vocabulary

TEST(GPUDeviceTest, RenderAPINames)
{
  // Raw numbers instead of enumerators pin the numbering together with the names, so reordering
  // the enum fails here too. 7 and 255 take the path for values that have no name.
  static constexpr std::pair<u32, const char*> cases[] = {{0, "None"},   {1, "D3D11"},   {2, "D3D12"},
                                                          {3, "Vulkan"}, {4, "OpenGL"},  {5, "OpenGLES"},
                                                          {6, "Metal"},  {7, "Unknown"}, {255, "Unknown"}};
  for (const auto& [value, name] : cases)
    EXPECT_STREQ(GPUDevice::RenderAPIToString(static_cast<RenderAPI>(value)), name) << value;
}

TEST(GPUDeviceTest, ShaderLanguageNames)
{
  // The Vulkan form of GLSL has no name of its own.
  static constexpr std::pair<u32, const char*> cases[] = {{0, "Unknown"}, {1, "HLSL"}, {2, "GLSL"}, {3, "GLSLES"},
                                                          {4, "Unknown"}, {5, "MSL"},  {6, "SPV"},  {7, "Unknown"}};
  for (const auto& [value, name] : cases)
    EXPECT_STREQ(GPUDevice::ShaderLanguageToString(static_cast<GPUShaderLanguage>(value)), name) << value;
}

TEST(GPUDeviceTest, ShaderStageNames)
{
  EXPECT_STREQ(GPUShader::GetStageName(GPUShaderStage::Vertex), "Vertex");
  EXPECT_STREQ(GPUShader::GetStageName(GPUShaderStage::Fragment), "Fragment");
  EXPECT_STREQ(GPUShader::GetStageName(GPUShaderStage::Geometry), "Geometry");
  EXPECT_STREQ(GPUShader::GetStageName(GPUShaderStage::Compute), "Compute");
}

TEST(GPUDeviceTest, OpenGLAndOpenGLESAreOneAPI)
{
  // OpenGL and OpenGLES appear in both orders because the comparison has to be symmetric; an
  // implementation that tested only its first argument for one of the two would fail one of those
  // rows.
  struct Case
  {
    RenderAPI a, b;
    bool same;
  };
  static constexpr Case cases[] = {
      {RenderAPI::OpenGL, RenderAPI::OpenGLES, true}, {RenderAPI::OpenGLES, RenderAPI::OpenGL, true},
      {RenderAPI::Vulkan, RenderAPI::Vulkan, true},   {RenderAPI::Vulkan, RenderAPI::Metal, false},
      {RenderAPI::OpenGL, RenderAPI::Vulkan, false},  {RenderAPI::None, RenderAPI::None, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GPUDevice::IsSameRenderAPI(c.a, c.b), c.same);
}

TEST(GPUDeviceTest, AnUnsetPreferredAPIReadsAsVulkanAndStays)
{
  // Relies on the preferred API still being None at this point. The second read shows that the
  // Vulkan answer is stable when nothing has been set in between.
  EXPECT_EQ(GPUDevice::GetPreferredAPI(), RenderAPI::Vulkan);
  EXPECT_EQ(GPUDevice::GetPreferredAPI(), RenderAPI::Vulkan);

  GPUDevice::SetPreferredAPI(RenderAPI::OpenGL);
  EXPECT_EQ(GPUDevice::GetPreferredAPI(), RenderAPI::OpenGL);
  // Back to None, since the setting is static and outlives the test. Without this, a repeated run
  // in the same process would read OpenGL in its first expectation.
  GPUDevice::SetPreferredAPI(RenderAPI::None);
}

TEST(GPUDeviceTest, FlipToLowerLeftMirrorsTheRows)
{
  // With a target 480 high, the old top edge 10 becomes the bottom at 480 - 10 = 470, and the old
  // bottom 30 becomes the top at 480 - 30 = 450. Left and right stay, and so does the height of
  // 20.
  const GSVector4i flipped = GPUDevice::FlipToLowerLeft(GSVector4i(0, 10, 100, 30), 480);
  EXPECT_EQ(flipped, GSVector4i(0, 450, 100, 470));
}

TEST(GPUDeviceTest, RGBA8ToFloatTakesRedFromTheLowestByte)
{
  // Bytes from the lowest up are FF, 00, 80, FF, giving red 1, green 0, blue 128/255 and alpha 1.
  // Red and alpha are equal here, so it is the differing green and blue that reveal a swapped
  // order.
  const std::array<float, 4> c = GPUDevice::RGBA8ToFloat(0xFF8000FFu);
  EXPECT_FLOAT_EQ(c[0], 1.0f);
  EXPECT_FLOAT_EQ(c[1], 0.0f);
  EXPECT_FLOAT_EQ(c[2], 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(c[3], 1.0f);
}

// A requested sample count is clamped to the maximum and, where the device lacks it, moved up to one it has, or
// down when it has none above (lavapipe has 1 and 4: a 2x target there is not allowed).
TEST(GPUDeviceTest, MultisamplesAreOnesTheDeviceSupports)
{
  struct Case
  {
    // Counts is a mask whose bit values are the sample counts themselves: 0x5 means 1 and 4, 0xD
    // means 1, 4 and 8. Zero leaves max as the sole limit. With 0x9, a request for 3 moves up to
    // 8; with 0x3, a request for 8 finds nothing that high and drops to 2. A request for 0 gives
    // 1.
    u32 max, counts, requested, expected;
  };
  static constexpr Case cases[] = {
      {8, 0, 2, 2},   {8, 0, 16, 8},  {8, 0, 0, 1},      {1, 0, 4, 1},     {4, 0x5, 2, 4},
      {4, 0x5, 4, 4}, {4, 0x5, 1, 1}, {8, 0xD, 2, 4},    {8, 0xD, 8, 8},   {8, 0x9, 3, 8},
      {4, 0x5, 3, 4}, {8, 0x3, 8, 2}, {16, 0x17, 8, 16}, {16, 0x17, 4, 4}, {2, 0x3, 2, 2},
  };
  FakeGPUDevice device;
  for (const Case& c : cases)
  {
    device.SetLimits(8192, c.max, c.counts);
    EXPECT_EQ(device.GetSupportedMultisamples(c.requested), c.expected)
        << "max " << c.max << ", counts " << c.counts << ", requested " << c.requested;
  }
}

TEST(GPUDeviceTest, SoftwareAdapters)
{
  // The match ignores case but has to begin at the start of the name, so a hardware adapter that
  // mentions llvmpipe later in its name is not taken for software. A bare "llvm" is too short to
  // match.
  static constexpr std::pair<const char*, bool> cases[] = {
      {"LLVMPIPE (LLVM 15.0.6, 256 bits)", true},
      {"llvmpipe", true},
      {"swiftshader device", true},
      {"SwiftShader Device (Subzero)", true},
      {"", false},
      {"llvm", false},
      {"AMD Radeon (llvmpipe)", false},
      {"NVIDIA GeForce", false},
  };
  for (const auto& [name, software] : cases)
    EXPECT_EQ(GPUDevice::IsSoftwareAdapter(name), software) << name;
}

TEST(GPUDeviceTest, NoAPIListsAdaptersYet)
{
  EXPECT_TRUE(GPUDevice::GetAdapterListForAPI(RenderAPI::Metal).empty());
  EXPECT_TRUE(GPUDevice::GetAdapterListForAPI(RenderAPI::OpenGL).empty());
  EXPECT_TRUE(GPUDevice::GetAdapterListForAPI(RenderAPI::None).empty());
}

// Backs the settings lookup with an in-memory layer, so each test sets the GPU/FullscreenMode
// string that the parser will read. TearDown unhooks the layer while m_base still exists; the
// fixture's members are destroyed after it, and the host would otherwise be left pointing at a
// dead object.
class FullscreenModeTest : public ::testing::Test
{
protected:
  void SetUp() override { Host::Internal::SetBaseSettingsLayer(&m_base); }
  void TearDown() override { Host::Internal::ClearBaseSettingsLayer(); }

  MemorySettingsInterface m_base;
};

TEST_F(FullscreenModeTest, AModeStringParsesBack)
{
  // Formatting and parsing have to agree on one text form, because the string stored in the
  // settings is what comes back as the requested mode. A fractional rate is used so that lost
  // decimals would show.
  const std::string mode = GPUDevice::GetFullscreenModeString(1920, 1080, 59.94f);
  EXPECT_EQ(mode, "1920 x 1080 @ 59.94 hz");
  m_base.SetStringValue("GPU", "FullscreenMode", mode.c_str());

  u32 width = 0, height = 0;
  float rate = 0.0f;
  ASSERT_TRUE(GPUDevice::GetRequestedExclusiveFullscreenMode(&width, &height, &rate));
  EXPECT_EQ(width, 1920u);
  EXPECT_EQ(height, 1080u);
  EXPECT_FLOAT_EQ(rate, 59.94f);
}

TEST_F(FullscreenModeTest, MalformedModesGiveFalseAndZeros)
{
  // Each string lacks or breaks a different part: the rate, the width, the height, the number
  // after the @, the x separator, then everything. The null entry stands for a key that does not
  // exist, which is distinct from one that is present but empty.
  static constexpr const char* cases[] = {
      "1920 x 1080", " x 1080 @ 60", "1920 x @ 60", "1920 x 1080 @ hz", "1920 by 1080 @ 60", "", nullptr};
  for (const char* mode : cases)
  {
    SCOPED_TRACE(mode ? mode : "unset");
    if (mode)
      m_base.SetStringValue("GPU", "FullscreenMode", mode);
    else
      m_base.DeleteValue("GPU", "FullscreenMode");

    // Nonzero starting values prove that the outputs are written on failure as well. Starting from
    // 0, a parser that returned early without touching them would pass unnoticed.
    u32 width = 1, height = 1;
    float rate = 1.0f;
    EXPECT_FALSE(GPUDevice::GetRequestedExclusiveFullscreenMode(&width, &height, &rate));
    EXPECT_EQ(width, 0u);
    EXPECT_EQ(height, 0u);
    EXPECT_EQ(rate, 0.0f);
  }
}

TEST_F(FullscreenModeTest, LeadingZerosAndMissingSpacesParse)
{
  // The width must be read as decimal despite its leading zero; read as octal, 0640 would come out
  // as 416. The rate also parses without a trailing "hz".
  m_base.SetStringValue("GPU", "FullscreenMode", "0640x480@75");
  u32 width = 0, height = 0;
  float rate = 0.0f;
  ASSERT_TRUE(GPUDevice::GetRequestedExclusiveFullscreenMode(&width, &height, &rate));
  EXPECT_EQ(width, 640u);
  EXPECT_EQ(height, 480u);
  EXPECT_EQ(rate, 75.0f);
}

// ---------------------------------------------------------------------------------------------------------------
// Packed states

TEST(GPUPipelineTest, PresetValues)
{
  // Literal keys fix the bit layout, which comparisons between presets could not do. 0x0F000000 is
  // a write mask of 0xF in bits 24-27 with blending off, and the two depth presets differ just in
  // bit 4, the depth write flag.
  EXPECT_EQ(GPUPipeline::BlendState::GetNoBlendingState().key, 0x0F000000ull);
  EXPECT_EQ(GPUPipeline::BlendState::GetAlphaBlendingState().key, 0x0F000E2Dull);
  EXPECT_EQ(GPUSampler::GetNearestConfig().key, 0xA8ull);
  EXPECT_EQ(GPUSampler::GetLinearConfig().key, 0xABull);
  EXPECT_EQ(GPUPipeline::DepthState::GetNoTestsState().key, 0x01u);
  EXPECT_EQ(GPUPipeline::DepthState::GetAlwaysWriteState().key, 0x11u);
  EXPECT_EQ(GPUPipeline::RasterizationState::GetNoCullState().key, 0u);
}

TEST(GPUPipelineTest, AlphaBlendingReadsBackAsItsFields)
{
  using BF = GPUPipeline::BlendFunc;
  using BO = GPUPipeline::BlendOp;
  const GPUPipeline::BlendState bs = GPUPipeline::BlendState::GetAlphaBlendingState();
  EXPECT_TRUE(bs.GetEnable());
  EXPECT_EQ(bs.GetSrcBlend(), BF::SrcAlpha);
  EXPECT_EQ(bs.GetDstBlend(), BF::InvSrcAlpha);
  EXPECT_EQ(bs.GetSrcAlphaBlend(), BF::One);
  EXPECT_EQ(bs.GetDstAlphaBlend(), BF::Zero);
  EXPECT_EQ(bs.GetBlendOp(), BO::Add);
  EXPECT_EQ(bs.GetAlphaBlendOp(), BO::Add);
  EXPECT_EQ(bs.GetWriteMask(), 0xFu);

  // Starts from the no-blending preset because that already carries the full write mask. The blend
  // ops are left alone and the keys still match, which means Add is the zero value in both op
  // fields.
  GPUPipeline::BlendState built = GPUPipeline::BlendState::GetNoBlendingState();
  built.SetEnable(true);
  built.SetSrcBlend(BF::SrcAlpha);
  built.SetDstBlend(BF::InvSrcAlpha);
  built.SetSrcAlphaBlend(BF::One);
  built.SetDstAlphaBlend(BF::Zero);
  EXPECT_EQ(built, bs);

  built.SetBlendOp(BO::Max);           // bits 17-19
  built.SetAlphaBlendOp(BO::Subtract); // bits 20-22
  built.SetConstant(0x11223344u);      // bits 32-63
  // Max is 4 and Subtract is 1 within their fields. Both fields held zero before, so the expected
  // key is the old one with those bits added and the constant in the upper half; any other
  // difference would mean a setter had spilled into a neighbouring field.
  EXPECT_EQ(built.key, 0x112233440F000E2Dull | (4ull << 17) | (1ull << 20));
  EXPECT_EQ(built.GetConstant(), 0x11223344u);

  // Writing zero has to clear bits as well as set them: the mask was the sole nonzero field of
  // this preset, so the whole key drops to 0.
  GPUPipeline::BlendState masked = GPUPipeline::BlendState::GetNoBlendingState();
  masked.SetWriteMask(0);
  EXPECT_FALSE(masked.GetEnable());
  EXPECT_EQ(masked.GetWriteMask(), 0u);
  EXPECT_EQ(masked.key, 0u);
}

TEST(GPUPipelineTest, DepthAndCullFields)
{
  GPUPipeline::DepthState ds = GPUPipeline::DepthState::GetNoTestsState();
  EXPECT_EQ(ds.GetDepthTest(), GPUPipeline::DepthFunc::Always);
  EXPECT_FALSE(ds.GetDepthWrite());
  ds.SetDepthWrite(true);
  EXPECT_EQ(ds, GPUPipeline::DepthState::GetAlwaysWriteState());
  // The test function sits in the low bits and the write flag in bit 4. Equal is 6, so replacing
  // Always (1) turns 0x11 into 0x16 and leaves the write flag set.
  ds.SetDepthTest(GPUPipeline::DepthFunc::Equal);
  EXPECT_EQ(ds.key, 0x16u);

  GPUPipeline::RasterizationState rs = GPUPipeline::RasterizationState::GetNoCullState();
  rs.SetCullMode(GPUPipeline::CullMode::Back);
  EXPECT_EQ(rs.key, 2u);
  EXPECT_EQ(rs.GetCullMode(), GPUPipeline::CullMode::Back);
}

TEST(GPUPipelineTest, VertexAttributeBits)
{
  using VA = GPUPipeline::VertexAttribute;
  // Arguments are index, semantic, semantic index, type, components and offset, packed from the
  // low bits up. These values combine to 0x104362, and since each field is read back separately, a
  // shift wrong in both packing and unpacking is still caught by the key.
  const VA va = VA::Make(2, VA::Semantic::Color, 1, VA::Type::UNorm8, 4, 16);
  EXPECT_EQ(va.key, 2u | (2u << 4) | (1u << 6) | (3u << 8) | (4u << 12) | (16u << 16));
  EXPECT_EQ(va.GetIndex(), 2u);
  EXPECT_EQ(va.GetSemantic(), VA::Semantic::Color);
  EXPECT_EQ(va.GetSemanticIndex(), 1u);
  EXPECT_EQ(va.GetType(), VA::Type::UNorm8);
  EXPECT_EQ(va.GetComponents(), 4u);
  EXPECT_EQ(va.GetOffset(), 16u);
}

TEST(GPUPipelineTest, SamplerConfigBits)
{
  GPUSampler::Config config = GPUSampler::GetNearestConfig();
  EXPECT_EQ(config.GetMinFilter(), GPUSampler::Filter::Nearest);
  EXPECT_EQ(config.GetAddressU(), GPUSampler::AddressMode::ClampToEdge);
  EXPECT_EQ(config.GetAddressV(), GPUSampler::AddressMode::ClampToEdge);
  EXPECT_EQ(config.GetAddressW(), GPUSampler::AddressMode::ClampToEdge);
  // The nearest and linear presets differ in the min and mag filters alone, so changing those two
  // has to give the very same key, 0xA8 becoming 0xAB.
  config.SetMinFilter(GPUSampler::Filter::Linear);
  config.SetMagFilter(GPUSampler::Filter::Linear);
  EXPECT_EQ(config, GPUSampler::GetLinearConfig());

  // An anisotropy of 16 needs five bits, 9 to 13, right below the minimum LOD at bit 14. A field
  // one bit narrower would lose the value or let it run into its neighbour. The maximum LOD
  // follows at bit 18 and the border colour fills bits 32-63.
  config.SetAnisotropy(16);
  config.SetMinLOD(1);
  config.SetMaxLOD(15);
  config.SetBorderColor(0xFF000000u);
  EXPECT_EQ(config.key, 0xABull | (16ull << 9) | (1ull << 14) | (15ull << 18) | (0xFF000000ull << 32));
  EXPECT_EQ(config.GetAnisotropy(), 16u);
  EXPECT_EQ(config.GetMaxLOD(), 15u);
  EXPECT_EQ(config.GetBorderColor(), 0xFF000000u);
}

TEST(GPUPipelineTest, RenderTargetCountStopsAtTheFirstUnknown)
{
  GPUPipeline::GraphicsConfig config = {};
  // The third slot holds a valid format behind a gap and is not counted. Targets therefore have to
  // be filled from slot 0 without holes.
  config.color_formats = {Format::RGBA8, Format::Unknown, Format::RGBA8, Format::Unknown};
  EXPECT_EQ(config.GetRenderTargetCount(), 1u);
  // No Unknown ends this list, so the count has to stop at the end of the array.
  config.color_formats = {Format::RGBA8, Format::RGBA8, Format::RGBA8, Format::RGBA8};
  EXPECT_EQ(config.GetRenderTargetCount(), 4u);
  // Called on a config with four formats in it on purpose: setting a single target has to reset
  // the other slots to Unknown, or the count would remain 4.
  config.SetTargetFormats(Format::BGRA8, Format::D16);
  EXPECT_EQ(config.GetRenderTargetCount(), 1u);
  EXPECT_EQ(config.color_formats[0], Format::BGRA8);
  EXPECT_EQ(config.color_formats[1], Format::Unknown);
  EXPECT_EQ(config.depth_format, Format::D16);
  // With the depth format left out, the D16 from the call before must be replaced by Unknown and
  // not kept.
  config.SetTargetFormats(Format::Unknown);
  EXPECT_EQ(config.GetRenderTargetCount(), 0u);
  EXPECT_EQ(config.depth_format, Format::Unknown);
}

TEST(GPUPipelineTest, InputLayoutsCompareStrideAndEveryWord)
{
  using VA = GPUPipeline::VertexAttribute;
  const VA attrs[] = {VA::Make(0, VA::Semantic::Position, 0, VA::Type::Float, 2, 0),
                      VA::Make(1, VA::Semantic::TexCoord, 0, VA::Type::Float, 2, 8)};
  // Same contents at another address, so equality and hash have to look at the attributes
  // themselves and not at where the array lives.
  const VA copy[] = {attrs[0], attrs[1]};
  const VA other[] = {attrs[0], VA::Make(1, VA::Semantic::TexCoord, 0, VA::Type::Float, 2, 12)};

  const GPUPipeline::InputLayout a{attrs, 16};
  const GPUPipeline::InputLayout same{copy, 16};
  const GPUPipeline::InputLayout wider{copy, 20};
  const GPUPipeline::InputLayout shorter{std::span<const VA>(copy, 1), 16};
  const GPUPipeline::InputLayout moved{other, 16};
  // Equal layouts must hash alike for a hash map to work. Different hashes for different layouts
  // are not a general guarantee; they are expected of these particular inputs, to show that
  // stride, attribute count and attribute words each take part.
  const GPUPipeline::InputLayoutHash hash;

  EXPECT_TRUE(a == same);
  EXPECT_EQ(hash(a), hash(same));
  EXPECT_TRUE(a != wider);
  EXPECT_NE(hash(a), hash(wider));
  EXPECT_TRUE(a != shorter);
  EXPECT_NE(hash(a), hash(shorter));
  EXPECT_TRUE(a != moved);
  EXPECT_NE(hash(a), hash(moved));
}

TEST(GPUPipelineTest, InputLayoutHashFollowsTheCombineSteps)
{
  using VA = GPUPipeline::VertexAttribute;
  const VA attr = VA::Make(0, VA::Semantic::Position, 0, VA::Type::Float, 2, 0);
  // Recomputes the hash by hand, folding in the attribute count, the stride and then the
  // attribute's key. Order matters, as each step mixes in shifts of the previous result. From h =
  // 0, the first step gives 1 + 0x9E3779B9 = 0x9E3779BA.
  u64 h = 0;
  for (const u64 v : {u64{1}, u64{8}, u64{attr.key}})
    h ^= v + 0x9E3779B9ull + (h << 6) + (h >> 2);
  EXPECT_EQ(GPUPipeline::InputLayoutHash()(GPUPipeline::InputLayout{std::span<const VA>(&attr, 1), 8}), h);
}

TEST(GPUTextureBufferTest, ElementsAreTwoBytes)
{
  EXPECT_EQ(GPUTextureBuffer::GetElementSize(GPUTextureBuffer::Format::UInt16), 2u);
  FakeGPUTextureBuffer buffer(GPUTextureBuffer::Format::UInt16, 100);
  EXPECT_EQ(buffer.GetSizeInElements(), 100u);
  EXPECT_EQ(buffer.GetSizeInBytes(), 200u);
  EXPECT_EQ(buffer.GetCurrentPosition(), 0u);
}

// ---------------------------------------------------------------------------------------------------------------
// Device operations of the base class

class DeviceTest : public ::testing::Test
{
protected:
  // The global owns the device, as code under test reaches it through g_gpu_device; m_device is a
  // typed view of the same object, giving access to the fake's own members.
  void SetUp() override
  {
    auto device = std::make_unique<FakeGPUDevice>();
    m_device = device.get();
    g_gpu_device = std::move(device);
  }

  // The runner goes first: one left behind by a test that stopped at a failed ASSERT may refer to
  // a thread object that no longer exists, and later device work would be sent to it. Textures
  // held by a test body are already gone by now, since its locals die before TearDown runs.
  void TearDown() override
  {
    GPUDevice::SetDeviceThreadRunner({});
    g_gpu_device.reset();
  }

  // Creates directly, without looking in the pool, yet still raises textures_created. At the
  // default size an RGBA8 texture takes 4 * 4 * 4 = 64 bytes, the unit behind the VRAM totals
  // checked below.
  std::unique_ptr<GPUTexture> MakeTexture(Type type = Type::Texture, u32 width = 4, u32 height = 4)
  {
    return m_device->CreateTexture(width, height, 1, 1, 1, type, Format::RGBA8, nullptr, 0);
  }

  // Not an owner, and dangling once g_gpu_device is reset.
  FakeGPUDevice* m_device = nullptr;
};

TEST_F(DeviceTest, ClearsAreRecordedOnTheTexture)
{
  std::unique_ptr<GPUTexture> rt = MakeTexture(Type::RenderTarget);
  m_device->ClearRenderTarget(rt.get(), 0xFF00FF00u);
  EXPECT_EQ(rt->GetState(), GPUTexture::ContentState::ClearPending);
  EXPECT_EQ(rt->GetClearColor(), 0xFF00FF00u);

  std::unique_ptr<GPUTexture> ds = m_device->CreateTexture(4, 4, 1, 1, 1, Type::DepthStencil, Format::D32F, nullptr, 0);
  m_device->ClearDepth(ds.get(), 1.0f);
  EXPECT_EQ(ds->GetState(), GPUTexture::ContentState::ClearPending);
  // The depth clear value is kept as the bit pattern of the float, and 0x3F800000 is 1.0f.
  EXPECT_EQ(ds->GetClearValue(), 0x3F800000u);

  // Invalidation replaces the clear that is still pending from above; the two states do not add
  // up.
  m_device->InvalidateRenderTarget(rt.get());
  EXPECT_EQ(rt->GetState(), GPUTexture::ContentState::Invalidated);
}

TEST_F(DeviceTest, OptionalOperationsReportUnsupported)
{
  GPUDevice* device = m_device;
  EXPECT_FALSE(device->SupportsExclusiveFullscreen());
  // Features a back end does not offer answer false or zero, while acquiring the thread succeeds.
  // Callers can thus bracket their work with AcquireThread and ReleaseThread whether or not the
  // back end has anything to do there.
  EXPECT_FALSE(device->SetGPUTimingEnabled(true));
  EXPECT_EQ(device->GetAndResetAccumulatedGPUTime(), 0.0f);
  EXPECT_TRUE(device->AcquireThread());
  device->ReleaseThread();
}

TEST_F(DeviceTest, OnlyOpenGLHasALowerLeftOrigin)
{
  EXPECT_FALSE(m_device->UsesLowerLeftOrigin());
  EXPECT_TRUE(FakeGPUDevice(RenderAPI::OpenGL).UsesLowerLeftOrigin());
  EXPECT_TRUE(FakeGPUDevice(RenderAPI::OpenGLES).UsesLowerLeftOrigin());
  EXPECT_FALSE(FakeGPUDevice(RenderAPI::Metal).UsesLowerLeftOrigin());
}

TEST_F(DeviceTest, RectangleFormsBuildRightAndBottom)
{
  // The comparison below is with the whole log, so calls recorded before this point have to go.
  m_device->calls.clear();
  // Takes x, y, width and height, and the back end receives edges: right is 10 + 30 = 40 and
  // bottom is 20 + 40 = 60.
  m_device->SetViewportAndScissor(10, 20, 30, 40);
  EXPECT_EQ(m_device->calls, (std::vector<std::string>{"SetViewport(10,20,40,60)", "SetScissor(10,20,40,60)"}));

  std::unique_ptr<GPUTexture> rt = MakeTexture(Type::RenderTarget);
  m_device->calls.clear();
  m_device->SetRenderTarget(rt.get());
  // A null target has to arrive as zero targets, not as one target that happens to be null.
  m_device->SetRenderTarget(nullptr);
  EXPECT_EQ(m_device->calls,
            (std::vector<std::string>{"SetRenderTargets(1, false, 0)", "SetRenderTargets(0, false, 0)"}));
}

TEST_F(DeviceTest, UploadsGoThroughTheStreamingBuffers)
{
  const u16 indices[] = {0, 1, 2};
  // 99 is a value the upload cannot return for an empty buffer, so reading 0 afterwards proves
  // that the base was written.
  u32 base_index = 99;
  m_device->UploadIndexBuffer(indices, 3, &base_index);
  EXPECT_EQ(base_index, 0u);
  EXPECT_EQ(m_device->GetIndices()[2], 2u);

  const u32 vertices[] = {7, 8};
  u32 base_vertex = 99;
  m_device->UploadVertexBuffer(vertices, 8, 1, &base_vertex);
  EXPECT_EQ(base_vertex, 0u);
  // Three 16-bit indices make 6 bytes and one vertex makes 8. The exact sum holds only if nothing
  // was counted earlier in the process, and the reset at the end leaves the static counters at
  // zero for whatever runs next.
  EXPECT_EQ(GPUDevice::s_stats.buffer_streamed, 6u + 8u);

  const float uniforms[2] = {1.0f, 2.0f};
  m_device->UploadUniformBuffer(uniforms, sizeof(uniforms));
  ASSERT_EQ(m_device->last_uniforms.size(), sizeof(uniforms));
  EXPECT_EQ(std::memcmp(m_device->last_uniforms.data(), uniforms, sizeof(uniforms)), 0);

  GPUDevice::ResetStatistics();
  EXPECT_EQ(GPUDevice::s_stats.buffer_streamed, 0u);
}

// ---------------------------------------------------------------------------------------------------------------
// Present pacing

TEST_F(DeviceTest, WithoutThrottlingNoPresentIsSkipped)
{
  m_device->SetVSyncMode(GPUVSyncMode::FIFO, false);
  for (int i = 0; i < 3; i++)
    EXPECT_FALSE(m_device->ShouldSkipPresentingFrame());
  // With throttling off, the pacing clock is never started: the displayed time keeps its initial 0
  // even after three frames.
  EXPECT_EQ(m_device->GetLastFrameDisplayedTime(), 0u);
}

TEST_F(DeviceTest, AnUnknownRefreshRatePacesAtSixtyHertz)
{
  m_device->SetVSyncMode(GPUVSyncMode::Disabled, true);
  // Guards the premise: a fake that reported a real refresh rate would pace by that, and the 1/60
  // s used below would be wrong.
  ASSERT_EQ(m_device->GetWindowInfo().refresh_rate, 0.0f);

  // Long after the last shown frame: shown, and its time kept.
  EXPECT_FALSE(m_device->ShouldSkipPresentingFrame());
  const u64 shown = m_device->GetLastFrameDisplayedTime();
  EXPECT_NE(shown, 0u);

  // Right after it, well inside 1/60 s: skipped, and the time of the shown frame stays.
  EXPECT_TRUE(m_device->ShouldSkipPresentingFrame());
  // A skipped frame must not move the time. If it did, a fast stream of frames would keep pushing
  // the deadline ahead of itself and nothing would be shown again.
  EXPECT_EQ(m_device->GetLastFrameDisplayedTime(), shown);

  // Once a whole interval has passed, the next frame is shown again.
  m_device->SetLastFrameDisplayedTime(shown - Common::Timer::ConvertSecondsToValue(1.0 / 60.0));
  // The stored time was moved back by 1/60 s in place of sleeping, so the interval has passed at
  // once and the test does not depend on timing.
  EXPECT_FALSE(m_device->ShouldSkipPresentingFrame());
}

TEST_F(DeviceTest, ThrottlingPacesOnePeriodAfterTheLastFrame)
{
  // A long period, so that the margin of two periods holds on a busy machine.
  m_device->MutableWindowInfo().refresh_rate = 20.0f;
  // 50 ms in timer units. The exact comparison at the end of the test depends on this conversion
  // giving the same number of units as the one inside the throttle.
  const u64 period = Common::Timer::ConvertNanosecondsToValue(1e9 / 20.0);

  // Far behind: the base moves to now rather than catching up.
  const u64 before = Common::Timer::GetCurrentValue();
  m_device->ThrottlePresentation();
  // The stored time started at 0, far more than a period ago. The next slot is therefore counted
  // from the moment of the call, which is no earlier than before.
  EXPECT_GE(m_device->GetLastFrameDisplayedTime(), before + period);
  // The call has to sleep until its slot, so by the time it returns the clock has reached the
  // stored time.
  EXPECT_GE(Common::Timer::GetCurrentValue(), m_device->GetLastFrameDisplayedTime());

  // Close behind: one period after the last frame exactly.
  const u64 last = Common::Timer::GetCurrentValue();
  m_device->SetLastFrameDisplayedTime(last);
  m_device->ThrottlePresentation();
  // The slot is counted from the previous slot and not from the wake-up time, so small oversleeps
  // do not add up over many frames.
  EXPECT_EQ(m_device->GetLastFrameDisplayedTime(), last + period);
}

// ---------------------------------------------------------------------------------------------------------------
// Device thread

// A device thread of the test's own: work is queued to it and run there in order.
class TestDeviceThread
{
public:
  TestDeviceThread() : m_thread([this]() { Run(); }) {}
  // Finishes the queued work before joining, because Run leaves only when the queue is empty. The
  // flag is set under the mutex so that it cannot slip in between Run's check and its sleep, where
  // the notification would be lost and join would hang.
  ~TestDeviceThread()
  {
    {
      std::unique_lock lock(m_mutex);
      m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
  }

  std::thread::id GetId() const { return m_thread.get_id(); }

  // Queues work and, if asked to wait, blocks until it has run. Waiting from the device thread
  // itself would hang, as that thread would be waiting for work that it alone can run.
  void Post(std::function<void()> work, bool wait)
  {
    // Lives on the caller's stack and is captured by reference. The queued function touches it
    // only when wait is set, the case in which this call is still blocked here; without wait, Post
    // may have returned long before the work runs.
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    {
      std::unique_lock lock(m_mutex);
      m_queue.push_back(
          [work = std::move(work), wait, &done]()
          {
            work();
            if (wait)
              done.set_value();
          });
    }
    m_cv.notify_all();
    if (wait)
      finished.wait();
  }

private:
  void Run()
  {
    std::unique_lock lock(m_mutex);
    for (;;)
    {
      // The predicate covers both work posted before the thread first gets here and wake-ups
      // without a cause.
      m_cv.wait(lock, [this]() { return m_stop || !m_queue.empty(); });
      // Tests the queue and not m_stop: an empty queue after the wait means a stop was requested,
      // while remaining work is still run first.
      if (m_queue.empty())
        return;
      std::function<void()> work = std::move(m_queue.front());
      m_queue.pop_front();
      // The mutex is released while the work runs, so other threads, and the work itself, can post
      // more. The function was moved out beforehand because the queue may change during that time.
      lock.unlock();
      work();
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_queue;
  bool m_stop = false;
  // Declared last so that the mutex, condition variable, queue and flag are constructed before the
  // thread starts using them.
  std::thread m_thread;
};

TEST_F(DeviceTest, WithoutARunnerWorkRunsAtOnce)
{
  EXPECT_FALSE(GPUDevice::HasDeviceThread());
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id ran_on;
  GPUDevice::QueueOnDeviceThread([&ran_on]() { ran_on = std::this_thread::get_id(); });
  // A default-constructed id matches no running thread, so equality shows both that the work ran
  // on the caller and that it ran before the call returned.
  EXPECT_EQ(ran_on, caller);

  int result = 0;
  GPUDevice::RunOnDeviceThread([&result]() { result = 1; });
  EXPECT_EQ(result, 1);
  GPUDevice::CallOnDeviceThread([&result]() { result = 2; });
  EXPECT_EQ(result, 2);
}

TEST_F(DeviceTest, WithARunnerWorkRunsOnTheDeviceThread)
{
  // The runner below holds a reference to this local, so it has to be removed while the thread
  // object still exists, which the end of the test does.
  TestDeviceThread thread;
  GPUDevice::SetDeviceThreadRunner([&thread](std::function<void()> work, bool wait)
                                   { thread.Post(std::move(work), wait); });
  ASSERT_TRUE(GPUDevice::HasDeviceThread());

  std::thread::id ran_on;
  // The id is written on the other thread and read here without a lock. That works because the
  // call returns only after the work is finished, and the wait orders the two accesses.
  GPUDevice::RunOnDeviceThread([&ran_on]() { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, thread.GetId());

  int result = 0;
  GPUDevice::CallOnDeviceThread(
      [&result, &thread]()
      {
        EXPECT_EQ(std::this_thread::get_id(), thread.GetId());
        result = 42;
      });
  EXPECT_EQ(result, 42);

  // Queued work waits on the device thread until the caller, already back, lets it go.
  std::promise<void> release;
  // Shared, because the runner takes its work as a std::function, which needs a copyable callable;
  // a plain future can only be moved.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> ran{false};
  GPUDevice::QueueOnDeviceThread(
      [released, &ran]()
      {
        released.wait();
        ran = true;
      });
  // Cannot race: the queued work is held until the release on the next line. If queueing waited
  // for completion, the test would hang above instead of reaching this check.
  EXPECT_FALSE(ran.load());
  release.set_value();
  GPUDevice::RunOnDeviceThread([]() {}); // in order: the queued work is done after this
  EXPECT_TRUE(ran.load());

  // Pool work goes there too.
  std::unique_ptr<GPUTexture> tex = m_device->FetchTexture(4, 4, 1, 1, 1, Type::Texture, Format::RGBA8);
  EXPECT_NE(tex, nullptr);

  GPUDevice::SetDeviceThreadRunner({});
  EXPECT_FALSE(GPUDevice::HasDeviceThread());
}

// ---------------------------------------------------------------------------------------------------------------
// Texture pool

TEST_F(DeviceTest, APoolHitWithDataUploadsIntoThePooledTexture)
{
  std::unique_ptr<GPUTexture> tex = m_device->FetchTexture(4, 4, 1, 1, 1, Type::Texture, Format::RGBA8);
  ASSERT_NE(tex, nullptr);
  // Kept for comparing addresses, which is how the test tells a reused texture from a new one
  // after ownership has moved through the pool.
  GPUTexture* const first = tex.get();
  std::vector<u32> old_texels(16, 0x11111111u);
  ASSERT_TRUE(tex->Update(0, 0, 4, 4, old_texels.data(), 16, 0, 0));
  m_device->RecycleTexture(std::move(tex));
  EXPECT_EQ(m_device->GetTexturePoolSize(), 1u);

  // Without data: the same texture with what it held.
  tex = m_device->FetchTexture(4, 4, 1, 1, 1, Type::Texture, Format::RGBA8);
  EXPECT_EQ(tex.get(), first);
  // A fetch without data does not clear a pooled texture. Callers that do not overwrite everything
  // will see what the previous user left.
  EXPECT_EQ(static_cast<FakeGPUTexture*>(tex.get())->GetTexel(3, 3), 0x11111111u);
  EXPECT_EQ(m_device->GetTexturePoolSize(), 0u);
  m_device->RecycleTexture(std::move(tex));

  // With data: the same texture, filled with it.
  std::vector<u32> new_texels(16, 0x22222222u);
  tex = m_device->FetchTexture(4, 4, 1, 1, 1, Type::Texture, Format::RGBA8, new_texels.data(), 16);
  EXPECT_EQ(tex.get(), first);
  EXPECT_EQ(static_cast<FakeGPUTexture*>(tex.get())->GetTexel(3, 3), 0x22222222u);
  // Still one after three fetches: the first created the texture and the other two were served
  // from the pool.
  EXPECT_EQ(m_device->textures_created, 1u);

  // Another shape misses.
  std::unique_ptr<GPUTexture> other = m_device->FetchTexture(4, 4, 1, 1, 1, Type::Texture, Format::BGRA8);
  EXPECT_NE(other.get(), first);
  EXPECT_EQ(m_device->textures_created, 2u);
}

TEST_F(DeviceTest, ARefusedUploadKeepsThePoolEntry)
{
  std::unique_ptr<GPUTexture> tex = MakeTexture();
  GPUTexture* const pooled = tex.get();
  // Set on this one texture, so the upload into the pooled entry fails while the replacement
  // created afterwards accepts the same data.
  static_cast<FakeGPUTexture*>(pooled)->fail_updates = true;
  m_device->RecycleTexture(std::move(tex));

  ScopedLogRecorder log;
  std::vector<u32> texels(16, 0x33333333u);
  tex = m_device->FetchTexture(4, 4, 1, 1, 1, Type::Texture, Format::RGBA8, texels.data(), 16);
  EXPECT_TRUE(log.Contains("Failed to upload 4x4 to pooled texture"));
  // The refusal is logged but does not reach the caller, who gets a newly created texture holding
  // the requested data.
  ASSERT_NE(tex, nullptr);
  EXPECT_NE(tex.get(), pooled);
  EXPECT_EQ(static_cast<FakeGPUTexture*>(tex.get())->GetTexel(0, 0), 0x33333333u);

  EXPECT_EQ(m_device->GetTexturePoolSize(), 1u);
  // Without data there is nothing to upload, so the entry that refused before is handed out
  // normally.
  std::unique_ptr<GPUTexture> again = m_device->FetchTexture(4, 4, 1, 1, 1, Type::Texture, Format::RGBA8);
  EXPECT_EQ(again.get(), pooled);
}

TEST_F(DeviceTest, FullPoolsDestroyTheOldestEntry)
{
  struct Case
  {
    Type type;
    u32 limit;
  };
  for (const Case c : {Case{Type::Texture, 125}, Case{Type::RenderTarget, 50}})
  {
    SCOPED_TRACE(c.limit);
    // Empties what the previous case left behind, so that the VRAM total below counts this case's
    // textures and nothing else.
    m_device->PurgeTexturePool();
    ASSERT_EQ(GPUDevice::s_total_vram_usage, 0u);

    std::vector<std::unique_ptr<GPUTexture>> textures;
    // One more than the limit, 126 textures or 51 targets, created before the first is handed back
    // so that none of them comes out of the pool.
    for (u32 i = 0; i <= c.limit; i++)
      textures.push_back(MakeTexture(c.type));
    GPUTexture* const oldest = textures[0].get();
    GPUTexture* const second = textures[1].get();
    for (std::unique_ptr<GPUTexture>& tex : textures)
      m_device->RecycleTexture(std::move(tex));

    // Sampled textures and render targets have separate pools with separate limits.
    const size_t pooled = (c.type == Type::Texture) ? m_device->GetTexturePoolSize() : m_device->GetTargetPoolSize();
    EXPECT_EQ(pooled, c.limit);
    EXPECT_EQ(GPUDevice::s_total_vram_usage, c.limit * 64u); // 4x4 RGBA8 each

    // The oldest is gone, so the first fetch hands out the second one.
    std::unique_ptr<GPUTexture> first = m_device->FetchTexture(4, 4, 1, 1, 1, c.type, Format::RGBA8);
    EXPECT_EQ(first.get(), second);
    EXPECT_NE(first.get(), oldest);
  }
}

TEST_F(DeviceTest, PreferringUnusedTexturesPassesOverThisFramesHandBacks)
{
  // With this feature on, a sampled texture handed back since the last trim is passed over, at the
  // cost of creating another one.
  m_device->MutableFeatures().prefer_unused_textures = true;

  std::unique_ptr<GPUTexture> tex = MakeTexture();
  GPUTexture* const recent = tex.get();
  m_device->RecycleTexture(std::move(tex));

  // Handed back this frame: a new texture is made instead.
  std::unique_ptr<GPUTexture> fresh = m_device->FetchTexture(4, 4, 1, 1, 1, Type::Texture, Format::RGBA8);
  EXPECT_NE(fresh.get(), recent);
  // One from MakeTexture and one from the fetch that passed over the pool.
  EXPECT_EQ(m_device->textures_created, 2u);

  // After one trim it serves again.
  m_device->TrimTexturePool();
  std::unique_ptr<GPUTexture> reused = m_device->FetchTexture(4, 4, 1, 1, 1, Type::Texture, Format::RGBA8);
  EXPECT_EQ(reused.get(), recent);
  EXPECT_EQ(m_device->textures_created, 2u);

  // Render targets are always reused.
  std::unique_ptr<GPUTexture> rt = MakeTexture(Type::RenderTarget);
  GPUTexture* const target = rt.get();
  m_device->RecycleTexture(std::move(rt));
  EXPECT_EQ(m_device->FetchTexture(4, 4, 1, 1, 1, Type::RenderTarget, Format::RGBA8).get(), target);
}

TEST_F(DeviceTest, AFullPoolIsSearchedWholeEvenWhenPreferringUnused)
{
  m_device->MutableFeatures().prefer_unused_textures = true;
  // No trim happens in between, so every entry counts as handed back this frame and the preference
  // alone would reject them all. A full pool overrides it, and the fetch takes an entry instead of
  // creating a texture.
  for (u32 i = 0; i < GPUDevice::MAX_POOLED_TEXTURES; i++)
    m_device->RecycleTexture(MakeTexture());
  const u32 created = m_device->textures_created;

  std::unique_ptr<GPUTexture> tex = m_device->FetchTexture(4, 4, 1, 1, 1, Type::Texture, Format::RGBA8);
  EXPECT_NE(tex, nullptr);
  EXPECT_EQ(m_device->textures_created, created);
  EXPECT_EQ(m_device->GetTexturePoolSize(), GPUDevice::MAX_POOLED_TEXTURES - 1);
}

TEST_F(DeviceTest, AnUnusedTextureDiesAtThe301stTrim)
{
  // Empty pools do not age.
  for (int i = 0; i < 5; i++)
    m_device->TrimTexturePool();
  // The counter advances only while a pool holds something, so idle frames do not bring it closer
  // to overflowing.
  EXPECT_EQ(m_device->GetTexturePoolCounter(), 0u);

  m_device->RecycleTexture(MakeTexture());
  m_device->RecycleTexture(MakeTexture(Type::RenderTarget));
  for (u32 i = 0; i < 300; i++)
    m_device->TrimTexturePool();
  // Both entries went in at counter 0 and are now 300 trims old, which is still within the limit.
  // The next trim makes it 301 and drops them.
  EXPECT_EQ(m_device->GetTexturePoolCounter(), 300u);
  EXPECT_EQ(m_device->GetTexturePoolSize(), 1u);
  EXPECT_EQ(m_device->GetTargetPoolSize(), 1u);

  m_device->TrimTexturePool();
  EXPECT_EQ(m_device->GetTexturePoolSize(), 0u);
  EXPECT_EQ(m_device->GetTargetPoolSize(), 0u);
  EXPECT_EQ(GPUDevice::s_total_vram_usage, 0u);

  // With both pools empty again the counter stays at 301. It is not reset here; a purge does that.
  m_device->TrimTexturePool();
  EXPECT_EQ(m_device->GetTexturePoolCounter(), 301u);
}

TEST_F(DeviceTest, TrimmingStopsAtTheFirstYoungerEntry)
{
  // Goes in at counter 0 and the 8x8 one at counter 10. After 10 + 291 = 301 trims the first is
  // 301 old and leaves while the second is 291 old and stays; ten more bring it to 301 as well.
  // Entries are kept oldest first, which is what allows the scan to stop at the first young one.
  m_device->RecycleTexture(MakeTexture());
  for (u32 i = 0; i < 10; i++)
    m_device->TrimTexturePool();
  m_device->RecycleTexture(MakeTexture(Type::Texture, 8, 8));
  for (u32 i = 0; i < 291; i++)
    m_device->TrimTexturePool();
  EXPECT_EQ(m_device->GetTexturePoolSize(), 1u); // the first went at the 301st trim
  for (u32 i = 0; i < 10; i++)
    m_device->TrimTexturePool();
  EXPECT_EQ(m_device->GetTexturePoolSize(), 0u);
}

TEST_F(DeviceTest, PurgeEmptiesBothPoolsAndResetsTheCounter)
{
  m_device->RecycleTexture(MakeTexture());
  m_device->RecycleTexture(MakeTexture(Type::DepthStencil));
  // Moves the counter off zero, as the reset would otherwise not be visible.
  m_device->TrimTexturePool();
  m_device->PurgeTexturePool();
  EXPECT_EQ(m_device->GetTexturePoolSize(), 0u);
  EXPECT_EQ(m_device->GetTargetPoolSize(), 0u);
  EXPECT_EQ(m_device->GetTexturePoolCounter(), 0u);
  EXPECT_EQ(GPUDevice::s_total_vram_usage, 0u);
}

TEST_F(DeviceTest, RecyclingNothingDoesNothing)
{
  m_device->RecycleTexture(nullptr);
  EXPECT_EQ(m_device->GetTexturePoolSize(), 0u);
  EXPECT_EQ(m_device->GetTargetPoolSize(), 0u);
}

TEST_F(DeviceTest, AutoRecycledTexturesReturnToThePool)
{
  // Declared outside the inner scope because the comparison comes after the wrapper has ended and
  // given its texture back.
  GPUTexture* raw;
  {
    GPUDevice::AutoRecycleTexture tex =
        m_device->FetchAutoRecycleTexture(4, 4, 1, 1, 1, Type::Texture, Format::RGBA8, nullptr, 0, true);
    ASSERT_NE(tex, nullptr);
    raw = tex.get();
  }
  EXPECT_EQ(m_device->GetTexturePoolSize(), 1u);
  EXPECT_EQ(m_device->FetchTexture(4, 4, 1, 1, 1, Type::Texture, Format::RGBA8).get(), raw);
}

TEST_F(DeviceTest, AnAutoRecycledTextureOutlivingTheDeviceIsDestroyed)
{
  GPUDevice::AutoRecycleTexture tex = m_device->FetchAutoRecycleTexture(4, 4, 1, 1, 1, Type::Texture, Format::RGBA8);
  // The texture is held by the wrapper and not the pool, so it survives the device and its 64
  // bytes stay counted. When the wrapper ends later there is no pool to return to, and it has to
  // destroy the texture itself.
  g_gpu_device.reset();
  EXPECT_EQ(GPUDevice::s_total_vram_usage, 64u);
  tex.reset();
  EXPECT_EQ(GPUDevice::s_total_vram_usage, 0u);
}

TEST_F(DeviceTest, ResizingAValidTargetKeepsTheOverlapAndClearsTheRest)
{
  std::unique_ptr<GPUTexture> tex = MakeTexture(Type::RenderTarget);
  std::vector<u32> texels(16);
  for (u32 i = 0; i < 16; i++)
    texels[i] = 0x100 + i;
  ASSERT_TRUE(tex->Update(0, 0, 4, 4, texels.data(), 16, 0, 0));
  GPUTexture* const old_tex = tex.get();

  // Grows one axis and shrinks the other, leaving a 4x2 overlap. Texel (1,1) keeps 0x100 + 4 + 1 =
  // 0x105, while columns 4 and 5 have no source and read 0.
  ASSERT_TRUE(m_device->ResizeTexture(&tex, 6, 2, Type::RenderTarget, Format::RGBA8));
  ASSERT_NE(tex.get(), old_tex);
  EXPECT_EQ(tex->GetWidth(), 6u);
  EXPECT_EQ(tex->GetHeight(), 2u);
  FakeGPUTexture* resized = static_cast<FakeGPUTexture*>(tex.get());
  for (u32 y = 0; y < 2; y++)
  {
    for (u32 x = 0; x < 6; x++)
      EXPECT_EQ(resized->GetTexel(x, y), (x < 4) ? (0x100 + y * 4 + x) : 0u) << x << "," << y;
  }
  EXPECT_EQ(m_device->GetTargetPoolSize(), 1u); // the old one was handed back
}

TEST_F(DeviceTest, ResizingCarriesAPendingClear)
{
  std::unique_ptr<GPUTexture> tex = MakeTexture(Type::RenderTarget);
  m_device->ClearRenderTarget(tex.get(), 0xFF00FF00u);
  m_device->calls.clear();

  ASSERT_TRUE(m_device->ResizeTexture(&tex, 8, 8, Type::RenderTarget, Format::RGBA8));
  EXPECT_EQ(tex->GetState(), GPUTexture::ContentState::ClearPending);
  EXPECT_EQ(tex->GetClearColor(), 0xFF00FF00u);
  // The old texture's contents are defined by its pending clear alone, so passing that on to the
  // new one is enough and a copy would be wasted work.
  for (const std::string& call : m_device->calls)
    EXPECT_EQ(call.find("CopyTextureRegion"), std::string::npos);
}

TEST_F(DeviceTest, ResizingOtherStatesAndTypes)
{
  // Invalidated contents are not carried over.
  std::unique_ptr<GPUTexture> tex = MakeTexture(Type::RenderTarget);
  m_device->InvalidateRenderTarget(tex.get());
  ASSERT_TRUE(m_device->ResizeTexture(&tex, 8, 8, Type::RenderTarget, Format::RGBA8));
  EXPECT_EQ(tex->GetState(), GPUTexture::ContentState::Valid);

  // A sampled texture gets its overlap copied without a clear.
  std::unique_ptr<GPUTexture> sampled = MakeTexture(Type::Texture);
  m_device->calls.clear();
  ASSERT_TRUE(m_device->ResizeTexture(&sampled, 2, 2, Type::Texture, Format::RGBA8));
  EXPECT_EQ(sampled->GetState(), GPUTexture::ContentState::Valid);
  // The overlap is the smaller size on each axis. Here it covers the whole 2x2 result, leaving
  // nothing that would need a clear.
  EXPECT_NE(std::find(m_device->calls.begin(), m_device->calls.end(), "CopyTextureRegion(2x2)"), m_device->calls.end());

  // Nothing to start from: a preserved target starts cleared to 0, an unpreserved one as it comes.
  std::unique_ptr<GPUTexture> none;
  ASSERT_TRUE(m_device->ResizeTexture(&none, 4, 4, Type::RenderTarget, Format::RGBA8, true));
  EXPECT_EQ(none->GetState(), GPUTexture::ContentState::ClearPending);
  EXPECT_EQ(none->GetClearColor(), 0u);
  std::unique_ptr<GPUTexture> unpreserved;
  ASSERT_TRUE(m_device->ResizeTexture(&unpreserved, 2, 4, Type::RenderTarget, Format::RGBA8, false));
  EXPECT_EQ(unpreserved->GetState(), GPUTexture::ContentState::Valid);
}

TEST_F(DeviceTest, AFailedResizeLeavesTheCallersTexture)
{
  std::unique_ptr<GPUTexture> tex = MakeTexture(Type::RenderTarget);
  GPUTexture* const old_tex = tex.get();
  // The replacement has to be obtained before the old texture is given up. On failure the caller
  // still owns the original, and the empty target pool shows it was not handed back either.
  m_device->fail_create_texture = true;

  ScopedLogRecorder log;
  EXPECT_FALSE(m_device->ResizeTexture(&tex, 6, 2, Type::RenderTarget, Format::RGBA8));
  EXPECT_TRUE(log.Contains("Failed to create new 6x2 texture"));
  EXPECT_EQ(tex.get(), old_tex);
  EXPECT_EQ(m_device->GetTargetPoolSize(), 0u);
}

TEST_F(DeviceTest, DestroyPurgesThePoolsAndTearsTheBackEndDown)
{
  m_device->RecycleTexture(MakeTexture());
  // The surface has to be torn down before the device it was created on, and the exact log
  // comparison fixes that order.
  m_device->has_surface = true;
  m_device->calls.clear();
  m_device->Destroy();
  EXPECT_EQ(m_device->GetTexturePoolSize(), 0u);
  EXPECT_EQ(m_device->calls, (std::vector<std::string>{"DestroySurface", "DestroyDevice"}));
}

TEST_F(DeviceTest, PresentingWithoutASurfaceStillAgesThePool)
{
  // An entry is needed because empty pools do not age. Trimming even when there is no surface lets
  // unused textures expire while nothing can be shown.
  m_device->RecycleTexture(MakeTexture());
  EXPECT_FALSE(m_device->BeginPresent(false, 0xFF000000u));
  EXPECT_EQ(m_device->GetTexturePoolCounter(), 1u);
}

} // namespace
