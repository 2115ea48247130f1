/*
 * Emulates the register interface, command state and video timing of the console's GPU, and
 * derives from them the part of VRAM that is shown. Port writes are queued in a FIFO for command
 * execution or applied at once as control commands, and both change gpustat, which the DMA
 * request, the idle bit and the timing code read back. A timing event moves the beam, and its line
 * crossings drive the root counters, the vertical blank and the end of each frame. Code that
 * changes a value the beam depends on first brings the beam up to date, then changes the value,
 * then recomputes the derived timing and reschedules the event.
 */
#include "core/gpu/gpu.h"

#include "common/assert.h"
#include "common/log.h"
#include "common/small_string.h"

#include "util/gpu_device/gpu_device.h"
#include "util/state_wrapper.h"

#include "core/gpu/gpu_backend.h"
#include "core/gpu/gpu_sw.h"
#include "core/hw/dma.h"
#include "core/hw/interrupt_controller.h"
#include "core/hw/timers.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/timing_event.h"

#include <algorithm>
#include <cmath>
#include <cstring>

LOG_CHANNEL(GPU);

// Drops the shown picture and its field history: the device's, and the one the software renderer makes on the CPU.
static void ClearShownDisplay(GPU* gpu)
{
  gpu->ClearDisplay();
  // The cast gives null for a renderer that is not GPU_SW, so the CPU-side picture is dropped only
  // where one exists.
  if (GPU_SW* sw = dynamic_cast<GPU_SW*>(gpu))
    sw->ClearCPUDisplay();
}

GPU* g_gpu = nullptr;

// The psx_gpu block stages read and rewrite whole 8-pixel blocks that may reach a little before the first pixel and
// past the last one: 4096 bytes of room before VRAM (so g_vram stays page-aligned) and 1 MiB after it.
static constexpr size_t VRAM_STORAGE_BEFORE = 4096 / sizeof(u16);
static constexpr size_t VRAM_STORAGE_AFTER = (1024 * 1024) / sizeof(u16);
alignas(4096) static u16 s_vram_storage[VRAM_STORAGE_BEFORE + VRAM_WIDTH * VRAM_HEIGHT + VRAM_STORAGE_AFTER];
u16* g_vram = s_vram_storage + VRAM_STORAGE_BEFORE;
u16 g_gpu_clut[GPU_CLUT_SIZE] = {};

GPU::GPU()
{
  // Both events call static functions that get this object back through the last argument.
  // Initialize() activates the CRTC event, and the destructor deactivates both before any other
  // teardown.
  crtc_tick_event = std::make_unique<TimingEvent>("GPU CRTC Tick", 1, 1, &GPU::CRTCTickEventCallback, this);
  command_tick_event = std::make_unique<TimingEvent>("GPU Command Tick", 1, 1, &GPU::CommandTickEventCallback, this);
  ResetStatistics();
}

// The device measures GPU time while the performance overlay's GPU line is on; a device without timestamp queries
// measures nothing.
static void SetDeviceGPUTiming(bool enabled)
{
  // The flag is captured by value and g_gpu_device is tested inside the call, so the check is made
  // on the device thread at the moment the device is used.
  GPUDevice::CallOnDeviceThread(
      [enabled]()
      {
        if (g_gpu_device)
          g_gpu_device->SetGPUTimingEnabled(enabled);
      });
}

GPU::~GPU()
{
  // The events go first, so that no callback runs on a half-destroyed object. Screenshot threads
  // are joined and the back end is shut down before the textures are released.
  crtc_tick_event->Deactivate();
  command_tick_event->Deactivate();
  JoinScreenshotThreads();
  if (backend)
    backend->Shutdown();
  DestroyDeinterlaceTextures();
  // Torn down where the device's other teardown calls above run.
  if (g_gpu_device)
  {
    g_gpu_device->RecycleTexture(std::move(chroma_smoothing_texture));
    g_gpu_device->SetGPUTimingEnabled(false);
  }
}

const char* GPU::GetBlitterStateName(BlitterState state)
{
  // The table is indexed by the enum's value, so its order has to follow BlitterState; a new state
  // needs a name at the same position.
  static constexpr const char* names[] = {"Idle", "Reading VRAM", "Writing VRAM", "Drawing Polyline"};
  return names[static_cast<u8>(state)];
}

bool GPU::Initialize()
{
  // These copies are taken before UpdateCRTCConfig(), which reads force_ntsc_timings.
  // UpdateSettings() later compares against them to see whether the timing has to be rebuilt.
  force_progressive_scan = g_settings.gpu_disable_interlacing;
  force_ntsc_timings = g_settings.gpu_force_ntsc_timings;
  // The CRTC ends every frame: the machine never runs without it.
  crtc_tick_event->always_scheduled = true;
  crtc_tick_event->Activate();
  max_run_ahead = g_settings.gpu_max_runahead;
  console_is_pal = System::IsPALRegion();
  UpdateCRTCConfig();

  // The three flags select the scaling, deinterlacing and chroma smoothing pipelines, in the order
  // UpdateSettings() passes them. Here a failure stops the start, because there are no earlier
  // pipelines to keep.
  if (!CompileDisplayPipelines(true, true, g_settings.gpu_24bit_chroma_smoothing))
  {
    Host::ReportErrorAsync("Error", "Failed to compile base GPU pipelines.");
    return false;
  }

  // The performance overlay's GPU line and the frame statistics read the device's GPU time.
  SetDeviceGPUTiming(g_settings.display_show_gpu_usage);
  return true;
}

void GPU::Reset(bool clear_vram)
{
  gpustat = 0x14802000u;
  set_texture_disable_mask = false;
  gpuread_latch = 0;

  CRTCState& cs = crtc_state;
  cs.current_tick_fraction = 0;
  cs.current_tick_in_scanline = 0;
  cs.current_scanline = 0;
  cs.in_hblank = false;
  // Written directly rather than through SetCRTCVBlank(), which would end a frame on this edge.
  // The gate of timer 1 has to be set by hand to match.
  cs.in_vblank = true;
  Timers::SetGate(1, true);
  cs.interlaced_field = 0;
  cs.interlaced_display_field = 0;
  cs.frame_flag = false;

  if (clear_vram)
  {
    // While a state is being loaded, VRAM is left as it is and the display update at the end is
    // skipped. The palette cache is cleared in both cases.
    if (!loading_state)
      std::memset(g_vram, 0, VRAM_SIZE);
    std::fill_n(g_gpu_clut, GPU_CLUT_SIZE, u16(0));
  }

  blitter_state = BlitterState::Idle;
  crtc_tick_event->Deactivate();
  command_tick_event->Deactivate();

  SoftReset();

  // SoftReset() clears bit 20 along with the other mode bits, so the timing it computed is the
  // NTSC one. The region bit is put back here, and the second UpdateCRTCConfig() call derives the
  // PAL line and frame lengths where they apply.
  gpustat = (gpustat & ~(1u << 20)) | (System::IsPALRegion() ? (1u << 20) : 0u);
  UpdateCRTCConfig();
  if (!loading_state)
    UpdateDisplay();
}

// Queued drawing and an unfinished VRAM write are completed first, since the steps below discard
// the state they depend on. The derived values (DMA request, CRTC timing, command event, idle bit)
// are recomputed last, because they read the FIFO, blitter state and gpustat set here. VRAM and
// the texture-disable permission are left alone.
void GPU::SoftReset()
{
  FlushRender();
  if (blitter_state == BlitterState::WritingVRAM)
    FinishVRAMWrite(false);

  gpustat &= ~(1u << 24);
  InterruptController::SetLineState(InterruptController::IRQ::GPU, false);
  // Keeps bits 24-28 and 31 and sets bits 13 and 23, so the display is off and the DMA direction
  // is 0 afterwards. The draw mode bits also become 0, which keeps them right even when
  // SetDrawMode(0) below returns early.
  gpustat = (gpustat & 0x9F000000u) | 0x00802000u;

  drawing_area = {};
  drawing_area_changed = true;
  SetClampedDrawingArea();
  drawing_offset = {};

  crtc_state.display_address_start = 0;
  crtc_state.horizontal_display_range = 0xC00200u;
  crtc_state.vertical_display_range = 0x40010u;

  blitter_state = BlitterState::Idle;
  dma_hold_ticks = 0;
  command_total_words = 0;
  pending_command_ticks = 0;
  fifo.Clear();
  vram_transfer = {};
  blit_buffer.clear();
  polyline_buffer.clear();
  blit_remaining_words = 0;

  SetDrawMode(0);
  SetTexturePalette(0);
  FlushRender();
  // The window is set directly to what SetTextureWindow() derives from 0: and-masks of 0xFF and
  // or-values of 0, which leave texture coordinates unchanged. The flush above takes the place of
  // the one in that method.
  texture_window_value = 0;
  texture_window = {0xFF, 0xFF, 0, 0};
  texture_window_changed = true;
  InvalidateCLUT();

  UpdateDMARequest();
  UpdateCRTCConfig();
  UpdateCommandTickEvent();
  UpdateGPUIdle();
}

