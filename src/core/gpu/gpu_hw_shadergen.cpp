#include "core/gpu/gpu_hw_shadergen.h"

#include "common/assert.h"

namespace
{

// The 4x4 ordered dither of the console, in row order.
constexpr s32 s_dither_matrix[16] = {-4, 0, -3, 1, 2, -2, 3, -1, -3, 1, -4, 0, 3, -1, 2, -2};

} // namespace

GPU_HW_ShaderGen::GPU_HW_ShaderGen(RenderAPI render_api, u32 resolution_scale, u32 multisamples,
                                   bool per_sample_shading, bool true_color, bool scaled_dithering,
                                   bool write_mask_as_depth, bool disable_color_perspective,
                                   bool supports_dual_source_blend, bool supports_framebuffer_fetch, bool debanding)
    : ShaderGen(render_api, GetShaderLanguageForAPI(render_api), supports_dual_source_blend,
                supports_framebuffer_fetch),
      m_resolution_scale(resolution_scale), m_multisamples(multisamples), m_per_sample_shading(per_sample_shading),
      m_true_color(true_color), m_scaled_dithering(scaled_dithering), m_write_mask_as_depth(write_mask_as_depth),
      m_disable_color_perspective(disable_color_perspective), m_debanding(debanding)
{
}

GPU_HW_ShaderGen::~GPU_HW_ShaderGen() = default;

void GPU_HW_ShaderGen::WriteCommonFunctions(std::stringstream& ss)
{
  DefineMacro(ss, "MULTISAMPLING", UsingMSAA());

  ss << "CONSTANT uint RESOLUTION_SCALE = " << m_resolution_scale << "u;\n";
  ss << "CONSTANT uint2 VRAM_SIZE = uint2(1024u, 512u) * RESOLUTION_SCALE;\n";
  ss << "CONSTANT uint MULTISAMPLES = " << m_multisamples << "u;\n";
  ss << "CONSTANT bool PER_SAMPLE_SHADING = " << (m_per_sample_shading ? "true" : "false") << ";\n";
  ss << R"(
uint RGBA8ToRGBA5551(float4 v)
{
  uint r = uint(roundEven(v.r * 31.0));
  uint g = uint(roundEven(v.g * 31.0));
  uint b = uint(roundEven(v.b * 31.0));
  uint a = (v.a != 0.0) ? 1u : 0u;
  return (r) | (g << 5) | (b << 10) | (a << 15);
}

float4 RGBA5551ToRGBA8(uint v)
{
  uint r = (v & 31u);
  uint g = ((v >> 5) & 31u);
  uint b = ((v >> 10) & 31u);
  uint a = ((v >> 15) & 1u);
  return float4(float(r) / 31.0, float(g) / 31.0, float(b) / 31.0, float(a));
}

)";
}

void GPU_HW_ShaderGen::WriteBatchUniformBuffer(std::stringstream& ss)
{
  DeclareUniformBuffer(ss,
                       {"uint2 u_texture_window_and", "uint2 u_texture_window_or", "float u_src_alpha_factor",
                        "float u_dst_alpha_factor", "uint u_interlaced_displayed_field",
                        "bool u_set_mask_while_drawing"},
                       false);
}

void GPU_HW_ShaderGen::WriteWrapTest(std::stringstream& ss, const char* coords, const char* start, const char* end)
{
  ss << "  if ((" << coords << ".x < " << start << ".x && " << coords << ".x >= " << end << ".x) || (" << coords
     << ".y < " << start << ".y && " << coords << ".y >= " << end << ".y))\n";
  ss << "    discard;\n";
}

