/*
 * Builds small discs in a temporary directory, opens them through their cue sheets and compares
 * the layout, raw sectors, Q data and error texts with expected values. The track files must be in
 * place before the open, because their sizes bound the tracks. Cue times count 75 sectors to the
 * second, so 00:01:25 is file sector 100. A first track without an INDEX 00 gets a pregap of 150
 * sectors, so file sector 0 then lies at LBA 150, and most expected positions are a file sector
 * plus such pregaps.
 */
#include "common/error.h"

#include "util/cd_image/cd_image.h"

#include "support/cd_image_reads.h"
#include "support/disc_generator.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

namespace DG = DiscGenerator;
using TrackMode = CDImage::TrackMode;

// GoogleTest constructs a new fixture for each test, so files written into m_dir by one test are
// not seen by another. Within a test the directory is shared: writing a name again replaces the
// earlier contents.
class CDImageCueTest : public ::testing::Test
{
protected:
  // Returns the full path, which a sheet can name directly as an absolute file name; the other
  // tests put just the bare name in the sheet and rely on it being looked up beside the sheet.
  std::string Write(std::string_view name, const DG::Bytes& data)
  {
    const std::string path = m_dir.Join(name);
    DG::WriteFile(path, data);
    return path;
  }

  // With the default name, each further sheet in a test overwrites the one before it. The name
  // matters beyond the path: error texts quote it, and game.bin beside game.cue is what a missing
  // first file falls back to.
  std::string WriteSheet(std::string_view text, std::string_view name = "game.cue")
  {
    const std::string path = m_dir.Join(name);
    DG::WriteFile(path, text);
    return path;
  }

  // A null image is the failure result, with the reason in error if one was passed. Tests that
  // expect success assert the pointer before they use it.
  std::unique_ptr<CDImage> Open(const std::string& path, Error* error = nullptr)
  {
    return OpenTestImage(path, false, error);
  }

  // The raw sector and Q the image gives for an LBA.
  std::pair<RawSector, CDImage::SubChannelQ> ReadAt(CDImage& image, u32 lba)
  {
    // Zeroed so that a failed read still returns defined contents. The checks below are EXPECTs
    // because an ASSERT returns void and cannot be used in a function with a result; a failure is
    // recorded with its LBA and the caller goes on.
    RawSector sector{};
    CDImage::SubChannelQ q;
    // Seeks on every call, so callers can probe LBAs in any order. It therefore does not exercise
    // the step from one sector to the next; the tests that loop over a whole disc do that with a
    // single Seek().
    EXPECT_TRUE(image.Seek(lba)) << lba;
    EXPECT_TRUE(image.ReadRawSector(sector.data(), &q)) << lba;
    return {sector, q};
  }

  TempDir m_dir;
};

TEST_F(CDImageCueTest, GeneratedDiscReadsBackSectorBySector)
{
  // The expected sectors, Q, track starts and lead-out come from the generator, not from the image
  // under test. Two of the tracks change the defaults for gaps and flags, and the last one lies in
  // a second file, so the read below also crosses a file boundary.
  const DG::CueDisc disc = DG::MakeCueDisc({{"game.bin", "MODE2/2352", 40},
                                            {"game.bin", "AUDIO", 30},
                                            {"game.bin", "AUDIO", 20, 10},
                                            {"track4.bin", "AUDIO", 25, 0, 75, "DCP"}});
  std::unique_ptr<CDImage> image = Open(DG::WriteCueDisc(m_dir.path(), disc));
  ASSERT_TRUE(image);
  ASSERT_EQ(image->GetTrackCount(), 4u);
  // Track numbers start at 1 while track_starts starts at 0.
  for (u32 t = 0; t < 4; t++)
    EXPECT_EQ(image->GetTrackStartPosition(static_cast<u8>(t + 1)), disc.track_starts[t]) << t;
  EXPECT_EQ(image->GetLBACount(), disc.lead_out);

  // One Seek() for the whole disc: each read must advance by exactly one sector, across pregaps,
  // tracks and files. disc.sectors is indexed by LBA from 0, so the 150 sectors before track 1's
  // INDEX 01 are compared as well.
  ASSERT_TRUE(image->Seek(0));
  for (u32 lba = 0; lba < disc.sectors.size(); lba++)
  {
    RawSector sector;
    CDImage::SubChannelQ q;
    ASSERT_TRUE(image->ReadRawSector(sector.data(), &q)) << lba;
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), disc.sectors[lba].begin())) << lba;
    EXPECT_EQ(q.data, disc.q[lba]) << lba;
  }
}

