#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"

#include "util/cd_image/cd_image.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

LOG_CHANNEL(CDImagePPF);

namespace
{

// Byte patches over a raw image, applied once into whole replacement sectors; other reads go to the parent.
class CDImagePPF final : public CDImage
{
public:
  CDImagePPF();
  ~CDImagePPF() override;

  bool Open(const char* filename, std::unique_ptr<CDImage> parent);

  bool ReadSubChannelQ(SubChannelQ* subq, const Index& index, LBA lba_in_index) override;
  bool HasNonStandardSubchannel() const override;
  bool LoadSubchannelReplacementFile(std::string_view path) override;
  bool ReadSectorFromIndex(void* buffer, const Index& index, LBA lba_in_index) override;
  std::string GetMetadata(std::string_view type) const override;
  std::string GetSubImageMetadata(u32 index, std::string_view type) const override;
  PrecacheResult Precache(ProgressCallback* progress) override;
  s64 GetSizeOnDisk() const override;

private:
  static constexpr u32 DESC_SIZE = 50;
  static constexpr u32 BLOCKCHECK_SIZE = 1024;

  bool ReadV1Patch(std::FILE* fp);
  bool ReadV2Patch(std::FILE* fp);
  bool ReadV3Patch(std::FILE* fp);
  u32 ReadFileIDDiz(std::FILE* fp, u32 version);
  // Records up to the end of the patch: an offset (32 bits before version 3, 64 from it), a length and the data,
  // then in version 3 with undo data as many bytes again, which are skipped.
  bool ReadRecords(std::FILE* fp, s64 remaining, bool wide_offsets, bool has_undo);

  bool AddPatch(u64 offset, const u8* patch, u32 patch_size);

  std::unique_ptr<CDImage> m_parent_image;
  std::vector<u8> m_replacement_data;
  std::unordered_map<u32, u32> m_replacement_map;
  s64 m_patch_size = 0;
  u32 m_replacement_offset = 0;
};

template<typename T>
bool ReadValue(std::FILE* fp, T* value)
{
  u8 bytes[sizeof(T)];
  if (std::fread(bytes, sizeof(bytes), 1, fp) != 1)
    return false;
  T result = 0;
  for (size_t i = 0; i < sizeof(T); i++)
    result |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * i));
  *value = result;
  return true;
}

s64 FileSizeBySeek(std::FILE* fp)
{
  if (FileSystem::FSeek64(fp, 0, SEEK_END) != 0)
    return -1;
  return FileSystem::FTell64(fp);
}

} // namespace

CDImagePPF::CDImagePPF()
{
  m_replacement_map.max_load_factor(1.0f);
}

CDImagePPF::~CDImagePPF() = default;

bool CDImagePPF::Open(const char* filename, std::unique_ptr<CDImage> parent)
{
  m_parent_image = std::move(parent);

  FileSystem::ManagedCFilePtr fp =
      FileSystem::OpenManagedSharedCFile(filename, "rb", FileSystem::FileShareMode::DenyWrite);
  if (!fp)
  {
    ERROR_LOG("Failed to open '{}'", Path::GetFileName(filename));
    return false;
  }

  m_patch_size = FileSystem::FSize64(fp.get());

  u32 magic;
  if (!ReadValue(fp.get(), &magic))
  {
    ERROR_LOG("Failed to read magic from '{}'", Path::GetFileName(filename));
    return false;
  }

  // Patch offsets count from the first sector of a data track 1, past its pregap.
  if (m_parent_image->GetTrack(1).mode != TrackMode::Audio && m_parent_image->GetIndexCount() > 1)
    m_replacement_offset = m_parent_image->GetIndex(1).start_lba_on_disc;

  m_filename = m_parent_image->GetPath();
  CopyTOC(m_parent_image.get());

  bool result;
  u32 version;
  if (magic == 0x31465050)
  {
    version = 1;
    result = ReadV1Patch(fp.get());
  }
  else if (magic == 0x32465050)
  {
    version = 2;
    result = ReadV2Patch(fp.get());
  }
  else if (magic == 0x33465050)
  {
    version = 3;
    result = ReadV3Patch(fp.get());
  }
  else
  {
    ERROR_LOG("Unknown PPF magic {:08X}", magic);
    return false;
  }

  if (result)
    INFO_LOG("Loaded {} replacement sectors from version {} PPF", m_replacement_map.size(), version);

  return result;
}

