/*
 * Parses a technique with its passes and checks each pass before it is stored in the module.
 * parse_technique collects what parse_technique_pass reads: state assignments taken in source
 * order, where shaders and render targets are resolved as symbols and the other states as
 * constants. Checks that need the whole pass wait until its body has been read and run only if no
 * error came before; for a vertex and pixel shader pair they include check_pass_interface.
 * Semantic errors clear a flag and parsing goes on, while syntax errors abandon the pass.
 */
#include "reshadefx/effect_parser.h"

#include <cctype>
#include <string_view>
#include <unordered_map>

namespace reshadefx
{

namespace
{
// Maps a state keyword to its number. The families share one table and their numbers overlap, for
// example ADD, KEEP and LESS are all 1, so the meaning comes from the state that is assigned.
// Names must be upper case, because the source word is converted to upper case before the lookup.
struct pass_state_keyword
{
  std::string_view name;
  u32 value;
};

// Any keyword is accepted for any numeric state.
constexpr pass_state_keyword PASS_STATE_KEYWORDS[] = {
    {"NONE", 0},         {"ZERO", 0},          {"ONE", 1},          {"ADD", 1},         {"SUBTRACT", 2},
    {"REVSUBTRACT", 3},  {"MIN", 4},           {"MAX", 5},          {"SRCCOLOR", 2},    {"INVSRCCOLOR", 3},
    {"DESTCOLOR", 4},    {"INVDESTCOLOR", 5},  {"SRCALPHA", 6},     {"INVSRCALPHA", 7}, {"DESTALPHA", 8},
    {"INVDESTALPHA", 9}, {"KEEP", 1},          {"REPLACE", 2},      {"INCRSAT", 3},     {"DECRSAT", 4},
    {"INVERT", 5},       {"INCR", 6},          {"DECR", 7},         {"NEVER", 0},       {"LESS", 1},
    {"EQUAL", 2},        {"LEQUAL", 3},        {"LESSEQUAL", 3},    {"GREATER", 4},     {"NEQUAL", 5},
    {"NOTEQUAL", 5},     {"GEQUAL", 6},        {"GREATEREQUAL", 6}, {"ALWAYS", 7},      {"POINTS", 1},
    {"POINTLIST", 1},    {"LINES", 2},         {"LINELIST", 2},     {"LINESTRIP", 3},   {"TRIANGLES", 4},
    {"TRIANGLELIST", 4}, {"TRIANGLESTRIP", 5},
};

// A per-target state name: the word alone selects all targets (-1), the word and a digit 0-7 one target.
bool match_target_state(const std::string& name, std::string_view word, int& target)
{
  // A name shorter than the word also fails this comparison, which keeps the index used for the
  // digit below within the string.
  if (name.compare(0, word.size(), word) != 0)
    return false;
  if (name.size() == word.size())
  {
    target = -1;
    return true;
  }
  const char digit = name[word.size()];
  // Besides bad digits this turns away longer state names with the same start. BlendOpAlpha tested
  // against BlendOp has an A at this position, so it is left for its own test.
  if (digit < '0' || digit > '7')
    return false;
  target = digit - '0';
  return true;
}

// Writes one entry, or all of them for a negative target. Assignments apply in source order:
// BlendEnable = true followed by BlendEnable1 = false leaves only target 1 off, while the reverse
// order turns all of them on. T is deduced from both the field and the value, so callers must pass
// exactly the element type.
template<typename T, size_t N>
void store_per_target(std::array<T, N>& field, int target, T value)
{
  if (target < 0)
    field.fill(value);
  else
    field[static_cast<size_t>(target)] = value;
}

// Builds the map on first use and returns the same one from then on. Its keys are views of string
// literals, which live as long as the program. emplace keeps the first entry if a name were listed
// twice.
const std::unordered_map<std::string_view, u32>& pass_state_keyword_lookup()
{
  static const std::unordered_map<std::string_view, u32> s_enum_values = []()
  {
    std::unordered_map<std::string_view, u32> map;
    for (const pass_state_keyword& keyword : PASS_STATE_KEYWORDS)
      map.emplace(keyword.name, keyword.value);
    return map;
  }();
  return s_enum_values;
}

} // namespace

// Parses a technique from its name onwards. A technique with a failed pass is still added to the
// module with the passes that succeeded, and the false result tells the caller about the failure.
// It is not added when parsing stops early.
bool parser::parse_technique()
{
  if (!expect(tokenid::identifier))
    return false;

  technique_info info;
  info.name = m_last_token.literal_as_string;
  bool success = parse_annotations(info.annotations);
  if (!expect('{'))
    return false;

  while (m_next_token.id != tokenid::brace_close)
  {
    pass_info pass;
    if (parse_technique_pass(pass))
    {
      info.passes.push_back(std::move(pass));
    }
    else
    {
      // After a failed pass, parsing goes on only if the next token can continue the technique, so
      // later passes still get their errors reported. Other tokens, end of file included, end it
      // here, which also keeps the loop from spinning.
      if (m_next_token.id != tokenid::brace_close && m_next_token.id != tokenid::pass)
      {
        consume_until('}');
        return false;
      }
      success = false;
    }
  }

  m_codegen->get_module().techniques.push_back(std::move(info));
  const bool closed = expect('}');
  return success && closed;
}

// Parses one pass into the given record; its name is optional. The record may be partly filled
// when the result is false, and parse_technique then drops it.
bool parser::parse_technique_pass(pass_info& pass)
{
  if (!expect(tokenid::pass))
    return false;
  // Kept for errors that concern the pass as a whole and have no single state to point at.
  const location pass_location = m_last_token.location;
  if (accept(tokenid::identifier))
    pass.name = m_last_token.literal_as_string;
  if (!expect('{'))
    return false;

  // Used for syntax errors, after which the position within the pass is unknown. Errors in meaning
  // only clear valid, so the remaining states are still read.
  const auto give_up = [this]()
  {
    consume_until('}');
    return false;
  };

  bool valid = true;
  bool targets_support_srgb = true;
  // These copies outlive the state loop, because the sampler, storage and interface checks need
  // the functions after the whole body has been read.
  function_info vs_info, ps_info, cs_info;

  while (m_next_token.id != tokenid::brace_close)
  {
    if (!expect(tokenid::identifier))
      return give_up();
    const std::string state = m_last_token.literal_as_string;
    const location state_location = m_last_token.location;
    if (!expect('='))
      return give_up();

    const bool shader_state = state == "VertexShader" || state == "PixelShader" || state == "ComputeShader";
    int target_slot = -1;
    bool target_state = false;
    // RenderTarget alone means slot 0, and RenderTarget3 has the digit 3 at index 12 and means
    // slot 3. RenderTargetWriteMask has a W there, so it is left to the constant states below.
    if (state.compare(0, 12, "RenderTarget") == 0)
    {
      if (state.size() == 12)
      {
        target_state = true;
        target_slot = 0;
      }
      else if (state[12] >= '0' && state[12] <= '7')
      {
        target_state = true;
        target_slot = state[12] - '0';
      }
    }

    if (shader_state || target_state)
    {
      const location value_location = m_next_token.location;
      std::string value_name;
      scoped_symbol found;
      if (!accept_symbol(value_name, found))
        return give_up();

      // Thread group sizes for a compute shader. They are parsed after any symbol in this branch
      // but used only when a compute entry point is defined.
      s32 num_threads[3] = {1, 1, 1};
      if (accept('<'))
      {
        expression sizes[3];
        if (!parse_expression_multary(sizes[0], 8) || !expect(',') || !parse_expression_multary(sizes[1], 8))
          return give_up();
        const bool third = accept(',');
        if (third && !parse_expression_multary(sizes[2], 8))
          return give_up();
        // The third size may be left out and is then 1, so <8, 8> gives 8, 8, 1.
        if (!third)
          sizes[2].reset_to_rvalue_constant(sizes[1].location, 1);
        for (expression& size : sizes)
        {
          // The sizes become part of the entry point, so they must be known while parsing.
          if (!size.compile_time)
          {
            error(size.location, 3011, "value must be a literal expression");
            return give_up();
          }
        }
        for (size_t i = 0; i < 3; i++)
        {
          // The cast comes first so that int_at reads an integer even when the source gave a float
          // constant.
          sizes[i].add_cast_operation({type::base_int, 1, 1, 0, 0, 0});
          num_threads[i] = sizes[i].known_value.int_at(0);
        }
        if (!expect('>'))
          return give_up();
      }

      if (found.id == PLACEHOLDER_ID)
      {
        // Its declaration failed and was reported there.
        valid = false;
      }
      else if (shader_state)
      {
        if (found.id == 0)
        {
          error(value_location, 3501, "undeclared identifier '" + value_name + "', expected function name");
          valid = false;
        }
        else if (found.kind != symbol_kind::function)
        {
          error(value_location, 3020, "type mismatch, expected function name");
          valid = false;
        }
        else if (const function_info* function = m_codegen->find_function(found.id))
        {
          // shader_state admits only three names, so the first letter is enough to tell them
          // apart.
          if (state[0] == 'V')
          {
            // define_entry_point works on a copy rather than on the record found by id.
            // unique_name is read after the call, so a name changed there is the one the pass
            // refers to.
            vs_info = *function;
            m_codegen->define_entry_point(vs_info, shader_type::vertex, nullptr);
            pass.vertex_shader = vs_info.unique_name;
          }
          else if (state[0] == 'P')
          {
            ps_info = *function;
            m_codegen->define_entry_point(ps_info, shader_type::pixel, nullptr);
            pass.pixel_shader = ps_info.unique_name;
          }
          else
          {
            cs_info = *function;
            m_codegen->define_entry_point(cs_info, shader_type::compute, num_threads);
            pass.compute_shader = cs_info.unique_name;
          }
        }
      }
      else
      {
        texture_info* texture = nullptr;
        if (found.id == 0)
        {
          error(value_location, 3004, "undeclared identifier '" + value_name + "', expected texture name");
          valid = false;
        }
        else if (found.type.base < type::base_texture1d || found.type.base > type::base_texture3d)
        {
          error(value_location, 3020, "type mismatch, expected texture name");
          valid = false;
        }
        else if (found.type.base != type::base_texture2d)
        {
          // The dimension is worked out from the enumerator distance, which relies on the texture
          // types being consecutive: a 3D texture gives 2 + 1 = 3.
          error(value_location, 3020,
                "cannot use texture" + std::to_string(found.type.base - type::base_texture1d + 1) +
                    "D as render target");
          valid = false;
        }
        else
        {
          // The search runs over the module's own records rather than copies, because the match is
          // marked as a render target below.
          for (texture_info& record : m_codegen->get_module().textures)
          {
            if (record.id == found.id)
            {
              texture = &record;
              break;
            }
          }
        }
        if (texture)
        {
          texture->render_target = true;
          // A zero size means that no target has set it yet. With a 1920x1080 target already
          // stored, a 960x540 one is an error. DispatchSizeX and DispatchSizeY write to the same
          // two fields.
          if (pass.width != 0 && pass.height != 0 && (pass.width != texture->width || pass.height != texture->height))
          {
            error(value_location, 4545,
                  "cannot use multiple render targets with different texture dimensions (is " +
                      std::to_string(texture->width) + "x" + std::to_string(texture->height) + ", but expected " +
                      std::to_string(pass.width) + "x" + std::to_string(pass.height) + ")");
            valid = false;
          }
          pass.width = texture->width;
          pass.height = texture->height;
          pass.render_target_names[static_cast<size_t>(target_slot)] = texture->unique_name;
          // Only noted here, since SRGBWriteEnable may come later in the pass; the two are
          // compared once the body is complete.
          if (texture->format != texture_format::rgba8)
            targets_support_srgb = false;
        }
      }
    }
    else
    {
      expression value;
      bool keyword = false;
      // An identifier may be a keyword or the start of an expression, such as a named constant.
      // The position is saved so that a word missing from the table can be read again as an
      // expression.
      backup();
      if (accept(tokenid::identifier))
      {
        const auto& lookup = pass_state_keyword_lookup();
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

      // Parsing continues with whatever value is there, which does no harm to the result because
      // the pass is already marked invalid.
      if (!value.compile_time || !value.type.is_scalar())
      {
        error(value.location, 3011, "pass state value must be a literal scalar expression");
        valid = false;
      }
      // After this cast the first scalar can be read as an unsigned number for every state, so
      // true arrives as 1.
      value.add_cast_operation({type::base_uint, 1, 1, 0, 0, 0});
      const u32 v = value.known_value.scalars[0];
      // Masks and enumerations take only the low eight bits, so 0x1FF becomes 0xFF. Counts,
      // dispatch sizes and the stencil reference use the full value.
      const u8 byte = static_cast<u8>(v & 0xFF);
      int target = -1;

      if (state == "SRGBWriteEnable")
        pass.srgb_write_enable = v != 0;
      else if (match_target_state(state, "BlendEnable", target))
        store_per_target(pass.blend_enable, target, v != 0);
      else if (state == "StencilEnable")
        pass.stencil_enable = v != 0;
      else if (state == "ClearRenderTargets")
        pass.clear_render_targets = v != 0;
      else if (match_target_state(state, "ColorWriteMask", target) ||
               match_target_state(state, "RenderTargetWriteMask", target))
        store_per_target(pass.color_write_mask, target, byte);
      else if (state == "StencilReadMask" || state == "StencilMask")
        pass.stencil_read_mask = byte;
      else if (state == "StencilWriteMask")
        pass.stencil_write_mask = byte;
      else if (match_target_state(state, "BlendOp", target))
        store_per_target(pass.blend_op, target, static_cast<blend_op>(byte));
      else if (match_target_state(state, "BlendOpAlpha", target))
        store_per_target(pass.blend_op_alpha, target, static_cast<blend_op>(byte));
      else if (match_target_state(state, "SrcBlend", target))
        store_per_target(pass.src_blend, target, static_cast<blend_factor>(byte));
      else if (match_target_state(state, "SrcBlendAlpha", target))
        store_per_target(pass.src_blend_alpha, target, static_cast<blend_factor>(byte));
      else if (match_target_state(state, "DestBlend", target))
        store_per_target(pass.dest_blend, target, static_cast<blend_factor>(byte));
      else if (match_target_state(state, "DestBlendAlpha", target))
        store_per_target(pass.dest_blend_alpha, target, static_cast<blend_factor>(byte));
      else if (state == "StencilFunc")
        pass.stencil_func = static_cast<stencil_func>(byte);
      else if (state == "StencilRef")
        pass.stencil_ref = v;
      else if (state == "StencilPass" || state == "StencilPassOp")
        pass.stencil_pass_op = static_cast<stencil_op>(byte);
      else if (state == "StencilFail" || state == "StencilFailOp")
        pass.stencil_fail_op = static_cast<stencil_op>(byte);
      else if (state == "StencilZFail" || state == "StencilDepthFail" || state == "StencilDepthFailOp")
        pass.stencil_depth_fail_op = static_cast<stencil_op>(byte);
      else if (state == "VertexCount")
        pass.vertex_count = v;
      else if (state == "PrimitiveType" || state == "PrimitiveTopology")
        pass.primitive_topology = static_cast<primitive_topology>(byte);
      else if (state == "DispatchSizeX")
        pass.width = v;
      else if (state == "DispatchSizeY")
        pass.height = v;
      else if (state == "DispatchSizeZ")
        pass.depth = v;
      else if (state == "GenerateMipmaps" || state == "GenerateMipMaps")
        pass.generate_mipmaps = v != 0;
      else
      {
        error(state_location, 3004, "unrecognized pass state '" + state + "'");
        valid = false;
      }
    }

    if (!expect(';'))
      return give_up();
  }

  // Skipped after an earlier error, because an undeclared shader leaves its name empty and would
  // otherwise be reported a second time as missing.
  if (valid)
  {
    const module& effect = m_codegen->get_module();
    // Copies the sampler records a shader refers to into the pass, looking each one up by id. It
    // runs after the state loop, when the pass's shaders are settled.
    const auto add_samplers = [&](const function_info& function)
    {
      for (const u32 id : function.referenced_samplers)
      {
        for (const sampler_info& sampler : effect.samplers)
        {
          if (sampler.id == id)
            pass.samplers.push_back(sampler);
        }
      }
    };

    // A compute shader decides the kind of pass. Vertex or pixel shaders given beside it only
    // cause warnings, and their interface and resources are not examined.
    if (!pass.compute_shader.empty())
    {
      // The width and height serve as dispatch sizes here, and zero counts as not given. The depth
      // is not tested.
      if (pass.width == 0 || pass.height == 0)
      {
        error(pass_location, 3012, "pass is missing 'DispatchSizeX' or 'DispatchSizeY' property");
        valid = false;
      }
      if (!pass.vertex_shader.empty())
        warning(pass_location, 3089,
                "pass is specifying both 'VertexShader' and 'ComputeShader' which cannot be used together");
      if (!pass.pixel_shader.empty())
        warning(pass_location, 3089,
                "pass is specifying both 'PixelShader' and 'ComputeShader' which cannot be used together");
      add_samplers(cs_info);
      for (const u32 id : cs_info.referenced_storages)
      {
        for (const storage_info& storage : effect.storages)
        {
          if (storage.id == id)
            pass.storages.push_back(storage);
        }
      }
    }
    else
    {
      // Both stages are tested before moving on, so a pass that lacks both reports both.
      if (pass.vertex_shader.empty())
      {
        error(pass_location, 3012, "pass is missing 'VertexShader' property");
        valid = false;
      }
      if (pass.pixel_shader.empty())
      {
        error(pass_location, 3012, "pass is missing 'PixelShader' property");
        valid = false;
      }
      if (!pass.vertex_shader.empty() && !pass.pixel_shader.empty())
      {
        // The interface can be compared only when both stages are present, since each side is
        // checked against the other.
        valid &= check_pass_interface(pass_location, vs_info, ps_info);
        add_samplers(vs_info);
        add_samplers(ps_info);
        if (!vs_info.referenced_storages.empty() || !ps_info.referenced_storages.empty())
        {
          error(pass_location, 3667, "storage writes are only valid in compute shaders");
          valid = false;
        }
      }
    }

    if (pass.srgb_write_enable && !targets_support_srgb)
    {
      error(pass_location, 4582,
            "one or more render target(s) do not support sRGB writes (only textures with RGBA8 format do)");
      valid = false;
    }
  }

  // The brace is consumed even for an invalid pass, so that parse_technique finds the next pass or
  // its own closing brace.
  const bool closed = expect('}');
  return valid && closed;
}

// Compares what the vertex shader writes with what the pixel shader reads, matched by semantic.
// Missing semantics and differing interpolation make the result false, whereas an input without a
// matching output only warns. Struct parameters and struct return values may lack a semantic of
// their own, and their members are not looked into here.
bool parser::check_pass_interface(const location& where, const function_info& vs, const function_info& ps)
{
  // Masks out the qualifiers that both stages must agree on. The in and out bits have to stay
  // outside it, since an output of one stage meets an input of the next.
  constexpr u32 INTERPOLATION = type::qualifier_linear | type::qualifier_noperspective | type::qualifier_centroid |
                                type::qualifier_nointerpolation;
  bool valid = true;
  const auto missing_semantic = [&](const function_info& function, const struct_member_info& parameter)
  {
    // A parameter that carries both the in and out qualifiers is reported as an input.
    if (parameter.type.qualifiers & type::qualifier_in)
      error(parameter.location, 3502,
            "'" + function.name + "': input parameter '" + parameter.name + "' is missing semantics");
    else
      error(parameter.location, 3503,
            "'" + function.name + "': output parameter '" + parameter.name + "' is missing semantics");
    valid = false;
  };
  const auto missing_return_semantic = [&](const function_info& function)
  {
    const type& t = function.return_type;
    // A void function returns nothing to label, so it is exempt along with structs.
    if (function.return_semantic.empty() && t.base != type::base_void && t.base != type::base_struct)
    {
      error(where, 3503, "'" + function.name + "': function return value is missing semantics");
      valid = false;
    }
  };

  // Maps each semantic the vertex shader writes to its type. Its return value goes in first, and a
  // later out parameter with the same semantic replaces the entry.
  std::unordered_map<std::string, type> vertex_outputs;
  if (!vs.return_semantic.empty())
    vertex_outputs[vs.return_semantic] = vs.return_type;
  missing_return_semantic(vs);
  for (const struct_member_info& parameter : vs.parameter_list)
  {
    if (!parameter.semantic.empty())
    {
      // Plain inputs of the vertex shader are left out, because they come from outside the pass
      // and the pixel shader cannot read them.
      if (parameter.type.qualifiers & type::qualifier_out)
        vertex_outputs[parameter.semantic] = parameter.type;
    }
    else if (parameter.type.base != type::base_struct)
    {
      missing_semantic(vs, parameter);
    }
  }

  missing_return_semantic(ps);
  for (const struct_member_info& parameter : ps.parameter_list)
  {
    if (!parameter.semantic.empty())
    {
      // Pure outputs of the pixel shader have no counterpart in the vertex shader.
      if (!(parameter.type.qualifiers & type::qualifier_in))
        continue;
      const auto it = vertex_outputs.find(parameter.semantic);
      // A float2 input with TEXCOORD0 that meets a float4 output of that semantic lands here, as
      // does an input whose semantic the vertex shader never writes. The pass stays valid in both
      // cases.
      if (it == vertex_outputs.end() || it->second != parameter.type)
      {
        warning(parameter.location, 4576,
                "'" + ps.name + "': input parameter '" + parameter.name +
                    "' semantic does not match vertex shader one");
      }
      else if ((it->second.qualifiers & INTERPOLATION) != (parameter.type.qualifiers & INTERPOLATION))
      {
        // Reached only when semantic and type already match, for example when one stage says
        // nointerpolation and the other does not.
        error(parameter.location, 4568,
              "'" + ps.name + "': input parameter '" + parameter.name +
                  "' interpolation qualifiers do not match vertex shader ones");
        valid = false;
      }
    }
    else if (parameter.type.base != type::base_struct)
    {
      missing_semantic(ps, parameter);
    }
  }
  return valid;
}

} // namespace reshadefx
