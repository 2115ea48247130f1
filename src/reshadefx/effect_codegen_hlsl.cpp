// The HLSL generator: names, types, constants, line markers, semantics, declarations and the finished module.

#include "common/assert.h"

#include "reshadefx/effect_codegen_glsl.h"
#include "reshadefx/effect_codegen_hlsl_private.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>
#include <string>

namespace reshadefx
{

// The caller owns the generator and sees it only through the base interface. The shader model is
// major times ten plus minor, so 30 stands for 3.0 and 62 for 6.2; the comparisons throughout the
// generator rely on that.
std::unique_ptr<codegen> create_codegen_hlsl(u32 shader_model, bool debug_info, bool uniforms_as_spec_constants)
{
  return std::make_unique<hlsl::codegen_hlsl>(shader_model, debug_info, uniforms_as_spec_constants);
}

} // namespace reshadefx

namespace reshadefx::hlsl
{
namespace
{

bool starts_with(const std::string& text, const char* prefix)
{
  // Starting the backward search at position 0 leaves the start of the text as the one place where
  // a match can be found, so the rest is not scanned.
  return text.rfind(prefix, 0) == 0;
}

// Accepts both spellings because callers pass the semantic as the effect wrote it, before
// convert_semantic. The prefix test lets numbered ones such as COLOR1 through.
bool is_color_semantic(const std::string& semantic)
{
  return starts_with(semantic, "SV_TARGET") || starts_with(semantic, "COLOR");
}

// An exact comparison, unlike the colour test: POSITION1 does not count as the position.
bool is_position_semantic(const std::string& semantic)
{
  return semantic == "POSITION" || semantic == "SV_POSITION";
}

// Words that HLSL reserves but the effect language allows as names.
const char* const s_reserved_words[] = {
    "line",     "pass",    "technique", "point",    "export",      "extern",  "compile", "discard",
    "half",     "in",      "lineadj",   "matrix",   "sample",      "sampler", "shared",  "precise",
    "register", "texture", "unorm",     "triangle", "triangleadj", "out",     "vector",
};

// Only the first string is lowered, and only for ASCII letters, so the second must already be in
// lower case, as the reserved words are.
bool equals_ignoring_case(const std::string& a, const char* b)
{
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; i++)
  {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i])
      return false;
  }
  // Both strings must end together; otherwise "samples" would match "sample".
  return i == a.size() && b[i] == '\0';
}

// Shader model 3 has no bit casts; these rebuild them from the float's exponent and mantissa.
const char* const s_bit_cast_helpers =
    "int __asint(float v) {\tif (v == 0) return 0;\tfloat e = 0;\tfloat f = frexp(v, e) * 2 - 1;\tfloat m = ldexp(f, "
    "23);\treturn (v < 0 ? 2147483648 : 0) + ldexp(e + 126, 23) + m; }\n"
    "int2 __asint(float2 v) { return int2(__asint(v.x), __asint(v.y)); }\n"
    "int3 __asint(float3 v) { return int3(__asint(v.x), __asint(v.y), __asint(v.z)); }\n"
    "int4 __asint(float4 v) { return int4(__asint(v.x), __asint(v.y), __asint(v.z), __asint(v.w)); }\n"
    "int __asuint(float v) { return __asint(v); }\n"
    "int2 __asuint(float2 v) { return int2(__asint(v.x), __asint(v.y)); }\n"
    "int3 __asuint(float3 v) { return int3(__asint(v.x), __asint(v.y), __asint(v.z)); }\n"
    "int4 __asuint(float4 v) { return int4(__asint(v.x), __asint(v.y), __asint(v.z), __asint(v.w)); }\n"
    "float __asfloat(int v) {\tfloat m = v % exp2(23);\tfloat f = ldexp(m, -23);\tfloat e = floor(ldexp(v, -23) % "
    "256);\treturn (v > 2147483647 ? -1 : 1) * ldexp(1 + f, e - 127); }\n"
    "float2 __asfloat(int2 v) { return float2(__asfloat(v.x), __asfloat(v.y)); }\n"
    "float3 __asfloat(int3 v) { return float3(__asfloat(v.x), __asfloat(v.y), __asfloat(v.z)); }\n"
    "float4 __asfloat(int4 v) { return float4(__asfloat(v.x), __asfloat(v.y), __asfloat(v.z), __asfloat(v.w)); }\n";

// Rounds up to a whole 16-byte constant register: 0 stays 0, 16 stays 16 and 20 becomes 32.
u32 round_up_16(u32 value)
{
  return (value + 15) & ~15u;
}

} // namespace

