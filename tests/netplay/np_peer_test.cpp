#include "common/types.h"

#include "netplay/lossy_relay.h"
#include "netplay/peer_process.h"
#include "programs/test_programs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

// A sanitizer build runs each frame much slower, so its sessions are shorter (the last of the hashed frames comes
// sooner). Tests that do not look at the pacing, the time sync or wall-clock behaviour run their peers --unpaced: the
// frames follow each other at once, as fast as the peers keep in step. Spectators stay paced: a spectator counts the
// frames it finds no input for, and a host far ahead of one drops it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
static constexpr const char* SESSION_HASHES = "60,100,150,200,260";
static constexpr const char* LAST_SESSION_HASH = "hash frame=260 ";
static constexpr int MESH_DEADLINE_SECONDS = 240;
#else
static constexpr const char* SESSION_HASHES = "60,150,300,450,560";
static constexpr const char* LAST_SESSION_HASH = "hash frame=560 ";
static constexpr int MESH_DEADLINE_SECONDS = 150;
#endif

namespace
{

std::string Bios()
{
  return TestPrograms::File("bootrom", ".rom");
}

std::string Disc()
{
  return std::string(QB_TEST_PROGRAMS_DIR) + "/np_game/disc/np_game.cue";
}

// The hash lines of a peer, by frame; a later session's line for a frame replaces an earlier one.
std::map<int, std::string> Hashes(const PeerProcess& peer)
{
  std::map<int, std::string> hashes;
  for (const std::string& line : peer.Lines())
  {
    int frame = 0;
    char value[32] = {};
    if (std::sscanf(line.c_str(), "hash frame=%d ram=%31s", &frame, value) == 2)
      hashes[frame] = value;
  }
  return hashes;
}

bool HasLine(const PeerProcess& peer, std::string_view text)
{
  for (const std::string& line : peer.Lines())
  {
    if (line == text)
      return true;
  }
  return false;
}

// The first frame after the given one at which np_peer's scripted buttons of the seed change (its segments of 3 to 10
// frames, drawn the same way).
int NextButtonChange(u32 seed, int after)
{
  u32 state = seed * 0x9E3779B9u;
  int start = 0;
  while (start <= after)
  {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    start += 3 + static_cast<int>((state >> 16) % 8);
  }
  return start;
}

// The port the host printed in its "hosting" event.
int HostedPort(const std::string& line)
{
  const size_t pos = line.find(" port=");
  return (pos == std::string::npos) ? 0 : std::atoi(line.c_str() + pos + 6);
}

} // namespace

TEST(NpPeerTest, HostingAlonePrintsTheEventAndStopsAtTheEnd)
{
  QB_REQUIRE_TEST_PROGRAMS();
  TempDir dir;
  PeerProcess host;
  ASSERT_TRUE(host.Start({"--dir", dir.Join("host"), "--bios", Bios(), "--game", Disc(), "--host", "0", "--nick",
                          "Host One/é", "--frames", "30", "--no-relay", "--unpaced", "--deadline", "20"},
                         dir.Join("host.log")));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  const std::optional<std::string> line = host.WaitFor("netplay hosting", deadline);
  ASSERT_TRUE(line.has_value()) << host.StderrText();
  const int port = HostedPort(*line);
  ASSERT_GT(port, 0) << *line;
  EXPECT_EQ(*line, "netplay hosting port=" + std::to_string(port) +
                       " code= serial=NP-GAMEEXE title=np_game nick=Host%20One%2F%C3%A9 players=2 password=no");
  EXPECT_TRUE(host.WaitFor("netplay stopped", deadline).has_value()) << host.StderrText();
  EXPECT_EQ(host.Wait(deadline), 0) << host.StderrText();
  const std::string log = host.StderrText();
  EXPECT_NE(log.find("Netplay session started as host on port " + std::to_string(port) + "."), std::string::npos);
  EXPECT_NE(log.find("Adding player 0 on pad 0"), std::string::npos);
}

TEST(NpPeerTest, JoiningByCodeNeedsTheRelay)
{
  QB_REQUIRE_TEST_PROGRAMS();
  TempDir dir;
  PeerProcess joiner;
  ASSERT_TRUE(joiner.Start(
      {"--dir", dir.Join("j"), "--bios", Bios(), "--game", Disc(), "--join", "00042", "--no-relay", "--deadline", "20"},
      dir.Join("j.log")));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  joiner.Drain(deadline);
  EXPECT_EQ(joiner.Wait(deadline), 1);
  EXPECT_TRUE(HasLine(joiner, "np_peer start=failed"));
  EXPECT_NE(joiner.StderrText().find("Joining with a session code needs the relay server, which is unavailable."),
            std::string::npos)
      << joiner.StderrText();
}

