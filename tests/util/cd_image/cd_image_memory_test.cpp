/*
 * These tests check that CreateMemoryImage copies an image's stored sectors into RAM and that the
 * copy reads like its source. Sources are a cooked ISO, a cue sheet, and two test images that can
 * fail or claim more than they hold. The copy keeps its sectors in consecutive slots, so an
 * index's file offset becomes a slot number. Other tests cover which Q data the copy returns, how
 * a failed read is reported, and the limit on the claimed size.
 */
#include "common/progress_callback.h"

#include "util/cd_image/cd_image.h"

#include "support/disc_generator.h"
#include "support/log_recorder.h"
#include "support/raw_disc_image.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace
{

namespace DG = DiscGenerator;
using RawSector = std::array<u8, CDImage::RAW_SECTOR_SIZE>;

// Keeps status texts and errors in order, so a test can compare the exact messages. Status texts
// are also passed on to the base class.
class RecordingProgress final : public ProgressCallback
{
public:
  void SetStatusText(std::string_view text) override
  {
    texts.emplace_back(text);
    ProgressCallback::SetStatusText(text);
  }
  void ModalError(std::string_view message) override { errors.emplace_back(message); }

  std::vector<std::string> texts;
  std::vector<std::string> errors;
};

// Seeks before each read, so the result does not depend on where either image was positioned.
// Mismatches are recorded and the loop goes on, but a failed read ends it.
void ExpectSameSectors(CDImage& a, CDImage& b, u32 first, u32 count)
{
  for (u32 lba = first; lba < first + count; lba++)
  {
    RawSector sa, sb;
    CDImage::SubChannelQ qa, qb;
    ASSERT_TRUE(a.Seek(lba) && a.ReadRawSector(sa.data(), &qa)) << lba;
    ASSERT_TRUE(b.Seek(lba) && b.ReadRawSector(sb.data(), &qb)) << lba;
    EXPECT_EQ(sa, sb) << lba;
    EXPECT_EQ(qa, qb) << lba;
  }
}

TEST(CDImageMemory, BinImageOfMode1SectorsCopiesItsPregapToo)
{
  TempDir dir;
  // 170 * 2048 is 348160 bytes, which is 148 raw sectors and 64 bytes over, so the file cannot be
  // taken for raw sectors.
  constexpr u32 N = 170;
  const std::string path = dir.Join("disc.iso");
  DG::WriteFile(path, DG::Pattern(9, N * 2048));
  std::unique_ptr<CDImage> bin = CDImage::Open(path.c_str(), false, nullptr);
  ASSERT_TRUE(bin);

  RecordingProgress progress;
  std::unique_ptr<CDImage> memory = CDImage::CreateMemoryImage(bin.get(), &progress);
  ASSERT_TRUE(memory);
  EXPECT_TRUE(memory->IsPrecached());
  EXPECT_FALSE(bin->IsPrecached());
  // The 320 sectors are the 150 of the pregap and the 170 of the track: this pregap is copied like
  // stored data.
  EXPECT_EQ(progress.texts,
            (std::vector<std::string>{"Allocating memory for 320 sectors...", "Preloading CD image to RAM..."}));
  EXPECT_EQ(progress.GetProgressRange(), N + 150);

  // Slots in index order: the pregap's 150, then track 1's N.
  EXPECT_EQ(memory->GetIndex(0).file_offset, 0u);
  // The offset counts slots, not bytes: track 1 begins after the pregap's 150.
  EXPECT_EQ(memory->GetIndex(1).file_offset, 150u);
  EXPECT_EQ(memory->GetIndex(1).file_sector_size, 2048u);
  EXPECT_EQ(memory->GetIndex(2).file_offset, 0u); // the lead-out keeps its values
  EXPECT_EQ(memory->GetPath(), path);
  EXPECT_EQ(memory->GetLBACount(), N);
  EXPECT_EQ(memory->GetTrackCount(), 1u);
  EXPECT_EQ(memory->GetPositionOnDisc(), 150u);

  // The range ends two sectors beyond the track, so reads in the lead-out are compared as well.
  ExpectSameSectors(*bin, *memory, 0, 150 + N + 2);
}

TEST(CDImageMemory, ImpliedPregapsCopyNoSlots)
{
  TempDir dir;
  const DG::CueDisc disc = DG::MakeCueDisc({{"game.bin", "MODE2/2352", 20}, {"game.bin", "AUDIO", 10}});
  std::unique_ptr<CDImage> cue = CDImage::Open(DG::WriteCueDisc(dir.path(), disc).c_str(), false, nullptr);
  ASSERT_TRUE(cue);

  RecordingProgress progress;
  std::unique_ptr<CDImage> memory = CDImage::CreateMemoryImage(cue.get(), &progress);
  ASSERT_TRUE(memory);
  // Only the 20 and 10 sectors held in the file are counted. The implied pregaps have a sector
  // size of 0 and take up no slots.
  EXPECT_EQ(progress.texts.front(), "Allocating memory for 30 sectors...");
  EXPECT_EQ(memory->GetIndex(0).file_sector_size, 0u);
  EXPECT_EQ(memory->GetIndex(1).file_offset, 0u);
  // Index 3 is track 2's index 1. It follows track 1's 20 slots directly, although a pregap lies
  // between them on the disc.
  EXPECT_EQ(memory->GetIndex(3).file_offset, 20u);

  // The loop reads from LBA 0 without further seeks, so the implied pregaps, which the copy does
  // not store, have to be generated on the way.
  ASSERT_TRUE(memory->Seek(0));
  for (u32 lba = 0; lba < disc.sectors.size(); lba++)
  {
    RawSector sector;
    CDImage::SubChannelQ q;
    ASSERT_TRUE(memory->ReadRawSector(sector.data(), &q)) << lba;
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), disc.sectors[lba].begin())) << lba;
    EXPECT_EQ(q.data, disc.q[lba]) << lba;
  }
}

