/*
 * Checks the netplay message codec against byte layouts written out by hand. Rows() pairs each
 * message with its expected bytes; MakeRow encodes the message at once and keeps a function that
 * decodes and encodes again, so one loop can treat different message types alike. The remaining
 * tests take good packets from those rows and patch single fields to reach the size and length
 * checks. Rows 0, 1, 3 and 11 are picked by number, so the order in Rows() matters.
 */
#include "core/services/netplay_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<u8>;

// The expected bytes, put at the offsets of the wire layout by hand.
struct Layout
{
  Bytes b;

  // The size written into the header and the number of bytes allocated are given separately. Bytes
  // that no later call sets stay zero, so the comparison also covers padding and the unused rest
  // of text fields.
  Layout(u32 type, u32 size, size_t length) : b(length, 0)
  {
    U32(0, type);
    U32(4, size);
  }
  // Low byte first. The offset is not checked here, so it must lie within the length given to the
  // constructor.
  Layout& U16(size_t offset, u16 v)
  {
    b[offset] = static_cast<u8>(v);
    b[offset + 1] = static_cast<u8>(v >> 8);
    return *this;
  }
  // Low byte first as well: 0x0100007F becomes 7F 00 00 01.
  Layout& U32(size_t offset, u32 v)
  {
    for (size_t i = 0; i < 4; i++)
      b[offset + i] = static_cast<u8>(v >> (i * 8));
    return *this;
  }
  Layout& U64(size_t offset, u64 v)
  {
    U32(offset, static_cast<u32>(v));
    return U32(offset + 4, static_cast<u32>(v >> 32));
  }
  // Copies the characters without a terminator; the zeros after a short name come from the
  // constructor's fill.
  Layout& Text(size_t offset, std::string_view text)
  {
    std::memcpy(b.data() + offset, text.data(), text.size());
    return *this;
  }
};

// One message: what the codec makes of it, what the layout says it must be, and the message decoded and encoded
// again (nothing when it does not decode).
struct Row
{
  const char* name;
  Bytes encoded;
  Bytes expected;
  // Hides the message type, so that rows of different types fit in one vector.
  std::function<std::optional<Bytes>(std::span<const u8>)> reencode;
};

// The message is encoded here, while it and whatever it refers to are alive; the row then owns
// both byte vectors.
template<typename M>
Row MakeRow(const char* name, const M& message, const Layout& expected)
{
  return Row{name, Netplay::EncodeMessage(message), expected.b,
             [](std::span<const u8> packet) -> std::optional<Bytes>
             {
               M decoded;
               if (!Netplay::DecodeMessage(packet, &decoded))
                 return std::nullopt;
               // A decoded message may hold views into the packet, as the chat text does, so it is
               // encoded again before the packet can go.
               return Netplay::EncodeMessage(decoded);
             }};
}

// The six bytes of payload in the Reset row, which bring that packet to 564 + 6 = 570 bytes.
const u8 STATE[] = {0x28, 0xB5, 0x2F, 0xFD, 0x01, 0x02};

