// The Graphics settings page: its rows and their texts on empty settings, the rows each renderer shows, the enabling
// rules, and the adapter, fullscreen-mode and border-overlay dialogs in global and per-game mode.

#include "common/file_system.h"

#include "core/ui/fullscreen_ui_private.h"

#include "../seams/settings_page_seams.h"
#include "settings_pages_fixture.h"

#include <algorithm>

namespace
{
using FullscreenUI::SettingsPageKind;
using Row = SettingsPageSeams::Row;

// Brings up the UI with two made-up adapters and narrows the base helpers to the Graphics page.
// Tests write to the settings directly or press rows, then read the rows of a newly drawn frame.
class FullscreenUIGraphicsPageTest : public SettingsRowsTest
{
protected:
  void SetUp() override
  {
    SettingsRowsTest::SetUp();
    UseFolder(EmuFolders::GameSettings, "gamesettings");
    // The adapters have different mode lists, so a test can tell whose modes a dialog offers. They
    // are in place before any page opens, because opening the global settings is what takes the
    // list over.
    SettingsPageSeams::adapters = GPUDevice::AdapterInfoList{
        {"Card A", {"1920x1080 @ 60 hz", "1280x720 @ 60 hz"}, 4096, 1, false},
        {"Card B", {"640x480 @ 60 hz"}, 4096, 1, false},
    };
    // A fatal failure in SetUp makes GoogleTest skip the test's body, so no test presses rows in a
    // UI that did not start.
    ASSERT_TRUE(StartUI());
  }

  void TearDown() override
  {
    // Leaves a per-game page for the global settings first; the base teardown comes last, the
    // reverse of SetUp.
    FullscreenUI::SwitchToSettings();
    SettingsRowsTest::TearDown();
  }

  // Hides the base function of the same name, so the call has to be qualified: an unqualified one
  // would find just this overload, which takes one argument.
  static void OpenPage(bool per_game) { SettingsRowsTest::OpenPage(SettingsPageKind::Graphics, per_game); }

