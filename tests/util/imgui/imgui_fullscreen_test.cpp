// The full-screen layout: scale and paddings, themes, windows and columns, image fitting, the close-menu keys and
// the footer, on a headless context.

// ImVec2 comparisons and arithmetic; before the first include of imgui.h.
#define IMGUI_DEFINE_MATH_OPERATORS

#include "util/imgui/imgui_fullscreen.h"

#include "common/file_system.h"
#include "common/small_string.h"

#include "imgui_fullscreen_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

using namespace ImGuiFullscreenTest;

namespace
{
// Adds nothing to Fixture and gives these tests their own suite name. Layout tests get their
// context from Start or build a HeadlessImGuiContext of the size they need; the theme tests open
// neither, as they work on text and the global colours.
class ImGuiFullscreenLayoutTest : public Fixture
{
};

// A theme with every key, each "#RRGGBB" from the row's red channel; one value may be replaced.
std::string MakeTheme(const char* replaced_key = nullptr, const char* replaced_value = nullptr)
{
  // A key's place here is its red channel, so the order is part of what the tests expect:
  // SecondaryWeak at 14 is written as #0e0000 and SecondaryText at 15 as #0f0000. Moving a key
  // breaks the tests that spell these values out.
  static constexpr std::array<const char*, 16> keys = {
      "Background",      "BackgroundText",  "BackgroundLine", "BackgroundHighlight",
      "PopupBackground", "Primary",         "PrimaryLight",   "PrimaryDark",
      "PrimaryText",     "Disabled",        "TextHighlight",  "PrimaryLine",
      "Secondary",       "SecondaryStrong", "SecondaryWeak",  "SecondaryText"};
  std::string text = "[Theme]\nName = Test\n";
  for (size_t i = 0; i < keys.size(); i++)
  {
    // Compared as a string_view so that the characters count and not the pointers. A replaced_key
    // that matches no row changes nothing; one that matches needs a non-null replaced_value,
    // because a std::string is built from it.
    const bool replace = replaced_key && std::string_view(keys[i]) == replaced_key;
    text += fmt::format("{} = {}\n", keys[i], replace ? std::string(replaced_value) : fmt::format("#{:02x}0000", i));
  }
  return text;
}

std::string ReadBuiltInTheme(const char* name)
{
  // A failed read becomes an empty string, which the caller has to check for itself.
  return FileSystem::ReadFileToString(fmt::format("{}/resources/themes/{}.ini", QB_SOURCE_DIR, name).c_str())
      .value_or(std::string());
}
} // namespace

//////////////////////////////////////////////////////////////////////////
// Layout scale
//////////////////////////////////////////////////////////////////////////

TEST_F(ImGuiFullscreenLayoutTest, ScaleFitsTheReferenceBoxIntoTheDisplay)
{
  // The expected scale is the smaller of width / 1280 and height / 720, times the multiplier, and
  // at least 0.1. For 2560x1080 that is min(2, 1.5) = 1.5, and the box is then 1920 wide. In the
  // last row 1280 x 1.875 = 2400 exceeds the 1920 display, so the padding stops at 0.
  static constexpr struct
  {
    float width, height, multiplier;
    float scale, padding_left, padding_top;
  } cases[] = {
      {2560.0f, 1080.0f, 1.0f, 1.5f, 320.0f, 0.0f},  // wider than 16:9: fits the height, (2560 - 1920) / 2
      {1280.0f, 1024.0f, 1.0f, 1.0f, 0.0f, 152.0f},  // narrower: fits the width, (1024 - 720) / 2
      {64.0f, 36.0f, 1.0f, 0.1f, 0.0f, 0.0f},        // 0.05 is below the floor
      {1920.0f, 1080.0f, 1.25f, 1.875f, 0.0f, 0.0f}, // the paddings would be negative
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(fmt::format("{}x{} x{}", c.width, c.height, c.multiplier));
    // Built anew for each row, since the display size comes from the context. The multiplier is
    // global and outlives it, which is why each row sets its own.
    HeadlessImGuiContext context(c.width, c.height);
    ImGuiFullscreen::SetLayoutScaleMultiplier(c.multiplier);
    ImGuiFullscreen::UpdateLayoutScale();
    EXPECT_FLOAT_EQ(ImGuiFullscreen::g_layout_scale, c.scale);
    EXPECT_FLOAT_EQ(ImGuiFullscreen::g_rcp_layout_scale, 1.0f / c.scale);
    EXPECT_FLOAT_EQ(ImGuiFullscreen::g_layout_padding_left, c.padding_left);
    EXPECT_FLOAT_EQ(ImGuiFullscreen::g_layout_padding_top, c.padding_top);
  }
}

