// The theme and interface-size rows, the Summary and Essentials pages and the Interface page: theme listing and
// application, the size multiplier, game details, patches, copying and clearing a game's settings, the netplay rows
// and the interface toggles' defaults.

#include "common/file_system.h"
#include "common/path.h"
#include "common/string_util.h"

#include "util/imgui/imgui_fullscreen.h"
#include "util/imgui/imgui_manager.h"

#include "core/ui/fullscreen_ui_private.h"
#include "core/ui/game_list.h"

#include "../seams/apply_seams.h"
#include "../seams/settings_page_seams.h"
#include "settings_pages_fixture.h"
#include "support/disc_generator.h"
#include "support/psf_file.h"

#include <algorithm>
#include <array>
#include <span>

namespace
{
using FullscreenUI::SettingsPageKind;
using Row = SettingsPageSeams::Row;
using Options = std::vector<std::pair<std::string, bool>>;

// The icon glyph is part of the title that Find() and PressRow() match, so a changed icon on the
// page has to be changed here too.
constexpr const char* THEME_ROW = "\uF1FC Theme";
constexpr const char* SIZE_ROW = "\uF065 Interface Size";

// Shared ground for the page tests. The folders the pages read and write are pointed at the test's
// own, and TearDown() puts back the state that outlives a test: the open settings view, the game
// list and the layout scale.
class FullscreenUIInterfacePagesTest : public SettingsRowsTest
{
protected:
  void SetUp() override
  {
    SettingsRowsTest::SetUp();
    UseFolder(EmuFolders::GameSettings, "gamesettings");
    UseFolder(EmuFolders::UserResources, "user");
    // WriteTheme() writes into this subfolder and does not create it.
    std::filesystem::create_directories(EmuFolders::UserResources + "/themes");
    UseFolder(EmuFolders::Cache, "cache");
  }

  void TearDown() override
  {
    // A test that stopped before the UI was up may have no ImGui context, and then there is no
    // view to switch.
    if (ImGui::GetCurrentContext())
      FullscreenUI::SwitchToSettings();
    {
      // The game list is global, so the entries a scan left are taken out and dropped under its
      // lock. The inner block releases the lock before the base class tears down.
      const auto lock = GameList::GetLock();
      GameList::TakeEntryList();
    }
    // The multiplier is global too: without this, a test that picked "Large" would leave the next
    // one laid out at 1.25 times the size.
    ImGuiFullscreen::SetLayoutScaleMultiplier(1.0f);
    SettingsRowsTest::TearDown();
  }

  // Writes a complete theme file for the given key, which becomes the file title. An empty name
  // leaves out the Name line, so the listing has to fall back on the key. The ASSERTs return from
  // this helper only; the calling test carries on after a failure.
  static void WriteTheme(const std::string& folder, const char* key, std::string_view name, const char* background)
  {
    std::string text = "[Theme]\n";
    if (!name.empty())
      text += fmt::format("Name = {}\n", name);
    // A full set of colours from a built-in theme, with the background replaced.
    const std::optional<std::string> light =
        FileSystem::ReadFileToString((EmuFolders::Resources + "/themes/quellbrook-light.ini").c_str());
    ASSERT_TRUE(light.has_value());
    for (std::string_view line : StringUtil::SplitString(light.value(), '\n', true))
    {
      // Only lines with a "#" colour are taken over. The light theme's section header and any name
      // it has are dropped, since the new file already has its own.
      if (line.find(" = #") == std::string_view::npos)
        continue;
      // The match includes the " = ", so a longer key that merely begins with "Background" keeps
      // its colour.
      text += line.starts_with("Background = ") ? fmt::format("Background = {}", background) : std::string(line);
      text += "\n";
    }
    ASSERT_TRUE(FileSystem::WriteStringToFile(Path::Combine(folder, fmt::format("themes/{}.ini", key)).c_str(), text));
  }

