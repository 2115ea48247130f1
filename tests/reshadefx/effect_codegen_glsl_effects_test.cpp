// Whole effects through parser and GLSL generator, checked with the shader toolchain.

#include "support/effect_glsl_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace reshadefx;
using namespace reshadefx_test;

namespace
{

// Text, bare file name and corpus directory go in as separate arguments; `compile_body` below
// passes an empty string where the directory stands here.
glsl_effect compile_file(const std::filesystem::path& path, const glsl_options& o)
{
  return compile_glsl(read_file(path), path.filename().string(), CORPUS.string(), o);
}

} // namespace

// One test per effect file, so the toolchain runs spread over the test runner's jobs.
class EffectCodegenGlslCorpus : public ::testing::TestWithParam<std::string>
{
};

// Each corpus file is one parameter and runs through three option sets in turn. A failed ASSERT
// ends the whole test, so later option sets are not tried for that file, while a failed EXPECT
// lets them run.
TEST_P(EffectCodegenGlslCorpus, PassesTheShaderToolchain)
{
  // The skip comes before any compiling, so without the tools a corpus file is not even parsed
  // here. The snippet tests further down leave out just the toolchain step and still check the
  // text.
  if (!have_shader_tools())
    GTEST_SKIP() << "glslangValidator or spirv-val not installed";
  const glsl_options variants[] = {
      {.vulkan = true, .flip = true},
      {.vulkan = false},
      {.vulkan = true, .debug_info = true},
  };
  for (const glsl_options& o : variants)
  {
    // The labels come out as "vulkan", "gl" and "vulkan lines". `flip` is not part of the label,
    // so a new option set that differs in `flip` alone would need more text to be told apart.
    SCOPED_TRACE(std::string(o.vulkan ? "vulkan" : "gl") + (o.debug_info ? " lines" : ""));
    const glsl_effect effect = compile_file(CORPUS / (GetParam() + ".fx"), o);
    ASSERT_TRUE(effect.ok) << effect.errors;
    ASSERT_FALSE(effect.module.code.empty());
    EXPECT_EQ(effect.code().find("__CONTINUE__"), std::string::npos);
    // An empty string means that no section was rejected. Comparing with "" instead of testing a
    // flag makes a failure print what was returned.
    EXPECT_EQ(check_sections(effect.module, o), "");
  }
}

// The lambda turns the file's name into the last part of the test name. GoogleTest takes only
// letters, digits and underscores there and wants each name once, so an effect file named with a
// dash or a dot would not register.
INSTANTIATE_TEST_SUITE_P(Effects, EffectCodegenGlslCorpus, ::testing::ValuesIn(valid_effects()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

namespace
{

// A pixel shader whose body is the given text, with a float4 result; the function of interest is F_Body.
const char* const SNIPPET_HEAD = "texture2D Tex { Width = 4; Height = 4; Format = R32F; };\n"
                                 "sampler2D<float> S { Texture = Tex; };\n"
                                 "texture2D ColorTex { Width = 4; Height = 4; };\n"
                                 "sampler2D C { Texture = ColorTex; };\n"
                                 "float4 Body(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target\n{\n";
// Closes the brace that the head opened, so a body must balance its own braces. The vertex shader
// turns ids 0, 1 and 2 into uv (0,0), (1,0) and (0,1), and the technique makes both functions
// entry points.
const char* const SNIPPET_TAIL =
    "\n}\n"
    "void VS(uint id : SV_VertexID, out float4 p : SV_Position, out float2 uv : TEXCOORD)\n"
    "{ uv = float2(id & 1, id >> 1); p = float4(uv, 0, 1); }\n"
    "technique T { pass { VertexShader = VS; PixelShader = Body; } }\n";

// A body can use what the head declares: `pos`, `uv`, the one-component sampler `S` and the
// four-component sampler `C`. It may also return a scalar, which is widened to the float4 result.
glsl_effect compile_body(const std::string& body, const glsl_options& o = {})
{
  return compile_glsl(SNIPPET_HEAD + body + SNIPPET_TAIL, "snippet.fx", "", o);
}

// Counts matches that do not overlap, because the search resumes behind the last one: "aa" occurs
// once in "aaa". `what` must not be empty, since its length is the step that moves the search on.
size_t count_of(const std::string& text, const std::string& what)
{
  size_t count = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size()))
    count++;
  return count;
}

} // namespace