TEST_F(ImGuiFullscreenLayoutTest, ScaleReportsOnlyAChange)
{
  // 1920 / 1280 and 1080 / 720 both give 1.5. The first update reports a change only if the stored
  // scale differs from that beforehand.
  HeadlessImGuiContext context(1920.0f, 1080.0f);
  EXPECT_TRUE(ImGuiFullscreen::UpdateLayoutScale());
  EXPECT_FALSE(ImGuiFullscreen::UpdateLayoutScale());

  ImGuiFullscreen::SetLayoutScaleMultiplier(2.0f);
  EXPECT_FLOAT_EQ(ImGuiFullscreen::g_layout_scale, 1.5f); // not before the next update
  EXPECT_TRUE(ImGuiFullscreen::UpdateLayoutScale());
  EXPECT_FLOAT_EQ(ImGuiFullscreen::g_layout_scale, 3.0f);
  // 10.1 x 3 = 30.3, which becomes 31. Unscaling does not round, so 31 comes back as 10.33 and not
  // as 10.1: a round trip can grow a length.
  EXPECT_FLOAT_EQ(ImGuiFullscreen::LayoutScale(10.1f), 31.0f); // rounded up
  EXPECT_FLOAT_EQ(ImGuiFullscreen::LayoutUnscale(31.0f), 31.0f / 3.0f);
}

TEST_F(ImGuiFullscreenLayoutTest, AnEmptyDisplayGivesTheFloor)
{
  // With no size both ratios are 0 and the floor of 0.1 takes over. The box of 128x72 is then
  // larger than the display, and the paddings of -64 and -36 are held at 0.
  HeadlessImGuiContext context(0.0f, 0.0f);
  ImGuiFullscreen::UpdateLayoutScale();
  EXPECT_FLOAT_EQ(ImGuiFullscreen::g_layout_scale, 0.1f);
  EXPECT_FLOAT_EQ(ImGuiFullscreen::g_layout_padding_left, 0.0f);
  EXPECT_FLOAT_EQ(ImGuiFullscreen::g_layout_padding_top, 0.0f);
}

//////////////////////////////////////////////////////////////////////////
// Themes
//////////////////////////////////////////////////////////////////////////

TEST_F(ImGuiFullscreenLayoutTest, BuiltInThemesApplyWithTheirNames)
{
  // The order matters: the light theme has to stay last, because the popup colour checked after
  // the loop is the one it leaves behind.
  static constexpr struct
  {
    const char* file;
    const char* name;
    u32 background;
  } themes[] = {
      {"high-contrast", "High Contrast", IM_COL32(0x00, 0x00, 0x00, 0xFF)},
      {"quellbrook-dark", "Quellbrook Dark", IM_COL32(0x16, 0x13, 0x1d, 0xFF)},
      {"quellbrook-light", "Quellbrook Light", IM_COL32(0xf3, 0xf0, 0xf8, 0xFF)},
  };
  for (const auto& theme : themes)
  {
    SCOPED_TRACE(theme.file);
    const std::string text = ReadBuiltInTheme(theme.file);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(ImGuiFullscreen::GetThemeName(text), theme.name);
    EXPECT_TRUE(ImGuiFullscreen::ApplyTheme(text));
    EXPECT_EQ(PackColor(ImGuiFullscreen::UIBackgroundColor), theme.background);
    EXPECT_TRUE(text.starts_with("; Colours for the fullscreen interface."));
    EXPECT_TRUE(text.ends_with("\n"));
  }
  // An alpha of 0xf2 shows that a built-in theme can carry eight-digit colours, here for a popup
  // that is not quite opaque.
  EXPECT_EQ(PackColor(ImGuiFullscreen::UIPopupBackgroundColor), IM_COL32(0xfb, 0xf9, 0xfe, 0xf2));
  EXPECT_EQ(ImGuiFullscreen::GetThemeName("Background = #000000\n"), "");
}

