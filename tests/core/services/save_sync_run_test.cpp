/*
 * Runs whole syncs between two data roots and one shared store, and compares files, counts,
 * messages and manifests on both sides. Most tests repeat for a plain folder, an in-process WebDAV
 * server and lighttpd. Use() chooses the side that syncs next, Run() or SaveSync::SyncAndReport()
 * does the sync, and the Store helpers change the store behind its back, as another device would.
 * A test usually calls SyncThreeCards() first, because what counts as a change or a deletion
 * depends on the manifest that an earlier run left.
 */
#include "common/error.h"
#include "common/file_system.h"
#include "common/path.h"

#include "core/seams/http_downloader_seams.h"
#include "core/seams/link_seams.h"
#include "core/seams/save_sync_seams.h"
#include "core/services/save_sync.h"

#include "save_sync_fixture.h"
#include "support/lighttpd_server.h"
#include "support/log_recorder.h"
#include "support/webdav_test_server.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

namespace
{
enum class Store
{
  Folder,
  WebDAV,   // our in-process server
  Lighttpd, // Debian's server, when scripts/setup-deps could unpack it
};

// 23:59:59 UTC on that day. Conflict names show the minute, so a copy with this time is named
// 2024-01-31 23-59; the names match because the fixture sets the time zone to UTC.
constexpr s64 T_2024_01_31_235959 = 1706745599;
constexpr const char* ICON_SYNC = "\xef\x80\xa1";

// The counts in result are meaningful also when ok is false: they tell what was done before the
// run stopped.
struct RunOutcome
{
  bool ok;
  SaveSync::Result result;
  std::string error;
};

// Two data roots, A and B, sharing one store: a folder, or the in-process WebDAV server.
class SaveSyncRunTest : public SaveSyncFixture, public ::testing::WithParamInterface<Store>
{
protected:
  void SetUp() override
  {
    SaveSyncFixture::SetUp();
    if (GetParam() == Store::Folder)
    {
      ASSERT_TRUE(FileSystem::EnsureDirectoryExists(StoreRoot().c_str(), true));
      m_settings.SetStringValue("SaveSync", "Mode", "Folder");
      m_settings.SetStringValue("SaveSync", "Folder", StoreRoot().c_str());
    }
    else if (GetParam() == Store::WebDAV)
    {
      m_server = std::make_unique<WebDAVTestServer>();
      m_settings.SetStringValue("SaveSync", "Mode", "WebDAV");
      m_settings.SetStringValue("SaveSync", "URL", m_server->URL().c_str());
    }
    else
    {
      // Skipping in SetUp() keeps the test body from running, so no test sees a half-prepared
      // store.
      if (!LighttpdServer::IsAvailable())
        GTEST_SKIP() << "lighttpd is not unpacked in .deps/tools (scripts/setup-deps); the in-process server covers it";
      m_lighttpd = std::make_unique<LighttpdServer>(m_dir.Join("lighttpd"), "user", "pass");
      ASSERT_TRUE(m_lighttpd->IsRunning());
      m_settings.SetStringValue("SaveSync", "Mode", "WebDAV");
      m_settings.SetStringValue("SaveSync", "URL", m_lighttpd->URL().c_str());
      m_settings.SetStringValue("SaveSync", "Username", "user");
      m_settings.SetStringValue("SaveSync", "Password", "pass");
    }
    // Tests therefore begin on side A unless they call Use().
    Use("A");
  }

  // For the in-process server no such folder is filled; the path then merely serves Tree() as a
  // name for the store.
  std::string StoreRoot() const { return m_lighttpd ? m_lighttpd->GetFolder() : m_dir.Join("store"); }
  bool IsFolderStore() const { return GetParam() == Store::Folder; }
  // The target text of the manifest.
  std::string Target() const
  {
    if (IsFolderStore())
      return "Folder " + StoreRoot();
    // The text ends with the user name. The in-process server is used without one, so its target
    // ends in a space. A manifest counts only for the exact same target, so this has to match to
    // the character.
    return m_server ? "WebDAV " + m_server->URL() + " " : "WebDAV " + m_lighttpd->URL() + " user";
  }
  std::string Root(std::string_view side) const { return m_dir.Join(std::string(side)); }
  std::string Card(std::string_view side, std::string_view name) const
  {
    return Root(side) + "/memcards/" + std::string(name);
  }

  // Makes side the device that runs next.
  void Use(std::string_view side)
  {
    // Both sides share one settings object, so the device name has to change together with the
    // folders.
    UseDataRoot(Root(side));
    m_settings.SetStringValue("SaveSync", "DeviceName", std::string(side).c_str());
  }

  RunOutcome Run()
  {
    RunOutcome out{};
    Error error;
    out.ok = SaveSync::SyncNow(&out.result, &error);
    out.error = error.GetDescription();
    return out;
  }

  // The store's copy of "category/name", or nothing.
  std::optional<std::string> StoreRead(const std::string& path) const
  {
    // The in-process server keeps its files itself. The other two stores lie on disk and are read
    // there directly, for lighttpd without going through HTTP.
    if (m_server)
    {
      const auto file = m_server->GetFile(path);
      return file.has_value() ? std::optional<std::string>(file->data) : std::nullopt;
    }
    return FileSystem::ReadFileToString((StoreRoot() + "/" + path).c_str());
  }

  // Another device writes into the store.
  void StoreWrite(const std::string& path, const std::string& data, s64 mtime)
  {
    // Neither a manifest nor the store's marker is touched, so the next run sees a plain remote
    // change. The time given decides which copy is newer in a conflict.
    if (m_server)
      m_server->PutFile(path, data, mtime);
    else
      WriteFile(StoreRoot() + "/" + path, data, mtime);
  }
  void StoreDelete(const std::string& path)
  {
    if (m_server)
      m_server->RemoveFile(path);
    else
      FileSystem::DeleteFile((StoreRoot() + "/" + path).c_str());
  }

  std::string ManifestText(std::string_view side) const { return ReadFile(Root(side) + "/savesync/manifest.txt"); }

