/*
 * Turns a choice on a game list entry into an action: booting, offering to resume, or opening a
 * menu of choices. Activating a disc set leads to a disc picker, whose pick goes back through the
 * same activation path as an ordinary game. The options menu takes a separate route, through a
 * table of actions filtered per entry. Entry pointers are used only while a menu is being built;
 * the dialog callbacks carry copied strings and, where they need an entry again, look it up by
 * path under the list lock.
 */
#include "common/log.h"
#include "common/path.h"

#include "util/imgui/imgui_fullscreen.h"
#include "util/translation.h"

#include "core/system/host.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui_private.h"
#include "core/ui/game_list.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

LOG_CHANNEL(FullscreenUI);

#define FSUI_STR(str) Host::TranslateToString("FullscreenUI", str)

// The text doubles as the translation lookup key, so pass the untranslated English string;
// translating it beforehand would make the lookup miss.
static std::string IconText(const char* icon, const char* text)
{
  return fmt::format("{} {}", icon, FSUI_STR(text));
}

// A disc set has no single image to boot, so its path field, which holds the set's name, goes to
// the disc picker instead.
void FullscreenUI::HandleGameListActivate(const GameList::Entry* entry)
{
  if (entry->type == GameList::EntryType::DiscSet)
  {
    HandleSelectDiscForDiscSet(entry->path);
    return;
  }

  // Without a serial the resume file would be "_resume.sav", shared by every such game: boot it as it is.
  if (!entry->serial.empty())
  {
    SaveStateListEntry item;
    // Slot -1 is the resume state. When this returns false there is nothing to offer, and control
    // falls through to a plain boot.
    if (InitializeSaveStateListEntryFromSerial(&item, entry->serial, -1, false))
    {
      OpenResumeStatePrompt(std::move(item), entry->path);
      return;
    }
  }

  DoStartPath(entry->path, {}, std::nullopt);
}

void FullscreenUI::HandleSelectDiscForDiscSet(std::string_view disc_set_name)
{
  // Held until the function returns, because the members are raw pointers into the list. Only the
  // copied paths outlive it.
  auto lock = GameList::GetLock();
  const std::vector<const GameList::Entry*> members = GameList::GetDiscSetMembers(disc_set_name, true);
  if (members.empty())
    return;

  ImGuiFullscreen::ChoiceDialogOptions options;
  std::vector<std::string> paths;
  // One extra slot for the Close Menu row, which has no matching entry in paths.
  options.reserve(members.size() + 1);
  paths.reserve(members.size());
  for (const GameList::Entry* member : members)
  {
    // The stored disc index counts from zero, so index 0 is shown as "Disc 1". The translated
    // pattern is known only at run time, hence fmt::runtime.
    options.emplace_back(fmt::format("{} {}", "\xef\x94\x9f",
                                     fmt::format(fmt::runtime(FSUI_STR("Disc {} | {}")), member->disc_set_index + 1,
                                                 Path::GetFileName(member->path))),
                         false);
    paths.push_back(member->path);
  }
  options.emplace_back(IconText("\xef\x90\x90", "Close Menu"), false);

  ImGuiFullscreen::OpenChoiceDialog(fmt::format("Select Disc for {}", disc_set_name), false, std::move(options),
                                    [paths = std::move(paths)](s32 index, const std::string&, bool)
                                    {
                                      // Closing the dialog destroys this callback: copy the path first.
                                      std::string path;
                                      // With two discs, rows 0 and 1 give a path and row 2 is
                                      // Close Menu. That row and a negative index leave the path
                                      // empty, so nothing is started.
                                      if (index >= 0 && static_cast<size_t>(index) < paths.size())
                                        path = paths[static_cast<size_t>(index)];
                                      ImGuiFullscreen::CloseChoiceDialog();
                                      if (path.empty())
                                        return;

                                      // The list may have changed while the dialog was open, so
                                      // the entry is looked up afresh; if it is gone, the choice
                                      // is dropped.
                                      auto lock = GameList::GetLock();
                                      if (const GameList::Entry* entry = GameList::GetEntryForPath(path))
                                        HandleGameListActivate(entry);
                                    });
}

namespace
{
enum class GameOption
{
  Properties,
  OpenDirectory,
  Resume,
  LoadState,
  DefaultBoot,
  FastBoot,
  SlowBoot,
  ResetPlayTime,
  Close,
};
} // namespace

