/*
 * Parses the rest of a variable declaration once its type and name are known, and registers the
 * result with the code generator and the symbol table. parse_variable checks the qualifiers, reads
 * the array size, then either a semantic or annotations followed by an initial value or property
 * block, and finally picks one kind of definition. parse_property_block fills the info records
 * that parse_variable owns; for a sampler or storage it copies in the texture they refer to, which
 * the later dimension and format checks depend on. The type helpers rest on the numeric order of
 * the base types.
 */
#include "reshadefx/effect_parser.h"

#include <cctype>
#include <string_view>
#include <unordered_map>

namespace reshadefx
{

namespace
{
struct property_keyword
{
  std::string_view name;
  u32 value;
};

// Any keyword is accepted for any numeric property.
constexpr property_keyword PROPERTY_KEYWORDS[] = {
    {"NONE", 0},          {"POINT", 0},        {"LINEAR", 1},         {"WRAP", 1},      {"REPEAT", 1},
    {"MIRROR", 2},        {"CLAMP", 3},        {"BORDER", 4},         {"R8", 1},        {"R16", 2},
    {"R16F", 3},          {"R32I", 4},         {"R32U", 5},           {"R32F", 6},      {"RG8", 7},
    {"R8G8", 7},          {"RG16", 8},         {"R16G16", 8},         {"RG16F", 9},     {"R16G16F", 9},
    {"RG32F", 10},        {"R32G32F", 10},     {"RGBA8", 11},         {"R8G8B8A8", 11}, {"RGBA16", 12},
    {"R16G16B16A16", 12}, {"RGBA16F", 13},     {"R16G16B16A16F", 13}, {"RGBA32F", 14},  {"R32G32B32A32F", 14},
    {"RGB10A2", 15},      {"R10G10B10A2", 15},
};

// Built on the first call and shared afterwards. The keys view the string literals of the table,
// so they stay valid, and they are upper case, so the caller converts a word before looking it up.
const std::unordered_map<std::string_view, u32>& property_keyword_lookup()
{
  static const std::unordered_map<std::string_view, u32> s_enum_values = []()
  {
    std::unordered_map<std::string_view, u32> map;
    for (const property_keyword& keyword : PROPERTY_KEYWORDS)
      map.emplace(keyword.name, keyword.value);
    return map;
  }();
  return s_enum_values;
}

// Depends on the texture bases being adjacent in the enumeration, from one to three dimensions.
bool is_texture(const type& t)
{
  return t.base >= type::base_texture1d && t.base <= type::base_texture3d;
}

bool is_sampler(const type& t)
{
  return t.base >= type::base_sampler1d_int && t.base <= type::base_sampler3d_float;
}

bool is_storage(const type& t)
{
  return t.base >= type::base_storage1d_int && t.base <= type::base_storage3d_float;
}

// 1, 2 or 3 for an object type; sampler and storage bases run int, uint, float in groups of three dimensions.
u32 object_dimension(const type& t)
{
  if (is_texture(t))
    return t.base - type::base_texture1d + 1u;
  // A base four places after base_sampler1d_int gives 4 % 3 + 1 = 2: a two-dimensional sampler
  // with unsigned elements.
  if (is_sampler(t))
    return (t.base - type::base_sampler1d_int) % 3u + 1u;
  // Storage types end here. A numeric type would get a meaningless number, so callers test the
  // kind of object first.
  return (t.base - type::base_storage1d_int) % 3u + 1u;
}

// 0 signed, 1 unsigned, 2 floating elements.
u32 object_element_kind(const type& t)
{
  // Meant for samplers and storages, not for textures. Offsets 0 to 2 from the first base give 0,
  // 3 to 5 give 1 and 6 to 8 give 2.
  const u32 first = is_sampler(t) ? type::base_sampler1d_int : type::base_storage1d_int;
  return (t.base - first) / 3u;
}

// Formats other than r32i and r32u count as floating point, so an integer sampler on an rgba8
// texture is refused.
bool element_fits_format(const type& t, texture_format format)
{
  const u32 kind = object_element_kind(t);
  if (format == texture_format::r32i)
    return kind == 0;
  if (format == texture_format::r32u)
    return kind == 1;
  return kind == 2;
}

} // namespace

// Returns false when the declaration is given up, and also when just its annotations had errors,
// although the symbol is registered in that case. The type is taken by value because its
// qualifiers and array length are adjusted on the way; the symbol and the definitions store the
// adjusted copy.
bool parser::parse_variable(type t, std::string name, bool global)
{
  // Taken before parsing moves m_last_token on, so that later messages about the declaration still
  // point here.
  const location where = m_last_token.location;
  // The texts start with the quote that closes the name: foo gives "'foo': variables cannot be
  // void".
  const auto fail = [&](u32 code, const char* text)
  {
    error(where, code, "'" + name + text);
    return false;
  };

  if (t.base == type::base_void)
    return fail(3038, "': variables cannot be void");
  if (t.qualifiers & type::qualifier_inout)
    return fail(3055, "': variables cannot be declared 'in' or 'out'");

  const bool object = is_texture(t) || is_sampler(t) || is_storage(t);
  if (!global)
  {
    // A local marked static is treated like a plain one from here on; the static test after the
    // initializer no longer sees the bit.
    t.qualifiers &= ~type::qualifier_static;
    if (t.qualifiers & type::qualifier_extern)
      return fail(3006, "': local variables cannot be declared 'extern'");
    if (t.qualifiers & type::qualifier_uniform)
      return fail(3047, "': local variables cannot be declared 'uniform'");
    if (t.qualifiers & type::qualifier_groupshared)
      return fail(3010, "': local variables cannot be declared 'groupshared'");
    if (object)
      return fail(3038, "': local variables cannot be texture, sampler or storage objects");
  }
  else if (t.qualifiers & type::qualifier_static)
  {
    // A static global becomes neither extern nor uniform, so it ends as a constant or a plain
    // variable below.
    if (t.qualifiers & type::qualifier_uniform)
      return fail(3007, "': uniform global variables cannot be declared 'static'");
    if (t.qualifiers & type::qualifier_volatile)
      return fail(3008, "': global variables cannot be declared 'volatile'");
  }
  else if (!(t.qualifiers & type::qualifier_groupshared))
  {
    // Has to run before the next step sets the uniform bit, which would make an implicit uniform
    // look like a declared one.
    if (!object && !(t.qualifiers & type::qualifier_uniform))
      warning(where, 5000, "'" + name + "': global variables are considered 'uniform' by default");
    t.qualifiers |= type::qualifier_extern | type::qualifier_uniform;
    // Tested after the uniform bit is set, so a global "const float x = 1;" without static fails
    // here as well.
    if (t.qualifiers & type::qualifier_const)
      return fail(3035, "': variables which are 'uniform' cannot be declared 'const'");
  }

  // Afterwards array_length is 0 for no array, positive for a stated size and negative for a size
  // left open, which the initial value must then supply.
  if (!parse_array_size(t))
    return false;

  expression initializer;
  // Holds the texture being declared or, for a sampler or storage, a copy of the texture its
  // "Texture" property names.
  texture_info texture;
  sampler_info sampler;
  storage_info storage;
  std::vector<annotation> annotations;
  // Bad annotations do not stop the declaration: the name still gets registered, so later uses of
  // it find a symbol, and the failure is returned at the end.
  bool success = true;

  if (accept(':'))
  {
    if (!expect(tokenid::identifier))
      return false;
    if (!global)
    {
      error(m_last_token.location, 3043, "'" + name + "': local variables cannot have semantics");
      return false;
    }
    // Upper case makes "color" and "COLOR" the same semantic. A declaration with a semantic skips
    // annotations, initial value and property block.
    texture.semantic = to_upper(m_last_token.literal_as_string);
  }
  else
  {
    if (global)
      success = parse_annotations(annotations);

    if (accept('='))
    {
      if (!parse_expression_assignment(initializer))
        return false;
      // Errors about the value point at the value, while fail points at the declaration.
      const auto fail_at_initializer = [&](u32 code, const std::string& text)
      {
        error(initializer.location, code, "'" + name + text);
        return false;
      };

      if (t.qualifiers & type::qualifier_groupshared)
        return fail_at_initializer(3009, "': variables declared 'groupshared' cannot have an initializer");
      // A local may start from a value computed at run time; constants and uniforms at global
      // scope are stored from known_value below.
      if (global && !initializer.compile_time)
        return fail_at_initializer(3011, "': initial value must be a literal expression");
      // "float a[3]" with a two-element value fails because 3 != 2, whereas "float a[]" has a
      // negative length and skips this comparison. A rank of 0 rejects the pair of types.
      if ((t.array_length >= 0 && t.array_length != initializer.type.array_length) ||
          type::rank(initializer.type, t) == 0)
      {
        return fail_at_initializer(3017, "': initial value (" + initializer.type.description() +
                                             ") does not match variable type (" + t.description() + ")");
      }
      if (initializer.type.rows < t.rows || initializer.type.cols < t.cols)
      {
        // Only a single number is broadcast.
        if (!initializer.type.is_scalar())
        {
          return fail_at_initializer(3017, "': cannot implicitly convert these vector types (from " +
                                               initializer.type.description() + " to " + t.description() + ")");
        }
      }
      else if (initializer.type.array_length != 0)
      {
        // Settles the length of an open array: "float a[]" with two values becomes a[2]. For a
        // stated size the lengths are equal already.
        t.array_length = initializer.type.array_length;
      }
      if (initializer.type.components() > t.components())
        warning(initializer.location, 3206, "implicit truncation of vector type");

      // Comes after the array length is settled, since t is the target of the conversion. The
      // constant stored below is thereby in the declared type.
      initializer.add_cast_operation(t);
      if (t.qualifiers & type::qualifier_static)
        initializer.type.qualifiers |= type::qualifier_static;
    }
    else if (t.is_numeric() || t.base == type::base_struct)
    {
      // Without a value a constant is an error, a uniform keeps its untouched initializer so that
      // define_uniform can tell there is none, and other variables start from a default constant.
      if (t.qualifiers & type::qualifier_const)
        return fail(3012, "': missing initial value");
      if (!(t.qualifiers & type::qualifier_uniform))
        initializer.reset_to_rvalue_constant(where, constant(), t);
    }
    else if (global && accept('{'))
    {
      // Numeric and struct types were handled by the branch before, so a brace after their name is
      // not taken for a property block.
      if (!parse_property_block(t, name, where, texture, sampler, storage))
        return false;
    }
  }

  // Cannot be tested earlier, because the initial value may have supplied the length.
  if (t.array_length < 0)
    return fail(3074, "': implicit array missing initial value");

  symbol entry;
  entry.kind = symbol_kind::variable;
  // Copied once the qualifiers and the array length are final.
  entry.type = t;

  if (is_texture(t))
  {
    texture.name = name;
    // The cast relies on the texture_type values being the number of dimensions, as do the
    // comparisons for samplers and storages below.
    texture.type = static_cast<texture_type>(object_dimension(t));
    texture.unique_name = make_unique_name('V', name);
    texture.annotations = std::move(annotations);
    entry.id = m_codegen->define_texture(where, texture);
  }
  else if (is_sampler(t))
  {
    // An empty name means no "Texture" property was read, so the texture record holds nothing to
    // check against. From here on it is the copy of the referenced texture.
    if (sampler.texture_name.empty())
      return fail(3012, "': missing 'Texture' property");
    if (static_cast<u32>(texture.type) != object_dimension(t))
      return fail(3521, "': type mismatch between texture and sampler type");
    if (sampler.srgb && texture.format != texture_format::rgba8)
      return fail(4582, "': texture does not support sRGB sampling (only textures with RGBA8 format do)");
    if (!element_fits_format(t, texture.format))
      return fail(4582, "': type mismatch between texture format and sampler element type");
    sampler.name = name;
    sampler.type = t;
    sampler.unique_name = make_unique_name('V', name);
    entry.id = m_codegen->define_sampler(where, texture, sampler);
  }
  else if (is_storage(t))
  {
    if (storage.texture_name.empty())
      return fail(3012, "': missing 'Texture' property");
    if (static_cast<u32>(texture.type) != object_dimension(t))
      return fail(3521, "': type mismatch between texture and storage type");
    if (!element_fits_format(t, texture.format))
      return fail(4582, "': type mismatch between texture format and storage element type");
    storage.name = name;
    storage.type = t;
    storage.unique_name = make_unique_name('V', name);
    // Levels count from 0, so a texture with 3 levels has 2 as its last: a requested level 5
    // becomes 2.
    if (storage.level >= texture.levels)
      storage.level = static_cast<u16>(texture.levels - 1);
    entry.id = m_codegen->define_storage(where, texture, storage);
  }
  else if (t.is_numeric() && (t.qualifiers & type::qualifier_const) && t.array_length <= 99 && initializer.compile_time)
  {
    // No variable is defined for such a constant; the symbol carries the value itself. This covers
    // static constants at global scope and local constants with a known value. An array of 100
    // elements goes on to the plain variable below instead.
    entry.kind = symbol_kind::constant;
    entry.id = 0;
    entry.constant = std::move(initializer.known_value);
  }
  else if ((t.is_numeric() || t.base == type::base_struct || t.base == type::base_string) &&
           (t.qualifiers & type::qualifier_uniform))
  {
    uniform_info uniform;
    uniform.name = name;
    uniform.type = t;
    uniform.annotations = std::move(annotations);
    // Lets the code generator tell a uniform with a stated start value from one without.
    uniform.has_initializer_value = initializer.compile_time;
    uniform.initializer_value = initializer.known_value;
    entry.id = m_codegen->define_uniform(where, uniform);
  }
  else
  {
    // A groupshared variable has no start value, so 0 is passed in place of a value id. Locals
    // keep their name; globals get a unique one.
    const u32 value = (t.qualifiers & type::qualifier_groupshared) ? 0 : m_codegen->emit_load(initializer, false);
    entry.id = m_codegen->define_variable(where, t, global ? make_unique_name('V', name) : name, global, value);
  }

  // The name is added last, so the initial value was parsed without it: in "float x = x;" the
  // right-hand x is one from an outer scope.
  if (!insert_symbol(name, entry, global))
  {
    error(where, 3003, "redefinition of '" + name + "'");
    return false;
  }
  return success;
}

// Reads entries of the form "Name = value;" after the opening brace, up to and including the
// closing one. The type decides which record is written: texture for a texture, sampler or storage
// for the other two, whose texture record is replaced by a copy.
bool parser::parse_property_block(const type& t, const std::string& name, const location& where, texture_info& texture,
                                  sampler_info& sampler, storage_info& storage)
{
  if (t.qualifiers & type::qualifier_const)
  {
    error(where, 3035, "'" + name + "': this variable type cannot be declared 'const'");
    return false;
  }

  // After an error the rest of the block is skipped, so parsing resumes behind the brace and one
  // block reports at most one such error.
  const auto give_up = [this]()
  {
    consume_until('}');
    return false;
  };

  while (m_next_token.id != tokenid::brace_close)
  {
    if (!expect(tokenid::identifier))
      return give_up();
    // Copied because reading the value overwrites m_last_token.
    const std::string property = m_last_token.literal_as_string;
    const location property_location = m_last_token.location;
    if (!expect('='))
      return give_up();

    expression value;
    bool keyword = false;
    // A single word is first tried as a keyword; if it is none, restore puts it back and the
    // general expression parser reads it. Keywords therefore win over variables of the same name,
    // and "Format = rgba8" gives 11.
    backup();
    if (accept(tokenid::identifier))
    {
      const auto& lookup = property_keyword_lookup();
      if (const auto it = lookup.find(to_upper(m_last_token.literal_as_string)); it != lookup.end())
      {
        value.reset_to_rvalue_constant(m_last_token.location, it->second);
        keyword = true;
      }
      else
      {
        restore();
      }
    }
    if (!keyword && !parse_expression_multary(value, 0))
      return give_up();

    // Property names are compared exactly, unlike the keywords, so "width" is not recognized.
    if (property == "Texture")
    {
      // A texture whose declaration failed was reported there.
      if (value.value_id == PLACEHOLDER_ID && !value.compile_time)
        return give_up();
      const texture_info* found = nullptr;
      if (is_texture(value.type))
      {
        for (texture_info& record : m_codegen->get_module().textures)
        {
          if (record.id == value.value_id)
          {
            // Set on the module's own record, not on a copy, and before the copy below is made, so
            // both carry it.
            if (is_storage(t))
              record.storage_access = true;
            found = &record;
            break;
          }
        }
      }
      if (!found)
      {
        error(value.location, 3020, "type mismatch, expected texture name");
        return give_up();
      }
      if (is_sampler(t) || is_storage(t))
      {
        texture = *found;
        // Both names are set whichever object is declared; parse_variable reads the one that
        // belongs to its type.
        sampler.texture_name = found->unique_name;
        storage.texture_name = found->unique_name;
      }
    }
    else
    {
      if (!value.compile_time || !value.type.is_scalar())
      {
        error(value.location, 3538, "value must be a literal scalar expression");
        return give_up();
      }
      // Numeric properties pass through a signed integer, so "Width = 512.0" ends as 512.
      value.add_cast_operation({type::base_int, 1, 1, 0, 0, 0});
      const s32 number = value.known_value.int_at(0);
      if (number < 0)
        warning(value.location, 3571, "negative value specified for property '" + property + "'");
      const u32 unsigned_number = static_cast<u32>(number);
      // Guards the narrowing casts below: 65536 would turn into 0 as a 16-bit number. Values
      // outside the range fall back to 1.
      const bool in_u16 = number >= 1 && number <= 65535;

      bool known = true;
      if (is_texture(t))
      {
        // Zero and negative sizes become 1. "Height" on a one-dimensional texture, or "Depth" on a
        // two-dimensional one, counts as unrecognized.
        const u32 dimension = object_dimension(t);
        if (property == "Width")
          texture.width = number < 2 ? 1 : unsigned_number;
        else if (property == "Height" && dimension >= 2)
          texture.height = number < 2 ? 1 : unsigned_number;
        else if (property == "Depth" && dimension == 3)
          texture.depth = in_u16 ? static_cast<u16>(number) : 1;
        else if (property == "MipLevels")
          texture.levels = in_u16 ? static_cast<u16>(number) : 1;
        else if (property == "Format")
          texture.format = static_cast<texture_format>(unsigned_number);
        else
          known = false;
      }
      else if (is_sampler(t))
      {
        // The filter packs three two-bit fields: minification in bits 4 and 5, magnification in
        // bits 2 and 3, mip in bits 0 and 1. Each mask keeps the other two fields, so the
        // properties may come in whatever order. Starting from 0, LINEAR for all three gives 0x10,
        // then 0x14, then 0x15.
        if (property == "SRGBTexture" || property == "SRGBReadEnable")
          sampler.srgb = number != 0;
        else if (property == "AddressU")
          sampler.address_u = static_cast<texture_address_mode>(unsigned_number);
        else if (property == "AddressV")
          sampler.address_v = static_cast<texture_address_mode>(unsigned_number);
        else if (property == "AddressW")
          sampler.address_w = static_cast<texture_address_mode>(unsigned_number);
        else if (property == "MinFilter")
          sampler.filter = (sampler.filter & 0x0F) | ((unsigned_number * 16) & 0x30);
        else if (property == "MagFilter")
          sampler.filter = (sampler.filter & 0x33) | ((unsigned_number & 3) * 4);
        else if (property == "MipFilter")
          sampler.filter = (sampler.filter & 0x3C) | (unsigned_number & 3);
        else if (property == "MinLOD" || property == "MaxMipLevel")
          sampler.min_lod = static_cast<float>(number);
        else if (property == "MaxLOD")
          sampler.max_lod = static_cast<float>(number);
        else if (property == "MipLODBias" || property == "MipMapLodBias")
          sampler.lod_bias = static_cast<float>(number);
        else
          known = false;
      }
      else if (is_storage(t))
      {
        // Numbers outside 1 to 65534 select level 0. Whether the texture has that many levels is
        // settled in parse_variable, since "Texture" may come later in the block.
        if (property == "MipLOD" || property == "MipLevel")
          storage.level = (number >= 1 && number <= 65534) ? static_cast<u16>(number) : 0;
        else
          known = false;
      }

      if (!known)
      {
        error(property_location, 3004, "unrecognized property '" + property + "'");
        return give_up();
      }
    }

    if (!expect(';'))
      return give_up();
  }
  return expect('}');
}

} // namespace reshadefx
