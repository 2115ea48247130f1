/*
 * Keeps memory cards, save states and game settings in step between devices through a shared
 * folder or WebDAV server. A run compares three views of a file: the local copy, the store's copy
 * and the manifest entry left by the last sync; a side that differs from the entry has changed.
 * SyncNow and the background thread both lead to SyncNowLocked, which picks the backend, loads the
 * manifest, passes the enabled categories to SyncCategory and saves the manifest. CheckStore has
 * to recognise the store before anything is changed. A run holds s_run_mutex, which also guards
 * s_run_folders.
 */
#include "core/services/save_sync.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/string_util.h"
#include "common/threading.h"

#include "util/imgui/imgui_manager.h"
#include "util/translation.h"

#include "core/system/emu_folders.h"
#include "core/system/host.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>

LOG_CHANNEL(SaveSync);

namespace SaveSync
{
static constexpr const char* SECTION = "SaveSync";

// Indexed by the value of Mode, and ParseModeName casts an index back to a Mode, so the order here
// must follow the enum. These are the texts kept in the settings; the ones below are for display
// and go through translation.
static constexpr std::array<const char*, static_cast<size_t>(Mode::Count)> s_mode_names = {
    "Disabled",
    "Folder",
    "WebDAV",
};
static constexpr std::array<const char*, static_cast<size_t>(Mode::Count)> s_mode_display_names = {
    "Disabled",
    "Folder",
    "WebDAV Server",
};

// A store is recognised by the name of its marker alone. With a different prefix or suffix,
// markers already in stores would no longer be found, and a device that has a record of one would
// refuse to sync.
static constexpr std::string_view STORE_MARKER_PREFIX = "quellbrook-sync-store-";
static constexpr std::string_view STORE_MARKER_SUFFIX = ".txt";
// Counted in hexadecimal digits. CheckStore builds the identity from blocks of eight digits, so
// this has to stay a multiple of eight.
static constexpr size_t STORE_ID_LENGTH = 32;
// Written for people who open the file; the code doesn't read it back.
static constexpr std::string_view STORE_MARKER_TEXT =
    "This folder is a Quellbrook save sync store. Every device that syncs with it looks for this file before it "
    "deletes or takes in any save: do not delete or rename it.\n";

static void AddPathPrefix(Error* error, std::string_view what, std::string_view path);
} // namespace SaveSync

// Matches without regard to case, so "webdav" and "WebDAV" give the same mode. A text that matches
// no name gives nullopt, which callers treat like "Disabled".
std::optional<SaveSync::Mode> SaveSync::ParseModeName(const char* str)
{
  for (size_t i = 0; i < s_mode_names.size(); i++)
  {
    if (StringUtil::EqualNoCase(str, s_mode_names[i]))
      return static_cast<Mode>(i);
  }
  return std::nullopt;
}

const char* SaveSync::GetModeName(Mode mode)
{
  return s_mode_names[static_cast<size_t>(mode)];
}

const char* SaveSync::GetModeDisplayName(Mode mode)
{
  return Host::TranslateToCString("SaveSync", s_mode_display_names[static_cast<size_t>(mode)]);
}

bool SaveSync::IsEnabled()
{
  const std::string mode = Host::GetBaseStringSettingValue(SECTION, "Mode", "Disabled");
  const std::optional<Mode> parsed = ParseModeName(mode.c_str());
  return parsed.has_value() && parsed.value() != Mode::Disabled;
}

// File times count whole seconds, so a file written less than two seconds ago could change again
// and keep the same time. Such a time can't prove that the contents are the same. With the clock
// at 5001, a time of 5000 is too recent (1 < 2); at 5002 it no longer is. A time in the future
// counts as too recent as well.
bool SaveSync::IsTimestampTooRecent(s64 time)
{
  return (static_cast<s64>(std::time(nullptr)) - time) < 2;
}

