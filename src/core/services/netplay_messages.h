#pragma once

#include "common/types.h"

#include "core/services/netplay.h"

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The control messages that the machines of a session send one another on ENet channel 0. Each starts with an
// 8-byte header (the type, then the whole message's size) followed by fields at the offsets the message names,
// integers little-endian. A message of fixed size lists its fields once, in offset order (Fields), for both
// directions. EncodeMessage gives the bytes to send; DecodeMessage reads a received packet and is false when the
// packet is not a message of that type or is too short for what it claims (the fields are then unspecified). Text and
// state fields of decoded messages are views into the packet.
namespace Netplay
{

enum class MessageType : u32
{
  ConnectResponse = 0,
  JoinResponse = 1,
  PreReset = 2,
  Reset = 3,
  ResumeSession = 4,
  PlayerJoined = 5,
  DropPlayer = 6,
  CloseSession = 7,
  JoinRequest = 8,
  ResetComplete = 9,
  ResetRequest = 10,
  Chat = 12,
};

enum class JoinResult : u32
{
  Success = 0,
  ServerFull = 1,
  PlayerIDInUse = 2,
  InvalidPassword = 4,
  Declined = 5,
};

enum class JoinMode : u32
{
  Player = 0,
  Spectator = 1,
};

enum class ResetRequestReason : u32
{
  ConnectionLost = 0,
};

// A zero-filled text field of the join request and the reset message's player entries.
inline constexpr u32 NAME_FIELD_SIZE = 128;

struct MessageHeader
{
  static constexpr u32 TYPE_OFFSET = 0;
  static constexpr u32 SIZE_OFFSET = TYPE_OFFSET + sizeof(u32);
  static constexpr u32 SIZE = SIZE_OFFSET + sizeof(u32);

  // As received: a type may be one no message has.
  u32 type = 0;
  u32 size = 0;

  // False when the packet is shorter than a header.
  static bool Decode(std::span<const u8> packet, MessageHeader* header);
};
static_assert(MessageHeader::SIZE == 8);

// The least size a receiver accepts of a message of this type, both as the packet's length and in the size field;
// 0 for a type that no machine receives from a known connection.
u32 GetMinimumMessageSize(u32 type);

// Host to a new connection: the session's versions, game and settings.
struct ConnectResponseMessage
{
  static constexpr MessageType TYPE = MessageType::ConnectResponse;
  static constexpr u32 PROTOCOL_VERSION_OFFSET = MessageHeader::SIZE;
  static constexpr u32 STATE_VERSION_OFFSET = PROTOCOL_VERSION_OFFSET + sizeof(u32);
  static constexpr u32 NUM_PLAYERS_OFFSET = STATE_VERSION_OFFSET + sizeof(u32);
  static constexpr u32 MAX_PLAYERS_OFFSET = NUM_PLAYERS_OFFSET + sizeof(s32);
  static constexpr u32 GAME_HASH_OFFSET = MAX_PLAYERS_OFFSET + sizeof(s32);
  static constexpr u32 SERIAL_LENGTH_OFFSET = GAME_HASH_OFFSET + sizeof(u64);
  static constexpr u32 TITLE_LENGTH_OFFSET = SERIAL_LENGTH_OFFSET + sizeof(u32);
  static constexpr u32 SETTINGS_LENGTH_OFFSET = TITLE_LENGTH_OFFSET + sizeof(u32);
  static constexpr u32 BIOS_HASH_OFFSET = SETTINGS_LENGTH_OFFSET + sizeof(u32);
  static constexpr u32 BIOS_HASH_SIZE = 16;
  // The serial, the title and the settings text follow one another here, without terminators.
  static constexpr u32 TEXT_OFFSET = BIOS_HASH_OFFSET + BIOS_HASH_SIZE;
  static constexpr u32 SIZE = TEXT_OFFSET;

  u32 protocol_version = 0;
  u32 state_version = 0;
  s32 num_players = 0;
  s32 max_players = 0;
  u64 game_hash = 0;
  std::array<u8, BIOS_HASH_SIZE> bios_hash = {};
  std::string_view serial;
  std::string_view title;
  std::string_view settings;
};
static_assert(ConnectResponseMessage::BIOS_HASH_OFFSET == 44 && ConnectResponseMessage::SIZE == 60);

// Host to a joiner: the answer to its join request.
struct JoinResponseMessage
{
  static constexpr MessageType TYPE = MessageType::JoinResponse;
  static constexpr u32 RESULT_OFFSET = MessageHeader::SIZE;
  static constexpr u32 PLAYER_ID_OFFSET = RESULT_OFFSET + sizeof(u32);
  static constexpr u32 SIZE = PLAYER_ID_OFFSET + sizeof(s32);

