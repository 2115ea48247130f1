/*
 * Redirects library opens to a test folder and lists the names that were asked for, with one mutex
 * guarding both pieces of shared state.
 */
#include "dynamic_library_seams.h"

#include "common/dynamic_library.h"

#include "seam.h"

#include <cstring>

std::mutex DynamicLibrarySeams::mutex;
std::string DynamicLibrarySeams::folder;
std::vector<std::string> DynamicLibrarySeams::opened;

void DynamicLibrarySeams::SetFolder(std::string path)
{
  const std::lock_guard lock(mutex);
  folder = std::move(path);
  opened.clear();
}

std::vector<std::string> DynamicLibrarySeams::GetOpened()
{
  const std::lock_guard lock(mutex);
  return opened;
}

QB_SEAM(DynamicLibrary_Open, bool, (DynamicLibrary * self, const char* path, Error* error))
{
  std::string redirected;
  {
    // A path with a slash passes unchanged. The lock ends before the real open, which works on a
    // local copy of the path.
    const std::lock_guard lock(DynamicLibrarySeams::mutex);
    if (!DynamicLibrarySeams::folder.empty() && !std::strchr(path, '/'))
    {
      DynamicLibrarySeams::opened.emplace_back(path);
      redirected = DynamicLibrarySeams::folder + "/" + path;
    }
  }
  return QB_REAL(DynamicLibrary_Open)(self, redirected.empty() ? path : redirected.c_str(), error);
}
