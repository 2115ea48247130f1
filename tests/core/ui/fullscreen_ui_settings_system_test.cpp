// The Emulation, BIOS, Console, Audio and Advanced settings pages: default texts, speed titles, the rewind line,
// the frame-pacing enabling rules, BIOS choices, the overclock fraction, and rows that follow other rows.

#include "common/file_system.h"
#include "common/path.h"

#include "core/ui/fullscreen_ui_private.h"

#include "../seams/settings_page_seams.h"
#include "draw_list_text.h"
#include "settings_pages_fixture.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <span>

namespace
{
using FullscreenUI::SettingsPageKind;
using Row = SettingsPageSeams::Row;

// Tests look at a page in two ways. DrawnRows gives the recorded rows with title, value and
// enabled state, while Shows searches the glyphs in the draw lists, which is how the overclock
// percentage is checked. Both reflect drawn frames, so a changed setting shows up only after
// another frame.
class FullscreenUISystemPagesTest : public SettingsRowsTest
{
protected:
  void SetUp() override
  {
    SettingsRowsTest::SetUp();
    // The folders are redirected before StartUI, so the UI starts with them already in place.
    UseFolder(EmuFolders::GameSettings, "gamesettings");
    UseFolder(EmuFolders::Bios, "bios");
    UseFolder(EmuFolders::Cache, "cache");
    ASSERT_TRUE(StartUI());
  }

  void TearDown() override
  {
    // Leaves a game's settings, if a test opened them, before the base fixture takes the rest
    // down.
    FullscreenUI::SwitchToSettings();
    SettingsRowsTest::TearDown();
  }

  // The large-font row text of the last frame in every window drawn (icons left out). A window's draw list holds its
  // last frame until the window is begun again.
  static std::string LargeText()
  {
    std::string text;
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
    {
      // Dear ImGui copies Active to WasActive and clears Active when a new frame starts, so
      // checking both finds the windows of the last frame on either side of that point. Windows
      // with neither flag still hold an old draw list and have to be skipped.
      if (window->WasActive || window->Active)
        text += ReadDrawnText(window->DrawList, 0, ImGuiFullscreen::g_large_font,
                              ImGui::GetColorU32(ImGuiFullscreen::UIBackgroundTextColor))
                    .text;
    }
    return text;
  }
  // Blanks draw no glyph, so they are left out of the text looked for.
  static bool Shows(std::string text)
  {
    // For example, "Overclocking Percentage150%" is searched for as "OverclockingPercentage150%".
    std::erase(text, ' ');
    return LargeText().find(text) != std::string::npos;
  }

  // One edge of a pad control, with the frame it lands in.
  static void PadEdge(GenericInputBinding button, bool down)
  {
    // A full press takes two calls, down and then up. Each runs its own frame, so a test can look
    // at the page while the button is still held.
    InputBindingKey key = {};
    key.source = InputSourceType::SDL;
    key.subclass = InputSubclass::Button;
    key.code = static_cast<u32>(button);
    InputManager::InvokeEvents(key, down ? 1.0f : 0.0f, button);
    AdvanceSeconds(1.0 / 60.0);
  }

  // The result of the read is ignored, so a missing key can't be told from a stored 0. A test that
  // relies on the key being there has to check for a nonzero value.
  static u32 UInt(SettingsInterface* si, const char* section, const char* key)
  {
    u32 value = 0;
    si->GetUIntValue(section, key, &value);
    return value;
  }
};

struct Expected
{
  const char* title;
  const char* value;
};

// Finds each expected title and compares its value; order and extra rows are not looked at, so the
// caller has to count rows itself. A missing title ends this helper, leaving the remaining entries
// unchecked, but the calling test continues.
void ExpectRows(const std::vector<Row>& rows, std::span<const Expected> expected, const char* page)
{
  for (const Expected& e : expected)
  {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.title == e.title; });
    ASSERT_NE(it, rows.end()) << page << ": " << e.title;
    EXPECT_EQ(it->value, e.value) << page << ": " << e.title;
  }
}

