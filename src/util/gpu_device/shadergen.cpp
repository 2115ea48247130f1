/*
 * Builds shader source text for several graphics APIs from bodies written once, bridging GLSL and
 * HLSL with macros. A generator method starts with WriteHeader, then declares uniforms, textures
 * and an entry point, and last appends the body in braces. The order matters because the header
 * clears m_has_uniform_buffer and the texture declarations read it to pick a descriptor set. The
 * constructor fixes the dialect, while OpenGL details come from capabilities shared by all
 * generators, which have to be set before an OpenGL generator is constructed. Bodies use fixed
 * names such as v_pos, v_tex0 and o_col0, which the entry points declare or define.
 */
#include "util/gpu_device/shadergen.h"

#include "common/assert.h"
#include "common/log.h"

#include <cstdio>
#include <cstring>

LOG_CHANNEL(ShaderGen);

// Lets bodies written with HLSL names compile as GLSL. The saturate overloads come last because
// they use the float2 to float4 macros defined above them. LOAD_TEXTURE_MS casts the sample index
// because f_sample_index is a uint and texelFetch takes an int. BEGIN_ARRAY opens a constructor
// call, so BEGIN_ARRAY(float, 2) 1.0, 2.0 END_ARRAY becomes float[2]( 1.0, 2.0 ).
static constexpr const char* s_glsl_vocabulary[] = {
    "#define GLSL 1",
    "#define float2 vec2",
    "#define float3 vec3",
    "#define float4 vec4",
    "#define int2 ivec2",
    "#define int3 ivec3",
    "#define int4 ivec4",
    "#define uint2 uvec2",
    "#define uint3 uvec3",
    "#define uint4 uvec4",
    "#define float2x2 mat2",
    "#define float3x3 mat3",
    "#define float4x4 mat4",
    "#define mul(x, y) ((x) * (y))",
    "#define nointerpolation flat",
    "#define frac fract",
    "#define lerp mix",
    "#define CONSTANT const",
    "#define GLOBAL",
    "#define FOR_UNROLL for",
    "#define FOR_LOOP for",
    "#define IF_BRANCH if",
    "#define IF_FLATTEN if",
    "#define VECTOR_EQ(a, b) ((a) == (b))",
    "#define VECTOR_NEQ(a, b) ((a) != (b))",
    "#define VECTOR_COMP_EQ(a, b) equal((a), (b))",
    "#define VECTOR_COMP_NEQ(a, b) notEqual((a), (b))",
    "#define SAMPLE_TEXTURE(name, coords) texture(name, coords)",
    "#define SAMPLE_TEXTURE_OFFSET(name, coords, offset) textureOffset(name, coords, offset)",
    "#define SAMPLE_TEXTURE_LEVEL(name, coords, level) textureLod(name, coords, level)",
    "#define SAMPLE_TEXTURE_LEVEL_OFFSET(name, coords, level, offset) textureLodOffset(name, coords, level, offset)",
    "#define LOAD_TEXTURE(name, coords, mip) texelFetch(name, coords, mip)",
    "#define LOAD_TEXTURE_MS(name, coords, sample) texelFetch(name, coords, int(sample))",
    "#define LOAD_TEXTURE_OFFSET(name, coords, mip, offset) texelFetchOffset(name, coords, mip, offset)",
    "#define LOAD_TEXTURE_BUFFER(name, index) texelFetch(name, index)",
    "#define BEGIN_ARRAY(type, size) type[size](",
    "#define END_ARRAY )",
    "float saturate(float value) { return clamp(value, 0.0, 1.0); }",
    "float2 saturate(float2 value) { return clamp(value, float2(0.0, 0.0), float2(1.0, 1.0)); }",
    "float3 saturate(float3 value) { return clamp(value, float3(0.0, 0.0, 0.0), float3(1.0, 1.0, 1.0)); }",
    "float4 saturate(float4 value) { return clamp(value, float4(0.0, 0.0, 0.0, 0.0), float4(1.0, 1.0, 1.0, 1.0)); }",
};

// The shared macro names for HLSL, plus GLSL names mapped back to HLSL ones. Comparing vectors
// with == gives one bool in GLSL but one per component in HLSL, so VECTOR_EQ wraps it in all() and
// VECTOR_NEQ in any(). The sampling macros paste _ss onto the texture name, which must match the
// SamplerState that DeclareTexture writes: samp0 is sampled through samp0_ss.
static constexpr const char* s_hlsl_vocabulary[] = {
    "#define HLSL 1",
    "#define roundEven round",
    "#define mix lerp",
    "#define fract frac",
    "#define vec2 float2",
    "#define vec3 float3",
    "#define vec4 float4",
    "#define ivec2 int2",
    "#define ivec3 int3",
    "#define ivec4 int4",
    "#define uivec2 uint2",
    "#define uivec3 uint3",
    "#define uivec4 uint4",
    "#define mat2 float2x2",
    "#define mat3 float3x3",
    "#define mat4 float4x4",
    "#define CONSTANT static const",
    "#define GLOBAL static",
    "#define FOR_UNROLL [unroll] for",
    "#define FOR_LOOP [loop] for",
    "#define IF_BRANCH [branch] if",
    "#define IF_FLATTEN [flatten] if",
    "#define VECTOR_EQ(a, b) (all((a) == (b)))",
    "#define VECTOR_NEQ(a, b) (any((a) != (b)))",
    "#define VECTOR_COMP_EQ(a, b) ((a) == (b))",
    "#define VECTOR_COMP_NEQ(a, b) ((a) != (b))",
    "#define SAMPLE_TEXTURE(name, coords) name.Sample(name##_ss, coords)",
    "#define SAMPLE_TEXTURE_OFFSET(name, coords, offset) name.Sample(name##_ss, coords, offset)",
    "#define SAMPLE_TEXTURE_LEVEL(name, coords, level) name.SampleLevel(name##_ss, coords, level)",
    "#define SAMPLE_TEXTURE_LEVEL_OFFSET(name, coords, level, offset) name.SampleLevel(name##_ss, coords, level, "
    "offset)",
    "#define LOAD_TEXTURE(name, coords, mip) name.Load(int3(coords, mip))",
    "#define LOAD_TEXTURE_MS(name, coords, sample) name.Load(coords, sample)",
    "#define LOAD_TEXTURE_OFFSET(name, coords, mip, offset) name.Load(int3(coords, mip), offset)",
    "#define LOAD_TEXTURE_BUFFER(name, index) name.Load(index)",
    "#define BEGIN_ARRAY(type, size) {",
    "#define END_ARRAY }",
};

