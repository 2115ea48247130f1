// Input binding: captures fed through the input layer as a source would, where they are written, the binding rows,
// the hotkey page, automatic mapping and the input profiles.

#include "common/file_system.h"
#include "common/path.h"
#include "common/small_string.h"

#include "util/ini_settings_interface.h"
#include "util/input/input_manager.h"

#include "core/system/emu_folders.h"
#include "core/ui/fullscreen_ui_private.h"

#include "../seams/link_seams.h"
#include "../seams/settings_page_seams.h"
#include "../seams/ui_host_seams.h"
#include "../seams/ui_seams.h"
#include "fullscreen_ui_fixture.h"
#include "game_list_fixture.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Counts the binding rows a page reads, by key.
class CountingSettings : public MemorySettingsInterface
{
public:
  using MemorySettingsInterface::GetStringValue;
  // Declaring this override would hide the base class's other GetStringValue overloads, so the
  // using declaration above brings them back. Only reads made through this overload are recorded.
  bool GetStringValue(const char* section, const char* key, SmallStringBase* value) const override
  {
    if (std::string_view(section) == "Hotkeys")
      read_keys.insert(key);
    return MemorySettingsInterface::GetStringValue(section, key, value);
  }
  // Mutable because the overridden getter is const. Being a set, it counts a key once however
  // often the page reads it.
  mutable std::set<std::string> read_keys;
};

InputBindingKey KeyboardKey(u32 code)
{
  return InputManager::MakeHostKeyboardKey(code);
}

// Every field not named here stays zero. Tests that expect a half or whole axis set axis_mode and
// inverted on a copy of this key.
InputBindingKey PadAxis(u32 code)
{
  InputBindingKey key = {};
  key.source = InputSourceType::SDL;
  key.subclass = InputSubclass::Axis;
  key.code = code;
  return key;
}

// A missing key and a stored empty string both come back as "", so tests that need a key to be
// absent ask ContainsValue instead.
std::string Get(const SettingsInterface& si, const char* section, const char* key)
{
  std::string value;
  return si.GetStringValue(section, key, &value) ? value : std::string();
}

// Expected text of a stored binding while UIHostSeams::spell_binding_keys is on: each key's bits
// as 16 hex digits, joined by " & ". Keys with bits 1 and 2 give "0000000000000001 &
// 0000000000000002", so the order of the arguments matters.
std::string Spelled(std::initializer_list<InputBindingKey> keys)
{
  std::string ret;
  for (const InputBindingKey& key : keys)
    ret += fmt::format("{}{:016X}", ret.empty() ? "" : " & ", key.bits);
  return ret;
}

class FullscreenUIInputTest : public FullscreenUITest
{
protected:
  // The folders and seams must be in place before StartUI. If StartUI fails, the ASSERT leaves
  // SetUp and GoogleTest skips the test body, but TearDown still runs.
  void SetUp() override
  {
    FullscreenUITest::SetUp();
    UseFolder(EmuFolders::DataRoot, "data");
    UseFolder(EmuFolders::InputProfiles, "data/inputprofiles");
    UseFolder(EmuFolders::GameSettings, "data/gamesettings");
    UIHostSeams::Reset();
    // Set after the reset so that the reset cannot undo it. Tests that compare readable names such
    // as "Keyboard/X" turn it off again.
    UIHostSeams::spell_binding_keys = true;
    ASSERT_TRUE(StartUI());
    Frame();
  }

  // The page drawer and the input hook outlive a single test. Some tests end with a capture still
  // running, so both are removed here before the base fixture shuts down.
  void TearDown() override
  {
    FullscreenUI::SetSettingsPageDrawerForTest(nullptr);
    InputManager::RemoveHook();
    UIHostSeams::Reset();
    FullscreenUITest::TearDown();
  }

  static void Event(InputBindingKey key, float value) { InputManager::InvokeEvents(key, value); }

  // Passes the base layer directly and runs outside any frame, so the result lands where Stored()
  // reads it.
  void Capture()
  {
    FullscreenUI::BeginInputBinding(&m_base_settings, InputBindingInfo::Type::Button, "Pad1", "Cross", "Cross");
  }

  std::string Stored() { return Get(m_base_settings, "Pad1", "Cross"); }

