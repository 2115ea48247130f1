/*
 * Checks which memory card file a slot gets, when checkpoints are written, and how disc changes
 * and memory dumps behave on a test machine. A test first sets the game database, the settings and
 * the running game, then calls System and reads the result back from the pad ports, the recorded
 * save states or the recorded on-screen messages. Settings written to m_settings reach the running
 * system through a boot or LoadSettings, so their order matters. Message recorders are created
 * just before the calls under test, so that counts of messages leave out those of the boot.
 */
#include "common/path.h"

#include "core/cdrom/cdrom.h"
#include "core/input/memory_card.h"
#include "core/input/pad.h"
#include "core/seams/link_seams.h"
#include "core/system/apply_fixture.h"
#include "core/system/system.h"
#include "core/system/system_private.h"

#include "support/log_recorder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <string>
#include <vector>

namespace
{

// TEST-00001 belongs to a set and so has two possible titles for a card, "The Set" and "Set Disc
// 1". TEST-00003 has no set and can give only its own title.
constexpr const char* CARD_DATABASE = "TEST-00001:\n  name: Set Disc 1\n  discSet:\n    name: The Set\n"
                                      "    serials:\n      - TEST-00001\n      - TEST-00002\n"
                                      "TEST-00003:\n  name: Single Title\n";

class SystemMediaTest : public ApplyFixture
{
protected:
  std::string CardPath(std::string_view name) const { return Path::Combine(EmuFolders::MemoryCards, name); }

  // The card's file, "<none>" for no card and "<no file>" for one without a file.
  static std::string CardFile(const std::unique_ptr<MemoryCard>& card)
  {
    // The placeholders keep a missing card apart from a card without a file; neither can be
    // mistaken for a path, as card paths start with the card folder.
    return !card ? "<none>" : (card->GetFilename().empty() ? "<no file>" : card->GetFilename());
  }

  // Returns the first message with the key, or null. The pointer leads into the recorder's own
  // list, so it must not be used after the recorder is gone or its messages are cleared.
  static const LinkSeams::OSDRecorder::Message* FindMessage(const LinkSeams::OSDRecorder& osd, std::string_view key)
  {
    for (const auto& m : osd.messages)
    {
      if (m.key == key)
        return &m;
    }
    return nullptr;
  }
};

struct CardCase
{
  // Also becomes the suffix of the test's name, so it has to be unique in the table and made of
  // letters, digits or underscores.
  const char* name;
  // Counted from zero, while file names and message texts count from one: slot 1 gives
  // shared_card_2.mcd and "slot 2".
  u32 slot;
  MemoryCardType type;
  const char* serial;
  const char* title;
  const char* path;
  const char* card;    // file name in the card folder, or "<none>" / "<no file>"
  const char* warning; // text of the shared-card warning, or empty
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CardCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const CardCase& c, std::ostream* os)
{
  *os << c.name;
}

class SystemCardSelectionTest : public SystemMediaTest, public ::testing::WithParamInterface<CardCase>
{
};

// Each row selects one card and checks two results together: the file behind the card, and whether
// the player is told that a shared card stands in for the per-game one.
TEST_P(SystemCardSelectionTest, GivesTheCardOfTheType)
{
  const CardCase& param = GetParam();
  SetGameDatabase(CARD_DATABASE);
  SetGame(param.serial, param.title, param.path);

  LinkSeams::OSDRecorder osd;
  const std::string card = CardFile(System::GetMemoryCardForSlot(param.slot, param.type));
  // A leading '<' marks a placeholder, which is compared as it stands. Any other name is placed in
  // the card folder, so a title that led out of that folder would fail the comparison.
  const std::string expected = param.card[0] == '<' ? std::string(param.card) : CardPath(param.card);
  EXPECT_EQ(card, expected);

  // The key carries the zero-based slot although the text shows the one-based number: for slot 1
  // the key is MemoryCard1SharedWarning and the text says slot 2.
  const std::string key = fmt::format("MemoryCard{}SharedWarning", param.slot);
  const LinkSeams::OSDRecorder::Message* warning = FindMessage(osd, key);
  if (param.warning[0] != '\0')
  {
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->text, param.warning);
  }
  else
  {
    EXPECT_EQ(warning, nullptr);
    // A selection without a warning must still remove the slot's key, exactly once and nothing
    // else, so that a warning left from an earlier game does not stay on screen.
    EXPECT_EQ(osd.removed_keys, std::vector<std::string>{key});
  }
}

