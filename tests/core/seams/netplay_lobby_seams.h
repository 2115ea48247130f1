#pragma once

#include "common/types.h"

#include "core/services/netplay.h"

#include <functional>
#include <string>
#include <vector>

// The netplay session layer and the session browser as the full-screen UI's lobby sees them: while recording, the
// calls are recorded and answered from here, not passed on.
namespace NetplayLobbySeams
{
extern bool record;

struct Create
{
  std::string nickname;
  s32 port;
  s32 max_players;
  std::string password;
  s32 input_delay;
};
extern std::vector<Create> creates;

struct Join
{
  std::string nickname;
  std::string address;
  s32 port;
  std::string password;
  bool spectating;
  s32 input_delay;
  std::string game_path;
};
extern std::vector<Join> joins;

// Runs as a creation is recorded.
extern std::function<void()> on_create;

// Creating and joining succeed unless this is set.
extern bool fail;

// The browser's calls by name ("Open", "Close", "Refresh", "Update"), in order, and its answers.
extern std::vector<std::string> lobby_calls;
extern std::vector<NetplayLobby::Session> sessions;
extern std::string error;
extern bool refreshing;
extern bool has_session_list;

void Reset();
} // namespace NetplayLobbySeams
