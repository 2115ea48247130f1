/*
 * Turns a cue sheet and the track files it names into one disc image made of tracks and indexes.
 * OpenCueSheetImage creates the image and has OpenAndParse parse the sheet, open the files and lay
 * the tracks end to end by a running disc position. Files are kept in one list, and the indexes
 * refer to them by slot, so the order of that list must not change once indexes exist.
 * ReadSectorFromIndex later turns an index and a sector within it into a byte position, which is
 * read from a plain file or passed to the ECM reader. OpenAndParse has to succeed before sectors
 * are read.
 */
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/string_util.h"

#include "util/cd_image/cd_image.h"
#include "util/cd_image/cd_subchannel_replacement.h"
#include "util/cd_image/cue_parser.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

LOG_CHANNEL(CDImageCueSheet);

namespace
{

class CDImageCueSheet final : public CDImageWithSubChannelReplacement
{
public:
  ~CDImageCueSheet() override;

  bool OpenAndParse(const char* path, Error* error);

  bool ReadSectorFromIndex(void* buffer, const Index& index, LBA lba_in_index) override;
  s64 GetSizeOnDisk() const override;

private:
  // No sector lies at this offset, so the comparison in ReadSectorFromIndex fails and forces a
  // seek.
  static constexpr u64 UNKNOWN_POSITION = std::numeric_limits<u64>::max();

  // One opened source of sectors. Either file or ecm is set: entries with a reader keep file null.
  struct TrackFile
  {
    // The name as the sheet spells it, not the path that was opened. It is the key by which later
    // tracks find an entry that is already open.
    std::string filename;
    std::FILE* file;
    // Where the stdio stream stands, as far as known; it lets consecutive reads go without a seek.
    u64 file_position;
    // Bytes before the first sector: 0 for raw and ECM files, the start of the data chunk's
    // contents for WAVE.
    u64 data_offset;
    // Bytes of sector data, without headers. It gives the length of a track that runs to the end
    // of its file.
    u64 data_size;
    // A compressed ECM file is read through its own reader; its stream is a run of 2352-byte sectors.
    std::unique_ptr<CDImage> ecm;
  };

  static bool ParseWaveFile(std::FILE* fp, u64* data_offset, u64* data_size, Error* error);
  bool OpenEcmFile(const char* sheet_path, const std::string& filename, Error* error);

  // Index::file_index is a position in this list, so entries are only appended.
  std::vector<TrackFile> m_files;
};

u16 ReadU16(const u8* p)
{
  // Little-endian: the bytes 44 AC (hex) give 0xAC44, which is 44100.
  return static_cast<u16>(p[0] | (p[1] << 8));
}

u32 ReadU32(const u8* p)
{
  // Each byte is widened to unsigned before the shift; as a promoted int, a top byte of 0x80 or
  // more would be shifted into the sign bit.
  return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
         (static_cast<u32>(p[3]) << 24);
}

// A folder or a device opens like a file here, but holds no sectors: the sheet's own folder is what an empty name
// leads to.
std::FILE* OpenTrackFile(const char* path, Error* error)
{
  std::FILE* fp = FileSystem::OpenCFile(path, "rb", error);
  if (!fp)
    return nullptr;

  // The check is made on the opened handle, so it describes the very file that will be read.
  struct stat st;
  if (!FileSystem::StatFile(fp, &st) || !S_ISREG(st.st_mode))
  {
    std::fclose(fp);
    Error::SetStringView(error, "Not a regular file.");
    return nullptr;
  }
  return fp;
}

} // namespace

CDImageCueSheet::~CDImageCueSheet()
{
  // Entries backed by an ECM reader have no stream to close; their unique_ptr releases the reader.
  for (TrackFile& file : m_files)
  {
    if (file.file)
      std::fclose(file.file);
  }
}

