#pragma once

namespace LinkSeams
{

// While set, GPUDevice::CreateShader called from outside its own file refuses every shader, as a driver whose
// compiler fails would; counted down by one per refusal when above zero, and left set while negative.
extern int gpu_device_refuse_shaders;

// While set, the hardware renderer's software shadow is one whose start-up fails; each such shadow's Shutdown
// calls are counted.
extern bool software_shadow_fails_to_start;
extern int failed_software_shadow_shutdowns;

} // namespace LinkSeams
