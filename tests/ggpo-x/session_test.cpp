// Rollback sessions over ENet hosts on 127.0.0.1, pumped in turn by the test with a stepped clock: the handshake
// events, play through dropped packets, time sync, desync detection, a spectator, result codes, and the sync test.
#include "ggpo-x/backends/p2p.h"
#include "ggpo-x/bitvector.h"
#include "ggpo-x/ggponet.h"
#include "ggpo-x/network/udp_proto.h"
#include "ggpo-x/platform.h"

#include <enet/enet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

// Bytes per player. The session lays the players' inputs end to end, so player p's bytes start at
// (p - 1) * INPUT_SIZE in a synchronised buffer.
constexpr int INPUT_SIZE = 2;
// The literal delays 9 and 10 used in the tests below depend on this value, so they have to change
// together with it.
constexpr int WINDOW = 8;

// Milliseconds as the sessions see them through Now. Only the tests move this clock, while ENet
// keeps running on real time.
u32 s_now = 0;
u32 Now()
{
  return s_now;
}

// The closing 0xFF step marks the end of a frame and makes even an all-zero frame change the
// state: from state 0 with zero inputs the loop leaves 0, and the last line gives 0xFF000001B14D.
// The order of the inputs matters too, so swapped players or frames show up as different states.
u64 Fold(u64 state, const u8* inputs, int size)
{
  for (int i = 0; i < size; i++)
    state = (state ^ inputs[i]) * 0x100000001B3ull;
  return (state ^ 0xFFu) * 0x100000001B3ull;
}

// Inputs change every 8 frames.
void InputFor(int frame, int player, u8* out)
{
  // The product wraps modulo 2^32, and only its two upper bytes are used. Player 1 gives 00 00 for
  // frames 0 to 7 and 9E 38 for frames 8 to 15. Being a pure function of frame and player, it lets
  // a test recompute any expected input instead of recording it.
  const u32 phase = static_cast<u32>(frame / 8) * 2654435761u + static_cast<u32>(player) * 40503u;
  out[0] = static_cast<u8>(phase >> 24);
  out[1] = static_cast<u8>(phase >> 16);
}

// A game run through the session: its state is a fold of every frame's inputs.
struct SessionGame
{
  // The callbacks call back into the session through this pointer, so it has to stay valid for as
  // long as frames are run.
  GGPOSession* session = nullptr;
  // Sets how many input bytes RunFrame asks for, so it must equal the player count the session was
  // started with.
  int players = 2;
  // The only member that is saved and loaded. The counters and lists below keep their values
  // through a rollback.
  u64 state = 0;
  u32 perturb_at = 0xFFFFFFFFu; // frame after which the state is changed once, on this side only
  // Adds a running count to the state. The count is not part of the saved state, so a replayed
  // frame ends differently from its first run.
  bool nondeterministic = false;
  int frames_run = 0;
  int loads = 0;
  std::vector<GGPOEvent> events;
  // The session's frame number at the moment each time sync event was raised.
  std::vector<int> timesync_frames;
  // Indexed by frame. A replay overwrites the entry, so in the end it holds the inputs of each
  // frame's last run, with wrong predictions replaced.
  std::vector<std::vector<u8>> frame_inputs;
  // State buffers handed to the session and not yet freed. It must be back at 0 once the session
  // is closed.
  int live = 0;

  // The lambdas capture nothing, so they convert to plain function pointers and find their game
  // through the context. The game must therefore keep its address while the session is open.
  GGPOSessionCallbacks Callbacks()
  {
    GGPOSessionCallbacks cb{};
    cb.save_frame = [](void* c, u8** buf, int* len, u32* checksum, int)
    {
      SessionGame* g = static_cast<SessionGame*>(c);
      // Released by the delete[] in free_buffer, so any allocation made here or in copy_frame has
      // to be an array new of u8. The checksum folds both halves of the state into 32 bits, so a
      // change in either half alone alters it.
      u8* data = new u8[sizeof(u64)];
      std::memcpy(data, &g->state, sizeof(u64));
      *buf = data;
      *len = sizeof(u64);
      *checksum = static_cast<u32>(g->state ^ (g->state >> 32));
      g->live++;
      return true;
    };
    cb.load_frame = [](void* c, u8* buf, int, int, int)
    {
      // The buffer stays with the session: nothing is freed here and the live count does not
      // change.
      std::memcpy(&static_cast<SessionGame*>(c)->state, buf, sizeof(u64));
      static_cast<SessionGame*>(c)->loads++;
      return true;
    };
    cb.copy_frame = [](void* c, u8** buf, int* len, u32* checksum, const u8* src, int src_len, u32 src_checksum)
    {
      // The copy is a separate allocation with its own free, so it counts as live too. The
      // contents are unchanged, so the checksum is carried over.
      u8* data = new u8[static_cast<size_t>(src_len)];
      std::memcpy(data, src, static_cast<size_t>(src_len));
      *buf = data;
      *len = src_len;
      *checksum = src_checksum;
      static_cast<SessionGame*>(c)->live++;
    };
    cb.log_frame = [](void*, const char* filename, u8* buf, int len)
    {
      // A file that can't be opened is skipped without a message. It then shows up in the sync
      // tests as a missing log.
      if (std::FILE* fp = std::fopen(filename, "w"))
      {
        std::fwrite(buf, 1, static_cast<size_t>(len), fp);
        std::fclose(fp);
      }
    };
    cb.free_buffer = [](void* c, void* buf, int)
    {
      delete[] static_cast<u8*>(buf);
      static_cast<SessionGame*>(c)->live--;
    };
    cb.advance_frame = [](void* c, int)
    {
      // Replays take the same path as first runs, so a replayed frame fetches its corrected inputs
      // and also ends with ggpo_advance_frame.
      static_cast<SessionGame*>(c)->RunFrame();
      return true;
    };
    cb.on_event = [](void* c, GGPOEvent* e)
    {
      SessionGame* g = static_cast<SessionGame*>(c);
      // Stored by value, so the test can read the event long after the callback has returned.
      g->events.push_back(*e);
      if (e->code == GGPO_EVENTCODE_TIMESYNC)
      {
        int frame = 0;
        ggpo_get_current_frame(g->session, frame);
        g->timesync_frames.push_back(frame);
      }
      return true;
    };
    cb.context = this;
    return cb;
  }

