/*
 * Pins down texture arithmetic and rules with values worked out by hand: format properties, upload
 * and memory sizes, configuration checks, and the conversion and flipping of pixels held in plain
 * memory. The download tests then follow texels from a source through an optional flush and map
 * into the caller's rows. Two globals are shared: the VRAM total, which must return to zero once
 * textures are destroyed, and g_gpu_device, which the validation fixture installs to supply limits
 * and removes afterwards.
 */
#include "util/gpu_device/gpu_texture.h"

#include "util/gpu_device/gpu_device.h"

#include "support/fake_gpu_device.h"
#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using Format = GPUTexture::Format;
using Type = GPUTexture::Type;

struct FormatCase
{
  Format format;
  const char* name;
  u32 pixel_size;
  bool depth;
  // Set just for formats that carry stencil beside depth; in the table such a row has depth set
  // too, while D16 and D32F have depth alone.
  bool depth_stencil;
};

TEST(GPUTextureTest, FormatTable)
{
  static constexpr FormatCase cases[] = {
      {Format::Unknown, "Unknown", 0, false, false}, {Format::RGBA8, "RGBA8", 4, false, false},
      {Format::BGRA8, "BGRA8", 4, false, false},     {Format::RGB565, "RGB565", 2, false, false},
      {Format::RGB5551, "RGB5551", 2, false, false}, {Format::R8, "R8", 1, false, false},
      {Format::D16, "D16", 2, true, false},          {Format::D24S8, "D24S8", 4, true, true},
      {Format::D32F, "D32F", 4, true, false},        {Format::D32FS8S, "D32FS8S", 8, true, true},
      {Format::R16, "R16", 2, false, false},         {Format::R16I, "R16I", 2, false, false},
      {Format::R16U, "R16U", 2, false, false},       {Format::R16F, "R16F", 2, false, false},
      {Format::R32I, "R32I", 4, false, false},       {Format::R32U, "R32U", 4, false, false},
      {Format::R32F, "R32F", 4, false, false},       {Format::RG8, "RG8", 2, false, false},
      {Format::RG16, "RG16", 2, false, false},       {Format::RG16F, "RG16F", 2, false, false},
      {Format::RG32F, "RG32F", 8, false, false},     {Format::RGBA16, "RGBA16", 8, false, false},
      {Format::RGBA16F, "RGBA16F", 8, false, false}, {Format::RGBA32F, "RGBA32F", 16, false, false},
      {Format::RGB10A2, "RGB10A2", 4, false, false},
  };
  // Compares the number of rows with the enum, so adding a format without extending the table
  // stops the build.
  static_assert(std::size(cases) == static_cast<size_t>(Format::MaxCount));

  for (const FormatCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(GPUTexture::GetFormatName(c.format), c.name);
    EXPECT_EQ(GPUTexture::GetPixelSize(c.format), c.pixel_size);
    // An uncompressed format counts as blocks of one pixel, so bytes per block equals the pixel
    // size and the block size is 1.
    EXPECT_EQ(GPUTexture::GetCompressedBytesPerBlock(c.format), c.pixel_size);
    EXPECT_EQ(GPUTexture::GetCompressedBlockSize(c.format), 1u);
    EXPECT_FALSE(GPUTexture::IsCompressedFormat(c.format));
    EXPECT_EQ(GPUTexture::IsDepthFormat(c.format), c.depth);
    EXPECT_EQ(GPUTexture::IsDepthStencilFormat(c.format), c.depth_stencil);
  }
}

TEST(GPUTextureTest, UploadSizes)
{
  // 7 pixels of 2 bytes, with no alignment added.
  EXPECT_EQ(GPUTexture::CalcUploadPitch(Format::RGB565, 7), 14u);
  EXPECT_EQ(GPUTexture::CalcUploadRowLengthFromPitch(Format::RGBA8, 30), 8u); // 30 / 4 rounded up
  // 3 rows of 32 bytes. The pitch already covers the width, so no width is passed.
  EXPECT_EQ(GPUTexture::CalcUploadSize(Format::RGBA8, 3, 32), 96u);
}

