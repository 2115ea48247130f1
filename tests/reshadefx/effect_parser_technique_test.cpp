/*
 * Checks technique and pass parsing: which states a pass accepts, what they store in pass_info,
 * which entry points get defined and which mistakes drop a pass. Apart from the interface checks,
 * snippets are joined to COMMON, whose declarations give the states something to name, and
 * compile_pass puts state text inside a pass of technique T. Results are read through effect(),
 * generator calls through gen and messages through errors(). An invalid pass is removed while its
 * technique stays, so pass indices count only the passes that survived.
 */
#include "reshadefx/effect_parser.h"

#include "support/effect_compile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace reshadefx;
using reshadefx_test::compile;
using reshadefx_test::compiled;

namespace
{

// Shaders and textures the pass tests name.
const std::string COMMON = "texture2D color_tex { Width = 1920; Height = 1080; };\n"
                           "texture2D small_tex { Width = 1280; Height = 720; };\n"
                           "texture2D float_tex { Width = 1920; Height = 1080; Format = RGBA16F; };\n"
                           "texture3D volume_tex;\n"
                           "sampler2D color_sampler { Texture = color_tex; };\n"
                           "storage2D color_storage { Texture = color_tex; };\n"
                           "uniform int count < source = \"framecount\"; >;\n"
                           "void vs(in uint id : SV_VertexID, out float4 pos : SV_Position, out float2 uv : TEXCOORD)\n"
                           "{ uv = float2(id, id); pos = float4(uv, 0, 1); }\n"
                           "float4 ps(float4 pos : SV_Position, float2 uv : TEXCOORD) : SV_Target\n"
                           "{ return tex2D(color_sampler, uv); }\n"
                           "void cs(uint3 id : SV_DispatchThreadID) { tex2Dstore(color_storage, id.xy, 1); }\n";

compiled compile_pass(const std::string& states)
{
  // The states land between the braces of pass P, so text containing '} pass {' closes P and opens
  // another pass, which the brace added here then closes. COMMON takes twelve lines, so text after
  // it starts on the thirteenth.
  return compile(COMMON + "technique T { pass P { " + states + " } }\n");
}

} // namespace

TEST(EffectParserTechniques, GraphicsPass)
{
  const compiled c = compile_pass("VertexShader = vs; PixelShader = ps; RenderTarget = color_tex;");
  EXPECT_TRUE(c.ok) << c.errors();
  EXPECT_EQ(c.errors(), "");
  ASSERT_EQ(c.effect().techniques.size(), 1u);
  const technique_info& technique = c.effect().techniques[0];
  EXPECT_EQ(technique.name, "T");
  ASSERT_EQ(technique.passes.size(), 1u);
  const pass_info& pass = technique.passes[0];
  EXPECT_EQ(pass.name, "P");
  // RenderTarget without a number fills slot 0, and the pass takes its size from that texture.
  // Names are stored in their unique form, V__ for variables and F__ for functions.
  EXPECT_EQ(pass.render_target_names[0], "V__color_tex");
  EXPECT_EQ(pass.width, 1920u);
  EXPECT_EQ(pass.height, 1080u);
  EXPECT_EQ(pass.vertex_shader, "F__vs");
  EXPECT_EQ(pass.pixel_shader, "F__ps");
  // Naming a texture as target also marks the texture itself; textures[0] is color_tex, the first
  // one declared.
  EXPECT_TRUE(c.effect().textures[0].render_target);
  // The number after the name is the shader stage: 0 vertex, 1 pixel, and 2 for compute in the
  // compute tests. cs is declared too, but no state names it, so it gets no entry point.
  EXPECT_EQ(c.gen->calls_named("define_entry_point"),
            (std::vector<std::string>{"define_entry_point F__vs 0", "define_entry_point F__ps 1"}));
  ASSERT_EQ(pass.samplers.size(), 1u);
  EXPECT_EQ(pass.samplers[0].unique_name, "V__color_sampler");

  // Only the two shaders: every default, no render target.
  const compiled plain = compile_pass("VertexShader = vs; PixelShader = ps;");
  ASSERT_EQ(plain.effect().techniques.at(0).passes.size(), 1u);
  // A default-constructed pass_info supplies part of the expected values, so those comparisons
  // follow the type's initializers. The literals further down pin their values independently, such
  // as 3 vertices and a depth of 1.
  pass_info expected;
  expected.name = "P";
  expected.vertex_shader = "F__vs";
  expected.pixel_shader = "F__ps";
  expected.samplers = plain.effect().techniques[0].passes[0].samplers;
  const pass_info& got = plain.effect().techniques[0].passes[0];
  // Without a render target there is no texture to take a size from, so it stays 0.
  EXPECT_EQ(got.width, 0u);
  EXPECT_EQ(got.height, 0u);
  EXPECT_EQ(got.render_target_names, expected.render_target_names);
  EXPECT_EQ(got.blend_enable, expected.blend_enable);
  EXPECT_EQ(got.color_write_mask, expected.color_write_mask);
  EXPECT_EQ(got.src_blend, expected.src_blend);
  EXPECT_EQ(got.dest_blend, expected.dest_blend);
  EXPECT_EQ(got.vertex_count, 3u);
  EXPECT_EQ(got.primitive_topology, primitive_topology::triangle_list);
  EXPECT_EQ(got.stencil_func, stencil_func::always);
  EXPECT_TRUE(got.generate_mipmaps);
  EXPECT_EQ(got.depth, 1u);
}

