// The full-screen UI's frame driver: initialisation, the window and pause state machine, work posted while a frame is
// drawn, the rewind and achievements openers, the capture time-out, the footer help and the themes.

#include "common/small_string.h"

#include "core/ui/fullscreen_ui_private.h"

#include "../seams/state_seams.h"
#include "../seams/system_seams.h"
#include "fullscreen_ui_fixture.h"
#include "support/log_recorder.h"
#include "support/osd_recorder.h"

#include <algorithm>

namespace
{
using FullscreenUI::MainWindowKind;
using System::State;

TEST_F(FullscreenUITest, RenderWhileNotInitialisedDrawsAndCommitsNothing)
{
  StartFakeDevice();
  // The first pass covers a UI that was never initialised, the second one that was initialised and
  // shut down again.
  for (int pass = 0; pass < 2; pass++)
  {
    if (pass == 1)
    {
      ASSERT_TRUE(FullscreenUI::Initialize());
      FullscreenUI::Shutdown();
    }
    ASSERT_FALSE(FullscreenUI::IsInitialized());

    // What the UI manager draws by itself in a frame, then the same frame with Render.
    ImGui::Render();
    ImGuiManager::NewFrame();
    ImGui::Render();
    // The UI manager may draw something of its own, so the check below compares with this count
    // and not with zero.
    const int baseline = ImGui::GetDrawData()->TotalVtxCount;
    ImGuiManager::NewFrame();
    // Leaves a change waiting while the UI is down. Render must not commit it, and it must not get
    // lost either.
    FullscreenUI::SetSettingsChanged(Host::Internal::GetBaseSettingsLayer());
    FullscreenUI::Render();
    ImGui::Render();
    EXPECT_EQ(ImGui::GetDrawData()->TotalVtxCount, baseline) << "pass " << pass;
    ImGuiManager::NewFrame();
    EXPECT_TRUE(m_machine.apply_settings_calls.empty()) << "pass " << pass;
    EXPECT_FALSE(FullscreenUI::HasActiveWindow());
  }

  // The change still pending is committed by the first frame of a UI that is up.
  ASSERT_TRUE(FullscreenUI::Initialize());
  Frame();
  // The change was flagged in both passes, yet there is one apply: the flag marks that something
  // changed and does not count how often.
  EXPECT_EQ(m_machine.apply_settings_calls, std::vector<bool>({false}));
}

TEST_F(FullscreenUITest, AShutdownEndsTheToastAndAnInitialisationAfterItHasFonts)
{
  ASSERT_TRUE(StartUI());
  // Ten seconds is longer than the test lets pass, so the toast cannot simply have run out before
  // the shutdown.
  ImGuiFullscreen::ShowToast({}, "Left behind.", 10.0f);
  FullscreenUI::Shutdown();
  // The font pointers are borrowed from the UI manager, so the shutdown clears them and the next
  // initialisation has to fetch them again.
  EXPECT_EQ(ImGuiFullscreen::g_medium_font, nullptr);

  ASSERT_TRUE(FullscreenUI::Initialize());
  EXPECT_EQ(ImGuiFullscreen::g_medium_font, ImGuiManager::GetMediumFont());
  EXPECT_EQ(ImGuiFullscreen::g_large_font, ImGuiManager::GetLargeFont());
  EXPECT_NE(ImGuiFullscreen::g_large_font, nullptr);
  // Counts the vertices of one full UI frame. The first Render and NewFrame finish the frame
  // already under way, so nothing drawn into it is counted, and the last NewFrame leaves a frame
  // open as callers expect.
  const auto drawn = []()
  {
    ImGui::Render();
    ImGuiManager::NewFrame();
    FullscreenUI::Render();
    ImGui::Render();
    const int count = ImGui::GetDrawData()->TotalVtxCount;
    ImGuiManager::NewFrame();
    return count;
  };
  const int without_toast = drawn();
  // A toast shown now is drawn with the fonts.
  ImGuiFullscreen::ShowToast({}, "Shown.", 10.0f);
  AdvanceSeconds(0.5); // past the fade-in
  EXPECT_GT(drawn(), without_toast);
}

TEST_F(FullscreenUITest, WithoutThePlaceholderInitialisationFailsUntilShutdown)
{
  // Removed before the device and the UI start, so the very first initialisation runs into the
  // missing file.
  std::filesystem::remove(EmuFolders::Resources + "/images/placeholder.png");
  StartFakeDevice();
  ScopedLogRecorder log;
  EXPECT_FALSE(FullscreenUI::Initialize());
  EXPECT_TRUE(log.Find("Missing placeholder texture 'images/placeholder.png', cannot continue").has_value());

  // A second call does not try again: no second load, no second report.
  ScopedLogRecorder second;
  // The failure is remembered. Without that, each caller that initialises the UI on demand would
  // load and log again.
  EXPECT_FALSE(FullscreenUI::Initialize());
  EXPECT_TRUE(second.GetMessages().empty());

  // Shutdown also clears the remembered failure; putting the file back would not be enough by
  // itself.
  FullscreenUI::Shutdown();
  RGBA8Image placeholder(4, 4);
  ASSERT_TRUE(placeholder.SaveToFile((EmuFolders::Resources + "/images/placeholder.png").c_str(), 100));
  EXPECT_TRUE(FullscreenUI::Initialize());
}

TEST_F(FullscreenUITest, InitialisationRunsOnTheDeviceThreadAndPicksTheWindow)
{
  StartFakeDevice();
  StartDeviceThread();

  ASSERT_TRUE(FullscreenUI::Initialize());
  // Initialize is called from the test's thread but does its work on the device thread, where the
  // library has to be set up.
  EXPECT_EQ(UISeams::library_initialize_thread, m_device_thread->GetId());
  // With no system there is nothing to show behind the UI, so it starts on the landing window.
  // With a running system, as below, it starts with no window and leaves the game visible.
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::Landing);
  EXPECT_TRUE(FullscreenUI::HasActiveWindow());
  FullscreenUI::Shutdown();

