/*
 * Draws the achievements page of the settings menu: toggles kept in the "Cheevos" section, then an
 * account block and a block for the running game. Drawing is immediate-mode, so values are read
 * from the settings interface afresh on each call and nothing is kept in between. The two lower
 * blocks are drawn on the global page alone. The login time goes from stored text through
 * ParseLoginTimestamp to FormatLoginTime, and odd text or an out-of-range number still yields a
 * date. Logout is handed to the CPU thread, because the drawing code already holds the settings
 * lock it needs.
 */
#include "common/settings_interface.h"
#include "common/small_string.h"
#include "common/types.h"

#include "util/imgui/imgui_fullscreen.h"
#include "util/translation.h"

#include "core/services/achievements.h"
#include "core/system/host.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui.h"
#include "core/ui/fullscreen_ui_private.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <imgui.h>

#include <ctime>
#include <limits>
#include <string>
#include <string_view>

#define FSUI_STR(str) Host::TranslateToString("FullscreenUI", str)
#define FSUI_CSTR(str) Host::TranslateToCString("FullscreenUI", str)
#define FSUI_VSTR(str) Host::TranslateToStringView("FullscreenUI", str)

namespace FullscreenUI
{
// The fallback stands in for a missing key only: a key that is present but empty comes back as an
// empty string. The result is an owned copy, so later settings changes do not affect it.
static std::string GetStoredString(const SettingsInterface* bsi, const char* section, const char* key,
                                   const char* absent = "")
{
  std::string value;
  return bsi->GetStringValue(section, key, &value) ? value : std::string(absent);
}

static void DrawAchievementsAccountSection(SettingsInterface* bsi);
static void DrawAchievementsCurrentGameSection();
static void DrawPlainTextRow(const std::string& text);
} // namespace FullscreenUI

// Reads leading decimal digits and stops at the first other character: "1700000000" gives that
// number, "12x" gives 12, and "" or "-5" gives 0. A number too large for 64 bits also gives 0,
// which is then shown as the epoch.
u64 FullscreenUI::ParseLoginTimestamp(std::string_view text)
{
  u64 value = 0;
  for (const char ch : text)
  {
    if (ch < '0' || ch > '9')
      break;
    const u64 digit = static_cast<u64>(ch - '0');
    // Tested before multiplying, because unsigned arithmetic wraps silently. The largest value is
    // 18446744073709551615: after 1844674407370955161 a digit of 5 just passes, while a 6 lowers
    // the limit to 1844674407370955160 and returns 0.
    if (value > (std::numeric_limits<u64>::max() - digit) / 10)
      return 0;
    value = value * 10 + digit;
  }
  return value;
}

// The result is in the local time zone. The pattern is translated and so known only at run time,
// which is why it goes through fmt::runtime.
std::string FullscreenUI::FormatLoginTime(u64 seconds)
{
  // Beyond what the calendar conversion can hold, the time reads as the epoch rather than failing the page.
  std::tm tm = {};
  // A larger number would not survive the cast and could turn negative, so it becomes 0 first.
  const time_t t = (seconds <= static_cast<u64>(std::numeric_limits<time_t>::max())) ? static_cast<time_t>(seconds) : 0;
  // A number that fits time_t can still fail here, when its year does not fit the int in std::tm.
  // The structure is then filled from zero, so the formatter gets a real date.
  if (!localtime_r(&t, &tm))
  {
    const time_t zero = 0;
    localtime_r(&zero, &tm);
  }
  return fmt::format(fmt::runtime(FSUI_VSTR("{:%Y-%m-%d %H:%M:%S}")), tm);
}

