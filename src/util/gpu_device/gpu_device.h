#pragma once

#include "common/gsvector.h"
#include "common/heap_array.h"
#include "common/types.h"

#include "util/gpu_device/gpu_shader_cache.h"
#include "util/gpu_device/gpu_texture.h"
#include "util/gpu_device/window_info.h"

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class Error;
struct ImDrawData;

enum class RenderAPI : u8
{
  None,
  D3D11,
  D3D12,
  Vulkan,
  OpenGL,
  OpenGLES,
  Metal,
};

enum class GPUShaderStage : u8
{
  Vertex,
  Fragment,
  Geometry,
  Compute,
  MaxCount,
};

enum class GPUShaderLanguage : u8
{
  None,
  HLSL,
  GLSL,
  GLSLES,
  // GLSL as Vulkan takes it: the input of SPIR-V compilation.
  GLSLVK,
  MSL,
  SPV,
  Count,
};

// How presents wait for the host display's refresh.
enum class GPUVSyncMode : u8
{
  Disabled,
  FIFO,
  Mailbox,
  RelaxedFIFO,
};

class GPUShader
{
public:
  explicit GPUShader(GPUShaderStage stage) : m_stage(stage) {}
  virtual ~GPUShader();

  static const char* GetStageName(GPUShaderStage stage);

  ALWAYS_INLINE GPUShaderStage GetStage() const { return m_stage; }

  virtual void SetDebugName(std::string_view name) = 0;

protected:
  GPUShaderStage m_stage;
};

class GPUPipeline
{
public:
  // Which resources the pipeline's shaders see.
  enum class Layout : u8
  {
    SingleTextureAndUBO,
    SingleTextureAndPushConstants,
    SingleTextureBufferAndPushConstants,
    MultiTextureAndUBO,
    MultiTextureAndPushConstants,
    MaxCount,
  };

  enum RenderPassFlag : u8
  {
    NoRenderPassFlags = 0,
    // The pass reads its own colour target.
    ColorFeedbackLoop = (1 << 0),
    // The depth target stays readable by shaders while bound.
    SampledDepthTarget = (1 << 1),
    // Colour targets are bound as raster-ordered storage images.
    BindRenderTargetsAsImages = (1 << 2),
  };

  enum class Topology : u8
  {
    Points,
    Lines,
    Triangles,
    TriangleStrips,
    MaxCount,
  };

  enum class CullMode : u8
  {
    None,
    Front,
    Back,
    MaxCount,
  };

  enum class DepthFunc : u8
  {
    Never,
    Always,
    Less,
    LessEqual,
    Greater,
    GreaterEqual,
    Equal,
    MaxCount,
  };

  enum class BlendFunc : u8
  {
    Zero,
    One,
    SrcColor,
    InvSrcColor,
    DstColor,
    InvDstColor,
    SrcAlpha,
    InvSrcAlpha,
    // The second fragment output; needs dual-source blending.
    SrcAlpha1,
    InvSrcAlpha1,
    DstAlpha,
    InvDstAlpha,
    ConstantColor,
    InvConstantColor,
    MaxCount,
  };

  enum class BlendOp : u8
  {
    Add,
    Subtract,
    ReverseSubtract,
    Min,
    Max,
    MaxCount,
  };

  // One vertex input, packed into a word that back ends use as it is.
  struct VertexAttribute
  {
    enum class Semantic : u8
    {
      Position,
      TexCoord,
      Color,
      MaxCount,
    };

    // Integer types reach shaders as integers, the UNorm types as floats in 0..1.
    enum class Type : u8
    {
      Float,
      UInt8,
      SInt8,
      UNorm8,
      UInt16,
      SInt16,
      UNorm16,
      UInt32,
      SInt32,
      MaxCount,
    };

    u32 key;

    static constexpr VertexAttribute Make(u32 index, Semantic semantic, u32 semantic_index, Type type, u32 components,
                                          u32 offset)
    {
      return VertexAttribute{(index & 0xFu) | ((static_cast<u32>(semantic) & 0x3u) << 4) |
                             ((semantic_index & 0x3u) << 6) | ((static_cast<u32>(type) & 0xFu) << 8) |
                             ((components & 0x7u) << 12) | ((offset & 0xFFFFu) << 16)};
    }

