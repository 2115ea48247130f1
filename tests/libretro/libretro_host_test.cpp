#include "libretro/test_frontend.h"

#include "programs/test_programs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace
{

class LibretroHostTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    std::string error;
    ASSERT_TRUE(m_fe.Open(QB_CORE_PATH, &error)) << error;
    m_fe.answers.system_directory = m_dir.path();
    m_fe.Connect();
    core().retro_init();
  }

  void TearDown() override
  {
    if (m_loaded)
      core().retro_unload_game();
    core().retro_deinit();
  }

  const TestFrontend::Core& core() const { return m_fe.core(); }

  // The boot ROM as the BIOS in the system directory.
  void InstallBIOS()
  {
    const std::vector<std::uint8_t> rom = TestPrograms::Read("bootrom", ".rom");
    ASSERT_FALSE(rom.empty());
    std::ofstream(m_dir.path() + "/bios.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
  }

  bool Load(const std::string& path)
  {
    retro_game_info info = {};
    info.path = path.c_str();
    m_loaded = core().retro_load_game(&info);
    return m_loaded;
  }

  void LoadProgram(const char* name)
  {
    InstallBIOS();
    ASSERT_TRUE(Load(TestPrograms::File(name, ".exe")));
  }

  void Run(unsigned frames)
  {
    for (unsigned i = 0; i < frames; i++)
      core().retro_run();
  }

  TempDir m_dir;
  TestFrontend m_fe;
  bool m_loaded = false;
};

TEST_F(LibretroHostTest, SystemInfoAndNoContent)
{
  EXPECT_EQ(core().retro_api_version(), 1u);

  retro_system_info info;
  core().retro_get_system_info(&info);
  EXPECT_STREQ(info.library_name, "Quellbrook");
  EXPECT_STREQ(info.valid_extensions, "cue|bin|img|iso|chd|ecm|mds|ccd|pbp|m3u|exe|psexe|psf");
  EXPECT_TRUE(info.need_fullpath);
  EXPECT_FALSE(info.block_extract);

  EXPECT_TRUE(m_fe.HasRequest(RETRO_ENVIRONMENT_GET_LOG_INTERFACE));
  EXPECT_TRUE(m_fe.HasRequest(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME));

  m_fe.ClearRecords();
  EXPECT_FALSE(core().retro_load_game(nullptr));
  retro_game_info no_path = {};
  EXPECT_FALSE(core().retro_load_game(&no_path));
  EXPECT_TRUE(m_fe.requests.empty());

  EXPECT_EQ(core().retro_get_region(), 0u);
  EXPECT_EQ(core().retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM), nullptr);
  EXPECT_EQ(core().retro_get_memory_size(RETRO_MEMORY_SYSTEM_RAM), 0u);

  retro_system_av_info av;
  core().retro_get_system_av_info(&av);
  EXPECT_EQ(av.timing.sample_rate, 44100.0);
  EXPECT_EQ(av.timing.fps, 60.0);
  EXPECT_EQ(av.geometry.base_width, 320u);
  EXPECT_EQ(av.geometry.base_height, 240u);
}

TEST_F(LibretroHostTest, RefusedRequestsEndTheLoad)
{
  m_fe.answers.pixel_format = false;
  EXPECT_FALSE(Load("/nonexistent.exe"));
  EXPECT_TRUE(m_fe.HasLog(RETRO_LOG_ERROR, "[LibretroHost] The frontend does not support XRGB8888 output."));

  m_fe.answers.pixel_format = true;
  m_fe.answers.system_directory.reset();
  EXPECT_FALSE(Load("/nonexistent.exe"));
  EXPECT_TRUE(m_fe.HasLog(RETRO_LOG_ERROR, "[LibretroHost] The frontend did not provide a system directory."));
}

