/*
 * Reads a disc described by an .mds file whose sectors lie in the .mdf file of the same base name.
 * OpenAndParse loads the whole descriptor into memory, follows its offsets from header to session
 * to track blocks to per-track extra blocks, and checks each against the size before reading
 * through GetU16 and GetU32, which do no checking. Every track yields an optional pregap index and
 * an index 1, whose file offsets and sector sizes ReadSectorFromIndex later turns into positions.
 * The data file stays open for the object's life.
 */
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"

#include "util/cd_image/cd_image.h"
#include "util/cd_image/cd_subchannel_replacement.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

LOG_CHANNEL(CDImageMds);

namespace
{

// A media descriptor pair: the ".mds" layout of the first session over the sectors of the ".mdf".
class CDImageMds final : public CDImageWithSubChannelReplacement
{
public:
  ~CDImageMds() override;

  bool OpenAndParse(const char* path, Error* error);

  bool ReadSectorFromIndex(void* buffer, const Index& index, LBA lba_in_index) override;
  s64 GetSizeOnDisk() const override;

private:
  std::FILE* m_fp = nullptr;
  // Where the next fread will start. It must be kept in step with m_fp, because a seek is skipped
  // when it matches.
  u64 m_file_position = 0;
};

// Just enough for the session offset, which is read from bytes 80 to 83.
constexpr size_t HEADER_SIZE = 84;
constexpr size_t SESSION_BLOCK_SIZE = 24;
constexpr size_t TRACK_BLOCK_SIZE = 80;
constexpr size_t EXTRA_BLOCK_SIZE = 8;
constexpr u32 MAX_TRACKS = 99;
constexpr u8 AUDIO_TRACK_MODE = 0xA9;
// Blocks with a point from here up describe the disc, not a track; in a CD's table of contents A0
// to A2 give the first track, last track and lead-out.
constexpr u8 FIRST_NON_TRACK_POINT = 0xA0;
constexpr u32 SUBCHANNEL_SECTOR_SIZE = CDImage::RAW_SECTOR_SIZE + CDImage::ALL_SUBCODE_SIZE;

u16 GetU16(const std::vector<u8>& data, size_t offset)
{
  return static_cast<u16>(data[offset] | (data[offset + 1] << 8));
}

// Little-endian. The casts come before the shifts, because a byte of 0x80 or more shifted by 24
// would not fit a signed int.
u32 GetU32(const std::vector<u8>& data, size_t offset)
{
  return static_cast<u32>(data[offset]) | (static_cast<u32>(data[offset + 1]) << 8) |
         (static_cast<u32>(data[offset + 2]) << 16) | (static_cast<u32>(data[offset + 3]) << 24);
}

} // namespace

CDImageMds::~CDImageMds()
{
  if (m_fp)
    std::fclose(m_fp);
}

