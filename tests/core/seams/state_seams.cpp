/*
 * Routes five calls through the one ScopedControls object registered at that moment. The netplay
 * queries are answered from its fields and loading screens are stored instead of shown, while mute
 * changes and frame pacing still reach the real function after the object has seen them.
 */
#include "state_seams.h"

#include "util/imgui/imgui_fullscreen.h"

#include "core/hw/spu.h"
#include "core/services/netplay.h"
#include "core/system/system_private.h"

#include "seam.h"

namespace StateSeams
{
// Written by the constructor and cleared by the destructor without stacking: of two live objects
// the later one is used, and destroying either leaves none registered.
static ScopedControls* s_controls = nullptr;
} // namespace StateSeams

StateSeams::ScopedControls::ScopedControls()
{
  s_controls = this;
}

StateSeams::ScopedControls::~ScopedControls()
{
  s_controls = nullptr;
}

StateSeams::ScopedControls* StateSeams::GetControls()
{
  return s_controls;
}

QB_SEAM(Netplay_IsActive, bool, ())
{
  if (StateSeams::ScopedControls* controls = StateSeams::GetControls())
    return controls->netplay_active;
  return QB_REAL(Netplay_IsActive)();
}

QB_SEAM(Netplay_GetHostedSessionCode, std::optional<u16>, ())
{
  if (StateSeams::ScopedControls* controls = StateSeams::GetControls())
    return controls->hosted_session_code;
  return QB_REAL(Netplay_GetHostedSessionCode)();
}

QB_SEAM(Host_DisplayLoadingScreen, void,
        (std::string_view message, int progress_min, int progress_max, int progress_value))
{
  if (StateSeams::ScopedControls* controls = StateSeams::GetControls())
    controls->loading_screens.push_back({std::string(message), progress_min, progress_max, progress_value});
  else
    QB_REAL(Host_DisplayLoadingScreen)(message, progress_min, progress_max, progress_value);
}

QB_SEAM(SPU_SetAudioOutputMuted, void, (bool muted))
{
  if (StateSeams::ScopedControls* controls = StateSeams::GetControls())
    controls->mute_calls.push_back(muted);
  QB_REAL(SPU_SetAudioOutputMuted)(muted);
}

QB_SEAM(System_Internal_PaceFrame, void, ())
{
  // on_pace_frame may be left empty, and calling an empty std::function throws, so both conditions
  // are needed.
  if (StateSeams::ScopedControls* controls = StateSeams::GetControls(); controls && controls->on_pace_frame)
    controls->on_pace_frame();
  QB_REAL(System_Internal_PaceFrame)();
}