  // Runs one frame, called by the test for a new frame and by the advance callback for a replay.
  // The inputs must come from the session, as they may be delayed or predicted. If that fails, the
  // assertion returns at once and the frame is not advanced.
  void RunFrame()
  {
    u8 inputs[GGPO_MAX_PLAYERS * INPUT_SIZE] = {};
    int flags = 0;
    ASSERT_EQ(ggpo_synchronize_input(session, inputs, players * INPUT_SIZE, &flags), GGPO_OK);
    int frame = 0;
    // Read before ggpo_advance_frame, so it names the frame whose inputs were just fetched.
    ggpo_get_current_frame(session, frame);
    // Grows only for a frame not seen before: frame 3 with three entries makes it four. A replayed
    // frame finds its entry already there.
    if (static_cast<int>(frame_inputs.size()) <= frame)
      frame_inputs.resize(static_cast<size_t>(frame) + 1);
    frame_inputs[static_cast<size_t>(frame)].assign(inputs, inputs + players * INPUT_SIZE);
    state = Fold(state, inputs, players * INPUT_SIZE);
    // A replay of this frame starts from a state saved before it and applies the change again, so
    // the final history holds it exactly once.
    if (static_cast<u32>(frame) == perturb_at)
      state ^= 0x1234;
    if (nondeterministic)
      state += static_cast<u64>(++frames_run);
    // This ends the frame, so every change to the state has to be made above it.
    ggpo_advance_frame(session, 0);
  }

  int Count(int code) const
  {
    int n = 0;
    for (const GGPOEvent& e : events)
      n += e.code == code;
    return n;
  }
};

// One machine of a test: its ENet host, its game with the session, and the player it controls. A
// spectator leaves the local handle and the frame at 0.
struct Node
{
  ENetHost* host = nullptr;
  SessionGame game;
  // The tests use the handle as the player number, for instance when InputFor is called with it
  // and a spectator's expected inputs are built from 1 and 2.
  GGPOPlayerHandle local = 0;
  // The next new frame to give input for. Replays don't move it, unlike the calls of RunFrame.
  int frame = 0;
};

// Drops a share of packets, and holds back another share until the next packet has gone (a swap of two).
struct DropRule
{
  // The fixed seed repeats the same series of draws on each run, though real network timing still
  // decides which packet meets which draw.
  std::mt19937 rng{1234};
  int drop_first = 0; // this many packets are lost before any other rule applies
  int percent = 0;
  int reorder_percent = 0;
  ENetPeer* forge_acks_to = nullptr; // input messages sent through this peer claim that nothing was received
  ENetPeer* mute = nullptr;          // everything sent through this peer is lost
  // Null while nothing is held. At most one packet waits at a time.
  ENetPeer* held_peer = nullptr;
  // A copy, because the sender's buffer need not last beyond the hook call.
  std::vector<u8> held;
};

// Sends unreliably on channel 1, the channel that Pump passes to the session. ENet numbers packets
// when they are sent, so a swap made before this point is delivered in the swapped order and not
// discarded as late.
void Send(ENetPeer* peer, const u8* data, size_t len)
{
  if (ENetPacket* packet = enet_packet_create(data, len, 0))
  {
    // ENet owns the packet only after a successful send. On failure it is still ours to destroy.
    if (enet_peer_send(peer, 1, packet) != 0)
      enet_packet_destroy(packet);
  }
}

// The hook for everything the sessions send. The rules apply in order: forge, mute, drop_first,
// percent, reorder. A dropped packet does not release the held one; only a packet that really goes
// out does, and it may be for another peer.
void SendOrDrop(void* context, ENetPeer* peer, const u8* data, int len)
{
  DropRule* rule = static_cast<DropRule*>(context);
  std::vector<u8> forged;
  // The length test covers the last byte overwritten below, at offset 28. The vector is declared
  // outside this block because data points into it until the send.
  if (peer == rule->forge_acks_to && len >= 29 && data[4] == 3)
  {
    forged.assign(data, data + len);
    std::memset(&forged[25], 0xFF, 4);
    data = forged.data();
  }
  if (peer == rule->mute)
    return;
  if (rule->drop_first > 0)
  {
    rule->drop_first--;
    return;
  }
  // The draw is 0 to 99, so 20 loses the draws 0 to 19 and 100 loses everything. At 0 no number is
  // drawn.
  if (rule->percent > 0 && static_cast<int>(rule->rng() % 100) < rule->percent)
    return;
  // Applies only to packets that survived the drop, and only while the slot is free. With 20 and
  // 10 percent, about 8 in 100 packets sent at a free slot are held.
  if (!rule->held_peer && rule->reorder_percent > 0 && static_cast<int>(rule->rng() % 100) < rule->reorder_percent)
  {
    rule->held_peer = peer;
    rule->held.assign(data, data + len);
    return;
  }
  Send(peer, data, static_cast<size_t>(len));
  // With packets 1 and 2, packet 1 is held, 2 goes out, then 1 follows. If nothing more is sent,
  // the held packet is lost.
  if (rule->held_peer)
  {
    Send(rule->held_peer, rule->held.data(), rule->held.size());
    rule->held_peer = nullptr;
  }
}