static ShaderGen::GLCapabilities s_gl_caps;

// Call this before constructing a generator for OpenGL or OpenGL ES. The constructor derives the
// version string and layout flags once, while WriteHeader reads the capabilities again for each
// shader, so a later change would reach existing generators only in part.
void ShaderGen::SetGLCapabilities(const GLCapabilities& caps)
{
  s_gl_caps = caps;
}

const ShaderGen::GLCapabilities& ShaderGen::GetGLCapabilities()
{
  return s_gl_caps;
}

// GLSLVK sets both m_glsl and m_spirv, so code inside an m_glsl branch still has to test m_spirv
// to tell Vulkan-style GLSL from OpenGL's.
ShaderGen::ShaderGen(RenderAPI render_api, GPUShaderLanguage language, bool supports_dual_source_blend,
                     bool supports_framebuffer_fetch)
    : m_render_api(render_api), m_shader_language(language),
      m_glsl(language == GPUShaderLanguage::GLSL || language == GPUShaderLanguage::GLSLES ||
             language == GPUShaderLanguage::GLSLVK),
      m_spirv(language == GPUShaderLanguage::GLSLVK), m_supports_dual_source_blend(supports_dual_source_blend),
      m_supports_framebuffer_fetch(supports_framebuffer_fetch)
{
  // The fields set below are read here only on GLSL paths, so HLSL can leave early.
  if (!m_glsl)
    return;

  // SPIR-V GLSL gets a fixed version line in WriteHeader, so the driver's version is parsed only
  // for OpenGL and OpenGL ES.
  if (render_api == RenderAPI::OpenGL || render_api == RenderAPI::OpenGLES)
    m_glsl_version_string = GetGLSLVersionString(render_api, GetGLSLVersion(render_api));

  // In and out blocks are core from desktop GL 3.2 and ES 3.2; below that the entry points declare
  // loose variables.
  m_use_glsl_interface_blocks = (s_gl_caps.gl_3_2 || s_gl_caps.gles_3_2 || m_spirv);
  m_use_glsl_binding_layout = m_spirv ? true : UseGLSLBindingLayout();
}

ShaderGen::~ShaderGen() = default;

GPUShaderLanguage ShaderGen::GetShaderLanguageForAPI(RenderAPI api)
{
  switch (api)
  {
  case RenderAPI::D3D11:
  case RenderAPI::D3D12:
    return GPUShaderLanguage::HLSL;
  case RenderAPI::Vulkan:
  // Metal shares the Vulkan dialect, so it follows the m_spirv branches and differs only where
  // IsMetal() is tested.
  case RenderAPI::Metal:
    return GPUShaderLanguage::GLSLVK;
  case RenderAPI::OpenGL:
    return GPUShaderLanguage::GLSL;
  case RenderAPI::OpenGLES:
    return GPUShaderLanguage::GLSLES;
  // None leaves m_glsl false, so a generator constructed with it would take the HLSL branches.
  default:
    return GPUShaderLanguage::None;
  }
}

bool ShaderGen::UseGLSLBindingLayout()
{
  // Either version brings the layout qualifiers into the core language. Otherwise all three
  // extensions are needed together, since the generated source uses explicit locations as well as
  // binding numbers for blocks and samplers.
  return (s_gl_caps.gles_3_1 || s_gl_caps.gl_4_3 ||
          (s_gl_caps.arb_explicit_attrib_location && s_gl_caps.arb_explicit_uniform_location &&
           s_gl_caps.arb_shading_language_420pack));
}

u32 ShaderGen::GetGLSLVersion(RenderAPI render_api)
{
  const char* glsl_version =
      s_gl_caps.shading_language_version.has_value() ? s_gl_caps.shading_language_version->c_str() : nullptr;
  // The version text comes from SetGLCapabilities; without it there is nothing to parse and
  // construction stops here.
  Assert(glsl_version != nullptr);

  const char* glsl_version_start = glsl_version;
  // Skips any prefix before the first digit, so "OpenGL ES GLSL ES 3.20" is parsed from "3.20".
  while (*glsl_version_start != '\0' && (*glsl_version_start < '0' || *glsl_version_start > '9'))
    glsl_version_start++;

  int major_version = 0, minor_version = 0;
  // Both numbers must be read, and text after them is ignored. On desktop 3.30 gives 3 * 100 + 30
  // = 330 and 4.60 is capped to 430; on ES 3.10 gives 310 and anything above 3.20 gives 320.
  if (std::sscanf(glsl_version_start, "%d.%d", &major_version, &minor_version) == 2)
  {
    // Later versions add nothing the generated shaders use.
    if (render_api == RenderAPI::OpenGLES)
    {
      if (major_version > 3 || (major_version == 3 && minor_version > 20))
        return 320;
    }
    else
    {
      if (major_version > 4 || (major_version == 4 && minor_version > 30))
        return 430;
    }

    return static_cast<u32>(major_version * 100 + minor_version);
  }

  ERROR_LOG("Invalid GLSL version string: '{}' ('{}')", glsl_version, glsl_version_start);
  if (render_api == RenderAPI::OpenGLES)
    return 300;
  return static_cast<u32>(major_version * 100 + minor_version);
}

