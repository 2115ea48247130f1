#include "core/gpu/gpu_sw_display.h"

#include "common/memory_settings_interface.h"

#include "util/gpu_device/gpu_device.h"

#include "core/gpu/gpu_sw.h"
#include "core/seams/pacing_doubles.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system_private.h"

#include "support/gpu_fixture.h"
#include "support/offscreen_gpu_device.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

// Five bits widened as a direct read of a 16-bit display texture gives them.
constexpr u32 Expand5(u32 c)
{
  return (c << 3) | (c >> 2);
}

// The software renderer on a machine without a device, taking its pictures on the CPU.
class GPUSWCPUDisplayTest : public GPUFixture
{
protected:
  void SetUp() override
  {
    Prepare();
    FillVRAM(0);
    CreateRenderer();
  }

  void TearDown() override
  {
    DestroyRenderer();
    Finish();
  }

  // The settings every case starts from, with VRAM kept for Finish.
  void Prepare()
  {
    GPUFixture::SetUp();
    g_settings.gpu_use_software_fast_rasterizer = false;
    g_settings.gpu_24bit_chroma_smoothing = false;
    g_settings.display_deinterlacing_mode = DisplayDeinterlacingMode::Disabled;
    m_saved.assign(g_vram, g_vram + VRAM_WIDTH * VRAM_HEIGHT);
  }

  // The renderer, as g_gpu, with its pictures taken on the CPU.
  void CreateRenderer()
  {
    GPU_SW::SetCPUDisplayEnabled(true);
    LinkSeams::pal_region = false;
    std::unique_ptr<GPU> gpu = GPU::CreateSoftwareRenderer();
    ASSERT_TRUE(gpu);
    m_sw.reset(static_cast<GPU_SW*>(gpu.release()));
    g_gpu = m_sw.get();
  }

  void DestroyRenderer()
  {
    g_gpu = nullptr;
    m_sw.reset();
  }

  void Finish()
  {
    GPU_SW::SetCPUDisplayEnabled(false);
    std::copy(m_saved.begin(), m_saved.end(), g_vram);
    GPUFixture::TearDown();
  }

  // Noise, different for each seed.
  static void FillVRAM(u32 seed)
  {
    for (u32 i = 0; i < VRAM_WIDTH * VRAM_HEIGHT; i++)
      g_vram[i] = static_cast<u16>((i + seed * 7919u) * 2654435761u >> 11);
  }

  static u8 Byte(u32 row, u32 offset) { return reinterpret_cast<const u8*>(&g_vram[row * VRAM_WIDTH])[offset]; }

  static u32 FromVRAM(u16 p)
  {
    return (Expand5(p & 31) << 16) | (Expand5((p >> 5) & 31) << 8) | Expand5((p >> 10) & 31);
  }

  // Shows a 15-bit progressive picture at (left, top) of VRAM.
  void Show(u32 left, u32 top, u32 width, u32 height)
  {
    m_sw->gpustat &= ~((1u << 23) | (1u << 22) | (1u << 21) | (1u << 19));
    GPU::CRTCState& cs = m_sw->crtc_state;
    cs.display_address_start = (left & VRAM_WIDTH_MASK) | ((top & VRAM_HEIGHT_MASK) << 10);
    cs.display_vram_left = static_cast<u16>(left);
    cs.display_vram_top = static_cast<u16>(top);
    cs.display_vram_width = static_cast<u16>(width);
    cs.display_vram_height = static_cast<u16>(height);
  }

  // The frame's picture made on the CPU.
  bool Read()
  {
    m_sw->UpdateDisplay();
    const GPUSWDisplay::Image& picture = m_sw->GetCPUPicture();
    m_out = picture.pixels;
    m_w = picture.width;
    m_h = picture.height;
    return !picture.IsEmpty();
  }

  std::vector<u16> m_saved;
  std::unique_ptr<GPU_SW> m_sw;
  std::vector<u32> m_out;
  u32 m_w = 0, m_h = 0;
};

