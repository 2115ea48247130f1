/*
 * Turns the control messages of a session into bytes and back. Encoding sizes and zero-fills a
 * buffer, writes the header through NewMessage and then puts each field at its offset; decoding
 * goes through BeginDecode, which checks the packet and its size field before a field is read.
 * Messages with a Fields list share the two templates at the end, while the three of variable
 * length have overloads of their own, which overload resolution prefers to the templates. Both
 * directions move one cursor forward, so fields must be handled in ascending offset order.
 */
#include "core/services/netplay_messages.h"

#include "common/assert.h"
#include "common/binary_reader_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

// The span reader and writer keep the host's byte order, which is the wire's.
static_assert(std::endian::native == std::endian::little);

namespace Netplay
{
namespace
{

// The fields of one message are written and read in the order of their offsets, so the cursor only checks each
// named offset against where it stands.
template<typename T>
void Write(BinarySpanWriter& writer, u32 offset, T value)
{
  // The value lands at the cursor whatever offset was named, so a skipped or swapped field shows
  // up here.
  DebugAssert(writer.GetPosition() == offset);
  writer.WriteValue(value);
}

void WriteBytes(BinarySpanWriter& writer, u32 offset, std::span<const u8> bytes)
{
  DebugAssert(writer.GetPosition() == offset && writer.CheckRemaining(bytes.size()));
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!bytes.empty())
    std::memcpy(writer.GetRemainingSpan(bytes.size()).data(), bytes.data(), bytes.size());
  writer.IncrementPosition(bytes.size());
}

std::span<const u8> TextBytes(std::string_view text)
{
  return std::span<const u8>(reinterpret_cast<const u8*>(text.data()), text.size());
}

// At most NAME_FIELD_SIZE - 1 bytes, so that the field always ends in a zero; the message starts zero-filled.
void WriteNameField(BinarySpanWriter& writer, u32 offset, std::string_view text)
{
  WriteBytes(writer, offset, TextBytes(text.substr(0, NAME_FIELD_SIZE - 1)));
  // Steps over the rest of the field, still zero from NewMessage. A text of 5 bytes is followed by
  // a step of 123, one of 200 is cut to 127 and followed by a step of 1, so the cursor moves 128
  // either way.
  writer.IncrementPosition(NAME_FIELD_SIZE - std::min<size_t>(text.size(), NAME_FIELD_SIZE - 1));
}

template<typename T>
T Read(BinarySpanReader& reader, u32 offset)
{
  DebugAssert(reader.GetPosition() == offset);
  return reader.ReadT<T>();
}

// The text of a field up to its first zero byte.
std::string ReadNameField(BinarySpanReader& reader, u32 offset)
{
  DebugAssert(reader.GetPosition() == offset);
  const std::span<const u8> field = reader.GetRemainingSpan(NAME_FIELD_SIZE);
  reader.IncrementPosition(NAME_FIELD_SIZE);
  // Without a zero in the field, end is the field's end and the text takes all 128 bytes.
  const auto end = std::find(field.begin(), field.end(), u8{0});
  return std::string(reinterpret_cast<const char*>(field.data()), static_cast<size_t>(end - field.begin()));
}

// A message of this size, zero-filled, with its header written.
std::vector<u8> NewMessage(MessageType type, size_t size, BinarySpanWriter* writer)
{
  // The writer still points into this vector's buffer after the return, as moving or eliding the
  // vector leaves the buffer in place. The caller must not grow the vector while it writes.
  std::vector<u8> data(size, 0);
  *writer = BinarySpanWriter(std::span<u8>(data));
  Write(*writer, MessageHeader::TYPE_OFFSET, static_cast<u32>(type));
  Write(*writer, MessageHeader::SIZE_OFFSET, static_cast<u32>(size));
  return data;
}

// A packet of this message type whose length and size field both reach the message's least size; the reader then
// stands after the header.
template<typename M>
bool BeginDecode(std::span<const u8> packet, BinarySpanReader* reader, MessageHeader* header)
{
  // Decode comes first, as it fills the header that the other tests read. Longer packets pass: for
  // a JoinResponseMessage, whose SIZE is 16, a 20-byte packet with a size field of 16 is accepted,
  // a 16-byte packet with a size field of 12 is not.
  if (!MessageHeader::Decode(packet, header) || header->type != static_cast<u32>(M::TYPE) || packet.size() < M::SIZE ||
      header->size < M::SIZE)
  {
    return false;
  }
  *reader = BinarySpanReader(packet);
  reader->IncrementPosition(MessageHeader::SIZE);
  return true;
}

// One field at its offset: a name field for a text, else the value's bytes.
template<typename T>
void WriteField(BinarySpanWriter& writer, u32 offset, const T& value)
{
  // Chosen at compile time, so Write is never instantiated for a std::string, whose object bytes
  // would mean nothing on the wire.
  if constexpr (std::is_same_v<T, std::string>)
    WriteNameField(writer, offset, value);
  else
    Write(writer, offset, value);
}

template<typename T>
void ReadField(BinarySpanReader& reader, u32 offset, T* value)
{
  // An enum field takes the number as it came, so the code that handles the message has to allow
  // for values without an enumerator.
  if constexpr (std::is_same_v<T, std::string>)
    *value = ReadNameField(reader, offset);
  else
    *value = Read<T>(reader, offset);
}

} // namespace

