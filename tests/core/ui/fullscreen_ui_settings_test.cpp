// The settings window: opening in global and per-game mode, paging, the commit after the frame, the effective
// readers, and the setting rows drawn in the page area under the settings lock.

#include "common/file_system.h"
#include "common/path.h"

#include "util/ini_settings_interface.h"

#include "core/system/game_database.h"
#include "core/ui/fullscreen_ui_private.h"
#include "core/ui/game_list.h"

#include "../seams/link_seams.h"
#include "fullscreen_ui_fixture.h"

#include <sys/mount.h>

#include <functional>

namespace
{
using FullscreenUI::MainWindowKind;
using FullscreenUI::SettingsPageKind;
using System::State;

// The rows a test draws in the page area, as a page would.
std::function<void()> s_rows;
// The page kind is ignored, so the same rows appear on whichever page is open, and a test may
// switch pages or modes without changing them. An empty s_rows must be caught here, since calling
// an empty std::function throws.
void DrawTestPage(SettingsPageKind)
{
  if (s_rows)
    s_rows();
}

// Each test sets s_rows, opens the window in global or per-game mode, drives it with pad presses
// or direct writes, and runs frames so that flagged changes are committed. Results are read back
// from the settings layers and from what UISeams and m_machine recorded.
class FullscreenUISettingsTest : public FullscreenUITest
{
protected:
  // The drawer and the lock check are set before StartUI, so no frame of the started UI can draw
  // without them. A failed ASSERT in SetUp makes the test framework skip the test body, while
  // TearDown still runs.
  void SetUp() override
  {
    FullscreenUITest::SetUp();
    UseFolder(EmuFolders::DataRoot, "data");
    // The per-game folder lies inside the data root.
    UseFolder(EmuFolders::GameSettings, "data/gamesettings");
    FullscreenUI::SetSettingsPageDrawerForTest(&DrawTestPage);
    // With this on, taking the settings lock again while it is held aborts the program, so a row
    // or callback that locks twice cannot pass unnoticed.
    UISeams::debug_settings_lock = true;
    ASSERT_TRUE(StartUI());
  }

  // Runs in the reverse direction of SetUp: the rows go first, then the per-game mode, then the
  // drawer, and the base class takes the UI down last.
  void TearDown() override
  {
    // s_rows is a global of this file and would otherwise carry one test's rows into the next
    // test's pages.
    s_rows = {};
    // Leaves per-game mode, after which GetGameSettingsInterface() is null and no game's interface
    // stays open between tests.
    FullscreenUI::SwitchToSettings();
    FullscreenUI::SetSettingsPageDrawerForTest(nullptr);
    FullscreenUITest::TearDown();
  }

  // Built anew at each call, because the read-only test points EmuFolders::GameSettings at another
  // folder halfway through.
  static std::string GameSettingsPath() { return EmuFolders::GameSettings + "/SLUS-00001.ini"; }

  // Fetched at each call and not kept: it is the base layer in global mode and the game's own
  // interface in per-game mode. Row lambdas that call it while drawing therefore follow a switch
  // of mode.
  static SettingsInterface* Editing() { return FullscreenUI::GetEditingSettingsInterface(); }

  // Presses the page's first row (a focus reset puts the focus there, as opening a page does) and runs the frames
  // after it. A window gives the focus back to the row it last had, so the pressed rows of a test share one title.
  static void PressFirstRow()
  {
    // Queued before the frame so that the frame applies it; the press that follows then lands on
    // the first row and not on the row last used.
    ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
    Frame();
    ImGuiFullscreen::ForceKeyNavEnabled();
    PressPad(GenericInputBinding::Cross);
    Frame();
  }

  // Opens the first row's spin-box popup and its text field, and starts editing the field through the pad.
  static void OpenSpinBoxTextEntry()
  {
    PressFirstRow();
    Frame();
    // The popup's buttons from the right: step up (focused), step down, keyboard, reset.
    ImGuiFullscreen::ForceKeyNavEnabled();
    // Two steps left from the focused step-up button pass step down and reach the keyboard button,
    // which Cross then presses.
    PressPad(GenericInputBinding::DPadLeft);
    PressPad(GenericInputBinding::DPadLeft);
    PressPad(GenericInputBinding::Cross);
    Frame();
    // The text field took the buttons' line; the pad's text-input button starts editing it with its text selected.
    PressPad(GenericInputBinding::DPadDown);
    // Going down and up again brings the focus back to the changed line, where the text field now
    // stands in place of the buttons.
    PressPad(GenericInputBinding::DPadUp);
    PressPad(GenericInputBinding::Triangle);
  }

