// Input binding: the binding rows, the capture of a key or chord through the input manager's hook, its popup, the
// hotkey page, automatic mapping, and the input profiles.

#define IMGUI_DEFINE_MATH_OPERATORS

#include "common/log.h"
#include "common/settings_interface.h"
#include "common/small_string.h"
#include "common/timer.h"

#include "util/imgui/imgui_fullscreen.h"
#include "util/imgui/imgui_manager.h"
#include "util/ini_settings_interface.h"
#include "util/input/input_configuration.h"
#include "util/input/input_manager.h"
#include "util/translation.h"

#include "core/system/host.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui_private.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

LOG_CHANNEL(FullscreenUI);

#define FSUI_STR(str) Host::TranslateToString("FullscreenUI", str)
#define FSUI_CSTR(str) Host::TranslateToCString("FullscreenUI", str)
#define FSUI_VSTR(str) Host::TranslateToStringView("FullscreenUI", str)

namespace FullscreenUI
{
namespace
{
// Written by the UI thread when a capture starts or times out, and by the hook, under the settings lock, when it
// commits.
struct InputBindingState
{
  InputBindingInfo::Type type = InputBindingInfo::Type::Unknown;
  std::string section;
  std::string key;
  std::string display_name;
  std::vector<InputBindingKey> new_bindings;
  std::vector<std::pair<InputBindingKey, std::pair<float, float>>> value_ranges;
  // On the UI's clock, so that the time-out follows the clock the frames run on.
  u64 start_ticks = 0;
};
} // namespace

static InputBindingState s_binding;

static constexpr float INPUT_BINDING_TIMEOUT_SECONDS = 5.0f;

static void ClearInputBindingState();
static InputInterceptHook::CallbackResult InputBindingHook(bool game_settings, InputBindingKey key, float value);
static void WrappedText(const char* text);
} // namespace FullscreenUI

void FullscreenUI::WrappedText(const char* text)
{
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
}

void FullscreenUI::ClearInputBindingState()
{
  s_binding.type = InputBindingInfo::Type::Unknown;
  s_binding.section = {};
  s_binding.key = {};
  s_binding.display_name = {};
  s_binding.new_bindings = {};
  s_binding.value_ranges = {};
}

void FullscreenUI::CancelInputBinding()
{
  if (!IsInputBindingActive())
    return;
  InputManager::RemoveHook();
  ClearInputBindingState();
}

bool FullscreenUI::IsInputBindingActive()
{
  return s_binding.type != InputBindingInfo::Type::Unknown;
}

void FullscreenUI::BeginInputBinding(SettingsInterface* bsi, InputBindingInfo::Type type, std::string_view section,
                                     std::string_view key, std::string_view display_name)
{
  // Rows are drawn under the settings lock, and the hook takes the input manager's intercept lock before the
  // settings lock: the hook is therefore set after the frame, when the settings lock is not held. A capture under
  // way is dropped; its hook is replaced by the new one.
  if (IsInputBindingActive())
    ClearInputBindingState();

  s_binding.type = type;
  s_binding.section = section;
  s_binding.key = key;
  s_binding.display_name = display_name;
  s_binding.new_bindings.clear();
  s_binding.value_ranges.clear();
  s_binding.start_ticks = ImGuiManager::GetCurrentTicks();

  const bool game_settings = IsEditingGameSettings(bsi);
  Host::RunOnCPUThread(
      [game_settings]()
      {
        if (!IsInputBindingActive())
          return;
        InputManager::SetHook([game_settings](InputBindingKey key, float value)
                              { return InputBindingHook(game_settings, key, value); });
      });
}

