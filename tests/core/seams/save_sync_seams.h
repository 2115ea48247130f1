#pragma once

#include <optional>
#include <string>

// What save sync asks of the system that its tests answer or count: the host name, the files opened for reading, and
// writes that fail as on a full disk. Each passes the call on when no test has installed anything.
namespace SaveSyncSeams
{
// While alive, gethostname() answers with its name (empty: an empty name).
class ScopedHostName
{
public:
  explicit ScopedHostName(std::string name);
  ~ScopedHostName();

  ScopedHostName(const ScopedHostName&) = delete;
  ScopedHostName& operator=(const ScopedHostName&) = delete;
};

// While alive, counts the files opened for reading (fopen() with a mode beginning with "r") whose path begins with
// the prefix.
class ScopedReadCounter
{
public:
  explicit ScopedReadCounter(std::string prefix);
  ~ScopedReadCounter();

  ScopedReadCounter(const ScopedReadCounter&) = delete;
  ScopedReadCounter& operator=(const ScopedReadCounter&) = delete;

  unsigned GetCount() const;
  void Reset();
};

// While alive, every fwrite() of more than `bytes` into a file whose path begins with the prefix writes only that
// much and then fails with ENOSPC, as a disk that fills up does.
class ScopedFullDisk
{
public:
  ScopedFullDisk(std::string prefix, size_t bytes);
  ~ScopedFullDisk();

  ScopedFullDisk(const ScopedFullDisk&) = delete;
  ScopedFullDisk& operator=(const ScopedFullDisk&) = delete;

  // The writes that failed so far.
  unsigned GetFailures() const;
};
} // namespace SaveSyncSeams
