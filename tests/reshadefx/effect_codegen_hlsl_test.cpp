/*
 * Drives the HLSL generator directly, without a parser, and compares the text and the tables it
 * produces with exact expected strings and numbers. A test creates a generator for one shader
 * model, defines uniforms, variables, structs or samplers or emits code into a block, and then
 * collects the result through code_of. Definitions write offsets and bindings back into the
 * structures passed in, so many tests look at those as well as at the finished module. Code inside
 * a function needs a fixed order: enter a block, emit, leave the block, leave the function, and
 * collect the text last. Most cases are repeated across shader models, since the spelling changes
 * at several of them.
 */
#include "reshadefx/effect_codegen_hlsl.h"

#include "support/effect_types.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

using namespace reshadefx;
using namespace reshadefx_test;

namespace
{

// Ends a generator's run: callers here make their last definition first and then ask for the text
// once. Pass a module to look at the uniforms, bindings and other tables that belong to the text.
std::string code_of(codegen& gen, module* out = nullptr)
{
  module m;
  gen.write_result(m);
  // The copy is taken before m may be moved into out, as the move can leave m.code empty.
  std::string code(m.code.begin(), m.code.end());
  if (out)
    *out = std::move(m);
  return code;
}

// Leaves offset and size alone, because define_uniform works them out and writes them into the
// structure.
uniform_info uniform(const std::string& name, const type& t)
{
  uniform_info u;
  u.name = name;
  u.type = t;
  return u;
}

// Without a semantic the member is declared with an empty one.
struct_member_info member(const type& t, const std::string& name, const std::string& semantic = {})
{
  struct_member_info m;
  m.type = t;
  m.name = name;
  m.semantic = semantic;
  return m;
}

// Fills the components in order from index 0, so a 2x2 matrix given {1, 2, 3, 4} lists its first
// row first.
constant floats(std::initializer_list<float> values)
{
  constant c;
  size_t i = 0;
  for (float v : values)
    c.set_float(i++, v);
  return c;
}

// The text a constant gets when used: loading it as a compile-time expression and storing it into "v".
std::string constant_text(u32 shader_model, const type& t, const constant& value)
{
  // The arguments after the shader model turn on line markers and uniforms as specialization
  // constants. Both stay off here so that the text holds nothing but the store.
  std::unique_ptr<codegen> gen = create_codegen_hlsl(shader_model, false, false);
  const u32 var = gen->define_variable({}, t, "v", true, 0);
  const u32 c = gen->emit_constant(t, value);
  // The global "v" is turned into an assignable target, because a constant leaves text that can be
  // looked for only once it is stored somewhere.
  expression target;
  target.reset_to_lvalue({}, var, t);
  gen->emit_store(target, c);
  const std::string code = code_of(*gen);
  const std::string marker = "\tv = ";
  const size_t at = code.find(marker);
  if (at == std::string::npos)
    return "<missing>";
  // Takes what stands between "v = " and the end of the statement: the line "\tv = float2(1,
  // 0.5);" yields "float2(1, 0.5)".
  return code.substr(at + marker.size(), code.find(";\n", at) - at - marker.size());
}

} // namespace

// Checks the layout three ways: in the structure that define_uniform fills, in the module's copy
// and in the printed declarations. The three must agree, since the offsets tell where to write a
// value that the shader reads by its declaration.
TEST(EffectCodegenHlsl, UniformPacking)
{
  struct packing_case
  {
    u32 shader_model;
    std::vector<type> types;
    // Offsets, sizes and the total are in bytes; entry i of each list belongs to the uniform named
    // "u" plus i.
    std::vector<u32> offsets;
    std::vector<u32> sizes;
    u32 total;
    std::vector<std::string> lines;
  };
  // From model 40 a value may not cross a 16-byte register: a float and a float3 share bytes 0 to
  // 16, but of two float3 the second moves to 16. Matrix rows and array elements start a register
  // each, and the last is not padded: float3x3 is 16 + 16 + 12 = 44 bytes, float[4] is 3 * 16 + 4
  // = 52. That array starts at 48 and ends at 100, so the next starts at 112. For model 30 the
  // packed offsets are multiplied by four: 0, 4, 16 become 0, 16, 64, which are registers c0, c1
  // and c4, and the total of 24 becomes 96.
  const packing_case cases[] = {
      {50, {FLOAT, FLOAT3, FLOAT2}, {0, 4, 16}, {4, 12, 8}, 24, {"\tfloat u0;\n", "\tfloat3 u1;\n", "\tfloat2 u2;\n"}},
      {30,
       {FLOAT, FLOAT3, FLOAT2},
       {0, 16, 64},
       {4, 12, 8},
       96,
       {"\nfloat u0 : register(c0);\n", "float3 u1 : register(c1);\n", "float2 u2 : register(c4);\n"}},
      {50,
       {make_type(type::base_float, 3, 3), make_type(type::base_float, 1, 1, 4), make_type(type::base_float, 2, 1, 2)},
       {0, 48, 112},
       {44, 52, 24},
       136,
       {"\trow_major float3x3 u0;\n", "\tfloat u1[4];\n", "\tfloat2 u2[2];\n"}},
      {50, {FLOAT3, FLOAT3, make_type(type::base_float, 4, 4)}, {0, 16, 32}, {12, 12, 64}, 96, {}},
  };
  for (const packing_case& c : cases)
  {
    SCOPED_TRACE(c.shader_model);
    std::unique_ptr<codegen> gen = create_codegen_hlsl(c.shader_model, false, false);
    for (size_t i = 0; i < c.types.size(); i++)
    {
      uniform_info u = uniform("u" + std::to_string(i), c.types[i]);
      // Must run in the order of the list, since each offset depends on what was placed before.
      gen->define_uniform({}, u);
      EXPECT_EQ(u.offset, c.offsets[i]) << i;
      EXPECT_EQ(u.size, c.sizes[i]) << i;
    }
    module m;
    const std::string code = code_of(*gen, &m);
    EXPECT_EQ(m.total_uniform_size, c.total);
    ASSERT_EQ(m.uniforms.size(), c.types.size());
    for (size_t i = 0; i < c.types.size(); i++)
      EXPECT_EQ(m.uniforms[i].offset, c.offsets[i]);
    // The last case has no lines and is checked by its numbers alone.
    for (const std::string& line : c.lines)
      EXPECT_NE(code.find(line), std::string::npos) << line << "\n" << code;
    if (c.shader_model >= 40)
    {
      EXPECT_NE(code.find("cbuffer _Globals {\n"), std::string::npos);
    }
  }
}

