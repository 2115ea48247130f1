// The border overlay over pictures the tests make: the game area found from the centre, its place in windows of two
// shapes, the failures and their one log line per setting, the drawing into the background list, and the game
// rectangle read from another thread while the setting changes.

#include "core/ui/border_overlay.h"

#include "util/gpu_device/gpu_device.h"
#include "util/image.h"

#include "core/gpu/gpu.h"
#include "core/system/settings.h"

#include "support/fake_gpu_device.h"
#include "support/gpu_fixture.h"
#include "support/imgui_frame.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <cfloat>
#include <functional>
#include <string>
#include <thread>

namespace
{
constexpr u32 OPAQUE = 0xFF202020u;
constexpr u32 CLEAR = 0x00000000u;

// A picture of opaque pixels with the pixels the predicate names transparent.
std::string WriteBorder(const TempDir& dir, const char* name, u32 width, u32 height,
                        const std::function<bool(u32 x, u32 y)>& transparent)
{
  std::vector<u32> pixels(width * height);
  for (u32 y = 0; y < height; y++)
  {
    for (u32 x = 0; x < width; x++)
      pixels[y * width + x] = transparent(x, y) ? CLEAR : OPAQUE;
  }
  const std::string path = dir.Join(name);
  EXPECT_TRUE(RGBA8Image(width, height, std::move(pixels)).SaveToFile(path.c_str(), 100));
  return path;
}

bool Inside(u32 x, u32 y, u32 left, u32 top, u32 right, u32 bottom)
{
  return x >= left && x <= right && y >= top && y <= bottom;
}

struct Rect
{
  s32 left, top, right, bottom;
  bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rect& r)
{
  return os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

Rect ScreenRect(s32 width, s32 height)
{
  const GSVector4i r = BorderOverlay::GetScreenRect(width, height);
  return Rect{r.left, r.top, r.right, r.bottom};
}

class BorderOverlayTest : public ::testing::Test
{
protected:
  void SetUp() override { m_saved = g_settings.display_border_overlay; }

  void TearDown() override
  {
    Apply("");
    g_settings.display_border_overlay = m_saved;
  }

  static void Apply(const std::string& path)
  {
    g_settings.display_border_overlay = path;
    BorderOverlay::Update();
  }

  // The 1920x1080 border with a transparent middle from (240, 60) to (1679, 1019).
  std::string FrameBorder(const char* name = "b.png")
  {
    return WriteBorder(m_dir, name, 1920, 1080, [](u32 x, u32 y) { return Inside(x, y, 240, 60, 1679, 1019); });
  }

  TempDir m_dir;
  std::string m_saved;
  ScopedLogLevel m_level{LOGLEVEL_INFO};
};

} // namespace

TEST_F(BorderOverlayTest, TheGameAreaIsPlacedInTheFittedPicture)
{
  const std::string path = FrameBorder();
  ScopedLogRecorder log;
  Apply(path);
  const auto msg = log.Find("Border overlay 'b.png': 1920x1080, game area 240,60 to 1680,1020.");
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->channel, "BorderOverlay");
  EXPECT_EQ(ScreenRect(1280, 720), (Rect{160, 40, 1120, 680}));
  EXPECT_EQ(ScreenRect(1280, 1024), (Rect{160, 192, 1120, 832}));
}

