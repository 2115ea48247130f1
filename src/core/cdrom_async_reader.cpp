/*
 * Serves sector requests on the calling thread: QueueReadSector does the seek and the read itself,
 * and WaitForReadToComplete only reports how they went. The outcome passes between them in
 * m_count, m_seek_error and the single slot's result.
 */
#include "core/cdrom_async_reader.h"

#include "common/log.h"

LOG_CHANNEL(CDROMAsyncReader);

// One slot from the start, because the accessors index slot 0 without a check.
CDROMAsyncReader::CDROMAsyncReader() : m_slots(1) {}

CDROMAsyncReader::~CDROMAsyncReader() = default;

void CDROMAsyncReader::StartThread(u32 readahead_count) {}

void CDROMAsyncReader::StopThread() {}

void CDROMAsyncReader::SetMedia(std::unique_ptr<CDImage> media)
{
  m_media = std::move(media);
  EmptyBuffers();
}

std::unique_ptr<CDImage> CDROMAsyncReader::RemoveMedia()
{
  EmptyBuffers();
  return std::move(m_media);
}

void CDROMAsyncReader::QueueReadSector(CDImage::LBA lba)
{
  m_seek_error = false;
  m_count = 0;
  if (!m_media)
  {
    m_seek_error = true;
    return;
  }

  if (m_media->GetPositionOnDisc() != lba && !m_media->Seek(lba))
  {
    WARNING_LOG("Seek to LBA {} failed", lba);
    m_seek_error = true;
    return;
  }

  BufferSlot& slot = m_slots[0];
  slot.lba = lba;
  slot.result = m_media->ReadRawSector(slot.data.data(), &slot.subq);
  if (!slot.result)
    ERROR_LOG("Read of LBA {} failed", lba);
  // A failed read counts as well, so the wait returns the slot's false result; the count stays 0
  // when the seek failed or there is no disc.
  m_count = 1;
}

bool CDROMAsyncReader::WaitForReadToComplete()
{
  if (m_seek_error || m_count == 0)
  {
    m_seek_error = false;
    return false;
  }
  return m_slots[0].result;
}

bool CDROMAsyncReader::ReadSectorUncached(CDImage::LBA lba, CDImage::SubChannelQ* subq, SectorBuffer* data)
{
  if (!m_media)
    return false;

  const CDImage::LBA prev = m_media->GetPositionOnDisc();
  bool result = true;
  if (m_media->GetPositionOnDisc() != lba && !m_media->Seek(lba))
  {
    WARNING_LOG("Seek to LBA {} failed", lba);
    result = false;
  }
  else if (!m_media->ReadRawSector(data ? data->data() : nullptr, subq))
  {
    WARNING_LOG("Read of LBA {} failed", lba);
    result = false;
  }

  // Puts the image back where it was before this call, so a queued request for that position needs
  // no seek.
  if (!m_media->Seek(prev))
    ERROR_LOG("Failed to re-seek to cached position {}", prev);
  return result;
}

void CDROMAsyncReader::CancelReadahead() {}

void CDROMAsyncReader::WaitForIdle() {}

bool CDROMAsyncReader::Precache(ProgressCallback* progress)
{
  return false;
}

void CDROMAsyncReader::EmptyBuffers()
{
  m_count = 0;
}
