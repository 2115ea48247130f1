#pragma once

#include "common/types.h"

#include "core/hw/interrupt_controller.h"

#include <functional>

class MediaCapture;

// Calls the SPU makes into devices that are stand-ins or that its tests must see. Without a hook the call goes on to
// the real function.
namespace SPUSeams
{

struct Hooks
{
  std::function<void(InterruptController::IRQ, bool)> set_line_state;
  std::function<u32()> get_audio_frame;
  std::function<void()> stop_media_capture;
  MediaCapture* media_capture = nullptr;
};

extern Hooks hooks;

} // namespace SPUSeams
