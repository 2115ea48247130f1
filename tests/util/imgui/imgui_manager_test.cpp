// The UI manager over the fake device: fonts and scale, the on-screen message queue as it lands in the frame's
// foreground draw list, input forwarding and the software cursors.

#include "util/imgui/imgui_manager.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/timer.h"

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/vulkan/vulkan_device.h"
#include "util/image.h"
#include "util/input/input_manager.h"
#include "util/seams/input_seams.h"

#include "core/system/emu_folders.h"

#include "support/built_ui_resources.h"
#include "support/fake_gpu_device.h"
#include "support/log_recorder.h"
#include "support/osd_recorder.h"
#include "support/temp_dir.h"
#include "support/ui_fonts.h"
#include "support/vulkan_device_access.h"
#include "support/vulkan_test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace
{

// Checks the UI manager by what it leaves behind: vertices in the foreground draw list, events in
// ImGui's input queue, font sizes, and counters on a fake device. Time comes from this tick value
// instead of the real clock, so fades, slides and expiry can be tested at exact moments. A test
// usually starts device and manager, posts messages or sets cursors, and then draws a frame, which
// collects the shapes and opens the next one. The manager's settings, messages and cursors outlive
// a single test, so the fixture resets them. Two tests render on a real Vulkan driver or scan the
// program's own sources.
u64 s_now = 0;
// Installed as the manager's tick source. It moves only when a test sets the time, so two frames
// in a row can see the very same moment.
u64 TestTicks()
{
  return s_now;
}

// One message box as drawn: its filled rectangle and opacity.
struct Box
{
  float x0, y0, x1, y1;
  // The opacity as 0 to 255, taken from the first vertex of the box.
  u32 alpha;
};

class ImGuiManagerTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_saved_resources = EmuFolders::Resources;
    WriteTestUIFonts(m_dir.Join("resources"));
    EmuFolders::Resources = m_dir.Join("resources");

    // The clock is set before it is installed, so the manager never reads a time left over from an
    // earlier test.
    SetTime(0.0);
    ImGuiManager::SetTickSourceForTest(&TestTicks);
  }

  void TearDown() override
  {
    // The manager's textures need the device, so it is shut down before the device goes. The calls
    // after it reset what a shut-down leaves in place, such as cursor slots, messages, the sink
    // and the chosen font.
    ImGuiManager::Shutdown();
    for (u32 i = 0; i < ImGuiManager::MAX_SOFTWARE_CURSORS; i++)
      ImGuiManager::ClearSoftwareCursor(i);
    Host::ClearOSDMessages();
    ImGuiManager::SetShowOSDMessages(true);
    ImGuiManager::SetOSDMessageSink(nullptr);
    ImGuiManager::SetTickSourceForTest(nullptr);
    ImGuiManager::SetFontPathAndRange(std::string(), {});
    g_gpu_device.reset();
    EmuFolders::Resources = m_saved_resources;
  }

  // Seconds on the queue's clock, from an origin well past zero.
  static void SetTime(double seconds) { s_now = Common::Timer::ConvertSecondsToValue(100.0 + seconds); }

  // The default window is far taller than a real one because boxes below its bottom edge are not
  // drawn, and some tests count hundreds. The call list is emptied so that a test sees only the
  // calls made after creation.
  FakeGPUDevice* MakeDevice(u32 width = 1280, u32 height = 40000, float scale = 1.0f)
  {
    auto device = std::make_unique<FakeGPUDevice>();
    FakeGPUDevice* ret = device.get();
    g_gpu_device = std::move(device);
    EXPECT_TRUE(ret->Create("", "", 18, false, GPUVSyncMode::FIFO, false, false, std::nullopt, 0, nullptr));
    ret->MutableWindowInfo().width = width;
    ret->MutableWindowInfo().height = height;
    ret->MutableWindowInfo().scale = scale;
    ret->calls.clear();
    return ret;
  }

  // The scale goes to the manager and not to the window, which keeps a scale of 1.
  FakeGPUDevice* Start(float scale = 1.0f, u32 width = 1280, u32 height = 40000)
  {
    FakeGPUDevice* device = MakeDevice(width, height);
    Error error;
    EXPECT_TRUE(ImGuiManager::Initialize(scale, true, &error)) << error.GetDescription();
    // Plain fills keep one vertex per corner point, so each box's rectangle is its vertices' bounds.
    ImGui::GetStyle().AntiAliasedFill = false;
    ImGui::GetStyle().AntiAliasedLines = false;
    // ImGui copies the anti-aliasing settings into its draw lists when a frame begins, so the
    // changes above only count from the next frame on.
    NextFrame();
    return device;
  }

  // Ends the open frame as a presentation does and opens the next.
  static void NextFrame()
  {
    // Render closes the open frame, which has to happen before another one may begin.
    ImGui::Render();
    ImGuiManager::NewFrame();
  }

  // The message boxes of one frame at the given time.
  static std::vector<Box> DrawMessages(double seconds)
  {
    SetTime(seconds);
    ImGuiManager::RenderOSDMessages();
    // The boxes are copied out before the next frame starts, because that resets the foreground
    // draw list.
    std::vector<Box> boxes = FindBoxes(*ImGui::GetForegroundDrawList());
    NextFrame();
    return boxes;
  }

  // Finds boxes by their background colour, whatever its opacity. Each unbroken run of vertices in
  // that colour is one box, and the text drawn after it ends the run. Boxes come out in drawing
  // order, which is top to bottom.
  static std::vector<Box> FindBoxes(const ImDrawList& dl)
  {
    std::vector<Box> boxes;
    bool in_box = false;
    for (const ImDrawVert& v : dl.VtxBuffer)
    {
      if ((v.col & ~IM_COL32_A_MASK) != IM_COL32(0x21, 0x21, 0x21, 0))
      {
        in_box = false;
        continue;
      }
      // A new box starts with inverted bounds, so its first vertex sets all four sides.
      if (!in_box)
        boxes.push_back({FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, v.col >> IM_COL32_A_SHIFT});
      in_box = true;
      Box& b = boxes.back();
      b.x0 = std::min(b.x0, v.pos.x);
      b.y0 = std::min(b.y0, v.pos.y);
      b.x1 = std::max(b.x1, v.pos.x);
      b.y1 = std::max(b.y1, v.pos.y);
    }
    return boxes;
  }

  // The width of a one-line box for the text at scale 1.
  static float BoxWidth(const char* text)
  {
    // Mirrors the layout being tested: text wraps at the window width less 36, which is 1244 for a
    // 1280 pixel window, and the box is 16 pixels wider than the text. Needs a running manager for
    // the font.
    ImFont* font = ImGuiManager::GetStandardFont();
    const float wrap = ImGuiManager::GetWindowWidth() - 36.0f;
    return font->CalcTextSizeA(font->FontSize, FLT_MAX, wrap, text).x + 16.0f;
  }

  // Events wait in this internal queue until the next frame applies them, so a test can look at
  // them right after the call that made them.
  static ImVector<ImGuiInputEvent>& InputQueue() { return ImGui::GetCurrentContext()->InputEventsQueue; }

  TempDir m_dir;
  std::string m_saved_resources;
};

