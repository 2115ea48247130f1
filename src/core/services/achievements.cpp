#include "core/services/achievements.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/md5_digest.h"
#include "common/path.h"
#include "common/small_string.h"
#include "common/timer.h"

#include "util/cd_image/cd_image.h"
#include "util/http_downloader.h"
#include "util/imgui/imgui_fullscreen.h"
#include "util/imgui/imgui_manager.h"
#include "util/platform_misc.h"
#include "util/state_wrapper.h"
#include "util/translation.h"

#include "core/cpu/cpu_core.h"
#include "core/hw/bus.h"
#include "core/services/achievements_kit.h"
#include "core/system/bios.h"
#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

LOG_CHANNEL(Achievements);

namespace Achievements
{
namespace
{
// On-screen indicators: shown by the kit's events, faded out and removed by the overlay drawing.
struct LeaderboardTrackerIndicator
{
  u32 id;
  std::string display_text;
  Common::Timer fade_timer;
  bool visible;
};

struct AchievementChallengeIndicator
{
  const AchievementsKit::Achievement* achievement;
  std::string badge_path;
  Common::Timer fade_timer;
  bool visible;
};

struct AchievementProgressIndicator
{
  const AchievementsKit::Achievement* achievement;
  std::string badge_path;
  Common::Timer fade_timer;
  bool visible;
};

struct State
{
  std::recursive_mutex mutex;
  std::unique_ptr<AchievementsKit::Client> client;
  std::unique_ptr<HTTPDownloader> http_downloader;
  bool hardcore_mode = false;
  AchievementsKit::AsyncHandle login_request = 0;
  AchievementsKit::AsyncHandle load_game_request = 0;

  std::string game_path;
  std::string game_hash;
  u32 game_id = 0;
  std::string game_title;
  std::string game_icon;
  bool has_achievements = false;
  bool has_leaderboards = false;
  bool has_rich_presence = false;
  AchievementsKit::UserGameSummary game_summary;

  std::string rich_presence_string;
  // When the rich presence text was last fetched; the program's start at first.
  Common::Timer::Value rich_presence_poll_time = Common::Timer::GetCurrentValue();

  std::vector<u8> state_buffer;

  std::vector<LeaderboardTrackerIndicator> active_leaderboard_trackers;
  std::vector<AchievementChallengeIndicator> active_challenge_indicators;
  std::optional<AchievementProgressIndicator> active_progress_indicator;

