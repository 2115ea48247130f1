// The netplay lobby window: joining by code or address, hosting, the host list, the session cards, the status
// lines, the lobby settings and the way back, against recording doubles of the session layer and the browser.

#include "core/services/netplay.h"
#include "core/ui/fullscreen_ui_private.h"
#include "core/ui/game_list.h"

#include "../seams/netplay_lobby_seams.h"
#include "../seams/pause_menu_seams.h"
#include "../seams/settings_page_seams.h"
#include "../seams/state_seams.h"
#include "../seams/ui_host_seams.h"
#include "draw_list_text.h"
#include "fullscreen_ui_fixture.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace
{
// Compared twice: with the note handed to the password dialog and with the text the dialog draws.
constexpr const char* PASSWORD_WARNING =
    "The password is sent unencrypted: anyone on the network path can read it. Do not reuse a real password.";

// The path decides whether a session can be joined: left empty, it describes a game the user does
// not have. The remaining fields are the same for every session, so tests tell sessions apart by
// code and title.
NetplayLobby::Session MakeSession(u16 code, std::string title, std::string local_game_path = {},
                                  bool has_password = false)
{
  NetplayLobby::Session session;
  session.session_code = code;
  session.players = 1;
  session.max_players = 4;
  session.has_password = has_password;
  session.nickname = "Host";
  session.game_title = std::move(title);
  session.game_serial = "SLUS-00001";
  session.local_game_path = std::move(local_game_path);
  return session;
}

// Makes a plain disc. Tests that need a disc set or a member of one change the entry afterwards.
GameList::Entry MakeEntry(std::string path, std::string title)
{
  GameList::Entry entry;
  entry.type = GameList::EntryType::Disc;
  entry.path = std::move(path);
  entry.title = std::move(title);
  return entry;
}

// Each test runs the real lobby code against recorders: joins, creates and browser calls end up in
// NetplayLobbySeams, boots and dialogs in UISeams, the input dialog in SettingsPageSeams. Tests
// either steer the window with pad, keys and mouse or call a recorded dialog's callback directly,
// which takes the place of choosing an option.
class FullscreenUINetplayTest : public FullscreenUITest
{
protected:
  void SetUp() override
  {
    FullscreenUITest::SetUp();
    // The recorders are shared by all tests, so they are emptied first and switched on afterwards,
    // and only then does the UI start.
    UIHostSeams::Reset();
    UIHostSeams::record = true;
    NetplayLobbySeams::Reset();
    NetplayLobbySeams::record = true;
    PauseMenuSeams::Reset();
    SettingsPageSeams::Reset();
    UISeams::record_boots = true;
    ASSERT_TRUE(StartUI());
  }

  void TearDown() override
  {
    {
      const auto lock = GameList::GetLock();
      GameList::TakeEntryList();
    }
    // Open dialogs are closed while the UI is still running; the recorders are reset only after
    // the base has shut it down, so calls made on the way out leave nothing behind.
    ImGuiFullscreen::CloseInputDialog();
    ImGuiFullscreen::CloseChoiceDialog();
    FullscreenUITest::TearDown();
    PauseMenuSeams::Reset();
    SettingsPageSeams::Reset();
    NetplayLobbySeams::Reset();
    UIHostSeams::Reset();
  }

  static void SetEntries(std::vector<GameList::Entry> entries)
  {
    const auto lock = GameList::GetLock();
    GameList::Internal::ReplaceEntryList(std::move(entries));
  }

  // The lobby as the landing window opens it, with the focus on its first action.
  static void OpenLobby()
  {
    // The focus reset is queued after the window change so that it applies to the lobby. Pad steps
    // in the tests count from the first action: Cross alone hosts a game, one step down reaches
    // the first session card, four steps right the way back.
    FullscreenUI::SetCurrentMainWindow(FullscreenUI::MainWindowKind::NetplayLobby);
    ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
    Frame();
    ImGuiFullscreen::ForceKeyNavEnabled();
    Frame();
  }

  // Without a toast this gives an empty string, so a comparison fails with a message instead of
  // reading the end of an empty list.
  static std::string LastToast() { return UISeams::toasts.empty() ? std::string() : UISeams::toasts.back().message; }

  std::string Setting(const char* key)
  {
    std::string value;
    // The marker tells a key that was never written from one stored as an empty string.
    return m_base_settings.GetStringValue("Netplay", key, &value) ? value : std::string("<unset>");
  }

  // Reads the dialog opened last. There has to be one, as the optional is not checked here.
  static std::vector<std::string> OptionTexts()
  {
    std::vector<std::string> ret;
    for (const auto& [text, checked] : UISeams::choice_dialog->options)
      ret.push_back(text);
    return ret;
  }

  // The cards drawn into a window of that width: the top left corner of each card, from its fill.
  static std::vector<ImVec2> DrawCardsAtWidth(float width, const std::vector<NetplayLobby::Session>& sessions)
  {
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(width, 700.0f));
    // Without padding the whole window width is available to the cards, so the widths given by the
    // tests are the ones the layout works with.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::Begin("cards_at_width", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
    // ImGui reads the padding when the window begins, so it can be taken back at once and the
    // cards are drawn with the usual style.
    ImGui::PopStyleVar();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Vertices before this index do not belong to the cards and are left out.
    const int vtx_start = dl->VtxBuffer.Size;
    FullscreenUI::DrawLobbySessionCards(sessions);
    ImGui::End();

    // Each card's fill is the one shape of the primary colour: a run of its vertices, with the fringe of the same
    // colour made transparent; its inner top left starts a card.
    const ImU32 fill = ImGui::GetColorU32(ImGuiFullscreen::UIPrimaryColor);
    std::vector<ImVec2> mins;
    bool in_shape = false;
    for (int i = vtx_start; i < dl->VtxBuffer.Size; i++)
    {
      const ImDrawVert& v = dl->VtxBuffer[i];
      // The colour is compared without alpha, so the transparent fringe vertices that lie between
      // the opaque ones do not end the run. Any other colour does, such as that of a card's text,
      // and the next opaque vertex of the fill then starts a new card.
      if ((v.col & ~IM_COL32_A_MASK) != (fill & ~IM_COL32_A_MASK))
      {
        in_shape = false;
        continue;
      }
      // Fringe vertices lie slightly outside the shape and would move the corner, so they only
      // keep the run going.
      if (v.col != fill)
        continue;
      // The first opaque vertex of a run opens an entry; the following ones can only pull it
      // further up and to the left.
      if (!in_shape)
        mins.emplace_back(v.pos);
      in_shape = true;
      mins.back().x = std::min(mins.back().x, v.pos.x);
      mins.back().y = std::min(mins.back().y, v.pos.y);
    }
    return mins;
  }
};
} // namespace

