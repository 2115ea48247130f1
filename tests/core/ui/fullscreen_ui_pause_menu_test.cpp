// The full-screen UI's pause menu and its in-game actions: the rows a game with and without a serial may use, the
// quick graphics rows, the analog toggle, the memory-card warning before a reset, a shutdown or a disc change, the
// cheat list and the disc choices.

#include "common/small_string.h"

#include "core/input/controller.h"
#include "core/services/cheats.h"
#include "core/system/game_database.h"
#include "core/ui/fullscreen_ui_private.h"
#include "core/ui/game_list.h"

#include "../seams/apply_seams.h"
#include "../seams/link_seams.h"
#include "../seams/pause_menu_seams.h"
#include "../seams/state_seams.h"
#include "../seams/system_seams.h"
#include "draw_list_text.h"
#include "fullscreen_ui_fixture.h"

#include <string>
#include <utility>
#include <vector>

namespace
{
using FullscreenUI::MainWindowKind;
using FullscreenUI::PauseSubmenuKind;
using System::State;

// A controller of a given type that records what it is told.
class RecordingController final : public Controller
{
public:
  // The index goes to the base class as the pad's slot, while the type is kept here because
  // GetType is what tells an analog pad from a digital one.
  RecordingController(ControllerType type, u32 index) : Controller(index), m_type(type) {}
  ControllerType GetType() const override { return m_type; }
  // Calls are appended in order and nothing is applied, so a press followed by a release shows up
  // as two entries, 1.0 and then 0.0.
  void SetBindState(u32 index, float value) override { binds.emplace_back(index, value); }

  std::vector<std::pair<u32, float>> binds;

private:
  ControllerType m_type;
};

class FullscreenUIPauseMenuTest : public FullscreenUITest
{
protected:
  // Device, machine state and game are all in place before the UI is initialized. If that last
  // assertion fails, GoogleTest skips the test body but still runs TearDown.
  void SetUp() override
  {
    FullscreenUITest::SetUp();
    PauseMenuSeams::Reset();
    // The tests write through game-> without checking it, so it has to hold a value before any of
    // them runs.
    PauseMenuSeams::game.emplace();
    StartFakeDevice();
    SetSystem(State::Running);
    SetGame("SLUS-00001");
    ASSERT_TRUE(FullscreenUI::Initialize());
  }

  // The base teardown runs first, so anything it still calls finds the seam state the test left;
  // only then is that state cleared for the next test.
  void TearDown() override
  {
    FullscreenUITest::TearDown();
    PauseMenuSeams::Reset();
  }

public:
  // The running game; without a serial it is an executable.
  void SetGame(std::string serial)
  {
    ApplySeams::RunningGame game;
    game.serial = std::move(serial);
    game.title = "Quest";
    // The extension follows the serial: an empty one gives quest.psexe, the file name that the
    // header shows in place of a serial.
    game.path = game.serial.empty() ? "/games/quest.psexe" : "/games/quest.cue";
    // This replaces the whole running game, so a field such as the database entry has to be set
    // after this call, not before it.
    m_controls.game = game;
  }

  // Expects a running game and leaves the menu drawn once with the machine paused. The assertions
  // return from this helper only, so a failure here is reported but the calling test goes on.
  void OpenMenu()
  {
    FullscreenUI::OpenPauseMenu();
    Frame();
    ASSERT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::PauseMenu);
    ASSERT_EQ(m_machine.state, State::Paused);
  }

  // The row is pressed when the next frame draws it; what it posts runs after that frame.
  void Press(const char* row)
  {
    // This is a request left for the drawing code. It is used up when an enabled row with exactly
    // this text is drawn, so a misspelt, disabled or absent row leaves it set and fails the check
    // below.
    PauseMenuSeams::press_row = row;
    Frame();
    EXPECT_TRUE(PauseMenuSeams::press_row.empty()) << row << " was not drawn enabled";
    // A request that was not taken must not fire in a later frame, where another submenu might
    // have a row of the same text.
    PauseMenuSeams::press_row.clear();
  }

  // The rows of the current submenu as drawn by one frame, by text.
  std::map<std::string, PauseMenuSeams::Row> DrawRows()
  {
    // Without the clear, rows from earlier frames or from another submenu would stay in the map
    // and spoil the counts.
    PauseMenuSeams::rows.clear();
    Frame();
    return PauseMenuSeams::rows;
  }

