// Debian's SimpleIni header keeps the template bodies behind this switch (its shared library is built with ICU).
// Compiling them here keeps the core free of a run-time dependency on that library and on ICU.
#define SI_IMPLEMENTATION
#include "util/ini_settings_interface.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/small_string.h"
#include "common/string_util.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <tuple>

LOG_CHANNEL(INISettingsInterface);

// No two stores read or write their files at the same moment.
static std::mutex s_ini_load_save_mutex;

INISettingsInterface::INISettingsInterface(std::string path)
    : m_path(std::move(path)), m_ini(/*a_bIsUtf8=*/true, /*a_bMultiKey=*/true, /*a_bMultiLine=*/false)
{
  m_ini.SetSpaces(true);
  m_ini.SetQuotes(false);
  m_ini.SetAllowKeyOnly(false);
}

INISettingsInterface::~INISettingsInterface()
{
  if (m_dirty)
  {
    // An in-memory store has nowhere to go; for a file, the lost edits must at least show up in the log.
    Error error;
    if (!Save(&error) && !m_path.empty())
      ERROR_LOG("Failed to save settings to '{}': {}", m_path, error.GetDescription());
  }
}

bool INISettingsInterface::Load()
{
  if (m_path.empty())
    return false;

  std::unique_lock lock(s_ini_load_save_mutex);
  std::FILE* fp = FileSystem::OpenCFile(m_path.c_str(), "rb", nullptr);
  if (!fp)
    return false;

  const SI_Error rc = m_ini.LoadFile(fp);
  std::fclose(fp);
  return (rc >= 0);
}

bool INISettingsInterface::Save(Error* error)
{
  if (m_path.empty())
  {
    Error::SetStringView(error, "Filename is not set.");
    return false;
  }

  std::unique_lock lock(s_ini_load_save_mutex);

  // The old file stays untouched until the rename, so any failure leaves either the old or the complete new file.
  std::string temp_path = m_path + ".XXXXXX";
  const int fd = mkstemp(temp_path.data());
  if (fd < 0)
  {
    Error::SetErrno(error, "mkstemp() failed: ", errno);
    WARNING_LOG("Failed to save settings to '{}'.", m_path);
    return false;
  }
  FileSystem::SetReplacementFileMode(fd, m_path.c_str());

  std::FILE* fp = fdopen(fd, "wb");
  if (!fp)
  {
    Error::SetErrno(error, "mkstemp() failed: ", errno);
    close(fd);
    FileSystem::DeleteFile(temp_path.c_str(), nullptr);
    WARNING_LOG("Failed to save settings to '{}'.", m_path);
    return false;
  }

  // The document's writer ignores failed writes, so the stream's own error state and the final flush in fclose()
  // decide whether the file is complete (a full disk shows up there).
  std::string data;
  const SI_Error rc = m_ini.Save(data, false);

  // A key of the unnamed section that begins with U+FEFF would start the file, and the next load would take it for
  // a byte-order mark and strip it: a mark of the file's own keeps the key whole.
  static constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
  if (rc >= 0 && data.starts_with(UTF8_BOM))
    data.insert(0, UTF8_BOM);
  if (rc >= 0 && !data.empty())
    std::fwrite(data.data(), 1, data.size(), fp);
  const bool write_failed = (std::ferror(fp) != 0);
  const int write_errno = errno;

  // The data must be on disk before the rename replaces the old file, or a power loss could leave neither.
  Error sync_error;
  const bool sync_failed = (rc >= 0 && !write_failed && !FileSystem::SyncCFile(fp, &sync_error));
  const bool close_failed = (std::fclose(fp) != 0);
  const int close_errno = errno;
  if (rc < 0 || write_failed || sync_failed || close_failed)
  {
    if (rc < 0)
      Error::SetStringFmt(error, "INI SaveFile() failed: {}", static_cast<int>(rc));
    else if (write_failed)
      Error::SetErrno(error, "fwrite() failed: ", write_errno);
    else if (sync_failed && error)
      *error = std::move(sync_error);
    else
      Error::SetErrno(error, "fclose() failed: ", close_errno);

    FileSystem::DeleteFile(temp_path.c_str(), nullptr);
    WARNING_LOG("Failed to save settings to '{}'.", m_path);
    return false;
  }

  if (!FileSystem::RenamePath(temp_path.c_str(), m_path.c_str(), error))
  {
    Error::AddPrefixFmt(error, "Failed to rename '{}' to '{}': ", temp_path, m_path);
    FileSystem::DeleteFile(temp_path.c_str(), nullptr);
    return false;
  }

  Error folder_error;
  if (!FileSystem::SyncFolderOf(m_path.c_str(), &folder_error))
    WARNING_LOG("Failed to flush the folder of '{}': {}", m_path, folder_error.GetDescription());

  m_dirty = false;
  return true;
}