TEST_F(FullscreenUISystemPagesTest, EmptySettingsShowTheDefaults)
{
  // These tables hold what each page shows while nothing is stored, so a changed default or a new
  // row has to be entered here as well. The last entry is the rewind line, whose whole text is the
  // row's title and whose value is empty.
  static constexpr Expected emulation[] = {
      {"\uF2F2 Emulation Speed", "100% [60 FPS (NTSC) / 50 FPS (PAL)]"},
      {"\uF0E7 Fast Forward Speed", "Unlimited"},
      {"\uF0E7 Turbo Speed", "200% [120 FPS (NTSC) / 100 FPS (PAL)]"},
      {"\uF26C Vertical Sync (VSync)", "Off"},
      {"\uF0EB Sync To Host Refresh Rate", "Off"},
      {"\uF26C Black Frame Insertion", "Off"},
      {"\uF3FD Optimal Frame Pacing", "Off"},
      {"\uE06F Reduce Input Latency", "Off"},
      {"\uF5E7 Skip Duplicate Frame Display", "Off"},
      {"\uF050 Frameskip", "On"},
      {"\uF240 Frame Time Buffer", "2.0"},
      {"\uF04A Enable Rewinding", "Off"},
      {"\uF0C7 Rewind Save Frequency", "0.50 Seconds"},
      {"\uF7A0 Rewind Save Slots", "10 Frames"},
      {"\uF70C Runahead", "Disabled"},
      {"\uF70C Automatic Runahead", "Off"},
      {"Rewind is not enabled. Please note that enabling rewind may significantly increase system requirements.", ""},
  };
  // The overclock percentage has no entry because it isn't shown while overclocking is off, which
  // is the default.
  static constexpr Expected console[] = {
      {"\uF0AC Region", "Auto-Detect"},
      {"\uF538 Enable 8MB RAM", "Off"},
      {"\uF0D0 Disable All Enhancements", "Off"},
      {"\uF119 Enable Cheats", "Off"},
      {"\uF0E7 Execution Mode", "Recompiler (Fastest)"},
      {"\uF3FD Enable Overclocking", "Off"},
      {"\uF2DB Enable Recompiler ICache", "Off"},
      {"\uF51F Read Speedup", "2x (Quad Speed)"},
      {"\uF002 Seek Speedup", "2x"},
      {"\uF050 Readahead Sectors", "8 sectors"},
      {"\uF050 Fast Forward While Loading", "Off"},
      {"\uF008 No Read Speedup During Videos", "Off"},
      {"\uF019 Preload Images to RAM", "Off"},
      {"\uE086 Apply Image Patches", "Off"},
      {"\uF51F Change Discs Automatically", "On"},
  };
  // Output Latency is listed only because Minimal Output Latency defaults to off; turning that on
  // removes the row.
  static constexpr Expected audio[] = {
      {"Output Volume", "100%"},
      {"Fast Forward Volume", "100%"},
      {"Mute All Sound", "Off"},
      {"Mute CD Audio", "Off"},
      {"Audio Backend", "Cubeb"},
      {"Expansion Mode", "Disabled (Stereo)"},
      {"Stretch Mode", "Time Stretch (Tempo Change, Best Sound)"},
      {"Buffer Size", "50 ms"},
      {"Output Latency", "20 ms"},
      {"Minimal Output Latency", "Off"},
  };
  static constexpr Expected advanced[] = {
      {"Log Level", "Information"},
      {"Log To System Console", "Off"},
      {"Log To Debug Console", "Off"},
      {"Log To File", "Off"},
      {"Use Debug GPU Device", "Off"},
      {"Allow Booting Without SBI File", "Off"},
      {"Create Save State Backups", "Off"},
      {"Load Devices From Save States", "Off"},
      {"Save State Compression", "Zstandard (Default)"},
      {"Show Status Indicators", "On"},
      {"Show Enhancement Settings", "Off"},
      {"Wireframe Rendering", "Disabled"},
      {"Enable Recompiler ICache", "Off"},
      {"Enable Recompiler Memory Exceptions", "Off"},
      {"Enable Recompiler Block Linking", "On"},
      {"Recompiler Fast Memory Access", "MMap (Hardware, Fastest, 64-Bit Only)"},
      {"Enable Region Check", "Off"},
  };
  // The three cartridge rows are drawn even with no device selected. They are disabled then, but
  // only their values are compared here.
  static constexpr Expected bios[] = {
      {"BIOS for NTSC-J (Japan)", "Auto-Detect"},
      {"BIOS for NTSC-U/C (US, Canada)", "Auto-Detect"},
      {"BIOS for PAL (Europe, Australia)", "Auto-Detect"},
      {"Enable Fast Boot", "Off"},
      {"Enable TTY Logging", "Off"},
      {"Device", "None"},
      {"Image Path", "None"},
      {"Cartridge Switch On", "On"},
      {"Allow Image Writes", "Off"},
  };
  const struct
  {
    SettingsPageKind page;
    const char* name;
    // A span lets tables of different lengths, from 9 to 17 rows, share one array.
    std::span<const Expected> rows;
  } pages[] = {
      {SettingsPageKind::Emulation, "Emulation", emulation},
      {SettingsPageKind::Console, "Console", console},
      {SettingsPageKind::Audio, "Audio", audio},
      {SettingsPageKind::Advanced, "Advanced", advanced},
      {SettingsPageKind::BIOS, "BIOS", bios},
  };
  for (const auto& page : pages)
  {
    OpenPage(page.page, false);
    const std::vector<Row> rows = DrawnRows();
    ExpectRows(rows, page.rows, page.name);
    // Each page draws exactly its rows (headings and the folder button aside).
    size_t drawn = 0;
    // Adds 1 for each row that counts. Together with ExpectRows, which has found every expected
    // title, an equal count means that the page has no row the table lacks.
    for (const Row& row : rows)
      drawn += (row.kind != Row::Kind::Heading && row.title != "BIOS Directory");
    EXPECT_EQ(drawn, page.rows.size()) << page.name;
  }
}

