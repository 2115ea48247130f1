/*
 * Keeps the state of the full-screen UI and decides which window is shown over or instead of the
 * game. The functions that open a menu call Initialize first, so the UI starts on first use; they
 * then pause the system and choose a main window. Render draws that window and any dialogs once a
 * frame, and ClosePauseMenu resumes the system if the menu was what paused it. Work that must not
 * run in the middle of a frame is queued by DeferIfInsideFrame and run later by
 * RunWorkPostedDuringFrame.
 */
#include "core/ui/fullscreen_ui.h"

#include "common/assert.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/small_string.h"
#include "common/timer.h"

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/gpu_texture.h"
#include "util/imgui/imgui_fullscreen.h"
#include "util/imgui/imgui_manager.h"
#include "util/input/input_manager.h"
#include "util/translation.h"

#include "core/services/achievements.h"
#include "core/services/netplay.h"
#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui_private.h"
#include "core/ui/game_list.h"
#include "core/ui/rewind_timeline.h"

#include <fmt/format.h>
#include <imgui.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

LOG_CHANNEL(FullscreenUI);

// Both macros fix the translation context, so the ImGuiFullscreen functions at the end look up
// their text in the same place as the rest of the UI. FSUI_STR is for callers that need a string
// of their own, FSUI_VSTR for those that can use a view.
#define FSUI_STR(str) Host::TranslateToString("FullscreenUI", str)
#define FSUI_VSTR(str) Host::TranslateToStringView("FullscreenUI", str)

namespace FullscreenUI
{
namespace
{
struct State
{
  bool initialized = false;
  // Set by a failed start, so that later calls to Initialize give up at once instead of loading
  // everything again. Shutdown clears it.
  bool tried_to_initialize = false;
  MainWindowKind current_main_window = MainWindowKind::None;
  PauseSubmenuKind current_pause_submenu = PauseSubmenuKind::Main;
  // Tells ReturnToPreviousWindow whether a window was reached through the pause menu and should
  // lead back to it, or was opened straight from the game.
  bool pause_menu_was_open = false;
  // Whether the system was already paused before the menu opened. ClosePauseMenu then leaves it
  // paused, since the menu did not cause the pause.
  bool was_paused_on_quick_menu_open = false;
  bool about_window_open = false;

  std::vector<const HotkeyInfo*> hotkey_list_cache;

  std::shared_ptr<GPUTexture> app_icon_texture;
  std::shared_ptr<GPUTexture> fallback_disc_texture;
  std::shared_ptr<GPUTexture> fallback_exe_texture;
  std::shared_ptr<GPUTexture> fallback_psf_texture;
  std::shared_ptr<GPUTexture> fallback_playlist_texture;
  std::array<std::shared_ptr<GPUTexture>, 6> game_compatibility_textures;

  // Set while Render runs; work posted meanwhile waits in the queue for the end of the present.
  bool inside_frame = false;
  std::vector<std::function<void()>> work_after_frame;
};
} // namespace

static State s_state;

static void DestroyResources();
} // namespace FullscreenUI

