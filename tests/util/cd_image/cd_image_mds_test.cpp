/*
 * These tests build MDS descriptors in memory, write them beside an MDF data file, and check the
 * image that opens or the exact error text. The layout tests look at tracks and indices only, so a
 * sparse data file is enough for them; one test writes real sectors and reads them back. The
 * refusal tests damage one field of a valid descriptor at a time, or describe tracks that overlap
 * or do not fit the data file. A generator track lists whether it is audio, its start LBA, its
 * pregap and its length from index 1.
 */
#include "common/error.h"

#include "util/cd_image/cd_image.h"

#include "support/disc_generator.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace
{

namespace DG = DiscGenerator;
using TrackMode = CDImage::TrackMode;

class CDImageMdsTest : public ::testing::Test
{
protected:
  // The descriptor and, unless told otherwise, a sparse data file large enough for every layout here (the layout
  // needs no sectors, but every track must lie inside the data file).
  std::string Write(const DG::Bytes& mds, const std::string& name = "game", bool with_mdf = true)
  {
    // Both files share a base name, which is how the reader finds the data file for a descriptor.
    DG::WriteFile(m_dir.Join(name + ".mds"), mds);
    // 64 MiB hold 28532 sectors of 2352 bytes or 27413 of 2448. The largest layout that uses this
    // file needs 1250. Callers that write their own data file pass false, or it would be replaced
    // here.
    if (with_mdf)
      DG::WriteSparseFile(m_dir.Join(name + ".mdf"), 64ull << 20, 0, DG::Bytes());
    return m_dir.Join(name + ".mds");
  }

  // A failure is recorded with the reader's message but does not end the test, so callers must
  // check the pointer before using it.
  static std::unique_ptr<CDImage> Open(const std::string& path)
  {
    Error error;
    std::unique_ptr<CDImage> image = CDImage::Open(path.c_str(), false, &error);
    EXPECT_TRUE(image) << error.GetDescription();
    return image;
  }

  // Expects the open to fail and returns the message for the caller to compare.
  static std::string OpenError(const std::string& path)
  {
    Error error;
    EXPECT_FALSE(CDImage::Open(path.c_str(), false, &error));
    return error.GetDescription();
  }

  // Audio tracks of 10 sectors each from LBA 150 on.
  static std::vector<DG::MdsTrack> AudioTracks(u32 count)
  {
    // Ten tracks start at LBA 150, 160 and so on up to 240. They have no pregaps and touch without
    // overlapping.
    std::vector<DG::MdsTrack> tracks;
    for (u32 t = 0; t < count; t++)
      tracks.push_back({true, 150 + 10 * t, 0, 10});
    return tracks;
  }

  TempDir m_dir;
};

TEST_F(CDImageMdsTest, OneDataTrack)
{
  // The track's index 1 is at LBA 150 with a pregap of 150, so the pregap covers LBA 0 to 149 and
  // the lead-out falls at 150 + 1000 = 1150.
  std::unique_ptr<CDImage> image = Open(Write(DG::MakeMds({{false, 150, 150, 1000}}, false)));
  ASSERT_TRUE(image);
  ASSERT_EQ(image->GetTrackCount(), 1u);
  const CDImage::Track& track = image->GetTrack(1);
  EXPECT_EQ(track.start_lba, 150u);
  EXPECT_EQ(track.length, 1000u);
  EXPECT_EQ(track.mode, TrackMode::Mode2Raw);
  EXPECT_EQ(track.control, 0x40);
  // This is a position in the image's list of indices: entry 0 is the pregap, entry 1 the track's
  // index 1 and entry 2 the lead-out.
  EXPECT_EQ(track.first_index, 1u);

  const CDImage::Index& pregap = image->GetIndex(0);
  EXPECT_TRUE(pregap.is_pregap);
  EXPECT_EQ(pregap.start_lba_on_disc, 0u);
  EXPECT_EQ(pregap.length, 150u);
  // A sector size of zero marks a pregap that has no data in the file. That is why index 1 starts
  // at file offset 0.
  EXPECT_EQ(pregap.file_sector_size, 0u);
  // Positions in a track count from index 1, so the pregap begins at minus its own length.
  EXPECT_EQ(pregap.start_lba_in_track, -150);

  const CDImage::Index& index1 = image->GetIndex(1);
  EXPECT_EQ(index1.start_lba_on_disc, 150u);
  EXPECT_EQ(index1.file_offset, 0u);
  EXPECT_EQ(index1.file_sector_size, 2352u);
  EXPECT_EQ(image->GetLBACount(), 1150u);
  EXPECT_EQ(image->GetIndex(2).track_number, CDImage::LEAD_OUT_TRACK_NUMBER);
  EXPECT_EQ(image->GetIndex(2).start_lba_on_disc, 1150u);
  EXPECT_EQ(image->GetPositionOnDisc(), 150u);
}

TEST_F(CDImageMdsTest, LaterPregapsAreStoredBeforeTheirTrack)
{
  for (const bool subchannel : {false, true})
  {
    SCOPED_TRACE(subchannel);
    // The stride is the distance between sectors in the data file. With subchannel data it is
    // 2448, although a raw sector is still 2352 bytes.
    const u32 stride = subchannel ? 2448 : 2352;
    std::unique_ptr<CDImage> image = Open(Write(
        DG::MakeMds({{false, 150, 150, 1000}, {true, 18000, 150, 100}}, subchannel), subchannel ? "sub" : "plain"));
    ASSERT_TRUE(image);
    ASSERT_EQ(image->GetTrackCount(), 2u);
    EXPECT_EQ(image->GetTrack(2).mode, TrackMode::Audio);
    EXPECT_EQ(image->GetTrack(2).control, 0x00);
    EXPECT_EQ(image->GetTrack(2).start_lba, 18000u);

    // Track 2's data follows track 1's 1000 sectors in the file, although the disc leaves a gap
    // between LBA 1150 and 17850. At a stride of 2352 its pregap starts at byte 2352000 and its
    // index 1 at 2704800.
    const u64 data_offset = 1000ull * stride;
    const CDImage::Index& pregap = image->GetIndex(2);
    EXPECT_TRUE(pregap.is_pregap);
    EXPECT_EQ(pregap.start_lba_on_disc, 17850u);
    EXPECT_EQ(pregap.file_offset, data_offset);
    EXPECT_EQ(pregap.file_sector_size, stride);
    const CDImage::Index& index1 = image->GetIndex(3);
    EXPECT_EQ(index1.start_lba_on_disc, 18000u);
    EXPECT_EQ(index1.file_offset, data_offset + 150ull * stride);
    EXPECT_EQ(image->GetLBACount(), 18100u);
  }
}

TEST_F(CDImageMdsTest, SectorsAtEitherStride)
{
  // Track 1 data, track 2 audio with a stored pregap: every stored sector and its generated Q read back.
  const DG::CueDisc disc = DG::MakeCueDisc({{"a.bin", "MODE2/2352", 40}, {"a.bin", "AUDIO", 30, 10}});
  // Track 2's 30 stored sectors split into 10 of pregap and 20 from index 1, which is at LBA 200.
  const std::vector<DG::MdsTrack> tracks = {{false, 150, 150, 40}, {true, disc.track_starts[1], 10, 20}};
  for (const bool subchannel : {false, true})
  {
    SCOPED_TRACE(subchannel);
    const std::string name = subchannel ? "sub" : "plain";
    // The real data file is written first, and Write is told not to make the sparse one, which
    // would replace it.
    DG::WriteFile(m_dir.Join(name + ".mdf"), DG::MakeMdf(tracks, disc.sectors, disc.q, subchannel));
    std::unique_ptr<CDImage> image = Open(Write(DG::MakeMds(tracks, subchannel), name, false));
    ASSERT_TRUE(image);
    // The 70 sectors are 40 of track 1 and 30 of track 2. That makes 164640 bytes, or 171360 with
    // subchannel data; the descriptor's own size is not counted.
    EXPECT_EQ(image->GetSizeOnDisk(), static_cast<s64>(70 * (subchannel ? 2448 : 2352)));
    // Reads then run on without another seek, across the border between the tracks and through
    // track 2's pregap.
    ASSERT_TRUE(image->Seek(150u));
    for (u32 lba = 150; lba < disc.lead_out; lba++)
    {
      std::array<u8, 2352> sector;
      CDImage::SubChannelQ q;
      ASSERT_TRUE(image->ReadRawSector(sector.data(), &q)) << lba;
      ASSERT_EQ(sector, disc.sectors[lba]) << lba;
      ASSERT_EQ(q.data, disc.q[lba]) << lba;
    }
  }
}

TEST_F(CDImageMdsTest, PointBytes)
{
  // Track 10 is the first whose number differs between BCD, 0x10, and plain binary, 0x0A. Both
  // spellings are accepted.
  for (const u8 point : {0x10, 0x0A})
  {
    DG::Bytes mds = DG::MakeMds(AudioTracks(10), false);
    mds[DG::MdsTrackBlock(10) + 4] = point;
    std::unique_ptr<CDImage> image = Open(Write(mds, "point" + std::to_string(point)));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetTrackCount(), 10u);
  }

  DG::Bytes mds = DG::MakeMds(AudioTracks(10), false);
  // 0x11 is 11 in BCD and 17 in binary, so neither reading gives track 10.
  mds[DG::MdsTrackBlock(10) + 4] = 0x11;
  EXPECT_EQ(OpenError(Write(mds, "bad")), "Unexpected track number 0x11 in track 10");
}