  std::vector<std::string> LocalNames(std::string_view side, std::string_view category = "memcards") const
  {
    std::vector<std::string> names;
    FileSystem::FindResultsArray found;
    FileSystem::FindFiles((Root(side) + "/" + std::string(category)).c_str(), "*",
                          FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_RELATIVE_PATHS | FILESYSTEM_FIND_SORT_BY_NAME,
                          &found);
    for (const FILESYSTEM_FIND_DATA& fd : found)
      names.push_back(fd.FileName);
    // Sorted as std::string compares, the order the expected lists are in.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Three cards on A, then a run on A and one on B, so that both sides and the store agree.
  void SyncThreeCards()
  {
    // Well in the past, so that later changes in a test can have newer times that still are not in
    // the future.
    const s64 old = Now() - 1000;
    for (const char* name : {"card1.mcd", "card2.mcd", "card3.mcd"})
      WriteFile(Card("A", name), std::string("contents of ") + name, old);
    Use("A");
    ASSERT_TRUE(Run().ok);
    Use("B");
    ASSERT_TRUE(Run().ok);
  }

  // The store's marker, as the record of side A names it.
  std::string MarkerName() const
  {
    const std::string record = ReadFile(Root("A") + "/savesync/store.txt");
    const size_t pos = record.find("store\t");
    // The id is the 32 characters after "store" and a tab, hence the offset of 6. Without a record
    // ReadFile() gives a text that lacks this key, and the result is an empty name.
    return (pos == std::string::npos) ? std::string() : SaveSync::GetStoreMarkerName(record.substr(pos + 6, 32));
  }

  // The drive that holds the store is not mounted: an empty folder is where it was (the server's folder is empty).
  void TakeStoreAway()
  {
    if (m_server)
    {
      m_away.clear();
      // The marker and the three cards are all that SyncThreeCards() leaves in the store; the
      // count below fails the test if there was anything else.
      for (const std::string& path : {MarkerName(), std::string("memcards/card1.mcd"),
                                      std::string("memcards/card2.mcd"), std::string("memcards/card3.mcd")})
      {
        if (std::optional<WebDAVTestServer::File> file = m_server->GetFile(path))
          m_away.emplace_back(path, std::move(file.value()));
        m_server->RemoveFile(path);
      }
      ASSERT_EQ(m_server->FileCount(), 0u);
      return;
    }
    // The renamed folder keeps contents and times, so BringStoreBack() can restore the very same
    // store.
    std::filesystem::rename(StoreRoot(), m_dir.Join("away"));
    std::filesystem::create_directory(StoreRoot());
  }
  void BringStoreBack()
  {
    if (m_server)
    {
      // Put back with the old times, so that the files do not look changed elsewhere.
      for (const auto& [path, file] : m_away)
        m_server->PutFile(path, file.data, file.mtime);
      return;
    }
    // Clears the empty folder's place first, so that nothing written into it meanwhile mixes with
    // the returning files.
    std::filesystem::remove_all(StoreRoot());
    std::filesystem::rename(m_dir.Join("away"), StoreRoot());
  }

  // Every file below a folder with its contents, or the in-process server's file count.
  std::map<std::string, std::string> Tree(const std::string& root) const
  {
    std::map<std::string, std::string> tree;
    // For this store a comparison notices files that are added or removed, but not changed
    // contents.
    if (root == StoreRoot() && m_server)
    {
      tree.emplace("files on the server", std::to_string(m_server->FileCount()));
      return tree;
    }
    // Folders are listed too, so that a run which merely creates an empty one also shows as a
    // difference.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
      tree.emplace(entry.path().string(), entry.is_regular_file() ? ReadFile(entry.path().string()) : "<folder>");
    return tree;
  }

  std::vector<std::pair<std::string, WebDAVTestServer::File>> m_away;
  // Declared before the servers and therefore destroyed after them.
  HTTPDownloaderSeams::ScopedTestTransport m_transport;
  std::unique_ptr<WebDAVTestServer> m_server;
  std::unique_ptr<LighttpdServer> m_lighttpd;
};

INSTANTIATE_TEST_SUITE_P(Stores, SaveSyncRunTest, ::testing::Values(Store::Folder, Store::WebDAV, Store::Lighttpd),
                         [](const ::testing::TestParamInfo<Store>& info) {
                           // The names become the last part of the test names, so a single store
                           // can be chosen with a filter.
                           return (info.param == Store::Folder)   ? "Folder"
                                  : (info.param == Store::WebDAV) ? "WebDAV"
                                                                  : "Lighttpd";
                         });
} // namespace

TEST_P(SaveSyncRunTest, FirstRunsSendThenReceive)
{
  const s64 old = Now() - 1000;
  for (const char* name : {"card1.mcd", "card2.mcd", "card3.mcd"})
    WriteFile(Card("A", name), std::string("contents of ") + name, old);
  // Names that begin with a dot stay on the device; the count of 3 below would be 4 otherwise.
  WriteFile(Card("A", ".hidden"), "not synced", old);

  {
    // The recorder's scope ends with this block, so the runs further down are recorded separately.
    LinkSeams::OSDRecorder osd;
    SaveSync::SyncAndReport();
    ASSERT_EQ(osd.messages.size(), 1u);
    EXPECT_EQ(osd.messages[0].key, "SaveSync");
    EXPECT_EQ(osd.messages[0].icon, ICON_SYNC);
    EXPECT_EQ(osd.messages[0].text, "Saves synced: 3 sent, 0 received, 0 removed.");
    EXPECT_FLOAT_EQ(osd.messages[0].duration, 5.0f);
  }
  EXPECT_EQ(StoreRead("memcards/card2.mcd"), "contents of card2.mcd");
  EXPECT_FALSE(StoreRead("memcards/.hidden").has_value());

  // The etags of the second listing are in the manifest (the folder store gives none for files this young).
  const SaveSync::Manifest manifest = SaveSync::ParseManifest(ManifestText("A"), Target());
  ASSERT_EQ(manifest.size(), 3u);
  for (const auto& [key, entry] : manifest)
  {
    // The manifest keeps the card's own modification time, not the time of the run.
    EXPECT_EQ(entry.mtime, old) << key;
    if (!IsFolderStore())
    {
      EXPECT_FALSE(entry.etag.empty()) << key;
    }
  }

  // B starts with no manifest and no cards, so whatever the store holds is new to it and gets
  // received.
  Use("B");
  const RunOutcome b = Run();
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_EQ(b.result.received, 3u);
  EXPECT_EQ(b.result.sent, 0u);
  for (const char* name : {"card1.mcd", "card2.mcd", "card3.mcd"})
    EXPECT_EQ(ReadFile(Card("B", name)), std::string("contents of ") + name);

  // Nothing changed: a further run on each side transfers nothing and posts nothing.
  for (const char* side : {"A", "B"})
  {
    Use(side);
    LinkSeams::OSDRecorder osd;
    SaveSync::SyncAndReport();
    EXPECT_TRUE(osd.messages.empty()) << side;
  }
}

TEST_P(SaveSyncRunTest, ChangesAndConflicts)
{
  SyncThreeCards();

  // Changed on one side: copied to the other.
  Use("A");
  WriteFile(Card("A", "card2.mcd"), "A changed card2", Now() - 500);
  RunOutcome out = Run();
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.result.sent, 1u);
  Use("B");
  out = Run();
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.result.received, 1u);
  EXPECT_EQ(ReadFile(Card("B", "card2.mcd")), "A changed card2");

  // Changed on both sides, the remote copy newer: B's copy takes the conflict name.
  StoreWrite("memcards/card1.mcd", "remote card1", T_2024_01_31_235959 + 100);
  // 100 seconds older than the store's copy, so this is the one that gets renamed.
  WriteFile(Card("B", "card1.mcd"), "B card1", T_2024_01_31_235959);
  {
    LinkSeams::OSDRecorder osd;
    SaveSync::SyncAndReport();
    ASSERT_EQ(osd.messages.size(), 1u);
    EXPECT_EQ(osd.messages[0].text,
              "1 save(s) changed on two devices. Both versions are kept; the older one has \"conflict\" in its name.");
    EXPECT_FLOAT_EQ(osd.messages[0].duration, 10.0f);
  }
  // Made of the device that wrote the older copy and that copy's time: 23:59:59 shortens to 23-59.
  const std::string conflict = "card1 (conflict B 2024-01-31 23-59).mcd";
  EXPECT_EQ(ReadFile(Card("B", "card1.mcd")), "remote card1");
  EXPECT_EQ(ReadFile(Card("B", conflict)), "B card1");
  EXPECT_EQ(StoreRead("memcards/card1.mcd"), "remote card1");
  EXPECT_EQ(StoreRead("memcards/" + conflict), "B card1");
  // The overwritten local copy was backed up first.
  FileSystem::FindResultsArray backups;
  FileSystem::FindFiles((Root("B") + "/savesync/backup/memcards").c_str(), "card1.mcd.*",
                        FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_RELATIVE_PATHS, &backups);
  EXPECT_EQ(backups.size(), 1u);

  // A then gets both.
  Use("A");
  out = Run();
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(ReadFile(Card("A", "card1.mcd")), "remote card1");
  EXPECT_EQ(ReadFile(Card("A", conflict)), "B card1");
  // A has not touched card1 since its last run, so for A the new contents are a one-sided change
  // and the conflict copy is an ordinary new file.
  EXPECT_EQ(out.result.conflicts, 0u);

  // This device's copy newer, and equal times: the remote copy takes the conflict name. (The second local time
  // differs from the first, or the unchanged size and time would read as an unchanged file.)
  const struct
  {
    s64 remote_time;
    s64 local_time;
    // The remote time gives the name: 7200 seconds before 23:59:59 is 21:59:59, shown as 21-59,
    // and 60 seconds before is 23:58:59, shown as 23-58. The store does not say who wrote the
    // copy, hence "other device".
    const char* name;
  } cases[] = {
      {T_2024_01_31_235959 - 7200, T_2024_01_31_235959, "card2 (conflict other device 2024-01-31 21-59).mcd"},
      {T_2024_01_31_235959 - 60, T_2024_01_31_235959 - 60, "card2 (conflict other device 2024-01-31 23-58).mcd"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    StoreWrite("memcards/card2.mcd", std::string("remote ") + c.name, c.remote_time);
    WriteFile(Card("A", "card2.mcd"), std::string("local ") + c.name, c.local_time);
    out = Run();
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.result.conflicts, 1u);
    // On equal times, as in the second case, the local copy keeps the plain name.
    EXPECT_EQ(ReadFile(Card("A", "card2.mcd")), std::string("local ") + c.name);
    EXPECT_EQ(ReadFile(Card("A", c.name)), std::string("remote ") + c.name);
    EXPECT_EQ(StoreRead("memcards/card2.mcd"), std::string("local ") + c.name);
    EXPECT_EQ(StoreRead(std::string("memcards/") + c.name), std::string("remote ") + c.name);
  }
}