  // Draws a frame of its own, so anything posted before the call runs too. The map is sorted by
  // text, so the result is in alphabetical order, not menu order, and expected lists must be
  // written that way.
  std::vector<std::string> DisabledRows()
  {
    std::vector<std::string> ret;
    for (const auto& [text, row] : DrawRows())
    {
      if (!row.enabled)
        ret.push_back(text);
    }
    return ret;
  }

  // The pause menu drawn into the open frame, for its header's texts.
  std::string HeaderText(ImFont* font, const ImVec4& colour)
  {
    // ImGui must have a frame open here. The background list may already hold vertices, so its
    // size is noted first and only what this call adds is read back.
    ImDrawList* const dl = ImGui::GetBackgroundDrawList();
    const int start = dl->VtxBuffer.Size;
    ImGuiFullscreen::BeginLayout();
    FullscreenUI::DrawPauseMenu();
    ImGuiFullscreen::EndLayout();
    // Font and colour together pick out one kind of header text. Lines that share both come back
    // joined with no separator, and without their blanks.
    return ReadDrawnText(dl, start, font, ImGui::GetColorU32(colour)).text;
  }

  // The played-time lines at the top right: the medium font in the opaque background-text colour.
  std::string PlayedTimeText()
  {
    ImVec4 colour = ImGuiFullscreen::UIBackgroundTextColor;
    colour.w = 1.0f;
    return HeaderText(ImGuiFullscreen::g_medium_font, colour);
  }

  // As a member it is constructed before SetUp and destroyed after TearDown, so the controls are
  // in force for the whole test.
  ApplySeams::ScopedControls m_controls;
};

// Rewind and cheats are switched on in the settings, so the missing serial, and not a setting, is
// what disables their rows.
TEST_F(FullscreenUIPauseMenuTest, AGameWithoutASerialCannotUseTheRowsThatNameItsFiles)
{
  // Replaces the game with a serial that SetUp installed, and must come before the menu opens.
  SetGame("");
  m_base_settings.SetBoolValue("Main", "RewindEnable", true);
  m_base_settings.SetBoolValue("Console", "EnableCheats", true);
  OpenMenu();

  // Disabled rows are recorded as well, so the 15 counts every row of the main submenu and the
  // list below names the seven that cannot be used.
  const std::map<std::string, PauseMenuSeams::Row> rows = DrawRows();
  EXPECT_EQ(rows.size(), 15u);
  // "Achievements" too: the game has none.
  EXPECT_EQ(DisabledRows(),
            std::vector<std::string>({"Achievements", "Cheat List", "Game Properties", "Host Netplay Session",
                                      "Load State", "Rewind Timeline", "Save State"}));

  // The subtitle is the file name, and there are no played-time lines.
  EXPECT_EQ(HeaderText(ImGuiFullscreen::g_medium_font, ImGuiFullscreen::UIDisabledColor), "quest.psexe");
  EXPECT_EQ(PlayedTimeText(), "");

  // Straight to the shutdown request, without saving.
  Press("Close Game");
  // One entry means one request, and its false means that no state is to be saved. The submenu is
  // still Main, so the exit choices were skipped.
  EXPECT_EQ(PauseMenuSeams::shutdowns, std::vector<bool>({false}));
  EXPECT_EQ(FullscreenUI::GetCurrentPauseSubmenu(), PauseSubmenuKind::Main);
}

