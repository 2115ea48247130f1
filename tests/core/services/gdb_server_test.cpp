// The GDB server against a booted test program, over real loopback connections from a raw client.
#include "core/services/gdb_server.h"

#include "common/string_util.h"

#include "util/sockets.h"

#include "core/cpu/cpu_core.h"
#include "core/cpu/cpu_debug.h"
#include "core/hw/bus.h"
#include "core/system/system.h"
#include "core/system/system_fixture.h"
#include "core/system/system_private.h"

#include "programs/cheat_patch/cheat_patch.h"
#include "programs/test_programs.h"
#include "support/log_recorder.h"
#include "support/raw_socket_client.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

std::string Frame(std::string_view data)
{
  u8 sum = 0;
  for (const char ch : data)
    sum += static_cast<u8>(ch);
  return fmt::format("${}#{:02x}", data, sum);
}

// What ProcessPacket answers for the data of one valid packet.
std::string Ask(std::string_view data)
{
  return GDBProtocol::ProcessPacket(Frame(data));
}

// The reply text of an answer "+$reply#cc".
std::string ReplyOf(const std::string& answer)
{
  if (answer.size() < 5 || !answer.starts_with("+$"))
    return "<" + answer + ">";
  return answer.substr(2, answer.size() - 5);
}

class GDBServerTest : public SystemFixture
{
protected:
  void SetUp() override
  {
    SystemFixture::SetUp();
    // Throttling would wait on the sockets by a clock that tests move by hand.
    m_settings.SetFloatValue("Main", "EmulationSpeed", 0.0f);
  }

  void TearDown() override
  {
    CPU::ClearBreakpoints();
    SystemFixture::TearDown();
  }

  // Boots cheat_patch through the project's boot ROM with the server on the port (0: any free one).
  void Boot(u16 port = 0, const char* mode = "Interpreter")
  {
    m_settings.SetStringValue("CPU", "ExecutionMode", mode);
    m_settings.SetBoolValue("Debug", "EnableGDBServer", true);
    m_settings.SetIntValue("Debug", "GDBServerPort", port);
    WriteBIOS(TestPrograms::Read("bootrom", ".rom"));

    ScopedLogRecorder log;
    Error error;
    ASSERT_TRUE(System::BootSystem(SystemBootParameters(TestPrograms::File("cheat_patch", ".exe")), &error))
        << error.GetDescription();
    for (const ScopedLogRecorder::Message& msg : log.GetMessages())
    {
      static constexpr std::string_view prefix = "GDB server is now listening on 127.0.0.1:";
      if (msg.text.starts_with(prefix))
        m_port = static_cast<u16>(std::stoul(msg.text.substr(prefix.size())));
    }
    ASSERT_NE(m_port, 0) << "no listening message";
  }

  void RunFrames(u32 frames)
  {
    for (u32 i = 0; i < frames && System::IsRunning(); i++)
      System::ExecuteFrame();
  }

  SocketMultiplexer& Mux() { return *System::Internal::GetExistingSocketMultiplexer(); }

  void Connect(RawSocket::Client& client)
  {
    const size_t before = Mux().GetClientSocketCount();
    ASSERT_TRUE(client.ConnectTCP(m_port));
    ASSERT_TRUE(RawSocket::PumpUntil([&]() { Mux().PollEventsWithTimeout(5); },
                                     [&]() { return Mux().GetClientSocketCount() > before; }));
  }

  std::string Exchange(RawSocket::Client& client, std::string_view send, size_t expected_size)
  {
    EXPECT_TRUE(client.Send(send));
    return RawSocket::ReceiveAtLeast(Mux(), client, expected_size);
  }

  // Lets the server take in what was sent, then returns whatever came back.
  std::string Drain(RawSocket::Client& client)
  {
    RawSocket::Settle([&](u32 ms) { return Mux().PollEventsWithTimeout(ms); });
    return client.ReadAvailable();
  }

  u16 m_port = 0;
};