// Names from the store become local paths, so a name has to be a single path component: not empty,
// not "." or "..", and with no separator in it.
bool SaveSync::IsUsableFileName(std::string_view name)
{
  // The length of 3 is given because the set contains a null character, at which a plain C string
  // would end.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Writes the target on the first line, then one line per file: key, hash as 16 hexadecimal digits,
// size, modification time and etag, with tabs between them. The etag comes last because it may be
// empty. ParseManifest depends on this order.
std::string SaveSync::FormatManifest(std::string_view target, const Manifest& manifest)
{
  std::string text = fmt::format("{}\t{}\n", "target", target);
  for (const auto& [key, entry] : manifest)
    text += fmt::format("{}\t{:016x}\t{}\t{}\t{}\n", key, entry.hash, entry.size, entry.mtime, entry.etag);
  return text;
}

// Reads back what FormatManifest wrote. A manifest made for another target comes back empty: its
// entries describe a different store, and using them here could delete files that were never
// synced with this one. With no entries, files are compared by contents and nothing is deleted.
SaveSync::Manifest SaveSync::ParseManifest(std::string_view text, std::string_view target)
{
  Manifest manifest;
  const std::vector<std::string_view> lines = StringUtil::SplitString(text, '\n', true);
  std::vector<std::string_view> pieces;
  pieces.reserve(lines.size());
  for (std::string_view line : lines)
  {
    // Trimming also takes off the tab before an empty etag, so such a line splits into four fields
    // rather than five. That is why four are enough below and the etag is read only if a fifth is
    // there.
    line = StringUtil::StripWhitespace(line);
    if (!line.empty())
      pieces.push_back(line);
  }

  // The first line is compared trimmed like every other: a target ending in a space (no user name) must still match.
  const std::string expected_first = fmt::format("{}\t{}", "target", target);
  if (pieces.empty() || pieces.front() != StringUtil::StripWhitespace(expected_first))
    return manifest;

  for (size_t i = 1; i < pieces.size(); i++)
  {
    std::vector<std::string_view> fields = StringUtil::SplitString(pieces[i], '\t', false);
    if (fields.size() < 4)
      continue;
    for (std::string_view& field : fields)
      field = StringUtil::StripWhitespace(field);

    // Each number only has to begin its field; what follows it is ignored.
    ManifestEntry entry;
    const auto parse = [](std::string_view field, auto* value, int base)
    {
      const std::from_chars_result res = std::from_chars(field.data(), field.data() + field.size(), *value, base);
      return res.ec == std::errc();
    };
    // A line with an unreadable number is dropped without failing the rest. Its file then counts
    // as not synced before and is compared by contents.
    if (!parse(fields[1], &entry.hash, 16) || !parse(fields[2], &entry.size, 10) || !parse(fields[3], &entry.mtime, 10))
      continue;
    if (fields.size() > 4)
      entry.etag = fields[4];
    // If a key appears twice, the first line wins, since emplace doesn't replace an entry.
    manifest.emplace(std::string(fields[0]), std::move(entry));
  }

  return manifest;
}

SaveSync::Backend::~Backend() = default;

std::unique_ptr<SaveSync::Backend> SaveSync::Backend::CreateFolder(std::string root)
{
  return std::make_unique<FolderBackend>(std::move(root));
}

std::unique_ptr<SaveSync::Backend> SaveSync::Backend::CreateWebDAV(std::string url, std::string username,
                                                                   std::string password)
{
  return std::make_unique<WebDAVBackend>(std::move(url), std::move(username), std::move(password));
}

SaveSync::FolderBackend::FolderBackend(std::string root) : m_root(std::move(root)) {}

SaveSync::FolderBackend::~FolderBackend() = default;

// Lists the files directly in one folder of the store. A missing root is an error, but a missing
// subfolder is an empty list and a success, because WriteFile creates that folder with the first
// upload.
bool SaveSync::FolderBackend::ListFiles(std::string_view dir, RemoteFileList* out, Error* error)
{
  out->clear();

  // An unmounted or removed sync folder must not read as a store where every file was deleted.
  if (!FileSystem::DirectoryExists(m_root.c_str()))
  {
    Error::SetStringFmt(error, "The sync folder '{}' does not exist.", m_root);
    return false;
  }

  const std::string path = Path::Combine(m_root, dir);
  if (!FileSystem::DirectoryExists(path.c_str()))
    return true;

  FileSystem::FindResultsArray files;
  FileSystem::FindFiles(path.c_str(), "*", FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_RELATIVE_PATHS, &files);
  const s64 now = static_cast<s64>(std::time(nullptr));
  for (FILESYSTEM_FIND_DATA& fd : files)
  {
    RemoteFile file;
    file.size = fd.Size;
    file.mtime = fd.ModificationTime;
    // The etag is made from size and time, and is left out while the time is too fresh to tell two
    // writes apart. A file of 8192 bytes written at 5000 has no etag at 5001 and gets "8192:5000"
    // from 5002 on. SyncCategory takes an empty etag as a change and compares the contents
    // instead.
    if ((now - fd.ModificationTime) > 1)
      file.etag = fmt::format("{}:{}", fd.Size, fd.ModificationTime);
    out->emplace(std::move(fd.FileName), std::move(file));
  }

  return true;
}

std::optional<std::vector<u8>> SaveSync::FolderBackend::ReadFile(std::string_view dir, std::string_view name,
                                                                 Error* error)
{
  const std::string path = Path::Combine(Path::Combine(m_root, dir), name);
  std::optional<std::vector<u8>> data = FileSystem::ReadBinaryFile(path.c_str(), error);
  if (!data.has_value())
    AddPathPrefix(error, "Couldn't read", path);
  return data;
}

bool SaveSync::FolderBackend::WriteFile(std::string_view dir, std::string_view name, std::span<const u8> data,
                                        Error* error)
{
  const std::string folder = Path::Combine(m_root, dir);
  // The first upload of a category creates its folder, and in a new store the marker is written
  // the same way with an empty dir.
  if (!FileSystem::EnsureDirectoryExists(folder.c_str(), true, error))
  {
    AddPathPrefix(error, "Couldn't create the folder", folder);
    return false;
  }
  const std::string path = Path::Combine(folder, name);
  // The new contents replace the old by a rename, so another device that reads the folder
  // meanwhile doesn't get half a file.
  if (!FileSystem::WriteAtomicRenamedFile(path, data.data(), data.size(), error))
  {
    AddPathPrefix(error, "Couldn't write", path);
    return false;
  }
  return true;
}

// A file that is already gone counts as deleted, so a deletion that another device carried out
// first doesn't stop the run.
bool SaveSync::FolderBackend::DeleteFile(std::string_view dir, std::string_view name, Error* error)
{
  const std::string path = Path::Combine(Path::Combine(m_root, dir), name);
  if (!FileSystem::FileExists(path.c_str()))
    return true;
  if (!FileSystem::DeleteFile(path.c_str(), error))
  {
    AddPathPrefix(error, "Couldn't delete", path);
    return false;
  }
  return true;
}

std::string SaveSync::GetStoreMarkerName(std::string_view id)
{
  return fmt::format("{}{}{}", STORE_MARKER_PREFIX, id, STORE_MARKER_SUFFIX);
}

// The reverse of GetStoreMarkerName. The length must fit exactly, 22 + 32 + 4 = 58 characters, and
// the identity may hold only the digits 0-9 and a-f. Checking the length first keeps the prefix
// and suffix from overlapping and makes the substr below valid.
std::optional<std::string> SaveSync::ParseStoreMarkerName(std::string_view name)
{
  if (name.size() != STORE_MARKER_PREFIX.size() + STORE_ID_LENGTH + STORE_MARKER_SUFFIX.size() ||
      !name.starts_with(STORE_MARKER_PREFIX) || !name.ends_with(STORE_MARKER_SUFFIX))
  {
    return std::nullopt;
  }
  const std::string_view id = name.substr(STORE_MARKER_PREFIX.size(), STORE_ID_LENGTH);
  if (!std::all_of(id.begin(), id.end(), [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); }))
    return std::nullopt;
  return std::string(id);
}