bool CDImageMds::OpenAndParse(const char* path, Error* error)
{
  const std::string_view filename = Path::GetFileName(path);

  std::FILE* mds_fp = FileSystem::OpenSharedCFile(path, "rb", FileSystem::FileShareMode::DenyWrite, error);
  if (!mds_fp)
  {
    Error::AddPrefixFmt(error, "Failed to open mds '{}': ", filename);
    return false;
  }

  std::optional<std::vector<u8>> mds_data = FileSystem::ReadBinaryFile(mds_fp);
  std::fclose(mds_fp);
  if (!mds_data.has_value() || mds_data->size() < HEADER_SIZE)
  {
    ERROR_LOG("Failed to read mds file '{}'", filename);
    Error::SetStringFmt(error, "Failed to read mds file '{}'", path);
    return false;
  }
  const std::vector<u8>& mds = mds_data.value();

  const std::string mdf_path = Path::ReplaceExtension(path, "mdf");
  m_fp = FileSystem::OpenSharedCFile(mdf_path.c_str(), "rb", FileSystem::FileShareMode::DenyWrite, error);
  if (!m_fp)
  {
    Error::AddPrefixFmt(error, "Failed to open mdf file '{}': ", Path::GetFileName(mdf_path));
    return false;
  }

  static constexpr char expected_signature[] = "MEDIA DESCRIPTOR";
  if (std::memcmp(mds.data(), expected_signature, sizeof(expected_signature) - 1) != 0)
  {
    ERROR_LOG("Incorrect signature in '{}'", filename);
    Error::SetStringFmt(error, "Incorrect signature in '{}'", filename);
    return false;
  }

  const u32 session_offset = GetU32(mds, 80);
  // Added in 64 bits so that an offset near the 32-bit limit cannot wrap and pass.
  if (static_cast<u64>(session_offset) + SESSION_BLOCK_SIZE > mds.size())
  {
    ERROR_LOG("Invalid session offset in '{}'", filename);
    Error::SetStringFmt(error, "Invalid session offset in '{}'", filename);
    return false;
  }

  const u32 track_count = GetU16(mds, session_offset + 14);
  u64 block = GetU32(mds, session_offset + 20);
  // Zero tracks pass here and are reported after the loop. Whether a whole block fits is checked
  // for each track.
  if (track_count > MAX_TRACKS || block >= mds.size())
  {
    ERROR_LOG("Invalid track count/block offset {}/{} in '{}'", track_count, block, filename);
    Error::SetStringFmt(error, "Invalid track count/block offset {}/{} in '{}'", track_count, block, filename);
    return false;
  }

  // Skips only the leading non-track blocks; the size test comes first so that the point byte is
  // not read past the end.
  while (block + TRACK_BLOCK_SIZE <= mds.size() && mds[block + 4] >= FIRST_NON_TRACK_POINT)
    block += TRACK_BLOCK_SIZE;

  const s64 mdf_size_or_error = FileSystem::FSize64(m_fp);
  const u64 mdf_size = (mdf_size_or_error > 0) ? static_cast<u64>(mdf_size_or_error) : 0;
  const std::string_view mdf_name = Path::GetFileName(mdf_path);

  for (u32 track_number = 1; track_number <= track_count; track_number++, block += TRACK_BLOCK_SIZE)
  {
    if (block + TRACK_BLOCK_SIZE > mds.size())
    {
      ERROR_LOG("End of file in '{}' at track {}", filename, track_number);
      Error::SetStringFmt(error, "End of file in '{}' at track {}", filename, track_number);
      return false;
    }

    // Points are BCD, so track 12 is 0x12. Demanding the running number also rejects gaps and
    // duplicates.
    const u8 point = mds[block + 4];
    if (Position::FromBCDByte(point) != track_number)
    {
      ERROR_LOG("Unexpected track number 0x{:02X} in track {}", point, track_number);
      Error::SetStringFmt(error, "Unexpected track number 0x{:02X} in track {}", point, track_number);
      return false;
    }

    // Sectors with stored subchannel data are spaced wider, but only the raw part is read and the
    // indices say SubcodeLayout::None.
    const u32 sector_size = (mds[block + 1] != 0) ? SUBCHANNEL_SECTOR_SIZE : RAW_SECTOR_SIZE;
    const bool audio = (mds[block] == AUDIO_TRACK_MODE);
    const TrackMode mode = audio ? TrackMode::Audio : TrackMode::Mode2Raw;
    const u8 control = audio ? 0x00 : 0x40;

    const u32 extra = GetU32(mds, block + 12);
    if (static_cast<u64>(extra) + EXTRA_BLOCK_SIZE > mds.size())
    {
      ERROR_LOG("Invalid extra offset {} in track {}", extra, track_number);
      Error::SetStringFmt(error, "Invalid extra offset {} in track {}", extra, track_number);
      return false;
    }

    const LBA start = Position::FromBCD(mds[block + 9], mds[block + 10], mds[block + 11]).ToLBA();
    const u32 pregap = GetU32(mds, extra);
    const u32 length = GetU32(mds, extra + 4);
    u64 data_offset = GetU32(mds, block + 40);

    if (pregap != 0)
    {
      // start - pregap is unsigned and would wrap. With start 150 and pregap 150 the pregap index
      // begins at disc sector 0 and counts from -150 in the track.
      if (pregap > start)
      {
        ERROR_LOG("Track pregap {} is too large for start lba {}", pregap, start);
        Error::SetStringFmt(error, "Track pregap {} is too large for start lba {}", pregap, start);
        return false;
      }

      // Track 1's pregap is not stored; later pregaps lie in front of their track's data.
      const bool stored = (track_number > 1);
      Index pregap_index;
      pregap_index.file_offset = stored ? data_offset : 0;
      pregap_index.file_index = 0;
      pregap_index.file_sector_size = stored ? sector_size : 0;
      pregap_index.start_lba_on_disc = start - pregap;
      pregap_index.track_number = track_number;
      pregap_index.index_number = 0;
      pregap_index.start_lba_in_track = -static_cast<s32>(pregap);
      pregap_index.length = pregap;
      pregap_index.mode = mode;
      pregap_index.submode = SubcodeLayout::None;
      pregap_index.control = control;
      pregap_index.is_pregap = true;
      m_indices.push_back(pregap_index);
      // Index 1 begins behind the stored pregap: 150 sectors of 2352 bytes move it by 352800.
      if (stored)
        data_offset += static_cast<u64>(pregap) * sector_size;
    }

    // Tracks follow each other on the disc; one that starts inside the previous one would give two places for the
    // same sectors.
    if (!m_tracks.empty() &&
        static_cast<u64>(start - pregap) < static_cast<u64>(m_tracks.back().start_lba) + m_tracks.back().length)
    {
      // If the previous track covers sectors 150 to 1149, a next track at 1300 with a pregap of
      // 150 begins at 1150 and fits; at 1299 it ends up here.
      ERROR_LOG("Track {} overlaps track {} in '{}'", track_number, track_number - 1, filename);
      Error::SetStringFmt(error, "Track {} overlaps track {} in '{}'", track_number, track_number - 1, filename);
      return false;
    }

    // Every stored sector must lie in the data file: the lengths are what a copy into memory is sized from.
    if (data_offset > mdf_size || static_cast<u64>(length) > (mdf_size - data_offset) / sector_size)
    {
      // Dividing the remaining bytes avoids an overflowing product: 23520 bytes from the offset
      // hold ten raw sectors, so a length of 11 fails. The offset is compared first, which keeps
      // the subtraction from wrapping and covers a stored pregap as well.
      ERROR_LOG("Track {} runs past the end of '{}' ({} sectors of {} bytes from offset {}, file size {})",
                track_number, mdf_name, length, sector_size, data_offset, mdf_size);
      Error::SetStringFmt(error,
                          "Track {} runs past the end of '{}' ({} sectors of {} bytes from offset {}, file size {})",
                          track_number, mdf_name, length, sector_size, data_offset, mdf_size);
      return false;
    }

    // Must precede the push of index 1 below: the current size of m_indices is the position index
    // 1 is about to take, after any pregap.
    m_tracks.push_back(
        Track{track_number, start, static_cast<u32>(m_indices.size()), length, mode, SubcodeLayout::None, control});

    Index index1;
    index1.file_offset = data_offset;
    index1.file_index = 0;
    index1.file_sector_size = sector_size;
    index1.start_lba_on_disc = start;
    index1.track_number = track_number;
    index1.index_number = 1;
    index1.start_lba_in_track = 0;
    index1.length = length;
    index1.mode = mode;
    index1.submode = SubcodeLayout::None;
    index1.control = control;
    index1.is_pregap = false;
    m_indices.push_back(index1);
  }

  if (m_tracks.empty())
  {
    ERROR_LOG("File '{}' contains no tracks", filename);
    Error::SetStringFmt(error, "File '{}' contains no tracks", filename);
    return false;
  }

  m_filename = path;
  // The overlap check keeps tracks in ascending order, so the last one ends the disc.
  m_lba_count = m_tracks.back().start_lba + m_tracks.back().length;
  AddLeadOutIndex();
  m_sbi.LoadFromImagePath(path);
  if (!Seek(1, Position{0, 0, 0}))
  {
    Error::SetStringFmt(error, "Failed to seek to the start of '{}'", filename);
    return false;
  }
  return true;
}