    constexpr u32 GetIndex() const { return key & 0xFu; }
    constexpr Semantic GetSemantic() const { return static_cast<Semantic>((key >> 4) & 0x3u); }
    constexpr u32 GetSemanticIndex() const { return (key >> 6) & 0x3u; }
    constexpr Type GetType() const { return static_cast<Type>((key >> 8) & 0xFu); }
    constexpr u32 GetComponents() const { return (key >> 12) & 0x7u; }
    constexpr u32 GetOffset() const { return key >> 16; }

    constexpr bool operator==(const VertexAttribute& rhs) const { return key == rhs.key; }
    constexpr bool operator!=(const VertexAttribute& rhs) const { return key != rhs.key; }
  };

  // The attributes (owned by the caller, alive while the pipeline is created) and the vertex stride in bytes.
  struct InputLayout
  {
    std::span<const VertexAttribute> vertex_attributes;
    u32 vertex_stride;

    bool operator==(const InputLayout& rhs) const;
    bool operator!=(const InputLayout& rhs) const;
  };

  struct InputLayoutHash
  {
    size_t operator()(const InputLayout& il) const;
  };

  struct RasterizationState
  {
    u8 key;

    constexpr CullMode GetCullMode() const { return static_cast<CullMode>(key & 0x3u); }
    constexpr void SetCullMode(CullMode mode)
    {
      key = static_cast<u8>((key & ~0x3u) | (static_cast<u32>(mode) & 0x3u));
    }

    static constexpr RasterizationState GetNoCullState() { return RasterizationState{0}; }

    constexpr bool operator==(const RasterizationState& rhs) const { return key == rhs.key; }
    constexpr bool operator!=(const RasterizationState& rhs) const { return key != rhs.key; }
  };

  struct DepthState
  {
    u8 key;

    constexpr DepthFunc GetDepthTest() const { return static_cast<DepthFunc>(key & 0x7u); }
    constexpr bool GetDepthWrite() const { return ((key >> 4) & 1u) != 0; }
    constexpr void SetDepthTest(DepthFunc func) { key = static_cast<u8>((key & ~0x7u) | static_cast<u32>(func)); }
    constexpr void SetDepthWrite(bool enable) { key = static_cast<u8>((key & ~0x10u) | (enable ? 0x10u : 0u)); }

    // Always passes and writes nothing: back ends switch depth testing off.
    static constexpr DepthState GetNoTestsState() { return DepthState{0x01}; }
    static constexpr DepthState GetAlwaysWriteState() { return DepthState{0x11}; }

    constexpr bool operator==(const DepthState& rhs) const { return key == rhs.key; }
    constexpr bool operator!=(const DepthState& rhs) const { return key != rhs.key; }
  };

  struct BlendState
  {
    u64 key;

    constexpr bool GetEnable() const { return (key & 1u) != 0; }
    constexpr BlendFunc GetSrcBlend() const { return static_cast<BlendFunc>((key >> 1) & 0xFu); }
    constexpr BlendFunc GetSrcAlphaBlend() const { return static_cast<BlendFunc>((key >> 5) & 0xFu); }
    constexpr BlendFunc GetDstBlend() const { return static_cast<BlendFunc>((key >> 9) & 0xFu); }
    constexpr BlendFunc GetDstAlphaBlend() const { return static_cast<BlendFunc>((key >> 13) & 0xFu); }
    constexpr BlendOp GetBlendOp() const { return static_cast<BlendOp>((key >> 17) & 0x7u); }
    constexpr BlendOp GetAlphaBlendOp() const { return static_cast<BlendOp>((key >> 20) & 0x7u); }
    // Bit 0 red, 1 green, 2 blue, 3 alpha.
    constexpr u32 GetWriteMask() const { return static_cast<u32>((key >> 24) & 0xFu); }
    constexpr bool GetWriteR() const { return (GetWriteMask() & 1u) != 0; }
    constexpr bool GetWriteG() const { return (GetWriteMask() & 2u) != 0; }
    constexpr bool GetWriteB() const { return (GetWriteMask() & 4u) != 0; }
    constexpr bool GetWriteA() const { return (GetWriteMask() & 8u) != 0; }
    // RGBA8, red in the lowest byte.
    constexpr u32 GetConstant() const { return static_cast<u32>(key >> 32); }
    // GPUDevice::RGBA8ToFloat of the constant.
    std::array<float, 4> GetConstantFloat4() const;

