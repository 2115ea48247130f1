/*
 * Builds the table of built-in shader functions, tracks the names an effect declares, and picks
 * the overload that a call refers to. The table is made once by small lambdas that stamp out rows
 * per component count, element type and dimension. A symbol table holds one current scope, which
 * the paired enter and leave calls move; insertions are recorded under it and lookups are filtered
 * by it. Resolving a call ranks each argument's conversion, compares candidates on their sorted
 * ranks, and turns to the built-in rows only when no declared function fits. Results point at
 * function records instead of copying them, so the records must outlive the results.
 */
#include "reshadefx/effect_symbol_table.h"

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

namespace reshadefx
{

namespace
{

// A scalar is 1 by 1, a vector keeps its component count in rows with cols at 1, and a matrix uses
// both. numeric(type::base_float, 3) is therefore a float3.
type numeric(u8 base, u32 rows = 1, u32 cols = 1, u32 qualifiers = 0)
{
  return {base, rows, cols, qualifiers, 0, 0};
}

type float_n(u32 n)
{
  return numeric(type::base_float, n);
}
type int_n(u32 n)
{
  return numeric(type::base_int, n);
}
type uint_n(u32 n)
{
  return numeric(type::base_uint, n);
}
type bool_n(u32 n)
{
  return numeric(type::base_bool, n);
}

// Works on its own copy, so the shared type constants below can be passed in without picking up
// the qualifier.
type with(type t, u32 qualifiers)
{
  t.qualifiers |= qualifiers;
  return t;
}

// A sampler or storage of the given dimension viewing elements of the given type.
type object_of(u8 first_int_base, u32 dimension, const type& element)
{
  // The int kinds come first, then uint, then float, each as 1D, 2D, 3D.
  const u8 kind = (element.base == type::base_int) ? 0 : (element.base == type::base_uint) ? 1 : 2;
  // The dimension must be 1 to 3, since a larger one would run into the next kind's bases. A 2D
  // sampler of float4 has kind 2 and lands 2 * 3 + 1 = 7 places after the 1D int sampler. The
  // element's component count is kept in rows, which is how type::rank tells a sampler of float
  // from a sampler of float4.
  return numeric(static_cast<u8>(first_int_base + kind * 3 + (dimension - 1)), element.rows, 1);
}
type sampler_of(u32 dimension, const type& element)
{
  return object_of(type::base_sampler1d_int, dimension, element);
}
type storage_of(u32 dimension, const type& element)
{
  return object_of(type::base_storage1d_int, dimension, element);
}

// Ids are handed out purely by position: inserting, removing or moving a group renumbers all
// groups after it, so whatever interprets intrinsic_id has to change along with it.
std::vector<intrinsic> make_intrinsics()
{
  std::vector<intrinsic> rows;
  // Matches the 635 rows added below, so the vector does not reallocate while it is filled. The
  // number is only a capacity; a table that outgrows it still works.
  rows.reserve(635);
  u32 id = 0;
  // Appends one overload under the current id without advancing it. The parameter list is filled
  // in afterwards because some callers assemble theirs at run time in a vector, which cannot be
  // turned into the initializer list that the constructor takes.
  const auto add = [&rows, &id](const char* name, const type& result, const std::vector<type>& parameters)
  {
    rows.emplace_back(name, static_cast<intrinsic_id>(id), result, std::initializer_list<type>());
    std::vector<struct_member_info>& list = rows.back().function.parameter_list;
    list.reserve(parameters.size());
    for (const type& parameter : parameters)
    {
      struct_member_info info;
      info.type = parameter;
      list.push_back(std::move(info));
    }
  };
  // Each group of rows takes the next id.
  const auto group = [&id](auto&& body)
  {
    body();
    // Advancing after the body gives all rows added by one group the same id, so overloads that
    // differ only in size share one number.
    id++;
  };
  // Void has zero rows and columns, unlike the 1 by 1 of a scalar.
  const type VOID = numeric(type::base_void, 0, 0);
  const type FLOAT = float_n(1);
  const type INT = int_n(1);
  const type UINT = uint_n(1);
  const type BOOL = bool_n(1);
  const u32 OUT = type::qualifier_out;
  const u32 INOUT = type::qualifier_inout;
  const u32 GROUPSHARED_INOUT = type::qualifier_groupshared | type::qualifier_inout;
  const type ELEMENTS[] = {INT, UINT, FLOAT, float_n(4)};

  // T (T) over 1 to 4 components of one scalar kind.
  const auto unary = [&](const char* name, type (*kind)(u32))
  {
    group(
        [&]
        {
          // Starting at 1 includes the scalar form, so a group made this way has four rows.
          for (u32 n = 1; n <= 4; n++)
            add(name, kind(n), {kind(n)});
        });
  };
  const auto binary = [&](const char* name, type (*kind)(u32))
  {
    group(
        [&]
        {
          for (u32 n = 1; n <= 4; n++)
            add(name, kind(n), {kind(n), kind(n)});
        });
  };
  const auto ternary = [&](const char* name, type (*kind)(u32))
  {
    group(
        [&]
        {
          for (u32 n = 1; n <= 4; n++)
            add(name, kind(n), {kind(n), kind(n), kind(n)});
        });
  };

  // The int and float forms are separate groups and get ids 0 and 1, so the id alone tells a
  // consumer which scalar kind was chosen.
  unary("abs", int_n);
  unary("abs", float_n);
  for (const char* name : {"all", "any"})
  {
    // The scalar form has an id of its own, apart from the group of 2 to 4 components that
    // follows.
    group([&] { add(name, BOOL, {BOOL}); });
    group(
        [&]
        {
          for (u32 n = 2; n <= 4; n++)
            add(name, BOOL, {bool_n(n)});
        });
  }
  unary("asin", float_n);
  unary("acos", float_n);
  unary("atan", float_n);
  binary("atan2", float_n);
  for (const char* name : {"sin", "sinh", "cos", "cosh", "tan", "tanh"})
    unary(name, float_n);
  group(
      [&]
      {
        // Returns nothing; the two results leave through the second and third parameters, which
        // carry the out qualifier.
        for (u32 n = 1; n <= 4; n++)
          add("sincos", VOID, {float_n(n), with(float_n(n), OUT), with(float_n(n), OUT)});
      });
  group(
      [&]
      {
        for (u32 n = 1; n <= 4; n++)
          add("asint", int_n(n), {float_n(n)});
      });
  group(
      [&]
      {
        for (u32 n = 1; n <= 4; n++)
          add("asuint", uint_n(n), {float_n(n)});
      });
  group(
      [&]
      {
        for (u32 n = 1; n <= 4; n++)
          add("asfloat", float_n(n), {int_n(n)});
      });
  group(
      [&]
      {
        for (u32 n = 1; n <= 4; n++)
          add("asfloat", float_n(n), {uint_n(n)});
      });
  unary("firstbitlow", uint_n);
  unary("firstbithigh", int_n);
  unary("firstbithigh", uint_n);
  unary("countbits", uint_n);
  unary("reversebits", uint_n);
  unary("ceil", float_n);
  unary("floor", float_n);
  ternary("clamp", int_n);
  ternary("clamp", uint_n);
  ternary("clamp", float_n);
  unary("saturate", float_n);
  ternary("mad", float_n);
  unary("rcp", float_n);
  binary("pow", float_n);
  for (const char* name : {"exp", "exp2", "log", "log2", "log10"})
    unary(name, float_n);
  unary("sign", int_n);
  unary("sign", float_n);
  unary("sqrt", float_n);
  unary("rsqrt", float_n);
  ternary("lerp", float_n);
  binary("step", float_n);
  ternary("smoothstep", float_n);
  unary("frac", float_n);
  group(
      [&]
      {
        for (u32 n = 1; n <= 4; n++)
          add("ldexp", float_n(n), {float_n(n), int_n(n)});
      });
  group(
      [&]
      {
        for (u32 n = 1; n <= 4; n++)
          add("modf", float_n(n), {float_n(n), with(float_n(n), OUT)});
      });
  group(
      [&]
      {
        for (u32 n = 1; n <= 4; n++)
          add("frexp", float_n(n), {float_n(n), with(int_n(n), OUT)});
      });
  unary("trunc", float_n);
  unary("round", float_n);
  binary("min", int_n);
  binary("min", float_n);
  binary("max", int_n);
  binary("max", float_n);
  for (const char* name : {"degrees", "radians", "ddx", "ddy", "fwidth"})
    unary(name, float_n);
  // The scalar product is split from the vector form, so the two can be told apart by id.
  group([&] { add("dot", FLOAT, {FLOAT, FLOAT}); });
  group(
      [&]
      {
        for (u32 n = 2; n <= 4; n++)
          add("dot", FLOAT, {float_n(n), float_n(n)});
      });
  group([&] { add("cross", float_n(3), {float_n(3), float_n(3)}); });
  group(
      [&]
      {
        for (u32 n = 1; n <= 4; n++)
          add("length", FLOAT, {float_n(n)});
      });
  group(
      [&]
      {
        for (u32 n = 1; n <= 4; n++)
          add("distance", FLOAT, {float_n(n), float_n(n)});
      });
  group(
      [&]
      {
        for (u32 n = 2; n <= 4; n++)
          add("normalize", float_n(n), {float_n(n)});
      });
  group(
      [&]
      {
        for (u32 r = 2; r <= 4; r++)
        {
          // The parameter has the result's dimensions swapped: the row returning a 2 by 3 matrix
          // takes a 3 by 2 one.
          for (u32 c = 2; c <= 4; c++)
            add("transpose", numeric(type::base_float, r, c), {numeric(type::base_float, c, r)});
        }
      });
  group(
      [&]
      {
        for (u32 n = 2; n <= 4; n++)
          add("determinant", FLOAT, {numeric(type::base_float, n, n)});
      });
  group(
      [&]
      {
        for (u32 n = 2; n <= 4; n++)
          add("reflect", float_n(n), {float_n(n), float_n(n)});
      });
  group(
      [&]
      {
        for (u32 n = 2; n <= 4; n++)
          add("refract", float_n(n), {float_n(n), float_n(n), FLOAT});
      });
  ternary("faceforward", float_n);

  // mul, over the scalar kinds int and float.
  static constexpr u8 MUL_KINDS[] = {type::base_int, type::base_float};
  // Each operand shape of mul is one group, with int and float sharing the id: scalar with vector,
  // scalar with matrix, vector with matrix, and matrix with matrix, the mixed shapes in both
  // orders.
  group(
      [&]
      {
        for (u8 s : MUL_KINDS)
          for (u32 n = 2; n <= 4; n++)
            add("mul", numeric(s, n), {numeric(s), numeric(s, n)});
      });
  group(
      [&]
      {
        for (u8 s : MUL_KINDS)
          for (u32 n = 2; n <= 4; n++)
            add("mul", numeric(s, n), {numeric(s, n), numeric(s)});
      });
  group(
      [&]
      {
        for (u8 s : MUL_KINDS)
          for (u32 r = 2; r <= 4; r++)
            for (u32 c = 2; c <= 4; c++)
              add("mul", numeric(s, r, c), {numeric(s), numeric(s, r, c)});
      });
  group(
      [&]
      {
        for (u8 s : MUL_KINDS)
          for (u32 r = 2; r <= 4; r++)
            for (u32 c = 2; c <= 4; c++)
              add("mul", numeric(s, r, c), {numeric(s, r, c), numeric(s)});
      });
  group(
      [&]
      {
        for (u8 s : MUL_KINDS)
          for (u32 r = 2; r <= 4; r++)
            for (u32 c = 2; c <= 4; c++)
              add("mul", numeric(s, c), {numeric(s, r), numeric(s, r, c)});
      });
  group(
      [&]
      {
        for (u8 s : MUL_KINDS)
          for (u32 r = 2; r <= 4; r++)
            for (u32 c = 2; c <= 4; c++)
              add("mul", numeric(s, r), {numeric(s, r, c), numeric(s, c)});
      });
  group(
      [&]
      {
        // k is the inner dimension that both operands must share. Three sizes for each of r, k and
        // c give 27 rows per scalar kind, 54 in this group.
        for (u8 s : MUL_KINDS)
          for (u32 r = 2; r <= 4; r++)
            for (u32 k = 2; k <= 4; k++)
              for (u32 c = 2; c <= 4; c++)
                add("mul", numeric(s, r, c), {numeric(s, r, k), numeric(s, k, c)});
      });

  group(
      [&]
      {
        for (u32 n = 1; n <= 4; n++)
          add("isinf", bool_n(n), {float_n(n)});
      });
  group(
      [&]
      {
        for (u32 n = 1; n <= 4; n++)
          add("isnan", bool_n(n), {float_n(n)});
      });

  // Texture reads and writes, one row per element type int, uint, float, float4.
  const auto per_element = [&](const char* name, auto&& signature)
  {
    group(
        [&]
        {
          // The four element types share one id, so a consumer that needs the element type has to
          // take it from the chosen overload's types.
          for (const type& e : ELEMENTS)
            signature(name, e);
        });
  };
  const type COORD[] = {INT, int_n(2), int_n(3)};
  const type FLOAT_COORD[] = {FLOAT, float_n(2), float_n(3)};
  const char* const TEX[] = {"tex1D", "tex2D", "tex3D"};
  // d is the dimension, and d - 1 indexes the name and coordinate arrays, which must stay in 1D,
  // 2D, 3D order. The second group of each pass adds an integer argument as wide as the
  // coordinate.
  for (u32 d = 1; d <= 3; d++)
  {
    per_element(TEX[d - 1],
                [&](const char* name, const type& e) {
                  add(name, e, {sampler_of(d, e), FLOAT_COORD[d - 1]});
                });
    per_element(TEX[d - 1],
                [&](const char* name, const type& e) {
                  add(name, e, {sampler_of(d, e), FLOAT_COORD[d - 1], COORD[d - 1]});
                });
  }
  const char* const TEX_LOD[] = {"tex1Dlod", "tex2Dlod", "tex3Dlod"};
  for (u32 d = 1; d <= 3; d++)
  {
    // The coordinate is a float4 in all three dimensions here, while the optional last argument of
    // the next group still follows the dimension.
    per_element(TEX_LOD[d - 1], [&](const char* name, const type& e) { add(name, e, {sampler_of(d, e), float_n(4)}); });
    per_element(TEX_LOD[d - 1],
                [&](const char* name, const type& e) {
                  add(name, e, {sampler_of(d, e), float_n(4), COORD[d - 1]});
                });
  }
  const char* const TEX_FETCH[] = {"tex1Dfetch", "tex2Dfetch", "tex3Dfetch"};
  for (u32 d = 1; d <= 3; d++)
  {
    // Three ids per dimension: a sampler, a sampler with one more integer, and a storage. The
    // first and third take the same number of arguments and are told apart by the object's base
    // type.
    per_element(TEX_FETCH[d - 1],
                [&](const char* name, const type& e) {
                  add(name, e, {sampler_of(d, e), COORD[d - 1]});
                });
    per_element(TEX_FETCH[d - 1],
                [&](const char* name, const type& e) {
                  add(name, e, {sampler_of(d, e), COORD[d - 1], INT});
                });
    per_element(TEX_FETCH[d - 1],
                [&](const char* name, const type& e) {
                  add(name, e, {storage_of(d, e), COORD[d - 1]});
                });
  }
  const type SAMPLER2D_FLOAT4 = sampler_of(2, float_n(4));
  for (const char* name : {"tex2DgatherR", "tex2DgatherG", "tex2DgatherB", "tex2DgatherA"})
  {
    group([&] { add(name, float_n(4), {SAMPLER2D_FLOAT4, float_n(2)}); });
    group([&] { add(name, float_n(4), {SAMPLER2D_FLOAT4, float_n(2), int_n(2)}); });
    group([&] { add(name, float_n(4), {SAMPLER2D_FLOAT4, float_n(2), int_n(2), int_n(2), int_n(2), int_n(2)}); });
  }
  const char* const TEX_STORE[] = {"tex1Dstore", "tex2Dstore", "tex3Dstore"};
  for (u32 d = 1; d <= 3; d++)
    per_element(TEX_STORE[d - 1],
                [&](const char* name, const type& e) {
                  add(name, VOID, {storage_of(d, e), COORD[d - 1], e});
                });
  const char* const TEX_SIZE[] = {"tex1Dsize", "tex2Dsize", "tex3Dsize"};
  for (u32 d = 1; d <= 3; d++)
  {
    // The result has one integer per dimension, which is why the coordinate types are reused as
    // return types.
    per_element(TEX_SIZE[d - 1], [&](const char* name, const type& e) { add(name, COORD[d - 1], {sampler_of(d, e)}); });
    per_element(TEX_SIZE[d - 1],
                [&](const char* name, const type& e) {
                  add(name, COORD[d - 1], {sampler_of(d, e), INT});
                });
    per_element(TEX_SIZE[d - 1], [&](const char* name, const type& e) { add(name, COORD[d - 1], {storage_of(d, e)}); });
  }

  for (const char* name : {"barrier", "memoryBarrier", "groupMemoryBarrier"})
    group([&] { add(name, VOID, {}); });

  // Atomics: on groupshared values, then on storages with a 1D, 2D or 3D coordinate.
  const type ATOMIC_KINDS[] = {INT, UINT};
  const auto atomic_pair = [&](const char* name, u32 extra_values)
  {
    // Takes two ids per name, one for groupshared values and one for storages. Int and uint share
    // each of them.
    group(
        [&]
        {
          for (const type& t : ATOMIC_KINDS)
          {
            std::vector<type> parameters = {with(t, GROUPSHARED_INOUT)};
            parameters.insert(parameters.end(), extra_values, t);
            add(name, t, parameters);
          }
        });
    group(
        [&]
        {
          for (const type& t : ATOMIC_KINDS)
          {
            for (u32 d = 1; d <= 3; d++)
            {
              std::vector<type> parameters = {with(storage_of(d, t), INOUT), COORD[d - 1]};
              // extra_values is the number of operands after the target and coordinate. For
              // atomicCompareExchange on a 2D uint storage the list becomes storage, int2, uint,
              // uint.
              parameters.insert(parameters.end(), extra_values, t);
              add(name, t, parameters);
            }
          }
        });
  };
  // atomicMin and atomicMax keep separate ids for int and uint.
  const auto atomic_split = [&](const char* name)
  {
    // Takes four ids per name in the order groupshared int, groupshared uint, storage int, storage
    // uint. A minimum or maximum depends on whether the bits are signed, so the id has to carry
    // that.
    for (const type& t : ATOMIC_KINDS)
      group([&] { add(name, t, {with(t, GROUPSHARED_INOUT), t}); });
    for (const type& t : ATOMIC_KINDS)
    {
      group(
          [&]
          {
            for (u32 d = 1; d <= 3; d++)
              add(name, t, {with(storage_of(d, t), INOUT), COORD[d - 1], t});
          });
    }
  };
  atomic_pair("atomicAdd", 1);
  atomic_pair("atomicAnd", 1);
  atomic_pair("atomicOr", 1);
  atomic_pair("atomicXor", 1);
  atomic_split("atomicMin");
  atomic_split("atomicMax");
  atomic_pair("atomicExchange", 1);
  atomic_pair("atomicCompareExchange", 2);
  return rows;
}

} // namespace

// Qualifiers such as out travel inside each parameter's type; the other fields of the parameter
// record keep their defaults.
intrinsic::intrinsic(const char* name, intrinsic_id row_id, const reshadefx::type& return_type,
                     std::initializer_list<reshadefx::type> parameter_types)
    : id(row_id)
{
  function.name = name;
  function.return_type = return_type;
  function.parameter_list.reserve(parameter_types.size());
  for (const reshadefx::type& parameter : parameter_types)
  {
    struct_member_info info;
    info.type = parameter;
    function.parameter_list.push_back(std::move(info));
  }
}

namespace
{
// Built before any effect is compiled and only read afterwards.
const std::vector<intrinsic> s_intrinsics = make_intrinsics();
} // namespace

// The rows stay at fixed addresses because the vector is constant, so a resolved symbol may keep a
// pointer to one. The table is filled during dynamic initialisation, whose order across source
// files is unspecified, so another file's static initialiser must not rely on it.
std::span<const intrinsic> intrinsic_table()
{
  return s_intrinsics;
}

namespace
{

// How well a scalar kind converts to another (row: the argument's, column: the parameter's), bool to float.
constexpr u8 RANKS[7][7] = {
    {5, 4, 4, 4, 4, 4, 4}, {3, 5, 5, 2, 2, 4, 4}, {3, 5, 5, 2, 2, 4, 4}, {3, 1, 1, 5, 5, 4, 4},
    {3, 1, 1, 5, 5, 4, 4}, {3, 3, 3, 3, 3, 6, 6}, {3, 3, 3, 3, 3, 6, 6},
};

} // namespace

// Returns 0 when the conversion is impossible and otherwise a score where higher is better. The
// scores are only meant to be compared with each other for the same argument list.
u32 type::rank(const type& from, const type& to)
{
  if (from.is_array() != to.is_array())
    return 0;
  // An array whose length is not given matches any length.
  if (from.array_length > 0 && to.array_length > 0 && from.array_length != to.array_length)
    return 0;

  // Structs convert only to themselves. This test and the next return before the scalar kind table
  // is indexed, which covers numeric kinds alone.
  if (from.base == base_struct || to.base == base_struct)
    return (from.struct_definition == to.struct_definition) ? 32 : 0;
  // Samplers and storages must match exactly, including the element size held in rows and cols.
  if (!from.is_numeric() || !to.is_numeric())
    return (from.base == to.base && from.rows == to.rows && from.cols == to.cols) ? 32 : 0;

  // A matrix converts only to a matrix of the same shape, so it is neither truncated nor flattened
  // to a vector. Its scalar kind may still change.
  if (from.is_matrix() && !(to.is_matrix() && from.rows == to.rows && from.cols == to.cols))
    return 0;

  // The factor 4 leaves room for the divisions below: the smallest table entry, 1, still gives 1
  // after the truncation penalty instead of 0, which would mean no conversion. Float to float
  // gives 24, and int to float gives 16.
  const u32 r = 4u * RANKS[from.base - base_bool][to.base - base_bool];
  // Promotion of a scalar to a vector.
  if (from.is_scalar() && to.is_vector())
    return r / 2;
  // Truncation.
  if ((from.is_vector() && to.is_scalar()) ||
      ((from.is_vector() == to.is_vector()) && from.rows > to.rows && from.cols >= to.cols))
  {
    // Passing a float4 to a float3 or to a float scores 24 / 4 = 6, below the 12 that a float gets
    // when it is widened to a vector.
    return r / 4;
  }
  if (from.is_vector() != to.is_vector() || from.is_matrix() != to.is_matrix() ||
      from.rows * from.cols != to.rows * to.cols)
  {
    // Vectors are not widened, so a float3 does not convert to a float4, and a scalar does not
    // convert to a matrix.
    return 0;
  }
  // More components convert with a higher rank.
  return r * from.rows * from.cols;
}

namespace
{

// Decides whether a declaration can be seen from a given place. From inside ::A::, an entry of
// ::B:: at the same namespace depth is hidden by its name, while an entry of the global namespace
// passes.
bool is_visible(const scope& entry, const scope& from, bool exclusive)
{
  if (entry.level > from.level || entry.namespace_level > from.namespace_level)
    return false;
  // Entries of shallower namespaces are visible whatever their namespace's name.
  if (entry.namespace_level == from.namespace_level && entry.name != from.name)
    return false;
  // The first test has already rejected deeper levels, so exclusive leaves just the entries made
  // at exactly this level.
  return !exclusive || entry.level >= from.level;
}

// Per-argument ranks of a candidate; false when some argument does not convert.
bool rank_candidate(const std::vector<expression>& arguments, const function_info& candidate, u32* ranks)
{
  // The caller must have checked that the candidate has as many parameters as there are arguments.
  // After a failure the remaining ranks are left unwritten, so they may be read only when this
  // returns true.
  for (size_t i = 0; i < arguments.size(); i++)
  {
    ranks[i] = type::rank(arguments[i].type, candidate.parameter_list[i].type);
    if (ranks[i] == 0)
      return false;
  }
  return true;
}

// -1 when the first candidate is the better one, +1 when the second is, 0 when neither is better.
int compare_functions(const std::vector<expression>& arguments, const function_info* first, const function_info* second)
{
  static constexpr size_t ON_STACK = 32;
  std::array<u32, ON_STACK> first_stack, second_stack;
  std::vector<u32> first_heap, second_heap;
  u32* first_ranks = first_stack.data();
  u32* second_ranks = second_stack.data();
  // Up to 32 arguments are ranked in the stack arrays, and the vectors allocate only for longer
  // calls.
  if (arguments.size() > ON_STACK)
  {
    first_heap.resize(arguments.size());
    second_heap.resize(arguments.size());
    first_ranks = first_heap.data();
    second_ranks = second_heap.data();
  }

  const bool first_viable = rank_candidate(arguments, *first, first_ranks);
  // With no best candidate yet, the first one wins as soon as it is viable. This never returns 0
  // here, so a tie always involves an earlier viable candidate.
  if (!second)
    return first_viable ? -1 : 1;
  const bool second_viable = rank_candidate(arguments, *second, second_ranks);
  if (!first_viable || !second_viable)
    return (first_viable == second_viable) ? 0 : (first_viable ? -1 : 1);

  // Best conversion first, then the second best, whatever the argument order.
  std::sort(first_ranks, first_ranks + arguments.size(), std::greater<u32>());
  std::sort(second_ranks, second_ranks + arguments.size(), std::greater<u32>());
  // For min(1, 2.0) the int overload ranks 20 and 12, the float overload 16 and 24. Sorted, 24
  // beats 20 in the first place and the float overload wins. Ranks that differ only in their
  // argument order, such as 24, 16 and 16, 24, tie.
  for (size_t i = 0; i < arguments.size(); i++)
  {
    if (first_ranks[i] != second_ranks[i])
      return (first_ranks[i] > second_ranks[i]) ? -1 : 1;
  }
  return 0;
}

} // namespace

symbol_table::symbol_table()
{
  m_current_scope.name = "::";
}

void symbol_table::enter_scope()
{
  m_current_scope.level++;
}

// The entries are erased before the level drops, because the test compares against the level being
// left.
void symbol_table::leave_scope()
{
  // Entries made at namespace scope stay; those of the block or function being left go.
  for (auto& [name, list] : m_symbols_by_name)
  {
    // At namespace scope level equals namespace_level, and each block adds one to level alone, so
    // the first comparison spares namespace members. A name may be left with an empty list, which
    // lookups treat as unknown.
    std::erase_if(
        list, [this](const scoped_symbol& entry)
        { return entry.scope.level > entry.scope.namespace_level && entry.scope.level >= m_current_scope.level; });
  }
  m_current_scope.level--;
}

// A namespace raises both depths, whereas a block raises only level. Each call needs a matching
// leave_namespace, which lowers both again.
void symbol_table::enter_namespace(const std::string& name)
{
  m_current_scope.name += name + "::";
  m_current_scope.level++;
  m_current_scope.namespace_level++;
}

void symbol_table::leave_namespace()
{
  std::string& path = m_current_scope.name;
  if (path.size() > 2)
  {
    const size_t last = path.size() - 2;
    // Searching from before the trailing separator finds the one in front of the last name. For
    // ::A::B:: that is position 3, and keeping 3 + 2 characters leaves ::A::. The global path ::
    // is too short to enter this branch.
    const size_t previous = path.rfind("::", last - 1);
    if (previous != std::string::npos)
      path.resize(previous + 2);
  }
  m_current_scope.level--;
  m_current_scope.namespace_level--;
}

// The duplicate check looks only at the current level, so an inner block may reuse an outer name.
// A function already declared there also blocks a variable or struct of that name, while functions
// are added without the check.
bool symbol_table::insert_symbol(const std::string& name, const symbol& entry, bool global)
{
  // Overloads are never refused; a constant (id 0) never counts as taking its name.
  if (entry.kind != symbol_kind::function && find_symbol(name, m_current_scope, true).id != 0)
    return false;

  const auto place = [this](const std::string& key, const symbol& value, const scope& where)
  {
    std::vector<scoped_symbol>& list = m_symbols_by_name[key];
    scoped_symbol scoped;
    static_cast<symbol&>(scoped) = value;
    scoped.scope = where;
    // upper_bound places the entry after those of the same namespace depth, which keeps the
    // ordering that the backward walks in lookup and call resolution depend on.
    const auto position =
        std::upper_bound(list.begin(), list.end(), where.namespace_level,
                         [](u32 level, const scoped_symbol& other) { return level < other.scope.namespace_level; });
    list.insert(position, std::move(scoped));
  };

  if (!global)
  {
    place(name, entry, m_current_scope);
    return true;
  }

  // One entry per enclosing namespace, keyed by the name qualified from there: A::B::x, B::x, x.
  const std::string& path = m_current_scope.name;
  // Inside ::A::B:: the cut moves through 2, 5 and 8, storing A::B::x under :: at depth 0, B::x
  // under ::A:: at depth 1, and x under ::A::B:: at depth 2. Level and namespace level are both
  // set to the depth, so leave_scope keeps these entries even when they are inserted from inside a
  // block.
  size_t end = std::min<size_t>(2, path.size());
  for (u32 depth = 0;; depth++)
  {
    place(path.substr(end) + name, entry, scope{path.substr(0, end), depth, depth});
    if (path.size() - end < 2)
      break;
    const size_t next = path.find("::", end);
    if (next == std::string::npos)
      break;
    end = next + 2;
  }
  return true;
}

scoped_symbol symbol_table::find_symbol(const std::string& name) const
{
  return find_symbol(name, m_current_scope, false);
}

// Returns a copy, so the result stays valid when the lists change later. An unknown or invisible
// name gives a default symbol of kind none and id 0.
scoped_symbol symbol_table::find_symbol(const std::string& name, const scope& from, bool exclusive) const
{
  const auto it = m_symbols_by_name.find(name);
  if (it == m_symbols_by_name.end() || it->second.empty())
    return {};

  // Deepest namespace first, the latest insertion first; a variable, constant or struct hides any function.
  const scoped_symbol* remembered = nullptr;
  for (auto entry = it->second.rbegin(); entry != it->second.rend(); ++entry)
  {
    if (!is_visible(entry->scope, from, exclusive))
      continue;
    if (entry->kind == symbol_kind::variable || entry->kind == symbol_kind::constant ||
        entry->kind == symbol_kind::structure)
    {
      return *entry;
    }
    // Keeps the first visible function in walking order, but lets a later one replace it while its
    // id is still 0.
    if (!remembered || remembered->id == 0)
      remembered = &*entry;
  }
  return remembered ? *remembered : scoped_symbol();
}

// On success the result describes the chosen overload. On failure its fields are not a usable
// answer: after a tie they describe the first of the equals, and with no match only the kind has
// been set.
bool symbol_table::resolve_function_call(const std::string& name, const std::vector<expression>& arguments,
                                         const scope& from, symbol& result, bool& ambiguous) const
{
  result.kind = symbol_kind::function;
  const function_info* best = nullptr;
  u32 count = 0;
  u32 best_namespace_level = from.namespace_level;

  if (const auto it = m_symbols_by_name.find(name); it != m_symbols_by_name.end())
  {
    for (auto entry = it->second.rbegin(); entry != it->second.rend(); ++entry)
    {
      if (entry->kind != symbol_kind::function || !entry->function || !is_visible(entry->scope, from, false))
        continue;
      const function_info& candidate = *entry->function;
      // With no arguments there is nothing to rank, so the first visible overload without
      // parameters, from the deepest namespace, is final.
      if (candidate.parameter_list.empty() && arguments.empty())
      {
        result.id = entry->id;
        result.type = candidate.return_type;
        result.function = &candidate;
        ambiguous = false;
        return true;
      }
      if (candidate.parameter_list.size() != arguments.size())
        continue;

      // best is only ever set to a viable candidate, so a 0 here means that both accept the call
      // equally well.
      const int c = compare_functions(arguments, &candidate, best);
      if (c < 0)
      {
        result.id = entry->id;
        result.type = candidate.return_type;
        result.function = &candidate;
        best = &candidate;
        best_namespace_level = entry->scope.namespace_level;
        // A strictly better candidate makes earlier ties irrelevant, so the count restarts at one.
        count = 1;
      }
      else if (c == 0 && entry->scope.namespace_level == best_namespace_level)
      {
        // An equal match from a shallower namespace is not counted: the walk runs from deep to
        // shallow, so the nearer one silently wins. Only equals at the same depth make the call
        // ambiguous.
        count++;
      }
    }
  }

  // Built-in functions are candidates only when no user function accepts the call.
  if (count == 0)
  {
    // A count of zero also means that best is still null, so the built-in rows compete only among
    // themselves.
    for (const intrinsic& row : intrinsic_table())
    {
      if (row.function.name != name || row.function.parameter_list.size() != arguments.size())
        continue;
      const int c = compare_functions(arguments, &row.function, best);
      if (c < 0)
      {
        result.kind = symbol_kind::intrinsic;
        result.id = static_cast<u32>(row.id);
        result.type = row.function.return_type;
        result.function = &row.function;
        best = &row.function;
        count = 1;
      }
      else if (c == 0 && best_namespace_level == 0)
      {
        count++;
      }
    }
  }

  // Zero matches give false with ambiguous unset, and two or more equal ones give false with it
  // set.
  ambiguous = count >= 2;
  return count == 1;
}

} // namespace reshadefx
