#pragma once

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/gpu_framebuffer_manager.h"
#include "util/gpu_device/opengl/opengl_context.h"
#include "util/gpu_device/opengl/opengl_loader.h"
#include "util/gpu_device/opengl/opengl_pipeline.h"
#include "util/gpu_device/opengl/opengl_stream_buffer.h"
#include "util/gpu_device/opengl/opengl_texture.h"

#include <array>
#include <cstdio>
#include <memory>
#include <string>

class OpenGLDevice final : public GPUDevice
{
public:
  // What the driver reports that the feature decisions read.
  struct DriverInfo
  {
    std::string vendor;
    std::string renderer;
    bool gles;
    bool gl_3_2, gl_3_3, gl_4_0, gl_4_3, gl_4_4;
    bool gles_3_1, gles_3_2;
    bool arb_buffer_storage, ext_buffer_storage;
    bool arb_blend_func_extended, ext_blend_func_extended;
    bool ext_shader_framebuffer_fetch, arm_shader_framebuffer_fetch;
    bool arb_shader_storage_buffer_object;
    bool arb_sample_shading;
    bool arb_get_program_binary;
    bool ext_disjoint_timer_query;
    bool timer_query_entry_points;
    // Left unset by a driver that does not answer.
    std::optional<s32> max_texture_size;
    std::optional<s32> max_samples;
    s32 max_dual_source_draw_buffers;
    s32 max_fragment_shader_storage_blocks;
    s64 max_shader_storage_block_size;
    s32 num_program_binary_formats;
  };

  struct FeatureDecision
  {
    DeviceFeatures features;
    u32 max_texture_size;
    u32 max_multisamples;
    bool disable_pbo_uploads;
    bool disable_async_download;
  };

  OpenGLDevice();
  ~OpenGLDevice() override;

  ALWAYS_INLINE static OpenGLDevice& GetInstance() { return *static_cast<OpenGLDevice*>(g_gpu_device.get()); }
  ALWAYS_INLINE static OpenGLStreamBuffer* GetTextureStreamBuffer()
  {
    return GetInstance().m_texture_stream_buffer.get();
  }
  ALWAYS_INLINE static bool IsGLES() { return GetInstance().m_gl_context->IsGLES(); }
  ALWAYS_INLINE static s64 GetMaxShaderStorageBlockSize() { return GetInstance().m_max_shader_storage_block_size; }
  ALWAYS_INLINE GLuint GetReadFBO() const { return m_read_fbo_id; }
  ALWAYS_INLINE GLuint GetDrawFBO() const { return m_write_fbo_id; }
  ALWAYS_INLINE OpenGLContext* GetContext() const { return m_gl_context.get(); }

  static bool ShouldUsePBOsForDownloads();
  static void SetErrorObject(Error* errptr, std::string_view prefix, GLenum glerr);

  // The driver's answers for the context that is current.
  static DriverInfo ReadDriverInfo(bool gles);
  // Capabilities from the driver's answers and the caller's switch-offs; logs what it decides.
  static FeatureDecision DecideFeatures(const DriverInfo& info, FeatureMask disabled_features);

  RenderAPI GetRenderAPI() const override;
  bool HasSurface() const override;
  void DestroySurface() override;
  bool UpdateWindow() override;
  void ResizeWindow(s32 new_window_width, s32 new_window_height, float new_window_scale) override;
  std::string GetDriverInfo() const override;
  void ExecuteAndWaitForGPUIdle() override;

  std::unique_ptr<GPUTexture> CreateTexture(u32 width, u32 height, u32 layers, u32 levels, u32 samples,
                                            GPUTexture::Type type, GPUTexture::Format format,
                                            const void* data = nullptr, u32 data_stride = 0) override;
  std::unique_ptr<GPUSampler> CreateSampler(const GPUSampler::Config& config) override;
  std::unique_ptr<GPUTextureBuffer> CreateTextureBuffer(GPUTextureBuffer::Format format, u32 size_in_elements) override;
  std::unique_ptr<GPUDownloadTexture> CreateDownloadTexture(u32 width, u32 height, GPUTexture::Format format) override;
  std::unique_ptr<GPUDownloadTexture> CreateDownloadTexture(u32 width, u32 height, GPUTexture::Format format,
                                                            void* memory, size_t memory_size,
                                                            u32 memory_stride) override;
  void CopyTextureRegion(GPUTexture* dst, u32 dst_x, u32 dst_y, u32 dst_layer, u32 dst_level, GPUTexture* src,
                         u32 src_x, u32 src_y, u32 src_layer, u32 src_level, u32 width, u32 height) override;
  void ResolveTextureRegion(GPUTexture* dst, u32 dst_x, u32 dst_y, u32 dst_layer, u32 dst_level, GPUTexture* src,
                            u32 src_x, u32 src_y, u32 width, u32 height) override;
  void ClearRenderTarget(GPUTexture* t, u32 c) override;
  void ClearDepth(GPUTexture* t, float d) override;
  void InvalidateRenderTarget(GPUTexture* t) override;