    constexpr void SetEnable(bool enable) { SetBits(0, 1, enable ? 1u : 0u); }
    constexpr void SetSrcBlend(BlendFunc func) { SetBits(1, 4, static_cast<u32>(func)); }
    constexpr void SetSrcAlphaBlend(BlendFunc func) { SetBits(5, 4, static_cast<u32>(func)); }
    constexpr void SetDstBlend(BlendFunc func) { SetBits(9, 4, static_cast<u32>(func)); }
    constexpr void SetDstAlphaBlend(BlendFunc func) { SetBits(13, 4, static_cast<u32>(func)); }
    constexpr void SetBlendOp(BlendOp op) { SetBits(17, 3, static_cast<u32>(op)); }
    constexpr void SetAlphaBlendOp(BlendOp op) { SetBits(20, 3, static_cast<u32>(op)); }
    constexpr void SetWriteMask(u32 mask) { SetBits(24, 4, mask); }
    constexpr void SetConstant(u32 rgba8) { key = (key & 0xFFFFFFFFull) | (static_cast<u64>(rgba8) << 32); }

    static constexpr BlendState GetNoBlendingState() { return BlendState{0x0F000000ull}; }
    // Colour SrcAlpha/InvSrcAlpha, alpha One/Zero, both added, every channel written.
    static constexpr BlendState GetAlphaBlendingState() { return BlendState{0x0F000E2Dull}; }

    constexpr bool operator==(const BlendState& rhs) const { return key == rhs.key; }
    constexpr bool operator!=(const BlendState& rhs) const { return key != rhs.key; }

  private:
    constexpr void SetBits(u32 shift, u32 bits, u32 value)
    {
      const u64 mask = ((1ull << bits) - 1) << shift;
      key = (key & ~mask) | ((static_cast<u64>(value) << shift) & mask);
    }
  };

  struct GraphicsConfig
  {
    Layout layout;
    Topology primitive;
    InputLayout input_layout;

    RasterizationState rasterization;
    DepthState depth;
    BlendState blend;

    // Borrowed while the pipeline is created.
    GPUShader* vertex_shader;
    GPUShader* geometry_shader;
    GPUShader* fragment_shader;

    std::array<GPUTexture::Format, 4> color_formats;
    GPUTexture::Format depth_format;
    u8 samples;
    bool per_sample_shading;
    RenderPassFlag render_pass_flags;

    // One colour target (the others Unknown) and the depth target.
    void SetTargetFormats(GPUTexture::Format color_format,
                          GPUTexture::Format depth_format_ = GPUTexture::Format::Unknown);

    // Colour formats from the first up to the first Unknown.
    u32 GetRenderTargetCount() const;
  };

  virtual ~GPUPipeline();

  virtual void SetDebugName(std::string_view name) = 0;
};

class GPUSampler
{
public:
  enum class Filter : u8
  {
    Nearest,
    Linear,
    MaxCount,
  };

  enum class AddressMode : u8
  {
    Repeat,
    ClampToEdge,
    ClampToBorder,
    MirrorRepeat,
    MaxCount,
  };

  // Packed into one word, which back ends also use as their cache key.
  struct Config
  {
    u64 key;

    constexpr Filter GetMinFilter() const { return static_cast<Filter>(key & 1u); }
    constexpr Filter GetMagFilter() const { return static_cast<Filter>((key >> 1) & 1u); }
    constexpr Filter GetMipFilter() const { return static_cast<Filter>((key >> 2) & 1u); }
    constexpr AddressMode GetAddressU() const { return static_cast<AddressMode>((key >> 3) & 0x3u); }
    constexpr AddressMode GetAddressV() const { return static_cast<AddressMode>((key >> 5) & 0x3u); }
    constexpr AddressMode GetAddressW() const { return static_cast<AddressMode>((key >> 7) & 0x3u); }
    // Used when above 1.
    constexpr u32 GetAnisotropy() const { return static_cast<u32>((key >> 9) & 0x1Fu); }
    constexpr u32 GetMinLOD() const { return static_cast<u32>((key >> 14) & 0xFu); }
    constexpr u32 GetMaxLOD() const { return static_cast<u32>((key >> 18) & 0xFu); }
    // RGBA8, red in the lowest byte.
    constexpr u32 GetBorderColor() const { return static_cast<u32>(key >> 32); }
    std::array<float, 4> GetBorderFloatColor() const;

