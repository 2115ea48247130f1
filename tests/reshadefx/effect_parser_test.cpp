/*
 * Runs single steps of the effect parser on short texts and checks the type, the next token and
 * the messages they leave behind. The usual path is to hand a text and a recording code generator
 * to begin, call one accept or parse method, then read errors() and the token that comes next.
 * Messages pile up in the parser, so the table tests build a new parser and generator for each
 * row.
 */
#include "reshadefx/effect_parser.h"

#include "support/effect_recording_codegen.h"

#include <gtest/gtest.h>

#include <string>

using namespace reshadefx;
using reshadefx_test::recording_codegen;

namespace
{

// Republishes inherited members as public, so a test can call one parsing step directly and look
// at the token it stopped on.
class test_parser : public parser
{
public:
  using parser::accept_type_class;
  using parser::accept_type_qualifiers;
  using parser::begin;
  using parser::error;
  using parser::m_next_token;
  using parser::warning;
};

// The initializer is positional and must follow the field order of type. With the defaults,
// make_type(type::base_float) is a 1x1 scalar that is no array.
type make_type(u8 base, u32 rows = 1, u32 cols = 1, s32 array_length = 0)
{
  return {base, rows, cols, 0, array_length, 0};
}

} // namespace

TEST(EffectParser, MessagesHaveTheirFixedForm)
{
  recording_codegen gen;
  test_parser p;
  // Code 0 leaves the "X" number out of the message altogether.
  p.error({"main.fx", 1, 1}, 0, "no code");
  p.warning({"main.fx", 3, 9}, 3206, "implicit truncation of vector type");
  // With an empty source name the message starts at the position, with nothing before the
  // parenthesis.
  p.error({"", 2, 4}, 3000, "text");
  EXPECT_EQ(p.errors(), "main.fx(1, 1): error: no code\n"
                        "main.fx(3, 9): warning X3206: implicit truncation of vector type\n"
                        "(2, 4): error X3000: text\n");

  // Positions come from the text, with its line markers applied.
  test_parser q;
  gen.open_function_body();
  q.begin("#line 12 \"main.fx\"\n    foo", &gen);
  expression exp;
  EXPECT_FALSE(q.parse_expression(exp));
  EXPECT_EQ(q.errors(), "main.fx(12, 5): error X3004: undeclared identifier 'foo'\n");
}

