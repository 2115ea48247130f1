/*
 * Compiles small effect sources from text to module and checks what variable, texture, sampler and
 * storage declarations turn into. Every source goes through compile, whose result gives the
 * messages, the recorded generator calls as text, the symbols and the tables of the finished
 * module. The table tests compare the complete message text, so an additional message or a shifted
 * column fails them. Expected columns are one-based and counted in the source string of the row,
 * which makes them depend on its exact spacing.
 */
#include "reshadefx/effect_parser.h"

#include "support/effect_compile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace reshadefx;
using reshadefx_test::compile;
using reshadefx_test::compiled;

TEST(EffectParserVariables, GlobalsAndLocals)
{
  {
    const compiled c = compile("float x;");
    EXPECT_TRUE(c.ok);
    // A global without 'static' or 'uniform' is turned into a uniform, and the warning about it
    // does not make the compilation fail.
    EXPECT_EQ(c.errors(), "(1, 7): warning X5000: 'x': global variables are considered 'uniform' by default\n");
    EXPECT_EQ(c.gen->text(), "define_uniform float x -> %1\n");
    ASSERT_EQ(c.effect().uniforms.size(), 1u);
    EXPECT_FALSE(c.effect().uniforms[0].has_initializer_value);
  }
  {
    // The annotation block stands between the name and the initial value. It is stored with the
    // uniform in the module and does not show up in the recorded generator call.
    const compiled c = compile("uniform float2 y < ui_type = \"slider\"; > = float2(1, 2);");
    EXPECT_EQ(c.errors(), "");
    EXPECT_EQ(c.gen->text(), "define_uniform float2 y = (1, 2) -> %1\n");
    ASSERT_EQ(c.effect().uniforms.at(0).annotations.size(), 1u);
    EXPECT_EQ(c.effect().uniforms[0].annotations[0].name, "ui_type");
    EXPECT_EQ(c.effect().uniforms[0].annotations[0].value.text, "slider");
  }
  {
    const compiled c = compile("static float y;");
    // A static without an initial value gets a zero constant, loaded first so that its id %1 can
    // be passed as the initializer. The global's name is written with the prefix V__, whereas the
    // locals further down keep their plain names.
    EXPECT_EQ(c.gen->text(), "emit_load const float (0) -> %1\n"
                             "define_variable float 'V__y' global init %1 -> %2\n");
  }
  {
    const compiled c = compile("static const float z = 2; static const int big[100] = { " +
                               []
                               {
                                 // Builds the list "0, 1, 2" and so on up to 99, matching the
                                 // declared size of 100.
                                 std::string list;
                                 for (int i = 0; i < 100; i++)
                                   list += (i ? ", " : "") + std::to_string(i);
                                 return list;
                               }() +
                               " };");
    EXPECT_TRUE(c.ok) << c.errors();
    // z takes the other path: it stays a constant symbol with its value inside, and the integer 2
    // has already been converted to the declared float.
    const scoped_symbol z = c.p->find_symbol("z");
    EXPECT_EQ(z.kind, symbol_kind::constant);
    EXPECT_EQ(z.constant.float_at(0), 2.0f);
    // A long constant array becomes a variable instead.
    EXPECT_EQ(c.p->find_symbol("big").kind, symbol_kind::variable);
    // The single definition belongs to big, so z produced no generator call of this kind.
    EXPECT_EQ(c.gen->calls_named("define_variable").size(), 1u);
  }
  {
    // A local static is a plain local; a broadcast, a truncation, and an unsized array sized by its initializer.
    const compiled c = compile("float4 main() : SV_Target { static float a = 1; float3 b = 1.0; float2 t = b;\n"
                               "  float list[] = {1, 2, 3}; return list[2]; }");
    EXPECT_TRUE(c.ok) << c.errors();
    // Column 76 is the b in "float2 t = b", the value being cut from three components to two. The
    // integers in the list are converted without a message.
    EXPECT_EQ(c.errors(), "(1, 76): warning X3206: implicit truncation of vector type\n");
    // Functions, blocks, loads and variables draw their ids from one counter, so one added or
    // removed call renumbers the rest of the text. 1.0 is spread to float3 while still a constant,
    // hence (1, 1, 1). The truncation reads only components 0 and 1 of %6. The returned list[2] is
    // a scalar, and the swizzle 0 0 0 0 widens it to the float4 return type.
    EXPECT_EQ(c.gen->text(), "define_function F__main float4 () -> %1\n"
                             "create_block -> %2\n"
                             "enter_block %2\n"
                             "emit_load const float (1) -> %3\n"
                             "define_variable float 'a' local init %3 -> %4\n"
                             "emit_load const float3 (1, 1, 1) -> %5\n"
                             "define_variable float3 'b' local init %5 -> %6\n"
                             "emit_load %6.swizzle(0 1) -> %7\n"
                             "define_variable float2 't' local init %7 -> %8\n"
                             "emit_load const float[3] {(1), (2), (3)} -> %9\n"
                             "define_variable float[3] 'list' local init %9 -> %10\n"
                             "emit_load %10[2].swizzle(0 0 0 0) -> %11\n"
                             "leave_block_and_return %11 -> %2\n"
                             "leave_function\n");
  }
}