// Puts the note before the extension, so that the copy still passes IsCategoryFile and syncs like
// any other save. "Slot1.mcd" from the device "deck" at 13:05 becomes "Slot1 (conflict deck ...
// 13-05).mcd", where the dots stand for the local date. A name without a dot gets the note at its
// end. The time has a dash because a colon isn't allowed in file names everywhere.
std::string SaveSync::MakeConflictName(std::string_view name, std::string_view device, s64 time)
{
  const size_t dot = name.rfind('.');
  const std::string_view stem = (dot == std::string_view::npos) ? name : name.substr(0, dot);
  const std::string_view extension = (dot == std::string_view::npos) ? std::string_view() : name.substr(dot);
  const std::time_t tt = static_cast<std::time_t>(time);
  std::tm tm = {};
  localtime_r(&tt, &tm);
  return fmt::format("{} (conflict {} {:%Y-%m-%d %H-%M}){}", stem, device, tm, extension);
}

namespace SaveSync
{
namespace
{
// One kind of save that is synced as a unit, with its own folder on both sides and its own on/off
// setting.
struct Category
{
  const char* name;          // remote folder and manifest prefix
  const char* setting_key;   // enabling setting
  std::string* local_folder; // read when a run starts
  // The extension of the files this system keeps there. The memory-card folder can be a frontend's save folder
  // (or its system folder), shared with other programs' saves, BIOS images and logs: only our own files are synced.
  const char* extension;
  bool has_card_paths; // the file names of the configured shared cards belong to it as well
};

// What the folder listing tells about a local file. SyncCategory compares both values with the
// manifest entry to find out whether the file has to be read at all.
struct LocalFile
{
  s64 size;
  s64 mtime;
};
using LocalFileList = std::map<std::string, LocalFile, std::less<>>;
} // namespace

// The position of an entry is also its index in RunFolders::local, whose size has to match. The
// first text of an entry is part of the store's layout and of the manifest keys, so changing it
// would cut the files already synced off from their entries.
static const std::array<Category, 3> s_categories = {{
    {"memcards", "MemoryCards", &EmuFolders::MemoryCards, "mcd", true},
    {"savestates", "SaveStates", &EmuFolders::SaveStates, "sav", false},
    {"gamesettings", "GameSettings", &EmuFolders::GameSettings, "ini", false},
}};

// The folders of the run going on, read from EmuFolders when it started: a run in the background must not read
// them while the CPU thread may change them.
struct RunFolders
{
  std::string data_root;
  // In the order of s_categories.
  std::array<std::string, 3> local;
};
// Written at the start of a run and read by the path helpers below, in both cases with s_run_mutex
// held.
static RunFolders s_run_folders;
// No two runs overlap: a boot waits for a run in the background.
static std::mutex s_run_mutex;

// Guards s_worker, which may be started or joined from different threads. The worker itself
// doesn't take it, so joining while holding it can't deadlock.
static std::mutex s_worker_mutex;
static std::thread s_worker;
// Set before the thread starts and cleared as the thread's last step, after its report.
static std::atomic_bool s_worker_running{false};

static constexpr const char* ICON_SYNC = "\xef\x80\xa1"; // U+F021
// In seconds: 30 days, or 2592000.
static constexpr s64 BACKUP_MAX_AGE = 30 * 86400;

static RunFolders GetCurrentFolders();
static const std::string& GetLocalFolder(const Category& category);
static bool SyncNowLocked(Result* result, Error* error);
static void Report(bool okay, const Result& result, const Error& error);
static std::string GetSaveSyncFolder();
static std::string GetManifestPath();
static std::string GetBackupFolder(const Category& category);
static std::string GetLocalPath(const Category& category, std::string_view name);
static u64 HashData(std::span<const u8> data);
static std::string GetDeviceName();
static std::vector<std::string> GetConfiguredCardNames(const Category& category);
static bool IsCategoryFile(const Category& category, const std::vector<std::string>& extra_names,
                           std::string_view name);
static LocalFileList ListLocalFiles(const Category& category, const std::vector<std::string>& extra_names);
static bool BackupLocalFile(const Category& category, std::string_view name);
static bool WriteLocalFile(const Category& category, std::string_view name, std::span<const u8> contents,
                           ManifestEntry* entry, Error* error);
static bool SyncCategory(Backend* backend, const Category& category, std::string_view device, Manifest* manifest,
                         Result* result, const std::function<bool(Error*)>& before_changes, Error* error);
static std::string GetStoreRecordPath();
static std::optional<std::string> ReadStoreRecord(std::string_view target);
static bool CheckStore(Backend* backend, std::string_view target, Manifest* manifest, bool* refused, Error* error);
static void WriteManifest(std::string_view target, const Manifest& manifest);
static void PruneBackups();
} // namespace SaveSync

void SaveSync::AddPathPrefix(Error* error, std::string_view what, std::string_view path)
{
  // The file system's own texts name no file.
  if (error)
    error->AddPrefix(fmt::format("{} '{}': ", what, path));
}

// Copies the paths rather than keeping pointers to them. For a background run this happens on the
// thread that asks for it, before the worker exists.
SaveSync::RunFolders SaveSync::GetCurrentFolders()
{
  RunFolders folders;
  folders.data_root = EmuFolders::DataRoot;
  for (size_t i = 0; i < s_categories.size(); i++)
    folders.local[i] = *s_categories[i].local_folder;
  return folders;
}

// Finds the index from the address of the category, so the argument must be a reference to an
// element of s_categories. A copy would give a meaningless index.
const std::string& SaveSync::GetLocalFolder(const Category& category)
{
  return s_run_folders.local[static_cast<size_t>(&category - s_categories.data())];
}

std::string SaveSync::GetSaveSyncFolder()
{
  return Path::Combine(s_run_folders.data_root, "savesync");
}

std::string SaveSync::GetManifestPath()
{
  return Path::Combine(GetSaveSyncFolder(), "manifest.txt");
}

std::string SaveSync::GetBackupFolder(const Category& category)
{
  return Path::Combine(Path::Combine(GetSaveSyncFolder(), "backup"), category.name);
}

