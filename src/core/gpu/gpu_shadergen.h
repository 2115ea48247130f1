#pragma once

#include "util/gpu_device/shadergen.h"

#include <sstream>
#include <string>

// Sources of the display passes: the display itself and the deinterlacing and chroma-smoothing passes. Only the
// Vulkan and OpenGL shading languages are targets on this platform (there is no Metal).
class GPUShaderGen : public ShaderGen
{
public:
  GPUShaderGen(RenderAPI render_api, bool supports_dual_source_blend, bool supports_framebuffer_fetch);
  ~GPUShaderGen();

  std::string GenerateDisplayVertexShader();
  std::string GenerateDisplayFragmentShader(bool clamp_uv);
  std::string GenerateDisplaySharpBilinearFragmentShader();

  std::string GenerateInterleavedFieldExtractFragmentShader();
  std::string GenerateDeinterlaceWeaveFragmentShader();
  std::string GenerateDeinterlaceBlendFragmentShader();
  std::string GenerateFastMADReconstructFragmentShader();
  std::string GenerateChromaSmoothingFragmentShader();

  // The display passes' pushed constants and the ClampUV helper.
  void WriteDisplayUniformBuffer(std::stringstream& ss);
};