// The comparison ignores case but the result keeps it, so "Point" becomes "_Point".
std::string codegen_hlsl::escape_name(std::string name)
{
  for (const char* word : s_reserved_words)
  {
    if (equals_ignoring_case(name, word))
      return "_" + name;
  }
  return name;
}

// Records the name that id_to_name later returns for the id and counts how many ids hold each
// name. Plain mode takes the name without looking for a clash, so there the caller must supply a
// unique one.
template<codegen_hlsl::naming Mode>
void codegen_hlsl::define_name(u32 id, std::string name)
{
  if constexpr (Mode != naming::snippet)
  {
    // A refused name leaves the id with its previous name or the numbered fallback. The test has
    // to come before escape_name, whose own leading underscore would otherwise make every reserved
    // word be refused.
    if (!name.empty() && name[0] == '_')
      return;
  }
  name = escape_name(std::move(name));
  if constexpr (Mode == naming::numbered)
  {
    // If another id holds "color", id 57 becomes "color_57". Expressions refer to variables by
    // name alone, so a repeated local name in an inner scope could otherwise hide the variable
    // that is meant.
    auto used = m_name_uses.find(name);
    if (used != m_name_uses.end() && used->second != 0)
      name += "_" + std::to_string(id);
  }
  auto it = m_id_names.find(id);
  if (it != m_id_names.end())
  {
    // Renaming an id gives its old name back, so a later numbered definition may use that name
    // without a suffix.
    auto old = m_name_uses.find(it->second);
    if (old != m_name_uses.end() && old->second != 0)
      old->second--;
    it->second = name;
  }
  else
  {
    m_id_names.emplace(id, name);
  }
  // Counting comes after the release above, so giving an id the same name again leaves the count
  // as it was.
  m_name_uses[name]++;
}

template void codegen_hlsl::define_name<codegen_hlsl::naming::plain>(u32, std::string);
template void codegen_hlsl::define_name<codegen_hlsl::naming::numbered>(u32, std::string);
template void codegen_hlsl::define_name<codegen_hlsl::naming::snippet>(u32, std::string);

// An id without a recorded name reads as an underscore and its number, such as "_57". Ids are
// unique, so two of these fallbacks cannot be equal.
std::string codegen_hlsl::id_to_name(u32 id) const
{
  auto it = m_id_names.find(id);
  return it != m_id_names.end() ? it->second : "_" + std::to_string(id);
}

// Writes qualifiers, then the base type, then its dimensions. Array lengths are left to
// write_array_suffix because HLSL puts them after the variable's name.
template<bool IsParameter, bool IsDeclaration>
void codegen_hlsl::write_type(std::string& text, const type& t) const
{
  if constexpr (IsDeclaration)
  {
    if (t.qualifiers & type::qualifier_static)
      text += "static ";
    if (t.qualifiers & type::qualifier_precise)
      text += "precise ";
    if (t.qualifiers & type::qualifier_groupshared)
      text += "groupshared ";
  }
  if constexpr (IsParameter)
  {
    if (t.qualifiers & type::qualifier_linear)
      text += "linear ";
    if (t.qualifiers & type::qualifier_noperspective)
      text += "noperspective ";
    if (t.qualifiers & type::qualifier_centroid)
      text += "centroid ";
    if (t.qualifiers & type::qualifier_nointerpolation)
      text += "nointerpolation ";
    // The whole inout mask is compared first; an inout parameter would otherwise stop at the test
    // for "in" and lose its output half.
    if ((t.qualifiers & type::qualifier_inout) == type::qualifier_inout)
      text += "inout ";
    else if (t.qualifiers & type::qualifier_in)
      text += "in ";
    else if (t.qualifiers & type::qualifier_out)
      text += "out ";
  }

  // Below model 4 the unsigned and 16-bit types fall back to int and float. From 6.2 the true
  // 16-bit types are written, and in between the min16 types, which only promise a minimum
  // precision.
  const bool sm3 = m_shader_model < 40;
  const bool sm62 = m_shader_model >= 62;
  switch (t.base)
  {
  case type::base_void:
    text += "void";
    return;
  case type::base_bool:
    text += "bool";
    break;
  case type::base_min16int:
    text += sm3 ? "int" : sm62 ? "int16_t" : "min16int";
    break;
  case type::base_int:
    text += "int";
    break;
  case type::base_min16uint:
    text += sm3 ? "int" : sm62 ? "uint16_t" : "min16uint";
    break;
  case type::base_uint:
    text += sm3 ? "int" : "uint";
    break;
  case type::base_min16float:
    text += sm3 ? "float" : sm62 ? "float16_t" : "min16float";
    break;
  case type::base_float:
    text += "float";
    break;
  case type::base_struct:
    text += id_to_name(t.struct_definition);
    return;
  default:
    if (is_sampler_kind(t.base))
    {
      // Sampler types are ordered by element and, within it, by dimension. Index 7 gives 7 % 3 + 1
      // = 2 and 7 / 3 = 2, hence "__sampler2D_float", with "4" added for four rows. The result
      // must match a struct name that write_result declares; below model 4 there is one struct per
      // dimension, so the element is left out.
      const u32 index = t.base - type::base_sampler1d_int;
      text += "__sampler" + std::to_string(index % 3 + 1) + "D";
      if (!sm3)
      {
        static const char* const elements[] = {"_int", "_uint", "_float"};
        text += elements[index / 3];
        if (t.rows >= 2)
          text += std::to_string(t.rows);
      }
    }
    else if (is_storage_kind(t.base))
    {
      // The same index arithmetic as for samplers: index 4 with four rows gives
      // "RWTexture2D<uint4>".
      const u32 index = t.base - type::base_storage1d_int;
      static const char* const elements[] = {"int", "uint", "float"};
      text += "RWTexture" + std::to_string(index % 3 + 1) + "D<" + elements[index / 3];
      if (t.rows >= 2)
        text += std::to_string(t.rows);
      text += ">";
    }
    // Samplers and storages leave here because their row count is already part of the name; the
    // size suffix below would add it twice.
    return;
  }

  // Three rows and one column give "float3", three rows and four columns "float3x4", and a scalar
  // gets no suffix.
  if (t.rows > 1 || t.cols > 1)
    text += std::to_string(t.rows);
  if (t.cols > 1)
    text += "x" + std::to_string(t.cols);
}

