/*
 * Moves raw sectors from the disc image to the drive through a ring that a worker fills and the
 * caller drains. QueueReadSector makes a request and WaitForReadToComplete gives its outcome,
 * after which the front slot holds the sector. m_mutex guards the handover, but the worker drops
 * it during image I/O, so m_is_reading marks the time when the image is in use. m_work_cv wakes
 * the worker, m_done_cv the callers. With no thread running, the same calls read directly into a
 * single slot.
 */
#include "core/cdrom/cdrom_async_reader.h"

#include "common/assert.h"
#include "common/log.h"
#include "common/timer.h"

LOG_CHANNEL(CDROMAsyncReader);

namespace
{

constexpr double SLOW_READ_MS = 1.0;

} // namespace

CDROMAsyncReader::CDROMAsyncReader() = default;

CDROMAsyncReader::~CDROMAsyncReader()
{
  StopThread();
}

const CDROMAsyncReader::BufferSlot& CDROMAsyncReader::GetFrontSlot() const
{
  static const BufferSlot empty_slot;
  return m_slots.empty() ? empty_slot : m_slots[m_front.load()];
}

void CDROMAsyncReader::StartThread(u32 readahead_count)
{
  if (IsUsingThread())
    StopThread();

  m_slots.clear();
  m_slots.resize(readahead_count);
  EmptyBuffers();
  // Cleared before the thread starts, because the worker checks it first and would leave at once
  // if it were still set.
  m_shutdown = false;
  if (!m_read_thread.Start([this]() { WorkerThreadEntryPoint(); }))
  {
    ERROR_LOG("Failed to start read thread, reading synchronously");
    m_shutdown = true;
    m_slots.clear();
    return;
  }

  INFO_LOG("Read thread started with readahead of {} sectors", readahead_count);
}

void CDROMAsyncReader::StopThread()
{
  if (!IsUsingThread())
    return;

  {
    // Setting the flag under the mutex keeps the worker from missing the wake-up between testing
    // its condition and going to sleep.
    std::unique_lock lock(m_mutex);
    m_shutdown = true;
    m_work_cv.notify_one();
  }

  // The lock is released by now, since the worker needs it to leave its loop. The slots go only
  // after the join, as the worker fills them without the lock.
  m_read_thread.Join();
  EmptyBuffers();
  m_slots.clear();
}

void CDROMAsyncReader::SetMedia(std::unique_ptr<CDImage> media)
{
  std::unique_ptr<CDImage> old_media;
  if (IsUsingThread())
  {
    // Swapped under the lock, so the worker never starts on the image that is going away.
    std::unique_lock lock(m_mutex);
    CancelReadaheadLocked(lock);
    old_media = std::move(m_media);
    m_media = std::move(media);
  }
  else
  {
    old_media = std::move(m_media);
    m_media = std::move(media);
    EmptyBuffers();
  }
}

std::unique_ptr<CDImage> CDROMAsyncReader::RemoveMedia()
{
  std::unique_ptr<CDImage> media;
  if (IsUsingThread())
  {
    std::unique_lock lock(m_mutex);
    CancelReadaheadLocked(lock);
    media = std::move(m_media);
  }
  else
  {
    media = std::move(m_media);
    EmptyBuffers();
  }
  return media;
}

void CDROMAsyncReader::QueueReadSector(CDImage::LBA lba)
{
  if (!IsUsingThread())
  {
    ReadSectorNonThreaded(lba);
    return;
  }

  const u32 count = m_count.load();
  if (count > 0 && !m_seek_queued.load())
  {
    const u32 front = m_front.load();
    if (m_slots[front].lba == lba)
      return;

    // The next sector is already buffered: move on to it and let the worker refill behind it.
    const u32 next = (front + 1) % static_cast<u32>(m_slots.size());
    // Two buffered sectors are needed because the count includes the front one. With 8 slots and
    // the front at 7, next is (7 + 1) % 8 = 0, and the lower count frees a slot for the worker.
    if (count >= 2 && m_slots[next].lba == lba)
    {
      m_front = next;
      m_count.fetch_sub(1);
      m_readahead_active = true;
      m_work_cv.notify_one();
      return;
    }
  }

  std::unique_lock lock(m_mutex);
  m_seek_queued = true;
  m_seek_target = lba;
  m_work_cv.notify_one();
}

