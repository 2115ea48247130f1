#pragma once

// A GPU over the recording back end with the scheduler, timers and interrupt controller around it, on an NTSC or
// PAL console; registers are reached through the ports as the CPU reaches them.

#include "core/cpu/cpu_core.h"
#include "core/gpu/gpu.h"
#include "core/hw/interrupt_controller.h"
#include "core/hw/timers.h"
#include "core/seams/link_seams.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/timing_event.h"

#include "support/scheduler_ticks.h"
#include "support/test_gpu.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// A 320 x 240 NTSC picture: 2560 visible ticks, 240 visible lines.
inline GPU::DisplayState NTSC320DisplayState()
{
  GPU::DisplayState ds = {};
  ds.display_width = 320;
  ds.display_height = 240;
  ds.display_vram_width = 320;
  ds.display_vram_height = 240;
  ds.horizontal_visible_start = 488;
  ds.horizontal_visible_end = 488 + 2560;
  ds.vertical_visible_start = 16;
  ds.vertical_visible_end = 256;
  return ds;
}

class GPUFixture : public ::testing::Test
{
protected:
  static constexpr u32 GP0 = 0;
  static constexpr u32 GP1 = 4;

  void SetUp() override
  {
    m_saved_settings = g_settings;
    g_settings.gpu_use_thread = false;
    g_settings.display_crop_mode = DisplayCropMode::Overscan;
    g_settings.display_active_start_offset = 0;
    g_settings.display_active_end_offset = 0;
    g_settings.display_line_start_offset = 0;
    g_settings.display_line_end_offset = 0;
    g_settings.gpu_force_ntsc_timings = false;
    g_settings.gpu_disable_interlacing = false;
    System::g_ticks_per_second = static_cast<u32>(System::MASTER_CLOCK);
    CPU::g_state.pending_ticks = 0;
    CPU::g_state.downcount = 0;
    TimingEvents::Initialize();
    InterruptController::Reset();
    Timers::Initialize();
  }

  void TearDown() override
  {
    g_gpu = nullptr;
    gpu.reset();
    Timers::Shutdown();
    TimingEvents::Shutdown();
    LinkSeams::pal_region.reset();
    g_settings = m_saved_settings;
  }

  // The hardware renderer on an NTSC console with every enhancement off: native resolution, no filtering, no
  // PGXP, no thread of its own, so that its pictures can be compared with the software renderer's.
  static void UsePlainHardwareRendering()
  {
    LinkSeams::pal_region = false;
    g_settings.gpu_use_hardware_thread = false;
    g_settings.gpu_resolution_scale = 1;
    g_settings.gpu_multisamples = 1;
    g_settings.gpu_true_color = true;
    g_settings.gpu_accurate_blending = false;
    g_settings.gpu_force_round_texcoords = false;
    g_settings.gpu_pgxp_enable = false;
    g_settings.gpu_pgxp_depth_buffer = false;
    g_settings.gpu_wireframe_mode = GPUWireframeMode::Disabled;
    g_settings.gpu_line_detect_mode = GPULineDetectMode::Disabled;
    g_settings.gpu_texture_filter = GPUTextureFilter::Nearest;
    g_settings.gpu_sprite_texture_filter = GPUTextureFilter::Nearest;
    g_settings.gpu_downsample_mode = GPUDownsampleMode::Disabled;
    g_settings.debug_show_vram = false;
  }

  void Create(bool pal = false)
  {
    LinkSeams::pal_region = pal;
    gpu = std::make_unique<TestGPU>();
    g_gpu = gpu.get();
    ASSERT_TRUE(gpu->Initialize());
    gpu->Reset(true);
  }

  void GP0Write(u32 word) { gpu->WriteRegister(GP0, word); }
  void GP1Write(u32 word) { gpu->WriteRegister(GP1, word); }
  u32 ReadGPUREAD() { return gpu->ReadRegister(GP0); }
  u32 ReadGPUSTAT() { return gpu->ReadRegister(GP1); }
  RecordingGPUBackend& Backend() { return gpu->GetBackend(); }

  // Writes GP0 words as the CPU does, letting a busy GPU work through its FIFO, until the last command has run.
  static void SubmitGP0(GPU* gpu, const std::vector<u32>& words)
  {
    for (u32 w : words)
    {
      gpu->WriteRegister(GP0, w);
      for (u32 i = 0; i < 1000 && gpu->fifo.GetSize() > 64; i++)
        RunCPUTicks(2000);
    }
    for (u32 i = 0; i < 10000 && (!gpu->fifo.IsEmpty() || gpu->blitter_state != GPU::BlitterState::Idle); i++)
      RunCPUTicks(2000);
  }

  // Runs the clock and brings the beam up to date.
  void Run(s32 ticks)
  {
    RunCPUTicks(ticks);
    gpu->SynchronizeCRTC();
  }

  void RunToLine(u32 line)
  {
    for (u32 i = 0; i < 1000000 && gpu->crtc_state.current_scanline != line; i++)
      Run(64);
    ASSERT_EQ(gpu->crtc_state.current_scanline, line);
  }

  // The display settings that shape the picture, at the plainest values but for the aspect ratio.
  static void ResetDisplaySettings(DisplayAspectRatio aspect_ratio)
  {
    g_settings.debug_show_vram = false;
    g_settings.display_aspect_ratio = aspect_ratio;
    g_settings.display_alignment = DisplayAlignment::Center;
    g_settings.display_rotation = DisplayRotation::Normal;
    g_settings.display_scaling = DisplayScalingMode::Nearest;
    g_settings.display_stretch_vertically = false;
    g_settings.display_force_4_3_for_24bit = false;
  }

  std::unique_ptr<TestGPU> gpu;

private:
  Settings m_saved_settings;
};
