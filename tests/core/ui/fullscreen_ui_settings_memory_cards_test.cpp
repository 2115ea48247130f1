// The Memory Card settings page: its defaults, the shared card's name dialog in global and per-game mode, and the
// save-sync rows: the modes' rows, the masked password, the trimmed text rows and "Sync Now".

#include "core/services/save_sync.h"

#include "../seams/link_seams.h"
#include "settings_pages_fixture.h"
#include "support/log_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <set>

namespace
{
using FullscreenUI::SettingsPageKind;

constexpr const char* PORT1_TYPE = "\uF7C2 Memory Card 1 Type";
constexpr const char* PORT2_TYPE = "\uF7C2 Memory Card 2 Type";
// ImGui does not display what follows "##", but it counts towards the ID. The two name rows look
// alike and need the suffix to be told apart.
constexpr const char* PORT1_NAME = "\uF15B Shared Card Name##card_name_0";
constexpr const char* PORT2_NAME = "\uF15B Shared Card Name##card_name_1";
constexpr const char* RESET_DIR = "\uF0D0 Reset Memory Card Directory";
constexpr const char* SYNC_WITH = "\uF021 Sync With";
constexpr const char* SYNC_FOLDER = "\uF07C Sync Folder";
constexpr const char* SERVER = "\uF0AC Server Address";
constexpr const char* USERNAME = "\uF007 Username";
constexpr const char* PASSWORD = "\uF084 Password";
constexpr const char* DEVICE = "\uF02B Device Name";
constexpr const char* SYNC_NOW = "\uF021 Sync Now";

// Adds a save-state folder of the test's own, since a sync run can take in states as well as
// cards, and helpers for writing cards and reading the sync rows.
class FullscreenUIMemoryCardPageTest : public SettingsPagesTest
{
protected:
  void SetUp() override
  {
    SettingsPagesTest::SetUp();
    UseFolder(EmuFolders::SaveStates, "data/savestates");
  }

  void TearDown() override { SettingsPagesTest::TearDown(); }