// A test links the hosts first, then starts the sessions, waits until they run, and plays. The
// steps depend on that order, because starting a session with a remote player already sends to its
// peer.
class SessionTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { ASSERT_EQ(enet_initialize(), 0); }
  static void TearDownTestSuite() { enet_deinitialize(); }

  void SetUp() override
  {
    // The clock is a global, so each test has to set it again to be free of the time the last one
    // reached.
    s_now = 1000;
    GGPOSetClock(&Now);
    // The hook keeps a pointer to this fixture's rule, so TearDown has to take it out before the
    // fixture goes away.
    UdpProtocol::SetSendHook(&SendOrDrop, &drop);
  }

  void TearDown() override
  {
    for (auto& node : nodes)
    {
      // The session goes before its host, because the ENet peers it uses live inside the host.
      if (node->game.session)
        ggpo_close_session(node->game.session);
      // Only meaningful after the close, since an open session still holds saved states.
      EXPECT_EQ(node->game.live, 0);
      if (node->host)
        enet_host_destroy(node->host);
    }
    UdpProtocol::SetSendHook(nullptr, nullptr);
    GGPOSetClock(nullptr);
  }

  Node* AddNode()
  {
    nodes.push_back(std::make_unique<Node>());
    Node* node = nodes.back().get();
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    // Port 0 lets the system pick a free port, so several nodes and parallel test runs don't
    // collide. Link reads the chosen port from the host.
    address.port = 0;
    // Up to 8 peers with 2 channels each, and no bandwidth limits. Game packets use channel 1, so
    // two channels are the minimum.
    node->host = enet_host_create(&address, 8, 2, 0, 0);
    EXPECT_NE(node->host, nullptr);
    return node;
  }

  // Connects two hosts; returns each side's peer for the other.
  std::pair<ENetPeer*, ENetPeer*> Link(Node* a, Node* b)
  {
    // This peer can't carry data until its connect event arrives, so the loop waits for both
    // sides. The hosts are serviced in turn because the handshake needs answers from each. Other
    // events are ignored here, so linking belongs before any session sends to these hosts.
    ENetPeer* b_to_a = enet_host_connect(b->host, &a->host->address, 2, 0);
    ENetPeer* a_to_b = nullptr;
    bool b_connected = false;
    for (int i = 0; i < 2000 && (!a_to_b || !b_connected); i++)
    {
      ENetEvent event;
      // Waits up to one real millisecond. The stepped clock does not drive ENet.
      while (enet_host_service(a->host, &event, 1) > 0)
      {
        if (event.type == ENET_EVENT_TYPE_CONNECT)
          a_to_b = event.peer;
      }
      while (enet_host_service(b->host, &event, 1) > 0)
      {
        if (event.type == ENET_EVENT_TYPE_CONNECT)
          b_connected = true;
      }
    }
    EXPECT_TRUE(a_to_b && b_connected);
    return {a_to_b, b_to_a};
  }

  // One round of the network: each host takes in what has arrived, then each session does its
  // periodic network work. The clock is not touched, so the caller steps it.
  void Pump()
  {
    for (auto& node : nodes)
    {
      ENetEvent event;
      while (enet_host_service(node->host, &event, 0) > 0)
      {
        if (event.type == ENET_EVENT_TYPE_RECEIVE)
        {
          if (event.channelID == 1 && node->game.session)
            ggpo_handle_packet(node->game.session, event.peer, event.packet);
          // The packet belongs to the test, so it is destroyed after the session has read it,
          // whatever the session returned.
          enet_packet_destroy(event.packet);
        }
      }
      // Sends out at once what the session queued while handling the packets. What
      // ggpo_network_idle queues below leaves with the next Pump.
      enet_host_flush(node->host);
    }
    for (auto& node : nodes)
    {
      if (node->game.session)
        ggpo_network_idle(node->game.session);
    }
  }

  // Pumps until every node has raised the running event (a few seconds at most).
  void WaitRunning(std::initializer_list<Node*> which)
  {
    // Small steps of 1 ms keep the handshake short in session time, at most 3 seconds. It counts
    // stored events, so the lists must not be cleared before this call.
    for (int i = 0; i < 3000; i++)
    {
      bool all = true;
      for (Node* node : which)
        all = all && node->game.Count(GGPO_EVENTCODE_RUNNING) > 0;
      if (all)
        return;
      Pump();
      for (Node* node : which)
        ggpo_idle(node->game.session);
      s_now += 1;
    }
    FAIL() << "sessions did not start";
  }

  // One step of a player: a frame when the barrier allows it.
  void Step(Node* node, int last_frame)
  {
    // Runs even for a player that has reached its last frame, because late remote inputs may still
    // have to be taken in.
    ggpo_idle(node->game.session);
    if (node->frame >= last_frame)
      return;
    u8 input[INPUT_SIZE];
    InputFor(node->frame, node->local, input);
    // A refusal means the session can't take a new frame yet. The frame number stays as it is, so
    // the next call offers the same input again.
    if (ggpo_add_local_input(node->game.session, node->local, input, INPUT_SIZE) != GGPO_OK)
      return;
    node->game.RunFrame();
    node->frame++;
  }

  // The frame count is an absolute target, not an increment: Play to 100 and then to 200 runs 100
  // more frames. Running into the round limit is no failure here, so callers check the frame
  // reached.
  void Play(std::initializer_list<Node*> players, int frames, int settle_steps = 200)
  {
    for (int i = 0; i < frames * 20; i++)
    {
      bool done = true;
      for (Node* node : players)
      {
        Step(node, frames);
        done = done && node->frame >= frames;
      }
      Pump();
      s_now += 16;
      if (done)
        break;
    }
    // No new frames are run here. The rounds let the last inputs arrive and correct the last
    // predicted frames; without them the two states could still differ.
    for (int i = 0; i < settle_steps; i++)
    {
      for (Node* node : players)
        ggpo_idle(node->game.session);
      Pump();
      s_now += 16;
    }
  }

  // A two-player session: a hosts player 1, b is player 2.
  void StartPair(Node* a, Node* b, int delay = 0)
  {
    auto [a_to_b, b_to_a] = Link(a, b);
    Start(a, 1, {{2, a_to_b}}, delay);
    Start(b, 2, {{1, b_to_a}}, delay);
  }

  // Each pair in remotes is a player number and the peer that leads to that player. Adding a
  // remote player sends the first sync request, so the peer must be connected by now.
  void Start(Node* node, int local, std::vector<std::pair<int, ENetPeer*>> remotes, int delay = 0, int players = 2)
  {
    GGPOSessionCallbacks cb = node->game.Callbacks();
    node->game.players = players;
    ASSERT_EQ(ggpo_start_session(&node->game.session, &cb, players, INPUT_SIZE, WINDOW), GGPO_OK);
    GGPOPlayer player{sizeof(GGPOPlayer), GGPO_PLAYERTYPE_LOCAL, local, nullptr};
    ASSERT_EQ(ggpo_add_player(node->game.session, &player, &node->local), GGPO_OK);
    ASSERT_EQ(ggpo_set_frame_delay(node->game.session, node->local, delay), GGPO_OK);
    for (auto [number, peer] : remotes)
    {
      GGPOPlayer remote{sizeof(GGPOPlayer), GGPO_PLAYERTYPE_REMOTE, number, peer};
      GGPOPlayerHandle handle;
      ASSERT_EQ(ggpo_add_player(node->game.session, &remote, &handle), GGPO_OK);
    }
  }

  DropRule drop;
  // Held by pointer, so a node stays put when more are added; the callbacks' context points into
  // it.
  std::vector<std::unique_ptr<Node>> nodes;
};