TEST_F(FullscreenUISystemPagesTest, SpeedTitlesShowPercentAndFrameRates)
{
  OpenPage(SettingsPageKind::Emulation, false);
  const struct
  {
    // Frame rates are the speed times 60 and 50 with the fraction dropped: 1.75 gives 105 and
    // 87.5, shown as 87. Only exact speeds are recognised: 1.0000001 becomes the next float above
    // 1 and is "Unknown". A stored 0 stands for no limit.
    const char* stored;
    const char* shown;
  } cases[] = {
      {"0.1", "10% [6 FPS (NTSC) / 5 FPS (PAL)]"},
      {"1.0", "100% [60 FPS (NTSC) / 50 FPS (PAL)]"},
      {"1.75", "175% [105 FPS (NTSC) / 87 FPS (PAL)]"},
      {"10.0", "1000% [600 FPS (NTSC) / 500 FPS (PAL)]"},
      {"1.0000001", "Unknown"},
      {"0", "Unlimited"},
  };
  for (const auto& c : cases)
  {
    // Stored as text, so the page has to parse it. The page stays open: each DrawnRows call picks
    // up the new value.
    Base()->SetStringValue("Main", "EmulationSpeed", c.stored);
    EXPECT_EQ(Find(DrawnRows(), "\uF2F2 Emulation Speed")->value, c.shown) << c.stored;
  }
}

TEST_F(FullscreenUISystemPagesTest, TheRewindLineReportsRunaheadRewindOrItsMemory)
{
  OpenPage(SettingsPageKind::Emulation, false);
  // The pair is RAM, then VRAM, in bytes. The one byte above 12 MB shows that the amount isn't
  // rounded up to 13.
  SettingsPageSeams::rewind_usage = std::make_pair(u64{12 * 1048576 + 1}, u64{3 * 1048576});
  const auto line = [&]()
  {
    const std::vector<Row> rows = DrawnRows();
    // The line is the page's last row.
    return rows.empty() ? std::string() : rows.back().title;
  };

  EXPECT_EQ(line(),
            "Rewind is not enabled. Please note that enabling rewind may significantly increase system requirements.");
  Base()->SetBoolValue("Main", "RewindEnable", true);
  // Both rewind settings are at their defaults here: 10 slots at 0.50 seconds each make 5.00
  // seconds.
  EXPECT_EQ(line(), "Rewind for 10 frames, lasting 5.00 seconds will require up to 12 MB of RAM and 3 MB of VRAM.");
  // With a frequency of 0, each slot covers a single frame, so 10 slots last 10/60 of a second,
  // shown as 0.17.
  Base()->SetFloatValue("Main", "RewindFrequency", 0.0f);
  Base()->SetIntValue("Main", "RewindSaveSlots", 10);
  EXPECT_EQ(line(), "Rewind for 10 frames, lasting 0.17 seconds will require up to 12 MB of RAM and 3 MB of VRAM.");
  // Runahead takes precedence: the line is the same whether rewind is switched on or off.
  for (const bool rewind : {true, false})
  {
    Base()->SetBoolValue("Main", "RewindEnable", rewind);
    Base()->SetIntValue("Main", "RunaheadFrameCount", 1);
    EXPECT_EQ(line(), "Rewind is disabled because runahead is enabled. Runahead will significantly increase system "
                      "requirements.");
  }
  EXPECT_FALSE(Find(DrawnRows(), line())->enabled);
}

