// The game list window (a grid of covers, or a list with a details panel) and its settings window.

#define IMGUI_DEFINE_MATH_OPERATORS

#include "common/log.h"
#include "common/path.h"
#include "common/settings_interface.h"
#include "common/small_string.h"
#include "common/string_util.h"

#include "util/gpu_device/gpu_texture.h"
#include "util/imgui/imgui_fullscreen.h"
#include "util/translation.h"

#include "core/system/emu_folders.h"
#include "core/system/game_database.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui_private.h"
#include "core/ui/game_card.h"
#include "core/ui/game_list.h"
#include "core/ui/rewind_timeline.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

LOG_CHANNEL(FullscreenUI);

#define FSUI_STR(str) Host::TranslateToString("FullscreenUI", str)
#define FSUI_CSTR(str) Host::TranslateToCString("FullscreenUI", str)
#define FSUI_VSTR(str) Host::TranslateToStringView("FullscreenUI", str)

// Text wrapped at the window's edge.
static void WrappedText(const char* text)
{
  // ImGui takes a wrap position of 0 as the end of the window's content region. The position is a
  // stack, so the push needs its pop.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
}

namespace FullscreenUI
{
namespace
{
// What the window keeps between frames. The sorted entries are pointers into the game list and not
// copies: use them under the list's lock, after PopulateGameListEntryList has compared the
// generation.
struct GameListState
{
  GameListView view = GameListView::Grid;
  std::vector<const GameList::Entry*> sorted_entries;

  // What the sorted list was built from; it is built again only when one of these changes.
  bool sorted_valid = false;
  u64 sorted_generation = 0;
  s32 sorted_type = 0;
  bool sorted_reverse = false;
  bool sorted_merge = false;
  // Each directory with whether its subdirectories are scanned. This mirrors two lists in the
  // settings, so code that changes those has to fill it again.
  std::vector<std::pair<std::string, bool>> directories_cache;
};
} // namespace

static GameListState s_game_list;

// Indexed by the value of GameListView, which is also what the "Default View" setting stores, so
// the order has to follow the enum.
static constexpr const char* s_view_titles[] = {"Game Grid", "Game List"};
// The position is the number saved as FullscreenUIGameSort and the case label in
// CompareGameListKey: "Last Played" is 5 in both. Inserting or moving a name changes what saved
// settings mean.
static constexpr const char* s_sort_types[] = {"Type",        "Serial",      "Title",     "File Title",
                                               "Time Played", "Last Played", "File Size", "Uncompressed Size"};

// In layout units, before scaling. The width is that of a whole cell and includes the spacing, so
// the item drawn in it is 256 - 20 = 236 wide.
static constexpr float GRID_ITEM_WIDTH = 256.0f;
static constexpr float GRID_ITEM_SPACING = 20.0f;
static constexpr float GRID_TITLE_SPACING = 10.0f;
// A first limit, in bytes and not in characters; FitGridTitle shortens further by measured width.
static constexpr size_t GRID_TITLE_MAX_BYTES = 31;

static float GetHeadingHeight();
static void DrawGameListHeading(const char* title, bool show_view_buttons, bool back_to_game_list);
static void DrawGameList();
static void DrawGameGrid();
static void DrawGameListDetails(const GameList::Entry* entry);
static bool IsAnyListDialogOpen();
static void SetGameListFooter();
static void GameListFolderMenu(const std::string& path, bool recursive);
} // namespace FullscreenUI

// May return null, so each caller needs something else to draw. The first lookup of a path can
// also queue a cover download, which is why callers ask for entries in view and not for the whole
// list.
GPUTexture* FullscreenUI::GetEntryCoverTexture(const GameList::Entry* entry)
{
  return GetGameListCoverArt(entry);
}

// Fits the cover into the box from min to max and centres it there. Without a cover a drawn card
// fills the whole box, so a grid cell is never left blank.
void FullscreenUI::DrawEntryCover(const GameList::Entry* entry, ImDrawList* draw_list, const ImVec2& min,
                                  const ImVec2& max)
{
  if (GPUTexture* cover = GetEntryCoverTexture(entry))
  {
    const ImRect rect = ImGuiFullscreen::CenterImage(
        ImRect(min, max), ImVec2(static_cast<float>(cover->GetWidth()), static_cast<float>(cover->GetHeight())));
    draw_list->AddImage(reinterpret_cast<ImTextureID>(cover), rect.Min, rect.Max);
    return;
  }

  GameCard::Draw(draw_list, ImRect(min, max), entry, ImGuiFullscreen::LayoutScale(8.0f));
}

// Stands in for a missing cover in the list rows and the details panel, where the grid draws a
// card instead. Discs and disc sets share the default case.
GPUTexture* FullscreenUI::GetEntryTypePlaceholder(GameList::EntryType type)
{
  switch (type)
  {
  case GameList::EntryType::PSExe:
    return GetFallbackTexture(FallbackTexture::Exe);
  case GameList::EntryType::Playlist:
    return GetFallbackTexture(FallbackTexture::Playlist);
  case GameList::EntryType::PSF:
    return GetFallbackTexture(FallbackTexture::PSF);
  default:
    return GetFallbackTexture(FallbackTexture::Disc);
  }
}

