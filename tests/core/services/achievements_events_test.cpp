// The kit's events: notifications, toasts, sounds and OSD messages, the indicator lists, and the images.

#include "common/string_util.h"

#include "achievements_fixture.h"
#include "support/osd_recorder.h"

namespace
{
using AchievementsKit::Event;

// Fires hand-built kit events at the running client and checks what reaches the seams:
// notifications, sounds, toasts, OSD messages, log lines and badge files. A test first starts the
// client through the fixture, because Fire goes through the client that the kit recorded, then
// builds an event, fires it and reads the seam lists. Those lists grow with every event, so tests
// clear them, look at the last entry or count on from what is there. Badge downloads finish only
// when the test calls Pump, so file checks come after it.
class AchievementsEventsTest : public AchievementsFixture
{
protected:
  void SetUp() override
  {
    // The base must run first: it resets the seams and turns the full-screen UI off, which would
    // undo the last line here if the order were swapped.
    AchievementsFixture::SetUp();
    m_saved_resources = EmuFolders::Resources;
    // The folder is only named, not created; the tests compare the sound paths asked for and need
    // no files there.
    EmuFolders::Resources = m_dir.Join("resources");
    AchievementsSeams::fullscreen_ui_available = true;
  }

  void TearDown() override
  {
    // The resources folder is a global, so without this the next test would still look inside this
    // test's folder.
    EmuFolders::Resources = m_saved_resources;
    AchievementsFixture::TearDown();
  }

  void Fire(const Event& event)
  {
    // The handlers run with the achievements lock held. It is released on return, so a test can
    // query Achievements right after.
    auto lock = Achievements::GetLock();
    m_record.client->Fire(event);
  }

  // The event keeps only the pointer, so the achievement must live until Fire returns. The
  // pointer's type picks the overload; a bare nullptr would be ambiguous between the two.
  static Event Of(u32 type, const AchievementsKit::Achievement* achievement)
  {
    Event event;
    event.type = type;
    event.achievement = achievement;
    return event;
  }

  // The scoreboard stays null except for the scoreboard event, which needs both pointers.
  static Event Of(u32 type, const AchievementsKit::Leaderboard* leaderboard,
                  const AchievementsKit::LeaderboardScoreboard* scoreboard = nullptr)
  {
    Event event;
    event.type = type;
    event.leaderboard = leaderboard;
    event.leaderboard_scoreboard = scoreboard;
    return event;
  }

  std::string Sound(const char* name) const { return m_dir.Join(std::string("resources/sounds/achievements/") + name); }

  const AchievementsSeams::Notification& LastNotification() const
  {
    // Static, so the reference returned for an empty list stays valid. The empty case then fails
    // the expectation instead of calling back() on an empty list, which is undefined. ASSERT
    // cannot be used in a function that returns a value.
    static const AchievementsSeams::Notification none{};
    EXPECT_FALSE(AchievementsSeams::notifications.empty());
    return AchievementsSeams::notifications.empty() ? none : AchievementsSeams::notifications.back();
  }

