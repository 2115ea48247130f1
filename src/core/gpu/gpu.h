#pragma once

#include "common/fifo_queue.h"
#include "common/gsvector.h"
#include "common/types.h"

#include "util/gpu_device/gpu_texture.h"

#include "core/gpu/gpu_backend.h"
#include "core/gpu/gpu_field_ring.h"
#include "core/gpu/gpu_types.h"
#include "core/types.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

class GPUPipeline;
class MediaCapture;
class SmallStringBase;
class StateWrapper;
class TimingEvent;
struct Settings;

namespace Threading
{
class ThreadHandle;
}

// The GPU's emulated state: GPUSTAT, the drawing environment, the CRTC, the command decoder with its FIFO and the
// palette cache's key; what a save state holds of the GPU (GPU::DoState walks it, and the stream's layout is beside
// it in gpu_state.cpp). The host side (the back end, the presenter's textures and pipelines, statistics) and what is
// derived from the state stay in GPU.
struct GPUState
{
  static constexpr u32 MAX_FIFO_SIZE = 4096;

  enum class BlitterState : u8
  {
    Idle,
    ReadingVRAM,
    WritingVRAM,
    DrawingPolyLine,
  };

  // The CRTC's registers, the display geometry derived from them, and the beam.
  struct CRTCState
  {
    u32 display_address_start;
    u32 horizontal_display_range;
    u32 vertical_display_range;

    u16 dot_clock_divider;
    u16 display_width;
    u16 display_height;
    u16 display_origin_left;
    u16 display_origin_top;
    u16 display_vram_left;
    u16 display_vram_top;
    u16 display_vram_width;
    u16 display_vram_height;

    u16 horizontal_visible_start;
    u16 horizontal_visible_end;
    u16 vertical_visible_start;
    u16 vertical_visible_end;

    u16 horizontal_display_start;
    u16 horizontal_display_end;
    u16 vertical_display_start;
    u16 vertical_display_end;

    u16 horizontal_active_start;
    u16 horizontal_active_end;

    u16 horizontal_total;
    u16 vertical_total;
    s32 horizontal_total_fraction;

    s32 current_tick_fraction;
    s32 current_tick_in_scanline;
    u32 current_scanline;

    bool in_hblank;
    bool in_vblank;

    u8 interlaced_field;
    u8 interlaced_display_field;
    bool frame_flag;
    u8 active_line_lsb;
  };

  // Bits 29-30 are the DMA direction: words are fed from RAM while they read 1 or 2, read back while 3.
  u32 gpustat = 0x14802000;
  GPUDrawModeReg draw_mode{};
  GPUTexturePaletteReg palette{};
  u32 texture_window_value = 0;
  GPUTextureWindow texture_window = {0xFF, 0xFF, 0, 0};

  struct
  {
    u32 left, top, right, bottom;
  } drawing_area = {};
  struct
  {
    s32 x, y;
  } drawing_offset = {};

  bool console_is_pal = false;
  bool set_texture_disable_mask = false;

  CRTCState crtc_state = {};

  BlitterState blitter_state = BlitterState::Idle;
  s32 pending_command_ticks = 0;
  s32 dma_hold_ticks = 0;
  u32 command_total_words = 0;
  u32 gpuread_latch = 0;
  u32 clut_reg = 0xFFFFFFFFu;
  bool clut_is_8bit = false;

  struct
  {
    u16 x, y, width, height, col, row;
  } vram_transfer = {};

  // GP0 commands: the word in the low half, its source RAM address (or 0 for port writes) in the high half.
  HeapFIFOQueue<u64, MAX_FIFO_SIZE> fifo;
  std::vector<u32> blit_buffer;
  std::vector<u64> polyline_buffer;
  u32 blit_remaining_words = 0;
  GPURenderCommand render_command{};
};

// The host side of the picture: the texture a renderer hands on for display, the deinterlacing and chroma
// smoothing passes that turn it into the picture shown, and the pipelines that draw it. Nothing here is saved.
class GPUPresenter
{
public:
  GPUPresenter() = default;
  ~GPUPresenter();

  GPUPresenter(const GPUPresenter&) = delete;
  GPUPresenter& operator=(const GPUPresenter&) = delete;