  // The empty check matters because back() on an empty vector is undefined.
  static std::string LastToast() { return UISeams::toasts.empty() ? std::string() : UISeams::toasts.back().message; }

  // A plain function pointer, so the row lambdas cannot capture anything and share data through
  // statics. It keeps its value between tests; each test that installs DrawRows assigns it before
  // drawing its next frame.
  static inline void (*s_rows)() = nullptr;
  static void DrawRows(FullscreenUI::SettingsPageKind)
  {
    if (s_rows)
      s_rows();
  }
};
} // namespace

TEST_F(FullscreenUIInputTest, AKeyPressedAndReleasedIsBound)
{
  Capture();
  // No frame has been drawn since Capture(), so the hook must be there at once. Without it the
  // events below would test nothing.
  ASSERT_TRUE(InputManager::HasHook());
  Event(KeyboardKey(30), 1.0f);
  // A press alone must not finish the capture, since more keys may still join the chord.
  EXPECT_TRUE(FullscreenUI::IsInputBindingActive());
  Event(KeyboardKey(30), 0.0f);
  // The binding is written while the release event is handled; no frame is needed in between.
  EXPECT_EQ(Stored(), Spelled({KeyboardKey(30)}));
  EXPECT_FALSE(FullscreenUI::IsInputBindingActive());
  EXPECT_FALSE(InputManager::HasHook());
}

TEST_F(FullscreenUIInputTest, AChordIsEveryInputPressedBeforeTheFirstRelease)
{
  Capture();
  Event(KeyboardKey(30), 1.0f);
  Event(KeyboardKey(48), 1.0f);
  // The first release ends the chord although key 48 is still down. Both keys are stored, in the
  // order they were pressed.
  Event(KeyboardKey(30), 0.0f);
  EXPECT_EQ(Stored(), Spelled({KeyboardKey(30), KeyboardKey(48)}));
  // A key pressed after the release reaches no capture.
  Event(KeyboardKey(46), 1.0f);
  EXPECT_EQ(Stored(), Spelled({KeyboardKey(30), KeyboardKey(48)}));

  // A pointer button is bound the same way; a slight value does not start a binding.
  Capture();
  // Button 1 at 0.3 must leave no trace: only button 0, which reaches 1.0, appears in the stored
  // binding.
  Event(InputManager::MakePointerButtonKey(0, 1), 0.3f);
  Event(InputManager::MakePointerButtonKey(0, 0), 1.0f);
  Event(InputManager::MakePointerButtonKey(0, 0), 0.0f);
  EXPECT_EQ(Stored(), Spelled({InputManager::MakePointerButtonKey(0, 0)}));
}

TEST_F(FullscreenUIInputTest, AxesAreBoundAsTheHalfMovedOrAsAWholeInvertedAxis)
{
  Capture();
  // The axis swings out to -0.8 and comes back to -0.1, which ends the capture. It never went
  // positive, so only the negative half is bound.
  Event(PadAxis(0), -0.3f);
  Event(PadAxis(0), -0.8f);
  Event(PadAxis(0), -0.1f);
  InputBindingKey negative = PadAxis(0);
  negative.axis_mode = InputAxisMode::Negative;
  EXPECT_EQ(Stored(), Spelled({negative}));

  // A trigger resting at +1, pushed to -1 and back.
  Capture();
  // The first value, 1.0, is taken as the resting position. The move to -1.0 covers the whole
  // range, and 0.1 is still 0.9 away from rest, so the capture stays open through all four values.
  for (const float value : {1.0f, 0.2f, -1.0f, 0.1f})
  {
    Event(PadAxis(2), value);
    EXPECT_TRUE(FullscreenUI::IsInputBindingActive()) << value;
  }
  // Back within 0.1 of the resting position, which counts as the release. The travel ran from
  // positive to negative, hence a full axis with the inverted flag.
  Event(PadAxis(2), 0.9f);
  InputBindingKey full = PadAxis(2);
  full.axis_mode = InputAxisMode::Full;
  full.inverted = 1;
  EXPECT_EQ(Stored(), Spelled({full}));
}

