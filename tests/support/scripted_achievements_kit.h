/*
 * Stands in for the achievements client in tests: its answers come from a Script and its activity
 * goes into a Record, both living outside the object and held by reference. Logins, game loads and
 * leaderboard fetches are stored under a handle and sent through the record's server-call
 * function. Their answers return through one static handler, which looks up the handle, applies
 * the script and runs the callback. Login state changes only there and in Logout; the loaded game
 * also changes in UnloadGame. No lock is taken here, so callers must serialize their calls.
 */
#pragma once

#include "core/services/achievements_kit.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A client kit whose answers a test sets. What the system handed it at creation stays reachable, so a test can
// call the memory reader and the server-call function as the kit would. Logins and game loads go out as server
// calls and complete when the downloader answers them, with the scripted outcome.
class ScriptedAchievementsKit final : public AchievementsKit::Client
{
public:
  // What a load or media change to this game's hash gives. The game becomes the loaded one only
  // when result is RESULT_OK; the error text is passed on whenever it is not empty.
  struct Game
  {
    int result = AchievementsKit::RESULT_OK;
    std::string error;
    AchievementsKit::GameInfo info;
    bool achievements = true;
    bool leaderboards = false;
    bool rich_presence = false;
    AchievementsKit::UserGameSummary summary;
  };

  // Read through a reference at the moment of each answer, so a test may change it between sending
  // a request and its completion. It must outlive the kit.
  struct Script
  {
    std::string user_agent_clause;
    std::vector<u8> progress;
    int serialize_result = AchievementsKit::RESULT_OK;
    int deserialize_result = AchievementsKit::RESULT_OK;

    int login_result = AchievementsKit::RESULT_OK;
    std::string login_error;
    AchievementsKit::UserInfo user; // the logged-in user; an empty user name takes the one given
    bool user_without_record = false;

    // The loaded game is a pointer into this map. Adding entries leaves it valid, but erasing the
    // loaded entry would leave it dangling.
    std::map<std::string, Game> games; // by hash; other hashes are unknown to the service
    std::string rich_presence;
    int achievement_image_result = AchievementsKit::RESULT_OK;

    // The window lists of a loaded game; none at all while lists_fail.
    std::vector<AchievementsKit::AchievementBucket> achievement_buckets;
    std::vector<AchievementsKit::LeaderboardBucket> leaderboard_buckets;
    bool lists_fail = false;
    // Every entry of a leaderboard in rank order, by leaderboard id; the user's entry is the one named entries_user.
    std::map<u32, std::vector<AchievementsKit::LeaderboardEntry>> leaderboard_entries;
    std::string entries_user;
    int fetch_result = AchievementsKit::RESULT_OK;
    std::string fetch_error;
  };

  // Outlives the kit, whose destructor still writes to it. The counters and mode flags are not
  // cleared by a new kit, so they carry on over several kits that share one record.
  struct Record
  {
    AchievementsKit::ReadMemoryFunction read_memory = nullptr;
    // The kit never sets this itself. It must be filled in before the first login, load or fetch,
    // because those call it directly.
    AchievementsKit::ServerCallFunction server_call = nullptr;
    ScriptedAchievementsKit* client = nullptr;
    bool hardcore = false, encore = false, spectator = false, unofficial = false;
    unsigned resets = 0;
    std::vector<u8> restored;
    unsigned created = 0;
    unsigned destroyed = 0;
    // "token <user> <token>", "password <user>", "load <hash>", "change <hash>", "logout", "unload", "abort",
    // "achievement list <category> <grouping>", "leaderboard list <grouping>", "around <id> <count>",
    // "entries <id> <first> <count>".
    std::vector<std::string> calls;
    unsigned frames = 0;
    unsigned idles = 0;
    unsigned rich_presence_reads = 0;
  };

  ScriptedAchievementsKit(const Script& script, Record& record) : m_script(script), m_record(record)
  {
    m_record.client = this;
    m_record.created++;
  }
  ~ScriptedAchievementsKit() override
  {
    m_record.client = nullptr;
    m_record.destroyed++;
  }