TEST(CDImageMemory, QOfTheSourcesOwnSubcodeIsNotCarriedOver)
{
  TempDir dir;
  std::vector<std::array<u8, 2352>> sectors(5);
  RawDiscImage source(sectors, dir.Join("raw.bin"));
  source.own_subcode = true;

  CDImage::SubChannelQ q;
  ASSERT_TRUE(source.Seek(151) && source.ReadRawSector(nullptr, &q));
  // First make sure that the source really returns its own Q, otherwise the comparison with the
  // copy would prove nothing.
  EXPECT_EQ(q.data[6], 0x5A);

  std::unique_ptr<CDImage> memory = CDImage::CreateMemoryImage(&source, nullptr);
  ASSERT_TRUE(memory);
  ASSERT_TRUE(memory->Seek(151) && memory->ReadRawSector(nullptr, &q));
  // The copy generates a standard frame instead: data control, track 1, index 1, one sector into
  // the track, absolute LBA 151.
  EXPECT_EQ(q.data, DG::MakeQ(0x40, 1, 1, 1, 151));
  EXPECT_FALSE(memory->HasNonStandardSubchannel());

  // A replacement file beside the source's path is loaded.
  const DG::SubQ odd = DG::MakeQ(0x41, 9, 9, 9, 9);
  // The entry's key 00:02:01 is a time on the disc: 2 seconds of 75 sectors plus 1 is LBA 151. The
  // frame's odd track and position values cannot be mistaken for generated ones.
  DG::WriteFile(dir.Join("raw.lsd"), DG::MakeLSD({{{0x00, 0x02, 0x01}, odd}}));
  // The copy is made again because the first one was created before the replacement file existed.
  memory = CDImage::CreateMemoryImage(&source, nullptr);
  ASSERT_TRUE(memory);
  EXPECT_TRUE(memory->HasNonStandardSubchannel());
  ASSERT_TRUE(memory->Seek(151) && memory->ReadRawSector(nullptr, &q));
  EXPECT_EQ(q.data, odd);
}