TEST(NpPeerTest, TwoPeersStayInStepThroughRollbacks)
{
  QB_REQUIRE_TEST_PROGRAMS();
  TempDir dir;
  PeerProcess host, joiner;
  const std::string frames = SESSION_HASHES;
  // The joiner stalls just before its buttons change: the host goes on predicting the old buttons past the change, so
  // it must roll back once the real ones arrive (on an even loopback a session may otherwise need no rollback).
  const std::string stall = std::to_string(NextButtonChange(9, 100) - 2) + ":200";
  ASSERT_TRUE(host.Start({"--dir",  dir.Join("host"), "--bios",     Bios(),      "--game",     Disc(),   "--host", "0",
                          "--nick", "Host",           "--players",  "2",         "--frames",   "100000", "--seed", "5",
                          "--hash", frames,           "--no-relay", "--unpaced", "--deadline", "100"},
                         dir.Join("host.log")));
  const auto deadline = std::chrono::steady_clock::now() + 100s;
  const std::optional<std::string> hosting = host.WaitFor("netplay hosting", deadline);
  ASSERT_TRUE(hosting.has_value()) << host.StderrText();

  ASSERT_TRUE(joiner.Start({"--dir",      dir.Join("joiner"),
                            "--bios",     Bios(),
                            "--game",     Disc(),
                            "--join",     "127.0.0.1",
                            "--port",     std::to_string(HostedPort(*hosting)),
                            "--nick",     "Bob",
                            "--seed",     "9",
                            "--hash",     frames,
                            "--chat",     "30:hi",
                            "--stall",    stall,
                            "--no-relay", "--unpaced",
                            "--deadline", "100"},
                           dir.Join("joiner.log")));
  // The host closes once both sides hashed the last frame: a frame count of its own could run out while it is still
  // alone (a slow joiner's boot), and a peer held back a few frames would not print its last hash. The host's hash
  // lines after the join are those of the session with the joiner.
  ASSERT_TRUE(host.WaitFor("netplay player-joined nick=Bob player=2", deadline).has_value()) << host.StderrText();
  ASSERT_TRUE(joiner.WaitFor(LAST_SESSION_HASH, deadline).has_value()) << joiner.StderrText();
  ASSERT_TRUE(host.WaitFor(LAST_SESSION_HASH, deadline).has_value()) << host.StderrText();
  host.RequestClose();
  host.Drain(deadline);
  joiner.Drain(deadline);
  EXPECT_EQ(host.Wait(deadline), 0) << host.StderrText();
  EXPECT_EQ(joiner.Wait(deadline), 0) << joiner.StderrText();

  EXPECT_TRUE(HasLine(joiner, "netplay joined player=2"));
  EXPECT_TRUE(HasLine(joiner, "netplay player-joined nick=Bob player=2"));
  EXPECT_TRUE(HasLine(host, "netplay stopped"));
  EXPECT_TRUE(HasLine(joiner, "netplay stopped"));

  const std::map<int, std::string> host_hashes = Hashes(host);
  EXPECT_EQ(host_hashes.size(), 5u);
  EXPECT_EQ(Hashes(joiner), host_hashes);
  for (const auto& [frame, hash] : host_hashes)
    EXPECT_NE(hash, "none") << frame;

  // Each side predicted the other's input and had to correct it.
  unsigned long long host_resimulated = 0, joiner_resimulated = 0;
  for (const std::string& line : host.Lines())
    std::sscanf(line.c_str(), "np_peer resimulated=%llu", &host_resimulated);
  for (const std::string& line : joiner.Lines())
    std::sscanf(line.c_str(), "np_peer resimulated=%llu", &joiner_resimulated);
  EXPECT_GT(host_resimulated + joiner_resimulated, 0u);
  EXPECT_NE(joiner.StderrText().find("Session closed due to host request."), std::string::npos);
  EXPECT_TRUE(HasLine(host, "np_peer after-session system=running"));
  EXPECT_TRUE(HasLine(joiner, "np_peer after-session system=none"));

  // The chat line shows on the sender at once and reaches the other side.
  EXPECT_NE(joiner.StderrText().find("Netplay: Bob: hi\n"), std::string::npos);
  EXPECT_NE(host.StderrText().find("Netplay: Bob: hi\n"), std::string::npos);
}

// Each side loses its first rollback packet, the handshake request it sends at the resume: both must ask again.
TEST(NpPeerTest, PeersWhoseFirstRollbackPacketsAreLostStillStart)
{
  QB_REQUIRE_TEST_PROGRAMS();
  TempDir dir;
  PeerProcess host, joiner;
  ASSERT_TRUE(
      host.Start({"--dir", dir.Join("host"), "--bios", Bios(), "--game", Disc(), "--host", "0", "--players", "2",
                  "--frames", "100000", "--lose-packets", "1", "--no-relay", "--unpaced", "--deadline", "60"},
                 dir.Join("host.log")));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  const std::optional<std::string> hosting = host.WaitFor("netplay hosting", deadline);
  ASSERT_TRUE(hosting.has_value()) << host.StderrText();
  ASSERT_TRUE(joiner.Start({"--dir",          dir.Join("joiner"),
                            "--bios",         Bios(),
                            "--game",         Disc(),
                            "--join",         "127.0.0.1",
                            "--port",         std::to_string(HostedPort(*hosting)),
                            "--nick",         "Bob",
                            "--lose-packets", "1",
                            "--hash",         "60",
                            "--no-relay",     "--unpaced",
                            "--deadline",     "60"},
                           dir.Join("joiner.log")));
  // The joiner's hash line comes once its rollback session has run past frame 60.
  EXPECT_TRUE(joiner.WaitFor("hash frame=60", deadline).has_value()) << host.StderrText() << joiner.StderrText();
  host.RequestClose();
  host.Drain(deadline);
  joiner.Drain(deadline);
  EXPECT_EQ(host.Wait(deadline), 0) << host.StderrText();
  EXPECT_EQ(joiner.Wait(deadline), 0) << joiner.StderrText();
  EXPECT_TRUE(HasLine(host, "netplay stopped"));
  EXPECT_TRUE(HasLine(joiner, "netplay stopped"));
}

