/*
 * Carries out the actions offered by the full-screen menus for a running game: fast forward,
 * reset, shutdown, cheats and disc changes. Whatever could cut off a memory card write first
 * passes one confirmation helper, which calls back at once when no write is running and asks the
 * player otherwise. Resets, shutdowns and disc changes are then posted to the CPU thread, while
 * dialogs and window changes are made directly. A function that opens a dialog returns before the
 * player has answered, so the rest of its work lies in the callback, which also has to bring a
 * window back or close the pause menu.
 */
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"

#include "util/imgui/imgui_fullscreen.h"
#include "util/imgui/imgui_manager.h"
#include "util/translation.h"

#include "core/services/cheats.h"
#include "core/system/game_database.h"
#include "core/system/host.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui_private.h"
#include "core/ui/game_list.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

LOG_CHANNEL(FullscreenUI);

// These give an owned string, a view and a string with an icon in front. The icon stays outside
// the text that is looked up, so a translation need not carry it.
#define FSUI_STR(str) Host::TranslateToString("FullscreenUI", str)
#define FSUI_VSTR(str) Host::TranslateToStringView("FullscreenUI", str)
#define FSUI_ICONSTR(icon, str) fmt::format("{} {}", icon, Host::TranslateToStringView("FullscreenUI", str))

namespace FullscreenUI
{
namespace
{
// Spelt as UTF-8 bytes, three for each glyph, so their value does not depend on the encoding of
// this source file.
constexpr const char* ICON_COMPACT_DISC = "\xef\x94\x9f"; // U+F51F
constexpr const char* ICON_FROWN = "\xef\x84\x99";        // U+F119
constexpr const char* ICON_WARNING_SIGN = "\xe2\x8d\xa4"; // U+2364
constexpr const char* ICON_WARNING = "\xef\x81\xb1";      // U+F071
constexpr const char* ICON_PLAY = "\xef\x81\x8b";         // U+F04B
} // namespace
} // namespace FullscreenUI

void FullscreenUI::DoToggleFastForward()
{
  Host::RunOnCPUThread(
      []()
      {
        // Tested inside the posted function and not before posting, as the system may be gone by
        // the time this runs.
        if (System::IsValid())
          System::SetFastForwardEnabled(!System::IsFastForwardEnabled());
      });
}

// Calls back with true when the action may go ahead and false when the player would rather resume.
// With no card write running, that happens before this returns; otherwise the dialog holds the
// callback and runs it later, so it must not refer to the caller's locals. The action is a
// translated phrase such as "shut down" that is put into the dialog's sentences.
void FullscreenUI::ConfirmIfSavingMemoryCards(std::string action, std::function<void(bool)> callback)
{
  if (!System::IsSavingMemoryCards())
  {
    callback(true);
    return;
  }

  // Formatted in two passes. The inner one joins the two translated texts and copies their {0}
  // through untouched; the outer one fills in both, so "reset" ends the message with "Do you want
  // to reset anyway?". Any other brace in a translation would be read as a format field by the
  // outer pass.
  const std::string message = fmt::format(
      fmt::runtime(fmt::format(
          "{}\n\n{}",
          FSUI_VSTR("WARNING: Your game is still saving to the memory card. Continuing to {0} may IRREVERSIBLY "
                    "DESTROY YOUR MEMORY CARD. We recommend resuming your game and waiting 5 seconds for it to "
                    "finish saving."),
          FSUI_VSTR("Do you want to {0} anyway?"))),
      action);
  // The callback is moved into the dialog, so nothing after this call may use it.
  ImGuiFullscreen::OpenConfirmMessageDialog(
      FSUI_ICONSTR(ICON_WARNING_SIGN, "Memory Card Busy"), message, std::move(callback),
      fmt::format(fmt::runtime(FSUI_ICONSTR(ICON_WARNING, "Yes, {} now and risk memory card corruption.")), action),
      FSUI_ICONSTR(ICON_PLAY, "No, resume the game."));
}

void FullscreenUI::RequestReset()
{
  ConfirmIfSavingMemoryCards(FSUI_STR("reset"),
                             [](bool result)
                             {
                               // Declining closes the pause menu, in line with the button that
                               // offers to resume the game.
                               if (result)
                                 Host::RunOnCPUThread(System::ResetSystem);
                               else
                                 ClosePauseMenu();
                             });
}

