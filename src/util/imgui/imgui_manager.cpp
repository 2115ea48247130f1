/*
 * Runs the program's ImGui context: builds its fonts and style, starts its frames, feeds it input
 * and draws messages and software cursors above its windows. Scale changes are only noted when
 * they are requested; NewFrame applies them between frames, when the font atlas may be rebuilt.
 * Messages are posted under a lock into one queue, and RenderOSDMessages moves them into a second
 * list that it lays out and draws without the lock. Input handlers pass events on and answer with
 * the capture flags that the last NewFrame published. CopiedDrawData clones a finished frame's
 * output so that it can outlast the next one.
 */
#include "util/imgui/imgui_manager.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/string_util.h"
#include "common/timer.h"

#include "util/gpu_device/gpu_device.h"
#include "util/image.h"
#include "util/imgui/imgui_fullscreen.h"
#include "util/input/input_manager.h"

#include "core/system/host.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>

LOG_CHANNEL(ImGuiManager);

namespace ImGuiManager
{
namespace
{
// One box on the screen, and also the form in which updates and removals travel: a posted entry
// whose key is already shown changes that box instead of adding one.
struct OSDMessage
{
  // Empty for a message that stands alone; it never matches another, so each such post gets its
  // own box.
  std::string key;
  std::string text;
  // Age is counted from here, for both fades and for expiry. An update of a keyed message moves
  // it.
  Common::Timer::Value start_time;
  Common::Timer::Value move_time;
  // Seconds from start_time to removal, with both fades included.
  float duration;
  // Where the stack wants the box. It is -1 before the first layout, so the first comparison with
  // a real position always differs.
  float target_y;
  // Where the current slide began, not where the box was last drawn. Equal to target_y when the
  // box is at rest, negative until it is first placed.
  float last_y;
};

// An empty image_path means no cursor. A path without a texture is possible too, when the cursor
// was set before there was a device.
struct SoftwareCursor
{
  std::string image_path;
  std::unique_ptr<GPUTexture> texture;
  // Multiplied with the image; white leaves it as it is.
  u32 color = 0xFFFFFFFF;
  float scale = 0.0f;
  // Half the drawn width and height in pixels, so the image is centred on its position.
  float extent_x = 0.0f;
  float extent_y = 0.0f;
  // Used for every cursor but index 0, which follows the host pointer.
  float pos_x = 0.0f;
  float pos_y = 0.0f;
};
} // namespace

static bool LoadFontData();
static bool AddImGuiFonts(bool fullscreen_fonts);
static bool AddIconFonts(float size);
static bool UpdateFontTexture();
static void SetStyle();
static void SetKeyMap();
static void UpdateScale();
static void UpdateSoftwareCursorTexture(u32 index);
static Common::Timer::Value GetOSDTicks();
static void PostOSDMessage(std::string key, const char* icon, std::string message, float duration);
} // namespace ImGuiManager

// ImGui takes the glyph ranges as 16-bit code units.
static_assert(sizeof(ImWchar) == sizeof(u16));

static constexpr float OSD_FADE_IN_TIME = 0.1f;
static constexpr float OSD_FADE_OUT_TIME = 0.4f;
static constexpr float OSD_SLIDE_TIME = 0.5f;
// When a further message arrives, the oldest active one is dropped.
static constexpr size_t MAX_ACTIVE_OSD_MESSAGES = 512;
static constexpr float MIN_FRAME_TIME = 1.0e-6f;

// Pairs of first and last code point, both included, ended by 0: 0xF007, 0xF009 takes in three
// glyphs. Icons outside the pairs are not put into the atlas, so a newly used one has to be added
// here.
static constexpr ImWchar s_range_fa[] = {
    0xE06F, 0xE06F, 0xE086, 0xE086, 0xF002, 0xF002, 0xF005, 0xF005, 0xF007, 0xF009, 0xF00C, 0xF00E, 0xF011, 0xF011,
    0xF013, 0xF013, 0xF017, 0xF017, 0xF019, 0xF019, 0xF01C, 0xF01C, 0xF021, 0xF021, 0xF023, 0xF025, 0xF027, 0xF028,
    0xF02B, 0xF02B, 0xF02E, 0xF02E, 0xF030, 0xF030, 0xF03A, 0xF03A, 0xF03D, 0xF03D, 0xF049, 0xF04C, 0xF050, 0xF050,
    0xF05E, 0xF05E, 0xF062, 0xF063, 0xF065, 0xF065, 0xF067, 0xF067, 0xF071, 0xF071, 0xF075, 0xF075, 0xF077, 0xF078,
    0xF07B, 0xF07C, 0xF084, 0xF085, 0xF091, 0xF091, 0xF0A0, 0xF0A0, 0xF0AC, 0xF0AD, 0xF0C0, 0xF0C0, 0xF0C5, 0xF0C5,
    0xF0C7, 0xF0C9, 0xF0CB, 0xF0CB, 0xF0D0, 0xF0D0, 0xF0DC, 0xF0DC, 0xF0E2, 0xF0E2, 0xF0E7, 0xF0E7, 0xF0EB, 0xF0EB,
    0xF0F1, 0xF0F1, 0xF0F3, 0xF0F3, 0xF0FE, 0xF0FE, 0xF110, 0xF110, 0xF119, 0xF119, 0xF11B, 0xF11C, 0xF121, 0xF121,
    0xF128, 0xF128, 0xF140, 0xF140, 0xF14A, 0xF14A, 0xF15B, 0xF15B, 0xF15D, 0xF15D, 0xF191, 0xF192, 0xF1AB, 0xF1AB,
    0xF1DA, 0xF1DA, 0xF1DD, 0xF1DE, 0xF1E6, 0xF1E6, 0xF1EB, 0xF1EB, 0xF1F8, 0xF1F8, 0xF1FC, 0xF1FC, 0xF233, 0xF233,
    0xF240, 0xF245, 0xF26C, 0xF26C, 0xF279, 0xF279, 0xF2D0, 0xF2D0, 0xF2DB, 0xF2DB, 0xF2F2, 0xF2F2, 0xF31E, 0xF31E,
    0xF3C1, 0xF3C1, 0xF3FD, 0xF3FD, 0xF410, 0xF410, 0xF462, 0xF462, 0xF466, 0xF466, 0xF4CE, 0xF4CE, 0xF500, 0xF500,
    0xF51F, 0xF51F, 0xF538, 0xF538, 0xF545, 0xF545, 0xF547, 0xF548, 0xF57A, 0xF57A, 0xF5A2, 0xF5A2, 0xF5AA, 0xF5AA,
    0xF5E7, 0xF5E7, 0xF65D, 0xF65E, 0xF6A9, 0xF6A9, 0xF6CF, 0xF6CF, 0xF70C, 0xF70C, 0xF794, 0xF794, 0xF7A0, 0xF7A0,
    0xF7C2, 0xF7C2, 0xF807, 0xF807, 0xF815, 0xF815, 0xF818, 0xF818, 0xF84C, 0xF84C, 0xF8CC, 0xF8CC, 0};
// Same layout for the second icon font. Except for 0xE001 these lie outside the private-use block,
// so StripIconCharacters leaves them in a text.
static constexpr ImWchar s_range_pf[] = {0x2196, 0x2199, 0x219E, 0x21A1, 0x21B0, 0x21B3, 0x21BA, 0x21C3, 0x21C7, 0x21CA,
                                         0x21D0, 0x21D4, 0x21DC, 0x21DD, 0x21E0, 0x21E3, 0x21ED, 0x21EE, 0x21F7, 0x21F8,
                                         0x21FA, 0x21FB, 0x227A, 0x227F, 0x2284, 0x2284, 0x235E, 0x235E, 0x2360, 0x2361,
                                         0x2364, 0x2366, 0x23B2, 0x23B4, 0x23CE, 0x23CE, 0x23F4, 0x23F7, 0x2427, 0x243A,
                                         0x243C, 0x243E, 0x2460, 0x246B, 0x24F5, 0x24FD, 0x24FF, 0x24FF, 0x2717, 0x2717,
                                         0x278A, 0x278E, 0x27FC, 0x27FC, 0xE001, 0xE001, 0xFF21, 0xFF3A, 0};