    constexpr void SetMinFilter(Filter f) { SetBits(0, 1, static_cast<u32>(f)); }
    constexpr void SetMagFilter(Filter f) { SetBits(1, 1, static_cast<u32>(f)); }
    constexpr void SetMipFilter(Filter f) { SetBits(2, 1, static_cast<u32>(f)); }
    constexpr void SetAddressU(AddressMode m) { SetBits(3, 2, static_cast<u32>(m)); }
    constexpr void SetAddressV(AddressMode m) { SetBits(5, 2, static_cast<u32>(m)); }
    constexpr void SetAddressW(AddressMode m) { SetBits(7, 2, static_cast<u32>(m)); }
    constexpr void SetAnisotropy(u32 value) { SetBits(9, 5, value); }
    constexpr void SetMinLOD(u32 value) { SetBits(14, 4, value); }
    constexpr void SetMaxLOD(u32 value) { SetBits(18, 4, value); }
    constexpr void SetBorderColor(u32 rgba8) { key = (key & 0xFFFFFFFFull) | (static_cast<u64>(rgba8) << 32); }

    constexpr bool operator==(const Config& rhs) const { return key == rhs.key; }
    constexpr bool operator!=(const Config& rhs) const { return key != rhs.key; }

  private:
    constexpr void SetBits(u32 shift, u32 bits, u32 value)
    {
      const u64 mask = ((1ull << bits) - 1) << shift;
      key = (key & ~mask) | ((static_cast<u64>(value) << shift) & mask);
    }
  };

  virtual ~GPUSampler();

  // Nearest everywhere, clamped to the edge on all three axes.
  static constexpr Config GetNearestConfig() { return Config{0xA8}; }
  // Linear minification and magnification, nearest mip, clamped to the edge.
  static constexpr Config GetLinearConfig() { return Config{0xAB}; }

  virtual void SetDebugName(std::string_view name) = 0;
};

class GPUTextureBuffer
{
public:
  enum class Format : u8
  {
    UInt16,
    MaxCount,
  };

  GPUTextureBuffer(Format format, u32 size_in_elements);
  virtual ~GPUTextureBuffer();

  static u32 GetElementSize(Format format);

  ALWAYS_INLINE Format GetFormat() const { return m_format; }
  ALWAYS_INLINE u32 GetSizeInElements() const { return m_size_in_elements; }
  ALWAYS_INLINE u32 GetSizeInBytes() const { return m_size_in_elements * GetElementSize(m_format); }
  // Element index where the last mapped range begins.
  ALWAYS_INLINE u32 GetCurrentPosition() const { return m_current_position; }

  virtual void* Map(u32 required_elements) = 0;
  virtual void Unmap(u32 used_elements) = 0;

  virtual void SetDebugName(std::string_view name) = 0;

protected:
  Format m_format;
  u32 m_size_in_elements;
  u32 m_current_position = 0;
};

// The one graphics device of the process. Every operation runs on the device thread.
class GPUDevice
{
public:
  // Capability flags, filled by the back end when it comes up.
  struct DeviceFeatures
  {
    bool dual_source_blend : 1;
    bool framebuffer_fetch : 1;
    bool per_sample_shading : 1;
    bool noperspective_interpolation : 1;
    bool texture_copy_to_self : 1;
    bool supports_texture_buffers : 1;
    bool texture_buffers_emulated_with_ssbo : 1;
    bool feedback_loops : 1;
    bool geometry_shaders : 1;
    bool partial_msaa_resolve : 1;
    bool memory_import : 1;
    bool explicit_present : 1;
    bool gpu_timing : 1;
    bool shader_cache : 1;
    bool pipeline_cache : 1;
    bool prefer_unused_textures : 1;
    bool raster_order_views : 1;
  };

  // Features the caller switches off, whatever the hardware offers.
  using FeatureMask = u32;
  static constexpr FeatureMask FEATURE_MASK_DUAL_SOURCE_BLEND = (1u << 0);
  static constexpr FeatureMask FEATURE_MASK_FEEDBACK_LOOPS = (1u << 1);
  static constexpr FeatureMask FEATURE_MASK_FRAMEBUFFER_FETCH = (1u << 2);
  static constexpr FeatureMask FEATURE_MASK_TEXTURE_BUFFERS = (1u << 3);
  static constexpr FeatureMask FEATURE_MASK_GEOMETRY_SHADERS = (1u << 4);
  static constexpr FeatureMask FEATURE_MASK_TEXTURE_COPY_TO_SELF = (1u << 5);
  static constexpr FeatureMask FEATURE_MASK_MEMORY_IMPORT = (1u << 6);
  static constexpr FeatureMask FEATURE_MASK_RASTER_ORDER_VIEWS = (1u << 7);

  enum class DrawBarrier : u32
  {
    None,
    // One barrier before the draw.
    One,
    // A barrier before every primitive of the draw.
    Full,
  };

