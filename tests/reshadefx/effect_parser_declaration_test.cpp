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

size_t count_of(const std::string& text, const std::string& part)
{
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    count++;
  return count;
}

} // namespace

TEST(EffectParserDeclarations, TopLevelAndRecovery)
{
  for (const char* text : {"", ";;;", "\n ; \n"})
  {
    const compiled c = compile(text);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.errors(), "");
    EXPECT_TRUE(c.gen->calls.empty());
  }

  // Three bad tokens give one error; the next declaration parses.
  {
    const compiled c = compile("1 2 3 static float y;");
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.errors(), "(1, 1): error X3000: syntax error: unexpected 'integral literal'\n");
    EXPECT_EQ(c.gen->calls_named("define_variable").size(), 1u);
  }

  // After a good declaration the next bad run is reported again.
  {
    const compiled c = compile("1 static float y; 2 3");
    EXPECT_EQ(count_of(c.errors(), "error X3000"), 2u) << c.errors();
  }

  // A failed function leaves a placeholder: later uses resolve to it and are not undeclared.
  {
    const compiled c = compile("void f() : SV_Target { }\n"
                               "float4 g() : SV_Target { f(); return 0; }\n");
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.p->find_symbol("f").id, 0xFFFFFFFFu);
    EXPECT_EQ(c.p->find_symbol("f").kind, symbol_kind::function);
    EXPECT_NE(c.errors().find("(1, 6): error X3076: 'f': void function cannot have a semantic\n"), std::string::npos);
    EXPECT_EQ(c.errors().find("undeclared identifier"), std::string::npos) << c.errors();
    EXPECT_EQ(c.gen->calls_named("define_function").size(), 1u);
  }

  // A failed variable leaves a variable placeholder of its type.
  {
    const compiled c = compile("static float3 v = float2(1, 2);\nstatic float w = v.x;");
    EXPECT_EQ(c.p->find_symbol("v").id, 0xFFFFFFFFu);
    EXPECT_EQ(c.p->find_symbol("v").type.rows, 3u);
    EXPECT_EQ(count_of(c.errors(), "error"), 2u) << c.errors(); // the second: a placeholder is no literal
  }

  // A namespace without its closing brace ends at the end of the text.
  {
    const compiled c = compile("namespace fx { static float x;");
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.errors(), "(1, 31): error X3000: syntax error: unexpected 'end of file', expected '}'\n");
  }
}

TEST(EffectParserDeclarations, StructsAndSemantics)
{
  const compiled c = compile("namespace fx { struct Light { float4 color; int id : TEXCOORD, next; }; }\n"
                             "struct { float4 p : SV_Position0; float4 t : SV_TARGET10; float4 u : sv_target0; "
                             "float4 q : texcoord3; };\n");
  EXPECT_TRUE(c.ok) << c.errors();
  EXPECT_EQ(
      c.gen->calls_named("define_struct"),
      (std::vector<std::string>{"define_struct S__fx__Light -> %1", "define_struct S___anonymous_struct_2_1 -> %2"}));
  ASSERT_EQ(c.gen->structs().size(), 2u);

  const struct_info& light = c.gen->structs()[0];
  EXPECT_EQ(light.name, "Light");
  ASSERT_EQ(light.member_list.size(), 3u);
  EXPECT_EQ(light.member_list[0].semantic, "");
  // An integer member with a semantic becomes nointerpolation; the next declarator keeps type and semantic.
  for (size_t i : {1u, 2u})
  {
    EXPECT_EQ(light.member_list[i].semantic, "TEXCOORD0");
    EXPECT_TRUE(light.member_list[i].type.qualifiers & type::qualifier_nointerpolation);
  }
  EXPECT_EQ(light.member_list[2].name, "next");
  EXPECT_EQ(c.errors(),
            "(1, 54): warning X4568: 'id': integer fields have the 'nointerpolation' qualifier by default\n");

  const struct_info& anonymous = c.gen->structs()[1];
  ASSERT_EQ(anonymous.member_list.size(), 4u);
  EXPECT_EQ(anonymous.member_list[0].semantic, "SV_POSITION");
  EXPECT_EQ(anonymous.member_list[1].semantic, "SV_TARGET10");
  EXPECT_EQ(anonymous.member_list[2].semantic, "SV_TARGET");
  EXPECT_EQ(anonymous.member_list[3].semantic, "TEXCOORD3");
  EXPECT_EQ(c.p->find_symbol("fx::Light").kind, symbol_kind::structure);
}

