#pragma once

namespace Host
{

// Reads one setting over all settings layers, under the settings lock.
bool GetBoolSettingValue(const char* section, const char* key, bool default_value = false);

} // namespace Host
