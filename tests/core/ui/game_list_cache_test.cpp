/*
 * Tests the on-disk game list cache and the memory card icon cache by writing files into a
 * fixture's folders, refreshing or looking up, and reading the cache bytes back. CacheEncoder and
 * CacheDecoder spell out the list format apart from the product's own code, so a change of format
 * has to be made here too. Whether a cache was used shows in two counters: m_opens for disc images
 * opened and the MemoryCardSeams count for cards loaded. The icon tests have a fixture of their
 * own, which redirects two more folders and sets up the card slots.
 */
#include "common/error.h"

#include "util/cd_image/cd_image.h"
#include "util/image.h"

#include "core/input/memory_card_image.h"
#include "core/seams/memory_card_seams.h"
#include "core/seams/seam.h"
#include "core/seams/system_seams.h"
#include "core/system/system.h"

#include "game_list_fixture.h"
#include "support/log_recorder.h"

#include <gmock/gmock.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

QB_SEAM_DECLARE(CDImage_Open, std::unique_ptr<CDImage>, (const char* path, bool allow_patches, Error* error));

namespace DG = DiscGenerator;
using GameList::Entry;

namespace
{

// A path that cannot be opened gives an empty vector, because the two iterators are equal at once.
DG::Bytes ReadBytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return DG::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// gamelist.cache read back independently of the product: the header, then records of 21 fields.
struct CacheRecord
{
  // Members stand in file order, but a record cannot be copied in as one piece: its strings vary
  // in length and the file has no padding between fields.
  u8 type, region;
  std::string path, serial, title, disc_set_name, genre, publisher, developer;
  u64 hash;
  s64 file_size;
  u64 uncompressed_size;
  s64 last_modified_time, release_date;
  u16 supported_controllers;
  u8 min_players, max_players, min_blocks, max_blocks;
  s8 disc_set_index;
  u8 compatibility;
};

// A cursor over the file's bytes. m_pos moves only past data that was fully there, so it never
// exceeds the size and the subtractions in Get and Str cannot wrap.
class CacheDecoder
{
public:
  explicit CacheDecoder(DG::Bytes data) : m_data(std::move(data)) {}

  bool Header(u32* signature, u32* version) { return Get(signature) && Get(version); }
  bool AtEnd() const { return m_pos == m_data.size(); }

  // The && chain fixes the reading order and stops at the first field that is cut off. r may then
  // hold a mix of new and earlier values, so use it only when this returns true.
  bool Record(CacheRecord* r)
  {
    return Get(&r->type) && Get(&r->region) && Str(&r->path) && Str(&r->serial) && Str(&r->title) &&
           Str(&r->disc_set_name) && Str(&r->genre) && Str(&r->publisher) && Str(&r->developer) && Get(&r->hash) &&
           Get(&r->file_size) && Get(&r->uncompressed_size) && Get(&r->last_modified_time) && Get(&r->release_date) &&
           Get(&r->supported_controllers) && Get(&r->min_players) && Get(&r->max_players) && Get(&r->min_blocks) &&
           Get(&r->max_blocks) && Get(&r->disc_set_index) && Get(&r->compatibility);
  }

  // Returns the whole records up to the end or to the first one cut short, without telling which
  // it was. A short header gives an empty list. Signature and version are read past, not compared.
  std::vector<CacheRecord> All()
  {
    std::vector<CacheRecord> ret;
    u32 signature, version;
    if (!Header(&signature, &version))
      return ret;
    CacheRecord r;
    while (!AtEnd() && Record(&r))
      ret.push_back(r);
    return ret;
  }

private:
  template<typename T>
  bool Get(T* value)
  {
    if (m_data.size() - m_pos < sizeof(T))
      return false;
    std::memcpy(value, m_data.data() + m_pos, sizeof(T));
    m_pos += sizeof(T);
    return true;
  }
  bool Str(std::string* s)
  {
    u32 len;
    // The length is checked against the bytes left before anything is allocated, so 0xFFFFFFF0
    // with nothing behind it just returns false.
    if (!Get(&len) || m_data.size() - m_pos < len)
      return false;
    s->assign(reinterpret_cast<const char*>(m_data.data() + m_pos), len);
    m_pos += len;
    return true;
  }