  // Writes a card file below the memory card folder. Parent folders are created, so a name such as
  // "sub/deep.mcd" works too.
  static void WriteCard(const std::string& name, std::string_view contents = "card")
  {
    const std::string path = EmuFolders::MemoryCards + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(FileSystem::WriteStringToFile(path.c_str(), contents));
    // Old enough for save sync to trust its time.
    const time_t old = std::time(nullptr) - 100;
    // The first entry is the access time and the second the modification time; both go back 100
    // seconds.
    const timespec times[2] = {{old, 0}, {old, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  // Every row title after the "Save Sync" heading.
  static std::vector<std::string> SyncRows(const std::vector<Row>& rows)
  {
    std::vector<std::string> titles;
    bool after = false;
    for (const Row& row : rows)
    {
      if (after)
        titles.push_back(row.title);
      // Updated after the push, so the heading itself is not among the titles.
      after = after || (row.kind == Row::Kind::Heading && row.title == "Save Sync");
    }
    return titles;
  }

  // The mode is stored before the page opens, so the first frame already has its rows.
  void OpenSync(const char* mode)
  {
    Base()->SetStringValue("SaveSync", "Mode", mode);
    OpenPage(SettingsPageKind::MemoryCard, false);
  }
};

TEST_F(FullscreenUIMemoryCardPageTest, EmptySettingsShowTheDefaults)
{
  OpenPage(SettingsPageKind::MemoryCard, false);
  const std::vector<Row> rows = DrawnRows();
  // Headings are included. With syncing disabled, the list ends at the row that selects the mode.
  const std::vector<std::string> want = {"Settings and Operations",
                                         "\uF07C Memory Card Directory",
                                         RESET_DIR,
                                         "\uF002 Use Single Card For Multi-Disc Games",
                                         "Memory Card Port 1",
                                         PORT1_TYPE,
                                         PORT1_NAME,
                                         "Memory Card Port 2",
                                         PORT2_TYPE,
                                         PORT2_NAME,
                                         "Save Sync",
                                         SYNC_WITH};
  EXPECT_EQ(Titles(rows), want);

  struct Expected
  {
    const char* title;
    const char* value;
    bool enabled;
  };
  // Neither port is of the shared type by default, so both name rows show the card they would use
  // but are disabled.
  static constexpr Expected expected[] = {
      {PORT1_TYPE, "Separate Card Per Game (Title)", true},
      {PORT2_TYPE, "No Memory Card", true},
      {PORT1_NAME, "shared_card_1.mcd", false},
      {PORT2_NAME, "shared_card_2.mcd", false},
      {"\uF002 Use Single Card For Multi-Disc Games", "On", true},
      {SYNC_WITH, "Disabled", true},
  };
  for (const Expected& e : expected)
  {
    const Row* row = Find(rows, e.title);
    ASSERT_NE(row, nullptr) << e.title;
    EXPECT_EQ(row->value, e.value) << e.title;
    EXPECT_EQ(row->enabled, e.enabled) << e.title;
  }

  Press(RESET_DIR);
  // The reset stores the relative folder name, not the full path.
  EXPECT_EQ(Str(Base(), "MemoryCards", "Directory"), "memcards");
}

TEST_F(FullscreenUIMemoryCardPageTest, ASharedPortListsItsCurrentCardAndTheFoldersCards)
{
  // Five files, of which the dialog should list three: the hidden card counts, while the text file
  // and the card in a subfolder do not.
  WriteCard("b.mcd");
  WriteCard(".hidden.mcd");
  WriteCard("shared_card_2.mcd");
  WriteCard("notes.txt");
  WriteCard("sub/deep.mcd");
  OpenPage(SettingsPageKind::MemoryCard, false);

  Press(PORT2_TYPE);
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  ASSERT_EQ(UISeams::choice_dialog->options.size(), 6u);
  EXPECT_EQ(UISeams::choice_dialog->options[1].first, "Shared Between All Games");
  UISeams::choice_dialog->callback(1, UISeams::choice_dialog->options[1].first, false);
  // The key gets the type's stored name, not the label shown in the dialog.
  EXPECT_EQ(Str(Base(), "MemoryCards", "Card2Type"), "Shared");
  EXPECT_TRUE(Find(DrawnRows(), PORT2_NAME)->enabled);

  // Cleared so that the check below can only be met by a dialog that this press opens.
  UISeams::choice_dialog.reset();
  Press(PORT2_NAME);
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  EXPECT_EQ(UISeams::choice_dialog->title, PORT2_NAME);
  auto options = UISeams::choice_dialog->options;
  ASSERT_FALSE(options.empty());
  // The current card leads the list with a suffix, and the same file appears again, also marked,
  // among the folder's cards.
  EXPECT_EQ(options[0], (std::pair<std::string, bool>("shared_card_2.mcd (Current)", true)));
  // Compared as a set, because the order in which the folder's files are listed is not part of the
  // rule.
  const std::set<std::pair<std::string, bool>> files(options.begin() + 1, options.end());
  const std::set<std::pair<std::string, bool>> want = {
      {"b.mcd", false}, {".hidden.mcd", false}, {"shared_card_2.mcd", true}};
  EXPECT_EQ(files, want);

  const auto callback = UISeams::choice_dialog->callback;
  // The first entry must store the bare file name, without the " (Current)" of its label.
  callback(0, options[0].first, true);
  EXPECT_EQ(Str(Base(), "MemoryCards", "Card2Path"), "shared_card_2.mcd");
  // The position of "b.mcd" is not fixed, so it is looked up by label to pass the callback a
  // matching index.
  for (size_t i = 1; i < options.size(); i++)
  {
    if (options[i].first == "b.mcd")
      callback(static_cast<s32>(i), options[i].first, false);
  }
  EXPECT_EQ(Str(Base(), "MemoryCards", "Card2Path"), "b.mcd");
  callback(-1, std::string(), false);
  EXPECT_EQ(Str(Base(), "MemoryCards", "Card2Path"), "b.mcd");
}

TEST_F(FullscreenUIMemoryCardPageTest, AGamesPageHasNoResetOrSyncAndUseGlobalDeletesThePath)
{
  // Set globally only. The game has no type of its own, so its name row has to take its enabled
  // state from this value.
  Base()->SetStringValue("MemoryCards", "Card1Type", "Shared");
  Base()->SetStringValue("SaveSync", "Mode", "Folder");
  WriteCard("b.mcd");
  OpenPage(SettingsPageKind::MemoryCard, true);
  std::vector<Row> rows = DrawnRows();
  EXPECT_EQ(Find(rows, RESET_DIR), nullptr);
  EXPECT_EQ(Find(rows, "Save Sync"), nullptr);
  EXPECT_EQ(Find(rows, SYNC_WITH), nullptr);
  EXPECT_EQ(Find(rows, PORT1_TYPE)->value, "Use Global Setting");
  EXPECT_EQ(Find(rows, PORT1_NAME)->value, "Use Global Setting");
  EXPECT_TRUE(Find(rows, PORT1_NAME)->enabled) << "the global type is shared";

  Press(PORT1_NAME);
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  // The game has no path yet, so the first entry is the global setting, and it is the marked one.
  const std::vector<std::pair<std::string, bool>> want = {{"Use Global Setting", true}, {"b.mcd", false}};
  EXPECT_EQ(UISeams::choice_dialog->options, want);
  const auto callback = UISeams::choice_dialog->callback;
  SettingsInterface* game = FullscreenUI::GetGameSettingsInterface();
  callback(1, "b.mcd", false);
  EXPECT_EQ(Str(game, "MemoryCards", "Card1Path"), "b.mcd");
  EXPECT_EQ(Find(DrawnRows(), PORT1_NAME)->value, "b.mcd");
  callback(0, "Use Global Setting", false);
  // The key is deleted, not emptied, so that the global value applies again. The global settings
  // must not have gained the key on the way.
  EXPECT_FALSE(game->ContainsValue("MemoryCards", "Card1Path"));
  EXPECT_FALSE(Base()->ContainsValue("MemoryCards", "Card1Path"));
}

TEST_F(FullscreenUIMemoryCardPageTest, EachSyncModeShowsItsRows)
{
  const std::vector<std::string> common = {DEVICE, "\uF7C2 Sync Memory Cards", "\uF0C7 Sync Save States",
                                           "\uF085 Sync Game Settings", SYNC_NOW};
  struct Case
  {
    const char* mode;
    std::vector<std::string> rows;
  };
  // An unknown mode shows the same as "Disabled": no rows below the selector.
  const Case cases[] = {
      {"Disabled", {}},
      {"NoSuchMode", {}},
      {"Folder", {SYNC_FOLDER}},
      {"WebDAV", {SERVER, USERNAME, PASSWORD}},
  };
  Base()->SetStringValue("SaveSync", "Folder", "elsewhere");
  for (const Case& c : cases)
  {
    OpenSync(c.mode);
    std::vector<std::string> want = {SYNC_WITH};
    want.insert(want.end(), c.rows.begin(), c.rows.end());
    // The rows common to the modes appear only where a mode has rows of its own, which means that
    // syncing is on.
    if (!c.rows.empty())
      want.insert(want.end(), common.begin(), common.end());
    EXPECT_EQ(SyncRows(DrawnRows()), want) << c.mode;
  }
  // The folder survives a switch to WebDAV.
  EXPECT_EQ(Str(Base(), "SaveSync", "Folder"), "elsewhere");
}

TEST_F(FullscreenUIMemoryCardPageTest, ThePasswordIsMaskedOpensEmptyAndIsNeverLogged)
{
  // At the most detailed level, so that a password written to a trace message would be caught as
  // well.
  ScopedLogLevel level(LOGLEVEL_TRACE);
  ScopedLogRecorder log;
  OpenSync("WebDAV");
  EXPECT_EQ(Find(DrawnRows(), PASSWORD)->value, "Not Set");

  Press(PASSWORD);
  ASSERT_TRUE(SettingsPageSeams::input_dialog.has_value());
  EXPECT_EQ(SettingsPageSeams::input_dialog->title, PASSWORD);
  EXPECT_EQ(SettingsPageSeams::input_dialog->message, "Your WebDAV password, stored in settings.ini.");
  EXPECT_TRUE(SettingsPageSeams::input_dialog->masked);
  SettingsPageSeams::input_dialog->callback("hunter2pw");
  EXPECT_EQ(Str(Base(), "SaveSync", "Password"), "hunter2pw");
  // Eight stars for a password of nine characters: the mask does not give away the length.
  EXPECT_EQ(Find(DrawnRows(), PASSWORD)->value, "********");

  // Without this, the dialog recorded by the first press could satisfy the checks on the second.
  SettingsPageSeams::input_dialog.reset();
  Press(PASSWORD);
  ASSERT_TRUE(SettingsPageSeams::input_dialog.has_value());
  EXPECT_EQ(SettingsPageSeams::input_dialog->initial_text, "");

  // Other rows open with their value.
  Base()->SetStringValue("SaveSync", "Username", "ann");
  Press(USERNAME);
  EXPECT_EQ(SettingsPageSeams::input_dialog->initial_text, "ann");
  EXPECT_FALSE(SettingsPageSeams::input_dialog->masked);

  // A sync with no transport fails and says so, without the password.
  Base()->SetStringValue("SaveSync", "URL", "http://127.0.0.1:1/saves");
  LinkSeams::OSDRecorder osd;
  // The sync reports from its own thread, and its message has to be recorded too.
  osd.include_other_threads = true;
  Press(SYNC_NOW);
  // Press() returns while the sync may still be running. Waiting for its end makes it certain that
  // the message has arrived.
  SaveSync::WaitForBackgroundRun();
  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_TRUE(osd.messages[0].text.starts_with("Save sync failed: ")) << osd.messages[0].text;

  // Confirming with nothing typed stores an empty password.
  Press(PASSWORD);
  SettingsPageSeams::input_dialog->callback("");
  EXPECT_EQ(Str(Base(), "SaveSync", "Password"), "");
  EXPECT_EQ(Find(DrawnRows(), PASSWORD)->value, "Not Set");

  // Checked last, so that it covers storing the password, drawing the row, the failed sync and
  // clearing it again.
  for (const ScopedLogRecorder::Message& message : log.GetMessages())
    EXPECT_EQ(message.text.find("hunter2pw"), std::string::npos) << message.text;
  for (const auto& message : osd.messages)
    EXPECT_EQ(message.text.find("hunter2pw"), std::string::npos) << message.text;
}

TEST_F(FullscreenUIMemoryCardPageTest, TextRowsAreStoredTrimmed)
{
  OpenSync("Folder");
  Press(DEVICE);
  ASSERT_TRUE(SettingsPageSeams::input_dialog.has_value());
  // Only the blanks at the ends go; the one between the words stays.
  SettingsPageSeams::input_dialog->callback("  Study PC \t");
  EXPECT_EQ(Str(Base(), "SaveSync", "DeviceName"), "Study PC");
  EXPECT_EQ(Find(DrawnRows(), DEVICE)->value, "Study PC");
}

TEST_F(FullscreenUIMemoryCardPageTest, SyncNowWaitsForNoGameAndRunsAfterTheFrame)
{
  const std::string store = m_dir.Join("store");
  std::filesystem::create_directories(store);
  Base()->SetStringValue("SaveSync", "Folder", store.c_str());
  WriteCard("card1.mcd");
  OpenSync("Folder");

  // A running game disables the row, and its summary gives the reason.
  SetSystem(System::State::Running);
  std::vector<Row> rows = DrawnRows();
  const Row* row = Find(rows, SYNC_NOW);
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->enabled);
  EXPECT_EQ(row->summary, "Close the game first.");
  SetSystem(System::State::Shutdown);
  rows = DrawnRows();
  row = Find(rows, SYNC_NOW);
  EXPECT_TRUE(row->enabled);
  EXPECT_EQ(row->summary, "Syncs now. Quellbrook also syncs at startup, before a game boots and after it closes.");

  // Counted once, outside the frame, with the call passed over.
  {
    std::vector<bool> inside;
    LinkSeams::Recorder recorder;
    // Notes for each start of a sync whether the UI was inside a frame at that moment.
    recorder.on_call = [&inside](const std::string& name)
    {
      if (name == "SaveSync::SyncAndReportInBackground")
        inside.push_back(FullscreenUI::IsInsideFrame());
    };
    Press(SYNC_NOW);
    // One entry, so the press started one sync, and false, so it started after the frame had
    // ended.
    EXPECT_EQ(inside, std::vector<bool>{false});
  }

  // The run goes on a thread of its own: its message comes from there.
  LinkSeams::OSDRecorder osd;
  osd.include_other_threads = true;
  // The press before never reached the sync, so the store is still empty and this run has the card
  // to send.
  Press(SYNC_NOW);
  SaveSync::WaitForBackgroundRun();
  ASSERT_EQ(osd.messages.size(), 1u);
  // The one file sent is card1.mcd, the only card written; the store holds nothing that could be
  // received or removed.
  EXPECT_EQ(osd.messages[0].text, "Saves synced: 1 sent, 0 received, 0 removed.");
  EXPECT_TRUE(std::filesystem::exists(store + "/memcards/card1.mcd"));
}
} // namespace