  // A character reaches the field in the frame after the one that takes the event.
  static void TypeText(const char* text)
  {
    // One character per round, so a test can count one write for each keystroke that changes the
    // number.
    for (const char* c = text; *c; c++)
    {
      // The text has to be plain ASCII: where char is signed, a byte above 127 would be negative
      // and widen to a huge character code.
      ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(*c));
      AdvanceSeconds(1.0 / 60.0);
      Frame();
      Frame();
    }
  }

  // Selects the field's text and types over it.
  static void TypeOver(const char* text)
  {
    // Ctrl has to be released before TypeText, because ImGui's text field ignores typed characters
    // while Ctrl is held without Alt.
    ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, true);
    PressKey(ImGuiKey_A);
    ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, false);
    TypeText(text);
  }
};

TEST_F(FullscreenUISettingsTest, OpeningPicksThePageAndSteppingWrapsOverTheModesPages)
{
  FullscreenUI::SwitchToSettings();
  // The number is compared, not the enumerator, so inserting or reordering window kinds fails here
  // even though the code still compiles.
  EXPECT_EQ(static_cast<u32>(FullscreenUI::GetCurrentMainWindow()), 6u);
  // SwitchToSettings shows Essentials, so this pins that page to the value 1.
  EXPECT_EQ(static_cast<u32>(FullscreenUI::GetSettingsPage()), 1u);
  Frame();

  struct Mode
  {
    const char* name;
    std::function<void()> open;
    // Both the number of pages the mode offers and the number of steps that must lead back to the
    // first one.
    u32 pages;
    SettingsPageKind first;
  };
  const Mode modes[] = {
      {"global", []() { FullscreenUI::SwitchToSettings(); }, 13, SettingsPageKind::Essentials},
      {"per game", []() { FullscreenUI::SwitchToGameSettingsForSerial("SLUS-00001"); }, 9, SettingsPageKind::Summary},
  };
  for (const Mode& mode : modes)
  {
    mode.open();
    Frame();
    ASSERT_EQ(FullscreenUI::GetSettingsPage(), mode.first) << mode.name;
    std::vector<SettingsPageKind> seen;
    // Thirteen steps from Essentials visit the twelve other pages and end on Essentials again, so
    // seen should hold each page of the mode once, with the first page as its last element.
    for (u32 i = 0; i < mode.pages; i++)
    {
      PressPad(GenericInputBinding::DPadRight);
      seen.push_back(FullscreenUI::GetSettingsPage());
    }
    EXPECT_EQ(seen.back(), mode.first) << mode.name;
    // Sorted because std::unique drops only neighbouring duplicates. The first page's position was
    // checked before this, as sorting loses the order of the visit.
    std::sort(seen.begin(), seen.end());
    // As many distinct pages as steps means that no page came up twice and none was left out: 13
    // globally, 9 per game.
    EXPECT_EQ(std::unique(seen.begin(), seen.end()) - seen.begin(), static_cast<long>(mode.pages)) << mode.name;
    // After the sort the last element is the page with the highest value. This relies on the line
    // above finding no duplicates, since std::unique leaves the tail unspecified when it removes
    // something.
    EXPECT_EQ(seen.back() == SettingsPageKind::Advanced, true) << mode.name;

    // Left from the first page is the last.
    PressPad(GenericInputBinding::DPadLeft);
    EXPECT_EQ(FullscreenUI::GetSettingsPage(), SettingsPageKind::Advanced) << mode.name;
  }

  // The per-game file is the serial's.
  const INISettingsInterface* sif = static_cast<INISettingsInterface*>(FullscreenUI::GetGameSettingsInterface());
  // The per-game mode ran last in the loop, so its interface is still open here. The cast before
  // this check is harmless for a null pointer, which stays null.
  ASSERT_NE(sif, nullptr);
  EXPECT_EQ(sif->GetPath(), GameSettingsPath());

  // No step while a popup is open.
  ImGuiFullscreen::OpenChoiceDialog("Popup", false, {{"a", false}}, [](s32, const std::string&, bool) {});
  Frame();
  PressPad(GenericInputBinding::DPadRight);
  // A step right from Advanced would have wrapped to Summary, so staying here shows that the press
  // did not reach the pages.
  EXPECT_EQ(FullscreenUI::GetSettingsPage(), SettingsPageKind::Advanced);
  ImGuiFullscreen::CloseChoiceDialog();
}

TEST_F(FullscreenUISettingsTest, AGlobalWriteAppliesOnceAfterTheFrame)
{
  FullscreenUI::SwitchToSettings();
  // The last argument lets the toggle have an unset state, but that applies per game: in global
  // mode the press simply turns the default false into a stored true.
  s_rows = []() { FullscreenUI::DrawToggleSetting(Editing(), "Toggle", "", "Main", "Key", false, true, true); };
  Frame();
  // Drops whatever was recorded up to here, so the list compared below can hold nothing but the
  // effect of the press.
  m_machine.apply_settings_calls.clear();
  PressFirstRow();
  bool value = false;
  EXPECT_TRUE(Host::Internal::GetBaseSettingsLayer()->GetBoolValue("Main", "Key", &value));
  EXPECT_TRUE(value);
  // One more frame gives a change flag that was not cleared the chance to apply a second time.
  Frame();
  EXPECT_EQ(m_machine.apply_settings_calls, std::vector<bool>({false}));
}