TEST_P(SaveSyncRunTest, Deletions)
{
  SyncThreeCards();

  // Deleted on A, unchanged remotely: deleted remotely.
  Use("A");
  ASSERT_TRUE(FileSystem::DeleteFile(Card("A", "card1.mcd").c_str()));
  RunOutcome out = Run();
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.result.removed, 1u);
  // The manifest makes this a deletion: it lists the card, and the store's copy still matches it.
  // Without an entry the card would count as new on the store and be received.
  EXPECT_FALSE(StoreRead("memcards/card1.mcd").has_value());

  // Deleted remotely, unchanged on B: backed up, then deleted locally.
  Use("B");
  const std::time_t before = std::time(nullptr);
  out = Run();
  const std::time_t after = std::time(nullptr);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.result.removed, 1u);
  EXPECT_FALSE(FileSystem::FileExists(Card("B", "card1.mcd").c_str()));
  bool backed_up = false;
  // The backup's name holds the second in which it was made, which the test can only bracket. If
  // the run crosses from one second to the next, either name is accepted.
  for (std::time_t t = before; t <= after; t++)
  {
    std::tm tm = {};
    gmtime_r(&t, &tm);
    const std::string backup = Root("B") + fmt::format("/savesync/backup/memcards/card1.mcd.{:%Y%m%d-%H%M%S}", tm);
    if (FileSystem::FileExists(backup.c_str()))
    {
      backed_up = true;
      EXPECT_EQ(ReadFile(backup), "contents of card1.mcd");
    }
  }
  EXPECT_TRUE(backed_up);

  // Deleted on A but changed remotely: received again.
  StoreWrite("memcards/card2.mcd", "changed elsewhere", Now() - 100);
  Use("A");
  // The deletion meets a change made elsewhere, and the change wins, so that no new contents are
  // lost.
  ASSERT_TRUE(FileSystem::DeleteFile(Card("A", "card2.mcd").c_str()));
  out = Run();
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.result.received, 1u);
  EXPECT_EQ(ReadFile(Card("A", "card2.mcd")), "changed elsewhere");
}

