#pragma once

#include "common/error.h"
#include "common/file_system.h"
#include "common/md5_digest.h"
#include "common/memory_settings_interface.h"

#include "util/cd_image/cd_image.h"

#include "core/hw/bus.h"
#include "core/seams/link_seams.h"
#include "core/seams/system_seams.h"
#include "core/system/bios.h"
#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/system_private.h"

#include "programs/test_programs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A disc image for the system's disc paths: a data track whose system area carries a licence text, optionally
// with sub-images (a playlist or multi-disc file).
class TestDisc final : public CDImage
{
public:
  TestDisc(std::string path, DiscRegion licence_region, u32 sub_image_count = 0, std::string title = {})
      : m_licence_region(licence_region), m_sub_image_count(sub_image_count), m_title(std::move(title))
  {
    m_filename = std::move(path);
    m_lba_count = TRACK_LENGTH;
    Index index;
    index.file_sector_size = DATA_SECTOR_SIZE;
    index.start_lba_on_disc = PREGAP_SECTOR_COUNT;
    index.track_number = 1;
    index.index_number = 1;
    index.length = TRACK_LENGTH;
    index.mode = TrackMode::Mode2Form1;
    index.control = 0x40;
    m_indices.push_back(index);
    m_tracks.push_back(
        Track{1, PREGAP_SECTOR_COUNT, 0, TRACK_LENGTH, TrackMode::Mode2Form1, SubcodeLayout::None, 0x40});
    AddLeadOutIndex();
    Seek(1, LBA(0));
  }

  static constexpr u32 TRACK_LENGTH = 1000;

  bool HasSubImages() const override { return m_sub_image_count > 0; }
  u32 GetSubImageCount() const override { return m_sub_image_count; }
  u32 GetCurrentSubImage() const override { return m_current_sub_image; }
  bool SwitchSubImage(u32 index, Error* error) override
  {
    if (index >= m_sub_image_count)
    {
      Error::SetStringFmt(error, "No sub-image {}.", index);
      return false;
    }
    m_current_sub_image = index;
    return true;
  }
  std::string GetMetadata(std::string_view type) const override { return (type == "title") ? m_title : std::string(); }
  bool LoadSubchannelReplacementFile(std::string_view path) override
  {
    loaded_subchannel_file = path;
    return true;
  }

  std::string loaded_subchannel_file;

  bool ReadSectorFromIndex(void* buffer, const Index& index, LBA lba_in_index) override
  {
    std::memset(buffer, 0, DATA_SECTOR_SIZE);
    if (lba_in_index != 4)
      return true;

    std::string text = "          Licensed  by          Sony Computer Entertainment ";
    switch (m_licence_region)
    {
    case DiscRegion::NTSC_U:
      text += "Amer  ica ";
      break;
    case DiscRegion::NTSC_J:
      text += "Inc.";
      break;
    case DiscRegion::PAL:
      text += "Euro pe";
      break;
    default:
      text.clear();
      break;
    }
    std::memcpy(buffer, text.data(), text.size());
    return true;
  }

private:
  DiscRegion m_licence_region;
  u32 m_sub_image_count;
  u32 m_current_sub_image = 0;
  std::string m_title;
};

