#include "core/services/achievements.h"

#include "common/assert.h"
#include "common/log.h"

#include "util/http_downloader.h"
#include "util/imgui/imgui_manager.h"
#include "util/state_wrapper.h"
#include "util/translation.h"

#include "core/cpu/cpu_core.h"
#include "core/hw/bus.h"
#include "core/services/achievements_kit.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/ui/fullscreen_ui.h"

#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

LOG_CHANNEL(Achievements);

namespace Achievements
{
namespace
{
struct State
{
  std::recursive_mutex mutex;
  std::unique_ptr<AchievementsKit::Client> client;
  std::unique_ptr<HTTPDownloader> http_downloader;
  bool hardcore_mode = false;
  std::vector<u8> state_buffer;
};
} // namespace

static bool CreateClient(std::unique_ptr<AchievementsKit::Client>* client, std::unique_ptr<HTTPDownloader>* downloader);
static void DestroyClient(std::unique_ptr<AchievementsKit::Client>* client,
                          std::unique_ptr<HTTPDownloader>* downloader);
static u32 ClientReadMemory(u32 address, u8* buffer, u32 count, AchievementsKit::Client* client);
static void ClientServerCall(const AchievementsKit::ServerRequest& request, AchievementsKit::ServerCallback callback,
                             void* callback_data, AchievementsKit::Client* client);
static void ClientMessageCallback(const char* message, const AchievementsKit::Client* client);

static constexpr float SERVER_CALL_TIMEOUT = 60.0f;
static constexpr u32 MAX_CONCURRENT_SERVER_CALLS = 10;
static constexpr int CLIENT_LOG_LEVEL = 3;
static constexpr u32 SCRATCHPAD_BASE = 0x200000;
static constexpr u32 MEMORY_VIEW_END = 0x200400;

static State s_state;
} // namespace Achievements

bool Achievements::CreateClient(std::unique_ptr<AchievementsKit::Client>* client,
                                std::unique_ptr<HTTPDownloader>* downloader)
{
  std::unique_ptr<AchievementsKit::Client> new_client = AchievementsKit::Create(ClientReadMemory, ClientServerCall);
  if (!new_client)
  {
    Host::ReportErrorAsync("Achievements Error", "rc_client_create() failed, cannot use achievements");
    return false;
  }

  std::string user_agent = Host::GetHTTPUserAgent();
  char clause[64] = {};
  if (new_client->GetUserAgentClause(clause, sizeof(clause)) > 0 && clause[0] != '\0')
    user_agent = fmt::format("{} {}", user_agent, clause);

  *downloader = HTTPDownloader::Create(std::move(user_agent));
  if (!*downloader)
  {
    Host::ReportErrorAsync("Achievements Error", "Failed to create HTTPDownloader, cannot use achievements");
    return false;
  }

  (*downloader)->SetTimeout(SERVER_CALL_TIMEOUT);
  (*downloader)->SetMaxActiveRequests(MAX_CONCURRENT_SERVER_CALLS);
  new_client->EnableLogging(CLIENT_LOG_LEVEL, ClientMessageCallback);
  new_client->SetUserdata(downloader->get());
  *client = std::move(new_client);
  return true;
}

void Achievements::DestroyClient(std::unique_ptr<AchievementsKit::Client>* client,
                                 std::unique_ptr<HTTPDownloader>* downloader)
{
  (*downloader)->WaitForAllRequests();
  client->reset();
  downloader->reset();
}

u32 Achievements::ClientReadMemory(u32 address, u8* buffer, u32 count, AchievementsKit::Client* client)
{
  if (static_cast<u64>(address) + count > MEMORY_VIEW_END)
    return 0;

  if (address < SCRATCHPAD_BASE)
  {
    // A read past the end of RAM wraps through the mask: the console's mirror with 2 MiB, real bytes with 8 MiB.
    const u32 offset = address & 0x1FFFFFu;
    if (static_cast<u64>(offset) + count <= Bus::g_ram_size)
    {
      std::memcpy(buffer, Bus::g_unprotected_ram + offset, count);
    }
    else
    {
      for (u32 i = 0; i < count; i++)
        buffer[i] = Bus::g_unprotected_ram[(offset + i) & Bus::g_ram_mask];
    }
  }
  else
  {
    std::memcpy(buffer, CPU::g_state.scratchpad + (address - SCRATCHPAD_BASE), count);
  }

  return count;
}

void Achievements::ClientServerCall(const AchievementsKit::ServerRequest& request,
                                    AchievementsKit::ServerCallback callback, void* callback_data,
                                    AchievementsKit::Client* client)
{
  HTTPDownloader* downloader = static_cast<HTTPDownloader*>(client->GetUserdata());
  HTTPDownloader::Request::Callback completion =
      [callback, callback_data](s32 status_code, const std::string& content_type, HTTPDownloader::Request::Data data)
  {
    AchievementsKit::ServerResponse response;
    response.body = data.data();
    response.body_length = data.size();
    if (status_code > 0)
      response.http_status_code = status_code;
    else if (status_code == HTTPDownloader::HTTP_STATUS_CANCELLED)
      response.http_status_code = -1;
    else
      response.http_status_code = -2;
    callback(response, callback_data);
  };

  if (request.post_data)
    downloader->CreatePostRequest(request.url, request.post_data, std::move(completion));
  else
    downloader->CreateRequest(request.url, std::move(completion));
}

void Achievements::ClientMessageCallback(const char* message, const AchievementsKit::Client* client)
{
  DEV_LOG("{}", message);
}

