#pragma once

#include "common/small_string.h"
#include "common/types.h"

#include "core/types.h"

#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ProgressCallback;

// The list of games found in the user's folders: one ordered list of entries under one recursive lock, built by
// scanning, with the user's own titles and regions and the time each game has been played.
namespace GameList
{
enum class EntryType : u32
{
  Disc,
  DiscSet,
  PSExe,
  Playlist,
  PSF,
  Count
};

struct Entry
{
  EntryType type = EntryType::Disc;
  DiscRegion region = DiscRegion::Other;

  std::string path; // the list's key; for a disc set, the set's name
  std::string serial;
  std::string title;
  std::string disc_set_name;
  std::string genre;
  std::string publisher;
  std::string developer;
  u64 hash = 0;
  s64 file_size = 0; // negative when unknown
  u64 uncompressed_size = 0;
  s64 last_modified_time = 0;
  s64 last_played_time = 0;
  s64 total_played_time = 0;
  s64 release_date = 0; // seconds since the epoch of the day at midnight UTC, 0 unknown

  u16 supported_controllers = static_cast<u16>(~0u);
  u8 min_players = 1;
  u8 max_players = 1;
  u8 min_blocks = 0;
  u8 max_blocks = 0;
  s8 disc_set_index = -1;
  bool disc_set_member = false;
  bool in_playlist = false;
  bool playlist_discs_in_set = false;
  bool has_custom_title = false;
  bool has_custom_region = false;
  u8 compatibility = 0;

  // "Unknown", or the day as "%d %B %Y" in UTC; returns the length written.
  size_t GetReleaseDateString(char* buffer, size_t buffer_size) const;
};

const char* GetEntryTypeName(EntryType type);
const char* GetEntryTypeDisplayName(EntryType type);

bool IsGameListLoaded();
bool IsScannableFilename(std::string_view path);

// Every user of entry pointers holds this for as long as it uses them.
std::unique_lock<std::recursive_mutex> GetLock();

// The lookups below expect the caller to hold the lock.
const Entry* GetEntryByIndex(u32 index);
u32 GetEntryCount();
const Entry* GetEntryForPath(std::string_view path);
const Entry* GetEntryBySerial(std::string_view serial);
const Entry* GetEntryBySerialAndHash(std::string_view serial, u64 hash);
std::vector<const Entry*> GetDiscSetMembers(std::string_view disc_set_name, bool sort_by_most_recent);
const Entry* GetFirstDiscSetMember(std::string_view disc_set_name);
// For each serial: one match labelled by its title, several labelled by their file names.
std::vector<std::pair<std::string, const Entry*>> GetMatchingEntriesForSerial(std::span<const std::string> serials);
bool IsEntryListed(const Entry* entry, bool merge_disc_sets);
// Changes whenever an entry or the list changes, so that views built from the list know when to build again.
u64 GetEntryListGeneration();
std::vector<Entry> TakeEntryList();

// Fills the entry from the file; false when it is not a game.
bool PopulateEntryFromPath(const std::string& path, Entry* entry);

// Rebuilds the list from the folders in the settings; locks for short sections only.
void Refresh(bool invalidate_cache, bool only_cache = false, ProgressCallback* progress = nullptr);

// What the user set for a file. None when nothing is set for it.
std::optional<std::string> GetCustomTitleForPath(std::string_view path);
std::optional<DiscRegion> GetCustomRegionForPath(std::string_view path);
// An empty title or no region deletes the override.
void SaveCustomTitleForPath(const std::string& path, const std::string& custom_title);
void SaveCustomRegionForPath(const std::string& path, const std::optional<DiscRegion> custom_region);

// Played time, kept per serial in playtime.dat.
void AddPlayedTimeForSerial(const std::string& serial, std::time_t last_time, std::time_t add_time);
void ClearPlayedTimeForSerial(const std::string& serial);
std::time_t GetCachedPlayedTimeForSerial(const std::string& serial);

// The game's icon PNG in the game icons folder, taken from a save on its memory cards the first time; empty when
// it has none. Cards that have not changed since a search that found nothing are not read again.
std::string GetGameIconPath(std::string_view serial, std::string_view path);
void ReloadMemcardTimestampCache();

// The cover file of a game in the covers folder (by serial, file title or title), or empty.
std::string GetCoverImagePathForEntry(const Entry* entry);
std::string GetCoverImagePath(const std::string& path, const std::string& serial, const std::string& title);
// Downloads a cover for the entry of the path from the public cover repository; the cover file's path, or empty.
// Blocks for its downloads; called from fetch threads.
std::string FetchCoverImage(const std::string& path);
// Downloads covers for every entry without one from URL templates holding "${title}", "${filetitle}" or
// "${serial}"; false, reported through the progress callback (which may be null), when nothing could start.
bool DownloadCovers(const std::vector<std::string>& url_templates, bool use_serial, ProgressCallback* progress,
                    std::function<void(const Entry* entry, std::string save_path)> save_callback = {});
// Where a new cover goes; the file name gives only the extension.
std::string GetNewCoverImagePathForEntry(const Entry* entry, const char* new_filename, bool use_serial);

TinyString FormatTimestamp(std::time_t timestamp);
TinyString FormatTimespan(std::time_t timespan, bool long_format = false);

namespace Internal
{
// As FormatTimestamp, with the current time given.
TinyString FormatTimestamp(std::time_t timestamp, std::time_t now);
// The list becomes these entries, as a refresh would leave it; the caller holds the lock.
void ReplaceEntryList(std::vector<Entry> entries);
// Forgets the cover index loaded by the first fetch, so that the next fetch loads it again.
void ResetCoverFetchIndex();
} // namespace Internal
} // namespace GameList
