// A scripted harness for the CD-ROM controller: ports written and read as the CPU does, the scheduler advanced by
// exact tick counts, and small discs held in memory.
#pragma once

#include "common/log.h"

#include "util/cd_image/cd_image.h"

#include "core/cdrom/cdrom.h"
#include "core/hw/interrupt_controller.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/timing_event.h"

#include "support/cpu_test_machine.h"
#include "support/scheduler_ticks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

namespace CDROMTest
{

// Controller command bytes.
constexpr u8 GETSTAT = 0x01;
constexpr u8 SETLOC = 0x02;
constexpr u8 PLAY = 0x03;
constexpr u8 READN = 0x06;
constexpr u8 STOP = 0x08;
constexpr u8 PAUSE = 0x09;
constexpr u8 INIT = 0x0A;
constexpr u8 SETFILTER = 0x0D;
constexpr u8 SETMODE = 0x0E;
constexpr u8 GETMODE = 0x0F;
constexpr u8 GETLOCP = 0x11;
constexpr u8 GETTN = 0x13;
constexpr u8 GETTD = 0x14;
constexpr u8 SEEKL = 0x15;
constexpr u8 SEEKP = 0x16;
constexpr u8 TEST = 0x19;
constexpr u8 GETID = 0x1A;
constexpr u8 VIDEOCD = 0x1F;

inline u8 BCD(u32 value)
{
  return static_cast<u8>(((value / 10) << 4) | (value % 10));
}

// A disc of whole tracks after a 150-sector pregap. Data sectors are raw Mode 2 Form 1 with a pattern derived from
// their LBA; audio sectors carry PCM derived from their LBA. A test may supply its own sector contents.
class MemoryDisc : public CDImage
{
public:
  struct TrackSpec
  {
    TrackMode mode;
    u32 length;
  };

  using SectorFunction = std::function<void(u32 lba, u8* raw)>;

  explicit MemoryDisc(std::initializer_list<TrackSpec> tracks, std::string path = "memory.cue")
  {
    m_filename = std::move(path);
    u32 lba = 0;
    u32 number = 1;
    for (const TrackSpec& spec : tracks)
    {
      const u8 control = (spec.mode == TrackMode::Audio) ? 0x00 : 0x40;
      if (number == 1)
      {
        Index pregap = {};
        pregap.file_sector_size = 0;
        pregap.start_lba_on_disc = 0;
        pregap.track_number = 1;
        pregap.index_number = 0;
        pregap.start_lba_in_track = -150;
        pregap.length = 150;
        pregap.mode = spec.mode;
        pregap.control = control;
        pregap.is_pregap = true;
        m_indices.push_back(pregap);
        lba = 150;
      }

      Track track = {};
      track.track_number = number;
      track.start_lba = lba;
      track.first_index = static_cast<u32>(m_indices.size());
      track.length = spec.length;
      track.mode = spec.mode;
      track.control = control;
      m_tracks.push_back(track);

      Index index = {};
      index.file_sector_size = RAW_SECTOR_SIZE;
      index.start_lba_on_disc = lba;
      index.track_number = number;
      index.index_number = 1;
      index.start_lba_in_track = 0;
      index.length = spec.length;
      index.mode = spec.mode;
      index.control = control;
      m_indices.push_back(index);

      lba += spec.length;
      number++;
    }
    m_lba_count = lba;
    AddLeadOutIndex();
    Seek(150);
  }

  void SetSectorFunction(SectorFunction function) { m_sector_function = std::move(function); }

  static void MakeDataSector(u32 lba, u8* raw)
  {
    std::memset(raw, 0, RAW_SECTOR_SIZE);
    raw[0] = 0x00;
    std::memset(raw + 1, 0xFF, 10);
    raw[11] = 0x00;
    raw[12] = BCD(lba / 4500);
    raw[13] = BCD((lba / 75) % 60);
    raw[14] = BCD(lba % 75);
    raw[15] = 0x02;
    raw[18] = raw[22] = 0x08;
    for (u32 i = 0; i < 2048; i++)
      raw[24 + i] = PatternByte(lba, i);
  }

  static u8 PatternByte(u32 lba, u32 offset) { return static_cast<u8>(lba * 7 + offset * 13 + (offset >> 8)); }