TEST(GPUTextureTest, VRAMUsageCountsEveryLevelAndReturnsToZero)
{
  // The total is shared by the whole process, so a texture left over from an earlier test is
  // caught here and doesn't upset the sums below.
  ASSERT_EQ(GPUDevice::s_total_vram_usage, 0u);
  {
    // The numbers run width, height, layers, levels, samples. Levels of 4x4, 2x2 and 1x1 are added
    // up.
    FakeGPUTexture mipped(4, 4, 1, 3, 1, Type::Texture, Format::RGBA8);
    EXPECT_EQ(mipped.GetVRAMUsage(), 84u); // (16 + 4 + 1) * 4
    // A side never shrinks below 1. Plain halving would make the later levels 0x0 and give 4 bytes
    // in place of 40.
    FakeGPUTexture tiny(1, 1, 1, 10, 1, Type::Texture, Format::RGBA8);
    EXPECT_EQ(tiny.GetVRAMUsage(), 40u); // 10 levels of 1x1
    FakeGPUTexture layered(2, 2, 3, 1, 1, Type::Texture, Format::RGB565);
    EXPECT_EQ(layered.GetVRAMUsage(), 24u); // 2 * 2 * 2 bytes * 3 layers
    FakeGPUTexture msaa(2, 2, 1, 1, 4, Type::RenderTarget, Format::RGBA8);
    EXPECT_EQ(msaa.GetVRAMUsage(), 64u); // 2 * 2 * 4 bytes * 4 samples
    EXPECT_EQ(GPUDevice::s_total_vram_usage, 84u + 40u + 24u + 64u);
  }
  // Destruction at the end of the scope must take off exactly what construction added, 212 bytes
  // in total.
  EXPECT_EQ(GPUDevice::s_total_vram_usage, 0u);
}

TEST(GPUTextureTest, ClearValuesAreRecordedOnTheTexture)
{
  FakeGPUTexture tex(1, 1, 1, 1, 1, Type::RenderTarget, Format::RGBA8);
  EXPECT_EQ(tex.GetState(), GPUTexture::ContentState::Valid);
  EXPECT_EQ(tex.GetClearValue(), 0u);

  // Packed with red in the low byte and alpha in the high one: 0x80FF0000 is red 0, green 0, blue
  // 255, alpha 128.
  tex.SetClearColor(0x80FF0000u);
  EXPECT_EQ(tex.GetState(), GPUTexture::ContentState::ClearPending);
  const std::array<float, 4> color = tex.GetUNormClearColor();
  EXPECT_FLOAT_EQ(color[0], 0.0f);
  EXPECT_FLOAT_EQ(color[2], 1.0f);
  EXPECT_FLOAT_EQ(color[3], 128.0f / 255.0f);

  // Colour and depth share one 32-bit clear value, so this replaces the colour. The bits of the
  // float are stored unchanged: 0.5f is 0x3F000000.
  tex.SetClearDepth(0.5f);
  EXPECT_EQ(tex.GetClearValue(), 0x3F000000u);
  EXPECT_EQ(tex.GetClearDepth(), 0.5f);
}

// Validation depends on the current device, so each test gets a new fake one with known limits,
// and it is dropped afterwards so that these limits don't reach other tests.
class ValidateConfigTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    auto device = std::make_unique<FakeGPUDevice>();
    // Largest texture side 1024 and at most 4 samples; the expected messages quote both numbers.
    device->SetLimits(1024, 4);
    g_gpu_device = std::move(device);
  }
  void TearDown() override { g_gpu_device.reset(); }
};

struct ValidateCase
{
  u32 width, height, layers, levels, samples;
  Type type;
  const char* message; // null: accepted
};

TEST_F(ValidateConfigTest, EachRuleReportsItsOwnLine)
{
  // Some rows break more than one rule, so the order of the checks matters. A width of 65536 also
  // exceeds 1024 but must report invalid dimensions, and a multisampled render target with 2
  // levels must report the multisample rule before the one about mipmaps on targets.
  static constexpr ValidateCase cases[] = {
      {65536, 1, 1, 1, 1, Type::Texture, "Invalid dimensions: 65536x1x1 1 1."},
      {1, 1, 256, 1, 1, Type::Texture, "Invalid dimensions: 1x1x256 1 1."},
      {2048, 16, 1, 1, 1, Type::Texture, "Texture width (2048) or height (16) exceeds max texture size (1024)."},
      {16, 16, 1, 1, 8, Type::RenderTarget, "Texture samples (8) exceeds max samples (4)."},
      {16, 16, 1, 2, 4, Type::RenderTarget, "Multisampled textures can't have mip levels."},
      {16, 16, 1, 1, 4, Type::Texture, "Multisampled textures must be render targets or depth stencil targets."},
      {16, 16, 2, 1, 1, Type::RenderTarget, "Texture arrays are not supported on targets."},
      {16, 16, 1, 2, 1, Type::DepthStencil, "Mipmaps are not supported on targets."},
      {16, 16, 1, 2, 1, Type::RWTexture, "Mipmaps are not supported on targets."},
      {1024, 1024, 4, 3, 1, Type::Texture, nullptr},
      {16, 16, 2, 5, 1, Type::DynamicTexture, nullptr},
      {16, 16, 1, 1, 4, Type::DepthStencil, nullptr},
  };

  for (const ValidateCase& c : cases)
  {
    SCOPED_TRACE(c.message ? c.message : "accepted");
    // A new recorder per case keeps messages from adding up, which the exact counts below rely on.
    ScopedLogRecorder log;
    // The format is RGBA8 throughout, even for the accepted depth stencil row, so agreement
    // between type and format is not part of what is tested.
    EXPECT_EQ(GPUTexture::ValidateConfig(c.width, c.height, c.layers, c.levels, c.samples, c.type, Format::RGBA8),
              c.message == nullptr);
    const std::vector<ScopedLogRecorder::Message> messages = log.GetMessages();
    if (c.message)
    {
      // Exactly one message means that checking stops at the first broken rule; it also guards the
      // index 0 below.
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].text, c.message);
      EXPECT_EQ(messages[0].channel, "GPUTexture");
      EXPECT_EQ(messages[0].level, LOGLEVEL_ERROR);
    }
    else
    {
      EXPECT_TRUE(messages.empty());
    }
  }
}

