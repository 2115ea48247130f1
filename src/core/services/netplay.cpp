/*
 * Runs a networked session: ENet carries reliable control messages on channel 0 and the rollback
 * library's packets on channel 1. ExecuteNetplay loops over the session state: Connecting until
 * the host admits the joiner, Resetting while the host's saved state is loaded everywhere, Running
 * for frames, ClosingSession for the teardown. When a player joins or leaves, the host calls
 * Reset, and the rollback session is rebuilt once everybody has reported ready. The rollback
 * library's callbacks only note departures and desyncs in s_session; the frame loop acts on them
 * after the library has returned, because acting destroys the library's session.
 */
#include "core/services/netplay.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/log.h"
#include "common/memory_settings_interface.h"
#include "common/scm_version.h"
#include "common/string_util.h"

#include "util/cd_image/cd_image.h"
#include "util/gpu_device/gpu_device.h"
#include "util/imgui/imgui_fullscreen.h"
#include "util/input/input_manager.h"
#include "util/translation.h"

#include "core/cpu/cpu_core.h"
#include "core/gpu/gpu.h"
#include "core/hw/spu.h"
#include "core/input/controller.h"
#include "core/input/pad.h"
#include "core/services/netplay_messages.h"
#include "core/services/netplay_private.h"
#include "core/services/netplay_relay.h"
#include "core/system/bios.h"
#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/system_private.h"
#include "core/ui/fullscreen_ui.h"
#include "core/ui/game_list.h"

#include "ggpo-x/ggponet.h"

#include <enet/enet.h>
#include <fmt/format.h>
#include <xxhash.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

LOG_CHANNEL(Netplay);

// A log line under a given function name, where the text names the step rather than the C++ function.
#define NAMED_LOG(level, function, ...)                                                                                \
  do                                                                                                                   \
  {                                                                                                                    \
    if ((level) <= Log::GetLogLevel())                                                                                 \
      Log::WriteFmt(s_log_channel, function, level, __VA_ARGS__);                                                      \
  } while (0)

namespace Netplay
{
namespace
{

// One slot of the session. The slot number is the identity: the index in the peers array is the
// player id, and a spectator's index plus 5 is its id.
struct Peer
{
  // Null in the local player's own slot as well as in a free one, so loops over connections skip
  // both. ENet owns the object and hands it to a later connection after a disconnection, so a slot
  // has to let go of it when its party leaves.
  ENetPeer* peer = nullptr;
  std::string nickname;
  // The rollback library's number for this party, valid for one rollback session only. Players
  // count from 1, so disconnect flag bit n belongs to handle n + 1; -1 means not part of a
  // rollback session.
  s32 ggpo_handle = -1;
};

// A join request that passed the password check and waits for a person's answer. Its connection
// has no slot yet, so GetPlayerIdForPeer returns -1 for it.
struct PendingJoin
{
  // Questions are answered by this number rather than by position or pointer, as the request may
  // have expired or its connection ended while the question was on screen.
  u32 id;
  ENetPeer* peer;
  JoinMode mode;
  // Negative asks for the first free slot; otherwise the request fails unless exactly this slot is
  // free.
  s32 requested_player_id;
  std::string nickname;
  Common::Timer::Value start;
};

// Shown once as a warning whenever a session is hosted or joined with a password; the same words as the UI's help.
constexpr const char* PASSWORD_NOTE =
    "The password is sent unencrypted: anyone on the network path can read it. Do not reuse a real password.";

// The longest chat line, a bound against hostile peers: a longer one is refused whole, never cut.
constexpr size_t MAX_CHAT_TEXT = 4096;

// peers[0] stands for the host on every machine, even on a joiner whose own id is still -1.
constexpr s32 HOST_PLAYER_ID = 0;
// The rollback library's events name the host's spectators from here.
constexpr s32 SPECTATOR_EVENT_HANDLE = 1000;
// How many frames the rollback library may run ahead on predicted inputs. MAX_INPUT_DELAY follows
// from it, here 8 + 1 = 9 frames.
constexpr s32 MAX_PREDICTION = 8;
// The rollback library sends each frame's checksum with the input of the frame this far ahead; a longer delay would
// need checksums of frames that have not run yet.
constexpr s32 MAX_INPUT_DELAY = MAX_PREDICTION + 1;
// The library copies and sends Input as raw bytes, so it has to stay a plain struct with the same
// layout on all machines of a session.
constexpr s32 INPUT_SIZE = static_cast<s32>(sizeof(Input));
// SaveFrame hashes one block of this many bytes per frame instead of the whole state, moving on by
// a block each frame: a state of 40 blocks is covered once every 40 frames.
constexpr size_t CHECKSUM_BLOCK = 16384;
constexpr int RESET_STATE_COMPRESSION_LEVEL = 1;
// In a running session the rollback library gives up a player (or the host) it has not heard for this long, and
// tells the others once it has been silent for the notify time; a live peer sends several packets a second.
constexpr int ROLLBACK_DISCONNECT_TIMEOUT_MS = 7000;
// Has to stay below the disconnect time-out: with 2 s and 7 s, players see the interruption
// warning for about 5 s before the connection is given up.
constexpr int ROLLBACK_NOTIFY_START_MS = 2000;

// ENet gives a connection up once a reliable message is unacknowledged after `limit` doublings of its retry delay and
// `minimum` ms, or after `maximum` ms in any case.
struct PeerTimeouts
{
  u32 limit;
  u32 minimum;
  u32 maximum;
};
// While a joiner is admitted or a resynchronisation runs, the host's state is in flight: on a link that loses a fifth
// of the datagrams each way, a message of many fragments needs many tries, and with 5 s one join in a few failed.
constexpr PeerTimeouts TRANSFER_TIMEOUTS = {ENET_PEER_TIMEOUT_LIMIT, 15000, 30000};
// In a running session the rollback library decides departures first; ENet's own time-out stays behind it.
constexpr PeerTimeouts RUNNING_TIMEOUTS = {ENET_PEER_TIMEOUT_LIMIT, 10000, 15000};
// A player's attempt to connect to another, so that a newcomer who cannot reach a player of the session is refused
// soon. ENet looks at the limits only when a try times out, its delay doubling from 0.5 s: the attempt fails with the
// fourth try's, 7.5 s after the first.
constexpr PeerTimeouts MESH_CONNECT_TIMEOUTS = {ENET_PEER_TIMEOUT_LIMIT, 5000, 7000};
constexpr u32 MAX_MESSAGES = 15;
constexpr double MESSAGE_DURATION = 15.0;
// Seconds a joiner tries to reach the host. With a new attempt every 6 s, tries start at 0, 6, 12,
// 18 and 24 s, so five fit in before the session closes at 30 s.
constexpr double CONNECT_TIMEOUT = 30.0;
// Takes the place of CONNECT_TIMEOUT once the link is up, but counts from the same start: a link
// that came up after 20 s leaves 70 s for booting the game and for the host's answer.
constexpr double ACCEPT_TIMEOUT = 90.0;
constexpr double RECONNECT_INTERVAL = 6.0;
constexpr double JOIN_REQUEST_TIMEOUT = 90.0;
// Shorter than PEER_RESET_TIMEOUT on purpose of order: the host drops those who are not ready and
// starts the next resynchronisation before the remaining players give up on it.
constexpr double HOST_RESET_TIMEOUT = 30.0;
constexpr double PEER_RESET_TIMEOUT = 60.0;
constexpr double CLOSE_WAIT = 3.0;
constexpr double RELAY_WAIT = 5.0;
// Frames in a row without the host's inputs; one good frame sets the count back to 0. At 60 frames
// a second, 900 are about 15 s.
constexpr s32 SPECTATOR_FAIL_LIMIT = 900;

// Section and key of each setting the host dictates. The list is used at both ends:
// GetHostSettingsText sends nothing else besides the enabled patches, and SetSettings drops other
// keys it receives. The array size is written out, so a new entry needs the 28 raised as well.
constexpr std::array<std::pair<const char*, const char*>, 28> s_synced_settings = {{
    {"Console", "Region"},
    {"Console", "Enable8MBRAM"},
    {"CPU", "OverclockEnable"},
    {"CPU", "OverclockNumerator"},
    {"CPU", "OverclockDenominator"},
    {"CPU", "RecompilerMemoryExceptions"},
    {"CPU", "RecompilerICache"},
    {"GPU", "DisableInterlacing"},
    {"GPU", "ForceNTSCTimings"},
    {"GPU", "WidescreenHack"},
    {"CDROM", "ReadSpeedup"},
    {"CDROM", "SeekSpeedup"},
    {"CDROM", "MaxReadSpeedupCycles"},
    {"CDROM", "MaxSeekSpeedupCycles"},
    {"CDROM", "DisableSpeedupOnMDEC"},
    {"CDROM", "RegionCheck"},
    {"CDROM", "MechaconVersion"},
    {"CDROM", "ReadaheadSectors"},
    {"CDROM", "SubQSkew"},
    {"CDROM", "MuteCDAudio"},
    {"BIOS", "PatchFastBoot"},
    {"Hacks", "DMAMaxSliceTicks"},
    {"Hacks", "DMAHaltTicks"},
    {"Hacks", "GPUMaxRunAhead"},
    {"Hacks", "UseOldMDECRoutines"},
    {"Main", "DisableAllEnhancements"},
    {"Pad1", "Type"},
    {"ControllerPorts", "MultitapMode"},
}};

// Everything one session changes; torn down and set back with s_session = {} when it ends. What is asked of the next
// session (password, maximum players, game, spectating) is set here just before it starts.
struct Session
{
  // Change it through SetSessionState during a session: ENet's time-outs and the system's running
  // or paused state follow from the change.
  SessionState state = SessionState::Inactive;
  // 0 on the host, -1 while joining, 5 to 8 for a spectator.
  s32 player_id = -1;
  std::array<Peer, MAX_PLAYERS> peers;
  std::array<Peer, MAX_SPECTATORS> spectators;
  // Includes the local player. On a joiner it comes from the host's reset message and is 0 before
  // the first one and between a pre-reset and its reset, which keeps UpdateResetState from
  // reporting ready too early.
  s32 num_players = 0;
  s32 num_spectators = 0;
  s32 max_players = MAX_PLAYERS;
  ENetHost* enet_host = nullptr;
  // The address a joiner connects to.
  ENetAddress host_address = {};
  std::string local_nickname;
  // The password a host requires, or the one a joiner offers.
  std::string local_session_password;
  // The game image a joiner prefers.
  std::string join_game_path;
  // Needed besides player_id, because IsSpectator is still false while the id is -1, when the join
  // request is written.
  bool local_spectating = false;
  s32 local_delay = 0;
  // Whether the GPU device existed before the session and stays when it ends.
  bool keep_gpu_device_on_shutdown = false;

  // Resynchronisation: which players and spectators are ready (bit = player id, or spectator slot).
  u32 reset_cookie = 0;
  // The meaning differs by role. On the host a bit says that the player reported ready; on
  // everyone else it says that this machine has a working connection to that player, or is that
  // player.
  u8 reset_players = 0;
  u8 reset_spectators = 0;
  Common::Timer::Value reset_start_time = 0;
  Common::Timer::Value last_host_connection_attempt = 0;
  // Set on the host by a desync event and acted on in the next RunRunningFrame: Reset destroys the
  // rollback session, which is still on the call stack when the event arrives.
  bool resync_pending = false;
  // Keeps the ready report to one per resynchronisation, although UpdateResetState runs every
  // pass.
  bool reset_complete_sent = false;
  // Departures seen while resynchronising, handled by the resynchronisation pass (players by slot, spectators by
  // slot).
  u8 departed_players = 0;
  u8 departed_spectators = 0;

  // The rollback session.
  GGPOSession* ggpo = nullptr;
  // Stays -1 on a spectator, which is how RunLocalInputStep knows that there is no local input to
  // add.
  s32 local_handle = -1;
  // Pad number per player slot, -1 for an empty slot. The entries that are not negative, in slot
  // order, have to match the order in which the players were added to the rollback session, as
  // ApplyInputs pairs them up that way.
  std::array<s32, MAX_PLAYERS> player_pads = {-1, -1, -1, -1};
  // Player slots whose rollback connection the library gave up in this rollback session: reported (its disconnect
  // event or a player's disconnect flag) and not yet handled, and handled.
  u8 rollback_gone = 0;
  u8 rollback_lost = 0;
  // Host: spectator slots whose rollback connection the library gave up, not yet handled.
  u8 spectators_gone = 0;
  // Player slots the rollback library has not heard for the notify time.
  u8 interrupted_players = 0;
  // Host: players admitted whose first resynchronisation has not completed yet.
  u8 joining_players = 0;
  // Free records, reused from the back so that taking and returning them allocates nothing.
  std::vector<std::unique_ptr<System::MemorySaveState>> save_buffer_pool;
  s32 spectating_failed_count = 0;

  // Frame pacing.
  Common::Timer::Value frame_period = 0;
  Common::Timer::Value next_frame_time = 0;
  float target_speed = 1.0f;
  // The frame at which a time-sync change of speed ends; read only while target_speed differs from
  // 1.
  s32 next_timesync_recovery_frame = -1;

