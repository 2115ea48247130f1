// The peer protocol over a captured send path and a stepped clock: the wire form of input messages, sequencing,
// the handshake, acknowledgements, and messages that are malformed or forged.
#include "ggpo-x/network/udp_proto.h"

#include "ggpo-x/bitvector.h"
#include "ggpo-x/platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

// The clock hook is a plain function without a context, so the time it returns has to live outside
// the fixture. Tests move it by hand, which makes the timeouts exact to the millisecond.
u32 s_now = 0;
u32 Now()
{
  return s_now;
}

struct Packet
{
  ENetPeer* to;
  std::vector<u8> bytes;
};

// Two connections; each one's peer pointer is only a tag naming the other.
class UdpProtoTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    s_now = 1000;
    GGPOSetClock(&Now);
    UdpProtocol::SetSendHook(&Capture, this);
  }

  // The hook and the clock are set through static calls and outlive a test, so both are cleared
  // before the fixture that the hook points at is destroyed.
  void TearDown() override
  {
    UdpProtocol::SetSendHook(nullptr, nullptr);
    GGPOSetClock(nullptr);
  }

  // The bytes are copied because the tests look at them, or deliver them, after the send has
  // returned.
  static void Capture(void* context, ENetPeer* peer, const u8* data, int len)
  {
    static_cast<UdpProtoTest*>(context)->sent.push_back({peer, std::vector<u8>(data, data + len)});
  }

  // The pointer is not a real ENetPeer and must not be used as one. With a.Init(TagOf(b)),
  // whatever a sends is captured with b's address, which Pump casts back to call b.OnMsg.
  ENetPeer* TagOf(const UdpProtocol& p) { return reinterpret_cast<ENetPeer*>(const_cast<UdpProtocol*>(&p)); }

  // Delivers every captured packet to its connection, until none is left.
  void Pump()
  {
    while (!sent.empty())
    {
      // The packet is copied and removed before delivery because OnMsg may send an answer, and
      // that appends to the same vector. Taking from the front keeps the packets in the order they
      // were sent.
      Packet p = sent.front();
      sent.erase(sent.begin());
      reinterpret_cast<UdpProtocol*>(p.to)->OnMsg(p.bytes.data(), static_cast<int>(p.bytes.size()));
    }
  }

  // Runs the whole handshake and throws its events away, so a test starts with both sides running,
  // no captured packets and no queued events. Only a's queue number can be chosen, which is how a
  // test makes a's link a spectator's.
  void Connect(int queue_a = 0)
  {
    a.Init(TagOf(b), queue_a, status_a, input_size);
    b.Init(TagOf(a), 0, status_b, input_size);
    a.Synchronize();
    b.Synchronize();
    Pump();
    ASSERT_EQ(a.GetState(), UdpProtocol::Running);
    ASSERT_EQ(b.GetState(), UdpProtocol::Running);
    Drain(a);
    Drain(b);
  }

  static std::vector<UdpProtocol::Event> Drain(UdpProtocol& p)
  {
    std::vector<UdpProtocol::Event> events;
    UdpProtocol::Event e;
    while (p.GetEvent(e))
      events.push_back(e);
    return events;
  }

  static GameInput Input(int frame, u8 b0, u32 checksum = 0)
  {
    const u8 bytes[2] = {b0, 0};
    GameInput input;
    input.init(frame, bytes, 2);
    input.checksum = checksum;
    return input;
  }

  // Encode is given no buffer size, so the vector starts at the largest message and is then cut to
  // the length returned. The caller picks the magic and sequence number, which lets a test speak
  // as either side, as a stranger, or out of order.
  std::vector<u8> Encode(UdpMsg& msg, u16 magic, u16 seq)
  {
    msg.hdr.magic = magic;
    msg.hdr.sequence_number = seq;
    std::vector<u8> bytes(UdpMsg::MAX_SIZE);
    bytes.resize(static_cast<size_t>(msg.Encode(bytes.data())));
    return bytes;
  }

  // Whether the receiver took the bytes for a well-formed message.
  bool Deliver(UdpProtocol& to, const std::vector<u8>& bytes)
  {
    return to.OnMsg(bytes.data(), static_cast<int>(bytes.size()));
  }

  // Connect hands this to both sides, so a test that wants another size must set it first.
  int input_size = 2;
  // Each connection keeps a pointer to its own array, so a change made after Connect shows up in
  // the next input message.
  UdpMsg::connect_status status_a[UdpMsg::UDP_MSG_MAX_PLAYERS];
  UdpMsg::connect_status status_b[UdpMsg::UDP_MSG_MAX_PLAYERS];
  UdpProtocol a;
  UdpProtocol b;
  std::vector<Packet> sent;
};

