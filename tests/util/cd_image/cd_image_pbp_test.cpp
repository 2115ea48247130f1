/*
 * Builds PBP packages in memory, opens them as disc images and checks the table of contents, the
 * sector data, the metadata and the refusal of malformed input. The fixture makes a small
 * two-track disc together with a map from LBA to expected sector; tests alter the disc
 * description, the package options or the finished bytes before the package is written to a
 * temporary directory. The reader then gets the path, and sectors are fetched by a seek followed
 * by a raw read. Refusals are told apart by error text and recorded log messages, so rewording a
 * message breaks tests here.
 */
#include "common/error.h"

#include "util/cd_image/cd_image.h"

#include "support/cd_image_reads.h"
#include "support/disc_generator.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

namespace DG = DiscGenerator;
using TrackMode = CDImage::TrackMode;

class CDImagePBPTest : public ::testing::Test
{
protected:
  // Track 1: 40 Mode 2 sectors at LBA 150 (pregap 00:00:00, index 1 00:02:00); track 2: audio with a stored
  // pregap at 190 and index 1 at 200 up to the lead-out at 230, written as 80 in the table.
  static DG::PBPDisc MakeDisc(u32 seed, std::map<u32, DG::Sector>* sectors = nullptr)
  {
    DG::PBPDisc disc;
    disc.tracks = {{false, 0, 150}, {true, 190, 200}};
    // This value counts from LBA 150, while the track positions above count from 0. The loop below
    // stores LBA 150 to 229, which is 80 sectors, or five blocks of 16.
    disc.lead_out = 80;
    for (u32 lba = 150; lba < 230; lba++)
    {
      DG::Sector sector;
      // Spreading the seed by 1000 keeps the patterns of different discs apart: seed 1 gives 1150
      // to 1229 and seed 2 gives 2150 to 2229. A sector taken from the wrong disc therefore shows
      // up as a mismatch.
      const DG::Bytes user = DG::Pattern(seed * 1000 + lba, 2352);
      if (lba < 190)
        sector = DG::Mode2Form1Sector(lba, user.data());
      else
        std::memcpy(sector.data(), user.data(), sector.size());
      disc.data.insert(disc.data.end(), sector.begin(), sector.end());
      if (sectors)
        (*sectors)[lba] = sector;
    }
    return disc;
  }

  std::string Write(const DG::Bytes& pbp, std::string_view name = "game.pbp")
  {
    // A second write under the same name replaces the first, so an image that is still being read
    // needs a name of its own.
    const std::string path = m_dir.Join(name);
    DG::WriteFile(path, pbp);
    return path;
  }

  static std::unique_ptr<CDImage> Open(const std::string& path, Error* error = nullptr)
  {
    return OpenTestImage(path, false, error);
  }

  static bool ReadAt(CDImage& image, u32 lba, RawSector* sector)
  {
    // A failed seek skips the read, so false covers both a refused position and a sector whose
    // data cannot be loaded.
    return image.Seek(lba) && image.ReadRawSector(sector->data(), nullptr);
  }

  static void ExpectSectors(CDImage& image, const std::map<u32, DG::Sector>& sectors)
  {
    // A failed ASSERT leaves this helper but not the test that called it, which goes on with its
    // remaining checks. The map is ordered by LBA, so the reads walk through the blocks in
    // sequence.
    for (const auto& [lba, expected] : sectors)
    {
      RawSector sector{};
      ASSERT_TRUE(ReadAt(image, lba, &sector)) << lba;
      ASSERT_TRUE(std::equal(sector.begin(), sector.end(), expected.begin())) << "LBA " << lba;
    }
  }

  TempDir m_dir;
};

