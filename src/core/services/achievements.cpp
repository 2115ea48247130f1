/*
 * Ties the running system to an achievements client: it logs the user in, identifies the game by a
 * hash of its executable, loads its data and shows unlocks, leaderboards and indicators.
 * Everything is kept in s_state under a recursive mutex, so nested calls may lock again. The
 * client's requests go out through the HTTP downloader, and their completions run when it is
 * polled or waited for, each starting the next step: login, then game load, then summary. Leaving
 * hardcore mode applies the settings again and may destroy the client, so code that goes on
 * afterwards checks s_state.client once more.
 */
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
#include "core/services/achievements_private.h"
#include "core/system/bios.h"
#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui.h"

#include <fmt/format.h>

#include <algorithm>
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
// A password login in progress: what its callback reports back to Login.
struct LoginParameters
{
  // Borrowed from the caller of Login, like error. Both stay valid because Login waits for the
  // callback before it returns.
  const char* username;
  Error* error;
  // Set back to 0 by the callback, which is how Login asserts that it has run.
  AchievementsKit::AsyncHandle request;
  bool result;
};

// Picks the file name prefix in GetLocalImagePath; both achievement kinds lead to the same one.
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
// In the client's address space RAM fills 0 to 0x1FFFFF, and the scratchpad follows directly
// behind it.
static constexpr u32 SCRATCHPAD_BASE = 0x200000;
// Exclusive end: the scratchpad part is 0x400 bytes, so the last readable address is 0x2003FF.
static constexpr u32 MEMORY_VIEW_END = 0x200400;
static constexpr float ERROR_DURATION = 20.0f;
static constexpr float DISC_READ_FAILED_DURATION = 15.0f;
// Upper limit of executable bytes that go into a game hash, 64 MiB.
static constexpr u32 MAX_HASHED_SIZE = 0x4000000;
static constexpr size_t URL_BUFFER_SIZE = 512;
static constexpr size_t RICH_PRESENCE_BUFFER_SIZE = 512;
// In seconds; keeps FrameUpdate from building the rich presence text on every frame.
static constexpr double RICH_PRESENCE_POLL_INTERVAL = 1.0;
static constexpr u32 LEADERBOARD_NEARBY_ENTRIES_TO_FETCH = 10;
// Entries per page when FetchNextLeaderboardEntries walks through the whole board.
static constexpr u32 LEADERBOARD_ALL_FETCH_SIZE = 20;

// Guarded by its own mutex. The plain getters further down read it without locking, so a caller
// that keeps a returned pointer or reference needs to hold GetLock meanwhile.
static State s_state;

State& GetState()
{
  return s_state;
}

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

// Builds the client and its downloader as a pair. The client is handed over last, so on failure
// *client is left as it was and *downloader is either untouched or null.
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
  // The client may add its own clause, which is appended after a space; a result of 0 or an empty
  // clause leaves the host's user agent unchanged.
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
  // ClientServerCall gets the downloader back from here. It is a raw pointer, so the downloader
  // has to outlive the client.
  new_client->SetUserdata(downloader->get());
  *client = std::move(new_client);
  return true;
}

// The order matters. Pending requests hold callbacks into the client, so they finish first; then
// the client goes, and last the downloader that its userdata points to.
void Achievements::DestroyClient(std::unique_ptr<AchievementsKit::Client>* client,
                                 std::unique_ptr<HTTPDownloader>* downloader)
{
  (*downloader)->WaitForAllRequests();
  client->reset();
  downloader->reset();
}