// The per-game rows pair each source of a name with the case where it is missing: serial, title
// and path all fall back to the shared card of the same slot with a warning. The database title
// "Single Title" wins over the running title "Custom". A title of ".." counts as no title, while
// slashes turn into underscores, so "../../Evil/Title" becomes ".._.._Evil_Title_1.mcd" inside the
// folder.
INSTANTIATE_TEST_SUITE_P(
    Types, SystemCardSelectionTest,
    ::testing::Values(
        CardCase{"None", 0, MemoryCardType::None, "TEST-00003", "T", "/g/t.cue", "<none>", ""},
        CardCase{"NonPersistent", 0, MemoryCardType::NonPersistent, "TEST-00003", "T", "/g/t.cue", "<no file>", ""},
        CardCase{"Shared", 1, MemoryCardType::Shared, "TEST-00003", "T", "/g/t.cue", "shared_card_2.mcd", ""},
        CardCase{"PerGame", 0, MemoryCardType::PerGame, "TEST-00003", "T", "/g/t.cue", "TEST-00003_1.mcd", ""},
        CardCase{"PerGameWithoutSerial", 1, MemoryCardType::PerGame, "", "T", "/g/t.cue", "shared_card_2.mcd",
                 "Per-game memory card cannot be used for slot 2 as the running game has no code. Using shared card "
                 "instead."},
        CardCase{"PerGameTitleFromTheDatabase", 0, MemoryCardType::PerGameTitle, "TEST-00003", "Custom", "/g/t.cue",
                 "Single Title_1.mcd", ""},
        CardCase{"PerGameTitleWithoutTitle", 0, MemoryCardType::PerGameTitle, "", "", "/g/t.cue", "shared_card_1.mcd",
                 "Per-game memory card cannot be used for slot 1 as the running game has no title. Using shared card "
                 "instead."},
        CardCase{"PerGameTitleThatCannotNameAFile", 0, MemoryCardType::PerGameTitle, "", "..", "/g/t.cue",
                 "shared_card_1.mcd",
                 "Per-game memory card cannot be used for slot 1 as the running game has no title. Using shared card "
                 "instead."},
        CardCase{"TitleSlashesStayInTheFolder", 0, MemoryCardType::PerGameTitle, "", "../../Evil/Title", "/g/t.cue",
                 ".._.._Evil_Title_1.mcd", ""},
        CardCase{"DiscSetUsesTheSetName", 0, MemoryCardType::PerGameTitle, "TEST-00001", "Set Disc 1", "/g/d1.cue",
                 "The Set_1.mcd", ""},
        CardCase{"PerGameFileTitle", 0, MemoryCardType::PerGameFileTitle, "TEST-00003", "T", "/g/My Game.cue",
                 "My Game_1.mcd", ""},
        CardCase{"PerGameFileTitleWithoutPath", 0, MemoryCardType::PerGameFileTitle, "TEST-00003", "T", "",
                 "shared_card_1.mcd",
                 "Per-game memory card cannot be used for slot 1 as the running game has no path. Using shared card "
                 "instead."}),
    [](const ::testing::TestParamInfo<CardCase>& info) { return std::string(info.param.name); });

// The loop is bounded by Count, so a card type added before it is covered without a change here.
// The mixed-case extension means the test passes only if that spelling is recognised too.
TEST_F(SystemMediaTest, SoundFilesGetNoCardOfAnyType)
{
  SetGame("", "Song", "/music/song.MiniPSF");
  for (u32 type = 0; type < static_cast<u32>(MemoryCardType::Count); type++)
    EXPECT_EQ(System::GetMemoryCardForSlot(0, static_cast<MemoryCardType>(type)), nullptr) << type;
}

