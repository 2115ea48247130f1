/*
 * Checks disc hashing against generated discs, which are written to a temporary directory as a cue
 * sheet with its bin files, opened through CDImage and hashed by track or as a whole. The expected
 * digests come from the generator's sectors in memory, so a fault in reading the files back can't
 * hide in both values. A recording progress callback shows how often the hasher reports and which
 * errors it raises. The remaining tests cover an image cut short after opening and the conversion
 * between hashes and hex text.
 */
#include "util/cd_image_hasher.h"

#include "common/md5_digest.h"
#include "common/progress_callback.h"

#include "util/cd_image.h"

#include "support/disc_generator.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

namespace DG = DiscGenerator;

// The MD5 of the generator's sectors from first to last (exclusive), computed here.
CDImageHasher::Hash MD5Of(const DG::CueDisc& disc, const std::vector<std::pair<u32, u32>>& ranges)
{
  MD5Digest digest;
  for (const auto& [first, last] : ranges)
  {
    // Sectors are indexed by absolute LBA and hashed as raw 2352-byte units, so {150, 450} covers
    // 300 sectors.
    for (u32 lba = first; lba < last; lba++)
      digest.Update(disc.sectors[lba].data(), 2352);
  }
  CDImageHasher::Hash hash;
  digest.Final(hash);
  return hash;
}

class CountingProgress final : public ProgressCallback
{
public:
  void SetProgressValue(u32 value) override
  {
    // Counts the update, then passes it on so that the base class keeps its own progress state.
    values++;
    ProgressCallback::SetProgressValue(value);
  }
  void ModalError(const std::string_view message) override { errors.emplace_back(message); }

  u32 values = 0;
  std::vector<std::string> errors;
};

TEST(CDImageHasher, TracksAndTheWholeDisc)
{
  TempDir dir;
  // Track 1 data, track 2 audio with a stored pregap, track 3 audio without one (a data disc's later file gets no
  // implied pregap).
  const DG::CueDisc disc = DG::MakeCueDisc(
      {{"game.bin", "MODE2/2352", 300}, {"game.bin", "AUDIO", 250, 30}, {"track3.bin", "AUDIO", 40, 0, 0}});
  std::unique_ptr<CDImage> image = CDImage::Open(DG::WriteCueDisc(dir.path(), disc).c_str(), false, nullptr);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->GetTrackCount(), 3u);
  EXPECT_EQ(image->GetTrackIndexLength(3, 0), 0u);

  const u32 t2 = disc.track_starts[1];
  const u32 t3 = disc.track_starts[2];
  CDImageHasher::Hash hash;
  ASSERT_TRUE(CDImageHasher::GetTrackHash(image.get(), 1, &hash, nullptr));
  EXPECT_EQ(hash, MD5Of(disc, {{150, 450}}));
  ASSERT_TRUE(CDImageHasher::GetTrackHash(image.get(), 2, &hash, nullptr));
  // The stored pregap belongs to track 2's hash: it starts 30 sectors before index 1 and runs up
  // to track 3.
  EXPECT_EQ(hash, MD5Of(disc, {{t2 - 30, t3}}));
  ASSERT_TRUE(CDImageHasher::GetTrackHash(image.get(), 3, &hash, nullptr));
  EXPECT_EQ(hash, MD5Of(disc, {{t3, disc.lead_out}}));

  CountingProgress progress;
  ASSERT_TRUE(CDImageHasher::GetImageHash(image.get(), &hash, &progress));
  // Track 1 starts at LBA 150, so the 150 sectors before it are left out of the disc's hash.
  EXPECT_EQ(hash, MD5Of(disc, {{150, disc.lead_out}}));
  EXPECT_TRUE(progress.errors.empty());
  // About 100 updates per index at most: 5 indices hashed, a few more for the tracks.
  EXPECT_LE(progress.values, 5u * 102 + 3 * 3 + 3);
}

TEST(CDImageHasher, AFailedReadIsReported)
{
  TempDir dir;
  const DG::CueDisc disc = DG::MakeCueDisc({{"game.bin", "MODE2/2352", 20}});
  const std::string cue = DG::WriteCueDisc(dir.path(), disc);
  std::unique_ptr<CDImage> image = CDImage::Open(cue.c_str(), false, nullptr);
  ASSERT_TRUE(image);
  // Cut after opening, so the image still expects 20 sectors while the file holds 10. LBA 150 to
  // 159 can be read, and 160 is the first to fail.
  std::filesystem::resize_file(dir.Join("game.bin"), 2352 * 10);

  CountingProgress progress;
  CDImageHasher::Hash hash{};
  const CDImageHasher::Hash untouched = hash;
  EXPECT_FALSE(CDImageHasher::GetTrackHash(image.get(), 1, &hash, &progress));
  EXPECT_EQ(hash, untouched);
  ASSERT_EQ(progress.errors.size(), 1u);
  EXPECT_EQ(progress.errors[0], "Failed to read sector 160 from image");
}

TEST(CDImageHasher, Text)
{
  CDImageHasher::Hash hash;
  for (u32 i = 0; i < 16; i++)
    hash[i] = static_cast<u8>(i);
  EXPECT_EQ(CDImageHasher::HashToString(hash), "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(CDImageHasher::HashFromString("000102030405060708090a0b0c0d0e0f"), hash);
  EXPECT_EQ(CDImageHasher::HashFromString("000102030405060708090A0B0C0D0E0F"), hash);
  // Rejected in turn: 30 digits (15 bytes), 34 digits (17 bytes), and the right length with digits
  // that aren't hex.
  EXPECT_FALSE(CDImageHasher::HashFromString("000102030405060708090a0b0c0d0e"));
  EXPECT_FALSE(CDImageHasher::HashFromString("000102030405060708090a0b0c0d0e0f10"));
  EXPECT_FALSE(CDImageHasher::HashFromString("zz0102030405060708090a0b0c0d0e0f"));
}

} // namespace
