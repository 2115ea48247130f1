// Records the fsync() calls of the code under test: the test program is linked with --wrap=fsync and one of its
// files defines the wrapper with QB_DEFINE_FSYNC_RECORDER().
#pragma once

#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

namespace FsyncRecorder
{
// The paths synced, in order; a failure for a path makes its fsync fail with EIO.
inline std::vector<std::string> g_paths;
inline std::string g_fail_path;

inline std::string PathOfFD(int fd)
{
  char buffer[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), buffer, sizeof(buffer) - 1);
  return (length > 0) ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}
} // namespace FsyncRecorder

#define QB_DEFINE_FSYNC_RECORDER()                                                                                     \
  extern "C" int __real_fsync(int fd);                                                                                 \
  extern "C" int __wrap_fsync(int fd)                                                                                  \
  {                                                                                                                    \
    const std::string path = FsyncRecorder::PathOfFD(fd);                                                              \
    FsyncRecorder::g_paths.push_back(path);                                                                            \
    if (!FsyncRecorder::g_fail_path.empty() && path.starts_with(FsyncRecorder::g_fail_path))                           \
    {                                                                                                                  \
      errno = EIO;                                                                                                     \
      return -1;                                                                                                       \
    }                                                                                                                  \
    return __real_fsync(fd);                                                                                           \
  }