// Compares by one key in its normal direction and returns -1, 0 or 1, or for file titles a value
// whose sign counts. Reversal and ties are left to GameListEntryLess. A number from the settings
// that matches no case sorts by title.
int FullscreenUI::CompareGameListKey(const GameList::Entry* lhs, const GameList::Entry* rhs, s32 sort_type)
{
  // Uses < alone and no subtraction, so unsigned or very large values cannot wrap round to the
  // wrong sign.
  const auto three_way = [](auto a, auto b) { return (a < b) ? -1 : ((b < a) ? 1 : 0); };

  switch (sort_type)
  {
  case 0: // Type; a disc set sorts with the discs.
  {
    // With both kinds mapped to one value they tie here, and the title then mixes sets and single
    // discs into one run.
    const auto type_value = [](GameList::EntryType type)
    { return static_cast<u32>(type == GameList::EntryType::DiscSet ? GameList::EntryType::Disc : type); };
    return three_way(type_value(lhs->type), type_value(rhs->type));
  }
  case 1: // Serial
    // The string comparison may return any number; this reduces it to its sign. It goes by bytes,
    // so case counts here, unlike for titles.
    return three_way(lhs->serial.compare(rhs->serial), 0);
  case 3: // File Title, over the whole of both names: a prefix is not an equal.
    return StringUtil::CompareNoCase(Path::GetFileTitle(lhs->path), Path::GetFileTitle(rhs->path));
  case 4: // Time Played
    return three_way(lhs->total_played_time, rhs->total_played_time);
  case 5: // Last Played, most recent first
    // The operands are swapped: for times 200 and 100 this compares 100 with 200 and gives -1, so
    // the entry played at 200 comes first. Reversing the sort puts the oldest first.
    return three_way(rhs->last_played_time, lhs->last_played_time);
  case 6: // File Size; unknown (negative) first
    return three_way(lhs->file_size, rhs->file_size);
  case 7: // Uncompressed Size
    return three_way(lhs->uncompressed_size, rhs->uncompressed_size);
  case 2: // Title
  default:
    return three_way(strcasecmp(lhs->title.c_str(), rhs->title.c_str()), 0);
  }
}

// The strict order that std::sort requires: entries equal in key and title are less in neither
// direction. Reversal therefore swaps < for > and does not negate the result, which would make two
// equal entries each less than the other and break the sort.
bool FullscreenUI::GameListEntryLess(const GameList::Entry* lhs, const GameList::Entry* rhs, s32 sort_type,
                                     bool reverse)
{
  const int key = CompareGameListKey(lhs, rhs, sort_type);
  if (key != 0)
    return reverse ? (key > 0) : (key < 0);

  // Ties fall back to the title, in the reversed direction too: sorted by type, the discs "Alpha"
  // and "Beta" show in that order, and reversed as "Beta", "Alpha". Entries with the same title as
  // well have no fixed order, as std::sort is not stable.
  const int title = strcasecmp(lhs->title.c_str(), rhs->title.c_str());
  return reverse ? (title > 0) : (title < 0);
}

// Refreshes the sorted pointers when the list or a sort setting has changed, and returns early
// otherwise, so it can be called for each frame. The caller holds the game list lock, because
// entries are read by index and their addresses kept.
void FullscreenUI::PopulateGameListEntryList()
{
  const s32 sort_type = Host::GetBaseIntSettingValue("Main", "FullscreenUIGameSort", 0);
  const bool reverse = Host::GetBaseBoolSettingValue("Main", "FullscreenUIGameSortReverse", false);
  const bool merge = Host::GetBaseBoolSettingValue("Main", "FullscreenUIMergeDiscSets", true);
  // More than a saving: after the list has changed, the stored pointers may no longer belong to
  // live entries, and this comparison is what gets them replaced before they are drawn.
  const u64 generation = GameList::GetEntryListGeneration();
  if (s_game_list.sorted_valid && s_game_list.sorted_generation == generation && s_game_list.sorted_type == sort_type &&
      s_game_list.sorted_reverse == reverse && s_game_list.sorted_merge == merge)
  {
    return;
  }

  s_game_list.sorted_valid = true;
  s_game_list.sorted_generation = generation;
  s_game_list.sorted_type = sort_type;
  s_game_list.sorted_reverse = reverse;
  s_game_list.sorted_merge = merge;

  const u32 count = GameList::GetEntryCount();
  s_game_list.sorted_entries.clear();
  s_game_list.sorted_entries.reserve(count);
  for (u32 i = 0; i < count; i++)
  {
    const GameList::Entry* entry = GameList::GetEntryByIndex(i);
    // Merging decides which entries are listed, so a change of that setting needs a rebuild and
    // not just a new sort. The count reserved above is an upper limit.
    if (GameList::IsEntryListed(entry, merge))
      s_game_list.sorted_entries.push_back(entry);
  }

  std::sort(s_game_list.sorted_entries.begin(), s_game_list.sorted_entries.end(),
            [sort_type, reverse](const GameList::Entry* lhs, const GameList::Entry* rhs)
            { return GameListEntryLess(lhs, rhs, sort_type, reverse); });
}

// Hands out the stored list without refreshing it. The pointers in it are good under the same
// conditions as in DrawGameListWindow: lock held, list populated.
const std::vector<const GameList::Entry*>& FullscreenUI::GetGameListSortedEntries()
{
  return s_game_list.sorted_entries;
}

// Reads the settings layer it is given and takes no lock itself; the callers here hold the
// settings lock. Plain directories come first and recursive ones after them, which is also the
// order in the settings window.
void FullscreenUI::PopulateGameListDirectoryCache(SettingsInterface* si)
{
  s_game_list.directories_cache.clear();
  for (std::string& dir : si->GetStringList("GameList", "Paths"))
    s_game_list.directories_cache.emplace_back(std::move(dir), false);
  for (std::string& dir : si->GetStringList("GameList", "RecursivePaths"))
    s_game_list.directories_cache.emplace_back(std::move(dir), true);
}

const std::vector<std::pair<std::string, bool>>& FullscreenUI::GetGameListDirectoryCache()
{
  return s_game_list.directories_cache;
}

FullscreenUI::GameListView FullscreenUI::GetGameListView()
{
  return s_game_list.view;
}

void FullscreenUI::SwitchToGameList()
{
  SetCurrentMainWindow(MainWindowKind::GameList);
  // Any stored value other than that of the list view gives the grid, so the view stays a usable
  // index for s_view_titles. The view buttons and keys change the field and not the setting: a
  // view chosen there lasts until this function runs again.
  s_game_list.view =
      (Host::GetBaseIntSettingValue("Main", "DefaultFullscreenUIGameView", 0) == static_cast<s32>(GameListView::List))
          ? GameListView::List
          : GameListView::Grid;
  {
    const auto lock = Host::GetSettingsLock();
    PopulateGameListDirectoryCache(Host::Internal::GetBaseSettingsLayer());
  }
  // Picked up through ResetFocusHere by the function that draws the view, which then gives the
  // focus to its first visible item.
  ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
}