  // The picture to present: a view of a texture the renderer owns.
  void SetDisplayTexture(GPUTexture* texture, GPUTexture* depth_texture, s32 view_x, s32 view_y, s32 view_width,
                         s32 view_height);
  void ClearDisplayTexture();
  // Posts the clear to the device thread without waiting.
  void ClearDisplay();

  // Turns the field in the display texture, the one of that frame number, into a picture by the deinterlacing
  // mode; line_skip 0 reads consecutive rows.
  bool Deinterlace(u32 field, u32 line_skip, u32 frame);
  bool DeinterlaceExtractField(u32 dst_bufidx, GPUTexture* src, u32 x, u32 y, u32 width, u32 height, u32 line_skip);
  bool DeinterlaceSetTargetSize(u32 width, u32 height, bool preserve);
  void DestroyDeinterlaceTextures();
  // Smooths the colour difference of the display (24-bit pictures); false leaves no display texture.
  bool ApplyChromaSmoothing();
  // Builds the field-extract and current mode's passes, and chroma smoothing when it is on.
  bool CompileDeinterlacePipelines(bool deinterlace, bool chroma_smoothing);

  std::unique_ptr<GPUPipeline> display_pipeline;
  GPUTexture* display_texture = nullptr;
  GPUTexture* display_depth_texture = nullptr;
  struct
  {
    s32 x, y, width, height;
  } display_view = {};

  // Deinterlacing history and chroma smoothing; the textures come from the device's pool.
  GPUFieldRing deinterlace_ring;
  std::unique_ptr<GPUPipeline> deinterlace_pipeline;
  std::unique_ptr<GPUPipeline> deinterlace_extract_pipeline;
  std::array<std::unique_ptr<GPUTexture>, 4> deinterlace_buffers;
  std::unique_ptr<GPUTexture> deinterlace_texture;
  std::unique_ptr<GPUPipeline> chroma_smoothing_pipeline;
  std::unique_ptr<GPUTexture> chroma_smoothing_texture;
};

// The console's graphics processor as the CPU and DMA see it: the GP0 FIFO and command decoder, GP1, GPUSTAT and
// GPUREAD, and the CRTC that scans the picture out. Drawing goes to the owned back end as command records.
class GPU : public GPUState, public GPUPresenter
{
public:
  // CRTC sub-ticks per video-clock tick; a system tick is video clock / 75 sub-ticks.
  static constexpr u32 CRTC_TICK_SUBTICKS = 451584;
  static constexpr u32 NTSC_VIDEO_CLOCK = 53693175;
  static constexpr u32 PAL_VIDEO_CLOCK = 53203425;
  static constexpr u64 NTSC_LINE_SUBTICKS = 1541030400; // 3412.5 ticks
  static constexpr u64 PAL_LINE_SUBTICKS = 1537643520;  // 3405 ticks
  static constexpr u16 NTSC_TICKS_PER_LINE = 3412;
  static constexpr u16 PAL_TICKS_PER_LINE = 3405;
  static constexpr u16 NTSC_TOTAL_LINES = 263;
  static constexpr u16 PAL_TOTAL_LINES = 314;
  static constexpr u16 NTSC_HORIZONTAL_ACTIVE_START = 488;
  static constexpr u16 NTSC_HORIZONTAL_ACTIVE_END = 3288;
  static constexpr u16 NTSC_VERTICAL_ACTIVE_START = 16;
  static constexpr u16 NTSC_VERTICAL_ACTIVE_END = 256;
  static constexpr u16 PAL_HORIZONTAL_ACTIVE_START = 487;
  static constexpr u16 PAL_HORIZONTAL_ACTIVE_END = 3282;
  static constexpr u16 PAL_VERTICAL_ACTIVE_START = 20;
  static constexpr u16 PAL_VERTICAL_ACTIVE_END = 308;
  // The horizontal blank the root counters see: the console's counters pause or reset for all but 2560 ticks
  // of each line (256 or 320 dots), centred like the overscan window, not for the wider visible area above.
  static constexpr u16 NTSC_HBLANK_END = 608;
  static constexpr u16 NTSC_HBLANK_START = 3168;
  static constexpr u16 PAL_HBLANK_END = 628;
  static constexpr u16 PAL_HBLANK_START = 3188;

  static constexpr std::array<u16, 8> dot_clock_dividers = {10, 8, 5, 4, 7, 7, 7, 7};