  SetSystem(State::Running);
  ASSERT_TRUE(FullscreenUI::Initialize());
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::None);
  EXPECT_FALSE(FullscreenUI::HasActiveWindow());
}

struct PauseCase
{
  const char* name;
  State start;
  // The pause requests in the order they are made: true pauses, false resumes. Empty means that
  // the menu must leave the system alone.
  std::vector<bool> expected_pauses;
  State end;
};

TEST_F(FullscreenUITest, ThePauseMenuResumesOnlyWhatItPaused)
{
  // No explicit initialisation is needed here: opening the pause menu brings the UI up when it is
  // not up yet.
  StartFakeDevice();
  const PauseCase cases[] = {
      {"running", State::Running, {true, false}, State::Running},
      {"already paused", State::Paused, {}, State::Paused},
  };
  for (const PauseCase& c : cases)
  {
    SetSystem(c.start);
    // The list is shared by both cases, so the requests of the first must not count for the
    // second.
    HotkeySeams::pauses.clear();
    FullscreenUI::OpenPauseMenu();
    EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::PauseMenu) << c.name;
    EXPECT_EQ(m_machine.state, State::Paused) << c.name;
    Frame();
    FullscreenUI::ClosePauseMenu();
    EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::None) << c.name;
    // From a running system, opening posts true and closing posts false. An already paused one
    // gets neither, so a pause the user made outlives the menu.
    EXPECT_EQ(HotkeySeams::pauses, c.expected_pauses) << c.name;
    EXPECT_EQ(m_machine.state, c.end) << c.name;
  }
}

TEST_F(FullscreenUITest, ResumingFromOutsideClosesThePauseMenuOnce)
{
  StartFakeDevice();
  SetSystem(State::Running);
  FullscreenUI::OpenPauseMenu();
  // The system resumes by itself (a hotkey): the hook closes the menu, which finds it running and posts nothing.
  HotkeySeams::on_pause(false);
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::None);
  // Just the request from opening the menu. A second entry would mean that closing it had asked
  // for a resume that had already happened.
  EXPECT_EQ(HotkeySeams::pauses, std::vector<bool>({true}));
}

TEST_F(FullscreenUITest, ThePauseMenuNeverOpensOverAnotherWindow)
{
  // The UI starts before the system is set to running, which is why it shows the landing window
  // and not the game view.
  ASSERT_TRUE(StartUI());
  SetSystem(State::Running);
  // The landing window of a UI without a system; the game list and the others are the same to the opener.
  ASSERT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::Landing);
  FullscreenUI::OpenPauseMenu();
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::Landing);
  // The refused opener must not pause either: with no menu to close, nothing would resume the
  // system again.
  EXPECT_TRUE(HotkeySeams::pauses.empty());
  EXPECT_EQ(m_machine.state, State::Running);
}