  // Join requests that wait for the host's answer (with [Netplay] "ConfirmJoins").
  std::deque<PendingJoin> pending_joins;
  bool join_prompt_open = false;
  u32 join_prompt_id = 0;
  // Answers given through Internal::AnswerJoinRequest wait here until the host's next PollEnet.
  std::vector<std::pair<u32, bool>> join_answers;
};

// CloseSession assigns a fresh Session, so no reference or pointer into it may be kept across the
// end of a session.
Session s_session;

// What outlives a session.

// The netplay settings layer, cleared by every SetSettings.
MemorySettingsInterface s_settings_overlay;
// Pending join ids are never reused, so an answer to an earlier session's question matches nothing.
u32 s_next_pending_join_id = 0;
// The pads' last bind values, as the input manager reported them.
float s_net_input[NUM_CONTROLLER_AND_CARD_PORTS][32] = {};
// The message column and the chat window; messages expire by time only.
Internal::OverlayState s_overlay_state;
// Governs the on-screen desync text only; the host resynchronises either way.
bool s_send_desync_notifications = true;

bool s_list_session = false;
bool s_print_events = false;

// Replaces the host timer in Now() when set. ENet waits keep using the host timer, so PollEnet
// deadlines must not be taken from this clock.
Internal::ClockFunction s_clock = nullptr;
Internal::WaitFunction s_wait = nullptr;
FrameHook s_before_frame_hook = nullptr;
FrameHook s_after_frame_hook = nullptr;
Internal::JoinPromptFunction s_join_prompt_function = nullptr;

// The host's state for a reset message, kept so that each resynchronisation reuses them.
std::vector<u8> s_reset_state_buffer;
std::vector<u8> s_reset_packed_buffer;

//////////////////////////////////////////////////////////////////////////
// Small helpers
//////////////////////////////////////////////////////////////////////////

Common::Timer::Value Now()
{
  return s_clock ? s_clock() : Common::Timer::GetCurrentValue();
}

// A start later than now, as after a change of clock, counts as 0 seconds, so a time-out does not
// fire because of it.
double SecondsSince(Common::Timer::Value start)
{
  const Common::Timer::Value now = Now();
  return (now > start) ? Common::Timer::ConvertValueToSeconds(now - start) : 0.0;
}

std::string_view Translate(std::string_view text)
{
  return Host::TranslateToStringView("Netplay", text);
}

bool IsHost()
{
  return s_session.player_id == HOST_PLAYER_ID;
}

bool IsSpectator()
{
  return s_session.player_id > MAX_PLAYERS;
}

bool IsValidPlayerId(s32 id)
{
  return id >= 0 && id < MAX_PLAYERS;
}

// Players have ids 0 to 3 and spectators 5 to 8; 4 is in neither range and is refused wherever an
// id is checked.
bool IsValidSpectatorId(s32 id)
{
  return id > MAX_PLAYERS && id <= MAX_PLAYERS + MAX_SPECTATORS;
}

u32 CountBits(u8 bits)
{
  return static_cast<u32>(__builtin_popcount(bits));
}

// The spectator slot of a spectator id (5 to 8), which is also its bit in the reset set.
s32 GetSpectatorSlot(s32 id)
{
  // Id 5 gives slot 0 and id 8 gives slot 3. Callers check the id first, since the result is used
  // as an index and a shift count.
  return id - MAX_PLAYERS - 1;
}

// inner: the packet is long enough, but its size field is short.
void LogTooShortMessage(u32 type, s32 sender, bool inner)
{
  if (inner)
  {
    NAMED_LOG(LOGLEVEL_ERROR, "CheckReceivedPacket",
              "Received too-short control packet {} from player {} [inner field]", type, sender);
  }
  else
  {
    NAMED_LOG(LOGLEVEL_ERROR, "CheckReceivedPacket", "Received too-short control packet {} from player {}", type,
              sender);
  }
}

std::string AddressText(const ENetAddress& address)
{
  char ip[64] = {};
  if (enet_address_get_host_ip(&address, ip, sizeof(ip)) != 0)
    std::strcpy(ip, "?");
  return fmt::format("{}:{}", ip, address.port);
}

//////////////////////////////////////////////////////////////////////////
// Relay
//////////////////////////////////////////////////////////////////////////

bool RelayAttach(ENetHost* host, const std::string& server, Error* error)
{
  return NetplayRelay::Attach(host, server, error);
}

void RelayDetach()
{
  NetplayRelay::Detach();
}

void RelayPoll()
{
  NetplayRelay::Poll();
}

std::optional<u16> RelayGetVirtualPort()
{
  return NetplayRelay::GetVirtualPort();
}

bool RelayGetSessionAddress(u16 code, ENetAddress* address)
{
  return NetplayRelay::GetSessionAddress(code, address);
}

//////////////////////////////////////////////////////////////////////////
// Sending
//////////////////////////////////////////////////////////////////////////

ENetPacket* MakePacket(const std::vector<u8>& data)
{
  // ENet copies the bytes, as no flag tells it otherwise, so the encoded vector may be a
  // temporary.
  return enet_packet_create(data.data(), data.size(), ENET_PACKET_FLAG_RELIABLE);
}

void SendControlPacket(ENetPeer* peer, ENetPacket* packet)
{
  const int rc = enet_peer_send(peer, 0, packet);
  // A packet that was sent belongs to ENet; after a failed send it is still ours and would leak
  // without the destroy below.
  if (rc != 0)
  {
    ERROR_LOG("enet_peer_send() failed: {}", rc);
    enet_packet_destroy(packet);
  }
}

template<typename M>
void SendControlMessage(ENetPeer* peer, const M& message)
{
  SendControlPacket(peer, MakePacket(EncodeMessage(message)));
}

// Calls f(index, peer) for each connection in the player slots (index 0 to 3) and, unless players_only, the
// spectator slots (index 4 to 7).
template<typename F>
void ForEachConnection(bool players_only, F f)
{
  for (s32 i = 0; i < MAX_PLAYERS + MAX_SPECTATORS; i++)
  {
    if (players_only && i >= MAX_PLAYERS)
      break;
    ENetPeer* peer = (i < MAX_PLAYERS) ? s_session.peers[i].peer : s_session.spectators[i - MAX_PLAYERS].peer;
    if (peer)
      f(i, peer);
  }
}

// Each connected player and, unless players_only, each spectator gets its own copy.
template<typename M>
void SendControlMessageToAll(const M& message, bool players_only)
{
  const std::vector<u8> data = EncodeMessage(message);
  ForEachConnection(players_only,
                    [&data](s32 i, ENetPeer* peer)
                    {
                      // Encoding is done once, but each connection gets its own packet, so
                      // destroying one after a failed send touches nothing queued for the others.
                      ENetPacket* packet = MakePacket(data);
                      const int rc = enet_peer_send(peer, 0, packet);
                      if (rc != 0)
                      {
                        ERROR_LOG("enet_peer_send() to player {} failed: {}", i, rc);
                        enet_packet_destroy(packet);
                      }
                    });
}

//////////////////////////////////////////////////////////////////////////
// State machine
//////////////////////////////////////////////////////////////////////////

void SetPeerTimeouts(ENetPeer* peer, const PeerTimeouts& timeouts)
{
  enet_peer_timeout(peer, timeouts.limit, timeouts.minimum, timeouts.maximum);
}

// Applies what goes with a state change. Asking for the current state does nothing at all, so
// callers that need the system paused or the ready bits cleared in any case do that themselves.
// Connections made later get their time-outs from ConfigurePeer.
void SetSessionState(SessionState state)
{
  if (s_session.state == state)
    return;
  // Long ENet time-outs only while the state travels: a running session's departures are the rollback library's.
  const bool was_running = (s_session.state == SessionState::Running);
  const bool running = (state == SessionState::Running);
  s_session.state = state;
  if (was_running != running)
  {
    ForEachConnection(false, [running](s32, ENetPeer* peer)
                      { SetPeerTimeouts(peer, running ? RUNNING_TIMEOUTS : TRANSFER_TIMEOUTS); });
  }
  // Relies on the order of the enum: ClosingSession lies past Running and leaves the system as it
  // is. Initializing, Connecting and Resetting pause it. Inactive lets it run, so a host's game
  // goes on after the session has ended.
  if (System::IsValid() && state <= SessionState::Running)
  {
    const bool run = (state == SessionState::Inactive || state == SessionState::Running);
    System::Internal::SetState(run ? System::State::Running : System::State::Paused);
  }
}

bool IsActiveState(SessionState state)
{
  return state >= SessionState::Initializing && state <= SessionState::Running;
}

// Finds the slot of a connection by pointer: 0 to 3 for a player, 5 to 8 for a spectator, -1 for a
// connection that has not been admitted or whose slot has already let go of it.
s32 GetPlayerIdForPeer(const ENetPeer* peer)
{
  if (!peer)
    return -1;
  for (s32 i = 0; i < MAX_PLAYERS; i++)
  {
    if (s_session.peers[i].peer == peer)
      return i;
  }
  for (s32 i = 0; i < MAX_SPECTATORS; i++)
  {
    if (s_session.spectators[i].peer == peer)
      return MAX_PLAYERS + 1 + i;
  }
  return -1;
}

// Ends the rollback session and forgets everything tied to its handles; without a session it does
// nothing. It must not run inside one of the library's callbacks, which is why OnEvent only sets
// bits.
void DestroyGGPOSession()
{
  if (!s_session.ggpo)
    return;
  DEV_LOG("Destroying GGPO session...");
  // Comes before the pool is cleared: on closing, the library returns its saved frames through
  // FreeBuffer, which puts them into that pool.
  ggpo_close_session(s_session.ggpo);
  s_session.ggpo = nullptr;
  s_session.save_buffer_pool.clear();
  s_session.local_handle = -1;
  s_session.spectating_failed_count = 0;
  s_session.rollback_gone = 0;
  s_session.rollback_lost = 0;
  s_session.spectators_gone = 0;
  s_session.interrupted_players = 0;
  for (Peer& p : s_session.peers)
    p.ggpo_handle = -1;
  for (Peer& p : s_session.spectators)
    p.ggpo_handle = -1;
}

// A resynchronisation starts over: nobody is ready yet.
void BeginResetting()
{
  SetSessionState(SessionState::Resetting);
  // These are cleared even if the state was Resetting already, so a second reset in a row also
  // starts from nobody ready. Callers set their own bit after this call, not before.
  s_session.reset_players = 0;
  s_session.reset_spectators = 0;
  s_session.reset_complete_sent = false;
  s_session.reset_start_time = Now();
}

// ENet reuses the peer object for the next connection, so a request left behind could later be
// answered to somebody else. If the request was on screen, its question stays open and the answer
// finds nothing to admit.
void ForgetPendingJoins(const ENetPeer* peer)
{
  std::erase_if(s_session.pending_joins, [peer](const PendingJoin& join) { return join.peer == peer; });
}

// Reports the error and marks the session for closing; the teardown itself is left to
// ExecuteNetplay's next pass. That makes it callable from deep within packet handling, but the
// caller should return without using the host connection again.
void CloseSessionWithError(std::string_view message)
{
  Host::ReportErrorAsync(Translate("Netplay Error"), message);
  SetSessionState(SessionState::ClosingSession);
  if (s_session.peers[0].peer)
  {
    // Ends the link at once, without a disconnect event on this side, so the slot has to be
    // cleared here.
    enet_peer_disconnect_now(s_session.peers[0].peer, 0);
    s_session.peers[0].peer = nullptr;
  }
}

//////////////////////////////////////////////////////////////////////////
// Rollback integration
//////////////////////////////////////////////////////////////////////////

Input BuildInputRecord(const Controller::ControllerInfo* info, const float* values)
{
  Input input = {};
  if (!info)
    return input;
  // Rows are numbered by kind, not by bind index: the third button row is bit 2, the first axis
  // row is axes[0]. ApplyInputRecord counts the same way over the same table, so a record makes
  // sense only for the controller type it was built for.
  u32 button = 0, axis = 0;
  for (u32 i = 0; i < info->num_bindings; i++)
  {
    const Controller::BindingRow& row = info->bindings[i];
    // The values array has 32 entries; a row with a bind index past that reads as released.
    const float value = (row.bind_index < 32) ? values[row.bind_index] : 0.0f;
    if (row.type == InputBindingInfo::Type::Button)
    {
      if (button >= 32)
        continue;
      if (value >= 0.5f)
        input.button_bits |= (1u << button);
      button++;
    }
    else if (row.type == InputBindingInfo::Type::Axis || row.type == InputBindingInfo::Type::HalfAxis)
    {
      if (axis >= 8)
        continue;
      // A full axis runs from -1 to 1 and is moved to 0 to 1 first; a half axis is in that range
      // already. Example: a full axis at 0.0 becomes 0.5, then 0.5 * 255 + 0.5 = 128. The local
      // pad is driven from the record too, so the players' machines all see the same rounded
      // value.
      float v = (row.type == InputBindingInfo::Type::Axis) ? ((value + 1.0f) * 0.5f) : value;
      v = std::clamp(v, 0.0f, 1.0f);
      input.axes[axis++] = static_cast<u8>(v * 255.0f + 0.5f);
    }
  }
  return input;
}

// Undoes BuildInputRecord. Each row within the limits is set whether pressed or not, so a button
// held in the previous frame is released when its bit is 0. Byte 128 gives about 0.502, which for
// a full axis is about 0.004.
void ApplyInputRecord(Controller* controller, const Input& input)
{
  const Controller::ControllerInfo* info = Controller::GetControllerInfo(controller->GetType());
  if (!info)
    return;
  u32 button = 0, axis = 0;
  for (u32 i = 0; i < info->num_bindings; i++)
  {
    const Controller::BindingRow& row = info->bindings[i];
    if (row.type == InputBindingInfo::Type::Button)
    {
      if (button >= 32)
        continue;
      controller->SetBindState(row.bind_index, (input.button_bits & (1u << button)) ? 1.0f : 0.0f);
      button++;
    }
    else if (row.type == InputBindingInfo::Type::Axis || row.type == InputBindingInfo::Type::HalfAxis)
    {
      if (axis >= 8)
        continue;
      const float v = static_cast<float>(input.axes[axis++]) / 255.0f;
      controller->SetBindState(row.bind_index, (row.type == InputBindingInfo::Type::Axis) ? (v * 2.0f - 1.0f) : v);
    }
  }
}

GGPOSessionCallbacks MakeCallbacks()
{
  GGPOSessionCallbacks cb = {};
  cb.save_frame = Internal::SaveFrame;
  cb.load_frame = Internal::LoadFrame;
  cb.free_buffer = Internal::FreeBuffer;
  cb.advance_frame = Internal::AdvanceFrame;
  cb.on_event = Internal::OnEvent;
  return cb;
}

// Returns to normal speed and makes the first frame due one period from now, so the time a
// resynchronisation took is not counted as lateness.
void ResetFramePacing()
{
  s_session.target_speed = 1.0f;
  UpdateThrottlePeriod();
  s_session.next_frame_time = Now() + s_session.frame_period;
}

void SetRollbackDisconnectTimes()
{
  ggpo_set_disconnect_timeout(s_session.ggpo, ROLLBACK_DISCONNECT_TIMEOUT_MS);
  ggpo_set_disconnect_notify_start(s_session.ggpo, ROLLBACK_NOTIFY_START_MS);
}

// Builds the rollback session from the filled slots. All machines have to add the players in slot
// order and number them without gaps, or the same input would drive different pads. With slots 0,
// 2 and 3 filled, the player numbers are 1, 2 and 3 everywhere.
void CreateGGPOSession()
{
  GGPOSessionCallbacks cb = MakeCallbacks();
  if (IsSpectator())
  {
    // A spectator is linked to the host alone and adds no players; it needs only their number,
    // which came with the reset message, to know how many inputs belong to a frame.
    const GGPOErrorCode rc =
        ggpo_start_spectating(&s_session.ggpo, &cb, s_session.num_players, INPUT_SIZE, s_session.peers[0].peer);
    if (!GGPO_SUCCEEDED(rc))
      ERROR_LOG("ggpo_start_spectating() failed: {}", rc);
    SetRollbackDisconnectTimes();
    ResetFramePacing();
    return;
  }

  ggpo_start_session(&s_session.ggpo, &cb, s_session.num_players, INPUT_SIZE, MAX_PREDICTION);

  if (IsHost())
  {
    // Counts the spectators actually added, not their slots: with slots 1 and 3 filled, the events
    // name them 1000 and 1001.
    s32 spectator_number = 0;
    for (Peer& spectator : s_session.spectators)
    {
      if (!spectator.peer)
        continue;
      GGPOPlayer player = {sizeof(GGPOPlayer), GGPO_PLAYERTYPE_SPECTATOR, 0, spectator.peer};
      const GGPOErrorCode result = ggpo_add_player(s_session.ggpo, &player, &spectator.ggpo_handle);
      AssertMsg(GGPO_SUCCEEDED(result), "GGPO_SUCCEEDED(result)");
      // The library writes no handle for a spectator; its events name it 1000 + the order of adding.
      spectator.ggpo_handle = SPECTATOR_EVENT_HANDLE + spectator_number++;
    }
  }

  s32 player_num = 1;
  for (s32 slot = 0; slot < MAX_PLAYERS; slot++)
  {
    const bool local = (slot == s_session.player_id);
    // An empty slot uses up no player number, which keeps the numbering free of gaps.
    if (!local && !s_session.peers[slot].peer)
    {
      s_session.player_pads[slot] = -1;
      continue;
    }

    s_session.player_pads[slot] = GetPadForPlayer(slot);
    GGPOPlayer player = {sizeof(GGPOPlayer), local ? GGPO_PLAYERTYPE_LOCAL : GGPO_PLAYERTYPE_REMOTE, player_num,
                         local ? nullptr : s_session.peers[slot].peer};
    const GGPOErrorCode result = ggpo_add_player(s_session.ggpo, &player, &s_session.peers[slot].ggpo_handle);
    AssertMsg(GGPO_SUCCEEDED(result), "GGPO_SUCCEEDED(result)");
    if (local)
      s_session.local_handle = s_session.peers[slot].ggpo_handle;
    INFO_LOG("Adding player {} on pad {}", slot, s_session.player_pads[slot]);
    player_num++;
  }

  // Delays the local player's input only, so each player may choose a different delay.
  ggpo_set_frame_delay(s_session.ggpo, s_session.local_handle, s_session.local_delay);
  SetRollbackDisconnectTimes();
  ResetFramePacing();
}

void HandlePeerDisconnectionAsHost(s32 player_id);
void HandlePeerDisconnectionAsNonHost(s32 player_id);

void DropSpectator(s32 slot, DropPlayerReason reason);

// The rollback library gives a player up when it has heard nothing from it for its disconnect time-out, when the peer
// stops acknowledging our inputs, or when another player reports it gone (flags: a bit per handle); its control
// connection may still be up, so this is handled as that player's departure. True when the rollback session is gone
// or ending.
bool HandleLostRollbackPeers(int flags)
{
  // Turns handle bits into slot bits, as the two differ once a slot is empty: with slots 0, 2 and
  // 3 filled, flag 0b010 means handle 2, which is slot 2 and so bit 0b100.
  for (s32 slot = 0; slot < MAX_PLAYERS; slot++)
  {
    const s32 handle = s_session.peers[slot].ggpo_handle;
    if (handle >= 1 && (flags & (1 << (handle - 1))))
      s_session.rollback_gone |= static_cast<u8>(1u << slot);
  }
  // The library repeats a disconnect flag on every following frame. Without the mask of handled
  // slots, a player would ask the host for a new resynchronisation each frame until it comes.
  const u8 gone = s_session.rollback_gone & static_cast<u8>(~s_session.rollback_lost);
  const u8 spectators_gone = s_session.spectators_gone;
  // Taken over and cleared before anything is handled, since the handlers may destroy the rollback
  // session and start the next resynchronisation.
  s_session.rollback_gone = 0;
  s_session.spectators_gone = 0;

  if (IsSpectator())
  {
    if (!(gone & (1u << HOST_PLAYER_ID)))
      return false;
    CloseSessionWithError(Translate("Lost connection to host"));
    return true;
  }

  for (s32 slot = 0; slot < MAX_SPECTATORS && IsHost(); slot++)
  {
    if (!(spectators_gone & (1u << slot)) || !s_session.spectators[slot].peer)
      continue;
    WARNING_LOG("The rollback connection to spectator {} was given up", slot);
    DropSpectator(slot, DropPlayerReason::DisconnectedFromHost);
    // Dropping the last spectator of a host who plays alone starts a reset; the rollback session
    // is then gone, and the caller must not go on with the frame.
    if (s_session.state != SessionState::Running)
      return true;
  }

  for (s32 slot = 0; slot < MAX_PLAYERS; slot++)
  {
    if (slot == s_session.player_id || !(gone & (1u << slot)) || !s_session.peers[slot].peer)
      continue;
    s_session.rollback_lost |= static_cast<u8>(1u << slot);
    WARNING_LOG("The rollback connection to player {} was given up", slot);
    if (IsHost())
    {
      HandlePeerDisconnectionAsHost(slot);
      // The drop has led to Reset, so this frame's rollback session no longer exists.
      return true;
    }
    // A player cannot remove another one: this only asks the host, and the game goes on until the
    // host's pre-reset arrives. Losing the host is different, as it ends the session.
    HandlePeerDisconnectionAsNonHost(slot);
    if (slot == HOST_PLAYER_ID)
      return true;
  }
  return false;
}

// Runs one new frame. The order is fixed: hand over the local input, collect everybody's inputs
// for the frame, then run it. When the library refuses the input, because it is not synchronised
// yet or already too far ahead, no frame runs and the next pass tries again.
void RunLocalInputStep()
{
  std::array<Input, MAX_PLAYERS> inputs = {};
  int flags = 0;
  if (s_session.local_handle >= 0)
  {
    Input local = Internal::BuildLocalInput();
    if (!GGPO_SUCCEEDED(ggpo_add_local_input(s_session.ggpo, s_session.local_handle, &local, INPUT_SIZE)))
      return;
  }

  if (GGPO_SUCCEEDED(ggpo_synchronize_input(s_session.ggpo, inputs.data(), static_cast<int>(sizeof(inputs)), &flags)))
  {
    // Checked before the frame runs, as handling a lost player may have destroyed the rollback
    // session that the frame would use.
    if (flags != 0 && !IsSpectator() && HandleLostRollbackPeers(flags))
      return;
    // LoadFrame mutes the sound when a rollback begins, so replayed frames are silent; the first
    // new frame turns it on again.
    SPU::SetAudioOutputMuted(false);
    NetplayAdvanceFrame(inputs.data(), flags);
    s_session.spectating_failed_count = 0;
  }
  else if (IsSpectator())
  {
    // Only spectators are counted here. For players, a silent peer is noticed by the library's own
    // disconnect time-out.
    if (s_session.spectating_failed_count++ >= SPECTATOR_FAIL_LIMIT)
      CloseSessionWithError(Translate("Failed to sync spectator with host. Please try again."));
  }
}

// The player slot (0 to 3) or, with spectator set, the spectator slot that a rollback event's handle names; -1 for
// none.
s32 GetSlotForRollbackHandle(s32 handle, bool* spectator)
{
  *spectator = false;
  // On a spectator the library has one connection, to the host, and names it 0, whereas players'
  // handles start at 1.
  if (IsSpectator())
    return (handle == 0) ? HOST_PLAYER_ID : -1;
  for (s32 slot = 0; slot < MAX_PLAYERS; slot++)
  {
    if (slot != s_session.player_id && s_session.peers[slot].ggpo_handle == handle)
      return slot;
  }
  for (s32 slot = 0; slot < MAX_SPECTATORS; slot++)
  {
    if (s_session.spectators[slot].peer && s_session.spectators[slot].ggpo_handle == handle)
    {
      *spectator = true;
      return slot;
    }
  }
  return -1;
}

// Inside the library's poll: departures are only noted here and handled once it has returned.
void OnRollbackConnectionEvent(const GGPOEvent& event)
{
  bool spectator;
  // Each kind of event keeps the handle in its own union member, so the code has to be looked at
  // first. The last branch takes it for granted that only the three connection events are passed
  // in.
  const s32 handle = (event.code == GGPO_EVENTCODE_DISCONNECTED_FROM_PEER)   ? event.u.disconnected.player
                     : (event.code == GGPO_EVENTCODE_CONNECTION_INTERRUPTED) ? event.u.connection_interrupted.player
                                                                             : event.u.connection_resumed.player;
  const s32 slot = GetSlotForRollbackHandle(handle, &spectator);
  if (slot < 0)
    return;
  const u8 bit = static_cast<u8>(1u << slot);
  switch (event.code)
  {
  case GGPO_EVENTCODE_DISCONNECTED_FROM_PEER:
    WARNING_LOG("Nothing heard from {} {} for {} ms", spectator ? "spectator" : "player", slot,
                ROLLBACK_DISCONNECT_TIMEOUT_MS);
    // Both sets are emptied by HandleLostRollbackPeers, which RunRunningFrame calls as soon as
    // ggpo_idle has returned.
    if (spectator)
      s_session.spectators_gone |= bit;
    else
      s_session.rollback_gone |= bit;
    break;
  case GGPO_EVENTCODE_CONNECTION_INTERRUPTED:
    WARNING_LOG("Nothing heard from {} {} for {} ms, giving up in {} ms", spectator ? "spectator" : "player", slot,
                ROLLBACK_NOTIFY_START_MS, event.u.connection_interrupted.disconnect_timeout);
    if (!spectator)
    {
      // Besides the message, the bit tells HandleResetRequest that the host does not hear this
      // player either, so a report from another player is believed at once.
      s_session.interrupted_players |= bit;
      OnNetplayMessage(fmt::format(fmt::runtime(Translate("Waiting for {}: the connection was interrupted.")),
                                   GetNicknameForPlayer(slot)));
    }
    break;
  default:
    INFO_LOG("The connection to {} {} resumed", spectator ? "spectator" : "player", slot);
    // Only an interruption that was announced is announced as over.
    if (!spectator && (s_session.interrupted_players & bit))
    {
      s_session.interrupted_players &= static_cast<u8>(~bit);
      OnNetplayMessage(
          fmt::format(fmt::runtime(Translate("The connection to {} resumed.")), GetNicknameForPlayer(slot)));
    }
    break;
  }
}

// Goes back to full speed once the frame chosen in OnEvent's time-sync case is reached. Runs after
// each presented frame; comparing with 1.0f exactly is fine, as both places that restore the speed
// assign that very constant.
void CheckTimeSyncRecovery()
{
  if (s_session.target_speed == 1.0f || !s_session.ggpo)
    return;
  int frame = 0;
  ggpo_get_current_frame(s_session.ggpo, frame);
  if (frame < s_session.next_timesync_recovery_frame)
    return;
  s_session.target_speed = 1.0f;
  UpdateThrottlePeriod();
  VERBOSE_LOG("TimeSync Recovery: frame {}, target speed {:.4f}%", frame, s_session.target_speed * 100.0f);
}

//////////////////////////////////////////////////////////////////////////
// Control protocol
//////////////////////////////////////////////////////////////////////////

void PollEnet(Common::Timer::Value deadline);
void Reset();
void DropPlayer(s32 player_id, DropPlayerReason reason);
void DropSpectator(s32 slot, DropPlayerReason reason);

std::string_view GetDropReasonText(DropPlayerReason reason)
{
  switch (reason)
  {
  case DropPlayerReason::ConnectTimeout:
    return Translate("Connection timeout");
  case DropPlayerReason::DisconnectedFromHost:
    return Translate("Disconnected from host");
  case DropPlayerReason::JoinFailed:
    return Translate("Could not reach every player");
  default:
    return "Unknown";
  }
}

std::string_view GetCloseReasonText(CloseReason reason)
{
  switch (reason)
  {
  case CloseReason::HostRequest:
    return Translate("Session closed due to host request.");
  case CloseReason::HostShutdown:
    return Translate("Session closed due to host shutdown.");
  case CloseReason::JoinFailed:
    return Translate("Cannot join session: not every player of the session could be reached.");
  default:
    return "Unknown";
  }
}

void SendJoinResponse(ENetPeer* peer, JoinResult result, s32 player_id)
{
  SendControlMessage(peer, JoinResponseMessage{.result = result, .player_id = player_id});
}

// The host's first words on a new connection. The joiner needs the hashes and settings to find and
// boot the same game, and asks to be admitted only after that, so a machine without the game never
// interrupts the others.
void SendConnectResponse(ENetPeer* peer)
{
  const std::string settings = GetHostSettingsText();
  ConnectResponseMessage msg;
  msg.protocol_version = PROTOCOL_VERSION;
  msg.state_version = System::SAVE_STATE_VERSION;
  msg.num_players = s_session.num_players;
  msg.max_players = s_session.max_players;
  msg.game_hash = System::GetGameHash();
  msg.bios_hash = System::GetBIOSHash();
  msg.serial = System::GetGameSerial();
  msg.title = System::GetGameTitle();
  msg.settings = settings;
  SendControlMessage(peer, msg);
}

// Asks for a slot once the game has booted. player_id is still -1 then, which lets the host choose
// the first free one.
void SendConnectRequest()
{
  if (s_session.local_spectating)
    DEV_LOG("Sending connect request to host as a spectator");
  else
    DEV_LOG("Sending connect request to host with player id {}", s_session.player_id);
  if (s_session.peers[0].peer)
  {
    SendControlMessage(s_session.peers[0].peer,
                       JoinRequestMessage{.mode = s_session.local_spectating ? JoinMode::Spectator : JoinMode::Player,
                                          .requested_player_id = s_session.player_id,
                                          .nickname = s_session.local_nickname,
                                          .password = s_session.local_session_password});
  }
}

// Runs on every player's machine: the host calls it after admitting someone and passes the news
// on, the others call it when that message arrives.
void NotifyPlayerJoined(s32 player_id)
{
  if (IsHost())
  {
    SendControlMessageToAll(PlayerJoinedMessage{.player_id = player_id}, true);
  }
  const std::string nickname(GetNicknameForPlayer(player_id));
  OnNetplayMessage(
      fmt::format(fmt::runtime(Translate("{} is joining the session as player {}.")), nickname, player_id + 1));
  PrintEvent("player-joined", {{"nick", nickname}, {"player", std::to_string(player_id + 1)}});
}

bool HandleDeferredDepartures();

// Gives a connection its slot and starts the resynchronisation that brings it into the game. The
// password and the host's consent are the callers' business. When no slot fits, only the refusal
// is sent and the running session is not touched.
void AdmitPeer(ENetPeer* peer, JoinMode mode, s32 requested_id, const std::string& nickname)
{
  AssertMsg(IsHost(), "IsHost()");
  // A slot whose player left during this resynchronisation is freed first.
  if ((s_session.departed_players | s_session.departed_spectators) != 0)
    HandleDeferredDepartures();
  if (mode == JoinMode::Spectator)
  {
    s32 slot = -1;
    for (s32 i = 0; i < MAX_SPECTATORS; i++)
    {
      if (!s_session.spectators[i].peer)
      {
        slot = i;
        break;
      }
    }
    if (slot < 0)
    {
      SendJoinResponse(peer, JoinResult::ServerFull, -1);
      return;
    }
    AssertMsg(s_session.num_spectators < MAX_SPECTATORS, "s_num_spectators < MAX_SPECTATORS");
    // Slot 0 becomes id 5, slot 3 becomes id 8.
    SendJoinResponse(peer, JoinResult::Success, MAX_PLAYERS + 1 + slot);
    s_session.spectators[slot].peer = peer;
    s_session.spectators[slot].nickname = nickname;
    s_session.num_spectators++;
    // Spectators need this as well: the rollback session learns of them only when it is created,
    // and they have to start from the host's state.
    Reset();
    OnNetplayMessage(fmt::format(fmt::runtime(Translate("{} is joining the session as a Spectator.")), nickname));
    return;
  }

  s32 id = -1;
  if (requested_id < 0)
  {
    // Takes the lowest free slot below the session's maximum. The host's own slot has no
    // connection and would look free, hence the test against player_id.
    for (s32 i = 0; i < std::min(s_session.max_players, MAX_PLAYERS); i++)
    {
      if (i != s_session.player_id && !s_session.peers[i].peer)
      {
        id = i;
        break;
      }
    }
    if (id < 0)
    {
      ERROR_LOG("Server full, rejecting connection.");
      SendJoinResponse(peer, JoinResult::ServerFull, -1);
      return;
    }
  }
  else
  {
    // The slot table has four entries: an id past it is refused like one in use.
    if (requested_id >= MAX_PLAYERS || requested_id == s_session.player_id || s_session.peers[requested_id].peer)
    {
      ERROR_LOG("Player ID {} is already in use, rejecting connection.", requested_id);
      SendJoinResponse(peer, JoinResult::PlayerIDInUse, -1);
      return;
    }
    id = requested_id;
  }

  VERBOSE_LOG("New connection from {} assigned to player ID {}", AddressText(peer->address), id);
  // Has to go out before Reset sends its messages: the joiner accepts this answer only while
  // Connecting, and a pre-reset would move it on to Resetting.
  SendJoinResponse(peer, JoinResult::Success, id);
  AssertMsg(s_session.num_players < MAX_PLAYERS, "s_num_players < MAX_PLAYERS");
  s_session.peers[id].peer = peer;
  s_session.peers[id].nickname = nickname;
  s_session.num_players++;
  // Remembered until all are ready for the first time, so that a failed link between two players
  // can be blamed on the newcomer.
  s_session.joining_players |= static_cast<u8>(1u << id);
  PublishSessionListing();
  Reset();
  // Follows Reset so that the reset message, which carries the new player's name, is ahead of the
  // announcement on the same ordered channel; the receivers look the name up by slot.
  NotifyPlayerJoined(id);
}

void ShowNextJoinRequest();

// Takes the answer to the question on screen. Any other id is a late answer to a question that has
// expired or been replaced, and is ignored.
void AnswerJoinRequest(u32 id, bool accepted)
{
  if (!s_session.join_prompt_open || id != s_session.join_prompt_id)
    return;
  s_session.join_prompt_open = false;
  auto it = std::find_if(s_session.pending_joins.begin(), s_session.pending_joins.end(),
                         [id](const PendingJoin& p) { return p.id == id; });
  // The request may be missing because its connection ended while the question was open; the
  // answer then merely makes room for the next question.
  if (it != s_session.pending_joins.end())
  {
    // Copied before the erase, which would leave a reference dangling while AdmitPeer still needs
    // the values.
    const PendingJoin join = *it;
    s_session.pending_joins.erase(it);
    if (accepted)
      AdmitPeer(join.peer, join.mode, join.requested_player_id, join.nickname);
    else
      SendJoinResponse(join.peer, JoinResult::Declined, -1);
  }
  ShowNextJoinRequest();
}

// Asks about the oldest waiting request, one at a time. Called whenever a request arrives or a
// question goes away.
void ShowNextJoinRequest()
{
  if (s_session.join_prompt_open || s_session.pending_joins.empty())
    return;

  const PendingJoin& pj = s_session.pending_joins.front();
  const u32 id = pj.id;
  const bool spectator = (pj.mode == JoinMode::Spectator);
  if (s_join_prompt_function)
  {
    s_session.join_prompt_open = true;
    s_session.join_prompt_id = id;
    s_join_prompt_function(id, pj.nickname, spectator);
    return;
  }

  // Without a user interface the request simply stays in the queue. It is tried again when another
  // one arrives, and declined after JOIN_REQUEST_TIMEOUT.
  if (!FullscreenUI::Initialize())
    return;

  s_session.join_prompt_open = true;
  s_session.join_prompt_id = id;
  const std::string text = fmt::format(
      fmt::runtime(Translate(spectator ? "{} wants to watch the session." : "{} wants to join the session.")),
      pj.nickname);
  // The dialog keeps only the id: the queue entry behind pj may be erased before somebody answers.
  ImGuiFullscreen::OpenConfirmMessageDialog(
      std::string(Translate("Join Request")), text, [id](bool accepted) { AnswerJoinRequest(id, accepted); },
      std::string(Translate("Accept")), std::string(Translate("Decline")));
}

// A request that waited too long is declined; when it was the one asked about, the question goes away.
void ExpireJoinRequests()
{
  bool prompt_expired = false;
  for (auto it = s_session.pending_joins.begin(); it != s_session.pending_joins.end();)
  {
    if (SecondsSince(it->start) > JOIN_REQUEST_TIMEOUT)
    {
      if (s_session.join_prompt_open && it->id == s_session.join_prompt_id)
        prompt_expired = true;
      SendJoinResponse(it->peer, JoinResult::Declined, -1);
      it = s_session.pending_joins.erase(it);
    }
    else
    {
      ++it;
    }
  }

  if (prompt_expired)
  {
    // Cleared before the dialog is closed, so an answer arriving from the closing dialog would be
    // ignored.
    s_session.join_prompt_open = false;
    if (!s_join_prompt_function)
      ImGuiFullscreen::CloseMessageDialog();
    ShowNextJoinRequest();
  }
}

// The first message of a connection the host does not know yet must be a join request.
void HandleMessageFromNewPeer(ENetPeer* peer, const ENetPacket* packet)
{
  // Checks a stranger's message in three steps: long enough to be a join request, marked as one,
  // and with a size field that agrees. Only then are password, duplicates and confirmation looked
  // at, and in the simplest case the peer is admitted right away. The packet stays the caller's.
  const std::span<const u8> data(packet->data, packet->dataLength);
  MessageHeader header;
  JoinRequestMessage request;
  bool valid = false;
  if (!MessageHeader::Decode(data, &header) || data.size() < JoinRequestMessage::SIZE ||
      header.type != static_cast<u32>(MessageType::JoinRequest))
  {
    LogTooShortMessage(static_cast<u32>(MessageType::JoinRequest), -1, false);
  }
  else if (!DecodeMessage(data, &request))
  {
    // Only the size field can be short now.
    LogTooShortMessage(static_cast<u32>(MessageType::JoinRequest), -1, true);
  }
  else
  {
    valid = true;
  }

  if (!valid)
  {
    WARNING_LOG("Received unknown packet from unknown player");
    ForgetPendingJoins(peer);
    // A reset produces no disconnect event here, so the waiting requests of this peer had to be
    // removed by hand just before.
    enet_peer_reset(peer);
    return;
  }

  const s32 requested_id = request.requested_player_id;
  const std::string& nickname = request.nickname;
  VERBOSE_LOG("New host peer connection from {} claiming player ID {}", AddressText(peer->address), requested_id);

  // Compared before the request is queued, so the host is asked only about people who know the
  // password. The texts must be equal: a host without a password also refuses a joiner who offers
  // one.
  if (request.password != s_session.local_session_password)
  {
    SendJoinResponse(peer, JoinResult::InvalidPassword, -1);
    return;
  }

  // A repeated request while the first still waits is ignored, so one connection cannot open
  // several questions.
  if (std::any_of(s_session.pending_joins.begin(), s_session.pending_joins.end(),
                  [peer](const PendingJoin& p) { return p.peer == peer; }))
    return;

  // Any mode other than Spectator counts as a player.
  const JoinMode mode = (request.mode == JoinMode::Spectator) ? JoinMode::Spectator : JoinMode::Player;
  if (Host::GetBaseBoolSettingValue("Netplay", "ConfirmJoins", false))
  {
    s_session.pending_joins.push_back(PendingJoin{s_next_pending_join_id++, peer, mode, requested_id, nickname, Now()});
    OnNetplayMessage(fmt::format(fmt::runtime(Translate("{} wants to join the session.")), nickname));
    ShowNextJoinRequest();
    return;
  }

  AdmitPeer(peer, mode, requested_id, nickname);
}

// Prepares a joiner's machine. It checks version, BIOS and game in turn, each failure closing the
// session with its own message, then takes over the host's settings, boots the game paused and
// asks for a slot. Nothing of the joiner's setup is changed before all three checks have passed.
void HandleConnectResponse(std::span<const u8> data)
{
  if (s_session.state != SessionState::Connecting)
  {
    DEV_LOG("Ignoring connect response because we're not initially connecting");
    return;
  }

  ConnectResponseMessage msg;
  if (!DecodeMessage(data, &msg))
  {
    LogTooShortMessage(static_cast<u32>(MessageType::ConnectResponse), HOST_PLAYER_ID, true);
    return;
  }

  // The state version has to be equal, as the host's saved state is loaded here as it is.
  if (msg.protocol_version != PROTOCOL_VERSION || msg.state_version != System::SAVE_STATE_VERSION)
  {
    CloseSessionWithError(Translate("Cannot join session: the host runs a different Quellbrook version."));
    return;
  }

  const BIOS::ImageInfo::Hash bios_hash = msg.bios_hash;
  const u64 game_hash = msg.game_hash;
  const std::string serial(msg.serial);
  const std::string title(msg.title);
  const std::string_view settings = msg.settings;

  INFO_LOG("Received session details from host: ");
  INFO_LOG("  BIOS Hash: {}", BIOS::ImageInfo::GetHashString(bios_hash));
  INFO_LOG("  Game Serial: {}", serial);
  INFO_LOG("  Game Title: {}", title);
  INFO_LOG("  Game Hash: {:016X}", game_hash);

  const std::string bios_path = BIOS::FindBIOSFileWithHash(EmuFolders::Bios.c_str(), bios_hash);
  if (bios_path.empty())
  {
    CloseSessionWithError(fmt::format(fmt::runtime(Translate("Cannot join session: Unable to find BIOS with hash {}.")),
                                      BIOS::ImageInfo::GetHashString(bios_hash)));
    return;
  }

  std::string game_path;
  // The image the user picked wins if it is the host's game; otherwise the game list is searched
  // by serial and hash.
  if (!s_session.join_game_path.empty() && ImageMatchesGame(s_session.join_game_path, serial, game_hash))
  {
    game_path = s_session.join_game_path;
  }
  else
  {
    // Held until the path is copied, because the entry belongs to the list.
    const auto lock = GameList::GetLock();
    if (const GameList::Entry* entry = GameList::GetEntryBySerialAndHash(serial, game_hash))
      game_path = entry->path;
  }
  if (game_path.empty())
  {
    CloseSessionWithError(
        fmt::format(fmt::runtime(Translate("Cannot join session: Unable to find game \"{}\".\nSerial: {}\nHash: {}")),
                    title, serial, System::GetGameHashId(game_hash)));
    return;
  }

  // A repeated answer after the boot changes nothing.
  if (System::IsValid())
  {
    DEV_LOG("Ignoring connect response: the system is already running");
    return;
  }

  INFO_LOG("Found matching BIOS: {}", bios_path);
  INFO_LOG("Found matching game: {}", game_path);
  SetSettings(settings);
  {
    // Has to follow SetSettings, which empties the overlay. All three regions get the host's BIOS,
    // so the boot uses it whatever region the game has.
    const auto lock = Host::GetSettingsLock();
    s_settings_overlay.SetStringValue("BIOS", "PathNTSCU", bios_path.c_str());
    s_settings_overlay.SetStringValue("BIOS", "PathNTSCJ", bios_path.c_str());
    s_settings_overlay.SetStringValue("BIOS", "PathPAL", bios_path.c_str());
  }

  Error error;
  if (!System::BootSystem(SystemBootParameters(game_path), &error))
  {
    ERROR_LOG("Boot failed: {}", error.GetDescription());
    CloseSessionWithError(Translate("Cannot join session: Failed to boot system."));
    return;
  }
  // Returns at once if the state is still Connecting, and then does not pause anything; the next
  // line is what stops the freshly booted system until the host's state arrives.
  SetSessionState(SessionState::Connecting);
  System::Internal::SetState(System::State::Paused);
  SendConnectRequest();
}

void HandleJoinResponse(s32 sender, std::span<const u8> data)
{
  if (s_session.state != SessionState::Connecting)
  {
    ERROR_LOG("Received unexpected join response from player {}", sender);
    return;
  }

  JoinResponseMessage msg;
  DecodeMessage(data, &msg);
  const s32 id = msg.player_id;
  // The id is about to be used as an array index and a shift count. 4, or anything above 8, names
  // no slot, so such a success is treated as a failure.
  if (msg.result == JoinResult::Success && !IsValidPlayerId(id) && !IsValidSpectatorId(id))
  {
    CloseSessionWithError(fmt::format(fmt::runtime(Translate("Connection rejected by server with error code {}")),
                                      static_cast<u32>(JoinResult::PlayerIDInUse)));
    return;
  }

  switch (msg.result)
  {
  case JoinResult::Success:
    break;
  case JoinResult::ServerFull:
    CloseSessionWithError(Translate("The session is full."));
    return;
  case JoinResult::InvalidPassword:
    CloseSessionWithError(Translate("The session password is wrong."));
    return;
  case JoinResult::Declined:
    CloseSessionWithError(Translate("The host declined your request to join."));
    return;
  default:
    CloseSessionWithError(fmt::format(fmt::runtime(Translate("Connection rejected by server with error code {}")),
                                      static_cast<u32>(msg.result)));
    return;
  }

  INFO_LOG("Connected to host, we were assigned player ID {}", id);
  PrintEvent("joined", {{"player", std::to_string(id + 1)}});
  // From here on IsSpectator gives the right answer, which the handling of the reset message
  // depends on.
  s_session.player_id = id;
  // Nothing is reported to the host yet: num_players is still 0 until the reset message arrives.
  BeginResetting();
}

// The host's small warning ahead of the large state: this machine stops playing right away. If it
// is resynchronising already there is nothing to stop, and the reset that follows replaces the one
// in progress.
void HandlePreReset()
{
  if (s_session.state == SessionState::Resetting)
    return;
  DestroyGGPOSession();
  // With 0 expected players, UpdateResetState neither looks for connections nor reports ready
  // before the reset message has given the real number.
  s_session.num_players = 0;
  BeginResetting();
}

// The host's packed state into s_reset_state_buffer; never larger than a state can be.
bool UnpackResetState(std::span<const u8> packed, Error* error)
{
  // The size claimed by the packed data is checked against the largest possible state before the
  // buffer is resized, so a damaged message cannot cause a huge allocation.
  const unsigned long long size = ZSTD_getFrameContentSize(packed.data(), packed.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > System::GetMaxSaveStateSize())
  {
    Error::SetStringView(error, "The state is not packed as expected.");
    return false;
  }
  s_reset_state_buffer.resize(static_cast<size_t>(size));
  const size_t unpacked =
      ZSTD_decompress(s_reset_state_buffer.data(), s_reset_state_buffer.size(), packed.data(), packed.size());
  if (ZSTD_isError(unpacked) || unpacked != size)
  {
    Error::SetStringView(error, "The packed state is damaged.");
    return false;
  }
  return true;
}

// Brings this machine in line with the host: first the whole message is checked, then connections
// to the other players are kept, dropped or opened, then the state is loaded, and last the cookie
// and this machine's own ready bit are set. The ready report itself is sent by UpdateResetState,
// once the connections stand.
void HandleReset(std::span<const u8> data)
{
  ResetMessage msg;
  if (!DecodeMessage(data, &msg))
  {
    CloseSessionWithError(fmt::format("Invalid synchronization request: expected {} bytes, got {} bytes",
                                      static_cast<u64>(ResetMessage::SIZE) + msg.state_size, data.size()));
    return;
  }

  const s32 num_players = msg.num_players;
  // For a player there are at least two, the host and itself. A spectator may be watching a host
  // who plays alone.
  if (num_players < (IsSpectator() ? 0 : 2) || num_players > MAX_PLAYERS)
  {
    ERROR_LOG("Ignoring reset with {} players", num_players);
    return;
  }

  const std::array<ResetMessage::PlayerEntry, MAX_PLAYERS>& entries = msg.entries;
  for (s32 i = 0; i < MAX_PLAYERS; i++)
  {
    // -1 marks an empty slot; other values are used later to look up a pad and have to be in
    // range.
    if (entries[i].controller_port < -1 ||
        entries[i].controller_port >= static_cast<s16>(NUM_CONTROLLER_AND_CARD_PORTS))
    {
      ERROR_LOG("Ignoring reset with controller port {} for player {}", entries[i].controller_port, i);
      return;
    }
  }

  DestroyGGPOSession();
  DEV_LOG("Checking connections");
  s_session.num_players = num_players;
  // Kept from the message because it tells who belongs to the session, even where no connection
  // exists yet; HandleResumeSession compares the two.
  for (s32 i = 0; i < MAX_PLAYERS; i++)
    s_session.player_pads[i] = entries[i].controller_port;

  if (!IsSpectator())
  {
    if (entries[0].controller_port < 0)
    {
      WARNING_LOG("Dropping connection to player {}", 0);
      if (s_session.peers[0].peer)
        enet_peer_disconnect_now(s_session.peers[0].peer, 0);
      s_session.peers[0].peer = nullptr;
    }
    else
    {
      s_session.peers[0].nickname = entries[0].nickname;
    }

    for (s32 i = 1; i < MAX_PLAYERS; i++)
    {
      Peer& p = s_session.peers[i];
      const ResetMessage::PlayerEntry& e = entries[i];
      if (e.controller_port < 0)
      {
        if (p.peer)
        {
          WARNING_LOG("Dropping connection to player {}", i);
          enet_peer_disconnect_now(p.peer, 0);
          p.peer = nullptr;
        }
        p.nickname.clear();
        continue;
      }
      if (i == s_session.player_id)
        continue;

      ENetAddress address = {};
      address.host = e.address_host;
      address.port = e.address_port;
      // Undoes the replacement made in Reset: without a host address, the port is the player's
      // virtual port at the relay, and the relay client supplies the local address through which
      // that player is reached.
      if (address.host == ENET_HOST_ANY && !RelayGetSessionAddress(address.port, &address))
        ERROR_LOG("Player {} is reached through the relay at virtual port {}, but the relay is unavailable", i,
                  address.port);

      p.nickname = e.nickname;
      if (p.peer)
      {
        // A working link is kept, so a resynchronisation after a desync counts it as connected at
        // once and needs no new handshakes.
        if (p.peer->address.host == address.host && p.peer->address.port == address.port)
        {
          DEV_LOG("Preserving connection to player {}", i);
          continue;
        }
        enet_peer_reset(p.peer);
        p.peer = nullptr;
      }

      // Of each pair of players the one with the higher id connects, so there is one link and not
      // two: player 3 calls player 1, while player 1 waits for the connection in HandleEnetEvent.
      if (i > s_session.player_id)
      {
        DEV_LOG("Not connecting to player {}, as they have a higher ID than us ({})", i, s_session.player_id);
        continue;
      }

      // The last argument travels with the connection request; the other side reads it as the
      // claimed player id.
      p.peer = enet_host_connect(s_session.enet_host, &address, 2, static_cast<u32>(s_session.player_id));
      if (!p.peer)
      {
        CloseSessionWithError(fmt::format("Failed to start connection to player {}.", i));
        return;
      }
      // Holds for the attempt only: once the link is up, ConfigurePeer gives it the longer
      // transfer limits.
      SetPeerTimeouts(p.peer, MESH_CONNECT_TIMEOUTS);
    }
  }

  VERBOSE_LOG("Loading state from host");
  Error error;
  if (!UnpackResetState(msg.state, &error) ||
      !System::LoadStateFromMemory(std::span<const u8>(s_reset_state_buffer), &error))
  {
    CloseSessionWithError(fmt::format("Failed to load the host's state: {}", error.GetDescription()));
    return;
  }

  // Clears the ready bits, so this machine's own bit has to be set afterwards.
  BeginResetting();
  // Sent back with the ready report, so the host can tell which of its states this machine has
  // loaded.
  s_session.reset_cookie = msg.cookie;
  if (IsSpectator())
    s_session.reset_spectators |= static_cast<u8>(1u << GetSpectatorSlot(s_session.player_id));
  else
    s_session.reset_players |= static_cast<u8>(1u << s_session.player_id);
}

void HandleResetComplete(s32 sender, std::span<const u8> data)
{
  if (s_session.state != SessionState::Resetting || sender == HOST_PLAYER_ID || !IsHost())
  {
    ERROR_LOG("Received unexpected reset complete from player {}", sender);
    return;
  }

  if (IsValidSpectatorId(sender))
  {
    DEV_LOG("Spectator {} is now reset and ready", sender);
    s_session.reset_spectators |= static_cast<u8>(1u << GetSpectatorSlot(sender));
    return;
  }

  const u8 bit = static_cast<u8>(1u << sender);
  if (s_session.reset_players & bit)
  {
    ERROR_LOG("Received double reset from player {}", sender);
    return;
  }
  ResetCompleteMessage msg;
  DecodeMessage(data, &msg);
  // When two resets follow each other quickly, a player's report for the first can arrive after
  // the second was sent. It carries, say, cookie 4 while the host is at 5, and must not count.
  if (msg.cookie != s_session.reset_cookie)
  {
    ERROR_LOG("Incorrect reset cookie sent from player {}", sender);
    return;
  }
  DEV_LOG("Player {} is now reset and ready", sender);
  s_session.reset_players |= bit;
}

void HandleResumeSession(s32 sender)
{
  if (s_session.state != SessionState::Resetting)
  {
    ERROR_LOG("Received unexpected resume session from player {}", sender);
    return;
  }
  // A player of the session whose link went down meanwhile was reported to the host, whose next resynchronisation
  // follows; a rollback session without them would number the players unlike everybody else's.
  if ((s_session.departed_players & ~(1u << s_session.player_id)) != 0 && !IsSpectator())
    HandleDeferredDepartures();
  // The pads from the last reset message name the members of the session; each of them needs a
  // connection, as CreateGGPOSession leaves out slots without one. Returning here keeps the state
  // at Resetting until the host's next reset.
  for (s32 i = 0; i < MAX_PLAYERS && !IsSpectator(); i++)
  {
    if (i != s_session.player_id && s_session.player_pads[i] >= 0 && !s_session.peers[i].peer)
    {
      WARNING_LOG("Not resuming without a connection to player {}", i);
      return;
    }
  }
  DEV_LOG("Resuming session");
  CreateGGPOSession();
  SetSessionState(SessionState::Running);
}

// A newcomer that cannot connect to every player of the session (one behind a NAT the others cannot cross, say) fails
// its join alone: it is told why and let go, and the others resynchronise without it.
void RefuseJoiningPlayer(s32 id)
{
  INFO_LOG("Player {} cannot connect to every player, refusing the join", id);
  ENetPeer* peer = s_session.peers[id].peer;
  SendControlMessage(peer, CloseSessionMessage{.reason = CloseReason::JoinFailed});
  // Let go once the message is through: a disconnection right behind it could make ENet discard it.
  enet_peer_disconnect_later(peer, 0);
  // Emptied before DropPlayer, which would otherwise disconnect the peer at once and with it the
  // message still on its way.
  s_session.peers[id].peer = nullptr;
  DropPlayer(id, DropPlayerReason::JoinFailed);
}

// Decides what a reported loss of connection means: a newcomer who could not reach someone is
// refused, a player who has already left needs nothing, one whom the host does not hear either is
// dropped, and in any other case everybody resynchronises.
void HandleResetRequest(s32 sender, std::span<const u8> data)
{
  if (!IsHost())
  {
    ERROR_LOG("Ignoring reset request from player {}", sender);
    return;
  }
  ResetRequestMessage msg;
  DecodeMessage(data, &msg);
  const bool connection_lost = (msg.reason == ResetRequestReason::ConnectionLost);
  const std::string reason_text =
      connection_lost ? fmt::format(fmt::runtime(Translate("Connection lost to player {}.")), msg.player_id + 1)
                      : std::string("Unknown");
  INFO_LOG("Received reset request from player {} due to {}", sender, reason_text);

  const s32 lost = msg.player_id;
  if (connection_lost && IsValidPlayerId(sender) && IsValidPlayerId(lost) && lost != sender && lost != HOST_PLAYER_ID)
  {
    // Between a newcomer and a player of the session, the newcomer's join failed.
    for (const s32 id : {sender, lost})
    {
      // Either end may be the newcomer. If 3 is joining, both player 1 reporting the loss of 3 and
      // player 3 reporting the loss of 2 end with 3 being refused.
      if ((s_session.joining_players & (1u << id)) && s_session.peers[id].peer)
      {
        RefuseJoiningPlayer(id);
        return;
      }
    }
    // Several players can report the same departure; the first report has dealt with it.
    if (!s_session.peers[lost].peer)
    {
      DEV_LOG("Player {} has left already", lost);
      return;
    }
    // Not heard here either: the player is gone, and a resynchronisation with them would wait for them in vain.
    if (s_session.state == SessionState::Running && (s_session.interrupted_players & (1u << lost)))
    {
      INFO_LOG("Player {} is not heard by the host either", lost);
      DropPlayer(lost, DropPlayerReason::DisconnectedFromHost);
      return;
    }
  }
  // Both ends are still in touch with the host, so the next reset message makes them connect to
  // each other again.
  Reset();
}

void HandleChat(s32 sender, std::span<const u8> data)
{
  ChatMessage msg;
  if (!DecodeMessage(data, &msg))
  {
    LogTooShortMessage(static_cast<u32>(MessageType::Chat), sender, true);
    return;
  }
  if (msg.text.empty())
    return;
  if (msg.text.size() > MAX_CHAT_TEXT)
  {
    WARNING_LOG("Dropping a chat line of {} bytes from player {}: longer than {} bytes", msg.text.size(), sender,
                MAX_CHAT_TEXT);
    return;
  }
  // The name is looked up by the connection's slot, as the message carries nothing but the text.
  const std::string nickname(GetNicknameForPlayer(sender));
  OnNetplayMessage(fmt::format("{}: {}", nickname, msg.text));
}

void HandleControlMessage(s32 sender, const ENetPacket* packet)
{
  const std::span<const u8> data(packet->data, packet->dataLength);
  const size_t length = data.size();
  MessageHeader header;
  if (!MessageHeader::Decode(data, &header))
  {
    NAMED_LOG(LOGLEVEL_ERROR, "HandleControlMessage", "Invalid control packet from player {} of size {}", sender,
              length);
    return;
  }

  const u32 type = header.type;
  // 0 means that the type is unknown.
  const u32 minimum = GetMinimumMessageSize(type);
  if (minimum == 0)
  {
    ERROR_LOG("Unhandled control packet {} from player {} of size {}", type, sender, length);
    return;
  }
  // Both the bytes received and the size the header claims must reach the type's minimum. Messages
  // of fixed size are complete after this test, which is why their handlers do not look at
  // DecodeMessage's result; those of variable length still have to.
  if (length < minimum || header.size < minimum)
  {
    LogTooShortMessage(type, sender, length >= minimum);
    return;
  }

  // Messages that steer the session are followed only when they come from the host's connection,
  // and never on the host itself.
  const bool from_host = (!IsHost() && sender == HOST_PLAYER_ID);
  switch (static_cast<MessageType>(type))
  {
  case MessageType::ConnectResponse:
    if (!from_host)
      ERROR_LOG("Received unexpected connect response from player {}", sender);
    else
      HandleConnectResponse(data);
    break;

  case MessageType::JoinResponse:
    if (!from_host)
      ERROR_LOG("Received unexpected join response from player {}", sender);
    else
      HandleJoinResponse(sender, data);
    break;

  case MessageType::PreReset:
    if (!from_host)
      ERROR_LOG("Dropping Pre-reset from non-host player {}", sender);
    else
      HandlePreReset();
    break;

  case MessageType::Reset:
    // The pre-reset sent before it has put this machine into Resetting; a reset in any other state
    // does not belong to an exchange in progress.
    if (!from_host)
      ERROR_LOG("Dropping reset from non-host player {}", sender);
    else if (s_session.state != SessionState::Resetting)
      ERROR_LOG("Ignoring reset outside a resynchronisation");
    else
      HandleReset(data);
    break;

  case MessageType::ResumeSession:
    if (!from_host)
      ERROR_LOG("Received unexpected resume session from player {}", sender);
    else
      HandleResumeSession(sender);
    break;

  case MessageType::PlayerJoined:
    if (from_host)
    {
      PlayerJoinedMessage msg;
      DecodeMessage(data, &msg);
      if (IsValidPlayerId(msg.player_id))
        NotifyPlayerJoined(msg.player_id);
    }
    break;

  case MessageType::DropPlayer:
    if (!from_host)
    {
      ERROR_LOG("Received unexpected drop player from player {}", sender);
    }
    else
    {
      DropPlayerMessage msg;
      DecodeMessage(data, &msg);
      const s32 id = msg.player_id;
      // A player of the session may leave before its connection to this machine was up (a newcomer refused).
      if (IsValidPlayerId(id) && id != HOST_PLAYER_ID && id != s_session.player_id &&
          (s_session.peers[id].peer || s_session.player_pads[id] >= 0))
        DropPlayer(id, msg.reason);
      else
        ERROR_LOG("Ignoring drop of player {}", id);
    }
    break;

  case MessageType::CloseSession:
    if (!from_host)
    {
      ERROR_LOG("Received unexpected close session from player {}", sender);
    }
    else
    {
      CloseSessionMessage msg;
      DecodeMessage(data, &msg);
      Host::ReportErrorAsync(Translate("Netplay Session Ended"), GetCloseReasonText(msg.reason));
      RequestCloseSession(msg.reason, true);
    }
    break;

  case MessageType::ResetComplete:
    HandleResetComplete(sender, data);
    break;

  case MessageType::ResetRequest:
    HandleResetRequest(sender, data);
    break;

  case MessageType::Chat:
    HandleChat(sender, data);
    break;

  default:
    ERROR_LOG("Unhandled control packet {} from player {} of size {}", type, sender, length);
    break;
  }
}

void HandlePeerDisconnectionAsHost(s32 player_id)
{
  INFO_LOG("Player {} disconnected from host, reclaiming their slot", player_id);
  if (player_id != HOST_PLAYER_ID && IsValidPlayerId(player_id) && s_session.peers[player_id].peer)
    DropPlayer(player_id, DropPlayerReason::DisconnectedFromHost);
}

// Players do not decide about each other: the loss is reported and the host answers with a drop, a
// refusal or a new reset. Only the loss of the host itself ends the session here.
void HandlePeerDisconnectionAsNonHost(s32 player_id)
{
  INFO_LOG("Lost connection with player {}", player_id);
  if (player_id == HOST_PLAYER_ID)
  {
    CloseSessionWithError(Translate("Lost connection to host"));
    return;
  }

  if (s_session.peers[0].peer)
  {
    SendControlMessage(s_session.peers[0].peer,
                       ResetRequestMessage{.reason = ResetRequestReason::ConnectionLost, .player_id = player_id});
  }
  DEV_LOG("Requesting reset from host due to {}",
          fmt::format(fmt::runtime(Translate("Connection lost to player {}.")), player_id + 1));
}

// ENet's throttle suits programs that stream more than a link can carry: when the round trip varies, it shrinks the
// window of reliable data in flight towards one datagram and drops unreliable packets to match. On a jittery link
// that starves the host's state and drops the small rollback packets, which carry their own redundancy, so both ends
// keep the full window (the setting reaches the other end too). A new connection is a joiner being admitted or a
// link of a resynchronisation: the state is on its way.
void ConfigurePeer(ENetPeer* peer)
{
  // The last argument is the deceleration: with 0, ENet does not lower the throttle any more.
  enet_peer_throttle_configure(peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_ACCELERATION, 0);
  SetPeerTimeouts(peer, TRANSFER_TIMEOUTS);
}

// Sorts what ENet delivers. A new connection is either greeted by the host or matched to a player
// slot, a disconnection is handled according to the session state, and a packet goes by its
// channel to the control protocol or the rollback library. Handling one event can end the session
// or destroy the rollback session, so callers check both again afterwards.
void HandleEnetEvent(const ENetEvent* event)
{
  switch (event->type)
  {
  case ENET_EVENT_TYPE_CONNECT:
  {
    ENetPeer* peer = event->peer;
    ConfigurePeer(peer);
    if (IsHost())
    {
      INFO_LOG("New peer connection from {}", AddressText(peer->address));
      SendConnectResponse(peer);
      // The connection has no slot yet: it stays unknown until its join request has been accepted.
      return;
    }

    const s32 known = GetPlayerIdForPeer(peer);
    // While joining, the one connection this machine has asked for is the host's; anyone else who
    // connects is turned away.
    if (s_session.state == SessionState::Connecting)
    {
      if (known != HOST_PLAYER_ID)
      {
        NAMED_LOG(LOGLEVEL_ERROR, "HandlePeerConnectionAsNonHost",
                  "Unexpected connection from {} claiming player ID {}", AddressText(peer->address),
                  static_cast<s32>(event->data));
        enet_peer_disconnect_now(peer, 0);
      }
      return;
    }

    // A link this machine opened itself is known already, because HandleReset stored the peer when
    // it started the attempt. UpdateResetState notices the change by the peer's state.
    if (known >= 0 && known < MAX_PLAYERS)
    {
      DEV_LOG("Connection complete with player {}{}", known, (known == HOST_PLAYER_ID) ? "[HOST]" : "");
      return;
    }

    const s32 claimed = static_cast<s32>(event->data);
    VERBOSE_LOG("New peer connection from {} claiming player ID {}", AddressText(peer->address), claimed);
    // The counterpart of the rule in HandleReset: only a higher id may call a lower one. A
    // spectator accepts no connections from players.
    if (IsValidPlayerId(claimed) && claimed != s_session.player_id && claimed > s_session.player_id && !IsSpectator())
    {
      DEV_LOG("Connection received from peer {}", claimed);
      // The same player connecting again replaces its older link, which may not have been noticed
      // as dead yet.
      if (s_session.peers[claimed].peer && s_session.peers[claimed].peer != peer)
        enet_peer_reset(s_session.peers[claimed].peer);
      s_session.peers[claimed].peer = peer;
      return;
    }
    if (IsValidPlayerId(claimed) && claimed != s_session.player_id)
      ERROR_LOG("Unexpected connection from lower player ID {}", claimed);
    else
      ERROR_LOG("Invalid claimed_player_id {}", claimed);
    enet_peer_disconnect_now(peer, 0);
    return;
  }

  case ENET_EVENT_TYPE_DISCONNECT:
  {
    ENetPeer* peer = event->peer;
    ForgetPendingJoins(peer);

    const s32 id = GetPlayerIdForPeer(peer);
    if (s_session.state == SessionState::Resetting)
    {
      // Not handled in the middle of the exchange, but not forgotten either: the slot lets go of the connection at
      // once, as ENet hands the same object to the next connection, and the resynchronisation pass deals with it.
      DEV_LOG("Deferring disconnection from {} while synchronizing", id);
      if (IsValidPlayerId(id))
      {
        s_session.peers[id].peer = nullptr;
        s_session.departed_players |= static_cast<u8>(1u << id);
      }
      else if (IsValidSpectatorId(id))
      {
        s_session.spectators[GetSpectatorSlot(id)].peer = nullptr;
        s_session.departed_spectators |= static_cast<u8>(1u << GetSpectatorSlot(id));
      }
      return;
    }
    if (IsValidSpectatorId(id))
    {
      if (IsHost())
        DropSpectator(GetSpectatorSlot(id), DropPlayerReason::DisconnectedFromHost);
      else
        s_session.spectators[GetSpectatorSlot(id)].peer = nullptr;
      return;
    }

    WARNING_LOG("ENet player {} disconnected", id);
    // A connection without a slot, such as one whose join was refused, leaves nothing to undo.
    if (id < 0)
      return;
    if (IsHost())
      HandlePeerDisconnectionAsHost(id);
    else
      HandlePeerDisconnectionAsNonHost(id);
    return;
  }

  case ENET_EVENT_TYPE_RECEIVE:
  {
    ENetPeer* peer = event->peer;
    const s32 id = GetPlayerIdForPeer(peer);
    // On the host, the first packet on the control channel is taken as a join request. Anything
    // else from an unknown connection ends it.
    if (id < 0)
    {
      if (IsHost() && event->channelID == 0)
      {
        HandleMessageFromNewPeer(peer, event->packet);
      }
      else
      {
        NAMED_LOG(LOGLEVEL_WARNING, "HandleMessageFromNewPeer", "Received unknown packet from unknown player");
        enet_peer_reset(peer);
      }
    }
    else if (event->channelID == 1)
    {
      // While a session starts or resynchronises, a peer's rollback session may run a little before or after ours,
      // and a connection the library gave up may still send: such packets are expected.
      const GGPOErrorCode rc =
          s_session.ggpo ? ggpo_handle_packet(s_session.ggpo, peer, event->packet) : GGPO_ERRORCODE_INVALID_SESSION;
      if (rc == GGPO_ERRORCODE_INVALID_SESSION)
        DEBUG_LOG("Dropping a rollback packet from player {}: no rollback session", id);
      else if (rc == GGPO_ERRORCODE_INVALID_PLAYER_HANDLE)
        DEBUG_LOG("Dropping a rollback packet from player {}: not a connection of the rollback session", id);
      else if (!GGPO_SUCCEEDED(rc))
        ERROR_LOG("Failed to process GGPO packet!");
    }
    else if (event->channelID == 0)
    {
      HandleControlMessage(id, event->packet);
    }
    else
    {
      ERROR_LOG("Unexpected packet channel {}", event->channelID);
    }
    // All branches for a received packet end here. The handlers only borrow it, so spans into its
    // data must not be kept.
    enet_packet_destroy(event->packet);
    return;
  }

  default:
    WARNING_LOG("Unhandled enet event {}", static_cast<int>(event->type));
    return;
  }
}

// The host's way of getting everybody to the same point: warn the others, save and pack the state,
// send it with the list of players, load it here too, and wait for ready reports in
// UpdateResetState. Needs a running system. It destroys the rollback session, so it must not be
// called from that library's callbacks, and callers should not go on with the current frame.
void Reset()
{
  AssertMsg(IsHost(), "IsHost()");
  VERBOSE_LOG("Pre-Resetting...");
  // Sent before the slow work of saving and packing, so the others stop playing as early as
  // possible.
  SendControlMessageToAll(PreResetMessage{}, false);

  VERBOSE_LOG("Resetting...");
  // Sized for the largest state; state_size then says how much of it is in use, and everything
  // after works with that length.
  s_reset_state_buffer.resize(System::GetMaxSaveStateSize());
  size_t state_size = 0;
  Error error;
  if (!System::SaveStateToMemory(std::span<u8>(s_reset_state_buffer), &error, &state_size))
    Panic("Failed to save state...");

  // The state goes packed: on a lossy link every fragment of the one reliable message is a chance for ENet's
  // retransmission delay to double, so fewer fragments finish far sooner (the test game's 3.8 MB pack to a few KB).
  s_reset_packed_buffer.resize(ZSTD_compressBound(state_size));
  const size_t packed_size = ZSTD_compress(s_reset_packed_buffer.data(), s_reset_packed_buffer.size(),
                                           s_reset_state_buffer.data(), state_size, RESET_STATE_COMPRESSION_LEVEL);
  if (ZSTD_isError(packed_size))
    Panic("Failed to pack state...");
  DEV_LOG("Packed the state from {} to {} bytes", state_size, packed_size);

  ResetMessage msg;
  // A new number for each reset, so that late reports for an earlier one can be told apart.
  msg.cookie = ++s_session.reset_cookie;
  msg.num_players = s_session.num_players;
  for (s32 i = 0; i < MAX_PLAYERS; i++)
  {
    const bool local = (i == s_session.player_id);
    if (!local && !s_session.peers[i].peer)
      continue;
    ENetAddress address = local ? s_session.enet_host->address : s_session.peers[i].peer->address;
    // A player reached through the relay is at a forwarder of this machine, which means nothing to the others: they
    // get its virtual port instead, with no IPv4 address, and reach it through their own relay client.
    if (!local)
    {
      if (const std::optional<u16> virtual_port = NetplayRelay::GetVirtualPortOfAddress(address))
      {
        address.host = ENET_HOST_ANY;
        address.port = virtual_port.value();
      }
    }
    ResetMessage::PlayerEntry& entry = msg.entries[i];
    entry.address_host = address.host;
    entry.address_port = address.port;
    entry.controller_port = static_cast<s16>(GetPadForPlayer(i));
    entry.nickname = local ? s_session.local_nickname : s_session.peers[i].nickname;
  }
  msg.state = std::span<const u8>(s_reset_packed_buffer.data(), packed_size);
  const std::vector<u8> data = EncodeMessage(msg);

  DestroyGGPOSession();

  ForEachConnection(false,
                    [&data](s32, ENetPeer* peer)
                    {
                      ENetPacket* packet = MakePacket(data);
                      const int rc = enet_peer_send(peer, 0, packet);
                      if (rc != 0)
                      {
                        ERROR_LOG("enet_peer_send() for synchronization request failed: {}", rc);
                        enet_packet_destroy(packet);
                      }
                    });

  // The host loads its own state as the others do, so it does not keep anything that a save and
  // load would lose, which could make its next frames differ from theirs.
  if (!System::LoadStateFromMemory(std::span<const u8>(s_reset_state_buffer.data(), state_size), &error))
    Panic("Failed to reload host state");

  BeginResetting();
  // Set after BeginResetting, which cleared it. The host needs no report from itself, so alone in
  // the session it resumes on the next pass.
  s_session.reset_players = static_cast<u8>(1u << s_session.player_id);
}

// Removes another player, never the host or oneself. On the host this is the decision: it tells
// the others and starts a reset without the player. Elsewhere it follows the host's message, and
// the machine waits for the host's next state.
void DropPlayer(s32 player_id, DropPlayerReason reason)
{
  AssertMsg(IsValidPlayerId(player_id) && HOST_PLAYER_ID != player_id && s_session.player_id != player_id,
            "IsValidPlayerId(player_id) && s_host_player_id != player_id && s_player_id != player_id");
  INFO_LOG("Dropping player {}", player_id);
  s_session.joining_players &= static_cast<u8>(~(1u << player_id));
  s_session.player_pads[player_id] = -1;
  // Copied, since the slot's name is cleared below.
  const std::string nickname = s_session.peers[player_id].nickname;
  PrintEvent("player-left", {{"nick", nickname}, {"player", std::to_string(player_id + 1)}});
  OnNetplayMessage(
      fmt::format(fmt::runtime(Translate("{} left the session: {}")), nickname, GetDropReasonText(reason)));
  if (s_session.peers[player_id].peer)
    enet_peer_disconnect_now(s_session.peers[player_id].peer, 0);
  s_session.peers[player_id].peer = nullptr;
  s_session.peers[player_id].nickname.clear();
  s_session.num_players--;

  if (IsHost())
  {
    PublishSessionListing();
    // The slot is empty by now, so neither this message nor the reset goes to the player who left.
    SendControlMessageToAll(DropPlayerMessage{.reason = reason, .player_id = player_id}, true);
    Reset();
  }
  else
  {
    DestroyGGPOSession();
    // num_players is not set to 0 here, so this machine may report ready before the new reset
    // message arrives. The report then carries the old cookie, and the host refuses it.
    BeginResetting();
  }
}

void DropSpectator(s32 slot, DropPlayerReason reason)
{
  AssertMsg(IsHost(), "IsHost()");
  Peer& spectator = s_session.spectators[slot];
  INFO_LOG("Dropping Spectator {}: {}", slot, spectator.nickname);
  OnNetplayMessage(fmt::format(fmt::runtime(Translate("Spectator {} left the session: {}")), spectator.nickname,
                               GetDropReasonText(reason)));
  if (spectator.peer)
    enet_peer_disconnect_now(spectator.peer, 0);
  spectator.peer = nullptr;
  spectator.nickname.clear();
  s_session.num_spectators--;
  // The players do not depend on spectators, so the game normally goes on without a reset. Only a
  // host left entirely alone gets a new rollback session.
  if (s_session.num_spectators == 0 && s_session.num_players == 1)
    Reset();
}

// Departures seen during this resynchronisation. A player who is gone can never say it is ready, so the host ends the
// resynchronisation here: the drop starts the next one without them. A player drops its link to another player
// that is part of the session and asks the host for a new resynchronisation; a lost host ends the session. True when
// the pass is over.
bool HandleDeferredDepartures()
{
  // Taken and cleared first, so the resets started below do not handle the same departures again.
  const u8 players = s_session.departed_players;
  const u8 spectators = s_session.departed_spectators;
  s_session.departed_players = 0;
  s_session.departed_spectators = 0;
  if (IsHost())
  {
    bool dropped = false;
    for (s32 i = 0; i < MAX_SPECTATORS; i++)
    {
      if (spectators & (1u << i))
      {
        // Ready bits and member count have to go down together: otherwise a departed spectator who
        // had reported ready would stand in for one who has not.
        s_session.reset_spectators &= static_cast<u8>(~(1u << i));
        DropSpectator(i, DropPlayerReason::DisconnectedFromHost);
        dropped = true;
      }
    }
    for (s32 i = 0; i < MAX_PLAYERS; i++)
    {
      if ((players & (1u << i)) && i != s_session.player_id)
      {
        INFO_LOG("Player {} disconnected from host, reclaiming their slot", i);
        DropPlayer(i, DropPlayerReason::DisconnectedFromHost);
        dropped = true;
      }
    }
    return dropped;
  }

  if (players & (1u << HOST_PLAYER_ID))
  {
    HandlePeerDisconnectionAsNonHost(HOST_PLAYER_ID);
    return true;
  }
  for (s32 i = 1; i < MAX_PLAYERS; i++)
  {
    // A slot that holds a connection again has been linked anew since the departure was noted, so
    // there is nothing to report.
    if (!(players & (1u << i)) || i == s_session.player_id || s_session.peers[i].peer)
      continue;
    if (IsSpectator() || s_session.player_pads[i] < 0)
    {
      DEV_LOG("Player {} left during the resynchronisation and is no longer part of the session", i);
      continue;
    }
    // Not ready with a player that is gone: wait for the host's next resynchronisation.
    s_session.reset_players &= static_cast<u8>(~(1u << i));
    HandlePeerDisconnectionAsNonHost(i);
  }
  return false;
}

// One step of a resynchronisation, run every pass. The host counts ready reports and either
// resumes the session or, after its time-out, removes whoever is holding it up. The others mark
// each player they are connected to, report ready once the marks are complete, and then wait for
// the host.
void UpdateResetState()
{
  if ((s_session.departed_players | s_session.departed_spectators) != 0 && HandleDeferredDepartures())
    return;

  if (IsHost())
  {
    if (static_cast<s32>(CountBits(s_session.reset_players)) >= s_session.num_players &&
        static_cast<s32>(CountBits(s_session.reset_spectators)) >= s_session.num_spectators)
    {
      VERBOSE_LOG("All players and spectators synchronized, resuming!");
      // Everyone was reached, so from now on nobody counts as a newcomer whose join could fail.
      s_session.joining_players = 0;
      SendControlMessageToAll(ResumeSessionMessage{}, false);
      CreateGGPOSession();
      SetSessionState(SessionState::Running);
      return;
    }

    if (SecondsSince(s_session.reset_start_time) >= HOST_RESET_TIMEOUT)
    {
      // The players of the session may be waiting for a newcomer's connection: a newcomer who is not ready is the
      // one whose join fails.
      for (s32 i = 0; i < MAX_PLAYERS; i++)
      {
        if ((s_session.joining_players & (1u << i)) && s_session.peers[i].peer &&
            !(s_session.reset_players & (1u << i)))
        {
          INFO_LOG("Reset timeout, refusing player {}, who is joining", i);
          RefuseJoiningPlayer(i);
          return;
        }
      }
      INFO_LOG("Reset timeout, dropping any players who aren't connected");
      for (s32 i = 0; i < MAX_PLAYERS; i++)
      {
        if (!s_session.peers[i].peer || (s_session.reset_players & (1u << i)) || i == s_session.player_id)
          continue;
        DEV_LOG("Dropping player {} because they didn't connect in time", i);
        DropPlayer(i, DropPlayerReason::ConnectTimeout);
      }
      for (s32 i = 0; i < MAX_SPECTATORS; i++)
      {
        if (!s_session.spectators[i].peer || (s_session.reset_spectators & (1u << i)))
          continue;
        DEV_LOG("Dropping Spectator {} because they didn't connect in time", i);
        DropSpectator(i, DropPlayerReason::ConnectTimeout);
      }
      s_session.reset_start_time = Now();
    }
    return;
  }

  // A spectator needs the host only, and just once a reset message has said that there are
  // players. A player needs all players, counting itself.
  const s32 expected = IsSpectator() ? ((s_session.num_players > 0) ? 1 : 0) : s_session.num_players;
  if (!s_session.reset_complete_sent && static_cast<s32>(CountBits(s_session.reset_players)) < expected)
  {
    for (s32 i = 0; i < MAX_PLAYERS; i++)
    {
      if (s_session.reset_players & (1u << i))
        continue;
      // Example for player 2 of three: after loading the state its marks are 0b100, the host's
      // link makes them 0b101 and the link to player 1 0b111. That is three marks for three
      // players, so the report is sent.
      if (i == s_session.player_id ||
          (s_session.peers[i].peer && s_session.peers[i].peer->state == ENET_PEER_STATE_CONNECTED))
        s_session.reset_players |= static_cast<u8>(1u << i);
    }
    if (static_cast<s32>(CountBits(s_session.reset_players)) >= expected && s_session.peers[0].peer)
    {
      INFO_LOG("Connected to {} players, waiting for host...", expected);
      SendControlMessage(s_session.peers[0].peer, ResetCompleteMessage{.cookie = s_session.reset_cookie});
      s_session.reset_complete_sent = true;
    }
  }

  if (SecondsSince(s_session.reset_start_time) >= PEER_RESET_TIMEOUT)
    CloseSessionWithError(Translate("Failed to connect within timeout"));
}

//////////////////////////////////////////////////////////////////////////
// Session lifecycle
//////////////////////////////////////////////////////////////////////////

bool InitializeEnet()
{
  // ENet is set up once per process and shared by all later sessions; its shutdown is left to the
  // exit of the program. A failed attempt is not remembered, so the next session tries again.
  static bool enet_initialized = false;
  if (enet_initialized)
    return true;
  const int rc = enet_initialize();
  if (rc != 0)
  {
    ERROR_LOG("enet_initialize() returned {}", rc);
    ERROR_LOG("Failed to initialize Enet.");
    return false;
  }
  std::atexit(enet_deinitialize);
  enet_initialized = true;
  return true;
}

// Blocks for up to RELAY_WAIT seconds, in steps of 100 ms, until the relay has assigned a session
// code. Without an answer the relay is detached and hosting goes on with address and port alone.
void WaitForRelayRegistration()
{
  const Common::Timer::Value start = Now();
  while (SecondsSince(start) < RELAY_WAIT)
  {
    if (const std::optional<u16> code = RelayGetVirtualPort(); code.has_value())
    {
      OnNetplayMessage(fmt::format(fmt::runtime(Translate("Players join with session code {}.")), code.value()));
      return;
    }
    RelayPoll();
    ENetEvent event;
    if (enet_host_service(s_session.enet_host, &event, 100) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
      enet_packet_destroy(event.packet);
  }
  NAMED_LOG(LOGLEVEL_ERROR, "WaitForRelayRegistration", "Relay server did not answer.");
  RelayDetach();
  OnNetplayMessage(std::string(Translate("The relay server is unavailable. Players join with your address and port.")));
}

// Shared start of hosting and joining. A host ends up Running with a rollback session of one
// player, a joiner ends up Connecting. After a failure the session may be half built;
// CreateSession and JoinSession then call CloseSession if the state has left Inactive.
bool Start(bool is_hosting, std::string nickname, const std::string& remote_addr, s32 port, s32 input_delay)
{
  if (IsActive())
  {
    ERROR_LOG("Netplay session already active");
    return false;
  }
  // 0 is allowed: the system then picks a free port for a host, and GetBoundPort and the hosting
  // event give the real one.
  if (port < 0 || port > 65534)
  {
    ERROR_LOG("Invalid port {}", port);
    return false;
  }

  if (is_hosting)
  {
    // The host's running game is what the others will load, so there has to be one. A joiner does
    // the opposite: its own game is shut down, as the host's will be booted later.
    if (!System::IsValid())
    {
      ERROR_LOG("Can't host a netplay session without a valid VM");
      return false;
    }
    s_session.keep_gpu_device_on_shutdown = true;
  }
  else
  {
    if (System::IsValid())
      System::ShutdownSystem(false);
    s_session.keep_gpu_device_on_shutdown = static_cast<bool>(g_gpu_device);
    if (!g_gpu_device)
    {
      Error error;
      if (!Host::CreateGPUDevice(Settings::GetRenderAPIForRenderer(g_settings.gpu_renderer), &error))
      {
        ERROR_LOG("Failed to get host display for netplay: {}", error.GetDescription());
        return false;
      }
    }
  }

  // From this point a return of false leaves an active session behind, which the caller has to
  // close.
  SetSessionState(SessionState::Initializing);

  if (!InitializeEnet())
    return false;

  ENetAddress bind_address = {};
  bind_address.host = ENET_HOST_ANY;
  bind_address.port = is_hosting ? static_cast<u16>(port) : 0;
  // One place per player and spectator slot, and two channels: 0 for control messages and 1 for
  // the rollback library.
  s_session.enet_host = enet_host_create(&bind_address, MAX_PLAYERS + MAX_SPECTATORS, 2, 0, 0);
  if (!s_session.enet_host)
  {
    ERROR_LOG("Failed to create enet host.");
    return false;
  }

  if (const std::string server = GetRelayServer(); !server.empty())
  {
    Error error;
    // A relay that fails is not fatal for a host. A joiner is stopped by it only if a session code
    // was given instead of an address.
    if (!RelayAttach(s_session.enet_host, server, &error))
    {
      NAMED_LOG(LOGLEVEL_ERROR, "AttachRelay", "Failed to use relay server: {}", error.GetDescription());
      RelayDetach();
      if (is_hosting)
        OnNetplayMessage(
            std::string(Translate("The relay server is unavailable. Players join with your address and port.")));
    }
    else if (is_hosting)
    {
      WaitForRelayRegistration();
    }
  }

  s_session.local_nickname = std::move(nickname);
  // Example: 12 is cut to 9 and -1 becomes 0; in either case a message tells the player what is
  // used instead.
  s_session.local_delay = std::clamp(input_delay, 0, MAX_INPUT_DELAY);
  if (input_delay < 0)
  {
    OnNetplayMessage(fmt::format(
        fmt::runtime(Translate("An input delay of {} frames is not possible: a delay cannot be negative; using 0.")),
        input_delay));
  }
  else if (s_session.local_delay != input_delay)
  {
    OnNetplayMessage(fmt::format(
        fmt::runtime(Translate("An input delay of {} frames is more than the rollback window can hold; using {}.")),
        input_delay, s_session.local_delay));
  }
  s_session.reset_cookie = 0;
  s_session.reset_players = 0;
  s_session.reset_spectators = 0;

  if (is_hosting)
  {
    s_session.player_id = HOST_PLAYER_ID;
    s_session.num_players = 1;
    s_session.num_spectators = 0;
    s_session.reset_players = 1;
    s_session.reset_spectators = 0;
    s_session.peers[0].nickname = s_session.local_nickname;
    // Reads player_id and num_players, so those have to be set before it.
    CreateGGPOSession();
    SetSessionState(SessionState::Running);
    // The host puts its own settings through the same function as the joiners, so the restrictions
    // added there, on memory cards, patches and the CPU mode, apply to it as well.
    SetSettings(GetHostSettingsText());
    PublishSessionListing();
    const std::optional<u16> code = RelayGetVirtualPort();
    PrintEvent("hosting", {{"port", std::to_string(s_session.enet_host->address.port)},
                           {"code", code.has_value() ? std::to_string(code.value()) : std::string()},
                           {"serial", System::GetGameSerial()},
                           {"title", System::GetGameTitle()},
                           {"nick", s_session.local_nickname},
                           {"players", std::to_string(s_session.max_players)},
                           {"password", s_session.local_session_password.empty() ? "no" : "yes"}});
    INFO_LOG("Netplay session started as host on port {}.", s_session.enet_host->address.port);
    // Hosting begins while a game is running. Pausing and interrupting end that run, and
    // RunRunningFrame sets the system running again, frame by frame.
    System::Internal::SetState(System::State::Paused);
    System::InterruptExecution();
    return true;
  }

  s_session.player_id = -1;
  // A text made up of digits, from 1 to 65535, is a session code and leads through the relay;
  // everything else is taken as a host name or address.
  if (const std::optional<u16> code = ParseSessionCode(remote_addr); code.has_value())
  {
    if (!RelayGetSessionAddress(code.value(), &s_session.host_address))
    {
      ERROR_LOG("Joining with a session code needs the relay server, which is unavailable.");
      return false;
    }
  }
  else
  {
    s_session.host_address.port = static_cast<u16>(port);
    if (enet_address_set_host(&s_session.host_address, remote_addr.c_str()) != 0)
    {
      ERROR_LOG("Failed to parse host: '{}'", remote_addr);
      return false;
    }
  }

  // The -1 passed along as data says that no id has been assigned yet; the host does not read it.
  s_session.peers[0].peer =
      enet_host_connect(s_session.enet_host, &s_session.host_address, 2, static_cast<u32>(s_session.player_id));
  if (!s_session.peers[0].peer)
  {
    ERROR_LOG("Failed to start connection to host.");
    return false;
  }

  SetSessionState(SessionState::Connecting);
  // The field serves here as the start of the connection attempt, which RunConnectingPass checks;
  // BeginResetting later gives it its usual meaning.
  s_session.reset_start_time = Now();
  s_session.last_host_connection_attempt = Now();
  return true;
}

// Takes everything down in dependency order and leaves s_session as new. Only for an active or
// closing session. A host keeps its game running with its own settings, while a joiner's game,
// which was booted for the session, is shut down.
void CloseSession()
{
  Assert(IsActive() || s_session.state == SessionState::ClosingSession);
  // Read first, because the end of this function wipes the player id.
  const bool was_host = IsHost();
  PrintEvent("stopped", {});

  s_session.resync_pending = false;
  // Emptied before the dialog is closed, so that an answer coming from it would find no request to
  // admit.
  s_session.pending_joins.clear();
  if (s_session.join_prompt_open)
  {
    if (!s_join_prompt_function)
      ImGuiFullscreen::CloseMessageDialog();
    s_session.join_prompt_open = false;
  }

  // Goes before the ENet part, as the rollback session holds pointers to ENet's peers.
  DestroyGGPOSession();

  if (s_session.enet_host)
  {
    DEV_LOG("Shutting down Enet host");
    ForEachConnection(false, [](s32, ENetPeer* peer) { enet_peer_reset(peer); });
    s_session.peers = {};
    s_session.spectators = {};
    // The relay client is attached to this ENet host and has to let go before the host is
    // destroyed.
    RelayDetach();
    enet_host_destroy(s_session.enet_host);
    s_session.enet_host = nullptr;
  }

  // Without the session's layer the user's own settings are in force again, from the call below
  // on.
  Host::Internal::SetNetplaySettingsLayer(nullptr);
  System::ApplySettings(false);

  SetSessionState(SessionState::Inactive);
  Host::OnNetplaySessionClosed();

  if (!was_host)
    System::ShutdownSystem(false);

  if (!s_session.keep_gpu_device_on_shutdown && g_gpu_device)
    Host::ReleaseGPUDevice();

  s_session = {};
}

// Handles network traffic until the deadline, which is a value of the host timer; 0 means whatever
// is waiting and no more. The host deals with answered and expired join requests first. This is
// where messages change the session, so callers check the state again when it returns.
void PollEnet(Common::Timer::Value deadline)
{
  if (IsHost())
  {
    // Answers given through the prompt seam, taken here as the dialog's would be, outside a frame.
    std::vector<std::pair<u32, bool>> answers;
    // Swapped out before the walk, so answers added while these are handled go into a fresh list
    // and wait for the next call.
    answers.swap(s_session.join_answers);
    for (const auto& [id, accepted] : answers)
      AnswerJoinRequest(id, accepted);
    ExpireJoinRequests();
  }

  // Tested before each event, because the one just handled may have closed the session.
  while (IsActiveState(s_session.state))
  {
    const Common::Timer::Value now = Common::Timer::GetCurrentValue();
    const u32 wait = (deadline > now) ? static_cast<u32>(Common::Timer::ConvertValueToMilliseconds(deadline - now)) : 0;
    AssertMsg(s_session.enet_host, "s_enet_host");
    RelayPoll();
    if (s_session.ggpo)
      ggpo_network_idle(s_session.ggpo);

    // Relayed parties reach ENet through forwarder sockets that ENet's own wait does not see.
    u32 enet_wait = wait;
    if (NetplayRelay::IsAttached())
    {
      NetplayRelay::Wait(wait);
      enet_wait = 0;
    }

    ENetEvent event;
    if (enet_host_service(s_session.enet_host, &event, enet_wait) <= 0)
    {
      // With no time left, the first empty look ends the poll. Otherwise ENet came back early, and
      // the loop waits for the remaining time.
      if (wait == 0 || Common::Timer::GetCurrentValue() >= deadline)
        break;
      continue;
    }

    HandleEnetEvent(&event);
    if (s_session.ggpo)
      ggpo_network_idle(s_session.ggpo);
  }
}

// One step of joining, about 16 ms long: check the time-out, renew the attempt if the host has not
// answered, handle messages and draw the waiting screen.
void RunConnectingPass()
{
  ENetPeer* host = s_session.peers[0].peer;
  const bool connected = host && host->state == ENET_PEER_STATE_CONNECTED;
  const double timeout = connected ? ACCEPT_TIMEOUT : CONNECT_TIMEOUT;
  if (SecondsSince(s_session.reset_start_time) >= timeout)
  {
    CloseSessionWithError(Translate("Timed out connecting to server."));
    return;
  }

  // A fresh attempt is made instead of waiting for ENet's retries, whose delay keeps doubling. An
  // established link is left alone.
  if (host && !connected && SecondsSince(s_session.last_host_connection_attempt) >= RECONNECT_INTERVAL)
  {
    enet_peer_reset(host);
    s_session.peers[0].peer =
        enet_host_connect(s_session.enet_host, &s_session.host_address, 2, static_cast<u32>(s_session.player_id));
    s_session.last_host_connection_attempt = Now();
  }

  PollEnet(Common::Timer::GetCurrentValue() + Common::Timer::ConvertMillisecondsToValue(16));
  if (s_session.peers[0].peer && s_session.peers[0].peer->state == ENET_PEER_STATE_CONNECTED)
    Host::DisplayLoadingScreen(Translate("Waiting for the host to accept..."), -1, -1, -1);
  else
    Host::DisplayLoadingScreen("Connecting to host...", -1, -1, -1);
  Host::PumpMessagesOnCPUThread();
}

void RunResettingPass()
{
  UpdateResetState();
  // The step above may have resumed or closed the session; the next pass of ExecuteNetplay then
  // takes the right branch.
  if (s_session.state != SessionState::Resetting)
    return;
  PollEnet(Common::Timer::GetCurrentValue() + Common::Timer::ConvertMillisecondsToValue(16));
  s32 expected, done;
  if (IsHost())
  {
    expected = s_session.num_players + s_session.num_spectators;
    done = static_cast<s32>(CountBits(s_session.reset_players) + CountBits(s_session.reset_spectators));
  }
  else
  {
    expected = IsSpectator() ? ((s_session.num_players > 0) ? 1 : 0) : s_session.num_players;
    done = static_cast<s32>(CountBits(s_session.reset_players));
  }
  Host::DisplayLoadingScreen("Netplay synchronizing", 0, expected, done);
  Host::PumpMessagesOnCPUThread();
}

// Waits until the next frame is due and uses the time for network traffic. The due time advances
// by whole periods and not from the moment of waking, so small delays do not add up.
void PaceFrame()
{
  s_session.next_frame_time += s_session.frame_period;
  const Common::Timer::Value now = Now();
  if (now > s_session.next_frame_time)
  {
    // When late, the missed periods are skipped and not made up. Example with a period of 16: due
    // at 100, now 150, and 50 % 16 = 2, so the schedule continues from 148 and the next frame is
    // due at 164. A period of 0 would make the division fail, hence the test.
    if (s_session.frame_period > 0)
      s_session.next_frame_time = now - ((now - s_session.next_frame_time) % s_session.frame_period);
    PollEnet(0);
    return;
  }

  if (s_wait)
  {
    s_wait(s_session.next_frame_time);
    PollEnet(0);
    return;
  }

  // The network's deadlines are on the host timer; a test clock may be ahead of it.
  while (IsActiveState(s_session.state))
  {
    const Common::Timer::Value current = Now();
    if (current >= s_session.next_frame_time)
      break;
    // Polls in steps of at most 2 ms, so both the session state and the clock are looked at again
    // often.
    const Common::Timer::Value step =
        std::min(s_session.next_frame_time - current, Common::Timer::ConvertMillisecondsToValue(2));
    PollEnet(s_clock ? (Common::Timer::GetCurrentValue() + step) : (current + step));
  }
}

// One pass of a running session: network, rollback, at most one new frame, then display and
// pacing. Display and pacing run even if no new frame could be run, so the window stays responsive
// while waiting for a peer.
void RunRunningFrame()
{
  System::Internal::SetState(System::State::Running);
  PollEnet(0);
  if (s_session.state != SessionState::Running)
    return;

  if (s_session.resync_pending)
  {
    // The desync event only asked for this; here no rollback callback is active, so Reset may
    // destroy that session.
    s_session.resync_pending = false;
    OnNetplayMessage(std::string(Translate("Resynchronizing players after a desync.")));
    Reset();
  }
  else if (s_session.ggpo)
  {
    // Lets the library poll and replay frames. Its callbacks may have noted departures, which are
    // handled right below before another frame is started.
    ggpo_idle(s_session.ggpo);
    // Peers the library gave up while it polled; their departure ends or resynchronises the session.
    if ((s_session.rollback_gone | s_session.spectators_gone) != 0 && HandleLostRollbackPeers(0))
    {
      Host::PumpMessagesOnCPUThread();
      return;
    }
    if (s_before_frame_hook)
    {
      int frame = 0;
      ggpo_get_current_frame(s_session.ggpo, frame);
      s_before_frame_hook(frame);
    }
    // The hook may have closed the session, so both are tested again.
    if (s_session.state == SessionState::Running && s_session.ggpo)
      RunLocalInputStep();
  }

  Host::PumpMessagesOnCPUThread();
  InputManager::PollSources();

  if (System::IsValid())
  {
    System::PresentDisplay(false, false);
    System::UpdatePerformanceCounters();
    CheckTimeSyncRecovery();
    PaceFrame();
  }
}

} // namespace
} // namespace Netplay

//////////////////////////////////////////////////////////////////////////
// Public functions
//////////////////////////////////////////////////////////////////////////

bool Netplay::IsActive()
{
  return IsActiveState(s_session.state);
}

// Hosts the game that is running. On failure a half-started session is closed, so the next attempt
// starts from a clean state.
bool Netplay::CreateSession(std::string nickname, s32 port, s32 max_players, std::string password, s32 input_delay)
{
  s_session.local_session_password = std::move(password);
  if (!s_session.local_session_password.empty())
    WARNING_LOG("{}", Translate(PASSWORD_NOTE));
  s32 available = 0;
  // Counts the players for whom the current multitap setting has a pad. With two pads, a request
  // for 4 players gives 2; 0 or less gives 1.
  while (available < MAX_PLAYERS && GetPadForPlayer(available) >= 0)
    available++;
  s_session.max_players = (max_players <= 0) ? 1 : std::min(max_players, available);

  if (!Start(true, std::move(nickname), std::string(), port, input_delay))
  {
    if (IsActive() || s_session.state == SessionState::ClosingSession)
      CloseSession();
    return false;
  }
  Host::OnNetplaySessionOpened();
  return true;
}

bool Netplay::JoinSession(std::string nickname, const std::string& hostname, s32 port, std::string password,
                          bool spectating, s32 input_delay, std::string game_path)
{
  s_session.join_game_path = std::move(game_path);
  s_session.local_session_password = std::move(password);
  if (!s_session.local_session_password.empty())
    WARNING_LOG("{}", Translate(PASSWORD_NOTE));
  // Remembered for the join request, which goes out much later, after the host's answer and the
  // boot.
  s_session.local_spectating = spectating;
  if (!Start(false, std::move(nickname), hostname, port, input_delay))
  {
    if (IsActive() || s_session.state == SessionState::ClosingSession)
      CloseSession();
    return false;
  }
  Host::OnNetplaySessionOpened();
  return true;
}

// Keeps running passes until the session is over, and returns only then. Code further down just
// changes the state, and this loop carries it out on the next pass. Initializing has no case of
// its own: Start leaves it before it returns successfully.
void Netplay::ExecuteNetplay()
{
  for (;;)
  {
    switch (s_session.state)
    {
    case SessionState::Inactive:
      return;
    case SessionState::Connecting:
      RunConnectingPass();
      break;
    case SessionState::Resetting:
      RunResettingPass();
      break;
    case SessionState::Running:
      RunRunningFrame();
      break;
    case SessionState::ClosingSession:
      CloseSession();
      break;
    default:
      Panic("Invalid state");
    }
  }
}

// Makes the current CPU run return. NetplayAdvanceFrame relies on each CPU::Execute ending with
// its frame.
void Netplay::FrameDone()
{
  CPU::ExitExecution();
}

// Turns speed and frame rate into a frame length: speed 0.5 at 60 frames a second gives 1/30 s. A
// rate of 0 or less gives a period of 0, meaning no waiting.
void Netplay::UpdateThrottlePeriod()
{
  const double frequency =
      static_cast<double>(s_session.target_speed) * static_cast<double>(System::GetThrottleFrequency());
  s_session.frame_period = (frequency > 0.0) ? Common::Timer::ConvertSecondsToValue(1.0 / frequency) : 0;
}

void Netplay::SystemDestroyed()
{
  RequestCloseSession(CloseReason::HostShutdown, false);
}

// Sends the relay a full description of the session. Repeated whenever the number of players
// changes, so the listing stays current; does nothing unless listing was asked for by setting or
// by SetListSession.
void Netplay::PublishSessionListing()
{
  if (!s_list_session && !Host::GetBaseBoolSettingValue("Netplay", "ListSessions", false))
    return;

  NetplayListing::Listing listing;
  listing.state_version = System::SAVE_STATE_VERSION;
  listing.players = static_cast<u32>(s_session.num_players);
  listing.max_players = static_cast<u32>(s_session.max_players);
  listing.has_password = !s_session.local_session_password.empty();
  listing.nickname = s_session.local_nickname;
  listing.game_title = System::GetGameTitle();
  listing.game_serial = System::GetGameSerial();
  listing.program_version = g_scm_tag_str;
  NetplayRelay::Publish(NetplayListing::Encode(listing));
}

void Netplay::SetListSession(bool enabled)
{
  s_list_session = enabled;
}

void Netplay::SetPrintEvents(bool enabled)
{
  s_print_events = enabled;
}

void Netplay::SetFrameHooks(FrameHook before_frame, FrameHook after_frame)
{
  s_before_frame_hook = before_frame;
  s_after_frame_hook = after_frame;
}

u32 Netplay::GetMaxPrediction()
{
  return MAX_PREDICTION;
}

// Keeps the last value of each bind, so a held button needs no repeated calls. BuildLocalInput
// reads the values once per frame; indices outside the table are dropped.
void Netplay::CollectInput(u32 pad, u32 bind, float value)
{
  if (pad < NUM_CONTROLLER_AND_CARD_PORTS && bind < 32)
    s_net_input[pad][bind] = value;
}

// Ends the session politely. A host sends the reason and waits up to CLOSE_WAIT for players to
// acknowledge; a player just disconnects from everyone. The actual teardown follows in
// CloseSession, through the ClosingSession state.
void Netplay::RequestCloseSession(CloseReason reason, bool show_loading_screen)
{
  if (!s_session.enet_host)
  {
    SetSessionState(SessionState::ClosingSession);
    return;
  }

  if (IsHost())
  {
    SendControlMessageToAll(CloseSessionMessage{.reason = reason}, false);
    enet_host_flush(s_session.enet_host);
    RelayPoll();
    // Spectators are let go at once, but their connections end only once the message is acknowledged: a
    // disconnection right behind it can arrive in the same batch, and ENet then discards the undelivered message.
    for (Peer& p : s_session.spectators)
    {
      if (p.peer)
        enet_peer_disconnect_later(p.peer, 0);
      p.peer = nullptr;
    }
  }

  DestroyGGPOSession();

  for (s32 i = 0; i < MAX_PLAYERS; i++)
  {
    Peer& p = s_session.peers[i];
    if (!p.peer)
      continue;
    if (IsHost())
    {
      // The slot is kept until the disconnection is reported, as that is what the loop below waits
      // for.
      enet_peer_disconnect_later(p.peer, 0);
    }
    else
    {
      enet_peer_disconnect_now(p.peer, 0);
      p.peer = nullptr;
    }
  }

  SetSessionState(SessionState::ClosingSession);
  const Common::Timer::Value start = Common::Timer::GetCurrentValue();
  auto any_player = []()
  {
    return std::any_of(s_session.peers.begin(), s_session.peers.end(), [](const Peer& p) { return p.peer != nullptr; });
  };
  // On a player's machine all slots were emptied above, so only a host gets to wait here, and only
  // while its system still exists.
  while (System::IsValid() && any_player())
  {
    if (Common::Timer::ConvertValueToSeconds(Common::Timer::GetCurrentValue() - start) >= CLOSE_WAIT)
    {
      for (s32 i = 0; i < MAX_PLAYERS; i++)
      {
        if (s_session.peers[i].peer)
          DEV_LOG("Player {} did not disconnect within {} seconds", i, CLOSE_WAIT);
      }
      break;
    }
    if (show_loading_screen)
      Host::DisplayLoadingScreen("Closing session", -1, -1, -1);
    Host::PumpMessagesOnCPUThread();
    // Relayed players' datagrams pass through the relay client's sockets both ways.
    RelayPoll();
    ENetEvent event;
    if (enet_host_service(s_session.enet_host, &event, 1) <= 0)
      continue;
    if (event.type == ENET_EVENT_TYPE_RECEIVE)
    {
      enet_packet_destroy(event.packet);
    }
    else if (event.type == ENET_EVENT_TYPE_DISCONNECT)
    {
      const s32 id = GetPlayerIdForPeer(event.peer);
      if (id >= 0 && id < MAX_PLAYERS)
        s_session.peers[id].peer = nullptr;
      else if (id > MAX_PLAYERS)
        s_session.spectators[GetSpectatorSlot(id)].peer = nullptr;
      if (id >= 0)
      {
        DEV_LOG("Player {} disconnected, closing now", id);
        break;
      }
    }
  }
}

// Accepts decimal digits only, so addresses and names with a dot or letter are not codes. Leading
// zeros do not matter: 00123 is 123.
std::optional<u16> Netplay::ParseSessionCode(std::string_view text)
{
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  u32 value = 0;
  for (char c : text)
  {
    // Checked after every digit, so the value cannot overflow however long the text is: 70000 is
    // refused at its last digit.
    value = value * 10 + static_cast<u32>(c - '0');
    if (value > 65535)
      return std::nullopt;
  }
  if (value == 0)
    return std::nullopt;
  return static_cast<u16>(value);
}

std::string Netplay::GetRelayServer()
{
  if (!Host::GetBaseBoolSettingValue("Netplay", "UseRelay", true))
    return {};
  // No relay service is run for this program, so there is no default server: an empty name turns the relay off.
  return Host::GetBaseStringSettingValue("Netplay", "RelayServer", "");
}

// Compares an image by serial and hash. A file that cannot be opened or identified counts as a
// different game, and the caller goes on to the game list.
bool Netplay::ImageMatchesGame(const std::string& path, std::string_view serial, u64 hash)
{
  Error error;
  std::unique_ptr<CDImage> image = CDImage::Open(path.c_str(), false, &error);
  if (!image)
    return false;
  std::string image_serial;
  u64 image_hash = 0;
  if (!System::GetGameDetailsFromImage(image.get(), &image_serial, &image_hash))
    return false;
  return image_serial == serial && image_hash == hash;
}

//////////////////////////////////////////////////////////////////////////
// Settings synchronisation
//////////////////////////////////////////////////////////////////////////

std::string Netplay::GetHostSettingsText()
{
  // Written from g_settings, so the text holds the values in effect and not those of the settings
  // file. Each line reads section/key=value; the enabled patches follow, one line each under the
  // same key.
  MemorySettingsInterface si;
  g_settings.Save(si, false);
  std::string text;
  for (const auto& [section, key] : s_synced_settings)
  {
    std::string value;
    if (si.GetStringValue(section, key, &value))
      text += fmt::format("{}/{}={}\n", section, key, value);
  }

  const auto lock = Host::GetSettingsLock();
  for (const std::string& patch : System::GetEnabledGamePatches(*Host::GetSettingsInterface(), System::GetGameSerial()))
    text += fmt::format("Patches/Enable={}\n", patch);
  return text;
}

void Netplay::SetSettings(std::string_view text)
{
  {
    const auto lock = Host::GetSettingsLock();
    // The overlay outlives sessions, so what an earlier one left has to go first.
    s_settings_overlay.Clear();
    std::vector<std::string> patches;
    std::optional<std::string> pad_type;
    for (const Internal::SettingLine& line : Internal::ParseSettingsText(text))
    {
      if (line.section == "Patches" && line.key == "Enable")
      {
        patches.push_back(line.value);
        continue;
      }

      // Only the synchronised settings come from the host: any other key could redirect folders or services.
      const bool synced =
          std::any_of(s_synced_settings.begin(), s_synced_settings.end(),
                      [&](const auto& pair) { return line.section == pair.first && line.key == pair.second; });
      if (!synced)
      {
        DEV_LOG("Dropping unsynchronised setting {}/{} from the host", line.section, line.key);
        continue;
      }
      if (line.section == "Pad1" && line.key == "Type")
        pad_type = line.value;
      s_settings_overlay.SetStringValue(line.section.c_str(), line.key.c_str(), line.value.c_str());
    }

    s_settings_overlay.SetStringList("Patches", "Enable", patches);
    s_settings_overlay.SetBoolValue("Patches", "Widescreen", false);
    s_settings_overlay.SetBoolValue("Patches", "FrameRate60", false);
    // All pads get the type of the host's first pad, since the input records only fit controllers
    // of the same type.
    const std::string type = pad_type.value_or("DigitalController");
    for (u32 pad = 0; pad < NUM_CONTROLLER_AND_CARD_PORTS; pad++)
      s_settings_overlay.SetStringValue(Controller::GetSettingsSection(pad).c_str(), "Type", type.c_str());
    // The first card lives in memory and the others are absent, so a session does not write to the
    // players' card files.
    s_settings_overlay.SetStringValue("MemoryCards", "Card1Type",
                                      Settings::GetMemoryCardTypeName(MemoryCardType::NonPersistent));
    for (u32 card = 2; card <= NUM_CONTROLLER_AND_CARD_PORTS; card++)
    {
      s_settings_overlay.SetStringValue("MemoryCards", fmt::format("Card{}Type", card).c_str(),
                                        Settings::GetMemoryCardTypeName(MemoryCardType::None));
    }
    s_settings_overlay.SetBoolValue("CDROM", "LoadImagePatches", false);
    s_settings_overlay.SetBoolValue("Console", "EnableCheats", false);
    s_settings_overlay.SetBoolValue("PCDrv", "Enabled", false);
    s_settings_overlay.SetStringValue("PIO", "DeviceType",
                                      Settings::GetParallelPortDeviceName(ParallelPortDevice::None));
    s_settings_overlay.SetBoolValue("TextureReplacements", "EnableVRAMWriteReplacements", false);
    s_settings_overlay.SetBoolValue("Cheevos", "Enabled", false);
    // Written last into the same overlay, after anything the host sent, so these values win.
    SetRollbackSettings(s_settings_overlay);
  }

  Host::Internal::SetNetplaySettingsLayer(&s_settings_overlay);
  System::ApplySettings(false);
}

// Splits the host's text into section, key and value. Empty lines and lines without both
// separators are skipped, so one bad line does not spoil the rest.
std::vector<Netplay::Internal::SettingLine> Netplay::Internal::ParseSettingsText(std::string_view text)
{
  std::vector<SettingLine> lines;
  size_t pos = 0;
  while (pos < text.size())
  {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos)
      end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty())
      continue;

