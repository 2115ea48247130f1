/*
 * Builds and keeps the list of games found in the configured folders and answers lookups on it.
 * Refresh loads the cache file into a map, walks the folders with ScanDirectory, takes unchanged
 * files from that map, has ScanFile read the others, then adds disc set rows and marks playlists.
 * Played times and custom titles or regions live in files of their own and are laid over the
 * entries. The shared state is s_state: a recursive mutex guards the list, and further mutexes
 * guard the data files. Lookups return pointers into the list, which hold only while it stays
 * unchanged.
 */
#include "core/ui/game_list.h"

#include "common/binary_reader_writer.h"
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/progress_callback.h"
#include "common/string_util.h"
#include "common/timer.h"

#include "util/cd_image/cd_image.h"
#include "util/image.h"
#include "util/ini_settings_interface.h"
#include "util/translation.h"

#include "core/input/memory_card_image.h"
#include "core/system/bios.h"
#include "core/system/emu_folders.h"
#include "core/system/game_database.h"
#include "core/system/host.h"
#include "core/system/psf_loader.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

LOG_CHANNEL(GameList);

namespace GameList
{
namespace
{
// One serial's record from playtime.dat. The total is in seconds, and a last played time of zero
// stands for never played.
struct PlayedTimeEntry
{
  std::time_t last_played_time;
  std::time_t total_played_time;
};

// With is_transparent here and std::equal_to<> in the map, a lookup by string_view needs no
// temporary std::string. Stored keys and views must hash alike, which hashing both as string_view
// ensures.
struct StringHash
{
  using is_transparent = void;
  size_t operator()(std::string_view sv) const { return std::hash<std::string_view>()(sv); }
};

using PlayedTimeMap = std::unordered_map<std::string, PlayedTimeEntry, StringHash, std::equal_to<>>;
using CacheMap = std::map<std::string, Entry, std::less<>>;

// playtime.dat: serial, total and last played in fixed columns; every line is the same length.
static constexpr u32 PLAYED_TIME_SERIAL_LENGTH = 32;
// The largest 64-bit time has 19 digits, so 20 columns hold any value that is written.
static constexpr u32 PLAYED_TIME_LAST_TIME_LENGTH = 20;
static constexpr u32 PLAYED_TIME_TOTAL_TIME_LENGTH = 20;
// 32 + 1 + 20 + 1 + 20 + 1 = 75: a blank after each of the first two fields and a line feed at the
// end. The fixed length is what lets UpdatePlayedTimeFile overwrite a record where it stands.
static constexpr u32 PLAYED_TIME_LINE_LENGTH =
    PLAYED_TIME_SERIAL_LENGTH + 1 + PLAYED_TIME_LAST_TIME_LENGTH + 1 + PLAYED_TIME_TOTAL_TIME_LENGTH + 1;

// Totals come from a file anyone can edit: they saturate rather than wrap.
static std::time_t AddPlayedTimes(std::time_t a, std::time_t b)
{
  // With a total already at the maximum, adding 60 overflows with b > 0 and gives the maximum
  // again. Only a negative b can overflow downwards.
  std::time_t sum;
  if (__builtin_add_overflow(a, b, &sum))
    return (b > 0) ? std::numeric_limits<std::time_t>::max() : std::numeric_limits<std::time_t>::min();
  return sum;
}

// gamelist.cache: "HLCE" and the version, then one record per scanned file.
static constexpr u32 GAME_LIST_CACHE_SIGNATURE = 0x45434C48;
// A record is a bare run of values without field names, so a change to the fields or their order
// in WriteEntryToCache needs a new number here. A file with another number is thrown away and
// built again.
static constexpr u32 GAME_LIST_CACHE_VERSION = 35;

// memcard_icons.cache: a signature, then one record per serial searched.
static constexpr std::array<char, 8> MEMCARD_TIMESTAMP_CACHE_SIGNATURE = {'M', 'C', 'D', 'I', 'C', 'N', '0', '3'};

// Card slots whose files may hold the game's saves.
static constexpr u32 NUM_MEMORY_CARD_PORTS_FOR_ICONS = 8;

// A record of memcard_icons.cache, read and written as raw bytes. It remembers how new the cards
// were when a serial was last searched for, and whether that search produced an icon.
struct MemcardTimestampCacheEntry
{
  // Longer serials are cut to 30 characters, which leaves one byte of the field for the
  // terminator.
  static constexpr u32 MAX_SERIAL_LENGTH = 30;

  char serial[MAX_SERIAL_LENGTH + 1];
  u8 icon_extracted;
  s64 memcard_timestamp;
};
// 31 characters and the flag fill 32 bytes, so the timestamp follows without padding and the
// record takes 40. With another size, the records of existing files would be read from the wrong
// offsets.
static_assert(sizeof(MemcardTimestampCacheEntry) == 40);

// Lock order: cache_file_mutex before mutex, and mutex before played_time_file_mutex.
// AddPlayedTimeForSerial reads the time file while it holds the list, so code holding
// played_time_file_mutex must not wait for the list, or two threads could block each other.
struct State
{
  std::vector<Entry> entries;
  // Recursive, so that a thread holding GetLock() can still call functions that lock for
  // themselves, such as GetCustomTitleForPath.
  std::recursive_mutex mutex;
  // Bumped under the lock whenever an entry, or the list itself, changes.
  u64 generation = 0;
  // Entries read from gamelist.cache and not yet matched to a file. The map is filled and emptied
  // within one Refresh, which holds cache_file_mutex throughout.
  CacheMap cache_map;
  // Set when the first Refresh starts, not when it ends.
  bool game_list_loaded = false;

  // lockf() locks only exclude other processes: threads of this one take these as well.
  std::mutex played_time_file_mutex;
  // Held for a whole Refresh, so two refreshes in this process run one after the other.
  std::mutex cache_file_mutex;
  std::mutex memcard_cache_file_mutex;

  // The records of memcard_icons.cache in memory, guarded by memcard_cache_file_mutex.
  std::vector<MemcardTimestampCacheEntry> memcard_timestamp_cache_entries;
  // Guarded by played_time_file_mutex. It keeps the warning to one per serial.
  std::unordered_set<std::string> warned_long_serials;
};
} // namespace

static State s_state;

// The caller holds the lock.
static void NoteEntriesChanged()
{
  s_state.generation++;
}

// Indexed by EntryType, so the order must follow the enum. A new type without a name here would
// still compile and leave a null pointer in the last place.
static constexpr std::array<const char*, static_cast<size_t>(EntryType::Count)> s_entry_type_names = {
    "Disc", "DiscSet", "PSExe", "Playlist", "PSF"};
static constexpr std::array<const char*, static_cast<size_t>(EntryType::Count)> s_entry_type_display_names = {
    "Disc", "Disc Set", "PS-EXE", "Playlist", "PSF"};

static bool EndsWithNoCase(std::string_view str, std::string_view suffix);
static bool IsPathExcluded(const std::vector<std::string>& excluded_paths, std::string_view path);
static bool GetExeListEntry(const std::string& path, Entry* entry);
static bool GetPsfListEntry(const std::string& path, Entry* entry);
static bool GetDiscListEntry(const std::string& path, Entry* entry);
static void ScanDirectory(const char* path, bool recursive, bool only_cache,
                          const std::vector<std::string>& excluded_paths, const PlayedTimeMap& played_time_map,
                          const INISettingsInterface& custom_attributes_ini, BinaryFileWriter* cache_writer,
                          ProgressCallback* progress);
static bool ScanFile(std::string path, std::time_t timestamp, std::unique_lock<std::recursive_mutex>& lock,
                     const PlayedTimeMap& played_time_map, const INISettingsInterface& custom_attributes_ini,
                     BinaryFileWriter* cache_writer);
static std::string GetCacheFile();
static bool LoadOrInitializeCache(std::FILE* fp, bool invalidate_cache);
static bool LoadEntriesFromCache(BinaryFileReader& reader);
static void WriteEntryToCache(const Entry& entry, BinaryFileWriter* writer);
static FileSystem::ManagedCFilePtr OpenMemoryCardTimestampCache(bool for_write);
static void WriteMemcardTimestampCacheEntry(const MemcardTimestampCacheEntry& entry);
static void CreateDiscSetEntries(const PlayedTimeMap& played_time_map);
static void MarkPlaylistEntries();
static void ApplyPlayedTime(const PlayedTimeMap& played_time_map, Entry* entry);

static std::string GetPlayedTimeFile();
static std::string GetCustomPropertiesFile();
static bool ParsePlayedTimeLine(char* line, std::string& serial, PlayedTimeEntry& entry);
static std::string MakePlayedTimeLine(std::string_view serial, const PlayedTimeEntry& entry);
static PlayedTimeMap LoadPlayedTimeMap(const std::string& path);
static PlayedTimeEntry UpdatePlayedTimeFile(const std::string& path, const std::string& serial, std::time_t last_time,
                                            std::time_t add_time);

static void ApplyCustomAttributes(const std::string& path, Entry* entry,
                                  const INISettingsInterface& custom_attributes_ini);
static void RescanCustomAttributesForPath(const std::string& path, const INISettingsInterface& custom_attributes_ini);
} // namespace GameList

const char* GameList::GetEntryTypeName(EntryType type)
{
  // The type must be a real one: Count is already one past the end of the array.
  return s_entry_type_names[static_cast<size_t>(type)];
}

const char* GameList::GetEntryTypeDisplayName(EntryType type)
{
  return Host::TranslateToCString("GameList", s_entry_type_display_names[static_cast<size_t>(type)]);
}

// A date of zero means unknown, so the first second of 1970 cannot be shown as a date. Other
// values are split as UTC, which gives the same day in every time zone: 86400 is 2 January 1970
// everywhere.
size_t GameList::Entry::GetReleaseDateString(char* buffer, size_t buffer_size) const
{
  if (release_date == 0)
    return StringUtil::Strlcpy(buffer, "Unknown", buffer_size);

  const std::time_t date_as_time = static_cast<std::time_t>(release_date);
  struct tm date_tm = {};
  gmtime_r(&date_as_time, &date_tm);
  return std::strftime(buffer, buffer_size, "%d %B %Y", &date_tm);
}