TEST_F(FullscreenUITest, AWindowOpenedFromThePauseMenuReturnsToItStillPaused)
{
  StartFakeDevice();
  SetSystem(State::Running);
  FullscreenUI::OpenPauseMenu();
  // The achievements window opened from the pause menu, as the pause menu opens it.
  FullscreenUI::ReturnToPreviousWindow();
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::PauseMenu);
  EXPECT_EQ(m_machine.state, State::Paused);
  EXPECT_EQ(HotkeySeams::pauses, std::vector<bool>({true}));

  // Without the pause menu the way back is the game view, resumed.
  FullscreenUI::ClosePauseMenu();
  // Pauses as a window does that is opened straight over the game, without the pause menu beneath
  // it.
  FullscreenUI::PauseForMenuOpen(false);
  EXPECT_EQ(m_machine.state, State::Paused);
  FullscreenUI::ReturnToPreviousWindow();
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::None);
  EXPECT_EQ(m_machine.state, State::Running);
  // In order: the menu opens, the menu closes, the second pause, and the resume on the way back.
  // The first return, to the pause menu, adds nothing.
  EXPECT_EQ(HotkeySeams::pauses, std::vector<bool>({true, false, true, false}));
}

TEST_F(FullscreenUITest, DestroyingTheSystemShowsTheLandingWindowAndForgetsThePause)
{
  StartFakeDevice();
  // Paused before the menu opens, so the UI notes that the pause was not its own. That note is
  // what the destruction has to clear.
  SetSystem(State::Paused);
  FullscreenUI::OpenPauseMenu();
  SetSystem(State::Shutdown);
  FullscreenUI::OnSystemDestroyed();
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::Landing);

  // With both flags clear, the way back from a window over a paused system is the game view, and the menu resumes
  // the system as one that it paused itself.
  SetSystem(State::Paused);
  FullscreenUI::ReturnToPreviousWindow();
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::None);
  // One resume and nothing before it, since opening the menu over a paused system posts nothing.
  // If the old note were still set, the system would stay paused and the list would be empty.
  EXPECT_EQ(HotkeySeams::pauses, std::vector<bool>({false}));
}

// A message box whose first button closes the pause menu: its callback runs inside the UI frame, as a menu row's
// action does.
void OpenResumeDialog()
{
  // Opened over the menu, the dialog shows the focus on its first row, as a menu does when it opens.
  ImGuiFullscreen::OpenConfirmMessageDialog(
      "Paused", "Resume?",
      [](bool yes)
      {
        // Answering \"Stay\" closes the dialog and leaves the menu and the pause as they are.
        if (yes)
          FullscreenUI::ClosePauseMenu();
      },
      "Resume Game", "Stay");
  FullscreenUITest::Frame();
  ImGuiFullscreen::ForceKeyNavEnabled();
}

TEST_F(FullscreenUITest, WorkPostedInsideAFrameRunsOnceAfterIt)
{
  StartFakeDevice();
  SetSystem(State::Running);
  FullscreenUI::OpenPauseMenu();
  OpenResumeDialog();
  Frame();
  Frame();
  // Drops the pause posted when the menu opened, leaving the list to the dialog's button.
  HotkeySeams::pauses.clear();
  PressPad(GenericInputBinding::Cross);
  // Several frames, so that posted work which was not removed from the queue would run a second
  // time and be recorded.
  for (int i = 0; i < 3; i++)
    Frame();
  // PlayPause checks that the request did not run inside the frame.
  EXPECT_EQ(HotkeySeams::pauses, std::vector<bool>({false}));
  EXPECT_EQ(m_machine.state, State::Running);
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::None);
}

TEST_F(FullscreenUITest, ClosingOverAPausedSystemPresentsTwiceAfterTheFrame)
{
  StartFakeDevice();
  // Over a system that was paused already, closing the menu has nothing to resume. The screen
  // would keep showing the menu, so it is redrawn instead.
  SetSystem(State::Paused);
  FullscreenUI::OpenPauseMenu();
  OpenResumeDialog();
  Frame();
  Frame();

  // The button is activated inside one of these frames; its two redraws wait for the end of that frame's present.
  // A nested Render would abort the program.
  m_fake_device->calls.clear();
  UISeams::render_calls = 0;
  PressPad(GenericInputBinding::Cross);
  Frame();
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::None);
  // Three ordinary frames, two from PressPad and one from Frame, plus the two redraws.
  EXPECT_EQ(CountPresents(), 3 + 2);
  EXPECT_EQ(UISeams::render_calls, 3 + 2);
  EXPECT_TRUE(HotkeySeams::pauses.empty());
  EXPECT_EQ(m_machine.state, State::Paused);
}

