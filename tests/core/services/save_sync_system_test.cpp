/*
 * Boots a machine with one folder as its data root and another as its sync store, then checks what
 * passes between them. One test plants a card in the store, boots, looks at the card in the first
 * slot, changes the local file and reads the store again after shutdown. The other records the
 * calls made during a boot and compares their positions. Both rely on the fixture writing the
 * settings before the boot.
 */
#include "common/file_system.h"
#include "common/path.h"

#include "core/input/memory_card.h"
#include "core/input/memory_card_image.h"
#include "core/input/pad.h"
#include "core/seams/link_seams.h"
#include "core/services/save_sync.h"
#include "core/system/apply_fixture.h"
#include "core/system/emu_folders.h"
#include "core/system/system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

namespace
{
// A booted machine whose data root syncs with a folder store.
class SaveSyncSystemTest : public ApplyFixture
{
protected:
  void SetUp() override
  {
    ApplyFixture::SetUp();
    // DataRoot is global and outlives the test, so the old value is kept for TearDown to put back.
    m_saved_data_root = EmuFolders::DataRoot;
    EmuFolders::DataRoot = MakeFolder("data");
    m_store = MakeFolder("store");
    m_settings.SetStringValue("SaveSync", "Mode", "Folder");
    m_settings.SetStringValue("SaveSync", "Folder", m_store.c_str());
    m_settings.SetStringValue("MemoryCards", "Card1Type", "Shared");
    m_settings.SetStringValue("MemoryCards", "Card2Type", "None");
  }

  void TearDown() override
  {
    EmuFolders::DataRoot = m_saved_data_root;
    ApplyFixture::TearDown();
  }

  std::string StoreCard() const { return m_store + "/memcards/shared_card_1.mcd"; }
  // Reads the folder at the time of the call, so the tests ask for this path only once Boot() has
  // run.
  std::string LocalCard() const { return Path::Combine(EmuFolders::MemoryCards, "shared_card_1.mcd"); }

  static MemoryCardImage::CardData MakeCard(u8 marker)
  {
    MemoryCardImage::CardData data;
    MemoryCardImage::Format(&data);
    // One byte on an otherwise identical formatted card tells which copy a test is looking at.
    data[0x2000] = marker;
    return data;
  }

  std::string m_saved_data_root;
  std::string m_store;
};
} // namespace

TEST_F(SaveSyncSystemTest, BootReceivesTheCardTheGameSeesAndDestroySendsIt)
{
  ASSERT_TRUE(FileSystem::EnsureDirectoryExists((m_store + "/memcards").c_str(), false));
  ASSERT_TRUE(MemoryCardImage::SaveToFile(MakeCard(0xA5), StoreCard().c_str(), nullptr));
  // Both access and modification time go back 100 seconds, so the store's file no longer counts as
  // just written, a state in which a listing gives no etag.
  const timespec old[2] = {{std::time(nullptr) - 100, 0}, {std::time(nullptr) - 100, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, StoreCard().c_str(), old, 0), 0);

  Boot();
  ASSERT_NE(Pad::GetMemoryCard(0), nullptr);
  EXPECT_EQ(Pad::GetMemoryCard(0)->GetFilename(), LocalCard());
  EXPECT_EQ(Pad::GetMemoryCard(0)->GetData()[0x2000], 0xA5);

  // The card as the game's save left it while the machine ran.
  ASSERT_TRUE(MemoryCardImage::SaveToFile(MakeCard(0x5A), LocalCard().c_str(), nullptr));
  System::ShutdownSystem(false);
  ASSERT_FALSE(System::IsValid());

  MemoryCardImage::CardData sent;
  ASSERT_TRUE(MemoryCardImage::LoadFromFile(&sent, StoreCard().c_str(), nullptr));
  EXPECT_EQ(sent[0x2000], 0x5A);
}

TEST_F(SaveSyncSystemTest, BootAppliesPendingSettingsBeforeItSyncs)
{
  LinkSeams::Recorder& recorder = Record();
  ASSERT_TRUE(System::BootSystem(SystemBootParameters(), nullptr));
  // Gives the index of the first call with that name, or calls.size() if there was none.
  const auto at = [&](std::string_view name)
  { return std::find(recorder.calls.begin(), recorder.calls.end(), name) - recorder.calls.begin(); };
  const auto check = at("Host::CheckForSettingsChanges");
  const auto sync = at("SaveSync::SyncAndReport");
  // This bound proves all three calls happened: a missing one would sit at calls.size(), which
  // can't be less than sync.
  ASSERT_LT(sync, static_cast<std::ptrdiff_t>(recorder.calls.size()));
  EXPECT_LT(at("Host::OnSystemStarting"), check);
  EXPECT_LT(check, sync);
  System::ShutdownSystem(false);
}