TEST(EffectCodegenGlslEffects, LoopsAreRebuiltFromTheirBlocks)
{
  const glsl_effect effect = compile_body("float sum = 0;\n"
                                          "for (int i = 0; i < 10; i++) { if (i == 3) continue; if (i == 5) continue; "
                                          "sum += 1; }\n"
                                          "for (;;) { break; }\n"
                                          "int n = 0;\n"
                                          "do { n++; } while (n < 4);\n"
                                          "do { sum += 1; } while (false);\n"
                                          "do { sum += 1; if (sum > 9) break; } while (true);\n"
                                          "return sum;");
  ASSERT_TRUE(effect.ok) << effect.errors;
  const std::string code = effect.code();
  EXPECT_EQ(code.find("__CONTINUE__"), std::string::npos);
  // The line break right after the parenthesis marks the head of a while loop. The end of a do
  // loop has a semicolon there, as in the checks further down.
  EXPECT_NE(code.find("\twhile (i < 10)\n"), std::string::npos) << code;
  EXPECT_NE(code.find("\twhile (true)\n"), std::string::npos) << code;

  // Every continue of the for loop runs the increment first.
  EXPECT_EQ(count_of(code, "continue;"), 2u);
  for (size_t pos = code.find("continue;"); pos != std::string::npos; pos = code.find("continue;", pos + 1))
  {
    // The inner `rfind` gives the break that ends the previous line, and the outer one, started a
    // character earlier, the break before it. In "\n\ti = _7;\n\tcontinue;" these are positions 9
    // and 0, so the next line cuts out the 8 characters of "\ti = _7;".
    const size_t line_start = code.rfind('\n', code.rfind('\n', pos) - 1);
    const std::string line_before = code.substr(line_start + 1, code.rfind('\n', pos) - line_start - 1);
    EXPECT_NE(line_before.find("i = _"), std::string::npos) << line_before;
  }

  // The computed do-while condition is a local declared ahead of the loop; constant ones stand as literals.
  const size_t loop = code.find("\tdo\n");
  // Must hold before the backward search below, because `rfind` started from `npos` would scan the
  // whole text and could pick a declaration behind the loop.
  ASSERT_NE(loop, std::string::npos);
  const size_t declared = code.rfind("\tbool _", loop);
  ASSERT_NE(declared, std::string::npos);
  // The tab and "bool " take 6 characters, so the name starts at `declared + 6` and ends before
  // the semicolon. For "\tbool _40;" the semicolon is at offset 9, which leaves 3 characters,
  // "_40".
  const std::string local = code.substr(declared + 6, code.find(';', declared) - declared - 6);
  // The stretch from the declaration up to the loop must be this one line, with no initial value
  // and no other statement in between. The local has to stand outside the loop body, as GLSL does
  // not let a do-while condition see names declared inside the body.
  EXPECT_EQ(code.substr(declared, loop - declared), "\tbool " + local + ";\n");
  EXPECT_NE(code.find("\twhile (" + local + ");\n"), std::string::npos) << code;
  EXPECT_NE(code.find("\twhile (false);\n"), std::string::npos) << code;
  EXPECT_NE(code.find("\twhile (true);\n"), std::string::npos) << code;
  // A literal condition must not be treated like a computed one and get a declaration under its
  // own text.
  EXPECT_EQ(code.find("bool true"), std::string::npos);
  EXPECT_EQ(code.find("bool false"), std::string::npos);
  if (have_shader_tools())
    EXPECT_EQ(check_sections(effect.module, {}), "");
}

// Compiles each body alone and looks for texts that must and must not occur. The absent lists show
// that a helper is written only when the effect needs it.
TEST(EffectCodegenGlslEffects, OperatorsAndTheirHelpers)
{
  struct row
  {
    const char* body;
    std::vector<const char*> wanted;
    std::vector<const char*> absent;
  };
  // GLSL compares vectors through functions and has `&&`, `||` and `?:` for scalar conditions
  // only, so the first row needs helpers and the third does not. Its `%` takes integers only, so
  // float operands go through `fmodHLSL` while the int one stays " % 3". The label -1 is expected
  // as 4294967295, which is 2^32 - 1 and has the same 32 bits.
  const row rows[] = {
      {"float3 a = pos.xyz; float3 b = a.zyx;\n"
       "bool3 r = (a < b) && (a <= b) || (a > b) && (a >= b) || (a == b) || (a != b);\n"
       "return float4(r ? a : b, 1);",
       {"lessThan(", "lessThanEqual(", "greaterThan(", "greaterThanEqual(", "equal(", "notEqual(", "compAnd(",
        "compOr(", "compCond(", "bvec2 compAnd(bvec2 a, bvec2 b)", "uvec4 compCond(bvec4 cond, uvec4 a, uvec4 b)"},
       {"fmodHLSL"}},
      {"float x = uv.x % 0.25; float2 y = uv % float2(0.5, 0.5); int i = int(pos.x) % 3; return x + y.x + i;",
       {"fmodHLSL(", "mat4 fmodHLSL(mat4 x, mat4 y)", " % 3"},
       {"compAnd", "compOr", "compCond"}},
      {"float a = uv.x; bool b = a < 0.5 && uv.y > 0.5 || !(a > 0.25); return b ? a : -a;",
       {" < 0.5;", " && ", " || ", "!bool(", " ? "},
       {"fmodHLSL", "compAnd", "compOr", "compCond", "lessThan("}},
      {"int v = int(pos.x); switch (v) { case -1: return 1; default: break; } return 0;", {"case 4294967295: "}, {}},
  };
  for (const row& r : rows)
  {
    SCOPED_TRACE(r.body);
    const glsl_effect effect = compile_body(r.body);
    ASSERT_TRUE(effect.ok) << effect.errors;
    const std::string code = effect.code();
    for (const char* text : r.wanted)
      EXPECT_NE(code.find(text), std::string::npos) << text << "\n" << code;
    for (const char* text : r.absent)
      EXPECT_EQ(code.find(text), std::string::npos) << text;
    // Each helper is defined once, ahead of the declarations.
    for (const char* helper : {"float fmodHLSL(float x", "bvec3 compOr(", "bvec3 compAnd(", "\nvec3 compCond("})
      EXPECT_LE(count_of(code, helper), 1u) << helper;
    if (have_shader_tools())
      EXPECT_EQ(check_sections(effect.module, {}), "");
  }
}

