#pragma once

#include "common/types.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

class CDImage;
class ProgressCallback;

// MD5 digests of discs over the raw sectors the image model delivers, so every format of one disc hashes alike.
namespace CDImageHasher
{

using Hash = std::array<u8, 16>;

// Every track in order: track 1 from its index 1, later tracks with their pregaps.
bool GetImageHash(CDImage* image, Hash* out_hash, ProgressCallback* progress);
// The output is written only on success.
bool GetTrackHash(CDImage* image, u8 track, Hash* out_hash, ProgressCallback* progress);

std::string HashToString(const Hash& hash);
std::optional<Hash> HashFromString(std::string_view str);

} // namespace CDImageHasher
