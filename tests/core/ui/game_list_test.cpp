/*
 * Exercises the game list from scanning to lookup, plus the two files it keeps in the data root:
 * playtime.dat and custom_properties.ini. The scanning tests write games into the fixture's
 * folder, set the path lists, refresh, and then compare entries while holding the list's lock,
 * because entry pointers belong to the list and a later refresh replaces them. Played time is
 * checked byte by byte against fixed-width lines, also with two processes and several threads
 * writing at once. The formatting tests need no fixture, and those that build disc images are
 * skipped when xorriso is missing.
 */
#include "common/string_util.h"

#include "core/system/system.h"

#include "game_list_fixture.h"
#include "support/log_recorder.h"

#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

namespace DG = DiscGenerator;
using GameList::Entry;
using GameList::EntryType;

namespace
{

// The entries as (file name, type) pairs, in list order.
std::vector<std::pair<std::string, EntryType>> Listed()
{
  std::vector<std::pair<std::string, EntryType>> ret;
  const auto lock = GameList::GetLock();
  for (u32 i = 0; i < GameList::GetEntryCount(); i++)
  {
    const Entry* entry = GameList::GetEntryByIndex(i);
    ret.emplace_back(std::string(Path::GetFileName(entry->path)), entry->type);
  }
  // Sorting by file name makes the comparison independent of the order in which folders were
  // scanned.
  std::sort(ret.begin(), ret.end());
  return ret;
}

std::string ReadText(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One playtime.dat line as the file holds it.
std::string PlayedTimeLine(std::string_view serial, long long total, long long last)
{
  // Columns are padded with spaces to 32, 20 and 20 characters. With two separators and the line
  // feed a line is 32 + 1 + 20 + 1 + 20 + 1 = 75 bytes, the figure the size checks below build on.
  // resize would also cut a longer serial, so pass at most 32 characters.
  std::string line(serial);
  line.resize(32, ' ');
  std::string total_text = std::to_string(total);
  total_text.resize(20, ' ');
  std::string last_text = std::to_string(last);
  last_text.resize(20, ' ');
  return line + " " + total_text + " " + last_text + "\n";
}

} // namespace

using GameListTest = GameListFixture;

TEST_F(GameListTest, RefreshListsOneEntryPerGame)
{
  if (!DG::HaveXorriso())
    GTEST_SKIP() << "xorriso is not installed";

  // A cue sheet whose tracks lie in two files.
  const DG::Bytes data = DG::Join(DG::WrapMode2Form1(DataTrack(3)));
  // The two bins are tracks of a.cue and must not show up as games of their own.
  Write(Games("two/a1.bin"), data);
  Write(Games("two/a2.bin"), DG::Bytes(2352 * 20, 0));
  Write(Games("two/a.cue"), "FILE \"a1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                            "FILE \"a2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");

  // A CloneCD set: only its control file is a game.
  const u32 img_sectors = static_cast<u32>(data.size() / 2352);
  // x.img stays out of the list because x.ccd beside it describes the same disc. The 0xa2 entry
  // gives the end of the disc and so carries the sector count of the image.
  Write(Games("ccd/x.img"), data);
  Write(Games("ccd/x.ccd"), "[CloneCD]\nVersion=3\n[Disc]\nTocEntries=4\nSessions=1\n"
                            "[Entry 0]\nSession=1\nPoint=0xa0\nADR=0x01\nControl=0x04\nPLBA=0\n"
                            "[Entry 1]\nSession=1\nPoint=0xa1\nADR=0x01\nControl=0x04\nPLBA=0\n"
                            "[Entry 2]\nSession=1\nPoint=0xa2\nADR=0x01\nControl=0x04\nPLBA=" +
                                std::to_string(img_sectors) +
                                "\n"
                                "[Entry 3]\nSession=1\nPoint=0x01\nADR=0x01\nControl=0x04\nPLBA=0\n"
                                "[TRACK 1]\nMODE=2\nINDEX 1=0\n");

  // Executables, good and bad, and a song.
  Write(Games("exe/prog.exe"), MakeExe(5));
  DG::Bytes bad(4096, 'x');
  Write(Games("exe/bad.exe"), bad);
  Write(Games("psf/song.psf"), PSFFile::MakePSF(MakeExe(6), "game=G\ntitle=T\n"));

  // ".iso" files that are no disc image.
  Write(Games("exe/short.iso"), DG::Bytes(100, 0));
  Write(Games("exe/empty.iso"), DG::Bytes());

  // exe and psf are reached twice, once directly and once through the recursive scan of their
  // parent, yet each game may appear once.
  SetList("Paths", {Games("exe"), Games("psf")});
  SetList("RecursivePaths", {Games()});

  // Raised before the refresh so that developer-level messages reach the recorder while the
  // folders are scanned.
  ScopedLogLevel level(LOGLEVEL_DEV);
  ScopedLogRecorder log;
  GameList::Refresh(false);

  EXPECT_TRUE(GameList::IsGameListLoaded());
  EXPECT_THAT(Listed(), testing::ElementsAre(std::pair<std::string, EntryType>("a.cue", EntryType::Disc),
                                             std::pair<std::string, EntryType>("prog.exe", EntryType::PSExe),
                                             std::pair<std::string, EntryType>("song.psf", EntryType::PSF),
                                             std::pair<std::string, EntryType>("x.ccd", EntryType::Disc)));
  EXPECT_TRUE(log.Contains(Games("exe/bad.exe") + " is not a valid PS-EXE"));
  EXPECT_TRUE(log.Contains("Scanning " + Games() + " (recursively)"));
  EXPECT_TRUE(log.Contains("Scanning " + Games("exe")));

  const auto lock = GameList::GetLock();
  const Entry* exe = GameList::GetEntryForPath(Games("exe/prog.exe"));
  ASSERT_NE(exe, nullptr);
  const u64 hash = System::GetGameHashFromFile(Games("exe/prog.exe").c_str());
  ASSERT_NE(hash, 0u);
  // A game without a disc serial is named by its hash: "HASH-" and the hash in upper-case hex
  // digits, with no leading zeros.
  std::string hex = fmt::format("{:x}", hash);
  std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  EXPECT_EQ(exe->serial, "HASH-" + hex);
  EXPECT_EQ(exe->title, "prog");
  EXPECT_EQ(exe->file_size, static_cast<s64>(MakeExe(5).size()));
  EXPECT_EQ(exe->uncompressed_size, MakeExe(5).size());

  const Entry* psf = GameList::GetEntryForPath(Games("psf/song.psf"));
  ASSERT_NE(psf, nullptr);
  EXPECT_EQ(psf->title, "G - T");
  EXPECT_EQ(psf->serial, "");

  const Entry* cue = GameList::GetEntryForPath(Games("two/a.cue"));
  ASSERT_NE(cue, nullptr);
  // Track 1 was built by DataTrack(3), which boots SLUS_000.03; the scan turns that into
  // SLUS-00003, and the database gives the title.
  EXPECT_EQ(cue->serial, "SLUS-00003");
  EXPECT_EQ(cue->title, "Lonely Game");
  // The size counts 170 sectors beyond the data track: the 20 in a2.bin and 150 that lie in
  // neither file. That is 170 * 2352 = 399840 bytes on top of data.size().
  EXPECT_EQ(cue->uncompressed_size, static_cast<u64>(data.size()) + 2352 * 20 + 150 * 2352);
  struct stat st;
  ASSERT_EQ(stat(Games("two/a.cue").c_str(), &st), 0);
  EXPECT_EQ(cue->last_modified_time, st.st_mtime);
}

TEST_F(GameListTest, ExcludedPathsMatchWholeFolderNames)
{
  Write(Games("g/psx/a.exe"), MakeExe(1));
  Write(Games("g/psx2/a.exe"), MakeExe(2));
  Write(Games("g/psx/deeper/b.exe"), MakeExe(3));
  SetList("RecursivePaths", {Games("g")});
  // An empty element excluded everything; a folder excluded its siblings that start with the same name.
  SetList("ExcludedPaths", {Games("g/psx"), ""});

  GameList::Refresh(false);
  const auto lock = GameList::GetLock();
  // psx/a.exe and psx/deeper/b.exe fall under the exclusion; psx2 merely begins with the same
  // letters and stays.
  ASSERT_EQ(GameList::GetEntryCount(), 1u);
  EXPECT_EQ(GameList::GetEntryByIndex(0)->path, Games("g/psx2/a.exe"));

  // A stored element with a trailing separator keeps working.
  SetList("ExcludedPaths", {Games("g/psx2/")});
  // This thread still holds the lock while it refreshes, so the test relies on the lock being
  // recursive.
  GameList::Refresh(false);
  EXPECT_EQ(GameList::GetEntryCount(), 2u);
  EXPECT_EQ(GameList::GetEntryForPath(Games("g/psx2/a.exe")), nullptr);
}

TEST_F(GameListTest, ScannableFileNames)
{
  // The answer for an .img depends on the disk: y.img is refused because y.ccd exists beside it,
  // while z.img has no control file and is accepted. The other names have no file behind them, so
  // their answer comes from the name. a.PS-EXE shows that case does not matter.
  Write(Games("y.img"), DG::Bytes());
  Write(Games("y.ccd"), DG::Bytes());
  const struct
  {
    std::string name;
    bool scannable;
  } cases[] = {
      {Games("a.cue"), true},     {Games("a.BIN"), false},   {Games("y.img"), false},
      {Games("z.img"), true},     {Games("a.chd"), true},    {Games("a.m3u"), true},
      {Games("a.minipsf"), true}, {Games("a.PS-EXE"), true}, {Games("a.txt"), false},
      {Games("a.sav"), false},    {".bin", false},           {"bin", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GameList::IsScannableFilename(c.name), c.scannable) << c.name;
}

TEST_F(GameListTest, DiscSetsAndPlaylists)
{
  if (!DG::HaveXorriso())
    GTEST_SKIP() << "xorriso is not installed";

  WriteCueDisc(Games("quest1.cue"), 1);
  WriteCueDisc(Games("quest2.cue"), 2);
  SetModificationTime(Games("quest1.cue"), 2000000);
  SetModificationTime(Games("quest2.cue"), 1000000);
  Write(EmuFolders::DataRoot + "/playtime.dat",
        PlayedTimeLine("SLUS-00001", 100, 5000) + PlayedTimeLine("SLUS-00002", 20, 7000));
  SetList("Paths", {Games()});

  ScopedLogLevel level(LOGLEVEL_DEV);
  {
    ScopedLogRecorder log;
    GameList::Refresh(false);
    EXPECT_TRUE(log.Contains("Created disc set Quest from 2 entries"));
  }

  {
    const auto lock = GameList::GetLock();
    ASSERT_EQ(GameList::GetEntryCount(), 3u);
    const Entry* set = GameList::GetEntryForPath("Quest");
    ASSERT_NE(set, nullptr);
    const Entry* d1 = GameList::GetEntryForPath(Games("quest1.cue"));
    const Entry* d2 = GameList::GetEntryForPath(Games("quest2.cue"));
    ASSERT_TRUE(d1 && d2);
    EXPECT_EQ(set->type, EntryType::DiscSet);
    EXPECT_EQ(set->title, "Quest");
    EXPECT_EQ(set->serial, "SLUS-00001");
    EXPECT_EQ(set->genre, "Adventure");
    EXPECT_EQ(set->file_size, d1->file_size + d2->file_size);
    EXPECT_EQ(set->uncompressed_size, d1->uncompressed_size + d2->uncompressed_size);
    // The set takes the earlier of the two file times, 1000000, the later play, 7000, and the sum
    // of the totals, 100 + 20 = 120.
    EXPECT_EQ(set->last_modified_time, 1000000);
    EXPECT_EQ(set->last_played_time, 7000);
    EXPECT_EQ(set->total_played_time, 120);
    // Indexes count from 0 in the order of the database's serials list, so Disc 1 has index 0.
    EXPECT_EQ(d1->disc_set_index, 0);
    EXPECT_EQ(d2->disc_set_index, 1);
    EXPECT_TRUE(d1->disc_set_member && d2->disc_set_member);
    EXPECT_EQ(d1->total_played_time, 100);

    // merged and unmerged are the results expected from IsEntryListed with its second argument
    // true and false: either the set stands in for its discs, or the discs show and the set does
    // not.
    const struct
    {
      const Entry* entry;
      bool merged;
      bool unmerged;
    } listed[] = {{set, true, false}, {d1, false, true}, {d2, false, true}};
    for (const auto& c : listed)
    {
      EXPECT_EQ(GameList::IsEntryListed(c.entry, true), c.merged) << c.entry->path;
      EXPECT_EQ(GameList::IsEntryListed(c.entry, false), c.unmerged) << c.entry->path;
    }

    // Most recently played first; then by disc.
    EXPECT_THAT(GameList::GetDiscSetMembers("Quest", true), testing::ElementsAre(d2, d1));
    EXPECT_THAT(GameList::GetDiscSetMembers("Quest", false), testing::ElementsAre(d1, d2));
    EXPECT_EQ(GameList::GetFirstDiscSetMember("Quest"), d1);
  }

  // A playlist of both discs hides them in both views, and itself when sets are merged.
  Write(Games("quest.m3u"), "quest1.cue\nquest2.cue\n");
  GameList::Refresh(false);
  {
    const auto lock = GameList::GetLock();
    // Two discs, their set and the playlist: hidden entries stay in the list and are filtered by
    // IsEntryListed.
    ASSERT_EQ(GameList::GetEntryCount(), 4u);
    const Entry* playlist = GameList::GetEntryForPath(Games("quest.m3u"));
    ASSERT_NE(playlist, nullptr);
    EXPECT_EQ(playlist->type, EntryType::Playlist);
    EXPECT_TRUE(playlist->playlist_discs_in_set);
    EXPECT_FALSE(GameList::IsEntryListed(playlist, true));
    EXPECT_TRUE(GameList::IsEntryListed(playlist, false));
    const Entry* d1 = GameList::GetEntryForPath(Games("quest1.cue"));
    EXPECT_EQ(playlist->uncompressed_size, 2 * d1->uncompressed_size);
    for (const char* disc : {"quest1.cue", "quest2.cue"})
    {
      const Entry* entry = GameList::GetEntryForPath(Games(disc));
      EXPECT_TRUE(entry->in_playlist);
      EXPECT_FALSE(GameList::IsEntryListed(entry, true));
      EXPECT_FALSE(GameList::IsEntryListed(entry, false));
    }
  }

  // Disc 1 alone makes no set.
  std::filesystem::remove(Games("quest2.cue"));
  std::filesystem::remove(Games("quest.m3u"));
  ScopedLogRecorder log;
  GameList::Refresh(false);
  EXPECT_TRUE(log.Contains("Not creating disc set Quest, only one disc found"));
  const auto lock = GameList::GetLock();
  ASSERT_EQ(GameList::GetEntryCount(), 1u);
  EXPECT_EQ(GameList::GetEntryByIndex(0)->type, EntryType::Disc);
  EXPECT_TRUE(GameList::IsEntryListed(GameList::GetEntryByIndex(0), true));
}

TEST_F(GameListTest, Lookups)
{
  // a and b hold identical bytes, so their hashes and hash-based serials are equal; c differs.
  Write(Games("a/game.exe"), MakeExe(1));
  Write(Games("b/game.exe"), MakeExe(1));
  Write(Games("c/other.exe"), MakeExe(2));
  SetList("RecursivePaths", {Games()});
  GameList::Refresh(false);

  const auto lock = GameList::GetLock();
  ASSERT_EQ(GameList::GetEntryCount(), 3u);
  EXPECT_EQ(GameList::GetEntryByIndex(GameList::GetEntryCount()), nullptr);

  const Entry* other = GameList::GetEntryForPath(Games("c/other.exe"));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(GameList::GetEntryBySerial(other->serial), other);
  EXPECT_EQ(GameList::GetEntryBySerialAndHash(other->serial, other->hash), other);
  EXPECT_EQ(GameList::GetEntryBySerialAndHash(other->serial, other->hash + 1), nullptr);
  EXPECT_EQ(GameList::GetEntryBySerial("NOPE-00000"), nullptr);

  const std::string twice = GameList::GetEntryForPath(Games("a/game.exe"))->serial;
  const std::vector<std::string> serials = {twice, other->serial, "NOPE-00000"};
  // One serial may match several games. The shared one gives two matches labelled by file name,
  // since both titles are "game"; the unique one gives one match labelled by its title, and the
  // unknown one gives none: 2 + 1 + 0 = 3.
  const auto matches = GameList::GetMatchingEntriesForSerial(serials);
  ASSERT_EQ(matches.size(), 3u);
  EXPECT_EQ(matches[0].first, "game.exe");
  EXPECT_EQ(matches[1].first, "game.exe");
  EXPECT_NE(matches[0].second, matches[1].second);
  EXPECT_EQ(matches[2].first, "other");
  EXPECT_EQ(matches[2].second, other);

  std::vector<Entry> taken = GameList::TakeEntryList();
  EXPECT_EQ(taken.size(), 3u);
  EXPECT_EQ(GameList::GetEntryCount(), 0u);
}

TEST_F(GameListTest, EntryTypeNamesAndReleaseDates)
{
  EXPECT_STREQ(GameList::GetEntryTypeName(EntryType::DiscSet), "DiscSet");
  EXPECT_STREQ(GameList::GetEntryTypeDisplayName(EntryType::DiscSet), "Disc Set");
  EXPECT_STREQ(GameList::GetEntryTypeDisplayName(EntryType::PSExe), "PS-EXE");

  char buf[64];
  Entry entry;
  // A fresh entry has no release date. The returned length leaves out the terminating zero:
  // "Unknown" is 7.
  EXPECT_EQ(entry.GetReleaseDateString(buf, sizeof(buf)), 7u);
  EXPECT_STREQ(buf, "Unknown");
  entry.release_date = 898128000; // 18 June 1998, midnight UTC
  EXPECT_EQ(entry.GetReleaseDateString(buf, sizeof(buf)), std::strlen("18 June 1998"));
  EXPECT_STREQ(buf, "18 June 1998");
}

TEST_F(GameListTest, PlayedTimeFile)
{
  const std::string file = EmuFolders::DataRoot + "/playtime.dat";

  GameList::AddPlayedTimeForSerial("SLUS-00001", 1000, 60);
  EXPECT_EQ(ReadText(file), PlayedTimeLine("SLUS-00001", 60, 1000));
  EXPECT_EQ(ReadText(file).size(), 75u);

  // The total grows, 60 + 30 = 90, while the last played time is replaced by the new one; the line
  // is rewritten in place.
  GameList::AddPlayedTimeForSerial("SLUS-00001", 2000, 30);
  EXPECT_EQ(ReadText(file), PlayedTimeLine("SLUS-00001", 90, 2000));

  GameList::AddPlayedTimeForSerial("SLUS-00002", 3000, 5);
  EXPECT_EQ(ReadText(file), PlayedTimeLine("SLUS-00001", 90, 2000) + PlayedTimeLine("SLUS-00002", 5, 3000));

  // Clearing writes zeros and keeps the line, so records after it stay at their offsets.
  GameList::ClearPlayedTimeForSerial("SLUS-00001");
  EXPECT_EQ(ReadText(file), PlayedTimeLine("SLUS-00001", 0, 0) + PlayedTimeLine("SLUS-00002", 5, 3000));

  // Clearing a serial without a line changes nothing; an empty serial does nothing.
  GameList::ClearPlayedTimeForSerial("SLUS-00009");
  GameList::AddPlayedTimeForSerial("", 4000, 5);
  EXPECT_EQ(ReadText(file).size(), 150u);

  // A serial too long for its column is not written, and said so once.
  const std::string long_serial(40, 'S');
  ScopedLogRecorder log;
  // 40 characters exceed the 32 of the column. Both calls have to leave the file alone, and the
  // second must not warn again.
  GameList::AddPlayedTimeForSerial(long_serial, 5000, 10);
  GameList::AddPlayedTimeForSerial(long_serial, 6000, 10);
  EXPECT_EQ(ReadText(file), PlayedTimeLine("SLUS-00001", 0, 0) + PlayedTimeLine("SLUS-00002", 5, 3000));
  int warnings = 0;
  for (const auto& msg : log.GetMessages())
    warnings += (msg.level == LOGLEVEL_WARNING);
  EXPECT_EQ(warnings, 1);
}

TEST_F(GameListTest, PlayedTimeReachesEntriesAndBadLinesWarn)
{
  Write(Games("prog.exe"), MakeExe(1));
  SetList("Paths", {Games()});
  GameList::Refresh(false);
  std::string serial;
  {
    const auto lock = GameList::GetLock();
    ASSERT_EQ(GameList::GetEntryCount(), 1u);
    serial = GameList::GetEntryByIndex(0)->serial;
  }

  const std::string file = EmuFolders::DataRoot + "/playtime.dat";
  // 73 characters are the full line of 75 without its line feed and without one padding space.
  // Losing just the line feed, which leaves 74 characters, would still be a valid record, as a
  // later test shows.
  const std::string short_line = PlayedTimeLine("SLUS-00005", 1, 1).substr(0, 73);
  // Two lines for one serial: the first, with a total of 50, is the one that counts, and the one
  // with 70 is reported as a duplicate.
  Write(file, PlayedTimeLine(serial, 50, 900) + PlayedTimeLine(serial, 70, 800) + short_line);

  ScopedLogRecorder log;
  GameList::Refresh(false);
  EXPECT_TRUE(log.Contains("Malformed line: '" + short_line + "'"));
  EXPECT_TRUE(log.Contains("Duplicate entry: '" + serial + "'"));
  EXPECT_EQ(GameList::GetCachedPlayedTimeForSerial(serial), 50);

  // A session adds to the first line, and the entry follows.
  GameList::AddPlayedTimeForSerial(serial, 1200, 10);
  EXPECT_EQ(GameList::GetCachedPlayedTimeForSerial(serial), 60);
  {
    const auto lock = GameList::GetLock();
    EXPECT_EQ(GameList::GetEntryByIndex(0)->last_played_time, 1200);
  }
  EXPECT_EQ(ReadText(file).substr(0, 75), PlayedTimeLine(serial, 60, 1200));
  GameList::ClearPlayedTimeForSerial(serial);
  EXPECT_EQ(GameList::GetCachedPlayedTimeForSerial(serial), 0);
}

// A file whose last line lost its line feed keeps that record, and a new record goes on a line of its own; totals
// at the top of the range saturate instead of wrapping.
TEST_F(GameListTest, PlayedTimeSurvivesAMissingLineFeedAndHugeTotals)
{
  const std::string file = EmuFolders::DataRoot + "/playtime.dat";
  const std::string last_line = PlayedTimeLine("SLUS-00001", 100, 5000);
  Write(file, last_line.substr(0, last_line.size() - 1));

  // Appending has to supply the missing line feed first; otherwise the new record would run on
  // from the 74 bytes already there and the two would make one overlong line.
  GameList::AddPlayedTimeForSerial("SLUS-00002", 6000, 7);
  EXPECT_EQ(ReadText(file), PlayedTimeLine("SLUS-00001", 100, 5000) + PlayedTimeLine("SLUS-00002", 7, 6000));
  GameList::AddPlayedTimeForSerial("SLUS-00001", 7000, 1);
  EXPECT_EQ(ReadText(file), PlayedTimeLine("SLUS-00001", 101, 7000) + PlayedTimeLine("SLUS-00002", 7, 6000));

  // The same for a record that is updated in place while it lacks its line feed.
  const std::string only = PlayedTimeLine("SLUS-00003", 5, 100);
  Write(file, only.substr(0, only.size() - 1));
  GameList::AddPlayedTimeForSerial("SLUS-00003", 200, 5);
  EXPECT_EQ(ReadText(file), PlayedTimeLine("SLUS-00003", 10, 200));

  constexpr long long max = std::numeric_limits<long long>::max();
  std::string beyond = PlayedTimeLine("SLUS-00005", 0, 10);
  // Offset 33 is 32 serial characters plus the separator. The number needs all 20 columns, one
  // digit more than the largest signed 64-bit value.
  beyond.replace(33, 20, "18446744073709551615"); // 2^64 - 1: the largest the column holds
  Write(file, PlayedTimeLine("SLUS-00004", max, 100) + beyond);
  // max + 60 would overflow a signed 64-bit total. Both records end at max, while the last played
  // time still moves to 200.
  GameList::AddPlayedTimeForSerial("SLUS-00004", 200, 60);
  GameList::AddPlayedTimeForSerial("SLUS-00005", 200, 60);
  EXPECT_EQ(ReadText(file), PlayedTimeLine("SLUS-00004", max, 200) + PlayedTimeLine("SLUS-00005", max, 200));
}

// Each update reads and rewrites a shared file, so without exclusion between processes one child
// could overwrite the other's line, or both could append at the same offset. Each child has its
// own serial, which makes a lost session visible in its total.
TEST_F(GameListTest, PlayedTimeFromTwoProcessesAtOnce)
{
  constexpr int SESSIONS = 200;
  pid_t children[2];
  for (int c = 0; c < 2; c++)
  {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0)
    {
      const std::string serial = "SLUS-0000" + std::to_string(c + 1);
      for (int i = 0; i < SESSIONS; i++)
        GameList::AddPlayedTimeForSerial(serial, 1000 + i, 1);
      // _exit ends the child without running destructors or the test framework; a return would run
      // TearDown and the remaining tests a second time in the child.
      _exit(0);
    }
  }
  for (pid_t child : children)
  {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::string text = ReadText(EmuFolders::DataRoot + "/playtime.dat");
  ASSERT_EQ(text.size(), 150u);
  // Expected are a total of 200 and a last played time of 1000 + 199 = 1199.
  for (const char* serial : {"SLUS-00001", "SLUS-00002"})
    EXPECT_NE(text.find(PlayedTimeLine(serial, SESSIONS, 1000 + SESSIONS - 1)), std::string::npos) << serial;
}

// Same check within one process, where the threads share the module's state as well as the file.
// 100 sessions of 2 give each serial 200, the last time is 1099, and three lines make 225 bytes.
TEST_F(GameListTest, PlayedTimeFromThreadsOfOneProcess)
{
  constexpr int SESSIONS = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; t++)
  {
    threads.emplace_back(
        [t]()
        {
          const std::string serial = "SLUS-0000" + std::to_string(t + 1);
          for (int i = 0; i < SESSIONS; i++)
            GameList::AddPlayedTimeForSerial(serial, 1000 + i, 2);
        });
  }
  for (std::thread& t : threads)
    t.join();

  const std::string text = ReadText(EmuFolders::DataRoot + "/playtime.dat");
  ASSERT_EQ(text.size(), 225u);
  for (const char* serial : {"SLUS-00001", "SLUS-00002", "SLUS-00003"})
    EXPECT_NE(text.find(PlayedTimeLine(serial, 2 * SESSIONS, 1000 + SESSIONS - 1)), std::string::npos) << serial;
}

TEST(GameListFormatTest, Timespans)
{
  // From 100 hours on the seconds are dropped: 359999 is 99h 59m 59s, while 363661 is 101 h, 1
  // min, 1 s and prints as "101h 1m".
  const struct
  {
    std::time_t seconds;
    const char* text;
  } cases[] = {{0, "None"},         {1, "1s"},          {59, "59s"},        {60, "1m 0s"},
               {61, "1m 1s"},       {3600, "1h 0m 0s"}, {3661, "1h 1m 1s"}, {359999, "99h 59m 59s"},
               {360000, "100h 0m"}, {363661, "101h 1m"}};
  for (const auto& c : cases)
    EXPECT_EQ(GameList::FormatTimespan(c.seconds).view(), c.text) << c.seconds;

  // The long form names one unit and rounds down: 7322 seconds are 2 h 2 min 2 s and give "2
  // hours"; 59 seconds give 0 minutes. Exactly one takes the singular.
  const struct
  {
    std::time_t seconds;
    const char* text;
  } long_cases[] = {{0, "0 minutes"},     {59, "0 minutes"}, {61, "1 minute"}, {119, "1 minute"}, {120, "2 minutes"},
                    {3599, "59 minutes"}, {3600, "1 hour"},  {7199, "1 hour"}, {7322, "2 hours"}};
  for (const auto& c : long_cases)
    EXPECT_EQ(GameList::FormatTimespan(c.seconds, true).view(), c.text) << c.seconds;
}

TEST(GameListFormatTest, Timestamps)
{
  // Noon, local time.
  const auto local = [](int year, int month, int day)
  {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    // -1 lets mktime work out whether daylight saving applies on that date, instead of taking the
    // zero for "not in effect".
    t.tm_isdst = -1;
    return std::mktime(&t);
  };
  const auto date_text = [](std::time_t when)
  {
    struct tm t = {};
    localtime_r(&when, &t);
    char buf[128];
    return std::string(buf, std::strftime(buf, sizeof(buf), "%x", &t));
  };

  // A first of January puts the year boundary to the test: 31 December is yesterday although year
  // and day of year both differ, 30 December is too old, and 1 January 2026 shares the day of year
  // with now but not the year.
  const std::time_t new_year = local(2027, 1, 1);
  const struct
  {
    std::time_t when;
    std::time_t now;
    std::string text;
  } cases[] = {
      {0, new_year, "Never"},
      {new_year - 3600, new_year, "Today"},
      {local(2026, 12, 31), new_year, "Yesterday"},
      {local(2026, 12, 30), new_year, date_text(local(2026, 12, 30))},
      {local(2026, 6, 14), local(2026, 6, 15), "Yesterday"},
      {local(2026, 1, 1), new_year, date_text(local(2026, 1, 1))},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GameList::Internal::FormatTimestamp(c.when, c.now).view(), c.text) << c.when;
  EXPECT_EQ(GameList::FormatTimestamp(std::time(nullptr)).view(), "Today");
}

TEST_F(GameListTest, CustomProperties)
{
  if (!DG::HaveXorriso())
    GTEST_SKIP() << "xorriso is not installed";

  const std::string disc = WriteCueDisc(Games("lonely.cue"), 3);
  const std::string ini = EmuFolders::DataRoot + "/custom_properties.ini";
  Write(ini, "[" + disc + "]\nRegion = pal\n");
  SetList("Paths", {Games()});
  GameList::Refresh(false);

  {
    const auto lock = GameList::GetLock();
    const Entry* entry = GameList::GetEntryForPath(disc);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->region, DiscRegion::PAL);
    EXPECT_TRUE(entry->has_custom_region);
  }
  EXPECT_EQ(GameList::GetCustomRegionForPath(disc), DiscRegion::PAL);
  EXPECT_EQ(GameList::GetCustomTitleForPath(disc), std::nullopt);

