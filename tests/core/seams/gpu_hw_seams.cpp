/*
 * Makes shader creation or the start-up of the software shadow fail on demand, and forwards to the
 * real functions otherwise. The two switches are separate globals that outlast a test unless it
 * puts them back.
 */
#include "gpu_hw_seams.h"

#include "common/error.h"

#include "util/gpu_device/gpu_device.h"

#include "core/gpu/gpu_sw_backend.h"

#include "seam.h"

int LinkSeams::gpu_device_refuse_shaders = 0;
bool LinkSeams::software_shadow_fails_to_start = false;
int LinkSeams::failed_software_shadow_shutdowns = 0;

namespace
{
// A software back end whose start-up fails, as when its thread cannot be started.
class FailingSoftwareShadow final : public GPU_SW_Backend
{
public:
  bool Initialize(bool force_thread) override { return false; }
  void Shutdown() override
  {
    LinkSeams::failed_software_shadow_shutdowns++;
    // The base shutdown still runs, although Initialize() returned false without calling the base
    // version.
    GPU_SW_Backend::Shutdown();
  }
};
} // namespace

QB_SEAM(CreateSoftwareShadowBackend, std::unique_ptr<GPUBackend>, ())
{
  if (LinkSeams::software_shadow_fails_to_start)
    return std::make_unique<FailingSoftwareShadow>();
  return QB_REAL(CreateSoftwareShadowBackend)();
}

QB_SEAM(GPUDevice_CreateShader, std::unique_ptr<GPUShader>,
        (GPUDevice * self, GPUShaderStage stage, GPUShaderLanguage language, std::string_view source, Error* error,
         const char* entry_point))
{
  if (LinkSeams::gpu_device_refuse_shaders != 0)
  {
    // A value of 2 refuses two calls, going 2, 1, 0, and lets the third through. A value of -1 is
    // never decremented, so it refuses until changed.
    if (LinkSeams::gpu_device_refuse_shaders > 0)
      LinkSeams::gpu_device_refuse_shaders--;
    Error::SetStringView(error, "The shader was refused.");
    return {};
  }
  return QB_REAL(GPUDevice_CreateShader)(self, stage, language, source, error, entry_point);
}
