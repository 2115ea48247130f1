#pragma once

#include "util/gpu_device/shadergen.h"

#include "core/gpu/gpu_types.h"
#include "core/types.h"

#include <sstream>
#include <string>

// Sources of every shader the hardware renderer draws with: the batch shaders, which reproduce the console's pixel
// pipeline at any resolution scale, and the VRAM fill, copy, write, read, extract and update-depth passes and the
// wireframe overlay. Every switch is written as "#define NAME 0" or "#define NAME 1".
class GPU_HW_ShaderGen : public ShaderGen
{
public:
  GPU_HW_ShaderGen(RenderAPI render_api, u32 resolution_scale, u32 multisamples, bool per_sample_shading,
                   bool true_color, bool scaled_dithering, bool write_mask_as_depth, bool disable_color_perspective,
                   bool supports_dual_source_blend, bool supports_framebuffer_fetch, bool debanding);
  ~GPU_HW_ShaderGen();

  // MULTISAMPLING, the scale and sample constants and the RGBA8 <-> RGBA5551 conversions.
  void WriteCommonFunctions(std::stringstream& ss);
  void WriteBatchUniformBuffer(std::stringstream& ss);

  // exact_interpolation: triangles may carry the console's interpolation of their colour and texture coordinates
  // (native resolution only).
  std::string GenerateBatchVertexShader(bool textured, bool palette, bool uv_limits, bool force_round_texcoords,
                                        bool pgxp_depth, bool exact_interpolation = false);
  std::string GenerateBatchFragmentShader(GPUBatchRenderMode render_mode, GPUTransparencyMode transparency,
                                          GPUBatchTextureMode texture_mode, GPUTextureFilter texture_filtering,
                                          bool uv_limits, bool force_round_texcoords, bool dithering, bool interlacing,
                                          bool check_mask, bool use_rov, bool use_rov_depth, bool rov_depth_test,
                                          bool exact_interpolation = false);

  std::string GenerateVRAMFillFragmentShader(bool wrapped, bool interlaced);
  // check_mask_by_fetch: the destination's mask bit is read back from the target (no mask depth buffer); such a
  // pass takes its values from a uniform buffer, and a write takes its pixels from a texture.
  std::string GenerateVRAMCopyFragmentShader(bool check_mask_by_fetch = false);
  std::string GenerateVRAMWriteFragmentShader(bool use_buffer, bool use_storage_buffer,
                                              bool check_mask_by_fetch = false);
  std::string GenerateVRAMReadFragmentShader();
  std::string GenerateVRAMExtractFragmentShader(bool color_24bit, bool depth_buffer);
  std::string GenerateVRAMUpdateDepthFragmentShader();
  std::string GenerateWireframeGeometryShader();
  std::string GenerateWireframeFragmentShader();

  // Downsampling of the display picture.
  void WriteAdaptiveDownsampleUniformBuffer(std::stringstream& ss);
  std::string GenerateAdaptiveDownsampleVertexShader();
  std::string GenerateAdaptiveDownsampleMipFragmentShader(bool first_pass);
  std::string GenerateAdaptiveDownsampleBlurFragmentShader();
  std::string GenerateAdaptiveDownsampleCompositeFragmentShader();
  std::string GenerateBoxSampleDownsampleFragmentShader(u32 factor);

private:
  ALWAYS_INLINE bool UsingMSAA() const { return (m_multisamples > 1); }
  ALWAYS_INLINE bool UsingPerSampleShading() const { return (m_multisamples > 1 && m_per_sample_shading); }

  // FilteredSampleFromVRAM for the filter: the reconstructed texel and its coverage; nothing for Nearest.
  void WriteBatchTextureFilter(std::stringstream& ss, GPUTextureFilter texture_filter);
  void WriteBilinearFilter(std::stringstream& ss, bool bin_alpha);
  void WriteJINC2Filter(std::stringstream& ss, bool bin_alpha);
  void WriteXBRFilter(std::stringstream& ss, bool bin_alpha);
  void WriteMMPXFilter(std::stringstream& ss);
  void WriteCubicFilter(std::stringstream& ss);
  // The wrap test of the rectangle passes: coordinates below the start must also lie below the end.
  void WriteWrapTest(std::stringstream& ss, const char* coords, const char* start, const char* end);

  u32 m_resolution_scale;
  u32 m_multisamples;
  bool m_per_sample_shading;
  bool m_true_color;
  bool m_scaled_dithering;
  bool m_write_mask_as_depth;
  bool m_disable_color_perspective;
  bool m_debanding;
};