  // Turns the float colour back into bytes. The added 0.5 rounds to the nearest: 0x20 is held as
  // 32/255, and a product of 31.99999 would be cut to 31 without it.
  static std::array<u8, 3> BackgroundColour()
  {
    const ImVec4& c = ImGuiFullscreen::UIBackgroundColor;
    return {static_cast<u8>(c.x * 255.0f + 0.5f), static_cast<u8>(c.y * 255.0f + 0.5f),
            static_cast<u8>(c.z * 255.0f + 0.5f)};
  }
};

TEST_F(FullscreenUIInterfacePagesTest, TheThemeListHasTheBuiltInsFirstThenTheFoldersByKey)
{
  ASSERT_TRUE(StartUI());
  using List = std::vector<std::pair<std::string, std::string>>;
  const List builtins = {{"high-contrast", "High Contrast"},
                         {"quellbrook-dark", "Quellbrook Dark"},
                         {"quellbrook-light", "Quellbrook Light"}};
  EXPECT_EQ(FullscreenUI::GetThemeList(), builtins);

  // The program's folder wins over the user's for one key; a file without a name is listed by its file title.
  WriteTheme(EmuFolders::Resources, "zeta", "Zeta Resource", "#102030");
  // The same key as the file above, in the user's folder: the expected list has "zeta" once, under
  // the program's name.
  WriteTheme(EmuFolders::UserResources, "zeta", "Zeta User", "#102030");
  WriteTheme(EmuFolders::UserResources, "alpha", "", "#102030");
  // A user file with a built-in's key neither renames nor repeats that entry.
  WriteTheme(EmuFolders::UserResources, "quellbrook-dark", "Not The Built-In", "#102030");
  // Not a file, so not a theme.
  std::filesystem::create_directories(EmuFolders::UserResources + "/themes/folder.ini");
  // "alpha" sorts before "zeta" and still comes last, because the user's themes follow those of
  // the program's folder rather than being merged with them.
  List want = builtins;
  want.emplace_back("zeta", "Zeta Resource");
  want.emplace_back("alpha", "alpha");
  EXPECT_EQ(FullscreenUI::GetThemeList(), want);

  // The row names the default theme with the key absent, and lists the entries in order.
  OpenPage(SettingsPageKind::Essentials, false);
  EXPECT_EQ(Find(DrawnRows(), THEME_ROW)->value, "Quellbrook Dark");
  PressRow(THEME_ROW);
  // The seam keeps the options and the callback of the dialog, so the test answers it by calling
  // the callback with an index and a label.
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  // The flag marks the current choice. It is on the default theme although no key is stored yet.
  const Options options = {{"High Contrast", false},
                           {"Quellbrook Dark", true},
                           {"Quellbrook Light", false},
                           {"Zeta Resource", false},
                           {"alpha", false}};
  EXPECT_EQ(UISeams::choice_dialog->options, options);

  // Choosing writes the key and applies the theme at once; a dismissed dialog changes nothing.
  const auto callback = UISeams::choice_dialog->callback;
  // Index -1 stands for a dismissed dialog. Str() gives "unset" for an absent key, so this also
  // shows that no empty string was stored.
  callback(-1, "", false);
  EXPECT_EQ(Str(Base(), "Main", "FullscreenUITheme"), "unset");
  callback(2, "Quellbrook Light", false);
  EXPECT_EQ(Str(Base(), "Main", "FullscreenUITheme"), "quellbrook-light");
  EXPECT_EQ(BackgroundColour(), (std::array<u8, 3>{0xf3, 0xf0, 0xf8}));
  EXPECT_EQ(Find(DrawnRows(), THEME_ROW)->value, "Quellbrook Light");

  // A user-only theme applies from its file.
  callback(4, "alpha", false);
  EXPECT_EQ(Str(Base(), "Main", "FullscreenUITheme"), "alpha");
  // This is the #102030 that WriteTheme() put in the file, so the colour came from there and not
  // from the light theme applied before.
  EXPECT_EQ(BackgroundColour(), (std::array<u8, 3>{0x10, 0x20, 0x30}));

  // A key no entry has shows as it is stored.
  Base()->SetStringValue("Main", "FullscreenUITheme", "gone");
  EXPECT_EQ(Find(DrawnRows(), THEME_ROW)->value, "gone");
}

TEST_F(FullscreenUIInterfacePagesTest, AUserThemeColoursTheNextFrameOnLavapipe)
{
  // Made before the device, so that the device's creation falls within the watcher's scope as
  // well.
  ScopedVulkanValidationWatcher watcher;
  ASSERT_TRUE(StartVulkanDevice());
  ASSERT_TRUE(FullscreenUI::Initialize());
  WriteTheme(EmuFolders::UserResources, "mine", "Mine", "#204060");
  FullscreenUI::ApplyThemeSetting("mine");

  std::unique_ptr<GPUTexture> target =
      g_gpu_device->CreateTexture(WIDTH, HEIGHT, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  ASSERT_NE(target, nullptr);
  // Fills the whole target with the theme's colour, so that the pixel read back depends on the
  // theme and not on what the UI happens to draw there.
  ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0.0f, 0.0f), ImVec2(WIDTH, HEIGHT),
                                                ImGui::GetColorU32(ImGuiFullscreen::UIBackgroundColor));
  FullscreenUI::Render();
  ImGui::Render();
  // Opaque black first: if the draw did nothing, the pixel would read 00 00 00 and not pass for
  // the theme's colour.
  g_gpu_device->ClearRenderTarget(target.get(), 0xFF000000u);
  g_gpu_device->SetRenderTarget(target.get());
  g_gpu_device->RenderImGui(ImGui::GetDrawData());
  // ImGui::Render() ended the current frame. A new one is opened here for the shutdown, and the
  // last line of the test closes it.
  ImGuiManager::NewFrame();

