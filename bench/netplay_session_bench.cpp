// Netplay sessions of np_peer processes on 127.0.0.1, paced in real time: a host alone for 600 frames (10 s at
// 60 Hz), the same with one 200 ms stall (which is not caught up), and a host and a joiner with 6 frames of input
// delay. Prints the elapsed time, the frame rate and the spread of the frame intervals that each np_peer reports.

#include "netplay/peer_process.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace
{

std::string Program(const char* name, const char* extension)
{
  return std::string(QB_TEST_PROGRAMS_DIR) + "/" + name + "/" + name + extension;
}

std::string Disc()
{
  return std::string(QB_TEST_PROGRAMS_DIR) + "/np_game/disc/np_game.cue";
}

std::string Folder()
{
  char folder_template[] = "/tmp/qb_netplay_session_bench_XXXXXX";
  const char* folder = mkdtemp(folder_template);
  return folder ? folder : "/tmp";
}

std::string PacingLine(PeerProcess& peer)
{
  for (const std::string& line : peer.Lines())
  {
    if (line.rfind("np_peer frames=", 0) == 0)
      return line;
  }
  return "(no pacing line)";
}

int HostedPort(const std::string& line)
{
  const size_t pos = line.find(" port=");
  return (pos == std::string::npos) ? 0 : std::atoi(line.c_str() + pos + 6);
}

void HostAlone(const char* title, const std::vector<std::string>& extra)
{
  const std::string dir = Folder();
  PeerProcess host;
  std::vector<std::string> args = {"--dir",      dir + "/host", "--bios",      Program("bootrom", ".rom"),
                                   "--game",     Disc(),        "--host",      "0",
                                   "--frames",   "601",         "--no-relay",  "--no-events",
                                   "--deadline", "60",          "--log-level", "2"};
  args.insert(args.end(), extra.begin(), extra.end());
  host.Start(args, dir + "/host.log");
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  host.Drain(deadline);
  host.Wait(deadline);
  std::printf("%-40s %s\n", title, PacingLine(host).c_str());
}

void TwoPeers()
{
  const std::string dir = Folder();
  PeerProcess host, joiner;
  host.Start({"--dir", dir + "/host", "--bios", Program("bootrom", ".rom"), "--game", Disc(), "--host", "0", "--frames",
              "1200", "--delay", "6", "--seed", "5", "--no-relay", "--deadline", "60", "--log-level", "2"},
             dir + "/host.log");
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  const std::optional<std::string> hosting = host.WaitFor("netplay hosting", deadline);
  if (!hosting.has_value())
  {
    std::printf("two peers: the host did not start\n");
    return;
  }
  joiner.Start({"--dir", dir + "/joiner", "--bios", Program("bootrom", ".rom"), "--game", Disc(), "--join", "127.0.0.1",
                "--port", std::to_string(HostedPort(*hosting)), "--delay", "6", "--seed", "9", "--no-relay",
                "--deadline", "60", "--log-level", "2"},
               dir + "/joiner.log");
  host.Drain(deadline);
  joiner.Drain(deadline);
  host.Wait(deadline);
  joiner.Wait(deadline);
  std::printf("%-40s %s\n", "two peers, delay 6 (host)", PacingLine(host).c_str());
  std::printf("%-40s %s\n", "two peers, delay 6 (joiner)", PacingLine(joiner).c_str());
}

} // namespace

int main()
{
  HostAlone("host alone, 600 frames", {});
  HostAlone("host alone, 200 ms stall at frame 300", {"--stall", "300:200"});
  TwoPeers();
  return 0;
}
