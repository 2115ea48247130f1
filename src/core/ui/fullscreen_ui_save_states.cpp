/*
 * Lists a game's save states as cards, lets the user load, save or delete one, and offers a found
 * resume state before a game boots. One file-level state object holds the entries, the mode and
 * the game path: the open functions set the mode, fill the list and mark it open, and the
 * per-frame drawing reads it until the close function resets it. Choosing a card does not act
 * during the frame. It posts a work item that closes the selector and then loads, undoes, saves or
 * boots, depending on whether a system is running. The list depends on the mode, so the mode has
 * to be set before the list is filled.
 */
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/small_string.h"

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/gpu_texture.h"
#include "util/imgui/imgui_fullscreen.h"
#include "util/imgui/imgui_manager.h"
#include "util/translation.h"

#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui_private.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

LOG_CHANNEL(FullscreenUI);

// The three forms look up the same "FullscreenUI" context and differ in what they hand back: an
// owned string, a view or a C string for ImGui calls. The English literal is the lookup key, so
// editing one detaches its translations.
#define FSUI_STR(str) Host::TranslateToString("FullscreenUI", str)
#define FSUI_VSTR(str) Host::TranslateToStringView("FullscreenUI", str)
#define FSUI_CSTR(str) Host::TranslateToCString("FullscreenUI", str)

namespace FullscreenUI
{
namespace
{
struct SaveStateSelectorState
{
  // Owns the preview textures. Empty it through ClearSaveStateEntryList, which hands them back to
  // the device, rather than with a plain clear().
  std::vector<SaveStateListEntry> slots;
  bool open = false;
  // Decides both what the list contains and what a card does. Closing leaves it false whatever the
  // initial value here, so every opener sets it again.
  bool loading = true;
  bool resuming = false;
  // What to boot when the chosen state belongs to a game that is not running; empty while the
  // selector serves the running game.
  std::string game_path;
  // Index into slots of the card whose options menu is open, -1 for none. It outlives the frame,
  // so it is checked against the list's size before use.
  s32 submenu_index = -1;
};
} // namespace

static SaveStateSelectorState s_save_states;

static void DrawSaveStateSelector(bool is_loading);
static void DrawResumeStatePrompt();
static std::string GetEntryDisplayTitle(const SaveStateListEntry& entry);
} // namespace FullscreenUI

// localtime_r fills the caller's struct, where localtime would share one static buffer between
// threads. The struct starts zeroed so its fields are defined even if the conversion fails.
static struct tm LocalTime(time_t t)
{
  struct tm lt = {};
  localtime_r(&t, &lt);
  return lt;
}

bool FullscreenUI::InitializeSaveStateListEntryFromPath(SaveStateListEntry* entry, std::string path, s32 slot,
                                                        bool global)
{
  // The state file is read before the entry is touched, so a missing or unreadable state returns
  // false with the entry unchanged. InitializeSaveStateListEntryFromSerial and the checkpoint loop
  // rely on that result.
  std::optional<System::ExtendedSaveStateInfo> info = System::GetExtendedSaveStateInfo(path.c_str());
  if (!info.has_value())
    return false;

  // ImGui hides the text from "##" on but hashes it into the id. Slot 3 gives "Game Slot
  // 3##game_slot_3", so the options popup's id stays distinct from the global slot of the same
  // number. The patterns are translated, hence fmt::runtime: a broken placeholder shows up at run
  // time, not when compiling.
  if (global)
    entry->title = fmt::format(fmt::runtime(FSUI_STR("Global Slot {0} - {1}##global_slot_{0}")), slot, info->serial);
  else if (slot < 1)
    entry->title = FSUI_STR("Game Quick Save");
  else
    entry->title = fmt::format(fmt::runtime(FSUI_STR("Game Slot {0}##game_slot_{0}")), slot);

  entry->summary = fmt::format(fmt::runtime(FSUI_STR("Saved {:%c}")), LocalTime(info->timestamp));
  entry->timestamp = info->timestamp;
  entry->slot = slot;
  entry->global = global;
  entry->path = std::move(path);

  if (info->screenshot.GetWidth() > 0 && info->screenshot.GetHeight() > 0)
  {
    std::unique_ptr<GPUTexture> texture = ImGuiFullscreen::CreateTextureFromImage(info->screenshot);
    RecycleSaveStatePreview(std::move(entry->preview_texture));
    entry->preview_texture = std::move(texture);
  }

  return true;
}

