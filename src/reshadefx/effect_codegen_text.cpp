/*
 * Keeps the source text of each block under its id and writes the jumps that end a block. A block
 * is created, made current with set_block or enter_block, filled, and closed by one of the leave
 * functions, which set the current block to 0 and remember the closed one in m_last_block.
 * leave_function then wraps that last block in braces and appends it to block 0, where finished
 * functions gather. The free functions give generators a shared name table, continue placeholders
 * and case labels.
 */
#include "reshadefx/effect_codegen_text.h"

#include "common/assert.h"

namespace reshadefx
{

bool is_sampler_kind(u8 base)
{
  // Relies on the sampler enumerators standing together, with the 1D int kind first and the 3D
  // float kind last.
  return base >= type::base_sampler1d_int && base <= type::base_sampler3d_float;
}

bool is_storage_kind(u8 base)
{
  return base >= type::base_storage1d_int && base <= type::base_storage3d_float;
}

const char* same_named_builtin(u32 id)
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
  default:
    // Ids not listed, such as 9 or 27, are left for the generator to name or write itself.
    return nullptr;
  }
}

std::string continue_marker(u32 block)
{
  // A placeholder and not valid source, so it must be replaced before the text is used. The block
  // id ties it to one loop's continue block.
  return "__CONTINUE__" + std::to_string(block);
}

void replace_markers(std::string& text, const std::string& marker, const std::string& replacement)
{
  // The search goes on behind the inserted text, so a replacement that contains the marker does
  // not loop forever. The marker must not be empty, as an empty one matches everywhere.
  for (size_t pos = text.find(marker); pos != std::string::npos; pos = text.find(marker, pos + replacement.size()))
    text.replace(pos, marker.size(), replacement);
}

void write_case_labels(std::string& code, std::vector<u32>& pairs, size_t i, u32& default_label)
{
  code += "\tcase " + std::to_string(pairs[i]) + ": ";
  // Setting the label to 0 tells the caller that the default is already written.
  if (pairs[i + 1] == default_label)
  {
    code += "default: ";
    default_label = 0;
  }
  else
  {
    // Merges later literals with the same label: pairs 1, 7, 2, 8, 3, 7 at index 0 write "case 1:
    // case 3: " and turn the last 7 into 0. A caller must skip pairs whose label is 0, since that
    // would equal a cleared default label.
    for (size_t k = i + 2; k + 1 < pairs.size(); k += 2)
    {
      if (pairs[k + 1] == pairs[i + 1])
      {
        code += "case " + std::to_string(pairs[k]) + ": ";
        pairs[k + 1] = 0;
      }
    }
  }
}

std::string& codegen_text::block_text(u32 id)
{
  // Uses find, because operator[] would quietly create a text for a wrong id.
  auto it = m_block_texts.find(id);
  if (it == m_block_texts.end())
  {
    DebugAssertMsg(false, "effect generator: unknown block");
    m_failed = true;
    // Keeps writing somewhere harmless; write_result gives no code for a broken generation.
    static thread_local std::string s_discard;
    // One string serves all failed lookups on a thread, so each new failure wipes what the
    // previous one wrote.
    s_discard.clear();
    return s_discard;
  }
  return it->second;
}

u32 codegen_text::create_block()
{
  // Blocks and values draw on the same counter, so their ids do not collide.
  const u32 id = m_next_id++;
  m_block_texts[id].reserve(4096);
  return id;
}

u32 codegen_text::set_block(u32 id)
{
  m_last_block = m_current_block;
  m_current_block = id;
  return m_last_block;
}

void codegen_text::enter_block(u32 id)
{
  // Unlike set_block, leaves m_last_block alone.
  m_current_block = id;
}

u32 codegen_text::leave_block_and_kill()
{
  if (!is_in_function())
    return 0;
  std::string& text = block_text(m_current_block);
  text += "\tdiscard;\n";
  // A function with a result still needs a return statement on this path, so a default constant is
  // returned.
  if (!m_functions.empty() && m_functions.back()->return_type.base != type::base_void)
  {
    text += "\treturn ";
    write_constant(text, m_functions.back()->return_type, constant{});
    text += ";\n";
  }
  m_last_block = m_current_block;
  m_current_block = 0;
  return m_last_block;
}

u32 codegen_text::leave_block_and_return(u32 value)
{
  if (!is_in_function())
    return 0;
  std::string& text = block_text(m_current_block);
  // Id 0 means no value. In a function that has a return type, nothing is written for it.
  if (value != 0)
    text += "\treturn " + id_to_name(value) + ";\n";
  else if (m_functions.empty() || m_functions.back()->return_type.base == type::base_void)
    text += "\treturn;\n";
  m_last_block = m_current_block;
  m_current_block = 0;
  return m_last_block;
}

u32 codegen_text::leave_block_and_switch(u32, u32)
{
  if (!is_in_function())
    return m_last_block;
  // The text is not needed; the lookup marks the generation as failed if the block is unknown.
  block_text(m_current_block);
  m_last_block = m_current_block;
  m_current_block = 0;
  return m_last_block;
}

u32 codegen_text::leave_block_and_branch(u32 target, u32 kind)
{
  if (!is_in_function())
    return m_last_block;
  std::string& text = block_text(m_current_block);
  // Other kinds write nothing and only close the block. The marker ahead of the continue holds the
  // place for text that must run before the jump.
  if (kind == 1)
    text += "\tbreak;\n";
  else if (kind == 2)
    text += continue_marker(target) + "\tcontinue;\n";
  m_last_block = m_current_block;
  m_current_block = 0;
  return m_last_block;
}

u32 codegen_text::leave_block_and_branch_conditional(u32, u32, u32)
{
  // The condition is not written here; both arguments are ignored by the callee.
  return leave_block_and_switch(0, 0);
}

void codegen_text::leave_function()
{
  // One of the leave functions must have run just before, so that m_last_block is the function's
  // final block. The body is copied before block 0 is changed.
  const std::string body = block_text(m_last_block);
  block_text(0) += "{\n" + body + "}\n";
}

} // namespace reshadefx