void FullscreenUI::DrawAchievementsSettingsPage()
{
  SettingsInterface* bsi = GetEditingSettingsInterface();

  ImGuiFullscreen::BeginMenuButtons();

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Settings"));
  DrawToggleSetting(bsi, fmt::format("\uF091 {}", FSUI_VSTR("Enable Achievements")).c_str(),
                    FSUI_CSTR("When enabled and logged in, Quellbrook will scan for achievements on startup."),
                    "Cheevos", "Enabled", false);

  // Only the edited interface counts: a game's page stays disabled unless the game itself turns achievements on.
  bool enabled = false;
  // A missing key makes GetBoolValue return false, and the && then gives false. The rows below
  // take the result as their last argument, which decides whether they can be used.
  enabled = bsi->GetBoolValue("Cheevos", "Enabled", &enabled) && enabled;

  if (DrawToggleSetting(bsi, fmt::format("\uF807 {}", FSUI_VSTR("Hardcore Mode")).c_str(),
                        FSUI_CSTR("\"Challenge\" mode for achievements, including leaderboard tracking. Disables save "
                                  "state, cheats, and slowdown functions."),
                        "Cheevos", "ChallengeMode", false, enabled))
  {
    bool hardcore = false;
    // The stored value is read back because only switching the mode on, with a system running, has
    // to wait for a restart. A change that leaves the key false or absent shows no toast.
    if (System::IsValid() && bsi->GetBoolValue("Cheevos", "ChallengeMode", &hardcore) && hardcore)
    {
      ImGuiFullscreen::ShowToast(std::string(), FSUI_STR("Hardcore mode will be enabled on next game restart."), 10.0f);
    }
  }

  DrawToggleSetting(bsi, fmt::format("\uF01C {}", FSUI_VSTR("Achievement Notifications")).c_str(),
                    FSUI_CSTR("Displays popup messages on events such as achievement unlocks and leaderboard "
                              "submissions."),
                    "Cheevos", "Notifications", true, enabled);
  DrawToggleSetting(bsi, fmt::format("\uF0CB {}", FSUI_VSTR("Leaderboard Notifications")).c_str(),
                    FSUI_CSTR("Displays popup messages when starting, submitting, or failing a leaderboard challenge."),
                    "Cheevos", "LeaderboardNotifications", true, enabled);
  DrawToggleSetting(bsi, fmt::format("\uF025 {}", FSUI_VSTR("Sound Effects")).c_str(),
                    FSUI_CSTR("Plays sound effects for events such as achievement unlocks and leaderboard "
                              "submissions."),
                    "Cheevos", "SoundEffects", true, enabled);
  DrawToggleSetting(bsi, fmt::format("\uF0D0 {}", FSUI_VSTR("Enable In-Game Overlays")).c_str(),
                    FSUI_CSTR("Shows icons in the lower-right corner of the screen when a challenge/primed achievement "
                              "is active."),
                    "Cheevos", "Overlays", true, enabled);
  DrawToggleSetting(bsi, fmt::format("\uF500 {}", FSUI_VSTR("Encore Mode")).c_str(),
                    FSUI_CSTR("When enabled, each session will behave as if no achievements have been unlocked."),
                    "Cheevos", "EncoreMode", false, enabled);
  DrawToggleSetting(bsi, fmt::format("\uF0F1 {}", FSUI_VSTR("Spectator Mode")).c_str(),
                    FSUI_CSTR("When enabled, Quellbrook will assume all achievements are locked and not send any "
                              "unlock notifications to the server."),
                    "Cheevos", "SpectatorMode", false, enabled);
  DrawToggleSetting(bsi, fmt::format("\uF5A2 {}", FSUI_VSTR("Test Unofficial Achievements")).c_str(),
                    FSUI_CSTR("When enabled, Quellbrook will list achievements from unofficial sets. These "
                              "achievements are not tracked by RetroAchievements."),
                    "Cheevos", "UnofficialTestMode", false, enabled);

  if (!IsEditingGameSettings(bsi))
  {
    DrawAchievementsAccountSection(bsi);
    DrawAchievementsCurrentGameSection();
  }

  ImGuiFullscreen::EndMenuButtons();
}

// The row cannot be activated, so it takes the disabled text colour. Callers that want it to look
// normal push ImGuiCol_TextDisabled first and pop it afterwards.
void FullscreenUI::DrawPlainTextRow(const std::string& text)
{
  ImGuiFullscreen::ActiveButton(text.c_str(), false, false, ImGuiFullscreen::MENU_ROW_HEIGHT_SINGLE,
                                ImGuiFullscreen::g_large_font);
}

void FullscreenUI::DrawAchievementsAccountSection(SettingsInterface* bsi)
{
  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Account"));

  // The presence of the token key alone marks the user as logged in; its value is not read here.
  if (bsi->ContainsValue("Cheevos", "Token"))
  {
    // The two rows read as plain text, not as disabled controls.
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, ImGui::GetStyle().Colors[ImGuiCol_Text]);
    const std::string username = GetStoredString(bsi, "Cheevos", "Username");
    // The translated text is formatted first and the icon added after, so translations need no
    // icon. The name is passed as an argument, so braces in it are printed as they are.
    DrawPlainTextRow(fmt::format("\uF007 {}", fmt::format(fmt::runtime(FSUI_VSTR("Username: {}")), username)));

    const std::string timestamp = GetStoredString(bsi, "Cheevos", "LoginTimestamp", "0");
    DrawPlainTextRow(fmt::format("\uF017 {}", fmt::format(fmt::runtime(FSUI_VSTR("Login token generated on {}")),
                                                          FormatLoginTime(ParseLoginTimestamp(timestamp)))));
    ImGui::PopStyleColor();

    if (ImGuiFullscreen::MenuButton(fmt::format("\uF084 {}", FSUI_VSTR("Logout")).c_str(),
                                    FSUI_CSTR("Logs out of RetroAchievements.")))
    {
      // Logging out deletes the account keys under the settings lock, which the window holds now.
      Host::RunOnCPUThread([]() { Achievements::Logout(); });
    }
  }
  else
  {
    DrawPlainTextRow(fmt::format("\uF007 {}", FSUI_VSTR("Not Logged In")));
    if (ImGuiFullscreen::MenuButton(fmt::format("\uF084 {}", FSUI_VSTR("Login")).c_str(),
                                    FSUI_CSTR("Logs in to RetroAchievements.")))
    {
      Host::OnAchievementsLoginRequested(static_cast<int>(Achievements::LoginRequestReason::UserInitiated));
    }
  }
}

void FullscreenUI::DrawAchievementsCurrentGameSection()
{
  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Current Game"));

  if (!Achievements::HasActiveGame())
  {
    DrawPlainTextRow(fmt::format("\uF05E {}", FSUI_VSTR("Game not loaded or no RetroAchievements available.")));
    return;
  }

  // Held to the end of the function, because rich_presence below is a reference to the achievement
  // code's own string and not a copy.
  const auto lock = Achievements::GetLock();
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, ImGui::GetStyle().Colors[ImGuiCol_Text]);
  DrawPlainTextRow(fmt::format("\uF02E {}", fmt::format(fmt::runtime(FSUI_VSTR("Game: {} ({})")),
                                                        Achievements::GetGameID(), Achievements::GetGameTitle())));
  const std::string& rich_presence = Achievements::GetRichPresenceString();
  if (!rich_presence.empty())
    DrawPlainTextRow(fmt::format("\uF279{}", rich_presence));
  else
    DrawPlainTextRow(fmt::format("\uF279 {}", FSUI_VSTR("Rich presence inactive or unsupported.")));
  ImGui::PopStyleColor();
}