TEST_F(SystemMediaTest, ADiscSetCardGivesWayToTheDiscsOwnCard)
{
  SetGameDatabase(CARD_DATABASE);
  SetGame("TEST-00001", "Set Disc 1", "/g/d1.cue");
  EXPECT_EQ(CardFile(System::GetMemoryCardForSlot(0, MemoryCardType::PerGameTitle)), CardPath("The Set_1.mcd"));

  // Nothing but this file differs between the two selections, so its mere presence moves the
  // choice from the set's name to the disc's own title.
  ASSERT_TRUE(FileSystem::WriteStringToFile(CardPath("Set Disc 1_1.mcd").c_str(), "card"));
  // The recorder starts after the first selection, so the message found below belongs to the
  // switch to the disc's card.
  LinkSeams::OSDRecorder osd;
  EXPECT_EQ(CardFile(System::GetMemoryCardForSlot(0, MemoryCardType::PerGameTitle)), CardPath("Set Disc 1_1.mcd"));
  const LinkSeams::OSDRecorder::Message* message = FindMessage(osd, "DiscSpecificMC0");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->text, "Using disc-specific memory card 'Set Disc 1_1.mcd' instead of per-game card.");

  // Without the playlist title the disc's own name is always used.
  m_settings.SetBoolValue("MemoryCards", "UsePlaylistTitle", false);
  // Brings the changed value into the loaded settings; the selection below would otherwise still
  // work with the playlist title.
  System::LoadSettings(false);
  // With the file gone, the last check cannot pass by way of the rule for existing disc cards. The
  // name has to come from the setting.
  ASSERT_TRUE(FileSystem::DeleteFile(CardPath("Set Disc 1_1.mcd").c_str()));
  EXPECT_EQ(CardFile(System::GetMemoryCardForSlot(0, MemoryCardType::PerGameTitle)), CardPath("Set Disc 1_1.mcd"));
}

// The lookup combines the base settings with the game's own settings file, value by value. For
// TEST-00003 the file gives the type of slot 0 and the path of slot 1, while the type of slot 1
// still comes from the base settings.
TEST_F(SystemMediaTest, CardPathsOfGamesThatAreNotRunningFollowTheirSettingsFiles)
{
  SetGameDatabase(CARD_DATABASE);
  m_settings.SetStringValue("MemoryCards", "Card2Type", "Shared");
  m_settings.SetStringValue("MemoryCards", "Card2Path", "mine.mcd");
  ASSERT_TRUE(FileSystem::WriteStringToFile(System::GetGameSettingsPath("TEST-00003").c_str(),
                                            "[MemoryCards]\nCard1Type = PerGame\nCard2Path = /abs/game.mcd\n"));

  // Starts at a value that is no real type, so the check of PerGame below also proves that the
  // lookup wrote it.
  MemoryCardType type = MemoryCardType::Count;
  EXPECT_EQ(System::GetGameMemoryCardPath("TEST-00003", "/g/t.cue", 0, &type), CardPath("TEST-00003_1.mcd"));
  EXPECT_EQ(type, MemoryCardType::PerGame);
  // An absolute path is taken as it is. The relative "mine.mcd" below is joined to the card folder
  // instead, and is used because TEST-00001 has no settings file to override it.
  EXPECT_EQ(System::GetGameMemoryCardPath("TEST-00003", "/g/t.cue", 1, &type), "/abs/game.mcd");
  EXPECT_EQ(type, MemoryCardType::Shared);
  EXPECT_EQ(System::GetGameMemoryCardPath("TEST-00001", "/g/t.cue", 1), CardPath("mine.mcd"));

  // The default type of slot 1 is by title: the set's name until the disc's own card exists.
  EXPECT_EQ(System::GetGameMemoryCardPath("TEST-00001", "/g/d1.cue", 0), CardPath("The Set_1.mcd"));
  ASSERT_TRUE(FileSystem::WriteStringToFile(CardPath("Set Disc 1_1.mcd").c_str(), "card"));
  EXPECT_EQ(System::GetGameMemoryCardPath("TEST-00001", "/g/d1.cue", 0), CardPath("Set Disc 1_1.mcd"));

  // Unknown serials go by the file name; without a serial a per-game card is the shared one.
  EXPECT_EQ(System::GetGameMemoryCardPath("UNKNOWN-1", "/g/Some Game.bin", 0), CardPath("Some Game_1.mcd"));
  // No LoadSettings follows, so the lookup has to read the settings themselves and not the values
  // loaded earlier.
  m_settings.SetStringValue("MemoryCards", "Card3Type", "PerGame");
  EXPECT_EQ(System::GetGameMemoryCardPath("", "/g/x.exe", 2, &type), CardPath("shared_card_3.mcd"));
  // The reported type is the one in effect after the fallback, not the PerGame that was asked for.
  // Callers can therefore trust it to match the returned path.
  EXPECT_EQ(type, MemoryCardType::Shared);
  // Slot 3 was given no type in this test, and a slot without a card yields an empty path.
  EXPECT_EQ(System::GetGameMemoryCardPath("TEST-00003", "/g/t.cue", 3), "");
}

