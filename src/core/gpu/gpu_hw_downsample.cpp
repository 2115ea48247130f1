// Downsampling of the upscaled display picture: box averages of fixed blocks, or the adaptive pass that keeps
// detail where neighbouring pixels differ and smooths where they are alike.

#include "common/error.h"
#include "common/log.h"

#include "util/gpu_device/gpu_device.h"

#include "core/gpu/gpu_hw.h"
#include "core/gpu/gpu_hw_shadergen.h"

#include <algorithm>

// Reduces or smooths the upscaled display picture on the GPU. CompileDownsamplePipelines feeds the
// generators' shader text to the device and keeps the resulting pipelines and samplers, so it has
// to succeed before DownsampleFramebuffer runs. DownsampleFramebuffer takes the display texture
// and view from m_gpu and hands them to the adaptive or the box pass, which draws into
// m_downsample_texture and makes that the new display texture. Both passes depend on
// m_downsample_scale_or_levels, a block size for the box filter but a mip level count for the
// adaptive one. If a pass can't get its textures, the display texture stays as it was.
LOG_CHANNEL(GPU_HW);

namespace
{

// The shaders find these values by offset (0, 8, 16 and 24), so the order must match the list in
// WriteAdaptiveDownsampleUniformBuffer. The two uv pairs fill the first 16 bytes, so no pair
// crosses a 16-byte boundary and no padding is needed.
struct AdaptiveDownsampleUBOData
{
  float uv_min[2];
  float uv_max[2];
  // Texel size, but not of the same texture in each pass: the level being written in the mip
  // passes, m_downsample_texture in the blur.
  float rcp_resolution[2];
  // Mip level the mip passes read from, one above the level they produce. The blur reads level 0
  // explicitly and ignores this.
  float lod;
};
static_assert(sizeof(AdaptiveDownsampleUBOData) == 28);

// base_coords is the view's top left corner in source texels. The shader declares nothing else;
// pad brings the block up to 16 bytes.
struct BoxDownsampleUBOData
{
  u32 base_coords[2];
  u32 pad[2];
};
static_assert(sizeof(BoxDownsampleUBOData) == 16);

} // namespace

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Shaders
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

void GPU_HW_ShaderGen::WriteAdaptiveDownsampleUniformBuffer(std::stringstream& ss)
{
  DeclareUniformBuffer(ss, {"float2 u_uv_min", "float2 u_uv_max", "float2 u_rcp_resolution", "float u_lod"}, true);
}

// Makes one oversized triangle from the vertex number alone, without a vertex buffer. Vertices 0
// to 2 get t = (0,0), (2,0) and (0,2), so before the flip they sit at (-1,1), (3,1) and (-1,-3).
// Inside the viewport t runs from 0 to 1, which makes v_tex0 run from u_uv_min to u_uv_max over
// exactly the drawn rectangle.
std::string GPU_HW_ShaderGen::GenerateAdaptiveDownsampleVertexShader()
{
  std::stringstream ss;
  WriteHeader(ss);
  WriteAdaptiveDownsampleUniformBuffer(ss);
  DeclareVertexEntryPoint(ss, {}, 0, 1, {}, true);
  ss << R"(
{
  float2 t = float2(float((v_id << 1) & 2u), float(v_id & 2u));
  v_pos = float4(t * float2(2.0f, -2.0f) + float2(-1.0f, 1.0f), 0.0f, 1.0f);
  #if API_OPENGL || API_OPENGL_ES || API_VULKAN
    v_pos.y = -v_pos.y;
  #endif
  v_tex0 = u_uv_min + (u_uv_max - u_uv_min) * t;
}
)";
  return ss.str();
}

