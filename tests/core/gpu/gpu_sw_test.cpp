#include "core/gpu/gpu_sw.h"

#include "util/gpu_device/gpu_device.h"
#include "util/state_wrapper.h"

#include "core/gpu/gpu_sw_backend.h"
#include "core/system/settings.h"
#include "core/system/system.h"

#include "support/fake_gpu_device.h"
#include "support/gpu_fixture.h"
#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

using Format = GPUTexture::Format;

// The formats a device must refuse for GPU_SW to choose `wanted` for 15-bit (or 24-bit) pictures.
std::vector<Format> RefusedBefore(Format wanted, bool is_24bit)
{
  static constexpr Format order_16[] = {Format::RGB565, Format::RGB5551, Format::RGBA8, Format::BGRA8};
  static constexpr Format order_24[] = {Format::RGBA8, Format::BGRA8, Format::RGB565, Format::RGB5551};
  std::vector<Format> refused;
  for (Format f : is_24bit ? std::span<const Format>(order_24) : std::span<const Format>(order_16))
  {
    if (f == wanted)
      break;
    refused.push_back(f);
  }
  return refused;
}

void SetVRAMByte(u32 x_byte, u32 y, u8 value)
{
  u16& hw = g_vram[y * VRAM_WIDTH + (x_byte / 2)];
  hw = (x_byte & 1) ? static_cast<u16>((hw & 0x00FF) | (value << 8)) : static_cast<u16>((hw & 0xFF00) | value);
}

// A 24-bit pixel in the texture format, from the conversion table.
u32 Expected24(Format format, u32 r, u32 g, u32 b)
{
  switch (format)
  {
  case Format::RGBA8:
    return r | (g << 8) | (b << 16) | 0xFF000000u;
  case Format::BGRA8:
    return b | (g << 8) | (r << 16) | 0xFF000000u;
  case Format::RGB565:
    return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
  default:
    return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
  }
}

class GPUSWTest : public GPUFixture
{
protected:
  void SetUp() override
  {
    GPUFixture::SetUp();
    g_settings.debug_show_vram = false;
    g_settings.gpu_use_software_fast_rasterizer = false;
    g_settings.gpu_24bit_chroma_smoothing = false;
    g_settings.display_deinterlacing_mode = DisplayDeinterlacingMode::Disabled;
    auto device = std::make_unique<FakeGPUDevice>();
    device_ = device.get();
    g_gpu_device = std::move(device);
    std::memset(g_vram, 0, VRAM_SIZE);
  }

  void TearDown() override
  {
    g_gpu = nullptr;
    sw_.reset();
    g_gpu_device.reset();
    GPUFixture::TearDown();
  }

  GPU_SW& CreateSW()
  {
    g_gpu = nullptr;
    sw_.reset();
    LinkSeams::pal_region = false;
    std::unique_ptr<GPU> gpu = GPU::CreateSoftwareRenderer();
    EXPECT_TRUE(gpu);
    sw_.reset(static_cast<GPU_SW*>(gpu.release()));
    g_gpu = sw_.get();
    return *sw_;
  }

  FakeGPUTexture& Upload() { return *static_cast<FakeGPUTexture*>(sw_->GetUploadTexture()); }

  // A 320 x 240 15-bit progressive picture at (16, 8) of VRAM.
  void SetProgressive320()
  {
    sw_->gpustat &= ~((1u << 23) | (1u << 22) | (1u << 21) | (1u << 19));
    GPU::CRTCState& cs = sw_->crtc_state;
    cs.display_address_start = 16 | (8 << 10);
    cs.display_vram_left = 16;
    cs.display_vram_top = 8;
    cs.display_vram_width = 320;
    cs.display_vram_height = 240;
  }

  FakeGPUDevice* device_ = nullptr;
  std::unique_ptr<GPU_SW> sw_;
};

struct Pixel15Case
{
  u16 vram;
  u32 rgba8, bgra8, rgb565, rgb5551;
};