std::string GPU_HW_ShaderGen::GenerateBatchVertexShader(bool textured, bool palette, bool uv_limits,
                                                        bool force_round_texcoords, bool pgxp_depth)
{
  std::stringstream ss;
  WriteHeader(ss);
  DefineMacro(ss, "TEXTURED", textured);
  DefineMacro(ss, "PALETTE", palette);
  DefineMacro(ss, "UV_LIMITS", uv_limits);
  DefineMacro(ss, "FORCE_ROUND_TEXCOORDS", force_round_texcoords);
  DefineMacro(ss, "PGXP_DEPTH", pgxp_depth);
  WriteCommonFunctions(ss);
  WriteBatchUniformBuffer(ss);

  const bool msaa = UsingMSAA();
  const bool ssaa = UsingPerSampleShading();
  if (textured)
  {
    const char* texpage = palette ? "uint4 v_texpage" : "uint2 v_texpage";
    if (uv_limits)
    {
      DeclareVertexEntryPoint(
          ss, {"float4 a_pos", "float4 a_col0", "uint a_texcoord", "uint a_texpage", "float4 a_uv_limits"}, 1, 1,
          {{"nointerpolation", texpage}, {"nointerpolation", "float4 v_uv_limits"}}, false, "", msaa, ssaa,
          m_disable_color_perspective);
    }
    else
    {
      DeclareVertexEntryPoint(ss, {"float4 a_pos", "float4 a_col0", "uint a_texcoord", "uint a_texpage"}, 1, 1,
                              {{"nointerpolation", texpage}}, false, "", msaa, ssaa, m_disable_color_perspective);
    }
  }
  else
  {
    DeclareVertexEntryPoint(ss, {"float4 a_pos", "float4 a_col0"}, 1, 0, {}, false, "", msaa, ssaa,
                            m_disable_color_perspective);
  }

  ss << R"(
{
  // At scale 1 the pixel centre is offset here; upscaled, the back end offsets the texture coordinates instead.
  float vertex_offset = (RESOLUTION_SCALE == 1u) ? 0.5 : 0.0;
  float pos_x = ((a_pos.x + vertex_offset) / 512.0) - 1.0;
  float pos_y = ((a_pos.y + vertex_offset) / -256.0) + 1.0;
#if PGXP_DEPTH
  float pos_z = a_pos.w;
  float pos_w = a_pos.w;
#else
  float pos_z = a_pos.z;
  float pos_w = a_pos.w;
#endif

#if API_OPENGL || API_OPENGL_ES
  pos_z = (pos_z * 2.0) - 1.0;
#endif
#if API_OPENGL || API_OPENGL_ES || API_VULKAN
  pos_y = -pos_y;
#endif

  v_pos = float4(pos_x * pos_w, pos_y * pos_w, pos_z * pos_w, pos_w);
  v_col0 = a_col0;

#if TEXTURED
  v_tex0 = float2(float(a_texcoord & 0xFFFFu), float(a_texcoord >> 16));
#if !PALETTE
  v_tex0 *= float(RESOLUTION_SCALE);
#endif

  v_texpage.x = (a_texpage & 15u) * 64u;
  v_texpage.y = ((a_texpage >> 4) & 1u) * 256u;
#if PALETTE
  v_texpage.z = ((a_texpage >> 16) & 63u) * 16u;
  v_texpage.w = ((a_texpage >> 22) & 511u);
#endif

#if UV_LIMITS
  v_uv_limits = a_uv_limits * 255.0;
#if FORCE_ROUND_TEXCOORDS && PALETTE
  v_uv_limits.zw += 0.5;
#elif !PALETTE
  // Cover every upscaled sub-texel of the limit texels.
  v_uv_limits *= float(RESOLUTION_SCALE);
  v_uv_limits.zw += float(RESOLUTION_SCALE - 1u);
#endif
#endif
#endif
}
)";

  return ss.str();
}

void GPU_HW_ShaderGen::WriteBatchTextureFilter(std::stringstream& ss, GPUTextureFilter texture_filter)
{
  // STAND-IN(batch_texture_filters): every filter samples the nearest texel with full coverage or none.
  ss << R"(
void FilteredSampleFromVRAM(TEXPAGE_VALUE texpage, float2 coords, float4 uv_limits, out float4 texcol,
                            out float ialpha)
{
  texcol = SampleFromVRAM(texpage, clamp(coords, uv_limits.xy, uv_limits.zw));
  ialpha = VECTOR_EQ(texcol, TRANSPARENT_PIXEL_COLOR) ? 0.0 : 1.0;
}
)";
}