TEST_P(SaveSyncRunTest, UnchangedFilesCostNoRead)
{
  SyncThreeCards();
  Use("A");
  // The folder store gives no etag for files younger than 2 s: once they are older, one run takes their etags in.
  if (IsFolderStore())
  {
    for (const char* name : {"card1.mcd", "card2.mcd", "card3.mcd"})
      SetMTime(StoreRoot() + "/memcards/" + name, Now() - 500);
  }
  // Brings the manifest up to date with the store's current etags, so that the counted run below
  // has nothing left to learn.
  ASSERT_TRUE(Run().ok);

  SaveSyncSeams::ScopedReadCounter reads(m_dir.path());
  // Forgets the requests made so far, so that the check below concerns the next run alone.
  if (m_server)
    m_server->http().ClearRequests();
  RunOutcome out = Run();
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(reads.GetCount(), 2u); // the manifest and the record of the store's marker
  if (m_server)
  {
    // Listings suffice: any other method would mean that a file was fetched or sent although
    // nothing had changed.
    for (const HTTPTestRequest& req : m_server->http().GetRequests())
      EXPECT_EQ(req.method, "PROPFIND");
  }

  // A new remote etag, contents unchanged: only the manifest follows.
  const std::string same = ReadFile(Card("A", "card3.mcd"));
  StoreWrite("memcards/card3.mcd", same, Now() - 50);
  const std::string manifest_before = ManifestText("A");
  out = Run();
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.result.sent + out.result.received + out.result.removed + out.result.conflicts, 0u);
  // Comparing contents once costs a read, but the new etag is noted, and the following run is back
  // at two reads.
  EXPECT_NE(ManifestText("A"), manifest_before);
  reads.Reset();
  out = Run();
  EXPECT_EQ(reads.GetCount(), 2u);

  // The same with a local change: sent.
  StoreWrite("memcards/card3.mcd", same, Now() - 40);
  // Both sides look touched, but the store's contents still equal those of the last sync. That
  // leaves one real change, so the card is sent and no conflict arises.
  WriteFile(Card("A", "card3.mcd"), "local change", Now() - 30);
  out = Run();
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.result.sent, 1u);
  EXPECT_EQ(out.result.conflicts, 0u);
  EXPECT_EQ(StoreRead("memcards/card3.mcd"), "local change");
}

TEST_P(SaveSyncRunTest, ConfigurationErrorsTouchNothing)
{
  WriteFile(Card("A", "card1.mcd"), "x", Now() - 100);
  const char* key = IsFolderStore() ? "Folder" : "URL";
  const char* text = IsFolderStore() ? "Save sync failed: No sync folder is set."
                                     : "Save sync failed: No WebDAV server address is set.";
  // Empties the setting that this kind of store cannot do without.
  m_settings.SetStringValue("SaveSync", key, "");
  {
    LinkSeams::OSDRecorder osd;
    SaveSync::SyncAndReport();
    ASSERT_EQ(osd.messages.size(), 1u);
    EXPECT_EQ(osd.messages[0].text, text);
    EXPECT_FLOAT_EQ(osd.messages[0].duration, 15.0f);
  }
  // The refusal has to come before the first write, so not even the sync's own folder may appear.
  EXPECT_FALSE(FileSystem::DirectoryExists((Root("A") + "/savesync").c_str()));
  // Looks into the store directly, which still works although the setting no longer names it.
  EXPECT_FALSE(StoreRead("memcards/card1.mcd").has_value());

  // An unknown mode counts as off. The reporting call then stays silent, while SyncNow() returns
  // an error that its caller can show.
  for (const char* mode : {"Disabled", "Unknown"})
  {
    m_settings.SetStringValue("SaveSync", "Mode", mode);
    LinkSeams::OSDRecorder osd;
    SaveSync::SyncAndReport();
    EXPECT_TRUE(osd.messages.empty());
    EXPECT_FALSE(FileSystem::DirectoryExists((Root("A") + "/savesync").c_str()));
    const RunOutcome out = Run();
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, "Save sync is off.");
  }
}

TEST_P(SaveSyncRunTest, AnotherTargetIgnoresTheManifest)
{
  SyncThreeCards();
  Use("A");
  // Against the old manifest this would be a local change and simply be sent. Without it nothing
  // tells which side changed, so differing contents become a conflict.
  WriteFile(Card("A", "card2.mcd"), "differs", Now() - 100);
  if (IsFolderStore())
  {
    // The same files under another path: the target text changes and the contents do not.
    std::filesystem::rename(StoreRoot(), m_dir.Join("store2"));
    m_settings.SetStringValue("SaveSync", "Folder", m_dir.Join("store2").c_str());
  }
  else
  {
    // The same server under another address text.
    const std::string url = (m_server ? m_server->URL() : m_lighttpd->URL()) + "/";
    m_settings.SetStringValue("SaveSync", "URL", url.c_str());
  }
  const RunOutcome out = Run();
  ASSERT_TRUE(out.ok) << out.error;
  // card2 differs (the store's copy, written by the first run, is newer); card1 and card3 are the same.
  EXPECT_EQ(out.result.conflicts, 1u);
  EXPECT_EQ(out.result.sent, 1u);     // A's card2 under its conflict name
  EXPECT_EQ(out.result.received, 1u); // the store's card2
  EXPECT_EQ(out.result.removed, 0u);
}

TEST_P(SaveSyncRunTest, DisabledCategoryIsLeftAlone)
{
  m_settings.SetBoolValue("SaveSync", "MemoryCards", false);
  WriteFile(Card("A", "card1.mcd"), "card", Now() - 100);
  WriteFile(Root("A") + "/savestates/game.sav", "state", Now() - 100);
  StoreWrite("memcards/remote.mcd", "remote card", Now() - 100);
  // A category that is off is skipped in both directions: A's card is not sent and the store's
  // card is not received, while the save state still goes out.
  const RunOutcome out = Run();
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.result.sent, 1u);
  EXPECT_EQ(StoreRead("savestates/game.sav"), "state");
  EXPECT_FALSE(StoreRead("memcards/card1.mcd").has_value());
  EXPECT_EQ(LocalNames("A"), std::vector<std::string>{"card1.mcd"});
}

