// Input binding: the binding rows, the capture of a key or chord through the input manager's hook, its popup, the
// hotkey page, automatic mapping, and the input profiles.

#define IMGUI_DEFINE_MATH_OPERATORS

#include "common/log.h"
#include "common/settings_interface.h"
#include "common/small_string.h"
#include "common/string_util.h"
#include "common/timer.h"

#include "util/imgui/imgui_fullscreen.h"
#include "util/imgui/imgui_manager.h"
#include "util/ini_settings_interface.h"
#include "util/input/input_configuration.h"
#include "util/input/input_manager.h"
#include "util/translation.h"

#include "core/input/controller.h"
#include "core/system/host.h"
#include "core/system/setting_info.h"
#include "core/system/settings.h"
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

// Draws the controller and hotkey rows and turns live input into stored binding strings. Pressing
// a row fills one shared capture state and queues a hook on the CPU thread. The hook gathers keys
// until one is let go, writes them to the settings and clears the state, while a popup counts down
// and drops a capture that takes too long. Rows read their values from the settings interface as
// they are drawn. Dialog callbacks run later, so those that touch the settings take the settings
// lock and look the interface up again. Input profiles are separate INI files that the
// configuration is copied to and from.
LOG_CHANNEL(FullscreenUI);

// The three forms differ in what they return: an owned string for text that is handed over to a
// toast or dialog, a C string for widgets that take one during the call, and a view for use as a
// format string or argument.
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
  // Unknown doubles as the mark that no capture is running, so a real capture must have another
  // type.
  InputBindingInfo::Type type = InputBindingInfo::Type::Unknown;
  // Section and key say where the result is written; the display name is only for the popup.
  std::string section;
  std::string key;
  std::string display_name;
  // The keys of the chord in the order they passed the threshold. Each is stored with its
  // direction masked off, and its axis mode or inversion is then set from the values seen.
  std::vector<InputBindingKey> new_bindings;
  // For each key, the first value reported and the lowest one since. The first tells where an axis
  // rests, the lowest how far it travelled.
  std::vector<std::pair<InputBindingKey, std::pair<float, float>>> value_ranges;
  // On the UI's clock, so that the time-out follows the clock the frames run on.
  u64 start_ticks = 0;
};
} // namespace

// There is a single state, so one capture runs at a time and starting another drops the first.
static InputBindingState s_binding;

// Measured from the start of the capture. Pressing a key does not extend it, so a chord still held
// when the time is up is dropped as well.
static constexpr float INPUT_BINDING_TIMEOUT_SECONDS = 5.0f;

static void ClearInputBindingState();
static InputInterceptHook::CallbackResult InputBindingHook(bool game_settings, InputBindingKey key, float value);
static void WrappedText(const char* text);
} // namespace FullscreenUI

// A wrap position of 0 wraps at the edge of the window's content area. The text is passed
// unformatted, so a percent sign in a translation or a binding name is shown as it is.
void FullscreenUI::WrappedText(const char* text)
{
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
}

// Setting the type to Unknown is what ends the capture for the hook and the popup. The start time
// may stay, since the next capture sets it before it is used.
void FullscreenUI::ClearInputBindingState()
{
  s_binding.type = InputBindingInfo::Type::Unknown;
  s_binding.section = {};
  s_binding.key = {};
  s_binding.display_name = {};
  s_binding.new_bindings = {};
  s_binding.value_ranges = {};
}

// Ends a capture without writing anything, so the stored binding stays as it was. With no capture
// running it returns early and leaves the input manager's hook alone.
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

// Records what is to be bound and has the hook installed later on the CPU thread. The names are
// copied into the state because callers pass views of strings that live only while the row is
// drawn, such as the macro keys built by the controller page.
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

  // Only this flag travels to the hook, not the interface pointer. The hook looks the interface up
  // again when it commits, which may be many frames later.
  const bool game_settings = IsEditingGameSettings(bsi);
  Host::RunOnCPUThread(
      [game_settings]()
      {
        // The capture can be cancelled or time out before this task runs. A hook installed after
        // that would have no capture left to complete and remove it.
        if (!IsInputBindingActive())
          return;
        InputManager::SetHook([game_settings](InputBindingKey key, float value)
                              { return InputBindingHook(game_settings, key, value); });
      });
}