InputInterceptHook::CallbackResult FullscreenUI::InputBindingHook(bool game_settings, InputBindingKey key, float value)
{
  if (!IsInputBindingActive())
    return InputInterceptHook::CallbackResult::Stop;

  const auto lock = Host::GetSettingsLock();

  float first = value;
  float lowest = value;
  auto range =
      std::find_if(s_binding.value_ranges.begin(), s_binding.value_ranges.end(),
                   [key](const std::pair<InputBindingKey, std::pair<float, float>>& r) { return r.first == key; });
  if (range == s_binding.value_ranges.end())
  {
    s_binding.value_ranges.emplace_back(key, std::make_pair(value, value));
  }
  else
  {
    first = range->second.first;
    lowest = std::min(range->second.second, value);
    range->second.second = lowest;
  }

  // An axis resting high, as a trigger reporting +1 at rest, is bound as a whole axis.
  const bool full_axis = (key.subclass == InputSubclass::Axis && first > 0.5f);
  const float abs_value = std::abs(value);

  const auto found = std::find_if(s_binding.new_bindings.begin(), s_binding.new_bindings.end(),
                                  [key](const InputBindingKey& k) { return k.MaskDirection() == key.MaskDirection(); });
  if (found == s_binding.new_bindings.end())
  {
    InputBindingKey new_key = key.MaskDirection();
    if (!full_axis)
    {
      if (abs_value < 0.5f)
        return InputInterceptHook::CallbackResult::Stop;
      if (value < 0.0f)
        new_key.axis_mode = InputAxisMode::Negative;
    }
    else
    {
      if (abs_value >= 0.5f)
        return InputInterceptHook::CallbackResult::Stop;
      new_key.inverted = 1;
    }
    s_binding.new_bindings.push_back(new_key);
    return InputInterceptHook::CallbackResult::Stop;
  }

  if (!full_axis)
  {
    if (abs_value >= 0.5f)
      return InputInterceptHook::CallbackResult::Stop;
  }
  else
  {
    if (first - value > 0.25f)
      return InputInterceptHook::CallbackResult::Stop;
    if (lowest <= -0.5f)
      found->axis_mode = InputAxisMode::Full;
  }

  SettingsInterface* si = (game_settings && GetGameSettingsInterface()) ? GetGameSettingsInterface()
                                                                        : Host::Internal::GetBaseSettingsLayer();
  si->SetStringValue(s_binding.section.c_str(), s_binding.key.c_str(),
                     InputManager::ConvertInputBindingKeysToString(s_binding.type, s_binding.new_bindings.data(),
                                                                   s_binding.new_bindings.size())
                         .c_str());
  SetSettingsChanged(si);
  ClearInputBindingState();
  return InputInterceptHook::CallbackResult::RemoveAndStop;
}