// Categories run in the order memory cards, save states, game settings. The failure sits in the
// second, so the first must be finished and recorded and the third untouched.
TEST_P(SaveSyncRunTest, FailingCategoryStopsTheRestButKeepsTheManifestAndPrunes)
{
  WriteFile(Card("A", "card1.mcd"), "card", Now() - 100);
  WriteFile(Root("A") + "/savestates/game.sav", "state", Now() - 100);
  WriteFile(Root("A") + "/gamesettings/game.ini", "settings", Now() - 100);
  const std::string backups = Root("A") + "/savesync/backup/memcards/";
  // Age goes by the modification time: both names carry the same date, yet the file of 31 days
  // goes and the one of 29 days stays.
  WriteFile(backups + "old.mcd.20200101-000000", "31 days", Now() - 31 * 86400);
  WriteFile(backups + "young.mcd.20200101-000000", "29 days", Now() - 29 * 86400);

  std::string expected_error;
  if (!m_server)
  {
    // A plain file in the folder's place makes it impossible to create the category's folder
    // there.
    WriteFile(StoreRoot() + "/savestates", "a file where the folder should be");
    if (IsFolderStore())
      expected_error = fmt::format("Couldn't create the folder '{}/savestates': ", StoreRoot());
  }
  else
  {
    // Only uploads into this category are answered with an error; for the rest nullopt lets the
    // server reply as usual.
    m_server->SetHook(
        [](const HTTPTestRequest& req) -> std::optional<HTTPTestResponse>
        {
          if (req.method == "PUT" && req.target.starts_with("/dav/savestates/"))
            return HTTPTestResponse{507, {}, {}, false};
          return std::nullopt;
        });
    expected_error = "Uploading 'game.sav' to the WebDAV server failed: HTTP 507.";
  }

  ScopedLogLevel level(LOGLEVEL_INFO);
  ScopedLogRecorder log;
  const RunOutcome out = Run();
  EXPECT_FALSE(out.ok);
  EXPECT_FALSE(out.error.empty());
  // For lighttpd no text was set above, and an empty text is found in any string. There the check
  // before this one, that an error is given at all, is the one that counts.
  EXPECT_NE(out.error.find(expected_error), std::string::npos) << out.error;
  EXPECT_EQ(out.result.sent, 1u);
  EXPECT_TRUE(log.Contains("Sync stopped: 1 uploaded, 0 downloaded, 0 deleted, 0 conflicts"));
  EXPECT_FALSE(StoreRead("gamesettings/game.ini").has_value());
  // The card sent before the failure is in the manifest, so the next run does not have to compare
  // it anew.
  EXPECT_NE(ManifestText("A").find("memcards/card1.mcd\t"), std::string::npos);
  EXPECT_EQ(ManifestText("A").find("gamesettings"), std::string::npos);
  EXPECT_FALSE(FileSystem::FileExists((backups + "old.mcd.20200101-000000").c_str()));
  EXPECT_TRUE(FileSystem::FileExists((backups + "young.mcd.20200101-000000").c_str()));
}

TEST_P(SaveSyncRunTest, ConflictNamesAndTheDeviceName)
{
  SyncThreeCards();
  Use("A");
  const struct
  {
    // An empty setting falls back to the host name, and an empty host name to the program's name.
    // In the third case the slash becomes an underscore, as it would otherwise split the file name
    // into a folder and a file.
    const char* setting;
    std::optional<std::string> host;
    const char* device;
  } cases[] = {
      {"", "hostbox", "hostbox"},
      {"", "", "Quellbrook"},
      {"a/b", std::nullopt, "a_b"},
  };
  // Newer than the local time in each turn, so that the local copy is the one renamed and the
  // device's own name appears. It grows by a second per turn, so that the store's file also
  // differs in time.
  s64 remote_time = T_2024_01_31_235959 + 100;
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.device);
    m_settings.SetStringValue("SaveSync", "DeviceName", c.setting);
    // Lives for one turn of the loop, so an overridden host name does not reach the next case.
    std::optional<SaveSyncSeams::ScopedHostName> host;
    if (c.host.has_value())
      host.emplace(c.host.value());
    StoreWrite("memcards/card1.mcd", std::string("remote ") + c.device, remote_time++);
    WriteFile(Card("A", "card1.mcd"), std::string("local ") + c.device, T_2024_01_31_235959);
    const RunOutcome out = Run();
    ASSERT_TRUE(out.ok) << out.error;
    const std::string name = fmt::format("card1 (conflict {} 2024-01-31 23-59).mcd", c.device);
    EXPECT_EQ(ReadFile(Card("A", name)), std::string("local ") + c.device);
    EXPECT_EQ(StoreRead("memcards/" + name), std::string("local ") + c.device);
  }
  // Nothing landed outside the category folder.
  EXPECT_FALSE(std::filesystem::exists(Root("A") + "/memcards/card1 (conflict a"));
}

// Uses the fixture directly, without the store parameter, because the case concerns just the
// folder store.
TEST_F(SaveSyncFixture, UnmountedSyncFolderLeavesTheCards)
{
  const std::string store = m_dir.Join("store");
  ASSERT_TRUE(FileSystem::EnsureDirectoryExists(store.c_str(), true));
  m_settings.SetStringValue("SaveSync", "Mode", "Folder");
  m_settings.SetStringValue("SaveSync", "Folder", store.c_str());
  WriteFile(EmuFolders::MemoryCards + "/card1.mcd", "card", Now() - 100);
  Error error;
  SaveSync::Result result;
  // A first good run is needed: it writes the manifest, against which a vanished store could be
  // mistaken for one where every card was deleted.
  ASSERT_TRUE(SaveSync::SyncNow(&result, &error)) << error.GetDescription();
  ASSERT_TRUE(std::filesystem::remove_all(store) > 0);

  // Cleared so that the counts checked below belong to the second run.
  result = {};
  EXPECT_FALSE(SaveSync::SyncNow(&result, &error));
  EXPECT_EQ(error.GetDescription(), fmt::format("The sync folder '{}' does not exist.", store));
  EXPECT_EQ(result.removed, 0u);
  EXPECT_EQ(ReadFile(EmuFolders::MemoryCards + "/card1.mcd"), "card");
}