TEST_F(UdpProtoTest, InputMessageWireBytes)
{
  Connect();
  status_a[1].set_last_frame(7);
  status_a[2].set_disconnected(true);
  // Nothing is acknowledged, so each message repeats all pending inputs and the last one carries
  // frames 10 to 12. Frames 10 and 11 equal the zero base and take one closing 0 bit each. Frame
  // 12 sets bit 3: a 1 for a change, a 1 for its new value, the number in 16 bits and a closing 0.
  // That is 1 + 1 + 19 = 21 bits.
  a.SendInput(Input(10, 0x00, 0xA));
  a.SendInput(Input(11, 0x00, 0xB));
  a.SendInput(Input(12, 0x08, 0xC));

  const std::vector<u8>& bytes = sent.back().bytes;
  const u16 magic = a.Magic();
  // A status word is the last frame shifted left by one, with the disconnected flag in bit 0:
  // frame 7 gives 0x0E, the initial -1 gives 0xFFFFFFFE, and -1 with the flag set gives
  // 0xFFFFFFFF.
  const std::vector<u8> expected = {
      static_cast<u8>(magic),
      static_cast<u8>(magic >> 8),
      4,
      0, // magic, sequence 4 (after the sync request/reply)
      3, // Input
      0xFE,
      0xFF,
      0xFF,
      0xFF,
      0x0E,
      0,
      0,
      0,
      0xFF,
      0xFF,
      0xFF,
      0xFF,
      0xFE,
      0xFF,
      0xFF,
      0xFF, // connect status
      10,
      0,
      0,
      0, // start frame
      0xFF,
      0xFF,
      0xFF,
      0xFF, // ack frame -1
      21,
      0, // bits: 0 | 0 | 1 1 (3 in 16 bits) 0
      0xC,
      0,
      0,
      0, // frame 12's checksum
      2, // input size
      0x3C,
      0x00,
      0x00,
  };
  EXPECT_EQ(bytes, expected);
}

TEST_F(UdpProtoTest, ReceiverSkipsFramesItHasAndQueuesOnlyTheNewOne)
{
  Connect();
  a.SendInput(Input(10, 0x00, 0xA));
  a.SendInput(Input(11, 0x00, 0xB));
  Pump(); // b now has 11; a has b's acks only through b's next input message, which is never sent
  ASSERT_EQ(b.LastReceivedInput().frame, 11);
  Drain(b);
  sent.clear();

  // This message again starts at frame 10, so b has to step over two frames it already holds
  // before it reaches 12.
  a.SendInput(Input(12, 0x08, 0xC));
  ASSERT_EQ(sent.size(), 1u);
  Pump();
  const std::vector<UdpProtocol::Event> events = Drain(b);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, UdpProtocol::Event::Input);
  EXPECT_EQ(events[0].input.frame, 12);
  EXPECT_EQ(events[0].input.bits[0], 0x08);
  EXPECT_EQ(events[0].input.checksum, 0xCu);
}