TEST_F(SystemMediaTest, SwappingPortsSaysWhereTheCardsAre)
{
  m_settings.SetStringValue("MemoryCards", "Card1Type", "Shared");
  m_settings.SetStringValue("MemoryCards", "Card2Type", "None");
  Boot();
  ASSERT_TRUE(System::HasMemoryCard(0));
  ASSERT_FALSE(System::HasMemoryCard(1));

  // The list follows the state after each swap. The one card starts in the first port, so the
  // first swap moves it to port 2 and the second brings it back.
  const char* expected[] = {"Swapped memory card ports. Port 2 has a memory card, Port 1 is empty.",
                            "Swapped memory card ports. Port 1 has a memory card, Port 2 is empty."};
  for (const char* text : expected)
  {
    // A fresh recorder for each pass keeps the count at one message per swap.
    LinkSeams::OSDRecorder osd;
    System::SwapMemoryCards();
    ASSERT_EQ(osd.messages.size(), 1u);
    EXPECT_EQ(osd.messages[0].text, text);
    EXPECT_EQ(osd.messages[0].duration, 10.0f);
  }
  // After an even number of swaps the card is back in its first port, still with its original
  // file: a swap moves the card and does not choose one again by slot.
  EXPECT_EQ(Pad::GetMemoryCard(0)->GetFilename(), CardPath("shared_card_1.mcd"));

  // Fills the empty port with a card made in memory, which gives the case of two cards. Clearing
  // both ports further down gives the case of none.
  Pad::SetMemoryCard(1, MemoryCard::Create());
  LinkSeams::OSDRecorder osd;
  System::SwapMemoryCards();
  Pad::SetMemoryCard(0, nullptr);
  Pad::SetMemoryCard(1, nullptr);
  System::SwapMemoryCards();
  ASSERT_EQ(osd.messages.size(), 2u);
  EXPECT_EQ(osd.messages[0].text, "Swapped memory card ports. Both ports have a memory card.");
  EXPECT_EQ(osd.messages[1].text, "Swapped memory card ports. Neither port has a memory card.");
}

TEST_F(SystemMediaTest, AGameChangeReloadsOnlyThePerGameCards)
{
  m_settings.SetStringValue("MemoryCards", "Card1Type", "PerGame");
  m_settings.SetStringValue("MemoryCards", "Card2Type", "Shared");
  Boot();
  // The serial is set after the boot, so its file name in the first port shows that this card was
  // exchanged since then, while the shared card of the second port keeps its file.
  SetGame("TEST-00003");
  System::UpdatePerGameMemoryCards();
  EXPECT_EQ(Pad::GetMemoryCard(0)->GetFilename(), CardPath("TEST-00003_1.mcd"));
  EXPECT_EQ(Pad::GetMemoryCard(1)->GetFilename(), CardPath("shared_card_2.mcd"));
}

//////////////////////////////////////////////////////////////////////////
// Checkpoints
//////////////////////////////////////////////////////////////////////////

class SystemCheckpointTest : public SystemMediaTest
{
protected:
  // The serial is fixed, so tests that compare with this path have to set TEST-00003 as the
  // running game first.
  std::string CheckpointPath(u32 number) const
  {
    return Path::Combine(EmuFolders::SaveStates, fmt::format("TEST-00003_checkpoint_{}.sav", number));
  }

  // Sets the file's time explicitly, as files written one after another could otherwise share a
  // time and leave their age undecided. A failed assertion ends this helper but not the test that
  // called it.
  void WriteCheckpoint(u32 number, time_t modified)
  {
    const std::string path = CheckpointPath(number);
    ASSERT_TRUE(FileSystem::WriteStringToFile(path.c_str(), "state"));
    const utimbuf times{modified, modified};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
  }

  // The card reports a save; the checkpoint waits for the frame end.
  std::vector<std::string> SaveAfterCardWrite()
  {
    // Dropping earlier entries makes the returned list hold just the states saved by this request.
    Controls().saved_states.clear();
    System::OnGameSavedToMemoryCard();
    // EXPECT is used because ASSERT needs a function that returns void. The check proves that the
    // request alone saves nothing before the frame runs.
    EXPECT_TRUE(Controls().saved_states.empty());
    System::ExecuteFrame();
    return Controls().saved_states;
  }
};

