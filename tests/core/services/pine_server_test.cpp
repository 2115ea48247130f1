// The PINE server over its Unix-domain socket, from a raw client and from a small Python client.
#include "core/services/pine_server.h"

#include "common/scm_version.h"

#include "util/sockets.h"

#include "core/cpu/cpu_core.h"
#include "core/hw/bus.h"
#include "core/system/emu_folders.h"
#include "core/system/system.h"
#include "core/system/system_fixture.h"
#include "core/system/system_private.h"

#include "programs/test_programs.h"
#include "support/log_recorder.h"
#include "support/raw_socket_client.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{

// Not 28011, the slot whose path has no number at its end, so the socket made here is a numbered
// one.
constexpr u16 TEST_SLOT = 28100;
// The length is passed because the literal holds zero bytes: taken as a C string it would end
// after the first byte. The size field of 5 counts itself and the status 0xFF, and no results
// follow.
const std::string ERROR_REPLY("\x05\x00\x00\x00\xff", 5);

// Copies the value's bytes as they lie in memory, which gives little-endian output on a
// little-endian host: 9 becomes 09 00 00 00.
std::string LE32(u32 value)
{
  return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

// A request: size, opcode, arguments.
std::string Request(u8 opcode, std::string_view args = {})
{
  // The size counts its own four bytes and the opcode byte, so a read with a four-byte address has
  // size 5 + 4 = 9.
  return LE32(static_cast<u32>(5 + args.size())) + static_cast<char>(opcode) + std::string(args);
}

// Framed like a request with a status byte in place of the opcode. Reply(0, LE32(2)) is 9 bytes
// long, and Reply(0xFF) has the same bytes as ERROR_REPLY.
std::string Reply(u8 status, std::string_view results = {})
{
  return LE32(static_cast<u32>(5 + results.size())) + static_cast<char>(status) + std::string(results);
}

// Runs the server and its clients in one thread: nothing is accepted, read or answered until a
// helper polls the multiplexer. A test calls Start(), then Connect(), then Exchange() or Drain();
// a blocking wait for a reply without polling would never end.
class PINEServerTest : public SystemFixture
{
protected:
  void SetUp() override
  {
    SystemFixture::SetUp();
    const char* tmpdir = std::getenv("TMPDIR");
    // Copied into a string before setenv() below, which may invalidate the pointer that getenv()
    // returned.
    m_old_tmpdir = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
    // Puts the socket into the test's own folder, since the server derives its path from TMPDIR.
    setenv("TMPDIR", m_dir.path().c_str(), 1);
    UseFolder(EmuFolders::SaveStates, "savestates");
    m_settings.SetFloatValue("Main", "EmulationSpeed", 0.0f);
  }

  void TearDown() override
  {
    // Stops the server while the base fixture's state still stands. It runs after every test, also
    // where the server was stopped already or never came up.
    PINEServer::Shutdown();
    SystemFixture::TearDown();
    if (m_old_tmpdir.has_value())
      setenv("TMPDIR", m_old_tmpdir->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

  // A failed assertion here leaves this helper but not the calling test, which then goes on with a
  // fatal failure recorded.
  void Start(u16 slot = TEST_SLOT)
  {
    PINEServer::Initialize(slot);
    ASSERT_TRUE(PINEServer::IsRunning());
  }

  // Boots the program through the project's boot ROM; with no program, the boot ROM alone (no serial).
  void Boot(const char* program = "cheat_patch")
  {
    WriteBIOS(TestPrograms::Read("bootrom", ".rom"));
    Error error;
    ASSERT_TRUE(
        System::BootSystem(SystemBootParameters(program ? TestPrograms::File(program, ".exe") : std::string()), &error))
        << error.GetDescription();
  }

  // The multiplexer exists while the server uses it and is gone after a shutdown, so this must not
  // be called before Start() or after PINEServer::Shutdown(): the pointer is dereferenced
  // unchecked.
  SocketMultiplexer& Mux() { return *System::Internal::GetExistingSocketMultiplexer(); }

  void Connect(RawSocket::Client& client, u16 slot = TEST_SLOT)
  {
    // Taken before connecting, so that the wait below works with other clients already connected:
    // with one there, it waits for a count of two.
    const size_t before = Mux().GetClientSocketCount();
    // On a Unix socket connect() succeeds as soon as the listener has queued the connection. The
    // pump after it makes the server accept, so that the test starts with a client the server
    // knows.
    ASSERT_TRUE(client.ConnectUnix(PINEServer::GetSocketPath(slot)));
    ASSERT_TRUE(RawSocket::PumpUntil([&]() { Mux().PollEventsWithTimeout(5); },
                                     [&]() { return Mux().GetClientSocketCount() > before; }));
  }

  // Polls the server until the expected number of bytes has arrived, then leaves the comparison to
  // the caller. EXPECT is used for the send because the ASSERT macros cannot return from a
  // function with a result.
  std::string Exchange(RawSocket::Client& client, std::string_view request, size_t expected_size)
  {
    EXPECT_TRUE(client.Send(request));
    return RawSocket::ReceiveAtLeast(Mux(), client, expected_size);
  }

  // For checks that nothing more arrives: with no size to wait for, it polls until the sockets
  // have settled and returns what there is, which may be an empty string.
  std::string Drain(RawSocket::Client& client)
  {
    RawSocket::Settle([&](u32 ms) { return Mux().PollEventsWithTimeout(ms); });
    return client.ReadAvailable();
  }

  // Polls until the server has dropped the client; true when the client then reads the end of the stream.
  bool DroppedByServer(RawSocket::Client& client)
  {
    // The step reads as well as polls, because a socket reports the end of its stream through a
    // read. Replies that arrive before the end are thrown away here.
    return RawSocket::PumpUntil(
        [&]()
        {
          Mux().PollEventsWithTimeout(5);
          client.ReadAvailable();
        },
        [&]() { return client.IsEOF(); });
  }

  // Empty when TMPDIR was not set at all, in which case TearDown() removes the variable instead of
  // setting it to an empty text.
  std::optional<std::string> m_old_tmpdir;
};

TEST_F(PINEServerTest, SocketPathsFollowTMPDIR)
{
  // SetUp() has set the variable, so the /tmp fallback needs it removed first.
  unsetenv("TMPDIR");
  EXPECT_EQ(PINEServer::GetSocketPath(28011), "/tmp/quellbrook.sock");
  EXPECT_EQ(PINEServer::GetSocketPath(28012), "/tmp/quellbrook.sock.28012");
  setenv("TMPDIR", m_dir.path().c_str(), 1);
  EXPECT_EQ(PINEServer::GetSocketPath(28011), m_dir.path() + "/quellbrook.sock");
  EXPECT_EQ(PINEServer::GetSocketPath(28012), m_dir.path() + "/quellbrook.sock.28012");
}

TEST_F(PINEServerTest, TheSocketIsTheUsersOnlyAndAStaleFileDoesNotBlockTheStart)
{
  const std::string path = PINEServer::GetSocketPath(TEST_SLOT);
  // The temporary stream closes at the end of the statement, so the plain file is on disk before
  // the server starts. Binding a Unix socket to a path that exists fails, so the start succeeds
  // just when the old file is cleared away.
  std::ofstream(path) << "left over";
  Start();

  struct stat st = {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  RawSocket::Client client;
  Connect(client);

  PINEServer::Shutdown();
  EXPECT_FALSE(PINEServer::IsRunning());
  EXPECT_FALSE(FileSystem::FileExists(path.c_str()));
}

TEST_F(PINEServerTest, APathTooLongForTheSocketFails)
{
  // A Unix socket address holds about a hundred characters of path, so this one component of 120
  // is too long by itself, wherever the temporary folder lies.
  const std::string deep = m_dir.Join(std::string(120, 'd'));
  setenv("TMPDIR", deep.c_str(), 1);
  ScopedLogRecorder log;
  // Called directly, since Start() asserts that the server runs.
  PINEServer::Initialize(TEST_SLOT);
  EXPECT_FALSE(PINEServer::IsRunning());
  bool found = false;
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
    found |= msg.text.starts_with("PINE: Failed to resolve listen address: Path length ");
  EXPECT_TRUE(found);
}

TEST_F(PINEServerTest, StatusAndIdentityWithoutAGame)
{
  Start();
  RawSocket::Client client;
  Connect(client);
  // Status 2 means that nothing is running. The 9 bytes are four of size, one of status and four
  // of value.
  EXPECT_EQ(Exchange(client, Request(0x0F), 9), Reply(0, LE32(2)));
  EXPECT_EQ(Exchange(client, Request(0x0B), 5), ERROR_REPLY);
  const std::string version = fmt::format("Quellbrook {}", g_scm_tag_str);
  // Texts are sent with their terminating zero, hence 6 more bytes than the text: five of header
  // and one for the zero.
  EXPECT_EQ(Exchange(client, Request(0x08), 6 + version.size()), Reply(0, version + '\0'));
  // A game opcode is refused while nothing runs.
  EXPECT_EQ(Exchange(client, Request(0x02, LE32(0x80000000u)), 5), ERROR_REPLY);
}

TEST_F(PINEServerTest, StatusAndIdentityOfABootedProgram)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Start();
  Boot();
  RawSocket::Client client;
  Connect(client);
  // The status opcode gives 0 while the program runs and 1 once it is paused.
  EXPECT_EQ(Exchange(client, Request(0x0F), 9), Reply(0, LE32(0)));
  System::PauseSystem(true);
  EXPECT_EQ(Exchange(client, Request(0x0F), 9), Reply(0, LE32(1)));

  const std::string serial = System::GetGameSerial();
  ASSERT_FALSE(serial.empty());
  EXPECT_EQ(Exchange(client, Request(0x0C), 6 + serial.size()), Reply(0, serial + '\0'));
  // Sixteen hex digits padded with zeros, so the reply has 6 + 16 = 22 bytes whatever the hash is.
  const std::string hash = fmt::format("{:016x}", System::GetGameHash());
  EXPECT_EQ(Exchange(client, Request(0x0D), 6 + 16), Reply(0, hash + '\0'));
  EXPECT_EQ(Exchange(client, Request(0x0B), 6 + 11), Reply(0, std::string("cheat_patch") + '\0'));

  ScopedLogRecorder log;
  EXPECT_EQ(Exchange(client, Request(0x0E), 5), ERROR_REPLY);
  EXPECT_TRUE(log.Contains("PINE: MsgGameVersion not supported."));
}

TEST_F(PINEServerTest, MemoryReadsAndWrites)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Start();
  Boot();
  // Paused so that the program cannot change the memory between the test's direct access and the
  // server's.
  System::PauseSystem(true);
  const u32 word = 0xA1B2C3D4u;
  // The start of RAM is what the requests below address as 0x80000000.
  std::memcpy(Bus::g_unprotected_ram, &word, sizeof(word));
  RawSocket::Client client;
  Connect(client);

  // Spelled out byte by byte, so that the framing is checked once without the Request() helper:
  // size 9, opcode 2, address 0x80000000.
  EXPECT_EQ(Exchange(client, std::string("\x09\x00\x00\x00\x02\x00\x00\x00\x80", 9), 9), Reply(0, LE32(word)));
  // A read that fails at the address still carries its value, as zero, beside the status 0xFF.
  // That makes 6 bytes, unlike the bare five of a malformed request.
  EXPECT_EQ(Exchange(client, Request(0x00, LE32(0x1F801000u)), 6), Reply(0xFF, std::string(1, '\0')));
  // The size field is honest here (8), but the address has three of its four bytes, so the request
  // is refused.
  EXPECT_EQ(Exchange(client, Request(0x02, LE32(0x80000000u).substr(0, 3)), 5), ERROR_REPLY);
  // Surplus bytes after the arguments are ignored.
  EXPECT_EQ(Exchange(client, Request(0x02, LE32(0x80000000u) + "xy"), 9), Reply(0, LE32(word)));
  // The word lies in memory as D4 C3 B2 A1, so the halfword two bytes in is B2 A1, the tail of the
  // same four bytes.
  EXPECT_EQ(Exchange(client, Request(0x01, LE32(0x80000002u)), 7), Reply(0, LE32(word).substr(2)));
  u32 next_word;
  std::memcpy(&next_word, Bus::g_unprotected_ram + 4, sizeof(next_word));
  EXPECT_EQ(Exchange(client, Request(0x03, LE32(0x80000000u)), 13), Reply(0, LE32(word) + LE32(next_word)));

  // The last word of the scratchpad reads; the word after it does not, so the high half is 0 and the status Failure.
  u32 last_scratchpad_word;
  // Offset 1020 is 0x3FC, the last four of the 1024 bytes, matching the address 0x1F8003FC read
  // below.
  std::memcpy(&last_scratchpad_word, &CPU::g_state.scratchpad[1020], sizeof(last_scratchpad_word));
  EXPECT_EQ(Exchange(client, Request(0x03, LE32(0x1F8003FCu)), 13), Reply(0xFF, LE32(last_scratchpad_word) + LE32(0)));

  // The writes, one of each width, and one the BIOS refuses.
  EXPECT_EQ(Exchange(client, Request(0x04, LE32(0x80000100u) + "\x11"), 5), Reply(0));
  EXPECT_EQ(Exchange(client, Request(0x05, LE32(0x80000102u) + "\x22\x33"), 5), Reply(0));
  EXPECT_EQ(Exchange(client, Request(0x06, LE32(0x80000104u) + LE32(0x44556677u)), 5), Reply(0));
  EXPECT_EQ(Exchange(client, Request(0x07, LE32(0x80000108u) + LE32(1) + LE32(2)), 5), Reply(0));
  EXPECT_EQ(Exchange(client, Request(0x06, LE32(0xBFC00000u) + LE32(0)), 5), Reply(0xFF));
  // The byte at 0x80000101 was not written and is expected to be zero. The length is given because
  // that zero would otherwise end the literal.
  EXPECT_EQ(Exchange(client, Request(0x02, LE32(0x80000100u)), 9), Reply(0, std::string("\x11\x00\x22\x33", 4)));
  // Spans two earlier writes: the word at 0x104 and the first half, 1, of the eight bytes written
  // at 0x108.
  EXPECT_EQ(Exchange(client, Request(0x03, LE32(0x80000104u)), 13), Reply(0, LE32(0x44556677u) + LE32(1)));

  // Multiplying by the odd number 13 gives a pattern that repeats after 256 bytes, so data shifted
  // by a few bytes would not compare equal.
  std::string block(1000, '\0');
  for (size_t i = 0; i < block.size(); i++)
    block[i] = static_cast<char>(i * 13 + 5);
  EXPECT_EQ(Exchange(client, Request(0x21, LE32(0x80001000u) + LE32(1000) + block), 5), Reply(0));
  EXPECT_EQ(Exchange(client, Request(0x20, LE32(0x80001000u) + LE32(1000)), 1005), Reply(0, block));
  EXPECT_EQ(Exchange(client, Request(0x20, LE32(0x80001000u) + LE32(0)), 5), ERROR_REPLY);
  EXPECT_EQ(Exchange(client, Request(0x21, LE32(0x80001000u) + LE32(0)), 5), ERROR_REPLY);
  // Announces 1000 bytes and brings 999.
  EXPECT_EQ(Exchange(client, Request(0x21, LE32(0x80001000u) + LE32(1000) + block.substr(1)), 5), ERROR_REPLY);
  EXPECT_EQ(Exchange(client, Request(0x20, LE32(0x1F801000u) + LE32(4)), 5), Reply(0xFF));

  // The largest read is answered whole; one byte more can never fit and is refused, the connection kept.
  const std::string largest = Exchange(client, Request(0x20, LE32(0x80000000u) + LE32(449995)), 450000);
  // Must stop the test on a mismatch, because the comparison below reads 449995 bytes after the
  // five of the header.
  ASSERT_EQ(largest.size(), 450000u);
  EXPECT_EQ(largest.substr(0, 5), LE32(450000) + std::string(1, '\0'));
  EXPECT_EQ(std::memcmp(largest.data() + 5, Bus::g_unprotected_ram, 449995), 0);
  EXPECT_EQ(Exchange(client, Request(0x20, LE32(0x80000000u) + LE32(449996)), 5), ERROR_REPLY);
  // An answer on the same socket proves that the refusal left the client connected.
  EXPECT_EQ(Exchange(client, Request(0x0F), 9), Reply(0, LE32(1)));
}

TEST_F(PINEServerTest, RequestsAreFramedAcrossAndWithinReceives)
{
  Start();
  RawSocket::Client client;
  Connect(client);
  // Five bytes, 05 00 00 00 0F, which the sends below cut up as three, one and one.
  const std::string status = Request(0x0F);
  const std::string status_reply = Reply(0, LE32(2));

  // Three bytes of the size wait for the fourth, and the size for the whole request.
  ASSERT_TRUE(client.Send(status.substr(0, 3)));
  EXPECT_EQ(Drain(client), "");
  ASSERT_TRUE(client.Send(status.substr(3, 1)));
  EXPECT_EQ(Drain(client), "");
  EXPECT_EQ(Exchange(client, status.substr(4), 9), status_reply);
  // The finished request must have been taken out of the buffer; otherwise it would be answered a
  // second time.
  EXPECT_EQ(Drain(client), "");

  // Two in one send, answered in order.
  EXPECT_EQ(Exchange(client, status + Request(0x0B), 14), status_reply + ERROR_REPLY);
}

TEST_F(PINEServerTest, RepliesBeyondTheSendBufferFollowWithoutMoreRequests)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Start();
  Boot();
  System::PauseSystem(true);
  RawSocket::Client client;
  Connect(client);

  // Reads whose replies together exceed the send buffer, in one send; nothing else comes from the client. The
  // first reply is small enough for the socket to take whole, so no write-ready event follows it.
  const std::string small = Request(0x20, LE32(0x80000000u) + LE32(100000));
  const std::string large = Request(0x20, LE32(0x80000000u) + LE32(449995));
  const size_t total = 100005 + 450000 + 450000 + 9;
  // All four requests go out in one send, and Exchange() then merely polls. The rest of the
  // 1000014 bytes can thus come only if the server itself carries on when the socket drains.
  const std::string replies = Exchange(client, small + large + large + Request(0x0F), total);
  ASSERT_EQ(replies.size(), total);
  EXPECT_EQ(replies.substr(total - 9), Reply(0, LE32(1)));
}

TEST_F(PINEServerTest, BadSizesDropTheClientAndUnknownOpcodesAreRefused)
{
  Start();
  // 4 is less than the five bytes of size and opcode, and 650001 is refused as too large.
  for (const u32 size : {4u, 650001u})
  {
    SCOPED_TRACE(size);
    RawSocket::Client client;
    Connect(client);
    ScopedLogRecorder log;
    // A good request goes first, so the bad size is met behind it in the same buffer. One byte
    // follows the size, so the drop must not wait for the announced length.
    ASSERT_TRUE(client.Send(Request(0x0F) + LE32(size) + '\x0f'));
    EXPECT_TRUE(DroppedByServer(client));
    EXPECT_TRUE(log.Contains(fmt::format("PINE: Received invalid packet size {}", size)));
  }

  RawSocket::Client client;
  Connect(client);
  ScopedLogRecorder log;
  for (const u8 opcode : {0x10, 0x1F, 0x22, 0xFF})
    EXPECT_EQ(Exchange(client, Request(opcode), 5), ERROR_REPLY) << int(opcode);
  EXPECT_TRUE(log.Contains("PINE: Unhandled IPC command 10"));
  EXPECT_TRUE(log.Contains("PINE: Unhandled IPC command FF"));
}

TEST_F(PINEServerTest, SaveAndLoadStatesReportTheirOutcome)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Start();
  Boot();
  RawSocket::Client client;
  Connect(client);
  const std::string serial = System::GetGameSerial();
  const std::string path = EmuFolders::SaveStates + "/" + serial + "_1.sav";

  EXPECT_EQ(Exchange(client, Request(0x0A, "\x02"), 5), ERROR_REPLY); // no file for slot 2
  EXPECT_EQ(Exchange(client, Request(0x09, "\x01"), 5), Reply(0));
  EXPECT_TRUE(FileSystem::FileExists(path.c_str()));
  EXPECT_EQ(Exchange(client, Request(0x0A, "\x01"), 5), Reply(0));
  EXPECT_EQ(Exchange(client, Request(0x09), 5), ERROR_REPLY); // no slot byte

  // A folder nothing can be written into (below a plain file, which stops root too).
  std::ofstream(m_dir.Join("plain")) << "x";
  EmuFolders::SaveStates = m_dir.Join("plain/savestates");
  ScopedLogRecorder log;
  // The reply has the same bytes as a refused request, so the log message is what tells a save
  // that was tried and failed.
  EXPECT_EQ(Exchange(client, Request(0x09, "\x01"), 5), Reply(0xFF));
  bool found = false;
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
    found |= msg.text.starts_with("PINE: Save state failed: ");
  EXPECT_TRUE(found);

  // A corrupt state file fails to load, and says so.
  EmuFolders::SaveStates = m_dir.Join("savestates");
  std::ofstream(EmuFolders::SaveStates + "/" + serial + "_3.sav") << "not a state";
  EXPECT_EQ(Exchange(client, Request(0x0A, "\x03"), 5), Reply(0xFF));
  // Reset because the failed save has set it. The recorder still holds the earlier messages, but
  // those start differently.
  found = false;
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
    found |= msg.text.starts_with("PINE: Load state failed: ");
  EXPECT_TRUE(found);
}

