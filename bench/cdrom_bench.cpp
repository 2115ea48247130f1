// The CD-ROM controller's hot paths: XA-ADPCM decoding and resampling per sector, for each coding, and sectors per
// second through the drive, sector delivery and DMA reads at the fastest read speed-up (ReadSpeedup 0). Both run
// the controller on the scheduler alone, over a disc held in memory.

#include "util/cd_image/cd_image.h"

#include "core/cdrom/cdrom.h"
#include "core/cpu/cpu_core.h"
#include "core/hw/interrupt_controller.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/timing_event.h"

#include "support/scheduler_ticks.h"
#include "support/xa_adpcm_encoder.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

constexpr u32 DISC_SECTORS = 20000;
constexpr u32 FIRST_LBA = 150;

u8 BCD(u32 value)
{
  return static_cast<u8>(((value / 10) << 4) | (value % 10));
}

// One data track of raw Mode 2 sectors; with a coding byte given, every sector is XA audio of that coding.
class BenchDisc final : public CDImage
{
public:
  explicit BenchDisc(int xa_coding) : m_xa_coding(xa_coding)
  {
    m_filename = "bench.cue";
    Index pregap = {};
    pregap.track_number = 1;
    pregap.start_lba_in_track = -150;
    pregap.length = 150;
    pregap.mode = TrackMode::Mode2Raw;
    pregap.control = 0x40;
    pregap.is_pregap = true;
    m_indices.push_back(pregap);
    Index index = pregap;
    index.file_sector_size = RAW_SECTOR_SIZE;
    index.start_lba_on_disc = FIRST_LBA;
    index.index_number = 1;
    index.start_lba_in_track = 0;
    index.length = DISC_SECTORS;
    index.is_pregap = false;
    m_indices.push_back(index);
    Track track = {};
    track.track_number = 1;
    track.start_lba = FIRST_LBA;
    track.first_index = 1;
    track.length = DISC_SECTORS;
    track.mode = TrackMode::Mode2Raw;
    track.control = 0x40;
    m_tracks.push_back(track);
    m_lba_count = FIRST_LBA + DISC_SECTORS;
    AddLeadOutIndex();
    Seek(FIRST_LBA);

    if (m_xa_coding >= 0)
    {
      const bool stereo = m_xa_coding & 0x01;
      const bool eight_bit = m_xa_coding & 0x10;
      const u32 frames = (eight_bit ? 2016 : 4032) / (stereo ? 2 : 1);
      std::vector<s16> samples(frames * (stereo ? 2 : 1));
      for (size_t i = 0; i < samples.size(); i++)
        samples[i] = static_cast<s16>(8000.0 * std::sin(static_cast<double>(i) * 0.05));
      XAADPCMEncoder::History history[2];
      m_audio = XAADPCMEncoder::EncodeSector(samples.data(), stereo, eight_bit, history);
    }
  }

protected:
  bool ReadSectorFromIndex(void* buffer, const Index& index, LBA lba_in_index) override
  {
    const u32 lba = index.start_lba_on_disc + lba_in_index;
    u8* raw = static_cast<u8*>(buffer);
    std::memset(raw, 0, RAW_SECTOR_SIZE);
    std::memcpy(raw, SECTOR_SYNC_PATTERN.data(), SECTOR_SYNC_PATTERN.size());
    raw[12] = BCD(lba / 4500);
    raw[13] = BCD((lba / 75) % 60);
    raw[14] = BCD(lba % 75);
    raw[15] = 2;
    if (m_xa_coding >= 0)
    {
      raw[16] = raw[20] = 1;
      raw[18] = raw[22] = 0x64;
      raw[19] = raw[23] = static_cast<u8>(m_xa_coding);
      std::memcpy(raw + 24, m_audio.data(), m_audio.size());
    }
    else
    {
      raw[18] = raw[22] = 0x08;
      for (u32 i = 0; i < 2048; i++)
        raw[24 + i] = static_cast<u8>(lba + i);
    }
    return true;
  }

private:
  int m_xa_coding;
  std::array<u8, 2304> m_audio{};
};

