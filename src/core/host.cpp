#include "core/host.h"
#include "core/emu_folders.h"

#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"

#include <algorithm>

LOG_CHANNEL(Host);

// Stand-in until the host settings layers land: there are no layers yet, so every reader gives its default.

bool Host::GetBoolSettingValue(const char* section, const char* key, bool default_value)
{
  return default_value;
}

// The table of built-in data files comes with the frontend. Until then the files are read from the program's own
// resources folder, which nothing assigns but tests; without it nothing counts as built in.
std::optional<std::string> Host::ReadResourceFileToString(std::string_view filename, [[maybe_unused]] bool allow_override)
{
  // Only plain relative names can be built in, so nothing may reach outside the folder.
  const std::vector<std::string_view> components = Path::SplitNativePath(filename);
  const bool plain_name = !filename.empty() && !Path::IsAbsolute(filename) &&
                          std::none_of(components.begin(), components.end(), [](std::string_view c) {
                            return c.empty() || c == "." || c == "..";
                          });

  std::optional<std::string> ret;
  if (plain_name && !EmuFolders::Resources.empty())
    ret = FileSystem::ReadFileToString(Path::Combine(EmuFolders::Resources, filename).c_str());
  if (!ret.has_value())
    ERROR_LOG("Resource file '{}' is not built into the core", filename);
  return ret;
}