u32 CDImagePPF::ReadFileIDDiz(std::FILE* fp, u32 version)
{
  const int lenidx = (version == 2) ? 4 : 2;

  u32 magic;
  if (FileSystem::FSeek64(fp, -(lenidx + 4), SEEK_END) != 0 || !ReadValue(fp, &magic))
  {
    WARNING_LOG("Failed to read diz magic");
    return 0;
  }

  if (magic != 0x5A49442E)
    return 0;

  u32 dlen = 0;
  bool length_read;
  if (FileSystem::FSeek64(fp, -lenidx, SEEK_END) != 0)
  {
    length_read = false;
  }
  else if (version == 2)
  {
    length_read = ReadValue(fp, &dlen);
  }
  else
  {
    u16 dlen16;
    length_read = ReadValue(fp, &dlen16);
    dlen = dlen16;
  }
  if (!length_read)
  {
    WARNING_LOG("Failed to read diz length");
    return 0;
  }

  if (dlen > static_cast<u32>(FileSizeBySeek(fp)))
  {
    WARNING_LOG("diz length out of range");
    return 0;
  }

  std::string fdiz(dlen, '\0');
  if (FileSystem::FSeek64(fp, -(lenidx + 16 + static_cast<s64>(dlen)), SEEK_END) != 0 ||
      (dlen > 0 && std::fread(fdiz.data(), dlen, 1, fp) != 1))
  {
    WARNING_LOG("Failed to read fdiz");
    return 0;
  }

  INFO_LOG("File_Id.diz: {}", fdiz);
  return dlen;
}

bool CDImagePPF::ReadRecords(std::FILE* fp, s64 remaining, bool wide_offsets, bool has_undo)
{
  std::array<u8, 256> temp;
  while (remaining > 0)
  {
    u64 offset;
    u32 offset32;
    u8 chunk_size;
    if (!(wide_offsets ? ReadValue(fp, &offset) : ReadValue(fp, &offset32)) || !ReadValue(fp, &chunk_size))
    {
      ERROR_LOG("Incomplete ppf");
      return false;
    }
    if (!wide_offsets)
      offset = offset32;

    if (chunk_size > 0 && std::fread(temp.data(), chunk_size, 1, fp) != 1)
    {
      ERROR_LOG("Failed to read patch data");
      return false;
    }

    if (!AddPatch(offset, temp.data(), chunk_size))
      return false;

    if (has_undo && chunk_size > 0 && FileSystem::FSeek64(fp, chunk_size, SEEK_CUR) != 0)
    {
      ERROR_LOG("Failed to read patch data");
      return false;
    }

    const s64 offset_size = wide_offsets ? sizeof(u64) : sizeof(u32);
    remaining -= offset_size + 1 + chunk_size + (has_undo ? chunk_size : 0);
  }

  return true;
}

bool CDImagePPF::ReadV1Patch(std::FILE* fp)
{
  char desc[DESC_SIZE + 1] = {};
  if (FileSystem::FSeek64(fp, 6, SEEK_SET) != 0 || std::fread(desc, DESC_SIZE, 1, fp) != 1)
  {
    ERROR_LOG("Failed to read description");
    return false;
  }

  const s64 filelen = FileSizeBySeek(fp);
  if (filelen < 56)
  {
    ERROR_LOG("Invalid ppf file");
    return false;
  }
  if (filelen == 56)
    return false;

  if (FileSystem::FSeek64(fp, 56, SEEK_SET) != 0)
    return false;

  return ReadRecords(fp, filelen - 56, false, false);
}

bool CDImagePPF::ReadV2Patch(std::FILE* fp)
{
  char desc[DESC_SIZE + 1] = {};
  if (FileSystem::FSeek64(fp, 6, SEEK_SET) != 0 || std::fread(desc, DESC_SIZE, 1, fp) != 1)
  {
    ERROR_LOG("Failed to read description");
    return false;
  }

  INFO_LOG("Patch description: {}", desc);

  const u32 idlen = ReadFileIDDiz(fp, 2);

  u32 origlen;
  if (FileSystem::FSeek64(fp, 56, SEEK_SET) != 0 || !ReadValue(fp, &origlen))
  {
    ERROR_LOG("Failed to read size");
    return false;
  }

  std::array<u8, BLOCKCHECK_SIZE> blockcheck_src;
  if (std::fread(blockcheck_src.data(), blockcheck_src.size(), 1, fp) != 1)
  {
    ERROR_LOG("Failed to read blockcheck data");
    return false;
  }

  // A mismatch only warns: the patch may still be for this image.
  const u32 blockcheck_lba = m_replacement_offset + 16;
  std::array<u8, RAW_SECTOR_SIZE> sector;
  if (!m_parent_image->Seek(blockcheck_lba) || !m_parent_image->ReadRawSector(sector.data(), nullptr))
  {
    WARNING_LOG("Failed to read blockcheck sector {}", blockcheck_lba);
  }
  else if (std::memcmp(&sector[32], blockcheck_src.data(), BLOCKCHECK_SIZE) != 0)
  {
    WARNING_LOG("Blockcheck failed. The patch may not apply correctly.");
  }

  const s64 filelen = FileSizeBySeek(fp);
  if (filelen <= 1083)
  {
    ERROR_LOG("Invalid ppf file");
    return false;
  }

  s64 remaining = filelen - 1084;
  if (idlen > 0)
    remaining -= static_cast<s64>(idlen) + 38;
  if (remaining <= 0)
    return false;
  if (FileSystem::FSeek64(fp, 1084, SEEK_SET) != 0)
    return false;

  return ReadRecords(fp, remaining, false, false);
}