TEST_F(FullscreenUINetplayTest, JoiningByAddressSplitsAtTheLastColonAndKeepsTheConfiguredPortForNoUsablePort)
{
  // The port 31200 is the default that applies while none is configured. It replaces a port that
  // is missing, not a number, zero, negative, above 65535 or too long for any integer. Trailing
  // letters are ignored after a valid number, so "7000x" gives 7000. Without a colon the entire
  // text is the address, which is how a session code like "12345" gets through.
  const struct
  {
    const char* typed;
    const char* address;
    s32 port;
  } cases[] = {
      {" 127.0.0.1:7000 ", "127.0.0.1", 7000},
      {"127.0.0.1:", "127.0.0.1", 31200},
      {"127.0.0.1:abc", "127.0.0.1", 31200},
      {"127.0.0.1:0", "127.0.0.1", 31200},
      {"127.0.0.1:-5", "127.0.0.1", 31200},
      {"127.0.0.1:70000", "127.0.0.1", 31200},
      {"127.0.0.1:99999999999999999999", "127.0.0.1", 31200},
      {"127.0.0.1:65535", "127.0.0.1", 65535},
      {"127.0.0.1:7000x", "127.0.0.1", 7000},
      {"fe80::1:7000", "fe80::1", 7000},
      {"12345", "12345", 31200},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.typed);
    // Emptied for each row, as exactly one join is expected from it.
    NetplayLobbySeams::joins.clear();
    FullscreenUI::JoinNetplayAddress(c.typed, "", "");
    ASSERT_EQ(NetplayLobbySeams::joins.size(), 1u);
    const NetplayLobbySeams::Join& join = NetplayLobbySeams::joins[0];
    EXPECT_EQ(join.address, c.address);
    EXPECT_EQ(join.port, c.port);
    // Only the address is remembered, without the port and the blanks around it.
    EXPECT_EQ(Setting("LastHost"), c.address);
    EXPECT_EQ(join.nickname, "Player");
    EXPECT_FALSE(join.spectating);
    EXPECT_EQ(join.input_delay, 0);
    EXPECT_EQ(join.password, "");
    EXPECT_EQ(join.game_path, "");
  }

  // Blanks only: nothing is joined or stored.
  NetplayLobbySeams::joins.clear();
  FullscreenUI::JoinNetplayAddress(" \t ", "", "");
  EXPECT_TRUE(NetplayLobbySeams::joins.empty());
  // Still the address of the table's last row: blank input does not overwrite it.
  EXPECT_EQ(Setting("LastHost"), "12345");

  // The configured port, nickname and delay go with the join.
  m_base_settings.SetIntValue("Netplay", "Port", 40000);
  // All three values are read when joining, so they take effect without reopening the lobby.
  m_base_settings.SetStringValue("Netplay", "Nickname", "Alice");
  m_base_settings.SetIntValue("Netplay", "InputDelay", 2);
  FullscreenUI::JoinNetplayAddress("host.example:", "secret", "/games/a.cue");
  ASSERT_EQ(NetplayLobbySeams::joins.size(), 1u);
  // The typed address ends in a colon without a port, so the configured 40000 is used and not the
  // default.
  EXPECT_EQ(NetplayLobbySeams::joins[0].port, 40000);
  EXPECT_EQ(NetplayLobbySeams::joins[0].nickname, "Alice");
  EXPECT_EQ(NetplayLobbySeams::joins[0].input_delay, 2);
  EXPECT_EQ(NetplayLobbySeams::joins[0].password, "secret");
  EXPECT_EQ(NetplayLobbySeams::joins[0].game_path, "/games/a.cue");

  // None of the successful joins above showed a toast, so the one below can only come from the
  // failure.
  EXPECT_TRUE(UISeams::toasts.empty());
  NetplayLobbySeams::fail = true;
  FullscreenUI::JoinNetplayAddress("127.0.0.1", "", "");
  EXPECT_EQ(LastToast(), "Failed to join netplay session. The log may contain more information.");
}

