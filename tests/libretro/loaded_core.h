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
