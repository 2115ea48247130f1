// A headless host loop over the system core for the netplay tests: it boots one of our test programs with our boot
// ROM, hosts or joins a session from its arguments, runs ExecuteNetplay until the session ends, feeds scripted
// inputs and prints RAM hashes of given frames. Events go to standard output, the log to standard error.
//
//   np_peer --dir DIR --bios ROM --game PATH (--host PORT | --join ADDRESS --port PORT) [options]
//     --nick NAME --players N --password TEXT --delay FRAMES --spectate --game-path PATH
//     --seed N             scripted buttons of the local pad, changing every few frames (0: nothing pressed)
//     --frames N           the host closes the session once its rollback frame reaches N
//     --hash FRAME[,FRAME] print "hash frame=F ram=H" once each frame can no longer be re-simulated
//     --stall FRAME:MS     sleep once before that frame, as a slow machine would
//     --chat FRAME:TEXT    send a chat line once at that frame
//     --deadline SECONDS   exit with 3 if the session is still going then
//     --relay SERVER       use this relay server ("host:port")
//     --clock-jump FRAME:S move netplay's clock S seconds ahead once at that frame, as a stall of the network would
//     --join-answer A      with --confirm-joins, answer each join request: accept, decline, or wait (the clock then
//                          moves 91 s ahead, past the request's expiry, without an answer)
//     --no-relay --confirm-joins --log-level N --no-events
//     --multitap           a multitap on port 1, so that more than two players have pads
//     --unpaced            run each frame as soon as the last one is done, not at its time (netplay's clock still
//                          runs in real time); a peer whose frame waits for the others sleeps 1 ms between tries
//     --lose-packets N     the first N packets of the rollback library are lost, as on a loaded network
//   SIGUSR1 ends the session at the next frame, as --frames would (a joiner leaves it).

#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/memory_settings_interface.h"
#include "common/path.h"
#include "common/timer.h"

#include "core/hw/bus.h"
#include "core/input/digital_controller.h"
#include "core/services/netplay.h"
#include "core/system/bios.h"
#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"

#include "lose_packets.h"

