/*
 * Tests addresses, the socket multiplexer, buffered stream sockets and datagram sockets over real
 * loopback and Unix sockets. A raw client plays the remote side, and server sockets make progress
 * while something polls the multiplexer, so most tests pump it until a condition holds.
 * RecordingSocket keeps accepted sockets and disconnect reasons in static lists, which have to be
 * cleared before each test that uses them.
 */
#include "util/sockets.h"

#include "common/error.h"

#include "support/log_recorder.h"
#include "support/raw_socket_client.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Taken from the structure because the size differs between platforms. It counts the terminating
// zero as well.
constexpr size_t UNIX_PATH_FIELD = sizeof(sockaddr_un::sun_path);

// Port 0 asks the system for a free port, so tests do not depend on a fixed one. A test that needs
// the number reads it back from the bound socket.
SocketAddress Loopback(u32 port = 0)
{
  return SocketAddress::Parse(SocketAddress::Type::IPv4, "127.0.0.1", port, nullptr).value();
}

// A buffered client that records its life and, when asked, echoes what it receives.
class RecordingSocket : public BufferedStreamSocket
{
public:
  RecordingSocket(SocketMultiplexer& mux, int fd, size_t rx = 4096, size_t tx = 4096)
      : BufferedStreamSocket(mux, fd, rx, tx)
  {
  }

  // The multiplexer creates the sockets, so a test gets hold of them through this list. Its shared
  // pointers also keep a socket object alive after it has closed, which lets tests examine it
  // then.
  static inline std::vector<std::shared_ptr<RecordingSocket>> s_connected;
  static inline std::vector<std::string> s_disconnect_errors;
  static inline bool s_echo = true;
  // When false, OnRead leaves the bytes where they are, so the receive buffer fills up.
  static inline bool s_consume = true;

  std::string received;
  u32 write_events = 0;

protected:
  // shared_from_this needs an existing shared owner, so the socket is registered here and not in
  // the constructor.
  void OnConnected() override { s_connected.push_back(std::static_pointer_cast<RecordingSocket>(shared_from_this())); }
  void OnDisconnected(const Error& error) override { s_disconnect_errors.push_back(error.GetDescription()); }
  void OnRead() override
  {
    if (!s_consume)
      return;
    // The span points into the socket's own buffer. The bytes are copied and echoed first and
    // released last, since the space may be reused after that.
    const std::span<const u8> data = AcquireReadBuffer();
    received.append(reinterpret_cast<const char*>(data.data()), data.size());
    if (s_echo)
      Write(data.data(), data.size());
    ReleaseReadBuffer(data.size());
  }
  void OnWrite() override { write_events++; }
};

// The same with tiny buffers, for the limits.
class TinySocket final : public RecordingSocket
{
public:
  // 16 bytes for receiving and 8 for sending, small enough to hit both limits with a few
  // characters.
  TinySocket(SocketMultiplexer& mux, int fd) : RecordingSocket(mux, fd, 16, 8) {}
};

class SocketsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The lists and switches are static and would otherwise carry over from the test before.
    RecordingSocket::s_connected.clear();
    RecordingSocket::s_disconnect_errors.clear();
    RecordingSocket::s_echo = true;
    RecordingSocket::s_consume = true;
    Error error;
    m_mux = SocketMultiplexer::Create(&error);
    ASSERT_TRUE(m_mux) << error.GetDescription();
  }

  void TearDown() override
  {
    // Drops the list's references first, because the sockets were built on a reference to the
    // multiplexer.
    RecordingSocket::s_connected.clear();
    m_mux.reset();
  }

  // T is the class created for each accepted connection. Failure is reported with EXPECT and port
  // 0, since an ASSERT macro cannot be used in a function that returns a value.
  template<typename T = RecordingSocket>
  u16 Listen()
  {
    Error error;
    m_listen = m_mux->CreateListenSocket<T>(Loopback(), &error);
    EXPECT_TRUE(m_listen) << error.GetDescription();
    return m_listen ? RawSocket::PortOf(m_listen->GetLocalAddress()) : 0;
  }

  // Connects a raw client and waits until the server has accepted it.
  void Connect(RawSocket::Client& client, u16 port)
  {
    // Waits for growth over the earlier count, so it works for a second or third client too.
    // Waiting for the accept also makes the newest entry in the list this client's server side.
    const size_t before = RecordingSocket::s_connected.size();
    ASSERT_TRUE(client.ConnectTCP(port));
    ASSERT_TRUE(Pump([&]() { return RecordingSocket::s_connected.size() > before; }));
  }

  // Polls in steps of 5 ms, so the condition is looked at again soon even when no event arrives.
  bool Pump(const std::function<bool()>& done)
  {
    return RawSocket::PumpUntil([this]() { m_mux->PollEventsWithTimeout(5); }, done);
  }

  std::unique_ptr<SocketMultiplexer> m_mux;
  std::shared_ptr<ListenSocket> m_listen;
};

