/*
 * Computes an MD5 digest over the raw sectors of one track or of a whole disc, and converts
 * digests to and from hex text. GetImageHash and GetTrackHash both go through ReadTrack, which
 * picks the indices, and ReadIndex, which seeks once and feeds the sectors in order into the
 * caller's digest. A single digest runs across all tracks of an image, so track boundaries leave
 * no mark in it. A null progress callback is replaced before use, and a seek or read failure ends
 * the run without a hash.
 */
#include "util/cd_image/cd_image_hasher.h"

#include "common/md5_digest.h"
#include "common/progress_callback.h"
#include "common/string_util.h"

#include "util/cd_image/cd_image.h"
#include "util/translation.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace CDImageHasher
{

static bool ReadIndex(CDImage* image, u8 track, u8 index, MD5Digest* digest, ProgressCallback* progress)
{
  const CDImage::LBA index_start = image->GetTrackIndexPosition(track, index);
  const u32 index_length = image->GetTrackIndexLength(track, index);
  // About a hundred progress updates per index: every 450th sector for 45000 of them. The minimum
  // of 1 keeps the modulo below from dividing by zero for indices under 100 sectors.
  const u32 update_interval = std::max<u32>(index_length / 100u, 1u);

  progress->SetStatusText(
      fmt::format(fmt::runtime(Host::TranslateToStringView("CDImageHasher", "Computing hash for Track {}/Index {}...")),
                  track, index));
  progress->SetProgressRange(index_length);

  if (!image->Seek(index_start))
  {
    progress->ModalError(fmt::format("Failed to seek to sector {} for track {} index {}", index_start, track, index));
    return false;
  }

  std::array<u8, CDImage::RAW_SECTOR_SIZE> sector;
  for (u32 lba = 0; lba < index_length; lba++)
  {
    if ((lba % update_interval) == 0)
      progress->SetProgressValue(lba);

    if (!image->ReadRawSector(sector.data(), nullptr))
    {
      progress->ModalError(fmt::format("Failed to read sector {} from image", image->GetPositionOnDisc()));
      return false;
    }

    digest->Update(sector.data(), static_cast<u32>(sector.size()));
  }

  progress->SetProgressValue(index_length);
  return true;
}

static bool ReadTrack(CDImage* image, u8 track, MD5Digest* digest, ProgressCallback* progress)
{
  // Exclusive bound: indices 0 and 1 are hashed, higher ones are not.
  static constexpr u8 INDICES_TO_READ = 2;

  progress->PushState();

  const bool data_track_1 = (track == 1);
  progress->SetProgressRange(data_track_1 ? 1 : 2);
  progress->SetProgressValue(0);

  u32 done = 0;
  for (u8 index = data_track_1 ? 1 : 0; index < INDICES_TO_READ; index++)
  {
    // Each index gets its own pushed state because ReadIndex replaces the progress range; every
    // exit pops what was pushed.
    progress->PushState();
    const bool ok = ReadIndex(image, track, index, digest, progress);
    progress->PopState();
    if (!ok)
    {
      progress->PopState();
      return false;
    }
    progress->SetProgressValue(++done);
  }

  progress->PopState();
  return true;
}

bool GetImageHash(CDImage* image, Hash* out_hash, ProgressCallback* progress)
{
  if (!progress)
    progress = ProgressCallback::NullProgressCallback;

  MD5Digest digest;
  const u32 track_count = image->GetTrackCount();
  progress->SetProgressRange(track_count);
  progress->SetProgressValue(0);
  progress->PushState();

  for (u32 i = 1; i <= track_count; i++)
  {
    progress->SetProgressValue(i - 1);
    if (!ReadTrack(image, static_cast<u8>(i), &digest, progress))
    {
      progress->PopState();
      return false;
    }
  }

  // Popped here too, so the caller gets the progress state it passed in.
  progress->PopState();
  progress->SetProgressValue(track_count);
  digest.Final(*out_hash);
  return true;
}

bool GetTrackHash(CDImage* image, u8 track, Hash* out_hash, ProgressCallback* progress)
{
  if (!progress)
    progress = ProgressCallback::NullProgressCallback;

  MD5Digest digest;
  if (!ReadTrack(image, track, &digest, progress))
    return false;

  digest.Final(*out_hash);
  return true;
}

std::string HashToString(const Hash& hash)
{
  std::string text;
  text.reserve(hash.size() * 2);
  // Two digits per byte, with a leading zero, so 0x0a becomes 0a and the text has 32 characters,
  // the length HashFromString requires.
  for (const u8 b : hash)
    text += fmt::format("{:02x}", b);
  return text;
}

std::optional<Hash> HashFromString(std::string_view str)
{
  // Every character must be a digit: the decoder would take "fg" as the one digit f.
  if (str.size() != 2 * std::tuple_size_v<Hash> ||
      !std::all_of(str.begin(), str.end(), [](char c) { return StringUtil::HexDigitValue(c) >= 0; }))
  {
    return std::nullopt;
  }

  const std::optional<std::vector<u8>> bytes = StringUtil::DecodeHex(str);
  // The copy below fills a fixed 16 bytes, so the size is checked on the decoded data as well.
  if (!bytes.has_value() || bytes->size() != std::tuple_size_v<Hash>)
    return std::nullopt;

  Hash hash;
  std::copy(bytes->begin(), bytes->end(), hash.begin());
  return hash;
}

} // namespace CDImageHasher