std::string GPU_HW_ShaderGen::GenerateBatchFragmentShader(GPU_HW_Backend::BatchRenderMode render_mode,
                                                          GPUTransparencyMode transparency,
                                                          GPU_HW_Backend::BatchTextureMode texture_mode,
                                                          GPUTextureFilter texture_filtering, bool uv_limits,
                                                          bool force_round_texcoords, bool dithering, bool interlacing,
                                                          bool check_mask, bool use_rov, bool use_rov_depth,
                                                          bool rov_depth_test)
{
  using BatchRenderMode = GPU_HW_Backend::BatchRenderMode;
  using BatchTextureMode = GPU_HW_Backend::BatchTextureMode;
  DebugAssert(texture_mode <= BatchTextureMode::Disabled);

  const bool textured = (texture_mode != BatchTextureMode::Disabled);
  const bool palette = (texture_mode == BatchTextureMode::Palette4Bit || texture_mode == BatchTextureMode::Palette8Bit);
  const bool shader_blending = (render_mode == BatchRenderMode::ShaderBlend);
  const bool use_dual_source =
      (m_supports_dual_source_blend && !use_rov && !shader_blending &&
       (render_mode == BatchRenderMode::TransparentSinglePass || render_mode == BatchRenderMode::TransparentPass ||
        texture_filtering != GPUTextureFilter::Nearest));

  std::stringstream ss;
  WriteHeader(ss, use_rov);
  DefineMacro(ss, "TRANSPARENCY", render_mode != BatchRenderMode::NoTransparency);
  DefineMacro(ss, "TRANSPARENCY_ONLY_OPAQUE", render_mode == BatchRenderMode::OpaquePass);
  DefineMacro(ss, "TRANSPARENCY_ONLY_TRANSPARENT", render_mode == BatchRenderMode::TransparentPass);
  DefineMacro(ss, "TRANSPARENCY_MODE", static_cast<s32>(transparency));
  DefineMacro(ss, "SHADER_BLENDING", shader_blending);
  DefineMacro(ss, "CHECK_MASK_BIT", check_mask);
  DefineMacro(ss, "TEXTURED", textured);
  DefineMacro(ss, "PALETTE", palette);
  DefineMacro(ss, "PALETTE_4_BIT", texture_mode == BatchTextureMode::Palette4Bit);
  DefineMacro(ss, "PALETTE_8_BIT", texture_mode == BatchTextureMode::Palette8Bit);
  DefineMacro(ss, "DITHERING", dithering);
  DefineMacro(ss, "DITHERING_SCALED", m_scaled_dithering);
  DefineMacro(ss, "DEBANDING", m_true_color && m_debanding);
  DefineMacro(ss, "INTERLACING", interlacing);
  DefineMacro(ss, "TRUE_COLOR", m_true_color);
  DefineMacro(ss, "TEXTURE_FILTERING", texture_filtering != GPUTextureFilter::Nearest);
  DefineMacro(ss, "UV_LIMITS", uv_limits);
  DefineMacro(ss, "USE_ROV", use_rov);
  DefineMacro(ss, "USE_ROV_DEPTH", use_rov_depth);
  DefineMacro(ss, "ROV_DEPTH_TEST", rov_depth_test);
  DefineMacro(ss, "USE_DUAL_SOURCE", use_dual_source);
  DefineMacro(ss, "WRITE_MASK_AS_DEPTH", m_write_mask_as_depth);
  DefineMacro(ss, "FORCE_ROUND_TEXCOORDS", force_round_texcoords);
  DefineMacro(ss, "UPSCALED", m_resolution_scale > 1);

  WriteCommonFunctions(ss);
  WriteBatchUniformBuffer(ss);
  DeclareTexture(ss, "samp0", 0);
  if (use_rov)
  {
    DeclareImage(ss, "rov_color", 0);
    if (use_rov_depth)
    {
      if (m_glsl)
      {
        // A single-channel float image: the depth copy is R32F.
        if (m_spirv)
          ss << "layout(set = " << (m_has_uniform_buffer ? 2 : 1) << ", binding = 1, r32f) ";
        else
          ss << "layout(binding = 1, r32f) ";
        ss << "uniform restrict coherent image2D rov_depth;\n";
      }
      else
      {
        DeclareImage(ss, "rov_depth", 1, true);
      }
    }
  }

  if (m_glsl)
  {
    ss << "CONSTANT int[16] s_dither_values = int[16]( ";
    for (u32 i = 0; i < 16; i++)
      ss << ((i > 0) ? ", " : "") << s_dither_matrix[i];
    ss << " );\n";
  }
  else
  {
    ss << "CONSTANT int s_dither_values[] = {";
    for (u32 i = 0; i < 16; i++)
      ss << ((i > 0) ? ", " : "") << s_dither_matrix[i];
    ss << "};\n";
  }

  ss << R"(
uint3 ApplyDithering(uint2 coord, uint3 icol)
{
#if DITHERING_SCALED
  uint2 fc = coord & uint2(3u, 3u);
#else
  uint2 fc = (coord / uint2(RESOLUTION_SCALE, RESOLUTION_SCALE)) & uint2(3u, 3u);
#endif
  int offset = s_dither_values[fc.y * 4u + fc.x];

#if !TRUE_COLOR
  return uint3(clamp((int3(icol) + int3(offset, offset, offset)) >> 3, 0, 31));
#else
  return uint3(clamp(int3(icol) + int3(offset, offset, offset), 0, 255));
#endif
}

float3 ApplyDebanding(float2 frag_coord)
{
#if DEBANDING
  float3 d = frac(float3(dot(float2(171.0, 231.0), frag_coord)) / float3(103.0, 71.0, 97.0));
  return (d - 0.5) / 255.0;
#else
  return float3(0.0, 0.0, 0.0);
#endif
}

#if TEXTURED
CONSTANT float4 TRANSPARENT_PIXEL_COLOR = float4(0.0, 0.0, 0.0, 0.0);

#if PALETTE
#define TEXPAGE_VALUE uint4
#else
#define TEXPAGE_VALUE uint2
#endif

uint2 ApplyTextureWindow(uint2 coords)
{
  uint x = (coords.x & u_texture_window_and.x) | u_texture_window_or.x;
  uint y = (coords.y & u_texture_window_and.y) | u_texture_window_or.y;
  return uint2(x, y);
}

uint2 FloatToIntegerCoords(float2 coords)
{
  // Native coordinates round to even like the console; upscaled ones floor unless rounding is forced.
  return uint2((RESOLUTION_SCALE == 1u || FORCE_ROUND_TEXCOORDS != 0) ? roundEven(coords) : floor(coords));
}

float4 SampleFromVRAM(TEXPAGE_VALUE texpage, float2 coords)
{
#if PALETTE
  uint2 icoord = ApplyTextureWindow(FloatToIntegerCoords(coords));
  uint2 vicoord;
#if PALETTE_4_BIT
  vicoord = uint2(texpage.x + (icoord.x / 4u), texpage.y + icoord.y);
#else
  vicoord = uint2((texpage.x + (icoord.x / 2u)) & 0x3FFu, texpage.y + icoord.y);
#endif

  uint vram_value = RGBA8ToRGBA5551(LOAD_TEXTURE(samp0, int2(vicoord * RESOLUTION_SCALE), 0));
#if PALETTE_4_BIT
  uint palette_index = (vram_value >> ((icoord.x & 3u) * 4u)) & 0x0Fu;
  uint2 palette_icoord = uint2(texpage.z + palette_index, texpage.w);
#else
  uint palette_index = (vram_value >> ((icoord.x & 1u) * 8u)) & 0xFFu;
  uint2 palette_icoord = uint2((texpage.z + palette_index) & 0x3FFu, texpage.w);
#endif
  return LOAD_TEXTURE(samp0, int2(palette_icoord * RESOLUTION_SCALE), 0);
#else
#if !UPSCALED
  uint2 icoord = ApplyTextureWindow(FloatToIntegerCoords(coords));
  uint2 direct_icoord = (texpage.xy + icoord) & uint2(1023u, 511u);
  return LOAD_TEXTURE(samp0, int2(direct_icoord), 0);
#else
  // Upscaled coordinates: window and wrap the native texel, keep the position inside it, never round.
  float2 native_coords = coords / float(RESOLUTION_SCALE);
  uint2 windowed = ApplyTextureWindow(uint2(floor(native_coords)));
  uint2 wrapped = (texpage.xy + windowed) & uint2(1023u, 511u);
  float2 upscaled = (float2(wrapped) + frac(native_coords)) * float(RESOLUTION_SCALE);
  return LOAD_TEXTURE(samp0, int2(floor(upscaled)), 0);
#endif
#endif
}
#endif
)";

  if (textured && texture_filtering != GPUTextureFilter::Nearest)
    WriteBatchTextureFilter(ss, texture_filtering);

  const char* texpage = palette ? "uint4 v_texpage" : "uint2 v_texpage";
  const u32 num_color_outputs = use_rov ? 0 : (use_dual_source ? 2 : 1);
  const bool feedback_loop = (shader_blending && !use_rov);
  const bool msaa = UsingMSAA();
  const bool ssaa = UsingPerSampleShading();
  if (textured)
  {
    if (uv_limits)
    {
      DeclareFragmentEntryPoint(ss, 1, 1, {{"nointerpolation", texpage}, {"nointerpolation", "float4 v_uv_limits"}},
                                true, num_color_outputs, use_dual_source, m_write_mask_as_depth, msaa, ssaa, false,
                                m_disable_color_perspective, feedback_loop, use_rov);
    }
    else
    {
      DeclareFragmentEntryPoint(ss, 1, 1, {{"nointerpolation", texpage}}, true, num_color_outputs, use_dual_source,
                                m_write_mask_as_depth, msaa, ssaa, false, m_disable_color_perspective, feedback_loop,
                                use_rov);
    }
  }
  else
  {
    DeclareFragmentEntryPoint(ss, 1, 0, {}, true, num_color_outputs, use_dual_source, m_write_mask_as_depth, msaa, ssaa,
                              false, m_disable_color_perspective, feedback_loop, use_rov);
  }

  ss << R"(
{
  uint3 vertcol = uint3(v_col0.rgb * float3(255.0, 255.0, 255.0) + ApplyDebanding(v_pos.xy));
  uint2 fragpos = uint2(v_pos.xy);

#if INTERLACING
  if ((fragpos.y & 1u) == u_interlaced_displayed_field)
    discard;
#endif

  bool semitransparent;
  uint3 icolor;
  float ialpha;
  float oalpha;

#if TEXTURED
  float4 texcol;
#if TEXTURE_FILTERING
  FilteredSampleFromVRAM(v_texpage, v_tex0, v_uv_limits, texcol, ialpha);
  if (ialpha < 0.5)
    discard;
#else
#if UV_LIMITS
  texcol = SampleFromVRAM(v_texpage, clamp(v_tex0, v_uv_limits.xy, v_uv_limits.zw));
#else
  texcol = SampleFromVRAM(v_texpage, v_tex0);
#endif
  // The texel 0000h is transparent.
  if (VECTOR_EQ(texcol, TRANSPARENT_PIXEL_COLOR))
    discard;
  ialpha = 1.0;
#endif

  semitransparent = (texcol.a >= 0.5);

#if !TRUE_COLOR
  icolor = uint3(texcol.rgb * float3(255.0, 255.0, 255.0)) >> 3;
  icolor = (icolor * vertcol) >> 4;
#if DITHERING
  icolor = ApplyDithering(fragpos, icolor);
#else
  icolor = min(icolor >> 3, uint3(31u, 31u, 31u));
#endif
#else
  icolor = uint3(texcol.rgb * float3(255.0, 255.0, 255.0) + ApplyDebanding(v_pos.xy));
  icolor = (icolor * vertcol) >> 7;
#if DITHERING
  icolor = ApplyDithering(fragpos, icolor);
#else
  icolor = min(icolor, uint3(255u, 255u, 255u));
#endif
#endif

  oalpha = u_set_mask_while_drawing ? 1.0 : (semitransparent ? 1.0 : 0.0);
#else
  semitransparent = true;
  icolor = vertcol;
  ialpha = 1.0;
#if DITHERING
  icolor = ApplyDithering(fragpos, icolor);
#elif !TRUE_COLOR
  icolor >>= 3;
#endif
  oalpha = u_set_mask_while_drawing ? 1.0 : 0.0;
#endif

#if SHADER_BLENDING
#if USE_ROV
  BEGIN_ROV_REGION;
  float4 bg_col = ROV_LOAD(rov_color, fragpos);
  bool discarded = false;
#if ROV_DEPTH_TEST
  discarded = (v_pos.z > ROV_LOAD(rov_depth, fragpos).r);
#endif
#if CHECK_MASK_BIT
  discarded = discarded || (bg_col.a != 0.0);
#endif
#else
  float4 bg_col = LAST_FRAG_COLOR;
#if CHECK_MASK_BIT
  if (bg_col.a != 0.0)
    discard;
#endif
#endif

  float4 fg_col = float4(float3(icolor), oalpha);
#if TRUE_COLOR
  fg_col.rgb /= 255.0;
#elif TRANSPARENCY
  bg_col.rgb = roundEven(bg_col.rgb * 31.0);
#endif

#if TEXTURE_FILTERING
#if TRANSPARENCY_MODE == 0 || TRANSPARENCY_MODE == 3
  bg_col.rgb /= ialpha;
#endif
  fg_col.rgb *= ialpha;
#endif

  float4 blended;
  blended.a = fg_col.a;
#if TRANSPARENCY_MODE == 0
  blended.rgb = (bg_col.rgb * 0.5) + (fg_col.rgb * 0.5);
#elif TRANSPARENCY_MODE == 1
  blended.rgb = bg_col.rgb + fg_col.rgb;
#elif TRANSPARENCY_MODE == 2
  blended.rgb = bg_col.rgb - fg_col.rgb;
#elif TRANSPARENCY_MODE == 3
  blended.rgb = bg_col.rgb + (fg_col.rgb * 0.25);
#else
  blended.rgb = fg_col.rgb;
#endif

#if !TRUE_COLOR && TRANSPARENCY
  blended.rgb = floor(blended.rgb);
#endif
#if TRANSPARENCY
  if (!semitransparent)
    blended = fg_col;
#endif
#if !TRUE_COLOR
  blended.rgb /= 31.0;
#endif

#if USE_ROV
  if (!discarded)
  {
    ROV_STORE(rov_color, fragpos, blended);
#if USE_ROV_DEPTH
    ROV_STORE(rov_depth, fragpos, float4(v_pos.z, 0.0, 0.0, 0.0));
#endif
  }
  END_ROV_REGION;
#else
  o_col0 = blended;
#endif
#else
  // The shader applies the source factor, the pipeline's blend equation the destination factor.
  float premultiply_alpha = ialpha;
#if TRANSPARENCY
  if (semitransparent)
    premultiply_alpha = ialpha * u_src_alpha_factor;
#endif

  float3 color;
#if !TRUE_COLOR
  color = floor(float3(icolor) * premultiply_alpha) / float3(31.0, 31.0, 31.0);
#else
  color = (float3(icolor) * premultiply_alpha) / float3(255.0, 255.0, 255.0);
#endif

#if TRANSPARENCY && TEXTURED
  if (semitransparent)
  {
#if USE_DUAL_SOURCE
    o_col1 = float4(0.0, 0.0, 0.0, u_dst_alpha_factor / ialpha);
#endif
    o_col0 = float4(color, oalpha);
#if WRITE_MASK_AS_DEPTH
    o_depth = oalpha * v_pos.z;
#endif
#if TRANSPARENCY_ONLY_OPAQUE
    discard;
#endif
  }
  else
  {
#if USE_DUAL_SOURCE
    o_col1 = float4(0.0, 0.0, 0.0, 1.0 - ialpha);
#endif
    o_col0 = float4(color, oalpha);
#if WRITE_MASK_AS_DEPTH
    o_depth = oalpha * v_pos.z;
#endif
#if TRANSPARENCY_ONLY_TRANSPARENT
    discard;
#endif
  }
#elif TRANSPARENCY
#if USE_DUAL_SOURCE
  o_col1 = float4(0.0, 0.0, 0.0, u_dst_alpha_factor / ialpha);
#endif
  o_col0 = float4(color, oalpha);
#if WRITE_MASK_AS_DEPTH
  o_depth = oalpha * v_pos.z;
#endif
#else
#if USE_DUAL_SOURCE
  o_col1 = float4(0.0, 0.0, 0.0, 1.0 - ialpha);
#endif
  o_col0 = float4(color, oalpha);
#if WRITE_MASK_AS_DEPTH
  o_depth = oalpha * v_pos.z;
#endif
#endif
#endif
}
)";

  return ss.str();
}

