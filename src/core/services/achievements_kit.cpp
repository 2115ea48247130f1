/*
 * Talks to the achievement service over HTTP and remembers the user and game it describes. Login
 * and game requests become form posts in Send(), which files a pending entry under a fresh handle
 * and passes the post to the caller's server function. The answer comes back through OnResponse(),
 * which parses it, updates the user or game and then runs the caller's callback. A game is held
 * just while a user is: TakeGame() refuses one without a user, and Logout() drops both. Nothing
 * here locks, so calls and answers must be serialised by the caller.
 */
#include "core/services/achievements_kit.h"

#include "common/string_util.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

namespace AchievementsKit
{
namespace
{
// Logins and game lookups post to this one address; the "r" field of the body tells them apart.
constexpr const char* SERVER_URL = "https://retroachievements.org/dorequest.php";
constexpr const char* MEDIA_URL = "https://media.retroachievements.org";

// An answer is lines of "key=value".
using Fields = std::map<std::string, std::string, std::less<>>;

// Lines without '=' are skipped, and emplace() keeps the first value when a key repeats. The split
// is at the first '=', so "title=A=B" gives the key "title" and the value "A=B".
Fields ParseFields(const ServerResponse& response)
{
  Fields fields;
  const std::string_view body(reinterpret_cast<const char*>(response.body), response.body_length);
  size_t pos = 0;
  while (pos < body.size())
  {
    size_t end = body.find('\n', pos);
    if (end == std::string_view::npos)
      end = body.size();
    std::string_view line = body.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos)
      fields.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    // Without a final newline this steps one past the body's end, which ends the loop before
    // substr() could see that position.
    pos = end + 1;
  }
  return fields;
}

// An absent key and an empty value look the same to the caller. The map's std::less<> lets the
// view be looked up without building a string.
std::string GetField(const Fields& fields, std::string_view key)
{
  const auto it = fields.find(key);
  return (it != fields.end()) ? it->second : std::string();
}

// A missing or unparsable number reads as 0, which TakeGame() relies on to treat a missing id as
// "no game".
u32 GetNumber(const Fields& fields, std::string_view key)
{
  return StringUtil::FromChars<u32>(GetField(fields, key)).value_or(0);
}

// Holds the flags, the user and the game the server described; it has no achievement runtime, so there is never
// progress to store or restore and nothing to process per frame.
class ProductClient final : public Client
{
public:
  ProductClient(ReadMemoryFunction read_memory, ServerCallFunction server_call)
      : m_read_memory(read_memory), m_server_call(server_call)
  {
  }

  size_t GetUserAgentClause(char* buffer, size_t buffer_size) override
  {
    if (buffer_size > 0)
      buffer[0] = '\0';
    return 0;
  }

  void EnableLogging(int level, MessageCallback callback) override
  {
    m_log_level = level;
    m_message_callback = callback;
  }

  void SetUserdata(void* userdata) override { m_userdata = userdata; }
  void* GetUserdata() const override { return m_userdata; }

  void SetHardcoreEnabled(bool enabled) override { m_hardcore = enabled; }
  bool GetHardcoreEnabled() const override { return m_hardcore; }
  void SetEncoreModeEnabled(bool enabled) override { m_encore = enabled; }
  void SetSpectatorModeEnabled(bool enabled) override { m_spectator = enabled; }
  void SetUnofficialEnabled(bool enabled) override { m_unofficial = enabled; }
  void SetEventHandler(EventHandler handler) override { m_event_handler = handler; }

  // Differs from the password login just in sending "t" in place of "p"; both answers end in
  // TakeUser(). Null arguments are sent as empty values, and the encoding keeps a '&' or '='
  // inside a name from splitting the form body.
  AsyncHandle BeginLoginWithToken(const char* username, const char* token, AsyncCallback callback,
                                  void* userdata) override
  {
    return Send(Kind::Login,
                fmt::format("r=login&u={}&t={}", StringUtil::EncodeURLComponent(username ? username : ""),
                            StringUtil::EncodeURLComponent(token ? token : "")),
                callback, userdata);
  }

  AsyncHandle BeginLoginWithPassword(const char* username, const char* password, AsyncCallback callback,
                                     void* userdata) override
  {
    return Send(Kind::Login,
                fmt::format("r=login&u={}&p={}", StringUtil::EncodeURLComponent(username ? username : ""),
                            StringUtil::EncodeURLComponent(password ? password : "")),
                callback, userdata);
  }