TEST_F(FullscreenUIInputTest, AnUntouchedCaptureCountsDownAndKeepsTheOldBinding)
{
  m_base_settings.SetStringValue("Pad1", "Cross", "Keyboard/X");
  Capture();
  // The steps add up to 4.6 seconds of a five second timeout. The remaining time is shown rounded
  // down, so the last 0.4 seconds read as 0 and not as 1.
  for (const auto& [advance, shown] : {std::pair{0.0, 5}, std::pair{1.0, 4}, std::pair{1.0, 3}, std::pair{1.0, 2},
                                       std::pair{1.0, 1}, std::pair{0.6, 0}})
  {
    AdvanceSeconds(advance);
    EXPECT_TRUE(Contains(TextsOfOneFrame(), fmt::format("Timing out in {} seconds...", shown))) << shown;
  }
  // This brings the total to 5.0 seconds. No input event arrives to end the capture, so it takes a
  // frame to notice that the time is up.
  AdvanceSeconds(0.4);
  Frame();
  EXPECT_FALSE(FullscreenUI::IsInputBindingActive());
  EXPECT_FALSE(InputManager::HasHook());
  EXPECT_EQ(Stored(), "Keyboard/X");
}

TEST_F(FullscreenUIInputTest, ACaptureStartedOnAPerGamePageWritesTheGamesFile)
{
  // With this on, taking the settings lock again while the page already holds it aborts the test,
  // so a capture that did so when started from a row would show up.
  UISeams::debug_settings_lock = true;
  FullscreenUI::SwitchToGameSettingsForSerial("SLUS-00001");
  FullscreenUI::SetSettingsPageDrawerForTest(&DrawRows);
  s_rows = []()
  {
    FullscreenUI::DrawInputBindingButton(FullscreenUI::GetEditingSettingsInterface(), InputBindingInfo::Type::Button,
                                         "Pad1", "Cross", "Cross", nullptr, true);
  };
  // The focus reset is queued before the frame and key navigation forced after it, so that the
  // Cross press lands on the only row.
  ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
  Frame();
  ImGuiFullscreen::ForceKeyNavEnabled();
  // Cross starts the capture inside the frame, under the page's settings lock; the hook comes after the frame.
  PressPad(GenericInputBinding::Cross);
  ASSERT_TRUE(FullscreenUI::IsInputBindingActive());
  EXPECT_TRUE(InputManager::HasHook());

  Event(KeyboardKey(30), 1.0f);
  Event(KeyboardKey(30), 0.0f);
  SettingsInterface* game = FullscreenUI::GetGameSettingsInterface();
  ASSERT_NE(game, nullptr);
  EXPECT_EQ(Get(*game, "Pad1", "Cross"), Spelled({KeyboardKey(30)}));
  // The same key must not leak into the global settings.
  EXPECT_FALSE(m_base_settings.ContainsValue("Pad1", "Cross"));

  // The game's changed flag: the end of the frame saves its file.
  Frame();
  // A fresh interface reads the file from disk, so a value that exists only in memory cannot
  // satisfy the check.
  INISettingsInterface file(Path::Combine(EmuFolders::GameSettings, "SLUS-00001.ini"));
  ASSERT_TRUE(file.Load());
  EXPECT_EQ(Get(file, "Pad1", "Cross"), Spelled({KeyboardKey(30)}));
}

TEST_F(FullscreenUIInputTest, StartingCapturesWhileAnotherThreadDeliversEventsDoesNotDeadlock)
{
  FullscreenUI::SwitchToSettings();
  FullscreenUI::SetSettingsPageDrawerForTest(&DrawRows);
  // Every frame starts a capture from the page, under the settings lock.
  s_rows = []()
  {
    FullscreenUI::BeginInputBinding(FullscreenUI::GetEditingSettingsInterface(), InputBindingInfo::Type::Button, "Pad1",
                                    "Cross", "Cross");
  };
  // One frame before the thread starts puts the hook in place, so the thread's events go through
  // it from the beginning.
  Frame();
  ASSERT_TRUE(InputManager::HasHook());

  // The other thread's events go through the hook (intercept lock, then settings lock); too small to bind.
  std::atomic<bool> stop = false;
  // The lambda holds a reference to stop, so the thread has to be joined before this function
  // returns.
  std::thread events(
      [&stop]()
      {
        while (!stop.load())
          InputManager::InvokeEvents(PadAxis(5), 0.1f);
      });
  // Many frames give the two threads many chances to interleave. Locks taken in opposite orders
  // would show up as a hang here, not as a failed expectation.
  for (int i = 0; i < 200; i++)
    Frame();
  stop = true;
  events.join();
  s_rows = nullptr;
  // Each frame starts the capture anew and 0.1 is too small to bind, so it neither finishes nor
  // stores anything.
  EXPECT_TRUE(FullscreenUI::IsInputBindingActive());
  EXPECT_FALSE(m_base_settings.ContainsValue("Pad1", "Cross"));
}