// Each format's 15-bit conversion, with the mask bit set and clear, mapped and staged.
TEST_F(GPUSWTest, CopyOutConverts15BitPixelsPerFormat)
{
  const std::vector<Pixel15Case> pixels = {
      {0x0000, 0x00000000, 0xFF000000, 0x0000, 0x0000}, {0x801F, 0xFF0000F8, 0xFFF80000, 0xF800, 0x7C00},
      {0x03E0, 0x0000F800, 0xFF00F800, 0x07E0, 0x03E0}, {0x7C00, 0x00F80000, 0xFF0000F8, 0x001F, 0x001F},
      {0x8421, 0xFF080808, 0xFF080808, 0x0841, 0x0421}, {0xFFFF, 0xFFF8F8F8, 0xFFF8F8F8, 0xFFFF, 0x7FFF},
  };
  // Three times over: a row of 18 takes the eight-pixel steps as well as single pixels.
  std::vector<Pixel15Case> row;
  for (u32 i = 0; i < 3; i++)
    row.insert(row.end(), pixels.begin(), pixels.end());

  for (const Format format : {Format::RGBA8, Format::BGRA8, Format::RGB565, Format::RGB5551})
  {
    for (const bool staged : {false, true})
    {
      SCOPED_TRACE(fmt::format("{} {}", GPUTexture::GetFormatName(format), staged ? "staged" : "mapped"));
      device_->unsupported_formats = RefusedBefore(format, false);
      device_->fail_texture_maps = staged;
      GPU_SW& sw = CreateSW();
      device_->PurgeTexturePool();
      ASSERT_EQ(sw.GetDisplayFormat16(), format);

      for (size_t i = 0; i < row.size(); i++)
        g_vram[5 * VRAM_WIDTH + 100 + i] = row[i].vram;
      ASSERT_TRUE(sw.CopyOut(100, 5, 0, static_cast<u32>(row.size()), 1, 0, false));

      FakeGPUTexture& tex = Upload();
      EXPECT_EQ(tex.GetFormat(), format);
      EXPECT_EQ(tex.updates, staged ? 1u : 0u);
      for (size_t i = 0; i < row.size(); i++)
      {
        const Pixel15Case& p = row[i];
        const u32 expected = (format == Format::RGBA8)    ? p.rgba8
                             : (format == Format::BGRA8)  ? p.bgra8
                             : (format == Format::RGB565) ? p.rgb565
                                                          : p.rgb5551;
        EXPECT_EQ(tex.GetTexel(static_cast<u32>(i), 0), expected) << "pixel " << i;
      }
    }
  }
}

// 24-bit pixels: odd skip_x starts at a halfword's high byte; each format packs the bytes as the table says.
TEST_F(GPUSWTest, CopyOutConverts24BitPixelsPerFormat)
{
  for (u32 b = 0; b < 64; b++)
    SetVRAMByte(b, 7, static_cast<u8>(b * 37 + 11));

  for (const Format format : {Format::RGBA8, Format::BGRA8, Format::RGB565, Format::RGB5551})
  {
    for (const bool staged : {false, true})
    {
      SCOPED_TRACE(fmt::format("{} {}", GPUTexture::GetFormatName(format), staged ? "staged" : "mapped"));
      device_->unsupported_formats = RefusedBefore(format, true);
      device_->fail_texture_maps = staged;
      GPU_SW& sw = CreateSW();
      device_->PurgeTexturePool();
      ASSERT_EQ(sw.GetDisplayFormat24(), format);

      // src_x 2 is byte 4; skip_x 1 adds three bytes: the first red byte is byte 7, the high byte of halfword 3.
      ASSERT_TRUE(sw.CopyOut(2, 7, 1, 5, 1, 0, true));
      FakeGPUTexture& tex = Upload();
      const u8* row = reinterpret_cast<const u8*>(&g_vram[7 * VRAM_WIDTH]);
      EXPECT_EQ(row[7], static_cast<u8>(g_vram[7 * VRAM_WIDTH + 3] >> 8));
      for (u32 c = 0; c < 5; c++)
      {
        const u32 o = 7 + 3 * c;
        EXPECT_EQ(tex.GetTexel(c, 0), Expected24(format, row[o], row[o + 1], row[o + 2])) << "pixel " << c;
      }
    }
  }

  // One literal value: bytes (0xFF, 0x80, 0x08).
  SetVRAMByte(0, 9, 0xFF);
  SetVRAMByte(1, 9, 0x80);
  SetVRAMByte(2, 9, 0x08);
  device_->unsupported_formats = {};
  device_->fail_texture_maps = false;
  GPU_SW& sw = CreateSW();
  ASSERT_EQ(sw.GetDisplayFormat24(), Format::RGBA8);
  ASSERT_TRUE(sw.CopyOut(0, 9, 0, 1, 1, 0, true));
  EXPECT_EQ(Upload().GetTexel(0, 0), 0xFF0880FFu);
}