// Called for each input event during a capture. A key joins the chord when it passes a threshold,
// and the whole chord is written as soon as one of its keys returns towards rest. For example,
// pressing A (1.0) and then B (1.0) adds both, and releasing either one (0.0) stores the pair.
// Until then it answers Stop and stays installed.
InputInterceptHook::CallbackResult FullscreenUI::InputBindingHook(bool game_settings, InputBindingKey key, float value)
{
  if (!IsInputBindingActive())
    return InputInterceptHook::CallbackResult::Stop;

  const auto lock = Host::GetSettingsLock();

  // On a key's first event its value is both the first and the lowest. Later events keep the first
  // and can only bring the lowest down.
  float first = value;
  float lowest = value;
  auto range =
      std::find_if(s_binding.value_ranges.begin(), s_binding.value_ranges.end(),
                   [key](const std::pair<InputBindingKey, std::pair<float, float>>& r) { return r.first == key; });
  if (range == s_binding.value_ranges.end())
  {
    // The value is recorded before any threshold is tested, so even an event that adds no key
    // counts towards the resting position and the travel.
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
  // The thresholds for adding a key compare the size of the value, so a stick pushed to -0.7
  // counts as much as one pushed to 0.7.
  const float abs_value = std::abs(value);

  // Both sides are compared with the direction masked, so moving the same axis the other way finds
  // the existing entry instead of adding a second one to the chord.
  const auto found = std::find_if(s_binding.new_bindings.begin(), s_binding.new_bindings.end(),
                                  [key](const InputBindingKey& k) { return k.MaskDirection() == key.MaskDirection(); });
  if (found == s_binding.new_bindings.end())
  {
    InputBindingKey new_key = key.MaskDirection();
    if (!full_axis)
    {
      // Small movements are ignored so that a drifting stick is not bound: 0.1 adds nothing, 0.5
      // and above does. Buttons take this path too, reporting 1.0 when pressed.
      if (abs_value < 0.5f)
        return InputInterceptHook::CallbackResult::Stop;
      // The direction was masked off above, so a negative push has to be marked again: -0.7 gives
      // the negative half of the axis, while 0.7 leaves the mode as it came out of the masking.
      if (value < 0.0f)
        new_key.axis_mode = InputAxisMode::Negative;
    }
    else
    {
      // For an axis resting high the test is reversed, since a large value means it has not been
      // moved yet. A trigger that starts at 1.0 is added once it reports, say, 0.4.
      if (abs_value >= 0.5f)
        return InputInterceptHook::CallbackResult::Stop;
      // Pressing such an axis lowers its value, so it is stored as inverted.
      new_key.inverted = 1;
    }
    // Adding a key never commits, even for a single press. The chord stays open so that more keys
    // can join before the first release.
    s_binding.new_bindings.push_back(new_key);
    return InputInterceptHook::CallbackResult::Stop;
  }

  // From here on the key is already in the chord, and the question is whether this event is its
  // release. For a button or a half axis, that is a size below 0.5.
  if (!full_axis)
  {
    if (abs_value >= 0.5f)
      return InputInterceptHook::CallbackResult::Stop;
  }
  else
  {
    // An axis resting high counts as released once it is back within 0.25 of its first value. With
    // a first value of 1.0, a reading of 0.6 keeps the capture open and 0.8 ends it.
    if (first - value > 0.25f)
      return InputInterceptHook::CallbackResult::Stop;
    // The lowest value tells how far the axis went. A trigger that ran from 1.0 down to -1.0 is
    // bound as a full axis; one that only got down to 0.0 keeps the mode it was added with.
    if (lowest <= -0.5f)
      found->axis_mode = InputAxisMode::Full;
  }

  // Resolved at commit time. When the flag is set but no game layer exists by now, the base layer
  // is written.
  SettingsInterface* si = (game_settings && GetGameSettingsInterface()) ? GetGameSettingsInterface()
                                                                        : Host::Internal::GetBaseSettingsLayer();
  // The whole chord goes into one string, which replaces whatever binding the key had before.
  si->SetStringValue(s_binding.section.c_str(), s_binding.key.c_str(),
                     InputManager::ConvertInputBindingKeysToString(s_binding.type, s_binding.new_bindings.data(),
                                                                   s_binding.new_bindings.size())
                         .c_str());
  SetSettingsChanged(si);
  // Must come after the write above, which still reads the section, key and chord from the state.
  // It also makes the popup stop drawing.
  ClearInputBindingState();
  // The hook is taken out through its return value, as it is running inside the input manager's
  // own dispatch at this point.
  return InputInterceptHook::CallbackResult::RemoveAndStop;
}

// Runs the countdown and shows the prompt for as long as a capture is active. It reads the shared
// state and never adds keys itself; besides the hook's commit and an explicit cancel, the time-out
// here is what ends a capture.
void FullscreenUI::DrawInputBindingWindow()
{
  using ImGuiFullscreen::LayoutScale;

  if (!IsInputBindingActive())
    return;

  // Tick values are subtracted first and then converted. With 1.6 seconds gone, 3.4 are left and
  // the popup shows 3, since the format rounds to whole seconds.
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
  // Requested on every frame of the capture, so the popup needs no separate opening step when the
  // row is pressed.
  ImGui::OpenPopup(title.c_str());

  ImGui::PushFont(ImGuiFullscreen::g_large_font);
  // Rounding and padding are read when the window begins, so they are pushed before the popup and
  // not inside it.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(10.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(15.0f, 10.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(20.0f, 20.0f));

  if (ImGui::BeginPopupModal(title.c_str(), nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMouseInputs |
                                 ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing))
  {
    // The format string is a translation known only at run time, so it cannot be checked at
    // compile time and has to be wrapped. Its placeholders must match the arguments in every
    // language.
    const std::string setting =
        fmt::format(fmt::runtime(FSUI_VSTR("Setting {} binding {}.")), s_binding.section, s_binding.display_name);
    WrappedText(setting.c_str());
    WrappedText(FSUI_CSTR("Push a controller button or axis now."));
    ImGui::NewLine();
    const std::string timeout = fmt::format(fmt::runtime(FSUI_VSTR("Timing out in {:.0f} seconds...")), time_left);
    WrappedText(timeout.c_str());
    ImGui::EndPopup();
  }

  // Outside the condition, because the four style values and the font are pushed whether or not
  // the popup begins.
  ImGui::PopStyleVar(4);
  ImGui::PopFont();
}

// Turns a stored binding into the text of its row and decides the row's height. Keys are joined by
// '&', so two of them mean three keys or more: "A & B" stays on one line, "A & B & C" takes two.
SmallString FullscreenUI::GetInputBindingRowValue(std::string_view stored, bool* two_lines)
{
  const size_t ands = static_cast<size_t>(std::count(stored.begin(), stored.end(), '&'));
  *two_lines = (ands >= 2);

  SmallString value(stored);
  if (*two_lines)
  {
    // Long chords are returned as stored, without the prettifying step that shorter ones go
    // through below.
    if (value.empty())
      value.assign(FSUI_VSTR("No Binding"));
    return value;
  }

  // Works on the string in place. An empty result, as for an unbound row, is replaced by a dash so
  // that the row still shows a value.
  InputManager::PrettifyInputBinding(value);
  if (value.empty())
    value.assign(FSUI_VSTR("-"));
  return value;
}

// Draws one binding row and handles its input: activating it starts a capture, while a right click
// or the pad's top face button clears the binding. The current value is read from the interface
// each time, so a committed capture shows up without any notification.
void FullscreenUI::DrawInputBindingButton(SettingsInterface* bsi, InputBindingInfo::Type type, const char* section,
                                          const char* name, const char* display_name, const char* icon_name,
                                          bool show_type)
{
  using ImGuiFullscreen::LayoutScale;

  // Pointer bindings get no row here, so they cannot be captured or cleared through it.
  if (type == InputBindingInfo::Type::Pointer)
    return;

  TinyString title;
  // Serves as the row's identifier and is not the text shown. Section and name together keep rows
  // apart when several controllers have a binding of the same name, as in "Pad1/Macro1" and
  // "Pad2/Macro1".
  title.format("{}/{}", section, name);

  SmallString stored;
  if (!bsi->GetStringValue(section, name, &stored))
    stored.clear();
  bool two_lines = false;
  // Needed before the frame is laid out, because the number of lines sets the row height: 26 for
  // one, 50 for two.
  const SmallString value = GetInputBindingRowValue(stored.view(), &two_lines);

  ImRect bb;
  bool visible, hovered;
  const bool pressed = ImGuiFullscreen::MenuButtonFrame(title.c_str(), true, two_lines ? 50.0f : 26.0f, &visible,
                                                        &hovered, &bb.Min, &bb.Max, 0, 1.0f);
  // A row that is not visible skips its text as well as its input handling.
  if (!visible)
    return;

  SmallString label;
  if (!show_type)
  {
    label.assign(display_name);
  }
  else if (icon_name && icon_name[0] != '\0')
  {
    // The binding's own icon wins over the generic one chosen by type below.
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
  // The lower edge of the label line: the row's top plus the large font's height and a gap of 4
  // layout units. With two lines, the value starts here.
  const float mid = bb.Min.y + large->FontSize + LayoutScale(4.0f);
  if (!two_lines)
  {
    // The label's area ends where the value begins, so a long label is clipped instead of running
    // into the value.
    const float value_width = large->CalcTextSizeA(large->FontSize, FLT_MAX, 0.0f, value.c_str(), value.end()).x;
    const ImRect label_bb(bb.Min, ImVec2(bb.Max.x - value_width, mid));
    ImGui::PushFont(large);
    ImGui::RenderTextClipped(label_bb.Min, label_bb.Max, label.c_str(), label.end(), nullptr, ImVec2(0.0f, 0.0f),
                             &label_bb);
    // The alignment of 1.0 and 0.5 puts the value at the right edge, centred over the height of
    // the row.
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
    // The medium font leaves more room for a long chord, which has the full row width to itself.
    ImGui::PushFont(medium);
    ImGui::RenderTextClipped(value_bb.Min, value_bb.Max, value.c_str(), value.end(), nullptr, ImVec2(0.0f, 0.0f),
                             &value_bb);
    ImGui::PopFont();
  }

  if (pressed)
  {
    // The text above is drawn directly and not submitted as widgets, so the item queries in the
    // next branch still refer to the row.
    BeginInputBinding(bsi, type, section, name, display_name);
  }
  else if (ImGui::IsItemClicked(ImGuiMouseButton_Right) ||
           (ImGui::IsItemFocused() && ImGui::IsKeyPressed(ImGuiKey_GamepadFaceUp, false)))
  {
    // Only the row the user is on: the focused one for the pad.
    bsi->DeleteValue(section, name);
    // Deleting a value has to be reported like a write, otherwise the change is not picked up.
    SetSettingsChanged(bsi);
  }
}

// Lists every hotkey as a plain button binding in the "Hotkeys" section, with a heading at each
// change of category.
void FullscreenUI::DrawHotkeySettingsPage()
{
  SettingsInterface* bsi = GetEditingSettingsInterface();

  ImGuiFullscreen::BeginMenuButtons();
  const HotkeyInfo* last = nullptr;
  for (const HotkeyInfo* hotkey : GetHotkeyListCache())
  {
    // Compares with the previous entry only, so the list must be grouped by category; a category
    // that came up again later would get a second heading. The test for a null entry covers the
    // first row.
    if (!last || std::strcmp(hotkey->category, last->category) != 0)
      ImGuiFullscreen::MenuHeading(Host::TranslateToCString("Hotkeys", hotkey->category));
    DrawInputBindingButton(bsi, InputBindingInfo::Type::Button, "Hotkeys", hotkey->name,
                           Host::TranslateToCString("Hotkeys", hotkey->display_name), nullptr, false);
    last = hotkey;
  }
  ImGuiFullscreen::EndMenuButtons();
}

// Offers the connected devices in a dialog and maps the chosen one to a pad. The argument is the
// pad index used by the controller page, which also counts multitap slots.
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
    // The identifiers are kept in the same order as the options. The dialog shows display names,
    // and the chosen index leads back to the identifier that the input manager needs.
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
        // The dialog can be answered long after the page was drawn, so the lock is taken and the
        // edited interface fetched here rather than captured.
        const auto lock = Host::GetSettingsLock();
        SettingsInterface* bsi = GetEditingSettingsInterface();
        const GenericInputBindingMapping mapping = InputManager::GetGenericBindingMapping(name);
        const bool result = InputManager::MapController(*bsi, port, mapping);
        // Reported even when the mapping failed; the result only selects the message.
        SetSettingsChanged(bsi);
        ImGuiFullscreen::ShowToast(std::string(),
                                   fmt::format(fmt::runtime(result ? FSUI_VSTR("Automatic mapping completed for {}.")
                                                                   : FSUI_VSTR("Automatic mapping failed for {}.")),
                                               name),
                                   10.0f);
        ImGuiFullscreen::CloseChoiceDialog();
      });
}

