#pragma once

#include "common/types.h"

#include <array>
#include <string_view>
#include <vector>

class CDImage;
class Error;

// ISO 9660 reader over one track of a disc image.
// STAND-IN(iso_reader): the file system is not read, so no track opens.
class IsoReader
{
public:
  static constexpr u32 SECTOR_SIZE = 2048;

  IsoReader();
  ~IsoReader();

  // Binds the reader to the track and locates the primary volume descriptor.
  bool Open(CDImage* image, u32 track_number, Error* error);

  // The primary volume descriptor's sector.
  const std::array<u8, SECTOR_SIZE>& GetPVDData() const { return m_pvd; }

  // Paths with backslash-separated folders, as SYSTEM.CNF names them.
  bool ReadFile(std::string_view path, std::vector<u8>* data, Error* error);
  bool FileExists(std::string_view path, Error* error);

private:
  CDImage* m_image = nullptr;
  std::array<u8, SECTOR_SIZE> m_pvd = {};
};
