#include "core/services/achievements.h"

#include "common/log.h"

#include "util/imgui/imgui_manager.h"
#include "util/state_wrapper.h"
#include "util/translation.h"

#include "core/ui/fullscreen_ui.h"

#include <fmt/format.h>

LOG_CHANNEL(Achievements);

// STAND-IN(achievements): there is no client, so nothing starts, nothing needs servicing, hardcore mode can never be
// active, no user is logged in, and no game has achievements or leaderboards to list or draw.

void Achievements::Initialize() {}

void Achievements::Shutdown([[maybe_unused]] bool allow_cancel) {}

bool Achievements::IsActive()
{
  return false;
}

std::unique_lock<std::recursive_mutex> Achievements::GetLock()
{
  static std::recursive_mutex s_mutex;
  return std::unique_lock<std::recursive_mutex>(s_mutex);
}

std::string Achievements::GetLoggedInUserName()
{
  return {};
}

std::string Achievements::GetLoggedInUserBadgePath()
{
  return {};
}

void Achievements::FrameUpdate() {}

void Achievements::IdleUpdate() {}

void Achievements::GameChanged(const std::string& path, CDImage* image) {}

bool Achievements::IsHardcoreModeActive()
{
  return false;
}

bool Achievements::ConfirmHardcoreModeDisable(const char* trigger)
{
  return true;
}

void Achievements::ConfirmHardcoreModeDisableAsync(const char* trigger, std::function<void(bool)> callback)
{
  if (!FullscreenUI::IsInitialized())
  {
    Host::AddOSDMessage(fmt::format(fmt::runtime(Host::TranslateToStringView(
                                        "Achievements", "Cannot {} while hardcode mode is active.")),
                                    trigger),
                        10.0f);
    callback(false);
    return;
  }

  // Hardcore mode is never active, so there is nothing to leave.
  callback(true);
}

void Achievements::DisableHardcoreMode() {}

bool Achievements::ResetHardcoreMode(bool is_booting)
{
  return false;
}

bool Achievements::ConfirmSystemReset()
{
  return true;
}

void Achievements::ResetClient()
{
  DEV_LOG("Reset client");
}

void Achievements::OnSystemPaused(bool paused) {}

bool Achievements::DoState(StateWrapper& sw)
{
  // Without a client there is no progress: write none, and pass over whatever a state carries.
  u32 data_size = 0;
  sw.Do(&data_size);
  if (sw.IsReading())
  {
    if (data_size == 0)
    {
      DEV_LOG("State is missing cheevos data, resetting runtime");
      ResetClient();
    }
    else
    {
      sw.SkipBytes(data_size);
    }
  }

  return !sw.HasError();
}

void Achievements::UpdateSettings(const Settings& old_settings) {}

bool Achievements::HasAchievements()
{
  return false;
}

bool Achievements::HasLeaderboards()
{
  return false;
}

bool Achievements::HasAchievementsOrLeaderboards()
{
  return HasAchievements() || HasLeaderboards();
}

const std::string& Achievements::GetRichPresenceString()
{
  static const std::string s_rich_presence;
  return s_rich_presence;
}

void Achievements::DrawPauseMenuOverlays() {}

bool Achievements::PrepareAchievementsWindow()
{
  return false;
}

bool Achievements::PrepareLeaderboardsWindow()
{
  return false;
}

void Achievements::DrawAchievementsWindow() {}

void Achievements::DrawLeaderboardsWindow() {}

void Achievements::DrawGameOverlays() {}

void Achievements::ClearUIState() {}
