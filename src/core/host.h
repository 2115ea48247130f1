#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Host
{

// Reads one setting over all settings layers, under the settings lock.
bool GetBoolSettingValue(const char* section, const char* key, bool default_value = false);

/// The bytes of the data file built in under the relative name (such as "gamedb.yaml"), or none after an error log
/// when there is no such file. The flag would let a user's copy take its place; it has no effect.
std::optional<std::string> ReadResourceFileToString(std::string_view filename, bool allow_override);

} // namespace Host