TEST_F(CDImageCueTest, ImpliedPregapsOfADataDiscsFirstFile)
{
  // 100 data sectors followed by 50 audio sectors in one file. The sector address passed in is 150
  // + i, the LBA at which file sector i lands once track 1's pregap is in front of it.
  std::vector<DG::Sector> sectors;
  for (u32 i = 0; i < 100; i++)
    sectors.push_back(DG::Mode2Form1Sector(150 + i, DG::Pattern(i, 2048).data()));
  DG::Bytes bin = DG::Join(sectors);
  const DG::Bytes audio = DG::Pattern(99, 2352 * 50);
  bin.insert(bin.end(), audio.begin(), audio.end());
  Write("game.bin", bin);
  std::unique_ptr<CDImage> image = Open(WriteSheet("FILE \"game.bin\" BINARY\n"
                                                   "  TRACK 01 MODE2/2352\n"
                                                   "    INDEX 01 00:00:00\n"
                                                   "  TRACK 02 AUDIO\n"
                                                   "    INDEX 01 00:01:25\n"));
  ASSERT_TRUE(image);

  // Track 2's INDEX 01 lies at file sector 100 and lands at 100 + 300.
  EXPECT_EQ(image->GetTrackStartPosition(1), 150u);
  // 150 pregap + 100 data sectors. The length includes the pregap although the start position is
  // that of INDEX 01, so start + length is not the track's end here: 150 + 250 = 400, while the
  // data ends at 250.
  EXPECT_EQ(image->GetTrackLength(1), 250u); // its pregap counted in
  EXPECT_EQ(image->GetTrackStartPosition(2), 400u);
  EXPECT_EQ(image->GetTrackLength(2), 200u);
  EXPECT_EQ(image->GetTrack(2).control, 0x00);
  // The pregap starts right after the data, at 150 + 100 = 250, and its 150 sectors push INDEX 01
  // to 400.
  EXPECT_EQ(image->GetTrackIndexPosition(2, 0), 250u);
  EXPECT_EQ(image->GetTrackIndexLength(2, 0), 150u);
  // first_index leads to INDEX 01 and not to the pregap, even though the track has one.
  EXPECT_EQ(image->GetIndex(image->GetTrack(2).first_index).index_number, 1u);
  // 150 pregap + 100 data + 150 pregap + 50 audio. The file holds only 150 of these 450 sectors.
  EXPECT_EQ(image->GetLBACount(), 450u);

  const auto [sector, q] = ReadAt(*image, 400);
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), audio.begin()));
  EXPECT_EQ(q.data, DG::MakeQ(0x00, 2, 1, 0, 400));
  // The implied pregap is silence, with Q counting down.
  const auto [gap, gap_q] = ReadAt(*image, 250);
  EXPECT_TRUE(std::all_of(gap.begin(), gap.end(), [](u8 b) { return b == 0; }));
  // The relative position counts down to INDEX 01: 149 in the gap's first sector, LBA 250, and so
  // 0 in its last, LBA 399. The absolute position keeps counting up.
  EXPECT_EQ(gap_q.data, DG::MakeQ(0x00, 2, 0, 149, 250));
  const auto [data, data_q] = ReadAt(*image, 150);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), sectors[0].begin()));
}