  static void MakeAudioSector(u32 lba, u8* raw)
  {
    for (u32 i = 0; i < 588; i++)
    {
      const s16 left = AudioSample(lba, i, 0);
      const s16 right = AudioSample(lba, i, 1);
      std::memcpy(raw + i * 4, &left, 2);
      std::memcpy(raw + i * 4 + 2, &right, 2);
    }
  }

  static s16 AudioSample(u32 lba, u32 frame, u32 channel)
  {
    return static_cast<s16>((lba * 588 + frame) * (channel ? 3 : 5));
  }

protected:
  bool ReadSectorFromIndex(void* buffer, const Index& index, u32 offset_in_index) override
  {
    const u32 lba = index.start_lba_on_disc + offset_in_index;
    u8* raw = static_cast<u8*>(buffer);
    if (m_sector_function)
      m_sector_function(lba, raw);
    else if (index.mode == TrackMode::Audio)
      MakeAudioSector(lba, raw);
    else
      MakeDataSector(lba, raw);
    return true;
  }

private:
  SectorFunction m_sector_function;
};

// Ports 0-3 of the controller.
class Harness : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Tests read the controller's debug-level lines.
    m_saved_log_level = Log::GetLogLevel();
    Log::SetLogLevel(LOGLEVEL_DEBUG);
    g_settings.cdrom_read_speedup = 1;
    g_settings.cdrom_seek_speedup = 1;
    g_settings.cdrom_readahead_sectors = 0;
    CPU::g_state.pending_ticks = 0;
    CDROM::Initialize();
  }

  void TearDown() override
  {
    CDROM::Shutdown();
    g_settings = Settings();
    Log::SetLogLevel(m_saved_log_level);
  }

  void Insert(std::unique_ptr<CDImage> disc, DiscRegion region = DiscRegion::NTSC_U)
  {
    CDROM::InsertMedia(std::move(disc), region);
  }

  // A disc inserted and spun up, its Shell Open bit already shown once, with no interrupt outstanding.
  void InsertReady(std::unique_ptr<CDImage> disc, DiscRegion region = DiscRegion::NTSC_U)
  {
    Insert(std::move(disc), region);
    Advance(System::GetTicksPerSecond() + 1);
    Send(0x01);
  }

  static void SetIndex(u8 index) { CDROM::WriteRegister(0, index); }

  static void Write(u8 index, u32 offset, u8 value)
  {
    SetIndex(index);
    CDROM::WriteRegister(offset, value);
  }

  static u8 Read(u8 index, u32 offset)
  {
    SetIndex(index);
    return CDROM::ReadRegister(offset);
  }

  static void Command(u8 command, std::initializer_list<u8> params = {})
  {
    for (const u8 p : params)
      Write(0, 2, p);
    Write(0, 1, command);
  }

  static u8 Flag() { return Read(1, 3) & 0x07; }
  static u8 Status() { return CDROM::ReadRegister(0); }

  static std::vector<u8> Response()
  {
    std::vector<u8> bytes;
    while (Status() & 0x20)
      bytes.push_back(Read(0, 1));
    return bytes;
  }

  // Reads the response and acknowledges the interrupt.
  static std::vector<u8> TakeResponse()
  {
    std::vector<u8> bytes = Response();
    Write(1, 3, 0x1F);
    return bytes;
  }

  static void Advance(u32 ticks) { RunCPUTicks(static_cast<s32>(ticks)); }

  // Ticks until the flag register becomes non-zero, checked one tick at a time; -1 past the limit.
  static s64 TicksUntilInterrupt(u32 limit)
  {
    for (u32 i = 0; i <= limit; i++)
    {
      if (Flag() != 0)
        return i;
      Advance(1);
    }
    return -1;
  }

  // Runs in coarse steps until an interrupt is outstanding; false past the limit.
  static bool RunUntilInterrupt(u64 limit, u32 step = 1000)
  {
    for (u64 elapsed = 0; elapsed <= limit; elapsed += step)
    {
      if (Flag() != 0)
        return true;
      Advance(step);
    }
    return false;
  }

  // Sends a command and runs until its first response; returns the bytes and acknowledges.
  static std::vector<u8> Send(u8 command, std::initializer_list<u8> params = {})
  {
    Command(command, params);
    EXPECT_TRUE(RunUntilInterrupt(100000000, 100));
    return TakeResponse();
  }

  CPUTest::Machine machine;
  LOGLEVEL m_saved_log_level = LOGLEVEL_INFO;
};

} // namespace CDROMTest
