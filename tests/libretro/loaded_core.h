// A fixture that opens the core through the test frontend with the project's boot ROM as the BIOS and loads
// content into it.
#pragma once

#include "libretro/test_frontend.h"

#include "programs/test_programs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

class LoadedCoreTest : public ::testing::Test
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
  bool InstallBIOS()
  {
    const std::vector<std::uint8_t> rom = TestPrograms::Read("bootrom", ".rom");
    EXPECT_FALSE(rom.empty()) << "the boot ROM was not built";
    if (rom.empty())
      return false;
    std::ofstream(m_dir.path() + "/bios.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
    return true;
  }

  // The content alone, with whatever BIOS the system directory holds.
  bool LoadContent(const std::string& path)
  {
    retro_game_info info = {};
    info.path = path.c_str();
    m_loaded = core().retro_load_game(&info);
    return m_loaded;
  }

  bool Load(const std::string& path) { return InstallBIOS() && LoadContent(path); }

  void Unload()
  {
    core().retro_unload_game();
    m_loaded = false;
  }

  void Run(unsigned frames)
  {
    for (unsigned i = 0; i < frames; i++)
      core().retro_run();
  }

  // Frames run ahead by one as a frontend does it in the core's own instance: a hidden frame (audio and video off),
  // a state save, the shown frame, the state load. Adds the hash of each step's shown frame; false when a state
  // failed to save or load.
  bool RunAhead(unsigned steps, std::vector<std::uint64_t>* shown)
  {
    std::vector<std::uint8_t> state(core().retro_serialize_size());
    bool ok = !state.empty();
    for (unsigned i = 0; i < steps; i++)
    {
      m_fe.answers.audio_video_enable = 0;
      core().retro_run();
      ok &= core().retro_serialize(state.data(), state.size());
      const size_t at = m_fe.frames.size();
      m_fe.answers.audio_video_enable = 3;
      core().retro_run();
      ok &= core().retro_unserialize(state.data(), state.size());
      shown->push_back(m_fe.frames.size() > at ? m_fe.frames[at].hash : 0);
    }
    m_fe.answers.audio_video_enable.reset();
    return ok;
  }

  // Loads content with load() and runs it twice from lead frames in, unloading after each: plain, keeping the steps
  // + 1 frames after the lead, then run ahead by one (RunAhead), keeping the hash of each step's shown frame, which
  // should be the plain run's frame after it.
  void RunPlainAndAhead(const std::function<void()>& load, unsigned lead, unsigned steps,
                        std::vector<TestFrontend::Frame>* plain, std::vector<std::uint64_t>* shown)
  {
    load();
    Run(lead);
    m_fe.ClearRecords();
    Run(steps + 1);
    *plain = m_fe.frames;
    Unload();

    m_fe.ClearRecords();
    load();
    Run(lead);
    EXPECT_TRUE(RunAhead(steps, shown)) << "a state failed to save or load";
    Unload();
  }

  // A word of the console's RAM at a KSEG0 address.
  std::uint32_t RamWord(std::uint32_t address) const
  {
    const std::uint8_t* ram = static_cast<const std::uint8_t*>(core().retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM));
    if (!ram)
      return 0;
    std::uint32_t value;
    std::memcpy(&value, ram + (address & 0x1FFFFFu), sizeof(value));
    return value;
  }

  bool HasLogContaining(const std::string& text) const
  {
    for (const TestFrontend::LogLine& line : m_fe.log)
    {
      if (line.text.find(text) != std::string::npos)
        return true;
    }
    return false;
  }

  std::string LogText() const
  {
    std::string text;
    for (const TestFrontend::LogLine& line : m_fe.log)
      text.append(line.text).append("\n");
    return text;
  }

  TempDir m_dir;
  TestFrontend m_fe;
  bool m_loaded = false;
};
