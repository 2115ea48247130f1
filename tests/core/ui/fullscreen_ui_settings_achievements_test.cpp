// The Achievements settings page: the toggles and their enabling, the hardcore toast, the stored account and its
// login time, the logout that runs after the frame, and the per-game page.

#include "settings_pages_fixture.h"

namespace
{
using FullscreenUI::SettingsPageKind;

// The titles carry their icon glyph, since Find and Press are given the whole title. This constant
// is also used as a pointer in the first test, so TOGGLES has to hold ENABLE itself, not a second
// copy of the literal.
constexpr const char* ENABLE = "\uF091 Enable Achievements";
constexpr const char* HARDCORE = "\uF807 Hardcore Mode";
constexpr const char* LOGOUT = "\uF084 Logout";

struct Toggle
{
  const char* title;
  const char* key;
  // The text the row shows while the settings hold no key for it, such as "Off" for Hardcore Mode
  // and "On" for Sound Effects.
  const char* value_without_keys;
};
// The first test walks this table twice: first for the texts and the enabled state on empty
// settings, then for the enabled state once achievements are on.
constexpr Toggle TOGGLES[] = {
    {ENABLE, "Enabled", "Off"},
    {HARDCORE, "ChallengeMode", "Off"},
    {"\uF01C Achievement Notifications", "Notifications", "On"},
    {"\uF0CB Leaderboard Notifications", "LeaderboardNotifications", "On"},
    {"\uF025 Sound Effects", "SoundEffects", "On"},
    {"\uF0D0 Enable In-Game Overlays", "Overlays", "On"},
    {"\uF500 Encore Mode", "EncoreMode", "Off"},
    {"\uF0F1 Spectator Mode", "SpectatorMode", "Off"},
    {"\uF5A2 Test Unofficial Achievements", "UnofficialTestMode", "Off"},
};

class FullscreenUIAchievementsPageTest : public SettingsPagesTest
{
protected:
  // Keeps the drawn order, so comparing the result with a list checks the order of the headings
  // and that there are no others.
  static std::vector<std::string> Headings(const std::vector<Row>& rows)
  {
    std::vector<std::string> headings;
    for (const Row& row : rows)
    {
      if (row.kind == Row::Kind::Heading)
        headings.push_back(row.title);
    }
    return headings;
  }
};

TEST_F(FullscreenUIAchievementsPageTest, WithoutKeysTheTogglesReadTheirDefaultsAndWaitForAchievements)
{
  OpenPage(SettingsPageKind::Achievements, false);
  std::vector<Row> rows = DrawnRows();
  EXPECT_EQ(Headings(rows), (std::vector<std::string>{"Settings", "Account", "Current Game"}));
  for (const Toggle& t : TOGGLES)
  {
    // Find gives nullptr for a row that was not drawn, so the pointer is asserted before it is
    // read.
    const Row* row = Find(rows, t.title);
    ASSERT_NE(row, nullptr) << t.title;
    EXPECT_EQ(row->value, t.value_without_keys) << t.title;
    // Compares pointers, not text: true for the first table entry, which was built from ENABLE,
    // and false for the others. On empty settings the main switch is thus the one toggle that can
    // be pressed.
    EXPECT_EQ(row->enabled, t.title == ENABLE) << t.title;
  }
  EXPECT_TRUE(PauseMenuSeams::rows.count("Not Logged In"));
  // The count above comes first because operator[] adds a missing entry, and a fresh entry might
  // pass for a disabled line.
  EXPECT_FALSE(PauseMenuSeams::rows["Not Logged In"].enabled);
  EXPECT_TRUE(PauseMenuSeams::rows.count("Game not loaded or no RetroAchievements available."));
  EXPECT_TRUE(Find(rows, "\uF084 Login")->enabled);

  Press(ENABLE);
  EXPECT_EQ(Str(Base(), "Cheevos", "Enabled"), "true");
  // The rows are a snapshot of an earlier draw, so they are drawn again to see the effect of the
  // press.
  rows = DrawnRows();
  for (const Toggle& t : TOGGLES)
    EXPECT_TRUE(Find(rows, t.title)->enabled) << t.title;
}

TEST_F(FullscreenUIAchievementsPageTest, TheAccountShowsTheStoredNameAndLoginTime)
{
  struct Case
  {
    const char* username; // nullptr: no key
    const char* timestamp;
    const char* name_row;
    const char* time_row;
  };
  // "00012" reads as 12 seconds after the epoch. In "1709845559x" the leading digits count and the
  // tail is dropped. No key, text without digits and a number too large for 64 bits all read as 0,
  // which shows as midnight on 1970-01-01.
  static constexpr Case cases[] = {
      {nullptr, nullptr, "Username: ", "Login token generated on 1970-01-01 00:00:00"},
      {"Ann", "00012", "Username: Ann", "Login token generated on 1970-01-01 00:00:12"},
      {"Ann", "abc", "Username: Ann", "Login token generated on 1970-01-01 00:00:00"},
      {"Ann", "1709845559x", "Username: Ann", "Login token generated on 2024-03-07 21:05:59"},
      {"Ann", "99999999999999999999999", "Username: Ann", "Login token generated on 1970-01-01 00:00:00"},
  };
  // The token decides that the account is shown: the first case stores no name and still gets
  // "Username: " and the logout row, not "Not Logged In".
  Base()->SetStringValue("Cheevos", "Token", "secret-token");
  OpenPage(SettingsPageKind::Achievements, false);
  for (const Case& c : cases)
  {
    // Both keys go before each case, so a nullptr really means no key and nothing is left from the
    // case before.
    Base()->DeleteValue("Cheevos", "Username");
    Base()->DeleteValue("Cheevos", "LoginTimestamp");
    if (c.username)
      Base()->SetStringValue("Cheevos", "Username", c.username);
    if (c.timestamp)
      Base()->SetStringValue("Cheevos", "LoginTimestamp", c.timestamp);
    // Lines recorded for the previous case would otherwise satisfy the counts below, as "Username:
    // Ann" is expected several times.
    PauseMenuSeams::rows.clear();
    const std::vector<Row> rows = DrawnRows();
    EXPECT_TRUE(PauseMenuSeams::rows.count(c.name_row)) << c.name_row;
    EXPECT_TRUE(PauseMenuSeams::rows.count(c.time_row)) << (c.timestamp ? c.timestamp : "(none)");
    EXPECT_FALSE(PauseMenuSeams::rows.count("Not Logged In"));
    EXPECT_TRUE(Find(rows, LOGOUT)->enabled);
    // The token is a credential, so it must not turn up within any recorded line, not just as a
    // line of its own.
    for (const auto& [text, row] : PauseMenuSeams::rows)
      EXPECT_EQ(text.find("secret-token"), std::string::npos) << text;
  }

  // A number of seconds beyond the calendar does not fail the page.
  EXPECT_FALSE(FullscreenUI::FormatLoginTime(~0ull).empty());
  // The largest 64-bit value, 2^64 - 1, is still read exactly. One more overflows and gives 0,
  // like other unreadable text, and is neither wrapped nor held at the maximum.
  EXPECT_EQ(FullscreenUI::ParseLoginTimestamp("18446744073709551615"), ~0ull);
  EXPECT_EQ(FullscreenUI::ParseLoginTimestamp("18446744073709551616"), 0u);
}

TEST_F(FullscreenUIAchievementsPageTest, LogoutRunsAfterTheFrameAndForgetsTheAccount)
{
  Base()->SetStringValue("Cheevos", "Token", "secret-token");
  Base()->SetStringValue("Cheevos", "Username", "Ann");
  Base()->SetStringValue("Cheevos", "LoginTimestamp", "12");
  OpenPage(SettingsPageKind::Achievements, false);
  Press(LOGOUT);
  // A single comparison checks two things: that one press logs out once, and that this happens
  // outside the frame.
  EXPECT_EQ(SettingsPageSeams::logouts_inside_frame, std::vector<bool>{false});
  // The keys must be gone, not emptied: ContainsValue is also true for a key that holds an empty
  // string.
  for (const char* key : {"Token", "Username", "LoginTimestamp"})
    EXPECT_FALSE(Base()->ContainsValue("Cheevos", key)) << key;

  // The frames drawn for the press recorded the account's lines, so they are cleared before
  // looking at the logged-out page.
  PauseMenuSeams::rows.clear();
  const std::vector<Row> rows = DrawnRows();
  EXPECT_TRUE(PauseMenuSeams::rows.count("Not Logged In"));
  EXPECT_EQ(Find(rows, LOGOUT), nullptr);
  EXPECT_NE(Find(rows, "\uF084 Login"), nullptr);
}

TEST_F(FullscreenUIAchievementsPageTest, HardcoreOnWithASystemToastsTheRestart)
{
  Base()->SetBoolValue("Cheevos", "Enabled", true);
  OpenPage(SettingsPageKind::Achievements, false);

  struct Step
  {
    bool system;
    const char* stored;
    bool toast;
  };
  // The steps build on each other. With no key the mode is off, so the first press stores "true"
  // and each later press flips it. The toast needs both a running system and a change to on: the
  // third step has both, the fourth turns the mode off and stays silent.
  static constexpr Step steps[] = {
      {false, "true", false}, {false, "false", false}, {true, "true", true}, {true, "false", false}};
  for (const Step& step : steps)
  {
    SetSystem(step.system ? System::State::Running : System::State::Shutdown);
    // Cleared before the press, so the size below counts the toasts of this step alone.
    UISeams::toasts.clear();
    Press(HARDCORE);
    EXPECT_EQ(Str(Base(), "Cheevos", "ChallengeMode"), step.stored);
    // Asserted, because the lines below read the first toast.
    ASSERT_EQ(UISeams::toasts.size(), step.toast ? 1u : 0u) << step.system << step.stored;
    if (step.toast)
    {
      EXPECT_EQ(UISeams::toasts[0].title, "");
      EXPECT_EQ(UISeams::toasts[0].message, "Hardcore mode will be enabled on next game restart.");
      EXPECT_EQ(UISeams::toasts[0].duration, 10.0f);
    }
  }
  SetSystem(System::State::Shutdown);
}

TEST_F(FullscreenUIAchievementsPageTest, AGamesPageHasNoAccountOrCurrentGame)
{
  // The global switch does not enable a game's rows; the game's own does.
  Base()->SetBoolValue("Cheevos", "Enabled", true);
  // With a token stored, the missing account rows come from the per-game page and not from being
  // logged out.
  Base()->SetStringValue("Cheevos", "Token", "secret-token");
  OpenPage(SettingsPageKind::Achievements, true);
  std::vector<Row> rows = DrawnRows();
  EXPECT_EQ(Headings(rows), std::vector<std::string>{"Settings"});
  EXPECT_EQ(Find(rows, LOGOUT), nullptr);
  EXPECT_FALSE(Find(rows, HARDCORE)->enabled);

  FullscreenUI::GetGameSettingsInterface()->SetBoolValue("Cheevos", "Enabled", true);
  rows = DrawnRows();
  EXPECT_TRUE(Find(rows, HARDCORE)->enabled);
}
} // namespace
