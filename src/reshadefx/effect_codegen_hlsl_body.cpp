// The HLSL generator's function bodies: values, operators, structured statements and block endings.

#include "common/assert.h"

#include "reshadefx/effect_codegen_glsl.h"
#include "reshadefx/effect_codegen_hlsl_private.h"

#include <string>

namespace reshadefx::hlsl
{
namespace
{

// Builds HLSL text for a syntax tree that is walked elsewhere, one string per block. The value
// functions append statements to the text of m_current_block and return an id, which later calls
// turn back into text with id_to_name. An id is either a declared local or a snippet, an
// expression pasted in wherever the id is used. The statement functions at the end take blocks
// that are already filled, indent them, splice them into the current block and then erase them
// from m_block_texts. A nested block must therefore be complete before its enclosing statement is
// emitted.
const char s_components[] = "xyzw";

// Indexed by row times four plus column, whatever the size of the matrix. Component 6 is row 1,
// column 2, so it gives _m12.
const char* const s_matrix_swizzles[16] = {"_m00", "_m01", "_m02", "_m03", "_m10", "_m11", "_m12", "_m13",
                                           "_m20", "_m21", "_m22", "_m23", "_m30", "_m31", "_m32", "_m33"};

// Turns the last declaration of the condition local into an assignment. A condition that the text does not
// declare (a constant, or a variable that the loop only reads) is left alone, and false is returned.
bool declaration_to_assignment(std::string& text, const std::string& condition)
{
  // The leading space makes this match a declaration, where a type precedes the name, and not an
  // assignment that follows a tab. The search runs backwards so that the last match is taken.
  const size_t at = text.rfind(" " + condition + " = ");
  if (at == std::string::npos)
    return false;
  const size_t tab = text.rfind('\t', at);
  const size_t line = text.rfind('\n', at);
  // The tab has to be on the same line as the match, because it marks where the type name begins.
  // Without one the erase below would cut into another line.
  if (tab == std::string::npos || (line != std::string::npos && line > tab))
    return false;
  // Removes the type and the space after it but keeps the indentation. With condition _5, "\tbool
  // _5 = _3 < _4;" has its match at offset 5, so five characters go from offset 1 and "\t_5 = _3 <
  // _4;" remains.
  text.erase(tab + 1, at + 1 - (tab + 1));
  return true;
}

} // namespace

// Copies the text but does not erase the block. Callers erase it when they are done, because the
// same block id may still be compared or passed again as one of the branches.
void codegen_hlsl::append_consumed_block(std::string& code, u32 block)
{
  code += block_text(block);
}

// Applies the access steps from left to right, wrapping or extending the text so far, so their
// order is the order of evaluation. The result is an expression with no side effects on the block
// texts.
std::string codegen_hlsl::access_text(const expression& exp) const
{
  std::string text = id_to_name(exp.value_id);
  using kind = expression::operation::operation_kind;
  for (const expression::operation& op : exp.access_steps)
  {
    switch (op.kind)
    {
    case kind::cast:
    {
      // The outer parentheses make later steps apply to the cast result. A cast of v to float3
      // followed by component x gives ((float3)v).x, while without them the .x would bind to v
      // first.
      std::string cast = "((";
      write_type<false, false>(cast, op.to);
      text = cast + ")" + text + ")";
      break;
    }
    case kind::member:
    {
      const struct_info* s = find_struct(op.from.struct_definition);
      if (s == nullptr || op.index >= s->member_list.size())
      {
        DebugAssertMsg(false, "HLSL generator: unknown struct member");
        break;
      }
      text += "." + s->member_list[op.index].name;
      break;
    }
    case kind::dynamic_index:
      // Here op.index is the id of a computed value and needs a name lookup. In a constant index
      // it is the literal number itself.
      text += "[" + id_to_name(op.index) + "]";
      break;
    case kind::constant_index:
      // A vector element is written as a component, so index 1 becomes .y. Arrays, including
      // arrays of vectors, and matrices use brackets, so the same index gives [1].
      if (op.from.is_vector() && !op.from.is_array())
        text += std::string(".") + s_components[op.index & 3];
      else
        text += "[" + std::to_string(op.index) + "]";
      break;
    case kind::swizzle:
      text += ".";
      for (const s8 component : op.swizzle)
      {
        // A negative entry ends the swizzle, so fewer than four components can be stored in the
        // fixed list.
        if (component < 0)
          break;
        if (op.from.is_matrix())
          text += s_matrix_swizzles[component & 15];
        else
          text += s_components[component & 3];
      }
      break;
    }
  }
  return text;
}

// Constants take the first exit even when a new id is forced. A plain variable is returned under
// its own id and adds no text.
u32 codegen_hlsl::emit_load(const expression& exp, bool force_new_id)
{
  if (exp.compile_time)
    return emit_constant(exp.type, exp.known_value);
  if (exp.access_steps.empty() && !force_new_id)
    return exp.value_id;

  const u32 id = m_next_id++;
  std::string text = access_text(exp);
  // A forced id becomes a local that holds the value as of this statement. The snippet in the
  // other branch is read again wherever it is used, so a caller that needs the value from before a
  // later store must force a new id.
  if (force_new_id)
  {
    std::string& code = block_text(m_current_block);
    code += "\t";
    write_type<false, true>(code, exp.type);
    code += " " + id_to_name(id) + " = " + text + ";\n";
  }
  else
  {
    define_name<naming::snippet>(id, std::move(text));
  }
  return id;
}

// Builds the target in place instead of calling access_text, since the left side of an assignment
// has to name storage. The value must already have an id that is visible in the current block.
void codegen_hlsl::emit_store(const expression& exp, u32 value)
{
  std::string& code = block_text(m_current_block);
  write_location(code, exp.location);
  code += "\t" + id_to_name(exp.value_id);
  using kind = expression::operation::operation_kind;
  for (const expression::operation& op : exp.access_steps)
  {
    switch (op.kind)
    {
    case kind::cast:
      break;
    case kind::member:
    {
      const struct_info* s = find_struct(op.from.struct_definition);
      if (s == nullptr || op.index >= s->member_list.size())
      {
        DebugAssertMsg(false, "HLSL generator: unknown struct member");
        break;
      }
      code += "." + s->member_list[op.index].name;
      break;
    }
    case kind::dynamic_index:
      code += "[" + id_to_name(op.index) + "]";
      break;
    case kind::constant_index:
      // Unlike in access_text, vectors use brackets here too. v[1] names the same component as
      // v.y.
      code += "[" + std::to_string(op.index) + "]";
      break;
    case kind::swizzle:
      code += ".";
      for (const s8 component : op.swizzle)
      {
        if (component < 0)
          break;
        if (op.from.is_matrix())
          code += s_matrix_swizzles[component & 15];
        else
          code += s_components[component & 3];
      }
      break;
    }
  }
  code += " = " + id_to_name(value) + ";\n";
}

u32 codegen_hlsl::emit_constant(const type& value_type, const constant& value)
{
  const u32 id = m_next_id++;
  // A brace initializer list cannot stand inside an expression, so an array constant needs a
  // declared local in the current block. Other constants become snippets and leave no statement
  // behind.
  if (value_type.is_array())
  {
    std::string& code = block_text(m_current_block);
    code += "\tconst ";
    write_type<false, true>(code, value_type);
    code += " " + id_to_name(id);
    write_array_suffix(code, value_type);
    code += " = ";
    write_constant(code, value_type, value);
    code += ";\n";
  }
  else
  {
    std::string text;
    write_constant(text, value_type, value);
    define_name<naming::snippet>(id, std::move(text));
  }
  return id;
}

u32 codegen_hlsl::emit_unary_op(const location& loc, tokenid op, const type& result_type, u32 value)
{
  const u32 id = m_next_id++;
  std::string& code = block_text(m_current_block);
  write_location(code, loc);
  code += "\t";
  write_type<false, true>(code, result_type);
  code += " " + id_to_name(id) + " = ";
  // Shader model 3 has no integer bit operations; integers there are floats.
  if (op == tokenid::tilde && m_shader_model < 40)
    code += "0xFFFFFFFF - ";
  else
    code += static_cast<char>(static_cast<u32>(op));
  code += id_to_name(value) + ";\n";
  return id;
}

u32 codegen_hlsl::emit_binary_op(const location& loc, tokenid op, const type& result_type, const type&, u32 left,
                                 u32 right)
{
  const u32 id = m_next_id++;
  const bool sm3 = m_shader_model < 40;
  const char* pre = "";
  const char* post = "";
  const char* text = "";
  // The compound and increment tokens share the text of the plain operator, because this function
  // only computes the new value. Writing it back to the variable is a separate emit_store.
  switch (op)
  {
  case tokenid::plus:
  case tokenid::plus_plus:
  case tokenid::plus_equal:
    text = "+";
    break;
  case tokenid::minus:
  case tokenid::minus_minus:
  case tokenid::minus_equal:
    text = "-";
    break;
  case tokenid::star:
  case tokenid::star_equal:
    text = "*";
    break;
  case tokenid::slash:
  case tokenid::slash_equal:
    text = "/";
    break;
  case tokenid::percent:
  case tokenid::percent_equal:
    text = "%";
    break;
  case tokenid::ampersand:
  case tokenid::ampersand_equal:
    text = "&";
    break;
  case tokenid::pipe:
  case tokenid::pipe_equal:
    text = "|";
    break;
  case tokenid::caret:
  case tokenid::caret_equal:
    text = "^";
    break;
  case tokenid::less:
    text = "<";
    break;
  case tokenid::greater:
    text = ">";
    break;
  case tokenid::less_equal:
    text = "<=";
    break;
  case tokenid::greater_equal:
    text = ">=";
    break;
  case tokenid::equal_equal:
    text = "==";
    break;
  case tokenid::exclaim_equal:
    text = "!=";
    break;
  case tokenid::ampersand_ampersand:
    text = "&&";
    break;
  case tokenid::pipe_pipe:
    text = "||";
    break;
  case tokenid::less_less:
  case tokenid::less_less_equal:
    // Without integer shifts, the left shift becomes a multiplication by a power of two. For ids
    // _3 and _4 the pieces join to "(_3 ) * exp2( _4)", so 3 shifted by 2 gives 3 * 4 = 12.
    text = sm3 ? ") * exp2(" : "<<";
    pre = sm3 ? "(" : "";
    post = sm3 ? ")" : "";
    break;
  case tokenid::greater_greater:
  case tokenid::greater_greater_equal:
    text = sm3 ? ") / exp2(" : ">>";
    pre = sm3 ? "floor(" : "";
    post = sm3 ? ")" : "";
    break;
  default:
    break;
  }

  std::string& code = block_text(m_current_block);
  write_location(code, loc);
  code += "\t";
  write_type<false, true>(code, result_type);
  code += " " + id_to_name(id) + " = " + pre + id_to_name(left) + " " + text + " " + id_to_name(right) + post + ";\n";
  return id;
}

u32 codegen_hlsl::emit_ternary_op(const location& loc, tokenid op, const type& result_type, u32 condition,
                                  u32 true_value, u32 false_value)
{
  // Any other operator returns 0 before an id is taken or text is written.
  if (op != tokenid::question)
    return 0;
  const u32 id = m_next_id++;
  std::string& code = block_text(m_current_block);
  write_location(code, loc);
  code += "\t";
  write_type<false, true>(code, result_type);
  code += " " + id_to_name(id);
  write_array_suffix(code, result_type);
  // Both values were computed by earlier statements, so this only selects between them. Where just
  // one side's code may run, emit_phi is the function that keeps the two apart.
  code += " = " + id_to_name(condition) + " ? " + id_to_name(true_value) + " : " + id_to_name(false_value) + ";\n";
  return id;
}

// Uses only the value_id of an argument and ignores its access steps. Arguments must therefore
// have been loaded, or copied to plain locals, before the call.
u32 codegen_hlsl::emit_call(const location& loc, u32 function, const type& result_type,
                            const std::vector<expression>& arguments)
{
  const u32 id = m_next_id++;
  std::string& code = block_text(m_current_block);
  write_location(code, loc);
  code += "\t";
  // A void call still takes an id, but no local is declared for it, so that id must not be used as
  // a value.
  if (result_type.base != type::base_void)
  {
    write_type<false, true>(code, result_type);
    code += " " + id_to_name(id);
    write_array_suffix(code, result_type);
    code += " = ";
  }
  code += id_to_name(function) + "(";
  for (size_t i = 0; i < arguments.size(); i++)
  {
    if (i != 0)
      code += ", ";
    code += id_to_name(arguments[i].value_id);
  }
  code += ");\n";
  return id;
}

u32 codegen_hlsl::emit_construct(const location& loc, const type& result_type, const std::vector<expression>& arguments)
{
  const u32 id = m_next_id++;
  std::string& code = block_text(m_current_block);
  write_location(code, loc);
  code += "\t";
  write_type<false, true>(code, result_type);
  code += " " + id_to_name(id);
  write_array_suffix(code, result_type);
  code += " = ";
  // Arrays are filled by a brace list and other types by a constructor call, for example "{ _1, _2
  // }" against "float2(_1, _2)". As in emit_call, the arguments must be plain loaded values.
  if (result_type.is_array())
  {
    code += "{ ";
  }
  else
  {
    write_type<false, false>(code, result_type);
    code += "(";
  }
  for (size_t i = 0; i < arguments.size(); i++)
  {
    if (i != 0)
      code += ", ";
    code += id_to_name(arguments[i].value_id);
  }
  code += result_type.is_array() ? " }" : ")";
  code += ";\n";
  return id;
}

void codegen_hlsl::emit_if(const location& loc, u32 condition_value, u32 condition_block, u32 true_block,
                           u32 false_block, u32 selection_flags)
{
  // This reference stays in use across further block_text calls, so the container behind it must
  // not move its strings when it grows. The blocks passed in must differ from the current one, as
  // they are erased at the end.
  std::string& code = block_text(m_current_block);
  std::string true_text = block_text(true_block);
  std::string false_text = block_text(false_block);
  increase_indentation_level(true_text);
  increase_indentation_level(false_text);

  // The statements that compute the condition have to come before the if that reads it.
  append_consumed_block(code, condition_block);
  write_location(code, loc);
  code += "\t";
  if (selection_flags & 1)
    code += "[flatten] ";
  if (selection_flags & 2)
    code += "[branch] ";
  code += "if (" + id_to_name(condition_value) + ")\n\t{\n" + true_text + "\t}\n";
  // An empty false block leaves out the else part altogether.
  if (!false_text.empty())
    code += "\telse\n\t{\n" + false_text + "\t}\n";

  m_block_texts.erase(condition_block);
  m_block_texts.erase(true_block);
  m_block_texts.erase(false_block);
}

// Merges two branch values into one local. The local is declared ahead of the if so that it
// outlives both branches, and each branch assigns it as its last statement, after the code that
// computes its value.
u32 codegen_hlsl::emit_phi(const location& loc, u32 condition_value, u32 condition_block, u32 true_value,
                           u32 true_block, u32 false_value, u32 false_block, const type& value_type)
{
  std::string& code = block_text(m_current_block);
  increase_indentation_level(block_text(true_block));
  increase_indentation_level(block_text(false_block));
  const u32 id = m_next_id++;
  const std::string result = id_to_name(id);

  append_consumed_block(code, condition_block);
  code += "\t";
  write_type<false, true>(code, value_type);
  code += " " + result + ";\n";
  write_location(code, loc);
  code += "\tif (" + id_to_name(condition_value) + ")\n\t{\n";
  // A side without code of its own passes the condition block. That text already stands above the
  // if, and adding it again would repeat its statements.
  if (true_block != condition_block)
    code += block_text(true_block);
  code += "\t\t" + result + " = " + id_to_name(true_value) + ";\n";
  code += "\t}\n\telse\n\t{\n";
  if (false_block != condition_block)
    code += block_text(false_block);
  code += "\t\t" + result + " = " + id_to_name(false_value) + ";\n\t}\n";

  m_block_texts.erase(condition_block);
  m_block_texts.erase(true_block);
  m_block_texts.erase(false_block);
  return id;
}

// Looks for uniform names as plain substrings. A local whose name merely contains a uniform's name
// also counts, which only selects the guarded loop form and does not change what the loop
// computes.
bool codegen_hlsl::condition_reads_uniform(const std::string& condition_text, const std::string& condition) const
{
  // Shader model 3 cannot loop on a value that is not known while compiling unless the loop is bounded by a break.
  if (m_shader_model >= 40 || condition == "true")
    return false;
  for (const uniform_info& u : m_module.uniforms)
  {
    if (u.name.empty() || condition_text.find(u.name) != std::string::npos ||
        condition.find(u.name) != std::string::npos)
      return true;
  }
  return false;
}

void codegen_hlsl::emit_loop(const location& loc, u32 condition_value, u32 prev_block, u32 header_block,
                             u32 condition_block, u32 loop_block, u32 continue_block, u32 loop_flags)
{
  std::string& code = block_text(m_current_block);
  std::string loop_text = block_text(loop_block);
  std::string continue_text = block_text(continue_block);
  increase_indentation_level(loop_text);
  // The body is indented twice because it sits inside an extra pair of braces. Those braces keep
  // its locals apart from those of the continue code that follows in the loop's own scope.
  increase_indentation_level(loop_text);
  increase_indentation_level(continue_text);

  append_consumed_block(code, prev_block);
  std::string attributes;
  if (loop_flags & 1)
    attributes += "[unroll] ";
  if (loop_flags & 2)
    attributes += m_shader_model >= 40 ? "[fastopt] " : "[loop] ";
  // A condition value of 0 means there is no condition, and the loop then ends only through a
  // break or return in its body.
  std::string condition = condition_value != 0 ? id_to_name(condition_value) : "true";
  const std::string marker = continue_marker(continue_block);

  if (condition_block == 0)
  {
    // The condition is computed at the end of the continue code. A constant or a plain variable condition has no
    // declaration there, so it stands in the loop's tail as it is and needs no local of its own.
    const bool declared = declaration_to_assignment(continue_text, condition);
    // A continue jumps past the loop's tail, so the tail's code is also put in at every marker.
    // This must follow the conversion above, or the copies would declare new locals instead of
    // setting the shared one.
    replace_markers(loop_text, marker, continue_text);
    // The while clause lies outside the braces of the body and cannot see locals declared there,
    // so the condition is declared in front of the loop.
    if (declared)
      code += "\tbool " + condition + ";\n";
    write_location(code, loc);
    code += "\t" + attributes + "do\n\t{\n\t\t{\n" + loop_text + "\t\t}\n" + continue_text + "\t}\n\twhile (" +
            condition + ");\n";
  }
  else
  {
    std::string condition_text = block_text(condition_block);
    const bool guarded = condition_reads_uniform(condition_text, condition);
    size_t line_feeds = 0;
    for (const char c : condition_text)
      line_feeds += c == '\n';
    // One declaration of the condition folds into the loop's head.
    if (!guarded && line_feeds == 1 && condition_text.find(" " + condition + " = ") != std::string::npos)
    {
      // The first equals sign belongs to the declaration, and adding 2 skips it and the space
      // after it. "\tbool _5 = _3 < _4;" folds to "_3 < _4", which the head then evaluates on
      // every pass.
      std::string folded = condition_text.substr(condition_text.find('=') + 2);
      folded.erase(folded.rfind(';'));
      condition = std::move(folded);
      condition_text.clear();
    }
    else
    {
      // Computed once before the loop, then again at the end of every pass and before every continue.
      code += condition_text;
      increase_indentation_level(condition_text);
      // The copy before the loop keeps its declaration, and only this second copy becomes an
      // assignment. If it declared a new local in the body, the head would go on testing the first
      // value and the loop might not end.
      declaration_to_assignment(condition_text, condition);
    }
    replace_markers(loop_text, marker, continue_text + condition_text);
    write_location(code, loc);
    code += "\t" + attributes;
    // The loop has a constant head and leaves through the else branch. The tail still recomputes
    // the condition, so the if sees a fresh value on the next pass.
    if (guarded)
      code += "while (true)\n\t{\n\t\tif (" + condition + ")\n\t\t{\n" + loop_text + "\t\t}\n\t\telse break;\n";
    else
      code += "while (" + condition + ")\n\t{\n\t\t{\n" + loop_text + "\t\t}\n";
    code += continue_text + condition_text + "\t}\n";
    m_block_texts.erase(condition_block);
  }

  m_block_texts.erase(prev_block);
  m_block_texts.erase(header_block);
  m_block_texts.erase(loop_block);
  m_block_texts.erase(continue_block);
}

void codegen_hlsl::emit_switch(const location& loc, u32 selector_value, u32 selector_block, u32 default_label,
                               u32 default_block, const std::vector<u32>& case_literal_and_labels,
                               const std::vector<u32>& case_blocks, u32 selection_flags)
{
  std::string& code = block_text(m_current_block);
  append_consumed_block(code, selector_block);
  write_location(code, loc);
  const std::string selector = id_to_name(selector_value);
  // A working copy, because labels are set to 0 once their case has been merged into an earlier
  // one. Literals sit at even positions with their label after them, and case_blocks has one entry
  // per pair.
  std::vector<u32> pairs = case_literal_and_labels;

  if (m_shader_model >= 40)
  {
    code += "\t";
    if (selection_flags & 1)
      code += "[flatten] ";
    if (selection_flags & 2)
      code += "[branch] ";
    if (selection_flags & 4)
      code += "[forcecase] ";
    if (selection_flags & 8)
      code += "[call] ";
    code += "switch (" + selector + ")\n\t{\n";
    for (size_t i = 0; i + 1 < pairs.size(); i += 2)
    {
      if (pairs[i + 1] == 0)
        continue;
      write_case_labels(code, pairs, i, default_label);
      std::string& case_text = block_text(case_blocks[i / 2]);
      increase_indentation_level(case_text);
      // No break is added here, so the case text has to bring its own. The braces give its locals
      // their own scope.
      code += "{\n" + case_text + "\t}\n";
    }
    if (default_label != 0 && default_block != m_current_block)
    {
      std::string& default_text = block_text(default_block);
      increase_indentation_level(default_text);
      code += "\tdefault: {\n" + default_text + "\t}\n";
      m_block_texts.erase(default_block);
    }
    code += "\t}\n";
  }
  else
  {
    // Shader model 3 has no switch: an if chain in a loop that runs once, so a case's break leaves the loop.
    code += "\t[unroll] do { ";
    if (selection_flags & 1)
      code += "[flatten] ";
    if (selection_flags & 2)
      code += "[branch] ";
    for (size_t i = 0; i + 1 < pairs.size(); i += 2)
    {
      if (pairs[i + 1] == 0)
        continue;
      code += "if (" + selector + " == " + std::to_string(pairs[i]);
      for (size_t k = i + 2; k + 1 < pairs.size(); k += 2)
      {
        // Cases with the same label share one if. Pairs {1, 7, 2, 7, 3, 9} give "s == 1 || s == 2"
        // for label 7, the second pair is zeroed and skipped, and 3 gets its own if.
        if (pairs[k + 1] == pairs[i + 1])
        {
          code += " || " + selector + " == " + std::to_string(pairs[k]);
          pairs[k + 1] = 0;
        }
      }
      std::string& case_text = block_text(case_blocks[i / 2]);
      increase_indentation_level(case_text);
      code += ")\n\t{\n" + case_text + "\t}\n\telse\n\t";
    }
    // The chain always ends in an open else or in nothing, so this block is written even without a
    // default body and completes the statement in both cases.
    code += "{\n";
    // A default block equal to the current block means there is no separate default body. Treating
    // it as one would append the text to itself and then erase the block being written.
    if (default_block != m_current_block)
    {
      std::string& default_text = block_text(default_block);
      increase_indentation_level(default_text);
      code += default_text;
      m_block_texts.erase(default_block);
    }
    code += "\t} } while (false);\n";
  }

  m_block_texts.erase(selector_block);
  for (const u32 block : case_blocks)
    m_block_texts.erase(block);
}

} // namespace reshadefx::hlsl
