/*
 * Makes CHD files with chdman from generated cue sheets and checks that the opener gives back the
 * same tracks and sectors. A further group of tests deals with children that store only their
 * difference from a parent file, and with how that parent is found by digest in the child's
 * folder. The rest patches files that chdman made, or builds bare ones, so that one header field
 * or track record is wrong, and compares the refusal text. Tests that need chdman are skipped
 * where it is not installed.
 */
#include "common/error.h"
#include "common/progress_callback.h"

#include "util/cd_image/cd_image.h"

#include "support/cd_image_reads.h"
#include "support/disc_generator.h"
#include "support/log_recorder.h"
#include "support/osd_recorder.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <libchdr/chd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

namespace DG = DiscGenerator;
using TrackMode = CDImage::TrackMode;

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and let the test run on. The loop that runs once makes it a single
// statement.
#define REQUIRE_CHDMAN()                                                                                               \
  do                                                                                                                   \
  {                                                                                                                    \
    if (!DG::HaveChdman())                                                                                             \
      GTEST_SKIP() << "chdman is not installed (scripts/setup-deps installs mame-tools)";                              \
  } while (0)

class CDImageCHDTest : public ::testing::Test
{
protected:
  // Writes the cue/bin set into a folder and makes a CHD of it there.
  std::string MakeChd(const DG::CueDisc& disc, const std::string& name, const std::string& subdir = {},
                      const std::string& parent = {}, u32 hunk_size = 0)
  {
    // Without a subdir the files go straight into the temporary folder. The cue and bin files stay
    // beside the CHD, and a later call with the same bin name overwrites them, which is harmless
    // since the CHD has been made by then.
    const std::string dir = subdir.empty() ? m_dir.path() : m_dir.Join(subdir);
    std::filesystem::create_directories(dir);
    const std::string cue = DG::WriteCueDisc(dir, disc, name + ".cue");
    const std::string chd = dir + "/" + name + ".chd";
    // An empty parent makes a file that stands alone, and a hunk size of 0 leaves the size to the
    // default.
    DG::MakeChd(cue, chd, parent, hunk_size);
    return chd;
  }

  static RawSector ReadAt(CDImage& image, u32 lba) { return ReadRawSectorAt(image, lba); }

  // Compares every sector the disc stores in its files.
  static void ExpectStoredSectorsEqual(CDImage& image, const DG::CueDisc& disc, u32 first_lba)
  {
    // The sectors are indexed by LBA on the disc, as the image is. Callers start at 150, because
    // the first pregap is not in the file. The reads go up in order to the last sector, so the
    // image ends up standing at the lead-out.
    for (u32 lba = first_lba; lba < disc.lead_out; lba++)
    {
      const RawSector sector = ReadAt(image, lba);
      // ASSERT leaves only this helper, at the first difference; the calling test carries on.
      ASSERT_TRUE(std::equal(sector.begin(), sector.end(), disc.sectors[lba].begin())) << "LBA " << lba;
    }
  }

  static std::unique_ptr<CDImage> Open(const std::string& path, Error* error = nullptr)
  {
    return OpenTestImage(path, false, error);
  }

  TempDir m_dir;
};