//////////////////////////////////////////////////////////////////////////
// Frames
//////////////////////////////////////////////////////////////////////////

// The code points of the string literals in a source file, in the blocks the icon and button faces cover: the
// private use area, arrows up to dingbats, and the full-width forms. Escapes (\uXXXX, \UXXXXXXXX, UTF-8 as \xHH
// bytes) and raw UTF-8 both count; comments and character literals do not.
std::set<u32> IconCodePointsOfSource(const std::string& text)
{
  std::set<u32> ret;
  // Code points outside these blocks, such as accented letters in ordinary text, are dropped here,
  // so the caller never asks the icon faces for them.
  const auto keep = [&ret](u32 cp)
  {
    if ((cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0x2190 && cp <= 0x27FF) || (cp >= 0xFF00 && cp <= 0xFFEF))
      ret.insert(cp);
  };
  const auto hex = [](const std::string& s, size_t pos, size_t count)
  { return static_cast<u32>(std::stoul(s.substr(pos, count), nullptr, 16)); };

  size_t i = 0;
  while (i < text.size())
  {
    if (text.compare(i, 2, "//") == 0)
    {
      // In a comment that runs to the end of the text, find gives npos, which also ends the outer
      // loop.
      i = text.find('\n', i);
      continue;
    }
    if (text.compare(i, 2, "/*") == 0)
    {
      i = text.find("*/", i);
      i = (i == std::string::npos) ? i : i + 2;
      continue;
    }
    if (text[i] == '\'')
    {
      // A character literal, so that '"' starts no string.
      for (i++; i < text.size() && text[i] != '\''; i++)
        i += (text[i] == '\\');
      // Steps over the closing quote. In the loop above a backslash skips the character after it,
      // so an escaped quote does not end the literal early.
      i++;
      continue;
    }
    if (text[i] != '"')
    {
      i++;
      continue;
    }
    // A string literal: decode it into UTF-8 bytes, then into code points.
    std::string bytes;
    // A line end also stops the scan, so a stray quote cannot swallow the rest of the file.
    for (i++; i < text.size() && text[i] != '"' && text[i] != '\n'; i++)
    {
      if (text[i] != '\\')
      {
        bytes.push_back(text[i]);
        continue;
      }
      const char e = text[++i];
      if (e == 'u' || e == 'U')
      {
        const size_t n = (e == 'u') ? 4 : 8;
        u32 cp = hex(text, i + 1, n);
        // Leaves the index on the last digit; the loop's own step then moves past it.
        i += n;
        // Re-encode, so that escapes and raw text are read alike below.
        if (cp < 0x80)
          bytes.push_back(static_cast<char>(cp));
        else if (cp < 0x800)
          bytes += {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
        else if (cp < 0x10000)
          bytes += {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (cp & 0x3F))};
        else
          bytes += {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                    static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
      }
      else if (e == 'x')
      {
        // Takes at most two hex digits, so each such escape gives one byte. A character written as
        // three of them is put together again by the decoder below.
        size_t n = 0;
        while (n < 2 && std::isxdigit(static_cast<unsigned char>(text[i + 1 + n])))
          n++;
        bytes.push_back(static_cast<char>(hex(text, i + 1, n)));
        i += n;
      }
      else
      {
        bytes.push_back('?');
      }
    }
    i++;
    for (size_t b = 0; b < bytes.size();)
    {
      const u8 lead = static_cast<u8>(bytes[b]);
      // The lead byte gives the length of the sequence. For the bytes EF 94 9F it is 3: the lead
      // gives 0xF, then 0xF << 6 | 0x14 = 0x3D4, then 0x3D4 << 6 | 0x1F = 0xF51F.
      const size_t n = (lead < 0x80) ? 1 : (lead >= 0xF0) ? 4 : (lead >= 0xE0) ? 3 : (lead >= 0xC0) ? 2 : 1;
      // ASCII, stray continuation bytes and a sequence cut off by the end of the string are passed
      // over one byte at a time, so the read below stays inside the string.
      if (n == 1 || b + n > bytes.size())
      {
        b++;
        continue;
      }
      u32 cp = lead & (0x7F >> n);
      for (size_t k = 1; k < n; k++)
        cp = (cp << 6) | (static_cast<u8>(bytes[b + k]) & 0x3F);
      keep(cp);
      b += n;
    }
  }
  return ret;
}

// Expands ImGui's range format: pairs of first and last code point, both included, ended by a
// zero. The pair 0x20, 0xFF gives 224 values. The counter is wider than the entries, so a range
// ending at 0xFFFF still ends the loop.
std::vector<u32> CodePointsOfRange(const u16* range)
{
  std::vector<u32> ret;
  for (; range[0] != 0; range += 2)
  {
    for (u32 cp = range[0]; cp <= range[1]; cp++)
      ret.push_back(cp);
  }
  return ret;
}

TEST_F(ImGuiManagerTest, EveryIconTheUIUsesHasAGlyphInTheBuiltFonts)
{
  // The faces the core embeds, not the tests' stand-in.
  WriteBuiltUIResources(EmuFolders::Resources);
  Start();
  ASSERT_TRUE(ImGuiManager::AddFullscreenFontsIfMissing());
  const std::pair<const char*, ImFont*> fonts[] = {{"standard", ImGuiManager::GetStandardFont()},
                                                   {"medium", ImGuiManager::GetMediumFont()},
                                                   {"large", ImGuiManager::GetLargeFont()}};

  // Every code point of both icon ranges drew a glyph of its own, merged into every text font.
  const std::vector<u32> icons = CodePointsOfRange(ImGuiManager::GetIconFontRange());
  const std::vector<u32> buttons = CodePointsOfRange(ImGuiManager::GetButtonFontRange());
  // The sizes are fixed here on purpose to be noticed: a change to either icon range has to be
  // repeated in these two numbers.
  EXPECT_EQ(icons.size(), 124u);
  EXPECT_EQ(buttons.size(), 143u);
  for (const auto& [name, font] : fonts)
  {
    ASSERT_NE(font, nullptr) << name;
    for (const std::vector<u32>* range : {&icons, &buttons})
    {
      for (const u32 cp : *range)
        EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr) << name << fmt::format(" U+{:04X}", cp);
    }
  }

  // Every icon code point in the program's strings is one of them.
  std::map<u32, std::string> used;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(QB_SOURCE_DIR) + "/src"))
  {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".inl"))
      continue;
    std::stringstream text;
    text << std::ifstream(entry.path()).rdbuf();
    // Only the first file found with a code point is kept; its name serves the failure message
    // below.
    for (const u32 cp : IconCodePointsOfSource(text.str()))
      used.emplace(cp, entry.path().lexically_relative(QB_SOURCE_DIR).string());
  }
  // The reader finds them whichever way they are written: the covers' disc as UTF-8 bytes, Enter as an escape.
  EXPECT_EQ(used.count(0xF51F), 1u);
  EXPECT_EQ(used.count(0x242E), 1u);
  for (const auto& [cp, file] : used)
  {
    EXPECT_NE(ImGuiManager::GetStandardFont()->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr)
        << fmt::format("U+{:04X} of {}", cp, file);
  }
}