template void codegen_hlsl::write_type<true, true>(std::string&, const type&) const;
template void codegen_hlsl::write_type<false, true>(std::string&, const type&) const;
template void codegen_hlsl::write_type<false, false>(std::string&, const type&) const;

// Writes the value as an HLSL initializer, calling itself for array elements. Scalars are written
// bare, while vectors and matrices get a constructor such as "int2(1, 2)".
void codegen_hlsl::write_constant(std::string& text, const type& t, const constant& value) const
{
  if (t.is_array())
  {
    type element_type = t;
    element_type.array_length = 0;
    text += "{ ";
    // The declared length decides how many elements are written, and missing ones become zero: an
    // int array of length 3 with the single value 5 gives "{ 5, 0, 0 }".
    for (s32 i = 0; i < t.array_length; i++)
    {
      if (i != 0)
        text += ", ";
      static const constant s_zero = {};
      write_constant(text, element_type,
                     static_cast<size_t>(i) < value.elements.size() ? value.elements[static_cast<size_t>(i)] : s_zero);
    }
    text += " }";
    return;
  }
  if (t.base == type::base_struct)
  {
    // The cast from 0 clears every member; the contents of the value are not looked at for a
    // struct.
    text += "(" + id_to_name(t.struct_definition) + ")0";
    return;
  }

  const bool constructor = !t.is_numeric() || t.is_vector() || t.is_matrix();
  if (constructor)
  {
    write_type<false, false>(text, t);
    text += "(";
  }
  // Sixteen is the component count of a 4x4 matrix and bounds the index into the scalars.
  const u32 count = std::min<u32>(t.rows * t.cols, 16);
  for (u32 i = 0; i < count; i++)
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
      text += std::to_string(value.scalars[i]);
      break;
    case type::base_float:
    case type::base_min16float:
    {
      const float f = value.float_at(i);
      // A stream would print these values as words that HLSL reads as identifiers, so they are
      // spelled as special float literals.
      if (std::isnan(f))
        text += "-1.#IND";
      else if (std::isinf(f))
        text += f > 0 ? "1.#INF" : "-1.#INF";
      else
      {
        std::ostringstream stream;
        // The classic locale guarantees a decimal point. With a comma, 0.5 would turn into two
        // constructor arguments.
        stream.imbue(std::locale::classic());
        stream << f;
        text += stream.str();
      }
      break;
    }
    default:
      text += std::to_string(value.int_at(i));
      break;
    }
  }
  if (constructor)
    text += ")";
}