TEST_F(GDBServerTest, PacketsAreFramedAndAnswered)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Boot();
  RawSocket::Client client;
  Connect(client);

  ScopedLogLevel level(LOGLEVEL_DEV);
  ScopedLogRecorder log;
  EXPECT_EQ(Exchange(client, "+$?#3f", 8), "+$S02#b5");
  EXPECT_EQ(Exchange(client, "$?#00", 1), "-");
  EXPECT_TRUE(log.Contains("Malformed packet '$?#00'"));
  EXPECT_EQ(Exchange(client, "$qC#b4", 5), "+$#00");
  EXPECT_TRUE(log.Contains("Failed to process packet '$qC#b4'"));

  // Two packets in one send are answered in order.
  EXPECT_EQ(Exchange(client, "$?#3f$qC#b4", 13), "+$S02#b5+$#00");

  // A packet split over two sends waits for its checksum.
  ASSERT_TRUE(client.Send("$?#3"));
  EXPECT_EQ(Drain(client), "");
  EXPECT_TRUE(log.Contains("Incomplete packet, got 4 bytes."));
  EXPECT_EQ(Exchange(client, "f", 8), "+$S02#b5");

  // The debugger's acknowledgement of a reply stays buffered and is skipped in front of its next packet.
  for (const char* logged : {"Incomplete packet, got 1 bytes.", "Incomplete packet, got 2 bytes."})
  {
    ASSERT_TRUE(client.Send("+"));
    EXPECT_TRUE(RawSocket::PumpUntil([&]() { Mux().PollEventsWithTimeout(5); }, [&]() { return log.Contains(logged); }))
        << logged;
    EXPECT_EQ(client.ReadAvailable(), "");
  }
  EXPECT_EQ(Exchange(client, "$?#3f", 8), "+$S02#b5");
  bool skipped = false;
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
    skipped |= msg.text.ends_with(" > ++$?#3f");
  EXPECT_TRUE(skipped);

  // Replies are logged at the developer level.
  const std::optional<ScopedLogRecorder::Message> write = log.Find("Write: +$S02#b5");
  ASSERT_TRUE(write.has_value());
  EXPECT_EQ(write->level, LOGLEVEL_DEV);
}

TEST_F(GDBServerTest, AClientThatNeverEndsAPacketIsDropped)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Boot();
  RawSocket::Client client;
  Connect(client);

  ScopedLogRecorder log;
  ASSERT_TRUE(client.Send(std::string(65537, 'a')));
  ASSERT_TRUE(RawSocket::PumpUntil(
      [&]()
      {
        Mux().PollEventsWithTimeout(5);
        client.ReadAvailable();
      },
      [&]() { return !GDBServer::HasAnyClients(); }));
  bool found = false;
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
    found |= msg.text.starts_with("Receive buffer overflow, dropping client 127.0.0.1:");
  EXPECT_TRUE(found);
}

TEST_F(GDBServerTest, APeerThatClosesDuringALargeReplyLeavesTheProcessAlive)
{
  QB_REQUIRE_TEST_PROGRAMS();
  // The default action of SIGPIPE would end the test program.
  struct sigaction old_action = {};
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &action, &old_action);

  Boot();
  RawSocket::Client client;
  client.SetReceiveBufferSize(4096);
  Connect(client);
  // A 60,000-digit reply, then more packets whose replies are sent after the peer has gone.
  std::string packets = Frame("m80000000,7530");
  for (int i = 0; i < 8; i++)
    packets += Frame("m80000000,400");
  ASSERT_TRUE(client.Send(packets));
  client.Close();
  ASSERT_TRUE(
      RawSocket::PumpUntil([&]() { Mux().PollEventsWithTimeout(5); }, [&]() { return !GDBServer::HasAnyClients(); }));
  EXPECT_TRUE(System::IsValid());

  sigaction(SIGPIPE, &old_action, nullptr);
}