TEST_F(ImGuiManagerTest, TheFrameTimeFollowsTheUIClock)
{
  Start();
  // Start left the clock at 0, so the next frame is 0.25 s long and the one at 0.3 takes the
  // remaining 0.05 s.
  SetTime(0.25);
  NextFrame();
  EXPECT_NEAR(ImGui::GetIO().DeltaTime, 0.25f, 1.0e-6f);
  SetTime(0.3);
  NextFrame();
  EXPECT_NEAR(ImGui::GetIO().DeltaTime, 0.05f, 1.0e-6f);

  // A clock that did not move still gives ImGui a frame time above 0.
  NextFrame();
  EXPECT_GT(ImGui::GetIO().DeltaTime, 0.0f);
  EXPECT_LT(ImGui::GetIO().DeltaTime, 1.0e-5f);
  ImGui::Render();
}

//////////////////////////////////////////////////////////////////////////
// Posting
//////////////////////////////////////////////////////////////////////////

TEST_F(ImGuiManagerTest, PostsAreLoggedAndReachTheSinkWithoutTheIcon)
{
  ScopedLogRecorder log;
  ScopedOSDRecorder osd;

  // Neither a device nor a UI context exists in this test: logging and the sink work from the post
  // itself. Both see the text with the icon and the space after it removed.
  Host::AddIconOSDMessage("k", "\uF002", "Hello", 5.0f);
  Host::AddOSDMessage("Hello", 2.0f);

  const std::optional<ScopedLogRecorder::Message> keyed = log.Find("OSD [k]: Hello");
  ASSERT_TRUE(keyed.has_value());
  EXPECT_EQ(keyed->channel, "ImGuiManager");
  EXPECT_EQ(keyed->level, LOGLEVEL_INFO);
  EXPECT_TRUE(log.Contains("OSD: Hello"));

  const std::vector<ScopedOSDRecorder::Message> sunk = osd.GetMessages();
  ASSERT_EQ(sunk.size(), 2u);
  EXPECT_EQ(sunk[0].key, "k");
  EXPECT_EQ(sunk[0].text, "Hello");
  EXPECT_EQ(sunk[0].duration, 5.0f);
  EXPECT_EQ(sunk[1].key, "");
  EXPECT_EQ(sunk[1].duration, 2.0f);
}

TEST_F(ImGuiManagerTest, HiddenBoxesStillLogAndSinkAndHidingEmptiesBothQueues)
{
  Start();
  Host::AddOSDMessage("shown", 10.0f);
  // Drawing moves the first message into the active list. The next one is posted but not drawn, so
  // when hiding starts there is one message in each of the two queues.
  EXPECT_EQ(DrawMessages(0.5).size(), 1u);
  Host::AddOSDMessage("posted, not yet shown", 10.0f);

  ScopedOSDRecorder osd;
  ImGuiManager::SetShowOSDMessages(false);
  {
    ScopedLogRecorder log;
    Host::AddKeyedOSDMessage("key", "while hidden", 10.0f);
    // Removing a key while hidden is allowed too, although there is no box to remove.
    Host::RemoveKeyedOSDMessage("key");
    EXPECT_TRUE(log.Contains("OSD [key]: while hidden"));
  }
  ASSERT_EQ(osd.GetMessages().size(), 1u);
  EXPECT_EQ(osd.GetMessages()[0].text, "while hidden");
  EXPECT_TRUE(DrawMessages(1.0).empty());

  // Showing again starts empty: nothing posted or active before, nothing posted while hidden.
  ImGuiManager::SetShowOSDMessages(true);
  // All the messages above last 10 s and only 1.5 s have passed, so an empty frame means they were
  // dropped and not that they expired.
  EXPECT_TRUE(DrawMessages(1.5).empty());
}

TEST_F(ImGuiManagerTest, PostsFromFourThreadsAllArrive)
{
  Start();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
  {
    threads.emplace_back(
        [t]()
        {
          for (int i = 0; i < 100; i++)
            Host::AddOSDMessage(fmt::format("thread {} message {}", t, i), 10.0f);
        });
  }
  for (std::thread& thread : threads)
    thread.join();

  // 4 * 100 = 400 posts stay below the queue's limit of 512, so a lower count means a post was
  // lost between the threads.
  EXPECT_EQ(DrawMessages(0.5).size(), 400u);
}

//////////////////////////////////////////////////////////////////////////
// Queue
//////////////////////////////////////////////////////////////////////////

TEST_F(ImGuiManagerTest, AKeyRepostedInOneFrameGivesOneBoxWithTheSecondText)
{
  Start();
  Host::AddKeyedOSDMessage("k", "A much longer first text than the second", 10.0f);
  Host::AddKeyedOSDMessage("k", "Short", 1.0f);
  Host::AddOSDMessage("Same", 10.0f);
  Host::AddOSDMessage("Same", 10.0f);

  // The widths tell which text survived. The two messages without a key stay apart although their
  // text is the same; only a key joins posts.
  const std::vector<Box> boxes = DrawMessages(0.5);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_FLOAT_EQ(boxes[0].x1 - boxes[0].x0, BoxWidth("Short"));
  EXPECT_FLOAT_EQ(boxes[1].x1 - boxes[1].x0, BoxWidth("Same"));
  EXPECT_FLOAT_EQ(boxes[2].x1 - boxes[2].x0, BoxWidth("Same"));

  // The second post's duration holds, its age restarted at 0.1 s when it met the first at the frame.
  EXPECT_EQ(DrawMessages(1.35).size(), 3u);
  // The joined message was 0.1 s old at 0.5 and lasts 1 s, so it ends at 1.4: three boxes at 1.35,
  // two at 1.45. Had the first post's 10 s been kept, it would still be there.
  EXPECT_EQ(DrawMessages(1.45).size(), 2u);
}

TEST_F(ImGuiManagerTest, SixHundredPostsLeaveTheNewest512)
{
  Start();
  // 600 posts are 88 over the limit. Exactly those first 88 have a wide text, so one of them
  // surviving would show up as a box of the wrong width.
  for (int i = 0; i < 600; i++)
    Host::AddOSDMessage(i < 88 ? "one of the oldest, and much wider than the rest" : "x", 10.0f);

  const std::vector<Box> boxes = DrawMessages(0.5);
  ASSERT_EQ(boxes.size(), 512u);
  for (const Box& box : boxes)
    EXPECT_FLOAT_EQ(box.x1 - box.x0, BoxWidth("x"));
}