std::string GPU_HW_ShaderGen::GenerateVRAMFillFragmentShader(bool wrapped, bool interlaced)
{
  std::stringstream ss;
  WriteHeader(ss);
  DefineMacro(ss, "WRITE_MASK_AS_DEPTH", m_write_mask_as_depth);
  DefineMacro(ss, "WRAPPED", wrapped);
  DefineMacro(ss, "INTERLACED", interlaced);
  WriteCommonFunctions(ss);
  DeclareUniformBuffer(
      ss, {"uint2 u_dst_coords", "uint2 u_end_coords", "float4 u_fill_color", "uint u_interlaced_displayed_field"},
      true);
  DeclareFragmentEntryPoint(ss, 0, 1, {}, wrapped || interlaced, 1, false, m_write_mask_as_depth, UsingMSAA(), false);
  ss << "{\n";
  ss << "#if INTERLACED || WRAPPED\n";
  ss << "  uint2 dst_coords = uint2(v_pos.xy);\n";
  ss << "#endif\n";
  ss << "#if INTERLACED\n";
  ss << "  if ((dst_coords.y & 1u) == u_interlaced_displayed_field)\n";
  ss << "    discard;\n";
  ss << "#endif\n";
  ss << "#if WRAPPED\n";
  WriteWrapTest(ss, "dst_coords", "u_dst_coords", "u_end_coords");
  ss << "#endif\n";
  ss << "  o_col0 = u_fill_color;\n";
  ss << "#if WRITE_MASK_AS_DEPTH\n";
  ss << "  o_depth = u_fill_color.a;\n";
  ss << "#endif\n";
  ss << "}\n";
  return ss.str();
}