TEST_F(FullscreenUIPauseMenuTest, WithASerialCloseGameOpensTheExitSubmenuOnExitWithoutSaving)
{
  m_base_settings.SetBoolValue("Main", "RewindEnable", true);
  m_base_settings.SetBoolValue("Console", "EnableCheats", true);
  OpenMenu();
  EXPECT_EQ(DisabledRows(), std::vector<std::string>({"Achievements"}));
  EXPECT_EQ(HeaderText(ImGuiFullscreen::g_medium_font, ImGuiFullscreen::UIDisabledColor), "SLUS-00001");
  // Blanks draw no glyphs.
  const std::string played = PlayedTimeText();
  // The times themselves are not compared, only the labels in front of them.
  EXPECT_TRUE(played.starts_with("Session:")) << played;
  EXPECT_NE(played.find("AllTime:"), std::string::npos) << played;

  // The focus follows the submenu while the pad is the input source.
  PressPad(GenericInputBinding::DPadDown);
  // This goes through the press seam and not the pad, so the D-pad step above is what makes the
  // pad the current input source.
  Press("Close Game");
  EXPECT_EQ(FullscreenUI::GetCurrentPauseSubmenu(), PauseSubmenuKind::Exit);
  const std::map<std::string, PauseMenuSeams::Row> rows = DrawRows();
  // The fourth row, "Exit Without Saving", is not looked up by name here because the select button
  // takes it below.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(rows.contains("Back To Pause Menu"));
  EXPECT_TRUE(rows.contains("Reset System"));
  EXPECT_TRUE(rows.contains("Exit And Save State"));

  // The focus is on "Exit Without Saving": the select button takes that row.
  ImGuiFullscreen::ForceKeyNavEnabled();
  // A real pad press and not the press seam: it can only reach the row that has the focus, which
  // is what is being tested. The following frame runs what the row posted.
  PressPad(GenericInputBinding::Cross);
  Frame();
  EXPECT_EQ(PauseMenuSeams::shutdowns, std::vector<bool>({false}));

  // Cancel goes back to the main submenu, and cancel there resumes the game.
  PressPad(GenericInputBinding::Circle);
  // The seam only records the shutdown, so the menu is still open on the Exit submenu and the
  // cancel steps can go on from there.
  EXPECT_EQ(FullscreenUI::GetCurrentPauseSubmenu(), PauseSubmenuKind::Main);
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::PauseMenu);
  PressPad(GenericInputBinding::Circle);
  // Going back to Main shows right after the pad press, but resuming is checked one frame later.
  Frame();
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::None);
  EXPECT_EQ(m_machine.state, State::Running);
}

TEST_F(FullscreenUIPauseMenuTest, HardcoreModeAndNetplayDisableOnlyRewindAndHosting)
{
  m_base_settings.SetBoolValue("Main", "RewindEnable", true);
  m_base_settings.SetBoolValue("Console", "EnableCheats", true);
  OpenMenu();
  // Both modes must give the same list. "Achievements" is in it because the game has none, as in
  // the tests above, so each mode accounts for the other two rows.
  const std::vector<std::string> expected = {"Achievements", "Host Netplay Session", "Rewind Timeline"};
  {
    // The block ends hardcore mode before netplay is switched on, so each mode is checked alone.
    SystemSeams::ScopedControls controls;
    controls.hardcore_mode_active = true;
    EXPECT_EQ(DisabledRows(), expected);
  }
  {
    StateSeams::ScopedControls controls;
    controls.netplay_active = true;
    EXPECT_EQ(DisabledRows(), expected);
    // Blanks draw no glyphs.
    const std::string text = HeaderText(ImGuiFullscreen::g_medium_font, ImGuiFullscreen::UIDisabledColor);
    // The serial and the netplay note share a font and colour, so they are read as one run of
    // text.
    EXPECT_EQ(text, "SLUS-00001Netplay:thegamekeepsrunningwhilethismenuisopen.");
  }
}

TEST_F(FullscreenUIPauseMenuTest, AHostedSessionShowsItsCodeAboveTheNetplayNote)
{
  OpenMenu();
  StateSeams::ScopedControls controls;
  controls.netplay_active = true;
  // Netplay alone shows no code. The code is then set within the same ImGui frame, which works
  // because each HeaderText call reads only the vertices it has added.
  EXPECT_EQ(HeaderText(ImGuiFullscreen::g_large_font, ImGuiFullscreen::UISecondaryColor), "");
  controls.hosted_session_code = 4321;
  // The globe icon, missing from the tests' font, is drawn as the fallback glyph.
  EXPECT_EQ(HeaderText(ImGuiFullscreen::g_large_font, ImGuiFullscreen::UISecondaryColor), "?Sessioncode4321");
  EXPECT_EQ(HeaderText(ImGuiFullscreen::g_medium_font, ImGuiFullscreen::UIDisabledColor),
            "SLUS-00001Netplay:thegamekeepsrunningwhilethismenuisopen.");
}