bool FullscreenUI::InitializeSaveStateListEntryFromSerial(SaveStateListEntry* entry, const std::string& serial,
                                                          s32 slot, bool global)
{
  std::string path = global ? System::GetGlobalSaveStateFileName(slot) : System::GetGameSaveStateFileName(serial, slot);
  // A slot without a readable state counts as empty: everything below describes the empty slot,
  // and the false result lets the caller choose whether to list it.
  if (InitializeSaveStateListEntryFromPath(entry, std::move(path), slot, global))
    return true;

  if (global)
    entry->title = fmt::format(fmt::runtime(FSUI_STR("Global Slot {0}##global_slot_{0}")), slot);
  else if (slot > 0)
    entry->title = fmt::format(fmt::runtime(FSUI_STR("Game Slot {0}##game_slot_{0}")), slot);
  else
    entry->title = FSUI_STR("Quick Save");
  entry->summary = FSUI_STR("No save present in this slot.");
  // The empty path marks the slot as having nothing to delete. Saving still works, because
  // DoSaveState derives the file name from the slot number and the global flag.
  entry->path = {};
  entry->timestamp = 0;
  RecycleSaveStatePreview(std::move(entry->preview_texture));
  entry->slot = slot;
  entry->global = global;
  return false;
}

// Takes ownership, so the caller's pointer is null afterwards. Null is accepted, and without a
// device the texture is simply destroyed when the parameter goes out of scope.
void FullscreenUI::RecycleSaveStatePreview(std::unique_ptr<GPUTexture> texture)
{
  if (texture && g_gpu_device)
    g_gpu_device->RecycleTexture(std::move(texture));
}

void FullscreenUI::ClearSaveStateEntryList()
{
  for (SaveStateListEntry& entry : s_save_states.slots)
    RecycleSaveStatePreview(std::move(entry.preview_texture));
  s_save_states.slots.clear();
}

// Display order is the undo entry, the checkpoints, the game's slots, then the global slots; the
// first two appear in load mode alone. Reads s_save_states.loading, which the caller must have
// set. Entries from an earlier list are dropped, so references to them end here.
u32 FullscreenUI::PopulateSaveStateListEntries(const std::string& serial, const std::string& path)
{
  // The path names the game for the caller's set-up; the list itself is the serial's.
  (void)path;
  ClearSaveStateEntryList();

  if (s_save_states.loading)
  {
    if (std::optional<System::ExtendedSaveStateInfo> undo = System::GetUndoSaveStateInfo())
    {
      SaveStateListEntry entry;
      entry.title = FSUI_STR("Undo Load State");
      entry.summary = FSUI_STR("Restores the state of the system prior to the last state loaded.");
      // The path is left empty on purpose: DoLoadState takes an empty path as "undo the last load"
      // while a system is running.
      entry.slot = 0;
      if (undo->screenshot.GetWidth() > 0 && undo->screenshot.GetHeight() > 0)
        entry.preview_texture = ImGuiFullscreen::CreateTextureFromImage(undo->screenshot);
      s_save_states.slots.push_back(std::move(entry));
    }

    for (System::SaveStateInfo& checkpoint : System::GetCheckpoints(serial))
    {
      SaveStateListEntry entry;
      if (!InitializeSaveStateListEntryFromPath(&entry, checkpoint.path, checkpoint.slot, false))
        continue;
      // Replaces the title just built from the path. Checkpoint 1 would otherwise carry
      // "##game_slot_1", the same id as the game's real slot 1.
      entry.title =
          fmt::format(fmt::runtime(FSUI_STR("{0} Checkpoint##checkpoint_{1}")), "\xef\x80\xa4", checkpoint.slot);
      entry.summary =
          fmt::format(fmt::runtime(FSUI_STR("After an in-game save, {:%d %b %H:%M}")), LocalTime(entry.timestamp));
      s_save_states.slots.push_back(std::move(entry));
    }
  }

  const auto add_slots = [](const std::string& slot_serial, bool global)
  {
    for (s32 i = 1; i <= System::PER_GAME_SAVE_STATE_SLOTS; i++)
    {
      SaveStateListEntry entry;
      // The operand order matters. The initializer must run first, since it also fills in the
      // empty-slot text that save mode shows. With three of the game's slots in use, load mode
      // lists those three and save mode lists them all, so that an empty one can be chosen.
      if (InitializeSaveStateListEntryFromSerial(&entry, slot_serial, i, global) || !s_save_states.loading)
        s_save_states.slots.push_back(std::move(entry));
    }
  };
  // Without a serial there are no per-game file names to look for, but the global slots do not
  // depend on one and are still listed.
  if (!serial.empty())
    add_slots(serial, false);
  add_slots(serial, true);

  return static_cast<u32>(s_save_states.slots.size());
}