TEST_F(FullscreenUISettingsTest, APerGameWriteSavesTheFileAndReloadsOnlyARunningSystem)
{
  // The first pass has no system and the second a running one. The file must be written in both;
  // the reload is what differs.
  for (const bool system : {false, true})
  {
    SetSystem(system ? State::Running : State::Shutdown);
    // Without this, the file of the first pass would satisfy the second pass's check. Removing a
    // file that does not exist is no error.
    std::filesystem::remove(GameSettingsPath());
    FullscreenUI::SwitchToGameSettingsForSerial("SLUS-00001");
    Editing()->SetIntValue("Main", "Key", 3);
    // A write straight into the interface is not noticed by itself; this flag is what makes the
    // next frame save it. Setting rows do both.
    FullscreenUI::SetSettingsChanged(Editing());

    LinkSeams::Recorder recorder;
    // The steps of one frame written out, with posted work run last, after the next ImGui frame
    // has begun. The recorder is alive for all of them, so it catches a reload whichever step
    // makes it.
    FullscreenUI::Render();
    ImGui::Render();
    ImGuiManager::NewFrame();
    FullscreenUI::RunWorkPostedDuringFrame();
    EXPECT_TRUE(FileSystem::FileExists(GameSettingsPath().c_str())) << system;
    const bool reloaded =
        std::count(recorder.calls.begin(), recorder.calls.end(), "System::ReloadGameSettings(false)") == 1;
    // With a system running there must be exactly one reload: a missing one and a doubled one both
    // make reloaded false.
    EXPECT_EQ(reloaded, system) << system;
    // A per-game change goes through the reload and never through the apply call that a global
    // write ends in.
    EXPECT_TRUE(m_machine.apply_settings_calls.empty());
  }
}

TEST_F(FullscreenUISettingsTest, ClearingEveryOverrideDeletesTheFileAndAnEmptyOneIsNeverCreated)
{
  FullscreenUI::SwitchToGameSettingsForSerial("SLUS-00001");
  // Flagged although no key was written, so the commit meets an empty interface and must not leave
  // an empty file behind.
  FullscreenUI::SetSettingsChanged(Editing());
  Frame();
  EXPECT_FALSE(FileSystem::FileExists(GameSettingsPath().c_str()));

  Editing()->SetBoolValue("Main", "Key", true);
  FullscreenUI::SetSettingsChanged(Editing());
  Frame();
  // Fatal on purpose: if the file never came into being, its absence at the end would prove
  // nothing about deletion.
  ASSERT_TRUE(FileSystem::FileExists(GameSettingsPath().c_str()));

  // The interface is empty again after this, the same state as at the start, but now there is a
  // file on disk for the commit to remove.
  Editing()->DeleteValue("Main", "Key");
  FullscreenUI::SetSettingsChanged(Editing());
  Frame();
  EXPECT_FALSE(FileSystem::FileExists(GameSettingsPath().c_str()));
}

