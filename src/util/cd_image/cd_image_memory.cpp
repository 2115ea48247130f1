#include "common/assert.h"
#include "common/log.h"
#include "common/progress_callback.h"

#include "util/cd_image/cd_image.h"
#include "util/cd_image/cd_subchannel_replacement.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

LOG_CHANNEL(CDImageMemory);

// A disc's positions run from 00:00:00 to 99:59:74.
static constexpr u64 MAX_DISC_SECTORS = 100 * 60 * 75;

namespace
{

// Every stored sector of a disc, in the form its source format read it. The copy is held in pieces that are allocated
// as sectors are read, so an image that claims more than it holds costs no more than what it really gave.
class CDImageMemory final : public CDImageWithSubChannelReplacement
{
public:
  bool CopyImage(CDImage* source, ProgressCallback* progress);

  bool ReadSectorFromIndex(void* buffer, const Index& index, LBA lba_in_index) override;
  bool IsPrecached() const override;

private:
  // 4 MiB and a bit per piece.
  static constexpr u32 SECTORS_PER_PIECE = 1792;

  u8* GetSlot(u32 slot) { return &m_memory[slot / SECTORS_PER_PIECE][(slot % SECTORS_PER_PIECE) * RAW_SECTOR_SIZE]; }

  std::vector<std::unique_ptr<u8[]>> m_memory;
  u32 m_memory_sectors = 0;
};

} // namespace

bool CDImageMemory::CopyImage(CDImage* source, ProgressCallback* progress)
{
  u64 sector_count = 0;
  for (u32 i = 0; i < source->GetIndexCount(); i++)
  {
    const Index& index = source->GetIndex(i);
    if (index.file_sector_size > 0)
      sector_count += index.length;
  }

  progress->FormatStatusText("Allocating memory for {} sectors...", sector_count);
  // No disc holds more sectors than its positions can name; an image claiming more is damaged.
  if (sector_count > MAX_DISC_SECTORS)
  {
    ERROR_LOG("The image claims {} stored sectors, more than a disc holds ({})", sector_count, MAX_DISC_SECTORS);
    progress->ModalError(
        fmt::format("The image claims {} stored sectors, more than a disc holds ({})", sector_count, MAX_DISC_SECTORS));
    return false;
  }
  m_memory_sectors = static_cast<u32>(sector_count);
  const u32 piece_count = (m_memory_sectors + SECTORS_PER_PIECE - 1) / SECTORS_PER_PIECE;
  m_memory.reserve(piece_count);

  progress->SetStatusText("Preloading CD image to RAM...");
  progress->SetProgressRange(m_memory_sectors);
  progress->SetProgressValue(0);

  u32 current_offset = 0;
  for (u32 i = 0; i < source->GetIndexCount(); i++)
  {
    const Index& index = source->GetIndex(i);
    if (index.file_sector_size == 0 || index.length == 0)
      continue;

    for (u32 j = 0; j < index.length; j++)
    {
      const u32 slot = current_offset + j;
      if ((slot % SECTORS_PER_PIECE) == 0)
      {
        const u32 piece_sectors = std::min(SECTORS_PER_PIECE, m_memory_sectors - slot);
        std::unique_ptr<u8[]> piece(new (std::nothrow) u8[static_cast<size_t>(piece_sectors) * RAW_SECTOR_SIZE]());
        if (!piece)
        {
          progress->ModalError(fmt::format("Failed to allocate memory for {} sectors", sector_count));
          return false;
        }
        m_memory.push_back(std::move(piece));
      }

      if (!source->ReadSectorFromIndex(GetSlot(slot), index, j))
      {
        ERROR_LOG("Failed to read LBA {} in index {}", j, i);
        return false;
      }
      progress->SetProgressValue(slot);
    }
    current_offset += index.length;
  }

  for (u32 i = 1; i <= source->GetTrackCount(); i++)
    m_tracks.push_back(source->GetTrack(i));

  current_offset = 0;
  for (u32 i = 0; i < source->GetIndexCount(); i++)
  {
    Index index = source->GetIndex(i);
    index.file_index = 0;
    if (index.file_sector_size > 0)
    {
      index.file_offset = current_offset;
      current_offset += index.length;
    }
    m_indices.push_back(index);
  }
  Assert(current_offset == m_memory_sectors);

  m_filename = source->GetPath();
  m_lba_count = source->GetLBACount();
  m_sbi.LoadFromImagePath(m_filename);
  return Seek(1, Position{0, 0, 0});
}

bool CDImageMemory::ReadSectorFromIndex(void* buffer, const Index& index, LBA lba_in_index)
{
  const u64 slot = index.file_offset + lba_in_index;
  if (slot >= m_memory_sectors)
    return false;

  std::memcpy(buffer, GetSlot(static_cast<u32>(slot)), RAW_SECTOR_SIZE);
  return true;
}

bool CDImageMemory::IsPrecached() const
{
  return true;
}

std::unique_ptr<CDImage> CDImage::CreateMemoryImage(CDImage* source, ProgressCallback* progress)
{
  std::unique_ptr<CDImageMemory> image = std::make_unique<CDImageMemory>();
  if (!image->CopyImage(source, progress ? progress : ProgressCallback::NullProgressCallback))
    return {};

  return image;
}