bool CDImagePPF::ReadV3Patch(std::FILE* fp)
{
  char desc[DESC_SIZE + 1] = {};
  if (FileSystem::FSeek64(fp, 6, SEEK_SET) != 0 || std::fread(desc, DESC_SIZE, 1, fp) != 1)
  {
    ERROR_LOG("Failed to read description");
    return false;
  }

  INFO_LOG("Patch description: {}", desc);

  const u32 idlen = ReadFileIDDiz(fp, 3);

  u8 image_type, block_check, undo;
  if (FileSystem::FSeek64(fp, 56, SEEK_SET) != 0 || !ReadValue(fp, &image_type) || !ReadValue(fp, &block_check) ||
      !ReadValue(fp, &undo))
  {
    ERROR_LOG("Failed to read headers");
    return false;
  }

  const u32 seekpos = (block_check != 0) ? 1084 : 60;
  const s64 filelen = FileSizeBySeek(fp);
  s64 remaining = filelen - seekpos;
  if (remaining <= 0)
  {
    ERROR_LOG("File is too short");
    return false;
  }

  if (idlen > 0)
  {
    remaining -= static_cast<s64>(idlen) + 36;
    if (remaining < 0)
    {
      ERROR_LOG("File is too short (diz)");
      return false;
    }
  }

  if (FileSystem::FSeek64(fp, seekpos, SEEK_SET) != 0)
    return false;

  return ReadRecords(fp, remaining, true, undo != 0);
}

bool CDImagePPF::AddPatch(u64 offset, const u8* patch, u32 patch_size)
{
  while (patch_size > 0)
  {
    const u64 sector_index = static_cast<u64>(m_replacement_offset) + (offset / RAW_SECTOR_SIZE);
    if (sector_index >= m_lba_count)
    {
      ERROR_LOG("Sector {} in patch is out of range", sector_index);
      return false;
    }

    const u32 lba = static_cast<u32>(sector_index);
    const u32 offset_in_sector = static_cast<u32>(offset % RAW_SECTOR_SIZE);
    const u32 bytes_to_patch = std::min(patch_size, RAW_SECTOR_SIZE - offset_in_sector);

    auto iter = m_replacement_map.find(lba);
    if (iter == m_replacement_map.end())
    {
      const u32 replacement_position = static_cast<u32>(m_replacement_data.size());
      m_replacement_data.resize(m_replacement_data.size() + RAW_SECTOR_SIZE);
      if (!m_parent_image->Seek(lba) ||
          !m_parent_image->ReadRawSector(&m_replacement_data[replacement_position], nullptr))
      {
        ERROR_LOG("Failed to read sector {} from parent image", lba);
        return false;
      }

      iter = m_replacement_map.emplace(lba, replacement_position).first;
    }

    std::memcpy(&m_replacement_data[iter->second + offset_in_sector], patch, bytes_to_patch);
    offset += bytes_to_patch;
    patch += bytes_to_patch;
    patch_size -= bytes_to_patch;
  }

  return true;
}

bool CDImagePPF::ReadSubChannelQ(SubChannelQ* subq, const Index& index, LBA lba_in_index)
{
  return m_parent_image->ReadSubChannelQ(subq, index, lba_in_index);
}

bool CDImagePPF::HasNonStandardSubchannel() const
{
  return m_parent_image->HasNonStandardSubchannel();
}

bool CDImagePPF::LoadSubchannelReplacementFile(std::string_view path)
{
  return m_parent_image->LoadSubchannelReplacementFile(path);
}

bool CDImagePPF::ReadSectorFromIndex(void* buffer, const Index& index, LBA lba_in_index)
{
  const auto iter = m_replacement_map.find(index.start_lba_on_disc + lba_in_index);
  if (iter == m_replacement_map.end())
    return m_parent_image->ReadSectorFromIndex(buffer, index, lba_in_index);

  std::memcpy(buffer, &m_replacement_data[iter->second], RAW_SECTOR_SIZE);
  return true;
}

std::string CDImagePPF::GetMetadata(std::string_view type) const
{
  return m_parent_image->GetMetadata(type);
}

std::string CDImagePPF::GetSubImageMetadata(u32 index, std::string_view type) const
{
  return (index == 0) ? m_parent_image->GetSubImageMetadata(index, type) : std::string();
}

CDImage::PrecacheResult CDImagePPF::Precache(ProgressCallback* progress)
{
  return m_parent_image->Precache(progress);
}

s64 CDImagePPF::GetSizeOnDisk() const
{
  return m_patch_size + m_parent_image->GetSizeOnDisk();
}

std::unique_ptr<CDImage> CDImage::OverlayPPFPatch(const char* path, std::unique_ptr<CDImage> parent,
                                                  ProgressCallback* progress)
{
  std::unique_ptr<CDImagePPF> image = std::make_unique<CDImagePPF>();
  if (!image->Open(path, std::move(parent)))
    return {};

  return image;
}