TEST_F(ImGuiManagerTest, MessagesFadeInAndOut)
{
  Start();
  Host::AddOSDMessage("short", 0.3f);
  u32 max_alpha = 0;
  // A message this short begins to fade out before it has fully faded in, so it never becomes
  // opaque in any of the sampled frames.
  for (int ms = 10; ms < 300; ms += 10)
  {
    const std::vector<Box> boxes = DrawMessages(ms / 1000.0);
    ASSERT_EQ(boxes.size(), 1u) << ms;
    max_alpha = std::max(max_alpha, boxes[0].alpha);
  }
  EXPECT_LT(max_alpha, 255u);
  // At exactly its duration a message is already gone.
  EXPECT_TRUE(DrawMessages(0.3).empty());

  // The clock still stands at 0.3 from the frame above, so this message is 0.05 s old when drawn
  // at 0.35. Its alpha is then half of 255, cut to 127.
  Host::AddOSDMessage("fading in", 5.0f);
  const std::vector<Box> boxes = DrawMessages(0.35);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].alpha, 127u);
}

TEST_F(ImGuiManagerTest, RepostingAVisibleKeyKeepsItOpaqueAndRestartsItsAge)
{
  Start();
  Host::AddKeyedOSDMessage("k", "first", 5.0f);
  ASSERT_EQ(DrawMessages(1.0).size(), 1u);

  // The clock is moved before the repost, so that the post and the frame that takes it in happen
  // at the same moment.
  SetTime(3.0);
  Host::AddKeyedOSDMessage("k", "again", 5.0f);
  std::vector<Box> boxes = DrawMessages(3.0);
  ASSERT_EQ(boxes.size(), 1u);
  // An age restarted from zero would make the box blink out and fade in again; starting at 0.1 s
  // puts it just past the fade-in.
  EXPECT_EQ(boxes[0].alpha, 255u);

  // Aged 0.1 s at the repost: 4.95 s later it is fading out, 5 s later gone.
  boxes = DrawMessages(7.85);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_LT(boxes[0].alpha, 255u);
  EXPECT_TRUE(DrawMessages(7.95).empty());
}

TEST_F(ImGuiManagerTest, BoxesSlideUpWhenTheOneAboveExpires)
{
  Start();
  Host::AddOSDMessage("above", 1.0f);
  Host::AddOSDMessage("below", 10.0f);

  std::vector<Box> boxes = DrawMessages(0.5);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_FLOAT_EQ(boxes[0].y0, 10.0f);
  const float old_y = boxes[1].y0;
  // The first box starts 10 pixels from the top, and 5 pixels separate it from the next.
  EXPECT_FLOAT_EQ(old_y, boxes[0].y1 + 5.0f);

  // The slide starts where the box was and covers 1 - 2^(-16t) of the way.
  boxes = DrawMessages(1.0);
  ASSERT_EQ(boxes.size(), 1u);
  // This frame only starts the slide: the box above has just expired, and the lower one is still
  // drawn in its old row.
  EXPECT_FLOAT_EQ(boxes[0].y0, old_y);
  boxes = DrawMessages(1.0625);
  ASSERT_EQ(boxes.size(), 1u);
  // 0.0625 s after the start the share is 1 - 2^(-1), half the way. Positions are rounded down to
  // whole pixels, so the expected value is as well.
  EXPECT_FLOAT_EQ(boxes[0].y0, std::floor(old_y - (old_y - 10.0f) * 0.5f));

  // A new box takes its row at once.
  SetTime(1.2);
  Host::AddOSDMessage("new", 10.0f);
  boxes = DrawMessages(1.35);
  ASSERT_EQ(boxes.size(), 2u);
  // Only boxes that were already there slide. The new one goes straight to the second row, the
  // place the remaining box has left.
  EXPECT_FLOAT_EQ(boxes[1].y0, old_y);

  boxes = DrawMessages(1.5);
  ASSERT_EQ(boxes.size(), 2u);
  // Half a second after the slide began, 2^(-8) of the distance is left by the formula, and
  // rounding down removes that fraction of a pixel.
  EXPECT_FLOAT_EQ(boxes[0].y0, 10.0f);
}

TEST_F(ImGuiManagerTest, ABoxBelowTheWindowIsNotDrawnAndDoesNotExpire)
{
  // An ordinary window height, so that the fourth box fits at first and can then be cut off by
  // shrinking the window.
  FakeGPUDevice* device = Start(1.0f, 1280, 1000);
  for (const char* key : {"a", "b", "c"})
    Host::AddKeyedOSDMessage(key, key, 10.0f);
  Host::AddKeyedOSDMessage("d", "d", 1.0f);
  std::vector<Box> boxes = DrawMessages(0.5);
  ASSERT_EQ(boxes.size(), 4u);
  const float fourth_y = boxes[3].y0;

  // The window now ends exactly where the fourth box begins, so that box lies wholly below it. The
  // manager uses the new size after WindowResized.
  device->MutableWindowInfo().height = static_cast<u32>(fourth_y);
  ImGuiManager::WindowResized();
  EXPECT_EQ(DrawMessages(2.0).size(), 3u);

  // "d" outlived its second unseen: reposted, it is still the same box and slides up from its old row.
  SetTime(2.0);
  for (const char* key : {"a", "b", "c"})
    Host::RemoveKeyedOSDMessage(key);
  Host::AddKeyedOSDMessage("d", "d", 5.0f);
  // The slide starts in this frame from the old row, which is still below the window, so nothing
  // is drawn yet.
  EXPECT_TRUE(DrawMessages(2.05).empty());
  boxes = DrawMessages(2.3);
  ASSERT_EQ(boxes.size(), 1u);
  // 0.25 s into the slide the share is 1 - 2^(-4) = 0.9375. A box made anew would already stand at
  // 10, so the position proves that the old one was kept.
  EXPECT_FLOAT_EQ(boxes[0].y0, std::floor(fourth_y - (fourth_y - 10.0f) * (1.0f - std::pow(2.0f, -4.0f))));
  EXPECT_EQ(boxes[0].alpha, 255u);
}

TEST_F(ImGuiManagerTest, NoBoxesBeforeTheUIExistsAndTheQueueWaits)
{
  SetTime(0.0);
  Host::AddOSDMessage("early", 10.0f);
  // Without a UI context there is no list to draw into. The call has to return quietly and leave
  // the message queued for the first real frame.
  ImGuiManager::RenderOSDMessages();

  Start();
  EXPECT_EQ(DrawMessages(0.5).size(), 1u);
}