// 16-bit pixels laid out in rows of `stride` bytes, as a read-back hands them over.
std::vector<u32> Pack16(const std::vector<std::vector<u16>>& rows, u32 stride)
{
  // Rounds the byte count up to whole words: 2 rows of 12 bytes make 24 bytes, or 6 words. The
  // filler marks padding, so a conversion that read it as pixels would give wrong colours. A row's
  // pixels must fit in the stride.
  std::vector<u32> data((rows.size() * stride + 3) / 4, 0xCDCDCDCDu);
  u8* bytes = reinterpret_cast<u8*>(data.data());
  for (size_t y = 0; y < rows.size(); y++)
    std::memcpy(bytes + y * stride, rows[y].data(), rows[y].size() * sizeof(u16));
  return data;
}

struct ConvertCase
{
  Format format;
  u16 pixel;
  // Red in the low byte, alpha in the high one.
  u32 rgba8;
};

TEST(GPUTextureTest, SixteenBitPixelsWidenByRepeatingTheirTopBits)
{
  // A 5-bit value v widens to (v << 3) | (v >> 2), so 16 gives 128 | 4 = 132 and 31 gives 255. A
  // 6-bit one widens to (v << 2) | (v >> 4), so 32 gives 128 | 2 = 130. RGB565 gets full alpha,
  // while in RGB5551 the top bit becomes 0 or 255: 0x7FFF is white with alpha 0.
  static constexpr ConvertCase cases[] = {
      {Format::RGB565, 0xFFFF, 0xFFFFFFFFu},  {Format::RGB565, 0x0000, 0xFF000000u},
      {Format::RGB565, 0x8410, 0xFF848284u}, // red 16 -> 132, green 32 -> 130, blue 16 -> 132
      {Format::RGB565, 0xF800, 0xFF0000FFu},  {Format::RGB5551, 0x7FFF, 0x00FFFFFFu},
      {Format::RGB5551, 0x8000, 0xFF000000u}, {Format::RGB5551, 0xC000, 0xFF000084u}, // red 16 -> 132
      {Format::RGB5551, 0x0210, 0x00848400u},                                         // green 16, blue 16
  };

  for (const ConvertCase& c : cases)
  {
    SCOPED_TRACE(fmt::format("{} {:04X}", GPUTexture::GetFormatName(c.format), c.pixel));
    // Two rows of two pixels in rows of 8 bytes: the second half of each row is padding.
    std::vector<u32> data = Pack16({{c.pixel, c.pixel}, {c.pixel, c.pixel}}, 8);
    u32 stride = 8;
    // Both data and stride are passed by reference and rewritten. The pitch is 8 before and after:
    // 4 bytes of pixels plus 4 of padding going in, two 4-byte pixels coming out.
    ASSERT_TRUE(GPUTexture::ConvertTextureDataToRGBA8(2, 2, data, stride, c.format));
    EXPECT_EQ(stride, 8u); // width * 4
    ASSERT_EQ(data.size(), 4u);
    for (u32 pixel : data)
      EXPECT_EQ(pixel, c.rgba8);
  }
}

