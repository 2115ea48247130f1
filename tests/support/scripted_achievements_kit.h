#pragma once

#include "core/services/achievements_kit.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// A client kit whose answers a test sets. What the system handed it at creation stays reachable, so a test can
// call the memory reader and the server-call function as the kit would. Logins and game loads go out as server
// calls and complete when the downloader answers them, with the scripted outcome.
class ScriptedAchievementsKit final : public AchievementsKit::Client
{
public:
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

    std::map<std::string, Game> games; // by hash; other hashes are unknown to the service
    std::string rich_presence;
    int achievement_image_result = AchievementsKit::RESULT_OK;
  };

  struct Record
  {
    AchievementsKit::ReadMemoryFunction read_memory = nullptr;
    AchievementsKit::ServerCallFunction server_call = nullptr;
    ScriptedAchievementsKit* client = nullptr;
    bool hardcore = false, encore = false, spectator = false, unofficial = false;
    unsigned resets = 0;
    std::vector<u8> restored;
    unsigned created = 0;
    unsigned destroyed = 0;
    // "token <user> <token>", "password <user>", "load <hash>", "change <hash>", "logout", "unload", "abort".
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
  void SetHardcoreEnabled(bool enabled) override { m_record.hardcore = enabled; }
  bool GetHardcoreEnabled() const override { return m_record.hardcore; }
  void SetEncoreModeEnabled(bool enabled) override { m_record.encore = enabled; }
  void SetSpectatorModeEnabled(bool enabled) override { m_record.spectator = enabled; }
  void SetUnofficialEnabled(bool enabled) override { m_record.unofficial = enabled; }
  void SetEventHandler(AchievementsKit::EventHandler handler) override { m_event_handler = handler; }
  // Hands the event to the system as the kit would from inside one of its calls (the caller holds the lock).
  void Fire(const AchievementsKit::Event& event) { m_event_handler(event, this); }

  AchievementsKit::AsyncHandle BeginLoginWithToken(const char* username, const char* token,
                                                   AchievementsKit::AsyncCallback callback, void* userdata) override
  {
    m_record.calls.push_back(std::string("token ") + username + " " + token);
    return Send(Kind::Login, username, callback, userdata);
  }
  AchievementsKit::AsyncHandle BeginLoginWithPassword(const char* username, const char*,
                                                      AchievementsKit::AsyncCallback callback, void* userdata) override
  {
    m_record.calls.push_back(std::string("password ") + username);
    return Send(Kind::Login, username, callback, userdata);
  }
  const AchievementsKit::UserInfo* GetUserInfo() const override { return m_logged_in ? &m_user : nullptr; }
  void Logout() override
  {
    m_record.calls.push_back("logout");
    m_logged_in = false;
    m_game = nullptr;
  }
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
    return WriteURL("http://kit.invalid/badge/" + achievement.badge_name +
                        (state == AchievementsKit::ACHIEVEMENT_STATE_UNLOCKED ? "" : "_lock"),
                    buffer, buffer_size);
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
  int SerializeProgress(u8* buffer, size_t buffer_size) override
  {
    if (m_script.serialize_result == AchievementsKit::RESULT_OK)
      std::memcpy(buffer, m_script.progress.data(), std::min(buffer_size, m_script.progress.size()));
    return m_script.serialize_result;
  }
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
  };
  struct Pending
  {
    Kind kind;
    std::string argument;
    AchievementsKit::AsyncCallback callback;
    void* userdata;
  };
  struct CallData
  {
    ScriptedAchievementsKit* kit;
    AchievementsKit::AsyncHandle handle;
  };

  static int WriteURL(const std::string& url, char* buffer, size_t buffer_size)
  {
    if (url.size() >= buffer_size)
      return AchievementsKit::RESULT_INVALID_STATE;
    std::memcpy(buffer, url.c_str(), url.size() + 1);
    return AchievementsKit::RESULT_OK;
  }

  AchievementsKit::AsyncHandle Send(Kind kind, std::string argument, AchievementsKit::AsyncCallback callback,
                                    void* userdata)
  {
    const AchievementsKit::AsyncHandle handle = ++m_last_handle;
    m_pending.emplace(handle, Pending{kind, std::move(argument), callback, userdata});
    AchievementsKit::ServerRequest request;
    request.url = (kind == Kind::Login) ? "http://kit.invalid/login" : "http://kit.invalid/game";
    m_record.server_call(request, &ScriptedAchievementsKit::OnResponse, new CallData{this, handle}, this);
    return handle;
  }

  static void OnResponse(const AchievementsKit::ServerResponse&, void* callback_data)
  {
    CallData* data = static_cast<CallData*>(callback_data);
    ScriptedAchievementsKit* self = data->kit;
    const auto it = self->m_pending.find(data->handle);
    delete data;
    if (it == self->m_pending.end())
      return;
    const Pending pending = it->second;
    self->m_pending.erase(it);

    int result = AchievementsKit::RESULT_OK;
    std::string error;
    if (pending.kind == Kind::Login)
    {
      result = self->m_script.login_result;
      error = self->m_script.login_error;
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
        self->m_game = (result == AchievementsKit::RESULT_OK) ? &game->second : nullptr;
      }
    }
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