bool GameList::IsGameListLoaded()
{
  return s_state.game_list_loaded;
}

bool GameList::EndsWithNoCase(std::string_view str, std::string_view suffix)
{
  return (str.size() >= suffix.size() && StringUtil::EqualNoCase(str.substr(str.size() - suffix.size()), suffix));
}

bool GameList::IsScannableFilename(std::string_view path)
{
  // The tracks of a cue sheet are listed through the sheet.
  if (EndsWithNoCase(path, ".bin"))
    return false;

  // An image of a CloneCD set is listed through its control file.
  if (EndsWithNoCase(path, ".img") && FileSystem::FileExists(Path::ReplaceExtension(path, "ccd").c_str()))
    return false;

  return System::IsLoadableFilename(path);
}

bool GameList::IsPathExcluded(const std::vector<std::string>& excluded_paths, std::string_view path)
{
  // A folder excludes itself and what lies below it, not a sibling that merely starts with its name. An empty
  // element would match every path and is ignored.
  return std::any_of(excluded_paths.begin(), excluded_paths.end(),
                     [path](const std::string& excluded)
                     {
                       // With "/games/old" excluded, "/games/old/a.cue" has a slash at position 10
                       // and is left out, while "/games/older.cue" has an "e" there and stays.
                       if (excluded.empty() || !path.starts_with(excluded))
                         return false;
                       // Equal lengths are tested first, since only a longer path has a character
                       // at excluded.size().
                       return (path.size() == excluded.size() || excluded.back() == '/' ||
                               path[excluded.size()] == '/');
                     });
}

// Callers hold this around the lookups that follow and for as long as they use the pointers. Those
// lookups take no lock themselves, and appending an entry may move all the others in memory.
std::unique_lock<std::recursive_mutex> GameList::GetLock()
{
  return std::unique_lock<std::recursive_mutex>(s_state.mutex);
}

const GameList::Entry* GameList::GetEntryByIndex(u32 index)
{
  return (index < s_state.entries.size()) ? &s_state.entries[index] : nullptr;
}

u32 GameList::GetEntryCount()
{
  return static_cast<u32>(s_state.entries.size());
}

const GameList::Entry* GameList::GetEntryForPath(std::string_view path)
{
  for (const Entry& entry : s_state.entries)
  {
    if (entry.path == path)
      return &entry;
  }
  return nullptr;
}

// A disc set row carries the serial of its first disc, so both can match. The set row was appended
// behind the disc, so the disc is the one returned. An empty serial matches the first entry
// without one.
const GameList::Entry* GameList::GetEntryBySerial(std::string_view serial)
{
  for (const Entry& entry : s_state.entries)
  {
    if (entry.serial == serial)
      return &entry;
  }
  return nullptr;
}

const GameList::Entry* GameList::GetEntryBySerialAndHash(std::string_view serial, u64 hash)
{
  for (const Entry& entry : s_state.entries)
  {
    if (entry.serial == serial && entry.hash == hash)
      return &entry;
  }
  return nullptr;
}

// Membership is the mark set by CreateDiscSetEntries, not the name alone: a disc whose companions
// are missing has the set's name but no mark, and is not returned.
std::vector<const GameList::Entry*> GameList::GetDiscSetMembers(std::string_view disc_set_name,
                                                                bool sort_by_most_recent)
{
  std::vector<const Entry*> ret;
  for (const Entry& entry : s_state.entries)
  {
    if (entry.disc_set_member && entry.disc_set_name == disc_set_name)
      ret.push_back(&entry);
  }

  if (sort_by_most_recent)
  {
    std::sort(ret.begin(), ret.end(),
              [](const Entry* lhs, const Entry* rhs)
              {
                // Discs never played have a time of zero and so come last. Equal times fall back
                // to the place in the set: times of 50, 0, 90 and 0 for discs 0 to 3 give the
                // order 2, 0, 1, 3.
                if (lhs->last_played_time != rhs->last_played_time)
                  return (lhs->last_played_time > rhs->last_played_time);
                return (lhs->disc_set_index < rhs->disc_set_index);
              });
  }
  else
  {
    std::sort(ret.begin(), ret.end(),
              [](const Entry* lhs, const Entry* rhs) { return (lhs->disc_set_index < rhs->disc_set_index); });
  }

  return ret;
}

// CreateDiscSetEntries starts each set from a disc with index 0, which is the one looked for here.
const GameList::Entry* GameList::GetFirstDiscSetMember(std::string_view disc_set_name)
{
  for (const Entry& entry : s_state.entries)
  {
    if (entry.disc_set_member && entry.disc_set_name == disc_set_name && entry.disc_set_index == 0)
      return &entry;
  }
  return nullptr;
}

// The rows follow the order of the serials given. A serial that no file has adds nothing, and one
// with three files adds three rows, so the result can be shorter or longer than the input.
std::vector<std::pair<std::string, const GameList::Entry*>>
GameList::GetMatchingEntriesForSerial(std::span<const std::string> serials)
{
  std::vector<std::pair<std::string, const Entry*>> ret;
  ret.reserve(serials.size());

  for (const std::string& serial : serials)
  {
    const Entry* first = nullptr;
    u32 count = 0;
    for (const Entry& entry : s_state.entries)
    {
      // A disc set row repeats its first disc's serial and would be counted as a second copy of
      // it.
      if (entry.type != EntryType::DiscSet && entry.serial == serial)
      {
        first = first ? first : &entry;
        count++;
      }
    }

    // A single match goes by its title. Several copies could share one title, so the branch below
    // names them by file instead.
    if (count == 1)
    {
      ret.emplace_back(first->title, first);
    }
    else if (count > 1)
    {
      for (const Entry& entry : s_state.entries)
      {
        if (entry.type != EntryType::DiscSet && entry.serial == serial)
          ret.emplace_back(std::string(Path::GetFileName(entry.path)), &entry);
      }
    }
  }

  return ret;
}

// Decides which of several overlapping rows are shown. Merged, a set row stands for its discs, so
// the discs are hidden, and so is a playlist whose discs are all in sets. Unmerged, the set rows
// are hidden instead. Discs named by a playlist are hidden either way.
bool GameList::IsEntryListed(const Entry* entry, bool merge_disc_sets)
{
  if (merge_disc_sets)
    return (!entry->disc_set_member && !entry->in_playlist && !entry->playlist_discs_in_set);
  else
    return (entry->type != EntryType::DiscSet && !entry->in_playlist);
}

// The caller holds the lock, as NoteEntriesChanged requires. Moving the vector does not move its
// entries, so pointers taken earlier now lead into the returned one.
std::vector<GameList::Entry> GameList::TakeEntryList()
{
  std::vector<Entry> ret = std::move(s_state.entries);
  s_state.entries = {};
  NoteEntriesChanged();
  return ret;
}

void GameList::Internal::ReplaceEntryList(std::vector<Entry> entries)
{
  s_state.entries = std::move(entries);
  NoteEntriesChanged();
}

// While this number stays the same the list has not changed, so whatever was worked out from it
// still holds.
u64 GameList::GetEntryListGeneration()
{
  return s_state.generation;
}

// A file shorter than the header, or one whose header fails the check, gives false and is not
// listed.
bool GameList::GetExeListEntry(const std::string& path, Entry* entry)
{
  std::FILE* fp = FileSystem::OpenCFile(path.c_str(), "rb");
  if (!fp)
    return false;

  // The size is needed for the header check below. The second seek goes back to the start, where
  // the header is read.
  std::fseek(fp, 0, SEEK_END);
  const u32 file_size = static_cast<u32>(std::ftell(fp));
  std::fseek(fp, 0, SEEK_SET);

  BIOS::PSEXEHeader header;
  if (std::fread(&header, sizeof(header), 1, fp) != 1)
  {
    std::fclose(fp);
    return false;
  }

  std::fclose(fp);

  if (!BIOS::IsValidPSExeHeader(header, file_size))
  {
    WARNING_LOG("{} is not a valid PS-EXE", path);
    return false;
  }

  const u64 hash = System::GetGameHashFromFile(path.c_str());

  // The serial is made from a hash of the file. A hash of zero counts as none and leaves the
  // serial empty.
  entry->serial = hash ? System::GetGameHashId(hash) : std::string();
  entry->title = Path::GetFileTitle(FileSystem::GetDisplayNameFromPath(path));
  entry->region = BIOS::GetPSExeDiscRegion(header);
  entry->file_size = file_size;
  entry->uncompressed_size = file_size;
  entry->type = EntryType::PSExe;
  entry->compatibility = 0;
  return true;
}

// Both sizes are those of the loaded program data, not of the file on disk. The serial stays
// empty, and since played times are kept by serial, such an entry has none.
bool GameList::GetPsfListEntry(const std::string& path, Entry* entry)
{
  PSFLoader::File file;
  if (!file.Load(path.c_str(), nullptr))
    return false;

  entry->serial.clear();
  entry->region = file.GetRegion();
  entry->file_size = static_cast<u32>(file.GetProgramData().size());
  entry->uncompressed_size = static_cast<u32>(file.GetProgramData().size());
  entry->type = EntryType::PSF;
  entry->compatibility = 0;

  // Game title, then the song's own title.
  std::optional<std::string> game(file.GetTagString("game"));
  // Tags "A" and "B" give the title "A - B". Without a game tag it is just "B", and without a
  // title tag the name of the file takes that place.
  if (game.has_value())
  {
    entry->title = std::move(game.value());
    entry->title += " - ";
  }
  else
  {
    entry->title.clear();
  }

  std::optional<std::string> title(file.GetTagString("title"));
  if (title.has_value())
    entry->title += title.value();
  else
    entry->title += Path::GetFileTitle(FileSystem::GetDisplayNameFromPath(path));

  return true;
}