void FullscreenUI::RequestShutdown(bool save_state)
{
  // The flag is captured by value in both functions, since each may run after this call has
  // returned.
  ConfirmIfSavingMemoryCards(FSUI_STR("shut down"),
                             [save_state](bool result)
                             {
                               // Ending the game is the host's business; the menu stays until it does.
                               if (result)
                                 Host::RunOnCPUThread([save_state]()
                                                      { Host::RequestSystemShutdown(false, save_state, false); });
                               else
                                 ClosePauseMenu();
                             });
}

// Shows the cheat codes as rows with a tick. A list that is loaded already is used as it is; the
// database is tried when there is none, and if that gives nothing either, a message shows and the
// player goes back.
void FullscreenUI::DoCheatsMenu()
{
  // Takes the menu off the screen before a dialog opens; ReturnToPreviousWindow brings it back on
  // the way out.
  SetCurrentMainWindow(MainWindowKind::None);

  CheatList* cheats = System::GetCheatList();
  if (!cheats && System::LoadCheatListFromDatabase())
    cheats = System::GetCheatList();
  if (!cheats)
  {
    Host::AddKeyedOSDMessage("load_cheat_list",
                             fmt::format(fmt::runtime(FSUI_VSTR("No cheats found for {}.")), System::GetGameTitle()),
                             10.0f);
    ReturnToPreviousWindow();
    return;
  }

  ImGuiFullscreen::ChoiceDialogOptions options;
  options.reserve(cheats->GetCodeCount());
  // Rows are added in code order and none is skipped, because the callback uses the row number as
  // the code number.
  for (u32 i = 0; i < cheats->GetCodeCount(); i++)
  {
    const CheatCode& code = cheats->GetCode(i);
    options.emplace_back(code.description, code.enabled);
  }

  ImGuiFullscreen::OpenChoiceDialog(FSUI_ICONSTR(ICON_FROWN, "Cheat List"), true, std::move(options),
                                    [](s32 index, const std::string&, bool checked)
                                    {
                                      // A negative index means that the dialog was dismissed, and
                                      // the window comes back then. Choosing a code does not close
                                      // the dialog here, unlike in the disc menus.
                                      if (index < 0)
                                      {
                                        ReturnToPreviousWindow();
                                        return;
                                      }

                                      // The list may have gone while the dialog was open.
                                      CheatList* const list = System::GetCheatList();
                                      // The bound is tested as well as the pointer: another list
                                      // with fewer codes may have taken the place of the one
                                      // shown.
                                      if (!list || static_cast<u32>(index) >= list->GetCodeCount())
                                        return;

                                      // A manual code is applied when chosen, whatever its tick
                                      // says. The others are switched on or off to match the tick.
                                      if (list->GetCode(static_cast<u32>(index)).activation ==
                                          CheatCode::Activation::Manual)
                                      {
                                        list->ApplyCode(static_cast<u32>(index));
                                      }
                                      else
                                      {
                                        System::SetCheatCodeState(static_cast<u32>(index), checked);
                                      }
                                    });
}

