// Login with a stored token or a password, logout, hardcore mode and its confirmations, pumping and rich presence.

#include "common/error.h"
#include "common/timer.h"

#include "core/seams/pause_menu_seams.h"

#include "achievements_fixture.h"
#include "support/osd_recorder.h"

#include <algorithm>

namespace
{
// Drives the achievements client against a scripted kit: m_script decides what the kit answers,
// m_record shows what it was asked, and Pump() lets queued answers arrive. A typical test writes
// settings and script first, then starts the client, since the login is sent during the start.
class AchievementsClientTest : public AchievementsFixture
{
protected:
  // Drops everything but the text, in message order, for checks that search all on-screen
  // messages.
  static std::vector<std::string> OSDTexts(const ScopedOSDRecorder& osd)
  {
    std::vector<std::string> texts;
    for (const ScopedOSDRecorder::Message& msg : osd.GetMessages())
      texts.push_back(msg.text);
    return texts;
  }
};

TEST_F(AchievementsClientTest, StoredTokenLogsInAndAnnouncesTheUser)
{
  ScopedLogRecorder log;
  // Script and credentials have to be in place before the start below, which already sends the
  // login request.
  ScriptUser();
  StoreCredentials("alice", "tok-7f3a9c");
  AchievementsSeams::fullscreen_ui_available = true;
  StartWithDownloader();
  EXPECT_TRUE(log.Contains("Attempting login with user 'alice'..."));
  // ASSERT rather than EXPECT, because the next line indexes the list and must not run when it is
  // empty.
  ASSERT_EQ(m_record.calls.size(), 1u);
  EXPECT_EQ(m_record.calls[0], "token alice tok-7f3a9c");

  // Until here only the request exists. Pumping delivers the answer, and with it the user name and
  // the notification.
  Pump();
  EXPECT_EQ(Achievements::GetLoggedInUserName(), "alice");
  ASSERT_EQ(AchievementsSeams::notifications.size(), 1u);
  const AchievementsSeams::Notification& n = AchievementsSeams::notifications[0];
  EXPECT_EQ(n.key, "achievements_login");
  EXPECT_EQ(n.duration, 5.0f);
  EXPECT_EQ(n.title, "Alice A.");
  EXPECT_EQ(n.text, "Score: 10 (5 softcore)\nUnread messages: 2");
  EXPECT_EQ(n.image_path, m_dir.Join("achievement_images/user_alice.png"));

  // The avatar was missing, so it was fetched and written where the notification looks.
  ASSERT_FALSE(m_downloader->sent.empty());
  EXPECT_EQ(m_downloader->sent.back().url, "http://kit.invalid/user/alice");
  EXPECT_TRUE(FileSystem::FileExists(n.image_path.c_str()));
}

TEST_F(AchievementsClientTest, LoginNotificationFollowsTheSettingAndTheUI)
{
  struct Case
  {
    bool notifications;
    bool ui;
    bool system_running;
  };
  // Each case switches off exactly one of the three conditions and keeps the other two, which
  // shows that any single one is enough to suppress the notification while the login itself still
  // succeeds.
  for (const Case c : {Case{false, true, true}, Case{true, false, true}, Case{true, true, false}})
  {
    // Clears what the previous case left, so the emptiness check below speaks for this case only.
    // It has to come before fullscreen_ui_available is set, or it could undo that.
    AchievementsSeams::Reset();
    g_settings.achievements_notifications = c.notifications;
    AchievementsSeams::fullscreen_ui_available = c.ui;
    ScriptUser();
    StoreCredentials("alice", "tok-7f3a9c");
    StartWithDownloader(c.system_running);
    Pump();
    EXPECT_EQ(Achievements::GetLoggedInUserName(), "alice");
    EXPECT_TRUE(AchievementsSeams::notifications.empty()) << c.notifications << c.ui << c.system_running;
    // The next case needs a client that logs in from scratch, and must not inherit this case's
    // system_valid override.
    Achievements::Shutdown(false);
    HotkeySeams::system_valid.reset();
  }
}

TEST_F(AchievementsClientTest, RefusedTokenIsReportedAndTheCredentialsStay)
{
  ScopedOSDRecorder osd;
  m_script.login_result = AchievementsKit::RESULT_INVALID_CREDENTIALS;
  m_script.login_error = "Invalid user/token combination.";
  StoreCredentials("alice", "tok-old");
  StartWithDownloader();
  Pump();

  // The refused user is not logged in, yet both stored values survive, so a token refused once can
  // be tried again at a later start.
  EXPECT_EQ(Achievements::GetLoggedInUserName(), "");
  const std::vector<ScopedOSDRecorder::Message> messages = osd.GetMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Achievements error: Login failed: Invalid user/token combination.");
  EXPECT_EQ(messages[0].duration, 20.0f);
  EXPECT_EQ(Host::GetBaseStringSettingValue("Cheevos", "Username"), "alice");
  EXPECT_EQ(Host::GetBaseStringSettingValue("Cheevos", "Token"), "tok-old");
}

TEST_F(AchievementsClientTest, HalfStoredCredentialsAttemptNothing)
{
  // nullptr marks the missing half: first a name without a token, then a token without a name.
  for (const auto& [username, token] : {std::pair<const char*, const char*>{"alice", nullptr}, {nullptr, "tok"}})
  {
    ScopedLogRecorder log;
    ScopedOSDRecorder osd;
    StoreCredentials(username, token);
    StartWithDownloader();
    Pump();
    EXPECT_TRUE(std::none_of(m_record.calls.begin(), m_record.calls.end(),
                             [](const std::string& call) { return call.starts_with("token"); }));
    EXPECT_FALSE(HasLineStartingWith(log, "Attempting login"));
    EXPECT_TRUE(osd.GetMessages().empty());
    EXPECT_TRUE(m_downloader->sent.empty());
    Achievements::Shutdown(false);
    // Without this the halves would add up across the cases: "alice" from the first and "tok" from
    // the second would form a complete pair and trigger a login.
    for (const char* key : {"Username", "Token"})
      Host::DeleteBaseSettingValue("Cheevos", key);
  }
}

TEST_F(AchievementsClientTest, PasswordLoginStoresTheTokenAndShowsNeitherSecret)
{
  static constexpr const char* PASSWORD = "hunter2-Xq9";
  // The secrets must not appear at any level, so the most detailed one is switched on before
  // anything is logged.
  ScopedLogLevel level(LOGLEVEL_TRACE);
  ScopedLogRecorder log;
  ScopedOSDRecorder osd;
  m_script.user.display_name = "Bob";
  m_script.user.token = "tok-server-51e0";
  AchievementsSeams::fullscreen_ui_available = true;

  // Without a live client the login runs on a temporary one, which is gone afterwards.
  UseScriptedDownloader();
  Error error;
  // Taken before the login and compared with a second reading afterwards. The stored timestamp
  // must lie between the two, which holds however long the login takes.
  const u64 before = static_cast<u64>(std::time(nullptr));
  ASSERT_TRUE(Achievements::Login("bob", PASSWORD, &error)) << error.GetDescription();
  EXPECT_FALSE(Achievements::IsActive());
  EXPECT_EQ(m_record.created, 1u);
  EXPECT_EQ(m_record.destroyed, 1u);
  EXPECT_EQ(m_record.calls, std::vector<std::string>{"password bob"});
  EXPECT_EQ(Host::GetBaseStringSettingValue("Cheevos", "Username"), "bob");
  EXPECT_EQ(Host::GetBaseStringSettingValue("Cheevos", "Token"), "tok-server-51e0");
  const u64 stamp = std::stoull(Host::GetBaseStringSettingValue("Cheevos", "LoginTimestamp"));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, static_cast<u64>(std::time(nullptr)));

