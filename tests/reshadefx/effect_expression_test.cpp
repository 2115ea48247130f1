/*
 * Checks the type rules and the expression class directly, without running a parser or a code
 * generator. Two kinds of value take different paths: on a constant, casts, accesses and operators
 * are worked out at once in known_value, while on a runtime value casts and accesses are appended
 * to access_steps. Several tests reuse one expression and count on each reset to clear what the
 * previous case left. Most rules are written as tables of inputs and expected results.
 */
#include "reshadefx/effect_expression.h"

#include "support/effect_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using reshadefx::constant;
using reshadefx::expression;
using reshadefx::tokenid;
using reshadefx::type;
using namespace reshadefx_test;

namespace
{

// Fills the slots from 0 upwards, with matrix rows one after the other. The number of values is
// not compared with the type, so a float4x4 given four values has only its first row set.
expression constant_vector(const type& t, std::initializer_list<float> values)
{
  constant c;
  size_t i = 0;
  for (float v : values)
    c.set_float(i++, v);
  expression e;
  e.reset_to_rvalue_constant({}, std::move(c), t);
  return e;
}

// The id 7 is arbitrary. What matters is that the result is not a compile-time value, so casts and
// accesses are recorded as steps.
expression runtime_value(const type& t)
{
  expression e;
  e.reset_to_rvalue({}, 7, t);
  return e;
}

} // namespace

