#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"

#include "util/cd_image/cd_image.h"
#include "util/cd_image/cd_subchannel_replacement.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

LOG_CHANNEL(CDImagePBP);

namespace
{

static constexpr u32 BLOCK_SIZE = 16 * CDImage::RAW_SECTOR_SIZE;
static constexpr u32 BLOCK_TABLE_NUM_ENTRIES = 32256;
static constexpr u32 DISC_TABLE_NUM_ENTRIES = 5;
static constexpr u32 DISC_TABLE_OFFSET = 0x200;
static constexpr u32 TOC_NUM_ENTRIES = 102;
static constexpr u32 ENCRYPTED_MARKER = 0x44475000;
static constexpr u32 NO_BLOCK = 0xFFFFFFFFu;

struct PBPHeader
{
  u8 magic[4];
  u32 version;
  u32 sfo_offset;
  u32 icon0_offset;
  u32 icon1_offset;
  u32 pic0_offset;
  u32 pic1_offset;
  u32 snd0_offset;
  u32 data_psp_offset;
  u32 data_psar_offset;
};
static_assert(sizeof(PBPHeader) == 40);

struct SFOHeader
{
  u8 magic[4];
  u32 version;
  u32 key_table_offset;
  u32 data_table_offset;
  u32 num_table_entries;
};
static_assert(sizeof(SFOHeader) == 20);

struct SFOIndexTableEntry
{
  u16 key_offset;
  u16 data_type;
  u32 data_size;
  u32 data_total_size;
  u32 data_offset;
};
static_assert(sizeof(SFOIndexTableEntry) == 16);

struct BlockTableEntry
{
  u32 offset;
  u16 size;
};

// Lead-in style entry: control/ADR, TNO, POINT, MSF, zero, PMSF.
using TOCEntry = std::array<u8, 10>;

using SFOTableDataValue = std::variant<std::string, u32>;

class CDImagePBP final : public CDImageWithSubChannelReplacement
{
public:
  CDImagePBP() = default;
  ~CDImagePBP() override;

  bool Open(const char* filename, Error* error);

  bool ReadSectorFromIndex(void* buffer, const Index& index, LBA lba_in_index) override;
  std::string GetMetadata(std::string_view type) const override;
  bool HasSubImages() const override;
  u32 GetSubImageCount() const override;
  u32 GetCurrentSubImage() const override;
  bool SwitchSubImage(u32 index, Error* error) override;
  std::string GetSubImageMetadata(u32 index, std::string_view type) const override;
  s64 GetSizeOnDisk() const override;

private:
  bool LoadPBPHeader();
  bool LoadSFOHeader();
  bool LoadSFOIndexTable();
  bool LoadSFOTable();
  bool IsValidEboot(Error* error);
  bool OpenDisc(u32 index, Error* error);
  bool DecompressBlock(const BlockTableEntry& block);
  std::string GetTitle() const;

  static u8 BCDByte(u8 value) { return Position::FromBCDByte(value); }
  static LBA TOCLBA(const u8* msf_bcd) { return Position::FromBCD(msf_bcd[0], msf_bcd[1], msf_bcd[2]).ToLBA(); }

  template<typename T>
  bool ReadValue(T* value)
  {
    return std::fread(value, sizeof(T), 1, m_file) == 1;
  }

  bool SeekTo(u32 offset) { return FileSystem::FSeek64(m_file, offset, SEEK_SET) == 0; }

  std::FILE* m_file = nullptr;
  s64 m_file_size = 0;
  // Bounds the SFO entry count and string lengths, which come from the file and size allocations.
  u32 m_sfo_block_size = 0;

  PBPHeader m_pbp_header = {};
  SFOHeader m_sfo_header = {};
  std::map<std::string, SFOTableDataValue> m_sfo_table;
  std::vector<SFOIndexTableEntry> m_sfo_index_table;

  std::vector<u32> m_disc_offsets;
  u32 m_current_disc = 0;
  // Once a disc could not be opened again after a failed switch, every read fails.
  bool m_disc_lost = false;

  std::array<BlockTableEntry, BLOCK_TABLE_NUM_ENTRIES> m_blockinfo = {};
  std::array<TOCEntry, TOC_NUM_ENTRIES> m_toc = {};

  u32 m_current_block = NO_BLOCK;
  std::array<u8, BLOCK_SIZE> m_decompressed_block = {};
  std::vector<u8> m_compressed_block;

  z_stream m_inflate_stream = {};
  bool m_inflate_initialized = false;
};

} // namespace