TEST(NpPeerTest, JoinsAreRefusedForAWrongPasswordAndAFullSession)
{
  QB_REQUIRE_TEST_PROGRAMS();
  TempDir dir;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  struct Host
  {
    const char* name;
    const char* password;
    const char* players;
  };
  const Host hosts[] = {{"locked", "secret", "2"}, {"open", "", "2"}, {"small", "", "1"}};
  PeerProcess host_processes[3];
  int ports[3] = {};
  for (int i = 0; i < 3; i++)
  {
    std::vector<std::string> args = {
        "--dir",     dir.Join(hosts[i].name), "--bios",   Bios(),   "--game",     Disc(),       "--host", "0",
        "--players", hosts[i].players,        "--frames", "100000", "--no-relay", "--deadline", "60"};
    if (*hosts[i].password)
      args.insert(args.end(), {"--password", hosts[i].password});
    ASSERT_TRUE(host_processes[i].Start(args, dir.Join(std::string(hosts[i].name) + ".log")));
    const std::optional<std::string> line = host_processes[i].WaitFor("netplay hosting", deadline);
    ASSERT_TRUE(line.has_value()) << host_processes[i].StderrText();
    ports[i] = HostedPort(*line);
    EXPECT_NE(line->find(*hosts[i].password ? "password=yes" : "password=no"), std::string::npos) << *line;
  }

  struct Join
  {
    int host;
    const char* password;
    const char* expected; // null: admitted
  };
  const Join joins[] = {{0, "secret1", "The session password is wrong."},
                        {0, "secre", "The session password is wrong."},
                        {0, "", "The session password is wrong."},
                        {1, "x", "The session password is wrong."},
                        {2, "", "The session is full."},
                        {0, "secret", nullptr}};
  PeerProcess joiners[std::size(joins)];
  for (size_t i = 0; i < std::size(joins); i++)
  {
    std::vector<std::string> args = {"--dir",      dir.Join("j" + std::to_string(i)),
                                     "--bios",     Bios(),
                                     "--game",     Disc(),
                                     "--join",     "127.0.0.1",
                                     "--port",     std::to_string(ports[joins[i].host]),
                                     "--nick",     "j" + std::to_string(i),
                                     "--no-relay", "--deadline",
                                     "60"};
    if (*joins[i].password)
      args.insert(args.end(), {"--password", joins[i].password});
    ASSERT_TRUE(joiners[i].Start(args, dir.Join("j" + std::to_string(i) + ".log")));
  }

  // The refused joiners end by themselves; an admitted joiner's session ends once its host closes it, which the
  // hosts do only when every refusal has come, however slowly the joiners start.
  for (const bool admitted : {false, true})
  {
    for (size_t i = 0; i < std::size(joins); i++)
    {
      if (admitted != !joins[i].expected)
        continue;
      if (admitted)
      {
        EXPECT_TRUE(joiners[i].WaitFor("netplay joined player=2", deadline).has_value()) << joiners[i].StderrText();
        host_processes[joins[i].host].RequestClose();
      }
      joiners[i].Drain(deadline);
      EXPECT_EQ(joiners[i].Wait(deadline), 0) << i << joiners[i].StderrText();
      const std::string log = joiners[i].StderrText();
      if (joins[i].expected)
      {
        EXPECT_NE(log.find(std::string("Netplay Error: ") + joins[i].expected), std::string::npos) << i << log;
        EXPECT_FALSE(HasLine(joiners[i], "netplay joined player=2")) << i;
      }
      else
      {
        EXPECT_TRUE(HasLine(joiners[i], "netplay joined player=2")) << i << log;
      }
    }
  }
  for (PeerProcess& host : host_processes)
  {
    host.RequestClose();
    host.Drain(deadline);
    EXPECT_EQ(host.Wait(deadline), 0) << host.StderrText();
  }

  // A password is announced once as travelling in the clear, on each side that uses one.
  const std::string note =
      "The password is sent unencrypted: anyone on the network path can read it. Do not reuse a real password.";
  const auto count = [&note](const std::string& text)
  {
    size_t n = 0;
    for (size_t pos = text.find(note); pos != std::string::npos; pos = text.find(note, pos + 1))
      n++;
    return n;
  };
  EXPECT_EQ(count(host_processes[0].StderrText()), 1u);
  EXPECT_EQ(count(host_processes[1].StderrText()), 0u);
  EXPECT_EQ(count(joiners[5].StderrText()), 1u);
  EXPECT_EQ(count(joiners[2].StderrText()), 0u);
}

// The relay server as a process: started on a free port, which it prints.
class RelayProcess
{
public:
  bool Start(const std::string& log_path, std::chrono::steady_clock::time_point deadline)
  {
    if (!m_process.Start({"--deadline", "120"}, log_path, TEST_RELAY_PATH))
      return false;
    const std::optional<std::string> line = m_process.WaitFor("relay port=", deadline);
    m_port = line.has_value() ? std::atoi(line->c_str() + 11) : 0;
    return m_port > 0;
  }

  std::string Server() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
  PeerProcess m_process;
  int m_port = 0;
};

size_t CountOf(const std::string& text, std::string_view what)
{
  size_t count = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size()))
    count++;
  return count;
}

TEST(NpPeerTest, PeersMeetByCodeThroughTheRelayAndGoDirect)
{
  QB_REQUIRE_TEST_PROGRAMS();
  TempDir dir;
  const auto deadline = std::chrono::steady_clock::now() + 100s;
  RelayProcess relay;
  ASSERT_TRUE(relay.Start(dir.Join("relay.log"), deadline));

  PeerProcess host, joiner;
  const std::string frames = "60,150,260";
  ASSERT_TRUE(host.Start({"--dir",  dir.Join("host"), "--bios",  Bios(),         "--game",     Disc(),   "--host",
                          "0",      "--nick",         "Host",    "--frames",     "100000",     "--seed", "5",
                          "--hash", frames,           "--relay", relay.Server(), "--deadline", "100"},
                         dir.Join("host.log")));
  const std::optional<std::string> hosting = host.WaitFor("netplay hosting", deadline);
  ASSERT_TRUE(hosting.has_value()) << host.StderrText();
  // The relay's first party gets virtual port 4711: that is the session code.
  ASSERT_NE(hosting->find(" code=4711 "), std::string::npos) << *hosting;

  // The joiner's direct path goes quiet for 5 s by its clock at frame 30.
  ASSERT_TRUE(
      joiner.Start({"--dir",   dir.Join("joiner"), "--bios",       Bios(),   "--game",      Disc(),   "--join",
                    "4711",    "--nick",           "Bob",          "--seed", "9",           "--hash", frames,
                    "--relay", relay.Server(),     "--clock-jump", "30:5",   "--log-level", "5",      "--deadline",
                    "100"},
                   dir.Join("joiner.log")));
  // The host closes once the joiner was introduced again after the quiet path and both sides hashed the last frame.
  static constexpr const char* quiet_log = "Direct connection to virtual port 4711 went quiet, back to the relay.";
  static constexpr const char* introduced_log = "Relay introduced virtual port 4711, trying a direct connection.";
  const std::optional<size_t> went_quiet = joiner.WaitForLog(quiet_log, deadline);
  ASSERT_TRUE(went_quiet.has_value()) << joiner.StderrText();
  ASSERT_TRUE(joiner.WaitForLog(introduced_log, deadline, *went_quiet).has_value()) << joiner.StderrText();
  ASSERT_TRUE(host.WaitFor("netplay player-joined nick=Bob player=2", deadline).has_value()) << host.StderrText();
  ASSERT_TRUE(joiner.WaitFor("hash frame=260 ", deadline).has_value()) << joiner.StderrText();
  ASSERT_TRUE(host.WaitFor("hash frame=260 ", deadline).has_value()) << host.StderrText();
  host.RequestClose();
  host.Drain(deadline);
  joiner.Drain(deadline);
  EXPECT_EQ(host.Wait(deadline), 0) << host.StderrText();
  EXPECT_EQ(joiner.Wait(deadline), 0) << joiner.StderrText();

  EXPECT_TRUE(HasLine(joiner, "netplay joined player=2"));
  // The host's close crossed the relay client too.
  EXPECT_NE(joiner.StderrText().find("Session closed due to host request."), std::string::npos);
  const std::map<int, std::string> host_hashes = Hashes(host);
  EXPECT_EQ(host_hashes.size(), 3u);
  EXPECT_EQ(Hashes(joiner), host_hashes);

  const std::string host_log = host.StderrText();
  const std::string joiner_log = joiner.StderrText();
  EXPECT_NE(host_log.find("Registered with relay, virtual port 4711."), std::string::npos) << host_log;
  EXPECT_NE(joiner_log.find("Registered with relay, virtual port 4712."), std::string::npos);
  EXPECT_NE(host_log.find("Direct connection to virtual port 4712."), std::string::npos) << host_log;

  // Direct, then quiet and back to the relay, which introduces the two again at once: direct once more.
  const size_t direct = joiner_log.find("Direct connection to virtual port 4711.");
  const size_t quiet = joiner_log.find(quiet_log);
  ASSERT_NE(direct, std::string::npos) << joiner_log;
  ASSERT_NE(quiet, std::string::npos) << joiner_log;
  EXPECT_LT(direct, quiet);
  const std::string after_quiet = joiner_log.substr(quiet);
  EXPECT_NE(after_quiet.find(introduced_log), std::string::npos);
  EXPECT_GE(CountOf(joiner_log, introduced_log), 2u);
}