TEST_F(ImGuiFullscreenLayoutTest, AMalformedColourFailsTheWholeTheme)
{
  static constexpr struct
  {
    const char* key;
    const char* value;
  } bad[] = {
      {"Disabled", "#GGHHII"},     // no hexadecimal digit at all
      {"Disabled", "#12345"},      // six characters
      {"Primary", "123456"},       // no '#'
      {"SecondaryText", ""},       // empty
      {"Background", "#1234567"},  // eight characters
      {"Background", "#123456zz"}, // alpha without a digit
  };
  // A failed theme must leave all sixteen colours as they were, so parsing has to finish before
  // anything is stored. The SecondaryText row shows this best: it is the last key in the text, and
  // storing colours one by one in that order would already have changed the fifteen before it.
  for (const auto& b : bad)
  {
    SCOPED_TRACE(fmt::format("{} = '{}'", b.key, b.value));
    EXPECT_FALSE(ImGuiFullscreen::ApplyTheme(MakeTheme(b.key, b.value)));
    for (int i = 0; i < 16; i++)
      EXPECT_EQ(PackColor(*ThemeColors()[i]), PackColor(DistinctColor(i))) << i;
  }

  // A key missing altogether fails too.
  std::string missing = MakeTheme();
  // The length is taken from the exact line MakeTheme writes, 0e being row 14. If the key were
  // renamed there, find would return npos and erase would throw std::out_of_range.
  missing.erase(missing.find("SecondaryWeak"), std::string_view("SecondaryWeak = #0e0000\n").size());
  EXPECT_FALSE(ImGuiFullscreen::ApplyTheme(missing));
  EXPECT_EQ(PackColor(ImGuiFullscreen::UIBackgroundColor), PackColor(DistinctColor(0)));
}

TEST_F(ImGuiFullscreenLayoutTest, ColourValuesReadAsHexadecimal)
{
  // Six digits are read as one number, and an optional pair after them as alpha, which is 1 when
  // left out. In "#12zz56" reading stops at the first z with 0x12 = 18; as the whole number this
  // lands in the lowest byte, so blue is 18 and red and green are 0.
  static constexpr struct
  {
    const char* value;
    float r, g, b, a;
  } cases[] = {
      {"#ffffffff", 1.0f, 1.0f, 1.0f, 1.0f},
      {"#00000080", 0.0f, 0.0f, 0.0f, 128.0f / 255.0f},
      {"#12zz56", 0.0f, 0.0f, 18.0f / 255.0f, 1.0f}, // only "12" is read
      {"#A0b0C0", 160.0f / 255.0f, 176.0f / 255.0f, 192.0f / 255.0f, 1.0f},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.value);
    // An assertion, since after a failure the checks below would be reading the colour left by the
    // row before.
    ASSERT_TRUE(ImGuiFullscreen::ApplyTheme(MakeTheme("Primary", c.value)));
    EXPECT_FLOAT_EQ(ImGuiFullscreen::UIPrimaryColor.x, c.r);
    EXPECT_FLOAT_EQ(ImGuiFullscreen::UIPrimaryColor.y, c.g);
    EXPECT_FLOAT_EQ(ImGuiFullscreen::UIPrimaryColor.z, c.b);
    EXPECT_FLOAT_EQ(ImGuiFullscreen::UIPrimaryColor.w, c.a);
  }
  // SecondaryText was not replaced, so it still has its own row's red of 15: the other keys are
  // applied along with the one under test.
  EXPECT_FLOAT_EQ(ImGuiFullscreen::UISecondaryTextColor.x, 15.0f / 255.0f);
}

TEST_F(ImGuiFullscreenLayoutTest, ThemeLinesAreStrippedAndTheFirstKeyWins)
{
  // The first three lines each name Primary but give no value: a comment, a bracketed line and a
  // line without an equals sign. The fifth is the first real match, and its spaces and carriage
  // return are stripped. Keys are case-sensitive.
  const std::string_view theme = "; Primary = #111111\n"
                                 "[Primary = #222222]\n"
                                 "Primary\n"
                                 "\n"
                                 "   Primary   =   #333333   \r\n"
                                 "Primary = #444444\n"
                                 "primary = #555555\n"
                                 "[Other]\n"
                                 "Name=A = B";
  EXPECT_EQ(ImGuiFullscreen::GetThemeValue(theme, "Primary"), std::optional<std::string_view>("#333333"));
  EXPECT_EQ(ImGuiFullscreen::GetThemeValue(theme, "primary"), std::optional<std::string_view>("#555555"));
  // Sections do not limit the search, so a key under [Other] is found. The line splits at its
  // first equals sign, and the last line needs no newline.
  EXPECT_EQ(ImGuiFullscreen::GetThemeValue(theme, "Name"), std::optional<std::string_view>("A = B"));
  EXPECT_EQ(ImGuiFullscreen::GetThemeValue(theme, "Secondary"), std::nullopt);

  // The value is a view into the text.
  const std::optional<std::string_view> value = ImGuiFullscreen::GetThemeValue(theme, "Primary");
  ASSERT_TRUE(value.has_value());
  // Both ends must lie within the theme text, so a caller has to keep that text alive for as long
  // as it uses the value.
  EXPECT_GE(value->data(), theme.data());
  EXPECT_LE(value->data() + value->size(), theme.data() + theme.size());
}