TEST_F(FullscreenUITest, OutsideAFrameWorkRunsAtOnce)
{
  StartFakeDevice();
  SetSystem(State::Paused);
  FullscreenUI::OpenPauseMenu();
  m_fake_device->calls.clear();
  // Called between frames, so there is no frame end to wait for: both presents are counted without
  // a call to Frame().
  FullscreenUI::FixStateIfPaused();
  // The same two redraws as after closing the menu over a paused system.
  EXPECT_EQ(CountPresents(), 2);
}

struct RewindCase
{
  const char* name;
  bool rewind_enable;
  bool netplay;
  bool hardcore;
  const char* toast;
};

// Each refusal shows one toast and does nothing else. In the cases after the first, rewind is on,
// so each gets past the check before it and meets its own reason.
TEST_F(FullscreenUITest, TheRewindTimelineSaysWhyItCannotOpen)
{
  StartFakeDevice();
  const RewindCase cases[] = {
      {"off", false, false, false, "Rewind is not enabled. Turn it on in Settings > Emulation."},
      {"netplay", true, true, false, "The rewind timeline is not available during netplay or in hardcore mode."},
      {"hardcore", true, false, true, "The rewind timeline is not available during netplay or in hardcore mode."},
      {"no snapshots", true, false, false, "No rewind snapshots have been saved yet."},
  };
  // A refused opener must leave a running system running and a paused one paused, so each reason
  // is tried from both states.
  for (const State start : {State::Running, State::Paused})
  {
    for (const RewindCase& c : cases)
    {
      SetSystem(start);
      g_settings.rewind_enable = c.rewind_enable;
      // Made anew for each case, so one case's netplay or hardcore flag does not reach the next.
      StateSeams::ScopedControls netplay;
      netplay.netplay_active = c.netplay;
      SystemSeams::ScopedControls achievements;
      achievements.hardcore_mode_active = c.hardcore;
      UISeams::toasts.clear();
      HotkeySeams::pauses.clear();
      FullscreenUI::OpenRewindTimeline();
      ASSERT_EQ(UISeams::toasts.size(), 1u) << c.name;
      EXPECT_EQ(UISeams::toasts[0].title, "") << c.name;
      EXPECT_EQ(UISeams::toasts[0].message, c.toast) << c.name;
      EXPECT_EQ(UISeams::toasts[0].duration, 10.0f) << c.name;
      EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::None) << c.name;
      // The checks come before the pause, so there is not even a short pause followed by a resume.
      EXPECT_TRUE(HotkeySeams::pauses.empty()) << c.name;
      EXPECT_EQ(m_machine.state, start) << c.name;
    }
  }
}

TEST_F(FullscreenUITest, TheAchievementsWindowsSayWhenAchievementsAreOff)
{
  StartFakeDevice();
  SetSystem(State::Running);
  ScopedOSDRecorder osd;
  FullscreenUI::OpenAchievementsWindow();
  FullscreenUI::OpenLeaderboardsWindow();
  const std::vector<ScopedOSDRecorder::Message> messages = osd.GetMessages();
  ASSERT_EQ(messages.size(), 2u);
  // Both messages use the same key; the text is what tells the two windows apart.
  EXPECT_EQ(messages[0].key, "achievements_disabled");
  EXPECT_EQ(messages[0].text, "Achievements are not enabled.");
  EXPECT_EQ(messages[0].duration, 5.0f);
  EXPECT_EQ(messages[1].key, "achievements_disabled");
  EXPECT_EQ(messages[1].text, "Leaderboards are not enabled.");
  // The refusal comes before the UI is brought up, so with achievements off these calls do not
  // initialise it.
  EXPECT_FALSE(FullscreenUI::IsInitialized());
  EXPECT_TRUE(HotkeySeams::pauses.empty());
}

TEST_F(FullscreenUITest, AnUntouchedCaptureEndsAfterFiveSeconds)
{
  ASSERT_TRUE(StartUI());
  FullscreenUI::BeginInputBinding(&m_base_settings, InputBindingInfo::Type::Button, "Pad1", "Cross", "Cross");
  ASSERT_TRUE(InputManager::HasHook());
  // A capture counts as an open dialog, although no dialog window of the library was opened for
  // it.
  EXPECT_TRUE(FullscreenUI::AreAnyDialogsOpen());

  AdvanceSeconds(4.99);
  Frame();
  EXPECT_TRUE(FullscreenUI::IsInputBindingActive());
  EXPECT_TRUE(InputManager::HasHook());

  // 4.99 + 0.01 reaches the five seconds, and the next frame ends the capture.
  AdvanceSeconds(0.01);
  Frame();
  EXPECT_FALSE(FullscreenUI::IsInputBindingActive());
  // The hook has to go together with the capture, or it would go on receiving input meant for the
  // UI.
  EXPECT_FALSE(InputManager::HasHook());
  EXPECT_FALSE(FullscreenUI::AreAnyDialogsOpen());
}