bool FullscreenUI::Initialize()
{
  // The lambda writes this through a reference, so the call on the device thread has to finish
  // before the function returns.
  bool result = false;
  GPUDevice::CallOnDeviceThread(
      [&result]()
      {
        // Calling again after a successful start is cheap and reports success, which lets each
        // Open function call Initialize without asking first.
        if (s_state.initialized)
        {
          result = true;
          return;
        }
        if (s_state.tried_to_initialize)
          return;

        ApplyThemeSetting(Host::GetBaseStringSettingValue("Main", "FullscreenUITheme", "quellbrook-dark").c_str());
        ImGuiFullscreen::SetLayoutScaleMultiplier(Host::GetBaseFloatSettingValue("Main", "FullscreenUIScale", 1.0f));
        ImGuiFullscreen::UpdateLayoutScale();

        if (!ImGuiManager::AddFullscreenFontsIfMissing() || !ImGuiFullscreen::Initialize("images/placeholder.png"))
        {
          // Both steps are undone whichever of them failed, so nothing of a partial start stays
          // behind.
          DestroyResources();
          ImGuiFullscreen::Shutdown();
          s_state.tried_to_initialize = true;
          return;
        }
        // A shutdown dropped the widget library's fonts while the UI manager kept them.
        ImGuiFullscreen::SetFonts(ImGuiManager::GetStandardFont(), ImGuiManager::GetMediumFont(),
                                  ImGuiManager::GetLargeFont());

        s_state.app_icon_texture = ImGuiFullscreen::LoadTexture("images/quellbrook.png");
        s_state.fallback_disc_texture = ImGuiFullscreen::LoadTexture("fullscreenui/media-cdrom.png");
        s_state.fallback_exe_texture = ImGuiFullscreen::LoadTexture("fullscreenui/applications-system.png");
        s_state.fallback_psf_texture = ImGuiFullscreen::LoadTexture("fullscreenui/multimedia-player.png");
        s_state.fallback_playlist_texture = ImGuiFullscreen::LoadTexture("fullscreenui/address-book-new.png");
        for (u32 i = 0; i < s_state.game_compatibility_textures.size(); i++)
          s_state.game_compatibility_textures[i] =
              ImGuiFullscreen::LoadTexture(fmt::format("fullscreenui/star-{}.png", i));

        s_state.initialized = true;
        s_state.current_main_window = MainWindowKind::None;
        s_state.current_pause_submenu = PauseSubmenuKind::Main;
        s_state.pause_menu_was_open = false;
        s_state.was_paused_on_quick_menu_open = false;
        s_state.about_window_open = false;
        s_state.hotkey_list_cache = InputManager::GetHotkeyList();

        // With a system already running the UI stays out of sight until a menu is opened. Without
        // one there is no game to show, so the landing window comes up.
        if (!System::IsValid())
        {
          s_state.current_main_window = MainWindowKind::Landing;
          ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
        }

        ImGuiFullscreen::ForceKeyNavEnabled();
        result = true;
      });
  return result;
}

bool FullscreenUI::IsInitialized()
{
  return s_state.initialized;
}

// Dialogs are counted apart from the main window because they can be open on their own:
// OpenRewindTimeline, for one, leaves the main window at None.
bool FullscreenUI::HasActiveWindow()
{
  return s_state.initialized && (s_state.current_main_window != MainWindowKind::None || AreAnyDialogsOpen());
}

bool FullscreenUI::AreAnyDialogsOpen()
{
  return IsSaveStateSelectorOpen() || RewindTimeline::IsOpen() || s_state.about_window_open || IsInputBindingActive() ||
         ImGuiFullscreen::IsChoiceDialogOpen() || ImGuiFullscreen::IsFileSelectorOpen();
}

FullscreenUI::MainWindowKind FullscreenUI::GetCurrentMainWindow()
{
  return s_state.current_main_window;
}

FullscreenUI::PauseSubmenuKind FullscreenUI::GetCurrentPauseSubmenu()
{
  return s_state.current_pause_submenu;
}

// Acts only on the change from enabled to disabled, and only if one of the two windows that depend
// on achievements is showing. Going back a step keeps the pause menu if the window was opened from
// there.
void FullscreenUI::CheckForConfigChanges(const Settings& old_settings)
{
  if (!s_state.initialized)
    return;

  if ((s_state.current_main_window == MainWindowKind::Achievements ||
       s_state.current_main_window == MainWindowKind::Leaderboards) &&
      old_settings.achievements_enabled && !g_settings.achievements_enabled)
  {
    ReturnToPreviousWindow();
  }
}

// Whatever window was showing, the landing window included, gives way to the game that has just
// started.
void FullscreenUI::OnSystemStarted()
{
  if (!s_state.initialized)
    return;

  NetplayLobby::Close();
  s_state.current_main_window = MainWindowKind::None;
  ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
}

void FullscreenUI::OnSystemPaused() {}

