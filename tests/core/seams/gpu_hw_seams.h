#pragma once

namespace LinkSeams
{

// While set, GPUDevice::CreateShader called from outside its own file refuses every shader, as a driver whose
// compiler fails would; counted down by one per refusal when above zero, and left set while negative.
extern int gpu_device_refuse_shaders;

} // namespace LinkSeams