  // Gives false when the read stores nothing, so it cannot tell a missing key from a stored false.
  // Use ContainsValue or Str where that matters.
  static bool Bool(SettingsInterface* si, const char* section, const char* key)
  {
    bool value = false;
    si->GetBoolValue(section, key, &value);
    return value;
  }
  // Gives 0 when the read stores nothing. That lies outside the downsampling scale's range of 1 to
  // 32, so a missing key cannot pass for a valid stop.
  static int Int(SettingsInterface* si, const char* section, const char* key)
  {
    s32 value = 0;
    si->GetIntValue(section, key, &value);
    return value;
  }
};

TEST_F(FullscreenUIGraphicsPageTest, EmptySettingsShowTheDefaults)
{
  // Vulkan shows every hardware row and "Threaded Presentation"; PGXP on shows its section.
  Base()->SetStringValue("GPU", "Renderer", "Vulkan");
  Base()->SetBoolValue("GPU", "PGXPEnable", true);
  OpenPage(false);
  const std::vector<Row> rows = DrawnRows();

  struct Expected
  {
    const char* title;
    const char* value;
  };
  // Listed in the order the page draws its rows, with the headings left out. A row added to the
  // page needs its entry at the matching place here, or the comparison of titles fails.
  static constexpr Expected expected[] = {
      {"GPU Renderer", "Vulkan"},
      {"GPU Adapter", "Default"},
      {"Internal Resolution", "1x"},
      {"Downsampling", "Disabled"},
      {"Texture Filtering", "Nearest-Neighbor"},
      {"Sprite Texture Filtering", "Nearest-Neighbor"},
      {"Aspect Ratio", "Auto (Game Native)"},
      {"Deinterlacing Mode", "Adaptive (FastMAD)"},
      {"Crop Mode", "Only Overscan Area"},
      {"Scaling", "Bilinear (Smooth)"},
      {"True Color Rendering", "On"},
      {"Widescreen Rendering", "Off"},
      {"PGXP Geometry Correction", "On"},
      {"PGXP Depth Buffer", "Off"},
      {"Force 4:3 For FMVs", "Off"},
      {"FMV Chroma Smoothing", "Off"},
      {"Disable Interlacing", "On"},
      {"Force NTSC Timings", "Off"},
      {"Fullscreen Resolution", "Borderless Fullscreen"},
      {"Screen Position", "Center"},
      {"Screen Rotation", "No Rotation"},
      {"\uF26C Border Overlay", "None"},
      {"Line Detection", "Disabled"},
      {"True Color Debanding", "Off"},
      {"Scaled Dithering", "On"},
      {"Accurate Blending", "Off"},
      {"Round Upscaled Texture Coordinates", "Off"},
      {"Use Software Renderer For Readbacks", "Off"},
      {"Threaded Hardware Rendering", "Off"},
      {"Stretch Display Vertically", "Off"},
      {"Disable Mailbox Presentation", "Off"},
      {"Relaxed VSync", "Off"},
      {"Threaded Presentation", "On"},
      {"Perspective Correct Textures", "On"},
      {"Perspective Correct Colors", "Off"},
      {"Culling Correction", "On"},
      {"Preserve Projection Precision", "Off"},
      {"CPU Mode", "Off"},
      {"Vertex Cache", "On"},
      {"Disable on 2D Polygons", "Off"},
      {"Normalize Depth Scale", "Off"},
      {"Geometry Tolerance", "-1.0"},
      {"Depth Clear Threshold", "300.0"},
      {"Screenshot Size", "Screen Resolution"},
      {"Screenshot Format", "PNG"},
      {"Screenshot Quality", "85%"},
      {"Enable VRAM Write Texture Replacement", "Off"},
      {"Preload Replacement Textures", "Off"},
      {"Use Old MDEC Routines", "Off"},
      {"Dump Replaceable VRAM Writes", "Off"},
      {"Set VRAM Write Dump Alpha Channel", "On"},
  };

  // The whole list of titles is compared at once, which catches extra, missing and reordered rows.
  // The loop after it checks just the texts.
  std::vector<std::string> drawn;
  for (const Row& row : rows)
  {
    if (row.kind != Row::Kind::Heading)
      drawn.push_back(row.title);
  }
  std::vector<std::string> wanted;
  for (const Expected& e : expected)
    wanted.push_back(e.title);
  EXPECT_EQ(drawn, wanted);

  for (const Expected& e : expected)
  {
    const Row* row = Find(rows, e.title);
    ASSERT_NE(row, nullptr) << e.title;
    EXPECT_EQ(row->value, e.value) << e.title;
  }

  // No scale row, no remove row, and the rows that wait for a value of their own.
  EXPECT_EQ(Find(rows, "Downsampling Display Scale"), nullptr);
  EXPECT_TRUE(Find(rows, "PGXP Depth Buffer")->enabled); // texture correction defaults to on
  // Line detection needs a resolution scale of at least 2, and empty settings give 1x.
  EXPECT_FALSE(Find(rows, "Line Detection")->enabled);
  // Rounding waits for an upscaled resolution too. The default filter, nearest-neighbor, would
  // allow it.
  EXPECT_FALSE(Find(rows, "Round Upscaled Texture Coordinates")->enabled);
  EXPECT_TRUE(Find(rows, "PGXP (Precision Geometry Transform Pipeline)") != nullptr);
}

TEST_F(FullscreenUIGraphicsPageTest, TheRenderersRowsFollowTheEffectiveRenderer)
{
  struct Case
  {
    const char* renderer; // nullptr: no key
    bool hardware;
    bool threaded_presentation;
  };
  // No key, "Automatic" and an unknown name all give the hardware rows without the threaded
  // presentation row, which among these cases appears for Vulkan alone. "Software" is the one case
  // that drops the hardware rows.
  static constexpr Case cases[] = {
      {nullptr, true, false}, {"Automatic", true, false}, {"Vulkan", true, true},          {"OpenGL", true, false},
      {"Metal", true, false}, {"Software", false, false}, {"NoSuchRenderer", true, false},
  };
  // These rows come and go together with a hardware renderer, so a single flag in the case covers
  // them all.
  static constexpr const char* hardware_rows[] = {"Internal Resolution",
                                                  "Downsampling",
                                                  "Texture Filtering",
                                                  "Sprite Texture Filtering",
                                                  "True Color Rendering",
                                                  "PGXP Geometry Correction",
                                                  "PGXP Depth Buffer",
                                                  "Line Detection",
                                                  "True Color Debanding",
                                                  "Scaled Dithering",
                                                  "Accurate Blending",
                                                  "Round Upscaled Texture Coordinates",
                                                  "Use Software Renderer For Readbacks",
                                                  "Threaded Hardware Rendering"};

  for (const Case& c : cases)
  {
    Base()->DeleteValue("GPU", "Renderer");
    if (c.renderer)
      Base()->SetStringValue("GPU", "Renderer", c.renderer);
    // PGXP is stored on: only a hardware renderer shows its section.
    Base()->SetBoolValue("GPU", "PGXPEnable", true);
    // Opened again for every case, so the page starts from the renderer just stored.
    OpenPage(false);
    const std::vector<Row> rows = DrawnRows();
    const std::string name = c.renderer ? c.renderer : "(none)";

    // Comparing presence with the flag lets one loop check that the rows are there for hardware
    // and gone for software.
    for (const char* title : hardware_rows)
      EXPECT_EQ(Find(rows, title) != nullptr, c.hardware) << name << " " << title;
    EXPECT_EQ(Find(rows, "PGXP (Precision Geometry Transform Pipeline)") != nullptr, c.hardware) << name;
    // Both kinds of renderer show this row. Counting it, where Find would stop at a match, also
    // catches a page that draws it once for each kind.
    EXPECT_EQ(Count(rows, "Widescreen Rendering"), 1u) << name;
    EXPECT_TRUE(Find(rows, "Widescreen Rendering")->enabled) << name;
    EXPECT_EQ(Find(rows, "Threaded Presentation") != nullptr, c.threaded_presentation) << name;
    // The software renderer's own rows are the mirror image of the hardware ones: exactly one of
    // the two groups is shown.
    EXPECT_EQ(Find(rows, "Threaded Rendering") != nullptr, !c.hardware) << name;
    EXPECT_EQ(Find(rows, "Fast Software Rasterizer") != nullptr, !c.hardware) << name;
    // The row shows an unknown name as no value, as every enumeration row does.
    if (c.renderer && std::string_view(c.renderer) == "NoSuchRenderer")
    {
      // This is the text of an inherited value, although the page here is the global one. The page
      // still treats the renderer as a hardware one, as the checks above show.
      EXPECT_EQ(Find(rows, "GPU Renderer")->value, "Use Global Setting");
    }
  }
}

TEST_F(FullscreenUIGraphicsPageTest, BoxDownsamplingShowsItsScaleInTheSameFrame)
{
  Base()->SetStringValue("GPU", "Renderer", "Vulkan");
  OpenPage(false);
  PressRow("Downsampling");
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  const std::vector<std::pair<std::string, bool>> options = UISeams::choice_dialog->options;
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[1].first, "Box (Downsample 3D/Smooth All)");