  // Cuts the clause to fit and always terminates it: 20 characters into an 8-byte buffer give 7
  // and a terminator, and 7 is returned. buffer_size must be at least 1, as buffer_size - 1 is
  // unsigned.
  size_t GetUserAgentClause(char* buffer, size_t buffer_size) override
  {
    const size_t len = std::min(m_script.user_agent_clause.size(), buffer_size - 1);
    std::memcpy(buffer, m_script.user_agent_clause.data(), len);
    buffer[len] = '\0';
    return len;
  }
  void EnableLogging(int, AchievementsKit::MessageCallback) override {}
  void SetUserdata(void* userdata) override { m_userdata = userdata; }
  void* GetUserdata() const override { return m_userdata; }
  // The mode flags live in the record rather than in the kit, so a test can still read them after
  // the kit is destroyed.
  void SetHardcoreEnabled(bool enabled) override { m_record.hardcore = enabled; }
  bool GetHardcoreEnabled() const override { return m_record.hardcore; }
  void SetEncoreModeEnabled(bool enabled) override { m_record.encore = enabled; }
  void SetSpectatorModeEnabled(bool enabled) override { m_record.spectator = enabled; }
  void SetUnofficialEnabled(bool enabled) override { m_record.unofficial = enabled; }
  // Has to be called before Fire(), which calls the stored handler without checking it.
  void SetEventHandler(AchievementsKit::EventHandler handler) override { m_event_handler = handler; }
  // Hands the event to the system as the kit would from inside one of its calls (the caller holds the lock).
  void Fire(const AchievementsKit::Event& event) { m_event_handler(event, this); }

  AchievementsKit::AsyncHandle BeginLoginWithToken(const char* username, const char* token,
                                                   AchievementsKit::AsyncCallback callback, void* userdata) override
  {
    m_record.calls.push_back(std::string("token ") + username + " " + token);
    return Send(Kind::Login, username, callback, userdata);
  }
  // The password is left out of the recorded call and of the request, so the outcome depends on
  // the script alone.
  AchievementsKit::AsyncHandle BeginLoginWithPassword(const char* username, const char*,
                                                      AchievementsKit::AsyncCallback callback, void* userdata) override
  {
    m_record.calls.push_back(std::string("password ") + username);
    return Send(Kind::Login, username, callback, userdata);
  }
  // Points at the kit's own copy of the user, which the next successful login overwrites.
  const AchievementsKit::UserInfo* GetUserInfo() const override { return m_logged_in ? &m_user : nullptr; }
  // Drops the game together with the login, so a game is never loaded without a user. Pending
  // requests stay: a game load answered after this ends in RESULT_LOGIN_REQUIRED.
  void Logout() override
  {
    m_record.calls.push_back("logout");
    m_logged_in = false;
    m_game = nullptr;
  }
  // Only forgets the request. The server call itself still completes later; OnResponse then finds
  // no entry for the handle and returns without running the callback. An unknown handle is
  // recorded and otherwise ignored.
  void AbortAsync(AchievementsKit::AsyncHandle handle) override
  {
    m_record.calls.push_back("abort");
    m_pending.erase(handle);
  }