  // The live client made afterwards logs in with the stored token.
  StartWithDownloader();
  Pump();
  // Entry 0 is still the password login of the temporary client, so the token login is entry 1.
  // at() throws if it is missing instead of reading past the end.
  EXPECT_EQ(m_record.calls.at(1), "token bob tok-server-51e0");
  EXPECT_EQ(Achievements::GetLoggedInUserName(), "bob");

  // A second password login on the live client.
  m_record.calls.clear();
  ASSERT_TRUE(Achievements::Login("bob", PASSWORD, &error));
  EXPECT_TRUE(Achievements::IsActive());
  EXPECT_EQ(m_record.calls.at(0), "password bob");

  // Searched only now, so the log covers the temporary client, the token login and the second
  // password login together.
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
  {
    EXPECT_EQ(msg.text.find(PASSWORD), std::string::npos) << msg.text;
    EXPECT_EQ(msg.text.find("tok-server-51e0"), std::string::npos) << msg.text;
  }
  for (const std::string& text : OSDTexts(osd))
  {
    EXPECT_EQ(text.find(PASSWORD), std::string::npos) << text;
    EXPECT_EQ(text.find("tok-server-51e0"), std::string::npos) << text;
  }
  for (const AchievementsSeams::Notification& n : AchievementsSeams::notifications)
  {
    // A notification has three text fields, and a secret could surface in any of them, the image
    // path included.
    for (const std::string* text : {&n.title, &n.text, &n.image_path})
    {
      EXPECT_EQ(text->find(PASSWORD), std::string::npos) << *text;
      EXPECT_EQ(text->find("tok-server-51e0"), std::string::npos) << *text;
    }
  }
}