// Splits the window into cells of equal width and centres the block of columns by moving its left
// edge.
FullscreenUI::GameGridLayout FullscreenUI::GetGameGridLayout(float window_width)
{
  GameGridLayout layout;
  layout.item_width = ImGuiFullscreen::LayoutScale(GRID_ITEM_WIDTH);
  // A window narrower than one item still shows one column.
  layout.columns = std::max(1, static_cast<int>(std::floor(window_width / layout.item_width)));
  // At a scale of 1, a width of 1200 holds floor(1200 / 256) = 4 columns; 1200 - 1024 = 176 is
  // left over and the grid starts at 88. A width of 200 gets one column and would start at -28,
  // which the limit turns into 0.
  layout.start_x = std::max(0.0f, (window_width - static_cast<float>(layout.columns) * layout.item_width) * 0.5f);
  return layout;
}

// Returns the title itself when it is short enough, and otherwise a view of the buffer, which must
// then live as long as the result. FitGridTitle tells the two cases apart by the data pointer.
std::string_view FullscreenUI::GetGridTitle(std::string_view title, SmallStringBase& buffer)
{
  if (title.size() <= GRID_TITLE_MAX_BYTES)
    return title;

  // Never cut inside a character: back up to the first byte of the one that crosses the limit.
  size_t length = GRID_TITLE_MAX_BYTES;
  // UTF-8 continuation bytes have the form 10xxxxxx. If a two-byte character fills bytes 30 and
  // 31, title[31] is a continuation byte, so the length drops to 30 and the whole character goes.
  // Index 31 exists, as the title has at least 32 bytes here.
  while (length > 0 && (static_cast<u8>(title[length]) & 0xC0u) == 0x80u)
    length--;

  buffer.assign(title.substr(0, length));
  buffer.append("...");
  return buffer.view();
}

// Takes whole characters off the end until the text and its dots fit the width. When no character
// fits, "..." is returned even if that is too wide, and the caller's clipping cuts it. Like
// GetGridTitle it may return a view of the buffer, so the text has to be drawn before the buffer
// is used for the next title.
std::string_view FullscreenUI::FitGridTitle(std::string_view title, float max_width, SmallStringBase& buffer)
{
  // Measures with the font that is current, so the caller must push the font it draws with before
  // calling.
  const auto width = [](std::string_view text)
  { return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x; };
  const std::string_view shown = GetGridTitle(title, buffer);
  if (width(shown) <= max_width)
    return shown;

  // What is kept of the title itself, never of the buffer, which is rebuilt below.
  std::string_view kept = title.substr(0, (shown.data() == title.data()) ? title.size() : (shown.size() - 3));
  while (!kept.empty())
  {
    // Each round drops one byte, then the rest of that character, then any spaces before the dots:
    // "AB CD" becomes "AB C..." and next "AB...", not "AB ...". At least one byte goes each time,
    // so the loop ends.
    size_t length = kept.size() - 1;
    while (length > 0 && (static_cast<u8>(kept[length]) & 0xC0u) == 0x80u)
      length--;
    while (length > 0 && kept[length - 1] == ' ')
      length--;
    kept = kept.substr(0, length);
    buffer.assign(kept);
    buffer.append("...");
    if (width(buffer.view()) <= max_width)
      break;
  }
  return buffer.view();
}

// A negative size means unknown. The factor 0x1.0p-20 is 1 / 1048576, so 734003200 bytes read as
// "700.00 MB".
TinyString FullscreenUI::FormatGameListFileSize(s64 file_size)
{
  TinyString ret;
  if (file_size < 0)
    ret.assign(FSUI_VSTR("Unknown File Size"));
  else
    ret.sprintf(FSUI_CSTR("File Size: %.2f MB"), static_cast<double>(static_cast<float>(file_size) * 0x1.0p-20f));
  return ret;
}

// The 26 units of the buttons, 10 of padding above and below, and 2 more make 48 layout units. The
// heading takes this as its height and the windows below as their top edge, so the two meet; the
// numbers have to agree with the nav bar calls in DrawGameListHeading.
float FullscreenUI::GetHeadingHeight()
{
  using ImGuiFullscreen::LayoutScale;
  return LayoutScale(26.0f) + 2.0f * LayoutScale(10.0f) + LayoutScale(2.0f);
}

void FullscreenUI::DrawGameListHeading(const char* title, bool show_view_buttons, bool back_to_game_list)
{
  const ImGuiIO& io = ImGui::GetIO();
  ImVec4 background = ImGuiFullscreen::UIPrimaryColor;
  // Over a running game the bar lets a little of the picture through.
  background.w *= System::IsValid() ? 0.9f : 1.0f;
  if (ImGuiFullscreen::BeginFullscreenWindow(ImVec2(0.0f, 0.0f), ImVec2(io.DisplaySize.x, GetHeadingHeight()),
                                             "gamelist_view", background))
  {
    ImGuiFullscreen::BeginNavBar(15.0f, 10.0f);

    if (ImGuiFullscreen::NavButton("\uF04A", true, true))
    {
      // From the settings window, back leads to the game list, whose view was kept; from the list
      // itself it leaves for the window before.
      if (back_to_game_list)
      {
        SetCurrentMainWindow(MainWindowKind::GameList);
        ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
      }
      else
      {
        ReturnToPreviousWindow();
      }
    }

    ImGuiFullscreen::NavTitle(title);

    if (show_view_buttons)
    {
      // Moves the cursor so that the buttons end at the right edge. The count and the sizes have
      // to match the NavButton calls that follow.
      ImGuiFullscreen::RightAlignNavButtons(2, 25.0f, 26.0f);
      if (ImGuiFullscreen::NavButton("\uF84C", s_game_list.view == GameListView::Grid, true, 25.0f, 26.0f))
        s_game_list.view = GameListView::Grid;
      if (ImGuiFullscreen::NavButton("\uF03A", s_game_list.view == GameListView::List, true, 25.0f, 26.0f))
        s_game_list.view = GameListView::List;
    }

    ImGuiFullscreen::EndNavBar();
  }
  // Called whether or not the window was begun with true, as ImGui's Begin and End have to pair
  // up.
  ImGuiFullscreen::EndFullscreenWindow();
}

// While one of these is open, a press of the back button is meant for it, and DrawGameList must
// not leave the window as well.
bool FullscreenUI::IsAnyListDialogOpen()
{
  return IsSaveStateSelectorOpen() || RewindTimeline::IsOpen() || IsAboutWindowOpen() || IsInputBindingActive() ||
         ImGuiFullscreen::IsChoiceDialogOpen() || ImGuiFullscreen::IsFileSelectorOpen();
}

