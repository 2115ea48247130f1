#pragma once

#include "common/types.h"

#include <string>
#include <string_view>
#include <vector>

class Error;
struct ImDrawData;
struct ImFont;
union InputBindingKey;
enum class GenericInputBinding : u8;

// The program's one Dear ImGui context: fonts, style, frames, input forwarding, software cursors and the on-screen
// message queue. Everything but posting messages runs on the thread that draws the UI.
namespace ImGuiManager
{
// Lives exactly as long as the GPU device it draws with. The scale is the OSD scale setting divided by 100.
bool Initialize(float global_scale, bool show_osd_messages, Error* error);
void Shutdown();
void DestroyOverlayTextures();

// Replaces the text face (empty: the built-in one) and its glyph ranges (ImGui's pairs ended by 0; empty: ImGui's
// default ranges). Before a context exists it only stores them.
void SetFontPathAndRange(std::string path, std::vector<u16> range);

void WindowResized();
void SetGlobalScale(float global_scale);
void RequestScaleUpdate();
void SetShowOSDMessages(bool enable);

// Called for every posted message, on the posting thread, even while boxes are hidden; the views last only for the
// call and the text carries no icon glyphs. Null removes it.
using OSDMessageSink = void (*)(std::string_view key, std::string_view message, float duration);
void SetOSDMessageSink(OSDMessageSink sink);

// Where the UI takes its time from (Common::Timer ticks): the message queue and the frame time. Null restores the
// timer. For tests.
using TickSource = u64 (*)();
void SetTickSourceForTest(TickSource source);
// The UI's clock, in Common::Timer ticks: the timer, or the source a test set.
u64 GetCurrentTicks();

// Starts the next UI frame.
void NewFrame();

// Add the overlays to the current UI frame.
void RenderTextOverlays();
void RenderOSDMessages();
void RenderSoftwareCursors();
void RenderOverlayWindows();
void RenderDebugWindows();

// The glyph ranges of the two icon faces merged into every text font (ImGui's pairs, ended by 0): the icon face's and
// the button-glyph face's.
const u16* GetIconFontRange();
const u16* GetButtonFontRange();

float GetGlobalScale();
float GetWindowWidth();
float GetWindowHeight();
ImFont* GetStandardFont();
ImFont* GetFixedFont();
ImFont* GetMediumFont();
ImFont* GetLargeFont();
bool HasFullscreenFonts();
bool AddFullscreenFontsIfMissing();

// The text without icon glyphs (private use area and anything above U+32FFF), trimmed.
std::string StripIconCharacters(std::string_view text);

// Input from the host; each returns whether ImGui takes it, so that the emulated controllers do not.
bool WantsTextInput();
bool WantsMouseInput();
void AddTextInput(std::string text);
void UpdateMousePosition(float x, float y);
bool ProcessPointerButtonEvent(InputBindingKey key, float value);
bool ProcessPointerAxisEvent(InputBindingKey key, float value);
bool ProcessHostKeyEvent(InputBindingKey key, float value);
bool ProcessGenericInputEvent(GenericInputBinding key, float value);

// Cursor slot 0 follows the host pointer, slots 1 to 4 the positions the light guns set.
static constexpr u32 MAX_SOFTWARE_CURSORS = 5;
void SetSoftwareCursor(u32 index, std::string image_path, float image_scale, u32 multiply_color = 0xFFFFFF);
bool HasSoftwareCursor(u32 index);
void ClearSoftwareCursor(u32 index);
void SetSoftwareCursorPosition(u32 index, float pos_x, float pos_y);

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
};
} // namespace ImGuiManager

// On-screen messages, posted from any thread.
namespace Host
{
static constexpr float OSD_INFO_DURATION = 5.0f;
static constexpr float OSD_ERROR_DURATION = 15.0f;

void AddOSDMessage(std::string message, float duration = OSD_INFO_DURATION);
void AddKeyedOSDMessage(std::string key, std::string message, float duration = OSD_INFO_DURATION);
void AddIconOSDMessage(std::string key, const char* icon, std::string message, float duration = OSD_INFO_DURATION);
void RemoveKeyedOSDMessage(std::string key);
void ClearOSDMessages();

// Scale of the on-screen display; debug windows multiply their sizes by it.
float GetOSDScale();
} // namespace Host