TEST_F(FullscreenUINetplayTest, HostingCreatesAFourPlayerSessionAndToastsTheCodeOrThePort)
{
  FullscreenUI::DoHostNetplaySession();
  ASSERT_EQ(NetplayLobbySeams::creates.size(), 1u);
  // A reference into the recorded list: it is read only up to the next hosting, which adds an
  // element and may move the others.
  const NetplayLobbySeams::Create& create = NetplayLobbySeams::creates[0];
  EXPECT_EQ(create.nickname, "Player");
  EXPECT_EQ(create.port, 31200);
  EXPECT_EQ(create.max_players, 4);
  EXPECT_EQ(create.password, "");
  EXPECT_EQ(create.input_delay, 0);
  // As long as there is no session code, the port is what the other players need.
  EXPECT_EQ(LastToast(), "Hosting netplay on port 31200.");

  {
    // The session code is set for these braces only, and the toast now names the code in place of
    // the port.
    StateSeams::ScopedControls controls;
    controls.hosted_session_code = 4242;
    FullscreenUI::DoHostNetplaySession();
    EXPECT_EQ(LastToast(), "Hosting netplay. Players join with session code 4242.");
  }

  NetplayLobbySeams::fail = true;
  FullscreenUI::DoHostNetplaySession();
  EXPECT_EQ(LastToast(), "Failed to create netplay session. The log may contain more information.");
  // The failed attempt was also passed on to the session layer: three calls, three records.
  EXPECT_EQ(NetplayLobbySeams::creates.size(), 3u);
}