TEST(EffectCodegenGlslEffects, IntrinsicTexts)
{
  struct row
  {
    const char* body;
    const char* wanted;
  };
  // A matrix product swaps its operands: the rows given to `float4x4` fill the columns of a GLSL
  // matrix, so `mul(v, M)` becomes `M * v`. Products with a scalar keep their order. GLSL has no
  // `log10`, hence the quotient of two `log2` calls.
  const row rows[] = {
      {"float x = uv.x; return rcp(x);", "= 1.0 / x;"},
      {"float4 v = pos; float4x4 M = float4x4(v, v, v, v); return mul(v, M);", "= (M * v);"},
      {"float4 v = pos; float4x4 M = float4x4(v, v, v, v); return mul(M, v);", "= (v * M);"},
      {"float4 v = pos; return mul(2.0, v);", "= (2 * v);"},
      {"float4 v = pos; return mul(v, 2.0);", "= (v * 2);"},
      {"return tex2D(S, uv);", "float _"},
      {"float4 c = float4(uv, 0, 2); return tex2Dlod(C, c);", "textureLod(V_C, c.xy, c.w)"},
      {"float x = uv.x; float s, c; sincos(x, s, c); return s + c;", " = sin(x), _"},
      {"return tex2DgatherR(C, uv, int2(0, 0), int2(1, 0), int2(0, 1), int2(1, 1));",
       "textureGatherOffsets(V_C, uv, ivec2[]( "},
      {"float x = uv.x; return log10(x) + saturate(x) + lerp(x, 1.0, 0.5) + frac(x);", "(log2(x) / log2(10.0))"},
      {"float2 x = uv; return float4(ddx(x), ddy(x));", "dFdx(x)"},
  };
  for (const row& r : rows)
  {
    SCOPED_TRACE(r.body);
    const glsl_effect effect = compile_body(r.body);
    ASSERT_TRUE(effect.ok) << effect.errors;
    const std::string code = effect.code();
    EXPECT_NE(code.find(r.wanted), std::string::npos) << code;
    if (have_shader_tools())
      EXPECT_EQ(check_sections(effect.module, {}), "");
  }

  // A float sampler's single component is the first one of the sampled vector.
  const glsl_effect scalar = compile_body("return tex2D(S, uv);");
  EXPECT_NE(scalar.code().find(" = texture(V_S, uv).x;\n"), std::string::npos) << scalar.code();
  // `C` names no component type and yields four components, so the semicolon must follow the call
  // directly, without the ".x" that `S` gets.
  const glsl_effect vector = compile_body("return tex2D(C, uv);");
  EXPECT_NE(vector.code().find(" = texture(V_C, uv);\n"), std::string::npos) << vector.code();
}

