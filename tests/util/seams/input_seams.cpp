#include "input_seams.h"

#include "util/input_manager.h"

#include "seam.h"

u32 InputSeams::update_host_mouse_mode_calls = 0;

QB_SEAM(InputManager_UpdateHostMouseMode, void, ())
{
  InputSeams::update_host_mouse_mode_calls++;
  QB_REAL(InputManager_UpdateHostMouseMode)();
}