  bool IsGameLoaded() const override { return m_game != nullptr; }
  AchievementsKit::AsyncHandle BeginLoadGame(const char* hash, AchievementsKit::AsyncCallback callback,
                                             void* userdata) override
  {
    m_record.calls.push_back(std::string("load ") + hash);
    return Send(Kind::Game, hash, callback, userdata);
  }
  // Differs from BeginLoadGame only in the recorded text. A change that fails for a logged-in user
  // therefore unloads the current game too.
  AchievementsKit::AsyncHandle BeginChangeMedia(const char* hash, AchievementsKit::AsyncCallback callback,
                                                void* userdata) override
  {
    m_record.calls.push_back(std::string("change ") + hash);
    return Send(Kind::Game, hash, callback, userdata);
  }
  const AchievementsKit::GameInfo* GetGameInfo() const override { return m_game ? &m_game->info : nullptr; }
  bool HasAchievements() const override { return m_game && m_game->achievements; }
  bool HasLeaderboards() const override { return m_game && m_game->leaderboards; }
  bool HasRichPresence() const override { return m_game && m_game->rich_presence; }
  void GetUserGameSummary(AchievementsKit::UserGameSummary* summary) const override
  {
    *summary = m_game ? m_game->summary : AchievementsKit::UserGameSummary();
  }
  void UnloadGame() override
  {
    m_record.calls.push_back("unload");
    m_game = nullptr;
  }
  int GetGameImageURL(const AchievementsKit::GameInfo& game, char* buffer, size_t buffer_size) const override
  {
    return WriteURL("http://kit.invalid/image/" + game.badge_name, buffer, buffer_size);
  }
  int GetUserImageURL(const AchievementsKit::UserInfo& user, char* buffer, size_t buffer_size) const override
  {
    return WriteURL("http://kit.invalid/user/" + user.username, buffer, buffer_size);
  }
  int GetAchievementImageURL(const AchievementsKit::Achievement& achievement, int state, char* buffer,
                             size_t buffer_size) const override
  {
    if (m_script.achievement_image_result != AchievementsKit::RESULT_OK)
      return m_script.achievement_image_result;
    // Any state other than exactly unlocked takes the locked picture, so a badge named 123 becomes
    // 123_lock.
    return WriteURL("http://kit.invalid/badge/" + achievement.badge_name +
                        (state == AchievementsKit::ACHIEVEMENT_STATE_UNLOCKED ? "" : "_lock"),
                    buffer, buffer_size);
  }
  int GetLeaderboardEntryUserImageURL(const AchievementsKit::LeaderboardEntry& entry, char* buffer,
                                      size_t buffer_size) const override
  {
    return WriteURL("http://kit.invalid/user/" + entry.user, buffer, buffer_size);
  }
  // The request is recorded even when null is returned, so a test can count attempts that fail.
  // The buckets are copied into a list that the caller owns.
  std::unique_ptr<AchievementsKit::AchievementList> CreateAchievementList(int category, int grouping) override
  {
    m_record.calls.push_back("achievement list " + std::to_string(category) + " " + std::to_string(grouping));
    if (!m_game || m_script.lists_fail)
      return nullptr;
    auto list = std::make_unique<AchievementsKit::AchievementList>();
    list->buckets = m_script.achievement_buckets;
    return list;
  }
  std::unique_ptr<AchievementsKit::LeaderboardList> CreateLeaderboardList(int grouping) override
  {
    m_record.calls.push_back("leaderboard list " + std::to_string(grouping));
    if (!m_game || m_script.lists_fail)
      return nullptr;
    auto list = std::make_unique<AchievementsKit::LeaderboardList>();
    list->buckets = m_script.leaderboard_buckets;
    return list;
  }
  // Searches the scripted buckets whether or not a game is loaded or lists_fail is set. If an id
  // appears in several buckets, the first match wins.
  const AchievementsKit::Leaderboard* GetLeaderboardInfo(u32 id) const override
  {
    for (const AchievementsKit::LeaderboardBucket& bucket : m_script.leaderboard_buckets)
    {
      for (const AchievementsKit::Leaderboard* board : bucket.leaderboards)
      {
        if (board->id == id)
          return board;
      }
    }
    return nullptr;
  }
  AchievementsKit::AsyncHandle
  BeginFetchLeaderboardEntriesAroundUser(u32 leaderboard_id, u32 count,
                                         AchievementsKit::LeaderboardEntriesCallback callback, void* userdata) override
  {
    m_record.calls.push_back("around " + std::to_string(leaderboard_id) + " " + std::to_string(count));
    // The 0 in place of a first rank is what makes MakePage centre the page on the user.
    return SendFetch(leaderboard_id, 0, count, callback, userdata);
  }
  // first is a rank counted from 1. Passing 0 would give the page around the user instead.
  AchievementsKit::AsyncHandle BeginFetchLeaderboardEntries(u32 leaderboard_id, u32 first, u32 count,
                                                            AchievementsKit::LeaderboardEntriesCallback callback,
                                                            void* userdata) override
  {
    m_record.calls.push_back("entries " + std::to_string(leaderboard_id) + " " + std::to_string(first) + " " +
                             std::to_string(count));
    return SendFetch(leaderboard_id, first, count, callback, userdata);
  }
  // Fetches sent and not yet answered or aborted.
  size_t PendingFetches() const
  {
    size_t n = 0;
    for (const auto& [handle, pending] : m_pending)
      n += (pending.kind == Kind::Entries);
    return n;
  }