TEST_F(FullscreenUINetplayTest, HostAGameOffersTheListedGamesByTitleAndBootsTheChosenOneBeforeHosting)
{
  // The game list is still empty, so the first press must answer with a toast and open no dialog.
  OpenLobby();
  PressPad(GenericInputBinding::Cross); // "Host a Game"
  EXPECT_FALSE(UISeams::choice_dialog.has_value());
  EXPECT_EQ(LastToast(), "No games found. Add a folder with your games in Settings > Game List.");

  // The list is out of order on purpose. Sorting has to ignore case, or "beta" would come after
  // "Gamma". The set appears once, its discs are not listed on their own, and the set without any
  // discs is left out.
  std::vector<GameList::Entry> entries;
  entries.push_back(MakeEntry("/g/b.cue", "beta"));
  entries.push_back(MakeEntry("/g/a.cue", "Alpha"));
  entries.push_back(MakeEntry("Gamma", "Gamma"));
  entries.back().type = GameList::EntryType::DiscSet;
  // Disc 2 is added before disc 1, so taking the first member found would boot the wrong one.
  for (int disc = 2; disc >= 1; disc--)
  {
    entries.push_back(MakeEntry(fmt::format("/g/gamma{}.cue", disc), fmt::format("Gamma (Disc {})", disc)));
    entries.back().disc_set_name = "Gamma";
    // The index counts from zero: disc 1 has 0, disc 2 has 1.
    entries.back().disc_set_index = static_cast<s8>(disc - 1);
    entries.back().disc_set_member = true;
  }
  entries.push_back(MakeEntry("Empty", "Empty Set"));
  entries.back().type = GameList::EntryType::DiscSet;
  SetEntries(std::move(entries));

  FullscreenUI::SetCurrentMainWindow(FullscreenUI::MainWindowKind::NetplayLobby);
  OpenLobby();
  PressPad(GenericInputBinding::Cross);
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  EXPECT_EQ(UISeams::choice_dialog->title, "\uF04B Host a Game");
  EXPECT_EQ(OptionTexts(), std::vector<std::string>({"Alpha", "beta", "Gamma"}));

  // The session is created after the boot was asked for, for the set's first disc.
  size_t boots_when_created = 0;
  // Notes how many boots had been asked for when the session is created; 0 would mean that hosting
  // came before the boot.
  NetplayLobbySeams::on_create = [&boots_when_created]() { boots_when_created = UISeams::boots.size(); };
  // Option 2 is the set. What boots is the path of its disc 1 and not the set's own path, which is
  // just its name.
  UISeams::choice_dialog->callback(2, "Gamma", false);
  ASSERT_EQ(UISeams::boots.size(), 1u);
  EXPECT_EQ(UISeams::boots[0].filename, "/g/gamma1.cue");
  EXPECT_EQ(UISeams::boots[0].save_state, "");
  EXPECT_FALSE(UISeams::boots[0].override_fast_boot.has_value());
  ASSERT_EQ(NetplayLobbySeams::creates.size(), 1u);
  EXPECT_EQ(NetplayLobbySeams::creates[0].max_players, 4);
  EXPECT_EQ(boots_when_created, 1u);
  EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());

  // Cancelled: nothing boots.
  FullscreenUI::SetCurrentMainWindow(FullscreenUI::MainWindowKind::NetplayLobby);
  OpenLobby();
  PressPad(GenericInputBinding::Cross);
  UISeams::choice_dialog->callback(-1, "", false);
  EXPECT_EQ(UISeams::boots.size(), 1u);
  // Both counts are unchanged from the first choice: a cancel neither boots nor hosts.
  EXPECT_EQ(NetplayLobbySeams::creates.size(), 1u);
}