TEST_F(SaveSyncFixture, PasswordIsNeverShown)
{
  HTTPDownloaderSeams::ScopedTestTransport transport;
  WebDAVTestServer server;
  server.RequireAuth("user", "s3cretpw");
  m_settings.SetStringValue("SaveSync", "Mode", "WebDAV");
  m_settings.SetStringValue("SaveSync", "URL", server.URL().c_str());
  m_settings.SetStringValue("SaveSync", "Username", "user");
  m_settings.SetStringValue("SaveSync", "Password", "s3cretpw");
  WriteFile(EmuFolders::MemoryCards + "/card1.mcd", "card", Now() - 100);

  // The lowest level, so that the most talkative messages are searched as well.
  ScopedLogLevel level(LOGLEVEL_TRACE);
  ScopedLogRecorder log;
  LinkSeams::OSDRecorder osd;
  SaveSync::SyncAndReport();
  // The first run succeeds and the second is refused, so that both the normal messages and those
  // of a failed login are covered.
  m_settings.SetStringValue("SaveSync", "Password", "wr0ngpw");
  SaveSync::SyncAndReport();

  ASSERT_EQ(osd.messages.size(), 2u);
  EXPECT_EQ(osd.messages[0].text, "Saves synced: 1 sent, 0 received, 0 removed.");
  EXPECT_EQ(osd.messages[1].text, "Save sync failed: Listing 'memcards' on the WebDAV server failed: the server "
                                  "refused the username or password.");
  // Gathers what a user could see or pass on: the manifest, the messages on screen and the log.
  std::vector<std::string> texts = {ReadFile(EmuFolders::DataRoot + "/savesync/manifest.txt")};
  for (const auto& msg : osd.messages)
    texts.push_back(msg.text);
  for (const auto& msg : log.GetMessages())
    texts.push_back(msg.text);
  for (const std::string& t : texts)
  {
    for (const char* secret : {"s3cretpw", "wr0ngpw", "dXFdlsyiB9RrPJHzrs"})
      EXPECT_EQ(t.find(secret), std::string::npos) << t;
  }
}

TEST_P(SaveSyncRunTest, OnlyThisSystemsFilesInASharedSaveFolder)
{
  // A frontend's save folder (or its system folder) holds other programs' files beside the cards.
  const s64 old = Now() - 1000;
  // The setting is what makes this file one of the cards. OtherGame.1.mcr has the same extension
  // but is not named there, so it stays foreign.
  m_settings.SetStringValue("MemoryCards", "Card2Path", "my card.mcr");
  const std::vector<std::string> cards = {"Game_1.mcd", "my card.mcr", "shared_card_1.mcd"};
  const std::vector<std::string> foreign = {
      "OtherGame.srm",         "OtherGame.1.mcr", "bios.bin",       "retroarch.log",
      "shared_card_1.mcd.bak", "notes",           "cheats.sav.txt", "Game.state"};
  for (const std::string& name : cards)
    WriteFile(Card("A", name), "A " + name, old);
  for (const std::string side : {"A", "B"})
  {
    // The contents name the side, so a file that was wrongly exchanged would show up as the other
    // side's text.
    for (const std::string& name : foreign)
      WriteFile(Card(side, name), side + " foreign " + name, old);
    WriteFile(Root(side) + "/savestates/Game_1.sav.old", side + " old state", old);
    WriteFile(Root(side) + "/gamesettings/readme.txt", side + " readme", old);
  }
  // What an older version, which synced the whole folder, left in the store and the manifest.
  StoreWrite("memcards/stray.txt", "stray", old);
  FILESYSTEM_STAT_DATA sd;
  // The manifest entry below needs the file's real size and time, so that bios.bin looks unchanged
  // since it was synced.
  ASSERT_TRUE(FileSystem::StatFile(Card("A", "bios.bin").c_str(), &sd));
  // An unchanged local file that the manifest lists and the store lacks normally means "deleted
  // elsewhere, delete here". The run must pass over this entry because the file is not a card.
  WriteFile(Root("A") + "/savesync/manifest.txt",
            fmt::format("target\t{}\nmemcards/bios.bin\t0000000000000001\t{}\t{}\tgone\n", Target(), sd.Size,
                        sd.ModificationTime));

  // Each side runs twice, so that the second pair also works with manifests written by the first.
  for (const char* side : {"A", "B", "A", "B"})
  {
    Use(side);
    const RunOutcome out = Run();
    ASSERT_TRUE(out.ok) << side << ": " << out.error;
    EXPECT_EQ(out.result.removed, 0u) << side;
    EXPECT_EQ(out.result.conflicts, 0u) << side;
  }

  for (const std::string& name : cards)
  {
    EXPECT_EQ(StoreRead("memcards/" + name), "A " + name);
    EXPECT_EQ(ReadFile(Card("B", name)), "A " + name);
  }
  for (const std::string side : {"A", "B"})
  {
    for (const std::string& name : foreign)
    {
      EXPECT_EQ(ReadFile(Card(side, name)), side + " foreign " + name) << side;
      EXPECT_FALSE(StoreRead("memcards/" + name).has_value()) << name;
    }
    EXPECT_EQ(ReadFile(Root(side) + "/savestates/Game_1.sav.old"), side + " old state");
    EXPECT_EQ(ReadFile(Root(side) + "/gamesettings/readme.txt"), side + " readme");
    // A backup is made before a local file is overwritten or deleted, so without this folder
    // neither has happened.
    EXPECT_FALSE(FileSystem::DirectoryExists((Root(side) + "/savesync/backup").c_str())) << side;
  }
  EXPECT_FALSE(StoreRead("savestates/Game_1.sav.old").has_value());
  EXPECT_FALSE(StoreRead("gamesettings/readme.txt").has_value());
  // A stray file in the store is neither fetched nor cleaned up.
  EXPECT_EQ(StoreRead("memcards/stray.txt"), "stray");
  EXPECT_FALSE(FileSystem::FileExists(Card("B", "stray.txt").c_str()));
  // B must end with its own foreign files and A's cards, and nothing else.
  std::vector<std::string> b_names = cards;
  b_names.insert(b_names.end(), foreign.begin(), foreign.end());
  std::sort(b_names.begin(), b_names.end());
  EXPECT_EQ(LocalNames("B"), b_names);
}