TEST_F(FullscreenUIInputTest, BindingRowsShowLongChordsAsStoredAndDeleteOnARightClick)
{
  UIHostSeams::spell_binding_keys = false;
  const struct
  {
    const char* stored;
    bool two_lines;
    // Null means that only the two_lines result is checked for that case.
    const char* shown;
  } cases[] = {
      {"", false, "-"},
      {"Keyboard/A & Keyboard/B & Keyboard/C", true, "Keyboard/A & Keyboard/B & Keyboard/C"},
      {"SDL-0/A & SDL-0/B", false, nullptr},
  };
  for (const auto& c : cases)
  {
    // Starts as the opposite of the expected value, so a call that never writes the flag fails the
    // check.
    bool two_lines = !c.two_lines;
    const SmallString shown = FullscreenUI::GetInputBindingRowValue(c.stored, &two_lines);
    EXPECT_EQ(two_lines, c.two_lines) << c.stored;
    if (c.shown)
    {
      EXPECT_EQ(shown.view(), c.shown);
    }
  }

  m_base_settings.SetStringValue("Pad1", "Cross", "Keyboard/X");
  FullscreenUI::SwitchToSettings();
  FullscreenUI::SetSettingsPageDrawerForTest(&DrawRows);
  // Static so that the captureless lambda below can write to it.
  static ImRect s_row;
  s_rows = []()
  {
    FullscreenUI::DrawInputBindingButton(FullscreenUI::GetEditingSettingsInterface(), InputBindingInfo::Type::Button,
                                         "Pad1", "Cross", "Cross", nullptr, true);
    // ImGui reports the rectangle of the last submitted item, so this has to come straight after
    // the row.
    s_row = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  };
  Frame();
  Frame();
  const ImVec2 centre = s_row.GetCenter();
  // Two positions one pixel apart, a frame each, so that ImGui sees the mouse really move onto the
  // row before the click.
  for (const float offset : {1.0f, 0.0f})
  {
    ImGui::GetIO().AddMousePosEvent(centre.x + offset, centre.y);
    Frame();
  }
  // Press and release are kept apart by frames so that each state is seen as its own step of the
  // click.
  ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Right, true);
  Frame();
  Frame();
  ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Right, false);
  Frame();
  Frame();
  EXPECT_FALSE(m_base_settings.ContainsValue("Pad1", "Cross"));
  EXPECT_FALSE(FullscreenUI::IsInputBindingActive());
  // Deleting the binding applies the settings exactly once.
  EXPECT_EQ(m_machine.apply_settings_calls.size(), 1u);
  s_rows = nullptr;
}

TEST_F(FullscreenUIInputTest, TheHotkeyPageListsEveryHotkeyUnderItsCategory)
{
  CountingSettings counting;
  // The counting layer stands in for the base layer during one frame. It is a local object, so the
  // real layer must be back before the test ends, or the host would keep a dangling pointer.
  Host::Internal::ClearBaseSettingsLayer();
  Host::Internal::SetBaseSettingsLayer(&counting);
  FullscreenUI::SwitchToSettings();
  FullscreenUI::SetSettingsPageDrawerForTest(&DrawRows);
  s_rows = []() { FullscreenUI::DrawHotkeySettingsPage(); };
  UIHostSeams::headings.clear();
  UIHostSeams::record_texts = true;
  Frame();
  UIHostSeams::record_texts = false;
  s_rows = nullptr;
  FullscreenUI::SetSettingsPageDrawerForTest(nullptr);
  Host::Internal::ClearBaseSettingsLayer();
  Host::Internal::SetBaseSettingsLayer(&m_base_settings);

  EXPECT_EQ(UIHostSeams::headings, std::vector<std::string>({"General", "System", "Graphics", "Audio", "Save States"}));
  // A hotkey left off the page would leave this count short of the list's size below.
  EXPECT_EQ(counting.read_keys.size(), 87u);
  EXPECT_EQ(FullscreenUI::GetHotkeyListCache().size(), 87u);
}