void INISettingsInterface::Clear()
{
  m_ini.Reset();
}

bool INISettingsInterface::IsEmpty()
{
  CSimpleIniA::TNamesDepend sections;
  m_ini.GetAllSections(sections);
  return std::none_of(sections.begin(), sections.end(),
                      [this](const CSimpleIniA::Entry& section) { return m_ini.GetSectionSize(section.pItem) > 0; });
}

template<typename T>
bool INISettingsInterface::GetParsedValue(const char* section, const char* key, T* value) const
{
  const char* text = m_ini.GetValue(section, key, nullptr);
  if (!text)
    return false;

  const std::optional<T> parsed = StringUtil::FromChars<T>(text);
  if (!parsed.has_value())
    return false;

  *value = parsed.value();
  return true;
}

bool INISettingsInterface::GetIntValue(const char* section, const char* key, s32* value) const
{
  return GetParsedValue(section, key, value);
}

bool INISettingsInterface::GetUIntValue(const char* section, const char* key, u32* value) const
{
  return GetParsedValue(section, key, value);
}

bool INISettingsInterface::GetFloatValue(const char* section, const char* key, float* value) const
{
  return GetParsedValue(section, key, value);
}

bool INISettingsInterface::GetDoubleValue(const char* section, const char* key, double* value) const
{
  return GetParsedValue(section, key, value);
}

bool INISettingsInterface::GetBoolValue(const char* section, const char* key, bool* value) const
{
  return GetParsedValue(section, key, value);
}

bool INISettingsInterface::GetStringValue(const char* section, const char* key, std::string* value) const
{
  const char* text = m_ini.GetValue(section, key, nullptr);
  if (!text)
    return false;

  value->assign(text);
  return true;
}

bool INISettingsInterface::GetStringValue(const char* section, const char* key, SmallStringBase* value) const
{
  const char* text = m_ini.GetValue(section, key, nullptr);
  if (!text)
    return false;

  value->assign(text);
  return true;
}

void INISettingsInterface::SetValueText(const char* section, const char* key, const char* value)
{
  m_dirty = true;

  // A null key would make the document create an empty section, a null section would crash it.
  if (!section || !key)
    return;

  // Replacing keeps the key at the place of its first earlier value.
  m_ini.SetValue(section, key, value, nullptr, true);
}

void INISettingsInterface::SetIntValue(const char* section, const char* key, s32 value)
{
  SetValueText(section, key, StringUtil::ToChars(value).c_str());
}

void INISettingsInterface::SetUIntValue(const char* section, const char* key, u32 value)
{
  SetValueText(section, key, StringUtil::ToChars(value).c_str());
}

void INISettingsInterface::SetFloatValue(const char* section, const char* key, float value)
{
  SetValueText(section, key, StringUtil::ToChars(value).c_str());
}

void INISettingsInterface::SetDoubleValue(const char* section, const char* key, double value)
{
  SetValueText(section, key, StringUtil::ToChars(value).c_str());
}

void INISettingsInterface::SetBoolValue(const char* section, const char* key, bool value)
{
  SetValueText(section, key, value ? "true" : "false");
}

void INISettingsInterface::SetStringValue(const char* section, const char* key, const char* value)
{
  SetValueText(section, key, value);
}