bool CDImageCueSheet::ParseWaveFile(std::FILE* fp, u64* data_offset, u64* data_size, Error* error)
{
  std::array<u8, 12> riff;
  // Bytes 4 to 7 hold the RIFF size, which is not looked at; the walk below relies on the chunk
  // headers alone.
  if (FileSystem::FSeek64(fp, 0, SEEK_SET) != 0 || std::fread(riff.data(), riff.size(), 1, fp) != 1 ||
      std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
  {
    Error::SetStringView(error, "Not a RIFF WAVE file.");
    return false;
  }

  bool have_format = false;
  u64 offset = 12;
  for (;;)
  {
    std::array<u8, 8> header;
    // Seeking to an absolute offset for each chunk means it does not matter how much of the
    // previous one was read. The offset grows by at least 8 per pass, so a file without a data
    // chunk ends here when the read fails.
    if (FileSystem::FSeek64(fp, static_cast<s64>(offset), SEEK_SET) != 0 ||
        std::fread(header.data(), header.size(), 1, fp) != 1)
    {
      Error::SetStringView(error, "WAVE file has no data chunk.");
      return false;
    }

    // The size leaves out the 8-byte header and the pad byte: a chunk of size 5 moves the offset
    // on by 8 + 5 + 1 = 14.
    const u32 size = ReadU32(header.data() + 4);
    if (std::memcmp(header.data(), "fmt ", 4) == 0)
    {
      std::array<u8, 16> format;
      // A longer format chunk is accepted; the bytes after the first 16 are skipped by the next
      // seek.
      if (size < format.size() || std::fread(format.data(), format.size(), 1, fp) != 1)
      {
        Error::SetStringView(error, "WAVE format chunk is truncated.");
        return false;
      }

      const u16 tag = ReadU16(&format[0]);
      const u16 channels = ReadU16(&format[2]);
      const u32 rate = ReadU32(&format[4]);
      const u16 bits = ReadU16(&format[14]);
      // Only this format lines up with CD sectors: 44100 samples of 4 bytes are 176400 bytes a
      // second, or 75 sectors of 2352 bytes.
      if (tag != 1 || channels != 2 || rate != 44100 || bits != 16)
      {
        Error::SetStringFmt(
            error, "WAVE audio must be 16-bit stereo PCM at 44100 Hz (got format {}, {} channels, {} Hz, {} bits).",
            tag, channels, rate, bits);
        return false;
      }
      have_format = true;
    }
    else if (std::memcmp(header.data(), "data", 4) == 0)
    {
      // Without this order, samples would be accepted before their format had been checked.
      if (!have_format)
      {
        Error::SetStringView(error, "WAVE data chunk comes before its format chunk.");
        return false;
      }
      *data_offset = offset + 8;
      *data_size = size;
      return true;
    }

    // Chunks are padded to an even size.
    offset += 8 + static_cast<u64>(size) + (size & 1);
  }
}

bool CDImageCueSheet::OpenEcmFile(const char* sheet_path, const std::string& filename, Error* error)
{
  const std::string track_path = Path::IsAbsolute(filename) ? filename : Path::BuildRelativePath(sheet_path, filename);
  Error ecm_error;
  std::unique_ptr<CDImage> ecm = CDImage::OpenEcmImage(track_path.c_str(), &ecm_error);
  if (!ecm)
  {
    ERROR_LOG("Failed to open track filename '{}' (from '{}' and '{}'): {}", track_path, filename, sheet_path,
              ecm_error.GetDescription());
    Error::SetStringFmt(error, "Failed to open track filename '{}' (from '{}' and '{}'): {}", track_path, filename,
                        Path::GetFileName(sheet_path), ecm_error.GetDescription());
    return false;
  }

  // The decoded size, not the compressed one, so that OpenAndParse can work out track lengths as
  // it does for a raw file.
  const u64 size = static_cast<u64>(ecm->GetLBACount()) * RAW_SECTOR_SIZE;
  // Appending puts the entry at the slot the caller's file_index already names, since its search
  // stopped at the old end of the list.
  m_files.push_back(TrackFile{filename, nullptr, UNKNOWN_POSITION, 0, size, std::move(ecm)});
  return true;
}

bool CDImageCueSheet::OpenAndParse(const char* path, Error* error)
{
  const std::string_view sheet_name = Path::GetFileName(path);
  std::FILE* fp = FileSystem::OpenSharedCFile(path, "rb", FileSystem::FileShareMode::DenyWrite, error);
  if (!fp)
  {
    Error::AddPrefixFmt(error, "Failed to open cuesheet '{}': ", sheet_name);
    return false;
  }

  CueParser::File parser;
  const bool parsed = parser.Parse(fp, error);
  // Closed before the result is tested, so both outcomes release the sheet.
  std::fclose(fp);
  if (!parsed)
    return false;

  m_filename = path;
  // Next free sector on the disc. Pregaps advance it even when no file holds them.
  LBA disc_lba = 0;

  // Tracks must be numbered from 1 without a gap; the first missing number ends the disc.
  for (u32 track_num = 1; track_num <= 99; track_num++)
  {
    const CueParser::Track* track = parser.GetTrack(track_num);
    if (!track)
      break;

    // Tracks that share a file share one entry. A search without a match leaves file_index at the
    // end of the list, where the new entry will go.
    u32 file_index = 0;
    for (; file_index < m_files.size(); file_index++)
    {
      if (m_files[file_index].filename == track->file)
        break;
    }

    if (file_index == m_files.size() && track->file_format == CueParser::FileFormat::Binary &&
        StringUtil::EqualNoCase(Path::GetExtension(track->file), "ecm"))
    {
      if (!OpenEcmFile(path, track->file, error))
        return false;
    }

    // Skipped after OpenEcmFile succeeds, because the list has then grown past file_index.
    if (file_index == m_files.size())
    {
      const std::string track_path =
          Path::IsAbsolute(track->file) ? track->file : Path::BuildRelativePath(path, track->file);
      // Kept apart from the caller's error so that, if the fallback fails too, the message still
      // gives the reason for the file the sheet names.
      Error open_error;
      std::FILE* track_fp = OpenTrackFile(track_path.c_str(), &open_error);
      // The fallback is tried only while no file is open, as the sheet's own name can stand for
      // just one file: for game.cue it is game.bin.
      if (!track_fp && m_files.empty())
      {
        const std::string alternative = Path::ReplaceExtension(path, "bin");
        track_fp = OpenTrackFile(alternative.c_str(), nullptr);
        if (track_fp)
        {
          WARNING_LOG("Your cue sheet references an invalid file '{}', but this was found at '{}' instead.",
                      track->file, alternative);
        }
      }
      if (!track_fp)
      {
        ERROR_LOG("Failed to open track filename '{}' (from '{}' and '{}'): {}", track_path, track->file, path,
                  open_error.GetDescription());
        Error::SetStringFmt(error, "Failed to open track filename '{}' (from '{}' and '{}'): {}", track_path,
                            track->file, sheet_name, open_error.GetDescription());
        return false;
      }

      u64 data_offset = 0;
      u64 data_size = 0;
      if (track->file_format == CueParser::FileFormat::Wave)
      {
        if (!ParseWaveFile(track_fp, &data_offset, &data_size, error))
        {
          // The stream is not in m_files yet, so the destructor would not close it.
          std::fclose(track_fp);
          Error::AddPrefixFmt(error, "Track file '{}': ", Path::GetFileName(track->file));
          return false;
        }
      }
      else
      {
        // A failed size query counts as empty, so a track without a given length is then refused
        // as out of range.
        const s64 size = FileSystem::FSize64(track_fp);
        data_size = (size > 0) ? static_cast<u64>(size) : 0;
      }

      m_files.push_back(TrackFile{track->file, track_fp, UNKNOWN_POSITION, data_offset, data_size, {}});
    }

    // Nothing is appended to m_files in the rest of this pass, so the reference stays valid.
    const TrackFile& file = m_files[file_index];
    const u32 sector_size = GetBytesPerSector(track->mode);
    if (file.ecm && sector_size != RAW_SECTOR_SIZE)
    {
      ERROR_LOG("Track {} in '{}' reads {}-byte sectors from the ECM file '{}', which holds 2352-byte sectors",
                track_num, path, sector_size, track->file);
      Error::SetStringFmt(
          error, "Track {} in '{}' reads {}-byte sectors from the ECM file '{}', which holds 2352-byte sectors",
          track_num, sheet_name, sector_size, Path::GetFileName(track->file));
      return false;
    }
    const LBA track_start = track->start.ToLBA();
    // The division drops an incomplete sector at the end of the file.
    const u64 file_sectors = file.data_size / sector_size;

    u32 track_length;
    if (track->length.has_value())
    {
      track_length = track->length->ToLBA();
    }
    else
    {
      // Also keeps the unsigned subtraction below from wrapping around.
      if (track_start >= file_sectors)
      {
        ERROR_LOG("Failed to open track {} in '{}': track start is out of range ({} vs {})", track_num, path,
                  track_start, file_sectors);
        Error::SetStringFmt(error, "Failed to open track {} in '{}': track start is out of range ({} vs {})", track_num,
                            sheet_name, track_start, file_sectors);
        return false;
      }
      track_length = static_cast<u32>(file_sectors - track_start);
    }

    // The next track of the file begins (with its INDEX 00) where this one's INDEX 01 is: nothing is left for it.
    if (track_length == 0)
    {
      const std::string index1_text =
          fmt::format("{:02}:{:02}:{:02}", track->start.minute, track->start.second, track->start.frame);
      ERROR_LOG("Failed to open track {} in '{}': the index order is invalid (the next track begins at this track's "
                "INDEX 01, {})",
                track_num, path, index1_text);
      Error::SetStringFmt(error,
                          "Failed to open track {} in '{}': the index order is invalid (the next track begins at this "
                          "track's INDEX 01, {})",
                          track_num, sheet_name, index1_text);
      return false;
    }

    // The control bits go in the upper half of the byte: a data track with no flags set gives
    // 0x40.
    const u8 control =
        static_cast<u8>(((track->flags & 0x03) << 4) | ((track->mode != TrackMode::Audio) ? 0x40 : 0x00) |
                        ((track->flags & CueParser::FourChannelAudio) << 5));

    // A pregap either lies in the file (INDEX 00) or is implied: two seconds before track 1, and before an audio
    // track 2 that follows a data track in the same file, as sheets of a data track and its audio leave it out.
    // Later tracks of that file start where the previous one ends, as on the disc.
    u32 pregap_length = 0;
    bool pregap_in_file = false;
    // INDEX 00 wins over a stated pregap, which wins over the implied ones. With INDEX 00 at
    // sector 100 and INDEX 01 at 250, the pregap is 150 sectors.
    if (const CDImage::Position* index0 = track->GetIndex(0))
    {
      pregap_length = track_start - index0->ToLBA();
      pregap_in_file = true;
    }
    else if (track->zero_pregap.has_value())
    {
      pregap_length = track->zero_pregap->ToLBA();
    }
    else if (track_num == 1)
    {
      pregap_length = PREGAP_SECTOR_COUNT;
    }
    else if (track_num == 2 && track->mode == TrackMode::Audio && !m_indices.empty() &&
             file_index == m_indices.front().file_index && !m_tracks.empty() &&
             m_tracks.front().mode != TrackMode::Audio)
    {
      pregap_length = PREGAP_SECTOR_COUNT;
    }

    if (pregap_length > 0)
    {
      Index pregap;
      // A pregap that is not in the file gets zeros here and below: it takes up disc sectors but
      // has no bytes behind it.
      pregap.file_offset = pregap_in_file ? static_cast<u64>(track_start - pregap_length) * sector_size : 0;
      pregap.file_index = pregap_in_file ? file_index : 0;
      pregap.file_sector_size = pregap_in_file ? sector_size : 0;
      pregap.start_lba_on_disc = disc_lba;
      pregap.track_number = track_num;
      pregap.index_number = 0;
      // Positions count up to 0 at INDEX 01, so a pregap of 150 sectors starts at -150.
      pregap.start_lba_in_track = -static_cast<s32>(pregap_length);
      pregap.length = pregap_length;
      pregap.mode = track->mode;
      pregap.control = control;
      pregap.is_pregap = true;
      m_indices.push_back(pregap);
      disc_lba += pregap_length;
    }

    // disc_lba is past the pregap by now, so the track starts at INDEX 01, while its length
    // includes the pregap. The third value is the slot that the next index pushed will take.
    m_tracks.push_back(Track{track_num, disc_lba, static_cast<u32>(m_indices.size()), pregap_length + track_length,
                             track->mode, SubcodeLayout::None, control});

    const LBA track_end = track_start + track_length;
    LBA position_in_track = 0;
    for (u32 index_num = 1;; index_num++)
    {
      const CDImage::Position* index_pos = track->GetIndex(index_num);
      if (!index_pos)
        break;

      const CDImage::Position* next_pos = track->GetIndex(index_num + 1);
      const LBA start = index_pos->ToLBA();
      // An index runs to the next one, the last to the end of the track. With INDEX 01 at 150,
      // INDEX 02 at 500 and a length of 1000, they get 350 and 650 sectors.
      const LBA end = next_pos ? next_pos->ToLBA() : track_end;
      // An empty or backward index is left out; its unsigned length would be zero or wrap to a
      // huge value.
      if (end <= start)
        continue;

      Index index;
      // Relative to the sector data; ReadSectorFromIndex adds the file's data_offset.
      index.file_offset = static_cast<u64>(start) * sector_size;
      index.file_index = file_index;
      index.file_sector_size = sector_size;
      index.start_lba_on_disc = disc_lba;
      index.track_number = track_num;
      index.index_number = index_num;
      index.start_lba_in_track = static_cast<s32>(position_in_track);
      index.length = end - start;
      index.mode = track->mode;
      index.control = control;
      m_indices.push_back(index);

      disc_lba += index.length;
      position_in_track += index.length;
    }
  }

  if (m_tracks.empty())
  {
    ERROR_LOG("File '{}' contains no tracks", path);
    Error::SetStringFmt(error, "File '{}' contains no tracks", sheet_name);
    return false;
  }

  // Set before the lead-out index is added, so the count covers the pregaps and tracks laid out
  // above.
  m_lba_count = disc_lba;
  AddLeadOutIndex();
  m_sbi.LoadFromImagePath(path);
  // Leaves the image at the start of track 1; if that fails, so does the open.
  return Seek(1, Position{0, 0, 0});
}

bool CDImageCueSheet::ReadSectorFromIndex(void* buffer, const Index& index, LBA lba_in_index)
{
  TrackFile& file = m_files[index.file_index];
  // For a WAVE file with data at byte 44, sector 2 of an index at offset 352800 is at 352800 + 44
  // + 4704 = 357548.
  const u64 position = index.file_offset + file.data_offset + static_cast<u64>(lba_in_index) * index.file_sector_size;
  if (file.ecm)
  {
    // Index 1 of the ECM image maps its whole stream from the first sector on.
    const u64 sector = position / RAW_SECTOR_SIZE;
    const CDImage::Index& stream = file.ecm->GetIndex(1);
    return (sector < stream.length && file.ecm->ReadSectorFromIndex(buffer, stream, static_cast<LBA>(sector)));
  }
  // Sectors read in sequence find the stream already in place.
  if (file.file_position != position)
  {
    if (FileSystem::FSeek64(file.file, static_cast<s64>(position), SEEK_SET) != 0)
      return false;
    file.file_position = position;
  }

  if (std::fread(buffer, index.file_sector_size, 1, file.file) != 1)
  {
    // A failed read leaves the stream at an uncertain place, so the next read has to seek.
    file.file_position = UNKNOWN_POSITION;
    return false;
  }

  file.file_position += index.file_sector_size;
  return true;
}

s64 CDImageCueSheet::GetSizeOnDisk() const
{
  s64 size = 0;
  for (const TrackFile& file : m_files)
  {
    // A size that cannot be read comes back negative and counts as 0.
    const s64 file_size = std::max<s64>(file.ecm ? file.ecm->GetSizeOnDisk() : FileSystem::FSize64(file.file), 0);
    // The room left is compared before adding, so the sum stops at the maximum instead of
    // overflowing.
    size = (file_size > std::numeric_limits<s64>::max() - size) ? std::numeric_limits<s64>::max() : (size + file_size);
  }
  return size;
}

std::unique_ptr<CDImage> CDImage::OpenCueSheetImage(const char* path, Error* error)
{
  std::unique_ptr<CDImageCueSheet> image = std::make_unique<CDImageCueSheet>();
  // On failure the image is destroyed here, which closes the track files opened so far.
  if (!image->OpenAndParse(path, error))
    return {};

  return image;
}
