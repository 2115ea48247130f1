/*
 * Exercises how per-game settings, input profiles and game patches are layered over the base
 * settings. The tests put ini files or hooks in place, choose a game with SetGame, then run an
 * update such as UpdateGameSettingsLayer and look at the layered values, the layer pointers, the
 * log or the on-screen messages. The inputs must exist before the update, because that is when
 * they are read. Path, patch-kind and patch-selection checks call their System functions directly
 * and need no update.
 */
#include "common/memory_settings_interface.h"
#include "common/path.h"

#include "core/seams/link_seams.h"
#include "core/services/cheats.h"
#include "core/system/apply_fixture.h"
#include "core/system/host.h"
#include "core/system/system.h"

#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Names = std::vector<std::string>;

// Discs 1 and 2 name the same set and list both serials in the same order, with TEST-00001 first;
// TEST-00003 has no set and serves as the plain case. The text is YAML, so the leading spaces
// inside the strings carry the nesting and must be kept.
constexpr const char* DISC_SET_DATABASE = "TEST-00001:\n  name: Set Disc 1\n  discSet:\n    name: The Set\n"
                                          "    serials:\n      - TEST-00001\n      - TEST-00002\n"
                                          "TEST-00002:\n  name: Set Disc 2\n  discSet:\n    name: The Set\n"
                                          "    serials:\n      - TEST-00001\n      - TEST-00002\n"
                                          "TEST-00003:\n  name: Single\n";

class GameSettingsTest : public ApplyFixture
{
protected:
  // The file is named after the serial as given, with no disc set lookup, so a test has to pass
  // the serial whose file it expects to be loaded. An ASSERT here ends only this helper; the
  // calling test carries on after the recorded failure.
  void WriteGameSettings(std::string_view serial, std::string_view ini)
  {
    ASSERT_TRUE(FileSystem::WriteStringToFile(
        Path::Combine(EmuFolders::GameSettings, std::string(serial) + ".ini").c_str(), ini));
  }

  // Takes its path from GetInputProfilePath, so the file lands where that function places the same
  // profile name. A second write under one name replaces the earlier contents.
  void WriteInputProfile(std::string_view name, std::string_view ini)
  {
    ASSERT_TRUE(FileSystem::WriteStringToFile(System::GetInputProfilePath(name).c_str(), ini));
  }

  // Reads through all layers. The fallback of -1 differs from the values the tests expect, so a
  // key that is missing everywhere cannot pass as a match.
  static s32 LayeredInt(const char* section, const char* key) { return Host::GetIntSettingValue(section, key, -1); }
};

TEST_F(GameSettingsTest, TheGameFileSitsAboveTheBaseUntilNothingChanges)
{
  m_settings.SetIntValue("GPU", "ResolutionScale", 2);
  WriteGameSettings("TEST-00003", "[GPU]\nResolutionScale = 4\n");
  SetGame("TEST-00003");

  ScopedLogRecorder log;
  EXPECT_TRUE(System::UpdateGameSettingsLayer());
  EXPECT_TRUE(log.Contains("Loading game settings from 'TEST-00003.ini'..."));
  EXPECT_EQ(LayeredInt("GPU", "ResolutionScale"), 4);
  // The base getter still sees 2 while the layered one sees 4: the game file covers the base value
  // and does not overwrite it.
  EXPECT_EQ(Host::GetBaseIntSettingValue("GPU", "ResolutionScale", -1), 2);

  // With a game file loaded before, the layer is replaced again; the second time around nothing else changed.
  EXPECT_TRUE(System::UpdateGameSettingsLayer());

  // Without game settings applied, the layer goes and then stays gone.
  m_settings.SetBoolValue("Main", "ApplyGameSettings", false);
  // The settings are loaded again before the update so that the update runs with the switch turned
  // off.
  System::LoadSettings(false);
  EXPECT_TRUE(System::UpdateGameSettingsLayer());
  EXPECT_EQ(LayeredInt("GPU", "ResolutionScale"), 2);
  // The call before this one removed the layer, so there is none before and none after, which
  // counts as no change and gives false.
  EXPECT_FALSE(System::UpdateGameSettingsLayer());
}

TEST_F(GameSettingsTest, AMissingOrBrokenGameFileIsLoggedAndLeavesTheLayerEmpty)
{
  SetGame("TEST-00003");
  ScopedLogRecorder log;
  // No ini was written for this serial. With no layer before and none found now, the update
  // reports false.
  EXPECT_FALSE(System::UpdateGameSettingsLayer());
  EXPECT_TRUE(log.Contains("No game settings found (tried 'TEST-00003.ini')"));
  EXPECT_EQ(Host::Internal::GetGameSettingsLayer(), nullptr);
}

