/*
 * Models a disc image with a single track whose sectors come from a derived class. Seek stores a
 * track and sector, and Read delivers consecutive sectors from there through the virtual
 * ReadDataSector, which in this base class always fails.
 */
#include "util/cd_image.h"

#include "common/error.h"

CDImage::CDImage() = default;

CDImage::~CDImage() = default;

std::unique_ptr<CDImage> CDImage::Open(const char* path, bool allow_patches, Error* error)
{
  Error::SetStringView(error, "Disc images are not supported yet.");
  return {};
}

const CDImage::Track& CDImage::GetTrack(u32 track_number) const
{
  // Static because a reference to it is returned; its zero length makes GetTrackLength give 0 for
  // any track but 1.
  static const Track no_track{0, 0, TrackMode::Audio};
  return (track_number == 1) ? m_track1 : no_track;
}

u32 CDImage::GetTrackLength(u32 track_number) const
{
  return GetTrack(track_number).length;
}

bool CDImage::Seek(u32 track_number, u32 sector_offset)
{
  // The track length starts at 0, so every seek fails until a derived class fills in m_track1.
  if (track_number != 1 || sector_offset >= m_track1.length)
    return false;

  m_position_track = track_number;
  m_position_sector = sector_offset;
  return true;
}

u32 CDImage::Read(ReadMode read_mode, u32 sector_count, void* buffer)
{
  if (read_mode != ReadMode::DataOnly)
    return 0;

  u8* out = static_cast<u8*>(buffer);
  u32 count = 0;
  for (; count < sector_count; count++)
  {
    // Track 0 means no seek has succeeded yet. The position moves only after a good read, so the
    // next call tries a failed sector again.
    if (m_position_track == 0 || m_position_sector >= GetTrackLength(m_position_track) ||
        !ReadDataSector(m_position_track, m_position_sector, out + count * DATA_SECTOR_SIZE))
    {
      break;
    }
    m_position_sector++;
  }
  return count;
}

bool CDImage::ReadDataSector(u32 track_number, u32 sector_offset, void* buffer)
{
  return false;
}

bool CDImage::HasNonStandardSubchannel() const
{
  return false;
}

bool CDImage::LoadSubchannelReplacementFile(const std::string& path)
{
  return false;
}

std::string CDImage::GetMetadata(std::string_view type) const
{
  return {};
}

std::string CDImage::GetSubImageMetadata(u32 index, std::string_view type) const
{
  return {};
}

bool CDImage::HasSubImages() const
{
  return false;
}

u32 CDImage::GetSubImageCount() const
{
  return 0;
}

u32 CDImage::GetCurrentSubImage() const
{
  return 0;
}

bool CDImage::SwitchSubImage(u32 index, Error* error)
{
  return false;
}
