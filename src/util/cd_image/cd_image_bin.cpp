/*
 * Presents a bare run of equal-sized sectors as a disc with a single track. Opening picks the
 * sector format from the file's size and first 16 bytes, then fills the index and track tables.
 * Reads turn an index and an offset within it into a byte position in that one file. The reads
 * share a recorded file position, so consecutive sectors need no seek; it has to agree with where
 * the file really stands.
 */
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"

#include "util/cd_image/cd_image.h"
#include "util/cd_image/cd_subchannel_replacement.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

LOG_CHANNEL(CDImageBin);

namespace
{

// One file of equal-sized sectors holding one track; also serves ".iso" and ".img".
class CDImageBin final : public CDImageWithSubChannelReplacement
{
public:
  ~CDImageBin() override;

  bool Open(const char* path, Error* error);

  bool ReadSectorFromIndex(void* buffer, const Index& index, LBA lba_in_index) override;
  s64 GetSizeOnDisk() const override;

private:
  std::FILE* m_fp = nullptr;
  u64 m_file_position = 0;
};

} // namespace

CDImageBin::~CDImageBin()
{
  if (m_fp)
    std::fclose(m_fp);
}

bool CDImageBin::Open(const char* path, Error* error)
{
  m_filename = path;
  m_fp = FileSystem::OpenSharedCFile(path, "rb", FileSystem::FileShareMode::DenyWrite, error);
  if (!m_fp)
  {
    Error::AddPrefixFmt(error, "Failed to open binfile '{}': ", Path::GetFileName(path));
    return false;
  }

  const s64 file_size = FileSystem::FSize64(m_fp);
  std::array<u8, 16> header;
  // The size test also rejects a negative size. Reading the header leaves the file at byte 16, so
  // it is rewound to agree with m_file_position, which starts at 0.
  if (file_size < 16 || std::fread(header.data(), header.size(), 1, m_fp) != 1 ||
      FileSystem::FSeek64(m_fp, 0, SEEK_SET) != 0)
  {
    Error::SetStringFmt(error, "Unable to determine the sector format of '{}'", Path::GetFileName(path));
    return false;
  }

  TrackMode mode;
  // A size that is no multiple of 2352 rules out raw sectors. Among raw ones, a data sector starts
  // with the sync pattern and has its mode number in byte 15; anything else is taken as audio.
  const bool whole_raw_sectors = (static_cast<u64>(file_size) % RAW_SECTOR_SIZE) == 0;
  if (!whole_raw_sectors)
    mode = TrackMode::Mode1;
  else if (std::memcmp(header.data(), SECTOR_SYNC_PATTERN.data(), SECTOR_SYNC_SIZE) == 0 && header[15] == 1)
    mode = TrackMode::Mode1Raw;
  else if (std::memcmp(header.data(), SECTOR_SYNC_PATTERN.data(), SECTOR_SYNC_SIZE) == 0 && header[15] == 2)
    mode = TrackMode::Mode2Raw;
  else
    mode = TrackMode::Audio;

  const u32 sector_size = GetBytesPerSector(mode);
  const u32 sector_count = static_cast<u32>(std::min<u64>(static_cast<u64>(file_size) / sector_size, 0xFFFFFFFFu));
  // A 1000-byte file gets this far: it passes the 16-byte test, counts as Mode1 and yields 0
  // sectors.
  if (sector_count == 0)
  {
    Error::SetStringFmt(error, "The image '{}' is smaller than one sector ({} bytes, {} needed)",
                        Path::GetFileName(path), file_size, sector_size);
    return false;
  }

  const u8 control = (mode != TrackMode::Audio) ? 0x40 : 0x00;
  m_lba_count = sector_count;

  // The pregap reads the file's first 150 sectors again: hashes and patch offsets are made over that layout.
  Index pregap;
  pregap.file_sector_size = sector_size;
  pregap.start_lba_on_disc = 0;
  pregap.track_number = 1;
  pregap.index_number = 0;
  pregap.start_lba_in_track = -static_cast<s32>(PREGAP_SECTOR_COUNT);
  pregap.length = PREGAP_SECTOR_COUNT;
  pregap.mode = mode;
  pregap.control = control;
  pregap.is_pregap = true;
  m_indices.push_back(pregap);

  // The copy keeps the pregap's file offset, so disc LBA 0 and LBA 150 read the same sector of the
  // file.
  Index index1 = pregap;
  index1.start_lba_on_disc = PREGAP_SECTOR_COUNT;
  index1.index_number = 1;
  index1.start_lba_in_track = 0;
  index1.length = sector_count;
  index1.is_pregap = false;
  m_indices.push_back(index1);

  m_tracks.push_back(Track{1, PREGAP_SECTOR_COUNT, 0, sector_count, mode, SubcodeLayout::None, control});
  AddLeadOutIndex();

  m_sbi.LoadFromImagePath(path);
  return Seek(1, Position{0, 0, 0});
}

bool CDImageBin::ReadSectorFromIndex(void* buffer, const Index& index, LBA lba_in_index)
{
  const u64 position = index.file_offset + static_cast<u64>(lba_in_index) * index.file_sector_size;
  if (position != m_file_position)
  {
    if (FileSystem::FSeek64(m_fp, static_cast<s64>(position), SEEK_SET) != 0)
      return false;
    m_file_position = position;
  }

  if (std::fread(buffer, index.file_sector_size, 1, m_fp) != 1)
  {
    // A short read stops partway. If a read at 4704 ended at 5704, a retry would find 4704 still
    // recorded, skip the seek and return shifted data.
    FileSystem::FSeek64(m_fp, static_cast<s64>(m_file_position), SEEK_SET);
    return false;
  }

  m_file_position += index.file_sector_size;
  return true;
}

s64 CDImageBin::GetSizeOnDisk() const
{
  return FileSystem::FSize64(m_fp);
}

std::unique_ptr<CDImage> CDImage::OpenBinImage(const char* path, Error* error)
{
  std::unique_ptr<CDImageBin> image = std::make_unique<CDImageBin>();
  if (!image->Open(path, error))
    return {};

  return image;
}
