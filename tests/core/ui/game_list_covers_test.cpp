/*
 * Checks which cover file is found for a game and which name a new cover gets. Both answers come
 * from an Entry filled in by hand and the files lying in the cover folder, so no refresh of the
 * list is needed. The fixture moves that folder into the temporary directory and puts the old path
 * back afterwards.
 */
#include "game_list_fixture.h"

namespace DG = DiscGenerator;
using GameList::Entry;

class GameListCoverTest : public GameListFixture
{
protected:
  void SetUp() override
  {
    GameListFixture::SetUp();
    m_saved_covers = EmuFolders::Covers;
    EmuFolders::Covers = m_dir.Join("covers");
    ASSERT_TRUE(FileSystem::EnsureDirectoryExists(EmuFolders::Covers.c_str(), false));
  }
  void TearDown() override
  {
    EmuFolders::Covers = m_saved_covers;
    GameListFixture::TearDown();
  }
  std::string Cover(std::string_view name) const { return EmuFolders::Covers + "/" + std::string(name); }

  std::string m_saved_covers;
};

TEST_F(GameListCoverTest, LookupTriesEveryNameWithOneExtensionFirst)
{
  Entry entry;
  entry.path = Games("quest-file.cue");
  entry.serial = "SLUS-00001";
  entry.title = "Quest";
  EXPECT_EQ(GameList::GetCoverImagePathForEntry(&entry), "");

  // Files pile up from step to step, so each new one has to beat all before it. The extension
  // ranks first, webp, png, jpeg, jpg from weakest to strongest; within one, quest-file.jpeg beats
  // Quest.jpeg and SLUS-00001.jpg beats Quest.jpg.
  const struct
  {
    const char* add;
    const char* found;
  } steps[] = {
      {"SLUS-00001.webp", "SLUS-00001.webp"},
      {"SLUS-00001.png", "SLUS-00001.png"},
      {"Quest.jpeg", "Quest.jpeg"},
      {"quest-file.jpeg", "quest-file.jpeg"},
      {"Quest.jpg", "Quest.jpg"},
      {"SLUS-00001.jpg", "SLUS-00001.jpg"},
  };
  for (const auto& s : steps)
  {
    Write(Cover(s.add), DG::Bytes(4, 0));
    EXPECT_EQ(GameList::GetCoverImagePathForEntry(&entry), Cover(s.found)) << s.add;
  }
}

TEST_F(GameListCoverTest, NewCoverNames)
{
  Entry entry;
  entry.path = Games("x.cue");
  entry.serial = "SLUS-00001";
  entry.title = "Quest";

  EXPECT_EQ(GameList::GetNewCoverImagePathForEntry(&entry, "cover", false), "");
  EXPECT_EQ(GameList::GetNewCoverImagePathForEntry(&entry, "cover.png", false), Cover("Quest.png"));
  EXPECT_EQ(GameList::GetNewCoverImagePathForEntry(&entry, "cover.png", true), Cover("SLUS-00001.png"));

  // A title that is no file name as it stands gives way to the serial.
  Entry colon = entry;
  colon.title = "Quest: The Return";
  EXPECT_EQ(GameList::GetNewCoverImagePathForEntry(&colon, "cover.jpg", false), Cover("SLUS-00001.jpg"));

  // An existing cover of the same kind is the target, so the new file replaces it; another kind is not.
  Write(Cover("SLUS-00001.jpg"), DG::Bytes(4, 0));
  // Without the existing file this would be Quest.jpg.
  EXPECT_EQ(GameList::GetNewCoverImagePathForEntry(&entry, "a.jpg", false), Cover("SLUS-00001.jpg"));
  EXPECT_EQ(GameList::GetNewCoverImagePathForEntry(&entry, "a.png", false), Cover("Quest.png"));
}