// The displayed area as the renderer's copy-out takes it from VRAM, widened as a direct read of its display
// texture gives it.
TEST_F(GPUSWCPUDisplayTest, TheDisplayedAreaIsCopiedAsTheRendererCopiesIt)
{
  {
    SCOPED_TRACE("15-bit, running past the last column and row");
    Show(1020, 510, 8, 4);
    ASSERT_TRUE(Read());
    ASSERT_EQ(m_w, 8u);
    ASSERT_EQ(m_h, 4u);
    for (u32 y = 0; y < m_h; y++)
      for (u32 x = 0; x < m_w; x++)
        EXPECT_EQ(m_out[y * m_w + x], FromVRAM(g_vram[((510 + y) & 511) * VRAM_WIDTH + ((1020 + x) & 1023)])) << x << y;
  }

  {
    SCOPED_TRACE("24-bit from column 16 with 5 pixels skipped");
    // The picture starts at byte 2 * 16 + 3 * 5 = 47: the high byte of a halfword.
    Show(16 + 5, 3, 315, 2);
    m_sw->crtc_state.display_address_start = 16 | (3u << 10);
    m_sw->gpustat |= 1u << 21;
    ASSERT_TRUE(Read());
    ASSERT_EQ(m_w, 315u);
    ASSERT_EQ(m_h, 2u);
    for (u32 y = 0; y < m_h; y++)
    {
      for (u32 x = 0; x < m_w; x++)
      {
        const u32 o = 47 + 3 * x;
        EXPECT_EQ(m_out[y * m_w + x], (u32(Byte(3 + y, o)) << 16) | (u32(Byte(3 + y, o + 1)) << 8) | Byte(3 + y, o + 2))
            << x << "," << y;
      }
    }
  }

  {
    SCOPED_TRACE("24-bit wrapping at the end of the row");
    Show(1000 + 2, 0, 20, 1);
    m_sw->crtc_state.display_address_start = 1000;
    m_sw->gpustat |= 1u << 21;
    ASSERT_TRUE(Read());
    for (u32 x = 0; x < m_w; x++)
    {
      const u32 o = 2 * 1000 + 3 * 2 + 3 * x;
      EXPECT_EQ(m_out[x],
                (u32(Byte(0, o % 2048)) << 16) | (u32(Byte(0, (o + 1) % 2048)) << 8) | Byte(0, (o + 2) % 2048))
          << x;
    }
  }

  {
    SCOPED_TRACE("480-line interlaced, deinterlacing off: the current field at field height");
    Show(0, 0, 640, 480);
    m_sw->gpustat |= (1u << 19) | (1u << 22);
    m_sw->crtc_state.interlaced_field = 1;
    ASSERT_TRUE(Read());
    ASSERT_EQ(m_w, 640u);
    ASSERT_EQ(m_h, 240u);
    for (u32 y = 0; y < m_h; y += 37)
      for (u32 x = 0; x < m_w; x += 13)
        EXPECT_EQ(m_out[y * m_w + x], FromVRAM(g_vram[(2 * y + 1) * VRAM_WIDTH + x])) << x << "," << y;

    // Interlacing forced off shows every line.
    m_sw->force_progressive_scan = true;
    ASSERT_TRUE(Read());
    ASSERT_EQ(m_h, 480u);
    EXPECT_EQ(m_out[479 * m_w + 5], FromVRAM(g_vram[479 * VRAM_WIDTH + 5]));
    m_sw->force_progressive_scan = false;
  }

  {
    SCOPED_TRACE("nothing displayed, or the whole of VRAM");
    Show(0, 0, 320, 240);
    m_sw->gpustat |= 1u << 23;
    EXPECT_FALSE(Read());
    Show(0, 0, 0, 240);
    EXPECT_FALSE(Read());
    m_sw->gpustat |= 1u << 23;
    g_settings.debug_show_vram = true;
    ASSERT_TRUE(Read());
    ASSERT_EQ(m_w, 1024u);
    ASSERT_EQ(m_h, 512u);
    EXPECT_EQ(m_out[511 * 1024 + 1023], FromVRAM(g_vram[511 * VRAM_WIDTH + 1023]));
    g_settings.debug_show_vram = false;
  }

  {
    SCOPED_TRACE("off, a machine without a device makes no picture");
    GPU_SW::SetCPUDisplayEnabled(false);
    Show(0, 0, 320, 240);
    m_sw->ClearCPUDisplay();
    EXPECT_FALSE(Read());
  }
}