bool FullscreenUI::OpenSaveStateSelector(bool is_loading)
{
  s_save_states.game_path = {};
  s_save_states.loading = is_loading;
  s_save_states.resuming = false;
  s_save_states.submenu_index = -1;
  // Runs after the mode is set, because the list is built for that mode. When it comes back empty
  // the selector stays unopened and the user gets a toast instead.
  if (PopulateSaveStateListEntries(System::GetGameSerial(), System::GetDiscPath()) > 0)
  {
    s_save_states.open = true;
    ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
    return true;
  }

  ImGuiFullscreen::ShowToast({}, FSUI_STR("No save states found."), 5.0f);
  return false;
}

bool FullscreenUI::OpenSaveStateSelectorForGame(const std::string& serial, const std::string& game_path)
{
  s_save_states.loading = true;
  s_save_states.resuming = false;
  s_save_states.submenu_index = -1;
  if (PopulateSaveStateListEntries(serial, game_path) > 0)
  {
    s_save_states.open = true;
    // DoLoadState passes this path to DoStartPath when no system is running, so the chosen state
    // boots together with its game.
    s_save_states.game_path = game_path;
    ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
    return true;
  }

  ImGuiFullscreen::ShowToast({}, FSUI_STR("No save states found."), 5.0f);
  return false;
}

bool FullscreenUI::OpenResumeStatePrompt(SaveStateListEntry entry, const std::string& game_path)
{
  // Must come before the assignments: it recycles any earlier list and resets every field set
  // below. Afterwards slots holds exactly one entry, which DrawResumeStatePrompt reads with
  // front().
  CloseSaveStateSelector();
  s_save_states.slots.push_back(std::move(entry));
  s_save_states.game_path = game_path;
  s_save_states.loading = true;
  s_save_states.open = true;
  s_save_states.resuming = true;
  ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
  return true;
}

void FullscreenUI::CloseSaveStateSelector()
{
  ClearSaveStateEntryList();
  s_save_states.open = false;
  s_save_states.loading = false;
  s_save_states.resuming = false;
  s_save_states.submenu_index = -1;
  s_save_states.game_path = {};
}

bool FullscreenUI::IsSaveStateSelectorOpen()
{
  return s_save_states.open;
}

bool FullscreenUI::IsSaveStateSelectorResuming()
{
  return s_save_states.resuming;
}

bool FullscreenUI::IsSaveStateSelectorLoading()
{
  return s_save_states.loading;
}

const std::string& FullscreenUI::GetSaveStateSelectorGamePath()
{
  return s_save_states.game_path;
}

const std::vector<FullscreenUI::SaveStateListEntry>& FullscreenUI::GetSaveStateListEntries()
{
  return s_save_states.slots;
}

