#pragma once

#include "common/gsvector.h"
#include "common/types.h"

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/gpu_texture.h"

#include "core/gpu/gpu.h"
#include "core/gpu/gpu_backend.h"
#include "core/gpu/gpu_types.h"
#include "core/types.h"

#include <array>
#include <limits>
#include <memory>
#include <tuple>

class Error;
class GPU_HW;
class GPU_HW_ShaderGen;
class RGBA8Image;
class StateWrapper;
struct Settings;

// The hardware renderer's back end: VRAM in device textures at an integer resolution scale, the ring's drawing
// commands as batched draws with generated shaders, and the VRAM transfers as small shader passes.
class alignas(64) GPU_HW_Backend final : public GPUBackend
{
public:
  using BatchRenderMode = GPUBatchRenderMode;
  using BatchTextureMode = GPUBatchTextureMode;

  // One vertex of a batch, as the batch vertex shader reads it.
  struct BatchVertex
  {
    float x;
    float y;
    float z;
    float w;
    u32 color;
    u32 texpage;
    u16 u;
    u16 v;
    u32 uv_limits;
    // At native resolution, the provoking vertex of each triangle carries the console's interpolation of it: for
    // red, green, blue, u and v a base and x and y steps with 12 fractional bits, 20 bits each, packed in two words
    // per channel; bit 28 of the second word says it is set.
    u32 plane[12];
  };
  static_assert(sizeof(BatchVertex) == 80);

  // What the open batch draws with; a change flushes it.
  struct BatchConfig
  {
    BatchTextureMode texture_mode = BatchTextureMode::Disabled;
    GPUTransparencyMode transparency_mode = GPUTransparencyMode::Disabled;
    bool dithering = false;
    bool interlacing = false;
    bool set_mask_while_drawing = false;
    bool check_mask_before_draw = false;
    bool use_depth_buffer = false;
    bool sprite_mode = false;
  };

  // The batch uniform block, laid out as the shaders declare it (std140).
  struct BatchUBOData
  {
    u32 u_texture_window_and[2];
    u32 u_texture_window_or[2];
    float u_src_alpha_factor;
    float u_dst_alpha_factor;
    u32 u_interlaced_displayed_field;
    u32 u_set_mask_while_drawing;
  };
  static_assert(sizeof(BatchUBOData) == 32);

