// Game identification: the hash of the boot executable, the first disc of a playlist, loading the game into the
// kit, disc changes, the game summary, and a state load that waits for the game.

#include "achievements_fixture.h"
#include "support/osd_recorder.h"

#include <algorithm>

namespace
{
namespace DG = DiscGenerator;

// Feeds disc images to the achievements service and checks the hash it logs, the calls it makes on
// the scripted kit, and the messages, notifications and sounds that follow. A test builds a small
// executable, wraps it in a disc, scripts a game under the executable's hash and calls Identify,
// which hands the open image to GameChanged and pumps until the replies are in. The user and the
// games are scripted before the service starts. Tests about a load still in progress call
// GameChanged themselves and leave the pump out.
class AchievementsGameTest : public AchievementsFixture
{
protected:
  void SetUp() override
  {
    AchievementsFixture::SetUp();
    if (!DG::HaveXorriso())
      GTEST_SKIP() << "xorriso is not installed";
    m_saved_resources = EmuFolders::Resources;
    // The summary test expects its sound file under this folder, so the global has to point into
    // the test's own directory before the service starts.
    EmuFolders::Resources = m_dir.Join("resources");
  }

  void TearDown() override
  {
    // The folder is a global that outlives the test object, so it is put back for whatever test
    // runs next.
    EmuFolders::Resources = m_saved_resources;
    AchievementsFixture::TearDown();
  }

  // Kept apart from LogIn because one test needs the scripted user but must not pump the login to
  // its end.
  void ScriptUser()
  {
    m_script.user.display_name = "Alice";
    m_script.user.username = "alice";
    m_script.user.token = "tok";
  }

  // Starting with stored credentials begins a token login, and the pump delivers its reply. The
  // helper returns void because the ASSERT macros can only leave a void function.
  void LogIn()
  {
    ScriptUser();
    StoreCredentials("alice", "tok");
    StartWithDownloader();
    Pump();
    ASSERT_EQ(Achievements::GetLoggedInUserName(), "alice");
  }

  // Identifies the disc at the path, opened as the running system would have it.
  void Identify(const std::string& path)
  {
    // GameChanged gets a raw pointer, so the fixture owns the image. It outlives this call, and a
    // test can pass the same image again.
    m_image = CDImage::Open(path.c_str(), false, nullptr);
    ASSERT_TRUE(m_image) << path;
    Achievements::GameChanged(path, m_image.get());
    Pump();
  }

  // Builds the expected log line: name "SLUS_123.45", size 7144 and hashed 6144 give "Hash for
  // 'SLUS_123.45' (7144 bytes, 6144 bytes hashed): " and then the hash.
  static std::string HashLine(const std::string& name, size_t size, size_t hashed, const std::string& hash)
  {
    return "Hash for '" + name + "' (" + std::to_string(size) + " bytes, " + std::to_string(hashed) +
           " bytes hashed): " + hash;
  }

  // The id also makes the image name: 77 gives "b77", which later shows up in the download URL and
  // in the icon's file name. The returned reference points into the script, so a test can go on to
  // set leaderboards, a summary or an error on the same game.
  ScriptedAchievementsKit::Game& ScriptGame(const std::string& hash, u32 id, const char* title)
  {
    ScriptedAchievementsKit::Game& game = m_script.games[hash];
    game.info = {id, title, "b" + std::to_string(id)};
    return game;
  }