TEST(EffectParser, TypeClasses)
{
  struct Case
  {
    const char* text;
    u8 base;
    u32 rows;
    u32 cols;
    const char* error; // empty when the type is accepted
  };
  // Vector sizes are kept in rows, so bool4 is 4x1, while float3x4 is 3 rows by 4 columns. void,
  // string and textures have 0x0. A bare vector or matrix means float with four per dimension, and
  // samplers and storages carry the size of their element, float4 if none is named. A bool element
  // selects the float sampler base.
  const Case cases[] = {
      {"void", type::base_void, 0, 0, ""},
      {"bool", type::base_bool, 1, 1, ""},
      {"bool4", type::base_bool, 4, 1, ""},
      {"bool2x3", type::base_bool, 2, 3, ""},
      {"int3x2", type::base_int, 3, 2, ""},
      {"int4x4", type::base_int, 4, 4, ""},
      {"min16int3", type::base_min16int, 3, 1, ""},
      {"uint2", type::base_uint, 2, 1, ""},
      {"dword3", type::base_uint, 3, 1, ""},
      {"min16uint4", type::base_min16uint, 4, 1, ""},
      {"float", type::base_float, 1, 1, ""},
      {"float3x4", type::base_float, 3, 4, ""},
      {"min16float2", type::base_min16float, 2, 1, ""},
      {"string", type::base_string, 0, 0, ""},
      {"texture", type::base_texture2d, 0, 0, ""},
      {"texture3D", type::base_texture3d, 0, 0, ""},
      {"vector", type::base_float, 4, 1, ""},
      {"vector<int, 2>", type::base_int, 2, 1, ""},
      {"matrix", type::base_float, 4, 4, ""},
      {"matrix<uint, 2, 3>", type::base_uint, 2, 3, ""},
      {"sampler1D", type::base_sampler1d_float, 4, 1, ""},
      {"sampler2D<int2>", type::base_sampler2d_int, 2, 1, ""},
      {"sampler3D<min16uint>", type::base_sampler3d_uint, 1, 1, ""},
      {"sampler2D<bool3>", type::base_sampler2d_float, 3, 1, ""},
      {"storage2D<uint4>", type::base_storage2d_uint, 4, 1, ""},
      {"storage3D", type::base_storage3d_float, 4, 1, ""},
      {"vector<float, 5>", 0, 0, 0, "(1, 15): error X3052: vector dimension must be between 1 and 4\n"},
      {"vector<float2, 2>", 0, 0, 0, "error X3122: vector element type must be a scalar type\n"},
      {"vector<, 2>", 0, 0, 0, "error X3000: syntax error: unexpected ',', expected vector element type\n"},
      {"matrix<int, 2, 0>", 0, 0, 0, "(1, 16): error X3053: matrix dimensions must be between 1 and 4\n"},
      {"matrix<int2, 2, 2>", 0, 0, 0, "error X3123: matrix element type must be a scalar type\n"},
      {"matrix<float 2, 2>", 0, 0, 0, "error X3000: syntax error: unexpected 'integral literal', expected ','\n"},
      {"sampler2D<float4x4>", 0, 0, 0, "error X3521: sampler element type must fit in four 32-bit quantities\n"},
      {"sampler2D<texture2D>", 0, 0, 0, "error X3124: object element type cannot be an object type\n"},
      {"storage2D<string>", 0, 0, 0, "error X3521: storage element type must fit in four 32-bit quantities\n"},
      {"storage1D<>", 0, 0, 0, "error X3000: syntax error: unexpected '>', expected storage element type\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    recording_codegen gen;
    test_parser p;
    p.begin(c.text, &gen);
    type t = {};
    const bool accepted = p.accept_type_class(t);
    // An empty error text marks a row whose type must be accepted.
    if (c.error[0] == '\0')
    {
      // Asserting here ends the test at the first refused type, because the fields of t mean
      // nothing after a refusal.
      ASSERT_TRUE(accepted) << p.errors();
      EXPECT_EQ(t.base, c.base);
      EXPECT_EQ(t.rows, c.rows);
      EXPECT_EQ(t.cols, c.cols);
      // The end of the text must come next, which proves that the whole spelling was consumed,
      // closing '>' included.
      EXPECT_EQ(p.m_next_token.id, tokenid::end_of_file);
      EXPECT_EQ(p.errors(), "");
    }
    else
    {
      EXPECT_FALSE(accepted);
      // A search instead of a comparison, because most rows leave out the position in front of the
      // message.
      EXPECT_NE(p.errors().find(c.error), std::string::npos) << p.errors();
      // One line feed means one message: a bad element type must not set off further errors.
      EXPECT_EQ(std::count(p.errors().begin(), p.errors().end(), '\n'), 1) << p.errors();
    }
    // Naming a type emits no code, whether it is accepted or refused.
    EXPECT_TRUE(gen.calls.empty());
  }
}

TEST(EffectParser, TypeClassNamesOnlyStructs)
{
  recording_codegen gen;
  test_parser p;
  symbol light;
  light.kind = symbol_kind::structure;
  light.id = 7;
  p.enter_namespace("fx");
  p.insert_symbol("Light", light, true);
  // The namespace is left before value is inserted, so Light is reachable only through fx:: and
  // value without a prefix.
  p.leave_namespace();
  symbol value;
  value.kind = symbol_kind::variable;
  value.id = 8;
  value.type = make_type(type::base_float);
  p.insert_symbol("value", value, true);

  for (const char* text : {"fx::Light", "::fx::Light"})
  {
    SCOPED_TRACE(text);
    // begin is called again on the same parser, and the symbols inserted above stay known to it.
    p.begin(text, &gen);
    type t = {};
    ASSERT_TRUE(p.accept_type_class(t));
    EXPECT_EQ(t.base, type::base_struct);
    // The struct is identified by the symbol's id, here the 7 given to Light.
    EXPECT_EQ(t.struct_definition, 7u);
    EXPECT_EQ(p.m_next_token.id, tokenid::end_of_file);
  }

  // A name that is no struct stays unread.
  p.begin("value x", &gen);
  type t = {};
  EXPECT_FALSE(p.accept_type_class(t));
  EXPECT_EQ(p.m_next_token.literal_as_string, "value");
  EXPECT_EQ(p.m_next_token.location.column, 1u);
  EXPECT_EQ(p.errors(), "");
}

TEST(EffectParser, Qualifiers)
{
  struct Case
  {
    const char* text;
    u32 qualifiers;
    // Used as a flag: any nonzero value expects the one warning built below.
    int warnings;
  };
  // A repeat directly after itself passes silently, as in "static static const", but one that
  // comes after another qualifier warns. "in out" written as two words gives the same bits as
  // "inout".
  const Case cases[] = {
      {"static const static", type::qualifier_static | type::qualifier_const, 1},
      {"uniform const uniform", type::qualifier_uniform | type::qualifier_const, 1},
      {"static static const", type::qualifier_static | type::qualifier_const, 0},
      {"const static", type::qualifier_static | type::qualifier_const, 0},
      {"inout", type::qualifier_inout, 0},
      {"in out", type::qualifier_inout, 0},
      {"noperspective nointerpolation linear", 0x800 | 0x2000 | 0x400, 0},
      {"extern precise groupshared volatile", 0x1 | 0x10 | 0x4000 | 0x8, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    recording_codegen gen;
    test_parser p;
    p.begin(c.text, &gen);
    type t = {};
    EXPECT_TRUE(p.accept_type_qualifiers(t));
    EXPECT_EQ(t.qualifiers, c.qualifiers);
    EXPECT_EQ(p.m_next_token.id, tokenid::end_of_file);
    // The warning points at the last word. rfind gives the zero-based index of the blank before
    // it, so adding 2 gives the one-based column: in "static const static" the blank is at 12 and
    // the word at column 14.
    const std::string expected = c.warnings ? "(1, " + std::to_string(std::string(c.text).rfind(' ') + 2) +
                                                  "): warning X3048: duplicate usages specified\n"
                                            : "";
    EXPECT_EQ(p.errors(), expected);
  }

  recording_codegen gen;
  test_parser p;
  p.begin("float", &gen);
  type t = {};
  // Without any qualifier the method returns false and leaves the bits at 0.
  EXPECT_FALSE(p.accept_type_qualifiers(t));
  EXPECT_EQ(t.qualifiers, 0u);
}