void Achievements::Initialize()
{
  std::unique_lock lock(s_state.mutex);
  Assert(g_settings.achievements_enabled && !s_state.client && !s_state.http_downloader);

  if (!CreateClient(&s_state.client, &s_state.http_downloader))
    return;

  s_state.hardcore_mode = false;
  s_state.client->SetHardcoreEnabled(false);
  s_state.client->SetEncoreModeEnabled(g_settings.achievements_encore_mode);
  s_state.client->SetUnofficialEnabled(g_settings.achievements_unofficial_test_mode);
  s_state.client->SetSpectatorModeEnabled(g_settings.achievements_spectator_mode);
}

void Achievements::Shutdown([[maybe_unused]] bool allow_cancel)
{
  if (!IsActive())
    return;

  std::unique_lock lock(s_state.mutex);
  Assert(s_state.client && s_state.http_downloader);
  s_state.hardcore_mode = false;
  s_state.state_buffer = {};
  DestroyClient(&s_state.client, &s_state.http_downloader);
}

bool Achievements::IsActive()
{
  return static_cast<bool>(s_state.client);
}

std::unique_lock<std::recursive_mutex> Achievements::GetLock()
{
  return std::unique_lock<std::recursive_mutex>(s_state.mutex);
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
  return s_state.hardcore_mode;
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

// STAND-IN(achievements): the client logs nobody in and identifies no game, so hardcore mode is never wanted, and no
// game has achievements or leaderboards to list or draw.
bool Achievements::ResetHardcoreMode(bool is_booting)
{
  return false;
}

void Achievements::Logout()
{
  if (IsActive())
  {
    std::unique_lock lock(s_state.mutex);
    INFO_LOG("Logging out");
  }

  Host::DeleteBaseSettingValue("Cheevos", "Username");
  Host::DeleteBaseSettingValue("Cheevos", "Token");
  Host::DeleteBaseSettingValue("Cheevos", "LoginTimestamp");
}

bool Achievements::HasActiveGame()
{
  return false;
}

unsigned Achievements::GetGameID()
{
  return 0;
}

const std::string& Achievements::GetGameTitle()
{
  static const std::string s_game_title;
  return s_game_title;
}

bool Achievements::ConfirmSystemReset()
{
  return true;
}

void Achievements::ResetClient()
{
  if (!IsActive())
    return;

  std::unique_lock lock(s_state.mutex);
  DEV_LOG("Reset client");
  s_state.client->Reset();
}

void Achievements::OnSystemPaused(bool paused) {}

bool Achievements::DoState(StateWrapper& sw)
{
  if (!IsActive())
  {
    // Without a client there is no progress: write none, and pass over whatever a state carries.
    u32 data_size = 0;
    sw.Do(&data_size);
    if (sw.IsReading() && data_size > 0)
      sw.SkipBytes(data_size);
    return !sw.HasError();
  }

  std::unique_lock lock(s_state.mutex);
  if (sw.IsReading())
  {
    u32 data_size = 0;
    if (!sw.ReadData(&data_size, sizeof(data_size)) || data_size == 0)
    {
      DEV_LOG("State is missing cheevos data, resetting runtime");
      s_state.client->Reset();
      // A state that ends before its size field still loads.
      return true;
    }

    // A damaged size fails the load before anything is allocated for it.
    if (!sw.CheckReadCount(data_size))
      return false;

    if (s_state.state_buffer.size() < data_size)
      s_state.state_buffer.resize(data_size);
    if (!sw.DoBytes(s_state.state_buffer.data(), data_size))
      return false;

    const int result = s_state.client->DeserializeProgress(s_state.state_buffer.data(), data_size);
    if (result != AchievementsKit::RESULT_OK)
    {
      WARNING_LOG("Failed to deserialize cheevos state ({}), resetting runtime", result);
      s_state.client->Reset();
    }
  }
  else
  {
    u32 data_size = static_cast<u32>(s_state.client->ProgressSize());
    if (data_size > 0)
    {
      if (s_state.state_buffer.size() < data_size)
        s_state.state_buffer.resize(data_size);
      const int result = s_state.client->SerializeProgress(s_state.state_buffer.data(), data_size);
      if (result != AchievementsKit::RESULT_OK)
      {
        WARNING_LOG("Failed to serialize cheevos state ({})", result);
        data_size = 0;
      }
    }

    sw.Do(&data_size);
    if (data_size > 0)
      sw.DoBytes(s_state.state_buffer.data(), data_size);
  }

  return !sw.HasError();
}

void Achievements::UpdateSettings(const Settings& old_settings)
{
  if (!g_settings.achievements_enabled)
  {
    Shutdown(false);
    return;
  }
  if (!IsActive())
  {
    Initialize();
    return;
  }

  std::unique_lock lock(s_state.mutex);
  if (g_settings.achievements_hardcore_mode != old_settings.achievements_hardcore_mode &&
      !g_settings.achievements_hardcore_mode && s_state.hardcore_mode)
  {
    ResetHardcoreMode(false);
  }

  if (g_settings.achievements_encore_mode != old_settings.achievements_encore_mode)
    s_state.client->SetEncoreModeEnabled(g_settings.achievements_encore_mode);
  if (g_settings.achievements_spectator_mode != old_settings.achievements_spectator_mode)
    s_state.client->SetSpectatorModeEnabled(g_settings.achievements_spectator_mode);
  if (g_settings.achievements_unofficial_test_mode != old_settings.achievements_unofficial_test_mode)
    s_state.client->SetUnofficialEnabled(g_settings.achievements_unofficial_test_mode);
}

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