TEST(SocketAddressTest, AddressesRoundTripToText)
{
  struct Case
  {
    SocketAddress::Type type;
    const char* text;
    u32 port;
    const char* expected;
    u32 length;
    bool ip;
  };
  // The brackets keep the colons of an IPv6 address apart from the port. The Unix case is given
  // port 1234 as well, and it must not appear in the text.
  const Case cases[] = {
      {SocketAddress::Type::IPv4, "127.0.0.1", 1234, "127.0.0.1:1234", sizeof(sockaddr_in), true},
      {SocketAddress::Type::IPv6, "::1", 1234, "[::1]:1234", sizeof(sockaddr_in6), true},
      {SocketAddress::Type::Unix, "/tmp/quellbrook-test.sock", 1234, "/tmp/quellbrook-test.sock", sizeof(sockaddr_un),
       false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    Error error;
    const std::optional<SocketAddress> sa = SocketAddress::Parse(c.type, c.text, c.port, &error);
    ASSERT_TRUE(sa.has_value()) << error.GetDescription();
    EXPECT_EQ(std::string(sa->ToString()), c.expected);
    EXPECT_EQ(sa->GetLength(), c.length);
    EXPECT_EQ(sa->IsIPAddress(), c.ip);

    // Rebuilding an address from its raw bytes and length must give the same text.
    SocketAddress copy;
    copy.SetFromSockaddr(sa->GetData(), sa->GetLength());
    EXPECT_EQ(std::string(copy.ToString()), c.expected);
  }
}

TEST(SocketAddressTest, UnixPathsMustLeaveRoomForTheTerminator)
{
  // With a field of 108 bytes, for example, 107 characters fit beside the terminating zero and 108
  // do not.
  const std::string longest(UNIX_PATH_FIELD - 1, 'p');
  EXPECT_TRUE(SocketAddress::Parse(SocketAddress::Type::Unix, longest.c_str(), 0, nullptr).has_value());

  const std::string too_long(UNIX_PATH_FIELD, 'p');
  Error error;
  EXPECT_FALSE(SocketAddress::Parse(SocketAddress::Type::Unix, too_long.c_str(), 0, &error).has_value());
  // Both numbers are equal because the path exactly fills the field, so the limit already applies
  // at equality.
  EXPECT_EQ(error.GetDescription(), fmt::format("Path length {} exceeds {} bytes.", UNIX_PATH_FIELD, UNIX_PATH_FIELD));
}

TEST(SocketAddressTest, BadAddressesAreRefused)
{
  Error error;
  // inet_pton wants all four parts of an IPv4 address and does not accept shortened forms.
  EXPECT_FALSE(SocketAddress::Parse(SocketAddress::Type::IPv4, "127.0.0", 1, &error).has_value());
  EXPECT_TRUE(error.GetDescription().starts_with("inet_pton() failed: ")) << error.GetDescription();
  EXPECT_FALSE(SocketAddress::Parse(SocketAddress::Type::IPv6, "::g", 1, &error).has_value());
  EXPECT_TRUE(error.GetDescription().starts_with("inet_pton() failed: ")) << error.GetDescription();
  // The cast makes a value outside the known types, which must give an error rather than a
  // half-filled address.
  EXPECT_FALSE(SocketAddress::Parse(static_cast<SocketAddress::Type>(4), "x", 1, &error).has_value());
  EXPECT_EQ(error.GetDescription(), "Unknown address type.");
  EXPECT_EQ(std::string(SocketAddress().ToString()), "<unknown>");
}

TEST_F(SocketsTest, EmptyMultiplexerPollReturnsAtOnce)
{
  EXPECT_FALSE(m_mux->HasAnyOpenSockets());
  EXPECT_FALSE(m_mux->HasAnyClientSockets());
  EXPECT_EQ(m_mux->GetPollEntryCount(), 0u);
  // With a 1000 ms time-out this would hang the test for a second if it waited.
  EXPECT_FALSE(m_mux->PollEventsWithTimeout(1000));
}

TEST_F(SocketsTest, ClosedEntriesAreReusedAndTheLastCloseEmptiesThePollSet)
{
  const u16 port = Listen();
  RawSocket::Client clients[4];
  for (int i = 0; i < 3; i++)
    Connect(clients[i], port);
  ASSERT_EQ(RecordingSocket::s_connected.size(), 3u);
  EXPECT_EQ(m_mux->GetClientSocketCount(), 3u);
  // Three clients and the listening socket make four entries.
  EXPECT_EQ(m_mux->GetPollEntryCount(), 4u);

  const std::shared_ptr<RecordingSocket> first = RecordingSocket::s_connected[0];
  // Taken before the close, while the descriptor still leads to the entry.
  const int first_index = m_mux->GetPollEntryIndex(first->GetDescriptor());
  first->Close();
  EXPECT_EQ(RecordingSocket::s_disconnect_errors, std::vector<std::string>{"Connection explicitly closed."});
  // Closing leaves a free entry in the middle instead of shortening the set, so the other sockets
  // keep their indices.
  EXPECT_EQ(m_mux->GetPollEntryCount(), 4u);

  Connect(clients[3], port);
  const std::shared_ptr<RecordingSocket> fourth = RecordingSocket::s_connected[3];
  // The next accepted socket takes over the free entry, which is why the count stays at four.
  EXPECT_EQ(m_mux->GetPollEntryIndex(fourth->GetDescriptor()), first_index);
  EXPECT_EQ(m_mux->GetPollEntryCount(), 4u);
  for (int i = 1; i < 4; i++)
    EXPECT_GE(m_mux->GetPollEntryIndex(RecordingSocket::s_connected[i]->GetDescriptor()), 0);

  // The first client sees the explicit close as the end of the stream.
  ASSERT_TRUE(Pump(
      [&]()
      {
        clients[0].ReadAvailable();
        return clients[0].IsEOF();
      }));

  // Closing the three remaining clients and then the listener leaves no entry in use, and the set
  // drops to zero, free entries included. The poll after that must not wait.
  for (int i = 1; i < 4; i++)
    RecordingSocket::s_connected[i]->Close();
  m_listen->Close();
  EXPECT_EQ(m_mux->GetPollEntryCount(), 0u);
  EXPECT_FALSE(m_mux->HasAnyOpenSockets());
  EXPECT_FALSE(m_mux->HasAnyClientSockets());
  EXPECT_FALSE(m_mux->PollEventsWithTimeout(1000));
}

TEST_F(SocketsTest, EchoesAndReportsAPeerThatCloses)
{
  const u16 port = Listen();
  RawSocket::Client client;
  Connect(client, port);
  const std::shared_ptr<RecordingSocket> server = RecordingSocket::s_connected[0];
  EXPECT_EQ(std::string(server->GetRemoteAddress().ToString()).substr(0, 10), "127.0.0.1:");
  EXPECT_EQ(std::string(server->GetLocalAddress().ToString()), fmt::format("127.0.0.1:{}", port));

  ASSERT_TRUE(client.Send("hello"));
  // The echo is written while the multiplexer is polled, so the helper is given both the
  // multiplexer and the client.
  EXPECT_EQ(RawSocket::ReceiveAtLeast(*m_mux, client, 5), "hello");

  client.Close();
  ASSERT_TRUE(Pump([&]() { return !server->IsConnected(); }));
  // A close by the other side has its own text, different from that of an explicit Close.
  EXPECT_EQ(RecordingSocket::s_disconnect_errors, std::vector<std::string>{"Connection closed by peer."});
  EXPECT_FALSE(m_mux->HasAnyClientSockets());
  EXPECT_TRUE(m_mux->HasAnyOpenSockets()); // the listening socket
}

TEST_F(SocketsTest, ConnectsOutToAListener)
{
  const u16 port = Listen();
  Error error;
  const std::shared_ptr<RecordingSocket> out = m_mux->ConnectStreamSocket<RecordingSocket>(Loopback(port), &error);
  ASSERT_TRUE(out) << error.GetDescription();
  // Both ends live in this process: the outgoing socket and the accepted one each report a
  // connection. Both would echo, but neither sends anything first, so no bytes circulate.
  ASSERT_TRUE(Pump([&]() { return RecordingSocket::s_connected.size() == 2; }));
  EXPECT_EQ(m_mux->GetClientSocketCount(), 2u);

  // No listener on the port after it closes.
  m_listen->Close();
  EXPECT_FALSE(m_mux->ConnectStreamSocket<RecordingSocket>(Loopback(port), &error));
  EXPECT_TRUE(error.GetDescription().starts_with("connect() failed: ")) << error.GetDescription();
}

TEST_F(SocketsTest, AFullReceiveBufferDropsTheClient)
{
  RecordingSocket::s_consume = false;
  const u16 port = Listen<TinySocket>();
  RawSocket::Client client;
  Connect(client, port);
  const std::shared_ptr<RecordingSocket> server = RecordingSocket::s_connected[0];

  ScopedLogRecorder log;
  // Exactly 16 bytes fill the buffer without overflowing it, so the client must stay connected.
  ASSERT_TRUE(client.Send(std::string(16, 'x')));
  RawSocket::Settle([&](u32 ms) { return m_mux->PollEventsWithTimeout(ms); });
  EXPECT_TRUE(server->IsConnected());

  // The 17th byte finds no room, because nothing has been consumed, and that ends the connection.
  ASSERT_TRUE(client.Send("y"));
  ASSERT_TRUE(Pump([&]() { return !server->IsConnected(); }));
  EXPECT_TRUE(
      log.Contains(fmt::format("Receive buffer overflow, dropping client {}.", server->GetRemoteAddress().ToString())));
  // The disconnect reason is the same as for a peer that closed. Just the log line names the
  // overflow.
  EXPECT_EQ(RecordingSocket::s_disconnect_errors, std::vector<std::string>{"Connection closed by peer."});
}

TEST_F(SocketsTest, WritesTakeOnlyWhatFitsTheSendBuffer)
{
  const u16 port = Listen<TinySocket>();
  RawSocket::Client client;
  Connect(client, port);
  const std::shared_ptr<RecordingSocket> server = RecordingSocket::s_connected[0];

  auto lock = server->GetLock();
  // The send buffer holds 8 of the 12 bytes, and the return value tells the caller how many were
  // taken.
  EXPECT_EQ(server->Write("0123456789ab", 12), 8u);
  const void* chunks[] = {"abc", "defgh", "ij"};
  const size_t sizes[] = {3, 5, 2};
  // "abc" and "defgh" fill the 8 bytes exactly, so nothing of "ij" is taken. The full 8 are free
  // again because the earlier bytes have already been passed to the system.
  EXPECT_EQ(server->WriteVector(chunks, sizes, 3), 8u);
  // Wanted bytes that can never fit give nothing; a smaller span may be allowed.
  EXPECT_TRUE(server->AcquireWriteBuffer(9).empty());
  // The second argument accepts a shorter span: 9 bytes are wanted and 8 are offered.
  EXPECT_EQ(server->AcquireWriteBuffer(9, true).size(), 8u);
  lock.unlock();

  // The two writes took 8 bytes each, so 16 arrive, in order and without the parts that were
  // refused.
  EXPECT_EQ(RawSocket::ReceiveAtLeast(*m_mux, client, 16), "01234567abcdefgh");
}

TEST_F(SocketsTest, UnsentBytesWaitForTheWriteEvent)
{
  // A server socket with a large send buffer, written faster than the client reads.
  class Big final : public RecordingSocket
  {
  public:
    // The send buffer is 4 MiB, the exact size of the payload, so one Write can take all of it.
    Big(SocketMultiplexer& mux, int fd) : RecordingSocket(mux, fd, 64, 4 << 20) {}
  };
  const u16 port = Listen<Big>();
  RawSocket::Client big_client;
  // Set before connecting, so that the small size applies from the start and the system cannot
  // swallow the whole payload.
  big_client.SetReceiveBufferSize(4096);
  Connect(big_client, port);
  const std::shared_ptr<RecordingSocket> server = RecordingSocket::s_connected.back();

  std::string payload(4 << 20, '\0');
  // The term i * 7 repeats every 256 bytes, so i >> 12 adds one more for each 4096-byte block:
  // byte 0 is 0 and byte 4096 is 1. A lost, repeated or swapped block then shows up in the
  // comparison.
  for (size_t i = 0; i < payload.size(); i++)
    payload[i] = static_cast<char>(i * 7 + (i >> 12));
  {
    auto lock = server->GetLock();
    ASSERT_EQ(server->Write(payload.data(), payload.size()), payload.size());
    // The bytes the system did not take at once remain in the socket's buffer. Sending them is
    // left to later write events.
    EXPECT_GT(server->GetPendingSendBytes(), 0u);
  }

  // Compared as a boolean so that a mismatch does not print megabytes of data.
  EXPECT_EQ(RawSocket::ReceiveAtLeast(*m_mux, big_client, payload.size()) == payload, true);
  EXPECT_EQ(server->GetPendingSendBytes(), 0u);
  EXPECT_GT(server->write_events, 0u);
  EXPECT_TRUE(server->IsConnected());
}

TEST_F(SocketsTest, APeerThatResetsDuringASendDoesNotRaiseSIGPIPE)
{
  // The default action of SIGPIPE ends the process, which is what a send without MSG_NOSIGNAL would do here.
  struct sigaction old_action = {};
  // The default action is set explicitly, as the process may have started with the signal ignored,
  // which would hide a failure. The former action is put back at the end.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &action, &old_action);

  const u16 port = Listen();
  RawSocket::Client client;
  Connect(client, port);
  const std::shared_ptr<RecordingSocket> server = RecordingSocket::s_connected[0];
  // With this linger setting, closing sends a reset instead of an orderly end of stream.
  client.SetLingerReset();
  client.Close();

  const std::string block(4000, 'z');
  // The reset may be noticed by a write or by a poll, so each round does both. The limit of 50
  // rounds ends the loop if the disconnect never comes.
  for (int i = 0; i < 50 && server->IsConnected(); i++)
  {
    auto lock = server->GetLock();
    server->Write(block.data(), block.size());
    lock.unlock();
    m_mux->PollEventsWithTimeout(1);
  }
  EXPECT_FALSE(server->IsConnected());
  // Whichever path notices the reset, the disconnect is reported once.
  ASSERT_EQ(RecordingSocket::s_disconnect_errors.size(), 1u);

  sigaction(SIGPIPE, &old_action, nullptr);
}

TEST_F(SocketsTest, NagleBufferingIsForIPSocketsOnly)
{
  const u16 port = Listen();
  RawSocket::Client client;
  Connect(client, port);
  Error error;
  // Nagle's algorithm belongs to TCP, so the option can be set on this loopback connection and is
  // refused on the Unix one below.
  EXPECT_TRUE(RecordingSocket::s_connected[0]->SetNagleBuffering(false, &error)) << error.GetDescription();

  TempDir dir;
  const std::string path = dir.Join("s.sock");
  const std::shared_ptr<ListenSocket> unix_listen = m_mux->CreateListenSocket<RecordingSocket>(
      SocketAddress::Parse(SocketAddress::Type::Unix, path.c_str(), 0, nullptr).value(), &error);
  ASSERT_TRUE(unix_listen) << error.GetDescription();
  RawSocket::Client unix_client;
  ASSERT_TRUE(unix_client.ConnectUnix(path));
  // The TCP client is entry 0 in the list, which makes the Unix client entry 1.
  ASSERT_TRUE(Pump([&]() { return RecordingSocket::s_connected.size() == 2; }));
  EXPECT_FALSE(RecordingSocket::s_connected[1]->SetNagleBuffering(false, &error));
  EXPECT_EQ(error.GetDescription(), "Attempting to disable nagle on a non-IP socket.");
}

TEST_F(SocketsTest, AnAddressInUseFailsToBind)
{
  const u16 port = Listen();
  Error error;
  // The fixture's listener still holds the port, so a second bind to the same address must fail.
  EXPECT_FALSE(m_mux->CreateListenSocket<RecordingSocket>(Loopback(port), &error));
  EXPECT_TRUE(error.GetDescription().starts_with("bind() failed: ")) << error.GetDescription();
}

TEST_F(SocketsTest, DestroyingTheMultiplexerClosesEverySocket)
{
  const u16 port = Listen();
  RawSocket::Client a, b;
  Connect(a, port);
  Connect(b, port);
  m_mux.reset();
  // Two clients give two reports; the listening socket adds none. The listener object itself
  // survives through m_listen, but its descriptor is -1.
  EXPECT_EQ(RecordingSocket::s_disconnect_errors.size(), 2u);
  EXPECT_EQ(m_listen->GetDescriptor(), -1);
  // Read directly, as there is no multiplexer left to pump.
  a.ReadAvailable();
  EXPECT_TRUE(a.IsEOF());
}

// The layer's locks let one thread poll while another writes to a client.
TEST(SocketMultiplexerThreadTest, WritesFromAnotherThreadWhilePolled)
{
  // This test does not use the fixture, so it prepares the static state itself. Echo is off so
  // that the client receives nothing but the "ping" writes.
  RecordingSocket::s_connected.clear();
  RecordingSocket::s_disconnect_errors.clear();
  RecordingSocket::s_echo = false;
  RecordingSocket::s_consume = true;
  Error error;
  std::unique_ptr<SocketMultiplexer> mux = SocketMultiplexer::Create(&error);
  ASSERT_TRUE(mux);
  const std::shared_ptr<ListenSocket> listen = mux->CreateListenSocket<RecordingSocket>(Loopback(), &error);
  ASSERT_TRUE(listen);
  RawSocket::Client client;
  ASSERT_TRUE(client.ConnectTCP(RawSocket::PortOf(listen->GetLocalAddress())));
  // The connection is accepted before the second thread starts, so the shared list is not being
  // changed while this thread reads it.
  ASSERT_TRUE(RawSocket::PumpUntil([&]() { mux->PollEventsWithTimeout(5); },
                                   [&]() { return RecordingSocket::s_connected.size() == 1; }));
  const std::shared_ptr<RecordingSocket> server = RecordingSocket::s_connected[0];

  std::atomic_bool stop{false};
  std::thread poller(
      [&]()
      {
        while (!stop.load())
          mux->PollEventsWithTimeout(2);
      });

  std::string received;
  for (int i = 0; i < 20; i++)
  {
    {
      // Held for the write alone, so the polling thread can get at the socket between rounds.
      auto lock = server->GetLock();
      server->Write("ping", 4);
    }
    ASSERT_TRUE(client.Send("pong"));
  }
  // Twenty messages of four bytes make 80 in each direction.
  const bool got_all =
      RawSocket::PumpUntil([&]() { received += client.ReadAvailable(); }, [&]() { return received.size() >= 80; });
  std::string server_received;
  const bool server_got_all = RawSocket::PumpUntil(
      [&]()
      {
        // OnRead appends to this string on the polling thread, so it is copied under the socket's
        // lock and the copy is what gets examined.
        auto lock = server->GetLock();
        server_received = server->received;
      },
      [&]() { return server_received.size() >= 80; });
  stop.store(true);
  // The thread must be finished before the multiplexer it polls is destroyed below.
  poller.join();

  EXPECT_TRUE(got_all);
  EXPECT_TRUE(server_got_all);
  std::string expected;
  for (int i = 0; i < 20; i++)
    expected += "ping";
  EXPECT_EQ(received, expected);
  RecordingSocket::s_connected.clear();
  mux.reset();
}

} // namespace