bool CDROMAsyncReader::WaitForReadToComplete()
{
  if (!m_seek_queued.load() && m_count.load() > 0)
    return m_slots[m_front.load()].result;

  // Without a worker nothing is on its way: an empty ring stays empty.
  if (!IsUsingThread())
  {
    m_seek_error = false;
    return false;
  }

  Common::Timer wait_timer;
  std::unique_lock lock(m_mutex);
  // While a seek is queued the count still describes the old ring, so a filled slot alone is not
  // enough to stop waiting.
  m_done_cv.wait(lock, [this]() { return (m_count.load() > 0 || m_seek_error.load()) && !m_seek_queued.load(); });
  if (m_seek_error.load())
  {
    m_seek_error = false;
    return false;
  }

  const BufferSlot& slot = m_slots[m_front.load()];
  const double wait_time = wait_timer.GetTimeMilliseconds();
  if (wait_time > SLOW_READ_MS)
    WARNING_LOG("Had to wait {:.2f} msec for LBA {}", wait_time, slot.lba);

  return slot.result;
}

bool CDROMAsyncReader::ReadSectorUncached(CDImage::LBA lba, CDImage::SubChannelQ* subq, SectorBuffer* data)
{
  std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
  if (IsUsingThread())
  {
    lock.lock();
    // Holding the mutex isn't enough, as the worker reads with it released; the image is free only
    // once m_is_reading is clear.
    m_done_cv.wait(lock, [this]() { return !m_is_reading.load(); });
  }

  if (!m_media)
    return false;

  const CDImage::LBA prev_lba = m_media->GetPositionOnDisc();
  const bool result = InternalReadSectorUncached(lba, subq, data);
  // The worker takes the LBA of its next slot from the image position, so a position left
  // elsewhere would put the wrong sectors behind the buffered ones. If it can't be restored,
  // read-ahead stops.
  if (!m_media->Seek(prev_lba))
  {
    ERROR_LOG("Failed to re-seek to cached position {}", prev_lba);
    m_readahead_active = false;
  }

  return result;
}

bool CDROMAsyncReader::InternalReadSectorUncached(CDImage::LBA lba, CDImage::SubChannelQ* subq, SectorBuffer* data)
{
  if (m_media->GetPositionOnDisc() != lba && !m_media->Seek(lba))
  {
    WARNING_LOG("Seek to LBA {} failed", lba);
    return false;
  }

  if (!m_media->ReadRawSector(data ? data->data() : nullptr, subq))
  {
    WARNING_LOG("Read of LBA {} failed", lba);
    return false;
  }

  return true;
}

void CDROMAsyncReader::CancelReadahead()
{
  if (!IsUsingThread())
  {
    EmptyBuffers();
    return;
  }

  std::unique_lock lock(m_mutex);
  CancelReadaheadLocked(lock);
}

void CDROMAsyncReader::CancelReadaheadLocked(std::unique_lock<std::mutex>& lock)
{
  DEV_LOG("Cancelling readahead");
  // The wait gives up the mutex, which lets the worker finish its read and count the slot before
  // the ring is emptied.
  m_done_cv.wait(lock, [this]() { return !m_is_reading.load(); });
  m_readahead_active = false;
  m_seek_queued = false;
  m_seek_error = false;
  EmptyBuffers();
}

void CDROMAsyncReader::WaitForIdle()
{
  if (!IsUsingThread())
    return;

  std::unique_lock lock(m_mutex);
  m_done_cv.wait(lock, [this]() { return !m_is_reading.load() && !m_seek_queued.load(); });
}

bool CDROMAsyncReader::Precache(ProgressCallback* progress)
{
  std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
  if (IsUsingThread())
  {
    lock.lock();
    m_done_cv.wait(lock, [this]() { return !m_is_reading.load() && !m_seek_queued.load(); });
  }

  if (!m_media)
    return false;
  if (m_media->IsPrecached())
    return true;

  EmptyBuffers();
  const CDImage::PrecacheResult result = m_media->Precache(progress);
  // A failed preload ends here as well; only an unsupported one goes on to the memory copy.
  if (result != CDImage::PrecacheResult::Unsupported)
    return (result == CDImage::PrecacheResult::Success);

  std::unique_ptr<CDImage> memory_image = CDImage::CreateMemoryImage(m_media.get(), progress);
  if (!memory_image)
    return false;

  const CDImage::LBA lba = m_media->GetPositionOnDisc();
  if (!memory_image->Seek(lba))
  {
    ERROR_LOG("Failed to seek to LBA {} in memory image", lba);
    return false;
  }

  m_media = std::move(memory_image);
  return true;
}

