/*
 * Lets a test replace four calls, chosen at call time: a set entry in the shared hooks object
 * answers alone, an empty one passes the call on. Null media_capture counts as empty, so it cannot
 * report "no capture", and a replaced stop leaves that pointer unchanged.
 */
#include "spu_seams.h"

#include "core/cdrom/cdrom.h"
#include "core/hw/interrupt_controller.h"
#include "core/system/system.h"

#include "seam.h"

SPUSeams::Hooks SPUSeams::hooks;

QB_SEAM(InterruptController_SetLineState, void, (InterruptController::IRQ irq, bool state))
{
  if (SPUSeams::hooks.set_line_state)
    SPUSeams::hooks.set_line_state(irq, state);
  else
    QB_REAL(InterruptController_SetLineState)(irq, state);
}

QB_SEAM(CDROM_GetAudioFrame, u32, ())
{
  return SPUSeams::hooks.get_audio_frame ? SPUSeams::hooks.get_audio_frame() : QB_REAL(CDROM_GetAudioFrame)();
}

QB_SEAM(System_GetMediaCapture, MediaCapture*, ())
{
  return SPUSeams::hooks.media_capture ? SPUSeams::hooks.media_capture : QB_REAL(System_GetMediaCapture)();
}

QB_SEAM(System_StopMediaCapture, void, ())
{
  if (SPUSeams::hooks.stop_media_capture)
    SPUSeams::hooks.stop_media_capture();
  else
    QB_REAL(System_StopMediaCapture)();
}
