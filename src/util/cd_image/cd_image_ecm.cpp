/*
 * Serves 2352-byte raw sectors from an ECM file, where bytes that can be recomputed were left out.
 * Open walks the run headers once, without decoding payloads, and builds a map from decoded-stream
 * offsets to file positions; it then publishes one track with a pregap. Each sector request goes
 * through ReadSectorFromIndex, which copies from the buffer of decoded chunks or has ReadChunks
 * refill it through DecodeEntry. The map must be complete before the first read, and all reads
 * share one file handle and one buffer.
 */
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"

#include "util/cd_image/cd_ecc.h"
#include "util/cd_image/cd_image.h"
#include "util/cd_image/cd_subchannel_replacement.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

LOG_CHANNEL(CDImageEcm);

namespace
{

// A raw image with the sync, headers, EDC and ECC stripped where they can be recomputed; sectors are rebuilt on
// demand from a map of the decoded stream.
class CDImageEcm final : public CDImageWithSubChannelReplacement
{
public:
  ~CDImageEcm() override;

  bool Open(const char* path, Error* error);

  bool ReadSectorFromIndex(void* buffer, const Index& index, LBA lba_in_index) override;
  s64 GetSizeOnDisk() const override;

private:
  enum SectorType : u32
  {
    Raw = 0x00,
    Mode1 = 0x01,
    Mode2Form1 = 0x02,
    Mode2Form2 = 0x03,
    Count,
  };

  // Payload bytes stored per sector: Mode 1 keeps 3 address bytes and 2048 data bytes (0x803),
  // Form 1 a 4-byte subheader and 2048 (0x804), Form 2 a subheader and 2324 (0x918).
  static constexpr std::array<u32, Count> s_sector_sizes = {0x930, 0x803, 0x804, 0x918};
  // Bytes each stored sector decodes to. Mode 2 yields 2336, because its 16 bytes of sync and
  // header have to come from another chunk, normally a raw run in front of it. Raw runs are
  // counted in bytes and have no fixed size.
  static constexpr std::array<u32, Count> s_chunk_sizes = {0, 2352, 2336, 2336};

  struct SectorEntry
  {
    u32 file_offset;
    // Decoded length, at most RAW_SECTOR_SIZE; ReadChunks relies on that limit when it looks up an
    // offset.
    u32 chunk_size;
    SectorType type;
  };

  using DataMap = std::map<u32, SectorEntry>;

  bool ReadChunks(u32 disc_offset, u32 size);
  bool DecodeEntry(const SectorEntry& entry);

  std::FILE* m_fp = nullptr;
  DataMap m_data_map;
  std::vector<u8> m_chunk_buffer;
  // Decoded-stream offset of the first byte in m_chunk_buffer.
  u32 m_chunk_start = 0;
};

} // namespace

CDImageEcm::~CDImageEcm()
{
  if (m_fp)
    std::fclose(m_fp);
}

