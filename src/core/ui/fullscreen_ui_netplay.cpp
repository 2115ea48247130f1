// The netplay lobby window (hosting one of the user's games, joining by code or address, the sessions the browser
// lists, the lobby's settings) and the requests it hands to the netplay session layer.

#define IMGUI_DEFINE_MATH_OPERATORS

#include "common/log.h"
#include "common/small_string.h"
#include "common/string_util.h"

#include "util/imgui/imgui_fullscreen.h"
#include "util/translation.h"

#include "core/services/netplay.h"
#include "core/system/host.h"
#include "core/ui/fullscreen_ui_private.h"
#include "core/ui/game_card.h"
#include "core/ui/game_list.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Draws the lobby once per call and turns the user's choice into work for other threads and
// dialogs. DrawNetplayLobbyWindow polls NetplayLobby, handles the action buttons, then draws a
// card per session. A chosen card and a typed address both end in JoinNetplayAddress, which queues
// Netplay::JoinSession on the CPU thread; hosting requests the boot first and then queues
// Netplay::CreateSession. These paths share no variables of their own: nickname, port and input
// delay are read from the "Netplay" settings at the moment of use. Dialog callbacks run later, so
// they own copies of what they need.
LOG_CHANNEL(FullscreenUI);

// Three forms of the same lookup in one translation context; pick the one whose result type the
// receiving call takes.
#define FSUI_STR(str) Host::TranslateToString("FullscreenUI", str)
#define FSUI_CSTR(str) Host::TranslateToCString("FullscreenUI", str)
#define FSUI_VSTR(str) Host::TranslateToStringView("FullscreenUI", str)

namespace FullscreenUI
{
// Fallback for both hosting and joining when no port is configured, so two players on default
// settings meet on the same port.
static constexpr s32 DEFAULT_NETPLAY_PORT = 31200;
static constexpr float TOAST_SECONDS = 10.0f;
// The card sizes are layout units and must go through LayoutScale before being mixed with pixel
// values. The width is the target used to count columns; cards then stretch to fill the row.
static constexpr float CARD_WIDTH = 520.0f;
static constexpr float CARD_HEIGHT = 120.0f;
static constexpr float CARD_SPACING = 20.0f;
static constexpr float CARD_ROUNDING = 10.0f;
static constexpr float CARD_PADDING = 15.0f;

// The position in this table is the action number that DrawNetplayLobbyWindow switches on, and it
// also uses 4 directly for Back. Reordering or inserting entries means changing the switch and
// that 4 as well.
static constexpr std::pair<const char*, const char*> s_lobby_actions[] = {
    {"\uF04B", "Host a Game"},    {"\uF11C", "Join by Code"}, {"\uF021", "Refresh"},
    {"\uF1DE", "Lobby Settings"}, {"\uF04A", "Back"},
};

static void DoHostLobbyGame();
static void DoJoinNetplayByAddress();
static void JoinLobbySession(const NetplayLobby::Session& session);
static std::string IconText(const char* icon, std::string_view text);
static void WrappedText(std::string_view text);
static void SetLobbyFooter();
} // namespace FullscreenUI

std::string FullscreenUI::IconText(const char* icon, std::string_view text)
{
  return fmt::format("{} {}", icon, text);
}

// A wrap position of 0 wraps at the right edge of the window's content. The end pointer is passed
// because a string_view need not be null-terminated.
void FullscreenUI::WrappedText(std::string_view text)
{
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
}

std::optional<s32> FullscreenUI::ParseJoinPort(std::string_view text)
{
  // A decimal number from the start, an optional '-' first; reading stops at the first other character. Only a
  // usable port counts as a number: 0, negative values and values above 65535 do not.
  size_t pos = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative)
    pos++;

  const size_t digits_start = pos;
  s64 value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
  {
    // Capping at 65536 stops long input from overflowing while keeping it out of range: "70000"
    // becomes 65536 and is rejected, and further digits leave it at 65536.
    value = std::min<s64>(value * 10 + (text[pos] - '0'), 65536);
    pos++;
  }
  // The position check catches text with no digits, such as "" or "-". "31200abc" yields 31200,
  // while "-5" and "0" yield nothing.
  if (pos == digits_start || negative || value < 1 || value > 65535)
    return std::nullopt;
  return static_cast<s32>(value);
}