// Numbers 1 and 3 are taken, so the gap at 2 is used. A free number goes before replacing any
// file, whatever the age of the files.
TEST_F(SystemCheckpointTest, TakesTheFirstFreeNumberAtTheFrameEnd)
{
  Boot();
  SetGame("TEST-00003");
  WriteCheckpoint(1, 1000);
  WriteCheckpoint(3, 1000);

  LinkSeams::OSDRecorder osd;
  EXPECT_EQ(SaveAfterCardWrite(), std::vector<std::string>{CheckpointPath(2)});
  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(osd.messages[0].key, "save_checkpoint");
  EXPECT_EQ(osd.messages[0].text, "Checkpoint saved after your in-game save.");
  EXPECT_EQ(osd.messages[0].duration, 2.5f);

  // Only one checkpoint per request.
  System::ExecuteFrame();
  // The list was not cleared since the first save, so a size of one means that the second frame
  // added nothing.
  EXPECT_EQ(Controls().saved_states.size(), 1u);
}

TEST_F(SystemCheckpointTest, OverwritesTheOldestOfTen)
{
  Boot();
  SetGame("TEST-00003");
  // All ten numbers are taken, which forces a replacement. Files 4 and 7 share the oldest time,
  // 500, against 1001 to 1010 for the others, and the tie goes to the lower number.
  for (u32 i = 1; i <= 10; i++)
    WriteCheckpoint(i, (i == 4 || i == 7) ? 500 : 1000 + i);
  EXPECT_EQ(SaveAfterCardWrite(), std::vector<std::string>{CheckpointPath(4)});
}

TEST_F(SystemCheckpointTest, IsNotTakenWithoutSerialOrSettingOrAfterAGameChange)
{
  Boot();
  SetGame("");
  EXPECT_TRUE(SaveAfterCardWrite().empty());

  SetGame("TEST-00003");
  m_settings.SetBoolValue("Main", "SaveCheckpoints", false);
  System::LoadSettings(false);
  EXPECT_TRUE(SaveAfterCardWrite().empty());

  // The setting must be on again here. Otherwise the last check would pass because of the setting
  // and say nothing about the change of game.
  m_settings.SetBoolValue("Main", "SaveCheckpoints", true);
  System::LoadSettings(false);
  System::OnGameSavedToMemoryCard();
  SetGame("TEST-00001");
  // The request was made under TEST-00003, but TEST-00001 is running when it is carried out, so it
  // is dropped and not saved under the wrong game. The direct call does the frame end's work
  // without running a frame.
  System::Internal::SavePendingCheckpoint();
  EXPECT_TRUE(Controls().saved_states.empty());
}

TEST_F(SystemCheckpointTest, AFailedCheckpointIsLoggedNotShown)
{
  Boot();
  SetGame("TEST-00003");
  // The error is set after the boot and before the request. No checkpoint file exists yet, so the
  // attempt uses number 1, which appears in the logged file name.
  Controls().save_state_error = "Disk full.";
  LinkSeams::OSDRecorder osd;
  ScopedLogRecorder log;
  SaveAfterCardWrite();
  EXPECT_TRUE(osd.messages.empty());
  EXPECT_TRUE(log.Contains("Failed to save checkpoint 'TEST-00003_checkpoint_1.sav': Disk full."));
}

//////////////////////////////////////////////////////////////////////////
// Media and dumps
//////////////////////////////////////////////////////////////////////////

TEST_F(SystemMediaTest, DumpsWriteTheWholeMemoryOfAValidMachine)
{
  // This call is to a helper, not the Path namespace. In Path::Combine the compiler looks for a
  // namespace or type before the "::", so both uses can stand side by side.
  const std::string ram = Path("ram.bin");
  const std::string spu = Path("spu.bin");
  // Before the boot there is no memory to write. The dump has to fail without leaving an empty
  // file behind, hence the check for the file as well.
  EXPECT_FALSE(System::DumpRAM(ram.c_str()));
  EXPECT_FALSE(FileSystem::FileExists(ram.c_str()));

  Boot();
  EXPECT_TRUE(System::DumpRAM(ram.c_str()));
  EXPECT_EQ(FileSystem::GetPathFileSize(ram.c_str()), 2 * 1024 * 1024);
  EXPECT_TRUE(System::DumpSPURAM(spu.c_str()));
  EXPECT_EQ(FileSystem::GetPathFileSize(spu.c_str()), 524288);

  const std::string vram = Path("vram.bin");
  EXPECT_TRUE(System::DumpVRAM(vram.c_str()));
  // Video memory is 1024 by 512 pixels of two bytes each, 1048576 bytes in all.
  EXPECT_EQ(FileSystem::GetPathFileSize(vram.c_str()), 1024 * 512 * 2);
}