bool CDImageEcm::Open(const char* path, Error* error)
{
  m_filename = path;
  m_fp = FileSystem::OpenSharedCFile(path, "rb", FileSystem::FileShareMode::DenyWrite, error);
  if (!m_fp)
  {
    Error::AddPrefixFmt(error, "Failed to open binfile '{}': ", Path::GetFileName(path));
    return false;
  }

  s64 file_size;
  if (FileSystem::FSeek64(m_fp, 0, SEEK_END) != 0 || (file_size = FileSystem::FTell64(m_fp)) <= 0 ||
      FileSystem::FSeek64(m_fp, 0, SEEK_SET) != 0)
  {
    const int errno_code = errno;
    ERROR_LOG("Get file size failed: errno {}", errno_code);
    Error::SetErrno(error, errno_code);
    return false;
  }

  static constexpr std::array<char, 4> ECM_MAGIC = {'E', 'C', 'M', 0};
  std::array<char, 4> header;
  if (std::fread(header.data(), header.size(), 1, m_fp) != 1 || header != ECM_MAGIC)
  {
    ERROR_LOG("Failed to read/invalid header");
    Error::SetStringView(error, "Failed to read/invalid header");
    return false;
  }

  u32 file_offset = 4;
  u32 disc_offset = 0;
  for (;;)
  {
    int bits = std::fgetc(m_fp);
    if (bits == EOF)
    {
      ERROR_LOG("Unexpected EOF after {} chunks", m_data_map.size());
      Error::SetStringFmt(error, "Unexpected EOF after {} chunks", m_data_map.size());
      return false;
    }
    file_offset++;

    // A run header holds the type in bits 0-1, five count bits in bits 2-6 and a continuation flag
    // in bit 7; each further byte adds seven count bits. 0x25 alone gives type 1 and count 9,
    // while 0x81 0x01 gives type 1 and count 1 << 5 = 32.
    const SectorType type = static_cast<SectorType>(static_cast<u32>(bits) & 0x03u);
    u32 count = (static_cast<u32>(bits) >> 2) & 0x1Fu;
    u32 shift = 5;
    while (bits & 0x80)
    {
      bits = std::fgetc(m_fp);
      if (bits == EOF)
      {
        ERROR_LOG("Unexpected EOF after {} chunks", m_data_map.size());
        Error::SetStringFmt(error, "Unexpected EOF after {} chunks", m_data_map.size());
        return false;
      }
      file_offset++;

      // The modulo keeps the shift amount below 32, since shifting by the full width or more is
      // undefined.
      count |= (static_cast<u32>(bits) & 0x7Fu) << (shift % 32u);
      shift += 7;
    }

    // All bits set ends the stream, so this is tested before the increment would wrap it to zero.
    if (count == 0xFFFFFFFFu)
      break;

    // Counts are stored less one: a stored 9 means 10 sectors, or 10 bytes in a raw run.
    count++;
    if (static_cast<s32>(count) < 0)
    {
      ERROR_LOG("Corrupted header after {} chunks", m_data_map.size());
      Error::SetStringFmt(error, "Corrupted header after {} chunks", m_data_map.size());
      return false;
    }

    // Run after every entry, so a huge count in a damaged header stops at the end of the file
    // instead of filling the map.
    const auto check_bounds = [&]()
    {
      if (static_cast<s64>(file_offset) > file_size)
      {
        ERROR_LOG("Out of file bounds after {} chunks", m_data_map.size());
        Error::SetStringFmt(error, "Out of file bounds after {} chunks", m_data_map.size());
        return false;
      }
      return true;
    };

    if (type >= Mode1 && type <= Mode2Form2)
    {
      for (u32 i = 0; i < count; i++)
      {
        m_data_map.emplace(disc_offset, SectorEntry{file_offset, s_chunk_sizes[type], type});
        file_offset += s_sector_sizes[type];
        disc_offset += s_chunk_sizes[type];
        if (!check_bounds())
          return false;
      }
    }
    else
    {
      // Raw runs are split so that no entry exceeds one sector: 5000 bytes become entries of 2352,
      // 2352 and 296.
      while (count > 0)
      {
        const u32 size = std::min<u32>(count, RAW_SECTOR_SIZE);
        m_data_map.emplace(disc_offset, SectorEntry{file_offset, size, type});
        file_offset += size;
        disc_offset += size;
        count -= size;
        if (!check_bounds())
          return false;
      }
    }

    if (FileSystem::FSeek64(m_fp, file_offset, SEEK_SET) != 0)
    {
      ERROR_LOG("Failed to seek to offset {} after {} chunks", file_offset, m_data_map.size());
      Error::SetStringFmt(error, "Failed to seek to offset {} after {} chunks", file_offset, m_data_map.size());
      return false;
    }
  }

  if (m_data_map.empty())
  {
    ERROR_LOG("No data in image '{}'", path);
    Error::SetStringFmt(error, "No data in image '{}'", path);
    return false;
  }

  m_lba_count = disc_offset / RAW_SECTOR_SIZE;
  if ((disc_offset % RAW_SECTOR_SIZE) != 0)
    WARNING_LOG("ECM image is misaligned with offset {}", disc_offset);
  if (m_lba_count == 0)
  {
    Error::SetStringFmt(error, "No whole sector in image '{}'", path);
    return false;
  }

  // The track's mode is the one its first sector's header names; a stream that starts otherwise stays Mode 2.
  TrackMode mode = TrackMode::Mode2Raw;
  {
    // A hand-made index for stream offset 0, as m_indices is still empty. If this read fails, the
    // mode just keeps its default.
    Index stream = {};
    stream.file_sector_size = RAW_SECTOR_SIZE;
    std::array<u8, RAW_SECTOR_SIZE> first_sector;
    if (ReadSectorFromIndex(first_sector.data(), stream, 0) &&
        std::memcmp(first_sector.data(), SECTOR_SYNC_PATTERN.data(), SECTOR_SYNC_SIZE) == 0 && first_sector[15] == 1)
    {
      mode = TrackMode::Mode1Raw;
    }
  }

  // The pregap reads the stream's first sectors again, as a bin image does.
  Index pregap_index = {};
  pregap_index.file_sector_size = RAW_SECTOR_SIZE;
  pregap_index.start_lba_on_disc = 0;
  pregap_index.track_number = 1;
  pregap_index.index_number = 0;
  pregap_index.start_lba_in_track = -static_cast<s32>(PREGAP_SECTOR_COUNT);
  pregap_index.length = PREGAP_SECTOR_COUNT;
  pregap_index.mode = mode;
  pregap_index.submode = SubcodeLayout::None;
  pregap_index.control = 0x40;
  pregap_index.is_pregap = true;
  m_indices.push_back(pregap_index);

  Index index1 = pregap_index;
  index1.start_lba_on_disc = PREGAP_SECTOR_COUNT;
  index1.index_number = 1;
  index1.start_lba_in_track = 0;
  index1.length = m_lba_count;
  index1.is_pregap = false;
  m_indices.push_back(index1);

  m_tracks.push_back(Track{1, PREGAP_SECTOR_COUNT, 0, m_lba_count, mode, SubcodeLayout::None, 0x40});
  AddLeadOutIndex();

  m_sbi.LoadFromImagePath(path);
  m_chunk_buffer.reserve(RAW_SECTOR_SIZE * 2);
  if (!Seek(1, Position{0, 0, 0}))
  {
    Error::SetStringFmt(error, "Failed to seek to the start of '{}'", Path::GetFileName(path));
    return false;
  }
  return true;
}