TEST_F(LibretroHostTest, FailedBootIsLoggedAndReleasesTheProcessState)
{
  InstallBIOS();
  const std::string missing = m_dir.path() + "/missing.cue";
  EXPECT_FALSE(Load(missing));
  bool logged = false;
  for (const TestFrontend::LogLine& line : m_fe.log)
    logged |=
        (line.level == RETRO_LOG_ERROR && line.text.rfind("[LibretroHost] Failed to boot '" + missing + "': ", 0) == 0);
  EXPECT_TRUE(logged);
  EXPECT_EQ(core().retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM), nullptr);

  // The process state was released, so a second load starts it again.
  QB_REQUIRE_TEST_PROGRAMS();
  EXPECT_TRUE(Load(TestPrograms::File("gpu_draw", ".exe")));
}

TEST_F(LibretroHostTest, FoldersBelowTheSystemDirectory)
{
  QB_REQUIRE_TEST_PROGRAMS();
  LoadProgram("gpu_draw");
  EXPECT_TRUE(std::filesystem::is_directory(m_dir.path() + "/quellbrook"));
}

TEST_F(LibretroHostTest, SoftwareFramesArePackedXRGB8888)
{
  QB_REQUIRE_TEST_PROGRAMS();
  LoadProgram("gpu_draw");

  retro_system_av_info av;
  core().retro_get_system_av_info(&av);
  EXPECT_EQ(av.timing.sample_rate, 44100.0);
  EXPECT_EQ(av.geometry.max_width, 1024u);
  EXPECT_EQ(av.geometry.max_height, 512u);

  Run(60);
  ASSERT_EQ(m_fe.frames.size(), 60u);
  std::set<std::pair<unsigned, unsigned>> sizes;
  for (const TestFrontend::Frame& frame : m_fe.frames)
  {
    ASSERT_FALSE(frame.dupe);
    EXPECT_EQ(frame.pitch, frame.width * 4u);
    sizes.insert({frame.width, frame.height});
  }
  for (std::uint32_t pixel : m_fe.last_pixels)
    ASSERT_EQ(pixel >> 24, 0u);

  // Geometry goes to the frontend only when it changes.
  EXPECT_LE(m_fe.geometry_changes.size(), sizes.size());
  for (size_t i = 1; i < m_fe.geometry_changes.size(); i++)
  {
    EXPECT_FALSE(m_fe.geometry_changes[i].base_width == m_fe.geometry_changes[i - 1].base_width &&
                 m_fe.geometry_changes[i].base_height == m_fe.geometry_changes[i - 1].base_height &&
                 m_fe.geometry_changes[i].aspect_ratio == m_fe.geometry_changes[i - 1].aspect_ratio);
  }
}

TEST_F(LibretroHostTest, AudioIsDrainedAndACallbackThatTakesNothingDoesNotHang)
{
  QB_REQUIRE_TEST_PROGRAMS();
  LoadProgram("gpu_draw");

  size_t before = 0;
  for (unsigned i = 0; i < 120; i++)
  {
    core().retro_run();
    const size_t frames = (m_fe.audio.size() - before) / 2;
    EXPECT_LE(frames, 8832u);
    before = m_fe.audio.size();
  }
  const double per_frame = static_cast<double>(m_fe.audio.size() / 2) / 120.0;
  EXPECT_NEAR(per_frame, 735.0, 40.0);

  m_fe.answers.audio_take = 0;
  const size_t calls = m_fe.audio_calls;
  Run(10);
  EXPECT_LE(m_fe.audio_calls - calls, 10u);
}