TEST_F(PINEServerTest, AGameWithoutASerialCannotSaveStates)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Start();
  Boot(nullptr);
  ASSERT_TRUE(System::IsValid());
  // Together with the line above it shows that a system runs and that just the serial, part of a
  // state's file name, is absent. The refusals below are therefore not those of an empty system.
  ASSERT_TRUE(System::GetGameSerial().empty());
  RawSocket::Client client;
  Connect(client);
  EXPECT_EQ(Exchange(client, Request(0x09, "\x01"), 5), ERROR_REPLY);
  EXPECT_EQ(Exchange(client, Request(0x0A, "\x01"), 5), ERROR_REPLY);
}

TEST_F(PINEServerTest, ShutdownClosesClientsAndARestartAcceptsNewOnes)
{
  Start();
  RawSocket::Client client;
  Connect(client);
  PINEServer::Shutdown();
  client.ReadAvailable();
  EXPECT_TRUE(client.IsEOF());
  // With the server gone nothing keeps the multiplexer, so Mux() cannot be used until the next
  // Start().
  EXPECT_EQ(System::Internal::GetExistingSocketMultiplexer(), nullptr);

  Start(TEST_SLOT + 1);
  RawSocket::Client again;
  Connect(again, TEST_SLOT + 1);
  EXPECT_EQ(Exchange(again, Request(0x0F), 9), Reply(0, LE32(2)));
  RawSocket::Client old_slot;
  EXPECT_FALSE(old_slot.ConnectUnix(PINEServer::GetSocketPath(TEST_SLOT)));
}