  std::string m_saved_resources;
};

TEST_F(AchievementsEventsTest, UnlocksAreAnnouncedWithTheirBadgeAndSound)
{
  // No system runs and no game is loaded, which is why the log line below names game 0.
  StartWithDownloader(false);
  struct Case
  {
    u8 category;
    u8 state;
    const char* title;
  };
  for (const Case c : {Case{0, AchievementsKit::ACHIEVEMENT_STATE_UNLOCKED, "First Steps"},
                       Case{AchievementsKit::ACHIEVEMENT_CATEGORY_UNOFFICIAL,
                            AchievementsKit::ACHIEVEMENT_STATE_UNLOCKED, "First Steps (Unofficial)"}})
  {
    // Cleared for each case, so the sound list must hold exactly the one entry of this unlock.
    AchievementsSeams::notifications.clear();
    AchievementsSeams::sounds.clear();
    AchievementsKit::Achievement cheevo;
    cheevo.title = "First Steps";
    cheevo.description = "Take a step.";
    // The slash would otherwise make "badge_12" a folder; the expected file is badge_12_34.png.
    cheevo.badge_name = "12/34";
    cheevo.id = 12;
    cheevo.category = c.category;
    cheevo.state = c.state;
    ScopedLogRecorder log;
    Fire(Of(AchievementsKit::EVENT_ACHIEVEMENT_TRIGGERED, &cheevo));

    EXPECT_TRUE(log.Contains("Achievement First Steps (12) for game 0 unlocked"));
    const AchievementsSeams::Notification& n = LastNotification();
    EXPECT_EQ(n.key, "achievement_unlock_12");
    EXPECT_EQ(n.duration, 5.0f);
    EXPECT_EQ(n.title, c.title);
    EXPECT_EQ(n.text, "Take a step.");
    // The name is made safe for a file name.
    EXPECT_EQ(n.image_path, m_dir.Join("achievement_images/badge_12_34.png"));
    EXPECT_EQ(AchievementsSeams::sounds, std::vector<std::string>{Sound("unlock.wav")});
  }
}

TEST_F(AchievementsEventsTest, SettingsDecideWhatIsShownAndHeard)
{
  StartWithDownloader(false);
  AchievementsKit::Achievement cheevo;
  cheevo.title = "A";
  cheevo.id = 1;
  // Turning notifications off silences only the popup: the unlock sound is still asked for.
  g_settings.achievements_notifications = false;
  Fire(Of(AchievementsKit::EVENT_ACHIEVEMENT_TRIGGERED, &cheevo));
  EXPECT_TRUE(AchievementsSeams::notifications.empty());
  EXPECT_EQ(AchievementsSeams::sounds, std::vector<std::string>{Sound("unlock.wav")});

  // Leaderboard texts follow their own setting; the submission sound stays.
  AchievementsSeams::sounds.clear();
  g_settings.achievements_leaderboard_notifications = false;
  AchievementsKit::Leaderboard board;
  board.title = "Fastest";
  board.id = 3;
  board.tracker_value = "1234";
  // These three events and the scoreboard below make four, yet the sound list ends with a single
  // entry, so the others are silent.
  for (const u32 type : {AchievementsKit::EVENT_LEADERBOARD_STARTED, AchievementsKit::EVENT_LEADERBOARD_FAILED,
                         AchievementsKit::EVENT_LEADERBOARD_SUBMITTED})
  {
    Fire(Of(type, &board));
  }
  AchievementsKit::LeaderboardScoreboard scoreboard;
  scoreboard.leaderboard_id = 3;
  Fire(Of(AchievementsKit::EVENT_LEADERBOARD_SCOREBOARD, &board, &scoreboard));
  EXPECT_TRUE(AchievementsSeams::notifications.empty());
  EXPECT_EQ(AchievementsSeams::sounds, std::vector<std::string>{Sound("lbsubmit.wav")});

  // Without sounds nothing is asked for; without the full-screen UI nothing is shown.
  AchievementsSeams::sounds.clear();
  g_settings.achievements_sound_effects = false;
  // Notifications are back on, so the missing full-screen UI alone explains the empty list below.
  g_settings.achievements_notifications = true;
  AchievementsSeams::fullscreen_ui_available = false;
  Fire(Of(AchievementsKit::EVENT_ACHIEVEMENT_TRIGGERED, &cheevo));
  EXPECT_TRUE(AchievementsSeams::notifications.empty());
  EXPECT_TRUE(AchievementsSeams::sounds.empty());
}

TEST_F(AchievementsEventsTest, LeaderboardAttemptsAndSubmissions)
{
  StartWithGame(true, true);
  // A skip inside StartWithGame only returns from that helper, so the test has to stop itself
  // here.
  if (IsSkipped())
    return;
  const std::string icon = Achievements::GetGameIconPath();
  // An empty icon path would let the image comparisons below pass without showing that the game's
  // icon is used.
  ASSERT_FALSE(icon.empty());

  AchievementsKit::Leaderboard board;
  board.title = "Fastest";
  board.id = 3;
  // Drops whatever starting the game has left, so entries 0 and 1 are the two events fired next.
  AchievementsSeams::notifications.clear();
  Fire(Of(AchievementsKit::EVENT_LEADERBOARD_STARTED, &board));
  Fire(Of(AchievementsKit::EVENT_LEADERBOARD_FAILED, &board));
  ASSERT_EQ(AchievementsSeams::notifications.size(), 2u);
  for (size_t i = 0; i < 2; i++)
  {
    const AchievementsSeams::Notification& n = AchievementsSeams::notifications[i];
    EXPECT_EQ(n.key, "leaderboard_3");
    EXPECT_EQ(n.duration, 3.0f);
    EXPECT_EQ(n.title, "Fastest");
    EXPECT_EQ(n.text, i == 0 ? "Leaderboard attempt started." : "Leaderboard attempt failed.");
    EXPECT_EQ(n.image_path, icon);
  }

  struct Case
  {
    u8 format;
    const char* value;
    bool spectator;
    const char* text;
  };
  // The format picks the word (Score, Time, or Value for a format that is neither, such as 5), a
  // null value reads "Unknown", and spectator mode drops "(Submitting)".
  const Case cases[] = {
      {AchievementsKit::LEADERBOARD_FORMAT_SCORE, "1234", false, "Your Score: 1234 (Submitting)"},
      {AchievementsKit::LEADERBOARD_FORMAT_SCORE, "1234", true, "Your Score: 1234"},
      {AchievementsKit::LEADERBOARD_FORMAT_SCORE, nullptr, false, "Your Score: Unknown (Submitting)"},
      {AchievementsKit::LEADERBOARD_FORMAT_TIME, "01:02.50", false, "Your Time: 01:02.50 (Submitting)"},
      {5, "77", false, "Your Value: 77 (Submitting)"},
  };
  for (const Case& c : cases)
  {
    AchievementsSeams::sounds.clear();
    board.format = c.format;
    board.tracker_value = c.value;
    // The last case leaves spectator mode off for the scoreboard below; the fixture puts the
    // settings back at the end.
    g_settings.achievements_spectator_mode = c.spectator;
    Fire(Of(AchievementsKit::EVENT_LEADERBOARD_SUBMITTED, &board));
    const AchievementsSeams::Notification& n = LastNotification();
    EXPECT_EQ(n.key, "leaderboard_3");
    EXPECT_EQ(n.duration, 10.0f);
    EXPECT_EQ(n.text, c.text);
    EXPECT_EQ(n.image_path, icon);
    EXPECT_EQ(AchievementsSeams::sounds.size(), 1u);
  }

  // The scoreboard takes the submission's place, under the same key.
  board.format = AchievementsKit::LEADERBOARD_FORMAT_SCORE;
  AchievementsKit::LeaderboardScoreboard scoreboard;
  scoreboard.leaderboard_id = 3;
  // The board's tracker value is still "77" from the last case, so "1234" in the text can only
  // come from this field.
  scoreboard.submitted_score = "1234";
  scoreboard.best_score = "1500";
  scoreboard.new_rank = 3;
  scoreboard.num_entries = 10;
  ScopedLogLevel level(LOGLEVEL_DEV);
  ScopedLogRecorder log;
  Fire(Of(AchievementsKit::EVENT_LEADERBOARD_SCOREBOARD, &board, &scoreboard));
  EXPECT_TRUE(log.Contains("Leaderboard 3 scoreboard rank 3 of 10"));
  const AchievementsSeams::Notification& n = LastNotification();
  EXPECT_EQ(n.key, "leaderboard_3");
  EXPECT_EQ(n.duration, 10.0f);
  EXPECT_EQ(n.title, "Fastest");
  EXPECT_EQ(n.text, "Your Score: 1234 (Best: 1500)\nLeaderboard Position: 3 of 10");
}

TEST_F(AchievementsEventsTest, MasteryUsesThePluralFormsOfTheTranslation)
{
  StartWithGame(true, false);
  if (IsSkipped())
    return;
  // Finds the entry StartWithGame made under this hash. Only 1 of its 3 achievements is unlocked,
  // yet the popup appears: the event decides, and the summary only supplies the numbers.
  ScriptedAchievementsKit::Game& game = m_script.games[m_game_hash];
  game.summary.num_unlocked_achievements = 1;
  game.summary.points_unlocked = 25;
  std::vector<std::string> asked;
  // Plays the translation and notes each request as message|disambiguation|count. A count of 1
  // turns "%n achievements" into "1 achievement", while "%n points" with 25 just becomes "25
  // points".
  AchievementsSeams::plural = [&asked](const char* msg, const char* disambiguation, int count)
  {
    asked.push_back(std::string(msg) + "|" + disambiguation + "|" + std::to_string(count));
    const std::string text(msg);
    if (text == "%n achievements")
      return std::string(count == 1 ? "1 achievement" : std::to_string(count) + " achievements");
    return StringUtil::ReplaceAll(text, "%n", std::to_string(count));
  };

  ScopedLogRecorder log;
  Event event;
  event.type = AchievementsKit::EVENT_GAME_COMPLETED;
  Fire(event);
  EXPECT_TRUE(log.Contains("Game 7 complete"));
  // Exactly two requests, achievements before points, each with its own count, so a language can
  // inflect them separately.
  EXPECT_EQ(asked, (std::vector<std::string>{"%n achievements|Mastery popup|1", "%n points|Mastery popup|25"}));
  const AchievementsSeams::Notification& n = LastNotification();
  EXPECT_EQ(n.key, "achievement_mastery");
  EXPECT_EQ(n.duration, 20.0f);
  EXPECT_EQ(n.title, "Mastered Test Game");
  EXPECT_EQ(n.text, "1 achievement, 25 points");
  EXPECT_EQ(n.image_path, Achievements::GetGameIconPath());
}

TEST_F(AchievementsEventsTest, ServerTroubleIsReported)
{
  StartWithDownloader(false);
  ScopedOSDRecorder osd;
  ScopedLogRecorder log;
  Event event;
  event.type = AchievementsKit::EVENT_SERVER_ERROR;
  AchievementsKit::ServerError error;
  event.server_error = &error;
  // Neither field of the error is set yet, so both parts of the message fall back to UNKNOWN. The
  // event points at the same object, so the second Fire sees the new texts.
  Fire(event);
  error.api = "awardachievement";
  error.error_message = "Achievement not found";
  Fire(event);
  const std::vector<ScopedOSDRecorder::Message> messages = osd.GetMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, "Server error in UNKNOWN:\nUNKNOWN");
  EXPECT_EQ(messages[0].duration, 15.0f);
  EXPECT_EQ(messages[1].text, "Server error in awardachievement:\nAchievement not found");
  EXPECT_TRUE(log.Contains("Server error in UNKNOWN:\nUNKNOWN"));