void FullscreenUI::DoLoadState(std::string path)
{
  // The game path is copied into the work item at the time of the call, because the item's first
  // step, closing the selector, clears the stored one.
  Host::RunOnCPUThread(
      [game_path = s_save_states.game_path, path = std::move(path)]()
      {
        CloseSaveStateSelector();
        // Tested when the item runs rather than when it is posted, since a system may have started
        // or stopped in between. A running system loads or undoes in place; otherwise the state is
        // handed to a fresh boot.
        if (System::IsValid())
        {
          if (!path.empty())
          {
            Error error;
            if (!System::LoadState(path.c_str(), &error, true))
            {
              ImGuiFullscreen::ShowToast(
                  {}, fmt::format(fmt::runtime(Host::TranslateToString("System", "Failed to load state: {}")),
                                  error.GetDescription()));
            }
          }
          else if (!System::UndoLoadState())
          {
            ImGuiFullscreen::ShowToast({}, Host::TranslateToString("System", "Failed to undo load state."));
          }
        }
        else
        {
          DoStartPath(game_path, path, std::nullopt);
        }
      });
}

void FullscreenUI::DoSaveState(s32 slot, bool global)
{
  Host::RunOnCPUThread(
      [slot, global]()
      {
        CloseSaveStateSelector();
        if (!System::IsValid())
          return;

        // Built from the serial of the game running at this moment, not from the card: an empty
        // slot's entry has no path to reuse.
        const std::string path = global ? System::GetGlobalSaveStateFileName(slot)
                                        : System::GetGameSaveStateFileName(System::GetGameSerial(), slot);
        Error error;
        if (!System::SaveState(path.c_str(), &error,
                               Host::GetBaseBoolSettingValue("Main", "CreateSaveStateBackups", false)))
        {
          ImGuiFullscreen::ShowToast(
              {}, fmt::format(fmt::runtime(Host::TranslateToString("System", "Failed to save state: {}")),
                              error.GetDescription()));
        }
      });
}

void FullscreenUI::DoStartPath(std::string path, std::string state, std::optional<bool> fast_boot)
{
  // An early way out that saves posting a useless item. The same test inside the item is the one
  // that decides: if two boots are queued, the second finds the first one's system and does
  // nothing.
  if (System::IsValid())
    return;

  SystemBootParameters params;
  params.filename = std::move(path);
  params.save_state = std::move(state);
  params.override_fast_boot = fast_boot;
  Host::RunOnCPUThread(
      [params = std::move(params)]() mutable
      {
        if (System::IsValid())
          return;

        Error error;
        if (!System::BootSystem(std::move(params), &error))
        {
          Host::ReportErrorAsync(
              Host::TranslateToString("System", "Error"),
              fmt::format(fmt::runtime(Host::TranslateToString("System", "Failed to boot system: {}")),
                          error.GetDescription()));
        }
      },
      false);
}

std::string FullscreenUI::GetEntryDisplayTitle(const SaveStateListEntry& entry)
{
  // Cuts the id suffix for text drawn without ImGui's "##" handling: "Game Slot 3##game_slot_3"
  // becomes "Game Slot 3". A title without '#' gives npos and is returned whole.
  return entry.title.substr(0, entry.title.find('#'));
}

void FullscreenUI::DrawSaveStateSelectors()
{
  if (!s_save_states.open)
    return;
  // Tested before the load or save mode, because the resume prompt sets loading as well.
  if (s_save_states.resuming)
    DrawResumeStatePrompt();
  else
    DrawSaveStateSelector(s_save_states.loading);
}

// Runs after the frame: closing the selector destroys the list that the card loop walks.
static void PostSaveStateCardAction(FullscreenUI::SaveStateListEntry& entry, bool is_loading)
{
  using namespace FullscreenUI;
  if (is_loading)
    DoLoadState(entry.path);
  else
    DoSaveState(entry.slot, entry.global);
  // Posted after the action's own item, which closes the selector, so the window switch is queued
  // behind it.
  Host::RunOnCPUThread([]() { ReturnToMainWindow(); });
}