// Identifies the disc by id and hash and looks it up in the database. A known game takes its
// details from there, an unknown one is listed under the id from the disc and the name of the
// file. The region is read from the image in both cases.
bool GameList::GetDiscListEntry(const std::string& path, Entry* entry)
{
  std::unique_ptr<CDImage> cdi = CDImage::Open(path.c_str(), false, nullptr);
  if (!cdi)
    return false;

  entry->path = path;
  entry->file_size = cdi->GetSizeOnDisk();
  // Counted in raw sectors, so a compressed image shows the size it would have when unpacked.
  entry->uncompressed_size = static_cast<u64>(CDImage::RAW_SECTOR_SIZE) * static_cast<u64>(cdi->GetLBACount());
  entry->type = EntryType::Disc;
  entry->compatibility = 0;

  std::string id;
  System::GetGameDetailsFromImage(cdi.get(), &id, &entry->hash);

  if (const GameDatabase::Entry* dentry = GameDatabase::GetEntryForGameDetails(id, entry->hash))
  {
    entry->serial = dentry->serial;
    entry->title = dentry->title;
    entry->genre = dentry->genre;
    entry->publisher = dentry->publisher;
    entry->developer = dentry->developer;
    entry->release_date = static_cast<s64>(dentry->release_date);
    entry->min_players = dentry->min_players;
    entry->max_players = dentry->max_players;
    entry->min_blocks = dentry->min_blocks;
    entry->max_blocks = dentry->max_blocks;
    entry->supported_controllers = dentry->supported_controllers;
    entry->compatibility = static_cast<u8>(dentry->compatibility);

    // Only an image of a single disc is given a place in a set. Its position in disc_set_serials
    // becomes the index, so the first serial gives 0, the value CreateDiscSetEntries looks for
    // when it starts a set.
    if (!cdi->HasSubImages())
    {
      for (size_t i = 0; i < dentry->disc_set_serials.size(); i++)
      {
        if (dentry->disc_set_serials[i] == entry->serial)
        {
          entry->disc_set_name = dentry->disc_set_name;
          entry->disc_set_index = static_cast<s8>(i);
          break;
        }
      }
    }
  }
  else
  {
    entry->serial = std::move(id);
    entry->title = Path::GetFileTitle(FileSystem::GetDisplayNameFromPath(path));
    entry->compatibility = 0;
    entry->release_date = 0;
    entry->min_players = 0;
    entry->max_players = 0;
    entry->min_blocks = 0;
    entry->max_blocks = 0;
    // All 16 bits set: with nothing known about the game, no controller type is ruled out.
    entry->supported_controllers = static_cast<u16>(~0u);
  }

  entry->region = System::GetRegionForImage(cdi.get());

  if (cdi->HasSubImages())
  {
    // Serial and details were read before any switch to another disc and are kept for the playlist
    // as a whole. Only the type, the title and the size change here.
    entry->type = EntryType::Playlist;

    std::string image_title(cdi->GetMetadata("title"));
    if (!image_title.empty())
      entry->title = std::move(image_title);

    // The first disc is the one already counted.
    const u32 subimage_count = cdi->GetSubImageCount();
    for (u32 i = 1; i < subimage_count; i++)
    {
      // Switching changes what GetLBACount() reports, so each disc adds its own sectors. A disc
      // that cannot be opened is logged and left out of the total.
      if (!cdi->SwitchSubImage(i, nullptr))
      {
        ERROR_LOG("Failed to switch to subimage {} in '{}'", i, path);
        continue;
      }

      entry->uncompressed_size += static_cast<u64>(CDImage::RAW_SECTOR_SIZE) * static_cast<u64>(cdi->GetLBACount());
    }
  }

  return true;
}

// The kind of file is judged by its name alone, and what is neither an executable nor a PSF is
// tried as a disc image. Callers then set path and modification time and add played time and
// custom properties.
bool GameList::PopulateEntryFromPath(const std::string& path, Entry* entry)
{
  if (System::IsExeFileName(path))
    return GetExeListEntry(path, entry);
  if (System::IsPsfFileName(path))
    return GetPsfListEntry(path, entry);
  return GetDiscListEntry(path, entry);
}

// An entry whose serial has no record keeps the times it already has.
void GameList::ApplyPlayedTime(const PlayedTimeMap& played_time_map, Entry* entry)
{
  if (const auto iter = played_time_map.find(entry->serial); iter != played_time_map.end())
  {
    entry->last_played_time = iter->second.last_played_time;
    entry->total_played_time = iter->second.total_played_time;
  }
}

// Each file that passes the filters goes one of four ways: its path is already listed and it is
// skipped, it is taken from the cache, it is left out because only the cache may be used, or
// ScanFile reads it.
void GameList::ScanDirectory(const char* path, bool recursive, bool only_cache,
                             const std::vector<std::string>& excluded_paths, const PlayedTimeMap& played_time_map,
                             const INISettingsInterface& custom_attributes_ini, BinaryFileWriter* cache_writer,
                             ProgressCallback* progress)
{
  INFO_LOG("Scanning {}{}", path, recursive ? " (recursively)" : "");

  progress->SetStatusText(
      fmt::format(fmt::runtime(Host::TranslateToStringView("GameList", "Scanning directory '{}'...")), path));

  FileSystem::FindResultsArray files;
  FileSystem::FindFiles(path, "*",
                        recursive ? (FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_HIDDEN_FILES | FILESYSTEM_FIND_RECURSIVE)
                                  : (FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_HIDDEN_FILES),
                        &files);
  // Leaves before PushState(), so there is nothing to pop.
  if (files.empty())
    return;

  progress->PushState();
  progress->SetProgressRange(static_cast<u32>(files.size()));
  progress->SetProgressValue(0);

  u32 files_scanned = 0;
  for (FILESYSTEM_FIND_DATA& ffd : files)
  {
    files_scanned++;

    // After a cancel the loop runs on without doing any work, so that PopState() below is still
    // reached and matches PushState().
    if (progress->IsCancelled() || !IsScannableFilename(ffd.FileName) || IsPathExcluded(excluded_paths, ffd.FileName))
      continue;

    // Taken anew for each file, which lets other threads at the list in between.
    std::unique_lock lock(s_state.mutex);
    // Folders may overlap, for instance a plain one inside a recursive one. The path check keeps a
    // file from being listed twice.
    if (GetEntryForPath(ffd.FileName))
      continue;

    // An unchanged file is listed from what was read last time, with current played times and properties.
    if (auto iter = s_state.cache_map.find(ffd.FileName); iter != s_state.cache_map.end())
    {
      // The record leaves the map whether or not it turns out to be current, so a stale one is
      // dropped here.
      Entry entry = std::move(iter->second);
      s_state.cache_map.erase(iter);
      ApplyCustomAttributes(entry.path, &entry, custom_attributes_ini);
      // Any difference in time counts, an earlier time too, so a file replaced by an older copy is
      // read again.
      if (entry.last_modified_time == ffd.ModificationTime)
      {
        ApplyPlayedTime(played_time_map, &entry);
        s_state.entries.push_back(std::move(entry));
        NoteEntriesChanged();
        continue;
      }
    }

    // In this mode new and changed files stay off the list instead of being read.
    if (only_cache)
      continue;

    // Must come before the call below, which moves the path away.
    progress->SetStatusText(fmt::format(fmt::runtime(Host::TranslateToStringView("GameList", "Scanning '{}'...")),
                                        FileSystem::GetDisplayNameFromPath(ffd.FileName)));
    ScanFile(std::move(ffd.FileName), ffd.ModificationTime, lock, played_time_map, custom_attributes_ini, cache_writer);
    progress->SetProgressValue(files_scanned);
  }

  progress->SetProgressValue(files_scanned);
  progress->PopState();
}

// Entered and left with the lock held, on failure too, because the caller's unique_lock goes on
// managing it. A file that cannot be read adds neither a row nor a cache record.
bool GameList::ScanFile(std::string path, std::time_t timestamp, std::unique_lock<std::recursive_mutex>& lock,
                        const PlayedTimeMap& played_time_map, const INISettingsInterface& custom_attributes_ini,
                        BinaryFileWriter* cache_writer)
{
  // The file is read without the lock, so that others can use the list meanwhile.
  lock.unlock();

  DEV_LOG("Scanning '{}'...", path);

  Entry entry;
  if (!PopulateEntryFromPath(path, &entry))
  {
    lock.lock();
    return false;
  }

  entry.path = std::move(path);
  entry.last_modified_time = timestamp;

  // Written before played time and custom properties are applied. The cache then holds only what
  // the file and the database say, so once a custom title is removed the original comes back from
  // it.
  if (cache_writer)
  {
    WriteEntryToCache(entry, cache_writer);
    if (!cache_writer->IsGood())
      WARNING_LOG("Failed to write entry '{}' to cache", entry.path);
  }

  ApplyPlayedTime(played_time_map, &entry);
  ApplyCustomAttributes(entry.path, &entry, custom_attributes_ini);

  lock.lock();

  // Someone may have added the same path meanwhile.
  for (Entry& existing : s_state.entries)
  {
    if (existing.path == entry.path)
    {
      // The newer reading takes over the existing row, which keeps paths unique in the list.
      existing = std::move(entry);
      NoteEntriesChanged();
      return true;
    }
  }

  s_state.entries.push_back(std::move(entry));
  NoteEntriesChanged();
  return true;
}