// Within the body text the file is named only when it changes. The uniform block is a separate
// text that ends up ahead of the body, so its markers always name the file and leave
// m_last_line_file alone; sharing it would make the body omit a file name it needs.
template<bool AlwaysNameFile>
void codegen_hlsl::write_location(std::string& text, const location& loc)
{
  if (!m_debug_info || loc.source.empty())
    return;
  std::string marker = "#line " + std::to_string(loc.line);
  if (AlwaysNameFile || loc.source != m_last_line_file)
  {
    marker += " \"" + loc.source + "\"";
    if constexpr (!AlwaysNameFile)
      m_last_line_file = loc.source;
  }
  if (m_shader_model >= 60)
  {
    // After an insertion the search skips two characters, the new backslash and the original one.
    // Skipping only one would find the original again and never finish.
    for (size_t pos = marker.find('\\'); pos != std::string::npos; pos = marker.find('\\', pos + 2))
      marker.insert(pos, 1, '\\');
  }
  text += marker + "\n";
}

template void codegen_hlsl::write_location<false>(std::string&, const location&);
template void codegen_hlsl::write_location<true>(std::string&, const location&);

void codegen_hlsl::write_array_suffix(std::string& text, const type& t)
{
  if (t.is_array())
    text += "[" + std::to_string(t.array_length) + "]";
}

// Translates between the Direct3D 9 and Direct3D 10 spellings according to the target model. Below
// model 4 it also hands out interpolators, so a call can add an entry to m_semantic_remap.
std::string codegen_hlsl::convert_semantic(const std::string& semantic)
{
  if (m_shader_model >= 40)
  {
    // Keeps the number: COLOR1 becomes SV_TARGET1, and plain COLOR becomes SV_TARGET.
    if (starts_with(semantic, "COLOR"))
      return "SV_TARGET" + semantic.substr(5);
    return semantic;
  }
  if (semantic == "SV_POSITION")
    return "POSITION";
  if (semantic == "SV_POINTSIZE")
    return "PSIZE";
  // The reverse direction, where SV_TARGET2 becomes COLOR2.
  if (starts_with(semantic, "SV_TARGET"))
    return "COLOR" + semantic.substr(9);
  if (semantic == "SV_DEPTH")
    return "DEPTH";
  if (semantic == "SV_VERTEXID")
    return "TEXCOORD0 /* VERTEXID */";
  if (semantic == "SV_ISFRONTFACE")
    return "VFACE";
  if (semantic == "VPOS" || starts_with(semantic, "COLOR") || starts_with(semantic, "NORMAL") ||
      starts_with(semantic, "TANGENT"))
    return semantic;
  // A semantic seen before must get the same interpolator again; otherwise a vertex output and the
  // pixel input of the same name would not be linked.
  auto it = m_semantic_remap.find(semantic);
  if (it != m_semantic_remap.end())
    return it->second;
  // Shader model 3 has few interpolator registers; once they are used up the name goes through as written.
  if (m_semantic_remap.size() <= 14)
  {
    // The number is the map's size before the insertion, so with three entries present the next
    // name is TEXCOORD3. The last one given is TEXCOORD14, after which the map holds fifteen
    // entries.
    std::string remapped = "TEXCOORD" + std::to_string(m_semantic_remap.size()) + " /* " + semantic + " */";
    m_semantic_remap.emplace(semantic, remapped);
    return remapped;
  }
  return semantic;
}

// Puts the finished source together once everything is defined, because the preamble depends on
// what the body turned out to need: bit-cast helpers, further sampler structs and the collected
// uniforms.
void codegen_hlsl::write_result(module& result)
{
  // The declarations leave the generator here, which starts over with an empty module, so this
  // belongs after the last definition.
  result = std::move(m_module);
  m_module = {};

  std::string preamble;
  if (m_shader_model < 40)
  {
    // Model 3 has no texture objects that can be asked for their size, so each sampler struct
    // carries its pixel size. Register c255 holds the value that the vertex wrappers from
    // define_entry_point add to the position.
    preamble += "struct __sampler1D { sampler1D s; float1 pixelsize; };\n"
                "struct __sampler2D { sampler2D s; float2 pixelsize; };\n"
                "struct __sampler3D { sampler3D s; float3 pixelsize; };\n"
                "uniform float2 __TEXEL_SIZE__ : register(c255);\n";
    if (m_needs_bit_cast_helpers)
      preamble += s_bit_cast_helpers;
    preamble += m_uniform_block_text;
    // Matches the scaling of the individual offsets in define_uniform, which runs its layout in
    // unscaled bytes.
    result.total_uniform_size *= 4;
  }
  else
  {
    // These twelve structs are written whether used or not, which is why define_sampler records
    // only element types other than these four.
    for (const char* element : {"int", "uint", "float", "float4"})
    {
      for (const char* dimension : {"1D", "2D", "3D"})
      {
        preamble += std::string("struct __sampler") + dimension + "_" + element + " { Texture" + dimension + "<" +
                    element + "> t; SamplerState s; };\n";
      }
    }
    for (const std::string& key : m_extra_sampler_structs)
    {
      // A key such as "2D_float2" splits into the texture dimension and the element type, while
      // the whole key completes the struct name as write_type spells it.
      const size_t split = key.find('_');
      const std::string dimension = key.substr(0, split);
      const std::string element = key.substr(split + 1);
      preamble += "struct __sampler" + key + " { Texture" + dimension + "<" + element + "> t; SamplerState s; };\n";
    }
    // Without uniforms in the block no constant buffer is declared at all. From model 6 it also
    // gets an explicit Vulkan binding.
    if (!m_uniform_block_text.empty())
    {
      if (m_shader_model >= 60)
        preamble += "[[vk::binding(0, 0)]] ";
      preamble += "cbuffer _Globals {\n" + m_uniform_block_text + "};\n";
    }
  }

  // On failure the code is left empty, but the declarations already moved into the result stay
  // there.
  if (m_failed)
  {
    result.code.clear();
    return;
  }
  // The body has to follow the preamble, since HLSL needs the structs and uniforms declared before
  // their use.
  const std::string& body = m_block_texts[0];
  result.code.assign(preamble.begin(), preamble.end());
  result.code.insert(result.code.end(), body.begin(), body.end());
}