void GPU::RestoreDeviceContext() {}

void GPU::UpdateSettings(const Settings& old_settings)
{
  FlushRender();
  force_progressive_scan = g_settings.gpu_disable_interlacing;
  max_run_ahead = g_settings.gpu_max_runahead;

  // Compared with the GPU's own copies instead of old_settings, because the console region can
  // change as well and is not one of the old settings.
  if (g_settings.gpu_force_ntsc_timings != force_ntsc_timings || System::IsPALRegion() != console_is_pal)
  {
    force_ntsc_timings = g_settings.gpu_force_ntsc_timings;
    console_is_pal = System::IsPALRegion();
    UpdateCRTCConfig();
  }

  // Needed even when the timing is unchanged, since the crop mode and its offsets feed the visible
  // range. The snapshot after it must follow, so that presented_state holds the new range.
  UpdateCRTCDisplayParameters();
  presented_state = GetDisplayState();

  // Another mode cannot use the history of the old one.
  if (g_settings.display_deinterlacing_mode != old_settings.display_deinterlacing_mode)
    GPUDevice::CallOnDeviceThread([this]() { DestroyDeinterlaceTextures(); });

  // A failed rebuild keeps the previous pipelines: shader and driver failures come from the host, not the game.
  if (g_settings.display_scaling != old_settings.display_scaling ||
      g_settings.display_deinterlacing_mode != old_settings.display_deinterlacing_mode ||
      g_settings.gpu_24bit_chroma_smoothing != old_settings.gpu_24bit_chroma_smoothing)
  {
    // Only the pipelines whose setting changed are asked for; the flags are in the same order as
    // in Initialize().
    if (!CompileDisplayPipelines(g_settings.display_scaling != old_settings.display_scaling,
                                 g_settings.display_deinterlacing_mode != old_settings.display_deinterlacing_mode,
                                 g_settings.gpu_24bit_chroma_smoothing != old_settings.gpu_24bit_chroma_smoothing))
    {
      Host::ReportErrorAsync("Error", "Failed to compile display pipeline on settings change.");
    }
  }

  SetDeviceGPUTiming(g_settings.display_show_gpu_usage);
}

void GPU::UpdateResolutionScale() {}

std::tuple<u32, u32> GPU::GetEffectiveDisplayResolution(bool scaled)
{
  // The size of the picture taken from VRAM, without borders. This base version works at native
  // resolution and ignores the scaled flag, as does GetFullDisplayResolution(), which returns the
  // whole visible area including borders.
  return std::tuple<u32, u32>(crtc_state.display_vram_width, crtc_state.display_vram_height);
}

std::tuple<u32, u32> GPU::GetFullDisplayResolution(bool scaled)
{
  return std::tuple<u32, u32>(crtc_state.display_width, crtc_state.display_height);
}

void GPU::ReadVRAM(u32 x, u32 y, u32 width, u32 height)
{
  backend->Sync(false);
}

void GPU::DrawRendererStats() {}

void GPU::OnBufferSwapped() {}

GPU::DisplayState GPU::GetDisplayState() const
{
  // The CRTC part is assigned through the base class, then the fields outside it are added. The
  // result is a copy, so later beam movement does not alter a state that was already taken.
  DisplayState ds;
  static_cast<CRTCState&>(ds) = crtc_state;
  ds.gpustat = gpustat;
  ds.force_progressive_scan = force_progressive_scan;
  ds.frame_number = System::GetFrameNumber();
  return ds;
}

void GPU::CPUClockChanged()
{
  // The throttle frequency is computed from the ticks per second and the line lengths from the
  // overclock ratio, so both have to be derived again.
  UpdateCRTCConfig();
}

u32 GPU::ReadRegister(u32 offset)
{
  switch (offset)
  {
  case 0x00:
    return ReadGPUREAD();

  case 0x04:
  {
    // The beam changes the status bits only when it crosses a line end, so the event is run early
    // just for that case. A poll in the middle of a line then costs no event run.
    if (IsCRTCScanlinePending())
      SynchronizeCRTC();
    // Commands whose time has already passed are completed first, so that the status returned is
    // the current one.
    if (IsCommandCompletionPending())
      command_tick_event->InvokeEarly(false);
    return gpustat;
  }

  default:
    ERROR_LOG("Unhandled register read: {:02X}", offset);
    return 0xFFFFFFFFu;
  }
}

void GPU::WriteRegister(u32 offset, u32 value)
{
  switch (offset)
  {
  case 0x00:
    // A port write leaves the high half of the entry at 0, which marks it as having no source RAM
    // address. With a full FIFO the word is not queued, but the commands still get a chance to
    // run.
    if (!fifo.IsFull())
      fifo.Push(value);
    ExecuteCommands();
    return;

  case 0x04:
    WriteGP1(value);
    return;

  default:
    ERROR_LOG("Unhandled register write: {:02X} <- {:08X}", offset, value);
    return;
  }
}

void GPU::DMARead(u32* words, u32 word_count)
{
  // Without direction 3 the buffer is filled with ones and a VRAM transfer in progress does not
  // advance.
  if (((gpustat >> 29) & 3) != 3)
  {
    ERROR_LOG("Invalid DMA direction from GPU DMA read");
    std::fill_n(words, word_count, 0xFFFFFFFFu);
    return;
  }

  for (u32 i = 0; i < word_count; i++)
    words[i] = ReadGPUREAD();
}

void GPU::EndDMAWrite()
{
  ExecuteCommands();
}

// Outside a VRAM read this returns the latch, which holds the last word read or the answer to a
// GP1 info query. During a read it builds a word from two pixels and steps the transfer column by
// column, then row by row. Coordinates wrap at the VRAM edges, so the pixel after column 1023 is
// column 0 of the same line.
u32 GPU::ReadGPUREAD()
{
  if (blitter_state != BlitterState::ReadingVRAM)
    return gpuread_latch;

  // Two pixels a word; the transfer may end after the first, and the high half is then the pixel to its right.
  const auto pixel = [this](u32 col, u32 row)
  {
    return static_cast<u32>(g_vram[((vram_transfer.y + row) & VRAM_HEIGHT_MASK) * VRAM_WIDTH +
                                   ((vram_transfer.x + col) & VRAM_WIDTH_MASK)]);
  };

  bool ended = false;
  // The position is kept because the column below moves on before the odd-sized case needs it. A 3
  // x 1 transfer gives pixels 0 and 1 in the first word. In the second, pixel 2 ends the transfer
  // and the high half is the pixel at column 3 of the same row.
  const u32 low_col = vram_transfer.col;
  const u32 low_row = vram_transfer.row;
  u32 value = pixel(low_col, low_row);
  if (++vram_transfer.col == vram_transfer.width)
  {
    vram_transfer.col = 0;
    vram_transfer.row++;
  }

  if (vram_transfer.row == vram_transfer.height)
  {
    value |= pixel(low_col + 1, low_row) << 16;
    ended = true;
  }
  else
  {
    value |= pixel(vram_transfer.col, vram_transfer.row) << 16;
    if (++vram_transfer.col == vram_transfer.width)
    {
      vram_transfer.col = 0;
      vram_transfer.row++;
    }
    ended = (vram_transfer.row == vram_transfer.height);
  }

  gpuread_latch = value;
  if (ended)
  {
    // The state returns to idle before the queued commands run, since one of them may start
    // another transfer and set these fields anew. The caller gets the local value, whatever those
    // commands do.
    blitter_state = BlitterState::Idle;
    vram_transfer = {};
    ExecuteCommands();
  }

  return value;
}

