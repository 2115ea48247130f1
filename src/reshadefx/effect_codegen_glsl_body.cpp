// Function bodies of the GLSL generator: values, operators, calls and the structured statements that the parser
// rebuilds from its blocks.

#include "common/assert.h"

#include "reshadefx/effect_codegen_glsl_private.h"

#include <string>
#include <utility>

namespace reshadefx::glsl
{
namespace
{

// Indexed by component number 0 to 3. The lookups in this file mask the number with & 3, so none
// can run past "w".
constexpr const char* COMPONENT_LETTERS = "xyzw";

// A vector has several rows and one column: rows 3, cols 1 is a vector, while a scalar (1, 1) is
// not. Array types are not ruled out here, so access_text tests is_array itself where the
// difference matters.
bool is_vector_type(const type& t)
{
  return t.is_numeric() && t.rows > 1 && t.cols == 1;
}

// Two or more columns make a matrix even with a single row: 1x3 is a matrix here and 3x1 is a
// vector, so no type passes both tests.
bool is_matrix_type(const type& t)
{
  return t.is_numeric() && t.rows >= 1 && t.cols >= 2;
}

// GLSL matrices hold floating-point elements only, so an integer or bool matrix of the effect is
// kept in a floating-point one. access_text uses this test to convert what it reads back to the
// effect's type, and emit_store to wrap the written value in float().
bool is_non_float_matrix(const type& t)
{
  return is_matrix_type(t) && t.base != type::base_min16float && t.base != type::base_float;
}

// "\t\tbool _9 = _8 < 10;\n" becomes "\t\t_9 = _8 < 10;\n", so the value is recomputed into the local declared
// ahead of the loop. False when the text holds no such declaration (a constant or a plain variable condition).
bool declaration_to_assignment(std::string& text, const std::string& condition)
{
  // The type in front and the " = " behind pin down the whole name, so a search for _9 cannot hit
  // _90.
  const std::string declaration = "bool " + condition + " = ";
  const size_t pos = text.rfind(declaration);
  if (pos == std::string::npos)
    return false;
  // Five characters are "bool ", so the indentation before it and the expression after it stay as
  // they were.
  text.erase(pos, 5);
  return true;
}

} // namespace

// Leaves the block's own text empty or stale, so a block may be consumed only once. Callers copy
// any other block text they need before this call and erase the consumed block afterwards.
void codegen_glsl::append_consumed_block(std::string& code, u32 block)
{
  std::string& text = block_text(block);
  // The block before a statement holds everything written before it; moving it keeps long bodies linear.
  if (code.empty())
    code.swap(text);
  else
    code += text;
}

// Bit 0 of the flags selects the first attribute and bit 1 the second, so flags 3 for a loop gives
// "[[unroll, dont_unroll]]". The result starts with a preprocessor line and must be appended right
// after a line feed, directly before the statement it belongs to. GLES gets no attributes.
std::string codegen_glsl::attribute_text(u32 flags, const char* first, const char* second)
{
  if ((flags & 3) == 0 || m_gles)
    return {};
  std::string text = "#if GL_EXT_control_flow_attributes\n\t[[";
  if (flags & 1)
    text += first;
  if ((flags & 3) == 3)
    text += ", ";
  if (flags & 2)
    text += second;
  text += "]]\n#endif\n";
  m_uses_control_flow_attributes = true;
  return text;
}

// Builds the GLSL expression from the inside out: it starts with the name of the base value, and
// each access step wraps or extends the text so far. Nothing is written to a block; emit_load
// decides whether the text becomes a local or just a name.
std::string codegen_glsl::access_text(const expression& exp)
{
  std::string text = id_to_name(exp.value_id);
  for (const expression::operation& step : exp.access_steps)
  {
    using kind = expression::operation::operation_kind;
    switch (step.kind)
    {
    case kind::cast:
    {
      // The cast encloses the whole text built so far, so later steps select from the converted
      // value.
      std::string cast;
      write_type(cast, step.to, false);
      text = cast + "(" + text + ")";
      break;
    }
    case kind::member:
    {
      const struct_info& definition = struct_of(step.from);
      if (step.index < definition.member_list.size())
        text += "." + escape_name(definition.member_list[step.index].name);
      else
      {
        // The text goes on without the member, and m_failed records that the result is unusable.
        DebugAssertMsg(false, "GLSL generator: unknown struct member");
        m_failed = true;
      }
      break;
    }
    case kind::dynamic_index:
      // GLSL accepts only integer indices, so the conversion lets an index value of another scalar
      // type through.
      text += "[int(" + id_to_name(step.index) + ")]";
      break;
    case kind::constant_index:
      // A constant index into a plain vector becomes a letter, so index 2 reads ".z". An array of
      // vectors must keep the brackets, because there the index picks an element and not a
      // component.
      if (is_vector_type(step.from) && !step.from.is_array())
        text += std::string(".") + COMPONENT_LETTERS[step.index & 3];
      else
        text += "[" + std::to_string(step.index) + "]";
      break;
    case kind::swizzle:
      if (is_matrix_type(step.from))
      {
        // A negative second entry means that a single element is selected. Its number is row * 4 +
        // column whatever the matrix size, so 6 gives "[1][2]".
        if (step.swizzle[1] < 0)
        {
          // The GLSL matrix holds the effect's rows as its columns, so the row comes first.
          const int c = step.swizzle[0];
          text += "[" + std::to_string(c / 4) + "][" + std::to_string(c % 4) + "]";
        }
        else
        {
          text += "_NOT_IMPLEMENTED_";
        }
      }
      else if (m_gles && step.from.is_numeric() && !is_vector_type(step.from) && !step.from.is_array())
      {
        std::string constructor;
        write_type(constructor, step.to, false);
        constructor += "(";
        const u32 count = step.to.rows * step.to.cols;
        for (u32 i = 0; i < count; i++)
          constructor += (i ? ",(" : "(") + text + ")";
        text = constructor + ")";
      }
      else
      {
        text += ".";
        // The first negative entry ends the swizzle: {2, 1, -1, -1} gives ".zy".
        for (const s8 component : step.swizzle)
        {
          if (component < 0)
            break;
          text += COMPONENT_LETTERS[component & 3];
        }
      }
      break;
    }
  }
  // The first step shows what kind of storage was read. For an integer or bool matrix the text so
  // far yields floating-point values, so the final result is converted to the type the expression
  // promises.
  if (!exp.access_steps.empty() && is_non_float_matrix(exp.access_steps.front().from))
  {
    std::string conversion;
    write_type(conversion, exp.type, false);
    text = conversion + "(" + text + ")";
  }
  return text;
}

// Takes the cheapest form that fits: a constant for a compile-time value, the existing id when
// there is nothing to access, otherwise a new id. Without force_new_id the new id is only a name
// for the access text, which GLSL evaluates wherever the name is used. A caller that needs the
// value as it is now, before a later store changes it, must force a new local.
u32 codegen_glsl::emit_load(const expression& exp, bool force_new_id)
{
  if (exp.compile_time)
    return emit_constant(exp.type, exp.known_value);
  note_compute_use(exp.value_id);
  if (exp.access_steps.empty() && !force_new_id)
    return exp.value_id;

  const u32 id = m_next_id++;
  std::string text = access_text(exp);
  if (force_new_id)
  {
    std::string& code = block_text(m_current_block);
    code += "\t";
    write_type(code, exp.type, true);
    code += " " + id_to_name(id) + " = " + text + ";\n";
  }
  else
  {
    define_name<naming::expression>(id, std::move(text));
  }
  return id;
}

// GLSL samplers cannot be assigned, so storing to a remapped sampler variable writes no code and
// only records which sampler it stands for. Other targets get an assignment whose left side is
// built from the access steps, much as in access_text.
void codegen_glsl::emit_store(const expression& exp, u32 value)
{
  if (auto remap = m_sampler_remap.find(exp.value_id); remap != m_sampler_remap.end())
  {
    // Resolved once here, so an alias of an alias still names the sampler itself.
    auto source = m_sampler_remap.find(value);
    // If b already stands for sampler 7, storing b into c records 7 for c, not b.
    remap->second = source != m_sampler_remap.end() ? source->second : value;
    return;
  }

  note_compute_use(exp.value_id);
  std::string& code = block_text(m_current_block);
  write_location(code, exp.location);
  code += "\t" + id_to_name(exp.value_id);
  for (const expression::operation& step : exp.access_steps)
  {
    using kind = expression::operation::operation_kind;
    switch (step.kind)
    {
    // A converted value cannot stand on the left of an assignment, so the cast is left out and the
    // steps after it apply to the variable itself.
    case kind::cast:
      break;
    case kind::member:
    {
      const struct_info& definition = struct_of(step.from);
      if (step.index < definition.member_list.size())
        code += "." + escape_name(definition.member_list[step.index].name);
      else
        m_failed = true;
      break;
    }
    case kind::dynamic_index:
      code += "[int(" + id_to_name(step.index) + ")]";
      break;
    // Brackets work for vectors and arrays alike on the left side, so no component letter is
    // needed here.
    case kind::constant_index:
      code += "[" + std::to_string(step.index) + "]";
      break;
    case kind::swizzle:
      if (is_matrix_type(step.from))
      {
        if (step.swizzle[1] < 0)
        {
          // Same numbering as in access_text: element 6 is written as "[1][2]".
          const int c = step.swizzle[0];
          code += "[" + std::to_string(c / 4) + "][" + std::to_string(c % 4) + "]";
        }
        else
        {
          code += "_NOT_IMPLEMENTED_";
        }
      }
      else
      {
        code += ".";
        for (const s8 component : step.swizzle)
        {
          if (component < 0)
            break;
          code += COMPONENT_LETTERS[component & 3];
        }
      }
      break;
    }
  }
  code += " = ";
  // The target element is floating-point although the effect's matrix is not, and GLSL has no
  // implicit conversion from bool, nor any in GLES. The explicit float() makes the assignment
  // valid.
  if (!exp.access_steps.empty() && is_non_float_matrix(exp.access_steps.front().from))
    code += "float(" + id_to_name(value) + ");\n";
  else
    code += id_to_name(value) + ";\n";
}

u32 codegen_glsl::emit_unary_op(const location& loc, tokenid op, const type& result_type, u32 value)
{
  const u32 id = m_next_id++;
  std::string& code = block_text(m_current_block);
  write_location(code, loc);
  code += "\t";
  write_type(code, result_type, true);
  code += " " + id_to_name(id) + " = ";
  switch (op)
  {
  case tokenid::minus:
    code += "-";
    break;
  case tokenid::tilde:
    code += "~";
    break;
  // GLSL's ! takes a single bool only. Vectors need the function not(), and a scalar is turned
  // into a bool first, so _4 becomes "!bool(_4)" with the parentheses added below.
  case tokenid::exclaim:
    code += is_vector_type(result_type) ? "not" : "!bool";
    break;
  default:
    DebugAssertMsg(false, "GLSL generator: unknown unary operator");
    m_failed = true;
    break;
  }
  code += "(" + id_to_name(value) + ");\n";
  return id;
}

// Picks either a function or an infix symbol, leaving the other pointer null, and then writes one
// declaration from it. The operand type decides the form, since a comparison of two float vectors
// has a bool vector as its result. The compound and increment tokens yield only the computed
// value; no assignment to the operand is written here.
u32 codegen_glsl::emit_binary_op(const location& loc, tokenid op, const type& result_type, const type& operand_type,
                                 u32 left, u32 right)
{
  const u32 id = m_next_id++;
  const bool vector = is_vector_type(operand_type);
  const char* function = nullptr;
  const char* symbol = nullptr;
  switch (op)
  {
  case tokenid::plus:
  case tokenid::plus_plus:
  case tokenid::plus_equal:
    symbol = "+";
    break;
  case tokenid::minus:
  case tokenid::minus_minus:
  case tokenid::minus_equal:
    symbol = "-";
    break;
  case tokenid::star:
  case tokenid::star_equal:
    // The * operator on two GLSL matrices is the linear algebra product, so the product by
    // component needs matrixCompMult.
    if (is_matrix_type(operand_type))
      function = "matrixCompMult";
    else
      symbol = "*";
    break;
  case tokenid::slash:
  case tokenid::slash_equal:
    symbol = "/";
    break;
  case tokenid::percent:
  case tokenid::percent_equal:
    // GLSL's % accepts integers only. Floating-point operands go through a helper, and the flag
    // records that the helper is used; the compAnd, compOr and compCond cases follow the same
    // pattern.
    if (operand_type.is_floating())
    {
      function = "fmodHLSL";
      m_needs_fmod = true;
    }
    else
    {
      symbol = "%";
    }
    break;
  case tokenid::ampersand:
  case tokenid::ampersand_equal:
    symbol = "&";
    break;
  case tokenid::pipe:
  case tokenid::pipe_equal:
    symbol = "|";
    break;
  case tokenid::caret:
  case tokenid::caret_equal:
    symbol = "^";
    break;
  case tokenid::less_less:
  case tokenid::less_less_equal:
    symbol = "<<";
    break;
  case tokenid::greater_greater:
  case tokenid::greater_greater_equal:
    symbol = ">>";
    break;
  // && and || take single bools in GLSL, so bool vectors are combined by component through
  // helpers.
  case tokenid::ampersand_ampersand:
    if (vector)
    {
      function = "compAnd";
      m_needs_comp_and = true;
    }
    else
    {
      symbol = "&&";
    }
    break;
  case tokenid::pipe_pipe:
    if (vector)
    {
      function = "compOr";
      m_needs_comp_or = true;
    }
    else
    {
      symbol = "||";
    }
    break;
  // The conditional on the left chooses which pointer to set. GLSL's < does not accept vectors,
  // and its == reduces two vectors to one bool, so comparisons by component use the built-in
  // functions.
  case tokenid::less:
    (vector ? function : symbol) = vector ? "lessThan" : "<";
    break;
  case tokenid::greater:
    (vector ? function : symbol) = vector ? "greaterThan" : ">";
    break;
  case tokenid::less_equal:
    (vector ? function : symbol) = vector ? "lessThanEqual" : "<=";
    break;
  case tokenid::greater_equal:
    (vector ? function : symbol) = vector ? "greaterThanEqual" : ">=";
    break;
  case tokenid::equal_equal:
    (vector ? function : symbol) = vector ? "equal" : "==";
    break;
  case tokenid::exclaim_equal:
    (vector ? function : symbol) = vector ? "notEqual" : "!=";
    break;
  default:
    DebugAssertMsg(false, "GLSL generator: unknown binary operator");
    m_failed = true;
    // Keeps the symbol non-null, because the code below would otherwise append a null pointer to a
    // string.
    symbol = "?";
    break;
  }

  std::string& code = block_text(m_current_block);
  write_location(code, loc);
  code += "\t";
  write_type(code, result_type, true);
  code += " " + id_to_name(id) + " = ";
  if (function)
    code += std::string(function) + "(" + id_to_name(left) + ", " + id_to_name(right) + ")";
  else
    code += id_to_name(left) + " " + symbol + " " + id_to_name(right);
  code += ";\n";
  return id;
}

// An operator other than ?: returns 0 without using up an id or writing text.
u32 codegen_glsl::emit_ternary_op(const location& loc, tokenid op, const type& result_type, u32 condition,
                                  u32 true_value, u32 false_value)
{
  if (op != tokenid::question)
    return 0;
  const u32 id = m_next_id++;
  std::string& code = block_text(m_current_block);
  write_location(code, loc);
  code += "\t";
  write_type(code, result_type, true);
  code += " " + id_to_name(id);
  write_array_suffix(code, result_type);
  code += " = ";
  // GLSL's ?: takes one bool for the whole value. A vector result chooses per component instead,
  // through compCond.
  if (is_vector_type(result_type))
  {
    code +=
        "compCond(" + id_to_name(condition) + ", " + id_to_name(true_value) + ", " + id_to_name(false_value) + ");\n";
    m_needs_comp_cond = true;
  }
  else
  {
    code += id_to_name(condition) + " ? " + id_to_name(true_value) + " : " + id_to_name(false_value) + ";\n";
  }
  return id;
}

// An id is returned even for a void call, but then no local of that name is declared. Only
// value_id of the arguments is written, so their access steps must have been loaded beforehand.
u32 codegen_glsl::emit_call(const location& loc, u32 function, const type& result_type,
                            const std::vector<expression>& arguments)
{
  const u32 id = m_next_id++;
  // The mark passes from callee to caller, so a chain of calls carries it upwards. This works only
  // if the callee is in the set before the call is written.
  if (m_compute_only_functions.contains(function))
    m_function_compute_only = true;
  for (const expression& argument : arguments)
    note_compute_use(argument.value_id);
  std::string& code = block_text(m_current_block);
  write_location(code, loc);
  code += "\t";
  if (result_type.base != type::base_void)
  {
    write_type(code, result_type, true);
    code += " " + id_to_name(id);
    write_array_suffix(code, result_type);
    code += " = ";
  }
  code += id_to_name(function) + "(";
  for (size_t i = 0; i < arguments.size(); i++)
    code += (i ? ", " : "") + id_to_name(arguments[i].value_id);
  code += ");\n";
  return id;
}

// Writes the type twice, once for the declaration and once as the constructor. For an array both
// carry the size, as in "float _9[2] = float[2](_7, _8);".
u32 codegen_glsl::emit_construct(const location& loc, const type& result_type, const std::vector<expression>& arguments)
{
  const u32 id = m_next_id++;
  std::string& code = block_text(m_current_block);
  write_location(code, loc);
  code += "\t";
  write_type(code, result_type, true);
  code += " " + id_to_name(id);
  write_array_suffix(code, result_type);
  code += " = ";
  write_type(code, result_type, false);
  write_array_suffix(code, result_type);
  code += "(";
  for (size_t i = 0; i < arguments.size(); i++)
    code += (i ? ", " : "") + id_to_name(arguments[i].value_id);
  code += ");\n";
  return id;
}

// Joins finished blocks into one statement in the current block. The branch texts are copied first
// and indented, then the condition block's text goes in ahead of the "if", because the condition
// value is declared there.
void codegen_glsl::emit_if(const location& loc, u32 condition_value, u32 condition_block, u32 true_block,
                           u32 false_block, u32 selection_flags)
{
  std::string& code = block_text(m_current_block);
  std::string true_text = block_text(true_block);
  std::string false_text = block_text(false_block);
  increase_indentation_level(true_text);
  increase_indentation_level(false_text);

  append_consumed_block(code, condition_block);
  write_location(code, loc);
  code += attribute_text(selection_flags, "flatten", "dont_flatten");
  code += "\tif (" + id_to_name(condition_value) + ")\n\t{\n" + true_text + "\t}\n";
  // An empty false block leaves out the "else" altogether.
  if (!false_text.empty())
    code += "\telse\n\t{\n" + false_text + "\t}\n";

  m_block_texts.erase(condition_block);
  m_block_texts.erase(true_block);
  m_block_texts.erase(false_block);
}

// Stands in for a value that depends on the path taken: a local is declared ahead of the "if" and
// assigned at the end of both branches, after the branch code that computes the value.
u32 codegen_glsl::emit_phi(const location& loc, u32 condition_value, u32 condition_block, u32 true_value,
                           u32 true_block, u32 false_value, u32 false_block, const type& value_type)
{
  std::string& code = block_text(m_current_block);
  std::string true_text = block_text(true_block);
  std::string false_text = block_text(false_block);
  increase_indentation_level(true_text);
  increase_indentation_level(false_text);

  const u32 id = m_next_id++;
  append_consumed_block(code, condition_block);
  code += "\t";
  write_type(code, value_type, true);
  code += " " + id_to_name(id) + ";\n";
  write_location(code, loc);
  code += "\tif (" + id_to_name(condition_value) + ")\n\t{\n";
  // A branch may be the condition block itself when it has no code of its own. That text is
  // already written above the "if", so only the assignment remains; writing it again would repeat
  // its declarations.
  if (true_block != condition_block)
    code += true_text;
  code += "\t\t" + id_to_name(id) + " = " + id_to_name(true_value) + ";\n";
  code += "\t}\n\telse\n\t{\n";
  if (false_block != condition_block)
    code += false_text;
  code += "\t\t" + id_to_name(id) + " = " + id_to_name(false_value) + ";\n\t}\n";

  m_block_texts.erase(condition_block);
  m_block_texts.erase(true_block);
  m_block_texts.erase(false_block);
  return id;
}

// Writes a do-while loop when there is no condition block and a while loop otherwise. The body
// gets braces of its own inside the loop, hence its double indentation. The continue code appears
// both at markers in the body and after it, and the inner braces keep locals declared by the two
// copies from clashing.
void codegen_glsl::emit_loop(const location& loc, u32 condition_value, u32 prev_block, u32 header_block,
                             u32 condition_block, u32 loop_block, u32 continue_block, u32 loop_flags)
{
  std::string& code = block_text(m_current_block);
  std::string loop_text = block_text(loop_block);
  std::string continue_text = block_text(continue_block);
  increase_indentation_level(loop_text);
  increase_indentation_level(loop_text);
  increase_indentation_level(continue_text);

  append_consumed_block(code, prev_block);
  const std::string attributes = attribute_text(loop_flags, "unroll", "dont_unroll");
  // Value 0 means no condition, so the loop runs until something in its body leaves it.
  std::string condition = condition_value != 0 ? id_to_name(condition_value) : "true";
  const std::string marker = continue_marker(continue_block);

  if (condition_block == 0)
  {
    // The condition is computed at the end of the continue code. A constant or a plain variable condition has no
    // declaration there, so it stands in the loop's head as it is and needs no local of its own.
    const bool declared = declaration_to_assignment(continue_text, condition);
    // Must follow the change from declaration to assignment. Otherwise the pasted copies would
    // declare a new local that hides the one tested in the loop's head.
    replace_markers(loop_text, marker, continue_text);
    if (declared)
      code += "\tbool " + condition + ";\n";
    write_location(code, loc);
    code += attributes;
    // The "while" stands outside the braces and cannot see locals declared inside them, which is
    // why the condition's local is declared before the "do".
    code += "\tdo\n\t{\n\t\t{\n" + loop_text + "\t\t}\n" + continue_text + "\t}\n\twhile (" + condition + ");\n";
  }
  else
  {
    std::string condition_text = block_text(condition_block);
    size_t line_feeds = 0;
    for (const char c : condition_text)
      line_feeds += c == '\n';
    // One declaration of the condition folds into the loop's head.
    if (line_feeds == 1 && condition_text.find(" " + condition + " = ") != std::string::npos)
    {
      // The first "=" belongs to the declaration, since only the type and name precede it. "\tbool
      // _9 = _8 < 10;\n" folds to "_8 < 10", and the head computes it anew on every pass, so
      // nothing is left to repeat in the body.
      const size_t equals = condition_text.find('=');
      std::string folded = condition_text.substr(equals + 2);
      folded.erase(folded.rfind(';'));
      condition = std::move(folded);
      condition_text.clear();
    }
    else
    {
      // Computed once before the loop, then again at the end of every pass and before every continue.
      code += condition_text;
      // From here on the text is the copy for inside the loop. If it still declared the condition,
      // it would set a new local and the head would go on testing the old value.
      increase_indentation_level(condition_text);
      declaration_to_assignment(condition_text, condition);
    }
    // The continue code comes before the condition, because a step such as a counter increment may
    // change what the condition reads.
    replace_markers(loop_text, marker, continue_text + condition_text);
    code += attributes;
    code +=
        "\twhile (" + condition + ")\n\t{\n\t\t{\n" + loop_text + "\t\t}\n" + continue_text + condition_text + "\t}\n";
    m_block_texts.erase(condition_block);
  }

  m_block_texts.erase(prev_block);
  m_block_texts.erase(header_block);
  m_block_texts.erase(loop_block);
  m_block_texts.erase(continue_block);
}

// The list alternates literals and labels: in {1, 20, 2, 30}, position 2 holds literal 2 with
// label 30 and belongs to case_blocks[1]. The sections get braces, so their locals stay apart, but
// no break is added here; it has to come from the case's own text.
void codegen_glsl::emit_switch(const location& loc, u32 selector_value, u32 selector_block, u32 default_label,
                               u32 default_block, const std::vector<u32>& case_literal_and_labels,
                               const std::vector<u32>& case_blocks, u32)
{
  std::string& code = block_text(m_current_block);
  append_consumed_block(code, selector_block);
  write_location(code, loc);
  code += "\tswitch (" + id_to_name(selector_value) + ")\n\t{\n";

  std::vector<u32> pairs = case_literal_and_labels;
  for (size_t i = 0; i + 1 < pairs.size(); i += 2)
  {
    // A label of 0 marks a pair that gets no section of its own.
    if (pairs[i + 1] == 0)
      continue;
    write_case_labels(code, pairs, i, default_label);
    const size_t block_index = i / 2;
    std::string case_text = block_index < case_blocks.size() ? block_text(case_blocks[block_index]) : std::string();
    increase_indentation_level(case_text);
    code += "{\n" + case_text + "\t}\n";
  }

  // A separate default section is written only if there is a default label and its block is not
  // the one being written to.
  if (default_label != 0 && default_block != m_current_block)
  {
    std::string default_text = block_text(default_block);
    increase_indentation_level(default_text);
    code += "\tdefault: {\n" + default_text + "\t}\n";
    m_block_texts.erase(default_block);
  }
  code += "\t}\n";

  m_block_texts.erase(selector_block);
  for (const u32 block : case_blocks)
  {
    // The finished switch was written into the current block's text, so erasing that block would
    // lose it.
    if (block != m_current_block)
      m_block_texts.erase(block);
  }
}

} // namespace reshadefx::glsl
