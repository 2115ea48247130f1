#include "common/path.h"

#include "common/file_system.h"
#include "common/string_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace
{

// Appends the text one character at a time, skipping a '/' when the result already ends with one.
void AppendCollapsing(std::string& out, std::string_view text)
{
  for (const char ch : text)
  {
    if (ch == '/' && !out.empty() && out.back() == '/')
      continue;
    out.push_back(ch);
  }
}

void RemoveTrailingSlashes(std::string& str)
{
  while (!str.empty() && str.back() == '/')
    str.pop_back();
}

// The non-empty pieces between any of the separators.
void AppendComponents(std::vector<std::string_view>& parts, std::string_view path, std::string_view separators)
{
  std::size_t start = 0;
  while (start < path.length())
  {
    const std::size_t end = std::min(path.find_first_of(separators, start), path.length());
    if (end > start)
      parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
}

std::string JoinComponents(const std::vector<std::string_view>& components, char separator)
{
  std::string ret;
  for (std::size_t i = 0; i < components.size(); i++)
  {
    if (i > 0)
      ret.push_back(separator);
    ret.append(components[i]);
  }
  return ret;
}

bool IsOrdinaryComponent(std::string_view component)
{
  return !component.empty() && component != "." && component != "..";
}

// The whole link text, or false when it cannot be read.
bool ReadSymbolicLink(const char* path, std::string* text)
{
  std::size_t size = 256;
  for (;;)
  {
    text->resize(size);
    const ssize_t len = readlink(path, text->data(), size);
    if (len < 0)
      return false;
    if (static_cast<std::size_t>(len) < size)
    {
      text->resize(static_cast<std::size_t>(len));
      return true;
    }
    size *= 2;
  }
}

} // namespace

std::string Path::ToNativePath(std::string_view path)
{
  std::string ret;
  ret.reserve(path.length());
  AppendCollapsing(ret, path);
  if (ret.length() > 1 && ret.back() == '/')
    ret.pop_back();
  return ret;
}

void Path::ToNativePath(std::string* path)
{
  *path = ToNativePath(std::string_view(*path));
}

std::string Path::SanitizeFileName(std::string_view name, bool strip_slashes)
{
  std::string ret;
  ret.reserve(name.length());

  std::size_t pos = 0;
  while (pos < name.length())
  {
    char32_t ch;
    pos += StringUtil::DecodeUTF8(name.data() + pos, name.length() - pos, &ch);
    if (ch == '*' || ch == ':' || (strip_slashes && ch == '/'))
      ch = '_';
    StringUtil::EncodeAndAppendUTF8(ret, ch);
  }

  return ret;
}

void Path::SanitizeFileName(std::string* name, bool strip_slashes)
{
  *name = SanitizeFileName(std::string_view(*name), strip_slashes);
}

bool Path::IsAbsolute(std::string_view path)
{
  return !path.empty() && path[0] == '/';
}

std::string Path::RealPath(std::string_view path)
{
  std::string absolute;
  if (!IsAbsolute(path))
    absolute = Combine(FileSystem::GetWorkingDirectory(), path);
  const std::vector<std::string_view> components = SplitNativePath(absolute.empty() ? path : absolute);

  std::string result;
  std::string link;
  bool checking = true;
  for (const std::string_view component : components)
  {
    if (!checking)
    {
      result.push_back('/');
      result.append(component);
      continue;
    }

    const std::size_t prefix_length = result.length();
    if (result.empty() || result.back() != '/')
      result.push_back('/');
    result.append(component);

    struct stat sb;
    if (lstat(result.c_str(), &sb) != 0)
    {
      // The rest does not exist (or cannot be seen): keep it as given.
      checking = false;
      continue;
    }
    if (!S_ISLNK(sb.st_mode))
      continue;

    if (!ReadSymbolicLink(result.c_str(), &link))
    {
      checking = false;
      continue;
    }

    if (IsAbsolute(link))
    {
      result = link;
    }
    else
    {
      result.erase(prefix_length);
      if (result.empty() || result.back() != '/')
        result.push_back('/');
      result.append(link);
    }
  }

  return Canonicalize(result);
}

std::string Path::MakeRelative(std::string_view path, std::string_view relative_to)
{
  const std::vector<std::string_view> path_components = SplitNativePath(path);
  if (!IsAbsolute(path) || !IsAbsolute(relative_to))
    return JoinNativePath(path_components);

  const std::vector<std::string_view> base_components = SplitNativePath(relative_to);
  std::size_t common = 0;
  while (common < path_components.size() && common < base_components.size() &&
         path_components[common] == base_components[common])
  {
    common++;
  }

  std::vector<std::string_view> components;
  for (std::size_t i = common; i < base_components.size(); i++)
    components.push_back("..");
  for (std::size_t i = common; i < path_components.size(); i++)
    components.push_back(path_components[i]);
  return JoinNativePath(components);
}

std::string_view Path::GetExtension(std::string_view path)
{
  const std::size_t pos = path.rfind('.');
  return (pos == std::string_view::npos) ? std::string_view() : path.substr(pos + 1);
}

std::string_view Path::StripExtension(std::string_view path)
{
  const std::size_t pos = path.rfind('.');
  return (pos == std::string_view::npos) ? path : path.substr(0, pos);
}

std::string Path::ReplaceExtension(std::string_view path, std::string_view new_extension)
{
  const std::size_t pos = path.rfind('.');
  if (pos == std::string_view::npos)
    return std::string(path);

  std::string ret(path.substr(0, pos + 1));
  ret.append(new_extension);
  return ret;
}

std::string_view Path::GetDirectory(std::string_view path)
{
  const std::size_t pos = path.rfind('/');
  return (pos == std::string_view::npos) ? std::string_view() : path.substr(0, pos);
}

std::string_view Path::GetFileName(std::string_view path)
{
  const std::size_t pos = path.rfind('/');
  return (pos == std::string_view::npos) ? path : path.substr(pos + 1);
}

std::string_view Path::GetFileTitle(std::string_view path)
{
  const std::string_view name = GetFileName(path);
  const std::size_t pos = name.rfind('.');
  return (pos == std::string_view::npos) ? name : name.substr(0, pos);
}

std::string Path::ChangeFileName(std::string_view path, std::string_view new_file_name)
{
  std::string ret;
  ret.reserve(path.length() + new_file_name.length());
  AppendCollapsing(ret, path);

  const std::size_t pos = ret.rfind('/');
  if (pos == std::string::npos)
  {
    ret.clear();
    AppendCollapsing(ret, new_file_name);
  }
  else if (!new_file_name.empty())
  {
    ret.erase(pos + 1);
    AppendCollapsing(ret, new_file_name);
  }
  else
  {
    ret.erase(pos);
  }

  return ret;
}

void Path::ChangeFileName(std::string* path, std::string_view new_file_name)
{
  *path = ChangeFileName(std::string_view(*path), new_file_name);
}

std::string Path::AppendDirectory(std::string_view path, std::string_view directory)
{
  std::string ret;
  if (directory.empty())
  {
    AppendCollapsing(ret, path);
    return ret;
  }

  ret.reserve(path.length() + directory.length() + 1);
  const std::size_t pos = path.rfind('/');
  if (pos != std::string_view::npos)
  {
    AppendCollapsing(ret, path.substr(0, pos + 1));
    RemoveTrailingSlashes(ret);
  }
  // A file directly under the root keeps its leading '/'.
  if (!ret.empty() || pos != std::string_view::npos)
    ret.push_back('/');

  AppendCollapsing(ret, directory);

  const std::string_view file_name = (pos == std::string_view::npos) ? path : path.substr(pos + 1);
  if (!file_name.empty())
  {
    AppendCollapsing(ret, "/");
    AppendCollapsing(ret, file_name);
  }

  return ret;
}

void Path::AppendDirectory(std::string* path, std::string_view directory)
{
  *path = AppendDirectory(std::string_view(*path), directory);
}

std::vector<std::string_view> Path::SplitWindowsPath(std::string_view path)
{
  std::vector<std::string_view> parts;
  const std::size_t start = (path.length() > 2 && path[0] == '\\' && path[1] == '\\') ? 2 : 0;
  AppendComponents(parts, path.substr(start), "/\\");
  return parts;
}

std::string Path::JoinWindowsPath(const std::vector<std::string_view>& components)
{
  return JoinComponents(components, '\\');
}

std::vector<std::string_view> Path::SplitNativePath(std::string_view path)
{
  std::vector<std::string_view> parts;
  if (!path.empty() && path[0] == '/')
    parts.push_back(path.substr(0, 0));
  AppendComponents(parts, path, "/");
  return parts;
}

std::string Path::JoinNativePath(const std::vector<std::string_view>& components)
{
  return JoinComponents(components, '/');
}

std::string Path::BuildRelativePath(std::string_view base, std::string_view new_file_name)
{
  const std::size_t pos = base.rfind('/');
  if (pos == std::string_view::npos)
    return std::string(new_file_name);

  std::string ret(base.substr(0, pos + 1));
  ret.append(new_file_name);
  return ret;
}

std::string Path::Combine(std::string_view base, std::string_view next)
{
  std::string ret;
  ret.reserve(base.length() + next.length() + 1);
  AppendCollapsing(ret, base);
  RemoveTrailingSlashes(ret);
  ret.push_back('/');
  AppendCollapsing(ret, next);
  RemoveTrailingSlashes(ret);
  return ret;
}

std::string Path::Canonicalize(std::string_view path)
{
  const std::vector<std::string_view> components = SplitNativePath(path);
  std::vector<std::string_view> kept;
  kept.reserve(components.size());

  for (const std::string_view component : components)
  {
    if (component == ".")
    {
      if (components.size() == 1)
        kept.push_back(component);
    }
    else if (component == "..")
    {
      // The parent of the root is the root; a ".." that cannot go up (relative paths) is kept.
      if (!kept.empty() && IsOrdinaryComponent(kept.back()))
        kept.pop_back();
      else if (kept.empty() || kept.back() == "..")
        kept.push_back(component);
    }
    else
    {
      kept.push_back(component);
    }
  }

  // Only the empty first component of an absolute path is left: that is the root.
  if (kept.size() == 1 && kept[0].empty())
    return "/";

  return JoinNativePath(kept);
}

void Path::Canonicalize(std::string* path)
{
  *path = Canonicalize(std::string_view(*path));
}

std::string Path::RemoveLengthLimits(std::string_view path)
{
  return std::string(path);
}

void Path::RemoveLengthLimits(std::string* path) {}

std::string Path::URLEncode(std::string_view text)
{
  static constexpr char digits[] = "0123456789abcdef";
  std::string ret;
  ret.reserve(text.length() + ((text.length() + 3) / 4) * 3);

  for (const char ch : text)
  {
    const u8 byte = static_cast<u8>(ch);
    if ((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || ch == '!' ||
        ch == '\'' || ch == '(' || ch == ')' || ch == '*' || ch == '-' || ch == '.' || ch == '_' || ch == '~')
    {
      ret.push_back(ch);
    }
    else
    {
      ret.push_back('%');
      ret.push_back(digits[byte >> 4]);
      ret.push_back(digits[byte & 0xF]);
    }
  }

  return ret;
}

std::string Path::URLDecode(std::string_view text)
{
  // Characters that are not hex digits count as 0.
  const auto nibble = [](char ch) { return std::max(StringUtil::HexDigitValue(ch), 0); };

  std::string ret;
  ret.reserve(text.length());
  for (std::size_t i = 0; i < text.length(); i++)
  {
    if (text[i] != '%')
    {
      ret.push_back(text[i]);
      continue;
    }

    if ((i + 2) >= text.length())
      break;

    ret.push_back(static_cast<char>((nibble(text[i + 1]) << 4) | nibble(text[i + 2])));
    i += 2;
  }

  return ret;
}

std::string Path::CreateFileURL(std::string_view path)
{
  std::string ret = "file://";
  const std::vector<std::string_view> components = SplitNativePath(path);
  if (components.empty())
    return ret;

  ret.append(components[0]);
  for (std::size_t i = 1; i < components.size(); i++)
  {
    ret.push_back('/');
    ret.append(URLEncode(components[i]));
  }
  return ret;
}

std::string FileSystem::GetDisplayNameFromPath(std::string_view path)
{
  return std::string(Path::GetFileName(path));
}

std::string FileSystem::GetWorkingDirectory()
{
  std::string buffer(1024, '\0');
  for (;;)
  {
    if (getcwd(buffer.data(), buffer.size()))
    {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE)
      return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::string> FileSystem::GetRootDirectoryList()
{
  std::vector<std::string> results;
  if (const char* home = std::getenv("HOME"))
    results.emplace_back(home);
  results.emplace_back("/");
  return results;
}
