// Sequential disc reading through the drive's read-ahead reader, as a game streaming data does: MB/s on bin and
// cue images, ECM images (sectors rebuilt from the stripped stream) and CHD images (made by chdman when it is
// installed; cold and precached), with 8 read-ahead slots and synchronously. The emulated-speed rows read at double
// speed (150 sectors a second) and report how often the drive had to wait for a sector ("Had to wait ... msec").

#include "common/log.h"
#include "common/timer.h"

#include "core/cdrom/cdrom_async_reader.h"

#include "support/disc_generator.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace
{

constexpr u32 SECTOR_COUNT = 8000;
constexpr u32 FIRST_LBA = 150;

// Raw Mode 2 sectors with their sync and header; the payload is a pattern (nothing checks it here).
const std::string& DiscFolder()
{
  static const std::string folder = []
  {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qb_cdrom_reader_bench";
    std::filesystem::create_directories(dir);
    std::vector<u8> sector(CDImage::RAW_SECTOR_SIZE);
    std::ofstream bin(dir / "disc.bin", std::ios::binary | std::ios::trunc);
    std::vector<u8> stream;
    stream.reserve(static_cast<size_t>(SECTOR_COUNT) * CDImage::RAW_SECTOR_SIZE);
    for (u32 i = 0; i < SECTOR_COUNT; i++)
    {
      for (u32 j = 0; j < sector.size(); j++)
        sector[j] = static_cast<u8>(i * 31 + j);
      std::copy(CDImage::SECTOR_SYNC_PATTERN.begin(), CDImage::SECTOR_SYNC_PATTERN.end(), sector.begin());
      const CDImage::Position msf = CDImage::Position::FromLBA(FIRST_LBA + i);
      sector[12] = CDImage::Position::ToBCD(msf.minute);
      sector[13] = CDImage::Position::ToBCD(msf.second);
      sector[14] = CDImage::Position::ToBCD(msf.frame);
      sector[15] = 2;
      bin.write(reinterpret_cast<const char*>(sector.data()), sector.size());
      stream.insert(stream.end(), sector.begin(), sector.end());
    }
    bin.close();
    // Form 1 items: the reader rebuilds each sector's EDC and parity.
    DiscGenerator::WriteFile((dir / "disc.ecm").string(),
                             DiscGenerator::MakeEcm(stream, std::vector<DiscGenerator::EcmKind>(
                                                                SECTOR_COUNT, DiscGenerator::EcmKind::Mode2Form1)));
    std::ofstream cue(dir / "disc.cue", std::ios::trunc);
    cue << "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    cue.close();
    const std::string chd_command = "chdman createcd -f -i '" + (dir / "disc.cue").string() + "' -o '" +
                                    (dir / "disc.chd").string() + "' >/dev/null 2>&1";
    if (std::system(chd_command.c_str()) != 0)
      std::filesystem::remove(dir / "disc.chd");
    return dir.string();
  }();
  return folder;
}

std::unique_ptr<CDImage> OpenDisc(std::string_view extension)
{
  const std::string path = DiscFolder() + "/disc" + std::string(extension);
  return CDImage::Open(path.c_str(), false, nullptr);
}

std::atomic<u32> s_wait_events{0};

void CountWaits(void*, const char*, const char*, LOGLEVEL, std::string_view message)
{
  if (message.starts_with("Had to wait"))
    s_wait_events.fetch_add(1, std::memory_order_relaxed);
}

void SequentialRead(benchmark::State& state, std::string_view extension, u32 slots, bool precache = false)
{
  std::unique_ptr<CDImage> image = OpenDisc(extension);
  if (!image)
  {
    state.SkipWithError("cannot open the disc");
    return;
  }
  if (precache && image->Precache(nullptr) != CDImage::PrecacheResult::Success)
  {
    state.SkipWithError("cannot precache the disc");
    return;
  }

  CDROMAsyncReader reader;
  if (slots > 0)
    reader.StartThread(slots);
  reader.SetMedia(std::move(image));

  u32 lba = FIRST_LBA;
  u64 sectors = 0;
  for (auto _ : state)
  {
    if (lba == FIRST_LBA + SECTOR_COUNT)
      lba = FIRST_LBA;
    reader.QueueReadSector(lba++);
    if (!reader.WaitForReadToComplete())
    {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(reader.GetSectorBuffer().data());
    sectors++;
  }
  state.SetBytesProcessed(static_cast<int64_t>(sectors * CDImage::RAW_SECTOR_SIZE));
}

// One second at double speed: a sector every 1/150 s, the drive's pace while a game streams.
void EmulatedSpeedRead(benchmark::State& state, std::string_view extension, u32 slots)
{
  constexpr u32 SECTORS = 150;
  const Common::Timer::Value interval = Common::Timer::ConvertNanosecondsToValue(1e9 / 150.0);
  Log::SetLogLevel(LOGLEVEL_WARNING);
  Log::RegisterCallback(&CountWaits, nullptr);
  u32 waits = 0;
  for (auto _ : state)
  {
    std::unique_ptr<CDImage> image = OpenDisc(extension);
    CDROMAsyncReader reader;
    if (slots > 0)
      reader.StartThread(slots);
    reader.SetMedia(std::move(image));
    reader.QueueReadSector(FIRST_LBA);
    reader.WaitForReadToComplete();

    s_wait_events = 0;
    Common::Timer::Value next = Common::Timer::GetCurrentValue();
    for (u32 i = 1; i < SECTORS; i++)
    {
      next += interval;
      Common::Timer::SleepUntil(next, false);
      reader.QueueReadSector(FIRST_LBA + i);
      reader.WaitForReadToComplete();
    }
    waits += s_wait_events.load();
  }
  Log::UnregisterCallback(&CountWaits, nullptr);
  state.counters["waits"] = benchmark::Counter(static_cast<double>(waits), benchmark::Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(SequentialRead, bin_readahead8, ".bin", 8);
BENCHMARK_CAPTURE(SequentialRead, bin_synchronous, ".bin", 0);
BENCHMARK_CAPTURE(SequentialRead, cue_readahead8, ".cue", 8);
BENCHMARK_CAPTURE(SequentialRead, cue_synchronous, ".cue", 0);
BENCHMARK_CAPTURE(SequentialRead, ecm_readahead8, ".ecm", 8);
BENCHMARK_CAPTURE(SequentialRead, ecm_synchronous, ".ecm", 0);
BENCHMARK_CAPTURE(SequentialRead, chd_readahead8, ".chd", 8);
BENCHMARK_CAPTURE(SequentialRead, chd_synchronous, ".chd", 0);
BENCHMARK_CAPTURE(SequentialRead, chd_precached_readahead8, ".chd", 8, true);
BENCHMARK_CAPTURE(SequentialRead, chd_precached_synchronous, ".chd", 0, true);
BENCHMARK_CAPTURE(EmulatedSpeedRead, bin_readahead8, ".bin", 8)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EmulatedSpeedRead, cue_readahead8, ".cue", 8)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