// Empty selects the bundled text font.
static std::string s_font_path;
// Empty, or ended by 0. The atlas keeps a pointer to the ranges until it is built, so this must
// not change between adding the fonts and Build.
static std::vector<u16> s_font_range;
// The font files stay in memory because the atlas reads them in place and each change of scale
// builds it again from them.
static std::vector<u8> s_standard_font_data;
static std::vector<u8> s_fixed_font_data;
static std::vector<u8> s_icon_fa_font_data;
static std::vector<u8> s_icon_pf_font_data;

// The requested scale, before the window's own factor. s_global_scale is the product of the two,
// never below 1.
static float s_global_prescale = 1.0f;
static float s_global_scale = 1.0f;
// Set by the scale and resize calls, taken back by the next NewFrame.
static bool s_scale_changed = false;
static float s_window_width = 0.0f;
static float s_window_height = 0.0f;

// These four belong to the atlas and dangle once it is cleared, so they are reset together with
// it. The medium and large fonts stay null until the full-screen UI asks for them.
static ImFont* s_standard_font = nullptr;
static ImFont* s_fixed_font = nullptr;
static ImFont* s_medium_font = nullptr;
static ImFont* s_large_font = nullptr;

// When the last frame started, on the UI's one clock.
static Common::Timer::Value s_last_frame_ticks = 0;

// From host key code to ImGui key, filled by SetKeyMap.
static std::unordered_map<u32, ImGuiKey> s_imgui_key_map;
// Copies of ImGui's capture flags, so that other threads can ask without touching the context.
static std::atomic_bool s_imgui_wants_keyboard{false};
static std::atomic_bool s_imgui_wants_mouse{false};

static std::array<ImGuiManager::SoftwareCursor, ImGuiManager::MAX_SOFTWARE_CURSORS> s_software_cursors;

// Guards the posted queue alone. The active list has no lock and belongs to the thread that draws.
static std::mutex s_osd_messages_lock;
static std::deque<ImGuiManager::OSDMessage> s_osd_posted_messages;
static std::deque<ImGuiManager::OSDMessage> s_osd_active_messages;
// Posters on any thread read these without the lock.
static std::atomic_bool s_show_osd_messages{true};
static std::atomic<ImGuiManager::OSDMessageSink> s_osd_message_sink{nullptr};
// Null selects the real timer.
static std::atomic<ImGuiManager::TickSource> s_osd_tick_source{nullptr};

bool ImGuiManager::Initialize(float global_scale, bool show_osd_messages, Error* error)
{
  // Loaded before the context is created, so a failure here leaves nothing to undo.
  if (!LoadFontData())
  {
    Error::SetStringView(error, "Failed to load font data");
    return false;
  }

  const float window_scale = g_gpu_device ? g_gpu_device->GetWindowScale() : 1.0f;
  s_global_prescale = global_scale;
  // Never below 1: a global scale of 0.5 in a window scaled by 1.5 gives 0.75, which is raised to
  // 1.
  s_global_scale = std::max(1.0f, global_scale * window_scale);
  s_scale_changed = false;
  s_show_osd_messages.store(show_osd_messages, std::memory_order_relaxed);

  ImGui::CreateContext();
  // The first NewFrame measures its frame time from here.
  s_last_frame_ticks = GetOSDTicks();

  ImGuiIO& io = ImGui::GetIO();
  // Without a file name ImGui neither loads nor saves window positions.
  io.IniFilename = nullptr;
  io.KeyRepeatDelay = 0.5f;
  io.ConfigFlags |=
      ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad | ImGuiConfigFlags_NoMouseCursorChange;
  // RendererHasVtxOffset lets a draw list hold more than 64K vertices with 16-bit indices, so the
  // renderer has to add each command's vertex offset.
  io.BackendFlags |= ImGuiBackendFlags_HasGamepad | ImGuiBackendFlags_RendererHasVtxOffset;
  io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
  s_window_width = g_gpu_device ? static_cast<float>(g_gpu_device->GetWindowWidth()) : 0.0f;
  s_window_height = g_gpu_device ? static_cast<float>(g_gpu_device->GetWindowHeight()) : 0.0f;
  io.DisplaySize = ImVec2(s_window_width, s_window_height);

  SetKeyMap();
  SetStyle();

  // The order counts: the atlas must be built before it is uploaded, and without a device there is
  // nothing to upload to.
  if (!g_gpu_device || !AddImGuiFonts(false) || !UpdateFontTexture())
  {
    Error::SetStringView(error, "Failed to create ImGui font text");
    // The fonts die with the context, so the pointers here and in ImGuiFullscreen are cleared
    // right after.
    ImGui::DestroyContext();
    s_standard_font = s_fixed_font = s_medium_font = s_large_font = nullptr;
    ImGuiFullscreen::SetFonts(nullptr, nullptr, nullptr);
    return false;
  }

  // The device holds the atlas now.
  io.Fonts->ClearTexData();

  // Leaves a frame open on return. The calls that rebuild fonts count on this, since they begin
  // with EndFrame.
  NewFrame();

  // Cursors set before the device existed, or kept over a Shutdown, have a path but no texture
  // yet.
  for (u32 i = 0; i < MAX_SOFTWARE_CURSORS; i++)
  {
    if (!s_software_cursors[i].image_path.empty())
      UpdateSoftwareCursorTexture(i);
  }

  return true;
}

// Cursor paths and font files are kept, so a later Initialize can restore the cursors and need not
// read the fonts again.
void ImGuiManager::Shutdown()
{
  for (SoftwareCursor& sc : s_software_cursors)
    sc.texture.reset();

  if (ImGui::GetCurrentContext())
    ImGui::DestroyContext();

  s_standard_font = s_fixed_font = s_medium_font = s_large_font = nullptr;
  ImGuiFullscreen::SetFonts(nullptr, nullptr, nullptr);
  // Without a context no NewFrame would refresh these, and a stale true would keep claiming input.
  s_imgui_wants_keyboard.store(false, std::memory_order_release);
  s_imgui_wants_mouse.store(false, std::memory_order_release);
}

// Loads only what is still empty. It costs nothing when everything is in memory, and after a
// failure the next call goes on with the files that are left.
bool ImGuiManager::LoadFontData()
{
  if (s_standard_font_data.empty())
  {
    std::optional<std::vector<u8>> data = s_font_path.empty() ? Host::ReadResourceFile("fonts/Inter-Medium.ttf", true)
                                                              : FileSystem::ReadBinaryFile(s_font_path.c_str());
    if (!data.has_value() || data->empty())
      return false;
    s_standard_font_data = std::move(*data);
  }

  static constexpr std::pair<std::vector<u8>*, const char*> resources[] = {
      {&s_fixed_font_data, "fonts/RobotoMono-Medium.ttf"},
      {&s_icon_fa_font_data, "fonts/fa-solid-900.ttf"},
      {&s_icon_pf_font_data, "fonts/promptfont.otf"},
  };
  for (const auto& [dest, name] : resources)
  {
    if (!dest->empty())
      continue;
    std::optional<std::vector<u8>> data = Host::ReadResourceFile(name, true);
    if (!data.has_value() || data->empty())
      return false;
    *dest = std::move(*data);
  }

  return true;
}