// Only the change from the data track to the first audio track implies a pregap; later tracks of the file, and a
// data track after data, start where the file puts them, as chdman and a pressed disc of the same sheet have it.
TEST_F(CDImageCueTest, OnlyTheFirstAudioTrackAfterDataGetsAnImpliedPregap)
{
  Write("game.bin", DG::Pattern(5, 2352 * 300));
  struct Case
  {
    const char* track2;
    // Length of the pregap expected before track 2. It moves track 2 and everything after it by
    // the same amount.
    u32 track2_pregap;
  };
  for (const Case& c : {Case{"AUDIO", 150}, Case{"MODE2/2352", 0}})
  {
    SCOPED_TRACE(c.track2);
    std::unique_ptr<CDImage> image = Open(WriteSheet(std::string("FILE \"game.bin\" BINARY\n"
                                                                 "  TRACK 01 MODE2/2352\n"
                                                                 "    INDEX 01 00:00:00\n"
                                                                 "  TRACK 02 ") +
                                                     c.track2 +
                                                     "\n"
                                                     "    INDEX 01 00:01:25\n" // file sector 100
                                                     "  TRACK 03 AUDIO\n"
                                                     "    INDEX 01 00:02:00\n" // file sector 150
                                                     "  TRACK 04 AUDIO\n"
                                                     "    INDEX 01 00:02:50\n")); // file sector 200
    ASSERT_TRUE(image);
    ASSERT_EQ(image->GetTrackCount(), 4u);
    // Distance from a file sector to its LBA from track 2 on: 150 + 150 = 300 if track 2 is audio,
    // 150 + 0 = 150 if it is data. Track 3, at file sector 150, thus starts at LBA 450 or 300.
    const u32 shift = 150 + c.track2_pregap;
    EXPECT_EQ(image->GetTrackStartPosition(2), 100 + shift);
    EXPECT_EQ(image->GetTrackIndexLength(2, 0), c.track2_pregap);
    // The file gives track 2 the 50 sectors from 100 to 149; an implied pregap is counted on top,
    // which makes 200 in the audio case.
    EXPECT_EQ(image->GetTrackLength(2), 50 + c.track2_pregap);
    EXPECT_EQ(image->GetTrackStartPosition(3), 150 + shift);
    EXPECT_EQ(image->GetTrackIndexLength(3, 0), 0u);
    EXPECT_EQ(image->GetTrackLength(3), 50u);
    EXPECT_EQ(image->GetTrackStartPosition(4), 200 + shift);
    EXPECT_EQ(image->GetTrackIndexLength(4, 0), 0u);
    EXPECT_EQ(image->GetLBACount(), 300 + shift);

    // Track 3 follows track 2 without a gap: the file's sectors in order, Q of track 3 from its first sector.
    const DG::Bytes file = DG::ReadFile(m_dir.Join("game.bin"));
    const auto [last2, last2_q] = ReadAt(*image, 149 + shift);
    EXPECT_TRUE(std::equal(last2.begin(), last2.end(), file.begin() + 149 * 2352));
    // Track 2 is audio in one case and data in the other, so its control bits differ; the track
    // number is the same in both.
    EXPECT_EQ(last2_q.GetTrackNumberBCD(), 0x02);
    const auto [first3, first3_q] = ReadAt(*image, 150 + shift);
    EXPECT_TRUE(std::equal(first3.begin(), first3.end(), file.begin() + 150 * 2352));
    EXPECT_EQ(first3_q.data, DG::MakeQ(0x00, 3, 1, 0, 150 + shift));
  }
}

TEST_F(CDImageCueTest, StoredPregapTakesThePlaceOfTheImpliedOne)
{
  // 4600 sectors reach past INDEX 01 at 01:00:00, which is file sector 60 * 75 = 4500, and leave
  // track 2 with 100 sectors after its pregap.
  Write("game.bin", DG::Pattern(1, 2352 * 4600));
  std::unique_ptr<CDImage> image = Open(WriteSheet("FILE \"game.bin\" BINARY\n"
                                                   "  TRACK 01 MODE2/2352\n"
                                                   "    INDEX 01 00:00:00\n"
                                                   "  TRACK 02 AUDIO\n"
                                                   "    INDEX 00 00:58:00\n"
                                                   "    INDEX 01 01:00:00\n"));
  ASSERT_TRUE(image);
  // Track 1 runs to the index 0 at file sector 4350; track 2's pregap is read from the file.
  EXPECT_EQ(image->GetTrackLength(1), 150u + 4350u);
  // 4350 + 150 for track 1's pregap. If an implied pregap were added to the stored one, INDEX 01
  // would land at 4800 instead of 4650.
  EXPECT_EQ(image->GetTrackIndexPosition(2, 0), 4500u);
  EXPECT_EQ(image->GetTrackStartPosition(2), 4650u);
  EXPECT_EQ(image->GetTrackIndexLength(2, 0), 150u);
  // Indices are numbered across the disc: 0 is track 1's pregap, 1 its INDEX 01 and 2 the pregap
  // of track 2. A sector size and offset that point into the file show that this pregap is read,
  // not made up as silence.
  const CDImage::Index& pregap = image->GetIndex(2);
  EXPECT_EQ(pregap.file_sector_size, 2352u);
  EXPECT_EQ(pregap.file_offset, 4350u * 2352u);

  const DG::Bytes file = DG::ReadFile(m_dir.Join("game.bin"));
  const auto [sector, q] = ReadAt(*image, 4500);
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), file.begin() + 4350 * 2352));
  // A stored pregap counts down just like an implied one: 149 at its first sector, although the
  // sector's contents come from the file.
  EXPECT_EQ(q.data, DG::MakeQ(0x00, 2, 0, 149, 4500));
}

