/*
 * Pins down how reshadefx types convert, how the intrinsic table is laid out, and how the symbol
 * table finds names and picks overloads. Types come from make_type; find_row then looks for an
 * exact signature, while resolve_function_call also accepts arguments that need converting.
 * Expected results are mostly intrinsic ids and row numbers, so a row inserted into or moved
 * within the table shifts ID_RANGES, the ids in the case lists and the rows indexed directly. Each
 * symbol table test builds its own table, so the tests can run in any order, but inside a test the
 * inserts and the scope entries and exits build on one another.
 */
#include "reshadefx/effect_symbol_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using reshadefx::intrinsic;
using reshadefx::intrinsic_table;
using reshadefx::type;

namespace
{

// Builds a type with no qualifiers; the defaults give a plain scalar. make_type(type::base_float,
// 2, 3) is a float2x3, and an array length of 0 means no array. The values are positional, so they
// have to follow the member order of reshadefx::type.
type make_type(u8 base, u32 rows = 1, u32 cols = 1, s32 array_length = 0, u32 struct_definition = 0)
{
  return {base, rows, cols, 0, array_length, struct_definition};
}

// One expected block of consecutive table rows that share an intrinsic id. A name with several ids
// has one entry for each id: "abs" appears as id 0 for rows 0 to 3 and as id 1 for rows 4 to 7.
struct id_range
{
  u32 id;
  const char* name;
  // Both ends are inclusive, so a block of one row has equal values, as id 2 has with 8 and 8.
  size_t first_row, last_row;
};

// Each id's name and rows.
constexpr id_range ID_RANGES[] = {{0, "abs", 0, 3},
                                  {1, "abs", 4, 7},
                                  {2, "all", 8, 8},
                                  {3, "all", 9, 11},
                                  {4, "any", 12, 12},
                                  {5, "any", 13, 15},
                                  {6, "asin", 16, 19},
                                  {7, "acos", 20, 23},
                                  {8, "atan", 24, 27},
                                  {9, "atan2", 28, 31},
                                  {10, "sin", 32, 35},
                                  {11, "sinh", 36, 39},
                                  {12, "cos", 40, 43},
                                  {13, "cosh", 44, 47},
                                  {14, "tan", 48, 51},
                                  {15, "tanh", 52, 55},
                                  {16, "sincos", 56, 59},
                                  {17, "asint", 60, 63},
                                  {18, "asuint", 64, 67},
                                  {19, "asfloat", 68, 71},
                                  {20, "asfloat", 72, 75},
                                  {21, "firstbitlow", 76, 79},
                                  {22, "firstbithigh", 80, 83},
                                  {23, "firstbithigh", 84, 87},
                                  {24, "countbits", 88, 91},
                                  {25, "reversebits", 92, 95},
                                  {26, "ceil", 96, 99},
                                  {27, "floor", 100, 103},
                                  {28, "clamp", 104, 107},
                                  {29, "clamp", 108, 111},
                                  {30, "clamp", 112, 115},
                                  {31, "saturate", 116, 119},
                                  {32, "mad", 120, 123},
                                  {33, "rcp", 124, 127},
                                  {34, "pow", 128, 131},
                                  {35, "exp", 132, 135},
                                  {36, "exp2", 136, 139},
                                  {37, "log", 140, 143},
                                  {38, "log2", 144, 147},
                                  {39, "log10", 148, 151},
                                  {40, "sign", 152, 155},
                                  {41, "sign", 156, 159},
                                  {42, "sqrt", 160, 163},
                                  {43, "rsqrt", 164, 167},
                                  {44, "lerp", 168, 171},
                                  {45, "step", 172, 175},
                                  {46, "smoothstep", 176, 179},
                                  {47, "frac", 180, 183},
                                  {48, "ldexp", 184, 187},
                                  {49, "modf", 188, 191},
                                  {50, "frexp", 192, 195},
                                  {51, "trunc", 196, 199},
                                  {52, "round", 200, 203},
                                  {53, "min", 204, 207},
                                  {54, "min", 208, 211},
                                  {55, "max", 212, 215},
                                  {56, "max", 216, 219},
                                  {57, "degrees", 220, 223},
                                  {58, "radians", 224, 227},
                                  {59, "ddx", 228, 231},
                                  {60, "ddy", 232, 235},
                                  {61, "fwidth", 236, 239},
                                  {62, "dot", 240, 240},
                                  {63, "dot", 241, 243},
                                  {64, "cross", 244, 244},
                                  {65, "length", 245, 248},
                                  {66, "distance", 249, 252},
                                  {67, "normalize", 253, 255},
                                  {68, "transpose", 256, 264},
                                  {69, "determinant", 265, 267},
                                  {70, "reflect", 268, 270},
                                  {71, "refract", 271, 273},
                                  {72, "faceforward", 274, 277},
                                  {73, "mul", 278, 283},
                                  {74, "mul", 284, 289},
                                  {75, "mul", 290, 307},
                                  {76, "mul", 308, 325},
                                  {77, "mul", 326, 343},
                                  {78, "mul", 344, 361},
                                  {79, "mul", 362, 415},
                                  {80, "isinf", 416, 419},
                                  {81, "isnan", 420, 423},
                                  {82, "tex1D", 424, 427},
                                  {83, "tex1D", 428, 431},
                                  {84, "tex2D", 432, 435},
                                  {85, "tex2D", 436, 439},
                                  {86, "tex3D", 440, 443},
                                  {87, "tex3D", 444, 447},
                                  {88, "tex1Dlod", 448, 451},
                                  {89, "tex1Dlod", 452, 455},
                                  {90, "tex2Dlod", 456, 459},
                                  {91, "tex2Dlod", 460, 463},
                                  {92, "tex3Dlod", 464, 467},
                                  {93, "tex3Dlod", 468, 471},
                                  {94, "tex1Dfetch", 472, 475},
                                  {95, "tex1Dfetch", 476, 479},
                                  {96, "tex1Dfetch", 480, 483},
                                  {97, "tex2Dfetch", 484, 487},
                                  {98, "tex2Dfetch", 488, 491},
                                  {99, "tex2Dfetch", 492, 495},
                                  {100, "tex3Dfetch", 496, 499},
                                  {101, "tex3Dfetch", 500, 503},
                                  {102, "tex3Dfetch", 504, 507},
                                  {103, "tex2DgatherR", 508, 508},
                                  {104, "tex2DgatherR", 509, 509},
                                  {105, "tex2DgatherR", 510, 510},
                                  {106, "tex2DgatherG", 511, 511},
                                  {107, "tex2DgatherG", 512, 512},
                                  {108, "tex2DgatherG", 513, 513},
                                  {109, "tex2DgatherB", 514, 514},
                                  {110, "tex2DgatherB", 515, 515},
                                  {111, "tex2DgatherB", 516, 516},
                                  {112, "tex2DgatherA", 517, 517},
                                  {113, "tex2DgatherA", 518, 518},
                                  {114, "tex2DgatherA", 519, 519},
                                  {115, "tex1Dstore", 520, 523},
                                  {116, "tex2Dstore", 524, 527},
                                  {117, "tex3Dstore", 528, 531},
                                  {118, "tex1Dsize", 532, 535},
                                  {119, "tex1Dsize", 536, 539},
                                  {120, "tex1Dsize", 540, 543},
                                  {121, "tex2Dsize", 544, 547},
                                  {122, "tex2Dsize", 548, 551},
                                  {123, "tex2Dsize", 552, 555},
                                  {124, "tex3Dsize", 556, 559},
                                  {125, "tex3Dsize", 560, 563},
                                  {126, "tex3Dsize", 564, 567},
                                  {127, "barrier", 568, 568},
                                  {128, "memoryBarrier", 569, 569},
                                  {129, "groupMemoryBarrier", 570, 570},
                                  {130, "atomicAdd", 571, 572},
                                  {131, "atomicAdd", 573, 578},
                                  {132, "atomicAnd", 579, 580},
                                  {133, "atomicAnd", 581, 586},
                                  {134, "atomicOr", 587, 588},
                                  {135, "atomicOr", 589, 594},
                                  {136, "atomicXor", 595, 596},
                                  {137, "atomicXor", 597, 602},
                                  {138, "atomicMin", 603, 603},
                                  {139, "atomicMin", 604, 604},
                                  {140, "atomicMin", 605, 607},
                                  {141, "atomicMin", 608, 610},
                                  {142, "atomicMax", 611, 611},
                                  {143, "atomicMax", 612, 612},
                                  {144, "atomicMax", 613, 615},
                                  {145, "atomicMax", 616, 618},
                                  {146, "atomicExchange", 619, 620},
                                  {147, "atomicExchange", 621, 626},
                                  {148, "atomicCompareExchange", 627, 628},
                                  {149, "atomicCompareExchange", 629, 634}};

// The first row of the name that takes all the given parameter types exactly.
const intrinsic* find_row(const std::string& name, std::initializer_list<type> parameters)
{
  // A linear search in table order, which is what makes the result the first match. The returned
  // pointer refers to an element of the table itself, so it relies on that storage outliving this
  // call.
  for (const intrinsic& row : intrinsic_table())
  {
    // The count has to be compared before the types, because the loop below indexes parameter_list
    // once for every requested type without checking a bound.
    if (row.function.name != name || row.function.parameter_list.size() != parameters.size())
      continue;
    size_t i = 0;
    // Starts true so that an empty list matches a row without parameters, as the "barrier" case
    // needs. After the first mismatch the && stops evaluating its right side, so i no longer
    // advances; that is harmless because the result can no longer become true.
    bool same = true;
    for (const type& p : parameters)
      same = same && (row.function.parameter_list[i++].type == p);
    if (same)
      return &row;
  }
  return nullptr;
}

} // namespace