// Gives the client a flat view of guest memory, RAM first and then the scratchpad. Returns the
// bytes copied: either all of count, or 0 when the range leaves the view.
u32 Achievements::ClientReadMemory(u32 address, u8* buffer, u32 count, AchievementsKit::Client* client)
{
  // Added in 64 bits, as an address near the top of the 32-bit range would otherwise wrap and
  // pass. Two bytes at 0x2003FF reach 0x200401 and are refused; one byte is accepted.
  if (static_cast<u64>(address) + count > MEMORY_VIEW_END)
    return 0;

  if (address < SCRATCHPAD_BASE)
  {
    // A read past the end of RAM wraps through the mask: the console's mirror with 2 MiB, real bytes with 8 MiB.
    const u32 offset = address & 0x1FFFFFu;
    // The common case lies wholly inside RAM and is copied in one piece.
    if (static_cast<u64>(offset) + count <= Bus::g_ram_size)
    {
      std::memcpy(buffer, Bus::g_unprotected_ram + offset, count);
    }
    else
    {
      // With 2 MiB of RAM, four bytes at 0x1FFFFE are the last two bytes of RAM followed by bytes
      // 0 and 1.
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

// Turns a request of the client into an HTTP request and returns at once. The answer reaches the
// client later, when the downloader is polled or waited for.
void Achievements::ClientServerCall(const AchievementsKit::ServerRequest& request,
                                    AchievementsKit::ServerCallback callback, void* callback_data,
                                    AchievementsKit::Client* client)
{
  HTTPDownloader* downloader = static_cast<HTTPDownloader*>(client->GetUserdata());
  HTTPDownloader::Request::Callback completion =
      [callback, callback_data](s32 status_code, const std::string& content_type, HTTPDownloader::Request::Data data)
  {
    AchievementsKit::ServerResponse response;
    // The response just points into data, so the body is valid only while the callback runs.
    response.body = data.data();
    response.body_length = data.size();
    // Real HTTP codes, a 404 included, pass through unchanged. A cancelled request becomes -1, and
    // every other value of 0 or below, where no HTTP answer exists, becomes -2.
    if (status_code > 0)
      response.http_status_code = status_code;
    else if (status_code == HTTPDownloader::HTTP_STATUS_CANCELLED)
      response.http_status_code = -1;
    else
      response.http_status_code = -2;
    callback(response, callback_data);
  };

  // Null post data selects a plain GET request.
  if (request.post_data)
    downloader->CreatePostRequest(request.url, request.post_data, std::move(completion));
  else
    downloader->CreateRequest(request.url, std::move(completion));
}

void Achievements::ClientMessageCallback(const char* message, const AchievementsKit::Client* client)
{
  DEV_LOG("{}", message);
}

// Logs the text first, since the message is then moved into the on-screen display.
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

// Appends the client's text for the code and the number itself: the prefix "load failed: " with
// code -5 becomes "load failed: <error text> (-5)".
template<typename... T>
void Achievements::ReportRCError(int result, fmt::format_string<T...> fmt, T&&... args)
{
  std::string text = fmt::format(fmt, std::forward<T>(args)...);
  text += fmt::format("{} ({})", AchievementsKit::GetErrorString(result), result);
  ReportError(text);
}

// Needs achievements to be enabled and no client to exist. When the client cannot be created, the
// module simply stays inactive and IsActive keeps returning false.
void Achievements::Initialize()
{
  std::unique_lock lock(s_state.mutex);
  Assert(g_settings.achievements_enabled && !s_state.client && !s_state.http_downloader);

  if (!CreateClient(&s_state.client, &s_state.http_downloader))
    return;

  // A new client starts in softcore whatever the setting says. ResetHardcoreMode switches the mode
  // on at a boot or reset.
  s_state.hardcore_mode = false;
  s_state.client->SetEventHandler(ClientEventHandler);
  s_state.client->SetHardcoreEnabled(false);
  // These three have to be set before a game is loaded; UpdateSettings restarts the client when
  // they change later.
  s_state.client->SetEncoreModeEnabled(g_settings.achievements_encore_mode);
  s_state.client->SetUnofficialEnabled(g_settings.achievements_unofficial_test_mode);
  s_state.client->SetSpectatorModeEnabled(g_settings.achievements_spectator_mode);

  // Nobody is logged in yet: this only records the hash, and the game is loaded once the login succeeds.
  if (System::IsValid())
    IdentifyGame(System::GetDiscPath(), nullptr);

  const std::string username = Host::GetBaseStringSettingValue("Cheevos", "Username");
  const std::string token = Host::GetBaseStringSettingValue("Cheevos", "Token");
  // Both were stored by an earlier password login. If either is missing, the client runs without a
  // user and no game is loaded.
  if (!username.empty() && !token.empty())
  {
    INFO_LOG("Attempting login with user '{}'...", username);
    // A handle other than 0 means that the login is still under way, and several tests below count
    // that as logged in.
    s_state.login_request =
        s_state.client->BeginLoginWithToken(username.c_str(), token.c_str(), ClientLoginWithTokenCallback, nullptr);
  }

  // A system that is already running is not switched to hardcore mode here, so the user is told
  // when it will happen.
  if (System::IsValid() && (s_state.client->GetUserInfo() || s_state.login_request != 0) &&
      g_settings.achievements_hardcore_mode)
  {
    DisplayHardcoreDeferredMessage();
  }
}

// Takes everything down in an order that lets each step still use the client. Does nothing when
// inactive.
void Achievements::Shutdown([[maybe_unused]] bool allow_cancel)
{
  if (!IsActive())
    return;

  std::unique_lock lock(s_state.mutex);
  Assert(s_state.client && s_state.http_downloader);

  // Also aborts a pending game load and closes the windows that show lists from this client.
  ClearGameInfo();
  // With the path and hash left in place, IdentifyGame would take the same disc for unchanged
  // after the next Initialize and never load it.
  s_state.game_path = {};
  s_state.game_hash = {};
  LeaveHardcoreMode();
  // Leaving hardcore mode applies the settings again at once, which may already have shut the client down.
  if (!s_state.client)
    return;

  if (s_state.load_game_request != 0)
    s_state.client->AbortAsync(std::exchange(s_state.load_game_request, 0));
  // The handle is cleared as it is read, so no stale handle stays behind for a later abort.
  if (s_state.login_request != 0)
    s_state.client->AbortAsync(std::exchange(s_state.login_request, 0));
  s_state.hardcore_mode = false;
  s_state.state_buffer = {};

  // Waits for outstanding requests, so this call can block.
  DestroyClient(&s_state.client, &s_state.http_downloader);
  Host::OnAchievementsRefreshed();
}

// The existence of the client is the one sign of activity. It is read without the lock, so code
// that must rely on the answer asks again while holding it.
bool Achievements::IsActive()
{
  return static_cast<bool>(s_state.client);
}

// The lock comes back already held. As the mutex is recursive, the holder can still call the
// functions here that lock for themselves.
std::unique_lock<std::recursive_mutex> Achievements::GetLock()
{
  return std::unique_lock<std::recursive_mutex>(s_state.mutex);
}

// Null when inactive. The pointer dies with the client, which a change of settings can cause, so
// hold GetLock while using it.
AchievementsKit::Client* Achievements::GetClient()
{
  return s_state.client.get();
}

// A cached copy, refreshed after a game load, an unlock, a completion, a reset event and a change
// of hardcore mode, and emptied by ClearGameInfo.
const AchievementsKit::UserGameSummary& Achievements::GetGameSummary()
{
  return s_state.game_summary;
}

bool Achievements::IsUsingRAIntegration()
{
  return false;
}

// Returns a copy, so the name stays usable after the lock is released; empty without a client or a
// user.
std::string Achievements::GetLoggedInUserName()
{
  std::unique_lock lock(s_state.mutex);
  const AchievementsKit::UserInfo* user = s_state.client ? s_state.client->GetUserInfo() : nullptr;
  return user ? user->username : std::string();
}

// Returns the path straight away, even while the picture is still missing. A download is started
// in that case, and the file appears at this path once it completes.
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

// Builds the cache path of a picture: a game badge named "012345" becomes
// "achievement_images/image_012345.png" inside the cache folder. An empty name gives an empty
// path, which callers take as "no picture". The name is sanitized because it can be a user name
// with characters that file names do not allow.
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

// Fetches a picture in the background. The path is moved into the completion, so nothing of the
// caller has to stay alive.
void Achievements::DownloadImage(std::string url, std::string path)
{
  if (!s_state.http_downloader)
    return;

  s_state.http_downloader->CreateRequest(
      std::move(url),
      [path = std::move(path)](s32 status_code, const std::string& content_type, HTTPDownloader::Request::Data data)
      {
        // Nothing is written on failure, so the file stays missing and the next caller that wants
        // the picture requests it again.
        if (status_code != 200)
          return;
        if (!FileSystem::WriteBinaryFile(path.c_str(), data.data(), data.size()))
        {
          ERROR_LOG("Failed to write badge image to '{}'", path);
          return;
        }
        // The user interface may have looked for the file before it existed, so its cached texture
        // is dropped and the new file is used.
        ImGuiFullscreen::InvalidateCachedTexture(path);
      });
}

// Logs in with a password and blocks until the server has answered. Uses the running client or,
// when achievements are inactive, a temporary one that lives just for this call.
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

  // Lives on this stack frame and is passed to the callback by address, so the wait below must not
  // be skipped once a request exists.
  LoginParameters params = {username, error, 0, false};
  params.request = client->BeginLoginWithPassword(username, password, ClientLoginWithPasswordCallback, &params);
  // A handle of 0 means that no request was started; result then keeps its initial false.
  if (params.request == 0)
  {
    Error::SetStringView(error, "Failed to create login request.");
  }
  else
  {
    // The callback runs while the downloader is polled here.
    downloader->WaitForAllRequests();
    Assert(params.request == 0);

    // Only the live client has a game to load. IdentifyGame recorded its hash even though nobody
    // was logged in, so the load can start at once.
    if (params.result && client == s_state.client.get() && System::IsValid())
      BeginLoadGame();
  }

  // The token is in the base settings now, so the client created later logs in with it.
  if (temporary_client)
    DestroyClient(&temporary_client, &temporary_downloader);

  return params.result;
}

// Reports the outcome through LoginParameters while Login waits. On success it stores the token,
// not the password, in the base settings.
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
  // A success without a token is treated as a failure, because the token is what later starts log
  // in with.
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
  // Written out before Login returns, so that a client created afterwards finds the new token.
  Host::CommitBaseSettingChanges();
  ShowLoginSuccess(client);
}

// Ends the login that Initialize started from the stored token.
void Achievements::ClientLoginWithTokenCallback(int result, const char* error_message, AchievementsKit::Client* client,
                                                void* userdata)
{
  // Cleared first: from here on the logged-in tests have to rely on the client's user info alone.
  s_state.login_request = 0;

  if (result != AchievementsKit::RESULT_OK)
  {
    ReportFmtError("Login failed: {}", error_message ? error_message : "");
    // Asks the host for a fresh login. The stored credentials are not deleted here.
    Host::OnAchievementsLoginRequested(static_cast<int>(LoginRequestReason::TokenInvalid));
    return;
  }

  ShowLoginSuccess(client);
  // The game was hashed while the login was still pending; now its data can be requested.
  if (System::IsValid())
    BeginLoadGame();
}

// Tells the host about the user and, with a system running, queues the on-screen greeting.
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
    // ShowLoginNotification reads the user from s_state.client, so it is queued for that client
    // and not for the temporary one of Login.
    if (client == s_state.client.get())
      Host::RunOnCPUThread(&ShowLoginNotification);
  }
}