// The top byte selects the command and the low 24 bits are its parameter. These commands bypass
// the FIFO and act at once. Those that touch the timing first run the events up to now, so that
// elapsed time is accounted for under the old settings.
void GPU::WriteGP1(u32 value)
{
  const u32 command = (value >> 24) & 0xFFu;
  const u32 param = value & 0x00FFFFFFu;
  switch (command)
  {
  case 0x00: // reset
  {
    command_tick_event->InvokeEarly(false);
    SynchronizeCRTC();
    // Saved before SoftReset(), whose timing update recomputes in_hblank. ResetCRTCTiming() needs
    // the old value to decide whether the jump counts as a horizontal blank for timer 1.
    const bool was_in_hblank = crtc_state.in_hblank;
    SoftReset();
    ResetCRTCTiming(was_in_hblank);
  }
  break;

  case 0x01: // reset command buffer
  {
    // This drops queued words and any transfer in progress but, unlike SoftReset(), keeps the draw
    // mode, drawing area and display settings. The DMA request and idle bit are recomputed after
    // the FIFO and blitter state are cleared, because they are derived from them.
    command_tick_event->InvokeEarly(false);
    SynchronizeCRTC();
    if (blitter_state == BlitterState::WritingVRAM)
      FinishVRAMWrite(true);
    blitter_state = BlitterState::Idle;
    command_total_words = 0;
    fifo.Clear();
    vram_transfer = {};
    blit_buffer.clear();
    polyline_buffer.clear();
    blit_remaining_words = 0;
    pending_command_ticks = 0;
    dma_hold_ticks = 0;
    command_tick_event->Deactivate();
    InvalidateCLUT();
    UpdateDMARequest();
    UpdateGPUIdle();
  }
  break;

  case 0x02: // acknowledge interrupt
    gpustat &= ~(1u << 24);
    InterruptController::SetLineState(InterruptController::IRQ::GPU, false);
    break;

  case 0x03: // display enable
  {
    SynchronizeCRTC();
    const bool disable = (param & 1u) != 0;
    // Disabling an interlaced display drops the shown picture and its field history.
    if (disable && !(gpustat & (1u << 23)) && (gpustat & (1u << 22)) && !force_progressive_scan)
      ClearShownDisplay(this);
    gpustat = (gpustat & ~(1u << 23)) | (disable ? (1u << 23) : 0u);
  }
  break;

  case 0x04: // DMA direction
  {
    const u32 direction = param & 3u;
    if (direction != ((gpustat >> 29) & 3u))
    {
      gpustat = (gpustat & ~(3u << 29)) | (direction << 29);
      UpdateDMARequest();
    }
  }
  break;

  case 0x05: // display area start
  {
    // Each write counts as an internal frame, even when the address stays the same.
    System::IncrementInternalFrameNumber();
    // Bits 1-9 of the column and bits 10-18 of the line are kept; bit 0 is dropped, so the picture
    // starts at an even column. A write of 0x05000101 gives address 0x100.
    const u32 new_value = value & 0x7FFFEu;
    if (crtc_state.display_address_start != new_value)
    {
      SynchronizeCRTC();
      crtc_state.display_address_start = new_value;
      UpdateCRTCDisplayParameters();
      OnBufferSwapped();
    }
  }
  break;

  case 0x06: // horizontal display range
  {
    const u32 new_value = value & 0xFFFFFFu;
    if (crtc_state.horizontal_display_range != new_value)
    {
      // Lines that have already passed must be processed with the old range. The full config
      // update then moves the event, whose deadlines depend on where the display starts and ends.
      SynchronizeCRTC();
      crtc_state.horizontal_display_range = new_value;
      UpdateCRTCConfig();
    }
  }
  break;

  case 0x07: // vertical display range
  {
    const u32 new_value = value & 0xFFFFFu;
    if (crtc_state.vertical_display_range != new_value)
    {
      SynchronizeCRTC();
      crtc_state.vertical_display_range = new_value;
      UpdateCRTCConfig();
    }
  }
  break;

  case 0x08: // display mode
  {
    constexpr u32 mode_mask = (0x3Fu << 17) | (1u << 16) | (1u << 14);
    // Parameter bits 0-5 go to status bits 17-22, bit 6 to bit 16 and bit 7 to bit 14. For
    // example, 0x27 sets bits 17, 18, 19 and 22, which selects 480 interlaced lines.
    const u32 new_mode = ((param & 0x3Fu) << 17) | (((param >> 6) & 1u) << 16) | (((param >> 7) & 1u) << 14);

    if ((param & (1u << 5)) && !(gpustat & (1u << 22)) && !force_progressive_scan)
      ClearShownDisplay(this);

    // Writing the current mode again stops here, so a game that repeats it does not disturb the
    // beam or the field.
    if ((gpustat & mode_mask) == new_mode)
      break;

    command_tick_event->InvokeEarly(false);
    SynchronizeCRTC();

    const u32 old_gpustat = gpustat;
    CRTCState& cs = crtc_state;
    const u32 old_total = cs.vertical_total;
    const bool was_interlaced = (old_gpustat & (1u << 22)) != 0;
    const bool now_interlaced = (param & (1u << 5)) != 0;

    if (!now_interlaced && was_interlaced && cs.current_scanline < old_total && !cs.frame_flag)
    {
      const u32 last = old_total + cs.interlaced_field - 2;
      if (cs.current_scanline >= last)
      {
        const bool early =
            (cs.current_scanline == last && cs.current_tick_in_scanline < static_cast<s32>(cs.horizontal_total / 4));
        const u32 field = (cs.interlaced_field ^ (early ? 1u : 0u)) & 1u;
        gpustat = (gpustat & ~(1u << 13)) | (field << 13);
      }
    }

    gpustat = (gpustat & ~mode_mask) | new_mode;
    UpdateCRTCConfig();

    if (now_interlaced && !was_interlaced && !cs.frame_flag && cs.current_scanline < old_total &&
        ((old_total < 264) == (cs.vertical_total < 264)))
    {
      const u32 new_total = cs.vertical_total;
      if (cs.current_scanline == old_total - 1)
      {
        cs.current_scanline = new_total - 1;
      }
      else if ((static_cast<u32>(cs.current_tick_in_scanline) * 4 / cs.horizontal_total) + cs.current_scanline * 4 >=
               static_cast<u32>((cs.interlaced_field ^ 1) + (cs.interlaced_field + new_total) * 4 - 8))
      {
        cs.frame_flag = (cs.current_scanline < new_total);
      }
      // UpdateCRTCConfig() scheduled the event before the line and the flag were adjusted, so the
      // deadline is computed again.
      UpdateCRTCTickEvent();
    }
  }
  break;

  case 0x09: // allow texture disable
    set_texture_disable_mask = (param & 1u) != 0;
    break;

  default:
  {
    // The top two bits of the command are ignored here, so 0x50-0x5F act like 0x10-0x1F. The
    // commands handled above have to match in full.
    const u32 low = command & 0x3Fu;
    if (low >= 0x10 && low <= 0x1F)
      HandleGetGPUInfoCommand(value);
    else
      DEV_LOG("Ignoring GP1 command 0x{:02X}", command);
  }
  break;
  }
}

void GPU::HandleGetGPUInfoCommand(u32 value)
{
  // The answer is placed in the latch for the next GPUREAD. A query that is not listed leaves the
  // latch as it was, so the previous value is read again.
  switch (value & 0xFu)
  {
  case 0x02:
    gpuread_latch = texture_window_value;
    break;

  case 0x03:
    gpuread_latch = (drawing_area.left & 0x3FFu) | ((drawing_area.top & 0x3FFu) << 10);
    break;

  case 0x04:
    gpuread_latch = (drawing_area.right & 0x3FFu) | ((drawing_area.bottom & 0x3FFu) << 10);
    break;

  case 0x05:
    // Both offsets are signed and are packed as 11-bit two's complement: an x of -1 becomes 0x7FF.
    gpuread_latch =
        (static_cast<u32>(drawing_offset.x) & 0x7FFu) | ((static_cast<u32>(drawing_offset.y) & 0x7FFu) << 11);
    break;

  case 0x07:
    gpuread_latch = 2;
    break;

  case 0x08:
    gpuread_latch = 0;
    break;

  default:
    break;
  }
}

void GPU::SetDrawMode(u16 value)
{
  // The texture-disable bit only takes when GP1(09h) allowed it; otherwise the console ignores it.
  if (!set_texture_disable_mask)
    value &= ~GPUDrawModeReg::TEXTURE_DISABLE_BIT;

  GPUDrawModeReg new_mode;
  new_mode.bits = value & GPUDrawModeReg::MASK;
  if (new_mode.bits == draw_mode.bits)
    return;

  if ((new_mode.bits & GPUDrawModeReg::TEXTURE_PAGE_MASK) != (draw_mode.bits & GPUDrawModeReg::TEXTURE_PAGE_MASK))
    texture_changed = true;

  draw_mode = new_mode;
  // Queued drawing has to finish while gpustat still holds the old bit 10, so the flush comes
  // before the status bits are replaced. Other mode changes do not force a flush here.
  if (((new_mode.bits >> 10) & 1u) != ((gpustat >> 10) & 1u))
    FlushRender();

  gpustat = (gpustat & ~0x7FFu) | (value & 0x7FFu);
  gpustat = (gpustat & ~(1u << 15)) | (static_cast<u32>(new_mode.texture_page_y_base_2) << 15);
}

void GPU::SetTexturePalette(u16 value)
{
  value &= GPUTexturePaletteReg::MASK;
  if (palette.bits == value)
    return;

  palette.bits = value;
  // Only marks the texture state as changed. The palette itself is fetched from VRAM by
  // UpdateCLUTIfNeeded(), once a palette mode needs it.
  texture_changed = true;
}

