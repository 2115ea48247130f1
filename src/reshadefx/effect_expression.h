#pragma once

#include "reshadefx/effect_lexer.h"

#include <array>
#include <bit>
#include <string>
#include <vector>

namespace reshadefx
{

// What a value is. Value-initialised, it is void with no rows and columns.
struct type
{
  // The numeric order matters: merging takes the larger base, and conversion ranks are indexed by it.
  enum base_kind : u8
  {
    base_void = 0,
    base_bool = 1,
    base_min16int = 2,
    base_int = 3,
    base_min16uint = 4,
    base_uint = 5,
    base_min16float = 6,
    base_float = 7,
    base_string = 8,
    base_struct = 9,
    base_texture1d = 10,
    base_texture2d = 11,
    base_texture3d = 12,
    base_sampler1d_int = 13,
    base_sampler2d_int = 14,
    base_sampler3d_int = 15,
    base_sampler1d_uint = 16,
    base_sampler2d_uint = 17,
    base_sampler3d_uint = 18,
    base_sampler1d_float = 19,
    base_sampler2d_float = 20,
    base_sampler3d_float = 21,
    base_storage1d_int = 22,
    base_storage2d_int = 23,
    base_storage3d_int = 24,
    base_storage1d_uint = 25,
    base_storage2d_uint = 26,
    base_storage3d_uint = 27,
    base_storage1d_float = 28,
    base_storage2d_float = 29,
    base_storage3d_float = 30,
    base_function = 31,
  };

  // Named by the keyword that sets them.
  enum qualifier_bits : u32
  {
    qualifier_extern = 0x1,
    qualifier_static = 0x2,
    qualifier_uniform = 0x4,
    qualifier_volatile = 0x8,
    qualifier_precise = 0x10,
    qualifier_in = 0x20,
    qualifier_out = 0x40,
    qualifier_inout = 0x60,
    qualifier_const = 0x100,
    qualifier_linear = 0x400,
    qualifier_noperspective = 0x800,
    qualifier_centroid = 0x1000,
    qualifier_nointerpolation = 0x2000,
    qualifier_groupshared = 0x4000,
  };

  // The type of a two-operand operation on the two.
  static type merge(const type& left, const type& right);
  // How well a value of one type converts implicitly to another; 0 when it does not.
  static u32 rank(const type& from, const type& to);

  std::string description() const;

  bool is_numeric() const { return base >= base_bool && base <= base_float; }
  bool is_vector() const { return is_numeric() && rows > 1 && cols == 1; }
  bool is_matrix() const { return is_numeric() && rows >= 1 && cols > 1; }
  // Vectors and matrices ignore the array length (an array of vectors is a vector); scalars do not.
  bool is_scalar() const { return is_numeric() && !is_vector() && !is_matrix() && array_length == 0; }
  bool is_array() const { return array_length != 0; }
  bool is_floating() const
  {
    return base == base_min16float || base == base_float ||
           (base >= base_sampler1d_float && base <= base_sampler3d_float) ||
           (base >= base_storage1d_float && base <= base_storage3d_float);
  }
  bool is_integral() const
  {
    return (base >= base_bool && base <= base_uint) || (base >= base_sampler1d_int && base <= base_sampler3d_uint) ||
           (base >= base_storage1d_int && base <= base_storage3d_uint);
  }
  bool is_signed() const
  {
    return base == base_min16int || base == base_int || (base >= base_sampler1d_int && base <= base_sampler3d_int) ||
           (base >= base_storage1d_int && base <= base_storage3d_int);
  }
  u32 components() const { return rows * cols; }

  u8 base;
  u32 rows;
  u32 cols;
  u32 qualifiers;
  s32 array_length;
  u32 struct_definition;
};

// Kinds, shapes, array lengths and struct definitions; qualifiers are not compared.
bool operator==(const type& left, const type& right);
bool operator!=(const type& left, const type& right);

// A value known while compiling.
struct constant
{
  // Each slot is a float, int or uint by the type the value belongs to; matrices are packed row by row.
  using scalars_type = std::array<u32, 16>;
  scalars_type scalars = {};
  std::string text;
  std::vector<constant> elements;

  float float_at(size_t i) const { return std::bit_cast<float>(scalars[i]); }
  s32 int_at(size_t i) const { return static_cast<s32>(scalars[i]); }
  void set_float(size_t i, float value) { scalars[i] = std::bit_cast<u32>(value); }
  void set_int(size_t i, s32 value) { scalars[i] = static_cast<u32>(value); }
};

// A parsed expression: where its value lives, the steps that reach it, and its value when known while compiling.
struct expression
{
  struct operation
  {
    enum class operation_kind : u32
    {
      cast = 0,
      member = 1,
      dynamic_index = 2,
      constant_index = 3,
      swizzle = 4,
    };

    operation_kind kind = operation_kind::cast;
    reshadefx::type from = {};
    reshadefx::type to = {};
    u32 index = 0;
    // Component offsets, -1 where unused; a matrix offset is row * 4 + column whatever the matrix's size.
    std::array<s8, 4> swizzle = {};
  };

  u32 value_id = 0;
  reshadefx::type type = {};
  constant known_value;
  bool lvalue = false;
  bool compile_time = false;
  reshadefx::location location;
  std::vector<operation> access_steps;

  void reset_to_lvalue(const reshadefx::location& where, u32 id, const reshadefx::type& value_type);
  void reset_to_rvalue(const reshadefx::location& where, u32 id, const reshadefx::type& value_type);
  void reset_to_rvalue_constant(const reshadefx::location& where, bool value);
  void reset_to_rvalue_constant(const reshadefx::location& where, float value);
  void reset_to_rvalue_constant(const reshadefx::location& where, s32 value);
  void reset_to_rvalue_constant(const reshadefx::location& where, u32 value);
  void reset_to_rvalue_constant(const reshadefx::location& where, std::string value);
  void reset_to_rvalue_constant(const reshadefx::location& where, constant value, const reshadefx::type& value_type);

  void add_cast_operation(const reshadefx::type& target);
  void add_member_access(u32 member_index, const reshadefx::type& member_type);
  void add_dynamic_index_access(u32 index_id);
  void add_constant_index_access(u32 index);
  void add_swizzle_access(const std::array<s8, 4>& offsets, u32 length);

  // Folding of a prefix operator, and of a binary operator with a compile-time right operand; false when the
  // expression is not known while compiling or the value cannot be folded (the caller then emits the operation).
  bool evaluate_constant_expression(tokenid op);
  bool evaluate_constant_expression(tokenid op, const constant& right);
};

} // namespace reshadefx
