#include "libretro/libretro_input.h"

// STAND-IN(libretro_input): polls the frontend and reads no input; no controllers are described.

namespace
{
retro_input_poll_t s_poll_cb;
}

void LibretroInput::SetPollCallback(retro_input_poll_t cb)
{
  s_poll_cb = cb;
}

void LibretroInput::SetStateCallback(retro_input_state_t cb) {}

void LibretroInput::RegisterControllers() {}

bool LibretroInput::SetPortDevice(unsigned port, unsigned device)
{
  return false;
}

void LibretroInput::ApplyPortDevices(SettingsInterface& si) {}

void LibretroInput::Update()
{
  if (s_poll_cb)
    s_poll_cb();
}