std::string GPU_HW_ShaderGen::GenerateAdaptiveDownsampleMipFragmentShader(bool first_pass)
{
  std::stringstream ss;
  WriteHeader(ss);
  // Level 0 is a plain copy of the picture, so its alpha is not a likeness value and the first
  // pass must not multiply by it. Later passes do, so one uneven block low down also lowers the
  // value of the larger blocks above it.
  DefineMacro(ss, "FIRST_PASS", first_pass);
  WriteCommonFunctions(ss);
  WriteAdaptiveDownsampleUniformBuffer(ss);
  DeclareTexture(ss, "samp0", 0);
  DeclareFragmentEntryPoint(ss, 0, 1, {}, false, 1);
  // An output pixel's centre falls on the corner shared by its four source texels. A quarter of an
  // output texel is half a source texel, so the shift lands on the centre of the top left one and
  // the integer offsets reach the other three. In the alpha, s = 0 gives 1 and s = 0.001 gives 1 -
  // log2(2) = 0, which is four pixels each about 0.009 off the mean in every channel. Larger
  // differences go negative and the RGBA8 target stores them as 0.
  ss << R"(
{
  // The 2x2 block's mean colour, and how alike its pixels are: 1 for a flat block, falling fast with variance.
  float2 uv = v_tex0 - (u_rcp_resolution * 0.25);
  float4 c00 = SAMPLE_TEXTURE_LEVEL_OFFSET(samp0, uv, u_lod, int2(0, 0));
  float4 c01 = SAMPLE_TEXTURE_LEVEL_OFFSET(samp0, uv, u_lod, int2(0, 1));
  float4 c10 = SAMPLE_TEXTURE_LEVEL_OFFSET(samp0, uv, u_lod, int2(1, 0));
  float4 c11 = SAMPLE_TEXTURE_LEVEL_OFFSET(samp0, uv, u_lod, int2(1, 1));
  float3 avg = (c00.rgb + c01.rgb + c10.rgb + c11.rgb) * 0.25;
  float3 d00 = c00.rgb - avg;
  float3 d01 = c01.rgb - avg;
  float3 d10 = c10.rgb - avg;
  float3 d11 = c11.rgb - avg;
  float s = dot(d00, d00) + dot(d01, d01) + dot(d10, d10) + dot(d11, d11);
  float4 result = float4(avg, 1.0 - log2(1000.0 * s + 1.0));
#if !FIRST_PASS
  // The level below carries its own bias.
  result.a *= (c00.a + c01.a + c10.a + c11.a) * 0.25;
#endif
  o_col0 = result;
}
)";
  return ss.str();
}

std::string GPU_HW_ShaderGen::GenerateAdaptiveDownsampleBlurFragmentShader()
{
  std::stringstream ss;
  WriteHeader(ss);
  WriteCommonFunctions(ss);
  WriteAdaptiveDownsampleUniformBuffer(ss);
  DeclareTexture(ss, "samp0", 0);
  ss << R"(
float BlurTap(float2 coords, float2 offset)
{
  return SAMPLE_TEXTURE_LEVEL(samp0, clamp(coords + offset * u_rcp_resolution, u_uv_min, u_uv_max), 0.0).a;
}
)";
  DeclareFragmentEntryPoint(ss, 0, 1, {}, false, 1);
  // A 3x3 kernel over the alpha channel. The weights add up to 1 (0.25 + 4 * 0.125 + 4 * 0.0625),
  // so an even area keeps its value and the result stays between 0 and 1.
  ss << R"(
{
  float b = BlurTap(v_tex0, float2(0.0, 0.0)) * 0.25;
  b += (BlurTap(v_tex0, float2(-1.0, 0.0)) + BlurTap(v_tex0, float2(1.0, 0.0)) + BlurTap(v_tex0, float2(0.0, -1.0)) +
        BlurTap(v_tex0, float2(0.0, 1.0))) * 0.125;
  b += (BlurTap(v_tex0, float2(-1.0, -1.0)) + BlurTap(v_tex0, float2(1.0, -1.0)) +
        BlurTap(v_tex0, float2(-1.0, 1.0)) + BlurTap(v_tex0, float2(1.0, 1.0))) * 0.0625;
  o_col0 = float4(b, b, b, b);
}
)";
  return ss.str();
}

std::string GPU_HW_ShaderGen::GenerateAdaptiveDownsampleCompositeFragmentShader()
{
  std::stringstream ss;
  WriteHeader(ss);
  WriteCommonFunctions(ss);
  DeclareTexture(ss, "samp0", 0);
  DeclareTexture(ss, "samp1", 1);
  DeclareFragmentEntryPoint(ss, 0, 1, {}, false, 1);
  // The mip is fractional and relies on a sampler that blends between levels. At scale 4 a bias of
  // 0.5 gives mip 1.5, halfway between levels 1 and 2; a bias of 1 gives 3, which sampling limits
  // to the last level, 2. Alpha is set to 1 because in the levels it holds the likeness, not the
  // picture's own alpha.
  ss << R"(
{
  // Alike neighbourhoods take the smooth levels, detailed ones stay at full resolution.
  float bias = SAMPLE_TEXTURE(samp1, v_tex0).r;
  float mip = float(RESOLUTION_SCALE - 1u) * bias;
  o_col0 = float4(SAMPLE_TEXTURE_LEVEL(samp0, v_tex0, mip).rgb, 1.0);
}
)";
  return ss.str();
}

