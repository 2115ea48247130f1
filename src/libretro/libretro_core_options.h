#pragma once

class SettingsInterface;

namespace LibretroCoreOptions
{
// Declares the options to the frontend.
void Register();
// The frontend reports changed options since the last query.
bool HaveChanged();
// Writes the option values into the settings layer.
void Apply(SettingsInterface& si);
} // namespace LibretroCoreOptions