// 15-bit reads wrap at column 1024 and row 512; 24-bit rows are a 2048-byte ring; line skip 1 takes every other row.
TEST_F(GPUSWTest, CopyOutWrapsAndSkipsLines)
{
  device_->unsupported_formats = {Format::RGB565, Format::RGB5551};
  GPU_SW& sw = CreateSW();
  ASSERT_EQ(sw.GetDisplayFormat16(), Format::RGBA8);

  const auto pixel = [](u32 x, u32 y) { return static_cast<u16>(0x8000 | ((x * 3 + y * 5) & 0x7FFF)); };
  for (u32 y : {0u, 1u, 2u, 10u, 12u, 14u, 511u})
  {
    for (u32 x : {0u, 1u, 1022u, 1023u})
      g_vram[y * VRAM_WIDTH + x] = pixel(x, y);
  }
  const auto rgba = [](u16 p)
  { return ((p & 0x1F) << 3) | (((p >> 5) & 0x1F) << 11) | (((p >> 10) & 0x1F) << 19) | 0xFF000000u; };

  ASSERT_TRUE(sw.CopyOut(1022, 511, 0, 4, 2, 0, false));
  const u32 cols[] = {1022, 1023, 0, 1};
  const u32 rows[] = {511, 0};
  for (u32 r = 0; r < 2; r++)
  {
    for (u32 c = 0; c < 4; c++)
      EXPECT_EQ(Upload().GetTexel(c, r), rgba(pixel(cols[c], rows[r]))) << c << "," << r;
  }

  ASSERT_TRUE(sw.CopyOut(0, 10, 0, 2, 3, 1, false));
  for (u32 r = 0; r < 3; r++)
    EXPECT_EQ(Upload().GetTexel(1, r), rgba(pixel(1, 10 + 2 * r))) << r;

  // Line skip from row 511 wraps to row 1.
  ASSERT_TRUE(sw.CopyOut(0, 511, 0, 1, 2, 1, false));
  EXPECT_EQ(Upload().GetTexel(0, 1), rgba(pixel(0, 1)));

  // 24-bit: bytes 2046..2051 of row 2 run on into bytes 0..3.
  for (u32 b = 0; b < 8; b++)
  {
    SetVRAMByte(2040 + b, 2, static_cast<u8>(0xA0 + b));
    SetVRAMByte(b, 2, static_cast<u8>(0x10 + b));
  }
  ASSERT_TRUE(sw.CopyOut(1023, 2, 0, 2, 1, 0, true));
  EXPECT_EQ(Upload().GetTexel(0, 0), Expected24(Format::RGBA8, 0xA6, 0xA7, 0x10));
  EXPECT_EQ(Upload().GetTexel(1, 0), Expected24(Format::RGBA8, 0x11, 0x12, 0x13));
}

TEST_F(GPUSWTest, StagingPitchAndSize)
{
  EXPECT_EQ(GPU_SW::UPLOAD_BUFFER_SIZE, 2097152u);
  EXPECT_EQ(GPU_SW::GetUploadPitch(Format::RGB565, 3), 8u);
  EXPECT_EQ(GPU_SW::GetUploadPitch(Format::RGB5551, 4), 8u);
  EXPECT_EQ(GPU_SW::GetUploadPitch(Format::RGBA8, 3), 12u);

  // The largest copy-out, staged.
  device_->fail_texture_maps = true;
  device_->unsupported_formats = {Format::RGB565, Format::RGB5551};
  GPU_SW& sw = CreateSW();
  g_vram[511 * VRAM_WIDTH + 1023] = 0x801F;
  ASSERT_TRUE(sw.CopyOut(0, 0, 0, VRAM_WIDTH, VRAM_HEIGHT, 0, false));
  EXPECT_EQ(Upload().GetTexel(1023, 511), 0xFF0000F8u);
}