TEST_F(BorderOverlayTest, PicturesWithoutAUsableMiddleGiveTheWholeWindow)
{
  // Alpha 128 counts as opaque.
  const std::string centre = m_dir.Join("c.png");
  {
    std::vector<u32> pixels(64 * 64, CLEAR);
    pixels[32 * 64 + 32] = 0x80FFFFFFu;
    ASSERT_TRUE(RGBA8Image(64, 64, std::move(pixels)).SaveToFile(centre.c_str(), 100));
  }
  ScopedLogRecorder log;
  Apply(centre);
  const auto msg = log.Find("Border overlay 'c.png' has no transparent area in its middle for the game.");
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->level, LOGLEVEL_ERROR);
  EXPECT_EQ(msg->function, "LoadLayout");
  EXPECT_EQ(ScreenRect(1280, 720), (Rect{0, 0, 1280, 720}));

  // An unreadable file: one error per change of the setting, not one per frame.
  const std::string missing = m_dir.Join("x.png");
  Apply(missing);
  Apply(missing);
  BorderOverlay::Update();
  size_t errors = 0;
  for (const ScopedLogRecorder::Message& m : log.GetMessages())
    errors += (m.text == "Failed to load border overlay 'x.png'.") ? 1 : 0;
  EXPECT_EQ(errors, 1u);
  EXPECT_EQ(ScreenRect(800, 600), (Rect{0, 0, 800, 600}));
  Apply("");
  Apply(missing);
  errors = 0;
  for (const ScopedLogRecorder::Message& m : log.GetMessages())
    errors += (m.text == "Failed to load border overlay 'x.png'.") ? 1 : 0;
  EXPECT_EQ(errors, 2u);
}

TEST_F(BorderOverlayTest, OnlyTheCentreRowAndColumnAreMeasured)
{
  struct Case
  {
    const char* name;
    std::function<bool(u32, u32)> transparent;
    Rect layout_in_window; // a 200x100 picture in a 200x100 window: image pixels
  };
  const Case cases[] = {
      // A cross: the row spans x 20..179 at y 40..59, the column y 10..89 at x 90..109.
      {"cross.png", [](u32 x, u32 y) { return Inside(x, y, 20, 40, 179, 59) || Inside(x, y, 90, 10, 109, 89); },
       Rect{20, 10, 180, 90}},
      // An L whose corner lies at the centre: the arm to the right and the arm downwards.
      {"l.png", [](u32 x, u32 y) { return Inside(x, y, 100, 30, 189, 50) || Inside(x, y, 90, 50, 110, 95); },
       Rect{90, 30, 190, 96}},
  };
  for (const Case& c : cases)
  {
    Apply(WriteBorder(m_dir, c.name, 200, 100, c.transparent));
    EXPECT_EQ(ScreenRect(200, 100), c.layout_in_window) << c.name;
  }
}

TEST_F(BorderOverlayTest, TheSamePathIsNotReloadedButAChangeAndBackIs)
{
  const std::string path = FrameBorder();
  ScopedLogRecorder log;
  const auto loads = [&log]()
  {
    size_t n = 0;
    for (const ScopedLogRecorder::Message& m : log.GetMessages())
      n += m.text.starts_with("Border overlay 'b.png': ") ? 1 : 0;
    return n;
  };
  Apply(path);
  Apply(path);
  EXPECT_EQ(loads(), 1u);
  Apply(FrameBorder("other.png"));
  Apply(path);
  EXPECT_EQ(loads(), 2u);

  // No border, and nothing logged for it.
  const size_t before = log.GetMessages().size();
  Apply("");
  EXPECT_EQ(log.GetMessages().size(), before);
  EXPECT_EQ(ScreenRect(1280, 720), (Rect{0, 0, 1280, 720}));
}

