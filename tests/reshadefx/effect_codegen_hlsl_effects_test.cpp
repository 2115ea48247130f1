// Whole effects through parser and HLSL generator, checked with glslangValidator's HLSL front end.

#include "support/effect_hlsl_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace reshadefx;
using namespace reshadefx_test;

namespace
{

// Takes the effect's name without its extension. The bare file name is what the compiler sees as
// the source, while the corpus directory goes in separately, as it does for the GLSL build of the
// same effect further down.
glsl_effect compile_file(const std::string& name, const hlsl_options& o = {})
{
  const std::filesystem::path path = CORPUS / (name + ".fx");
  return compile_hlsl(read_file(path), path.filename().string(), CORPUS.string(), o);
}

} // namespace

// The parameter is a corpus effect's name without ".fx". The same string ends up in the test's
// name, so it has to be unique and made of letters, digits and underscores, as GoogleTest demands.
class EffectCodegenHlslCorpus : public ::testing::TestWithParam<std::string>
{
};

// Two stages: shader model 50 is generated with and without line markers and handed to the front
// end, then four other models are generated and judged by their text alone.
TEST_P(EffectCodegenHlslCorpus, EveryEntryPointPassesTheHlslFrontEnd)
{
  for (const bool lines : {false, true})
  {
    SCOPED_TRACE(lines ? "with line markers" : "without line markers");
    const glsl_effect effect = compile_file(GetParam(), {.shader_model = 50, .debug_info = lines});
    // ASSERT leaves the whole test body, not just this pass of the loop, so an effect that fails
    // here is not tried with the other models.
    ASSERT_TRUE(effect.ok) << effect.errors;
    ASSERT_FALSE(effect.module.code.empty());
    EXPECT_EQ(effect.code().find("__CONTINUE__"), std::string::npos);
    // The external tool is optional. Without it the text checks still run and the test can pass,
    // so a green run on such a machine says nothing about whether the HLSL is valid.
    if (have_hlsl_front_end())
    {
      // The result is a report in which an empty string means that no entry point was rejected.
      // Comparing with "" makes GoogleTest print the report, and the streamed code shows the HLSL
      // it refers to.
      EXPECT_EQ(check_entry_points(effect.module), "") << effect.code();
    }
  }
  // The other shader models compile the same effects without slips in the calling order.
  for (const unsigned model : {30u, 40u, 60u, 67u})
  {
    const glsl_effect effect = compile_file(GetParam(), {.shader_model = model});
    ASSERT_TRUE(effect.ok) << effect.errors;
    EXPECT_EQ(effect.code().find("__CONTINUE__"), std::string::npos) << model;
  }
}

