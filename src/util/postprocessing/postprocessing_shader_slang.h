#pragma once

#include "util/postprocessing/postprocessing_shader.h"

#include <string>
#include <string_view>

class Error;

namespace PostProcessing
{

// A stage from a slang preset and its passes.
class SlangPresetShader final : public Shader
{
public:
  SlangPresetShader();
  ~SlangPresetShader() override;

  bool LoadFromFile(std::string name, const char* path, Error* error);

  bool IsValid() const override;
  bool WantsDepthBuffer() const override;
  bool ResizeOutput(GPUTexture::Format format, u32 width, u32 height) override;
  bool CompilePipeline(GPUTexture::Format format, u32 width, u32 height, ProgressCallback* progress) override;
  bool Apply(GPUTexture* input_color, GPUTexture* input_depth, GPUTexture* final_target, GSVector4i final_rect,
             s32 orig_width, s32 orig_height, s32 native_width, s32 native_height, u32 target_width,
             u32 target_height) override;
};

} // namespace PostProcessing