TEST_P(SaveSyncRunTest, FailuresNameTheFileOrFolder)
{
  // The local card folder is a file: receiving a card cannot create it.
  StoreWrite("memcards/card1.mcd", "remote card", Now() - 100);
  WriteFile(Root("A") + "/memcards", "a file where the folder should be");
  RunOutcome out = Run();
  EXPECT_FALSE(out.ok);
  EXPECT_TRUE(out.error.starts_with(fmt::format("Couldn't create the folder '{}/memcards': ", Root("A")))) << out.error;

  // A card that cannot be read.
  ASSERT_TRUE(FileSystem::DeleteFile((Root("A") + "/memcards").c_str()));
  // Leaves nothing to receive, so that the unreadable card is what stops the next run.
  StoreDelete("memcards/card1.mcd");
  WriteFile(Card("A", "card2.mcd"), "unreadable", Now() - 100);
  // Takes away all rights, including the owner's right to read.
  ASSERT_EQ(chmod(Card("A", "card2.mcd").c_str(), 0), 0);
  // Rights that read any file (root) read it all the same: then there is no failure to name.
  if (!FileSystem::ReadFileToString(Card("A", "card2.mcd").c_str()).has_value())
  {
    out = Run();
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.error.starts_with(fmt::format("Couldn't read '{}': ", Card("A", "card2.mcd")))) << out.error;
  }
}

TEST_P(SaveSyncRunTest, AStoreWhoseSyncFolderVanishedDeletesNothing)
{
  if (!m_server)
    GTEST_SKIP() << "the in-process server plays the vanished folder; the folder store has its own test";
  // Puts three cards into the manifest. If the missing folder were taken for an empty one, all
  // three would count as deleted elsewhere and be removed here.
  SyncThreeCards();
  Use("A");
  // Answers every listing with 404, as a server does whose folder is gone.
  m_server->SetHook(
      [](const HTTPTestRequest& req) -> std::optional<HTTPTestResponse>
      {
        if (req.method == "PROPFIND")
          return HTTPTestResponse{404, {}, {}, false};
        return std::nullopt;
      });
  const RunOutcome out = Run();
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, fmt::format("Listing 'memcards' on the WebDAV server failed: the folder {}/ does not exist.",
                                   m_server->URL()));
  EXPECT_EQ(out.result.removed, 0u);
  // Checked on disk besides the count, so that a removal that was not counted would show too.
  EXPECT_EQ(LocalNames("A"), (std::vector<std::string>{"card1.mcd", "card2.mcd", "card3.mcd"}));
}

TEST_P(SaveSyncRunTest, SyncInTheBackgroundLeavesTheCallerFree)
{
  const s64 old = Now() - 1000;
  WriteFile(Card("A", "card1.mcd"), "card", old);
  std::mutex mutex;
  std::condition_variable cv;
  // The stores on disk have no hook to hold a request, so for them nothing has to be released.
  bool release = !m_server;
  if (m_server)
  {
    // The hook blocks the server's answer until release is set, which keeps the background run in
    // the middle of its first request. It refers to local variables, so it has to be taken off
    // before the test returns.
    m_server->SetHook(
        [&](const HTTPTestRequest&) -> std::optional<HTTPTestResponse>
        {
          std::unique_lock lock(mutex);
          cv.wait(lock, [&]() { return release; });
          return std::nullopt;
        });
  }

  LinkSeams::OSDRecorder osd;
  // The message comes from the background thread, which the recorder takes in only with this set.
  osd.include_other_threads = true;
  SaveSync::SyncAndReportInBackground();
  // With the server holding the first request, the run cannot have ended; the caller goes on all the same.
  if (m_server)
  {
    EXPECT_TRUE(osd.messages.empty());
  }
  {
    // Set under the mutex, so that the hook cannot check the old value and then miss the
    // notification.
    const std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  // Needed before the messages are read: the run posts its message from its own thread.
  SaveSync::WaitForBackgroundRun();
  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(osd.messages[0].text, "Saves synced: 1 sent, 0 received, 0 removed.");
  EXPECT_EQ(StoreRead("memcards/card1.mcd"), "card");

  // A run in the background and a direct one never overlap; both see the same store.
  SaveSync::SyncAndReportInBackground();
  const RunOutcome out = Run();
  SaveSync::WaitForBackgroundRun();
  EXPECT_TRUE(out.ok) << out.error;
  // Removes the hook while the variables it refers to still exist.
  if (m_server)
    m_server->SetHook({});
}

TEST_P(SaveSyncRunTest, AStoreThatLostItsMarkerIsRefusedAndChangesNothing)
{
  SyncThreeCards();
  const std::string marker = MarkerName();
  ASSERT_FALSE(marker.empty());
  // The marker says in plain text what it is, for someone who finds it in the store.
  EXPECT_NE(StoreRead(marker).value_or("").find("Quellbrook save sync store"), std::string::npos);

  // Played here while the drive was away: card1 and card2 changed, card3 deleted.
  Use("A");
  WriteFile(Card("A", "card1.mcd"), "A's card1", Now() - 300);
  WriteFile(Card("A", "card2.mcd"), "A's card2", Now() - 300);
  ASSERT_TRUE(FileSystem::DeleteFile(Card("A", "card3.mcd").c_str()));
  TakeStoreAway();
  // A snapshot taken after A's offline changes, so the refused runs must also leave these unsynced
  // changes as they are.
  const auto local_before = Tree(Root("A"));
  const auto store_before = Tree(StoreRoot());

  for (const char* side : {"A", "B"})
  {
    SCOPED_TRACE(side);
    Use(side);
    const auto side_before = Tree(Root(side));
    LinkSeams::OSDRecorder osd;
    SaveSync::SyncAndReport();
    ASSERT_EQ(osd.messages.size(), 1u);
    EXPECT_EQ(osd.messages[0].text,
              fmt::format("Save sync failed: The sync store has lost its file '{}', so it may be a drive that is not "
                          "mounted; nothing was synced. If it was emptied on purpose, delete '{}' to sync with it "
                          "anew.",
                          marker, Root(side) + "/savesync/store.txt"));
    // Comparing the whole tree covers the manifest, the record and the backups too, so a refused
    // run may not write even its own files.
    EXPECT_EQ(Tree(Root(side)), side_before);
    EXPECT_EQ(Tree(StoreRoot()), store_before);
  }
  EXPECT_EQ(Tree(Root("A")), local_before);

  // The drive comes back; meanwhile another device had changed card1 there, before A's change.
  BringStoreBack();
  // Done after the store is back, or the restored files would replace it. At 600 seconds old it is
  // older than A's change of 300 seconds ago, so this copy gets the conflict name.
  StoreWrite("memcards/card1.mcd", "older card1 from elsewhere", Now() - 600);
  Use("A");
  const RunOutcome out = Run();
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.result.conflicts, 1u);
  // The remote copy saved under the conflict name counts as the conflict, not as a received file.
  EXPECT_EQ(out.result.received, 0u);
  // Card3, deleted here while the store was away, is now deleted there: the refused runs kept the
  // manifest that proves it had been synced.
  EXPECT_EQ(out.result.removed, 1u);
  EXPECT_EQ(ReadFile(Card("A", "card1.mcd")), "A's card1");
  EXPECT_EQ(ReadFile(Card("A", "card2.mcd")), "A's card2");
  EXPECT_EQ(StoreRead("memcards/card1.mcd"), "A's card1");
  EXPECT_EQ(StoreRead("memcards/card2.mcd"), "A's card2");
  EXPECT_FALSE(StoreRead("memcards/card3.mcd").has_value());
  const std::vector<std::string> names = LocalNames("A");
  ASSERT_EQ(names.size(), 3u);
  // Comes first because a space sorts before the dot of "card1.mcd".
  EXPECT_TRUE(names[0].starts_with("card1 (conflict other device ")) << names[0];
  EXPECT_EQ(ReadFile(Card("A", names[0])), "older card1 from elsewhere");
}