TEST_F(CDImageCueTest, TableOfContentsDetails)
{
  Write("a.bin", DG::Bytes(2352 * 20, 0));
  Write("b.bin", DG::Bytes(2352 * 20, 0));
  Write("c.bin", DG::Bytes(2352 * 20, 0));
  std::unique_ptr<CDImage> image = Open(WriteSheet("FILE \"a.bin\" BINARY\n"
                                                   "  TRACK 01 AUDIO\n"
                                                   "    FLAGS DCP PRE\n"
                                                   "    INDEX 01 00:00:00\n"
                                                   "FILE \"b.bin\" BINARY\n"
                                                   "  TRACK 02 AUDIO\n"
                                                   "    FLAGS 4CH SCMS\n"
                                                   "    PREGAP 00:00:00\n"
                                                   "    INDEX 01 00:00:00\n"
                                                   "FILE \"c.bin\" BINARY\n"
                                                   "  TRACK 04 MODE1/2352\n"
                                                   "    INDEX 01 00:00:00\n"));
  ASSERT_TRUE(image);
  ASSERT_EQ(image->GetTrackCount(), 2u); // the gap before 4 ends the disc
  // The control bits sit in the upper half of the byte: copy permitted (0x20) and pre-emphasis
  // (0x10) add up to 0x30. For track 2, four channels gives 0x80 and SCMS adds no bit.
  EXPECT_EQ(image->GetTrack(1).control, 0x30);
  EXPECT_EQ(image->GetTrack(2).control, 0x80);
  // PREGAP 00:00:00: no pregap index at all.
  EXPECT_EQ(image->GetTrackIndexLength(2, 0), 0u);
  // 150 + the 20 sectors of a.bin, with nothing in between.
  EXPECT_EQ(image->GetTrackStartPosition(2), 170u);
  EXPECT_EQ(image->GetIndexCount(), 4u);
  // Only a.bin and b.bin count; c.bin belongs to the dropped track 4 and adds nothing.
  EXPECT_EQ(image->GetSizeOnDisk(), 2 * 2352 * 20);
}

TEST_F(CDImageCueTest, FurtherIndicesAndAbsoluteFileNames)
{
  const std::string absolute = Write("abs.bin", DG::Pattern(2, 2352 * 30));
  std::unique_ptr<CDImage> image = Open(WriteSheet("FILE \"" + absolute +
                                                   "\" BINARY\n"
                                                   "  TRACK 01 AUDIO\n"
                                                   "    INDEX 01 00:00:00\n"
                                                   "    INDEX 02 00:00:10\n"
                                                   "    INDEX 03 00:00:10\n"
                                                   "    INDEX 05 00:00:20\n"));
  ASSERT_TRUE(image);
  // Index 2 ends where index 3 starts and is not emitted; index 3 runs to the track's end, as the missing index 4
  // ends the list.
  EXPECT_EQ(image->GetTrackIndexPosition(1, 2), image->GetLBACount());
  EXPECT_EQ(image->GetTrackIndexPosition(1, 3), 160u);
  EXPECT_EQ(image->GetTrackIndexLength(1, 3), 20u);
  EXPECT_EQ(image->GetTrackIndexLength(1, 5), 0u);
  const CDImage::Index* index3 = image->GetIndexForDiscPosition(165);
  ASSERT_TRUE(index3);
  // Positions within the track count from INDEX 01, not from the current index. LBA 165 therefore
  // has the relative position 165 - 150 = 15 in its Q under index 3, and holds file sector 15.
  EXPECT_EQ(index3->start_lba_in_track, 10);
  EXPECT_EQ(index3->file_offset, 10u * 2352u);
  const auto [sector, q] = ReadAt(*image, 165);
  EXPECT_EQ(q.data, DG::MakeQ(0x00, 1, 3, 15, 165));
  const DG::Bytes file = DG::ReadFile(absolute);
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), file.begin() + 15 * 2352));
}