// Checks the score for converting one type to another, where a higher score is a better match and
// 0 means no conversion. The expected scores grow with the number of components: float to float is
// 24, float3 to float3 is 3 * 24 = 72 and float2x3 to float2x3 is 6 * 24 = 144.
TEST(EffectTypeRank, ConversionRanks)
{
  const type FLOAT = make_type(type::base_float);
  // Direction matters: float to int scores 12 but bool to float 16, and int to uint scores 8 but
  // uint to int 4. Spreading a scalar over a float3 gives 12, half of the exact 24, and cutting a
  // float4 down gives 6, a quarter. Arrays are stricter: float[3] does not spread to float3[3],
  // though float4[3] may still be cut to float3[3]. A target length of -1 accepts the length 3,
  // while a length of 4 does not. Structs need the same definition, and samplers the same
  // component count.
  const struct
  {
    type from, to;
    u32 rank;
  } cases[] = {
      {FLOAT, FLOAT, 24},
      {make_type(type::base_float, 3), make_type(type::base_float, 3), 72},
      {make_type(type::base_float, 2, 3), make_type(type::base_float, 2, 3), 144},
      {make_type(type::base_int, 3), make_type(type::base_float, 3), 48},
      {make_type(type::base_bool), FLOAT, 16},
      {FLOAT, make_type(type::base_int), 12},
      {make_type(type::base_int), make_type(type::base_uint), 8},
      {make_type(type::base_uint), make_type(type::base_int), 4},
      {FLOAT, make_type(type::base_float, 3), 12},
      {make_type(type::base_float, 4), FLOAT, 6},
      {make_type(type::base_float, 4), make_type(type::base_float, 3), 6},
      {make_type(type::base_float, 2), make_type(type::base_float, 4), 0},
      {FLOAT, make_type(type::base_float, 2, 2), 0},
      {make_type(type::base_float, 3, 3), make_type(type::base_float, 2, 2), 0},
      {make_type(type::base_struct, 0, 0, 0, 5), make_type(type::base_struct, 0, 0, 0, 5), 32},
      {make_type(type::base_struct, 0, 0, 0, 5), make_type(type::base_struct, 0, 0, 0, 6), 0},
      {make_type(type::base_sampler2d_float, 4), make_type(type::base_sampler2d_float, 4), 32},
      {make_type(type::base_sampler2d_float, 4), make_type(type::base_sampler2d_float, 1), 0},
      {make_type(type::base_float, 4, 1, 3), make_type(type::base_float, 3, 1, 3), 6},
      {make_type(type::base_float, 1, 1, 3), make_type(type::base_float, 3, 1, 3), 0},
      {make_type(type::base_float, 1, 1, 3), make_type(type::base_float, 1, 1, -1), 24},
      {make_type(type::base_float, 1, 1, 3), make_type(type::base_float, 1, 1, 4), 0},
      {make_type(type::base_float, 1, 1, 3), FLOAT, 0},
      {make_type(type::base_min16uint), make_type(type::base_min16int), 4},
  };
  // A mismatch does not end the loop, and the printed pair of types tells which case failed.
  for (const auto& c : cases)
    EXPECT_EQ(type::rank(c.from, c.to), c.rank) << c.from.description() << " -> " << c.to.description();
}

