#pragma once

#include <string>

// The save-state selector follows the running game.
namespace SaveStateSelectorUI
{
bool IsOpen();
void RefreshList(const std::string& serial);
void ClearList();
void Clear();
} // namespace SaveStateSelectorUI
