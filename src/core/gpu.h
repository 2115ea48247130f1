#pragma once

#include "common/fifo_queue.h"
#include "common/gsvector.h"
#include "common/types.h"

#include "util/gpu_texture.h"

#include <memory>
#include <vector>

class MediaCapture;
class StateWrapper;
class TimingEvent;
struct Settings;

namespace Threading
{
class ThreadHandle;
}

class GPU
{
public:
  static constexpr u32 MAX_FIFO_SIZE = 4096;

  GPU();
  virtual ~GPU();

  // The reference software renderer; null when it cannot be created.
  static std::unique_ptr<GPU> CreateSoftwareRenderer();

  // The upscaling renderer on the GPU device; null when it cannot be created.
  static std::unique_ptr<GPU> CreateHardwareRenderer();

  // The software renderer's worker thread, or null when it has none.
  virtual Threading::ThreadHandle* GetSWThread();
  virtual bool IsHardwareRenderer() const;
  virtual bool Initialize();
  virtual void Reset(bool clear_vram);

  // The "GPU" section; without a host texture VRAM travels in the stream.
  virtual bool DoState(StateWrapper& sw, GPUTexture** host_texture, bool update_display);

  virtual void RestoreDeviceContext();
  virtual void UpdateSettings(const Settings& old_settings);
  virtual void UpdateResolutionScale();

  // Completes queued rendering.
  virtual void FlushRender();

  // Offset 0: GPUREAD / GP0, offset 4: GPUSTAT / GP1.
  u32 ReadRegister(u32 offset);
  void WriteRegister(u32 offset, u32 value);

  // DMA channel 2 from VRAM: word_count words of GPUREAD data.
  void DMARead(u32* words, u32 word_count);
  // Runs the commands the DMA controller queued in the FIFO.
  void EndDMAWrite();

  // Display timing that the root counters depend on.
  void SynchronizeCRTC();
  bool IsCRTCScanlinePending() const;
  void RescheduleCRTC();

  // Recomputes the CRTC timing after System::g_ticks_per_second changed.
  void CPUClockChanged();

  // Bits 29-30 are the DMA direction: words are fed from RAM while they read 1 or 2, read back while 3.
  u32 gpustat = 0x14802000;

  // GP0 commands: the word in the low half, its source RAM address (or 0 for port writes) in the high half.
  HeapFIFOQueue<u64, MAX_FIFO_SIZE> fifo;

  // The device runs on a thread of its own; memory states then keep VRAM in the stream.
  static bool IsDeviceOnBackendThread();

  // Draws the display into the device's present; false when the present did not begin.
  static bool PresentDisplay();

  // Refreshes the renderer's statistics over that many frames.
  static void UpdateStatistics(u32 frames);
  void ResetStatistics();

  // The display's size in emulated pixels, and the aspect ratio it is shown with.
  u16 GetDisplayWidth() const { return m_display_width; }
  u16 GetDisplayHeight() const { return m_display_height; }
  float ComputeDisplayAspectRatio() const;

  // Writes VRAM as a ".png" image or as the raw ".bin" bytes.
  bool DumpVRAMToFile(const char* path);

  // The display's rectangle and the rectangle it is drawn into, fitted into a window of the given size.
  void CalculateDrawRect(s32 window_width, s32 window_height, bool apply_aspect_ratio, bool integer_scale,
                         GSVector4i* display_rect, GSVector4i* draw_rect) const;

  // Renders the display at the size into memory; false when it cannot.
  bool RenderScreenshotToBuffer(u32 width, u32 height, const GSVector4i display_rect, const GSVector4i draw_rect,
                                bool postfx, std::vector<u32>* out_pixels, u32* out_stride,
                                GPUTexture::Format* out_format);

  // Hands the current display to a capture; false on failure.
  bool SendDisplayToMediaCapture(MediaCapture* cap);

private:
  static void FrameEvent(void* param, s32 ticks, s32 ticks_late);

  // The vertical blank ends each frame.
  void ScheduleFrameEvent();

  std::unique_ptr<TimingEvent> m_frame_event;

  // Frames this GPU has ended; all the state it has to keep.
  u32 m_frame_count = 0;

  u16 m_display_width = 0;
  u16 m_display_height = 0;
};

// The active GPU, or null while none exists. Owned by the system.
extern GPU* g_gpu;

// Emulated VRAM, 1024 x 512 16-bit pixels row by row, and the palette cache the back end loads.
extern u16* g_vram;
extern u16 g_gpu_clut[256];