//////////////////////////////////////////////////////////////////////////
// Windows and images
//////////////////////////////////////////////////////////////////////////

TEST_F(ImGuiFullscreenLayoutTest, AWindowInLayoutUnitsCentresOnAFraction)
{
  HeadlessImGuiContext& context = Start(1280.0f, 720.0f);
  context.BeginFrame();
  ImGuiFullscreen::BeginLayout();
  // A negative position is a fraction of the display at which the window's own same fraction is
  // placed: 0.5 x 1280 - 0.5 x 640 = 320 across and 0.5 x 720 - 0.5 x 360 = 180 down.
  const bool open = ImGuiFullscreen::BeginFullscreenWindow(-0.5f, -0.5f, 640.0f, 360.0f, "centred");
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  EXPECT_TRUE(open);
  EXPECT_EQ(window->Pos, ImVec2(320.0f, 180.0f));
  EXPECT_EQ(window->Size, ImVec2(640.0f, 360.0f));
  EXPECT_EQ(window->Flags & ImGuiWindowFlags_NoTitleBar, ImGuiWindowFlags_NoTitleBar);
  ImGuiFullscreen::EndFullscreenWindow();

  // Unchanged for 0 and above, plus the padding of the centred box.
  ImGuiFullscreen::g_layout_padding_left = 7.0f;
  ImGuiFullscreen::BeginFullscreenWindow(10.0f, 0.0f, 100.0f, 100.0f, "placed");
  // 10 at a scale of 1 plus the left padding of 7; the top padding is still 0.
  EXPECT_EQ(ImGui::GetCurrentWindow()->Pos, ImVec2(17.0f, 0.0f));
  ImGuiFullscreen::EndFullscreenWindow();
  ImGuiFullscreen::EndLayout();
  context.EndFrame();
}

TEST_F(ImGuiFullscreenLayoutTest, AColumnFromTheRightEdgeSpansToIt)
{
  HeadlessImGuiContext& context = Start(1920.0f, 1080.0f);
  // An assertion because the pixel positions below hold only at this scale.
  ASSERT_FLOAT_EQ(ImGuiFullscreen::g_layout_scale, 1.5f);

  context.BeginFrame();
  ImGuiFullscreen::BeginLayout();
  ImGuiFullscreen::BeginFullscreenColumns(nullptr, 0.0f, true);
  // The two numbers are the column's start and end in layout units: 0 to 200 is 300 pixels at 1.5.
  ImGuiFullscreen::BeginFullscreenColumnWindow(0.0f, 200.0f, "left");
  const ImGuiWindow* left = ImGui::GetCurrentWindow();
  EXPECT_EQ(left->Pos.x, 0.0f);
  EXPECT_EQ(left->Size.x, 300.0f);
  ImGuiFullscreen::EndFullscreenColumnWindow();
  // A negative start counts back from the right edge and an end of 0 means that edge: (1280 - 300)
  // x 1.5 = 1470, leaving 450 pixels up to 1920.
  ImGuiFullscreen::BeginFullscreenColumnWindow(-300.0f, 0.0f, "right");
  const ImGuiWindow* right = ImGui::GetCurrentWindow();
  EXPECT_EQ(right->Pos.x, 1470.0f);
  EXPECT_EQ(right->Pos.x + right->Size.x, 1920.0f);
  EXPECT_EQ(right->Size.y, 1080.0f);
  // NavFlattened lets keyboard and gamepad navigation move between the columns as if they were one
  // window.
  EXPECT_NE(right->Flags & ImGuiWindowFlags_NavFlattened, 0);
  ImGuiFullscreen::EndFullscreenColumnWindow();
  ImGuiFullscreen::EndFullscreenColumns();
  ImGuiFullscreen::EndLayout();
  context.EndFrame();
}