  static const char* GetBlitterStateName(BlitterState state);

  // What the presenter gets: the CRTC state, GPUSTAT, whether interlacing is forced off and the frame number.
  struct DisplayState : CRTCState
  {
    u32 gpustat;
    bool force_progressive_scan;
    u32 frame_number;
  };

  GPU();
  virtual ~GPU();

  GPU(const GPU&) = delete;
  GPU& operator=(const GPU&) = delete;

  // The reference software renderer; null when it cannot be created.
  static std::unique_ptr<GPU> CreateSoftwareRenderer();

  // The upscaling renderer on the GPU device; null when it cannot be created.
  static std::unique_ptr<GPU> CreateHardwareRenderer();

  // The software renderer's worker thread, or null when it has none.
  virtual Threading::ThreadHandle* GetSWThread() = 0;
  virtual bool IsHardwareRenderer() const = 0;
  virtual bool Initialize();
  virtual void Reset(bool clear_vram);

  // The "GPU" section; without a host texture VRAM travels in the stream.
  virtual bool DoState(StateWrapper& sw, GPUTexture** host_texture, bool update_display);
  // Whether a loaded state can be run without writing outside VRAM or stalling the command ring.
  bool IsLoadedStateValid() const;
  // Around a whole machine's state: between the two, a renderer whose back end thread owns VRAM moves the state's
  // VRAM on that thread while the caller does the other sections. Finish waits for it and, after a good load,
  // draws the loaded picture; the state's buffer must stay until it returns.
  void BeginStateTransfer();
  // Runs the function on the back end's thread after the state's VRAM, when that thread is moving it; false (and
  // the function not run) otherwise. FinishStateTransfer waits for it too.
  bool RunBesideStateTransfer(std::function<void()> func);
  void FinishStateTransfer(bool state_ok);

  virtual void RestoreDeviceContext();
  virtual void UpdateSettings(const Settings& old_settings);
  virtual void UpdateResolutionScale();
  virtual std::tuple<u32, u32> GetEffectiveDisplayResolution(bool scaled = true);
  virtual std::tuple<u32, u32> GetFullDisplayResolution(bool scaled = true);

  // Completes queued rendering.
  virtual void FlushRender() = 0;

  // Waits until g_vram holds everything drawn so far.
  virtual void ReadVRAM(u32 x, u32 y, u32 width, u32 height);

  // Once per displayed frame: hands the displayed part of VRAM to presentation.
  virtual void UpdateDisplay() = 0;

  virtual void DrawRendererStats();
  virtual void OnBufferSwapped();

  void SoftReset();

  // Offset 0: GPUREAD / GP0, offset 4: GPUSTAT / GP1.
  u32 ReadRegister(u32 offset);
  void WriteRegister(u32 offset, u32 value);

  // DMA channel 2 from VRAM: word_count words of GPUREAD data.
  void DMARead(u32* words, u32 word_count);
  // Runs the commands the DMA controller queued in the FIFO.
  void EndDMAWrite();

  u32 ReadGPUREAD();
  void WriteGP1(u32 value);
  void HandleGetGPUInfoCommand(u32 value);

  // Drawing environment.
  void SetDrawMode(u16 value);
  void SetTexturePalette(u16 value);
  void SetTextureWindow(u32 value);
  void SetClampedDrawingArea();

  void UpdateDMARequest();
  void UpdateGPUIdle();

  // Palette cache.
  void UpdateCLUTIfNeeded(GPUTextureMode mode, GPUTexturePaletteReg reg);
  void UpdateCLUT(GPUTexturePaletteReg reg, bool clut_is_8bit);
  void InvalidateCLUT();
  bool IsCLUTValid() const;
  static void ReadCLUT(u16* dest, GPUTexturePaletteReg reg, bool clut_is_8bit);

  DisplayState GetDisplayState() const;

  // Recomputes the CRTC timing after System::g_ticks_per_second changed.
  void CPUClockChanged();

  // CRTC timing and video modes.
  void UpdateCRTCConfig();
  void UpdateCRTCDisplayParameters();
  void UpdateCRTCTickEvent();
  void SynchronizeCRTC();
  bool IsCRTCScanlinePending() const;
  void RescheduleCRTC();
  void SetCRTCVBlank(bool in_vblank);
  // Presents the field that ends: the frame is done.
  void FinishFrame();
  void ResetCRTCTiming(bool was_in_hblank);