TEST_F(SystemMediaTest, DiscQueriesWithoutADisc)
{
  Boot();
  EXPECT_FALSE(System::HasMedia());
  EXPECT_EQ(System::GetMediaFileName(), "");
  EXPECT_EQ(System::GetMediaSubImageCount(), 0u);
  // Without a disc the index for a title is 0, whereas a disc that lacks the title gives
  // 0xFFFFFFFF, as the next test shows. Callers cannot tell from 0 alone that a title was found.
  EXPECT_EQ(System::GetMediaSubImageIndexForTitle("Disc 1"), 0u);
  EXPECT_FALSE(System::SwitchMediaSubImage(1));
}

TEST_F(SystemMediaTest, InsertingADiscMakesItTheRunningGameAndAFailureKeepsTheOldOne)
{
  Boot();
  SystemSeams::ScopedControls images;
  // Replaces the opening of images while this object lives. One path fails and any other becomes a
  // two-image disc, so the test needs no image files on disk.
  images.open_image = [](const char* path) -> std::unique_ptr<CDImage>
  {
    if (std::string_view(path) == "/discs/missing.cue")
      return {};
    return std::make_unique<TestDisc>(path, DiscRegion::NTSC_U, 2, "Two Discs");
  };

  LinkSeams::OSDRecorder osd;
  ASSERT_TRUE(System::InsertMedia("/discs/game.cue"));
  EXPECT_EQ(System::GetMediaFileName(), "/discs/game.cue");
  EXPECT_EQ(System::GetDiscPath(), "/discs/game.cue");
  EXPECT_EQ(System::GetMediaSubImageCount(), 2u);
  EXPECT_EQ(System::GetMediaSubImageIndexForTitle("Nothing"), 0xFFFFFFFFu);

  // Slot 1 has a per-game card by default, so its card is reloaded (and, being new, created) for the new game.
  ASSERT_EQ(osd.messages.size(), 3u);
  EXPECT_EQ(osd.messages[0].text, "Inserted disc 'Two Discs' ().");
  EXPECT_EQ(osd.messages[1].key, "ReloadMemoryCardsFromGameChange");
  EXPECT_EQ(osd.messages[2].text, "Memory card 'Two Discs_1.mcd' does not exist, creating.");
  EXPECT_EQ(Pad::GetMemoryCard(0)->GetFilename(), CardPath("Two Discs_1.mcd"));

  // The recorder serves the whole test, so the messages of the successful insertion are removed
  // before those of the failure are counted.
  osd.messages.clear();
  EXPECT_FALSE(System::InsertMedia("/discs/missing.cue"));
  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(osd.messages[0].key, "DiscInserted");
  EXPECT_EQ(osd.messages[0].text, "Failed to open disc image '/discs/missing.cue': No test image for "
                                  "'/discs/missing.cue'..");
  EXPECT_EQ(osd.messages[0].duration, 15.0f);
  // The failed insertion must leave the previous disc in the drive, so the new image has to be
  // opened before the old one is given up.
  EXPECT_EQ(System::GetMediaFileName(), "/discs/game.cue");

  // Switching discs keeps the image in the drive either way.
  EXPECT_TRUE(System::SwitchMediaSubImage(1));
  EXPECT_EQ(System::GetMediaSubImageIndex(), 1u);
  // The disc has images 0 and 1, so 5 is out of range. The message counts from one and says
  // subimage 6, while the error inside it keeps the zero-based 5.
  EXPECT_FALSE(System::SwitchMediaSubImage(5));
  // Looks at the last message, so the check does not depend on what the successful switch before
  // it displayed.
  EXPECT_EQ(osd.messages.back().text, "Failed to switch to subimage 6 in 'game.cue': No sub-image 5..");
  EXPECT_EQ(System::GetMediaSubImageIndex(), 1u);
  EXPECT_TRUE(System::HasMedia());

  System::RemoveMedia();
  EXPECT_FALSE(System::HasMedia());
}

} // namespace