  // A title takes effect at once; clearing it brings back the database title without a refresh.
  GameList::SaveCustomTitleForPath(disc, "My Title");
  EXPECT_EQ(GameList::GetCustomTitleForPath(disc), "My Title");
  {
    const auto lock = GameList::GetLock();
    EXPECT_TRUE(GameList::GetEntryForPath(disc)->has_custom_title);
  }
  // Region goes first, then the title; with both gone the disc's section has to vanish from the
  // file, which the search for its path below checks.
  GameList::SaveCustomRegionForPath(disc, std::nullopt);
  GameList::SaveCustomTitleForPath(disc, "");
  EXPECT_EQ(GameList::GetCustomTitleForPath(disc), std::nullopt);
  EXPECT_EQ(GameList::GetCustomRegionForPath(disc), std::nullopt);
  {
    const auto lock = GameList::GetLock();
    ASSERT_EQ(GameList::GetEntryCount(), 1u);
    const Entry* entry = GameList::GetEntryForPath(disc);
    EXPECT_EQ(entry->title, "Lonely Game");
    EXPECT_FALSE(entry->has_custom_title);
    EXPECT_EQ(entry->region, DiscRegion::NTSC_U);
  }
  EXPECT_EQ(ReadText(ini).find(disc), std::string::npos);