TEST_F(FullscreenUIInputTest, AutomaticMappingNeedsADeviceAndBindsThePadToIt)
{
  UIHostSeams::spell_binding_keys = false;
  // An engaged but empty list means that there are no devices; the reset further down disengages
  // it and brings back the real list.
  UIHostSeams::input_devices.emplace();
  FullscreenUI::StartAutomaticBinding(0);
  EXPECT_EQ(LastToast(), "Automatic mapping failed, no devices are available.");
  EXPECT_FALSE(UISeams::choice_dialog.has_value());

  // This frontend's own devices.
  UIHostSeams::input_devices.reset();
  FullscreenUI::StartAutomaticBinding(0);
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  EXPECT_EQ(UISeams::choice_dialog->title, "Select Device");
  const auto& options = UISeams::choice_dialog->options;
  // The dialog reports a choice by its index, so the keyboard is looked up by name and its
  // position passed on.
  const auto keyboard =
      std::find_if(options.begin(), options.end(), [](const auto& o) { return o.first == "Keyboard"; });
  ASSERT_NE(keyboard, options.end());
  // Copied, so the function object stays alive even if the call replaces or clears the dialog.
  auto callback = UISeams::choice_dialog->callback;
  callback(static_cast<s32>(keyboard - options.begin()), keyboard->first, false);
  EXPECT_EQ(LastToast(), "Automatic mapping completed for Keyboard.");
  EXPECT_FALSE(m_base_settings.GetKeyValueList("Pad1").empty());
}

TEST_F(FullscreenUIInputTest, WithoutProfilesLoadingSaysSoAndSavingAsksForANameAtOnce)
{
  FullscreenUI::DoLoadInputProfile();
  EXPECT_EQ(LastToast(), "No input profiles available.");
  EXPECT_FALSE(UISeams::choice_dialog.has_value());
  // With nothing to overwrite, the choice dialog is skipped and the name prompt opens directly.
  FullscreenUI::DoSaveInputProfile();
  EXPECT_FALSE(UISeams::choice_dialog.has_value());
  EXPECT_TRUE(ImGuiFullscreen::IsInputDialogOpen());
  ImGuiFullscreen::CloseInputDialog();

  // An empty file is enough, because a profile is listed by its file name without the extension:
  // "old.ini" becomes "old".
  ASSERT_TRUE(FileSystem::WriteStringToFile(Path::Combine(EmuFolders::InputProfiles, "old.ini").c_str(), ""));
  FullscreenUI::DoSaveInputProfile();
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  ASSERT_EQ(UISeams::choice_dialog->options.size(), 2u);
  EXPECT_EQ(UISeams::choice_dialog->options[0].first, "Create New...");
  EXPECT_EQ(UISeams::choice_dialog->options[1].first, "old");
}

