/*
 * Checks the CD-ROM debug helpers: the map from disc sectors to file names, the line that names
 * the file under the head, and the text of the debug window. The fixture builds a small ISO 9660
 * tree for each test, wraps it into raw sectors and inserts it, and the tests move the head with
 * real Setloc and SeekL commands. Map, window and drive all belong to one global CDROM, so the
 * order of insertion, ShowCurrentFile and CreateFileMap decides what a test sees.
 */
#include "util/cd_image/iso_reader.h"

#include "core/cdrom/cdrom.h"
#include "core/cdrom/cdrom_harness.h"

#include "support/disc_generator.h"
#include "support/imgui_frame.h"
#include "support/raw_disc_image.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace
{

namespace DG = DiscGenerator;
using namespace CDROMTest;

// In 2048-byte sectors these files take 1, 635, 1 and 3: 1300000 / 2048 is 634.8 and 5000 / 2048
// is 2.4, both rounded up. The tests below rely on those counts, so a new size or entry changes
// their expected numbers.
std::vector<DG::IsoFile> TreeFiles()
{
  return {
      {"ONE.BIN", DG::Pattern(1, 1)},
      {"BIG.BIN", DG::Pattern(2, 1300000)},
      {"DIR/NAME.TXT", DG::Pattern(3, 100)},
      {"DIR/SUB/DEEP.BIN", DG::Pattern(4, 5000)},
  };
}

std::vector<std::array<u8, 2352>> ToSectors(const DG::Bytes& iso)
{
  std::vector<std::array<u8, 2352>> out;
  for (const DG::Sector& s : DG::WrapMode2Form1(iso))
    out.push_back(s);
  return out;
}

class CDROMDebugTest : public Harness
{
protected:
  void SetUp() override
  {
    Harness::SetUp();
    // GTEST_SKIP returns from SetUp and gtest then leaves out the test body, so no test runs with
    // an empty m_iso.
    if (!DG::HaveXorriso())
      GTEST_SKIP() << "xorriso is not installed";
    m_iso = DG::MakeIsoTree(m_dir.path(), TreeFiles());
  }

  // The track runs on for ten sectors past the file system.
  std::unique_ptr<RawDiscImage> MakeDisc(DG::Bytes iso)
  {
    // iso is a copy, so m_iso keeps its size. The added bytes are zeros outside every file, which
    // gives the position after the last map entry a real sector to seek to.
    iso.resize(iso.size() + 10 * 2048);
    return std::make_unique<RawDiscImage>(ToSectors(iso), m_dir.Join("tree.bin"));
  }

  // The entry of the map with that name.
  static std::optional<std::pair<u32, u32>> Find(std::string_view name)
  {
    // The key is an entry's first sector; the value holds its last sector, inclusive, and its
    // name. Names are compared whole, so a directory is found only with its "<DIR> " prefix.
    for (const auto& [first, entry] : CDROM::GetFileMap())
    {
      if (entry.second == name)
        return std::make_pair(first, entry.first);
    }
    return std::nullopt;
  }

  // Moves the head to the sector of track 1 (counted from the track's start) with a logical seek.
  void SeekTo(u32 sector)
  {
    // Track 1 starts at LBA 150, so sector 16 is LBA 166 and goes out as 00:02:16.
    const u32 lba = 150 + sector;
    Send(SETLOC, {BCD(lba / 4500), BCD((lba / 75) % 60), BCD(lba % 75)});
    Command(SEEKL);
    // SeekL answers twice, once to acknowledge and once on arrival. Both answers are taken so that
    // none is left outstanding when the next command is sent.
    ASSERT_TRUE(RunUntilInterrupt(100000000, 100));
    TakeResponse();
    ASSERT_TRUE(RunUntilInterrupt(100000000, 100));
    TakeResponse();
  }

  TempDir m_dir;
  DG::Bytes m_iso;
};

TEST_F(CDROMDebugTest, FileMapHasThePVDEveryFileAndEveryDirectory)
{
  InsertReady(MakeDisc(m_iso));
  CDROM::CreateFileMap();
  ASSERT_TRUE(CDROM::IsFileMapCreated());

  const CDROM::FileMap& map = CDROM::GetFileMap();
  EXPECT_EQ(map.size(), 1u + 4u + 2u) << "PVD, four files, two directories";
  ASSERT_TRUE(map.contains(16));
  EXPECT_EQ(map.at(16), std::make_pair(16u, std::string("PVD")));

  struct Case
  {
    const char* name;
    u32 sectors;
  };
  for (const Case& c : {Case{"ONE.BIN", 1}, Case{"BIG.BIN", 635}, Case{"DIR/NAME.TXT", 1}, Case{"DIR/SUB/DEEP.BIN", 3},
                        Case{"<DIR> DIR", 1}, Case{"<DIR> DIR/SUB", 1}})
  {
    const auto entry = Find(c.name);
    ASSERT_TRUE(entry.has_value()) << c.name;
    EXPECT_EQ(entry->second - entry->first + 1, c.sectors) << c.name;
  }
}

TEST_F(CDROMDebugTest, CurrentFileAtPositions)
{
  InsertReady(MakeDisc(m_iso));
  CDROM::ShowCurrentFile();
  CDROM::CreateFileMap();
  const auto big = Find("BIG.BIN");
  const auto one = Find("ONE.BIN");
  ASSERT_TRUE(big && one);

  struct Case
  {
    u32 sector;
    std::string text;
  };
  // The offset is the distance from the entry's first sector times 2048 (603 * 2048 = 1,234,944).
  // The total counts whole sectors, 635 * 2048 = 1,300,480, not the file's 1,300,000 bytes. The
  // last case has to be an unknown position, because the window is checked afterwards with the
  // head still there.
  const std::vector<Case> cases = {
      {16, "Current File: PVD (0 of 2,048 bytes)"},
      {one->first, "Current File: ONE.BIN (0 of 2,048 bytes)"},
      {big->first, "Current File: BIG.BIN (0 of 1,300,480 bytes)"},
      {big->first + 1, "Current File: BIG.BIN (2,048 of 1,300,480 bytes)"},
      {big->first + 603, "Current File: BIG.BIN (1,234,944 of 1,300,480 bytes)"},
      {5, "Current File: <Unknown>"},
      {Find("<DIR> DIR/SUB")->first + 1, "Current File: <Unknown>"},
      {CDROM::GetFileMap().rbegin()->second.first + 1, "Current File: <Unknown>"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.sector);
    SeekTo(c.sector);
    EXPECT_EQ(CDROM::GetCurrentFileText(), c.text);
  }

  // The window shows the line with the count of entries beside it.
  const std::string text = CaptureHeadlessImGuiText([] { CDROM::DrawDebugWindow(); });
  EXPECT_NE(text.find("Current File: <Unknown>"), std::string::npos) << text;
  EXPECT_NE(text.find("[7 files on disc]"), std::string::npos) << text;
}

TEST_F(CDROMDebugTest, AnAudioTrackHasNoFile)
{
  auto disc = std::make_unique<MemoryDisc>(std::initializer_list<MemoryDisc::TrackSpec>{
      {CDImage::TrackMode::Mode2Raw, 300}, {CDImage::TrackMode::Audio, 300}});
  InsertReady(std::move(disc));
  CDROM::ShowCurrentFile();
  // Sector 400 lies beyond the 300 sectors of the data track.
  SeekTo(400);
  EXPECT_EQ(CDROM::GetCurrentFileText(), "Current File: <Non-Data Track>");
}

TEST_F(CDROMDebugTest, MapFollowsMediaOnceShown)
{
  // Nothing here calls CreateFileMap: the insertion itself has to build the map, because
  // ShowCurrentFile came first. After removal the map still counts as created but holds no
  // entries.
  CDROM::ShowCurrentFile();
  const std::string empty = CaptureHeadlessImGuiText([] { CDROM::DrawDebugWindow(); });
  EXPECT_NE(empty.find("No media inserted."), std::string::npos) << empty;

  Insert(MakeDisc(m_iso));
  EXPECT_TRUE(CDROM::IsFileMapCreated());
  EXPECT_EQ(CDROM::GetFileMap().size(), 7u) << "built at insertion";

  CDROM::RemoveMedia(false).reset();
  EXPECT_TRUE(CDROM::IsFileMapCreated());
  EXPECT_TRUE(CDROM::GetFileMap().empty());
}

TEST_F(CDROMDebugTest, ADirectoryPointingAtItsParentIsListedOnce)
{
  // DIR/SUB's record is made to point at DIR's own extent, so listing SUB would list DIR again, for ever.
  RawDiscImage probe(ToSectors(m_iso));
  IsoReader reader;
  ASSERT_TRUE(reader.Open(&probe, 1, nullptr));
  const auto dir = reader.LocateFile("DIR", nullptr);
  ASSERT_TRUE(dir.has_value());
  const u32 dir_sector = dir->location_le;

  DG::Bytes iso = m_iso;
  u8* sector = iso.data() + static_cast<size_t>(dir_sector) * 2048;
  bool patched = false;
  // A directory record begins with its own length, so adding that byte steps to the next record,
  // and a zero length ends the listing. The name's length is at offset 32 and the name starts at
  // 33.
  for (u32 offset = 0; offset < 2048 && sector[offset] != 0; offset += sector[offset])
  {
    if (sector[offset + 32] == 3 && std::memcmp(sector + offset + 33, "SUB", 3) == 0)
    {
      // ISO 9660 stores the extent twice, little-endian in bytes 2 to 5 and big-endian in bytes 6
      // to 9. For sector 0x1234, bytes 2 and 3 become 34 12 and bytes 8 and 9 become 12 34.
      for (u32 i = 0; i < 4; i++)
      {
        sector[offset + 2 + i] = static_cast<u8>(dir_sector >> (8 * i));
        sector[offset + 9 - i] = static_cast<u8>(dir_sector >> (8 * i));
      }
      patched = true;
    }
  }
  ASSERT_TRUE(patched);

  InsertReady(MakeDisc(iso));
  CDROM::CreateFileMap();
  EXPECT_TRUE(Find("<DIR> DIR").has_value());
  EXPECT_FALSE(Find("<DIR> DIR/SUB").has_value()) << "its first sector is DIR's";
  // DEEP.BIN drops out too, since only SUB's own listing led to it.
  EXPECT_EQ(CDROM::GetFileMap().size(), 1u + 2u + 1u + 1u) << "PVD, the root's two files, DIR and NAME.TXT";
}

TEST_F(CDROMDebugTest, WindowShowsThePendingCommandTheDriveAndAWaitingInterrupt)
{
  InsertReady(MakeDisc(m_iso));
  SeekTo(20);
  // ReadN's INT3 stays unacknowledged, so the first sector's INT1 waits behind it.
  Command(READN);
  ASSERT_TRUE(RunUntilInterrupt(100000000, 100));
  EXPECT_EQ(Flag(), 3);
  Advance(System::GetTicksPerSecond() / 10);
  // INT3 is still unacknowledged and no time is advanced after this, so the window is drawn with
  // the second ReadN pending.
  Command(READN);

  const std::string text = CaptureHeadlessImGuiText([] { CDROM::DrawDebugWindow(); });
  EXPECT_NE(text.find("Command: ReadN (0x06) ("), std::string::npos) << text;
  EXPECT_NE(text.find("Drive: Reading ("), std::string::npos) << text;
  EXPECT_NE(text.find(" ticks remaining)"), std::string::npos) << text;
  EXPECT_NE(text.find("Interrupt Flag Register: 0x03"), std::string::npos) << text;
  EXPECT_NE(text.find(" (0x01 pending)"), std::string::npos) << text;
  EXPECT_NE(text.find("Filename: " + m_dir.Join("tree.bin") + " ["), std::string::npos) << text;
  EXPECT_NE(text.find("Reading: Yes"), std::string::npos) << text;
}

TEST_F(CDROMDebugTest, WindowDrawsInEveryDriveState)
{
  // Through a whole read, stop and shell opening, the window is drawn at every step.
  InsertReady(MakeDisc(m_iso));
  CDROM::ShowCurrentFile();
  // Gathers the state's name at each draw. The count at the end shows that the steps really passed
  // through several states and did not draw the same one each time.
  std::set<std::string> states;
  const auto draw = [&]()
  {
    states.insert(CDROM::GetDriveStateName());
    EXPECT_GT(DrawHeadlessImGuiFrame([] { CDROM::DrawDebugWindow(); }), 0);
  };
  SeekTo(30);
  draw();
  Command(READN);
  for (u32 i = 0; i < 40; i++)
  {
    Advance(200000);
    if (Flag())
      TakeResponse();
    draw();
  }
  Command(0x08); // Stop
  // Forty steps of 2000000 ticks make 80000000, which leaves time for the motor to run down.
  for (u32 i = 0; i < 40; i++)
  {
    Advance(2000000);
    if (Flag())
      TakeResponse();
    draw();
  }
  CDROM::RemoveMedia(true).reset();
  draw();
  Advance(System::GetTicksPerSecond());
  draw();
  EXPECT_GE(states.size(), 3u);
}

} // namespace