TEST_F(CDImageCueTest, EachFilesSizeBoundsItsTrack)
{
  Write("one.bin", DG::Bytes(2352 * 10, 0));
  Write("two.bin", DG::Bytes(2352 * 7, 0));
  std::unique_ptr<CDImage> image = Open(WriteSheet("FILE \"one.bin\" BINARY\n"
                                                   "  TRACK 01 MODE1/2352\n"
                                                   "    INDEX 01 00:00:00\n"
                                                   "FILE \"two.bin\" BINARY\n"
                                                   "  TRACK 02 AUDIO\n"
                                                   "    INDEX 01 00:00:02\n"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetTrackLength(1), 160u);
  // 7 sectors less the 2 that lie before INDEX 01. Those two take no room on the disc either:
  // track 2 starts at 160, right behind the 10 sectors of one.bin.
  EXPECT_EQ(image->GetTrackLength(2), 5u); // two.bin is not the first file: no implied pregap
  EXPECT_EQ(image->GetTrackStartPosition(2), 160u);

  // An INDEX 01 equal to the file's length is already out of range: two.bin has sectors 0 to 6, so
  // an index at 7 would leave the track empty.
  Error error;
  EXPECT_FALSE(Open(WriteSheet("FILE \"one.bin\" BINARY\n"
                               "  TRACK 01 MODE1/2352\n"
                               "    INDEX 01 00:00:00\n"
                               "FILE \"two.bin\" BINARY\n"
                               "  TRACK 02 AUDIO\n"
                               "    INDEX 01 00:00:07\n"),
                    &error));
  EXPECT_EQ(error.GetDescription(), "Failed to open track 2 in 'game.cue': track start is out of range (7 vs 7)");
}

// Track 2's INDEX 00 lies where track 1's INDEX 01 is, so track 1 keeps no sector: the open says so.
TEST_F(CDImageCueTest, ATrackLeftWithoutSectorsIsRefusedWithTheReason)
{
  Write("game.bin", DG::Bytes(2352 * 400, 0));
  Error error;
  EXPECT_FALSE(Open(WriteSheet("FILE \"game.bin\" BINARY\n"
                               "  TRACK 01 AUDIO\n"
                               "    INDEX 00 00:00:00\n"
                               "    INDEX 01 00:00:00\n"
                               "  TRACK 02 AUDIO\n"
                               "    INDEX 00 00:00:00\n"
                               "    INDEX 01 00:01:00\n"),
                    &error));
  EXPECT_EQ(error.GetDescription(), "Failed to open track 1 in 'game.cue': the index order is invalid (the next "
                                    "track begins at this track's INDEX 01, 00:00:00)");

  // Through the generic opener as the frontend calls it: the reason reaches the caller.
  Error open_error;
  EXPECT_FALSE(CDImage::Open(m_dir.Join("game.cue").c_str(), false, &open_error));
  // error must still hold the reason of the first open here, so this comparison has to come before
  // error is passed to the next Open().
  EXPECT_EQ(open_error.GetDescription(), error.GetDescription());

  // INDEX 00 after INDEX 01 in the same track is the parser's to refuse, with its own reason.
  EXPECT_FALSE(Open(WriteSheet("FILE \"game.bin\" BINARY\n"
                               "  TRACK 01 MODE2/2352\n"
                               "    INDEX 01 00:00:00\n"
                               "    INDEX 00 00:01:00\n"),
                    &error));
  EXPECT_TRUE(error.GetDescription().starts_with("Cue parse error at line ")) << error.GetDescription();
  EXPECT_TRUE(error.GetDescription().ends_with(": Index 0 is after index 1 in track 1")) << error.GetDescription();
}

TEST_F(CDImageCueTest, MissingFiles)
{
  // The only track file in the directory, with the same base name as the sheet. It serves as the
  // fallback in the first case and as a valid first file in the later ones.
  Write("game.bin", DG::Bytes(2352 * 10, 0));
  ScopedLogRecorder log;
  // The fallback is not an error, so the open succeeds and the log is the one place that tells the
  // user of the substitution.
  std::unique_ptr<CDImage> image = Open(WriteSheet("FILE \"renamed.bin\" BINARY\n"
                                                   "  TRACK 01 MODE1/2352\n"
                                                   "    INDEX 01 00:00:00\n"));
  ASSERT_TRUE(image);
  EXPECT_TRUE(log.Contains(fmt::format("Your cue sheet references an invalid file 'renamed.bin', but this was found "
                                       "at '{}' instead.",
                                       m_dir.Join("game.bin"))));

  // Only the first file falls back.
  Error error;
  EXPECT_FALSE(Open(WriteSheet("FILE \"game.bin\" BINARY\n"
                               "  TRACK 01 MODE1/2352\n"
                               "    INDEX 01 00:00:00\n"
                               "FILE \"gone.bin\" BINARY\n"
                               "  TRACK 02 AUDIO\n"
                               "    INDEX 01 00:00:00\n"),
                    &error));
  // The text after the errno is the system's own and is not compared. The message carries both the
  // resolved path and the name as the sheet has it.
  EXPECT_TRUE(error.GetDescription().starts_with(fmt::format(
      "Failed to open track filename '{}' (from 'gone.bin' and 'game.cue'): errno 2: ", m_dir.Join("gone.bin"))))
      << error.GetDescription();

  EXPECT_FALSE(Open(m_dir.Join("none.cue"), &error));
  EXPECT_TRUE(error.GetDescription().starts_with("Failed to open cuesheet 'none.cue': errno 2: "));

  EXPECT_FALSE(Open(WriteSheet("REM nothing\n"), &error));
  EXPECT_EQ(error.GetDescription(), "File 'game.cue' contains no tracks");

  EXPECT_FALSE(Open(WriteSheet("FILE \"game.bin\" BINARY\nTRACK 01 MODE1/2352\n"), &error));
  EXPECT_EQ(error.GetDescription(), "Cue parse error at line 3: Track 1 is missing index 1");
}

// A folder or a device opens as a stream but holds no sectors: the open fails with the reason, and a first file falls
// back to the bin beside the sheet, whose size alone is the image's.
TEST_F(CDImageCueTest, TrackFilesThatAreNotRegularFilesAreRefused)
{
  ASSERT_TRUE(std::filesystem::create_directory(m_dir.Join("folder.bin")));
  // A valid first file for the last case, so that the folder is reached as a second file. It does
  // not share the sheet's base name, and the first two cases do not fall back to it.
  Write("data.bin", DG::Bytes(2352 * 10, 0));
  struct Case
  {
    const char* what;
    std::string sheet;
    std::string path;
    const char* name;
  };
  // path is the resolved name and name the one written in the sheet. They are equal for /dev/null,
  // since an absolute name is taken as it stands.
  const Case cases[] = {
      {"a folder", "FILE \"folder.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n",
       m_dir.Join("folder.bin"), "folder.bin"},
      {"a device", "FILE \"/dev/null\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n", "/dev/null",
       "/dev/null"},
      {"a later folder",
       "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
       "FILE \"folder.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n",
       m_dir.Join("folder.bin"), "folder.bin"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    Error error;
    EXPECT_FALSE(Open(WriteSheet(c.sheet), &error));
    EXPECT_EQ(error.GetDescription(),
              fmt::format("Failed to open track filename '{}' (from '{}' and 'game.cue'): Not a "
                          "regular file.",
                          c.path, c.name));
  }

  // Written only after the loop: with game.bin in place, the first cases would fall back to it and
  // open instead of failing. The first sheet is then opened again unchanged, and now succeeds.
  Write("game.bin", DG::Bytes(2352 * 10, 0));
  std::unique_ptr<CDImage> image = Open(WriteSheet(cases[0].sheet));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetSizeOnDisk(), 2352 * 10);
}

TEST_F(CDImageCueTest, WaveFileReadsItsPCMUnchanged)
{
  // One sector holds 588 stereo frames of 4 bytes, 588 * 4 = 2352, so this is exactly three
  // sectors of sound.
  const DG::Bytes pcm = DG::PCMRamp(588 * 3, -100);
  // RIFF pads a chunk of odd length with one byte. A reader that does not skip the pad looks for
  // the next chunk one byte too early and misses the data.
  Write("track.wav", DG::MakeWave(pcm, {.odd_chunk_before_data = true}));
  std::unique_ptr<CDImage> image = Open(WriteSheet("FILE \"track.wav\" WAVE\n"
                                                   "  TRACK 01 AUDIO\n"
                                                   "    INDEX 01 00:00:00\n"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetTrackLength(1), 150u + 3u);
  for (u32 i = 0; i < 3; i++)
  {
    const auto [sector, q] = ReadAt(*image, 150 + i);
    // The PCM is compared from its first byte, so neither the header nor the extra chunk may leak
    // into the sectors.
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), pcm.begin() + i * 2352)) << i;
  }
}