bool MessageHeader::Decode(std::span<const u8> packet, MessageHeader* header)
{
  BinarySpanReader reader(packet);
  if (!reader.CheckRemaining(SIZE))
    return false;
  // Reached only with 8 bytes at hand; on a shorter packet the header keeps what it held before.
  header->type = Read<u32>(reader, TYPE_OFFSET);
  header->size = Read<u32>(reader, SIZE_OFFSET);
  return true;
}

u32 GetMinimumMessageSize(u32 type)
{
  // The cast is defined for any u32, because that is the enum's fixed underlying type. A number
  // without an enumerator, such as 11, lands in the default case.
  switch (static_cast<MessageType>(type))
  {
  case MessageType::ConnectResponse:
    return ConnectResponseMessage::SIZE;
  case MessageType::JoinResponse:
    return JoinResponseMessage::SIZE;
  case MessageType::PreReset:
    return PreResetMessage::SIZE;
  case MessageType::Reset:
    return ResetMessage::SIZE;
  case MessageType::ResumeSession:
    return ResumeSessionMessage::SIZE;
  case MessageType::PlayerJoined:
    return PlayerJoinedMessage::SIZE;
  case MessageType::DropPlayer:
    return DropPlayerMessage::SIZE;
  case MessageType::CloseSession:
    return CloseSessionMessage::SIZE;
  case MessageType::ResetComplete:
    return ResetCompleteMessage::SIZE;
  case MessageType::ResetRequest:
    return ResetRequestMessage::SIZE;
  case MessageType::Chat:
    return ChatMessage::SIZE;
  default:
    // The join request only ever comes as the first message of a connection the host does not know yet.
    return 0;
  }
}

std::vector<u8> EncodeMessage(const ConnectResponseMessage& message)
{
  using M = ConnectResponseMessage;
  BinarySpanWriter writer;
  std::vector<u8> data =
      NewMessage(M::TYPE, M::SIZE + message.serial.size() + message.title.size() + message.settings.size(), &writer);
  Write(writer, M::PROTOCOL_VERSION_OFFSET, message.protocol_version);
  Write(writer, M::STATE_VERSION_OFFSET, message.state_version);
  Write(writer, M::NUM_PLAYERS_OFFSET, message.num_players);
  Write(writer, M::MAX_PLAYERS_OFFSET, message.max_players);
  Write(writer, M::GAME_HASH_OFFSET, message.game_hash);
  Write(writer, M::SERIAL_LENGTH_OFFSET, static_cast<u32>(message.serial.size()));
  Write(writer, M::TITLE_LENGTH_OFFSET, static_cast<u32>(message.title.size()));
  Write(writer, M::SETTINGS_LENGTH_OFFSET, static_cast<u32>(message.settings.size()));
  WriteBytes(writer, M::BIOS_HASH_OFFSET, message.bios_hash);
  // The texts lie back to back from offset 60: with a serial of 10 bytes and a title of 20, the
  // title starts at 70 and the settings at 90. The message carries lengths but no offsets, so
  // DecodeMessage must take them in this same order.
  u32 offset = M::TEXT_OFFSET;
  for (const std::string_view text : {message.serial, message.title, message.settings})
  {
    WriteBytes(writer, offset, TextBytes(text));
    offset += static_cast<u32>(text.size());
  }
  return data;
}

