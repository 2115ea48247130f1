/*
 * Checks the parts of save syncing one at a time, without booting a machine. Names, settings and
 * time stamps are tested as plain values. The manifest tests parse text against a target that has
 * to match its first line, and send formatted text back through the same parser. The folder tests
 * work through the Backend interface and look at the disk beside it, setting modification times by
 * hand where the result depends on a file's age.
 */
#include "core/services/save_sync.h"

#include "common/error.h"

#include "save_sync_fixture.h"

#include <gtest/gtest.h>

#include <span>

using SaveSync::Mode;

TEST(SaveSyncModeTest, ParseModeNameInAnyCase)
{
  // Case is ignored but the whole name has to match, so "Fold" gives nothing. The display name
  // "WebDAV Server" is not accepted as a setting value either.
  const std::pair<const char*, std::optional<Mode>> cases[] = {
      {"Disabled", Mode::Disabled}, {"FOLDER", Mode::Folder},        {"folder", Mode::Folder}, {"webdav", Mode::WebDAV},
      {"WebDAV", Mode::WebDAV},     {"WebDAV Server", std::nullopt}, {"", std::nullopt},       {"Fold", std::nullopt},
  };
  for (const auto& [name, mode] : cases)
    EXPECT_EQ(SaveSync::ParseModeName(name), mode) << "'" << name << "'";

  EXPECT_STREQ(SaveSync::GetModeName(Mode::WebDAV), "WebDAV");
  EXPECT_STREQ(SaveSync::GetModeDisplayName(Mode::WebDAV), "WebDAV Server");
}

class SaveSyncSettingsTest : public SaveSyncFixture
{
};

TEST_F(SaveSyncSettingsTest, IsEnabledOnlyForTheTwoStores)
{
  EXPECT_FALSE(SaveSync::IsEnabled()); // absent
  // A mode that can't be parsed, empty text included, leaves syncing off and does not fall back to
  // one of the stores.
  const std::pair<const char*, bool> cases[] = {
      {"Disabled", false}, {"Nonsense", false}, {"", false}, {"folder", true}, {"WEBDAV", true},
  };
  for (const auto& [mode, enabled] : cases)
  {
    m_settings.SetStringValue("SaveSync", "Mode", mode);
    EXPECT_EQ(SaveSync::IsEnabled(), enabled) << mode;
  }
}

TEST(SaveSyncTimeTest, TimestampTooRecent)
{
  // A stamp in the future counts as too recent as well, so a file dated 60 seconds ahead is not
  // taken as settled.
  const s64 now = static_cast<s64>(std::time(nullptr));
  EXPECT_FALSE(SaveSync::IsTimestampTooRecent(now - 5));
  EXPECT_TRUE(SaveSync::IsTimestampTooRecent(now - 1));
  EXPECT_TRUE(SaveSync::IsTimestampTooRecent(now + 60));
}