// Draws one frame of the window. The list lock is held from the sorting to the last use of an
// entry, since the rows work with stored pointers that a rescan on another thread could pull away.
void FullscreenUI::DrawGameListWindow()
{
  {
    auto lock = GameList::GetLock();
    PopulateGameListEntryList();

    DrawGameListHeading(FSUI_CSTR(s_view_titles[static_cast<size_t>(s_game_list.view)]), true, false);

    // Handled between the heading and the content: a view switched by key shows in the content at
    // once and in the title from the next frame. Opening the settings still draws the list in this
    // frame.
    if (ImGui::IsKeyPressed(ImGuiKey_GamepadFaceLeft, false) || ImGui::IsKeyPressed(ImGuiKey_F1, false))
    {
      s_game_list.view = (s_game_list.view == GameListView::Grid) ? GameListView::List : GameListView::Grid;
    }
    else if (ImGui::IsKeyPressed(ImGuiKey_GamepadStart, false) || ImGui::IsKeyPressed(ImGuiKey_F2, true))
    {
      SetCurrentMainWindow(MainWindowKind::GameListSettings);
      ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
    }

    if (s_game_list.view == GameListView::Grid)
      DrawGameGrid();
    else
      DrawGameList();
  }

  SetGameListFooter();
}

void FullscreenUI::SetGameListFooter()
{
  // Looked up again for each frame, so the symbols follow when the player changes between gamepad
  // and keyboard. Both symbol sets share one list of actions, which has to agree with the keys
  // tested in the drawing functions.
  const bool gamepad = ImGuiFullscreen::IsGamepadInputSource();
  const ImGuiFullscreen::FooterItem items[] = {
      {gamepad ? "\u2284" : "\u23F5\u23F7\u23F4\u23F6", FSUI_VSTR("Select Game")},
      {gamepad ? "\u21D0" : "\u2460", FSUI_VSTR("Change View")},
      {gamepad ? "\u21FB" : "\u2461", FSUI_VSTR("Settings")},
      {gamepad ? "\u21D1" : "\u2462", FSUI_VSTR("Launch Options")},
      {gamepad ? "\u21D3" : "\u242E", FSUI_VSTR("Start Game")},
      {gamepad ? "\u21D2" : "\u242F", FSUI_VSTR("Back")},
  };
  ImGuiFullscreen::SetFullscreenFooterText(items);
}

// Draws the rows on the left and the details of the hovered row on the right. The rows go first
// because they find the entry that the panel shows. That choice is not kept between frames: with
// no row hovered, the panel gets null.
void FullscreenUI::DrawGameList()
{
  using ImGuiFullscreen::LayoutScale;

  const GameList::Entry* selected_entry = nullptr;

  if (!ImGuiFullscreen::BeginFullscreenColumns(nullptr, GetHeadingHeight(), true, true))
  {
    ImGuiFullscreen::EndFullscreenColumns();
    return;
  }

  if (!IsAnyListDialogOpen() && ImGuiFullscreen::WantsToCloseMenu())
    ReturnToPreviousWindow();

  // The rows end 530 layout units before the right edge, where the panel begins; both calls have
  // to use the same number.
  if (ImGuiFullscreen::BeginFullscreenColumnWindow(0.0f, -530.0f, "game_list_entries"))
  {
    const ImVec2 image_size = LayoutScale(50.0f, 50.0f);
    bool focus_first = ImGuiFullscreen::ResetFocusHere();

    ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

    // Only the rows in view are laid out; the clipper keeps the others' room and follows the navigation.
    SmallString summary;
    // Set once an entry has been activated or its options asked for. It ends both loops, so one
    // frame acts on one entry at most; the clipper still gets its End call afterwards.
    bool stop = false;
    ImGuiListClipper clipper;
    // With no row height given, the clipper measures the first row it steps through, so all rows
    // need to be equally high.
    clipper.Begin(static_cast<int>(s_game_list.sorted_entries.size()));
    while (!stop && clipper.Step())
    {
      for (int index = clipper.DisplayStart; index < clipper.DisplayEnd; index++)
      {
        const GameList::Entry* entry = s_game_list.sorted_entries[static_cast<size_t>(index)];
        ImRect bb;
        bool visible, hovered;
        // The path serves as the widget ID, because titles can repeat within the list.
        const bool pressed =
            ImGuiFullscreen::MenuButtonFrame(entry->path.c_str(), true, 50.0f, &visible, &hovered, &bb.Min, &bb.Max);
        // GetItemID refers to the widget submitted last, so this has to follow the row's frame
        // directly. Clearing the flag keeps later rows from taking the focus over.
        if (focus_first && visible)
        {
          ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
          focus_first = false;
        }
        // The frame has been submitted by now, so the row keeps its place, but no cover is looked
        // up or fetched for it.
        if (!visible)
          continue;

        GPUTexture* cover = GetEntryCoverTexture(entry);
        if (!cover)
          cover = GetEntryTypePlaceholder(entry->type);
        if (cover)
        {
          const ImRect image_rect = ImGuiFullscreen::CenterImage(
              ImRect(bb.Min, bb.Min + image_size),
              ImVec2(static_cast<float>(cover->GetWidth()), static_cast<float>(cover->GetHeight())));
          ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(cover), image_rect.Min, image_rect.Max,
                                               ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), IM_COL32(255, 255, 255, 255));
        }

        const float text_start_x = bb.Min.x + image_size.x + LayoutScale(15.0f);
        // The title line is as high as the large font plus 4 units, and the summary gets the rest
        // of the row. Each is clipped to its own box, so a long name cannot run out of the row.
        const ImRect title_bb(ImVec2(text_start_x, bb.Min.y),
                              ImVec2(bb.Max.x, bb.Min.y + ImGuiFullscreen::g_large_font->FontSize + LayoutScale(4.0f)));
        const ImRect summary_bb(ImVec2(text_start_x, title_bb.Max.y), bb.Max);

        ImGui::PushFont(ImGuiFullscreen::g_large_font);
        ImGui::RenderTextClipped(title_bb.Min, title_bb.Max, entry->title.c_str(),
                                 entry->title.c_str() + entry->title.size(), nullptr, ImVec2(0.0f, 0.0f), &title_bb);
        ImGui::PopFont();

        // Without a serial its dash is left out too, so the line begins with the region and not
        // with an empty field.
        if (!entry->serial.empty())
          summary.format("{} - {} - ", entry->serial, Settings::GetDiscRegionDisplayName(entry->region));
        else
          summary.format("{} - ", Settings::GetDiscRegionDisplayName(entry->region));
        summary.append(Path::GetFileName(entry->path));

        if (!summary.empty())
        {
          ImGui::PushFont(ImGuiFullscreen::g_medium_font);
          ImGui::RenderTextClipped(summary_bb.Min, summary_bb.Max, summary.c_str(), summary.end(), nullptr,
                                   ImVec2(0.0f, 0.0f), &summary_bb);
          ImGui::PopFont();
        }

        if (pressed)
        {
          HandleGameListActivate(entry);
          stop = true;
          break;
        }

        if (hovered)
          selected_entry = entry;

        // The two keys are not tied to a row, hence the test for a selected entry: they act on the
        // row found hovered in this pass, whereas the right click belongs to the row just drawn.
        if (selected_entry &&
            (ImGui::IsItemClicked(ImGuiMouseButton_Right) || ImGui::IsKeyPressed(ImGuiKey_GamepadFaceUp, false) ||
             ImGui::IsKeyPressed(ImGuiKey_F3, false)))
        {
          HandleGameListOptions(selected_entry);
          stop = true;
          break;
        }
      }
    }
    clipper.End();

    ImGuiFullscreen::EndMenuButtons();
  }
  ImGuiFullscreen::EndFullscreenColumnWindow();

  if (ImGuiFullscreen::BeginFullscreenColumnWindow(-530.0f, 0.0f, "game_list_info",
                                                   ImGuiFullscreen::UIPrimaryDarkColor))
  {
    DrawGameListDetails(selected_entry);
  }
  ImGuiFullscreen::EndFullscreenColumnWindow();

  ImGuiFullscreen::EndFullscreenColumns();
}

