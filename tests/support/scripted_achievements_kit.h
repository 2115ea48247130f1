#pragma once

#include "core/services/achievements_kit.h"

#include <cstring>
#include <string>
#include <vector>

// A client kit whose answers a test sets. What the system handed it at creation stays reachable, so a test can
// call the memory reader and the server-call function as the kit would.
class ScriptedAchievementsKit final : public AchievementsKit::Client
{
public:
  struct Script
  {
    std::string user_agent_clause;
    std::vector<u8> progress;
    int serialize_result = AchievementsKit::RESULT_OK;
    int deserialize_result = AchievementsKit::RESULT_OK;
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
  const Script& m_script;
  Record& m_record;
  void* m_userdata = nullptr;
};
