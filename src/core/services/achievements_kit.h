#pragma once

#include "common/types.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The achievements client kit: the client object the Achievements namespace drives. The product's client keeps the
// state the namespace reads and hands every server request to the server-call function it was created with.
namespace AchievementsKit
{
// Result codes of the kit's operations.
enum : int
{
  RESULT_OK = 0,
  RESULT_GENERIC_FAILURE = -1,
  RESULT_INVALID_STATE = -12,
  RESULT_INVALID_CREDENTIALS = -13,
  RESULT_NO_RESPONSE = -21,
  RESULT_LOGIN_REQUIRED = -28,
  RESULT_NO_GAME_LOADED = -29,
};

class Client;

// A pending request of the kit; 0 is none.
using AsyncHandle = u32;

// Completes a login, a game load or a media change: 0 or a failure code with the server's text (may be null).
using AsyncCallback = void (*)(int result, const char* error_message, Client* client, void* userdata);

struct UserInfo
{
  std::string display_name;
  std::string username;
  std::string token;
  u32 score = 0;
  u32 score_softcore = 0;
  u32 num_unread_messages = 0;
};

struct GameInfo
{
  u32 id = 0;
  std::string title;
  std::string badge_name;
};

// The user's counts for the loaded game.
struct UserGameSummary
{
  u32 num_core_achievements = 0;
  u32 num_unofficial_achievements = 0;
  u32 num_unlocked_achievements = 0;
  u32 num_unsupported_achievements = 0;
  u32 points_core = 0;
  u32 points_unlocked = 0;
};

struct ServerRequest
{
  std::string url;
  const char* post_data = nullptr; // null for a GET
  const char* content_type = nullptr;
};

struct ServerResponse
{
  const u8* body = nullptr;
  size_t body_length = 0;
  // The HTTP status; -1 when the request was cancelled, -2 when no response arrived.
  int http_status_code = 0;
};

using ServerCallback = void (*)(const ServerResponse& response, void* callback_data);
using ServerCallFunction = void (*)(const ServerRequest& request, ServerCallback callback, void* callback_data,
                                    Client* client);
// Copies guest memory for the kit; returns the number of bytes copied.
using ReadMemoryFunction = u32 (*)(u32 address, u8* buffer, u32 count, Client* client);
using MessageCallback = void (*)(const char* message, const Client* client);

// What the kit tells about the running game.
enum : u32
{
  EVENT_ACHIEVEMENT_TRIGGERED = 1,
  EVENT_LEADERBOARD_STARTED = 2,
  EVENT_LEADERBOARD_FAILED = 3,
  EVENT_LEADERBOARD_SUBMITTED = 4,
  EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW = 5,
  EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_HIDE = 6,
  EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_SHOW = 7,
  EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_HIDE = 8,
  EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_UPDATE = 9,
  EVENT_LEADERBOARD_TRACKER_SHOW = 10,
  EVENT_LEADERBOARD_TRACKER_HIDE = 11,
  EVENT_LEADERBOARD_TRACKER_UPDATE = 12,
  EVENT_LEADERBOARD_SCOREBOARD = 13,
  EVENT_RESET = 14,
  EVENT_GAME_COMPLETED = 15,
  EVENT_SERVER_ERROR = 16,
  EVENT_DISCONNECTED = 17,
  EVENT_RECONNECTED = 18,
};

enum : u8
{
  ACHIEVEMENT_STATE_UNLOCKED = 2,
  ACHIEVEMENT_CATEGORY_UNOFFICIAL = 2,
  LEADERBOARD_FORMAT_TIME = 0,
  LEADERBOARD_FORMAT_SCORE = 1,
  LEADERBOARD_FORMAT_VALUE = 2,
  ACHIEVEMENT_TYPE_MISSABLE = 1,
  ACHIEVEMENT_TYPE_PROGRESSION = 2,
  ACHIEVEMENT_TYPE_WIN = 3,
};

// Achievement list buckets, by number.
enum : u8
{
  ACHIEVEMENT_BUCKET_UNKNOWN = 0,
  ACHIEVEMENT_BUCKET_LOCKED = 1,
  ACHIEVEMENT_BUCKET_UNLOCKED = 2,
  ACHIEVEMENT_BUCKET_UNSUPPORTED = 3,
  ACHIEVEMENT_BUCKET_UNOFFICIAL = 4,
  ACHIEVEMENT_BUCKET_RECENTLY_UNLOCKED = 5,
  ACHIEVEMENT_BUCKET_ACTIVE_CHALLENGE = 6,
  ACHIEVEMENT_BUCKET_ALMOST_THERE = 7,
  NUM_ACHIEVEMENT_BUCKETS = 8,
};

// What a list is made of and how it is grouped.
enum : int
{
  ACHIEVEMENT_CATEGORY_CORE_AND_UNOFFICIAL = 3,
  ACHIEVEMENT_LIST_GROUPING_PROGRESS = 1,
  LEADERBOARD_LIST_GROUPING_NONE = 0,
};

struct Achievement
{
  std::string title;
  std::string description;
  std::string badge_name;
  std::string measured_progress;
  u32 id = 0;
  u32 points = 0;
  s64 unlock_time = 0;
  float measured_percent = 0.0f;
  u8 state = 0;
  u8 category = 0;
  u8 type = 0;
};

struct Leaderboard
{
  std::string title;
  std::string description;
  const char* tracker_value = nullptr; // null when there is none
  u32 id = 0;
  u8 format = 0;
};

struct LeaderboardTracker
{
  std::string display;
  u32 id = 0;
};

struct LeaderboardScoreboard
{
  u32 leaderboard_id = 0;
  std::string submitted_score;
  std::string best_score;
  u32 new_rank = 0;
  u32 num_entries = 0;
};

struct ServerError
{
  const char* error_message = nullptr; // either may be null
  const char* api = nullptr;
};

// One event; the record that goes with its type is set, the others are null.
struct Event
{
  u32 type = 0;
  const Achievement* achievement = nullptr;
  const Leaderboard* leaderboard = nullptr;
  const LeaderboardTracker* leaderboard_tracker = nullptr;
  const LeaderboardScoreboard* leaderboard_scoreboard = nullptr;
  const ServerError* server_error = nullptr;
};

using EventHandler = void (*)(const Event& event, Client* client);

// Lists for the full-screen windows; the records they point at belong to the client and live while its game does.
struct AchievementBucket
{
  u8 bucket_type = ACHIEVEMENT_BUCKET_UNKNOWN;
  std::vector<const Achievement*> achievements;
};

struct AchievementList
{
  std::vector<AchievementBucket> buckets;
};

struct LeaderboardBucket
{
  u8 bucket_type = 0;
  std::vector<const Leaderboard*> leaderboards;
};

struct LeaderboardList
{
  std::vector<LeaderboardBucket> buckets;
};

struct LeaderboardEntry
{
  std::string user;
  std::string display; // the formatted value
  s64 submitted = 0;
  u32 rank = 0;
};

// One fetched page: its entries in rank order and where the logged-in user is among them (-1: not there).
struct LeaderboardEntryList
{
  std::vector<LeaderboardEntry> entries;
  s32 user_index = -1;
};

// Completes a fetch of entries: 0 and the page, which the receiver owns, or a failure code, its text (may be null)
// and no page.
using LeaderboardEntriesCallback = void (*)(int result, const char* error_message,
                                            std::unique_ptr<LeaderboardEntryList> list, Client* client, void* userdata);

class Client
{
public:
  virtual ~Client() = default;