TEST_F(CDImageCueTest, BrokenWaveFiles)
{
  struct Case
  {
    DG::Bytes file;
    const char* error;
  };
  const DG::Bytes pcm = DG::PCMRamp(588);
  DG::Bytes truncated_format = DG::MakeWave(pcm);
  // Keeps the 12-byte RIFF header, the 8-byte chunk header and 10 bytes of the format chunk, whose
  // PCM form needs 16.
  truncated_format.resize(12 + 8 + 10);
  const Case cases[] = {
      {DG::MakeWave(pcm, {.rate = 48000}), "Track file 'x.wav': WAVE audio must be 16-bit stereo PCM at 44100 Hz (got "
                                           "format 1, 2 channels, 48000 Hz, 16 bits)."},
      {DG::MakeWave(pcm, {.channels = 1, .bits = 8}), "Track file 'x.wav': WAVE audio must be 16-bit stereo PCM at "
                                                      "44100 Hz (got format 1, 1 channels, 44100 Hz, 8 bits)."},
      {DG::MakeWave(pcm, {.data_before_format = true}), "Track file 'x.wav': WAVE data chunk comes before its format "
                                                        "chunk."},
      {DG::MakeWave(pcm, {.no_data = true}), "Track file 'x.wav': WAVE file has no data chunk."},
      {truncated_format, "Track file 'x.wav': WAVE format chunk is truncated."},
      {DG::Bytes(64, 0), "Track file 'x.wav': Not a RIFF WAVE file."},
  };
  for (const Case& c : cases)
  {
    Write("x.wav", c.file);
    Error error;
    EXPECT_FALSE(Open(WriteSheet("FILE \"x.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"), &error));
    EXPECT_EQ(error.GetDescription(), c.error);
  }
}

