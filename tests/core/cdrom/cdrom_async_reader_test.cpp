/*
 * Runs the sector reader against generated discs whose sectors all differ and checks what it
 * delivers. Each read has the same order: queue an LBA, wait for completion, then look at the
 * front sector's LBA, data and Q. The parameterised tests repeat this without a thread and with
 * rings of several sizes. The standalone tests close the image's gate to hold reads back, which
 * shows whether a sector was already buffered or had to be read.
 */
#include "core/cdrom/cdrom_async_reader.h"

#include "support/disc_generator.h"
#include "support/log_recorder.h"
#include "support/raw_disc_image.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace
{

namespace DG = DiscGenerator;
using RawSector = std::array<u8, CDImage::RAW_SECTOR_SIZE>;

constexpr u32 N = 300;
// LBA of the first generated sector; lower LBAs are the pregap. LBA 170 is therefore
// m_sectors[20].
constexpr u32 FIRST = 150;

std::vector<RawSector> MakeSectors(u32 count)
{
  std::vector<RawSector> sectors;
  for (u32 i = 0; i < count; i++)
  {
    // Address and payload both depend on i, so a sector delivered in place of another fails the
    // comparison.
    const DG::Sector s = DG::Mode2Form1Sector(FIRST + i, DG::Pattern(i, 2048).data());
    sectors.push_back(s);
  }
  return sectors;
}

// Runs a call that must not block on the image's gate; a reader that wrongly seeks would hang it.
template<typename F>
auto WithoutBlocking(RawDiscImage& image, F&& call)
{
  // A second thread makes the call, so that this one can time out and still open the gate.
  auto future = std::async(std::launch::async, std::forward<F>(call));
  const bool ready = future.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Must come before get(): if the call is stuck on the gate, get() would never return. The result
  // was taken first, so a late finish still counts as blocked.
  image.SetGate(true);
  EXPECT_TRUE(ready) << "blocked on a read that should not happen";
  return future.get();
}

// The parameter is the number of readahead slots; 0 leaves the thread off, and reads are
// synchronous.
class CDROMAsyncReaderTest : public ::testing::TestWithParam<u32>
{
protected:
  void SetUp() override
  {
    m_sectors = MakeSectors(N);
    auto image = std::make_unique<RawDiscImage>(m_sectors);
    // Taken before the move, since the tests still steer the image after the reader owns it.
    m_image = image.get();
    if (GetParam() > 0)
      m_reader.StartThread(GetParam());
    m_reader.SetMedia(std::move(image));
  }

  // Needs an LBA from FIRST to FIRST + N - 1, as lba - FIRST is unsigned and indexes m_sectors.
  // For LBA 157 it expects m_sectors[7] and a Q with relative position 7 and absolute position
  // 157.
  void ExpectFront(u32 lba)
  {
    EXPECT_EQ(m_reader.GetBufferedSectorLBA(), lba);
    EXPECT_EQ(m_reader.GetSectorBuffer(), m_sectors[lba - FIRST]) << lba;
    EXPECT_EQ(m_reader.GetSectorSubQ().data, DG::MakeQ(0x40, 1, 1, lba - FIRST, lba)) << lba;
  }

  std::vector<RawSector> m_sectors;
  // Owned by m_reader, and valid only while that image is its media.
  RawDiscImage* m_image = nullptr;
  CDROMAsyncReader m_reader;
};

TEST_P(CDROMAsyncReaderTest, SequentialReadDeliversEverySectorInOrder)
{
  EXPECT_EQ(m_reader.IsUsingThread(), GetParam() > 0);
  EXPECT_EQ(m_reader.GetReadaheadCount(), GetParam());
  // 300 sectors through at most 8 slots, so each slot has to be reused many times.
  for (u32 lba = FIRST; lba < FIRST + N; lba++)
  {
    m_reader.QueueReadSector(lba);
    ASSERT_TRUE(m_reader.WaitForReadToComplete()) << lba;
    ExpectFront(lba);
  }
}

TEST_P(CDROMAsyncReaderTest, SeekBeyondTheLeadOutFailsOnceAndTheNextQueueRecovers)
{
  m_reader.QueueReadSector(FIRST + N + CDImage::LEAD_OUT_SECTOR_COUNT + 10);
  EXPECT_FALSE(m_reader.WaitForReadToComplete());
  // Nothing is reset in between: queueing a valid LBA has to be enough to clear the failure.
  m_reader.QueueReadSector(FIRST + 7);
  ASSERT_TRUE(m_reader.WaitForReadToComplete());
  ExpectFront(FIRST + 7);
}

TEST_P(CDROMAsyncReaderTest, UncachedReadLeavesTheRingAlone)
{
  m_reader.QueueReadSector(FIRST + 20);
  ASSERT_TRUE(m_reader.WaitForReadToComplete());

  RawSector data;
  CDImage::SubChannelQ q;
  ASSERT_TRUE(m_reader.ReadSectorUncached(FIRST + 100, &q, &data));
  EXPECT_EQ(data, m_sectors[100]);
  EXPECT_EQ(q.data, DG::MakeQ(0x40, 1, 1, 100, FIRST + 100));
  // Q alone, in the pregap.
  ASSERT_TRUE(m_reader.ReadSectorUncached(3, &q, nullptr));
  // In the pregap the index is 0 and the relative position counts down to the track: 149 - 3 =
  // 146.
  EXPECT_EQ(q.data, DG::MakeQ(0x40, 1, 0, 146, 3));

  // Nothing new was queued, so this still reports the read of FIRST + 20.
  EXPECT_TRUE(m_reader.WaitForReadToComplete());
  ExpectFront(FIRST + 20);
  // The uncached reads went to other places on the disc; the sectors that follow must still arrive
  // in order, with none skipped or taken from there.
  for (u32 lba = FIRST + 21; lba < FIRST + 40; lba++)
  {
    m_reader.QueueReadSector(lba);
    ASSERT_TRUE(m_reader.WaitForReadToComplete());
    ExpectFront(lba);
  }
  EXPECT_FALSE(m_reader.ReadSectorUncached(FIRST + N + 7000, &q, nullptr));
}

TEST_P(CDROMAsyncReaderTest, AFailedReadIsDeliveredAndRetried)
{
  m_image->SetFailing(FIRST + 5, true);
  m_reader.QueueReadSector(FIRST + 5);
  EXPECT_FALSE(m_reader.WaitForReadToComplete());
  // A failed read still becomes the front, so the caller can tell which LBA failed.
  EXPECT_EQ(m_reader.GetBufferedSectorLBA(), FIRST + 5);
  m_image->SetFailing(FIRST + 5, false);
  m_reader.QueueReadSector(FIRST + 6);
  ASSERT_TRUE(m_reader.WaitForReadToComplete());
  ExpectFront(FIRST + 6);
}

TEST_P(CDROMAsyncReaderTest, MediaChanges)
{
  m_reader.QueueReadSector(FIRST);
  ASSERT_TRUE(m_reader.WaitForReadToComplete());

  // Starts at the same LBA with the same generated contents, so one byte per sector is flipped
  // below. Without that, a sector left over from the first disc would pass as the new one.
  std::vector<RawSector> other = MakeSectors(20);
  for (RawSector& s : other)
    s[100] ^= 0xFF;
  m_reader.SetMedia(std::make_unique<RawDiscImage>(other));
  // The reader has replaced that image, so the pointer must not be used again.
  m_image = nullptr;
  m_reader.QueueReadSector(FIRST + 1);
  ASSERT_TRUE(m_reader.WaitForReadToComplete());
  EXPECT_EQ(m_reader.GetSectorBuffer(), other[1]);

  std::unique_ptr<CDImage> removed = m_reader.RemoveMedia();
  EXPECT_TRUE(removed);
  EXPECT_FALSE(m_reader.HasMedia());
  m_reader.QueueReadSector(FIRST);
  // With no media the wait has to return false, not hang.
  EXPECT_FALSE(m_reader.WaitForReadToComplete());
}

// Covers no thread, the smallest ring, and two larger ones. The names become "Synchronous",
// "Readahead1" and so on, as test names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Slots, CDROMAsyncReaderTest, ::testing::Values(0u, 1u, 2u, 8u),
                         [](const ::testing::TestParamInfo<u32>& info) {
                           return info.param ? "Readahead" + std::to_string(info.param) : std::string("Synchronous");
                         });