TEST(EffectCodegenGlslEffects, AttributesAndTheGlesSwizzle)
{
  const char* const body = "float x = uv.x; float3 v = x.xxx; [loop] for (int i = 0; i < 2; i++) v += 1;\n"
                           "[flatten] if (x > 0.5) v = 0; return float4(v, 1);";
  const glsl_effect desktop = compile_body(body);
  ASSERT_TRUE(desktop.ok) << desktop.errors;
  const std::string code = desktop.code();
  // Position 0 matters because GLSL wants `#extension` ahead of anything that is not a
  // preprocessor line.
  EXPECT_EQ(code.find("#extension GL_EXT_control_flow_attributes : enable\n"), 0u);
  // `enable` merely warns where the extension is missing, and the `#if` then hides the attribute
  // from a compiler that could not parse it. `[loop]` maps to `dont_unroll`.
  EXPECT_NE(code.find("#if GL_EXT_control_flow_attributes\n\t[[dont_unroll]]\n#endif\n"), std::string::npos);
  EXPECT_NE(code.find("#if GL_EXT_control_flow_attributes\n\t[[flatten]]\n#endif\n"), std::string::npos);
  EXPECT_NE(code.find(" = x.xxx;"), std::string::npos);
  if (have_shader_tools())
    EXPECT_EQ(check_sections(desktop.module, {}), "");

  // GLSL ES cannot swizzle a scalar, so `x.xxx` has to become a constructor that repeats the
  // value. Attributes and their extension line are left out there.
  const glsl_effect gles = compile_body(body, {.gles = true, .vulkan = false});
  ASSERT_TRUE(gles.ok) << gles.errors;
  EXPECT_EQ(gles.code().find("[["), std::string::npos);
  EXPECT_EQ(gles.code().find("GL_EXT_control_flow_attributes"), std::string::npos);
  EXPECT_NE(gles.code().find(" = vec3((x),(x),(x));"), std::string::npos) << gles.code();
}

TEST(EffectCodegenGlslEffects, MatrixElements)
{
  // `_m23` counts from zero, row 2 and column 3, and so names the same element as `m[2][3]` and
  // `m[2].w`.
  const char* const body = "float3x4 m = float3x4(pos, pos, pos);\n"
                           "m._m23 = uv.x;\n"
                           "float a = m._m23; float b = m[2][3]; float c = m[2].w;\n"
                           "int2x2 im = int2x2(1, 2, 3, 4);\n"
                           "im._m10 = int(pos.x);\n"
                           "int e = im._m10;\n"
                           "return a + b + c + e;";
  const glsl_effect effect = compile_body(body);
  ASSERT_TRUE(effect.ok) << effect.errors;
  const std::string code = effect.code();
  // Row first, then column, as the constant indices write it.
  EXPECT_NE(code.find("\tm[2][3] = "), std::string::npos) << code;
  EXPECT_NE(code.find(" = m[2][3];"), std::string::npos) << code;
  EXPECT_NE(code.find(" = m[2].w;"), std::string::npos) << code;
  // GLSL has no integer matrices. An `int2x2` is therefore held as floats, with a conversion on
  // the way in here and one on the way out in the next check.
  EXPECT_NE(code.find("\tim[1][0] = float("), std::string::npos) << code;
  EXPECT_NE(code.find(" = int(im[1][0]);"), std::string::npos) << code;
  if (have_shader_tools())
  {
    EXPECT_EQ(check_sections(effect.module, {}), "");
    // The options given to `check_sections` must be those the text was generated with, hence the
    // second compile for GL.
    const glsl_effect gl = compile_body(body, {.vulkan = false});
    EXPECT_EQ(check_sections(gl.module, {.vulkan = false}), "");
  }
}

TEST(EffectCodegenGlslEffects, GlesTextCompiles)
{
  // Whole-number float constants, a const local from a non-constant value, and derivatives.
  const char* const body = "float x = 2; float3 v = float3(1, 2, 3) * x + 1e10 * 0;\n"
                           "float y = max(uv.x, 1) + fwidth(uv.y) + ddx(uv.x);\n"
                           "const int row = int(pos.y) / 2;\n"
                           "return float4(v, y + row);";
  const glsl_effect gles = compile_body(body, {.gles = true, .vulkan = false});
  ASSERT_TRUE(gles.ok) << gles.errors;
  const std::string code = gles.code();
  // GLSL ES does not convert int to float implicitly, so a whole-number float needs its decimal
  // point.
  EXPECT_NE(code.find(" = 2.0;"), std::string::npos) << code;
  // `row` depends on `pos`, and GLSL ES accepts only constant expressions as the initial value of
  // a const, so the qualifier has to go.
  EXPECT_EQ(code.find("const int"), std::string::npos) << code;
  if (have_shader_tools())
    EXPECT_EQ(check_sections(gles.module, {.gles = true, .vulkan = false}), "");

  // The desktop forms keep their six-digit text and the const local (GLSL 4.20 and later take a value there).
  const glsl_effect desktop = compile_body(body);
  ASSERT_TRUE(desktop.ok) << desktop.errors;
  EXPECT_NE(desktop.code().find(" = 2;"), std::string::npos) << desktop.code();
  if (have_shader_tools())
  {
    EXPECT_EQ(check_sections(desktop.module, {}), "");
    const glsl_effect gl = compile_body(body, {.vulkan = false});
    EXPECT_EQ(check_sections(gl.module, {.vulkan = false}), "");
  }
}