// Runs later on the CPU thread, when the client may be gone or the user logged out, so both are
// looked up again.
void Achievements::ShowLoginNotification()
{
  std::unique_lock lock(s_state.mutex);
  const AchievementsKit::UserInfo* user = s_state.client ? s_state.client->GetUserInfo() : nullptr;
  if (!user || !g_settings.achievements_notifications || !FullscreenUI::Initialize())
    return;

  // The format string is translated at run time and cannot be checked by the compiler, which is
  // why fmt::runtime is needed here and below.
  std::string text = fmt::format(
      fmt::runtime(Host::TranslateToStringView("Achievements", "Score: {} ({} softcore)\nUnread messages: {}")),
      user->score, user->score_softcore, user->num_unread_messages);
  ImGuiFullscreen::AddNotification("achievements_login", 5.0f, user->display_name, std::move(text),
                                   GetLoggedInUserBadgePath());
}

// Removes the stored credentials even when no client is running, so that the next Initialize does
// not log in again.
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

// Called once per frame: completes finished requests, runs the client's frame and refreshes the
// rich presence text at most once per interval.
void Achievements::FrameUpdate()
{
  if (!IsActive())
    return;

  std::unique_lock lock(s_state.mutex);
  // Completions run inside this call, so a finished login or game load has taken effect before
  // DoFrame below.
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
    // A length beyond the buffer is cut to what fits beside the terminator: 600 becomes 511.
    const std::string_view message(buffer, std::min(length, sizeof(buffer) - 1));
    // The interface and the system are told about real changes only, not about each poll.
    if (message != s_state.rich_presence_string)
    {
      s_state.rich_presence_string = message;
      INFO_LOG("Rich presence updated: {}", s_state.rich_presence_string);
      Host::OnAchievementsRefreshed();

      // UpdateRichPresence runs without this function's hold on the mutex. Anything in s_state may
      // have changed once the lock is taken again.
      lock.unlock();
      System::UpdateRichPresence(false);
      lock.lock();
    }
  }
}

// Stands in for FrameUpdate while no frames run: requests still complete, but the client idles
// instead of processing a frame.
void Achievements::IdleUpdate()
{
  if (!IsActive())
    return;

  std::unique_lock lock(s_state.mutex);
  s_state.http_downloader->PollRequests();
  // Polling can run a completion that ends the client, hence the second test.
  if (s_state.client)
    s_state.client->Idle();
}

// True while requests are outstanding, so the caller knows whether IdleUpdate still has something
// to finish.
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
  // Tested under the lock, as IdentifyGame uses the client without checking it.
  if (!IsActive())
    return;

  IdentifyGame(path, image);
}

