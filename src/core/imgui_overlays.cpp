#include "core/imgui_overlays.h"

// STAND-IN(imgui_overlays): the selector is never open and holds no list.

bool SaveStateSelectorUI::IsOpen()
{
  return false;
}

void SaveStateSelectorUI::RefreshList(const std::string& serial) {}

void SaveStateSelectorUI::ClearList() {}

void SaveStateSelectorUI::Clear() {}