// The position of a row is not its type: Chat is row 11 but has type 12. Add new cases at the end,
// or the indices used by the tests point at other messages.
std::vector<Row> Rows()
{
  std::vector<Row> rows;

  Netplay::ConnectResponseMessage connect;
  connect.protocol_version = 3;
  connect.state_version = 93;
  connect.num_players = 2;
  connect.max_players = 4;
  connect.game_hash = 0x0123456789ABCDEFull;
  // Sixteen different bytes, 0xA0 to 0xAF, so that a shifted or reordered hash shows.
  for (u8 i = 0; i < 16; i++)
    connect.bios_hash[i] = static_cast<u8>(0xA0 + i);
  connect.serial = "SLUS-00001";
  connect.title = "Game";
  connect.settings = "GPU/WidescreenHack=true\n";
  // 60 fixed bytes, then the serial (10), the title (4) and the settings (24), 98 in all.
  Layout connect_bytes(0, 60 + 10 + 4 + 24, 60 + 10 + 4 + 24);
  // The three text lengths stand at 32, 36 and 40. The texts follow the fixed part without
  // terminators, each starting where the one before ends: 60, 60 + 10 = 70, 70 + 4 = 74.
  connect_bytes.U32(8, 3).U32(12, 93).U32(16, 2).U32(20, 4).U64(24, 0x0123456789ABCDEFull).U32(32, 10).U32(36, 4);
  connect_bytes.U32(40, 24).Text(60, "SLUS-00001").Text(70, "Game").Text(74, "GPU/WidescreenHack=true\n");
  for (u8 i = 0; i < 16; i++)
    connect_bytes.b[44 + i] = static_cast<u8>(0xA0 + i);
  rows.push_back(MakeRow("ConnectResponse", connect, connect_bytes));

  // A player id of -1 travels as 0xFFFFFFFF.
  rows.push_back(MakeRow("JoinResponse",
                         Netplay::JoinResponseMessage{.result = Netplay::JoinResult::Declined, .player_id = -1},
                         Layout(1, 16, 16).U32(8, 5).U32(12, 0xFFFFFFFFu)));
  rows.push_back(MakeRow("PreReset", Netplay::PreResetMessage{}, Layout(2, 8, 8)));

  Netplay::ResetMessage reset;
  reset.cookie = 7;
  reset.num_players = 2;
  // Slots 0 and 2 are filled and slot 1 is left out, which shows that entries keep their slot and
  // are not packed together.
  reset.entries[0] = {.address_host = 0x0100007F, .address_port = 0x1234, .controller_port = 0, .nickname = "Host"};
  reset.entries[2] = {.address_host = 0, .address_port = 31000, .controller_port = 1, .nickname = "Two"};
  reset.state = STATE;
  // 16 bytes up to the entries, four entries of 136 bytes and the state size at 560 make the 564
  // fixed bytes.
  Layout reset_bytes(3, 564 + sizeof(STATE), 564 + sizeof(STATE));
  reset_bytes.U32(8, 7).U32(12, 2);
  // An entry is the address (4), its port (2), the controller port (2) and the name (128).
  reset_bytes.U32(16, 0x0100007F).U16(20, 0x1234).U16(22, 0).Text(24, "Host");
  // An entry nobody filled is not all zero: its controller port is -1, written as 0xFFFF.
  reset_bytes.U16(16 + 136 + 6, 0xFFFF);
  reset_bytes.U32(16 + 272, 0).U16(16 + 272 + 4, 31000).U16(16 + 272 + 6, 1).Text(16 + 272 + 8, "Two");
  reset_bytes.U16(16 + 408 + 6, 0xFFFF);
  reset_bytes.U32(560, sizeof(STATE)).Text(564, std::string_view(reinterpret_cast<const char*>(STATE), sizeof(STATE)));
  rows.push_back(MakeRow("Reset", reset, reset_bytes));

  rows.push_back(MakeRow("ResumeSession", Netplay::ResumeSessionMessage{}, Layout(4, 8, 8)));
  rows.push_back(MakeRow("PlayerJoined", Netplay::PlayerJoinedMessage{.player_id = 3}, Layout(5, 12, 12).U32(8, 3)));
  rows.push_back(
      MakeRow("DropPlayer",
              Netplay::DropPlayerMessage{.reason = Netplay::DropPlayerReason::DisconnectedFromHost, .player_id = 2},
              Layout(6, 16, 16).U32(8, 1).U32(12, 2)));
  rows.push_back(MakeRow("CloseSession", Netplay::CloseSessionMessage{.reason = Netplay::CloseReason::HostShutdown},
                         Layout(7, 12, 12).U32(8, 1)));
  rows.push_back(MakeRow(
      "JoinRequest",
      Netplay::JoinRequestMessage{
          .mode = Netplay::JoinMode::Spectator, .requested_player_id = -1, .nickname = "Nick", .password = "secret"},
      Layout(8, 272, 272).U32(8, 1).U32(12, 0xFFFFFFFFu).Text(16, "Nick").Text(144, "secret")));
  rows.push_back(MakeRow("ResetComplete", Netplay::ResetCompleteMessage{.cookie = 0xDEADBEEF},
                         Layout(9, 12, 12).U32(8, 0xDEADBEEF)));
  rows.push_back(
      MakeRow("ResetRequest",
              Netplay::ResetRequestMessage{.reason = Netplay::ResetRequestReason::ConnectionLost, .player_id = 1},
              Layout(10, 16, 16).U32(8, 0).U32(12, 1)));
  // Chat has no length field of its own; the header's size, 8 + 5 = 13, tells where the text ends.
  rows.push_back(MakeRow("Chat", Netplay::ChatMessage{.text = "hello"}, Layout(12, 13, 13).Text(8, "hello")));
  rows.push_back(MakeRow("EmptyChat", Netplay::ChatMessage{}, Layout(12, 8, 8)));
  return rows;
}