// Compares the whole table with ID_RANGES. The ranges start at row 0, end at row 634 and are
// checked to be contiguous, so together with the size check of 635 every row is compared exactly
// once.
TEST(EffectIntrinsics, RowsIdsAndNames)
{
  const auto rows = intrinsic_table();
  // Fatal checks, since the loops below index by these sizes. Adding an intrinsic means changing
  // both counts, the ranges after it and possibly the number of distinct names.
  ASSERT_EQ(rows.size(), 635u);
  ASSERT_EQ(std::size(ID_RANGES), 150u);

  // A set, so that overload groups sharing a name count once: the 150 ids come down to 95 names.
  std::set<std::string> names;
  for (const id_range& range : ID_RANGES)
  {
    names.insert(range.name);
    for (size_t row = range.first_row; row <= range.last_row; row++)
    {
      // Stops the test before rows is read out of bounds if a range is mistyped.
      ASSERT_LT(row, rows.size());
      EXPECT_EQ(static_cast<u32>(rows[row].id), range.id) << row;
      EXPECT_EQ(rows[row].function.name, range.name) << row;
    }
    // The groups follow one another without gaps.
    if (range.id + 1 < std::size(ID_RANGES))
    {
      // The id doubles as an index here, which holds only while ID_RANGES is sorted by id and
      // starts at 0. For id 0 the check reads entry 1 and expects 4 == 3 + 1. The last id, 149,
      // has no successor and is skipped by the condition above.
      EXPECT_EQ(ID_RANGES[range.id + 1].first_row, range.last_row + 1) << range.id;
    }
  }
  EXPECT_EQ(names.size(), 95u);

  // Parameters carry no name, semantic or position of their own.
  for (const intrinsic& row : rows)
  {
    for (const auto& parameter : row.function.parameter_list)
    {
      EXPECT_TRUE(parameter.name.empty());
      // The expected line is 1 and not 0, even though these parameters come from no source text.
      EXPECT_EQ(parameter.location.line, 1u);
      EXPECT_EQ(parameter.definition, 0u);
      EXPECT_EQ(parameter.type.array_length, 0);
    }
  }
}