TEST_F(AchievementsClientTest, FailedPasswordLoginWritesNothing)
{
  struct Case
  {
    int result;
    const char* server_text;
    bool no_record;
    const char* error;
  };
  // The rows cover a server refusal with its own text, a missing response with empty text, which
  // is reported as "Unknown", and a login that succeeds but yields no user record. The last must
  // fail as well, since there is no token to store.
  const Case cases[] = {
      {AchievementsKit::RESULT_INVALID_CREDENTIALS, "Wrong password", false, "Invalid credentials: Wrong password"},
      {AchievementsKit::RESULT_NO_RESPONSE, "", false, "No response from server: Unknown"},
      {AchievementsKit::RESULT_OK, "", true, "rc_client_get_user_info() returned NULL"},
  };
  UseScriptedDownloader();
  for (const Case& c : cases)
  {
    m_script.login_result = c.result;
    m_script.login_error = c.server_text;
    m_script.user_without_record = c.no_record;
    Error error;
    EXPECT_FALSE(Achievements::Login("bob", "pw", &error));
    EXPECT_EQ(error.GetDescription(), c.error);
    // A key that was never written reads as an empty string. The cases share one settings layer,
    // so a value written by an earlier case would also show up here.
    EXPECT_EQ(Host::GetBaseStringSettingValue("Cheevos", "Username"), "");
    EXPECT_EQ(Host::GetBaseStringSettingValue("Cheevos", "Token"), "");
    EXPECT_EQ(Host::GetBaseStringSettingValue("Cheevos", "LoginTimestamp"), "");
  }

  // Without a transport there is no client to log in with.
  m_downloader_factory.reset();
  // A factory that returns null stands for a platform without a working transport. The failure
  // then comes from client creation, before any login request is made.
  m_downloader_factory.emplace([](const std::string&) { return std::unique_ptr<HTTPDownloader>(); });
  Error error;
  EXPECT_FALSE(Achievements::Login("bob", "pw", &error));
  EXPECT_EQ(error.GetDescription(), "Failed to create client.");
}