static ImFont* AddTextFont(std::vector<u8>& data, float size, const ImWchar* ranges)
{
  ImFontConfig cfg;
  // The vector keeps ownership. Otherwise the atlas would free memory it did not allocate, and the
  // same data could not serve the other sizes.
  cfg.FontDataOwnedByAtlas = false;
  return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(data.data(), static_cast<int>(data.size()), size, &cfg, ranges);
}

static_assert(sizeof(ImWchar) == sizeof(u16));

// The 0 at the end of the table is the only sign of its length, so a caller reads up to it.
const u16* ImGuiManager::GetIconFontRange()
{
  return reinterpret_cast<const u16*>(s_range_fa);
}

const u16* ImGuiManager::GetButtonFontRange()
{
  return reinterpret_cast<const u16*>(s_range_pf);
}

// Merge mode adds the glyphs to the font added last, so this must directly follow the AddTextFont
// call whose font is to show icons.
bool ImGuiManager::AddIconFonts(float size)
{
  ImFontConfig cfg;
  cfg.MergeMode = true;
  cfg.PixelSnapH = true;
  // Equal minimum and maximum advance make icons equally wide, so the texts after them line up.
  cfg.GlyphMinAdvanceX = size;
  cfg.GlyphMaxAdvanceX = size;
  cfg.FontDataOwnedByAtlas = false;

  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  // The two icon fonts are loaded at different sizes beside the same text: at size 20 they get 15
  // and 24 pixels.
  return (atlas->AddFontFromMemoryTTF(s_icon_fa_font_data.data(), static_cast<int>(s_icon_fa_font_data.size()),
                                      size * 0.75f, &cfg, s_range_fa) != nullptr &&
          atlas->AddFontFromMemoryTTF(s_icon_pf_font_data.data(), static_cast<int>(s_icon_pf_font_data.size()),
                                      size * 1.2f, &cfg, s_range_pf) != nullptr);
}

// Rebuilds the atlas from nothing. It must run between frames, and UpdateFontTexture has to
// follow, because the device still holds the old image.
bool ImGuiManager::AddImGuiFonts(bool fullscreen_fonts)
{
  // Rounded up to whole pixels: a scale of 1.25 gives 18.75, so 19.
  const float size = std::ceil(15.0f * s_global_scale);
  const ImWchar* text_range = s_font_range.empty() ? nullptr : reinterpret_cast<const ImWchar*>(s_font_range.data());

  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  // Clear frees the ImFont objects, so the pointers to them are dropped at once.
  atlas->Clear();
  s_standard_font = s_fixed_font = s_medium_font = s_large_font = nullptr;

  s_standard_font = AddTextFont(s_standard_font_data, size, text_range);
  if (!s_standard_font || !AddIconFonts(size))
    return false;

  s_fixed_font = AddTextFont(s_fixed_font_data, size, nullptr);
  if (!s_fixed_font)
    return false;

  if (fullscreen_fonts)
  {
    // The full-screen sizes follow the layout scale, not the global one, so a window resize can
    // change them on its own.
    const float medium_size = std::ceil(16.0f * ImGuiFullscreen::g_layout_scale);
    s_medium_font = AddTextFont(s_standard_font_data, medium_size, text_range);
    if (!s_medium_font || !AddIconFonts(medium_size))
      return false;

    const float large_size = std::ceil(26.0f * ImGuiFullscreen::g_layout_scale);
    s_large_font = AddTextFont(s_standard_font_data, large_size, text_range);
    if (!s_large_font || !AddIconFonts(large_size))
      return false;
  }

  // Without full-screen fonts this passes null for the medium and large ones.
  ImGuiFullscreen::SetFonts(s_standard_font, s_medium_font, s_large_font);

  // Must be chosen before Build, which rasterises the glyphs with it.
  atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  return atlas->Build();
}

// The upload runs through CallOnDeviceThread. result is captured by reference, so the call has to
// return only after the lambda has run.
bool ImGuiManager::UpdateFontTexture()
{
  bool result = false;
  GPUDevice::CallOnDeviceThread([&result]() { result = g_gpu_device->UpdateImGuiFontTexture(); });
  return result;
}

void ImGuiManager::SetStyle()
{
  ImGuiStyle& style = ImGui::GetStyle();
  // ScaleAllSizes multiplies the sizes in place, so they start from the defaults each time.
  // Otherwise scales would pile up: a padding of 8 at scale 1.5 gives 12, and a second pass would
  // make it 18.
  style = ImGuiStyle();
  style.WindowMinSize = ImVec2(1.0f, 1.0f);

  ImVec4* colors = style.Colors;
  colors[ImGuiCol_Text] = ImVec4(0.95f, 0.96f, 0.98f, 1.00f);
  colors[ImGuiCol_TextDisabled] = ImVec4(0.36f, 0.42f, 0.47f, 1.00f);
  colors[ImGuiCol_WindowBg] = ImVec4(0.11f, 0.15f, 0.17f, 1.00f);
  colors[ImGuiCol_ChildBg] = ImVec4(0.15f, 0.18f, 0.22f, 1.00f);
  colors[ImGuiCol_PopupBg] = ImVec4(0.08f, 0.08f, 0.08f, 0.94f);
  colors[ImGuiCol_Border] = ImVec4(0.08f, 0.10f, 0.12f, 1.00f);
  colors[ImGuiCol_BorderShadow] = ImVec4(0.00f, 0.00f, 0.00f, 0.00f);
  colors[ImGuiCol_FrameBg] = ImVec4(0.20f, 0.25f, 0.29f, 1.00f);
  colors[ImGuiCol_FrameBgHovered] = ImVec4(0.12f, 0.20f, 0.28f, 1.00f);
  colors[ImGuiCol_FrameBgActive] = ImVec4(0.09f, 0.12f, 0.14f, 1.00f);
  colors[ImGuiCol_TitleBg] = ImVec4(0.09f, 0.12f, 0.14f, 0.65f);
  colors[ImGuiCol_TitleBgActive] = ImVec4(0.08f, 0.10f, 0.12f, 1.00f);
  colors[ImGuiCol_TitleBgCollapsed] = ImVec4(0.00f, 0.00f, 0.00f, 0.51f);
  colors[ImGuiCol_MenuBarBg] = ImVec4(0.15f, 0.18f, 0.22f, 1.00f);
  colors[ImGuiCol_ScrollbarBg] = ImVec4(0.02f, 0.02f, 0.02f, 0.39f);
  colors[ImGuiCol_ScrollbarGrab] = ImVec4(0.20f, 0.25f, 0.29f, 1.00f);
  colors[ImGuiCol_ScrollbarGrabHovered] = ImVec4(0.18f, 0.22f, 0.25f, 1.00f);
  colors[ImGuiCol_ScrollbarGrabActive] = ImVec4(0.09f, 0.21f, 0.31f, 1.00f);
  colors[ImGuiCol_CheckMark] = ImVec4(0.28f, 0.56f, 1.00f, 1.00f);
  colors[ImGuiCol_SliderGrab] = ImVec4(0.28f, 0.56f, 1.00f, 1.00f);
  colors[ImGuiCol_SliderGrabActive] = ImVec4(0.37f, 0.61f, 1.00f, 1.00f);
  colors[ImGuiCol_Button] = ImVec4(0.20f, 0.25f, 0.29f, 1.00f);
  colors[ImGuiCol_ButtonHovered] = ImVec4(0.33f, 0.38f, 0.46f, 1.00f);
  colors[ImGuiCol_ButtonActive] = ImVec4(0.27f, 0.32f, 0.38f, 1.00f);
  colors[ImGuiCol_Header] = ImVec4(0.20f, 0.25f, 0.29f, 0.55f);
  colors[ImGuiCol_HeaderHovered] = ImVec4(0.33f, 0.38f, 0.46f, 1.00f);
  colors[ImGuiCol_HeaderActive] = ImVec4(0.27f, 0.32f, 0.38f, 1.00f);
  colors[ImGuiCol_Separator] = ImVec4(0.20f, 0.25f, 0.29f, 1.00f);
  colors[ImGuiCol_SeparatorHovered] = ImVec4(0.33f, 0.38f, 0.46f, 1.00f);
  colors[ImGuiCol_SeparatorActive] = ImVec4(0.27f, 0.32f, 0.38f, 1.00f);
  colors[ImGuiCol_ResizeGrip] = ImVec4(0.26f, 0.59f, 0.98f, 0.25f);
  colors[ImGuiCol_ResizeGripHovered] = ImVec4(0.33f, 0.38f, 0.46f, 1.00f);
  colors[ImGuiCol_ResizeGripActive] = ImVec4(0.27f, 0.32f, 0.38f, 1.00f);
  colors[ImGuiCol_Tab] = ImVec4(0.11f, 0.15f, 0.17f, 1.00f);
  colors[ImGuiCol_TabHovered] = ImVec4(0.33f, 0.38f, 0.46f, 1.00f);
  colors[ImGuiCol_TabActive] = ImVec4(0.27f, 0.32f, 0.38f, 1.00f);
  colors[ImGuiCol_TabUnfocused] = ImVec4(0.11f, 0.15f, 0.17f, 1.00f);
  colors[ImGuiCol_TabUnfocusedActive] = ImVec4(0.11f, 0.15f, 0.17f, 1.00f);
  colors[ImGuiCol_PlotLines] = ImVec4(0.61f, 0.61f, 0.61f, 1.00f);
  colors[ImGuiCol_PlotLinesHovered] = ImVec4(1.00f, 0.43f, 0.35f, 1.00f);
  colors[ImGuiCol_PlotHistogram] = ImVec4(0.90f, 0.70f, 0.00f, 1.00f);
  colors[ImGuiCol_PlotHistogramHovered] = ImVec4(1.00f, 0.60f, 0.00f, 1.00f);
  colors[ImGuiCol_TextSelectedBg] = ImVec4(0.26f, 0.59f, 0.98f, 0.35f);
  colors[ImGuiCol_DragDropTarget] = ImVec4(1.00f, 1.00f, 0.00f, 0.90f);
  colors[ImGuiCol_NavHighlight] = ImVec4(0.26f, 0.59f, 0.98f, 1.00f);
  colors[ImGuiCol_NavWindowingHighlight] = ImVec4(1.00f, 1.00f, 1.00f, 0.70f);
  colors[ImGuiCol_NavWindowingDimBg] = ImVec4(0.80f, 0.80f, 0.80f, 0.20f);
  colors[ImGuiCol_ModalWindowDimBg] = ImVec4(0.80f, 0.80f, 0.80f, 0.35f);

  // Comes last so that the minimum window size set above is scaled too.
  style.ScaleAllSizes(s_global_scale);
}