std::string GPU_HW_ShaderGen::GenerateVRAMCopyFragmentShader(bool check_mask_by_fetch)
{
  std::stringstream ss;
  WriteHeader(ss);
  DefineMacro(ss, "WRITE_MASK_AS_DEPTH", m_write_mask_as_depth);
  DefineMacro(ss, "CHECK_MASK_BY_FETCH", check_mask_by_fetch);
  DefineMacro(ss, "MSAA_COPY", false);
  WriteCommonFunctions(ss);
  // Reading the target back needs the uniform-buffer layout, where the target has its binding.
  DeclareUniformBuffer(ss,
                       {"uint2 u_src_coords", "uint2 u_dst_coords", "uint2 u_end_coords", "uint2 u_size",
                        "bool u_set_mask_bit", "float u_depth_value"},
                       !check_mask_by_fetch);
  DeclareTexture(ss, "samp0", 0, false);
  DeclareFragmentEntryPoint(ss, 0, 1, {}, true, 1, false, m_write_mask_as_depth, UsingMSAA(), false, false, false,
                            check_mask_by_fetch);
  ss << "{\n";
  ss << "  uint2 dst_coords = uint2(v_pos.xy);\n";
  WriteWrapTest(ss, "dst_coords", "u_dst_coords", "u_end_coords");
  ss << R"(
#if CHECK_MASK_BY_FETCH
  if (LAST_FRAG_COLOR.a != 0.0)
    discard;
#endif

  // Offset into the source rectangle, across the VRAM edge when the destination wrapped.
  uint2 offset;
  offset.x = (dst_coords.x < u_dst_coords.x) ? (VRAM_SIZE.x - u_dst_coords.x + dst_coords.x) :
                                               (dst_coords.x - u_dst_coords.x);
  offset.y = (dst_coords.y < u_dst_coords.y) ? (VRAM_SIZE.y - u_dst_coords.y + dst_coords.y) :
                                               (dst_coords.y - u_dst_coords.y);
  uint2 src_coords = (u_src_coords + offset) % VRAM_SIZE;

  float4 color = LOAD_TEXTURE(samp0, int2(src_coords), 0);
  o_col0 = float4(color.rgb, u_set_mask_bit ? 1.0 : color.a);
#if WRITE_MASK_AS_DEPTH
  o_depth = u_set_mask_bit ? 1.0 : ((o_col0.a == 1.0) ? u_depth_value : 0.0);
#endif
}
)";
  return ss.str();
}

