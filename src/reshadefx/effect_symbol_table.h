#pragma once

#include "reshadefx/effect_module.h"

#include <initializer_list>
#include <span>

namespace reshadefx
{

// The ids 0 to 149 of the built-in functions; code generators receive them as unsigned numbers.
enum class intrinsic_id : u32
{
};

// One overload of a built-in function, as a function record so that resolution treats it like a user function.
struct intrinsic
{
  intrinsic(const char* name, intrinsic_id id, const reshadefx::type& return_type,
            std::initializer_list<reshadefx::type> parameter_types);

  intrinsic_id id;
  function_info function;
};

// Every overload, in table order; built once with the program's static data and only read afterwards.
std::span<const intrinsic> intrinsic_table();

} // namespace reshadefx