// Model 30 keeps uniforms in constant registers without a cbuffer. A bool is declared as float and
// a uint as int, whatever the effect's own type says.
TEST(EffectCodegenHlsl, UniformTypesBelowShaderModel4)
{
  std::unique_ptr<codegen> gen = create_codegen_hlsl(30, false, false);
  uniform_info flag = uniform("Flag", make_type(type::base_bool));
  uniform_info count = uniform("Count", make_type(type::base_uint));
  uniform_info m = uniform("M", make_type(type::base_float, 4, 4));
  gen->define_uniform({}, flag);
  gen->define_uniform({}, count);
  gen->define_uniform({}, m);
  const std::string code = code_of(*gen);
  EXPECT_NE(code.find("float Flag : register(c0);\n"), std::string::npos) << code;
  EXPECT_NE(code.find("int Count : register(c1);\n"), std::string::npos) << code;
  // Flag and Count take the packed bytes 0 and 4 and the matrix starts at the next register, byte
  // 16. Times four this is 64, and 64 / 16 gives c4, so c2 and c3 stay unused.
  EXPECT_NE(code.find("row_major float4x4 M : register(c4);\n"), std::string::npos) << code;
  EXPECT_EQ(code.find("cbuffer"), std::string::npos);
}

// A generator with nothing defined still writes the helper structs that later sampler declarations
// rely on.
TEST(EffectCodegenHlsl, PreambleByShaderModel)
{
  {
    std::unique_ptr<codegen> gen = create_codegen_hlsl(30, false, false);
    const std::string code = code_of(*gen);
    // Compared as a whole, so any addition to the model 30 preamble has to be made here too.
    EXPECT_EQ(code, "struct __sampler1D { sampler1D s; float1 pixelsize; };\n"
                    "struct __sampler2D { sampler2D s; float2 pixelsize; };\n"
                    "struct __sampler3D { sampler3D s; float3 pixelsize; };\n"
                    "uniform float2 __TEXEL_SIZE__ : register(c255);\n");
  }
  {
    std::unique_ptr<codegen> gen = create_codegen_hlsl(50, false, false);
    const std::string code = code_of(*gen);
    // An empty uniform block is left out altogether.
    EXPECT_EQ(code.find("cbuffer"), std::string::npos);
    // rfind with position 0 can match only at the very start, which makes this a test for a
    // prefix.
    EXPECT_EQ(code.rfind("struct __sampler1D_int { Texture1D<int> t; SamplerState s; };\n", 0), 0u) << code;
    EXPECT_NE(code.find("struct __sampler2D_float4 { Texture2D<float4> t; SamplerState s; };\n"), std::string::npos);
    size_t lines = 0;
    // Counting line ends catches a helper struct that is added or lost without spelling out the
    // full text.
    for (char ch : code)
      lines += ch == '\n';
    EXPECT_EQ(lines, 12u);
  }
  {
    // From the model 60 case on, the block carries an explicit Vulkan binding in front of the
    // ordinary declaration.
    std::unique_ptr<codegen> gen = create_codegen_hlsl(60, false, false);
    uniform_info u = uniform("Gain", FLOAT);
    gen->define_uniform({}, u);
    EXPECT_NE(code_of(*gen).find("[[vk::binding(0, 0)]] cbuffer _Globals {\n\tfloat Gain;\n};\n"), std::string::npos);
  }
}

// Names that would clash with HLSL get a leading underscore, and a name already taken gets its id
// as a suffix. Both steps keep the effect's own spelling visible in the output.
TEST(EffectCodegenHlsl, Names)
{
  std::unique_ptr<codegen> gen = create_codegen_hlsl(50, false, false);
  const u32 texture = gen->define_variable({}, FLOAT, "Texture", true, 0);
  const u32 line = gen->define_variable({}, FLOAT, "LINE", true, 0);
  const u32 vec = gen->define_variable({}, FLOAT, "vector", true, 0);
  // "lines" stays as it is although it contains a reserved word in another case: the match is on
  // whole names.
  const u32 lines = gen->define_variable({}, FLOAT, "lines", true, 0);
  const u32 x1 = gen->define_variable({}, FLOAT, "x", true, 0);
  // The second "x" in the same scope; its id is kept because the expected name contains it.
  const u32 x2 = gen->define_variable({}, FLOAT, "x", true, 0);
  uniform_info hidden = uniform("_hidden", FLOAT);
  const u32 hidden_id = gen->define_uniform({}, hidden);
  (void)texture, (void)line, (void)vec, (void)lines, (void)x1;
  const std::string code = code_of(*gen);
  for (const char* expected :
       {"float _Texture;\n", "float _LINE;\n", "float _vector;\n", "float lines;\n", "float x;\n"})
    EXPECT_NE(code.find(expected), std::string::npos) << expected << "\n" << code;
  // If the second variable got the id 12, its declaration reads "float x_12;", while the first
  // keeps the plain "x".
  EXPECT_NE(code.find("float x_" + std::to_string(x2) + ";\n"), std::string::npos) << code;
  // A name starting with "_" is not recorded: the id's own name stands for it.
  EXPECT_NE(code.find("\tfloat _" + std::to_string(hidden_id) + ";\n"), std::string::npos) << code;
}