void FullscreenUI::DrawSaveStateSelector(bool is_loading)
{
  using namespace ImGuiFullscreen;
  ImGuiIO& io = ImGui::GetIO();
  const char* window_title = is_loading ? FSUI_CSTR("Load State") : FSUI_CSTR("Save State");

  ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
  ImGui::SetNextWindowSize(ImVec2(io.DisplaySize.x, io.DisplaySize.y - LayoutScale(36.0f)));
  // Requested every frame, so s_save_states.open decides whether the popup shows, not ImGui's own
  // record. The height above leaves 36 layout units for the footer.
  ImGui::OpenPopup(window_title);

  bool is_open = true;
  bool close_selector = false;
  bool closed_by_action = false;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  const bool began =
      ImGui::BeginPopupModal(window_title, &is_open,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground);
  // BeginPopupModal has already read both values, so popping here keeps them from the child
  // windows and also balances the stack for the early return below.
  ImGui::PopStyleVar(2);
  if (!began)
  {
    CloseSaveStateSelector();
    ReturnToPreviousWindow();
    return;
  }

  const float heading_height = LayoutScale(2.0f * 10.0f + 26.0f + 2.0f);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(UIPrimaryColor.x, UIPrimaryColor.y, UIPrimaryColor.z, 0.9f));
  if (ImGui::BeginChild("state_titlebar", ImVec2(io.DisplaySize.x, heading_height), false,
                        ImGuiWindowFlags_NavFlattened))
  {
    BeginNavBar(15.0f, 10.0f);
    if (NavButton("\xef\x81\x8a", false, true, 26.0f))
      close_selector = true;
    NavTitle(window_title, 26.0f, g_large_font);
    EndNavBar();
  }
  // ImGui wants EndChild whatever BeginChild returned, unlike EndPopup, which is called only after
  // a successful begin.
  ImGui::EndChild();
  ImGui::PopStyleColor();

  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(UIBackgroundColor.x, UIBackgroundColor.y, UIBackgroundColor.z, 0.9f));
  ImGui::SetCursorPos(ImVec2(0.0f, heading_height));
  if (ImGui::BeginChild("state_list", ImVec2(io.DisplaySize.x, io.DisplaySize.y - LayoutScale(36.0f) - heading_height),
                        false, ImGuiWindowFlags_NavFlattened))
  {
    // Picks up the focus reset queued when the selector opened or its options menu closed; the
    // first card then takes the focus.
    const bool focus_first = ResetFocusHere();

    const ImGuiStyle& style = ImGui::GetStyle();
    const float item_spacing = LayoutScale(20.0f);
    const float item_width = LayoutScale(320.0f) - item_spacing;
    const float image_width = item_width - style.FramePadding.x * 2.0f;
    const float image_height = image_width / 1.33f;
    // The summary line is counted even for an entry without one, so all cards have the same height
    // and the rows line up.
    const float item_height = image_height + style.FramePadding.y * 2.0f + LayoutScale(10.0f) + g_large_font->FontSize +
                              LayoutScale(4.0f) + g_medium_font->FontSize;
    const ImVec2 window_size = ImGui::GetWindowSize();
    // Cards are 300 units wide on a 320 pitch. At scale 1 a 1400-wide window fits 4 columns, and
    // start_x is floor(120 * 0.5 + 10) = 70, which leaves 70 on the right too. The minimum of one
    // column is essential: with zero the inner loop would never advance i and the outer loop would
    // not end.
    const u32 columns = std::max(1u, static_cast<u32>(window_size.x / LayoutScale(320.0f)));
    const float start_x =
        std::floor((window_size.x - static_cast<float>(columns) * LayoutScale(320.0f)) * 0.5f + item_spacing * 0.5f);
    float y = LayoutScale(20.0f);

    ImGuiWindow* window = ImGui::GetCurrentWindow();
    for (size_t i = 0; i < s_save_states.slots.size();)
    {
      for (u32 column = 0; column < columns && i < s_save_states.slots.size(); column++, i++)
      {
        SaveStateListEntry& entry = s_save_states.slots[i];
        ImGui::SetCursorPos(ImVec2(start_x + static_cast<float>(column) * LayoutScale(320.0f), y));
        const ImGuiID id = window->GetID(static_cast<int>(i));
        const ImVec2 pos = ImGui::GetCursorScreenPos();
        const ImRect bb(pos, ImVec2(pos.x + item_width, pos.y + item_height));
        ImGui::ItemSize(bb.GetSize());
        // A card scrolled out of view is skipped after ItemSize has reserved its space, so the
        // scroll range still covers the whole list.
        if (!ImGui::ItemAdd(bb, id))
          continue;
        if (i == 0 && focus_first)
          ImGui::SetFocusID(id, window);

        bool hovered = false;
        bool held = false;
        const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, 0);
        if (hovered)
        {
          const ImU32 col = ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered);
          // Makes the focused card's border pulse. The factor 1.1 with the clamp holds it at full
          // strength around each peak: about 0.75 after one second, 1.0 after two, repeating
          // roughly every 4.2 seconds.
          const float t = std::min(std::abs(std::sin(ImGui::GetTime() * 0.75) * 1.1), 1.0);
          ImGui::PushStyleColor(ImGuiCol_Border, ImGui::GetColorU32(ImGuiCol_Border, static_cast<float>(t)));
          DrawMenuButtonFrame(bb.Min, bb.Max, col, true);
          ImGui::PopStyleColor();
        }

        GPUTexture* const preview =
            entry.preview_texture ? entry.preview_texture.get() : GetCachedTextureAsync("fullscreenui/no-save.png");
        if (preview)
        {
          const ImVec2 image_pos(bb.Min.x + style.FramePadding.x, bb.Min.y + style.FramePadding.y);
          const ImRect image_rect =
              CenterImage(ImRect(image_pos, ImVec2(image_pos.x + image_width, image_pos.y + image_height)),
                          ImVec2(static_cast<float>(preview->GetWidth()), static_cast<float>(preview->GetHeight())));
          ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(preview), image_rect.Min, image_rect.Max);
        }

        const ImVec2 title_pos(bb.Min.x + style.FramePadding.x,
                               bb.Min.y + style.FramePadding.y + image_height + LayoutScale(10.0f));
        const std::string title = GetEntryDisplayTitle(entry);
        const ImRect title_bb(title_pos, ImVec2(bb.Max.x - style.FramePadding.x, title_pos.y + g_large_font->FontSize));
        ImGui::PushFont(g_large_font);
        ImGui::RenderTextClipped(title_bb.Min, title_bb.Max, title.c_str(), nullptr, nullptr, ImVec2(0.0f, 0.0f),
                                 &title_bb);
        ImGui::PopFont();
        if (!entry.summary.empty())
        {
          const ImVec2 summary_pos(title_pos.x, title_bb.Max.y + LayoutScale(4.0f));
          const ImRect summary_bb(summary_pos, ImVec2(title_bb.Max.x, summary_pos.y + g_medium_font->FontSize));
          ImGui::PushFont(g_medium_font);
          ImGui::RenderTextClipped(summary_bb.Min, summary_bb.Max, entry.summary.c_str(), nullptr, nullptr,
                                   ImVec2(0.0f, 0.0f), &summary_bb);
          ImGui::PopFont();
        }

        if (pressed)
        {
          PostSaveStateCardAction(entry, is_loading);
          closed_by_action = true;
          break;
        }
        if (hovered && (ImGui::IsMouseClicked(ImGuiMouseButton_Right) || ImGui::IsKeyPressed(ImGuiKey_F1, false) ||
                        ImGui::IsKeyPressed(ImGuiKey_NavGamepadMenu, false)))
        {
          s_save_states.submenu_index = static_cast<s32>(i);
        }
      }
      // The break above skips the inner loop's i++, so without this test the outer loop would
      // begin a new row with the same card.
      if (closed_by_action)
        break;
      y += item_height + item_spacing;
    }
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();

  // The size test covers a stored index that the list no longer reaches. While this menu is up,
  // the cancel key belongs to it: the selector's own check sits in the else branch, so one press
  // closes the menu and the next closes the selector.
  if (!closed_by_action && s_save_states.submenu_index >= 0 &&
      static_cast<size_t>(s_save_states.submenu_index) < s_save_states.slots.size())
  {
    const size_t index = static_cast<size_t>(s_save_states.submenu_index);
    const std::string title = s_save_states.slots[index].title;
    ImGui::SetNextWindowSize(LayoutScale(600.0f, 0.0f));
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::OpenPopup(title.c_str());
    bool dialog_open = true;
    bool close_dialog = false;
    ImGui::PushFont(g_large_font);
    if (ImGui::BeginPopupModal(title.c_str(), &dialog_open,
                               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize))
    {
      BeginMenuButtons();
      SaveStateListEntry& entry = s_save_states.slots[index];
      if (MenuButtonWithoutSummary(
              fmt::format("\xef\x81\xbc {}", is_loading ? FSUI_STR("Load State") : FSUI_STR("Save State")).c_str()))
      {
        PostSaveStateCardAction(entry, is_loading);
        closed_by_action = true;
      }
      else if (!entry.path.empty() &&
               MenuButtonWithoutSummary(fmt::format("\xef\x99\x9d {}", FSUI_STR("Delete Save")).c_str()))
      {
        // Copied before the entry can be erased, as the toasts need the name. The entry reference
        // must not be used after the erase below.
        const std::string display_title = GetEntryDisplayTitle(entry);
        if (!FileSystem::FileExists(entry.path.c_str()))
        {
          ShowToast({}, fmt::format(fmt::runtime(FSUI_STR("{} does not exist.")), display_title));
        }
        else if (FileSystem::DeleteFile(entry.path.c_str()))
        {
          ShowToast({}, fmt::format(fmt::runtime(FSUI_STR("{} deleted.")), display_title));
          RecycleSaveStatePreview(std::move(entry.preview_texture));
          s_save_states.slots.erase(s_save_states.slots.begin() + static_cast<std::ptrdiff_t>(index));
          if (s_save_states.slots.empty())
          {
            // Nothing left to show; close after the frame as an action does.
            Host::RunOnCPUThread(
                []()
                {
                  CloseSaveStateSelector();
                  ReturnToMainWindow();
                });
            // Tells the rest of this function that a posted item will do the closing, so neither
            // the menu nor the selector is closed a second time here.
            closed_by_action = true;
          }
          else
          {
            close_dialog = true;
          }
        }
        else
        {
          ShowToast({}, fmt::format(fmt::runtime(FSUI_STR("Failed to delete {}.")), display_title));
          close_dialog = true;
        }
      }
      else if (MenuButtonWithoutSummary(fmt::format("\xef\x90\x90 {}", FSUI_STR("Close Menu")).c_str()) ||
               WantsToCloseMenu())
      {
        close_dialog = true;
      }
      EndMenuButtons();
      ImGui::EndPopup();
    }
    else
    {
      close_dialog = true;
    }
    ImGui::PopFont();
    if (!dialog_open)
      close_dialog = true;
    if (close_dialog && !closed_by_action)
    {
      // Forgetting the index stops the popup from being opened again next frame, and the queued
      // reset gives the focus back to the cards.
      s_save_states.submenu_index = -1;
      QueueResetFocus(FocusResetType::WindowChanged);
    }
  }
  else if (!closed_by_action && WantsToCloseMenu())
  {
    close_selector = true;
  }

  ImGui::EndPopup();

  if (!is_open)
    close_selector = true;
  // Cancelling closes at once, which is possible here because the card loop has finished and
  // nothing below reads the list. It returns to the previous window, whereas a completed action
  // goes to the main one.
  if (close_selector && !closed_by_action)
  {
    CloseSaveStateSelector();
    ReturnToPreviousWindow();
    return;
  }

  const bool gamepad = IsGamepadInputSource();
  const FooterItem items[] = {
      {gamepad ? "\u2284" : "\u23F5\u23F7\u23F4\u23F6", FSUI_VSTR("Select State")},
      {gamepad ? "\u21D1" : "\u2460", FSUI_VSTR("Delete State")},
      {gamepad ? "\u21D3" : "\u242E", FSUI_VSTR("Load State")},
      {gamepad ? "\u21D2" : "\u242F", FSUI_VSTR("Cancel")},
  };
  SetFullscreenFooterText(items);
}