void Write(u8 index, u32 offset, u8 value)
{
  CDROM::WriteRegister(0, index);
  CDROM::WriteRegister(offset, value);
}

u8 Flag()
{
  CDROM::WriteRegister(0, 1);
  return CDROM::ReadRegister(3) & 7;
}

void Acknowledge()
{
  CDROM::WriteRegister(0, 0);
  while (CDROM::ReadRegister(0) & 0x20)
    CDROM::ReadRegister(1);
  Write(1, 3, 0x1F);
}

void RunUntilInterrupt()
{
  for (u32 i = 0; i < 100000 && Flag() == 0; i++)
    RunCPUTicks(1000);
}

void Command(u8 command, std::initializer_list<u8> params = {})
{
  for (const u8 p : params)
    Write(0, 2, p);
  Write(0, 1, command);
  RunUntilInterrupt();
  Acknowledge();
}

// A controller with the disc in, at double speed, reading from FIRST_LBA.
void StartReading(int xa_coding, u8 mode)
{
  g_settings = Settings();
  g_settings.cdrom_readahead_sectors = 0;
  TimingEvents::Initialize();
  CPU::g_state.pending_ticks = 0;
  InterruptController::Reset();
  CDROM::Initialize();
  CDROM::InsertMedia(std::make_unique<BenchDisc>(xa_coding), DiscRegion::NTSC_U);
  RunCPUTicks(static_cast<s32>(System::GetTicksPerSecond()) + 1);
  Command(0x01);
  Command(0x0E, {mode});
  RunCPUTicks(30000000);
  Command(0x02, {BCD(FIRST_LBA / 4500), BCD((FIRST_LBA / 75) % 60), BCD(FIRST_LBA % 75)});
  Command(0x06);
}

void StopReading()
{
  CDROM::Shutdown();
  TimingEvents::Shutdown();
  g_settings = Settings();
}

// Microseconds per XA sector: the drive event that decodes and resamples it, and the frames taken out again.
void XASector(benchmark::State& state, u8 coding)
{
  g_settings.cdrom_read_speedup = 1;
  StartReading(coding, 0xC0);
  const s32 period = static_cast<s32>(System::GetTicksPerSecond() / 150);
  // Every frame of a sector is taken, so that the next one finds the queue empty and is decoded.
  const u32 frames_in = ((coding & 0x10) ? 2016 : 4032) / ((coding & 0x01) ? 2 : 1);
  const u32 frames_out = frames_in * 7 / ((coding & 0x04) ? 3 : 6) + 2;
  u32 sectors = 0;
  for (auto _ : state)
  {
    RunCPUTicks(period);
    for (u32 i = 0; i < frames_out; i++)
      benchmark::DoNotOptimize(CDROM::GetAudioFrame());
    if (++sectors == DISC_SECTORS - 100)
    {
      state.PauseTiming();
      StopReading();
      StartReading(coding, 0xC0);
      sectors = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
  StopReading();
}

// Data sectors through delivery and a DMA read of each: at ReadSpeedup 0 the next sector comes once one is read.
void DataSectorsAtFullSpeedup(benchmark::State& state)
{
  StartReading(-1, 0x80);
  g_settings.cdrom_read_speedup = 0;
  std::vector<u32> words(512);
  u32 sectors = 0;
  for (auto _ : state)
  {
    RunUntilInterrupt();
    Acknowledge();
    Write(0, 3, 0x80);
    CDROM::DMARead(words.data(), 512);
    benchmark::DoNotOptimize(words.data());
    if (++sectors == DISC_SECTORS - 100)
    {
      state.PauseTiming();
      StopReading();
      StartReading(-1, 0x80);
      g_settings.cdrom_read_speedup = 0;
      sectors = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
  StopReading();
}

} // namespace

BENCHMARK_CAPTURE(XASector, Stereo4Bit37800, 0x01)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(XASector, Mono4Bit37800, 0x00)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(XASector, Stereo8Bit37800, 0x11)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(XASector, Mono8Bit37800, 0x10)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(XASector, Stereo4Bit18900, 0x05)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(XASector, Mono4Bit18900, 0x04)->Unit(benchmark::kMicrosecond);
BENCHMARK(DataSectorsAtFullSpeedup)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
