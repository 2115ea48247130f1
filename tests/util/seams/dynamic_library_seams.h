#pragma once

#include <mutex>
#include <string>
#include <vector>

// DynamicLibrary::Open for tests of code that loads libraries by file name: while a folder is set, a bare file name
// is opened from that folder instead of the system's search path, and each such name is recorded.
namespace DynamicLibrarySeams
{
extern std::mutex mutex;
extern std::string folder;
extern std::vector<std::string> opened;

void SetFolder(std::string path);
std::vector<std::string> GetOpened();
} // namespace DynamicLibrarySeams