TEST_F(CDImageCHDTest, SingleDataTrackHasAnUnstoredPregap)
{
  REQUIRE_CHDMAN();
  const DG::CueDisc disc = DG::MakeCueDisc({{"game.bin", "MODE2/2352", 1000}});
  std::unique_ptr<CDImage> image = Open(MakeChd(disc, "game"));
  ASSERT_TRUE(image);

  ASSERT_EQ(image->GetTrackCount(), 1u);
  EXPECT_EQ(image->GetLBACount(), 1150u);
  const CDImage::Track& track = image->GetTrack(1);
  EXPECT_EQ(track.start_lba, 150u);
  EXPECT_EQ(track.length, 1150u);
  EXPECT_EQ(track.mode, TrackMode::Mode2Raw);
  // The low half stays 0 in this reader, whereas the CloneCD reader also stores the ADR value
  // there (0x41).
  EXPECT_EQ(track.control, 0x40);

  // Three entries: the pregap, index 1 and the lead-out.
  ASSERT_EQ(image->GetIndexCount(), 3u);
  const CDImage::Index& pregap = image->GetIndex(0);
  EXPECT_TRUE(pregap.is_pregap);
  EXPECT_EQ(pregap.start_lba_on_disc, 0u);
  EXPECT_EQ(pregap.length, 150u);
  EXPECT_EQ(pregap.file_sector_size, 0u);
  EXPECT_EQ(pregap.start_lba_in_track, -150);
  const CDImage::Index& index1 = image->GetIndex(1);
  EXPECT_EQ(index1.start_lba_on_disc, 150u);
  EXPECT_EQ(index1.length, 1000u);
  // Counted in frames from the start of the CHD and not in bytes; the audio test has 1004 and 1154
  // in this field.
  EXPECT_EQ(index1.file_offset, 0u);
  // A stored frame is 2352 bytes of sector and 96 bytes of subchannel space.
  EXPECT_EQ(index1.file_sector_size, 2448u);
  EXPECT_EQ(image->GetIndex(2).track_number, CDImage::LEAD_OUT_TRACK_NUMBER);
  EXPECT_EQ(image->GetIndex(2).start_lba_on_disc, 1150u);

  ExpectStoredSectorsEqual(*image, disc, 150);
  // The comparison above has read the last sector, LBA 1149, so the position is the lead-out.
  EXPECT_EQ(image->GetPositionOnDisc(), 1150u);
}

// A CHD whose hunks are damaged opens and reads until the first damaged hunk; the reads of its sectors fail, and the
// player is told once that the image has unreadable sectors (the log names every failed hunk).
TEST_F(CDImageCHDTest, DamagedHunksFailTheirReadsAndAreReportedOnce)
{
  REQUIRE_CHDMAN();
  const DG::CueDisc disc = DG::MakeCueDisc({{"game.bin", "MODE2/2352", 1000}});
  const std::string path = MakeChd(disc, "damaged");
  // The hunks follow the header and the map: the file's second half is hunk data only.
  const uintmax_t size = std::filesystem::file_size(path);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // Four places are hit, at 4/8, 5/8, 6/8 and 7/8 of the file; the check against size keeps the
    // last write from making the file longer.
    for (uintmax_t offset = size / 2; offset + 64 < size; offset += size / 8)
    {
      file.seekp(static_cast<std::streamoff>(offset));
      const std::string junk(64, '\x5A');
      file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
  }

  // Both recorders have to be in place before the open and the reads, or the messages they should
  // catch would be missed.
  const ScopedOSDRecorder osd;
  ScopedLogRecorder log;
  std::unique_ptr<CDImage> image = Open(path);
  ASSERT_TRUE(image);
  u32 failed = 0;
  for (u32 lba = 150; lba < disc.lead_out; lba++)
  {
    RawSector sector;
    // Seeking for every sector keeps the loop independent of where a failed read leaves the
    // position. The seek itself must succeed even into a damaged hunk.
    ASSERT_TRUE(image->Seek(lba));
    // Adds one for each read that returns false.
    failed += !image->ReadRawSector(sector.data(), nullptr);
  }
  EXPECT_GT(failed, 0u);
  const std::vector<ScopedLogRecorder::Message> lines = log.GetMessages();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const ScopedLogRecorder::Message& m) { return m.text.starts_with("chd_read("); }));
  const std::vector<ScopedOSDRecorder::Message> messages = osd.GetMessages();
  // Many sectors have failed by now, since a hunk holds several, but the player sees one message.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].key, "CHDUnreadableSectors");
  EXPECT_EQ(messages[0].text, "The disc image 'damaged.chd' has unreadable sectors.");
}