TEST_F(GPUSWTest, NoAcceptedFormatKeepsTheDefaults)
{
  device_->unsupported_formats = {Format::RGBA8, Format::BGRA8, Format::RGB565, Format::RGB5551};
  GPU_SW& sw = CreateSW();
  EXPECT_EQ(sw.GetDisplayFormat16(), Format::RGB565);
  EXPECT_EQ(sw.GetDisplayFormat24(), Format::RGBA8);
}

TEST_F(GPUSWTest, UpdateDisplayClearsWhenNothingIsShown)
{
  GPU_SW& sw = CreateSW();
  SetProgressive320();
  sw.UpdateDisplay();
  ASSERT_NE(sw.display_texture, nullptr);

  struct Case
  {
    const char* name;
    u32 gpustat_bits;
    u16 width, height;
  };
  for (const Case& c :
       {Case{"disabled", 1u << 23, 320, 240}, Case{"zero width", 0, 0, 240}, Case{"zero height", 0, 320, 0}})
  {
    SCOPED_TRACE(c.name);
    SetProgressive320();
    sw.UpdateDisplay();
    ASSERT_NE(sw.display_texture, nullptr);
    sw.gpustat |= c.gpustat_bits;
    sw.crtc_state.display_vram_width = c.width;
    sw.crtc_state.display_vram_height = c.height;
    const u32 created = device_->textures_created;
    const u32 maps = Upload().maps;
    sw.UpdateDisplay();
    EXPECT_EQ(sw.display_texture, nullptr);
    EXPECT_EQ(sw.display_view.width, 0);
    EXPECT_EQ(device_->textures_created, created);
    EXPECT_EQ(Upload().maps, maps);
  }
}

TEST_F(GPUSWTest, ShowVRAMShowsAllOfVRAMAs15Bit)
{
  GPU_SW& sw = CreateSW();
  SetProgressive320();
  sw.gpustat |= (1u << 21) | (1u << 23);
  g_settings.debug_show_vram = true;
  g_vram[3 * VRAM_WIDTH + 1000] = 0x001F;
  sw.UpdateDisplay();
  ASSERT_EQ(sw.display_texture, sw.GetUploadTexture());
  EXPECT_EQ(Upload().GetWidth(), 1024);
  EXPECT_EQ(Upload().GetHeight(), 512);
  EXPECT_EQ(Upload().GetFormat(), sw.GetDisplayFormat16());
  EXPECT_EQ(sw.display_view.width, 1024);
  EXPECT_EQ(sw.display_view.height, 512);
  EXPECT_EQ(Upload().GetTexel(1000, 3), 0xF800u);
}

TEST_F(GPUSWTest, UpdateDisplayCopiesTheVisibleArea)
{
  GPU_SW& sw = CreateSW();
  SetProgressive320();
  g_vram[8 * VRAM_WIDTH + 16] = 0x001F;
  g_vram[247 * VRAM_WIDTH + 335] = 0x7C00;
  sw.UpdateDisplay();
  ASSERT_EQ(sw.display_texture, sw.GetUploadTexture());
  EXPECT_EQ(sw.display_view.width, 320);
  EXPECT_EQ(sw.display_view.height, 240);
  EXPECT_EQ(Upload().GetTexel(0, 0), 0xF800u);
  EXPECT_EQ(Upload().GetTexel(319, 239), 0x001Fu);
  EXPECT_EQ(sw.presented_state.display_vram_width, 320);

  // 24-bit: src_x is the display start, skip_x what the CRTC skipped after it.
  sw.gpustat |= (1u << 21);
  sw.crtc_state.display_address_start = 10 | (8 << 10);
  sw.crtc_state.display_vram_left = 13;
  SetVRAMByte(2 * 10 + 3 * 3, 8, 0x40);
  sw.UpdateDisplay();
  EXPECT_EQ(Upload().GetFormat(), sw.GetDisplayFormat24());
  EXPECT_EQ(Upload().GetTexel(0, 0) & 0xFF, 0x40u);
}

