/*
 * Steers three C library calls through state that the scoped classes install when constructed and
 * withdraw when destroyed. One mutex guards that state, so the wrapped calls may come from other
 * threads. The wrappers release it before calling the real function, which keeps file I/O outside
 * the lock. Each class has a single slot, so keep at most one object of each kind alive at a time.
 */
#include "save_sync_seams.h"

#include "seam.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace SaveSyncSeams
{
static std::mutex s_mutex;
static std::optional<std::string> s_host_name;
static std::optional<std::string> s_read_prefix;
static unsigned s_read_count = 0;
static std::optional<std::string> s_full_prefix;
static size_t s_full_bytes = 0;
static unsigned s_full_failures = 0;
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
  // The destructor drops only the prefix, so the count has to restart here for each new counter.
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

SaveSyncSeams::ScopedFullDisk::ScopedFullDisk(std::string prefix, size_t bytes)
{
  std::lock_guard lock(s_mutex);
  s_full_prefix = std::move(prefix);
  s_full_bytes = bytes;
  s_full_failures = 0;
}

SaveSyncSeams::ScopedFullDisk::~ScopedFullDisk()
{
  std::lock_guard lock(s_mutex);
  s_full_prefix.reset();
}

unsigned SaveSyncSeams::ScopedFullDisk::GetFailures() const
{
  std::lock_guard lock(s_mutex);
  return s_full_failures;
}

QB_SEAM(gethostname, int, (char* name, size_t len))
{
  {
    std::lock_guard lock(SaveSyncSeams::s_mutex);
    if (SaveSyncSeams::s_host_name.has_value())
    {
      const std::string& host = SaveSyncSeams::s_host_name.value();
      // The terminating zero needs room as well: a four-character name fits in a len of 5, but a
      // len of 4 returns -1.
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
    // Modes such as "rb" and "r+" match too. The count goes up before the real call, so an open
    // that then fails is included.
    if (SaveSyncSeams::s_read_prefix.has_value() && path && mode && mode[0] == 'r' &&
        std::strncmp(path, SaveSyncSeams::s_read_prefix->c_str(), SaveSyncSeams::s_read_prefix->size()) == 0)
    {
      SaveSyncSeams::s_read_count++;
    }
  }
  return QB_REAL(fopen)(path, mode);
}

QB_SEAM(fwrite, size_t, (const void* ptr, size_t size, size_t n, std::FILE* stream))
{
  size_t limit = 0;
  bool full = false;
  {
    std::lock_guard lock(SaveSyncSeams::s_mutex);
    // A zero size goes to the real fwrite, which also keeps the division at the end valid.
    if (SaveSyncSeams::s_full_prefix.has_value() && stream && size > 0)
    {
      // The file's path from its descriptor: the writers open through mkstemp, not fopen.
      char link[64];
      char path[4096];
      std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fileno(stream));
      // readlink() adds no terminator, so one byte is held back for the zero written below.
      const ssize_t len = readlink(link, path, sizeof(path) - 1);
      if (len > 0)
      {
        path[len] = 0;
        full = std::strncmp(path, SaveSyncSeams::s_full_prefix->c_str(), SaveSyncSeams::s_full_prefix->size()) == 0;
        limit = SaveSyncSeams::s_full_bytes;
        // The limit applies to each call, not to the file's total: with a limit of 100, two writes
        // of 100 bytes both pass, while one of 101 fails.
        full = full && (size * n) > limit;
        SaveSyncSeams::s_full_failures += full;
      }
    }
  }
  if (!full)
    return QB_REAL(fwrite)(ptr, size, n, stream);

  // An element size of 1 makes the limit count bytes, even if it ends in the middle of one of the
  // caller's elements.
  const size_t written = (limit > 0) ? QB_REAL(fwrite)(ptr, 1, limit, stream) : 0;
  // Pushes the partial data out to the file. errno is set afterwards because the flush may change
  // it.
  std::fflush(stream);
  errno = ENOSPC;
  // As with fwrite, the result counts whole elements: four elements of 8 bytes with a limit of 20
  // write 20 bytes and return 2.
  return written / size;
}