TEST(EffectTypes, Description)
{
  type named_struct = make_type(type::base_struct, 0, 0);
  named_struct.struct_definition = 12;
  // Rows are printed whenever there is more than one column, hence "float1x4", but a single
  // component is plain "float". Samplers and storages print their component count even when it is
  // 1. A length of -1 is an array without a size, the struct's id does not show, and a base
  // without a name gives empty text.
  const struct
  {
    type t;
    const char* text;
  } cases[] = {
      {make_type(type::base_float, 3, 3), "float3x3"},
      {make_type(type::base_int, 1, 1, 4), "int[4]"},
      {make_type(type::base_int, 1, 1, -1), "int[]"},
      {make_type(type::base_float, 1, 4), "float1x4"},
      {make_type(type::base_float), "float"},
      {make_type(type::base_bool, 2), "bool2"},
      {make_type(type::base_sampler2d_float, 4), "sampler2D<float4>"},
      {make_type(type::base_storage2d_uint, 1), "storage2D<uint1>"},
      {make_type(type::base_texture3d, 0, 0), "texture3D"},
      {make_type(type::base_void, 0, 0), "void"},
      {named_struct, "struct"},
      {make_type(40), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.t.description(), c.text) << c.text;
}

TEST(EffectTypes, MergeAndPredicates)
{
  // A scalar takes the size of the other side, so float with int3 gives float3. Otherwise the
  // smaller size wins: float4 with float2 gives float2. For the base, float wins over int, uint
  // over int and string over bool.
  const struct
  {
    type left, right;
    u8 base;
    u32 rows, cols;
  } cases[] = {
      {FLOAT, make_type(type::base_int, 3), type::base_float, 3, 1},
      {make_type(type::base_float, 4), make_type(type::base_float, 2), type::base_float, 2, 1},
      {make_type(type::base_float, 3, 3), make_type(type::base_float, 4, 4), type::base_float, 3, 3},
      {make_type(type::base_bool), make_type(type::base_string, 0, 0), type::base_string, 0, 0},
      {make_type(type::base_int, 2, 2), UINT, type::base_uint, 2, 2},
  };
  for (const auto& c : cases)
  {
    const type merged = type::merge(c.left, c.right);
    EXPECT_EQ(merged.base, c.base);
    EXPECT_EQ(merged.rows, c.rows);
    EXPECT_EQ(merged.cols, c.cols);
    EXPECT_EQ(merged.array_length, 0);
  }
  // Of the qualifiers here only precise survives, though just one side has it. Const, uniform and
  // the array length of 3 are dropped.
  const type qualified =
      type::merge(make_type(type::base_float, 1, 1, 3, type::qualifier_precise | type::qualifier_const),
                  make_type(type::base_float, 1, 1, 0, type::qualifier_uniform));
  EXPECT_EQ(qualified.qualifiers, static_cast<u32>(type::qualifier_precise));
  EXPECT_EQ(qualified.array_length, 0);

  // The vector test ignores the array length and the scalar test does not: float3[2] is a vector,
  // but float[2] is no scalar. One row of four columns counts as a matrix, and samplers and
  // storages answer for the kind of data they hold.
  EXPECT_TRUE(make_type(type::base_float, 3, 1, 2).is_vector());
  EXPECT_FALSE(make_type(type::base_float, 1, 1, 2).is_scalar());
  EXPECT_TRUE(make_type(type::base_float, 1, 4).is_matrix());
  EXPECT_TRUE(make_type(type::base_sampler2d_float).is_floating());
  EXPECT_TRUE(make_type(type::base_storage1d_int).is_signed());
  EXPECT_TRUE(make_type(type::base_sampler3d_uint).is_integral());
  EXPECT_FALSE(make_type(type::base_min16uint).is_signed());
  // Qualifiers are not part of a type's identity.
  EXPECT_TRUE(make_type(type::base_int, 1, 1, 0, type::qualifier_const) == INT);
  EXPECT_TRUE(make_type(type::base_int, 2) != INT);
}

TEST(EffectExpressions, Resets)
{
  expression e;
  // Uniform becomes const on the expression's type, static is dropped and precise is kept.
  e.reset_to_lvalue(
      {"a.fx", 3, 4}, 9,
      make_type(type::base_float, 1, 1, 0, type::qualifier_uniform | type::qualifier_static | type::qualifier_precise));
  EXPECT_TRUE(e.lvalue);
  EXPECT_FALSE(e.compile_time);
  EXPECT_EQ(e.value_id, 9u);
  EXPECT_EQ(e.type.qualifiers, static_cast<u32>(type::qualifier_const | type::qualifier_precise));
  EXPECT_EQ(e.location.line, 3u);

  // An rvalue is made const even if the given type was not, and the storage qualifiers are
  // dropped.
  e.reset_to_rvalue({}, 5, make_type(type::base_int, 1, 1, 0, type::qualifier_groupshared | type::qualifier_extern));
  EXPECT_FALSE(e.lvalue);
  EXPECT_EQ(e.type.qualifiers, static_cast<u32>(type::qualifier_const));

  e.reset_to_rvalue_constant({}, true);
  EXPECT_TRUE(e.compile_time);
  EXPECT_EQ(e.value_id, 0u);
  EXPECT_EQ(e.type.base, type::base_bool);
  EXPECT_EQ(e.known_value.scalars[0], 1u);
  // A string has size 0 by 0 and lives in text. The slot that held 1 for true must read 0 again,
  // which shows that the reset leaves no old scalars behind.
  e.reset_to_rvalue_constant({}, std::string("text"));
  EXPECT_EQ(e.type.base, type::base_string);
  EXPECT_EQ(e.type.rows, 0u);
  EXPECT_EQ(e.known_value.text, "text");
  EXPECT_EQ(e.known_value.scalars[0], 0u);
}

TEST(EffectExpressions, ConstantConversions)
{
  expression e;
  // A cast of a constant rewrites the value itself, so no access step may appear.
  e.reset_to_rvalue_constant({}, s32(-3));
  e.add_cast_operation(FLOAT);
  EXPECT_EQ(e.known_value.float_at(0), -3.0f);
  EXPECT_TRUE(e.access_steps.empty());
  EXPECT_TRUE(e.type.qualifiers & type::qualifier_const);

  // Integer bits are read as signed when they become floats.
  e.reset_to_rvalue_constant({}, u32(4294967295u));
  e.add_cast_operation(FLOAT);
  // 4294967295 is stored as 0xFFFFFFFF, which read as signed is -1.
  EXPECT_EQ(e.known_value.float_at(0), -1.0f);

  // Conversion drops the fraction towards zero. In C++ converting a float outside the integer's
  // range, or NaN, is undefined, so those inputs must be caught and give 0. -2147483648.0f is
  // exactly the lowest s32 and still converts, while 3e9f is above 2147483647.
  const struct
  {
    float value;
    s32 result;
  } truncations[] = {{2.9f, 2},
                     {-2.9f, -2},
                     {0.5f, 0},
                     {-2147483648.0f, INT_MIN},
                     {3e9f, 0},
                     {-3e9f, 0},
                     {std::numeric_limits<float>::quiet_NaN(), 0},
                     {std::numeric_limits<float>::infinity(), 0}};
  for (const auto& t : truncations)
  {
    e.reset_to_rvalue_constant({}, t.value);
    e.add_cast_operation(INT);
    EXPECT_EQ(e.known_value.int_at(0), t.result) << t.value;
  }

  // A scalar is copied to each component of the target, and the slot after the last one stays
  // zero.
  e.reset_to_rvalue_constant({}, 1.0f);
  e.add_cast_operation(make_type(type::base_float, 3));
  EXPECT_EQ(e.type.rows, 3u);
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(e.known_value.float_at(i), 1.0f);
  EXPECT_EQ(e.known_value.scalars[3], 0u);

  // Integral kinds keep their bits.
  e.reset_to_rvalue_constant({}, s32(5));
  e.add_cast_operation(make_type(type::base_bool));
  // The value stays 5 and does not become 1, so code that reads a folded bool has to test for
  // nonzero.
  EXPECT_EQ(e.known_value.int_at(0), 5);

  // Array elements convert one by one.
  constant array;
  for (s32 i = 0; i < 2; i++)
  {
    constant element;
    element.set_int(0, i + 1);
    array.elements.push_back(element);
  }
  // The values sit in elements, one constant each, and not in the scalars of the outer constant.
  e.reset_to_rvalue_constant({}, array, make_type(type::base_int, 1, 1, 2));
  e.add_cast_operation(make_type(type::base_float, 1, 1, 2));
  EXPECT_EQ(e.known_value.elements[1].float_at(0), 2.0f);
}

TEST(EffectExpressions, AccessSteps)
{
  using kind = expression::operation::operation_kind;

  // Dropping components with the same base needs only a swizzle and no cast step. Unused swizzle
  // places hold -1.
  expression e = runtime_value(make_type(type::base_float, 4));
  e.add_cast_operation(make_type(type::base_float, 2));
  ASSERT_EQ(e.access_steps.size(), 1u);
  EXPECT_EQ(e.access_steps[0].kind, kind::swizzle);
  EXPECT_EQ(e.access_steps[0].swizzle, (std::array<s8, 4>{0, 1, -1, -1}));

  // The size changes first and the base second, so the cast step already starts from float2 and
  // not from float4.
  e = runtime_value(make_type(type::base_float, 4));
  e.add_cast_operation(make_type(type::base_int, 2));
  ASSERT_EQ(e.access_steps.size(), 2u);
  EXPECT_EQ(e.access_steps[0].kind, kind::swizzle);
  EXPECT_EQ(e.access_steps[1].kind, kind::cast);
  EXPECT_EQ(e.access_steps[1].from.description(), "float2");
  EXPECT_EQ(e.access_steps[1].to.description(), "int2");

  // Widening repeats the last component.
  e = runtime_value(make_type(type::base_float, 2));
  e.add_cast_operation(make_type(type::base_float, 4));
  EXPECT_EQ(e.access_steps[0].swizzle, (std::array<s8, 4>{0, 1, 1, 1}));
  e = runtime_value(FLOAT);
  e.add_cast_operation(make_type(type::base_float, 3));
  EXPECT_EQ(e.access_steps[0].swizzle, (std::array<s8, 4>{0, 0, 0, -1}));

  e = runtime_value(make_type(type::base_float, 3));
  // One component of a vector is recorded as a constant index, the same form that indexing
  // produces.
  e.add_swizzle_access({2, -1, -1, -1}, 1);
  ASSERT_EQ(e.access_steps.size(), 1u);
  EXPECT_EQ(e.access_steps[0].kind, kind::constant_index);
  EXPECT_EQ(e.access_steps[0].index, 2u);

  e = runtime_value(make_type(type::base_float, 3, 3));
  // On a matrix a single component stays a swizzle, since a constant index would select a whole
  // row. Offset 6 is 1 * 4 + 2, so row 1, column 2.
  e.add_swizzle_access({6, -1, -1, -1}, 1);
  EXPECT_EQ(e.access_steps[0].kind, kind::swizzle);
  EXPECT_EQ(e.type.description(), "float");

  // Each index removes the outermost level: float2x3[5] becomes float2x3, then the row float3,
  // then float. For a dynamic index the step stores the id of the index value, for a constant
  // index the number itself.
  e = runtime_value(make_type(type::base_float, 2, 3, 5));
  e.add_dynamic_index_access(11);
  EXPECT_EQ(e.type.description(), "float2x3");
  e.add_dynamic_index_access(12);
  EXPECT_EQ(e.type.description(), "float3");
  e.add_constant_index_access(1);
  EXPECT_EQ(e.type.description(), "float");
  ASSERT_EQ(e.access_steps.size(), 3u);
  EXPECT_EQ(e.access_steps[0].kind, kind::dynamic_index);
  EXPECT_EQ(e.access_steps[0].index, 11u);
  EXPECT_EQ(e.access_steps[2].kind, kind::constant_index);

  // The type after a member access is the one passed in.
  e.add_member_access(3, INT);
  EXPECT_EQ(e.access_steps.back().kind, kind::member);
  EXPECT_EQ(e.access_steps.back().index, 3u);
  EXPECT_EQ(e.type.description(), "int");
}

TEST(EffectExpressions, CompileTimeAccess)
{
  // Matrix offsets are row * 4 + column.
  const type float2x2 = make_type(type::base_float, 2, 2);
  expression m = constant_vector(float2x2, {1, 2, 3, 4});
  // Offsets count four columns per row whatever the matrix size, while the values are packed by
  // its real width. Offset 4 is row 1, column 0, which for two columns is slot 1 * 2 + 0 = 2 and
  // holds 3. Offset 1 is row 0, column 1 and holds 2.
  m.add_swizzle_access({4, 1, -1, -1}, 2);
  EXPECT_EQ(m.known_value.float_at(0), 3.0f);
  EXPECT_EQ(m.known_value.float_at(1), 2.0f);
  EXPECT_EQ(m.known_value.scalars[2], 0u);
  EXPECT_TRUE(m.access_steps.empty());

  m = constant_vector(float2x2, {1, 2, 3, 4});
  // Selects a row: row 1 starts at slot 1 * 2 = 2, giving 3 and 4.
  m.add_constant_index_access(1);
  EXPECT_EQ(m.type.description(), "float2");
  EXPECT_EQ(m.known_value.float_at(0), 3.0f);
  EXPECT_EQ(m.known_value.float_at(1), 4.0f);

  expression v = constant_vector(make_type(type::base_float, 4), {5, 6, 7, 8});
  v.add_constant_index_access(2);
  EXPECT_EQ(v.known_value.float_at(0), 7.0f);

  // Indexes past the value read zeros, never memory beyond the slots.
  for (u32 index : {4u, 15u, 16u, 100u, 0xFFFFFFFFu})
  {
    // The values are built anew in each round because an access changes both the type and the
    // value.
    v = constant_vector(make_type(type::base_float, 4), {5, 6, 7, 8});
    v.add_constant_index_access(index);
    EXPECT_EQ(v.known_value.float_at(0), 0.0f) << index;
    m = constant_vector(make_type(type::base_float, 4, 4), {1, 2, 3, 4});
    m.add_constant_index_access(index);
    EXPECT_EQ(m.known_value.float_at(0), 0.0f) << index;
    // The type promises two elements but the constant holds none, so the length in the type cannot
    // be relied on when reading.
    expression a;
    a.reset_to_rvalue_constant({}, constant(), make_type(type::base_float, 1, 1, 2));
    a.add_constant_index_access(index);
    EXPECT_EQ(a.known_value.float_at(0), 0.0f) << index;
  }
  v = constant_vector(make_type(type::base_float, 4), {5, 6, 7, 8});
  // 15 is the highest offset a 4 by 4 matrix can have (3 * 4 + 3), and 100 is beyond even that.
  // Both lie past this vector.
  v.add_swizzle_access({15, 100, -1, -1}, 2);
  EXPECT_EQ(v.known_value.scalars[0], 0u);
}

TEST(EffectExpressions, Folding)
{
  // Operands and result are raw 32-bit patterns, and the type decides whether they are read as
  // signed. When folding is refused, the returned bits are those of the left operand.
  const auto fold_int = [](const type& t, u32 left, tokenid op, u32 right, bool* folded = nullptr)
  {
    expression e;
    constant c;
    c.scalars[0] = left;
    e.reset_to_rvalue_constant({}, c, t);
    constant r;
    r.scalars[0] = right;
    const bool ok = e.evaluate_constant_expression(op, r);
    if (folded)
      *folded = ok;
    return e.known_value.scalars[0];
  };
  // Returns the whole constant because a comparison leaves an integer 0 or 1 while arithmetic
  // leaves a float. The caller reads whichever fits.
  const auto fold_float = [](float left, tokenid op, float right)
  {
    expression e;
    e.reset_to_rvalue_constant({}, left);
    constant r;
    r.set_float(0, right);
    EXPECT_TRUE(e.evaluate_constant_expression(op, r));
    return e.known_value;
  };

  // Starts as true so that the first check proves the call reported a refusal.
  bool folded = true;
  // Integer division by zero is undefined in C++, so it is refused and the left value 7 stays.
  EXPECT_EQ(fold_int(INT, 7, tokenid::slash, 0, &folded), 7u);
  EXPECT_FALSE(folded);
  EXPECT_EQ(fold_int(UINT, 7, tokenid::percent, 0, &folded), 7u);
  EXPECT_FALSE(folded);
  // Float division by zero does fold, following IEEE rules.
  EXPECT_EQ(fold_float(7.0f, tokenid::slash, 0.0f).float_at(0), std::numeric_limits<float>::infinity());
  // Compares bits because NaN is not equal to itself, so a float comparison would fail here.
  EXPECT_EQ(fold_float(7.0f, tokenid::percent, 0.0f).scalars[0], 0x7FC00000u);
  EXPECT_EQ(fold_float(7.5f, tokenid::percent, 2.0f).float_at(0), 1.5f);

  // Signed division rounds towards zero: -7 / 2 is -3, and the remainder is -7 - (-3 * 2) = -1.
  // The lowest s32 divided by -1 would be 2147483648, which does not fit and is undefined in C++,
  // so the fold has to yield the wrapped value and a remainder of 0. Read as unsigned, the bits of
  // -7 are 4294967289, and half of that is 0x7FFFFFFC.
  const struct
  {
    type t;
    u32 left;
    tokenid op;
    u32 right;
    // A right shift copies the sign bit for INT and brings in zero for UINT. Shift counts use the
    // low five bits, so 33 shifts by 1. Sums and products wrap: 0x10000 * 0x10000 is 2 to the
    // power 32 and leaves 0.
    u32 result;
  } cases[] = {
      {INT, static_cast<u32>(-7), tokenid::slash, 2, static_cast<u32>(-3)},
      {INT, static_cast<u32>(-7), tokenid::percent, 2, static_cast<u32>(-1)},
      {INT, 0x80000000u, tokenid::slash, 0xFFFFFFFFu, 0x80000000u},
      {INT, 0x80000000u, tokenid::percent, 0xFFFFFFFFu, 0},
      {UINT, 0xFFFFFFF9u, tokenid::slash, 2, 0x7FFFFFFCu},
      {INT, 1, tokenid::less, 2, 1},
      {UINT, 0x80000000u, tokenid::greater, 1, 1},
      {INT, 0x80000000u, tokenid::greater, 1, 0},
      {INT, 0xFFFFFFFFu, tokenid::greater_greater, 1, 0xFFFFFFFFu},
      {UINT, 0xFFFFFFFFu, tokenid::greater_greater, 1, 0x7FFFFFFFu},
      {INT, 1, tokenid::less_less, 33, 2},
      {INT, 0x7FFFFFFFu, tokenid::plus, 1, 0x80000000u},
      {INT, 0x10000u, tokenid::star, 0x10000u, 0},
      {INT, 6, tokenid::ampersand_ampersand, 3, 2},
      {INT, 6, tokenid::pipe_pipe, 3, 7},
      {INT, 6, tokenid::caret, 3, 5},
      {INT, 3, tokenid::exclaim_equal, 3, 0},
      {INT, 3, tokenid::comma, 4, 3},
  };
  // The logical operators combine bits here: 6 and 3 are 110 and 011, giving 2 for && and 7 for
  // ||. This loop does not look at whether a fold was reported, only at the resulting bits.
  for (const auto& c : cases)
    EXPECT_EQ(fold_int(c.t, c.left, c.op, c.right), c.result) << c.t.description() << " " << static_cast<int>(c.op);

  // Ordered float comparisons are false with NaN; 0.0 equals -0.0.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(fold_float(nan, tokenid::less, 1.0f).scalars[0], 0u);
  // Inequality is the one comparison that is true with NaN.
  EXPECT_EQ(fold_float(nan, tokenid::exclaim_equal, nan).scalars[0], 1u);
  // The two zeros differ in their sign bit, so a comparison of raw bits would give 0.
  EXPECT_EQ(fold_float(0.0f, tokenid::equal_equal, -0.0f).scalars[0], 1u);
  // A shift leaves a float as it was, here the bits of -1.0f, yet the call still returns true.
  EXPECT_EQ(fold_float(-1.0f, tokenid::greater_greater, 0.0f).scalars[0], 0xBF800000u);

  // A vector division is checked in every component before any is replaced.
  expression v;
  constant left;
  left.set_int(0, 8);
  left.set_int(1, 9);
  v.reset_to_rvalue_constant({}, left, make_type(type::base_int, 2));
  constant divisors;
  // Only the first divisor is set, the second stays 0. 8 / 2 alone would work, but 9 / 0 refuses
  // the whole operation, so slot 0 must still hold 8 and not 4.
  divisors.set_int(0, 2);
  EXPECT_FALSE(v.evaluate_constant_expression(tokenid::slash, divisors));
  EXPECT_EQ(v.known_value.int_at(0), 8);

  expression n;
  n.reset_to_rvalue_constant({}, 0.0f);
  EXPECT_TRUE(n.evaluate_constant_expression(tokenid::minus));
  // Negating 0.0 has to set the sign bit. Computing 0.0 - 0.0 would give positive zero instead.
  EXPECT_EQ(n.known_value.scalars[0], 0x80000000u);
  n.reset_to_rvalue_constant({}, u32(1));
  EXPECT_TRUE(n.evaluate_constant_expression(tokenid::minus));
  // Negating an unsigned 1 wraps to the largest u32.
  EXPECT_EQ(n.known_value.scalars[0], 4294967295u);
  n.reset_to_rvalue_constant({}, s32(0));
  EXPECT_TRUE(n.evaluate_constant_expression(tokenid::tilde));
  EXPECT_EQ(n.known_value.scalars[0], 0xFFFFFFFFu);
  // Continues from the 0xFFFFFFFF of the step before: any nonzero value becomes 0.
  EXPECT_TRUE(n.evaluate_constant_expression(tokenid::exclaim));
  EXPECT_EQ(n.known_value.scalars[0], 0u);

  // Without a known value there is nothing to fold, so both the unary and the binary form must
  // refuse.
  expression runtime = runtime_value(INT);
  EXPECT_FALSE(runtime.evaluate_constant_expression(tokenid::minus));
  EXPECT_FALSE(runtime.evaluate_constant_expression(tokenid::plus, constant()));
}