TEST(DatagramSocketTest, DatagramsTravelBothWaysWithTheirSources)
{
  Error error;
  // Both ask for port 0 and so get different free ports.
  std::unique_ptr<DatagramSocket> a = DatagramSocket::Create(Loopback(), &error);
  std::unique_ptr<DatagramSocket> b = DatagramSocket::Create(Loopback(), &error);
  ASSERT_TRUE(a && b) << error.GetDescription();

  u8 ip[4];
  u16 a_port = 0;
  ASSERT_TRUE(a->GetLocalAddress().GetIPv4(ip, &a_port));
  EXPECT_NE(a_port, 0);
  // The address bytes come in written order, so the first one is the 127 of the loopback network.
  EXPECT_EQ(ip[0], 127);

  // Nothing waits yet: a read returns at once with nothing.
  std::array<u8, 16> buffer;
  SocketAddress from;
  // A result of 0 here means that no datagram was waiting.
  EXPECT_EQ(a->ReceiveFrom(buffer, &from), 0);
  EXPECT_FALSE(a->WaitForData(0));

  const std::array<u8, 5> hello = {'h', 'e', 'l', 'l', 'o'};
  ASSERT_EQ(b->SendTo(a->GetLocalAddress(), hello), 5);
  // Arrival is waited for, up to two seconds, because a read does not block.
  ASSERT_TRUE(a->WaitForData(2000));
  ASSERT_EQ(a->ReceiveFrom(buffer, &from), 5);
  EXPECT_EQ(std::memcmp(buffer.data(), "hello", 5), 0);
  // The sender's address is reported with the data, and the reply below uses it as its
  // destination.
  EXPECT_EQ(std::string(from.ToString()), std::string(b->GetLocalAddress().ToString()));

  // A datagram longer than the buffer is cut to it, and the rest is gone.
  std::array<u8, 32> big = {};
  big[0] = 1;
  big[31] = 2;
  ASSERT_EQ(a->SendTo(from, big), 32);
  ASSERT_TRUE(b->WaitForData(2000));
  // Of the 32 bytes sent, 16 fit the buffer. The source may be left out by passing null.
  EXPECT_EQ(b->ReceiveFrom(buffer, nullptr), 16);
  EXPECT_EQ(buffer[0], 1);
  // The next read finds nothing, so the cut-off half is not delivered as a second datagram.
  EXPECT_EQ(b->ReceiveFrom(buffer, nullptr), 0);
}