TEST(NetplayMessagesTest, EachMessageEncodesToItsWireLayoutAndDecodesBack)
{
  for (const Row& row : Rows())
  {
    EXPECT_EQ(row.encoded, row.expected) << row.name;
    // A packet that does not decode gives nullopt, which differs from the wrapped bytes and fails
    // here too.
    EXPECT_EQ(row.reencode(row.encoded), std::optional<Bytes>(row.encoded)) << row.name;
  }
}

TEST(NetplayMessagesTest, DecodedFieldsAreTheEncodedOnes)
{
  // Copied out of the temporary vector, so that the packet lives as long as the message decoded
  // from it.
  const Row connect = Rows()[0];
  Netplay::ConnectResponseMessage c;
  ASSERT_TRUE(Netplay::DecodeMessage(connect.encoded, &c));
  EXPECT_EQ(c.protocol_version, 3u);
  EXPECT_EQ(c.state_version, 93u);
  EXPECT_EQ(c.game_hash, 0x0123456789ABCDEFull);
  EXPECT_EQ(c.bios_hash[15], 0xAF);
  EXPECT_EQ(c.serial, "SLUS-00001");
  EXPECT_EQ(c.title, "Game");
  EXPECT_EQ(c.settings, "GPU/WidescreenHack=true\n");

  const Row reset = Rows()[3];
  Netplay::ResetMessage r;
  ASSERT_TRUE(Netplay::DecodeMessage(reset.encoded, &r));
  EXPECT_EQ(r.cookie, 7u);
  EXPECT_EQ(r.entries[0].nickname, "Host");
  EXPECT_EQ(r.entries[0].address_port, 0x1234);
  EXPECT_EQ(r.entries[1].controller_port, -1);
  EXPECT_EQ(r.entries[2].address_port, 31000);
  ASSERT_EQ(r.state.size(), sizeof(STATE));
  EXPECT_EQ(std::memcmp(r.state.data(), STATE, sizeof(STATE)), 0);

  Netplay::JoinResponseMessage j;
  // This packet is gone after the statement, which is enough for the two plain numbers read below.
  ASSERT_TRUE(Netplay::DecodeMessage(Rows()[1].encoded, &j));
  EXPECT_EQ(j.result, Netplay::JoinResult::Declined);
  EXPECT_EQ(j.player_id, -1);
}

TEST(NetplayMessagesTest, NameFieldsKeep127BytesAndReadUpToTheirFirstZero)
{
  const std::string long_name(200, 'n');
  const Bytes request = Netplay::EncodeMessage(Netplay::JoinRequestMessage{.nickname = long_name, .password = "pw"});
  // The nickname field covers bytes 16 to 143; the encoder keeps its last byte zero, so 200
  // characters are cut to 127.
  EXPECT_EQ(request[16 + 126], 'n');
  EXPECT_EQ(request[16 + 127], 0);
  Netplay::JoinRequestMessage decoded;
  ASSERT_TRUE(Netplay::DecodeMessage(request, &decoded));
  EXPECT_EQ(decoded.nickname, std::string(127, 'n'));
  EXPECT_EQ(decoded.password, "pw");

  // A peer may fill all 128 bytes: the name then has no terminator.
  Bytes reset = Netplay::EncodeMessage(Netplay::ResetMessage{});
  // Entry 0 starts at 16 and its name 8 bytes later, so this fills 24 to 151, right up to entry 1.
  std::memset(reset.data() + 16 + 8, 'x', 128);
  Netplay::ResetMessage r;
  ASSERT_TRUE(Netplay::DecodeMessage(reset, &r));
  EXPECT_EQ(r.entries[0].nickname, std::string(128, 'x'));
  EXPECT_EQ(r.entries[1].nickname, "");
}

TEST(NetplayMessagesTest, LeastSizesPerType)
{
  // Types 0 to 13; the join request (8) only ever comes first from an unknown connection, and 11 and 13 are no
  // messages.
  const u32 expected[] = {60, 16, 8, 564, 8, 12, 16, 12, 0, 12, 16, 0, 8, 0};
  // The index is the type. 564, for example, is a Reset with an empty state.
  for (u32 type = 0; type < std::size(expected); type++)
    EXPECT_EQ(Netplay::GetMinimumMessageSize(type), expected[type]) << type;
  EXPECT_EQ(Netplay::GetMinimumMessageSize(0xFFFFFFFFu), 0u);
}

