/*
 * Drives the GLSL generator by direct calls, with no parser in front, and compares what it writes,
 * often character for character. A test creates a generator, defines variables, functions or entry
 * points on it, and then lets `write_result` fill a module with the code, bindings and offsets. A
 * function body needs its calls in order: define the function, enter a block, end the block, leave
 * the function. Functions, blocks, variables, constants and structs draw ids from one running
 * counter, and expected names such as `x_2` or `a_b_3` contain them, so an extra call changes
 * later names. One test also hands complete shaders to external validators.
 */
#include "reshadefx/effect_codegen_glsl.h"

#include "reshadefx/effect_codegen_checked.h"

#include "support/effect_types.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

using namespace reshadefx;
using namespace reshadefx_test;

namespace
{

// Lets a test name just the switches it needs, as in `{.vulkan = true}`. Designated initializers
// must follow the order of the fields, so moving a field breaks callers that set several.
struct options
{
  bool gles = false;
  // Adds descriptor sets to the layouts of the uniform block and the samplers; storages are
  // expected to read the same either way.
  bool vulkan = false;
  // Writes `#line` markers ahead of code whose location has a source name.
  bool debug_info = false;
  // Turns uniforms that have an initial value into constants fed by a macro.
  bool spec_constants = false;
  // Negates `gl_Position.y` at the end of vertex entry points.
  bool flip = false;
};

// The fifth argument stays false and has no switch in `options`. The caller owns the generator.
std::unique_ptr<codegen> make(const options& o = {})
{
  return create_codegen_glsl(o.gles, o.vulkan, o.debug_info, o.spec_constants, false, o.flip);
}

// Drops everything in the module but its text. Tests that look at bindings, offsets or entry
// points call `write_result` themselves.
std::string code_of(codegen& gen)
{
  module m;
  gen.write_result(m);
  return std::string(m.code.begin(), m.code.end());
}

// Sets components from index 0 upwards, so `floats({1, 2})` fills components 0 and 1 and leaves
// the others as a new `constant` has them.
constant floats(std::initializer_list<float> values)
{
  constant c;
  size_t i = 0;
  for (float v : values)
    c.set_float(i++, v);
  return c;
}

// Serves struct members as well, with an empty semantic and qualifiers 0. The qualifiers are added
// to the copy in `p`, so shared types such as `FLOAT4` stay unchanged.
struct_member_info param(const type& t, const std::string& name, const std::string& semantic, u32 qualifiers)
{
  struct_member_info p;
  p.type = t;
  p.type.qualifiers |= qualifiers;
  p.name = name;
  p.semantic = semantic;
  return p;
}

// Defines a function with an empty body, as the parser would for "T name(params) { }".
function_info define_empty_function(codegen& gen, const std::string& name, const type& return_type,
                                    const std::string& return_semantic, std::vector<struct_member_info> params)
{
  function_info info;
  info.name = name;
  info.unique_name = name;
  info.return_type = return_type;
  info.return_semantic = return_semantic;
  info.parameter_list = std::move(params);
  // May change `info`: a function named "a__b" comes back with the unique name "a_b". The changed
  // copy is what this helper returns, and entry points must be defined from it.
  gen.define_function(location{}, info);
  gen.enter_block(gen.create_block());
  // Passes 0, the id for no value, whatever the return type is. That is enough for comparing text;
  // `build_fixture` returns real constants because its output gets compiled.
  gen.leave_block_and_return(0);
  gen.leave_function();
  return info;
}

} // namespace

TEST(EffectCodegenGlsl, ProtocolBasics)
{
  {
    auto gen = make({.vulkan = true});
    module m;
    // A leftover value, to show that `write_result` overwrites the module instead of adding to it.
    m.total_uniform_size = 5;
    gen->write_result(m);
    EXPECT_TRUE(m.code.empty());
    EXPECT_EQ(m.total_uniform_size, 0u);
    EXPECT_EQ(m.num_sampler_bindings, 0u);
    EXPECT_EQ(m.num_storage_bindings, 0u);
  }
  auto gen = make();
  EXPECT_FALSE(gen->is_in_function());
  const u32 first = gen->create_block();
  // Ids start at 1, which keeps 0 free to mean no block or no value.
  EXPECT_EQ(first, 1u);
  gen->enter_block(first);
  EXPECT_TRUE(gen->is_in_function());
  const u32 target = gen->create_block();
  // Ending a block returns its id and leaves no block current. A second branch outside a block
  // still answers with the block left last, here 1, whereas return and kill answer 0.
  EXPECT_EQ(gen->leave_block_and_branch(target, 0), first);
  EXPECT_FALSE(gen->is_in_function());
  EXPECT_EQ(gen->leave_block_and_branch(target, 0), first);
  EXPECT_EQ(gen->leave_block_and_return(0), 0u);
  EXPECT_EQ(gen->leave_block_and_kill(), 0u);
}