void FullscreenUI::DrawResumeStatePrompt()
{
  using namespace ImGuiFullscreen;
  // Guards the front() call below, which needs at least one entry.
  if (s_save_states.slots.empty())
  {
    CloseSaveStateSelector();
    return;
  }

  const char* title = FSUI_CSTR("Load Resume State");
  ImGui::SetNextWindowSize(LayoutScale(800.0f, 602.0f));
  ImGui::SetNextWindowPos(ImVec2(ImGui::GetIO().DisplaySize.x * 0.5f, ImGui::GetIO().DisplaySize.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::OpenPopup(title);

  bool is_open = true;
  bool close = false;
  ImGui::PushFont(g_large_font);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(20.0f, 20.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(10.0f));
  if (ImGui::BeginPopupModal(title, &is_open, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize))
  {
    const SaveStateListEntry& entry = s_save_states.slots.front();
    SmallString time;
    TimeToPrintableString(time, entry.timestamp);
    // The translated text is the printf format, so a translation has to keep exactly one %s for
    // the time.
    ImGui::TextWrapped(FSUI_CSTR("A resume save state created at %s was found.\n\nDo you want to load this save and "
                                 "continue?"),
                       time.c_str());

    GPUTexture* const image = entry.preview_texture ? entry.preview_texture.get() : GetPlaceholderTexture().get();
    if (image)
    {
      const float image_height = LayoutScale(250.0f);
      // Fixed height, with the width following the texture's shape: a 640x480 preview is drawn
      // about 333 by 250 units. The minimum of 1 avoids a division by zero.
      const float image_width =
          image_height * static_cast<float>(image->GetWidth()) / static_cast<float>(std::max(1u, image->GetHeight()));
      ImGui::SetCursorPos(
          ImVec2((ImGui::GetWindowWidth() - image_width) * 0.5f, ImGui::GetCursorPosY() + LayoutScale(20.0f)));
      ImGui::Image(reinterpret_cast<ImTextureID>(image), ImVec2(image_width, image_height));
    }
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + LayoutScale(40.0f));

    BeginMenuButtons();
    const std::string game_path = s_save_states.game_path;
    const std::string state_path = entry.path;
    if (MenuButtonWithoutSummary(fmt::format("\xef\x81\x8b {}", FSUI_STR("Load State")).c_str()))
    {
      DoStartPath(game_path, state_path, std::nullopt);
      close = true;
    }
    else if (MenuButtonWithoutSummary(fmt::format("\xef\x83\xab {}", FSUI_STR("Clean Boot")).c_str()))
    {
      DoStartPath(game_path, {}, std::nullopt);
      close = true;
    }
    else if (MenuButtonWithoutSummary(fmt::format("\xef\x99\x9d {}", FSUI_STR("Delete State")).c_str()))
    {
      // The game starts clean only once the file is really gone. If deletion fails the prompt
      // stays open, so the user can still load the state or cancel.
      if (FileSystem::DeleteFile(state_path.c_str()))
      {
        DoStartPath(game_path, {}, std::nullopt);
        close = true;
      }
      else
      {
        ShowToast({}, FSUI_STR("Failed to delete save state."));
      }
    }
    else if (MenuButtonWithoutSummary(fmt::format("\xef\x90\x90 {}", FSUI_STR("Cancel")).c_str()) || WantsToCloseMenu())
    {
      close = true;
    }
    EndMenuButtons();
    ImGui::EndPopup();
  }
  else
  {
    close = true;
  }
  ImGui::PopStyleVar(2);
  ImGui::PopFont();

  // DoStartPath took its own copies of the paths, so clearing the list here does not affect a boot
  // already queued. With open reset, the popup is not requested again next frame.
  if (!is_open || close)
    CloseSaveStateSelector();
  else
    SetStandardSelectionFooterText(false);
}