// Puts together the panel's texts without drawing anything. The translated ones are printf
// formats, so a translation has to keep the same specifiers in the same order as the arguments.
FullscreenUI::GameListDetails FullscreenUI::GetGameListDetails(const GameList::Entry* entry)
{
  // Copies the result into a string of its own, since the buffer ends with the lambda.
  const auto printf_text = [](const char* format, auto... args)
  {
    SmallString text;
    text.sprintf(format, args...);
    return std::string(text.view());
  };

  GameListDetails details;
  details.title = entry->title;
  details.developer = entry->developer;
  details.serial = entry->serial;
  // The image is found by the region's name, while the text beside it uses the display name.
  // Renaming a region therefore means renaming its image.
  details.region_flag = fmt::format("fullscreenui/{}.png", Settings::GetDiscRegionName(entry->region));
  details.region = printf_text(" (%s)", Settings::GetDiscRegionDisplayName(entry->region));
  details.genre = printf_text(FSUI_CSTR("Genre: %s"), entry->genre.c_str());

  char release_date[64];
  entry->GetReleaseDateString(release_date, sizeof(release_date));
  details.release_date = printf_text(FSUI_CSTR("Release Date: %s"), release_date);

  details.compatibility =
      printf_text(" (%s)", GameDatabase::GetCompatibilityRatingDisplayName(
                               static_cast<GameDatabase::CompatibilityRating>(entry->compatibility)));
  // The temporary behind c_str() lives until the end of the full expression, and printf_text has
  // copied its text by then.
  details.time_played =
      printf_text(FSUI_CSTR("Time Played: %s"), GameList::FormatTimespan(entry->total_played_time).c_str());
  details.last_played =
      printf_text(FSUI_CSTR("Last Played: %s"), GameList::FormatTimestamp(entry->last_played_time).c_str());
  details.file_size = std::string(FormatGameListFileSize(entry->file_size).view());
  details.uncompressed_size =
      printf_text(FSUI_CSTR("Uncompressed Size: %.2f MB"),
                  static_cast<double>(static_cast<float>(entry->uncompressed_size) * 0x1.0p-20f));
  return details;
}

