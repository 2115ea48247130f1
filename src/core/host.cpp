#include "core/host.h"

// Stand-in until the host settings layers land: there are no layers yet, so every reader gives its default.

bool Host::GetBoolSettingValue(const char* section, const char* key, bool default_value)
{
  return default_value;
}