// The vector copies (AVX2, SSE2) give the pixels of the one-pixel-at-a-time copy, and that the pixels VRAM holds, over
// random VRAM, positions, skips, sizes and line steps, wrapping at the right and bottom edges; a blended field (which
// reads the 15-bit pixels kept beside the picture) agrees too.
TEST_F(GPUSWCPUDisplayTest, TheCopyFormsGiveTheSamePicture)
{
  u32 rng = 0x9E3779B9u;
  const auto next = [&rng]()
  {
    rng ^= rng << 13;
    rng ^= rng >> 17;
    rng ^= rng << 5;
    return rng;
  };
  for (u32 i = 0; i < VRAM_WIDTH * VRAM_HEIGHT; i++)
    g_vram[i] = static_cast<u16>(next());

  struct Case
  {
    u32 x, y, skip, w, h, line_skip;
    bool is_24bit;
  };
  std::vector<Case> cases = {
      {0, 0, 0, 1024, 512, 0, false}, {1017, 509, 0, 40, 7, 0, false}, {0, 0, 0, 682, 512, 0, true},
      {1000, 3, 2, 20, 2, 0, true},   {16, 0, 5, 315, 9, 1, true},     {700, 100, 0, 650, 3, 0, true},
      {0, 0, 0, 1, 1, 0, false},      {3, 3, 1, 1, 1, 0, true},
  };
  for (u32 i = 0; i < 200; i++)
  {
    const bool is_24bit = (next() & 1) != 0;
    cases.push_back({next() % VRAM_WIDTH, next() % VRAM_HEIGHT, next() % 4, 1 + next() % (is_24bit ? 700 : 1100),
                     1 + next() % 12, next() % 2, is_24bit});
  }

  const auto reference = [](const Case& c, u32 x, u32 y)
  {
    const u32 row = (c.y + (y << c.line_skip)) & VRAM_HEIGHT_MASK;
    if (!c.is_24bit)
      return FromVRAM(g_vram[row * VRAM_WIDTH + ((c.x + x) & VRAM_WIDTH_MASK)]);
    const u32 o = 2 * c.x + 3 * c.skip + 3 * x;
    return (u32(Byte(row, o % 2048)) << 16) | (u32(Byte(row, (o + 1) % 2048)) << 8) | Byte(row, (o + 2) % 2048);
  };

  using Form = GPUSWDisplay::CopyForm;
  const bool has_avx2 = GPUSWDisplay::SetCopyForm(Form::AVX2) == Form::AVX2;
  if (!has_avx2)
    std::fprintf(stderr, "the host has no AVX2: the AVX2 copy is not compared\n");
  for (const Case& c : cases)
  {
    SCOPED_TRACE(fmt::format("({}, {}) skip {} {}x{} line skip {} {}", c.x, c.y, c.skip, c.w, c.h, c.line_skip,
                             c.is_24bit ? "24-bit" : "15-bit"));
    GPUSWDisplay::SetCopyForm(Form::Scalar);
    GPUSWDisplay scalar;
    scalar.CopyOut(c.x, c.y, c.skip, c.w, c.h, c.line_skip, c.is_24bit);
    const GPUSWDisplay::Image& picture = scalar.GetPicture();
    ASSERT_EQ(picture.width, c.w);
    ASSERT_EQ(picture.height, c.h);
    for (u32 y = 0; y < c.h; y++)
      for (u32 x = 0; x < c.w; x++)
        ASSERT_EQ(picture.pixels[y * c.w + x], reference(c, x, y)) << x << "," << y;
    GPUSWDisplay scalar_blend;
    scalar_blend.CopyOut(c.x, c.y, c.skip, c.w, c.h, c.line_skip, c.is_24bit);
    scalar_blend.Deinterlace(DisplayDeinterlacingMode::Blend, 0, 1);

    for (const Form form : {Form::SSE2, Form::AVX2})
    {
      if (form == Form::AVX2 && !has_avx2)
        continue;
      SCOPED_TRACE(form == Form::AVX2 ? "AVX2" : "SSE2");
      ASSERT_EQ(GPUSWDisplay::SetCopyForm(form), form);
      GPUSWDisplay vector;
      vector.CopyOut(c.x, c.y, c.skip, c.w, c.h, c.line_skip, c.is_24bit);
      ASSERT_EQ(vector.GetPicture().pixels, picture.pixels);
      vector.Deinterlace(DisplayDeinterlacingMode::Blend, 0, 1);
      ASSERT_EQ(vector.GetPicture().pixels, scalar_blend.GetPicture().pixels);
    }
  }
  GPUSWDisplay::SetCopyForm(Form::AVX2);
}