  DG::Bytes m_data;
  size_t m_pos = 0;
};

// Records written by the test itself.
class CacheEncoder
{
public:
  // Numbers go through Raw as they lie in memory, so the file is little-endian on a little-endian
  // host. Returning *this lets a file be written as one chain.
  CacheEncoder& U32(u32 v) { return Raw(&v, 4); }
  CacheEncoder& U8(u8 v) { return Raw(&v, 1); }
  CacheEncoder& Str(std::string_view s)
  {
    U32(static_cast<u32>(s.size()));
    return Raw(s.data(), s.size());
  }
  CacheEncoder& Raw(const void* p, size_t n)
  {
    const u8* b = static_cast<const u8*>(p);
    data.insert(data.end(), b, b + n);
    return *this;
  }
  // One whole record for a path, with the fields that are range-checked given.
  CacheEncoder& Record(std::string_view path, u8 type, u8 region, u8 compatibility, s64 mtime)
  {
    // The order must match CacheDecoder::Record. The four empty strings are disc set name, genre,
    // publisher and developer, each still taking four bytes for its length. A record comes to 94
    // bytes plus the path.
    U8(type).U8(region).Str(path).Str("SLUS-00009").Str("Cached").Str("").Str("").Str("").Str("");
    const u64 zero64 = 0;
    Raw(&zero64, 8).Raw(&zero64, 8).Raw(&zero64, 8).Raw(&mtime, 8).Raw(&zero64, 8);
    const u16 controllers = 0xFFFF;
    // The 0xFF is disc_set_index, a signed byte that reads back as -1.
    Raw(&controllers, 2).U8(1).U8(1).U8(0).U8(0).U8(0xFF).U8(compatibility);
    return *this;
  }
  DG::Bytes data;
};

// Stored low byte first, this gives 48 4C 43 45, the bytes the header test expects at the start of
// the file.
constexpr u32 SIGNATURE = 0x45434C48;

} // namespace

class GameListCacheTest : public GameListFixture
{
protected:
  void SetUp() override
  {
    GameListFixture::SetUp();
    // The hook counts each open and passes it on to the real function, so the discs are still
    // read.
    m_controls.open_image = [this](const char* path)
    {
      m_opens++;
      return QB_REAL(CDImage_Open)(path, false, nullptr);
    };
    SetList("Paths", {Games()});
  }

  std::string CacheFile() const { return EmuFolders::Cache + "/gamelist.cache"; }

  // Disc images of zeros: each a different size.
  void WriteDiscs(u32 count)
  {
    // disc0 is 2048 * 16 = 32768 bytes and each further disc is 2048 bytes longer.
    for (u32 i = 0; i < count; i++)
      Write(Games(fmt::format("disc{}.iso", i)), DG::Bytes(2048 * (16 + i), 0));
  }

  SystemSeams::ScopedControls m_controls;
  u32 m_opens = 0;
};

TEST_F(GameListCacheTest, AnEmptyCacheGetsTheHeaderAndOneRecordPerFileInScanOrder)
{
  WriteDiscs(3);
  Write(Games("prog.exe"), MakeExe(1));
  Write(Games("song.psf"), PSFFile::MakePSF(MakeExe(2), "game=G\ntitle=T\n"));
  // The file exists but has no header, so the refresh has to write one before the records.
  Write(CacheFile(), DG::Bytes());

  GameList::Refresh(false);

  const DG::Bytes bytes = ReadBytes(CacheFile());
  ASSERT_GE(bytes.size(), 8u);
  // 0x23 is 35, the version that the hand-written headers below use as the current one.
  EXPECT_THAT(DG::Bytes(bytes.begin(), bytes.begin() + 8), testing::ElementsAre(0x48, 0x4C, 0x43, 0x45, 0x23, 0, 0, 0));

  const std::vector<CacheRecord> records = CacheDecoder(bytes).All();
  const auto lock = GameList::GetLock();
  ASSERT_EQ(records.size(), 5u);
  ASSERT_EQ(GameList::GetEntryCount(), 5u);
  // Record i and entry i must describe the same file, so this checks the order as well as the
  // contents.
  for (u32 i = 0; i < 5; i++)
  {
    const Entry* e = GameList::GetEntryByIndex(i);
    const CacheRecord& r = records[i];
    EXPECT_EQ(r.type, static_cast<u8>(e->type));
    EXPECT_EQ(r.region, static_cast<u8>(e->region));
    EXPECT_EQ(r.path, e->path);
    EXPECT_EQ(r.serial, e->serial);
    EXPECT_EQ(r.title, e->title);
    EXPECT_EQ(r.disc_set_name, e->disc_set_name);
    EXPECT_EQ(r.genre, e->genre);
    EXPECT_EQ(r.publisher, e->publisher);
    EXPECT_EQ(r.developer, e->developer);
    EXPECT_EQ(r.hash, e->hash);
    EXPECT_EQ(r.file_size, e->file_size);
    EXPECT_EQ(r.uncompressed_size, e->uncompressed_size);
    EXPECT_EQ(r.last_modified_time, e->last_modified_time);
    EXPECT_EQ(r.release_date, e->release_date);
    EXPECT_EQ(r.supported_controllers, e->supported_controllers);
    EXPECT_EQ(r.min_players, e->min_players);
    EXPECT_EQ(r.max_players, e->max_players);
    EXPECT_EQ(r.min_blocks, e->min_blocks);
    EXPECT_EQ(r.max_blocks, e->max_blocks);
    EXPECT_EQ(r.disc_set_index, e->disc_set_index);
    EXPECT_EQ(r.compatibility, e->compatibility);
  }
}