TinyString ShaderGen::GetGLSLVersionString(RenderAPI render_api, u32 version)
{
  const bool gles = (render_api == RenderAPI::OpenGLES);
  TinyString ret;
  // The minor part is padded to two digits, so 300 is written as 3 and 00 instead of 30. ES needs
  // its suffix from version 300 on: 320 becomes "#version 320 es", while desktop 430 becomes
  // "#version 430".
  ret.format("#version {}{:02d}{}", version / 100, version % 100, (gles && version >= 300) ? " es" : "");
  return ret;
}

// Writes 0 instead of leaving a false macro undefined, because bodies test these with #if and GLSL
// ES rejects an undefined name there.
void ShaderGen::DefineMacro(std::stringstream& ss, const char* name, bool enabled)
{
  ss << "#define " << name << " " << (enabled ? 1 : 0) << "\n";
}

void ShaderGen::DefineMacro(std::stringstream& ss, const char* name, s32 value)
{
  ss << "#define " << name << " " << value << "\n";
}

// Must come first for every shader. GLSL wants #version ahead of other code and #extension lines
// ahead of anything that is not a preprocessor line, so the precision statements and the
// vocabulary, which contains functions, follow them.
void ShaderGen::WriteHeader(std::stringstream& ss, bool enable_rov)
{
  const bool desktop_glsl = (m_shader_language == GPUShaderLanguage::GLSL);
  const bool glsl_es = (m_shader_language == GPUShaderLanguage::GLSLES);

  if (desktop_glsl || glsl_es)
    ss << m_glsl_version_string.view() << "\n\n";
  else if (m_spirv)
    ss << "#version 450 core\n\n";

  // Without framebuffer fetch, Metal reads the feedback input as a texture with texelFetch.
  if (IsMetal() && !m_supports_framebuffer_fetch)
    ss << "#extension GL_EXT_samplerless_texture_functions : require\n";

  // EXT is preferred when both are present. DeclareFragmentEntryPoint tests in the same order, so
  // its LAST_FRAG_COLOR matches the extension enabled here; change both together.
  if (desktop_glsl || glsl_es)
  {
    if (s_gl_caps.ext_shader_framebuffer_fetch)
      ss << "#extension GL_EXT_shader_framebuffer_fetch : require\n";
    else if (s_gl_caps.arm_shader_framebuffer_fetch)
      ss << "#extension GL_ARM_shader_framebuffer_fetch : require\n";
  }

  if (desktop_glsl)
  {
    // Layout qualifiers are in use but not yet core, so the three extensions that
    // UseGLSLBindingLayout checked have to be enabled.
    if (m_use_glsl_binding_layout && !s_gl_caps.gl_4_3)
    {
      ss << "#extension GL_ARB_explicit_attrib_location : require\n";
      ss << "#extension GL_ARB_explicit_uniform_location : require\n";
      ss << "#extension GL_ARB_shading_language_420pack : require\n";
    }
    if (!s_gl_caps.gl_3_2)
      ss << "#extension GL_ARB_uniform_buffer_object : require\n";
    if (!s_gl_caps.gl_4_3 && !s_gl_caps.gles_3_1 && s_gl_caps.arb_shader_storage_buffer_object)
      ss << "#extension GL_ARB_shader_storage_buffer_object : require\n";
  }
  else if (m_spirv)
  {
    // Needed for the interlock calls that DeclareFragmentEntryPoint writes when its rov flag is
    // set, so the two flags have to be passed together.
    if (enable_rov)
      ss << "#extension GL_ARB_fragment_shader_interlock : require\n";
  }
  else if (glsl_es)
  {
    if (s_gl_caps.ext_blend_func_extended)
      ss << "#extension GL_EXT_blend_func_extended : require\n";
    if (s_gl_caps.arb_blend_func_extended)
      ss << "#extension GL_ARB_blend_func_extended : require\n";

    // These driver macros are defined only on a match, unlike the API ones below, so a body has to
    // test them with #ifdef or defined().
    if (s_gl_caps.vendor.find("Broadcom") != std::string::npos && s_gl_caps.renderer.find("V3D") != std::string::npos)
    {
      ss << "#define DRIVER_V3D 1\n";
    }
    else if (s_gl_caps.renderer.find("PowerVR") != std::string::npos)
    {
      ss << "#define DRIVER_POWERVR 1\n";
    }
  }

  DefineMacro(ss, "API_OPENGL", m_render_api == RenderAPI::OpenGL);
  DefineMacro(ss, "API_OPENGL_ES", m_render_api == RenderAPI::OpenGLES);
  DefineMacro(ss, "API_D3D11", m_render_api == RenderAPI::D3D11);
  DefineMacro(ss, "API_D3D12", m_render_api == RenderAPI::D3D12);
  DefineMacro(ss, "API_VULKAN", m_render_api == RenderAPI::Vulkan);
  DefineMacro(ss, "API_METAL", m_render_api == RenderAPI::Metal);

  // ES fragment shaders have no default precision for float, so this has to precede the
  // vocabulary, whose saturate functions take floats. Multisample samplers exist from ES 3.1 and
  // buffer samplers from ES 3.2, and naming an unknown type would fail to compile.
  if (glsl_es)
  {
    ss << "precision highp float;\n";
    ss << "precision highp int;\n";
    ss << "precision highp sampler2D;\n";
    ss << "precision highp isampler2D;\n";
    ss << "precision highp usampler2D;\n";
    if (s_gl_caps.gles_3_1)
      ss << "precision highp sampler2DMS;\n";
    if (s_gl_caps.gles_3_2)
      ss << "precision highp usamplerBuffer;\n";
    ss << "\n";
  }

  if (m_glsl)
  {
    for (const char* line : s_glsl_vocabulary)
      ss << line << "\n";
  }
  else
  {
    for (const char* line : s_hlsl_vocabulary)
      ss << line << "\n";
  }

  ss << "\n";
  // One generator can write many shaders, so the flag left by the previous one is cleared here; a
  // stale value would move the next shader's textures to the wrong set.
  m_has_uniform_buffer = false;
}