TEST_F(FullscreenUITest, TheFooterHelpFollowsTheInputSource)
{
  StartFakeDevice();
  SetSystem(State::Running);
  FullscreenUI::OpenPauseMenu();
  OpenResumeDialog();
  Frame();
  SmallString text;

  PressKey(ImGuiKey_DownArrow);
  // The flag picks the last word, Back when true and Cancel when false. The glyphs depend on the
  // device that was used last.
  FullscreenUI::GetStandardSelectionFooterText(text, true);
  EXPECT_EQ(text.view(), "\u23F5\u23F7 Change Selection    \u242E Select    \u242F Back");
  FullscreenUI::GetStandardSelectionFooterText(text, false);
  EXPECT_EQ(text.view(), "\u23F5\u23F7 Change Selection    \u242E Select    \u242F Cancel");

  // The first frame after a pad event already has the gamepad glyphs.
  PressPad(GenericInputBinding::DPadDown);
  FullscreenUI::GetStandardSelectionFooterText(text, true);
  EXPECT_EQ(text.view(), "\u227F Change Selection    \u21D3 Select    \u21D2 Back");

  ImGuiFullscreen::GetFileSelectorHelpText(text);
  EXPECT_EQ(text.view(), "\u227F Change Selection    \u21D1 Parent Directory    \u21D3 Select    \u21D2 Cancel");
  ImGuiFullscreen::GetInputDialogHelpText(text);
  EXPECT_EQ(text.view(), "\u243D Enter Value    \u21D3 Select    \u21D2 Cancel");
  ImGuiFullscreen::GetChoiceDialogHelpText(text);
  EXPECT_EQ(text.view(), "\u227F Change Selection    \u21D3 Select    \u21D2 Cancel");

  // A key press after pad input brings the keyboard glyphs back, so the choice is not fixed by the
  // first device used.
  PressKey(ImGuiKey_UpArrow);
  ImGuiFullscreen::GetFileSelectorHelpText(text);
  EXPECT_EQ(text.view(), "\u23F5\u23F7 Change Selection    \u242D Parent Directory    \u242E Select    \u242F Cancel");
}

TEST_F(FullscreenUITest, AThemeThatIsNotBuiltInLeavesTheColours)
{
  StartFakeDevice();
  FullscreenUI::ApplyThemeSetting("quellbrook-light");
  // A copy, so it keeps the light theme's colour whatever the next call does to the global.
  const ImVec4 light = ImGuiFullscreen::UIBackgroundColor;
  ScopedLogRecorder log;
  FullscreenUI::ApplyThemeSetting("nope");
  // Two messages from two levels: this one names the theme, the next the resource that the theme
  // is read from.
  EXPECT_TRUE(log.Find("Theme 'nope' could not be loaded.").has_value());
  EXPECT_TRUE(log.Find("Resource file 'themes/nope.ini' is not built into the core").has_value());
  EXPECT_EQ(ImGuiFullscreen::UIBackgroundColor.x, light.x);
  EXPECT_EQ(ImGuiFullscreen::UIBackgroundColor.y, light.y);
  EXPECT_EQ(ImGuiFullscreen::UIBackgroundColor.z, light.z);
}