TEST(EffectParserDeclarations, DeclarationErrors)
{
  struct Case
  {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"static float a[0];", "(1, 16): error X3059: array dimension must be between 1 and 65536\n"},
      {"static float a[65537];", "(1, 16): error X3059: array dimension must be between 1 and 65536\n"},
      {"static float a[1.5];", "(1, 16): error X3058: array dimensions must be literal scalar expressions\n"},
      {"static float a[2][2];", "(1, 18): error X3119: arrays cannot be multi-dimensional\n"},
      {"struct S { float a[]; };", "(1, 18): error X3072: 'a': array dimensions of struct members must be explicit\n"},
      {"struct S { void a; };", "(1, 17): error X3038: 'a': struct members cannot be void\n"},
      {"struct S { static float a; };", "(1, 25): error X3007: 'a': struct members cannot be declared 'static'\n"},
      {"struct S { 1 };",
       "(1, 12): error X3000: syntax error: unexpected 'integral literal', expected struct member type\n"},
      {"struct S { float a; }; struct S { float b; };", "(1, 24): error X3003: redefinition of 'S'\n"},
      {"struct E { };", "(1, 1): warning X5001: struct has no members\n"},
      {"void f() : SV_Target { }", "(1, 6): error X3076: 'f': void function cannot have a semantic\n"},
      {"float f();", "(1, 7): error X3510: 'f': function is missing an implementation\n"},
      {"void f(out const float x) { }", "(1, 24): error X3046: 'x': output parameters cannot be declared 'const'\n"},
      {"void f(void x) { }", "(1, 13): error X3038: 'x': function parameters cannot be void\n"},
      {"void f(uniform float x) { }",
       "(1, 22): error X3047: 'x': function parameters cannot be declared 'uniform', consider placing in global "
       "scope instead\n"},
      {"void f(float x[]) { }",
       "(1, 14): error X3072: 'x': array dimensions of function parameters must be explicit\n"},
      {"void f(float x, float x) { }", "(1, 23): error X3003: redefinition of 'x'\n"},
      {"void f(1) { }", "(1, 8): error X3000: syntax error: unexpected 'integral literal', expected parameter type\n"},
      {"static float f() { return 0; }",
       "(1, 14): error X3047: 'f': function return type cannot have any qualifiers\n"
       "(1, 30): error X3000: syntax error: unexpected '}'\n"}, // the body is skipped as bad tokens
      {"int f(int x : TEXCOORD) { return x; }",
       "(1, 15): warning X4568: 'x': integer parameters have the 'nointerpolation' qualifier by default\n"},
      {"static noperspective int x;",
       "(1, 22): error X4576: signature specifies invalid interpolation mode for integer component type\n"
       "(1, 26): error X3000: syntax error: unexpected 'identifier'\n"},
      {"static int x < int a = 1; >;",
       "(1, 16): warning X4717: type prefixes for annotations are deprecated and ignored\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    const compiled result = compile(c.text);
    EXPECT_EQ(result.errors(), c.message);
    EXPECT_EQ(result.ok, std::string(c.message).find("error") == std::string::npos);
  }
}

TEST(EffectParserDeclarations, Functions)
{
  const compiled c = compile("float f(float x, inout float y, out float z) { z = x; y = 1; }\n"
                             "float g() { return 1; }\n");
  EXPECT_TRUE(c.ok) << c.errors();
  EXPECT_EQ(c.errors(), "");

  const function_info* f = c.gen->find_function(c.p->find_symbol("f").id);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->unique_name, "F__f");
  ASSERT_EQ(f->parameter_list.size(), 3u);
  // A parameter without in or out is an input.
  EXPECT_EQ(f->parameter_list[0].type.qualifiers, u32{type::qualifier_in});
  EXPECT_EQ(f->parameter_list[1].type.qualifiers, u32{type::qualifier_inout});
  EXPECT_EQ(f->parameter_list[2].type.qualifiers, u32{type::qualifier_out});

  // A body that falls off its end gets a value-less return; one that returns gets none more.
  EXPECT_EQ(c.gen->text(), "define_function F__f float (float x %2, float y %3, float z %4) -> %1\n"
                           "create_block -> %5\n"
                           "enter_block %5\n"
                           "emit_load %2 -> %2\n"
                           "emit_store %4 <- %2\n"
                           "emit_load const float (1) -> %6\n"
                           "emit_store %3 <- %6\n"
                           "leave_block_and_return %0 -> %5\n"
                           "leave_function\n"
                           "define_function F__g float () -> %7\n"
                           "create_block -> %8\n"
                           "enter_block %8\n"
                           "emit_load const float (1) -> %9\n"
                           "leave_block_and_return %9 -> %8\n"
                           "leave_function\n");
}
