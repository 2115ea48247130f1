#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class CDImage;
class Error;
struct Settings;
class StateWrapper;

namespace AchievementsKit
{
class Client;
struct Leaderboard;
struct LeaderboardEntryList;
struct UserGameSummary;
} // namespace AchievementsKit

namespace Achievements
{
// The achievements client lives from CPU-thread start-up to its shut-down.
void Initialize();
void Shutdown(bool allow_cancel);
bool IsActive();

// Guards the client's state; the user's name and badge are read under it.
std::unique_lock<std::recursive_mutex> GetLock();
// The live client, or null; used under the lock.
AchievementsKit::Client* GetClient();
// The user's counts for the loaded game; all zero without one.
const AchievementsKit::UserGameSummary& GetGameSummary();
// Empty while nobody is logged in.
std::string GetLoggedInUserName();
// Starts the avatar's download when the file is missing; the path is returned at once.
std::string GetLoggedInUserBadgePath();

// Why a login is asked for; the first value is the user's own request.
enum class LoginRequestReason
{
  UserInitiated,
  TokenInvalid,
};

// Logs in with a password and stores the user name and the token the service issued; the password is not kept.
bool Login(const char* username, const char* password, Error* error);

// Logs the client out when there is one, and forgets the stored account ("Cheevos" user name, token and login time)
// in the base layer; takes the settings lock.
void Logout();

// Whether the service identified the running game, its id (0 for none) and title; read under the lock.
bool HasActiveGame();
unsigned GetGameID();
const std::string& GetGameTitle();
// Local path of the game's icon; empty without a game.
const std::string& GetGameIconPath();

// Always false: no integration library is loaded.
bool IsUsingRAIntegration();

// Services the client once per emulated frame, or while no frames are emulated.
void FrameUpdate();
void IdleUpdate();
// True while server work is queued or running.
bool NeedsIdleUpdate();

// The running media changed (an empty path and no image when the machine went away).
void GameChanged(const std::string& path, CDImage* image);

// True while hardcore mode restricts what the user may do.
bool IsHardcoreModeActive();

// Asks the user whether to leave hardcore mode for the action; the asynchronous form answers through the callback.
bool ConfirmHardcoreModeDisable(const char* trigger);
void ConfirmHardcoreModeDisableAsync(const char* trigger, std::function<void(bool)> callback);
void DisableHardcoreMode();

// Re-reads whether hardcore mode applies; true when that changed.
bool ResetHardcoreMode(bool is_booting);

// The user may refuse a reset while hardcore mode is active.
bool ConfirmSystemReset();

void ResetClient();
void OnSystemPaused(bool paused);

// The "Cheevos" section: a size and the client's serialised progress.
bool DoState(StateWrapper& sw);

// Follows changed achievement settings.
void UpdateSettings(const Settings& old_settings);

// The full-screen windows: their lists are built by Prepare (false when they cannot be), drawn once per frame, and
// freed by ClearUIState. The game overlays are drawn over the game view.
bool HasAchievements();
bool HasLeaderboards();
bool HasAchievementsOrLeaderboards();
bool HasRichPresence();
// The game's rich presence text, read under the client's lock.
const std::string& GetRichPresenceString();
void DrawPauseMenuOverlays();
bool PrepareAchievementsWindow();
bool PrepareLeaderboardsWindow();
void DrawAchievementsWindow();
void DrawLeaderboardsWindow();
void DrawGameOverlays();
void ClearUIState();

// The leaderboards window's open board: its entries around the user ("Show Nearby") or pages of entries from the
// top ("Show Best"), fetched from the service. Used under the lock.
void OpenLeaderboard(const AchievementsKit::Leaderboard* leaderboard);
bool OpenLeaderboardById(unsigned leaderboard_id);
// 0 while none is open.
unsigned GetOpenLeaderboardId();
bool IsShowingAllLeaderboardEntries();
const std::vector<std::unique_ptr<AchievementsKit::LeaderboardEntryList>>& GetLeaderboardEntryLists();
// Null until the entries around the user arrived.
const AchievementsKit::LeaderboardEntryList* GetLeaderboardNearbyEntries();
void FetchNextLeaderboardEntries();
void CloseLeaderboard();
} // namespace Achievements