// Looks up signatures exactly and checks both the id and the result type. The result often differs
// in shape from the arguments: a float2x3 times a float3x4 gives a float2x4, and transposing a
// float2x3 gives a float3x2.
TEST(EffectIntrinsics, Signatures)
{
  const type FLOAT = make_type(type::base_float);
  const type INT = make_type(type::base_int);
  const type UINT = make_type(type::base_uint);
  const type FLOAT3 = make_type(type::base_float, 3);
  const type FLOAT4 = make_type(type::base_float, 4);
  const type FLOAT4X4 = make_type(type::base_float, 4, 4);
  const struct
  {
    const char* name;
    // An initializer_list does not own its elements. They stay alive here because the cases are
    // aggregate-initialised, which extends the lifetime of each list's backing array to that of
    // the cases array. Giving this struct a constructor that takes the list would lose that and
    // leave the lists dangling.
    std::initializer_list<type> parameters;
    u32 id;
    const char* result;
  } cases[] = {
      {"abs", {INT}, 0, "int"},
      {"abs", {FLOAT}, 1, "float"},
      {"lerp", {FLOAT3, FLOAT3, FLOAT3}, 44, "float3"},
      {"mul", {FLOAT4, FLOAT4X4}, 77, "float4"},
      {"mul", {FLOAT4X4, FLOAT4}, 78, "float4"},
      {"mul", {FLOAT4X4, FLOAT4X4}, 79, "float4x4"},
      {"mul", {make_type(type::base_float, 2, 3), make_type(type::base_float, 3, 4)}, 79, "float2x4"},
      {"mul", {INT, make_type(type::base_int, 3)}, 73, "int3"},
      {"transpose", {make_type(type::base_float, 2, 3)}, 68, "float3x2"},
      {"dot", {FLOAT3, FLOAT3}, 63, "float"},
      {"cross", {FLOAT3, FLOAT3}, 64, "float3"},
      {"tex2D", {make_type(type::base_sampler2d_float, 4), make_type(type::base_float, 2)}, 84, "float4"},
      {"tex2D", {make_type(type::base_sampler2d_uint, 1), make_type(type::base_float, 2)}, 84, "uint"},
      {"tex3Dlod", {make_type(type::base_sampler3d_int, 1), FLOAT4, make_type(type::base_int, 3)}, 93, "int"},
      {"tex2Dfetch", {make_type(type::base_storage2d_float, 4), make_type(type::base_int, 2)}, 99, "float4"},
      {"tex2Dsize", {make_type(type::base_sampler2d_float, 1), INT}, 122, "int2"},
      {"tex3Dstore", {make_type(type::base_storage3d_uint, 1), make_type(type::base_int, 3), UINT}, 117, "void"},
      {"barrier", {}, 127, "void"},
      {"atomicAdd", {make_type(type::base_storage2d_uint, 1), make_type(type::base_int, 2), UINT}, 131, "uint"},
      {"atomicMin", {UINT, UINT}, 139, "uint"},
      {"atomicCompareExchange", {make_type(type::base_storage1d_int, 1), INT, INT, INT}, 149, "int"},
      {"normalize", {make_type(type::base_float, 2)}, 67, "float2"},
  };
  for (const auto& c : cases)
  {
    const intrinsic* row = find_row(c.name, c.parameters);
    // Fatal because row is dereferenced right after; the remaining cases are then not run.
    ASSERT_NE(row, nullptr) << c.name << " " << c.id;
    EXPECT_EQ(static_cast<u32>(row->id), c.id) << c.name;
    EXPECT_EQ(row->function.return_type.description(), c.result) << c.name << " " << c.id;
  }

  // These lookups must find nothing, since find_row never converts: normalize has no scalar row,
  // cross takes no float4, and tex2D has no row for a two-component float sampler.
  // OverloadResolution makes the same scalar normalize call and there gets candidates by
  // conversion.
  EXPECT_EQ(find_row("normalize", {FLOAT}), nullptr);
  EXPECT_EQ(find_row("cross", {FLOAT4, FLOAT4}), nullptr);
  EXPECT_EQ(find_row("tex2D", {make_type(type::base_sampler2d_float, 2), make_type(type::base_float, 2)}), nullptr);

  // Qualifiers of out, inout and groupshared parameters.
  const intrinsic& sincos = intrinsic_table()[56];
  EXPECT_EQ(sincos.function.parameter_list[1].type.qualifiers, static_cast<u32>(type::qualifier_out));
  const intrinsic& shared_add = intrinsic_table()[571];
  // The whole qualifier value is compared, so an additional flag fails as well as a missing one.
  // The groupshared form of atomicAdd carries two flags on its target, while the storage form
  // below carries inout alone.
  EXPECT_EQ(shared_add.function.parameter_list[0].type.qualifiers,
            static_cast<u32>(type::qualifier_groupshared | type::qualifier_inout));
  const intrinsic& storage_add = intrinsic_table()[573];
  EXPECT_EQ(storage_add.function.parameter_list[0].type.qualifiers, static_cast<u32>(type::qualifier_inout));
  EXPECT_EQ(storage_add.function.parameter_list[0].type.description(), "storage1D<int1>");
}

