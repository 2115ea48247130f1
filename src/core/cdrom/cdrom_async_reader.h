#pragma once

#include "common/threading.h"
#include "common/types.h"

#include "util/cd_image/cd_image.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class ProgressCallback;

// Owns the inserted disc for the drive and reads raw sectors ahead of the head on a worker thread, into a ring of
// slots. Without a thread (read-ahead 0) it reads synchronously into one slot. While the worker runs, only the
// worker touches the image, except inside ReadSectorUncached and Precache.
class CDROMAsyncReader
{
public:
  using SectorBuffer = std::array<u8, CDImage::RAW_SECTOR_SIZE>;

  struct BufferSlot
  {
    CDImage::LBA lba = 0;
    SectorBuffer data = {};
    CDImage::SubChannelQ subq;
    bool result = false;
  };

  CDROMAsyncReader();
  ~CDROMAsyncReader();

  const CDImage* GetMedia() const { return m_media.get(); }
  CDImage* GetMedia() { return m_media.get(); }
  bool HasMedia() const { return static_cast<bool>(m_media); }
  bool IsUsingThread() const { return static_cast<bool>(m_read_thread); }
  u32 GetReadaheadCount() const { return static_cast<u32>(m_slots.size()); }
  // Sectors read ahead and not consumed yet.
  u32 GetBufferedSectorCount() const { return m_count.load(std::memory_order_acquire); }

  // The front slot: the sector the drive consumes next.
  CDImage::LBA GetBufferedSectorLBA() const { return GetFrontSlot().lba; }
  const SectorBuffer& GetSectorBuffer() const { return GetFrontSlot().data; }
  const CDImage::SubChannelQ& GetSectorSubQ() const { return GetFrontSlot().subq; }

  void StartThread(u32 readahead_count);
  void StopThread();

  void SetMedia(std::unique_ptr<CDImage> media);
  std::unique_ptr<CDImage> RemoveMedia();

  // Makes the sector at lba the next one consumed: the following buffered sector moves to the front, any other
  // LBA discards the ring and seeks.
  void QueueReadSector(CDImage::LBA lba);
  // Blocks until the front slot is filled; false for a failed read or a failed seek.
  bool WaitForReadToComplete();
  // One sector outside the ring; data may be null to read only Q. The ring and the image position are kept.
  bool ReadSectorUncached(CDImage::LBA lba, CDImage::SubChannelQ* subq, SectorBuffer* data);

  void CancelReadahead();
  void WaitForIdle();

  // Loads the whole image into memory: the format's own preloading, else a memory copy swapped in.
  bool Precache(ProgressCallback* progress);
  void EmptyBuffers();

private:
  // An empty slot while there are none (before the first synchronous read, after StopThread).
  const BufferSlot& GetFrontSlot() const;
  bool ReadSectorIntoBuffer(std::unique_lock<std::mutex>& lock);
  void ReadSectorNonThreaded(CDImage::LBA lba);
  bool InternalReadSectorUncached(CDImage::LBA lba, CDImage::SubChannelQ* subq, SectorBuffer* data);
  void WorkerThreadEntryPoint();
  // With the mutex held: waits for the worker to leave the image, stops it reading and empties the ring.
  void CancelReadaheadLocked(std::unique_lock<std::mutex>& lock);

  std::unique_ptr<CDImage> m_media;

  std::mutex m_mutex;
  Threading::Thread m_read_thread;
  std::condition_variable m_work_cv;
  std::condition_variable m_done_cv;

  CDImage::LBA m_seek_target = 0;
  std::atomic_bool m_seek_queued{false};
  std::atomic_bool m_shutdown{true};
  std::atomic_bool m_is_reading{false};
  std::atomic_bool m_readahead_active{false};
  std::atomic_bool m_seek_error{false};

  std::vector<BufferSlot> m_slots;
  std::atomic<u32> m_front{0};
  std::atomic<u32> m_back{0};
  std::atomic<u32> m_count{0};
};