TEST_F(PINEServerTest, TurningTheSettingOffClosesClients)
{
  m_settings.SetBoolValue("PINE", "Enabled", true);
  m_settings.SetUIntValue("PINE", "Slot", TEST_SLOT);
  // Here the server comes up through the settings, without Start(), and the second ApplySettings()
  // must take it down again.
  System::ApplySettings(false);
  ASSERT_TRUE(PINEServer::IsRunning());
  RawSocket::Client client;
  Connect(client);

  m_settings.SetBoolValue("PINE", "Enabled", false);
  System::ApplySettings(false);
  EXPECT_FALSE(PINEServer::IsRunning());
  client.ReadAvailable();
  EXPECT_TRUE(client.IsEOF());
}

// The Python client speaks the protocol as other programs do, struct packing over AF_UNIX.
TEST_F(PINEServerTest, APythonClientTalksToTheServer)
{
  QB_REQUIRE_TEST_PROGRAMS();
  if (std::system("command -v python3 > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 is not installed";
  Start();
  Boot();
  System::PauseSystem(true);
  const u32 word = 0x0BADF00Du;
  std::memcpy(Bus::g_unprotected_ram + 0x100, &word, sizeof(word));

  const std::string script = std::string(QB_SOURCE_DIR) + "/tests/core/services/pine_client.py";
  const std::string output = m_dir.Join("python.log");
  // These strings own the memory that argv points into, so the vector must not change or go away
  // before the process is spawned.
  std::vector<std::string> args = {"python3",
                                   script,
                                   PINEServer::GetSocketPath(TEST_SLOT),
                                   fmt::format("Quellbrook {}", g_scm_tag_str),
                                   System::GetGameSerial(),
                                   fmt::format("{}", word)};
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output is redirected to the file first and standard error then duplicated from it. In
  // the other order, errors would go to the test's own output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  // Returns an error number rather than -1, so 0 is the sole success.
  ASSERT_EQ(posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // This thread also serves the client, so it must not block in waitpid(): the script would wait
  // for a reply that nobody sends.
  while (waitpid(pid, &status, WNOHANG) != pid)
  {
    if (std::chrono::steady_clock::now() >= deadline)
    {
      kill(pid, SIGKILL);
      // Reaps the killed process. Its status then reports a signal and not an exit, so the check
      // below fails and prints the script's output.
      waitpid(pid, &status, 0);
      break;
    }
    System::Internal::IdlePollUpdate();
    Mux().PollEventsWithTimeout(5);
  }
  const std::string log = FileSystem::ReadFileToString(output.c_str()).value_or("");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
  EXPECT_NE(log.find("pine_client: all checks passed"), std::string::npos) << log;
  // The client's write landed.
  u32 written;
  std::memcpy(&written, Bus::g_unprotected_ram + 0x200, sizeof(written));
  EXPECT_EQ(written, 0x12345678u);
}

} // namespace