  u32 GetCRTCFrequency() const;
  u64 GetCRTCSubTicksPerSystemTick() const;
  u64 CRTCSubTicksToSystemTicks(u64 sub_ticks) const;
  s32 SystemTicksToCRTCTicks(s32 ticks, s32* fraction) const;
  u64 GetCRTCLineSubTicks() const;
  u64 GetCRTCPositionInLineSubTicks() const;
  u32 GetDotsPerLine() const;
  u32 GetCRTCWrapLine() const;
  u64 GetPendingCRTCSubTicks() const;
  float ComputeHorizontalFrequency() const;
  float ComputeVerticalFrequency() const;

  // Beam queries for light guns.
  u64 GetCRTCBeamSubTicks() const;
  void GetBeamPosition(u32* ticks, u32* line);
  u64 GetSystemTicksUntilTicksAndLine(u32 ticks, u32 line);
  bool ConvertDisplayCoordinatesToBeamTicksAndLines(float x, float y, float x_scale, u32* ticks, u32* line) const;

  // GP0 decoding.
  static u32 GetGP0CommandWordCount(u32 code);
  static u32 GetGP0CommandHeldWords(u32 code);
  void ExecuteCommands();
  void TryExecuteCommands();
  void EndCommand();
  void FinishVRAMWrite(bool send_partial_last_row);
  void FillVRAM(u32 x, u32 y, u32 width, u32 height, u32 color);
  void UpdateVRAM(u32 x, u32 y, u32 width, u32 height, const void* data, bool set_mask, bool check_mask);
  void CopyVRAM(u32 src_x, u32 src_y, u32 dst_x, u32 dst_y, u32 width, u32 height);

  // Draw dispatch and drawing time.
  void FillBackendCommandParameters(GPUBackendCommand* cmd) const;
  void FillDrawCommand(GPUBackendDrawCommand* cmd, GPURenderCommand rc) const;
  // Hands a draw to the back end; the state changes it carries are told only once it is drawn.
  void PushDrawCommand(GPUBackendDrawCommand* cmd);
  void DispatchRenderCommand();
  void DispatchPolygon(GPURenderCommand rc);
  void DispatchRectangle(GPURenderCommand rc);
  void DispatchLine(GPURenderCommand rc);
  void DispatchPolyLine(GPURenderCommand rc);
  void DrawBufferedPolyLineSegment();
  void GetPreciseVertexPosition(u64 fifo_entry, s32 x, s32 y, float* out_x, float* out_y, float* out_w,
                                bool* valid_w) const;
  void SetPreciseLineVertex(GPUBackendDrawPreciseLineCommand::Vertex* vertex, u64 fifo_entry, GSVector2i position,
                            u32 color) const;
  bool AddPolygonTicks(const GSVector2i* positions, const u16* texcoords, GPURenderCommand rc);
  bool AddLineSegmentTicks(GSVector2i p0, GSVector2i p1, GPURenderCommand rc, bool* visible);
  void AddCommandTicks(s32 ticks);
  void HoldDMARequestThroughCurrentTicks();
  void UpdateCommandTickEvent();
  bool IsCommandCompletionPending() const;
  s32 GetPendingCommandTicks() const;

  // The device runs on a thread of its own; memory states then keep VRAM in the stream.
  static bool IsDeviceOnBackendThread();

  // Draws the display into the device's present; false when the present did not begin.
  static bool PresentDisplay();

  // Draws the display texture into the target, or the swap chain when the target is null.
  bool RenderDisplay(GPUTexture* target, const GSVector4i display_rect, const GSVector4i draw_rect, bool postfx);
  // Draws the view of the texture with the display pipeline into the bound target.
  void DrawDisplayTexture(GPUTexture* texture, s32 view_x, s32 view_y, s32 view_width, s32 view_height,
                          const GSVector4i draw_rect, const GSVector4i real_draw_rect);
  // Fills the whole target with the display, on opaque black; what the frontend takes frames from.
  bool RenderDisplayAtInternalResolution(GPUTexture* target, bool postfx);
  // The view's texels as they are, rows padded to four bytes.
  bool ReadDisplayTexture(std::vector<u32>* pixels, u32* out_stride, u32* out_width, u32* out_height,
                          GPUTexture::Format* out_format);
  // (Re)creates the requested pipelines; those already replaced when one fails stay replaced.
  bool CompileDisplayPipelines(bool display, bool deinterlace, bool chroma_smoothing);

