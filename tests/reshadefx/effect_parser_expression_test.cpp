#include "reshadefx/effect_parser.h"

#include "support/effect_recording_codegen.h"
#include "support/effect_types.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace reshadefx;
using namespace reshadefx_test;

namespace
{

class test_parser : public parser
{
public:
  using parser::begin;
  using parser::m_current_function;
  using parser::m_next_token;
};

u32 intrinsic_row_id(const char* name, const type& first_parameter)
{
  for (const intrinsic& row : intrinsic_table())
  {
    if (row.function.name == name && !row.function.parameter_list.empty() &&
        row.function.parameter_list[0].type == first_parameter)
      return static_cast<u32>(row.id);
  }
  ADD_FAILURE() << "no intrinsic " << name;
  return 0;
}

// Run-time variables with fixed ids well above those the recorder hands out, so that calls read plainly.
class EffectParserExpressions : public ::testing::Test
{
protected:
  void SetUp() override
  {
    declare("a", FLOAT, 1001);
    declare("b", FLOAT, 1002);
    declare("c", FLOAT, 1003);
    declare("d", FLOAT, 1004);
    declare("f", FLOAT, 1005);
    declare("i", INT, 1006);
    declare("v", FLOAT4, 1007);
    declare("w", FLOAT2, 1008);
    declare("v3", FLOAT3, 1009);
    declare("m", make_type(type::base_float, 3, 3), 1010);
    declare("arr", make_type(type::base_int, 1, 1, 4), 1011);
    declare("i2", INT2, 1012);
    declare("k", make_type(type::base_float, 1, 1, 0, type::qualifier_const), 1013);
    declare("u", make_type(type::base_float, 1, 1, 0, type::qualifier_uniform), 1014);
    declare("s", make_type(type::base_sampler2d_float, 4), 1015);
    declare("st", make_type(type::base_storage2d_float, 4), 1016);
    symbol seven;
    seven.kind = symbol_kind::constant;
    seven.type = make_type(type::base_int, 1, 1, 0, type::qualifier_const);
    seven.constant.set_int(0, 7);
    p->insert_symbol("SEVEN", seven, true);
    symbol table;
    table.kind = symbol_kind::constant;
    table.type = make_type(type::base_int, 1, 1, 3, type::qualifier_const);
    for (s32 i = 1; i <= 3; i++)
      table.constant.elements.emplace_back().set_int(0, i);
    p->insert_symbol("TABLE", table, true);
  }

  void declare(const std::string& name, const type& t, u32 id, bool global = true)
  {
    symbol entry;
    entry.kind = symbol_kind::variable;
    entry.id = id;
    entry.type = t;
    p->insert_symbol(name, entry, global);
  }

  // Parses inside a function body unless told otherwise; the whole text must be one expression.
  bool parse(const std::string& text, bool in_function = true)
  {
    if (in_function)
      gen->open_function_body();
    p->begin(text, gen.get());
    exp = {};
    const bool ok = p->parse_expression(exp);
    if (ok)
      EXPECT_EQ(p->m_next_token.id, tokenid::end_of_file) << text;
    return ok;
  }

  void fresh_parser()
  {
    p = std::make_unique<test_parser>();
    SetUp();
  }

  // A new generator, for checks that read its ids.
  void fresh_generator() { gen = std::make_unique<recording_codegen>(); }

  std::unique_ptr<recording_codegen> gen = std::make_unique<recording_codegen>();
  std::unique_ptr<test_parser> p = std::make_unique<test_parser>();
  expression exp;
};

} // namespace