bool DecodeMessage(std::span<const u8> packet, ConnectResponseMessage* message)
{
  using M = ConnectResponseMessage;
  BinarySpanReader reader;
  MessageHeader header;
  if (!BeginDecode<M>(packet, &reader, &header))
    return false;
  message->protocol_version = Read<u32>(reader, M::PROTOCOL_VERSION_OFFSET);
  message->state_version = Read<u32>(reader, M::STATE_VERSION_OFFSET);
  message->num_players = Read<s32>(reader, M::NUM_PLAYERS_OFFSET);
  message->max_players = Read<s32>(reader, M::MAX_PLAYERS_OFFSET);
  message->game_hash = Read<u64>(reader, M::GAME_HASH_OFFSET);
  const u64 serial_length = Read<u32>(reader, M::SERIAL_LENGTH_OFFSET);
  const u64 title_length = Read<u32>(reader, M::TITLE_LENGTH_OFFSET);
  const u64 settings_length = Read<u32>(reader, M::SETTINGS_LENGTH_OFFSET);
  message->bios_hash = Read<std::array<u8, M::BIOS_HASH_SIZE>>(reader, M::BIOS_HASH_OFFSET);

  // In 64 bits, so that no three lengths add up past the packet by wrapping.
  const u64 needed = M::SIZE + serial_length + title_length + settings_length;
  // Both limits count: lengths of 10, 20 and 5 need 95 bytes, so a 100-byte packet whose size
  // field says 90 is refused.
  if (needed > packet.size() || needed > header.size)
    return false;
  const char* text = reinterpret_cast<const char*>(packet.data() + M::TEXT_OFFSET);
  message->serial = std::string_view(text, serial_length);
  message->title = std::string_view(text + serial_length, title_length);
  message->settings = std::string_view(text + serial_length + title_length, settings_length);
  return true;
}

std::vector<u8> EncodeMessage(const ResetMessage& message)
{
  using M = ResetMessage;
  using Entry = ResetMessage::PlayerEntry;
  BinarySpanWriter writer;
  std::vector<u8> data = NewMessage(M::TYPE, M::SIZE + message.state.size(), &writer);
  Write(writer, M::COOKIE_OFFSET, message.cookie);
  Write(writer, M::NUM_PLAYERS_OFFSET, message.num_players);
  // Empty slots are written too, which keeps the state size at offset 560 whatever num_players
  // says. Entry 0 starts at 16, entry 1 at 16 + 136 = 152, with its nickname at 160.
  for (u32 i = 0; i < MAX_PLAYERS; i++)
  {
    const Entry& entry = message.entries[i];
    const u32 base = M::ENTRIES_OFFSET + i * Entry::SIZE;
    Write(writer, base + Entry::ADDRESS_HOST_OFFSET, entry.address_host);
    Write(writer, base + Entry::ADDRESS_PORT_OFFSET, entry.address_port);
    Write(writer, base + Entry::CONTROLLER_PORT_OFFSET, entry.controller_port);
    WriteNameField(writer, base + Entry::NICKNAME_OFFSET, entry.nickname);
  }
  Write(writer, M::STATE_SIZE_OFFSET, static_cast<u32>(message.state.size()));
  WriteBytes(writer, M::STATE_OFFSET, message.state);
  return data;
}