// Writes only the opening line of the block; the caller adds the braces and members.
void ShaderGen::WriteUniformBufferDeclaration(std::stringstream& ss, bool push_constant_on_vulkan)
{
  if (m_spirv)
  {
    // Push constants occupy no descriptor set, so this returns with m_has_uniform_buffer still
    // false and textures stay in set 0. On Metal the request is ignored and the block becomes an
    // ordinary uniform buffer.
    if (IsVulkan() && push_constant_on_vulkan)
    {
      ss << "layout(push_constant) uniform PushConstants\n";
      return;
    }
    ss << "layout(std140, set = 0, binding = 0) uniform UBOBlock\n";
  }
  else if (m_glsl)
  {
    if (m_use_glsl_binding_layout)
      ss << "layout(std140, binding = 0) uniform UBOBlock\n";
    else
      ss << "layout(std140) uniform UBOBlock\n";
  }
  else
  {
    ss << "cbuffer UBOBlock : register(b0)\n";
  }

  // From here on set 0 is taken in SPIR-V GLSL, so textures declared later go to set 1. Textures
  // declared earlier would not have moved.
  m_has_uniform_buffer = true;
}

// Each member is a type and a name without the semicolon, which is added here. The block has no
// instance name, so bodies use the members directly, as in u_src_rect.xy.
void ShaderGen::DeclareUniformBuffer(std::stringstream& ss, const std::initializer_list<const char*>& members,
                                     bool push_constant_on_vulkan)
{
  WriteUniformBufferDeclaration(ss, push_constant_on_vulkan);

  ss << "{\n";
  for (const char* member : members)
    ss << member << ";\n";
  ss << "};\n\n";
}

// Prefix that turns sampler2D into isampler2D or usampler2D. is_unsigned counts only together with
// is_int.
static const char* GetTypeLetter(bool is_int, bool is_unsigned)
{
  return is_int ? (is_unsigned ? "u" : "i") : "";
}

static const char* GetHLSLVectorType(bool is_int, bool is_unsigned)
{
  return is_int ? (is_unsigned ? "uint4" : "int4") : "float4";
}

void ShaderGen::DeclareTexture(std::stringstream& ss, const char* name, u32 index, bool multisampled, bool is_int,
                               bool is_unsigned)
{
  if (m_glsl)
  {
    // The set depends on what was declared before. On Vulkan it is 0 after a push constant block
    // or no block at all, and 1 after a uniform buffer; on Metal it is 1 in either case.
    if (m_spirv)
      ss << "layout(set = " << ((m_has_uniform_buffer || IsMetal()) ? 1 : 0) << ", binding = " << index << ") ";
    else if (m_use_glsl_binding_layout)
      ss << "layout(binding = " << index << ") ";

    ss << "uniform " << GetTypeLetter(is_int, is_unsigned) << (multisampled ? "sampler2DMS " : "sampler2D ") << name
       << ";\n";
  }
  else
  {
    ss << (multisampled ? "Texture2DMS<" : "Texture2D<") << GetHLSLVectorType(is_int, is_unsigned) << "> " << name
       << " : register(t" << index << ");\n";
    // HLSL keeps texture and sampler apart. Both take the same index, so texture 0 uses registers
    // t0 and s0.
    ss << "SamplerState " << name << "_ss : register(s" << index << ");\n";
  }
}

// Picks the set as DeclareTexture does, but writes no sampler for HLSL, since LOAD_TEXTURE_BUFFER
// reads by index through Load.
void ShaderGen::DeclareTextureBuffer(std::stringstream& ss, const char* name, u32 index, bool is_int, bool is_unsigned)
{
  if (m_glsl)
  {
    if (m_spirv)
      ss << "layout(set = " << ((m_has_uniform_buffer || IsMetal()) ? 1 : 0) << ", binding = " << index << ") ";
    else if (m_use_glsl_binding_layout)
      ss << "layout(binding = " << index << ") ";

    ss << "uniform " << GetTypeLetter(is_int, is_unsigned) << "samplerBuffer " << name << ";\n";
  }
  else
  {
    ss << "Buffer<" << GetHLSLVectorType(is_int, is_unsigned) << "> " << name << " : register(t" << index << ");\n";
  }
}