TEST_F(GDBServerTest, RegistersReadAndWriteInGDBOrder)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Boot();
  CPU::g_state.regs.t0 = 0x12345678u; // register 8
  CPU::g_state.pc = 0xBFC00000u;

  const std::string regs = ReplyOf(Ask("g"));
  ASSERT_EQ(regs.size(), 584u);
  EXPECT_EQ(regs.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(regs.substr(8 * 8, 8), "78563412");
  EXPECT_EQ(regs.substr(37 * 8, 8), "0000c0bf");
  EXPECT_EQ(regs.substr(584 - 280), std::string(280, '0'));
  EXPECT_EQ(regs.substr(0, 8), "00000000"); // r0

  // A payload of the wrong size changes nothing.
  std::string changed = regs;
  changed.replace(37 * 8, 8, "00000180"); // pc 0x80010000
  changed.replace(2 * 8, 8, "07000000");  // v0 7
  {
    ScopedLogRecorder log;
    EXPECT_EQ(Ask("G" + changed.substr(0, 583)), "+$#00");
    EXPECT_TRUE(log.Contains("Wrong payload size for 'G' command, expected 584 got 583"));
    EXPECT_EQ(CPU::g_state.pc, 0xBFC00000u);
    EXPECT_EQ(ReplyOf(Ask("g")), regs);
  }

  EXPECT_EQ(Ask("G" + changed), "+$#00");
  EXPECT_EQ(CPU::g_state.pc, 0x80010000u);
  EXPECT_EQ(CPU::g_state.regs.v0, 7u);
  EXPECT_EQ(CPU::g_state.regs.t0, 0x12345678u);
}

TEST_F(GDBServerTest, MemoryReadsAndWrites)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Boot();
  const u32 word = 0x11223344u;
  std::memcpy(Bus::g_unprotected_ram, &word, sizeof(word));

  struct Case
  {
    const char* packet;
    const char* reply;
  };
  const Case cases[] = {
      {"m80000000,4", "44332211"},
      {"m00000000,4", "44332211"},
      {"mA0000000,4", "44332211"},
      {"m000080000000,4", "44332211"},
      {"m80000000,0", ""},
      {"m1f000000,4", "E00"}, // the expansion region has no host memory
      {"m1fc7fffe,4", "E00"}, // across the end of the BIOS
      {"m,4", "E00"},
      {"m80000000", "E00"},
      {"m123456789,4", "E00"},
      {"m807ffffe,4", "E00"}, // across the end of RAM
      {"M80000000,3:abcd", "E00"},
      {"M80000000,2:abcx", "E00"},
      {"M80000000,2", "E00"},
      {"M1f000000,1:00", "E00"},
      {"M80000000,2:abcd", "OK"},
      {"m80000000,4", "abcd2211"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReplyOf(Ask(c.packet)), c.reply) << c.packet;

  EXPECT_EQ(Bus::g_unprotected_ram[0], 0xABu);
  EXPECT_EQ(Bus::g_unprotected_ram[1], 0xCDu);
  EXPECT_EQ(ReplyOf(Ask("m1fc7fffc,4")).size(), 8u);
  EXPECT_EQ(ReplyOf(Ask("mbfc00000,4")), ReplyOf(Ask("m1fc00000,4")));
}

TEST_F(GDBServerTest, ALongReadIsCutToOneWholeReply)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Boot();
  for (u32 i = 0; i < 0x10000; i++)
    Bus::g_unprotected_ram[i] = static_cast<u8>(i * 7);
  const std::string all = StringUtil::EncodeHex(Bus::g_unprotected_ram, 0x10000);

  // 32,765 bytes and the framing fit the 65,536-byte send buffer; one more, or 40,000, gives those 32,765.
  for (const char* packet : {"m80000000,7ffd", "m80000000,7ffe", "m80000000,9c40"})
  {
    const std::string answer = Ask(packet);
    EXPECT_EQ(answer.size(), 65535u) << packet;
    EXPECT_EQ(ReplyOf(answer), all.substr(0, 65530)) << packet;
  }
  // The whole range must still lie in one region.
  EXPECT_EQ(ReplyOf(Ask("m807ffff0,9c40")), "E00");

  // Over a connection the reply arrives whole, with its checksum.
  RawSocket::Client client;
  Connect(client);
  const std::string expected = Ask("m80000000,9c40");
  EXPECT_EQ(Exchange(client, Frame("m80000000,9c40"), expected.size()), expected);
}