// Identifies a game by the MD5 of its executable's name followed by the executable's leading
// bytes. Returns an empty string when the disc has no readable or valid executable, which callers
// take as "no game".
std::string Achievements::GetGameHash(CDImage* image)
{
  std::string executable_name;
  std::vector<u8> executable_data;
  if (!System::ReadExecutableFromImage(image, &executable_name, &executable_data))
    return {};

  // Zeroed, so that a file shorter than the header is judged by zeros and not by stray bytes.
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

  // The smallest of the three sizes wins. If header and content should make 100000 bytes but the
  // file has 90000, then 90000 are hashed; data beyond the size in the header is left out.
  MD5Digest digest;
  // The name counts too, so the same code under another name gives another hash. Swapping the two
  // updates would change every hash.
  digest.Update(executable_name.data(), static_cast<u32>(executable_name.size()));
  if (hash_size > 0)
    digest.Update(executable_data.data(), hash_size);

  std::array<u8, MD5Digest::DIGEST_SIZE> hash;
  digest.Final(hash);

  std::string hash_str;
  // Two lower-case hex digits per byte, 0x0A as "0a", so the 16 bytes give 32 characters.
  hash_str.reserve(hash.size() * 2);
  for (const u8 byte : hash)
    hash_str += fmt::format("{:02x}", byte);

  INFO_LOG("Hash for '{}' ({} bytes, {} bytes hashed): {}", executable_name, executable_data.size(), hash_size,
           hash_str);
  return hash_str;
}