// Looks for something to choose from in three places: the images inside the current media, the
// listed discs of the same set, and the file selector. The first two keep row 0 for going to the
// file selector anyway.
void FullscreenUI::DoChangeDisc()
{
  SetCurrentMainWindow(MainWindowKind::None);

  if (System::HasMediaSubImages())
  {
    ImGuiFullscreen::ChoiceDialogOptions options;
    // Row 0 is not an image, so image i stands in row i + 1 and the callback subtracts one:
    // choosing row 3 switches to image 2.
    options.emplace_back(FSUI_STR("From File..."), false);
    const u32 count = System::GetMediaSubImageCount();
    const u32 current = System::GetMediaSubImageIndex();
    for (u32 i = 0; i < count; i++)
      options.emplace_back(System::GetMediaSubImageTitle(i), i == current);

    ImGuiFullscreen::OpenChoiceDialog(FSUI_ICONSTR(ICON_COMPACT_DISC, "Select Disc Image"), true, std::move(options),
                                      [](s32 index, const std::string&, bool)
                                      {
                                        // No memory card check here, as DoChangeDiscFromFile makes
                                        // its own.
                                        if (index == 0)
                                        {
                                          ImGuiFullscreen::CloseChoiceDialog();
                                          DoChangeDiscFromFile();
                                          return;
                                        }

                                        ImGuiFullscreen::CloseChoiceDialog();
                                        // Has to come before the subtraction below, where -1 would
                                        // turn into the image number 4294967294.
                                        if (index < 0)
                                        {
                                          ReturnToPreviousWindow();
                                          return;
                                        }

                                        // A disc change while a card is written would cut the save short.
                                        const u32 image = static_cast<u32>(index - 1);
                                        ConfirmIfSavingMemoryCards(
                                            FSUI_STR("change disc"),
                                            [image](bool result)
                                            {
                                              if (!result)
                                              {
                                                ClosePauseMenu();
                                                return;
                                              }
                                              Host::RunOnCPUThread([image]() { System::SwitchMediaSubImage(image); });
                                              ReturnToPreviousWindow();
                                            });
                                      });
    return;
  }

  const GameDatabase::Entry* const dbentry = System::GetGameDatabaseEntry();
  if (dbentry && !dbentry->disc_set_serials.empty())
  {
    // The entries in matches belong to the game list and are used under its lock. The dialog
    // outlives the lock, so labels and paths are copied for it.
    auto lock = GameList::GetLock();
    const std::vector<std::pair<std::string, const GameList::Entry*>> matches =
        GameList::GetMatchingEntriesForSerial(dbentry->disc_set_serials);
    // A single match leaves nothing to swap to; control then falls through to the file selector.
    if (matches.size() >= 2)
    {
      ImGuiFullscreen::ChoiceDialogOptions options;
      // Has no element for the "From File..." row: dialog row n goes with paths[n - 1].
      std::vector<std::string> paths;
      options.reserve(matches.size() + 1);
      paths.reserve(matches.size());
      options.emplace_back(FSUI_STR("From File..."), false);
      const std::string& current = System::GetDiscPath();
      for (const auto& [label, entry] : matches)
      {
        options.emplace_back(label, entry->path == current);
        paths.push_back(entry->path);
      }

      ImGuiFullscreen::OpenChoiceDialog(FSUI_ICONSTR(ICON_COMPACT_DISC, "Select Disc Image"), true, std::move(options),
                                        [paths = std::move(paths)](s32 index, const std::string&, bool)
                                        {
                                          if (index == 0)
                                          {
                                            ImGuiFullscreen::CloseChoiceDialog();
                                            DoChangeDiscFromFile();
                                            return;
                                          }

                                          ImGuiFullscreen::CloseChoiceDialog();
                                          if (index < 0 || static_cast<size_t>(index) > paths.size())
                                          {
                                            ReturnToMainWindow();
                                            return;
                                          }

                                          // A disc change while a card is written would cut the save short.
                                          ConfirmIfSavingMemoryCards(
                                              FSUI_STR("change disc"),
                                              [path = paths[static_cast<size_t>(index) - 1]](bool result)
                                              {
                                                if (!result)
                                                {
                                                  ClosePauseMenu();
                                                  return;
                                                }
                                                Host::RunOnCPUThread([path]() { System::InsertMedia(path.c_str()); });
                                                ReturnToMainWindow();
                                              });
                                        });
      return;
    }
  }

  DoChangeDiscFromFile();
}

void FullscreenUI::DoChangeDiscFromFile()
{
  // Asked before the selector opens, so a player who declines never gets to pick a file.
  ConfirmIfSavingMemoryCards(FSUI_STR("change disc"),
                             [](bool result)
                             {
                               if (!result)
                               {
                                 ClosePauseMenu();
                                 return;
                               }

                               ImGuiFullscreen::OpenFileSelector(
                                   FSUI_ICONSTR(ICON_COMPACT_DISC, "Select Disc Image"), false,
                                   [](const std::string& path)
                                   {
                                     if (path.empty())
                                     {
                                       // Cancelled.
                                     }
                                     else if (GameList::IsScannableFilename(path))
                                     {
                                       // The posted function takes its own copy of the path,
                                       // because it may run after the selector and its string have
                                       // gone.
                                       Host::RunOnCPUThread([path]() { System::InsertMedia(path.c_str()); });
                                     }
                                     else
                                     {
                                       ImGuiFullscreen::ShowToast(
                                           std::string(),
                                           fmt::format(fmt::runtime(FSUI_VSTR("{} is not a valid disc image.")),
                                                       FileSystem::GetDisplayNameFromPath(path)),
                                           10.0f);
                                     }

                                     // Reached after a cancelled, an accepted and a rejected pick
                                     // alike: a wrong file ends the selector instead of offering
                                     // another try.
                                     ImGuiFullscreen::CloseFileSelector();
                                     ReturnToPreviousWindow();
                                   },
                                   {"*.bin", "*.cue", "*.iso", "*.img", "*.chd", "*.ecm", "*.mds", "*.ccd", "*.psexe",
                                    "*.ps-exe", "*.exe", "*.psf", "*.minipsf", "*.m3u", "*.pbp"},
                                   std::string(Path::GetDirectory(System::GetDiscPath())));
                             });
}