TEST_F(GDBServerTest, WritesToTheBIOSAreCopied)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Boot(0, "CachedInterpreter");
  RunFrames(2);
  const u32 word = 0x0BADC0DEu;
  EXPECT_EQ(ReplyOf(Ask("MBFC00010,4:dec0ad0b")), "OK");
  u32 bios_word;
  std::memcpy(&bios_word, Bus::g_bios + 0x10, sizeof(bios_word));
  EXPECT_EQ(bios_word, word);
  EXPECT_EQ(ReplyOf(Ask("m1fc00010,4")), "dec0ad0b");
  EXPECT_EQ(ReplyOf(Ask("M1fc7fffe,4:00000000")), "E00"); // across the end of the BIOS
  RunFrames(2);
  EXPECT_TRUE(System::IsValid());
}

TEST_F(GDBServerTest, WritesOverCompiledCodeRunTheNewCode)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Boot(0, "CachedInterpreter");
  RunFrames(10);
  const u32 table = CHEAT_PATCH_TABLE;
  ASSERT_EQ(ReadRAMWord(table + CHEAT_PATCH_RESULT), static_cast<u32>(CHEAT_PATCH_RESULT_VALUE));
  const u32 routine = ReadRAMWord(table + CHEAT_PATCH_ROUTINE);

  // addiu v0, zero, 7 over the routine's first word.
  EXPECT_EQ(ReplyOf(Ask(fmt::format("M{:08x},4:07000224", routine))), "OK");
  RunFrames(2);
  EXPECT_EQ(ReadRAMWord(table + CHEAT_PATCH_RESULT), 7u);
}

TEST_F(GDBServerTest, DebuggersPauseAndResumeTheSystem)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Boot();
  ASSERT_TRUE(System::IsRunning());
  RawSocket::Client first, second;
  Connect(first);
  EXPECT_TRUE(System::IsPaused());
  Connect(second);
  EXPECT_EQ(Drain(first), "");
  EXPECT_EQ(Drain(second), "");

  // A continue resumes, and the resume acknowledges to every debugger.
  ScopedLogLevel level(LOGLEVEL_DEV);
  ScopedLogRecorder log;
  ASSERT_TRUE(first.Send("$c#63"));
  EXPECT_EQ(RawSocket::ReceiveAtLeast(Mux(), first, 1), "+");
  EXPECT_EQ(RawSocket::ReceiveAtLeast(Mux(), second, 1), "+");
  EXPECT_TRUE(System::IsRunning());
  bool logged = false;
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
    logged |= msg.text.starts_with("127.0.0.1:") && msg.text.ends_with(" > Continue request");
  EXPECT_TRUE(logged);

  // Another continue while running sends nothing.
  ASSERT_TRUE(second.Send("$c#63"));
  EXPECT_EQ(Drain(second), "");
  EXPECT_EQ(Drain(first), "");

  // The interrupt byte pauses, and every waiting debugger gets the stop reply.
  ASSERT_TRUE(second.Send("\x03"));
  EXPECT_EQ(RawSocket::ReceiveAtLeast(Mux(), first, 8), "+$S02#b5");
  EXPECT_EQ(RawSocket::ReceiveAtLeast(Mux(), second, 8), "+$S02#b5");
  EXPECT_TRUE(System::IsPaused());

  // A debugger that leaves while another stays keeps the system paused; when the last one leaves, it runs on, with
  // the breakpoints the debuggers added gone and one set by other means kept.
  ASSERT_TRUE(CPU::AddBreakpoint(CPU::BreakpointType::Execute, 0x80020000u));
  EXPECT_EQ(Exchange(second, Frame("Z0,80010000,4"), 7), "+$OK#9a");
  EXPECT_EQ(Exchange(second, Frame("Z0,80020000,4"), 7), "+$OK#9a");
  first.Close();
  ASSERT_TRUE(RawSocket::PumpUntil([&]() { Mux().PollEventsWithTimeout(5); },
                                   [&]() { return Mux().GetClientSocketCount() == 1; }));
  EXPECT_TRUE(System::IsPaused());
  second.Close();
  ASSERT_TRUE(RawSocket::PumpUntil([&]() { Mux().PollEventsWithTimeout(5); },
                                   [&]() { return Mux().GetClientSocketCount() == 0; }));
  EXPECT_TRUE(System::IsRunning());
  EXPECT_FALSE(CPU::HasBreakpointAtAddress(CPU::BreakpointType::Execute, 0x80010000u));
  EXPECT_TRUE(CPU::HasBreakpointAtAddress(CPU::BreakpointType::Execute, 0x80020000u));
}