TEST_F(FullscreenUIInputTest, AProfileSavedAndLoadedCarriesPadsAndBindingsAndHotkeysOnlyPerGame)
{
  UIHostSeams::spell_binding_keys = false;
  m_base_settings.SetStringValue("Pad1", "Type", "DigitalController");
  m_base_settings.SetStringValue("Pad1", "Cross", "Keyboard/X");
  m_base_settings.SetStringValue("Hotkeys", "OpenPauseMenu", "Keyboard/Escape");
  FullscreenUI::DoSaveInputProfile(std::string("mine"));
  EXPECT_EQ(LastToast(), "Input profile 'mine' saved.");

  const std::string path = Path::Combine(EmuFolders::InputProfiles, "mine.ini");
  {
    INISettingsInterface file(path);
    ASSERT_TRUE(file.Load());
    EXPECT_EQ(Get(file, "Pad1", "Type"), "DigitalController");
    EXPECT_EQ(Get(file, "Pad1", "Cross"), "Keyboard/X");
    // A profile saved from the global settings leaves the hotkeys out.
    EXPECT_FALSE(file.ContainsValue("Hotkeys", "OpenPauseMenu"));
  }

  // One value is changed and the other deleted, so the load has to both overwrite and recreate.
  m_base_settings.SetStringValue("Pad1", "Type", "AnalogController");
  m_base_settings.DeleteValue("Pad1", "Cross");
  FullscreenUI::DoLoadInputProfile();
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  auto callback = UISeams::choice_dialog->callback;
  callback(0, "mine", false);
  EXPECT_EQ(LastToast(), "Input profile 'mine' loaded.");
  EXPECT_EQ(Get(m_base_settings, "Pad1", "Type"), "DigitalController");
  EXPECT_EQ(Get(m_base_settings, "Pad1", "Cross"), "Keyboard/X");

  // Per game, hotkeys go too; saving over the name drops what is not copied again.
  {
    INISettingsInterface file(path);
    ASSERT_TRUE(file.Load());
    // A key that no settings layer has. It can vanish only if saving starts from an empty profile
    // and does not merge into the old file.
    file.SetStringValue("Pad1", "Stale", "1");
    ASSERT_TRUE(file.Save());
  }
  FullscreenUI::SwitchToGameSettingsForSerial("SLUS-00001");
  SettingsInterface* game = FullscreenUI::GetGameSettingsInterface();
  ASSERT_NE(game, nullptr);
  game->SetStringValue("Pad1", "Type", "DigitalController");
  game->SetStringValue("Hotkeys", "OpenPauseMenu", "Keyboard/F9");
  FullscreenUI::DoSaveInputProfile(std::string("mine"));
  INISettingsInterface file(path);
  ASSERT_TRUE(file.Load());
  // F9 comes from the game's layer; Escape here would mean that the global hotkeys had been
  // copied.
  EXPECT_EQ(Get(file, "Hotkeys", "OpenPauseMenu"), "Keyboard/F9");
  EXPECT_FALSE(file.ContainsValue("Pad1", "Stale"));
}

TEST_F(FullscreenUIInputTest, AProfileNameNeverWritesOutsideTheProfileFolder)
{
  // Joined to the profile folder as it stands, this name would resolve to
  // data/gamesettings/SLUS-00001.ini, the path checked below.
  FullscreenUI::DoSaveInputProfile(std::string("../gamesettings/SLUS-00001"));
  EXPECT_EQ(LastToast(), "Input profile '../gamesettings/SLUS-00001' saved.");
  EXPECT_FALSE(FileSystem::FileExists(Path::Combine(EmuFolders::GameSettings, "SLUS-00001.ini").c_str()));
  std::vector<std::string> files;
  for (const auto& file : std::filesystem::directory_iterator(EmuFolders::InputProfiles))
    files.push_back(file.path().filename().string());
  // One file did get written inside the profile folder, under an altered name, while the toast
  // shows the name as typed.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].find('/'), std::string::npos);

  // Ordinary names keep their file names.
  FullscreenUI::DoSaveInputProfile(std::string("My Pad"));
  EXPECT_TRUE(FileSystem::FileExists(Path::Combine(EmuFolders::InputProfiles, "My Pad.ini").c_str()));

  ReadOnlyMount read_only(EmuFolders::InputProfiles);
  // Kept at the end because GTEST_SKIP returns from the test; the checks above have run by then.
  if (!read_only.ok())
    GTEST_SKIP() << "no read-only mount here";
  FullscreenUI::DoSaveInputProfile(std::string("locked"));
  EXPECT_EQ(LastToast(), "Failed to save input profile 'locked'.");
}