  struct AdapterInfo
  {
    std::string name;
    std::vector<std::string> fullscreen_modes;
    u32 max_texture_size;
    u32 max_multisamples;
    bool supports_sample_shading;
  };
  using AdapterInfoList = std::vector<AdapterInfo>;

  struct Statistics
  {
    // Vertex, index, uniform and upload bytes pushed through the streaming buffers.
    u64 buffer_streamed;
    u32 num_draws;
    u32 num_barriers;
    u32 num_render_passes;
    u32 num_copies;
    u32 num_downloads;
    u32 num_uploads;
  };

  // Runs work on the thread that owns the device; with wait, returns only after it has run there.
  using DeviceThreadRunner = std::function<void(std::function<void()> work, bool wait)>;

  // Hands a texture back to the pool of the current device instead of destroying it.
  struct PooledTextureDeleter
  {
    void operator()(GPUTexture* const tex) const;
  };
  using AutoRecycleTexture = std::unique_ptr<GPUTexture, PooledTextureDeleter>;

  static constexpr u32 MAX_TEXTURE_SAMPLERS = 8;
  static constexpr u32 MAX_RENDER_TARGETS = 4;
  static constexpr u32 MAX_POOLED_TEXTURES = 125;
  static constexpr u32 MAX_POOLED_TARGETS = 50;
  // Trims (presented frames) an unused pooled texture survives.
  static constexpr u32 MAX_TEXTURE_POOL_AGE = 300;

  GPUDevice();
  virtual ~GPUDevice();

  // Vocabulary.
  static const char* RenderAPIToString(RenderAPI api);
  static const char* ShaderLanguageToString(GPUShaderLanguage language);
  // OpenGL and OpenGL ES are served by the same device.
  static bool IsSameRenderAPI(RenderAPI lhs, RenderAPI rhs);

  // The API the host prefers; reading it while unset settles on Vulkan, this platform's default.
  static RenderAPI GetPreferredAPI();
  static void SetPreferredAPI(RenderAPI api);
  // False while the API is this platform's default rather than the host's choice.
  static bool IsPreferredAPISet();

  // The device of the API's back end; none for an API without one.
  static std::unique_ptr<GPUDevice> CreateDeviceForAPI(RenderAPI api);

  // Adapters of one API; empty for an API that cannot list them.
  static AdapterInfoList GetAdapterListForAPI(RenderAPI api);
  // Software rasterisers: llvmpipe and SwiftShader.
  static bool IsSoftwareAdapter(std::string_view name);

  // "GPU"/"FullscreenMode" as width, height and refresh rate; false with zeros when unset or malformed.
  static bool GetRequestedExclusiveFullscreenMode(u32* width, u32* height, float* refresh_rate);
  static std::string GetFullscreenModeString(u32 width, u32 height, float refresh_rate);

  // The rectangle mirrored for a target whose first row is at the bottom.
  static GSVector4i FlipToLowerLeft(GSVector4i rect, s32 target_height);
  // Red in the lowest byte.
  static std::array<float, 4> RGBA8ToFloat(u32 rgba);

  static void ResetStatistics();

  // Device thread.
  static void SetDeviceThreadRunner(DeviceThreadRunner runner);
  static bool HasDeviceThread();
  static void RunOnDeviceThread(std::function<void()> work);
  static void QueueOnDeviceThread(std::function<void()> work);

  // Runs the callable on the device thread and returns after it ran, so that what it captured can be used at once.
  template<typename F>
  static void CallOnDeviceThread(F&& callable)
  {
    if (!HasDeviceThread())
      callable();
    else
      RunOnDeviceThread([&callable]() { callable(); });
  }

  // Device lifetime.
  bool Create(std::string_view adapter, std::string_view shader_cache_path, u32 shader_cache_version, bool debug_device,
              GPUVSyncMode vsync, bool allow_present_throttle, bool threaded_presentation,
              std::optional<bool> exclusive_fullscreen_control, FeatureMask disabled_features, Error* error);
  void Destroy();

  // Takes the render window from the host; back ends call it when they (re)create surfaces.
  bool AcquireWindow(bool recreate_window);

  // "vulkan_shaders", "opengl_pipelines_debug" and the like.
  std::string GetShaderCacheBaseName(std::string_view type) const;

