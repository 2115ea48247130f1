#pragma once

#include "common/timer.h"
#include "common/types.h"

#include "core/services/achievements_kit.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class HTTPDownloader;

// What the achievements client shares with its windows and overlays (ui/achievements_ui.cpp), which draw with the UI
// library.
namespace Achievements
{

// On-screen indicators: shown by the kit's events, faded out and removed by the overlay drawing.
struct LeaderboardTrackerIndicator
{
  u32 id;
  std::string display_text;
  Common::Timer fade_timer;
  bool visible;
};

// A challenge or progress indicator.
struct AchievementIndicator
{
  const AchievementsKit::Achievement* achievement;
  std::string badge_path;
  Common::Timer fade_timer;
  bool visible;
};

struct State
{
  // Every entry point takes it, and the full-screen UI holds it (GetLock) while it reads achievement data. All of
  // them run on the CPU thread, which also draws the UI, so here it is never contended. It is recursive because that
  // thread takes it again while holding it: the UI calls entry points under GetLock, and the kit's callbacks, which
  // the HTTP downloader runs on the thread that polls or waits for it (FrameUpdate, IdleUpdate, Login, DoState,
  // Shutdown), never on its own, call entry points that lock. IsActive reads `client` without it, which is no race:
  // only the CPU thread writes `client` (Initialize, Shutdown) and only the CPU thread asks.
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
  std::vector<AchievementIndicator> active_challenge_indicators;
  std::optional<AchievementIndicator> active_progress_indicator;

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

State& GetState();

// The local path of a badge image, downloaded in the background when missing (and asked for).
std::string GetAchievementBadgePath(const AchievementsKit::Achievement* achievement, int state,
                                    bool download_if_missing);
std::string GetLeaderboardUserBadgePath(const AchievementsKit::LeaderboardEntry* entry);

} // namespace Achievements
