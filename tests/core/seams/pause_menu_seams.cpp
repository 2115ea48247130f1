/*
 * Lets a test drive the pause menu without a running system, and see what it draws. While game
 * holds a value, the system queries are answered from it and the actions are only noted in lists
 * and counters; otherwise both reach the real functions. The full-screen widgets are different:
 * their real functions run with or without a game, and the wrappers also note rows and dialogs and
 * can simulate a button press.
 */
#include "pause_menu_seams.h"

#include "util/imgui/imgui_fullscreen.h"

#include "core/services/cheats.h"
#include "core/system/host.h"
#include "core/system/system.h"

#include "seam.h"
#include "settings_page_seams.h"

std::optional<PauseMenuSeams::Game> PauseMenuSeams::game;
std::vector<std::pair<u32, bool>> PauseMenuSeams::cheat_states;
int PauseMenuSeams::resets = 0;
std::vector<bool> PauseMenuSeams::shutdowns;
std::vector<std::string> PauseMenuSeams::inserted_media;
std::vector<u32> PauseMenuSeams::switched_sub_images;
int PauseMenuSeams::screenshots = 0;
std::map<std::string, PauseMenuSeams::Row> PauseMenuSeams::rows;
std::string PauseMenuSeams::press_row;
std::optional<PauseMenuSeams::Confirm> PauseMenuSeams::confirm;

// Emptying game also sends the system calls back to the real functions, so a test sets it again
// after a reset.
void PauseMenuSeams::Reset()
{
  game.reset();
  cheat_states.clear();
  resets = 0;
  shutdowns.clear();
  inserted_media.clear();
  switched_sub_images.clear();
  screenshots = 0;
  rows.clear();
  press_row.clear();
  confirm.reset();
}

QB_SEAM(System_IsSavingMemoryCards, bool, ())
{
  return PauseMenuSeams::game ? PauseMenuSeams::game->saving_memory_cards : QB_REAL(System_IsSavingMemoryCards)();
}

QB_SEAM(System_GetController, Controller*, (u32 slot))
{
  if (!PauseMenuSeams::game)
    return QB_REAL(System_GetController)(slot);
  // Slots beyond the list count as unplugged: with two controllers given, slot 2 yields null.
  return slot < PauseMenuSeams::game->controllers.size() ? PauseMenuSeams::game->controllers[slot] : nullptr;
}

QB_SEAM(System_GetCheatList, CheatList*, ())
{
  return PauseMenuSeams::game ? PauseMenuSeams::game->cheat_list : QB_REAL(System_GetCheatList)();
}

QB_SEAM(System_LoadCheatListFromDatabase, bool, ())
{
  if (!PauseMenuSeams::game)
    return QB_REAL(System_LoadCheatListFromDatabase)();
  // Replaces the current list, so System_GetCheatList returns the database's from now on. With no
  // database list both become null and the result is false.
  PauseMenuSeams::game->cheat_list = PauseMenuSeams::game->database_cheat_list;
  return PauseMenuSeams::game->cheat_list != nullptr;
}

QB_SEAM(System_SetCheatCodeState, void, (u32 index, bool enabled))
{
  // Only the request is kept; the codes in the cheat list do not change.
  if (PauseMenuSeams::game)
    PauseMenuSeams::cheat_states.emplace_back(index, enabled);
  else
    QB_REAL(System_SetCheatCodeState)(index, enabled);
}

QB_SEAM(System_ResetSystem, void, ())
{
  if (PauseMenuSeams::game)
    PauseMenuSeams::resets++;
  else
    QB_REAL(System_ResetSystem)();
}

QB_SEAM(Host_RequestSystemShutdown, void, (bool allow_confirm, bool save_state, bool check_memcard_busy))
{
  // Only save_state is kept; the other two arguments leave no trace.
  if (PauseMenuSeams::game)
    PauseMenuSeams::shutdowns.push_back(save_state);
  else
    QB_REAL(Host_RequestSystemShutdown)(allow_confirm, save_state, check_memcard_busy);
}

QB_SEAM(System_InsertMedia, bool, (const char* path))
{
  if (!PauseMenuSeams::game)
    return QB_REAL(System_InsertMedia)(path);
  // The path is copied into a string, so it must not be null. The game's sub-images stay as they
  // were.
  PauseMenuSeams::inserted_media.emplace_back(path);
  return true;
}

QB_SEAM(System_HasMediaSubImages, bool, ())
{
  return PauseMenuSeams::game ? !PauseMenuSeams::game->sub_images.empty() : QB_REAL(System_HasMediaSubImages)();
}