  std::unique_ptr<GPUPipeline> CreatePipeline(const GPUPipeline::GraphicsConfig& config,
                                              Error* error = nullptr) override;

  void PushDebugGroup(const char* name) override;
  void PopDebugGroup() override;
  void InsertDebugMessage(const char* msg) override;

  void MapVertexBuffer(u32 vertex_size, u32 vertex_count, void** map_ptr, u32* map_space,
                       u32* map_base_vertex) override;
  void UnmapVertexBuffer(u32 vertex_size, u32 vertex_count) override;
  void MapIndexBuffer(u32 index_count, u16** map_ptr, u32* map_space, u32* map_base_index) override;
  void UnmapIndexBuffer(u32 used_index_count) override;
  void PushUniformBuffer(const void* data, u32 data_size) override;
  void* MapUniformBuffer(u32 size) override;
  void UnmapUniformBuffer(u32 size) override;

  void SetRenderTargets(GPUTexture* const* rts, u32 num_rts, GPUTexture* ds,
                        GPUPipeline::RenderPassFlag flags = GPUPipeline::NoRenderPassFlags) override;
  void SetPipeline(GPUPipeline* pipeline) override;
  void SetTextureSampler(u32 slot, GPUTexture* texture, GPUSampler* sampler) override;
  void SetTextureBuffer(u32 slot, GPUTextureBuffer* buffer) override;
  void SetViewport(const GSVector4i rc) override;
  void SetScissor(const GSVector4i rc) override;
  void Draw(u32 vertex_count, u32 base_vertex) override;
  void DrawIndexed(u32 index_count, u32 base_index, u32 base_vertex) override;
  void DrawIndexedWithBarrier(u32 index_count, u32 base_index, u32 base_vertex, DrawBarrier type) override;

  bool BeginPresent(bool skip_present, u32 clear_color = 0xFF000000u) override;
  void EndPresent(bool explicit_present) override;
  void SubmitPresent() override;
  void SetVSyncMode(GPUVSyncMode mode, bool allow_present_throttle) override;

  void ReleaseThread() override;
  bool AcquireThread() override;

  bool SupportsTextureFormat(GPUTexture::Format format) const override;

  bool SetGPUTimingEnabled(bool enabled) override;
  float GetAndResetAccumulatedGPUTime() override;

  // Used by the resources.
  void CommitClear(OpenGLTexture* tex);
  void CommitRTClearInFB(OpenGLTexture* tex, u32 idx);
  void CommitDSClearInFB(OpenGLTexture* tex);
  s32 IsRenderTargetBound(const GPUTexture* tex) const;
  static GLuint CreateFramebuffer(GPUTexture* const* rts, u32 num_rts, GPUTexture* ds, u32 flags);
  static void DestroyFramebuffer(GLuint fbo);
  /// A libretro frontend draws with the same context between frames: the texture units, their bindings and the
  /// program it leaves are not the ones mirrored here, so the next binds are all made again.
  void ForgetFrontendChangedState();

  void UnbindTexture(GLuint id);
  void UnbindTexture(OpenGLTexture* tex);
  void UnbindSampler(GLuint id);
  void UnbindSSBO(GLuint id);
  void UnbindPipeline(const OpenGLPipeline* pl);
  static void BindUpdateTextureUnit();
  void SetActiveTexture(u32 slot);

  // Programs and vertex arrays shared by pipelines.
  GLuint LookupProgramCache(const OpenGLPipeline::ProgramCacheKey& key, const GPUPipeline::GraphicsConfig& plconfig,
                            Error* error);
  GLuint CompileProgram(const GPUPipeline::GraphicsConfig& plconfig, Error* error);
  void PostLinkProgram(const GPUPipeline::GraphicsConfig& plconfig, GLuint program_id);
  void UnrefProgram(const OpenGLPipeline::ProgramCacheKey& key);
  OpenGLPipeline::VertexArrayCache::const_iterator LookupVAOCache(const OpenGLPipeline::VertexArrayCacheKey& key,
                                                                  Error* error);
  GLuint CreateVAO(std::span<const GPUPipeline::VertexAttribute> attributes, u32 stride, Error* error);
  void UnrefVAO(const OpenGLPipeline::VertexArrayCacheKey& key);

  // What the tests look at.
  ALWAYS_INLINE size_t GetProgramCacheSize() const { return m_program_cache.size(); }
  ALWAYS_INLINE size_t GetVAOCacheSize() const { return m_vao_cache.size(); }
  ALWAYS_INLINE GLuint GetLastProgram() const { return m_last_program; }
  ALWAYS_INLINE bool IsPBOUploadsDisabled() const { return m_disable_pbo; }
  ALWAYS_INLINE bool IsAsyncDownloadDisabled() const { return m_disable_async_download; }

protected:
  bool CreateDevice(std::string_view adapter, bool threaded_presentation,
                    std::optional<bool> exclusive_fullscreen_control, FeatureMask disabled_features,
                    Error* error) override;
  void DestroyDevice() override;