// A picture left unmade while the host reads none changes no picture it reads: over frames of new VRAM, some unread
// and some of those asked for before the next frame, every picture read is the one of a run that made each frame's
// (deinterlacing's fields included); one asked for is made then.
TEST_F(GPUSWCPUDisplayTest, PicturesLeftUnreadChangeNoPictureRead)
{
  struct Mode
  {
    const char* name;
    bool is_24bit, interlaced, smoothed, whole_vram;
    DisplayDeinterlacingMode deinterlacing;
  };
  using DM = DisplayDeinterlacingMode;
  const Mode modes[] = {
      {"15-bit", false, false, false, false, DM::Disabled},
      {"24-bit, chroma smoothed", true, false, true, false, DM::Disabled},
      {"interlaced, shown as a field", false, true, false, false, DM::Disabled},
      {"interlaced, woven", false, true, false, false, DM::Weave},
      {"interlaced, blended", false, true, false, false, DM::Blend},
      {"interlaced, adaptive", false, true, false, false, DM::Adaptive},
      {"the whole of VRAM", false, false, false, true, DM::Disabled},
  };
  enum Frame : u32
  {
    READ,
    UNREAD,
    UNREAD_THEN_ASKED,
  };
  constexpr u32 FRAMES = 24;
  u32 rng = 0x2545F491u;
  for (const Mode& mode : modes)
  {
    SCOPED_TRACE(mode.name);
    g_settings.gpu_24bit_chroma_smoothing = mode.smoothed;
    g_settings.debug_show_vram = mode.whole_vram;
    g_settings.display_deinterlacing_mode = mode.deinterlacing;
    std::vector<Frame> kinds(FRAMES, READ);
    for (Frame& kind : kinds)
    {
      rng = rng * 1103515245u + 12345u;
      kind = static_cast<Frame>((rng >> 16) % 3);
    }

    std::vector<std::vector<u32>> pictures[2];
    for (u32 run = 0; run < 2; run++)
    {
      m_sw->ClearCPUDisplay();
      for (u32 frame = 0; frame < FRAMES; frame++)
      {
        FillVRAM(frame + 1);
        Show(16, 8, mode.interlaced ? 640 : 320, mode.interlaced ? 480 : 240);
        if (mode.is_24bit)
        {
          m_sw->crtc_state.display_address_start = 16 | (8u << 10);
          m_sw->gpustat |= 1u << 21;
        }
        if (mode.interlaced)
          m_sw->gpustat |= (1u << 19) | (1u << 22);
        m_sw->crtc_state.interlaced_field = static_cast<u8>(frame & 1u);

        const Frame kind = (run == 0) ? READ : kinds[frame];
        PacingDoubles::ScopedMachine machine;
        machine.frame_number = frame + 1;
        GPU_SW::SetCPUPicturesUnread(kind != READ);
        m_sw->UpdateDisplay();
        GPU_SW::SetCPUPicturesUnread(false);
        pictures[run].push_back((kind == UNREAD) ? std::vector<u32>() : m_sw->GetCPUPicture().pixels);
      }
    }

    for (u32 frame = 0; frame < FRAMES; frame++)
    {
      ASSERT_FALSE(pictures[0][frame].empty()) << frame;
      if (kinds[frame] != UNREAD)
        EXPECT_TRUE(pictures[1][frame] == pictures[0][frame]) << "frame " << frame << ", kind " << kinds[frame];
    }
  }
  g_settings.gpu_24bit_chroma_smoothing = false;
  g_settings.debug_show_vram = false;
  g_settings.display_deinterlacing_mode = DisplayDeinterlacingMode::Disabled;
}

