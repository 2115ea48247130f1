// The state a joiner loads from the host's ResetMessage, fuzzed, by hand or from ctest:
//   reset_state_fuzz [--seeds N] [--first SEED]
// A machine boots the np_game test program with our boot ROM and saves its state as a host does for a
// resynchronisation. For each seed a mutated copy (overwritten bytes, bit flips, a cut or a lengthened stream, a
// forged header) goes to LoadStateFromMemory. A load may fail, but must not crash, and afterwards the machine must
// still load the real state and run a frame. Exits 1 at the first failing seed, printing it.
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/memory_settings_interface.h"
#include "common/path.h"

#include "core/hw/bus.h"
#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/system_private.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace
{

Common::Timer::Value s_now = 0;
const System::Internal::PacingClock s_clock = {[] { return s_now; }, [](Common::Timer::Value value, bool)
                                               { s_now = std::max(s_now, value); }};

std::vector<u8> Mutate(const std::vector<u8>& state, std::mt19937& rng)
{
  std::vector<u8> data = state;
  const u32 kind = rng() % 5;
  switch (kind)
  {
  case 0: // a few overwritten bytes anywhere
  {
    const u32 count = 1 + rng() % 8;
    for (u32 i = 0; i < count; i++)
      data[rng() % data.size()] = static_cast<u8>(rng());
    break;
  }
  case 1: // bit flips in the first 64 KiB, where the device headers and sizes are
  {
    const u32 count = 1 + rng() % 4;
    for (u32 i = 0; i < count; i++)
      data[rng() % std::min<size_t>(data.size(), 65536)] ^= static_cast<u8>(1u << (rng() % 8));
    break;
  }
  case 2: // cut
    data.resize(rng() % data.size());
    break;
  case 3: // lengthened with garbage
    for (u32 i = 0, n = 1 + rng() % 4096; i < n; i++)
      data.push_back(static_cast<u8>(rng()));
    break;
  default: // a forged header word
    if (data.size() >= 12)
    {
      const u32 word = rng() % 3;
      const u32 value = (rng() & 1) ? static_cast<u32>(rng()) : (System::SAVE_STATE_VERSION + (rng() % 3) - 1);
      std::memcpy(data.data() + word * 4, &value, 4);
    }
    break;
  }
  return data;
}

} // namespace

int main(int argc, char** argv)
{
  u32 seeds = 300, first = 1;
  for (int i = 1; i + 1 < argc; i += 2)
  {
    const std::string_view arg = argv[i];
    if (arg == "--seeds")
      seeds = static_cast<u32>(std::strtoul(argv[i + 1], nullptr, 10));
    else if (arg == "--first")
      first = static_cast<u32>(std::strtoul(argv[i + 1], nullptr, 10));
  }
  Log::SetLogLevel(LOGLEVEL_NONE);

  char folder_template[] = "/tmp/qb_reset_state_fuzz_XXXXXX";
  const char* folder = mkdtemp(folder_template);
  if (!folder)
    return 2;
  Error error;
  if (!System::Internal::ProcessStartup(&error))
  {
    std::fprintf(stderr, "startup failed: %s\n", error.GetDescription().c_str());
    return 2;
  }
  static MemorySettingsInterface settings;
  Host::Internal::SetBaseSettingsLayer(&settings);
  settings.SetStringValue("CPU", "ExecutionMode", "CachedInterpreter");
  settings.SetStringValue("GPU", "Renderer", "Software");
  settings.SetStringValue("Pad1", "Type", "DigitalController");
  g_settings = Settings();
  System::LoadSettings(false);
  System::Internal::SetPacingClock(&s_clock);
  EmuFolders::Bios = Path::Combine(folder, "bios");
  EmuFolders::Cache = Path::Combine(folder, "cache");
  EmuFolders::MemoryCards = Path::Combine(folder, "memcards");
  FileSystem::EnsureDirectoryExists(EmuFolders::Bios.c_str(), true);
  const std::optional<std::vector<u8>> rom =
      FileSystem::ReadBinaryFile((std::string(QB_TEST_PROGRAMS_DIR) + "/bootrom/bootrom.rom").c_str());
  if (!rom.has_value())
  {
    std::printf("reset_state_fuzz: the MIPS test programs were not built; nothing to do\n");
    return 0;
  }
  const std::string bios_path = Path::Combine(EmuFolders::Bios, "bios.bin");
  FileSystem::WriteBinaryFile(bios_path.c_str(), rom->data(), rom->size());
  if (!System::BootSystem(SystemBootParameters(std::string(QB_TEST_PROGRAMS_DIR) + "/np_game/np_game.exe"), &error))
  {
    std::fprintf(stderr, "boot failed: %s\n", error.GetDescription().c_str());
    return 2;
  }
  for (int i = 0; i < 20; i++)
    System::ExecuteFrame();

  std::vector<u8> state(System::GetMaxSaveStateSize());
  size_t size = 0;
  if (!System::SaveStateToMemory(state, &error, &size))
  {
    std::fprintf(stderr, "save failed: %s\n", error.GetDescription().c_str());
    return 2;
  }
  state.resize(size);

  u32 failed_loads = 0;
  for (u32 seed = first; seed < first + seeds; seed++)
  {
    std::mt19937 rng(seed);
    const std::vector<u8> data = Mutate(state, rng);
    Error load_error;
    if (!System::LoadStateFromMemory(data, &load_error))
      failed_loads++;
    if (!System::IsValid() || !System::LoadStateFromMemory(state, &load_error))
    {
      std::printf("seed %u: the machine did not take the real state back: %s\n", seed,
                  load_error.GetDescription().c_str());
      return 1;
    }
    System::ExecuteFrame();
  }

  std::printf("reset_state_fuzz: %u seeds from %u, %u loads refused, no crash\n", seeds, first, failed_loads);
  System::ShutdownSystem(false);
  System::Internal::SetPacingClock(nullptr);
  Host::Internal::ClearBaseSettingsLayer();
  FileSystem::RecursiveDeleteDirectory(folder);
  return 0;
}