  // Writes the kit's clause for the HTTP user agent; returns its length, 0 when it has none.
  virtual size_t GetUserAgentClause(char* buffer, size_t buffer_size) = 0;
  virtual void EnableLogging(int level, MessageCallback callback) = 0;

  virtual void SetUserdata(void* userdata) = 0;
  virtual void* GetUserdata() const = 0;

  virtual void SetHardcoreEnabled(bool enabled) = 0;
  virtual bool GetHardcoreEnabled() const = 0;
  virtual void SetEncoreModeEnabled(bool enabled) = 0;
  virtual void SetSpectatorModeEnabled(bool enabled) = 0;
  virtual void SetUnofficialEnabled(bool enabled) = 0;
  // Events arrive from inside the kit's calls.
  virtual void SetEventHandler(EventHandler handler) = 0;

  // Logins; the callback runs when the server answered, unless the handle was aborted first.
  virtual AsyncHandle BeginLoginWithToken(const char* username, const char* token, AsyncCallback callback,
                                          void* userdata) = 0;
  virtual AsyncHandle BeginLoginWithPassword(const char* username, const char* password, AsyncCallback callback,
                                             void* userdata) = 0;
  // Null while nobody is logged in.
  virtual const UserInfo* GetUserInfo() const = 0;
  virtual void Logout() = 0;
  virtual void AbortAsync(AsyncHandle handle) = 0;