  // Points into m_user, so the result must not be kept across a logout; a later login overwrites
  // what it points to.
  const UserInfo* GetUserInfo() const override { return m_user ? &m_user.value() : nullptr; }

  // Requests already sent stay pending. A game answer that arrives after this finds no user and
  // reports RESULT_LOGIN_REQUIRED.
  void Logout() override
  {
    UnloadGame();
    m_user.reset();
  }

  // Forgets the request but does not stop the transfer: when the answer arrives, OnResponse()
  // finds no entry and drops it, so the callback does not run and neither user nor game changes.
  // An unknown or finished handle is harmless.
  void AbortAsync(AsyncHandle handle) override { m_pending.erase(handle); }

  bool IsGameLoaded() const override { return m_game.has_value(); }

  AsyncHandle BeginLoadGame(const char* hash, AsyncCallback callback, void* userdata) override
  {
    return BeginGame(Kind::LoadGame, hash, callback, userdata);
  }

  AsyncHandle BeginChangeMedia(const char* hash, AsyncCallback callback, void* userdata) override
  {
    return BeginGame(Kind::ChangeMedia, hash, callback, userdata);
  }

  const GameInfo* GetGameInfo() const override { return m_game ? &m_game.value() : nullptr; }
  bool HasAchievements() const override { return m_game && m_summary.num_core_achievements > 0; }
  bool HasLeaderboards() const override { return m_game && m_num_leaderboards > 0; }
  bool HasRichPresence() const override { return false; }
  void GetUserGameSummary(UserGameSummary* summary) const override
  {
    *summary = m_game ? m_summary : UserGameSummary();
  }

  // Clears the counts with the game, so that numbers of the old game cannot show up under the next
  // one.
  void UnloadGame() override
  {
    m_game.reset();
    m_summary = {};
    m_num_leaderboards = 0;
  }

  int GetGameImageURL(const GameInfo& game, char* buffer, size_t buffer_size) const override
  {
    return WriteURL(game.badge_name.empty()
                        ? std::string()
                        : fmt::format("{}/Images/{}.png", MEDIA_URL, StringUtil::EncodeURLComponent(game.badge_name)),
                    buffer, buffer_size);
  }

  int GetUserImageURL(const UserInfo& user, char* buffer, size_t buffer_size) const override
  {
    return WriteURL(user.username.empty()
                        ? std::string()
                        : fmt::format("{}/UserPic/{}.png", MEDIA_URL, StringUtil::EncodeURLComponent(user.username)),
                    buffer, buffer_size);
  }

  // Any state other than unlocked gets the locked picture: badge "123" gives
  // "/Badge/123_lock.png", or "/Badge/123.png" once unlocked.
  int GetAchievementImageURL(const Achievement& achievement, int state, char* buffer, size_t buffer_size) const override
  {
    if (achievement.badge_name.empty())
      return WriteURL(std::string(), buffer, buffer_size);
    return WriteURL(fmt::format("{}/Badge/{}{}.png", MEDIA_URL, StringUtil::EncodeURLComponent(achievement.badge_name),
                                (state == ACHIEVEMENT_STATE_UNLOCKED) ? "" : "_lock"),
                    buffer, buffer_size);
  }

  int GetLeaderboardEntryUserImageURL(const LeaderboardEntry& entry, char* buffer, size_t buffer_size) const override
  {
    return WriteURL(entry.user.empty()
                        ? std::string()
                        : fmt::format("{}/UserPic/{}.png", MEDIA_URL, StringUtil::EncodeURLComponent(entry.user)),
                    buffer, buffer_size);
  }

  // The server described no achievement or leaderboard records, so a loaded game's lists are empty.
  std::unique_ptr<AchievementList> CreateAchievementList(int, int) override
  {
    // Null means no game, while an empty list means a game with nothing to show.
    return m_game ? std::make_unique<AchievementList>() : nullptr;
  }
  std::unique_ptr<LeaderboardList> CreateLeaderboardList(int) override
  {
    return m_game ? std::make_unique<LeaderboardList>() : nullptr;
  }
  const Leaderboard* GetLeaderboardInfo(u32) const override { return nullptr; }