TEST_F(GameSettingsTest, DiscsOfASetShareTheFileOfTheFirstSerial)
{
  SetGameDatabase(DISC_SET_DATABASE);
  // The second disc resolves to the first serial of its set, so both discs use TEST-00001.ini. A
  // serial without a set, or one the database does not know, keeps its own name.
  EXPECT_EQ(System::GetGameSettingsPath("TEST-00002"), Path::Combine(EmuFolders::GameSettings, "TEST-00001.ini"));
  EXPECT_EQ(System::GetGameSettingsPath("TEST-00003"), Path::Combine(EmuFolders::GameSettings, "TEST-00003.ini"));
  EXPECT_EQ(System::GetGameSettingsPath("UNKNOWN-1"), Path::Combine(EmuFolders::GameSettings, "UNKNOWN-1.ini"));

  // Serials cannot leave the folder.
  EXPECT_EQ(System::GetGameSettingsPath("../../x"), Path::Combine(EmuFolders::GameSettings, ".._.._x.ini"));
}

TEST_F(GameSettingsTest, InputProfileNamesStayInsideTheirFolder)
{
  // Covers climbing out of the folder, naming a subfolder, and the two special directory names.
  // Only the directory of the result is checked, not the file name that each one turns into.
  for (const char* name : {"../../evil", "a/b", "..", "."})
  {
    SCOPED_TRACE(name);
    const std::string path = System::GetInputProfilePath(name);
    EXPECT_EQ(std::string(Path::GetDirectory(path)), EmuFolders::InputProfiles);
  }
  EXPECT_EQ(System::GetInputProfilePath("pad"), Path::Combine(EmuFolders::InputProfiles, "pad.ini"));
}

TEST_F(GameSettingsTest, AMissingInputProfileIsWarnedAboutAndTriedAgain)
{
  WriteGameSettings("TEST-00003", "[ControllerPorts]\nInputProfileName = x\n");
  SetGame("TEST-00003");

  for (int attempt = 0; attempt < 2; attempt++)
  {
    // A new recorder for each attempt means the second warning must come from the second update
    // and cannot be the first one found again.
    ScopedLogRecorder log;
    // True although the profile is missing, because the game file itself was loaded.
    EXPECT_TRUE(System::UpdateGameSettingsLayer());
    const std::optional<ScopedLogRecorder::Message> warning = log.Find("No input profile found (tried 'x.ini')");
    ASSERT_TRUE(warning.has_value());
    EXPECT_EQ(warning->level, LOGLEVEL_WARNING);
    EXPECT_EQ(Host::Internal::GetInputSettingsLayer(), nullptr);
  }
}

TEST_F(GameSettingsTest, TheProfileDecidesWhereHotkeysComeFrom)
{
  // The game file only names the profile; the pad type comes from pad.ini, so reading it back
  // through the layered getter shows that the profile layer is in the view.
  WriteGameSettings("TEST-00003", "[ControllerPorts]\nInputProfileName = pad\n");
  WriteInputProfile("pad", "[Pad1]\nType = DigitalController\n");
  SetGame("TEST-00003");
  Boot();
  ASSERT_TRUE(System::UpdateGameSettingsLayer());
  const SettingsInterface* profile = Host::Internal::GetInputSettingsLayer();
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(Host::GetStringSettingValue("Pad1", "Type"), "DigitalController");

  // Hotkeys from the other layers: the profile is out of the view only while the bindings are read.
  Controls().binding_reloads.clear();
  System::ReloadInputBindings();
  ASSERT_EQ(Controls().binding_reloads.size(), 1u);
  // In each recorded pair, first is the source of the controller bindings and second the source of
  // the hotkeys. Both are compared by address, so the same object is required and not merely equal
  // contents.
  EXPECT_EQ(Controls().binding_reloads[0].first, profile);
  EXPECT_EQ(Controls().binding_reloads[0].second, Host::GetSettingsInterface());
  EXPECT_EQ(Host::Internal::GetInputSettingsLayer(), profile);

  // Hotkeys from the profile.
  WriteInputProfile("pad", "[ControllerPorts]\nUseProfileHotkeyBindings = true\n");
  ASSERT_TRUE(System::UpdateGameSettingsLayer());
  // The update loaded the rewritten file, so the layer pointer is fetched again; the earlier one
  // may no longer refer to a live object.
  profile = Host::Internal::GetInputSettingsLayer();
  // Cleared after the update and right before the reload, so the expected count of one covers that
  // reload alone.
  Controls().binding_reloads.clear();
  System::ReloadInputBindings();
  ASSERT_EQ(Controls().binding_reloads.size(), 1u);
  EXPECT_EQ(Controls().binding_reloads[0].first, profile);
  EXPECT_EQ(Controls().binding_reloads[0].second, profile);
}

