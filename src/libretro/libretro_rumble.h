#pragma once

namespace LibretroRumble
{
void Initialize();
void Shutdown();
} // namespace LibretroRumble