  std::unique_ptr<GPUDownloadTexture> dl = g_gpu_device->CreateDownloadTexture(1, 1, GPUTexture::Format::RGBA8);
  ASSERT_NE(dl, nullptr);
  // Copies the single texel at the centre of the target to the download texture's only texel.
  dl->CopyFromTexture(0, 0, target.get(), WIDTH / 2, HEIGHT / 2, 1, 1, 0, 0, true);
  std::array<u8, 4> pixel = {};
  ASSERT_TRUE(dl->ReadTexels(0, 0, 1, 1, pixel.data(), 4));
  // The bytes come in RGBA order, so #204060 reads as 20 40 60, followed by full alpha.
  EXPECT_EQ(pixel, (std::array<u8, 4>{0x20, 0x40, 0x60, 0xff}));

  FullscreenUI::Shutdown();
  ImGui::Render();
}

TEST_F(FullscreenUIInterfacePagesTest, TheInterfaceSizeRowShowsItsStopsAndScalesTheNextFrame)
{
  ASSERT_TRUE(StartUI());
  // 1.1 lies between the stops, so the row shows "-" and none of the three options is marked.
  Base()->SetFloatValue("Main", "FullscreenUIScale", 1.1f);
  OpenPage(SettingsPageKind::Essentials, false);
  EXPECT_EQ(Find(DrawnRows(), SIZE_ROW)->value, "-");
  PressRow(SIZE_ROW);
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  const Options options = {{"Normal", false}, {"Large", false}, {"Handheld", false}};
  EXPECT_EQ(UISeams::choice_dialog->options, options);

  // A row's height in pixels, before and after (whole pixels).
  const float before = ImGuiFullscreen::LayoutScale(ImGuiFullscreen::MENU_ROW_HEIGHT);
  // A row is only a few dozen units high, so rounding to whole pixels blurs its ratio. A length of
  // 1000 units allows the much tighter tolerance used below.
  const float scale_before = ImGuiFullscreen::LayoutScale(1000.0f);
  UISeams::choice_dialog->callback(1, "Large", false);
  float stored = 0.0f;
  EXPECT_TRUE(Base()->GetFloatValue("Main", "FullscreenUIScale", &stored));
  EXPECT_EQ(stored, 1.25f);
  // Drawn before the sizes are measured again, since the choice takes hold with the next frame.
  const std::vector<Row> rows = DrawnRows();
  EXPECT_EQ(Find(rows, SIZE_ROW)->value, "Large");
  EXPECT_NEAR(ImGuiFullscreen::LayoutScale(ImGuiFullscreen::MENU_ROW_HEIGHT), before * 1.25f, 1.0f);
  // The ratio is 1.25 and not 1.25 / 1.1, because the 1.1 was written straight to the settings and
  // never applied: the first measurement was made at a multiplier of 1.
  EXPECT_NEAR(ImGuiFullscreen::LayoutScale(1000.0f) / scale_before, 1.25f, 0.002f);
}