// Model 30 knows a fixed set of semantics. System values are translated to their older names,
// known names pass unchanged, and unknown ones are mapped to numbered TEXCOORD registers with the
// original kept in a comment.
TEST(EffectCodegenHlsl, SemanticsBelowShaderModel4)
{
  std::unique_ptr<codegen> gen = create_codegen_hlsl(30, false, false);
  struct_info first;
  first.unique_name = "A";
  // WORLDPOS is the one unknown name in this struct, so it takes TEXCOORD0.
  first.member_list = {member(FLOAT4, "c", "SV_TARGET0"), member(FLOAT4, "p", "SV_POSITION"),
                       member(FLOAT3, "w", "WORLDPOS"), member(FLOAT4, "n", "NORMAL1"),
                       member(FLOAT4, "d", "SV_DEPTH")};
  gen->define_struct({}, first);
  struct_info second;
  second.unique_name = "B";
  // WORLDPOS comes up again in a second struct. It must not get a new number, as an output of one
  // stage would then miss the input of the next.
  second.member_list = {member(FLOAT3, "w", "WORLDPOS")};
  // Together with WORLDPOS these make 16 unknown names, one more than are mapped. EXTRA0 takes
  // TEXCOORD1, EXTRA13 takes TEXCOORD14, and EXTRA14 finds no number left and keeps its own name.
  for (int i = 0; i < 15; i++)
    second.member_list.push_back(member(FLOAT, "m" + std::to_string(i), "EXTRA" + std::to_string(i)));
  gen->define_struct({}, second);
  const std::string code = code_of(*gen);
  for (const char* expected :
       {"\tfloat4 c : COLOR0;\n", "\tfloat4 p : POSITION;\n", "\tfloat3 w : TEXCOORD0 /* WORLDPOS */;\n",
        "\tfloat4 n : NORMAL1;\n", "\tfloat4 d : DEPTH;\n", "\tfloat m0 : TEXCOORD1 /* EXTRA0 */;\n",
        "\tfloat m13 : TEXCOORD14 /* EXTRA13 */;\n", "\tfloat m14 : EXTRA14;\n"})
    EXPECT_NE(code.find(expected), std::string::npos) << expected << "\n" << code;
  // Both uses of WORLDPOS get the same register.
  const std::string worldpos = "\tfloat3 w : TEXCOORD0 /* WORLDPOS */;\n";
  // Looking again from one character past the first match proves that there is a second one, in
  // struct B.
  EXPECT_NE(code.find(worldpos, code.find(worldpos) + 1), std::string::npos) << code;
}

// The opposite direction: the older COLOR1 becomes SV_TARGET1, while WORLDPOS can stay because
// these models accept user-defined semantics.
TEST(EffectCodegenHlsl, SemanticsFromShaderModel4)
{
  std::unique_ptr<codegen> gen = create_codegen_hlsl(50, false, false);
  struct_info s;
  s.unique_name = "S";
  s.member_list = {member(FLOAT4, "c", "COLOR1"), member(FLOAT4, "p", "SV_POSITION"), member(FLOAT3, "w", "WORLDPOS")};
  gen->define_struct({}, s);
  const std::string code = code_of(*gen);
  // The struct is matched in one piece, which also fixes the order of members and the line layout.
  EXPECT_NE(code.find("struct S\n{\n\tfloat4 c : SV_TARGET1;\n\tfloat4 p : SV_POSITION;\n\tfloat3 w : WORLDPOS;\n};\n"),
            std::string::npos)
      << code;
}

// Declares a global of each type and reads the spelling in front of its name, because types are
// printed as part of declarations.
TEST(EffectCodegenHlsl, TypeSpelling)
{
  struct spelling_case
  {
    u32 shader_model;
    type t;
    const char* expected;
  };
  // One row of four columns is a matrix type, while four rows of one column are a plain vector, so
  // float1x4 and float4 must not be mixed up. The min16 types stay as they are for model 50,
  // become true 16-bit types for 62 and widen to float or int for 30, where unsigned types turn
  // into int as well. Qualifiers come before the type.
  const spelling_case cases[] = {
      {50, make_type(type::base_float, 1, 4), "float1x4"},
      {50, make_type(type::base_float, 4, 1), "float4"},
      {50, make_type(type::base_float, 1, 1), "float"},
      {50, make_type(type::base_float, 4, 4), "float4x4"},
      {50, make_type(type::base_min16float, 2), "min16float2"},
      {50, make_type(type::base_min16int), "min16int"},
      {50, make_type(type::base_min16uint, 3), "min16uint3"},
      {50, make_type(type::base_uint, 2), "uint2"},
      {62, make_type(type::base_min16float, 2), "float16_t2"},
      {62, make_type(type::base_min16int), "int16_t"},
      {62, make_type(type::base_min16uint), "uint16_t"},
      {30, make_type(type::base_min16float, 2), "float2"},
      {30, make_type(type::base_uint, 3), "int3"},
      {30, make_type(type::base_min16uint), "int"},
      {50, make_type(type::base_bool, 2), "bool2"},
      {50, make_type(type::base_float, 4, 1, 0, type::qualifier_static | type::qualifier_precise),
       "static precise float4"},
  };
  for (const spelling_case& c : cases)
  {
    std::unique_ptr<codegen> gen = create_codegen_hlsl(c.shader_model, false, false);
    gen->define_variable({}, c.t, "v", true, 0);
    const std::string code = code_of(*gen);
    EXPECT_NE(code.find(std::string(c.expected) + " v;\n"), std::string::npos)
        << c.shader_model << " " << c.expected << "\n"
        << code;
  }
}

