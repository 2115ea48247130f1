/*
 * Builds the source text of the shaders that put the emulated picture on screen: scaling, field
 * extraction, deinterlacing and chroma smoothing. Each generator fills a stream of its own in a
 * fixed order, header, bindings, any helper functions, entry point and then body, because the body
 * uses names declared before it. The display shaders share one uniform block and sample with
 * normalised coordinates, whereas the field and smoothing passes load exact texels from the pixel
 * position.
 */
#include "core/gpu/gpu_shadergen.h"

GPUShaderGen::GPUShaderGen(RenderAPI render_api, bool supports_dual_source_blend, bool supports_framebuffer_fetch)
    : ShaderGen(render_api, GetShaderLanguageForAPI(render_api), supports_dual_source_blend, supports_framebuffer_fetch)
{
}

GPUShaderGen::~GPUShaderGen() = default;

// Vertex and fragment stages emit the identical block, so one upload serves both. Field order
// fixes the offsets: four float4 and two float2 make 80 bytes, and the data uploaded must match.
void GPUShaderGen::WriteDisplayUniformBuffer(std::stringstream& ss)
{
  DeclareUniformBuffer(ss,
                       {"float4 u_src_rect", "float4 u_src_size", "float4 u_clamp_rect", "float4 u_params",
                        "float2 u_rotation_matrix0", "float2 u_rotation_matrix1"},
                       true);
  ss << R"(
float2 ClampUV(float2 uv) {
  return clamp(uv, u_clamp_rect.xy, u_clamp_rect.zw);
}
)";
}

std::string GPUShaderGen::GenerateDisplayVertexShader()
{
  std::stringstream ss;
  WriteHeader(ss);
  WriteDisplayUniformBuffer(ss);
  // No vertex buffer is read: ids 0, 1 and 2 give pos (0,0), (2,0) and (0,2), hence corners
  // (-1,1), (3,1) and (-1,-3). Texture coordinates are set before the rotation, so the picture
  // turns with the triangle. The Vulkan flip comes last because its clip space has y pointing
  // down.
  DeclareVertexEntryPoint(ss, {}, 0, 1, {}, true);
  // One triangle covers the viewport; the rotation is two dot products so every language reads it alike.
  ss << R"(
{
  float2 pos = float2(float((v_id << 1) & 2u), float(v_id & 2u));
  v_tex0 = u_src_rect.xy + pos * u_src_rect.zw;
  v_pos = float4(pos * float2(2.0f, -2.0f) + float2(-1.0f, 1.0f), 0.0f, 1.0f);
  v_pos.xy = float2(dot(u_rotation_matrix0, v_pos.xy), dot(u_rotation_matrix1, v_pos.xy));
  #if API_VULKAN
    v_pos.y = -v_pos.y;
  #endif
}
)";
  return ss.str();
}

std::string GPUShaderGen::GenerateDisplayFragmentShader(bool clamp_uv)
{
  std::stringstream ss;
  WriteHeader(ss);
  WriteDisplayUniformBuffer(ss);
  DeclareTexture(ss, "samp0", 0);
  DeclareFragmentEntryPoint(ss, 0, 1, {}, false, 1);
  ss << "{\n";
  // Clamping keeps coordinates within u_clamp_rect, so texels beyond the shown area are not
  // sampled by position.
  if (clamp_uv)
    ss << "  o_col0 = float4(SAMPLE_TEXTURE(samp0, ClampUV(v_tex0)).rgb, 1.0f);\n";
  else
    ss << "  o_col0 = float4(SAMPLE_TEXTURE(samp0, v_tex0).rgb, 1.0f);\n";
  ss << "}\n";
  return ss.str();
}