std::string GPU_HW_ShaderGen::GenerateBoxSampleDownsampleFragmentShader(u32 factor)
{
  std::stringstream ss;
  WriteHeader(ss);
  WriteCommonFunctions(ss);
  DeclareUniformBuffer(ss, {"uint2 u_base_coords"}, true);
  DeclareTexture(ss, "samp0", 0);
  ss << "#define FACTOR " << factor << "\n";
  DeclareFragmentEntryPoint(ss, 0, 1, {}, true, 1);
  // v_pos.xy is a pixel centre, and the conversion to uint drops the half. With a factor of 2 and
  // a base of 10, output column 3 arrives as 3.5, becomes 3 and reads source columns 16 and 17.
  // The texels are loaded by index, so no filtering mixes in neighbours from outside the block.
  ss << R"(
{
  uint2 base = u_base_coords + uint2(v_pos.xy) * uint2(FACTOR, FACTOR);
  float3 color = float3(0.0, 0.0, 0.0);
  for (uint y = 0u; y < uint(FACTOR); y++)
  {
    for (uint x = 0u; x < uint(FACTOR); x++)
      color += LOAD_TEXTURE(samp0, int2(base + uint2(x, y)), 0).rgb;
  }
  color /= float(FACTOR * FACTOR);
  o_col0 = float4(color, 1.0);
}
)";
  return ss.str();
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Pipelines
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