    // Only the first slash and the first equals sign count, so a value may contain either:
    // Patches/Enable=a/b=c has the value a/b=c. An equals sign before the slash makes the line
    // invalid.
    const size_t slash = line.find('/');
    const size_t equals = line.find('=');
    if (slash == std::string_view::npos || equals == std::string_view::npos || equals < slash)
      continue;
    lines.push_back(SettingLine{std::string(line.substr(0, slash)),
                                std::string(line.substr(slash + 1, equals - slash - 1)),
                                std::string(line.substr(equals + 1))});
  }
  return lines;
}

// Settings a rollback session depends on. Run-ahead and rewind are off because the library saves
// and reloads frames itself, controllers come with the loaded state, and every machine runs the
// CPU in the same mode.
void Netplay::SetRollbackSettings(SettingsInterface& si)
{
  si.SetBoolValue("Main", "LoadDevicesFromSaveStates", true);
  si.SetIntValue("Main", "RunaheadFrameCount", 0);
  si.SetBoolValue("Main", "AutomaticRunahead", false);
  si.SetBoolValue("Main", "RewindEnable", false);
  si.SetStringValue("CPU", "ExecutionMode", Settings::GetCPUExecutionModeName(CPUExecutionMode::CachedInterpreter));
  si.SetBoolValue("CPU", "RecompilerInterpreterFallback", false);
  si.SetBoolValue("GPU", "UseSoftwareRendererForReadbacks", true);
  si.SetBoolValue("GPU", "UseHardwareThread", false);
  si.SetBoolValue("GPU", "PGXPCulling", false);
  si.SetBoolValue("CDROM", "FastForwardLoading", false);
}