// Three players meet through the relay: the host's resynchronisation tells Cid where Bob is as Bob's virtual port
// (the host itself reaches Bob at a forwarder of its own, which means nothing on Cid's side), and Cid reaches Bob
// through its own relay client.
TEST(NpPeerTest, AThirdPlayerReachesTheSecondThroughTheRelay)
{
  QB_REQUIRE_TEST_PROGRAMS();
  TempDir dir;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  RelayProcess relay;
  ASSERT_TRUE(relay.Start(dir.Join("relay.log"), deadline));
  const auto peer = [&](PeerProcess& process, const char* name, std::vector<std::string> args)
  {
    std::vector<std::string> all = {"--dir",  dir.Join(name), "--bios",     Bios(),    "--game",
                                    Disc(),   "--nick",       name,         "--relay", relay.Server(),
                                    "--hash", "60,150",       "--deadline", "120",     "--log-level",
                                    "5",      "--unpaced"};
    all.insert(all.end(), args.begin(), args.end());
    return process.Start(all, dir.Join(std::string(name) + ".log"));
  };

  PeerProcess host, bob, cid;
  ASSERT_TRUE(peer(host, "Host", {"--host", "0", "--players", "3", "--multitap", "--frames", "100000", "--seed", "5"}));
  const std::optional<std::string> hosting = host.WaitFor("netplay hosting", deadline);
  ASSERT_TRUE(hosting.has_value()) << host.StderrText();
  ASSERT_NE(hosting->find(" code=4711 "), std::string::npos) << *hosting;
  ASSERT_TRUE(peer(bob, "Bob", {"--join", "4711", "--seed", "9"}));
  ASSERT_TRUE(host.WaitFor("netplay player-joined nick=Bob player=2", deadline).has_value()) << host.StderrText();
  ASSERT_TRUE(peer(cid, "Cid", {"--join", "4711", "--seed", "13"}));
  ASSERT_TRUE(host.WaitFor("netplay player-joined nick=Cid player=3", deadline).has_value()) << host.StderrText();
  // Bob's hash lines after Cid's arrival are those of the session of three (the session of two may have hashed the
  // same frames while Cid started). Bob's event of the arrival may come before he has Cid's nickname.
  std::optional<std::string> cid_arrived;
  while ((cid_arrived = bob.WaitFor("netplay player-joined ", deadline)) && !cid_arrived->ends_with(" player=3"))
  {
  }
  ASSERT_TRUE(cid_arrived.has_value()) << bob.StderrText();
  // Every player reaches the last hashed frame before the host closes: a loaded machine can hold one of them back a
  // few frames, and a peer that had not hashed the frame yet would never print it.
  ASSERT_TRUE(cid.WaitFor("hash frame=150 ", deadline).has_value()) << cid.StderrText() << bob.StderrText();
  ASSERT_TRUE(bob.WaitFor("hash frame=150 ", deadline).has_value()) << bob.StderrText();
  ASSERT_TRUE(host.WaitFor("hash frame=150 ", deadline).has_value()) << host.StderrText();
  host.RequestClose();
  for (PeerProcess* p : {&host, &bob, &cid})
  {
    p->Drain(deadline);
    EXPECT_EQ(p->Wait(deadline), 0) << p->StderrText();
  }

  const std::map<int, std::string> host_hashes = Hashes(host);
  EXPECT_EQ(host_hashes.size(), 2u);
  EXPECT_EQ(Hashes(bob), host_hashes);
  EXPECT_EQ(Hashes(cid), host_hashes);
  EXPECT_NE(cid.StderrText().find("Connection complete with player 1"), std::string::npos) << cid.StderrText();
  EXPECT_NE(bob.StderrText().find("Connection received from peer 2"), std::string::npos) << bob.StderrText();
}

TEST(NpPeerTest, AJoinRequestDeclinedOrUnansweredFor90SecondsIsDeclined)
{
  QB_REQUIRE_TEST_PROGRAMS();
  TempDir dir;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (const char* answer : {"decline", "wait"})
  {
    PeerProcess host;
    ASSERT_TRUE(
        host.Start({"--dir", dir.Join(std::string("host-") + answer), "--bios", Bios(), "--game", Disc(), "--host", "0",
                    "--frames", "100000", "--no-relay", "--confirm-joins", "--join-answer", answer, "--deadline", "60"},
                   dir.Join(std::string("host-") + answer + ".log")));
    const std::optional<std::string> hosting = host.WaitFor("netplay hosting", deadline);
    ASSERT_TRUE(hosting.has_value()) << host.StderrText();

    // Two joiners one after the other: after the first request is settled the second one is asked about too.
    for (const char* nick : {"Ann", "Bob"})
    {
      PeerProcess joiner;
      ASSERT_TRUE(joiner.Start({"--dir", dir.Join(std::string(answer) + nick), "--bios", Bios(), "--game", Disc(),
                                "--join", "127.0.0.1", "--port", std::to_string(HostedPort(*hosting)), "--nick", nick,
                                "--no-relay", "--deadline", "60"},
                               dir.Join(std::string(answer) + nick + ".log")));
      EXPECT_TRUE(host.WaitFor(std::string("np_peer join-prompt nick=") + nick + " spectator=0", deadline).has_value())
          << answer << " " << nick << "\n"
          << host.StderrText();
      joiner.Drain(deadline);
      EXPECT_EQ(joiner.Wait(deadline), 0) << joiner.StderrText();
      EXPECT_NE(joiner.StderrText().find("The host declined your request to join."), std::string::npos)
          << answer << " " << nick << "\n"
          << joiner.StderrText();
      EXPECT_FALSE(HasLine(joiner, "netplay joined player=2"));
    }
    host.Kill();
  }
}

