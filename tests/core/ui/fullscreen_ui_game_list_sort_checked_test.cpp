// The game list's sort run by the standard library's checked mode, which stops the program when the sort leaves its
// range, as an order that is not a strict weak ordering can make it. Only this file's own containers are checked:
// it hands nothing of the standard library to the rest of the program.
#define _GLIBCXX_DEBUG 1

#include "core/ui/fullscreen_ui_private.h"
#include "core/ui/game_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

TEST(FullscreenUIGameListSortChecked, FileTitlesWithPrefixesSortInsideTheirRange)
{
  std::mt19937 rng(116);
  std::vector<GameList::Entry> entries(400);
  for (GameList::Entry& entry : entries)
  {
    std::string name;
    const int length = static_cast<int>(rng() % 5);
    for (int j = 0; j < length; j++)
      name += "aA"[rng() % 2];
    entry.path = "/g/" + name + ".cue";
    entry.title = std::string(1, "xy"[rng() % 2]);
  }

  for (const bool reverse : {false, true})
  {
    std::vector<const GameList::Entry*> sorted;
    for (const GameList::Entry& entry : entries)
      sorted.push_back(&entry);
    std::shuffle(sorted.begin(), sorted.end(), rng);
    std::sort(sorted.begin(), sorted.end(),
              [reverse](const GameList::Entry* a, const GameList::Entry* b)
              { return FullscreenUI::GameListEntryLess(a, b, 3, reverse); });
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(),
                               [reverse](const GameList::Entry* a, const GameList::Entry* b)
                               { return FullscreenUI::GameListEntryLess(a, b, 3, reverse); }));
  }
}
