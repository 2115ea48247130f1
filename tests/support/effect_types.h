#pragma once

// The effect types that generator and expression tests build most: make_type and the plain float and int shapes.

#include "reshadefx/effect_expression.h"

namespace reshadefx_test
{

inline reshadefx::type make_type(u8 base, u32 rows = 1, u32 cols = 1, s32 array_length = 0, u32 qualifiers = 0)
{
  return {base, rows, cols, qualifiers, array_length, 0};
}

inline const reshadefx::type FLOAT = make_type(reshadefx::type::base_float);
inline const reshadefx::type FLOAT2 = make_type(reshadefx::type::base_float, 2);
inline const reshadefx::type FLOAT3 = make_type(reshadefx::type::base_float, 3);
inline const reshadefx::type FLOAT4 = make_type(reshadefx::type::base_float, 4);
inline const reshadefx::type INT = make_type(reshadefx::type::base_int);
inline const reshadefx::type INT2 = make_type(reshadefx::type::base_int, 2);
inline const reshadefx::type UINT = make_type(reshadefx::type::base_uint);
inline const reshadefx::type VOID = make_type(reshadefx::type::base_void, 0, 0);

} // namespace reshadefx_test