// A PS-EXE in a scanned folder, so the game list has an entry whose settings the window opens by path.
class FullscreenUISummaryPageTest : public FullscreenUIInterfacePagesTest
{
protected:
  void SetUp() override
  {
    FullscreenUIInterfacePagesTest::SetUp();
    m_game = m_dir.Join("games/prog.exe");
    std::filesystem::create_directories(m_dir.Join("games"));
    // A program of its own per test: the page keeps the patch names of the serial it showed last.
    DiscGenerator::WriteFile(m_game, PSFFile::MakeExe({}, DiscGenerator::Pattern(s_seed++, 2048)));
    // The list only gains the program once its folder is among the search paths and a refresh has
    // scanned it.
    Base()->SetStringList("GameList", "Paths", {m_dir.Join("games")});
    GameList::Refresh(false);
    // The entry pointer belongs to the list, so it is used under the lock and the serial is copied
    // out for later.
    const auto lock = GameList::GetLock();
    const GameList::Entry* entry = GameList::GetEntryForPath(m_game);
    ASSERT_NE(entry, nullptr);
    m_serial = entry->serial;
  }

  // Opens the Summary page by path, which ties it to the scanned entry. OpenPage() with its flag
  // set goes by serial instead and finds no entry.
  void OpenGame()
  {
    FullscreenUI::SwitchToGameSettingsForPath(m_game);
    Frame();
    ASSERT_EQ(FullscreenUI::GetSettingsPage(), SettingsPageKind::Summary);
    // This page was not reached through OpenPage(), so the focused row kept by the fixture is
    // reset here.
    s_focused = -1;
  }

  // Static, because GoogleTest builds a new fixture object for each test: a plain member would
  // start at 7 every time and give every test the same program.
  static inline u32 s_seed = 7;
  std::string m_game;
  std::string m_serial;
  ApplySeams::ScopedControls m_controls;
};

TEST_F(FullscreenUISummaryPageTest, AScannedGameShowsItsDetailsAndOneBySerialDoesNot)
{
  ASSERT_TRUE(StartUI());
  OpenGame();
  std::vector<Row> rows = DrawnRows();
  for (const char* title :
       {"\uF2D0 Title", "\uF815 Serial", "\uF51F Type", "\uF466 Region", "\uF005 Compatibility Rating", "\uF07C Path"})
  {
    EXPECT_NE(Find(rows, title), nullptr) << title;
  }
  EXPECT_EQ(Find(rows, "\uF05E Details unavailable for game not scanned in game list."), nullptr);

  // The serial used here belongs to no scanned file, so one notice takes the place of the detail
  // rows.
  OpenPage(SettingsPageKind::Summary, true);
  rows = DrawnRows();
  EXPECT_NE(Find(rows, "\uF05E Details unavailable for game not scanned in game list."), nullptr);
  EXPECT_EQ(Find(rows, "\uF2D0 Title"), nullptr);
}