TEST_F(SessionTest, HandshakeEventsAndAOnePlayerSessionStartsAtOnce)
{
  Node* a = AddNode();
  Node* b = AddNode();
  StartPair(a, b);
  u8 input[INPUT_SIZE] = {};
  // Nothing has been pumped yet, so the handshake can't have finished.
  EXPECT_EQ(ggpo_add_local_input(a->game.session, a->local, input, INPUT_SIZE), GGPO_ERRORCODE_NOT_SYNCHRONIZED);
  WaitRunning({a, b});
  for (Node* node : {a, b})
  {
    ASSERT_GE(node->game.events.size(), 3u);
    EXPECT_EQ(node->game.events[0].code, GGPO_EVENTCODE_CONNECTED_TO_PEER);
    EXPECT_EQ(node->game.events[1].code, GGPO_EVENTCODE_SYNCHRONIZED_WITH_PEER);
    EXPECT_EQ(node->game.events[2].code, GGPO_EVENTCODE_RUNNING);
  }
  EXPECT_EQ(a->game.events[0].u.connected.player, 2);
  EXPECT_EQ(b->game.events[0].u.connected.player, 1);

  Node* solo = AddNode();
  // With no remote player there is nobody to wait for, so input is accepted without a single Pump.
  Start(solo, 1, {}, 0, 1);
  EXPECT_EQ(ggpo_add_local_input(solo->game.session, solo->local, input, INPUT_SIZE), GGPO_OK);
  EXPECT_TRUE(solo->game.events.empty());
}

// The real clock reads 0 when each process sends its first request; both requests are lost, and the timed repeats
// still bring both sides to running.
TEST_F(SessionTest, BothFirstSyncRequestsLostAtClockZeroAreRepeated)
{
  Node* a = AddNode();
  Node* b = AddNode();
  auto [a_to_b, b_to_a] = Link(a, b);
  s_now = 0;
  // One for each Start below. The count being back at 0 afterwards proves that both requests were
  // sent and lost.
  drop.drop_first = 2;
  Start(a, 1, {{2, a_to_b}});
  Start(b, 2, {{1, b_to_a}});
  EXPECT_EQ(drop.drop_first, 0);
  WaitRunning({a, b});
  // The clock began at 0, so passing the interval shows that the start came from a repeat.
  EXPECT_GT(s_now, UdpProtocol::SYNC_RETRY_INTERVAL);
  for (Node* node : {a, b})
    EXPECT_EQ(node->game.Count(GGPO_EVENTCODE_CONNECTED_TO_PEER), 1);
}

TEST_F(SessionTest, SixHundredFramesWithOneFifthOfPacketsDroppedEndInEqualStates)
{
  Node* a = AddNode();
  Node* b = AddNode();
  StartPair(a, b, 1);
  WaitRunning({a, b});
  // Set only after the sessions run, so the handshake is not part of what is tested here.
  drop.percent = 20;
  drop.reorder_percent = 10;
  Play({a, b}, 600);
  EXPECT_EQ(a->frame, 600);
  EXPECT_EQ(b->frame, 600);
  EXPECT_EQ(a->game.state, b->game.state);
  EXPECT_EQ(a->game.frame_inputs, b->game.frame_inputs);
  EXPECT_EQ(a->game.Count(GGPO_EVENTCODE_DESYNC), 0);
  EXPECT_EQ(b->game.Count(GGPO_EVENTCODE_DESYNC), 0);

  // Time sync: period 120, the first as soon as the frame count passes 0, then each time it passes the last + 120.
  ASSERT_GE(a->game.timesync_frames.size(), 4u);
  // The first comes at frame 1. The next needs a frame above 1 + 120, which is 122, hence the step
  // of 121 checked below. 600 frames give 1, 122, 243, 364 and 485.
  EXPECT_EQ(a->game.timesync_frames[0], 1);
  for (size_t i = 1; i < a->game.timesync_frames.size(); i++)
    EXPECT_EQ(a->game.timesync_frames[i] - a->game.timesync_frames[i - 1], 121);
  for (const GGPOEvent& e : a->game.events)
  {
    if (e.code == GGPO_EVENTCODE_TIMESYNC)
      EXPECT_EQ(e.u.timesync.timeSyncPeriodInFrames, 120);
  }
}

TEST_F(SessionTest, DesyncIsReportedOnBothSidesAndEqualChecksumsClearTheSentOnes)
{
  Node* a = AddNode();
  Node* b = AddNode();
  StartPair(a, b, 2);
  WaitRunning({a, b});
  Play({a, b}, 100);
  EXPECT_EQ(a->game.Count(GGPO_EVENTCODE_DESYNC), 0);
  // Matched checksums were cleared: only the last few frames can still wait for the peer's.
  const auto& sent = static_cast<Peer2PeerBackend*>(a->game.session)->SentChecksums();
  EXPECT_LE(sent.size(), 12u);
  if (!sent.empty())
    EXPECT_GT(sent.begin()->first, 80);

  // Lies past the 100 frames already played, so the first part of the test runs with equal states.
  a->game.perturb_at = 130;
  Play({a, b}, 200);
  ASSERT_GE(a->game.Count(GGPO_EVENTCODE_DESYNC), 1);
  ASSERT_GE(b->game.Count(GGPO_EVENTCODE_DESYNC), 1);
  auto first = [](const SessionGame& g)
  {
    for (const GGPOEvent& e : g.events)
      if (e.code == GGPO_EVENTCODE_DESYNC)
        return e;
    return GGPOEvent{};
  };
  const GGPOEvent ea = first(a->game);
  const GGPOEvent eb = first(b->game);
  EXPECT_GE(ea.u.desync.nFrameOfDesync, 130);
  // Each side's own checksum must be the one the other side reports as remote, which also shows
  // that both reports are about the same frame.
  EXPECT_EQ(ea.u.desync.ourCheckSum, eb.u.desync.remoteChecksum);
  EXPECT_EQ(ea.u.desync.remoteChecksum, eb.u.desync.ourCheckSum);
  EXPECT_NE(ea.u.desync.ourCheckSum, ea.u.desync.remoteChecksum);
}

