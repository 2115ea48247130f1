// Built-in functions of the effect language, written as GLSL built-ins or short expressions.

#include "common/assert.h"

#include "reshadefx/effect_codegen_glsl_private.h"

#include <string>

namespace reshadefx::glsl
{
namespace
{

// "name(a, b, ...)" for the built-ins whose GLSL function has the same name and argument order.
const char* same_named_call(u32 id)
{
  // The shared lookup is asked first, so an id it names does not reach the switch below.
  if (const char* name = same_named_builtin(id))
    return name;
  switch (id)
  {
  case 27:
    return "floor";
  case 127:
    return "barrier";
  case 128:
    return "memoryBarrier";
  case 129:
    return "groupMemoryBarrier";
  case 130:
    return "atomicAdd";
  case 132:
    return "atomicAnd";
  case 134:
    return "atomicOr";
  case 136:
    return "atomicXor";
  // Two ids share one name here and in the maximum pair below, because GLSL picks the signed or
  // unsigned overload from the argument types.
  case 138:
  case 139:
    return "atomicMin";
  case 142:
  case 143:
    return "atomicMax";
  case 146:
    return "atomicExchange";
  default:
    // A null result is no error: it sends emit_call_intrinsic on to image_atomic and then to its
    // own switch.
    return nullptr;
  }
}

// The storage forms of the atomics: (storage, coordinate, operand).
const char* image_atomic(u32 id)
{
  // Ids of memory and storage forms alternate, for example 130 for atomicAdd and 131 for
  // imageAtomicAdd. The compare-and-swap pair, 148 and 149, is in neither lookup and is spelled
  // out in emit_call_intrinsic, where the image form takes a fourth argument.
  switch (id)
  {
  case 131:
    return "imageAtomicAdd";
  case 133:
    return "imageAtomicAnd";
  case 135:
    return "imageAtomicOr";
  case 137:
    return "imageAtomicXor";
  case 140:
  case 141:
    return "imageAtomicMin";
  case 144:
  case 145:
    return "imageAtomicMax";
  case 147:
    return "imageAtomicExchange";
  default:
    return nullptr;
  }
}

} // namespace

// Appends one statement to the current block and returns the id that names its result. The
// declaration prefix goes straight into the block, while the expression is gathered separately in
// a string so that a component suffix can still be added before both are joined.
u32 codegen_glsl::emit_call_intrinsic(const location& loc, u32 intrinsic, const type& result_type,
                                      const std::vector<expression>& arguments)
{
  // The id is used up even for a void intrinsic, which declares no name for it.
  const u32 id = m_next_id++;
  // barrier() and groupMemoryBarrier() exist only in compute shaders; the atomics on memory take groupshared data.
  if (intrinsic == 127 || intrinsic == 129)
    m_function_compute_only = true;
  // An argument that is groupshared data also makes the whole function compute-only, so an atomic
  // on such a variable has the same effect as the two barriers above.
  for (const expression& argument : arguments)
    note_compute_use(argument.value_id);
  std::string& code = block_text(m_current_block);
  write_location(code, loc);
  code += "\t";
  if (result_type.base != type::base_void)
  {
    write_type(code, result_type, true);
    code += " " + id_to_name(id) + " = ";
  }

  // Asking for an argument that was not passed gives a placeholder instead of reading past the
  // vector. Generation carries on with the failure flag set, so the cases below need no checks of
  // their own.
  const auto arg = [&](size_t i) -> std::string
  {
    if (i < arguments.size())
      return id_to_name(arguments[i].value_id);
    DebugAssertMsg(false, "GLSL generator: too few intrinsic arguments");
    m_failed = true;
    return "_";
  };
  const auto all_arguments = [&]()
  {
    // Names are joined in call order, giving "a, b, c" for three arguments and an empty list for
    // none, as in "barrier()".
    std::string list;
    for (size_t i = 0; i < arguments.size(); i++)
      list += (i ? ", " : "") + arg(i);
    return list;
  };
  // 1D, 2D and 3D forms come in that order in each group of ids.
  const auto coordinate_swizzle = [](u32 dimension_index) {
    return dimension_index == 0 ? ".x" : dimension_index == 1 ? ".xy" : ".xyz";
  };

  std::string text;
  if (const char* name = same_named_call(intrinsic))
  {
    text = std::string(name) + "(" + all_arguments() + ")";
  }
  else if (const char* atomic = image_atomic(intrinsic))
  {
    text = std::string(atomic) + "(" + arg(0) + ", " + arg(1) + ", " + arg(2) + ")";
  }
  else
  {
    switch (intrinsic)
    {
    case 2:
    case 4:
      text = arg(0);
      break;
    case 9:
      text = "atan(" + arg(0) + ", " + arg(1) + ")";
      break;
    // The comma operator keeps both assignments in the single statement that this method ends with
    // a semicolon. Arguments 1 and 2 are the destinations, so they must name something assignable.
    case 16:
      text = arg(1) + " = sin(" + arg(0) + "), " + arg(2) + " = cos(" + arg(0) + ")";
      break;
    case 17:
      text = "floatBitsToInt(" + arg(0) + ")";
      break;
    case 18:
      text = "floatBitsToUint(" + arg(0) + ")";
      break;
    case 19:
      text = "intBitsToFloat(" + arg(0) + ")";
      break;
    case 20:
      text = "uintBitsToFloat(" + arg(0) + ")";
      break;
    case 21:
      text = "findLSB(" + arg(0) + ")";
      break;
    case 22:
    case 23:
      text = "findMSB(" + arg(0) + ")";
      break;
    case 24:
      text = "bitCount(" + arg(0) + ")";
      break;
    case 25:
      text = "bitfieldReverse(" + arg(0) + ")";
      break;
    // The scalar bounds serve vectors too, since GLSL clamp has overloads that take float limits.
    case 31:
      text = "clamp(" + arg(0) + ", 0.0, 1.0)";
      break;
    case 32:
      text = "fma(" + arg(0) + ", " + arg(1) + ", " + arg(2) + ")";
      break;
    case 33:
      text = "1.0 / " + arg(0);
      break;
    // GLSL has no base-10 logarithm, so the base is changed: for 1000, about 9.966 / 3.322 gives
    // 3.
    case 39:
      text = "(log2(" + arg(0) + ") / log2(10.0))";
      break;
    case 43:
      text = "inversesqrt(" + arg(0) + ")";
      break;
    case 44:
      text = "mix(" + arg(0) + ", " + arg(1) + ", " + arg(2) + ")";
      break;
    case 47:
      text = "fract(" + arg(0) + ")";
      break;
    case 59:
      text = "dFdx(" + arg(0) + ")";
      break;
    case 60:
      text = "dFdy(" + arg(0) + ")";
      break;
    case 62:
    case 73:
    case 74:
    case 75:
    case 76:
      text = "(" + arg(0) + " * " + arg(1) + ")";
      break;
    case 77:
    case 78:
    case 79:
      // GLSL matrices are the effect's transposed, so the product runs the other way round.
      text = "(" + arg(1) + " * " + arg(0) + ")";
      break;
    // Each dimension takes two neighbouring ids, the plain form and then the one with an offset.
    case 82:
    case 84:
    case 86:
      text = "texture(" + arg(0) + ", " + arg(1) + ")";
      break;
    case 83:
    case 85:
    case 87:
      text = "textureOffset(" + arg(0) + ", " + arg(1) + ", " + arg(2) + ")";
      break;
    case 88:
    case 90:
    case 92:
    {
      // The ids step by two, so 88, 90 and 92 give index 0, 1 and 2, hence ".x", ".xy" and ".xyz".
      // The level of detail travels in the w component of the same coordinate argument.
      const char* swizzle = coordinate_swizzle((intrinsic - 88) / 2);
      text = "textureLod(" + arg(0) + ", " + arg(1) + swizzle + ", " + arg(1) + ".w)";
      break;
    }
    case 89:
    case 91:
    case 93:
    {
      const char* swizzle = coordinate_swizzle((intrinsic - 89) / 2);
      text = "textureLodOffset(" + arg(0) + ", " + arg(1) + swizzle + ", " + arg(1) + ".w, " + arg(2) + ")";
      break;
    }
    // texelFetch requires a mip level, so the form without one reads level 0.
    case 94:
    case 97:
    case 100:
      text = "texelFetch(" + arg(0) + ", " + arg(1) + ", 0)";
      break;
    case 95:
    case 98:
    case 101:
      text = "texelFetch(" + arg(0) + ", " + arg(1) + ", " + arg(2) + ")";
      break;
    case 96:
    case 99:
    case 102:
      text = "imageLoad(" + arg(0) + ", " + arg(1) + ")";
      break;
    // The ids step by three for each gathered component: 103 gives 0, 106 gives 1, 109 gives 2 and
    // 112 gives 3.
    case 103:
    case 106:
    case 109:
    case 112:
      text = "textureGather(" + arg(0) + ", " + arg(1) + ", " + std::to_string((intrinsic - 103) / 3) + ")";
      break;
    case 104:
    case 107:
    case 110:
    case 113:
      text = "textureGatherOffset(" + arg(0) + ", " + arg(1) + ", " + arg(2) + ", " +
             std::to_string((intrinsic - 104) / 3) + ")";
      break;
    // GLSL takes the four offsets as one array, so arguments 2 to 5 are packed into it. Id 111
    // gathers component (111 - 105) / 3 = 2.
    case 105:
    case 108:
    case 111:
    case 114:
      text = "textureGatherOffsets(" + arg(0) + ", " + arg(1) + ", ivec2[]( " + arg(2) + ", " + arg(3) + ", " + arg(4) +
             ", " + arg(5) + "), " + std::to_string((intrinsic - 105) / 3) + ")";
      break;
    case 115:
    case 116:
    case 117:
      text = "imageStore(" + arg(0) + ", " + arg(1) + ", " + arg(2);
      // imageStore expects a four-component value, so a scalar is repeated. The suffix lands on
      // argument 2 because the closing parenthesis has not been written yet; the size check
      // protects the direct index, which does not go through the lambda.
      if (arguments.size() > 2 && arguments[2].type.rows == 1)
        text += ".xxxx";
      text += ")";
      break;
    case 118:
    case 121:
    case 124:
      text = "textureSize(" + arg(0) + ", 0)";
      break;
    case 119:
    case 122:
    case 125:
      text = "textureSize(" + arg(0) + ", " + arg(1) + ")";
      break;
    case 120:
    case 123:
    case 126:
      text = "imageSize(" + arg(0) + ")";
      break;
    case 148:
      text = "atomicCompSwap(" + arg(0) + ", " + arg(1) + ", " + arg(2) + ")";
      break;
    case 149:
      text = "imageAtomicCompSwap(" + arg(0) + ", " + arg(1) + ", " + arg(2) + ", " + arg(3) + ")";
      break;
    // The expression stays empty here, and the failure flag records that the statement is not
    // usable.
    default:
      DebugAssertMsg(false, "GLSL generator: unknown intrinsic");
      m_failed = true;
      break;
    }
  }

  // Sampling and fetching always give four components; a scalar overload takes the first.
  if (intrinsic >= 82 && intrinsic <= 102 && result_type.rows == 1)
    text += ".x";
  // Without a result type nothing precedes the expression, so id 127 becomes just "barrier();" on
  // its line.
  code += text + ";\n";
  return id;
}

} // namespace reshadefx::glsl