// Run ahead by one, each shown frame n + 1 follows a state load taken after frame n - 1 (whose update stores a field of
// frame n, the state's frame number, from the VRAM of n - 1) and the hidden frame n: every deinterlacing mode shows
// the picture of the plain run, since a field stored for a frame drops the kept fields of that frame and later ones.
TEST_F(GPUSWCPUDisplayTest, RunAheadShowsThePlainRunsDeinterlacedPictures)
{
  constexpr u32 W = 64, H = 24, FRAMES = 12;
  const auto field_of = [&](GPUSWDisplay* display, DisplayDeinterlacingMode mode, u32 vram_frame, u32 frame)
  {
    FillVRAM(vram_frame);
    // Only the rows of odd fields change, as in the fault seen: still rows and moving ones side by side.
    if ((vram_frame & 1) == 0)
      FillVRAM(0);
    display->CopyOut(16, 8, 0, W, H, 0, false);
    display->Deinterlace(mode, frame & 1u, frame);
    return display->GetPicture().pixels;
  };
  for (const DisplayDeinterlacingMode mode :
       {DisplayDeinterlacingMode::Weave, DisplayDeinterlacingMode::Blend, DisplayDeinterlacingMode::Adaptive})
  {
    SCOPED_TRACE(Settings::GetDisplayDeinterlacingModeName(mode));
    GPUSWDisplay plain, ahead;
    std::vector<std::vector<u32>> plain_pictures;
    for (u32 frame = 1; frame <= FRAMES + 1; frame++)
      plain_pictures.push_back(field_of(&plain, mode, frame, frame));

    field_of(&ahead, mode, 1, 1);
    u32 differing = 0;
    for (u32 n = 2; n <= FRAMES; n++)
    {
      field_of(&ahead, mode, n - 1, n);
      field_of(&ahead, mode, n, n);
      differing += (field_of(&ahead, mode, n + 1, n + 1) != plain_pictures[n]);
    }
    EXPECT_EQ(differing, 0u);
  }
}