TEST(GPUTextureTest, SixteenBitConversionReadsRowsAtTheStride)
{
  // One blue pixel at byte 0 and one red at byte 12. Stepping by the width's 2 bytes would read
  // filler for the second row. The result is tight, so 6 words become 2.
  std::vector<u32> data = Pack16({{0x001F}, {0xF800}}, 12);
  u32 stride = 12;
  ASSERT_TRUE(GPUTexture::ConvertTextureDataToRGBA8(1, 2, data, stride, Format::RGB565));
  EXPECT_EQ(stride, 4u);
  EXPECT_EQ(data, (std::vector<u32>{0xFFFF0000u, 0xFF0000FFu}));
}

TEST(GPUTextureTest, BGRA8SwapsRedAndBlueInPlace)
{
  // Two rows of one pixel, 8 bytes apart: the padding word is left as it was.
  std::vector<u32> data = {0x11223344u, 0xDEADBEEFu, 0x55667788u, 0xDEADBEEFu};
  u32 stride = 8;
  ASSERT_TRUE(GPUTexture::ConvertTextureDataToRGBA8(1, 2, data, stride, Format::BGRA8));
  // The pixel size stays at 4 bytes, so the rows keep their pitch, unlike the 16-bit formats,
  // whose rows come out tight.
  EXPECT_EQ(stride, 8u);
  EXPECT_EQ(data, (std::vector<u32>{0x11443322u, 0xDEADBEEFu, 0x55887766u, 0xDEADBEEFu}));
}

TEST(GPUTextureTest, RGBA8NeedsNoConversion)
{
  std::vector<u32> data = {0x11223344u};
  u32 stride = 4;
  EXPECT_TRUE(GPUTexture::ConvertTextureDataToRGBA8(1, 1, data, stride, Format::RGBA8));
  EXPECT_EQ(data, (std::vector<u32>{0x11223344u}));
}

TEST(GPUTextureTest, AnUnknownFormatFailsAndLeavesTheData)
{
  ScopedLogRecorder log;
  std::vector<u32> data = {0x11223344u, 0x55667788u};
  u32 stride = 4;
  // R16 is a real format with a row in the table above, but it has no conversion to RGBA8; the
  // message gives its enum number. Data and stride must survive the failure unchanged.
  EXPECT_FALSE(GPUTexture::ConvertTextureDataToRGBA8(1, 2, data, stride, Format::R16));
  EXPECT_TRUE(log.Contains("Unknown pixel format 10"));
  EXPECT_EQ(data, (std::vector<u32>{0x11223344u, 0x55667788u}));
  EXPECT_EQ(stride, 4u);
}

TEST(GPUTextureTest, FlippingAnOddHeightKeepsTheMiddleRow)
{
  // Rows of one pixel each, 8 bytes apart.
  std::vector<u32> data = {1, 0xAA, 2, 0xBB, 3, 0xCC};
  // Rows 0 and 2 trade places and row 1 stays. Just the 4 bytes of pixels in each 8-byte row move,
  // so the padding words keep their positions.
  GPUTexture::FlipTextureDataRGBA8(1, 3, reinterpret_cast<u8*>(data.data()), 8);
  EXPECT_EQ(data, (std::vector<u32>{3, 0xAA, 2, 0xBB, 1, 0xCC}));

  std::vector<u32> even = {1, 2, 3, 4};
  GPUTexture::FlipTextureDataRGBA8(2, 2, reinterpret_cast<u8*>(even.data()), 8);
  EXPECT_EQ(even, (std::vector<u32>{3, 4, 1, 2}));
}

TEST(GPUDownloadTextureTest, TransferSizes)
{
  EXPECT_EQ(GPUDownloadTexture::GetBufferSize(3, 2, Format::RGBA8, 16), 32u); // rows of 12 padded to 16
  EXPECT_EQ(GPUDownloadTexture::GetBufferSize(3, 2, Format::RGBA8), 24u);

  FakeGPUDownloadTexture tex(8, 8, Format::RGB565, nullptr, 0);
  EXPECT_EQ(tex.GetTransferPitch(5, 8), 16u); // 10 bytes padded to 8
  u32 offset, size, rows;
  tex.GetTransferSize(2, 3, 4, 5, 64, &offset, &size, &rows);
  // 3 rows down at 64 bytes plus 2 pixels of 2 bytes: 192 + 4 = 196. The size that follows is the
  // bytes to copy per row, 4 * 2, and not the total.
  EXPECT_EQ(offset, 3u * 64u + 2u * 2u);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(rows, 5u);
}