  JoinResult result = JoinResult::Success;
  // The joiner's new id when accepted, else -1.
  s32 player_id = -1;

  template<typename M, typename F>
  static void Fields(M& m, F&& f)
  {
    f(RESULT_OFFSET, m.result);
    f(PLAYER_ID_OFFSET, m.player_id);
  }
};
static_assert(JoinResponseMessage::SIZE == 16);

// Host to everybody: the rollback session ends, a resynchronisation follows.
struct PreResetMessage
{
  static constexpr MessageType TYPE = MessageType::PreReset;
  static constexpr u32 SIZE = MessageHeader::SIZE;

  template<typename M, typename F>
  static void Fields(M&, F&&)
  {
  }
};
static_assert(PreResetMessage::SIZE == 8);

// Host to everybody: who plays on which pad and from where, and the host's packed console state.
struct ResetMessage
{
  // One player slot; an empty slot is all zero but for the controller port.
  struct PlayerEntry
  {
    static constexpr u32 ADDRESS_HOST_OFFSET = 0;
    static constexpr u32 ADDRESS_PORT_OFFSET = ADDRESS_HOST_OFFSET + sizeof(u32);
    static constexpr u32 CONTROLLER_PORT_OFFSET = ADDRESS_PORT_OFFSET + sizeof(u16);
    static constexpr u32 NICKNAME_OFFSET = CONTROLLER_PORT_OFFSET + sizeof(s16);
    static constexpr u32 SIZE = NICKNAME_OFFSET + NAME_FIELD_SIZE;

    // As ENet keeps an address: the host in network byte order.
    u32 address_host = 0;
    u16 address_port = 0;
    // The pad the player drives, -1 for an empty slot.
    s16 controller_port = -1;
    std::string nickname;
  };

  static constexpr MessageType TYPE = MessageType::Reset;
  static constexpr u32 COOKIE_OFFSET = MessageHeader::SIZE;
  static constexpr u32 NUM_PLAYERS_OFFSET = COOKIE_OFFSET + sizeof(u32);
  static constexpr u32 ENTRIES_OFFSET = NUM_PLAYERS_OFFSET + sizeof(s32);
  static constexpr u32 STATE_SIZE_OFFSET = ENTRIES_OFFSET + MAX_PLAYERS * PlayerEntry::SIZE;
  static constexpr u32 STATE_OFFSET = STATE_SIZE_OFFSET + sizeof(u32);
  static constexpr u32 SIZE = STATE_OFFSET;

  u32 cookie = 0;
  s32 num_players = 0;
  std::array<PlayerEntry, MAX_PLAYERS> entries;
  // The size the message claims; when DecodeMessage is false, the size that did not fit in the packet.
  u32 state_size = 0;
  std::span<const u8> state;
};
static_assert(ResetMessage::PlayerEntry::SIZE == 136 && ResetMessage::STATE_SIZE_OFFSET == 560 &&
              ResetMessage::SIZE == 564);

// Host to everybody: every machine is ready, the rollback sessions start.
struct ResumeSessionMessage
{
  static constexpr MessageType TYPE = MessageType::ResumeSession;
  static constexpr u32 SIZE = MessageHeader::SIZE;

  template<typename M, typename F>
  static void Fields(M&, F&&)
  {
  }
};
static_assert(ResumeSessionMessage::SIZE == 8);

// Host to the players: a player was admitted.
struct PlayerJoinedMessage
{
  static constexpr MessageType TYPE = MessageType::PlayerJoined;
  static constexpr u32 PLAYER_ID_OFFSET = MessageHeader::SIZE;
  static constexpr u32 SIZE = PLAYER_ID_OFFSET + sizeof(s32);

  s32 player_id = -1;

  template<typename M, typename F>
  static void Fields(M& m, F&& f)
  {
    f(PLAYER_ID_OFFSET, m.player_id);
  }
};
static_assert(PlayerJoinedMessage::SIZE == 12);

// Host to the players: a player left.
struct DropPlayerMessage
{
  static constexpr MessageType TYPE = MessageType::DropPlayer;
  static constexpr u32 REASON_OFFSET = MessageHeader::SIZE;
  static constexpr u32 PLAYER_ID_OFFSET = REASON_OFFSET + sizeof(u32);
  static constexpr u32 SIZE = PLAYER_ID_OFFSET + sizeof(s32);

  DropPlayerReason reason = DropPlayerReason::ConnectTimeout;
  s32 player_id = -1;