TEST(CDROMAsyncReader, TheFrontLBAAndTheNextOneNeedNoSeek)
{
  CDROMAsyncReader reader;
  const std::vector<RawSector> sectors = MakeSectors(40);
  auto owned = std::make_unique<RawDiscImage>(sectors);
  RawDiscImage& image = *owned;
  reader.StartThread(8);
  reader.SetMedia(std::move(owned));
  reader.QueueReadSector(FIRST);
  ASSERT_TRUE(reader.WaitForReadToComplete());
  // Without this the gate could close before FIRST + 1 was buffered, and the second half would
  // fail by chance.
  reader.WaitForIdle(); // the ring is full

  // With reads held back, only buffered sectors can be delivered.
  image.SetGate(false);
  reader.QueueReadSector(FIRST);
  EXPECT_TRUE(WithoutBlocking(image, [&reader] { return reader.WaitForReadToComplete(); }));
  EXPECT_EQ(reader.GetBufferedSectorLBA(), FIRST);

  // WithoutBlocking opened the gate on its way out, so it has to be closed again.
  image.SetGate(false);
  reader.QueueReadSector(FIRST + 1);
  EXPECT_TRUE(WithoutBlocking(image, [&reader] { return reader.WaitForReadToComplete(); }));
  EXPECT_EQ(reader.GetBufferedSectorLBA(), FIRST + 1);
  EXPECT_EQ(reader.GetSectorBuffer(), sectors[1]);
}