// Works out which game is in the drive and loads its data if it differs from the known one.
// Expects the lock held and a live client. The image may be null, in which case the path is opened
// here.
void Achievements::IdentifyGame(const std::string& path, CDImage* image)
{
  // Hashing means reading the disc, so an unchanged path ends the work early.
  if (path == s_state.game_path)
  {
    WARNING_LOG("Game path is unchanged.");
    return;
  }

  // Owns an image opened here until the function returns; hashed_image merely borrows it or the
  // caller's image.
  std::unique_ptr<CDImage> temporary_image;
  CDImage* hashed_image = nullptr;
  if (!path.empty())
  {
    // With this setting the discs of a playlist count as one game. If the second disc is inserted,
    // sub-image 1 is not 0, so the playlist is opened anew and its first disc is hashed.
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
      // Null if the open failed; the hash then stays empty, as for an unreadable disc.
      hashed_image = temporary_image.get();
    }
  }
  else
  {
    // Without a path there is nothing to open, so the given image is used, which may be null.
    hashed_image = image;
  }

  std::string game_hash;
  if (hashed_image)
    game_hash = GetGameHash(hashed_image);

  // The same game under another path keeps its loaded data and progress. Two empty hashes count as
  // equal too, so going from no game to an unreadable disc just records the path.
  if (game_hash == s_state.game_hash)
  {
    INFO_LOG("Detected path change from '{}' to '{}'", s_state.game_path, path);
    s_state.game_path = path;
    return;
  }

  // Recorded whether or not somebody is logged in, since the login callbacks load the game from
  // these two fields.
  s_state.game_path = path;
  s_state.game_hash = std::move(game_hash);
  s_state.state_buffer = {};

  // A pending login counts as logged in. If the load turns out to be too early,
  // ClientLoadGameCallback sees RESULT_LOGIN_REQUIRED and the login callback starts it again.
  const bool logged_in = s_state.client->GetUserInfo() != nullptr || s_state.login_request != 0;
  Assert(s_state.load_game_request == 0 || logged_in);

  if (logged_in)
  {
    // A disc change within a session is passed on as a media change, which keeps the current
    // game's data until the answer is known.
    if (s_state.client->IsGameLoaded())
    {
      // The earlier request is for the previous hash, and its late answer would overwrite the new
      // game's data.
      if (s_state.load_game_request != 0)
        s_state.client->AbortAsync(std::exchange(s_state.load_game_request, 0));

      if (!s_state.game_hash.empty())
      {
        // The userdata is never dereferenced: a value other than null just tells the callback that
        // this was a media change.
        s_state.load_game_request = s_state.client->BeginChangeMedia(
            s_state.game_hash.c_str(), ClientLoadGameCallback, reinterpret_cast<void*>(static_cast<uintptr_t>(1)));
      }
      else
      {
        // An empty path means that the disc was taken out, which is no read error and needs no
        // message.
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
    // The hash has been kept above, so a later login can still load this game.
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

// Starts loading the game whose hash is recorded, after dropping whatever was loaded before. The
// result arrives in ClientLoadGameCallback.
void Achievements::BeginLoadGame()
{
  ClearGameInfo();

  if (!s_state.game_hash.empty())
  {
    // Null userdata marks a fresh load, as opposed to a media change.
    s_state.load_game_request =
        s_state.client->BeginLoadGame(s_state.game_hash.c_str(), ClientLoadGameCallback, nullptr);
    return;
  }

  // A system started without a disc has no path and stays silent. In both cases hardcore mode
  // ends, as there is no game to play it for.
  if (!s_state.game_path.empty())
    DisplayDiscReadFailed();
  LeaveHardcoreMode();
}

// Ends both a fresh load and a media change. Each way out without a usable game leaves hardcore
// mode, except when the login is still missing.
void Achievements::ClientLoadGameCallback(int result, const char* error_message, AchievementsKit::Client* client,
                                          void* userdata)
{
  const bool was_media_change = (userdata != nullptr);
  // The request is over, so its handle must be gone before ClearGameInfo below could try to abort
  // it.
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
    // BeginLoadGame cleared the old game before a fresh load. After a media change the previous
    // game's data is still there and has to go now.
    if (was_media_change)
      ClearGameInfo();
    LeaveHardcoreMode();
    return;
  }

  const AchievementsKit::GameInfo* info = (result == AchievementsKit::RESULT_OK) ? client->GetGameInfo() : nullptr;
  // Covers a failed request as well as a success that brings no game; the message below tells them
  // apart.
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
  // BeginLoadGame sets the id to 0, so a fresh load always counts as changed. A swap to another
  // disc of the same game does not, and its summary is not shown again.
  const bool game_changed = (info->id != s_state.game_id || info->title != s_state.game_title);

  if (!has_achievements && !has_leaderboards)
  {
    LeaveHardcoreMode();
    // The settings applied again on the way out may have replaced or removed the client.
    if (s_state.client.get() != client)
      return;
  }

  // SetHardcoreMode changes both flags together; a difference would mean that unlocks are counted
  // in the wrong mode.
  Assert(s_state.hardcore_mode == client->GetHardcoreEnabled());

  s_state.game_id = info->id;
  s_state.game_title = info->title;
  s_state.has_achievements = has_achievements;
  s_state.has_leaderboards = has_leaderboards;
  s_state.has_rich_presence = client->HasRichPresence();

  // Brings the interface up ahead of the summary notification below.
  if (game_changed)
    FullscreenUI::Initialize();

  // The path is stored even if the picture still has to be downloaded; it becomes usable when
  // DownloadImage has written the file.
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

  // Has to come before DisplayAchievementSummary, which prints the numbers from this copy.
  client->GetUserGameSummary(&s_state.game_summary);
  if (game_changed)
    DisplayAchievementSummary();

  Host::OnAchievementsRefreshed();
}

// Returns to the state without a game. Needs a live client. The path and hash are kept on purpose:
// they say what is in the drive, and the login callbacks load from them.
void Achievements::ClearGameInfo()
{
  // Comes before the unload, because the windows and their lists refer to data of the game that is
  // about to go.
  ClearUIState();

  // Otherwise the answer to the old request would fill in the fields cleared below.
  if (s_state.load_game_request != 0)
    s_state.client->AbortAsync(std::exchange(s_state.load_game_request, 0));
  s_state.client->UnloadGame();

  // The indicators hold raw pointers to achievements of the unloaded game, so they must not
  // outlive it.
  s_state.active_leaderboard_trackers.clear();
  s_state.active_challenge_indicators.clear();
  s_state.active_progress_indicator.reset();

  // An id of 0 is what HasActiveGame reads as "no game".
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
  // A sound whose path comes back empty is skipped without a message.
  const std::string path = EmuFolders::GetOverridableResourcePath(name);
  if (!path.empty())
    PlatformMisc::PlaySoundAsync(path.c_str());
}

// Shows the game's title and progress. The sound has a setting of its own and plays even when
// notifications are off.
void Achievements::DisplayAchievementSummary()
{
  // The interface must be up before anything is added to it. If Initialize fails, the notification
  // is left out and the rest carries on.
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
      // Each half is translated with its plural count first and then gets its unlocked number.
      // With 3 of 40 achievements and 25 of 400 points it reads "You have unlocked 3 of 40
      // achievements, and earned 25 of 400 points."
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

// Gives the path at once and, if asked to, fetches a missing picture in the background. The
// download needs a live client; without download_if_missing the client is not touched.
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

// Receives what the client reports and passes it to one handler per event type. The handlers take
// no lock and use s_state.client directly, so calls into the client that can raise events have to
// be made under the lock.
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
  // An event type without a handler is logged and otherwise ignored.
  default:
    ERROR_LOG("Unhandled event: {}", event.type);
    break;
  }
}

void Achievements::HandleUnlockEvent(const AchievementsKit::Event& event)
{
  const AchievementsKit::Achievement* cheevo = event.achievement;
  INFO_LOG("Achievement {} ({}) for game {} unlocked", cheevo->title, cheevo->id, s_state.game_id);
  // The cached counts predate this unlock, so they are read again for the windows that show them.
  s_state.client->GetUserGameSummary(&s_state.game_summary);

  if (g_settings.achievements_notifications && FullscreenUI::Initialize())
  {
    std::string title =
        (cheevo->category == AchievementsKit::ACHIEVEMENT_CATEGORY_UNOFFICIAL)
            ? fmt::format(fmt::runtime(Host::TranslateToStringView("Achievements", "{} (Unofficial)")), cheevo->title)
            : cheevo->title;
    // The id in the key keeps achievements unlocked at the same moment apart as separate
    // notifications.
    ImGuiFullscreen::AddNotification(fmt::format("achievement_unlock_{}", cheevo->id),
                                     static_cast<float>(g_settings.achievements_notification_duration),
                                     std::move(title), cheevo->description,
                                     GetAchievementBadgePath(cheevo, cheevo->state, true));
  }

  if (g_settings.achievements_sound_effects)
    PlaySound("sounds/achievements/unlock.wav");
}

// Shared by the started and failed events. The key contains the leaderboard id and is the same one
// that the submitted and scoreboard messages use. The text is looked up for translation here, so
// callers pass the English string.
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
  // Indexed by the leaderboard's format, so the order of the strings must follow the format
  // constants.
  static const char* value_strings[] = {"Your Time: {}{}", "Your Score: {}{}", "Your Value: {}{}"};

  const AchievementsKit::Leaderboard* leaderboard = event.leaderboard;
  DEV_LOG("Leaderboard {} ({}) submitted", leaderboard->id, leaderboard->title);

  if (g_settings.achievements_leaderboard_notifications && FullscreenUI::Initialize())
  {
    // A format beyond the last known one falls back to "Your Value" instead of reading past the
    // table.
    const char* format = value_strings[std::min<u8>(leaderboard->format, AchievementsKit::LEADERBOARD_FORMAT_VALUE)];
    // A time of "1:23" reads "Your Time: 1:23 (Submitting)". In spectator mode the second
    // placeholder is left empty.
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

// Shows the answer to a submission: the submitted and best scores and the new position.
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
    // Formatted from the inside out: the score line is built first and then placed above the
    // position, as in "Your Score: 900 (Best: 1200)" over "Leaderboard Position: 5 of 80".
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
  // A repeated show revives the existing entry, which may be fading out, instead of adding a
  // second one for the same achievement.
  for (AchievementIndicator& indicator : s_state.active_challenge_indicators)
  {
    if (indicator.achievement == event.achievement)
    {
      RestartTimer(indicator.fade_timer);
      indicator.visible = true;
      return;
    }
  }

  DEV_LOG("Show challenge indicator for {} ({})", event.achievement->id, event.achievement->title);
  // The badge is shown in its unlocked form although the achievement is still being attempted.
  s_state.active_challenge_indicators.push_back(AchievementIndicator{
      event.achievement, GetAchievementBadgePath(event.achievement, AchievementsKit::ACHIEVEMENT_STATE_UNLOCKED, true),
      StartedTimer(), true});
}

// The entry is marked and its timer restarted, but it is not erased here, so that a fade-out still
// has something to draw. An achievement without an entry is ignored.
void Achievements::HandleAchievementChallengeIndicatorHideEvent(const AchievementsKit::Event& event)
{
  for (AchievementIndicator& indicator : s_state.active_challenge_indicators)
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

  // There is a single progress indicator. A second show takes it over for the new achievement; the
  // null achievement of a new one is filled in directly below.
  if (s_state.active_progress_indicator.has_value())
    RestartTimer(s_state.active_progress_indicator->fade_timer);
  else
    s_state.active_progress_indicator.emplace(AchievementIndicator{nullptr, {}, StartedTimer(), true});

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
  // The timer restarts for the fade-out, and the indicator keeps its achievement and badge
  // meanwhile.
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

  // The timer is left alone, so frequent updates do not start the fade again each time.
  s_state.active_progress_indicator->achievement = event.achievement;
  s_state.active_progress_indicator->visible = true;
}

void Achievements::HandleLeaderboardTrackerShowEvent(const AchievementsKit::Event& event)
{
  DEV_LOG("Showing leaderboard tracker: {}: {}", event.leaderboard_tracker->id, event.leaderboard_tracker->display);
  // The id stored here is what later hide and update events are matched by.
  s_state.active_leaderboard_trackers.push_back(LeaderboardTrackerIndicator{
      event.leaderboard_tracker->id, event.leaderboard_tracker->display, StartedTimer(), true});
}

void Achievements::HandleLeaderboardTrackerHideEvent(const AchievementsKit::Event& event)
{
  const u32 id = event.leaderboard_tracker->id;
  const auto it = std::find_if(s_state.active_leaderboard_trackers.begin(), s_state.active_leaderboard_trackers.end(),
                               [id](const LeaderboardTrackerIndicator& it) { return it.id == id; });
  // A hide for a tracker that was never shown, or that has gone with its game, has no effect.
  if (it == s_state.active_leaderboard_trackers.end())
    return;

  DEV_LOG("Hiding leaderboard tracker: {}", id);
  // Kept in the list for the fade-out, as with the challenge indicators.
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
  // An update also brings back a tracker that had been hidden.
  it->visible = true;
}

// The client asks for this itself. Its runtime is reset first, and the summary is read afterwards
// so that it matches the new state.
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
  // Refreshed first, since the message below prints the unlocked counts from this copy.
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
    // Joins the two translated parts, for example "40 achievements, 400 points".
    std::string text =
        fmt::format(fmt::runtime(Host::TranslateToStringView("Achievements", "{0}, {1}")), achievements, points);
    ImGuiFullscreen::AddNotification("achievement_mastery", 20.0f, std::move(title), std::move(text),
                                     s_state.game_icon);
  }
}