void GPU::SetTextureWindow(u32 value)
{
  value &= 0xFFFFFu;
  if (texture_window_value == value)
    return;

  // Drawing queued under the old window must be completed before the fields below are overwritten.
  FlushRender();

  // Masks and offsets are in units of 8 texels, and offset bits outside the mask have no effect.
  // For 0xC02, mask_x is 2 and offset_x is 3, which gives an and_x of 0xEF and an or_x of 0x10.
  const u8 mask_x = static_cast<u8>(value & 0x1Fu);
  const u8 mask_y = static_cast<u8>((value >> 5) & 0x1Fu);
  const u8 offset_x = static_cast<u8>((value >> 10) & 0x1Fu);
  const u8 offset_y = static_cast<u8>((value >> 15) & 0x1Fu);
  texture_window.and_x = static_cast<u8>(~(mask_x * 8));
  texture_window.and_y = static_cast<u8>(~(mask_y * 8));
  texture_window.or_x = static_cast<u8>((offset_x & mask_x) * 8);
  texture_window.or_y = static_cast<u8>((offset_y & mask_y) * 8);
  texture_window_value = value;
  texture_window_changed = true;
}

void GPU::SetClampedDrawingArea()
{
  // An inverted area becomes an empty rectangle. Otherwise the inclusive register values turn into
  // exclusive right and bottom edges limited to VRAM: 0 to 1023 becomes 0 to 1024, and a bottom of
  // 600 becomes 512.
  if (drawing_area.left > drawing_area.right || drawing_area.top > drawing_area.bottom) [[unlikely]]
  {
    clamped_drawing_area = GSVector4i::zero();
    return;
  }

  const u32 right = std::min(drawing_area.right + 1, VRAM_WIDTH);
  const u32 left = std::min(drawing_area.left, std::min(drawing_area.right, VRAM_WIDTH - 1));
  const u32 bottom = std::min(drawing_area.bottom + 1, VRAM_HEIGHT);
  const u32 top = std::min(drawing_area.top, std::min(drawing_area.bottom, VRAM_HEIGHT - 1));
  clamped_drawing_area = GSVector4i::cxpr(static_cast<s32>(left), static_cast<s32>(top), static_cast<s32>(right),
                                          static_cast<s32>(bottom));
}

// Derives status bits 25, 27 and 28 from the FIFO, the blitter state, the hold time and the DMA
// direction, and passes the request on to the DMA controller. It has to run again after one of
// these inputs changes, otherwise the DMA channel acts on an old request.
void GPU::UpdateDMARequest()
{
  u32 ready_to_send = 0;
  u32 ready_for_block = 0;
  const u32 count = fifo.GetSize();
  const u32 direction = (gpustat >> 29) & 3u;
  switch (blitter_state)
  {
  case BlitterState::Idle:
  {
    // A polygon or line command (0x20-0x5F) at the head of the queue that still lacks words makes
    // the GPU not ready for a block. In other cases it is ready while the FIFO is almost empty or
    // the current command expects more words. Direction 2 tolerates one queued word, the others
    // none.
    const u32 head = (count > 0) ? FifoPeek(0) : 0;
    const u32 code = head >> 24;
    if (count > 0 && head >= 0x20000000u && head <= 0x5FFFFFFFu && count < GetGP0CommandWordCount(code))
      ready_for_block = 0;
    else
      ready_for_block = (count <= (direction == 2 ? 1u : 0u) || count < command_total_words) ? 1 : 0;
  }
  break;

  case BlitterState::ReadingVRAM:
    ready_to_send = 1;
    ready_for_block = fifo.IsEmpty() ? 1 : 0;
    break;

  case BlitterState::WritingVRAM:
    ready_for_block = (count < 16) ? 1 : 0;
    break;

  case BlitterState::DrawingPolyLine:
    break;
  }

  if (dma_hold_ticks > 0)
    ready_for_block = 0;

  bool request = false;
  switch (direction)
  {
  case 0:
    break;

  case 1:
  {
    if (blitter_state == BlitterState::Idle)
    {
      // While a command is being held, its words are counted as if they were still in the FIFO, so
      // the request drops sooner. Up to 10 words keep the request on, as does a command that is
      // still incomplete.
      u32 m = count;
      if (dma_hold_ticks > 0)
        m += GetGP0CommandHeldWords(render_command.bits >> 24);
      request = (m <= 10 || count < command_total_words);
    }
    else if (blitter_state == BlitterState::ReadingVRAM)
    {
      request = (count + 1 < 11);
    }
    else
    {
      request = (count < 16);
    }
  }
  break;

  case 2:
    request = (ready_for_block != 0);
    break;

  case 3:
    request = (ready_to_send != 0);
    break;
  }

  gpustat = (gpustat & ~((1u << 25) | (1u << 27) | (1u << 28))) | (request ? (1u << 25) : 0u) | (ready_to_send << 27) |
            (ready_for_block << 28);
  DMA::SetRequest(DMA::Channel::GPU, request);
}

void GPU::UpdateGPUIdle()
{
  // Idle needs all three: no transfer or polyline, no command time left to run and nothing queued.
  // Code that changes one of them calls this afterwards.
  const bool idle = (blitter_state == BlitterState::Idle && pending_command_ticks <= 0 && fifo.IsEmpty());
  gpustat = (gpustat & ~(1u << 26)) | (idle ? (1u << 26) : 0u);
}

void GPU::UpdateCLUTIfNeeded(GPUTextureMode mode, GPUTexturePaletteReg reg)
{
  if (mode != GPUTextureMode::Palette4Bit && mode != GPUTextureMode::Palette8Bit)
    return;

  // A 16-colour request can use a cached 256-colour palette from the same position, but not the
  // other way round. A hit compares the register alone, so changed palette pixels in VRAM are not
  // seen until the next load. The command time is charged just for loads.
  const bool needs_8bit = (mode == GPUTextureMode::Palette8Bit);
  if (clut_reg == reg.bits && (clut_is_8bit || !needs_8bit))
    return;

  AddCommandTicks(needs_8bit ? 256 : 16);
  UpdateCLUT(reg, needs_8bit);
  clut_reg = reg.bits;
  clut_is_8bit = needs_8bit;
}

void GPU::InvalidateCLUT()
{
  // The marker is wider than the 16-bit palette register, so it matches no real value and the next
  // palette lookup has to load.
  clut_reg = 0xFFFFFFFFu;
  clut_is_8bit = false;
}

bool GPU::IsCLUTValid() const
{
  return (clut_reg != 0xFFFFFFFFu);
}

void GPU::ReadCLUT(u16* dest, GPUTexturePaletteReg reg, bool clut_is_8bit)
{
  const u16* src_row = &g_vram[reg.GetYBase() * VRAM_WIDTH];
  const u32 start_x = reg.GetXBase();
  if (!clut_is_8bit)
  {
    std::memcpy(dest, &src_row[start_x], sizeof(u16) * 16);
    return;
  }

  // An 8-bit palette running past column 1023 continues at column 0 of the same line.
  const u32 first = std::min<u32>(256, VRAM_WIDTH - start_x);
  // With start_x at 1008, the first copy takes 16 entries and the second takes the other 240 from
  // the start of the line.
  std::memcpy(dest, &src_row[start_x], sizeof(u16) * first);
  if (first < 256)
    std::memcpy(dest + first, src_row, sizeof(u16) * (256 - first));
}

bool GPU::IsDeviceOnBackendThread()
{
  return g_gpu && g_gpu->backend && g_gpu->backend->OwnsDevice();
}

void GPU::UpdateStatistics(u32 frames)
{
  GPU* gpu = g_gpu;
  if (!gpu || frames == 0)
    return;

  // Averages are rounded up, so rare work remains visible: one copy in 60 frames gives (1 + 59) /
  // 60 = 1 instead of 0. The early return for 0 frames guards this division and keeps the counters
  // running.
  const auto average = [frames](u64 counter) { return (counter + frames - 1) / frames; };
  gpu->stats_reads = static_cast<u32>(average(gpu->counter_reads));
  gpu->stats_writes = static_cast<u32>(average(gpu->counter_writes));
  gpu->stats_copies = static_cast<u32>(average(gpu->counter_copies));
  gpu->stats_vertices = static_cast<u32>(average(gpu->counter_vertices));
  gpu->stats_primitives = static_cast<u32>(average(gpu->counter_primitives));

  // The device's counters have to be read before the reset at the end. They are shared statics,
  // not part of this GPU object.
  const GPUDevice::Statistics& ds = GPUDevice::s_stats;
  gpu->stats_bytes_streamed = average(ds.buffer_streamed);
  gpu->stats_draws = static_cast<u32>(average(ds.num_draws));
  gpu->stats_barriers = static_cast<u32>(average(ds.num_barriers));
  gpu->stats_render_passes = static_cast<u32>(average(ds.num_render_passes));
  gpu->stats_texture_copies = static_cast<u32>(average(ds.num_copies));
  gpu->stats_downloads = static_cast<u32>(average(ds.num_downloads));
  gpu->stats_uploads = static_cast<u32>(average(ds.num_uploads));

  gpu->counter_reads = 0;
  gpu->counter_writes = 0;
  gpu->counter_copies = 0;
  gpu->counter_vertices = 0;
  gpu->counter_primitives = 0;
  GPUDevice::ResetStatistics();
}

