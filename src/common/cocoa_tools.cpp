/*
 * Moves files without replacing an existing destination and keeps the list of theme handlers. The
 * remaining functions do no work: they return at once or give a fixed negative answer, and leave
 * their arguments untouched.
 */
#include "common/cocoa_tools.h"

#include "common/error.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

namespace
{

using ThemeCallback = void (*)(void* context);

// Registered handlers, in order. Touched only by the thread that owns the user interface.
std::vector<std::pair<void*, ThemeCallback>> s_theme_change_handlers;

} // namespace

bool CocoaTools::MoveFile(const char* source, const char* destination, Error* error)
{
  // The kernel tests for the destination and renames in one step, so nothing can appear in
  // between. An existing destination gives EEXIST, which goes straight to the report at the end.
  if (renameat2(AT_FDCWD, source, AT_FDCWD, destination, RENAME_NOREPLACE) == 0)
    return true;

  // File systems without RENAME_NOREPLACE: check first, then rename.
  if (errno == EINVAL)
  {
    struct stat st;
    // lstat() also finds a dangling link, which rename() would replace.
    if (lstat(destination, &st) == 0)
    {
      Error::SetErrno(error, "rename() failed: ", EEXIST);
      return false;
    }

    if (rename(source, destination) == 0)
      return true;
  }

  Error::SetErrno(error, "rename() failed: ", errno);
  return false;
}

void CocoaTools::AddThemeChangeHandler(void* context, void (*callback)(void* context))
{
  s_theme_change_handlers.emplace_back(context, callback);
}

void CocoaTools::RemoveThemeChangeHandler(void* context)
{
  // Drops each entry registered with this context, however many there are.
  std::erase_if(s_theme_change_handlers, [context](const auto& entry) { return (entry.first == context); });
}

std::optional<std::string> CocoaTools::GetBundlePath()
{
  return std::nullopt;
}

std::optional<std::string> CocoaTools::GetNonTranslocatedBundlePath()
{
  return std::nullopt;
}

bool CocoaTools::DelayedLaunch(std::string_view path, std::span<const std::string_view> arguments)
{
  return false;
}

bool CocoaTools::CreateMetalLayer(WindowInfo* wi)
{
  return false;
}

void CocoaTools::DestroyMetalLayer(WindowInfo* wi) {}

std::optional<float> CocoaTools::GetViewRefreshRate(const WindowInfo& wi)
{
  return std::nullopt;
}