//////////////////////////////////////////////////////////////////////////
// Input and rollback callbacks
//////////////////////////////////////////////////////////////////////////

s32 Netplay::GetPadForPlayer(s32 player)
{
  if (player < 0)
    return -1;
  const MultitapMode mode = g_settings.multitap_mode;
  const bool tap1 = (mode == MultitapMode::Port1Only || mode == MultitapMode::BothPorts);
  const bool tap2 = (mode == MultitapMode::Port2Only || mode == MultitapMode::BothPorts);
  // Counts the pads that exist under the current multitap mode, port by port. With a tap in the
  // first port only, players 0 to 3 sit on that port and player 4 would be the first slot of the
  // second. The mode is a synchronised setting, so all machines get the same answer.
  s32 counted = 0;
  for (u32 port = 0; port < 2; port++)
  {
    for (u32 slot = 0; slot < 4; slot++)
    {
      if (slot != 0 && Controller::PortAndSlotIsMultitap(port, slot) && !(port == 0 ? tap1 : tap2))
        continue;
      if (counted++ == player)
        return static_cast<s32>(Controller::ConvertPortAndSlotToPad(port, slot));
    }
  }
  return -1;
}

// The records come packed, one per member in slot order, while slots can have gaps. With pads {0,
// -1, 1, -1}, record 0 goes to pad 0 and record 1, not 2, goes to pad 1.
void Netplay::Internal::ApplyInputs(const Input* inputs)
{
  u32 record = 0;
  for (s32 slot = 0; slot < MAX_PLAYERS; slot++)
  {
    if (s_session.player_pads[slot] < 0)
      continue;
    const Input& input = inputs[record++];
    if (Controller* controller = Pad::GetController(static_cast<u32>(s_session.player_pads[slot])))
      ApplyInputRecord(controller, input);
  }
}