std::string GPUShaderGen::GenerateDisplaySharpBilinearFragmentShader()
{
  std::stringstream ss;
  WriteHeader(ss);
  WriteDisplayUniformBuffer(ss);
  DeclareTexture(ss, "samp0", 0);
  // With a scale of 4 and a region range of 0.375, a fraction of 0.3 lands on the centre at 0.5,
  // 0.95 gives 0.8, and 1.0 gives 1.0, which meets the next texel's 0.0 without a jump.
  DeclareFragmentEntryPoint(ss, 0, 1, {}, false, 1);
  // Texels keep their centre colour except in a band one output pixel wide at each edge.
  ss << R"(
{
  float2 scale = u_params.xy;
  float2 region_range = u_params.zw;
  float2 texel = v_tex0 * u_src_size.xy;
  float2 texel_floored = floor(texel);
  float2 s = frac(texel);
  float2 center_dist = s - 0.5f;
  float2 f = (center_dist - clamp(center_dist, -region_range, region_range)) * scale + 0.5f;
  float2 mod_texel = texel_floored + f;
  o_col0 = float4(SAMPLE_TEXTURE(samp0, ClampUV(mod_texel * u_src_size.zw)).rgb, 1.0f);
}
)";
  return ss.str();
}

std::string GPUShaderGen::GenerateInterleavedFieldExtractFragmentShader()
{
  std::stringstream ss;
  WriteHeader(ss);
  DeclareUniformBuffer(ss, {"uint2 u_src_offset", "uint u_line_skip"}, true);
  DeclareTexture(ss, "samp0", 0, false);
  DeclareFragmentEntryPoint(ss, 0, 1, {}, true, 1);
  // With u_line_skip 1, output row 5 reads source row 10 below the offset; with 0 it reads row 5.
  ss << R"(
{
  uint2 tcoord = u_src_offset + uint2(uint(v_pos.x), uint(v_pos.y) << u_line_skip);
  o_col0 = LOAD_TEXTURE(samp0, int2(tcoord), 0);
}
)";
  return ss.str();
}

std::string GPUShaderGen::GenerateDeinterlaceWeaveFragmentShader()
{
  std::stringstream ss;
  WriteHeader(ss);
  DeclareUniformBuffer(ss, {"uint2 u_src_offset", "uint u_render_field", "uint u_line_skip"}, true);
  DeclareTexture(ss, "samp0", 0, false);
  DeclareFragmentEntryPoint(ss, 0, 1, {}, true, 1);
  // Discarded rows keep what the target already holds, which is how the other field survives; the
  // target must not be cleared between fields. For field 1, row 7 reads source row 3, or row 6
  // with u_line_skip 1.
  ss << R"(
{
  uint2 fcoord = uint2(v_pos.xy);
  if ((fcoord.y & 1u) != u_render_field)
    discard;

  uint2 tcoord = u_src_offset + uint2(fcoord.x, (fcoord.y / 2u) << u_line_skip);
  o_col0 = LOAD_TEXTURE(samp0, int2(tcoord), 0);
}
)";
  return ss.str();
}

std::string GPUShaderGen::GenerateDeinterlaceBlendFragmentShader()
{
  std::stringstream ss;
  WriteHeader(ss);
  DeclareTexture(ss, "samp0", 0, false);
  DeclareTexture(ss, "samp1", 1, false);
  DeclareFragmentEntryPoint(ss, 0, 1, {}, true, 1);
  ss << R"(
{
  int2 uv = int2(v_pos.xy);
  float4 c0 = LOAD_TEXTURE(samp0, uv, 0);
  float4 c1 = LOAD_TEXTURE(samp1, uv, 0);
  o_col0 = (c0 + c1) * 0.5f;
}
)";
  return ss.str();
}

