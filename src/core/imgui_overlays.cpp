#include "core/imgui_overlays.h"

// Stand-in: the on-screen UI is not built yet, so the selector is never open and holds no list.

bool SaveStateSelectorUI::IsOpen()
{
  return false;
}

void SaveStateSelectorUI::RefreshList(const std::string& serial) {}

void SaveStateSelectorUI::ClearList() {}

void SaveStateSelectorUI::Clear() {}