TEST(EffectCodegenHlsl, ConstantSpelling)
{
  const float inf = std::numeric_limits<float>::infinity();
  // Holds one element, but is used below for an array of three.
  constant ints;
  ints.elements.resize(1);
  ints.elements[0].set_int(0, 1);
  struct constant_case
  {
    type t;
    constant value;
    const char* expected;
  };
  // An array constant keeps its values in nested elements, each a constant of its own with the
  // value in slot 0.
  constant two_ints;
  two_ints.elements.resize(2);
  two_ints.elements[0].set_int(0, 1);
  two_ints.elements[1].set_int(0, 2);
  constant negative;
  negative.set_int(0, -5);
  constant big;
  // Written to the raw 32-bit slot since 4000000000 does not fit a signed int. Printed with the
  // wrong sign it would come out as -294967296.
  big.scalars[0] = 4000000000u;
  constant truth;
  // Any pattern other than zero counts as true, so 7 must print as "true" and not as a number.
  truth.scalars[0] = 7;
  // Floats are printed with six significant digits: 123456789 becomes 1.23457e+08, and 0.1f
  // becomes 0.1 although the stored value differs slightly from it. NaN and the infinities have
  // spellings of their own, and vectors and matrices are written as constructor calls.
  const constant_case cases[] = {
      {FLOAT, floats({0.1f}), "0.1"},
      {FLOAT, floats({1e10f}), "1e+10"},
      {FLOAT, floats({1e-7f}), "1e-07"},
      {FLOAT, floats({123456789.0f}), "1.23457e+08"},
      {FLOAT, floats({1.0f}), "1"},
      {FLOAT, floats({std::numeric_limits<float>::quiet_NaN()}), "-1.#IND"},
      {FLOAT, floats({inf}), "1.#INF"},
      {FLOAT, floats({-inf}), "-1.#INF"},
      {FLOAT2, floats({1.0f, 0.5f}), "float2(1, 0.5)"},
      {make_type(type::base_int), negative, "-5"},
      {make_type(type::base_uint), big, "4000000000"},
      {make_type(type::base_bool), truth, "true"},
      {make_type(type::base_float, 2, 2), floats({1, 2, 3, 4}), "float2x2(1, 2, 3, 4)"},
  };
  for (const constant_case& c : cases)
    EXPECT_EQ(constant_text(50, c.t, c.value), c.expected);

  // Arrays are declared once as const locals; missing elements are zero.
  std::unique_ptr<codegen> gen = create_codegen_hlsl(50, false, false);
  // The arrays below become local declarations, so they need an open function and block to be
  // written into.
  function_info f;
  f.unique_name = "F";
  f.return_type = VOID;
  gen->define_function({}, f);
  gen->enter_block(gen->create_block());
  // The type's array length decides how many values are printed; the constant only supplies those
  // it has.
  const u32 a = gen->emit_constant(make_type(type::base_int, 1, 1, 2), two_ints);
  const u32 b = gen->emit_constant(make_type(type::base_int, 1, 1, 3), ints);
  gen->leave_block_and_return(0);
  gen->leave_function();
  const std::string code = code_of(*gen);
  EXPECT_NE(code.find("\tconst int _" + std::to_string(a) + "[2] = { 1, 2 };\n"), std::string::npos) << code;
  // The one stored value comes first and the other two places are filled with 0, as the
  // initializer list has to match the declared length.
  EXPECT_NE(code.find("\tconst int _" + std::to_string(b) + "[3] = { 1, 0, 0 };\n"), std::string::npos) << code;
}

