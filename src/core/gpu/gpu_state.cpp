#include "common/log.h"

#include "util/state_wrapper.h"

#include "core/gpu/gpu.h"
#include "core/gpu/gpu_backend.h"

#include <utility>

LOG_CHANNEL(GPU);

namespace
{

// State versions at which fields of the GPU section appeared or changed.
constexpr u32 STATE_VERSION_TEXTURE_WINDOW_BYTES = 62; // 16 bytes of an older window layout went away
constexpr u32 STATE_VERSION_DRAWING_AREA_PADDING = 88; // 2 bytes before the drawing area went away
constexpr u32 STATE_VERSION_SCANLINE_PADDING_FIRST = 46;
constexpr u32 STATE_VERSION_SCANLINE_PADDING_LAST = 82;
constexpr u32 STATE_VERSION_FRAME_FLAG = 84;
constexpr u32 STATE_VERSION_HALF_COMMAND_TICKS = 85; // older states counted command ticks twice as finely
constexpr u32 STATE_VERSION_DMA_HOLD_TICKS = 86;
constexpr u32 STATE_VERSION_PALETTE_CACHE = 64;
constexpr u32 STATE_VERSION_RUN_AHEAD_PADDING = 87; // 4 bytes after max_run_ahead went away
constexpr u32 STATE_VERSION_POLYLINE_BUFFER = 89;

// The decoder never keeps more than a segment's worth of vertices and one FIFO load; anything larger could not
// travel through the command ring as one record.
constexpr size_t MAX_LOADED_POLYLINE_ENTRIES = 2 * 1024 + GPU::MAX_FIFO_SIZE;

// A field that runs on past its last line wraps at this line at the latest.
constexpr u32 MAX_BEAM_LINES = 1024;

} // namespace

bool GPU::IsLoadedStateValid() const
{
  if (static_cast<u8>(blitter_state) > static_cast<u8>(BlitterState::DrawingPolyLine))
  {
    ERROR_LOG("Loaded GPU state is invalid: unknown blitter state {}.", static_cast<u8>(blitter_state));
    return false;
  }
  if (crtc_state.current_tick_in_scanline < 0 || crtc_state.current_tick_fraction < 0)
  {
    ERROR_LOG("Loaded GPU state is invalid: negative beam position {}:{} in the line.",
              crtc_state.current_tick_in_scanline, crtc_state.current_tick_fraction);
    return false;
  }
  // Past the line where every field wraps, the beam would never wrap, and no frame would end again.
  if (crtc_state.current_scanline >= MAX_BEAM_LINES)
  {
    ERROR_LOG("Loaded GPU state is invalid: the beam is on line {}, past the last line {}.",
              crtc_state.current_scanline, MAX_BEAM_LINES - 1);
    return false;
  }
  if (drawing_offset.x < -1024 || drawing_offset.x > 1023 || drawing_offset.y < -1024 || drawing_offset.y > 1023)
  {
    ERROR_LOG("Loaded GPU state is invalid: drawing offset {},{} is out of range.", drawing_offset.x, drawing_offset.y);
    return false;
  }

  // The rasteriser clips only against the drawing area, so its edges must lie inside VRAM's 1024 columns.
  if (drawing_area.left > 1023 || drawing_area.top > 1023 || drawing_area.right > 1023 || drawing_area.bottom > 1023)
  {
    ERROR_LOG("Loaded GPU state is invalid: drawing area {},{}-{},{} is out of range.", drawing_area.left,
              drawing_area.top, drawing_area.right, drawing_area.bottom);
    return false;
  }
  if (polyline_buffer.size() > MAX_LOADED_POLYLINE_ENTRIES)
  {
    ERROR_LOG("Loaded GPU state is invalid: {} poly-line entries.", polyline_buffer.size());
    return false;
  }

  if (blitter_state == BlitterState::ReadingVRAM || blitter_state == BlitterState::WritingVRAM)
  {
    const auto& vt = vram_transfer;
    if (vt.x > 1023 || vt.y > 511 || vt.width < 1 || vt.width > 1024 || vt.height < 1 || vt.height > 512 ||
        vt.col > vt.width || vt.row > vt.height)
    {
      ERROR_LOG("Loaded GPU state is invalid: VRAM transfer {}x{} at {},{} is at column {}, row {}.", vt.width,
                vt.height, vt.x, vt.y, vt.col, vt.row);
      return false;
    }

    // A read steps its column up to the width and then starts the next row: one already at the width, or past the
    // last row, would never finish.
    if (blitter_state == BlitterState::ReadingVRAM && (vt.col >= vt.width || vt.row >= vt.height))
    {
      ERROR_LOG("Loaded GPU state is invalid: VRAM read {}x{} is at column {}, row {}, where it could not finish.",
                vt.width, vt.height, vt.col, vt.row);
      return false;
    }

    if (blitter_state == BlitterState::WritingVRAM &&
        blit_buffer.size() + blit_remaining_words != (static_cast<u32>(vt.width) * vt.height + 1) / 2)
    {
      ERROR_LOG("Loaded GPU state is invalid: VRAM write {}x{} holds {} words and waits for {} more.", vt.width,
                vt.height, blit_buffer.size(), blit_remaining_words);
      return false;
    }
  }

  return true;
}