TEST(CDROMAsyncReader, OneSlotTakesTheSeekPathForEverySector)
{
  CDROMAsyncReader reader;
  const std::vector<RawSector> sectors = MakeSectors(40);
  auto owned = std::make_unique<RawDiscImage>(sectors);
  RawDiscImage& image = *owned;
  reader.StartThread(1);
  reader.SetMedia(std::move(owned));
  for (u32 lba = FIRST; lba < FIRST + 5; lba++)
  {
    // From the second pass on, this LBA is already at the front, delivered at the end of the pass
    // before.
    reader.QueueReadSector(lba);
    ASSERT_TRUE(reader.WaitForReadToComplete());
    // No read may be in flight when the gate closes.
    reader.WaitForIdle();

    // The next sector is never buffered: the ring is emptied and the sector read only once the gate opens.
    image.SetGate(false);
    reader.QueueReadSector(lba + 1);
    auto waiting = std::async(std::launch::async, [&reader] { return reader.WaitForReadToComplete(); });
    // The timeout shows that the sector was not at hand; get() below shows that opening the gate
    // was all it waited for.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << lba;
    image.SetGate(true);
    EXPECT_TRUE(waiting.get());
    EXPECT_EQ(reader.GetBufferedSectorLBA(), lba + 1);
  }
}

TEST(CDROMAsyncReader, PrecacheSwapsInAMemoryImageAtTheSameLBA)
{
  TempDir dir;
  constexpr u32 SECTORS = 160; // the pregap re-reads the first 150 file sectors: fewer would fail the copy
  const std::string path = dir.Join("disc.iso");
  DG::WriteFile(path, DG::Pattern(5, SECTORS * 2048));

  for (const u32 slots : {0u, 8u})
  {
    CDROMAsyncReader reader;
    // No media yet, so there is nothing to copy.
    EXPECT_FALSE(reader.Precache(nullptr));
    if (slots)
      reader.StartThread(slots);
    reader.SetMedia(CDImage::Open(path.c_str(), false, nullptr));
    ASSERT_TRUE(reader.HasMedia());
    reader.QueueReadSector(FIRST + 3);
    ASSERT_TRUE(reader.WaitForReadToComplete());
    // The thread must have stopped reading ahead, or the position taken below would still be
    // moving.
    reader.WaitForIdle();
    const CDImage* bin = reader.GetMedia();
    const CDImage::LBA position = bin->GetPositionOnDisc();

    ASSERT_TRUE(reader.Precache(nullptr));
    CDImage* memory = reader.GetMedia();
    ASSERT_NE(memory, bin);
    EXPECT_TRUE(memory->IsPrecached());
    // Reading ahead carries on from the image's position, so the copy has to stand where the file
    // image stood.
    EXPECT_EQ(memory->GetPositionOnDisc(), position);
    // N + 150 slots: the pregap's stored sectors, then the track's.
    EXPECT_EQ(memory->GetIndex(1).file_offset, 150u);
    EXPECT_EQ(memory->GetIndex(1).length, SECTORS);

    // A separate image of the same file, as the reader no longer uses its own. Steps of 7 from LBA
    // 0 to 308 sample both the pregap and the track.
    std::unique_ptr<CDImage> reference = CDImage::Open(path.c_str(), false, nullptr);
    for (u32 lba = 0; lba < FIRST + SECTORS; lba += 7)
    {
      RawSector from_reader, expected;
      ASSERT_TRUE(reader.ReadSectorUncached(lba, nullptr, &from_reader));
      ASSERT_TRUE(reference->Seek(lba) && reference->ReadRawSector(expected.data(), nullptr));
      EXPECT_EQ(from_reader, expected) << lba;
    }

    // Already in memory: kept as it is.
    ASSERT_TRUE(reader.Precache(nullptr));
    EXPECT_EQ(reader.GetMedia(), memory);
    reader.QueueReadSector(FIRST + 4);
    ASSERT_TRUE(reader.WaitForReadToComplete());
    EXPECT_EQ(reader.GetBufferedSectorLBA(), FIRST + 4);
  }
}

TEST(CDROMAsyncReader, ThreadStartAndStop)
{
  CDROMAsyncReader reader;
  // Has to exist before StartThread, whose message it records.
  ScopedLogRecorder log;
  reader.StartThread(4);
  EXPECT_TRUE(log.Contains("Read thread started with readahead of 4 sectors"));
  EXPECT_TRUE(reader.IsUsingThread());
  // Starting again while the thread runs changes the readahead from 4 to 2.
  reader.StartThread(2);
  EXPECT_EQ(reader.GetReadaheadCount(), 2u);
  reader.StopThread();
  EXPECT_FALSE(reader.IsUsingThread());
  EXPECT_EQ(reader.GetReadaheadCount(), 0u);
  EXPECT_EQ(reader.GetBufferedSectorLBA(), 0u);
}

} // namespace
