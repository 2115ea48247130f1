#include "util/postprocessing/postprocessing_shader_slang.h"

#include "common/error.h"

// STAND-IN(postprocessing_shader_slang): every preset fails to load / the slang preset stage replaces it.

PostProcessing::SlangPresetShader::SlangPresetShader() = default;

PostProcessing::SlangPresetShader::~SlangPresetShader() = default;

bool PostProcessing::SlangPresetShader::LoadFromFile(std::string name, const char* path, Error* error)
{
  Error::SetStringView(error, "Slang presets are not supported yet.");
  return false;
}

bool PostProcessing::SlangPresetShader::IsValid() const
{
  return false;
}

bool PostProcessing::SlangPresetShader::WantsDepthBuffer() const
{
  return false;
}

bool PostProcessing::SlangPresetShader::ResizeOutput(GPUTexture::Format format, u32 width, u32 height)
{
  return false;
}

bool PostProcessing::SlangPresetShader::CompilePipeline(GPUTexture::Format format, u32 width, u32 height,
                                                        ProgressCallback* progress)
{
  return false;
}

bool PostProcessing::SlangPresetShader::Apply(GPUTexture* input_color, GPUTexture* input_depth,
                                              GPUTexture* final_target, GSVector4i final_rect, s32 orig_width,
                                              s32 orig_height, s32 native_width, s32 native_height, u32 target_width,
                                              u32 target_height)
{
  return false;
}
