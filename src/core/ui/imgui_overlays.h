#pragma once

#include <string>

// The save-state selector follows the running game.
namespace SaveStateSelectorUI
{
bool IsOpen();
void RefreshList(const std::string& serial);
void ClearList();
void Clear();

// The selected slot: load or save it, or move the selection (opening the selector with the flag).
void LoadCurrentSlot();
void SaveCurrentSlot();
void SelectPreviousSlot(bool open_selector);
void SelectNextSlot(bool open_selector);
} // namespace SaveStateSelectorUI