TEST_F(GDBServerTest, ADetachedDebuggerLeavesTheSystemRunning)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Boot();
  RawSocket::Client client;
  Connect(client);
  ASSERT_TRUE(System::IsPaused());
  EXPECT_EQ(Exchange(client, "+" + Frame("D"), 7), "+$OK#9a");
  client.Close();
  ASSERT_TRUE(
      RawSocket::PumpUntil([&]() { Mux().PollEventsWithTimeout(5); }, [&]() { return !GDBServer::HasAnyClients(); }));
  EXPECT_TRUE(System::IsRunning());
  const u32 frame = System::GetFrameNumber();
  RunFrames(2);
  EXPECT_GT(System::GetFrameNumber(), frame);

  // Shutting the server down is no leaving debugger: it keeps a paused system as it is.
  Connect(client);
  ASSERT_TRUE(System::IsPaused());
  GDBServer::Shutdown();
  EXPECT_TRUE(System::IsPaused());
}

TEST_F(GDBServerTest, BreakpointsAreSetOnceAndRemoved)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Boot();
  EXPECT_EQ(Ask("Z0,80010000,4"), "+$OK#9a");
  EXPECT_EQ(Ask("Z0,80010000,4"), "+$OK#9a");
  EXPECT_EQ(CPU::CopyBreakpointList().size(), 1u);
  EXPECT_TRUE(CPU::HasBreakpointAtAddress(CPU::BreakpointType::Execute, 0x80010000u));
  EXPECT_EQ(Ask("Z1,80010004,4"), "+$OK#9a");
  EXPECT_EQ(CPU::CopyBreakpointList().size(), 2u);
  EXPECT_EQ(Ask("z1,80010004,4"), "+$OK#9a");
  EXPECT_EQ(Ask("z0,80010000,4"), "+$OK#9a");
  EXPECT_FALSE(CPU::HasAnyBreakpoints());
  EXPECT_EQ(Ask("z0,80010000,4"), "+$OK#9a");
  EXPECT_EQ(Ask("Z0,,4"), "+");
  EXPECT_EQ(Ask("z0,,4"), "+");
  EXPECT_FALSE(CPU::HasAnyBreakpoints());
}

TEST_F(GDBServerTest, APortInUseFailsTheStartAndReleasesTheMultiplexer)
{
  QB_REQUIRE_TEST_PROGRAMS();
  // Someone else holds a port on the loopback address.
  Error error;
  std::unique_ptr<SocketMultiplexer> other = SocketMultiplexer::Create(&error);
  class Nobody final : public BufferedStreamSocket
  {
  public:
    Nobody(SocketMultiplexer& mux, int fd) : BufferedStreamSocket(mux, fd, 16, 16) {}

  protected:
    void OnConnected() override {}
    void OnDisconnected(const Error&) override {}
    void OnRead() override {}
  };
  const std::shared_ptr<ListenSocket> holder = other->CreateListenSocket<Nobody>(
      SocketAddress::Parse(SocketAddress::Type::IPv4, "127.0.0.1", 0, nullptr).value(), &error);
  ASSERT_TRUE(holder);
  const u16 port = RawSocket::PortOf(holder->GetLocalAddress());

  m_settings.SetBoolValue("Debug", "EnableGDBServer", true);
  m_settings.SetIntValue("Debug", "GDBServerPort", port);
  WriteBIOS(TestPrograms::Read("bootrom", ".rom"));
  ScopedLogRecorder log;
  ASSERT_TRUE(System::BootSystem(SystemBootParameters(TestPrograms::File("cheat_patch", ".exe")), &error));
  bool found = false;
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
    found |= msg.text.starts_with("Failed to create listen socket: bind() failed: ");
  EXPECT_TRUE(found);
  EXPECT_TRUE(log.Contains("Destroying socket multiplexer."));
  EXPECT_EQ(System::Internal::GetExistingSocketMultiplexer(), nullptr);
  EXPECT_TRUE(System::IsRunning());
}