std::string GPU_HW_ShaderGen::GenerateVRAMWriteFragmentShader(bool use_buffer, bool use_storage_buffer,
                                                              bool check_mask_by_fetch)
{
  std::stringstream ss;
  WriteHeader(ss);
  DefineMacro(ss, "WRITE_MASK_AS_DEPTH", m_write_mask_as_depth);
  DefineMacro(ss, "CHECK_MASK_BY_FETCH", check_mask_by_fetch);
  DefineMacro(ss, "USE_BUFFER", use_buffer);
  WriteCommonFunctions(ss);
  DeclareUniformBuffer(ss,
                       {"uint2 u_base_coords", "uint2 u_end_coords", "uint2 u_size", "uint u_buffer_base_offset",
                        "uint u_mask_or_bits", "float u_depth_value"},
                       !check_mask_by_fetch);

  if (!use_buffer)
  {
    DeclareTexture(ss, "samp0", 0, false, true, true);
  }
  else if (use_storage_buffer && m_glsl)
  {
    ss << "layout(std430";
    if (IsMetal())
      ss << ", set = 0, binding = 1";
    else if (IsVulkan())
      ss << ", set = 0, binding = 0";
    else if (m_use_glsl_binding_layout)
      ss << ", binding = 0";
    ss << ") readonly restrict buffer SSBO {\n";
    ss << "  uint ssbo_data[];\n";
    ss << "};\n\n";
    // Two 16-bit pixels per word, the lower one first.
    ss << "#define GET_VALUE(buffer_offset) (ssbo_data[(buffer_offset) / 2u] >> (((buffer_offset) % 2u) * 16u))\n\n";
  }
  else
  {
    DeclareTextureBuffer(ss, "samp0", 0, true, true);
    ss << "#define GET_VALUE(buffer_offset) (LOAD_TEXTURE_BUFFER(samp0, int(buffer_offset)).r)\n\n";
  }

  DeclareFragmentEntryPoint(ss, 0, 1, {}, true, 1, false, m_write_mask_as_depth, UsingMSAA(), false, false, false,
                            check_mask_by_fetch);
  ss << "{\n";
  ss << "  uint2 coords = uint2(v_pos.xy) / uint2(RESOLUTION_SCALE, RESOLUTION_SCALE);\n";
  WriteWrapTest(ss, "coords", "u_base_coords", "u_end_coords");
  ss << R"(
#if CHECK_MASK_BY_FETCH
  if (LAST_FRAG_COLOR.a != 0.0)
    discard;
#endif

  uint2 offset;
  offset.x = (coords.x < u_base_coords.x) ? ((VRAM_SIZE.x / RESOLUTION_SCALE) - u_base_coords.x + coords.x) :
                                            (coords.x - u_base_coords.x);
  offset.y = (coords.y < u_base_coords.y) ? ((VRAM_SIZE.y / RESOLUTION_SCALE) - u_base_coords.y + coords.y) :
                                            (coords.y - u_base_coords.y);

#if USE_BUFFER
  uint value = GET_VALUE(u_buffer_base_offset + (offset.y * u_size.x) + offset.x) | u_mask_or_bits;
#else
  uint value = LOAD_TEXTURE(samp0, int2(offset), 0).r | u_mask_or_bits;
#endif

  o_col0 = RGBA5551ToRGBA8(value);
#if WRITE_MASK_AS_DEPTH
  o_depth = (o_col0.a == 1.0) ? u_depth_value : 0.0;
#endif
}
)";
  return ss.str();
}