TEST_F(FullscreenUISystemPagesTest, FramePacingRowsFollowVSyncAndPacing)
{
  OpenPage(SettingsPageKind::Emulation, false);
  const struct
  {
    // The inputs come first, then the expected enabled states. Black frame insertion needs both
    // VSync and host sync, and exactly then duplicate skipping and frameskip are disabled. Reduced
    // latency needs optimal pacing, and the buffer needs optimal pacing and pre-frame sleep
    // together. The cases with only one half of a pair set show that it isn't enough.
    bool vsync, sync_to_host, optimal, pre_frame_sleep;
    bool bfi, skip_duplicates, frameskip, reduce_latency, buffer;
  } cases[] = {
      {false, false, false, false, false, true, true, false, false},
      {true, false, false, false, false, true, true, false, false},
      {false, true, false, false, false, true, true, false, false},
      {true, true, false, false, true, false, false, false, false},
      {false, false, true, false, false, true, true, true, false},
      {false, false, false, true, false, true, true, false, false},
      {false, false, true, true, false, true, true, true, true},
      {true, true, true, true, true, false, false, true, true},
  };
  for (const auto& c : cases)
  {
    // All four settings are written in each pass, so nothing carries over from the case before.
    Base()->SetBoolValue("Display", "VSync", c.vsync);
    Base()->SetBoolValue("Main", "SyncToHostRefreshRate", c.sync_to_host);
    Base()->SetBoolValue("Display", "OptimalFramePacing", c.optimal);
    Base()->SetBoolValue("Display", "PreFrameSleep", c.pre_frame_sleep);
    const std::vector<Row> rows = DrawnRows();
    const std::string name = fmt::format("{}{}{}{}", c.vsync, c.sync_to_host, c.optimal, c.pre_frame_sleep);
    EXPECT_EQ(Find(rows, "\uF26C Black Frame Insertion")->enabled, c.bfi) << name;
    EXPECT_EQ(Find(rows, "\uF5E7 Skip Duplicate Frame Display")->enabled, c.skip_duplicates) << name;
    EXPECT_EQ(Find(rows, "\uF050 Frameskip")->enabled, c.frameskip) << name;
    EXPECT_EQ(Find(rows, "\uE06F Reduce Input Latency")->enabled, c.reduce_latency) << name;
    EXPECT_EQ(Find(rows, "\uF240 Frame Time Buffer")->enabled, c.buffer) << name;
  }
}

TEST_F(FullscreenUISystemPagesTest, BIOSChoicesStoreFileNamesAndTheCartridgeRowsNeedTheCartridge)
{
  // Images of our own making: 512 KiB each, so names and sizes are real; their hashes are unknown.
  for (const auto& [name, fill] : {std::pair<const char*, char>{"one.bin", 1}, {"two.bin", 2}})
  {
    std::ofstream(Path::Combine(EmuFolders::Bios, name), std::ios::binary) << std::string(512 * 1024, fill);
  }
  // At 1000 bytes this is too small to be taken for a BIOS image, so it must be missing from the
  // choices below.
  std::ofstream(Path::Combine(EmuFolders::Bios, "small.bin"), std::ios::binary) << std::string(1000, 0);

  OpenPage(SettingsPageKind::BIOS, false);
  PressRow("BIOS for NTSC-U/C (US, Canada)");
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  std::vector<std::pair<std::string, bool>> options = UISeams::choice_dialog->options;
  ASSERT_FALSE(options.empty());
  // Checked before sorting, because its place at the top is part of what is tested.
  EXPECT_EQ(options[0], std::make_pair(std::string("Auto-Detect"), true));
  // Directory listings come in no fixed order, so the file names are sorted; the first entry stays
  // where it is.
  std::sort(options.begin() + 1, options.end());
  const std::vector<std::pair<std::string, bool>> want = {
      {"Auto-Detect", true}, {"one.bin", false}, {"two.bin", false}};
  EXPECT_EQ(options, want);

  // Copied so that several answers can be given, one after another, from a single dialog.
  const auto callback = UISeams::choice_dialog->callback;
  callback(2, "two.bin", false);
  EXPECT_EQ(Str(Base(), "BIOS", "PathNTSCU"), "two.bin");
  EXPECT_EQ(Find(DrawnRows(), "BIOS for NTSC-U/C (US, Canada)")->value, "two.bin");
  callback(0, "Auto-Detect", false);
  EXPECT_EQ(Str(Base(), "BIOS", "PathNTSCU"), "");
  EXPECT_EQ(Find(DrawnRows(), "BIOS for NTSC-U/C (US, Canada)")->value, "Auto-Detect");
  // Str returns "unset" for a key that isn't there, so this shows that choosing a BIOS for one
  // region leaves another region's key alone.
  EXPECT_EQ(Str(Base(), "BIOS", "PathPAL"), "unset");

  const struct
  {
    const char* device;
    // A missing key, "None" and an unknown name all count as having no cartridge.
    bool enabled;
  } devices[] = {{nullptr, false}, {"None", false}, {"NoSuchDevice", false}, {"XplorerCart", true}};
  for (const auto& d : devices)
  {
    // Removes the value of the previous case. For the null entry nothing is written afterwards, so
    // the page sees no key at all.
    Base()->DeleteValue("PIO", "DeviceType");
    if (d.device)
      Base()->SetStringValue("PIO", "DeviceType", d.device);
    const std::vector<Row> rows = DrawnRows();
    for (const char* title : {"Image Path", "Cartridge Switch On", "Allow Image Writes"})
      EXPECT_EQ(Find(rows, title)->enabled, d.enabled) << (d.device ? d.device : "(none)") << " " << title;
  }
}

