// A machine booted on the interpreter from an empty boot ROM, for a whole benchmark run, in a folder of its own.
#pragma once

#include "common/error.h"
#include "common/file_system.h"
#include "common/memory_settings_interface.h"
#include "common/path.h"

#include "core/hw/bus.h"
#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"

#include <cstdlib>
#include <string>
#include <vector>

class BootedMachine
{
public:
  // `folder_template` is a mkdtemp() pattern; with `temp_inside` the process's temporary files go in the folder too.
  BootedMachine(std::string folder_template, bool temp_inside)
  {
    if (const char* folder = mkdtemp(folder_template.data()))
      m_folder = folder;
    if (temp_inside)
      setenv("TMPDIR", m_folder.c_str(), 1);

    Error error;
    if (!System::Internal::ProcessStartup(&error))
    {
      m_error = error.GetDescription();
      return;
    }

    Host::Internal::SetBaseSettingsLayer(&m_settings);
    m_settings.SetStringValue("CPU", "ExecutionMode", "Interpreter");
    g_settings = Settings();
    g_settings.cpu_execution_mode = CPUExecutionMode::Interpreter;
    EmuFolders::Bios = Path::Combine(m_folder, "bios");
    FileSystem::EnsureDirectoryExists(EmuFolders::Bios.c_str(), false);
    const std::vector<u8> bios(Bus::BIOS_SIZE, 0);
    const std::string bios_path = Path::Combine(EmuFolders::Bios, "bios.bin");
    FileSystem::WriteBinaryFile(bios_path.c_str(), bios.data(), bios.size());
    if (!System::BootSystem(SystemBootParameters(), &error))
      m_error = error.GetDescription();
  }

  ~BootedMachine()
  {
    System::ShutdownSystem(false);
    Host::Internal::ClearBaseSettingsLayer();
    if (!m_folder.empty())
      FileSystem::RecursiveDeleteDirectory(m_folder.c_str());
  }

  BootedMachine(const BootedMachine&) = delete;
  BootedMachine& operator=(const BootedMachine&) = delete;

  // Empty when the machine booted.
  const std::string& GetError() const { return m_error; }

private:
  std::string m_folder;
  std::string m_error;
  MemorySettingsInterface m_settings;
};