TEST_F(ImGuiFullscreenLayoutTest, ColumnsLeaveRoomForTheFooter)
{
  HeadlessImGuiContext& context = Start(1280.0f, 720.0f);
  context.BeginFrame();
  ImGuiFullscreen::BeginLayout();
  ImGuiFullscreen::BeginFullscreenColumns(nullptr, 100.0f, false, true);
  EXPECT_EQ(ImGui::GetCurrentWindow()->Pos, ImVec2(0.0f, 100.0f));
  // No column is open yet, so the current window is the one that holds them. It loses 100 at the
  // top and the footer's 36 at the bottom, which leaves 584.
  EXPECT_EQ(ImGui::GetCurrentWindow()->Size, ImVec2(1280.0f, 720.0f - 100.0f - 36.0f));
  ImGuiFullscreen::EndFullscreenColumns();
  ImGuiFullscreen::EndLayout();
  context.EndFrame();
}

TEST(ImGuiFullscreenCenterImage, FitsWithTheAspectRatioKept)
{
  // A 200x100 image in a 100x100 box shrinks to 100x50 and gets (100 - 50) / 2 = 25 above and
  // below. The last row shows that a smaller image is enlarged to fill the box.
  static constexpr struct
  {
    ImVec2 fit, image;
    ImVec2 min, max;
  } cases[] = {
      {{100.0f, 100.0f}, {200.0f, 100.0f}, {0.0f, 25.0f}, {100.0f, 75.0f}},
      {{100.0f, 100.0f}, {50.0f, 100.0f}, {25.0f, 0.0f}, {75.0f, 100.0f}},
      {{100.0f, 50.0f}, {10.0f, 5.0f}, {0.0f, 0.0f}, {100.0f, 50.0f}},
  };
  for (const auto& c : cases)
  {
    const ImRect r = ImGuiFullscreen::CenterImage(c.fit, c.image);
    EXPECT_EQ(r.Min, c.min);
    EXPECT_EQ(r.Max, c.max);
  }

  // The overload taking a rectangle fits the image as above and then moves it by the rectangle's
  // corner: (0, 25) + (10, 20) = (10, 45).
  const ImRect moved = ImGuiFullscreen::CenterImage(ImRect(10.0f, 20.0f, 110.0f, 120.0f), ImVec2(200.0f, 100.0f));
  EXPECT_EQ(moved.Min, ImVec2(10.0f, 45.0f));
  EXPECT_EQ(moved.Max, ImVec2(110.0f, 95.0f));
}

//////////////////////////////////////////////////////////////////////////
// Close keys and focus
//////////////////////////////////////////////////////////////////////////

TEST_F(ImGuiFullscreenLayoutTest, EscapeClosesOnReleaseAndTheGamepadOnPress)
{
  HeadlessImGuiContext& context = Start();
  // One frame of the shell: the keys, the question, the reset at its end.
  const auto frame = [&context](ImGuiKey key, bool down, bool change)
  {
    // An event is sent only when the key changes; on other frames ImGui keeps its last state,
    // which is how a held key is played. It goes in before the frame begins, as ImGui applies
    // queued input at the start of a frame.
    if (change)
      ImGui::GetIO().AddKeyEvent(key, down);
    context.BeginFrame();
    const bool close = ImGuiFullscreen::WantsToCloseMenu();
    EXPECT_EQ(ImGuiFullscreen::WantsToCloseMenu(), close); // stays for the rest of the frame
    // Has to come after the last question of the frame, because it clears the answer that the
    // second call above still expects to find.
    ImGuiFullscreen::ResetCloseMenuIfNeeded();
    context.EndFrame();
    return close;
  };

  EXPECT_FALSE(frame(ImGuiKey_Escape, true, true));
  EXPECT_FALSE(frame(ImGuiKey_Escape, true, false));
  EXPECT_TRUE(frame(ImGuiKey_Escape, false, true));
  EXPECT_FALSE(frame(ImGuiKey_Escape, false, false));

  // The gamepad button answers on the press itself, so neither holding nor releasing it may ask to
  // close a second time.
  EXPECT_TRUE(frame(ImGuiKey_GamepadFaceRight, true, true));
  EXPECT_FALSE(frame(ImGuiKey_GamepadFaceRight, true, false));
  EXPECT_FALSE(frame(ImGuiKey_GamepadFaceRight, false, true));

  // A focus reset forgets a held key: its release closes nothing.
  EXPECT_FALSE(frame(ImGuiKey_Escape, true, true));
  // Without this the release below would close the menu, as the same press and release did at the
  // start of the test.
  ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::PopupClosed);
  EXPECT_FALSE(frame(ImGuiKey_Escape, false, true));
}