TEST_F(GameListCacheTest, AWarmRefreshOpensNothingAndAChangedFileAppendsOneRecord)
{
  WriteDiscs(4);
  GameList::Refresh(false);
  EXPECT_EQ(m_opens, 4u);
  const u64 size = ReadBytes(CacheFile()).size();

  // Unchanged: nothing opened, nothing written; the cached entries still get played times and custom titles.
  Write(EmuFolders::DataRoot + "/custom_properties.ini", "[" + Games("disc1.iso") + "]\nTitle = Mine\n");
  m_opens = 0;
  GameList::Refresh(false);
  EXPECT_EQ(m_opens, 0u);
  // The custom title reaches the list without adding a byte to the cache file.
  EXPECT_EQ(ReadBytes(CacheFile()).size(), size);
  EXPECT_EQ(GameList::GetCustomTitleForPath(Games("disc1.iso")), "Mine");

  // A touched file is read again and gets a record after its old one.
  SetModificationTime(Games("disc2.iso"), 1234567);
  GameList::Refresh(false);
  EXPECT_EQ(m_opens, 1u);
  const std::vector<CacheRecord> records = CacheDecoder(ReadBytes(CacheFile())).All();
  // Four records from the first refresh and the new one: the stale record of disc2 stays in the
  // file.
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records.back().path, Games("disc2.iso"));
  EXPECT_EQ(records.back().last_modified_time, 1234567);
  EXPECT_GT(ReadBytes(CacheFile()).size(), size);

  // The later record wins: nothing is read on the next load.
  m_opens = 0;
  GameList::Refresh(false);
  EXPECT_EQ(m_opens, 0u);
  // The entry pointer is used under the lock. Five records must load as four entries, with the
  // later one for disc2 in force.
  const auto lock = GameList::GetLock();
  EXPECT_EQ(GameList::GetEntryForPath(Games("disc2.iso"))->last_modified_time, 1234567);
  EXPECT_EQ(GameList::GetEntryCount(), 4u);
}