// One test per name that valid_effects() returns. The lambda puts the effect's name in place of
// GoogleTest's running index, so a filter can pick one effect.
INSTANTIATE_TEST_SUITE_P(Effects, EffectCodegenHlslCorpus, ::testing::ValuesIn(valid_effects()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

namespace
{

// Opens the pixel shader Body and leaves its brace open. A snippet can therefore use pos, uv, the
// uniform Count and the sampler C, and must itself end with a return that converts to float4;
// "return s;" with a float is enough.
const char* const SNIPPET_HEAD = "uniform int Count = 3;\n"
                                 "texture2D ColorTex { Width = 4; Height = 4; };\n"
                                 "sampler2D C { Texture = ColorTex; };\n"
                                 "float4 Body(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target\n{\n";
// Closes Body and adds what makes it reachable: a vertex shader and a technique whose pass names
// both. VS derives uv from the vertex id, so ids 0, 1 and 2 give (0, 0), (1, 0) and (0, 1).
const char* const SNIPPET_TAIL =
    "\n}\n"
    "void VS(uint id : SV_VertexID, out float4 p : SV_Position, out float2 uv : TEXCOORD)\n"
    "{ uv = float2(id & 1, id >> 1); p = float4(uv, 0, 1); }\n"
    "technique T { pass { VertexShader = VS; PixelShader = Body; } }\n";

glsl_effect compile_body(const std::string& body, unsigned shader_model)
{
  return compile_hlsl(SNIPPET_HEAD + body + SNIPPET_TAIL, "snippet.fx", "", {.shader_model = shader_model});
}

bool contains(const std::string& text, const std::string& what)
{
  return text.find(what) != std::string::npos;
}

} // namespace

// The source attribute [loop] is written as [fastopt] for model 50 and stays [loop] for model 30,
// while [unroll] is the same in both. The source's for loops come out as while loops.
TEST(EffectCodegenHlslEffects, LoopAttributesByShaderModel)
{
  const std::string body = "float s = 0;\n[loop] for (int i = 0; i < 4; i++) s += i;\n"
                           "[unroll] for (int j = 0; j < 2; j++) s += j;\nreturn s;";
  const glsl_effect sm50 = compile_body(body, 50);
  const glsl_effect sm30 = compile_body(body, 30);
  ASSERT_TRUE(sm50.ok) << sm50.errors;
  ASSERT_TRUE(sm30.ok) << sm30.errors;
  EXPECT_TRUE(contains(sm50.code(), "\t[fastopt] while (")) << sm50.code();
  EXPECT_TRUE(contains(sm30.code(), "\t[loop] while (")) << sm30.code();
  EXPECT_TRUE(contains(sm50.code(), "\t[unroll] while (")) << sm50.code();
  EXPECT_TRUE(contains(sm30.code(), "\t[unroll] while (")) << sm30.code();
  // A single-line condition folds into the loop's head.
  EXPECT_TRUE(contains(sm50.code(), "while (i < 4)\n")) << sm50.code();
}

// The bound is the uniform Count, which has no value known at compile time. Model 30 therefore
// gets an endless loop with the condition tested inside; model 50 keeps the condition in the head.
TEST(EffectCodegenHlslEffects, LoopOnAUniformIsGuardedBelowShaderModel4)
{
  const std::string body = "float s = 0;\nfor (int i = 0; i < Count; i++) s += i;\nreturn s;";
  const glsl_effect sm30 = compile_body(body, 30);
  const glsl_effect sm50 = compile_body(body, 50);
  ASSERT_TRUE(sm30.ok) << sm30.errors;
  ASSERT_TRUE(sm50.ok) << sm50.errors;
  const std::string code = sm30.code();
  const size_t loop = code.find("\twhile (true)\n\t{\n\t\tif (");
  ASSERT_NE(loop, std::string::npos) << code;
  // Searching from the loop's start ties the "else break;" to this loop. The if holds the loop's
  // work and the else is its way out; without it "while (true)" would not end.
  EXPECT_TRUE(contains(code.substr(loop), "\t\t}\n\t\telse break;\n")) << code;
  EXPECT_FALSE(contains(sm50.code(), "else break;")) << sm50.code();
  EXPECT_TRUE(contains(sm50.code(), "while (i < Count)\n")) << sm50.code();
}

TEST(EffectCodegenHlslEffects, SwitchBelowShaderModel4IsAnIfChainInALoopThatRunsOnce)
{
  // Covers two labels that share one body, a negative label, a default and an attribute that has a
  // meaning for switch statements only.
  const std::string body = "float s = 0;\nint k = int(uv.x * 4);\n"
                           "[forcecase] switch (k) { case 1: case 2: s = 1; break; case -1: s = 3; break; "
                           "default: s = 2; break; }\nreturn s;";
  const glsl_effect sm30 = compile_body(body, 30);
  const glsl_effect sm50 = compile_body(body, 50);
  ASSERT_TRUE(sm30.ok) << sm30.errors;
  ASSERT_TRUE(sm50.ok) << sm50.errors;
  const std::string code = sm30.code();
  // The do ... while (false) around the if chain gives each "break" of the source a loop to leave,
  // so it still jumps to the end of the switch.
  const size_t start = code.find("\t[unroll] do { if (");
  ASSERT_NE(start, std::string::npos) << code;
  const size_t end = code.find("\t} } while (false);\n", start);
  ASSERT_NE(end, std::string::npos) << code;
  // Stacked labels become one condition joined with ||, so "case 1: case 2:" tests both values
  // before the shared body.
  EXPECT_TRUE(contains(code.substr(start, end - start), " == 1 || ")) << code;
  // Labels are printed as unsigned 32-bit numbers: -1 has all bits set, which reads as 2^32 - 1 =
  // 4294967295. The model 50 text below spells the same label alike.
  EXPECT_TRUE(contains(code.substr(start, end - start), " == 4294967295)\n")) << code;
  EXPECT_FALSE(contains(code, "forcecase"));

  EXPECT_TRUE(contains(sm50.code(), "\t[forcecase] switch (")) << sm50.code();
  EXPECT_TRUE(contains(sm50.code(), "\tcase 1: case 2: {\n")) << sm50.code();
  EXPECT_TRUE(contains(sm50.code(), "\tcase 4294967295: {\n")) << sm50.code();
  EXPECT_TRUE(contains(sm50.code(), "\tdefault: {\n")) << sm50.code();
  if (have_hlsl_front_end())
  {
    EXPECT_EQ(check_entry_points(sm50.module), "") << sm50.code();
  }
}

// Model 30 has no integer bit instructions, so the operators are rewritten as sums and powers of
// two; model 50 keeps them as written.
TEST(EffectCodegenHlslEffects, BitOperationsBelowShaderModel4AreArithmetic)
{
  const std::string body = "int a = int(uv.x * 8);\nint b = ~a;\nint c = a << 2;\nint d = a >> 1;\n"
                           "return float4(b, c, d, 1);";
  const glsl_effect sm30 = compile_body(body, 30);
  const glsl_effect sm50 = compile_body(body, 50);
  ASSERT_TRUE(sm30.ok) << sm30.errors;
  ASSERT_TRUE(sm50.ok) << sm50.errors;
  const std::string code = sm30.code();
  // Subtracting from a word of all ones flips each bit without a borrow: for a = 5 the result is
  // 0xFFFFFFFA, which is ~5.
  EXPECT_TRUE(contains(code, " = 0xFFFFFFFF - ")) << code;
  // A shift by n multiplies or divides by exp2(n). With a = 6, "a << 2" is 6 * 4 = 24 and "a >> 1"
  // is 6 / 2 = 3. The blank after the operand is part of the expected text.
  EXPECT_TRUE(contains(code, " = (a ) * exp2( 2);\n")) << code;
  EXPECT_TRUE(contains(code, " = floor(a ) / exp2( 1);\n")) << code;
  EXPECT_TRUE(contains(sm50.code(), " = ~")) << sm50.code();
  EXPECT_TRUE(contains(sm50.code(), " << 2;")) << sm50.code();
  EXPECT_TRUE(contains(sm50.code(), " >> 1;")) << sm50.code();
}

TEST(EffectCodegenHlslEffects, EntryPointsAndWrappers)
{
  {
    // The thread group size is part of the generated name, so [numthreads(8, 8, 1)] and the suffix
    // _8_8_1 have to agree.
    const glsl_effect effect = compile_file("compute");
    ASSERT_TRUE(effect.ok) << effect.errors;
    const std::string code = effect.code();
    EXPECT_TRUE(contains(code, "[numthreads(8, 8, 1)]\nvoid EF__CountCS_8_8_1(")) << code;
    // The name appears in three places: the HLSL function, the module's list of entry points and
    // the pass that runs it. A pass refers to its shader by this string alone, so a difference in
    // one of them would break the link.
    bool listed = false;
    for (const entry_point& e : effect.module.entry_points)
      listed |= e.name == "EF__CountCS_8_8_1" && e.type == shader_type::compute;
    EXPECT_TRUE(listed);
    bool pass_names_it = false;
    for (const technique_info& t : effect.module.techniques)
      for (const pass_info& p : t.passes)
        pass_names_it |= p.compute_shader == "EF__CountCS_8_8_1";
    EXPECT_TRUE(pass_names_it);
  }

  // Tint returns three components on purpose, which forces the model 30 wrapper to widen the
  // colour. Two techniques use the same pair of shaders, to show that a repeated use adds no
  // second entry point.
  const char* const source = "float3 Tint(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target\n"
                             "{ return float3(uv, 1); }\n"
                             "void VS(uint id : SV_VertexID, out float4 p : SV_Position, out float2 uv : TEXCOORD)\n"
                             "{ uv = float2(id & 1, id >> 1); p = float4(uv, 0, 1); }\n"
                             "technique T { pass { VertexShader = VS; PixelShader = Tint; } }\n"
                             "technique U { pass { VertexShader = VS; PixelShader = Tint; } }\n";
  {
    const glsl_effect sm30 = compile_hlsl(source, "wrap.fx", "", {.shader_model = 30});
    ASSERT_TRUE(sm30.ok) << sm30.errors;
    const std::string code = sm30.code();
    const size_t wrapper = code.find("float4 EF__Tint(");
    ASSERT_NE(wrapper, std::string::npos) << code;
    // Cut at the wrapper, so that the searches below cannot match the text of an earlier function.
    const std::string tail = code.substr(wrapper);
    EXPECT_TRUE(contains(tail, ") : COLOR\n{\n\tconst float4 ret")) << tail;
    const size_t call = tail.find(" = float4(F__Tint(");
    ASSERT_NE(call, std::string::npos) << tail;
    // The local's name carries a generated number, so it is read from the text: from the first
    // "ret" up to the assignment. This relies on the declaration coming before the "return"
    // statement, which starts with the same letters.
    const std::string ret = tail.substr(tail.find("ret"), call - tail.find("ret"));
    // The missing fourth component is filled with 0.0, and the local that was just assigned is the
    // one returned.
    EXPECT_TRUE(contains(tail, "), 0.0);\n\treturn " + ret + ";\n}\n")) << tail;
    EXPECT_TRUE(contains(tail, " : VPOS")) << tail;
    // The half-pixel fix is in the vertex wrapper only.
    const size_t vertex = code.find("void EF__VS(");
    ASSERT_NE(vertex, std::string::npos) << code;
    const size_t fix = code.find("\tp.xy += __TEXEL_SIZE__ * p.ww;\n");
    // The fix must lie between the vertex wrapper's head and its first closing brace. If it is
    // absent, find gives npos, which passes this check but fails the next one.
    EXPECT_GT(fix, vertex) << code;
    EXPECT_LT(fix, code.find("}\n", vertex)) << code;
    // The search starts after the line of the fix, so the fix itself does not count and a second
    // one anywhere later would be found.
    EXPECT_EQ(code.find("__TEXEL_SIZE__ *", code.find('\n', fix)), std::string::npos) << code;
    // Each entry point is listed once although two passes name it.
    EXPECT_EQ(sm30.module.entry_points.size(), 2u);
  }
  {
    const glsl_effect sm50 = compile_hlsl(source, "wrap.fx", "", {.shader_model = 50});
    ASSERT_TRUE(sm50.ok) << sm50.errors;
    // Model 50 needs neither widening nor the half-pixel shift, so the functions serve as entry
    // points directly and no wrapper is written.
    EXPECT_FALSE(contains(sm50.code(), "EF__Tint")) << sm50.code();
    EXPECT_FALSE(contains(sm50.code(), "__TEXEL_SIZE__"));
    ASSERT_EQ(sm50.module.entry_points.size(), 2u);
    if (have_hlsl_front_end())
    {
      EXPECT_EQ(check_entry_points(sm50.module), "") << sm50.code();
    }
  }
}

// Builds one source with both generators and compares how an element is addressed. The HLSL
// swizzle _m23 counts from zero, so its digits are the same two indices that the GLSL text puts in
// brackets, row first.
TEST(EffectCodegenHlslEffects, MatrixElementsMatchTheGlslText)
{
  const glsl_effect hlsl = compile_file("glsl_operators");
  ASSERT_TRUE(hlsl.ok) << hlsl.errors;
  const glsl_effect glsl =
      compile_glsl(read_file(CORPUS / "glsl_operators.fx"), "glsl_operators.fx", CORPUS.string(), {});
  ASSERT_TRUE(glsl.ok) << glsl.errors;
  // "m._m23 = uv.y" of a float3x4, row 2, column 3.
  EXPECT_TRUE(contains(hlsl.code(), "._m23 = ")) << hlsl.code();
  EXPECT_TRUE(contains(glsl.code(), "[2][3] = ")) << glsl.code();
}

// Pins the exact blanks: one before t0 and s0 inside the register clause and one after the
// texture's semicolon. A change that tidies the spacing would fail here.
TEST(EffectCodegenHlslEffects, SamplerPlaceholdersKeepTheirBlank)
{
  const glsl_effect effect = compile_body("return tex2D(C, uv);", 50);
  ASSERT_TRUE(effect.ok) << effect.errors;
  EXPECT_TRUE(contains(effect.code(), "Texture2D<float4> __V__C_t : register( t0); \n")) << effect.code();
  EXPECT_TRUE(contains(effect.code(), "SamplerState __V__C_s : register( s0);\n")) << effect.code();
  EXPECT_TRUE(contains(effect.code(), "V__C.t.Sample(V__C.s, ")) << effect.code();
}

TEST(EffectCodegenHlslEffects, ShaderModel3BitOperationsPassTheHlslFrontEnd)
{
  const glsl_effect effect = compile_file("hlsl_bit_operations", {.shader_model = 30});
  ASSERT_TRUE(effect.ok) << effect.errors;
  const std::string code = effect.code();
  EXPECT_TRUE(contains(code, " = 0xFFFFFFFF - a;\n")) << code;
  EXPECT_TRUE(contains(code, " = (a ) * exp2( 2);\n")) << code;
  EXPECT_TRUE(contains(code, " = floor(")) << code;
  EXPECT_TRUE(contains(code, "\t[unroll] do { if (")) << code;
  EXPECT_TRUE(contains(code, "\t\telse break;\n")) << code;
  if (have_hlsl_front_end())
  {
    EXPECT_EQ(check_entry_points(effect.module), "") << code;
  }
}

TEST(EffectCodegenHlslEffects, DoWhileOnAConstantOrAVariableDeclaresNoLocal)
{
  // Three kinds of condition in turn: a literal with a break in the body, a plain variable that
  // the body changes, and the comparison n < 4, which has to be computed on each pass.
  const std::string body = "float s = 0;\nbool b = uv.x > 0.5;\n"
                           "do { s += 1; if (s > 9) break; } while (true);\n"
                           "do { s += 1; b = s < 4; } while (b);\n"
                           "int n = 0;\ndo { n++; } while (n < 4);\nreturn s + n;";
  const glsl_effect effect = compile_body(body, 50);
  ASSERT_TRUE(effect.ok) << effect.errors;
  const std::string code = effect.code();
  EXPECT_TRUE(contains(code, "\twhile (true);\n")) << code;
  EXPECT_TRUE(contains(code, "\twhile (b);\n")) << code;
  // A literal or a variable can stand in the loop's tail as it is. These two checks catch a
  // generator that declares it again as if it were a computed local.
  EXPECT_FALSE(contains(code, "bool true")) << code;
  EXPECT_FALSE(contains(code, "\tbool b;\n")) << code;
  // A computed condition is a local declared before the loop and assigned at the end of each pass.
  const size_t loop = code.rfind("\tdo\n");
  ASSERT_NE(loop, std::string::npos);
  // Searching backwards from the last loop finds the nearest generated bool before it, which is
  // the one that loop uses.
  const size_t declared = code.rfind("\tbool _", loop);
  ASSERT_NE(declared, std::string::npos) << code;
  // Skips the six characters of a tab, "bool" and a blank, and stops at the semicolon: a line
  // "\tbool _12;" yields "_12".
  const std::string local = code.substr(declared + 6, code.find(';', declared) - declared - 6);
  EXPECT_TRUE(contains(code, "\t" + local + " = ")) << code;
  EXPECT_TRUE(contains(code, "\twhile (" + local + ");\n")) << code;
  if (have_hlsl_front_end())
  {
    EXPECT_EQ(check_entry_points(effect.module), "") << code;
  }
}

TEST(EffectCodegenHlslEffects, EveryTextureFormatWithTheSamplerTypesItTakes)
{
  // The sampler's type says what a read returns, whatever the texture stores: a float4 sampler on a one-channel
  // texture reads (r, 0, 0, 1) as Direct3D does, and a one-channel sampler reads the first channel. Samplers of the
  // other vector sizes cannot be read but may be declared.
  const struct
  {
    // The texture's Format value, paired below with the sampler suffixes to try. An empty suffix
    // means a plain sampler2D, which reads as float4.
    const char* format;
    std::vector<const char*> sampler_types;
  } cases[] = {
      {"R8", {"", "<float>", "<float2>"}},
      {"R16", {"", "<float>"}},
      {"R16F", {"", "<float>", "<float3>"}},
      {"R32F", {"", "<float>", "<float4>"}},
      {"R32I", {"<int>", "<int4>"}},
      {"R32U", {"<uint>", "<uint2>"}},
      {"RG8", {"", "<float>"}},
      {"RG16", {""}},
      {"RG16F", {"", "<float>"}},
      {"RG32F", {""}},
      {"RGBA8", {"", "<float>"}},
      {"RGBA16", {""}},
      {"RGBA16F", {"", "<float>"}},
      {"RGBA32F", {""}},
      {"RGB10A2", {"", "<float>"}},
  };
  for (const auto& c : cases)
  {
    for (const std::string sampler_type : c.sampler_types)
    {
      // Strips the angle brackets: "<float2>" has 8 characters, so substr(1, 6) gives "float2".
      const std::string element =
          sampler_type.empty() ? std::string("float4") : sampler_type.substr(1, sampler_type.size() - 2);
      // Picks an expression that gives a float4 for the pixel shader. Integer samplers fetch a
      // texel at the pixel position instead of filtering, and types that cannot be read get a
      // constant, so that just their declaration is tested.
      std::string read;
      if (element == "float4")
        read = "tex2D(S, uv)";
      else if (element == "float")
        read = "float4(tex2D(S, uv), 0, 0, 1)";
      else if (element == "int" || element == "uint")
        read = "float4(tex2Dfetch(S, int2(pos.xy)), 0, 0, 1)";
      else
        read = "float4(1, 0, 0, 1)";
      const std::string text = std::string("texture2D Tex { Width = 8; Height = 8; Format = ") + c.format +
                               "; };\n"
                               "sampler2D" +
                               sampler_type +
                               " S { Texture = Tex; };\n"
                               "float4 PS(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target { return " +
                               read +
                               "; }\n"
                               "void VS(uint id : SV_VertexID, out float4 p : SV_Position, out float2 uv : TEXCOORD)\n"
                               "{ uv = float2(id & 1, id >> 1); p = float4(uv, 0, 1); }\n"
                               "technique T { pass { VertexShader = VS; PixelShader = PS; } }\n";
      SCOPED_TRACE(std::string(c.format) + " sampler2D" + sampler_type);
      const glsl_effect effect = compile_hlsl(text, "formats.fx", "", {.shader_model = 50});
      ASSERT_TRUE(effect.ok) << effect.errors;
      const std::string code = effect.code();
      // The element type comes from the sampler, not from the format: R8 with a plain sampler2D
      // gives Texture2D<float4>, and with <float> it gives Texture2D<float>.
      EXPECT_TRUE(contains(code, "Texture2D<" + element + "> __V__S_t : register( t0); \n")) << code;
      EXPECT_TRUE(contains(code, "static const __sampler2D_" + element + " V__S = {")) << code;
      if (have_hlsl_front_end())
      {
        EXPECT_EQ(check_entry_points(effect.module), "") << code;
      }
    }
  }
}
