#pragma once

#include "common/types.h"

#include "util/gpu_device/gpu_texture.h"

#include "core/gpu/gpu.h"
#include "core/gpu/gpu_sw_display.h"

#include <memory>

// The software renderer: draws on g_vram through a software back end and copies the displayed part of VRAM into a
// device texture once per frame, or, for a host that takes pictures without a device, into a picture on the CPU.
class GPU_SW final : public GPU
{
public:
  // Room for the largest copy-out, the whole of VRAM in a 4-byte format.
  static constexpr u32 UPLOAD_BUFFER_SIZE = VRAM_WIDTH * VRAM_HEIGHT * 4;

  GPU_SW();
  ~GPU_SW() override;

  Threading::ThreadHandle* GetSWThread() override;
  bool IsHardwareRenderer() const override;
  bool Initialize() override;
  void Reset(bool clear_vram) override;
  bool DoState(StateWrapper& sw, GPUTexture** host_texture, bool update_display) override;
  void UpdateSettings(const Settings& old_settings) override;
  void FlushRender() override;
  void UpdateDisplay() override;

  // A host that shows the software renderer's pictures without a GPU device turns this on: each frame's picture is
  // then made on the CPU while there is no device, and the system creates none for this renderer unless
  // post-processing needs one. Off, a machine without a device makes no pictures.
  static void SetCPUDisplayEnabled(bool enabled);
  static bool IsCPUDisplayEnabled();
  // While set, the host reads none of the pictures made on the CPU before the next frame end makes one: a picture
  // that leaves no field for deinterlacing to keep is then not made (a frame the frontend hides, a state's load).
  static void SetCPUPicturesUnread(bool unread);
  // The picture of the last frame made on the CPU; empty when nothing is displayed or there is a device. One that
  // was not made while unread is made now.
  const GPUSWDisplay::Image& GetCPUPicture();
  // What ClearDisplay does to the device's picture and field textures, for the picture made on the CPU.
  void ClearCPUDisplay();

  // Replaces the back end by the one the settings choose; the old one is synced and shut down first.
  bool CreateBackend();

  // The display texture of that size and format, reused while both stay; null when it cannot be created.
  GPUTexture* GetDisplayTexture(u32 width, u32 height, GPUTexture::Format format);

  // Converts a VRAM rectangle into the display texture. Rows step by 2^line_skip; columns and rows wrap.
  bool CopyOut(u32 src_x, u32 src_y, u32 skip_x, u32 width, u32 height, u32 line_skip, bool is_24bit);

  ALWAYS_INLINE GPUTexture::Format GetDisplayFormat16() const { return display_format_16; }
  ALWAYS_INLINE GPUTexture::Format GetDisplayFormat24() const { return display_format_24; }
  ALWAYS_INLINE GPUTexture* GetUploadTexture() const { return upload_texture.get(); }
  ALWAYS_INLINE bool IsUsingPSXGPU() const { return using_psxgpu; }

  // The pitch of a row in the staging buffer.
  static u32 GetUploadPitch(GPUTexture::Format format, u32 width);

private:
  // The displayed part of VRAM and how the display path treats it.
  struct DisplayArea
  {
    u32 src_x, src_y, skip_x, width, height, line_skip;
    bool is_24bit, interlaced;
  };
  // False when nothing is displayed.
  bool GetDisplayArea(DisplayArea* area) const;
  void UpdateCPUDisplay();

  GPUSWDisplay cpu_display;
  // The last picture was left unmade while unread.
  bool cpu_picture_unmade = false;
  std::unique_ptr<u8[]> upload_buffer;
  GPUTexture::Format display_format_16 = GPUTexture::Format::RGB565;
  GPUTexture::Format display_format_24 = GPUTexture::Format::RGBA8;
  std::unique_ptr<GPUTexture> upload_texture;
  bool using_psxgpu = false;
};