TEST_F(FullscreenUISystemPagesTest, TheOverclockRowStoresAReducedFraction)
{
  const struct
  {
    // The percentage over 100, divided by the greatest common divisor: 330/100 shares 10 and
    // becomes 33/10, 150/100 shares 50 and becomes 3/2. Whole multiples keep a denominator of 1.
    u32 percent, numerator, denominator;
  } cases[] = {{150, 3, 2}, {1000, 10, 1}, {10, 1, 10}, {100, 1, 1}, {330, 33, 10}};
  for (const auto& c : cases)
  {
    FullscreenUI::StoreOverclockPercent(Base(), c.percent);
    EXPECT_EQ(UInt(Base(), "CPU", "OverclockNumerator"), c.numerator) << c.percent;
    EXPECT_EQ(UInt(Base(), "CPU", "OverclockDenominator"), c.denominator) << c.percent;
  }

  // The unsigned reader takes the game's value, else the base layer's, else the default.
  OpenPage(SettingsPageKind::Console, true);
  // Available because the page was opened for a game; the tests read and write that game's layer
  // through it.
  SettingsInterface* game = FullscreenUI::GetGameSettingsInterface();
  Base()->SetUIntValue("CPU", "OverclockNumerator", 3);
  EXPECT_EQ(FullscreenUI::GetEffectiveUIntSetting(game, "CPU", "OverclockNumerator", 1), 3u);
  game->SetUIntValue("CPU", "OverclockNumerator", 7);
  EXPECT_EQ(FullscreenUI::GetEffectiveUIntSetting(game, "CPU", "OverclockNumerator", 1), 7u);
  EXPECT_EQ(FullscreenUI::GetEffectiveUIntSetting(game, "CPU", "NoSuchKey", 5), 5u);

  // A change per game writes both keys into the game's file.
  FullscreenUI::StoreOverclockPercent(game, 150);
  // The game's numerator was 7 before, so reading 3 shows that it was overwritten.
  EXPECT_EQ(UInt(game, "CPU", "OverclockNumerator"), 3u);
  EXPECT_EQ(UInt(game, "CPU", "OverclockDenominator"), 2u);
}

