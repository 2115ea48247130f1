#pragma once

// The settings window on one page: the fake device, the UI up, the settings lock checked for self-deadlock, and
// the page's rows as they are drawn. Rows are pressed by title, as a click would press them.

#include "common/file_system.h"

#include "core/ui/fullscreen_ui_private.h"

#include "../seams/pause_menu_seams.h"
#include "../seams/settings_page_seams.h"
#include "../seams/ui_host_seams.h"
#include "fullscreen_ui_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The settings window's rows as they are drawn, and pressing them as the pad or a click would.
class SettingsRowsTest : public FullscreenUITest
{
protected:
  using Row = SettingsPageSeams::Row;

  void SetUp() override
  {
    FullscreenUITest::SetUp();
    SettingsPageSeams::Reset();
    UISeams::debug_settings_lock = true;
  }

  void TearDown() override
  {
    SettingsPageSeams::Reset();
    FullscreenUITest::TearDown();
  }

  // Opens the settings window (global, or the game's overrides) and pages to the page.
  static void OpenPage(FullscreenUI::SettingsPageKind page, bool per_game)
  {
    if (per_game)
      FullscreenUI::SwitchToGameSettingsForSerial("SLUS-00001");
    else
      FullscreenUI::SwitchToSettings();
    Frame();
    for (int i = 0; i < 14 && FullscreenUI::GetSettingsPage() != page; i++)
      PressPad(GenericInputBinding::DPadRight);
    ASSERT_EQ(FullscreenUI::GetSettingsPage(), page);
    s_focused = -1;
  }

  // The rows of one frame; a recording under way goes on.
  static std::vector<Row> DrawnRows()
  {
    const bool recording = SettingsPageSeams::record_rows;
    const size_t start = recording ? SettingsPageSeams::rows.size() : 0;
    if (!recording)
      SettingsPageSeams::rows.clear();
    SettingsPageSeams::record_rows = true;
    Frame();
    SettingsPageSeams::record_rows = recording;
    return std::vector<Row>(SettingsPageSeams::rows.begin() + start, SettingsPageSeams::rows.end());
  }

  static const Row* Find(const std::vector<Row>& rows, std::string_view title)
  {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.title == title; });
    return (it != rows.end()) ? &*it : nullptr;
  }

  static size_t Count(const std::vector<Row>& rows, std::string_view title)
  {
    return std::count_if(rows.begin(), rows.end(), [&](const Row& r) { return r.title == title; });
  }

  static std::vector<std::string> Titles(const std::vector<Row>& rows)
  {
    std::vector<std::string> titles;
    for (const Row& row : rows)
      titles.push_back(row.title);
    return titles;
  }

  // Presses the row in the next frame; fails when it is not drawn enabled.
  static void Press(std::string_view title)
  {
    SettingsPageSeams::press_row = title;
    Frame();
    EXPECT_TRUE(SettingsPageSeams::press_row.empty()) << "not pressed: " << title;
    SettingsPageSeams::press_row.clear();
  }

  // Presses a row with the pad, or with press false only moves the focus onto it. Opening the page puts the focus
  // on its first row; later the focus stays on the row pressed last (a closed dialog gives it back), so it moves
  // from there over the rows between (headings take none). steps_past moves it that many rows further.
  static void PressRow(std::string_view title, int steps_past = 0, bool press = true)
  {
    const std::vector<Row> rows = DrawnRows();
    int target = -1;
    int index = 0;
    for (const Row& row : rows)
    {
      if (row.title == title)
      {
        target = index;
        break;
      }
      if (row.kind != Row::Kind::Heading)
        index++;
    }
    ASSERT_GE(target, 0) << title;
    target += steps_past;
    Frame();
    if (s_focused < 0)
    {
      ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
      Frame();
      s_focused = 0;
    }
    ImGuiFullscreen::ForceKeyNavEnabled();
    for (; s_focused < target; s_focused++)
      PressPad(GenericInputBinding::DPadDown);
    for (; s_focused > target; s_focused--)
      PressPad(GenericInputBinding::DPadUp);
    if (!press)
      return;
    PressPad(GenericInputBinding::Cross);
    Frame();
  }

  static inline int s_focused = -1;

  static std::string GameSettingsPath() { return EmuFolders::GameSettings + "/SLUS-00001.ini"; }

  SettingsInterface* Base() { return &m_base_settings; }

  // A stored value, or the fall-back when the key is absent.
  static std::string Str(const SettingsInterface* si, const char* section, const char* key,
                         const char* absent = "unset")
  {
    std::string value;
    return si->GetStringValue(section, key, &value) ? value : std::string(absent);
  }
};

class SettingsPagesTest : public SettingsRowsTest
{
protected:
  void SetUp() override
  {
    SettingsRowsTest::SetUp();
    if (const char* tz = std::getenv("TZ"))
      m_saved_tz = tz;
    setenv("TZ", "UTC", 1);
    tzset();
    UseFolder(EmuFolders::DataRoot, "data");
    UseFolder(EmuFolders::GameSettings, "data/gamesettings");
    UseFolder(EmuFolders::MemoryCards, "data/memcards");
    UseFolder(EmuFolders::Shaders, "data/shaders");
    PauseMenuSeams::Reset();
    ASSERT_TRUE(StartUI());
  }

  void TearDown() override
  {
    FullscreenUI::SwitchToSettings();
    PauseMenuSeams::Reset();
    SettingsRowsTest::TearDown();
    if (m_saved_tz.has_value())
      setenv("TZ", m_saved_tz->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

private:
  std::optional<std::string> m_saved_tz;
};
