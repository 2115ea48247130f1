/*
 * Declares a reader that holds one disc image and one sector slot. A caller queues an LBA, waits
 * for the result, then takes data and Q through accessors whose references show the slot itself,
 * so the next queued read overwrites what they refer to.
 */
#pragma once

#include "common/types.h"

#include "util/cd_image.h"

#include <array>
#include <memory>
#include <vector>

class ProgressCallback;

// Owns the inserted disc for the CD-ROM controller and hands it raw sectors.
// STAND-IN(cdrom_async_reader): reads synchronously into one slot and never starts a thread / the read-ahead reader
// replaces it.
class CDROMAsyncReader
{
public:
  using SectorBuffer = std::array<u8, CDImage::RAW_SECTOR_SIZE>;

  struct BufferSlot
  {
    CDImage::LBA lba;
    SectorBuffer data;
    CDImage::SubChannelQ subq;
    // False after a failed read, although lba is set by then.
    bool result;
  };

  CDROMAsyncReader();
  ~CDROMAsyncReader();

  const CDImage* GetMedia() const { return m_media.get(); }
  CDImage* GetMedia() { return m_media.get(); }
  bool HasMedia() const { return static_cast<bool>(m_media); }
  bool IsUsingThread() const { return false; }
  u32 GetReadaheadCount() const { return static_cast<u32>(m_slots.size()); }

  CDImage::LBA GetBufferedSectorLBA() const { return m_slots[0].lba; }
  const SectorBuffer& GetSectorBuffer() const { return m_slots[0].data; }
  const CDImage::SubChannelQ& GetSectorSubQ() const { return m_slots[0].subq; }

  void StartThread(u32 readahead_count);
  void StopThread();

  void SetMedia(std::unique_ptr<CDImage> media);
  std::unique_ptr<CDImage> RemoveMedia();

  void QueueReadSector(CDImage::LBA lba);
  bool WaitForReadToComplete();
  bool ReadSectorUncached(CDImage::LBA lba, CDImage::SubChannelQ* subq, SectorBuffer* data);

  void CancelReadahead();
  void WaitForIdle();
  bool Precache(ProgressCallback* progress);
  void EmptyBuffers();

private:
  std::unique_ptr<CDImage> m_media;
  std::vector<BufferSlot> m_slots;
  // 1 once a read has been tried, whether or not it worked; 0 after a failed seek or a media
  // change.
  u32 m_count = 0;
  // Set by a failed seek or a missing disc, and cleared by the next wait or request.
  bool m_seek_error = false;
};