  // A fresh event drops the pointer to the server error.
  event = Event();
  event.type = AchievementsKit::EVENT_DISCONNECTED;
  Fire(event);
  // The two server errors went to the OSD and added no toast, so the disconnect is the first one.
  ASSERT_EQ(UISeams::toasts.size(), 1u);
  EXPECT_EQ(UISeams::toasts[0].title, "Achievements Disconnected");
  EXPECT_EQ(UISeams::toasts[0].message,
            "An unlock request could not be completed. We will keep retrying to submit this request.");
  EXPECT_EQ(UISeams::toasts[0].duration, 15.0f);
  EXPECT_TRUE(log.Contains("Server disconnected."));
  event.type = AchievementsKit::EVENT_RECONNECTED;
  Fire(event);
  ASSERT_EQ(UISeams::toasts.size(), 2u);
  EXPECT_EQ(UISeams::toasts[1].title, "Achievements Reconnected");
  EXPECT_EQ(UISeams::toasts[1].message, "All pending unlock requests have completed.");
  EXPECT_EQ(UISeams::toasts[1].duration, 5.0f);

  // A type with no handler is logged and shows nothing: both counts below stay at two.
  event.type = 99;
  Fire(event);
  EXPECT_TRUE(log.Contains("Unhandled event: 99"));
  EXPECT_EQ(UISeams::toasts.size(), 2u);
  EXPECT_EQ(osd.GetMessages().size(), 2u);
}

