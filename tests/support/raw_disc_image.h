#pragma once

// A disc image held in memory for tests that must see what is read: one data track of raw sectors from LBA 150,
// behind a two-second pregap that is not stored. It counts the stored sectors read, can refuse chosen LBAs and
// can hold reads back behind a gate, and can answer subchannel Q from "subcode of its own".

#include "util/cd_image/cd_image.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

class RawDiscImage final : public CDImage
{
public:
  explicit RawDiscImage(std::vector<std::array<u8, RAW_SECTOR_SIZE>> sectors, std::string path = "raw.bin")
      : m_sectors(std::move(sectors))
  {
    m_filename = std::move(path);
    const u32 count = static_cast<u32>(m_sectors.size());
    m_lba_count = count;

    Index pregap;
    pregap.track_number = 1;
    pregap.start_lba_in_track = -static_cast<s32>(PREGAP_SECTOR_COUNT);
    pregap.length = PREGAP_SECTOR_COUNT;
    pregap.mode = TrackMode::Mode2Raw;
    pregap.control = 0x40;
    pregap.is_pregap = true;
    m_indices.push_back(pregap);

    Index index1 = pregap;
    index1.file_sector_size = RAW_SECTOR_SIZE;
    index1.start_lba_on_disc = PREGAP_SECTOR_COUNT;
    index1.index_number = 1;
    index1.start_lba_in_track = 0;
    index1.length = count;
    index1.is_pregap = false;
    m_indices.push_back(index1);

    m_tracks.push_back(
        Track{1, PREGAP_SECTOR_COUNT, 1, PREGAP_SECTOR_COUNT + count, TrackMode::Mode2Raw, SubcodeLayout::None, 0x40});
    AddLeadOutIndex();
    Seek(1, Position{0, 0, 0});
  }

  bool ReadSectorFromIndex(void* buffer, const Index& index, LBA lba_in_index) override
  {
    const LBA lba = index.start_lba_on_disc + lba_in_index;
    {
      std::unique_lock lock(m_mutex);
      m_gate_cv.wait(lock, [this]() { return m_gate_open; });
      m_reads++;
      if (m_failing.count(lba) != 0)
        return false;
    }
    std::memcpy(buffer, m_sectors[static_cast<size_t>(index.file_offset / RAW_SECTOR_SIZE) + lba_in_index].data(),
                RAW_SECTOR_SIZE);
    return true;
  }

  // Stands for subchannel data stored beside the sectors: Q with byte 6 set, which generated Q never has.
  bool ReadSubChannelQ(SubChannelQ* subq, const Index& index, LBA lba_in_index) override
  {
    GenerateSubChannelQ(subq, index, lba_in_index);
    if (own_subcode)
      subq->data[6] = 0x5A;
    return true;
  }

  void SetFailing(LBA lba, bool failing)
  {
    std::lock_guard lock(m_mutex);
    if (failing)
      m_failing.insert(lba);
    else
      m_failing.erase(lba);
  }

  // While closed, every stored-sector read blocks until it opens again.
  void SetGate(bool open)
  {
    {
      std::lock_guard lock(m_mutex);
      m_gate_open = open;
    }
    m_gate_cv.notify_all();
  }

  u32 GetReadCount() const { return m_reads.load(); }
  void ResetReadCount() { m_reads = 0; }

  bool own_subcode = false;

private:
  std::vector<std::array<u8, RAW_SECTOR_SIZE>> m_sectors;
  std::atomic<u32> m_reads{0};
  std::mutex m_mutex;
  std::condition_variable m_gate_cv;
  bool m_gate_open = true;
  std::set<LBA> m_failing;
};