bool DecodeMessage(std::span<const u8> packet, ResetMessage* message)
{
  using M = ResetMessage;
  using Entry = ResetMessage::PlayerEntry;
  BinarySpanReader reader;
  MessageHeader header;
  if (!BeginDecode<M>(packet, &reader, &header))
    return false;
  message->cookie = Read<u32>(reader, M::COOKIE_OFFSET);
  message->num_players = Read<s32>(reader, M::NUM_PLAYERS_OFFSET);
  // Runs over the fixed slots; the received num_players is only handed to the caller and bounds
  // nothing here.
  for (u32 i = 0; i < MAX_PLAYERS; i++)
  {
    Entry& entry = message->entries[i];
    const u32 base = M::ENTRIES_OFFSET + i * Entry::SIZE;
    entry.address_host = Read<u32>(reader, base + Entry::ADDRESS_HOST_OFFSET);
    entry.address_port = Read<u16>(reader, base + Entry::ADDRESS_PORT_OFFSET);
    entry.controller_port = Read<s16>(reader, base + Entry::CONTROLLER_PORT_OFFSET);
    entry.nickname = ReadNameField(reader, base + Entry::NICKNAME_OFFSET);
  }
  message->state_size = Read<u32>(reader, M::STATE_SIZE_OFFSET);
  // The cursor now stands at 564, so the claim is compared with the bytes that really follow: a
  // 1000-byte packet has room for at most 436 bytes of state.
  if (!reader.CheckRemaining(message->state_size))
    return false;
  message->state = reader.GetRemainingSpan(message->state_size);
  return true;
}

std::vector<u8> EncodeMessage(const ChatMessage& message)
{
  BinarySpanWriter writer;
  std::vector<u8> data = NewMessage(ChatMessage::TYPE, ChatMessage::SIZE + message.text.size(), &writer);
  WriteBytes(writer, ChatMessage::TEXT_OFFSET, TextBytes(message.text));
  return data;
}

bool DecodeMessage(std::span<const u8> packet, ChatMessage* message)
{
  BinarySpanReader reader;
  MessageHeader header;
  if (!BeginDecode<ChatMessage>(packet, &reader, &header) || header.size > packet.size())
    return false;
  // The length comes from the size field, so a size of 13 gives 5 bytes of text and later bytes
  // are ignored. BeginDecode has made sure that the size is at least 8, so the subtraction cannot
  // wrap.
  message->text = std::string_view(reinterpret_cast<const char*>(packet.data() + ChatMessage::TEXT_OFFSET),
                                   header.size - ChatMessage::SIZE);
  return true;
}

template<typename M>
std::vector<u8> EncodeMessage(const M& message)
{
  BinarySpanWriter writer;
  std::vector<u8> data = NewMessage(M::TYPE, M::SIZE, &writer);
  // Fields deduces a const message here and a mutable one in DecodeMessage, which is how one list
  // serves both directions.
  M::Fields(message, [&writer](u32 offset, const auto& field) { WriteField(writer, offset, field); });
  // Catches a Fields list that ends too early, which the offset checks cannot see. With an empty
  // list the cursor stays at 8, the SIZE of such a message.
  DebugAssert(writer.GetPosition() == M::SIZE);
  return data;
}

template<typename M>
bool DecodeMessage(std::span<const u8> packet, M* message)
{
  BinarySpanReader reader;
  MessageHeader header;
  if (!BeginDecode<M>(packet, &reader, &header))
    return false;
  // BeginDecode has already found M::SIZE bytes in the packet, so these reads need no length
  // checks of their own.
  M::Fields(*message, [&reader](u32 offset, auto& field) { ReadField(reader, offset, &field); });
  return true;
}

// The header only declares the templates, so a fixed-size message needs its instantiation here;
// without it, code that uses the message compiles but does not link.
#define FIXED_SIZE_MESSAGE(M)                                                                                          \
  template std::vector<u8> EncodeMessage(const M& message);                                                            \
  template bool DecodeMessage(std::span<const u8> packet, M* message)

FIXED_SIZE_MESSAGE(JoinResponseMessage);
FIXED_SIZE_MESSAGE(PreResetMessage);
FIXED_SIZE_MESSAGE(ResumeSessionMessage);
FIXED_SIZE_MESSAGE(PlayerJoinedMessage);
FIXED_SIZE_MESSAGE(DropPlayerMessage);
FIXED_SIZE_MESSAGE(CloseSessionMessage);
FIXED_SIZE_MESSAGE(JoinRequestMessage);
FIXED_SIZE_MESSAGE(ResetCompleteMessage);
FIXED_SIZE_MESSAGE(ResetRequestMessage);

#undef FIXED_SIZE_MESSAGE

} // namespace Netplay