  // Index 1 is the box mode and 0 and 2 are the other modes. The order shows the scale row, hides
  // it for both others and shows it again, and it leaves box selected for the range check at the
  // end.
  const struct
  {
    s32 index;
    bool scale_row;
  } choices[] = {{1, true}, {2, false}, {0, false}, {1, true}};
  for (const auto& choice : choices)
  {
    // Calling the recorded callback stands in for picking an entry. The page is not opened again,
    // so the next draw has to follow the new mode by itself.
    UISeams::choice_dialog->callback(choice.index, options[choice.index].first, false);
    const std::vector<Row> rows = DrawnRows();
    const Row* scale = Find(rows, "Downsampling Display Scale");
    // Asserted for both outcomes, so the pointer below is null exactly when no row is wanted.
    ASSERT_EQ(scale != nullptr, choice.scale_row) << choice.index;
    if (scale)
    {
      EXPECT_EQ(scale->value, "1x");
    }
  }

  // The ends of the scale's range.
  for (const auto& [stored, shown] : {std::pair<int, const char*>{32, "32x"}, {1, "1x"}})
  {
    // Written straight to the settings, past the slider. The row is there to be found because the
    // last choice above was the box mode.
    Base()->SetIntValue("GPU", "DownsampleScale", stored);
    EXPECT_EQ(Find(DrawnRows(), "Downsampling Display Scale")->value, shown);
  }
}

