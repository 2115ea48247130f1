#pragma once

#include "common/types.h"

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class CheatList;
class Controller;

// The running game as the pause menu and its actions see it, the calls they make into the system and the host, and
// the rows they draw. Every call is passed on to the real function while no game is set.
namespace PauseMenuSeams
{
// Its serial, title and path come from ApplySeams' running game.
struct Game
{
  bool saving_memory_cards = false;
  std::array<Controller*, 8> controllers = {};

  // System::GetCheatList's answer, and the one System::LoadCheatListFromDatabase installs (none: it fails).
  CheatList* cheat_list = nullptr;
  CheatList* database_cheat_list = nullptr;

  std::vector<std::string> sub_images;
  u32 sub_image_index = 0;
};
extern std::optional<Game> game;

// Recorded while a game is set, not passed on.
extern std::vector<std::pair<u32, bool>> cheat_states;
extern int resets;
extern std::vector<bool> shutdowns; // the save-state flag of each request
extern std::vector<std::string> inserted_media;
extern std::vector<u32> switched_sub_images;
extern int screenshots;

// Each menu row drawn, by its text without the icon: whether it was enabled, and its right-hand text. Kept across
// frames; a test clears it.
struct Row
{
  bool enabled;
  std::string right_text;
};
extern std::map<std::string, Row> rows;
// The row of that text (without the icon) is pressed the next time it is drawn enabled.
extern std::string press_row;

// The last confirmation opened (title, message, yes and no texts), passed on to the widget library.
struct Confirm
{
  std::string title;
  std::string message;
  std::string yes;
  std::string no;
  std::function<void(bool)> callback;
};
extern std::optional<Confirm> confirm;

void Reset();
} // namespace PauseMenuSeams