bool GPU_HW_Backend::CompileDownsamplePipelines(GPU_HW_ShaderGen& shadergen, Error* error)
{
  // With downsampling off no pipelines are made, and the passes must not be called.
  if (m_downsample_mode == GPUDownsampleMode::Disabled)
    return true;

  // The box factor is part of its shader.
  UpdateDownsamplingLevels();
  const GPUShaderLanguage language = shadergen.GetLanguage();
  // One config is reused for all the pipelines below, so a change to its format or layout lasts
  // until it is set again. It holds raw shader pointers, which is why the shader objects have to
  // stay alive until the last CreatePipeline call that uses them.
  GPUPipeline::GraphicsConfig plconfig = {};
  plconfig.layout = GPUPipeline::Layout::SingleTextureAndPushConstants;
  plconfig.primitive = GPUPipeline::Topology::Triangles;
  plconfig.rasterization = GPUPipeline::RasterizationState::GetNoCullState();
  plconfig.depth = GPUPipeline::DepthState::GetNoTestsState();
  plconfig.blend = GPUPipeline::BlendState::GetNoBlendingState();
  plconfig.samples = 1;
  plconfig.per_sample_shading = false;
  plconfig.render_pass_flags = GPUPipeline::NoRenderPassFlags;
  plconfig.SetTargetFormats(GPUTexture::Format::RGBA8);

  // The box filter uses the same pipeline slot as the first adaptive pass. What
  // downsample_first_pass contains therefore depends on the mode it was compiled for, and a change
  // of mode needs a recompile.
  if (m_downsample_mode == GPUDownsampleMode::Box)
  {
    std::unique_ptr<GPUShader> vs = g_gpu_device->CreateShader(GPUShaderStage::Vertex, language,
                                                               shadergen.GenerateScreenQuadVertexShader(0.0f), error);
    std::unique_ptr<GPUShader> fs = g_gpu_device->CreateShader(
        GPUShaderStage::Fragment, language,
        shadergen.GenerateBoxSampleDownsampleFragmentShader(std::max<u32>(m_downsample_scale_or_levels, 1u)), error);
    if (!vs || !fs)
      return false;
    plconfig.vertex_shader = vs.get();
    plconfig.fragment_shader = fs.get();
    m_pipelines.downsample_first_pass = g_gpu_device->CreatePipeline(plconfig, error);
    return (m_pipelines.downsample_first_pass != nullptr);
  }

  std::unique_ptr<GPUShader> vs = g_gpu_device->CreateShader(GPUShaderStage::Vertex, language,
                                                             shadergen.GenerateAdaptiveDownsampleVertexShader(), error);
  std::unique_ptr<GPUShader> first_fs = g_gpu_device->CreateShader(
      GPUShaderStage::Fragment, language, shadergen.GenerateAdaptiveDownsampleMipFragmentShader(true), error);
  std::unique_ptr<GPUShader> mid_fs = g_gpu_device->CreateShader(
      GPUShaderStage::Fragment, language, shadergen.GenerateAdaptiveDownsampleMipFragmentShader(false), error);
  std::unique_ptr<GPUShader> blur_fs = g_gpu_device->CreateShader(
      GPUShaderStage::Fragment, language, shadergen.GenerateAdaptiveDownsampleBlurFragmentShader(), error);
  std::unique_ptr<GPUShader> composite_fs = g_gpu_device->CreateShader(
      GPUShaderStage::Fragment, language, shadergen.GenerateAdaptiveDownsampleCompositeFragmentShader(), error);
  if (!vs || !first_fs || !mid_fs || !blur_fs || !composite_fs)
    return false;

  plconfig.vertex_shader = vs.get();
  plconfig.fragment_shader = first_fs.get();
  if (!(m_pipelines.downsample_first_pass = g_gpu_device->CreatePipeline(plconfig, error)))
    return false;
  plconfig.fragment_shader = mid_fs.get();
  if (!(m_pipelines.downsample_mid_pass = g_gpu_device->CreatePipeline(plconfig, error)))
    return false;
  plconfig.fragment_shader = blur_fs.get();
  // The blurred weight is a single channel, matching the R8 weight texture. The composite writes
  // colour again, so the format has to be switched back for it.
  plconfig.SetTargetFormats(GPUTexture::Format::R8);
  if (!(m_pipelines.downsample_blur_pass = g_gpu_device->CreatePipeline(plconfig, error)))
    return false;
  plconfig.fragment_shader = composite_fs.get();
  plconfig.SetTargetFormats(GPUTexture::Format::RGBA8);
  // The composite reads two textures, the levels and the weights, which the single-texture layout
  // has no room for.
  plconfig.layout = GPUPipeline::Layout::MultiTextureAndPushConstants;
  if (!(m_pipelines.downsample_composite_pass = g_gpu_device->CreatePipeline(plconfig, error)))
    return false;

  GPUSampler::Config config = GPUSampler::GetLinearConfig();
  config.SetMinLOD(0);
  // The mip passes and the composite ask for explicit levels above 0; a maximum of 0 would hold
  // them all at the full-size picture.
  config.SetMaxLOD(15);
  if (!(m_pipelines.downsample_lod_sampler = g_gpu_device->CreateSampler(config)))
  {
    Error::SetStringView(error, "Failed to create the downsample sampler.");
    return false;
  }
  // Set after the first sampler is created, so it affects the composite's sampler alone, where
  // fractional mips must blend two levels.
  config.SetMipFilter(GPUSampler::Filter::Linear);
  if (!(m_pipelines.downsample_composite_sampler = g_gpu_device->CreateSampler(config)))
  {
    Error::SetStringView(error, "Failed to create the downsample sampler.");
    return false;
  }

  return true;
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Passes
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

bool GPU_HW_Backend::EnsureDownsampleTexture(u32 width, u32 height)
{
  if (m_downsample_texture && m_downsample_texture->GetWidth() == width && m_downsample_texture->GetHeight() == height)
    return true;

  // The old texture is given up before the new one is fetched, so after a failure
  // m_downsample_texture is null rather than a texture of the wrong size.
  g_gpu_device->RecycleTexture(std::move(m_downsample_texture));
  m_downsample_texture =
      g_gpu_device->FetchTexture(width, height, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  return (m_downsample_texture != nullptr);
}

void GPU_HW_Backend::DownsampleFramebuffer()
{
  GPU* gpu = m_gpu;
  GPUTexture* source = gpu->display_texture;
  if (!source || gpu->display_view.width <= 0 || gpu->display_view.height <= 0)
    return;

  const u32 left = static_cast<u32>(gpu->display_view.x);
  const u32 top = static_cast<u32>(gpu->display_view.y);
  const u32 width = static_cast<u32>(gpu->display_view.width);
  const u32 height = static_cast<u32>(gpu->display_view.height);
  // Any mode but Adaptive ends in the box filter, Disabled included, so the caller has to check
  // that downsampling is on.
  if (m_downsample_mode == GPUDownsampleMode::Adaptive)
    DownsampleFramebufferAdaptive(source, left, top, width, height);
  else
    DownsampleFramebufferBoxFilter(source, left, top, width, height);
}

void GPU_HW_Backend::DownsampleFramebufferAdaptive(GPUTexture* source, u32 left, u32 top, u32 width, u32 height)
{
  // At least 1, so that the shifts by levels - 1 below can't wrap around.
  const u32 levels = std::max<u32>(m_downsample_scale_or_levels, 1u);
  GPUDevice::AutoRecycleTexture level_texture;
  GPUDevice::AutoRecycleTexture weight_texture;
  if (EnsureDownsampleTexture(width, height))
  {
    level_texture = g_gpu_device->FetchAutoRecycleTexture(width, height, 1, levels, 1, GPUTexture::Type::Texture,
                                                          GPUTexture::Format::RGBA8);
    // As large as the last mip level: a 2560 wide picture with 3 levels gets 640 wide weights.
    weight_texture =
        g_gpu_device->FetchAutoRecycleTexture(std::max(width >> (levels - 1), 1u), std::max(height >> (levels - 1), 1u),
                                              1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::R8);
  }
  // If EnsureDownsampleTexture failed, the other two were never fetched and are still empty, so
  // this one test covers all three.
  if (!m_downsample_texture || !level_texture || !weight_texture)
  {
    ERROR_LOG("Failed to create {}x{} RTs for adaptive downsampling", width, height);
    return;
  }

  source->MakeReadyForSampling();
  // Copies just the view into level 0, so from here on texture coordinates 0 to 1 span the visible
  // picture and nothing around it.
  g_gpu_device->CopyTextureRegion(level_texture.get(), 0, 0, 0, 0, source, left, top, 0, 0, width, height);
  g_gpu_device->SetTextureSampler(0, level_texture.get(), m_pipelines.downsample_lod_sampler.get());

  AdaptiveDownsampleUBOData uniforms = {};
  // Each step renders level i from level i - 1 into the corner of m_downsample_texture and copies
  // it back, so a draw never reads the texture it writes. For i = 2 and a width of 2560 it reads
  // the 1280 wide level 1 and draws 640 pixels.
  for (u32 i = 1; i < levels; i++)
  {
    const u32 level_width = std::max(width >> i, 1u);
    const u32 level_height = std::max(height >> i, 1u);
    const float rcp_width = 1.0f / static_cast<float>(std::max(level_texture->GetWidth() >> i, 1u));
    const float rcp_height = 1.0f / static_cast<float>(std::max(level_texture->GetHeight() >> i, 1u));
    uniforms = {{0.0f, 0.0f},
                {static_cast<float>(level_width) * rcp_width, static_cast<float>(level_height) * rcp_height},
                {rcp_width, rcp_height},
                static_cast<float>(i - 1)};

    g_gpu_device->InvalidateRenderTarget(m_downsample_texture.get());
    g_gpu_device->SetRenderTarget(m_downsample_texture.get());
    g_gpu_device->SetViewportAndScissor(
        GSVector4i(0, 0, static_cast<s32>(level_width), static_cast<s32>(level_height)));
    g_gpu_device->SetPipeline((i == 1) ? m_pipelines.downsample_first_pass.get()
                                       : m_pipelines.downsample_mid_pass.get());
    g_gpu_device->PushUniformBuffer(&uniforms, sizeof(uniforms));
    g_gpu_device->Draw(3, 0);
    g_gpu_device->CopyTextureRegion(level_texture.get(), 0, 0, 0, i, m_downsample_texture.get(), 0, 0, 0, 0,
                                    level_width, level_height);
  }

  // The weights: the last level's bias, blurred.
  {
    const u32 blur_width = std::max(level_texture->GetWidth() >> (levels - 1), 1u);
    const u32 blur_height = std::max(level_texture->GetHeight() >> (levels - 1), 1u);
    const float rcp_width = 1.0f / static_cast<float>(m_downsample_texture->GetWidth());
    const float rcp_height = 1.0f / static_cast<float>(m_downsample_texture->GetHeight());
    // Only the top left corner of m_downsample_texture holds the last level, so the coordinates
    // stop at blur_width over the full texture width. For 640 of 2560 that is 0.25.
    uniforms = {{0.0f, 0.0f},
                {static_cast<float>(blur_width) * rcp_width, static_cast<float>(blur_height) * rcp_height},
                {rcp_width, rcp_height},
                0.0f};
    m_downsample_texture->MakeReadyForSampling();
    g_gpu_device->InvalidateRenderTarget(weight_texture.get());
    g_gpu_device->SetRenderTarget(weight_texture.get());
    g_gpu_device->SetTextureSampler(0, m_downsample_texture.get(), g_gpu_device->GetNearestSampler());
    g_gpu_device->SetViewportAndScissor(GSVector4i(0, 0, static_cast<s32>(blur_width), static_cast<s32>(blur_height)));
    g_gpu_device->SetPipeline(m_pipelines.downsample_blur_pass.get());
    g_gpu_device->PushUniformBuffer(&uniforms, sizeof(uniforms));
    g_gpu_device->Draw(3, 0);
    weight_texture->MakeReadyForSampling();
  }

  // Composite of the levels by the weights.
  uniforms.uv_min[0] = 0.0f;
  uniforms.uv_min[1] = 0.0f;
  uniforms.uv_max[0] = 1.0f;
  uniforms.uv_max[1] = 1.0f;
  g_gpu_device->InvalidateRenderTarget(m_downsample_texture.get());
  g_gpu_device->SetRenderTarget(m_downsample_texture.get());
  // Slot 0 still holds m_downsample_texture, which is now the render target, so it has to be
  // replaced before the draw.
  g_gpu_device->SetTextureSampler(0, level_texture.get(), m_pipelines.downsample_composite_sampler.get());
  g_gpu_device->SetTextureSampler(1, weight_texture.get(), m_pipelines.downsample_lod_sampler.get());
  g_gpu_device->SetViewportAndScissor(GSVector4i(0, 0, static_cast<s32>(width), static_cast<s32>(height)));
  g_gpu_device->SetPipeline(m_pipelines.downsample_composite_pass.get());
  g_gpu_device->PushUniformBuffer(&uniforms, sizeof(uniforms));
  g_gpu_device->Draw(3, 0);
  m_downsample_texture->MakeReadyForSampling();
  // The weight texture returns to the pool when this method ends, so its slot is emptied first.
  g_gpu_device->SetTextureSampler(1, nullptr, nullptr);

  // The passes above changed the pipeline, textures, viewport and render target that the
  // renderer's own drawing uses.
  RestoreDeviceContext();
  m_gpu->SetDisplayTexture(m_downsample_texture.get(), m_gpu->display_depth_texture, 0, 0, static_cast<s32>(width),
                           static_cast<s32>(height));
}

void GPU_HW_Backend::DownsampleFramebufferBoxFilter(GPUTexture* source, u32 left, u32 top, u32 width, u32 height)
{
  const u32 factor = std::max<u32>(m_downsample_scale_or_levels, 1u);
  // The division drops an incomplete block at the right or bottom edge: a width of 1281 with a
  // factor of 2 gives 640, and the last source column is not read.
  const u32 ds_width = width / factor;
  const u32 ds_height = height / factor;
  if (ds_width == 0 || ds_height == 0 || !EnsureDownsampleTexture(ds_width, ds_height))
  {
    ERROR_LOG("Failed to create {}x{} RT for box downsampling", width, height);
    return;
  }

  source->MakeReadyForSampling();
  // The corner goes to the shader instead of being copied out first, as the adaptive pass does,
  // because the source is read directly by texel index.
  const BoxDownsampleUBOData uniforms = {{left, top}, {0, 0}};
  g_gpu_device->InvalidateRenderTarget(m_downsample_texture.get());
  g_gpu_device->SetRenderTarget(m_downsample_texture.get());
  g_gpu_device->SetPipeline(m_pipelines.downsample_first_pass.get());
  g_gpu_device->SetTextureSampler(0, source, g_gpu_device->GetNearestSampler());
  g_gpu_device->SetViewportAndScissor(GSVector4i(0, 0, static_cast<s32>(ds_width), static_cast<s32>(ds_height)));
  g_gpu_device->PushUniformBuffer(&uniforms, sizeof(uniforms));
  g_gpu_device->Draw(3, 0);
  m_downsample_texture->MakeReadyForSampling();

  RestoreDeviceContext();
  // The new view starts at 0, 0 and has the reduced size, since the texture holds the picture and
  // nothing else.
  m_gpu->SetDisplayTexture(m_downsample_texture.get(), m_gpu->display_depth_texture, 0, 0, static_cast<s32>(ds_width),
                           static_cast<s32>(ds_height));
}