TEST_F(FullscreenUIGraphicsPageTest, TheDownsamplingScaleSliderStepsThroughOneToThirtyTwoFromThePad)
{
  Base()->SetStringValue("GPU", "Renderer", "Vulkan");
  // The scale row exists only in box mode, so the mode has to be stored before the row can be
  // pressed.
  Base()->SetStringValue("GPU", "DownsampleMode", "Box");
  OpenPage(false);
  PressRow("Downsampling Display Scale");
  // The popup's slider has the focus; the first press takes hold of it, then left and right step by one.
  PressPad(GenericInputBinding::Cross);
  PressPad(GenericInputBinding::DPadLeft);
  // The slider starts at 1, its lower end, with no key stored. "unset" shows that a press that
  // changes nothing also writes nothing, which a stored "1" would not.
  EXPECT_EQ(Str(Base(), "GPU", "DownsampleScale"), "unset") << "held at 1";
  // From the initial 1, the first press to the right stores 2 and the 31st stores 32, so no stop
  // is skipped or repeated.
  for (int stop = 2; stop <= 32; stop++)
  {
    PressPad(GenericInputBinding::DPadRight);
    // Asserted, since one wrong stop would put all later ones out of step and bury the first
    // failure.
    ASSERT_EQ(Int(Base(), "GPU", "DownsampleScale"), stop);
  }
  PressPad(GenericInputBinding::DPadRight);
  EXPECT_EQ(Int(Base(), "GPU", "DownsampleScale"), 32) << "held at 32";
  EXPECT_EQ(Find(DrawnRows(), "Downsampling Display Scale")->value, "32x");
  for (int stop = 31; stop >= 1; stop--)
  {
    PressPad(GenericInputBinding::DPadLeft);
    ASSERT_EQ(Int(Base(), "GPU", "DownsampleScale"), stop);
  }
  PressPad(GenericInputBinding::DPadLeft);
  // By now the key exists, so the lower end reads as a stored 1 and not as "unset".
  EXPECT_EQ(Int(Base(), "GPU", "DownsampleScale"), 1);
  EXPECT_EQ(Find(DrawnRows(), "Downsampling Display Scale")->value, "1x");
  EXPECT_EQ(FullscreenUI::GetSettingsPage(), SettingsPageKind::Graphics)
      << "the pad's left and right stayed in the slider";
}

TEST_F(FullscreenUIGraphicsPageTest, TheAdapterDialogStoresPerGameAndToastsEveryChoice)
{
  // A global adapter that no per-game choice below picks, so a write to the wrong settings shows
  // up in the check after the loop.
  Base()->SetStringValue("GPU", "Adapter", "Card B");
  OpenPage(false); // fills the adapter list
  OpenPage(true);
  // The game has no key, so the row names the inheritance and not the inherited "Card B".
  EXPECT_EQ(Find(DrawnRows(), "GPU Adapter")->value, "Use Global Setting");
  PressRow("GPU Adapter");
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  EXPECT_EQ(UISeams::choice_dialog->title, "\uF26C GPU Adapter");
  // The flag marks the checked entry. Without a key in the game's settings that is entry 0, and
  // the adapters start at index 2.
  const std::vector<std::pair<std::string, bool>> want = {
      {"Use Global Setting", true}, {"Default", false}, {"Card A", false}, {"Card B", false}};
  EXPECT_EQ(UISeams::choice_dialog->options, want);

  SettingsInterface* game = FullscreenUI::GetGameSettingsInterface();
  const auto callback = UISeams::choice_dialog->callback;
  struct Choice
  {
    s32 index;
    std::optional<std::string> stored;
  };
  // Picking "Card A" twice shows that a choice that changes nothing still toasts. "Default" stores
  // an empty string, which overrides the global adapter, while "Use Global Setting" removes the
  // key.
  const Choice choices[] = {{2, "Card A"}, {2, "Card A"}, {1, ""}, {0, std::nullopt}};
  for (const Choice& choice : choices)
  {
    UISeams::toasts.clear();
    callback(choice.index, want[choice.index].first, false);
    std::string stored;
    const bool has = game->GetStringValue("GPU", "Adapter", &stored);
    // Presence and text are checked apart, because an empty stored value and a missing key mean
    // different things here.
    EXPECT_EQ(has, choice.stored.has_value()) << choice.index;
    if (has)
    {
      EXPECT_EQ(stored, choice.stored.value());
    }
    ASSERT_EQ(UISeams::toasts.size(), 1u) << choice.index;
    EXPECT_EQ(UISeams::toasts[0].message, "GPU adapter will be applied after restarting.");
    EXPECT_EQ(UISeams::toasts[0].duration, 10.0f);
  }
  // None of the choices reached the global settings.
  EXPECT_EQ(Str(Base(), "GPU", "Adapter"), "Card B");

  // Dismissing changes nothing and says nothing.
  UISeams::toasts.clear();
  // Index -1 is how the dialog reports that it was dismissed. The key must stay away, as the last
  // choice above removed it.
  callback(-1, std::string(), false);
  EXPECT_TRUE(UISeams::toasts.empty());
  EXPECT_FALSE(game->ContainsValue("GPU", "Adapter"));
}