// Looks up the host's code for each name once, so a key event later needs just a map lookup.
void ImGuiManager::SetKeyMap()
{
  struct KeyMapping
  {
    ImGuiKey key;
    const char* name;
    // Tried when the host does not know the first name, for keyboards that do not tell left from
    // right. Null when there is no second name.
    const char* alt_name;
  };
  static constexpr KeyMapping mapping[] = {
      {ImGuiKey_LeftArrow, "Left", nullptr},
      {ImGuiKey_RightArrow, "Right", nullptr},
      {ImGuiKey_UpArrow, "Up", nullptr},
      {ImGuiKey_DownArrow, "Down", nullptr},
      {ImGuiKey_PageUp, "PageUp", nullptr},
      {ImGuiKey_PageDown, "PageDown", nullptr},
      {ImGuiKey_Home, "Home", nullptr},
      {ImGuiKey_End, "End", nullptr},
      {ImGuiKey_Insert, "Insert", nullptr},
      {ImGuiKey_Delete, "Delete", nullptr},
      {ImGuiKey_Backspace, "Backspace", nullptr},
      {ImGuiKey_Space, "Space", nullptr},
      {ImGuiKey_Enter, "Return", nullptr},
      {ImGuiKey_Escape, "Escape", nullptr},
      {ImGuiKey_LeftCtrl, "LeftCtrl", "Ctrl"},
      {ImGuiKey_LeftShift, "LeftShift", "Shift"},
      {ImGuiKey_LeftAlt, "LeftAlt", "Alt"},
      {ImGuiKey_LeftSuper, "LeftSuper", "Super"},
      {ImGuiKey_RightCtrl, "RightCtrl", nullptr},
      {ImGuiKey_RightShift, "RightShift", nullptr},
      {ImGuiKey_RightAlt, "RightAlt", nullptr},
      {ImGuiKey_RightSuper, "RightSuper", nullptr},
      {ImGuiKey_Menu, "Menu", nullptr},
      {ImGuiKey_0, "0", nullptr},
      {ImGuiKey_1, "1", nullptr},
      {ImGuiKey_2, "2", nullptr},
      {ImGuiKey_3, "3", nullptr},
      {ImGuiKey_4, "4", nullptr},
      {ImGuiKey_5, "5", nullptr},
      {ImGuiKey_6, "6", nullptr},
      {ImGuiKey_7, "7", nullptr},
      {ImGuiKey_8, "8", nullptr},
      {ImGuiKey_9, "9", nullptr},
      {ImGuiKey_A, "A", nullptr},
      {ImGuiKey_B, "B", nullptr},
      {ImGuiKey_C, "C", nullptr},
      {ImGuiKey_D, "D", nullptr},
      {ImGuiKey_E, "E", nullptr},
      {ImGuiKey_F, "F", nullptr},
      {ImGuiKey_G, "G", nullptr},
      {ImGuiKey_H, "H", nullptr},
      {ImGuiKey_I, "I", nullptr},
      {ImGuiKey_J, "J", nullptr},
      {ImGuiKey_K, "K", nullptr},
      {ImGuiKey_L, "L", nullptr},
      {ImGuiKey_M, "M", nullptr},
      {ImGuiKey_N, "N", nullptr},
      {ImGuiKey_O, "O", nullptr},
      {ImGuiKey_P, "P", nullptr},
      {ImGuiKey_Q, "Q", nullptr},
      {ImGuiKey_R, "R", nullptr},
      {ImGuiKey_S, "S", nullptr},
      {ImGuiKey_T, "T", nullptr},
      {ImGuiKey_U, "U", nullptr},
      {ImGuiKey_V, "V", nullptr},
      {ImGuiKey_W, "W", nullptr},
      {ImGuiKey_X, "X", nullptr},
      {ImGuiKey_Y, "Y", nullptr},
      {ImGuiKey_Z, "Z", nullptr},
      {ImGuiKey_F1, "F1", nullptr},
      {ImGuiKey_F2, "F2", nullptr},
      {ImGuiKey_F3, "F3", nullptr},
      {ImGuiKey_F4, "F4", nullptr},
      {ImGuiKey_F5, "F5", nullptr},
      {ImGuiKey_F6, "F6", nullptr},
      {ImGuiKey_F7, "F7", nullptr},
      {ImGuiKey_F8, "F8", nullptr},
      {ImGuiKey_F9, "F9", nullptr},
      {ImGuiKey_F10, "F10", nullptr},
      {ImGuiKey_F11, "F11", nullptr},
      {ImGuiKey_F12, "F12", nullptr},
      {ImGuiKey_Apostrophe, "Apostrophe", nullptr},
      {ImGuiKey_Comma, "Comma", nullptr},
      {ImGuiKey_Minus, "Minus", nullptr},
      {ImGuiKey_Period, "Period", nullptr},
      {ImGuiKey_Slash, "Slash", nullptr},
      {ImGuiKey_Semicolon, "Semicolon", nullptr},
      {ImGuiKey_Equal, "Equal", nullptr},
      {ImGuiKey_LeftBracket, "BracketLeft", nullptr},
      {ImGuiKey_Backslash, "Backslash", nullptr},
      {ImGuiKey_RightBracket, "BracketRight", nullptr},
      {ImGuiKey_GraveAccent, "QuoteLeft", nullptr},
      {ImGuiKey_CapsLock, "CapsLock", nullptr},
      {ImGuiKey_ScrollLock, "ScrollLock", nullptr},
      {ImGuiKey_NumLock, "NumLock", nullptr},
      {ImGuiKey_PrintScreen, "PrintScreen", nullptr},
      {ImGuiKey_Pause, "Pause", nullptr},
      {ImGuiKey_Keypad0, "Keypad0", nullptr},
      {ImGuiKey_Keypad1, "Keypad1", nullptr},
      {ImGuiKey_Keypad2, "Keypad2", nullptr},
      {ImGuiKey_Keypad3, "Keypad3", nullptr},
      {ImGuiKey_Keypad4, "Keypad4", nullptr},
      {ImGuiKey_Keypad5, "Keypad5", nullptr},
      {ImGuiKey_Keypad6, "Keypad6", nullptr},
      {ImGuiKey_Keypad7, "Keypad7", nullptr},
      {ImGuiKey_Keypad8, "Keypad8", nullptr},
      {ImGuiKey_Keypad9, "Keypad9", nullptr},
      {ImGuiKey_KeypadDecimal, "KeypadPeriod", nullptr},
      {ImGuiKey_KeypadDivide, "KeypadDivide", nullptr},
      {ImGuiKey_KeypadMultiply, "KeypadMultiply", nullptr},
      {ImGuiKey_KeypadSubtract, "KeypadMinus", nullptr},
      {ImGuiKey_KeypadAdd, "KeypadPlus", nullptr},
      {ImGuiKey_KeypadEnter, "KeypadReturn", nullptr},
      {ImGuiKey_KeypadEqual, "KeypadEqual", nullptr},
  };

  s_imgui_key_map.clear();
  for (const KeyMapping& km : mapping)
  {
    std::optional<u32> code = InputManager::ConvertHostKeyboardStringToCode(km.name);
    if (!code.has_value() && km.alt_name)
      code = InputManager::ConvertHostKeyboardStringToCode(km.alt_name);
    // A name the host does not know is left out, and ProcessHostKeyEvent then ignores that key. If
    // two names give the same code, the later entry wins.
    if (code.has_value())
      s_imgui_key_map[code.value()] = km.key;
  }
}