// The timeline is checked first because it is open while the main window is None. Other windows,
// such as the settings, stay open when the system resumes.
void FullscreenUI::OnSystemResumed()
{
  if (RewindTimeline::IsOpen())
    RewindTimeline::Close();
  else if (s_state.current_main_window == MainWindowKind::PauseMenu)
    ClosePauseMenu();
}

// Resets the pause state directly instead of through ClosePauseMenu, which returns early without a
// valid system and would leave the flags of the ended session set.
void FullscreenUI::OnSystemDestroyed()
{
  if (!s_state.initialized)
    return;

  if (RewindTimeline::IsOpen())
    RewindTimeline::Close();
  s_state.pause_menu_was_open = false;
  s_state.was_paused_on_quick_menu_open = false;
  s_state.current_pause_submenu = PauseSubmenuKind::Main;
  s_state.current_main_window = MainWindowKind::Landing;
  ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
}

// Must run once for each opening from the game, before the main window changes. The state is read
// before the pause is posted; read afterwards, it could show the menu's own pause as one that was
// there already.
void FullscreenUI::PauseForMenuOpen(bool set_pause_menu_open)
{
  s_state.was_paused_on_quick_menu_open = (System::GetState() == System::State::Paused);
  if (!s_state.was_paused_on_quick_menu_open)
    Host::RunOnCPUThread([]() { System::PauseSystem(true); });

  // Only ever adds the flag: passing false leaves a true from an earlier pause menu in place, and
  // ClosePauseMenu or OnSystemDestroyed clears it.
  s_state.pause_menu_was_open |= set_pause_menu_open;
}

// Gets a changed UI onto the screen while the system is paused. A running system presents new
// frames anyway, so nothing is done for it.
void FullscreenUI::FixStateIfPaused()
{
  if (!System::IsValid() || System::GetState() == System::State::Running)
    return;

  // The menu's input must be taken now: no frame is emulated that would take it.
  if (ImGui::GetCurrentContext())
    ImGui::UpdateInputEvents(false);

  Host::RunOnCPUThread(
      []()
      {
        // The system may have been shut down between the posting of this work and its running, so
        // it is checked again.
        if (!System::IsValid())
          return;

        // Twice: the first frame after a change can still show the window it replaced.
        System::InvalidateDisplay();
        System::InvalidateDisplay();
      });
}

void FullscreenUI::OpenPauseMenu()
{
  // The order matters: Initialize runs only once there is a system to pause, and the window check
  // keeps a second request from recording the menu's own pause as an earlier one.
  if (!System::IsValid() || !Initialize() || s_state.current_main_window != MainWindowKind::None)
    return;

  PauseForMenuOpen(true);
  s_state.current_main_window = MainWindowKind::PauseMenu;
  s_state.current_pause_submenu = PauseSubmenuKind::Main;
  ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
  ImGuiFullscreen::ForceKeyNavEnabled();
  FixStateIfPaused();
}

// Resumes the system only if it is paused now and was not paused before the menu opened. If the
// user had paused the game first, the menu goes away and the game stays paused.
void FullscreenUI::ClosePauseMenu()
{
  if (!s_state.initialized || !System::IsValid())
    return;

  // Resuming calls back into here through OnSystemResumed while the pause menu is still current; that inner call
  // finds the system running, posts nothing and resets the same state.
  if (System::GetState() == System::State::Paused && !s_state.was_paused_on_quick_menu_open)
    Host::RunOnCPUThread([]() { System::PauseSystem(false); });

  s_state.current_main_window = MainWindowKind::None;
  s_state.current_pause_submenu = PauseSubmenuKind::Main;
  s_state.pause_menu_was_open = false;
  ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
  FixStateIfPaused();
}