TEST(CDImageMemory, AFailedSourceReadGivesNone)
{
  std::vector<std::array<u8, 2352>> sectors(5);
  RawDiscImage source(sectors);
  source.SetFailing(153, true);
  ScopedLogRecorder log;
  EXPECT_FALSE(CDImage::CreateMemoryImage(&source, nullptr));
  // The message counts from the start of the index: 153 - 150 = 3.
  EXPECT_TRUE(log.Contains("Failed to read LBA 3 in index 1"));
}

// An image whose table claims far more stored sectors than it can give, as a damaged descriptor does.
class ClaimingImage final : public CDImage
{
public:
  // The table describes one track of claimed sectors from LBA 150, with no pregap index. Only the
  // first held sectors can be read.
  ClaimingImage(u32 claimed, u32 held) : m_held(held)
  {
    m_filename = "claims.bin";
    m_lba_count = PREGAP_SECTOR_COUNT + claimed;
    Index index1;
    index1.file_sector_size = RAW_SECTOR_SIZE;
    index1.start_lba_on_disc = PREGAP_SECTOR_COUNT;
    index1.track_number = 1;
    index1.index_number = 1;
    index1.length = claimed;
    index1.mode = TrackMode::Mode2Raw;
    index1.control = 0x40;
    m_indices.push_back(index1);
    m_tracks.push_back(Track{1, PREGAP_SECTOR_COUNT, 0, claimed, TrackMode::Mode2Raw, SubcodeLayout::None, 0x40});
    AddLeadOutIndex();
  }

  bool ReadSectorFromIndex(void* buffer, const Index&, LBA lba_in_index) override
  {
    // Failed reads are counted too, so a copy that stops at the first missing sector makes held +
    // 1 calls.
    reads++;
    if (lba_in_index >= m_held)
      return false;
    // The sector is filled with the low byte of its number, so a reader can tell neighbouring
    // sectors apart.
    std::memset(buffer, static_cast<int>(lba_in_index & 0xFF), RAW_SECTOR_SIZE);
    return true;
  }

  u32 reads = 0;

private:
  u32 m_held;
};

TEST(CDImageMemory, ACopyIsSizedByWhatTheImageHolds)
{
  // More than a disc can hold: refused before anything is read or allocated.
  {
    ClaimingImage source(500000, 10);
    RecordingProgress progress;
    EXPECT_FALSE(CDImage::CreateMemoryImage(&source, &progress));
    // The count shows that the refusal rests on the table alone.
    EXPECT_EQ(source.reads, 0u);
    ASSERT_EQ(progress.errors.size(), 1u);
    EXPECT_EQ(progress.errors[0], "The image claims 500000 stored sectors, more than a disc holds (450000)");
  }

  // A claim a disc could hold, of which only ten sectors exist: the copy stops at the first missing sector.
  {
    // 400000 is below the limit of 450000, so this claim passes the first check and copying
    // begins.
    ClaimingImage source(400000, 10);
    ScopedLogRecorder log;
    EXPECT_FALSE(CDImage::CreateMemoryImage(&source, nullptr));
    // Ten reads succeed and the eleventh fails. The log names index 0 because that is the entry's
    // place in the list, although its index number is 1.
    EXPECT_EQ(source.reads, 11u);
    EXPECT_TRUE(log.Contains("Failed to read LBA 10 in index 0"));
  }

  // A copy larger than one piece of memory reads back every sector, across the pieces.
  {
    ClaimingImage source(4000, 4000);
    std::unique_ptr<CDImage> memory = CDImage::CreateMemoryImage(&source, nullptr);
    ASSERT_TRUE(memory);
    // The sectors on either side of 1792 and 3584 are read as well as the first and the last.
    // Around 1792 the expected bytes are 255, 0 and 1, so a copy shifted by one sector would show.
    for (const u32 lba : {0u, 1791u, 1792u, 1793u, 3583u, 3584u, 3999u})
    {
      RawSector sector;
      ASSERT_TRUE(memory->Seek(150 + lba) && memory->ReadRawSector(sector.data(), nullptr)) << lba;
      EXPECT_EQ(sector[100], static_cast<u8>(lba & 0xFF)) << lba;
    }
  }
}

} // namespace
