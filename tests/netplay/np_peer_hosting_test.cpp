/*
 * Runs one np_peer as a host that nobody joins and follows it from its hosting event through its
 * stop at frame 30 to exit code 0.
 */
#include "netplay/peer_process.h"
#include "programs/test_programs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(NpPeerHostingTest, HostsAloneAndPrintsTheEvent)
{
  QB_REQUIRE_TEST_PROGRAMS();
  TempDir dir;
  PeerProcess host;
  ASSERT_TRUE(host.Start({"--dir", dir.Join("host"), "--bios", TestPrograms::File("bootrom", ".rom"), "--game",
                          TestPrograms::File("np_game", ".exe"), "--host", "0", "--nick", "Host One", "--frames",
                          "30", "--no-relay", "--deadline", "20"},
                         dir.Join("host.log")));
  // One time point bounds the three waits together, rather than giving 20 s to each.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  const std::optional<std::string> line = host.WaitFor("netplay hosting", deadline);
  ASSERT_TRUE(line.has_value()) << host.StderrText();
  // The event writes the space in "Host One" as %20, so the nickname stays a single
  // space-delimited field.
  EXPECT_NE(line->find("nick=Host%20One"), std::string::npos) << *line;
  EXPECT_TRUE(host.WaitFor("netplay stopped", deadline).has_value()) << host.StderrText();
  EXPECT_EQ(host.Wait(deadline), 0) << host.StderrText();
}