void FullscreenUI::DrawInputBindingWindow()
{
  using ImGuiFullscreen::LayoutScale;

  if (!IsInputBindingActive())
    return;

  const double elapsed = Common::Timer::ConvertValueToSeconds(ImGuiManager::GetCurrentTicks() - s_binding.start_ticks);
  const double time_left = static_cast<double>(INPUT_BINDING_TIMEOUT_SECONDS) - elapsed;
  if (time_left <= 0.0)
  {
    // Left untouched: nothing is bound.
    InputManager::RemoveHook();
    ClearInputBindingState();
    return;
  }

  const std::string title = fmt::format("{} {}", "\uF11B", FSUI_VSTR("Set Input Binding"));
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowSize(ImVec2(LayoutScale(500.0f), 0.0f));
  ImGui::SetNextWindowPos(io.DisplaySize * 0.5f, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::OpenPopup(title.c_str());

  ImGui::PushFont(ImGuiFullscreen::g_large_font);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(10.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(15.0f, 10.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(20.0f, 20.0f));

  if (ImGui::BeginPopupModal(title.c_str(), nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMouseInputs |
                                 ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing))
  {
    const std::string setting =
        fmt::format(fmt::runtime(FSUI_VSTR("Setting {} binding {}.")), s_binding.section, s_binding.display_name);
    WrappedText(setting.c_str());
    WrappedText(FSUI_CSTR("Push a controller button or axis now."));
    ImGui::NewLine();
    const std::string timeout = fmt::format(fmt::runtime(FSUI_VSTR("Timing out in {:.0f} seconds...")), time_left);
    WrappedText(timeout.c_str());
    ImGui::EndPopup();
  }

  ImGui::PopStyleVar(4);
  ImGui::PopFont();
}

SmallString FullscreenUI::GetInputBindingRowValue(std::string_view stored, bool* two_lines)
{
  const size_t ands = static_cast<size_t>(std::count(stored.begin(), stored.end(), '&'));
  *two_lines = (ands >= 2);

  SmallString value(stored);
  if (*two_lines)
  {
    if (value.empty())
      value.assign(FSUI_VSTR("No Binding"));
    return value;
  }

  InputManager::PrettifyInputBinding(value);
  if (value.empty())
    value.assign(FSUI_VSTR("-"));
  return value;
}

void FullscreenUI::DrawInputBindingButton(SettingsInterface* bsi, InputBindingInfo::Type type, const char* section,
                                          const char* name, const char* display_name, const char* icon_name,
                                          bool show_type)
{
  using ImGuiFullscreen::LayoutScale;

  if (type == InputBindingInfo::Type::Pointer)
    return;

  TinyString title;
  title.format("{}/{}", section, name);

  SmallString stored;
  if (!bsi->GetStringValue(section, name, &stored))
    stored.clear();
  bool two_lines = false;
  const SmallString value = GetInputBindingRowValue(stored.view(), &two_lines);

  ImRect bb;
  bool visible, hovered;
  const bool pressed = ImGuiFullscreen::MenuButtonFrame(title.c_str(), true, two_lines ? 50.0f : 26.0f, &visible,
                                                        &hovered, &bb.Min, &bb.Max, 0, 1.0f);
  if (!visible)
    return;

  SmallString label;
  if (!show_type)
  {
    label.assign(display_name);
  }
  else if (icon_name && icon_name[0] != '\0')
  {
    label.format("{} {}", icon_name, display_name);
  }
  else
  {
    const char* icon = nullptr;
    switch (type)
    {
    case InputBindingInfo::Type::Button:
      icon = "\uF192";
      break;
    case InputBindingInfo::Type::Axis:
    case InputBindingInfo::Type::HalfAxis:
      icon = "\uF140";
      break;
    case InputBindingInfo::Type::Motor:
      icon = "\uF0F3";
      break;
    case InputBindingInfo::Type::Macro:
      icon = "\uF818";
      break;
    default:
      break;
    }
    if (icon)
      label.format("{} {}", icon, display_name);
    else
      label.assign(display_name);
  }

  ImFont* const large = ImGuiFullscreen::g_large_font;
  ImFont* const medium = ImGuiFullscreen::g_medium_font;
  const float mid = bb.Min.y + large->FontSize + LayoutScale(4.0f);
  if (!two_lines)
  {
    const float value_width = large->CalcTextSizeA(large->FontSize, FLT_MAX, 0.0f, value.c_str(), value.end()).x;
    const ImRect label_bb(bb.Min, ImVec2(bb.Max.x - value_width, mid));
    ImGui::PushFont(large);
    ImGui::RenderTextClipped(label_bb.Min, label_bb.Max, label.c_str(), label.end(), nullptr, ImVec2(0.0f, 0.0f),
                             &label_bb);
    ImGui::RenderTextClipped(bb.Min, bb.Max, value.c_str(), value.end(), nullptr, ImVec2(1.0f, 0.5f), &bb);
    ImGui::PopFont();
  }
  else
  {
    const ImRect label_bb(bb.Min, ImVec2(bb.Max.x, mid));
    const ImRect value_bb(ImVec2(bb.Min.x, mid), bb.Max);
    ImGui::PushFont(large);
    ImGui::RenderTextClipped(label_bb.Min, label_bb.Max, label.c_str(), label.end(), nullptr, ImVec2(0.0f, 0.0f),
                             &label_bb);
    ImGui::PopFont();
    ImGui::PushFont(medium);
    ImGui::RenderTextClipped(value_bb.Min, value_bb.Max, value.c_str(), value.end(), nullptr, ImVec2(0.0f, 0.0f),
                             &value_bb);
    ImGui::PopFont();
  }

  if (pressed)
  {
    BeginInputBinding(bsi, type, section, name, display_name);
  }
  else if (ImGui::IsItemClicked(ImGuiMouseButton_Right) ||
           (ImGui::IsItemFocused() && ImGui::IsKeyPressed(ImGuiKey_GamepadFaceUp, false)))
  {
    // Only the row the user is on: the focused one for the pad.
    bsi->DeleteValue(section, name);
    SetSettingsChanged(bsi);
  }
}

void FullscreenUI::DrawHotkeySettingsPage()
{
  SettingsInterface* bsi = GetEditingSettingsInterface();

  ImGuiFullscreen::BeginMenuButtons();
  const HotkeyInfo* last = nullptr;
  for (const HotkeyInfo* hotkey : GetHotkeyListCache())
  {
    if (!last || std::strcmp(hotkey->category, last->category) != 0)
      ImGuiFullscreen::MenuHeading(Host::TranslateToCString("Hotkeys", hotkey->category));
    DrawInputBindingButton(bsi, InputBindingInfo::Type::Button, "Hotkeys", hotkey->name,
                           Host::TranslateToCString("Hotkeys", hotkey->display_name), nullptr, false);
    last = hotkey;
  }
  ImGuiFullscreen::EndMenuButtons();
}

void FullscreenUI::StartAutomaticBinding(u32 port)
{
  std::vector<std::pair<std::string, std::string>> devices = InputManager::EnumerateDevices();
  if (devices.empty())
  {
    ImGuiFullscreen::ShowToast(std::string(), FSUI_STR("Automatic mapping failed, no devices are available."), 10.0f);
    return;
  }

  std::vector<std::string> names;
  ImGuiFullscreen::ChoiceDialogOptions options;
  names.reserve(devices.size());
  options.reserve(devices.size());
  for (auto& [identifier, display_name] : devices)
  {
    names.push_back(std::move(identifier));
    options.emplace_back(std::move(display_name), false);
  }

  ImGuiFullscreen::OpenChoiceDialog(
      FSUI_VSTR("Select Device"), false, std::move(options),
      [port, names = std::move(names)](s32 index, const std::string&, bool)
      {
        if (index < 0 || static_cast<size_t>(index) >= names.size())
          return;

        // Closing the dialog destroys this callback.
        const std::string name = names[static_cast<size_t>(index)];
        const auto lock = Host::GetSettingsLock();
        SettingsInterface* bsi = GetEditingSettingsInterface();
        const GenericInputBindingMapping mapping = InputManager::GetGenericBindingMapping(name);
        const bool result = InputManager::MapController(*bsi, port, mapping);
        SetSettingsChanged(bsi);
        ImGuiFullscreen::ShowToast(std::string(),
                                   fmt::format(fmt::runtime(result ? FSUI_VSTR("Automatic mapping completed for {}.")
                                                                   : FSUI_VSTR("Automatic mapping failed for {}.")),
                                               name),
                                   10.0f);
        ImGuiFullscreen::CloseChoiceDialog();
      });
}

void FullscreenUI::DoLoadInputProfile()
{
  std::vector<std::string> profiles = InputManager::GetInputProfileNames();
  if (profiles.empty())
  {
    ImGuiFullscreen::ShowToast(std::string(), FSUI_STR("No input profiles available."), 10.0f);
    return;
  }

  ImGuiFullscreen::ChoiceDialogOptions options;
  options.reserve(profiles.size());
  for (std::string& name : profiles)
    options.emplace_back(std::move(name), false);

  ImGuiFullscreen::OpenChoiceDialog(
      fmt::format("{} {}", "\uF07C", FSUI_VSTR("Load Profile")), false, std::move(options),
      [](s32 index, const std::string& title, bool)
      {
        if (index < 0)
          return;

        const std::string name = title;
        INISettingsInterface profile(System::GetInputProfilePath(name));
        if (!profile.Load())
        {
          ImGuiFullscreen::ShowToast(std::string(), fmt::format(fmt::runtime(FSUI_VSTR("Failed to load '{}'.")), name),
                                     10.0f);
          ImGuiFullscreen::CloseChoiceDialog();
          return;
        }

        {
          const auto lock = Host::GetSettingsLock();
          SettingsInterface* bsi = GetEditingSettingsInterface();
          InputManager::CopyConfiguration(bsi, profile, true, true, IsEditingGameSettings(bsi));
          SetSettingsChanged(bsi);
        }
        ImGuiFullscreen::ShowToast(std::string(),
                                   fmt::format(fmt::runtime(FSUI_VSTR("Input profile '{}' loaded.")), name), 10.0f);
        ImGuiFullscreen::CloseChoiceDialog();
      });
}

void FullscreenUI::DoSaveInputProfile(const std::string& name)
{
  // Not loaded: the file is written afresh, so keys that are not copied again go.
  INISettingsInterface profile(System::GetInputProfilePath(name));
  {
    const auto lock = Host::GetSettingsLock();
    SettingsInterface* bsi = GetEditingSettingsInterface();
    InputManager::CopyConfiguration(&profile, *bsi, true, true, IsEditingGameSettings(bsi));
  }

  if (profile.Save())
  {
    ImGuiFullscreen::ShowToast(std::string(), fmt::format(fmt::runtime(FSUI_VSTR("Input profile '{}' saved.")), name),
                               10.0f);
  }
  else
  {
    ImGuiFullscreen::ShowToast(std::string(),
                               fmt::format(fmt::runtime(FSUI_VSTR("Failed to save input profile '{}'.")), name), 10.0f);
  }
}

void FullscreenUI::DoSaveNewInputProfile()
{
  ImGuiFullscreen::OpenInputStringDialog(fmt::format("{} {}", "\uF0C7", FSUI_VSTR("Save Profile")),
                                         FSUI_STR("Enter the name of the input profile you wish to create."),
                                         std::string(), fmt::format("{} {}", "\uF65E", FSUI_VSTR("Create")),
                                         [](std::string title)
                                         {
                                           if (!title.empty())
                                             DoSaveInputProfile(title);
                                         });
}

void FullscreenUI::DoSaveInputProfile()
{
  std::vector<std::string> profiles = InputManager::GetInputProfileNames();
  if (profiles.empty())
  {
    DoSaveNewInputProfile();
    return;
  }

  ImGuiFullscreen::ChoiceDialogOptions options;
  options.reserve(profiles.size() + 1);
  options.emplace_back(FSUI_STR("Create New..."), false);
  for (std::string& name : profiles)
    options.emplace_back(std::move(name), false);

  ImGuiFullscreen::OpenChoiceDialog(fmt::format("{} {}", "\uF0C7", FSUI_VSTR("Save Profile")), false,
                                    std::move(options),
                                    [](s32 index, const std::string& title, bool)
                                    {
                                      if (index < 0)
                                        return;

                                      if (index == 0)
                                      {
                                        ImGuiFullscreen::CloseChoiceDialog();
                                        DoSaveNewInputProfile();
                                        return;
                                      }

                                      const std::string name = title;
                                      DoSaveInputProfile(name);
                                      ImGuiFullscreen::CloseChoiceDialog();
                                    });
}