TEST_F(FullscreenUIPauseMenuTest, QuickGraphicsWritesTheBaseLayerAndAppliesAfterTheFrame)
{
  OpenMenu();
  Press("Quick Graphics");
  ASSERT_EQ(FullscreenUI::GetCurrentPauseSubmenu(), PauseSubmenuKind::QuickGraphics);

  // The software renderer has no resolution scale and no PGXP.
  g_settings.gpu_renderer = GPURenderer::Software;
  EXPECT_EQ(DisabledRows(), std::vector<std::string>({"Internal Resolution", "PGXP Geometry Correction"}));
  g_settings.gpu_renderer = GPURenderer::Vulkan;
  g_settings.gpu_resolution_scale = 2;
  EXPECT_EQ(DrawRows()["Internal Resolution"].right_text, "2x");

  Press("Internal Resolution");
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  ASSERT_EQ(UISeams::choice_dialog->options.size(), 8u);
  // The options count up from 1x, so index 1 is the 2x in force and index 2, picked below, is 3x.
  EXPECT_TRUE(UISeams::choice_dialog->options[1].second);
  // Clears the earlier calls, so the one entry expected below can only come from this choice.
  m_machine.apply_settings_calls.clear();
  UISeams::choice_dialog->callback(2, "3x", false);
  // The base layer is written at once, inside the callback, while the settings are applied only in
  // the next frame.
  EXPECT_EQ(Host::GetBaseIntSettingValue("GPU", "ResolutionScale", 0), 3);
  Frame();
  EXPECT_EQ(m_machine.apply_settings_calls, std::vector<bool>({false}));
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::PauseMenu);

  // The toggles flip the base layer's own value whatever the value in force (the game's file may override it).
  const struct
  {
    const char* row;
    const char* key;
    void (*set_effective)(bool value);
  } toggles[] = {
      {"Widescreen Rendering", "WidescreenHack", [](bool value) { g_settings.gpu_widescreen_hack = value; }},
      {"PGXP Geometry Correction", "PGXPEnable", [](bool value) { g_settings.gpu_pgxp_enable = value; }},
  };
  for (const auto& t : toggles)
  {
    // The overridden round is the telling one: the base value is false, the value in force is true
    // and the row reads "On". Flipping the base value writes true, whereas flipping the value in
    // force would write false.
    for (const bool overridden : {false, true})
    {
      // The round before left the base value true, so it has to be put back to false for the
      // expected result to be the same in both rounds.
      m_base_settings.SetBoolValue("GPU", t.key, false);
      t.set_effective(overridden);
      EXPECT_EQ(DrawRows()[t.row].right_text, overridden ? "On" : "Off") << t.row;
      m_machine.apply_settings_calls.clear();
      Press(t.row);
      EXPECT_TRUE(Host::GetBaseBoolSettingValue("GPU", t.key, false)) << t.row << " " << overridden;
      EXPECT_EQ(m_machine.apply_settings_calls, std::vector<bool>({false})) << t.row;
    }
  }
}

TEST_F(FullscreenUIPauseMenuTest, ToggleAnalogPressesAndReleasesTheAnalogButtonOfEveryPadThatHasOne)
{
  // Slots 0 and 4 hold analog pads with a digital one between them, so a loop that stopped at the
  // first match or at the first pad without the button would miss the pad in slot 4.
  RecordingController analog(ControllerType::AnalogController, 0);
  RecordingController digital(ControllerType::DigitalController, 1);
  RecordingController second_analog(ControllerType::AnalogController, 4);
  PauseMenuSeams::game->controllers[0] = &analog;
  PauseMenuSeams::game->controllers[1] = &digital;
  PauseMenuSeams::game->controllers[4] = &second_analog;
  OpenMenu();

  Press("Toggle Analog");
  const std::optional<u32> row = Controller::GetBindIndex(ControllerType::AnalogController, "Analog");
  ASSERT_TRUE(row.has_value());
  // GetBindIndex gives a position in the controller's binding table. The number that SetBindState
  // receives is the bind_index stored at that position, and the two need not be equal.
  const u32 bind = Controller::GetControllerInfo(ControllerType::AnalogController)->bindings[row.value()].bind_index;
  const std::vector<std::pair<u32, float>> expected = {{bind, 1.0f}, {bind, 0.0f}};
  EXPECT_EQ(analog.binds, expected);
  EXPECT_EQ(second_analog.binds, expected);
  EXPECT_TRUE(digital.binds.empty());
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::None);
}