u32 codegen_hlsl::define_struct(const location& loc, struct_info& info)
{
  const u32 id = m_next_id++;
  // The id is set before the copy goes into m_structs, so that the stored struct carries it too.
  info.definition = id;
  define_name<naming::plain>(id, info.unique_name);
  m_structs.push_back(info);

  std::string& code = block_text(m_current_block);
  write_location(code, loc);
  code += "struct " + id_to_name(id) + "\n{\n";
  for (const struct_member_info& member : info.member_list)
  {
    code += "\t";
    // Members are written in the parameter form because they may carry interpolation modifiers.
    write_type<true, true>(code, member.type);
    code += " " + member.name;
    write_array_suffix(code, member.type);
    if (!member.semantic.empty())
      code += " : " + convert_semantic(member.semantic);
    code += ";\n";
  }
  code += "};\n";
  return id;
}

// Writes no HLSL: the texture object is declared together with each sampler that reads it. The
// binding of all ones means that none is assigned.
u32 codegen_hlsl::define_texture(const location&, texture_info& info)
{
  const u32 id = m_next_id++;
  info.id = id;
  info.binding = ~0u;
  define_name<naming::plain>(id, info.unique_name);
  m_module.textures.push_back(info);
  return id;
}

// Declares the native objects and a static struct under the sampler's own name that bundles them,
// so a sampler can be handed around as one value. Model 3 pairs the native sampler with its pixel
// size, later models pair a texture with a sampler state.
u32 codegen_hlsl::define_sampler(const location& loc, const texture_info& texture, sampler_info& info)
{
  const u32 id = m_next_id++;
  info.id = id;
  define_name<naming::plain>(id, info.unique_name);
  info.binding = m_module.num_sampler_bindings++;
  info.texture_binding = ~0u;
  // The type's position in the enumeration gives the dimension, as in write_type; a type that is
  // no sampler counts as 2D.
  const u32 dimension = is_sampler_kind(info.type.base) ? (info.type.base - type::base_sampler1d_int) % 3 + 1 : 2;
  const std::string d = std::to_string(dimension);
  const std::string& u = info.unique_name;

  std::string& code = block_text(m_current_block);
  if (m_shader_model < 40)
  {
    code += "sampler" + d + "D __" + u + "_s : register(s" + std::to_string(info.binding) + ");\n";
    write_location(code, loc);
    code += "static const ";
    write_type<false, true>(code, info.type);
    code += " " + id_to_name(id) + " = { __" + u + "_s, float" + d + "(";
    // With a semantic, the pixel size is a symbol named after it instead of the declared
    // dimensions. Otherwise a 2D texture of 1920 by 1080 gives "1.0 / 1920, 1.0 / 1080".
    if (!texture.semantic.empty())
    {
      code += texture.semantic + "_PIXEL_SIZE";
    }
    else
    {
      code += "1.0 / " + std::to_string(texture.width);
      if (dimension >= 2)
        code += ", 1.0 / " + std::to_string(texture.height);
      if (dimension >= 3)
        code += ", 1.0 / " + std::to_string(texture.depth);
    }
    code += ") }; \n";
  }
  else
  {
    // The texture object takes the sampler's element type, which its struct holds: a texture of another format
    // still binds (Direct3D fills the missing channels), whereas a Texture2D<float> in a float4 sampler struct
    // does not compile.
    std::string element = "float4";
    if (is_sampler_kind(info.type.base))
    {
      static const char* const elements[] = {"int", "uint", "float"};
      element = elements[(info.type.base - type::base_sampler1d_int) / 3];
      if (info.type.rows >= 2)
        element += std::to_string(info.type.rows);
    }
    if (element != "int" && element != "uint" && element != "float" && element != "float4")
    {
      // Each combination is kept once, for example "2D_float2"; a repeated key would make
      // write_result define the same struct twice.
      const std::string key = d + "D_" + element;
      if (std::find(m_extra_sampler_structs.begin(), m_extra_sampler_structs.end(), key) ==
          m_extra_sampler_structs.end())
      {
        m_extra_sampler_structs.push_back(key);
      }
    }
    write_location(code, loc);
    // The blank before the register number is kept: the host rewrites it in place with the pass's unit.
    code += "Texture" + d + "D<" + element + "> __" + u + "_t : register( t0); \n";
    code += "SamplerState __" + u + "_s : register( s0);\n";
    code += "static const ";
    write_type<false, true>(code, info.type);
    code += " " + id_to_name(id) + " = { __" + u + "_t, __" + u + "_s };\n";
  }
  // The list receives a copy, so the id and bindings must be filled in by now.
  m_module.samplers.push_back(info);
  return id;
}

