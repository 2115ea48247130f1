#pragma once

#include <string_view>

namespace LibretroCheats
{
void ClearFrontendCodes();
void SetFrontendCode(unsigned index, bool enabled, const char* code);
void Apply();
void LoadGame(std::string_view serial);
void UnloadGame();
} // namespace LibretroCheats
