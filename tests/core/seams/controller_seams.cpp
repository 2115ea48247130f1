/*
 * Steers one system query and captures two pad outputs for tests of controller code. The query
 * override and the recording flag are independent, so setting one leaves the calls governed by the
 * other going to the real functions. All of it is global state that lasts until Reset().
 */
#include "controller_seams.h"

#include "util/input/input_manager.h"

#include "core/system/system.h"

#include "seam.h"

std::optional<bool> ControllerSeams::unknown_game;
bool ControllerSeams::record = false;
std::vector<std::tuple<u32, float, float>> ControllerSeams::vibration;
std::vector<std::pair<u32, bool>> ControllerSeams::leds;

void ControllerSeams::Reset()
{
  unknown_game.reset();
  record = false;
  vibration.clear();
  leds.clear();
}

QB_SEAM(System_IsRunningUnknownGame, bool, ())
{
  // Presence of a value decides, not the value itself: an override holding false is answered as
  // false and does not fall through to the real query.
  return ControllerSeams::unknown_game.has_value() ? ControllerSeams::unknown_game.value()
                                                   : QB_REAL(System_IsRunningUnknownGame)();
}

QB_SEAM(InputManager_SetPadVibrationIntensity, void, (u32 pad, float large, float small))
{
  if (ControllerSeams::record)
    ControllerSeams::vibration.emplace_back(pad, large, small);
  else
    QB_REAL(InputManager_SetPadVibrationIntensity)(pad, large, small);
}

QB_SEAM(InputManager_SetPadAnalogModeLED, void, (u32 pad, bool enabled))
{
  if (ControllerSeams::record)
    ControllerSeams::leds.emplace_back(pad, enabled);
  else
    QB_REAL(InputManager_SetPadAnalogModeLED)(pad, enabled);
}
