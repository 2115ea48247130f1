/*
 * Wraps the system loader behind one owned handle: Open or Adopt fills it, GetSymbolAddress looks
 * names up in it and Close releases it. Null means that no library is held. Whatever replaces a
 * handle closes the old one first.
 */
#include "common/dynamic_library.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/log.h"

#include <dlfcn.h>
#include <fmt/format.h>

LOG_CHANNEL(DynamicLibrary);

DynamicLibrary::DynamicLibrary() = default;

DynamicLibrary::DynamicLibrary(const char* path)
{
  Error error;
  if (!Open(path, &error))
    ERROR_LOG("{}", error.GetDescription());
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& move) : m_handle(move.m_handle)
{
  move.m_handle = nullptr;
}

DynamicLibrary::~DynamicLibrary()
{
  Close();
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& move)
{
  if (this != &move)
  {
    Close();
    m_handle = move.m_handle;
    move.m_handle = nullptr;
  }
  return *this;
}

std::string DynamicLibrary::GetUnprefixedFilename(std::string_view name)
{
  return fmt::format("{}.so", name);
}

std::string DynamicLibrary::GetVersionedFilename(std::string_view name, int major, int minor, int patch)
{
  // A name that already starts with "lib" is not given a second one: ("z", 1, -1, 5) and ("libz",
  // 1, -1, 5) both give "libz.so.1".
  const std::string_view prefix = name.starts_with("lib") ? std::string_view() : std::string_view("lib");
  if (major >= 0 && minor >= 0 && patch >= 0)
    return fmt::format("{}{}.so.{}.{}.{}", prefix, name, major, minor, patch);
  else if (major >= 0 && minor >= 0)
    return fmt::format("{}{}.so.{}.{}", prefix, name, major, minor);
  else if (major >= 0)
    return fmt::format("{}{}.so.{}", prefix, name, major);
  else
    return fmt::format("{}{}.so", prefix, name);
}

bool DynamicLibrary::Open(const char* path, Error* error)
{
  // The old library goes first, so a failed Open leaves the object empty.
  Close();

  // There are no application bundles here, so the system loader's search is the only one.
  m_handle = dlopen(path, RTLD_NOW);
  if (!m_handle)
  {
    // dlerror() clears its message when read, so it is called once and the result kept.
    const char* loader_error = dlerror();
    Error::SetStringFmt(error, "Loading {} failed: {}", path, loader_error ? loader_error : "<UNKNOWN>");
    return false;
  }

  return true;
}

void DynamicLibrary::Adopt(void* handle)
{
  AssertMsg(handle, "Handle is valid");
  Close();
  m_handle = handle;
}

void DynamicLibrary::Close()
{
  if (!m_handle)
    return;

  // Addresses obtained through GetSymbolAddress must not be used after this, as the library may be
  // unloaded.
  dlclose(m_handle);
  m_handle = nullptr;
}

void* DynamicLibrary::GetSymbolAddress(const char* name) const
{
  return m_handle ? dlsym(m_handle, name) : nullptr;
}