TEST_F(ImGuiFullscreenLayoutTest, AQueuedFocusResetIsTakenByTheNextWindow)
{
  HeadlessImGuiContext& context = Start();
  ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
  EXPECT_TRUE(ImGuiFullscreen::IsFocusResetQueued());
  EXPECT_EQ(ImGuiFullscreen::GetQueuedFocusResetType(), ImGuiFullscreen::FocusResetType::WindowChanged);

  ImGuiFullscreen::ForceKeyNavEnabled();
  context.BeginFrame();
  ImGuiFullscreen::BeginFullscreenWindow(0.0f, 0.0f, 640.0f, 360.0f, "focus");
  // The first call inside a window uses up the request and returns true; a second one finds
  // nothing queued, so later items cannot take the focus away again.
  EXPECT_TRUE(ImGuiFullscreen::ResetFocusHere());
  EXPECT_FALSE(ImGuiFullscreen::IsFocusResetQueued());
  EXPECT_FALSE(ImGuiFullscreen::ResetFocusHere());
  EXPECT_FALSE(ImGuiFullscreen::IsGamepadInputSource());
  ImGuiFullscreen::EndFullscreenWindow();
  context.EndFrame();
  // Read once the frame is over. The fallback to an empty name makes a missing focus window a
  // failed comparison and not a null dereference.
  EXPECT_STREQ(GImGui->NavWindow ? GImGui->NavWindow->Name : "", "focus");
}

//////////////////////////////////////////////////////////////////////////
// Footer
//////////////////////////////////////////////////////////////////////////

TEST(ImGuiFullscreenFooter, ItemsAreJoinedByFourSpaces)
{
  const ImGuiFullscreen::FooterItem items[] = {{"\uF00C", "Select"}, {"\uF060", "Back"}, {"X", ""}};
  // Starts with old content to show that the string is replaced and not appended to.
  SmallString text("old");
  ImGuiFullscreen::CreateFooterTextString(text, items);
  // The space after an icon is written even when its text is empty, hence the trailing one after
  // X.
  EXPECT_STREQ(text.c_str(), "\uF00C Select    \uF060 Back    X ");
  ImGuiFullscreen::CreateFooterTextString(text, {});
  EXPECT_STREQ(text.c_str(), "");
}