namespace
{

// The type is the same for all variables made here, so the id is what tells a test which insert a
// lookup has found.
reshadefx::symbol variable_symbol(u32 id)
{
  reshadefx::symbol s;
  s.kind = reshadefx::symbol_kind::variable;
  s.id = id;
  s.type = make_type(type::base_float);
  return s;
}

// Keeps only the pointer, so the function_info has to outlive any resolution that may reach this
// symbol. A null pointer is allowed and stands for a function without a record.
reshadefx::symbol function_symbol(u32 id, const reshadefx::function_info* function)
{
  reshadefx::symbol s;
  s.kind = reshadefx::symbol_kind::function;
  s.id = id;
  s.type = make_type(type::base_function, 0, 0);
  s.function = function;
  return s;
}

// Fills in just the name, the result and the parameter types; everything else keeps its default
// value.
reshadefx::function_info user_function(const char* name, std::initializer_list<type> parameters, const type& result)
{
  reshadefx::function_info f;
  f.name = name;
  f.return_type = result;
  for (const type& p : parameters)
  {
    reshadefx::struct_member_info info;
    info.type = p;
    f.parameter_list.push_back(info);
  }
  return f;
}

// Turns types into call arguments in the same order. The expressions are rvalues that differ only
// in their type, which is what the overload tests vary.
std::vector<reshadefx::expression> arguments_of(std::initializer_list<type> types)
{
  std::vector<reshadefx::expression> arguments;
  for (const type& t : types)
  {
    reshadefx::expression e;
    e.reset_to_rvalue({}, 1, t);
    arguments.push_back(e);
  }
  return arguments;
}

const reshadefx::scope ZERO_SCOPE = {"", 0, 0};

} // namespace