// 480i: half the height from display_vram_top + field, every other line, then deinterlaced with that field.
TEST_F(GPUSWTest, Interlaced480CopiesOneFieldAndDeinterlaces)
{
  GPU_SW& sw = CreateSW();
  SetProgressive320();
  sw.gpustat |= (1u << 22) | (1u << 19);
  sw.crtc_state.display_vram_height = 480;
  sw.crtc_state.interlaced_field = 1;
  for (u32 r = 0; r < 6; r++)
    g_vram[(8 + r) * VRAM_WIDTH + 16] = static_cast<u16>(r + 1);

  // Disabled with line skip 0 leaves the copied field as the display.
  sw.UpdateDisplay();
  ASSERT_EQ(sw.display_texture, sw.GetUploadTexture());
  EXPECT_EQ(Upload().GetHeight(), 240);
  // RGB565 puts the red value in the top five bits.
  EXPECT_EQ(Upload().GetTexel(0, 0), 2u << 11);
  EXPECT_EQ(Upload().GetTexel(0, 1), 4u << 11);
  EXPECT_EQ(Upload().GetTexel(0, 2), 6u << 11);

  // Weave gets the field in its uniforms and doubles the height.
  GPUPipeline::GraphicsConfig config = {};
  sw.deinterlace_pipeline = device_->CreatePipeline(config, nullptr);
  g_settings.display_deinterlacing_mode = DisplayDeinterlacingMode::Weave;
  sw.UpdateDisplay();
  ASSERT_EQ(sw.display_texture, sw.deinterlace_texture.get());
  EXPECT_EQ(sw.display_view.height, 480);
  ASSERT_EQ(device_->last_uniforms.size(), 16u);
  u32 uniforms[4];
  std::memcpy(uniforms, device_->last_uniforms.data(), sizeof(uniforms));
  EXPECT_EQ(uniforms[0], 0u);
  EXPECT_EQ(uniforms[1], 0u);
  EXPECT_EQ(uniforms[2], 1u);
  EXPECT_EQ(uniforms[3], 0u);

  // A 240-line interlaced picture starts at display_vram_top whatever the field, with no line skip.
  sw.gpustat &= ~(1u << 19);
  g_settings.display_deinterlacing_mode = DisplayDeinterlacingMode::Disabled;
  sw.UpdateDisplay();
  EXPECT_EQ(Upload().GetHeight(), 240);
  EXPECT_EQ(Upload().GetTexel(0, 0), 1u << 11);
  EXPECT_EQ(Upload().GetTexel(0, 1), 2u << 11);
}

// A failed smoothing pass on an interlaced 24-bit picture leaves no display and skips deinterlacing.
TEST_F(GPUSWTest, FailedChromaSmoothingSkipsDeinterlacing)
{
  GPU_SW& sw = CreateSW();
  SetProgressive320();
  sw.gpustat |= (1u << 22) | (1u << 21);
  GPUPipeline::GraphicsConfig config = {};
  sw.deinterlace_pipeline = device_->CreatePipeline(config, nullptr);
  sw.chroma_smoothing_pipeline.reset();
  g_settings.display_deinterlacing_mode = DisplayDeinterlacingMode::Weave;
  g_settings.gpu_24bit_chroma_smoothing = true;
  sw.UpdateDisplay();
  EXPECT_EQ(sw.display_texture, nullptr);
  EXPECT_EQ(sw.deinterlace_texture, nullptr);
}