namespace
{

// LoadVRAM (and LoadDepth): the texel, averaged over its samples when multisampled.
void WriteLoadFunction(std::stringstream& ss, const char* name, const char* texture, const char* type,
                       const char* swizzle)
{
  ss << type << " " << name << "(int2 coords)\n";
  ss << "{\n";
  ss << "#if MULTISAMPLING\n";
  ss << "  " << type << " value = LOAD_TEXTURE_MS(" << texture << ", coords, 0u)" << swizzle << ";\n";
  ss << "  FOR_UNROLL (uint sample_index = 1u; sample_index < MULTISAMPLES; sample_index++)\n";
  ss << "    value += LOAD_TEXTURE_MS(" << texture << ", coords, sample_index)" << swizzle << ";\n";
  ss << "  value /= float(MULTISAMPLES);\n";
  ss << "  return value;\n";
  ss << "#else\n";
  ss << "  return LOAD_TEXTURE(" << texture << ", coords, 0)" << swizzle << ";\n";
  ss << "#endif\n";
  ss << "}\n\n";
}

} // namespace

std::string GPU_HW_ShaderGen::GenerateVRAMReadFragmentShader()
{
  std::stringstream ss;
  WriteHeader(ss);
  WriteCommonFunctions(ss);
  DeclareUniformBuffer(ss, {"uint2 u_base_coords", "uint2 u_size"}, true);
  DeclareTexture(ss, "samp0", 0, UsingMSAA());
  WriteLoadFunction(ss, "LoadVRAM", "samp0", "float4", "");
  ss << R"(
uint SampleVRAM(uint2 coords)
{
  if (RESOLUTION_SCALE == 1u)
    return RGBA8ToRGBA5551(LoadVRAM(int2(coords)));

  // Box filter over the upscaled texels of the VRAM pixel.
  uint2 base_coords = coords * uint2(RESOLUTION_SCALE, RESOLUTION_SCALE);
  float4 value = float4(0.0, 0.0, 0.0, 0.0);
  for (uint offset_y = 0u; offset_y < RESOLUTION_SCALE; offset_y++)
  {
    for (uint offset_x = 0u; offset_x < RESOLUTION_SCALE; offset_x++)
      value += LoadVRAM(int2(base_coords + uint2(offset_x, offset_y)));
  }
  value /= float(RESOLUTION_SCALE * RESOLUTION_SCALE);
  return RGBA8ToRGBA5551(value);
}

)";
  DeclareFragmentEntryPoint(ss, 0, 1, {}, true, 1, false, false, false, false);
  ss << R"(
{
  // Two little-endian VRAM pixels per output texel.
  uint2 sample_coords = uint2(uint(v_pos.x) * 2u, uint(v_pos.y)) + u_base_coords;
  uint left = SampleVRAM(sample_coords);
  uint right = SampleVRAM(sample_coords + uint2(1u, 0u));
  o_col0 = float4(float(left & 0xFFu), float((left >> 8) & 0xFFu), float(right & 0xFFu),
                  float((right >> 8) & 0xFFu)) / 255.0;
}
)";
  return ss.str();
}