bool CDImageMds::ReadSectorFromIndex(void* buffer, const Index& index, LBA lba_in_index)
{
  const u64 position = index.file_offset + static_cast<u64>(lba_in_index) * index.file_sector_size;
  // Consecutive raw sectors need no seek: after a sector at offset 0 the position is 2352, where
  // the next one starts.
  if (position != m_file_position)
  {
    if (FileSystem::FSeek64(m_fp, static_cast<s64>(position), SEEK_SET) != 0)
      return false;
    m_file_position = position;
  }

  // Only the sector is read, so with stored subchannel data the next read seeks past it.
  if (std::fread(buffer, RAW_SECTOR_SIZE, 1, m_fp) != 1)
  {
    // A failed read may have moved the file by part of a sector, so it is put back to the tracked
    // position.
    FileSystem::FSeek64(m_fp, static_cast<s64>(m_file_position), SEEK_SET);
    return false;
  }

  m_file_position += RAW_SECTOR_SIZE;
  return true;
}

// Counts the data file only, not the descriptor.
s64 CDImageMds::GetSizeOnDisk() const
{
  return FileSystem::FSize64(m_fp);
}

std::unique_ptr<CDImage> CDImage::OpenMdsImage(const char* path, Error* error)
{
  std::unique_ptr<CDImageMds> image = std::make_unique<CDImageMds>();
  // On failure the image is destroyed on return, and its destructor closes the data file if it was
  // opened.
  if (!image->OpenAndParse(path, error))
    return {};

  return image;
}