TEST_F(ImGuiManagerTest, ACopiedFrameDrawsLikeTheOriginalAfterTheNextFrameBegan)
{
  FakeGPUDevice* device = Start();
  Host::AddOSDMessage("copied", 10.0f);
  SetTime(0.5);
  ImGuiManager::RenderOSDMessages();
  ImGui::Render();
  const ImDrawData* live = ImGui::GetDrawData();
  ASSERT_GT(live->CmdListsCount, 0);

  struct ListBytes
  {
    std::vector<ImDrawVert> vertices;
    std::vector<ImDrawIdx> indices;
    std::vector<u32> elements;
  };
  // Takes a deep copy of vertices, indices and element counts, since the buffers behind the live
  // draw data are used again by the next frame.
  const auto snapshot = [](const ImDrawData* dd)
  {
    std::vector<ListBytes> ret;
    for (const ImDrawList* list : dd->CmdLists)
    {
      ListBytes& lb = ret.emplace_back();
      lb.vertices.assign(list->VtxBuffer.begin(), list->VtxBuffer.end());
      lb.indices.assign(list->IdxBuffer.begin(), list->IdxBuffer.end());
      for (const ImDrawCmd& cmd : list->CmdBuffer)
        lb.elements.push_back(cmd.ElemCount);
    }
    return ret;
  };
  const std::vector<ListBytes> original = snapshot(live);
  device->calls.clear();
  // Records which device calls the live frame causes; the copy has to cause the same list further
  // down.
  device->RenderImGui(live);
  const std::vector<std::string> original_calls = device->calls;

  // The copy has to be taken before NewFrame, because ImGui's draw data is valid only until then.
  ImGuiManager::CopiedDrawData copy(live);
  ImGuiManager::NewFrame();
  // A different message and an extra window fill the live lists with other content, so a copy that
  // still shared their buffers would no longer match the snapshot.
  Host::AddOSDMessage("the next frame's message", 10.0f);
  SetTime(1.0);
  ImGuiManager::RenderOSDMessages();
  ImGui::Begin("window");
  ImGui::TextUnformatted("more");
  ImGui::End();

  const ImDrawData* copied = copy.Get();
  ASSERT_NE(copied, nullptr);
  size_t vertices = 0;
  for (const ListBytes& lb : original)
    vertices += lb.vertices.size();
  EXPECT_EQ(copied->TotalVtxCount, static_cast<int>(vertices));
  const std::vector<ListBytes> after = snapshot(copied);
  ASSERT_EQ(after.size(), original.size());
  for (size_t i = 0; i < after.size(); i++)
  {
    ASSERT_EQ(after[i].vertices.size(), original[i].vertices.size());
    // ImDrawVert has no comparison operator, so the vertices are compared as raw bytes, after
    // their counts were found equal.
    EXPECT_EQ(std::memcmp(after[i].vertices.data(), original[i].vertices.data(),
                          original[i].vertices.size() * sizeof(ImDrawVert)),
              0);
    EXPECT_EQ(after[i].indices, original[i].indices);
    EXPECT_EQ(after[i].elements, original[i].elements);
  }

  device->calls.clear();
  device->RenderImGui(copied);
  EXPECT_EQ(device->calls, original_calls);
  ImGui::Render();
}

TEST_F(ImGuiManagerTest, ACopiedFrameReadsBackTheSameBytesOnLavapipe)
{
  ASSERT_TRUE(HasLavapipeAndValidationLayers());
  ScopedVulkanValidationWatcher watcher;
  g_gpu_device = GPUDevice::CreateDeviceForAPI(RenderAPI::Vulkan);
  ASSERT_NE(g_gpu_device, nullptr);
  Error error;
  ASSERT_TRUE(g_gpu_device->Create({}, {}, 0, true, GPUVSyncMode::Disabled, false, false, std::nullopt, 0, &error))
      << error.GetDescription();
  // Gives the device a window size of 96x64, the same as the render target below, so the UI is
  // laid out to fit the picture that is read back.
  VulkanDeviceTestAccess::SetWindow(VulkanDevice::GetInstance(), 96, 64);
  ASSERT_TRUE(ImGuiManager::Initialize(1.0f, true, &error)) << error.GetDescription();

  // Draws into a fresh target cleared to opaque black and returns its bytes. As the lambda returns
  // a value it reports failures with EXPECT and gives an empty vector.
  const auto draw_and_read = [](const ImDrawData* dd)
  {
    std::unique_ptr<GPUTexture> target =
        g_gpu_device->CreateTexture(96, 64, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
    EXPECT_NE(target, nullptr);
    if (!target)
      return std::vector<u8>();
    g_gpu_device->ClearRenderTarget(target.get(), 0xFF000000u);
    g_gpu_device->SetRenderTarget(target.get());
    g_gpu_device->RenderImGui(dd);

    std::unique_ptr<GPUDownloadTexture> dl = g_gpu_device->CreateDownloadTexture(96, 64, GPUTexture::Format::RGBA8);
    EXPECT_NE(dl, nullptr);
    if (!dl)
      return std::vector<u8>();
    dl->CopyFromTexture(0, 0, target.get(), 0, 0, 96, 64, 0, 0, true);
    std::vector<u8> out(96 * 64 * 4);
    EXPECT_TRUE(dl->ReadTexels(0, 0, 96, 64, out.data(), 96 * 4));
    return out;
  };

  Host::AddOSDMessage("Copied", 10.0f);
  SetTime(0.5);
  ImGuiManager::RenderOSDMessages();
  ImGui::Render();
  const ImDrawData* live = ImGui::GetDrawData();
  const std::vector<u8> original = draw_and_read(live);

  ImGuiManager::CopiedDrawData copy(live);
  ImGuiManager::NewFrame();
  Host::AddOSDMessage("Next frame", 10.0f);
  SetTime(1.0);
  ImGuiManager::RenderOSDMessages();
  // A blue rectangle covers the whole next frame. If the copy still pointed at live buffers, this
  // would show in the picture.
  ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0.0f, 0.0f), ImVec2(96.0f, 64.0f), IM_COL32(0, 0, 255, 255));
  const std::vector<u8> copied = draw_and_read(copy.Get());

  ASSERT_EQ(copied.size(), original.size());
  // Comparing inside EXPECT_TRUE keeps a failure message short; the vectors hold 96 * 64 * 4 =
  // 24576 bytes each.
  EXPECT_TRUE(copied == original);
  // The message box and its text were drawn at all.
  EXPECT_TRUE(std::any_of(original.begin(), original.end(), [](u8 v) { return v != 0x00 && v != 0xFF; }));

  // The clean-up is done here and not left to TearDown, so it runs while the validation watcher is
  // still in scope. The manager releases its textures before the device is destroyed.
  ImGui::Render();
  ImGuiManager::Shutdown();
  g_gpu_device->Destroy();
  g_gpu_device.reset();
}

TEST(ImGuiManagerCopiedDrawData, NullDrawDataGivesAnEmptyCopy)
{
  const ImGuiManager::CopiedDrawData copy(nullptr);
  EXPECT_EQ(copy.Get(), nullptr);
}

//////////////////////////////////////////////////////////////////////////
// Icons
//////////////////////////////////////////////////////////////////////////