TEST_F(UdpProtoTest, MalformedInputMessagesChangeNothing)
{
  Connect();
  a.SendInput(Input(10, 0x00));
  a.SendInput(Input(11, 0x00));
  Pump();
  Drain(b);
  sent.clear();
  a.SendInput(Input(12, 0x08));
  const std::vector<u8> good = sent.back().bytes;
  sent.clear();

  struct Case
  {
    const char* name;
    int offset;
    u8 value;
  };
  // The offsets follow the wire layout: the bit count is at 29, the input size at 35 and the bit
  // stream at 36. Two-byte inputs have bits 0 to 15, so 16 is the first number out of range. A
  // count of 20 drops the closing bit, and 10 ends inside the bit number.
  const Case cases[] = {
      {"input size 0", 35, 0},
      {"input size 73", 35, 73},
      {"input size 1 in a session of 2", 35, 1},
      {"input size 3 in a session of 2", 35, 3},
      {"bit number 16 with 2-byte inputs", 36 + 0, 0x3C}, // patched below: nibble 3 -> 16
      {"cut record (20 of 21 bits)", 29, 20},
      {"cut change (10 bits)", 29, 10},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<u8> bad = good;
    bad[static_cast<size_t>(c.offset)] = c.value;
    if (std::strncmp(c.name, "bit number", 10) == 0)
    {
      // Bits 4..19 hold the bit number: 3 becomes 16 (bit 8 of the number is stream bit 8).
      bad[36] = 0x0C;
      bad[37] = 0x01;
    }
    const GameInput before = b.LastReceivedInput();
    EXPECT_FALSE(Deliver(b, bad));
    EXPECT_TRUE(Drain(b).empty());
    EXPECT_TRUE(b.LastReceivedInput().equal(before));
    EXPECT_EQ(a.PendingOutputSize(), 3);
  }
  // Cut short, the message is malformed too; under another session's magic it is foreign, which is no fault.
  EXPECT_FALSE(Deliver(b, std::vector<u8>(good.begin(), good.begin() + 20)));
  EXPECT_FALSE(Deliver(b, std::vector<u8>(good.begin(), good.begin() + 3)));
  std::vector<u8> foreign = good;
  foreign[0] ^= 0x5A;
  EXPECT_TRUE(Deliver(b, foreign));
  EXPECT_TRUE(Drain(b).empty());

  // The intact message still decodes.
  EXPECT_TRUE(Deliver(b, good));
  EXPECT_EQ(Drain(b).size(), 1u);
}

TEST_F(UdpProtoTest, OlderSequenceIsDroppedAndARepeatIsProcessed)
{
  Connect();
  const u16 magic = a.Magic();
  auto report = [&](u16 seq, u8 advantage)
  {
    UdpMsg msg(UdpMsg::QualityReport);
    msg.quality_report.frame_advantage = static_cast<s8>(advantage);
    msg.quality_report.ping = 1;
    return Encode(msg, magic, seq);
  };
  // The advantage travels as signed tenths of a frame: 0x0A is 1.0 and 0xF6 is -1.0. Had sequence
  // 5 been taken after 6, the value would be 2.0.
  Deliver(b, report(6, 0x0A));
  EXPECT_FLOAT_EQ(b.RemoteFrameAdvantage(), 1.0f);
  Deliver(b, report(5, 0x14));
  EXPECT_FLOAT_EQ(b.RemoteFrameAdvantage(), 1.0f);
  Deliver(b, report(6, 0xF6));
  EXPECT_FLOAT_EQ(b.RemoteFrameAdvantage(), -1.0f);
  // Unknown magic is ignored too.
  Deliver(b,
          [&]
          {
            UdpMsg msg(UdpMsg::QualityReport);
            msg.quality_report.frame_advantage = 0x32;
            // Sequence 7 is newer than the last one taken, so only the magic can be the reason for
            // the drop.
            return Encode(msg, static_cast<u16>(magic + 1), 7);
          }());
  EXPECT_FLOAT_EQ(b.RemoteFrameAdvantage(), -1.0f);
}

TEST_F(UdpProtoTest, StaleSyncReplyKeepsSyncingAndTheRequestRepeatsAfter500ms)
{
  a.Init(TagOf(b), 0, status_a, input_size);
  a.Synchronize();
  ASSERT_EQ(sent.size(), 1u);
  UdpMsg request;
  ASSERT_TRUE(request.DecodeHeader(sent[0].bytes.data(), 13));
  ASSERT_TRUE(request.DecodeBody(sent[0].bytes.data(), 13));
  sent.clear();

  UdpMsg reply(UdpMsg::SyncReply);
  // One flipped bit is enough to make the reply answer a request that a did not send.
  reply.sync_reply.random_reply = request.sync_request.random_request ^ 1u;
  Deliver(a, Encode(reply, 0x1234, 0));
  EXPECT_EQ(a.GetState(), UdpProtocol::Syncing);
  EXPECT_TRUE(Drain(a).empty());

  // The interval has to be exceeded, not just reached: nothing goes out at 500 ms, and the request
  // is repeated at 501.
  s_now += 500;
  a.NetworkIdle();
  EXPECT_TRUE(sent.empty());
  s_now += 1;
  a.NetworkIdle();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes[4], UdpMsg::SyncRequest);
}