TEST(EffectParserTechniques, SamplersOfBothStagesAreCopiedTwice)
{
  const compiled c =
      compile(COMMON + "float4 vs2(uint id : SV_VertexID) : SV_Position { return tex2Dlod(color_sampler, "
                       "float4(0, 0, 0, 0)); }\n"
                       "float4 ps2() : SV_Target { return tex2D(color_sampler, float2(0, 0)); }\n"
                       "technique T { pass { VertexShader = vs2; PixelShader = ps2; } }");
  EXPECT_TRUE(c.ok) << c.errors();
  const pass_info& pass = c.effect().techniques.at(0).passes.at(0);
  // A sampler read by both stages is listed once for each stage. Code that walks the samplers of a
  // pass must therefore expect repeats.
  ASSERT_EQ(pass.samplers.size(), 2u);
  EXPECT_EQ(pass.samplers[0].unique_name, "V__color_sampler");
  EXPECT_EQ(pass.samplers[1].unique_name, "V__color_sampler");
}

TEST(EffectParserTechniques, PassStates)
{
  struct Case
  {
    const char* states;
    // Lambdas without captures convert to this plain function pointer, so each row can carry its
    // own check.
    void (*check)(const pass_info&);
  };
  // A blend or write-mask state without a number writes all eight slots, and one with a suffix
  // only its own: BlendEnable2 sets index 2 and leaves the other seven. Different state names can
  // reach the same field, such as PrimitiveTopology and PrimitiveType, and keywords match in any
  // letter case. Numbers are converted to the field's type: for VertexCount, 3.5 becomes 3 and -1
  // wraps to 0xFFFFFFFF.
  const Case cases[] = {
      {"BlendEnable = true;",
       [](const pass_info& p) {
         EXPECT_EQ(p.blend_enable, (std::array<bool, 8>{1, 1, 1, 1, 1, 1, 1, 1}));
       }},
      {"BlendEnable2 = 1;",
       [](const pass_info& p) {
         EXPECT_EQ(p.blend_enable, (std::array<bool, 8>{0, 0, 1, 0, 0, 0, 0, 0}));
       }},
      {"SrcBlend = INVSRCALPHA;", [](const pass_info& p) { EXPECT_EQ(p.src_blend[5], blend_factor::inv_src_alpha); }},
      {"DestBlend3 = srccolor;",
       [](const pass_info& p)
       {
         EXPECT_EQ(p.dest_blend[3], blend_factor::src_color);
         EXPECT_EQ(p.dest_blend[0], blend_factor::zero);
       }},
      {"BlendOpAlpha = MAX; BlendOp1 = REVSUBTRACT;",
       [](const pass_info& p)
       {
         // BlendOpAlpha has no number, so it reaches the last slot too. BlendOp1 changes slot 1
         // only, and slot 0 keeps its default.
         EXPECT_EQ(p.blend_op_alpha[7], blend_op::max);
         EXPECT_EQ(p.blend_op[1], blend_op::rev_subtract);
         EXPECT_EQ(p.blend_op[0], blend_op::add);
       }},
      {"ColorWriteMask = 0x1F7;",
       [](const pass_info& p) {
         // The mask is stored in eight bits, so 0x1F7 loses its top bit and becomes 0xF7.
         EXPECT_EQ(p.color_write_mask, (std::array<u8, 8>{0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7}));
       }},
      {"RenderTargetWriteMask1 = 3;", [](const pass_info& p) { EXPECT_EQ(p.color_write_mask[1], 3); }},
      {"StencilFunc = lequal;", [](const pass_info& p) { EXPECT_EQ(p.stencil_func, stencil_func::less_equal); }},
      {"StencilFunc = NotEqual; StencilRef = 0x1234; StencilMask = 0x1F0;",
       [](const pass_info& p)
       {
         EXPECT_EQ(p.stencil_func, stencil_func::not_equal);
         // The reference keeps the full value, while the read mask is cut to eight bits: 0x1F0
         // becomes 0xF0.
         EXPECT_EQ(p.stencil_ref, 0x1234u);
         EXPECT_EQ(p.stencil_read_mask, 0xF0);
       }},
      {"StencilPass = REPLACE; StencilFailOp = INCRSAT; StencilZFail = DECR; StencilWriteMask = 7; StencilEnable = 1;",
       [](const pass_info& p)
       {
         // The three operations get different keywords, so mixing up two of the fields would fail
         // here.
         EXPECT_EQ(p.stencil_pass_op, stencil_op::replace);
         EXPECT_EQ(p.stencil_fail_op, stencil_op::incr_sat);
         EXPECT_EQ(p.stencil_depth_fail_op, stencil_op::decr);
         EXPECT_EQ(p.stencil_write_mask, 7);
         EXPECT_TRUE(p.stencil_enable);
       }},
      {"PrimitiveTopology = POINTLIST;",
       [](const pass_info& p) { EXPECT_EQ(p.primitive_topology, primitive_topology::point_list); }},
      {"PrimitiveType = TRIANGLESTRIP;",
       [](const pass_info& p) { EXPECT_EQ(p.primitive_topology, primitive_topology::triangle_strip); }},
      {"VertexCount = 3.5;", [](const pass_info& p) { EXPECT_EQ(p.vertex_count, 3u); }},
      {"VertexCount = -1;", [](const pass_info& p) { EXPECT_EQ(p.vertex_count, 0xFFFFFFFFu); }},
      {"ClearRenderTargets = true; GenerateMipMaps = false; SRGBWriteEnable = true;",
       [](const pass_info& p)
       {
         // Mipmap generation is on by default, so only false can show that the state was applied.
         EXPECT_TRUE(p.clear_render_targets);
         EXPECT_FALSE(p.generate_mipmaps);
         EXPECT_TRUE(p.srgb_write_enable);
       }},
      {"RenderTarget3 = color_tex;",
       [](const pass_info& p)
       {
         // Targets may start at a later slot; slot 0 then keeps an empty name.
         EXPECT_EQ(p.render_target_names[3], "V__color_tex");
         EXPECT_EQ(p.render_target_names[0], "");
       }},
      {"RenderTarget0 = color_tex; RenderTarget1 = float_tex;",
       [](const pass_info& p) { EXPECT_EQ(p.render_target_names[1], "V__float_tex"); }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.states);
    const compiled result = compile_pass(std::string("VertexShader = vs; PixelShader = ps; ") + c.states);
    EXPECT_EQ(result.errors(), "");
    ASSERT_EQ(result.effect().techniques.at(0).passes.size(), 1u);
    c.check(result.effect().techniques[0].passes[0]);
  }
}