TEST_F(FullscreenUINetplayTest, SessionCardsFillWholeColumnsWithARowSpacer)
{
  // The widths and distances below are plain pixels, which holds only at a layout scale of 1.
  ASSERT_EQ(ImGuiFullscreen::g_layout_scale, 1.0f);
  // A card needs at least 520, and columns are 20 apart: 2 * 520 + 20 = 1060 just fits two, one
  // pixel less leaves one card of the full width. At 1700 three fit and share 1700 - 40 = 1660.
  // Below 520 there is still one column, and its card is narrower than the minimum.
  const struct
  {
    float width;
    int columns;
    float card_width;
  } cases[] = {{1100.0f, 2, 540.0f},
               {1060.0f, 2, 520.0f},
               {1059.0f, 1, 1059.0f},
               {500.0f, 1, 500.0f},
               {1700.0f, 3, 1660.0f / 3.0f}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.width);
    const FullscreenUI::LobbyCardLayout layout = FullscreenUI::GetLobbyCardLayout(c.width);
    EXPECT_EQ(layout.columns, c.columns);
    EXPECT_FLOAT_EQ(layout.card_width, c.card_width);
  }

  Frame();
  const std::vector<NetplayLobby::Session> sessions = {MakeSession(1, "One"), MakeSession(2, "Two"),
                                                       MakeSession(3, "Three"), MakeSession(4, "Four")};

  // Two columns at 1100 pixels: cards 0 and 2 start rows, 20 pixels apart, as are the columns.
  std::vector<ImVec2> cards = DrawCardsAtWidth(1100.0f, sessions);
  ASSERT_EQ(cards.size(), 4u);
  // Positions are compared relative to the first card, because the opaque part of a fill begins
  // slightly inside the card's edge.
  const ImVec2 origin = cards[0];
  // The second column starts at 540 + 20 = 560, and a row takes 140, the gap of 20 included.
  const ImVec2 expected_two[] = {{0.0f, 0.0f}, {560.0f, 0.0f}, {0.0f, 140.0f}, {560.0f, 140.0f}};
  for (size_t i = 0; i < 4; i++)
  {
    SCOPED_TRACE(i);
    EXPECT_NEAR(cards[i].x - origin.x, expected_two[i].x, 0.5f);
    EXPECT_NEAR(cards[i].y - origin.y, expected_two[i].y, 0.5f);
  }

  // One column at 500.
  Frame();
  // A frame separates this from the first drawing: within one frame, beginning the same window
  // again would add to it and keep its old width.
  cards = DrawCardsAtWidth(500.0f, sessions);
  ASSERT_EQ(cards.size(), 4u);
  for (size_t i = 0; i < 4; i++)
  {
    SCOPED_TRACE(i);
    EXPECT_NEAR(cards[i].x, cards[0].x, 0.5f);
    // With a single column each card begins its own row, so the fourth is 3 * 140 = 420 down.
    EXPECT_NEAR(cards[i].y - cards[0].y, 140.0f * static_cast<float>(i), 0.5f);
  }
}