TEST(NpPeerTest, ThreePlayersAndASpectatorKeepTheirMeshThroughResyncsAndDepartures)
{
  QB_REQUIRE_TEST_PROGRAMS();
  TempDir dir;
  // A host that ignores a disconnection while resynchronising drops that player only after its 30 s time-out. A
  // sanitizer build runs the frames several times slower, so everybody has longer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(MESH_DEADLINE_SECONDS);
  const std::string limit = std::to_string(MESH_DEADLINE_SECONDS);
  const auto peer = [&](PeerProcess& process, const char* name, std::vector<std::string> args)
  {
    std::vector<std::string> all = {"--dir", dir.Join(name), "--bios", Bios(),       "--game",     Disc(), "--nick",
                                    name,    "--log-level",  "5",      "--no-relay", "--deadline", limit};
    all.insert(all.end(), args.begin(), args.end());
    return process.Start(all, dir.Join(std::string(name) + ".log"));
  };

  PeerProcess host, bob, cid, sue;
  ASSERT_TRUE(peer(host, "Host", {"--host", "0", "--players", "3", "--multitap", "--frames", "100000", "--seed", "5"}));
  const std::optional<std::string> hosting = host.WaitFor("netplay hosting", deadline);
  ASSERT_TRUE(hosting.has_value()) << host.StderrText();
  const std::string port = std::to_string(HostedPort(*hosting));

  ASSERT_TRUE(peer(bob, "Bob", {"--join", "127.0.0.1", "--port", port, "--seed", "9", "--hash", "60"}));
  ASSERT_TRUE(host.WaitFor("netplay player-joined nick=Bob player=2", deadline).has_value()) << host.StderrText();
  // A hash line shows that a peer runs a rollback session, which starts only once every player's connections are up.
  ASSERT_TRUE(peer(cid, "Cid", {"--join", "127.0.0.1", "--port", port, "--seed", "13", "--hash", "60"}));
  ASSERT_TRUE(host.WaitFor("netplay player-joined nick=Cid player=3", deadline).has_value()) << host.StderrText();
  EXPECT_TRUE(cid.WaitFor("netplay joined player=3", deadline).has_value()) << cid.StderrText();
  ASSERT_TRUE(cid.WaitFor("hash frame=60 ", deadline).has_value()) << cid.StderrText();

  // The higher id connects to the lower one: Cid to Bob, never Bob to Cid.
  EXPECT_NE(bob.StderrText().find("Connection received from peer 2"), std::string::npos) << bob.StderrText();
  EXPECT_NE(cid.StderrText().find("Connection complete with player 1"), std::string::npos) << cid.StderrText();
  EXPECT_EQ(cid.StderrText().find("claiming player ID 1"), std::string::npos) << cid.StderrText();
  EXPECT_EQ(CountOf(bob.StderrText(), "Unexpected connection from lower player ID"), 0u);

  // The spectator's arrival resynchronises everybody; the two players keep the link they have.
  const size_t bob_before = bob.StderrText().size(), cid_before = cid.StderrText().size();
  ASSERT_TRUE(peer(sue, "Sue", {"--join", "127.0.0.1", "--port", port, "--spectate", "--hash", "60"}));
  ASSERT_TRUE(sue.WaitFor("netplay joined player=6", deadline).has_value()) << sue.StderrText();
  ASSERT_TRUE(sue.WaitFor("hash frame=60 ", deadline).has_value()) << sue.StderrText();
  const std::string bob_resync = bob.StderrText().substr(bob_before);
  const std::string cid_resync = cid.StderrText().substr(cid_before);
  EXPECT_NE(bob_resync.find("Checking connections"), std::string::npos) << bob_resync;
  EXPECT_NE(bob_resync.find("Preserving connection to player 2"), std::string::npos) << bob_resync;
  EXPECT_NE(cid_resync.find("Preserving connection to player 1"), std::string::npos) << cid_resync;
  EXPECT_EQ(bob_resync.find("Connection received from peer"), std::string::npos) << bob_resync;
  EXPECT_EQ(cid_resync.find("Connection complete with player 1"), std::string::npos) << cid_resync;

  // Cid leaves once the spectator's session runs (at a frame of the test's choosing, not a frame count that a slow
  // spectator's join could outlast): the host drops the player and tells Bob with a drop message; both resynchronise.
  cid.RequestClose();
  ASSERT_TRUE(host.WaitFor("netplay player-left nick=Cid player=3", deadline).has_value()) << host.StderrText();
  ASSERT_TRUE(bob.WaitFor("netplay player-left nick=Cid player=3", deadline).has_value()) << bob.StderrText();
  cid.Drain(deadline);
  EXPECT_EQ(cid.Wait(deadline), 0) << cid.StderrText();
  const std::string host_log = host.StderrText();
  const size_t dropped = host_log.find("Dropping player 2");
  ASSERT_NE(dropped, std::string::npos) << host_log;
  EXPECT_NE(host_log.find("Pre-Resetting...", dropped), std::string::npos) << host_log;
  const std::string bob_log = bob.StderrText();
  const size_t bob_left = bob_log.find("Dropping player 2");
  ASSERT_NE(bob_left, std::string::npos) << bob_log;
  // Bob runs on in a new rollback session of the two players that are left.
  ASSERT_TRUE(bob.WaitFor("hash frame=60 ", deadline).has_value()) << bob.StderrText();
  EXPECT_NE(bob.StderrText().find("Connected to 2 players, waiting for host...", bob_left), std::string::npos)
      << bob.StderrText();
  EXPECT_NE(bob.StderrText().find("Resuming session", bob_left), std::string::npos) << bob.StderrText();

  // The host vanishes without a word: the others find the connection lost and end their sessions.
  host.Kill();
  bob.Drain(deadline);
  sue.Drain(deadline);
  EXPECT_EQ(bob.Wait(deadline), 0) << bob.StderrText();
  EXPECT_EQ(sue.Wait(deadline), 0) << sue.StderrText();
  EXPECT_NE(bob.StderrText().find("Netplay Error: Lost connection to host"), std::string::npos) << bob.StderrText();
  // The spectator gets no inputs either, and its own limit on frames without them may end the session before the
  // connection times out (on a slow build under load): either way it says why it stopped.
  const std::string sue_log = sue.StderrText();
  EXPECT_TRUE(sue_log.find("Netplay Error: Lost connection to host") != std::string::npos ||
              sue_log.find("Netplay Error: Failed to sync spectator with host") != std::string::npos)
      << sue_log;
  EXPECT_TRUE(HasLine(bob, "netplay stopped"));
  EXPECT_TRUE(HasLine(sue, "netplay stopped"));
}