// Replaces the edited controller configuration with that of a chosen profile. A profile that
// cannot be read leaves the settings untouched.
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

        // Copied because the title belongs to the dialog, which is closed while the name may still
        // be needed.
        const std::string name = title;
        INISettingsInterface profile(System::GetInputProfilePath(name));
        // The file is read before the settings lock is taken, so disk access does not hold up
        // other users of the settings.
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
          // The destination comes first: here the profile is copied into the settings, while
          // saving passes the two the other way round.
          InputManager::CopyConfiguration(bsi, profile, true, true, IsEditingGameSettings(bsi));
          SetSettingsChanged(bsi);
        }
        ImGuiFullscreen::ShowToast(std::string(),
                                   fmt::format(fmt::runtime(FSUI_VSTR("Input profile '{}' loaded.")), name), 10.0f);
        ImGuiFullscreen::CloseChoiceDialog();
      });
}

// Writes the edited configuration to the named profile. The copy is made under the settings lock,
// which is released again before the file goes to disk.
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

// Asks for a name and saves under it. An empty name is ignored, so confirming a blank field saves
// nothing.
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

// Entry point of the save button. With no profiles yet it goes straight to asking for a name;
// otherwise it lists them with an entry for a new one on top.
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
  // Takes index 0, so the existing profiles start at 1. The callback relies on this position and
  // not on the text, which is translated.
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
                                        // The choice dialog is closed before the name prompt
                                        // opens, so that the two do not overlap.
                                        ImGuiFullscreen::CloseChoiceDialog();
                                        DoSaveNewInputProfile();
                                        return;
                                      }

                                      const std::string name = title;
                                      DoSaveInputProfile(name);
                                      ImGuiFullscreen::CloseChoiceDialog();
                                    });
}

