/*
 * Sends posted messages to the log and deep-copies UI draw data; the other calls do nothing or
 * return a constant. All posting goes through AddKeyedOSDMessage(), which stores nothing, so
 * removing and clearing have nothing to act on. A copy owns its cloned lists until it is
 * destroyed.
 */
#include "util/imgui_manager.h"

#include "common/log.h"

#include <imgui.h>

LOG_CHANNEL(ImGuiManager);

// STAND-IN(imgui_manager): there is no on-screen display, so messages only reach the log and nothing is scaled.

void Host::AddOSDMessage(std::string message, float duration)
{
  AddKeyedOSDMessage(std::string(), std::move(message), duration);
}

void Host::AddKeyedOSDMessage(std::string key, std::string message, [[maybe_unused]] float duration)
{
  INFO_LOG("OSD [{}]: {}", key, message);
}

void Host::AddIconOSDMessage(std::string key, [[maybe_unused]] const char* icon, std::string message, float duration)
{
  AddKeyedOSDMessage(std::move(key), std::move(message), duration);
}

void Host::RemoveKeyedOSDMessage([[maybe_unused]] std::string key) {}

void Host::ClearOSDMessages() {}

float Host::GetOSDScale()
{
  return 1.0f;
}

// Cannot fail, so the error object is left untouched.
bool ImGuiManager::Initialize(float global_scale, bool show_osd_messages, Error* error)
{
  return true;
}

void ImGuiManager::Shutdown() {}

void ImGuiManager::DestroyOverlayTextures() {}

void ImGuiManager::WindowResized() {}

void ImGuiManager::SetGlobalScale(float global_scale) {}

void ImGuiManager::SetShowOSDMessages(bool enable) {}

void ImGuiManager::NewFrame() {}

void ImGuiManager::RenderTextOverlays() {}

void ImGuiManager::RenderOSDMessages() {}

void ImGuiManager::RenderSoftwareCursors() {}

void ImGuiManager::RenderOverlayWindows() {}

void ImGuiManager::RenderDebugWindows() {}

ImGuiManager::CopiedDrawData::CopiedDrawData(const ImDrawData* source)
{
  if (!source)
    return;

  // The lists belong to the UI context and are rebuilt next frame, so each is cloned.
  m_draw_data = IM_NEW(ImDrawData)(*source);
  m_lists.reserve(static_cast<size_t>(source->CmdLists.Size));
  for (const ImDrawList* list : source->CmdLists)
    m_lists.push_back(list->CloneOutput());
  // The copied struct still points at the source's lists here. Clone i replaces entry i, which
  // keeps the draw order: {A, B} becomes {A', B'}.
  for (int i = 0; i < m_draw_data->CmdLists.Size; i++)
    m_draw_data->CmdLists[i] = m_lists[static_cast<size_t>(i)];
}

ImGuiManager::CopiedDrawData::~CopiedDrawData()
{
  // ImDrawData does not own its lists, so deleting it alone would leak the clones. IM_DELETE
  // matches the allocator CloneOutput() uses.
  for (ImDrawList* list : m_lists)
    IM_DELETE(list);
  if (m_draw_data)
    IM_DELETE(m_draw_data);
}

// The pointer dies with this object.
const ImDrawData* ImGuiManager::CopiedDrawData::Get() const
{
  return m_draw_data;
}