void GPU::ResetStatistics()
{
  // Clears the running counters but not the averages shown in the overlay, which keep their values
  // until the next UpdateStatistics().
  counter_reads = 0;
  counter_writes = 0;
  counter_copies = 0;
  counter_vertices = 0;
  counter_primitives = 0;
  GPUDevice::ResetStatistics();
}

void GPU::GetStatsString(SmallStringBase& str) const
{
  const char* api = GPUDevice::RenderAPIToString(g_gpu_device ? g_gpu_device->GetRenderAPI() : RenderAPI::None);
  if (IsHardwareRenderer())
  {
    str.format("{} HW | {} P | {} DC | {} B | {} RP | {} RB | {} C | {} W", api, stats_primitives, stats_draws,
               stats_barriers, stats_render_passes, stats_downloads, stats_copies, stats_writes);
  }
  else
  {
    str.format("{} SW | {} P | {} R | {} C | {} W", api, stats_primitives, stats_reads, stats_copies, stats_writes);
  }
}

void GPU::GetMemoryStatsString(SmallStringBase& str) const
{
  // Both sizes are rounded up to the next whole unit, so a single byte in use already shows as 1.
  const u64 vram_mb = (static_cast<u64>(GPUDevice::s_total_vram_usage) + 1048575) / 1048576;
  const u64 streamed_kb = (stats_bytes_streamed + 1023) / 1024;
  str.format("{} MB VRAM | {} KB STR | {} TC | {} TU", vram_mb, streamed_kb, stats_texture_copies, stats_uploads);
}

// CRTC timing: the beam is kept in CRTC sub-ticks so that the NTSC line of 3412.5 ticks is exact.

u32 GPU::GetCRTCFrequency() const
{
  return console_is_pal ? PAL_VIDEO_CLOCK : NTSC_VIDEO_CLOCK;
}

u64 GPU::GetCRTCSubTicksPerSystemTick() const
{
  // The rate follows the console's region, while line lengths follow the mode bit in gpustat. A
  // PAL console that shows an NTSC mode therefore combines its own clock with NTSC lines.
  return console_is_pal ? 709379 : 715909;
}

u64 GPU::CRTCSubTicksToSystemTicks(u64 sub_ticks) const
{
  // Rounded up, so that an event set this far ahead does not run before the beam has reached the
  // edge. At the PAL rate, 709380 sub-ticks need 2 ticks, not 1.
  const u64 per_tick = GetCRTCSubTicksPerSystemTick();
  return (sub_ticks + per_tick - 1) / per_tick;
}

s32 GPU::SystemTicksToCRTCTicks(s32 ticks, s32* fraction) const
{
  // The fraction goes in as the remainder of the last conversion and comes back as the new one, so
  // repeated short conversions add up to the same total as one long one. Ticks must not be
  // negative, because the arithmetic is unsigned.
  const u64 s = static_cast<u64>(ticks) * GetCRTCSubTicksPerSystemTick() + static_cast<u64>(*fraction);
  *fraction = static_cast<s32>(s % CRTC_TICK_SUBTICKS);
  return static_cast<s32>(s / CRTC_TICK_SUBTICKS);
}

u64 GPU::GetCRTCLineSubTicks() const
{
  return static_cast<u64>(crtc_state.horizontal_total) * CRTC_TICK_SUBTICKS +
         static_cast<u64>(crtc_state.horizontal_total_fraction);
}

u64 GPU::GetCRTCPositionInLineSubTicks() const
{
  return static_cast<u64>(crtc_state.current_tick_in_scanline) * CRTC_TICK_SUBTICKS +
         static_cast<u64>(crtc_state.current_tick_fraction);
}

u32 GPU::GetDotsPerLine() const
{
  // The partial dot at the end of a line is dropped: an NTSC line of 3412.5 ticks with a divider
  // of 8 has 426 dots. A frame of PAL length with that divider counts one more.
  const u64 dot = static_cast<u64>(crtc_state.dot_clock_divider) * CRTC_TICK_SUBTICKS;
  return static_cast<u32>(GetCRTCLineSubTicks() / dot) +
         ((crtc_state.dot_clock_divider == 8 && crtc_state.vertical_total >= 264) ? 1u : 0u);
}

u32 GPU::GetCRTCWrapLine() const
{
  // The line at which the beam returns to 0. If it is already past the frame's last line, or
  // frame_flag says it missed the end, it runs on to 1024.
  return (crtc_state.current_scanline < crtc_state.vertical_total && !crtc_state.frame_flag) ? crtc_state.vertical_total
                                                                                             : 1024u;
}

u64 GPU::GetPendingCRTCSubTicks() const
{
  if (!crtc_tick_event->IsActive())
    return 0;
  // Time that has passed since the event last ran and is not yet part of crtc_state. Position
  // queries add it so that they need not run the event.
  const s32 ticks = crtc_tick_event->GetTicksSinceLastExecution();
  return (ticks > 0) ? (static_cast<u64>(ticks) * GetCRTCSubTicksPerSystemTick()) : 0;
}

bool GPU::IsCRTCScanlinePending() const
{
  return (GetCRTCPositionInLineSubTicks() + GetPendingCRTCSubTicks()) >= GetCRTCLineSubTicks();
}

void GPU::SynchronizeCRTC()
{
  crtc_tick_event->InvokeEarly(false);
}

void GPU::RescheduleCRTC()
{
  // The deadline depends on the sync and interrupt settings of timers 0 and 1, so a change to them
  // has to move the event.
  if (crtc_tick_event->IsActive())
    UpdateCRTCTickEvent();
}

float GPU::ComputeHorizontalFrequency() const
{
  const double rate =
      static_cast<double>(System::GetTicksPerSecond()) * static_cast<double>(GetCRTCSubTicksPerSystemTick());
  return static_cast<float>(rate / static_cast<double>(GetCRTCLineSubTicks()));
}

float GPU::ComputeVerticalFrequency() const
{
  const double rate =
      static_cast<double>(System::GetTicksPerSecond()) * static_cast<double>(GetCRTCSubTicksPerSystemTick());
  // Interlaced fields differ by one line, and the correction yields their average from either one:
  // 263 + 0 - 0.5 and 262 + 1 - 0.5 are both 262.5. The reported rate thus does not jump between
  // fields.
  double lines = static_cast<double>(crtc_state.vertical_total);
  if (gpustat & (1u << 22))
    lines += static_cast<double>(crtc_state.interlaced_field) - 0.5;
  return static_cast<float>(rate / (static_cast<double>(GetCRTCLineSubTicks()) * lines));
}

// Under the overclock, tick positions scale with the CPU clock.
static u64 ApplyOverclock(u64 value)
{
  if (!g_settings.cpu_overclock_active)
    return value;
  const u64 n = g_settings.cpu_overclock_numerator;
  const u64 d = g_settings.cpu_overclock_denominator;
  // Rounded up: a value of 5 at a ratio of 3/2 becomes 8.
  return (value * n + d - 1) / d;
}