std::string GPUShaderGen::GenerateFastMADReconstructFragmentShader()
{
  std::stringstream ss;
  WriteHeader(ss);
  DeclareUniformBuffer(ss, {"uint u_current_field", "uint u_height"}, true);
  DeclareTexture(ss, "samp0", 0, false);
  DeclareTexture(ss, "samp1", 1, false);
  DeclareTexture(ss, "samp2", 2, false);
  DeclareTexture(ss, "samp3", 3, false);
  // A channel has to differ by more than this to count as motion: in 8-bit terms 21 steps do and
  // 20 do not.
  ss << "CONSTANT float3 SENSITIVITY = float3(0.08f, 0.08f, 0.08f);\n";
  DeclareFragmentEntryPoint(ss, 0, 1, {}, true, 1);
  // The inputs are fields of half height, so output rows 6 and 7 both look up row 3. Rows of the
  // current field are copied; the others take samp1 where nothing moved and the average of samp0's
  // neighbouring lines where something did. Row 0 has no line above and takes samp1.
  ss << R"(
{
  int2 pos = int2(v_pos.xy);
  int2 uv = int2(pos.x, pos.y >> 1);
  int2 up = int2(0, 1);

  float3 cur = LOAD_TEXTURE(samp0, uv, 0).rgb;
  float3 hn = LOAD_TEXTURE(samp0, uv - up, 0).rgb;
  float3 ln = LOAD_TEXTURE(samp0, uv + up, 0).rgb;
  float3 cn = LOAD_TEXTURE(samp1, uv, 0).rgb;
  float3 ho = LOAD_TEXTURE(samp2, uv - up, 0).rgb;
  float3 lo = LOAD_TEXTURE(samp2, uv + up, 0).rgb;
  float3 co = LOAD_TEXTURE(samp3, uv, 0).rgb;

  float3 mh = abs(hn - ho) - SENSITIVITY;
  float3 mc = abs(cn - co) - SENSITIVITY;
  float3 ml = abs(ln - lo) - SENSITIVITY;
  float3 mm = max(max(mh, mc), ml);
  float motion = max(max(mm.r, mm.g), mm.b);

  float3 col;
  if ((uint(pos.y) & 1u) == u_current_field)
    col = cur;
  else if (pos.y > 0 && uint(pos.y) < u_height && motion > 0.0f)
    col = (hn + ln) * 0.5f;
  else
    col = cn;

  o_col0 = float4(col, 1.0f);
}
)";
  return ss.str();
}

std::string GPUShaderGen::GenerateChromaSmoothingFragmentShader()
{
  std::stringstream ss;
  WriteHeader(ss);
  DeclareUniformBuffer(ss, {"uint2 u_sample_offset", "uint2 u_clamp_size"}, true);
  DeclareTexture(ss, "samp0", 0);
  // The chroma weights add up to about zero, so greys have no chroma to smear.
  ss << R"(
float3 RGBToYUV(float3 rgb)
{
  return float3(dot(rgb, float3(0.299f, 0.587f, 0.114f)), dot(rgb, float3(-0.14713f, -0.28886f, 0.436f)),
                dot(rgb, float3(0.615f, -0.51499f, -0.10001f)));
}

float3 YUVToRGB(float3 yuv)
{
  float y = yuv.x;
  float u = yuv.y;
  float v = yuv.z;
  return float3(y + 1.13983f * v, y - 0.39465f * u - 0.58060f * v, y + 2.03211f * u);
}

// The far texels of a block on the last row or column stay inside the view: past it the texture may end.
float3 average2x2(int2 p)
{
  int2 q = min(p + int2(1, 1), int2(u_sample_offset + u_clamp_size));
  float3 sum = LOAD_TEXTURE(samp0, p, 0).rgb + LOAD_TEXTURE(samp0, int2(p.x, q.y), 0).rgb +
               LOAD_TEXTURE(samp0, int2(q.x, p.y), 0).rgb + LOAD_TEXTURE(samp0, q, 0).rgb;
  return sum * 0.25f;
}
)";
  DeclareFragmentEntryPoint(ss, 0, 1, {}, true, 1);
  // Only u and v are smoothed; brightness stays the pixel's own, so edges remain sharp. Chroma is
  // interpolated between averages of 2x2 blocks: pixel 5 gives base 4, blocks 4 and 6 and a weight
  // of 0.25, and pixel 6 gives base 5, the same blocks and 0.75.
  ss << R"(
{
  int2 icoords = int2(v_pos.xy) + int2(u_sample_offset);
  int2 base = icoords - int2(1, 1);
  int2 low = max(int2(base.x & ~1, base.y & ~1), int2(0, 0));
  int2 high = min(low + int2(2, 2), int2(u_clamp_size));
  float2 w = float2(float(base.x & 1), float(base.y & 1)) * 0.5f + 0.25f;
  float3 top = lerp(average2x2(low), average2x2(int2(high.x, low.y)), w.x);
  float3 bottom = lerp(average2x2(int2(low.x, high.y)), average2x2(high), w.x);
  float3 smoothed = lerp(top, bottom, w.y);
  float3 yuv = RGBToYUV(LOAD_TEXTURE(samp0, icoords, 0).rgb);
  o_col0 = float4(YUVToRGB(float3(yuv.x, RGBToYUV(smoothed).yz)), 1.0f);
}
)";
  return ss.str();
}