TEST_F(FullscreenUIGraphicsPageTest, AGamesSettingsOpenedFirstListNoAdapters)
{
  // The list as a program that never opened the global settings has it; a game's settings do not fill it.
  SettingsPageSeams::adapters = GPUDevice::AdapterInfoList();
  FullscreenUI::SwitchToSettings();
  // An adapter is available by now, but the switch above has already taken over the empty list. If
  // opening a game's settings read the adapters again, "Card A" would be offered below.
  SettingsPageSeams::adapters = GPUDevice::AdapterInfoList{{"Card A", {}, 4096, 1, false}};
  OpenPage(true);
  PressRow("GPU Adapter");
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  // The two fixed entries do not depend on the adapter list, so the dialog still opens with
  // something to choose.
  const std::vector<std::pair<std::string, bool>> want = {{"Use Global Setting", true}, {"Default", false}};
  EXPECT_EQ(UISeams::choice_dialog->options, want);
}

TEST_F(FullscreenUIGraphicsPageTest, TheFullscreenModesAreTheAdaptersInForce)
{
  // The software renderer draws no disabled row before the pressed ones.
  Base()->SetStringValue("GPU", "Renderer", "Software");
  OpenPage(false);
  struct Case
  {
    const char* adapter;
    std::vector<std::string> options;
  };
  // The modes are found by the stored adapter's name. An empty name and "Card C", which is not in
  // the list, both leave just the borderless entry.
  const Case cases[] = {
      {"", {"Borderless Fullscreen"}},
      {"Card A", {"Borderless Fullscreen", "1920x1080 @ 60 hz", "1280x720 @ 60 hz"}},
      {"Card B", {"Borderless Fullscreen", "640x480 @ 60 hz"}},
      {"Card C", {"Borderless Fullscreen"}},
  };
  for (const Case& c : cases)
  {
    // The page stays open throughout, so the dialog has to look up the adapter when it is opened,
    // not when the page was.
    Base()->SetStringValue("GPU", "Adapter", c.adapter);
    // Reset, so the assertion after the press proves that this press opened a dialog and not an
    // earlier one.
    UISeams::choice_dialog.reset();
    PressRow("Fullscreen Resolution");
    ASSERT_TRUE(UISeams::choice_dialog.has_value()) << c.adapter;
    EXPECT_EQ(UISeams::choice_dialog->title, "\uF26C Fullscreen Resolution");
    std::vector<std::string> texts;
    for (const auto& option : UISeams::choice_dialog->options)
      texts.push_back(option.first);
    EXPECT_EQ(texts, c.options) << c.adapter;
    // Closes the dialog in the UI too, so the next press goes to the page and not to the dialog.
    ImGuiFullscreen::CloseChoiceDialog();
  }

  // Globally entry 0 stores "" and a mode is stored verbatim; both toast.
  const auto callback = UISeams::choice_dialog->callback;
  // The callback comes from the last case, "Card C", whose dialog has no entry 1. The mode is
  // stored all the same, so the text passed in is what counts and it is not looked up in the list.
  for (const auto& [index, text] : {std::pair<s32, std::string>{1, "640x480 @ 60 hz"}, {0, ""}})
  {
    UISeams::toasts.clear();
    // For entry 0 the shown text is passed in, yet "" is stored: the index decides, and the label
    // does not reach the settings.
    callback(index, index ? text : "Borderless Fullscreen", false);
    EXPECT_EQ(Str(Base(), "GPU", "FullscreenMode"), text);
    ASSERT_EQ(UISeams::toasts.size(), 1u);
    EXPECT_EQ(UISeams::toasts[0].message, "Resolution change will be applied after restarting.");
  }
  EXPECT_EQ(Find(DrawnRows(), "Fullscreen Resolution")->value, "Borderless Fullscreen");
}