  void DoFrame() override { m_record.frames++; }
  void Idle() override { m_record.idles++; }
  size_t GetRichPresenceMessage(char* buffer, size_t buffer_size) override
  {
    m_record.rich_presence_reads++;
    const size_t len = std::min(m_script.rich_presence.size(), buffer_size - 1);
    std::memcpy(buffer, m_script.rich_presence.data(), len);
    buffer[len] = '\0';
    return len;
  }

  void Reset() override { m_record.resets++; }
  size_t ProgressSize() override { return m_script.progress.size(); }
  // Writes only when the scripted result is OK, and then no more than the buffer holds. Otherwise
  // the buffer keeps its contents.
  int SerializeProgress(u8* buffer, size_t buffer_size) override
  {
    if (m_script.serialize_result == AchievementsKit::RESULT_OK)
      std::memcpy(buffer, m_script.progress.data(), std::min(buffer_size, m_script.progress.size()));
    return m_script.serialize_result;
  }
  // Keeps the bytes before returning the result, so a test sees what was offered even when the
  // restore is scripted to fail. Each call replaces the previous bytes.
  int DeserializeProgress(const u8* data, size_t data_size) override
  {
    m_record.restored.assign(data, data + data_size);
    return m_script.deserialize_result;
  }

private:
  enum class Kind
  {
    Login,
    Game,
    Entries,
  };
  // Send and SendFetch fill this by position, so the order of the fields matters. The last three
  // have the same type, and swapping them would still compile.
  struct Pending
  {
    Kind kind;
    std::string argument;
    AchievementsKit::AsyncCallback callback;
    void* userdata;
    AchievementsKit::LeaderboardEntriesCallback entries_callback = nullptr;
    u32 leaderboard_id = 0;
    u32 first = 0; // 0: around the user
    u32 count = 0;
  };
  // Allocated for each server call and freed by OnResponse. It holds a plain pointer, so the kit
  // must still exist when the answer arrives.
  struct CallData
  {
    ScriptedAchievementsKit* kit;
    AchievementsKit::AsyncHandle handle;
  };

  static int WriteURL(const std::string& url, char* buffer, size_t buffer_size)
  {
    // The terminator needs room as well: a URL of 27 characters fails with a 27-byte buffer and
    // fits in 28. Unlike the text getters, this never cuts the string; on failure the buffer is
    // untouched.
    if (url.size() >= buffer_size)
      return AchievementsKit::RESULT_INVALID_STATE;
    std::memcpy(buffer, url.c_str(), url.size() + 1);
    return AchievementsKit::RESULT_OK;
  }

  AchievementsKit::AsyncHandle Send(Kind kind, std::string argument, AchievementsKit::AsyncCallback callback,
                                    void* userdata)
  {
    // One counter serves logins, loads and fetches. It is raised before use, so the first handle
    // is 1.
    const AchievementsKit::AsyncHandle handle = ++m_last_handle;
    // Stored before the server call goes out, so that an answer arriving from inside that call
    // already finds its entry.
    m_pending.emplace(handle, Pending{kind, std::move(argument), callback, userdata});
    AchievementsKit::ServerRequest request;
    request.url = (kind == Kind::Login) ? "http://kit.invalid/login" : "http://kit.invalid/game";
    m_record.server_call(request, &ScriptedAchievementsKit::OnResponse, new CallData{this, handle}, this);
    return handle;
  }

  AchievementsKit::AsyncHandle SendFetch(u32 leaderboard_id, u32 first, u32 count,
                                         AchievementsKit::LeaderboardEntriesCallback callback, void* userdata)
  {
    const AchievementsKit::AsyncHandle handle = ++m_last_handle;
    Pending pending{Kind::Entries, {}, nullptr, userdata, callback, leaderboard_id, first, count};
    m_pending.emplace(handle, pending);
    AchievementsKit::ServerRequest request;
    request.url = "http://kit.invalid/entries";
    m_record.server_call(request, &ScriptedAchievementsKit::OnResponse, new CallData{this, handle}, this);
    return handle;
  }