TEST_F(CDImagePBPTest, TableOfContentsFromTheStoredLeadInEntries)
{
  std::map<u32, DG::Sector> sectors;
  DG::PBPDisc disc = MakeDisc(1, &sectors);
  // Block 2 covers LBA 182 to 197, so the block that is written differently straddles the track
  // boundary at 190. ExpectSectors below reads right through it.
  disc.stored_blocks = {2};
  std::unique_ptr<CDImage> image = Open(Write(DG::MakePBP({disc})));
  ASSERT_TRUE(image);

  EXPECT_EQ(image->GetLBACount(), 80u + 150u);
  ASSERT_EQ(image->GetTrackCount(), 2u);
  // Two indexes for each of the two tracks, and one for the lead-out.
  ASSERT_EQ(image->GetIndexCount(), 5u);

  const CDImage::Index& pregap1 = image->GetIndex(0);
  EXPECT_TRUE(pregap1.is_pregap);
  EXPECT_EQ(pregap1.start_lba_on_disc, 0u);
  EXPECT_EQ(pregap1.length, 150u);
  EXPECT_EQ(pregap1.file_offset, 0u);
  EXPECT_EQ(pregap1.file_sector_size, 2352u);
  const CDImage::Index& index1 = image->GetIndex(1);
  EXPECT_EQ(index1.start_lba_on_disc, 150u);
  EXPECT_EQ(index1.file_offset, 0u);
  EXPECT_EQ(index1.length, 40u);
  EXPECT_EQ(image->GetTrack(1).mode, TrackMode::Mode2Raw);
  EXPECT_EQ(image->GetTrack(1).control, 0x40);
  // The track length includes the pregap: 150 + 40 = 190.
  EXPECT_EQ(image->GetTrack(1).length, 190u);

  const CDImage::Index& pregap2 = image->GetIndex(2);
  EXPECT_EQ(pregap2.start_lba_on_disc, 190u);
  // File offsets leave out the first 150 sectors: LBA 190 lies 40 sectors in, at byte 94080, and
  // LBA 200 lies 50 sectors in, at byte 117600.
  EXPECT_EQ(pregap2.file_offset, 2352u * (190 - 150));
  EXPECT_EQ(pregap2.length, 10u);
  const CDImage::Index& index2 = image->GetIndex(3);
  EXPECT_EQ(index2.start_lba_on_disc, 200u);
  EXPECT_EQ(index2.file_offset, 2352u * (200 - 150));
  EXPECT_EQ(index2.length, 30u);
  // The start and the first index refer to index 1 at LBA 200, past the pregap entry, yet the
  // length covers both parts: 10 + 30 = 40.
  const CDImage::Track& track2 = image->GetTrack(2);
  EXPECT_EQ(track2.mode, TrackMode::Audio);
  EXPECT_EQ(track2.control, 0x00);
  EXPECT_EQ(track2.start_lba, 200u);
  EXPECT_EQ(track2.first_index, 3u);
  EXPECT_EQ(track2.length, 40u);

  ExpectSectors(*image, sectors);
  // Track 1's pregap reads the first stored sectors again.
  RawSector sector{};
  ASSERT_TRUE(ReadAt(*image, 0, &sector));
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), sectors[150].begin()));

  EXPECT_FALSE(image->HasSubImages());
  EXPECT_EQ(image->GetSubImageCount(), 1u);
  EXPECT_EQ(image->GetMetadata("title"), "Test Game");
  EXPECT_EQ(image->GetSizeOnDisk(), static_cast<s64>(std::filesystem::file_size(m_dir.Join("game.pbp"))));
}