// Common end of the typed-address and lobby-card routes. The address may be a host name, an IP or
// a session code as text. Blank input returns before any setting is written.
void FullscreenUI::JoinNetplayAddress(std::string address, std::string password, std::string game_path)
{
  std::string host(StringUtil::StripWhitespace(address));
  if (host.empty())
    return;

  s32 port = Host::GetBaseIntSettingValue("Netplay", "Port", DEFAULT_NETPLAY_PORT);
  if (const size_t colon = host.rfind(':'); colon != std::string::npos)
  {
    // "example.net:5000" joins on port 5000. With "example.net:abc" or "example.net:70000" the
    // parser returns nothing, so the configured port stays in force, yet the colon and what
    // follows are still cut from the host.
    if (const std::optional<s32> typed = ParseJoinPort(std::string_view(host).substr(colon + 1)))
      port = typed.value();
    host.erase(colon);
  }

  // Saved after the port has been removed, so the address dialog later offers the host alone.
  // Codes joined from a lobby card come through here too and replace the previous value.
  Host::SetBaseStringSettingValue("Netplay", "LastHost", host.c_str());
  Host::CommitBaseSettingChanges();

  std::string nickname = Host::GetBaseStringSettingValue("Netplay", "Nickname", "Player");
  const s32 input_delay = Host::GetBaseIntSettingValue("Netplay", "InputDelay", 0);
  // The lambda owns its strings by move, since this function's locals are gone by the time the CPU
  // thread may run it. Failure can therefore be reported only from inside the lambda, as a toast.
  Host::RunOnCPUThread(
      [nickname = std::move(nickname), host = std::move(host), port, password = std::move(password), input_delay,
       game_path = std::move(game_path)]()
      {
        if (!Netplay::JoinSession(nickname, host, port, password, false, input_delay, game_path))
        {
          ImGuiFullscreen::ShowToast(
              {}, FSUI_STR("Failed to join netplay session. The log may contain more information."), TOAST_SECONDS);
        }
      },
      false);
}

// Hosts whatever the CPU thread is running when the queued call is reached, so a caller that wants
// a particular game must request its boot beforehand, as DoHostLobbyGame does.
void FullscreenUI::DoHostNetplaySession()
{
  std::string nickname = Host::GetBaseStringSettingValue("Netplay", "Nickname", "Player");
  const s32 port = Host::GetBaseIntSettingValue("Netplay", "Port", DEFAULT_NETPLAY_PORT);
  const s32 input_delay = Host::GetBaseIntSettingValue("Netplay", "InputDelay", 0);

  ClosePauseMenu();

  Host::RunOnCPUThread(
      [nickname = std::move(nickname), port, input_delay]()
      {
        if (!Netplay::CreateSession(nickname, port, Netplay::MAX_PLAYERS, std::string(), input_delay))
        {
          ImGuiFullscreen::ShowToast(
              {}, FSUI_STR("Failed to create netplay session. The log may contain more information."), TOAST_SECONDS);
          return;
        }

        // A session code is preferred because it is what other players type in. Without one the
        // session is still up, and the toast gives the port instead.
        if (const std::optional<u16> code = Netplay::GetHostedSessionCode())
        {
          // The format string is translated at run time, so fmt cannot check it at compile time
          // and needs fmt::runtime. Translations have to keep the {} or the code disappears from
          // the message.
          ImGuiFullscreen::ShowToast(
              {}, fmt::format(fmt::runtime(FSUI_VSTR("Hosting netplay. Players join with session code {}.")), *code),
              TOAST_SECONDS);
        }
        else
        {
          ImGuiFullscreen::ShowToast({}, fmt::format(fmt::runtime(FSUI_VSTR("Hosting netplay on port {}.")), port),
                                     TOAST_SECONDS);
        }
      },
      false);
}

