#pragma once

#include "common/timer.h"

#include "util/gpu_device/gpu_device.h"
#include "util/postprocessing/postprocessing_shader.h"

#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

class Error;
class GPUPipeline;
class GPUSampler;

namespace reshadefx
{
struct module;
struct uniform_info;
} // namespace reshadefx

namespace PostProcessing
{

// A stage from a ReShade FX effect.
class ReShadeFXShader final : public Shader
{
public:
  // What the stage writes into a uniform by itself every frame; None makes the uniform a user option.
  enum class SourceOptionType : u32
  {
    None,
    Zero,
    HasDepth,
    Timer,
    FrameTime,
    FrameCount,
    FrameCountF,
    PingPong,
    MousePoint,
    Random,
    RandomF,
    BufferWidth,
    BufferHeight,
    BufferWidthF,
    BufferHeightF,
    InternalWidth,
    InternalHeight,
    InternalWidthF,
    InternalHeightF,
    NativeWidth,
    NativeHeight,
    NativeWidthF,
    NativeHeightF,
    UpscaleMultiplier,
    ViewportX,
    ViewportY,
    ViewportWidth,
    ViewportHeight,
    ViewportOffset,
    ViewportSize,
    InternalPixelSize,
    InternalNormPixelSize,
    NativePixelSize,
    NativeNormPixelSize,
    BufferToViewportRatio,
  };

  struct SourceOption
  {
    SourceOptionType source = SourceOptionType::None;
    u32 offset = 0;
    ShaderOption::Value min = {};
    ShaderOption::Value max = {};
    ShaderOption::Value smoothing = {};
    std::array<ShaderOption::Value, 2> step = {};
    ShaderOption::ValueVector value = {};
  };

  struct Texture
  {
    std::unique_ptr<GPUTexture> texture;
    std::string reshade_name;
    GPUTexture::Format format = GPUTexture::Format::Unknown;
    float rt_scale = 0.0f;
  };

  struct Sampler
  {
    u32 slot = 0;
    s32 texture_id = 0;
    std::string reshade_name;
    GPUSampler* sampler = nullptr;
  };

  struct Pass
  {
    std::unique_ptr<GPUPipeline> pipeline;
    std::vector<s32> render_targets;
    std::vector<Sampler> samplers;
    u32 num_vertices = 0;
    std::string name;
    // For a pass that draws the back buffer (the last pass draws it into the output): the texture that held it
    // before, copied in first when blending or a partial write mask lets the earlier picture show through.
    s32 backbuffer_source = INPUT_COLOR_TEXTURE;
    bool keeps_backbuffer = false;
  };

  // Ids of the textures that are not in the stage's list.
  static constexpr s32 INPUT_COLOR_TEXTURE = -1;
  static constexpr s32 INPUT_DEPTH_TEXTURE = -2;
  static constexpr s32 OUTPUT_COLOR_TEXTURE = -3;

  ReShadeFXShader();
  ~ReShadeFXShader() override;

  bool LoadFromFile(std::string name, std::string filename, bool only_config, Error* error);
  bool LoadFromString(std::string name, std::string filename, std::string code, bool only_config, Error* error);

  ALWAYS_INLINE const std::vector<SourceOption>& GetSourceOptions() const { return m_source_options; }
  ALWAYS_INLINE u32 GetUniformsSize() const { return m_uniforms_size; }

  bool IsValid() const override;
  bool WantsDepthBuffer() const override;
  bool ResizeOutput(GPUTexture::Format format, u32 width, u32 height) override;
  bool CompilePipeline(GPUTexture::Format format, u32 width, u32 height, ProgressCallback* progress) override;
  bool Apply(GPUTexture* input_color, GPUTexture* input_depth, GPUTexture* final_target, GSVector4i final_rect,
             s32 orig_width, s32 orig_height, s32 native_width, s32 native_height, u32 target_width,
             u32 target_height) override;

private:
  bool CreateModule(s32 buffer_width, s32 buffer_height, reshadefx::module* mod, std::string code, Error* error);
  bool CreateOptions(const reshadefx::module& mod, Error* error);
  bool GetSourceOption(const reshadefx::uniform_info& ui, SourceOptionType* si, Error* error);
  bool CreatePasses(GPUTexture::Format backbuffer_format, const reshadefx::module& mod, Error* error);
  GPUTexture* GetTextureByID(s32 id, GPUTexture* input_color, GPUTexture* input_depth, GPUTexture* final_target) const;
  std::string GetTextureNameForID(s32 id) const;
  void DestroyTextures();

  std::string m_filename;
  std::vector<Pass> m_passes;
  // Draws the picture into the output before a last pass that blends over it; only such effects have one.
  std::unique_ptr<GPUPipeline> m_copy_pipeline;
  std::vector<Texture> m_textures;
  std::vector<SourceOption> m_source_options;
  u32 m_uniforms_size = 0;
  bool m_valid = false;
  bool m_wants_depth_buffer = false;
  Common::Timer m_frame_timer;
  u32 m_frame_count = 0;
  std::mt19937 m_random{0x1337};
};

} // namespace PostProcessing
