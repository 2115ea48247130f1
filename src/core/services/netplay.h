#pragma once

#include "common/timer.h"
#include "common/types.h"

#include "core/input/controller.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Error;
struct GGPOEvent;
class SettingsInterface;

namespace System
{
struct MemorySaveState;
}

// Up to four players share one emulated console over ENet; the host's machine is authoritative and the rollback
// library keeps every machine in step. Everything here runs on the CPU thread.
namespace Netplay
{

inline constexpr s32 MAX_PLAYERS = 4;
inline constexpr s32 MAX_SPECTATORS = 4;

// The control protocol's version (3: the reset message's state is packed); the save-state format version travels
// beside it.
inline constexpr u32 PROTOCOL_VERSION = 3;

enum class SessionState : s32
{
  Inactive,
  Initializing,
  Connecting,
  Resetting,
  Running,
  ClosingSession,
};

// One player's controller for one frame, as the rollback session exchanges it.
struct Input
{
  u32 button_bits;
  u8 axes[8];
};
static_assert(sizeof(Input) == 12);

enum class CloseReason : u32
{
  HostRequest,
  HostShutdown,
  // To a joiner that could not connect to every player of the session: its join fails, the others play on.
  JoinFailed,
};

enum class DropPlayerReason : u32
{
  ConnectTimeout,
  DisconnectedFromHost,
  JoinFailed,
};

// A session is being set up or running.
bool IsActive();

bool CreateSession(std::string nickname, s32 port, s32 max_players, std::string password, s32 input_delay);
bool JoinSession(std::string nickname, const std::string& hostname, s32 port, std::string password, bool spectating,
                 s32 input_delay, std::string game_path);

// Runs the active session until it is inactive; the host loop calls it in place of its frame loop.
void ExecuteNetplay();

// Ends each CPU run after one frame while a session is active.
void FrameDone();

// Recomputes netplay's own frame period from the system's throttle frequency.
void UpdateThrottlePeriod();

// The machine is going away.
void SystemDestroyed();

// Hooks of the host loop: before_frame runs at the start of each running frame with the rollback session's frame,
// after_frame after each emulated frame (re-simulated ones included) with the frame it emulated.
using FrameHook = void (*)(s32 frame);
void SetFrameHooks(FrameHook before_frame, FrameHook after_frame);

// Publish the session in the relay's list even when the setting is off.
void SetListSession(bool enabled);

// Lists the hosted session at the relay when listing is on; called as hosting starts and as players come and go.
void PublishSessionListing();

// One compatible session from the relay's list.
struct SessionListing
{
  u16 session_code = 0;
  u32 players = 0;
  u32 max_players = 0;
  bool has_password = false;
  std::string nickname;
  std::string game_title;
  std::string game_serial;
};

// The relay's compatible listings, in its order; blocks on the network, so it runs off the CPU thread.
std::optional<std::vector<SessionListing>> GetSessionList(Error* error);

// Print machine-readable events on standard output.
void SetPrintEvents(bool enabled);

// The rollback window in frames.
u32 GetMaxPrediction();

// Records one bind value of a pad for the session.
void CollectInput(u32 pad, u32 bind, float value);

// Draws netplay's overlays into the current UI frame.
void RenderOverlays();

// Adds a message to the overlay column and the log.
void OnNetplayMessage(std::string text);

// One line "netplay <name> key=value ..." on standard output, flushed, when events are printed.
void PrintEvent(std::string_view name, std::initializer_list<std::pair<std::string_view, std::string>> pairs);

void ToggleDesyncNotifications();

// Asks for the chat window on the next frame (no effect while it is open).
void OpenChat();

// Sends a chat line to every player connection and shows it at once.
void SendChatMessage(std::string_view text);

s32 GetPing();
std::string_view GetNicknameForPlayer(s32 player_id);
std::optional<u16> GetHostedSessionCode();

// Ends the session: the host tells everybody first.
void RequestCloseSession(CloseReason reason, bool show_loading_screen);

// The digits of a session code, or nothing when the text is a host name.
std::optional<u16> ParseSessionCode(std::string_view text);

// Empty when the relay is turned off.
std::string GetRelayServer();

bool ImageMatchesGame(const std::string& path, std::string_view serial, u64 hash);

// Settings synchronisation: the host's text, and the netplay layer built from such a text.
std::string GetHostSettingsText();
void SetSettings(std::string_view text);
void SetRollbackSettings(SettingsInterface& si);

// The pad a player slot drives, or -1.
s32 GetPadForPlayer(s32 player);

// Applies the players' records to their controllers and emulates one frame.
void NetplayAdvanceFrame(Input* inputs, s32 flags);

// Internals that the host loop and the tests look at.
namespace Internal
{
SessionState GetSessionState();
bool IsChatOpen();
std::string& GetChatText();
s32 GetLocalPlayerId();
s32 GetNumPlayers();
s32 GetMaxPlayers();
u16 GetBoundPort();
bool IsResyncPending();
float GetTargetSpeed();
Common::Timer::Value GetFramePeriod();
s32 GetPlayerPad(s32 slot);
size_t GetSaveBufferPoolSize();
const std::vector<std::pair<std::string, Common::Timer::Value>>& GetMessages();

// The local record of pad 0 from the collected values, and the record of any binding table.
Input BuildLocalInput();
Input BuildInputRecord(const Controller::ControllerInfo* info, const float* values);

// The end-of-frame return of the speed to 1.0 after a time-sync event.
void CheckTimeSyncRecovery();

// The pad of each player slot, as a resynchronisation sets them, and the local player's id.
void SetPlayerPads(const std::array<s32, 4>& pads);
void SetLocalPlayerId(s32 id);

// Step 1 of NetplayAdvanceFrame: the k-th slot with a pad takes record k.
void ApplyInputs(const Input* inputs);

// The section/key=value lines of a settings text; malformed lines are left out.
struct SettingLine
{
  std::string section;
  std::string key;
  std::string value;
};
std::vector<SettingLine> ParseSettingsText(std::string_view text);

// Asks about join requests (with [Netplay] "ConfirmJoins") in place of the full-screen dialog; the answer comes
// through AnswerJoinRequest, which the session takes at its next poll. Null restores the dialog.
using JoinPromptFunction = void (*)(u32 id, std::string_view nickname, bool spectator);
void SetJoinPrompt(JoinPromptFunction function);
void AnswerJoinRequest(u32 id, bool accepted);

// The clock of the connection time-outs, the message expiry and the frame pacing, and how the pacing waits for a
// frame's time on it; null restores the real ones (the real wait serves the network until then). A wait that returns
// early runs the frames unpaced.
using ClockFunction = Common::Timer::Value (*)();
using WaitFunction = void (*)(Common::Timer::Value until);
void SetClock(ClockFunction clock, WaitFunction wait = nullptr);

// A sync test over the callbacks in place of a session, for checking determinism; the session counts as active
// (running, as the host) until CloseSyncTest.
bool StartSyncTest(s32 check_distance);
bool AdvanceSyncTestFrame(const Input& local_input);
s32 GetCurrentFrame();
void CloseSyncTest();

// The rollback session's callbacks.
bool SaveFrame(void* context, u8** buffer, int* len, u32* checksum, int frame);
bool LoadFrame(void* context, u8* buffer, int len, int frames_to_rollback, int frame);
void FreeBuffer(void* context, void* buffer, int frame);
bool AdvanceFrame(void* context, int flags);
bool OnEvent(void* context, GGPOEvent* event);
} // namespace Internal

} // namespace Netplay

// The session browser of the full-screen UI. Its state changes and is read on the CPU thread only (the thread that
// draws it); the list is fetched by a worker thread whose answer is applied there.
namespace NetplayLobby
{
// One listed session, with the path of the user's own game of that serial (empty when the user lacks it).
struct Session : Netplay::SessionListing
{
  std::string local_game_path;
};

// Forgets any earlier list and starts a refresh.
void Open();
// Drops results still under way and clears the rows (the error and whether a list came stay until Open).
void Close();
// Fetches the list again while open and idle.
void Refresh();
// Applies a finished refresh, and refreshes 10 seconds after the last answer while open and idle; called every
// frame the lobby shows.
void Update();

bool IsOpen();
bool IsRefreshing();
// A list has arrived since the lobby opened.
bool HasSessionList();
// The last refresh's error text, empty when none.
const std::string& GetError();
const std::vector<Session>& GetSessions();

namespace Internal
{
// The clock of the 10 s renewal; null restores the real one.
using ClockFunction = Common::Timer::Value (*)();
void SetClock(ClockFunction clock);

// Waits up to the time-out until every worker started has posted its answer; true when they all have.
bool WaitForWorkers(u32 milliseconds);
} // namespace Internal
} // namespace NetplayLobby