// Rebuilds the whole list. With invalidate_cache the old records are ignored, and with only_cache
// no game file is opened. While it runs, other threads see the list emptied and then growing, with
// set rows added and playlists marked last.
void GameList::Refresh(bool invalidate_cache, bool only_cache, ProgressCallback* progress)
{
  s_state.game_list_loaded = true;

  if (!progress)
    progress = ProgressCallback::NullProgressCallback;

  // The cache file is held, between processes and between threads, for the whole refresh. Without it every file
  // is read and nothing is written.
  const std::lock_guard cache_file_mutex_lock(s_state.cache_file_mutex);
  Error error;
  FileSystem::ManagedCFilePtr cache_file =
      FileSystem::OpenExistingOrCreateManagedCFile(GetCacheFile().c_str(), -1, &error);
  std::optional<FileSystem::POSIXLock> cache_file_lock;
  if (!cache_file)
  {
    ERROR_LOG("Failed to open game list cache: {}", error.GetDescription());
  }
  else
  {
    // The lock must go before the file it belongs to is closed, so here and at the end it is reset
    // first.
    cache_file_lock.emplace(cache_file.get());
    if (!LoadOrInitializeCache(cache_file.get(), invalidate_cache))
    {
      cache_file_lock.reset();
      cache_file.reset();
    }
  }

  // The old list is destroyed at the end, outside the lock.
  std::vector<Entry> old_entries;
  {
    std::unique_lock lock(s_state.mutex);
    old_entries.swap(s_state.entries);
    NoteEntriesChanged();
  }

  // Settings, played times and custom properties are read once, and all folders are scanned
  // against these copies.
  const std::vector<std::string> excluded_paths(Host::GetBaseStringListSetting("GameList", "ExcludedPaths"));
  const std::vector<std::string> dirs(Host::GetBaseStringListSetting("GameList", "Paths"));
  const std::vector<std::string> recursive_dirs(Host::GetBaseStringListSetting("GameList", "RecursivePaths"));
  const PlayedTimeMap played_time(LoadPlayedTimeMap(GetPlayedTimeFile()));
  INISettingsInterface custom_attributes_ini(GetCustomPropertiesFile());
  custom_attributes_ini.Load();

  BinaryFileWriter cache_file_writer(cache_file.get());
  // A null writer tells ScanFile that there is no cache to write to.
  BinaryFileWriter* cache_writer = cache_file ? &cache_file_writer : nullptr;

  if (!dirs.empty() || !recursive_dirs.empty())
  {
    progress->SetProgressRange(static_cast<u32>(dirs.size() + recursive_dirs.size()));
    progress->SetProgressValue(0);

    u32 directory_counter = 0;
    for (const std::string& dir : dirs)
    {
      if (progress->IsCancelled())
        break;

      ScanDirectory(dir.c_str(), false, only_cache, excluded_paths, played_time, custom_attributes_ini, cache_writer,
                    progress);
      progress->SetProgressValue(++directory_counter);
    }
    for (const std::string& dir : recursive_dirs)
    {
      if (progress->IsCancelled())
        break;

      ScanDirectory(dir.c_str(), true, only_cache, excluded_paths, played_time, custom_attributes_ini, cache_writer,
                    progress);
      progress->SetProgressValue(++directory_counter);
    }
  }

  // Files that are gone are forgotten.
  s_state.cache_map.clear();

  {
    std::unique_lock lock(s_state.mutex);
    // Needs the finished list, since a set is only made when a second disc of it is found.
    CreateDiscSetEntries(played_time);
    NoteEntriesChanged();
  }
  {
    std::unique_lock lock(s_state.mutex);
    // Must follow CreateDiscSetEntries, because it reads the disc_set_member marks made there.
    MarkPlaylistEntries();
    NoteEntriesChanged();
  }

  // Another process may read the records as soon as the lock goes.
  if (cache_file)
    std::fflush(cache_file.get());
  cache_file_lock.reset();
  cache_file.reset();
}

std::string GameList::GetCacheFile()
{
  return Path::Combine(EmuFolders::Cache, "gamelist.cache");
}

// On success the file stands where new records can be written: behind the old ones, or behind a
// fresh header of 4 + 4 = 8 bytes. A file that is empty, unwanted or damaged at any point is cut
// to nothing and started again.
bool GameList::LoadOrInitializeCache(std::FILE* fp, bool invalidate_cache)
{
  if (!invalidate_cache && FileSystem::FSize64(fp) > 0)
  {
    BinaryFileReader reader(fp);
    if (LoadEntriesFromCache(reader))
    {
      // New records go after the old ones.
      return (FileSystem::FSeek64(fp, 0, SEEK_END) == 0);
    }
  }

  WARNING_LOG("Initializing game list cache.");
  // Records read before the damage was met go as well. Otherwise their files would be listed from
  // the map while the new cache file lacked them.
  s_state.cache_map.clear();

  Error error;
  if (!FileSystem::FSeek64(fp, 0, SEEK_SET, &error) || !FileSystem::FTruncate64(fp, 0, &error))
  {
    ERROR_LOG("Failed to truncate game list cache: {}", error.GetDescription());
    return false;
  }

  BinaryFileWriter writer(fp);
  writer.WriteValue(GAME_LIST_CACHE_SIGNATURE);
  writer.WriteValue(GAME_LIST_CACHE_VERSION);
  // Flushed now, so that a failure shows before the scan begins and Refresh can go on without a
  // cache.
  if (!writer.Flush(&error))
  {
    ERROR_LOG("Failed to write game list cache header: {}", error.GetDescription());
    return false;
  }

  return true;
}

// Reads the fields in exactly the order in which WriteEntryToCache writes them, so the two must
// change together. One bad record fails the whole file, since nothing marks where the next one
// starts.
bool GameList::LoadEntriesFromCache(BinaryFileReader& reader)
{
  u32 file_signature, file_version;
  if (!reader.ReadValue(&file_signature) || !reader.ReadValue(&file_version) ||
      file_signature != GAME_LIST_CACHE_SIGNATURE || file_version != GAME_LIST_CACHE_VERSION)
  {
    WARNING_LOG("Game list cache is corrupted");
    return false;
  }

  while (!reader.IsAtEnd())
  {
    std::string path;
    Entry ge;

    // Enums are read as plain bytes and compared with their Count before being cast. A damaged
    // file therefore cannot yield a type that indexes past the name tables.
    u8 type, region, compatibility;
    if (!reader.ReadValue(&type) || !reader.ReadValue(&region) || !reader.ReadSizePrefixedString(&path) ||
        !reader.ReadSizePrefixedString(&ge.serial) || !reader.ReadSizePrefixedString(&ge.title) ||
        !reader.ReadSizePrefixedString(&ge.disc_set_name) || !reader.ReadSizePrefixedString(&ge.genre) ||
        !reader.ReadSizePrefixedString(&ge.publisher) || !reader.ReadSizePrefixedString(&ge.developer) ||
        !reader.ReadValue(&ge.hash) || !reader.ReadValue(&ge.file_size) || !reader.ReadValue(&ge.uncompressed_size) ||
        !reader.ReadValue(&ge.last_modified_time) || !reader.ReadValue(&ge.release_date) ||
        !reader.ReadValue(&ge.supported_controllers) || !reader.ReadValue(&ge.min_players) ||
        !reader.ReadValue(&ge.max_players) || !reader.ReadValue(&ge.min_blocks) || !reader.ReadValue(&ge.max_blocks) ||
        !reader.ReadValue(&ge.disc_set_index) || !reader.ReadValue(&compatibility) ||
        type >= static_cast<u8>(EntryType::Count) || region >= static_cast<u8>(DiscRegion::Count) ||
        compatibility >= static_cast<u8>(GameDatabase::CompatibilityRating::Count))
    {
      WARNING_LOG("Game list cache entry is corrupted");
      return false;
    }

    // Copied first, because path itself is then moved into the map as the key.
    ge.path = path;
    ge.type = static_cast<EntryType>(type);
    ge.region = static_cast<DiscRegion>(region);
    ge.compatibility = compatibility;

    // A changed file has a newer record further on.
    s_state.cache_map.insert_or_assign(std::move(path), std::move(ge));
  }

  return true;
}

// Played times, custom marks and the flags for sets and playlists are not written: each refresh
// works them out again.
void GameList::WriteEntryToCache(const Entry& entry, BinaryFileWriter* writer)
{
  writer->WriteValue(static_cast<u8>(entry.type));
  writer->WriteValue(static_cast<u8>(entry.region));
  writer->WriteSizePrefixedString(entry.path);
  writer->WriteSizePrefixedString(entry.serial);
  writer->WriteSizePrefixedString(entry.title);
  writer->WriteSizePrefixedString(entry.disc_set_name);
  writer->WriteSizePrefixedString(entry.genre);
  writer->WriteSizePrefixedString(entry.publisher);
  writer->WriteSizePrefixedString(entry.developer);
  writer->WriteValue(entry.hash);
  writer->WriteValue(entry.file_size);
  writer->WriteValue(entry.uncompressed_size);
  writer->WriteValue(entry.last_modified_time);
  writer->WriteValue(entry.release_date);
  writer->WriteValue(entry.supported_controllers);
  writer->WriteValue(entry.min_players);
  writer->WriteValue(entry.max_players);
  writer->WriteValue(entry.min_blocks);
  writer->WriteValue(entry.max_blocks);
  writer->WriteValue(entry.disc_set_index);
  writer->WriteValue(entry.compatibility);
}