// Works on its own copy, so the caller's packet stays whole and calls can be nested to patch two
// fields.
Bytes WithU32(Bytes b, size_t offset, u32 v)
{
  for (size_t i = 0; i < 4; i++)
    b[offset + i] = static_cast<u8>(v >> (i * 8));
  return b;
}

TEST(NetplayMessagesTest, MalformedPacketsDoNotDecode)
{
  for (const Row& row : Rows())
  {
    const u32 size = static_cast<u32>(row.encoded.size());
    // The first byte is enough for the type, as the types in the rows are below 256 and stored low
    // byte first.
    const u32 least = Netplay::GetMinimumMessageSize(row.encoded[0]);
    // The join request has no least size in that table, so its whole 272 bytes count as fixed.
    const u32 fixed = least ? least : size;
    struct Case
    {
      const char* what;
      Bytes packet;
    };
    // The first and last cases lack bytes, while the second has them all and only claims too few,
    // such as 59 for ConnectResponse.
    const Case cases[] = {
        {"one byte short of the fixed part", Bytes(row.encoded.begin(), row.encoded.begin() + fixed - 1)},
        {"the size field short of the fixed part", WithU32(row.encoded, 4, fixed - 1)},
        {"another type", WithU32(row.encoded, 0, row.encoded[0] == 11 ? 13 : 11)},
        {"only a header", Bytes(row.encoded.begin(), row.encoded.begin() + 8)},
    };
    for (const Case& c : cases)
    {
      if (c.packet == row.encoded)
        continue; // a header-only message is whole with its header
      EXPECT_EQ(row.reencode(c.packet), std::nullopt) << row.name << ": " << c.what;
    }
  }

  Netplay::MessageHeader header;
  EXPECT_FALSE(Netplay::MessageHeader::Decode(Bytes(7, 0), &header));
  // The header decodes even though it claims 9 bytes and only 8 are there; comparing the two is
  // not its task.
  ASSERT_TRUE(Netplay::MessageHeader::Decode(WithU32(Bytes(8, 0), 4, 9), &header));
  EXPECT_EQ(header.type, 0u);
  EXPECT_EQ(header.size, 9u);
}

TEST(NetplayMessagesTest, VariablePartsMustLieWithinThePacket)
{
  const std::vector<Row> rows = Rows();
  const Bytes& connect = rows[0].encoded;
  const Bytes& reset = rows[3].encoded;
  const Bytes& chat = rows[11].encoded;
  // Guards the index above: a row added further up would put another message here.
  ASSERT_STREQ(rows[11].name, "Chat");

  Netplay::ConnectResponseMessage c;
  // The settings text one byte past the packet, then one byte past the size field of a longer packet.
  EXPECT_FALSE(Netplay::DecodeMessage(WithU32(connect, 40, 25), &c));
  Bytes longer = connect;
  longer.push_back(0);
  EXPECT_FALSE(Netplay::DecodeMessage(WithU32(longer, 40, 25), &c));
  // With the size raised to 99, 74 + 25 fits exactly and the added zero becomes part of the
  // settings.
  EXPECT_TRUE(Netplay::DecodeMessage(WithU32(WithU32(longer, 40, 25), 4, 99), &c));
  // Lengths whose sum passes 4 GiB.
  EXPECT_FALSE(Netplay::DecodeMessage(WithU32(WithU32(connect, 32, 0xFFFFFFFFu), 36, 2), &c));

  Netplay::ResetMessage r;
  EXPECT_FALSE(Netplay::DecodeMessage(WithU32(reset, 560, sizeof(STATE) + 1), &r));
  // The claimed size is filled in even though decoding failed.
  EXPECT_EQ(r.state_size, sizeof(STATE) + 1);
  EXPECT_FALSE(Netplay::DecodeMessage(WithU32(reset, 560, 0xFFFFFFFFu), &r));

  Netplay::ChatMessage m;
  EXPECT_FALSE(Netplay::DecodeMessage(WithU32(chat, 4, 14), &m));
  // The text is a view into the packet.
  const Bytes shorter = WithU32(chat, 4, 10);
  // The size field may be smaller than the packet: 10 leaves two bytes of text, and the other
  // three are ignored.
  ASSERT_TRUE(Netplay::DecodeMessage(shorter, &m));
  EXPECT_EQ(m.text, "he");
}

} // namespace