// Every refusal comes before PauseForMenuOpen, so a request that is turned down never leaves the
// game paused with nothing open. It can be opened from the game or from the pause menu, but not
// over another main window.
void FullscreenUI::OpenRewindTimeline()
{
  if (!System::IsValid() || !Initialize() || RewindTimeline::IsOpen() ||
      (s_state.current_main_window != MainWindowKind::None && s_state.current_main_window != MainWindowKind::PauseMenu))
  {
    return;
  }

  if (!g_settings.rewind_enable)
  {
    ImGuiFullscreen::ShowToast(std::string(), FSUI_STR("Rewind is not enabled. Turn it on in Settings > Emulation."),
                               10.0f);
    return;
  }

  if (Netplay::IsActive() || Achievements::IsHardcoreModeActive())
  {
    ImGuiFullscreen::ShowToast(
        std::string(), FSUI_STR("The rewind timeline is not available during netplay or in hardcore mode."), 10.0f);
    return;
  }

  if (!RewindTimeline::Open())
  {
    ImGuiFullscreen::ShowToast(std::string(), FSUI_STR("No rewind snapshots have been saved yet."), 10.0f);
    return;
  }

  // From the pause menu the system is paused already. Calling PauseForMenuOpen again would record
  // that pause as the user's own, and closing would no longer resume the game.
  if (s_state.current_main_window != MainWindowKind::PauseMenu)
    PauseForMenuOpen(false);
  // The timeline is not a main window and keeps its own open state, so the pause menu has to be
  // taken off the screen here. pause_menu_was_open keeps its value.
  s_state.current_main_window = MainWindowKind::None;
  ImGuiFullscreen::ForceKeyNavEnabled();
  FixStateIfPaused();
}

void FullscreenUI::OpenAchievementsWindow()
{
  if (!Achievements::IsActive())
  {
    Host::AddKeyedOSDMessage("achievements_disabled", FSUI_STR("Achievements are not enabled."),
                             Host::OSD_INFO_DURATION);
    return;
  }

  if (!System::IsValid() || !Initialize())
    return;

  // The window's data is prepared only if the game has achievements, and before anything is
  // paused, so a failure costs no more than a toast.
  if (!Achievements::HasAchievements() || !Achievements::PrepareAchievementsWindow())
  {
    ImGuiFullscreen::ShowToast(std::string(), FSUI_STR("This game has no achievements."), 10.0f);
    return;
  }

  // Coming from the pause menu, the pause and its flags are already in place and must not be
  // recorded again. Otherwise false is passed, so that going back leads to the game and not to a
  // pause menu that was never open.
  if (s_state.current_main_window != MainWindowKind::PauseMenu)
  {
    PauseForMenuOpen(false);
    ImGuiFullscreen::ForceKeyNavEnabled();
  }

  s_state.current_main_window = MainWindowKind::Achievements;
  ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
  FixStateIfPaused();
}

// Follows the same steps as OpenAchievementsWindow: the checks first, then the pause unless the
// pause menu already holds it, then the window and a fresh focus.
void FullscreenUI::OpenLeaderboardsWindow()
{
  if (!Achievements::IsActive())
  {
    Host::AddKeyedOSDMessage("achievements_disabled", FSUI_STR("Leaderboards are not enabled."),
                             Host::OSD_INFO_DURATION);
    return;
  }

  if (!System::IsValid() || !Initialize())
    return;

  if (!Achievements::HasLeaderboards() || !Achievements::PrepareLeaderboardsWindow())
  {
    ImGuiFullscreen::ShowToast(std::string(), FSUI_STR("This game has no leaderboards."), 10.0f);
    return;
  }

  if (s_state.current_main_window != MainWindowKind::PauseMenu)
  {
    PauseForMenuOpen(false);
    ImGuiFullscreen::ForceKeyNavEnabled();
  }

  s_state.current_main_window = MainWindowKind::Leaderboards;
  ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
  FixStateIfPaused();
}

bool FullscreenUI::IsAchievementsWindowOpen()
{
  return s_state.current_main_window == MainWindowKind::Achievements;
}

bool FullscreenUI::IsLeaderboardsWindowOpen()
{
  return s_state.current_main_window == MainWindowKind::Leaderboards;
}