CDImagePBP::~CDImagePBP()
{
  if (m_file)
    std::fclose(m_file);
  if (m_inflate_initialized)
    inflateEnd(&m_inflate_stream);
}

bool CDImagePBP::LoadPBPHeader()
{
  if (!SeekTo(0) || !ReadValue(&m_pbp_header))
  {
    ERROR_LOG("Unable to read PBP header");
    return false;
  }

  if (m_pbp_header.magic[0] != 0)
  {
    ERROR_LOG("PBP magic number mismatch");
    return false;
  }

  return true;
}

bool CDImagePBP::LoadSFOHeader()
{
  if (!SeekTo(m_pbp_header.sfo_offset) || !ReadValue(&m_sfo_header))
    return false;

  if (m_sfo_header.magic[0] != 0)
  {
    ERROR_LOG("SFO magic number mismatch");
    return false;
  }

  return true;
}

bool CDImagePBP::LoadSFOIndexTable()
{
  m_sfo_index_table.clear();
  m_sfo_index_table.resize(m_sfo_header.num_table_entries);
  if (!SeekTo(m_pbp_header.sfo_offset + static_cast<u32>(sizeof(SFOHeader))))
    return false;

  return m_sfo_index_table.empty() || std::fread(m_sfo_index_table.data(), sizeof(SFOIndexTableEntry),
                                                 m_sfo_index_table.size(), m_file) == m_sfo_index_table.size();
}

bool CDImagePBP::LoadSFOTable()
{
  m_sfo_table.clear();

  for (size_t i = 0; i < m_sfo_index_table.size(); i++)
  {
    const SFOIndexTableEntry& entry = m_sfo_index_table[i];
    const u32 abs_key_offset = m_pbp_header.sfo_offset + m_sfo_header.key_table_offset + entry.key_offset;
    const u32 abs_data_offset = m_pbp_header.sfo_offset + m_sfo_header.data_table_offset + entry.data_offset;

    if (!SeekTo(abs_key_offset))
    {
      ERROR_LOG("Failed seek to key for SFO table entry {}", i);
      return false;
    }

    char key_cstr[20] = {};
    if (!std::fgets(key_cstr, sizeof(key_cstr), m_file))
    {
      ERROR_LOG("Failed to read key string for SFO table entry {}", i);
      return false;
    }

    if (!SeekTo(abs_data_offset))
    {
      ERROR_LOG("Failed seek to data for SFO table entry {}", i);
      return false;
    }

    if (entry.data_type == 0x0204)
    {
      if (entry.data_size == 0 || entry.data_size > m_sfo_block_size)
      {
        ERROR_LOG("Failed to read data string for SFO table entry {}", i);
        return false;
      }

      std::vector<char> value_cstr(entry.data_size, 0);
      if (!std::fgets(value_cstr.data(), static_cast<int>(value_cstr.size()), m_file) && entry.data_size > 1)
      {
        ERROR_LOG("Failed to read data string for SFO table entry {}", i);
        return false;
      }

      m_sfo_table.emplace(std::string(key_cstr), std::string(value_cstr.data()));
    }
    else if (entry.data_type == 0x0404)
    {
      u32 val;
      if (!ReadValue(&val))
      {
        ERROR_LOG("Failed to read unsigned data value for SFO table entry {}", i);
        return false;
      }

      m_sfo_table.emplace(std::string(key_cstr), val);
    }
    else if (entry.data_type == 0x0004)
    {
      ERROR_LOG("Unhandled special mode UTF-8 type found in SFO table for entry {}", i);
      return false;
    }
    else
    {
      ERROR_LOG("Unhandled SFO data type 0x{:04X} found in SFO table for entry {}", entry.data_type, i);
      return false;
    }
  }

  return true;
}

bool CDImagePBP::IsValidEboot(Error* error)
{
  const auto bootable = m_sfo_table.find("BOOTABLE");
  if (bootable == m_sfo_table.end())
  {
    ERROR_LOG("No BOOTABLE value found");
    Error::SetStringView(error, "No BOOTABLE value found");
    return false;
  }
  if (!std::holds_alternative<u32>(bootable->second) || std::get<u32>(bootable->second) != 1)
  {
    ERROR_LOG("Invalid BOOTABLE value");
    Error::SetStringView(error, "Invalid BOOTABLE value");
    return false;
  }

  const auto category = m_sfo_table.find("CATEGORY");
  if (category == m_sfo_table.end())
  {
    ERROR_LOG("No CATEGORY value found");
    Error::SetStringView(error, "No CATEGORY value found");
    return false;
  }
  if (!std::holds_alternative<std::string>(category->second) || std::get<std::string>(category->second) != "ME")
  {
    ERROR_LOG("Invalid CATEGORY value");
    Error::SetStringView(error, "Invalid CATEGORY value");
    return false;
  }

  return true;
}