// Resets the indices only. Existing slots keep their contents, so the front accessors show slot
// 0's old sector until it is overwritten.
void CDROMAsyncReader::EmptyBuffers()
{
  m_front = 0;
  m_back = 0;
  m_count = 0;
}

// The caller holds the lock and has checked that a slot is free. The lock is released for the
// read, so a seek can be queued meanwhile, and is held again on return.
bool CDROMAsyncReader::ReadSectorIntoBuffer(std::unique_lock<std::mutex>& lock)
{
  Common::Timer timer;
  const u32 slot_index = m_back.load();
  m_back = (slot_index + 1) % static_cast<u32>(m_slots.size());

  BufferSlot& slot = m_slots[slot_index];
  slot.lba = m_media->GetPositionOnDisc();
  m_is_reading = true;
  lock.unlock();

  slot.result = m_media->ReadRawSector(slot.data.data(), &slot.subq);
  const double read_time = timer.GetTimeMilliseconds();
  if (!slot.result)
    ERROR_LOG("Read of LBA {} failed", slot.lba);
  else if (read_time > SLOW_READ_MS)
    DEV_LOG("Read LBA {} took {:.2f} msec", slot.lba, read_time);

  lock.lock();
  m_is_reading = false;
  // Counted only now that the slot is filled, because callers test the count without the lock. A
  // failed read counts too; its result is seen when the slot reaches the front.
  m_count.fetch_add(1);
  m_done_cv.notify_all();
  return slot.result;
}

void CDROMAsyncReader::ReadSectorNonThreaded(CDImage::LBA lba)
{
  Common::Timer timer;
  m_slots.resize(1);
  m_seek_error = false;
  EmptyBuffers();

  if (!m_media || (m_media->GetPositionOnDisc() != lba && !m_media->Seek(lba)))
  {
    WARNING_LOG("Seek to LBA {} failed", lba);
    m_seek_error = true;
    return;
  }

  BufferSlot& slot = m_slots.front();
  slot.lba = lba;
  slot.result = m_media->ReadRawSector(slot.data.data(), &slot.subq);
  const double read_time = timer.GetTimeMilliseconds();
  if (!slot.result)
    ERROR_LOG("Read of LBA {} failed", lba);
  else if (read_time > SLOW_READ_MS)
    DEV_LOG("Read LBA {} took {:.2f} msec", lba, read_time);

  m_count = 1;
}

void CDROMAsyncReader::WorkerThreadEntryPoint()
{
  Threading::SetNameOfCurrentThread("CDROM Reader");

  std::unique_lock lock(m_mutex);
  for (;;)
  {
    m_work_cv.wait(lock, [this]() { return m_shutdown.load() || m_seek_queued.load() || m_readahead_active.load(); });
    if (m_shutdown.load())
      break;

    bool seek_ok = true;
    // A loop, because a new target can arrive while the lock is released for the seek. If 500 is
    // queued during a seek to 100, the seek to 500 follows before anything is read at 100.
    while (m_seek_queued.load())
    {
      const CDImage::LBA lba = m_seek_target;
      EmptyBuffers();
      m_seek_queued = false;
      m_seek_error = false;
      m_is_reading = true;
      lock.unlock();

      seek_ok = m_media && (m_media->GetPositionOnDisc() == lba || m_media->Seek(lba));

      lock.lock();
      m_is_reading = false;
      if (!seek_ok)
        WARNING_LOG("Seek to LBA {} failed", lba);
    }

    if (!seek_ok)
    {
      m_seek_error = true;
      m_done_cv.notify_all();
      continue;
    }
    if (!m_media)
    {
      // Without this the wait above would return at once, again and again, while there is no disc.
      m_readahead_active = false;
      continue;
    }

    m_readahead_active = true;
    while (m_readahead_active.load())
    {
      if (m_count.load() < m_slots.size() && !m_seek_queued.load())
      {
        ReadSectorIntoBuffer(lock);
        continue;
      }

      // The ring is full or a seek is waiting. The outer wait lets a queued seek through at once;
      // with a full ring it sleeps until the next request.
      m_readahead_active = false;
    }
  }
}