TEST_F(AchievementsClientTest, LogoutForgetsTheCredentialsWithOrWithoutAClient)
{
  StoreCredentials("alice", "tok");
  Host::SetBaseStringSettingValue("Cheevos", "LoginTimestamp", "1700000000");
  // No client exists yet, so this call can only act on the stored settings.
  Achievements::Logout();
  // ContainsValue is used because reading a removed key and reading an empty one give the same
  // string; this proves that the keys themselves are gone.
  for (const char* key : {"Username", "Token", "LoginTimestamp"})
    EXPECT_FALSE(Host::Internal::GetBaseSettingsLayer()->ContainsValue("Cheevos", key)) << key;

  StartWithGame(true, false);
  // A skip inside a GoogleTest helper only returns from that helper, so the test has to check for
  // it and leave by itself.
  if (IsSkipped())
    return;
  EXPECT_TRUE(Achievements::HasActiveGame());
  ScopedLogRecorder log;
  Achievements::Logout();
  EXPECT_FALSE(Achievements::HasActiveGame());
  EXPECT_EQ(Achievements::GetLoggedInUserName(), "");
  // Read from the end of the list, because the start and the game load have already added calls
  // before it.
  EXPECT_EQ(m_record.calls.back(), "logout");
  EXPECT_TRUE(log.Contains("Logging out..."));
  EXPECT_TRUE(log.Contains("Clearing credentials..."));
  EXPECT_EQ(Host::GetBaseStringSettingValue("Cheevos", "Token"), "");
}

TEST_F(AchievementsClientTest, HardcoreModeIsNotSwitchedOnMidSessionForAGameWithNothingToEarn)
{
  g_settings.achievements_hardcore_mode = true;
  StartWithGame(false, false);
  if (IsSkipped())
    return;
  AchievementsSeams::fullscreen_ui_available = true;

  // The argument is is_booting. With false and a game that has nothing to earn, the setting alone
  // does not switch the mode on, and the result false reports that nothing changed.
  EXPECT_FALSE(Achievements::ResetHardcoreMode(false));
  EXPECT_FALSE(Achievements::IsHardcoreModeActive());
  EXPECT_FALSE(m_record.hardcore);

  // A game start asks with is_booting, and the mode follows the setting.
  EXPECT_TRUE(Achievements::ResetHardcoreMode(true));
  EXPECT_TRUE(Achievements::IsHardcoreModeActive());
  EXPECT_TRUE(m_record.hardcore);
  ASSERT_FALSE(UISeams::toasts.empty());
  EXPECT_EQ(UISeams::toasts.back().message, "Hardcore mode is now enabled.");
  EXPECT_EQ(UISeams::toasts.back().duration, 5.0f);
  // The mode is already on, so the same request now changes nothing and returns false.
  EXPECT_FALSE(Achievements::ResetHardcoreMode(true));

  // Turning the setting off leaves the mode at once, and settings it overrode are applied again.
  m_machine->apply_settings_calls.clear();
  // UpdateSettings finds out what changed by comparing this copy with g_settings, so the copy must
  // be taken before the edit.
  const Settings old_settings = g_settings;
  g_settings.achievements_hardcore_mode = false;
  Achievements::UpdateSettings(old_settings);
  EXPECT_FALSE(Achievements::IsHardcoreModeActive());
  EXPECT_FALSE(m_record.hardcore);
  EXPECT_EQ(UISeams::toasts.back().message, "Hardcore mode is now disabled.");
  // Compares the whole list, so it proves both that the settings were applied exactly once and
  // that the argument was false.
  EXPECT_EQ(m_machine->apply_settings_calls, std::vector<bool>{false});
}

TEST_F(AchievementsClientTest, ChallengeModeTurnedOnWithAGameWaitsForTheNextReset)
{
  StartWithGame(true, false);
  if (IsSkipped())
    return;
  AchievementsSeams::fullscreen_ui_available = true;
  // Starting the game may already have produced toasts and notifications. Clearing them lets the
  // size check below count only what the settings change causes.
  UISeams::toasts.clear();
  AchievementsSeams::notifications.clear();

  const Settings old_settings = g_settings;
  g_settings.achievements_hardcore_mode = true;
  Achievements::UpdateSettings(old_settings);
  ASSERT_EQ(UISeams::toasts.size(), 1u);
  EXPECT_EQ(UISeams::toasts[0].title, "");
  EXPECT_EQ(UISeams::toasts[0].message, "Hardcore mode will be enabled on system reset.");
  EXPECT_EQ(UISeams::toasts[0].duration, 10.0f);
  // The setting is on but the mode is not: until the reset below the two differ on purpose,
  // because a running game would otherwise enter hardcore mode halfway.
  EXPECT_FALSE(Achievements::IsHardcoreModeActive());

  // The system reset switches it on, and the summary is shown again under the mode's title.
  EXPECT_TRUE(Achievements::ResetHardcoreMode(false));
  EXPECT_TRUE(Achievements::IsHardcoreModeActive());
  ASSERT_FALSE(AchievementsSeams::notifications.empty());
  EXPECT_EQ(AchievementsSeams::notifications.back().key, "achievement_summary");
  EXPECT_EQ(AchievementsSeams::notifications.back().title, "Test Game (Hardcore Mode)");

  // Leaving it, as a boot or a state load does.
  Achievements::DisableHardcoreMode();
  EXPECT_FALSE(Achievements::IsHardcoreModeActive());
  EXPECT_FALSE(m_record.hardcore);
}