bool CDImagePBP::Open(const char* filename, Error* error)
{
  m_file = FileSystem::OpenSharedCFile(filename, "rb", FileSystem::FileShareMode::DenyWrite, error);
  if (!m_file)
  {
    Error::AddPrefixFmt(error, "Failed to open '{}': ", Path::GetFileName(filename));
    return false;
  }

  m_filename = filename;

  if (FileSystem::FSeek64(m_file, 0, SEEK_END) != 0 || (m_file_size = FileSystem::FTell64(m_file)) < 0 ||
      FileSystem::FSeek64(m_file, 0, SEEK_SET) != 0 || !LoadPBPHeader())
  {
    ERROR_LOG("Failed to load PBP header");
    Error::SetStringView(error, "Failed to load PBP header");
    return false;
  }

  if (!LoadSFOHeader())
  {
    ERROR_LOG("Failed to load SFO header");
    Error::SetStringView(error, "Failed to load SFO header");
    return false;
  }

  // The SFO block ends where the next section begins, or at the end of the file; never past the file, whatever the
  // header claims.
  const u32 file_end = static_cast<u32>(std::min<s64>(m_file_size, UINT32_MAX));
  const u32 sfo_end =
      (m_pbp_header.icon0_offset > m_pbp_header.sfo_offset) ? std::min(m_pbp_header.icon0_offset, file_end) : file_end;
  m_sfo_block_size = (sfo_end > m_pbp_header.sfo_offset) ? (sfo_end - m_pbp_header.sfo_offset) : 0;
  if (m_sfo_header.num_table_entries > (m_sfo_block_size / sizeof(SFOIndexTableEntry)))
  {
    ERROR_LOG("Failed to load SFO table");
    Error::SetStringView(error, "Failed to load SFO table");
    return false;
  }

  if (!LoadSFOIndexTable())
  {
    ERROR_LOG("Failed to load SFO index table");
    Error::SetStringView(error, "Failed to load SFO index table");
    return false;
  }

  if (!LoadSFOTable())
  {
    ERROR_LOG("Failed to load SFO table");
    Error::SetStringView(error, "Failed to load SFO table");
    return false;
  }

  if (!IsValidEboot(error))
  {
    ERROR_LOG("Couldn't validate EBOOT");
    return false;
  }

  const u32 psar_offset = m_pbp_header.data_psar_offset;
  std::array<char, 16> data_psar_magic;
  if (!SeekTo(psar_offset) || std::fread(data_psar_magic.data(), data_psar_magic.size(), 1, m_file) != 1)
  {
    Error::SetStringView(error, "Failed to read the disc data of the PBP file");
    return false;
  }

  if (std::memcmp(data_psar_magic.data(), "PSTITLEIMG000000", 16) == 0)
  {
    std::array<u32, DISC_TABLE_NUM_ENTRIES> disc_table;
    if (!SeekTo(psar_offset + DISC_TABLE_OFFSET) ||
        std::fread(disc_table.data(), sizeof(u32), disc_table.size(), m_file) != disc_table.size())
    {
      Error::SetStringView(error, "Failed to read the disc table of the PBP file");
      return false;
    }

    if (disc_table[0] == ENCRYPTED_MARKER)
    {
      ERROR_LOG("Encrypted PBP images are not supported, skipping {}", m_filename);
      Error::SetStringView(error, "Encrypted PBP images are not supported");
      return false;
    }

    for (const u32 offset : disc_table)
    {
      if (offset == 0)
        break;
      m_disc_offsets.push_back(psar_offset + offset);
    }

    if (m_disc_offsets.empty())
    {
      ERROR_LOG("Invalid number of discs ({}) in multi-disc PBP file", m_disc_offsets.size());
      Error::SetStringFmt(error, "Invalid number of discs ({}) in multi-disc PBP file", m_disc_offsets.size());
      return false;
    }
  }
  else
  {
    m_disc_offsets.push_back(psar_offset);
  }

  return OpenDisc(0, error);
}