// Adds one DiscSet row for each set of which at least two different discs are listed. The row has
// the set's name as its path, takes its details from the disc with index 0, and sums times and
// sizes over the discs.
void GameList::CreateDiscSetEntries(const PlayedTimeMap& played_time_map)
{
  // The length is read every round: appended set rows are visited too, and skipped.
  for (size_t i = 0; i < s_state.entries.size(); i++)
  {
    const Entry& entry = s_state.entries[i];
    // Only the disc with index 0 starts a set. If it is not listed, the other discs stay separate
    // rows.
    if (entry.type != EntryType::Disc || entry.disc_set_member || entry.disc_set_index != 0)
      continue;

    // The set's name will serve as a path, and paths must stay unique in the list.
    if (GetEntryForPath(entry.disc_set_name))
      continue;

    const GameDatabase::Entry* dbentry = GameDatabase::GetEntryForSerial(entry.serial);
    if (!dbentry)
      continue;

    bool found_another_disc = false;
    for (const Entry& other_entry : s_state.entries)
    {
      // Another copy of the same disc does not count: two files of disc 0 make no set, while disc
      // 0 and disc 1 do.
      if (other_entry.type != EntryType::Disc || other_entry.disc_set_member ||
          other_entry.disc_set_name != entry.disc_set_name || other_entry.disc_set_index == entry.disc_set_index)
      {
        continue;
      }
      found_another_disc = true;
      break;
    }
    if (!found_another_disc)
    {
      DEV_LOG("Not creating disc set {}, only one disc found", entry.disc_set_name);
      continue;
    }

    Entry set_entry;
    set_entry.type = EntryType::DiscSet;
    set_entry.region = entry.region;
    set_entry.path = entry.disc_set_name;
    set_entry.serial = entry.serial;
    set_entry.title = entry.disc_set_name;
    set_entry.genre = entry.genre;
    set_entry.publisher = entry.publisher;
    set_entry.developer = entry.developer;
    set_entry.hash = entry.hash;
    // Both sizes start at zero because the loop below also visits the first disc and adds it.
    set_entry.file_size = 0;
    set_entry.uncompressed_size = 0;
    set_entry.last_modified_time = entry.last_modified_time;
    set_entry.last_played_time = 0;
    set_entry.total_played_time = 0;
    set_entry.release_date = entry.release_date;
    set_entry.supported_controllers = entry.supported_controllers;
    set_entry.min_players = entry.min_players;
    set_entry.max_players = entry.max_players;
    set_entry.min_blocks = entry.min_blocks;
    set_entry.max_blocks = entry.max_blocks;
    set_entry.compatibility = entry.compatibility;

    // The set has been played as long as all its discs together.
    for (const std::string& serial : dbentry->disc_set_serials)
    {
      // The serials come from the database, so time spent on a disc that is not listed here counts
      // too.
      const auto it = played_time_map.find(serial);
      if (it == played_time_map.end())
        continue;

      // Zero means never played and does not replace a real time. Records of 0, 300 and 200 make
      // the value 0, then 300, and leave it at 300.
      set_entry.last_played_time =
          (set_entry.last_played_time == 0)
              ? it->second.last_played_time
              : ((it->second.last_played_time != 0) ? std::max(set_entry.last_played_time, it->second.last_played_time)
                                                    : set_entry.last_played_time);
      set_entry.total_played_time = AddPlayedTimes(set_entry.total_played_time, it->second.total_played_time);
    }

    u32 num_parts = 0;
    for (Entry& other_entry : s_state.entries)
    {
      // Here the index is not compared, so every file of the set is marked and adds its size,
      // duplicates included.
      if (other_entry.type != EntryType::Disc || other_entry.disc_set_member ||
          other_entry.disc_set_name != set_entry.path)
      {
        continue;
      }

      DEV_LOG("Adding {} to disc set {}", Path::GetFileName(other_entry.path), set_entry.path);
      other_entry.disc_set_member = true;
      // The row ends up with the earliest modification time among its discs.
      set_entry.last_modified_time = std::min(set_entry.last_modified_time, other_entry.last_modified_time);
      set_entry.file_size += other_entry.file_size;
      set_entry.uncompressed_size += other_entry.uncompressed_size;
      num_parts++;
    }

    DEV_LOG("Created disc set {} from {} entries", set_entry.path, num_parts);

    // The reference into the list is dead once the set row is appended.
    s_state.entries.push_back(std::move(set_entry));
  }
}

// Finds the listed discs that each playlist names and hides them behind it. The paths must be
// equal character for character, so an entry of the playlist that leads to no listed disc is
// passed over.
void GameList::MarkPlaylistEntries()
{
  for (Entry& entry : s_state.entries)
  {
    if (entry.type != EntryType::Playlist)
      continue;

    std::vector<Entry*> discs;
    for (const std::string& disc_path : CDImage::ReadM3uFilenames(entry.path.c_str()))
    {
      for (Entry& other_entry : s_state.entries)
      {
        if (other_entry.type == EntryType::Disc && other_entry.path == disc_path)
          discs.push_back(&other_entry);
      }
    }

    // all_of() is true for an empty range. Without this check a playlist with no listed discs
    // would count as covered by sets and vanish from the merged view.
    if (discs.empty())
      continue;

    entry.playlist_discs_in_set =
        std::all_of(discs.begin(), discs.end(), [](const Entry* disc) { return disc->disc_set_member; });
    for (Entry* disc : discs)
      disc->in_playlist = true;
  }
}

std::string GameList::GetPlayedTimeFile()
{
  return Path::Combine(EmuFolders::DataRoot, "playtime.dat");
}

std::string GameList::GetCustomPropertiesFile()
{
  return Path::Combine(EmuFolders::DataRoot, "custom_properties.ini");
}

// Cuts the line at fixed columns: the serial at 0 to 31, the total at 33 to 52 and the last played
// time at 54 to 73. After false the caller skips the line.
bool GameList::ParsePlayedTimeLine(char* line, std::string& serial, PlayedTimeEntry& entry)
{
  // The last line may have lost its line feed (an editor, a write cut short): its record still counts.
  const size_t len = std::strlen(line);
  // That is 75 characters with the line feed or 74 without it. Other lengths are rejected before
  // line[len - 1] is looked at, so an empty line is never indexed.
  if (len != PLAYED_TIME_LINE_LENGTH && (len != PLAYED_TIME_LINE_LENGTH - 1 || line[len - 1] == '\n'))
  {
    WARNING_LOG("Malformed line: '{}'", line);
    return false;
  }

  const std::string_view serial_tok(StringUtil::StripWhitespace(std::string_view(line, PLAYED_TIME_SERIAL_LENGTH)));
  const std::string_view total_played_time_tok(StringUtil::StripWhitespace(
      std::string_view(line + PLAYED_TIME_SERIAL_LENGTH + 1, PLAYED_TIME_TOTAL_TIME_LENGTH)));
  const std::string_view last_played_time_tok(StringUtil::StripWhitespace(std::string_view(
      line + PLAYED_TIME_SERIAL_LENGTH + 1 + PLAYED_TIME_TOTAL_TIME_LENGTH + 1, PLAYED_TIME_LAST_TIME_LENGTH)));

  // A field starts with digits; whatever follows them is ignored.
  const auto parse_number = [](std::string_view tok) -> std::optional<u64>
  {
    // "120x" counts as 120, while "-5" has no leading digit and makes the whole line malformed.
    size_t digits = 0;
    while (digits < tok.size() && tok[digits] >= '0' && tok[digits] <= '9')
      digits++;
    if (digits == 0)
      return std::nullopt;
    return StringUtil::FromChars<u64>(tok.substr(0, digits));
  };

  const std::optional<u64> last_played_time(parse_number(last_played_time_tok));
  const std::optional<u64> total_played_time(parse_number(total_played_time_tok));
  if (serial_tok.empty() || !last_played_time.has_value() || !total_played_time.has_value())
  {
    WARNING_LOG("Malformed line: '{}'", line);
    return false;
  }

  serial = serial_tok;
  constexpr u64 max_time = static_cast<u64>(std::numeric_limits<std::time_t>::max());
  // A value beyond the range of time_t becomes its maximum, where a plain cast would make it
  // negative.
  entry.last_played_time = static_cast<std::time_t>(std::min(last_played_time.value(), max_time));
  entry.total_played_time = static_cast<std::time_t>(std::min(total_played_time.value(), max_time));
  return true;
}

// The widths are minimums, so a longer serial would shift the other columns and lengthen the line.
// AddPlayedTimeForSerial and ClearPlayedTimeForSerial check the length beforehand for that reason.
std::string GameList::MakePlayedTimeLine(std::string_view serial, const PlayedTimeEntry& entry)
{
  return fmt::format("{:<{}} {:<{}} {:<{}}\n", serial, static_cast<unsigned>(PLAYED_TIME_SERIAL_LENGTH),
                     static_cast<s64>(entry.total_played_time), static_cast<unsigned>(PLAYED_TIME_TOTAL_TIME_LENGTH),
                     static_cast<s64>(entry.last_played_time), static_cast<unsigned>(PLAYED_TIME_LAST_TIME_LENGTH));
}

// The map is empty if the file cannot be opened. A malformed line costs only its own record.
GameList::PlayedTimeMap GameList::LoadPlayedTimeMap(const std::string& path)
{
  PlayedTimeMap ret;

  const std::lock_guard file_lock(s_state.played_time_file_mutex);
  FileSystem::ManagedCFilePtr fp = FileSystem::OpenExistingOrCreateManagedCFile(path.c_str(), 0);
  if (!fp)
    return ret;

  // Declared after fp, so it is released before the file is closed.
  const FileSystem::POSIXLock flock(fp.get());

  char line[256];
  while (std::fgets(line, sizeof(line), fp.get()))
  {
    std::string serial;
    PlayedTimeEntry entry;
    if (!ParsePlayedTimeLine(line, serial, entry))
      continue;

    // The first record wins, which is also the one UpdatePlayedTimeFile changes.
    if (ret.find(serial) != ret.end())
    {
      WARNING_LOG("Duplicate entry: '{}'", serial);
      continue;
    }

    ret.emplace(std::move(serial), entry);
  }

  return ret;
}

// Adds to the serial's record in place, or appends one, and returns the resulting times. Both
// locks are held from the read to the write, so time added meanwhile by another thread or instance
// is not overwritten.
GameList::PlayedTimeEntry GameList::UpdatePlayedTimeFile(const std::string& path, const std::string& serial,
                                                         std::time_t last_time, std::time_t add_time)
{
  const PlayedTimeEntry new_entry{last_time, add_time};

  const std::lock_guard file_lock(s_state.played_time_file_mutex);
  Error error;
  FileSystem::ManagedCFilePtr fp = FileSystem::OpenExistingOrCreateManagedCFile(path.c_str(), 0, &error);
  if (!fp)
  {
    ERROR_LOG("Failed to open '{}' for update: {}", Path::GetFileName(path), error.GetDescription());
    return new_entry;
  }

  const FileSystem::POSIXLock flock(fp.get());

  for (;;)
  {
    // Noted before the read, because fgets() moves past the line that may have to be overwritten.
    const s64 line_pos = FileSystem::FTell64(fp.get());
    char line[256];
    if (!std::fgets(line, sizeof(line), fp.get()))
      break;

    std::string line_serial;
    PlayedTimeEntry line_entry;
    if (!ParsePlayedTimeLine(line, line_serial, line_entry) || line_serial != serial)
      continue;

    // A last time of zero clears the record.
    line_entry.last_played_time = (last_time != 0) ? last_time : 0;
    // A total of 1000 with 60 added becomes 1060. With last_time zero both values become 0, and
    // the line itself stays in the file.
    line_entry.total_played_time = (last_time != 0) ? AddPlayedTimes(line_entry.total_played_time, add_time) : 0;

    const std::string new_line(MakePlayedTimeLine(serial, line_entry));
    // The new line is as long as the old one, so the records behind it are untouched, and a last
    // line without a line feed gets one. C also requires a seek between reading and writing on the
    // same stream.
    if (FileSystem::FSeek64(fp.get(), line_pos, SEEK_SET) != 0 ||
        std::fwrite(new_line.data(), new_line.length(), 1, fp.get()) != 1 || std::fflush(fp.get()) != 0)
    {
      ERROR_LOG("Failed to update '{}'.", path);
    }

    // Returned after a failed write as well, so the list still shows the new time.
    return line_entry;
  }

  // Clearing a serial that has no record writes nothing.
  if (last_time != 0)
  {
    // A file whose last line lost its line feed gets one first, or the new record would join that line.
    std::string new_line(MakePlayedTimeLine(serial, new_entry));
    // The size check comes first because an empty file has no last byte to look at.
    const s64 size = FileSystem::FSize64(fp.get());
    if (size > 0 && FileSystem::FSeek64(fp.get(), size - 1, SEEK_SET) == 0 && std::fgetc(fp.get()) != '\n')
      new_line.insert(new_line.begin(), '\n');
    if (FileSystem::FSeek64(fp.get(), 0, SEEK_END) != 0 ||
        std::fwrite(new_line.data(), new_line.length(), 1, fp.get()) != 1 || std::fflush(fp.get()) != 0)
    {
      ERROR_LOG("Failed to write '{}'.", path);
    }
  }

  return new_entry;
}