TEST_F(GameSettingsTest, TheGameFileCanOwnTheControllerBindings)
{
  // Both keys are set, and pad.ini really exists, so the empty input layer below shows that
  // UseGameSettingsForController wins over the profile name and not that a file was missing.
  WriteGameSettings("TEST-00003", "[ControllerPorts]\nUseGameSettingsForController = true\nInputProfileName = pad\n");
  WriteInputProfile("pad", "[Pad1]\nType = DigitalController\n");
  SetGame("TEST-00003");
  Boot();
  ASSERT_TRUE(System::UpdateGameSettingsLayer());
  EXPECT_EQ(Host::Internal::GetInputSettingsLayer(), nullptr);

  Controls().binding_reloads.clear();
  System::ReloadInputBindings();
  ASSERT_EQ(Controls().binding_reloads.size(), 1u);
  EXPECT_EQ(Controls().binding_reloads[0].first, Host::Internal::GetGameSettingsLayer());
  EXPECT_EQ(Controls().binding_reloads[0].second, Host::GetSettingsInterface());
}

TEST_F(GameSettingsTest, AnAutomaticProfileIsAnnouncedOncePerSerial)
{
  SetGameDatabase(DISC_SET_DATABASE);
  // Stands in for the controller setup: it fills the message and hands ownership of a new profile
  // to the caller. It builds a new profile on each call, so an update that runs twice still ends
  // with a GunCon layer.
  Controls().create_input_profile = [](u16 supported_controllers, std::string* message)
  {
    *message = "Port 1 is now a GunCon.";
    auto profile = std::make_unique<MemorySettingsInterface>();
    profile->SetStringValue("Pad1", "Type", "GunCon");
    return profile;
  };
  SetGame("TEST-00003");

  // Must exist before the first update, since that is the one that shows the message. The second
  // update sets up the profile again but adds no message, hence the single entry.
  LinkSeams::OSDRecorder osd;
  EXPECT_TRUE(System::UpdateGameSettingsLayer());
  EXPECT_TRUE(System::UpdateGameSettingsLayer());
  EXPECT_EQ(Host::GetStringSettingValue("Pad1", "Type"), "GunCon");
  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(osd.messages[0].key, "automatic_controller_setup");
  EXPECT_EQ(osd.messages[0].text, "Port 1 is now a GunCon.");
  EXPECT_EQ(osd.messages[0].icon, "\xef\x84\x9b");

  // The base layer can refuse the automatic setup.
  m_settings.SetBoolValue("ControllerPorts", "AutomaticControllerSetup", false);
  // Drops the profile left by the earlier updates, which is a change and gives true. The next call
  // finds nothing to drop and gives false.
  EXPECT_TRUE(System::UpdateGameSettingsLayer());
  EXPECT_EQ(Host::Internal::GetInputSettingsLayer(), nullptr);
  EXPECT_FALSE(System::UpdateGameSettingsLayer());
}

//////////////////////////////////////////////////////////////////////////
// Game patches
//////////////////////////////////////////////////////////////////////////

struct PatchSelectionCase
{
  const char* name;
  // Patches switched on by name. They come first in the expected result and are kept even when the
  // list of available patches lacks them, as with "Infinite Lives".
  Names enabled;
  bool widescreen;
  bool frame_rate_60;
  Names expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it, a failure would print the parameter as raw bytes.
void PrintTo(const PatchSelectionCase& c, std::ostream* os)
{
  *os << c.name;
}

class GamePatchSelectionTest : public GameSettingsTest, public ::testing::WithParamInterface<PatchSelectionCase>
{
};

TEST_P(GamePatchSelectionTest, AddsOneAutomaticPatchOfEachWantedKind)
{
  const PatchSelectionCase& param = GetParam();
  // The order matters. With both kinds wanted, the first five names are skipped for their "(", ":"
  // or "[", "60 fps" is taken, "Unlock 60 fps" comes too late as a second frame rate patch, and
  // "Widescreen 16-9" fills the widescreen slot. The result therefore lists the frame rate patch
  // before the widescreen one.
  Controls().game_patch_names = {"Widescreen (stretched)", "Widescreen: Menus", "[Test] 16:9",
                                 "Widescreen 16:9",        "60 FPS (PAL)",      "60 fps",
                                 "Unlock 60 fps",          "Widescreen 16-9"};
  MemorySettingsInterface si;
  si.SetStringList("Patches", "Enable", param.enabled);
  si.SetBoolValue("Patches", "Widescreen", param.widescreen);
  si.SetBoolValue("Patches", "FrameRate60", param.frame_rate_60);
  EXPECT_EQ(System::GetEnabledGamePatches(si, "TEST-00003"), param.expected);
}

// "My widescreen" already counts as a widescreen patch by its name, so only "60 fps" is added in
// that case. The case names become part of the test names, so they must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Selections, GamePatchSelectionTest,
    ::testing::Values(
        PatchSelectionCase{"None", {"Infinite Lives"}, false, false, {"Infinite Lives"}},
        // Names with "(", ":" or "[" are skipped; the rest are taken in list order.
        PatchSelectionCase{
            "BothKinds", {"Infinite Lives"}, true, true, {"Infinite Lives", "60 fps", "Widescreen 16-9"}},
        PatchSelectionCase{
            "AnEnabledWidescreenPatchIsEnough", {"My widescreen"}, true, true, {"My widescreen", "60 fps"}},
        PatchSelectionCase{"OnlyFrameRate", {}, false, true, {"60 fps"}}),
    [](const ::testing::TestParamInfo<PatchSelectionCase>& info) { return std::string(info.param.name); });