// Runs one frame with the given inputs, for new frames and for those replayed in a rollback alike.
// The after-frame hook therefore sees a replayed frame again, under the same number.
void Netplay::NetplayAdvanceFrame(Input* inputs, [[maybe_unused]] s32 flags)
{
  Internal::ApplyInputs(inputs);

  int frame = 0;
  if (s_session.ggpo)
    ggpo_get_current_frame(s_session.ggpo, frame);
  g_gpu->RestoreDeviceContext();
  CPU::Execute();
  if (s_after_frame_hook)
    s_after_frame_hook(frame);
  // Tells the library that the frame is done, whereupon it saves the next state. Tested again
  // because a close request during the frame destroys the session.
  if (s_session.ggpo)
    ggpo_advance_frame(s_session.ggpo, 0);
}

// Saves the state for a possible rollback. The record passes to the library as a raw pointer and
// comes back through FreeBuffer, so in steady play the same few records go round and nothing is
// allocated. The length reported is that of the record struct, not of the state's bytes.
bool Netplay::Internal::SaveFrame(void*, u8** buffer, int* len, u32* checksum, int frame)
{
  std::unique_ptr<System::MemorySaveState> record;
  if (!s_session.save_buffer_pool.empty())
  {
    record = std::move(s_session.save_buffer_pool.back());
    s_session.save_buffer_pool.pop_back();
  }
  else
  {
    record = std::make_unique<System::MemorySaveState>();
  }

  if (!System::SaveMemoryState(record.get()))
  {
    // Back into the pool, as the library gets no buffer and so would never return it.
    s_session.save_buffer_pool.push_back(std::move(record));
    return false;
  }

  // Example: a state of 100000 bytes has 6 whole blocks, so frame 8 hashes block 2, at offset
  // 32768. All machines pick the same block for the same frame, which makes the sums comparable. A
  // state smaller than one block gives 0.
  const size_t blocks = record->state_size / CHECKSUM_BLOCK;
  const size_t offset = (blocks > 0) ? ((static_cast<u32>(frame) % blocks) * CHECKSUM_BLOCK) : 0;
  *checksum = (blocks > 0) ? XXH32(record->state_data.data() + offset, CHECKSUM_BLOCK, static_cast<u32>(frame)) : 0;
  *len = static_cast<int>(sizeof(System::MemorySaveState));
  *buffer = reinterpret_cast<u8*>(record.release());
  return true;
}