  // Shaders: from the shader cache when it has them, else compiled by the back end and stored.
  std::unique_ptr<GPUShader> CreateShader(GPUShaderStage stage, GPUShaderLanguage language, std::string_view source,
                                          Error* error = nullptr, const char* entry_point = "main");
  bool CompileGLSLShaderToVulkanSpv(GPUShaderStage stage, GPUShaderLanguage source_language, std::string_view source,
                                    const char* entry_point, bool optimization, bool nonsemantic_debug_info,
                                    DynamicHeapArray<u8>* out_binary, Error* error);
  bool TranslateVulkanSpvToLanguage(std::span<const u8> spirv, GPUShaderStage stage, GPUShaderLanguage target_language,
                                    u32 target_version, std::string* output, Error* error);
  std::unique_ptr<GPUShader> TranspileAndCreateShaderFromSource(GPUShaderStage stage, GPUShaderLanguage source_language,
                                                                std::string_view source, const char* entry_point,
                                                                GPUShaderLanguage target_language, u32 target_version,
                                                                DynamicHeapArray<u8>* out_binary, Error* error);
  // Writes the source and the compiler's complaint to "bad_shader_{n}.txt" in the dumps folder.
  static void DumpBadShader(std::string_view code, std::string_view errors);
  static std::string GetShaderDumpPath(std::string_view name);

  // State shared by every back end.
  ALWAYS_INLINE const DeviceFeatures& GetFeatures() const { return m_features; }
  ALWAYS_INLINE u32 GetMaxTextureSize() const { return m_max_texture_size; }
  ALWAYS_INLINE u32 GetMaxMultisamples() const { return m_max_multisamples; }
  // The sample count to draw with for a requested one: at most the maximum, and one the device supports; a count it
  // lacks below the maximum becomes the next larger one it has.
  u32 GetSupportedMultisamples(u32 requested) const;
  ALWAYS_INLINE const WindowInfo& GetWindowInfo() const { return m_window_info; }
  ALWAYS_INLINE s32 GetWindowWidth() const { return static_cast<s32>(m_window_info.width); }
  ALWAYS_INLINE s32 GetWindowHeight() const { return static_cast<s32>(m_window_info.height); }
  ALWAYS_INLINE float GetWindowScale() const { return m_window_info.scale; }
  ALWAYS_INLINE GPUTexture::Format GetWindowFormat() const { return m_window_info.format; }
  ALWAYS_INLINE GPUVSyncMode GetVSyncMode() const { return m_vsync_mode; }
  ALWAYS_INLINE bool IsPresentThrottleAllowed() const { return m_allow_present_throttle; }
  ALWAYS_INLINE bool IsGPUTimingEnabled() const { return m_gpu_timing_enabled; }
  ALWAYS_INLINE bool IsDebugDevice() const { return m_debug_device; }
  ALWAYS_INLINE GPUSampler* GetNearestSampler() const { return m_nearest_sampler.get(); }
  ALWAYS_INLINE GPUSampler* GetLinearSampler() const { return m_linear_sampler.get(); }

  // True for the APIs whose images have their first row at the bottom.
  bool UsesLowerLeftOrigin() const;

  // Convenience forms of the drawing operations.
  void SetRenderTarget(GPUTexture* rt, GPUTexture* ds = nullptr,
                       GPUPipeline::RenderPassFlag flags = GPUPipeline::NoRenderPassFlags);
  void SetViewport(s32 x, s32 y, s32 width, s32 height);
  void SetScissor(s32 x, s32 y, s32 width, s32 height);
  void SetViewportAndScissor(s32 x, s32 y, s32 width, s32 height);
  void SetViewportAndScissor(const GSVector4i rect);
  void UploadVertexBuffer(const void* vertices, u32 vertex_size, u32 vertex_count, u32* base_vertex);
  void UploadIndexBuffer(const u16* indices, u32 index_count, u32* base_index);
  void UploadUniformBuffer(const void* data, u32 data_size);

  // Present pacing: true when this frame comes too soon after the last one shown.
  bool ShouldSkipPresentingFrame();
  // Sleeps until one refresh after the last frame shown.
  void ThrottlePresentation();

  // Draws one Dear ImGui frame into the bound target.
  void RenderImGui(const ImDrawData* draw_data);
  // Uploads the current font atlas and makes it the atlas's texture; false leaves the old one in use.
  bool UpdateImGuiFontTexture();