void ShaderGen::DeclareImage(std::stringstream& ss, const char* name, u32 index, bool is_float, bool is_int,
                             bool is_unsigned)
{
  if (m_glsl)
  {
    // On Vulkan images take the set after the textures: 1 while those are in set 0, and 2 once a
    // uniform buffer has pushed them to set 1.
    if (m_spirv)
      ss << "layout(set = " << (m_has_uniform_buffer ? 2 : 1) << ", binding = " << index;
    else
      ss << "layout(binding = " << index;

    ss << ", " << (is_int ? (is_unsigned ? "rgba8ui" : "rgba8i") : "rgba8") << ") "
       << "uniform restrict coherent image2D " << name << ";\n";
  }
  else
  {
    // Rasterizer ordered views order overlapping pixel accesses by themselves, which is why the
    // ROV region macros can be empty in HLSL.
    ss << "RasterizerOrderedTexture2D<"
       << (is_int ? (is_unsigned ? "uint4" : "int4") : (is_float ? "float4" : "unorm float4")) << "> " << name
       << " : register(u" << index << ");\n";
  }
}

// The text ends in a space so that it can stand directly before what follows. sample wins when
// both flags are set. A centroid output gives "centroid out " for a block member in old GLSL and
// "centroid " elsewhere.
const char* ShaderGen::GetInterpolationQualifier(bool interface_block, bool centroid, bool sample, bool is_out) const
{
  // Old GLSL wants the direction inside the qualifier of a block member.
  if (!m_glsl || !interface_block || m_spirv || s_gl_caps.arb_shading_language_420pack)
    return sample ? "sample " : (centroid ? "centroid " : "");

  if (sample)
    return is_out ? "sample out " : "sample in ";
  if (centroid)
    return is_out ? "centroid out " : "centroid in ";
  return "";
}

// Writes attributes, outputs and the line with main, leaving the opening brace to the caller in
// GLSL and HLSL alike. Outputs go in a fixed order of colors, texcoords and additional ones.
// DeclareFragmentEntryPoint lists its inputs in the same order, so the two shaders of a pair have
// to pass matching counts and declarations. msaa asks for centroid interpolation and ssaa for
// per-sample interpolation.
void ShaderGen::DeclareVertexEntryPoint(
    std::stringstream& ss, const std::initializer_list<const char*>& attributes, u32 num_color_outputs,
    u32 num_texcoord_outputs, const std::initializer_list<std::pair<const char*, const char*>>& additional_outputs,
    bool declare_vertex_id, const char* output_block_suffix, bool msaa, bool ssaa, bool noperspective_color)
{
  const char* np = noperspective_color ? "noperspective " : "";

  if (m_glsl)
  {
    u32 attribute_counter = 0;
    for (const char* attribute : attributes)
    {
      // Without a layout qualifier the source carries no location, and it is settled when the
      // program is linked.
      if (m_use_glsl_binding_layout)
        ss << "layout(location = " << attribute_counter << ") in " << attribute << ";\n";
      else
        ss << "in " << attribute << ";\n";
      attribute_counter++;
    }

    if (m_use_glsl_interface_blocks)
    {
      const char* qualifier = GetInterpolationQualifier(true, msaa, ssaa, true);

      // Block members take consecutive locations from 0, so with one color and one texcoord v_col0
      // is at 0 and v_tex0 at 1. Stages that disagree on the counts would read each other's values
      // wrongly.
      if (m_spirv)
        ss << "layout(location = 0) ";

      // OpenGL matches blocks by name, and the fragment side uses plain VertexData, so a block
      // with a suffix cannot feed it directly.
      ss << "out VertexData" << output_block_suffix << " {\n";
      for (u32 i = 0; i < num_color_outputs; i++)
        ss << "  " << np << qualifier << "float4 v_col" << i << ";\n";
      for (u32 i = 0; i < num_texcoord_outputs; i++)
        ss << "  " << qualifier << "float2 v_tex" << i << ";\n";
      for (const auto& [output_qualifier, declaration] : additional_outputs)
      {
        // An explicit qualifier such as flat replaces the shared one and is not combined with it.
        const char* qualifier_to_use = (std::strlen(output_qualifier) > 0) ? output_qualifier : qualifier;
        ss << "  " << qualifier_to_use << " " << declaration << ";\n";
      }
      ss << "};\n";
    }
    else
    {
      const char* qualifier = GetInterpolationQualifier(false, msaa, ssaa, true);

      for (u32 i = 0; i < num_color_outputs; i++)
        ss << qualifier << np << "out float4 v_col" << i << ";\n";
      for (u32 i = 0; i < num_texcoord_outputs; i++)
        ss << qualifier << "out float2 v_tex" << i << ";\n";
      for (const auto& [output_qualifier, declaration] : additional_outputs)
      {
        const char* qualifier_to_use = (std::strlen(output_qualifier) > 0) ? output_qualifier : qualifier;
        ss << qualifier_to_use << " out " << declaration << ";\n";
      }
    }

    // Lets a body write v_pos in both languages: here it is the builtin, in HLSL an output
    // parameter.
    ss << "#define v_pos gl_Position\n\n";
    if (declare_vertex_id)
    {
      // Vulkan GLSL names this builtin differently. The cast gives v_id the same type as in HLSL,
      // so an expression such as v_id & 2u compiles in both.
      if (m_spirv)
        ss << "#define v_id uint(gl_VertexIndex)\n";
      else
        ss << "#define v_id uint(gl_VertexID)\n";
    }

    ss << "\n";
    ss << "void main()\n";
  }
  else
  {
    const char* qualifier = GetInterpolationQualifier(false, msaa, ssaa, true);

    ss << "void main(\n";

    if (declare_vertex_id)
      ss << "  in uint v_id : SV_VertexID,\n";

    u32 attribute_counter = 0;
    for (const char* attribute : attributes)
    {
      ss << "  in " << attribute << " : ATTR" << attribute_counter << ",\n";
      attribute_counter++;
    }

    for (u32 i = 0; i < num_color_outputs; i++)
      ss << "  " << qualifier << np << "out float4 v_col" << i << " : COLOR" << i << ",\n";

    for (u32 i = 0; i < num_texcoord_outputs; i++)
      ss << "  " << qualifier << "out float2 v_tex" << i << " : TEXCOORD" << i << ",\n";

    // Additional outputs continue the TEXCOORD numbering: with one texcoord the first of them is
    // TEXCOORD1. The fragment side has to count the same way.
    u32 additional_counter = num_texcoord_outputs;
    for (const auto& [output_qualifier, declaration] : additional_outputs)
    {
      const char* qualifier_to_use = (std::strlen(output_qualifier) > 0) ? output_qualifier : qualifier;
      ss << "  " << qualifier_to_use << " out " << declaration << " : TEXCOORD" << additional_counter << ",\n";
      additional_counter++;
    }

    // Position is written unconditionally and last, so each parameter before it can end in a
    // comma.
    ss << "  out float4 v_pos : SV_Position)\n";
  }
}