TEST_F(AchievementsEventsTest, ResetEventResetsTheRuntime)
{
  StartWithDownloader(false);
  ScopedLogRecorder log;
  Event event;
  event.type = AchievementsKit::EVENT_RESET;
  Fire(event);
  // The total covers the whole test, so 1 also means that starting the client caused no reset.
  EXPECT_EQ(m_record.resets, 1u);
  EXPECT_TRUE(log.Contains("Resetting runtime due to reset event"));
}

TEST_F(AchievementsEventsTest, BadgesAreFetchedIntoOneFilePerAchievement)
{
  StartWithDownloader(false);
  AchievementsKit::Achievement cheevo;
  cheevo.title = "Badge";
  cheevo.badge_name = "777";
  cheevo.id = 5;
  cheevo.state = AchievementsKit::ACHIEVEMENT_STATE_UNLOCKED;
  const std::string path = m_dir.Join("achievement_images/badge_777.png");

  // A failed download leaves no file; the next request tries again.
  m_downloader->answers.push_back({404, "missing"});
  Fire(Of(AchievementsKit::EVENT_ACHIEVEMENT_TRIGGERED, &cheevo));
  // The request is only queued until the idle updates run; the scripted 404 arrives here.
  Pump();
  EXPECT_FALSE(FileSystem::FileExists(path.c_str()));
  EXPECT_EQ(m_downloader->sent.back().url, "http://kit.invalid/badge/777");
  EXPECT_TRUE(AchievementsSeams::invalidated_textures.empty());

  // Two downloads in flight (the locked picture, then the unlocked one): both write, the later wins.
  cheevo.state = 0;
  // State 0 asks for the "_lock" picture, but the target file is the same for both states. No Pump
  // comes between the two events, so the file is still missing at the second one and both requests
  // go out.
  Fire(Of(AchievementsKit::EVENT_ACHIEVEMENT_TRIGGERED, &cheevo));
  cheevo.state = AchievementsKit::ACHIEVEMENT_STATE_UNLOCKED;
  Fire(Of(AchievementsKit::EVENT_ACHIEVEMENT_TRIGGERED, &cheevo));
  ASSERT_EQ(AchievementsSeams::notifications.size(), 3u);
  EXPECT_EQ(AchievementsSeams::notifications[1].image_path, path);
  EXPECT_EQ(AchievementsSeams::notifications[2].image_path, path);
  EXPECT_EQ(m_downloader->sent[m_downloader->sent.size() - 2].url, "http://kit.invalid/badge/777_lock");
  // Answers are used in the order of the requests, so the locked picture is written first and then
  // overwritten.
  m_downloader->answers.push_back({200, "locked picture"});
  m_downloader->answers.push_back({200, "unlocked picture"});
  Pump();
  std::optional<std::string> written = FileSystem::ReadFileToString(path.c_str());
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, "unlocked picture");
  // Each write makes the next draw load the new picture.
  EXPECT_EQ(AchievementsSeams::invalidated_textures, (std::vector<std::string>{path, path}));

  // A picture there is not fetched again.
  const size_t sent = m_downloader->sent.size();
  // Requests are recorded as soon as they are made, so an unchanged count proves the point without
  // a Pump.
  Fire(Of(AchievementsKit::EVENT_ACHIEVEMENT_TRIGGERED, &cheevo));
  EXPECT_EQ(m_downloader->sent.size(), sent);
}