// Draws the panel at fixed positions: the cover at the top, the texts from 400 units down. The
// entry is null when no row is hovered, and then a disc picture and a single line take their
// place.
void FullscreenUI::DrawGameListDetails(const GameList::Entry* entry)
{
  using ImGuiFullscreen::LayoutScale;

  const float column_width = ImGui::GetWindowWidth();
  const ImVec2 cover_size = LayoutScale(350.0f, 350.0f);

  GPUTexture* cover = entry ? GetEntryCoverTexture(entry) : nullptr;
  if (!cover)
    cover = entry ? GetEntryTypePlaceholder(entry->type) : GetFallbackTexture(FallbackTexture::Disc);
  if (cover)
  {
    // The box has its corner at 0, so the result is an offset within it. The 90 units added below
    // centre the 350-unit box in the 530-unit panel: (530 - 350) / 2.
    const ImRect image_rect = ImGuiFullscreen::CenterImage(
        cover_size, ImVec2(static_cast<float>(cover->GetWidth()), static_cast<float>(cover->GetHeight())));
    ImGui::SetCursorPos(ImVec2(LayoutScale(90.0f) + image_rect.Min.x, image_rect.Min.y));
    ImGui::Image(reinterpret_cast<ImTextureID>(cover), image_rect.GetSize());
  }

  const auto centred_text = [column_width](const char* text, ImFont* font)
  {
    ImGui::PushFont(font);
    // Measured with the column as wrap limit, because WrappedText wraps as well. Measured on one
    // line, a long title would come out wider than the column and start at a negative position.
    const float width = ImGui::CalcTextSize(text, nullptr, false, column_width).x;
    ImGui::SetCursorPosX((column_width - width) * 0.5f);
    WrappedText(text);
    ImGui::PopFont();
  };

  // This colour, the style variable and the group are undone in reverse order at the end, which
  // both branches below reach; an early return in between would leave them pushed.
  ImGuiFullscreen::PushPrimaryColor();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, LayoutScale(0.0f, 10.0f));
  ImGui::SetCursorPos(LayoutScale(50.0f, 400.0f));
  ImGui::BeginGroup();

  if (entry)
  {
    const GameListDetails details = GetGameListDetails(entry);
    centred_text(details.title.c_str(), ImGuiFullscreen::g_large_font);

    // Meant for the lines drawn without centred_text, which pushes a font of its own on top of
    // this one.
    ImGui::PushFont(ImGuiFullscreen::g_medium_font);
    if (!details.developer.empty())
      centred_text(details.developer.c_str(), ImGuiFullscreen::g_medium_font);
    centred_text(details.serial.c_str(), ImGuiFullscreen::g_medium_font);
    ImGui::Dummy(ImVec2(0.0f, 15.0f));

    ImGui::TextUnformatted(FSUI_CSTR("Region: "));
    ImGui::SameLine();
    ImGui::Image(reinterpret_cast<ImTextureID>(ImGuiFullscreen::GetCachedTextureAsync(details.region_flag)),
                 LayoutScale(23.0f, 16.0f));
    ImGui::SameLine();
    WrappedText(details.region.c_str());

    WrappedText(details.genre.c_str());
    WrappedText(details.release_date.c_str());

    ImGui::TextUnformatted(FSUI_CSTR("Compatibility: "));
    ImGui::SameLine();
    // No stars are asked for at rating 0. For the others a null texture just leaves them out, and
    // the rating still shows as text.
    if (entry->compatibility != 0)
    {
      if (GPUTexture* stars = GetCompatibilityTexture(entry->compatibility))
      {
        ImGui::Image(reinterpret_cast<ImTextureID>(stars), LayoutScale(64.0f, 16.0f));
        ImGui::SameLine();
      }
    }
    ImGui::TextUnformatted(details.compatibility.c_str());

    WrappedText(details.time_played.c_str());
    WrappedText(details.last_played.c_str());
    WrappedText(details.file_size.c_str());
    WrappedText(details.uncompressed_size.c_str());
    ImGui::PopFont();
  }
  else
  {
    centred_text(FSUI_CSTR("No Game Selected"), ImGuiFullscreen::g_large_font);
  }

  ImGui::EndGroup();
  ImGui::PopStyleVar();
  ImGuiFullscreen::PopPrimaryColor();
}

// Draws the covers in rows of equal cells. ImGui has no such grid, so each item is placed by hand,
// and the clipper counts rows and not entries. Activation and options go to the same handlers as
// in DrawGameList.
void FullscreenUI::DrawGameGrid()
{
  using ImGuiFullscreen::LayoutScale;

  const ImGuiIO& io = ImGui::GetIO();
  const float heading = GetHeadingHeight();
  if (ImGuiFullscreen::BeginFullscreenWindow(
          ImVec2(0.0f, heading),
          ImVec2(io.DisplaySize.x, io.DisplaySize.y - heading - LayoutScale(ImGuiFullscreen::FOOTER_BAR_HEIGHT)),
          "game_grid", ImGuiFullscreen::UIBackgroundColor))
  {
    // The focus test keeps the grid from closing while a popup on top has the focus and the press
    // belongs to that.
    if (ImGui::IsWindowFocused() && ImGuiFullscreen::WantsToCloseMenu())
      ReturnToPreviousWindow();

    bool focus_first = ImGuiFullscreen::ResetFocusHere();

    ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // ImGui sets this flag when nothing submitted to the window would show, so the layout can be
    // left out.
    if (!window->SkipItems)
    {
      const ImGuiStyle& style = ImGui::GetStyle();
      const GameGridLayout layout = GetGameGridLayout(window->WorkRect.GetWidth());
      const float item_spacing = LayoutScale(GRID_ITEM_SPACING);
      const float item_width = layout.item_width - item_spacing;
      const float image_size = item_width - style.FramePadding.x * 2.0f;
      const float title_spacing = LayoutScale(GRID_TITLE_SPACING);
      // The padding, a square cover, the gap and one line of the medium font. The title box below
      // is what remains of this height, so a change to one has to be made in the other.
      const ImVec2 item_size(item_width, style.FramePadding.y * 2.0f + image_size + title_spacing +
                                             ImGuiFullscreen::g_medium_font->FontSize);

      ImGui::SetCursorPos(ImVec2(layout.start_x, 0.0f));

      // Only the rows in view are laid out; the clipper keeps the others' room and follows the navigation.
      SmallString title_buffer;
      const size_t count = s_game_list.sorted_entries.size();
      const size_t columns = static_cast<size_t>(layout.columns);
      // Rounded up so that a part-filled last row counts: 10 entries in 4 columns give (10 + 3) /
      // 4 = 3 rows. The layout has at least one column, so the divisor is not zero.
      const int rows = static_cast<int>((count + columns - 1) / columns);
      bool stop = false;
      ImGuiListClipper clipper;
      // The height is given because a row is made of several items. It includes the gap and has to
      // equal the distance that the cursor moves at the end of each row.
      clipper.Begin(rows, item_size.y + item_spacing);
      while (!stop && clipper.Step())
      {
        for (int row = clipper.DisplayStart; !stop && row < clipper.DisplayEnd; row++)
        {
          // Read before the first item, since ItemSize moves the cursor down after each one; the
          // whole row is placed from this value.
          const float row_y = ImGui::GetCursorPosY();
          for (size_t column = 0; column < columns; column++)
          {
            const size_t index = static_cast<size_t>(row) * columns + column;
            // The last row may be short: with 10 entries in 4 columns, row 2 ends after index 9.
            if (index >= count)
              break;
            const GameList::Entry* entry = s_game_list.sorted_entries[index];
            ImGui::SetCursorPos(ImVec2(layout.start_x + static_cast<float>(column) * layout.item_width, row_y));
            // Hashed from the path, so two entries with the same title still get separate IDs.
            const ImGuiID id = window->GetID(entry->path.c_str(), entry->path.c_str() + entry->path.size());
            const ImVec2 pos = window->DC.CursorPos;
            ImRect bb(pos, pos + item_size);
            // Claims the room in any case. ItemAdd then returns false for a clipped item, for
            // which neither a cover nor a title is worked out.
            ImGui::ItemSize(item_size);
            if (ImGui::ItemAdd(bb, id))
            {
              if (focus_first)
              {
                ImGui::SetFocusID(id, window);
                focus_first = false;
              }

              bool hovered, held;
              // ButtonBehavior also reports the item focused by keyboard or gamepad as hovered, so
              // the highlight and the options key work without a mouse.
              const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, 0);
              if (hovered)
              {
                // The wave is raised to 1.1 and capped at 1, which holds the border at full
                // strength around each peak. At 0.75 radians a second the pulse repeats about
                // every 4.2 seconds.
                const float pulse =
                    std::min(std::abs(std::sin(static_cast<float>(ImGui::GetTime()) * 0.75f) * 1.1f), 1.0f);
                ImVec4 border = ImGui::GetStyleColorVec4(ImGuiCol_Border);
                border.w *= pulse;
                ImGui::PushStyleColor(ImGuiCol_Border, border);
                ImGuiFullscreen::DrawMenuButtonFrame(
                    bb.Min, bb.Max, ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered), true);
                ImGui::PopStyleColor();
              }

              // From here on the box is the content area; the highlight above needed the outer
              // one.
              bb.Min += style.FramePadding;
              bb.Max -= style.FramePadding;

              DrawEntryCover(entry, ImGui::GetWindowDrawList(), bb.Min, bb.Min + ImVec2(image_size, image_size));

              const ImRect title_bb(ImVec2(bb.Min.x, bb.Min.y + image_size + title_spacing), bb.Max);
              ImGui::PushFont(ImGuiFullscreen::g_medium_font);
              // Comes after the font push, as the width is measured with the current font. The
              // buffer is shared by all items, so each title is drawn before the next one is
              // fitted.
              const std::string_view title = FitGridTitle(entry->title, title_bb.GetWidth(), title_buffer);
              ImGui::RenderTextClipped(title_bb.Min, title_bb.Max, title.data(), title.data() + title.size(), nullptr,
                                       ImVec2(0.5f, 0.0f), &title_bb);
              ImGui::PopFont();

              if (pressed)
              {
                HandleGameListActivate(entry);
                // The break leaves the columns, and the flag then ends the row loop and the
                // clipper loop. The cursor is still moved on below before they end.
                stop = true;
                break;
              }
              if (hovered &&
                  (ImGui::IsItemClicked(ImGuiMouseButton_Right) || ImGui::IsKeyPressed(ImGuiKey_GamepadFaceUp, false) ||
                   ImGui::IsKeyPressed(ImGuiKey_F3, false)))
              {
                HandleGameListOptions(entry);
                stop = true;
                break;
              }
            }
          }
          // Goes to the next row from row_y and not from where the items left the cursor, so a
          // short last row is as high as the others and the clipper's reckoning holds.
          ImGui::SetCursorPos(ImVec2(layout.start_x, row_y + item_size.y + item_spacing));
        }
      }
      clipper.End();
    }

    ImGuiFullscreen::EndMenuButtons();
  }
  ImGuiFullscreen::EndFullscreenWindow();
}

