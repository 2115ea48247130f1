#include "save_sync_seams.h"

#include "seam.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace SaveSyncSeams
{
static std::mutex s_mutex;
static std::optional<std::string> s_host_name;
static std::optional<std::string> s_read_prefix;
static unsigned s_read_count = 0;
} // namespace SaveSyncSeams

SaveSyncSeams::ScopedHostName::ScopedHostName(std::string name)
{
  std::lock_guard lock(s_mutex);
  s_host_name = std::move(name);
}

SaveSyncSeams::ScopedHostName::~ScopedHostName()
{
  std::lock_guard lock(s_mutex);
  s_host_name.reset();
}

SaveSyncSeams::ScopedReadCounter::ScopedReadCounter(std::string prefix)
{
  std::lock_guard lock(s_mutex);
  s_read_prefix = std::move(prefix);
  s_read_count = 0;
}

SaveSyncSeams::ScopedReadCounter::~ScopedReadCounter()
{
  std::lock_guard lock(s_mutex);
  s_read_prefix.reset();
}

unsigned SaveSyncSeams::ScopedReadCounter::GetCount() const
{
  std::lock_guard lock(s_mutex);
  return s_read_count;
}

void SaveSyncSeams::ScopedReadCounter::Reset()
{
  std::lock_guard lock(s_mutex);
  s_read_count = 0;
}

QB_SEAM(gethostname, int, (char* name, size_t len))
{
  {
    std::lock_guard lock(SaveSyncSeams::s_mutex);
    if (SaveSyncSeams::s_host_name.has_value())
    {
      const std::string& host = SaveSyncSeams::s_host_name.value();
      if (len <= host.size())
        return -1;
      std::memcpy(name, host.c_str(), host.size() + 1);
      return 0;
    }
  }
  return QB_REAL(gethostname)(name, len);
}

QB_SEAM(fopen, std::FILE*, (const char* path, const char* mode))
{
  {
    std::lock_guard lock(SaveSyncSeams::s_mutex);
    if (SaveSyncSeams::s_read_prefix.has_value() && path && mode && mode[0] == 'r' &&
        std::strncmp(path, SaveSyncSeams::s_read_prefix->c_str(), SaveSyncSeams::s_read_prefix->size()) == 0)
    {
      SaveSyncSeams::s_read_count++;
    }
  }
  return QB_REAL(fopen)(path, mode);
}