// Builds the list of games under the game list lock, then opens the dialog from copied strings, so
// nothing in the callback points into the game list.
void FullscreenUI::DoHostLobbyGame()
{
  std::vector<std::pair<std::string, std::string>> games; // option text, path to boot
  {
    // Held for this block alone. The entry pointers gathered below are used inside it, and just
    // titles and paths leave it.
    const auto lock = GameList::GetLock();
    std::vector<const GameList::Entry*> entries;
    const u32 count = GameList::GetEntryCount();
    for (u32 i = 0; i < count; i++)
    {
      const GameList::Entry* entry = GameList::GetEntryByIndex(i);
      if (GameList::IsEntryListed(entry, true))
        entries.push_back(entry);
    }
    // Ignores case, so "alpha" sorts before "Beta". The stable sort keeps games with equal titles
    // in game list order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const GameList::Entry* lhs, const GameList::Entry* rhs)
                     { return strcasecmp(lhs->title.c_str(), rhs->title.c_str()) < 0; });

    for (const GameList::Entry* entry : entries)
    {
      // A disc set boots its first disc; one without any is left out.
      const GameList::Entry* boot = entry;
      if (entry->type == GameList::EntryType::DiscSet)
      {
        boot = GameList::GetFirstDiscSetMember(entry->path);
        if (!boot)
          continue;
      }
      // For a disc set the title comes from the set and the path from its first disc, so the user
      // sees one line for the whole set.
      games.emplace_back(std::string(GameCard::GetDisplayTitle(entry->title)), boot->path);
    }
  }

  if (games.empty())
  {
    ImGuiFullscreen::ShowToast({}, FSUI_STR("No games found. Add a folder with your games in Settings > Game List."),
                               TOAST_SECONDS);
    return;
  }

  ImGuiFullscreen::ChoiceDialogOptions options;
  options.reserve(games.size());
  std::vector<std::string> paths;
  paths.reserve(games.size());
  // Both vectors are filled in the same order, because the dialog reports an index and the
  // callback uses it to look up the path.
  for (auto& [title, path] : games)
  {
    options.emplace_back(std::move(title), false);
    paths.push_back(std::move(path));
  }

  ImGuiFullscreen::OpenChoiceDialog(IconText("\uF04B", FSUI_VSTR("Host a Game")), false, std::move(options),
                                    [paths = std::move(paths)](s32 index, const std::string&, bool)
                                    {
                                      // Closing the dialog destroys this callback: take the path first.
                                      std::string path;
                                      if (index >= 0 && static_cast<size_t>(index) < paths.size())
                                        path = paths[static_cast<size_t>(index)];
                                      ImGuiFullscreen::CloseChoiceDialog();
                                      // A negative index means nothing was picked, so neither a
                                      // boot nor a session is requested.
                                      if (index < 0)
                                        return;

                                      // The boot request has to come before the hosting request,
                                      // since the session is created for the game being started.
                                      DoStartPath(std::move(path), {}, std::nullopt);
                                      DoHostNetplaySession();
                                    });
}

// Passes an empty password and an empty game path, unlike a lobby card, which knows which local
// game matches. The field starts with the last host joined.
void FullscreenUI::DoJoinNetplayByAddress()
{
  ImGuiFullscreen::OpenInputStringDialog(
      IconText("\uF0AC", FSUI_VSTR("Join Netplay")),
      FSUI_STR("Enter the session code, or the host's address (name or IP, optionally :port)."), std::string(),
      FSUI_STR("Join"), [](std::string text) { JoinNetplayAddress(std::move(text), std::string(), std::string()); },
      Host::GetBaseStringSettingValue("Netplay", "LastHost", ""));
}

void FullscreenUI::JoinLobbySession(const NetplayLobby::Session& session)
{
  // Checked before the password prompt, so the user is not asked for a password to a session they
  // cannot join.
  if (session.local_game_path.empty())
  {
    ImGuiFullscreen::ShowToast(
        {},
        fmt::format(fmt::runtime(FSUI_VSTR("{} is not in your game list, so you can't join this session.")),
                    session.game_title),
        TOAST_SECONDS);
    return;
  }

  // The code travels in the address argument, exactly as if it had been typed. It holds no colon,
  // so JoinNetplayAddress uses the configured port.
  std::string code = std::to_string(session.session_code);
  if (!session.has_password)
  {
    JoinNetplayAddress(std::move(code), std::string(), session.local_game_path);
    return;
  }

  // The dialog's "Join" stays disabled while the field is empty, so no session is joined without a password.
  ImGuiFullscreen::OpenInputStringDialog(
      IconText("\uF023", FSUI_VSTR("Password")), FSUI_STR("This session needs a password. Ask the host for it."),
      std::string(), FSUI_STR("Join"),
      [code = std::move(code), game_path = session.local_game_path](std::string password)
      { JoinNetplayAddress(code, std::move(password), game_path); },
      std::string(),
      FSUI_STR("The password is sent unencrypted: anyone on the network path can read it. Do not reuse a real "
               "password."),
      true);
}