TEST_F(FullscreenUINetplayTest, ASessionWithoutTheGameCannotBeJoinedAndAPasswordIsAskedFor)
{
  SetEntries({MakeEntry("/games/mine.cue", "Mine")});
  // Says that the browser has received a list, so the sessions set below are shown as its content.
  NetplayLobbySeams::has_session_list = true;

  // The card of a game the user lacks says so; the user's own game's card does not (glyph quads only: no spaces).
  Frame();
  // Draws one card alone and returns only its text in the disabled colour, so the title and other
  // texts of the card cannot cause a match.
  const auto missing_text = [](const NetplayLobby::Session& session)
  {
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(600.0f, 200.0f));
    ImGui::Begin("one_card", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int vtx_start = dl->VtxBuffer.Size;
    FullscreenUI::DrawLobbySessionCards({session});
    const DrawnText text = ReadDrawnText(dl, vtx_start, ImGuiFullscreen::g_medium_font,
                                         ImGui::GetColorU32(ImGuiFullscreen::UIDisabledColor));
    ImGui::End();
    return text.text;
  };
  EXPECT_NE(missing_text(MakeSession(7, "Theirs")).find("Notinyourlibrary"), std::string::npos);
  Frame();
  // The same card with a local path: the path alone makes the notice go away.
  EXPECT_EQ(missing_text(MakeSession(7, "Mine", "/games/mine.cue")).find("Notinyourlibrary"), std::string::npos);

  // Choosing it toasts and joins nothing.
  NetplayLobbySeams::sessions = {MakeSession(7, "Theirs")};
  OpenLobby();
  // From the first action down to the first and only card.
  PressPad(GenericInputBinding::DPadDown);
  PressPad(GenericInputBinding::Cross);
  EXPECT_EQ(LastToast(), "Theirs is not in your game list, so you can't join this session.");
  EXPECT_FLOAT_EQ(UISeams::toasts.back().duration, 10.0f);
  EXPECT_TRUE(NetplayLobbySeams::joins.empty());

  // Without a password the session's code is joined at once, with the user's game.
  NetplayLobbySeams::sessions = {MakeSession(4242, "Mine", "/games/mine.cue")};
  OpenLobby();
  PressPad(GenericInputBinding::DPadDown);
  PressPad(GenericInputBinding::Cross);
  ASSERT_EQ(NetplayLobbySeams::joins.size(), 1u);
  // A listed session is joined by its code, passed as text in place of an address, together with
  // the configured port.
  EXPECT_EQ(NetplayLobbySeams::joins[0].address, "4242");
  EXPECT_EQ(NetplayLobbySeams::joins[0].port, 31200);
  EXPECT_EQ(NetplayLobbySeams::joins[0].game_path, "/games/mine.cue");

  // With one, the password dialog opens with its warning, and "Join" stays disabled while the field is empty.
  NetplayLobbySeams::joins.clear();
  // The same game with a password. The new code makes sure that the join checked at the end is
  // this one.
  NetplayLobbySeams::sessions = {MakeSession(4243, "Mine", "/games/mine.cue", true)};
  OpenLobby();
  PressPad(GenericInputBinding::DPadDown);
  PressPad(GenericInputBinding::Cross);
  ASSERT_TRUE(SettingsPageSeams::input_dialog.has_value());
  EXPECT_EQ(SettingsPageSeams::input_dialog->title, "\uF023 Password");
  EXPECT_EQ(SettingsPageSeams::input_dialog->message, "This session needs a password. Ask the host for it.");
  EXPECT_EQ(SettingsPageSeams::input_dialog->ok_button, "Join");
  EXPECT_EQ(SettingsPageSeams::input_dialog->initial_text, "");
  EXPECT_EQ(SettingsPageSeams::input_dialog->note, PASSWORD_WARNING);
  EXPECT_TRUE(SettingsPageSeams::input_dialog->masked);
  EXPECT_TRUE(ImGuiFullscreen::IsInputDialogOpen());
  EXPECT_TRUE(Contains(TextsOfOneFrame(), PASSWORD_WARNING));
  // Checked before the row is looked up, as the map's operator would otherwise create an entry
  // that was never drawn.
  ASSERT_TRUE(PauseMenuSeams::rows.count("Join"));
  EXPECT_FALSE(PauseMenuSeams::rows["Join"].enabled);
  // Presses the row while it is disabled; two frames give the press time to have an effect, and
  // still nothing may be joined and the dialog must stay.
  PauseMenuSeams::press_row = "Join";
  Frame();
  Frame();
  EXPECT_TRUE(NetplayLobbySeams::joins.empty());
  EXPECT_TRUE(ImGuiFullscreen::IsInputDialogOpen());

  // Calls the dialog's callback as an accepted password would. The session chosen before has to be
  // remembered, as only the password is passed here.
  SettingsPageSeams::input_dialog->callback("hunter2");
  ASSERT_EQ(NetplayLobbySeams::joins.size(), 1u);
  EXPECT_EQ(NetplayLobbySeams::joins[0].address, "4243");
  EXPECT_EQ(NetplayLobbySeams::joins[0].password, "hunter2");
  EXPECT_EQ(NetplayLobbySeams::joins[0].game_path, "/games/mine.cue");
}

TEST_F(FullscreenUINetplayTest, TheStatusLinesFollowTheBrowserAndRefreshKeysAskItAgain)
{
  // No list has arrived yet, which is shown differently from an empty one: the count is 0 and the
  // lobby says it is still looking.
  OpenLobby();
  std::vector<std::string> texts = TextsOfOneFrame();
  EXPECT_TRUE(Contains(texts, "Open Sessions"));
  EXPECT_TRUE(Contains(texts, "0"));
  EXPECT_TRUE(Contains(texts, "Playing as Player"));
  EXPECT_TRUE(Contains(texts, "Looking for open sessions..."));

  // The answer is in but holds no sessions, so the hint on how to get some replaces the waiting
  // line.
  NetplayLobbySeams::has_session_list = true;
  texts = TextsOfOneFrame();
  EXPECT_TRUE(Contains(texts, "No open sessions right now. Host a game with List My Session turned on in Lobby "
                              "Settings so other players can find it, or join a friend's session with its code."));
  EXPECT_FALSE(Contains(texts, "Looking for open sessions..."));

  NetplayLobbySeams::error = "The relay server is turned off.";
  // An error and a running update do not exclude each other; both lines are expected in the same
  // frame.
  NetplayLobbySeams::refreshing = true;
  texts = TextsOfOneFrame();
  EXPECT_TRUE(Contains(texts, "Could not get the session list: The relay server is turned off."));
  EXPECT_TRUE(Contains(texts, "Updating..."));

  NetplayLobbySeams::error.clear();
  NetplayLobbySeams::refreshing = false;
  // The error is cleared before the sessions are set, so the count is checked in the ordinary
  // state.
  NetplayLobbySeams::sessions = {MakeSession(1, "One"), MakeSession(2, "Two")};
  texts = TextsOfOneFrame();
  EXPECT_TRUE(Contains(texts, "2"));
  EXPECT_FALSE(Contains(texts, "Looking for open sessions..."));

  // The browser is updated every frame; F5 and the pad's left face button refresh it.
  const auto refreshes = []()
  { return std::count(NetplayLobbySeams::lobby_calls.begin(), NetplayLobbySeams::lobby_calls.end(), "Refresh"); };
  EXPECT_EQ(refreshes(), 0);
  // Six frames of the lobby have been drawn so far, two on opening and four for the texts, so more
  // than four updates are expected, while none of them counted as a refresh.
  EXPECT_GT(std::count(NetplayLobbySeams::lobby_calls.begin(), NetplayLobbySeams::lobby_calls.end(), "Update"), 4);
  PressKey(ImGuiKey_F5);
  EXPECT_EQ(refreshes(), 1);
  PressPad(GenericInputBinding::Square);
  EXPECT_EQ(refreshes(), 2);
}