// Returns the default when the key is missing or cannot be read. The local is deliberately left
// unset, as it is only looked at after a successful read.
static bool ReadBool(const SettingsInterface* si, const char* section, const char* key, bool default_value)
{
  bool value;
  return si->GetBoolValue(section, key, &value) ? value : default_value;
}

static s32 ReadInt(const SettingsInterface* si, const char* section, const char* key, s32 default_value)
{
  s32 value;
  return si->GetIntValue(section, key, &value) ? value : default_value;
}

// The reverse of SplitMacroBinds: "Cross" and "Circle" become "Cross & Circle". An empty list
// gives an empty string, which ToggleMacroBind avoids storing by deleting the key.
static std::string JoinBinds(const std::vector<std::string>& binds)
{
  std::string ret;
  for (const std::string& bind : binds)
  {
    if (!ret.empty())
      ret += " & ";
    ret += bind;
  }
  return ret;
}

// Copies the base layer's controller configuration over the edited interface. It is meant for a
// game's own settings, and both calls on the controller page sit in the branch for those.
void FullscreenUI::CopyGlobalControllerSettingsToGame()
{
  SettingsInterface* bsi = GetEditingSettingsInterface();
  InputManager::CopyConfiguration(bsi, *Host::Internal::GetBaseSettingsLayer(), true, true, false);
  SetSettingsChanged(bsi);
  ImGuiFullscreen::ShowToast(std::string(),
                             FSUI_STR("Per-game controller configuration initialized with global settings."), 10.0f);
}

// Splits a stored macro list into binding names. Blanks around the names and empty parts are
// dropped, so "Cross &  & Circle" gives two entries. The parts are views of the argument, and the
// result holds copies that may outlive it.
std::vector<std::string> FullscreenUI::SplitMacroBinds(std::string_view binds)
{
  std::vector<std::string> ret;
  for (std::string_view part : StringUtil::SplitString(binds, '&', true))
  {
    part = StringUtil::StripWhitespace(part);
    if (!part.empty())
      ret.emplace_back(part);
  }
  return ret;
}

