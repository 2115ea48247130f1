#include "core/services/save_sync.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/string_util.h"

#include "util/translation.h"

#include "core/system/host.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <ctime>

LOG_CHANNEL(SaveSync);

namespace SaveSync
{
static constexpr const char* SECTION = "SaveSync";

static constexpr std::array<const char*, static_cast<size_t>(Mode::Count)> s_mode_names = {
    "Disabled",
    "Folder",
    "WebDAV",
};
static constexpr std::array<const char*, static_cast<size_t>(Mode::Count)> s_mode_display_names = {
    "Disabled",
    "Folder",
    "WebDAV Server",
};
} // namespace SaveSync

std::optional<SaveSync::Mode> SaveSync::ParseModeName(const char* str)
{
  for (size_t i = 0; i < s_mode_names.size(); i++)
  {
    if (StringUtil::EqualNoCase(str, s_mode_names[i]))
      return static_cast<Mode>(i);
  }
  return std::nullopt;
}

const char* SaveSync::GetModeName(Mode mode)
{
  return s_mode_names[static_cast<size_t>(mode)];
}

const char* SaveSync::GetModeDisplayName(Mode mode)
{
  return Host::TranslateToCString("SaveSync", s_mode_display_names[static_cast<size_t>(mode)]);
}

bool SaveSync::IsEnabled()
{
  const std::string mode = Host::GetBaseStringSettingValue(SECTION, "Mode", "Disabled");
  const std::optional<Mode> parsed = ParseModeName(mode.c_str());
  return parsed.has_value() && parsed.value() != Mode::Disabled;
}

bool SaveSync::IsTimestampTooRecent(s64 time)
{
  return (static_cast<s64>(std::time(nullptr)) - time) < 2;
}

bool SaveSync::IsUsableFileName(std::string_view name)
{
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string SaveSync::FormatManifest(std::string_view target, const Manifest& manifest)
{
  std::string text = fmt::format("{}\t{}\n", "target", target);
  for (const auto& [key, entry] : manifest)
    text += fmt::format("{}\t{:016x}\t{}\t{}\t{}\n", key, entry.hash, entry.size, entry.mtime, entry.etag);
  return text;
}

SaveSync::Manifest SaveSync::ParseManifest(std::string_view text, std::string_view target)
{
  Manifest manifest;
  const std::vector<std::string_view> lines = StringUtil::SplitString(text, '\n', true);
  std::vector<std::string_view> pieces;
  pieces.reserve(lines.size());
  for (std::string_view line : lines)
  {
    line = StringUtil::StripWhitespace(line);
    if (!line.empty())
      pieces.push_back(line);
  }

  // The first line is compared trimmed like every other: a target ending in a space (no user name) must still match.
  const std::string expected_first = fmt::format("{}\t{}", "target", target);
  if (pieces.empty() || pieces.front() != StringUtil::StripWhitespace(expected_first))
    return manifest;

  for (size_t i = 1; i < pieces.size(); i++)
  {
    std::vector<std::string_view> fields = StringUtil::SplitString(pieces[i], '\t', false);
    if (fields.size() < 4)
      continue;
    for (std::string_view& field : fields)
      field = StringUtil::StripWhitespace(field);

    // Each number only has to begin its field; what follows it is ignored.
    ManifestEntry entry;
    const auto parse = [](std::string_view field, auto* value, int base)
    {
      const std::from_chars_result res = std::from_chars(field.data(), field.data() + field.size(), *value, base);
      return res.ec == std::errc();
    };
    if (!parse(fields[1], &entry.hash, 16) || !parse(fields[2], &entry.size, 10) || !parse(fields[3], &entry.mtime, 10))
      continue;
    if (fields.size() > 4)
      entry.etag = fields[4];
    manifest.emplace(std::string(fields[0]), std::move(entry));
  }

  return manifest;
}

SaveSync::Backend::~Backend() = default;

std::unique_ptr<SaveSync::Backend> SaveSync::Backend::CreateFolder(std::string root)
{
  return std::make_unique<FolderBackend>(std::move(root));
}

std::unique_ptr<SaveSync::Backend> SaveSync::Backend::CreateWebDAV(std::string url, std::string username,
                                                                   std::string password)
{
  return std::make_unique<WebDAVBackend>(std::move(url), std::move(username), std::move(password));
}

SaveSync::FolderBackend::FolderBackend(std::string root) : m_root(std::move(root)) {}

SaveSync::FolderBackend::~FolderBackend() = default;

bool SaveSync::FolderBackend::ListFiles(std::string_view dir, RemoteFileList* out, Error* error)
{
  out->clear();

  // An unmounted or removed sync folder must not read as a store where every file was deleted.
  if (!FileSystem::DirectoryExists(m_root.c_str()))
  {
    Error::SetStringFmt(error, "The sync folder '{}' does not exist.", m_root);
    return false;
  }

  const std::string path = Path::Combine(m_root, dir);
  if (!FileSystem::DirectoryExists(path.c_str()))
    return true;

  FileSystem::FindResultsArray files;
  FileSystem::FindFiles(path.c_str(), "*", FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_RELATIVE_PATHS, &files);
  const s64 now = static_cast<s64>(std::time(nullptr));
  for (FILESYSTEM_FIND_DATA& fd : files)
  {
    RemoteFile file;
    file.size = fd.Size;
    file.mtime = fd.ModificationTime;
    if ((now - fd.ModificationTime) > 1)
      file.etag = fmt::format("{}:{}", fd.Size, fd.ModificationTime);
    out->emplace(std::move(fd.FileName), std::move(file));
  }

  return true;
}

std::optional<std::vector<u8>> SaveSync::FolderBackend::ReadFile(std::string_view dir, std::string_view name,
                                                                 Error* error)
{
  const std::string path = Path::Combine(Path::Combine(m_root, dir), name);
  return FileSystem::ReadBinaryFile(path.c_str(), error);
}

bool SaveSync::FolderBackend::WriteFile(std::string_view dir, std::string_view name, std::span<const u8> data,
                                        Error* error)
{
  const std::string folder = Path::Combine(m_root, dir);
  if (!FileSystem::EnsureDirectoryExists(folder.c_str(), true, error))
    return false;
  return FileSystem::WriteAtomicRenamedFile(Path::Combine(folder, name), data.data(), data.size(), error);
}

bool SaveSync::FolderBackend::DeleteFile(std::string_view dir, std::string_view name, Error* error)
{
  const std::string path = Path::Combine(Path::Combine(m_root, dir), name);
  if (!FileSystem::FileExists(path.c_str()))
    return true;
  return FileSystem::DeleteFile(path.c_str(), error);
}

std::string SaveSync::MakeConflictName(std::string_view name, std::string_view device, s64 time)
{
  const size_t dot = name.rfind('.');
  const std::string_view stem = (dot == std::string_view::npos) ? name : name.substr(0, dot);
  const std::string_view extension = (dot == std::string_view::npos) ? std::string_view() : name.substr(dot);
  const std::time_t tt = static_cast<std::time_t>(time);
  std::tm tm = {};
  localtime_r(&tt, &tm);
  return fmt::format("{} (conflict {} {:%Y-%m-%d %H-%M}){}", stem, device, tm, extension);
}

// STAND-IN(save_sync): the run is not built yet, so there is nothing to synchronise.
bool SaveSync::SyncNow(Result* result, Error* error)
{
  (void)result;
  Error::SetStringView(error, "Save sync is off.");
  return false;
}

void SaveSync::SyncAndReport() {}