TEST_F(BorderOverlayTest, ThePictureFillsTheFittedRectangleOfTheBackgroundList)
{
  auto device = std::make_unique<FakeGPUDevice>();
  ASSERT_TRUE(device->Create("", "", 18, false, GPUVSyncMode::FIFO, false, false, std::nullopt, 0, nullptr));
  g_gpu_device = std::move(device);
  Apply(FrameBorder());

  {
    HeadlessImGuiContext ctx(1280.0f, 1024.0f);
    ctx.BeginFrame();
    BorderOverlay::Draw();
    const ImDrawList& dl = *ImGui::GetBackgroundDrawList();
    ASSERT_EQ(dl.VtxBuffer.Size, 4);
    float min_x = FLT_MAX, min_y = FLT_MAX, max_x = -FLT_MAX, max_y = -FLT_MAX;
    for (const ImDrawVert& v : dl.VtxBuffer)
    {
      min_x = std::min(min_x, v.pos.x);
      min_y = std::min(min_y, v.pos.y);
      max_x = std::max(max_x, v.pos.x);
      max_y = std::max(max_y, v.pos.y);
      EXPECT_EQ(v.col, IM_COL32_WHITE);
    }
    EXPECT_FLOAT_EQ(min_x, 0.0f);
    EXPECT_FLOAT_EQ(min_y, 152.0f);
    EXPECT_FLOAT_EQ(max_x, 1280.0f);
    EXPECT_FLOAT_EQ(max_y, 872.0f);
    // Drawn with the picture's own texture.
    ImTextureID texture = nullptr;
    for (const ImDrawCmd& cmd : dl.CmdBuffer)
    {
      if (cmd.ElemCount > 0)
        texture = cmd.TextureId;
    }
    EXPECT_NE(texture, nullptr);
    ctx.EndFrame();

    // Without a border nothing is drawn.
    Apply("");
    ctx.BeginFrame();
    BorderOverlay::Draw();
    EXPECT_EQ(ImGui::GetBackgroundDrawList()->VtxBuffer.Size, 0);
    ctx.EndFrame();
  }
  g_gpu_device.reset();
}

TEST_F(BorderOverlayTest, GetScreenRectFromAnotherThreadWhileTheSettingChanges)
{
  // A small picture, so that a thousand loads stay quick.
  const std::string path =
      WriteBorder(m_dir, "small.png", 192, 108, [](u32 x, u32 y) { return Inside(x, y, 24, 6, 167, 101); });
  Apply(path);
  const Rect bordered = ScreenRect(1280, 720);
  Apply("");
  const Rect whole{0, 0, 1280, 720};
  ASSERT_NE(bordered, whole);

  ScopedLogLevel quiet(LOGLEVEL_NONE);
  std::atomic_bool done{false};
  std::atomic<u32> bad{0};
  std::atomic<u32> reads{0};
  std::thread reader(
      [&]()
      {
        while (!done.load(std::memory_order_acquire))
        {
          const Rect r = ScreenRect(1280, 720);
          if (r != whole && r != bordered)
            bad.fetch_add(1);
          reads.fetch_add(1);
        }
      });
  for (int i = 0; i < 1000; i++)
    Apply((i % 2) ? std::string() : path);
  done.store(true, std::memory_order_release);
  reader.join();
  EXPECT_EQ(bad.load(), 0u);
  EXPECT_GT(reads.load(), 0u);
}

TEST_F(BorderOverlayTest, TheDisplayPlacesTheGameInsideTheGameRectangle)
{
  auto device = std::make_unique<FakeGPUDevice>();
  device->MutableWindowInfo().width = 1280;
  device->MutableWindowInfo().height = 720;
  g_gpu_device = std::move(device);
  Apply(FrameBorder());

  // The display code asks the overlay for the screen: the game rectangle, 960 x 640 at (160, 40).
  const GPU::DisplayState ds = NTSC320DisplayState();
  GSVector4i display_rect, draw_rect, inner_display, inner_draw;
  GPU::CalculateWindowDrawRect(ds, &display_rect, &draw_rect);
  GPU::CalculateDrawRect(ds, 960, 640, false, true, &inner_display, &inner_draw);
  EXPECT_TRUE(display_rect == inner_display.add32(GSVector2i(160, 40)));
  EXPECT_TRUE(draw_rect == inner_draw.add32(GSVector2i(160, 40)));
  EXPECT_GE(draw_rect.left, 160);
  EXPECT_GE(draw_rect.top, 40);
  EXPECT_LE(draw_rect.right, 1120);
  EXPECT_LE(draw_rect.bottom, 680);
  g_gpu_device.reset();
}