TEST_F(CDImageCHDTest, AudioTracksArePaddedSwappedAndKeepTheirStoredPregap)
{
  REQUIRE_CHDMAN();
  // 1001 frames put track 2 at frame 1004; its 150-sector pregap is stored (INDEX 00 in the file).
  const DG::CueDisc disc = DG::MakeCueDisc({{"game.bin", "MODE2/2352", 1001}, {"game.bin", "AUDIO", 200, 150}});

  // Hunks of 8 frames, 1 frame and 2 frames. The layout and the data must come out the same,
  // whatever the number of frames that share a hunk.
  for (const u32 hunk_size : {19584u, 2448u, 4896u})
  {
    SCOPED_TRACE(hunk_size);
    const std::string name = "game" + std::to_string(hunk_size);
    const std::string path = MakeChd(disc, name, {}, {}, hunk_size);
    std::unique_ptr<CDImage> image = Open(path);
    ASSERT_TRUE(image);

    ASSERT_EQ(image->GetTrackCount(), 2u);
    EXPECT_EQ(image->GetLBACount(), disc.lead_out);
    const CDImage::Track& track2 = image->GetTrack(2);
    EXPECT_EQ(track2.mode, TrackMode::Audio);
    EXPECT_EQ(track2.control, 0x00);
    // Index 1 of track 2 lies at 150 + 1001 + 150 = 1301. The padding frames exist only in the
    // file and must not move anything on the disc.
    EXPECT_EQ(track2.start_lba, disc.track_starts[1]);
    // 200 sectors are the 150 of the stored pregap and 50 of index 1.
    EXPECT_EQ(track2.length, 200u);
    EXPECT_EQ(image->GetTrackIndexPosition(2, 1), disc.track_starts[1]);

    // Here first_index points at index 1 and the pregap stands before it, the other way round from
    // the CloneCD reader.
    const CDImage::Index& pregap = image->GetIndex(track2.first_index - 1);
    EXPECT_TRUE(pregap.is_pregap);
    // Tracks begin on a multiple of four frames, so 1001 is rounded up to 1004.
    EXPECT_EQ(pregap.file_offset, 1004u);
    EXPECT_EQ(pregap.file_sector_size, 2448u);
    EXPECT_EQ(pregap.length, 150u);
    const CDImage::Index& index1 = image->GetIndex(track2.first_index);
    // 1004 + 150: index 1 follows the stored pregap.
    EXPECT_EQ(index1.file_offset, 1154u);
    EXPECT_EQ(index1.length, 50u);

    ExpectStoredSectorsEqual(*image, disc, 150);
  }

  // What the file holds: the audio bytes of every 16-bit word swapped, 8 frames to a default hunk.
  chd_file* chd = nullptr;
  // Opens the file with libchdr directly, because the image class swaps the bytes back and would
  // hide how they are stored.
  ASSERT_EQ(chd_open(m_dir.Join("game19584.chd").c_str(), CHD_OPEN_READ, nullptr, &chd), CHDERR_NONE);
  EXPECT_EQ(chd_get_header(chd)->hunkbytes, 19584u);
  std::vector<u8> hunk(19584);
  ASSERT_EQ(chd_read(chd, 1004 / 8, hunk.data()), CHDERR_NONE);
  // Frame 1004 is in hunk 1004 / 8 = 125, at place 1004 % 8 = 4, so at byte 4 * 2448 = 9792 of it.
  const u8* stored = &hunk[(1004 % 8) * 2448];
  // The pregap's first sector: 150 before index 1, which is LBA 1151.
  const DG::Sector& source = disc.sectors[disc.track_starts[1] - 150];
  for (u32 i = 0; i < 2352; i += 2)
  {
    ASSERT_EQ(stored[i], source[i + 1]) << i;
    ASSERT_EQ(stored[i + 1], source[i]) << i;
  }
  chd_close(chd);
}

