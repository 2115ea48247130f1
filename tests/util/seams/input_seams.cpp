/*
 * Stands between the input manager and the functions it calls, so that tests can supply answers
 * and inspect calls. An empty optional means the real function answers, and a set one replaces it.
 * The mouse-mode functions are different: they are recorded or counted and still reach the real
 * code.
 */
#include "input_seams.h"

#include "common/timer.h"

#include "util/imgui/imgui_manager.h"
#include "util/input/input_manager.h"

#include "core/input/controller.h"
#include "core/services/netplay.h"
#include "core/system/system.h"

#include "seam.h"

u32 InputSeams::update_host_mouse_mode_calls = 0;
std::optional<bool> InputSeams::system_running;
std::optional<bool> InputSeams::system_valid;
std::optional<std::array<Controller*, 8>> InputSeams::controllers;
std::optional<bool> InputSeams::netplay_active;
std::vector<std::tuple<u32, u32, float>> InputSeams::netplay_inputs;
std::optional<u64> InputSeams::now;
std::optional<bool> InputSeams::ui_wants_wheel;
std::vector<std::pair<InputBindingKey, float>> InputSeams::ui_wheel_events;
std::vector<std::pair<bool, bool>> InputSeams::mouse_modes;

// The counter of host mouse mode updates keeps running, so a test should compare it with a value
// taken beforehand.
void InputSeams::Reset()
{
  system_running.reset();
  system_valid.reset();
  controllers.reset();
  netplay_active.reset();
  netplay_inputs.clear();
  now.reset();
  ui_wants_wheel.reset();
  ui_wheel_events.clear();
  mouse_modes.clear();
}

QB_SEAM(InputManager_UpdateHostMouseMode, void, ())
{
  InputSeams::update_host_mouse_mode_calls++;
  QB_REAL(InputManager_UpdateHostMouseMode)();
}

QB_SEAM(System_IsRunning, bool, ())
{
  return InputSeams::system_running.has_value() ? InputSeams::system_running.value() : QB_REAL(System_IsRunning)();
}

QB_SEAM(System_IsValid, bool, ())
{
  return InputSeams::system_valid.has_value() ? InputSeams::system_valid.value() : QB_REAL(System_IsValid)();
}

QB_SEAM(System_GetController, Controller*, (u32 slot))
{
  // There are eight entries, so slots 0 to 7 are read from the array and slot 8 or above gives
  // null instead of reading past its end.
  if (InputSeams::controllers.has_value())
    return (slot < 8) ? InputSeams::controllers.value()[slot] : nullptr;
  return QB_REAL(System_GetController)(slot);
}

QB_SEAM(Netplay_IsActive, bool, ())
{
  return InputSeams::netplay_active.has_value() ? InputSeams::netplay_active.value() : QB_REAL(Netplay_IsActive)();
}

QB_SEAM(Netplay_CollectInput, void, (u32 pad, u32 bind, float value))
{
  // Setting netplay_active at all, even to false, diverts the inputs into the list.
  if (InputSeams::netplay_active.has_value())
    InputSeams::netplay_inputs.emplace_back(pad, bind, value);
  else
    QB_REAL(Netplay_CollectInput)(pad, bind, value);
}

QB_SEAM(Common_Timer_GetCurrentValue, Common::Timer::Value, ())
{
  return InputSeams::now.has_value() ? InputSeams::now.value() : QB_REAL(Common_Timer_GetCurrentValue)();
}

QB_SEAM(ImGuiManager_ProcessPointerAxisEvent, bool, (InputBindingKey key, float value))
{
  if (!InputSeams::ui_wants_wheel.has_value())
    return QB_REAL(ImGuiManager_ProcessPointerAxisEvent)(key, value);
  // A zero value is neither recorded nor claimed: even with ui_wants_wheel set to true, a movement
  // of 0 returns false.
  if (value != 0.0f)
    InputSeams::ui_wheel_events.emplace_back(key, value);
  return InputSeams::ui_wants_wheel.value() && value != 0.0f;
}

QB_SEAM(Host_SetMouseMode, void, (bool relative_mode, bool hide_cursor))
{
  InputSeams::mouse_modes.emplace_back(relative_mode, hide_cursor);
  QB_REAL(Host_SetMouseMode)(relative_mode, hide_cursor);
}