TEST_F(FullscreenUISummaryPageTest, PatchNamesAreFetchedOnceAndTheLastPatchOffDeletesTheKey)
{
  // Set before the page opens, because the names are fetched once and a later change would not be
  // seen.
  m_controls.game_patch_names = {"Only Patch"};
  ASSERT_TRUE(StartUI());
  OpenGame();
  // A fetch in each frame would bring the count to about a hundred.
  for (int i = 0; i < 100; i++)
    Frame();
  EXPECT_EQ(m_controls.game_patch_name_calls, 1);

  SettingsInterface* game = FullscreenUI::GetGameSettingsInterface();
  ASSERT_NE(game, nullptr);
  EXPECT_EQ(Find(DrawnRows(), "Only Patch")->value, "Off");
  PressRow("Only Patch");
  EXPECT_EQ(game->GetStringList("Patches", "Enable"), std::vector<std::string>{"Only Patch"});
  PressRow("Only Patch");
  // The key itself has to go. An empty list left behind would still count as a value in the game's
  // settings.
  EXPECT_FALSE(game->ContainsValue("Patches", "Enable"));
  EXPECT_EQ(m_controls.game_patch_name_calls, 1);
}

TEST_F(FullscreenUISummaryPageTest, CopyWritesOnlyPerGameKeysAndClearDeletesTheFileAtOnce)
{
  ASSERT_TRUE(StartUI());
  // One key that exists only globally and one that a game can override: the copy must take the
  // second and leave the first.
  Base()->SetBoolValue("Main", "StartPaused", true);
  Base()->SetStringValue("GPU", "Renderer", "Software");
  OpenPage(SettingsPageKind::Summary, true);
  SettingsInterface* game = FullscreenUI::GetGameSettingsInterface();
  const std::string file = EmuFolders::GameSettings + "/SLUS-00001.ini";

  // Emptied so that the checks below can only see the toast of this press.
  UISeams::toasts.clear();
  PressRow("\uF0C5 Copy Settings");
  EXPECT_EQ(Str(game, "GPU", "Renderer"), "Software");
  EXPECT_EQ(Str(game, "Main", "StartPaused"), "unset");
  ASSERT_FALSE(UISeams::toasts.empty());
  EXPECT_EQ(UISeams::toasts.back().title, "Game Settings Copied");
  EXPECT_EQ(UISeams::toasts.back().message, "Game settings initialized with global settings for 'SLUS-00001'.");
  // The press changes the settings in memory; the file is there once a frame has committed them.
  Frame();
  ASSERT_TRUE(FileSystem::FileExists(file.c_str()));

  // Deleted in the press's own frame, before the commit; no confirmation.
  PressRow("\uF1F8 Clear Settings");
  EXPECT_FALSE(FileSystem::FileExists(file.c_str()));
  EXPECT_EQ(Str(game, "GPU", "Renderer"), "unset");
  EXPECT_EQ(UISeams::toasts.back().title, "Game Settings Cleared");
  EXPECT_EQ(UISeams::toasts.back().message, "Game settings have been cleared for 'SLUS-00001'.");
  // A further frame gives a pending commit the chance to run, and it must not bring the deleted
  // file back.
  Frame();
  EXPECT_FALSE(FileSystem::FileExists(file.c_str()));
}

TEST_F(FullscreenUIInterfacePagesTest, EssentialsRowsFollowTheRendererAndTheRelay)
{
  ASSERT_TRUE(StartUI());
  OpenPage(SettingsPageKind::Essentials, false);
  // The null entry stands for an absent key. A name that no renderer has is treated like a
  // hardware renderer, so the rows stay.
  const struct
  {
    const char* renderer;
    bool hardware_rows;
  } renderers[] = {{nullptr, true}, {"Vulkan", true}, {"Software", false}, {"NoSuchRenderer", true}};
  for (const auto& r : renderers)
  {
    // Deleted first, so that the null case really has no key and nothing carries over from the
    // case before.
    Base()->DeleteValue("GPU", "Renderer");
    if (r.renderer)
      Base()->SetStringValue("GPU", "Renderer", r.renderer);
    const std::vector<Row> rows = DrawnRows();
    EXPECT_EQ(Find(rows, "\uF065 Internal Resolution") != nullptr, r.hardware_rows) << r.renderer;
    EXPECT_EQ(Find(rows, "\uF0D0 PGXP Geometry Correction") != nullptr, r.hardware_rows) << r.renderer;
  }

  std::vector<Row> rows = DrawnRows();
  EXPECT_EQ(Find(rows, "\uF0AC Port")->value, "31200");
  EXPECT_EQ(Find(rows, "\uF007 Nickname")->value, "Player");
  EXPECT_EQ(Find(rows, "\uF233 Custom Relay Server")->value, "Default");
  // Only the rows that need a relay follow the switch; asking before players join works either
  // way, so its row stays enabled.
  for (const bool relay : {true, false})
  {
    Base()->SetBoolValue("Netplay", "UseRelay", relay);
    rows = DrawnRows();
    EXPECT_EQ(Find(rows, "\uF03A List Hosted Sessions")->enabled, relay);
    EXPECT_EQ(Find(rows, "\uF233 Custom Relay Server")->enabled, relay);
    EXPECT_TRUE(Find(rows, "\uF007 Ask Before Players Join")->enabled);
  }
}