#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace
{

struct Options
{
  std::string dir;
  std::string bios;
  std::string game;
  std::string game_path;
  std::string join;
  std::string nick = "peer";
  std::string password;
  int port = 0;
  bool host = false;
  bool spectate = false;
  bool relay = true;
  bool confirm_joins = false;
  bool multitap = false;
  bool print_events = true;
  bool unpaced = false;
  int players = 2;
  int delay = 1;
  u32 seed = 0;
  int frames = 600;
  int chat_frame = -1;
  std::string chat_text;
  int stall_frame = -1;
  int stall_ms = 0;
  std::string relay_server;
  std::string join_answer;
  int clock_jump_frame = -1;
  double clock_jump_seconds = 0.0;
  int deadline = 60;
  int lose_packets = 0;
  int log_level = LOGLEVEL_INFO;
  std::set<int> hash_frames;
};

Options s_options;
std::map<int, u64> s_frame_hashes;
std::set<int> s_printed;
int s_highest_frame = -1;
u64 s_resimulated_frames = 0;
bool s_stalled = false;
std::vector<Common::Timer::Value> s_frame_starts;
int s_last_frame = -1;
Common::Timer::Value s_clock_offset = 0;
u64 s_frames_run = 0;
u64 s_frames_run_at_wait = 0;
volatile std::sig_atomic_t s_close_requested = 0;

std::vector<u32> s_join_prompts;

void OnJoinPrompt(u32 id, std::string_view nickname, bool spectator)
{
  std::printf("np_peer join-prompt nick=%.*s spectator=%d\n", static_cast<int>(nickname.size()), nickname.data(),
              spectator ? 1 : 0);
  std::fflush(stdout);
  s_join_prompts.push_back(id);
}

Common::Timer::Value OffsetClock()
{
  return Common::Timer::GetCurrentValue() + s_clock_offset;
}

// The frame pacing's wait with --unpaced: none after a frame that ran. A peer held back by the others sleeps, so that
// it leaves the machine to the peers it waits for.
void WaitUnpaced(Common::Timer::Value)
{
  if (s_frames_run == s_frames_run_at_wait)
    usleep(1000);
  s_frames_run_at_wait = s_frames_run;
}

void LogToStderr(void*, const char* channel, const char* function, LOGLEVEL level, std::string_view message)
{
  static constexpr char levels[] = "NEWIVDBT";
  std::fprintf(stderr, "%c %s%s%s: %.*s\n", levels[static_cast<int>(level) & 7], channel, function ? "/" : "",
               function ? function : "", static_cast<int>(message.size()), message.data());
}

// The scripted buttons: a pseudo-random set of d-pad and face buttons that holds for 3 to 10 frames.
u32 ScriptedButtons(u32 seed, int frame)
{
  if (seed == 0)
    return 0;
  u32 state = seed * 0x9E3779B9u;
  int start = 0;
  u32 buttons = 0;
  while (start <= frame)
  {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    buttons = state & 0xFFFFu;
    start += 3 + static_cast<int>((state >> 16) % 8);
  }
  return buttons;
}

void BeforeFrame(s32 frame)
{
  s_frame_starts.push_back(Common::Timer::GetCurrentValue());

  // A resynchronisation starts a new rollback session at frame 0: frames are counted, hashed and printed anew.
  if (frame < s_last_frame)
  {
    s_frame_hashes.clear();
    s_printed.clear();
    s_highest_frame = -1;
  }
  s_last_frame = frame;
  if (!s_stalled && s_options.stall_frame >= 0 && frame >= s_options.stall_frame)
  {
    s_stalled = true;
    usleep(static_cast<useconds_t>(s_options.stall_ms) * 1000u);
  }

  if (s_options.clock_jump_frame >= 0 && frame >= s_options.clock_jump_frame)
  {
    s_options.clock_jump_frame = -1;
    s_clock_offset += Common::Timer::ConvertSecondsToValue(s_options.clock_jump_seconds);
  }

  for (const u32 id : s_join_prompts)
  {
    if (s_options.join_answer == "wait")
      s_clock_offset += Common::Timer::ConvertSecondsToValue(91.0);
    else
      Netplay::Internal::AnswerJoinRequest(id, s_options.join_answer == "accept");
  }
  s_join_prompts.clear();

  const u32 buttons = ScriptedButtons(s_options.seed, frame);
  for (u32 bind = 0; bind < static_cast<u32>(DigitalController::Button::Count); bind++)
    Netplay::CollectInput(0, bind, (buttons & (1u << bind)) ? 1.0f : 0.0f);

  // Frames this far back are confirmed: the rollback window is 8 frames plus the input delay.
  const int confirmed = frame - 10 - s_options.delay;
  for (const int f : s_options.hash_frames)
  {
    if (f <= confirmed && !s_printed.count(f))
    {
      s_printed.insert(f);
      const auto it = s_frame_hashes.find(f);
      if (it != s_frame_hashes.end())
        std::printf("hash frame=%d ram=%016llx\n", f, static_cast<unsigned long long>(it->second));
      else
        std::printf("hash frame=%d ram=none\n", f);
      std::fflush(stdout);
    }
  }

  if (s_options.chat_frame >= 0 && frame >= s_options.chat_frame)
  {
    s_options.chat_frame = -1;
    Netplay::SendChatMessage(s_options.chat_text);
  }

  if (s_close_requested || (s_options.host && frame >= s_options.frames))
  {
    s_close_requested = 0;
    Netplay::RequestCloseSession(Netplay::CloseReason::HostRequest, false);
  }
}

void OnCloseSignal(int)
{
  s_close_requested = 1;
}

void AfterFrame(s32 frame)
{
  s_frames_run++;
  if (frame <= s_highest_frame)
    s_resimulated_frames++;
  else
    s_highest_frame = frame;
  if (s_options.hash_frames.count(frame))
    s_frame_hashes[frame] = XXH64(Bus::g_ram, Bus::g_ram_size, 0);
}

void OnDeadline(int)
{
  static const char text[] = "np_peer: deadline reached\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, sizeof(text) - 1);
  _exit(3);
}

bool ParseArguments(int argc, char** argv)
{
  for (int i = 1; i < argc; i++)
  {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string { return (i + 1 < argc) ? std::string(argv[++i]) : std::string(); };
    if (arg == "--dir")
      s_options.dir = value();
    else if (arg == "--bios")
      s_options.bios = value();
    else if (arg == "--game")
      s_options.game = value();
    else if (arg == "--game-path")
      s_options.game_path = value();
    else if (arg == "--host")
    {
      s_options.host = true;
      s_options.port = std::atoi(value().c_str());
    }
    else if (arg == "--join")
      s_options.join = value();
    else if (arg == "--port")
      s_options.port = std::atoi(value().c_str());
    else if (arg == "--nick")
      s_options.nick = value();
    else if (arg == "--password")
      s_options.password = value();
    else if (arg == "--players")
      s_options.players = std::atoi(value().c_str());
    else if (arg == "--delay")
      s_options.delay = std::atoi(value().c_str());
    else if (arg == "--seed")
      s_options.seed = static_cast<u32>(std::strtoul(value().c_str(), nullptr, 10));
    else if (arg == "--frames")
      s_options.frames = std::atoi(value().c_str());
    else if (arg == "--deadline")
      s_options.deadline = std::atoi(value().c_str());
    else if (arg == "--lose-packets")
      s_options.lose_packets = std::atoi(value().c_str());
    else if (arg == "--log-level")
      s_options.log_level = std::atoi(value().c_str());
    else if (arg == "--spectate")
      s_options.spectate = true;
    else if (arg == "--no-relay")
      s_options.relay = false;
    else if (arg == "--relay")
      s_options.relay_server = value();
    else if (arg == "--join-answer")
      s_options.join_answer = value();
    else if (arg == "--clock-jump")
    {
      const std::string v = value();
      s_options.clock_jump_frame = std::atoi(v.c_str());
      const size_t colon = v.find(':');
      s_options.clock_jump_seconds = (colon != std::string::npos) ? std::atof(v.c_str() + colon + 1) : 0.0;
    }
    else if (arg == "--multitap")
      s_options.multitap = true;
    else if (arg == "--unpaced")
      s_options.unpaced = true;
    else if (arg == "--confirm-joins")
      s_options.confirm_joins = true;
    else if (arg == "--no-events")
      s_options.print_events = false;
    else if (arg == "--stall")
    {
      const std::string v = value();
      s_options.stall_frame = std::atoi(v.c_str());
      const size_t colon = v.find(':');
      s_options.stall_ms = (colon != std::string::npos) ? std::atoi(v.c_str() + colon + 1) : 0;
    }
    else if (arg == "--chat")
    {
      const std::string v = value();
      const size_t colon = v.find(':');
      s_options.chat_frame = std::atoi(v.c_str());
      s_options.chat_text = (colon != std::string::npos) ? v.substr(colon + 1) : std::string();
    }
    else if (arg == "--hash")
    {
      const std::string v = value();
      for (size_t pos = 0; pos < v.size();)
      {
        size_t comma = v.find(',', pos);
        if (comma == std::string::npos)
          comma = v.size();
        s_options.hash_frames.insert(std::atoi(v.substr(pos, comma - pos).c_str()));
        pos = comma + 1;
      }
    }
    else
    {
      std::fprintf(stderr, "np_peer: unknown argument %s\n", argv[i]);
      return false;
    }
  }
  if (s_options.dir.empty() || s_options.bios.empty() || (s_options.host != s_options.join.empty()))
  {
    std::fprintf(stderr, "np_peer: --dir, --bios and one of --host or --join are needed\n");
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char** argv)
{
  if (!ParseArguments(argc, argv))
    return 2;

  std::signal(SIGALRM, OnDeadline);
  std::signal(SIGUSR1, OnCloseSignal);
  alarm(static_cast<unsigned>(s_options.deadline));

  Log::SetLogLevel(static_cast<LOGLEVEL>(s_options.log_level));
  Log::RegisterCallback(LogToStderr, nullptr);

  Error error;
  if (!System::Internal::ProcessStartup(&error))
  {
    std::fprintf(stderr, "np_peer: startup failed: %s\n", error.GetDescription().c_str());
    return 2;
  }

  static MemorySettingsInterface settings;
  Host::Internal::SetBaseSettingsLayer(&settings);
  settings.SetStringValue("GPU", "Renderer", "Software");
  settings.SetStringValue("Logging", "LogLevel", Settings::GetLogLevelName(static_cast<LOGLEVEL>(s_options.log_level)));
  settings.SetBoolValue("Netplay", "UseRelay", s_options.relay);
  settings.SetStringValue("Netplay", "RelayServer", s_options.relay_server.c_str());
  settings.SetBoolValue("Netplay", "ConfirmJoins", s_options.confirm_joins);
  settings.SetStringValue("Pad1", "Type", "DigitalController");
  settings.SetStringValue("Pad2", "Type", "DigitalController");
  if (s_options.multitap)
    settings.SetStringValue("ControllerPorts", "MultitapMode", "Port1Only");
  EmuFolders::DataRoot = s_options.dir;
  EmuFolders::Bios = Path::Combine(s_options.dir, "bios");
  EmuFolders::Cache = Path::Combine(s_options.dir, "cache");
  EmuFolders::MemoryCards = Path::Combine(s_options.dir, "memcards");
  EmuFolders::SaveStates = Path::Combine(s_options.dir, "savestates");
  for (const std::string* folder :
       {&EmuFolders::Bios, &EmuFolders::Cache, &EmuFolders::MemoryCards, &EmuFolders::SaveStates})
    FileSystem::EnsureDirectoryExists(folder->c_str(), true);

  std::optional<std::vector<u8>> rom = FileSystem::ReadBinaryFile(s_options.bios.c_str());
  if (!rom.has_value())
  {
    std::fprintf(stderr, "np_peer: cannot read %s\n", s_options.bios.c_str());
    return 2;
  }
  const std::string bios_copy = Path::Combine(EmuFolders::Bios, "bios.bin");
  FileSystem::WriteBinaryFile(bios_copy.c_str(), rom->data(), rom->size());
  g_settings = Settings();
  System::LoadSettings(false);

  Netplay::SetPrintEvents(s_options.print_events);
  if (s_options.clock_jump_frame >= 0 || !s_options.join_answer.empty() || s_options.unpaced)
    Netplay::Internal::SetClock(&OffsetClock, s_options.unpaced ? &WaitUnpaced : nullptr);
  if (!s_options.join_answer.empty())
    Netplay::Internal::SetJoinPrompt(&OnJoinPrompt);
  Netplay::SetFrameHooks(BeforeFrame, AfterFrame);
  LoseFirstRollbackPackets(s_options.lose_packets);

  bool started;
  if (s_options.host)
  {
    if (!System::BootSystem(SystemBootParameters(s_options.game), &error))
    {
      std::fprintf(stderr, "np_peer: boot failed: %s\n", error.GetDescription().c_str());
      return 2;
    }
    started =
        Netplay::CreateSession(s_options.nick, s_options.port, s_options.players, s_options.password, s_options.delay);
  }
  else
  {
    started =
        Netplay::JoinSession(s_options.nick, s_options.join, s_options.port, s_options.password, s_options.spectate,
                             s_options.delay, s_options.game_path.empty() ? s_options.game : s_options.game_path);
  }
  if (!started)
  {
    std::printf("np_peer start=failed\n");
    std::fflush(stdout);
    System::ShutdownSystem(false);
    return 1;
  }

  Netplay::ExecuteNetplay();

  // Whether the machine outlived the session: a host's keeps running, a joiner's is shut down with it.
  std::printf("np_peer after-session system=%s\n", System::IsValid() ? "running" : "none");
  std::printf("np_peer resimulated=%llu highest=%d\n", static_cast<unsigned long long>(s_resimulated_frames),
              s_highest_frame);
  // Pacing of the running frames: their count, the time from the first to the last, and the spread of the intervals.
  if (s_frame_starts.size() > 1)
  {
    const size_t n = s_frame_starts.size() - 1;
    const double elapsed = Common::Timer::ConvertValueToSeconds(s_frame_starts.back() - s_frame_starts.front());
    const double mean = elapsed * 1000.0 / static_cast<double>(n);
    double variance = 0.0, longest = 0.0;
    for (size_t i = 1; i < s_frame_starts.size(); i++)
    {
      const double ms = Common::Timer::ConvertValueToMilliseconds(s_frame_starts[i] - s_frame_starts[i - 1]);
      variance += (ms - mean) * (ms - mean);
      longest = std::max(longest, ms);
    }
    std::printf("np_peer frames=%zu elapsed=%.3f fps=%.2f jitter_ms=%.3f longest_ms=%.2f\n", n, elapsed,
                static_cast<double>(n) / elapsed, std::sqrt(variance / static_cast<double>(n)), longest);
  }
  std::fflush(stdout);
  System::ShutdownSystem(false);
  Host::Internal::ClearBaseSettingsLayer();
  return 0;
}