// ClosePauseMenu does the resuming but returns early without a system, so the window is set again
// afterwards: None shows the game, Landing is for when there is none.
void FullscreenUI::ReturnToMainWindow()
{
  ClosePauseMenu();
  s_state.current_main_window = System::IsValid() ? MainWindowKind::None : MainWindowKind::Landing;
  FixStateIfPaused();
}

// A window opened from the pause menu goes back to it and the system stays paused. One opened
// straight from the game ends in ReturnToMainWindow, which also undoes the pause.
void FullscreenUI::ReturnToPreviousWindow()
{
  if (System::IsValid() && s_state.pause_menu_was_open)
  {
    s_state.current_main_window = MainWindowKind::PauseMenu;
    ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
  }
  else
  {
    ReturnToMainWindow();
  }
}

// Drops only this state's references to the textures. Both callers, the failed start and Shutdown,
// run it on the device thread.
void FullscreenUI::DestroyResources()
{
  s_state.app_icon_texture.reset();
  s_state.fallback_playlist_texture.reset();
  s_state.fallback_psf_texture.reset();
  s_state.fallback_exe_texture.reset();
  s_state.fallback_disc_texture.reset();
  for (std::shared_ptr<GPUTexture>& texture : s_state.game_compatibility_textures)
    texture.reset();
}

void FullscreenUI::Shutdown()
{
  // Nothing fetched arrives after this.
  StopCoverFetches();

  GPUDevice::RunOnDeviceThread(
      []()
      {
        Achievements::ClearUIState();
        CloseSaveStateSelector();
        CancelInputBinding();
        ClearCoverImageMap();
        s_state.hotkey_list_cache = {};

        DestroyResources();
        ImGuiFullscreen::Shutdown();

        // Clearing both flags lets Initialize start afresh, even after an earlier attempt failed.
        // The window fields are left as they are, since a successful Initialize sets them again.
        s_state.initialized = false;
        s_state.tried_to_initialize = false;
      });
}

// Filled by Initialize and emptied by Shutdown, so the list is empty before the UI has started.
const std::vector<const HotkeyInfo*>& FullscreenUI::GetHotkeyListCache()
{
  return s_state.hotkey_list_cache;
}

// Changes the window and nothing else: it does not pause, resume or reset the focus, so a caller
// that needs any of these has to do it itself.
void FullscreenUI::SetCurrentMainWindow(MainWindowKind window)
{
  s_state.current_main_window = window;
}

void FullscreenUI::SetCurrentPauseSubmenu(PauseSubmenuKind submenu)
{
  s_state.current_pause_submenu = submenu;
}

bool FullscreenUI::IsAboutWindowOpen()
{
  return s_state.about_window_open;
}

void FullscreenUI::SetAboutWindowOpen(bool open)
{
  s_state.about_window_open = open;
}

// The state keeps ownership, so the pointer must not be held past Shutdown. It is null until
// Initialize has loaded the textures, and an unknown kind gets the disc picture.
GPUTexture* FullscreenUI::GetFallbackTexture(FallbackTexture kind)
{
  switch (kind)
  {
  case FallbackTexture::Exe:
    return s_state.fallback_exe_texture.get();
  case FallbackTexture::PSF:
    return s_state.fallback_psf_texture.get();
  case FallbackTexture::Playlist:
    return s_state.fallback_playlist_texture.get();
  case FallbackTexture::Disc:
  default:
    return s_state.fallback_disc_texture.get();
  }
}

GPUTexture* FullscreenUI::GetAppIconTexture()
{
  return s_state.app_icon_texture.get();
}

// There are six pictures, so ratings 0 to 5 index the array and a rating of 6 or more gives null
// instead of reading past its end.
GPUTexture* FullscreenUI::GetCompatibilityTexture(u8 rating)
{
  return (rating < s_state.game_compatibility_textures.size()) ? s_state.game_compatibility_textures[rating].get()
                                                               : nullptr;
}