TEST(SaveSyncManifestTest, LinesThatContributeAndLinesThatDoNot)
{
  // Fields are separated by tabs: key, hash in hex, size, time, etag. The etag may be left out, as
  // the first entry shows, but a line with only three fields is dropped. A number is read as far
  // as it goes, so "12zz" gives 0x12 and "5x" gives 5, while a field that doesn't start with a
  // digit or sign, or a hash beyond 64 bits, drops its line.
  const std::string text = "target\tFolder /sync\n"
                           "memcards/four.mcd\t00000000000000ab\t128\t1700000000\n"
                           "memcards/five.mcd\tffffffffffffffff\t-1\t-2\t\"etag\"\n"
                           "memcards/junk.mcd\t12zz\t5x\t6 \tj\n"           // numbers need only begin a field
                           "memcards/long.mcd\t10000000000000000\t1\t1\t\n" // 17 significant digits
                           "memcards/zero.mcd\t00000000000000001\t1\t1\t\n" // 17 digits, but it fits
                           "memcards/empty.mcd\t\t1\t1\t\n"
                           "memcards/g.mcd\tg000000000000000\t1\t1\t\n"
                           "memcards/short.mcd\t01\t1\n"
                           "memcards/nosize.mcd\t01\tx\t1\n"
                           "memcards/four.mcd\t0000000000000001\t1\t1\tsecond\n" // first line wins
                           "\n   \n";
  const SaveSync::Manifest m = SaveSync::ParseManifest(text, "Folder /sync");

  std::vector<std::string> keys;
  for (const auto& [key, entry] : m)
    keys.push_back(key);
  // The manifest iterates in key order, not line order, so five comes before four here.
  EXPECT_EQ(keys, (std::vector<std::string>{"memcards/five.mcd", "memcards/four.mcd", "memcards/junk.mcd",
                                            "memcards/zero.mcd"}));
  const SaveSync::ManifestEntry& four = m.at("memcards/four.mcd");
  EXPECT_EQ(four.hash, 0xabu);
  EXPECT_EQ(four.size, 128);
  EXPECT_EQ(four.mtime, 1700000000);
  // Still empty, which shows that the later duplicate with the etag "second" replaced nothing.
  EXPECT_EQ(four.etag, "");
  const SaveSync::ManifestEntry& five = m.at("memcards/five.mcd");
  EXPECT_EQ(five.hash, UINT64_C(0xffffffffffffffff));
  EXPECT_EQ(five.size, -1);
  EXPECT_EQ(five.mtime, -2);
  EXPECT_EQ(five.etag, "\"etag\"");
  EXPECT_EQ(m.at("memcards/junk.mcd").hash, 0x12u);
  EXPECT_EQ(m.at("memcards/junk.mcd").size, 5);

  // A different target discards every entry, since hashes and etags noted for one store say
  // nothing about another. Text that doesn't begin with a target line is treated the same way.
  EXPECT_TRUE(SaveSync::ParseManifest(text, "Folder /other").empty());
  EXPECT_TRUE(SaveSync::ParseManifest("memcards/a\t01\t1\t1\n", "Folder /sync").empty());
  EXPECT_TRUE(SaveSync::ParseManifest("", "Folder /sync").empty());
}

TEST(SaveSyncManifestTest, RoundTripsThroughItsText)
{
  SaveSync::Manifest m;
  m["gamesettings/SLUS-00001.ini"] = {0x0123456789abcdefu, 42, 1706745599, "\"W/abc\""};
  m["memcards/card1.mcd"] = {1, 131072, 0, ""};
  const std::string text = SaveSync::FormatManifest("WebDAV http://h/dav/ user", m);
  // The hash is padded to 16 digits, so 1 becomes 0000000000000001. An empty etag still leaves its
  // tab at the end of the line, and the quotes of a filled one are kept as they are.
  EXPECT_EQ(text, "target\tWebDAV http://h/dav/ user\n"
                  "gamesettings/SLUS-00001.ini\t0123456789abcdef\t42\t1706745599\t\"W/abc\"\n"
                  "memcards/card1.mcd\t0000000000000001\t131072\t0\t\n");
  const SaveSync::Manifest back = SaveSync::ParseManifest(text, "WebDAV http://h/dav/ user");
  ASSERT_EQ(back.size(), 2u);
  for (const auto& [key, entry] : m)
  {
    const SaveSync::ManifestEntry& b = back.at(key);
    EXPECT_EQ(b.hash, entry.hash);
    EXPECT_EQ(b.size, entry.size);
    EXPECT_EQ(b.mtime, entry.mtime);
    EXPECT_EQ(b.etag, entry.etag);
  }
}

TEST(SaveSyncManifestTest, TargetWithoutUserNameStillMatches)
{
  // "WebDAV {url} {user}" ends in a space for an empty user name; lines are read trimmed.
  SaveSync::Manifest m;
  m["memcards/a.mcd"] = {7, 1, 1, "e"};
  const std::string target = "WebDAV http://h/dav/ ";
  EXPECT_EQ(SaveSync::ParseManifest(SaveSync::FormatManifest(target, m), target).size(), 1u);
}

