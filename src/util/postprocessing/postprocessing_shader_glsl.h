#pragma once

#include "util/gpu_device/gpu_device.h"
#include "util/postprocessing/postprocessing_shader.h"

#include <memory>
#include <string>

class Error;
class GPUPipeline;
class GPUSampler;

namespace PostProcessing
{

// A stage from one GLSL fragment source with its option block in a comment.
class GLSLShader final : public Shader
{
public:
  // Common values before the options in the uniform block.
  static constexpr u32 COMMON_UNIFORMS_SIZE = 112;

  GLSLShader();
  GLSLShader(std::string name, std::string code);
  ~GLSLShader() override;

  ALWAYS_INLINE const std::string& GetCode() const { return m_code; }

  bool LoadFromFile(std::string name, const char* path, Error* error);
  bool LoadFromString(std::string name, std::string code, Error* error);

  bool IsValid() const override;
  bool WantsDepthBuffer() const override;
  bool ResizeOutput(GPUTexture::Format format, u32 width, u32 height) override;
  bool CompilePipeline(GPUTexture::Format format, u32 width, u32 height, ProgressCallback* progress) override;
  bool Apply(GPUTexture* input_color, GPUTexture* input_depth, GPUTexture* final_target, GSVector4i final_rect,
             s32 orig_width, s32 orig_height, s32 native_width, s32 native_height, u32 target_width,
             u32 target_height) override;

  u32 GetUniformsSize() const;
  void FillUniformBuffer(void* buffer, s32 x, s32 y, s32 w, s32 h, u32 window_width, u32 window_height, s32 orig_width,
                         s32 orig_height, s32 native_width, s32 native_height, float time) const;

  // The uniform block both generated shaders declare.
  std::string GenerateUniformBlock(RenderAPI api) const;
  std::string GenerateVertexShader(RenderAPI api, bool dual_source_blend, bool framebuffer_fetch) const;
  std::string GenerateFragmentShader(RenderAPI api, bool dual_source_blend, bool framebuffer_fetch) const;

  using Shader::LoadOptions;
  // Parses the option block of the code, appending to the options.
  void LoadOptions();

private:
  std::string m_code;
  std::unique_ptr<GPUPipeline> m_pipeline;
  std::unique_ptr<GPUSampler> m_sampler;
};

} // namespace PostProcessing
