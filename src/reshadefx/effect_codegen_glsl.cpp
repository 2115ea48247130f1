#include "common/assert.h"

#include "reshadefx/effect_codegen_glsl_private.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace reshadefx::glsl
{
namespace
{

using namespace std::string_view_literals;

// Stands for the condition that holds in compute sections until write_result knows them.
constexpr std::string_view COMPUTE_SECTIONS_PLACEHOLDER = "/*COMPUTE_SECTIONS*/0";

const std::unordered_set<std::string_view>& reserved_names()
{
  // Built once; a function-local static is initialised safely when two compilations reach it together.
  static const std::unordered_set<std::string_view> s_reserved_names = {"common",
                                                                        "partition",
                                                                        "input",
                                                                        "output",
                                                                        "active",
                                                                        "filter",
                                                                        "superp",
                                                                        "invariant",
                                                                        "attribute",
                                                                        "varying",
                                                                        "buffer",
                                                                        "resource",
                                                                        "coherent",
                                                                        "readonly",
                                                                        "writeonly",
                                                                        "layout",
                                                                        "flat",
                                                                        "smooth",
                                                                        "lowp",
                                                                        "mediump",
                                                                        "highp",
                                                                        "precision",
                                                                        "patch",
                                                                        "subroutine",
                                                                        "atomic_uint",
                                                                        "fixed",
                                                                        "vec2",
                                                                        "vec3",
                                                                        "vec4",
                                                                        "ivec2",
                                                                        "dvec2",
                                                                        "dvec3",
                                                                        "dvec4",
                                                                        "ivec3",
                                                                        "ivec4",
                                                                        "uvec2",
                                                                        "uvec3",
                                                                        "uvec4",
                                                                        "bvec2",
                                                                        "bvec3",
                                                                        "bvec4",
                                                                        "fvec2",
                                                                        "fvec3",
                                                                        "fvec4",
                                                                        "hvec2",
                                                                        "hvec3",
                                                                        "hvec4",
                                                                        "mat2",
                                                                        "mat3",
                                                                        "mat4",
                                                                        "dmat2",
                                                                        "dmat3",
                                                                        "dmat4",
                                                                        "mat2x2",
                                                                        "mat2x3",
                                                                        "mat2x4",
                                                                        "dmat2x2",
                                                                        "dmat2x3",
                                                                        "dmat2x4",
                                                                        "mat3x2",
                                                                        "mat3x3",
                                                                        "mat3x4",
                                                                        "dmat3x2",
                                                                        "dmat3x3",
                                                                        "dmat3x4",
                                                                        "mat4x2",
                                                                        "mat4x3",
                                                                        "mat4x4",
                                                                        "dmat4x2",
                                                                        "dmat4x3",
                                                                        "dmat4x4",
                                                                        "sampler1DShadow",
                                                                        "sampler1DArrayShadow",
                                                                        "isampler1D",
                                                                        "isampler1DArray",
                                                                        "usampler1D",
                                                                        "usampler1DArray",
                                                                        "sampler2DShadow",
                                                                        "sampler2DArrayShadow",
                                                                        "isampler2D",
                                                                        "isampler2DArray",
                                                                        "usampler2D",
                                                                        "usampler2DArray",
                                                                        "sampler2DRect",
                                                                        "sampler2DRectShadow",
                                                                        "isampler2DRect",
                                                                        "usampler2DRect",
                                                                        "isampler2DMS",
                                                                        "usampler2DMS",
                                                                        "isampler2DMSArray",
                                                                        "usampler2DMSArray",
                                                                        "isampler3D",
                                                                        "usampler3D",
                                                                        "sampler3DRect",
                                                                        "samplerCubeShadow",
                                                                        "samplerCubeArrayShadow",
                                                                        "isamplerCube",
                                                                        "isamplerCubeArray",
                                                                        "usamplerCube",
                                                                        "usamplerCubeArray",
                                                                        "samplerBuffer",
                                                                        "isamplerBuffer",
                                                                        "usamplerBuffer",
                                                                        "image1D",
                                                                        "iimage1D",
                                                                        "uimage1D",
                                                                        "image1DArray",
                                                                        "iimage1DArray",
                                                                        "uimage1DArray",
                                                                        "image2D",
                                                                        "iimage2D",
                                                                        "uimage2D",
                                                                        "image2DArray",
                                                                        "iimage2DArray",
                                                                        "uimage2DArray",
                                                                        "image2DRect",
                                                                        "iimage2DRect",
                                                                        "uimage2DRect",
                                                                        "image2DMS",
                                                                        "iimage2DMS",
                                                                        "uimage2DMS",
                                                                        "image2DMSArray",
                                                                        "iimage2DMSArray",
                                                                        "uimage2DMSArray",
                                                                        "image3D",
                                                                        "iimage3D",
                                                                        "uimage3D",
                                                                        "imageCube",
                                                                        "iimageCube",
                                                                        "uimageCube",
                                                                        "imageCubeArray",
                                                                        "iimageCubeArray",
                                                                        "uimageCubeArray",
                                                                        "imageBuffer",
                                                                        "iimageBuffer",
                                                                        "uimageBuffer",
                                                                        "abs",
                                                                        "sign",
                                                                        "all",
                                                                        "any",
                                                                        "sin",
                                                                        "sinh",
                                                                        "cos",
                                                                        "cosh",
                                                                        "tan",
                                                                        "tanh",
                                                                        "asin",
                                                                        "acos",
                                                                        "atan",
                                                                        "exp",
                                                                        "exp2",
                                                                        "log",
                                                                        "log2",
                                                                        "sqrt",
                                                                        "inversesqrt",
                                                                        "ceil",
                                                                        "floor",
                                                                        "fract",
                                                                        "trunc",
                                                                        "round",
                                                                        "radians",
                                                                        "degrees",
                                                                        "length",
                                                                        "normalize",
                                                                        "transpose",
                                                                        "determinant",
                                                                        "intBitsToFloat",
                                                                        "uintBitsToFloat",
                                                                        "floatBitsToInt",
                                                                        "floatBitsToUint",
                                                                        "matrixCompMult",
                                                                        "not",
                                                                        "lessThan",
                                                                        "greaterThan",
                                                                        "lessThanEqual",
                                                                        "greaterThanEqual",
                                                                        "equal",
                                                                        "notEqual",
                                                                        "dot",
                                                                        "cross",
                                                                        "distance",
                                                                        "pow",
                                                                        "modf",
                                                                        "frexp",
                                                                        "ldexp",
                                                                        "min",
                                                                        "max",
                                                                        "step",
                                                                        "reflect",
                                                                        "texture",
                                                                        "textureOffset",
                                                                        "fma",
                                                                        "mix",
                                                                        "clamp",
                                                                        "smoothstep",
                                                                        "refract",
                                                                        "faceforward",
                                                                        "textureLod",
                                                                        "textureLodOffset",
                                                                        "texelFetch",
                                                                        "main"};
  return s_reserved_names;
}

void append_float(std::string& text, float value, bool gles)
{
  if (std::isnan(value))
  {
    text += "0.0/0.0/*nan*/";
    return;
  }
  if (std::isinf(value))
  {
    text += value > 0 ? "1.0/0.0/*inf*/" : "-1.0/0.0/*-inf*/";
    return;
  }
  // Six significant digits in the shorter of fixed and exponent form; the host's shader text depends on it.
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%g", static_cast<double>(value));
  text += buffer;
  // GLSL ES converts no int to float, so a whole number needs its point there ("2.0", not "2").
  if (gles && !std::strpbrk(buffer, ".e"))
    text += ".0";
}

const char* storage_format_qualifier(texture_format format)
{
  switch (static_cast<u32>(format))
  {
  case 1:
    return "r8";
  case 2:
    return "r16";
  case 3:
    return "r16f";
  case 4:
    return "r32i";
  case 5:
    return "r32ui";
  case 6:
    return "r32f";
  case 7:
    return "rg8";
  case 8:
    return "rg16";
  case 9:
    return "rg16f";
  case 10:
    return "rg32f";
  case 11:
    return "rgba8";
  case 12:
    return "rgba16";
  case 13:
    return "rgba16f";
  case 14:
    return "rgba32f";
  case 15:
    return "rgb10_a2";
  default:
    return nullptr;
  }
}

} // namespace

void codegen_glsl::record_name(u32 id, std::string name)
{
  auto it = m_id_names.find(id);
  if (it != m_id_names.end())
  {
    auto use = m_name_uses.find(it->second);
    if (use != m_name_uses.end() && --use->second == 0)
      m_name_uses.erase(use);
    it->second = std::move(name);
    m_name_uses[it->second]++;
  }
  else
  {
    m_name_uses[name]++;
    m_id_names.emplace(id, std::move(name));
  }
}

bool codegen_glsl::name_taken(const std::string& name) const
{
  return m_name_uses.contains(name);
}

std::string codegen_glsl::unclashed_name(u32 id, const std::string& name) const
{
  std::string escaped = escape_name(name);
  if (name_taken(escaped))
    escaped += "_" + std::to_string(id);
  return escaped;
}

template<codegen_glsl::naming Mode>
void codegen_glsl::define_name(u32 id, std::string name)
{
  if constexpr (Mode == naming::plain)
  {
    if (!name.empty() && name[0] == '_')
      return;
  }
  record_name(id, escape_name(std::move(name)));
}

// The function bodies name their values in the expression mode from a file of their own.
template void codegen_glsl::define_name<codegen_glsl::naming::expression>(u32 id, std::string name);

std::string codegen_glsl::id_to_name(u32 id) const
{
  if (auto remap = m_sampler_remap.find(id); remap != m_sampler_remap.end())
    id = remap->second;
  if (auto it = m_id_names.find(id); it != m_id_names.end())
    return it->second;
  return "_" + std::to_string(id);
}

std::string codegen_glsl::escape_name(std::string name)
{
  if (name.starts_with("gl_") || reserved_names().contains(name))
    name.insert(name.begin(), '_');
  for (size_t pos = name.find("__"); pos != std::string::npos; pos = name.find("__", pos))
    name.erase(pos, 1);
  return name;
}

void codegen_glsl::write_type(std::string& text, const type& t, bool declaration) const
{
  const bool small = t.base == type::base_min16int || t.base == type::base_min16uint || t.base == type::base_min16float;
  if (declaration)
  {
    if (t.qualifiers & type::qualifier_precise)
      text += "precise ";
    if (t.qualifiers & type::qualifier_groupshared)
      text += "shared ";
    if (small && !m_enable_16bit_types)
      text += "mediump ";
  }

  const bool matrix = t.cols >= 2;
  const bool vector = !matrix && t.rows >= 2;
  const std::string rows = std::to_string(t.rows);
  switch (t.base)
  {
  case type::base_void:
    text += "void";
    return;
  case type::base_bool:
  case type::base_int:
  case type::base_uint:
  case type::base_float:
  case type::base_min16int:
  case type::base_min16uint:
  case type::base_min16float:
  {
    if (small && m_enable_16bit_types)
    {
      const char* scalar = t.base == type::base_min16int    ? "int16_t"
                           : t.base == type::base_min16uint ? "uint16_t"
                                                            : "float16_t";
      const char* prefix = t.base == type::base_min16int    ? "i16vec"
                           : t.base == type::base_min16uint ? "u16vec"
                                                            : "f16vec";
      if (matrix || vector)
        text += prefix + rows;
      else
        text += scalar;
      return;
    }
    if (matrix)
    {
      text += "mat" + rows + "x" + std::to_string(t.cols);
      return;
    }
    u8 base = t.base;
    if (base == type::base_min16int)
      base = type::base_int;
    else if (base == type::base_min16uint)
      base = type::base_uint;
    else if (base == type::base_min16float)
      base = type::base_float;
    if (vector)
      text += (base == type::base_bool   ? "bvec"
               : base == type::base_int  ? "ivec"
               : base == type::base_uint ? "uvec"
                                         : "vec") +
              rows;
    else
      text += base == type::base_bool   ? "bool"
              : base == type::base_int  ? "int"
              : base == type::base_uint ? "uint"
                                        : "float";
    return;
  }
  case type::base_struct:
    text += id_to_name(t.struct_definition);
    return;
  default:
    break;
  }
  static constexpr const char* s_sampler_names[] = {"isampler1D", "isampler2D", "isampler3D",
                                                    "usampler1D", "usampler2D", "usampler3D",
                                                    "sampler1D",  "sampler2D",  "sampler3D"};
  static constexpr const char* s_storage_names[] = {"iimage1D", "iimage2D", "iimage3D", "uimage1D", "uimage2D",
                                                    "uimage3D", "image1D",  "image2D",  "image3D"};
  if (is_sampler_kind(t.base))
    text += s_sampler_names[t.base - type::base_sampler1d_int];
  else if (is_storage_kind(t.base))
    text += s_storage_names[t.base - type::base_storage1d_int];
}

void codegen_glsl::write_interface_type(std::string& text, const type& t) const
{
  if (t.base == type::base_bool)
  {
    if (t.cols >= 2)
      text += "mat" + std::to_string(t.rows) + "x" + std::to_string(t.cols);
    else if (t.rows >= 2)
      text += "vec" + std::to_string(t.rows);
    else
      text += "float";
    return;
  }
  write_type(text, t, false);
}

void codegen_glsl::write_constant(std::string& text, const type& t, const constant& value) const
{
  if (t.array_length != 0)
  {
    type element = t;
    element.array_length = 0;
    write_type(text, element, false);
    text += "[" + std::to_string(t.array_length) + "](";
    for (s32 i = 0; i < t.array_length; i++)
    {
      if (i != 0)
        text += ", ";
      const size_t index = static_cast<size_t>(i);
      write_constant(text, element, index < value.elements.size() ? value.elements[index] : constant{});
    }
    text += ")";
    return;
  }
  if (t.is_numeric() && t.rows == 0)
    return;
  const bool scalar = t.is_numeric() && t.rows < 2 && t.cols < 2;
  if (!scalar)
  {
    write_type(text, t, false);
    text += "(";
  }
  const size_t count = std::min<size_t>(static_cast<size_t>(t.rows) * t.cols, value.scalars.size());
  for (size_t i = 0; i < count; i++)
  {
    if (i != 0)
      text += ", ";
    switch (t.base)
    {
    case type::base_bool:
      text += value.scalars[i] != 0 ? "true" : "false";
      break;
    case type::base_uint:
    case type::base_min16uint:
      text += std::to_string(value.scalars[i]) + "u";
      break;
    case type::base_int:
    case type::base_min16int:
      text += std::to_string(value.int_at(i));
      break;
    case type::base_float:
    case type::base_min16float:
      append_float(text, value.float_at(i), m_gles);
      break;
    default:
      break;
    }
  }
  if (!scalar)
    text += ")";
}

void codegen_glsl::write_location(std::string& text, const location& loc) const
{
  if (!m_debug_info || loc.source.empty())
    return;
  text += "#line " + std::to_string(loc.line) + "\n";
}

void codegen_glsl::write_array_suffix(std::string& text, const type& t)
{
  if (t.array_length != 0)
    text += "[" + std::to_string(t.array_length) + "]";
}

void codegen_glsl::write_result(module& result)
{
  result = std::move(m_module);
  m_module = module{};

  std::string preamble;
  if (m_enable_16bit_types)
    preamble += "#extension GL_NV_gpu_shader5 : require\n";
  if (m_uses_control_flow_attributes)
    preamble += "#extension GL_EXT_control_flow_attributes : enable\n";
  if (m_needs_fmod)
  {
    preamble += "float fmodHLSL(float x, float y) { return x - y * trunc(x / y); }\n"
                "vec2 fmodHLSL(vec2 x, vec2 y) { return x - y * trunc(x / y); }\n"
                "vec3 fmodHLSL(vec3 x, vec3 y) { return x - y * trunc(x / y); }\n"
                "vec4 fmodHLSL(vec4 x, vec4 y) { return x - y * trunc(x / y); }\n"
                "mat2 fmodHLSL(mat2 x, mat2 y) { return x - matrixCompMult(y, mat2(trunc(x[0] / y[0]), "
                "trunc(x[1] / y[1]))); }\n"
                "mat3 fmodHLSL(mat3 x, mat3 y) { return x - matrixCompMult(y, mat3(trunc(x[0] / y[0]), "
                "trunc(x[1] / y[1]), trunc(x[2] / y[2]))); }\n"
                "mat4 fmodHLSL(mat4 x, mat4 y) { return x - matrixCompMult(y, mat4(trunc(x[0] / y[0]), "
                "trunc(x[1] / y[1]), trunc(x[2] / y[2]), trunc(x[3] / y[3]))); }\n";
  }
  const auto component_wise = [&preamble](const char* name, const char* op)
  {
    static constexpr const char* letters = "xyzw";
    for (int n = 2; n <= 4; n++)
    {
      const std::string vec = "bvec" + std::to_string(n);
      preamble += vec + " " + name + "(" + vec + " a, " + vec + " b) { return " + vec + "(";
      for (int i = 0; i < n; i++)
      {
        preamble += i ? ", " : "";
        preamble += std::string("a.") + letters[i] + " " + op + " b." + letters[i];
      }
      preamble += "); }\n";
    }
  };
  if (m_needs_comp_or)
    component_wise("compOr", "||");
  if (m_needs_comp_and)
    component_wise("compAnd", "&&");
  if (m_needs_comp_cond)
  {
    static constexpr const char* letters = "xyzw";
    for (const char* prefix : {"vec", "ivec", "uvec"})
    {
      for (int n = 2; n <= 4; n++)
      {
        const std::string vec = prefix + std::to_string(n);
        preamble +=
            vec + " compCond(bvec" + std::to_string(n) + " cond, " + vec + " a, " + vec + " b) { return " + vec + "(";
        for (int i = 0; i < n; i++)
        {
          preamble += i ? ", " : "";
          preamble += std::string("cond.") + letters[i] + " ? a." + letters[i] + " : b." + letters[i];
        }
        preamble += "); }\n";
      }
    }
  }
  if (!m_uniform_block_text.empty())
  {
    preamble += m_vulkan_semantics ? "layout(std140, set = 0, binding = 0) uniform _Globals {\n"
                                   : "layout(std140, binding = 0) uniform _Globals {\n";
    preamble += m_uniform_block_text;
    preamble += "};\n";
  }

  result.code.clear();
  // A generation that broke the calling contract or reached a part of the language this generator does not
  // write yet gives no code, so the stage fails to load instead of compiling wrong text.
  if (m_failed)
    return;
  std::string& globals = m_block_texts[0];
  if (m_has_compute_only_text)
  {
    std::string compute_sections;
    for (const entry_point& entry : result.entry_points)
    {
      if (entry.type != shader_type::compute)
        continue;
      compute_sections += compute_sections.empty() ? "" : " || ";
      compute_sections += "defined(ENTRY_POINT_" + entry.name + ")";
    }
    replace_markers(globals, std::string(COMPUTE_SECTIONS_PLACEHOLDER),
                    compute_sections.empty() ? std::string("0") : compute_sections);
  }
  result.code.reserve(preamble.size() + globals.size());
  result.code.insert(result.code.end(), preamble.begin(), preamble.end());
  result.code.insert(result.code.end(), globals.begin(), globals.end());
}

u32 codegen_glsl::emit_constant(const type& value_type, const constant& value)
{
  const u32 id = m_next_id++;
  // Arrays and structs are locals; everything else stands inline wherever the id is used.
  if (value_type.is_array() || value_type.base == type::base_struct)
  {
    std::string& text = block_text(m_current_block);
    text += "\t";
    if (value_type.base != type::base_struct)
      text += "const ";
    write_type(text, value_type, true);
    text += " " + id_to_name(id);
    write_array_suffix(text, value_type);
    if (value_type.base != type::base_struct)
    {
      text += " = ";
      write_constant(text, value_type, value);
    }
    text += ";\n";
    return id;
  }
  std::string literal;
  write_constant(literal, value_type, value);
  define_name<naming::expression>(id, std::move(literal));
  return id;
}

u32 codegen_glsl::define_struct(const location& loc, struct_info& info)
{
  info.definition = m_next_id++;
  if (!info.unique_name.empty() && info.unique_name[0] != '_')
    record_name(info.definition, unclashed_name(info.definition, info.unique_name));
  m_structs.push_back(info);

  std::string& text = block_text(m_current_block);
  write_location(text, loc);
  text += "struct " + id_to_name(info.definition) + "\n{\n";
  for (const struct_member_info& member : info.member_list)
  {
    text += "\t";
    write_type(text, member.type, true);
    text += " " + escape_name(member.name);
    write_array_suffix(text, member.type);
    text += ";\n";
  }
  if (info.member_list.empty())
    text += "float _dummy;\n";
  text += "};\n";
  return info.definition;
}

u32 codegen_glsl::define_texture(const location&, texture_info& info)
{
  info.id = m_next_id++;
  info.binding = 0xFFFFFFFFu;
  m_module.textures.push_back(info);
  return info.id;
}

u32 codegen_glsl::define_sampler(const location& loc, const texture_info&, sampler_info& info)
{
  info.id = m_next_id++;
  info.binding = m_module.num_sampler_bindings++;
  info.texture_binding = 0xFFFFFFFFu;
  define_name<naming::plain>(info.id, info.unique_name);

  std::string& text = block_text(m_current_block);
  write_location(text, loc);
  text += "layout(";
  if (m_vulkan_semantics)
    text += "set = 1, ";
  text += "binding = /*SAMPLER:" + info.unique_name + "*/0) uniform ";
  write_type(text, info.type, true);
  text += " " + id_to_name(info.id) + ";\n";
  m_module.samplers.push_back(info);
  return info.id;
}

u32 codegen_glsl::define_storage(const location& loc, const texture_info& texture, storage_info& info)
{
  info.id = m_next_id++;
  info.binding = m_module.num_storage_bindings++;
  define_name<naming::plain>(info.id, info.unique_name);

  std::string& text = block_text(m_current_block);
  write_location(text, loc);
  text += "layout(binding = " + std::to_string(info.binding);
  // Without a known format the layout holds only the binding.
  if (const char* format = storage_format_qualifier(texture.format))
    text += std::string(", ") + format;
  text += ") uniform ";
  // GLSL ES accepts a format other than the 32-bit single-channel ones only on read-only or write-only images;
  // effects only write storages (the 32-bit ones also take atomics, which need read access).
  if (m_gles && texture.format != texture_format::r32i && texture.format != texture_format::r32u &&
      texture.format != texture_format::r32f)
    text += "writeonly ";
  write_type(text, info.type, true);
  text += " " + id_to_name(info.id) + ";\n";
  m_module.storages.push_back(info);
  return info.id;
}

u32 codegen_glsl::define_uniform(const location& loc, uniform_info& info)
{
  const u32 id = m_next_id++;
  define_name<naming::plain>(id, info.name);

  if (m_uniforms_as_spec_constants && info.has_initializer_value)
  {
    info.size = info.type.rows * info.type.cols * 4;
    if (info.type.array_length > 0)
      info.size *= static_cast<u32>(info.type.array_length);

    std::string& text = block_text(m_current_block);
    write_location(text, loc);
    text += "const ";
    write_type(text, info.type, true);
    text += " " + id_to_name(id) + " = ";
    const bool numeric_scalar =
        info.type.is_numeric() && info.type.rows < 2 && info.type.cols < 2 && info.type.array_length == 0;
    if (!numeric_scalar)
      write_type(text, info.type, false);
    text += "(SPEC_CONSTANT_" + info.name + ");\n";
    m_module.spec_constants.push_back(info);
    return id;
  }

  u32 size = info.type.rows * 4;
  u32 alignment = info.type.rows == 3 ? 16 : size;
  if (info.type.is_numeric() && info.type.rows > 0 && info.type.cols >= 2)
  {
    size = info.type.rows * 16;
    alignment = 16;
  }
  if (info.type.array_length > 0)
  {
    size = (size + 15) / 16 * 16 * static_cast<u32>(info.type.array_length);
    alignment = 16;
  }
  if (alignment == 0)
    alignment = 1;
  info.offset = (m_module.total_uniform_size + alignment - 1) / alignment * alignment;
  info.size = size;
  m_module.total_uniform_size = info.offset + size;

  write_location(m_uniform_block_text, loc);
  m_uniform_block_text += "\t";
  write_type(m_uniform_block_text, info.type, true);
  m_uniform_block_text += " " + id_to_name(id);
  write_array_suffix(m_uniform_block_text, info.type);
  m_uniform_block_text += ";\n";
  m_module.uniforms.push_back(info);
  return id;
}

u32 codegen_glsl::define_variable(const location& loc, const type& var_type, std::string name, bool global,
                                  u32 initializer_value)
{
  const u32 id = m_next_id++;
  if (!global && is_sampler_kind(var_type.base))
  {
    // An alias of the sampler it was given, or of nothing until a store; never declared.
    auto source = m_sampler_remap.find(initializer_value);
    m_sampler_remap[id] = source != m_sampler_remap.end() ? source->second : initializer_value;
    return id;
  }
  if (!name.empty() && name[0] != '_')
    record_name(id, unclashed_name(id, name));

  std::string& text = block_text(m_current_block);
  write_location(text, loc);
  // "shared" is an error outside compute shaders, and every section compiles all globals.
  const bool groupshared = global && (var_type.qualifiers & type::qualifier_groupshared);
  if (groupshared)
  {
    m_groupshared_ids.insert(id);
    m_has_compute_only_text = true;
    text += "#if ";
    text += COMPUTE_SECTIONS_PLACEHOLDER;
    text += "\n";
  }
  if (!global)
    text += "\t";
  if (initializer_value != 0 && (var_type.qualifiers & type::qualifier_const) && !m_gles)
    text += "const ";
  write_type(text, var_type, true);
  text += " " + id_to_name(id);
  write_array_suffix(text, var_type);
  if (initializer_value != 0)
    text += " = " + id_to_name(initializer_value);
  text += ";\n";
  if (groupshared)
    text += "#endif\n";
  return id;
}

u32 codegen_glsl::define_function(const location& loc, function_info& info, bool is_entry)
{
  info.id = m_next_id++;
  info.unique_name = escape_name(info.unique_name);
  if (is_entry)
  {
    record_name(info.id, "main");
  }
  else if (!info.unique_name.empty() && info.unique_name[0] != '_')
  {
    // Escaping can merge distinct names ("a__b" and "a_b"); the later function keeps its own.
    info.unique_name = unclashed_name(info.id, info.unique_name);
    record_name(info.id, info.unique_name);
  }

  std::string& text = block_text(m_current_block);
  m_function_start = text.size();
  m_function_compute_only = false;
  m_function_is_entry = is_entry;
  write_location(text, loc);
  write_type(text, info.return_type, true);
  text += " " + id_to_name(info.id) + "(";
  for (size_t i = 0; i < info.parameter_list.size(); i++)
  {
    struct_member_info& param = info.parameter_list[i];
    param.definition = m_next_id++;
    define_name<naming::plain>(param.definition, param.name);

    text += "\n";
    write_location(text, param.location);
    text += "\t";
    const u32 q = param.type.qualifiers;
    if (q & type::qualifier_precise)
      text += "precise ";
    if (q & type::qualifier_groupshared)
      text += "shared ";
    if ((q & type::qualifier_inout) == type::qualifier_inout)
      text += "inout ";
    else if (q & type::qualifier_in)
      text += "in ";
    else if (q & type::qualifier_out)
      text += "out ";
    type plain = param.type;
    plain.qualifiers &= ~(type::qualifier_precise | type::qualifier_groupshared);
    if (is_storage_kind(plain.base))
      text += "writeonly ";
    write_type(text, plain, true);
    text += " " + id_to_name(param.definition);
    write_array_suffix(text, param.type);
    if (i + 1 < info.parameter_list.size())
      text += ",";
  }
  text += ")\n";

  m_functions.push_back(std::make_unique<function_info>(info));
  return info.id;
}

void codegen_glsl::note_compute_use(u32 id)
{
  if (m_groupshared_ids.contains(id))
    m_function_compute_only = true;
}

void codegen_glsl::leave_function()
{
  codegen_text::leave_function();
  // An entry function stands in its own section already.
  if (!m_function_compute_only || m_function_is_entry || m_functions.empty())
    return;
  // Functions come before their callers, so a caller sees this mark when it calls.
  m_compute_only_functions.insert(m_functions.back()->id);
  m_has_compute_only_text = true;
  std::string& text = block_text(0);
  if (m_function_start > text.size())
    m_function_start = text.size();
  text.insert(m_function_start, "#if " + std::string(COMPUTE_SECTIONS_PLACEHOLDER) + "\n");
  text += "#endif\n";
  m_function_compute_only = false;
}

const struct_info& codegen_glsl::struct_of(const type& t)
{
  if (const struct_info* info = find_struct(t.struct_definition))
    return *info;
  DebugAssertMsg(false, "GLSL generator: unknown struct");
  m_failed = true;
  static const struct_info s_empty;
  return s_empty;
}

std::string codegen_glsl::semantic_to_builtin(std::string name, const std::string& semantic, shader_type stype) const
{
  if (semantic == "SV_POSITION")
    return stype == shader_type::pixel ? "gl_FragCoord" : "gl_Position";
  if (semantic == "SV_POINTSIZE")
    return "gl_PointSize";
  if (semantic == "SV_DEPTH")
    return "gl_FragDepth";
  if (semantic == "SV_VERTEXID")
    return m_vulkan_semantics ? "gl_VertexIndex" : "gl_VertexID";
  if (semantic == "SV_ISFRONTFACE")
    return "gl_FrontFacing";
  if (semantic == "SV_GROUPID")
    return "gl_WorkGroupID";
  if (semantic == "SV_GROUPINDEX")
    return "gl_LocalInvocationIndex";
  if (semantic == "SV_GROUPTHREADID")
    return "gl_LocalInvocationID";
  if (semantic == "SV_DISPATCHTHREADID")
    return "gl_GlobalInvocationID";
  return escape_name(std::move(name));
}

bool codegen_glsl::needs_input_conversion(const type& t) const
{
  if (t.base == type::base_bool)
    return true;
  if (!m_gles)
    return false;
  return (t.base >= type::base_min16int && t.base <= type::base_uint) ||
         (t.base >= type::base_sampler1d_int && t.base <= type::base_sampler3d_uint) ||
         (t.base >= type::base_storage1d_int && t.base <= type::base_storage3d_uint);
}

void codegen_glsl::define_interface_variable(std::string& text, type t, bool output, const std::string& name,
                                             const std::string& semantic, shader_type stype,
                                             std::unordered_map<std::string, std::string>& inputs)
{
  if (semantic_to_builtin(name, semantic, stype) != escape_name(name))
    return;
  if (!output)
  {
    if (!inputs.emplace(semantic, name).second)
      return;
  }

  const u32 count = t.array_length > 0 ? static_cast<u32>(t.array_length) : 1;
  u32 location = 0;
  auto number_after = [&semantic](size_t prefix) -> u32
  {
    u32 value = 0;
    for (size_t i = prefix; i < semantic.size() && semantic[i] >= '0' && semantic[i] <= '9'; i++)
      value = value * 10 + static_cast<u32>(semantic[i] - '0');
    return value;
  };
  if (semantic.starts_with("COLOR"))
  {
    location = number_after(5);
  }
  else if (semantic.starts_with("SV_TARGET"))
  {
    location = number_after(9);
  }
  else if (auto known = m_semantic_to_location.find(semantic); known != m_semantic_to_location.end())
  {
    location = known->second;
  }
  else
  {
    size_t digits = semantic.size();
    while (digits > 1 && semantic[digits - 1] >= '0' && semantic[digits - 1] <= '9')
      digits--;
    const std::string base = semantic.substr(0, digits);
    const u32 index = number_after(digits);
    u32 start = static_cast<u32>(m_semantic_to_location.size());
    for (u32 i = 0; i < count + index; i++)
    {
      const std::string entry = base + std::to_string(i);
      if (auto it = m_semantic_to_location.find(entry); it != m_semantic_to_location.end())
      {
        if (i == 0)
          start = it->second;
        continue;
      }
      m_semantic_to_location.emplace(entry, start + i);
    }
    location = start + index;
  }

  for (u32 m = 0; m < count; m++)
  {
    text += "layout(location = " + std::to_string(location + m) + ") ";
    const u32 q = t.qualifiers;
    if (q & type::qualifier_linear)
      text += "smooth ";
    if (q & type::qualifier_noperspective)
      text += "noperspective ";
    if (q & type::qualifier_centroid)
      text += "centroid ";
    if (q & type::qualifier_nointerpolation)
      text += "flat ";
    text += output ? "out " : "in ";
    type element = t;
    element.array_length = 0;
    write_interface_type(text, element);
    text += " " + escape_name(t.array_length > 0 ? name + "_" + std::to_string(m) : name) + ";\n";
  }
}

void codegen_glsl::define_entry_point(function_info& function, shader_type stype, const s32* num_threads)
{
  if (stype == shader_type::compute && num_threads)
  {
    function.unique_name = "E" + function.unique_name + "_" + std::to_string(num_threads[0]) + "_" +
                           std::to_string(num_threads[1]) + "_" + std::to_string(num_threads[2]);
  }
  for (const entry_point& existing : m_module.entry_points)
  {
    if (existing.name == function.unique_name)
      return;
  }
  m_module.entry_points.push_back(entry_point{function.unique_name, stype});

  const u32 saved_block = m_current_block;
  m_current_block = 0;
  {
    std::string& globals = m_block_texts[0];
    globals += "#ifdef ENTRY_POINT_" + function.unique_name + "\n";
    if (stype == shader_type::compute && num_threads)
    {
      globals += "layout(local_size_x = " + std::to_string(num_threads[0]) +
                 ", local_size_y = " + std::to_string(num_threads[1]) +
                 ", local_size_z = " + std::to_string(num_threads[2]) + ") in;\n";
    }
  }

  std::unordered_map<std::string, std::string> inputs;
  const auto element_count = [](const type& t) -> u32
  { return t.array_length > 0 ? static_cast<u32>(t.array_length) : 1; };
  const auto declare = [&](const type& t, bool output, const std::string& name, const std::string& semantic)
  { define_interface_variable(m_block_texts[0], t, output, name, semantic, stype, inputs); };
  const auto declare_parameter = [&](const struct_member_info& param, size_t i, bool output)
  {
    const std::string prefix = (output ? "_out_param" : "_in_param") + std::to_string(i);
    type param_type = param.type;
    param_type.qualifiers &= ~type::qualifier_inout;
    if (param.type.base == type::base_struct)
    {
      const struct_info& definition = struct_of(param.type);
      for (u32 k = 0; k < element_count(param.type); k++)
      {
        for (const struct_member_info& member : definition.member_list)
        {
          type member_type = member.type;
          member_type.qualifiers |= param_type.qualifiers;
          declare(member_type, output, prefix + "_" + std::to_string(k) + "_" + member.name, member.semantic);
        }
      }
    }
    else
    {
      declare(param_type, output, prefix, param.semantic);
    }
  };

  if (function.return_type.base == type::base_struct)
  {
    for (const struct_member_info& member : struct_of(function.return_type).member_list)
      declare(member.type, true, "_return_" + member.name, member.semantic);
  }
  else if (function.return_type.base != type::base_void)
  {
    declare(function.return_type, true, "_return", function.return_semantic);
  }
  for (size_t i = 0; i < function.parameter_list.size(); i++)
  {
    const struct_member_info& param = function.parameter_list[i];
    if (param.type.qualifiers & type::qualifier_in)
      declare_parameter(param, i, false);
    if (param.type.qualifiers & type::qualifier_out)
      declare_parameter(param, i, true);
  }

  function_info entry;
  entry.return_type = type{};
  entry.unique_name = "main";
  entry.name = "main";
  define_function(location{std::string(), 0, 0}, entry, true);

  m_current_block = m_next_id++;
  m_block_texts[m_current_block].reserve(4096);
  std::string& text = m_block_texts[m_current_block];

  const auto input_name = [&](const std::string& own, const std::string& semantic) -> std::string
  {
    auto it = inputs.find(semantic);
    return it != inputs.end() ? it->second : own;
  };
  const auto wrap = [&](const type& t, const std::string& value) -> std::string
  {
    if (!needs_input_conversion(t))
      return value;
    std::string result;
    type plain = t;
    plain.array_length = 0;
    write_type(result, plain, false);
    return result + "(" + value + ")";
  };
  const auto float_wrap = [&](const type& t, const std::string& value) -> std::string
  {
    if (t.base != type::base_bool)
      return value;
    type as_float = t;
    as_float.base = type::base_float;
    as_float.array_length = 0;
    std::string result;
    write_type(result, as_float, false);
    return result + "(" + value + ")";
  };

  for (size_t i = 0; i < function.parameter_list.size(); i++)
  {
    const struct_member_info& param = function.parameter_list[i];
    const std::string index = std::to_string(i);
    const bool is_in = (param.type.qualifiers & type::qualifier_in) != 0;
    if (is_in)
    {
      for (u32 k = 0; k < element_count(param.type); k++)
      {
        const std::string local = "_in_param" + index + (param.type.array_length > 0 ? "_" + std::to_string(k) : "");
        type element_type = param.type;
        element_type.array_length = 0;
        if (param.type.base == type::base_struct)
        {
          text += "\t";
          write_type(text, element_type, true);
          text += " " + escape_name(local) + " = ";
          write_type(text, element_type, false);
          text += "(";
          const struct_info& definition = struct_of(param.type);
          for (const struct_member_info& member : definition.member_list)
          {
            const std::string own = "_in_param" + index + "_" + std::to_string(k) + "_" + member.name;
            const std::string name = input_name(own, member.semantic);
            if (member.type.array_length > 0)
            {
              type element = member.type;
              element.array_length = 0;
              write_type(text, member.type, false);
              text += "[](";
              for (s32 l = 0; l < member.type.array_length; l++)
              {
                if (l != 0)
                  text += ", ";
                const std::string value = escape_name(name + "_" + std::to_string(l));
                text += member.type.base == type::base_bool ? wrap(element, value) : value;
              }
              text += ")";
            }
            else
            {
              text += wrap(member.type, semantic_to_builtin(name, member.semantic, stype));
            }
            text += ", ";
          }
          if (!definition.member_list.empty())
            text.resize(text.size() - 2);
          text += ");\n";
        }
        else
        {
          auto it = inputs.find(param.semantic);
          if (it != inputs.end() && it->second != "_in_param" + index)
          {
            const std::string source =
                escape_name(it->second + (param.type.array_length > 0 ? "_" + std::to_string(k) : ""));
            text += "\t";
            write_type(text, element_type, true);
            text += " " + escape_name(local) + " = ";
            text += param.type.base == type::base_bool ? wrap(element_type, source) : source;
            text += ";\n";
          }
        }
      }
    }

    text += "\t";
    write_type(text, param.type, true);
    text += " " + escape_name("_param" + index);
    write_array_suffix(text, param.type);
    if (is_in)
    {
      text += " = ";
      if (param.type.array_length > 0)
      {
        type element = param.type;
        element.array_length = 0;
        write_type(text, param.type, false);
        text += "[](";
        for (s32 k = 0; k < param.type.array_length; k++)
        {
          if (k != 0)
            text += ", ";
          const std::string value = escape_name("_in_param" + index + "_" + std::to_string(k));
          text += param.type.base == type::base_bool ? wrap(element, value) : value;
        }
        text += ")";
      }
      else
      {
        text += wrap(param.type, semantic_to_builtin("_in_param" + index, param.semantic, stype));
      }
    }
    text += ";\n";
  }

  text += "\t";
  if (function.return_type.base == type::base_struct)
  {
    write_type(text, function.return_type, true);
    text += " _return = ";
  }
  else if (function.return_type.base != type::base_void)
  {
    text += semantic_to_builtin("_return", function.return_semantic, stype) + " = ";
  }
  text += id_to_name(function.id) + "(";
  for (size_t i = 0; i < function.parameter_list.size(); i++)
  {
    if (i != 0)
      text += ", ";
    text += "_param" + std::to_string(i);
  }
  text += ");\n";

  for (size_t i = 0; i < function.parameter_list.size(); i++)
  {
    const struct_member_info& param = function.parameter_list[i];
    if (!(param.type.qualifiers & type::qualifier_out))
      continue;
    const std::string index = std::to_string(i);
    if (param.type.base == type::base_struct)
    {
      for (u32 k = 0; k < element_count(param.type); k++)
      {
        for (const struct_member_info& member : struct_of(param.type).member_list)
        {
          std::string source = escape_name("_param" + index);
          if (param.type.array_length > 0)
            source += "[" + std::to_string(k) + "]";
          source += "." + escape_name(member.name);
          const std::string target = "_out_param" + index + "_" + std::to_string(k) + "_" + member.name;
          if (member.type.array_length > 0)
          {
            for (s32 l = 0; l < member.type.array_length; l++)
            {
              text += "\t" + escape_name(target + "_" + std::to_string(l)) + " = " +
                      float_wrap(member.type, source + "[" + std::to_string(l) + "]") + ";\n";
            }
          }
          else
          {
            text += "\t" + semantic_to_builtin(target, member.semantic, stype) + " = " +
                    float_wrap(member.type, source) + ";\n";
          }
        }
      }
    }
    else if (param.type.array_length > 0)
    {
      for (s32 l = 0; l < param.type.array_length; l++)
      {
        text += "\t" + escape_name("_out_param" + index + "_" + std::to_string(l)) + " = " +
                float_wrap(param.type, escape_name("_param" + index) + "[" + std::to_string(l) + "]") + ";\n";
      }
    }
    else
    {
      text += "\t" + semantic_to_builtin("_out_param" + index, param.semantic, stype) + " = " +
              float_wrap(param.type, escape_name("_param" + index)) + ";\n";
    }
  }

  if (function.return_type.base == type::base_struct)
  {
    for (const struct_member_info& member : struct_of(function.return_type).member_list)
    {
      text += "\t" + semantic_to_builtin("_return_" + member.name, member.semantic, stype) + " = _return." +
              escape_name(member.name) + ";\n";
    }
  }
  if (stype == shader_type::vertex && m_flip_vertex_y)
    text += "\tgl_Position.y = -gl_Position.y;\n";

  leave_block_and_return(0);
  leave_function();
  m_block_texts[0] += "#endif\n";
  m_current_block = saved_block;
}

} // namespace reshadefx::glsl

namespace reshadefx
{

void increase_indentation_level(std::string& text)
{
  if (text.empty())
    return;
  for (size_t pos = text.find("\n\t"); pos != std::string::npos; pos = text.find("\n\t", pos + 3))
    text.insert(pos + 1, "\t");
  text.insert(text.begin(), '\t');
}

std::unique_ptr<codegen> create_codegen_glsl(bool gles, bool vulkan_semantics, bool debug_info,
                                             bool uniforms_as_spec_constants, bool enable_16bit_types,
                                             bool flip_vertex_y)
{
  return std::make_unique<glsl::codegen_glsl>(gles, vulkan_semantics, debug_info, uniforms_as_spec_constants,
                                              enable_16bit_types, flip_vertex_y);
}

} // namespace reshadefx
