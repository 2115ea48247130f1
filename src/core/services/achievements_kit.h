#pragma once

#include "common/types.h"

#include <cstddef>
#include <memory>
#include <string>

// The achievements client kit: the client object the Achievements namespace drives. The product's client keeps the
// state the namespace reads and hands every server request to the server-call function it was created with.
namespace AchievementsKit
{
// Result codes of the kit's operations.
enum : int
{
  RESULT_OK = 0,
  RESULT_INVALID_STATE = -12,
  RESULT_LOGIN_REQUIRED = -28,
  RESULT_NO_GAME_LOADED = -29,
};

class Client;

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