TEST(ImGuiManagerStripIcons, DropsPrivateUseAndHighCodePoints)
{
  // The cases sit on the borders: 0xF8FF is the last private use code point, and 0x32FFF is kept
  // where 0x33000 goes. Arrows stay because they are ordinary characters, and spaces at either end
  // are trimmed.
  static constexpr struct
  {
    const char* text;
    const char* expected;
  } cases[] = {
      {"\uF0C7  Saved", "Saved"}, {"\uF002\uE06F\uF8FF", ""},       {"\u2196 Press", "\u2196 Press"},
      {"a\U00033000b", "ab"},     {"a\U00032FFFb", "a\U00032FFFb"}, {"  plain  ", "plain"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ImGuiManager::StripIconCharacters(c.text), c.expected) << c.text;
}

//////////////////////////////////////////////////////////////////////////
// Fonts and scale
//////////////////////////////////////////////////////////////////////////

TEST_F(ImGuiManagerTest, InitializeBuildsTheFontsAtTheScaleAndUploadsTheAtlasOnce)
{
  FakeGPUDevice* device = MakeDevice();
  // Read after the device was created, so only textures made by the manager count.
  const u32 created = device->textures_created;
  ASSERT_TRUE(ImGuiManager::Initialize(1.5f, true, nullptr));

  EXPECT_EQ(ImGuiManager::GetGlobalScale(), 1.5f);
  EXPECT_EQ(Host::GetOSDScale(), 1.5f);
  ASSERT_NE(ImGuiManager::GetStandardFont(), nullptr);
  // 15 * 1.5 = 22.5 becomes the whole size 23.
  EXPECT_EQ(ImGuiManager::GetStandardFont()->FontSize, 23.0f);
  ASSERT_NE(ImGuiManager::GetFixedFont(), nullptr);
  EXPECT_EQ(ImGuiManager::GetFixedFont()->FontSize, 23.0f);
  EXPECT_FALSE(ImGuiManager::HasFullscreenFonts());
  // ImGui uses the first font of the atlas by default, so the standard font has to be added first.
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], ImGuiManager::GetStandardFont());

  // A single new texture: both fonts share one atlas.
  EXPECT_EQ(device->textures_created, created + 1);
  ASSERT_NE(device->GetImGuiFontTexture(), nullptr);
  EXPECT_EQ(ImGui::GetIO().Fonts->TexID, static_cast<ImTextureID>(device->GetImGuiFontTexture()));
  EXPECT_EQ(ImGui::GetIO().DisplaySize.x, 1280.0f);
  EXPECT_EQ(ImGuiManager::GetWindowWidth(), 1280.0f);
}

TEST_F(ImGuiManagerTest, TheGlobalScaleIsNeverBelowOneAndChangesAtTheNextFrame)
{
  FakeGPUDevice* device = Start(0.5f);
  EXPECT_EQ(ImGuiManager::GetGlobalScale(), 1.0f);
  EXPECT_EQ(ImGuiManager::GetStandardFont()->FontSize, 15.0f);

  const u32 created = device->textures_created;
  // 0.5 is raised to 1, which is already in force, so the next frame has nothing to rebuild.
  ImGuiManager::SetGlobalScale(0.5f);
  NextFrame();
  EXPECT_EQ(device->textures_created, created);

  ImGuiManager::SetGlobalScale(2.0f);
  // The open frame may already hold text drawn with the old atlas, so the scale and the fonts stay
  // as they are until the next frame begins.
  EXPECT_EQ(ImGuiManager::GetGlobalScale(), 1.0f);
  EXPECT_EQ(ImGuiManager::GetStandardFont()->FontSize, 15.0f);
  NextFrame();
  EXPECT_EQ(ImGuiManager::GetGlobalScale(), 2.0f);
  EXPECT_EQ(ImGuiManager::GetStandardFont()->FontSize, 30.0f);
  EXPECT_EQ(device->textures_created, created + 1);
  EXPECT_EQ(ImGui::GetIO().Fonts->TexID, static_cast<ImTextureID>(device->GetImGuiFontTexture()));
}

TEST_F(ImGuiManagerTest, AMissingFontResourceFailsAndLeavesNoContext)
{
  MakeDevice();
  std::filesystem::remove(m_dir.Join("resources/fonts/Inter-Medium.ttf"));
  // Drop any face an earlier test of this process loaded.
  ImGuiManager::SetFontPathAndRange(m_dir.Join("none.ttf"), {});
  ImGuiManager::SetFontPathAndRange(std::string(), {});

  Error error;
  EXPECT_FALSE(ImGuiManager::Initialize(1.0f, true, &error));
  EXPECT_EQ(error.GetDescription(), "Failed to load font data");
  // A failed start has to take its half-built context down again; otherwise the input functions
  // would believe that a UI exists.
  EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
}

TEST_F(ImGuiManagerTest, TheFontFaceBeforeAContextIsOnlyStored)
{
  MakeDevice();
  // Naming a missing file is no error here, because nothing is loaded without a context. The
  // failure appears in Initialize, and a later attempt with a usable face succeeds.
  ImGuiManager::SetFontPathAndRange(m_dir.Join("none.ttf"), {});
  Error error;
  EXPECT_FALSE(ImGuiManager::Initialize(1.0f, true, &error));
  EXPECT_EQ(error.GetDescription(), "Failed to load font data");

  ImGuiManager::SetFontPathAndRange(TEST_UI_FONT, {0x20, 0xFF, 0});
  EXPECT_TRUE(ImGuiManager::Initialize(1.0f, true, &error));
}

TEST_F(ImGuiManagerTest, TheSameFontFaceAgainDoesNothingAndAnotherRebuilds)
{
  FakeGPUDevice* device = Start();
  const u32 created = device->textures_created;
  // An unchanged frame count shows that the open frame was not ended and restarted, which
  // replacing the fonts requires.
  const int frame = ImGui::GetFrameCount();

  ImGuiManager::SetFontPathAndRange(std::string(), {});
  EXPECT_EQ(device->textures_created, created);
  EXPECT_EQ(ImGui::GetFrameCount(), frame);

  // A range without its end mark is taken as ended.
  ImGuiManager::SetFontPathAndRange(TEST_UI_FONT, {0x20, 0xFF});
  // Unlike a new scale, a new face takes effect within the call: the open frame is closed, the
  // fonts are rebuilt and another frame begins.
  EXPECT_GT(ImGui::GetFrameCount(), frame);
  EXPECT_EQ(ImGui::GetIO().Fonts->TexID, static_cast<ImTextureID>(device->GetImGuiFontTexture()));
  const u32 after = device->textures_created;
  const int after_frame = ImGui::GetFrameCount();
  // The stored range was given its closing zero, so this one equals it and nothing is rebuilt.
  ImGuiManager::SetFontPathAndRange(TEST_UI_FONT, {0x20, 0xFF, 0});
  EXPECT_EQ(device->textures_created, after);
  EXPECT_EQ(ImGui::GetFrameCount(), after_frame);
}

TEST_F(ImGuiManagerTest, FullscreenFontsAreAddedOnRequest)
{
  // The start builds only the standard and fixed fonts; the medium and large ones are added to the
  // same atlas when asked for.
  Start();
  ASSERT_TRUE(ImGuiManager::AddFullscreenFontsIfMissing());
  EXPECT_TRUE(ImGuiManager::HasFullscreenFonts());
  EXPECT_EQ(ImGuiManager::GetMediumFont()->FontSize, 16.0f);
  EXPECT_EQ(ImGuiManager::GetLargeFont()->FontSize, 26.0f);
  NextFrame();
}