  static constexpr GSVector4i VRAM_SIZE_RECT = GSVector4i::cxpr(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
  static constexpr GSVector4i INVALID_RECT =
      GSVector4i::cxpr(std::numeric_limits<s32>::max(), std::numeric_limits<s32>::max(),
                       std::numeric_limits<s32>::min(), std::numeric_limits<s32>::min());

  static constexpr u32 READBACK_TEXTURE_SIZE = 512;
  static constexpr u32 WIDE_VIEWPORT_SIZE = 8192;
  static constexpr u32 UPLOAD_BUFFER_ELEMENTS = 2 * 1024 * 1024;

  explicit GPU_HW_Backend(GPU_HW* gpu);
  ~GPU_HW_Backend() override;

  static void* operator new(size_t size);
  static void operator delete(void* ptr);

  bool Initialize(bool force_thread) override;
  void Shutdown() override;
  bool UsesPreciseVertices() const override;
  bool OwnsDevice() const override;

  void FillVRAM(u32 x, u32 y, u32 width, u32 height, u32 color, GPUBackendCommandParameters params) override;
  void UpdateVRAM(u32 x, u32 y, u32 width, u32 height, const void* data, GPUBackendCommandParameters params) override;
  void CopyVRAM(u32 src_x, u32 src_y, u32 dst_x, u32 dst_y, u32 width, u32 height,
                GPUBackendCommandParameters params) override;
  void DrawPolygon(const GPUBackendDrawPolygonCommand* cmd) override;
  void DrawRectangle(const GPUBackendDrawRectangleCommand* cmd) override;
  void DrawLine(const GPUBackendDrawLineCommand* cmd) override;
  void DrawPrecisePolygon(const GPUBackendDrawPrecisePolygonCommand* cmd) override;
  void DrawPreciseLine(const GPUBackendDrawPreciseLineCommand* cmd) override;
  void FlushRender() override;
  void DrawingAreaChanged() override;
  void UpdateCLUT(GPUTexturePaletteReg reg, bool clut_is_8bit) override;

  // Hands the device to a GPU thread of this back end.
  void StartDeviceThread();

  bool CompilePipelines(Error* error);
  bool CompileDownsamplePipelines(GPU_HW_ShaderGen& shadergen, Error* error);
  void DestroyPipelines();
  bool CreateBuffers();
  void DestroyBuffers();

  void RestoreDeviceContext();
  void ResetState(bool clear_vram);
  void ClearFramebuffer();
  bool DoState(StateWrapper& sw, GPUTexture** host_texture);
  // On the emulation thread, after the ring was drained.
  void DrawRendererStats();

  // Render settings.
  u8 CalculateResolutionScale() const;
  GPUDownsampleMode GetDownsampleMode(u32 scale) const;
  void UpdateRenderSettings(const Settings& old_settings);
  void UpdateResolutionScale();
  void CheckSettings();
  void UpdateSoftwareRenderer(bool copy_vram_from_hw);
  void PrintSettingsToLog();
  void UpdateDownsamplingLevels();
  ALWAYS_INLINE u32 GetDownsampleScaleOrLevels() const { return m_downsample_scale_or_levels; }
  ALWAYS_INLINE GPUTextureFilter GetTextureFilter() const { return m_texture_filtering; }
  ALWAYS_INLINE GPUTextureFilter GetSpriteTextureFilter() const { return m_sprite_texture_filtering; }
  ALWAYS_INLINE GPUDownsampleMode GetActiveDownsampleMode() const { return m_downsample_mode; }
  ALWAYS_INLINE GPUWireframeMode GetWireframeMode() const { return m_wireframe_mode; }
  ALWAYS_INLINE bool UsesPGXPDepthBuffer() const { return m_pgxp_depth_buffer; }
  ALWAYS_INLINE GPUTexture* GetDownsampleTexture() const { return m_downsample_texture.get(); }

  // Downsampling of the display picture.
  void DownsampleFramebuffer();
  void DownsampleFramebufferAdaptive(GPUTexture* source, u32 left, u32 top, u32 width, u32 height);
  void DownsampleFramebufferBoxFilter(GPUTexture* source, u32 left, u32 top, u32 width, u32 height);

  // VRAM and display.
  void ReadVRAM(u32 x, u32 y, u32 width, u32 height);
  void UpdateDisplay(const GPU::DisplayState& state);
  void UpdateVRAMOnGPU(u32 x, u32 y, u32 width, u32 height, const void* data, u32 data_pitch, bool set_mask,
                       bool check_mask, GSVector4i bounds);
  bool BlitVRAMReplacementTexture(const RGBA8Image* image, u32 x, u32 y, u32 width, u32 height);
  void SetVRAMRenderTargets();
  void SetClampedDrawingArea();
  void SetScissor();
  void UpdateDepthBufferFromMaskBit();
  void CopyAndClearDepthBuffer();
  void ClearDepthBuffer();
  void ResetBatchVertexDepth();

  // Dirty areas of the VRAM texture that the read texture does not hold yet.
  void AddDrawnRectangle(GSVector4i rect);
  void AddUnclampedDrawnRectangle(GSVector4i rect);
  void AddWrittenRectangle(GSVector4i rect);
  void SetTexPageChangedOnOverlap(GSVector4i rect);
  void UpdateVRAMReadTexture(bool drawn, bool written);
  ALWAYS_INLINE GSVector4i GetVRAMDirtyWriteRect() const { return m_vram_dirty_write_rect; }

  // Batching.
  void PrepareDraw(const GPUBackendDrawCommand* cmd);
  void EnsureVertexBufferSpace(u32 required_vertices, u32 required_indices);
  void EnsureVertexBufferSpaceForCommand(const GPUBackendDrawCommand* cmd);
  void MapGPUBuffer(u32 required_vertices, u32 required_indices);
  void UnmapGPUBuffer(u32 used_vertices, u32 used_indices);
  void SetBatchDepthBuffer(const GPUBackendDrawCommand* cmd, bool enabled);
  void SetBatchSpriteMode(const GPUBackendDrawCommand* cmd, bool enabled);
  void CheckForDepthClear(const GPUBackendDrawCommand* cmd, const BatchVertex* vertices, u32 num_vertices);
  void DeactivateROV();
  static void CopyDrawCommandState(GPUBackendDrawCommand* dst, const GPUBackendDrawCommand* src);
  ALWAYS_INLINE const BatchConfig& GetBatchConfig() const { return m_batch.config; }
  ALWAYS_INLINE u32 GetCurrentDepth() const { return m_current_depth; }

  // What the renderer asked of the device since the last reset, for measurement.
  struct Counters
  {
    u32 batches;
    u32 read_texture_refreshes;
    u32 readbacks;
    u32 uniform_uploads;
  };
  ALWAYS_INLINE const Counters& GetCounters() const { return m_counters; }
  ALWAYS_INLINE void ResetCounters() { m_counters = {}; }

  // Hands the back end a software shadow that receives every VRAM-changing command.
  void SetSoftwareRenderer(std::unique_ptr<GPUBackend> shadow);

  ALWAYS_INLINE bool IsUsingMultisampling() const { return (m_multisamples > 1); }
  GPUTexture::Format GetDepthBufferFormat() const;

  ALWAYS_INLINE u8 GetResolutionScale() const { return m_resolution_scale; }
  ALWAYS_INLINE u8 GetMultisamples() const { return m_multisamples; }
  ALWAYS_INLINE GPUBackend* GetSoftwareRenderer() const { return m_sw_renderer.get(); }
  ALWAYS_INLINE void ClearDepthWasCopied() { m_depth_was_copied = false; }

  // Decisions of the last pipeline compilation.
  ALWAYS_INLINE bool AllowsShaderBlend() const { return m_allow_shader_blend; }
  ALWAYS_INLINE bool UsesROVForShaderBlend() const { return m_use_rov_for_shader_blend; }
  ALWAYS_INLINE bool WritesMaskAsDepth() const { return m_write_mask_as_depth; }
  ALWAYS_INLINE bool AllowsSpriteMode() const { return m_allow_sprite_mode; }

  ALWAYS_INLINE GPUTexture* GetVRAMTexture() const { return m_vram.texture.get(); }
  ALWAYS_INLINE GPUTexture* GetVRAMDepthTexture() const { return m_vram.depth_texture.get(); }
  ALWAYS_INLINE GPUTexture* GetVRAMReadTexture() const { return m_vram.read_texture.get(); }
  ALWAYS_INLINE GPUDownloadTexture* GetVRAMReadbackDownloadTexture() const
  {
    return m_vram.readback_download_texture.get();
  }

  ALWAYS_INLINE GPUPipeline* GetBatchPipeline(const GPUBatchKey& key) const
  {
    return m_pipelines.batch[key.Index()].get();
  }
  ALWAYS_INLINE GPUPipeline* GetWireframePipeline() const { return m_pipelines.wireframe.get(); }
  ALWAYS_INLINE GPUPipeline* GetVRAMFillPipeline(u32 wrapped, u32 interlaced) const
  {
    return m_pipelines.vram_fill[wrapped][interlaced].get();
  }
  ALWAYS_INLINE GPUPipeline* GetVRAMCopyPipeline(u32 check_mask) const
  {
    return m_pipelines.vram_copy[check_mask].get();
  }
  ALWAYS_INLINE GPUPipeline* GetVRAMWritePipeline(u32 check_mask) const
  {
    return m_pipelines.vram_write[check_mask].get();
  }
  ALWAYS_INLINE GPUPipeline* GetVRAMWriteReplacementPipeline() const
  {
    return m_pipelines.vram_write_replacement.get();
  }
  ALWAYS_INLINE GPUPipeline* GetVRAMUpdateDepthPipeline() const { return m_pipelines.vram_update_depth.get(); }
  ALWAYS_INLINE GPUPipeline* GetVRAMReadbackPipeline() const { return m_pipelines.vram_readback.get(); }
  ALWAYS_INLINE GPUPipeline* GetVRAMExtractPipeline(u32 color_24bit) const
  {
    return m_pipelines.vram_extract[color_24bit].get();
  }
  ALWAYS_INLINE GPUPipeline* GetVRAMExtractDepthPipeline() const { return m_pipelines.vram_extract_depth.get(); }
  ALWAYS_INLINE GPUPipeline* GetCopyDepthPipeline() const { return m_pipelines.copy_depth.get(); }

  // The palette cache to and from the CPU copy (g_gpu_clut), for states and new buffers.
  void UploadCLUT(const u16* clut);
  bool DownloadCLUT(u16* clut);

private:
  // The console's interpolation of colour and texture coordinates over the triangle v0, v1, v2, into target.
  static void SetExactInterpolation(BatchVertex* target, const GPUBackendDrawPrecisePolygonCommand::Vertex& v0,
                                    const GPUBackendDrawPrecisePolygonCommand::Vertex& v1,
                                    const GPUBackendDrawPrecisePolygonCommand::Vertex& v2, bool shading, bool textured);

  // One copy whose rows never read a row it writes.
  void CopyVRAMRows(u32 src_x, u32 src_y, u32 dst_x, u32 dst_y, u32 width, u32 height,
                    GPUBackendCommandParameters params);

  // One pass of UpdateRenderSettings; false, with what failed, when the device refused the new buffers or pipelines.
  bool ApplyRenderSettings(const Settings& old_settings, Error* error, bool* buffers_failed);

  // m_downsample_texture at that size, fetched again from the pool when it differs; false when there is none.
  bool EnsureDownsampleTexture(u32 width, u32 height);

  // Releases the open batch's mapped buffers without drawing them.
  void DropUnflushedBatch();

  // Both may run past column 1023, where sampling continues at column 0 of the same rows.
  GSVector4i GetTexturePageRect() const;
  GSVector4i GetPaletteRect() const;
  // Whether an area that may run past column 1023 meets a rectangle inside VRAM.
  static bool WrappedAreaOverlaps(GSVector4i area, GSVector4i rect);
  bool IsPaletteDrawMode() const { return ((m_draw_mode & 0x100u) == 0); }
  // The sampled texel area against the dirty areas; refreshes the read texture when they meet.
  void CheckUVRect(const GPUBackendDrawCommand* cmd, GSVector4i uv_rect);
  void ComputePolygonUVLimits(const GPUBackendDrawCommand* cmd, BatchVertex* vertices, u32 num_vertices);
  // A fourth vertex that widens a one-pixel triangle into a quad; false when it is no such line.
  bool ExpandLineTriangle(BatchVertex* vertices, u32* second_a, u32* second_b);
  void DrawLineSegment(float x0, float y0, float x1, float y1, u32 col0, u32 col1, float depth);
  // A segment on exactly the pixels the console draws, with its colours (exact interpolation only).
  void DrawExactLineSegment(const GPUBackendDrawPreciseLineCommand::Vertex& p0,
                            const GPUBackendDrawPreciseLineCommand::Vertex& p1, bool shading, float depth);
  float GetCurrentNormalizedVertexDepth() const;
  GPUPipeline* GetBatchPipelineFor(BatchRenderMode render_mode, BatchTextureMode texture_mode) const;

  // Pipeline compilation: the jobs of the batch pipelines (their shaders, and the wireframe) and of the VRAM and
  // display passes.
  struct CompileContext;
  void AddBatchJobs(CompileContext& ctx);
  void AddUtilityJobs(CompileContext& ctx);
  // Whether the key has a pipeline on this device with these settings.
  bool HasBatchPipeline(const GPUBatchKey& key, bool rov_depth) const;
  GPUPipeline::GraphicsConfig GetBatchPipelineConfig(const CompileContext& ctx, const GPUBatchKey& key) const;

  // VRAM and its copies at the resolution scale.
  struct VRAMTargets
  {
    std::unique_ptr<GPUTexture> texture;
    std::unique_ptr<GPUTexture> depth_texture;
    std::unique_ptr<GPUTexture> depth_copy_texture;
    std::unique_ptr<GPUTexture> read_texture;
    std::unique_ptr<GPUTexture> readback_texture;
    std::unique_ptr<GPUDownloadTexture> readback_download_texture;
    // The GPU's palette cache: 256 entries at the resolution scale, loaded from VRAM when a palette is selected.
    std::unique_ptr<GPUTexture> clut_texture;
    std::unique_ptr<GPUDownloadTexture> clut_download_texture;
    std::unique_ptr<GPUTexture> replacement_texture;
    std::unique_ptr<GPUTextureBuffer> upload_buffer;
    std::unique_ptr<GPUTexture> extract_texture;
    std::unique_ptr<GPUTexture> extract_depth_texture;
  };

  // Everything CompilePipelines makes.
  struct Pipelines
  {
    std::array<std::unique_ptr<GPUPipeline>, GPUBatchKey::COUNT> batch;
    std::unique_ptr<GPUPipeline> wireframe;
    std::array<std::array<std::unique_ptr<GPUPipeline>, 2>, 2> vram_fill;
    std::array<std::unique_ptr<GPUPipeline>, 2> vram_write;
    std::array<std::unique_ptr<GPUPipeline>, 2> vram_copy;
    std::unique_ptr<GPUPipeline> vram_readback;
    std::unique_ptr<GPUPipeline> vram_update_depth;
    std::unique_ptr<GPUPipeline> vram_write_replacement;
    std::array<std::unique_ptr<GPUPipeline>, 2> vram_extract;
    std::unique_ptr<GPUPipeline> vram_extract_depth;
    std::unique_ptr<GPUPipeline> copy_depth;
    std::unique_ptr<GPUPipeline> downsample_first_pass;
    std::unique_ptr<GPUPipeline> downsample_mid_pass;
    std::unique_ptr<GPUPipeline> downsample_blur_pass;
    std::unique_ptr<GPUPipeline> downsample_composite_pass;
    std::unique_ptr<GPUSampler> downsample_lod_sampler;
    std::unique_ptr<GPUSampler> downsample_composite_sampler;
  };

  // The open batch: what it draws with, its uniforms and its mapped vertex and index buffers.
  struct OpenBatch
  {
    BatchConfig config;
    bool ubo_dirty = true;
    BatchUBOData ubo_data = {};
    BatchVertex* vertex_ptr = nullptr;
    u16* index_ptr = nullptr;
    u32 base_vertex = 0;
    u32 base_index = 0;
    u16 vertex_count = 0;
    u16 index_count = 0;
    u16 vertex_space = 0;
    u16 index_space = 0;
  };

  VRAMTargets m_vram;
  GPU_HW* m_gpu;
  std::unique_ptr<GPUBackend> m_sw_renderer;

  GSVector4i m_clamped_drawing_area = GSVector4i::zero();
  u16 m_draw_mode = 0;
  u16 m_palette = 0;
  u32 m_texture_window = 0;
  bool m_texpage_changed = true;
  bool m_texture_window_changed = true;
  bool m_drawing_area_changed = true;

  OpenBatch m_batch;
  u32 m_current_depth = 0;
  float m_last_depth_z = 1.0f;

  u8 m_resolution_scale = 1;
  u8 m_multisamples = 1;
  GPUTextureFilter m_texture_filtering = GPUTextureFilter::Nearest;
  GPUTextureFilter m_sprite_texture_filtering = GPUTextureFilter::Nearest;
  u8 m_line_detect_mode = 0;
  GPUDownsampleMode m_downsample_mode = GPUDownsampleMode::Disabled;
  GPUWireframeMode m_wireframe_mode = GPUWireframeMode::Disabled;

  bool m_supports_dual_source_blend : 1 = false;
  bool m_supports_framebuffer_fetch : 1 = false;
  bool m_true_color : 1 = true;
  // Triangles interpolate colour and texture coordinates as the console does (native resolution, no PGXP, no filter).
  bool m_exact_interpolation : 1 = false;
  // With exact interpolation, batches go through a viewport of WIDE_VIEWPORT_SIZE centred on VRAM's origin.
  bool m_wide_viewport : 1 = false;
  bool m_pgxp_depth_buffer : 1 = false;
  bool m_clamp_uvs : 1 = false;
  bool m_compute_uv_range : 1 = false;
  bool m_allow_sprite_mode : 1 = false;
  bool m_allow_shader_blend : 1 = false;
  bool m_prefer_shader_blend : 1 = false;
  bool m_use_rov_for_shader_blend : 1 = false;
  bool m_write_mask_as_depth : 1 = false;
  bool m_depth_was_copied : 1 = false;
  bool m_texture_window_active : 1 = false;
  bool m_rov_active : 1 = false;

  Counters m_counters = {};

  u8 m_texpage_dirty = 0;

  GSVector4i m_vram_dirty_draw_rect = INVALID_RECT;
  GSVector4i m_vram_dirty_write_rect = INVALID_RECT;
  GSVector4i m_current_uv_rect = INVALID_RECT;
  std::array<u32, 2> m_current_texture_page_offset = {};

  Pipelines m_pipelines;

  std::unique_ptr<GPUTexture> m_downsample_texture;
  u32 m_downsample_scale_or_levels = 0;
};

// The GPU that renders with the GPU device; everything that touches the picture is forwarded to its back end,
// which may run on a GPU thread that owns the device.
class GPU_HW final : public GPU
{
public:
  GPU_HW();
  ~GPU_HW() override;

  Threading::ThreadHandle* GetSWThread() override;
  bool IsHardwareRenderer() const override;
  bool Initialize() override;
  void Reset(bool clear_vram) override;
  bool DoState(StateWrapper& sw, GPUTexture** host_texture, bool update_display) override;
  void RestoreDeviceContext() override;
  void UpdateSettings(const Settings& old_settings) override;
  void UpdateResolutionScale() override;
  std::tuple<u32, u32> GetEffectiveDisplayResolution(bool scaled = true) override;
  std::tuple<u32, u32> GetFullDisplayResolution(bool scaled = true) override;
  void FlushRender() override;
  void ReadVRAM(u32 x, u32 y, u32 width, u32 height) override;
  void UpdateDisplay() override;
  void DrawRendererStats() override;
  void OnBufferSwapped() override;

  ALWAYS_INLINE GPU_HW_Backend* GetHWBackend() const { return static_cast<GPU_HW_Backend*>(backend.get()); }
};