// The system makes no device for the software renderer of a host that takes its pictures on the CPU, chroma
// smoothing or not, unless a post-processing chain draws on one; without that host it always does.
TEST_F(GPUSWCPUDisplayTest, PostProcessingNeedsADevice)
{
  MemorySettingsInterface settings;
  const bool install = !Host::Internal::GetBaseSettingsLayer();
  if (install)
    Host::Internal::SetBaseSettingsLayer(&settings);
  SettingsInterface& si = *Host::Internal::GetBaseSettingsLayer();
  si.SetBoolValue("PostProcessing", "Enabled", false);
  si.SetBoolValue("InternalPostProcessing", "Enabled", false);

  EXPECT_FALSE(System::SoftwareRendererNeedsDevice());
  g_settings.gpu_24bit_chroma_smoothing = true;
  EXPECT_FALSE(System::SoftwareRendererNeedsDevice());
  g_settings.gpu_24bit_chroma_smoothing = false;
  for (const char* section : {"PostProcessing", "InternalPostProcessing"})
  {
    si.SetBoolValue(section, "Enabled", true);
    EXPECT_TRUE(System::SoftwareRendererNeedsDevice()) << section;
    si.SetBoolValue(section, "Enabled", false);
  }
  GPU_SW::SetCPUDisplayEnabled(false);
  EXPECT_TRUE(System::SoftwareRendererNeedsDevice());

  si.DeleteValue("PostProcessing", "Enabled");
  si.DeleteValue("InternalPostProcessing", "Enabled");
  if (install)
    Host::Internal::ClearBaseSettingsLayer();
}

// The pictures of a real device's display path and those made on the CPU, frame after frame through the same
// renderer: identical, with every deinterlacing mode's history.
class GPUSWCPUDisplayDeviceTest : public GPUSWCPUDisplayTest, public ::testing::WithParamInterface<RenderAPI>
{
protected:
  void SetUp() override
  {
    Prepare();
    ASSERT_TRUE(CreateOffscreenGPUDevice(GetParam()));
    CreateRenderer();
  }

  void TearDown() override
  {
    DestroyRenderer();
    DestroyOffscreenGPUDevice();
    Finish();
  }

  void Apply(DisplayDeinterlacingMode mode)
  {
    const Settings old_settings = g_settings;
    g_settings.display_deinterlacing_mode = mode;
    m_sw->UpdateSettings(old_settings);
  }