TEST(EffectParserVariables, VariableErrors)
{
  struct Case
  {
    const char* text;
    const char* message;
  };
  // Errors about the declaration itself point at the name, errors about an initial value at the
  // value: in "static void v;" column 13 is v, in "static float3 v = float2(1, 2);" column 19 is
  // float2. A const global without 'static' first becomes a uniform, so the warning about that
  // comes before the error that a uniform cannot be const. In the annotation row the literal a = 1
  // passes, and column 46 is the w that is no literal.
  const Case cases[] = {
      {"const float c = 1;", "(1, 13): warning X5000: 'c': global variables are considered 'uniform' by default\n"
                             "(1, 13): error X3035: 'c': variables which are 'uniform' cannot be declared 'const'\n"},
      {"static void v;", "(1, 13): error X3038: 'v': variables cannot be void\n"},
      {"static float3 v = float2(1, 2);",
       "(1, 19): error X3017: 'v': initial value (float2) does not match variable type (float3)\n"},
      {"static float v = \"a\";",
       "(1, 18): error X3017: 'v': initial value (string) does not match variable type (float)\n"},
      {"static float v[2] = {1, 2, 3};",
       "(1, 21): error X3017: 'v': initial value (int[3]) does not match variable type (float[2])\n"},
      {"static float v[];", "(1, 14): error X3074: 'v': implicit array missing initial value\n"},
      {"static const float v;", "(1, 20): error X3012: 'v': missing initial value\n"},
      {"static uniform float v;", "(1, 22): error X3007: 'v': uniform global variables cannot be declared 'static'\n"},
      {"static volatile float v;", "(1, 23): error X3008: 'v': global variables cannot be declared 'volatile'\n"},
      {"in float v;", "(1, 10): error X3055: 'v': variables cannot be declared 'in' or 'out'\n"},
      {"groupshared float v = 1;",
       "(1, 23): error X3009: 'v': variables declared 'groupshared' cannot have an initializer\n"},
      {"static float v; static float v;", "(1, 30): error X3003: redefinition of 'v'\n"},
      {"static float w; uniform float v < a = 1; b = w; >;",
       "(1, 46): error X3011: value must be a literal expression\n"},
      {"void f() { extern float v; }", "(1, 25): error X3006: 'v': local variables cannot be declared 'extern'\n"},
      {"void f() { uniform float v; }", "(1, 26): error X3047: 'v': local variables cannot be declared 'uniform'\n"},
      {"void f() { texture t; }",
       "(1, 20): error X3038: 't': local variables cannot be texture, sampler or storage objects\n"},
      {"void f() { float v : COLOR; }", "(1, 22): error X3043: 'v': local variables cannot have semantics\n"},
      // A semantic on a uniform is dropped, and nothing may follow it.
      {"uniform float v : COLOR = 1;", "(1, 25): error X3000: syntax error: unexpected '=', expected ','\n"},
      {"uniform float v : COLOR;", ""},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    const compiled result = compile(c.text);
    // Comparing the whole text also covers the last row, where no message may appear at all.
    EXPECT_EQ(result.errors(), c.message);
  }
  // a is static but not const, so its value does not count as a literal even though it was
  // initialized with one.
  const compiled global = compile("static float a = 1; static float b = a;");
  EXPECT_EQ(global.errors(), "(1, 38): error X3011: 'b': initial value must be a literal expression\n");
}

