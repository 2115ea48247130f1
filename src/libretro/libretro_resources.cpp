/*
 * Serves the program's data files from byte arrays linked into the core. The table file is
 * included twice, first to declare the arrays' symbols and then to build a constant array of
 * entries. Find searches that array by name, and the Host functions for a single file copy or
 * report what it returns, while FindResourceFiles walks through all entries.
 */
#include "libretro/libretro_resources.h"

#include "common/log.h"
#include "common/string_util.h"

#include "core/system/host.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

LOG_CHANNEL(LibretroHost);

// The index is pasted into the symbol names, so index 5 declares quellbrook_resource_5_begin and
// quellbrook_resource_5_end.
#define QB_RESOURCE(index, name)                                                                                       \
  extern "C" const u8 quellbrook_resource_##index##_begin[];                                                           \
  extern "C" const u8 quellbrook_resource_##index##_end[];
#include "libretro_resources_table.inl"
#undef QB_RESOURCE

namespace
{
struct EmbeddedFile
{
  const char* name;
  u64 name_length;
  const u8* begin;
  // One past the last byte, so the size is end - begin.
  const u8* end;
  u64 timestamp;
};

// The entries must be sorted by name as EntryLess orders them; otherwise the binary search in Find
// misses files that are present. The name length leaves out the terminating zero.
const EmbeddedFile s_embedded_files[] = {
#define QB_RESOURCE(index, name)                                                                                       \
  {name, sizeof(name) - 1, quellbrook_resource_##index##_begin, quellbrook_resource_##index##_end,                     \
   QB_RESOURCE_TIMESTAMP},
#include "libretro_resources_table.inl"
#undef QB_RESOURCE
};

// Compares bytes over the shared length, then puts the shorter name first: "fonts/a" comes before
// "fonts/ab", as their first 7 bytes are equal.
bool EntryLess(const EmbeddedFile& entry, std::string_view name)
{
  const size_t common = std::min<size_t>(entry.name_length, name.length());
  const int cmp = std::memcmp(entry.name, name.data(), common);
  return (cmp < 0) || (cmp == 0 && entry.name_length < name.length());
}
} // namespace

LibretroResources::FindResult LibretroResources::Find(std::string_view name)
{
  const EmbeddedFile* end = std::end(s_embedded_files);
  const EmbeddedFile* it = std::lower_bound(std::begin(s_embedded_files), end, name, EntryLess);
  // The search yields the first entry not below the name, which may be a different file, so
  // equality is checked. Comparing lengths first keeps memcmp inside both names.
  if (it == end || it->name_length != name.length() || std::memcmp(it->name, name.data(), name.length()) != 0)
    return FindResult{nullptr, 0, 0, false};
  return FindResult{it->begin, static_cast<size_t>(it->end - it->begin), static_cast<std::time_t>(it->timestamp), true};
}

// The data files come from the table alone: a file in a resources folder never takes a built-in file's place.

std::optional<std::vector<u8>> Host::ReadResourceFile(std::string_view filename, bool allow_override)
{
  const LibretroResources::FindResult res = LibretroResources::Find(filename);
  if (!res.found)
  {
    ERROR_LOG("Resource file '{}' is not built into the core", filename);
    return std::nullopt;
  }
  // The caller gets its own copy; the built-in array stays untouched.
  return std::vector<u8>(res.data, res.data + res.size);
}

std::optional<std::string> Host::ReadResourceFileToString(std::string_view filename, bool allow_override)
{
  const LibretroResources::FindResult res = LibretroResources::Find(filename);
  if (!res.found)
  {
    ERROR_LOG("Resource file '{}' is not built into the core", filename);
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(res.data), res.size);
}

bool Host::ResourceFileExists(std::string_view filename, bool allow_override)
{
  return LibretroResources::Find(filename).found;
}

std::optional<std::time_t> Host::GetResourceFileTimestamp(std::string_view filename, bool allow_override)
{
  const LibretroResources::FindResult res = LibretroResources::Find(filename);
  if (!res.found)
    return std::nullopt;
  return res.timestamp;
}

std::vector<std::string> Host::FindResourceFiles(std::string_view folder, const char* pattern)
{
  std::vector<std::string> ret;
  for (const EmbeddedFile& entry : s_embedded_files)
  {
    const std::string_view name(entry.name, entry.name_length);
    // The folder is given without a trailing slash: "fonts" accepts "fonts/a.ttf" but not
    // "fonts2/a.ttf". The size test comes first, so that the index of the slash is in range and at
    // least one character follows it.
    if (name.size() <= folder.size() + 1 || name.substr(0, folder.size()) != folder || name[folder.size()] != '/')
      continue;
    const std::string relative(name.substr(folder.size() + 1));
    const size_t slash = relative.rfind('/');
    const std::string file_name = (slash == std::string::npos) ? relative : relative.substr(slash + 1);
    // The pattern sees only the last component, while the result keeps the path below the folder.
    // For folder "a", the entry "a/b/c.txt" is matched as "c.txt" and returned as "b/c.txt", so
    // subfolders are included.
    if (StringUtil::WildcardMatch(file_name.c_str(), pattern, false))
      ret.push_back(relative);
  }
  return ret;
}