// A sheet may name an ECM file: its sectors come through the ECM reader, never as the compressed bytes.
TEST_F(CDImageCueTest, AnECMFileIsReadThroughItsReader)
{
  const DG::CueDisc disc = DG::MakeCueDisc({{"game.bin", "MODE1/2352", 60}, {"game.bin", "AUDIO", 40}});
  const DG::Bytes& bin = disc.files[0].second;
  // One kind for each sector of the file, in file order: 60 data sectors, then resize() appends 40
  // raw ones for the audio. The counts must match the tracks above.
  std::vector<DG::EcmKind> kinds(60, DG::EcmKind::Mode1);
  kinds.resize(100, DG::EcmKind::Raw);
  Write("game.bin.ecm", DG::MakeEcm(bin, kinds));
  std::string sheet = disc.sheet;
  // Replaces the first mention only, 8 being the length of "game.bin". That is enough as long as
  // the sheet names the file once; game.bin itself is never written here, so a second mention
  // would fail to open.
  sheet.replace(sheet.find("game.bin"), 8, "game.bin.ecm");
  std::unique_ptr<CDImage> image = Open(WriteSheet(sheet));
  ASSERT_TRUE(image);
  ASSERT_EQ(image->GetTrackCount(), 2u);
  EXPECT_EQ(image->GetTrackStartPosition(2), disc.track_starts[1]);
  EXPECT_EQ(image->GetLBACount(), disc.lead_out);
  // Read in sequence through data, pregap and audio. The checks are ASSERTs, so the loop stops at
  // the first sector that differs.
  ASSERT_TRUE(image->Seek(0));
  for (u32 lba = 0; lba < disc.sectors.size(); lba++)
  {
    RawSector sector;
    CDImage::SubChannelQ q;
    ASSERT_TRUE(image->ReadRawSector(sector.data(), &q)) << lba;
    ASSERT_TRUE(std::equal(sector.begin(), sector.end(), disc.sectors[lba].begin())) << lba;
    ASSERT_EQ(q.data, disc.q[lba]) << lba;
  }

  // The stream holds raw sectors only; a broken file fails with the ECM reader's reason.
  Error error;
  EXPECT_FALSE(
      Open(WriteSheet("FILE \"game.bin.ecm\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n", "cooked.cue"),
           &error));
  EXPECT_EQ(error.GetDescription(), "Track 1 in 'cooked.cue' reads 2048-byte sectors from the ECM file "
                                    "'game.bin.ecm', which holds 2352-byte sectors");
  // The third byte differs from the ECM signature, so the header check refuses the file before any
  // sector is decoded.
  Write("broken.ecm", DG::Bytes{'E', 'C', 'X', 0, 0x05});
  EXPECT_FALSE(Open(
      WriteSheet("FILE \"broken.ecm\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n", "broken.cue"), &error));
  EXPECT_EQ(error.GetDescription(), "Failed to open track filename '" + m_dir.Join("broken.ecm") +
                                        "' (from 'broken.ecm' and 'broken.cue'): Failed to read/invalid header");
}