  // No leaderboard is known, so there is nothing to fetch: the callback hears so at once.
  AsyncHandle BeginFetchLeaderboardEntriesAroundUser(u32, u32, LeaderboardEntriesCallback callback,
                                                     void* userdata) override
  {
    // Runs before this method returns, so the callback cannot count on the caller having stored
    // the handle yet. The callback must not be null.
    callback(RESULT_INVALID_STATE, nullptr, nullptr, this, userdata);
    // Matches no request, as Send() numbers its handles from 1.
    return 0;
  }
  AsyncHandle BeginFetchLeaderboardEntries(u32, u32, u32, LeaderboardEntriesCallback callback, void* userdata) override
  {
    callback(RESULT_INVALID_STATE, nullptr, nullptr, this, userdata);
    return 0;
  }

  void DoFrame() override {}
  void Idle() override {}

  size_t GetRichPresenceMessage(char* buffer, size_t buffer_size) override
  {
    if (buffer_size > 0)
      buffer[0] = '\0';
    return 0;
  }

  void Reset() override {}
  size_t ProgressSize() override { return 0; }
  int SerializeProgress(u8*, size_t) override { return RESULT_NO_GAME_LOADED; }
  // Agrees with ProgressSize(): a state of zero bytes restores successfully, and one with data is
  // refused.
  int DeserializeProgress(const u8*, size_t data_size) override
  {
    return (data_size == 0) ? RESULT_OK : RESULT_NO_GAME_LOADED;
  }

private:
  enum class Kind
  {
    Login,
    LoadGame,
    ChangeMedia,
  };

  // What is needed to finish a request; its presence in m_pending means that the caller still
  // wants the answer.
  struct Pending
  {
    Kind kind;
    AsyncCallback callback;
    void* userdata;
  };

  // Allocated for one request and freed by OnResponse(), so the server function must deliver
  // exactly one answer per request, failures included. The client must still exist at that time.
  struct CallData
  {
    ProductClient* client;
    AsyncHandle handle;
  };

  // Needs room for the terminating null: a URL of 40 characters fits a buffer of 41 but not one of
  // 40. On failure the buffer is left untouched.
  static int WriteURL(const std::string& url, char* buffer, size_t buffer_size)
  {
    if (url.empty() || url.size() >= buffer_size)
      return RESULT_INVALID_STATE;
    std::memcpy(buffer, url.c_str(), url.size() + 1);
    return RESULT_OK;
  }

  // The user's name and token are added when someone is logged in. Without a user the request
  // still goes out, but TakeGame() will not accept its answer.
  AsyncHandle BeginGame(Kind kind, const char* hash, AsyncCallback callback, void* userdata)
  {
    std::string post = fmt::format("r=game&m={}", StringUtil::EncodeURLComponent(hash ? hash : ""));
    if (m_user)
    {
      post += fmt::format("&u={}&t={}", StringUtil::EncodeURLComponent(m_user->username),
                          StringUtil::EncodeURLComponent(m_user->token));
    }
    return Send(kind, std::move(post), callback, userdata);
  }

  AsyncHandle Send(Kind kind, std::string post_data, AsyncCallback callback, void* userdata)
  {
    const AsyncHandle handle = ++m_last_handle;
    // Filed before the call below, because the server function may answer before it returns and
    // OnResponse() would otherwise take the request for an aborted one.
    m_pending.emplace(handle, Pending{kind, callback, userdata});

    ServerRequest request;
    request.url = SERVER_URL;
    // Points into this method's own string, so the server function has to copy the body if it
    // needs it after returning.
    request.post_data = post_data.c_str();
    request.content_type = "application/x-www-form-urlencoded";
    m_server_call(request, &ProductClient::OnResponse, new CallData{this, handle}, this);
    return handle;
  }

  static void OnResponse(const ServerResponse& response, void* callback_data)
  {
    CallData* data = static_cast<CallData*>(callback_data);
    ProductClient* self = data->client;
    const AsyncHandle handle = data->handle;
    delete data;

    const auto it = self->m_pending.find(handle);
    if (it == self->m_pending.end())
      return;
    const Pending pending = it->second;
    // Copied and erased before the callback runs, so the callback can start or abort requests
    // without disturbing this one.
    self->m_pending.erase(it);

    const Fields fields = ParseFields(response);
    const std::string error = GetField(fields, "error");
    int result = RESULT_OK;
    // The order matters: a missing answer comes first, then 401, whose meaning depends on the
    // request, then other failures. A status of 200 with an "error" field still counts as a
    // failure.
    if (response.http_status_code <= 0)
      result = RESULT_NO_RESPONSE;
    else if (response.http_status_code == 401)
      result = (pending.kind == Kind::Login) ? RESULT_INVALID_CREDENTIALS : RESULT_LOGIN_REQUIRED;
    else if (response.http_status_code != 200 || !error.empty())
      result = RESULT_GENERIC_FAILURE;

    // Stored data changes just for a good answer, so a failed transfer leaves the previous user
    // and game in place. Loading a game and changing media are handled alike here.
    if (result == RESULT_OK)
      result = (pending.kind == Kind::Login) ? self->TakeUser(fields) : self->TakeGame(fields);

    // The message lives until the callback returns. It is null when the server sent none, even if
    // the result is a failure such as a login answer without a token.
    pending.callback(result, error.empty() ? nullptr : error.c_str(), self, pending.userdata);
  }