TEST_F(CDImagePBPTest, ABlockIsInflatedOnceAndAnAbsentBlockFails)
{
  std::map<u32, DG::Sector> sectors;
  DG::PBPDisc disc = MakeDisc(2, &sectors);
  // Block 4 holds LBA 214 to 229. Its absence must not stop the open; it is noticed when a sector
  // inside it is read.
  disc.absent_blocks = {4};
  const DG::Bytes pbp = DG::MakePBP({disc});
  const std::string path = Write(pbp);
  std::unique_ptr<CDImage> image = Open(path);
  ASSERT_TRUE(image);

  RawSector sector{};
  // LBA 166 is 150 + 16, the first sector of block 1. Reading it brings the whole block into
  // memory, so it has to happen before the file is overwritten.
  ASSERT_TRUE(ReadAt(*image, 166, &sector));

  // Block 1 (LBA 166 to 181) is overwritten in the file: the rest of it still comes from the inflated copy.
  const u32 psar = DG::GetLE32(&pbp[36]);
  // Three little-endian fields lead to the block: the section start at header offset 36, the base
  // of the block data at 0xBFC, and the block table at 0x4000. Table entries are 32 bytes long, so
  // +32 selects entry 1.
  const u32 base = DG::GetLE32(&pbp[psar + 0xBFC]);
  const u32 block1 = psar + base + DG::GetLE32(&pbp[psar + 0x4000 + 32]);
  {
    // Opening for both input and output keeps the rest of the file, where output alone would
    // truncate it. The enclosing braces close the stream, so the bytes are in the file before the
    // next read.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(block1);
    const std::vector<char> garbage(64, '\x5A');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  for (u32 lba = 167; lba < 182; lba++)
  {
    ASSERT_TRUE(ReadAt(*image, lba, &sector)) << lba;
    ASSERT_TRUE(std::equal(sector.begin(), sector.end(), sectors[lba].begin())) << lba;
  }

  ScopedLogRecorder log;
  // Reading block 0 replaces the inflated copy of block 1. The next read of LBA 170 has to go back
  // to the file and meets the overwritten bytes.
  ASSERT_TRUE(ReadAt(*image, 150, &sector));
  EXPECT_FALSE(ReadAt(*image, 170, &sector));
  EXPECT_TRUE(log.Contains("Failed to decompress block 1"));

  EXPECT_FALSE(ReadAt(*image, 150 + 4 * 16, &sector));
  EXPECT_TRUE(log.Contains("Invalid block 4 requested"));
}

TEST_F(CDImagePBPTest, PackagesThatAreRefused)
{
  struct Case
  {
    const char* name;
    DG::PBPOptions options;
    std::string expected;
  };
  // Starts from the default options, which give a package that opens, so a refusal comes from the
  // change alone.
  const auto with = [](auto change)
  {
    DG::PBPOptions options;
    change(options);
    return options;
  };
  // The default entries are addressed by position: 0 is BOOTABLE, 1 is CATEGORY and 2 is TITLE.
  // Reordering them in the generator would make these cases change the wrong entry.
  const std::vector<Case> cases = {
      {"string of length 0", with([](DG::PBPOptions& o) { o.sfo[2].length = 0; }), "Failed to load SFO table"},
      {"bootable as a string",
       with(
           [](DG::PBPOptions& o) {
             // The explicit length of 2 keeps the terminating zero in the string; built from the
             // literal alone it would stop at the first zero byte.
             o.sfo[0] = {"BOOTABLE", 0x0204, std::string("1\0", 2)};
           }),
       "Invalid BOOTABLE value"},
      {"bootable 2", with([](DG::PBPOptions& o) { o.sfo[0].value = 2; }), "Invalid BOOTABLE value"},
      {"no bootable", with([](DG::PBPOptions& o) { o.sfo.erase(o.sfo.begin()); }), "No BOOTABLE value found"},
      {"category with a trailing byte", with([](DG::PBPOptions& o) { o.sfo[1].text = std::string("MEX\0", 4); }),
       "Invalid CATEGORY value"},
      {"no category", with([](DG::PBPOptions& o) { o.sfo.erase(o.sfo.begin() + 1); }), "No CATEGORY value found"},
      {"special mode", with([](DG::PBPOptions& o) { o.sfo[2].format = 0x0004; }), "Failed to load SFO table"},
      {"unknown format", with([](DG::PBPOptions& o) { o.sfo[2].format = 0x0999; }), "Failed to load SFO table"},
      {"encrypted table",
       with(
           [](DG::PBPOptions& o)
           {
             // The package holds one disc, so the multi-disc form is requested as well to have a
             // disc table to mark.
             o.encrypted_table = true;
             o.multi_disc = true;
           }),
       "Encrypted PBP images are not supported"},
      // A count far beyond the SFO block: refused before anything of that size is allocated.
      {"huge entry count", with([](DG::PBPOptions& o) { o.entry_count_override = 0x10000000; }),
       "Failed to load SFO table"},
      {"entry count just past the block", with([](DG::PBPOptions& o) { o.entry_count_override = 8; }),
       "Failed to load SFO table"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = Write(DG::MakePBP({MakeDisc(1)}, c.options));
    Error error;
    EXPECT_FALSE(Open(path, &error));
    // Comparing the whole text pins down which check refused the package, not merely that one did.
    EXPECT_EQ(error.GetDescription(), c.expected);
  }

  // Here the mark is on the disc itself and the package has the single-disc form; the message is
  // the same as for the table.
  DG::PBPDisc encrypted = MakeDisc(1);
  encrypted.encrypted = true;
  Error error;
  EXPECT_FALSE(Open(Write(DG::MakePBP({encrypted}), "encrypted.pbp"), &error));
  EXPECT_EQ(error.GetDescription(), "Encrypted PBP images are not supported");

  DG::Bytes bad_magic = DG::MakePBP({MakeDisc(1)});
  bad_magic[0] = 1;
  EXPECT_FALSE(Open(Write(bad_magic, "magic.pbp"), &error));
  EXPECT_EQ(error.GetDescription(), "Failed to load PBP header");
  // Only the first byte of each magic is checked.
  DG::Bytes other_magic = DG::MakePBP({MakeDisc(1)});
  other_magic[1] = 'X';
  other_magic[40 + 2] = 'Y';
  EXPECT_TRUE(Open(Write(other_magic, "other.pbp")));

  EXPECT_FALSE(Open(Write(DG::MakePBP({MakeDisc(1)}, with(
                                                         [](DG::PBPOptions& o)
                                                         {
                                                           // A zero entry ends the disc table, so zeroing the
                                                           // first one leaves a package with no discs. The test
                                                           // asks for a refusal without pinning its text.
                                                           o.zero_table_entry = 0;
                                                           o.multi_disc = true;
                                                         })),
                          "nodiscs.pbp"),
                    &error));
}

// Sizes in the package are bounded by the file's own size before anything is allocated from them: a header whose
// next-section offset lies far past the end of a tiny file no longer widens the SFO block.
TEST_F(CDImagePBPTest, CountsAndLengthsAreBoundedByTheFileSize)
{
  const auto put32 = [](DG::Bytes& b, size_t at, uint32_t v) { DG::PutLE32(b.data() + at, v); };

  // 60 bytes: the package header (SFO at 40, next section at 0xFFFFFFF0) and an SFO header claiming 2^27 entries.
  DG::Bytes tiny(60, 0);
  // At 16 bytes an entry, 2^27 entries would need 2 GiB. The claimed next section at 0xFFFFFFF0
  // leaves room for that, so the real size of 60 bytes is what has to refuse it.
  put32(tiny, 8, 40);
  put32(tiny, 12, 0xFFFFFFF0u);
  put32(tiny, 40 + 16, 0x08000000u);
  Error error;
  EXPECT_FALSE(Open(Write(tiny, "tiny.pbp"), &error));
  EXPECT_EQ(error.GetDescription(), "Failed to load SFO table");

  // One string entry claiming 1.5 GB of data in a file of a few hundred bytes.
  DG::Bytes pbp(40 + 20 + 16 + 16 + 16, 0);
  // The 108 bytes are the 40 byte package header, a 20 byte SFO header, one 16 byte index entry,
  // 16 bytes of keys and 16 bytes of data.
  put32(pbp, 8, 40);
  put32(pbp, 12, 0xFFFFFFF0u);
  put32(pbp, 36, 0);
  // Both table offsets count from the start of the SFO block, not of the file: the keys at 36 land
  // at file offset 76 and the data at 52 lands at 92.
  put32(pbp, 40 + 8, 20 + 16);       // key table right after the one index entry
  put32(pbp, 40 + 12, 20 + 16 + 16); // data table after the keys
  put32(pbp, 40 + 16, 1);
  pbp[40 + 20 + 2] = 0x04; // format 0x0204
  pbp[40 + 20 + 3] = 0x02;
  put32(pbp, 40 + 20 + 4, 1500000000u);
  std::memcpy(pbp.data() + 40 + 36, "TITLE", 5);
  std::memcpy(pbp.data() + 40 + 52, "A title\n", 8);
  EXPECT_FALSE(Open(Write(pbp, "long.pbp"), &error));
  EXPECT_EQ(error.GetDescription(), "Failed to load SFO table");

  // A length that fits reads the string; the same entry pointing past the end of the file reads nothing.
  put32(pbp, 40 + 20 + 4, 8);
  // The package is still refused, but by a later check. The changed message shows that the table
  // itself was read.
  EXPECT_FALSE(Open(Write(pbp, "fits.pbp"), &error));
  EXPECT_EQ(error.GetDescription(), "No BOOTABLE value found");
  // This is the entry's data offset: 40 + 52 + 4096 = 4188, far beyond the 108 bytes of the file.
  put32(pbp, 40 + 20 + 12, 0x1000);
  EXPECT_FALSE(Open(Write(pbp, "past.pbp"), &error));
  EXPECT_EQ(error.GetDescription(), "Failed to load SFO table");
}

// The table holds 99 tracks; a count that is no BCD number up to 99 is refused before any entry is read.
TEST_F(CDImagePBPTest, TrackCountsBeyondTheTableAreRefused)
{
  // The values break either digit. 0x1A matters because decoding it carelessly gives 1 * 10 + 10 =
  // 20, a count that looks usable.
  for (const int count : {0xA0, 0xFF, 0x1A, 0x9A})
  {
    SCOPED_TRACE(count);
    DG::PBPDisc disc = MakeDisc(1);
    disc.track_count_byte = count;
    Error error;
    EXPECT_FALSE(Open(Write(DG::MakePBP({disc}), "count.pbp"), &error));
    EXPECT_EQ(error.GetDescription(), fmt::format("Invalid track count 0x{:02X} in the table of contents", count));
  }

  // 99 is the largest count; the missing entries then fail the table as before.
  DG::PBPDisc disc = MakeDisc(1);
  disc.track_count_byte = 0x99;
  Error error;
  EXPECT_FALSE(Open(Write(DG::MakePBP({disc}), "count.pbp"), &error));
  // The message now names a table entry instead of the count, which shows that 0x99 passed the
  // count check.
  EXPECT_NE(error.GetDescription().find("TOC entry 2"), std::string::npos) << error.GetDescription();
}

TEST_F(CDImagePBPTest, SFOValues)
{
  DG::PBPOptions options;
  // The last entry is a single byte without a terminator. It must not disturb the load, whereas a
  // string of length 0 is refused.
  options.sfo = {{"BOOTABLE", 0x0404, {}, 1},
                 {"CATEGORY", 0x0204, std::string("ME\0", 3)},
                 {"TITLE", 0x0204, std::string("First\nSecond\0", 13)},
                 {"TITLE", 0x0204, std::string("Duplicate\0", 10)},
                 {"EMPTY", 0x0204, std::string("A", 1)}};
  std::unique_ptr<CDImage> image = Open(Write(DG::MakePBP({MakeDisc(1)}, options)));
  ASSERT_TRUE(image);
  // Cut after the line feed; the first of two equal keys stays.
  EXPECT_EQ(image->GetMetadata("title"), "First\n");

  // Without a title the file name stands.
  options.sfo.resize(2);
  image = Open(Write(DG::MakePBP({MakeDisc(1)}, options), "No Title.pbp"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetMetadata("title"), "No Title");
  // The file name stands in for the image's title but not for the sub-image's, which stays empty.
  EXPECT_EQ(image->GetSubImageMetadata(0, "title"), "");
}

TEST_F(CDImagePBPTest, MultiDiscPackages)
{
  // Sized up front because MakeDisc receives pointers to the elements; growing the vector later
  // could move them.
  std::vector<std::map<u32, DG::Sector>> sectors(3);
  const std::vector<DG::PBPDisc> discs = {MakeDisc(1, &sectors[0]), MakeDisc(2, &sectors[1]), MakeDisc(3, &sectors[2])};
  DG::PBPOptions options;
  options.sfo[2].text = std::string("X\0", 2);
  // The third table entry is zeroed, so the list ends after two discs although the data of three
  // is written.
  options.zero_table_entry = 2;
  const std::string path = Write(DG::MakePBP(discs, options));
  std::unique_ptr<CDImage> image = Open(path);
  ASSERT_TRUE(image);

  EXPECT_TRUE(image->HasSubImages());
  EXPECT_EQ(image->GetSubImageCount(), 2u);
  EXPECT_EQ(image->GetSubImageMetadata(1, "title"), "X (Disc 2)");
  // The number in the title is the index plus one, also for an index beyond the disc count.
  EXPECT_EQ(image->GetSubImageMetadata(7, "title"), "X (Disc 8)");
  ExpectSectors(*image, sectors[0]);

  Error error;
  ASSERT_TRUE(image->SwitchSubImage(1, &error)) << error.GetDescription();
  EXPECT_EQ(image->GetCurrentSubImage(), 1u);
  ExpectSectors(*image, sectors[1]);
  EXPECT_FALSE(image->SwitchSubImage(2, &error));
  EXPECT_EQ(image->GetCurrentSubImage(), 1u);

  // Five discs.
  const std::vector<DG::PBPDisc> five = {MakeDisc(1), MakeDisc(2), MakeDisc(3), MakeDisc(4), MakeDisc(5)};
  image = Open(Write(DG::MakePBP(five), "five.pbp"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetSubImageCount(), 5u);
}

TEST_F(CDImagePBPTest, AFailedSwitchKeepsThePreviousDisc)
{
  std::map<u32, DG::Sector> sectors;
  DG::PBPDisc broken = MakeDisc(2);
  // Track 2 now has its index 1 at 190, before its pregap at 200. Only the second disc is damaged,
  // so the open, which starts on disc 0, still succeeds.
  broken.tracks[1] = {true, 200, 190};
  const std::string path = Write(DG::MakePBP({MakeDisc(1, &sectors), broken}));
  std::unique_ptr<CDImage> image = Open(path);
  ASSERT_TRUE(image);

  Error error;
  EXPECT_FALSE(image->SwitchSubImage(1, &error));
  EXPECT_EQ(error.GetDescription(),
            "Invalid TOC entry at index 2, user data (190) should not start before pregap (200)");
  EXPECT_EQ(image->GetCurrentSubImage(), 0u);
  EXPECT_EQ(image->GetTrackCount(), 2u);
  // Reading all sectors again shows that the block table of the first disc is back in use, not
  // just its track list.
  ExpectSectors(*image, sectors);
}

TEST_F(CDImagePBPTest, WhenTheOldDiscCannotBeReopenedReadsFailWithoutStopping)
{
  const std::string path = Write(DG::MakePBP({MakeDisc(1), MakeDisc(2)}));
  std::unique_ptr<CDImage> image = Open(path);
  ASSERT_TRUE(image);
  RawSector sector{};
  ASSERT_TRUE(ReadAt(*image, 150, &sector));

  // A disc's block table begins 0x4000 bytes into its data, so the 4096 bytes that remain hold it
  // for neither disc. The switch fails, and so does going back.
  std::filesystem::resize_file(path, 4096);
  Error error;
  EXPECT_FALSE(image->SwitchSubImage(1, &error));
  EXPECT_TRUE(error.IsValid());
  // LBA 150 was read successfully before the switch, so this also shows that the inflated block is
  // no longer served. LBA 210 lies in another block, number 3.
  EXPECT_FALSE(ReadAt(*image, 150, &sector));
  EXPECT_FALSE(ReadAt(*image, 210, &sector));
}

TEST_F(CDImagePBPTest, DataTrackOneBeforeItsPregapHasAnUnstoredPregap)
{
  DG::PBPDisc disc = MakeDisc(1);
  // The pregap at 160 follows index 1 at 150. For a data track 1 this is tolerated with a warning,
  // and a file sector size of 0 marks the pregap as having no stored data.
  disc.tracks[0] = {false, 160, 150};
  ScopedLogRecorder log;
  std::unique_ptr<CDImage> image = Open(Write(DG::MakePBP({disc})));
  ASSERT_TRUE(image);
  EXPECT_TRUE(log.Contains("Invalid TOC entry at index 1, user data (150) should not start before pregap (160), "
                           "assuming not in file."));
  EXPECT_EQ(image->GetIndex(0).file_sector_size, 0u);
  RawSector sector{};
  // Filled with ones so that the zeros checked below must come from the read.
  sector.fill(1);
  ASSERT_TRUE(ReadAt(*image, 10, &sector));
  EXPECT_TRUE(std::all_of(sector.begin(), sector.end(), [](u8 b) { return b == 0; }));

  // The same positions on an audio track are an error, and the message lacks the remark about the
  // assumption.
  disc.tracks[0] = {true, 160, 150};
  Error error;
  EXPECT_FALSE(Open(Write(DG::MakePBP({disc}), "audio.pbp"), &error));
  EXPECT_EQ(error.GetDescription(),
            "Invalid TOC entry at index 1, user data (150) should not start before pregap (160)");
}

} // namespace