TEST_F(CDImageMdsTest, Refusals)
{
  // Each case below starts from a copy of this valid descriptor and changes one thing, so the
  // message can be traced to that change.
  const DG::Bytes good = DG::MakeMds({{false, 150, 150, 100}}, false);

  // The session offset takes up bytes 80 to 83, so a file of 83 bytes ends one byte before that
  // field is complete.
  const std::string short_path = Write(DG::Bytes(good.begin(), good.begin() + 83), "short");
  EXPECT_EQ(OpenError(short_path), "Failed to read mds file '" + short_path + "'");

  DG::Bytes wrong_signature = good;
  wrong_signature[0] = 'X';
  EXPECT_EQ(OpenError(Write(wrong_signature, "signature")), "Incorrect signature in 'signature.mds'");
  // The missing data file is found first.
  EXPECT_TRUE(OpenError(Write(wrong_signature, "nomdf", false)).starts_with("Failed to open mdf file 'nomdf.mdf': "));

  DG::Bytes session = good;
  // The offset points inside the file but leaves only 23 bytes after it, too few for a session
  // block.
  DG::PutLE32(&session[80], static_cast<u32>(good.size() - 23));
  EXPECT_EQ(OpenError(Write(session, "session")), "Invalid session offset in 'session.mds'");

  DG::Bytes count = good;
  // A disc has at most 99 tracks. The 112 in the message is the track block offset, which this
  // case leaves unchanged.
  count[DG::MDS_SESSION_OFFSET + 14] = 100;
  EXPECT_EQ(OpenError(Write(count, "count")), "Invalid track count/block offset 100/112 in 'count.mds'");

  DG::Bytes end = good;
  end[DG::MDS_SESSION_OFFSET + 14] = 2;
  // The file stops halfway through track 2's block (one track's file is shorter, so it is padded).
  end.resize(DG::MdsTrackBlock(2) + DG::MDS_BLOCK_SIZE / 2);
  EXPECT_EQ(OpenError(Write(end, "end")), "End of file in 'end.mds' at track 2");

  DG::Bytes extra = good;
  // Only 7 bytes are left after this offset, so the track's extra block would run past the end of
  // the file.
  DG::PutLE32(&extra[DG::MdsTrackBlock(1) + 12], static_cast<u32>(good.size() - 7));
  EXPECT_EQ(OpenError(Write(extra, "extra")),
            "Invalid extra offset " + std::to_string(good.size() - 7) + " in track 1");

  // A pregap of 151 before LBA 150 would begin at LBA -1.
  EXPECT_EQ(OpenError(Write(DG::MakeMds({{false, 150, 151, 100}}, false), "pregap")),
            "Track pregap 151 is too large for start lba 150");

  DG::Bytes none = good;
  none[DG::MDS_SESSION_OFFSET + 14] = 0;
  EXPECT_EQ(OpenError(Write(none, "none")), "File 'none.mds' contains no tracks");

  EXPECT_TRUE(OpenError(m_dir.Join("absent.mds")).starts_with("Failed to open mds 'absent.mds': "));
}