bool CDImageEcm::DecodeEntry(const SectorEntry& entry)
{
  if (FileSystem::FSeek64(m_fp, entry.file_offset, SEEK_SET) != 0)
    return false;

  const size_t position = m_chunk_buffer.size();
  m_chunk_buffer.resize(position + entry.chunk_size);
  // Taken after the resize, which may move the storage.
  u8* out = &m_chunk_buffer[position];

  if (entry.type == Raw)
    return std::fread(out, entry.chunk_size, 1, m_fp) == 1;

  // Zero-filled because bytes that are not stored, such as the eight between EDC and ECC in Mode
  // 1, must be zero when the parity is computed.
  std::array<u8, RAW_SECTOR_SIZE> sector = {};
  std::memcpy(sector.data(), SECTOR_SYNC_PATTERN.data(), SECTOR_SYNC_SIZE);
  size_t piece_start;
  if (entry.type == Mode1)
  {
    sector[15] = 0x01;
    if (std::fread(&sector[12], 3, 1, m_fp) != 1 || std::fread(&sector[16], 2048, 1, m_fp) != 1)
      return false;
    // The EDC must be written first, since the ECC parity covers it.
    CDEcc::WriteEDC(sector.data(), 0, 2064);
    CDEcc::GenerateECC(sector.data());
    piece_start = 0;
  }
  else if (entry.type == Mode2Form1)
  {
    sector[15] = 0x02;
    if (std::fread(&sector[20], 2052, 1, m_fp) != 1)
      return false;
    std::memcpy(&sector[16], &sector[20], 4);
    CDEcc::WriteEDC(sector.data(), 16, 2056);
    // Form 1 parity counts the header as zero.
    std::array<u8, 4> header;
    std::memcpy(header.data(), &sector[12], 4);
    std::memset(&sector[12], 0, 4);
    CDEcc::GenerateECC(sector.data());
    std::memcpy(&sector[12], header.data(), 4);
    piece_start = 16;
  }
  else
  {
    sector[15] = 0x02;
    if (std::fread(&sector[20], 2328, 1, m_fp) != 1)
      return false;
    std::memcpy(&sector[16], &sector[20], 4);
    CDEcc::WriteEDC(sector.data(), 16, 2332);
    piece_start = 16;
  }

  std::memcpy(out, &sector[piece_start], entry.chunk_size);
  return true;
}

// Refills the buffer with whole chunks, from the one holding disc_offset until the requested bytes
// are covered. With 16 raw bytes at 2352 and a Form 1 chunk at 2368, a sector request for 2352
// decodes both, 16 + 2336 = 2352 bytes.
bool CDImageEcm::ReadChunks(u32 disc_offset, u32 size)
{
  // No chunk is longer than a sector, so the one holding disc_offset starts less than a sector
  // before it and the search can begin there.
  DataMap::iterator next =
      m_data_map.lower_bound((disc_offset > RAW_SECTOR_SIZE) ? (disc_offset - RAW_SECTOR_SIZE) : 0);
  DataMap::iterator current = m_data_map.begin();
  while (next != m_data_map.end() && next->first <= disc_offset)
    current = next++;

  m_chunk_start = current->first;
  // A request may start inside a chunk, and the bytes before it count too: for offset 4704 in a
  // chunk at 4000, 704 + 2352 = 3056 are needed.
  const u32 total_bytes_needed = (disc_offset > current->first) ? (disc_offset - current->first + size) : size;
  m_chunk_buffer.clear();

  for (; current != m_data_map.end() && m_chunk_buffer.size() < total_bytes_needed; ++current)
  {
    if (!DecodeEntry(current->second))
      return false;
  }

  return m_chunk_buffer.size() >= total_bytes_needed;
}

bool CDImageEcm::ReadSectorFromIndex(void* buffer, const Index& index, LBA lba_in_index)
{
  // Offsets in the decoded stream, not in the ECM file.
  const u32 file_start = static_cast<u32>(index.file_offset) + (lba_in_index * index.file_sector_size);
  const u32 file_end = file_start + RAW_SECTOR_SIZE;

  if (file_start < m_chunk_start || file_end > (m_chunk_start + m_chunk_buffer.size()))
  {
    if (!ReadChunks(file_start, RAW_SECTOR_SIZE))
      return false;
  }

  std::memcpy(buffer, &m_chunk_buffer[file_start - m_chunk_start], RAW_SECTOR_SIZE);
  return true;
}

s64 CDImageEcm::GetSizeOnDisk() const
{
  return FileSystem::FSize64(m_fp);
}

std::unique_ptr<CDImage> CDImage::OpenEcmImage(const char* path, Error* error)
{
  std::unique_ptr<CDImageEcm> image = std::make_unique<CDImageEcm>();
  if (!image->Open(path, error))
    return {};

  return image;
}
