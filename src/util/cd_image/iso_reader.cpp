#include "util/cd_image/iso_reader.h"

#include "common/error.h"
#include "common/log.h"

#include "util/cd_image/cd_image.h"

#include <strings.h>

#include <cstring>

LOG_CHANNEL(IsoReader);

namespace
{

constexpr u32 PVD_FIRST_LSN = 16;
constexpr u32 PVD_SEARCH_COUNT = 256;
constexpr u32 ROOT_RECORD_OFFSET = 156;
constexpr u32 RECORD_SIZE = sizeof(IsoReader::ISODirectoryEntry);

bool IsSeparator(char ch)
{
  return (ch == '/' || ch == '\\');
}

} // namespace

IsoReader::IsoReader() = default;

IsoReader::~IsoReader() = default;

std::string_view IsoReader::RemoveVersionIdentifierFromPath(std::string_view path)
{
  const std::string_view::size_type pos = path.find(';');
  return (pos != std::string_view::npos) ? path.substr(0, pos) : path;
}

bool IsoReader::Open(CDImage* image, u32 track_number, Error* error)
{
  m_image = image;
  m_track_number = track_number;
  return ReadPVD(error);
}

bool IsoReader::ReadSector(u8* buffer, u32 lsn, Error* error)
{
  if (!m_image->Seek(m_track_number, static_cast<CDImage::LBA>(lsn)))
  {
    Error::SetStringFmt(error, "Failed to seek to LSN #{}", lsn);
    return false;
  }

  if (m_image->Read(CDImage::ReadMode::DataOnly, 1, buffer) != 1)
  {
    Error::SetStringFmt(error, "Failed to read LSN #{}", lsn);
    return false;
  }

  return true;
}

bool IsoReader::ReadPVD(Error* error)
{
  std::array<u8, SECTOR_SIZE> buffer;
  for (u32 i = 0; i < PVD_SEARCH_COUNT; i++)
  {
    // The search stops at the first unreadable sector: what follows it is not a volume descriptor set.
    if (!ReadSector(buffer.data(), PVD_FIRST_LSN + i, error))
      return false;

    if (buffer[0] == 1 && std::memcmp(&buffer[1], "CD001", 5) == 0)
    {
      m_pvd = buffer;
      m_pvd_lba = PVD_FIRST_LSN + i;
      DEV_LOG("ISOReader: PVD found at index {}", i);
      return true;
    }
  }

  Error::SetStringView(error, "Failed to find the Primary Volume Descriptor.");
  return false;
}

const IsoReader::ISODirectoryEntry& IsoReader::GetRootEntry() const
{
  return *reinterpret_cast<const ISODirectoryEntry*>(&m_pvd[ROOT_RECORD_OFFSET]);
}

std::string_view IsoReader::GetDirectoryEntryFileName(const u8* sector, u32 de_sector_offset)
{
  const u8* record = sector + de_sector_offset;
  const u32 record_length = record[0];
  const u32 name_length = record[32];
  if (record_length < RECORD_SIZE + name_length || de_sector_offset + RECORD_SIZE + name_length > SECTOR_SIZE ||
      name_length == 0)
  {
    return {};
  }

  const char* name = reinterpret_cast<const char*>(record + RECORD_SIZE);
  if (name_length == 1 && name[0] == '\0')
    return ".";
  if (name_length == 1 && name[0] == '\1')
    return "..";

  u32 length = 0;
  while (length < name_length && name[length] != ';' && name[length] != '\0')
    length++;
  return std::string_view(name, length);
}

template<typename F>
bool IsoReader::WalkDirectory(u8* sector_buffer, u32 directory_lba, u32 directory_size, F&& callback, Error* error)
{
  const u32 sector_count = static_cast<u32>((static_cast<u64>(directory_size) + SECTOR_SIZE - 1) / SECTOR_SIZE);
  for (u32 i = 0; i < sector_count; i++)
  {
    if (!ReadSector(sector_buffer, directory_lba + i, error))
      return false;

    u32 offset = 0;
    for (;;)
    {
      const u32 record_length = sector_buffer[offset];
      if (record_length < RECORD_SIZE)
        break;

      const std::string_view name = GetDirectoryEntryFileName(sector_buffer, offset);
      if (!name.empty())
      {
        ISODirectoryEntry de;
        std::memcpy(&de, sector_buffer + offset, sizeof(de));
        if (!callback(name, de))
          return true;
      }

      offset += record_length;
      if (offset >= SECTOR_SIZE - RECORD_SIZE)
        break;
    }
  }

  return true;
}

std::optional<IsoReader::ISODirectoryEntry> IsoReader::LocateFile(std::string_view path, Error* error)
{
  if (path.empty() || (path.size() == 1 && IsSeparator(path[0])))
    return GetRootEntry();

  std::array<u8, SECTOR_SIZE> sector_buffer;
  const ISODirectoryEntry& root = GetRootEntry();
  return LocateFile(path, sector_buffer.data(), root.location_le, root.length_le, error);
}