  // The page a fetch gives: count entries from first, or around the user's entry (from the top without one).
  std::unique_ptr<AchievementsKit::LeaderboardEntryList> MakePage(const Pending& pending) const
  {
    auto page = std::make_unique<AchievementsKit::LeaderboardEntryList>();
    const auto it = m_script.leaderboard_entries.find(pending.leaderboard_id);
    // An unknown leaderboard gives an empty page, not a null one; null is kept for failed fetches.
    if (it == m_script.leaderboard_entries.end())
      return page;
    const std::vector<AchievementsKit::LeaderboardEntry>& all = it->second;
    size_t start = (pending.first > 0) ? pending.first - 1 : 0;
    if (pending.first == 0)
    {
      for (size_t i = 0; i < all.size(); i++)
      {
        // Puts half the count ahead of the user. With the user at index 10 and a count of 5, start
        // is 8 and the page holds indices 8 to 12. At index 1 it is held at 0, as the unsigned
        // subtraction would wrap.
        if (all[i].user == m_script.entries_user)
          start = (i > pending.count / 2) ? i - pending.count / 2 : 0;
      }
    }
    // Stops at the end of the list without moving the start back, so a page near the end is short:
    // with 12 entries, start 9 and count 5 it holds 3.
    for (size_t i = start; i < all.size() && i < start + pending.count; i++)
    {
      // The index is relative to the page, and is taken before the entry is added. In the example
      // above, index 10 becomes 2. It keeps its default when the user is not on the page.
      if (all[i].user == m_script.entries_user)
        page->user_index = static_cast<s32>(page->entries.size());
      page->entries.push_back(all[i]);
    }
    return page;
  }

  // Completes every kind of request. The response is ignored, so even an HTTP error status leads
  // to the scripted outcome.
  static void OnResponse(const AchievementsKit::ServerResponse&, void* callback_data)
  {
    CallData* data = static_cast<CallData*>(callback_data);
    ScriptedAchievementsKit* self = data->kit;
    const auto it = self->m_pending.find(data->handle);
    // Freed before the lookup is checked, so aborted requests do not leak it.
    delete data;
    if (it == self->m_pending.end())
      return;
    // Copied and erased before any callback runs, so the callback can start or abort requests
    // without disturbing this one, and the handle no longer counts as pending.
    const Pending pending = it->second;
    self->m_pending.erase(it);

    int result = AchievementsKit::RESULT_OK;
    std::string error;
    if (pending.kind == Kind::Entries)
    {
      result = self->m_script.fetch_result;
      error = self->m_script.fetch_error;
      pending.entries_callback(result, error.empty() ? nullptr : error.c_str(),
                               (result == AchievementsKit::RESULT_OK) ? self->MakePage(pending) : nullptr, self,
                               pending.userdata);
      return;
    }
    if (pending.kind == Kind::Login)
    {
      result = self->m_script.login_result;
      error = self->m_script.login_error;
      // With user_without_record set, the callback reports success while GetUserInfo() still
      // returns null. A failed login leaves an earlier login as it was.
      if (result == AchievementsKit::RESULT_OK && !self->m_script.user_without_record)
      {
        self->m_user = self->m_script.user;
        if (self->m_user.username.empty())
          self->m_user.username = pending.argument;
        self->m_logged_in = true;
      }
    }
    else if (!self->m_logged_in)
    {
      result = AchievementsKit::RESULT_LOGIN_REQUIRED;
    }
    else
    {
      const auto game = self->m_script.games.find(pending.argument);
      if (game == self->m_script.games.end())
      {
        result = AchievementsKit::RESULT_NO_GAME_LOADED;
        self->m_game = nullptr;
      }
      else
      {
        result = game->second.result;
        error = game->second.error;
        // Points into the script rather than copying, so later changes to the scripted game show
        // at once in the getters.
        self->m_game = (result == AchievementsKit::RESULT_OK) ? &game->second : nullptr;
      }
    }
    // Runs last, so the callback already sees the new login and game state. The error text is
    // valid only during the call.
    pending.callback(result, error.empty() ? nullptr : error.c_str(), self, pending.userdata);
  }

  const Script& m_script;
  Record& m_record;
  void* m_userdata = nullptr;
  AchievementsKit::EventHandler m_event_handler = nullptr;
  std::map<AchievementsKit::AsyncHandle, Pending> m_pending;
  AchievementsKit::AsyncHandle m_last_handle = 0;
  AchievementsKit::UserInfo m_user;
  bool m_logged_in = false;
  const Game* m_game = nullptr;
};