// Follows one symbol as namespaces are left. A single insert under ::A::B:: has to make it
// reachable as x there, as B::x in ::A:: and as A::B::x at the root. Each lookup reports the scope
// of the entry it used, not the scope where the symbol was declared.
TEST(EffectSymbolTable, NamespacesAndQualifiedNames)
{
  reshadefx::symbol_table table;
  table.enter_namespace("A");
  table.enter_namespace("B");
  EXPECT_EQ(table.current_scope().name, "::A::B::");
  // The last argument asks for the entries in the enclosing namespaces. It is passed for
  // namespace-level symbols in these tests and left out for the block-local ones in
  // BlocksAndRedefinitions.
  ASSERT_TRUE(table.insert_symbol("x", variable_symbol(7), true));
  // Inside B the plain name; from outside the names qualified from each enclosing namespace.
  EXPECT_EQ(table.find_symbol("x").id, 7u);
  EXPECT_EQ(table.find_symbol("x").scope.name, "::A::B::");
  table.leave_namespace();
  EXPECT_EQ(table.current_scope().name, "::A::");
  EXPECT_EQ(table.find_symbol("B::x").id, 7u);
  EXPECT_EQ(table.find_symbol("B::x").scope.level, 1u);
  // From ::A:: the unqualified name must not reach into B, although B::x was found from the same
  // place.
  EXPECT_EQ(table.find_symbol("x").kind, reshadefx::symbol_kind::none);
  table.leave_namespace();
  EXPECT_EQ(table.current_scope().name, "::");
  const reshadefx::scoped_symbol outer = table.find_symbol("A::B::x");
  EXPECT_EQ(outer.id, 7u);
  EXPECT_EQ(outer.scope.name, "::");
  EXPECT_EQ(outer.scope.namespace_level, 0u);
  EXPECT_EQ(table.find_symbol("never").kind, reshadefx::symbol_kind::none);
  // An id of 0 does not by itself mean that nothing was found: constants and the first abs
  // intrinsic have it too. Callers have to look at the kind.
  EXPECT_EQ(table.find_symbol("never").id, 0u);

  // A sibling namespace does not see A's x; a namespace nested one deeper sees the entry made for A.
  reshadefx::symbol_table siblings;
  siblings.enter_namespace("A");
  siblings.insert_symbol("y", variable_symbol(3), true);
  siblings.leave_namespace();
  EXPECT_EQ(siblings.find_symbol("A::y").id, 3u);
  siblings.enter_namespace("B");
  EXPECT_EQ(siblings.find_symbol("y").kind, reshadefx::symbol_kind::none);
  siblings.enter_namespace("C");
  EXPECT_EQ(siblings.find_symbol("y").id, 3u);
}

// Checks shadowing, duplicates and hiding in one table. The steps depend on each other: the global
// v with id 1 from the start is still needed at the end, where a function of the same name is
// added.
TEST(EffectSymbolTable, BlocksAndRedefinitions)
{
  reshadefx::symbol_table table;
  ASSERT_TRUE(table.insert_symbol("v", variable_symbol(1), true));
  table.enter_scope();
  // Accepted because the existing v belongs to the outer level. The next insert of v, at this same
  // level, is a duplicate and returns false.
  ASSERT_TRUE(table.insert_symbol("v", variable_symbol(2)));
  EXPECT_EQ(table.find_symbol("v").id, 2u);
  EXPECT_FALSE(table.insert_symbol("v", variable_symbol(3)));
  table.leave_scope();
  // Leaving a block removes its entries only.
  EXPECT_EQ(table.find_symbol("v").id, 1u);

  // Constants have id 0, so a second one of the same name is accepted and found from then on.
  reshadefx::symbol c1;
  c1.kind = reshadefx::symbol_kind::constant;
  c1.constant.scalars[0] = 1;
  // Copied before the value changes, so c1 keeps 1 and c2 gets 2; the lookup below can then tell
  // which of the two it found.
  reshadefx::symbol c2 = c1;
  c2.constant.scalars[0] = 2;
  EXPECT_TRUE(table.insert_symbol("k", c1, true));
  EXPECT_TRUE(table.insert_symbol("k", c2, true));
  EXPECT_EQ(table.find_symbol("k").constant.scalars[0], 2u);

  // A variable named like a visible function at its level is refused; a function named like a variable is not,
  // and the variable hides it.
  const reshadefx::function_info f = user_function("f", {}, make_type(type::base_void, 0, 0));
  EXPECT_TRUE(table.insert_symbol("f", function_symbol(5, &f), true));
  EXPECT_FALSE(table.insert_symbol("f", variable_symbol(6), true));
  EXPECT_TRUE(table.insert_symbol("v", function_symbol(8, &f), true));
  EXPECT_EQ(table.find_symbol("v").kind, reshadefx::symbol_kind::variable);
}