TEST_F(EffectParserExpressions, CompileTimeValuesMakeNoCalls)
{
  struct Case
  {
    const char* text;
    const char* type;
    const char* value;
  };
  const Case cases[] = {
      {"1 + 2 * 3", "int", "(7)"},
      {"(1 + 2) * 3", "int", "(9)"},
      {"10 - 4 - 3", "int", "(3)"},
      {"1.0 < 2.0", "bool", "(1)"},
      {"int2(1, 2) == int2(1, 3)", "bool2", "(1, 0)"},
      {"true + true", "int", "(2)"},
      {"true & 1", "int", "(1)"},
      {"1.5 % 1.0", "float", "(0.5)"},
      {"1.5 << 1", "", ""},
      {"2 > 1 ? 0 : 0", "", ""},
      {"-SEVEN", "int", "(-7)"},
      {"!0", "bool", "(1)"},
      {"~0u", "uint", "(4294967295)"},
      {"+2.5", "float", "(2.5)"},
      {"float4(float2(1, 2), 3, 4)", "float4", "(1, 2, 3, 4)"},
      {"int3(1.5, int2(2, 3))", "int3", "(1, 2, 3)"},
      {"float2x2(1, 2, 3, 4)._m10", "float", "(3)"},
      {"(float3(1, 2, 3)).yz", "float2", "(2, 3)"},
      {"(float)3", "float", "(3)"},
      {"{1, 2, 3,}", "int[3]", "{(1), (2), (3)}"},
      {"{1, 2.0}", "float[2]", "{(1), (2)}"},
      {"TABLE[2]", "int", "(3)"},
      {"TABLE", "int[3]", "{(1), (2), (3)}"},
      {"\"ab\" \"cd\"", "string", "\"abcd\""},
      {"1.0L", "float", "(1)"},
      {"1, 2", "int", "(2)"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    gen->calls.clear();
    ASSERT_TRUE(parse(c.text, false)) << p->errors();
    if (c.type[0] == '\0')
      continue; // only accepted: the conditional operator is never folded, float shifts have no fixed value
    EXPECT_TRUE(exp.compile_time);
    EXPECT_EQ(exp.type.description(), c.type);
    EXPECT_EQ(recording_codegen::value_text(exp.type, exp.known_value), c.value);
    EXPECT_TRUE(gen->calls.empty()) << gen->text();
  }
  // The one warning among them is the double literal's.
  EXPECT_EQ(p->errors(), "(1, 1): warning X5000: double literal truncated to float literal\n");

  // An empty initializer list is a compile-time void with no elements.
  ASSERT_TRUE(parse("{}", false));
  EXPECT_TRUE(exp.compile_time);
  EXPECT_EQ(exp.type.base, type::base_void);
  EXPECT_EQ(exp.type.array_length, 0);
  EXPECT_TRUE(exp.known_value.elements.empty());
}

TEST_F(EffectParserExpressions, ErrorsOfExpressions)
{
  struct Case
  {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"1.5 & 2", "(1, 1): error X3082: int or unsigned int type required\n"},
      {"1 | 2.5", "(1, 5): error X3082: int or unsigned int type required\n"},
      {"float3(1.0)", "(1, 1): error X3014: incorrect number of arguments to numeric-type constructor\n"},
      {"float2()", "(1, 1): error X3014: incorrect number of arguments to numeric-type constructor\n"},
      {"float2(1, \"x\")", "(1, 11): error X3017: cannot convert non-numeric types\n"},
      {"v.xxyy = 1", "(1, 1): error X3025: l-value specifies const object\n"},
      {"v.xg", "(1, 3): error X3018: invalid subscript 'xg', mixed swizzle sets\n"},
      {"v3.q", "(1, 4): error X3018: invalid subscript 'q', swizzle out of range\n"},
      {"v.xyzwx", "(1, 3): error X3018: invalid subscript 'xyzwx', swizzle too long\n"},
      {"v.xh", "(1, 3): error X3018: invalid subscript 'xh'\n"},
      {"m._m33", "(1, 3): error X3018: invalid subscript '_m33', swizzle out of range\n"},
      {"m._44", "(1, 3): error X3018: invalid subscript '_44', swizzle out of range\n"},
      {"m._11_m22", "(1, 3): error X3018: invalid subscript '_11_m22'\n"},
      {"m._m00_x11", "(1, 3): error X3018: invalid subscript '_m00_x11', mixed swizzle sets\n"},
      {"m._m4", "(1, 3): error X3018: invalid subscript '_m4'\n"},
      {"m.x", "(1, 3): error X3018: invalid subscript 'x'\n"},
      {"m._11_12_13_21_22", "(1, 3): error X3018: invalid subscript '_11_12_13_21_22', swizzle out of range\n"},
      {"f.y", "(1, 3): error X3018: invalid subscript 'y'\n"},
      {"f.xxxxx", "(1, 3): error X3018: invalid subscript 'xxxxx', swizzle too long\n"},
      {"arr.x", "(1, 5): error X3018: invalid subscript on array\n"},
      {"s.x", "(1, 3): error X3018: invalid subscript 'x'\n"},
      {"v.x()", "(1, 3): error X3087: object does not have methods\n"},
      {"{{1}, {2}}", "(1, 2): error X3119: arrays cannot be multi-dimensional\n"},
      {"{1, 2} + 1", "(1, 1): error X3022: scalar, vector, or matrix expected\n"},
      {"arr[4]", "(1, 5): error X3504: array index out of bounds\n"},
      {"arr[-1]", "(1, 6): error X3504: array index out of bounds\n"},
      {"arr[1.0]", "(1, 5): error X3120: invalid type for index - index must be an integer scalar\n"},
      {"arr[i2]", "(1, 5): error X3120: invalid type for index - index must be an integer scalar\n"},
      {"f[0]", "(1, 2): error X3121: array, matrix, vector, or indexable object type expected in index expression\n"},
      {"w = v", "(1, 5): error X3020: cannot convert these types (from float4 to float2)\n"},
      {"k = 1", "(1, 1): error X3025: l-value specifies const object\n"},
      {"u = 1", "(1, 1): error X3025: l-value specifies const object\n"},
      {"1 = 2", "(1, 1): error X3025: l-value specifies const object\n"},
      {"f &= 1", "(1, 1): error X3082: int or unsigned int type required\n"},
      {"x++ = 5", "(1, 1): error X3004: undeclared identifier 'x'\n"},
      {"i++ = 5", "(1, 2): error X3025: l-value specifies const object\n"},
      {"++1", "(1, 1): error X3025: l-value specifies const object\n"},
      {"~1.0", "(1, 2): error X3082: int or unsigned int type required\n"},
      {"-\"a\"", "(1, 2): error X3022: scalar, vector, or matrix expected\n"},
      {"\"a\" + 1", "(1, 1): error X3022: scalar, vector, or matrix expected\n"},
      {"arr == arr", "(1, 8): error X3020: type mismatch\n"},
      {"m ? 1 : 2", "(1, 1): error X3022: boolean or vector expression expected\n"},
      {"v ? m : m", "(1, 1): error X3020: dimension of conditional does not match value\n"},
      {"f ? arr : 1", "(1, 11): error X3020: type mismatch between conditional values\n"},
      {"(float3)s", "(1, 1): error X3017: cannot convert these types (from sampler2D<float4> to float3)\n"},
      {"(vector<float, 9>)f", "(1, 16): error X3052: vector dimension must be between 1 and 4\n"},
      {"SEVEN(1)", "(1, 1): error X3005: identifier 'SEVEN' represents a variable, not a function\n"},
      {"f(1)", "(1, 1): error X3005: identifier 'f' represents a variable, not a function\n"},
      {"nothing(1)", "(1, 1): error X3004: undeclared identifier or no matching intrinsic overload for 'nothing'\n"},
      {"abs(s)", "(1, 1): error X3004: undeclared identifier or no matching intrinsic overload for 'abs'\n"},
      {"normalize(1)",
       "(1, 1): error X3004: undeclared identifier or no matching intrinsic overload for 'normalize'\n"},
      {"(f", "(1, 3): error X3000: syntax error: unexpected 'end of file', expected ')'\n"},
      {")", "(1, 1): error X3000: syntax error: unexpected ')'\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    fresh_parser();
    EXPECT_FALSE(parse(c.text));
    EXPECT_EQ(p->errors(), c.message);
  }
}

TEST_F(EffectParserExpressions, PrecedenceAndGrouping)
{
  // a - b - c groups to the left.
  ASSERT_TRUE(parse("a - b - c"));
  EXPECT_EQ(gen->calls_named("emit_binary_op"),
            (std::vector<std::string>{"emit_binary_op - float float %1001 %1002 -> %2",
                                      "emit_binary_op - float float %2 %1003 -> %3"}));

  // Multiplication binds tighter; a shift binds looser than addition.
  gen->calls.clear();
  ASSERT_TRUE(parse("a + b * c"));
  EXPECT_EQ(gen->calls_named("emit_binary_op"),
            (std::vector<std::string>{"emit_binary_op * float float %1002 %1003 -> %5",
                                      "emit_binary_op + float float %1001 %5 -> %6"}));

  // a = b = c stores into b first.
  gen->calls.clear();
  ASSERT_TRUE(parse("a = b = c"));
  EXPECT_EQ(gen->calls_named("emit_store"),
            (std::vector<std::string>{"emit_store %1002 <- %1003", "emit_store %1001 <- %1003"}));
  EXPECT_FALSE(exp.lvalue);

  // c ? a, b : d takes b; everything is evaluated, with the condition first.
  gen->calls.clear();
  ASSERT_TRUE(parse("c ? a, b : d"));
  EXPECT_EQ(gen->text(), "emit_load %1003.cast(bool) -> %9\n"
                         "emit_load %1002 -> %1002\n"
                         "emit_load %1004 -> %1004\n"
                         "emit_ternary_op ? float %9 %1002 %1004 -> %10\n");

  // A scalar condition with vector values is widened; the result merges the two value types.
  gen->calls.clear();
  ASSERT_TRUE(parse("i ? v : a"));
  EXPECT_EQ(gen->calls_named("emit_ternary_op").at(0), "emit_ternary_op ? float4 %12 %1007 %13 -> %14");
  EXPECT_EQ(gen->calls_named("emit_load").at(0), "emit_load %1006.swizzle(0 0 0 0).cast(bool4) -> %12");
}

TEST_F(EffectParserExpressions, OperatorsAtRunTime)
{
  struct Case
  {
    const char* text;
    const char* last_call;
    const char* warnings;
  };
  const Case cases[] = {
      {"a < i", "emit_binary_op < bool float %", ""},
      {"i2 == i2", "emit_binary_op == bool2 int2 %", ""},
      {"a && i", "emit_binary_op && bool bool %", ""},
      {"i & true", "emit_binary_op & int int %", ""},
      {"v + w", "emit_binary_op + float2 float2 %", "(1, 1): warning X3206: implicit truncation of vector type\n"},
      {"a % 2.0", "emit_binary_op % float float %", ""},
      {"1.5 << i", "emit_binary_op << float float %", ""},
      {"i / 0", "emit_binary_op / int int %", ""},
      {"-v", "emit_unary_op - float4 %1007", ""},
      {"!v", "emit_unary_op ! bool4 %", ""},
      {"~i", "emit_unary_op ~ int %1006", ""},
      {"f += 2", "emit_store %1005 <- %", ""},
      {"f = v", "emit_store %1005 <- %", "(1, 5): warning X3206: implicit truncation of vector type\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    fresh_parser();
    gen->calls.clear();
    ASSERT_TRUE(parse(c.text)) << p->errors();
    ASSERT_FALSE(gen->calls.empty());
    EXPECT_EQ(gen->calls.back().rfind(c.last_call, 0), 0u) << gen->text();
    EXPECT_EQ(p->errors(), c.warnings);
  }

  fresh_parser();
  // A compound assignment loads the right side, then the target, and passes its own token.
  gen->calls.clear();
  ASSERT_TRUE(parse("f *= i"));
  ASSERT_EQ(gen->calls.size(), 4u) << gen->text();
  EXPECT_EQ(gen->calls[0].rfind("emit_load %1006.cast(float) -> %", 0), 0u);
  EXPECT_EQ(gen->calls[1], "emit_load %1005 -> %1005");
  EXPECT_EQ(gen->calls[2].rfind("emit_binary_op *= float float %1005 %", 0), 0u);
  EXPECT_EQ(gen->calls[3].rfind("emit_store %1005 <- %", 0), 0u);

  // A shorter vector assigned to a longer one repeats its last component.
  gen->calls.clear();
  ASSERT_TRUE(parse("v = w"));
  EXPECT_EQ(gen->calls.at(0).rfind("emit_load %1008.swizzle(0 1 1 1) -> ", 0), 0u) << gen->text();
  EXPECT_EQ(p->errors(), "");
}

TEST_F(EffectParserExpressions, Constructors)
{
  ASSERT_TRUE(parse("float4(w, 3, 4)"));
  EXPECT_EQ(gen->text(), "emit_load %1008[0] -> %2\n"
                         "emit_load %1008[1] -> %3\n"
                         "emit_load const float (3) -> %4\n"
                         "emit_load const float (4) -> %5\n"
                         "emit_construct float4 (%2, %3, %4, %5) -> %6\n");
  EXPECT_EQ(exp.value_id, 6u);
  EXPECT_EQ(exp.type.description(), "float4");

  // Matrices give their components row by row; integers are converted to the constructed kind.
  gen->calls.clear();
  declare("m2", make_type(type::base_int, 2, 2), 1020);
  ASSERT_TRUE(parse("float3x2(m2, a, b)"));
  EXPECT_EQ(
      gen->calls_named("emit_load"),
      (std::vector<std::string>{"emit_load %1020[0][0].cast(float) -> %8", "emit_load %1020[0][1].cast(float) -> %9",
                                "emit_load %1020[1][0].cast(float) -> %10", "emit_load %1020[1][1].cast(float) -> %11",
                                "emit_load %1001 -> %1001", "emit_load %1002 -> %1002"}));

  // One run-time argument is converted as a whole.
  gen->calls.clear();
  ASSERT_TRUE(parse("int4(v)"));
  EXPECT_TRUE(gen->calls.empty());
  ASSERT_EQ(exp.access_steps.size(), 1u);
  EXPECT_EQ(exp.access_steps[0].kind, expression::operation::operation_kind::cast);
  EXPECT_EQ(exp.type.description(), "int4");

  // A run-time initializer list loads its elements converted to the merged type.
  gen->calls.clear();
  ASSERT_TRUE(parse("{a, 2}"));
  EXPECT_EQ(gen->text(), "emit_load %1001 -> %1001\n"
                         "emit_load const float (2) -> %15\n"
                         "emit_construct float[2] (%1001, %15) -> %16\n");
}

TEST_F(EffectParserExpressions, Swizzles)
{
  ASSERT_TRUE(parse("v.xyzw = v"));
  EXPECT_EQ(p->errors(), "");

  for (const char* text : {"m._m22", "m._33"})
  {
    SCOPED_TRACE(text);
    ASSERT_TRUE(parse(text));
    ASSERT_EQ(exp.access_steps.size(), 1u);
    EXPECT_EQ(exp.access_steps[0].kind, expression::operation::operation_kind::swizzle);
    EXPECT_EQ(exp.access_steps[0].swizzle[0], 10);
    EXPECT_EQ(exp.type.description(), "float");
  }

  ASSERT_TRUE(parse("m._m01_m10_m22"));
  EXPECT_EQ(exp.access_steps[0].swizzle, (std::array<s8, 4>{1, 4, 10, -1}));
  EXPECT_EQ(exp.type.description(), "float3");
  EXPECT_FALSE(exp.type.qualifiers & type::qualifier_const);
  ASSERT_TRUE(parse("m._11_11"));
  EXPECT_TRUE(exp.type.qualifiers & type::qualifier_const);

  ASSERT_TRUE(parse("f.xxx"));
  EXPECT_EQ(exp.type.description(), "float3");
  EXPECT_TRUE(exp.type.qualifiers & type::qualifier_const);
  EXPECT_TRUE(exp.lvalue);
  ASSERT_TRUE(parse("f.x = 1"));
  ASSERT_TRUE(parse("f.rs"));
  EXPECT_EQ(exp.type.description(), "float2");

  ASSERT_TRUE(parse("v.bgr"));
  EXPECT_EQ(exp.access_steps[0].swizzle, (std::array<s8, 4>{2, 1, 0, -1}));
  ASSERT_TRUE(parse("v3.p"));
  EXPECT_EQ(exp.access_steps[0].kind, expression::operation::operation_kind::constant_index);
  EXPECT_EQ(exp.access_steps[0].index, 2u);
  EXPECT_EQ(p->errors(), "");
  EXPECT_TRUE(gen->calls_named("emit_load").size() == 2) << gen->text(); // the two assignments' right sides
}

TEST_F(EffectParserExpressions, Indexing)
{
  ASSERT_TRUE(parse("arr[3]"));
  ASSERT_EQ(exp.access_steps.size(), 1u);
  EXPECT_EQ(exp.access_steps[0].kind, expression::operation::operation_kind::constant_index);
  EXPECT_EQ(exp.access_steps[0].index, 3u);

  ASSERT_TRUE(parse("arr[1, 2]"));
  EXPECT_EQ(exp.access_steps.at(0).index, 2u);
  ASSERT_TRUE(parse("arr[true]"));
  ASSERT_TRUE(parse("v[7]")); // vector indexes are not range-checked
  ASSERT_TRUE(parse("m[1][2]"));
  EXPECT_EQ(exp.type.description(), "float");

  gen->calls.clear();
  ASSERT_TRUE(parse("arr[i]"));
  EXPECT_EQ(gen->text(), "emit_load %1006 -> %1006\n");
  ASSERT_EQ(exp.access_steps.size(), 1u);
  EXPECT_EQ(exp.access_steps[0].kind, expression::operation::operation_kind::dynamic_index);
  EXPECT_EQ(exp.access_steps[0].index, 1006u);
  EXPECT_EQ(exp.type.description(), "int");

  // A compile-time array indexed at run time is first copied into an unnamed local.
  fresh_generator();
  ASSERT_TRUE(parse("TABLE[i]"));
  EXPECT_EQ(gen->text(), "emit_constant int[3] {(1), (2), (3)} -> %2\n"
                         "define_variable int[3] '' local init %2 -> %3\n"
                         "emit_load %1006 -> %1006\n");
  EXPECT_EQ(exp.value_id, 3u);
  EXPECT_TRUE(exp.lvalue);
  EXPECT_EQ(exp.access_steps.at(0).kind, expression::operation::operation_kind::dynamic_index);
  EXPECT_EQ(p->errors(), "");
}

TEST_F(EffectParserExpressions, NamesAndReferencedObjects)
{
  function_info current;
  p->m_current_function = &current;
  ASSERT_TRUE(parse("SEVEN"));
  EXPECT_TRUE(exp.compile_time);
  EXPECT_EQ(exp.known_value.int_at(0), 7);
  ASSERT_TRUE(parse("s"));
  ASSERT_TRUE(parse("st"));
  EXPECT_EQ(current.referenced_samplers, (std::unordered_set<u32>{1015}));
  EXPECT_EQ(current.referenced_storages, (std::unordered_set<u32>{1016}));

  // Locals and the placeholder of a failed declaration are not recorded.
  p->enter_scope();
  declare("local_sampler", make_type(type::base_sampler2d_float, 4), 1030, false);
  ASSERT_TRUE(parse("local_sampler"));
  p->leave_scope();
  declare("broken", make_type(type::base_sampler2d_float, 4), 0xFFFFFFFFu);
  ASSERT_TRUE(parse("broken"));
  EXPECT_EQ(current.referenced_samplers, (std::unordered_set<u32>{1015}));

  symbol function;
  function.kind = symbol_kind::function;
  function.id = 1040;
  function.type.base = type::base_function;
  p->insert_symbol("fn", function, true);
  EXPECT_FALSE(parse("fn"));
  EXPECT_EQ(p->errors(), "(1, 1): error X3005: identifier 'fn' represents a function, not a variable\n");
}

TEST_F(EffectParserExpressions, UserFunctionCalls)
{
  function_info info;
  info.name = "g";
  info.unique_name = "F__g";
  info.return_type = FLOAT;
  info.parameter_list.push_back({make_type(type::base_float, 1, 1, 0, type::qualifier_in), "x", "", {}, 0});
  info.parameter_list.push_back({make_type(type::base_float, 1, 1, 0, type::qualifier_out), "y", "", {}, 0});
  info.parameter_list.push_back({make_type(type::base_sampler2d_float, 4), "t", "", {}, 0});
  info.referenced_samplers.insert(77);
  const u32 id = gen->define_function({}, info);
  symbol function;
  function.kind = symbol_kind::function;
  function.id = id;
  function.type.base = type::base_function;
  function.function = gen->find_function(id);
  p->insert_symbol("g", function, true);
  function_info caller;
  p->m_current_function = &caller;
  gen->calls.clear();

  // Temporaries, the copy-in, the call with places, the copy-out; the sampler goes by reference.
  ASSERT_TRUE(parse("g(i, b, s)")) << p->errors();
  EXPECT_EQ(gen->text(), "define_variable float '' local init %0 -> %6\n"
                         "define_variable float '' local init %0 -> %7\n"
                         "emit_load %1015 -> %1015\n"
                         "emit_load %1006.cast(float) -> %8\n"
                         "emit_store %6 <- %8\n"
                         "emit_call %1 float (%6, %7, %1015) -> %9\n"
                         "emit_load %7 -> %7\n"
                         "emit_store %1002 <- %7\n");
  EXPECT_EQ(exp.value_id, 9u);
  EXPECT_EQ(exp.type.description(), "float");
  EXPECT_FALSE(exp.lvalue);
  EXPECT_EQ(caller.referenced_samplers, (std::unordered_set<u32>{77, 1015}));

  struct Case
  {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"g(a, 1.0, s)", "(1, 6): error X3025: l-value specifies const object for an 'out' parameter\n"},
      {"g(a, k, s)", "(1, 6): error X3025: l-value specifies const object for an 'out' parameter\n"},
      {"g(a, b)", "(1, 1): error X3013: no matching function overload for 'g'\n"},
      {"g(v, b, s)", "(1, 3): warning X3206: implicit truncation of vector type\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    const std::string before = p->errors();
    parse(c.text);
    EXPECT_EQ(p->errors().substr(before.size()), c.message);
  }
}

TEST_F(EffectParserExpressions, IntrinsicCalls)
{
  ASSERT_TRUE(parse("pow(i, 2)"));
  EXPECT_EQ(gen->text(), "emit_load %1006.cast(float) -> %2\n"
                         "emit_load const float (2) -> %3\n"
                         "emit_call_intrinsic " +
                             std::to_string(intrinsic_row_id("pow", FLOAT)) + " float (%2, %3) -> %4\n");
  EXPECT_EQ(exp.type.description(), "float");

  // An out parameter of a built-in gets a temporary that is copied back.
  gen->calls.clear();
  declare("t1", FLOAT, 1050);
  declare("t2", FLOAT, 1051);
  ASSERT_TRUE(parse("sincos(a, t1, t2)")) << p->errors();
  const std::vector<std::string> stores = gen->calls_named("emit_store");
  ASSERT_EQ(stores.size(), 2u) << gen->text();
  EXPECT_EQ(stores[0].rfind("emit_store %1050 <- ", 0), 0u);
  EXPECT_EQ(stores[1].rfind("emit_store %1051 <- ", 0), 0u);
  EXPECT_EQ(gen->calls_named("define_variable").size(), 2u);

  // Outside any function body a call is refused.
  fresh_parser();
  recording_codegen global;
  p->begin("abs(a)", &global);
  EXPECT_FALSE(p->parse_expression(exp));
  EXPECT_EQ(p->errors(), "(1, 1): error X3005: invalid function call outside of a function\n");
}

TEST_F(EffectParserExpressions, CastsAndIncrements)
{
  ASSERT_TRUE(parse("(float)i2.y"));
  ASSERT_EQ(exp.access_steps.size(), 2u);
  EXPECT_EQ(exp.access_steps[0].kind, expression::operation::operation_kind::constant_index);
  EXPECT_EQ(exp.access_steps[1].kind, expression::operation::operation_kind::cast);
  EXPECT_EQ(exp.type.description(), "float");

  ASSERT_TRUE(parse("(float3(1, 2, 3)).x"));
  EXPECT_TRUE(exp.compile_time);
  EXPECT_EQ(exp.known_value.float_at(0), 1.0f);
  ASSERT_TRUE(parse("(float)(i)"));

  fresh_generator();
  ASSERT_TRUE(parse("f++"));
  EXPECT_EQ(gen->text(), "emit_load %1005 force -> %2\n"
                         "emit_constant float (1) -> %3\n"
                         "emit_binary_op ++ float float %2 %3 -> %4\n"
                         "emit_store %1005 <- %4\n");
  EXPECT_FALSE(exp.lvalue);
  EXPECT_EQ(exp.value_id, 2u);

  fresh_generator();
  ASSERT_TRUE(parse("--i2"));
  EXPECT_EQ(gen->text(), "emit_load %1012 -> %1012\n"
                         "emit_constant int2 (1, 1) -> %2\n"
                         "emit_binary_op -- int2 int2 %1012 %2 -> %3\n"
                         "emit_store %1012 <- %3\n");
  EXPECT_TRUE(exp.lvalue);
  EXPECT_EQ(exp.value_id, 1012u);
  ASSERT_TRUE(parse("++f = 5"));
  EXPECT_EQ(p->errors(), "");
}

TEST_F(EffectParserExpressions, SpeculativeReadsKeepPositions)
{
  // "(a" is first tried as a cast; the tokens read again keep their columns.
  EXPECT_FALSE(parse("(a + nothing)"));
  EXPECT_EQ(p->errors(), "(1, 6): error X3004: undeclared identifier 'nothing'\n");
}