TEST_F(AchievementsClientTest, AsynchronousConfirmationWithoutTheUIRefusesOnce)
{
  ScopedOSDRecorder osd;
  AchievementsSeams::fullscreen_ui_available = false;
  std::vector<bool> answers;
  // The callback appends to a list instead of setting a flag, so a second answer would be noticed
  // as well as a missing one. The refusal is there as soon as the call returns.
  Achievements::ConfirmHardcoreModeDisableAsync("Loading state", [&answers](bool yes) { answers.push_back(yes); });
  EXPECT_EQ(answers, std::vector<bool>{false});
  const std::vector<ScopedOSDRecorder::Message> messages = osd.GetMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Cannot Loading state while hardcode mode is active.");
  EXPECT_EQ(messages[0].duration, 10.0f);
}

TEST_F(AchievementsClientTest, AsynchronousConfirmationAnswersAfterTheDialog)
{
  g_settings.achievements_hardcore_mode = true;
  StartWithGame(true, false);
  if (IsSkipped())
    return;
  // Without an active mode there would be nothing to confirm, so the test stops here if it cannot
  // be switched on.
  ASSERT_TRUE(Achievements::ResetHardcoreMode(true));
  AchievementsSeams::fullscreen_ui_available = true;

  // "No" has to come first. It keeps the mode on for the second round, whereas "yes" leaves it and
  // no further question would be asked.
  for (const bool yes : {false, true})
  {
    // Removes the dialog of the previous round, so the has_value check below can only be met by a
    // new one.
    PauseMenuSeams::confirm.reset();
    std::vector<bool> answers;
    Achievements::ConfirmHardcoreModeDisableAsync("Rewinding", [&answers](bool a) { answers.push_back(a); });
    ASSERT_TRUE(PauseMenuSeams::confirm.has_value());
    // The dialog is open but unanswered, so the caller must not have heard anything yet.
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(PauseMenuSeams::confirm->title, "Confirm Hardcore Mode");
    EXPECT_EQ(PauseMenuSeams::confirm->message,
              "Rewinding cannot be performed while hardcore mode is active. Do you want to disable hardcore mode? "
              "Rewinding will be cancelled if you select No.");
    EXPECT_EQ(PauseMenuSeams::confirm->yes, "\xEF\x80\x8C Yes");
    EXPECT_EQ(PauseMenuSeams::confirm->no, "\xEF\x80\x8D No");

    // Answers through the captured callback, as the dialog's buttons would.
    PauseMenuSeams::confirm->callback(yes);
    EXPECT_EQ(answers, std::vector<bool>{yes});
    EXPECT_EQ(Achievements::IsHardcoreModeActive(), !yes);
  }
  // The answers bypassed the real dialog, so it is closed here rather than left for later tests.
  ImGuiFullscreen::CloseMessageDialog();
  PauseMenuSeams::confirm.reset();
}