  // One frame both ways: through the device, then with the device put aside. The CPU's chroma smoothing takes the
  // steps of the core's own device, Vulkan; OpenGL's shader compiler orders the pass's sums otherwise (an
  // interpolation as a + t(b - a), dot products from the right), so there a channel near a half may round the other
  // way: by one, in a few pixels of a hundred thousand.
  void ExpectSameFrame(const char* what)
  {
    const bool near = GetParam() == RenderAPI::OpenGL && g_settings.gpu_24bit_chroma_smoothing &&
                      (m_sw->gpustat & (1u << 21)) != 0 && !g_settings.debug_show_vram;
    SCOPED_TRACE(what);
    std::vector<u32> device_pixels;
    u32 dw = 0, dh = 0;
    m_sw->UpdateDisplay();
    const bool device_ok = ReadDevicePicture(&device_pixels, &dw, &dh);

    std::unique_ptr<GPUDevice> device = std::move(g_gpu_device);
    const bool cpu_ok = Read();
    g_gpu_device = std::move(device);

    ASSERT_EQ(cpu_ok, device_ok);
    if (!device_ok)
      return;
    ASSERT_EQ(m_w, dw);
    ASSERT_EQ(m_h, dh);
    u32 wrong = 0, off_by_one = 0;
    for (u32 i = 0; i < dw * dh; i++)
    {
      if (m_out[i] == device_pixels[i])
        continue;
      bool within_one = true;
      for (u32 shift = 0; shift < 24; shift += 8)
      {
        const s32 diff =
            static_cast<s32>((m_out[i] >> shift) & 0xFFu) - static_cast<s32>((device_pixels[i] >> shift) & 0xFFu);
        within_one &= (diff >= -1 && diff <= 1);
      }
      if (near && within_one)
      {
        off_by_one++;
        continue;
      }
      if (wrong++ < 8)
      {
        ADD_FAILURE() << "pixel " << (i % dw) << "," << (i / dw) << ": " << std::hex << m_out[i] << " on the CPU, "
                      << device_pixels[i] << " on the device";
      }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_LE(off_by_one, dw * dh / 10000 + 1);
  }

  // The display texture read back as the frontend takes it, in XRGB8888.
  bool ReadDevicePicture(std::vector<u32>* out, u32* width, u32* height)
  {
    std::vector<u32> texels;
    u32 stride = 0;
    GPUTexture::Format format = GPUTexture::Format::Unknown;
    if (!m_sw->ReadDisplayTexture(&texels, &stride, width, height, &format))
      return false;
    out->resize(*width * *height);
    const u8* rows = reinterpret_cast<const u8*>(texels.data());
    for (u32 y = 0; y < *height; y++)
    {
      for (u32 x = 0; x < *width; x++)
      {
        u32 xrgb;
        if (format == GPUTexture::Format::RGBA8)
        {
          u32 v;
          std::memcpy(&v, rows + y * stride + x * 4, 4);
          xrgb = ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
        }
        else
        {
          // The renderer's RGB565: VRAM's five green bits above a zero bit.
          EXPECT_EQ(format, GPUTexture::Format::RGB565);
          u16 v;
          std::memcpy(&v, rows + y * stride + x * 2, 2);
          xrgb = (Expand5((v >> 11) & 31) << 16) | (Expand5((v >> 6) & 31) << 8) | Expand5(v & 31);
        }
        (*out)[y * *width + x] = xrgb;
      }
    }
    return true;
  }

  // VRAM for the frame: the left half the same in every frame, the right half new each time.
  static void FillFrame(u32 frame)
  {
    FillVRAM(0);
    for (u32 y = 0; y < VRAM_HEIGHT; y++)
      for (u32 x = VRAM_WIDTH / 2; x < VRAM_WIDTH; x++)
        g_vram[y * VRAM_WIDTH + x] = static_cast<u16>(((y * VRAM_WIDTH + x) ^ (frame * 40503u)) * 2654435761u >> 9);
  }

  void SetChromaSmoothing(bool on)
  {
    const Settings old_settings = g_settings;
    g_settings.gpu_24bit_chroma_smoothing = on;
    m_sw->UpdateSettings(old_settings);
  }

  // A 24-bit picture of 4x4-pixel blocks in flat colours whose channels take one of levels values, as a video's
  // blocks: smoothing their edges averages few distinct values, so halves come up often.
  static void FillBlocks(u32 seed, u32 levels)
  {
    u8* bytes = reinterpret_cast<u8*>(g_vram);
    for (u32 y = 0; y < VRAM_HEIGHT; y++)
    {
      for (u32 x = 0; x < VRAM_WIDTH * 2; x++)
      {
        const u32 block = ((y / 4) * 1024 + (x / 12)) * 3 + (x % 3) + seed * 7919u;
        bytes[y * VRAM_WIDTH * 2 + x] = static_cast<u8>((((block * 2654435761u) >> 16) % levels) * 255 / (levels - 1));
      }
    }
  }

  // Interlaced fields, alternating, over a picture that is partly still and partly moving.
  void RunFields(u32 count, bool is_24bit, bool lines_480)
  {
    for (u32 n = 0; n < count; n++)
    {
      FillFrame(n);
      Show(is_24bit ? 300 : 200, 4, is_24bit ? 400 : 640, lines_480 ? 480 : 240);
      m_sw->gpustat |= (1u << 22) | (lines_480 ? (1u << 19) : 0u) | (is_24bit ? (1u << 21) : 0u);
      m_sw->crtc_state.interlaced_field = static_cast<u8>(n & 1);
      PacingDoubles::ScopedMachine machine;
      machine.frame_number = m_frame++;
      ExpectSameFrame(fmt::format("field {}", n).c_str());
    }
  }

  // The frame number of the next field: fields are kept by frame.
  u32 m_frame = 1;

  ScopedVulkanValidationWatcher m_watcher;
};

TEST_P(GPUSWCPUDisplayDeviceTest, ProgressivePictures)
{
  FillVRAM(3);
  Show(1000, 500, 320, 240);
  ExpectSameFrame("15-bit wrapping");
  Show(13, 7, 368, 240);
  m_sw->crtc_state.display_address_start = 10 | (7 << 10);
  m_sw->gpustat |= 1u << 21;
  ExpectSameFrame("24-bit");
  Show(1003, 0, 301, 63);
  m_sw->crtc_state.display_address_start = 1000;
  m_sw->gpustat |= 1u << 21;
  ExpectSameFrame("24-bit odd size, wrapping");
  g_settings.debug_show_vram = true;
  ExpectSameFrame("all of VRAM");
  g_settings.debug_show_vram = false;
  m_sw->gpustat |= 1u << 23;
  ExpectSameFrame("nothing displayed");
}

TEST_P(GPUSWCPUDisplayDeviceTest, InterlacedPicturesInEveryDeinterlacingMode)
{
  for (const DisplayDeinterlacingMode mode : {DisplayDeinterlacingMode::Disabled, DisplayDeinterlacingMode::Weave,
                                              DisplayDeinterlacingMode::Blend, DisplayDeinterlacingMode::Adaptive})
  {
    SCOPED_TRACE(Settings::GetDisplayDeinterlacingModeName(mode));
    Apply(mode);
    RunFields(6, false, true);
    RunFields(2, false, false);
    RunFields(5, true, true);
    // An interlaced display switched off (GP1 03) and on again starts without history.
    m_sw->WriteRegister(4, 0x03000001);
    RunFields(3, false, true);
  }
}

// Chroma smoothing on the CPU takes the same float steps as the device's pass, so even the channels that land on a
// half round alike: progressive and interlaced 24-bit pictures, deinterlaced in every mode, and 15-bit pictures,
// which are not smoothed.
TEST_P(GPUSWCPUDisplayDeviceTest, ChromaSmoothedPictures)
{
  SetChromaSmoothing(true);
  const auto show_24bit = [&](u32 left, u32 top, u32 width, u32 height)
  {
    Show(left, top, width, height);
    m_sw->crtc_state.display_address_start = left & VRAM_WIDTH_MASK;
    m_sw->gpustat |= 1u << 21;
  };

  FillVRAM(5);
  show_24bit(0, 0, 640, 480);
  ExpectSameFrame("noise, 640x480");
  {
    // Smoothing changes the colour of nearly every pixel of noise.
    GPUSWDisplay plain;
    plain.CopyOut(0, 0, 0, 640, 480, 0, true);
    u32 changed = 0;
    for (u32 i = 0; i < 640 * 480; i++)
      changed += (plain.GetPicture().pixels[i] != m_out[i]);
    EXPECT_GT(changed, 640u * 480u * 9 / 10);
  }
  show_24bit(1000, 300, 333, 241);
  ExpectSameFrame("noise, odd size, wrapping");
  show_24bit(7, 11, 1, 1);
  ExpectSameFrame("one pixel");
  for (const u32 levels : {2u, 5u, 17u, 256u})
  {
    FillBlocks(levels, levels);
    show_24bit(0, 0, 640, 480);
    ExpectSameFrame(fmt::format("blocks of {} levels", levels).c_str());
  }
  FillVRAM(6);
  Show(0, 0, 320, 240);
  ExpectSameFrame("15-bit");

  for (const DisplayDeinterlacingMode mode : {DisplayDeinterlacingMode::Disabled, DisplayDeinterlacingMode::Weave,
                                              DisplayDeinterlacingMode::Blend, DisplayDeinterlacingMode::Adaptive})
  {
    SCOPED_TRACE(Settings::GetDisplayDeinterlacingModeName(mode));
    Apply(mode);
    RunFields(4, true, true);
    RunFields(2, true, false);
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, GPUSWCPUDisplayDeviceTest, ::testing::ValuesIn(OffscreenRenderAPIs()),
                         OffscreenRenderAPIName);

} // namespace
