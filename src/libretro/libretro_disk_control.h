#pragma once

namespace LibretroDiskControl
{
// Hands the extended disk control interface to the frontend.
void Register();
} // namespace LibretroDiskControl
