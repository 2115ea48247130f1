/*
 * Tracks what a parsed expression denotes and folds it while its value is known at compile time. A
 * reset method starts an expression as an addressable place, a plain value or a constant, and the
 * access methods then apply casts, member picks, indexes and swizzles in source order. For an
 * unknown value each access appends a step to access_steps and updates type, so a step starts from
 * the type the last one left. For a constant, casts, constant indexes and swizzles rewrite
 * known_value in place instead. Operators fold slot by slot, with the type deciding how the 32
 * bits are read.
 */
#include "reshadefx/effect_expression.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace reshadefx
{

namespace
{

// Indexed directly by base_kind, so a row must keep the position of its enum value:
// base_sampler2d_float is 20 and finds "sampler2D<float". Sampler and storage rows leave the
// bracket open because description appends the component count and closes it.
constexpr const char* BASE_SPELLINGS[] = {
    "void",
    "bool",
    "min16int",
    "int",
    "min16uint",
    "uint",
    "min16float",
    "float",
    "string",
    "struct",
    "texture1D",
    "texture2D",
    "texture3D",
    "sampler1D<int",
    "sampler2D<int",
    "sampler3D<int",
    "sampler1D<uint",
    "sampler2D<uint",
    "sampler3D<uint",
    "sampler1D<float",
    "sampler2D<float",
    "sampler3D<float",
    "storage1D<int",
    "storage2D<int",
    "storage3D<int",
    "storage1D<uint",
    "storage2D<uint",
    "storage3D<uint",
    "storage1D<float",
    "storage2D<float",
    "storage3D<float",
    "function",
};

constexpr u32 STORAGE_QUALIFIERS =
    type::qualifier_extern | type::qualifier_static | type::qualifier_uniform | type::qualifier_groupshared;

constexpr size_t SLOTS = 16;

// How many slots an operation on the type touches; never more than a constant holds.
size_t slot_count(const type& t)
{
  return std::min<size_t>(static_cast<size_t>(t.rows) * t.cols, SLOTS);
}

// Truncation toward zero; values no 32-bit integer holds, and NaN, give 0.
s32 float_to_int(float value)
{
  // Both bounds are exclusive: -2147483904 is the nearest float below -2147483648, so the smallest
  // int still passes. The negated form also catches NaN, which fails every ordered comparison.
  if (!(value > -2147483904.0f && value < 2147483648.0f))
    return 0;
  return static_cast<s32>(value);
}

void convert_constant(constant& value, const type& from, const type& to)
{
  const size_t count = slot_count(to);
  // A scalar fills the other slots before conversion: when int 2 becomes a float2x2, slot 0 is
  // copied to slots 1 to 3 and then all four are converted.
  if (from.is_scalar() && !to.is_scalar())
  {
    for (size_t i = 1; i < count; i++)
      value.scalars[i] = value.scalars[0];
  }
  // An int turned into a uint keeps its slot bits, so -1 simply reads as 4294967295 afterwards.
  if (from.base == to.base || from.is_floating() == to.is_floating())
    return;

  for (size_t i = 0; i < count; i++)
  {
    if (to.is_floating())
      value.set_float(i, static_cast<float>(value.int_at(i)));
    else
      value.set_int(i, float_to_int(value.float_at(i)));
  }
}

} // namespace

type type::merge(const type& left, const type& right)
{
  type result = {};
  // The larger base wins: int (3) with uint (5) gives uint, and either with float (7) gives float.
  result.base = std::max(left.base, right.base);
  if (result.is_numeric())
  {
    // A scalar widens to the other side's shape; two vectors or matrices meet at the smaller one.
    const bool either_scalar = (left.rows == 1 && left.cols == 1) || (right.rows == 1 && right.cols == 1);
    // A vector keeps its length in rows with cols at 1, so float with int4 gives float4, and
    // float4 with float3 gives float3.
    result.rows = either_scalar ? std::max(left.rows, right.rows) : std::min(left.rows, right.rows);
    result.cols = either_scalar ? std::max(left.cols, right.cols) : std::min(left.cols, right.cols);
  }
  result.qualifiers = (left.qualifiers | right.qualifiers) & qualifier_precise;
  result.array_length = 0;
  result.struct_definition = right.struct_definition;
  return result;
}

std::string type::description() const
{
  std::string result = (base < std::size(BASE_SPELLINGS)) ? BASE_SPELLINGS[base] : "";
  if (is_numeric())
  {
    // A vector prints its rows alone (float3) and a matrix prints both numbers (float3x4); a 1x1
    // scalar gets no suffix.
    if (rows > 1 || cols >= 2)
      result += std::to_string(rows);
    if (cols >= 2)
      result += "x" + std::to_string(cols);
  }
  else if (base >= base_sampler1d_int && base <= base_storage3d_float)
  {
    result += std::to_string(rows) + ">";
  }
  if (array_length != 0)
  {
    // A negative length prints as empty brackets, without a number.
    result += '[';
    if (array_length > 0)
      result += std::to_string(array_length);
    result += ']';
  }
  return result;
}

bool operator==(const type& left, const type& right)
{
  return left.base == right.base && left.rows == right.rows && left.cols == right.cols &&
         left.array_length == right.array_length && left.struct_definition == right.struct_definition;
}

bool operator!=(const type& left, const type& right)
{
  return !(left == right);
}

void expression::reset_to_lvalue(const reshadefx::location& where, u32 id, const reshadefx::type& value_type)
{
  value_id = id;
  type = value_type;
  type.qualifiers &= ~STORAGE_QUALIFIERS;
  // A uniform can be read but never written.
  if (value_type.qualifiers & reshadefx::type::qualifier_uniform)
    type.qualifiers |= reshadefx::type::qualifier_const;
  location = where;
  lvalue = true;
  compile_time = false;
  // Steps left from an earlier use would otherwise be applied to the new id.
  access_steps.clear();
}

void expression::reset_to_rvalue(const reshadefx::location& where, u32 id, const reshadefx::type& value_type)
{
  value_id = id;
  type = value_type;
  type.qualifiers = (type.qualifiers & ~STORAGE_QUALIFIERS) | reshadefx::type::qualifier_const;
  location = where;
  lvalue = false;
  compile_time = false;
  access_steps.clear();
}

// A constant has no id, so only known_value counts. The slots must already be laid out for
// value_type, because nothing is converted here.
void expression::reset_to_rvalue_constant(const reshadefx::location& where, constant value,
                                          const reshadefx::type& value_type)
{
  value_id = 0;
  type = value_type;
  type.qualifiers |= reshadefx::type::qualifier_const;
  known_value = std::move(value);
  location = where;
  lvalue = false;
  compile_time = true;
  access_steps.clear();
}

// A bare character literal would choose this overload, since C++ prefers the conversion to bool
// over the one to std::string; text has to arrive as a std::string.
void expression::reset_to_rvalue_constant(const reshadefx::location& where, bool value)
{
  constant c;
  c.scalars[0] = value ? 1 : 0;
  reset_to_rvalue_constant(where, std::move(c), {reshadefx::type::base_bool, 1, 1, 0, 0, 0});
}

void expression::reset_to_rvalue_constant(const reshadefx::location& where, float value)
{
  constant c;
  c.set_float(0, value);
  reset_to_rvalue_constant(where, std::move(c), {reshadefx::type::base_float, 1, 1, 0, 0, 0});
}

void expression::reset_to_rvalue_constant(const reshadefx::location& where, s32 value)
{
  constant c;
  c.set_int(0, value);
  reset_to_rvalue_constant(where, std::move(c), {reshadefx::type::base_int, 1, 1, 0, 0, 0});
}

void expression::reset_to_rvalue_constant(const reshadefx::location& where, u32 value)
{
  constant c;
  c.scalars[0] = value;
  reset_to_rvalue_constant(where, std::move(c), {reshadefx::type::base_uint, 1, 1, 0, 0, 0});
}

void expression::reset_to_rvalue_constant(const reshadefx::location& where, std::string value)
{
  constant c;
  c.text = std::move(value);
  // Text has no rows or columns, so slot_count is 0 and the folding loops pass over it.
  reset_to_rvalue_constant(where, std::move(c), {reshadefx::type::base_string, 0, 0, 0, 0, 0});
}

// Works in up to two stages, length first and then base or shape: int2 to float4 swizzles to int4
// and then casts int4 to float4.
void expression::add_cast_operation(const reshadefx::type& target)
{
  // A vector changes length by a swizzle first; a shorter one repeats its last component.
  if (type.cols == 1 && target.cols == 1 && type.rows != target.rows && type.rows != 0)
  {
    // From float2 to float4, last is 1 and the offsets become 0, 1, 1, 1; from float4 to float2
    // they become 0, 1, -1, -1. A scalar widens the same way by repeating offset 0.
    std::array<s8, 4> offsets = {0, 1, 2, 3};
    const u32 target_rows = std::min<u32>(target.rows, 4);
    for (u32 i = target_rows; i < 4; i++)
      offsets[i] = -1;
    const u32 last = std::min<u32>(type.rows, 4) - 1;
    for (u32 i = last + 1; i < target_rows; i++)
      offsets[i] = static_cast<s8>(last);
    add_swizzle_access(offsets, target_rows);
  }

  // Qualifiers are not compared and the swizzle may already have reached the target, so a mere
  // change of length ends here without a cast step.
  if (type == target)
    return;

  if (compile_time)
  {
    // Array entries hold their own slots and need the same conversion. The expression's type is
    // replaced only afterwards, as both calls still read the old one.
    for (constant& element : known_value.elements)
      convert_constant(element, type, target);
    convert_constant(known_value, type, target);
  }
  else
  {
    operation step;
    step.kind = operation::operation_kind::cast;
    step.from = type;
    step.to = target;
    access_steps.push_back(step);
  }

  type = target;
  type.qualifiers |= reshadefx::type::qualifier_const;
}

void expression::add_member_access(u32 member_index, const reshadefx::type& member_type)
{
  operation step;
  step.kind = operation::operation_kind::member;
  step.from = type;
  step.to = member_type;
  step.index = member_index;
  access_steps.push_back(step);
  type = member_type;
  compile_time = false;
}

// Peels one layer off the type: an array loses its length first, a matrix yields a row (float3x4
// becomes float4), and a vector yields a scalar.
void expression::add_dynamic_index_access(u32 index_id)
{
  const reshadefx::type from = type;
  if (type.is_array())
  {
    type.array_length = 0;
  }
  else if (type.is_matrix())
  {
    type.rows = type.cols;
    type.cols = 1;
  }
  else if (type.is_vector())
  {
    type.rows = 1;
  }

  operation step;
  step.kind = operation::operation_kind::dynamic_index;
  step.from = from;
  step.to = type;
  step.index = index_id;
  access_steps.push_back(step);
}

void expression::add_constant_index_access(u32 index)
{
  const reshadefx::type from = type;
  // Compile-time indexes past the end of the value read zeros instead of neighbouring memory.
  if (type.is_array())
  {
    type.array_length = 0;
    if (compile_time)
    {
      // The element lives inside known_value.elements, so it is copied out before the assignment
      // replaces the vector that holds it.
      constant element = (index < known_value.elements.size()) ? known_value.elements[index] : constant();
      known_value = std::move(element);
    }
  }
  else if (type.is_matrix())
  {
    type.rows = from.cols;
    type.cols = 1;
    if (compile_time)
    {
      const size_t cols = std::min<size_t>(from.cols, SLOTS);
      for (size_t c = 0; c < cols; c++)
      {
        // Rows are packed by the real column count: index 1 of a float2x3 copies slots 3, 4, 5 to
        // 0, 1, 2. A source slot is never below its target, so the upward copy does not read a
        // slot it has already overwritten.
        const size_t slot = static_cast<size_t>(index) * from.cols + c;
        known_value.scalars[c] = (index < from.rows && slot < SLOTS) ? known_value.scalars[slot] : 0;
      }
    }
  }
  else if (compile_time)
  {
    if (type.is_vector())
      type.rows = 1;
    const size_t count = std::max<size_t>(slot_count(from), 1);
    known_value.scalars[0] = (index < count) ? known_value.scalars[index] : 0;
  }
  else if (type.is_vector())
  {
    type.rows = 1;
  }

  // A folded access has already changed known_value, so a step on top would apply the index twice.
  if (!compile_time)
  {
    operation step;
    step.kind = operation::operation_kind::constant_index;
    step.from = from;
    step.to = type;
    step.index = index;
    access_steps.push_back(step);
  }
}

void expression::add_swizzle_access(const std::array<s8, 4>& offsets, u32 length)
{
  const reshadefx::type previous = type;
  length = std::min<u32>(length, 4);
  type.rows = length;
  type.cols = 1;

  if (compile_time)
  {
    // Sources and targets overlap: for yx, slot 0 receives y before slot 1 needs the old x.
    const constant::scalars_type old = known_value.scalars;
    for (size_t i = 0; i < SLOTS; i++)
    {
      u32 value = 0;
      if (i < length && offsets[i] >= 0)
      {
        const size_t offset = static_cast<size_t>(offsets[i]);
        // In a float2x3, row 1 column 2 arrives as offset 1 * 4 + 2 = 6 and lies in slot 1 * 3 + 2
        // = 5.
        const size_t slot = previous.is_matrix() ? (offset / 4) * previous.cols + (offset % 4) : offset;
        if (slot < SLOTS)
          value = old[slot];
      }
      known_value.scalars[i] = value;
    }
    return;
  }

  operation step;
  step.from = previous;
  step.to = type;
  // One vector component is recorded as a plain index; a matrix keeps the swizzle form because its
  // offset encodes both row and column.
  if (length == 1 && previous.is_vector())
  {
    step.kind = operation::operation_kind::constant_index;
    step.index = static_cast<u32>(std::max<s8>(offsets[0], 0));
  }
  else
  {
    step.kind = operation::operation_kind::swizzle;
    step.swizzle = offsets;
  }
  access_steps.push_back(step);
}

bool expression::evaluate_constant_expression(tokenid op)
{
  if (!compile_time)
    return false;

  const size_t count = slot_count(type);
  for (size_t i = 0; i < count; i++)
  {
    u32& slot = known_value.scalars[i];
    switch (op)
    {
    case tokenid::exclaim:
      slot = (slot == 0) ? 1 : 0;
      break;
    case tokenid::minus:
      // Floats flip their sign bit, so 0.0 becomes -0.0.
      slot = type.is_floating() ? (slot ^ 0x80000000u) : (0u - slot);
      break;
    case tokenid::tilde:
      slot = ~slot;
      break;
    // Other operators, such as a prefix plus, leave the slots alone and still count as folded.
    default:
      break;
    }
  }
  return true;
}

// The right operand is read with this expression's base and slot count, so both must have been
// brought to one type beforehand. Comparisons write 0 or 1 but do not change type, which is left
// to the caller.
bool expression::evaluate_constant_expression(tokenid op, const constant& right)
{
  if (!compile_time)
    return false;

  const size_t count = slot_count(type);
  const bool floating = type.is_floating();
  const bool is_signed = type.is_signed();

  // An integer division by zero leaves both operands untouched for the caller to emit.
  if (!floating && (op == tokenid::slash || op == tokenid::percent))
  {
    // This check needs its own pass because the folding loop overwrites slots as it goes: for {8,
    // 6} / {2, 0}, the first slot would already hold 4 when the zero is met.
    for (size_t i = 0; i < count; i++)
    {
      if (right.scalars[i] == 0)
        return false;
    }
  }

  for (size_t i = 0; i < count; i++)
  {
    u32& l = known_value.scalars[i];
    const u32 r = right.scalars[i];
    const float lf = std::bit_cast<float>(l);
    const float rf = std::bit_cast<float>(r);
    const s32 li = static_cast<s32>(l);
    const s32 ri = static_cast<s32>(r);
    const auto set_float = [&l](float value) { l = std::bit_cast<u32>(value); };
    const auto set_bool = [&l](bool value) { l = value ? 1 : 0; };

    switch (op)
    {
    case tokenid::plus:
      // Integers are added as unsigned, which wraps without undefined behaviour and gives the
      // right bits for signed values too. The void cast gives both arms of the conditional the
      // same type.
      floating ? set_float(lf + rf) : void(l = l + r);
      break;
    case tokenid::minus:
      floating ? set_float(lf - rf) : void(l = l - r);
      break;
    case tokenid::star:
      floating ? set_float(lf * rf) : void(l = l * r);
      break;
    case tokenid::slash:
      if (floating)
        set_float(lf / rf);
      else if (is_signed)
        l = (li == INT_MIN && ri == -1) ? l : static_cast<u32>(li / ri); // INT_MIN / -1 wraps to INT_MIN
      else
        l = l / r;
      break;
    case tokenid::percent:
      // fmod keeps the sign of the dividend, so -5.5 % 2 gives -1.5, and a zero divisor gives NaN.
      // INT_MIN % -1 is answered with 0 directly because the C++ operation is undefined.
      if (floating)
        l = (rf == 0.0f) ? 0x7FC00000u : std::bit_cast<u32>(std::fmod(lf, rf));
      else if (is_signed)
        l = (li == INT_MIN && ri == -1) ? 0 : static_cast<u32>(li % ri);
      else
        l = l % r;
      break;
    case tokenid::ampersand:
    case tokenid::ampersand_ampersand:
      l &= r;
      break;
    case tokenid::pipe:
    case tokenid::pipe_pipe:
      l |= r;
      break;
    case tokenid::caret:
      l ^= r;
      break;
    // Shift counts use their low 5 bits.
    case tokenid::less_less:
      l <<= (r & 31);
      break;
    case tokenid::greater_greater:
      // Signed values shift in copies of the sign bit, so -8 >> 1 is -4; unsigned ones shift in
      // zeros.
      l = (floating || is_signed) ? static_cast<u32>(li >> (r & 31)) : (l >> (r & 31));
      break;
    case tokenid::less:
      set_bool(floating ? (lf < rf) : is_signed ? (li < ri) : (l < r));
      break;
    case tokenid::greater:
      set_bool(floating ? (lf > rf) : is_signed ? (li > ri) : (l > r));
      break;
    case tokenid::less_equal:
      set_bool(floating ? (lf <= rf) : is_signed ? (li <= ri) : (l <= r));
      break;
    case tokenid::greater_equal:
      set_bool(floating ? (lf >= rf) : is_signed ? (li >= ri) : (l >= r));
      break;
    case tokenid::equal_equal:
      // Floats compare as numbers rather than bits, so 0.0 equals -0.0 and NaN differs from
      // itself.
      set_bool(floating ? (lf == rf) : (l == r));
      break;
    case tokenid::exclaim_equal:
      set_bool(floating ? (lf != rf) : (l != r));
      break;
    default:
      break;
    }
  }
  return true;
}

} // namespace reshadefx