// The real clock counts from its first reading, so a process's first request goes out at time 0.
TEST_F(UdpProtoTest, ALostFirstRequestIsRepeatedAfter500msWhateverTheClockReadAtTheStart)
{
  // Starting at 0 would expose a resend timer that takes a send time of 0 to mean that nothing was
  // sent yet.
  for (const u32 start : {0u, 1000u})
  {
    SCOPED_TRACE(start);
    s_now = start;
    UdpProtocol fresh;
    fresh.Init(TagOf(b), 0, status_a, input_size);
    fresh.Synchronize();
    ASSERT_EQ(sent.size(), 1u);
    sent.clear();

    s_now = start + 500;
    fresh.NetworkIdle();
    EXPECT_TRUE(sent.empty());
    s_now = start + 501;
    fresh.NetworkIdle();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes[4], UdpMsg::SyncRequest);
    sent.clear();
  }
}

TEST_F(UdpProtoTest, AckRemovesPendingInputsBelowItAndMovesTheDeltaBase)
{
  Connect();
  for (int frame = 15; frame <= 25; frame++)
    a.SendInput(Input(frame, static_cast<u8>(frame)));
  EXPECT_EQ(a.PendingOutputSize(), 11);
  sent.clear();

  UdpMsg ack(UdpMsg::InputAck);
  // An acknowledgement names the next frame wanted, so 20 removes 15 to 19, keeps the six frames
  // 20 to 25, and makes 19 the base for the next delta. Sequence 1 repeats that of b's sync reply,
  // and repeats are processed.
  ack.input_ack.ack_frame = 20;
  Deliver(a, Encode(ack, b.Magic(), 1));
  EXPECT_EQ(a.PendingOutputSize(), 6);
  EXPECT_EQ(a.LastAckedInput().frame, 19);

  // The next message starts at 20, coded against 19: 19 = 0b10011, 20 = 0b10100 differ in bits 0, 1 and 2.
  a.SendInput(Input(26, 26));
  UdpMsg msg;
  const std::vector<u8>& bytes = sent.back().bytes;
  ASSERT_TRUE(msg.DecodeHeader(bytes.data(), static_cast<int>(bytes.size())));
  ASSERT_TRUE(msg.DecodeBody(bytes.data(), static_cast<int>(bytes.size())));
  EXPECT_EQ(msg.input.start_frame, 20u);
  u8* stream = msg.input.bits;
  int offset = 0;
  std::vector<int> changed;
  // Each change is a 1, the new bit value and a 16-bit number. The loop ends at the first closing
  // 0, so it reads the record of frame 20 alone.
  while (BitVector_ReadBit(stream, &offset))
  {
    BitVector_ReadBit(stream, &offset);
    changed.push_back(BitVector_ReadNibblet(stream, &offset));
  }
  EXPECT_EQ(changed, (std::vector<int>{0, 1, 2}));
}

TEST_F(UdpProtoTest, SpectatorIsDroppedAt63UnacknowledgedInputs)
{
  Connect(UdpProtocol::SPECTATOR_QUEUE_BASE);
  for (int frame = 0; frame < 63; frame++)
    a.SendInput(Input(frame, 1));
  EXPECT_EQ(a.GetState(), UdpProtocol::Running);
  EXPECT_EQ(a.PendingOutputSize(), 63);
  // The limit is checked when an input is added: 63 may wait, and the 64th ends the link at once,
  // without waiting for a timeout or a NetworkIdle call.
  a.SendInput(Input(63, 1));
  EXPECT_EQ(a.GetState(), UdpProtocol::Disconnected);
  EXPECT_FALSE(a.HasPeer());
}

TEST_F(UdpProtoTest, ForgedInputMessagesAreDroppedAtOnce)
{
  Connect();
  a.SendInput(Input(0, 1));
  Pump();
  Drain(b);
  ASSERT_EQ(b.LastReceivedInput().frame, 0);

  UdpMsg far(UdpMsg::Input);
  // Sequence 100 is newer than anything b has seen, so the message cannot be dropped for its age.
  // Its single 0 bit stands for one unchanged frame, far beyond frame 0.
  far.input.start_frame = 0x7FFFFFF0u;
  far.input.input_size = 2;
  far.input.num_bits = 1;
  Deliver(b, Encode(far, a.Magic(), 100));

  UdpMsg many(UdpMsg::Input);
  // This one follows directly on frame 0 and stays below the 4096-bit limit, so neither a gap nor
  // its length in bits rules it out. Not even its first frames may be taken.
  many.input.start_frame = 1;
  many.input.input_size = 2;
  many.input.num_bits = 4000; // 4,000 unchanged frames
  Deliver(b, Encode(many, a.Magic(), 101));

  EXPECT_TRUE(Drain(b).empty());
  EXPECT_EQ(b.LastReceivedInput().frame, 0);

  // A first message far from the start of the game is refused too.
  UdpProtocol c;
  UdpProtocol d;
  c.Init(TagOf(d), 0, status_a, input_size);
  d.Init(TagOf(c), 0, status_b, input_size);
  c.Synchronize();
  d.Synchronize();
  Pump();
  Drain(d);
  ASSERT_EQ(d.GetState(), UdpProtocol::Running);
  Deliver(d, Encode(far, c.Magic(), 102));
  EXPECT_TRUE(Drain(d).empty());
  EXPECT_EQ(d.LastReceivedInput().frame, -1);
}