std::string GPU_HW_ShaderGen::GenerateVRAMExtractFragmentShader(bool color_24bit, bool depth_buffer)
{
  std::stringstream ss;
  WriteHeader(ss);
  DefineMacro(ss, "COLOR_24BIT", color_24bit);
  DefineMacro(ss, "DEPTH_BUFFER", depth_buffer);
  DefineMacro(ss, "MULTISAMPLED", UsingMSAA());
  WriteCommonFunctions(ss);
  DeclareUniformBuffer(ss, {"uint2 u_vram_offset", "uint u_skip_x", "uint u_line_skip"}, true);
  DeclareTexture(ss, "samp0", 0, UsingMSAA());
  if (depth_buffer)
    DeclareTexture(ss, "samp1", 1, UsingMSAA());

  WriteLoadFunction(ss, "LoadVRAM", "samp0", "float4", "");
  if (depth_buffer)
    WriteLoadFunction(ss, "LoadDepth", "samp1", "float", ".r");

  ss << R"(
float3 SampleVRAM24(uint2 icoords)
{
  // Three bytes per pixel in native VRAM: an odd column starts in the upper byte of a pixel.
  uint2 vram_coords = u_vram_offset + uint2((icoords.x * 3u) / 2u, icoords.y);
  uint s0 = RGBA8ToRGBA5551(LoadVRAM(int2((vram_coords % uint2(1024u, 512u)) * RESOLUTION_SCALE)));
  uint s1 = RGBA8ToRGBA5551(LoadVRAM(int2(((vram_coords + uint2(1u, 0u)) % uint2(1024u, 512u)) * RESOLUTION_SCALE)));
  uint s1s0 = ((s1 << 16) | s0) >> ((icoords.x & 1u) * 8u);
  return float3(float(s1s0 & 0xFFu), float((s1s0 >> 8) & 0xFFu), float((s1s0 >> 16) & 0xFFu)) / 255.0;
}

)";

  DeclareFragmentEntryPoint(ss, 0, 1, {}, true, depth_buffer ? 2 : 1, false, false, false, false);
  ss << R"(
{
  uint2 icoords = uint2(uint(v_pos.x) + u_skip_x, uint(v_pos.y) << u_line_skip);
  int2 wrapped_coords = int2((icoords + u_vram_offset) % VRAM_SIZE);

#if COLOR_24BIT
  o_col0 = float4(SampleVRAM24(icoords), 1.0);
#else
  o_col0 = float4(LoadVRAM(wrapped_coords).rgb, 1.0);
#endif

#if DEPTH_BUFFER
  o_col1 = float4(LoadDepth(wrapped_coords), 0.0, 0.0, 0.0);
#endif
}
)";
  return ss.str();
}

std::string GPU_HW_ShaderGen::GenerateVRAMUpdateDepthFragmentShader()
{
  std::stringstream ss;
  WriteHeader(ss);
  WriteCommonFunctions(ss);
  DeclareTexture(ss, "samp0", 0, UsingMSAA());
  DeclareFragmentEntryPoint(ss, 0, 1, {}, true, 0, false, true, false, false, UsingMSAA());
  ss << R"(
{
#if MULTISAMPLING
  o_depth = LOAD_TEXTURE_MS(samp0, int2(v_pos.xy), f_sample_index).a;
#else
  o_depth = LOAD_TEXTURE(samp0, int2(v_pos.xy), 0).a;
#endif
}
)";
  return ss.str();
}

std::string GPU_HW_ShaderGen::GenerateWireframeGeometryShader()
{
  std::stringstream ss;
  WriteHeader(ss);
  WriteCommonFunctions(ss);

  if (m_glsl)
  {
    ss << R"(
layout(triangles) in;
layout(line_strip, max_vertices = 6) out;

void main()
{
  gl_Position = gl_in[0].gl_Position;
  EmitVertex();
  gl_Position = gl_in[1].gl_Position;
  EmitVertex();
  EndPrimitive();
  gl_Position = gl_in[1].gl_Position;
  EmitVertex();
  gl_Position = gl_in[2].gl_Position;
  EmitVertex();
  EndPrimitive();
  gl_Position = gl_in[2].gl_Position;
  EmitVertex();
  gl_Position = gl_in[0].gl_Position;
  EmitVertex();
  EndPrimitive();
}
)";
  }
  else
  {
    ss << R"(
struct GSInput
{
  float4 col0 : COLOR0;
  float4 pos : SV_Position;
};

struct GSOutput
{
  float4 pos : SV_Position;
};

GSOutput GetVertex(GSInput vi)
{
  GSOutput vo;
  vo.pos = vi.pos;
  return vo;
}

[maxvertexcount(6)]
void main(triangle GSInput input[3], inout LineStream<GSOutput> output)
{
  output.Append(GetVertex(input[0]));
  output.Append(GetVertex(input[1]));
  output.RestartStrip();

  output.Append(GetVertex(input[1]));
  output.Append(GetVertex(input[2]));
  output.RestartStrip();

  output.Append(GetVertex(input[2]));
  output.Append(GetVertex(input[0]));
  output.RestartStrip();
}
)";
  }

  return ss.str();
}

std::string GPU_HW_ShaderGen::GenerateWireframeFragmentShader()
{
  std::stringstream ss;
  WriteHeader(ss);
  WriteCommonFunctions(ss);
  DeclareFragmentEntryPoint(ss, 0, 0, {}, false, 1);
  ss << R"(
{
  o_col0 = float4(1.0, 1.0, 1.0, 0.5);
}
)";
  return ss.str();
}