// Updates the file first and then copies the resulting times into the list, so the list shows the
// sum that includes what other instances have recorded. An empty serial is ignored, since it would
// join unrelated entries in one record.
void GameList::AddPlayedTimeForSerial(const std::string& serial, std::time_t last_time, std::time_t add_time)
{
  if (serial.empty())
    return;

  PlayedTimeEntry pt;
  if (serial.length() > PLAYED_TIME_SERIAL_LENGTH)
  {
    // Its line would not fit the serial column and could never be read back.
    {
      // The inner scope ends before GetCachedPlayedTimeForSerial locks the list. Holding both here
      // would reverse the lock order used further down.
      const std::lock_guard file_lock(s_state.played_time_file_mutex);
      if (s_state.warned_long_serials.insert(serial).second)
      {
        WARNING_LOG("Not recording played time for '{}': the serial is longer than {} characters.", serial,
                    PLAYED_TIME_SERIAL_LENGTH);
      }
    }
    // This total lives in the list alone, so the next refresh starts again without it.
    pt = PlayedTimeEntry{last_time, AddPlayedTimes(GetCachedPlayedTimeForSerial(serial), add_time)};
  }
  else
  {
    pt = UpdatePlayedTimeFile(GetPlayedTimeFile(), serial, last_time, add_time);
  }

  VERBOSE_LOG("Add {} seconds play time to {} -> now {}", static_cast<s64>(add_time), serial,
              static_cast<s64>(pt.total_played_time));

  std::unique_lock lock(s_state.mutex);
  NoteEntriesChanged();
  // Visits all entries, since several files can share the serial and a set row carries that of its
  // first disc.
  for (Entry& entry : s_state.entries)
  {
    if (entry.serial != serial)
      continue;

    entry.last_played_time = pt.last_played_time;
    entry.total_played_time = pt.total_played_time;
  }

  // A disc set shows the time of all its discs.
  if (FullscreenUI::IsInitialized())
  {
    const GameDatabase::Entry* dbentry = GameDatabase::GetEntryForSerial(serial);
    if (dbentry && !dbentry->disc_set_serials.empty())
    {
      for (Entry& entry : s_state.entries)
      {
        if (entry.type != EntryType::DiscSet || entry.path != dbentry->disc_set_name)
          continue;

        // Started again from zero and summed from the file, which already includes the time just
        // added. Adding to the old sum could count time twice.
        entry.last_played_time = 0;
        entry.total_played_time = 0;

        // Read while the list is locked, which is why the list's mutex must come before the file's
        // everywhere. The break below limits this to one read per call.
        const PlayedTimeMap played_time_map(LoadPlayedTimeMap(GetPlayedTimeFile()));
        for (const std::string& dsserial : dbentry->disc_set_serials)
        {
          const auto it = played_time_map.find(dsserial);
          if (it == played_time_map.end())
            continue;

          entry.last_played_time =
              (entry.last_played_time == 0)
                  ? it->second.last_played_time
                  : ((it->second.last_played_time != 0) ? std::max(entry.last_played_time, it->second.last_played_time)
                                                        : entry.last_played_time);
          entry.total_played_time = AddPlayedTimes(entry.total_played_time, it->second.total_played_time);
        }

        break;
      }
    }
  }
}

// The zero passed as last time makes UpdatePlayedTimeFile blank the record. A serial too long for
// the file has no record there, so only its entries are cleared.
void GameList::ClearPlayedTimeForSerial(const std::string& serial)
{
  if (serial.empty())
    return;

  if (serial.length() <= PLAYED_TIME_SERIAL_LENGTH)
    UpdatePlayedTimeFile(GetPlayedTimeFile(), serial, 0, 0);

  std::unique_lock lock(s_state.mutex);
  NoteEntriesChanged();
  for (Entry& entry : s_state.entries)
  {
    if (entry.serial != serial)
      continue;

    entry.last_played_time = 0;
    entry.total_played_time = 0;
  }
}

// The figure comes from the list, not the file, and is zero when no entry has the serial.
std::time_t GameList::GetCachedPlayedTimeForSerial(const std::string& serial)
{
  if (serial.empty())
    return 0;

  std::unique_lock lock(s_state.mutex);
  const Entry* entry = GetEntryBySerial(serial);
  return entry ? static_cast<std::time_t>(entry->total_played_time) : 0;
}

std::string GameList::GetCoverImagePathForEntry(const Entry* entry)
{
  return GetCoverImagePath(entry->path, entry->serial, entry->title);
}

// Returns the first candidate that exists, or an empty string. The serial, the file's title and
// the game's title are tried with jpg, then all three with jpeg, and so on. A cover named by title
// as jpg therefore wins over one named by serial as png.
std::string GameList::GetCoverImagePath(const std::string& path, const std::string& serial, const std::string& title)
{
  static constexpr std::array<const char*, 4> extensions = {"jpg", "jpeg", "png", "webp"};

  // Every name is tried with one extension before the next extension.
  const std::string_view file_title = Path::GetFileTitle(path);
  std::string cover_path;
  for (const char* extension : extensions)
  {
    if (!serial.empty())
    {
      cover_path = fmt::format("{}/{}.{}", EmuFolders::Covers, serial, extension);
      if (FileSystem::FileExists(cover_path.c_str()))
        return cover_path;
    }
    // Skipped when both titles are equal, as the test that follows would ask for the same file.
    if (!file_title.empty() && file_title != title)
    {
      cover_path = fmt::format("{}/{}.{}", EmuFolders::Covers, file_title, extension);
      if (FileSystem::FileExists(cover_path.c_str()))
        return cover_path;
    }
    if (!title.empty())
    {
      cover_path = fmt::format("{}/{}.{}", EmuFolders::Covers, title, extension);
      if (FileSystem::FileExists(cover_path.c_str()))
        return cover_path;
    }
  }

  return {};
}

// Only chooses the path for a new cover and writes nothing. The result is empty when new_filename
// has no dot to take an extension from.
std::string GameList::GetNewCoverImagePathForEntry(const Entry* entry, const char* new_filename, bool use_serial)
{
  const char* extension = std::strrchr(new_filename, '.');
  if (!extension)
    return {};

  // A cover of the same kind is replaced in place.
  std::string existing_filename = GetCoverImagePathForEntry(entry);
  if (!existing_filename.empty())
  {
    const size_t dot = existing_filename.rfind('.');
    // Dot and case are part of the comparison. If the entry has "a.jpg", a new ".jpg" takes over
    // that path, while ".png" or ".JPG" gets a path built below.
    if (dot != std::string::npos && std::string_view(existing_filename).substr(dot) == extension)
      return existing_filename;
  }

  // A title that cannot name a file as it stands gives way to the serial.
  const bool title_is_safe = (Path::SanitizeFileName(entry->title, true) == entry->title);
  // Sanitising would alter such a title, and GetCoverImagePath, which looks for the title
  // unchanged, would then not find the cover.
  const std::string& name = (title_is_safe && !use_serial) ? entry->title : entry->serial;
  return Path::Combine(EmuFolders::Covers, Path::SanitizeFileName(fmt::format("{}{}", name, extension), true));
}

TinyString GameList::FormatTimestamp(std::time_t timestamp)
{
  return Internal::FormatTimestamp(timestamp, std::time(nullptr));
}

// Compares local calendar days rather than elapsed hours: a game played at 23:50 is shown as
// "Yesterday" at 00:10. A timestamp of zero means never played.
TinyString GameList::Internal::FormatTimestamp(std::time_t timestamp, std::time_t now)
{
  TinyString ret;

  if (timestamp == 0)
  {
    ret = Host::TranslateToStringView("GameList", "Never");
    return ret;
  }

  struct tm ctime = {};
  struct tm ttime = {};
  localtime_r(&now, &ctime);
  localtime_r(&timestamp, &ttime);

  // The year is compared too, since the day number alone would match the same day of another year.
  if (ctime.tm_year == ttime.tm_year && ctime.tm_yday == ttime.tm_yday)
  {
    ret = Host::TranslateToStringView("GameList", "Today");
    return ret;
  }

  // The calendar day before today, also across the turn of a year.
  struct tm yesterday = ctime;
  // On 1 January this gives day 0, which mktime() turns into 31 December of the year before. Noon
  // keeps a clock change from moving the result to another day, and -1 leaves it to mktime()
  // whether summer time applied.
  yesterday.tm_mday -= 1;
  yesterday.tm_hour = 12;
  yesterday.tm_min = 0;
  yesterday.tm_sec = 0;
  yesterday.tm_isdst = -1;
  const std::time_t yesterday_time = std::mktime(&yesterday);
  struct tm ytime = {};
  localtime_r(&yesterday_time, &ytime);
  if (ytime.tm_year == ttime.tm_year && ytime.tm_yday == ttime.tm_yday)
  {
    ret = Host::TranslateToStringView("GameList", "Yesterday");
    return ret;
  }

  char buf[128];
  // Older days get the date in the form of the current locale, and so does a day later than today.
  // If the buffer were too small, strftime() would return 0 and the text would be empty.
  const size_t len = std::strftime(buf, std::size(buf), "%x", &ttime);
  ret.assign(std::string_view(buf, len));
  return ret;
}