  // The full-screen windows.
  std::unique_ptr<AchievementsKit::AchievementList> achievement_list;
  std::vector<std::pair<const AchievementsKit::Achievement*, std::string>> achievement_badge_paths;
  std::unique_ptr<AchievementsKit::LeaderboardList> leaderboard_list;
  const AchievementsKit::Leaderboard* open_leaderboard = nullptr;
  bool is_showing_all_leaderboard_entries = false;
  std::unique_ptr<AchievementsKit::LeaderboardEntryList> leaderboard_nearby_entries;
  std::vector<std::unique_ptr<AchievementsKit::LeaderboardEntryList>> leaderboard_entry_lists;
  AchievementsKit::AsyncHandle leaderboard_fetch_handle = 0;
  std::vector<std::pair<const AchievementsKit::LeaderboardEntry*, std::string>> leaderboard_user_icon_paths;
};

// A password login in progress: what its callback reports back to Login.
struct LoginParameters
{
  const char* username;
  Error* error;
  AchievementsKit::AsyncHandle request;
  bool result;
};

enum class ImageKind
{
  Game = 1,
  AchievementUnlocked = 2,
  AchievementLocked = 3,
  User = 4,
};
} // namespace

static bool CreateClient(std::unique_ptr<AchievementsKit::Client>* client, std::unique_ptr<HTTPDownloader>* downloader);
static void DestroyClient(std::unique_ptr<AchievementsKit::Client>* client,
                          std::unique_ptr<HTTPDownloader>* downloader);
static u32 ClientReadMemory(u32 address, u8* buffer, u32 count, AchievementsKit::Client* client);
static void ClientServerCall(const AchievementsKit::ServerRequest& request, AchievementsKit::ServerCallback callback,
                             void* callback_data, AchievementsKit::Client* client);
static void ClientMessageCallback(const char* message, const AchievementsKit::Client* client);
static void ClientLoginWithTokenCallback(int result, const char* error_message, AchievementsKit::Client* client,
                                         void* userdata);
static void ClientLoginWithPasswordCallback(int result, const char* error_message, AchievementsKit::Client* client,
                                            void* userdata);
static void ClientLoadGameCallback(int result, const char* error_message, AchievementsKit::Client* client,
                                   void* userdata);
static void ClientEventHandler(const AchievementsKit::Event& event, AchievementsKit::Client* client);
static void HandleUnlockEvent(const AchievementsKit::Event& event);
static void HandleLeaderboardStartedEvent(const AchievementsKit::Event& event);
static void HandleLeaderboardFailedEvent(const AchievementsKit::Event& event);
static void HandleLeaderboardSubmittedEvent(const AchievementsKit::Event& event);
static void HandleLeaderboardScoreboardEvent(const AchievementsKit::Event& event);
static void HandleAchievementChallengeIndicatorShowEvent(const AchievementsKit::Event& event);
static void HandleAchievementChallengeIndicatorHideEvent(const AchievementsKit::Event& event);
static void HandleAchievementProgressIndicatorShowEvent(const AchievementsKit::Event& event);
static void HandleAchievementProgressIndicatorHideEvent(const AchievementsKit::Event& event);
static void HandleAchievementProgressIndicatorUpdateEvent(const AchievementsKit::Event& event);
static void HandleLeaderboardTrackerShowEvent(const AchievementsKit::Event& event);
static void HandleLeaderboardTrackerHideEvent(const AchievementsKit::Event& event);
static void HandleLeaderboardTrackerUpdateEvent(const AchievementsKit::Event& event);
static void HandleResetEvent(const AchievementsKit::Event& event);
static void HandleGameCompleteEvent(const AchievementsKit::Event& event);
static void HandleServerErrorEvent(const AchievementsKit::Event& event);
static void HandleServerDisconnectedEvent(const AchievementsKit::Event& event);
static void HandleServerReconnectedEvent(const AchievementsKit::Event& event);
static std::string GetAchievementBadgePath(const AchievementsKit::Achievement* achievement, int state,
                                           bool download_if_missing);
static std::string GetLeaderboardUserBadgePath(const AchievementsKit::LeaderboardEntry* entry);
static float GetIndicatorOpacity(const Common::Timer& timer, bool visible);
static bool DrawWindowHeading(const char* close_icon);
static void DrawAchievement(const AchievementsKit::Achievement* cheevo);
static void DrawLeaderboardListEntry(const AchievementsKit::Leaderboard* leaderboard);
static void DrawLeaderboardEntry(const AchievementsKit::LeaderboardEntry& entry, bool is_self, float rank_column_width,
                                 float name_column_width, float value_column_width, float column_spacing);
static void LeaderboardFetchNearbyCallback(int result, const char* error_message,
                                           std::unique_ptr<AchievementsKit::LeaderboardEntryList> list,
                                           AchievementsKit::Client* client, void* userdata);
static void LeaderboardFetchAllCallback(int result, const char* error_message,
                                        std::unique_ptr<AchievementsKit::LeaderboardEntryList> list,
                                        AchievementsKit::Client* client, void* userdata);
static void ShowLoginSuccess(const AchievementsKit::Client* client);
static void ShowLoginNotification();
static void SetHardcoreMode(bool enabled, bool force_display_message);
static void LeaveHardcoreMode();
static void DisplayHardcoreDeferredMessage();
static void IdentifyGame(const std::string& path, CDImage* image);
static std::string GetGameHash(CDImage* image);
static void BeginLoadGame();
static void ClearGameInfo();
static void DisplayAchievementSummary();
static void DisplayDiscReadFailed();
static void PlaySound(const char* name);
static std::string GetLocalImagePath(const std::string& name, ImageKind kind);
static void DownloadImage(std::string url, std::string path);
static void ReportError(std::string_view text);
template<typename... T>
static void ReportFmtError(fmt::format_string<T...> fmt, T&&... args);
template<typename... T>
static void ReportRCError(int result, fmt::format_string<T...> fmt, T&&... args);

static constexpr float SERVER_CALL_TIMEOUT = 60.0f;
static constexpr u32 MAX_CONCURRENT_SERVER_CALLS = 10;
static constexpr int CLIENT_LOG_LEVEL = 3;
static constexpr u32 SCRATCHPAD_BASE = 0x200000;
static constexpr u32 MEMORY_VIEW_END = 0x200400;
static constexpr float ERROR_DURATION = 20.0f;
static constexpr float DISC_READ_FAILED_DURATION = 15.0f;
static constexpr u32 MAX_HASHED_SIZE = 0x4000000;
static constexpr size_t URL_BUFFER_SIZE = 512;
static constexpr size_t RICH_PRESENCE_BUFFER_SIZE = 512;
static constexpr double RICH_PRESENCE_POLL_INTERVAL = 1.0;
static constexpr float INDICATOR_FADE_IN_TIME = 0.1f;
static constexpr float INDICATOR_FADE_OUT_TIME = 0.5f;
static constexpr float INDICATOR_REMOVE_OPACITY = 0.01f;
static constexpr u32 LEADERBOARD_NEARBY_ENTRIES_TO_FETCH = 10;
static constexpr u32 LEADERBOARD_ALL_FETCH_SIZE = 20;
static constexpr const char* ACHIEVEMENT_DETAILS_URL_TEMPLATE = "https://retroachievements.org/achievement/{}";

// Which bucket headings of the achievements window are folded; kept for the program's whole run.
static bool s_buckets_collapsed[AchievementsKit::NUM_ACHIEVEMENT_BUCKETS] = {};

static State s_state;

// Indicator timers read the program clock here, so that tests can drive it.
static Common::Timer StartedTimer()
{
  Common::Timer timer;
  timer.ResetTo(Common::Timer::GetCurrentValue());
  return timer;
}
static void RestartTimer(Common::Timer& timer)
{
  timer.ResetTo(Common::Timer::GetCurrentValue());
}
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

void Achievements::ReportError(std::string_view text)
{
  std::string message = fmt::format("Achievements error: {}", text);
  ERROR_LOG("{}", message);
  Host::AddOSDMessage(std::move(message), ERROR_DURATION);
}

template<typename... T>
void Achievements::ReportFmtError(fmt::format_string<T...> fmt, T&&... args)
{
  ReportError(fmt::format(fmt, std::forward<T>(args)...));
}

template<typename... T>
void Achievements::ReportRCError(int result, fmt::format_string<T...> fmt, T&&... args)
{
  std::string text = fmt::format(fmt, std::forward<T>(args)...);
  text += fmt::format("{} ({})", AchievementsKit::GetErrorString(result), result);
  ReportError(text);
}

void Achievements::Initialize()
{
  std::unique_lock lock(s_state.mutex);
  Assert(g_settings.achievements_enabled && !s_state.client && !s_state.http_downloader);

  if (!CreateClient(&s_state.client, &s_state.http_downloader))
    return;

  s_state.hardcore_mode = false;
  s_state.client->SetEventHandler(ClientEventHandler);
  s_state.client->SetHardcoreEnabled(false);
  s_state.client->SetEncoreModeEnabled(g_settings.achievements_encore_mode);
  s_state.client->SetUnofficialEnabled(g_settings.achievements_unofficial_test_mode);
  s_state.client->SetSpectatorModeEnabled(g_settings.achievements_spectator_mode);

  // Nobody is logged in yet: this only records the hash, and the game is loaded once the login succeeds.
  if (System::IsValid())
    IdentifyGame(System::GetDiscPath(), nullptr);

  const std::string username = Host::GetBaseStringSettingValue("Cheevos", "Username");
  const std::string token = Host::GetBaseStringSettingValue("Cheevos", "Token");
  if (!username.empty() && !token.empty())
  {
    INFO_LOG("Attempting login with user '{}'...", username);
    s_state.login_request =
        s_state.client->BeginLoginWithToken(username.c_str(), token.c_str(), ClientLoginWithTokenCallback, nullptr);
  }

  if (System::IsValid() && (s_state.client->GetUserInfo() || s_state.login_request != 0) &&
      g_settings.achievements_hardcore_mode)
  {
    DisplayHardcoreDeferredMessage();
  }
}

void Achievements::Shutdown([[maybe_unused]] bool allow_cancel)
{
  if (!IsActive())
    return;

  std::unique_lock lock(s_state.mutex);
  Assert(s_state.client && s_state.http_downloader);

  ClearGameInfo();
  s_state.game_path = {};
  s_state.game_hash = {};
  LeaveHardcoreMode();
  // Leaving hardcore mode applies the settings again at once, which may already have shut the client down.
  if (!s_state.client)
    return;

  if (s_state.load_game_request != 0)
    s_state.client->AbortAsync(std::exchange(s_state.load_game_request, 0));
  if (s_state.login_request != 0)
    s_state.client->AbortAsync(std::exchange(s_state.login_request, 0));
  s_state.hardcore_mode = false;
  s_state.state_buffer = {};

  DestroyClient(&s_state.client, &s_state.http_downloader);
  Host::OnAchievementsRefreshed();
}

bool Achievements::IsActive()
{
  return static_cast<bool>(s_state.client);
}

std::unique_lock<std::recursive_mutex> Achievements::GetLock()
{
  return std::unique_lock<std::recursive_mutex>(s_state.mutex);
}

AchievementsKit::Client* Achievements::GetClient()
{
  return s_state.client.get();
}

const AchievementsKit::UserGameSummary& Achievements::GetGameSummary()
{
  return s_state.game_summary;
}

bool Achievements::IsUsingRAIntegration()
{
  return false;
}

std::string Achievements::GetLoggedInUserName()
{
  std::unique_lock lock(s_state.mutex);
  const AchievementsKit::UserInfo* user = s_state.client ? s_state.client->GetUserInfo() : nullptr;
  return user ? user->username : std::string();
}

std::string Achievements::GetLoggedInUserBadgePath()
{
  std::unique_lock lock(s_state.mutex);
  const AchievementsKit::UserInfo* user = s_state.client ? s_state.client->GetUserInfo() : nullptr;
  if (!user)
    return {};

  std::string path = GetLocalImagePath(user->username, ImageKind::User);
  if (!path.empty() && !FileSystem::FileExists(path.c_str()))
  {
    char url[URL_BUFFER_SIZE];
    const int result = s_state.client->GetUserImageURL(*user, url, sizeof(url));
    if (result != AchievementsKit::RESULT_OK)
      ReportRCError(result, "rc_client_user_get_image_url() failed: ");
    else
      DownloadImage(url, path);
  }

  return path;
}

std::string Achievements::GetLocalImagePath(const std::string& name, ImageKind kind)
{
  if (name.empty())
    return {};

  const char* prefix = "badge";
  if (kind == ImageKind::Game)
    prefix = "image";
  else if (kind == ImageKind::User)
    prefix = "user";
  return fmt::format("{}/{}/{}_{}.png", EmuFolders::Cache, "achievement_images", prefix,
                     Path::SanitizeFileName(name, true));
}

void Achievements::DownloadImage(std::string url, std::string path)
{
  if (!s_state.http_downloader)
    return;

  s_state.http_downloader->CreateRequest(
      std::move(url),
      [path = std::move(path)](s32 status_code, const std::string& content_type, HTTPDownloader::Request::Data data)
      {
        if (status_code != 200)
          return;
        if (!FileSystem::WriteBinaryFile(path.c_str(), data.data(), data.size()))
        {
          ERROR_LOG("Failed to write badge image to '{}'", path);
          return;
        }
        ImGuiFullscreen::InvalidateCachedTexture(path);
      });
}

bool Achievements::Login(const char* username, const char* password, Error* error)
{
  std::unique_lock lock(s_state.mutex);

  std::unique_ptr<AchievementsKit::Client> temporary_client;
  std::unique_ptr<HTTPDownloader> temporary_downloader;
  AchievementsKit::Client* client = s_state.client.get();
  HTTPDownloader* downloader = s_state.http_downloader.get();
  if (!client)
  {
    if (!CreateClient(&temporary_client, &temporary_downloader))
    {
      Error::SetStringView(error, "Failed to create client.");
      temporary_downloader.reset();
      return false;
    }
    client = temporary_client.get();
    downloader = temporary_downloader.get();
  }

  LoginParameters params = {username, error, 0, false};
  params.request = client->BeginLoginWithPassword(username, password, ClientLoginWithPasswordCallback, &params);
  if (params.request == 0)
  {
    Error::SetStringView(error, "Failed to create login request.");
  }
  else
  {
    // The callback runs while the downloader is polled here.
    downloader->WaitForAllRequests();
    Assert(params.request == 0);

    if (params.result && client == s_state.client.get() && System::IsValid())
      BeginLoadGame();
  }

  // The token is in the base settings now, so the client created later logs in with it.
  if (temporary_client)
    DestroyClient(&temporary_client, &temporary_downloader);

  return params.result;
}

void Achievements::ClientLoginWithPasswordCallback(int result, const char* error_message,
                                                   AchievementsKit::Client* client, void* userdata)
{
  LoginParameters* params = static_cast<LoginParameters*>(userdata);
  Assert(params);
  params->request = 0;

  if (result != AchievementsKit::RESULT_OK)
  {
    const char* const error_text = error_message ? error_message : "Unknown";
    ERROR_LOG("Login failed: {}: {}", AchievementsKit::GetErrorString(result), error_text);
    Error::SetStringFmt(params->error, "{}: {}", AchievementsKit::GetErrorString(result), error_text);
    params->result = false;
    return;
  }

  const AchievementsKit::UserInfo* user = client->GetUserInfo();
  if (!user || user->token.empty())
  {
    ERROR_LOG("rc_client_get_user_info() returned NULL");
    Error::SetStringView(params->error, "rc_client_get_user_info() returned NULL");
    params->result = false;
    return;
  }

  params->result = true;
  Host::SetBaseStringSettingValue("Cheevos", "Username", params->username);
  Host::SetBaseStringSettingValue("Cheevos", "Token", user->token.c_str());
  Host::SetBaseStringSettingValue("Cheevos", "LoginTimestamp",
                                  fmt::format("{}", static_cast<u64>(std::time(nullptr))).c_str());
  Host::CommitBaseSettingChanges();
  ShowLoginSuccess(client);
}

void Achievements::ClientLoginWithTokenCallback(int result, const char* error_message, AchievementsKit::Client* client,
                                                void* userdata)
{
  s_state.login_request = 0;

  if (result != AchievementsKit::RESULT_OK)
  {
    ReportFmtError("Login failed: {}", error_message ? error_message : "");
    Host::OnAchievementsLoginRequested(static_cast<int>(LoginRequestReason::TokenInvalid));
    return;
  }

  ShowLoginSuccess(client);
  if (System::IsValid())
    BeginLoadGame();
}

void Achievements::ShowLoginSuccess(const AchievementsKit::Client* client)
{
  const AchievementsKit::UserInfo* user = client->GetUserInfo();
  if (!user)
    return;

  Host::OnAchievementsLoginSuccess(user->username.c_str(), user->score, user->score_softcore,
                                   user->num_unread_messages);

  if (System::IsValid())
  {
    std::unique_lock lock(s_state.mutex);
    if (client == s_state.client.get())
      Host::RunOnCPUThread(&ShowLoginNotification);
  }
}

void Achievements::ShowLoginNotification()
{
  std::unique_lock lock(s_state.mutex);
  const AchievementsKit::UserInfo* user = s_state.client ? s_state.client->GetUserInfo() : nullptr;
  if (!user || !g_settings.achievements_notifications || !FullscreenUI::Initialize())
    return;

  std::string text = fmt::format(
      fmt::runtime(Host::TranslateToStringView("Achievements", "Score: {} ({} softcore)\nUnread messages: {}")),
      user->score, user->score_softcore, user->num_unread_messages);
  ImGuiFullscreen::AddNotification("achievements_login", 5.0f, user->display_name, std::move(text),
                                   GetLoggedInUserBadgePath());
}

void Achievements::Logout()
{
  if (IsActive())
  {
    std::unique_lock lock(s_state.mutex);
    if (s_state.client->IsGameLoaded())
      ClearGameInfo();
    INFO_LOG("Logging out...");
    s_state.client->Logout();
  }

  INFO_LOG("Clearing credentials...");
  Host::DeleteBaseSettingValue("Cheevos", "Username");
  Host::DeleteBaseSettingValue("Cheevos", "Token");
  Host::DeleteBaseSettingValue("Cheevos", "LoginTimestamp");
  Host::CommitBaseSettingChanges();
}

void Achievements::FrameUpdate()
{
  if (!IsActive())
    return;

  std::unique_lock lock(s_state.mutex);
  s_state.http_downloader->PollRequests();
  // A completion may have shut the client down.
  if (!s_state.client)
    return;
  s_state.client->DoFrame();

  const Common::Timer::Value now = Common::Timer::GetCurrentValue();
  if (s_state.has_rich_presence &&
      (now - s_state.rich_presence_poll_time) >= Common::Timer::ConvertSecondsToValue(RICH_PRESENCE_POLL_INTERVAL))
  {
    s_state.rich_presence_poll_time = now;
    char buffer[RICH_PRESENCE_BUFFER_SIZE];
    const size_t length = s_state.client->GetRichPresenceMessage(buffer, sizeof(buffer));
    const std::string_view message(buffer, std::min(length, sizeof(buffer) - 1));
    if (message != s_state.rich_presence_string)
    {
      s_state.rich_presence_string = message;
      INFO_LOG("Rich presence updated: {}", s_state.rich_presence_string);
      Host::OnAchievementsRefreshed();

      lock.unlock();
      System::UpdateRichPresence(false);
      lock.lock();
    }
  }
}

void Achievements::IdleUpdate()
{
  if (!IsActive())
    return;

  std::unique_lock lock(s_state.mutex);
  s_state.http_downloader->PollRequests();
  if (s_state.client)
    s_state.client->Idle();
}

bool Achievements::NeedsIdleUpdate()
{
  if (!IsActive())
    return false;

  std::unique_lock lock(s_state.mutex);
  return s_state.http_downloader && s_state.http_downloader->HasAnyRequests();
}

void Achievements::GameChanged(const std::string& path, CDImage* image)
{
  std::unique_lock lock(s_state.mutex);
  if (!IsActive())
    return;

  IdentifyGame(path, image);
}

std::string Achievements::GetGameHash(CDImage* image)
{
  std::string executable_name;
  std::vector<u8> executable_data;
  if (!System::ReadExecutableFromImage(image, &executable_name, &executable_data))
    return {};

  BIOS::PSEXEHeader header = {};
  if (executable_data.size() >= sizeof(header))
    std::memcpy(&header, executable_data.data(), sizeof(header));
  if (!BIOS::IsValidPSExeHeader(header, executable_data.size()))
  {
    ERROR_LOG("PS-EXE header is invalid in '{}' ({} bytes)", executable_name, executable_data.size());
    return {};
  }

  // Widened, so that a text size near 4 GiB cannot wrap below the content size.
  const u32 hash_size = static_cast<u32>(std::min<u64>({sizeof(header) + static_cast<u64>(header.file_size),
                                                        static_cast<u32>(executable_data.size()), MAX_HASHED_SIZE}));

  MD5Digest digest;
  digest.Update(executable_name.data(), static_cast<u32>(executable_name.size()));
  if (hash_size > 0)
    digest.Update(executable_data.data(), hash_size);

  std::array<u8, MD5Digest::DIGEST_SIZE> hash;
  digest.Final(hash);

  std::string hash_str;
  hash_str.reserve(hash.size() * 2);
  for (const u8 byte : hash)
    hash_str += fmt::format("{:02x}", byte);

  INFO_LOG("Hash for '{}' ({} bytes, {} bytes hashed): {}", executable_name, executable_data.size(), hash_size,
           hash_str);
  return hash_str;
}

void Achievements::IdentifyGame(const std::string& path, CDImage* image)
{
  if (path == s_state.game_path)
  {
    WARNING_LOG("Game path is unchanged.");
    return;
  }

  std::unique_ptr<CDImage> temporary_image;
  CDImage* hashed_image = nullptr;
  if (!path.empty())
  {
    const bool use_first_disc = image && g_settings.achievements_use_first_disc_from_playlist &&
                                image->HasSubImages() && image->GetCurrentSubImage() != 0;
    if (image && !use_first_disc)
    {
      hashed_image = image;
    }
    else
    {
      // A new image opens at the first disc.
      temporary_image = CDImage::Open(path.c_str(), g_settings.cdrom_load_image_patches, nullptr);
      if (!temporary_image)
        ERROR_LOG("Failed to open temporary CD image '{}'", path);
      hashed_image = temporary_image.get();
    }
  }
  else
  {
    hashed_image = image;
  }

  std::string game_hash;
  if (hashed_image)
    game_hash = GetGameHash(hashed_image);

  if (game_hash == s_state.game_hash)
  {
    INFO_LOG("Detected path change from '{}' to '{}'", s_state.game_path, path);
    s_state.game_path = path;
    return;
  }

  s_state.game_path = path;
  s_state.game_hash = std::move(game_hash);
  s_state.state_buffer = {};

  const bool logged_in = s_state.client->GetUserInfo() != nullptr || s_state.login_request != 0;
  Assert(s_state.load_game_request == 0 || logged_in);

  if (logged_in)
  {
    if (s_state.client->IsGameLoaded())
    {
      if (s_state.load_game_request != 0)
        s_state.client->AbortAsync(std::exchange(s_state.load_game_request, 0));

      if (!s_state.game_hash.empty())
      {
        s_state.load_game_request = s_state.client->BeginChangeMedia(
            s_state.game_hash.c_str(), ClientLoadGameCallback, reinterpret_cast<void*>(static_cast<uintptr_t>(1)));
      }
      else
      {
        if (!s_state.game_path.empty())
          DisplayDiscReadFailed();
        ClearGameInfo();
        LeaveHardcoreMode();
      }
    }
    else
    {
      BeginLoadGame();
    }
  }
  else
  {
    INFO_LOG("Skipping load game because we're not logged in.");
    LeaveHardcoreMode();
  }
}

void Achievements::DisplayDiscReadFailed()
{
  Host::AddKeyedOSDMessage(
      "retroachievements_disc_read_failed",
      Host::TranslateToString("Achievements", "Failed to read executable from disc. Achievements disabled."),
      DISC_READ_FAILED_DURATION);
}

void Achievements::BeginLoadGame()
{
  ClearGameInfo();

  if (!s_state.game_hash.empty())
  {
    s_state.load_game_request =
        s_state.client->BeginLoadGame(s_state.game_hash.c_str(), ClientLoadGameCallback, nullptr);
    return;
  }

  if (!s_state.game_path.empty())
    DisplayDiscReadFailed();
  LeaveHardcoreMode();
}

void Achievements::ClientLoadGameCallback(int result, const char* error_message, AchievementsKit::Client* client,
                                          void* userdata)
{
  const bool was_media_change = (userdata != nullptr);
  s_state.load_game_request = 0;
  s_state.state_buffer = {};

  if (result == AchievementsKit::RESULT_LOGIN_REQUIRED)
  {
    // The game is loaded again once the login completes.
    return;
  }

  if (result == AchievementsKit::RESULT_NO_GAME_LOADED)
  {
    INFO_LOG("Unknown game '{}', disabling achievements.", s_state.game_hash);
    if (was_media_change)
      ClearGameInfo();
    LeaveHardcoreMode();
    return;
  }

  const AchievementsKit::GameInfo* info = (result == AchievementsKit::RESULT_OK) ? client->GetGameInfo() : nullptr;
  if (!info)
  {
    if (result != AchievementsKit::RESULT_OK)
      ReportFmtError("Loading game failed: {}", error_message ? error_message : "");
    else
      ReportError("rc_client_get_game_info() returned NULL");
    if (was_media_change)
      ClearGameInfo();
    LeaveHardcoreMode();
    return;
  }

  const bool has_achievements = client->HasAchievements();
  const bool has_leaderboards = client->HasLeaderboards();
  const bool game_changed = (info->id != s_state.game_id || info->title != s_state.game_title);

  if (!has_achievements && !has_leaderboards)
  {
    LeaveHardcoreMode();
    // The settings applied again on the way out may have replaced or removed the client.
    if (s_state.client.get() != client)
      return;
  }

  Assert(s_state.hardcore_mode == client->GetHardcoreEnabled());

  s_state.game_id = info->id;
  s_state.game_title = info->title;
  s_state.has_achievements = has_achievements;
  s_state.has_leaderboards = has_leaderboards;
  s_state.has_rich_presence = client->HasRichPresence();

  if (game_changed)
    FullscreenUI::Initialize();

  s_state.game_icon = GetLocalImagePath(info->badge_name, ImageKind::Game);
  if (!s_state.game_icon.empty() && !FileSystem::FileExists(s_state.game_icon.c_str()))
  {
    char url[URL_BUFFER_SIZE];
    const int url_result = client->GetGameImageURL(*info, url, sizeof(url));
    if (url_result != AchievementsKit::RESULT_OK)
      ReportRCError(url_result, "rc_client_game_get_image_url() failed: ");
    else
      DownloadImage(url, s_state.game_icon);
  }

  client->GetUserGameSummary(&s_state.game_summary);
  if (game_changed)
    DisplayAchievementSummary();

  Host::OnAchievementsRefreshed();
}

void Achievements::ClearGameInfo()
{
  ClearUIState();

  if (s_state.load_game_request != 0)
    s_state.client->AbortAsync(std::exchange(s_state.load_game_request, 0));
  s_state.client->UnloadGame();

  s_state.active_leaderboard_trackers.clear();
  s_state.active_challenge_indicators.clear();
  s_state.active_progress_indicator.reset();

  s_state.game_id = 0;
  s_state.game_title = {};
  s_state.game_icon = {};
  s_state.state_buffer = {};
  s_state.has_achievements = false;
  s_state.has_leaderboards = false;
  s_state.has_rich_presence = false;
  s_state.rich_presence_string = {};
  s_state.game_summary = {};

  Host::OnAchievementsRefreshed();
}

void Achievements::PlaySound(const char* name)
{
  const std::string path = EmuFolders::GetOverridableResourcePath(name);
  if (!path.empty())
    PlatformMisc::PlaySoundAsync(path.c_str());
}

void Achievements::DisplayAchievementSummary()
{
  if (g_settings.achievements_notifications && FullscreenUI::Initialize())
  {
    std::string title =
        s_state.hardcore_mode
            ? fmt::format(fmt::runtime(Host::TranslateToStringView("Achievements", "{} (Hardcore Mode)")),
                          s_state.game_title)
            : s_state.game_title;

    std::string text;
    if (s_state.game_summary.num_core_achievements > 0)
    {
      text = fmt::format(fmt::runtime(Host::TranslateToStringView("Achievements", "{0}, {1}.")),
                         fmt::format(fmt::runtime(Host::TranslatePluralToString(
                                         "Achievements", "You have unlocked {} of %n achievements", "Achievement popup",
                                         static_cast<int>(s_state.game_summary.num_core_achievements))),
                                     s_state.game_summary.num_unlocked_achievements),
                         fmt::format(fmt::runtime(Host::TranslatePluralToString(
                                         "Achievements", "and earned {} of %n points", "Achievement popup",
                                         static_cast<int>(s_state.game_summary.points_core))),
                                     s_state.game_summary.points_unlocked));
    }
    else
    {
      text = Host::TranslateToString("Achievements", "This game has no achievements.");
    }

    ImGuiFullscreen::AddNotification("achievement_summary", 5.0f, std::move(title), std::move(text), s_state.game_icon);
  }

  if (g_settings.achievements_sound_effects)
    PlaySound("sounds/achievements/message.wav");
}

std::string Achievements::GetAchievementBadgePath(const AchievementsKit::Achievement* achievement, int state,
                                                  bool download_if_missing)
{
  // The locked and the unlocked picture share one file.
  const ImageKind kind = (state == AchievementsKit::ACHIEVEMENT_STATE_UNLOCKED) ? ImageKind::AchievementUnlocked
                                                                                : ImageKind::AchievementLocked;
  std::string path = GetLocalImagePath(achievement->badge_name, kind);
  if (download_if_missing && !path.empty() && !FileSystem::FileExists(path.c_str()))
  {
    char url[URL_BUFFER_SIZE];
    const int result = s_state.client->GetAchievementImageURL(*achievement, state, url, sizeof(url));
    if (result != AchievementsKit::RESULT_OK)
      ReportRCError(result, "rc_client_achievement_get_image_url() for {} failed", achievement->title);
    else
      DownloadImage(url, path);
  }

  return path;
}

void Achievements::ClientEventHandler(const AchievementsKit::Event& event, AchievementsKit::Client* client)
{
  switch (event.type)
  {
  case AchievementsKit::EVENT_ACHIEVEMENT_TRIGGERED:
    HandleUnlockEvent(event);
    break;
  case AchievementsKit::EVENT_LEADERBOARD_STARTED:
    HandleLeaderboardStartedEvent(event);
    break;
  case AchievementsKit::EVENT_LEADERBOARD_FAILED:
    HandleLeaderboardFailedEvent(event);
    break;
  case AchievementsKit::EVENT_LEADERBOARD_SUBMITTED:
    HandleLeaderboardSubmittedEvent(event);
    break;
  case AchievementsKit::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW:
    HandleAchievementChallengeIndicatorShowEvent(event);
    break;
  case AchievementsKit::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_HIDE:
    HandleAchievementChallengeIndicatorHideEvent(event);
    break;
  case AchievementsKit::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_SHOW:
    HandleAchievementProgressIndicatorShowEvent(event);
    break;
  case AchievementsKit::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_HIDE:
    HandleAchievementProgressIndicatorHideEvent(event);
    break;
  case AchievementsKit::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_UPDATE:
    HandleAchievementProgressIndicatorUpdateEvent(event);
    break;
  case AchievementsKit::EVENT_LEADERBOARD_TRACKER_SHOW:
    HandleLeaderboardTrackerShowEvent(event);
    break;
  case AchievementsKit::EVENT_LEADERBOARD_TRACKER_HIDE:
    HandleLeaderboardTrackerHideEvent(event);
    break;
  case AchievementsKit::EVENT_LEADERBOARD_TRACKER_UPDATE:
    HandleLeaderboardTrackerUpdateEvent(event);
    break;
  case AchievementsKit::EVENT_LEADERBOARD_SCOREBOARD:
    HandleLeaderboardScoreboardEvent(event);
    break;
  case AchievementsKit::EVENT_RESET:
    HandleResetEvent(event);
    break;
  case AchievementsKit::EVENT_GAME_COMPLETED:
    HandleGameCompleteEvent(event);
    break;
  case AchievementsKit::EVENT_SERVER_ERROR:
    HandleServerErrorEvent(event);
    break;
  case AchievementsKit::EVENT_DISCONNECTED:
    HandleServerDisconnectedEvent(event);
    break;
  case AchievementsKit::EVENT_RECONNECTED:
    HandleServerReconnectedEvent(event);
    break;
  default:
    ERROR_LOG("Unhandled event: {}", event.type);
    break;
  }
}

void Achievements::HandleUnlockEvent(const AchievementsKit::Event& event)
{
  const AchievementsKit::Achievement* cheevo = event.achievement;
  INFO_LOG("Achievement {} ({}) for game {} unlocked", cheevo->title, cheevo->id, s_state.game_id);
  s_state.client->GetUserGameSummary(&s_state.game_summary);

  if (g_settings.achievements_notifications && FullscreenUI::Initialize())
  {
    std::string title =
        (cheevo->category == AchievementsKit::ACHIEVEMENT_CATEGORY_UNOFFICIAL)
            ? fmt::format(fmt::runtime(Host::TranslateToStringView("Achievements", "{} (Unofficial)")), cheevo->title)
            : cheevo->title;
    ImGuiFullscreen::AddNotification(fmt::format("achievement_unlock_{}", cheevo->id),
                                     static_cast<float>(g_settings.achievements_notification_duration),
                                     std::move(title), cheevo->description,
                                     GetAchievementBadgePath(cheevo, cheevo->state, true));
  }

  if (g_settings.achievements_sound_effects)
    PlaySound("sounds/achievements/unlock.wav");
}

static void ShowLeaderboardAttempt(const AchievementsKit::Leaderboard* leaderboard, const char* text)
{
  if (g_settings.achievements_leaderboard_notifications && FullscreenUI::Initialize())
  {
    ImGuiFullscreen::AddNotification(fmt::format("leaderboard_{}", leaderboard->id), 3.0f, leaderboard->title,
                                     Host::TranslateToString("Achievements", text), Achievements::GetGameIconPath());
  }
}

void Achievements::HandleLeaderboardStartedEvent(const AchievementsKit::Event& event)
{
  DEV_LOG("Leaderboard {} ({}) started", event.leaderboard->id, event.leaderboard->title);
  ShowLeaderboardAttempt(event.leaderboard, "Leaderboard attempt started.");
}

void Achievements::HandleLeaderboardFailedEvent(const AchievementsKit::Event& event)
{
  DEV_LOG("Leaderboard {} ({}) failed", event.leaderboard->id, event.leaderboard->title);
  ShowLeaderboardAttempt(event.leaderboard, "Leaderboard attempt failed.");
}

void Achievements::HandleLeaderboardSubmittedEvent(const AchievementsKit::Event& event)
{
  static const char* value_strings[] = {"Your Time: {}{}", "Your Score: {}{}", "Your Value: {}{}"};

  const AchievementsKit::Leaderboard* leaderboard = event.leaderboard;
  DEV_LOG("Leaderboard {} ({}) submitted", leaderboard->id, leaderboard->title);

  if (g_settings.achievements_leaderboard_notifications && FullscreenUI::Initialize())
  {
    const char* format = value_strings[std::min<u8>(leaderboard->format, AchievementsKit::LEADERBOARD_FORMAT_VALUE)];
    std::string text = fmt::format(fmt::runtime(Host::TranslateToStringView("Achievements", format)),
                                   leaderboard->tracker_value ? std::string_view(leaderboard->tracker_value)
                                                              : Host::TranslateToStringView("Achievements", "Unknown"),
                                   g_settings.achievements_spectator_mode
                                       ? std::string_view()
                                       : Host::TranslateToStringView("Achievements", " (Submitting)"));
    ImGuiFullscreen::AddNotification(fmt::format("leaderboard_{}", leaderboard->id),
                                     static_cast<float>(g_settings.achievements_leaderboard_duration),
                                     leaderboard->title, std::move(text), s_state.game_icon);
  }

  if (g_settings.achievements_sound_effects)
    PlaySound("sounds/achievements/lbsubmit.wav");
}

void Achievements::HandleLeaderboardScoreboardEvent(const AchievementsKit::Event& event)
{
  static const char* value_strings[] = {"Your Time: {} (Best: {})", "Your Score: {} (Best: {})",
                                        "Your Value: {} (Best: {})"};

  const AchievementsKit::Leaderboard* leaderboard = event.leaderboard;
  const AchievementsKit::LeaderboardScoreboard* scoreboard = event.leaderboard_scoreboard;
  DEV_LOG("Leaderboard {} scoreboard rank {} of {}", scoreboard->leaderboard_id, scoreboard->new_rank,
          scoreboard->num_entries);

  if (g_settings.achievements_leaderboard_notifications && FullscreenUI::Initialize())
  {
    const char* format = value_strings[std::min<u8>(leaderboard->format, AchievementsKit::LEADERBOARD_FORMAT_VALUE)];
    std::string text =
        fmt::format(fmt::runtime(Host::TranslateToStringView("Achievements", "{}\nLeaderboard Position: {} of {}")),
                    fmt::format(fmt::runtime(Host::TranslateToStringView("Achievements", format)),
                                scoreboard->submitted_score, scoreboard->best_score),
                    scoreboard->new_rank, scoreboard->num_entries);
    ImGuiFullscreen::AddNotification(fmt::format("leaderboard_{}", scoreboard->leaderboard_id),
                                     static_cast<float>(g_settings.achievements_leaderboard_duration),
                                     leaderboard->title, std::move(text), s_state.game_icon);
  }
}

void Achievements::HandleAchievementChallengeIndicatorShowEvent(const AchievementsKit::Event& event)
{
  for (AchievementChallengeIndicator& indicator : s_state.active_challenge_indicators)
  {
    if (indicator.achievement == event.achievement)
    {
      RestartTimer(indicator.fade_timer);
      indicator.visible = true;
      return;
    }
  }

  DEV_LOG("Show challenge indicator for {} ({})", event.achievement->id, event.achievement->title);
  s_state.active_challenge_indicators.push_back(AchievementChallengeIndicator{
      event.achievement, GetAchievementBadgePath(event.achievement, AchievementsKit::ACHIEVEMENT_STATE_UNLOCKED, true),
      StartedTimer(), true});
}

void Achievements::HandleAchievementChallengeIndicatorHideEvent(const AchievementsKit::Event& event)
{
  for (AchievementChallengeIndicator& indicator : s_state.active_challenge_indicators)
  {
    if (indicator.achievement == event.achievement)
    {
      DEV_LOG("Hide challenge indicator for {} ({})", event.achievement->id, event.achievement->title);
      RestartTimer(indicator.fade_timer);
      indicator.visible = false;
      return;
    }
  }
}

void Achievements::HandleAchievementProgressIndicatorShowEvent(const AchievementsKit::Event& event)
{
  DEV_LOG("Showing progress indicator: {} ({}): {}", event.achievement->id, event.achievement->title,
          event.achievement->measured_progress);

  if (s_state.active_progress_indicator.has_value())
    RestartTimer(s_state.active_progress_indicator->fade_timer);
  else
    s_state.active_progress_indicator.emplace(AchievementProgressIndicator{nullptr, {}, StartedTimer(), true});

  s_state.active_progress_indicator->achievement = event.achievement;
  s_state.active_progress_indicator->badge_path =
      GetAchievementBadgePath(event.achievement, AchievementsKit::ACHIEVEMENT_STATE_UNLOCKED, true);
  s_state.active_progress_indicator->visible = true;
}

void Achievements::HandleAchievementProgressIndicatorHideEvent(const AchievementsKit::Event& event)
{
  if (!s_state.active_progress_indicator.has_value())
    return;

  DEV_LOG("Hiding progress indicator");
  RestartTimer(s_state.active_progress_indicator->fade_timer);
  s_state.active_progress_indicator->visible = false;
}

void Achievements::HandleAchievementProgressIndicatorUpdateEvent(const AchievementsKit::Event& event)
{
  DEV_LOG("Updating progress indicator: {} ({}): {}", event.achievement->id, event.achievement->title,
          event.achievement->measured_progress);
  // Without a shown indicator there is nothing to update.
  if (!s_state.active_progress_indicator.has_value())
    return;

  s_state.active_progress_indicator->achievement = event.achievement;
  s_state.active_progress_indicator->visible = true;
}

void Achievements::HandleLeaderboardTrackerShowEvent(const AchievementsKit::Event& event)
{
  DEV_LOG("Showing leaderboard tracker: {}: {}", event.leaderboard_tracker->id, event.leaderboard_tracker->display);
  s_state.active_leaderboard_trackers.push_back(LeaderboardTrackerIndicator{
      event.leaderboard_tracker->id, event.leaderboard_tracker->display, StartedTimer(), true});
}

void Achievements::HandleLeaderboardTrackerHideEvent(const AchievementsKit::Event& event)
{
  const u32 id = event.leaderboard_tracker->id;
  const auto it = std::find_if(s_state.active_leaderboard_trackers.begin(), s_state.active_leaderboard_trackers.end(),
                               [id](const LeaderboardTrackerIndicator& it) { return it.id == id; });
  if (it == s_state.active_leaderboard_trackers.end())
    return;

  DEV_LOG("Hiding leaderboard tracker: {}", id);
  it->visible = false;
  RestartTimer(it->fade_timer);
}

void Achievements::HandleLeaderboardTrackerUpdateEvent(const AchievementsKit::Event& event)
{
  const u32 id = event.leaderboard_tracker->id;
  const auto it = std::find_if(s_state.active_leaderboard_trackers.begin(), s_state.active_leaderboard_trackers.end(),
                               [id](const LeaderboardTrackerIndicator& it) { return it.id == id; });
  if (it == s_state.active_leaderboard_trackers.end())
    return;

  DEV_LOG("Updating leaderboard tracker: {}: {}", id, event.leaderboard_tracker->display);
  it->display_text = event.leaderboard_tracker->display;
  it->visible = true;
}

void Achievements::HandleResetEvent(const AchievementsKit::Event& event)
{
  INFO_LOG("Resetting runtime due to reset event");
  s_state.client->Reset();
  if (s_state.client->IsGameLoaded())
    s_state.client->GetUserGameSummary(&s_state.game_summary);
}

void Achievements::HandleGameCompleteEvent(const AchievementsKit::Event& event)
{
  INFO_LOG("Game {} complete", s_state.game_id);
  s_state.client->GetUserGameSummary(&s_state.game_summary);

  if (g_settings.achievements_notifications && FullscreenUI::Initialize())
  {
    std::string title =
        fmt::format(fmt::runtime(Host::TranslateToStringView("Achievements", "Mastered {}")), s_state.game_title);
    const std::string achievements =
        Host::TranslatePluralToString("Achievements", "%n achievements", "Mastery popup",
                                      static_cast<int>(s_state.game_summary.num_unlocked_achievements));
    const std::string points = Host::TranslatePluralToString("Achievements", "%n points", "Mastery popup",
                                                             static_cast<int>(s_state.game_summary.points_unlocked));
    std::string text =
        fmt::format(fmt::runtime(Host::TranslateToStringView("Achievements", "{0}, {1}")), achievements, points);
    ImGuiFullscreen::AddNotification("achievement_mastery", 20.0f, std::move(title), std::move(text),
                                     s_state.game_icon);
  }
}

void Achievements::HandleServerErrorEvent(const AchievementsKit::Event& event)
{
  const AchievementsKit::ServerError* error = event.server_error;
  std::string message =
      fmt::format(fmt::runtime(Host::TranslateToStringView("Achievements", "Server error in {}:\n{}")),
                  (error && error->api) ? error->api : "UNKNOWN",
                  (error && error->error_message) ? error->error_message : "UNKNOWN");
  ERROR_LOG("{}", message);
  Host::AddOSDMessage(std::move(message), 15.0f);
}

void Achievements::HandleServerDisconnectedEvent(const AchievementsKit::Event& event)
{
  WARNING_LOG("Server disconnected.");
  if (FullscreenUI::Initialize())
  {
    ImGuiFullscreen::ShowToast(Host::TranslateToString("Achievements", "Achievements Disconnected"),
                               Host::TranslateToString("Achievements",
                                                       "An unlock request could not be completed. We will keep "
                                                       "retrying to submit this request."),
                               15.0f);
  }
}

void Achievements::HandleServerReconnectedEvent(const AchievementsKit::Event& event)
{
  WARNING_LOG("Server reconnected.");
  if (FullscreenUI::Initialize())
  {
    ImGuiFullscreen::ShowToast(Host::TranslateToString("Achievements", "Achievements Reconnected"),
                               Host::TranslateToString("Achievements", "All pending unlock requests have completed."),
                               5.0f);
  }
}

bool Achievements::IsHardcoreModeActive()
{
  return s_state.hardcore_mode;
}

void Achievements::SetHardcoreMode(bool enabled, bool force_display_message)
{
  if (s_state.hardcore_mode == enabled)
    return;

  s_state.hardcore_mode = enabled;
  if ((System::IsValid() || s_state.game_id != 0 || force_display_message) && FullscreenUI::Initialize())
  {
    ImGuiFullscreen::ShowToast(std::string(),
                               enabled ? Host::TranslateToString("Achievements", "Hardcore mode is now enabled.")
                                       : Host::TranslateToString("Achievements", "Hardcore mode is now disabled."),
                               5.0f);
  }

  s_state.client->SetHardcoreEnabled(enabled);
  if (s_state.client->IsGameLoaded())
  {
    s_state.client->GetUserGameSummary(&s_state.game_summary);
    DisplayAchievementSummary();
  }

  // Settings that hardcore mode overrode take effect again.
  if (!enabled)
    Host::RunOnCPUThread([]() { System::ApplySettings(false); });

  ClearUIState();
  Host::OnAchievementsHardcoreModeChanged(enabled);
}

void Achievements::LeaveHardcoreMode()
{
  if (s_state.client && s_state.hardcore_mode)
    SetHardcoreMode(false, true);
}

void Achievements::DisableHardcoreMode()
{
  if (!IsActive())
    return;

  std::unique_lock lock(s_state.mutex);
  LeaveHardcoreMode();
}

bool Achievements::ResetHardcoreMode(bool is_booting)
{
  if (!IsActive())
    return false;

  std::unique_lock lock(s_state.mutex);
  const bool wanted =
      g_settings.achievements_hardcore_mode &&
      (s_state.client->GetUserInfo() != nullptr || s_state.login_request != 0 || s_state.load_game_request != 0);
  if (wanted == s_state.hardcore_mode)
    return false;

  // Not in the middle of a session for a game with nothing to earn.
  if (wanted && !is_booting && s_state.load_game_request == 0 && !s_state.has_achievements && !s_state.has_leaderboards)
  {
    return false;
  }

  SetHardcoreMode(wanted, false);
  return true;
}

void Achievements::DisplayHardcoreDeferredMessage()
{
  if (g_settings.achievements_hardcore_mode && !s_state.hardcore_mode && System::IsValid() &&
      FullscreenUI::Initialize())
  {
    ImGuiFullscreen::ShowToast(
        std::string(), Host::TranslateToString("Achievements", "Hardcore mode will be enabled on system reset."),
        10.0f);
  }
}

bool Achievements::ConfirmSystemReset()
{
  return true;
}

static std::string GetConfirmHardcoreTitle()
{
  return Host::TranslateToString("Achievements", "Confirm Hardcore Mode");
}

static std::string GetConfirmHardcoreMessage(const char* trigger)
{
  return fmt::format(fmt::runtime(Host::TranslateToStringView(
                         "Achievements", "{0} cannot be performed while hardcore mode is active. Do you want to "
                                         "disable hardcore mode? {0} will be cancelled if you select No.")),
                     trigger);
}

bool Achievements::ConfirmHardcoreModeDisable(const char* trigger)
{
  const bool confirmed = Host::ConfirmMessage(GetConfirmHardcoreTitle(), GetConfirmHardcoreMessage(trigger));
  if (!confirmed)
    return false;

  DisableHardcoreMode();
  return true;
}

void Achievements::ConfirmHardcoreModeDisableAsync(const char* trigger, std::function<void(bool)> callback)
{
  if (!FullscreenUI::Initialize())
  {
    Host::AddOSDMessage(fmt::format(fmt::runtime(Host::TranslateToStringView(
                                        "Achievements", "Cannot {} while hardcode mode is active.")),
                                    trigger),
                        10.0f);
    callback(false);
    return;
  }

  ImGuiFullscreen::OpenConfirmMessageDialog(
      GetConfirmHardcoreTitle(), GetConfirmHardcoreMessage(trigger),
      [callback = std::move(callback)](bool result) mutable
      {
        Host::RunOnCPUThread(
            [result, callback = std::move(callback)]()
            {
              if (result)
                DisableHardcoreMode();
              callback(result);
            });
      },
      fmt::format("\xEF\x80\x8C {}", Host::TranslateToStringView("Achievements", "Yes")),
      fmt::format("\xEF\x80\x8D {}", Host::TranslateToStringView("Achievements", "No")));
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
    // The game must be loaded before its progress can be restored.
    if (s_state.load_game_request != 0)
    {
      Host::DisplayLoadingScreen(Host::TranslateToStringView("Achievements", "Downloading achievements data..."), -1,
                                 -1, -1);
      s_state.http_downloader->WaitForAllRequests();
    }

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
  if (g_settings.achievements_hardcore_mode != old_settings.achievements_hardcore_mode)
  {
    if (!g_settings.achievements_hardcore_mode)
    {
      if (s_state.hardcore_mode)
        ResetHardcoreMode(false);
      if (!IsActive())
        return;
    }
    else if (!s_state.hardcore_mode && s_state.client->IsGameLoaded())
    {
      // The mode itself waits for the next reset or game start.
      DisplayHardcoreDeferredMessage();
    }
  }

  const bool modes_changed =
      g_settings.achievements_encore_mode != old_settings.achievements_encore_mode ||
      g_settings.achievements_spectator_mode != old_settings.achievements_spectator_mode ||
      g_settings.achievements_unofficial_test_mode != old_settings.achievements_unofficial_test_mode;
  if (s_state.client->IsGameLoaded())
  {
    // The kit takes these only before a game is loaded: start again, which identifies and loads the game anew.
    if (modes_changed)
    {
      Shutdown(false);
      Initialize();
    }
    return;
  }

  if (g_settings.achievements_encore_mode != old_settings.achievements_encore_mode)
    s_state.client->SetEncoreModeEnabled(g_settings.achievements_encore_mode);
  if (g_settings.achievements_spectator_mode != old_settings.achievements_spectator_mode)
    s_state.client->SetSpectatorModeEnabled(g_settings.achievements_spectator_mode);
  if (g_settings.achievements_unofficial_test_mode != old_settings.achievements_unofficial_test_mode)
    s_state.client->SetUnofficialEnabled(g_settings.achievements_unofficial_test_mode);
}

bool Achievements::HasActiveGame()
{
  return s_state.game_id != 0;
}

unsigned Achievements::GetGameID()
{
  return s_state.game_id;
}

const std::string& Achievements::GetGameTitle()
{
  return s_state.game_title;
}

const std::string& Achievements::GetGameIconPath()
{
  return s_state.game_icon;
}

bool Achievements::HasAchievements()
{
  return s_state.has_achievements;
}

bool Achievements::HasLeaderboards()
{
  return s_state.has_leaderboards;
}

bool Achievements::HasAchievementsOrLeaderboards()
{
  return HasAchievements() || HasLeaderboards();
}

bool Achievements::HasRichPresence()
{
  return s_state.has_rich_presence;
}

const std::string& Achievements::GetRichPresenceString()
{
  return s_state.rich_presence_string;
}

bool Achievements::PrepareAchievementsWindow()
{
  std::unique_lock lock(s_state.mutex);
  s_state.achievement_badge_paths.clear();
  s_state.achievement_list.reset();
  if (s_state.client)
  {
    s_state.achievement_list = s_state.client->CreateAchievementList(
        AchievementsKit::ACHIEVEMENT_CATEGORY_CORE_AND_UNOFFICIAL, AchievementsKit::ACHIEVEMENT_LIST_GROUPING_PROGRESS);
  }
  if (!s_state.achievement_list)
  {
    ERROR_LOG("rc_client_create_achievement_list() returned null");
    return false;
  }

  return true;
}

bool Achievements::PrepareLeaderboardsWindow()
{
  std::unique_lock lock(s_state.mutex);
  s_state.achievement_badge_paths.clear();
  CloseLeaderboard();
  s_state.leaderboard_list.reset();
  if (s_state.client)
    s_state.leaderboard_list = s_state.client->CreateLeaderboardList(AchievementsKit::LEADERBOARD_LIST_GROUPING_NONE);
  if (!s_state.leaderboard_list)
  {
    ERROR_LOG("rc_client_create_leaderboard_list() returned null");
    return false;
  }

  return true;
}

static float TextWidth(ImFont* font, std::string_view text, float wrap_width = 0.0f)
{
  return font->CalcTextSizeA(font->FontSize, FLT_MAX, wrap_width, text.data(), text.data() + text.size()).x;
}

static void AddText(ImDrawList* dl, ImFont* font, const ImVec2& pos, u32 col, std::string_view text,
                    float wrap_width = 0.0f)
{
  dl->AddText(font, font->FontSize, pos, col, text.data(), text.data() + text.size(), wrap_width);
}

// A bar of the primary dark colour, filled from the left with the secondary colour, with its text centred.
static void DrawProgressBar(ImDrawList* dl, const ImRect& rect, float fraction, std::string_view text)
{
  using namespace ImGuiFullscreen;
  fraction = std::clamp(fraction, 0.0f, 1.0f);
  dl->AddRectFilled(rect.Min, rect.Max, ImGui::GetColorU32(UIPrimaryDarkColor));
  if (fraction > 0.0f)
  {
    dl->AddRectFilled(rect.Min, ImVec2(rect.Min.x + rect.GetWidth() * fraction, rect.Max.y),
                      ImGui::GetColorU32(UISecondaryColor));
  }
  const ImVec2 text_size =
      g_medium_font->CalcTextSizeA(g_medium_font->FontSize, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  AddText(
      dl, g_medium_font,
      ImVec2(rect.Min.x + (rect.GetWidth() - text_size.x) * 0.5f, rect.Min.y + (rect.GetHeight() - text_size.y) * 0.5f),
      ImGui::GetColorU32(UIPrimaryTextColor), text);
}

// The game's icon and title at the top of a window, and the close or back button; true when that was used.
bool Achievements::DrawWindowHeading(const char* close_icon)
{
  using namespace ImGuiFullscreen;

  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float padding = LayoutScale(10.0f);
  const float icon_size = LayoutScale(85.0f);
  const ImVec2 icon_min(window->Pos.x + padding, window->Pos.y + padding);
  if (!s_state.game_icon.empty())
  {
    if (GPUTexture* icon = GetCachedTextureAsync(s_state.game_icon))
      dl->AddImage(reinterpret_cast<ImTextureID>(icon), icon_min,
                   ImVec2(icon_min.x + icon_size, icon_min.y + icon_size));
  }

  bool close = FloatingButton(close_icon, padding, padding, -1.0f, -1.0f, 1.0f, 0.0f, true, g_large_font);

  std::string title = s_state.game_title;
  if (s_state.hardcore_mode)
    title += Host::TranslateToStringView("Achievements", " (Hardcore Mode)");
  AddText(dl, g_large_font, ImVec2(icon_min.x + icon_size + padding, icon_min.y), ImGui::GetColorU32(ImGuiCol_Text),
          title);

  close = close || WantsToCloseMenu();
  return close;
}

void Achievements::DrawAchievementsWindow()
{
  using namespace ImGuiFullscreen;

  std::unique_lock lock(s_state.mutex);
  if (!s_state.achievement_list)
    return;

  const ImGuiIO& io = ImGui::GetIO();
  const float heading_height = LayoutScale(110.0f);
  const float padding = LayoutScale(10.0f);
  const AchievementsKit::UserGameSummary& summary = s_state.game_summary;
  ImVec4 heading_background = UIBackgroundColor;
  heading_background.w = 0.95f;
  ImVec4 list_background = UIBackgroundColor;
  list_background.w = 0.8f;

  bool close = false;
  if (BeginFullscreenWindow(ImVec2(0.0f, 0.0f), ImVec2(io.DisplaySize.x, heading_height), "achievements_heading",
                            heading_background))
  {
    close = DrawWindowHeading("\uF410");

    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float text_x = window->Pos.x + padding + LayoutScale(85.0f) + padding;
    const float text_right = window->Pos.x + window->Size.x - padding;
    float y = window->Pos.y + padding + g_large_font->FontSize + LayoutScale(4.0f);

    std::string text;
    if (summary.num_core_achievements == 0)
    {
      text = Host::TranslateToString("Achievements", "This game has no achievements.");
    }
    else if (summary.num_unlocked_achievements == summary.num_core_achievements)
    {
      text = fmt::format(fmt::runtime(Host::TranslateToStringView(
                             "Achievements", "You have unlocked all achievements and earned {} points!")),
                         summary.points_unlocked);
    }
    else
    {
      text = fmt::format(
          fmt::runtime(Host::TranslateToStringView(
              "Achievements", "You have unlocked {0} of {1} achievements, earning {2} of {3} possible points.")),
          summary.num_unlocked_achievements, summary.num_core_achievements, summary.points_unlocked,
          summary.points_core);
    }
    AddText(dl, g_medium_font, ImVec2(text_x, y), ImGui::GetColorU32(ImGuiCol_Text), text);

    if (summary.num_core_achievements > 0)
    {
      y += g_medium_font->FontSize + LayoutScale(4.0f);
      const float fraction =
          static_cast<float>(summary.num_unlocked_achievements) / static_cast<float>(summary.num_core_achievements);
      DrawProgressBar(dl, ImRect(text_x, y, text_right, y + LayoutScale(20.0f)), fraction,
                      fmt::format("{}%", static_cast<int>(std::round(fraction * 100.0f))));
    }
  }
  EndFullscreenWindow();

  if (BeginFullscreenWindow(
          ImVec2(0.0f, heading_height),
          ImVec2(io.DisplaySize.x, io.DisplaySize.y - heading_height - LayoutScale(FOOTER_BAR_HEIGHT)), "achievements",
          list_background))
  {
    BeginMenuButtons(0, 0.0f, MENU_ROW_PADDING_X, MENU_ROW_PADDING_Y, MENU_ROW_HEIGHT);

    static constexpr u8 bucket_order[] = {
        AchievementsKit::ACHIEVEMENT_BUCKET_ACTIVE_CHALLENGE, AchievementsKit::ACHIEVEMENT_BUCKET_RECENTLY_UNLOCKED,
        AchievementsKit::ACHIEVEMENT_BUCKET_UNLOCKED,         AchievementsKit::ACHIEVEMENT_BUCKET_ALMOST_THERE,
        AchievementsKit::ACHIEVEMENT_BUCKET_LOCKED,           AchievementsKit::ACHIEVEMENT_BUCKET_UNOFFICIAL,
        AchievementsKit::ACHIEVEMENT_BUCKET_UNSUPPORTED};
    static constexpr const char* bucket_names[AchievementsKit::NUM_ACHIEVEMENT_BUCKETS] = {
        "Unknown",           "Locked",      "Unlocked", "Unsupported", "Unofficial", "Recently Unlocked",
        "Active Challenges", "Almost There"};

    for (const u8 bucket_type : bucket_order)
    {
      for (const AchievementsKit::AchievementBucket& bucket : s_state.achievement_list->buckets)
      {
        if (bucket.bucket_type != bucket_type)
          continue;

        bool& collapsed = s_buckets_collapsed[bucket_type];
        if (MenuHeadingButton(Host::TranslateToCString("Achievements", bucket_names[bucket_type]),
                              collapsed ? "\uF078" : "\uF077"))
        {
          collapsed = !collapsed;
        }

        if (!collapsed)
        {
          for (const AchievementsKit::Achievement* cheevo : bucket.achievements)
            DrawAchievement(cheevo);
        }
      }
    }

    EndMenuButtons();
  }
  EndFullscreenWindow();

  FullscreenUI::SetStandardSelectionFooterText(true);

  if (close)
    FullscreenUI::ReturnToPreviousWindow();
}

// The achievement types have no glyph in the icon font: short texts stand in for them.
static const char* GetAchievementTypeIcon(const AchievementsKit::Achievement* cheevo)
{
  switch (cheevo->type)
  {
  case AchievementsKit::ACHIEVEMENT_TYPE_MISSABLE:
    return "(!)";
  case AchievementsKit::ACHIEVEMENT_TYPE_PROGRESSION:
    return "(P)";
  case AchievementsKit::ACHIEVEMENT_TYPE_WIN:
    return "(W)";
  default:
    return (cheevo->state == AchievementsKit::ACHIEVEMENT_STATE_UNLOCKED) ? "\uF3C1" : "\uF023";
  }
}

void Achievements::DrawAchievement(const AchievementsKit::Achievement* cheevo)
{
  using namespace ImGuiFullscreen;

  const ImGuiStyle& style = ImGui::GetStyle();
  const float spacing = LayoutScale(4.0f);
  const float image_size = LayoutScale(50.0f);
  const float text_offset = image_size + LayoutScale(15.0f);
  const bool is_unlocked = (cheevo->state == AchievementsKit::ACHIEVEMENT_STATE_UNLOCKED);
  const bool is_measured = !is_unlocked && !cheevo->measured_progress.empty();
  const float points_width = TextWidth(g_medium_font, "XXX points");

  ImVec2 row_pos, row_size;
  GetMenuButtonFrameBounds(MENU_ROW_HEIGHT, &row_pos, &row_size);
  const float wrap_width = std::max(row_size.x - style.FramePadding.x * 2.0f - LayoutScale(80.0f) - points_width, 1.0f);
  const float description_height =
      cheevo->description.empty()
          ? 0.0f
          : g_medium_font
                ->CalcTextSizeA(g_medium_font->FontSize, FLT_MAX, wrap_width, cheevo->description.c_str(),
                                cheevo->description.c_str() + cheevo->description.size())
                .y;
  const float extra_description = std::max(description_height - g_medium_font->FontSize, 0.0f);

  float height = MENU_ROW_HEIGHT + LayoutUnscale(extra_description);
  if (is_measured)
    height += 25.0f;
  else if (is_unlocked)
    height += 16.0f + 4.0f;

  bool visible = false, hovered = false;
  ImVec2 bb_min, bb_max;
  const std::string id = fmt::format("chv_{}", cheevo->id);
  const bool pressed = MenuButtonFrame(id.c_str(), true, height, &visible, &hovered, &bb_min, &bb_max);
  if (!visible)
    return;

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const u32 text_col = ImGui::GetColorU32(ImGuiCol_Text);

  // Resolved (and downloaded) once per opening of the window.
  auto path_it = std::find_if(s_state.achievement_badge_paths.begin(), s_state.achievement_badge_paths.end(),
                              [cheevo](const auto& it) { return it.first == cheevo; });
  if (path_it == s_state.achievement_badge_paths.end())
  {
    s_state.achievement_badge_paths.emplace_back(cheevo, GetAchievementBadgePath(cheevo, cheevo->state, true));
    path_it = s_state.achievement_badge_paths.end() - 1;
  }
  if (!path_it->second.empty())
  {
    if (GPUTexture* badge = GetCachedTextureAsync(path_it->second))
      dl->AddImage(reinterpret_cast<ImTextureID>(badge), bb_min, ImVec2(bb_min.x + image_size, bb_min.y + image_size));
  }

  const float text_x = bb_min.x + text_offset;
  AddText(dl, g_large_font, ImVec2(text_x, bb_min.y), text_col, cheevo->title);
  const float description_y = bb_min.y + g_large_font->FontSize + spacing;
  if (!cheevo->description.empty())
    AddText(dl, g_medium_font, ImVec2(text_x, description_y), text_col, cheevo->description, wrap_width);
  const float below_description = description_y + std::max(description_height, g_medium_font->FontSize);

  // The type icon over the points, in a column at the right.
  const float column_x = bb_max.x - points_width;
  const char* icon = GetAchievementTypeIcon(cheevo);
  AddText(dl, g_large_font, ImVec2(column_x + (points_width - TextWidth(g_large_font, icon)) * 0.5f, bb_min.y),
          text_col, icon);
  const std::string points = fmt::format(
      fmt::runtime(Host::TranslateToStringView("Achievements", (cheevo->points == 1) ? "{} point" : "{} points")),
      cheevo->points);
  AddText(dl, g_medium_font,
          ImVec2(column_x + (points_width - TextWidth(g_medium_font, points)) * 0.5f,
                 bb_min.y + g_large_font->FontSize + spacing),
          text_col, points);

  if (is_unlocked)
  {
    TinyString date;
    FullscreenUI::TimeToPrintableString(date, static_cast<time_t>(cheevo->unlock_time));
    const std::string text =
        fmt::format(fmt::runtime(Host::TranslateToStringView("Achievements", "Unlocked: {}")), date.view());
    AddText(dl, g_medium_font, ImVec2(text_x, below_description + spacing), text_col, text);
  }
  else if (is_measured)
  {
    const float bar_y = below_description + LayoutScale(5.0f);
    DrawProgressBar(dl, ImRect(text_x, bar_y, text_x + wrap_width, bar_y + LayoutScale(20.0f)),
                    cheevo->measured_percent / 100.0f, cheevo->measured_progress);
  }

  if (pressed)
  {
    const std::string url = fmt::format(fmt::runtime(ACHIEVEMENT_DETAILS_URL_TEMPLATE), cheevo->id);
    INFO_LOG("Opening achievement details: {}", url);
    Host::OpenURL(url);
  }
}

void Achievements::DrawLeaderboardsWindow()
{
  using namespace ImGuiFullscreen;

  std::unique_lock lock(s_state.mutex);

  const ImGuiIO& io = ImGui::GetIO();
  const float padding = LayoutScale(10.0f);
  const float spacing = LayoutScale(4.0f);
  const bool is_leaderboard_open = (s_state.open_leaderboard != nullptr);
  const float rank_column_width = TextWidth(g_large_font, "99999");
  const float name_column_width = TextWidth(g_large_font, "WWWWWWWWWWWWWWWWWWWWWW");
  const float value_column_width = TextWidth(g_large_font, "WWWWWWWWWWW");
  const float column_spacing = LayoutScale(10.0f) * 2.0f;
  const float tab_height = MENU_ROW_HEIGHT_SINGLE;
  const float legend_height = MENU_ROW_HEIGHT_SINGLE;

  // Open, the heading also holds the board's title and description, the tabs and the legend.
  float heading_height = LayoutScale(110.0f);
  if (is_leaderboard_open)
  {
    heading_height += g_large_font->FontSize + g_medium_font->FontSize + spacing * 2.0f + LayoutScale(tab_height) +
                      LayoutScale(legend_height) + LayoutScale(MENU_ROW_PADDING_Y) * 2.0f + padding;
  }

  ImVec4 heading_background = UIBackgroundColor;
  heading_background.w = 0.95f;
  ImVec4 list_background = UIBackgroundColor;
  list_background.w = 0.8f;

  bool close_window = false;
  bool close_leaderboard = false;
  if (BeginFullscreenWindow(ImVec2(0.0f, 0.0f), ImVec2(io.DisplaySize.x, heading_height), "leaderboards_heading",
                            heading_background))
  {
    const bool close = DrawWindowHeading(is_leaderboard_open ? "\uF191" : "\uF410");
    if (close)
    {
      close_leaderboard = is_leaderboard_open;
      close_window = !is_leaderboard_open;
    }

    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const u32 text_col = ImGui::GetColorU32(ImGuiCol_Text);
    const float text_x = window->Pos.x + padding + LayoutScale(85.0f) + padding;
    float y = window->Pos.y + padding + g_large_font->FontSize + spacing;

    if (!is_leaderboard_open)
    {
      size_t count = 0;
      if (s_state.leaderboard_list)
      {
        for (const AchievementsKit::LeaderboardBucket& bucket : s_state.leaderboard_list->buckets)
          count += bucket.leaderboards.size();
      }
      AddText(dl, g_medium_font, ImVec2(text_x, y), text_col,
              fmt::format(fmt::runtime(Host::TranslateToStringView("Achievements", "This game has {} leaderboards.")),
                          count));
      if (!s_state.hardcore_mode)
      {
        y += g_medium_font->FontSize + spacing;
        AddText(dl, g_medium_font, ImVec2(text_x, y), text_col,
                Host::TranslateToStringView(
                    "Achievements",
                    "Submitting scores is disabled because hardcore mode is off. Leaderboards are read-only."));
      }
    }
    else
    {
      const AchievementsKit::Leaderboard* board = s_state.open_leaderboard;
      y = window->Pos.y + LayoutScale(110.0f);
      AddText(dl, g_large_font, ImVec2(window->Pos.x + padding, y), text_col, board->title);
      y += g_large_font->FontSize + spacing;
      AddText(dl, g_medium_font, ImVec2(window->Pos.x + padding, y), text_col, board->description);
      y += g_medium_font->FontSize + spacing;

      ImGui::SetCursorScreenPos(ImVec2(window->Pos.x, y));
      const float tab_width = LayoutUnscale(window->Size.x * 0.5f);
      if (NavTab(Host::TranslateToCString("Achievements", "Show Nearby"), !s_state.is_showing_all_leaderboard_entries,
                 true, tab_width, tab_height, UIPrimaryColor))
      {
        s_state.is_showing_all_leaderboard_entries = false;
      }
      if (NavTab(Host::TranslateToCString("Achievements", "Show Best"), s_state.is_showing_all_leaderboard_entries,
                 true, tab_width, tab_height, UIPrimaryColor))
      {
        s_state.is_showing_all_leaderboard_entries = true;
      }
      if (ImGui::IsKeyPressed(ImGuiKey_GamepadL1, false) || ImGui::IsKeyPressed(ImGuiKey_GamepadR1, false))
        s_state.is_showing_all_leaderboard_entries = !s_state.is_showing_all_leaderboard_entries;
      ImGui::NewLine();

      // The legend, placed like the entry columns.
      BeginMenuButtons(0, 0.0f, MENU_ROW_PADDING_X, MENU_ROW_PADDING_Y, MENU_ROW_HEIGHT_SINGLE);
      ImGui::SetCursorScreenPos(ImVec2(window->Pos.x, y + LayoutScale(tab_height)));
      bool visible = false, hovered = false;
      ImVec2 bb_min, bb_max;
      MenuButtonFrame("legend", false, legend_height, &visible, &hovered, &bb_min, &bb_max);
      if (visible)
      {
        static constexpr const char* value_headings[] = {"Time", "Score", "Value"};
        float x = bb_min.x;
        AddText(dl, g_large_font, ImVec2(x, bb_min.y), text_col, Host::TranslateToStringView("Achievements", "Rank"));
        x += rank_column_width + column_spacing;
        AddText(dl, g_large_font, ImVec2(x, bb_min.y), text_col, Host::TranslateToStringView("Achievements", "Name"));
        x += name_column_width + column_spacing;
        AddText(dl, g_large_font, ImVec2(x, bb_min.y), text_col,
                Host::TranslateToStringView(
                    "Achievements",
                    value_headings[std::min<u8>(board->format, AchievementsKit::LEADERBOARD_FORMAT_VALUE)]));
        x += value_column_width + column_spacing;
        AddText(dl, g_large_font, ImVec2(x, bb_min.y), text_col,
                Host::TranslateToStringView("Achievements", "Date Submitted"));
        const float line_y = bb_max.y + LayoutScale(MENU_ROW_PADDING_Y);
        dl->AddLine(ImVec2(window->Pos.x + padding, line_y), ImVec2(window->Pos.x + window->Size.x - padding, line_y),
                    ImGui::GetColorU32(ImGuiCol_TextDisabled), LayoutScale(1.0f));
      }
      EndMenuButtons();
    }
  }
  EndFullscreenWindow();

  if (BeginFullscreenWindow(
          ImVec2(0.0f, heading_height),
          ImVec2(io.DisplaySize.x, io.DisplaySize.y - heading_height - LayoutScale(FOOTER_BAR_HEIGHT)),
          is_leaderboard_open ? "leaderboard" : "leaderboards", list_background))
  {
    if (!is_leaderboard_open)
    {
      BeginMenuButtons(0, 0.0f, MENU_ROW_PADDING_X, MENU_ROW_PADDING_Y, MENU_ROW_HEIGHT);
      if (s_state.leaderboard_list)
      {
        for (const AchievementsKit::LeaderboardBucket& bucket : s_state.leaderboard_list->buckets)
        {
          for (const AchievementsKit::Leaderboard* board : bucket.leaderboards)
          {
            DrawLeaderboardListEntry(board);
            // Opening a board leaves the list for the next frame.
            if (s_state.open_leaderboard)
              break;
          }
          if (s_state.open_leaderboard)
            break;
        }
      }
      EndMenuButtons();
    }
    else
    {
      BeginMenuButtons(0, 0.0f, MENU_ROW_PADDING_X, MENU_ROW_PADDING_Y, MENU_ROW_HEIGHT_SINGLE);
      if (s_state.is_showing_all_leaderboard_entries)
      {
        for (const std::unique_ptr<AchievementsKit::LeaderboardEntryList>& page : s_state.leaderboard_entry_lists)
        {
          for (size_t i = 0; i < page->entries.size(); i++)
          {
            DrawLeaderboardEntry(page->entries[i], static_cast<s32>(i) == page->user_index, rank_column_width,
                                 name_column_width, value_column_width, column_spacing);
          }
        }

        // Pages load as this row comes into view.
        bool visible = false, hovered = false;
        ImVec2 bb_min, bb_max;
        MenuButtonFrame("loading", false, MENU_ROW_HEIGHT_SINGLE, &visible, &hovered, &bb_min, &bb_max);
        if (visible)
        {
          AddText(ImGui::GetWindowDrawList(), g_large_font, bb_min, ImGui::GetColorU32(ImGuiCol_Text),
                  Host::TranslateToStringView("Achievements", "Loading..."));
          if (s_state.leaderboard_fetch_handle == 0)
            FetchNextLeaderboardEntries();
        }
      }
      else if (!s_state.leaderboard_nearby_entries)
      {
        const std::string_view text =
            Host::TranslateToStringView("Achievements", "Downloading leaderboard data, please wait...");
        const ImGuiWindow* window = ImGui::GetCurrentWindow();
        const ImVec2 text_size =
            g_large_font->CalcTextSizeA(g_large_font->FontSize, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
        AddText(ImGui::GetWindowDrawList(), g_large_font,
                ImVec2(window->Pos.x + (window->Size.x - text_size.x) * 0.5f,
                       window->Pos.y + (window->Size.y - text_size.y) * 0.5f),
                ImGui::GetColorU32(ImGuiCol_Text), text);
      }
      else
      {
        const AchievementsKit::LeaderboardEntryList* nearby = s_state.leaderboard_nearby_entries.get();
        for (size_t i = 0; i < nearby->entries.size(); i++)
        {
          DrawLeaderboardEntry(nearby->entries[i], static_cast<s32>(i) == nearby->user_index, rank_column_width,
                               name_column_width, value_column_width, column_spacing);
        }
      }
      EndMenuButtons();
    }
  }
  EndFullscreenWindow();

  FullscreenUI::SetStandardSelectionFooterText(true);

  if (close_leaderboard)
    CloseLeaderboard();
  else if (close_window)
    FullscreenUI::ReturnToPreviousWindow();
}

void Achievements::DrawLeaderboardListEntry(const AchievementsKit::Leaderboard* leaderboard)
{
  using namespace ImGuiFullscreen;

  const std::string id = fmt::format("{}", leaderboard->id);
  bool visible = false, hovered = false;
  ImVec2 bb_min, bb_max;
  const bool pressed = MenuButtonFrame(id.c_str(), true, MENU_ROW_HEIGHT, &visible, &hovered, &bb_min, &bb_max);
  if (!visible)
    return;

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const u32 text_col = ImGui::GetColorU32(ImGuiCol_Text);
  AddText(dl, g_large_font, bb_min, text_col, leaderboard->title);
  if (!leaderboard->description.empty())
  {
    AddText(dl, g_medium_font, ImVec2(bb_min.x, bb_min.y + g_large_font->FontSize + LayoutScale(4.0f)), text_col,
            leaderboard->description);
  }

  if (pressed)
    OpenLeaderboard(leaderboard);
}

void Achievements::DrawLeaderboardEntry(const AchievementsKit::LeaderboardEntry& entry, bool is_self,
                                        float rank_column_width, float name_column_width, float value_column_width,
                                        float column_spacing)
{
  using namespace ImGuiFullscreen;

  bool visible = false, hovered = false;
  ImVec2 bb_min, bb_max;
  MenuButtonFrame(entry.user.c_str(), true, MENU_ROW_HEIGHT_SINGLE, &visible, &hovered, &bb_min, &bb_max);
  if (!visible)
    return;

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const u32 text_col = is_self ? IM_COL32(255, 242, 0, 255) : ImGui::GetColorU32(ImGuiCol_Text);
  float x = bb_min.x;
  AddText(dl, g_large_font, ImVec2(x, bb_min.y), text_col, fmt::format("{}", entry.rank));
  x += rank_column_width + column_spacing;

  auto path_it = std::find_if(s_state.leaderboard_user_icon_paths.begin(), s_state.leaderboard_user_icon_paths.end(),
                              [&entry](const auto& it) { return it.first == &entry; });
  if (path_it == s_state.leaderboard_user_icon_paths.end())
  {
    s_state.leaderboard_user_icon_paths.emplace_back(&entry, GetLeaderboardUserBadgePath(&entry));
    path_it = s_state.leaderboard_user_icon_paths.end() - 1;
  }
  const float icon_size = bb_max.y - bb_min.y;
  if (!path_it->second.empty())
  {
    if (GPUTexture* icon = GetCachedTextureAsync(path_it->second))
    {
      dl->AddImage(reinterpret_cast<ImTextureID>(icon), ImVec2(x, bb_min.y),
                   ImVec2(x + icon_size, bb_min.y + icon_size));
    }
  }
  AddText(dl, g_large_font, ImVec2(x + icon_size + column_spacing, bb_min.y), text_col, entry.user);
  x += name_column_width + column_spacing;

  AddText(dl, g_large_font, ImVec2(x, bb_min.y), text_col, entry.display);
  x += value_column_width + column_spacing;

  TinyString date;
  FullscreenUI::TimeToPrintableString(date, static_cast<time_t>(entry.submitted));
  AddText(dl, g_large_font, ImVec2(x, bb_min.y), text_col, date.view());
}

std::string Achievements::GetLeaderboardUserBadgePath(const AchievementsKit::LeaderboardEntry* entry)
{
  std::string path = GetLocalImagePath(entry->user, ImageKind::User);
  if (!path.empty() && !FileSystem::FileExists(path.c_str()))
  {
    char url[URL_BUFFER_SIZE];
    const int result = s_state.client->GetLeaderboardEntryUserImageURL(*entry, url, sizeof(url));
    if (result != AchievementsKit::RESULT_OK)
      ReportRCError(result, "rc_client_leaderboard_entry_get_user_image_url() for {} failed", entry->user);
    else
      DownloadImage(url, path);
  }

  return path;
}

void Achievements::OpenLeaderboard(const AchievementsKit::Leaderboard* leaderboard)
{
  std::unique_lock lock(s_state.mutex);
  if (!s_state.client || !leaderboard)
    return;

  DEV_LOG("Opening leaderboard '{}' ({})", leaderboard->title, leaderboard->id);
  CloseLeaderboard();
  s_state.open_leaderboard = leaderboard;
  s_state.is_showing_all_leaderboard_entries = false;
  s_state.leaderboard_fetch_handle = s_state.client->BeginFetchLeaderboardEntriesAroundUser(
      leaderboard->id, LEADERBOARD_NEARBY_ENTRIES_TO_FETCH, LeaderboardFetchNearbyCallback, nullptr);
}

bool Achievements::OpenLeaderboardById(unsigned leaderboard_id)
{
  std::unique_lock lock(s_state.mutex);
  const AchievementsKit::Leaderboard* leaderboard =
      s_state.client ? s_state.client->GetLeaderboardInfo(leaderboard_id) : nullptr;
  if (!leaderboard)
    return false;

  OpenLeaderboard(leaderboard);
  return true;
}

unsigned Achievements::GetOpenLeaderboardId()
{
  return s_state.open_leaderboard ? s_state.open_leaderboard->id : 0u;
}

bool Achievements::IsShowingAllLeaderboardEntries()
{
  return s_state.is_showing_all_leaderboard_entries;
}

const std::vector<std::unique_ptr<AchievementsKit::LeaderboardEntryList>>& Achievements::GetLeaderboardEntryLists()
{
  return s_state.leaderboard_entry_lists;
}

const AchievementsKit::LeaderboardEntryList* Achievements::GetLeaderboardNearbyEntries()
{
  return s_state.leaderboard_nearby_entries.get();
}

void Achievements::FetchNextLeaderboardEntries()
{
  std::unique_lock lock(s_state.mutex);
  if (!s_state.client || !s_state.open_leaderboard)
    return;

  u32 first = 1;
  for (const std::unique_ptr<AchievementsKit::LeaderboardEntryList>& page : s_state.leaderboard_entry_lists)
    first += static_cast<u32>(page->entries.size());

  DEV_LOG("Fetching entries {} to {}", first, first + LEADERBOARD_ALL_FETCH_SIZE);
  if (s_state.leaderboard_fetch_handle != 0)
    s_state.client->AbortAsync(std::exchange(s_state.leaderboard_fetch_handle, 0));
  s_state.leaderboard_fetch_handle = s_state.client->BeginFetchLeaderboardEntries(
      s_state.open_leaderboard->id, first, LEADERBOARD_ALL_FETCH_SIZE, LeaderboardFetchAllCallback, nullptr);
}

// A failed fetch closes the board: back to the list of leaderboards.
static bool HandleLeaderboardFetchFailure(int result, const char* error_message)
{
  if (result == AchievementsKit::RESULT_OK)
    return false;

  ImGuiFullscreen::ShowToast(Host::TranslateToString("Achievements", "Leaderboard download failed"),
                             error_message ? error_message : "", 10.0f);
  Achievements::CloseLeaderboard();
  return true;
}

void Achievements::LeaderboardFetchNearbyCallback(int result, const char* error_message,
                                                  std::unique_ptr<AchievementsKit::LeaderboardEntryList> list,
                                                  AchievementsKit::Client* client, void* userdata)
{
  std::unique_lock lock(s_state.mutex);
  s_state.leaderboard_fetch_handle = 0;
  if (HandleLeaderboardFetchFailure(result, error_message) || !list)
    return;

  s_state.leaderboard_nearby_entries = std::move(list);
}

void Achievements::LeaderboardFetchAllCallback(int result, const char* error_message,
                                               std::unique_ptr<AchievementsKit::LeaderboardEntryList> list,
                                               AchievementsKit::Client* client, void* userdata)
{
  std::unique_lock lock(s_state.mutex);
  s_state.leaderboard_fetch_handle = 0;
  if (HandleLeaderboardFetchFailure(result, error_message) || !list)
    return;

  s_state.leaderboard_entry_lists.push_back(std::move(list));
}

void Achievements::CloseLeaderboard()
{
  std::unique_lock lock(s_state.mutex);
  s_state.leaderboard_user_icon_paths.clear();
  s_state.leaderboard_entry_lists.clear();
  s_state.leaderboard_nearby_entries.reset();
  if (s_state.leaderboard_fetch_handle != 0)
  {
    const AchievementsKit::AsyncHandle handle = std::exchange(s_state.leaderboard_fetch_handle, 0);
    if (s_state.client)
      s_state.client->AbortAsync(handle);
  }
  s_state.open_leaderboard = nullptr;
}

float Achievements::GetIndicatorOpacity(const Common::Timer& timer, bool visible)
{
  // Fades in over 0.1 s after a show and out over 0.5 s after a hide.
  const float duration = visible ? INDICATOR_FADE_IN_TIME : INDICATOR_FADE_OUT_TIME;
  const float time = static_cast<float>(
      Common::Timer::ConvertValueToSeconds(Common::Timer::GetCurrentValue() - timer.GetStartValue()));
  const float progress = (time >= duration) ? 1.0f : (time / duration);
  return visible ? progress : (1.0f - progress);
}

void Achievements::DrawGameOverlays()
{
  using ImGuiFullscreen::g_medium_font;
  using ImGuiFullscreen::LayoutScale;

  std::unique_lock lock(s_state.mutex);
  if (s_state.game_id == 0 || !g_settings.achievements_overlays)
    return;

  const float padding = LayoutScale(10.0f);
  const float image_size = LayoutScale(50.0f);
  const ImGuiIO& io = ImGui::GetIO();
  ImDrawList* dl = ImGui::GetBackgroundDrawList();
  ImVec2 position(io.DisplaySize.x - padding, io.DisplaySize.y - padding);

  if (!s_state.active_challenge_indicators.empty())
  {
    float x = position.x;
    for (auto it = s_state.active_challenge_indicators.begin(); it != s_state.active_challenge_indicators.end();)
    {
      const float opacity = GetIndicatorOpacity(it->fade_timer, it->visible);
      if (GPUTexture* badge = ImGuiFullscreen::GetCachedTextureAsync(it->badge_path))
      {
        dl->AddImage(reinterpret_cast<ImTextureID>(badge), ImVec2(x - image_size, position.y - image_size),
                     ImVec2(x, position.y), ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f),
                     ImGui::GetColorU32(ImVec4(1.0f, 1.0f, 1.0f, opacity)));
        x -= image_size + padding;
      }

      if (!it->visible && opacity <= INDICATOR_REMOVE_OPACITY)
      {
        DEV_LOG("Remove challenge indicator");
        it = s_state.active_challenge_indicators.erase(it);
      }
      else
      {
        ++it;
      }
    }

    position.y -= image_size + padding;
  }

  if (s_state.active_progress_indicator.has_value())
  {
    AchievementProgressIndicator& indicator = s_state.active_progress_indicator.value();
    const float opacity = GetIndicatorOpacity(indicator.fade_timer, indicator.visible);
    const std::string& text = indicator.achievement->measured_progress;
    const ImVec2 text_size =
        g_medium_font->CalcTextSizeA(g_medium_font->FontSize, FLT_MAX, 0.0f, text.c_str(), text.c_str() + text.size());

    const ImVec2 box_min(position.x - image_size - text_size.x - padding * 3.0f,
                         position.y - image_size - padding * 2.0f);
    const ImVec2 box_max = position;
    dl->AddRectFilled(box_min, box_max, ImGui::GetColorU32(ImVec4(0.13f, 0.13f, 0.13f, opacity * 0.5f)),
                      LayoutScale(1.0f));
    dl->AddRect(box_min, box_max, ImGui::GetColorU32(ImVec4(0.8f, 0.8f, 0.8f, opacity)), LayoutScale(1.0f), 0, 1.0f);

    const ImVec2 badge_min(box_min.x + padding, box_min.y + padding);
    if (GPUTexture* badge = ImGuiFullscreen::GetCachedTextureAsync(indicator.badge_path))
    {
      dl->AddImage(reinterpret_cast<ImTextureID>(badge), badge_min,
                   ImVec2(badge_min.x + image_size, badge_min.y + image_size), ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f),
                   ImGui::GetColorU32(ImVec4(1.0f, 1.0f, 1.0f, opacity)));
    }

    const ImVec2 text_pos(badge_min.x + image_size + padding, badge_min.y + (image_size - text_size.y) * 0.5f);
    dl->AddText(g_medium_font, g_medium_font->FontSize, text_pos, ImGui::GetColorU32(ImVec4(1.0f, 1.0f, 1.0f, opacity)),
                text.c_str(), text.c_str() + text.size());

    if (!indicator.visible && opacity <= INDICATOR_REMOVE_OPACITY)
    {
      DEV_LOG("Remove progress indicator");
      s_state.active_progress_indicator.reset();
    }

    position.y -= image_size + padding * 3.0f;
  }

  if (!s_state.active_leaderboard_trackers.empty())
  {
    for (auto it = s_state.active_leaderboard_trackers.begin(); it != s_state.active_leaderboard_trackers.end();)
    {
      const float opacity = GetIndicatorOpacity(it->fade_timer, it->visible);

      // Sized to zeros, so the box keeps its width while the digits change.
      std::string sizing = "\xEF\x8B\xB2"; // U+F2F2
      sizing.append(it->display_text.size(), '0');
      const ImVec2 size = g_medium_font->CalcTextSizeA(g_medium_font->FontSize, FLT_MAX, 0.0f, sizing.c_str(),
                                                       sizing.c_str() + sizing.size());
      const ImVec2 box_min(position.x - size.x - padding * 2.0f, position.y - size.y - padding * 2.0f);
      const ImVec2 box_max = position;
      dl->AddRectFilled(box_min, box_max, ImGui::GetColorU32(ImVec4(0.13f, 0.13f, 0.13f, opacity * 0.5f)),
                        LayoutScale(1.0f));
      dl->AddRect(box_min, box_max, ImGui::GetColorU32(ImVec4(0.8f, 0.8f, 0.8f, opacity)), LayoutScale(1.0f), 0, 1.0f);

      const u32 text_col = ImGui::GetColorU32(ImVec4(1.0f, 1.0f, 1.0f, opacity));
      dl->AddText(g_medium_font, g_medium_font->FontSize, ImVec2(box_min.x + padding, box_min.y + padding), text_col,
                  "\xEF\x8B\xB2");
      const ImVec2 value_size =
          g_medium_font->CalcTextSizeA(g_medium_font->FontSize, FLT_MAX, 0.0f, it->display_text.c_str(),
                                       it->display_text.c_str() + it->display_text.size());
      dl->AddText(g_medium_font, g_medium_font->FontSize,
                  ImVec2(box_max.x - padding - value_size.x, box_min.y + padding), text_col, it->display_text.c_str(),
                  it->display_text.c_str() + it->display_text.size());

      position.x -= (box_max.x - box_min.x) + padding;

      if (!it->visible && opacity <= INDICATOR_REMOVE_OPACITY)
      {
        DEV_LOG("Remove tracker indicator");
        it = s_state.active_leaderboard_trackers.erase(it);
      }
      else
      {
        ++it;
      }
    }
  }
}

void Achievements::DrawPauseMenuOverlays()
{
  using ImGuiFullscreen::g_large_font;
  using ImGuiFullscreen::g_medium_font;
  using ImGuiFullscreen::LayoutScale;

  std::unique_lock lock(s_state.mutex);
  if (s_state.game_id == 0 || s_state.active_challenge_indicators.empty())
    return;

  const ImGuiIO& io = ImGui::GetIO();
  const float padding = LayoutScale(10.0f);
  const float image_size = LayoutScale(26.0f);
  const float max_text_width = LayoutScale(300.0f);
  const float row_width = max_text_width + padding * 3.0f + image_size;
  const float start_y = g_medium_font->FontSize * 2.0f + g_large_font->FontSize + LayoutScale(18.0f) + padding;
  const float box_height = padding * 2.0f + g_medium_font->FontSize +
                           (image_size + padding) * static_cast<float>(s_state.active_challenge_indicators.size());

  ImDrawList* dl = ImGui::GetBackgroundDrawList();
  const ImVec2 box_min(io.DisplaySize.x - row_width - padding, start_y);
  const ImVec2 box_max(box_min.x + row_width, box_min.y + box_height);
  dl->AddRectFilled(box_min, box_max, IM_COL32(0x21, 0x21, 0x21, 200), padding);

  const char* heading = Host::TranslateToCString("Achievements", "Active Challenge Achievements");
  ImVec2 position(box_min.x + padding, box_min.y + padding);
  dl->AddText(g_medium_font, g_medium_font->FontSize, position, IM_COL32(255, 255, 255, 255), heading);
  position.y += g_medium_font->FontSize + padding;

  for (const AchievementChallengeIndicator& indicator : s_state.active_challenge_indicators)
  {
    GPUTexture* badge = ImGuiFullscreen::GetCachedTextureAsync(indicator.badge_path);
    if (!badge)
      continue;

    dl->AddImage(reinterpret_cast<ImTextureID>(badge), position,
                 ImVec2(position.x + image_size, position.y + image_size));

    const std::string& title = indicator.achievement->title;
    const float text_limit = max_text_width - padding;
    std::string text = title;
    const auto width_of = [](const std::string& s)
    { return g_medium_font->CalcTextSizeA(g_medium_font->FontSize, FLT_MAX, 0.0f, s.c_str(), s.c_str() + s.size()).x; };
    if (width_of(text) > text_limit)
    {
      // Cut whole characters until the text and the mark fit.
      while (!text.empty() && width_of(text + "...") > text_limit)
      {
        while (!text.empty() && (static_cast<u8>(text.back()) & 0xC0) == 0x80)
          text.pop_back();
        if (!text.empty())
          text.pop_back();
      }
      text += "...";
    }

    const ImVec2 text_pos(position.x + image_size + padding,
                          position.y + (image_size - g_medium_font->FontSize) * 0.5f);
    dl->AddText(g_medium_font, g_medium_font->FontSize, text_pos, IM_COL32(255, 255, 255, 255), text.c_str(),
                text.c_str() + text.size());
    position.y += image_size + padding;
  }
}

void Achievements::ClearUIState()
{
  std::unique_lock lock(s_state.mutex);
  if (FullscreenUI::IsAchievementsWindowOpen() || FullscreenUI::IsLeaderboardsWindowOpen())
    FullscreenUI::ReturnToPreviousWindow();

  CloseLeaderboard();
  s_state.achievement_badge_paths.clear();
  s_state.leaderboard_user_icon_paths.clear();
  s_state.leaderboard_entry_lists.clear();
  s_state.leaderboard_list.reset();
  s_state.achievement_list.reset();
}