TEST_F(FullscreenUISettingsTest, ASaveIntoAReadOnlyFolderIsReported)
{
  const std::string ro = m_dir.Join("readonly");
  std::filesystem::create_directories(ro);
  // A mount is used because permission bits do not stop a process running as root. Mounting needs
  // privileges itself, so the test is skipped where they are missing.
  if (mount(EmuFolders::GameSettings.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot bind-mount here";
  // Needs a second call: Linux ignores the read-only flag on the call that creates a bind mount.
  // The remount changes this one view, and the original folder stays writable.
  if (mount(nullptr, ro.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
  {
    // GTEST_SKIP returns from the test at once, so the first mount has to be undone before it.
    umount(ro.c_str());
    GTEST_SKIP() << "cannot remount read-only here";
  }
  // Saving and GameSettingsPath() both take their folder from here, so from now on they go through
  // the read-only view.
  EmuFolders::GameSettings = ro;

  FullscreenUI::SwitchToGameSettingsForSerial("SLUS-00001");
  Editing()->SetBoolValue("Main", "Key", true);
  FullscreenUI::SetSettingsChanged(Editing());
  Frame();
  // Unmounted before the checks, because a failing ASSERT returns from the test and would leave
  // the mount in place while the test folder is cleaned up.
  umount(ro.c_str());

  ASSERT_EQ(UISeams::info_dialogs.size(), 1u);
  EXPECT_EQ(UISeams::info_dialogs[0].first, "Error");
  EXPECT_TRUE(UISeams::info_dialogs[0].second.starts_with("An error occurred while saving game settings:\n"))
      << UISeams::info_dialogs[0].second;
  // A reason must follow the first line of the message. Its wording comes from the failed save, so
  // the test asks just for some text.
  EXPECT_GT(UISeams::info_dialogs[0].second.size(),
            std::string_view("An error occurred while saving game settings:\n").size());
}

TEST_F(FullscreenUISettingsTest, APerGameToggleCyclesThroughUnsetAndAPlainOneWritesTheOppositeOfTheDefault)
{
  FullscreenUI::SwitchToGameSettingsForSerial("SLUS-00001");
  s_rows = []() { FullscreenUI::DrawToggleSetting(Editing(), "Toggle", "", "Main", "Key", false, true, true); };
  Frame();
  Frame();
  // Keeps an absent key apart from a stored false, which a plain read with a default of false
  // would merge. value is left uninitialised because it is used only when the read succeeded.
  const auto stored = []() -> std::optional<bool>
  {
    bool value;
    return Editing()->GetBoolValue("Main", "Key", &value) ? std::optional<bool>(value) : std::nullopt;
  };
  ASSERT_EQ(stored(), std::nullopt);
  // The cycle is unset, true, false, unset. The third press must delete the key, not store the
  // default.
  PressFirstRow();
  EXPECT_EQ(stored(), std::optional<bool>(true));
  PressFirstRow();
  EXPECT_EQ(stored(), std::optional<bool>(false));
  PressFirstRow();
  EXPECT_EQ(stored(), std::nullopt);

  // With the last argument false there is no unset state even per game: a default of false gives a
  // stored true, and a default of true a stored false.
  for (const bool default_value : {false, true})
  {
    // The first pass leaves a stored value behind, and the second pass has to start from its own
    // default again.
    Editing()->DeleteValue("Main", "Plain");
    // Captured by value, because s_rows outlives this pass of the loop.
    s_rows = [default_value]()
    { FullscreenUI::DrawToggleSetting(Editing(), "Toggle", "", "Main", "Plain", default_value, true, false); };
    Frame();
    PressFirstRow();
    // Starts at the default, so that a read which finds nothing also fails the comparison below.
    bool value = default_value;
    EXPECT_TRUE(Editing()->GetBoolValue("Main", "Plain", &value)) << default_value;
    EXPECT_EQ(value, !default_value);
  }
}

// The null entry ends the list for the integer rows, which are given no count. The three names
// before it give 3 options globally and 4 per game.
const char* const s_options[] = {"One", "Two", "Three", nullptr};
// Runs parallel to s_options: \"Two\" stands for 1.0. The float row is told the count of 3
// separately, so the names, the values and that count have to change together.
const float s_float_values[] = {0.5f, 1.0f, 2.0f};

TEST_F(FullscreenUISettingsTest, ListsAndEnumerationsShiftTheirOptionsByOnePerGame)
{
  // A per-game enumeration of 3 values lists 4 options.
  FullscreenUI::SwitchToGameSettingsForSerial("SLUS-00001");
  s_rows = []()
  {
    FullscreenUI::DrawEnumSetting(Editing(), "Fastmem", "", "CPU", "FastmemMode", CPUFastmemMode::Disabled,
                                  &Settings::ParseCPUFastmemMode, &Settings::GetCPUFastmemModeName,
                                  &Settings::GetCPUFastmemModeDisplayName, CPUFastmemMode::Count);
  };
  Frame();
  EXPECT_EQ(UISeams::row_values["Fastmem"], "Use Global Setting");
  PressFirstRow();
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  ASSERT_EQ(UISeams::choice_dialog->options.size(), 4u);
  // The added first entry is the checked one, since no per-game value is stored yet.
  EXPECT_EQ(UISeams::choice_dialog->options[0], std::make_pair(std::string("Use Global Setting"), true));
  // Answers as the dialog does when an entry is activated, which also ends its ImGui popup.
  const auto choose = [](s32 index)
  {
    // Copied out first, so the callable stays alive even if the recorded dialog is replaced while
    // it runs.
    const auto callback = UISeams::choice_dialog->callback;
    // The title is empty and the flag false, so an answer has to be taken from the index alone.
    callback(index, std::string(), false);
    // ClosePopupToLevel asserts on an empty stack. Level 0 closes the whole stack.
    if (!GImGui->OpenPopupStack.empty())
      ImGui::ClosePopupToLevel(0, true);
  };
  choose(1);
  std::string name;
  EXPECT_TRUE(Editing()->GetStringValue("CPU", "FastmemMode", &name));
  // Entry 1 is enumeration value 0, as entry 0 is taken by \"Use Global Setting\". What is stored
  // is the name from GetCPUFastmemModeName, not the display name.
  EXPECT_EQ(name, Settings::GetCPUFastmemModeName(static_cast<CPUFastmemMode>(0)));
  choose(0);
  // Choosing the global setting removes the key, so the game follows later changes of the global
  // value.
  EXPECT_FALSE(Editing()->ContainsValue("CPU", "FastmemMode"));

  // An integer list with option offset 1 stores 1 for the first option: globally entry 0, per game entry 1.
  struct ListCase
  {
    bool per_game;
    s32 entry;
  };
  // Both cases must store the same number. Globally entry 0 plus the offset 1 gives 1; per game
  // entry 1 first loses the added entry, 1 - 1 + 1 = 1.
  for (const ListCase c : {ListCase{false, 0}, ListCase{true, 1}})
  {
    if (c.per_game)
      FullscreenUI::SwitchToGameSettingsForSerial("SLUS-00001");
    else
      FullscreenUI::SwitchToSettings();
    s_rows = []()
    { FullscreenUI::DrawIntListSetting(Editing(), "Fastmem", "", "Main", "List", 2, s_options, 0, true, 1); };
    Frame();
    // Clears the dialog recorded earlier in the test, which would otherwise pass the check below
    // even if the press opened nothing.
    UISeams::choice_dialog.reset();
    PressFirstRow();
    ASSERT_TRUE(UISeams::choice_dialog.has_value()) << c.per_game;
    EXPECT_EQ(UISeams::choice_dialog->options.size(), c.per_game ? 4u : 3u);
    choose(c.entry);
    s32 value = 0;
    EXPECT_TRUE(Editing()->GetIntValue("Main", "List", &value)) << c.per_game;
    EXPECT_EQ(value, 1) << c.per_game;
    // Calling the callback directly does not go through the dialog, so it is closed here before
    // the next pass opens another one.
    ImGuiFullscreen::CloseChoiceDialog();
  }

  // A stored float that only nearly matches an option, and an enumeration name this build does not know.
  FullscreenUI::SwitchToSettings();
  // Written as text so that it is parsed on reading. The nearest float is about 1.00000012, one
  // step above 1.0f, so it equals none of the option values.
  Editing()->SetStringValue("Main", "Float", "1.0000001");
  Editing()->SetStringValue("CPU", "FastmemMode", "FutureMode");
  s_rows = []()
  {
    FullscreenUI::DrawFloatListSetting(Editing(), "Float", "", "Main", "Float", 1.0f, s_options, s_float_values, 3,
                                       true);
    FullscreenUI::DrawEnumSetting(Editing(), "Fastmem", "", "CPU", "FastmemMode", CPUFastmemMode::Disabled,
                                  &Settings::ParseCPUFastmemMode, &Settings::GetCPUFastmemModeName,
                                  &Settings::GetCPUFastmemModeDisplayName, CPUFastmemMode::Count);
  };
  Frame();
  EXPECT_EQ(UISeams::row_values["Float"], "Unknown");
  // A name that cannot be parsed is shown just like a missing one, even though this is global
  // mode.
  EXPECT_EQ(UISeams::row_values["Fastmem"], "Use Global Setting");
  Editing()->SetFloatValue("Main", "Float", 1.0f);
  Frame();
  // Stored as exactly 1.0, the value equals s_float_values[1], which is named \"Two\".
  EXPECT_EQ(UISeams::row_values["Float"], "Two");
}

TEST_F(FullscreenUISettingsTest, AFolderInsideTheDataRootIsStoredRelativeAndTheFoldersUpdateAfterTheLock)
{
  FullscreenUI::SwitchToSettings();
  s_rows = []() { FullscreenUI::DrawFolderSetting(Editing(), "Covers Folder", "Folders", "Covers", "old"); };
  Frame();
  PressFirstRow();
  ASSERT_TRUE(UISeams::file_selector.has_value());
  EXPECT_TRUE(UISeams::file_selector->select_directory);
  std::filesystem::create_directories(EmuFolders::DataRoot + "/mycovers");

  // A game whose cover is only in the new folder: remembered as having none until the folder changes.
  GameList::Entry game;
  game.path = "/games/quest.cue";
  game.serial = "SLUS-00009";
  RGBA8Image cover(2, 2);
  ASSERT_TRUE(cover.SaveToFile((EmuFolders::DataRoot + "/mycovers/SLUS-00009.png").c_str(), 100));
  // This first lookup matters for the last one: it makes the UI remember that the game has no
  // cover, and that memory must be dropped when the folder changes.
  EXPECT_EQ(FullscreenUI::GetGameListCoverArt(&game), nullptr);

  // The write takes the settings lock and the folders' update takes it again after it was released: the debug
  // lock aborts the program on a second lock while held.
  const int locks_before = UISeams::settings_lock_calls;
  UISeams::file_selector->callback(EmuFolders::DataRoot + "/mycovers");
  Frame();
  std::string stored;
  EXPECT_TRUE(Host::Internal::GetBaseSettingsLayer()->GetStringValue("Folders", "Covers", &stored));
  // The data root is cut off the chosen path, so the stored setting stays valid if the whole data
  // folder is moved.
  EXPECT_EQ(stored, "mycovers");
  // In memory the folder is a full path again, rebuilt from the data root and the stored relative
  // name.
  EXPECT_EQ(EmuFolders::Covers, EmuFolders::DataRoot + "/mycovers");
  // At least two, one for the write and one for the folder update. The frame may take the lock for
  // drawing as well, so no exact count is expected.
  EXPECT_GE(UISeams::settings_lock_calls, locks_before + 2);
  EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
  EXPECT_NE(FullscreenUI::GetGameListCoverArt(&game), nullptr);

  // A cancelled selection changes nothing.
  PressFirstRow();
  // An empty path is how the selector reports a cancel; it must not be stored as a folder.
  UISeams::file_selector->callback(std::string());
  EXPECT_TRUE(Host::Internal::GetBaseSettingsLayer()->GetStringValue("Folders", "Covers", &stored));
  EXPECT_EQ(stored, "mycovers");
}

TEST_F(FullscreenUISettingsTest, ADialogThatOutlivesTheGameSettingsChangesNothing)
{
  FullscreenUI::SwitchToGameSettingsForSerial("SLUS-00001");
  s_rows = []() { FullscreenUI::DrawIntListSetting(Editing(), "List", "", "Main", "List", 2, s_options, 0, true, 0); };
  Frame();
  PressFirstRow();
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  // The test keeps the callback to call it after the settings it was made for are gone.
  const auto callback = UISeams::choice_dialog->callback;

  // Uses the same section and key as the per-game row, so a callback that fell through to the base
  // layer would be seen.
  Host::Internal::GetBaseSettingsLayer()->SetIntValue("Main", "List", 2);
  FullscreenUI::SwitchToSettings();
  // Per game these entries mean delete the key, store 0 and store 1. None of them would leave the
  // 2 in the base layer untouched.
  for (const s32 index : {0, 1, 2})
    callback(index, std::string(), false);
  if (!GImGui->OpenPopupStack.empty())
    ImGui::ClosePopupToLevel(0, true);
  // If one of the calls had flagged a change, this frame would commit it, and the file or the
  // apply call would show up below.
  Frame();

  s32 value = 0;
  EXPECT_TRUE(Host::Internal::GetBaseSettingsLayer()->GetIntValue("Main", "List", &value));
  EXPECT_EQ(value, 2);
  EXPECT_FALSE(FileSystem::FileExists(GameSettingsPath().c_str()));
  EXPECT_TRUE(m_machine.apply_settings_calls.empty());
}

TEST_F(FullscreenUISettingsTest, TheEffectiveReadersTakeTheFirstValuePresent)
{
  struct Case
  {
    std::optional<s32> per_game;
    std::optional<s32> base;
    s32 expected;
  };
  // The game stores 1, the base layer 2 and the default is 3, so the number that comes back tells
  // which of them was read.
  const Case cases[] = {
      {1, 2, 1},
      {1, std::nullopt, 1},
      {std::nullopt, 2, 2},
      {std::nullopt, std::nullopt, 3},
  };
  SettingsInterface* base = Host::Internal::GetBaseSettingsLayer();
  FullscreenUI::SwitchToGameSettingsForSerial("SLUS-00001");
  SettingsInterface* game = Editing();
  for (const Case& c : cases)
  {
    // Both layers are emptied for each case, because values put by the case before would otherwise
    // still be found.
    for (SettingsInterface* sif : {base, game})
    {
      sif->DeleteValue("S", "I");
      sif->DeleteValue("S", "B");
      sif->DeleteValue("S", "F");
      sif->DeleteValue("S", "T");
    }
    const auto put = [](SettingsInterface* sif, std::optional<s32> v)
    {
      // No value means the key is left out altogether; writing a zero would count as present and
      // end the search.
      if (!v.has_value())
        return;
      sif->SetIntValue("S", "I", v.value());
      // A bool has room for two sources only: the game's 1 becomes true, the base layer's 2
      // becomes false, and the default passed below is false too.
      sif->SetBoolValue("S", "B", v.value() == 1);
      sif->SetFloatValue("S", "F", static_cast<float>(v.value()));
      sif->SetStringValue("S", "T", std::to_string(v.value()).c_str());
    };
    put(game, c.per_game);
    put(base, c.base);

    EXPECT_EQ(FullscreenUI::GetEffectiveIntSetting(game, "S", "I", 3), c.expected);
    EXPECT_EQ(FullscreenUI::GetEffectiveBoolSetting(game, "S", "B", false), c.expected == 1);
    EXPECT_EQ(FullscreenUI::GetEffectiveFloatSetting(game, "S", "F", 3.0f), static_cast<float>(c.expected));
    EXPECT_EQ(FullscreenUI::GetEffectiveTinyStringSetting(game, "S", "T", "3").view(), std::to_string(c.expected));
    // Read for the base layer, a game's value is never taken.
    EXPECT_EQ(FullscreenUI::GetEffectiveIntSetting(base, "S", "I", 3), c.base.value_or(3));
  }
}

TEST_F(FullscreenUISettingsTest, CopyingToTheClipboardReportsTheFailure)
{
  FullscreenUI::CopyTextToClipboard("Copied.", "Some Game");
  // The copy does not succeed in this test setup, so the failure toast appears and \"Copied.\",
  // the text for success, does not.
  ASSERT_EQ(UISeams::toasts.size(), 1u);
  EXPECT_EQ(UISeams::toasts[0].title, "");
  EXPECT_EQ(UISeams::toasts[0].message, "Failed to copy text to clipboard.");
  EXPECT_EQ(UISeams::toasts[0].duration, 10.0f);
}
} // namespace

namespace
{
TEST_F(FullscreenUISettingsTest, APerGameSliderBackAtTheDefaultDeletesTheKey)
{
  FullscreenUI::SwitchToGameSettingsForSerial("SLUS-00001");
  // Default 5 in a range of 0 to 10. The row is titled \"Toggle\" like the others so that the
  // focus finds it.
  s_rows = []() { FullscreenUI::DrawIntRangeSetting(Editing(), "Toggle", "", "Main", "Range", 5, 0, 10); };
  Frame();
  EXPECT_EQ(UISeams::row_values["Toggle"], "Use Global Setting");

  // The row opens the popup; the slider takes the focus, Cross starts tweaking it, the D-pad moves it.
  PressFirstRow();
  Frame();
  PressPad(GenericInputBinding::Cross);
  PressPad(GenericInputBinding::DPadRight);
  s32 value = 0;
  EXPECT_TRUE(Editing()->GetIntValue("Main", "Range", &value));
  // Nothing was stored, so the slider started from the default: one step right makes 5 into 6,
  // which differs from the default and is written.
  EXPECT_EQ(value, 6);
  PressPad(GenericInputBinding::DPadLeft);
  // The step back gives 5 again. Equal to the default, it is not stored as 5: the key goes, and
  // the row is back to the global setting.
  EXPECT_FALSE(Editing()->ContainsValue("Main", "Range"));
}

TEST_F(FullscreenUISettingsTest, SpinningUpAtTheMaximumWritesTheMaximumAndFlagsTheChange)
{
  FullscreenUI::SwitchToSettings();
  Editing()->SetIntValue("Main", "Spin", 10);
  s_rows = []() { FullscreenUI::DrawIntSpinBoxSetting(Editing(), "Toggle", "", "Main", "Spin", 5, 0, 10, 1); };
  Frame();
  EXPECT_EQ(UISeams::row_values["Toggle"], "10");
  PressFirstRow();
  Frame();
  // Cleared after the popup is open, so that just the press of the button is counted.
  m_machine.apply_settings_calls.clear();
  // The popup's first button is the step up.
  ImGuiFullscreen::ForceKeyNavEnabled();
  PressPad(GenericInputBinding::Cross);
  Frame();
  s32 value = 0;
  EXPECT_TRUE(Editing()->GetIntValue("Main", "Spin", &value));
  EXPECT_EQ(value, 10);
  // 10 + 1 is clamped back to 10. The stored number stays the same, and still the press counts as
  // a change and is applied once.
  EXPECT_EQ(m_machine.apply_settings_calls, std::vector<bool>({false}));
}
} // namespace

namespace
{
TEST_F(FullscreenUISettingsTest, ADiscOfASetEditsTheSetsFirstSerialAndAPathWithoutAnEntryOpensNothing)
{
  ASSERT_TRUE(FileSystem::WriteStringToFile((EmuFolders::Resources + "/gamedb.yaml").c_str(),
                                            "SLUS-00001:\n  name: Quest (Disc 1)\n  codes: [SLUS-00001]\n"
                                            "  discSet:\n    name: Quest\n    serials: [SLUS-00001, SLUS-00002]\n"
                                            "SLUS-00002:\n  name: Quest (Disc 2)\n  codes: [SLUS-00002]\n"
                                            "  discSet:\n    name: Quest\n    serials: [SLUS-00001, SLUS-00002]\n"));
  // Drops entries already loaded, so that the next lookup reads the file just written.
  GameDatabase::Unload();
  FullscreenUI::SwitchToGameSettingsForSerial("SLUS-00002");
  const INISettingsInterface* sif = static_cast<INISettingsInterface*>(FullscreenUI::GetGameSettingsInterface());
  ASSERT_NE(sif, nullptr);
  // The second disc was asked for, but the file is that of SLUS-00001, the first serial in the
  // set's list, so both discs share one set of settings.
  EXPECT_EQ(sif->GetPath(), GameSettingsPath());
  // Unloaded again so that later tests do not find these two games.
  GameDatabase::Unload();

  // Back to the global page first: had the failed call below switched anything, the page would be
  // Summary and the interface would not be null.
  FullscreenUI::SwitchToSettings();
  FullscreenUI::SwitchToGameSettingsForPath(m_dir.Join("no-such-game.cue"));
  EXPECT_EQ(FullscreenUI::GetSettingsPage(), SettingsPageKind::Essentials);
  EXPECT_EQ(FullscreenUI::GetGameSettingsInterface(), nullptr);
}
} // namespace

namespace
{
TEST_F(FullscreenUISettingsTest, SpinBoxTextEntryWritesEachKeystrokeAndKeepsOrClampsWhatDoesNotFit)
{
  FullscreenUI::SwitchToSettings();
  Editing()->SetIntValue("Main", "Spin", 7);
  s_rows = []() { FullscreenUI::DrawIntSpinBoxSetting(Editing(), "Toggle", "", "Main", "Spin", 5, 0, 100, 1); };
  Frame();
  OpenSpinBoxTextEntry();
  // Guards the rest of the test: with no active item the typed characters would go nowhere, and
  // the checks for kept values would pass for the wrong reason.
  ASSERT_NE(ImGui::GetActiveID(), 0u);

  const auto stored = []()
  {
    // -1 lies outside the row's range of 0 to 100, so a missing key cannot be mistaken for a
    // clamped value.
    s32 value = -1;
    Editing()->GetIntValue("Main", "Spin", &value);
    return value;
  };
  const auto erase = []()
  {
    PressKey(ImGuiKey_Backspace);
    Frame();
  };

  // Letters cannot be typed and would end the number anyway; each keystroke that changes the number is written and
  // applied after its frame.
  m_machine.apply_settings_calls.clear();
  TypeText("12abc");
  EXPECT_EQ(stored(), 12);
  // The selected 7 is replaced by \"1\", then the field reads \"12\": two changes, two applies.
  // The three letters add none.
  EXPECT_EQ(m_machine.apply_settings_calls, std::vector<bool>({false, false}));

  // An emptied field and a lone minus keep the value.
  erase();
  // Backspace leaves \"1\", which is a number in range and is written like a typed one.
  EXPECT_EQ(stored(), 1);
  erase();
  EXPECT_EQ(stored(), 1);
  TypeText("-");
  EXPECT_EQ(stored(), 1);

  // Numbers outside the range are clamped, once: the field keeps showing the typed text.
  TypeText("5");
  // The field now reads \"-5\", which is clamped to the minimum 0.
  EXPECT_EQ(stored(), 0);
  TypeOver("50");
  EXPECT_EQ(stored(), 50);
  m_machine.apply_settings_calls.clear();
  TypeText("0");
  // The field reads \"500\" and the stored value is the maximum, 100.
  EXPECT_EQ(stored(), 100);
  // The text stays at 500 while 100 is stored. Comparing the two in each frame would write again
  // and again, and these frames would show it.
  for (int i = 0; i < 5; i++)
    Frame();
  EXPECT_EQ(m_machine.apply_settings_calls, std::vector<bool>({false}));
}

TEST_F(FullscreenUISettingsTest, AFloatSpinBoxFieldStartsFromTheShownNumberAndStoresItDivided)
{
  FullscreenUI::SwitchToSettings();
  Editing()->SetFloatValue("Main", "Scale", 0.5f);
  s_rows = []()
  {
    // The factor 100 applies to the shown number: the stored 0.5 appears as 50%, and typed numbers
    // are divided by 100 before they are clamped to 0 to 2.
    FullscreenUI::DrawFloatSpinBoxSetting(Editing(), "Toggle", "", "Main", "Scale", 1.0f, 0.0f, 2.0f, 0.1f, 100.0f,
                                          "%.0f%%");
  };
  Frame();
  EXPECT_EQ(UISeams::row_values["Toggle"], "50%");
  OpenSpinBoxTextEntry();
  // Typed at the end of "50" (the end key leaves the selection).
  PressKey(ImGuiKey_End);
  TypeText("5");
  float value = 0.0f;
  EXPECT_TRUE(Editing()->GetFloatValue("Main", "Scale", &value));
  // The field reads \"505\", so 505 / 100 = 5.05, clamped to 2. Had the field started empty, the
  // result would have been 0.05.
  EXPECT_FLOAT_EQ(value, 2.0f);
  TypeOver("125");
  EXPECT_TRUE(Editing()->GetFloatValue("Main", "Scale", &value));
  // 125 / 100 = 1.25, inside the range and stored as it is.
  EXPECT_FLOAT_EQ(value, 1.25f);
}
} // namespace