// The option labels contain the current values, so the dialog is closed and opened again after a
// change to show the new state.
void FullscreenUI::OpenLobbySettings()
{
  const bool list_sessions = Host::GetBaseBoolSettingValue("Netplay", "ListSessions", false);
  const bool confirm_joins = Host::GetBaseBoolSettingValue("Netplay", "ConfirmJoins", false);
  std::string nickname = Host::GetBaseStringSettingValue("Netplay", "Nickname", "Player");

  const auto on_off = [](bool value) { return value ? FSUI_VSTR("On") : FSUI_VSTR("Off"); };
  ImGuiFullscreen::ChoiceDialogOptions options;
  // The order of these options fixes the case numbers in the callback's switch: 0 for listing, 1
  // for confirmation, 2 for the nickname.
  options.emplace_back(fmt::format(fmt::runtime(FSUI_VSTR("List My Session: {}")), on_off(list_sessions)), false);
  options.emplace_back(fmt::format(fmt::runtime(FSUI_VSTR("Ask Before Players Join: {}")), on_off(confirm_joins)),
                       false);
  options.emplace_back(fmt::format(fmt::runtime(FSUI_VSTR("Nickname: {}")), nickname), false);

  ImGuiFullscreen::OpenChoiceDialog(
      IconText("\uF1DE", FSUI_VSTR("Lobby Settings")), false, std::move(options),
      [list_sessions, confirm_joins, nickname = std::move(nickname)](s32 index, const std::string&, bool)
      {
        // Closing the dialog destroys this callback: copy what it needs first.
        const bool list = list_sessions;
        const bool confirm = confirm_joins;
        std::string current_nickname = nickname;
        // Must happen before the switch, because the cases open a new dialog and closing
        // afterwards would take that one down instead.
        ImGuiFullscreen::CloseChoiceDialog();

        switch (index)
        {
        case 0:
          // Writes the opposite of the value shown when the dialog opened: with "Off" on screen,
          // list is false, true is stored, and the reopened dialog reads "On".
          Host::SetBaseBoolSettingValue("Netplay", "ListSessions", !list);
          Host::CommitBaseSettingChanges();
          OpenLobbySettings();
          break;

        case 1:
          Host::SetBaseBoolSettingValue("Netplay", "ConfirmJoins", !confirm);
          Host::CommitBaseSettingChanges();
          OpenLobbySettings();
          break;

        case 2:
          ImGuiFullscreen::OpenInputStringDialog(
              IconText("\uF007", FSUI_VSTR("Nickname")), FSUI_STR("Name shown to the other players."), std::string(),
              FSUI_STR("Save"),
              [](std::string text)
              {
                const std::string_view trimmed = StringUtil::StripWhitespace(text);
                // A name made up of whitespace leaves the stored nickname alone; the settings
                // dialog comes back either way.
                if (!trimmed.empty())
                {
                  Host::SetBaseStringSettingValue("Netplay", "Nickname", std::string(trimmed).c_str());
                  Host::CommitBaseSettingChanges();
                }
                OpenLobbySettings();
              },
              std::move(current_nickname));
          break;

        default:
          break;
        }
      });
}

// Fits as many target-width cards as possible, then shares out the leftover width. At scale 1, a
// width of 1200 gives floor(1220 / 540) = 2 columns of (1200 - 20) / 2 = 590. A width of 400 gives
// 0, raised to 1, so the single card shrinks to 400 and the division below never sees zero.
FullscreenUI::LobbyCardLayout FullscreenUI::GetLobbyCardLayout(float available_width)
{
  using ImGuiFullscreen::LayoutScale;

  const float spacing = LayoutScale(CARD_SPACING);
  LobbyCardLayout layout;
  // One spacing is added to the available width because n cards have only n - 1 gaps: 1600 holds
  // exactly three cards of 520 with two gaps of 20.
  layout.columns =
      std::max(1, static_cast<int>(std::floor((available_width + spacing) / (LayoutScale(CARD_WIDTH) + spacing))));
  layout.card_width =
      (available_width - static_cast<float>(layout.columns - 1) * spacing) / static_cast<float>(layout.columns);
  return layout;
}