std::vector<std::string> INISettingsInterface::GetStringList(const char* section, const char* key) const
{
  std::vector<std::string> result;
  CSimpleIniA::TNamesDepend values;
  if (m_ini.GetAllValues(section, key, values))
  {
    values.sort(CSimpleIniA::Entry::LoadOrder());
    result.reserve(values.size());
    for (const CSimpleIniA::Entry& value : values)
      result.emplace_back(value.pItem);
  }

  return result;
}

void INISettingsInterface::SetStringList(const char* section, const char* key, const std::vector<std::string>& items)
{
  m_dirty = true;
  if (!section || !key)
    return;

  m_ini.Delete(section, key);
  for (const std::string& item : items)
    m_ini.SetValue(section, key, item.c_str(), nullptr, false);
}

bool INISettingsInterface::RemoveFromStringList(const char* section, const char* key, const char* item)
{
  m_dirty = true;
  if (!section || !key || !item)
    return false;

  // The document compares values without regard to case here, and drops the section once it has no keys left.
  return m_ini.DeleteValue(section, key, item, true);
}

bool INISettingsInterface::AddToStringList(const char* section, const char* key, const char* item)
{
  if (!section || !key || !item)
    return false;

  CSimpleIniA::TNamesDepend values;
  if (m_ini.GetAllValues(section, key, values))
  {
    if (std::any_of(values.begin(), values.end(),
                    [item](const CSimpleIniA::Entry& value) { return std::strcmp(value.pItem, item) == 0; }))
    {
      return false;
    }
  }

  m_dirty = true;
  m_ini.SetValue(section, key, item, nullptr, false);
  return true;
}

SettingsInterface::KeyValueList INISettingsInterface::GetKeyValueList(const char* section) const
{
  // Every value carries the order in which it was loaded or added; pairs are listed in that order.
  std::vector<std::tuple<int, const char*, const char*>> entries;
  CSimpleIniA::TNamesDepend keys;
  m_ini.GetAllKeys(section, keys);
  for (const CSimpleIniA::Entry& key : keys)
  {
    CSimpleIniA::TNamesDepend values;
    if (!m_ini.GetAllValues(section, key.pItem, values) || values.empty())
    {
      ERROR_LOG("Got no values for a key returned from GetAllKeys!");
      continue;
    }

    for (const CSimpleIniA::Entry& value : values)
      entries.emplace_back(value.nOrder, key.pItem, value.pItem);
  }

  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& lhs, const auto& rhs) { return std::get<0>(lhs) < std::get<0>(rhs); });

  KeyValueList result;
  result.reserve(entries.size());
  for (const auto& [order, key, value] : entries)
    result.emplace_back(key, value);

  return result;
}

void INISettingsInterface::SetKeyValueList(const char* section, const KeyValueList& items)
{
  m_dirty = true;
  if (!section)
    return;

  m_ini.Delete(section, nullptr);
  m_ini.SetValue(section, nullptr, nullptr);
  for (const auto& [key, value] : items)
    m_ini.SetValue(section, key.c_str(), value.c_str(), nullptr, false);
}

bool INISettingsInterface::ContainsValue(const char* section, const char* key) const
{
  return (m_ini.GetValue(section, key, nullptr) != nullptr);
}

void INISettingsInterface::DeleteValue(const char* section, const char* key)
{
  m_dirty = true;

  // Without a key the document would delete the whole section.
  if (section && key)
    m_ini.Delete(section, key, false);
}

void INISettingsInterface::ClearSection(const char* section)
{
  m_dirty = true;
  if (!section)
    return;

  m_ini.Delete(section, nullptr);
  m_ini.SetValue(section, nullptr, nullptr);
}

void INISettingsInterface::RemoveSection(const char* section)
{
  if (!section || !m_ini.GetSection(section))
    return;

  m_dirty = true;
  m_ini.Delete(section, nullptr);
}

void INISettingsInterface::RemoveEmptySections()
{
  CSimpleIniA::TNamesDepend sections;
  m_ini.GetAllSections(sections);
  for (const CSimpleIniA::Entry& section : sections)
  {
    if (m_ini.GetSectionSize(section.pItem) <= 0)
    {
      m_dirty = true;
      m_ini.Delete(section.pItem, nullptr);
    }
  }
}