// Captures the checksum carried with each newest input frame of the input messages sent.
struct ChecksumTap
{
  std::vector<std::pair<int, u32>> newest; // (frame, checksum)
  static void Hook(void* context, ENetPeer* peer, const u8* data, int len)
  {
    UdpMsg msg;
    // The order matters: the type is known only after the header is decoded, and the body is read
    // as input only for that type. A message with no bits carries no frame.
    if (msg.DecodeHeader(data, len) && msg.hdr.type == UdpMsg::Input && msg.DecodeBody(data, len) &&
        msg.input.num_bits > 0)
    {
      int offset = 0;
      int records = 0;
      while (offset < msg.input.num_bits)
      {
        records++;
        // A record is a series of changes, each introduced by a 1 bit, and ends with a 0 bit. A
        // frame with no change is thus a single 0 and still counts as a record.
        while (BitVector_ReadBit(msg.input.bits, &offset))
        {
          BitVector_ReadBit(msg.input.bits, &offset);
          BitVector_ReadNibblet(msg.input.bits, &offset);
        }
      }
      // The records cover consecutive frames from start_frame: a start of 5 with 3 records makes
      // frame 7 the newest.
      static_cast<ChecksumTap*>(context)->newest.emplace_back(static_cast<int>(msg.input.start_frame) + records - 1,
                                                              msg.input.checksum);
    }
    // The context is the tap itself, so forwarding uses a separate rule that drops nothing.
    SendOrDrop(&s_no_drop, peer, data, len);
  }
  static DropRule s_no_drop;
};
DropRule ChecksumTap::s_no_drop;

TEST_F(SessionTest, TheFirstChecksumTravelsWithInputFrameTenAtDelayTwo)
{
  Node* a = AddNode();
  Node* b = AddNode();
  StartPair(a, b, 2);
  WaitRunning({a, b});
  ChecksumTap tap;
  UdpProtocol::SetSendHook(&ChecksumTap::Hook, &tap);
  // No settling rounds, as only the messages sent during the 20 frames matter.
  Play({a, b}, 20, 0);
  bool saw_ten = false;
  for (auto [frame, checksum] : tap.newest)
  {
    if (frame < 10)
      EXPECT_EQ(checksum, 0u) << frame;
    if (frame == 10)
    {
      saw_ten = true;
      EXPECT_NE(checksum, 0u);
    }
  }
  // Without this the test would pass even if no message ended at frame 10.
  EXPECT_TRUE(saw_ten);
}

TEST_F(SessionTest, SpectatorReceivesTheCombinedInputs)
{
  Node* a = AddNode();
  Node* b = AddNode();
  Node* c = AddNode();
  auto [a_to_b, b_to_a] = Link(a, b);
  auto [a_to_c, c_to_a] = Link(a, c);
  Start(a, 1, {{2, a_to_b}});
  GGPOPlayer spectator{sizeof(GGPOPlayer), GGPO_PLAYERTYPE_SPECTATOR, 0, a_to_c};
  GGPOPlayerHandle ignored;
  ASSERT_EQ(ggpo_add_player(a->game.session, &spectator, &ignored), GGPO_OK);
  Start(b, 2, {{1, b_to_a}});
  GGPOSessionCallbacks cb = c->game.Callbacks();
  ASSERT_EQ(ggpo_start_spectating(&c->game.session, &cb, 2, INPUT_SIZE, c_to_a), GGPO_OK);
  WaitRunning({a, b, c});
  EXPECT_EQ(c->game.events[0].u.connected.player, 0);

  u8 values[2 * INPUT_SIZE];
  // No combined inputs have reached the spectator yet, and it reports that instead of predicting
  // them.
  EXPECT_EQ(ggpo_synchronize_input(c->game.session, values, sizeof(values), nullptr),
            GGPO_ERRORCODE_PREDICTION_THRESHOLD);

  // The spectator takes 70 frames, then stops while the players go on to 150.
  int watched = 0;
  for (int i = 0; i < 5000 && (a->frame < 150 || b->frame < 150); i++)
  {
    Step(a, 150);
    Step(b, 150);
    ggpo_idle(c->game.session);
    while (watched < 70 && ggpo_synchronize_input(c->game.session, values, sizeof(values), nullptr) == GGPO_OK)
    {
      u8 expected[2 * INPUT_SIZE];
      // With no delay, the inputs of frame n are the ones given at frame n, so they can be
      // computed here, player 1 first.
      InputFor(watched, 1, expected);
      InputFor(watched, 2, expected + INPUT_SIZE);
      EXPECT_EQ(std::memcmp(values, expected, sizeof(values)), 0) << watched;
      watched++;
    }
    Pump();
    s_now += 16;
  }
  for (int i = 0; i < 100; i++)
  {
    ggpo_idle(a->game.session);
    ggpo_idle(b->game.session);
    ggpo_idle(c->game.session);
    Pump();
    s_now += 16;
  }
  ASSERT_EQ(watched, 70);
  // The next frame it wants is 70, while the players have gone on to 150. It has to get an error,
  // not the inputs of some later frame.
  EXPECT_EQ(ggpo_synchronize_input(c->game.session, values, sizeof(values), nullptr), GGPO_ERRORCODE_GENERAL_FAILURE);
}

// The longest delay the window holds: every checksum sent is of a frame that has run.
TEST_F(SessionTest, APairAtTheLongestDelayPlaysWithoutReports)
{
  Node* a = AddNode();
  Node* b = AddNode();
  // One more than WINDOW, the largest delay that ggpo_set_frame_delay accepts.
  StartPair(a, b, 9);
  WaitRunning({a, b});
  ::testing::internal::CaptureStderr();
  Play({a, b}, 80);
  const std::string reports = ::testing::internal::GetCapturedStderr();
  // A failed check inside the session prints to stderr, so the test searches the captured text for
  // it.
  EXPECT_EQ(reports.find("Assertion"), std::string::npos) << reports;
  EXPECT_EQ(a->frame, 80);
  EXPECT_EQ(a->game.state, b->game.state);
  EXPECT_EQ(a->game.Count(GGPO_EVENTCODE_DESYNC), 0);
}

