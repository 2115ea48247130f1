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
  // What every shader of one compilation is made for: the device, the resolution scale and the settings.
  struct Config
  {
    RenderAPI render_api = RenderAPI::Vulkan;
    u32 resolution_scale = 1;
    u32 multisamples = 1;
    bool per_sample_shading = false;
    bool true_color = false;
    bool scaled_dithering = false;
    bool debanding = false;
    bool write_mask_as_depth = false;
    bool disable_color_perspective = false;
    bool supports_dual_source_blend = false;
    bool supports_framebuffer_fetch = false;

    // Batch shaders. The filter and UV limits of the plain texture modes, and of the sprite modes.
    GPUTextureFilter texture_filter = GPUTextureFilter::Nearest;
    GPUTextureFilter sprite_texture_filter = GPUTextureFilter::Nearest;
    bool uv_limits = false;
    bool sprite_uv_limits = false;
    // The plain modes only.
    bool force_round_texcoords = false;
    bool pgxp_depth = false;
    // Shader blending through rasterizer-ordered views, with the depth image beside the colour.
    bool use_rov = false;
    bool use_rov_depth = false;
    // Triangles may carry the console's interpolation of their colour and texture coordinates (native resolution
    // only).
    bool exact_interpolation = false;
    // Batches are drawn through a viewport of 8192 x 8192 pixels centred on VRAM's origin, so that no vertex the
    // console accepts lies outside it and the device never clips a triangle into new, rounded vertices.
    bool wide_viewport = false;
  };

  explicit GPU_HW_ShaderGen(const Config& config);
  ~GPU_HW_ShaderGen();

  ALWAYS_INLINE const Config& GetConfig() const { return m_config; }

  // MULTISAMPLING, the scale and sample constants and the RGBA8 <-> RGBA5551 conversions.
  void WriteCommonFunctions(std::stringstream& ss);
  void WriteBatchUniformBuffer(std::stringstream& ss);

  // The vertex shader reads only the key's texture mode.
  std::string GenerateBatchVertexShader(const GPUBatchKey& key);
  std::string GenerateBatchFragmentShader(const GPUBatchKey& key);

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
  ALWAYS_INLINE bool UsingMSAA() const { return (m_config.multisamples > 1); }
  ALWAYS_INLINE bool UsingPerSampleShading() const
  {
    return (m_config.multisamples > 1 && m_config.per_sample_shading);
  }

  // FilteredSampleFromVRAM for the filter: the reconstructed texel and its coverage; nothing for Nearest.
  void WriteBatchTextureFilter(std::stringstream& ss, GPUTextureFilter texture_filter);
  void WriteBilinearFilter(std::stringstream& ss, bool bin_alpha);
  void WriteJINC2Filter(std::stringstream& ss, bool bin_alpha);
  void WriteXBRFilter(std::stringstream& ss, bool bin_alpha);
  void WriteMMPXFilter(std::stringstream& ss);
  void WriteCubicFilter(std::stringstream& ss);
  // The wrap test of the rectangle passes: coordinates below the start must also lie below the end.
  void WriteWrapTest(std::stringstream& ss, const char* coords, const char* start, const char* end);

  Config m_config;
};