bool CDImagePBP::OpenDisc(u32 index, Error* error)
{
  if (index >= m_disc_offsets.size())
  {
    ERROR_LOG("File does not contain disc {}", index + 1);
    Error::SetStringFmt(error, "File does not contain disc {}", index + 1);
    return false;
  }

  // Nothing of the previous disc may be served while this one is being read.
  m_current_block = NO_BLOCK;
  m_decompressed_block.fill(0);
  m_blockinfo.fill(BlockTableEntry{});
  m_toc.fill(TOCEntry{});
  m_compressed_block.clear();
  m_sbi = CDSubChannelReplacement();
  m_disc_lost = true;

  const u32 disc_offset = m_disc_offsets[index];
  std::array<char, 12> iso_header_magic;
  if (!SeekTo(disc_offset) || std::fread(iso_header_magic.data(), iso_header_magic.size(), 1, m_file) != 1)
  {
    Error::SetStringFmt(error, "Failed to read the header of disc {}", index + 1);
    return false;
  }

  if (std::memcmp(iso_header_magic.data(), "PSISOIMG0000", 12) != 0)
  {
    ERROR_LOG("ISO header magic number mismatch");
    Error::SetStringView(error, "ISO header magic number mismatch");
    return false;
  }

  u32 pgd_magic;
  if (!SeekTo(disc_offset + 0x400) || !ReadValue(&pgd_magic))
  {
    Error::SetStringFmt(error, "Failed to read the header of disc {}", index + 1);
    return false;
  }

  if (pgd_magic == ENCRYPTED_MARKER)
  {
    ERROR_LOG("Encrypted PBP images are not supported, skipping {}", m_filename);
    Error::SetStringView(error, "Encrypted PBP images are not supported");
    return false;
  }

  if (!SeekTo(disc_offset + 0x800))
  {
    Error::SetStringFmt(error, "Failed to read the table of contents of disc {}", index + 1);
    return false;
  }
  for (TOCEntry& entry : m_toc)
  {
    if (std::fread(entry.data(), entry.size(), 1, m_file) != 1)
    {
      Error::SetStringFmt(error, "Failed to read the table of contents of disc {}", index + 1);
      return false;
    }
  }

  u32 data_offset;
  if (!SeekTo(disc_offset + 0xBFC) || !ReadValue(&data_offset))
  {
    Error::SetStringFmt(error, "Failed to read the header of disc {}", index + 1);
    return false;
  }

  if (!SeekTo(disc_offset + 0x4000))
  {
    Error::SetStringFmt(error, "Failed to read the block table of disc {}", index + 1);
    return false;
  }
  for (BlockTableEntry& block : m_blockinfo)
  {
    std::array<u8, 32> entry;
    if (std::fread(entry.data(), entry.size(), 1, m_file) != 1)
    {
      Error::SetStringFmt(error, "Failed to read the block table of disc {}", index + 1);
      return false;
    }
    u32 block_offset;
    u16 block_size;
    std::memcpy(&block_offset, &entry[0], sizeof(block_offset));
    std::memcpy(&block_size, &entry[4], sizeof(block_size));
    block.size = block_size;
    block.offset = (block_size != 0) ? (disc_offset + data_offset + block_offset) : 0;
  }

  if (m_toc[0][2] != 0xA0 || m_toc[1][2] != 0xA1 || m_toc[2][2] != 0xA2)
  {
    ERROR_LOG("Invalid points on information tracks");
    Error::SetStringView(error, "Invalid points on information tracks");
    return false;
  }

  const u8 first_track = BCDByte(m_toc[0][7]);
  const u8 last_track = BCDByte(m_toc[1][7]);
  // The table holds 99 tracks: a count that is no BCD number up to 99 would index past its end.
  const u8 last_track_bcd = m_toc[1][7];
  if (last_track_bcd > 0x99 || (last_track_bcd & 0x0F) > 9)
  {
    ERROR_LOG("Invalid track count 0x{:02X} in the table of contents", last_track_bcd);
    Error::SetStringFmt(error, "Invalid track count 0x{:02X} in the table of contents", last_track_bcd);
    return false;
  }
  if (first_track != 1 || last_track == 0)
  {
    ERROR_LOG("Invalid starting track number or track count");
    Error::SetStringView(error, "Invalid starting track number or track count");
    return false;
  }

  ClearTOC();
  m_lba_count = TOCLBA(&m_toc[2][7]);
  LBA first_pregap = 0;

  for (u32 t = 1; t <= last_track; t++)
  {
    const TOCEntry& entry = m_toc[2 + t];
    const u8 point = BCDByte(entry[2]);
    if (point != t)
      WARNING_LOG("Mismatched TOC track number, expected {} but got {}", t, point);

    const bool is_audio = (entry[0] == 0x01);
    const TrackMode mode = is_audio ? TrackMode::Audio : TrackMode::Mode2Raw;
    const u8 control = is_audio ? 0x00 : 0x40;
    const u32 sector_size = RAW_SECTOR_SIZE;

    LBA pregap_start = TOCLBA(&entry[3]);
    const LBA userdata_start = TOCLBA(&entry[7]);
    u32 pregap_length;
    bool pregap_stored = true;
    if (userdata_start < pregap_start)
    {
      if (t != 1 || is_audio)
      {
        ERROR_LOG("Invalid TOC entry at index {}, user data ({}) should not start before pregap ({})", t,
                  userdata_start, pregap_start);
        Error::SetStringFmt(error, "Invalid TOC entry at index {}, user data ({}) should not start before pregap ({})",
                            t, userdata_start, pregap_start);
        return false;
      }

      WARNING_LOG("Invalid TOC entry at index {}, user data ({}) should not start before pregap ({}), assuming not in "
                  "file.",
                  t, userdata_start, pregap_start);
      pregap_length = userdata_start;
      pregap_start = 0;
      pregap_stored = false;
    }
    else
    {
      pregap_length = userdata_start - pregap_start;
    }

    if (t == 1)
    {
      m_lba_count += pregap_length;
      first_pregap = pregap_length;
    }

    Index pregap_index;
    pregap_index.file_offset =
        (t == 1) ? 0 : static_cast<u64>(static_cast<u32>(sector_size * (pregap_start - first_pregap)));
    pregap_index.file_index = 0;
    pregap_index.file_sector_size = pregap_stored ? sector_size : 0;
    pregap_index.start_lba_on_disc = pregap_start;
    pregap_index.track_number = t;
    pregap_index.index_number = 0;
    pregap_index.start_lba_in_track = -static_cast<s32>(pregap_length);
    pregap_index.length = pregap_length;
    pregap_index.mode = mode;
    pregap_index.submode = SubcodeLayout::None;
    pregap_index.control = control;
    pregap_index.is_pregap = true;
    m_indices.push_back(pregap_index);

    u32 userdata_length;
    if (t == last_track)
    {
      if (m_lba_count <= userdata_start)
      {
        ERROR_LOG("Last user data index on disc for TOC entry {} should not be 0 or less in length", t);
        Error::SetStringFmt(error, "Last user data index on disc for TOC entry {} should not be 0 or less in length",
                            t);
        return false;
      }
      userdata_length = m_lba_count - userdata_start;
    }
    else
    {
      const TOCEntry& next = m_toc[2 + t + 1];
      const LBA next_pregap_start = TOCLBA(&next[3]);
      if (BCDByte(next[2]) != t + 1 || next_pregap_start < userdata_start)
      {
        ERROR_LOG("Unable to calculate user data index length for TOC entry {}", t);
        Error::SetStringFmt(error, "Unable to calculate user data index length for TOC entry {}", t);
        return false;
      }
      userdata_length = next_pregap_start - userdata_start;
    }

    Index userdata_index;
    userdata_index.file_offset = static_cast<u32>(sector_size * (userdata_start - first_pregap));
    userdata_index.file_index = 0;
    userdata_index.file_sector_size = sector_size;
    userdata_index.start_lba_on_disc = userdata_start;
    userdata_index.track_number = t;
    userdata_index.index_number = 1;
    userdata_index.start_lba_in_track = 0;
    userdata_index.length = userdata_length;
    userdata_index.mode = mode;
    userdata_index.submode = SubcodeLayout::None;
    userdata_index.control = control;
    userdata_index.is_pregap = false;
    m_indices.push_back(userdata_index);

    m_tracks.push_back(
        Track{t, userdata_start, 2 * t - 1, userdata_length + pregap_length, mode, SubcodeLayout::None, control});
  }

  AddLeadOutIndex();

  if (m_inflate_initialized)
  {
    inflateEnd(&m_inflate_stream);
    m_inflate_initialized = false;
  }
  m_inflate_stream = {};
  if (inflateInit2(&m_inflate_stream, -15) != Z_OK)
  {
    ERROR_LOG("Failed to initialize zlib decompression stream");
    Error::SetStringView(error, "Failed to initialize zlib decompression stream");
    return false;
  }
  m_inflate_initialized = true;

  if (m_disc_offsets.size() < 2)
  {
    m_sbi.LoadFromImagePath(m_filename);
  }
  else
  {
    const std::string display_name = FileSystem::GetDisplayNameFromPath(m_filename);
    const std::string sbi_name = fmt::format("{}_{}.sbi", Path::StripExtension(display_name), index + 1);
    m_sbi.LoadFromImagePath(Path::BuildRelativePath(m_filename, sbi_name));
  }

  m_current_disc = index;
  m_disc_lost = false;
  return Seek(1, Position{0, 0, 0});
}