// Draws the list's settings. The widgets work on the base settings layer directly; the sorted list
// takes up a change when PopulateGameListEntryList next reads the settings.
void FullscreenUI::DrawGameListSettingsWindow()
{
  using ImGuiFullscreen::LayoutScale;

  const ImGuiIO& io = ImGui::GetIO();
  DrawGameListHeading(FSUI_CSTR("Game List Settings"), false, true);

  const float heading = GetHeadingHeight();
  if (ImGuiFullscreen::BeginFullscreenWindow(
          ImVec2(0.0f, heading),
          ImVec2(io.DisplaySize.x, io.DisplaySize.y - heading - LayoutScale(ImGuiFullscreen::FOOTER_BAR_HEIGHT)),
          "settings_parent", ImGuiFullscreen::UIBackgroundColor, 0.0f, ImVec2(LayoutScale(12.0f), 0.0f)))
  {
    if (ImGui::IsWindowFocused() && ImGuiFullscreen::WantsToCloseMenu())
    {
      SetCurrentMainWindow(MainWindowKind::GameList);
      ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
    }

    ImGuiFullscreen::ResetFocusHere();

    // Held until the last widget is done, because they read and write the layer returned below.
    const auto lock = Host::GetSettingsLock();
    SettingsInterface* bsi = Host::Internal::GetBaseSettingsLayer();

    ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

    ImGuiFullscreen::MenuHeading(FSUI_CSTR("Search Directories"));
    const std::string add_title = fmt::format("{} {}", "\uF65E", FSUI_VSTR("Add Search Directory"));
    if (ImGuiFullscreen::MenuButton(add_title.c_str(), FSUI_CSTR("Adds a new directory to the game search list.")))
    {
      ImGuiFullscreen::OpenFileSelector(add_title, true,
                                        [](const std::string& dir)
                                        {
                                          // Empty when the player cancelled. The directory is used
                                          // before the selector closes, as the string may belong
                                          // to it.
                                          if (!dir.empty())
                                            AddGameListSearchDirectory(dir);
                                          ImGuiFullscreen::CloseFileSelector();
                                        });
    }

    // Walks the cached copy of the lists. A click just opens a dialog; the cache is filled again
    // by that dialog's callback, which must not happen while this loop runs.
    for (const auto& [path, recursive] : s_game_list.directories_cache)
    {
      const std::string title = fmt::format("{} {}", "\uF07B", path);
      if (ImGuiFullscreen::MenuButton(title.c_str(), recursive ? FSUI_CSTR("Scanning Subdirectories")
                                                               : FSUI_CSTR("Not Scanning Subdirectories")))
      {
        GameListFolderMenu(path, recursive);
      }
    }

    ImGuiFullscreen::MenuHeading(FSUI_CSTR("List Settings"));
    {
      const std::string title = fmt::format("{} {}", "\uF84C", FSUI_VSTR("Default View"));
      DrawIntListSetting(bsi, title.c_str(), FSUI_CSTR("Selects the view that the game list will open to."), "Main",
                         "DefaultFullscreenUIGameView", 0, s_view_titles, std::size(s_view_titles), true);
    }
    {
      const std::string title = fmt::format("{} {}", "\uF0DC", FSUI_VSTR("Sort By"));
      // Stores the index into s_sort_types. The defaults given here and for the toggles below have
      // to be those that PopulateGameListEntryList uses, or an unset setting would show one state
      // and sort by another.
      DrawIntListSetting(bsi, title.c_str(), FSUI_CSTR("Determines that field that the game list will be sorted by."),
                         "Main", "FullscreenUIGameSort", 0, s_sort_types, std::size(s_sort_types), true);
    }
    {
      const std::string title = fmt::format("{} {}", "\uF15D", FSUI_VSTR("Sort Reversed"));
      DrawToggleSetting(bsi, title.c_str(),
                        FSUI_CSTR("Reverses the game list sort order from the default (usually ascending to "
                                  "descending)."),
                        "Main", "FullscreenUIGameSortReverse", false);
    }
    {
      const std::string title = fmt::format("{} {}", "\uF03A", FSUI_VSTR("Merge Multi-Disc Games"));
      DrawToggleSetting(bsi, title.c_str(), FSUI_CSTR("Merges multi-disc games into one item in the game list."),
                        "Main", "FullscreenUIMergeDiscSets", true);
    }

    ImGuiFullscreen::MenuHeading(FSUI_CSTR("Cover Settings"));
    {
      const std::string title = fmt::format("{} {}", "\uF07B", FSUI_VSTR("Covers Directory"));
      DrawFolderSetting(bsi, title.c_str(), "Folders", "Covers", EmuFolders::Covers);
    }
    {
      const std::string title = fmt::format("{} {}", "\uF019", FSUI_VSTR("Download Covers"));
      if (ImGuiFullscreen::MenuButton(title.c_str(), FSUI_CSTR("Downloads covers from a user-specified URL template.")))
        Host::OnCoverDownloaderOpenRequested();
    }

    ImGuiFullscreen::MenuHeading(FSUI_CSTR("Operations"));
    {
      const std::string title = fmt::format("{} {}", "\uF002", FSUI_VSTR("Scan For New Games"));
      if (ImGuiFullscreen::MenuButton(title.c_str(),
                                      FSUI_CSTR("Identifies any new files added to the game directories.")))
        Host::RefreshGameListAsync(false);
    }
    {
      const std::string title = fmt::format("{} {}", "\uF00E", FSUI_VSTR("Rescan All Games"));
      // Passes true to have known games scanned again, where the button above passes false to look
      // for new files.
      if (ImGuiFullscreen::MenuButton(title.c_str(),
                                      FSUI_CSTR("Forces a full rescan of all games previously identified.")))
        Host::RefreshGameListAsync(true);
    }

    ImGuiFullscreen::EndMenuButtons();
  }
  ImGuiFullscreen::EndFullscreenWindow();

  SetStandardSelectionFooterText(true);
}