TEST_F(FullscreenUIInputTest, TheControllerPageShowsOnePadSectionPerActiveSlot)
{
  FullscreenUI::SwitchToSettings();
  FullscreenUI::SetSettingsPageDrawerForTest(&DrawRows);
  s_rows = []() { FullscreenUI::DrawControllerSettingsPage(); };
  // Draws one frame with recording on and returns the pad headings without their icons. Each icon
  // takes three bytes in UTF-8 (U+F1E6 is EF 87 A6) and a space follows, so substr(4) leaves
  // "Controller Port 1".
  const auto port_headings = []()
  {
    UIHostSeams::headings.clear();
    UIHostSeams::record_texts = true;
    Frame();
    UIHostSeams::record_texts = false;
    std::vector<std::string> ret;
    for (const std::string& heading : UIHostSeams::headings)
    {
      if (heading.starts_with("\uF1E6 ") || heading.starts_with("\uF2DB "))
        ret.push_back(heading.substr(4));
    }
    return ret;
  };

  // Pad 1 defaults to an analog controller (with macros), pad 2 to "None" (heading and type row only).
  g_settings.multitap_mode = MultitapMode::Disabled;
  EXPECT_EQ(port_headings(),
            std::vector<std::string>({"Controller Port 1", "Controller Port 1 Macros", "Controller Port 2"}));
  // Pad 2, the page's last section: its heading and type row, nothing after them.
  SettingsPageSeams::Reset();
  SettingsPageSeams::record_rows = true;
  Frame();
  SettingsPageSeams::record_rows = false;
  const std::vector<SettingsPageSeams::Row>& rows = SettingsPageSeams::rows;
  const auto pad2 =
      std::find_if(rows.begin(), rows.end(),
                   [](const SettingsPageSeams::Row& r) {
                     return r.kind == SettingsPageSeams::Row::Kind::Heading && r.title.ends_with(" Controller Port 2");
                   });
  ASSERT_NE(pad2, rows.end());
  // Exactly two entries, the heading and one row, which also makes pad2[1] valid to read.
  ASSERT_EQ(rows.end() - pad2, 2);
  // ImGui does not display what follows "##"; it only keeps the ids apart. The number counts from
  // zero, so pad 2 has type1.
  EXPECT_NE(pad2[1].title.find("Controller Type##type1"), std::string::npos) << pad2[1].title;

  g_settings.multitap_mode = MultitapMode::Port1Only;
  // Port 1 splits into four slots while port 2 stays whole. Only slot 1A has a controller by
  // default, so it alone gets a macro heading.
  EXPECT_EQ(port_headings(),
            std::vector<std::string>({"Controller Port 1A", "Controller Port 1A Macros", "Controller Port 1B",
                                      "Controller Port 1C", "Controller Port 1D", "Controller Port 2"}));
  g_settings.multitap_mode = MultitapMode::BothPorts;
  // Macro headings are left out, since they depend on the controller type. Two ports with four
  // slots each make 8.
  size_t pads = 0;
  for (const std::string& heading : port_headings())
    pads += !heading.ends_with("Macros");
  EXPECT_EQ(pads, 8u);
  s_rows = nullptr;
  SettingsPageSeams::Reset();
}

TEST_F(FullscreenUIInputTest, PerGameControllerSettingsStartAsACopyOfTheGlobalOnesOnce)
{
  // Differs from the default analog type, so the copied value can be told apart from a default.
  m_base_settings.SetStringValue("Pad1", "Type", "DigitalController");
  FullscreenUI::SwitchToGameSettingsForSerial("SLUS-00001");
  FullscreenUI::SetSettingsPageDrawerForTest(&DrawRows);
  s_rows = []() { FullscreenUI::DrawControllerSettingsPage(); };
  SettingsInterface* game = FullscreenUI::GetGameSettingsInterface();
  ASSERT_NE(game, nullptr);

  // Moves the focus back to the top of the page each time, so that Cross hits the toggle there
  // whatever rows the previous press showed or hid.
  const auto press_toggle = []()
  {
    ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
    Frame();
    ImGuiFullscreen::ForceKeyNavEnabled();
    PressPad(GenericInputBinding::Cross);
    Frame();
  };
  press_toggle();
  EXPECT_EQ(LastToast(), "Per-game controller configuration initialized with global settings.");
  EXPECT_EQ(Get(*game, "Pad1", "Type"), "DigitalController");
  const size_t toasts = UISeams::toasts.size();
  press_toggle(); // off
  press_toggle(); // on again: nothing copied
  // An unchanged count shows that the second switch-on did not announce another copy.
  EXPECT_EQ(UISeams::toasts.size(), toasts);
  bool use = false;
  // The call's result proves that the key exists, and the flag that it is on after the on, off, on
  // sequence.
  EXPECT_TRUE(game->GetBoolValue("Pad", "UseGameSettingsForController", &use) && use);
  s_rows = nullptr;
}