// The details are optional: a null error and null strings inside it both show as "UNKNOWN".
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
  // The toast is optional; the log line above is written even without an interface.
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

// Switches the mode in s_state and in the client together, which is the rule that
// ClientLoadGameCallback asserts. Needs a live client, which may be gone when this returns after a
// switch to off.
void Achievements::SetHardcoreMode(bool enabled, bool force_display_message)
{
  if (s_state.hardcore_mode == enabled)
    return;

  // Changed before anything else, so that a nested call asking for the same mode returns at once.
  s_state.hardcore_mode = enabled;
  // The switch is announced when a system or a game is there to be affected, or when the caller
  // insists.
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
    // Read after the client has switched, so that the summary belongs to the new mode.
    s_state.client->GetUserGameSummary(&s_state.game_summary);
    DisplayAchievementSummary();
  }

  // Settings that hardcore mode overrode take effect again.
  if (!enabled)
    Host::RunOnCPUThread([]() { System::ApplySettings(false); });

  // Applying the settings may already have removed the client; the clean-up here copes with that.
  ClearUIState();
  Host::OnAchievementsHardcoreModeChanged(enabled);
}

// Does nothing without a client or when the mode is already off, so callers need not test first. A
// caller that goes on using the client has to check it again afterwards.
void Achievements::LeaveHardcoreMode()
{
  if (s_state.client && s_state.hardcore_mode)
    SetHardcoreMode(false, true);
}

// The entry point for code outside: it takes the lock, which LeaveHardcoreMode expects to be held.
void Achievements::DisableHardcoreMode()
{
  if (!IsActive())
    return;

  std::unique_lock lock(s_state.mutex);
  LeaveHardcoreMode();
}