void ImGuiManager::NewFrame()
{
  if (!ImGui::GetCurrentContext())
    return;

  ImGuiIO& io = ImGui::GetIO();
  // ImGui refuses a frame time of 0 after its first frame; a clock that did not move gives the least step.
  const Common::Timer::Value now = GetOSDTicks();
  // The subtraction is made only if the clock moved forward. A clock that stepped back counts as
  // no time passed instead of as a meaningless span.
  const double elapsed =
      (now > s_last_frame_ticks) ? Common::Timer::ConvertValueToSeconds(now - s_last_frame_ticks) : 0.0;
  s_last_frame_ticks = now;
  io.DeltaTime = std::max(static_cast<float>(elapsed), MIN_FRAME_TIME);

  // Has to come before ImGui::NewFrame, which locks the atlas until the frame ends.
  if (s_scale_changed)
  {
    s_scale_changed = false;
    UpdateScale();
  }

  ImGui::NewFrame();

  // Navigation never lands on the frame's implicit window. Read access only: a window written to is shown, and the
  // implicit one would appear as ImGui's "Debug" window in every frame.
  ImGui::GetCurrentWindowRead()->Flags |= ImGuiWindowFlags_NoNavInputs;

  // ImGui works these out in its NewFrame, so they are published after it and hold until the next
  // one.
  s_imgui_wants_keyboard.store(io.WantCaptureKeyboard, std::memory_order_release);
  s_imgui_wants_mouse.store(io.WantCaptureMouse, std::memory_order_release);
}

void ImGuiManager::UpdateScale()
{
  const float window_scale = g_gpu_device ? g_gpu_device->GetWindowScale() : 1.0f;
  const float scale = std::max(window_scale * s_global_prescale, 1.0f);
  const bool fullscreen_fonts = HasFullscreenFonts();
  // The layout scale is looked at only when the full-screen fonts exist; nothing here would need
  // rebuilding for it otherwise.
  const bool layout_changed = fullscreen_fonts && ImGuiFullscreen::UpdateLayoutScale();
  // A request that changes neither scale ends here, which spares a costly font rebuild on each
  // resize event.
  if (!layout_changed && scale == s_global_scale)
    return;

  // Set before SetStyle and AddImGuiFonts, since both read it.
  s_global_scale = scale;
  SetStyle();

  // The old atlas is already cleared at this point, so there are no fonts left to carry on with.
  if (!AddImGuiFonts(fullscreen_fonts))
    Panic("Failed to create ImGui font text");
  if (!UpdateFontTexture())
    Panic("Failed to recreate font texture after scale+resize");
}

void ImGuiManager::SetFontPathAndRange(std::string path, std::vector<u16> range)
{
  // ImGui reads ranges up to a 0; one that lacks it would be read past its end.
  if (!range.empty() && range.back() != 0)
    range.push_back(0);

  // Compared after the 0 was added, so the same range passed without its 0 still counts as
  // unchanged.
  if (s_font_path == path && s_font_range == range)
    return;

  s_font_path = std::move(path);
  s_font_range = std::move(range);
  // Emptied so that LoadFontData reads the file again; the other fonts stay loaded.
  s_standard_font_data = {};

  // Before Initialize the settings are just stored, and Initialize picks them up.
  if (!ImGui::GetCurrentContext())
    return;

  // Unlocks the atlas for the rebuild. What was submitted in this frame is lost and a new frame
  // opens below, so call this with no window begun.
  ImGui::EndFrame();

  if (!LoadFontData())
    Panic("Failed to load font data");
  if (!AddImGuiFonts(HasFullscreenFonts()))
    Panic("Failed to create ImGui font text");
  if (!UpdateFontTexture())
    Panic("Failed to recreate font texture after scale+resize");

  NewFrame();
}

// Takes effect in the next NewFrame; until then GetGlobalScale returns the old value.
void ImGuiManager::SetGlobalScale(float global_scale)
{
  if (s_global_prescale == global_scale)
    return;

  s_global_prescale = global_scale;
  s_scale_changed = true;
}

// For changes this code cannot see, such as the window's own scale. The fonts are rebuilt only if
// the outcome differs.
void ImGuiManager::RequestScaleUpdate()
{
  s_scale_changed = true;
}

// The display size applies at once, the scale in the next NewFrame.
void ImGuiManager::WindowResized()
{
  s_window_width = g_gpu_device ? static_cast<float>(g_gpu_device->GetWindowWidth()) : 0.0f;
  s_window_height = g_gpu_device ? static_cast<float>(g_gpu_device->GetWindowHeight()) : 0.0f;
  if (ImGui::GetCurrentContext())
    ImGui::GetIO().DisplaySize = ImVec2(s_window_width, s_window_height);
  s_scale_changed = true;
}

float ImGuiManager::GetGlobalScale()
{
  return s_global_scale;
}

float Host::GetOSDScale()
{
  return s_global_scale;
}

float ImGuiManager::GetWindowWidth()
{
  return s_window_width;
}

float ImGuiManager::GetWindowHeight()
{
  return s_window_height;
}

ImFont* ImGuiManager::GetStandardFont()
{
  return s_standard_font;
}