TEST(EffectCodegenHlsl, LineMarkers)
{
  // In the file's name the doubled backslash is C++ escaping for a single one, which matters for
  // the text expected below.
  location here{"dir\\fx.fx", 3, 1};
  location there{"dir\\fx.fx", 9, 1};
  {
    std::unique_ptr<codegen> gen = create_codegen_hlsl(50, true, false);
    gen->define_variable(here, FLOAT, "a", true, 0);
    gen->define_variable(there, FLOAT, "b", true, 0);
    uniform_info u1 = uniform("U1", FLOAT);
    uniform_info u2 = uniform("U2", FLOAT);
    gen->define_uniform(here, u1);
    gen->define_uniform(there, u2);
    // An empty location has no source line to point at, so this declaration gets no marker.
    gen->define_variable({}, FLOAT, "c", true, 0);
    const std::string code = code_of(*gen);
    // The file is named at the first marker only; the next one is in the same file and gives just
    // its line.
    EXPECT_NE(code.find("#line 3 \"dir\\fx.fx\"\nfloat a;\n#line 9\nfloat b;\nfloat c;\n"), std::string::npos) << code;
    // The uniform block is placed elsewhere, so each of its markers names the file.
    EXPECT_NE(code.find("#line 3 \"dir\\fx.fx\"\n\tfloat U1;\n#line 9 \"dir\\fx.fx\"\n\tfloat U2;\n"),
              std::string::npos)
        << code;
  }
  {
    // For model 60 the backslash in the file's name is written twice, so that it is read as an
    // escaped character in the string. The model 50 text keeps it single.
    std::unique_ptr<codegen> gen = create_codegen_hlsl(60, true, false);
    gen->define_variable(here, FLOAT, "a", true, 0);
    EXPECT_NE(code_of(*gen).find("#line 3 \"dir\\\\fx.fx\"\nfloat a;\n"), std::string::npos);
  }
  {
    // With the markers turned off, a valid location leaves no trace in the text.
    std::unique_ptr<codegen> gen = create_codegen_hlsl(50, false, false);
    gen->define_variable(here, FLOAT, "a", true, 0);
    EXPECT_EQ(code_of(*gen).find("#line"), std::string::npos);
  }
}

TEST(EffectCodegenHlsl, SamplersAndStorages)
{
  texture_info tex;
  tex.unique_name = "Tex";
  tex.width = 1920;
  tex.height = 1080;
  // Same size as the plain texture, but its COLOR semantic marks it as the back buffer, which
  // changes how the pixel size is written for model 30.
  texture_info color = tex;
  color.unique_name = "Back";
  color.semantic = "COLOR";
  sampler_info a;
  a.unique_name = "U";
  a.type = make_type(type::base_sampler2d_float, 4);
  // A copy that differs in name only, so the two samplers show whether a repeated definition gets
  // a binding of its own.
  sampler_info b = a;
  b.unique_name = "V";
  storage_info st;
  st.unique_name = "Out";
  st.type = make_type(type::base_storage2d_float, 4);

  {
    std::unique_ptr<codegen> gen = create_codegen_hlsl(50, false, false);
    gen->define_texture({}, tex);
    gen->define_sampler({}, tex, a);
    gen->define_sampler({}, tex, b);
    // A copy, because define_storage writes the binding into it; the blocks further down start
    // again from the untouched st.
    storage_info s = st;
    gen->define_storage({}, tex, s);
    // Bindings are handed out in order of definition. Storages count separately from samplers, so
    // the storage starts at 0 again.
    EXPECT_EQ(a.binding, 0u);
    EXPECT_EQ(b.binding, 1u);
    // ~0u stands for no binding. The texture gets none of its own, since each sampler declares its
    // own texture object.
    EXPECT_EQ(a.texture_binding, ~0u);
    EXPECT_EQ(tex.binding, ~0u);
    EXPECT_EQ(s.binding, 0u);
    module m;
    const std::string code = code_of(*gen, &m);
    EXPECT_NE(code.find("Texture2D<float4> __U_t : register( t0); \nSamplerState __U_s : register( s0);\n"
                        "static const __sampler2D_float4 U = { __U_t, __U_s };\n"),
              std::string::npos)
        << code;
    // The second sampler prints t0 and s0 too although its binding is 1, so the numbers in this
    // text must not be taken for the final registers.
    EXPECT_NE(code.find("Texture2D<float4> __V_t : register( t0); \nSamplerState __V_s : register( s0);\n"),
              std::string::npos);
    EXPECT_NE(code.find("RWTexture2D<float4> Out : register(u0);\n"), std::string::npos) << code;
    EXPECT_EQ(m.num_sampler_bindings, 2u);
    EXPECT_EQ(m.num_storage_bindings, 1u);
  }
  {
    // Model 30 has no separate texture objects. The sampler's struct carries the size of one pixel
    // instead, which the emulated texel offsets and size queries need, and the register is the
    // sampler's real binding.
    std::unique_ptr<codegen> gen = create_codegen_hlsl(30, false, false);
    gen->define_sampler({}, tex, a);
    gen->define_sampler({}, color, b);
    const std::string code = code_of(*gen);
    EXPECT_NE(code.find("sampler2D __U_s : register(s0);\n"
                        "static const __sampler2D U = { __U_s, float2(1.0 / 1920, 1.0 / 1080) }; \n"),
              std::string::npos)
        << code;
    // The back buffer's size is not written as a number: COLOR_PIXEL_SIZE is left in the text as a
    // name to be defined when the HLSL is compiled.
    EXPECT_NE(code.find("sampler2D __V_s : register(s1);\n"
                        "static const __sampler2D V = { __V_s, float2(COLOR_PIXEL_SIZE) }; \n"),
              std::string::npos)
        << code;
  }
  {
    // Element types follow the texture's format.
    texture_info r32i = tex;
    r32i.format = texture_format::r32i;
    texture_info r16f = tex;
    r16f.format = texture_format::r16f;
    sampler_info i = a;
    // Without a row count the sampler returns a single value, so the texture is declared with a
    // scalar element.
    i.type = make_type(type::base_sampler2d_int);
    sampler_info f = b;
    f.type = make_type(type::base_sampler2d_float);
    std::unique_ptr<codegen> gen = create_codegen_hlsl(50, false, false);
    gen->define_sampler({}, r32i, i);
    gen->define_sampler({}, r16f, f);
    const std::string code = code_of(*gen);
    EXPECT_NE(code.find("Texture2D<int> __U_t : register( t0); \n"), std::string::npos);
    EXPECT_NE(code.find("static const __sampler2D_int U = "), std::string::npos);
    EXPECT_NE(code.find("Texture2D<float> __V_t : register( t0); \n"), std::string::npos);
  }
  {
    std::unique_ptr<codegen> gen = create_codegen_hlsl(40, false, false);
    storage_info s = st;
    gen->define_storage({}, tex, s);
    module m;
    const std::string code = code_of(*gen, &m);
    // Model 40 has no writable textures here. The storage is still listed in the module, but it
    // has no binding and no declaration in the text.
    EXPECT_EQ(s.binding, ~0u);
    ASSERT_EQ(m.storages.size(), 1u);
    EXPECT_EQ(code.find("RWTexture"), std::string::npos);
  }
  {
    std::unique_ptr<codegen> gen = create_codegen_hlsl(60, false, false);
    storage_info s = st;
    gen->define_storage({}, tex, s);
    // Storages use descriptor set 3, apart from the uniform block in set 0, so both can have
    // binding 0.
    EXPECT_NE(code_of(*gen).find("[[vk::binding(0, 3)]] RWTexture2D<float4> Out : register(u0);\n"), std::string::npos);
  }
}