// Adds one binding to a macro's list or takes it out, by reading, changing and writing back the
// stored string. Asking for the state it already has changes nothing in the list, so repeated
// calls add no duplicates. It is called from a dialog callback and therefore takes the settings
// lock itself.
void FullscreenUI::ToggleMacroBind(bool game_settings, const std::string& section, u32 macro,
                                   const std::string& row_name, bool checked)
{
  if (row_name.empty())
    return;

  const auto lock = Host::GetSettingsLock();
  SettingsInterface* si = (game_settings && GetGameSettingsInterface()) ? GetGameSettingsInterface()
                                                                        : Host::Internal::GetBaseSettingsLayer();
  const std::string key = fmt::format("Macro{}Binds", macro);
  std::string current;
  if (!si->GetStringValue(section.c_str(), key.c_str(), &current))
    current.clear();
  // The stored list is read again here instead of using the one from when the dialog opened, so
  // several boxes ticked in a row build on each other.
  std::vector<std::string> binds = SplitMacroBinds(current);
  const auto it = std::find(binds.begin(), binds.end(), row_name);
  if (checked && it == binds.end())
    binds.push_back(row_name);
  else if (!checked && it != binds.end())
    binds.erase(it);

  // A macro without bindings has no key at all, which reads back as an empty list.
  if (binds.empty())
    si->DeleteValue(section.c_str(), key.c_str());
  else
    si->SetStringValue(section.c_str(), key.c_str(), JoinBinds(binds).c_str());
  SetSettingsChanged(si);
}