ImFont* ImGuiManager::GetFixedFont()
{
  return s_fixed_font;
}

// The first call may end the current frame and open a new one to add the font, so it must not be
// made between Begin and End. Without a context it returns null.
ImFont* ImGuiManager::GetMediumFont()
{
  AddFullscreenFontsIfMissing();
  return s_medium_font;
}

ImFont* ImGuiManager::GetLargeFont()
{
  AddFullscreenFontsIfMissing();
  return s_large_font;
}

// The two fonts count as a pair: one alone is treated as missing.
bool ImGuiManager::HasFullscreenFonts()
{
  return (s_medium_font && s_large_font);
}

bool ImGuiManager::AddFullscreenFontsIfMissing()
{
  if (HasFullscreenFonts())
    return true;
  if (!ImGui::GetCurrentContext())
    return false;

  ImGui::EndFrame();

  // The failed attempt has already cleared the atlas, so the small set is built again to leave
  // usable standard and fixed fonts.
  if (!AddImGuiFonts(true))
  {
    ERROR_LOG("Failed to lazily allocate fullscreen fonts.");
    AddImGuiFonts(false);
  }

  // Uploaded after either outcome, because the atlas differs from the one the device holds in
  // both.
  UpdateFontTexture();
  NewFrame();
  return HasFullscreenFonts();
}

std::string ImGuiManager::StripIconCharacters(std::string_view text)
{
  std::string ret;
  ret.reserve(text.length());

  for (size_t offset = 0; offset < text.length();)
  {
    char32_t ch;
    // The decoder returns how many bytes it used, and the loop moves on by that many.
    offset += StringUtil::DecodeUTF8(text, offset, &ch);
    // Drops the private-use block, where icon glyphs live, and everything above 0x32FFF, which
    // includes the supplementary private-use planes. 0xF0C7 goes, a letter or a CJK character
    // stays.
    if (ch > 0x32FFF || (ch >= 0xE000 && ch <= 0xF8FF))
      continue;
    StringUtil::EncodeAndAppendUTF8(ret, ch);
  }

  // An icon is usually followed by spaces; once it is gone they would be left at the front.
  StringUtil::StripWhitespace(&ret);
  return ret;
}

//////////////////////////////////////////////////////////////////////////
// On-screen messages
//////////////////////////////////////////////////////////////////////////

void ImGuiManager::SetOSDMessageSink(OSDMessageSink sink)
{
  // The sink is called on whichever thread posts a message, so it must cope with that. Null turns
  // it off.
  s_osd_message_sink.store(sink, std::memory_order_release);
}

void ImGuiManager::SetTickSourceForTest(TickSource source)
{
  s_osd_tick_source.store(source, std::memory_order_release);
}

u64 ImGuiManager::GetCurrentTicks()
{
  return GetOSDTicks();
}

// The one clock for frame times, message ages and slides. A test source replaces it for all of
// them, so they stay in step.
Common::Timer::Value ImGuiManager::GetOSDTicks()
{
  const TickSource source = s_osd_tick_source.load(std::memory_order_acquire);
  return source ? source() : Common::Timer::GetCurrentValue();
}

// May run on any thread: it touches only atomics and the locked queue, never the ImGui context.
void ImGuiManager::PostOSDMessage(std::string key, const char* icon, std::string message, float duration)
{
  if (!key.empty())
    INFO_LOG("OSD [{}]: {}", key, message);
  else
    INFO_LOG("OSD: {}", message);

  // Called before the check below, so the sink hears of messages even when they are not shown. The
  // separate icon has not been added yet, and icons inside the text are stripped.
  if (const OSDMessageSink sink = s_osd_message_sink.load(std::memory_order_acquire))
  {
    const std::string sink_text = StripIconCharacters(message);
    sink(key, sink_text, duration);
  }

  if (!s_show_osd_messages.load(std::memory_order_acquire))
    return;

  if (icon)
    message = fmt::format("{}  {}", icon, message);

  const Common::Timer::Value now = GetOSDTicks();
  // Age counts from the posting, not from the first drawing. The two -1 values mark the box as not
  // yet placed.
  OSDMessage msg{std::move(key), std::move(message), now, now, duration, -1.0f, -1.0f};

  std::unique_lock lock(s_osd_messages_lock);
  s_osd_posted_messages.push_back(std::move(msg));
}

void Host::AddOSDMessage(std::string message, float duration)
{
  ImGuiManager::PostOSDMessage(std::string(), nullptr, std::move(message), duration);
}

void Host::AddKeyedOSDMessage(std::string key, std::string message, float duration)
{
  ImGuiManager::PostOSDMessage(std::move(key), nullptr, std::move(message), duration);
}

void Host::AddIconOSDMessage(std::string key, const char* icon, std::string message, float duration)
{
  ImGuiManager::PostOSDMessage(std::move(key), icon, std::move(message), duration);
}

// Posts an empty message with a duration of 0 through the same queue, so it keeps its order with
// earlier posts. RenderOSDMessages gives the box that duration and it expires in the same pass. If
// no box has the key, the empty entry itself joins the list and expires without being drawn.
void Host::RemoveKeyedOSDMessage(std::string key)
{
  if (!s_show_osd_messages.load(std::memory_order_acquire))
    return;

  ImGuiManager::OSDMessage msg{std::move(key), std::string(), 0, 0, 0.0f, 0.0f, 0.0f};
  std::unique_lock lock(s_osd_messages_lock);
  s_osd_posted_messages.push_back(std::move(msg));
}

// Clears the active list without a lock, so it belongs on the thread that draws.
void Host::ClearOSDMessages()
{
  {
    std::unique_lock lock(s_osd_messages_lock);
    s_osd_posted_messages.clear();
  }
  s_osd_active_messages.clear();
}

void ImGuiManager::SetShowOSDMessages(bool enable)
{
  if (s_show_osd_messages.load(std::memory_order_acquire) == enable)
    return;

  // Stored before the clearing, so that posters who see the new value do not fill the queue again.
  s_show_osd_messages.store(enable, std::memory_order_release);
  if (!enable)
    Host::ClearOSDMessages();
}