// Adds the directory as a recursive one and takes it off the plain list, so that it stands in one
// of the two. The folder menu can switch the subdirectories off later.
void FullscreenUI::AddGameListSearchDirectory(const std::string& dir)
{
  {
    const auto lock = Host::GetSettingsLock();
    SettingsInterface* bsi = Host::Internal::GetBaseSettingsLayer();
    bsi->AddToStringList("GameList", "RecursivePaths", dir.c_str());
    bsi->RemoveFromStringList("GameList", "Paths", dir.c_str());
    SetSettingsChanged(bsi);
    // Done under the same lock as the change, so the cache matches what was just written. The
    // refresh is asked for after the lock is released.
    PopulateGameListDirectoryCache(bsi);
  }
  Host::RefreshGameListAsync(false);
}

// Offers the actions for one search directory. Whether it is recursive tells which settings list
// holds it, and both the wording of the second row and the direction of the move follow from that.
void FullscreenUI::GameListFolderMenu(const std::string& path, bool recursive)
{
  ImGuiFullscreen::ChoiceDialogOptions options = {
      {fmt::format("{} {}", "\uF07C", FSUI_VSTR("Open in File Browser")), false},
      {recursive ? fmt::format("{} {}", "\uF65D", FSUI_VSTR("Disable Subdirectory Scanning"))
                 : fmt::format("{} {}", "\uF65E", FSUI_VSTR("Enable Subdirectory Scanning")),
       false},
      {fmt::format("{} {}", "\uF00D", FSUI_VSTR("Remove From List")), false},
      {fmt::format("{} {}", "\uF410", FSUI_VSTR("Close Menu")), false},
  };

  ImGuiFullscreen::OpenChoiceDialog(
      path, false, std::move(options),
      [dir = path, recursive](s32 index, const std::string&, bool)
      {
        // Negative when the dialog was dismissed, which leaves nothing to do. "Close Menu" is
        // index 3 and has no branch below: the dialog closes and that is all.
        if (index < 0)
          return;

        // Closing the dialog destroys this callback: keep what it needs.
        const std::string path = dir;
        const bool was_recursive = recursive;
        ImGuiFullscreen::CloseChoiceDialog();

        if (index == 0)
        {
          ExitFullscreenAndOpenURL(Path::CreateFileURL(path));
        }
        else if (index == 1)
        {
          {
            const auto lock = Host::GetSettingsLock();
            SettingsInterface* bsi = Host::Internal::GetBaseSettingsLayer();
            // Moves the path to the other list: a recursive directory goes from "RecursivePaths"
            // to "Paths", a plain one the other way.
            bsi->RemoveFromStringList("GameList", was_recursive ? "RecursivePaths" : "Paths", path.c_str());
            bsi->AddToStringList("GameList", was_recursive ? "Paths" : "RecursivePaths", path.c_str());
            SetSettingsChanged(bsi);
            PopulateGameListDirectoryCache(bsi);
          }
          Host::RefreshGameListAsync(false);
        }
        else if (index == 2)
        {
          {
            const auto lock = Host::GetSettingsLock();
            SettingsInterface* bsi = Host::Internal::GetBaseSettingsLayer();
            // Removed from both lists, so the directory is gone even if the settings held it in
            // each.
            bsi->RemoveFromStringList("GameList", "Paths", path.c_str());
            bsi->RemoveFromStringList("GameList", "RecursivePaths", path.c_str());
            SetSettingsChanged(bsi);
            PopulateGameListDirectoryCache(bsi);
          }
          Host::RefreshGameListAsync(false);
        }
      });
}