// Rebuilds the timing from gpustat and the display range registers, so callers have to set those
// first. The beam keeps its position, and the throttle frequency, visible range and event deadline
// are then updated to match. The raw registers are not modified, which allows this to run again at
// any time without scaling twice.
void GPU::UpdateCRTCConfig()
{
  CRTCState& cs = crtc_state;
  const bool pal = (gpustat & (1u << 20)) != 0;
  // The index takes bits 17-18 as its low two bits and bit 16 as its third.
  const u16 divider = dot_clock_dividers[((gpustat >> 17) & 3u) | (((gpustat >> 16) & 1u) << 2)];
  const u32 x_clamp = pal ? PAL_TICKS_PER_LINE : NTSC_TICKS_PER_LINE;
  const u32 y_clamp = pal ? PAL_TOTAL_LINES : NTSC_TOTAL_LINES;
  // Division before multiplication rounds down to a whole dot: with a divider of 10, tick 513
  // becomes 510.
  u64 x1 = std::min(cs.horizontal_display_range & 0xFFFu, x_clamp) / divider * divider;
  u64 x2 = std::min((cs.horizontal_display_range >> 12) & 0xFFFu, x_clamp) / divider * divider;
  const u32 y1 = std::min(cs.vertical_display_range & 0x3FFu, y_clamp);
  const u32 y2 = std::min((cs.vertical_display_range >> 10) & 0x3FFu, y_clamp);

  // Saved before it is overwritten, because the check on the beam's line below needs to know the
  // old frame length.
  const u32 old_vertical_total = cs.vertical_total;
  cs.vertical_total = static_cast<u16>(y_clamp);
  cs.dot_clock_divider = divider;
  cs.horizontal_display_end = static_cast<u16>(x2);
  cs.vertical_display_start = static_cast<u16>(y1);
  cs.vertical_display_end = static_cast<u16>(y2);

  u64 line_subticks = pal ? PAL_LINE_SUBTICKS : NTSC_LINE_SUBTICKS;
  u64 active_start = pal ? PAL_HBLANK_END : NTSC_HBLANK_END;
  u64 active_end = pal ? PAL_HBLANK_START : NTSC_HBLANK_START;
  u32 base_lines = pal ? PAL_TOTAL_LINES : NTSC_TOTAL_LINES;
  s32 line_adjust = pal ? -1 : 0;

  if (pal && force_ntsc_timings)
  {
    // Stretch the PAL picture over the NTSC timing: 6825/6810 horizontally and 263/314 vertically.
    x1 = x1 * 6825 / 6810;
    x2 = (x2 * 6825 + 6809) / 6810;
    cs.vertical_display_start = static_cast<u16>(y1 * 263 / 314);
    cs.vertical_display_end = static_cast<u16>((y2 * 263 + 313) / 314);
    cs.vertical_total = NTSC_TOTAL_LINES;
    line_subticks = NTSC_LINE_SUBTICKS;
    base_lines = NTSC_TOTAL_LINES;
    line_adjust = 0;
  }

  // Horizontal positions are measured in ticks and grow with the CPU clock. Vertical positions are
  // counted in lines and stay as they are.
  x1 = ApplyOverclock(x1);
  x2 = ApplyOverclock(x2);
  active_start = ApplyOverclock(active_start);
  active_end = ApplyOverclock(active_end);
  line_subticks = ApplyOverclock(line_subticks);

  cs.horizontal_display_start = static_cast<u16>(x1);
  cs.horizontal_display_end = static_cast<u16>(x2);
  cs.horizontal_active_start = static_cast<u16>(active_start);
  cs.horizontal_active_end = static_cast<u16>(active_end);

  // Field 1 is one line shorter than field 0. PAL loses one more line in both, so its 314 lines
  // become 313 and 312, while NTSC has 263 and 262.
  if (gpustat & (1u << 22))
    cs.vertical_total = static_cast<u16>(static_cast<s32>(base_lines) - cs.interlaced_field + line_adjust);

  cs.horizontal_total = static_cast<u16>(line_subticks / CRTC_TICK_SUBTICKS);
  cs.horizontal_total_fraction = static_cast<s32>(line_subticks % CRTC_TICK_SUBTICKS);

  // The beam keeps its place, re-expressed in the new line.
  const u64 pos = GetCRTCPositionInLineSubTicks() % GetCRTCLineSubTicks();
  // The position was reduced modulo the new line length, since a shorter line could otherwise
  // leave the beam past its end.
  cs.current_tick_in_scanline = static_cast<s32>(pos / CRTC_TICK_SUBTICKS);
  cs.current_tick_fraction = static_cast<s32>(pos % CRTC_TICK_SUBTICKS);
  cs.in_hblank = (cs.current_tick_in_scanline < cs.horizontal_active_start ||
                  cs.current_tick_in_scanline >= cs.horizontal_active_end);

  if (cs.current_scanline < old_vertical_total && !cs.frame_flag &&
      ((old_vertical_total < 264) != (cs.vertical_total < 264)))
  {
    cs.current_scanline %= cs.vertical_total;
  }

  const double rate =
      static_cast<double>(System::GetTicksPerSecond()) * static_cast<double>(GetCRTCSubTicksPerSystemTick());
  double lines = static_cast<double>(cs.vertical_total);
  if (gpustat & (1u << 22))
    lines += static_cast<double>(cs.interlaced_field) - 0.5;
  System::SetThrottleFrequency(static_cast<float>(rate / (static_cast<double>(GetCRTCLineSubTicks()) * lines)));

  UpdateCRTCDisplayParameters();
  UpdateCRTCTickEvent();
}

// Works out which part of the scan is visible, and which VRAM rectangle lands where inside it. The
// range is read from the raw registers again, because the positions stored by UpdateCRTCConfig()
// may be stretched or overclocked, while the visible range is kept in plain ticks. The dot clock
// divider must already be up to date.
void GPU::UpdateCRTCDisplayParameters()
{
  CRTCState& cs = crtc_state;
  const bool pal = (gpustat & (1u << 20)) != 0;
  const bool interlaced = (gpustat & (1u << 22)) != 0;
  const bool lines480 = (gpustat & (1u << 19)) != 0;
  const u16 divider = cs.dot_clock_divider;
  const s32 x_clamp = pal ? PAL_TICKS_PER_LINE : NTSC_TICKS_PER_LINE;
  const s32 y_clamp = pal ? PAL_TOTAL_LINES : NTSC_TOTAL_LINES;
  const s32 x1 = std::min<s32>(cs.horizontal_display_range & 0xFFFu, x_clamp) / divider * divider;
  const s32 x2 = std::min<s32>((cs.horizontal_display_range >> 12) & 0xFFFu, x_clamp) / divider * divider;
  const s32 y1 = std::min<s32>(cs.vertical_display_range & 0x3FFu, y_clamp);
  const s32 y2 = std::min<s32>((cs.vertical_display_range >> 10) & 0x3FFu, y_clamp);

  const s32 h_min = pal ? PAL_HORIZONTAL_ACTIVE_START : NTSC_HORIZONTAL_ACTIVE_START;
  const s32 h_max = pal ? PAL_HORIZONTAL_ACTIVE_END : NTSC_HORIZONTAL_ACTIVE_END;
  const s32 v_min = pal ? PAL_VERTICAL_ACTIVE_START : NTSC_VERTICAL_ACTIVE_START;
  const s32 v_max = pal ? PAL_VERTICAL_ACTIVE_END : NTSC_VERTICAL_ACTIVE_END;

  s32 hs, he, vs, ve;
  // None shows the whole active area, Borders exactly the range the game programmed, and Overscan
  // a fixed area that the user's offsets can move.
  switch (g_settings.display_crop_mode)
  {
  case DisplayCropMode::None:
    hs = h_min;
    he = h_max;
    vs = v_min;
    ve = v_max;
    break;

  case DisplayCropMode::Overscan:
  default:
  {
    const s32 aso = g_settings.display_active_start_offset;
    const s32 aeo = g_settings.display_active_end_offset;
    const s32 lso = g_settings.display_line_start_offset;
    const s32 leo = g_settings.display_line_end_offset;
    if (pal)
    {
      // An offset below -628 counts as -628, so the start does not go negative. The end is kept at
      // or after the start.
      hs = std::max(aso, -628) + 628;
      he = std::max(aeo + 3188, hs);
      vs = std::max(lso, -30) + 30;
      ve = leo + 298;
    }
    else
    {
      hs = std::max(aso, -608) + 608;
      he = std::max(aeo + 3168, hs);
      vs = std::max(lso, -24) + 24;
      ve = std::max(leo + 248, vs);
    }
  }
  break;

  case DisplayCropMode::Borders:
    hs = x1;
    he = x2;
    vs = y1;
    ve = y2;
    break;
  }

  // Puts all crop modes into the same bounds and makes each end at least its start, so the width
  // and height below cannot be negative.
  hs = std::clamp(hs, h_min, h_max);
  he = (he < hs) ? hs : std::min(he, h_max);
  vs = std::clamp(vs, v_min, v_max);
  ve = (ve < vs) ? vs : std::min(ve, v_max);
  cs.horizontal_visible_start = static_cast<u16>(hs);
  cs.horizontal_visible_end = static_cast<u16>(he);
  cs.vertical_visible_start = static_cast<u16>(vs);
  cs.vertical_visible_end = static_cast<u16>(ve);

  // Interlaced modes show two display lines per scanline, unless progressive scan is forced and
  // the mode is not a 480-line one. VRAM advances by two lines per scanline just for 480
  // interlaced lines.
  const u32 line_shift = (interlaced && (!force_progressive_scan || lines480)) ? 1 : 0;
  const u32 vram_shift = (interlaced && lines480) ? 1 : 0;

  cs.display_width = static_cast<u16>((he - hs) / divider);
  cs.display_height = static_cast<u16>((ve - vs) << line_shift);

  const s32 display_x = static_cast<s32>(cs.display_address_start & 0x3FFu);
  const s32 display_y = static_cast<s32>((cs.display_address_start >> 10) & 0x1FFu);

  // The shown VRAM width is rounded to a multiple of 4 pixels.
  s32 w = std::max(x2 - x1, 0) / divider;
  // Values round to the nearest multiple of 4, with 2 going up: 5 becomes 4 and 6 becomes 8. A
  // width of 1 would become 0 by this rule and is therefore set to 4.
  w = (w == 1) ? 4 : ((w + 2) & ~3);
  // A range that starts left of the visible area skips pixels in VRAM; one that starts later
  // leaves a border instead. With a divider of 10 and hs at 610, an x1 of 510 skips 10 pixels and
  // an x1 of 710 gives a border of 10.
  s32 skip, origin_left;
  if (x1 < hs)
  {
    skip = (hs - x1) / divider;
    cs.display_vram_left = static_cast<u16>((display_x + skip) & VRAM_WIDTH_MASK);
    origin_left = 0;
  }
  else
  {
    origin_left = (x1 - hs) / divider;
    skip = 0;
    cs.display_vram_left = static_cast<u16>(display_x & VRAM_WIDTH_MASK);
  }
  // Limited to the display width, so that the space left for the picture is at least 0 in the next
  // step.
  cs.display_origin_left = static_cast<u16>(std::min<s32>(origin_left, cs.display_width));
  cs.display_vram_width =
      static_cast<u16>(std::min<s32>(cs.display_width - cs.display_origin_left, std::max(w - skip, 0)));

  s32 origin_top;
  if (y1 < vs)
  {
    cs.display_vram_top = static_cast<u16>((display_y + ((vs - y1) << vram_shift)) & VRAM_HEIGHT_MASK);
    origin_top = 0;
  }
  else
  {
    origin_top = (y1 - vs) << vram_shift;
    cs.display_vram_top = static_cast<u16>(display_y & VRAM_HEIGHT_MASK);
  }
  cs.display_origin_top = static_cast<u16>(std::min<s32>(origin_top, cs.display_height));
  // The visible lines are where the programmed range and the visible area overlap. The start is
  // limited to the end, so ranges that do not meet give a height of 0.
  const s32 shown_end = std::min(y2, ve);
  const s32 shown = (shown_end - std::min(std::max(y1, vs), shown_end)) << line_shift;
  cs.display_vram_height = static_cast<u16>(std::min<s32>(cs.display_height - cs.display_origin_top, shown));
}