// Resolves calls against intrinsics only, as nothing is inserted into this table. The cases
// separate three outcomes: one best match, a tie that fails with ambiguous set, and no candidate
// at all, which fails with ambiguous false.
TEST(EffectSymbolTable, OverloadResolution)
{
  const type FLOAT = make_type(type::base_float);
  const type FLOAT3 = make_type(type::base_float, 3);
  const type FLOAT4 = make_type(type::base_float, 4);
  const type FLOAT4X4 = make_type(type::base_float, 4, 4);
  const type UINT = make_type(type::base_uint);
  const type BOOL = make_type(type::base_bool);
  reshadefx::symbol_table table;
  const reshadefx::scope global = table.current_scope();
  // A made-up scope one level down; the table never enters it. The calls that tie from ZERO_SCOPE
  // succeed from here: normalize of a float gives float2, and abs of a bool gives id 0 with an int
  // result.
  const reshadefx::scope deeper = {"::N::", 1, 1};

  const struct
  {
    const char* name;
    std::initializer_list<type> arguments;
    // The scope the call is made from, passed explicitly and independent of the table's current
    // scope.
    reshadefx::scope from;
    bool success, ambiguous;
    u32 id;
    // Not compared for failing cases, which leave it empty. For lerp(float3, float3, float) the
    // float3 form is expected: the two exact float3 matches rank 72 each, and the last float is
    // spread at rank 12. For max the result is float although both arguments are uint, so a match
    // may convert its arguments.
    const char* result;
  } cases[] = {
      {"abs", {make_type(type::base_int)}, ZERO_SCOPE, true, false, 0, "int"},
      {"lerp", {FLOAT3, FLOAT3, FLOAT}, ZERO_SCOPE, true, false, 44, "float3"},
      {"mul", {FLOAT4X4, FLOAT4}, ZERO_SCOPE, true, false, 78, "float4"},
      {"mul", {FLOAT4, FLOAT4X4}, ZERO_SCOPE, true, false, 77, "float4"},
      {"mul", {FLOAT4X4, FLOAT4X4}, ZERO_SCOPE, true, false, 79, "float4x4"},
      {"tex2D",
       {make_type(type::base_sampler2d_uint), make_type(type::base_float, 2)},
       ZERO_SCOPE,
       true,
       false,
       84,
       "uint"},
      {"max", {UINT, UINT}, ZERO_SCOPE, true, false, 56, "float"},
      {"normalize", {FLOAT}, ZERO_SCOPE, false, true, 0, ""},
      {"normalize", {FLOAT}, deeper, true, false, 67, "float2"},
      {"abs", {BOOL}, ZERO_SCOPE, false, true, 0, ""},
      {"abs", {BOOL}, deeper, true, false, 0, "int"},
      // No row widens a vector.
      {"cross", {make_type(type::base_float, 2), make_type(type::base_float, 2)}, ZERO_SCOPE, false, false, 0, ""},
      {"unknown_function", {FLOAT}, global, false, false, 0, ""},
  };
  for (const auto& c : cases)
  {
    // Fresh for each case, so that neither a symbol nor a set flag carries over from the case
    // before.
    reshadefx::symbol result;
    bool ambiguous = false;
    EXPECT_EQ(table.resolve_function_call(c.name, arguments_of(c.arguments), c.from, result, ambiguous), c.success)
        << c.name;
    EXPECT_EQ(ambiguous, c.ambiguous) << c.name;
    if (c.success)
    {
      EXPECT_EQ(result.kind, reshadefx::symbol_kind::intrinsic) << c.name;
      EXPECT_EQ(result.id, c.id) << c.name;
      EXPECT_EQ(result.type.description(), c.result) << c.name;
    }
  }
}