TEST(EffectCodegenGlsl, NamesOfVariables)
{
  struct row
  {
    const char* name;
    const char* written;
  };
  // Names that GLSL reserves get an underscore in front, and the match is case-sensitive, so
  // "Main" stays. Runs of underscores shrink to one because GLSL reserves names containing two in
  // a row. A name that starts with an underscore or is empty is replaced by the variable's id.
  const row rows[] = {
      {"gl_Position", "float _gl_Position;\n"},
      {"main", "float _main;\n"},
      {"texture", "float _texture;\n"},
      {"my__var", "float my_var;\n"},
      {"a___b", "float a_b;\n"},
      {"Main", "float Main;\n"},
      {"_hidden", "float _1;\n"},
      {"", "float _1;\n"},
  };
  for (const row& r : rows)
  {
    // A new generator for each row keeps the id at 1, which the "_1" rows rely on, and keeps
    // earlier names from clashing.
    auto gen = make();
    // `true` makes the variable global, so the line has no indentation, and the final 0 means no
    // initial value.
    gen->define_variable(location{}, FLOAT, r.name, true, 0);
    EXPECT_EQ(code_of(*gen), r.written) << r.name;
  }

  // Two variables of one name: the second carries its id.
  auto gen = make();
  gen->define_variable(location{}, FLOAT, "x", true, 0);
  gen->define_variable(location{}, FLOAT, "x", true, 0);
  EXPECT_EQ(code_of(*gen), "float x;\nfloat x_2;\n");
}

TEST(EffectCodegenGlsl, ConstantsAsInitialValues)
{
  // `scalars` is the raw storage behind `set_float` and `set_int`. Unsigned and bool values are
  // put there directly, with 1 standing for true.
  constant uint7;
  uint7.scalars[0] = 7;
  constant negative;
  negative.set_int(0, -3);
  constant bool_true;
  bool_true.scalars[0] = 1;
  constant pair;
  // `elements` holds one constant per array element. Two are given here for an array type of
  // three.
  pair.elements = {floats({1}), floats({2})};

  struct row
  {
    type t;
    const char* type_name;
    constant value;
    const char* written;
  };
  // Floats are written with six significant digits, so 123456789 becomes 1.23457e+08 and 1.0
  // becomes plain 1. GLSL has no literals for NaN and infinity, which are spelled as divisions
  // with a comment behind them.
  const row rows[] = {
      {FLOAT, "float", floats({1.0f}), "1"},
      {FLOAT, "float", floats({0.1f}), "0.1"},
      {FLOAT, "float", floats({0.5f}), "0.5"},
      {FLOAT, "float", floats({1e-7f}), "1e-07"},
      {FLOAT, "float", floats({123456789.0f}), "1.23457e+08"},
      {FLOAT, "float", floats({std::numeric_limits<float>::quiet_NaN()}), "0.0/0.0/*nan*/"},
      {FLOAT, "float", floats({std::numeric_limits<float>::infinity()}), "1.0/0.0/*inf*/"},
      {FLOAT, "float", floats({-std::numeric_limits<float>::infinity()}), "-1.0/0.0/*-inf*/"},
      {FLOAT3, "vec3", floats({1, 2, 3}), "vec3(1, 2, 3)"},
      {make_type(type::base_float, 2, 2), "mat2x2", floats({1, 2, 3, 4}), "mat2x2(1, 2, 3, 4)"},
      {make_type(type::base_uint), "uint", uint7, "7u"},
      {make_type(type::base_int), "int", negative, "-3"},
      {make_type(type::base_bool), "bool", bool_true, "true"},
      {make_type(type::base_bool), "bool", constant{}, "false"},
  };
  for (const row& r : rows)
  {
    auto gen = make();
    // No block is current here, and the constant must not get a line of its own: the comparison
    // below covers the whole output, which is the variable's declaration with the value inside it.
    const u32 value = gen->emit_constant(r.t, r.value);
    gen->define_variable(location{}, r.t, "v", true, value);
    EXPECT_EQ(code_of(*gen), std::string(r.type_name) + " v = " + r.written + ";\n") << r.written;
  }

  // An array constant is a local const; missing elements are zero.
  auto gen = make();
  gen->enter_block(gen->create_block());
  // The block took id 1, so the constant is 2 and its local is named `_2`.
  const u32 id = gen->emit_constant(make_type(type::base_float, 1, 1, 3), pair);
  EXPECT_EQ(id, 2u);
  gen->leave_block_and_return(0);
  gen->leave_function();
  EXPECT_EQ(code_of(*gen), "{\n\tconst float _2[3] = float[3](1, 2, 0);\n\treturn;\n}\n");
}

