/*
 * Stands between the full-screen UI and the host so that tests can see what the UI asks for and
 * draws. Requests turn into text lines and stop here while record is set, whereas headings and
 * text lines are noted and still drawn. Device lists and binding names are replaced only when the
 * test supplies or enables them. All of this is namespace-level state that outlives a test, so
 * Reset() has to run between tests.
 */
#include "ui_host_seams.h"

#include "util/cd_image/cd_image.h"
#include "util/imgui/imgui_fullscreen.h"
#include "util/input/input_manager.h"

#include "core/system/host.h"

#include "seam.h"
#include "settings_page_seams.h"

#include <fmt/format.h>
#include <imgui.h>

#include <cstring>

using DeviceList = std::vector<std::pair<std::string, std::string>>;

bool UIHostSeams::record = false;
std::vector<std::string> UIHostSeams::requests;
bool UIHostSeams::fullscreen = false;
std::optional<std::vector<std::pair<std::string, std::string>>> UIHostSeams::devices;
bool UIHostSeams::record_texts = false;
bool UIHostSeams::spell_binding_keys = false;
std::optional<std::vector<std::pair<std::string, std::string>>> UIHostSeams::input_devices;
std::vector<std::string> UIHostSeams::texts;
std::vector<std::string> UIHostSeams::headings;

void UIHostSeams::Reset()
{
  // Returns every variable defined above to its initial value. A new variable has to be added here
  // too, or its value leaks into the next test.
  record = false;
  requests.clear();
  fullscreen = false;
  devices.reset();
  record_texts = false;
  texts.clear();
  headings.clear();
  spell_binding_keys = false;
  input_devices.reset();
}

QB_SEAM(ImGuiFullscreen_MenuHeading, void, (const char* title, bool draw_line))
{
  if (UIHostSeams::record_texts)
    UIHostSeams::headings.emplace_back(title);
  // Called whether or not record_texts is set: the settings page seams receive headings
  // independently of the headings list above.
  SettingsPageSeams::RecordRow(SettingsPageSeams::Row::Kind::Heading, title, std::string(), true);
  QB_REAL(ImGuiFullscreen_MenuHeading)(title, draw_line);
}

QB_SEAM(InputManager_ConvertInputBindingKeysToString, std::string,
        (InputBindingInfo::Type binding_type, const InputBindingKey* keys, size_t num_keys))
{
  if (!UIHostSeams::spell_binding_keys)
    return QB_REAL(InputManager_ConvertInputBindingKeysToString)(binding_type, keys, num_keys);
  std::string ret;
  // The separator goes before every key but the first. Keys with bits 0x1 and 0x2A give
  // "0000000000000001 & 000000000000002A", and no keys give an empty string.
  for (size_t i = 0; i < num_keys; i++)
    ret += fmt::format("{}{:016X}", (i > 0) ? " & " : "", keys[i].bits);
  return ret;
}

QB_SEAM(InputManager_EnumerateDevices, DeviceList, ())
{
  // The optional keeps "not set" apart from "set but empty", so a test can present a machine
  // without any devices.
  if (!UIHostSeams::input_devices.has_value())
    return QB_REAL(InputManager_EnumerateDevices)();
  return UIHostSeams::input_devices.value();
}

QB_SEAM(ImGui_TextUnformatted, void, (const char* text, const char* text_end))
{
  // A null text_end means that the text runs to its terminator. Otherwise the text need not be
  // terminated, so the end pointer must be used and strlen must not be called.
  if (UIHostSeams::record_texts)
    UIHostSeams::texts.emplace_back(text, text_end ? text_end : text + std::strlen(text));
  QB_REAL(ImGui_TextUnformatted)(text, text_end);
}

QB_SEAM(Host_RequestExitApplication, void, (bool allow_confirm))
{
  if (!UIHostSeams::record)
    return QB_REAL(Host_RequestExitApplication)(allow_confirm);
  // fmt writes a bool as a word, so the entry reads "RequestExitApplication(true)" or
  // "RequestExitApplication(false)".
  UIHostSeams::requests.push_back(fmt::format("RequestExitApplication({})", allow_confirm));
}

QB_SEAM(Host_RequestExitBigPicture, void, ())
{
  if (!UIHostSeams::record)
    return QB_REAL(Host_RequestExitBigPicture)();
  UIHostSeams::requests.push_back("RequestExitBigPicture()");
}

QB_SEAM(Host_IsFullscreen, bool, ())
{
  if (!UIHostSeams::record)
    return QB_REAL(Host_IsFullscreen)();
  return UIHostSeams::fullscreen;
}

QB_SEAM(Host_SetFullscreen, void, (bool enabled))
{
  if (!UIHostSeams::record)
    return QB_REAL(Host_SetFullscreen)(enabled);
  UIHostSeams::requests.push_back(fmt::format("SetFullscreen({})", enabled));
  // Keeps later Host::IsFullscreen answers consistent with the request, so a toggle pressed twice
  // records true and then false.
  UIHostSeams::fullscreen = enabled;
}

QB_SEAM(Host_OpenURL, void, (std::string_view url))
{
  if (!UIHostSeams::record)
    return QB_REAL(Host_OpenURL)(url);
  UIHostSeams::requests.push_back(fmt::format("OpenURL({})", url));
}

QB_SEAM(Host_RefreshGameListAsync, void, (bool invalidate_cache))
{
  if (!UIHostSeams::record)
    return QB_REAL(Host_RefreshGameListAsync)(invalidate_cache);
  UIHostSeams::requests.push_back(fmt::format("RefreshGameListAsync({})", invalidate_cache));
}

QB_SEAM(Host_OnCoverDownloaderOpenRequested, void, ())
{
  if (!UIHostSeams::record)
    return QB_REAL(Host_OnCoverDownloaderOpenRequested)();
  UIHostSeams::requests.push_back("OnCoverDownloaderOpenRequested()");
}

QB_SEAM(CDImage_GetDeviceList, DeviceList, ())
{
  if (!UIHostSeams::devices.has_value())
    return QB_REAL(CDImage_GetDeviceList)();
  return UIHostSeams::devices.value();
}
