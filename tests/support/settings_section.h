#pragma once

#include "common/settings_interface.h"

#include <map>
#include <string>

// One section of a settings store as key and value, the values of a list key joined with " | ".
inline std::map<std::string, std::string> GetSection(const SettingsInterface& si, const char* section)
{
  std::map<std::string, std::string> ret;
  for (const auto& [key, value] : si.GetKeyValueList(section))
  {
    auto [it, inserted] = ret.emplace(key, value);
    if (!inserted)
      it->second += " | " + value;
  }
  return ret;
}
