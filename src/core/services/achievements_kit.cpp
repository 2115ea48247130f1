#include "core/services/achievements_kit.h"

namespace AchievementsKit
{
namespace
{
// Holds the flags and handlers; it has no game runtime, so there is never progress to store or restore.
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

  void Reset() override {}
  size_t ProgressSize() override { return 0; }
  int SerializeProgress(u8*, size_t) override { return RESULT_NO_GAME_LOADED; }
  int DeserializeProgress(const u8*, size_t data_size) override
  {
    return (data_size == 0) ? RESULT_OK : RESULT_NO_GAME_LOADED;
  }

private:
  ReadMemoryFunction m_read_memory;
  ServerCallFunction m_server_call;
  MessageCallback m_message_callback = nullptr;
  void* m_userdata = nullptr;
  int m_log_level = 0;
  bool m_hardcore = false;
  bool m_encore = false;
  bool m_spectator = false;
  bool m_unofficial = false;
};
} // namespace
} // namespace AchievementsKit

std::unique_ptr<AchievementsKit::Client> AchievementsKit::Create(ReadMemoryFunction read_memory,
                                                                 ServerCallFunction server_call)
{
  if (!read_memory || !server_call)
    return {};
  return std::make_unique<ProductClient>(read_memory, server_call);
}

const char* AchievementsKit::GetErrorString(int result)
{
  switch (result)
  {
  case RESULT_OK:
    return "OK";
  case RESULT_INVALID_STATE:
    return "Invalid state";
  case RESULT_LOGIN_REQUIRED:
    return "Login required";
  case RESULT_NO_GAME_LOADED:
    return "No game loaded";
  default:
    return "Unknown error";
  }
}