// Writes the inputs, aliases for builtins, macros for reading the render target and the outputs,
// again stopping before the opening brace. The aliases exist only if asked for: a body that uses
// v_pos, f_sample_index or o_depth has to set the matching flag.
void ShaderGen::DeclareFragmentEntryPoint(
    std::stringstream& ss, u32 num_color_inputs, u32 num_texcoord_inputs,
    const std::initializer_list<std::pair<const char*, const char*>>& additional_inputs, bool declare_fragcoord,
    u32 num_color_outputs, bool dual_source_output, bool depth_output, bool msaa, bool ssaa, bool declare_sample_id,
    bool noperspective_color, bool feedback_loop, bool rov, bool centroid_inputs)
{
  const char* np = noperspective_color ? "noperspective " : "";
  // On a multisampled target inputs are read at the centroid, as the vertex shaders that draw primitives write them.
  const bool centroid = (msaa && centroid_inputs);

  if (m_glsl)
  {
    // GLSL does not allow an empty interface block, so nothing is written when there are no
    // inputs.
    if (num_color_inputs > 0 || num_texcoord_inputs > 0 || additional_inputs.size() > 0)
    {
      if (m_use_glsl_interface_blocks)
      {
        const char* qualifier = GetInterpolationQualifier(true, centroid, ssaa, false);

        if (m_spirv)
          ss << "layout(location = 0) ";

        ss << "in VertexData {\n";
        for (u32 i = 0; i < num_color_inputs; i++)
          ss << "  " << qualifier << np << "float4 v_col" << i << ";\n";
        for (u32 i = 0; i < num_texcoord_inputs; i++)
          ss << "  " << qualifier << "float2 v_tex" << i << ";\n";
        for (const auto& [input_qualifier, declaration] : additional_inputs)
        {
          const char* qualifier_to_use = (std::strlen(input_qualifier) > 0) ? input_qualifier : qualifier;
          ss << "  " << qualifier_to_use << " " << declaration << ";\n";
        }
        ss << "};\n";
      }
      else
      {
        const char* qualifier = GetInterpolationQualifier(false, centroid, ssaa, false);

        for (u32 i = 0; i < num_color_inputs; i++)
          ss << qualifier << np << "in float4 v_col" << i << ";\n";
        for (u32 i = 0; i < num_texcoord_inputs; i++)
          ss << qualifier << "in float2 v_tex" << i << ";\n";
        for (const auto& [input_qualifier, declaration] : additional_inputs)
        {
          const char* qualifier_to_use = (std::strlen(input_qualifier) > 0) ? input_qualifier : qualifier;
          ss << qualifier_to_use << " in " << declaration << ";\n";
        }
      }
    }

    if (declare_fragcoord)
      ss << "#define v_pos gl_FragCoord\n";
    if (declare_sample_id)
      ss << "#define f_sample_index uint(gl_SampleID)\n";
    if (depth_output)
      ss << "#define o_depth gl_FragDepth\n";

    // Only output 0 can become inout, and the feedback code below decides that before the outputs
    // are declared.
    const char* target_0_qualifier = "out";

    if (feedback_loop)
    {
      // Both features read the current target color, and both can claim set 2: the feedback input
      // here and the images from DeclareImage.
      Assert(!rov);

      if (m_render_api == RenderAPI::OpenGL || m_render_api == RenderAPI::OpenGLES)
      {
        Assert(m_supports_framebuffer_fetch);
        if (s_gl_caps.ext_shader_framebuffer_fetch)
        {
          // An inout output starts with the color already in the target. LAST_FRAG_COLOR therefore
          // has to be read before o_col0 is assigned; afterwards it would give the new value.
          target_0_qualifier = "inout";
          ss << "#define LAST_FRAG_COLOR o_col0\n";
        }
        else if (s_gl_caps.arm_shader_framebuffer_fetch)
        {
          // This builtin is separate from the output, so o_col0 stays a plain out and writing it
          // does not change LAST_FRAG_COLOR.
          ss << "#define LAST_FRAG_COLOR gl_LastFragColorARM\n";
        }
      }
      else if (IsVulkan() || (IsMetal() && m_supports_framebuffer_fetch))
      {
        // With MSAA the load needs a sample index, and using gl_SampleID makes the shader run once
        // per sample.
        ss << "layout(input_attachment_index = 0, set = 2, binding = 0) uniform "
           << (msaa ? "subpassInputMS" : "subpassInput") << " u_input_rt;\n";
        ss << "#define LAST_FRAG_COLOR " << (msaa ? "subpassLoad(u_input_rt, gl_SampleID)" : "subpassLoad(u_input_rt)")
           << "\n";
      }
      else if (IsMetal())
      {
        // Takes the same set and binding as the input attachment, but reads a texture at the
        // fragment's own pixel. The last argument is mip level 0, or the sample index with MSAA.
        ss << "layout(set = 2, binding = 0) uniform " << (msaa ? "texture2DMS" : "texture2D") << " u_input_rt;\n";
        ss << "#define LAST_FRAG_COLOR texelFetch(u_input_rt, int2(gl_FragCoord.xy), " << (msaa ? "gl_SampleID" : "0")
           << ")\n";
      }
    }

    if (rov)
    {
      // Overlapping fragments pass through the region between BEGIN_ROV_REGION and END_ROV_REGION
      // in primitive order, so a load, blend and store inside it sees the result of earlier
      // primitives.
      ss << "layout(pixel_interlock_ordered) in;\n";
      ss << "#define ROV_LOAD(name, coords) imageLoad(name, ivec2(coords))\n";
      ss << "#define ROV_STORE(name, coords, value) imageStore(name, ivec2(coords), value)\n";
      ss << "#define BEGIN_ROV_REGION beginInvocationInterlockARB()\n";
      ss << "#define END_ROV_REGION endInvocationInterlockARB()\n";
    }

    if (m_use_glsl_binding_layout)
    {
      // Dual source blending feeds two outputs to one attachment: o_col0 and o_col1 share location
      // 0 and differ by index 0 and 1. Without device support o_col1 goes to location 1, like a
      // second target.
      if (dual_source_output && num_color_outputs > 1 && m_supports_dual_source_blend)
      {
        for (u32 i = 0; i < num_color_outputs; i++)
        {
          ss << "layout(location = 0, index = " << i << ") " << ((i == 0) ? target_0_qualifier : "out")
             << " float4 o_col" << i << ";\n";
        }
      }
      else
      {
        for (u32 i = 0; i < num_color_outputs; i++)
        {
          ss << "layout(location = " << i << ") " << ((i == 0) ? target_0_qualifier : "out") << " float4 o_col" << i
             << ";\n";
        }
      }
    }
    else
    {
      for (u32 i = 0; i < num_color_outputs; i++)
        ss << ((i == 0) ? target_0_qualifier : "out") << " float4 o_col" << i << ";\n";
    }

    ss << "\n";
    ss << "void main()\n";
  }
  else
  {
    const char* qualifier = GetInterpolationQualifier(false, centroid, ssaa, false);

    if (rov)
    {
      ss << "#define ROV_LOAD(name, coords) name[uint2(coords)]\n";
      ss << "#define ROV_STORE(name, coords, value) name[uint2(coords)] = value\n";
      ss << "#define BEGIN_ROV_REGION\n";
      ss << "#define END_ROV_REGION\n";
    }

    ss << "void main(\n";

    bool first = true;
    // Any group of parameters may be empty, so the comma is written before each parameter except
    // the first. With one color input and one output this gives v_col0, a comma, then o_col0.
    const auto next = [&ss, &first]() -> std::stringstream&
    {
      if (!first)
        ss << ",\n";
      first = false;
      return ss;
    };

    for (u32 i = 0; i < num_color_inputs; i++)
      next() << "  " << qualifier << np << "in float4 v_col" << i << " : COLOR" << i;
    for (u32 i = 0; i < num_texcoord_inputs; i++)
      next() << "  " << qualifier << "in float2 v_tex" << i << " : TEXCOORD" << i;

    u32 additional_counter = num_texcoord_inputs;
    for (const auto& [input_qualifier, declaration] : additional_inputs)
    {
      const char* qualifier_to_use = (std::strlen(input_qualifier) > 0) ? input_qualifier : qualifier;
      next() << "  " << qualifier_to_use << " in " << declaration << " : TEXCOORD" << additional_counter;
      additional_counter++;
    }

    if (declare_fragcoord)
      next() << "  in float4 v_pos : SV_Position";
    if (declare_sample_id)
      next() << "  in uint f_sample_index : SV_SampleIndex";
    if (depth_output)
      next() << "  out float o_depth : SV_Depth";
    for (u32 i = 0; i < num_color_outputs; i++)
      next() << "  out float4 o_col" << i << " : SV_Target" << i;

    ss << ")\n";
  }
}