  std::string m_saved_resources;
};

// Runs without a login. The hash is still computed and logged, and the load that would follow is
// skipped with a message of its own.
TEST_F(AchievementsGameTest, HashCoversTheNameAndTheHeaderWithItsText)
{
  struct Case
  {
    // Goes to MakeExecutable separately from the file size, so a row can make the two disagree.
    u32 text_size;
    size_t file_size;
    // The smaller of 2048 plus the text size and the file size. In the second row that is
    // min(6144, 7144) = 6144; in the last the sum is far past the file, so all 5048 bytes count.
    size_t hashed;
  };
  const Case cases[] = {
      {4096, 2048 + 4096, 2048 + 4096},        // exactly the header and its text
      {4096, 2048 + 4096 + 1000, 2048 + 4096}, // trailing bytes are left out
      {0, 2048 + 700, 2048},                   // no text: the header alone
      {0xFFFFF000u, 2048 + 3000, 2048 + 3000}, // a text size past the file (and past 4 GiB when added) stops there
  };
  ScopedLogLevel level(LOGLEVEL_DEV);
  StartWithDownloader(false);
  for (size_t i = 0; i < std::size(cases); i++)
  {
    const Case& c = cases[i];
    const DG::Bytes exe = MakeExecutable(c.text_size, c.file_size, static_cast<u32>(i + 3));
    const std::string hash = ScriptHash("SLUS_123.45", exe);
    ASSERT_EQ(hash.size(), 32u);
    // A fresh recorder for each row, so a line logged for an earlier disc cannot satisfy this
    // row's checks.
    ScopedLogRecorder log;
    // The file name differs per row because a path equal to the last one is taken as unchanged and
    // is not identified again.
    Identify(MakeDisc("disc" + std::to_string(i) + ".bin", "SLUS_123.45", exe));
    EXPECT_TRUE(log.Contains(HashLine("SLUS_123.45", c.file_size, c.hashed, hash))) << i;
    EXPECT_TRUE(log.Contains("Skipping load game because we're not logged in.")) << i;
  }
}

// Covers two ways to get no hash, a wrong header marker and a file too short for a header, and the
// early way out when the path has not changed.
TEST_F(AchievementsGameTest, AnInvalidHeaderOrAnUnchangedPathGivesNoHash)
{
  ScopedLogLevel level(LOGLEVEL_DEV);
  LogIn();
  // A disc the service does not know first, so that the next one's empty hash is news.
  Identify(MakeDisc("other.bin", "SLUS_999.90", MakeExecutable(100, 2048 + 100)));
  // Created after the first disc, so that a message about that disc is not counted below.
  ScopedOSDRecorder osd;
  DG::Bytes exe = MakeExecutable(100, 2048 + 100);
  // Overwrites exactly the first eight bytes, without the string's terminator. The size stays 100
  // + 2048 = 2148, so only the marker can make the header invalid.
  std::memcpy(exe.data(), "NOT AEXE", 8);
  const std::string path = MakeDisc("bad.bin", "SLUS_999.99", exe);
  {
    ScopedLogRecorder log;
    Identify(path);
    EXPECT_TRUE(log.Contains("PS-EXE header is invalid in 'SLUS_999.99' (2148 bytes)"));
    EXPECT_FALSE(HasLineStartingWith(log, "Hash for"));
  }
  // Nothing to load: the user hears why.
  const std::vector<ScopedOSDRecorder::Message> messages = osd.GetMessages();
  // Exactly one message: the failed read is reported once.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].key, "retroachievements_disc_read_failed");
  EXPECT_EQ(messages[0].text, "Failed to read executable from disc. Achievements disabled.");
  EXPECT_EQ(messages[0].duration, 15.0f);
  EXPECT_FALSE(Achievements::HasActiveGame());

  ScopedLogRecorder log;
  // The same path and image again. The service must return before it reads the executable, so no
  // second complaint about the header may appear.
  Achievements::GameChanged(path, m_image.get());
  EXPECT_TRUE(log.Contains("Game path is unchanged."));
  EXPECT_FALSE(HasLineStartingWith(log, "PS-EXE header"));

  // A second unreadable disc right after it only changes the path.
  Identify(MakeDisc("bad2.bin", "SLUS_999.98", MakeExecutable(0, 100)));
  EXPECT_TRUE(log.Contains("Detected path change from '" + path + "' to '" + m_dir.Join("bad2.bin") + "'"));
  // Both discs give an empty hash, so to the service the game has not changed, and the count stays
  // at the one message from the first bad disc.
  EXPECT_EQ(osd.GetMessages().size(), 1u);
}

// Identifies the same playlist twice, with the setting on and then off, while the image stands on
// its second disc.
TEST_F(AchievementsGameTest, APlaylistIsIdentifiedByItsFirstDiscWhenSet)
{
  ScopedLogLevel level(LOGLEVEL_DEV);
  // The two executables differ in name and contents, so the logged hash tells which disc was read.
  const DG::Bytes exe1 = MakeExecutable(512, 2048 + 512, 11);
  const DG::Bytes exe2 = MakeExecutable(512, 2048 + 512, 12);
  MakeDisc("disc1.bin", "SLUS_100.01", exe1);
  MakeDisc("disc2.bin", "SLUS_100.02", exe2);
  const std::string m3u = m_dir.Join("set.m3u");
  DG::WriteFile(m3u, std::string_view("disc1.bin\ndisc2.bin\n"));
  const std::string hash1 = ScriptHash("SLUS_100.01", exe1);
  const std::string hash2 = ScriptHash("SLUS_100.02", exe2);

  StartWithDownloader(false);
  for (const bool first_disc : {true, false})
  {
    g_settings.achievements_use_first_disc_from_playlist = first_disc;
    std::unique_ptr<CDImage> image = CDImage::Open(m3u.c_str(), false, nullptr);
    ASSERT_TRUE(image);
    ASSERT_TRUE(image->HasSubImages());
    // Sub-images count from zero, so this is disc2.bin. With the setting on, the hash must then
    // come from a disc the image is not on; had it stayed on the first disc, both passes would
    // expect the same line.
    ASSERT_TRUE(image->SwitchSubImage(1, nullptr));
    ScopedLogRecorder log;
    // Each pass is a new identification: forget the path of the last one.
    Achievements::GameChanged(std::string(), nullptr);
    Achievements::GameChanged(m3u, image.get());
    // Both files are 2048 + 512 = 2560 bytes and are hashed whole, so the two expected lines
    // differ only in name and hash.
    EXPECT_TRUE(log.Contains(first_disc ? HashLine("SLUS_100.01", exe1.size(), exe1.size(), hash1)
                                        : HashLine("SLUS_100.02", exe2.size(), exe2.size(), hash2)))
        << first_disc;
    // The running disc stays where it was.
    EXPECT_EQ(image->GetCurrentSubImage(), 1u);
  }
}

// Follows one successful load from the kit calls through the getters and the icon download to the
// summary notification and its sound.
TEST_F(AchievementsGameTest, ALoadedGameIsSummarisedAndItsIconFetched)
{
  const DG::Bytes exe = MakeExecutable(256, 2048 + 256);
  const std::string hash = ScriptHash("SLUS_000.07", exe);
  ScriptedAchievementsKit::Game& game = ScriptGame(hash, 77, "Seven");
  game.leaderboards = true;
  game.rich_presence = true;
  game.summary.num_core_achievements = 3;
  game.summary.num_unlocked_achievements = 1;
  game.summary.points_core = 20;
  game.summary.points_unlocked = 5;
  AchievementsSeams::fullscreen_ui_available = true;
  LogIn();
  // Drops whatever the login showed, so that the single notification expected below belongs to the
  // game.
  AchievementsSeams::notifications.clear();

  // Also drops the kit calls made by the login, since the next check compares the whole list,
  // order included.
  m_record.calls.clear();
  Identify(MakeDisc("seven.bin", "SLUS_000.07", exe));
  EXPECT_EQ(m_record.calls, (std::vector<std::string>{"unload", "load " + hash})); // cleared before the load
  EXPECT_EQ(Achievements::GetGameID(), 77u);
  EXPECT_EQ(Achievements::GetGameTitle(), "Seven");
  EXPECT_TRUE(Achievements::HasAchievements());
  EXPECT_TRUE(Achievements::HasLeaderboards());
  EXPECT_TRUE(Achievements::HasRichPresence());
  EXPECT_EQ(Achievements::GetGameSummary().num_unlocked_achievements, 1u);
  // The name comes from the scripted "b77". Game icons get the prefix "image_", while the
  // achievement badges in the overlay tests use "badge_".
  const std::string icon = m_dir.Join("achievement_images/image_b77.png");
  EXPECT_EQ(Achievements::GetGameIconPath(), icon);
  // The picture is the last request sent, so it is asked for after the game data. The notification
  // below must already carry the path of the downloaded file.
  EXPECT_EQ(m_downloader->sent.back().url, "http://kit.invalid/image/b77");
  EXPECT_TRUE(FileSystem::FileExists(icon.c_str()));

  ASSERT_EQ(AchievementsSeams::notifications.size(), 1u);
  const AchievementsSeams::Notification& n = AchievementsSeams::notifications[0];
  EXPECT_EQ(n.key, "achievement_summary");
  EXPECT_EQ(n.duration, 5.0f);
  EXPECT_EQ(n.title, "Seven");
  // Built from the scripted summary: 1 unlocked of 3, and 5 points of 20.
  EXPECT_EQ(n.text, "You have unlocked 1 of 3 achievements, and earned 5 of 20 points.");
  EXPECT_EQ(n.image_path, icon);
  // The list of sounds was not cleared after the login, so a single entry also shows that the
  // login played none.
  EXPECT_EQ(AchievementsSeams::sounds,
            std::vector<std::string>{m_dir.Join("resources/sounds/achievements/message.wav")});
}

TEST_F(AchievementsGameTest, AGameWithoutAchievementsSaysSoAndStillPlaysTheSound)
{
  const DG::Bytes exe = MakeExecutable(256, 2048 + 256);
  ScriptedAchievementsKit::Game& game = ScriptGame(ScriptHash("SLUS_000.08", exe), 8, "Eight");
  game.achievements = false;
  // With leaderboards left on, the text below shows that the message goes by achievements alone.
  game.leaderboards = true;
  AchievementsSeams::fullscreen_ui_available = true;
  LogIn();
  AchievementsSeams::notifications.clear();
  Identify(MakeDisc("eight.bin", "SLUS_000.08", exe));
  ASSERT_EQ(AchievementsSeams::notifications.size(), 1u);
  EXPECT_EQ(AchievementsSeams::notifications[0].text, "This game has no achievements.");
  EXPECT_EQ(AchievementsSeams::sounds.size(), 1u);

  // Without notifications only the sound is asked for; without sounds, nothing.
  for (const bool sounds : {true, false})
  {
    AchievementsSeams::notifications.clear();
    AchievementsSeams::sounds.clear();
    g_settings.achievements_notifications = false;
    g_settings.achievements_sound_effects = sounds;
    // An empty path makes the service forget the disc. Without it, identifying eight.bin again
    // would count as an unchanged path and nothing would be played in either pass.
    Achievements::GameChanged(std::string(), nullptr);
    Identify(m_dir.Join("eight.bin"));
    EXPECT_TRUE(AchievementsSeams::notifications.empty());
    EXPECT_EQ(AchievementsSeams::sounds.size(), sounds ? 1u : 0u);
  }
}

// Each of three bad discs replaces a loaded game: one the service does not know, one whose load
// fails, and one that cannot be read. The game must be gone each time; the first two also check
// that hardcore mode ends.
TEST_F(AchievementsGameTest, UnknownOrFailedGamesLeaveHardcoreMode)
{
  g_settings.achievements_hardcore_mode = true;
  const DG::Bytes known = MakeExecutable(256, 2048 + 256, 1);
  const DG::Bytes unknown = MakeExecutable(256, 2048 + 256, 2);
  const DG::Bytes failing = MakeExecutable(256, 2048 + 256, 3);
  const std::string known_hash = ScriptHash("SLUS_000.01", known);
  const std::string unknown_hash = ScriptHash("SLUS_000.02", unknown);
  ScriptGame(known_hash, 1, "One");
  ScriptedAchievementsKit::Game& bad = ScriptGame(ScriptHash("SLUS_000.03", failing), 3, "Three");
  bad.result = AchievementsKit::RESULT_GENERIC_FAILURE;
  bad.error = "Server down";
  LogIn();
  Identify(MakeDisc("known.bin", "SLUS_000.01", known));
  // Hardcore mode is switched on with the known game loaded, so that its loss after the next disc
  // can be seen.
  ASSERT_TRUE(Achievements::ResetHardcoreMode(true));

  // A disc of an unknown game is a media change, which clears the game.
  {
    ScopedLogRecorder log;
    Identify(MakeDisc("unknown.bin", "SLUS_000.02", unknown));
    // With a game already loaded, the new hash goes to the kit as a media change. The list also
    // holds earlier calls, so it is searched and not compared whole.
    EXPECT_NE(std::find(m_record.calls.begin(), m_record.calls.end(), "change " + unknown_hash), m_record.calls.end());
    EXPECT_TRUE(log.Contains("Unknown game '" + unknown_hash + "', disabling achievements."));
    EXPECT_FALSE(Achievements::HasActiveGame());
    EXPECT_FALSE(Achievements::IsHardcoreModeActive());
  }

  // The unknown disc cleared both the game and hardcore mode, so both are set up again before the
  // next failure.
  Identify(m_dir.Join("known.bin"));
  ASSERT_TRUE(Achievements::ResetHardcoreMode(true));
  ScopedOSDRecorder osd;
  Identify(MakeDisc("failing.bin", "SLUS_000.03", failing));
  const std::vector<ScopedOSDRecorder::Message> messages = osd.GetMessages();
  // Calling back() on an empty vector is undefined, so this has to stop the test first. Only the
  // last message is checked, since others may come before it.
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().text, "Achievements error: Loading game failed: Server down");
  EXPECT_EQ(messages.back().duration, 20.0f);
  EXPECT_FALSE(Achievements::HasActiveGame());
  EXPECT_FALSE(Achievements::IsHardcoreModeActive());