TEST(EffectCodegenHlsl, UniformsAsSpecializationConstants)
{
  // The last argument moves uniforms out of the constant buffer, which lets their values be fixed
  // when the shader is compiled.
  std::unique_ptr<codegen> gen = create_codegen_hlsl(50, false, true);
  uniform_info gain = uniform("Gain", FLOAT);
  gain.has_initializer_value = true;
  uniform_info tint = uniform("Tint", FLOAT2);
  tint.has_initializer_value = true;
  // Has no initializer and therefore stays an ordinary uniform, even with the option on.
  uniform_info plain = uniform("Plain", FLOAT);
  gen->define_uniform({}, gain);
  gen->define_uniform({}, tint);
  gen->define_uniform({}, plain);
  module m;
  const std::string code = code_of(*gen, &m);
  // The value comes from a macro with the uniform's name. A scalar is put in brackets and a vector
  // in a constructor, so that a list such as "1, 0.5" works for the second.
  EXPECT_NE(code.find("static const float Gain = (SPEC_CONSTANT_Gain);\n"), std::string::npos) << code;
  EXPECT_NE(code.find("static const float2 Tint = float2(SPEC_CONSTANT_Tint);\n"), std::string::npos) << code;
  EXPECT_NE(code.find("cbuffer _Globals {\n\tfloat Plain;\n};\n"), std::string::npos) << code;
  ASSERT_EQ(m.spec_constants.size(), 2u);
  // Tint is the second entry: two floats of 4 bytes each.
  EXPECT_EQ(m.spec_constants[1].size, 8u);
  ASSERT_EQ(m.uniforms.size(), 1u);
  // The specialization constants take no room in the buffer, so the total is the 4 bytes of Plain
  // alone.
  EXPECT_EQ(m.total_uniform_size, 4u);
}

namespace
{

// Stands in for the result of earlier code. The id need not belong to a real value, as the
// generator only prints it as "_" plus the number.
expression value(u32 id, const type& t)
{
  expression e;
  e.reset_to_rvalue({}, id, t);
  return e;
}

// The statement an intrinsic call writes into a fresh block when the counter gives it the id 7: six blocks come
// first, so "_3" and "_4" name blocks' ids that no declaration has named.
std::string intrinsic_text(u32 shader_model, u32 intrinsic, const type& result, const std::vector<type>& arg_types)
{
  std::unique_ptr<codegen> gen = create_codegen_hlsl(shader_model, false, false);
  // Uses up the ids 1 to 6, so that the block entered next is 1 and the call's result is 7.
  for (int i = 0; i < 6; i++)
    gen->create_block();
  gen->enter_block(1);
  std::vector<expression> args;
  // Argument i gets the id 3 + i. A fifth argument thus has the id 7 as well, which is why "_7" is
  // both the result and an operand in the text expected for GatherAlpha with four offsets.
  for (size_t i = 0; i < arg_types.size(); i++)
    args.push_back(value(static_cast<u32>(3 + i), arg_types[i]));
  // Calls without a result use up an id too, so this holds for the VOID cases as well.
  EXPECT_EQ(gen->emit_call_intrinsic({}, intrinsic, result, args), 7u);
  gen->leave_block_and_return(0);
  // The last block left is block 1; leave_function appends it to the global text.
  gen->leave_function();
  const std::string code = code_of(*gen);
  const size_t start = code.find("{\n\t");
  if (start == std::string::npos)
    return "<missing>";
  // Skips the brace, line end and tab and stops at the next line end. An intrinsic must therefore
  // write everything on a single line, helper variables included.
  return code.substr(start + 3, code.find('\n', start + 3) - start - 3);
}

const type SAMPLER_INT = make_type(type::base_sampler2d_int);
const type SAMPLER_FLOAT4 = make_type(type::base_sampler2d_float, 4);
const type STORAGE_INT = make_type(type::base_storage2d_int);

} // namespace