TEST_F(AchievementsClientTest, SynchronousConfirmationLeavesTheModeOnYes)
{
  g_settings.achievements_hardcore_mode = true;
  StartWithGame(true, false);
  if (IsSkipped())
    return;
  ASSERT_TRUE(Achievements::ResetHardcoreMode(true));

  // The refusal is tested first because it keeps the mode on. After the approval there would be no
  // active mode left to ask about.
  AchievementsSeams::confirm_answer = false;
  EXPECT_FALSE(Achievements::ConfirmHardcoreModeDisable("Frame stepping"));
  EXPECT_TRUE(Achievements::IsHardcoreModeActive());
  AchievementsSeams::confirm_answer = true;
  EXPECT_TRUE(Achievements::ConfirmHardcoreModeDisable("Frame stepping"));
  EXPECT_FALSE(Achievements::IsHardcoreModeActive());
  // Both calls asked exactly one question each; the texts are indexed afterwards, which needs the
  // count to be right.
  ASSERT_EQ(AchievementsSeams::confirm_questions.size(), 2u);
  EXPECT_EQ(AchievementsSeams::confirm_questions[0].first, "Confirm Hardcore Mode");
  EXPECT_TRUE(AchievementsSeams::confirm_questions[0].second.starts_with("Frame stepping cannot be performed"));
  // With hardcore mode off by now, a system reset is allowed.
  EXPECT_TRUE(Achievements::ConfirmSystemReset());
}

TEST_F(AchievementsClientTest, ModeChangesRestartTheClientOnlyWithAGameLoaded)
{
  // No game: the kit takes the flag and the client stays.
  StartWithDownloader(false);
  Settings old_settings = g_settings;
  g_settings.achievements_spectator_mode = true;
  Achievements::UpdateSettings(old_settings);
  EXPECT_TRUE(m_record.spectator);
  // One client created and none destroyed means that the change was handed to the existing client
  // without a restart.
  EXPECT_EQ(m_record.created, 1u);
  EXPECT_EQ(m_record.destroyed, 0u);
  Achievements::Shutdown(false);
  g_settings.achievements_spectator_mode = false;

  StartWithGame(true, false);
  if (IsSkipped())
    return;
  // The count already includes the client of the first half, so later checks are relative to it.
  // If it is 2 here, the change must end with 3 created and 2 destroyed, which leaves exactly one
  // client alive.
  const unsigned created = m_record.created;
  // The first login used the same name and token. Only with an empty list does finding that call
  // below prove that the new client logged in.
  m_record.calls.clear();
  old_settings = g_settings;
  g_settings.achievements_spectator_mode = true;
  Achievements::UpdateSettings(old_settings);
  EXPECT_EQ(m_record.created, created + 1);
  EXPECT_EQ(m_record.destroyed, created);
  EXPECT_TRUE(m_record.spectator);
  // The new client logs in again and the game is identified and loaded anew.
  Pump();
  EXPECT_NE(std::find(m_record.calls.begin(), m_record.calls.end(), "token alice tok-7f3a9c"), m_record.calls.end());
  EXPECT_EQ(Achievements::GetLoggedInUserName(), "alice");
}

TEST_F(AchievementsClientTest, RichPresenceIsReadAtMostOncePerSecondAndLoggedOnChange)
{
  StartWithGame(true, false, true);
  if (IsSkipped())
    return;
  ScopedLogRecorder log;
  m_script.rich_presence = "In the menu";
  const u64 second = Common::Timer::ConvertSecondsToValue(1.0);
  // Starts well ahead of the real clock, so the first frame is due for a read whatever time the
  // setup may have stored. From then on the test alone moves the clock, without waiting.
  u64 t = Common::Timer::GetCurrentValue() + 10 * second;
  const auto frame_at = [&t](u64 time)
  {
    HotkeySeams::now = time;
    Achievements::FrameUpdate();
  };

  frame_at(t);
  EXPECT_EQ(m_record.rich_presence_reads, 1u);
  EXPECT_EQ(Achievements::GetRichPresenceString(), "In the menu");
  // t itself stays put, so this frame is half a second after the last read and must not cause
  // another.
  frame_at(t + second / 2);
  EXPECT_EQ(m_record.rich_presence_reads, 1u);

  // Read again after a second, but the same text is not news.
  t += second + second / 10;
  frame_at(t);
  EXPECT_EQ(m_record.rich_presence_reads, 2u);
  m_script.rich_presence = "Level 2";
  // The text has changed, but this frame lies only half a second after the second read, so the new
  // text stays unseen until the next one.
  frame_at(t + second / 2);
  EXPECT_EQ(m_record.rich_presence_reads, 2u);
  t += second + second / 10;
  frame_at(t);
  // Measured from the first frame, the frames fall at 0, 0.5, 1.1, 1.6 and 2.2 seconds, and reads
  // happen at 0, 1.1 and 2.2.
  EXPECT_EQ(m_record.rich_presence_reads, 3u);
  EXPECT_EQ(Achievements::GetRichPresenceString(), "Level 2");

  size_t updates = 0;
  // Adds 1 for each matching message and 0 for the others, as a bool converts to a number.
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
    updates += msg.text.starts_with("Rich presence updated: ");
  // Three reads but two log lines, because the second read returned the same text as the first.
  EXPECT_EQ(updates, 2u);
  EXPECT_TRUE(log.Contains("Rich presence updated: Level 2"));
  // The kit is run on all five frames; only the reading of rich presence is held back.
  EXPECT_EQ(m_record.frames, 5u);
}

