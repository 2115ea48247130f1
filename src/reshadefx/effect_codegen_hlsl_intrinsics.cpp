// Built-in functions of the effect language written as HLSL; older shader models get emulations.

#include "common/assert.h"

#include "reshadefx/effect_codegen_hlsl_private.h"

#include <string>

namespace reshadefx::hlsl
{
namespace
{

// The built-ins whose HLSL function has the same name and argument order at every shader model.
const char* same_named_call(u32 id)
{
  // Ids in the shared table are answered there; the switch below adds the names this generator
  // supplies itself.
  if (const char* name = same_named_builtin(id))
    return name;
  switch (id)
  {
  case 9:
    return "atan2";
  case 16:
    return "sincos";
  case 31:
    return "saturate";
  case 43:
    return "rsqrt";
  case 44:
    return "lerp";
  case 47:
    return "frac";
  case 59:
    return "ddx";
  case 60:
    return "ddy";
  // Three ids share mul, which picks the kind of product from the types of its arguments.
  case 77:
  case 78:
  case 79:
    return "mul";
  default:
    // A null result sends emit_call_intrinsic on to its own patterns.
    return nullptr;
  }
}

// Fills in "{0}".."{9}" with the argument names, "{r}" with the result's name and "{id}" with the result id.
std::string expand(const char* pattern, const std::vector<std::string>& args, const std::string& result, u32 id)
{
  std::string text;
  for (const char* p = pattern; *p != '\0'; p++)
  {
    // The tests run left to right and stop at the terminating zero, so a brace near the end is not
    // read past. Only single digits match: "{10}" would be copied as plain text.
    if (p[0] == '{' && p[1] >= '0' && p[1] <= '9' && p[2] == '}')
    {
      const size_t index = static_cast<size_t>(p[1] - '0');
      // A placeholder without a matching argument vanishes from the text and raises no error.
      if (index < args.size())
        text += args[index];
      // Two here plus the loop's own step pass the three characters of the placeholder.
      p += 2;
    }
    else if (p[0] == '{' && p[1] == 'r' && p[2] == '}')
    {
      text += result;
      p += 2;
    }
    else if (p[0] == '{' && p[1] == 'i' && p[2] == 'd' && p[3] == '}')
    {
      text += std::to_string(id);
      p += 3;
    }
    else
    {
      text += *p;
    }
  }
  return text;
}

// Integer textures cannot be sampled before shader model 6.7: the texel under the coordinate is loaded.
const char* integer_texel_load(u32 intrinsic)
{
  switch (intrinsic)
  {
  case 82:
    // Multiplying a 0 to 1 coordinate by the size and converting to int gives the texel: 0.4 on a
    // width of 8 is 3.2, so texel 3. The last component given to Load is the mip level, here 0.
    // The id in the temporary's name keeps several loads in one function apart.
    return "uint temp{id}; {0}.t.GetDimensions(temp{id}); {r} = {0}.t.Load(int2({1} * temp{id}, 0))";
  case 83:
    return "uint temp{id}; {0}.t.GetDimensions(temp{id}); {r} = {0}.t.Load(int2({1} * temp{id}, 0), {2})";
  case 84:
    return "uint2 temp{id}; {0}.t.GetDimensions(temp{id}.x, temp{id}.y); {r} = {0}.t.Load(int3({1} * temp{id}, 0))";
  case 85:
    return "uint2 temp{id}; {0}.t.GetDimensions(temp{id}.x, temp{id}.y); {r} = {0}.t.Load(int3({1} * temp{id}, 0), "
           "{2})";
  case 86:
    return "uint3 temp{id}; {0}.t.GetDimensions(temp{id}.x, temp{id}.y, temp{id}.z); {r} = {0}.t.Load(int4({1} * "
           "temp{id}, 0))";
  case 87:
    return "uint3 temp{id}; {0}.t.GetDimensions(temp{id}.x, temp{id}.y, temp{id}.z); {r} = {0}.t.Load(int4({1} * "
           "temp{id}, 0), {2})";
  // From here on the coordinate's w holds the mip level, and the size asked for is that level's.
  // This form of GetDimensions also returns the level count, which takes the last component of the
  // temporary; hence a uint2 for one dimension.
  case 88:
    return "uint2 temp{id}; {0}.t.GetDimensions((int){1}.w, temp{id}.x, temp{id}.y); {r} = {0}.t.Load(int2({1}.x * "
           "temp{id}.x, (int){1}.w))";
  case 89:
    return "uint2 temp{id}; {0}.t.GetDimensions((int){1}.w, temp{id}.x, temp{id}.y); {r} = {0}.t.Load(int2({1}.x * "
           "temp{id}.x, (int){1}.w), {2})";
  case 90:
    return "uint3 temp{id}; {0}.t.GetDimensions((int){1}.w, temp{id}.x, temp{id}.y, temp{id}.z); {r} = "
           "{0}.t.Load(int3({1}.xy * temp{id}.xy, (int){1}.w))";
  case 91:
    return "uint3 temp{id}; {0}.t.GetDimensions((int){1}.w, temp{id}.x, temp{id}.y, temp{id}.z); {r} = "
           "{0}.t.Load(int3({1}.xy * temp{id}.xy, (int){1}.w), {2})";
  case 92:
    return "uint4 temp{id}; {0}.t.GetDimensions((int){1}.w, temp{id}.x, temp{id}.y, temp{id}.z, temp{id}.w); {r} = "
           "{0}.t.Load(int4({1}.xyz * temp{id}.xyz, (int){1}.w))";
  // Stands for 93, as the caller passes ids from 82 to 93.
  default:
    return "uint4 temp{id}; {0}.t.GetDimensions((int){1}.w, temp{id}.x, temp{id}.y, temp{id}.z, temp{id}.w); {r} = "
           "{0}.t.Load(int4({1}.xyz * temp{id}.xyz, (int){1}.w), {2})";
  }
}

// Indexed by the dimension minus one; cuts the coordinates out of a vector whose w holds the mip
// level.
const char* const s_dimension_swizzle[] = {"x", "xy", "xyz"};

} // namespace

// Appends one call to the current block in three steps: the result's declaration, the pattern
// chosen by id range and shader model, and the closing semicolon. The id ranges are tested in
// order and the first match wins, so a name added to same_named_call overrides any branch further
// down for that id.
u32 codegen_hlsl::emit_call_intrinsic(const location& loc, u32 intrinsic, const type& result_type,
                                      const std::vector<expression>& arguments)
{
  const u32 id = m_next_id++;
  std::string& code = block_text(m_current_block);
  write_location(code, loc);
  code += "\t";

  const u32 sm = m_shader_model;
  const bool sampling = intrinsic >= 82 && intrinsic <= 93;
  // These patterns are whole statements that fill {r} themselves, by output parameter or
  // assignment, so the result is declared first and not initialized in place. The last condition
  // has to agree with the branch that calls integer_texel_load: 66 loads, 67 samples.
  const bool split = sm >= 40 && ((intrinsic >= 118 && intrinsic <= 126) || (intrinsic >= 130 && intrinsic <= 149) ||
                                  (sampling && !result_type.is_floating() && sm <= 66));
  const std::string result = id_to_name(id);
  if (split)
  {
    write_type<false, true>(code, result_type);
    code += " " + result + "; ";
  }
  else if (result_type.base != type::base_void)
  {
    write_type<false, true>(code, result_type);
    code += " " + result + " = ";
  }

  std::vector<std::string> args;
  args.reserve(arguments.size());
  // Only value_id is used, so an access chain on an argument does not reach the text; arguments
  // must be loaded before the call.
  for (const expression& arg : arguments)
    args.push_back(id_to_name(arg.value_id));
  const auto put = [&](const std::string& pattern) { code += expand(pattern.c_str(), args, result, id); };
  // Prepends "__" for the shader models whose HLSL lacks the function.
  const auto emulated_below = [&](u32 model, const char* name)
  { put(std::string(sm < model ? "__" : "") + name + "({0})"); };

  if (const char* name = same_named_call(intrinsic))
  {
    // With three arguments lerp becomes "lerp({0}, {1}, {2})". Expansion knows single digits only,
    // which limits this to ten arguments.
    std::string pattern = std::string(name) + "(";
    for (size_t i = 0; i < arguments.size(); i++)
      pattern += (i != 0 ? ", {" : "{") + std::to_string(i) + "}";
    put(pattern + ")");
  }
  else if (intrinsic == 2 || intrinsic == 4)
  {
    // The argument itself is the result, so the line becomes a plain copy into the declared type.
    put("{0}");
  }
  else if (intrinsic == 39)
  {
    // The quotient is the base-10 logarithm: 100 gives 2.
    put("(log2({0}) / log2(10.0))");
  }
  else if (intrinsic == 62 || (intrinsic >= 73 && intrinsic <= 76))
  {
    // The operator multiplies component by component, unlike mul, which ids 77 to 79 use.
    put("({0} * {1})");
  }
  else if (intrinsic >= 17 && intrinsic <= 20)
  {
    // Set at every shader model, although only below 40 does the call take the "__" name.
    m_needs_bit_cast_helpers = true;
    emulated_below(40, intrinsic == 17 ? "asint" : intrinsic == 18 ? "asuint" : "asfloat");
  }
  else if (intrinsic == 21)
  {
    // At 30 this writes "__firstbitlow(...)", so the finished text has to define that helper.
    emulated_below(50, "firstbitlow");
  }
  else if (intrinsic == 22 || intrinsic == 23)
  {
    emulated_below(50, "firstbithigh");
  }
  else if (intrinsic == 24)
  {
    emulated_below(50, "countbits");
  }
  else if (intrinsic == 25)
  {
    emulated_below(50, "reversebits");
  }
  else if (intrinsic == 27)
  {
    // frac lies in [0, 1) for negative input too: -1.25 minus 0.75 is -2, the same as floor. No
    // parentheses are needed, because the pattern is the whole right side of the declaration.
    put(sm < 40 ? "{0} - frac({0})" : "floor({0})");
  }
  else if (intrinsic == 32)
  {
    put(sm < 50 ? "{0} * {1} + {2}" : "mad({0}, {1}, {2})");
  }
  else if (intrinsic == 33)
  {
    put(sm < 50 ? "1.0 / {0}" : "rcp({0})");
  }
  else if (sampling)
  {
    // Ids run without and with offset, then by dimension, then without and with level. For 91 the
    // index is 9: level is true, dimension is 3 / 2 + 1 = 2 and offset is true.
    const u32 index = intrinsic - 82;
    const bool level = index >= 6;
    const u32 dimension = (index % 6) / 2 + 1;
    const bool offset = (index & 1) != 0;
    const std::string d = std::to_string(dimension);
    if (sm < 40)
    {
      // Pads the scaled offset to a float4. The final zero falls on w, so adding the offset leaves
      // the mip level unchanged.
      static const char* const zeros[] = {"0, 0, 0", "0, 0", "0"};
      if (!level)
        put("tex" + d + "D({0}.s, {1}" + (offset ? " + {2} * {0}.pixelsize)" : ")"));
      else if (!offset)
        put("tex" + d + "Dlod({0}.s, {1})");
      else
        put("tex" + d + "Dlod({0}.s, {1} + float4({2} * {0}.pixelsize, " + zeros[dimension - 1] + "))");
      // The tex functions return four components, and a scalar result takes the first.
      if (result_type.rows == 1)
        code += ".x";
    }
    else if (result_type.is_floating() || sm >= 67)
    {
      if (!level)
        put(std::string("{0}.t.Sample({0}.s, {1}") + (offset ? ", {2})" : ")"));
      else
        put(std::string("{0}.t.SampleLevel({0}.s, {1}.") + s_dimension_swizzle[dimension - 1] + ", {1}.w" +
            (offset ? ", {2})" : ")"));
    }
    else
    {
      put(integer_texel_load(intrinsic));
    }
  }
  else if (intrinsic >= 94 && intrinsic <= 102)
  {
    // Three ids per dimension: base level, given level, storage. For 98 the index is 4, so
    // dimension 2 and variant 1.
    const u32 index = intrinsic - 94;
    const u32 dimension = index / 3 + 1;
    const u32 variant = index % 3;
    const std::string d = std::to_string(dimension);
    if (variant == 2)
    {
      put(sm >= 50 ? "{0}[{1}]" : "{}");
    }
    else if (sm < 40)
    {
      static const char* const zeros[] = {"0, 0, ", "0, ", ""};
      // Adding 0.5 aims at the texel's centre: texel 3 of 8 is at 3.5 / 8 = 0.4375. At level 1
      // exp2 doubles the step, giving 0.875, the centre of texel 3 of 4.
      if (variant == 0)
        put("tex" + d + "Dlod({0}.s, float4(({1} + 0.5) * {0}.pixelsize, " + zeros[dimension - 1] + "0))");
      else
        put("tex" + d + "Dlod({0}.s, float4(({1} + 0.5) * {0}.pixelsize * exp2({2}), " + zeros[dimension - 1] +
            "{2}))");
      if (result_type.rows == 1)
        code += ".x";
    }
    else
    {
      // Load wants the mip level as one more integer component, so two dimensions take an int3.
      put("{0}.t.Load(int" + std::to_string(dimension + 1) + (variant == 0 ? "({1}, 0))" : "({1}, {2}))"));
    }
  }
  else if (intrinsic >= 103 && intrinsic <= 114)
  {
    // Three ids per colour component: plain, one offset, four offsets. For 107 the index is 4, so
    // GatherGreen with one offset.
    const u32 index = intrinsic - 103;
    const u32 component = index / 3;
    const u32 variant = index % 3;
    static const char* const functions[] = {"GatherRed", "GatherGreen", "GatherBlue", "GatherAlpha"};
    static const char* const letters[] = {"r", "g", "b", "a"};
    const std::string f = functions[component];
    const std::string c = letters[component];
    if (sm >= 50)
    {
      // With four offsets, each loses its texel's own place in the gathered square, which the
      // hardware adds again: a wanted (2, 3) for the first texel is passed as (2, 2), and (0, 1)
      // brings it back. The last place is (0, 0) and needs nothing.
      if (variant == 0)
        put("{0}.t." + f + "({0}.s, {1})");
      else if (variant == 1)
        put("{0}.t." + f + "({0}.s, {1}, {2})");
      else
        put("{0}.t." + f + "({0}.s, {1}, {2} - int2(0, 1), {3} - int2(1, 1), {4} - int2(1, 0), {5})");
    }
    else if (sm >= 40)
    {
      // Gather's result order, from x to w. Four samples at level 0 must keep it, or the
      // components would change places.
      static const char* const offsets[] = {"int2(0, 1)", "int2(1, 1)", "int2(1, 0)", "int2(0, 0)"};
      std::string pattern = "float4(";
      for (u32 k = 0; k < 4; k++)
      {
        // Four separate offsets are arguments 2 to 5 and are used as they are, without the texel's
        // place added.
        const std::string o = variant == 0   ? std::string(offsets[k])
                              : variant == 1 ? "{2} + " + std::string(offsets[k])
                                             : "{" + std::to_string(k + 2) + "}";
        pattern += (k != 0 ? ", " : "") + std::string("{0}.t.SampleLevel({0}.s, {1}, 0, ") + o + ")." + c;
      }
      put(pattern + ")");
    }
    else
    {
      static const char* const offsets[] = {"float2(0, 1)", "float2(1, 1)", "float2(1, 0)", "float2(0, 0)"};
      std::string pattern = "float4(";
      for (u32 k = 0; k < 4; k++)
      {
        // The parentheses make the pixel size scale the whole sum and not just its last term.
        const std::string o = variant == 0   ? std::string(offsets[k])
                              : variant == 1 ? "({2} + " + std::string(offsets[k]) + ")"
                                             : "({" + std::to_string(k + 2) + "})";
        pattern +=
            (k != 0 ? ", " : "") + std::string("tex2Dlod({0}.s, float4({1} + ") + o + " * {0}.pixelsize, 0, 0))." + c;
      }
      put(pattern + ")");
    }
  }
  else if (intrinsic >= 115 && intrinsic <= 117)
  {
    // Below 50 the pattern is left out, and the line holds just an empty statement.
    if (sm >= 50)
      put("{0}[{1}] = {2}");
  }
  else if (intrinsic >= 118 && intrinsic <= 126)
  {
    // Three ids per dimension: base level, given level, storage. For 122 the index is 4, so
    // dimension 2 and variant 1.
    const u32 index = intrinsic - 118;
    const u32 dimension = index / 3 + 1;
    const u32 variant = index % 3;
    static const char* const vector_type[] = {"int", "int2", "int3"};
    static const char* const zero_size[] = {"0", "int2(0, 0)", "int3(0, 0, 0)"};
    // GetDimensions has one output parameter per dimension, so the result's components are passed
    // separately. The form with a level also returns the level count, which the pattern below
    // catches in a temporary.
    static const char* const outputs[] = {"{r}", "{r}.x, {r}.y", "{r}.x, {r}.y, {r}.z"};
    if (variant == 2)
      put(sm >= 50 ? std::string("{0}.GetDimensions(") + outputs[dimension - 1] + ")" : zero_size[dimension - 1]);
    else if (sm < 40)
      put(std::string(vector_type[dimension - 1]) + "(1.0 / {0}.pixelsize)" + (variant == 1 ? " / exp2({1})" : ""));
    else if (variant == 0)
      put(std::string("{0}.t.GetDimensions(") + outputs[dimension - 1] + ")");
    else
      put(std::string("uint temp{id}; {0}.t.GetDimensions({1}, ") + outputs[dimension - 1] + ", temp{id})");
  }
  else if (intrinsic >= 127 && intrinsic <= 129)
  {
    // The order follows ids 127 to 129.
    static const char* const barriers[] = {"GroupMemoryBarrierWithGroupSync()", "AllMemoryBarrier()",
                                           "GroupMemoryBarrier()"};
    if (sm >= 50)
      put(barriers[intrinsic - 127]);
  }
  else if (intrinsic >= 130 && intrinsic <= 149)
  {
    // Which function, and whether the first argument is a storage (indexed by the second).
    u32 function;
    bool storage;
    if (intrinsic < 138)
    {
      // Pairs of ids, the odd one for a storage: 133 gives function 1 with storage set.
      function = (intrinsic - 130) / 2;
      storage = (intrinsic & 1) != 0;
    }
    else if (intrinsic < 146)
    {
      // Four ids per function, the last two for storages: 144 gives 4 + 6 / 4 = 5, and 6 % 4 = 2
      // sets storage.
      function = 4 + (intrinsic - 138) / 4;
      storage = ((intrinsic - 138) % 4) >= 2;
    }
    else
    {
      function = 6 + (intrinsic - 146) / 2;
      storage = (intrinsic & 1) != 0;
    }
    // Indexed by function, in the same order as the plain table below; both must change together.
    static const char* const interlocked[] = {
        "InterlockedAdd", "InterlockedAnd", "InterlockedOr",       "InterlockedXor",
        "InterlockedMin", "InterlockedMax", "InterlockedExchange", "InterlockedCompareExchange"};
    if (sm >= 50)
    {
      // Compare-exchange has one argument more than the others, so it is written apart. {r}
      // receives the value held before the change.
      if (function == 7)
        put(storage ? "InterlockedCompareExchange({0}[{1}], {2}, {3}, {r})"
                    : "InterlockedCompareExchange({0}, {1}, {2}, {r})");
      else
        put(std::string(interlocked[function]) + (storage ? "({0}[{1}], {2}, {r})" : "({0}, {1}, {r})"));
    }
    else if (!storage)
    {
      // Nothing runs concurrently on one invocation's variables below shader model 5.
      static const char* const plain[] = {"{r} = {0}; {0} += {1}",          "{r} = {0}; {0} &= {1}",
                                          "{r} = {0}; {0} |= {1}",          "{r} = {0}; {0} ^= {1}",
                                          "{r} = {0}; {0} = min({0}, {1})", "{r} = {0}; {0} = max({0}, {1})",
                                          "{r} = {0}; {0} = {1}",           "{r} = {0}; if ({0} == {1}) {0} = {2}"};
      // The old value is saved before the change, as the Interlocked functions return it: adding 3
      // to 5 leaves 5 in the result and 8 in the variable.
      put(plain[function]);
    }
  }
  else
  {
    DebugAssertMsg(false, "HLSL generator: unknown intrinsic");
  }

  // Patterns leave off their last semicolon, which is added here.
  code += ";\n";
  // Void built-ins use up an id as well, but no variable of that name is declared.
  return id;
}

} // namespace reshadefx::hlsl
