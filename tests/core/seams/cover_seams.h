#pragma once

#include <atomic>
#include <functional>
#include <string>

// The cover cache's disk lookups and fetches.
namespace CoverSeams
{
// Calls of GameList::GetCoverImagePathForEntry, counted always.
extern std::atomic<int> lookups;

// While set, GameList::FetchCoverImage calls this (on the fetch thread) instead of downloading.
extern std::function<std::string(const std::string& path)> fetch;

void Reset();
} // namespace CoverSeams