// Checks that user functions take precedence over intrinsics, and that scope depth decides between
// equally good user functions. The two h functions take the same parameters and differ in their
// result, so the id shows which one was picked; the same goes for the two p functions.
TEST(EffectSymbolTable, UserFunctionsBeforeIntrinsics)
{
  const type FLOAT = make_type(type::base_float);
  const type INT = make_type(type::base_int);
  reshadefx::symbol_table table;
  // These records are locals of the test because the inserted symbols point to them; they have to
  // live as long as the table is used.
  const reshadefx::function_info lerp_user = user_function("lerp", {FLOAT, FLOAT, FLOAT}, INT);
  const reshadefx::function_info g_float = user_function("g", {FLOAT}, FLOAT);
  const reshadefx::function_info g_int = user_function("g", {INT}, INT);
  const reshadefx::function_info h_outer = user_function("h", {FLOAT}, FLOAT);
  const reshadefx::function_info h_inner = user_function("h", {FLOAT}, INT);
  const reshadefx::function_info p_first = user_function("p", {}, FLOAT);
  const reshadefx::function_info p_second = user_function("p", {}, INT);
  table.insert_symbol("lerp", function_symbol(10, &lerp_user), true);
  table.insert_symbol("g", function_symbol(11, &g_float), true);
  table.insert_symbol("g", function_symbol(12, &g_int), true);
  table.insert_symbol("h", function_symbol(13, &h_outer), true);
  table.insert_symbol("p", function_symbol(15, &p_first), true);
  table.insert_symbol("p", function_symbol(16, &p_second), true);
  // A placeholder left by a failed declaration has no record: found, never called.
  table.insert_symbol("broken", function_symbol(0xFFFFFFFF, nullptr), true);
  // From here on inserts land in ::N::, one level below the functions above. This gives the inner
  // h its advantage over the outer one.
  table.enter_namespace("N");
  table.insert_symbol("h", function_symbol(14, &h_inner), true);

  // Returns the id of the chosen function, or 0 when the call fails. That works because the
  // functions expected here have ids 10 to 16 and 44; an intrinsic with id 0, such as the int form
  // of abs, would look like a failure.
  const auto resolve = [&table](const char* name, std::initializer_list<type> arguments, const reshadefx::scope& from,
                                bool* ambiguous_out = nullptr)
  {
    reshadefx::symbol result;
    bool ambiguous = false;
    const bool ok = table.resolve_function_call(name, arguments_of(arguments), from, result, ambiguous);
    if (ambiguous_out)
      *ambiguous_out = ambiguous;
    return ok ? result.id : 0u;
  };

  // Taken while N is still entered, so calls made from here can see N's functions as well as the
  // global ones.
  const reshadefx::scope inside = table.current_scope();
  // A user function that accepts the call (here by truncation) hides the intrinsics, even a better one.
  EXPECT_EQ(resolve("lerp", {make_type(type::base_float, 3), make_type(type::base_float, 3), FLOAT}, inside), 10u);
  EXPECT_EQ(resolve("lerp", {FLOAT, FLOAT, FLOAT}, inside), 10u);
  // An all-zero scope sees only intrinsics.
  EXPECT_EQ(resolve("lerp", {FLOAT, FLOAT, FLOAT}, ZERO_SCOPE), 44u);
  // Equally good at one level: ambiguous. At different levels the deeper one wins.
  bool ambiguous = false;
  // A bool converts equally well to the float and the int version of g, so the call fails and
  // yields 0. With an int argument the exact version, id 12, wins.
  EXPECT_EQ(resolve("g", {make_type(type::base_bool)}, inside, &ambiguous), 0u);
  EXPECT_TRUE(ambiguous);
  EXPECT_EQ(resolve("g", {INT}, inside), 12u);
  EXPECT_EQ(resolve("h", {FLOAT}, inside), 14u);
  // From the root scope the h of N is one level too deep to be seen, which leaves the outer one
  // with id 13.
  EXPECT_EQ(resolve("h", {FLOAT}, {"::", 0, 0}), 13u);
  // With no arguments the first visible parameterless function in walking order is taken.
  EXPECT_EQ(resolve("p", {}, inside), 16u);
  // The call has no arguments, so there is no type mismatch to rule the placeholder out; it is the
  // null record that must. The lookup by name below still returns it, with its special id.
  EXPECT_EQ(resolve("broken", {}, inside), 0u);
  EXPECT_EQ(table.find_symbol("broken").id, 0xFFFFFFFFu);
}
