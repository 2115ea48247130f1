/*
 * Checks the shader text that ShaderGen writes for each API, with no GPU or graphics context
 * involved. A test makes a ShaderGen for an API and language, lets it write into a string stream,
 * and looks for exact fragments or compares the whole text. For OpenGL the result also depends on
 * capabilities held statically by ShaderGen, which ScopedGLCapabilities sets for the length of a
 * scope. Declarations can affect later ones from the same generator, so the order of the calls
 * within a test matters.
 */
#include "util/gpu_device/shadergen.h"

#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace
{

bool Contains(const std::string& haystack, std::string_view needle)
{
  return haystack.find(needle) != std::string::npos;
}

// Installs GL capabilities for one test and takes them away after it.
class ScopedGLCapabilities
{
public:
  explicit ScopedGLCapabilities(const ShaderGen::GLCapabilities& caps) { ShaderGen::SetGLCapabilities(caps); }
  // Goes back to default capabilities and not to the ones that were set before. Two of these must
  // therefore not overlap, or the inner one would wipe what the outer one installed.
  ~ScopedGLCapabilities() { ShaderGen::SetGLCapabilities({}); }
};

// Describes a desktop driver by hand, in place of the values a real context would report.
ShaderGen::GLCapabilities DesktopGL33()
{
  ShaderGen::GLCapabilities caps;
  caps.gl_3_2 = true;
  caps.shading_language_version = "3.30";
  return caps;
}

// The version text has the prefix that OpenGL ES drivers put before the number, which the parser
// has to skip.
ShaderGen::GLCapabilities GLES30()
{
  ShaderGen::GLCapabilities caps;
  caps.shading_language_version = "OpenGL ES GLSL ES 3.00";
  return caps;
}

// Returns the header alone. The generator is taken by reference and not copied, so a test can go
// on using the same object.
std::string Header(ShaderGen& sg)
{
  std::stringstream ss;
  sg.WriteHeader(ss);
  return ss.str();
}

TEST(ShaderGenTest, LanguageForEachAPI)
{
  EXPECT_EQ(ShaderGen::GetShaderLanguageForAPI(RenderAPI::D3D11), GPUShaderLanguage::HLSL);
  EXPECT_EQ(ShaderGen::GetShaderLanguageForAPI(RenderAPI::D3D12), GPUShaderLanguage::HLSL);
  EXPECT_EQ(ShaderGen::GetShaderLanguageForAPI(RenderAPI::Vulkan), GPUShaderLanguage::GLSLVK);
  // Metal shares Vulkan's GLSL dialect, which is why the Metal tests below pass GLSLVK and differ
  // by the API alone.
  EXPECT_EQ(ShaderGen::GetShaderLanguageForAPI(RenderAPI::Metal), GPUShaderLanguage::GLSLVK);
  EXPECT_EQ(ShaderGen::GetShaderLanguageForAPI(RenderAPI::OpenGL), GPUShaderLanguage::GLSL);
  EXPECT_EQ(ShaderGen::GetShaderLanguageForAPI(RenderAPI::OpenGLES), GPUShaderLanguage::GLSLES);
  EXPECT_EQ(ShaderGen::GetShaderLanguageForAPI(RenderAPI::None), GPUShaderLanguage::None);
}

// The header must start with begins, while macros may stand anywhere in it but has to appear as
// one unbroken piece.
struct HeaderCase
{
  RenderAPI api;
  GPUShaderLanguage language;
  const char* begins;
  const char* macros;
};

TEST(ShaderGenTest, HeadersBeginWithTheVersionAndDefineOneAPI)
{
  // Matters for the OpenGL row, where "3.30" becomes #version 330.
  const ScopedGLCapabilities caps(DesktopGL33());
  static constexpr HeaderCase cases[] = {
      {RenderAPI::Vulkan, GPUShaderLanguage::GLSLVK, "#version 450 core\n\n",
       "#define API_OPENGL 0\n#define API_OPENGL_ES 0\n#define API_D3D11 0\n#define API_D3D12 0\n#define API_VULKAN 1\n"
       "#define API_METAL 0\n"},
      {RenderAPI::Metal, GPUShaderLanguage::GLSLVK,
       "#version 450 core\n\n#extension GL_EXT_samplerless_texture_functions",
       "#define API_VULKAN 0\n#define API_METAL 1\n"},
      {RenderAPI::OpenGL, GPUShaderLanguage::GLSL, "#version 330\n\n",
       "#define API_OPENGL 1\n#define API_OPENGL_ES 0\n"},
      {RenderAPI::D3D11, GPUShaderLanguage::HLSL, "#define API_OPENGL 0\n",
       "#define API_D3D11 1\n#define API_D3D12 0\n"},
  };
  for (const HeaderCase& c : cases)
  {
    SCOPED_TRACE(GPUDevice::RenderAPIToString(c.api));
    ShaderGen sg(c.api, c.language, false, false);
    const std::string header = Header(sg);
    // rfind() with position 0 can match at the very start only, so this is a starts-with test.
    // GLSL requires #version to come before everything but comments and white space, so a match
    // further down would not do.
    EXPECT_EQ(header.rfind(c.begins, 0), 0u) << header;
    EXPECT_TRUE(Contains(header, c.macros)) << header;
  }
}

// Shader bodies use HLSL-style names such as float2 and saturate. In GLSL these are defined in the
// header, while HLSL gets roundEven mapped to its own round, so one body serves both languages.
TEST(ShaderGenTest, VocabularyFollowsTheLanguage)
{
  ShaderGen vk(RenderAPI::Vulkan, GPUShaderLanguage::GLSLVK, false, false);
  const std::string glsl = Header(vk);
  EXPECT_TRUE(Contains(glsl, "#define GLSL 1\n#define float2 vec2\n"));
  EXPECT_TRUE(Contains(glsl, "#define SAMPLE_TEXTURE(name, coords) texture(name, coords)\n"));
  EXPECT_TRUE(Contains(glsl, "float4 saturate(float4 value) { return clamp(value, float4(0.0, 0.0, 0.0, 0.0), "
                             "float4(1.0, 1.0, 1.0, 1.0)); }\n\n"));

  ShaderGen dx(RenderAPI::D3D11, GPUShaderLanguage::HLSL, false, false);
  const std::string hlsl = Header(dx);
  EXPECT_TRUE(Contains(hlsl, "#define HLSL 1\n#define roundEven round\n"));
  EXPECT_TRUE(Contains(hlsl, "#define BEGIN_ARRAY(type, size) {\n#define END_ARRAY }\n\n"));
  // #version is a GLSL directive that an HLSL compiler would reject.
  EXPECT_FALSE(Contains(hlsl, "#version"));
}

TEST(ShaderGenTest, GLSLESHeaderSetsPrecision)
{
  ShaderGen::GLCapabilities caps = GLES30();
  // The driver macro is taken from the renderer string, so a name containing PowerVR is enough to
  // set it.
  caps.renderer = "PowerVR Rogue";
  caps.ext_shader_framebuffer_fetch = true;
  const ScopedGLCapabilities scoped(caps);

  ShaderGen sg(RenderAPI::OpenGLES, GPUShaderLanguage::GLSLES, false, true);
  const std::string header = Header(sg);
  // GLSL ES 3.00 wants #extension lines before any other code, so the line has to follow the
  // version directly, ahead of the precision statements.
  EXPECT_EQ(header.rfind("#version 300 es\n\n#extension GL_EXT_shader_framebuffer_fetch : require\n", 0), 0u) << header;
  EXPECT_TRUE(Contains(header, "#define DRIVER_POWERVR 1\n"));
  EXPECT_TRUE(Contains(header, "precision highp float;\nprecision highp int;\nprecision highp sampler2D;\n"
                               "precision highp isampler2D;\nprecision highp usampler2D;\n\n"));
  // Multisample samplers came with GLSL ES 3.10, so a precision statement for them would not
  // compile in a 3.00 shader.
  EXPECT_FALSE(Contains(header, "sampler2DMS"));
}

TEST(ShaderGenTest, OldDesktopGLAsksForExtensions)
{
  ShaderGen::GLCapabilities caps;
  // The text after the number is the driver's own and must not disturb the parsing: "1.50 Mesa"
  // gives #version 150.
  caps.shading_language_version = "1.50 Mesa";
  // Features that later versions have built in must be asked for at 1.50, and each flag set here
  // has its own #extension line in the expected text. The uniform buffer line appears as well,
  // without a flag set for it.
  caps.arb_explicit_attrib_location = caps.arb_explicit_uniform_location = caps.arb_shading_language_420pack = true;
  caps.arb_shader_storage_buffer_object = true;
  const ScopedGLCapabilities scoped(caps);

  ShaderGen sg(RenderAPI::OpenGL, GPUShaderLanguage::GLSL, false, false);
  EXPECT_EQ(Header(sg), Header(sg)); // writing twice gives the same text
  const std::string header = Header(sg);
  EXPECT_EQ(header.rfind("#version 150\n\n#extension GL_ARB_explicit_attrib_location : require\n"
                         "#extension GL_ARB_explicit_uniform_location : require\n"
                         "#extension GL_ARB_shading_language_420pack : require\n"
                         "#extension GL_ARB_uniform_buffer_object : require\n"
                         "#extension GL_ARB_shader_storage_buffer_object : require\n",
                         0),
            0u)
      << header;
}

TEST(ShaderGenTest, TexturesUseSetZeroOnVulkanAndSetOneOnMetal)
{
  ShaderGen vk(RenderAPI::Vulkan, GPUShaderLanguage::GLSLVK, false, false);
  std::stringstream vss;
  vk.WriteHeader(vss);
  vk.DeclareTexture(vss, "samp0", 0);
  EXPECT_TRUE(Contains(vss.str(), "layout(set = 0, binding = 0) uniform sampler2D samp0;\n"));

  ShaderGen mtl(RenderAPI::Metal, GPUShaderLanguage::GLSLVK, false, false);
  std::stringstream mss;
  mtl.WriteHeader(mss);
  mtl.DeclareTexture(mss, "samp0", 0);
  // With all three flags on, the type becomes a multisampled unsigned integer sampler. The
  // isampler2D further down comes from the middle flag alone.
  mtl.DeclareTexture(mss, "samp1", 1, true, true, true);
  EXPECT_TRUE(Contains(mss.str(), "layout(set = 1, binding = 0) uniform sampler2D samp0;\n"));
  EXPECT_TRUE(Contains(mss.str(), "layout(set = 1, binding = 1) uniform usampler2DMS samp1;\n"));

  // A uniform block moves Vulkan's textures to set 1; push constants do not.
  std::stringstream ubo;
  vk.WriteHeader(ubo);
  vk.DeclareUniformBuffer(ubo, {"float4 u_a"}, true);
  vk.DeclareTexture(ubo, "samp0", 0);
  EXPECT_TRUE(Contains(ubo.str(), "layout(push_constant) uniform PushConstants\n{\nfloat4 u_a;\n};\n\n"));
  EXPECT_TRUE(Contains(ubo.str(), "layout(set = 0, binding = 0) uniform sampler2D samp0;\n"));
  // From here on the same generator has declared a real uniform block, which takes set 0, so the
  // next texture moves to set 1. Declaring the texture first would leave it in set 0.
  vk.DeclareUniformBuffer(ubo, {"float4 u_b"}, false);
  vk.DeclareTexture(ubo, "samp1", 1, false, true, false);
  EXPECT_TRUE(Contains(ubo.str(), "layout(std140, set = 0, binding = 0) uniform UBOBlock\n"));
  EXPECT_TRUE(Contains(ubo.str(), "layout(set = 1, binding = 1) uniform isampler2D samp1;\n"));
}

// Images come one set after the textures: set 1 without a uniform block, and set 2 once a block
// has pushed both along by one.
TEST(ShaderGenTest, ImagesUseSetTwoAfterAUniformBlock)
{
  ShaderGen sg(RenderAPI::Vulkan, GPUShaderLanguage::GLSLVK, false, false);
  std::stringstream plain;
  sg.WriteHeader(plain);
  sg.DeclareImage(plain, "rov0", 0);
  EXPECT_TRUE(Contains(plain.str(), "layout(set = 1, binding = 0, rgba8) uniform restrict coherent image2D rov0;\n"));

  std::stringstream after_block;
  sg.WriteHeader(after_block);
  sg.DeclareUniformBuffer(after_block, {"float4 u_a"}, false);
  sg.DeclareImage(after_block, "rov0", 0, false, true, true);
  EXPECT_TRUE(
      Contains(after_block.str(), "layout(set = 2, binding = 0, rgba8ui) uniform restrict coherent image2D rov0;\n"));
}

TEST(ShaderGenTest, AFragmentEntryPointWithoutInputsDeclaresNoBlock)
{
  ShaderGen sg(RenderAPI::Vulkan, GPUShaderLanguage::GLSLVK, false, false);
  std::stringstream none;
  // No header is written here, so the stream holds the entry point alone and the complete text can
  // be compared. With no colours, texture coordinates or further inputs, the VertexData block must
  // be left out, since GLSL doesn't allow an empty one.
  sg.DeclareFragmentEntryPoint(none, 0, 0, {});
  EXPECT_EQ(none.str(), "layout(location = 0) out float4 o_col0;\n\nvoid main()\n");

  std::stringstream some;
  // One colour, one texture coordinate and one extra input, with position, depth output and
  // multisampling asked for. The generated inputs get centroid, while the extra one keeps the flat
  // it was given.
  sg.DeclareFragmentEntryPoint(some, 1, 1, {{"flat", "uint v_flags"}}, true, 1, false, true, true);
  EXPECT_EQ(some.str(), "layout(location = 0) in VertexData {\n"
                        "  centroid float4 v_col0;\n"
                        "  centroid float2 v_tex0;\n"
                        "  flat uint v_flags;\n"
                        "};\n"
                        "#define v_pos gl_FragCoord\n"
                        "#define o_depth gl_FragDepth\n"
                        "layout(location = 0) out float4 o_col0;\n\nvoid main()\n");
}

// Both generators get the same request for dual-source output and differ in the constructor flag.
// Without the capability the two colours are ordinary outputs at locations 0 and 1; with it they
// share location 0 and are told apart by index.
TEST(ShaderGenTest, DualSourceOutputNeedsTheCapability)
{
  ShaderGen without(RenderAPI::Vulkan, GPUShaderLanguage::GLSLVK, false, false);
  std::stringstream a;
  without.DeclareFragmentEntryPoint(a, 0, 1, {}, false, 2, true);
  EXPECT_TRUE(Contains(a.str(), "layout(location = 0) out float4 o_col0;\nlayout(location = 1) out float4 o_col1;\n"));

  ShaderGen with(RenderAPI::Vulkan, GPUShaderLanguage::GLSLVK, true, false);
  std::stringstream b;
  with.DeclareFragmentEntryPoint(b, 0, 1, {}, false, 2, true);
  EXPECT_TRUE(Contains(b.str(), "layout(location = 0, index = 0) out float4 o_col0;\n"
                                "layout(location = 0, index = 1) out float4 o_col1;\n"));
}

TEST(ShaderGenTest, VertexEntryPoints)
{
  ShaderGen sg(RenderAPI::Vulkan, GPUShaderLanguage::GLSLVK, false, false);
  std::stringstream ss;
  // Per-sample shading puts sample before each output, and noperspective goes to the colour only.
  // The extra output has an empty qualifier, and the space written after it gives the two spaces
  // in the expected line.
  sg.DeclareVertexEntryPoint(ss, {"float2 a_pos"}, 1, 1, {{"", "float v_depth"}}, true, "", false, true, true);
  EXPECT_EQ(ss.str(), "layout(location = 0) in float2 a_pos;\n"
                      "layout(location = 0) out VertexData {\n"
                      "  noperspective sample float4 v_col0;\n"
                      "  sample float2 v_tex0;\n"
                      "  sample  float v_depth;\n"
                      "};\n"
                      "#define v_pos gl_Position\n\n"
                      "#define v_id uint(gl_VertexIndex)\n"
                      "\nvoid main()\n");

  // Without interface blocks (old desktop GL) the outputs stand alone and the vertex id is GL's.
  const ScopedGLCapabilities caps(
      []
      {
        // Version 1.30 has neither interface blocks nor explicit locations, so the attribute has
        // no layout and the colour output carries centroid itself. The lambda is called on the
        // spot to build the value for the guard.
        ShaderGen::GLCapabilities c;
        c.shading_language_version = "1.30";
        return c;
      }());
  ShaderGen gl(RenderAPI::OpenGL, GPUShaderLanguage::GLSL, false, false);
  std::stringstream gss;
  gl.DeclareVertexEntryPoint(gss, {"float2 a_pos"}, 1, 0, {}, true, "", true);
  EXPECT_EQ(gss.str(), "in float2 a_pos;\ncentroid out float4 v_col0;\n#define v_pos gl_Position\n\n"
                       "#define v_id uint(gl_VertexID)\n\nvoid main()\n");
}

TEST(ShaderGenTest, FeedbackLoopsPerAPI)
{
  ShaderGen vk(RenderAPI::Vulkan, GPUShaderLanguage::GLSLVK, false, false);
  std::stringstream a;
  // The final flag asks for reading the current target. Vulkan does this through a subpass input,
  // which returns the current pixel without coordinates.
  vk.DeclareFragmentEntryPoint(a, 0, 0, {}, false, 1, false, false, false, false, false, false, true);
  EXPECT_TRUE(Contains(a.str(), "layout(input_attachment_index = 0, set = 2, binding = 0) uniform subpassInput "
                                "u_input_rt;\n#define LAST_FRAG_COLOR subpassLoad(u_input_rt)\n"));

  ShaderGen mtl(RenderAPI::Metal, GPUShaderLanguage::GLSLVK, false, false);
  std::stringstream b;
  // Metal reads the target as a texture at the fragment's own position. Multisampling is on in
  // this call, so the type is texture2DMS and the fetch also needs gl_SampleID.
  mtl.DeclareFragmentEntryPoint(b, 0, 0, {}, false, 1, false, false, true, false, false, false, true);
  EXPECT_TRUE(Contains(b.str(),
                       "layout(set = 2, binding = 0) uniform texture2DMS u_input_rt;\n"
                       "#define LAST_FRAG_COLOR texelFetch(u_input_rt, int2(gl_FragCoord.xy), gl_SampleID)\n"));
}

// The number is major times 100 plus the two minor digits, so "3.10" gives 310. Desktop versions
// stop at 430, as the "4.60 NVIDIA" row shows, while ES 3.20 is returned as it is.
TEST(ShaderGenTest, GLSLVersions)
{
  struct Case
  {
    RenderAPI api;
    const char* version;
    u32 expected;
  };
  static constexpr Case cases[] = {
      {RenderAPI::OpenGL, "4.60 NVIDIA", 430},
      {RenderAPI::OpenGLES, "OpenGL ES GLSL ES 3.20", 320},
      {RenderAPI::OpenGLES, "OpenGL ES GLSL ES 3.10", 310},
      {RenderAPI::OpenGL, "3.30", 330},
      {RenderAPI::OpenGL, "4.30", 430},
  };
  for (const Case& c : cases)
  {
    ShaderGen::GLCapabilities caps;
    caps.shading_language_version = c.version;
    // Made anew in each pass and destroyed at its end, so the guards never overlap, and the one
    // after the loop starts from the defaults.
    const ScopedGLCapabilities scoped(caps);
    EXPECT_EQ(ShaderGen::GetGLSLVersion(c.api), c.expected) << c.version;
  }

  ShaderGen::GLCapabilities caps;
  caps.shading_language_version = "unknown";
  const ScopedGLCapabilities scoped(caps);
  // Has to exist before the version is asked for, because the message is written during that call.
  ScopedLogRecorder log;
  // A text without a usable number falls back to 300 on ES and leaves a log message naming the
  // text.
  EXPECT_EQ(ShaderGen::GetGLSLVersion(RenderAPI::OpenGLES), 300u);
  EXPECT_TRUE(log.Contains("Invalid GLSL version string: 'unknown' ('')"));
}

TEST(ShaderGenTest, GLSLVersionLines)
{
  // ES versions carry the suffix es. Without it a compiler would take the number for a desktop
  // version.
  EXPECT_EQ(ShaderGen::GetGLSLVersionString(RenderAPI::OpenGLES, 300).view(), "#version 300 es");
  EXPECT_EQ(ShaderGen::GetGLSLVersionString(RenderAPI::OpenGLES, 310).view(), "#version 310 es");
  EXPECT_EQ(ShaderGen::GetGLSLVersionString(RenderAPI::OpenGL, 330).view(), "#version 330");
  EXPECT_EQ(ShaderGen::GetGLSLVersionString(RenderAPI::OpenGL, 150).view(), "#version 150");
}

TEST(ShaderGenTest, ScreenQuadDepthIsAlwaysAFloatLiteral)
{
  // The stream's format, with a point added to whole numbers ("0f" would not compile).
  ShaderGen sg(RenderAPI::Vulkan, GPUShaderLanguage::GLSLVK, false, false);
  // The searched fragment ends the position: the depth is its third component, followed by a w of
  // 1.
  EXPECT_TRUE(Contains(sg.GenerateScreenQuadVertexShader(0.0f), "float2(-1.0f, 1.0f), 0.0f, 1.0f);\n"));
  EXPECT_TRUE(Contains(sg.GenerateScreenQuadVertexShader(1.0f), "float2(-1.0f, 1.0f), 1.0f, 1.0f);\n"));
  EXPECT_TRUE(Contains(sg.GenerateScreenQuadVertexShader(0.5f), "float2(-1.0f, 1.0f), 0.5f, 1.0f);\n"));
  // Very small numbers are printed with an exponent. 1e-07f is already a float literal without a
  // point, so none may be added.
  EXPECT_TRUE(Contains(sg.GenerateScreenQuadVertexShader(1e-7f), "float2(-1.0f, 1.0f), 1e-07f, 1.0f);\n"));
}

TEST(ShaderGenTest, ImGuiShaders)
{
  ShaderGen sg(RenderAPI::Vulkan, GPUShaderLanguage::GLSLVK, false, false);
  const std::string vs = sg.GenerateImGuiVertexShader();
  // The projection matrix goes in as a push constant, so these shaders need no uniform block.
  EXPECT_TRUE(Contains(vs, "layout(push_constant) uniform PushConstants\n{\nfloat4x4 ProjectionMatrix;\n};\n\n"));
  EXPECT_TRUE(Contains(vs, "layout(location = 2) in float4 a_col0;\n"));
  // ImGui's vertices are flat, so the matrix gets a z of 0 and a w of 1.
  EXPECT_TRUE(Contains(vs, "\n{\n  v_pos = mul(ProjectionMatrix, float4(a_pos, 0.f, 1.f));\n"));
  const std::string fs = sg.GenerateImGuiFragmentShader();
  // The vertex colour multiplies the texture sample, so a white texel leaves the vertex colour
  // unchanged.
  EXPECT_TRUE(Contains(fs, "\n{\n  o_col0 = v_col0 * SAMPLE_TEXTURE(samp0, v_tex0);\n}\n"));
}

} // namespace