  // Refreshes the renderer's statistics as averages over that many frames (at least 1) and starts counting again.
  static void UpdateStatistics(u32 frames);
  void ResetStatistics();

  // One-line summaries of the statistics for the overlay.
  void GetStatsString(SmallStringBase& str) const;
  void GetMemoryStatsString(SmallStringBase& str) const;

  // The developer window of the GPU's status and CRTC.
  void DrawDebugStateWindow();

  // The display's size in emulated pixels, and the aspect ratio it is shown with.
  u16 GetDisplayWidth() const { return crtc_state.display_width; }
  u16 GetDisplayHeight() const { return crtc_state.display_height; }
  float ComputeDisplayAspectRatio() const;
  static float ComputeDisplayAspectRatio(const DisplayState& ds);

  // Where the whole screen (display_rect) and its VRAM part (draw_rect) go on an output of the given size. The
  // flag before apply_aspect_ratio is not read.
  static void CalculateDrawRect(const DisplayState& ds, s32 window_width, s32 window_height, bool unused,
                                bool apply_aspect_ratio, GSVector4i* display_rect, GSVector4i* draw_rect);
  void CalculateDrawRect(s32 window_width, s32 window_height, bool unused, bool apply_aspect_ratio,
                         GSVector4i* display_rect, GSVector4i* draw_rect) const;
  // The same placed in the device's window, inside the border overlay.
  static void CalculateWindowDrawRect(const DisplayState& ds, GSVector4i* display_rect, GSVector4i* draw_rect);

  // Light-gun mappings between window pixels and emulated screen dots.
  void ConvertScreenCoordinatesToDisplayCoordinates(float window_x, float window_y, float* display_x,
                                                    float* display_y) const;
  void ConvertPictureCoordinatesToScreenCoordinates(float picture_x, float picture_y, float* screen_x,
                                                    float* screen_y) const;

  // Writes VRAM as a ".png" image or as the raw ".bin" bytes.
  bool DumpVRAMToFile(const char* path);
  // Writes 16-bit pixels, rows stride bytes apart, as an image; remove_alpha makes every pixel opaque.
  static bool DumpVRAMToFile(const char* path, u32 width, u32 height, u32 stride, const void* data, bool remove_alpha);

  // The size a screenshot in the mode gets, and where the display goes in it.
  void CalculateScreenshotSize(DisplayScreenshotMode mode, u32* width, u32* height, GSVector4i* display_rect,
                               GSVector4i* draw_rect) const;

  // Renders the display at the size into memory; false when it cannot.
  bool RenderScreenshotToBuffer(u32 width, u32 height, const GSVector4i display_rect, const GSVector4i draw_rect,
                                bool postfx, std::vector<u32>* out_pixels, u32* out_stride,
                                GPUTexture::Format* out_format);

  // Saves the presented picture as PNG, JPEG or WebP by the path's extension, on a saver thread when asked.
  bool RenderScreenshotToFile(std::string path, DisplayScreenshotMode mode, u8 quality, bool compress_on_thread,
                              bool show_osd_message);

  // Saves the display texture's view as it is, unscaled.
  bool WriteDisplayTextureToFile(std::string path, bool compress_on_thread);

  // Waits for every screenshot still being written.
  static void JoinScreenshotThreads();

  // Hands the current display to a capture; false on failure.
  bool SendDisplayToMediaCapture(MediaCapture* cap);

  // Forces interlaced field handling off, from GPU/DisableInterlacing.
  ALWAYS_INLINE bool IsInterlacedRenderingEnabled() const
  {
    return (!force_progressive_scan && (gpustat & 0x480400u) == 0x480000u);
  }

  std::unique_ptr<TimingEvent> crtc_tick_event;
  std::unique_ptr<TimingEvent> command_tick_event;

  std::unique_ptr<GPUBackend> backend;

  // Derived from the state, and set again when a state loads: what the back end must be told, the drawing area as
  // the rasteriser clips against it.
  bool texture_changed = false;
  bool texture_window_changed = false;
  bool drawing_area_changed = false;
  GSVector4i clamped_drawing_area = GSVector4i::zero();