//////////////////////////////////////////////////////////////////////////
// Input
//////////////////////////////////////////////////////////////////////////

TEST_F(ImGuiManagerTest, WithoutAContextNoInputIsTaken)
{
  InputBindingKey key{};
  key.code = 0;
  EXPECT_FALSE(ImGuiManager::WantsTextInput());
  EXPECT_FALSE(ImGuiManager::WantsMouseInput());
  EXPECT_FALSE(ImGuiManager::ProcessPointerButtonEvent(key, 1.0f));
  // Button 0 and axis 2 are codes that do become events once a context exists, so it is the
  // missing context that refuses them here.
  key.code = 2;
  EXPECT_FALSE(ImGuiManager::ProcessPointerAxisEvent(key, 1.0f));
  EXPECT_FALSE(ImGuiManager::ProcessHostKeyEvent(key, 1.0f));
  EXPECT_FALSE(ImGuiManager::ProcessGenericInputEvent(GenericInputBinding::Cross, 1.0f));
  // These two return nothing; the test is that they come back without a context to write to.
  ImGuiManager::AddTextInput("text");
  ImGuiManager::UpdateMousePosition(1.0f, 2.0f);
}

TEST_F(ImGuiManagerTest, InputBecomesImGuiEvents)
{
  Start();
  // Starting may have queued events of its own, and the checks below count from an empty queue.
  InputQueue().clear();

  // The host converts no key names, so no key reaches ImGui.
  InputBindingKey key{};
  for (u32 code : {0u, 1u, 65u, 0xFF51u})
  {
    key.code = code;
    EXPECT_FALSE(ImGuiManager::ProcessHostKeyEvent(key, 1.0f));
  }
  EXPECT_TRUE(InputQueue().empty());

  // Buttons and triggers map to gamepad keys. Stick directions, the Analog button and a value
  // without an entry in the mapping leave the queue empty.
  static constexpr struct
  {
    GenericInputBinding binding;
    ImGuiKey key; // None: ignored
  } generic[] = {
      {GenericInputBinding::R2, ImGuiKey_GamepadR2},          {GenericInputBinding::L2, ImGuiKey_GamepadL2},
      {GenericInputBinding::Cross, ImGuiKey_GamepadFaceDown}, {GenericInputBinding::DPadLeft, ImGuiKey_GamepadDpadLeft},
      {GenericInputBinding::Select, ImGuiKey_GamepadBack},    {GenericInputBinding::LeftStickUp, ImGuiKey_None},
      {GenericInputBinding::RightStickLeft, ImGuiKey_None},   {GenericInputBinding::Analog, ImGuiKey_None},
      {static_cast<GenericInputBinding>(26), ImGuiKey_None},
  };
  for (const auto& c : generic)
  {
    InputQueue().clear();
    // The result is false even where an event was queued, so it does not tell whether ImGui
    // received the input. The strength 0.75 is passed on as the analogue value.
    EXPECT_FALSE(ImGuiManager::ProcessGenericInputEvent(c.binding, 0.75f));
    if (c.key == ImGuiKey_None)
    {
      EXPECT_TRUE(InputQueue().empty()) << static_cast<int>(c.binding);
      continue;
    }
    ASSERT_EQ(InputQueue().Size, 1) << static_cast<int>(c.binding);
    EXPECT_EQ(InputQueue()[0].Type, ImGuiInputEventType_Key);
    EXPECT_EQ(InputQueue()[0].Key.Key, c.key);
    EXPECT_TRUE(InputQueue()[0].Key.Down);
    EXPECT_EQ(InputQueue()[0].Key.AnalogValue, 0.75f);
  }

  InputQueue().clear();
  // ImGui knows five mouse buttons, 0 to 4, so 5 is the first code to be ignored.
  key.code = 5;
  EXPECT_FALSE(ImGuiManager::ProcessPointerButtonEvent(key, 1.0f));
  EXPECT_TRUE(InputQueue().empty());
  key.code = 1;
  ImGuiManager::ProcessPointerButtonEvent(key, 1.0f);
  ASSERT_EQ(InputQueue().Size, 1);
  EXPECT_EQ(InputQueue()[0].Type, ImGuiInputEventType_MouseButton);
  EXPECT_EQ(InputQueue()[0].MouseButton.Button, 1);
  EXPECT_TRUE(InputQueue()[0].MouseButton.Down);

  // Axes 0 and 1 make no wheel event. Axis 2 is the horizontal wheel and 3 the vertical one, and a
  // movement of zero queues nothing.
  static constexpr struct
  {
    u32 axis;
    float value;
    bool queued;
  } axes[] = {{0, 1.0f, false}, {1, 1.0f, false}, {2, 0.0f, false}, {2, -1.5f, true}, {3, 2.0f, true}};
  for (const auto& c : axes)
  {
    InputQueue().clear();
    key.code = c.axis;
    const bool taken = ImGuiManager::ProcessPointerAxisEvent(key, c.value);
    EXPECT_FALSE(taken);
    ASSERT_EQ(InputQueue().Size, c.queued ? 1 : 0) << c.axis;
    if (!c.queued)
      continue;
    EXPECT_EQ(InputQueue()[0].Type, ImGuiInputEventType_MouseWheel);
    EXPECT_EQ(InputQueue()[0].MouseWheel.WheelX, c.axis == 2 ? c.value : 0.0f);
    EXPECT_EQ(InputQueue()[0].MouseWheel.WheelY, c.axis == 3 ? c.value : 0.0f);
  }

  ImGuiManager::UpdateMousePosition(12.0f, 34.0f);
  // The position is written straight into the IO state and can be read at once, with no frame in
  // between.
  EXPECT_EQ(ImGui::GetIO().MousePos.x, 12.0f);
  EXPECT_EQ(ImGui::GetIO().MousePos.y, 34.0f);
}

//////////////////////////////////////////////////////////////////////////
// Software cursors
//////////////////////////////////////////////////////////////////////////

class ImGuiManagerCursorTest : public ImGuiManagerTest
{
protected:
  // Red rises by 8 per column and green by 8 per row, so a texel shows where it came from. Sides
  // up to 32 fit, as 31 * 8 = 248 still lies within a byte.
  std::string MakeCursorImage(const char* name, u32 width, u32 height)
  {
    const std::string path = m_dir.Join(name);
    RGBA8Image image(width, height);
    for (u32 y = 0; y < height; y++)
    {
      for (u32 x = 0; x < width; x++)
        image.GetPixels()[y * width + x] = 0xFF000000u | (x * 8) | ((y * 8) << 8);
    }
    EXPECT_TRUE(image.SaveToFile(path.c_str(), 85));
    return path;
  }

  struct DrawnImage
  {
    ImTextureID texture;
    float x0, y0, x1, y1;
    u32 color;
  };