// The start of a rollback. The frames replayed after it have been heard already, so the sound is
// muted until RunLocalInputStep runs a new frame.
bool Netplay::Internal::LoadFrame(void*, u8* buffer, int, int, int)
{
  SPU::SetAudioOutputMuted(true);
  return System::LoadMemoryState(*reinterpret_cast<const System::MemorySaveState*>(buffer));
}

// Takes ownership back from the library, here and when the session is closed.
void Netplay::Internal::FreeBuffer(void*, void* buffer, int)
{
  s_session.save_buffer_pool.emplace_back(static_cast<System::MemorySaveState*>(buffer));
}

// The library calls this for each frame it replays. The inputs fetched here are the corrected
// ones; fetching them is part of the protocol and has to come before the frame runs.
bool Netplay::Internal::AdvanceFrame(void*, int flags)
{
  std::array<Input, MAX_PLAYERS> inputs = {};
  int disconnect_flags = 0;
  ggpo_synchronize_input(s_session.ggpo, inputs.data(), static_cast<int>(sizeof(inputs)), &disconnect_flags);
  NetplayAdvanceFrame(inputs.data(), flags);
  return true;
}

bool Netplay::Internal::OnEvent(void*, GGPOEvent* event)
{
  switch (event->code)
  {
  case GGPO_EVENTCODE_CONNECTED_TO_PEER:
    INFO_LOG("GGPO connected to player: {}", event->u.connected.player);
    break;
  case GGPO_EVENTCODE_SYNCHRONIZING_WITH_PEER:
    INFO_LOG("GGPO synchronizing with player {}: {}/{}", event->u.synchronizing.player, event->u.synchronizing.count,
             event->u.synchronizing.total);
    break;
  case GGPO_EVENTCODE_SYNCHRONIZED_WITH_PEER:
    INFO_LOG("GGPO synchronized with player: {}", event->u.synchronized.player);
    break;
  case GGPO_EVENTCODE_RUNNING:
    INFO_LOG("GGPO running");
    break;
  case GGPO_EVENTCODE_TIMESYNC:
  {
    const float f = event->u.timesync.frames_ahead;
    const s32 p = event->u.timesync.timeSyncPeriodInFrames;
    // Less than 1.75 frames apart, or without a period, the speed is left as it is.
    if (std::fabs(f) < 1.75f || p <= 0)
      break;
    const float period = static_cast<float>(s_session.frame_period);
    // Works out to 1 - f / (3 * p): a quarter of the lead is given up over three quarters of the
    // period. With f = 3 and p = 60 the speed is 0.983 and holds for 45 frames, which yields 0.75
    // frames. A negative f, being behind, gives a speed above 1.
    s_session.target_speed = (period - (f * period * 0.25f) / (static_cast<float>(p) * 0.75f)) * (1.0f / period);
    int frame = 0;
    if (s_session.ggpo)
      ggpo_get_current_frame(s_session.ggpo, frame);
    s_session.next_timesync_recovery_frame = frame + static_cast<s32>(std::ceil(static_cast<float>(p) * 0.75f));
    UpdateThrottlePeriod();
    VERBOSE_LOG("TimeSync: {} frames {}, target speed {:.4f}%", std::fabs(f), (f >= 0.0f) ? "ahead" : "behind",
                s_session.target_speed * 100.0f);
    break;
  }
  case GGPO_EVENTCODE_DISCONNECTED_FROM_PEER:
  case GGPO_EVENTCODE_CONNECTION_INTERRUPTED:
  case GGPO_EVENTCODE_CONNECTION_RESUMED:
    OnRollbackConnectionEvent(*event);
    break;
  case GGPO_EVENTCODE_DESYNC:
  {
    // Only the host can resynchronise; the others wait for its pre-reset.
    s_session.resync_pending = IsHost();
    if (s_send_desync_notifications)
    {
      int frame = 0;
      if (s_session.ggpo)
        ggpo_get_current_frame(s_session.ggpo, frame);
      OnNetplayMessage(fmt::format("Desync Detected: Current Frame: {}, Desync Frame: {}, Diff: {}, L:{}, R:{}", frame,
                                   event->u.desync.nFrameOfDesync, frame - event->u.desync.nFrameOfDesync,
                                   event->u.desync.ourCheckSum, event->u.desync.remoteChecksum));
    }
    break;
  }
  default:
    NAMED_LOG(LOGLEVEL_ERROR, "NpOnEventCb", "Netplay Event Code: {}", static_cast<int>(event->code));
    break;
  }
  return true;
}