TEST(DatagramSocketTest, IPv4AddressesRoundTripAndOthersAreRefused)
{
  const u8 ip[4] = {10, 1, 2, 3};
  // The port goes in and comes out in host byte order; a missing conversion on one side would
  // change 31210.
  const SocketAddress sa = SocketAddress::FromIPv4(ip, 31210);
  EXPECT_EQ(std::string(sa.ToString()), "10.1.2.3:31210");
  u8 back[4] = {};
  u16 port = 0;
  ASSERT_TRUE(sa.GetIPv4(back, &port));
  EXPECT_EQ(std::memcmp(back, ip, 4), 0);
  EXPECT_EQ(port, 31210);

  const SocketAddress unix_sa = SocketAddress::Parse(SocketAddress::Type::Unix, "/tmp/x", 0, nullptr).value();
  // A Unix address has no IPv4 bytes or port to give, so the call reports false, and neither a
  // datagram socket nor a route can be made from it.
  EXPECT_FALSE(unix_sa.GetIPv4(back, &port));
  Error error;
  EXPECT_EQ(DatagramSocket::Create(unix_sa, &error), nullptr);
  EXPECT_FALSE(error.GetDescription().empty());
  EXPECT_FALSE(DatagramSocket::GetRouteAddress(unix_sa, nullptr).has_value());

  // The route to the loopback address starts on the loopback network, and nothing is sent to find it.
  const std::optional<SocketAddress> route = DatagramSocket::GetRouteAddress(Loopback(9), &error);
  ASSERT_TRUE(route.has_value()) << error.GetDescription();
  ASSERT_TRUE(route->GetIPv4(back, &port));
  EXPECT_EQ(back[0], 127);
}

TEST(DatagramSocketTest, ABoundPortCannotBeTakenTwice)
{
  std::unique_ptr<DatagramSocket> a = DatagramSocket::Create(Loopback(), nullptr);
  ASSERT_TRUE(a);
  Error error;
  // The address read back holds the actual port rather than 0, so this asks for exactly the one
  // already in use.
  EXPECT_EQ(DatagramSocket::Create(a->GetLocalAddress(), &error), nullptr);
  EXPECT_NE(error.GetDescription().find("bind"), std::string::npos) << error.GetDescription();
}