TEST_F(FullscreenUIInterfacePagesTest, TheControllersRowOpensTheControllerPage)
{
  ASSERT_TRUE(StartUI());
  OpenPage(SettingsPageKind::Essentials, false);
  PressRow("\u2360 Controllers");
  EXPECT_EQ(FullscreenUI::GetSettingsPage(), SettingsPageKind::Controller);
}

TEST_F(FullscreenUIInterfacePagesTest, NicknameAndRelayServerAreStoredWithoutSurroundingBlanks)
{
  ASSERT_TRUE(StartUI());
  Base()->SetStringValue("Netplay", "Nickname", "Ann");
  OpenPage(SettingsPageKind::Essentials, false);
  PressRow("\uF007 Nickname");
  ASSERT_TRUE(SettingsPageSeams::input_dialog.has_value());
  EXPECT_EQ(SettingsPageSeams::input_dialog->initial_text, "Ann");
  const auto nickname = SettingsPageSeams::input_dialog->callback;
  // Nothing is left after trimming, and an empty nickname is refused: the old one stays.
  nickname("   \t ");
  EXPECT_EQ(Str(Base(), "Netplay", "Nickname"), "Ann");
  nickname("  Bob ");
  EXPECT_EQ(Str(Base(), "Netplay", "Nickname"), "Bob");
  // The dialog has to be gone, and a frame drawn without it, before PressRow() can reach another
  // row.
  ImGuiFullscreen::CloseInputDialog();
  Frame();

  PressRow("\uF233 Custom Relay Server");
  ASSERT_TRUE(SettingsPageSeams::input_dialog.has_value());
  EXPECT_EQ(SettingsPageSeams::input_dialog->message, "host or host:port");
  const auto relay = SettingsPageSeams::input_dialog->callback;
  relay("  relay.example:4000  ");
  EXPECT_EQ(Str(Base(), "Netplay", "RelayServer"), "relay.example:4000");
  EXPECT_EQ(Find(DrawnRows(), "\uF233 Custom Relay Server")->value, "relay.example:4000");
  // Unlike the nickname, a blank server is accepted and stored as an empty string.
  relay("   ");
  EXPECT_EQ(Str(Base(), "Netplay", "RelayServer"), "");
}

