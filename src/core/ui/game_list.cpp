#include "core/ui/game_list.h"

// STAND-IN(game_list): it is never loaded, lists nothing and keeps nothing the user set.

namespace GameList
{
static std::recursive_mutex s_mutex;
}

std::unique_lock<std::recursive_mutex> GameList::GetLock()
{
  return std::unique_lock<std::recursive_mutex>(s_mutex);
}

const GameList::Entry* GameList::GetEntryBySerial(std::string_view serial)
{
  return nullptr;
}

bool GameList::IsGameListLoaded()
{
  return false;
}

std::optional<std::string> GameList::GetCustomTitleForPath(std::string_view path)
{
  return std::nullopt;
}

std::optional<DiscRegion> GameList::GetCustomRegionForPath(std::string_view path)
{
  return std::nullopt;
}

void GameList::AddPlayedTimeForSerial(const std::string& serial, std::time_t last_time, std::time_t add_time) {}
