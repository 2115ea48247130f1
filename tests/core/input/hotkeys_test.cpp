/*
 * Calls the handlers of the common hotkey table directly and checks what they do to g_settings, to
 * the recorded system calls and to the on-screen messages. Find looks a row up by its stored name
 * and Fire passes the handler a value: 1 for a press, 0 for a release, -1 for a cancellation. The
 * first two tests only read tables and settings, so they do without the fixture. The others change
 * global state, which the fixture sets up and puts back.
 */
#include "core/input/hotkeys.h"

#include "common/memory_settings_interface.h"
#include "common/path.h"

#include "util/input/input_manager.h"

#include "core/seams/hotkey_seams.h"
#include "core/seams/link_seams.h"
#include "core/seams/system_seams.h"
#include "core/system/emu_folders.h"
#include "core/system/settings.h"
#include "core/system/system.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <string_view>

namespace
{
// The table has no count and ends at a row with a null name. ADD_FAILURE does not stop the test,
// so an unknown name also returns null, and Fire then calls nothing.
const HotkeyInfo* Find(std::string_view name)
{
  for (const HotkeyInfo* hk = g_common_hotkeys; hk->name; hk++)
  {
    if (name == hk->name)
      return hk;
  }
  ADD_FAILURE() << "no hotkey " << name;
  return nullptr;
}

void Fire(std::string_view name, s32 value)
{
  if (const HotkeyInfo* hk = Find(name))
    hk->handler(value);
}

class HotkeysTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    HotkeySeams::Reset();
    // Recording has to be on before the first Fire, as the tests read the handlers' effects from
    // lists such as pauses and loaded_states.
    HotkeySeams::record = true;
    // Handlers that need a running game do nothing while this is false.
    HotkeySeams::system_valid = true;
    m_saved = g_settings;
  }

  void TearDown() override
  {
    // Restored here and not at the end of the tests, since TearDown also runs after a fatal
    // assertion.
    g_settings = m_saved;
    HotkeySeams::Reset();
  }

  Settings m_saved;
};
} // namespace

TEST(Hotkeys, TableRowsAndCategories)
{
  std::map<std::string, u32> categories;
  u32 rows = 0;
  for (const HotkeyInfo* hk = g_common_hotkeys; hk->name; hk++, rows++)
    categories[hk->category]++;
  // The category counts below add up to the same number: 12 + 11 + 14 + 4 + 46 = 87.
  EXPECT_EQ(rows, 87u);
  EXPECT_EQ(categories, (std::map<std::string, u32>{
                            {"General", 12}, {"System", 11}, {"Graphics", 14}, {"Audio", 4}, {"Save States", 46}}));

  // The list the UI and the copy read: the common rows in table order, then the host's (none here).
  const std::vector<const HotkeyInfo*> list = InputManager::GetHotkeyList();
  ASSERT_EQ(list.size(), 87u);
  EXPECT_STREQ(list.front()->name, "OpenPauseMenu");
  EXPECT_STREQ(list.back()->name, "SaveGameState10");

  // The swapped pair keeps its stored names: "LoadGlobalState" rows act on the game's slots.
  EXPECT_STREQ(Find("LoadGlobalState1")->display_name, "Load Game State 1");
  EXPECT_STREQ(Find("LoadGameState1")->display_name, "Load Global State 1");
  // Pins the table order as well as the names: a row added above these two moves both indexes.
  EXPECT_STREQ(list[47]->name, "LoadGlobalState1");
  EXPECT_STREQ(list[67]->name, "LoadGameState1");
}

TEST(Hotkeys, DefaultConfig)
{
  MemorySettingsInterface si;
  // A binding outside the defaults; it must be gone afterwards, because the defaults replace the
  // section and are not merged into it.
  si.SetStringValue("Hotkeys", "Rewind", "Keyboard/R");
  Settings::SetDefaultHotkeyConfig(si);
  const SettingsInterface::KeyValueList list = si.GetKeyValueList("Hotkeys");
  const std::map<std::string, std::string> values(list.begin(), list.end());
  // Counted on the list, because the map would hide a key that was stored twice.
  EXPECT_EQ(list.size(), 10u);
  EXPECT_EQ(values, (std::map<std::string, std::string>{
                        {"FastForward", "Keyboard/Tab"},
                        {"ToggleFastForward", "SDL-0/LeftStick & SDL-0/RightStick"},
                        {"TogglePause", "Keyboard/Space"},
                        {"Screenshot", "Keyboard/F10"},
                        {"ToggleFullscreen", "Keyboard/F11"},
                        {"OpenPauseMenu", "Keyboard/Escape"},
                        {"LoadSelectedSaveState", "Keyboard/F1"},
                        {"SaveSelectedSaveState", "Keyboard/F2"},
                        {"SelectPreviousSaveStateSlot", "Keyboard/F3"},
                        {"SelectNextSaveStateSlot", "Keyboard/F4"},
                    }));
}