TEST_F(UdpProtoTest, PeerThatNeverAcknowledgesIsDisconnectedAtTheTimeout)
{
  Connect();
  int frame = 0;
  // The clock also moves after the last send of the loop, so the input that fills the output goes
  // out exactly at full_at.
  for (; frame < UdpProtocol::MAX_PENDING_INPUTS - 1; frame++, s_now += 16)
    a.SendInput(Input(frame, static_cast<u8>(frame)));
  EXPECT_TRUE(a.CanQueueInput());
  a.SendInput(Input(frame++, 0));
  const u32 full_at = s_now;
  EXPECT_EQ(a.PendingOutputSize(), UdpProtocol::MAX_PENDING_INPUTS);
  EXPECT_FALSE(a.CanQueueInput());

  // The timeout runs from the moment the output became full. Nothing has arrived since the
  // handshake, so a count from the last message received would have ended the connection before
  // this point.
  s_now = full_at + UdpProtocol::DISCONNECT_TIMEOUT;
  a.NetworkIdle();
  EXPECT_EQ(a.GetState(), UdpProtocol::Running);
  s_now += 1;
  a.NetworkIdle();
  EXPECT_EQ(a.GetState(), UdpProtocol::Disconnected);
  EXPECT_FALSE(a.HasPeer());
}

TEST_F(UdpProtoTest, AnAcknowledgementInTimeKeepsAFullPeerAndAnInputPastTheFullOutputEndsIt)
{
  Connect();
  int frame = 0;
  for (; frame < UdpProtocol::MAX_PENDING_INPUTS; frame++)
    a.SendInput(Input(frame, static_cast<u8>(frame)));
  ASSERT_FALSE(a.CanQueueInput());
  s_now += UdpProtocol::DISCONNECT_TIMEOUT;
  UdpMsg ack(UdpMsg::InputAck);
  // This acknowledges frame 0 alone. One free place is enough to stop the timeout, although the
  // other inputs are still waiting.
  ack.input_ack.ack_frame = 1;
  Deliver(a, Encode(ack, b.Magic(), 1));
  EXPECT_TRUE(a.CanQueueInput());
  s_now += 1;
  a.NetworkIdle();
  EXPECT_EQ(a.GetState(), UdpProtocol::Running);

  // Full again: an input that does not fit could never be sent, as messages carry consecutive frames.
  a.SendInput(Input(frame++, 0));
  ASSERT_FALSE(a.CanQueueInput());
  // The frame before this one took the last place, so this send ends the connection by itself,
  // with no time passing.
  a.SendInput(Input(frame, 0));
  EXPECT_EQ(a.GetState(), UdpProtocol::Disconnected);
}