TEST_F(FullscreenUIGraphicsPageTest, TheBorderOverlayStoresThePathAndShowsTheFileName)
{
  Base()->SetStringValue("GPU", "Renderer", "Software");
  OpenPage(false);
  // The test creates no such file. The row shows the last part of the path, while the settings
  // keep all of it.
  const std::string path = m_dir.Join("overlays/tv.png");
  PressRow("\uF26C Border Overlay");
  ASSERT_TRUE(UISeams::file_selector.has_value());
  EXPECT_FALSE(UISeams::file_selector->select_directory);
  const auto callback = UISeams::file_selector->callback;

  callback(std::string()); // cancelled
  // An empty path means the selector was cancelled, so no key may appear, not even an empty one.
  EXPECT_FALSE(Base()->ContainsValue("Display", "BorderOverlay"));

  callback(path);
  EXPECT_EQ(Str(Base(), "Display", "BorderOverlay"), path);
  std::vector<Row> rows = DrawnRows();
  EXPECT_EQ(Find(rows, "\uF26C Border Overlay")->value, "tv.png");
  // Asserted, because the row is pressed next.
  ASSERT_NE(Find(rows, "\uF1F8 Remove Border Overlay"), nullptr);

  PressRow("\uF1F8 Remove Border Overlay");
  // Removing stores an empty string and keeps the key. In a game's settings that difference
  // matters, since an empty value there shows "None" in place of the global overlay.
  EXPECT_TRUE(Base()->ContainsValue("Display", "BorderOverlay"));
  EXPECT_EQ(Str(Base(), "Display", "BorderOverlay"), "");
  rows = DrawnRows();
  EXPECT_EQ(Find(rows, "\uF26C Border Overlay")->value, "None");
  EXPECT_EQ(Find(rows, "\uF1F8 Remove Border Overlay"), nullptr);
}

TEST_F(FullscreenUIGraphicsPageTest, TheEnablingRulesFollowTheirValues)
{
  Base()->SetStringValue("GPU", "Renderer", "OpenGL");
  struct Case
  {
    bool true_color;
    int scale;
    const char* filter;
    bool round_enabled;
  };
  // Rounding needs a scale of at least 2 and the nearest filter. The first case fails on its scale
  // of 1, "Bilinear" at 4 and "Cubic" at 2 fail on the filter, and an unknown filter name counts
  // as nearest, so that case is enabled.
  static constexpr Case cases[] = {
      {true, 1, "Nearest", false}, {false, 2, "Nearest", true},     {false, 4, "Bilinear", false},
      {true, 2, "Cubic", false},   {true, 2, "NoSuchFilter", true}, {false, 16, "Nearest", true},
  };
  // Opened once, before the loop: the rows must follow values that change underneath an open page.
  OpenPage(false);
  for (const Case& c : cases)
  {
    Base()->SetBoolValue("GPU", "TrueColor", c.true_color);
    Base()->SetIntValue("GPU", "ResolutionScale", c.scale);
    Base()->SetStringValue("GPU", "TextureFilter", c.filter);
    const std::vector<Row> rows = DrawnRows();
    // True color enables debanding and disables dithering and blending, so these three rows are
    // never all enabled at once.
    EXPECT_EQ(Find(rows, "True Color Debanding")->enabled, c.true_color) << c.filter << c.scale;
    EXPECT_EQ(Find(rows, "Scaled Dithering")->enabled, !c.true_color) << c.filter << c.scale;
    EXPECT_EQ(Find(rows, "Accurate Blending")->enabled, !c.true_color) << c.filter << c.scale;
    EXPECT_EQ(Find(rows, "Line Detection")->enabled, c.scale >= 2) << c.filter << c.scale;
    EXPECT_EQ(Find(rows, "Round Upscaled Texture Coordinates")->enabled, c.round_enabled) << c.filter << c.scale;
  }
}