// Options are chosen by calling the recorded callback with their index. Every change closes the
// circle by opening the menu again, and the new labels are read from that second dialog.
TEST_F(FullscreenUINetplayTest, LobbySettingsToggleAndReopenWithTheNewLabelAndKeepABlankNicknameOut)
{
  FullscreenUI::OpenLobbySettings();
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  EXPECT_EQ(UISeams::choice_dialog->title, "\uF1DE Lobby Settings");
  EXPECT_EQ(OptionTexts(),
            std::vector<std::string>({"List My Session: Off", "Ask Before Players Join: Off", "Nickname: Player"}));

  UISeams::choice_dialog->callback(0, "", false);
  EXPECT_EQ(Setting("ListSessions"), "true");
  EXPECT_EQ(OptionTexts()[0], "List My Session: On");
  UISeams::choice_dialog->callback(0, "", false);
  // Switching off stores "false" and does not remove the key.
  EXPECT_EQ(Setting("ListSessions"), "false");
  EXPECT_EQ(OptionTexts()[0], "List My Session: Off");

  UISeams::choice_dialog->callback(1, "", false);
  EXPECT_EQ(Setting("ConfirmJoins"), "true");
  EXPECT_EQ(OptionTexts()[1], "Ask Before Players Join: On");

  // The nickname: blanks keep the old one, a name is stored trimmed; the menu comes back either way.
  UISeams::choice_dialog.reset();
  FullscreenUI::OpenLobbySettings();
  UISeams::choice_dialog->callback(2, "", false);
  ASSERT_TRUE(SettingsPageSeams::input_dialog.has_value());
  EXPECT_EQ(SettingsPageSeams::input_dialog->title, "\uF007 Nickname");
  EXPECT_EQ(SettingsPageSeams::input_dialog->message, "Name shown to the other players.");
  EXPECT_EQ(SettingsPageSeams::input_dialog->ok_button, "Save");
  EXPECT_EQ(SettingsPageSeams::input_dialog->initial_text, "Player");
  EXPECT_FALSE(SettingsPageSeams::input_dialog->masked);
  // Cleared so that a dialog found afterwards must have been opened by the nickname callback.
  UISeams::choice_dialog.reset();
  SettingsPageSeams::input_dialog->callback("   ");
  // Blanks are not stored, so the key stays absent and the label goes on showing the default
  // "Player".
  EXPECT_EQ(Setting("Nickname"), "<unset>");
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  EXPECT_EQ(OptionTexts()[2], "Nickname: Player");

  UISeams::choice_dialog->callback(2, "", false);
  SettingsPageSeams::input_dialog->callback("  Bob ");
  // The blanks around the name are cut off before it is stored.
  EXPECT_EQ(Setting("Nickname"), "Bob");
  EXPECT_EQ(OptionTexts()[2], "Nickname: Bob");

  // A cancel does nothing more.
  UISeams::choice_dialog.reset();
  FullscreenUI::OpenLobbySettings();
  // Copied first, because the reset on the next line destroys the dialog that holds it.
  const auto callback = UISeams::choice_dialog->callback;
  UISeams::choice_dialog.reset();
  callback(-1, "", false);
  // Unlike the other choices, a cancel must not open the menu again, or it could never be left.
  EXPECT_FALSE(UISeams::choice_dialog.has_value());
}