// Matching ignores case, and "16-9" counts like "16:9". A 21:9 name is not a widescreen patch even
// when it contains that word, yet "21:9 at 60 fps" still counts as a high frame rate patch.
TEST(GamePatchKinds, FollowTheNames)
{
  struct Case
  {
    const char* name;
    System::GamePatchKind kind;
  };
  for (const Case& c :
       {Case{"WIDESCREEN 16:9", System::GamePatchKind::Widescreen},
        Case{"Widescreen 21:9", System::GamePatchKind::Other}, Case{"16-9 menus", System::GamePatchKind::Widescreen},
        Case{"60 FPS", System::GamePatchKind::HighFrameRate},
        Case{"21:9 at 60 fps", System::GamePatchKind::HighFrameRate},
        Case{"Infinite Lives", System::GamePatchKind::Other}})
  {
    EXPECT_EQ(System::GetGamePatchKind(c.name), c.kind) << c.name;
  }
}

TEST_F(GameSettingsTest, PatchesLoadOnlyWhenTheSelectionChanges)
{
  // Offers three patches for whatever serial is asked for; the enabled names then decide which of
  // them stay in the active list.
  Controls().load_game_patch_list = [](std::string_view serial, CheatList* list)
  {
    for (const char* name : {"Infinite Lives", "Widescreen 16:9", "Debug Menu"})
      list->AddCode(CheatCode{.description = name});
    return true;
  };
  SetGame("TEST-00003");
  Boot();

  // Keeps only the messages with the patch key, so other on-screen messages cannot disturb the
  // counts.
  const auto patch_messages = [](const LinkSeams::OSDRecorder& osd)
  {
    Names texts;
    for (const auto& m : osd.messages)
    {
      if (m.key == "game_patches")
        texts.push_back(m.text);
    }
    return texts;
  };

  LinkSeams::OSDRecorder osd;
  m_settings.SetStringList("Patches", "Enable", {"Infinite Lives", "Debug Menu"});
  System::UpdateGamePatches();
  // The selection is the same as in the call before, so nothing is loaded or announced again; the
  // message check further down expects a single "2 game patches" entry.
  System::UpdateGamePatches();
  const CheatList* patches = System::Internal::GetGamePatchList();
  ASSERT_NE(patches, nullptr);
  ASSERT_EQ(patches->GetCodeCount(), 2u);
  EXPECT_EQ(patches->GetCode(0).description, "Infinite Lives");
  EXPECT_TRUE(patches->GetCode(0).enabled);
  // "Debug Menu" was third in the loaded list and moves up to index 1 because "Widescreen 16:9"
  // between them is not enabled. The loaded order is kept.
  EXPECT_EQ(patches->GetCode(1).description, "Debug Menu");

  // The ":" in this name does no harm here, since it was enabled by name and not picked
  // automatically.
  m_settings.SetStringList("Patches", "Enable", {"Widescreen 16:9"});
  System::UpdateGamePatches();
  EXPECT_EQ(patch_messages(osd), (Names{"2 game patches are active.", "1 game patches are active."}));

  // A selection the list does not have leaves no patches and no message.
  m_settings.SetStringList("Patches", "Enable", {"Unknown"});
  System::UpdateGamePatches();
  EXPECT_EQ(System::Internal::GetGamePatchList(), nullptr);
  // Still the two earlier messages, so emptying the list was silent.
  EXPECT_EQ(patch_messages(osd).size(), 2u);
}

} // namespace