TEST(EffectParserVariables, Textures)
{
  const compiled c = compile("texture plain;\n"
                             "texture2D sized { Width = 0; Height = 1; MipLevels = 0; Format = R32F; };\n"
                             "texture3D deep { Width = 64; Height = 32; Depth = -4; Format = rgba8; MipLevels = 4; };\n"
                             "texture odd : color;\n"
                             "texture linear_format { Format = LINEAR; Width = 1.9; };\n");
  // A negative property value only warns; the compilation still succeeds.
  EXPECT_TRUE(c.ok) << c.errors();
  // Column 52 is the digit 4 and not the minus sign before it.
  EXPECT_EQ(c.errors(), "(3, 52): warning X3571: negative value specified for property 'Depth'\n");
  // The entries come in declaration order, which the indexes below rely on.
  const std::vector<texture_info>& textures = c.effect().textures;
  ASSERT_EQ(textures.size(), 5u);

  // With no property block the texture is 1 by 1, has one level and the format rgba8. The binding
  // keeps the value of all bits set.
  EXPECT_EQ(textures[0].unique_name, "V__plain");
  EXPECT_EQ(textures[0].width, 1u);
  EXPECT_EQ(textures[0].height, 1u);
  EXPECT_EQ(textures[0].levels, 1u);
  EXPECT_EQ(textures[0].format, texture_format::rgba8);
  EXPECT_EQ(textures[0].type, texture_type::texture_2d);
  EXPECT_EQ(textures[0].binding, 0xFFFFFFFFu);

  // Width and MipLevels were given as 0 and end up as 1.
  EXPECT_EQ(textures[1].width, 1u);
  EXPECT_EQ(textures[1].height, 1u);
  EXPECT_EQ(textures[1].levels, 1u);
  EXPECT_EQ(textures[1].format, texture_format::r32f);

  EXPECT_EQ(textures[2].type, texture_type::texture_3d);
  EXPECT_EQ(textures[2].width, 64u);
  EXPECT_EQ(textures[2].height, 32u);
  // The depth of -4 that was warned about is stored as 1.
  EXPECT_EQ(textures[2].depth, 1u);
  EXPECT_EQ(textures[2].levels, 4u);
  // The keyword was written in lower case; property keywords match in either case.
  EXPECT_EQ(textures[2].format, texture_format::rgba8);

  // A semantic drops the property block; the semantic is kept upper-cased.
  EXPECT_EQ(textures[3].semantic, "COLOR");
  EXPECT_EQ(textures[3].format, texture_format::rgba8);
  // LINEAR is a filter keyword, but the keywords of all properties share one table. Format
  // therefore takes its number, 1.
  EXPECT_EQ(static_cast<u32>(textures[4].format), 1u);
  // The fraction is cut off, so 1.9 becomes 1.
  EXPECT_EQ(textures[4].width, 1u);

  // A plain number is stored as the format just as it is given.
  const compiled stored = compile("texture t { Format = 100; };");
  EXPECT_EQ(static_cast<u32>(stored.effect().textures.at(0).format), 100u);

  struct Case
  {
    const char* text;
    const char* message;
  };
  // Which properties exist depends on the kind of texture: a 1D texture has no Height and a 2D
  // texture no Depth. Unlike the keywords on the right-hand side, property names must match in
  // case, so 'width' is unknown. A vector is refused even when it is built from literals, because
  // a property takes one scalar.
  const Case cases[] = {
      {"texture1D t { Height = 2; };", "(1, 15): error X3004: unrecognized property 'Height'\n"},
      {"texture2D t { Depth = 2; };", "(1, 15): error X3004: unrecognized property 'Depth'\n"},
      {"texture2D t { width = 2; };", "(1, 15): error X3004: unrecognized property 'width'\n"},
      {"texture2D t { Width = float2(1, 2); };", "(1, 23): error X3538: value must be a literal scalar expression\n"},
      {"static const texture t { Width = 2; };",
       "(1, 22): error X3035: 't': this variable type cannot be declared 'const'\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(compile(c.text).errors(), c.message);
  }
}

TEST(EffectParserVariables, SamplersAndStorages)
{
  const std::string textures = "texture2D color { Format = R32F; MipLevels = 4; };\n"
                               "texture2D plain;\n"
                               "texture2D wide { Format = rgba16f; };\n"
                               "texture2D clamp;\n"
                               "texture3D volume;\n";
  {
    const compiled c = compile(textures + "sampler2D s { Texture = color; AddressU = WRAP; AddressV = mirror;\n"
                                          "  MinFilter = POINT; MagFilter = 1; MipFilter = 0; MipLODBias = 0.5;\n"
                                          "  MinLOD = 2; MaxLOD = 5; };\n"
                                          "sampler s2 { Texture = plain; SRGBTexture = true; };\n"
                                          "storage2D st { Texture = color; MipLOD = 9; };\n");
    EXPECT_TRUE(c.ok) << c.errors();
    EXPECT_EQ(c.errors(), "");
    ASSERT_EQ(c.effect().samplers.size(), 2u);
    const sampler_info& s = c.effect().samplers[0];
    EXPECT_EQ(s.unique_name, "V__s");
    EXPECT_EQ(s.texture_name, "V__color");
    EXPECT_EQ(s.address_u, texture_address_mode::wrap);
    EXPECT_EQ(s.address_v, texture_address_mode::mirror);
    // AddressW was not set, so this is the default.
    EXPECT_EQ(s.address_w, texture_address_mode::clamp);
    // POINT and 0 select the same filter, just as LINEAR and 1 do. Only the mag filter is linear
    // here, and its bit has the value 4.
    EXPECT_EQ(s.filter, 0x04u); // min point, mag linear, mip point
    // The bias was written as 0.5 and arrives as 0, cut to a whole number like the texture width
    // of 1.9.
    EXPECT_EQ(s.lod_bias, 0.0f);
    EXPECT_EQ(s.min_lod, 2.0f);
    EXPECT_EQ(s.max_lod, 5.0f);
    // Samplers are numbered in the order of their declaration, starting at 0.
    EXPECT_EQ(s.binding, 0u);
    EXPECT_TRUE(c.effect().samplers[1].srgb);
    EXPECT_EQ(c.effect().samplers[1].binding, 1u);

    ASSERT_EQ(c.effect().storages.size(), 1u);
    // MipLOD is limited to the last level of the texture: 9 was asked for, and color has the
    // levels 0 to 3.
    EXPECT_EQ(c.effect().storages[0].level, 3u);
    EXPECT_EQ(c.effect().storages[0].texture_name, "V__color");
    // Naming a texture in a storage marks that texture for storage access. color is entry 0;
    // plain, entry 1, is used by a sampler alone and stays unmarked.
    EXPECT_TRUE(c.effect().textures[0].storage_access);
    EXPECT_FALSE(c.effect().textures[1].storage_access);
  }

  struct Case
  {
    const char* text;
    const char* message;
  };
  // The element type must suit the texture format, and the dimensions must agree: color is R32F
  // and 2D, so int elements and 3D objects are refused. An empty block and no block at all both
  // count as a missing texture. Texture = clamp finds the keyword before the texture of that name,
  // so the value is a number and the error points at it in column 25.
  const Case cases[] = {
      {"sampler2D<int> s { Texture = color; };",
       "(6, 16): error X4582: 's': type mismatch between texture format and sampler element type\n"},
      {"sampler3D s { Texture = color; };",
       "(6, 11): error X3521: 's': type mismatch between texture and sampler type\n"},
      {"sampler2D s { };", "(6, 11): error X3012: 's': missing 'Texture' property\n"},
      {"sampler2D s;", "(6, 11): error X3012: 's': missing 'Texture' property\n"},
      {"sampler2D s { Texture = wide; SRGBTexture = 1; };",
       "(6, 11): error X4582: 's': texture does not support sRGB sampling (only textures with RGBA8 format do)\n"},
      {"sampler2D s { Texture = clamp; };", "(6, 25): error X3020: type mismatch, expected texture name\n"},
      {"sampler2D s { Texture = volume; Bogus = 1; };", "(6, 33): error X3004: unrecognized property 'Bogus'\n"},
      {"storage2D<int> st { Texture = color; };",
       "(6, 16): error X4582: 'st': type mismatch between texture format and storage element type\n"},
      {"storage3D st { Texture = color; };",
       "(6, 11): error X3521: 'st': type mismatch between texture and storage type\n"},
      {"storage2D st { };", "(6, 11): error X3012: 'st': missing 'Texture' property\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(compile(textures + c.text).errors(), c.message);
  }

  // A texture whose declaration failed is a placeholder: naming it fails without a second message.
  const compiled failed = compile("texture2D broken { Width = float2(1, 1); };\nsampler2D s { Texture = broken; };");
  // The only message is the one about Width on the first line.
  EXPECT_EQ(failed.errors(), "(1, 28): error X3538: value must be a literal scalar expression\n");
}

// Checks the keyword table through the compiler itself: one texture is declared per keyword, and
// the format number it stores is read back.
TEST(EffectParserVariables, PropertyKeywordTable)
{
  struct Row
  {
    const char* keyword;
    u32 value;
  };
  // Written out from the property table; Format stores the number unchecked, so it shows each row's value.
  const Row rows[] = {
      {"NONE", 0},          {"POINT", 0},        {"LINEAR", 1},         {"WRAP", 1},      {"REPEAT", 1},
      {"MIRROR", 2},        {"CLAMP", 3},        {"BORDER", 4},         {"R8", 1},        {"R16", 2},
      {"R16F", 3},          {"R32I", 4},         {"R32U", 5},           {"R32F", 6},      {"RG8", 7},
      {"R8G8", 7},          {"RG16", 8},         {"R16G16", 8},         {"RG16F", 9},     {"R16G16F", 9},
      {"RG32F", 10},        {"R32G32F", 10},     {"RGBA8", 11},         {"R8G8B8A8", 11}, {"RGBA16", 12},
      {"R16G16B16A16", 12}, {"RGBA16F", 13},     {"R16G16B16A16F", 13}, {"RGBA32F", 14},  {"R32G32B32A32F", 14},
      {"RGB10A2", 15},      {"R10G10B10A2", 15},
  };
  std::string text;
  for (size_t i = 0; i < std::size(rows); i++)
  {
    std::string keyword = rows[i].keyword;
    // Every second keyword gets a small first letter, which covers matching regardless of case:
    // 'P' - 'A' + 'a' is 'p', so POINT is written as pOINT. This needs keywords that begin with a
    // capital letter.
    if (i % 2)
      keyword[0] = static_cast<char>(keyword[0] - 'A' + 'a');
    // The row number in the name keeps the declarations distinct and the textures in the order of
    // the rows.
    text += "texture t" + std::to_string(i) + " { Format = " + keyword + "; };\n";
  }
  const compiled c = compile(text);
  EXPECT_EQ(c.errors(), "");
  // An assertion, because the loop below uses the row number as an index into the textures.
  ASSERT_EQ(c.effect().textures.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); i++)
    EXPECT_EQ(static_cast<u32>(c.effect().textures[i].format), rows[i].value) << rows[i].keyword;
}