TEST_F(LibretroHostTest, SaveStates)
{
  QB_REQUIRE_TEST_PROGRAMS();
  LoadProgram("gpu_draw");
  Run(30);

  const size_t size = core().retro_serialize_size();
  EXPECT_GE(size, 0x500000u);
  std::vector<std::uint8_t> state(size);
  ASSERT_TRUE(core().retro_serialize(state.data(), state.size()));
  EXPECT_EQ(std::memcmp(state.data(), "LKSC", 4), 0);
  std::uint32_t version;
  std::memcpy(&version, state.data() + 4, sizeof(version));
  EXPECT_EQ(version, 93u);

  std::uint8_t small[11];
  EXPECT_FALSE(core().retro_serialize(small, sizeof(small)));
  EXPECT_TRUE(m_fe.HasLog(RETRO_LOG_ERROR, "[LibretroHost] Failed to save state: Save state buffer is too small."));

  std::vector<std::uint8_t> old_state = state;
  const std::uint32_t old_version = 41;
  std::memcpy(old_state.data() + 4, &old_version, sizeof(old_version));
  EXPECT_FALSE(core().retro_unserialize(old_state.data(), old_state.size()));
  EXPECT_TRUE(
      m_fe.HasLog(RETRO_LOG_ERROR, "[LibretroHost] Failed to load state: Save state version 41 is not supported."));

  // Sixty frames from the state, twice: the same pictures and the same sound.
  m_fe.ClearRecords();
  Run(60);
  const std::vector<TestFrontend::Frame> first_frames = m_fe.frames;
  const std::vector<std::int16_t> first_audio = m_fe.audio;
  ASSERT_TRUE(core().retro_unserialize(state.data(), state.size()));
  m_fe.ClearRecords();
  Run(60);
  ASSERT_EQ(m_fe.frames.size(), first_frames.size());
  for (size_t i = 0; i < first_frames.size(); i++)
    EXPECT_EQ(m_fe.frames[i].hash, first_frames[i].hash) << "frame " << i;
  EXPECT_EQ(m_fe.audio, first_audio);
}

TEST_F(LibretroHostTest, MemoryMapsAndRAM)
{
  QB_REQUIRE_TEST_PROGRAMS();
  LoadProgram("gpu_draw");

  ASSERT_EQ(m_fe.memory_descriptors.size(), 2u);
  const retro_memory_descriptor& ram = m_fe.memory_descriptors[0];
  EXPECT_EQ(ram.flags, static_cast<std::uint64_t>(RETRO_MEMDESC_SYSTEM_RAM));
  EXPECT_EQ(ram.start, 0u);
  EXPECT_EQ(ram.len, 0x200000u);
  EXPECT_STREQ(ram.addrspace, "RAM");
  EXPECT_NE(ram.ptr, nullptr);
  const retro_memory_descriptor& scratch = m_fe.memory_descriptors[1];
  EXPECT_EQ(scratch.flags, 0u);
  EXPECT_EQ(scratch.start, 0x1F800000u);
  EXPECT_EQ(scratch.len, 0x400u);
  EXPECT_STREQ(scratch.addrspace, "SCRATCH");
  EXPECT_NE(scratch.ptr, nullptr);

  EXPECT_NE(core().retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM), nullptr);
  EXPECT_EQ(core().retro_get_memory_size(RETRO_MEMORY_SYSTEM_RAM), 0x200000u);
  for (unsigned id : {0u, 1u, 3u, 7u})
  {
    EXPECT_EQ(core().retro_get_memory_data(id), nullptr) << id;
    EXPECT_EQ(core().retro_get_memory_size(id), 0u) << id;
  }
  EXPECT_EQ(core().retro_get_region(), static_cast<unsigned>(RETRO_REGION_NTSC));
}

TEST_F(LibretroHostTest, UnloadAndLoadAgain)
{
  QB_REQUIRE_TEST_PROGRAMS();
  LoadProgram("gpu_draw");
  Run(10);
  core().retro_unload_game();
  m_loaded = false;
  EXPECT_EQ(core().retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM), nullptr);

  ASSERT_TRUE(Load(TestPrograms::File("gpu_draw", ".exe")));
  m_fe.ClearRecords();
  Run(10);
  EXPECT_EQ(m_fe.frames.size(), 10u);
}

} // namespace