  // Texture pool.
  std::unique_ptr<GPUTexture> FetchTexture(u32 width, u32 height, u32 layers, u32 levels, u32 samples,
                                           GPUTexture::Type type, GPUTexture::Format format, const void* data = nullptr,
                                           u32 data_stride = 0);
  AutoRecycleTexture FetchAutoRecycleTexture(u32 width, u32 height, u32 layers, u32 levels, u32 samples,
                                             GPUTexture::Type type, GPUTexture::Format format,
                                             const void* data = nullptr, u32 data_stride = 0, bool dynamic = false);
  void RecycleTexture(std::unique_ptr<GPUTexture> texture);
  bool ResizeTexture(std::unique_ptr<GPUTexture>* tex, u32 new_width, u32 new_height, GPUTexture::Type type,
                     GPUTexture::Format format, bool preserve = true);
  void TrimTexturePool();
  void PurgeTexturePool();

  // The back end's operations, in slot order.
  virtual RenderAPI GetRenderAPI() const = 0;
  virtual bool HasSurface() const = 0;
  virtual void DestroySurface() = 0;
  virtual bool UpdateWindow() = 0;
  virtual bool SupportsExclusiveFullscreen() const;
  virtual void ResizeWindow(s32 new_window_width, s32 new_window_height, float new_window_scale) = 0;
  virtual std::string GetDriverInfo() const = 0;
  virtual void ExecuteAndWaitForGPUIdle() = 0;

  virtual std::unique_ptr<GPUTexture> CreateTexture(u32 width, u32 height, u32 layers, u32 levels, u32 samples,
                                                    GPUTexture::Type type, GPUTexture::Format format,
                                                    const void* data = nullptr, u32 data_stride = 0) = 0;
  virtual std::unique_ptr<GPUSampler> CreateSampler(const GPUSampler::Config& config) = 0;
  virtual std::unique_ptr<GPUTextureBuffer> CreateTextureBuffer(GPUTextureBuffer::Format format,
                                                                u32 size_in_elements) = 0;
  virtual std::unique_ptr<GPUDownloadTexture> CreateDownloadTexture(u32 width, u32 height,
                                                                    GPUTexture::Format format) = 0;
  virtual std::unique_ptr<GPUDownloadTexture> CreateDownloadTexture(u32 width, u32 height, GPUTexture::Format format,
                                                                    void* memory, size_t memory_size,
                                                                    u32 memory_stride) = 0;
  virtual void CopyTextureRegion(GPUTexture* dst, u32 dst_x, u32 dst_y, u32 dst_layer, u32 dst_level, GPUTexture* src,
                                 u32 src_x, u32 src_y, u32 src_layer, u32 src_level, u32 width, u32 height) = 0;
  virtual void ResolveTextureRegion(GPUTexture* dst, u32 dst_x, u32 dst_y, u32 dst_layer, u32 dst_level,
                                    GPUTexture* src, u32 src_x, u32 src_y, u32 width, u32 height) = 0;
  // Recorded on the texture; carried out when it is next bound.
  virtual void ClearRenderTarget(GPUTexture* t, u32 c);
  virtual void ClearDepth(GPUTexture* t, float d);
  virtual void InvalidateRenderTarget(GPUTexture* t);

  virtual std::unique_ptr<GPUPipeline> CreatePipeline(const GPUPipeline::GraphicsConfig& config,
                                                      Error* error = nullptr) = 0;

  virtual void PushDebugGroup(const char* name) = 0;
  virtual void PopDebugGroup() = 0;
  virtual void InsertDebugMessage(const char* msg) = 0;

  virtual void MapVertexBuffer(u32 vertex_size, u32 vertex_count, void** map_ptr, u32* map_space,
                               u32* map_base_vertex) = 0;
  virtual void UnmapVertexBuffer(u32 vertex_size, u32 vertex_count) = 0;
  virtual void MapIndexBuffer(u32 index_count, u16** map_ptr, u32* map_space, u32* map_base_index) = 0;
  virtual void UnmapIndexBuffer(u32 used_index_count) = 0;
  virtual void PushUniformBuffer(const void* data, u32 data_size) = 0;
  virtual void* MapUniformBuffer(u32 size) = 0;
  virtual void UnmapUniformBuffer(u32 size) = 0;

  virtual void SetRenderTargets(GPUTexture* const* rts, u32 num_rts, GPUTexture* ds,
                                GPUPipeline::RenderPassFlag flags = GPUPipeline::NoRenderPassFlags) = 0;
  virtual void SetPipeline(GPUPipeline* pipeline) = 0;
  virtual void SetTextureSampler(u32 slot, GPUTexture* texture, GPUSampler* sampler) = 0;
  virtual void SetTextureBuffer(u32 slot, GPUTextureBuffer* buffer) = 0;
  virtual void SetViewport(const GSVector4i rc) = 0;
  virtual void SetScissor(const GSVector4i rc) = 0;
  virtual void Draw(u32 vertex_count, u32 base_vertex) = 0;
  virtual void DrawIndexed(u32 index_count, u32 base_index, u32 base_vertex) = 0;
  virtual void DrawIndexedWithBarrier(u32 index_count, u32 base_index, u32 base_vertex, DrawBarrier type) = 0;