std::string SaveSync::GetLocalPath(const Category& category, std::string_view name)
{
  return Path::Combine(GetLocalFolder(category), name);
}

// The result is kept in the manifest and compared in later runs, so another function or seed would
// no longer match the hashes already stored.
u64 SaveSync::HashData(std::span<const u8> data)
{
  return XXH64(data.data(), data.size(), 0);
}

std::string SaveSync::GetDeviceName()
{
  std::string name = Host::GetBaseStringSettingValue(SECTION, "DeviceName", "");
  if (name.empty())
  {
    // The buffer starts zeroed and gethostname gets one byte less than its size, so the last byte
    // stays zero and even a cut-off name is terminated.
    char buf[256] = {};
    if (gethostname(buf, sizeof(buf) - 1) == 0)
      name = buf;
  }
  if (name.empty())
    name = "Quellbrook";

  // The name becomes part of a file name: a separator in it must not lead out of the save folder.
  return Path::SanitizeFileName(name, true);
}

// Returns the names of the shared cards that lie directly in the memory card folder, so that
// IsCategoryFile accepts them whatever their extension. Categories without card paths get an empty
// list.
std::vector<std::string> SaveSync::GetConfiguredCardNames(const Category& category)
{
  std::vector<std::string> names;
  if (!category.has_card_paths)
    return names;

  // A shared card may be given any name; it counts when it lies directly in the folder.
  const std::string folder = Path::ToNativePath(GetLocalFolder(category));
  for (const char* key : {"Card1Path", "Card2Path"})
  {
    const std::string path = Host::GetBaseStringSettingValue("MemoryCards", key, "");
    if (path.empty())
      continue;
    // A relative path is taken from the card folder. "a.bin" gives a card directly in it and is
    // kept; "sub/a.bin" has another directory and is left out, as the sync doesn't go into
    // subfolders.
    const std::string full = Path::IsAbsolute(path) ? Path::ToNativePath(path) : Path::Combine(folder, path);
    if (Path::GetDirectory(full) == folder)
      names.emplace_back(Path::GetFileName(full));
  }
  return names;
}

// Decides which files take part in the sync. The same test is used on local and store listings; if
// they differed, a file seen on one side alone would look deleted on the other.
bool SaveSync::IsCategoryFile(const Category& category, const std::vector<std::string>& extra_names,
                              std::string_view name)
{
  // IsUsableFileName has to come first: it rejects an empty name, on which front() would be
  // undefined.
  if (!IsUsableFileName(name) || name.front() == '.')
    return false;
  if (StringUtil::EqualNoCase(Path::GetExtension(name), category.extension))
    return true;
  return std::find(extra_names.begin(), extra_names.end(), name) != extra_names.end();
}

SaveSync::LocalFileList SaveSync::ListLocalFiles(const Category& category, const std::vector<std::string>& extra_names)
{
  LocalFileList files;
  FileSystem::FindResultsArray found;
  FileSystem::FindFiles(GetLocalFolder(category).c_str(), "*", FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_RELATIVE_PATHS,
                        &found);
  for (const FILESYSTEM_FIND_DATA& fd : found)
  {
    if (IsCategoryFile(category, extra_names, fd.FileName))
      files.emplace(fd.FileName, LocalFile{fd.Size, fd.ModificationTime});
  }
  return files;
}

// Copies a local file into the backup folder, with the local date and time added to its name. On
// failure it only logs and returns false, and the caller must then leave the file as it is.
bool SaveSync::BackupLocalFile(const Category& category, std::string_view name)
{
  const std::string source = GetLocalPath(category, name);
  const std::string folder = GetBackupFolder(category);
  const std::time_t now = std::time(nullptr);
  std::tm tm = {};
  localtime_r(&now, &tm);
  const std::string backup = Path::Combine(folder, fmt::format("{}.{:%Y%m%d-%H%M%S}", name, tm));

  // Through a temporary file: a full disk must not leave a cut copy among the good ones.
  Error error;
  std::optional<std::vector<u8>> data = FileSystem::ReadBinaryFile(source.c_str(), &error);
  if (!data.has_value() || !FileSystem::EnsureDirectoryExists(folder.c_str(), true, &error) ||
      !FileSystem::WriteAtomicRenamedFile(backup, data->data(), data->size(), &error))
  {
    WARNING_LOG("Couldn't back up '{}': {}", source, error.GetDescription());
    return false;
  }
  return true;
}

// Replaces or creates a local file and fills in the entry that describes it, apart from the etag.
// The caller adds that one, since it comes from the store.
bool SaveSync::WriteLocalFile(const Category& category, std::string_view name, std::span<const u8> contents,
                              ManifestEntry* entry, Error* error)
{
  // The caller has backed up what the write replaces.
  const std::string path = GetLocalPath(category, name);
  if (!FileSystem::EnsureDirectoryExists(GetLocalFolder(category).c_str(), true, error))
  {
    AddPathPrefix(error, "Couldn't create the folder", GetLocalFolder(category));
    return false;
  }
  if (!FileSystem::WriteAtomicRenamedFile(path, contents.data(), contents.size(), error))
  {
    AddPathPrefix(error, "Couldn't write", path);
    return false;
  }

  // Size and time are read back from the written file, because the next run compares its listing
  // with exactly these.
  FILESYSTEM_STAT_DATA sd;
  if (!FileSystem::StatFile(path.c_str(), &sd))
  {
    Error::SetStringFmt(error, "Couldn't read the status of '{}'.", path);
    return false;
  }

  entry->hash = HashData(contents);
  entry->size = sd.Size;
  // A file just written is normally too recent, so 0 is stored. The next run finds a different
  // time, hashes the file once, sees the same hash and stores the real time if that is old enough
  // by then.
  entry->mtime = IsTimestampTooRecent(sd.ModificationTime) ? 0 : sd.ModificationTime;
  return true;
}