TEST_F(GPUSWTest, DisplayTextureIsReusedUntilSizeOrFormatChange)
{
  GPU_SW& sw = CreateSW();
  SetProgressive320();
  sw.UpdateDisplay();
  GPUTexture* first = sw.GetUploadTexture();
  const u32 created = device_->textures_created;
  sw.UpdateDisplay();
  EXPECT_EQ(sw.GetUploadTexture(), first);
  EXPECT_EQ(device_->textures_created, created);
  EXPECT_EQ(sw.GetDisplayTexture(320, 240, sw.GetDisplayFormat16()), first);
  EXPECT_EQ(sw.display_texture, first);

  // A new size clears the display texture before the old one goes back to the pool.
  GPUTexture* resized = sw.GetDisplayTexture(256, 240, sw.GetDisplayFormat16());
  ASSERT_NE(resized, nullptr);
  EXPECT_EQ(sw.display_texture, nullptr);
  EXPECT_EQ(resized->GetWidth(), 256);

  sw.SetDisplayTexture(resized, nullptr, 0, 0, 256, 240);
  GPUTexture* reformatted = sw.GetDisplayTexture(256, 240, Format::RGBA8);
  ASSERT_NE(reformatted, nullptr);
  EXPECT_EQ(reformatted->GetFormat(), Format::RGBA8);
  EXPECT_EQ(sw.display_texture, nullptr);
}

TEST_F(GPUSWTest, FailedTextureLogsAndClearsTheDisplay)
{
  GPU_SW& sw = CreateSW();
  SetProgressive320();
  sw.UpdateDisplay();
  ASSERT_NE(sw.display_texture, nullptr);

  ScopedLogRecorder log;
  device_->fail_create_texture = true;
  sw.crtc_state.display_vram_width = 256;
  sw.UpdateDisplay();
  EXPECT_EQ(sw.display_texture, nullptr);
  EXPECT_EQ(sw.GetUploadTexture(), nullptr);
  const auto msg = log.Find("Failed to create 256x240 3 texture");
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->channel, "GPU_SW");
  EXPECT_EQ(msg->level, LOGLEVEL_ERROR);
  EXPECT_FALSE(sw.CopyOut(0, 0, 0, 256, 240, 0, false));
}

// Changing the rasteriser replaces the back end after the old one finished its work.
TEST_F(GPUSWTest, FastRasterizerSettingReplacesTheBackend)
{
  g_settings.gpu_use_thread = true;
  GPU_SW& sw = CreateSW();
  sw.Reset(true);
  GPUBackend* old_backend = sw.backend.get();
  EXPECT_FALSE(sw.IsUsingPSXGPU());
  ASSERT_NE(sw.GetSWThread(), nullptr);

  // A fill in the ring of the threaded back end.
  sw.WriteRegister(0, 0x020000FFu);
  sw.WriteRegister(0, 0x00000000u);
  sw.WriteRegister(0, 0x00100010u);
  sw.drawing_area_changed = false;
  sw.UpdateCLUTIfNeeded(GPUTextureMode::Palette4Bit, GPUTexturePaletteReg{});
  ASSERT_TRUE(sw.IsCLUTValid());

  const Settings old_settings = g_settings;
  g_settings.gpu_use_software_fast_rasterizer = true;
  sw.UpdateSettings(old_settings);
  EXPECT_TRUE(sw.IsUsingPSXGPU());
  EXPECT_NE(sw.backend.get(), old_backend);
  EXPECT_NE(dynamic_cast<GPU_SW_Backend*>(sw.backend.get()), nullptr);
  EXPECT_EQ(g_vram[15 * VRAM_WIDTH + 15], 0x001Fu);
  EXPECT_TRUE(sw.drawing_area_changed);
  EXPECT_FALSE(sw.IsCLUTValid());
  EXPECT_NE(sw.GetSWThread(), nullptr);

  // UseThread only starts or stops the thread of the same back end.
  GPUBackend* backend = sw.backend.get();
  const Settings with_thread = g_settings;
  g_settings.gpu_use_thread = false;
  sw.UpdateSettings(with_thread);
  EXPECT_EQ(sw.backend.get(), backend);
  EXPECT_EQ(sw.GetSWThread(), nullptr);
  const Settings without_thread = g_settings;
  g_settings.gpu_use_thread = true;
  sw.UpdateSettings(without_thread);
  EXPECT_EQ(sw.backend.get(), backend);
  EXPECT_NE(sw.GetSWThread(), nullptr);
}