TEST_F(GameListCacheTest, ACorruptedCacheIsDiscardedWhole)
{
  WriteDiscs(2);
  GameList::Refresh(false);
  const DG::Bytes good = ReadBytes(CacheFile());

  const auto header = [](u32 version)
  {
    CacheEncoder e;
    e.U32(SIGNATURE).U32(version);
    return e;
  };
  const std::string disc0 = Games("disc0.iso");
  // The lambda gives up the lock on return, before the refreshes below. The time must be the real
  // one, or disc0 would be read again merely because its record was stale.
  const s64 mtime_of = [&]
  {
    const auto lock = GameList::GetLock();
    return GameList::GetEntryForPath(disc0)->last_modified_time;
  }();

  // A good record of disc0 first: discarding means disc0 is read again too.
  const auto with_good_first = [&]()
  {
    CacheEncoder e = header(35);
    e.Record(disc0, 0, 1, 0, mtime_of);
    return e;
  };

  struct Case
  {
    const char* name;
    DG::Bytes data;
    const char* function;
    const char* message;
  };
  std::vector<Case> cases;
  // The version is the one thing wrong here. The encoder is a temporary, and its data is copied
  // into the case before it goes away.
  cases.push_back({"version 34", header(34).Record(disc0, 0, 1, 0, mtime_of).data, "LoadEntriesFromCache",
                   "Game list cache is corrupted"});
  // Five bytes hold the signature and one byte of the version, so loading fails at the header and
  // gives the header's message.
  cases.push_back(
      {"5 bytes", DG::Bytes(good.begin(), good.begin() + 5), "LoadEntriesFromCache", "Game list cache is corrupted"});
  // This case and the next two put one value out of range in the second record: type 5, region 5,
  // compatibility 6. The other fields stay acceptable, so that value alone must cause the
  // rejection.
  cases.push_back({"type 5", with_good_first().Record(Games("x.iso"), 5, 1, 0, 1).data, "LoadEntriesFromCache",
                   "Game list cache entry is corrupted"});
  cases.push_back({"region 5", with_good_first().Record(Games("x.iso"), 0, 5, 0, 1).data, "LoadEntriesFromCache",
                   "Game list cache entry is corrupted"});
  cases.push_back({"compatibility 6", with_good_first().Record(Games("x.iso"), 0, 1, 6, 1).data, "LoadEntriesFromCache",
                   "Game list cache entry is corrupted"});
  // Without its last three bytes the final record lacks max_blocks, disc_set_index and
  // compatibility, while the one before it is whole.
  cases.push_back({"cut short", DG::Bytes(good.begin(), good.end() - 3), "LoadEntriesFromCache",
                   "Game list cache entry is corrupted"});
  cases.push_back({"huge string", with_good_first().U8(0).U8(0).U32(0xFFFFFFF0u).data, "LoadEntriesFromCache",
                   "Game list cache entry is corrupted"});

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Every round overwrites the cache file, so the cases do not depend on each other's order.
    Write(CacheFile(), c.data);
    m_opens = 0;
    ScopedLogRecorder log;
    GameList::Refresh(false);

    const auto corrupted = log.Find(c.message);
    ASSERT_TRUE(corrupted.has_value());
    EXPECT_EQ(corrupted->function, c.function);
    EXPECT_EQ(corrupted->level, LOGLEVEL_WARNING);
    const auto init = log.Find("Initializing game list cache.");
    ASSERT_TRUE(init.has_value());
    EXPECT_EQ(init->function, "LoadOrInitializeCache");
    // Both discs must be opened. If the good record of disc0 survived a bad one after it, the
    // count would be 1.
    EXPECT_EQ(m_opens, 2u);
    // The rebuilt file equals the first one byte for byte, which relies on the discs, their times
    // and the scan order staying the same.
    EXPECT_EQ(ReadBytes(CacheFile()), good);
  }
}