  bool ReadPipelineCache(const std::string& path) override;
  bool GetPipelineCacheData(DynamicHeapArray<u8>* data) override;

  std::unique_ptr<GPUShader> CreateShaderFromBinary(GPUShaderStage stage, std::span<const u8> data,
                                                    Error* error) override;
  std::unique_ptr<GPUShader> CreateShaderFromSource(GPUShaderStage stage, GPUShaderLanguage language,
                                                    std::string_view source, const char* entry_point,
                                                    DynamicHeapArray<u8>* out_binary, Error* error) override;

private:
  friend struct OpenGLDeviceTestAccess;

  static constexpr u32 VERTEX_BUFFER_SIZE = 8 * 1024 * 1024;
  static constexpr u32 INDEX_BUFFER_SIZE = 4 * 1024 * 1024;
  static constexpr u32 UNIFORM_BUFFER_SIZE = 2 * 1024 * 1024;
  static constexpr u32 TEXTURE_STREAM_BUFFER_SIZE = 16 * 1024 * 1024;
  static constexpr u32 NUM_TIMESTAMP_QUERIES = 3;
  static constexpr u32 UPDATE_TEXTURE_UNIT = 8;

  bool CheckFeatures(FeatureMask disabled_features);
  bool CreateBuffers();
  void DestroyBuffers();

  void SetSwapInterval();
  void RenderBlankFrame();

  void CreateTimestampQueries();
  void DestroyTimestampQueries();
  void PopTimestampQuery();
  void KickTimestampQuery();

  void ApplyRasterizationState(GPUPipeline::RasterizationState rs);
  void ApplyDepthState(GPUPipeline::DepthState ds);
  void ApplyBlendState(GPUPipeline::BlendState bs);
  void UpdateViewport();
  void UpdateScissor();
  void RestoreFramebufferAfterBlit();
  void BindVertexBuffersForDraw(u32 base_vertex);

  bool DiscardPipelineCache();
  void ClosePipelineCache();
  void WritePipelineCacheIndex();
  void AddToPipelineCache(OpenGLPipeline::ProgramCacheItem* it);
  GLuint CreateProgramFromPipelineCache(const OpenGLPipeline::ProgramCacheItem& it,
                                        const GPUPipeline::GraphicsConfig& plconfig);

  std::unique_ptr<OpenGLContext> m_gl_context;

  std::unique_ptr<OpenGLStreamBuffer> m_vertex_buffer;
  std::unique_ptr<OpenGLStreamBuffer> m_index_buffer;
  std::unique_ptr<OpenGLStreamBuffer> m_uniform_buffer;
  std::unique_ptr<OpenGLStreamBuffer> m_texture_stream_buffer;

  OpenGLPipeline::VertexArrayCache m_vao_cache;
  OpenGLPipeline::ProgramCache m_program_cache;

  GPUFramebufferManager<GLuint, &OpenGLDevice::CreateFramebuffer, &OpenGLDevice::DestroyFramebuffer>
      m_framebuffer_manager;

  // The GL state as last set.
  const OpenGLPipeline::VertexArrayCache::value_type* m_last_vao = nullptr;
  GPUPipeline::BlendState m_last_blend_state = {0xFFFFFFFEull};
  GPUPipeline::RasterizationState m_last_rasterization_state = {0xFF};
  GPUPipeline::DepthState m_last_depth_state = {0xFF};
  u32 m_uniform_buffer_alignment = 1;
  GLuint m_last_program = 0;
  u32 m_last_texture_unit = 0;
  std::array<std::pair<GLuint, GLuint>, MAX_TEXTURE_SAMPLERS> m_last_samplers = {};
  GLuint m_last_ssbo = 0;
  GSVector4i m_last_viewport = GSVector4i::zero();
  GSVector4i m_last_scissor = GSVector4i::cxpr(0, 0, 1, 1);

  GLuint m_read_fbo_id = 0;
  GLuint m_write_fbo_id = 0;

  GLuint m_current_fbo = 0;
  u32 m_num_current_render_targets = 0;
  std::array<OpenGLTexture*, MAX_RENDER_TARGETS> m_current_render_targets = {};
  OpenGLTexture* m_current_depth_target = nullptr;
  OpenGLPipeline* m_current_pipeline = nullptr;

  std::array<GLuint, NUM_TIMESTAMP_QUERIES> m_timestamp_queries = {};
  float m_accumulated_gpu_time = 0.0f;
  u8 m_read_timestamp_query = 0;
  u8 m_write_timestamp_query = 0;
  u8 m_waiting_timestamp_queries = 0;
  bool m_timestamp_query_started = false;

  std::FILE* m_pipeline_disk_cache_file = nullptr;
  std::string m_pipeline_disk_cache_filename;
  u32 m_pipeline_disk_cache_data_end = 0;
  bool m_pipeline_disk_cache_changed = false;

  s64 m_max_shader_storage_block_size = 0;
  bool m_disable_pbo = false;
  bool m_disable_async_download = false;
};