bool CDImagePBP::DecompressBlock(const BlockTableEntry& block)
{
  if (!SeekTo(block.offset))
    return false;

  if (block.size == BLOCK_SIZE)
    return std::fread(m_decompressed_block.data(), BLOCK_SIZE, 1, m_file) == 1;

  m_compressed_block.resize(block.size);
  if (std::fread(m_compressed_block.data(), m_compressed_block.size(), 1, m_file) != 1)
    return false;

  inflateReset(&m_inflate_stream);
  m_inflate_stream.next_in = m_compressed_block.data();
  m_inflate_stream.avail_in = static_cast<uInt>(m_compressed_block.size());
  m_inflate_stream.next_out = m_decompressed_block.data();
  m_inflate_stream.avail_out = BLOCK_SIZE;

  const int err = inflate(&m_inflate_stream, Z_FINISH);
  if (err != Z_STREAM_END)
  {
    ERROR_LOG("Inflate error {}", err);
    return false;
  }

  return true;
}

bool CDImagePBP::ReadSectorFromIndex(void* buffer, const Index& index, LBA lba_in_index)
{
  if (m_disc_lost)
    return false;

  const u32 offset_in_file = static_cast<u32>(index.file_offset + lba_in_index * index.file_sector_size);
  const u32 offset_in_block = offset_in_file % BLOCK_SIZE;
  const u32 requested_block = offset_in_file / BLOCK_SIZE;

  if (requested_block >= BLOCK_TABLE_NUM_ENTRIES || m_blockinfo[requested_block].size == 0)
  {
    ERROR_LOG("Invalid block {} requested", requested_block);
    return false;
  }

  if (m_current_block != requested_block)
  {
    m_current_block = NO_BLOCK;
    if (!DecompressBlock(m_blockinfo[requested_block]))
    {
      ERROR_LOG("Failed to decompress block {}", requested_block);
      return false;
    }
    m_current_block = requested_block;
  }

  std::memcpy(buffer, &m_decompressed_block[offset_in_block], RAW_SECTOR_SIZE);
  return true;
}

