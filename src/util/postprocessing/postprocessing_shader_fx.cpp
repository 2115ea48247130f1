#include "util/postprocessing/postprocessing_shader_fx.h"

#include "common/error.h"

// STAND-IN(postprocessing_shader_fx): every effect fails to load / the ReShade FX stage over the effect compiler
// replaces it.

PostProcessing::ReShadeFXShader::ReShadeFXShader() = default;

PostProcessing::ReShadeFXShader::~ReShadeFXShader() = default;

bool PostProcessing::ReShadeFXShader::LoadFromFile(std::string name, std::string filename, bool only_config,
                                                   Error* error)
{
  Error::SetStringView(error, "ReShade FX shaders are not supported yet.");
  return false;
}

bool PostProcessing::ReShadeFXShader::LoadFromString(std::string name, std::string filename, std::string code,
                                                     bool only_config, Error* error)
{
  Error::SetStringView(error, "ReShade FX shaders are not supported yet.");
  return false;
}

bool PostProcessing::ReShadeFXShader::IsValid() const
{
  return false;
}

bool PostProcessing::ReShadeFXShader::WantsDepthBuffer() const
{
  return false;
}

bool PostProcessing::ReShadeFXShader::ResizeOutput(GPUTexture::Format format, u32 width, u32 height)
{
  return false;
}

bool PostProcessing::ReShadeFXShader::CompilePipeline(GPUTexture::Format format, u32 width, u32 height,
                                                      ProgressCallback* progress)
{
  return false;
}

bool PostProcessing::ReShadeFXShader::Apply(GPUTexture* input_color, GPUTexture* input_depth, GPUTexture* final_target,
                                            GSVector4i final_rect, s32 orig_width, s32 orig_height, s32 native_width,
                                            s32 native_height, u32 target_width, u32 target_height)
{
  return false;
}