std::optional<IsoReader::ISODirectoryEntry> IsoReader::LocateFile(std::string_view path, u8* sector_buffer,
                                                                  u32 directory_record_lba, u32 directory_record_size,
                                                                  Error* error)
{
  for (;;)
  {
    if (directory_record_size == 0)
    {
      Error::SetStringFmt(error, "Directory entry record size 0 while looking for '{}'", path);
      return std::nullopt;
    }

    std::string_view::size_type start = 0;
    while (start < path.size() && IsSeparator(path[start]))
      start++;
    if (start == path.size())
    {
      Error::SetStringFmt(error, "Empty path component in {}", path);
      return std::nullopt;
    }

    std::string_view::size_type end = start;
    while (end < path.size() && !IsSeparator(path[end]))
      end++;
    const std::string_view component = path.substr(start, end - start);

    std::optional<ISODirectoryEntry> found;
    const bool walked = WalkDirectory(
        sector_buffer, directory_record_lba, directory_record_size,
        [&component, &found](std::string_view name, const ISODirectoryEntry& de)
        {
          if (name == "." || name == ".." || name.size() != component.size() ||
              strncasecmp(name.data(), component.data(), component.size()) != 0)
          {
            return true;
          }
          found = de;
          return false;
        },
        error);
    if (!walked)
      return std::nullopt;

    if (!found.has_value())
    {
      Error::SetStringFmt(error, "Path component '{}' not found", component);
      return std::nullopt;
    }

    if (end == path.size())
      return found;

    if (!found->IsDirectory())
    {
      Error::SetStringFmt(error, "Looking for directory '{}' but got file", component);
      return std::nullopt;
    }

    path = path.substr(end);
    directory_record_lba = found->location_le;
    directory_record_size = found->length_le;
  }
}

std::vector<std::pair<std::string, IsoReader::ISODirectoryEntry>>
IsoReader::GetEntriesInDirectory(std::string_view path, Error* error)
{
  std::vector<std::pair<std::string, ISODirectoryEntry>> entries;
  const std::optional<ISODirectoryEntry> directory = LocateFile(path, error);
  if (!directory.has_value())
    return entries;

  if (!directory->IsDirectory())
  {
    Error::SetStringFmt(error, "Path '{}' is not a directory, can't list", path);
    return entries;
  }

  std::string prefix(path);
  if (!prefix.empty() && prefix.back() != '/')
    prefix.push_back('/');

  std::array<u8, SECTOR_SIZE> sector_buffer;
  WalkDirectory(
      sector_buffer.data(), directory->location_le, directory->length_le,
      [&entries, &prefix](std::string_view name, const ISODirectoryEntry& de)
      {
        if (name != "." && name != "..")
          entries.emplace_back(fmt::format("{}{}", prefix, name), de);
        return true;
      },
      error);
  return entries;
}

std::vector<std::string> IsoReader::GetFilesInDirectory(std::string_view path, Error* error)
{
  std::vector<std::string> files;
  for (auto& [name, de] : GetEntriesInDirectory(path, error))
    files.push_back(std::move(name));
  return files;
}

bool IsoReader::FileExists(std::string_view path, Error* error)
{
  const std::optional<ISODirectoryEntry> de = LocateFile(path, error);
  return (de.has_value() && !de->IsDirectory());
}

bool IsoReader::DirectoryExists(std::string_view path, Error* error)
{
  const std::optional<ISODirectoryEntry> de = LocateFile(path, error);
  return (de.has_value() && de->IsDirectory());
}

bool IsoReader::ReadFile(std::string_view path, std::vector<u8>* data, Error* error)
{
  const std::optional<ISODirectoryEntry> de = LocateFile(path, error);
  if (!de.has_value())
    return false;

  return ReadFile(*de, data, error);
}

bool IsoReader::ReadFile(const ISODirectoryEntry& de, std::vector<u8>* data, Error* error)
{
  if (de.IsDirectory())
  {
    Error::SetStringView(error, "File is a directory");
    return false;
  }

  if (de.length_le == 0)
  {
    data->clear();
    return true;
  }

  // A damaged record can claim up to 4 GiB: the extent must fit in the track before anything is allocated.
  const u64 sector_count = (static_cast<u64>(de.length_le) + SECTOR_SIZE - 1) / SECTOR_SIZE;
  const u64 track_length = (m_track_number >= 1 && m_track_number <= m_image->GetTrackCount())
                               ? m_image->GetTrackLength(static_cast<u8>(m_track_number))
                               : 0;
  if (static_cast<u64>(de.location_le) + sector_count > track_length)
  {
    // Copied out of the packed record: fmt takes its arguments by reference.
    const u32 length = de.length_le;
    const u32 location = de.location_le;
    Error::SetStringFmt(error, "File of {} bytes at LSN #{} runs past the end of the track ({} sectors)", length,
                        location, track_length);
    return false;
  }

  data->resize(static_cast<size_t>(sector_count * SECTOR_SIZE));
  for (u32 i = 0; i < sector_count; i++)
  {
    if (!ReadSector(data->data() + static_cast<size_t>(i) * SECTOR_SIZE, de.location_le + i, error))
      return false;
  }

  data->resize(de.length_le);
  return true;
}
