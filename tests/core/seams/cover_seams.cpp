/*
 * Counts cover path lookups while still performing them, and lets a test replace the download
 * step. The counter is atomic, but the replacement is a plain global, so change it only while no
 * fetch can be running.
 */
#include "cover_seams.h"

#include "core/ui/game_list.h"

#include "seam.h"

std::atomic<int> CoverSeams::lookups{0};
std::function<std::string(const std::string& path)> CoverSeams::fetch;

void CoverSeams::Reset()
{
  lookups = 0;
  fetch = {};
}

QB_SEAM(GameList_GetCoverImagePathForEntry, std::string, (const GameList::Entry* entry))
{
  CoverSeams::lookups++;
  return QB_REAL(GameList_GetCoverImagePathForEntry)(entry);
}

QB_SEAM(GameList_FetchCoverImage, std::string, (const std::string& path))
{
  if (CoverSeams::fetch)
    return CoverSeams::fetch(path);
  return QB_REAL(GameList_FetchCoverImage)(path);
}