  // False when skipping or when there is no surface; true with the swap-chain image bound and cleared.
  virtual bool BeginPresent(bool skip_present, u32 clear_color = 0xFF000000u) = 0;
  virtual void EndPresent(bool explicit_present) = 0;
  virtual void SubmitPresent() = 0;
  virtual void SetVSyncMode(GPUVSyncMode mode, bool allow_present_throttle) = 0;

  // The device is about to be used from another thread / is now used from the calling one.
  virtual void ReleaseThread();
  virtual bool AcquireThread();

  virtual bool SupportsTextureFormat(GPUTexture::Format format) const = 0;

  virtual bool SetGPUTimingEnabled(bool enabled);
  // Milliseconds of GPU time since the last call.
  virtual float GetAndResetAccumulatedGPUTime();

  static Statistics s_stats;
  // Bytes of every live texture.
  static size_t s_total_vram_usage;

protected:
  // Brings the API up: features, limits and the surface.
  virtual bool CreateDevice(std::string_view adapter, bool threaded_presentation,
                            std::optional<bool> exclusive_fullscreen_control, FeatureMask disabled_features,
                            Error* error) = 0;
  virtual void DestroyDevice() = 0;

  virtual bool ReadPipelineCache(const std::string& path);
  virtual bool GetPipelineCacheData(DynamicHeapArray<u8>* data);

  virtual std::unique_ptr<GPUShader> CreateShaderFromBinary(GPUShaderStage stage, std::span<const u8> data,
                                                            Error* error) = 0;
  // Compiles; out_binary, when given, receives the bytes for the shader cache.
  virtual std::unique_ptr<GPUShader> CreateShaderFromSource(GPUShaderStage stage, GPUShaderLanguage language,
                                                            std::string_view source, const char* entry_point,
                                                            DynamicHeapArray<u8>* out_binary, Error* error) = 0;

  void OpenShaderCache(std::string_view base_path, u32 version);
  void CloseShaderCache();
  bool CreateResources(Error* error);
  void DestroyResources();

  DeviceFeatures m_features = {};
  u32 m_max_texture_size = 0;
  u32 m_max_multisamples = 0;
  // Bit n set when a sample count of n is supported; zero when every power of two up to the maximum is.
  u32 m_multisample_counts = 0;

  WindowInfo m_window_info;
  u64 m_last_frame_displayed_time = 0;

  GPUShaderCache m_shader_cache;

  std::unique_ptr<GPUSampler> m_nearest_sampler;
  std::unique_ptr<GPUSampler> m_linear_sampler;
  std::unique_ptr<GPUPipeline> m_imgui_pipeline;
  std::unique_ptr<GPUTexture> m_imgui_font_texture;

  GPUVSyncMode m_vsync_mode = GPUVSyncMode::Disabled;
  bool m_allow_present_throttle = false;
  bool m_gpu_timing_enabled = false;
  bool m_debug_device = false;

  struct TexturePoolKey
  {
    u16 width;
    u16 height;
    u8 layers;
    u8 levels;
    u8 samples;
    GPUTexture::Type type;
    GPUTexture::Format format;
    u8 pad;

    bool operator==(const TexturePoolKey& rhs) const;
  };
  static_assert(sizeof(TexturePoolKey) == 10);

  struct TexturePoolEntry
  {
    std::unique_ptr<GPUTexture> texture;
    u32 remove_count;
    TexturePoolKey key;
  };
  using TexturePool = std::deque<TexturePoolEntry>;

  static bool IsTexturePoolType(GPUTexture::Type type);

  TexturePool m_texture_pool;
  TexturePool m_target_pool;
  u32 m_texture_pool_counter = 0;

private:
  std::unique_ptr<GPUTexture> FetchTextureOnDeviceThread(u32 width, u32 height, u32 layers, u32 levels, u32 samples,
                                                         GPUTexture::Type type, GPUTexture::Format format,
                                                         const void* data, u32 data_stride);
};

extern std::unique_ptr<GPUDevice> g_gpu_device;