TEST(SaveSyncNamesTest, UsableFileNames)
{
  // Both kinds of slash are refused, and a leading dot alone does no harm. The last name needs its
  // explicit length of 3: built from the bare literal, the view would stop at the NUL and hold
  // just "a", which is usable.
  const std::pair<std::string_view, bool> cases[] = {
      {"card1.mcd", true},
      {"file name.mcd", true},
      {".hidden", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {std::string_view("a\0b", 3), false},
  };
  for (const auto& [name, usable] : cases)
    EXPECT_EQ(SaveSync::IsUsableFileName(name), usable) << name;
}

class SaveSyncFolderTest : public SaveSyncFixture
{
protected:
  // Only names the path and creates nothing, so each test decides whether the root exists.
  std::string Root() const { return m_dir.Join("sync"); }
};

TEST_F(SaveSyncFolderTest, ConflictNamesUseLocalTime)
{
  // The expected names show the UTC clock time, so they hold only while local time equals UTC.
  // Seconds are cut off, not rounded: 23:59:59 becomes 23-59. The note goes before the last dot,
  // which leaves "a.b" whole in the third case, or at the end if there is no dot.
  const s64 t = 1706745599; // 2024-01-31 23:59:59 UTC
  EXPECT_EQ(SaveSync::MakeConflictName("card1.mcd", "Study", t), "card1 (conflict Study 2024-01-31 23-59).mcd");
  EXPECT_EQ(SaveSync::MakeConflictName("noext", "PC", t), "noext (conflict PC 2024-01-31 23-59)");
  EXPECT_EQ(SaveSync::MakeConflictName("a.b.sav", "PC", t), "a.b (conflict PC 2024-01-31 23-59).sav");
}

TEST_F(SaveSyncFolderTest, WritesListsReadsAndDeletes)
{
  // The root has to exist beforehand, but the memcards folder below it does not: the first
  // WriteFile creates it.
  ASSERT_TRUE(FileSystem::EnsureDirectoryExists(Root().c_str(), false));
  std::unique_ptr<SaveSync::Backend> store = SaveSync::Backend::CreateFolder(Root());
  Error error;
  SaveSync::RemoteFileList list;

  // Missing category under an existing root: empty, and so is a deleted file that never existed.
  EXPECT_TRUE(store->ListFiles("memcards", &list, &error));
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(store->DeleteFile("memcards", "never.mcd", &error));

  const std::string data = "card data";
  ASSERT_TRUE(store->WriteFile("memcards", "card1.mcd",
                               std::span(reinterpret_cast<const u8*>(data.data()), data.size()), &error))
      << error.GetDescription();
  // Neither this file nor the subfolder may appear in the listing, though ".hidden" passes as a
  // usable file name.
  WriteFile(Root() + "/memcards/.hidden", "x");
  ASSERT_TRUE(FileSystem::EnsureDirectoryExists((Root() + "/memcards/sub").c_str(), false));

  // Just written: no etag yet.
  ASSERT_TRUE(store->ListFiles("memcards", &list, &error));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.at("card1.mcd").size, 9);
  // A second write within the same moment could leave size and time unchanged, so the pair can't
  // yet identify the content.
  EXPECT_EQ(list.at("card1.mcd").etag, "");

  // Two seconds or more: size and time.
  const s64 old = Now() - 10;
  SetMTime(Root() + "/memcards/card1.mcd", old);
  ASSERT_TRUE(store->ListFiles("memcards", &list, &error));
  EXPECT_EQ(list.at("card1.mcd").mtime, old);
  // For example, 9 bytes with a time of 1700000000 give "9:1700000000".
  EXPECT_EQ(list.at("card1.mcd").etag, fmt::format("9:{}", old));

  const std::optional<std::vector<u8>> back = store->ReadFile("memcards", "card1.mcd", &error);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(std::string(back->begin(), back->end()), data);

  EXPECT_TRUE(store->DeleteFile("memcards", "card1.mcd", &error));
  EXPECT_FALSE(FileSystem::FileExists((Root() + "/memcards/card1.mcd").c_str()));
  // Reading a missing file fails, whereas deleting one counts as success.
  EXPECT_FALSE(store->ReadFile("memcards", "card1.mcd", &error).has_value());
}

TEST_F(SaveSyncFolderTest, MissingRootFailsTheListing)
{
  std::unique_ptr<SaveSync::Backend> store = SaveSync::Backend::CreateFolder(Root());
  SaveSync::RemoteFileList list;
  // The leftover entry shows that a failed listing also clears the caller's list. A missing root
  // has to be an error, unlike a missing category: taken for an empty store, it would look as if
  // every file there had been deleted.
  list["stale"] = {};
  Error error;
  EXPECT_FALSE(store->ListFiles("memcards", &list, &error));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(error.GetDescription(), fmt::format("The sync folder '{}' does not exist.", Root()));
}