TEST_F(FullscreenUIPauseMenuTest, ABusyMemoryCardIsWarnedAboutBeforeEachGuardedAction)
{
  const struct
  {
    const char* name;
    // The pad of steps takes the fixture as a pointer, because these lambdas capture nothing.
    // Press is public for this reason: a derived test class may not call a protected member
    // through a base pointer.
    std::function<void(FullscreenUIPauseMenuTest*)> act;
    const char* action;
  } cases[] = {
      {"reset",
       [](FullscreenUIPauseMenuTest* t)
       {
         t->Press("Close Game");
         t->Press("Reset System");
       },
       "reset"},
      {"exit and save",
       [](FullscreenUIPauseMenuTest* t)
       {
         t->Press("Close Game");
         t->Press("Exit And Save State");
       },
       "shut down"},
      {"exit",
       [](FullscreenUIPauseMenuTest* t)
       {
         t->Press("Close Game");
         t->Press("Exit Without Saving");
       },
       "shut down"},
      {"disc from file", [](FullscreenUIPauseMenuTest* t) { t->Press("Change Disc"); }, "change disc"},
      {"sub-image",
       [](FullscreenUIPauseMenuTest* t)
       {
         PauseMenuSeams::game->sub_images = {"Disc 1", "Disc 2"};
         t->Press("Change Disc");
         ASSERT_TRUE(UISeams::choice_dialog.has_value());
         // Option 0 is "From File...", so option 2 is the second sub-image, "Disc 2".
         UISeams::choice_dialog->callback(2, "Disc 2", true);
       },
       "change disc"},
  };

  for (const bool busy : {true, false})
  {
    for (const auto& c : cases)
    {
      SCOPED_TRACE(fmt::format("{} busy={}", c.name, busy));
      // The seams are shared by all ten rounds, so every recorder that is checked below is emptied
      // first; a leftover entry would count as this round's action.
      PauseMenuSeams::game->saving_memory_cards = busy;
      // The sub-image case fills this list. If it stayed filled, the "disc from file" case of the
      // second pass would get a choice dialog in place of the file selector.
      PauseMenuSeams::game->sub_images.clear();
      PauseMenuSeams::confirm.reset();
      PauseMenuSeams::resets = 0;
      PauseMenuSeams::shutdowns.clear();
      PauseMenuSeams::switched_sub_images.clear();
      UISeams::file_selector.reset();
      OpenMenu();
      c.act(this);
      // The sub-image case calls its dialog callback after its last frame, so what that callback
      // posts needs this one to run.
      Frame();

      if (!busy)
      {
        // No question: the action goes ahead.
        EXPECT_FALSE(PauseMenuSeams::confirm.has_value());
        // Each case reaches a different recorder, so one of the four is enough: a reset, a
        // shutdown, an open file selector or a switched sub-image.
        const bool acted = PauseMenuSeams::resets == 1 || PauseMenuSeams::shutdowns.size() == 1 ||
                           UISeams::file_selector.has_value() || PauseMenuSeams::switched_sub_images.size() == 1;
        EXPECT_TRUE(acted);
        // The file case leaves its selector open and the recording seams leave the menu up, so
        // both are closed before the next round calls OpenMenu.
        ImGuiFullscreen::CloseFileSelector();
        FullscreenUI::ReturnToMainWindow();
        Frame();
        continue;
      }

      ASSERT_TRUE(PauseMenuSeams::confirm.has_value());
      const PauseMenuSeams::Confirm& confirm = PauseMenuSeams::confirm.value();
      EXPECT_NE(confirm.title.find("Memory Card Busy"), std::string::npos);
      // The action's words are fitted into the sentence: for "change disc" it must read
      // "Continuing to change disc may IRREVERSIBLY DESTROY". Searching for a part leaves room for
      // other text around it.
      EXPECT_NE(confirm.message.find(fmt::format("Continuing to {} may IRREVERSIBLY DESTROY", c.action)),
                std::string::npos)
          << confirm.message;
      EXPECT_NE(confirm.message.find(fmt::format("\n\nDo you want to {} anyway?", c.action)), std::string::npos);
      EXPECT_NE(confirm.yes.find(fmt::format("Yes, {} now and risk memory card corruption.", c.action)),
                std::string::npos);
      EXPECT_NE(confirm.no.find("No, resume the game."), std::string::npos);

      // "No" resumes the game and nothing happened.
      confirm.callback(false);
      // The answer is given by calling the recorded callback directly, which does not go through
      // the dialog, so the dialog is closed by hand.
      ImGuiFullscreen::CloseMessageDialog();
      Frame();
      EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::None);
      EXPECT_EQ(m_machine.state, State::Running);
      EXPECT_EQ(PauseMenuSeams::resets, 0);
      EXPECT_TRUE(PauseMenuSeams::shutdowns.empty());
      EXPECT_TRUE(PauseMenuSeams::switched_sub_images.empty());
      EXPECT_FALSE(UISeams::file_selector.has_value());
    }
  }
}