// Draws one frame of the UI. The windows have to be drawn between BeginLayout and EndLayout, and
// inside_frame stays set throughout so that work posted by them is put off. The queue is not
// emptied here; RunWorkPostedDuringFrame has to be called for that.
void FullscreenUI::Render()
{
  if (!s_state.initialized)
    return;

  // Nested frames cannot be: what the frame posts runs after it.
  DebugAssert(!s_state.inside_frame);
  s_state.inside_frame = true;

  ApplyFetchedCovers();
  ImGuiFullscreen::UploadAsyncTextures();
  ImGuiFullscreen::BeginLayout();

  // The achievement overlays belong to the game picture, so they are left out while a main window
  // is open.
  if (s_state.current_main_window == MainWindowKind::None)
    Achievements::DrawGameOverlays();

  // The full-screen fonts exist from the first frame after they were added.
  const bool have_fonts = ImGuiFullscreen::g_large_font && ImGuiFullscreen::g_medium_font;

  // Without the fonts the switch takes None, so no main window is drawn. The chosen window stays
  // in the state and appears once the fonts exist.
  switch (have_fonts ? s_state.current_main_window : MainWindowKind::None)
  {
  case MainWindowKind::Landing:
    DrawLandingWindow();
    break;
  case MainWindowKind::StartGame:
    DrawStartGameWindow();
    break;
  case MainWindowKind::Exit:
    DrawExitWindow();
    break;
  case MainWindowKind::GameList:
    DrawGameListWindow();
    break;
  case MainWindowKind::GameListSettings:
    DrawGameListSettingsWindow();
    break;
  case MainWindowKind::PauseMenu:
    DrawPauseMenu();
    break;
  case MainWindowKind::Settings:
    DrawSettingsWindow();
    break;
  case MainWindowKind::Achievements:
    Achievements::DrawAchievementsWindow();
    break;
  case MainWindowKind::Leaderboards:
    Achievements::DrawLeaderboardsWindow();
    break;
  case MainWindowKind::NetplayLobby:
    DrawNetplayLobbyWindow();
    break;
  default:
    break;
  }

  // The dialogs come after the main window and do not depend on which one is current, so they can
  // also show directly over the game.
  DrawSaveStateSelectors();

  if (RewindTimeline::IsOpen())
    RewindTimeline::Draw();

  if (s_state.about_window_open && have_fonts)
    DrawAboutWindow();

  DrawInputBindingWindow();

  ImGuiFullscreen::EndLayout();

  // Runs once a frame, when the windows have finished drawing and can make no more changes to the
  // settings in this frame.
  CommitSettingsChanges();

  ImGuiFullscreen::ResetCloseMenuIfNeeded();

  s_state.inside_frame = false;
}

bool FullscreenUI::IsInsideFrame()
{
  return s_state.inside_frame;
}

// Takes over the function only when it returns true. On false the function has not been moved
// from, and the caller still has to run it.
bool FullscreenUI::DeferIfInsideFrame(std::function<void()>& function)
{
  if (!s_state.inside_frame)
    return false;

  s_state.work_after_frame.push_back(std::move(function));
  return true;
}

void FullscreenUI::RunWorkPostedDuringFrame()
{
  // Work may present a frame that posts more; that runs at the end of its own present, after the work before it.
  while (!s_state.work_after_frame.empty())
  {
    // The batch is moved out before it runs, since a function may add to the queue, and a vector
    // that grows while it is being looped over invalidates the loop. The outer loop picks up what
    // was added.
    std::vector<std::function<void()>> work = std::move(s_state.work_after_frame);
    s_state.work_after_frame = {};
    for (std::function<void()>& function : work)
      function();
  }
}