  // The images the cursors drew in one frame (draw commands with a texture other than the font atlas).
  static std::vector<DrawnImage> DrawCursors()
  {
    ImGuiManager::RenderSoftwareCursors();
    const ImDrawList& dl = *ImGui::GetForegroundDrawList();
    std::vector<DrawnImage> ret;
    for (const ImDrawCmd& cmd : dl.CmdBuffer)
    {
      // Text and plain shapes use the font atlas, so what is left are the cursor images. They are
      // told apart by draw command, so each needs one of its own.
      if (cmd.ElemCount == 0 || cmd.TextureId == ImGui::GetIO().Fonts->TexID)
        continue;
      DrawnImage img{cmd.TextureId, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, 0};
      for (u32 i = 0; i < cmd.ElemCount; i++)
      {
        // An index counts from the command's own vertex offset, so that offset has to be added
        // before the vertex buffer is read.
        const ImDrawVert& v = dl.VtxBuffer[dl.IdxBuffer[cmd.IdxOffset + i] + cmd.VtxOffset];
        img.x0 = std::min(img.x0, v.pos.x);
        img.y0 = std::min(img.y0, v.pos.y);
        img.x1 = std::max(img.x1, v.pos.x);
        img.y1 = std::max(img.y1, v.pos.y);
        img.color = v.col;
      }
      ret.push_back(img);
    }
    NextFrame();
    return ret;
  }
};

TEST_F(ImGuiManagerCursorTest, ACursorIsDrawnAtItsScaledSizeCentredOnItsPosition)
{
  Start(2.0f);
  ImGuiManager::SetSoftwareCursor(1, MakeCursorImage("cursor.png", 32, 32), 1.5f, 0x00FF00);
  ImGuiManager::SetSoftwareCursorPosition(1, 200.0f, 100.0f);
  EXPECT_TRUE(ImGuiManager::HasSoftwareCursor(1));
  EXPECT_FALSE(ImGuiManager::HasSoftwareCursor(2));
  EXPECT_FALSE(ImGuiManager::HasSoftwareCursor(5));

  const std::vector<DrawnImage> images = DrawCursors();
  ASSERT_EQ(images.size(), 1u);
  // The side is 32 * 1.5 * 2 = 96 pixels, from the image, the cursor's scale and the global scale.
  // Half of it on each side of (200, 100) gives 152 to 248 across and 52 to 148 down.
  EXPECT_EQ(images[0].x0, 152.0f);
  EXPECT_EQ(images[0].y0, 52.0f);
  EXPECT_EQ(images[0].x1, 248.0f);
  EXPECT_EQ(images[0].y1, 148.0f);
  EXPECT_EQ(images[0].color, 0xFF00FF00u);

  FakeGPUTexture* texture = static_cast<FakeGPUTexture*>(images[0].texture);
  EXPECT_EQ(texture->GetWidth(), 32u);
  // Column 3 gives red 24 (0x18) and row 2 gives green 16 (0x10). The tint is applied when drawing
  // and is not baked into the texture.
  EXPECT_EQ(texture->GetTexel(3, 2), 0xFF001018u);
}

TEST_F(ImGuiManagerCursorTest, OnlySlotZeroTellsTheHostPointer)
{
  Start();
  const std::string path = MakeCursorImage("cursor.png", 8, 8);
  const u32 before = InputSeams::update_host_mouse_mode_calls;
  ImGuiManager::SetSoftwareCursor(0, path, 1.0f, 0xFFFFFF);
  EXPECT_EQ(InputSeams::update_host_mouse_mode_calls, before + 1);
  ImGuiManager::SetSoftwareCursor(0, path, 2.0f, 0xFFFFFF);
  // Changing the scale of a cursor that is already shown does not report again; only its appearing
  // and disappearing do.
  EXPECT_EQ(InputSeams::update_host_mouse_mode_calls, before + 1);
  ImGuiManager::ClearSoftwareCursor(0);
  EXPECT_EQ(InputSeams::update_host_mouse_mode_calls, before + 2);

  ImGuiManager::SetSoftwareCursor(2, path, 1.0f, 0xFFFFFF);
  ImGuiManager::ClearSoftwareCursor(2);
  EXPECT_EQ(InputSeams::update_host_mouse_mode_calls, before + 2);
  EXPECT_TRUE(DrawCursors().empty());
}

TEST_F(ImGuiManagerCursorTest, ANewColourAloneChangesOnlyTheTint)
{
  FakeGPUDevice* device = Start();
  const std::string path = MakeCursorImage("cursor.png", 16, 16);
  ImGuiManager::SetSoftwareCursor(3, path, 1.0f, 0x0000FF);
  const std::vector<DrawnImage> first = DrawCursors();
  ASSERT_EQ(first.size(), 1u);
  const u32 created = device->textures_created;

  ImGuiManager::SetSoftwareCursor(3, path, 1.0f, 0x123456);
  const std::vector<DrawnImage> second = DrawCursors();
  ASSERT_EQ(second.size(), 1u);
  // The path and the scale are the same, so the texture is kept and only the vertex colour
  // changes, with full opacity added to the given RGB value.
  EXPECT_EQ(second[0].texture, first[0].texture);
  EXPECT_EQ(second[0].color, 0xFF123456u);
  EXPECT_EQ(device->textures_created, created);
}

TEST_F(ImGuiManagerCursorTest, ACursorSetBeforeTheDeviceGetsItsTextureAtInitialize)
{
  // There is no device yet to hold a texture, so the slot keeps its settings until Initialize can
  // create one.
  ImGuiManager::SetSoftwareCursor(4, MakeCursorImage("early.png", 10, 6), 1.0f, 0xFFFFFF);
  ImGuiManager::SetSoftwareCursorPosition(4, 50.0f, 50.0f);
  Start();
  const std::vector<DrawnImage> images = DrawCursors();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].x1 - images[0].x0, 10.0f);
  EXPECT_EQ(images[0].y1 - images[0].y0, 6.0f);

  // The textures go with the device and come back with the next one.
  ImGuiManager::Shutdown();
  g_gpu_device.reset();
  Start();
  EXPECT_EQ(DrawCursors().size(), 1u);
}

TEST_F(ImGuiManagerCursorTest, AnImageThatFailsToLoadKeepsTheOldTexture)
{
  Start();
  ImGuiManager::SetSoftwareCursor(1, MakeCursorImage("cursor.png", 8, 8), 1.0f, 0xFFFFFF);
  const std::vector<DrawnImage> before = DrawCursors();
  ASSERT_EQ(before.size(), 1u);

  ScopedLogRecorder log;
  // The same slot is given a file that cannot be read. The failure is logged with slot and path,
  // and the cursor on the screen stays as it was.
  ImGuiManager::SetSoftwareCursor(1, "x.png", 1.0f, 0xFFFFFF);
  EXPECT_TRUE(log.Contains("Failed to load software cursor 1 image 'x.png'"));
  const std::vector<DrawnImage> after = DrawCursors();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].texture, before[0].texture);
}

} // namespace