// Brings the mode in line with the setting at a boot, a reset or a change of settings. Returns
// true if the mode was switched.
bool Achievements::ResetHardcoreMode(bool is_booting)
{
  if (!IsActive())
    return false;

  std::unique_lock lock(s_state.mutex);
  // The setting alone is not enough: there must be a user, or a login or game load still under way
  // that may lead to one.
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
  // Checks all its conditions itself, so callers may call it on any change.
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

// The trigger fills both places: "Load state" gives "Load state cannot be performed..." and later
// "Load state will be cancelled if you select No."
static std::string GetConfirmHardcoreMessage(const char* trigger)
{
  return fmt::format(fmt::runtime(Host::TranslateToStringView(
                         "Achievements", "{0} cannot be performed while hardcore mode is active. Do you want to "
                                         "disable hardcore mode? {0} will be cancelled if you select No.")),
                     trigger);
}

// Asks the user and waits for the answer. True means that the mode has been turned off and the
// caller may go ahead; false means that nothing has changed.
bool Achievements::ConfirmHardcoreModeDisable(const char* trigger)
{
  const bool confirmed = Host::ConfirmMessage(GetConfirmHardcoreTitle(), GetConfirmHardcoreMessage(trigger));
  if (!confirmed)
    return false;

  DisableHardcoreMode();
  return true;
}

// Like ConfirmHardcoreModeDisable, but the answer arrives through the callback, by which time the
// mode is already off if the user agreed.
void Achievements::ConfirmHardcoreModeDisableAsync(const char* trigger, std::function<void(bool)> callback)
{
  if (!FullscreenUI::Initialize())
  {
    Host::AddOSDMessage(fmt::format(fmt::runtime(Host::TranslateToStringView(
                                        "Achievements", "Cannot {} while hardcode mode is active.")),
                                    trigger),
                        10.0f);
    // Without an interface nobody can be asked, so the action is refused and the callback runs
    // before this function returns.
    callback(false);
    return;
  }

  ImGuiFullscreen::OpenConfirmMessageDialog(
      GetConfirmHardcoreTitle(), GetConfirmHardcoreMessage(trigger),
      [callback = std::move(callback)](bool result) mutable
      {
        // The answer is handed to the CPU thread, where both the switch and the callback run. The
        // callback is moved along, so the dialog can deliver one answer.
        Host::RunOnCPUThread(
            [result, callback = std::move(callback)]()
            {
              // Disabled before the callback, because the callback is free to start the very
              // action that hardcore mode blocks.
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

// Stores the client's progress as a 32-bit size followed by that many bytes. The path without a
// client keeps the same layout, so states can be exchanged between sessions with and without
// achievements.
bool Achievements::DoState(StateWrapper& sw)
{
  if (!IsActive())
  {
    // Without a client there is no progress: write none, and pass over whatever a state carries.
    u32 data_size = 0;
    // Writes a size of 0, or reads the size of a block that is then skipped so that the data
    // behind it lines up.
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
      // Blocks until the outstanding requests are done; the load callback runs inside this call.
      s_state.http_downloader->WaitForAllRequests();
    }

    u32 data_size = 0;
    if (!sw.ReadData(&data_size, sizeof(data_size)) || data_size == 0)
    {
      DEV_LOG("State is missing cheevos data, resetting runtime");
      // Progress from before the load would not belong to the restored machine, so it is thrown
      // away.
      s_state.client->Reset();
      // A state that ends before its size field still loads.
      return true;
    }

    // A damaged size fails the load before anything is allocated for it.
    if (!sw.CheckReadCount(data_size))
      return false;

    // The buffer only grows here and is reused by later saves and loads. It can be longer than the
    // data: 1000 bytes may sit in a buffer of 4096, so data_size is the length that counts.
    if (s_state.state_buffer.size() < data_size)
      s_state.state_buffer.resize(data_size);
    if (!sw.DoBytes(s_state.state_buffer.data(), data_size))
      return false;

    const int result = s_state.client->DeserializeProgress(s_state.state_buffer.data(), data_size);
    // Progress that the client rejects does not fail the load: the bytes have been consumed, the
    // system state is good and the runtime starts afresh.
    if (result != AchievementsKit::RESULT_OK)
    {
      WARNING_LOG("Failed to deserialize cheevos state ({}), resetting runtime", result);
      s_state.client->Reset();
    }
  }
  else
  {
    // A size of 0 writes just the size field, which a later load answers with a reset.
    u32 data_size = static_cast<u32>(s_state.client->ProgressSize());
    if (data_size > 0)
    {
      if (s_state.state_buffer.size() < data_size)
        s_state.state_buffer.resize(data_size);
      const int result = s_state.client->SerializeProgress(s_state.state_buffer.data(), data_size);
      if (result != AchievementsKit::RESULT_OK)
      {
        WARNING_LOG("Failed to serialize cheevos state ({})", result);
        // The buffer may hold half-written data, so the state is saved as one without progress.
        data_size = 0;
      }
    }

    // The size goes first, because the reader must know how many bytes follow.
    sw.Do(&data_size);
    if (data_size > 0)
      sw.DoBytes(s_state.state_buffer.data(), data_size);
  }

  return !sw.HasError();
}

// Applies changed settings to the running module. Turning achievements on or off is handled first,
// as a client that has just been created already uses the new values.
void Achievements::UpdateSettings(const Settings& old_settings)
{
  if (!g_settings.achievements_enabled)
  {
    // Also called when nothing is running, which Shutdown ignores.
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
      // Switching hardcore mode off takes effect at once, unlike switching it on.
      if (s_state.hardcore_mode)
        ResetHardcoreMode(false);
      // Turning the mode off applies the settings again, which may have shut the client down in
      // the meantime.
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
  // Without a game the options can be passed to the client directly; with one they need the
  // restart below.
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

  // No game is loaded on this path, so the client still accepts these options and the next load
  // uses them.
  if (g_settings.achievements_encore_mode != old_settings.achievements_encore_mode)
    s_state.client->SetEncoreModeEnabled(g_settings.achievements_encore_mode);
  if (g_settings.achievements_spectator_mode != old_settings.achievements_spectator_mode)
    s_state.client->SetSpectatorModeEnabled(g_settings.achievements_spectator_mode);
  if (g_settings.achievements_unofficial_test_mode != old_settings.achievements_unofficial_test_mode)
    s_state.client->SetUnofficialEnabled(g_settings.achievements_unofficial_test_mode);
}

// ClearGameInfo sets the id to 0; ClientLoadGameCallback fills it in when a load succeeds.
bool Achievements::HasActiveGame()
{
  return s_state.game_id != 0;
}

unsigned Achievements::GetGameID()
{
  return s_state.game_id;
}

// A reference into s_state, not a copy: it changes when another game loads, so hold GetLock while
// reading it.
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

// Builds the list for the achievements window anew at each opening. False means that there is no
// client or that it gave no list, and the window should not be opened.
bool Achievements::PrepareAchievementsWindow()
{
  std::unique_lock lock(s_state.mutex);
  // The cached paths and the old list go first, so a failure below leaves nothing outdated behind.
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
  // Done before the list is released, so that open_leaderboard is not left pointing at an entry of
  // the old list.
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

// Works like the other badge getters: the path comes back at once and a missing picture is fetched
// in the background. Needs a live client.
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

// Shows one leaderboard, starting with the entries around the user. The full list is fetched page
// by page with FetchNextLeaderboardEntries when it is wanted.
void Achievements::OpenLeaderboard(const AchievementsKit::Leaderboard* leaderboard)
{
  std::unique_lock lock(s_state.mutex);
  if (!s_state.client || !leaderboard)
    return;

  DEV_LOG("Opening leaderboard '{}' ({})", leaderboard->title, leaderboard->id);
  // Drops the entries of the board shown before and aborts its fetch, whose answer would otherwise
  // land in the new board.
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
  // Without a client, or with an id that the client does not know, nothing is opened and any open
  // board stays.
  if (!leaderboard)
    return false;

  OpenLeaderboard(leaderboard);
  return true;
}

unsigned Achievements::GetOpenLeaderboardId()
{
  // An id of 0 means that no board is open.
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

// Requests the next page of the open board. Pages are appended in order, so their total length
// tells where to go on.
void Achievements::FetchNextLeaderboardEntries()
{
  std::unique_lock lock(s_state.mutex);
  if (!s_state.client || !s_state.open_leaderboard)
    return;

  // Positions start at 1: after two full pages of 20 entries the next fetch begins at 41.
  u32 first = 1;
  for (const std::unique_ptr<AchievementsKit::LeaderboardEntryList>& page : s_state.leaderboard_entry_lists)
    first += static_cast<u32>(page->entries.size());

  DEV_LOG("Fetching entries {} to {}", first, first + LEADERBOARD_ALL_FETCH_SIZE);
  // One fetch runs at a time and there is one handle for it, so a pending one, the nearby fetch
  // included, is given up.
  if (s_state.leaderboard_fetch_handle != 0)
    s_state.client->AbortAsync(std::exchange(s_state.leaderboard_fetch_handle, 0));
  s_state.leaderboard_fetch_handle = s_state.client->BeginFetchLeaderboardEntries(
      s_state.open_leaderboard->id, first, LEADERBOARD_ALL_FETCH_SIZE, LeaderboardFetchAllCallback, nullptr);
}

// The fetch under way is over; true when it brought entries. A failed fetch closes the board: back to the list of
// leaderboards. Called under the lock.
static bool FinishLeaderboardFetch(int result, const char* error_message,
                                   const std::unique_ptr<AchievementsKit::LeaderboardEntryList>& list)
{
  // Cleared first, so that CloseLeaderboard below does not try to abort a request that has already
  // finished.
  Achievements::s_state.leaderboard_fetch_handle = 0;
  // A success without a list stores nothing, but leaves the board open.
  if (result == AchievementsKit::RESULT_OK)
    return static_cast<bool>(list);

  ImGuiFullscreen::ShowToast(Host::TranslateToString("Achievements", "Leaderboard download failed"),
                             error_message ? error_message : "", 10.0f);
  Achievements::CloseLeaderboard();
  return false;
}

void Achievements::LeaderboardFetchNearbyCallback(int result, const char* error_message,
                                                  std::unique_ptr<AchievementsKit::LeaderboardEntryList> list,
                                                  AchievementsKit::Client* client, void* userdata)
{
  std::unique_lock lock(s_state.mutex);
  if (FinishLeaderboardFetch(result, error_message, list))
    s_state.leaderboard_nearby_entries = std::move(list);
}

void Achievements::LeaderboardFetchAllCallback(int result, const char* error_message,
                                               std::unique_ptr<AchievementsKit::LeaderboardEntryList> list,
                                               AchievementsKit::Client* client, void* userdata)
{
  std::unique_lock lock(s_state.mutex);
  // Appended at the end, which keeps the start position in FetchNextLeaderboardEntries right.
  if (FinishLeaderboardFetch(result, error_message, list))
    s_state.leaderboard_entry_lists.push_back(std::move(list));
}

// Resets all data of the open board and may be called with none open. The user interface, a failed
// fetch and ClearUIState all end up here.
void Achievements::CloseLeaderboard()
{
  std::unique_lock lock(s_state.mutex);
  s_state.leaderboard_user_icon_paths.clear();
  s_state.leaderboard_entry_lists.clear();
  s_state.leaderboard_nearby_entries.reset();
  if (s_state.leaderboard_fetch_handle != 0)
  {
    // The handle is cleared even when the client is already gone and there is nothing left to
    // abort it with.
    const AchievementsKit::AsyncHandle handle = std::exchange(s_state.leaderboard_fetch_handle, 0);
    if (s_state.client)
      s_state.client->AbortAsync(handle);
  }
  s_state.open_leaderboard = nullptr;
}

// Drops everything the achievement and leaderboard windows show. Works without a client, as it can
// run after one has been shut down.
void Achievements::ClearUIState()
{
  std::unique_lock lock(s_state.mutex);
  // The window is left before its lists are released, so that it does not go on showing freed
  // entries.
  if (FullscreenUI::IsAchievementsWindowOpen() || FullscreenUI::IsLeaderboardsWindowOpen())
    FullscreenUI::ReturnToPreviousWindow();

  CloseLeaderboard();
  s_state.achievement_badge_paths.clear();
  s_state.leaderboard_user_icon_paths.clear();
  s_state.leaderboard_entry_lists.clear();
  s_state.leaderboard_list.reset();
  s_state.achievement_list.reset();
}