  template<typename M, typename F>
  static void Fields(M& m, F&& f)
  {
    f(REASON_OFFSET, m.reason);
    f(PLAYER_ID_OFFSET, m.player_id);
  }
};
static_assert(DropPlayerMessage::SIZE == 16);

// Host to everybody: the session ends.
struct CloseSessionMessage
{
  static constexpr MessageType TYPE = MessageType::CloseSession;
  static constexpr u32 REASON_OFFSET = MessageHeader::SIZE;
  static constexpr u32 SIZE = REASON_OFFSET + sizeof(u32);

  CloseReason reason = CloseReason::HostRequest;

  template<typename M, typename F>
  static void Fields(M& m, F&& f)
  {
    f(REASON_OFFSET, m.reason);
  }
};
static_assert(CloseSessionMessage::SIZE == 12);

// Joiner to host, the first message of a new connection.
struct JoinRequestMessage
{
  static constexpr MessageType TYPE = MessageType::JoinRequest;
  static constexpr u32 MODE_OFFSET = MessageHeader::SIZE;
  static constexpr u32 PLAYER_ID_OFFSET = MODE_OFFSET + sizeof(u32);
  static constexpr u32 NICKNAME_OFFSET = PLAYER_ID_OFFSET + sizeof(s32);
  static constexpr u32 PASSWORD_OFFSET = NICKNAME_OFFSET + NAME_FIELD_SIZE;
  static constexpr u32 SIZE = PASSWORD_OFFSET + NAME_FIELD_SIZE;

  JoinMode mode = JoinMode::Player;
  // -1: any free slot.
  s32 requested_player_id = -1;
  // Both go cut to 127 bytes, so that the fields always end in a zero.
  std::string nickname;
  std::string password;

  template<typename M, typename F>
  static void Fields(M& m, F&& f)
  {
    f(MODE_OFFSET, m.mode);
    f(PLAYER_ID_OFFSET, m.requested_player_id);
    f(NICKNAME_OFFSET, m.nickname);
    f(PASSWORD_OFFSET, m.password);
  }
};
static_assert(JoinRequestMessage::PASSWORD_OFFSET == 144 && JoinRequestMessage::SIZE == 272);

// Player or spectator to host: ready for the resynchronisation of this cookie.
struct ResetCompleteMessage
{
  static constexpr MessageType TYPE = MessageType::ResetComplete;
  static constexpr u32 COOKIE_OFFSET = MessageHeader::SIZE;
  static constexpr u32 SIZE = COOKIE_OFFSET + sizeof(u32);

  u32 cookie = 0;

  template<typename M, typename F>
  static void Fields(M& m, F&& f)
  {
    f(COOKIE_OFFSET, m.cookie);
  }
};
static_assert(ResetCompleteMessage::SIZE == 12);

// Player to host: resynchronise, as this player lost its connection to another.
struct ResetRequestMessage
{
  static constexpr MessageType TYPE = MessageType::ResetRequest;
  static constexpr u32 REASON_OFFSET = MessageHeader::SIZE;
  static constexpr u32 PLAYER_ID_OFFSET = REASON_OFFSET + sizeof(u32);
  static constexpr u32 SIZE = PLAYER_ID_OFFSET + sizeof(s32);

  ResetRequestReason reason = ResetRequestReason::ConnectionLost;
  // The player whose connection was lost.
  s32 player_id = -1;

  template<typename M, typename F>
  static void Fields(M& m, F&& f)
  {
    f(REASON_OFFSET, m.reason);
    f(PLAYER_ID_OFFSET, m.player_id);
  }
};
static_assert(ResetRequestMessage::SIZE == 16);

// A chat line, UTF-8 without a terminator, up to the size field.
struct ChatMessage
{
  static constexpr MessageType TYPE = MessageType::Chat;
  static constexpr u32 TEXT_OFFSET = MessageHeader::SIZE;
  static constexpr u32 SIZE = TEXT_OFFSET;

  std::string_view text;
};
static_assert(ChatMessage::SIZE == 8);

// The messages of variable size.
std::vector<u8> EncodeMessage(const ConnectResponseMessage& message);
// Also false when the three texts do not lie within both the packet and the size field.
bool DecodeMessage(std::span<const u8> packet, ConnectResponseMessage* message);
// Takes the state's size from the state itself.
std::vector<u8> EncodeMessage(const ResetMessage& message);
bool DecodeMessage(std::span<const u8> packet, ResetMessage* message);
std::vector<u8> EncodeMessage(const ChatMessage& message);
// Also false when the size field runs past the packet.
bool DecodeMessage(std::span<const u8> packet, ChatMessage* message);

// The messages of fixed size, through their Fields.
template<typename M>
std::vector<u8> EncodeMessage(const M& message);
template<typename M>
bool DecodeMessage(std::span<const u8> packet, M* message);

} // namespace Netplay