// States carry VRAM in the stream even when a host texture is offered, after the back end caught up.
TEST_F(GPUSWTest, DoStateSyncsAndCarriesVRAM)
{
  g_settings.gpu_use_thread = true;
  GPU_SW& sw = CreateSW();
  sw.Reset(true);
  sw.WriteRegister(0, 0x020000FFu);
  sw.WriteRegister(0, 0x00000000u);
  sw.WriteRegister(0, 0x00100010u);

  std::vector<u8> data(4 * 1024 * 1024);
  GPUTexture* host_texture = nullptr;
  {
    StateWrapper sw_write(std::span<u8>(data), StateWrapper::Mode::Write, System::SAVE_STATE_VERSION);
    ASSERT_TRUE(sw.DoState(sw_write, &host_texture, false));
    data.resize(sw_write.GetPosition());
  }
  EXPECT_GT(data.size(), VRAM_SIZE);

  std::memset(g_vram, 0, VRAM_SIZE);
  StateWrapper sw_read(std::span<const u8>(data), StateWrapper::Mode::Read, System::SAVE_STATE_VERSION);
  ASSERT_TRUE(sw.DoState(sw_read, &host_texture, false));
  EXPECT_EQ(g_vram[15 * VRAM_WIDTH + 15], 0x001Fu);
  EXPECT_EQ(host_texture, nullptr);
}

// A whole machine's state moves VRAM on the back end's thread while the other sections go on: the saved bytes are
// those of a save that waits first, queued draws included, and a load replaces VRAM drawn after it and then shows
// the loaded picture.
TEST_F(GPUSWTest, OverlappedStateTransferMatchesAWaitingOne)
{
  g_settings.gpu_use_thread = true;
  GPU_SW& sw = CreateSW();
  ASSERT_NE(sw.GetSWThread(), nullptr);
  sw.Reset(true);
  SetProgressive320();
  // Large fills keep the thread busy well past the save's start; the last one decides what the picture shows.
  const auto queue_fills = [&sw](u32 first_colour)
  {
    for (u32 i = 0; i < 24; i++)
    {
      sw.WriteRegister(0, 0x02000000u | ((first_colour + i * 0x050301u) & 0xFFFFFFu));
      sw.WriteRegister(0, 0x00000000u);
      sw.WriteRegister(0, 0x01FF03F0u);
      // The fill's drawing time is not waited for here: the next one is decoded at once.
      sw.pending_command_ticks = 0;
    }
  };
  queue_fills(0x102030u);

  const auto save = [&sw](bool overlapped)
  {
    std::vector<u8> data(4 * 1024 * 1024);
    if (overlapped)
      sw.BeginStateTransfer();
    StateWrapper writer(std::span<u8>(data), StateWrapper::Mode::Write, System::SAVE_STATE_VERSION);
    const bool saved = sw.DoState(writer, nullptr, false);
    if (overlapped)
      sw.FinishStateTransfer(saved);
    EXPECT_TRUE(saved);
    data.resize(writer.GetPosition());
    return data;
  };
  const std::vector<u8> overlapped = save(true);
  const std::vector<u8> waited = save(false);
  EXPECT_EQ(overlapped, waited);
  const std::vector<u16> saved_vram(g_vram, g_vram + VRAM_WIDTH * VRAM_HEIGHT);
  EXPECT_NE(saved_vram[240 * VRAM_WIDTH + 320], 0u);

  sw.UpdateDisplay();
  const u32 saved_texel = Upload().GetTexel(100, 100);

  // Another picture shown, and different draws still queued when the load starts.
  queue_fills(0x804020u);
  sw.UpdateDisplay();
  EXPECT_NE(Upload().GetTexel(100, 100), saved_texel);
  queue_fills(0x408020u);
  sw.BeginStateTransfer();
  StateWrapper reader(std::span<const u8>(overlapped), StateWrapper::Mode::Read, System::SAVE_STATE_VERSION);
  const bool loaded = sw.DoState(reader, nullptr, true);
  sw.FinishStateTransfer(loaded);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(std::memcmp(g_vram, saved_vram.data(), VRAM_SIZE), 0);
  EXPECT_EQ(Upload().GetTexel(100, 100), saved_texel);
}

} // namespace