// 12-byte inputs that flip every bit on every frame: each record is 96 changes of 18 bits and its closing bit, so
// two fit below the 4096 bits a receiver accepts, and 63 of them would run far past the message's bit buffer.
TEST_F(UdpProtoTest, MessagesOfAPeerThatDoesNotAcknowledgeStayBelowTheBitLimit)
{
  input_size = 12;
  Connect();
  const auto input = [](int frame)
  {
    u8 bytes[12];
    // Frame 0 is all ones against the zero base and the frames then alternate, so no record is
    // ever short. The checksum is the frame plus 100, which tells the records apart.
    std::memset(bytes, (frame % 2) ? 0x00 : 0xFF, sizeof(bytes));
    GameInput in;
    in.init(frame, bytes, 12);
    in.checksum = static_cast<u32>(frame) + 100;
    return in;
  };
  for (int frame = 0; frame < UdpProtocol::MAX_PENDING_INPUTS; frame++)
    a.SendInput(input(frame));
  ASSERT_EQ(a.PendingOutputSize(), UdpProtocol::MAX_PENDING_INPUTS);

  for (const Packet& p : sent)
  {
    UdpMsg msg;
    ASSERT_TRUE(msg.DecodeHeader(p.bytes.data(), static_cast<int>(p.bytes.size())));
    ASSERT_TRUE(msg.DecodeBody(p.bytes.data(), static_cast<int>(p.bytes.size())));
    // One record is 96 * 18 + 1 = 1729 bits. Two make 3458, and a third would make 5187, so each
    // message must stop at two however many inputs are pending.
    EXPECT_LT(msg.input.num_bits, UdpMsg::MAX_COMPRESSED_BITS);
  }
  const std::vector<u8> last = sent.back().bytes;
  sent.clear();
  Deliver(b, last);
  const std::vector<UdpProtocol::Event> events = Drain(b);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].input.frame, 1);
  EXPECT_EQ(events[1].input.checksum, 101u); // the newest record's checksum

  // Once the peer acknowledges those two, the next message goes on from frame 2.
  UdpMsg ack(UdpMsg::InputAck);
  ack.input_ack.ack_frame = 2;
  Deliver(a, Encode(ack, b.Magic(), 1));
  // No new input is sent here; the resend has to come from the retry timer, which needs more than
  // its interval to pass.
  s_now += UdpProtocol::RUNNING_RETRY_INTERVAL + 1;
  a.NetworkIdle();
  ASSERT_FALSE(sent.empty());
  UdpMsg next;
  ASSERT_TRUE(next.DecodeHeader(sent[0].bytes.data(), static_cast<int>(sent[0].bytes.size())));
  ASSERT_TRUE(next.DecodeBody(sent[0].bytes.data(), static_cast<int>(sent[0].bytes.size())));
  EXPECT_EQ(next.input.start_frame, 2u);
  EXPECT_EQ(next.input.num_bits, 2 * (96 * 18 + 1));
}

// A 48-byte input (a spectator's four players) whose every bit changes needs 6,913 bits: no message can carry it.
TEST_F(UdpProtoTest, AnInputNoMessageCanCarryEndsTheConnection)
{
  input_size = 48;
  Connect(UdpProtocol::SPECTATOR_QUEUE_BASE);
  u8 bytes[48];
  std::memset(bytes, 0xFF, sizeof(bytes));
  GameInput in;
  in.init(0, bytes, 48);
  in.checksum = 0;
  sent.clear();
  // 384 changes of 18 bits and the closing bit exceed 4096. Later frames cannot be sent without
  // this one, so the connection ends in the same call and sends nothing.
  a.SendInput(in);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(a.GetState(), UdpProtocol::Disconnected);
}

TEST_F(UdpProtoTest, HandshakeRaisesConnectedThenSynchronized)
{
  a.Init(TagOf(b), 0, status_a, input_size);
  b.Init(TagOf(a), 0, status_b, input_size);
  // The delay travels in b's sync request, so it has to be set before Synchronize. a never sets
  // one, and b therefore reads 0.
  b.SetFrameDelay(3);
  a.Synchronize();
  b.Synchronize();
  Pump();
  const std::vector<UdpProtocol::Event> events = Drain(a);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, UdpProtocol::Event::Connected);
  EXPECT_EQ(events[1].type, UdpProtocol::Event::Synchronized);
  EXPECT_EQ(a.RemoteFrameDelay(), 3);
  EXPECT_EQ(b.RemoteFrameDelay(), 0);
}

TEST_F(UdpProtoTest, AnAnnouncedInputDelayPastTheLimitIsTakenAtTheLimit)
{
  a.Init(TagOf(b), 0, status_a, input_size);
  a.SetMaxRemoteFrameDelay(9);
  // Each request replaces the delay taken from the one before, as the closing 0 after 9 shows. All
  // of them carry sequence 0, and a accepts them although it has not called Synchronize itself.
  for (const auto& [announced, taken] : {std::pair{9, 9}, std::pair{10, 9}, std::pair{255, 9}, std::pair{0, 0}})
  {
    UdpMsg request(UdpMsg::SyncRequest);
    request.sync_request.random_request = 7;
    request.sync_request.remote_input_delay = static_cast<u8>(announced);
    Deliver(a, Encode(request, 0x1234, 0));
    EXPECT_EQ(a.RemoteFrameDelay(), taken) << announced;
  }
}

} // namespace