TEST(EffectParserTechniques, PassErrors)
{
  struct Case
  {
    const char* states;
    const char* message;
  };
  // Slots run from 0 to 7, so the suffix 8 makes the whole word an unknown state. The size rule
  // measures a later target against the size already taken from an earlier one, hence 1280x720
  // against the expected 1920x1080. The sRGB row sets its flag before naming the target, and the
  // mismatch is still found.
  const Case cases[] = {
      {"RenderTarget8 = 1;", "error X3004: unrecognized pass state 'RenderTarget8'\n"},
      {"Blend = 1;", "error X3004: unrecognized pass state 'Blend'\n"},
      {"BlendEnable8 = 1;", "error X3004: unrecognized pass state 'BlendEnable8'\n"},
      {"RenderTarget = volume_tex;", "error X3020: cannot use texture3D as render target\n"},
      {"RenderTarget = color_sampler;", "error X3020: type mismatch, expected texture name\n"},
      {"RenderTarget = nothing;", "error X3004: undeclared identifier 'nothing', expected texture name\n"},
      {"RenderTarget0 = color_tex; RenderTarget1 = small_tex;",
       "error X4545: cannot use multiple render targets with different texture dimensions (is 1280x720, but "
       "expected 1920x1080)\n"},
      {"PixelShader = nothing;", "error X3501: undeclared identifier 'nothing', expected function name\n"},
      {"PixelShader = count;", "error X3020: type mismatch, expected function name\n"},
      {"VertexCount = count;", "error X3011: pass state value must be a literal scalar expression\n"},
      {"SRGBWriteEnable = true; RenderTarget = float_tex;",
       "error X4582: one or more render target(s) do not support sRGB writes (only textures with RGBA8 format do)\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.states);
    const compiled result = compile_pass(std::string("VertexShader = vs; PixelShader = ps; ") + c.states);
    EXPECT_FALSE(result.ok);
    const std::string& errors = result.errors();
    // Only the end of the text is compared, because the table leaves out the position in front of
    // each message. The size test comes first since the unsigned subtraction would wrap for a
    // shorter text.
    EXPECT_TRUE(errors.size() >= std::string(c.message).size() &&
                errors.compare(errors.size() - std::string(c.message).size(), std::string::npos, c.message) == 0)
        << errors;
    // A message ends in a line break, so one break means one message and no follow-up errors.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    // The invalid pass is dropped, its technique kept.
    ASSERT_EQ(result.effect().techniques.size(), 1u);
    EXPECT_TRUE(result.effect().techniques[0].passes.empty());
  }

  // The pass with two sizes carries the last one.
  const compiled sizes = compile_pass("VertexShader = vs; PixelShader = ps; RenderTarget0 = color_tex; "
                                      "RenderTarget1 = small_tex; }\npass Q { VertexShader = vs; PixelShader = ps;");
  // P is dropped for its mismatched sizes, which leaves Q at index 0. The state text closes P
  // itself and leaves Q open for compile_pass to close.
  ASSERT_EQ(sizes.effect().techniques.at(0).passes.size(), 1u);
  EXPECT_EQ(sizes.effect().techniques[0].passes[0].name, "Q");

  // SRGBWriteEnable without targets is accepted.
  EXPECT_TRUE(compile_pass("VertexShader = vs; PixelShader = ps; SRGBWriteEnable = true;").ok);

  // An empty pass misses both shaders; the entry points of a failed pass stay defined.
  const compiled empty = compile_pass("");
  // Both missing shaders are reported; the first does not end the check.
  EXPECT_NE(empty.errors().find("error X3012: pass is missing 'VertexShader' property\n"), std::string::npos);
  EXPECT_NE(empty.errors().find("error X3012: pass is missing 'PixelShader' property\n"), std::string::npos);
  const compiled failed = compile_pass("VertexShader = vs; PixelShader = ps; Bogus = 1;");
  EXPECT_EQ(failed.effect().entry_points.size(), 2u);
  EXPECT_TRUE(failed.effect().techniques.at(0).passes.empty());

  // A state naming a failed function invalidates the pass without a message of its own.
  const compiled placeholder = compile(COMMON + "float4 broken() : SV_Target { return; }\n"
                                                "technique T { pass { VertexShader = vs; PixelShader = broken; } }");
  // The only message comes from the empty return in broken, on the first line after COMMON. The
  // state that names the function adds none, so one mistake is not reported twice.
  EXPECT_EQ(placeholder.errors(), "(13, 31): error X3080: function must return a value\n");
  EXPECT_TRUE(placeholder.effect().techniques.at(0).passes.empty());
}

TEST(EffectParserTechniques, ComputePasses)
{
  {
    const compiled c = compile_pass("ComputeShader = cs<8, 8>; DispatchSizeX = 4; DispatchSizeY = 2;");
    EXPECT_TRUE(c.ok) << c.errors();
    // The arguments of cs are its thread group size, and the third dimension, left out here,
    // becomes 1.
    EXPECT_EQ(c.gen->calls_named("define_entry_point"),
              (std::vector<std::string>{"define_entry_point F__cs 2 {8, 8, 1}"}));
    const pass_info& pass = c.effect().techniques.at(0).passes.at(0);
    // The group size is part of the name, so cs used with another size gets a name of its own,
    // such as F__cs_2_2_2 further down.
    EXPECT_EQ(pass.compute_shader, "F__cs_8_8_1"); // as the generator renamed it
    // A compute pass keeps its dispatch size in width and height, the fields that hold the target
    // size in a graphics pass.
    EXPECT_EQ(pass.width, 4u);
    EXPECT_EQ(pass.height, 2u);
    ASSERT_EQ(pass.storages.size(), 1u);
    EXPECT_EQ(pass.storages[0].unique_name, "V__color_storage");
  }
  {
    const compiled c = compile_pass("ComputeShader = cs<8, 8>;");
    EXPECT_NE(c.errors().find("error X3012: pass is missing 'DispatchSizeX' or 'DispatchSizeY' property\n"),
              std::string::npos);
  }
  {
    const compiled c =
        compile(COMMON +
                "static int a = 4;\ntechnique T { pass { ComputeShader = cs<a, 8>; DispatchSizeX = 1; "
                "DispatchSizeY = 1; } pass Q { ComputeShader = cs<2, 2, 2>; DispatchSizeX = 1; DispatchSizeY = 1; } }");
    // The variable a has an initializer but is not const, so it does not count as a literal and
    // cannot give a thread group size.
    EXPECT_NE(c.errors().find("error X3011: value must be a literal expression\n"), std::string::npos) << c.errors();
    // The pass is abandoned up to its closing brace; the next one still parses.
    ASSERT_EQ(c.effect().techniques.at(0).passes.size(), 1u);
    EXPECT_EQ(c.effect().techniques[0].passes[0].compute_shader, "F__cs_2_2_2");
  }
  {
    const compiled c = compile_pass("VertexShader = vs<4, 4>; PixelShader = ps;");
    EXPECT_TRUE(c.ok) << c.errors();
    // Thread group arguments on a vertex shader are accepted, but the entry point is recorded
    // without a size.
    EXPECT_EQ(c.gen->calls_named("define_entry_point").at(0), "define_entry_point F__vs 0");
  }
  {
    // COMMON does not declare cs_in_graphics, so this is a shader state with an unknown name.
    const compiled c = compile_pass("VertexShader = vs; PixelShader = cs_in_graphics;");
    EXPECT_FALSE(c.ok);
  }
  {
    const compiled c =
        compile(COMMON + "float4 ps_storage() : SV_Target { tex2Dstore(color_storage, int2(0, 0), 1); return 0; }\n"
                         "technique T { pass { VertexShader = vs; PixelShader = ps_storage; } }");
    // Writing to a storage is no error in itself: cs does so in COMMON, and graphics passes
    // compile beside it without messages. Using such a function as a pixel shader is what fails.
    EXPECT_NE(c.errors().find("error X3667: storage writes are only valid in compute shaders\n"), std::string::npos)
        << c.errors();
  }
  {
    const compiled c =
        compile_pass("VertexShader = vs; ComputeShader = cs<1, 1>; DispatchSizeX = 1; DispatchSizeY = 1;");
    // Mixing the two kinds of shader gives only a warning, so the pass is kept.
    EXPECT_NE(c.errors().find("warning X3089: pass is specifying both 'VertexShader' and 'ComputeShader' which cannot "
                              "be used together\n"),
              std::string::npos);
    EXPECT_EQ(c.effect().techniques.at(0).passes.size(), 1u);
  }
}

TEST(EffectParserTechniques, InterfaceChecks)
{
  struct Case
  {
    const char* functions;
    const char* message;
    bool valid;
  };
  // The valid flag says whether the pass survives. A pixel input without a matching vertex output
  // is only warned about, while matching semantics with different interpolation qualifiers drop
  // the pass. In the remaining rows a value enters or leaves a shader without a semantic: X3502
  // for an input, X3503 for an output or return value.
  const Case cases[] = {
      {"float4 v(uint id : SV_VertexID) { return 0; }\nfloat4 p() : SV_Target { return 0; }\n",
       "error X3503: 'v': function return value is missing semantics\n", false},
      {"float4 v(uint id : SV_VertexID) : SV_Position { return 0; }\n"
       "float4 p(float2 t : TEXCOORD0) : SV_Target { return 0; }\n",
       "warning X4576: 'p': input parameter 't' semantic does not match vertex shader one\n", true},
      {"void v(out float2 t : TEXCOORD, out float4 pos : SV_Position) { t = 0; pos = 0; }\n"
       "float4 p(nointerpolation float2 t : TEXCOORD) : SV_Target { return 0; }\n",
       "error X4568: 'p': input parameter 't' interpolation qualifiers do not match vertex shader ones\n", false},
      {"void v(out float4 pos) { pos = 0; }\nfloat4 p() : SV_Target { return 0; }\n",
       "error X3503: 'v': output parameter 'pos' is missing semantics\n", false},
      {"float4 v(uint id) : SV_Position { return 0; }\nfloat4 p() : SV_Target { return 0; }\n",
       "error X3502: 'v': input parameter 'id' is missing semantics\n", false},
      {"float4 v(uint id : SV_VertexID) : SV_Position { return 0; }\nfloat4 p() { return 0; }\n",
       "error X3503: 'p': function return value is missing semantics\n", false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.functions);
    const compiled result =
        compile(std::string(c.functions) + "technique T { pass { VertexShader = v; PixelShader = p; } }");
    EXPECT_NE(result.errors().find(c.message), std::string::npos) << result.errors();
    // Together with the search above, which skips the position, this shows that the expected
    // message is the only one.
    EXPECT_EQ(std::count(result.errors().begin(), result.errors().end(), '\n'), 1) << result.errors();
    EXPECT_EQ(result.effect().techniques.at(0).passes.size(), c.valid ? 1u : 0u);
  }
}

TEST(EffectParserTechniques, TechniquesKeepSourceOrder)
{
  const compiled c =
      compile(COMMON + "technique A < ui_label = \"First\"; > { pass { VertexShader = vs; PixelShader = ps; } "
                       "pass { VertexShader = vs; PixelShader = ps; } }\n"
                       "technique B { pass { Bogus = 1; } }\n"
                       "technique C { pass { VertexShader = vs; PixelShader = ps; } }\n");
  // B loses its only pass but stays in the list, so C is still found at index 2.
  ASSERT_EQ(c.effect().techniques.size(), 3u);
  EXPECT_EQ(c.effect().techniques[0].name, "A");
  EXPECT_EQ(c.effect().techniques[0].passes.size(), 2u);
  ASSERT_EQ(c.effect().techniques[0].annotations.size(), 1u);
  EXPECT_EQ(c.effect().techniques[0].annotations[0].value.text, "First");
  EXPECT_EQ(c.effect().techniques[1].passes.size(), 0u);
  EXPECT_EQ(c.effect().techniques[2].name, "C");
  // One entry point per function, even when several passes use it.
  EXPECT_EQ(c.effect().entry_points.size(), 2u);
}

TEST(EffectParserTechniques, PassStateKeywordTable)
{
  // One table serves keywords of different kinds, so numbers repeat: ONE, ADD, KEEP, LESS and
  // POINTS are all 1. The keyword is resolved without regard to the state it is assigned to, which
  // is why StencilRef accepts every row.
  struct Row
  {
    const char* keyword;
    u32 value;
  };
  // Written out from the state table; StencilRef keeps all 32 bits of the value, so it shows each row's number.
  const Row rows[] = {
      {"NONE", 0},         {"ZERO", 0},          {"ONE", 1},          {"ADD", 1},         {"SUBTRACT", 2},
      {"REVSUBTRACT", 3},  {"MIN", 4},           {"MAX", 5},          {"SRCCOLOR", 2},    {"INVSRCCOLOR", 3},
      {"DESTCOLOR", 4},    {"INVDESTCOLOR", 5},  {"SRCALPHA", 6},     {"INVSRCALPHA", 7}, {"DESTALPHA", 8},
      {"INVDESTALPHA", 9}, {"KEEP", 1},          {"REPLACE", 2},      {"INCRSAT", 3},     {"DECRSAT", 4},
      {"INVERT", 5},       {"INCR", 6},          {"DECR", 7},         {"NEVER", 0},       {"LESS", 1},
      {"EQUAL", 2},        {"LEQUAL", 3},        {"LESSEQUAL", 3},    {"GREATER", 4},     {"NEQUAL", 5},
      {"NOTEQUAL", 5},     {"GEQUAL", 6},        {"GREATEREQUAL", 6}, {"ALWAYS", 7},      {"POINTS", 1},
      {"POINTLIST", 1},    {"LINES", 2},         {"LINELIST", 2},     {"LINESTRIP", 3},   {"TRIANGLES", 4},
      {"TRIANGLELIST", 4}, {"TRIANGLESTRIP", 5},
  };
  // This first pass has no StencilRef. Each row then closes the pass before it and opens its own,
  // and compile_pass closes the last.
  std::string states = "VertexShader = vs; PixelShader = ps;";
  for (size_t i = 0; i < std::size(rows); i++)
  {
    // Any letter case; the last StencilRef wins, so each row is checked in its own pass.
    std::string keyword = rows[i].keyword;
    // Rows with an odd index get a lowercase first letter, so ZERO at index 1 becomes zERO. The
    // arithmetic needs keywords that begin with a capital letter.
    if (i % 2)
      keyword[0] = static_cast<char>(keyword[0] - 'A' + 'a');
    states += " } pass { VertexShader = vs; PixelShader = ps; StencilRef = " + keyword + ";";
  }
  const compiled c = compile_pass(states);
  EXPECT_EQ(c.errors(), "");
  const std::vector<pass_info>& passes = c.effect().techniques.at(0).passes;
  // The extra pass is the leading one without a row, so row i is read from passes[i + 1]. A
  // dropped pass would shift the rows after it, so the count is checked first and ends the test if
  // it is wrong.
  ASSERT_EQ(passes.size(), std::size(rows) + 1);
  for (size_t i = 0; i < std::size(rows); i++)
    EXPECT_EQ(passes[i + 1].stencil_ref, rows[i].value) << rows[i].keyword;

  // A word outside the table is read as a name instead.
  EXPECT_NE(compile_pass("VertexShader = vs; PixelShader = ps; StencilRef = CLAMP;")
                .errors()
                .find("X3004: undeclared identifier 'CLAMP'"),
            std::string::npos);
}