TEST_F(AchievementsEventsTest, BadgeProblemsAreReportedAndTheNotificationStays)
{
  StartWithDownloader(false);
  ScopedOSDRecorder osd;
  ScopedLogRecorder log;
  AchievementsKit::Achievement cheevo;
  cheevo.title = "Badge";
  cheevo.badge_name = "778";
  cheevo.id = 6;
  // The kit now refuses to give an image address. The notification still names the badge path,
  // although nothing will be fetched into it.
  m_script.achievement_image_result = AchievementsKit::RESULT_INVALID_STATE;
  Fire(Of(AchievementsKit::EVENT_ACHIEVEMENT_TRIGGERED, &cheevo));
  ASSERT_FALSE(osd.GetMessages().empty());
  EXPECT_EQ(osd.GetMessages()[0].text,
            "Achievements error: rc_client_achievement_get_image_url() for Badge failedInvalid state (-12)");
  EXPECT_EQ(LastNotification().image_path, m_dir.Join("achievement_images/badge_778.png"));

  // A picture that cannot be written: the folder is a file.
  m_script.achievement_image_result = AchievementsKit::RESULT_OK;
  // The fixture made this folder, so it has to go before a file can take its name. The badge path
  // then has a file as its parent and cannot be opened for writing.
  ASSERT_TRUE(FileSystem::DeleteDirectory(m_dir.Join("achievement_images").c_str()));
  DiscGenerator::WriteFile(m_dir.Join("achievement_images"), std::string_view("not a folder"));
  Fire(Of(AchievementsKit::EVENT_ACHIEVEMENT_TRIGGERED, &cheevo));
  Pump();
  EXPECT_TRUE(log.Contains("Failed to write badge image to '" + m_dir.Join("achievement_images/badge_778.png") + "'"));
  // A texture is dropped only after a successful write, so a failed one leaves this list empty.
  EXPECT_TRUE(AchievementsSeams::invalidated_textures.empty());
}
} // namespace