// Brings one category in step, file by file. It returns false at the first error that should stop
// the run; entries already updated stay in the manifest. A file whose backup fails is counted as
// skipped and doesn't stop the run. The caller must hold s_run_mutex, since the paths come from
// s_run_folders.
bool SaveSync::SyncCategory(Backend* backend, const Category& category, std::string_view device, Manifest* manifest,
                            Result* result, const std::function<bool(Error*)>& before_changes, Error* error)
{
  const std::vector<std::string> extra_names = GetConfiguredCardNames(category);
  const LocalFileList local_files = ListLocalFiles(category, extra_names);
  RemoteFileList remote_files;
  if (!backend->ListFiles(category.name, &remote_files, error))
    return false;

  // What another program (or an older version that synced the whole folder) left in the store stays there.
  std::erase_if(remote_files, [&](const auto& file) { return !IsCategoryFile(category, extra_names, file.first); });
  // This has to come before the loop looks up any entry, as the check may empty the manifest. It
  // comes after the listing, so a store that can't be reached fails there first.
  if (!before_changes(error))
    return false;

  // All names on either side, each once. The list is complete before the loop starts, so conflict
  // copies made in the loop aren't visited again in this run.
  std::vector<std::string> names;
  names.reserve(local_files.size() + remote_files.size());
  for (const auto& [name, file] : local_files)
    names.push_back(name);
  for (const auto& [name, file] : remote_files)
  {
    if (!local_files.contains(name))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());

  std::vector<std::string> uploaded_keys;
  // Uploads contents and records them in the manifest. The etag isn't known yet and stays empty
  // until the second listing after the loop. If the run stops before that, the next one sees an
  // empty etag, reads the remote copy and finds the same hash, so nothing is sent twice.
  const auto send = [&](const std::string& name, std::span<const u8> contents, ManifestEntry entry)
  {
    INFO_LOG("Sending {}/{}", category.name, name);
    if (!backend->WriteFile(category.name, name, contents, error))
      return false;
    std::string key = Path::Combine(category.name, name);
    (*manifest)[key] = std::move(entry);
    uploaded_keys.push_back(std::move(key));
    result->sent++;
    return true;
  };
  // A local file that a step replaces or deletes is backed up first. Without its backup it stays as it is and keeps
  // its manifest entry, so the next run tries again; the run goes on with the next file.
  const auto backed_up = [&](std::string_view name)
  {
    // When there is no file to replace, no backup is needed and the step may go on.
    if (!FileSystem::FileExists(GetLocalPath(category, name).c_str()) || BackupLocalFile(category, name))
      return true;
    result->skipped++;
    return false;
  };

  for (const std::string& name : names)
  {
    const std::string key = Path::Combine(category.name, name);
    const auto lit = local_files.find(name);
    const auto rit = remote_files.find(name);
    const auto mit = manifest->find(key);
    const LocalFile* L = (lit != local_files.end()) ? &lit->second : nullptr;
    const RemoteFile* R = (rit != remote_files.end()) ? &rit->second : nullptr;
    const ManifestEntry* M = (mit != manifest->end()) ? &mit->second : nullptr;
    const std::string local_path = GetLocalPath(category, name);

    std::optional<std::vector<u8>> local_contents;
    u64 local_hash = 0;
    s64 lt = 0;
    if (L)
    {
      // Same size and time as at the last sync: the stored hash is used and the file isn't read.
      // An entry with time 0 doesn't match an ordinary file time, so that file is hashed again.
      if (M && M->size == L->size && M->mtime == L->mtime)
      {
        local_hash = M->hash;
      }
      else
      {
        local_contents = FileSystem::ReadBinaryFile(local_path.c_str(), error);
        if (!local_contents.has_value())
        {
          AddPathPrefix(error, "Couldn't read", local_path);
          return false;
        }
        local_hash = HashData(local_contents.value());
      }
      lt = IsTimestampTooRecent(L->mtime) ? 0 : L->mtime;
    }
    // Reads the file only when a step needs its contents, and at most once if the read succeeds.
    // After the shortcut above just the hash is known.
    const auto get_local_contents = [&]() -> bool
    {
      if (!local_contents.has_value())
      {
        local_contents = FileSystem::ReadBinaryFile(local_path.c_str(), error);
        if (!local_contents.has_value())
          AddPathPrefix(error, "Couldn't read", local_path);
      }
      return local_contents.has_value();
    };

    // Without an entry, a file that exists here counts as changed. With one, a different hash or a
    // missing file does.
    const bool local_changed = L ? (!M || local_hash != M->hash) : (M != nullptr);
    // A missing or different etag is only a hint that the remote copy changed. The hash of its
    // contents, taken further down, settles it.
    const bool remote_changed = M ? (!R || R->etag.empty() || R->etag != M->etag) : (R != nullptr);

    // Carries a local deletion over to the store and drops the entry. M points to that entry, so
    // it must not be used after this call.
    const auto remove_remote = [&]()
    {
      if (R)
      {
        INFO_LOG("Removing {}/{} from the remote", category.name, name);
        if (!backend->DeleteFile(category.name, name, error))
          return false;
        result->removed++;
      }
      manifest->erase(key);
      return true;
    };
    const auto send_local = [&]() {
      return get_local_contents() && send(name, local_contents.value(), ManifestEntry{local_hash, L->size, lt, {}});
    };

    // The entry is written again even so: a file that was merely touched gets its new time stored,
    // and the next run needn't hash it.
    if (!local_changed && !remote_changed)
    {
      // Neither side changed (L, R and M all present).
      (*manifest)[key] = ManifestEntry{local_hash, L->size, lt, R->etag};
      continue;
    }

    // The change is on this side alone, or the file was edited here and deleted on the remote. In
    // the second case the edit wins and the file is uploaded again. With no local file this is a
    // deletion, which is passed on to the remote.
    if (local_changed && (!remote_changed || !R))
    {
      if (!(L ? send_local() : remove_remote()))
        return false;
      continue;
    }

    if (!R)
    {
      // Deleted on the remote and unchanged here.
      if (!backed_up(name))
        continue;
      INFO_LOG("Removing {}/{} here", category.name, name);
      if (!FileSystem::DeleteFile(local_path.c_str(), error))
      {
        AddPathPrefix(error, "Couldn't delete", local_path);
        return false;
      }
      result->removed++;
      manifest->erase(key);
      continue;
    }

    // From here on the remote copy exists and may have changed, so its contents are needed to
    // decide.
    std::optional<std::vector<u8>> remote_contents = backend->ReadFile(category.name, name, error);
    if (!remote_contents.has_value())
      return false;
    const u64 remote_hash = HashData(remote_contents.value());

    if (M && remote_hash == M->hash && local_changed)
    {
      // The remote contents are still the synced ones.
      if (!(L ? send_local() : remove_remote()))
        return false;
      continue;
    }

    // Both sides hold the same contents, for example after the same file was copied to two devices
    // by hand. Recording them is enough.
    if (L && remote_hash == local_hash)
    {
      (*manifest)[key] = ManifestEntry{local_hash, L->size, lt, R->etag};
      continue;
    }

    // Both sides really differ from the last sync and from each other. The newer copy keeps the
    // name, the other gets a conflict name, and both files end up on both sides.
    if (L && local_changed)
    {
      if (!get_local_contents())
        return false;

      // With equal times this device's copy keeps the name. If the remote time is 5000 and the
      // local one 4000, the remote copy wins and the local one is renamed.
      if (R->mtime > L->mtime)
      {
        const std::string conflict_name = MakeConflictName(name, device, L->mtime);
        // Both backups are made before anything is written, so a failure leaves the two versions
        // where they are for the next run.
        if (!backed_up(conflict_name) || !backed_up(name))
          continue;
        result->conflicts++;
        WARNING_LOG("'{}' changed here and on the remote; the remote copy is newer, this device's is kept as '{}'.",
                    name, conflict_name);
        ManifestEntry conflict_entry;
        // The local version is stored under its conflict name, here and on the remote, before the
        // write below replaces it. If one of these steps fails, the original is still in place.
        if (!WriteLocalFile(category, conflict_name, local_contents.value(), &conflict_entry, error) ||
            !send(conflict_name, local_contents.value(), std::move(conflict_entry)))
        {
          return false;
        }
        ManifestEntry entry;
        if (!WriteLocalFile(category, name, remote_contents.value(), &entry, error))
          return false;
        entry.etag = R->etag;
        (*manifest)[key] = std::move(entry);
        result->received++;
      }
      else
      {
        const std::string conflict_name =
            MakeConflictName(name, Host::TranslateToStringView("SaveSync", "other device"), R->mtime);
        // Just the conflict name needs a backup, because the local file under the original name
        // isn't written in this case.
        if (!backed_up(conflict_name))
          continue;
        result->conflicts++;
        WARNING_LOG("'{}' changed here and on the remote; this device's copy is newer, the remote one is kept as '{}'.",
                    name, conflict_name);
        ManifestEntry conflict_entry;
        // The order matters: the remote version must be stored under its conflict name before the
        // last send overwrites it on the remote.
        if (!WriteLocalFile(category, conflict_name, remote_contents.value(), &conflict_entry, error) ||
            !send(conflict_name, remote_contents.value(), std::move(conflict_entry)) ||
            !send(name, local_contents.value(), ManifestEntry{local_hash, L->size, lt, {}}))
        {
          return false;
        }
      }
      continue;
    }

    // What is left is a remote copy that is new, or that changed while the local file was
    // unchanged or deleted. It is received; a remote edit thus wins over a local deletion.
    if (!backed_up(name))
      continue;
    INFO_LOG("Receiving {}/{}", category.name, name);
    ManifestEntry entry;
    if (!WriteLocalFile(category, name, remote_contents.value(), &entry, error))
      return false;
    entry.etag = R->etag;
    (*manifest)[key] = std::move(entry);
    result->received++;
  }

  if (!uploaded_keys.empty())
  {
    // What was just written has its etag only now.
    if (!backend->ListFiles(category.name, &remote_files, error))
      return false;
    for (const std::string& key : uploaded_keys)
    {
      // The key is the category, a slash and the name. A usable name has no slash in it, so the
      // part after the last one is the whole name.
      const std::string_view name = std::string_view(key).substr(key.rfind('/') + 1);
      const auto rit = remote_files.find(name);
      const auto mit = manifest->find(key);
      if (rit != remote_files.end() && mit != manifest->end())
        mit->second.etag = rit->second.etag;
    }
  }

  return true;
}

