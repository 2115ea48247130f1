/*
 * Cuts the lobby user interface off from real sessions and the real session browser. The record
 * flag is read on each call: while it is set, arguments or call names go into lists and the
 * answers come from the variables here; while it is clear, the real functions run. The recorded
 * calls do not alter the answers, so a test sets up both sides itself.
 */
#include "netplay_lobby_seams.h"

#include "core/services/netplay.h"

#include "seam.h"

bool NetplayLobbySeams::record = false;
std::vector<NetplayLobbySeams::Create> NetplayLobbySeams::creates;
std::vector<NetplayLobbySeams::Join> NetplayLobbySeams::joins;
std::function<void()> NetplayLobbySeams::on_create;
bool NetplayLobbySeams::fail = false;
std::vector<std::string> NetplayLobbySeams::lobby_calls;
std::vector<NetplayLobby::Session> NetplayLobbySeams::sessions;
std::string NetplayLobbySeams::error;
bool NetplayLobbySeams::refreshing = false;
bool NetplayLobbySeams::has_session_list = false;

// Call this between tests: the variables are global and would carry over, and a leftover on_create
// could refer to objects of a finished test.
void NetplayLobbySeams::Reset()
{
  record = false;
  creates.clear();
  joins.clear();
  fail = false;
  lobby_calls.clear();
  sessions.clear();
  error.clear();
  refreshing = false;
  has_session_list = false;
  on_create = {};
}

QB_SEAM(Netplay_CreateSession, bool,
        (std::string nickname, s32 port, s32 max_players, std::string password, s32 input_delay))
{
  if (!NetplayLobbySeams::record)
    return QB_REAL(Netplay_CreateSession)(std::move(nickname), port, max_players, std::move(password), input_delay);
  // Filled by position, so the order must match the fields of Create; port and max_players share a
  // type and would swap unnoticed.
  NetplayLobbySeams::creates.push_back({std::move(nickname), port, max_players, std::move(password), input_delay});
  if (NetplayLobbySeams::on_create)
    NetplayLobbySeams::on_create();
  // Read after on_create has run, so the callback can still decide the outcome of the creation
  // being recorded.
  return !NetplayLobbySeams::fail;
}

QB_SEAM(Netplay_JoinSession, bool,
        (std::string nickname, const std::string& hostname, s32 port, std::string password, bool spectating,
         s32 input_delay, std::string game_path))
{
  if (!NetplayLobbySeams::record)
  {
    return QB_REAL(Netplay_JoinSession)(std::move(nickname), hostname, port, std::move(password), spectating,
                                        input_delay, std::move(game_path));
  }
  // The hostname is copied into Join::address, while the strings passed by value are moved. Joins
  // have no callback.
  NetplayLobbySeams::joins.push_back(
      {std::move(nickname), hostname, port, std::move(password), spectating, input_delay, std::move(game_path)});
  return !NetplayLobbySeams::fail;
}

// The browser's actions, recorded by name.
#define LOBBY_CALL_SEAM(id, name)                                                                                      \
  QB_SEAM(id, void, ())                                                                                                \
  {                                                                                                                    \
    if (NetplayLobbySeams::record)                                                                                     \
      NetplayLobbySeams::lobby_calls.push_back(name);                                                                  \
    else                                                                                                               \
      QB_REAL(id)();                                                                                                   \
  }
// A recorded "Refresh" leaves refreshing and sessions as they are; a test changes them to play the
// browser's progress.
LOBBY_CALL_SEAM(NetplayLobby_Open, "Open")
LOBBY_CALL_SEAM(NetplayLobby_Close, "Close")
LOBBY_CALL_SEAM(NetplayLobby_Refresh, "Refresh")
LOBBY_CALL_SEAM(NetplayLobby_Update, "Update")

QB_SEAM(NetplayLobby_IsRefreshing, bool, ())
{
  return NetplayLobbySeams::record ? NetplayLobbySeams::refreshing : QB_REAL(NetplayLobby_IsRefreshing)();
}

QB_SEAM(NetplayLobby_HasSessionList, bool, ())
{
  return NetplayLobbySeams::record ? NetplayLobbySeams::has_session_list : QB_REAL(NetplayLobby_HasSessionList)();
}

QB_SEAM(NetplayLobby_GetError, const std::string&, ())
{
  return NetplayLobbySeams::record ? NetplayLobbySeams::error : QB_REAL(NetplayLobby_GetError)();
}

QB_SEAM(NetplayLobby_GetSessions, const std::vector<NetplayLobby::Session>&, ())
{
  // Hands out the test's own list by reference, so a change to sessions shows at once, and
  // resizing it invalidates what a caller still holds from it.
  return NetplayLobbySeams::record ? NetplayLobbySeams::sessions : QB_REAL(NetplayLobby_GetSessions)();
}