TEST_F(CDImageCHDTest, BrokenFilesAreRefused)
{
  REQUIRE_CHDMAN();
  struct Case
  {
    const char* name;
    u32 hunk_size;
    u32 unit_size;
    std::string metadata; // CHT2 at index 0, or none
    std::string expected;
  };
  const std::string long_type(120, 'X');
  // Each case has a single defect, so its message is the first one the opener can reach. A PGTYPE
  // that begins with V says that the pregap is stored among the track's frames, which is why 20
  // sectors cannot fit into 16.
  const std::vector<Case> cases = {
      {"hunk", 4096, 512, {}, "Hunk size (4096) is not a multiple of 2448"},
      {"number", 19584, 2448, "TRACK:2 TYPE:MODE1 SUBTYPE:NONE FRAMES:16 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0",
       "Incorrect track number at index 0, expected 1 got 2"},
      {"fields", 19584, 2448, "TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:16",
       "Invalid track v2 metadata: 'TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:16'"},
      {"longtype", 19584, 2448,
       "TRACK:1 TYPE:" + long_type + " SUBTYPE:NONE FRAMES:16 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0",
       "Invalid track v2 metadata: 'TRACK:1 TYPE:" + long_type +
           " SUBTYPE:NONE FRAMES:16 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0'"},
      {"mode", 19584, 2448, "TRACK:1 TYPE:MODE3 SUBTYPE:NONE FRAMES:16 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0",
       "Invalid track mode: 'MODE3'"},
      {"pregap", 19584, 2448, "TRACK:1 TYPE:AUDIO SUBTYPE:NONE FRAMES:16 PREGAP:20 PGTYPE:VAUDIO PGSUB:NONE POSTGAP:0",
       "Pregap length 20 exceeds track length 16"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = m_dir.Join(std::string(c.name) + ".chd");
    // The 2 * 19584 bytes are exactly the 16 frames of 2448 bytes that the track records claim.
    DG::MakeRawChd(m_dir.path(), path, DG::Pattern(1, 2 * 19584), c.hunk_size, c.unit_size);
    // The hunk case needs no record, as it is refused for its hunk size before any track is looked
    // for.
    if (!c.metadata.empty())
      DG::AddChdMetadata(path, "CHT2", 0, c.metadata);
    Error error;
    EXPECT_FALSE(Open(path, &error));
    EXPECT_EQ(error.GetDescription(), c.expected);
  }

  // No track record at all.
  const std::string empty = m_dir.Join("empty.chd");
  DG::MakeRawChd(m_dir.path(), empty, DG::Pattern(1, 19584), 19584, 2448);
  Error error;
  EXPECT_FALSE(Open(empty, &error));
  EXPECT_EQ(error.GetDescription(), "File '" + empty + "' contains no tracks");

  // Not a CHD, and no file.
  DG::WriteFile(m_dir.Join("text.chd"), std::string_view("not a chd file, just text"));
  EXPECT_FALSE(Open(m_dir.Join("text.chd"), &error));
  EXPECT_FALSE(error.GetDescription().empty());
  EXPECT_FALSE(Open(m_dir.Join("missing.chd"), &error));
  EXPECT_NE(error.GetDescription().find("No such file"), std::string::npos) << error.GetDescription();
}

class CDImageCHDParentTest : public CDImageCHDTest
{
protected:
  // A skip in SetUp keeps the test body from running, so the tests of this fixture do without the
  // macro.
  void SetUp() override
  {
    if (!DG::HaveChdman())
      GTEST_SKIP() << "chdman is not installed (scripts/setup-deps installs mame-tools)";
    m_parent_disc = DG::MakeCueDisc({{"game.bin", "MODE2/2352", 300}});
    m_child_disc = m_parent_disc;
    for (DG::Bytes* data : {&m_child_disc.files[0].second})
      for (u32 i = 0; i < 2352 * 3; i++)
        (*data)[2352 * 40 + i] ^= 0x5A;
    // The same change in the expected sectors, where file sector 40 is LBA 190. Both loops have to
    // stay in step, or the child would be compared with data it does not hold.
    for (u32 s = 0; s < 3; s++)
      for (u32 i = 0; i < 2352; i++)
        m_child_disc.sectors[150 + 40 + s][i] ^= 0x5A;
  }

  DG::CueDisc m_parent_disc;
  DG::CueDisc m_child_disc;
};

TEST_F(CDImageCHDParentTest, ParentInTheSameFolderIsFoundWhateverTheCaseOfItsExtension)
{
  const std::string parent = MakeChd(m_parent_disc, "base");
  const std::string child = MakeChd(m_child_disc, "child", {}, parent);
  // The child was made while the parent had its first name. Finding it now shows that the search
  // goes by the digest and accepts an upper-case extension.
  std::filesystem::rename(parent, m_dir.Join("BASE.CHD"));

  ScopedLogRecorder log;
  std::unique_ptr<CDImage> image = Open(child);
  ASSERT_TRUE(image);
  ExpectStoredSectorsEqual(*image, m_child_disc, 150);
  // The size of a child includes its parent's file.
  EXPECT_EQ(image->GetSizeOnDisk(),
            static_cast<s64>(std::filesystem::file_size(child) + std::filesystem::file_size(m_dir.Join("BASE.CHD"))));
}

TEST_F(CDImageCHDParentTest, ParentInAnotherFolderIsNotFound)
{
  const std::string parent = MakeChd(m_parent_disc, "base", "parents");
  const std::string child = MakeChd(m_child_disc, "child", {}, parent);
  // Another CHD that is not its parent lies beside the child.
  MakeChd(m_child_disc, "unrelated");

  Error error;
  EXPECT_FALSE(Open(child, &error));
  EXPECT_EQ(error.GetDescription(), "Failed to find parent CHD, it must be in the same directory.");
}

TEST_F(CDImageCHDParentTest, SecondChildFindsItsParentInTheHeaderCache)
{
  const std::string parent = MakeChd(m_parent_disc, "base");
  const std::string child1 = MakeChd(m_child_disc, "child1", {}, parent);
  const std::string child2 = MakeChd(m_child_disc, "child2", {}, parent);

  ScopedLogRecorder log;
  const LOGLEVEL old_level = Log::GetLogLevel();
  // The lines about the chosen parent are logged at the verbose level. The old level is put back
  // before the first assertion, so a failure cannot leave it changed for later tests.
  Log::SetLogLevel(LOGLEVEL_VERBOSE);
  std::unique_ptr<CDImage> first = Open(child1);
  std::unique_ptr<CDImage> second = Open(child2);
  Log::SetLogLevel(old_level);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(log.Contains("Using parent CHD 'base.chd' for 'child1.chd'."));
  EXPECT_TRUE(log.Contains("Using parent CHD 'base.chd' from cache for 'child2.chd'."));
  // The line without "from cache" would mean that the folder was searched again for the second
  // child.
  EXPECT_FALSE(log.Contains("Using parent CHD 'base.chd' for 'child2.chd'."));
  ExpectStoredSectorsEqual(*second, m_child_disc, 150);
}

TEST_F(CDImageCHDParentTest, ChildrenOpenOnTwoThreadsAtOnce)
{
  const std::string parent = MakeChd(m_parent_disc, "base");
  std::vector<std::string> children;
  for (int i = 0; i < 4; i++)
    children.push_back(MakeChd(m_child_disc, "child" + std::to_string(i), {}, parent));

  std::array<bool, 2> opened = {};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < opened.size(); t++)
  {
    threads.emplace_back(
        [&, t]()
        {
          bool ok = true;
          // Thread 0 opens children 0 and 2, thread 1 opens 1 and 3, so both look for the same
          // parent at the same time but never share an image.
          for (size_t i = t; i < children.size(); i += opened.size())
          {
            std::unique_ptr<CDImage> image = CDImage::Open(children[i].c_str(), false, nullptr);
            RawSector sector{};
            // LBA 191 is one of the sectors in which the child differs from its parent. The chain
            // also stops at a failed open, so a null image is never used.
            ok = ok && image && image->Seek(150 + 41) && image->ReadRawSector(sector.data(), nullptr) &&
                 std::equal(sector.begin(), sector.end(), m_child_disc.sectors[150 + 41].begin());
          }
          // Each thread writes its own array element, which needs no lock; the results are read
          // after both threads have been joined.
          opened[t] = ok;
        });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_TRUE(opened[0]);
  EXPECT_TRUE(opened[1]);
}

// Keeps what Precache reports: the last status text, the last range and every progress value in
// order.
class RecordingProgress final : public ProgressCallback
{
public:
  void SetStatusText(const std::string_view text) override { status = text; }
  void SetProgressRange(u32 value) override { range = value; }
  void SetProgressValue(u32 value) override { values.push_back(value); }

  std::string status;
  u32 range = 0;
  std::vector<u32> values;
};

TEST_F(CDImageCHDTest, PrecacheLoadsTheFileIntoMemory)
{
  REQUIRE_CHDMAN();
  // Uncompressed, so the file is larger than one 16 MiB piece of the copy.
  const DG::CueDisc disc = DG::MakeCueDisc({{"game.bin", "MODE2/2352", 7300}});
  const std::string cue = DG::WriteCueDisc(m_dir.path(), disc);
  const std::string path = m_dir.Join("game.chd");
  // The last argument switches compression off. 7300 frames of 2448 bytes are 17,870,400 bytes,
  // just over the 16,777,216 of one piece, so the copy takes two.
  DG::MakeChd(cue, path, {}, 0, false);
  const u64 size = std::filesystem::file_size(path);
  ASSERT_GT(size, 0x1000000u);

  std::unique_ptr<CDImage> image = Open(path);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetSizeOnDisk(), static_cast<s64>(size));
  EXPECT_FALSE(image->IsPrecached());

  RecordingProgress progress;
  EXPECT_EQ(image->Precache(&progress), CDImage::PrecacheResult::Success);
  EXPECT_TRUE(image->IsPrecached());
  EXPECT_EQ(progress.status, "Precaching game.chd...");
  EXPECT_EQ(progress.range, 100u);
  // One report after the first piece; none for the last.
  ASSERT_EQ(progress.values.size(), 1u);
  // 0x1000000 * 100 is 1,677,721,600 and still fits 32 bits; divided by the size, it comes to 93
  // percent.
  EXPECT_EQ(progress.values[0], static_cast<u32>(0x1000000u * 100 / size));

  // The file's contents are gone; reads come from the copy.
  {
    // Opening for reading as well as writing keeps the stream from emptying the file. It is
    // overwritten in place, so a handle still open on it would see the zeros.
    std::ofstream wipe(path, std::ios::binary | std::ios::in | std::ios::out);
    const std::vector<char> zeros(size, 0);
    wipe.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  // The first two sectors, one from the middle and the last: 150 + 7300 - 1 = 7449.
  for (const u32 lba : {150u, 151u, 4000u, 7449u})
  {
    const RawSector sector = ReadAt(*image, lba);
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), disc.sectors[lba].begin())) << lba;
  }

  RecordingProgress again;
  // A second call succeeds at once and reports nothing, because the copy is already there.
  EXPECT_EQ(image->Precache(&again), CDImage::PrecacheResult::Success);
  EXPECT_TRUE(again.status.empty());
  EXPECT_TRUE(again.values.empty());
}