TEST_F(FullscreenUIPauseMenuTest, TheCheatListSwitchesCodesWhileItStaysOpen)
{
  m_base_settings.SetBoolValue("Console", "EnableCheats", true);
  // The game seam keeps only a pointer to this list, so the list has to stay alive for as long as
  // the menu may read it.
  CheatList cheats;
  for (const char* name : {"Infinite Health", "Moon Jump"})
  {
    CheatCode code;
    code.description = name;
    code.activation = CheatCode::Activation::EndFrame;
    cheats.AddCode(std::move(code));
  }
  PauseMenuSeams::game->database_cheat_list = &cheats;
  OpenMenu();

  Press("Cheat List");
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  EXPECT_EQ(UISeams::choice_dialog->options,
            (std::vector<std::pair<std::string, bool>>{{"Infinite Health", false}, {"Moon Jump", false}}));
  // While the list is open the pause menu is not the current window; it comes back only when the
  // list is closed.
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::None);
  // Two codes are switched on in a row without reopening the dialog, and the option index is also
  // the index of the code.
  UISeams::choice_dialog->callback(0, "Infinite Health", true);
  UISeams::choice_dialog->callback(1, "Moon Jump", true);
  Frame();
  EXPECT_EQ(PauseMenuSeams::cheat_states, (std::vector<std::pair<u32, bool>>{{0, true}, {1, true}}));
  EXPECT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());

  // Closed: back to the pause menu.
  UISeams::choice_dialog->callback(-1, "", false);
  ImGuiFullscreen::CloseChoiceDialog();
  Frame();
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::PauseMenu);
}

TEST_F(FullscreenUIPauseMenuTest, WithoutCheatsAMessageNamesTheGameAndThePauseMenuReturns)
{
  m_base_settings.SetBoolValue("Console", "EnableCheats", true);
  OpenMenu();
  // Created after the menu is open, so the single message expected below is the one that pressing
  // the row causes.
  LinkSeams::OSDRecorder osd;
  Press("Cheat List");
  EXPECT_FALSE(UISeams::choice_dialog.has_value());
  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(osd.messages[0].key, "load_cheat_list");
  EXPECT_EQ(osd.messages[0].text, "No cheats found for Quest.");
  EXPECT_FLOAT_EQ(osd.messages[0].duration, 10.0f);
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::PauseMenu);
}

TEST_F(FullscreenUIPauseMenuTest, ChangingTheDiscFromSubImagesOrAFile)
{
  PauseMenuSeams::game->sub_images = {"Disc 1", "Disc 2"};
  // Sub-image 1 is option 2 in the dialog, because "From File..." takes option 0; that is why
  // "Disc 2" is the one marked.
  PauseMenuSeams::game->sub_image_index = 1;
  OpenMenu();

  // The current image is marked; cancelling returns to the pause menu.
  Press("Change Disc");
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  EXPECT_EQ(UISeams::choice_dialog->options,
            (std::vector<std::pair<std::string, bool>>{{"From File...", false}, {"Disc 1", false}, {"Disc 2", true}}));
  UISeams::choice_dialog->callback(-1, "", false);
  Frame();
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::PauseMenu);

  // A sub-image is switched to after the frame, and the pause menu returns.
  Press("Change Disc");
  UISeams::choice_dialog->callback(1, "Disc 1", true);
  Frame();
  // Option 1 less the "From File..." entry gives sub-image 0.
  EXPECT_EQ(PauseMenuSeams::switched_sub_images, std::vector<u32>({0}));
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::PauseMenu);

  // From a file: the selector starts in the disc's folder; a file that is no disc image is refused with a toast.
  Press("Change Disc");
  UISeams::choice_dialog->callback(0, "From File...", false);
  Frame();
  ASSERT_TRUE(UISeams::file_selector.has_value());
  EXPECT_FALSE(UISeams::file_selector->select_directory);
  // Emptied so that the count of one covers only the refusal of the text file.
  UISeams::toasts.clear();
  UISeams::file_selector->callback("/games/readme.txt");
  Frame();
  ASSERT_EQ(UISeams::toasts.size(), 1u);
  EXPECT_EQ(UISeams::toasts[0].message, "readme.txt is not a valid disc image.");
  EXPECT_FLOAT_EQ(UISeams::toasts[0].duration, 10.0f);
  EXPECT_TRUE(PauseMenuSeams::inserted_media.empty());
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::PauseMenu);

  // A disc image is inserted after the frame.
  PauseMenuSeams::game->sub_images.clear();
  // With no sub-images and no disc set there is nothing to choose between, so the file selector
  // opens straight away.
  Press("Change Disc");
  ASSERT_TRUE(UISeams::file_selector.has_value());
  UISeams::file_selector->callback("/games/other.cue");
  Frame();
  EXPECT_EQ(PauseMenuSeams::inserted_media, std::vector<std::string>({"/games/other.cue"}));
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::PauseMenu);
}