// Covers the screen with one triangle computed from v_id, so it needs a draw of three vertices and
// no vertex buffer. Ids 0, 1 and 2 give v_tex0 (0,0), (2,0) and (0,2), hence positions (-1,1),
// (3,1) and (-1,-3). The part inside the screen spans v_tex0 from 0 to 1.
std::string ShaderGen::GenerateScreenQuadVertexShader(float z)
{
  std::stringstream ss;
  WriteHeader(ss);
  DeclareVertexEntryPoint(ss, {}, 0, 1, {}, true);
  ss << "{\n";
  ss << "  v_tex0 = float2(float((v_id << 1) & 2u), float(v_id & 2u));\n";
  // A whole number prints without a point, and "0f" is no GLSL literal: the point is added.
  std::ostringstream z_text;
  z_text << z;
  // 0.5 has a point and 1e-05 an exponent, so both stay as printed; 1 becomes 1.0 and is written
  // as 1.0f.
  if (z_text.str().find_first_of(".en") == std::string::npos)
    z_text << ".0";
  ss << "  v_pos = float4(v_tex0 * float2(2.0f, -2.0f) + float2(-1.0f, 1.0f), " << z_text.str() << "f, 1.0f);\n";
  // The formula puts v_tex0 (0,0) at y = 1, the top of the screen in Direct3D and Metal. In Vulkan
  // y points down, and in OpenGL row 0 is at the bottom, so for both the origin belongs at y = -1.
  ss << "  #if API_OPENGL || API_OPENGL_ES || API_VULKAN\n";
  ss << "    v_pos.y = -v_pos.y;\n";
  ss << "  #endif\n";
  ss << "}\n";
  return ss.str();
}

