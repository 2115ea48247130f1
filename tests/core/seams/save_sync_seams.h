#pragma once

#include <optional>
#include <string>

// What save sync asks of the system that its tests answer or count: the host name, and the files opened for
// reading. Both pass the call on when no test has installed anything.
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
} // namespace SaveSyncSeams
