#pragma once

#include "common/error.h"

#include "util/cd_image/cd_image.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

using RawSector = std::array<u8, CDImage::RAW_SECTOR_SIZE>;

// Opens an image. With no error asked for, an image that does not open fails the test with the reason.
inline std::unique_ptr<CDImage> OpenTestImage(const std::string& path, bool allow_patches = false,
                                              Error* error = nullptr)
{
  Error local;
  std::unique_ptr<CDImage> image = CDImage::Open(path.c_str(), allow_patches, error ? error : &local);
  if (!error)
  {
    EXPECT_TRUE(image) << local.GetDescription();
  }
  return image;
}

// The raw sector at an LBA of the disc; a seek or read that fails fails the test.
inline RawSector ReadRawSectorAt(CDImage& image, u32 lba)
{
  RawSector sector{};
  EXPECT_TRUE(image.Seek(lba)) << lba;
  EXPECT_TRUE(image.ReadRawSector(sector.data(), nullptr)) << lba;
  return sector;
}