QB_SEAM(System_GetMediaSubImageCount, u32, ())
{
  return PauseMenuSeams::game ? static_cast<u32>(PauseMenuSeams::game->sub_images.size())
                              : QB_REAL(System_GetMediaSubImageCount)();
}

QB_SEAM(System_GetMediaSubImageIndex, u32, ())
{
  return PauseMenuSeams::game ? PauseMenuSeams::game->sub_image_index : QB_REAL(System_GetMediaSubImageIndex)();
}

QB_SEAM(System_GetMediaSubImageTitle, std::string, (u32 index))
{
  // An index past the end throws std::out_of_range instead of giving an empty title.
  return PauseMenuSeams::game ? PauseMenuSeams::game->sub_images.at(index)
                              : QB_REAL(System_GetMediaSubImageTitle)(index);
}

QB_SEAM(System_SwitchMediaSubImage, bool, (u32 index))
{
  if (!PauseMenuSeams::game)
    return QB_REAL(System_SwitchMediaSubImage)(index);
  // Does not move sub_image_index, so the menu keeps seeing the old image until the test changes
  // it.
  PauseMenuSeams::switched_sub_images.push_back(index);
  return true;
}

QB_SEAM(System_SaveScreenshot, bool,
        (const char* path, DisplayScreenshotMode mode, DisplayScreenshotFormat format, u8 quality,
         bool compress_on_thread))
{
  if (!PauseMenuSeams::game)
    return QB_REAL(System_SaveScreenshot)(path, mode, format, quality, compress_on_thread);
  PauseMenuSeams::screenshots++;
  return true;
}

// The text of a row label: what follows the icon and its blank.
static std::string RowText(const char* title)
{
  const std::string_view label(title);
  const size_t space = label.find(' ');
  // Cuts at the first blank only: "# Resume Game" becomes "Resume Game". A label without a blank
  // is kept whole, but one with several words and no icon loses its first word.
  return std::string(space == std::string_view::npos ? label : label.substr(space + 1));
}

static bool PressIfAsked(const std::string& text, bool enabled)
{
  // A disabled row cannot be pressed, and the request stays pending. The test for empty keeps a
  // row without text from matching when nothing was asked for.
  if (!enabled || PauseMenuSeams::press_row.empty() || PauseMenuSeams::press_row != text)
    return false;
  // Cleared on use, so one request gives one press and not another on each later frame.
  PauseMenuSeams::press_row.clear();
  return true;
}

QB_SEAM(ImGuiFullscreen_ActiveButton, bool,
        (const char* title, bool is_active, bool enabled, float height, ImFont* font))
{
  // Drawn by the real function first, so the layout and real input behave as usual.
  const bool pressed = QB_REAL(ImGuiFullscreen_ActiveButton)(title, is_active, enabled, height, font);
  SettingsPageSeams::RecordRow(SettingsPageSeams::Row::Kind::Button, title, std::string(), enabled);
  const std::string text = RowText(title);
  // Keyed by text, so a row drawn again, or another with the same text, overwrites the earlier
  // entry.
  PauseMenuSeams::rows[text] = PauseMenuSeams::Row{enabled, std::string()};
  // PressIfAsked stands first so that it runs even if the real button was pressed; the other way
  // round, the request would survive and press the row on a later frame.
  return PressIfAsked(text, enabled) || pressed;
}

QB_SEAM(ImGuiFullscreen_ActiveButtonWithRightText, bool,
        (const char* title, const char* right_title, bool is_active, bool enabled, float height, ImFont* font))
{
  const bool pressed =
      QB_REAL(ImGuiFullscreen_ActiveButtonWithRightText)(title, right_title, is_active, enabled, height, font);
  const std::string text = RowText(title);
  // A null right text is stored as empty, since a std::string cannot be built from null. Unlike
  // the plain button, this row is not passed to SettingsPageSeams.
  PauseMenuSeams::rows[text] = PauseMenuSeams::Row{enabled, right_title ? right_title : ""};
  return PressIfAsked(text, enabled) || pressed;
}

QB_SEAM(ImGuiFullscreen_OpenConfirmMessageDialog, void,
        (std::string title, std::string message, ImGuiFullscreen::ConfirmMessageDialogCallback callback,
         std::string yes_button_text, std::string no_button_text))
{
  // Copies are taken before the arguments are moved on below; in the other order the record could
  // hold emptied strings and no callback. The kept callback lets a test answer the dialog itself,
  // and only the latest dialog is held.
  PauseMenuSeams::confirm = PauseMenuSeams::Confirm{title, message, yes_button_text, no_button_text, callback};
  QB_REAL(ImGuiFullscreen_OpenConfirmMessageDialog)
  (std::move(title), std::move(message), std::move(callback), std::move(yes_button_text), std::move(no_button_text));
}