TinyString GameList::FormatTimespan(std::time_t timespan, bool long_format)
{
  // 3725 seconds give 1, 2 and 5. The short form then reads "1h 2m 5s" and the long form only "1
  // hour".
  const u32 hours = static_cast<u32>(timespan / 3600);
  const u32 minutes = static_cast<u32>((timespan % 3600) / 60);
  const u32 seconds = static_cast<u32>((timespan % 3600) % 60);

  TinyString ret;
  if (long_format)
  {
    // The untranslated text is English, whose singular the plural form cannot give.
    if (hours > 0)
    {
      ret.assign(Host::TranslatePluralToString("GameList", (hours == 1) ? "%n hour" : "%n hours", "",
                                               static_cast<int>(hours)));
    }
    else
    {
      // Below one hour only whole minutes are shown, so 45 seconds come out as 0 minutes.
      ret.assign(Host::TranslatePluralToString("GameList", (minutes == 1) ? "%n minute" : "%n minutes", "",
                                               static_cast<int>(minutes)));
    }
  }
  else
  {
    // From 100 hours on the seconds are dropped: 360000 gives "100h 0m".
    if (hours >= 100)
      ret.format(fmt::runtime(Host::TranslateToStringView("GameList", "{}h {}m")), hours, minutes);
    else if (hours > 0)
      ret.format(fmt::runtime(Host::TranslateToStringView("GameList", "{}h {}m {}s")), hours, minutes, seconds);
    else if (minutes > 0)
      ret.format(fmt::runtime(Host::TranslateToStringView("GameList", "{}m {}s")), minutes, seconds);
    else if (seconds > 0)
      ret.format(fmt::runtime(Host::TranslateToStringView("GameList", "{}s")), seconds);
    else
      ret = Host::TranslateToStringView("GameList", "None");
  }

  return ret;
}

// Lays the user's title and region over what the file gave. They are stored in a section named
// after the path. The has_custom marks are needed because the original values are overwritten and
// the entry could not otherwise tell the two apart.
void GameList::ApplyCustomAttributes(const std::string& path, Entry* entry,
                                     const INISettingsInterface& custom_attributes_ini)
{
  std::string custom_title;
  if (custom_attributes_ini.GetStringValue(path.c_str(), "Title", &custom_title))
  {
    entry->title = std::move(custom_title);
    entry->has_custom_title = true;
  }

  std::string custom_region_str;
  if (custom_attributes_ini.GetStringValue(path.c_str(), "Region", &custom_region_str))
  {
    const std::optional<DiscRegion> custom_region = Settings::ParseDiscRegionName(custom_region_str.c_str());
    // An unknown region name is logged, and the region already in the entry stays.
    if (custom_region.has_value())
    {
      entry->region = custom_region.value();
      entry->has_custom_region = true;
    }
    else
    {
      WARNING_LOG("Invalid region '{}' in custom attributes for '{}'", custom_region_str, path);
    }
  }
}

// Reads one file again to recover values that a custom title or region had overwritten. A path
// that is gone, excluded or unreadable leaves the list as it was. The file is read before the list
// is locked, so other threads are not held up by it.
void GameList::RescanCustomAttributesForPath(const std::string& path, const INISettingsInterface& custom_attributes_ini)
{
  FILESYSTEM_STAT_DATA sd;
  if (!FileSystem::StatFile(path.c_str(), &sd))
    return;

  if (IsPathExcluded(Host::GetBaseStringListSetting("GameList", "ExcludedPaths"), path))
    return;

  Entry entry;
  if (!PopulateEntryFromPath(path, &entry))
    return;

  entry.path = path;
  entry.last_modified_time = sd.ModificationTime;

  // The entry starts out blank, so played time and the remaining custom properties have to be
  // applied again before it replaces the old row.
  const PlayedTimeMap played_time_map = LoadPlayedTimeMap(GetPlayedTimeFile());
  ApplyPlayedTime(played_time_map, &entry);
  ApplyCustomAttributes(entry.path, &entry, custom_attributes_ini);

  std::unique_lock lock(s_state.mutex);
  for (Entry& existing : s_state.entries)
  {
    if (existing.path == entry.path)
    {
      existing = std::move(entry);
      NoteEntriesChanged();
      return;
    }
  }
  s_state.entries.push_back(std::move(entry));
  NoteEntriesChanged();
}

// An empty title removes the custom one. The ini file is loaded before the change because saving
// writes it as a whole, and the properties of other games must be kept.
void GameList::SaveCustomTitleForPath(const std::string& path, const std::string& custom_title)
{
  INISettingsInterface custom_attributes_ini(GetCustomPropertiesFile());
  custom_attributes_ini.Load();

  if (!custom_title.empty())
  {
    custom_attributes_ini.SetStringValue(path.c_str(), "Title", custom_title.c_str());
  }
  else
  {
    custom_attributes_ini.DeleteValue(path.c_str(), "Title");
    custom_attributes_ini.RemoveEmptySections();
  }

  Error error;
  // When saving fails the list is left alone, so it does not show a title that the next refresh
  // would lose.
  if (!custom_attributes_ini.Save(&error))
  {
    ERROR_LOG("Failed to save custom attributes: {}", error.GetDescription());
    return;
  }

  if (!custom_title.empty())
  {
    // A new title can be put straight into the row, without reading the game file again.
    std::unique_lock lock(s_state.mutex);
    for (Entry& entry : s_state.entries)
    {
      if (entry.path == path)
      {
        entry.title = custom_title;
        entry.has_custom_title = true;
        NoteEntriesChanged();
        break;
      }
    }
  }
  else
  {
    // Back to what the file and the database say.
    RescanCustomAttributesForPath(path, custom_attributes_ini);
  }
}

// Works like SaveCustomTitleForPath, with nullopt in place of an empty string to remove the custom
// region.
void GameList::SaveCustomRegionForPath(const std::string& path, const std::optional<DiscRegion> custom_region)
{
  INISettingsInterface custom_attributes_ini(GetCustomPropertiesFile());
  custom_attributes_ini.Load();

  if (custom_region.has_value())
  {
    // Stored as a name, which ApplyCustomAttributes parses back into a region.
    custom_attributes_ini.SetStringValue(path.c_str(), "Region", Settings::GetDiscRegionName(custom_region.value()));
  }
  else
  {
    custom_attributes_ini.DeleteValue(path.c_str(), "Region");
    custom_attributes_ini.RemoveEmptySections();
  }

  Error error;
  if (!custom_attributes_ini.Save(&error))
  {
    ERROR_LOG("Failed to save custom attributes: {}", error.GetDescription());
    return;
  }

  if (custom_region.has_value())
  {
    std::unique_lock lock(s_state.mutex);
    for (Entry& entry : s_state.entries)
    {
      if (entry.path == path)
      {
        entry.region = custom_region.value();
        entry.has_custom_region = true;
        NoteEntriesChanged();
        break;
      }
    }
  }
  else
  {
    // The ini object passed on has lost the region but still has any custom title, so that title
    // is applied again.
    RescanCustomAttributesForPath(path, custom_attributes_ini);
  }
}

// Returns a copy made under the lock, which stays valid when the list changes. There is no value
// if the path is not listed or has no custom title.
std::optional<std::string> GameList::GetCustomTitleForPath(std::string_view path)
{
  std::unique_lock lock(s_state.mutex);
  const Entry* entry = GetEntryForPath(path);
  if (!entry || !entry->has_custom_title)
    return std::nullopt;
  return entry->title;
}

std::optional<DiscRegion> GameList::GetCustomRegionForPath(std::string_view path)
{
  std::unique_lock lock(s_state.mutex);
  const Entry* entry = GetEntryForPath(path);
  if (!entry || !entry->has_custom_region)
    return std::nullopt;
  return entry->region;
}

// A reader denies others writing and gets null if there is no file. A writer denies others any
// access and creates the file if needed. If access is refused, both try again for up to 100 ms.
FileSystem::ManagedCFilePtr GameList::OpenMemoryCardTimestampCache(bool for_write)
{
  const std::string filename = Path::Combine(EmuFolders::Cache, "memcard_icons.cache");
  const char* mode = "r+b";
  const FileSystem::FileShareMode share_mode =
      for_write ? FileSystem::FileShareMode::DenyReadWrite : FileSystem::FileShareMode::DenyWrite;

  // Cleared because the code below decides by errno, and a value left from earlier could pass for
  // the error of this call.
  errno = 0;
  FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedSharedCFile(filename.c_str(), mode, share_mode);
  if (fp)
    return fp;

  if (errno == ENOENT)
  {
    if (!for_write)
      return nullptr;

    // Opening with "w+b" empties an existing file, so it is used only after the file was reported
    // missing.
    mode = "w+b";
    fp = FileSystem::OpenManagedSharedCFile(filename.c_str(), mode, share_mode);
    if (fp)
      return fp;
  }

  if (errno != EACCES)
    return nullptr;

  // Someone else may hold it for a moment.
  Common::Timer timer;
  // Tries again without sleeping. An error other than EACCES ends the wait at once.
  while (timer.GetTimeMilliseconds() <= 100.0)
  {
    errno = 0;
    fp = FileSystem::OpenManagedSharedCFile(filename.c_str(), mode, share_mode);
    if (fp)
      return fp;
    if (errno != EACCES)
      return nullptr;
  }

  ERROR_LOG("Timed out while trying to open memory card cache file.");
  return nullptr;
}