void ImGuiManager::RenderOSDMessages()
{
  if (!ImGui::GetCurrentContext())
    return;

  // One time for the whole pass, so all boxes are judged at the same moment.
  const Common::Timer::Value now = GetOSDTicks();
  // A message may be stamped by another thread just after now was read. Taking the smaller of the
  // two gives it an age of 0 instead of a wrapped difference.
  const auto seconds_since = [now](Common::Timer::Value then)
  { return static_cast<float>(Common::Timer::ConvertValueToSeconds(now - std::min(now, then))); };

  {
    static const Common::Timer::Value fade_in_ticks = Common::Timer::ConvertSecondsToValue(OSD_FADE_IN_TIME);

    // Held only while posts are merged in, so a poster never waits for the drawing.
    std::unique_lock lock(s_osd_messages_lock);
    for (OSDMessage& posted : s_osd_posted_messages)
    {
      auto iter = s_osd_active_messages.end();
      // Messages without a key skip the search; otherwise they would match each other.
      if (!posted.key.empty())
      {
        iter = std::find_if(s_osd_active_messages.begin(), s_osd_active_messages.end(),
                            [&posted](const OSDMessage& m) { return m.key == posted.key; });
      }

      if (iter != s_osd_active_messages.end())
      {
        // A box in view stays opaque and starts its time again; one still fading in keeps its progress.
        iter->text = std::move(posted.text);
        iter->duration = posted.duration;
        // A box 3 s old gets a start time 0.1 s back, the end of its fade-in. One just 0.04 s old
        // keeps its 0.04 s and goes on fading in.
        iter->start_time = now - std::min(fade_in_ticks, now - std::min(now, iter->start_time));
      }
      else
      {
        s_osd_active_messages.push_back(std::move(posted));
        if (s_osd_active_messages.size() > MAX_ACTIVE_OSD_MESSAGES)
          s_osd_active_messages.pop_front();
      }
    }
    s_osd_posted_messages.clear();
  }

  const float scale = s_global_scale;
  const float margin = std::ceil(10.0f * scale);
  const float padding = std::ceil(8.0f * scale);
  const float spacing = std::ceil(5.0f * scale);
  // Room for text between both margins and paddings: at scale 1 a 1280-pixel window leaves 1280 -
  // (10 + 8) * 2 = 1244.
  const float wrap_width = s_window_width - (margin + padding) * 2.0f;
  ImFont* const font = ImGui::GetFont();
  const float font_size = font->FontSize;
  const float display_height = ImGui::GetIO().DisplaySize.y;
  // The foreground list is drawn over all windows.
  ImDrawList* const dl = ImGui::GetForegroundDrawList();

  float target_y = margin;
  for (auto iter = s_osd_active_messages.begin(); iter != s_osd_active_messages.end();)
  {
    OSDMessage& msg = *iter;
    float drawn_y;
    // The stack above has changed, for instance because a box expired, or this box is new.
    if (msg.target_y != target_y)
    {
      // A new box appears in its place without sliding.
      if (msg.last_y < 0.0f)
      {
        msg.last_y = target_y;
      }
      else
      {
        // Start the new slide from wherever the box has got to.
        const float t = seconds_since(msg.move_time);
        // The part of the way covered is 1 - 2^(-16t): none at t = 0, half after 0.0625 s. A box
        // sliding from 100 to 40 is then at 70, and the new slide begins there without a jump.
        msg.last_y = std::floor(msg.last_y - (msg.last_y - msg.target_y) * (1.0f - std::pow(2.0f, -16.0f * t)));
      }
      msg.move_time = now;
      msg.target_y = target_y;
      drawn_y = msg.last_y;
    }
    else if (msg.last_y != msg.target_y)
    {
      const float t = seconds_since(msg.move_time);
      // By 0.5 s less than half a percent of the way is left, so snapping to the target is hardly
      // visible. Making last_y equal to target_y marks the box as at rest.
      if (t >= OSD_SLIDE_TIME)
      {
        msg.move_time = now;
        msg.last_y = msg.target_y;
        drawn_y = msg.target_y;
      }
      else
      {
        drawn_y = std::floor(msg.last_y - (msg.last_y - msg.target_y) * (1.0f - std::pow(2.0f, -16.0f * t)));
      }
    }
    else
    {
      drawn_y = msg.last_y;
    }

    // Boxes below the window wait, unexpired, until there is room for them.
    if (drawn_y >= display_height)
      break;

    const float age = seconds_since(msg.start_time);
    if (age >= msg.duration)
    {
      // target_y is not advanced, so the next box takes this place and starts sliding up in the
      // same pass.
      iter = s_osd_active_messages.erase(iter);
      continue;
    }

    u8 opacity;
    // At an age of 0.05 s half the fade-in is done, about 127 of 255. The fade-out mirrors it:
    // with 0.2 s of life left, 0.2 / 0.4 gives about 127 again.
    if (age < OSD_FADE_IN_TIME)
      opacity = static_cast<u8>((age / OSD_FADE_IN_TIME) * 255.0f);
    else if (age > (msg.duration - OSD_FADE_OUT_TIME))
      opacity = static_cast<u8>(std::min((msg.duration - age) / OSD_FADE_OUT_TIME, 1.0f) * 255.0f);
    else
      opacity = 255;

    const ImVec2 pos(margin, drawn_y);
    // Measured with the same font, size and wrap width as the drawing below, so the box fits its
    // text.
    const ImVec2 text_size =
        font->CalcTextSizeA(font_size, FLT_MAX, wrap_width, msg.text.c_str(), msg.text.c_str() + msg.text.length());
    const ImVec2 size(text_size.x + padding * 2.0f, text_size.y + padding * 2.0f);
    const ImVec2 box_end(pos.x + size.x, pos.y + size.y);
    const ImVec4 text_rect(pos.x + padding, pos.y + padding, box_end.x - padding, box_end.y - padding);

    dl->AddRectFilled(pos, box_end, IM_COL32(0x21, 0x21, 0x21, opacity), spacing);
    dl->AddRect(pos, box_end, IM_COL32(0x48, 0x48, 0x48, opacity), spacing, 0, 1.0f);
    dl->AddText(font, font_size, ImVec2(text_rect.x, text_rect.y), IM_COL32(0xFF, 0xFF, 0xFF, opacity),
                msg.text.c_str(), msg.text.c_str() + msg.text.length(), wrap_width, &text_rect);

    // Advances from the target, not from drawn_y, so the boxes below aim for their final places
    // even while this one is moving.
    target_y += size.y + spacing;
    ++iter;
  }
}

//////////////////////////////////////////////////////////////////////////
// Input
//////////////////////////////////////////////////////////////////////////

bool ImGuiManager::WantsTextInput()
{
  // The answer is as of the last NewFrame, and may be asked from any thread.
  return s_imgui_wants_keyboard.load(std::memory_order_acquire);
}

bool ImGuiManager::WantsMouseInput()
{
  return s_imgui_wants_mouse.load(std::memory_order_acquire);
}

void ImGuiManager::AddTextInput(std::string text)
{
  // Text is dropped unless a widget wanted the keyboard in the last frame.
  if (!ImGui::GetCurrentContext() || !WantsTextInput())
    return;

  ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
}

void ImGuiManager::UpdateMousePosition(float x, float y)
{
  if (!ImGui::GetCurrentContext())
    return;

  ImGui::GetIO().MousePos = ImVec2(x, y);
}

// The event goes to ImGui either way. The result tells whether the UI claims the mouse, as of the
// last frame and not as changed by this event.
bool ImGuiManager::ProcessPointerButtonEvent(InputBindingKey key, float value)
{
  if (!ImGui::GetCurrentContext() || key.code >= static_cast<u32>(ImGuiMouseButton_COUNT))
    return false;

  ImGui::GetIO().AddMouseButtonEvent(static_cast<int>(key.code), value != 0.0f);
  return WantsMouseInput();
}

bool ImGuiManager::ProcessPointerAxisEvent(InputBindingKey key, float value)
{
  // Codes below 2 are not wheel axes here and are left to the caller, as is a movement of 0.
  if (!ImGui::GetCurrentContext() || value == 0.0f || key.code < 2)
    return false;

  // Code 2 is the horizontal wheel; any higher one counts as vertical.
  const bool horizontal = (key.code == 2);
  ImGui::GetIO().AddMouseWheelEvent(horizontal ? value : 0.0f, horizontal ? 0.0f : value);
  return WantsMouseInput();
}

bool ImGuiManager::ProcessHostKeyEvent(InputBindingKey key, float value)
{
  if (!ImGui::GetCurrentContext())
    return false;

  // Keys without an entry in the map are left to the caller.
  const auto iter = s_imgui_key_map.find(key.code);
  if (iter == s_imgui_key_map.end())
    return false;

  ImGui::GetIO().AddKeyEvent(iter->second, value != 0.0f);
  return WantsTextInput();
}