// Uses the same triangle as the screen quad, but maps the visible area to a chosen part of the
// texture.
std::string ShaderGen::GenerateUVQuadVertexShader()
{
  std::stringstream ss;
  WriteHeader(ss);
  DeclareUniformBuffer(ss, {"float2 u_uv_min", "float2 u_uv_max"}, true);
  DeclareVertexEntryPoint(ss, {}, 0, 1, {}, true);
  ss << "\n{\n";
  ss << "  v_tex0 = float2(float((v_id << 1) & 2u), float(v_id & 2u));\n";
  ss << "  v_pos = float4(v_tex0 * float2(2.0f, -2.0f) + float2(-1.0f, 1.0f), 0.0f, 1.0f);\n";
  // Has to follow the v_pos line, which still needs the 0 to 2 values. With u from 0.25 to 0.75,
  // vertex 1 gets 0.25 + 0.5 * 2 = 1.25, and interpolation reaches 0.75 at the right screen edge.
  ss << "  v_tex0 = u_uv_min + (u_uv_max - u_uv_min) * v_tex0;\n";
  ss << "  #if API_OPENGL || API_OPENGL_ES || API_VULKAN\n";
  ss << "    v_pos.y = -v_pos.y;\n";
  ss << "  #endif\n";
  ss << "}\n";
  return ss.str();
}

// Declares one texcoord that the body does not use, so that its inputs match the quad vertex
// shaders above, which write one.
std::string ShaderGen::GenerateFillFragmentShader()
{
  std::stringstream ss;
  WriteHeader(ss);
  DeclareUniformBuffer(ss, {"float4 u_fill_color"}, true);
  DeclareFragmentEntryPoint(ss, 0, 1, {}, false, 1);
  ss << "\n{\n";
  ss << "  o_col0 = u_fill_color;\n";
  ss << "}\n";
  return ss.str();
}

// u_src_rect holds the origin in xy and the size in zw, in normalized coordinates: (0.5, 0, 0.5,
// 1) copies the right half of the source.
std::string ShaderGen::GenerateCopyFragmentShader()
{
  std::stringstream ss;
  WriteHeader(ss);
  // Has to precede samp0. As push constants on Vulkan it leaves samp0 in set 0; on Metal it is a
  // uniform buffer and samp0 goes to set 1.
  DeclareUniformBuffer(ss, {"float4 u_src_rect"}, true);
  DeclareTexture(ss, "samp0", 0);
  DeclareFragmentEntryPoint(ss, 0, 1, {}, false, 1);
  ss << "\n{\n";
  ss << "  float2 coords = u_src_rect.xy + v_tex0 * u_src_rect.zw;\n";
  ss << "  o_col0 = SAMPLE_TEXTURE(samp0, coords);\n";
  ss << "}\n";
  return ss.str();
}

std::string ShaderGen::GenerateImGuiVertexShader()
{
  std::stringstream ss;
  WriteHeader(ss);
  DeclareUniformBuffer(ss, {"float4x4 ProjectionMatrix"}, true);
  // Attributes are numbered in list order, so position, texcoord and color get 0, 1 and 2, as
  // locations or as ATTR0 to ATTR2. The vertex layout used with this shader has to agree.
  DeclareVertexEntryPoint(ss, {"float2 a_pos", "float2 a_tex0", "float4 a_col0"}, 1, 1, {});
  ss << "\n{\n";
  ss << "  v_pos = mul(ProjectionMatrix, float4(a_pos, 0.f, 1.f));\n";
  ss << "  v_col0 = a_col0;\n";
  ss << "  v_tex0 = a_tex0;\n";
  // Only Vulkan has y pointing down in clip space, so the projection result is flipped there and
  // used unchanged elsewhere.
  ss << "  #if API_VULKAN\n";
  ss << "    v_pos.y = -v_pos.y;\n";
  ss << "  #endif\n";
  ss << "}\n";
  return ss.str();
}

std::string ShaderGen::GenerateImGuiFragmentShader()
{
  std::stringstream ss;
  WriteHeader(ss);
  // No uniform block is declared here, so samp0 lands in set 0 on Vulkan. That agrees with the
  // vertex shader above, whose matrix is a push constant there and takes no set.
  DeclareTexture(ss, "samp0", 0);
  DeclareFragmentEntryPoint(ss, 1, 1, {}, false, 1);
  ss << "\n{\n";
  ss << "  o_col0 = v_col0 * SAMPLE_TEXTURE(samp0, v_tex0);\n";
  ss << "}\n";
  return ss.str();
}