TEST_F(FullscreenUIInterfacePagesTest, TheInterfacePageShowsItsDefaultsAndAnEmptyLanguageList)
{
  ASSERT_TRUE(StartUI());
  OpenPage(SettingsPageKind::Interface, false);
  // In the order of the page, as the rows are compared by index. A new row on the page needs its
  // entry at the same place here.
  const struct
  {
    const char* title;
    const char* value;
  } expected[] = {
      {"\uF04C Pause On Start", "Off"},
      {"\uF03D Pause On Focus Loss", "Off"},
      {"\uF11B Pause On Controller Disconnection", "On"},
      {"\uF011 Confirm Power Off", "On"},
      {"\uF0C7 Save State On Exit", "On"},
      {"\uF024 Save Checkpoints After In-Game Saves", "On"},
      {"\uF2D0 Start Fullscreen", "Off"},
      {"\uF8CC Double-Click Toggles Fullscreen", "On"},
      {"\uF245 Hide Cursor In Fullscreen", "On"},
      {"\uF0D0 Inhibit Screensaver", "On"},
      {THEME_ROW, "Quellbrook Dark"},
      {SIZE_ROW, "Normal"},
      {"\uF1AB UI Language", "Unknown"},
      {"\uF5E7 Enable Discord Presence", "Off"},
      {"\uF002 OSD Scale", "100%"},
      {"\uF03A Show OSD Messages", "On"},
      {"\uF017 Show Speed", "Off"},
      {"\uF545 Show FPS", "Off"},
      {"\uF0C9 Show GPU Statistics", "Off"},
      {"\uF2F2 Show Latency Statistics", "Off"},
      {"\uF242 Show CPU Usage", "Off"},
      {"\uF110 Show GPU Usage", "Off"},
      {"\uF547 Show Frame Times", "Off"},
      {"\uF548 Show Resolution", "Off"},
      {"\uF11B Show Controller Input", "Off"},
  };
  std::vector<Row> rows = DrawnRows();
  // Headings have no value to compare, and with them the indices would not line up with the table.
  rows.erase(std::remove_if(rows.begin(), rows.end(), [](const Row& r) { return r.kind == Row::Kind::Heading; }),
             rows.end());
  // An ASSERT, since the loop indexes the table by row and would run past its end if the page had
  // more rows.
  ASSERT_EQ(rows.size(), std::size(expected));
  for (size_t i = 0; i < rows.size(); i++)
  {
    EXPECT_EQ(rows[i].title, expected[i].title) << i;
    EXPECT_EQ(rows[i].value, expected[i].value) << expected[i].title;
  }

  PressRow("\uF1AB UI Language");
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  EXPECT_EQ(UISeams::choice_dialog->title, "\uF1AB UI Language");
  EXPECT_TRUE(UISeams::choice_dialog->options.empty());
}
TEST_F(FullscreenUIInterfacePagesTest, TheSpinBoxesAreHeldToTheirRangesFromThePad)
{
  ASSERT_TRUE(StartUI());
  const struct
  {
    SettingsPageKind page;
    const char* title;
    const char* section;
    const char* key;
    int min, max;
  } boxes[] = {
      {SettingsPageKind::Interface, "\uF002 OSD Scale", "Display", "OSDScale", 25, 500},
      {SettingsPageKind::Essentials, "\uF0AC Port", "Netplay", "Port", 1, 65535},
  };
  for (const auto& box : boxes)
  {
    // Reads the setting afresh on each call. A missing key gives -1, which lies outside both
    // ranges and so cannot pass for a limit.
    const auto stored = [&]()
    {
      s32 value = -1;
      Base()->GetIntValue(box.section, box.key, &value);
      return value;
    };
    // Starting at the upper limit makes the first press of the up button the one that must be
    // held: 500 stays 500 for the OSD scale.
    Base()->SetIntValue(box.section, box.key, box.max);
    OpenPage(box.page, false);
    PressRow(box.title);
    // The popup's focus starts on its up button; the down button is to its left.
    PressPad(GenericInputBinding::Cross);
    EXPECT_EQ(stored(), box.max) << box.title;
    PressPad(GenericInputBinding::DPadLeft);
    PressPad(GenericInputBinding::Cross);
    EXPECT_EQ(stored(), box.max - 1) << box.title;
    // Changed underneath the open popup, whose focus is still on the down button. The next press
    // must start from the stored value: 25 stays 25, and the port stays 1.
    Base()->SetIntValue(box.section, box.key, box.min);
    PressPad(GenericInputBinding::Cross);
    EXPECT_EQ(stored(), box.min) << box.title;
    // Closes the popup, and the extra frame lets it go before the next box opens another page.
    PressPad(GenericInputBinding::Circle);
    Frame();
  }
}
} // namespace