TEST_F(GDBServerTest, ShutdownDisconnectsClientsAndDestroysTheMultiplexer)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Boot();
  RawSocket::Client client;
  Connect(client);
  ScopedLogRecorder log;
  GDBServer::Shutdown();
  EXPECT_TRUE(log.Contains("Disconnecting 1 GDB clients..."));
  EXPECT_TRUE(log.Contains("Stopping GDB server."));
  EXPECT_TRUE(log.Contains("Destroying socket multiplexer."));
  EXPECT_FALSE(GDBServer::HasAnyClients());
  EXPECT_EQ(System::Internal::GetExistingSocketMultiplexer(), nullptr);
  client.ReadAvailable();
  EXPECT_TRUE(client.IsEOF());

  // Started again on the port it had, it takes new debuggers.
  ASSERT_TRUE(GDBServer::Initialize(m_port));
  RawSocket::Client again;
  Connect(again);
  EXPECT_TRUE(GDBServer::HasAnyClients());
}

TEST_F(GDBServerTest, ThePausedSystemStillAnswersThroughTheIdlePoll)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Boot();
  RawSocket::Client client;
  Connect(client);
  ASSERT_TRUE(System::IsPaused());
  ASSERT_TRUE(client.Send("$?#3f"));
  std::string received;
  ASSERT_TRUE(RawSocket::PumpUntil(
      [&]()
      {
        System::Internal::IdlePollUpdate();
        received += client.ReadAvailable();
      },
      [&]() { return received.size() >= 8; }));
  EXPECT_EQ(received, "+$S02#b5");
}

} // namespace

namespace
{

// Debian's gdb-multiarch, scripted with -batch, against the booted program.
class GDBMultiarchTest : public GDBServerTest
{
protected:
  static bool HaveGDB() { return std::system("command -v gdb-multiarch > /dev/null 2>&1") == 0; }

  // Starts gdb with the commands, its output going to a file.
  pid_t StartGDB(const std::vector<std::string>& commands)
  {
    m_output = Path("gdb.log");
    std::vector<std::string> args = {"gdb-multiarch", "-nx", "-batch"};
    const std::vector<std::string> setup = {"set architecture mips:3000", "set endian little",
                                            fmt::format("target remote 127.0.0.1:{}", m_port)};
    for (const std::vector<std::string>* list : {&setup, &commands})
    {
      for (const std::string& command : *list)
      {
        args.push_back("-ex");
        args.push_back(command);
      }
    }
    std::vector<char*> argv;
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int res = posix_spawnp(&pid, "gdb-multiarch", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(res, 0);
    return pid;
  }

  // Runs the system (or keeps polling it while paused) until gdb exits; `step` is called on every turn.
  bool ServeUntilExit(pid_t pid, const std::function<void()>& step = {})
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;)
    {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid)
        return true;
      if (std::chrono::steady_clock::now() >= deadline)
      {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return false;
      }
      if (step)
        step();
      if (System::IsRunning())
        System::ExecuteFrame();
      else
        System::Internal::IdlePollUpdate();
      if (SocketMultiplexer* mux = System::Internal::GetExistingSocketMultiplexer())
        mux->PollEventsWithTimeout(System::IsRunning() ? 0 : 5);
    }
  }

  std::string Output() const
  {
    std::optional<std::string> text = FileSystem::ReadFileToString(m_output.c_str());
    return text.value_or("");
  }

  std::string m_output;
};