  // Games, by the hash the system computes.
  virtual bool IsGameLoaded() const = 0;
  virtual AsyncHandle BeginLoadGame(const char* hash, AsyncCallback callback, void* userdata) = 0;
  virtual AsyncHandle BeginChangeMedia(const char* hash, AsyncCallback callback, void* userdata) = 0;
  // Null while no game is loaded.
  virtual const GameInfo* GetGameInfo() const = 0;
  virtual bool HasAchievements() const = 0;
  virtual bool HasLeaderboards() const = 0;
  virtual bool HasRichPresence() const = 0;
  virtual void GetUserGameSummary(UserGameSummary* summary) const = 0;
  virtual void UnloadGame() = 0;

  // Image addresses: 0 and the URL in the buffer, or a failure code.
  virtual int GetGameImageURL(const GameInfo& game, char* buffer, size_t buffer_size) const = 0;
  virtual int GetUserImageURL(const UserInfo& user, char* buffer, size_t buffer_size) const = 0;
  virtual int GetAchievementImageURL(const Achievement& achievement, int state, char* buffer,
                                     size_t buffer_size) const = 0;
  virtual int GetLeaderboardEntryUserImageURL(const LeaderboardEntry& entry, char* buffer,
                                              size_t buffer_size) const = 0;

  // The loaded game's achievements and leaderboards in buckets; null when there is no game.
  virtual std::unique_ptr<AchievementList> CreateAchievementList(int category, int grouping) = 0;
  virtual std::unique_ptr<LeaderboardList> CreateLeaderboardList(int grouping) = 0;
  // Null for an id the game does not have.
  virtual const Leaderboard* GetLeaderboardInfo(u32 id) const = 0;
  // Entries around the user, or from a rank counting from 1; the callback runs unless the handle is aborted first.
  virtual AsyncHandle BeginFetchLeaderboardEntriesAroundUser(u32 leaderboard_id, u32 count,
                                                             LeaderboardEntriesCallback callback, void* userdata) = 0;
  virtual AsyncHandle BeginFetchLeaderboardEntries(u32 leaderboard_id, u32 first, u32 count,
                                                   LeaderboardEntriesCallback callback, void* userdata) = 0;

  // Processing of the loaded game once per frame, or of pending server work while no frames run.
  virtual void DoFrame() = 0;
  virtual void Idle() = 0;
  // Writes the rich presence text; returns its length.
  virtual size_t GetRichPresenceMessage(char* buffer, size_t buffer_size) = 0;

  // The runtime's achievement progress, as a save state stores it.
  virtual void Reset() = 0;
  virtual size_t ProgressSize() = 0;
  virtual int SerializeProgress(u8* buffer, size_t buffer_size) = 0;
  virtual int DeserializeProgress(const u8* data, size_t data_size) = 0;
};

// Null when the client cannot be created.
std::unique_ptr<Client> Create(ReadMemoryFunction read_memory, ServerCallFunction server_call);

// A fixed English text for a result code.
const char* GetErrorString(int result);
} // namespace AchievementsKit