// Tracks that overlap on the disc, or whose lengths run past the data file, are refused: nothing is then sized from
// the lengths a descriptor of a few hundred bytes claims.
TEST_F(CDImageMdsTest, OverlappingTracksAndLengthsPastTheDataFileAreRefused)
{
  // The data files in the overlap cases are large enough for their tracks, so only the overlap can
  // be the reason for refusal. Track 1 covers LBA 150 to 249. A start at 200, or a start at 300
  // less a pregap of 100, falls inside it, while 400 less 150 gives 250, the first free sector.
  const auto write_with_mdf = [this](const DG::Bytes& mds, const std::string& name, u64 mdf_size)
  {
    DG::WriteSparseFile(m_dir.Join(name + ".mdf"), mdf_size, 0, DG::Bytes());
    // Write must not create its own data file here, because the size chosen by the test is what is
    // being checked.
    return Write(mds, name, false);
  };

  // Track 2 starts 50 sectors into track 1.
  EXPECT_EQ(OpenError(write_with_mdf(DG::MakeMds({{false, 150, 150, 100}, {true, 200, 0, 100}}, false), "overlap",
                                     200 * 2352)),
            "Track 2 overlaps track 1 in 'overlap.mds'");
  // Track 2's stored pregap reaches back into track 1.
  EXPECT_EQ(OpenError(write_with_mdf(DG::MakeMds({{false, 150, 150, 100}, {true, 300, 100, 100}}, false),
                                     "pregap_overlap", 300 * 2352)),
            "Track 2 overlaps track 1 in 'pregap_overlap.mds'");
  // Touching tracks are fine.
  EXPECT_TRUE(Open(
      write_with_mdf(DG::MakeMds({{false, 150, 150, 100}, {true, 400, 150, 100}}, false), "touching", 350 * 2352)));

  // 200000 claimed sectors in a data file of 10.
  const DG::Bytes huge = DG::MakeMds({{false, 150, 150, 200000}}, false);
  EXPECT_LT(huge.size(), 600u);
  // A track has to end within the file: offset plus sectors times stride. Here 200000 sectors need
  // 470400000 bytes and the file has 23520. In the stride case ten sectors of 2448 need 24480. In
  // the later case, offset 376320 is 160 sectors: track 1's 10 and the pregap's 150.
  EXPECT_EQ(OpenError(write_with_mdf(huge, "huge", 10 * 2352)),
            "Track 1 runs past the end of 'huge.mdf' (200000 sectors of 2352 bytes from offset 0, file size 23520)");
  // With subchannel data the stride counts: 10 sectors of 2448 bytes do not fit 10 × 2352.
  EXPECT_EQ(OpenError(write_with_mdf(DG::MakeMds({{false, 150, 150, 10}}, true), "stride", 10 * 2352)),
            "Track 1 runs past the end of 'stride.mdf' (10 sectors of 2448 bytes from offset 0, file size 23520)");
  // A later track whose data offset and pregap lie past the end.
  EXPECT_EQ(OpenError(write_with_mdf(DG::MakeMds({{false, 150, 150, 10}, {true, 1000, 150, 10}}, false), "later",
                                     100 * 2352)),
            "Track 2 runs past the end of 'later.mdf' (10 sectors of 2352 bytes from offset 376320, file size 235200)");
  // Exactly filling the file opens.
  EXPECT_TRUE(Open(write_with_mdf(DG::MakeMds({{false, 150, 150, 10}}, false), "exact", 10 * 2352)));
}

} // namespace