// Finds the nearest moment at which something outside the beam has to notice it, and sleeps until
// then. Candidates are the start of the vertical blank, the end of the field, and the edges and
// interrupts that timers 0 and 1 wait for. Lines between them need no event, as CRTCTickEvent()
// can cross many at once.
void GPU::UpdateCRTCTickEvent()
{
  const CRTCState& cs = crtc_state;
  const s64 line_subticks = static_cast<s64>(GetCRTCLineSubTicks());
  const s64 pos = static_cast<s64>(GetCRTCPositionInLineSubTicks());
  const s64 wrap = static_cast<s64>(GetCRTCWrapLine());
  const s64 current = static_cast<s64>(cs.current_scanline);

  const auto lines_until = [&](u32 target_line) -> s64
  {
    const s64 target = (target_line == 0) ? wrap : static_cast<s64>(target_line);
    return (target > current) ? (target - current) : (target - current + wrap);
  };

  s64 lines = lines_until(cs.vertical_display_end);
  // The field's end matters here only when no vertical blank has ended the frame yet.
  if (!frame_done_in_field)
    lines = std::min(lines, lines_until(0));
  if (Timers::IsSyncEnabled(1))
    lines = std::min(lines, lines_until(cs.vertical_display_start));
  if (Timers::IsExternalIRQEnabled(1))
    lines = std::min<s64>(lines, std::max<s32>(Timers::GetTicksUntilIRQ(1), 0));

  // Measured from the beam's place within the current line to the start of the target line.
  s64 next = lines * line_subticks - pos;

  if (Timers::IsExternalIRQEnabled(0))
  {
    const s64 t = std::max<s32>(Timers::GetTicksUntilIRQ(0), 0);
    const s64 dot = static_cast<s64>(cs.dot_clock_divider) * CRTC_TICK_SUBTICKS;
    const s64 d = GetDotsPerLine();
    // k dots of this line have passed and r remain. With 341 dots per line, k = 300 and t = 400, r
    // is 41: after the rest of this line and one full line, the interrupt falls 18 dots into the
    // next. Each position is limited to the line's end, which may come before a whole dot is
    // complete.
    const s64 k = pos / dot;
    const s64 r = d - k;
    s64 moment;
    if (t > r)
    {
      const s64 full_lines = (t - r - 1) / d;
      moment =
          full_lines * line_subticks + (line_subticks - pos) + std::min((t - r - full_lines * d) * dot, line_subticks);
    }
    else
    {
      moment = std::max<s64>(std::min((k + t) * dot, line_subticks) - pos, 0);
    }
    next = std::min(next, moment);
  }

  if (Timers::IsSyncEnabled(0))
  {
    // Timer 0 is gated by the horizontal blank, so the next edge counts: the start of the active
    // part if the beam is in the blank, its end otherwise.
    const s64 as = static_cast<s64>(cs.horizontal_active_start) * CRTC_TICK_SUBTICKS;
    const s64 ae = static_cast<s64>(cs.horizontal_active_end) * CRTC_TICK_SUBTICKS;
    s64 moment;
    if (cs.current_tick_in_scanline >= cs.horizontal_active_end)
      moment = line_subticks - pos + as;
    else if (cs.current_tick_in_scanline < cs.horizontal_active_start)
      moment = as - pos;
    else
      moment = ae - pos;
    next = std::min(next, moment);
  }

  // An edge that is due now runs on the next tick; scheduling nothing ahead would run the event without end.
  const u64 ticks = CRTCSubTicksToSystemTicks(static_cast<u64>(std::max<s64>(next, 0)));
  // A distant edge is cut to the longest delay allowed. The event then runs early, moves the beam
  // and schedules the remainder.
  crtc_tick_event->Schedule(static_cast<s32>(std::clamp<u64>(ticks, 1, TimingEvents::MAX_STATE_TICKS)));
}

void GPU::CRTCTickEventCallback(void* param, s32 ticks, s32 ticks_late)
{
  static_cast<GPU*>(param)->CRTCTickEvent(ticks);
}