TEST_F(FullscreenUIGraphicsPageTest, PGXPRowsFollowInTheFrameAfterTheToggle)
{
  Base()->SetStringValue("GPU", "Renderer", "Vulkan");
  // With texture correction stored on, the PGXP switch is the one thing that still holds the depth
  // buffer row back.
  Base()->SetBoolValue("GPU", "PGXPTextureCorrection", true);
  OpenPage(false);
  std::vector<Row> rows = DrawnRows();
  EXPECT_FALSE(Find(rows, "PGXP Depth Buffer")->enabled);
  EXPECT_EQ(Find(rows, "PGXP (Precision Geometry Transform Pipeline)"), nullptr);

  // The press's own frame still draws the values read before it.
  SettingsPageSeams::rows.clear();
  // Records the rows of the frames that PressRow itself draws. A DrawnRows call afterwards would
  // show just the settled state.
  SettingsPageSeams::record_rows = true;
  PressRow("PGXP Geometry Correction");
  SettingsPageSeams::record_rows = false;
  ASSERT_TRUE(Bool(Base(), "GPU", "PGXPEnable"));
  const std::vector<Row> pressed = SettingsPageSeams::rows;
  // The recording may hold frames from before the press, in which the toggle is still "Off". The
  // first "On" marks the frame in which the press took effect.
  const auto turned_on =
      std::find_if(pressed.begin(), pressed.end(),
                   [](const Row& r) { return r.title == "PGXP Geometry Correction" && r.value == "On"; });
  ASSERT_NE(turned_on, pressed.end());
  // The search starts at the toggle, so it finds the depth row drawn after it and not one from an
  // earlier frame.
  const auto depth =
      std::find_if(turned_on, pressed.end(), [](const Row& r) { return r.title == "PGXP Depth Buffer"; });
  ASSERT_NE(depth, pressed.end());
  // The toggle already reads "On" while the row below it is still disabled, because the page read
  // that value before the toggle changed it.
  EXPECT_FALSE(depth->enabled);

  rows = DrawnRows();
  EXPECT_TRUE(Find(rows, "PGXP Depth Buffer")->enabled);
  EXPECT_NE(Find(rows, "PGXP (Precision Geometry Transform Pipeline)"), nullptr);

  // Texture correction off disables the depth buffer; the threshold has a key of its own.
  Base()->SetBoolValue("GPU", "PGXPTextureCorrection", false);
  // PGXP itself is still on here, so the depth buffer needs both settings.
  EXPECT_FALSE(Find(DrawnRows(), "PGXP Depth Buffer")->enabled);
}

TEST_F(FullscreenUIGraphicsPageTest, PerGameEveryChoiceOffersTheGlobalSettingFirst)
{
  Base()->SetStringValue("GPU", "Renderer", "Vulkan");
  // Global values are stored on purpose: the rows must name the inheritance and not show "Vulkan"
  // or "global.png".
  Base()->SetStringValue("Display", "BorderOverlay", "/somewhere/global.png");
  OpenPage(true);
  const std::vector<Row> rows = DrawnRows();
  for (const Row& row : rows)
  {
    // Headings and other kinds of row have no setting that could be inherited, so they are passed
    // over.
    if (row.kind == Row::Kind::Value || row.kind == Row::Kind::Toggle)
    {
      EXPECT_EQ(row.value, "Use Global Setting") << row.title;
    }
  }
  // An inherited overlay offers no remove row.
  EXPECT_EQ(Find(rows, "\uF1F8 Remove Border Overlay"), nullptr);

  Base()->SetStringValue("GPU", "Renderer", "Software");
  for (const char* title : {"GPU Renderer", "Aspect Ratio", "Screen Rotation", "Screenshot Format"})
  {
    UISeams::choice_dialog.reset();
    PressRow(title);
    ASSERT_TRUE(UISeams::choice_dialog.has_value()) << title;
    // Asserted, because the next line reads the first option.
    ASSERT_FALSE(UISeams::choice_dialog->options.empty()) << title;
    // The entry must be first and also checked, as the game has no key for any of these rows.
    EXPECT_EQ(UISeams::choice_dialog->options[0], std::make_pair(std::string("Use Global Setting"), true)) << title;
    ImGuiFullscreen::CloseChoiceDialog();
  }

  // A game whose file holds an empty overlay shows "None" and no remove row.
  FullscreenUI::GetGameSettingsInterface()->SetStringValue("Display", "BorderOverlay", "");
  const std::vector<Row> after = DrawnRows();
  // The global overlay is still stored, so "None" shows that the game's empty value overrides it
  // and is not taken for a missing key.
  EXPECT_EQ(Find(after, "\uF26C Border Overlay")->value, "None");
  EXPECT_EQ(Find(after, "\uF1F8 Remove Border Overlay"), nullptr);
}
} // namespace