std::string SaveSync::GetStoreRecordPath()
{
  return Path::Combine(GetSaveSyncFolder(), "store.txt");
}

// Returns the identity of the store this device last synced with at this target. A missing file,
// another target or a malformed identity gives nullopt, and CheckStore then goes by the markers it
// finds.
std::optional<std::string> SaveSync::ReadStoreRecord(std::string_view target)
{
  // "target", a tab and the target text, then "store", a tab and the identity of its marker.
  const std::optional<std::string> text = FileSystem::ReadFileToString(GetStoreRecordPath().c_str());
  if (!text.has_value())
    return std::nullopt;
  const std::vector<std::string_view> lines = StringUtil::SplitString(text.value(), '\n', true);
  // Compared trimmed, as the manifest's first line is: a target may end in a space (no user name).
  const std::string first = fmt::format("target\t{}", target);
  if (lines.size() < 2 || StringUtil::StripWhitespace(lines[0]) != StringUtil::StripWhitespace(first) ||
      !StringUtil::StripWhitespace(lines[1]).starts_with("store\t"))
  {
    return std::nullopt;
  }
  // Skips the six characters of "store" and its tab.
  const std::string_view id = StringUtil::StripWhitespace(lines[1]).substr(6);
  if (!ParseStoreMarkerName(GetStoreMarkerName(id)).has_value())
    return std::nullopt;
  return std::string(id);
}