TEST(EffectCodegenGlsl, EscapedNamesThatMeetKeepApart)
{
  auto gen = make();
  // Ids run on through the whole test: function 1, block 2, function 3, block 4, struct 5, struct
  // 6. Both functions escape to "a_b" and both structs to "S_x", and the later one of each pair
  // adds its own id, giving `a_b_3` and `S_x_6`.
  const function_info first = define_empty_function(*gen, "a__b", VOID, "", {});
  const function_info second = define_empty_function(*gen, "a_b", VOID, "", {});
  EXPECT_EQ(first.unique_name, "a_b");
  EXPECT_EQ(second.unique_name, "a_b_3");

  struct_info s1;
  s1.unique_name = "S__x";
  s1.member_list.push_back(param(FLOAT, "v", "", 0));
  struct_info s2 = s1;
  s2.unique_name = "S_x";
  gen->define_struct(location{}, s1);
  gen->define_struct(location{}, s2);
  const std::string code = code_of(*gen);
  EXPECT_NE(code.find("void a_b()\n{\n\treturn;\n}\n"), std::string::npos) << code;
  EXPECT_NE(code.find("void a_b_3()\n{\n\treturn;\n}\n"), std::string::npos) << code;
  EXPECT_NE(code.find("struct S_x\n{\n\tfloat v;\n};\n"), std::string::npos) << code;
  EXPECT_NE(code.find("struct S_x_6\n{\n\tfloat v;\n};\n"), std::string::npos) << code;
}

TEST(EffectCodegenGlsl, UniformPacking)
{
  for (bool vulkan : {true, false})
  {
    auto gen = make({.vulkan = vulkan});
    const std::pair<const char*, type> uniforms[] = {
        {"a", FLOAT},
        {"b", FLOAT3},
        {"c", FLOAT2},
        {"d", make_type(type::base_float, 4, 4)},
        {"e", make_type(type::base_float, 1, 1, 3)},
    };
    for (const auto& [name, t] : uniforms)
    {
      uniform_info info;
      info.name = name;
      info.type = t;
      gen->define_uniform(location{}, info);
    }
    module m;
    gen->write_result(m);
    ASSERT_EQ(m.uniforms.size(), 5u);
    // These follow std140. The vec3 aligns to 16 and ends at 28, the vec2 moves up to 32 and ends
    // at 40, and the matrix starts at 48 and takes 64 bytes, which puts the array at 112.
    const u32 offsets[] = {0, 16, 32, 48, 112};
    for (size_t i = 0; i < 5; i++)
      EXPECT_EQ(m.uniforms[i].offset, offsets[i]) << i;
    // Each element of a std140 array takes 16 bytes, even a single float, so three take 48 and the
    // block ends at 112 + 48 = 160.
    EXPECT_EQ(m.uniforms[4].size, 48u);
    EXPECT_EQ(m.total_uniform_size, 160u);
    const std::string header = vulkan ? "layout(std140, set = 0, binding = 0) uniform _Globals {\n"
                                      : "layout(std140, binding = 0) uniform _Globals {\n";
    EXPECT_EQ(std::string(m.code.begin(), m.code.end()),
              header + "\tfloat a;\n\tvec3 b;\n\tvec2 c;\n\tmat4x4 d;\n\tfloat e[3];\n};\n");
  }
}

// With the switch on, a uniform splits off into a constant or stays in the uniform block,
// depending on whether it has an initial value.
TEST(EffectCodegenGlsl, UniformsAsSpecializationConstants)
{
  auto gen = make({.spec_constants = true});
  uniform_info with_value;
  with_value.name = "tint";
  with_value.type = FLOAT3;
  with_value.has_initializer_value = true;
  with_value.initializer_value = floats({1, 2, 3});
  gen->define_uniform(location{}, with_value);
  // The copy still carries the value 1, 2, 3; only the flag is cleared, so the flag is what
  // decides.
  uniform_info without = with_value;
  without.name = "plain";
  without.has_initializer_value = false;
  gen->define_uniform(location{}, without);

  module m;
  gen->write_result(m);
  ASSERT_EQ(m.spec_constants.size(), 1u);
  EXPECT_EQ(m.spec_constants[0].name, "tint");
  EXPECT_EQ(m.spec_constants[0].size, 12u);
  ASSERT_EQ(m.uniforms.size(), 1u);
  EXPECT_EQ(m.uniforms[0].name, "plain");
  // The block comes first although `tint` was defined first. The initial value does not show up in
  // the text: the constant reads the macro `SPEC_CONSTANT_tint`, which has to be defined by
  // whoever compiles the code.
  EXPECT_EQ(std::string(m.code.begin(), m.code.end()),
            "layout(std140, binding = 0) uniform _Globals {\n\tvec3 plain;\n};\n"
            "const vec3 tint = vec3(SPEC_CONSTANT_tint);\n");
}