// Writable textures need shader model 5. Below that nothing is written and the binding stays at
// all ones, but the storage is still listed and has an id.
u32 codegen_hlsl::define_storage(const location& loc, const texture_info&, storage_info& info)
{
  const u32 id = m_next_id++;
  info.id = id;
  info.binding = ~0u;
  define_name<naming::plain>(id, info.unique_name);
  if (m_shader_model >= 50)
  {
    info.binding = m_module.num_storage_bindings++;
    std::string& code = block_text(m_current_block);
    write_location(code, loc);
    if (m_shader_model >= 60)
      code += "[[vk::binding(" + std::to_string(info.binding) + ", 3)]] ";
    write_type<false, true>(code, info.type);
    code += " " + info.unique_name + " : register(u" + std::to_string(info.binding) + ");\n";
  }
  m_module.storages.push_back(info);
  return id;
}

// A uniform becomes either a compile-time constant in the body or a member of the uniform block.
// The first kind takes no room in the buffer and leaves total_uniform_size unchanged.
u32 codegen_hlsl::define_uniform(const location& loc, uniform_info& info)
{
  const u32 id = m_next_id++;
  define_name<naming::plain>(id, info.name);

  if (m_uniforms_as_spec_constants && info.has_initializer_value)
  {
    info.size = info.type.rows * info.type.cols * 4;
    if (info.type.is_array())
      info.size *= static_cast<u32>(info.type.array_length);
    std::string& code = block_text(m_current_block);
    write_location(code, loc);
    code += "static const ";
    write_type<false, true>(code, info.type);
    code += " " + id_to_name(id) + " = ";
    // A vector gets its type in front of the parentheses, so the SPEC_CONSTANT_ symbol can supply
    // a comma-separated list of components as constructor arguments.
    if (!info.type.is_scalar())
      write_type<false, false>(code, info.type);
    code += "(SPEC_CONSTANT_" + info.name + ");\n";
    m_module.spec_constants.push_back(info);
    return id;
  }

  const type& t = info.type;
  const bool matrix = t.is_matrix();
  // Every matrix row starts a new 16-byte register, but the last one takes only its own bytes: a
  // 3x3 matrix needs 2 * 16 + 12 = 44. A vector is packed, so float3 needs 12.
  const u32 element_size = matrix ? (t.rows - 1) * round_up_16(t.cols * 4) + t.cols * 4 : t.rows * 4;
  const u32 size =
      t.is_array() ? (static_cast<u32>(t.array_length) - 1) * round_up_16(element_size) + element_size : element_size;
  u32 offset = m_module.total_uniform_size;
  // A value may not straddle a register boundary. At offset 4 there are 12 bytes of room: a float3
  // stays at 4, while a float4 moves to 16. At an exact boundary the room is 0 and the offset
  // already fits.
  const u32 room = round_up_16(offset) - offset;
  if (room != 0 && size > room)
    offset = round_up_16(offset);
  info.size = size;
  info.offset = offset;
  m_module.total_uniform_size = offset + size;

  std::string& text = m_uniform_block_text;
  write_location<true>(text, loc);
  if (m_shader_model >= 40)
    text += "\t";
  // HLSL stores matrices by column unless told otherwise, whereas the size above was computed with
  // one register per row.
  if (matrix)
    text += "row_major ";
  // The type is changed on a copy, so the uniform list still reports the type the effect declared.
  type written = t;
  if (m_shader_model < 40)
  {
    // Direct3D 9 keeps bool constants in a register set of their own; written as float, the value
    // can live in the c registers with the rest.
    if (written.base == type::base_bool)
      written.base = type::base_float;
    // Every four bytes of the packed layout become a full register here: a float at offset 4 is
    // reported at 16 and bound to c1. The running total was stored before this step and must stay
    // unscaled for the next uniform.
    info.offset *= 4;
  }
  write_type<false, true>(text, written);
  text += " " + id_to_name(id);
  write_array_suffix(text, t);
  if (m_shader_model < 40)
    text += " : register(c" + std::to_string(info.offset / 16) + ")";
  text += ";\n";
  m_module.uniforms.push_back(info);
  return id;
}

