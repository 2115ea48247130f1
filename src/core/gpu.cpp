#include "core/gpu.h"

#include "common/log.h"

#include "util/gpu_device.h"
#include "util/state_wrapper.h"

#include "core/system.h"
#include "core/timing_event.h"

#include <algorithm>

LOG_CHANNEL(GPU);

// STAND-IN(gpu): register reads give 0 and writes are dropped, queued commands are discarded and nothing is drawn.
// It keeps only the video timing's frame end, which the system's frame loop depends on.

GPU* g_gpu = nullptr;

// VRAM and the palette cache, shared by the GPU, its back ends and the display copy-out.
alignas(64) static u16 s_vram_storage[1024 * 512];
u16* g_vram = s_vram_storage;
u16 g_gpu_clut[256];

GPU::GPU() = default;

GPU::~GPU() = default;

std::unique_ptr<GPU> GPU::CreateSoftwareRenderer()
{
  std::unique_ptr<GPU> gpu = std::make_unique<GPU>();
  if (!gpu->Initialize())
    gpu.reset();
  return gpu;
}

// STAND-IN(hardware_renderer): none can be created.
std::unique_ptr<GPU> GPU::CreateHardwareRenderer()
{
  return {};
}

Threading::ThreadHandle* GPU::GetSWThread()
{
  return nullptr;
}

bool GPU::IsHardwareRenderer() const
{
  return false;
}

bool GPU::Initialize()
{
  m_frame_event = std::make_unique<TimingEvent>("GPU Frame", 1, 1, &GPU::FrameEvent, this);
  m_frame_event->always_scheduled = true;
  ScheduleFrameEvent();
  return true;
}

void GPU::Reset(bool clear_vram)
{
  fifo.Clear();
  m_frame_count = 0;
  if (m_frame_event)
    ScheduleFrameEvent();
}

bool GPU::DoState(StateWrapper& sw, GPUTexture** host_texture, bool update_display)
{
  sw.Do(&m_frame_count);
  return !sw.HasError();
}

void GPU::RestoreDeviceContext() {}

void GPU::UpdateSettings(const Settings& old_settings) {}

void GPU::UpdateResolutionScale() {}

void GPU::FlushRender() {}

u32 GPU::ReadRegister(u32 offset)
{
  return 0;
}

void GPU::WriteRegister(u32 offset, u32 value) {}

void GPU::DMARead(u32* words, u32 word_count)
{
  if (((gpustat >> 29) & 3) != 3)
  {
    ERROR_LOG("Invalid DMA direction from GPU DMA read");
    std::fill_n(words, word_count, 0xFFFFFFFFu);
    return;
  }

  // No VRAM behind it: GPUREAD reads 0.
  std::fill_n(words, word_count, 0u);
}

void GPU::EndDMAWrite()
{
  fifo.Clear();
}

void GPU::SynchronizeCRTC() {}

bool GPU::IsCRTCScanlinePending() const
{
  return false;
}

void GPU::RescheduleCRTC() {}

void GPU::CPUClockChanged()
{
  if (m_frame_event)
    ScheduleFrameEvent();
}

bool GPU::IsDeviceOnBackendThread()
{
  return false;
}

// No display is drawn: the present begins on an opaque black frame.
bool GPU::PresentDisplay()
{
  return g_gpu_device && g_gpu_device->BeginPresent(false, 0xFF000000u);
}

void GPU::UpdateStatistics(u32 frames) {}

void GPU::ResetStatistics() {}

float GPU::ComputeDisplayAspectRatio() const
{
  return 4.0f / 3.0f;
}

bool GPU::DumpVRAMToFile(const char* path)
{
  ERROR_LOG("There is no VRAM to dump to '{}'.", path);
  return false;
}

// Nothing is displayed, so the display has no size and there is nothing to render or capture.
void GPU::CalculateDrawRect(s32 window_width, s32 window_height, bool apply_aspect_ratio, bool integer_scale,
                            GSVector4i* display_rect, GSVector4i* draw_rect) const
{
  *display_rect = GSVector4i::zero();
  *draw_rect = GSVector4i::zero();
}

bool GPU::RenderScreenshotToBuffer(u32 width, u32 height, const GSVector4i display_rect, const GSVector4i draw_rect,
                                   bool postfx, std::vector<u32>* out_pixels, u32* out_stride,
                                   GPUTexture::Format* out_format)
{
  return false;
}

bool GPU::SendDisplayToMediaCapture(MediaCapture* cap)
{
  return false;
}

void GPU::ScheduleFrameEvent()
{
  const s32 frame_ticks = static_cast<s32>(System::GetTicksPerSecond() / (System::IsPALRegion() ? 50 : 60));
  m_frame_event->SetPeriodAndSchedule(frame_ticks);
}

void GPU::FrameEvent(void* param, s32 ticks, s32 ticks_late)
{
  static_cast<GPU*>(param)->m_frame_count++;
  TimingEvents::SetFrameDone();
}