  // An unreadable disc while a game is loaded clears it too, and says why.
  Identify(m_dir.Join("known.bin"));
  ASSERT_TRUE(Achievements::HasActiveGame());
  // 100 bytes cannot hold the 2048-byte header, so no hash can be made.
  DG::Bytes broken = MakeExecutable(0, 100);
  Identify(MakeDisc("broken.bin", "SLUS_000.04", broken));
  EXPECT_FALSE(Achievements::HasActiveGame());
  EXPECT_EQ(osd.GetMessages().back().key, "retroachievements_disc_read_failed");
}

TEST_F(AchievementsGameTest, TheGameIsLoadedOnceTheLoginCompletes)
{
  const DG::Bytes exe = MakeExecutable(256, 2048 + 256);
  ScriptGame(ScriptHash("SLUS_000.05", exe), 5, "Five");
  const std::string path = MakeDisc("five.bin", "SLUS_000.05", exe);

  // Identified while the stored token's login is still on its way.
  ScriptUser();
  StoreCredentials("alice", "tok");
  StartWithDownloader();
  // Opened by hand because Identify would pump and finish the login. One pump afterwards must
  // carry both the login and the game load that waits for it.
  m_image = CDImage::Open(path.c_str(), false, nullptr);
  Achievements::GameChanged(path, m_image.get());
  EXPECT_FALSE(Achievements::HasActiveGame());
  Pump();
  EXPECT_EQ(Achievements::GetGameID(), 5u);
}