// At the longest delay the checksum due is of the frame just run, which a rollback can still replay. With inputs
// that change every frame and a player that keeps running ahead, each input that arrives replays the frames after
// it again, so a frame whose checksum was due is replayed more than once: that is no error and sends nothing more,
// and a frame the other player's inputs had not reached sends no checksum, so equal machines raise no desync.
TEST_F(SessionTest, FramesWhoseChecksumsWentOutAreReplayedWithoutReports)
{
  Node* a = AddNode();
  Node* b = AddNode();
  StartPair(a, b, 9);
  WaitRunning({a, b});
  ::testing::internal::CaptureStderr();
  const auto step = [](Node* node)
  {
    ggpo_idle(node->game.session);
    if (node->frame >= 300)
      return;
    // The first byte wraps: frame 7 of player 1 gives 7 * 37 + 1 = 260, stored as 4. No two
    // neighbouring frames are equal, so a prediction that repeats the last input is wrong each
    // time.
    u8 input[INPUT_SIZE] = {static_cast<u8>(node->frame * 37 + node->local), static_cast<u8>(node->frame)};
    if (ggpo_add_local_input(node->game.session, node->local, input, INPUT_SIZE) != GGPO_OK)
      return;
    node->game.RunFrame();
    node->frame++;
  };
  for (int i = 0; i < 6000 && (a->frame < 300 || b->frame < 300); i++)
  {
    // Up to three frames of a for one of b keep a ahead on predicted inputs, until the session
    // refuses its input.
    for (int k = 0; k < 3; k++)
      step(a);
    step(b);
    Pump();
    s_now += 16;
  }
  for (int i = 0; i < 600; i++)
  {
    ggpo_idle(a->game.session);
    ggpo_idle(b->game.session);
    Pump();
    s_now += 16;
  }
  const std::string reports = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(reports.find("Assertion"), std::string::npos) << reports;
  EXPECT_EQ(a->frame, 300);
  EXPECT_EQ(b->frame, 300);
  // Makes sure that rollbacks really happened, as the checks after it would prove little without
  // them.
  EXPECT_GT(a->game.loads, 100) << "a replays";
  EXPECT_EQ(a->game.state, b->game.state);
  EXPECT_EQ(a->game.Count(GGPO_EVENTCODE_DESYNC), 0);
  EXPECT_EQ(b->game.Count(GGPO_EVENTCODE_DESYNC), 0);
}

