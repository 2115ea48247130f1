#pragma once

#include "core/types.h"

#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The list of games found in the user's folders.
namespace GameList
{
struct Entry
{
  std::string path;
  std::string serial;
  std::string title;
};

// Held while an entry is used.
std::unique_lock<std::recursive_mutex> GetLock();
const Entry* GetEntryBySerial(std::string_view serial);
bool IsGameListLoaded();

// What the user set for a file.
std::optional<std::string> GetCustomTitleForPath(std::string_view path);
std::optional<DiscRegion> GetCustomRegionForPath(std::string_view path);

void AddPlayedTimeForSerial(const std::string& serial, std::time_t last_time, std::time_t add_time);
} // namespace GameList