// Makes sure that the manifest belongs to the store that is really there. If the recorded marker
// is found, the manifest is used as it is. If there are no markers but a record, the run is
// refused. Another marker in the recorded one's place empties the manifest. Without a record, an
// existing marker is adopted, and a store without one is marked as new.
bool SaveSync::CheckStore(Backend* backend, std::string_view target, Manifest* manifest, bool* refused, Error* error)
{
  RemoteFileList root;
  if (!backend->ListFiles("", &root, error))
    return false;
  std::vector<std::string> ids;
  for (const auto& [name, file] : root)
  {
    if (std::optional<std::string> id = ParseStoreMarkerName(name))
      ids.push_back(std::move(id.value()));
  }

  const std::optional<std::string> known = ReadStoreRecord(target);
  std::string id;
  if (known.has_value())
  {
    if (std::find(ids.begin(), ids.end(), known.value()) != ids.end())
      return true;

    if (ids.empty())
    {
      // What the manifest says was synced is not there: deleting or taking anything now would follow an empty
      // folder. Nothing is changed on either side, the manifest included, so that the store can come back.
      *refused = true;
      Error::SetString(error, fmt::format(fmt::runtime(Host::TranslateToStringView(
                                              "SaveSync", "The sync store has lost its file '{}', so it may be a "
                                                          "drive that is not mounted; nothing was synced. If it was "
                                                          "emptied on purpose, delete '{}' to sync with it anew.")),
                                          GetStoreMarkerName(known.value()), GetStoreRecordPath()));
      return false;
    }

    // Another store in the same place: what the manifest knows belongs to the old one.
    WARNING_LOG("The sync store is marked '{}', not '{}' as before: every file is compared anew.",
                GetStoreMarkerName(ids.front()), GetStoreMarkerName(known.value()));
    // Without entries no file counts as deleted: one found on a single side is copied to the
    // other, equal copies are recorded, and differing ones become a conflict.
    manifest->clear();
    id = ids.front();
  }
  else if (!ids.empty())
  {
    // Marked by another device, or by this one before the record was lost.
    id = ids.front();
  }
  else
  {
    // A new store (or one emptied on purpose, or one an older version synced without a marker): the manifest cannot
    // tell what was synced with it, so nothing is deleted on its word.
    manifest->clear();
    std::random_device random;
    // Four random values of eight digits each make up the 32. The padding with zeros keeps the
    // length fixed, which ParseStoreMarkerName insists on.
    for (size_t i = 0; i < STORE_ID_LENGTH / 8; i++)
      id += fmt::format("{:08x}", static_cast<u32>(random()));
    INFO_LOG("Marking the sync store with '{}'", GetStoreMarkerName(id));
    if (!backend->WriteFile("", GetStoreMarkerName(id),
                            std::span(reinterpret_cast<const u8*>(STORE_MARKER_TEXT.data()), STORE_MARKER_TEXT.size()),
                            error))
    {
      return false;
    }
  }

  // Written after the marker is in the store. If it were written first and the marker then failed,
  // the next run would miss the recorded marker and refuse to sync.
  const std::string record = fmt::format("target\t{}\nstore\t{}\n", target, id);
  if (!FileSystem::EnsureDirectoryExists(GetSaveSyncFolder().c_str(), true, error) ||
      !FileSystem::WriteAtomicRenamedFile(GetStoreRecordPath(), record.data(), record.size(), error))
  {
    AddPathPrefix(error, "Couldn't write", GetStoreRecordPath());
    return false;
  }
  return true;
}

// A failure is logged but doesn't change the outcome of the run. The files are already synced, and
// the next run starts from the older manifest.
void SaveSync::WriteManifest(std::string_view target, const Manifest& manifest)
{
  Error error;
  const std::string folder = GetSaveSyncFolder();
  const std::string text = FormatManifest(target, manifest);
  if (!FileSystem::EnsureDirectoryExists(folder.c_str(), true, &error) ||
      !FileSystem::WriteAtomicRenamedFile(GetManifestPath(), text.data(), text.size(), &error))
  {
    ERROR_LOG("Couldn't save the sync manifest: {}", error.GetDescription());
  }
}

// Deletes backups older than 30 days, in all category folders. The age counts from when the backup
// was written, not from the age of the save in it.
void SaveSync::PruneBackups()
{
  const std::string folder = Path::Combine(GetSaveSyncFolder(), "backup");
  FileSystem::FindResultsArray found;
  FileSystem::FindFiles(folder.c_str(), "*", FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_RECURSIVE, &found);
  const s64 now = static_cast<s64>(std::time(nullptr));
  for (const FILESYSTEM_FIND_DATA& fd : found)
  {
    if ((now - fd.ModificationTime) > BACKUP_MAX_AGE)
      FileSystem::DeleteFile(fd.FileName.c_str());
  }
}

// Runs on the calling thread and waits for a run that is already going on. The folders are read
// after the lock is taken, since the other run still uses s_run_folders until then.
bool SaveSync::SyncNow(Result* result, Error* error)
{
  const std::lock_guard lock(s_run_mutex);
  s_run_folders = GetCurrentFolders();
  return SyncNowLocked(result, error);
}

