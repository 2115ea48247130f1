#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"

#include "core/system/emu_folders.h"
#include "core/system/host.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

LOG_CHANNEL(Host);

// The core library defines these from its built-in table, so the linker never takes this file into it. Programs
// without that table (the tests) read the files from the resources folder they assign.
static std::optional<std::string> GetBuiltInResourcePath(std::string_view filename)
{
  // Only plain relative names can be built in, so nothing may reach outside the folder.
  const std::vector<std::string_view> components = Path::SplitNativePath(filename);
  const bool plain_name = !filename.empty() && !Path::IsAbsolute(filename) &&
                          std::none_of(components.begin(), components.end(),
                                       [](std::string_view c) { return c.empty() || c == "." || c == ".."; });
  if (!plain_name || EmuFolders::Resources.empty())
    return std::nullopt;
  return Path::Combine(EmuFolders::Resources, filename);
}

std::optional<std::string> Host::ReadResourceFileToString(std::string_view filename,
                                                          [[maybe_unused]] bool allow_override)
{
  std::optional<std::string> ret;
  if (const std::optional<std::string> path = GetBuiltInResourcePath(filename))
    ret = FileSystem::ReadFileToString(path->c_str());
  if (!ret.has_value())
    ERROR_LOG("Resource file '{}' is not built into the core", filename);
  return ret;
}

std::optional<std::vector<u8>> Host::ReadResourceFile(std::string_view filename, [[maybe_unused]] bool allow_override)
{
  std::optional<std::vector<u8>> ret;
  if (const std::optional<std::string> path = GetBuiltInResourcePath(filename))
    ret = FileSystem::ReadBinaryFile(path->c_str());
  if (!ret.has_value())
    ERROR_LOG("Resource file '{}' is not built into the core", filename);
  return ret;
}

bool Host::ResourceFileExists(std::string_view filename, [[maybe_unused]] bool allow_override)
{
  const std::optional<std::string> path = GetBuiltInResourcePath(filename);
  return path.has_value() && FileSystem::FileExists(path->c_str());
}

std::vector<std::string> Host::FindResourceFiles(std::string_view folder, const char* pattern)
{
  std::vector<std::string> ret;
  const std::optional<std::string> path = GetBuiltInResourcePath(folder);
  if (!path.has_value())
    return ret;

  FileSystem::FindResultsArray files;
  FileSystem::FindFiles(path->c_str(), pattern,
                        FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_RECURSIVE | FILESYSTEM_FIND_RELATIVE_PATHS, &files);
  for (FILESYSTEM_FIND_DATA& fd : files)
    ret.push_back(std::move(fd.FileName));
  return ret;
}

std::optional<std::time_t> Host::GetResourceFileTimestamp(std::string_view filename,
                                                          [[maybe_unused]] bool allow_override)
{
  // The file's modification time stands for the time the table records.
  FILESYSTEM_STAT_DATA sd;
  const std::optional<std::string> path = GetBuiltInResourcePath(filename);
  if (!path.has_value() || !FileSystem::StatFile(path->c_str(), &sd))
    return std::nullopt;
  return static_cast<std::time_t>(sd.ModificationTime);
}