TEST_F(FullscreenUIPauseMenuTest, TheDiscSetDialogMarksTheRunningDiscAndLeavesThePauseMenu)
{
  GameDatabase::Entry dbentry;
  dbentry.disc_set_serials = {"SLUS-00001", "SLUS-00002"};
  // The game holds a pointer to this local entry, whose serials make the running disc part of a
  // set of two.
  m_controls.game->entry = &dbentry;
  {
    std::vector<GameList::Entry> entries(2);
    entries[0].path = "/games/quest.cue";
    entries[0].serial = "SLUS-00001";
    entries[0].title = "Quest (Disc 1)";
    entries[1].path = "/games/quest2.cue";
    entries[1].serial = "SLUS-00002";
    entries[1].title = "Quest (Disc 2)";
    // The lock is held while the list is replaced and released at the end of this block, before
    // any menu code runs.
    const auto lock = GameList::GetLock();
    GameList::Internal::ReplaceEntryList(std::move(entries));
  }

  // Cancelling closes the pause menu and resumes the game.
  OpenMenu();
  Press("Change Disc");
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  EXPECT_EQ(UISeams::choice_dialog->options,
            (std::vector<std::pair<std::string, bool>>{
                {"From File...", false}, {"Quest (Disc 1)", true}, {"Quest (Disc 2)", false}}));
  // Unlike the sub-image dialog, where a cancel returns to the pause menu, a cancel here ends in
  // the running game.
  UISeams::choice_dialog->callback(-1, "", false);
  Frame();
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::None);
  EXPECT_EQ(m_machine.state, State::Running);
  EXPECT_TRUE(PauseMenuSeams::inserted_media.empty());

  // A disc is inserted after the frame, and the game resumes.
  OpenMenu();
  Press("Change Disc");
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  UISeams::choice_dialog->callback(2, "Quest (Disc 2)", true);
  Frame();
  // Option 2 is the second disc of the set, after "From File..." and Disc 1, and its path comes
  // from the game list entry.
  EXPECT_EQ(PauseMenuSeams::inserted_media, std::vector<std::string>({"/games/quest2.cue"}));
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::None);
  EXPECT_EQ(m_machine.state, State::Running);

  // The game list is shared by the whole test program, so the two entries are taken out again
  // under the lock.
  const auto lock = GameList::GetLock();
  GameList::TakeEntryList();
}

TEST_F(FullscreenUIPauseMenuTest, ResumeAndFastForwardCloseTheMenu)
{
  OpenMenu();
  Press("Resume Game");
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::None);
  EXPECT_EQ(m_machine.state, State::Running);

  OpenMenu();
  // Emptied so that the single true below comes from this press, which turns fast forward on.
  HotkeySeams::fast_forward.clear();
  Press("Toggle Fast Forward");
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::None);
  EXPECT_EQ(HotkeySeams::fast_forward, std::vector<bool>({true}));

  OpenMenu();
  Press("Save Screenshot");
  // The count shows that exactly one screenshot was asked for, and the menu is closed once the row
  // has been used.
  EXPECT_EQ(PauseMenuSeams::screenshots, 1);
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::None);
}
} // namespace