// An initializer id of 0 means that there is none. In that case "const" is dropped as well,
// because a constant could not receive its value later. A variable without a name is declared
// under its numbered fallback.
u32 codegen_hlsl::define_variable(const location& loc, const type& var_type, std::string name, bool global,
                                  u32 initializer_value)
{
  const u32 id = m_next_id++;
  if (!name.empty())
    define_name<naming::numbered>(id, std::move(name));
  std::string& code = block_text(m_current_block);
  write_location(code, loc);
  if (!global)
    code += "\t";
  if (initializer_value != 0 && (var_type.qualifiers & type::qualifier_const))
    code += "const ";
  write_type<false, true>(code, var_type);
  code += " " + id_to_name(id);
  write_array_suffix(code, var_type);
  if (initializer_value != 0)
    code += " = " + id_to_name(initializer_value);
  code += ";\n";
  return id;
}

// Writes the signature alone; the body comes from the block that is entered afterwards. Parameter
// ids are stored back into the caller's info, which define_entry_point depends on.
u32 codegen_hlsl::define_function(const location& loc, function_info& info)
{
  const u32 id = m_next_id++;
  info.id = id;
  define_name<naming::plain>(id, info.unique_name);

  std::string& code = block_text(m_current_block);
  write_location(code, loc);
  write_type<false, true>(code, info.return_type);
  code += " " + id_to_name(id) + "(";
  for (size_t i = 0; i < info.parameter_list.size(); i++)
  {
    struct_member_info& param = info.parameter_list[i];
    param.definition = m_next_id++;
    define_name<naming::plain>(param.definition, param.name);
    code += "\n";
    write_location(code, param.location);
    code += "\t";
    write_type<true, true>(code, param.type);
    code += " " + id_to_name(param.definition);
    write_array_suffix(code, param.type);
    if (!param.semantic.empty())
      code += " : " + convert_semantic(param.semantic);
    if (i + 1 < info.parameter_list.size())
      code += ",";
  }
  code += ")";
  if (!info.return_semantic.empty())
    code += " : " + convert_semantic(info.return_semantic);
  code += "\n";
  // Copied only now, when the function id and all parameter ids are set.
  m_functions.push_back(std::make_unique<function_info>(info));
  return id;
}