TEST_P(SaveSyncRunTest, AnotherStoreInThePlaceOrAForgottenRecordComparesAnew)
{
  SyncThreeCards();
  Use("A");
  // Same contents, so that comparing anew finds them synced; a local deletion that the old manifest would send.
  ASSERT_TRUE(FileSystem::DeleteFile(Card("A", "card3.mcd").c_str()));
  const std::string marker = MarkerName();
  // An id of 32 characters, the length that MarkerName() reads from the record.
  const std::string other = SaveSync::GetStoreMarkerName("0123456789abcdef0123456789abcdef");
  // With the old marker gone and another present, the store counts as a different one. With no
  // marker at all the run would be refused.
  StoreDelete(marker);
  StoreWrite(other, "another store", Now() - 100);

  RunOutcome out = Run();
  ASSERT_TRUE(out.ok) << out.error;
  // Without the manifest card3 is only on the store: received, not deleted there.
  EXPECT_EQ(out.result.removed, 0u);
  EXPECT_EQ(out.result.received, 1u);
  EXPECT_EQ(ReadFile(Card("A", "card3.mcd")), "contents of card3.mcd");
  // The run has adopted the store: A's record now names the marker it found there.
  EXPECT_EQ(MarkerName(), other);

  // The record deleted by hand (the store emptied on purpose): the next run takes the store as new, and a card the
  // store lacks is sent rather than deleted here.
  ASSERT_TRUE(FileSystem::DeleteFile((Root("A") + "/savesync/store.txt").c_str()));
  // The store now has no marker, and A no record that expects one. This is the case in which a run
  // may go ahead and start afresh.
  StoreDelete(other);
  StoreDelete("memcards/card1.mcd");
  out = Run();
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.result.removed, 0u);
  EXPECT_EQ(out.result.sent, 1u);
  EXPECT_EQ(StoreRead("memcards/card1.mcd"), "contents of card1.mcd");
  // A new marker was made instead of the deleted one being reused, so another device that still
  // expects the old one will notice the change.
  EXPECT_NE(MarkerName(), other);
  EXPECT_TRUE(StoreRead(MarkerName()).has_value());
}

TEST_P(SaveSyncRunTest, ABackupThatCannotBeWrittenLeavesTheFileAndTheRunGoesOn)
{
  // Cards of the real size, so that the full disk cuts a backup short.
  const auto card = [](char fill) { return std::string(131072, fill); };
  // The first two runs give B both cards and a manifest, without which neither the overwrite nor
  // the deletion below would come up.
  WriteFile(Card("A", "card1.mcd"), card('1'), Now() - 1000);
  WriteFile(Card("A", "card2.mcd"), card('2'), Now() - 1000);
  ASSERT_TRUE(Run().ok);
  Use("B");
  ASSERT_TRUE(Run().ok);

  // Elsewhere card1 changed and card2 was deleted; card4 is new.
  StoreWrite("memcards/card1.mcd", card('x'), Now() - 100);
  StoreDelete("memcards/card2.mcd");
  StoreWrite("memcards/card4.mcd", card('4'), Now() - 100);
  const std::string backups = Root("B") + "/savesync/backup";
  {
    // 40960 bytes are less than a third of one card of 131072, so not a single backup can be
    // completed.
    SaveSyncSeams::ScopedFullDisk full(backups, 40960);
    LinkSeams::OSDRecorder osd;
    SaveSync::SyncAndReport();
    // One failure for card1, to be overwritten, and one for card2, to be deleted. Card4 replaces
    // nothing and needs no backup, so it is received even now.
    EXPECT_EQ(full.GetFailures(), 2u);
    ASSERT_EQ(osd.messages.size(), 1u);
    EXPECT_EQ(osd.messages[0].text, "Saves synced: 0 sent, 1 received, 0 removed. 2 save(s) left as they were: their "
                                    "backup couldn't be written.");
    EXPECT_FLOAT_EQ(osd.messages[0].duration, 15.0f);
  }
  EXPECT_EQ(ReadFile(Card("B", "card1.mcd")), card('1'));
  EXPECT_EQ(ReadFile(Card("B", "card2.mcd")), card('2'));
  EXPECT_EQ(ReadFile(Card("B", "card4.mcd")), card('4'));
  // A backup cut short must not stay behind, where it could be taken for a good copy.
  EXPECT_TRUE(!std::filesystem::exists(backups) || Tree(backups).size() == 1u) << "only the category's folder";

  // With room again the next run does what was left.
  const RunOutcome out = Run();
  // The limit ended with the block above. The skipped cards were not noted as synced, so this run
  // finds the same two changes again and carries them out.
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.result.received, 1u);
  EXPECT_EQ(out.result.removed, 1u);
  EXPECT_EQ(out.result.skipped, 0u);
  EXPECT_EQ(ReadFile(Card("B", "card1.mcd")), card('x'));
  EXPECT_FALSE(FileSystem::FileExists(Card("B", "card2.mcd").c_str()));
  std::vector<std::string> kept;
  // The backups' names contain the time of the run, so the contents are compared instead: the old
  // versions of card1 and card2, whole.
  for (const auto& [path, contents] : Tree(backups + "/memcards"))
    kept.push_back(contents);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{card('1'), card('2')}));
}