// The "GPU" section of a state of the current version, as DoState walks GPUState (little-endian, no padding; bools are
// one byte). A field that older versions lack or had elsewhere is in the version list above.
//
//   offset  size  field
//        0     4  gpustat
//        4     2  draw_mode
//        6     2  palette
//        8     4  texture_window_value
//       12     4  texture_window: and_x, and_y, or_x, or_y
//       16    16  drawing_area: left, top, right, bottom
//       32     4  drawing_offset.x (a copy that loading overwrites)
//       36     8  drawing_offset.y, drawing_offset.x
//       44     2  console_is_pal, set_texture_disable_mask
//       46    12  crtc_state: display_address_start, horizontal_display_range, vertical_display_range
//       58    38  crtc_state, 19 u16: dot_clock_divider, display_width, display_height, display_origin_left,
//                 display_origin_top, display_vram_left, display_vram_top, display_vram_width, display_vram_height,
//                 horizontal_total, horizontal_visible_start/end, horizontal_display_start/end, vertical_total,
//                 vertical_visible_start/end, vertical_display_start/end
//       96    12  crtc_state: current_tick_fraction, current_tick_in_scanline, current_scanline
//      108     6  crtc_state: in_hblank, in_vblank, interlaced_field, interlaced_display_field, active_line_lsb,
//                 frame_flag
//      114     1  blitter_state
//      115    16  pending_command_ticks, dma_hold_ticks, command_total_words, gpuread_latch
//      131     5  clut_reg, clut_is_8bit
//      136   512  the palette cache (g_gpu_clut)
//      648    12  vram_transfer: x, y, width, height, col, row
//      660  4+8n  fifo: its count, then its entries
//           4+4n  blit_buffer: its count, then its words
//           4+8n  polyline_buffer: its count, then its entries
//              4  blit_remaining_words
//              4  render_command
//              4  max_run_ahead (checked, never applied)
//     without a host texture: the marker "GPU-VRAM" (a u32 length and its 8 characters) and VRAM, 1 MiB