TEST(NpPeerTest, ASpectatorIsToldWhyTheHostClosed)
{
  QB_REQUIRE_TEST_PROGRAMS();
  TempDir dir;
  PeerProcess host, spectator;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  ASSERT_TRUE(host.Start({"--dir", dir.Join("host"), "--bios", Bios(), "--game", Disc(), "--host", "0", "--nick",
                          "Host", "--frames", "100000", "--no-relay", "--deadline", "60"},
                         dir.Join("host.log")));
  const std::optional<std::string> hosting = host.WaitFor("netplay hosting", deadline);
  ASSERT_TRUE(hosting.has_value()) << host.StderrText();
  ASSERT_TRUE(spectator.Start({"--dir", dir.Join("sue"), "--bios", Bios(), "--game", Disc(), "--join", "127.0.0.1",
                               "--port", std::to_string(HostedPort(*hosting)), "--spectate", "--nick", "Sue",
                               "--no-relay", "--deadline", "60"},
                              dir.Join("sue.log")));
  ASSERT_TRUE(spectator.WaitFor("netplay joined player=6", deadline).has_value()) << spectator.StderrText();

  // The host closes at its first frame once the spectator is in step.
  host.RequestClose();
  host.Drain(deadline);
  spectator.Drain(deadline);
  EXPECT_EQ(host.Wait(deadline), 0) << host.StderrText();
  EXPECT_EQ(spectator.Wait(deadline), 0) << spectator.StderrText();
  const std::string log = spectator.StderrText();
  EXPECT_NE(log.find("Netplay Session Ended: Session closed due to host request."), std::string::npos) << log;
  EXPECT_EQ(log.find("Lost connection to host"), std::string::npos) << log;
  EXPECT_TRUE(HasLine(spectator, "np_peer after-session system=none"));
  EXPECT_TRUE(HasLine(host, "np_peer after-session system=running"));
}