TEST(EffectCodegenGlsl, SamplersStoragesAndStructs)
{
  for (bool vulkan : {false, true})
  {
    auto gen = make({.vulkan = vulkan});
    texture_info tex;
    tex.unique_name = "Tex";
    gen->define_texture(location{}, tex);
    // A texture gets no binding of its own in GLSL, which all bits set stands for. The sampler
    // entries repeat this value as their `texture_binding`.
    EXPECT_EQ(tex.binding, 0xFFFFFFFFu);
    sampler_info s0;
    s0.unique_name = "Sam0";
    s0.type = make_type(type::base_sampler2d_float, 4);
    sampler_info s1 = s0;
    s1.unique_name = "Sam1";
    // Both samplers read the same texture and still get a binding each, 0 and 1.
    gen->define_sampler(location{}, tex, s0);
    gen->define_sampler(location{}, tex, s1);

    struct storage_row
    {
      texture_format format;
      u8 base;
      const char* layout;
    };
    // The texture's format picks the layout qualifier, and `none` leaves it out. The storage's
    // base type picks `uimage2D` or `image2D`. Storage bindings count from 0 on their own,
    // independent of the two samplers.
    const storage_row storages[] = {
        {texture_format::r32u, type::base_storage2d_uint, "layout(binding = 0, r32ui) uniform uimage2D St0;\n"},
        {texture_format::rgba8, type::base_storage2d_float, "layout(binding = 1, rgba8) uniform image2D St1;\n"},
        {texture_format::none, type::base_storage2d_float, "layout(binding = 2) uniform image2D St2;\n"},
    };
    for (size_t i = 0; i < std::size(storages); i++)
    {
      texture_info storage_tex;
      storage_tex.format = storages[i].format;
      storage_info st;
      st.unique_name = "St" + std::to_string(i);
      st.type = make_type(storages[i].base, 1);
      gen->define_storage(location{}, storage_tex, st);
      EXPECT_EQ(st.binding, i);
    }
    struct_info empty;
    empty.unique_name = "Empty";
    gen->define_struct(location{}, empty);

    module m;
    gen->write_result(m);
    ASSERT_EQ(m.samplers.size(), 2u);
    EXPECT_EQ(m.samplers[0].binding, 0u);
    EXPECT_EQ(m.samplers[1].binding, 1u);
    EXPECT_EQ(m.samplers[1].texture_binding, 0xFFFFFFFFu);
    EXPECT_EQ(m.num_sampler_bindings, 2u);
    EXPECT_EQ(m.num_storage_bindings, 3u);
    // The set belongs to the sampler lines alone; the storage lines below are the same for both
    // targets.
    const std::string set = vulkan ? "set = 1, " : "";
    // Each sampler line says 0 behind a comment that names the sampler. The real number is found
    // in `m.samplers` and has to be put in before compiling, as `host_source` does.
    std::string expected = "layout(" + set + "binding = /*SAMPLER:Sam0*/0) uniform sampler2D Sam0;\n" + "layout(" +
                           set + "binding = /*SAMPLER:Sam1*/0) uniform sampler2D Sam1;\n";
    for (const storage_row& row : storages)
      expected += row.layout;
    // GLSL does not allow a struct without members, so an empty one gets a dummy float.
    expected += "struct Empty\n{\nfloat _dummy;\n};\n";
    EXPECT_EQ(std::string(m.code.begin(), m.code.end()), expected);
  }
}

