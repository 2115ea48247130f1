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
  switch (id)
  {
  case 0:
  case 1:
    return "abs";
  case 3:
    return "all";
  case 5:
    return "any";
  case 6:
    return "asin";
  case 7:
    return "acos";
  case 8:
    return "atan";
  case 10:
    return "sin";
  case 11:
    return "sinh";
  case 12:
    return "cos";
  case 13:
    return "cosh";
  case 14:
    return "tan";
  case 15:
    return "tanh";
  case 26:
    return "ceil";
  case 27:
    return "floor";
  case 28:
  case 29:
  case 30:
    return "clamp";
  case 34:
    return "pow";
  case 35:
    return "exp";
  case 36:
    return "exp2";
  case 37:
    return "log";
  case 38:
    return "log2";
  case 40:
  case 41:
    return "sign";
  case 42:
    return "sqrt";
  case 45:
    return "step";
  case 46:
    return "smoothstep";
  case 48:
    return "ldexp";
  case 49:
    return "modf";
  case 50:
    return "frexp";
  case 51:
    return "trunc";
  case 52:
    return "round";
  case 53:
  case 54:
    return "min";
  case 55:
  case 56:
    return "max";
  case 57:
    return "degrees";
  case 58:
    return "radians";
  case 61:
    return "fwidth";
  case 63:
    return "dot";
  case 64:
    return "cross";
  case 65:
    return "length";
  case 66:
    return "distance";
  case 67:
    return "normalize";
  case 68:
    return "transpose";
  case 69:
    return "determinant";
  case 70:
    return "reflect";
  case 71:
    return "refract";
  case 72:
    return "faceforward";
  case 80:
    return "isinf";
  case 81:
    return "isnan";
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
  case 138:
  case 139:
    return "atomicMin";
  case 142:
  case 143:
    return "atomicMax";
  case 146:
    return "atomicExchange";
  default:
    return nullptr;
  }
}

// The storage forms of the atomics: (storage, coordinate, operand).
const char* image_atomic(u32 id)
{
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

u32 codegen_glsl::emit_call_intrinsic(const location& loc, u32 intrinsic, const type& result_type,
                                      const std::vector<expression>& arguments)
{
  const u32 id = m_next_id++;
  std::string& code = block_text(m_current_block);
  write_location(code, loc);
  code += "\t";
  if (result_type.base != type::base_void)
  {
    write_type(code, result_type, true);
    code += " " + id_to_name(id) + " = ";
  }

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
    case 31:
      text = "clamp(" + arg(0) + ", 0.0, 1.0)";
      break;
    case 32:
      text = "fma(" + arg(0) + ", " + arg(1) + ", " + arg(2) + ")";
      break;
    case 33:
      text = "1.0 / " + arg(0);
      break;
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
    default:
      DebugAssertMsg(false, "GLSL generator: unknown intrinsic");
      m_failed = true;
      break;
    }
  }

  // Sampling and fetching always give four components; a scalar overload takes the first.
  if (intrinsic >= 82 && intrinsic <= 102 && result_type.rows == 1)
    text += ".x";
  code += text + ";\n";
  return id;
}

} // namespace reshadefx::glsl