TEST_F(AchievementsClientTest, PumpingRunsTheKitAndTellsWhenWorkIsQueued)
{
  // Without a client there is nothing to pump.
  EXPECT_FALSE(Achievements::NeedsIdleUpdate());
  StoreCredentials("alice", "tok");
  ScriptUser();
  StartWithDownloader(false);
  // The login answer is now waiting in the kit. One idle update delivers it and leaves the queue
  // empty.
  EXPECT_TRUE(Achievements::NeedsIdleUpdate());
  Achievements::IdleUpdate();
  EXPECT_EQ(m_record.idles, 1u);
  EXPECT_FALSE(Achievements::NeedsIdleUpdate());
  EXPECT_EQ(Achievements::GetLoggedInUserName(), "alice");
  // Nothing of a game to pump.
  Achievements::FrameUpdate();
  // The frame is still passed to the kit, but without a game no rich presence is read.
  EXPECT_EQ(m_record.frames, 1u);
  EXPECT_EQ(m_record.rich_presence_reads, 0u);
}

TEST_F(AchievementsClientTest, ShutdownAbortsPendingWorkAndLeavesHardcoreMode)
{
  g_settings.achievements_hardcore_mode = true;
  StartWithGame(true, false);
  if (IsSkipped())
    return;
  // Makes sure that the mode is really on, or the check after the shutdown would pass without
  // proving anything.
  ASSERT_TRUE(Achievements::ResetHardcoreMode(true));

  Achievements::Shutdown(false);
  EXPECT_FALSE(Achievements::IsActive());
  EXPECT_FALSE(Achievements::IsHardcoreModeActive());
  EXPECT_FALSE(Achievements::HasActiveGame());
  EXPECT_EQ(Achievements::GetGameTitle(), "");
  // Equal counts show that no client is left behind and that none was destroyed twice.
  EXPECT_EQ(m_record.destroyed, m_record.created);
}

TEST_F(AchievementsClientTest, SettingsAppliedOnLeavingHardcoreModeMayShutTheClientDown)
{
  g_settings.achievements_hardcore_mode = true;
  StartWithGame(true, false);
  if (IsSkipped())
    return;
  ASSERT_TRUE(Achievements::ResetHardcoreMode(true));

  // The real settings apply reads achievements as off from the base layer and shuts the client down inside the
  // shut-down that left hardcore mode.
  m_machine.reset();
  // Drops the override as well, so that the shutdown below queries the real system state.
  HotkeySeams::system_valid.reset();
  Achievements::Shutdown(false);
  EXPECT_FALSE(Achievements::IsActive());
  EXPECT_FALSE(Achievements::IsHardcoreModeActive());
  // The inner and the outer shutdown both reach the same client, so equal counts show that it was
  // destroyed only once.
  EXPECT_EQ(m_record.destroyed, m_record.created);
}
} // namespace