TEST_F(FullscreenUISystemPagesTest, TheOverclockPercentageAppearsInTheFrameTheToggleTurnsOn)
{
  OpenPage(SettingsPageKind::Console, false);
  // Shows reads the draw lists, so a frame has to be drawn after the page is opened.
  Frame();
  EXPECT_FALSE(Shows("Overclocking Percentage"));

  // Focus the toggle, then press and release it one frame at a time.
  PressRow("\uF3FD Enable Overclocking", 0, false);
  bool seen_on = false;
  // The test doesn't fix whether the toggle acts on press or on release. At both steps the
  // percentage must be visible exactly when the toggle reads "On".
  for (const bool down : {true, false})
  {
    PadEdge(GenericInputBinding::Cross, down);
    const std::vector<Row> rows = DrawnRows();
    const bool on = Find(rows, "\uF3FD Enable Overclocking")->value == "On";
    EXPECT_EQ(Shows("Overclocking Percentage100%"), on) << "down " << down;
    seen_on |= on;
  }
  // Without this the loop would also pass if the toggle never turned on and the percentage never
  // appeared.
  EXPECT_TRUE(seen_on);
  bool enabled = false;
  // The key must exist and hold true; the page showing "On" would not prove that it was stored.
  EXPECT_TRUE(Base()->GetBoolValue("CPU", "OverclockEnable", &enabled) && enabled);

  // A denominator of 0 counts as 1.
  Base()->SetUIntValue("CPU", "OverclockNumerator", 2);
  Base()->SetUIntValue("CPU", "OverclockDenominator", 0);
  Frame();
  EXPECT_TRUE(Shows("Overclocking Percentage200%"));
}

TEST_F(FullscreenUISystemPagesTest, PerGameTheOverclockRowStartsFromTheGlobalFractionAndWritesTheGame)
{
  // The base layer holds 3/2, which is 150%, and the game has no values of its own, so both the
  // switch and the fraction are inherited.
  Base()->SetBoolValue("CPU", "OverclockEnable", true);
  Base()->SetUIntValue("CPU", "OverclockNumerator", 3);
  Base()->SetUIntValue("CPU", "OverclockDenominator", 2);
  OpenPage(SettingsPageKind::Console, true);
  Frame();
  EXPECT_TRUE(Shows("Overclocking Percentage150%"));

  // The range button sits right after the toggle; its popup's slider takes the pad's left and right.
  PressRow("\uF3FD Enable Overclocking", 1);
  PressPad(GenericInputBinding::Cross);
  // Moves the slider up. The size of the step isn't assumed: below, the result only has to be
  // above 150 and equal to the percentage shown.
  PressPad(GenericInputBinding::DPadRight);

  SettingsInterface* game = FullscreenUI::GetGameSettingsInterface();
  ASSERT_NE(game, nullptr);
  const u32 numerator = UInt(game, "CPU", "OverclockNumerator");
  const u32 denominator = UInt(game, "CPU", "OverclockDenominator");
  // UInt gives 0 for a key that isn't there, so this also catches a change that never reached the
  // game, before the fraction is converted back.
  ASSERT_GT(denominator, 0u);
  const u32 percent = Settings::CPUOverclockFractionToPercent(numerator, denominator);
  EXPECT_GT(percent, 150u);
  EXPECT_TRUE(Shows(fmt::format("Overclocking Percentage{}%", percent)));
  // Changing the percentage must not copy the inherited switch into the game.
  EXPECT_EQ(Str(game, "CPU", "OverclockEnable"), "unset");
  EXPECT_EQ(UInt(Base(), "CPU", "OverclockNumerator"), 3u);
  EXPECT_EQ(UInt(Base(), "CPU", "OverclockDenominator"), 2u);

  // Committed to the game's file at the end of the frame.
  const std::optional<std::string> read =
      FileSystem::ReadFileToString(Path::Combine(EmuFolders::GameSettings, "SLUS-00001.ini").c_str());
  ASSERT_TRUE(read.has_value());
  const std::string& file = read.value();
  // The numbers searched for are those read from memory above, so the file and the loaded settings
  // have to agree.
  EXPECT_NE(file.find(fmt::format("OverclockNumerator = {}", numerator)), std::string::npos) << file;
  EXPECT_NE(file.find(fmt::format("OverclockDenominator = {}", denominator)), std::string::npos) << file;
}

