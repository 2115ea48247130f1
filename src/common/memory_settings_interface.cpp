#include "common/memory_settings_interface.h"

#include "common/error.h"
#include "common/small_string.h"
#include "common/string_util.h"

#include "fmt/format.h"

#include <algorithm>

MemorySettingsInterface::MemorySettingsInterface() = default;

MemorySettingsInterface::~MemorySettingsInterface() = default;

bool MemorySettingsInterface::Save(Error* error)
{
  Error::SetStringView(error, "Memory settings cannot be saved.");
  return false;
}

void MemorySettingsInterface::Clear()
{
  m_sections.clear();
}

bool MemorySettingsInterface::IsEmpty()
{
  return m_sections.empty();
}

const std::string* MemorySettingsInterface::FindFirstValue(const char* section, const char* key) const
{
  const auto sit = m_sections.find(std::string_view(section));
  if (sit == m_sections.end())
    return nullptr;

  const auto kit = sit->second.find(std::string_view(key));
  return (kit != sit->second.end()) ? &kit->second.front() : nullptr;
}

MemorySettingsInterface::KeyMap& MemorySettingsInterface::GetOrCreateSection(const char* section)
{
  const auto sit = m_sections.find(std::string_view(section));
  if (sit != m_sections.end())
    return sit->second;

  return m_sections.emplace(section, KeyMap()).first->second;
}

void MemorySettingsInterface::SetValue(const char* section, const char* key, std::string value)
{
  KeyMap& keys = GetOrCreateSection(section);
  const auto kit = keys.find(std::string_view(key));
  if (kit != keys.end())
  {
    // A key that held a list holds exactly the new value afterwards.
    kit->second.resize(1);
    kit->second.front() = std::move(value);
  }
  else
  {
    keys.emplace(key, std::vector<std::string>{std::move(value)});
  }
}

template<typename T>
bool MemorySettingsInterface::GetParsedValue(const char* section, const char* key, T* value) const
{
  const std::string* text = FindFirstValue(section, key);
  if (!text)
    return false;

  const std::optional<T> parsed = StringUtil::FromChars<T>(*text);
  if (!parsed.has_value())
    return false;

  *value = parsed.value();
  return true;
}

bool MemorySettingsInterface::GetIntValue(const char* section, const char* key, s32* value) const
{
  return GetParsedValue(section, key, value);
}

bool MemorySettingsInterface::GetUIntValue(const char* section, const char* key, u32* value) const
{
  return GetParsedValue(section, key, value);
}

bool MemorySettingsInterface::GetFloatValue(const char* section, const char* key, float* value) const
{
  return GetParsedValue(section, key, value);
}

bool MemorySettingsInterface::GetDoubleValue(const char* section, const char* key, double* value) const
{
  return GetParsedValue(section, key, value);
}

bool MemorySettingsInterface::GetBoolValue(const char* section, const char* key, bool* value) const
{
  return GetParsedValue(section, key, value);
}

bool MemorySettingsInterface::GetStringValue(const char* section, const char* key, std::string* value) const
{
  const std::string* text = FindFirstValue(section, key);
  if (!text)
    return false;

  value->assign(*text);
  return true;
}

bool MemorySettingsInterface::GetStringValue(const char* section, const char* key, SmallStringBase* value) const
{
  const std::string* text = FindFirstValue(section, key);
  if (!text)
    return false;

  value->assign(*text);
  return true;
}

void MemorySettingsInterface::SetIntValue(const char* section, const char* key, s32 value)
{
  SetValue(section, key, StringUtil::ToChars(value));
}

void MemorySettingsInterface::SetUIntValue(const char* section, const char* key, u32 value)
{
  SetValue(section, key, StringUtil::ToChars(value));
}

void MemorySettingsInterface::SetFloatValue(const char* section, const char* key, float value)
{
  SetValue(section, key, fmt::format("{:f}", value));
}

void MemorySettingsInterface::SetDoubleValue(const char* section, const char* key, double value)
{
  SetValue(section, key, fmt::format("{:f}", value));
}

void MemorySettingsInterface::SetBoolValue(const char* section, const char* key, bool value)
{
  SetValue(section, key, value ? "true" : "false");
}

void MemorySettingsInterface::SetStringValue(const char* section, const char* key, const char* value)
{
  SetValue(section, key, value);
}

std::vector<std::string> MemorySettingsInterface::GetStringList(const char* section, const char* key) const
{
  const auto sit = m_sections.find(std::string_view(section));
  if (sit == m_sections.end())
    return {};

  const auto kit = sit->second.find(std::string_view(key));
  if (kit == sit->second.end())
    return {};

  return kit->second;
}

void MemorySettingsInterface::SetStringList(const char* section, const char* key, const std::vector<std::string>& items)
{
  KeyMap& keys = GetOrCreateSection(section);
  const auto kit = keys.find(std::string_view(key));
  if (kit != keys.end())
  {
    if (items.empty())
      keys.erase(kit);
    else
      kit->second = items;
  }
  else if (!items.empty())
  {
    keys.emplace(key, items);
  }
}

bool MemorySettingsInterface::RemoveFromStringList(const char* section, const char* key, const char* item)
{
  const auto sit = m_sections.find(std::string_view(section));
  if (sit == m_sections.end())
    return false;

  const auto kit = sit->second.find(std::string_view(key));
  if (kit == sit->second.end())
    return false;

  std::vector<std::string>& values = kit->second;
  const size_t removed = std::erase(values, std::string_view(item));
  if (values.empty())
    sit->second.erase(kit);

  return (removed > 0);
}

bool MemorySettingsInterface::AddToStringList(const char* section, const char* key, const char* item)
{
  KeyMap& keys = GetOrCreateSection(section);
  const auto kit = keys.find(std::string_view(key));
  if (kit == keys.end())
  {
    keys.emplace(key, std::vector<std::string>{item});
    return true;
  }

  std::vector<std::string>& values = kit->second;
  if (std::find(values.begin(), values.end(), std::string_view(item)) != values.end())
    return false;

  values.emplace_back(item);
  return true;
}

SettingsInterface::KeyValueList MemorySettingsInterface::GetKeyValueList(const char* section) const
{
  KeyValueList result;
  const auto sit = m_sections.find(std::string_view(section));
  if (sit == m_sections.end())
    return result;

  for (const auto& [key, values] : sit->second)
  {
    for (const std::string& value : values)
      result.emplace_back(key, value);
  }

  return result;
}

void MemorySettingsInterface::SetKeyValueList(const char* section, const KeyValueList& items)
{
  KeyMap& keys = GetOrCreateSection(section);
  keys.clear();
  for (const auto& [key, value] : items)
    keys[key].push_back(value);
}

bool MemorySettingsInterface::ContainsValue(const char* section, const char* key) const
{
  return (FindFirstValue(section, key) != nullptr);
}

void MemorySettingsInterface::DeleteValue(const char* section, const char* key)
{
  const auto sit = m_sections.find(std::string_view(section));
  if (sit == m_sections.end())
    return;

  const auto kit = sit->second.find(std::string_view(key));
  if (kit != sit->second.end())
    sit->second.erase(kit);
}

void MemorySettingsInterface::ClearSection(const char* section)
{
  RemoveSection(section);
}

void MemorySettingsInterface::RemoveSection(const char* section)
{
  const auto sit = m_sections.find(std::string_view(section));
  if (sit != m_sections.end())
    m_sections.erase(sit);
}

void MemorySettingsInterface::RemoveEmptySections()
{
  std::erase_if(m_sections, [](const auto& entry) { return entry.second.empty(); });
}