TEST_F(FullscreenUIInputTest, MacroButtonsAndFrequencyAndScaledTypeSettings)
{
  // With false as the first argument the global settings are edited. Buttons are joined with " &
  // ", and removing the last one deletes the key, leaving no empty string behind.
  FullscreenUI::ToggleMacroBind(false, "Pad1", 1, "Cross", true);
  FullscreenUI::ToggleMacroBind(false, "Pad1", 1, "Circle", true);
  EXPECT_EQ(Get(m_base_settings, "Pad1", "Macro1Binds"), "Cross & Circle");
  FullscreenUI::ToggleMacroBind(false, "Pad1", 1, "Cross", false);
  FullscreenUI::ToggleMacroBind(false, "Pad1", 1, "Circle", false);
  EXPECT_FALSE(m_base_settings.ContainsValue("Pad1", "Macro1Binds"));

  m_base_settings.SetIntValue("Pad1", "Macro1Frequency", 10);
  // Zero means disabled and is stored by removing the key.
  FullscreenUI::SetMacroFrequency(&m_base_settings, "Pad1", 1, 0);
  EXPECT_FALSE(m_base_settings.ContainsValue("Pad1", "Macro1Frequency"));

  // The row multiplies by 100 for display only: 0.25 is shown as "25%".
  m_base_settings.SetFloatValue("Pad1", "Scaled", 0.25f);
  FullscreenUI::SwitchToSettings();
  FullscreenUI::SetSettingsPageDrawerForTest(&DrawRows);
  s_rows = []()
  {
    FullscreenUI::DrawControllerSettingsPage();
    FullscreenUI::DrawFloatSpinBoxSetting(FullscreenUI::GetEditingSettingsInterface(), "Scaled", "", "Pad1", "Scaled",
                                          0.5f, 0.0f, 1.0f, 0.01f, 100.0f, "%.0f%%");
  };
  Frame();
  EXPECT_EQ(UISeams::row_values["\uF0EB Macro 1 Frequency"], "Disabled");
  EXPECT_EQ(UISeams::row_values["\uF11C Macro 1 Buttons"], "-");
  EXPECT_EQ(UISeams::row_values["Scaled"], "25%");
  s_rows = nullptr;
}

TEST_F(FullscreenUIInputTest, AutomaticControllerSetupReloadsTheGameSettingsAfterTheFrame)
{
  UISeams::debug_settings_lock = true;
  FullscreenUI::SwitchToSettings();
  FullscreenUI::SetSettingsPageDrawerForTest(&DrawRows);
  s_rows = []() { FullscreenUI::DrawControllerSettingsPage(); };

  // The pad reaches the toggle past the enabled rows above it.
  SettingsPageSeams::Reset();
  SettingsPageSeams::record_rows = true;
  Frame();
  SettingsPageSeams::record_rows = false;
  // Counts the enabled rows above the toggle, as each costs one press of down; headings and
  // disabled rows take no focus. With three such rows above it, row is 3. It stays -1 if the
  // toggle is not on the page.
  int row = -1;
  int enabled_rows = 0;
  for (const SettingsPageSeams::Row& r : SettingsPageSeams::rows)
  {
    if (r.kind == SettingsPageSeams::Row::Kind::Heading || !r.enabled)
      continue;
    if (r.title.ends_with("Automatic Controller Setup"))
    {
      row = enabled_rows;
      break;
    }
    enabled_rows++;
  }
  ASSERT_GE(row, 0);

  LinkSeams::Recorder recorder;
  std::vector<bool> inside_frame;
  // Runs during the recorded call itself, so it sees whether the frame is still open at that
  // moment.
  recorder.on_call = [&inside_frame](const std::string& name)
  {
    if (name != "System::ReloadGameSettings(false)")
      return;
    inside_frame.push_back(FullscreenUI::IsInsideFrame());
    // A reload takes the settings lock: held by the page, the debug lock aborts here.
    const auto lock = Host::GetSettingsLock();
  };

  // Without a system there is nothing to reload.
  ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
  Frame();
  ImGuiFullscreen::ForceKeyNavEnabled();
  for (int i = 0; i < row; i++)
    PressPad(GenericInputBinding::DPadDown);
  PressPad(GenericInputBinding::Cross);
  Frame();
  EXPECT_EQ(Get(m_base_settings, "ControllerPorts", "AutomaticControllerSetup"), "false");
  EXPECT_TRUE(inside_frame.empty());

  // The focus stays on the toggle.
  SetSystem(System::State::Running);
  PressPad(GenericInputBinding::Cross);
  Frame();
  EXPECT_EQ(Get(m_base_settings, "ControllerPorts", "AutomaticControllerSetup"), "true");
  // The single entry proves two things: one reload took place, and it ran outside the frame.
  EXPECT_EQ(inside_frame, std::vector<bool>({false}));
  s_rows = nullptr;
}