// b's input messages reach a, but claim that nothing of a's arrived: a's unacknowledged inputs pile up. At the
// limit a's frames wait, and once that has lasted the time-out a gives b up (with a warning in the log), reports b
// as disconnected, and runs on alone.
TEST_F(SessionTest, APeerThatNeverAcknowledgesIsGivenUpAndReportedDisconnected)
{
  Node* a = AddNode();
  Node* b = AddNode();
  auto [a_to_b, b_to_a] = Link(a, b);
  Start(a, 1, {{2, a_to_b}});
  Start(b, 2, {{1, b_to_a}});
  WaitRunning({a, b});
  drop.forge_acks_to = b_to_a; // what b sends to a
  ::testing::internal::CaptureStderr();
  int most_pending = 0;
  int held_frame = -1;
  int frame_while_held = -1;
  u32 held_at = 0;
  for (int i = 0; i < 600; i++)
  {
    // One frame per round at most, so 600 rounds never reach the 1000 and the target does not stop
    // either player.
    Step(a, 1000);
    Step(b, 1000);
    Pump();
    GGPONetworkStats stats;
    ggpo_get_network_stats(a->game.session, 2, &stats);
    most_pending = std::max(most_pending, stats.network.send_queue_len);
    // Taken once, the first time the queue is full, to fix the frame and time at which a should
    // stop.
    if (stats.network.send_queue_len == UdpProtocol::MAX_PENDING_INPUTS && held_frame < 0)
    {
      held_frame = a->frame;
      held_at = s_now;
    }
    // Keeps the last frame seen during the first 4000 ms at the limit, about 250 rounds. It must
    // still equal held_frame.
    if (held_frame >= 0 && s_now - held_at <= 4000)
      frame_while_held = a->frame;
    s_now += 16;
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(most_pending, UdpProtocol::MAX_PENDING_INPUTS);
  ASSERT_GE(held_frame, 0);
  EXPECT_EQ(frame_while_held, held_frame);
  EXPECT_EQ(log.find("Assertion"), std::string::npos) << log;
  // a ran on past the frames it held, alone: b's input reads as disconnected.
  EXPECT_GT(a->frame, held_frame + 100);
  u8 inputs[2 * INPUT_SIZE];
  int flags = 0;
  ASSERT_EQ(ggpo_synchronize_input(a->game.session, inputs, sizeof(inputs), &flags), GGPO_OK);
  // Bit p - 1 stands for player p, so player 2 alone gives the value 2.
  EXPECT_EQ(flags, 1 << 1);
}

// b goes silent (as a process that was killed): a reports it interrupted once the notify time has passed, gives it up
// after the disconnect time-out with an event, and runs on alone. A silence shorter than the time-out only
// interrupts and resumes.
TEST_F(SessionTest, ASilentPeerIsReportedInterruptedThenGivenUpAtTheDisconnectTimeout)
{
  constexpr int TIMEOUT = 8000;
  constexpr int NOTIFY = 2000;
  // One silence on each side of the 8000 ms time-out. Each pass makes new nodes, while the earlier
  // ones stay in the list until TearDown.
  for (const int silence : {3000, 20000})
  {
    SCOPED_TRACE(silence);
    Node* a = AddNode();
    Node* b = AddNode();
    auto [a_to_b, b_to_a] = Link(a, b);
    Start(a, 1, {{2, a_to_b}});
    Start(b, 2, {{1, b_to_a}});
    ASSERT_EQ(ggpo_set_disconnect_timeout(a->game.session, TIMEOUT), GGPO_OK);
    ASSERT_EQ(ggpo_set_disconnect_notify_start(a->game.session, NOTIFY), GGPO_OK);
    WaitRunning({a, b});
    Play({a, b}, 60, 0);
    a->game.events.clear();

    // Only the direction from b to a is cut; a's packets still reach b.
    drop.mute = b_to_a;
    const u32 silent_from = s_now;
    // 0 means not seen yet, which works because the clock starts at 1000.
    u32 interrupted_at = 0, disconnected_at = 0;
    int interrupted_left = -1;
    while (s_now - silent_from < static_cast<u32>(silence))
    {
      Step(a, 100000);
      Step(b, 100000);
      Pump();
      for (const GGPOEvent& e : a->game.events)
      {
        if (e.code == GGPO_EVENTCODE_CONNECTION_INTERRUPTED && !interrupted_at)
        {
          interrupted_at = s_now;
          interrupted_left = e.u.connection_interrupted.disconnect_timeout;
          EXPECT_EQ(e.u.connection_interrupted.player, 2);
        }
        if (e.code == GGPO_EVENTCODE_DISCONNECTED_FROM_PEER && !disconnected_at)
        {
          disconnected_at = s_now;
          EXPECT_EQ(e.u.disconnected.player, 2);
        }
      }
      // Cleared each round so that an event is matched with the time it was raised. The counts
      // after the loop therefore cover only what comes once the silence is over.
      a->game.events.clear();
      s_now += 16;
    }
    drop.mute = nullptr;
    // b's last packets went out just before the silence began.
    EXPECT_GE(interrupted_at - silent_from, static_cast<u32>(NOTIFY - 32));
    EXPECT_LE(interrupted_at - silent_from, static_cast<u32>(NOTIFY + 64));
    // 8000 - 2000 leaves 6000 ms at the notice; the check accepts 5901 to 6000, since the notice
    // can come a little late.
    EXPECT_GT(interrupted_left, TIMEOUT - NOTIFY - 100);
    EXPECT_LE(interrupted_left, TIMEOUT - NOTIFY);
    const int frame_at_silence_end = a->frame;
    Play({a, b}, a->frame + 60, 0);
    if (silence < TIMEOUT)
    {
      EXPECT_EQ(disconnected_at, 0u);
      EXPECT_EQ(a->game.Count(GGPO_EVENTCODE_CONNECTION_RESUMED), 1);
      EXPECT_EQ(a->game.Count(GGPO_EVENTCODE_DISCONNECTED_FROM_PEER), 0);
    }
    else
    {
      EXPECT_GE(disconnected_at - silent_from, static_cast<u32>(TIMEOUT - 32));
      EXPECT_LE(disconnected_at - silent_from, static_cast<u32>(TIMEOUT + 64));
      // a ran on alone past the window, b's input reading as disconnected; b's packets are now refused.
      EXPECT_GT(frame_at_silence_end, 60 + WINDOW + 100);
      EXPECT_EQ(a->game.Count(GGPO_EVENTCODE_CONNECTION_RESUMED), 0);
      u8 inputs[2 * INPUT_SIZE];
      int flags = 0;
      ASSERT_EQ(ggpo_synchronize_input(a->game.session, inputs, sizeof(inputs), &flags), GGPO_OK);
      EXPECT_EQ(flags, 1 << 1);
    }
    ggpo_close_session(a->game.session);
    ggpo_close_session(b->game.session);
    // Keeps TearDown from closing these sessions a second time, and Pump from using them in the
    // next pass.
    a->game.session = b->game.session = nullptr;
  }
}

// The caller's frame did not advance (its synchronise failed, say) and it gives the same frame's input again.
TEST_F(SessionTest, ASecondLocalInputForAFrameThatHasNotRunChangesNothing)
{
  Node* a = AddNode();
  Node* b = AddNode();
  StartPair(a, b);
  WaitRunning({a, b});
  ::testing::internal::CaptureStderr();
  u8 first[INPUT_SIZE] = {0x11, 0x22};
  u8 second[INPUT_SIZE] = {0x33, 0x44};
  EXPECT_EQ(ggpo_add_local_input(a->game.session, a->local, first, INPUT_SIZE), GGPO_OK);
  // The call succeeds although the input is ignored. Play then offers a third input for frame 0,
  // since the node's frame is still 0, and that one must change nothing either.
  EXPECT_EQ(ggpo_add_local_input(a->game.session, a->local, second, INPUT_SIZE), GGPO_OK);
  Play({a, b}, 40);
  const std::string reports = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(reports.find("Assertion"), std::string::npos) << reports;
  ASSERT_EQ(a->frame, 40);
  ASSERT_EQ(b->frame, 40);
  EXPECT_EQ(a->game.state, b->game.state);
  // The first input stands on both machines.
  ASSERT_GE(b->game.frame_inputs.size(), 1u);
  // Player 1's bytes come first, and b could only have received them over the network.
  EXPECT_EQ(b->game.frame_inputs[0][0], 0x11);
  EXPECT_EQ(b->game.frame_inputs[0][1], 0x22);
  EXPECT_EQ(a->game.frame_inputs[0], b->game.frame_inputs[0]);
}

TEST_F(SessionTest, ResultCodes)
{
  u8 input[INPUT_SIZE] = {};
  int frame = 0;
  GGPOPlayer player{sizeof(GGPOPlayer), GGPO_PLAYERTYPE_LOCAL, 1, nullptr};
  GGPOPlayerHandle handle;
  EXPECT_EQ(ggpo_add_player(nullptr, &player, &handle), GGPO_ERRORCODE_INVALID_SESSION);
  EXPECT_EQ(ggpo_add_local_input(nullptr, 1, input, INPUT_SIZE), GGPO_ERRORCODE_INVALID_SESSION);
  EXPECT_EQ(ggpo_get_current_frame(nullptr, frame), GGPO_ERRORCODE_INVALID_SESSION);
  EXPECT_EQ(ggpo_close_session(nullptr), GGPO_ERRORCODE_INVALID_SESSION);

  // Nothing leaves this machine: every send is dropped.
  drop.percent = 100;
  Node* a = AddNode();
  Node* b = AddNode();
  auto [a_to_b, b_to_a] = Link(a, b);
  Start(a, 1, {{2, a_to_b}});
  EXPECT_EQ(ggpo_add_local_input(a->game.session, a->local, input, INPUT_SIZE), GGPO_ERRORCODE_NOT_SYNCHRONIZED);
  // Fills all the spectator places so that the one added after the loop is the first to be
  // refused.
  for (int s = 0; s < GGPO_MAX_SPECTATORS; s++)
  {
    GGPOPlayer spectator{sizeof(GGPOPlayer), GGPO_PLAYERTYPE_SPECTATOR, 0, b_to_a};
    EXPECT_EQ(ggpo_add_player(a->game.session, &spectator, &handle), GGPO_OK);
  }
  GGPOPlayer spectator{sizeof(GGPOPlayer), GGPO_PLAYERTYPE_SPECTATOR, 0, b_to_a};
  EXPECT_EQ(ggpo_add_player(a->game.session, &spectator, &handle), GGPO_ERRORCODE_TOO_MANY_SPECTATORS);
  GGPOPlayer third{sizeof(GGPOPlayer), GGPO_PLAYERTYPE_REMOTE, 3, a_to_b};
  EXPECT_EQ(ggpo_add_player(a->game.session, &third, &handle), GGPO_ERRORCODE_PLAYER_OUT_OF_RANGE);
  EXPECT_EQ(ggpo_disconnect_player(a->game.session, 5), GGPO_ERRORCODE_INVALID_PLAYER_HANDLE);
  EXPECT_EQ(ggpo_disconnect_player(a->game.session, 2), GGPO_OK);
  EXPECT_EQ(ggpo_disconnect_player(a->game.session, 2), GGPO_ERRORCODE_PLAYER_DISCONNECTED);
  EXPECT_EQ(ggpo_set_disconnect_timeout(a->game.session, 100), GGPO_OK);
  EXPECT_EQ(ggpo_set_disconnect_notify_start(a->game.session, 50), GGPO_OK);
  // A window of 8 holds a delay of 9 frames: a longer one would send checksums of frames not run yet.
  EXPECT_EQ(ggpo_set_frame_delay(a->game.session, a->local, 10), GGPO_ERRORCODE_GENERAL_FAILURE);
  EXPECT_EQ(ggpo_set_frame_delay(a->game.session, a->local, -1), GGPO_ERRORCODE_GENERAL_FAILURE);
  EXPECT_EQ(ggpo_set_frame_delay(a->game.session, a->local, 9), GGPO_OK);

  // A packet from a peer that is no connection of the session is refused and changes nothing.
  Node* stranger = AddNode();
  ENetPeer* a_to_stranger = Link(a, stranger).first;
  ENetPacket* packet = enet_packet_create("\x01\x00\x00\x00\x02\x00\x00\x00\x00", 9, 0);
  EXPECT_EQ(ggpo_handle_packet(a->game.session, a_to_stranger, packet), GGPO_ERRORCODE_INVALID_PLAYER_HANDLE);
  EXPECT_EQ(ggpo_handle_packet(a->game.session, nullptr, packet), GGPO_ERRORCODE_INVALID_PLAYER_HANDLE);
  // Both calls above were refused and neither took the packet, so it is destroyed once here.
  enet_packet_destroy(packet);

  Node* solo = AddNode();
  Start(solo, 1, {}, 0, 1);
  EXPECT_EQ(ggpo_add_local_input(solo->game.session, 3, input, INPUT_SIZE), GGPO_ERRORCODE_INVALID_PLAYER_HANDLE);
}

// Runs each test inside its own temporary directory, because the session writes its logs to
// relative paths under synclogs. The process id keeps parallel runs apart.
class SyncTestSession : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_old = std::filesystem::current_path();
    m_dir = std::filesystem::temp_directory_path() / ("qb_synctest_" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_dir);
    std::filesystem::current_path(m_dir);
  }
  void TearDown() override
  {
    // The old directory is restored first, so that the one being removed is no longer the current
    // one.
    std::filesystem::current_path(m_old);
    std::filesystem::remove_all(m_dir);
  }

  // Plays a one-player sync test with a check distance of 4 and returns what was printed to
  // stdout, with stderr in err. The log files stay in place until TearDown, so the caller can
  // still look for them.
  std::string Run(SessionGame& game, int frames, std::string* err)
  {
    GGPOSessionCallbacks cb = game.Callbacks();
    game.players = 1;
    EXPECT_EQ(ggpo_start_synctest(&game.session, &cb, 1, INPUT_SIZE, 4), GGPO_OK);
    GGPOPlayer player{sizeof(GGPOPlayer), GGPO_PLAYERTYPE_LOCAL, 1, nullptr};
    GGPOPlayerHandle handle;
    EXPECT_EQ(ggpo_add_player(game.session, &player, &handle), GGPO_OK);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ggpo_idle(game.session);
    for (int f = 0; f < frames; f++)
    {
      u8 input[INPUT_SIZE];
      InputFor(f, 1, input);
      ggpo_add_local_input(game.session, handle, input, INPUT_SIZE);
      game.RunFrame();
    }
    *err = ::testing::internal::GetCapturedStderr();
    std::string out = ::testing::internal::GetCapturedStdout();
    ggpo_close_session(game.session);
    game.session = nullptr;
    // Checked after the close, when the saved states have been released.
    EXPECT_EQ(game.live, 0);
    return out;
  }

  std::filesystem::path m_old;
  std::filesystem::path m_dir;
};

