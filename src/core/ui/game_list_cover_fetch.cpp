#include "core/ui/game_list.h"

#include <string>

std::string GameList::FetchCoverImage([[maybe_unused]] const std::string& path)
{
  // STAND-IN(cover_fetch): the downloaders wait for the HTTP downloader; until then no cover is found.
  return {};
}