void FullscreenUI::DrawLobbySessionCards(const std::vector<NetplayLobby::Session>& sessions)
{
  using ImGuiFullscreen::LayoutScale;

  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems)
    return;

  ImFont* const large = ImGuiFullscreen::g_large_font;
  ImFont* const medium = ImGuiFullscreen::g_medium_font;
  ImDrawList* const dl = window->DrawList;
  const LobbyCardLayout layout = GetLobbyCardLayout(ImGui::GetContentRegionAvail().x);
  const float spacing = LayoutScale(CARD_SPACING);
  const float height = LayoutScale(CARD_HEIGHT);
  const float rounding = LayoutScale(CARD_ROUNDING);
  const float padding = LayoutScale(CARD_PADDING);
  const float shadow_offset = LayoutScale(4.0f);
  const float shadow_step = LayoutScale(3.0f);
  const ImU32 text_colour = ImGui::GetColorU32(ImGuiFullscreen::UIPrimaryTextColor);
  const ImU32 disabled_colour = ImGui::GetColorU32(ImGuiFullscreen::UIDisabledColor);

  // Holds a copy rather than a pointer, so the join below does not depend on the session list
  // staying unchanged.
  std::optional<NetplayLobby::Session> chosen;
  // The cards look up the user's games; a chosen session is joined after the lock is released.
  auto lock = GameList::GetLock();
  for (size_t i = 0; i < sessions.size(); i++)
  {
    const NetplayLobby::Session& session = sessions[i];
    const int column = static_cast<int>(i % static_cast<size_t>(layout.columns));
    // Later columns continue the row. A new row gets a spacer reduced by two item spacings, as
    // ImGui adds one before and one after it: with a gap of 20 and item spacing of 4, the spacer
    // is 12 high.
    if (column != 0)
      ImGui::SameLine(0.0f, spacing);
    else if (i != 0)
      ImGui::Dummy(ImVec2(0.0f, spacing - 2.0f * ImGui::GetStyle().ItemSpacing.y));

    // Derived from the session code rather than the index, so focus stays with the same session
    // when a refresh reorders the list.
    const ImGuiID id = window->GetID(static_cast<int>(session.session_code));
    const ImVec2 pos = window->DC.CursorPos;
    const ImVec2 size(layout.card_width, height);
    const ImRect bb(pos, pos + size);
    // Reserves the space before the visibility test, so cards scrolled out of view still count
    // towards the scroll height.
    ImGui::ItemSize(size);
    if (!ImGui::ItemAdd(bb, id))
      continue;

    bool hovered = false, held = false;
    bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, 0);
    // A press that swiped the list selects nothing.
    if (pressed && GImGui->NavActivateId != id &&
        ImGui::GetIO().MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] >
            GImGui->IO.MouseDragThreshold * GImGui->IO.MouseDragThreshold)
    {
      // Keyboard and gamepad activation skips this test, since mouse travel says nothing about it.
      // ImGui keeps the drag distance squared, so the threshold is squared too: 6 pixels compares
      // as 36.
      pressed = false;
    }

    // Shadow, then the card.
    const ImVec2 sm(bb.Min.x, bb.Min.y + shadow_offset);
    const ImVec2 sM(bb.Max.x, bb.Max.y + shadow_offset);
    // Three black layers, each larger and fainter than the last, imitate a soft edge. The rounding
    // grows with the layer so the corners stay parallel, and the card must be drawn after them to
    // sit on top.
    dl->AddRectFilled(sm, sM, 0x3C000000u, rounding);
    dl->AddRectFilled(sm - ImVec2(shadow_step, shadow_step), sM + ImVec2(shadow_step, shadow_step), 0x1E000000u,
                      rounding + shadow_step);
    dl->AddRectFilled(sm - ImVec2(2.0f * shadow_step, 2.0f * shadow_step),
                      sM + ImVec2(2.0f * shadow_step, 2.0f * shadow_step), 0x14000000u, rounding + 2.0f * shadow_step);
    dl->AddRectFilled(bb.Min, bb.Max, ImGui::GetColorU32(ImGuiFullscreen::UIPrimaryColor), rounding);

    // The cover square, or a question mark for a game the user lacks.
    const ImRect cover(bb.Min, ImVec2(bb.Min.x + height, bb.Max.y));
    // The pointer belongs to the game list and is valid while the lock above is held. Null covers
    // both a session without a local path and a path the list no longer finds.
    const GameList::Entry* entry =
        session.local_game_path.empty() ? nullptr : GameList::GetEntryForPath(session.local_game_path);
    if (entry)
    {
      DrawGameCover(dl, cover, entry);
    }
    else
    {
      dl->AddRectFilled(cover.Min, cover.Max, ImGui::GetColorU32(ImGuiFullscreen::UIPrimaryDarkColor), rounding);
      const ImVec2 icon_size = large->CalcTextSizeA(large->FontSize, FLT_MAX, 0.0f, "\uF128");
      dl->AddText(large, large->FontSize, cover.GetCenter() - icon_size * 0.5f, disabled_colour, "\uF128");
    }

    const float text_left = cover.Max.x + padding;
    const float text_right = bb.Max.x - padding;
    // Cuts long titles and names at the card's padding. The max keeps the rectangle from inverting
    // when a card is too narrow for any text.
    dl->PushClipRect(ImVec2(text_left, bb.Min.y), ImVec2(std::max(text_left, text_right), bb.Max.y), true);
    float y = bb.Min.y + padding;
    const std::string_view title = GameCard::GetDisplayTitle(session.game_title);
    dl->AddText(large, large->FontSize, ImVec2(text_left, y), text_colour, title.data(), title.data() + title.size());
    y += LayoutScale(4.0f) + large->FontSize;

    const std::string hosted_by = fmt::format(fmt::runtime(FSUI_VSTR("Hosted by {}")), session.nickname);
    dl->AddText(medium, medium->FontSize, ImVec2(text_left, y), text_colour, hosted_by.c_str());
    y += LayoutScale(4.0f) + medium->FontSize;

    std::string players = fmt::format("{} {}/{}", "\uF0C0", session.players, session.max_players);
    if (session.has_password)
      players += fmt::format("    {} {}", "\uF023", FSUI_VSTR("Password"));
    dl->AddText(medium, medium->FontSize, ImVec2(text_left, y), text_colour, players.c_str());

    if (session.local_game_path.empty())
    {
      const std::string missing = IconText("\uF071", FSUI_VSTR("Not in your library"));
      // Placed upwards from the bottom edge, independent of y, so it keeps its position whatever
      // the lines above add up to.
      dl->AddText(medium, medium->FontSize, ImVec2(text_left, bb.Max.y - padding - medium->FontSize), disabled_colour,
                  missing.c_str());
    }
    // Popped before the hover outline, which runs around the whole card and would otherwise be
    // clipped to the text area.
    dl->PopClipRect();

    if (hovered)
    {
      dl->AddRect(bb.Min, bb.Max, ImGui::GetColorU32(ImGuiFullscreen::UISecondaryStrongColor), rounding, 0,
                  LayoutScale(3.0f));
    }

    if (pressed)
      chosen = session;
  }
  lock.unlock();

  if (chosen.has_value())
    JoinLobbySession(chosen.value());
}

