#pragma once

#include "common/types.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CDImage;
class Error;

// Read-only ISO 9660 file system of one track of a disc image. Nothing is cached: every lookup reads the
// directory sectors again. Paths take '/' or '\' between components and are relative to the root.
class IsoReader
{
public:
  static constexpr u32 SECTOR_SIZE = 2048;

#pragma pack(push, 1)
  // The fixed first 33 bytes of a directory record; the name follows it on the disc.
  struct ISODirectoryEntry
  {
    u8 entry_length;
    u8 extended_attribute_length;
    u32 location_le;
    u32 location_be;
    u32 length_le;
    u32 length_be;
    u8 recorded_time[7];
    u8 flags;
    u8 interleaved_unit_size;
    u8 interleaved_gap_size;
    u16 sequence_le;
    u16 sequence_be;
    u8 filename_length;

    bool IsDirectory() const { return (flags & 0x02) != 0; }
  };
#pragma pack(pop)
  static_assert(sizeof(ISODirectoryEntry) == 33);

  IsoReader();
  ~IsoReader();

  // The path up to its first ';'.
  static std::string_view RemoveVersionIdentifierFromPath(std::string_view path);

  // Binds the reader to the track and finds its primary volume descriptor.
  bool Open(CDImage* image, u32 track_number, Error* error);

  const std::array<u8, SECTOR_SIZE>& GetPVDData() const
  {
    return m_pvd;
  }
  u32 GetPVDLBA() const
  {
    return m_pvd_lba;
  }

  std::optional<ISODirectoryEntry> LocateFile(std::string_view path, Error* error);
  std::vector<std::string> GetFilesInDirectory(std::string_view path, Error* error);
  std::vector<std::pair<std::string, ISODirectoryEntry>> GetEntriesInDirectory(std::string_view path, Error* error);
  bool FileExists(std::string_view path, Error* error);
  bool DirectoryExists(std::string_view path, Error* error);
  bool ReadFile(std::string_view path, std::vector<u8>* data, Error* error);
  bool ReadFile(const ISODirectoryEntry& de, std::vector<u8>* data, Error* error);

private:
  static std::string_view GetDirectoryEntryFileName(const u8* sector, u32 de_sector_offset);

  bool ReadPVD(Error* error);
  bool ReadSector(u8* buffer, u32 lsn, Error* error);
  std::optional<ISODirectoryEntry> LocateFile(std::string_view path, u8* sector_buffer, u32 directory_record_lba,
                                              u32 directory_record_size, Error* error);
  const ISODirectoryEntry& GetRootEntry() const;

  // Calls the function with each named record of a directory, in disc order, until it returns false.
  template<typename F>
  bool WalkDirectory(u8* sector_buffer, u32 directory_lba, u32 directory_size, F&& callback, Error* error);

  CDImage* m_image = nullptr;
  u32 m_track_number = 0;
  std::array<u8, SECTOR_SIZE> m_pvd = {};
  u32 m_pvd_lba = 0;
};
