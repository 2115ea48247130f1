#pragma once

#include <string>
#include <vector>

class Error;
struct ImDrawData;
struct ImDrawList;

// The UI drawn over the display. No UI context is created, so the overlays draw nothing.
namespace ImGuiManager
{
// Lives exactly as long as the GPU device it draws with.
bool Initialize(float global_scale, bool show_osd_messages, Error* error);
void Shutdown();
void DestroyOverlayTextures();

void WindowResized();
void SetGlobalScale(float global_scale);
void SetShowOSDMessages(bool enable);

// Starts the next UI frame.
void NewFrame();

// Add the overlays to the current UI frame.
void RenderTextOverlays();
void RenderOSDMessages();
void RenderSoftwareCursors();
void RenderOverlayWindows();
void RenderDebugWindows();

// A deep copy of one UI frame's draw data, so that another thread can draw it while the next frame is built.
class CopiedDrawData
{
public:
  // Null draw data gives an empty copy whose Get() is null.
  explicit CopiedDrawData(const ImDrawData* source);
  ~CopiedDrawData();

  CopiedDrawData(const CopiedDrawData&) = delete;
  CopiedDrawData& operator=(const CopiedDrawData&) = delete;

  const ImDrawData* Get() const;

private:
  ImDrawData* m_draw_data = nullptr;
  std::vector<ImDrawList*> m_lists;
};
} // namespace ImGuiManager

// On-screen messages.
namespace Host
{
void AddOSDMessage(std::string message, float duration);
void AddKeyedOSDMessage(std::string key, std::string message, float duration);
void AddIconOSDMessage(std::string key, const char* icon, std::string message, float duration);
void RemoveKeyedOSDMessage(std::string key);
void ClearOSDMessages();

// Scale of the on-screen display; debug windows multiply their sizes by it.
float GetOSDScale();
} // namespace Host
