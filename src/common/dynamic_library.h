#pragma once

#include <string>
#include <string_view>

class Error;

// Owns one shared library loaded at run time; moved, never copied.
class DynamicLibrary
{
public:
  DynamicLibrary();

  // Opens the library; a failure is logged and leaves the object empty.
  explicit DynamicLibrary(const char* path);

  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary(DynamicLibrary&& move);
  ~DynamicLibrary();

  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(DynamicLibrary&& move);

  // "name.so".
  static std::string GetUnprefixedFilename(std::string_view name);

  // "lib{name}.so[.major[.minor[.patch]]]"; a negative part is not given, and ends the version there.
  static std::string GetVersionedFilename(std::string_view name, int major, int minor, int patch);

  bool IsOpen() const { return (m_handle != nullptr); }

  bool Open(const char* path, Error* error);

  // Takes ownership of a handle from dlopen(), closing any library held.
  void Adopt(void* handle);

  void Close();

  void* GetSymbolAddress(const char* name) const;

private:
  void* m_handle = nullptr;
};