TEST(EffectCodegenHlsl, IntrinsicTexts)
{
  struct intrinsic_case
  {
    u32 shader_model;
    u32 intrinsic;
    type result;
    std::vector<type> args;
    const char* expected;
  };
  // Atomics take either a groupshared variable, named directly, or a storage and a coordinate,
  // which adds one argument: "_3, _4" becomes "_3[_4], _5".
  const type SHARED_INT = make_type(type::base_int, 1, 1, 0, type::qualifier_groupshared);
  // Helpers such as temp7 carry the result's id, so two calls in one block cannot declare the same
  // name. Integer textures cannot be filtered, so a coordinate is scaled by the texture's size:
  // 0.5 on a width of 8 loads texel 4. Model 30 goes the other way and aims at a texel's centre:
  // texel 3 of 8 is sampled at 3.5 / 8 = 0.4375. Gathers without a native form read the neighbours
  // in the order (0, 1), (1, 1), (1, 0), (0, 0). Where a model lacks a feature, a value becomes
  // "{}" or zero and a statement becomes ";".
  const intrinsic_case cases[] = {
      // Integer textures load the texel under the coordinate until shader model 6.7.
      {50,
       84,
       INT,
       {SAMPLER_INT, FLOAT2},
       "int _7; uint2 temp7; _3.t.GetDimensions(temp7.x, temp7.y); _7 = _3.t.Load(int3(_4 * temp7, 0));"},
      {50,
       85,
       INT,
       {SAMPLER_INT, FLOAT2, INT2},
       "int _7; uint2 temp7; _3.t.GetDimensions(temp7.x, temp7.y); _7 = _3.t.Load(int3(_4 * temp7, 0), _5);"},
      {50,
       90,
       INT,
       {SAMPLER_INT, FLOAT4},
       "int _7; uint3 temp7; _3.t.GetDimensions((int)_4.w, temp7.x, temp7.y, temp7.z); _7 = _3.t.Load(int3(_4.xy * "
       "temp7.xy, (int)_4.w));"},
      {67, 84, INT, {SAMPLER_INT, FLOAT2}, "int _7 = _3.t.Sample(_3.s, _4);"},
      {50, 84, FLOAT4, {SAMPLER_FLOAT4, FLOAT2}, "float4 _7 = _3.t.Sample(_3.s, _4);"},
      {50, 91, FLOAT4, {SAMPLER_FLOAT4, FLOAT4, INT2}, "float4 _7 = _3.t.SampleLevel(_3.s, _4.xy, _4.w, _5);"},
      {30, 84, FLOAT4, {SAMPLER_FLOAT4, FLOAT2}, "float4 _7 = tex2D(_3.s, _4);"},
      {30, 85, FLOAT, {SAMPLER_FLOAT4, FLOAT2, INT2}, "float _7 = tex2D(_3.s, _4 + _5 * _3.pixelsize).x;"},
      {30,
       91,
       FLOAT4,
       {SAMPLER_FLOAT4, FLOAT4, INT2},
       "float4 _7 = tex2Dlod(_3.s, _4 + float4(_5 * _3.pixelsize, 0, 0));"},
      // Fetches.
      {50, 97, FLOAT4, {SAMPLER_FLOAT4, INT2}, "float4 _7 = _3.t.Load(int3(_4, 0));"},
      {50, 98, FLOAT4, {SAMPLER_FLOAT4, INT2, INT}, "float4 _7 = _3.t.Load(int3(_4, _5));"},
      {30, 97, FLOAT4, {SAMPLER_FLOAT4, INT2}, "float4 _7 = tex2Dlod(_3.s, float4((_4 + 0.5) * _3.pixelsize, 0, 0));"},
      {50, 99, INT, {STORAGE_INT, INT2}, "int _7 = _3[_4];"},
      {40, 99, INT, {STORAGE_INT, INT2}, "int _7 = {};"},
      // Gathers.
      {50, 103, FLOAT4, {SAMPLER_FLOAT4, FLOAT2}, "float4 _7 = _3.t.GatherRed(_3.s, _4);"},
      {50, 104, FLOAT4, {SAMPLER_FLOAT4, FLOAT2, INT2}, "float4 _7 = _3.t.GatherRed(_3.s, _4, _5);"},
      {50,
       114,
       FLOAT4,
       {SAMPLER_FLOAT4, FLOAT2, INT2, INT2, INT2, INT2},
       "float4 _7 = _3.t.GatherAlpha(_3.s, _4, _5 - int2(0, 1), _6 - int2(1, 1), _7 - int2(1, 0), _8);"},
      {40,
       106,
       FLOAT4,
       {SAMPLER_FLOAT4, FLOAT2},
       "float4 _7 = float4(_3.t.SampleLevel(_3.s, _4, 0, int2(0, 1)).g, _3.t.SampleLevel(_3.s, _4, 0, int2(1, 1)).g, "
       "_3.t.SampleLevel(_3.s, _4, 0, int2(1, 0)).g, _3.t.SampleLevel(_3.s, _4, 0, int2(0, 0)).g);"},
      {30,
       110,
       FLOAT4,
       {SAMPLER_FLOAT4, FLOAT2, INT2},
       "float4 _7 = float4(tex2Dlod(_3.s, float4(_4 + (_5 + float2(0, 1)) * _3.pixelsize, 0, 0)).b, tex2Dlod(_3.s, "
       "float4(_4 + (_5 + float2(1, 1)) * _3.pixelsize, 0, 0)).b, tex2Dlod(_3.s, float4(_4 + (_5 + float2(1, 0)) * "
       "_3.pixelsize, 0, 0)).b, tex2Dlod(_3.s, float4(_4 + (_5 + float2(0, 0)) * _3.pixelsize, 0, 0)).b);"},
      // Stores, sizes and barriers.
      {50, 116, VOID, {STORAGE_INT, INT2, INT}, "_3[_4] = _5;"},
      {40, 116, VOID, {STORAGE_INT, INT2, INT}, ";"},
      {50, 121, INT2, {SAMPLER_FLOAT4}, "int2 _7; _3.t.GetDimensions(_7.x, _7.y);"},
      {50, 122, INT2, {SAMPLER_FLOAT4, INT}, "int2 _7; uint temp7; _3.t.GetDimensions(_4, _7.x, _7.y, temp7);"},
      {50, 123, INT2, {STORAGE_INT}, "int2 _7; _3.GetDimensions(_7.x, _7.y);"},
      {45, 123, INT2, {STORAGE_INT}, "int2 _7; int2(0, 0);"},
      {30, 122, INT2, {SAMPLER_FLOAT4, INT}, "int2 _7 = int2(1.0 / _3.pixelsize) / exp2(_4);"},
      {50, 127, VOID, {}, "GroupMemoryBarrierWithGroupSync();"},
      {40, 128, VOID, {}, ";"},
      // Atomics receive the previous value.
      {50, 130, INT, {SHARED_INT, INT}, "int _7; InterlockedAdd(_3, _4, _7);"},
      {50, 131, INT, {STORAGE_INT, INT2, INT}, "int _7; InterlockedAdd(_3[_4], _5, _7);"},
      {50, 139, INT, {SHARED_INT, INT}, "int _7; InterlockedMin(_3, _4, _7);"},
      {50, 145, INT, {STORAGE_INT, INT2, INT}, "int _7; InterlockedMax(_3[_4], _5, _7);"},
      {50, 147, INT, {STORAGE_INT, INT2, INT}, "int _7; InterlockedExchange(_3[_4], _5, _7);"},
      {50, 148, INT, {SHARED_INT, INT, INT}, "int _7; InterlockedCompareExchange(_3, _4, _5, _7);"},
      {50, 149, INT, {STORAGE_INT, INT2, INT, INT}, "int _7; InterlockedCompareExchange(_3[_4], _5, _6, _7);"},
      {30, 130, INT, {SHARED_INT, INT}, "int _7 = _7 = _3; _3 += _4;"},
      {40, 148, INT, {SHARED_INT, INT, INT}, "int _7; _7 = _3; if (_3 == _4) _3 = _5;"},
      {40, 131, INT, {STORAGE_INT, INT2, INT}, "int _7; ;"},
      // Scalar functions.
      {30, 27, FLOAT, {FLOAT}, "float _7 = _3 - frac(_3);"},
      {50, 27, FLOAT, {FLOAT}, "float _7 = floor(_3);"},
      {50, 39, FLOAT, {FLOAT}, "float _7 = (log2(_3) / log2(10.0));"},
      {40, 32, FLOAT, {FLOAT, FLOAT, FLOAT}, "float _7 = _3 * _4 + _5;"},
      {50, 32, FLOAT, {FLOAT, FLOAT, FLOAT}, "float _7 = mad(_3, _4, _5);"},
      {45, 33, FLOAT, {FLOAT}, "float _7 = 1.0 / _3;"},
      {45, 24, INT, {INT}, "int _7 = __countbits(_3);"},
      {50, 24, INT, {INT}, "int _7 = countbits(_3);"},
      {30, 17, INT, {FLOAT}, "int _7 = __asint(_3);"},
      {40, 19, FLOAT, {INT}, "float _7 = asfloat(_3);"},
      {50, 62, FLOAT, {FLOAT, FLOAT}, "float _7 = (_3 * _4);"},
      {50, 77, FLOAT4, {FLOAT4, make_type(type::base_float, 4, 4)}, "float4 _7 = mul(_3, _4);"},
      {50, 9, FLOAT, {FLOAT, FLOAT}, "float _7 = atan2(_3, _4);"},
      {50, 16, VOID, {FLOAT, FLOAT, FLOAT}, "sincos(_3, _4, _5);"},
      {50, 2, make_type(type::base_bool), {make_type(type::base_bool)}, "bool _7 = _3;"},
  };
  // Each case gets a fresh generator, so ids and names do not depend on the order of the table.
  // EXPECT lets the run go on, and the model and number in the message tell which entry differs.
  for (const intrinsic_case& c : cases)
    EXPECT_EQ(intrinsic_text(c.shader_model, c.intrinsic, c.result, c.args), c.expected)
        << "model " << c.shader_model << " intrinsic " << c.intrinsic;
}

TEST(EffectCodegenHlsl, BitCastHelpersOnlyBelowShaderModel4)
{
  // One model on each side of the limit is enough: the helpers are expected for 30 and must be
  // absent for 50.
  for (const u32 model : {30u, 50u})
  {
    std::unique_ptr<codegen> gen = create_codegen_hlsl(model, false, false);
    gen->enter_block(gen->create_block());
    // Uses an intrinsic that reinterprets a float as an int, the kind of call that needs a helper
    // where HLSL has no asint.
    gen->emit_call_intrinsic({}, 18, INT, {value(1, FLOAT)});
    gen->leave_block_and_return(0);
    gen->leave_function();
    const std::string code = code_of(*gen);
    // Comparing two truth values covers both directions in one line: the helper has to be there
    // for model 30 and missing otherwise.
    EXPECT_EQ(code.find("int __asint(float v)") != std::string::npos, model == 30) << code;
    EXPECT_EQ(code.find("float4 __asfloat(int4 v)") != std::string::npos, model == 30);
  }
}