// One machine per test, booted from a BIOS image in a temporary BIOS folder, and torn down afterwards.
class SystemFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (!Bus::g_ram)
    {
      Error error;
      ASSERT_TRUE(System::Internal::ProcessStartup(&error)) << error.GetDescription();
    }

    // The machine reloads g_settings from the layers whenever it applies settings: tests set their values here.
    Host::Internal::SetBaseSettingsLayer(&m_settings);
    m_settings.SetStringValue("CPU", "ExecutionMode", "Interpreter");
    g_settings = Settings();
    g_settings.cpu_execution_mode = CPUExecutionMode::Interpreter;
    System::Internal::SetPacingClock(&s_clock);
    m_saved_folders = {EmuFolders::Bios, EmuFolders::Cache, EmuFolders::Subchannels};
    EmuFolders::Bios = m_dir.Join("bios");
    EmuFolders::Cache.clear();
    EmuFolders::Subchannels = m_dir.Join("subchannels");
    ASSERT_TRUE(FileSystem::EnsureDirectoryExists(EmuFolders::Bios.c_str(), false));
    ASSERT_TRUE(FileSystem::EnsureDirectoryExists(EmuFolders::Subchannels.c_str(), false));
    BIOS::Internal::ResetHashCache();
    WriteBIOS(std::vector<u8>(Bus::BIOS_SIZE, 0));
  }

  void TearDown() override
  {
    // A machine built while calls were recorded is torn down while they still are.
    System::ShutdownSystem(false);
    EXPECT_EQ(System::GetState(), System::State::Shutdown);
    m_recorder.reset();
    System::Internal::SetPacingClock(nullptr);
    EmuFolders::Bios = m_saved_folders[0];
    EmuFolders::Cache = m_saved_folders[1];
    EmuFolders::Subchannels = m_saved_folders[2];
    BIOS::Internal::SetAdditionalKnownImages({});
    BIOS::Internal::ResetHashCache();
    Host::Internal::ClearBaseSettingsLayer();
    g_settings = Settings();
    for (auto it = m_moved_folders.rbegin(); it != m_moved_folders.rend(); ++it)
      *it->first = it->second;
    m_moved_folders.clear();
  }

  // Records calls for the rest of the test, its tear-down included.
  LinkSeams::Recorder& Record()
  {
    m_recorder = std::make_unique<LinkSeams::Recorder>();
    return *m_recorder;
  }

  void WriteBIOS(const std::vector<u8>& image)
  {
    ASSERT_TRUE(FileSystem::WriteBinaryFile(Path("bios/bios.bin").c_str(), image.data(), image.size()));
    BIOS::Internal::ResetHashCache();
  }

  // Makes the BIOS file a known image that can be fast-booted.
  void MakeBIOSKnown(const std::vector<u8>& image)
  {
    m_known_bios = {
        BIOS::ImageInfo{"Test BIOS", ConsoleRegion::Auto, MD5(image), BIOS::ImageInfo::FastBootPatch::Type1, 1}};
    BIOS::Internal::SetAdditionalKnownImages(m_known_bios);
  }

  static BIOS::ImageInfo::Hash MD5(const std::vector<u8>& data) { return MD5Digest::HashData(data); }

  // Boots a test program through the test boot ROM; a failure is reported with the machine's reason.
  bool BootTestProgram(std::string_view name)
  {
    WriteBIOS(TestPrograms::Read("bootrom", ".rom"));
    Error error;
    const bool booted = System::BootSystem(SystemBootParameters(TestPrograms::File(name, ".exe")), &error);
    EXPECT_TRUE(booted) << error.GetDescription();
    return booted;
  }

  // A word of main RAM; the address may carry segment bits.
  static u32 ReadRAMWord(u32 address)
  {
    u32 value;
    std::memcpy(&value, Bus::g_unprotected_ram + (address & Bus::g_ram_mask), sizeof(value));
    return value;
  }

  // Runs up to max_frames frames, stopping once the word at address holds value; gives the word it holds then.
  static u32 RunUntilRAMWord(u32 address, u32 value, u32 max_frames)
  {
    for (u32 frame = 0; frame < max_frames && ReadRAMWord(address) != value; frame++)
      System::ExecuteFrame();
    return ReadRAMWord(address);
  }

  std::string Path(std::string_view name) const { return m_dir.Join(name); }

  // Points a folder at one of that name in the test's folder and makes it; the tear-down puts it back.
  void UseFolder(std::string& folder, std::string_view name)
  {
    m_moved_folders.emplace_back(&folder, folder);
    folder = Path(name);
    ASSERT_TRUE(FileSystem::EnsureDirectoryExists(folder.c_str(), true));
  }

  std::string WriteFile(std::string_view name, const std::vector<u8>& data) const
  {
    const std::string path = Path(name);
    EXPECT_TRUE(FileSystem::WriteBinaryFile(path.c_str(), data.data(), data.size()));
    return path;
  }

  // Frames are paced without sleeping: a wait moves this clock on to its deadline.
  static inline Common::Timer::Value s_now = 0;
  static constexpr System::Internal::PacingClock s_clock = {[] { return s_now; }, [](Common::Timer::Value value, bool)
                                                            { s_now = std::max(s_now, value); }};

  TempDir m_dir;
  MemorySettingsInterface m_settings;
  std::unique_ptr<LinkSeams::Recorder> m_recorder;
  std::array<std::string, 3> m_saved_folders;
  std::array<BIOS::ImageInfo, 1> m_known_bios{};
  std::vector<std::pair<std::string*, std::string>> m_moved_folders;
};