// One frame of the UI over a backdrop of the theme's background colour, read back at the centre.
std::array<u8, 4> ReadBackgroundPixel()
{
  std::unique_ptr<GPUTexture> target =
      g_gpu_device->CreateTexture(FullscreenUITest::WIDTH, FullscreenUITest::HEIGHT, 1, 1, 1,
                                  GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  EXPECT_NE(target, nullptr);
  // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a value. The
  // empty result has alpha 0 and so never equals ExpectedColour, whose alpha is 255.
  if (!target)
    return {};

  // Goes on the background list, beneath the UI's windows. The colour is looked up now, so it is
  // that of the theme applied last.
  ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0.0f, 0.0f),
                                                ImVec2(FullscreenUITest::WIDTH, FullscreenUITest::HEIGHT),
                                                ImGui::GetColorU32(ImGuiFullscreen::UIBackgroundColor));
  FullscreenUI::Render();
  ImGui::Render();
  // Opaque black, so a backdrop that was not drawn reads back as black and not as leftovers in the
  // texture.
  g_gpu_device->ClearRenderTarget(target.get(), 0xFF000000u);
  g_gpu_device->SetRenderTarget(target.get());
  // Has to come before NewFrame, because ImGui's draw data is valid only until then.
  g_gpu_device->RenderImGui(ImGui::GetDrawData());
  ImGuiManager::NewFrame();

  std::unique_ptr<GPUDownloadTexture> dl = g_gpu_device->CreateDownloadTexture(1, 1, GPUTexture::Format::RGBA8);
  EXPECT_NE(dl, nullptr);
  if (!dl)
    return {};
  dl->CopyFromTexture(0, 0, target.get(), 640, 360, 1, 1, 0, 0, true);
  std::array<u8, 4> pixel = {};
  // A single RGBA8 pixel, so the row pitch is 4 bytes.
  EXPECT_TRUE(dl->ReadTexels(0, 0, 1, 1, pixel.data(), 4));
  return pixel;
}

std::array<u8, 4> ExpectedColour(const ImVec4& colour)
{
  // Adding 0.5 rounds to the nearest step, as ImGui does when it packs a colour: 0.5 becomes 127.5
  // + 0.5 = 128. Components must lie between 0 and 1, as nothing is clamped here.
  return {static_cast<u8>(colour.x * 255.0f + 0.5f), static_cast<u8>(colour.y * 255.0f + 0.5f),
          static_cast<u8>(colour.z * 255.0f + 0.5f), 255};
}

TEST_F(FullscreenUITest, AThemeChangesTheBackgroundOfTheNextFrameOnLavapipe)
{
  ScopedVulkanValidationWatcher watcher;
  ASSERT_TRUE(StartVulkanDevice());
  ASSERT_TRUE(FullscreenUI::Initialize());

  FullscreenUI::ApplyThemeSetting("quellbrook-light");
  const std::array<u8, 4> light = ReadBackgroundPixel();
  // Checked before the next theme is applied, because UIBackgroundColor is a global that the next
  // call overwrites.
  EXPECT_EQ(light, ExpectedColour(ImGuiFullscreen::UIBackgroundColor));

  FullscreenUI::ApplyThemeSetting("quellbrook-dark");
  const std::array<u8, 4> dark = ReadBackgroundPixel();
  EXPECT_EQ(dark, ExpectedColour(ImGuiFullscreen::UIBackgroundColor));
  // Without this, two themes with the same background would pass, and so would a theme change that
  // had no effect.
  EXPECT_NE(light, dark);

  FullscreenUI::Shutdown();
  // Ends the ImGui frame that the last NewFrame in ReadBackgroundPixel left open.
  ImGui::Render();
}

TEST_F(FullscreenUITest, ConfigChangesCloseTheAchievementsWindowOnlyWhenAchievementsGoOff)
{
  StartFakeDevice();
  SetSystem(State::Running);
  ASSERT_TRUE(FullscreenUI::Initialize());
  Settings old_settings;
  old_settings.achievements_enabled = true;
  g_settings.achievements_enabled = true;
  // Old and new settings both have achievements on, so there is no change to react to.
  FullscreenUI::CheckForConfigChanges(old_settings);
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::None);

  // Whatever window shows that is not an achievements window stays.
  FullscreenUI::OpenPauseMenu();
  g_settings.achievements_enabled = false;
  // The old settings still say on while the current ones say off, which is the change that closes
  // an achievements window.
  FullscreenUI::CheckForConfigChanges(old_settings);
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::PauseMenu);
}

TEST(FullscreenUITime, PrintsTheLocalTimeInTheLocaleFormat)
{
  // Starts with text in it, to show that the result replaces the old content and is not appended.
  SmallString text("old");
  // 31,536,000 seconds, the start of 1971 in UTC. The expected text is made with localtime_r as
  // well, so the test holds in any time zone.
  const time_t t = 86400 * 365;
  FullscreenUI::TimeToPrintableString(text, t);
  struct tm lt = {};
  localtime_r(&t, &lt);
  char expected[256];
  const size_t len = std::strftime(expected, sizeof(expected), "%c", &lt);
  // strftime returns the length without the terminating null, or 0 when the text does not fit, so
  // the view covers exactly what was written.
  EXPECT_EQ(text.view(), std::string_view(expected, len));
}
} // namespace
