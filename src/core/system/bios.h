#pragma once

#include "common/small_string.h"
#include "common/types.h"

#include "core/types.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Error;

namespace BIOS
{

enum : u32
{
  BIOS_BASE = 0x1FC00000,
  BIOS_SIZE = 0x80000,
  BIOS_SIZE_PS2 = 0x400000,
  BIOS_SIZE_PS3 = 0x3E66F0,
};

// A known BIOS image.
struct ImageInfo
{
  static constexpr u32 HASH_SIZE = 16;
  using Hash = std::array<u8, HASH_SIZE>;

  enum class FastBootPatch : u8
  {
    None,
    Type1,
    Type2,
  };

  const char* description;
  ConsoleRegion region;
  Hash hash;
  FastBootPatch fastboot_patch;
  u8 priority; // lower is preferred

  static TinyString GetHashString(const Hash& hash);
};

struct LoadedImage
{
  const ImageInfo* info; // null for an unknown image
  ImageInfo::Hash hash;  // of the whole file
  std::vector<u8> data;  // the first 512 KiB
};

#pragma pack(push, 1)
// The first 2048 bytes of a PlayStation executable.
struct PSEXEHeader
{
  char id[8];
  u32 unk0[2];
  u32 initial_pc;
  u32 initial_gp;
  u32 load_address;
  u32 file_size;
  u32 unk1[2];
  u32 memfill_start;
  u32 memfill_size;
  u32 initial_sp_base;
  u32 initial_sp_offset;
  u32 reserved[5];
  char region_text[1972];

  static constexpr char expected_id[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
};
#pragma pack(pop)
static_assert(sizeof(PSEXEHeader) == 2048);

std::optional<LoadedImage> LoadImageFromFile(const char* path, Error* error);

bool IsValidBIOSForRegion(ConsoleRegion bios_region, ConsoleRegion region);

// Makes the BIOS shell only switch the display on and return, skipping the start-up animation.
bool PatchBIOSFastBoot(u8* image, u32 image_size, ImageInfo::FastBootPatch type);

bool IsValidPSExeHeader(const PSEXEHeader& header, size_t file_size);
DiscRegion GetPSExeDiscRegion(const PSEXEHeader& header);

// The image configured for the region, or the best one in the BIOS folder.
std::optional<LoadedImage> GetBIOSImage(ConsoleRegion region, Error* error);
std::optional<LoadedImage> FindBIOSImageInDirectory(ConsoleRegion region, const char* directory, Error* error);

// Every image in the folder: file name relative to the folder, and its record (null when unknown).
std::vector<std::pair<std::string, const ImageInfo*>> FindBIOSImagesInDirectory(const char* directory);

// Name of the first file in the folder with the digest; empty when none has it.
std::string FindBIOSFileWithHash(const char* directory, const ImageInfo::Hash& hash);

bool HasAnyBIOSImages();

namespace Internal
{
// Test seams: records consulted after the built-in table (the span must outlive its use), and forgetting the
// in-memory digest cache so that the next identification reads "bios.cache" again.
void SetAdditionalKnownImages(std::span<const ImageInfo> images);
void ResetHashCache();
} // namespace Internal

} // namespace BIOS