// Registers a function as an entry point and, where it cannot serve as one directly, writes a
// wrapper that calls it. Compute shaders and everything below model 4 get a wrapper; otherwise the
// function itself is the entry point.
void codegen_hlsl::define_entry_point(function_info& function, shader_type stype, const s32* num_threads)
{
  const bool compute = stype == shader_type::compute;
  if (compute && num_threads != nullptr)
  {
    // The thread counts are part of the name, so "main" with 8, 8, 1 becomes "Emain_8_8_1" and one
    // function can be dispatched with several group sizes. The caller reads the new name from the
    // function info.
    function.unique_name = "E" + function.unique_name + "_" + std::to_string(num_threads[0]) + "_" +
                           std::to_string(num_threads[1]) + "_" + std::to_string(num_threads[2]);
  }
  else if (m_shader_model < 40)
  {
    function.unique_name = "E" + function.unique_name;
  }
  // The same function may be used by several passes; its entry point is then already listed and a
  // second wrapper would be a redefinition.
  for (const entry_point& existing : m_module.entry_points)
  {
    if (existing.name == function.unique_name)
      return;
  }
  m_module.entry_points.push_back(entry_point{function.unique_name, stype});
  if (m_shader_model >= 40 && !compute)
    return;

  const bool vertex = stype == shader_type::vertex;
  // Changes go into a copy because the call below still needs the original parameter and return
  // types.
  function_info wrapper = function;
  const u32 ret = m_next_id++;
  define_name<naming::numbered>(ret, "ret");
  std::string position;

  // Looks for the position in the returned struct, in the return value itself and, further down,
  // in the parameters. An empty string at the end means that there is no position to correct.
  if (vertex && function.return_type.base == type::base_struct)
  {
    if (const struct_info* s = find_struct(function.return_type.struct_definition))
    {
      for (const struct_member_info& member : s->member_list)
      {
        if (is_position_semantic(member.semantic))
          position = id_to_name(ret) + "." + member.name;
      }
    }
  }
  // Direct3D 9 wants four components for a colour output, so the wrapper widens the type and pads
  // the function's narrower result.
  if (is_color_semantic(function.return_semantic))
    wrapper.return_type.rows = 4;
  if (vertex && is_position_semantic(function.return_semantic))
    position = id_to_name(ret);
  for (struct_member_info& param : wrapper.parameter_list)
  {
    if (is_color_semantic(param.semantic))
      param.type.rows = 4;
    // In a model 3 pixel shader the screen position is read through VPOS.
    if (!vertex && is_position_semantic(param.semantic))
      param.semantic = "VPOS";
  }

  if (compute && num_threads != nullptr)
  {
    block_text(m_current_block) += "[numthreads(" + std::to_string(num_threads[0]) + ", " +
                                   std::to_string(num_threads[1]) + ", " + std::to_string(num_threads[2]) + ")]\n";
  }
  // The empty location keeps a line marker away from the generated wrapper. The call also gives
  // the wrapper's parameters new ids, so it has to come before the loops that look up their names.
  define_function({}, wrapper);

  // The position the wrapper corrects, named as the wrapper declared its parameters.
  if (vertex)
  {
    for (const struct_member_info& param : wrapper.parameter_list)
    {
      const std::string name = id_to_name(param.definition);
      if (param.type.base == type::base_struct)
      {
        if (const struct_info* s = find_struct(param.type.struct_definition))
        {
          for (const struct_member_info& member : s->member_list)
          {
            if (is_position_semantic(member.semantic))
              position = name + "." + member.name;
          }
        }
      }
      if (is_position_semantic(param.semantic))
        position = name;
    }
  }

  const u32 block = create_block();
  enter_block(block);
  std::string& code = block_text(block);
  // Colour parameters are cleared first because the function may fill fewer than four components;
  // with a float3, w would otherwise stay unset.
  for (const struct_member_info& param : wrapper.parameter_list)
  {
    if (is_color_semantic(param.semantic))
      code += "\t" + id_to_name(param.definition) + " = float4(0.0, 0.0, 0.0, 0.0);\n";
  }
  code += "\t";
  const bool color_result = is_color_semantic(function.return_semantic);
  if (color_result)
  {
    // Opens a constructor around the call that is closed after the padding: a float3 result
    // becomes "float4(f(...), 0.0)".
    code += "const float4 " + id_to_name(ret) + " = float4(";
  }
  else if (function.return_type.base != type::base_void)
  {
    write_type<false, true>(code, function.return_type);
    code += " " + id_to_name(ret) + " = ";
  }
  code += id_to_name(function.id) + "(";
  for (size_t i = 0; i < function.parameter_list.size(); i++)
  {
    if (i != 0)
      code += ", ";
    code += id_to_name(wrapper.parameter_list[i].definition);
    const struct_member_info& param = function.parameter_list[i];
    // Passes just the components that the function declares, such as ".xyz" for three rows, so
    // that the widened variable fits the parameter.
    if (is_color_semantic(param.semantic))
      code += "." + std::string("xyzw").substr(0, std::min<u32>(param.type.rows, 4));
  }
  code += ")";
  if (color_result)
  {
    for (u32 i = function.return_type.rows; i < 4; i++)
      code += ", 0.0";
    code += ")";
  }
  code += ";\n";
  // Multiplying by w cancels the later perspective divide: (x + t * w) / w equals x / w + t, so
  // the shift on screen is the same at any depth. Only wrappers below model 4 get here with a
  // vertex shader, which is where __TEXEL_SIZE__ is declared.
  if (vertex && !position.empty())
    code += "\t" + position + ".xy += __TEXEL_SIZE__ * " + position + ".ww;\n";

  // An id of 0 stands for a return without a value.
  leave_block_and_return(function.return_type.base != type::base_void ? ret : 0);
  leave_function();
}

} // namespace reshadefx::hlsl
