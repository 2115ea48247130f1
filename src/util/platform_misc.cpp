#include "util/platform_misc.h"

#include "common/log.h"
#include "common/path.h"
#include "common/string_util.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

LOG_CHANNEL(PlatformMisc);

namespace
{

struct State
{
  bool screensaver_suspended = false;
  u32 inhibition_id = 0;
  u32 last_inhibition_id = 0;
};

State s_state;

// The first line of a sysfs attribute without its line end; none when it cannot be read. Attributes report a
// size they do not have, so this reads what is there rather than what stat() says.
std::optional<std::string> ReadAttribute(const std::string& path)
{
  std::FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp)
    return std::nullopt;

  char buf[128];
  const size_t len = std::fread(buf, 1, sizeof(buf), fp);
  const bool failed = (std::ferror(fp) != 0);
  std::fclose(fp);
  if (failed)
    return std::nullopt;

  std::string contents(buf, len);
  if (const size_t eol = contents.find_first_of("\r\n"); eol != std::string::npos)
    contents.resize(eol);
  return contents;
}

} // namespace

bool PlatformMisc::InitializeSocketSupport(Error* error)
{
  return true;
}

void PlatformMisc::SuspendScreensaver()
{
  if (s_state.screensaver_suspended)
    return;

  // No service to ask: the inhibition always succeeds and only lives in this record.
  s_state.inhibition_id = ++s_state.last_inhibition_id;
  if (s_state.inhibition_id == 0)
    s_state.inhibition_id = ++s_state.last_inhibition_id;
  s_state.screensaver_suspended = true;
}

void PlatformMisc::ResumeScreensaver()
{
  if (!s_state.screensaver_suspended)
    return;

  s_state.inhibition_id = 0;
  s_state.screensaver_suspended = false;
}

u32 PlatformMisc::GetScreensaverInhibitionId()
{
  return s_state.inhibition_id;
}

size_t PlatformMisc::GetRuntimePageSize()
{
  const long size = sysconf(_SC_PAGESIZE);
  return (size > 0) ? static_cast<size_t>(size) : 0;
}

bool PlatformMisc::PlaySoundAsync(const char* path)
{
  return false;
}

std::optional<PlatformMisc::BatteryInfo> PlatformMisc::GetBatteryStatus()
{
  return GetBatteryStatus("/sys/class/power_supply");
}

std::optional<PlatformMisc::BatteryInfo> PlatformMisc::GetBatteryStatus(const char* power_supply_root)
{
  DIR* dir = opendir(power_supply_root);
  if (!dir)
    return std::nullopt;

  // Directory order is arbitrary; sort so that "first" means the same on every run.
  std::vector<std::string> entries;
  while (const dirent* ent = readdir(dir))
  {
    if (ent->d_name[0] != '.')
      entries.emplace_back(ent->d_name);
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end());

  for (const std::string& name : entries)
  {
    const std::string base = Path::Combine(power_supply_root, name);
    const std::optional<std::string> type = ReadAttribute(Path::Combine(base, "type"));
    if (!type.has_value() || type.value() != "Battery")
      continue;

    const std::optional<std::string> capacity_str = ReadAttribute(Path::Combine(base, "capacity"));
    if (!capacity_str.has_value())
      continue;
    const std::optional<s32> capacity = StringUtil::FromChars<s32>(capacity_str.value());
    if (!capacity.has_value())
      continue;

    const std::optional<std::string> status = ReadAttribute(Path::Combine(base, "status"));
    return BatteryInfo{std::clamp<s32>(capacity.value(), 0, 100), status.has_value() && status.value() == "Charging"};
  }

  return std::nullopt;
}
