/*
 * Builds paths inside the log folder, creating it on demand, and opens logs for writing, which
 * empties an existing file of that name.
 */
#include "ggpo-x/backends/synclog_files.h"

#include "common/file_system.h"
#include "common/path.h"

namespace
{
constexpr const char* SYNCLOG_FOLDER = "synclogs";
}

std::string GGPOSyncLogPath(const char* name)
{
  if (!FileSystem::DirectoryExists(SYNCLOG_FOLDER))
    FileSystem::CreateDirectory(SYNCLOG_FOLDER, false);
  return Path::Combine(SYNCLOG_FOLDER, name);
}

std::FILE* GGPOOpenSyncLog(const char* name)
{
  return FileSystem::OpenCFile(GGPOSyncLogPath(name).c_str(), "w");
}