TEST_F(GameListCacheTest, AHugeStringLengthIsRefusedWithoutReservingIt)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve address space of their own";
#else
  WriteDiscs(1);
  CacheEncoder e;
  // A good header and two valid bytes bring the loader as far as the path length, which claims
  // 4294967280 bytes.
  e.U32(SIGNATURE).U32(35).U8(0).U8(0).U32(0xFFFFFFF0u);
  Write(CacheFile(), e.data);

  // In a child whose data segment may grow by 16 MiB at most: a 4 GiB string would fail to be made.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // Assertions in the child would not reach the parent, so it answers by exit code: 0 for success,
  // 1 for a wrong result, 2 if the limit could not be set. Leaving through _exit keeps it from
  // running the fixture's teardown on files the parent still uses.
  if (child == 0)
  {
    long data_kib = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
    {
      // The label is 7 characters long and stol skips the blanks after it. If the line is not
      // found, data_kib stays 0 and the child exits with 2.
      if (line.starts_with("VmData:"))
        data_kib = std::stol(line.substr(7));
    }
    // VmData is in KiB. With 20480 the limit is 20971520 + 16777216 = 37748736 bytes: room for a
    // refresh, but not for the claimed string.
    const rlim_t limit = static_cast<rlim_t>(data_kib) * 1024 + 16 * 1024 * 1024;
    const struct rlimit rl = {limit, limit};
    if (data_kib == 0 || setrlimit(RLIMIT_DATA, &rl) != 0)
      _exit(2);
    ScopedLogRecorder log;
    GameList::Refresh(false);
    const auto lock = GameList::GetLock();
    // One entry shows that the refresh went on to scan the disc after refusing the cache.
    _exit((log.Contains("Game list cache entry is corrupted") && GameList::GetEntryCount() == 1) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WEXITSTATUS has a meaning only after a normal exit, so a child ended by a signal is caught
  // here.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST_F(GameListCacheTest, AnInvalidatingRefreshStartsTheFileAgain)
{
  WriteDiscs(3);
  GameList::Refresh(false);
  std::filesystem::remove(Games("disc0.iso"));
  std::filesystem::remove(Games("disc1.iso"));

  // A normal refresh keeps the records of deleted files.
  GameList::Refresh(false);
  EXPECT_EQ(CacheDecoder(ReadBytes(CacheFile())).All().size(), 3u);

  m_opens = 0;
  ScopedLogRecorder log;
  GameList::Refresh(true);
  EXPECT_TRUE(log.Contains("Initializing game list cache."));
  // The record of disc2 was still valid, so this one open shows that invalidating ignores good
  // records too.
  EXPECT_EQ(m_opens, 1u);
  const DG::Bytes bytes = ReadBytes(CacheFile());
  const std::vector<CacheRecord> records = CacheDecoder(bytes).All();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, Games("disc2.iso"));
  CacheEncoder expected;
  expected.U32(SIGNATURE).U32(35);
  EXPECT_EQ(DG::Bytes(bytes.begin(), bytes.begin() + 8), expected.data);
}

TEST_F(GameListCacheTest, WithoutACacheFileEveryFileIsRead)
{
  WriteDiscs(2);
  // A folder where the file should be.
  std::filesystem::create_directories(CacheFile());
  ScopedLogRecorder log;
  GameList::Refresh(false);
  GameList::Refresh(false);
  // Two discs in each of two refreshes: the first could save nothing for the second to use.
  EXPECT_EQ(m_opens, 4u);
  bool reported = false;
  // Only the start of the text is compared, and one matching message is enough.
  for (const auto& msg : log.GetMessages())
    reported |= (msg.text.starts_with("Failed to open game list cache: ") && msg.function == "Refresh");
  EXPECT_TRUE(reported);
  const auto lock = GameList::GetLock();
  EXPECT_EQ(GameList::GetEntryCount(), 2u);
}

namespace
{

// A save of one block whose title frame has one icon frame: palette and bitmap from the seed.
std::vector<u8> MakeIconSave(u8 seed)
{
  // Bytes not set below stay zero. The palette fills 96 to 127 and the bitmap 128 to 255, which is
  // 16 by 16 pixels at four bits each.
  std::vector<u8> save(MemoryCardImage::FRAMES_PER_BLOCK * MemoryCardImage::FRAME_SIZE, 0);
  save[0] = 'S';
  save[1] = 'C';
  save[2] = 0x11;
  save[3] = 1;
  std::memcpy(&save[4], "\x82\x73\x82\x64", 4);
  for (u32 i = 0; i < 16; i++)
  {
    // Five bits per channel, with bit 15 set so that no entry is 0x0000. Seed 3 with i = 1 gives
    // 6, 22 and 2, packed as 0x8AC6.
    const u16 colour =
        static_cast<u16>(0x8000 | ((seed + i * 3) & 0x1F) | (((seed * 7 + i) & 0x1F) << 5) | (((i * 2) & 0x1F) << 10));
    std::memcpy(&save[96 + i * 2], &colour, 2);
  }
  // The cast keeps the low eight bits: seed 9 with i = 0 gives 279, stored as 0x17.
  for (u32 i = 0; i < 128; i++)
    save[128 + i] = static_cast<u8>(seed * 31 + i * 17);
  return save;
}

// A 128 KiB card holding saves of the given names.
void WriteCard(const std::string& path, const std::vector<std::pair<std::string, u8>>& saves)
{
  auto card = std::make_unique<MemoryCardImage::CardData>();
  // The card must be formatted before saves are added. A failed ASSERT_TRUE below leaves this
  // helper only, and the calling test runs on.
  MemoryCardImage::Format(card.get());
  for (const auto& [name, seed] : saves)
    ASSERT_TRUE(MemoryCardImage::WriteFile(card.get(), name, MakeIconSave(seed), nullptr));
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_TRUE(MemoryCardImage::SaveToFile(*card, path.c_str(), nullptr));
}

// memcard_icons.cache records read back by the test: (serial bytes, icon_extracted, timestamp).
struct IconRecord
{
  std::string serial;
  u8 icon_extracted;
  s64 timestamp;
};
std::vector<IconRecord> IconRecords(const DG::Bytes& bytes)
{
  std::vector<IconRecord> ret;
  // After 8 bytes of signature each record takes 40: 31 of serial, 1 flag and 8 of timestamp. A
  // partial record is ignored, so 48 bytes give one record and 47 give none.
  for (size_t pos = 8; pos + 40 <= bytes.size(); pos += 40)
  {
    IconRecord r;
    // The padding zeros are kept, so tests must compare with a string of exactly 31 bytes.
    r.serial.assign(reinterpret_cast<const char*>(&bytes[pos]), 31);
    r.icon_extracted = bytes[pos + 31];
    std::memcpy(&r.timestamp, &bytes[pos + 32], 8);
    ret.push_back(r);
  }
  return ret;
}

} // namespace

// Every card slot is off until a test turns on slot 1 with UseSharedCard or UsePerGameCard, so one
// card decides the icon and the load count.
class GameListIconTest : public GameListFixture
{
protected:
  void SetUp() override
  {
    GameListFixture::SetUp();
    m_saved_icon_folders = {EmuFolders::MemoryCards, EmuFolders::GameIcons};
    EmuFolders::MemoryCards = m_dir.Join("memcards");
    EmuFolders::GameIcons = m_dir.Join("icons");
    ASSERT_TRUE(FileSystem::EnsureDirectoryExists(EmuFolders::GameIcons.c_str(), false));
    for (u32 slot = 1; slot <= 8; slot++)
      Host::SetBaseStringSettingValue("MemoryCards", fmt::format("Card{}Type", slot).c_str(), "None");
    // Comes after the folders and settings are in place, and drops records that an earlier test
    // left in memory.
    GameList::ReloadMemcardTimestampCache();
  }
  void TearDown() override
  {
    // Settings and folder paths are global and would carry over into the next test. The base class
    // is torn down last, the reverse of SetUp.
    for (u32 slot = 1; slot <= 8; slot++)
      Host::DeleteBaseSettingValue("MemoryCards", fmt::format("Card{}Type", slot).c_str());
    Host::DeleteBaseSettingValue("MemoryCards", "Card1Path");
    GameList::ReloadMemcardTimestampCache();
    EmuFolders::MemoryCards = m_saved_icon_folders[0];
    EmuFolders::GameIcons = m_saved_icon_folders[1];
    GameListFixture::TearDown();
  }

  // Slot 1 is a shared card at this path.
  std::string UseSharedCard()
  {
    // Only the settings are changed here. The test writes the card itself.
    const std::string path = m_dir.Join("memcards/shared.mcd");
    Host::SetBaseStringSettingValue("MemoryCards", "Card1Type", "Shared");
    Host::SetBaseStringSettingValue("MemoryCards", "Card1Path", path.c_str());
    return path;
  }
  // Slot 1 is the game's own card.
  std::string UsePerGameCard(std::string_view serial)
  {
    Host::SetBaseStringSettingValue("MemoryCards", "Card1Type", "PerGame");
    // Slots count from 0 here but from 1 in the setting names, so 0 goes with Card1Type.
    return System::GetGameMemoryCardPath(serial, "", 0);
  }

  std::string IconCache() const { return EmuFolders::Cache + "/memcard_icons.cache"; }

  // Paths to put back in TearDown: index 0 is the memory cards folder, index 1 the icons folder.
  std::vector<std::string> m_saved_icon_folders;
};

TEST_F(GameListIconTest, ASharedCardWithOnlyOtherGamesGivesNoIconAndIsNotReadAgain)
{
  const std::string card = UseSharedCard();
  WriteCard(card, {{"BASLUS-00777OTHER", 1}, {"BESLES-01234", 2}});
  SetModificationTime(card, 5000);

  MemoryCardSeams::ClearLoadCount();
  EXPECT_EQ(GameList::GetGameIconPath("SLUS-00001", ""), "");
  EXPECT_EQ(MemoryCardSeams::GetLoadCount(), 1u);
  const std::vector<IconRecord> records = IconRecords(ReadBytes(IconCache()));
  ASSERT_EQ(records.size(), 1u);
  // 10 characters and 21 zeros fill the 31-byte field.
  EXPECT_EQ(records[0].serial, std::string("SLUS-00001") + std::string(21, '\0'));
  EXPECT_EQ(records[0].icon_extracted, 0);
  EXPECT_EQ(records[0].timestamp, 5000);

  // The recorded 5000 still equals the card's time, so the earlier miss is answered without
  // loading the card.
  EXPECT_EQ(GameList::GetGameIconPath("SLUS-00001", ""), "");
  EXPECT_EQ(MemoryCardSeams::GetLoadCount(), 1u);

  // A changed card is searched again, and now holds the game's save.
  WriteCard(card, {{"BASLUS-00777OTHER", 1}, {"BASLUS-00001GAME", 3}});
  // Set after the write, which gives the file a new time of its own. 6000 differs from the
  // recorded 5000 and so forces a new search.
  SetModificationTime(card, 6000);
  const std::string icon = GameList::GetGameIconPath("SLUS-00001", "");
  EXPECT_EQ(icon, EmuFolders::GameIcons + "/SLUS-00001.png");
  EXPECT_EQ(MemoryCardSeams::GetLoadCount(), 2u);
  // The record for this serial was updated in place, not joined by a second one.
  EXPECT_EQ(IconRecords(ReadBytes(IconCache())).size(), 1u);
  EXPECT_EQ(IconRecords(ReadBytes(IconCache()))[0].icon_extracted, 1);
}

TEST_F(GameListIconTest, APerGameCardGivesItsFirstSaveWhateverItsName)
{
  const std::string card = UsePerGameCard("SLUS-00001");
  // The save's name has nothing in common with the serial, so a match by name could not produce
  // the icon.
  WriteCard(card, {{"BISCPS-99999", 9}});

  const std::string icon = GameList::GetGameIconPath("SLUS-00001", "");
  ASSERT_EQ(icon, EmuFolders::GameIcons + "/SLUS-00001.png");

  auto data = std::make_unique<MemoryCardImage::CardData>();
  ASSERT_TRUE(MemoryCardImage::LoadFromFile(data.get(), card.c_str(), nullptr));
  const auto files = MemoryCardImage::EnumerateFiles(*data, false);
  ASSERT_EQ(files.size(), 1u);
  ASSERT_FALSE(files[0].icon_frames.empty());

  RGBA8Image image;
  ASSERT_TRUE(image.LoadFromFile(icon.c_str()));
  ASSERT_EQ(image.GetWidth(), 16u);
  ASSERT_EQ(image.GetHeight(), 16u);
  // All 1024 bytes are compared, alpha included, with the first frame decoded from the same card.
  EXPECT_EQ(0, std::memcmp(image.GetPixels(), files[0].icon_frames[0].pixels.data(), 16 * 16 * 4));

  // The icon file is found without looking at the cards.
  MemoryCardSeams::ClearLoadCount();
  EXPECT_EQ(GameList::GetGameIconPath("SLUS-00001", ""), icon);
  EXPECT_EQ(MemoryCardSeams::GetLoadCount(), 0u);
}

TEST_F(GameListIconTest, TheCacheFileReloads)
{
  const std::string card = UseSharedCard();
  WriteCard(card, {{"BASLUS-00777OTHER", 1}});
  SetModificationTime(card, 5000);

  // Byte 31 stays 0, so the record says that a card of time 5000 was searched and gave no icon.
  DG::Bytes record(40, 0);
  std::memcpy(record.data(), "SLUS-00001", 10);
  const s64 timestamp = 5000;
  std::memcpy(&record[32], &timestamp, 8);
  DG::Bytes with_record = {'M', 'C', 'D', 'I', 'C', 'N', '0', '3'};
  with_record.insert(with_record.end(), record.begin(), record.end());

  // The lookup returns an empty path in all three cases, so the load count alone tells them apart.
  // At 47 bytes the record lacks its last byte and must not be used.
  const struct
  {
    const char* name;
    DG::Bytes data;
    u32 loads; // 0: the record was kept, so the unchanged card is not read
  } cases[] = {
      {"signature only", DG::Bytes(with_record.begin(), with_record.begin() + 8), 1},
      {"47 bytes", DG::Bytes(with_record.begin(), with_record.begin() + 47), 1},
      {"one record", with_record, 0},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    Write(IconCache(), c.data);
    // The previous round's lookup left a record in memory. Reloading after the write makes the new
    // file the one source.
    GameList::ReloadMemcardTimestampCache();
    MemoryCardSeams::ClearLoadCount();
    EXPECT_EQ(GameList::GetGameIconPath("SLUS-00001", ""), "");
    EXPECT_EQ(MemoryCardSeams::GetLoadCount(), c.loads);
  }
}

TEST_F(GameListIconTest, LongSerialsAreKeptByTheirFirstThirtyCharacters)
{
  const std::string card = UseSharedCard();
  WriteCard(card, {{"BASLUS-00777OTHER", 1}});
  const std::string serial = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678";
  ASSERT_EQ(serial.size(), 35u);

  EXPECT_EQ(GameList::GetGameIconPath(serial, ""), "");
  const std::vector<IconRecord> records = IconRecords(ReadBytes(IconCache()));
  ASSERT_EQ(records.size(), 1u);
  // The 30 characters kept are A to Z and 0123. The last byte of the field is the terminating
  // zero.
  EXPECT_EQ(records[0].serial, serial.substr(0, 30) + '\0');

  GameList::ReloadMemcardTimestampCache();
  MemoryCardSeams::ClearLoadCount();
  EXPECT_EQ(GameList::GetGameIconPath(serial, ""), "");
  // A different ending after the same 30 characters finds the same record, so no card is loaded
  // and no record is added.
  EXPECT_EQ(GameList::GetGameIconPath(serial.substr(0, 30) + "xyz", ""), "");
  EXPECT_EQ(MemoryCardSeams::GetLoadCount(), 0u);
  EXPECT_EQ(IconRecords(ReadBytes(IconCache())).size(), 1u);
}

TEST_F(GameListIconTest, AFailedSaveLeavesNoIcon)
{
  const std::string card = UsePerGameCard("SLUS-00001");
  WriteCard(card, {{"BASLUS-00001GAME", 4}});

  // The mount covers the icons folder alone. The card and the cache file lie elsewhere, so the
  // card can be read and the record written.
  ReadOnlyMount ro(EmuFolders::GameIcons);
  if (!ro.ok())
    GTEST_SKIP() << "cannot make a read-only bind mount here";

  ScopedLogRecorder log;
  EXPECT_EQ(GameList::GetGameIconPath("SLUS-00001", ""), "");
  const std::string icon = EmuFolders::GameIcons + "/SLUS-00001.png";
  const auto failed = log.Find("Failed to save memory card icon to " + icon + ".");
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->function, "GetGameIconPath");
  const std::vector<IconRecord> records = IconRecords(ReadBytes(IconCache()));
  ASSERT_EQ(records.size(), 1u);
  // A save was found, but the flag stands for an icon that was stored, so it stays 0.
  EXPECT_EQ(records[0].icon_extracted, 0);
}

TEST_F(GameListIconTest, ASerialCannotNameAFileOutsideTheIconsFolder)
{
  const std::string serial = "A/../B";
  const std::string card = UsePerGameCard(serial);
  WriteCard(card, {{"BAA-B", 5}});

  const std::string icon = GameList::GetGameIconPath(serial, "");
  ASSERT_FALSE(icon.empty());
  // Used unchanged, the serial would give icons/A/../B.png, whose directory part is not the icons
  // folder itself.
  EXPECT_EQ(std::string(Path::GetDirectory(icon)), EmuFolders::GameIcons);
  EXPECT_TRUE(FileSystem::FileExists(icon.c_str()));
  EXPECT_FALSE(FileSystem::FileExists((EmuFolders::GameIcons + "/../B.png").c_str()));
  EXPECT_FALSE(FileSystem::FileExists((m_dir.path() + "/B.png").c_str()));
}
