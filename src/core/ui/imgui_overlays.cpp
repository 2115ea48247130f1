#include "core/ui/imgui_overlays.h"

// STAND-IN(imgui_overlays): the selector is never open and holds no list, so it has no slot to load, save or move.

bool SaveStateSelectorUI::IsOpen()
{
  return false;
}

void SaveStateSelectorUI::RefreshList(const std::string& serial) {}

void SaveStateSelectorUI::ClearList() {}

void SaveStateSelectorUI::Clear() {}

void SaveStateSelectorUI::LoadCurrentSlot() {}

void SaveStateSelectorUI::SaveCurrentSlot() {}

void SaveStateSelectorUI::SelectPreviousSlot([[maybe_unused]] bool open_selector) {}

void SaveStateSelectorUI::SelectNextSlot([[maybe_unused]] bool open_selector) {}