// Both sides ask for an input delay of 12 frames: each uses the 9 that the rollback window holds and says so, and the
// session runs in step without a report from the rollback library.
TEST(NpPeerTest, AnInputDelayPastTheRollbackWindowIsClampedWithAMessage)
{
  QB_REQUIRE_TEST_PROGRAMS();
  TempDir dir;
  PeerProcess host, joiner;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  ASSERT_TRUE(host.Start({"--dir",  dir.Join("host"), "--bios",     Bios(),      "--game",     Disc(),   "--host", "0",
                          "--nick", "Host",           "--delay",    "12",        "--frames",   "100000", "--seed", "5",
                          "--hash", "60,150",         "--no-relay", "--unpaced", "--deadline", "90"},
                         dir.Join("host.log")));
  const std::optional<std::string> hosting = host.WaitFor("netplay hosting", deadline);
  ASSERT_TRUE(hosting.has_value()) << host.StderrText();
  ASSERT_TRUE(joiner.Start({"--dir",      dir.Join("joiner"),
                            "--bios",     Bios(),
                            "--game",     Disc(),
                            "--join",     "127.0.0.1",
                            "--port",     std::to_string(HostedPort(*hosting)),
                            "--nick",     "Bob",
                            "--delay",    "12",
                            "--seed",     "9",
                            "--hash",     "60,150",
                            "--no-relay", "--unpaced",
                            "--deadline", "90"},
                           dir.Join("joiner.log")));
  ASSERT_TRUE(host.WaitFor("netplay player-joined nick=Bob player=2", deadline).has_value()) << host.StderrText();
  ASSERT_TRUE(host.WaitFor("hash frame=150 ", deadline).has_value()) << host.StderrText();
  ASSERT_TRUE(joiner.WaitFor("hash frame=150 ", deadline).has_value()) << joiner.StderrText();
  host.RequestClose();
  host.Drain(deadline);
  joiner.Drain(deadline);
  EXPECT_EQ(host.Wait(deadline), 0) << host.StderrText();
  EXPECT_EQ(joiner.Wait(deadline), 0) << joiner.StderrText();

  const std::map<int, std::string> host_hashes = Hashes(host);
  EXPECT_EQ(host_hashes.size(), 2u);
  EXPECT_EQ(Hashes(joiner), host_hashes);
  for (const PeerProcess* peer : {&host, &joiner})
  {
    const std::string log = peer->StderrText();
    EXPECT_NE(log.find("Netplay: An input delay of 12 frames is more than the rollback window can hold; using 9."),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Assertion"), std::string::npos) << log;
    EXPECT_EQ(log.find("Desync Detected"), std::string::npos) << log;
  }
}

// Joiners reach their hosts through relays that lose a fifth of the datagrams each way and hold each one back 10 to
// 40 ms (so that they also arrive out of order), several pairs at once: each join, with the host's whole state in one
// reliable message, finishes well inside the host's 30 s limit, and the sessions, whose rollback packets are lost as
// well, stay in step.
TEST(NpPeerTest, JoinsOverLinksThatLoseAFifthOfTheirPacketsFinishInTime)
{
  QB_REQUIRE_TEST_PROGRAMS();
  constexpr int PAIRS = 3;
  TempDir dir;
  const auto deadline = std::chrono::steady_clock::now() + 180s;
  PeerProcess hosts[PAIRS], joiners[PAIRS];
  std::unique_ptr<LossyRelay> relays[PAIRS];
  for (int i = 0; i < PAIRS; i++)
  {
    const std::string n = std::to_string(i);
    ASSERT_TRUE(hosts[i].Start(
        {"--dir",      dir.Join("host" + n), "--bios", Bios(),     "--game", Disc(),   "--host", "0",      "--nick",
         "Host",       "--players",          "2",      "--frames", "100000", "--seed", "5",      "--hash", "60,200",
         "--no-relay", "--deadline",         "180"},
        dir.Join("host" + n + ".log")));
  }
  for (int i = 0; i < PAIRS; i++)
  {
    const std::string n = std::to_string(i);
    const std::optional<std::string> hosting = hosts[i].WaitFor("netplay hosting", deadline);
    ASSERT_TRUE(hosting.has_value()) << hosts[i].StderrText();
    relays[i] = std::make_unique<LossyRelay>(static_cast<u16>(HostedPort(*hosting)), 20, 1000u + i, 10, 40);
    ASSERT_NE(relays[i]->Port(), 0);
    ASSERT_TRUE(joiners[i].Start({"--dir", dir.Join("joiner" + n), "--bios", Bios(), "--game", Disc(), "--join",
                                  "127.0.0.1", "--port", std::to_string(relays[i]->Port()), "--nick", "Bob", "--seed",
                                  "9", "--hash", "60,200", "--no-relay", "--deadline", "180"},
                                 dir.Join("joiner" + n + ".log")));
  }
  for (int i = 0; i < PAIRS; i++)
  {
    SCOPED_TRACE(i);
    // The joiner's first hash line comes once its rollback session runs: the join is over.
    ASSERT_TRUE(joiners[i].WaitFor("hash frame=60 ", deadline).has_value())
        << hosts[i].StderrText() << joiners[i].StderrText();
  }
  for (int i = 0; i < PAIRS; i++)
  {
    SCOPED_TRACE(i);
    // The host's hash lines after the join are those of the session with the joiner.
    ASSERT_TRUE(hosts[i].WaitFor("netplay player-joined nick=Bob player=2", deadline).has_value());
    ASSERT_TRUE(hosts[i].WaitFor("hash frame=200 ", deadline).has_value()) << hosts[i].StderrText();
    // With the host's log: a joiner that lost its connection says no more than that.
    ASSERT_TRUE(joiners[i].WaitFor("hash frame=200 ", deadline).has_value())
        << hosts[i].StderrText() << joiners[i].StderrText();
    hosts[i].RequestClose();
  }
  for (int i = 0; i < PAIRS; i++)
  {
    SCOPED_TRACE(i);
    hosts[i].Drain(deadline);
    joiners[i].Drain(deadline);
    EXPECT_EQ(hosts[i].Wait(deadline), 0) << hosts[i].StderrText();
    EXPECT_EQ(joiners[i].Wait(deadline), 0) << joiners[i].StderrText();
    const std::map<int, std::string> host_hashes = Hashes(hosts[i]);
    EXPECT_EQ(host_hashes.size(), 2u);
    EXPECT_EQ(Hashes(joiners[i]), host_hashes);
    // The host's limit of 30 s for a resynchronisation was never reached.
    EXPECT_EQ(hosts[i].StderrText().find("Reset timeout"), std::string::npos) << hosts[i].StderrText();
    EXPECT_EQ(hosts[i].StderrText().find("left the session"), std::string::npos) << hosts[i].StderrText();
    EXPECT_GT(relays[i]->Lost(), 0u);
  }
}

namespace
{

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Starts np_peer processes that share a test's folder, hashed frames, log level and time limit.
struct PeerStarter
{
  TempDir& dir;
  std::string hashes;

  bool operator()(PeerProcess& process, const char* name, std::vector<std::string> args) const
  {
    std::vector<std::string> all = {"--dir",      dir.Join(name), "--bios",
                                    Bios(),       "--game",       Disc(),
                                    "--nick",     name,           "--hash",
                                    hashes,       "--log-level",  "5",
                                    "--no-relay", "--deadline",   std::to_string(MESH_DEADLINE_SECONDS)};
    all.insert(all.end(), args.begin(), args.end());
    return process.Start(all, dir.Join(std::string(name) + ".log"));
  }
};

// The host of a session of three players (a multitap gives the third a pad); its port, or 0.
int StartHostOfThree(const PeerStarter& peer, PeerProcess& host, Clock::time_point deadline)
{
  if (!peer(host, "Host", {"--host", "0", "--players", "3", "--multitap", "--frames", "100000", "--seed", "5"}))
    return 0;
  const std::optional<std::string> hosting = host.WaitFor("netplay hosting", deadline);
  return hosting.has_value() ? HostedPort(*hosting) : 0;
}

} // namespace

// Three players run; Cid's process is killed: the host and Bob hear nothing more from him, report him gone and run on
// in a session of two within 10 s. Then the host is killed: Bob reports the lost host within 10 s. The deadlines of the
// waits are generous; the 10 s are checked on the times measured.
TEST(NpPeerTest, APeerKilledMidSessionIsReportedGoneAndTheOthersResumeWithinTenSeconds)
{
  QB_REQUIRE_TEST_PROGRAMS();
  TempDir dir;
  const auto deadline = Clock::now() + std::chrono::seconds(MESH_DEADLINE_SECONDS);
  const PeerStarter peer{dir, "60,100"};
  PeerProcess host, bob, cid;
  const int port_number = StartHostOfThree(peer, host, deadline);
  ASSERT_GT(port_number, 0) << host.StderrText();
  const std::string port = std::to_string(port_number);
  ASSERT_TRUE(peer(bob, "Bob", {"--join", "127.0.0.1", "--port", port, "--seed", "9"}));
  ASSERT_TRUE(host.WaitFor("netplay player-joined nick=Bob player=2", deadline).has_value()) << host.StderrText();
  ASSERT_TRUE(peer(cid, "Cid", {"--join", "127.0.0.1", "--port", port, "--seed", "13"}));
  ASSERT_TRUE(bob.WaitFor("netplay player-joined nick=Cid player=3", deadline).has_value()) << bob.StderrText();
  ASSERT_TRUE(cid.WaitFor("hash frame=60 ", deadline).has_value()) << cid.StderrText();
  ASSERT_TRUE(host.WaitFor("netplay player-joined nick=Cid player=3", deadline).has_value()) << host.StderrText();

  const size_t host_before = host.StderrText().size(), bob_before = bob.StderrText().size();
  const Clock::time_point killed = Clock::now();
  cid.Kill();
  ASSERT_TRUE(host.WaitFor("netplay player-left nick=Cid player=3", deadline).has_value()) << host.StderrText();
  const double host_reported = SecondsSince(killed);
  const std::optional<size_t> host_resumed =
      host.WaitForLog("All players and spectators synchronized, resuming!", deadline, host_before);
  ASSERT_TRUE(host_resumed.has_value()) << host.StderrText();
  const std::optional<size_t> bob_resumed = bob.WaitForLog("Resuming session", deadline, bob_before);
  ASSERT_TRUE(bob_resumed.has_value()) << bob.StderrText();
  const double resumed = SecondsSince(killed);
  RecordProperty("gone_reported_s", std::to_string(host_reported));
  RecordProperty("resumed_s", std::to_string(resumed));
  EXPECT_LE(host_reported, 10.0);
  EXPECT_LE(resumed, 10.0);
  EXPECT_NE(host.StderrText().find("Nothing heard from player 2 for 7000 ms", host_before), std::string::npos)
      << host.StderrText().substr(host_before);
  // Both play on in a session of two, in step.
  ASSERT_TRUE(bob.WaitFor("hash frame=100 ", deadline).has_value()) << bob.StderrText();
  ASSERT_TRUE(host.WaitFor("hash frame=100 ", deadline).has_value()) << host.StderrText();
  EXPECT_EQ(host.StderrText().find("Reset timeout", host_before), std::string::npos);
  EXPECT_NE(bob.StderrText().find("Connected to 2 players, waiting for host...", bob_before), std::string::npos);

  const Clock::time_point host_killed = Clock::now();
  host.Kill();
  bob.Drain(deadline);
  const double bob_reported = SecondsSince(host_killed);
  RecordProperty("host_loss_reported_s", std::to_string(bob_reported));
  EXPECT_EQ(bob.Wait(deadline), 0) << bob.StderrText();
  EXPECT_LE(bob_reported, 10.0);
  EXPECT_NE(bob.StderrText().find("Netplay Error: Lost connection to host"), std::string::npos) << bob.StderrText();
  EXPECT_TRUE(HasLine(bob, "netplay stopped"));
  const std::map<int, std::string> bob_hashes = Hashes(bob), host_hashes = Hashes(host);
  EXPECT_EQ(bob_hashes.size(), 2u);
  EXPECT_EQ(bob_hashes, host_hashes);
}

// Bob reaches the host through a NAT that admits only the host (a proxy on 127.0.0.1), so Cid, who reaches the host,
// cannot reach Bob: Cid's join fails for him alone, with a message, and the host and Bob play on in step.
TEST(NpPeerTest, AThirdPlayerWhoCannotReachTheSecondIsRefusedAndTheOthersPlayOn)
{
  QB_REQUIRE_TEST_PROGRAMS();
  TempDir dir;
  const auto deadline = Clock::now() + std::chrono::seconds(MESH_DEADLINE_SECONDS);
  const PeerStarter peer{dir, "60,150"};
  PeerProcess host, bob, cid;
  const int port = StartHostOfThree(peer, host, deadline);
  ASSERT_GT(port, 0) << host.StderrText();
  LossyRelay nat(static_cast<u16>(port), 0, 1u, 0, 0, true);
  ASSERT_NE(nat.Port(), 0);
  ASSERT_TRUE(peer(bob, "Bob", {"--join", "127.0.0.1", "--port", std::to_string(nat.Port()), "--seed", "9"}));
  ASSERT_TRUE(host.WaitFor("netplay player-joined nick=Bob player=2", deadline).has_value()) << host.StderrText();
  ASSERT_TRUE(bob.WaitFor("hash frame=60 ", deadline).has_value()) << bob.StderrText();

  ASSERT_TRUE(peer(cid, "Cid", {"--join", "127.0.0.1", "--port", std::to_string(port), "--seed", "13"}));
  ASSERT_TRUE(cid.WaitFor("netplay joined player=3", deadline).has_value()) << cid.StderrText();
  const Clock::time_point joined = Clock::now();
  ASSERT_TRUE(bob.WaitFor("netplay player-joined nick=Cid player=3", deadline).has_value()) << bob.StderrText();
  ASSERT_TRUE(host.WaitFor("netplay player-left nick=Cid player=3", deadline).has_value()) << host.StderrText();
  const double refused = SecondsSince(joined);
  RecordProperty("refused_s", std::to_string(refused));
  cid.Drain(deadline);
  EXPECT_EQ(cid.Wait(deadline), 0) << cid.StderrText();
  EXPECT_NE(cid.StderrText().find(
                "Netplay Session Ended: Cannot join session: not every player of the session could be reached."),
            std::string::npos)
      << cid.StderrText();
  EXPECT_FALSE(HasLine(cid, "hash frame=60 "));
  EXPECT_GT(nat.Refused(), 0u);
  // Cid's attempt to reach Bob fails after 7.5 s, then the host answers: far sooner than the host's 30 s limit.
  EXPECT_LE(refused, 15.0);

  // The host and Bob run on; their hash lines from here are those of the session without Cid.
  ASSERT_TRUE(bob.WaitFor("hash frame=150 ", deadline).has_value()) << bob.StderrText();
  ASSERT_TRUE(host.WaitFor("hash frame=150 ", deadline).has_value()) << host.StderrText();
  host.RequestClose();
  host.Drain(deadline);
  bob.Drain(deadline);
  EXPECT_EQ(host.Wait(deadline), 0) << host.StderrText();
  EXPECT_EQ(bob.Wait(deadline), 0) << bob.StderrText();
  const std::map<int, std::string> host_hashes = Hashes(host);
  EXPECT_EQ(host_hashes.size(), 2u);
  EXPECT_EQ(Hashes(bob), host_hashes);
  EXPECT_NE(host.StderrText().find("Cid left the session: Could not reach every player"), std::string::npos)
      << host.StderrText();
  EXPECT_NE(bob.StderrText().find("Cid left the session: Could not reach every player"), std::string::npos)
      << bob.StderrText();
  EXPECT_EQ(host.StderrText().find("Reset timeout"), std::string::npos) << host.StderrText();
  EXPECT_EQ(bob.StderrText().find("Lost connection to host"), std::string::npos) << bob.StderrText();
  EXPECT_NE(bob.StderrText().find("Session closed due to host request."), std::string::npos);
}