TEST(EffectCodegenGlsl, ComputeEntryPointSections)
{
  auto gen = make();
  const function_info cs =
      define_empty_function(*gen, "main_cs", VOID, "",
                            {param(make_type(type::base_uint, 3), "id", "SV_DISPATCHTHREADID", type::qualifier_in)});
  // The first two rows are equal on purpose. The thread counts become part of the entry point's
  // name, so the repeated one must reuse the existing section instead of writing it again.
  const s32 counts[][3] = {{8, 8, 1}, {8, 8, 1}, {16, 16, 1}};
  std::vector<std::string> names;
  for (const auto& c : counts)
  {
    // `define_entry_point` rewrites the unique name, so every pass needs a fresh copy; otherwise
    // the counts would be appended to a name that already has some.
    function_info copy = cs;
    gen->define_entry_point(copy, shader_type::compute, c);
    names.push_back(copy.unique_name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Emain_cs_8_8_1", "Emain_cs_8_8_1", "Emain_cs_16_16_1"}));

  module m;
  gen->write_result(m);
  ASSERT_EQ(m.entry_points.size(), 2u);
  EXPECT_EQ(m.entry_points[1].type, shader_type::compute);
  const std::string code(m.code.begin(), m.code.end());
  // Every section has its own `main` behind its own macro, which lets one text hold several entry
  // points as long as a single macro is defined per compile.
  EXPECT_NE(code.find("#ifdef ENTRY_POINT_Emain_cs_8_8_1\n"
                      "layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;\n"
                      "void main()\n{\n"
                      "\tuvec3 _param0 = gl_GlobalInvocationID;\n"
                      "\tmain_cs(_param0);\n"
                      "\treturn;\n}\n#endif\n"),
            std::string::npos)
      << code;
  EXPECT_NE(code.find("#ifdef ENTRY_POINT_Emain_cs_16_16_1\n"), std::string::npos);
  // The first and the last match are the same position, so the section occurs once. The check for
  // its text above rules out that both are `npos`.
  EXPECT_EQ(code.find("#ifdef ENTRY_POINT_Emain_cs_8_8_1\n"), code.rfind("#ifdef ENTRY_POINT_Emain_cs_8_8_1\n"));
}

// Compares the wrapper `main` functions around a vertex and a pixel shader, which copy between
// GLSL's inputs and outputs and the parameters of the effect's function.
TEST(EffectCodegenGlsl, GraphicsEntryPoints)
{
  for (bool flip : {false, true})
  {
    auto gen = make({.flip = flip});
    const function_info vs =
        define_empty_function(*gen, "vs", FLOAT4, "SV_POSITION",
                              {param(make_type(type::base_uint), "id", "SV_VERTEXID", type::qualifier_in),
                               param(FLOAT2, "uv", "TEXCOORD1", type::qualifier_out)});
    const function_info ps = define_empty_function(
        *gen, "ps", FLOAT4, "SV_TARGET",
        {param(FLOAT4, "pos", "SV_POSITION", type::qualifier_in), param(FLOAT2, "uv", "TEXCOORD0", type::qualifier_in),
         param(FLOAT2, "uv2", "TEXCOORD0", type::qualifier_in),
         param(make_type(type::base_bool), "b", "TEXCOORD2", type::qualifier_in)});
    // Defining an entry point changes the function info it is given, hence the copies.
    function_info vs_copy = vs;
    function_info ps_copy = ps;
    gen->define_entry_point(vs_copy, shader_type::vertex, nullptr);
    gen->define_entry_point(ps_copy, shader_type::pixel, nullptr);
    const std::string code = code_of(*gen);

    // The out parameter goes through a local and is copied to the stage output after the call. The
    // flip must also follow the call, because that is where `gl_Position` gets its value.
    const std::string vertex = std::string("#ifdef ENTRY_POINT_vs\n"
                                           "layout(location = 1) out vec2 _out_param1;\n"
                                           "void main()\n{\n"
                                           "\tuint _param0 = gl_VertexID;\n"
                                           "\tvec2 _param1;\n"
                                           "\tgl_Position = vs(_param0, _param1);\n"
                                           "\t_out_param1 = _param1;\n") +
                               (flip ? "\tgl_Position.y = -gl_Position.y;\n" : "") + "\treturn;\n}\n#endif\n";
    EXPECT_NE(code.find(vertex), std::string::npos) << code;
    // TEXCOORD1 seen first numbered TEXCOORD0 at 0; the second TEXCOORD0 reads the first one's input.
    const std::string pixel = "#ifdef ENTRY_POINT_ps\n"
                              "layout(location = 0) out vec4 _return;\n"
                              "layout(location = 0) in vec2 _in_param1;\n"
                              "layout(location = 2) in float _in_param3;\n"
                              "void main()\n{\n"
                              "\tvec4 _param0 = gl_FragCoord;\n"
                              "\tvec2 _param1 = _in_param1;\n"
                              "\tvec2 _in_param2 = _in_param1;\n"
                              "\tvec2 _param2 = _in_param2;\n"
                              "\tbool _param3 = bool(_in_param3);\n"
                              "\t_return = ps(_param0, _param1, _param2, _param3);\n"
                              "\treturn;\n}\n#endif\n";
    // The expected text is the same with and without `flip`, as only the vertex stage is flipped.
    // GLSL allows no bool as a stage input, so `b` arrives as a float and is converted, and the
    // position comes from `gl_FragCoord` without an input of its own.
    EXPECT_NE(code.find(pixel), std::string::npos) << code;
  }
}

TEST(EffectCodegenGlsl, LineMarkers)
{
  const location in_file{"main.fx", 5, 1};
  // A location without a source name gets no marker even when markers are switched on.
  const location made_up{"", 7, 1};
  for (bool debug : {false, true})
  {
    auto gen = make({.debug_info = debug});
    gen->define_variable(in_file, FLOAT, "a", true, 0);
    gen->define_variable(made_up, FLOAT, "b", true, 0);
    EXPECT_EQ(code_of(*gen), std::string(debug ? "#line 5\n" : "") + "float a;\nfloat b;\n");
  }
}

// Works on the string in place and adds one tab to each indented line. A `#line` directive keeps
// its first column, and empty text stays empty.
TEST(EffectCodegenGlsl, Indentation)
{
  std::string text = "\tx;\n#line 5\n\ty;\n";
  increase_indentation_level(text);
  EXPECT_EQ(text, "\t\tx;\n#line 5\n\t\ty;\n");
  std::string empty;
  increase_indentation_level(empty);
  EXPECT_EQ(empty, "");
}

namespace
{

// An effect built by direct calls: uniforms, two samplers, a storage, a struct, a vertex and a pixel entry point
// and a compute entry point.
module build_fixture(const options& o)
{
  // The result has to be valid GLSL and not just match a text, so every part here must fit the
  // others.
  auto gen = make(o);
  uniform_info scale;
  scale.name = "scale";
  scale.type = FLOAT2;
  gen->define_uniform(location{}, scale);
  uniform_info frames;
  frames.name = "frames";
  frames.type = make_type(type::base_uint);
  gen->define_uniform(location{}, frames);

  texture_info tex;
  tex.unique_name = "ColorTex";
  tex.format = texture_format::rgba8;
  gen->define_texture(location{}, tex);
  // Two samplers on one texture give `host_source` two placeholders with different bindings to
  // fill in.
  for (const char* name : {"ColorSampler", "OtherSampler"})
  {
    sampler_info s;
    s.unique_name = name;
    s.type = make_type(type::base_sampler2d_float, 4);
    gen->define_sampler(location{}, tex, s);
  }
  storage_info st;
  st.unique_name = "ColorStorage";
  st.type = make_type(type::base_storage2d_float, 4);
  gen->define_storage(location{}, tex, st);

  struct_info light;
  light.unique_name = "Light";
  light.member_list.push_back(param(FLOAT3, "dir", "", 0));
  light.member_list.push_back(param(FLOAT, "power", "", 0));
  gen->define_struct(location{}, light);

  // Like `define_empty_function`, but with a real return value, since a shader compiler rejects a
  // bare return in a function that returns a vec4.
  const auto define_returning =
      [&](const std::string& name, const type& rt, const std::string& semantic, std::vector<struct_member_info> params)
  {
    function_info info;
    info.name = name;
    info.unique_name = name;
    info.return_type = rt;
    info.return_semantic = semantic;
    info.parameter_list = std::move(params);
    gen->define_function(location{}, info);
    gen->enter_block(gen->create_block());
    // The constant is emitted as an argument, so this happens before the block is left, while it
    // is still current. The value (0, 0, 0, 1) serves as a position and as a colour.
    gen->leave_block_and_return(rt.base == type::base_void ? 0 : gen->emit_constant(rt, floats({0, 0, 0, 1})));
    gen->leave_function();
    return info;
  };
  function_info vs = define_returning("vs", FLOAT4, "SV_POSITION",
                                      {param(make_type(type::base_uint), "id", "SV_VERTEXID", type::qualifier_in),
                                       param(FLOAT2, "uv", "TEXCOORD", type::qualifier_out)});
  function_info ps = define_returning(
      "ps", FLOAT4, "SV_TARGET",
      {param(FLOAT4, "pos", "SV_POSITION", type::qualifier_in), param(FLOAT2, "uv", "TEXCOORD", type::qualifier_in)});
  function_info cs = define_returning(
      "cs", VOID, "", {param(make_type(type::base_uint, 3), "id", "SV_DISPATCHTHREADID", type::qualifier_in)});
  // The infos are changed here, and the resulting names appear in `m.entry_points`, from which the
  // section macros are built later.
  gen->define_entry_point(vs, shader_type::vertex, nullptr);
  gen->define_entry_point(ps, shader_type::pixel, nullptr);
  const s32 counts[3] = {8, 8, 1};
  gen->define_entry_point(cs, shader_type::compute, counts);

  module m;
  gen->write_result(m);
  return m;
}

// The host's view: version line, the section's symbol, placeholders replaced by real bindings.
std::string host_source(const module& m, const std::string& version, const std::string& prelude,
                        const std::string& entry)
{
  std::string code(m.code.begin(), m.code.end());
  for (const sampler_info& s : m.samplers)
  {
    const std::string placeholder = "binding = /*SAMPLER:" + s.unique_name + "*/0";
    for (size_t pos = code.find(placeholder); pos != std::string::npos; pos = code.find(placeholder, pos))
      code.replace(pos, placeholder.size(), "binding = " + std::to_string(s.binding));
  }
  // GLSL requires the version line first. The macro must precede the code because it selects the
  // section, and the prelude must set the precisions before the first declaration that depends on
  // them.
  return version + "\n#define ENTRY_POINT_" + entry + "\n" + prelude + code;
}

// Returns the raw status of `std::system`, which callers compare with 0 only. Normal and error
// output both land in `output`, so a failed check can print them. The process id in the file name
// keeps tests running in parallel from sharing a log.
int run(const std::string& command, std::string* output)
{
  const std::string log = ::testing::TempDir() + "glsl_tool_" + std::to_string(::getpid()) + ".log";
  const int status = std::system((command + " > " + log + " 2>&1").c_str());
  std::ifstream in(log);
  output->assign(std::istreambuf_iterator<char>(in), {});
  std::remove(log.c_str());
  return status;
}

} // namespace

TEST(EffectCodegenGlsl, SectionsPassTheShaderToolchain)
{
  // The shell reports a nonzero status for a command it cannot find, so asking for the version
  // doubles as a test for its presence.
  if (std::system("glslangValidator --version > /dev/null 2>&1") != 0 ||
      std::system("spirv-val --version > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "glslangValidator or spirv-val not installed";

  struct variant
  {
    options o;
    const char* version;
    const char* prelude;
    bool spirv;
  };
  // Only the Vulkan text is turned into SPIR-V and validated a second time; the other two are just
  // checked by glslangValidator. GLSL ES has no default precision for floats in fragment shaders
  // or for images, so its prelude supplies them.
  const variant variants[] = {
      {{.vulkan = true, .flip = true}, "#version 450", "", true},
      {{.flip = true}, "#version 430", "", false},
      {{.gles = true, .flip = true},
       "#version 310 es",
       "precision highp float;\nprecision highp int;\nprecision highp image2D;\n",
       false},
  };
  const std::string base = ::testing::TempDir() + "glsl_section_" + std::to_string(::getpid());
  for (const variant& v : variants)
  {
    const module m = build_fixture(v.o);
    ASSERT_EQ(m.entry_points.size(), 3u);
    for (const entry_point& entry : m.entry_points)
    {
      // glslangValidator takes the shader stage from the file's extension, so these strings must
      // be the ones it knows.
      const char* stage = entry.type == shader_type::vertex  ? "vert"
                          : entry.type == shader_type::pixel ? "frag"
                                                             : "comp";
      const std::string file = base + "." + stage;
      {
        // The extra scope closes the stream, so the whole source is on disk before the tool opens
        // the file.
        std::ofstream out(file);
        out << host_source(m, v.version, v.prelude, entry.name);
      }
      std::string output;
      const std::string spv = base + ".spv";
      const std::string command = v.spirv ? "glslangValidator -V -o " + spv + " " + file : "glslangValidator " + file;
      EXPECT_EQ(run(command, &output), 0) << v.version << " " << entry.name << "\n" << output;
      if (v.spirv)
      {
        EXPECT_EQ(run("spirv-val " + spv, &output), 0) << entry.name << "\n" << output;
        std::remove(spv.c_str());
      }
      std::remove(file.c_str());
    }
  }
}

// GLSL ES allows an image to be both read and written only for single-component 32-bit formats.
// `r32u` therefore stays unqualified while `rgba8` needs `writeonly`, which the desktop text for
// the same format does without.
TEST(EffectCodegenGlsl, GlesStoragesOfOtherFormatsAreWriteOnly)
{
  auto gen = make({.gles = true});
  for (texture_format format : {texture_format::r32u, texture_format::rgba8})
  {
    texture_info tex;
    tex.format = format;
    storage_info st;
    st.unique_name = format == texture_format::r32u ? "Counts" : "Colors";
    st.type = make_type(format == texture_format::r32u ? type::base_storage2d_uint : type::base_storage2d_float, 1);
    gen->define_storage(location{}, tex, st);
  }
  EXPECT_EQ(code_of(*gen), "layout(binding = 0, r32ui) uniform uimage2D Counts;\n"
                           "layout(binding = 1, rgba8) uniform writeonly image2D Colors;\n");
}

// Each row makes calls in an order or with arguments that the checking wrapper must refuse, and
// names the exact message. The last part shows that a correct sequence passes through unchanged.
TEST(EffectCodegenGlsl, CheckerRejectsStatementsWithoutTheirBlocks)
{
  struct row
  {
    const char* name;
    // A plain function pointer, so the lambdas in the rows cannot capture anything.
    void (*calls)(codegen& gen);
    const char* message;
  };
  const row rows[] = {
      {"if before its blocks were ended",
       [](codegen& gen)
       {
         function_info f;
         f.name = f.unique_name = "f";
         f.return_type = VOID;
         gen.define_function(location{}, f);
         gen.enter_block(gen.create_block());
         const u32 t = gen.create_block();
         const u32 e = gen.create_block();
         const u32 m = gen.create_block();
         const u32 c = gen.leave_block_and_branch_conditional(gen.emit_constant(make_type(type::base_bool), {}), t, e);
         // Enters the merge block although neither branch was filled. The function has id 1 and
         // its block 2, so `t` is 3, the number in the expected message; the true block is
         // reported ahead of the equally unfinished false block 4.
         gen.enter_block(m);
         gen.emit_if(location{}, 0, c, t, e, 0);
       },
       "emit_if: true block 3 was not ended"},
      {"if with a block that does not exist",
       [](codegen& gen)
       {
         gen.enter_block(gen.create_block());
         // None of these three ids was handed out. The message names the condition block, so that
         // one is looked at before the other two.
         gen.emit_if(location{}, 0, 40, 41, 42, 0);
       },
       "emit_if: condition block 40 was never created"},
      {"a value written outside a block",
       [](codegen& gen) { gen.emit_binary_op(location{}, tokenid::plus, FLOAT, FLOAT, 1, 2); },
       "emit_binary_op: no block is current"},
      {"a block entered twice",
       [](codegen& gen)
       {
         const u32 b = gen.create_block();
         gen.enter_block(b);
         gen.leave_block_and_return(0);
         gen.enter_block(b);
       },
       "enter_block: block 1 was entered before"},
      {"a compute entry point without thread counts",
       [](codegen& gen)
       {
         function_info f;
         f.name = f.unique_name = "cs";
         f.return_type = VOID;
         gen.define_function(location{}, f);
         gen.enter_block(gen.create_block());
         gen.leave_block_and_return(0);
         gen.leave_function();
         // Null is right for vertex and pixel entry points, as in the tests above, but a compute
         // shader needs its three counts.
         gen.define_entry_point(f, shader_type::compute, nullptr);
       },
       "define_entry_point: thread counts are given exactly for compute entry points"},
  };
  for (const row& r : rows)
  {
    SCOPED_TRACE(r.name);
    std::string reported;
    // The wrapper takes over the real generator. The callback refers to `reported`, which is
    // declared first so that it outlives the wrapper.
    auto gen = create_checked_codegen(make(), [&reported](const std::string& message) { reported = message; });
    r.calls(*gen);
    // The violation can be read right after the faulty call. The callback's copy and the empty
    // module are checked once `write_result` has run.
    EXPECT_EQ(codegen_violation(*gen), r.message);
    module m;
    gen->write_result(m);
    EXPECT_EQ(reported, r.message);
    EXPECT_TRUE(m.code.empty());
  }

  // In order, nothing is reported and the code passes through.
  std::string reported;
  auto gen = create_checked_codegen(make(), [&reported](const std::string& message) { reported = message; });
  const u32 first = gen->create_block();
  EXPECT_EQ(first, 1u);
  gen->enter_block(first);
  EXPECT_EQ(gen->current_block(), first);
  const u32 target = gen->create_block();
  EXPECT_EQ(gen->leave_block_and_branch(target, 0), first);
  // Branching again outside a block does not count as a violation; it returns the last block, as
  // the bare generator does in `ProtocolBasics`.
  EXPECT_EQ(gen->leave_block_and_branch(target, 0), first);
  EXPECT_EQ(codegen_violation(*gen), "");
}

TEST(EffectCodegenGlsl, LocalSamplersAliasTheSamplerStoredLast)
{
  auto gen = make();
  texture_info tex;
  tex.unique_name = "Tex";
  gen->define_texture(location{}, tex);
  sampler_info first;
  first.unique_name = "First";
  first.type = make_type(type::base_sampler2d_float, 4);
  sampler_info second = first;
  second.unique_name = "Second";
  const u32 s1 = gen->define_sampler(location{}, tex, first);
  const u32 s2 = gen->define_sampler(location{}, tex, second);

  function_info f;
  f.name = f.unique_name = "f";
  f.return_type = VOID;
  struct_member_info param;
  param.name = "s";
  param.type = make_type(type::base_sampler2d_float, 4, 1, 0, type::qualifier_in);
  f.parameter_list.push_back(param);
  gen->define_function(location{}, f);
  gen->enter_block(gen->create_block());
  // Takes the id of `First` as its initial value and must not write a declaration.
  const u32 alias = gen->define_variable(location{}, first.type, "chosen", false, s1);
  expression use;
  use.reset_to_lvalue(location{}, alias, first.type);
  // `f` calls itself just to have a function with a sampler parameter at hand. GLSL forbids
  // recursion, so this text is compared and not given to the toolchain.
  gen->emit_call(location{}, f.id, VOID, {use});
  // Redirects the alias from here on without writing a line. The same expression `use` printed
  // `First` above and prints `Second` below.
  gen->emit_store(use, s2);
  gen->emit_call(location{}, f.id, VOID, {use});
  // An alias stored into another alias names the sampler itself.
  const u32 second_alias = gen->define_variable(location{}, first.type, "again", false, alias);
  expression again;
  again.reset_to_lvalue(location{}, second_alias, first.type);
  gen->emit_call(location{}, f.id, VOID, {again});
  gen->leave_block_and_return(0);
  gen->leave_function();

  const std::string code = code_of(*gen);
  // The three calls must follow one another directly, which also proves that neither the store nor
  // the second alias left any text between them.
  EXPECT_NE(code.find("\tf(First);\n\tf(Second);\n\tf(Second);\n"), std::string::npos) << code;
  EXPECT_EQ(code.find("chosen"), std::string::npos);
  EXPECT_EQ(code.find("again"), std::string::npos);
}

TEST(EffectCodegenGlsl, OnlyTheConditionalOperatorHasThreeOperands)
{
  auto gen = make();
  gen->enter_block(gen->create_block());
  const u32 before = gen->create_block();
  // An operator other than the conditional one is answered with 0, the id for no value.
  EXPECT_EQ(gen->emit_ternary_op(location{}, tokenid::plus, FLOAT, 1, 2, 3), 0u);
  // The next block directly follows `before`, so the refused operation used up no id.
  EXPECT_EQ(gen->create_block(), before + 1);
}