// Offsets in a version 5 header (all numbers big-endian).
constexpr size_t V5_LOGICAL_BYTES = 32;
constexpr size_t V5_MAP_OFFSET = 40;
constexpr size_t V5_META_OFFSET = 48;
// Both digests are 20 bytes long, so the file's own runs from 84 to 103 and the parent's follows
// directly. A parent digest of zeros means that the file has no parent.
constexpr size_t V5_SHA1 = 84;
constexpr size_t V5_PARENT_SHA1 = 104;

void PatchFile(const std::string& path, size_t offset, const DG::Bytes& bytes)
{
  // Opened for reading and writing, so the rest of the file stays as it is. The bytes replace what
  // was there and nothing moves.
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

DG::Bytes ReadBytes(const std::string& path, size_t offset, size_t size)
{
  // Reads the whole file and cuts out a piece, so offset + size must not go past its end.
  const DG::Bytes all = DG::ReadFile(path);
  return DG::Bytes(all.begin() + static_cast<std::ptrdiff_t>(offset),
                   all.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

DG::Bytes BE64(u64 value)
{
  DG::Bytes out(8);
  for (int i = 0; i < 8; i++)
    out[i] = static_cast<u8>(value >> (56 - 8 * i));
  return out;
}

// A file that names itself as its parent, copies of it, two files that name each other, a file with no digest of its
// own: none is anyone's parent, and the search ends at once, opening each file at most once.
TEST_F(CDImageCHDParentTest, NoFileIsItsOwnParentAndTheSearchEnds)
{
  const std::string self = MakeChd(m_parent_disc, "self");
  // The file's own digest becomes its parent digest. The copies made next carry the same pair, so
  // each of them also looks like the parent of all the others.
  PatchFile(self, V5_PARENT_SHA1, ReadBytes(self, V5_SHA1, 20));
  for (int i = 0; i < 3; i++)
    std::filesystem::copy_file(self, m_dir.Join("copy" + std::to_string(i) + ".chd"));

  // a names b as its parent and b names a.
  DG::CueDisc other = m_parent_disc;
  for (u32 i = 0; i < 2352; i++)
    other.files[0].second[2352 * 10 + i] ^= 0x33;
  const std::string a = MakeChd(m_child_disc, "a");
  const std::string b = MakeChd(other, "b");
  const DG::Bytes a_sha1 = ReadBytes(a, V5_SHA1, 20);
  PatchFile(a, V5_PARENT_SHA1, ReadBytes(b, V5_SHA1, 20));
  PatchFile(b, V5_PARENT_SHA1, a_sha1);

  // A file without a digest of its own used to match every child.
  const std::string blank = MakeChd(m_parent_disc, "blank");
  PatchFile(blank, V5_SHA1, DG::Bytes(20, 0));
  const std::string orphan = MakeChd(m_child_disc, "orphan");
  // Asks for a digest that no file in the folder has, so the search has to pass over all of them,
  // including the blank one.
  PatchFile(orphan, V5_PARENT_SHA1, DG::Bytes(20, 0x77));

  for (const std::string& path : {self, m_dir.Join("copy1.chd"), a, b, orphan})
  {
    SCOPED_TRACE(path);
    const auto started = std::chrono::steady_clock::now();
    Error error;
    EXPECT_FALSE(Open(path, &error));
    EXPECT_EQ(error.GetDescription(), "Failed to find parent CHD, it must be in the same directory.");
    // A search that went round in circles would show up here as a failed time limit, provided that
    // it ends at all.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  }

  // The file without a digest still opens on its own.
  EXPECT_TRUE(Open(blank));
}

// The header's sizes are checked against the file before libchdr sees them, also after a good CHD was opened in the
// same process.
TEST_F(CDImageCHDTest, HeaderSizesPastTheFileAreRefused)
{
  REQUIRE_CHDMAN();
  const DG::CueDisc disc = DG::MakeCueDisc({{"game.bin", "MODE2/2352", 300}});
  const std::string good = MakeChd(disc, "good");
  // Opened once and closed again at once; the file then serves as the undamaged source for each
  // case.
  ASSERT_TRUE(Open(good));
  const u64 size = std::filesystem::file_size(good);
  const DG::Bytes map_offset = ReadBytes(good, V5_MAP_OFFSET, 8);
  u64 map = 0;
  for (const u8 byte : map_offset)
    map = (map << 8) | byte;

  u64 meta = 0;
  for (const u8 byte : ReadBytes(good, V5_META_OFFSET, 8))
    meta = (meta << 8) | byte;
  // The header lists four codecs of four bytes each from offset 16, which puts the second slot at
  // 20.
  const DG::Bytes first_codec = ReadBytes(good, 16, 4);
  u32 codec = 0;
  for (const u8 byte : first_codec)
    codec = (codec << 8) | byte;

  const struct
  {
    const char* name;
    size_t offset;
    DG::Bytes bytes;
    std::string expected;
  } cases[] = {
      // The first metadata entry names itself as the next: libchdr would follow the loop forever.
      {"metadata_loop", static_cast<size_t>(meta) + 8, BE64(meta),
       fmt::format("The CHD's metadata is damaged (entry 1025 at offset {})", meta)},
      // The first codec again in the second slot.
      {"codec_twice", 20, first_codec, fmt::format("The CHD's header names codec {:08X} twice", codec)},
      {"map_far", V5_MAP_OFFSET, BE64(size + (1ull << 30)),
       "The CHD's map offset " + std::to_string(size + (1ull << 30)) + " lies outside the file (" +
           std::to_string(size) + " bytes)"},
      {"map_in_header", V5_MAP_OFFSET, BE64(16),
       "The CHD's map offset 16 lies outside the file (" + std::to_string(size) + " bytes)"},
      {"map_length",
       static_cast<size_t>(map),
       {0x7F, 0xFF, 0xFF, 0xFF},
       "The CHD's map of " + std::to_string(16ull + 0x7FFFFFFFull) + " bytes runs past the end of the file (" +
           std::to_string(size) + " bytes)"},
      // Sixteen codes of two bits each: four times what a prefix code of 8-bit look-ups holds.
      {"map_tree",
       static_cast<size_t>(map) + 16,
       {0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22},
       "The CHD's map is damaged (its code table is not a valid Huffman tree)"},
      {"metadata", V5_META_OFFSET, BE64(size + 1),
       "The CHD's metadata offset " + std::to_string(size + 1) + " lies past the end of the file (" +
           std::to_string(size) + " bytes)"},
      {"logical", V5_LOGICAL_BYTES, BE64(1ull << 40),
       "The CHD claims " + std::to_string((1ull << 40) / 19584 + 1) + " hunks, more than a disc holds"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = m_dir.Join(std::string(c.name) + ".chd");
    // Each case patches a fresh copy, so just one field is wrong at a time and its own message
    // must appear.
    std::filesystem::copy_file(good, path);
    PatchFile(path, c.offset, c.bytes);
    Error error;
    EXPECT_FALSE(Open(path, &error));
    EXPECT_EQ(error.GetDescription(), c.expected);
  }
}

} // namespace