TEST_F(ImGuiFullscreenLayoutTest, AReplacedFooterTextCrossFades)
{
  HeadlessImGuiContext& context = Start();
  const u32 text_rgb = PackColor(ImGuiFullscreen::UIPrimaryTextColor);
  // Four vertices per glyph: the old text has two glyphs, the new one five.
  static constexpr size_t OLD_VERTICES = 2 * 4;
  // Both counts follow from the lengths of "ab" and "cdefg" used below and must change with them.
  static constexpr size_t NEW_VERTICES = 5 * 4;

  // Vertices of the footer's text by alpha.
  const auto frame = [&](const char* text, float delta_time)
  {
    context.BeginFrame(delta_time);
    ImGuiFullscreen::BeginLayout();
    ImGuiFullscreen::SetFullscreenFooterText(text);
    ImGuiFullscreen::EndLayout();
    std::map<u32, size_t> by_alpha;
    for (const ImDrawVert& v : ImGui::GetForegroundDrawList()->VtxBuffer)
    {
      // Alpha is left out of the comparison so that fading glyphs still count; it becomes the
      // map's key instead.
      if ((v.col & ~IM_COL32_A_MASK) == (text_rgb & ~IM_COL32_A_MASK))
        by_alpha[v.col >> IM_COL32_A_SHIFT]++;
    }
    context.EndFrame();
    return by_alpha;
  };

  EXPECT_EQ(frame("ab", 0.1f), (std::map<u32, size_t>{{255, OLD_VERTICES}}));
  EXPECT_EQ(frame("ab", 0.1f), (std::map<u32, size_t>{{255, OLD_VERTICES}}));
  // In the frame of the change the fade is still at its start, whatever that frame's delta time:
  // the old text is fully opaque, and the new one, at zero opacity, adds no vertices.
  EXPECT_EQ(frame("cdefg", 0.1f), (std::map<u32, size_t>{{255, OLD_VERTICES}}));

  // Half way: both at half opacity, which rounds to 127 or 128 depending on the side.
  std::map<u32, size_t> half = frame("cdefg", 0.075f);
  size_t half_total = 0;
  for (const auto& [alpha, count] : half)
  {
    EXPECT_TRUE(alpha == 127 || alpha == 128) << alpha;
    half_total += count;
  }
  // Summed over the entries because 127 and 128 may be two separate keys: 8 + 20 = 28 vertices.
  EXPECT_EQ(half_total, OLD_VERTICES + NEW_VERTICES);

  // Two steps of 0.075 s make up the whole fade of 0.15 s, after which the old text is no longer
  // drawn.
  EXPECT_EQ(frame("cdefg", 0.075f), (std::map<u32, size_t>{{255, NEW_VERTICES}}));

  // The bar itself, and nothing at all once no text is set.
  context.BeginFrame();
  ImGuiFullscreen::BeginLayout();
  ImGuiFullscreen::SetFullscreenFooterText("ab");
  ImGuiFullscreen::EndLayout();
  const std::optional<ImRect> bar =
      FindColorBounds(ImGui::GetForegroundDrawList()->VtxBuffer, PackColor(ImGuiFullscreen::UIPrimaryColor));
  ASSERT_TRUE(bar.has_value());
  EXPECT_EQ(bar->Min, ImVec2(0.0f, 720.0f - 36.0f));
  EXPECT_EQ(bar->Max, ImVec2(1280.0f, 720.0f));
  context.EndFrame();
  // Clearing the text takes effect in the same frame, without the fade that a replacement gets.
  EXPECT_EQ(frame("", 0.1f), (std::map<u32, size_t>{}));
}

TEST_F(ImGuiFullscreenLayoutTest, TheFrameStyleIsPushedAndPopped)
{
  HeadlessImGuiContext& context = Start();
  ImGuiFullscreen::SetLayoutScaleMultiplier(2.0f);
  // The multiplier counts only from this update, and BeginLayout pushes sizes already scaled, so
  // it has to run first.
  ImGuiFullscreen::UpdateLayoutScale();
  context.BeginFrame();
  // Taken before BeginLayout, so the checks measure what it pushes itself. The 12 and 11 below
  // must be adjusted whenever a push is added or removed there.
  const int vars = GImGui->StyleVarStack.Size, colors = GImGui->ColorStack.Size;
  ImGuiFullscreen::BeginLayout();
  EXPECT_EQ(GImGui->StyleVarStack.Size, vars + 12);
  EXPECT_EQ(GImGui->ColorStack.Size, colors + 11);
  // Sizes are twice their layout units: 8 becomes 16, 4 by 3 becomes 8 by 6, and 14 becomes 28.
  EXPECT_EQ(ImGui::GetStyle().WindowPadding, ImVec2(16.0f, 16.0f));
  EXPECT_EQ(ImGui::GetStyle().FramePadding, ImVec2(8.0f, 6.0f));
  EXPECT_EQ(ImGui::GetStyle().ScrollbarSize, 28.0f);
  EXPECT_EQ(PackColor(ImGui::GetStyle().Colors[ImGuiCol_ButtonHovered]),
            PackColor(ImGuiFullscreen::UIBackgroundHighlightColor));
  ImGuiFullscreen::PushPrimaryColor();
  EXPECT_EQ(PackColor(ImGui::GetStyle().Colors[ImGuiCol_Text]), PackColor(ImGuiFullscreen::UIPrimaryTextColor));
  ImGuiFullscreen::PopPrimaryColor();
  // Popping returns to the colour BeginLayout pushed and not to ImGui's default, so the pair can
  // be nested inside a layout.
  EXPECT_EQ(PackColor(ImGui::GetStyle().Colors[ImGuiCol_Text]), PackColor(ImGuiFullscreen::UIBackgroundTextColor));
  ImGuiFullscreen::EndLayout();
  // Both stacks must be back at their starting depth, otherwise styles would pile up from frame to
  // frame.
  EXPECT_EQ(GImGui->StyleVarStack.Size, vars);
  EXPECT_EQ(GImGui->ColorStack.Size, colors);
  context.EndFrame();
}