  // Builds the user aside and stores it at the end, so an answer lacking a name or token leaves an
  // earlier login intact.
  int TakeUser(const Fields& fields)
  {
    UserInfo user;
    user.username = GetField(fields, "user");
    user.token = GetField(fields, "token");
    if (user.username.empty() || user.token.empty())
      return RESULT_GENERIC_FAILURE;
    user.display_name = GetField(fields, "display_name");
    if (user.display_name.empty())
      user.display_name = user.username;
    user.score = GetNumber(fields, "score");
    user.score_softcore = GetNumber(fields, "softcore_score");
    user.num_unread_messages = GetNumber(fields, "unread_messages");
    m_user = std::move(user);
    return RESULT_OK;
  }

  int TakeGame(const Fields& fields)
  {
    // Checked when the answer arrives, since the user may have logged out after the request was
    // sent.
    if (!m_user)
      return RESULT_LOGIN_REQUIRED;

    GameInfo game;
    game.id = GetNumber(fields, "id");
    if (game.id == 0)
    {
      // The service does not know this hash, so the previous game must not stay loaded in its
      // place.
      UnloadGame();
      return RESULT_NO_GAME_LOADED;
    }
    game.title = GetField(fields, "title");
    game.badge_name = GetField(fields, "badge");
    m_game = std::move(game);
    m_summary = {};
    m_summary.num_core_achievements = GetNumber(fields, "achievements");
    m_summary.points_core = GetNumber(fields, "points");
    // Keeps the unlocked count within the total: 12 unlocked of 10 is stored as 10. The points
    // below are capped in the same way.
    m_summary.num_unlocked_achievements = std::min(GetNumber(fields, "unlocked"), m_summary.num_core_achievements);
    m_summary.points_unlocked = std::min(GetNumber(fields, "unlocked_points"), m_summary.points_core);
    m_num_leaderboards = GetNumber(fields, "leaderboards");
    return RESULT_OK;
  }

  std::map<AsyncHandle, Pending> m_pending;
  AsyncHandle m_last_handle = 0;
  std::optional<UserInfo> m_user;
  std::optional<GameInfo> m_game;
  UserGameSummary m_summary;
  u32 m_num_leaderboards = 0;
  ReadMemoryFunction m_read_memory;
  ServerCallFunction m_server_call;
  MessageCallback m_message_callback = nullptr;
  EventHandler m_event_handler = nullptr;
  void* m_userdata = nullptr;
  int m_log_level = 0;
  bool m_hardcore = false;
  bool m_encore = false;
  bool m_spectator = false;
  bool m_unofficial = false;
};
} // namespace
} // namespace AchievementsKit

// Null when either function is missing; Send() calls the server function without checking it
// again.
std::unique_ptr<AchievementsKit::Client> AchievementsKit::Create(ReadMemoryFunction read_memory,
                                                                 ServerCallFunction server_call)
{
  if (!read_memory || !server_call)
    return {};
  return std::make_unique<ProductClient>(read_memory, server_call);
}

// Returns string literals, so the pointer stays valid and is not to be freed; unlisted codes get a
// text too, not null.
const char* AchievementsKit::GetErrorString(int result)
{
  switch (result)
  {
  case RESULT_OK:
    return "OK";
  case RESULT_GENERIC_FAILURE:
    return "Generic failure";
  case RESULT_INVALID_STATE:
    return "Invalid state";
  case RESULT_INVALID_CREDENTIALS:
    return "Invalid credentials";
  case RESULT_NO_RESPONSE:
    return "No response from server";
  case RESULT_LOGIN_REQUIRED:
    return "Login required";
  case RESULT_NO_GAME_LOADED:
    return "No game loaded";
  default:
    return "Unknown error";
  }
}