TEST_F(HotkeysTest, PressReleaseAndNonZeroRules)
{
  // FastForward follows the state and ignores a cancellation.
  Fire("FastForward", 1);
  Fire("FastForward", -1);
  Fire("FastForward", 0);
  // Three calls but two entries: the cancellation in between left no trace.
  EXPECT_EQ(HotkeySeams::fast_forward, (std::vector<bool>{true, false}));

  // TogglePause acts on release only.
  Fire("TogglePause", 1);
  Fire("TogglePause", -1);
  EXPECT_TRUE(HotkeySeams::pauses.empty());
  Fire("TogglePause", 0);
  EXPECT_EQ(HotkeySeams::pauses, std::vector<bool>{true});

  // TogglePGXPCPU acts on press and again on a cancellation, not on release.
  LinkSeams::Recorder recorder; // keeps PGXP and the code cache out of it
  g_settings.gpu_pgxp_enable = true;
  g_settings.gpu_pgxp_cpu = false;
  Fire("TogglePGXPCPU", 1);
  EXPECT_TRUE(g_settings.gpu_pgxp_cpu);
  Fire("TogglePGXPCPU", 0);
  EXPECT_TRUE(g_settings.gpu_pgxp_cpu);
  Fire("TogglePGXPCPU", -1);
  EXPECT_FALSE(g_settings.gpu_pgxp_cpu);
}

