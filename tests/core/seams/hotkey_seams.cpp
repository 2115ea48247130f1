/*
 * Gives tests of hotkey handlers control over the system's validity and the clock, and captures
 * the requests the handlers make. Validity and clock each have their own override, while one flag
 * diverts pause, fast forward and state load requests together. Reset() returns every switch and
 * list to its initial state.
 */
#include "hotkey_seams.h"

#include "common/error.h"
#include "common/timer.h"

#include "core/system/system.h"

#include "seam.h"

std::optional<bool> HotkeySeams::system_valid;
std::optional<u64> HotkeySeams::now;
u64 HotkeySeams::now_step = 0;
bool HotkeySeams::record = false;
std::vector<bool> HotkeySeams::pauses;
std::vector<bool> HotkeySeams::fast_forward;
std::vector<std::string> HotkeySeams::loaded_states;
std::function<void(bool)> HotkeySeams::on_pause;

void HotkeySeams::Reset()
{
  system_valid.reset();
  now.reset();
  now_step = 0;
  record = false;
  pauses.clear();
  fast_forward.clear();
  loaded_states.clear();
  on_pause = {};
}

QB_SEAM(System_IsValid, bool, ())
{
  return HotkeySeams::system_valid.has_value() ? HotkeySeams::system_valid.value() : QB_REAL(System_IsValid)();
}

QB_SEAM(Common_Timer_GetCurrentValue, Common::Timer::Value, ())
{
  if (!HotkeySeams::now.has_value())
    return QB_REAL(Common_Timer_GetCurrentValue)();
  // The value from before the step is returned: with now at 1000 and now_step at 50, successive
  // reads give 1000, 1050 and 1100.
  const u64 value = HotkeySeams::now.value();
  HotkeySeams::now = value + HotkeySeams::now_step;
  return value;
}

QB_SEAM(System_PauseSystem, void, (bool paused))
{
  if (HotkeySeams::record)
  {
    HotkeySeams::pauses.push_back(paused);
    if (HotkeySeams::on_pause)
      HotkeySeams::on_pause(paused);
  }
  else
    QB_REAL(System_PauseSystem)(paused);
}

QB_SEAM(System_LoadState, bool, (const char* path, Error* error, bool save_undo_state))
{
  if (!HotkeySeams::record)
    return QB_REAL(System_LoadState)(path, error, save_undo_state);
  // Copies the path, so the record does not depend on the caller's pointer. The load is reported
  // as successful without touching error.
  HotkeySeams::loaded_states.emplace_back(path);
  return true;
}

QB_SEAM(System_SetFastForwardEnabled, void, (bool enabled))
{
  if (HotkeySeams::record)
    HotkeySeams::fast_forward.push_back(enabled);
  else
    QB_REAL(System_SetFastForwardEnabled)(enabled);
}