bool GPU::DoState(StateWrapper& sw, GPUTexture** host_texture, bool update_display)
{
  FlushRender();
  const bool reading = sw.IsReading();
  const u32 version = sw.GetVersion();
  // VRAM and the palette cache must hold everything drawn before they are written or replaced. A save on the back
  // end's thread copies them after the queued draws; a load replaces them there once this thread's reset is done.
  const bool on_backend_thread = (state_transfer_overlapped && state_vram_on_backend_thread && !host_texture &&
                                  backend && backend->IsUsingThread());
  if (backend && (reading || !on_backend_thread))
    backend->Sync(true);
  u8* clut_dst = nullptr;
  if (reading)
  {
    loading_state = true;
    Reset(host_texture == nullptr);
    loading_state = false;
  }

  sw.Do(&gpustat);
  sw.Do(&draw_mode.bits);
  sw.Do(&palette.bits);
  sw.Do(&texture_window_value);
  if (reading && version < STATE_VERSION_TEXTURE_WINDOW_BYTES)
    sw.SkipBytes(16);
  sw.Do(&texture_window.and_x);
  sw.Do(&texture_window.and_y);
  sw.Do(&texture_window.or_x);
  sw.Do(&texture_window.or_y);
  if (reading && version < STATE_VERSION_DRAWING_AREA_PADDING)
    sw.SkipBytes(2);
  sw.Do(&drawing_area.left);
  sw.Do(&drawing_area.top);
  sw.Do(&drawing_area.right);
  sw.Do(&drawing_area.bottom);
  sw.Do(&drawing_offset.x);
  sw.Do(&drawing_offset.y);
  // Stored twice; the second copy is the one kept.
  sw.Do(&drawing_offset.x);
  sw.Do(&console_is_pal);
  sw.Do(&set_texture_disable_mask);

  CRTCState& cs = crtc_state;
  sw.Do(&cs.display_address_start);
  sw.Do(&cs.horizontal_display_range);
  sw.Do(&cs.vertical_display_range);
  sw.Do(&cs.dot_clock_divider);
  sw.Do(&cs.display_width);
  sw.Do(&cs.display_height);
  sw.Do(&cs.display_origin_left);
  sw.Do(&cs.display_origin_top);
  sw.Do(&cs.display_vram_left);
  sw.Do(&cs.display_vram_top);
  sw.Do(&cs.display_vram_width);
  sw.Do(&cs.display_vram_height);
  sw.Do(&cs.horizontal_total);
  sw.Do(&cs.horizontal_visible_start);
  sw.Do(&cs.horizontal_visible_end);
  sw.Do(&cs.horizontal_display_start);
  sw.Do(&cs.horizontal_display_end);
  sw.Do(&cs.vertical_total);
  sw.Do(&cs.vertical_visible_start);
  sw.Do(&cs.vertical_visible_end);
  sw.Do(&cs.vertical_display_start);
  sw.Do(&cs.vertical_display_end);
  sw.Do(&cs.current_tick_fraction);
  sw.Do(&cs.current_tick_in_scanline);
  sw.Do(&cs.current_scanline);
  if (reading && version >= STATE_VERSION_SCANLINE_PADDING_FIRST && version <= STATE_VERSION_SCANLINE_PADDING_LAST)
    sw.SkipBytes(4);
  sw.Do(&cs.in_hblank);
  sw.Do(&cs.in_vblank);
  sw.Do(&cs.interlaced_field);
  sw.Do(&cs.interlaced_display_field);
  sw.Do(&cs.active_line_lsb);
  sw.DoEx(&cs.frame_flag, STATE_VERSION_FRAME_FLAG, false);

  sw.Do(&blitter_state);
  sw.Do(&pending_command_ticks);
  if (reading && version < STATE_VERSION_HALF_COMMAND_TICKS)
    pending_command_ticks = (pending_command_ticks + 1) / 2;
  sw.DoEx(&dma_hold_ticks, STATE_VERSION_DMA_HOLD_TICKS, 0);
  sw.Do(&command_total_words);
  sw.Do(&gpuread_latch);
  sw.DoEx(&clut_reg, STATE_VERSION_PALETTE_CACHE, 0xFFFFFFFFu);
  sw.DoEx(&clut_is_8bit, STATE_VERSION_PALETTE_CACHE, false);
  if (!reading && on_backend_thread)
    clut_dst = sw.WriteInPlace(sizeof(g_gpu_clut));
  else if (!reading || version >= STATE_VERSION_PALETTE_CACHE)
    sw.Do(&g_gpu_clut);

  sw.Do(&vram_transfer.x);
  sw.Do(&vram_transfer.y);
  sw.Do(&vram_transfer.width);
  sw.Do(&vram_transfer.height);
  sw.Do(&vram_transfer.col);
  sw.Do(&vram_transfer.row);

  sw.Do(&fifo);
  sw.Do(&blit_buffer);
  if (!reading || version >= STATE_VERSION_POLYLINE_BUFFER)
  {
    sw.Do(&polyline_buffer);
  }
  else
  {
    // Older states collected poly-line words in the blit buffer.
    polyline_buffer.clear();
    if (blitter_state == BlitterState::DrawingPolyLine)
    {
      polyline_buffer.assign(blit_buffer.begin(), blit_buffer.end());
      blit_buffer.clear();
    }
  }
  sw.Do(&blit_remaining_words);
  sw.Do(&render_command.bits);
  // The run-ahead limit is the user's setting: the state's copy is only checked.
  s32 stored_max_run_ahead = max_run_ahead;
  sw.Do(&stored_max_run_ahead);
  if (reading && version < STATE_VERSION_RUN_AHEAD_PADDING)
    sw.SkipBytes(4);

  if (reading)
  {
    // A negative limit would hold every command back for good.
    if (stored_max_run_ahead < 0)
    {
      ERROR_LOG("Loaded GPU state is invalid: GP0 run-ahead {} is negative.", stored_max_run_ahead);
      return false;
    }
    if (!IsLoadedStateValid())
      return false;

    texture_changed = true;
    texture_window_changed = true;
    drawing_area_changed = true;
    SetClampedDrawingArea();
    UpdateDMARequest();
  }

  if (!host_texture)
  {
    if (!sw.DoMarker("GPU-VRAM"))
      return false;
    // Most of VRAM (textures, the buffer not drawn since) is as it was: only changed rows are written.
    static constexpr size_t VRAM_CHUNK = 4096;
    if (!on_backend_thread)
    {
      sw.DoBytesByChunk(g_vram, VRAM_SIZE, VRAM_CHUNK, [](size_t) {});
    }
    else if (!reading)
    {
      u8* const vram_dst = sw.WriteInPlace(VRAM_SIZE);
      if (clut_dst && vram_dst)
      {
        backend->RunOnBackendThread(
            [clut_dst, vram_dst]()
            {
              std::memcpy(clut_dst, g_gpu_clut, sizeof(g_gpu_clut));
              std::memcpy(vram_dst, g_vram, VRAM_SIZE);
            });
        state_transfer_pending = true;
      }
    }
    else if (const u8* const vram_src = sw.ReadInPlace(VRAM_SIZE); vram_src)
    {
      backend->RunOnBackendThread(
          [vram_src]() { StateWrapper::CopyChangedChunks(g_vram, vram_src, VRAM_SIZE, VRAM_CHUNK, [](size_t) {}); });
      state_transfer_pending = true;
    }
    else
    {
      std::memset(g_vram, 0, VRAM_SIZE);
    }
  }

  if (reading)
  {
    frame_done_in_field = crtc_state.in_vblank;
    UpdateCRTCConfig();
    // The picture is drawn from VRAM, so it waits for the back end's copy.
    if (update_display && state_transfer_pending)
      state_display_pending = true;
    else if (update_display)
      UpdateDisplay();
    UpdateCommandTickEvent();
  }

  return !sw.HasError();
}

void GPU::BeginStateTransfer()
{
  state_transfer_overlapped = true;
}

bool GPU::RunBesideStateTransfer(std::function<void()> func)
{
  if (!state_transfer_pending)
    return false;

  backend->RunOnBackendThread(std::move(func));
  return true;
}

void GPU::FinishStateTransfer(bool state_ok)
{
  state_transfer_overlapped = false;
  if (!state_transfer_pending)
    return;

  state_transfer_pending = false;
  const bool display = std::exchange(state_display_pending, false);
  backend->Sync(true);
  if (state_ok && display)
    UpdateDisplay();
}