std::string CDImagePBP::GetTitle() const
{
  const auto iter = m_sfo_table.find("TITLE");
  if (iter == m_sfo_table.end() || !std::holds_alternative<std::string>(iter->second))
    return {};
  return std::get<std::string>(iter->second);
}

std::string CDImagePBP::GetMetadata(std::string_view type) const
{
  if (type == "title")
  {
    std::string title = GetTitle();
    if (!title.empty())
      return title;
  }

  return CDImage::GetMetadata(type);
}

bool CDImagePBP::HasSubImages() const
{
  return m_disc_offsets.size() > 1;
}

u32 CDImagePBP::GetSubImageCount() const
{
  return static_cast<u32>(m_disc_offsets.size());
}

u32 CDImagePBP::GetCurrentSubImage() const
{
  return m_current_disc;
}

bool CDImagePBP::SwitchSubImage(u32 index, Error* error)
{
  if (index >= m_disc_offsets.size())
    return false;

  const u32 old_disc = m_current_disc;
  if (OpenDisc(index, error))
    return true;

  // A file that fails again is not a broken invariant: the image stays, failing every read.
  if (!OpenDisc(old_disc, nullptr))
    ERROR_LOG("Failed to reopen old disc after switch.");

  return false;
}

std::string CDImagePBP::GetSubImageMetadata(u32 index, std::string_view type) const
{
  if (type == "title")
  {
    const std::string title = GetTitle();
    if (!title.empty())
      return fmt::format("{} (Disc {})", title, index + 1);
  }

  return CDImage::GetSubImageMetadata(index, type);
}

s64 CDImagePBP::GetSizeOnDisk() const
{
  return FileSystem::FSize64(m_file);
}

std::unique_ptr<CDImage> CDImage::OpenPBPImage(const char* path, Error* error)
{
  std::unique_ptr<CDImagePBP> image = std::make_unique<CDImagePBP>();
  if (!image->Open(path, error))
    return {};

  return image;
}