TEST_F(FullscreenUISystemPagesTest, PerGameTheBIOSDialogOffersTheGlobalSettingAndWritesOnlyTheGame)
{
  std::ofstream(Path::Combine(EmuFolders::Bios, "one.bin"), std::ios::binary) << std::string(512 * 1024, 1);
  // No such file exists in the BIOS folder. The name therefore can't appear among the choices, and
  // finding it unchanged later shows that the global key was left alone.
  Base()->SetStringValue("BIOS", "PathNTSCJ", "global.bin");
  // The window lists the BIOS page in global mode only; drawn here in a game's settings for its per-game answers.
  FullscreenUI::SetSettingsPageDrawerForTest([](SettingsPageKind) { FullscreenUI::DrawBIOSSettingsPage(); });
  OpenPage(SettingsPageKind::Console, true);
  EXPECT_EQ(Find(DrawnRows(), "BIOS for NTSC-J (Japan)")->value, "Use Global Setting");
  PressRow("BIOS for NTSC-J (Japan)");
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  // A game's list has one more entry in front than the global list, so the positions shift: 0 is
  // the global setting, 1 is Auto-Detect and files start at 2.
  const std::vector<std::pair<std::string, bool>> want = {
      {"Use Global Setting", true}, {"Auto-Detect", false}, {"one.bin", false}};
  EXPECT_EQ(UISeams::choice_dialog->options, want);

  SettingsInterface* game = FullscreenUI::GetGameSettingsInterface();
  const auto callback = UISeams::choice_dialog->callback;
  callback(2, "one.bin", false);
  EXPECT_EQ(Str(game, "BIOS", "PathNTSCJ"), "one.bin");
  callback(1, "Auto-Detect", false);
  EXPECT_EQ(Str(game, "BIOS", "PathNTSCJ"), "");
  EXPECT_EQ(Find(DrawnRows(), "BIOS for NTSC-J (Japan)")->value, "Auto-Detect");
  // Returning to the global setting removes the game's key, unlike Auto-Detect, which keeps a key
  // of its own so that the global choice stays overridden.
  callback(0, "Use Global Setting", false);
  EXPECT_EQ(Str(game, "BIOS", "PathNTSCJ"), "unset");
  EXPECT_EQ(Str(Base(), "BIOS", "PathNTSCJ"), "global.bin");

  // Answered after the game's settings closed, the choice is dropped rather than written to the global settings.
  FullscreenUI::SwitchToSettings();
  Frame();
  // The copied callback outlives the settings it was opened for, so the check for an open game has
  // to happen when it is called.
  callback(2, "one.bin", false);
  EXPECT_EQ(Str(Base(), "BIOS", "PathNTSCJ"), "global.bin");
  // The replacement drawer isn't tied to this test's fixture and would otherwise go on drawing the
  // BIOS page for whatever is opened next.
  FullscreenUI::SetSettingsPageDrawerForTest(nullptr);
}

TEST_F(FullscreenUISystemPagesTest, MinimalLatencyHidesOutputLatencyAlsoWhenInherited)
{
  for (const bool per_game : {false, true})
  {
    // Only the base layer is written, so in the second pass the game inherits the switch. It is
    // set in each pass because the one before ends with it off.
    Base()->SetBoolValue("Audio", "OutputLatencyMinimal", true);
    Base()->SetIntValue("Audio", "OutputLatencyMS", 35);
    OpenPage(SettingsPageKind::Audio, per_game);
    std::vector<Row> rows = DrawnRows();
    // Find gives null when no row has the title.
    EXPECT_EQ(Find(rows, "Output Latency"), nullptr) << per_game;
    ASSERT_NE(Find(rows, "Minimal Output Latency"), nullptr) << per_game;
    // Hiding the row must not touch the stored latency, which comes back once the switch is off.
    EXPECT_EQ(UInt(Base(), "Audio", "OutputLatencyMS"), 35u);

    Base()->SetBoolValue("Audio", "OutputLatencyMinimal", false);
    rows = DrawnRows();
    ASSERT_NE(Find(rows, "Output Latency"), nullptr) << per_game;
    // The game has no latency of its own, so its row names the global setting instead of showing
    // the inherited 35 ms.
    EXPECT_EQ(Find(rows, "Output Latency")->value, per_game ? "Use Global Setting" : "35 ms");
  }
}

TEST_F(FullscreenUISystemPagesTest, TheICacheRowsOfConsoleAndAdvancedShareTheKey)
{
  OpenPage(SettingsPageKind::Advanced, false);
  // The row starts at its default of off, so one press stores true.
  PressRow("Enable Recompiler ICache");
  bool value = false;
  ASSERT_TRUE(Base()->GetBoolValue("CPU", "RecompilerICache", &value));
  EXPECT_TRUE(value);
  OpenPage(SettingsPageKind::Console, false);
  // The Console row has a different title, with an icon, but reads the same CPU/RecompilerICache
  // value that was written from the Advanced page.
  EXPECT_EQ(Find(DrawnRows(), "\uF2DB Enable Recompiler ICache")->value, "On");
}
} // namespace