//////////////////////////////////////////////////////////////////////////
// Overlays, chat and event log
//////////////////////////////////////////////////////////////////////////

void Netplay::OnNetplayMessage(std::string text)
{
  INFO_LOG("Netplay: {}", text);
  // Leaves at most 14 lines before the new one is added, so no more than 15 are kept and the
  // oldest go first.
  while (s_overlay_state.messages.size() > MAX_MESSAGES - 1)
    s_overlay_state.messages.erase(s_overlay_state.messages.begin());
  s_overlay_state.messages.emplace_back(std::move(text),
                                        Now() + Common::Timer::ConvertSecondsToValue(MESSAGE_DURATION));
}

// Writes one line per event for a program reading the output, as a name followed by key=value
// pairs parted by spaces. Flushed at once, since a pipe would otherwise hold the line back.
void Netplay::PrintEvent(std::string_view name, std::initializer_list<std::pair<std::string_view, std::string>> pairs)
{
  if (!s_print_events)
    return;
  std::string line = fmt::format("netplay {}", name);
  for (const auto& [key, value] : pairs)
  {
    line += fmt::format(" {}=", key);
    for (const char c : value)
    {
      // Anything outside the listed characters is written as its byte in hex, so a value contains
      // no space, equals sign or line break: My Game becomes My%20Game. Characters of several
      // bytes are encoded byte by byte.
      const u8 b = static_cast<u8>(c);
      if ((b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '-' || b == '.' ||
          b == ':' || b == '_' || b == '~')
        line.push_back(c);
      else
        line += fmt::format("%{:02X}", b);
    }
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Only leaves a request for the overlay; if the window is already open, nothing is asked.
void Netplay::OpenChat()
{
  if (!s_overlay_state.chat_dialog_open)
    s_overlay_state.chat_dialog_opening = true;
}

void Netplay::SendChatMessage(std::string_view text)
{
  if (text.empty())
    return;
  if (text.size() > MAX_CHAT_TEXT)
  {
    // The others would refuse it; the sender is told rather than left to think it went out.
    OnNetplayMessage(fmt::format(
        fmt::runtime(Translate("Your chat message of {} bytes was not sent: a message may have at most {} bytes.")),
        text.size(), MAX_CHAT_TEXT));
    return;
  }
  // Goes over this machine's own links to the players. The host does not pass chat on, and
  // spectators are not sent any.
  SendControlMessageToAll(ChatMessage{.text = text}, true);
  OnNetplayMessage(fmt::format("{}: {}", s_session.local_nickname, text));
}

bool Netplay::Internal::IsChatOpen()
{
  return s_overlay_state.chat_dialog_open;
}

std::string& Netplay::Internal::GetChatText()
{
  return s_overlay_state.chat_message;
}

void Netplay::ToggleDesyncNotifications()
{
  s_send_desync_notifications = !s_send_desync_notifications;
  if (!s_send_desync_notifications)
    s_overlay_state.messages.clear();
}

// The longest round trip to any other player, as that one decides how far predictions reach. 0
// without a rollback session, and on a spectator, whose slots carry no handles.
s32 Netplay::GetPing()
{
  s32 ping = 0;
  if (!s_session.ggpo)
    return 0;
  for (s32 i = 0; i < MAX_PLAYERS; i++)
  {
    if (i == s_session.player_id || !s_session.peers[i].peer || s_session.peers[i].ggpo_handle < 0)
      continue;
    GGPONetworkStats stats = {};
    if (GGPO_SUCCEEDED(ggpo_get_network_stats(s_session.ggpo, s_session.peers[i].ggpo_handle, &stats)))
      ping = std::max(ping, std::max(stats.network.ping, 0));
  }
  return ping;
}

std::string_view Netplay::GetNicknameForPlayer(s32 player_id)
{
  if (player_id == s_session.player_id)
    return s_session.local_nickname;
  // The host names a slot from the join request, the others from the host's reset message, which names a newcomer
  // before its connection to them is up; a free slot's name is empty.
  if (IsValidPlayerId(player_id))
    return s_session.peers[player_id].nickname;
  return {};
}

std::optional<u16> Netplay::GetHostedSessionCode()
{
  if (!IsActive() || !IsHost())
    return std::nullopt;
  return RelayGetVirtualPort();
}

//////////////////////////////////////////////////////////////////////////
// Internals
//////////////////////////////////////////////////////////////////////////

Netplay::SessionState Netplay::Internal::GetSessionState()
{
  return s_session.state;
}

s32 Netplay::Internal::GetLocalPlayerId()
{
  return s_session.player_id;
}

s32 Netplay::Internal::GetNumPlayers()
{
  return s_session.num_players;
}

s32 Netplay::Internal::GetMaxPlayers()
{
  return s_session.max_players;
}

// The port ENet really uses, which differs from the requested one if that was 0.
u16 Netplay::Internal::GetBoundPort()
{
  return s_session.enet_host ? s_session.enet_host->address.port : 0;
}

bool Netplay::Internal::IsResyncPending()
{
  return s_session.resync_pending;
}

float Netplay::Internal::GetTargetSpeed()
{
  return s_session.target_speed;
}

Common::Timer::Value Netplay::Internal::GetFramePeriod()
{
  return s_session.frame_period;
}

s32 Netplay::Internal::GetPlayerPad(s32 slot)
{
  return (slot >= 0 && slot < MAX_PLAYERS) ? s_session.player_pads[slot] : -1;
}

size_t Netplay::Internal::GetSaveBufferPoolSize()
{
  return s_session.save_buffer_pool.size();
}

const std::vector<std::pair<std::string, Common::Timer::Value>>& Netplay::Internal::GetMessages()
{
  return s_overlay_state.messages;
}

Netplay::Internal::OverlayState& Netplay::Internal::GetOverlayState()
{
  return s_overlay_state;
}

Common::Timer::Value Netplay::Internal::Now()
{
  return Netplay::Now();
}

// The local player uses the binds of the first pad on their own machine, whichever slot the
// session gave them.
Netplay::Input Netplay::Internal::BuildLocalInput()
{
  return BuildInputRecord(Controller::GetControllerInfo(g_settings.controller_types[0]), s_net_input[0]);
}

Netplay::Input Netplay::Internal::BuildInputRecord(const Controller::ControllerInfo* info, const float* values)
{
  return Netplay::BuildInputRecord(info, values);
}

void Netplay::Internal::SetJoinPrompt(JoinPromptFunction function)
{
  s_join_prompt_function = function;
}

// Only queues the answer; the host's next PollEnet handles it outside a frame, just as it would
// the dialog's.
void Netplay::Internal::AnswerJoinRequest(u32 id, bool accepted)
{
  s_session.join_answers.emplace_back(id, accepted);
}

// The relay client gets the same clock, so its time-outs agree with the session's. Null brings
// back the host timer.
void Netplay::Internal::SetClock(ClockFunction clock, WaitFunction wait)
{
  s_clock = clock;
  s_wait = wait;
  NetplayRelay::Internal::SetClock(clock);
}

void Netplay::Internal::CheckTimeSyncRecovery()
{
  Netplay::CheckTimeSyncRecovery();
}

void Netplay::Internal::SetLocalPlayerId(s32 id)
{
  s_session.player_id = id;
}

void Netplay::Internal::SetPlayerPads(const std::array<s32, 4>& pads)
{
  s_session.player_pads = pads;
}

// Starts the library's self-test with one local player: it rolls back by check_distance frames
// again and again and compares the checksums, which shows whether saving, loading and replaying
// give the same state. Refused while a rollback session exists.
bool Netplay::Internal::StartSyncTest(s32 check_distance)
{
  if (s_session.ggpo)
    return false;
  GGPOSessionCallbacks cb = MakeCallbacks();
  if (!GGPO_SUCCEEDED(ggpo_start_synctest(&s_session.ggpo, &cb, 1, INPUT_SIZE, check_distance)))
  {
    s_session.ggpo = nullptr;
    return false;
  }
  s_session.player_id = HOST_PLAYER_ID;
  s_session.player_pads = {0, -1, -1, -1};
  GGPOPlayer player = {sizeof(GGPOPlayer), GGPO_PLAYERTYPE_LOCAL, 1, nullptr};
  ggpo_add_player(s_session.ggpo, &player, &s_session.local_handle);
  ResetFramePacing();
  // Active without a transport, so that each CPU run ends with its frame as in a session.
  SetSessionState(SessionState::Running);
  return true;
}

// The same order as RunLocalInputStep, with the input supplied by the caller and no connections to
// look after. Needs a session from StartSyncTest. False means that no frame was run.
bool Netplay::Internal::AdvanceSyncTestFrame(const Input& local_input)
{
  ggpo_idle(s_session.ggpo);
  Input local = local_input;
  if (!GGPO_SUCCEEDED(ggpo_add_local_input(s_session.ggpo, s_session.local_handle, &local, INPUT_SIZE)))
    return false;
  std::array<Input, MAX_PLAYERS> inputs = {};
  int flags = 0;
  if (!GGPO_SUCCEEDED(ggpo_synchronize_input(s_session.ggpo, inputs.data(), static_cast<int>(sizeof(inputs)), &flags)))
    return false;
  SPU::SetAudioOutputMuted(false);
  NetplayAdvanceFrame(inputs.data(), flags);
  return true;
}

s32 Netplay::Internal::GetCurrentFrame()
{
  int frame = 0;
  if (s_session.ggpo)
    ggpo_get_current_frame(s_session.ggpo, frame);
  return frame;
}

// The library's session has to be closed before s_session is overwritten, or its only pointer
// would be lost. CloseSession is not needed, as a test has neither an ENet host nor a settings
// layer.
void Netplay::Internal::CloseSyncTest()
{
  DestroyGGPOSession();
  s_session = {};
}