TEST_F(HotkeysTest, PauseCooldownInHardcoreMode)
{
  SystemSeams::ScopedControls controls;
  controls.hardcore_mode_active = true;
  LinkSeams::OSDRecorder osd;

  // The rows depend on their order. A refused attempt does not restart the three seconds: the last
  // row is only 0.9 s after the refusal at 12.1 s, but exactly 3 s after the pause at 10 s, and is
  // allowed. The time left is rounded up, so the message never shows 0 while a pause is still
  // refused.
  static constexpr struct
  {
    u64 now_ns;
    bool paused;
    int remaining; // 0: allowed
  } cases[] = {
      {10'000'000'000, true, 0},  // far from the start: allowed
      {10'400'000'000, false, 3}, // 0.4 s later: 2.6 s left, shown as 3
      {12'100'000'000, false, 1}, // 2.1 s later: 0.9 s left, shown as 1
      {13'000'000'000, true, 0},  // 3 s later: allowed again
  };
  for (const auto& c : cases)
  {
    HotkeySeams::now = c.now_ns;
    // Clears the recordings between rows but leaves the time of the last pause alone, which the
    // next row is measured from.
    HotkeySeams::pauses.clear();
    osd.messages.clear();
    Fire("TogglePause", 0);
    EXPECT_EQ(!HotkeySeams::pauses.empty(), c.paused) << c.now_ns;
    if (c.remaining != 0)
    {
      ASSERT_EQ(osd.messages.size(), 1u);
      EXPECT_EQ(osd.messages[0].key, "PauseCooldown");
      EXPECT_EQ(osd.messages[0].text,
                fmt::format("You cannot pause until another {} second(s) have passed.", c.remaining));
      EXPECT_EQ(osd.messages[0].duration, 2.5f);
    }
  }
}

TEST_F(HotkeysTest, SpeedVolumeAndScaleSteps)
{
  LinkSeams::Recorder recorder;
  LinkSeams::OSDRecorder osd;

  // A full step down from 0.15 would pass the lower limit, so the speed stops at 0.1, and the
  // second press leaves it there.
  g_settings.emulation_speed = 0.15f;
  Fire("DecreaseEmulationSpeed", 0);
  EXPECT_FLOAT_EQ(g_settings.emulation_speed, 0.1f);
  ASSERT_FALSE(osd.messages.empty());
  EXPECT_EQ(osd.messages.back().key, "EmulationSpeedChange");
  EXPECT_EQ(osd.messages.back().text, "Emulation speed set to 10%.");
  Fire("DecreaseEmulationSpeed", 0);
  EXPECT_FLOAT_EQ(g_settings.emulation_speed, 0.1f);

  static constexpr struct
  {
    const char* hotkey;
    u32 before;
    bool muted;
    u32 after;
    const char* text;
  } volumes[] = {
      {"AudioVolumeUp", 195, false, 200, "Volume: 200%"},
      {"AudioVolumeUp", 200, false, 200, "Volume: 200%"},
      {"AudioVolumeDown", 5, false, 0, "Volume: 0%"},
      {"AudioVolumeUp", 50, true, 10, "Volume: 10%"}, // muted reads as 0, and the step unmutes
  };
  for (const auto& v : volumes)
  {
    g_settings.audio_output_volume = v.before;
    // Both volumes start equal, so one expected value serves for the two of them; a step has to
    // change them together.
    g_settings.audio_fast_forward_volume = v.before;
    g_settings.audio_output_muted = v.muted;
    Fire(v.hotkey, 0);
    EXPECT_EQ(g_settings.audio_output_volume, v.after) << v.hotkey << " " << v.before;
    EXPECT_EQ(g_settings.audio_fast_forward_volume, v.after);
    EXPECT_FALSE(g_settings.audio_output_muted);
    EXPECT_EQ(osd.messages.back().key, "AudioControlHotkey");
    EXPECT_EQ(osd.messages.back().text, v.text);
  }

  static constexpr struct
  {
    const char* hotkey;
    u8 before;
    u8 after;
  } scales[] = {
      {"IncreaseResolutionScale", 32, 32}, {"IncreaseResolutionScale", 0, 1},  {"IncreaseResolutionScale", 4, 5},
      {"DecreaseResolutionScale", 1, 1},   {"DecreaseResolutionScale", 0, 32}, {"DecreaseResolutionScale", 5, 4},
  };
  for (const auto& s : scales)
  {
    g_settings.gpu_resolution_scale = s.before;
    Fire(s.hotkey, 0);
    EXPECT_EQ(g_settings.gpu_resolution_scale, s.after) << s.hotkey << " " << static_cast<u32>(s.before);
  }

  // Nothing needs a booted game here, but the handlers that do wait for one.
  HotkeySeams::system_valid = false;
  g_settings.gpu_resolution_scale = 4;
  Fire("IncreaseResolutionScale", 0);
  EXPECT_EQ(g_settings.gpu_resolution_scale, 4);
}

TEST_F(HotkeysTest, SlotRowsUseTheirSwappedNames)
{
  TempDir dir;
  const std::string old_folder = EmuFolders::SaveStates;
  // The folder is global, so the old value is kept and put back at the end.
  EmuFolders::SaveStates = dir.path();
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // hotkey looks for it.
  std::ofstream(Path::Combine(dir.path(), "savestate_3.sav")) << "state";

  LinkSeams::OSDRecorder osd;
  // Despite its name this row loads a global slot, whose file name carries no game serial.
  Fire("LoadGameState3", 0);
  EXPECT_EQ(HotkeySeams::loaded_states, std::vector<std::string>{Path::Combine(dir.path(), "savestate_3.sav")});

  // The game's own slot needs a serial.
  ASSERT_TRUE(System::GetGameSerial().empty());
  Fire("LoadGlobalState3", 0);
  ASSERT_FALSE(osd.messages.empty());
  EXPECT_EQ(osd.messages.back().key, "LoadState");
  EXPECT_EQ(osd.messages.back().text, "Cannot load state for game without serial.");
  EXPECT_EQ(osd.messages.back().duration, 15.0f);
  // Still the one load from above: the refused request never reached the loader.
  EXPECT_EQ(HotkeySeams::loaded_states.size(), 1u);

  // A global slot without a file.
  Fire("LoadGameState4", 0);
  EXPECT_EQ(osd.messages.back().text, "No save state found in slot 4.");
  EXPECT_EQ(osd.messages.back().duration, 5.0f);

  EmuFolders::SaveStates = old_folder;
}
