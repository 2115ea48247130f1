#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The host requests of the full-screen UI (exit, desktop mode, full screen, web pages, game list scans, the cover
// downloader), recorded in call order, and the optical drives the UI is shown.
namespace UIHostSeams
{
// While set, every request is recorded as "Name(arguments)" and not passed on.
extern bool record;
extern std::vector<std::string> requests;
// What Host::IsFullscreen answers while recording; SetFullscreen changes it.
extern bool fullscreen;

// While set, CDImage::GetDeviceList gives these (device path, display name) pairs.
extern std::optional<std::vector<std::pair<std::string, std::string>>> devices;

// While set, the texts drawn with ImGui::TextUnformatted (the windows' text lines), in drawing order.
extern bool record_texts;
extern std::vector<std::string> texts;
// And the menu headings, while the texts are recorded.
extern std::vector<std::string> headings;

// While set, InputManager::ConvertInputBindingKeysToString writes each key as its 64 bits in hexadecimal, joined by
// " & ", so that tests see exactly which keys a capture bound (keyboard keys have no names in this program).
extern bool spell_binding_keys;

// While set, InputManager::EnumerateDevices gives these.
extern std::optional<std::vector<std::pair<std::string, std::string>>> input_devices;

void Reset();
} // namespace UIHostSeams