// The records are cleared first, and a missing or unsuitable file leaves them empty. The only cost
// is that cards are searched again.
void GameList::ReloadMemcardTimestampCache()
{
  const std::lock_guard file_lock(s_state.memcard_cache_file_mutex);
  s_state.memcard_timestamp_cache_entries.clear();

  FileSystem::ManagedCFilePtr fp = OpenMemoryCardTimestampCache(false);
  if (!fp)
    return;

  const FileSystem::POSIXLock flock(fp.get());

  const s64 file_size = FileSystem::FSize64(fp.get());
  std::array<char, 8> signature;
  // At least 8 + 40 = 48 bytes are needed, which also keeps the subtraction below from going under
  // zero.
  if (file_size < static_cast<s64>(sizeof(signature) + sizeof(MemcardTimestampCacheEntry)) ||
      std::fread(signature.data(), sizeof(signature), 1, fp.get()) != 1 ||
      signature != MEMCARD_TIMESTAMP_CACHE_SIGNATURE)
  {
    return;
  }

  // A file of 138 bytes gives (138 - 8) / 40 = 3 records, and the 10 bytes left over at the end
  // are ignored.
  const size_t count = static_cast<size_t>(file_size - sizeof(signature)) / sizeof(MemcardTimestampCacheEntry);
  s_state.memcard_timestamp_cache_entries.resize(count);
  if (std::fread(s_state.memcard_timestamp_cache_entries.data(), sizeof(MemcardTimestampCacheEntry), count, fp.get()) !=
      count)
  {
    s_state.memcard_timestamp_cache_entries = {};
    return;
  }

  // The bytes come straight from a file, so the terminator is put in place rather than assumed.
  // Later comparisons read the serial as a C string.
  for (MemcardTimestampCacheEntry& entry : s_state.memcard_timestamp_cache_entries)
    entry.serial[MemcardTimestampCacheEntry::MAX_SERIAL_LENGTH] = 0;
}

// The serial's letters and digits, without regard to case, against those of the save's name from its third
// character on.
static bool SaveNameMatchesSerial(std::string_view serial, std::string_view filename)
{
  if (filename.size() < 3)
    return false;

  const auto is_alnum = [](char ch)
  { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); };
  const auto lower = [](char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + ('a' - 'A')) : ch; };

  // Serial "SLUS-01234" matches "BASLUS-01234XYZ": the first two characters are passed over, the
  // dash counts on neither side, and what follows the serial is ignored.
  size_t fpos = 2;
  for (const char sch : serial)
  {
    if (!is_alnum(sch))
      continue;

    while (fpos < filename.size() && !is_alnum(filename[fpos]))
      fpos++;
    if (fpos == filename.size() || lower(filename[fpos]) != lower(sch))
      return false;
    fpos++;
  }

  return true;
}

// Returns an existing icon file at once. Otherwise it looks for a save of the game on its memory
// cards, writes that save's icon to the icons folder and returns the path, or an empty string if
// there is none. Searches without result are remembered, so the cards are not loaded again until
// one of them changes.
std::string GameList::GetGameIconPath(std::string_view serial, std::string_view path)
{
  std::string ret;
  if (serial.empty())
    return ret;

  // A serial read from a disc or a file name must not reach outside the icons folder.
  ret = Path::Combine(EmuFolders::GameIcons, fmt::format("{}.png", Path::SanitizeFileName(serial, true)));
  if (FileSystem::FileExists(ret.c_str()))
    return ret;

  struct CardToSearch
  {
    std::string path;
    bool per_game;
  };
  std::vector<CardToSearch> cards;
  // One time stands for all the cards: as long as the newest modification time is the same, they
  // are taken as unchanged.
  s64 newest_timestamp = 0;
  for (u32 slot = 0; slot < NUM_MEMORY_CARD_PORTS_FOR_ICONS; slot++)
  {
    MemoryCardType type = MemoryCardType::None;
    std::string card_path = System::GetGameMemoryCardPath(serial, path, slot, &type);
    FILESYSTEM_STAT_DATA sd;
    if (card_path.empty() || !FileSystem::StatFile(card_path.c_str(), &sd))
      continue;

    newest_timestamp = std::max(newest_timestamp, sd.ModificationTime);
    cards.push_back(
        CardToSearch{std::move(card_path), (type == MemoryCardType::PerGame || type == MemoryCardType::PerGameTitle ||
                                            type == MemoryCardType::PerGameFileTitle)});
  }
  // Left before the cache is used, so nothing is recorded for a game without cards.
  if (cards.empty())
  {
    ret.clear();
    return ret;
  }

  // Held to the end of the function, because entry points into the vector and another thread's
  // emplace_back() could move it.
  const std::lock_guard file_lock(s_state.memcard_cache_file_mutex);

  // Cut to the length that a record can hold, so that the comparison finds a long serial again.
  const std::string_view key = serial.substr(0, MemcardTimestampCacheEntry::MAX_SERIAL_LENGTH);
  MemcardTimestampCacheEntry* entry = nullptr;
  for (MemcardTimestampCacheEntry& it : s_state.memcard_timestamp_cache_entries)
  {
    if (StringUtil::EqualNoCase(it.serial, key))
    {
      entry = &it;
      break;
    }
  }
  // A record saying that an icon was extracted does not end the search. Its file was not found
  // above, so it is made again.
  if (entry)
  {
    // Nothing has changed since the last search found nothing.
    if (entry->memcard_timestamp == newest_timestamp && !entry->icon_extracted)
    {
      ret.clear();
      return ret;
    }
  }
  else
  {
    entry = &s_state.memcard_timestamp_cache_entries.emplace_back();
    std::memset(entry, 0, sizeof(*entry));
  }

  entry->memcard_timestamp = newest_timestamp;
  entry->icon_extracted = 0;
  std::memset(entry->serial, 0, sizeof(entry->serial));
  // At most 30 bytes go into a field of 31 that was just zeroed, so the string stays terminated.
  std::memcpy(entry->serial, key.data(), key.size());

  // One buffer serves all the cards, each load replacing the one before.
  std::unique_ptr<MemoryCardImage::CardData> data = std::make_unique<MemoryCardImage::CardData>();
  for (const CardToSearch& card : cards)
  {
    Error error;
    // A card that cannot be loaded is logged and the next one is tried.
    if (!MemoryCardImage::LoadFromFile(data.get(), card.path.c_str(), &error))
    {
      ERROR_LOG("Failed to load memory card '{}': {}", Path::GetFileName(card.path), error.GetDescription());
      continue;
    }

    const std::vector<MemoryCardImage::FileInfo> files = MemoryCardImage::EnumerateFiles(*data, false);
    const MemoryCardImage::FileInfo* found = nullptr;
    for (const MemoryCardImage::FileInfo& fi : files)
    {
      if (!fi.icon_frames.empty() && SaveNameMatchesSerial(serial, fi.filename))
      {
        found = &fi;
        break;
      }
    }

    // A game's own card holds only its saves, whatever they are called.
    if (!found && card.per_game)
    {
      // Limited to the per-game card types. On a shared card the first save with an icon could
      // belong to another game.
      for (const MemoryCardImage::FileInfo& fi : files)
      {
        if (!fi.icon_frames.empty())
        {
          found = &fi;
          break;
        }
      }
    }

    if (found)
    {
      INFO_LOG("Extracting memory card icon from {} ({}) to {}", found->filename, Path::GetFileTitle(card.path),
               Path::GetFileTitle(ret));

      // Only the first frame of the icon is saved.
      const RGBA8Image image(MemoryCardImage::ICON_WIDTH, MemoryCardImage::ICON_HEIGHT,
                             found->icon_frames.front().pixels.data());
      entry->icon_extracted = image.SaveToFile(ret.c_str(), 85) ? 1 : 0;
      if (!entry->icon_extracted)
        ERROR_LOG("Failed to save memory card icon to {}.", ret);
      // The first card with a matching icon ends the search, even when the file could not be
      // written.
      break;
    }
  }

  if (!entry->icon_extracted)
    ret.clear();

  // Recorded after a failed search too, since that is the case the record saves from being
  // repeated.
  WriteMemcardTimestampCacheEntry(*entry);
  return ret;
}

// Keeps one record per serial in the file by overwriting the one it finds or appending a new one.
// The caller holds memcard_cache_file_mutex, and the file lock keeps other processes out.
void GameList::WriteMemcardTimestampCacheEntry(const MemcardTimestampCacheEntry& entry)
{
  FileSystem::ManagedCFilePtr fp = OpenMemoryCardTimestampCache(true);
  if (!fp)
    return;

  const FileSystem::POSIXLock flock(fp.get());

  std::array<char, 8> signature;
  // A file just created is empty, so the read fails and the signature is written. A file with
  // another signature is emptied first, which drops its records.
  if (std::fread(signature.data(), sizeof(signature), 1, fp.get()) != 1 ||
      signature != MEMCARD_TIMESTAMP_CACHE_SIGNATURE)
  {
    if (!FileSystem::FTruncate64(fp.get(), 0) || FileSystem::FSeek64(fp.get(), 0, SEEK_SET) != 0 ||
        std::fwrite(MEMCARD_TIMESTAMP_CACHE_SIGNATURE.data(), MEMCARD_TIMESTAMP_CACHE_SIGNATURE.size(), 1, fp.get()) !=
            1)
    {
      return;
    }
  }

  // Records start at byte 8. The seek also separates a signature just written from the reads that
  // follow, as C requires.
  if (FileSystem::FSeek64(fp.get(), sizeof(signature), SEEK_SET) != 0)
    return;

  for (;;)
  {
    MemcardTimestampCacheEntry existing;
    // Records lie 40 bytes apart, the second one at 8 + 40 = 48. The position is noted before the
    // read so that a match can be overwritten in place.
    const s64 pos = FileSystem::FTell64(fp.get());
    if (std::fread(&existing, sizeof(existing), 1, fp.get()) != 1)
      break;

    existing.serial[MemcardTimestampCacheEntry::MAX_SERIAL_LENGTH] = 0;
    if (!StringUtil::EqualNoCase(existing.serial, entry.serial))
      continue;

    if (FileSystem::FSeek64(fp.get(), pos, SEEK_SET) == 0)
      std::fwrite(&entry, sizeof(entry), 1, fp.get());
    return;
  }

  // Past the last whole record: a new one goes at the end.
  if (FileSystem::FSeek64(fp.get(), 0, SEEK_END) == 0)
    std::fwrite(&entry, sizeof(entry), 1, fp.get());
}