TEST_F(SyncTestSession, ADeterministicGameMatchesAndLogsUnderSynclogs)
{
  SessionGame game;
  std::string err;
  const std::string out = Run(game, 12, &err);
  EXPECT_NE(out.find(" for frame 1 matches.\n"), std::string::npos) << out;
  // Frame 8 is the 12 frames run less the check distance of 4.
  EXPECT_NE(out.find(" for frame 8 matches.\n"), std::string::npos) << out;
  // Searching backwards from position 0 can only match at the very start, so this tests that the
  // output begins with the word.
  EXPECT_EQ(out.rfind("Checksum ", 0), 0u);
  EXPECT_EQ(err.find("does not match"), std::string::npos) << err;
  EXPECT_TRUE(std::filesystem::exists("synclogs/log-0000-original.log"));
  EXPECT_TRUE(std::filesystem::exists("synclogs/log-0001-replay.log"));
}

TEST_F(SyncTestSession, ANondeterministicGameIsReported)
{
  SessionGame game;
  game.nondeterministic = true;
  std::string err;
  Run(game, 8, &err);
  // Frame 1 already fails: its replay adds a higher count than its first run did, so the state and
  // its checksum differ.
  EXPECT_NE(err.find("Checksum for frame 1 does not match saved ("), std::string::npos) << err;
  EXPECT_TRUE(std::filesystem::exists("synclogs/state-0001-original.log") ||
              std::filesystem::exists("synclogs/state-0004-original.log"));
}

} // namespace