  // The user's settings.
  bool force_progressive_scan = false;
  bool force_ntsc_timings = false;

  // Whether the field being scanned has ended a frame; a display range that never enters vertical blank (empty,
  // or past the field's last line) ends it at the wrap instead, so frames keep ending. Not saved: a loaded state
  // takes it from in_vblank.
  bool frame_done_in_field = false;
  // Set while a state loads: the reset before it leaves VRAM (the stream replaces it) and the display (the load
  // draws its own) as they are.
  bool loading_state = false;
  // Set by a renderer whose back end thread owns VRAM: a state's VRAM and palette cache are moved on that thread,
  // after the draws queued before them, while the other sections go on (FinishStateTransfer waits).
  bool state_vram_on_backend_thread = false;
  bool state_transfer_overlapped = false;
  bool state_transfer_pending = false;
  bool state_display_pending = false;
  DisplayState presented_state = {};

  // The decoder's own bookkeeping within one call; not saved.
  s32 command_start_ticks = 0;
  bool executing_commands = false;

  // How far drawing may run ahead of emulated time, a setting: a state carries a copy that is only checked.
  s32 max_run_ahead = 128;

  u32 counter_reads = 0;
  u32 counter_writes = 0;
  u32 counter_copies = 0;
  u32 counter_vertices = 0;
  u32 counter_primitives = 0;
  u32 stats_reads = 0;
  u32 stats_writes = 0;
  u32 stats_copies = 0;
  u32 stats_vertices = 0;
  u32 stats_primitives = 0;
  u64 stats_bytes_streamed = 0;
  u32 stats_draws = 0;
  u32 stats_barriers = 0;
  u32 stats_render_passes = 0;
  u32 stats_texture_copies = 0;
  u32 stats_downloads = 0;
  u32 stats_uploads = 0;

protected:
  static void CRTCTickEventCallback(void* param, s32 ticks, s32 ticks_late);
  static void CommandTickEventCallback(void* param, s32 ticks, s32 ticks_late);
  void CRTCTickEvent(s32 ticks);
  void CommandTickEvent(s32 ticks);

  // Runs the CRTC catch-up when an interlaced 480-line command needs the current field.
  void SyncForInterlacedCommand();

  using GP0CommandHandler = bool (GPU::*)();
  using GP0CommandHandlerTable = std::array<GP0CommandHandler, 256>;
  static GP0CommandHandlerTable GenerateGP0CommandHandlerTable();
  static const GP0CommandHandlerTable s_GP0_command_handler_table;

  bool HandleUnknownGP0Command();
  bool HandleNOPCommand();
  bool HandleClearCacheCommand();
  bool HandleInterruptRequestCommand();
  bool HandleSetDrawModeCommand();
  bool HandleSetTextureWindowCommand();
  bool HandleSetDrawingAreaTopLeftCommand();
  bool HandleSetDrawingAreaBottomRightCommand();
  // One corner of the drawing area from the command's 10-bit x and y.
  bool SetDrawingAreaCorner(u32* x, u32* y);
  bool HandleSetDrawingOffsetCommand();
  bool HandleSetMaskBitCommand();
  bool HandleRenderPolygonCommand();
  bool HandleRenderRectangleCommand();
  bool HandleRenderLineCommand();
  bool HandleRenderPolyLineCommand();
  bool HandleFillRectangleCommand();
  bool HandleCopyRectangleCPUToVRAMCommand();
  bool HandleCopyRectangleVRAMToCPUCommand();
  bool HandleCopyRectangleVRAMToVRAMCommand();

  // Takes the command word and its arguments off the FIFO.
  ALWAYS_INLINE u32 FifoPop() { return static_cast<u32>(fifo.Pop()); }
  ALWAYS_INLINE u32 FifoPeek(u32 i) const { return static_cast<u32>(fifo.Peek(i)); }
};

// The active GPU, or null while none exists. Owned by the system.
extern GPU* g_gpu;

// Emulated VRAM, 1024 x 512 16-bit pixels, row-major; and the palette cache of the last loaded palette.
extern u16* g_vram;
extern u16 g_gpu_clut[GPU_CLUT_SIZE];