TEST_F(FullscreenUINetplayTest, BackClosesTheBrowserAndReturnsToTheLanding)
{
  // The last action pill.
  OpenLobby();
  // Four steps from the first pill lead to the fifth.
  for (int i = 0; i < 4; i++)
    PressPad(GenericInputBinding::DPadRight);
  PressPad(GenericInputBinding::Cross);
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), FullscreenUI::MainWindowKind::Landing);
  EXPECT_EQ(std::count(NetplayLobbySeams::lobby_calls.begin(), NetplayLobbySeams::lobby_calls.end(), "Close"), 1);

  // A cancel does the same.
  NetplayLobbySeams::lobby_calls.clear();
  OpenLobby();
  PressPad(GenericInputBinding::Circle);
  Frame();
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), FullscreenUI::MainWindowKind::Landing);
  // Being the last call, it also shows that the browser is no longer updated once the lobby has
  // been left.
  EXPECT_EQ(NetplayLobbySeams::lobby_calls.back(), "Close");
}

TEST_F(FullscreenUINetplayTest, ASwipeOverTheCardsJoinsNothingAndAClickJoinsTheCardUnderThePointer)
{
  SetEntries({MakeEntry("/games/mine.cue", "Mine")});
  NetplayLobbySeams::has_session_list = true;
  // Eight cards with the codes 100 to 107. All have the user's game and no password, so an
  // unwanted click would show up at once as a join.
  for (u16 code = 100; code < 108; code++)
    NetplayLobbySeams::sessions.push_back(MakeSession(code, "Mine", "/games/mine.cue"));
  FullscreenUI::SetCurrentMainWindow(FullscreenUI::MainWindowKind::NetplayLobby);
  // Two frames, so that WasActive is set for the cards' window when it is looked up.
  Frame();
  Frame();
  ImGuiWindow* cards = nullptr;
  for (ImGuiWindow* window : GImGui->Windows)
  {
    if (std::string_view(window->Name).find("/lobby_sessions_") != std::string_view::npos && window->WasActive)
      cards = window;
  }
  ASSERT_NE(cards, nullptr);

  const auto move_mouse = [](const ImVec2& pos)
  {
    // The first position is one pixel off, so that the pointer counts as moved even if it was
    // already at the target.
    for (const float offset : {1.0f, 0.0f})
    {
      ImGui::GetIO().AddMousePosEvent(pos.x + offset, pos.y);
      AdvanceSeconds(1.0 / 60.0);
      Frame();
    }
  };
  const auto mouse_button = [](bool down)
  {
    ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Left, down);
    AdvanceSeconds(1.0 / 60.0);
    Frame();
    Frame();
  };

  // From the third row up by 200 pixels, in steps.
  const ImVec2 start(cards->Pos.x + 100.0f, cards->Pos.y + 2.0f * 140.0f + 60.0f);
  move_mouse(start);
  mouse_button(true);
  // The release comes 200 pixels higher, after the cards have followed the pointer, so it must be
  // recognised as the end of a swipe and not as a click.
  for (int i = 1; i <= 10; i++)
    move_mouse(ImVec2(start.x, start.y - 20.0f * static_cast<float>(i)));
  mouse_button(false);
  Frame();
  EXPECT_TRUE(NetplayLobbySeams::joins.empty());

  // A click that does not move joins the card under the pointer: the first of the first whole row in view.
  EXPECT_GT(cards->Scroll.y, 0.0f);
  // Rounded up to skip a row that is cut off at the top. With a scroll of 200, 200 / 140 = 1.43
  // becomes row 2, whose top is then at 280 - 200 = 80 and the click at 140 below the window's
  // edge.
  const int row = static_cast<int>(std::ceil(cards->Scroll.y / 140.0f));
  const ImVec2 click(cards->Pos.x + 100.0f, cards->Pos.y + static_cast<float>(row) * 140.0f + 60.0f - cards->Scroll.y);
  move_mouse(click);
  mouse_button(true);
  mouse_button(false);
  ASSERT_EQ(NetplayLobbySeams::joins.size(), 1u);
  // Two cards to a row, so row 2 starts with the fifth session, code 104.
  EXPECT_EQ(NetplayLobbySeams::joins[0].address, std::to_string(100 + 2 * row));
}