TEST_F(CDImageCueTest, ReplacementSubchannelBesideTheSheet)
{
  const DG::CueDisc disc = DG::MakeCueDisc({{"game.bin", "MODE2/2352", 10}});
  const std::string sheet = DG::WriteCueDisc(m_dir.path(), disc);
  // The positions of 99 do not fit the sector this Q is stored for, so it cannot be mistaken for a
  // generated one.
  const DG::SubQ odd = DG::MakeQ(0x41, 1, 1, 99, 99);
  // The key is a minute, second and frame: 00:02:01 is 2 * 75 + 1 = LBA 151. Only that sector's Q
  // is replaced; LBA 152 keeps the generated one.
  Write("game.lsd", DG::MakeLSD({{{0x00, 0x02, 0x01}, odd}}));
  std::unique_ptr<CDImage> image = Open(sheet);
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->HasNonStandardSubchannel());
  EXPECT_EQ(ReadAt(*image, 151).second.data, odd);
  EXPECT_EQ(ReadAt(*image, 152).second.data, disc.q[152]);
}

TEST_F(CDImageCueTest, AFailedReadIsRetriedWithASeek)
{
  const DG::CueDisc disc = DG::MakeCueDisc({{"game.bin", "MODE2/2352", 10}});
  const std::string sheet = DG::WriteCueDisc(m_dir.path(), disc);
  std::unique_ptr<CDImage> image = Open(sheet);
  ASSERT_TRUE(image);
  const std::string bin = m_dir.Join("game.bin");
  // Cut only after the open, which has already taken the track's length from the full file. File
  // sectors 0 to 2 remain, so LBA 152 can still be read and LBA 153 cannot.
  std::filesystem::resize_file(bin, 2352 * 3);

  RawSector sector;
  ASSERT_TRUE(image->Seek(152));
  ASSERT_TRUE(image->ReadRawSector(sector.data(), nullptr));
  EXPECT_FALSE(image->ReadRawSector(sector.data(), nullptr));
  // The failed read must not advance the position, or the retry would skip a sector.
  EXPECT_EQ(image->GetPositionOnDisc(), 153u);

  // Restore the file: the read at an unknown position seeks again.
  DG::WriteFile(bin, disc.files[0].second);
  // There is deliberately no Seek() before this read: the image has to find file sector 3 again by
  // itself, and the sector it returns must be the one that failed, LBA 153.
  ASSERT_TRUE(image->ReadRawSector(sector.data(), nullptr));
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), disc.sectors[153].begin()));
}

} // namespace