// Looks for a built-in theme first, so a theme file with the same key as a built-in one is not
// used. The key "example" is looked up as themes/example.ini.
void FullscreenUI::ApplyThemeSetting(const char* theme)
{
  TinyString path;
  path.format("themes/{}.ini", theme);

  // A key that is not built in is a theme file the theme row listed from the theme folders, in the row's order. A
  // key is a file title, so it never names a file outside them.
  std::optional<std::string> contents = Host::ReadResourceFileToString(path.view(), true);
  const std::string_view key(theme);
  if (!contents.has_value() && !key.empty() && key.find_first_of("/\\") == std::string_view::npos)
  {
    for (const std::string* folder : {&EmuFolders::Resources, &EmuFolders::UserResources})
    {
      // The assignment inside the condition keeps the first file that can be read and stops there,
      // so Resources wins over UserResources.
      if (!folder->empty() && (contents = FileSystem::ReadFileToString(Path::Combine(*folder, path.view()).c_str())))
        break;
    }
  }
  // A theme that is not found and one that ApplyTheme refuses end alike, with a line in the log
  // and no error for the caller.
  if (!contents.has_value() || !ImGuiFullscreen::ApplyTheme(contents.value()))
    ERROR_LOG("Theme '{}' could not be loaded.", theme);
}

void FullscreenUI::SetStandardSelectionFooterText(bool back_instead_of_cancel)
{
  SmallStackString<256> text;
  GetStandardSelectionFooterText(text, back_instead_of_cancel);
  ImGuiFullscreen::SetFullscreenFooterText(text.view());
}

// The symbols follow the input source in use at the time of the call, so the text has to be built
// again after a switch between gamepad and keyboard.
void FullscreenUI::GetStandardSelectionFooterText(SmallStringBase& dest, bool back_instead_of_cancel)
{
  const bool gamepad = ImGuiFullscreen::IsGamepadInputSource();
  const ImGuiFullscreen::FooterItem items[] = {
      {gamepad ? "\u227F" : "\u23F5\u23F7", FSUI_VSTR("Change Selection")},
      {gamepad ? "\u21D3" : "\u242E", FSUI_VSTR("Select")},
      {gamepad ? "\u21D2" : "\u242F", back_instead_of_cancel ? FSUI_VSTR("Back") : FSUI_VSTR("Cancel")},
  };
  ImGuiFullscreen::CreateFooterTextString(dest, items);
}

void FullscreenUI::TimeToPrintableString(SmallStringBase& str, time_t t)
{
  struct tm lt = {};
  localtime_r(&t, &lt);

  char buf[256];
  // strftime returns 0 if the text does not fit the buffer, whose contents are then undefined.
  // Building the view from the returned length gives an empty string in that case.
  const size_t len = std::strftime(buf, sizeof(buf), "%c", &lt);
  str.assign(std::string_view(buf, len));
}

// This function and the two after it belong to the widget library's namespace but are defined
// here, so its dialogs get footer text translated in the UI's own context.
void ImGuiFullscreen::GetChoiceDialogHelpText(SmallStringBase& dest)
{
  FullscreenUI::GetStandardSelectionFooterText(dest, false);
}

void ImGuiFullscreen::GetFileSelectorHelpText(SmallStringBase& dest)
{
  const bool gamepad = IsGamepadInputSource();
  const FooterItem items[] = {
      {gamepad ? "\u227F" : "\u23F5\u23F7", FSUI_VSTR("Change Selection")},
      {gamepad ? "\u21D1" : "\u242D", FSUI_VSTR("Parent Directory")},
      {gamepad ? "\u21D3" : "\u242E", FSUI_VSTR("Select")},
      {gamepad ? "\u21D2" : "\u242F", FSUI_VSTR("Cancel")},
  };
  CreateFooterTextString(dest, items);
}

void ImGuiFullscreen::GetInputDialogHelpText(SmallStringBase& dest)
{
  const bool gamepad = IsGamepadInputSource();
  const FooterItem items[] = {
      {"\u243D", FSUI_VSTR("Enter Value")},
      {gamepad ? "\u21D3" : "\u242E", FSUI_VSTR("Select")},
      {gamepad ? "\u21D2" : "\u242F", FSUI_VSTR("Cancel")},
  };
  CreateFooterTextString(dest, items);
}