TEST_F(GDBMultiarchTest, ReadsStopsAndChangesTheProgram)
{
  QB_REQUIRE_TEST_PROGRAMS();
  if (!HaveGDB())
    GTEST_SKIP() << "gdb-multiarch is not installed (scripts/setup-deps installs it)";
  Boot();
  RunFrames(5);
  const u32 routine = ReadRAMWord(CHEAT_PATCH_TABLE + CHEAT_PATCH_ROUTINE);
  ASSERT_NE(routine, 0u);
  // The routine's second instruction, jr ra, after v0 is set.
  const u32 stop = routine + 4;
  // Stopped anywhere but on the breakpoint, which gdb would step over first.
  for (u32 i = 0; i < 10 && CPU::g_state.pc == stop; i++)
    RunFrames(1);
  ASSERT_NE(CPU::g_state.pc, stop);
  System::PauseSystem(true);

  const pid_t pid = StartGDB({"info registers pc", "x/4wx 0x80010000", fmt::format("break *0x{:08x}", stop), "continue",
                              "info registers pc", "set $v0 = 7", "info registers v0", "detach"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(ServeUntilExit(pid)) << Output();
  const std::string output = Output();

  std::string words;
  for (u32 i = 0; i < 4; i++)
    words += fmt::format("\t0x{:08x}", ReadRAMWord(0x80010000u + i * 4));
  EXPECT_NE(output.find("0x80010000:" + words), std::string::npos) << output;
  // Every stop is reported as signal 2, the breakpoint's too.
  EXPECT_NE(output.find(fmt::format("Breakpoint 1 at 0x{:08x}", stop)), std::string::npos) << output;
  EXPECT_NE(output.find(fmt::format("Program received signal SIGINT, Interrupt.\n0x{:08x} in ?? ()", stop)),
            std::string::npos)
      << output;
  EXPECT_NE(output.find(fmt::format("pc: 0x{:08x}", stop)), std::string::npos) << output;
  EXPECT_NE(output.find("v0: 0x7"), std::string::npos) << output;

  // The debugger detached: the program runs on, without the breakpoint, and calls the routine again.
  ASSERT_TRUE(System::IsRunning());
  EXPECT_FALSE(CPU::HasAnyBreakpoints());
  const u32 calls = ReadRAMWord(CHEAT_PATCH_TABLE + CHEAT_PATCH_COUNT);
  RunFrames(3);
  EXPECT_GT(ReadRAMWord(CHEAT_PATCH_TABLE + CHEAT_PATCH_COUNT), calls);
  EXPECT_EQ(ReadRAMWord(CHEAT_PATCH_TABLE + CHEAT_PATCH_RESULT), static_cast<u32>(CHEAT_PATCH_RESULT_VALUE));
}

TEST_F(GDBMultiarchTest, AnInterruptStopsAContinue)
{
  QB_REQUIRE_TEST_PROGRAMS();
  if (!HaveGDB())
    GTEST_SKIP() << "gdb-multiarch is not installed (scripts/setup-deps installs it)";
  Boot();

  const pid_t pid = StartGDB({"continue", "info registers pc"});
  ASSERT_GT(pid, 0);
  bool interrupted = false;
  u32 running_frames = 0;
  ASSERT_TRUE(ServeUntilExit(pid,
                             [&]()
                             {
                               // Once the continue has resumed the system, gdb is interrupted as by Ctrl-C.
                               if (!interrupted && System::IsRunning() && GDBServer::HasAnyClients() &&
                                   ++running_frames == 3)
                               {
                                 kill(pid, SIGINT);
                                 interrupted = true;
                               }
                             }))
      << Output();
  const std::string output = Output();
  EXPECT_TRUE(interrupted);
  EXPECT_NE(output.find("SIGINT"), std::string::npos) << output;
  EXPECT_NE(output.find("Program received signal SIGINT, Interrupt."), std::string::npos) << output;
  EXPECT_NE(output.find("pc: 0x"), std::string::npos) << output;
  // gdb's exit left no debugger, so the machine runs on.
  EXPECT_TRUE(System::IsRunning());
}

} // namespace