TEST(GPUDownloadTextureTest, ReadTexelsCopiesRowByRowAtAWiderStride)
{
  // 4x3 RGBA8 read back with a pitch of 20 bytes (one padding word per row).
  FakeGPUDownloadTexture tex(4, 3, Format::RGBA8, nullptr, 0);
  tex.SetPitchForTest(20);
  u32* src = reinterpret_cast<u32*>(tex.GetMemory());
  // Three rows of 5 words, the fifth being padding. A word's value less 0x100 is its position, so
  // a wrong offset shows at once.
  for (u32 i = 0; i < 15; i++)
    src[i] = 0x100 + i;

  // Rows of 24 bytes out, with guard bytes right after the last row: a copy of whole strides would reach them.
  constexpr u32 out_stride = 24;
  constexpr size_t guard_offset = out_stride + 8; // the second row of 2 pixels ends here
  std::vector<u8> out(guard_offset + 8, 0xEE);
  // Reads the 2x2 block at (1, 1): words 6 and 7 from row 1, then 11 and 12 from row 2, written 24
  // bytes apart.
  ASSERT_TRUE(tex.ReadTexels(1, 1, 2, 2, out.data(), out_stride));

  u32 texel;
  std::memcpy(&texel, &out[0], 4);
  EXPECT_EQ(texel, 0x100u + 6); // row 1 starts at word 5
  std::memcpy(&texel, &out[4], 4);
  EXPECT_EQ(texel, 0x100u + 7);
  std::memcpy(&texel, &out[out_stride], 4);
  EXPECT_EQ(texel, 0x100u + 11);
  std::memcpy(&texel, &out[out_stride + 4], 4);
  EXPECT_EQ(texel, 0x100u + 12);
  // The gap between the two output rows, bytes 8 to 23, belongs to the caller and must not be
  // written.
  for (size_t i = 8; i < out_stride; i++)
    EXPECT_EQ(out[i], 0xEE) << i;
  for (size_t i = guard_offset; i < out.size(); i++)
    EXPECT_EQ(out[i], 0xEE) << i;
}

TEST(GPUDownloadTextureTest, ReadTexelsOfTightRowsIsOneBlock)
{
  FakeGPUDownloadTexture tex(2, 2, Format::RGBA8, nullptr, 0);
  u32* src = reinterpret_cast<u32*>(tex.GetMemory());
  for (u32 i = 0; i < 4; i++)
    src[i] = 0xA0 + i;

  std::vector<u32> out(4);
  // The output stride of 8 is exactly two 4-byte texels, so the rows follow each other without a
  // gap.
  ASSERT_TRUE(tex.ReadTexels(0, 0, 2, 2, out.data(), 8));
  EXPECT_EQ(out, (std::vector<u32>{0xA0, 0xA1, 0xA2, 0xA3}));
}

TEST(GPUDownloadTextureTest, ReadTexelsFlushesFirstAndFailsWhenMappingFails)
{
  FakeGPUTexture src(2, 2, 1, 1, 1, Type::Texture, Format::RGBA8);
  const u32 texels[4] = {1, 2, 3, 4};
  ASSERT_TRUE(src.Update(0, 0, 2, 2, texels, 8, 0, 0));

  FakeGPUDownloadTexture tex(2, 2, Format::RGBA8, nullptr, 0);
  // The copy leaves a flush pending, which the first read has to carry out before it maps the
  // memory.
  tex.CopyFromTexture(0, 0, &src, 0, 0, 2, 2, 0, 0, true);
  EXPECT_TRUE(tex.NeedsFlush());

  tex.fail_map = true;
  std::vector<u32> out(4);
  EXPECT_FALSE(tex.ReadTexels(0, 0, 2, 2, out.data(), 8));
  // The flush took place although the map then failed, and it is no longer pending. The retry
  // below therefore maps without a second flush and still finds the copied texels.
  EXPECT_EQ(tex.flushes, 1u);
  EXPECT_FALSE(tex.NeedsFlush());

  tex.fail_map = false;
  ASSERT_TRUE(tex.ReadTexels(0, 0, 2, 2, out.data(), 8));
  EXPECT_EQ(out, (std::vector<u32>{1, 2, 3, 4}));
  EXPECT_EQ(tex.flushes, 1u);
}

TEST(GPUDownloadTextureTest, AnImportedBufferReadIntoItselfNeedsNoMap)
{
  std::vector<u32> memory(4, 7);
  // The texture works on the caller's buffer, so memory is declared first and outlives it.
  FakeGPUDownloadTexture tex(2, 2, Format::RGBA8, memory.data(), 8);
  EXPECT_TRUE(tex.IsImported());
  // Source and destination are the same address with the same pitch, so the texels are already in
  // place and the read succeeds without a map.
  EXPECT_TRUE(tex.ReadTexels(0, 0, 2, 2, memory.data(), 8));
  EXPECT_EQ(tex.maps, 0u);
}

} // namespace