// Draws the whole controller page: options for the game or global configuration, input sources,
// multitap, and then for each pad its type, bindings, macros and settings. Values are read afresh
// as each row is drawn and written back at once, so little is kept between frames. Whatever a
// dialog needs later is captured by value.
void FullscreenUI::DrawControllerSettingsPage()
{
  SettingsInterface* bsi = GetEditingSettingsInterface();
  const bool game_settings = IsEditingGameSettings(bsi);
  // Returns a temporary string. Passing its c_str() straight to a widget is fine, as it lives
  // until the end of that call, but the pointer must not be kept.
  const auto label = [](const char* icon, const char* text)
  { return fmt::format("{} {}", icon, Host::TranslateToStringView("FullscreenUI", text)); };

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Configuration"));

  if (game_settings)
  {
    bool use_game = ReadBool(bsi, "Pad", "UseGameSettingsForController", false);
    if (ImGuiFullscreen::ToggleButton(label("\uF013", "Per-Game Configuration").c_str(),
                                      FSUI_CSTR("Uses game-specific settings for controllers for this game."),
                                      &use_game))
    {
      bsi->SetBoolValue("Pad", "UseGameSettingsForController", use_game);
      SetSettingsChanged(bsi);
      // The global settings are copied only the first time a game gets its own configuration.
      // Turning the option off and on again later keeps what was set up for the game.
      if (use_game && !ReadBool(bsi, "Pad", "GameSettingsInitialized", false))
      {
        bsi->SetBoolValue("Pad", "GameSettingsInitialized", true);
        CopyGlobalControllerSettingsToGame();
      }
    }
    // Read again because the toggle may just have changed it. With the option off, nothing further
    // on the page applies to this game and it ends here.
    if (!ReadBool(bsi, "Pad", "UseGameSettingsForController", false))
      return;

    if (ImGuiFullscreen::MenuButton(label("\uF0C5", "Copy Global Settings").c_str(),
                                    FSUI_CSTR("Copies the global controller configuration to this game.")))
    {
      CopyGlobalControllerSettingsToGame();
    }
  }
  else if (ImGuiFullscreen::MenuButton(label("\uF794", "Reset Settings").c_str(),
                                       FSUI_CSTR("Resets all configuration to defaults (including bindings).")))
  {
    // Bindings are part of what is reset, and there is no confirmation step here.
    Settings::SetDefaultControllerConfig(*bsi);
    SetSettingsChanged(bsi);
    ImGuiFullscreen::ShowToast(std::string(), FSUI_STR("Controller settings reset to default."), 10.0f);
  }

  if (ImGuiFullscreen::MenuButton(label("\uF07C", "Load Profile").c_str(),
                                  FSUI_CSTR("Replaces these settings with a previously saved input profile.")))
  {
    DoLoadInputProfile();
  }
  if (ImGuiFullscreen::MenuButton(label("\uF0C7", "Save Profile").c_str(),
                                  FSUI_CSTR("Stores the current settings to an input profile.")))
  {
    DoSaveInputProfile();
  }

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Input Sources"));
  // Title and help arrive untranslated and are translated inside, while the key is used as it is
  // in the "InputSources" section.
  const auto source_toggle = [bsi, &label](const char* icon, const char* title, const char* help, const char* key,
                                           bool default_value, bool enabled)
  {
    bool value = ReadBool(bsi, "InputSources", key, default_value);
    if (ImGuiFullscreen::ToggleButton(label(icon, title).c_str(), Host::TranslateToCString("FullscreenUI", help),
                                      &value, enabled))
    {
      bsi->SetBoolValue("InputSources", key, value);
      SetSettingsChanged(bsi);
    }
  };
  const auto reads_true = [bsi](const char* key) { return ReadBool(bsi, "InputSources", key, true); };
  source_toggle("\uF013", "Enable SDL Input Source", "The SDL input source supports most controllers.", "SDL", true,
                true);
  source_toggle("\uF1EB", "SDL DualShock 4 / DualSense Enhanced Mode",
                "Provides vibration and LED control support over Bluetooth.", "SDLControllerEnhancedMode", false,
                reads_true("SDL"));
  source_toggle("\uF0EB", "SDL DualSense Player LED", "Enable/Disable the Player LED on DualSense controllers.",
                "SDLPS5PlayerLED", false, reads_true("SDLControllerEnhancedMode"));
  source_toggle("\uF0EB", "Dim Light in Digital Mode",
                "Dims a controller's light while the DualShock it plays as is in digital mode.", "SDLAnalogModeLED",
                true, reads_true("SDL"));

  if (!game_settings)
  {
    // The value is compared before and after drawing the toggle, so the reload is queued only in
    // the frame it changes. The default must be the same in all three places, or a missing key
    // could look like a change.
    const bool before = ReadBool(bsi, "ControllerPorts", "AutomaticControllerSetup", true);
    DrawToggleSetting(bsi, label("\uF11B", "Automatic Controller Setup").c_str(),
                      FSUI_CSTR("When a game needs a light gun or analog sticks and port 1 has a controller it can't "
                                "use, port 1 is set up for that game while it runs. Your controller settings are not "
                                "changed."),
                      "ControllerPorts", "AutomaticControllerSetup", true);
    // The reload runs after the frame, when the settings lock the page holds is released.
    if (ReadBool(bsi, "ControllerPorts", "AutomaticControllerSetup", true) != before && System::IsValid())
      Host::RunOnCPUThread([]() { System::ReloadGameSettings(false); });
  }

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Multitap"));
  DrawEnumSetting(bsi, label("\uF0FE", "Multitap Mode").c_str(),
                  FSUI_CSTR("Enables an additional three controller slots on each port. Not supported in all games."),
                  "ControllerPorts", "MultitapMode", MultitapMode::Disabled, &Settings::ParseMultitapModeName,
                  &Settings::GetMultitapModeName, &Settings::GetMultitapModeDisplayName, MultitapMode::Count);

  MultitapMode mode = g_settings.multitap_mode;
  if (game_settings)
  {
    std::string name;
    // A missing key, or a name that does not parse, leaves the mode taken from the active
    // settings.
    if (bsi->GetStringValue("ControllerPorts", "MultitapMode", &name))
      mode = Settings::ParseMultitapModeName(name.c_str()).value_or(mode);
  }
  // Indexed by the zero-based port, so the setting for both ports makes both entries true.
  const bool port_multitap[2] = {mode == MultitapMode::Port1Only || mode == MultitapMode::BothPorts,
                                 mode == MultitapMode::Port2Only || mode == MultitapMode::BothPorts};

  // Not in numeric order, so that the extra slots of a port are listed right after its first pad:
  // 2, 3 and 4 follow pad 0, and 5, 6 and 7 follow pad 1.
  static constexpr u32 pad_order[NUM_CONTROLLER_AND_CARD_PORTS] = {0, 2, 3, 4, 1, 5, 6, 7};
  static constexpr const char* slot_names = "ABCD";
  for (const u32 pad : pad_order)
  {
    const auto [port, slot] = Controller::ConvertPadToPortAndSlot(pad);
    // Extra slots are shown only when their port has a multitap, so the page does not offer pads
    // that cannot be plugged in.
    if (Controller::PortAndSlotIsMultitap(port, slot) && !port_multitap[port])
      continue;

    // Numbered by pad and not by port and slot: pad 2 is stored in "Pad3", whatever the heading
    // above it says.
    const std::string section = fmt::format("Pad{}", pad + 1);
    // With a multitap on the port, the heading names the slot as well: port 0 and slot 1 give
    // "Controller Port 1B". Without one it is just "Controller Port 1". It captures by reference
    // and is used only within this pass of the loop.
    const auto port_heading = [&](const char* icon, const char* with_slot, const char* without_slot)
    {
      const std::string text =
          port_multitap[port]
              ? fmt::format(fmt::runtime(Host::TranslateToStringView("FullscreenUI", with_slot)), port + 1,
                            slot_names[slot])
              : fmt::format(fmt::runtime(Host::TranslateToStringView("FullscreenUI", without_slot)), port + 1);
      ImGuiFullscreen::MenuHeading(fmt::format("{} {}", icon, text).c_str());
    };
    port_heading("\uF1E6", "Controller Port {}{}", "Controller Port {}");

    std::string type;
    if (!bsi->GetStringValue(section.c_str(), "Type", &type))
      type = Controller::GetDefaultPadType(pad);
    // Null for a type name that is not known. The type row is still drawn, showing "Unknown", so
    // that another type can be picked.
    const Controller::ControllerInfo* info = Controller::GetControllerInfo(type);

    // ImGui does not show what follows "##" but counts it in the widget's identity, which keeps
    // the type rows of different pads apart.
    const std::string type_title = fmt::format("{}##type{}", label("\uF11B", "Controller Type"), pad);
    if (ImGuiFullscreen::MenuButton(type_title.c_str(), info ? info->GetDisplayName() : FSUI_CSTR("Unknown")))
    {
      std::vector<std::pair<std::string, std::string>> types = Controller::GetControllerTypeNames();
      ImGuiFullscreen::ChoiceDialogOptions options;
      std::vector<std::string> names;
      for (auto& [name, display_name] : types)
      {
        // The comparison with the current type has to come before the name is moved into the list
        // on the next line.
        options.emplace_back(std::move(display_name), name == type);
        names.push_back(std::move(name));
      }
      ImGuiFullscreen::OpenChoiceDialog(
          fmt::format(fmt::runtime(FSUI_VSTR("Port {} Controller Type")), pad + 1), false, std::move(options),
          [game_settings, section, names = std::move(names)](s32 index, const std::string&, bool)
          {
            if (index < 0 || static_cast<size_t>(index) >= names.size())
              return;
            const std::string name = names[static_cast<size_t>(index)];
            const std::string key_section = section;
            {
              // The lock covers only the write and is released before the dialog is closed. Only
              // the type is changed here; the pad's stored bindings are not touched.
              const auto lock = Host::GetSettingsLock();
              SettingsInterface* si = (game_settings && GetGameSettingsInterface())
                                          ? GetGameSettingsInterface()
                                          : Host::Internal::GetBaseSettingsLayer();
              si->SetStringValue(key_section.c_str(), "Type", name.c_str());
              SetSettingsChanged(si);
            }
            ImGuiFullscreen::CloseChoiceDialog();
          });
    }

    // Without a known type or any bindings, the macros and settings of this pad are left out too.
    if (!info || info->num_bindings == 0)
      continue;

    if (ImGuiFullscreen::MenuButton(label("\uF0D0", "Automatic Mapping").c_str(),
                                    FSUI_CSTR("Attempts to map the selected port to a chosen controller.")))
    {
      // Passes the pad index, not the zero-based port, so a pad in a multitap slot can be mapped
      // as well.
      StartAutomaticBinding(pad);
    }

    for (u32 i = 0; i < info->num_bindings; i++)
    {
      const Controller::BindingRow& row = info->bindings[i];
      // The binding's name is the settings key, and the shown name is translated in the context of
      // the controller type.
      DrawInputBindingButton(bsi, row.type, section.c_str(), row.name,
                             Host::TranslateToCString(info->name, row.display_name), row.icon_name, true);
    }

    port_heading("\uF2DB", "Controller Port {}{} Macros", "Controller Port {} Macros");
    // Macros count from 1, matching their keys. "Macro1" holds the trigger, and the same name
    // followed by Toggle, Binds or Frequency holds the rest.
    for (u32 macro = 1; macro <= InputManager::NUM_MACRO_BUTTONS_PER_CONTROLLER; macro++)
    {
      const std::string trigger_key = fmt::format("Macro{}", macro);
      const std::string trigger_label = fmt::format(fmt::runtime(FSUI_VSTR("Macro {} Trigger")), macro);
      DrawInputBindingButton(bsi, InputBindingInfo::Type::Macro, section.c_str(), trigger_key.c_str(),
                             trigger_label.c_str(), nullptr, true);

      const std::string toggle_key = fmt::format("Macro{}Toggle", macro);
      bool toggle = ReadBool(bsi, section.c_str(), toggle_key.c_str(), false);
      const std::string toggle_label =
          fmt::format("{} {}", "\uF11B", fmt::format(fmt::runtime(FSUI_VSTR("Macro {} Press To Toggle")), macro));
      if (ImGuiFullscreen::ToggleButton(toggle_label.c_str(), nullptr, &toggle, true,
                                        ImGuiFullscreen::MENU_ROW_HEIGHT_SINGLE))
      {
        bsi->SetBoolValue(section.c_str(), toggle_key.c_str(), toggle);
        SetSettingsChanged(bsi);
      }

      const std::string binds_key = fmt::format("Macro{}Binds", macro);
      std::string binds_value;
      if (!bsi->GetStringValue(section.c_str(), binds_key.c_str(), &binds_value))
        binds_value.clear();
      const std::vector<std::string> binds = SplitMacroBinds(binds_value);
      std::string shown;
      for (const std::string& bind : binds)
      {
        // Stored names are looked up in the current controller type. A name that this type lacks,
        // for instance after the type was changed, is not shown but stays in the stored list.
        for (u32 i = 0; i < info->num_bindings; i++)
        {
          const Controller::BindingRow& row = info->bindings[i];
          if (bind != row.name)
            continue;
          if (!shown.empty())
            shown += ' ';
          // Icons are preferred to keep the row short; a binding without one shows its translated
          // name.
          shown += (row.icon_name && row.icon_name[0]) ? row.icon_name
                                                       : Host::TranslateToCString(info->name, row.display_name);
          break;
        }
      }
      if (shown.empty())
        shown = FSUI_STR("-");

      const std::string binds_label =
          fmt::format("{} {}", "\uF11C", fmt::format(fmt::runtime(FSUI_VSTR("Macro {} Buttons")), macro));
      if (ImGuiFullscreen::MenuButtonWithValue(binds_label.c_str(), nullptr, shown.c_str(), true,
                                               ImGuiFullscreen::MENU_ROW_HEIGHT_SINGLE))
      {
        ImGuiFullscreen::ChoiceDialogOptions options;
        for (u32 i = 0; i < info->num_bindings; i++)
        {
          const Controller::BindingRow& row = info->bindings[i];
          // Only buttons and axes can be pressed by a macro. Leaving the other rows out means an
          // option's index no longer matches its place in the binding list.
          if (row.type != InputBindingInfo::Type::Button && row.type != InputBindingInfo::Type::Axis &&
              row.type != InputBindingInfo::Type::HalfAxis)
          {
            continue;
          }
          options.emplace_back(Host::TranslateToString(info->name, row.display_name),
                               std::find(binds.begin(), binds.end(), row.name) != binds.end());
        }
        ImGuiFullscreen::OpenChoiceDialog(
            fmt::format(fmt::runtime(FSUI_VSTR("Select Macro {} Binds")), macro), true, std::move(options),
            [game_settings, section, macro, info](s32 index, const std::string& title, bool checked)
            {
              if (index < 0)
                return;
              for (u32 i = 0; i < info->num_bindings; i++)
              {
                const Controller::BindingRow& row = info->bindings[i];
                // The choice is matched by its title for that reason, so the text must be
                // translated exactly as when the options were built. The dialog is left open
                // afterwards, as several bindings can be ticked.
                if (title == Host::TranslateToStringView(info->name, row.display_name))
                {
                  ToggleMacroBind(game_settings, section, macro, row.name ? row.name : "", checked);
                  return;
                }
              }
            });
      }

      const std::string frequency_key = fmt::format("Macro{}Frequency", macro);
      // A missing key reads as 0, which is shown as "Disabled"; a stored 5 is shown as "5 Frames".
      s32 frequency = ReadInt(bsi, section.c_str(), frequency_key.c_str(), 0);
      const std::string frequency_text =
          (frequency == 0) ? FSUI_STR("Disabled") : fmt::format(fmt::runtime(FSUI_VSTR("{} Frames")), frequency);
      const std::string frequency_label =
          fmt::format("{} {}", "\uF0EB", fmt::format(fmt::runtime(FSUI_VSTR("Macro {} Frequency")), macro));
      if (ImGuiFullscreen::MenuButtonWithValue(frequency_label.c_str(), nullptr, frequency_text.c_str(), true,
                                               ImGuiFullscreen::MENU_ROW_HEIGHT_SINGLE))
      {
        ImGui::OpenPopup(frequency_label.c_str());
      }

      using ImGuiFullscreen::LayoutScale;
      // Size and position apply to the next window that begins. ImGui discards them when the popup
      // is closed, so they do not reach a later window.
      ImGui::SetNextWindowSize(LayoutScale(500.0f, 180.0f));
      ImGui::SetNextWindowPos(ImGui::GetIO().DisplaySize * 0.5f, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
      ImGui::PushFont(ImGuiFullscreen::g_large_font);
      ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(10.0f));
      ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(15.0f, 10.0f));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(20.0f, 20.0f));
      if (ImGui::BeginPopupModal(frequency_label.c_str(), nullptr,
                                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse))
      {
        ImGui::SetNextItemWidth(LayoutScale(450.0f));
        if (ImGui::SliderInt("##value", &frequency, 0, 60, FSUI_CSTR("Toggle every %d frames"),
                             ImGuiSliderFlags_NoInput))
        {
          // Written on each change of the slider. The local value is read from the settings again
          // in the next frame, so an unsaved change would be lost.
          SetMacroFrequency(bsi, section, macro, frequency);
        }
        if (ImGuiFullscreen::MenuButtonWithoutSummary(FSUI_CSTR("OK"), true, ImGuiFullscreen::MENU_ROW_HEIGHT_SINGLE))
          ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
      }
      // Balances the three pushes above, which are made for every macro whether or not its popup
      // is open.
      ImGui::PopStyleVar(3);
      ImGui::PopFont();
    }

    if (info->num_settings == 0)
      continue;

    port_heading("\uF1DE", "Controller Port {}{} Settings", "Controller Port {} Settings");
    for (u32 i = 0; i < info->num_settings; i++)
    {
      const SettingInfo& si = info->settings[i];
      // Titles and descriptions use the controller type's name as the translation context, like
      // the binding names above.
      const std::string title = fmt::format("\uF013{}", Host::TranslateToStringView(info->name, si.display_name));
      const char* help = Host::TranslateToCString(info->name, si.description);
      switch (si.type)
      {
      case SettingInfo::Type::Boolean:
      {
        // Each setting supplies its own default, used for as long as the key is missing from the
        // pad's section.
        bool value = ReadBool(bsi, section.c_str(), si.name, si.BooleanDefaultValue());
        if (ImGuiFullscreen::ToggleButton(title.c_str(), help, &value))
        {
          bsi->SetBoolValue(section.c_str(), si.name, value);
          SetSettingsChanged(bsi);
        }
      }
      break;
      case SettingInfo::Type::Integer:
        DrawIntRangeSetting(bsi, title.c_str(), help, section.c_str(), si.name, si.IntegerDefaultValue(),
                            si.IntegerMinValue(), si.IntegerMaxValue(), si.format);
        break;
      case SettingInfo::Type::IntegerList:
        DrawIntListSetting(bsi, title.c_str(), help, section.c_str(), si.name, si.IntegerDefaultValue(), si.options, 0,
                           true, si.IntegerMinValue(), true, ImGuiFullscreen::MENU_ROW_HEIGHT,
                           ImGuiFullscreen::g_large_font, ImGuiFullscreen::g_medium_font, info->name);
        break;
      case SettingInfo::Type::Float:
        DrawFloatSpinBoxSetting(bsi, title.c_str(), help, section.c_str(), si.name, si.FloatDefaultValue(),
                                si.FloatMinValue(), si.FloatMaxValue(), si.FloatStepValue(), si.multiplier, si.format);
        break;
      default:
        break;
      }
    }
  }
}

// Stores how often a macro toggles, in frames. Zero deletes the key, which the page reads back as
// 0 and shows as disabled. Unlike ToggleMacroBind it takes no lock, since it is called while the
// page is being drawn and the settings lock is already held.
void FullscreenUI::SetMacroFrequency(SettingsInterface* bsi, const std::string& section, u32 macro, s32 frequency)
{
  const std::string key = fmt::format("Macro{}Frequency", macro);
  if (frequency != 0)
    bsi->SetIntValue(section.c_str(), key.c_str(), frequency);
  else
    bsi->DeleteValue(section.c_str(), key.c_str());
  SetSettingsChanged(bsi);
}