// Takes strings rather than an entry, since it runs from a dialog callback long after the entry
// pointer was obtained. The serial may be empty only for options whose table row does not need
// one.
static void RunGameOption(GameOption option, const std::string& path, const std::string& serial)
{
  using namespace FullscreenUI;
  switch (option)
  {
  case GameOption::Properties:
    SwitchToGameSettingsForPath(path);
    break;
  case GameOption::OpenDirectory:
    ExitFullscreenAndOpenURL(Path::CreateFileURL(Path::GetDirectory(path)));
    break;
  case GameOption::Resume:
    DoStartPath(path, System::GetGameSaveStateFileName(serial, -1), std::nullopt);
    break;
  case GameOption::LoadState:
  {
    // The selector shows the toast itself when it finds nothing.
    auto lock = GameList::GetLock();
    if (GameList::GetEntryForPath(path))
      OpenSaveStateSelectorForGame(serial, path);
    else
      ImGuiFullscreen::ShowToast({}, FSUI_STR("No save states found."), 5.0f);
  }
  break;
  case GameOption::DefaultBoot:
    // The last argument picks the boot mode: nullopt leaves it to the default, true asks for a
    // fast boot and false for a slow one.
    DoStartPath(path, {}, std::nullopt);
    break;
  case GameOption::FastBoot:
    DoStartPath(path, {}, true);
    break;
  case GameOption::SlowBoot:
    DoStartPath(path, {}, false);
    break;
  case GameOption::ResetPlayTime:
    GameList::ClearPlayedTimeForSerial(serial);
    break;
  case GameOption::Close:
    break;
  }
}

void FullscreenUI::HandleGameListOptions(const GameList::Entry* entry)
{
  if (entry->type == GameList::EntryType::DiscSet)
  {
    // A set's own path is a name, not a file, so the properties of the set are those of its first
    // member. With no member, no menu opens.
    const GameList::Entry* first = GameList::GetFirstDiscSetMember(entry->path);
    if (!first)
      return;

    ImGuiFullscreen::ChoiceDialogOptions options = {
        {IconText("\xef\x82\xad", "Game Properties"), false},
        {IconText("\xef\x94\x9f", "Select Disc"), false},
        {IconText("\xef\x90\x90", "Close Menu"), false},
    };
    ImGuiFullscreen::OpenChoiceDialog(
        entry->title, false, std::move(options),
        [first_path = first->path, name = entry->path](s32 index, const std::string&, bool)
        {
          // Copies: closing the dialog destroys the captures.
          const std::string path = first_path;
          const std::string set_name = name;
          // Must come before the branches below: picking a disc opens another choice dialog, which
          // a later close would act on.
          ImGuiFullscreen::CloseChoiceDialog();
          // These indices follow the order of the rows above, so reordering the rows means
          // changing them too. Close Menu and a cancelled dialog match neither branch.
          if (index == 0)
            SwitchToGameSettingsForPath(path);
          else if (index == 1)
            HandleSelectDiscForDiscSet(set_name);
        });
    return;
  }

  // Options that name files by the serial are left out without one: they would all share ".ini" and "_resume.sav".
  const bool has_serial = !entry->serial.empty();
  // Row order here is menu order. A new option needs a row here as well as a case in
  // RunGameOption.
  static constexpr struct
  {
    GameOption option;
    const char* icon;
    const char* text;
    bool needs_serial;
  } all_options[] = {
      {GameOption::Properties, "\xef\x82\xad", "Game Properties", true},
      {GameOption::OpenDirectory, "\xef\x81\xbc", "Open Containing Directory", false},
      {GameOption::Resume, "\xef\x81\x8b", "Resume Game", true},
      {GameOption::LoadState, "\xef\x83\xa2", "Load State", true},
      {GameOption::DefaultBoot, "\xef\x94\x9f", "Default Boot", false},
      {GameOption::FastBoot, "\xef\x83\xab", "Fast Boot", false},
      {GameOption::SlowBoot, "\xef\x83\x90", "Slow Boot", false},
      {GameOption::ResetPlayTime, "\xef\x99\x9d", "Reset Play Time", true},
      {GameOption::Close, "\xef\x90\x90", "Close Menu", false},
  };

  ImGuiFullscreen::ChoiceDialogOptions options;
  // Runs parallel to the visible rows, because skipped rows shift the indices. Without a serial
  // five rows remain, and index 1 means Default Boot instead of Open Containing Directory.
  std::vector<GameOption> actions;
  for (const auto& o : all_options)
  {
    if (o.needs_serial && !has_serial)
      continue;
    options.emplace_back(IconText(o.icon, o.text), false);
    actions.push_back(o.option);
  }

  ImGuiFullscreen::OpenChoiceDialog(
      entry->title, false, std::move(options),
      [actions = std::move(actions), path = entry->path, serial = entry->serial](s32 index, const std::string&, bool)
      {
        // Copies: closing the dialog destroys the captures.
        const GameOption option = (index >= 0 && static_cast<size_t>(index) < actions.size())
                                      ? actions[static_cast<size_t>(index)]
                                      : GameOption::Close;
        const std::string game_path = path;
        const std::string game_serial = serial;
        ImGuiFullscreen::CloseChoiceDialog();
        RunGameOption(option, game_path, game_serial);
      });
}