// The caller must hold s_run_mutex and have filled s_run_folders. The counts in result are added
// to, so it should start out empty.
bool SaveSync::SyncNowLocked(Result* result, Error* error)
{
  const std::string mode_name = Host::GetBaseStringSettingValue(SECTION, "Mode", "Disabled");
  const std::optional<Mode> mode = ParseModeName(mode_name.c_str());
  if (!mode.has_value() || mode.value() == Mode::Disabled)
  {
    Error::SetString(error, Host::TranslateToString("SaveSync", "Save sync is off."));
    return false;
  }

  std::string target;
  std::unique_ptr<Backend> backend;
  if (mode.value() == Mode::Folder)
  {
    std::string folder = Host::GetBaseStringSettingValue(SECTION, "Folder", "");
    if (folder.empty())
    {
      Error::SetString(error, Host::TranslateToString("SaveSync", "No sync folder is set."));
      return false;
    }
    if (!Path::IsAbsolute(folder))
      folder = Path::Combine(s_run_folders.data_root, folder);
    // The target ties the manifest and the store record to one place. It is built from the
    // resolved path, and before the move below empties the string.
    target = fmt::format("Folder {}", folder);
    backend = Backend::CreateFolder(std::move(folder));
  }
  else
  {
    std::string url = Host::GetBaseStringSettingValue(SECTION, "URL", "");
    if (url.empty())
    {
      Error::SetString(error, Host::TranslateToString("SaveSync", "No WebDAV server address is set."));
      return false;
    }
    std::string username = Host::GetBaseStringSettingValue(SECTION, "Username", "");
    // The user name is part of the target, since another user may see other files under the same
    // address. The password isn't, so changing it keeps the manifest.
    target = fmt::format("WebDAV {} {}", url, username);
    backend = Backend::CreateWebDAV(std::move(url), std::move(username),
                                    Host::GetBaseStringSettingValue(SECTION, "Password", ""));
  }

  const std::string device = GetDeviceName();

  Manifest manifest;
  // Without a manifest file, as on the first run, the manifest stays empty and files are compared
  // by contents.
  if (std::optional<std::string> text = FileSystem::ReadFileToString(GetManifestPath().c_str()))
    manifest = ParseManifest(text.value(), target);

  // The store proves itself once a category's listing has worked, before anything changes.
  bool store_checked = false;
  bool refused = false;
  // Passed to SyncCategory, which calls it for each category; only the first call does the check.
  // A failed check ends the loop below, so the later "true" isn't reached after a failure.
  const std::function<bool(Error*)> check_store = [&](Error* check_error)
  {
    if (store_checked)
      return true;
    store_checked = true;
    return CheckStore(backend.get(), target, &manifest, &refused, check_error);
  };

  bool okay = true;
  for (const Category& category : s_categories)
  {
    if (!Host::GetBaseBoolSettingValue(SECTION, category.setting_key, true))
      continue;
    if (!SyncCategory(backend.get(), category, device, &manifest, result, check_store, error))
    {
      okay = false;
      break;
    }
  }

  // Returns before the manifest is written, so its file stays as it was for when the store comes
  // back.
  if (refused)
  {
    WARNING_LOG("Sync refused: {}", error ? error->GetDescription() : std::string());
    return false;
  }

  // A run that stopped halfway is saved too, so that the steps it finished are known to the next
  // one.
  WriteManifest(target, manifest);
  PruneBackups();

  INFO_LOG("Sync {}: {} uploaded, {} downloaded, {} deleted, {} conflicts", okay ? "finished" : "stopped", result->sent,
           result->received, result->removed, result->conflicts);
  return okay;
}

// Blocks until the sync is done, including the wait for a background run. Does nothing when sync
// is off.
void SaveSync::SyncAndReport()
{
  if (!IsEnabled())
    return;

  Result result;
  Error error;
  const bool okay = SyncNow(&result, &error);
  Report(okay, result, error);
}

// Starts a run on its own thread and returns. The folders are captured here, on the calling
// thread, while the settings are read later by the worker.
void SaveSync::SyncAndReportInBackground()
{
  if (!IsEnabled())
    return;

  const std::lock_guard lock(s_worker_mutex);
  // A press while a run goes on adds nothing: that run sees the same files.
  if (s_worker_running.load(std::memory_order_acquire))
    return;
  // The last worker has cleared its flag but its thread still has to be joined: assigning to a
  // joinable std::thread would end the program. The wait is short, as clearing the flag was its
  // last step.
  if (s_worker.joinable())
    s_worker.join();

  s_worker_running.store(true, std::memory_order_release);
  s_worker = std::thread(
      [folders = GetCurrentFolders()]() mutable
      {
        Threading::SetNameOfCurrentThread("Save Sync");
        Result result;
        Error error;
        bool okay;
        {
          // The lock is released before the report, so a waiting run can start without waiting for
          // the message.
          const std::lock_guard run_lock(s_run_mutex);
          s_run_folders = std::move(folders);
          okay = SyncNowLocked(&result, &error);
        }
        Report(okay, result, error);
        s_worker_running.store(false, std::memory_order_release);
      });
}

// Has to be called before the program exits, because destroying a std::thread that is still
// joinable calls std::terminate. It returns at once if no run was started.
void SaveSync::WaitForBackgroundRun()
{
  const std::lock_guard lock(s_worker_mutex);
  if (s_worker.joinable())
    s_worker.join();
}

// Shows one message per run at most. A failure shows just the error; a conflict takes the place of
// the counts, because the user may have to pick a version. A run that changed and skipped nothing
// shows no message.
void SaveSync::Report(bool okay, const Result& result, const Error& error)
{
  if (!okay)
  {
    Host::AddIconOSDMessage("SaveSync", ICON_SYNC,
                            fmt::format(fmt::runtime(Host::TranslateToStringView("SaveSync", "Save sync failed: {}")),
                                        error.GetDescription()),
                            Host::OSD_ERROR_DURATION);
    return;
  }

  std::string text;
  float duration = 0.0f;
  if (result.conflicts > 0)
  {
    text = Host::TranslatePluralToString("SaveSync",
                                         "%n save(s) changed on two devices. Both versions are "
                                         "kept; the older one has \"conflict\" in its name.",
                                         "", static_cast<int>(result.conflicts));
    duration = 10.0f;
  }
  else if (result.sent > 0 || result.received > 0 || result.removed > 0)
  {
    text = fmt::format(
        fmt::runtime(Host::TranslateToStringView("SaveSync", "Saves synced: {} sent, {} received, {} removed.")),
        result.sent, result.received, result.removed);
    duration = Host::OSD_INFO_DURATION;
  }
  // Skipped files are added to whichever text was chosen above, and the message then stays up as
  // long as an error.
  if (result.skipped > 0)
  {
    if (!text.empty())
      text.push_back(' ');
    text += Host::TranslatePluralToString("SaveSync", "%n save(s) left as they were: their backup couldn't be written.",
                                          "", static_cast<int>(result.skipped));
    duration = Host::OSD_ERROR_DURATION;
  }
  if (!text.empty())
    Host::AddIconOSDMessage("SaveSync", ICON_SYNC, std::move(text), duration);
}