  // A title for a path that is not listed is kept and changes no entry.
  GameList::SaveCustomTitleForPath(Games("missing.cue"), "Ghost");
  EXPECT_NE(ReadText(ini).find("Ghost"), std::string::npos);
  {
    const auto lock = GameList::GetLock();
    EXPECT_EQ(GameList::GetEntryCount(), 1u);
  }

  // An unknown region name keeps the scanned region.
  Write(ini, "[" + disc + "]\nRegion = Europe\nTitle = Named\n");
  ScopedLogRecorder log;
  GameList::Refresh(false);
  EXPECT_TRUE(log.Contains("Invalid region 'Europe' in custom attributes for '" + disc + "'"));
  // The bad region reads as not set, while the title in the same section still applies.
  EXPECT_EQ(GameList::GetCustomRegionForPath(disc), std::nullopt);
  EXPECT_EQ(GameList::GetCustomTitleForPath(disc), "Named");
}

TEST_F(GameListTest, FailedCustomPropertySaveChangesNoEntry)
{
  Write(Games("prog.exe"), MakeExe(1));
  SetList("Paths", {Games()});
  GameList::Refresh(false);

  // From here on saves to the data root fail. The mount ends with the scope of this object, before
  // TearDown.
  ReadOnlyMount ro(EmuFolders::DataRoot);
  if (!ro.ok())
    GTEST_SKIP() << "cannot make a read-only bind mount here";

  ScopedLogRecorder log;
  // A save has to reach the file before the entry is changed; here it fails, so neither the stored
  // values nor the listed title may move.
  GameList::SaveCustomTitleForPath(Games("prog.exe"), "Renamed");
  GameList::SaveCustomRegionForPath(Games("prog.exe"), DiscRegion::PAL);
  EXPECT_EQ(GameList::GetCustomTitleForPath(Games("prog.exe")), std::nullopt);
  EXPECT_EQ(GameList::GetCustomRegionForPath(Games("prog.exe")), std::nullopt);
  std::vector<std::string> failed_in;
  for (const auto& msg : log.GetMessages())
  {
    // Filtered by prefix, because the rest of the text is not part of the check and other messages
    // may be in the log.
    if (msg.text.starts_with("Failed to save custom attributes: "))
      failed_in.push_back(msg.function);
  }
  EXPECT_THAT(failed_in, testing::ElementsAre("SaveCustomTitleForPath", "SaveCustomRegionForPath"));
  const auto lock = GameList::GetLock();
  EXPECT_EQ(GameList::GetEntryByIndex(0)->title, "prog");
}

TEST_F(GameListTest, ReadersHoldingTheLockDuringARefresh)
{
  for (int i = 0; i < 40; i++)
    Write(Games(fmt::format("p{}.exe", i)), MakeExe(static_cast<u32>(i)));
  SetList("Paths", {Games()});

  std::atomic<bool> done{false};
  std::atomic<u32> seen{0};
  std::thread reader(
      [&]()
      {
        while (!done.load())
        {
          // Taken afresh on every pass. Holding it across passes would keep Refresh from ever
          // publishing its results, and entries may not be used after release since a refresh
          // replaces them.
          const auto lock = GameList::GetLock();
          for (u32 i = 0; i < GameList::GetEntryCount(); i++)
            seen += static_cast<u32>(GameList::GetEntryByIndex(i)->title.size() > 0);
          GameList::GetEntryBySerial("SLUS-00001");
        }
      });
  for (int r = 0; r < 3; r++)
    GameList::Refresh(false);
  done = true;
  reader.join();

  const auto lock = GameList::GetLock();
  EXPECT_EQ(GameList::GetEntryCount(), 40u);
}