bool ImGuiManager::ProcessGenericInputEvent(GenericInputBinding key, float value)
{
  // Indexed by the numeric value of GenericInputBinding, so the order has to match that enum.
  // Entries of None, such as the stick directions, are not passed to the UI.
  static constexpr ImGuiKey key_map[] = {
      ImGuiKey_None,             // Unknown
      ImGuiKey_GamepadDpadUp,    // DPadUp
      ImGuiKey_GamepadDpadRight, // DPadRight
      ImGuiKey_GamepadDpadLeft,  // DPadLeft
      ImGuiKey_GamepadDpadDown,  // DPadDown
      ImGuiKey_None,             // LeftStickUp
      ImGuiKey_None,             // LeftStickRight
      ImGuiKey_None,             // LeftStickDown
      ImGuiKey_None,             // LeftStickLeft
      ImGuiKey_GamepadL3,        // L3
      ImGuiKey_None,             // RightStickUp
      ImGuiKey_None,             // RightStickRight
      ImGuiKey_None,             // RightStickDown
      ImGuiKey_None,             // RightStickLeft
      ImGuiKey_GamepadR3,        // R3
      ImGuiKey_GamepadFaceUp,    // Triangle
      ImGuiKey_GamepadFaceRight, // Circle
      ImGuiKey_GamepadFaceDown,  // Cross
      ImGuiKey_GamepadFaceLeft,  // Square
      ImGuiKey_GamepadBack,      // Select
      ImGuiKey_GamepadStart,     // Start
      ImGuiKey_None,             // Analog
      ImGuiKey_GamepadL1,        // L1
      ImGuiKey_GamepadL2,        // L2
      ImGuiKey_GamepadR1,        // R1
      ImGuiKey_GamepadR2,        // R2
  };

  const size_t index = static_cast<size_t>(key);
  if (!ImGui::GetCurrentContext() || index >= std::size(key_map) || key_map[index] == ImGuiKey_None)
    return false;

  // Any value above 0 counts as held down; the value itself goes along as the strength of the
  // press.
  ImGui::GetIO().AddKeyAnalogEvent(key_map[index], value > 0.0f, value);
  return WantsTextInput();
}

//////////////////////////////////////////////////////////////////////////
// Software cursors
//////////////////////////////////////////////////////////////////////////

void ImGuiManager::SetSoftwareCursor(u32 index, std::string image_path, float image_scale, u32 multiply_color)
{
  if (index >= MAX_SOFTWARE_CURSORS)
    return;

  SoftwareCursor& sc = s_software_cursors[index];
  // The alpha is forced to opaque. Set before the check for changes, so a new colour alone needs
  // no reload of the image.
  sc.color = multiply_color | IM_COL32_A_MASK;
  if (sc.image_path == image_path && sc.scale == image_scale)
    return;

  // Worked out before image_path is moved from, since it compares the old path with the new one.
  const bool is_hiding_or_showing = (image_path.empty() != sc.image_path.empty());
  sc.image_path = std::move(image_path);
  sc.scale = image_scale;
  // Without a device the cursor is just recorded, and Initialize uploads it later.
  if (g_gpu_device)
    UpdateSoftwareCursorTexture(index);

  // The host pointer shows again when the software one goes, and hides when it comes.
  if (index == 0 && is_hiding_or_showing)
    InputManager::UpdateHostMouseMode();
}

// Goes by the path that was set, so it is true even before the texture exists.
bool ImGuiManager::HasSoftwareCursor(u32 index)
{
  return (index < MAX_SOFTWARE_CURSORS && !s_software_cursors[index].image_path.empty());
}

void ImGuiManager::ClearSoftwareCursor(u32 index)
{
  SetSoftwareCursor(index, std::string(), 0.0f, 0);
}

// Has no visible effect for index 0, which is drawn at the host pointer.
void ImGuiManager::SetSoftwareCursorPosition(u32 index, float pos_x, float pos_y)
{
  if (index >= MAX_SOFTWARE_CURSORS)
    return;

  SoftwareCursor& sc = s_software_cursors[index];
  sc.pos_x = pos_x;
  sc.pos_y = pos_y;
}

// Needs a device unless the path is empty; an empty path just releases the texture.
void ImGuiManager::UpdateSoftwareCursorTexture(u32 index)
{
  SoftwareCursor& sc = s_software_cursors[index];
  if (sc.image_path.empty())
  {
    sc.texture.reset();
    return;
  }

  RGBA8Image image;
  if (!image.LoadFromFile(sc.image_path.c_str()))
  {
    ERROR_LOG("Failed to load software cursor {} image '{}'", index, sc.image_path);
    return;
  }

  g_gpu_device->RecycleTexture(std::move(sc.texture));
  sc.texture = g_gpu_device->FetchTexture(image.GetWidth(), image.GetHeight(), 1, 1, 1, GPUTexture::Type::Texture,
                                          GPUTexture::Format::RGBA8, image.GetPixels(), image.GetPitch());
  if (!sc.texture)
  {
    ERROR_LOG("Failed to upload {}x{} software cursor {} image '{}'", image.GetWidth(), image.GetHeight(), index,
              sc.image_path);
    return;
  }

  // The full size is rounded up before it is halved: an image 33 pixels wide at scale 1 and global
  // scale 1.5 gives 49.5, so 50, and an extent of 25.
  sc.extent_x = std::ceil(s_global_scale * sc.scale * static_cast<float>(image.GetWidth())) * 0.5f;
  sc.extent_y = std::ceil(s_global_scale * sc.scale * static_cast<float>(image.GetHeight())) * 0.5f;
}

void ImGuiManager::RenderSoftwareCursors()
{
  if (!ImGui::GetCurrentContext())
    return;

  ImDrawList* const dl = ImGui::GetForegroundDrawList();
  for (u32 i = 0; i < MAX_SOFTWARE_CURSORS; i++)
  {
    const SoftwareCursor& sc = s_software_cursors[i];
    if (!sc.texture)
      continue;

    const std::pair<float, float> pos =
        (i == 0) ? InputManager::GetPointerAbsolutePosition(0) : std::make_pair(sc.pos_x, sc.pos_y);
    // The draw list holds the bare texture pointer, so the texture must live until the list has
    // been rendered, and the renderer has to read the ID as a GPUTexture.
    dl->AddImage(
        reinterpret_cast<ImTextureID>(sc.texture.get()), ImVec2(pos.first - sc.extent_x, pos.second - sc.extent_y),
        ImVec2(pos.first + sc.extent_x, pos.second + sc.extent_y), ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), sc.color);
  }
}

//////////////////////////////////////////////////////////////////////////
// Copied draw data
//////////////////////////////////////////////////////////////////////////

ImGuiManager::CopiedDrawData::CopiedDrawData(const ImDrawData* source)
{
  // With a null source nothing is allocated.
  if (!source)
    return;

  // The lists belong to the UI context and are rebuilt next frame, so each one's output is cloned.
  m_draw_data = IM_NEW(ImDrawData)();
  m_draw_data->Valid = source->Valid;
  m_draw_data->CmdListsCount = source->CmdListsCount;
  m_draw_data->TotalIdxCount = source->TotalIdxCount;
  m_draw_data->TotalVtxCount = source->TotalVtxCount;
  m_draw_data->DisplayPos = source->DisplayPos;
  m_draw_data->DisplaySize = source->DisplaySize;
  m_draw_data->FramebufferScale = source->FramebufferScale;
  // Copied as a pointer: the viewport still belongs to the UI context, unlike the lists cloned
  // below.
  m_draw_data->OwnerViewport = source->OwnerViewport;
  m_draw_data->CmdLists.resize(source->CmdLists.Size);
  for (int i = 0; i < source->CmdLists.Size; i++)
    m_draw_data->CmdLists[i] = source->CmdLists[i]->CloneOutput();
}

ImGuiManager::CopiedDrawData::~CopiedDrawData()
{
  if (!m_draw_data)
    return;

  // ImDrawData does not own its lists, so each clone is deleted before the container.
  for (ImDrawList* list : m_draw_data->CmdLists)
    IM_DELETE(list);
  IM_DELETE(m_draw_data);
}

// The object keeps ownership; the pointer is good for as long as the object lives.
const ImDrawData* ImGuiManager::CopiedDrawData::Get() const
{
  return m_draw_data;
}