TEST_F(AchievementsGameTest, AStateLoadWaitsForThePendingGame)
{
  const DG::Bytes exe = MakeExecutable(256, 2048 + 256);
  ScriptGame(ScriptHash("SLUS_000.06", exe), 6, "Six");
  LogIn();
  const std::string path = MakeDisc("six.bin", "SLUS_000.06", exe);
  m_image = CDImage::Open(path.c_str(), false, nullptr);
  // No pump follows, so the load is still pending when the state is read.
  Achievements::GameChanged(path, m_image.get());
  ASSERT_FALSE(Achievements::HasActiveGame());

  ScopedLogLevel level(LOGLEVEL_DEV);
  ScopedLogRecorder log;
  // The last two bytes are what the kit must be given back; the four before them must not reach
  // it.
  const std::array<u8, 6> state = {2, 0, 0, 0, 0x5A, 0xA5};
  StateWrapper sw(std::span<const u8>(state), StateWrapper::Mode::Read, 56);
  // The test never pumps after GameChanged, so DoState itself has to wait for the load. Restoring
  // comes after that, as the progress belongs to the loaded game.
  EXPECT_TRUE(Achievements::DoState(sw));
  EXPECT_EQ(Achievements::GetGameID(), 6u);
  EXPECT_EQ(m_record.restored, (std::vector<u8>{0x5A, 0xA5}));
  EXPECT_TRUE(HasLineStartingWith(log, "Downloading achievements data..."));
}
} // namespace