// Moves the beam by the elapsed ticks, which may cover part of a line or many lines. Within one
// line, only the horizontal blank and the timers are affected, and the method returns early.
// Otherwise it walks the crossed lines in steps that end at the frame's wrap, handling vertical
// blank edges and field changes in order, and then sets the status bits for the new line.
void GPU::CRTCTickEvent(s32 ticks)
{
  CRTCState& cs = crtc_state;
  const u64 line_subticks = GetCRTCLineSubTicks();
  const u64 prev_pos = GetCRTCPositionInLineSubTicks();
  const s32 prev_tick = cs.current_tick_in_scanline;
  const bool prev_after_active = (prev_tick >= cs.horizontal_active_end);

  const u64 s = static_cast<u64>(ticks) * GetCRTCSubTicksPerSystemTick() + static_cast<u64>(cs.current_tick_fraction);
  cs.current_tick_fraction = static_cast<s32>(s % CRTC_TICK_SUBTICKS);
  cs.current_tick_in_scanline += static_cast<s32>(s / CRTC_TICK_SUBTICKS);
  u64 pos = GetCRTCPositionInLineSubTicks();

  if (Timers::IsUsingExternalClock(0))
  {
    const u64 dot = static_cast<u64>(cs.dot_clock_divider) * CRTC_TICK_SUBTICKS;
    // The dots are the difference between two positions counted from the start of the line, not
    // the elapsed time divided by the dot length. Partial dots are thus not lost between runs.
    const s64 dots = static_cast<s64>((pos / line_subticks) * GetDotsPerLine() + (pos % line_subticks) / dot) -
                     static_cast<s64>(prev_pos / dot);
    if (dots != 0)
      Timers::AddTicks(0, static_cast<s32>(dots));
  }

  if (pos < line_subticks)
  {
    cs.in_hblank = (cs.current_tick_in_scanline < cs.horizontal_active_start ||
                    cs.current_tick_in_scanline >= cs.horizontal_active_end);
    Timers::SetGate(0, cs.in_hblank);
    if (Timers::IsUsingExternalClock(1))
    {
      const bool after_active = (cs.current_tick_in_scanline >= cs.horizontal_active_end);
      if (after_active != prev_after_active)
        Timers::AddTicks(1, static_cast<s32>(after_active) - static_cast<s32>(prev_after_active));
    }
    UpdateCRTCTickEvent();
    return;
  }

  u32 lines = static_cast<u32>(pos / line_subticks);
  pos %= line_subticks;
  cs.current_tick_in_scanline = static_cast<s32>(pos / CRTC_TICK_SUBTICKS);
  cs.current_tick_fraction = static_cast<s32>(pos % CRTC_TICK_SUBTICKS);
  cs.in_hblank = (cs.current_tick_in_scanline < cs.horizontal_active_start ||
                  cs.current_tick_in_scanline >= cs.horizontal_active_end);
  Timers::SetGate(0, cs.in_hblank);
  if (Timers::IsUsingExternalClock(1))
  {
    const bool after_active = (cs.current_tick_in_scanline >= cs.horizontal_active_end);
    // Each crossed line brings one blank, corrected for where the beam started and stopped. From
    // before the blank to past it two lines later gives 2 - 0 + 1 = 3; from inside the blank to
    // the active part of the next line gives 1 - 1 + 0 = 0.
    const s32 hblanks = static_cast<s32>(lines) - static_cast<s32>(prev_after_active) + static_cast<s32>(after_active);
    if (hblanks != 0)
      Timers::AddTicks(1, hblanks);
  }

  while (lines > 0)
  {
    const u32 wrap = GetCRTCWrapLine();
    const u32 line = cs.current_scanline;
    const u32 n = std::min(wrap - line, lines);
    const u32 new_line = line + n;
    const u32 start = (cs.vertical_display_start == 0) ? wrap : cs.vertical_display_start;
    const u32 end = (cs.vertical_display_end == 0) ? wrap : cs.vertical_display_end;
    const bool entered_active = (line < start && start <= new_line);
    const bool entered_blank = (line < end && end <= new_line);

    // One step can pass both edges, and their order decides the outcome. If the start comes first,
    // the blank is left here and entered below; if the end comes first, it is entered and then
    // left again. With equal values the beam stays in the blank.
    if (entered_active && (start < end || !entered_blank) && cs.in_vblank)
      SetCRTCVBlank(false);

    if (entered_blank)
    {
      if (!cs.in_vblank)
        SetCRTCVBlank(true);
      if (entered_active && end < start)
        SetCRTCVBlank(false);
    }

    // The field bit changes as the last line of an interlaced field begins.
    const bool interlaced = (gpustat & (1u << 22)) != 0;
    if (interlaced && !cs.frame_flag && line < static_cast<u32>(cs.vertical_total - 1) &&
        static_cast<u32>(cs.vertical_total - 1) <= new_line)
    {
      gpustat = (gpustat & ~(1u << 13)) | (static_cast<u32>(cs.interlaced_field & 1u) << 13);
    }

    cs.current_scanline = new_line;
    lines -= n;

    if (new_line == wrap)
    {
      // The console's video timing runs on whatever the display range: every field ends a frame.
      if (!frame_done_in_field)
        FinishFrame();
      frame_done_in_field = false;

      const bool field_bit = (gpustat & (1u << 13)) != 0;
      // Makes the lengths alternate: field 0 with 263 lines and a clear field bit gives 263 - 1 +
      // 0 = 262, and field 1 with the bit set gives 262 - 0 + 1 = 263. It uses the field that just
      // ended, so it has to come before interlaced_field changes.
      if (interlaced)
        cs.vertical_total = static_cast<u16>(cs.vertical_total - (field_bit ? 0 : 1) + cs.interlaced_field);
      cs.current_scanline = 0;
      cs.interlaced_field = field_bit ? 0 : 1;
      cs.frame_flag = false;
      if ((gpustat & ((1u << 19) | (1u << 22))) == ((1u << 19) | (1u << 22)))
        cs.interlaced_display_field = cs.interlaced_field;
    }
  }

  // With 480 interlaced lines, bit 31 follows the displayed field; in other modes it follows the
  // current line within the display range. In the vertical blank just the parity of the start
  // address remains.
  const u32 display_y = cs.display_address_start >> 10;
  if ((gpustat & ((1u << 19) | (1u << 22))) == ((1u << 19) | (1u << 22)))
  {
    cs.active_line_lsb = static_cast<u8>((display_y & 1u) ^ (cs.interlaced_display_field != 0 ? 1u : 0u));
    const u32 bit = ((cs.in_vblank ? 0u : cs.interlaced_display_field) + display_y) & 1u;
    gpustat = (gpustat & ~(1u << 31)) | (bit << 31);
  }
  else
  {
    cs.active_line_lsb = 0;
    const u32 bit = ((cs.in_vblank ? 0u : (cs.current_scanline - cs.vertical_display_start)) + display_y) & 1u;
    gpustat = (gpustat & ~(1u << 31)) | (bit << 31);
  }

  UpdateCRTCTickEvent();
}

void GPU::SetCRTCVBlank(bool in_vblank)
{
  CRTCState& cs = crtc_state;
  // Acts on edges alone, so a repeated call does not end a second frame or raise the interrupt
  // again.
  if (cs.in_vblank == in_vblank)
    return;

  // The frame is finished before the timer gate and the interrupt change, and in_vblank still
  // holds the old value while the display is updated.
  if (in_vblank)
    FinishFrame();

  Timers::SetGate(1, in_vblank);
  InterruptController::SetLineState(InterruptController::IRQ::VBlank, in_vblank);
  cs.in_vblank = in_vblank;
}

void GPU::FinishFrame()
{
  CRTCState& cs = crtc_state;
  // Drawing still in the queue belongs to this frame and has to reach VRAM before the display is
  // updated from it.
  FlushRender();
  UpdateDisplay();
  TimingEvents::SetFrameDone();
  // Changed after UpdateDisplay(), so the picture just shown used the previous field.
  cs.interlaced_display_field = ((gpustat & ((1u << 19) | (1u << 22))) == ((1u << 19) | (1u << 22)))
                                    ? static_cast<u8>(cs.interlaced_field ^ 1u)
                                    : 0;
  // Tells the wrap code in CRTCTickEvent() that this field has had its frame, so it does not end
  // another.
  frame_done_in_field = true;
}

void GPU::ResetCRTCTiming(bool was_in_hblank)
{
  CRTCState& cs = crtc_state;
  cs.current_scanline = 1023;
  cs.current_tick_in_scanline = 0;
  cs.current_tick_fraction = 0;
  cs.interlaced_field = 1;
  cs.interlaced_display_field = 0;
  cs.frame_flag = false;
  gpustat &= ~(1u << 31);
  cs.in_hblank = (cs.horizontal_active_start != 0 || cs.horizontal_active_end == 0);
  Timers::SetGate(0, cs.in_hblank);
  // The jump puts the beam into a horizontal blank, which timer 1 has to count unless the beam was
  // already in one.
  if (!was_in_hblank && Timers::IsUsingExternalClock(1))
    Timers::AddTicks(1, 1);
  if (!cs.in_vblank)
    SetCRTCVBlank(true);
  UpdateCRTCTickEvent();
}

u64 GPU::GetCRTCBeamSubTicks() const
{
  const u64 line_subticks = GetCRTCLineSubTicks();
  const u64 frame = static_cast<u64>(GetCRTCWrapLine()) * line_subticks;
  // Includes the time the event has not processed yet, and wraps it so that the result stays
  // within the frame.
  return (static_cast<u64>(crtc_state.current_scanline) * line_subticks + GetCRTCPositionInLineSubTicks() +
          GetPendingCRTCSubTicks()) %
         frame;
}

void GPU::GetBeamPosition(u32* ticks, u32* line)
{
  SynchronizeCRTC();
  const u64 line_subticks = GetCRTCLineSubTicks();
  const u64 beam = GetCRTCBeamSubTicks();
  *line = static_cast<u32>(beam / line_subticks);
  *ticks = static_cast<u32>((beam % line_subticks) / CRTC_TICK_SUBTICKS);
}

u64 GPU::GetSystemTicksUntilTicksAndLine(u32 ticks, u32 line)
{
  SynchronizeCRTC();
  const u64 line_subticks = GetCRTCLineSubTicks();
  const u64 frame = static_cast<u64>(GetCRTCWrapLine()) * line_subticks;
  const u64 target = (static_cast<u64>(line) * line_subticks + static_cast<u64>(ticks) * CRTC_TICK_SUBTICKS) % frame;
  const u64 now = GetCRTCBeamSubTicks();
  // A position the beam has already passed is reached in the next frame, so a frame length is
  // added. The current position itself gives 0.
  const u64 distance = (target < now) ? (target + frame - now) : (target - now);
  return CRTCSubTicksToSystemTicks(distance);
}

bool GPU::ConvertDisplayCoordinatesToBeamTicksAndLines(float x, float y, float x_scale, u32* ticks, u32* line) const
{
  const CRTCState& cs = crtc_state;
  if (x_scale != 1.0f)
  {
    const float width = static_cast<float>(cs.display_width);
    // Scales around the centre of the display: with a width of 320 and a scale of 2, x = 160 stays
    // and x = 80 becomes 0. Points pushed outside are rejected below, and the outputs are then not
    // written.
    x = (((x / width) * 2.0f - 1.0f) * x_scale + 1.0f) * 0.5f * width;
  }

  if (x < 0.0f || y < 0.0f || static_cast<s32>(x) >= static_cast<s32>(cs.display_width) ||
      static_cast<s32>(y) >= static_cast<s32>(cs.display_height))
  {
    return false;
  }

  const u32 shift = ((gpustat & (1u << 22)) && (!force_progressive_scan || (gpustat & (1u << 19)))) ? 1 : 0;
  *line = cs.vertical_visible_start + (static_cast<u32>(std::round(y)) >> shift);
  // The visible start is stored in plain ticks, so the overclock is applied to the sum to match
  // the beam's own scale.
  u64 t = cs.horizontal_visible_start + static_cast<u64>(std::round(x * static_cast<float>(cs.dot_clock_divider)));
  t = ApplyOverclock(t);
  *ticks = static_cast<u32>(t);
  return true;
}