void FullscreenUI::DrawNetplayLobbyWindow()
{
  using ImGuiFullscreen::LayoutScale;

  // Runs before anything reads the lobby state, so the header, messages and cards below work from
  // the same update.
  NetplayLobby::Update();

  ImVec2 pos, size;
  DrawLandingTemplate(&pos, &size);

  if (ImGuiFullscreen::BeginFullscreenWindow(pos, size, "netplay_lobby", ImGuiFullscreen::UIBackgroundColor, 0.0f,
                                             LayoutScale(30.0f, 20.0f)))
  {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGuiFullscreen::UIBackgroundTextColor);

    int action = DrawHomeActions(s_lobby_actions);
    // The close request is ignored while a dialog is open, so backing out of a dialog does not
    // also leave the lobby. A button pressed in the same frame takes priority.
    if (action < 0 && !IsAnyLandingDialogOpen() && ImGuiFullscreen::WantsToCloseMenu())
      action = 4;

    switch (action)
    {
    case 0:
      DoHostLobbyGame();
      break;
    case 1:
      DoJoinNetplayByAddress();
      break;
    case 2:
      NetplayLobby::Refresh();
      break;
    case 3:
      OpenLobbySettings();
      break;
    case 4:
      NetplayLobby::Close();
      SetCurrentMainWindow(MainWindowKind::Landing);
      ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
      break;
    default:
      break;
    }

    ImFont* const large = ImGuiFullscreen::g_large_font;
    ImFont* const medium = ImGuiFullscreen::g_medium_font;
    // Fetched after the switch, so a refresh or close triggered this frame has already taken
    // effect. The rest of the window is still drawn after Back.
    const std::vector<NetplayLobby::Session>& sessions = NetplayLobby::GetSessions();

    ImGui::PushFont(large);
    ImGui::TextUnformatted(FSUI_CSTR("Open Sessions"));
    ImGui::PopFont();
    ImGui::SameLine(0.0f, LayoutScale(15.0f));
    // On the large font's baseline.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (large->FontSize - medium->FontSize));
    ImGui::PushFont(medium);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGuiFullscreen::UIDisabledColor);
    if (NetplayLobby::IsRefreshing())
    {
      ImGui::TextUnformatted(FSUI_CSTR("Updating..."));
    }
    else
    {
      TinyString count;
      count.sprintf("%zu", sessions.size());
      ImGui::TextUnformatted(count.c_str());
    }
    const std::string playing_as = fmt::format(fmt::runtime(FSUI_VSTR("Playing as {}")),
                                               Host::GetBaseStringSettingValue("Netplay", "Nickname", "Player"));
    ImGui::TextUnformatted(playing_as.c_str());
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0.0f, LayoutScale(10.0f)));

    // At most one message appears, with an error taking precedence over the empty and waiting
    // texts. The card list below is tested separately, so sessions still held after a failed
    // refresh are drawn under the error.
    if (const std::string& error = NetplayLobby::GetError(); !error.empty())
    {
      WrappedText(fmt::format(fmt::runtime(FSUI_VSTR("Could not get the session list: {}")), error));
    }
    else if (NetplayLobby::HasSessionList() && sessions.empty())
    {
      WrappedText(FSUI_VSTR("No open sessions right now. Host a game with List My Session turned on in Lobby "
                            "Settings so other players can find it, or join a friend's session with its code."));
    }
    else if (!NetplayLobby::HasSessionList())
    {
      WrappedText(FSUI_VSTR("Looking for open sessions..."));
    }
    ImGui::PopFont();

    if (!sessions.empty())
    {
      // A size of zero fills the remaining space, so the cards scroll while the header stays put.
      // The flattened navigation flag lets gamepad and keyboard focus move between the action
      // buttons and the cards.
      if (ImGui::BeginChild("lobby_sessions", ImVec2(0.0f, 0.0f), ImGuiChildFlags_None,
                            ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NavFlattened))
      {
        DrawLobbySessionCards(sessions);

        // Subtracting the swipe makes the content follow the finger. A pressed card is the active
        // item and would normally block the hover test, so the flag allowing that is needed for
        // swipes that begin on a card.
        if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
          ImGui::SetScrollY(ImGui::GetScrollY() - GetSwipeDelta().y);
      }
      // ImGui requires this call even when BeginChild returns false, so it stays outside the
      // condition.
      ImGui::EndChild();
    }

    ImGui::PopStyleColor();
  }
  ImGuiFullscreen::EndFullscreenWindow();

  // The dialog check keeps these shortcuts from acting behind an open dialog. Passing false turns
  // off key repeat, so holding the key refreshes once.
  if (!IsAnyLandingDialogOpen() &&
      (ImGui::IsKeyPressed(ImGuiKey_GamepadFaceLeft, false) || ImGui::IsKeyPressed(ImGuiKey_F5, false)))
  {
    NetplayLobby::Refresh();
  }

  SetLobbyFooter();
}

// Called on every draw of the window, so the button hints change as soon as the user switches
// between gamepad and keyboard.
void FullscreenUI::SetLobbyFooter()
{
  const bool gamepad = ImGuiFullscreen::IsGamepadInputSource();
  const ImGuiFullscreen::FooterItem items[] = {
      {gamepad ? "\u2284" : "\u23F5\u23F7\u23F4\u23F6", FSUI_VSTR("Navigate")},
      {gamepad ? "\u21D0" : "\u2464", FSUI_VSTR("Refresh")},
      {gamepad ? "\u21D3" : "\u242E", FSUI_VSTR("Select")},
      {gamepad ? "\u21D2" : "\u242F", FSUI_VSTR("Back")},
  };
  SmallStackString<256> footer;
  ImGuiFullscreen::CreateFooterTextString(footer, items);
  ImGuiFullscreen::SetFullscreenFooterText(footer.view());
}
