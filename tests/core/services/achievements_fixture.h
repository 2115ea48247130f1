#pragma once

#include "common/file_system.h"
#include "common/memory_settings_interface.h"

#include "util/cd_image/cd_image.h"
#include "util/imgui/imgui_fullscreen.h"
#include "util/state_wrapper.h"

#include "core/seams/achievements_kit_seams.h"
#include "core/seams/achievements_seams.h"
#include "core/seams/hotkey_seams.h"
#include "core/seams/http_downloader_seams.h"
#include "core/seams/pacing_doubles.h"
#include "core/seams/ui_seams.h"
#include "core/services/achievements.h"
#include "core/services/achievements_kit.h"
#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/system/settings.h"

#include "support/disc_generator.h"
#include "support/log_recorder.h"
#include "support/scripted_achievements_kit.h"
#include "support/scripted_http_downloader.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Achievements on the scripted kit, with the loopback transport or a scripted downloader, an own base settings
// layer, a cache folder of its own, and a full-screen UI that is there or not as a test says.
class AchievementsFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_saved_settings = g_settings;
    g_settings.achievements_enabled = true;
    HTTPDownloaderSeams::ClearCalls();
    AchievementsSeams::Reset();
    // Without a display there is no full-screen UI unless a test says so.
    AchievementsSeams::fullscreen_ui_available = false;
    UISeams::toasts.clear();
    HotkeySeams::system_valid.reset();

    if (!Host::Internal::GetBaseSettingsLayer())
    {
      Host::Internal::SetBaseSettingsLayer(&m_base_settings);
      m_installed_settings = true;
    }
    for (const char* key : {"Username", "Token", "LoginTimestamp"})
      Host::DeleteBaseSettingValue("Cheevos", key);

    m_saved_cache = EmuFolders::Cache;
    EmuFolders::Cache = m_dir.path();
    FileSystem::EnsureDirectoryExists(m_dir.Join("achievement_images").c_str(), false);
  }

  void TearDown() override
  {
    Achievements::Shutdown(false);
    g_settings = m_saved_settings;
    for (const char* key : {"Username", "Token", "LoginTimestamp"})
      Host::DeleteBaseSettingValue("Cheevos", key);
    if (m_installed_settings)
      Host::Internal::ClearBaseSettingsLayer();
    EmuFolders::Cache = m_saved_cache;
    HotkeySeams::system_valid.reset();
    HotkeySeams::now.reset();
    AchievementsSeams::Reset();
    UISeams::toasts.clear();
    ImGuiFullscreen::ClearNotifications();
  }

  AchievementsKitSeams::Factory KitFactory()
  {
    return [this](AchievementsKit::ReadMemoryFunction read_memory, AchievementsKit::ServerCallFunction server_call)
    {
      m_record.read_memory = read_memory;
      m_record.server_call = server_call;
      return std::make_unique<ScriptedAchievementsKit>(m_script, m_record);
    };
  }

  // Starts the client on the scripted kit and the loopback transport.
  void StartScripted()
  {
    m_kit_factory.emplace(KitFactory());
    m_transport.emplace();
    Achievements::Initialize();
    ASSERT_TRUE(Achievements::IsActive());
  }

  // From here on, clients are made on the scripted kit and downloaders are scripted; m_downloader is the last one.
  void UseScriptedDownloader()
  {
    m_kit_factory.emplace(KitFactory());
    m_downloader_factory.emplace(
        [this](const std::string&)
        {
          auto created = std::make_unique<ScriptedHTTPDownloader>();
          m_downloader = created.get();
          return created;
        });
  }

  // Starts the client on the scripted kit and a scripted downloader, as with a running system when asked.
  void StartWithDownloader(bool system_running = true)
  {
    if (system_running)
      HotkeySeams::system_valid = true;
    UseScriptedDownloader();
    Achievements::Initialize();
    ASSERT_TRUE(Achievements::IsActive());
  }

  // Lets the downloader answer what is queued, as the idle loop does.
  void Pump()
  {
    for (int i = 0; i < 4; i++)
      Achievements::IdleUpdate();
  }

  void StoreCredentials(const char* username, const char* token)
  {
    if (username)
      Host::SetBaseStringSettingValue("Cheevos", "Username", username);
    if (token)
      Host::SetBaseStringSettingValue("Cheevos", "Token", token);
  }

  // The user the kit logs in.
  void ScriptUser()
  {
    m_script.user.display_name = "Alice A.";
    m_script.user.username = "alice";
    m_script.user.token = "tok-7f3a9c";
    m_script.user.score = 10;
    m_script.user.score_softcore = 5;
    m_script.user.num_unread_messages = 2;
  }

  // Logged in with the stored token, and a disc whose game the service knows with the capabilities given.
  void StartWithGame(bool achievements, bool leaderboards, bool rich_presence = false)
  {
    if (!DiscGenerator::HaveXorriso())
      GTEST_SKIP() << "xorriso is not installed";
    ScriptUser();
    const DiscGenerator::Bytes exe = MakeExecutable(4096, 2048 + 4096);
    const std::string path = MakeDisc("game.bin", "SLUS_000.01", exe);
    m_game_hash = ScriptHash("SLUS_000.01", exe);
    ScriptedAchievementsKit::Game& game = m_script.games[m_game_hash];
    game.info = {7, "Test Game", "0042"};
    game.achievements = achievements;
    game.leaderboards = leaderboards;
    game.rich_presence = rich_presence;
    game.summary.num_core_achievements = achievements ? 3 : 0;
    StoreCredentials("alice", "tok-7f3a9c");
    StartWithDownloader();
    Pump();
    ASSERT_EQ(Achievements::GetLoggedInUserName(), "alice");

    m_image = CDImage::Open(path.c_str(), false, nullptr);
    ASSERT_TRUE(m_image);
    Achievements::GameChanged(path, m_image.get());
    Pump();
    ASSERT_EQ(Achievements::GetGameID(), 7u);
  }

  std::vector<u8> WriteSection()
  {
    std::vector<u8> buffer(64, 0xEE);
    StateWrapper sw(std::span<u8>(buffer), StateWrapper::Mode::Write, 56);
    EXPECT_TRUE(Achievements::DoState(sw));
    buffer.resize(sw.GetPosition());
    return buffer;
  }

  // A PS-EXE: the header with its text size, then `size - 2048` bytes of program (or less than a header).
  static DiscGenerator::Bytes MakeExecutable(u32 text_size, size_t size, u32 seed = 1)
  {
    DiscGenerator::Bytes exe = DiscGenerator::Pattern(seed, size);
    if (size >= 8)
      std::memcpy(exe.data(), "PS-X EXE", 8);
    if (size >= 32)
      DiscGenerator::PutLE32(exe.data() + 28, text_size);
    return exe;
  }

  // A Mode 2 disc image file whose boot file is the executable, made with xorriso; returns its path.
  std::string MakeDisc(const std::string& file_name, const std::string& exe_name, const DiscGenerator::Bytes& exe)
  {
    const std::string cnf = "BOOT = cdrom:\\" + exe_name + ";1\r\nTCB = 4\r\n";
    const DiscGenerator::Bytes iso = DiscGenerator::MakeIsoTree(
        m_dir.Join("work"), {{"SYSTEM.CNF", DiscGenerator::Bytes(cnf.begin(), cnf.end())}, {exe_name, exe}});
    const std::string path = m_dir.Join(file_name);
    DiscGenerator::WriteFile(path, DiscGenerator::Join(DiscGenerator::WrapMode2Form1(iso)));
    return path;
  }

  // The hash as the test script computes it from the executable's file.
  std::string ScriptHash(const std::string& exe_name, const DiscGenerator::Bytes& exe)
  {
    const std::string exe_path = m_dir.Join("hash.exe");
    const std::string out_path = m_dir.Join("hash.out");
    DiscGenerator::WriteFile(exe_path, exe);
    const std::string command = std::string("python3 ") + QB_SOURCE_DIR + "/tests/support/achievements_game_hash.py '" +
                                exe_name + "' '" + exe_path + "' '" + out_path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const DiscGenerator::Bytes out = DiscGenerator::ReadFile(out_path);
    return std::string(out.begin(), out.end());
  }

  // Whether any recorded line starts with the text.
  static bool HasLineStartingWith(const ScopedLogRecorder& log, std::string_view text)
  {
    for (const ScopedLogRecorder::Message& msg : log.GetMessages())
    {
      if (msg.text.starts_with(text))
        return true;
    }
    return false;
  }

  TempDir m_dir;
  Settings m_saved_settings;
  std::string m_saved_cache;
  MemorySettingsInterface m_base_settings;
  bool m_installed_settings = false;
  ScriptedAchievementsKit::Script m_script;
  ScriptedAchievementsKit::Record m_record;
  std::optional<AchievementsKitSeams::ScopedFactory> m_kit_factory;
  std::optional<HTTPDownloaderSeams::ScopedTestTransport> m_transport;
  std::optional<HTTPDownloaderSeams::ScopedFactory> m_downloader_factory;
  ScriptedHTTPDownloader* m_downloader = nullptr;
  std::unique_ptr<CDImage> m_image;
  std::string m_game_hash;
  // Records System::ApplySettings instead of running it; a test may reset it to run the real one.
  std::optional<PacingDoubles::ScopedMachine> m_machine{std::in_place};
};
