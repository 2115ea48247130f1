/*
 * Parses shader expressions by recursive descent and hands code to m_codegen while parsing, so no
 * syntax tree is kept. Control runs from the comma level through assignment and the binary and
 * ternary operators down to unary terms, whose trailing member, index and increment operators are
 * read in a loop. One expression object travels through these levels, holding a variable to
 * access, an emitted value or a compile-time constant, together with its type. A false return
 * means that parsing of the expression stopped, and callers pass it straight up. Operand order
 * matters, because parsing an operand may already emit stores and calls.
 */
#include "reshadefx/effect_parser.h"

#include <algorithm>

namespace reshadefx
{

namespace
{

// Gate for arithmetic, ordering, logical, unary and increment operators: the base must be numeric
// and the shape a scalar, vector or matrix.
bool is_numeric_shape(const type& t)
{
  return t.is_numeric() && (t.is_matrix() || t.is_vector() || t.is_scalar());
}

bool is_object(const type& t)
{
  // Relies on the enumerators from base_texture1d to base_storage3d_float being contiguous. A new
  // non-object kind placed between them would be treated as an object and passed to functions
  // without a copy.
  return t.base >= type::base_texture1d && t.base <= type::base_storage3d_float;
}

bool is_index_type(const type& t)
{
  // Also an enumerator range, so the kinds from base_bool to base_uint must stay adjacent. A bool
  // scalar is accepted as an index, while a float or an int2 is not.
  return t.base >= type::base_bool && t.base <= type::base_uint && t.is_scalar();
}

type scalar_of(u8 base)
{
  return {base, 1, 1, 0, 0, 0};
}

type bool_shape(const type& t)
{
  // Keeps rows and columns but drops qualifiers, array length and struct, so comparing two float3
  // values gives a plain bool3.
  return {type::base_bool, t.rows, t.cols, 0, 0, 0};
}

// One in every component: 1.0 for the floating kinds, the integer 1 for every other.
constant one_for(const type& t)
{
  constant one;
  // Limits the fill to the slots that a constant has. A float3 gives 3 * 1 = 3, so slots 0 to 2
  // are written.
  const size_t count = std::min<size_t>(static_cast<size_t>(t.rows) * t.cols, one.scalars.size());
  for (size_t i = 0; i < count; i++)
  {
    if (t.base == type::base_float || t.base == type::base_min16float)
      one.set_float(i, 1.0f);
    else
      one.set_int(i, 1);
  }
  return one;
}

bool is_boolean_result(tokenid op)
{
  switch (op)
  {
  case tokenid::equal_equal:
  case tokenid::exclaim_equal:
  case tokenid::less:
  case tokenid::greater:
  case tokenid::less_equal:
  case tokenid::greater_equal:
    return true;
  default:
    return false;
  }
}

// The three swizzle sets name components 0 to 3 each.
bool swizzle_letter(char c, u32& set, u32& component)
{
  // The outputs are written only on a match: 'b' gives set 1 and component 2, and 't' gives set 2
  // and component 1. Callers compare set numbers to reject names that mix the sets.
  static constexpr const char* SETS[] = {"xyzw", "rgba", "stpq"};
  for (u32 s = 0; s < 3; s++)
  {
    for (u32 i = 0; i < 4; i++)
    {
      if (SETS[s][i] == c)
      {
        set = s;
        component = i;
        return true;
      }
    }
  }
  return false;
}

} // namespace

bool parser::parse_expression(expression& exp)
{
  if (!parse_expression_assignment(exp))
    return false;
  // Comma operator: the next operand overwrites exp, so the result is that of the last one. Code
  // already emitted for earlier operands stays, which keeps their side effects.
  while (accept(','))
  {
    if (!parse_expression_assignment(exp))
      return false;
  }
  return true;
}

// Assignment is right-associative through the recursion for the right side. In a = b = c the inner
// call stores to b first and returns the stored value, which then becomes the right side for a.
bool parser::parse_expression_assignment(expression& exp)
{
  if (!parse_expression_multary(exp, 0))
    return false;
  if (!accept_assignment_op())
    return true;

  // Must be copied before the right side is parsed, since that moves m_last_token on.
  const tokenid op = m_last_token.id;
  expression right;
  if (!parse_expression_assignment(right))
    return false;

  // Besides declared constants this stops writes to swizzles with a repeated component, such as
  // v.xx, because parse_member_access marks those const.
  if (!exp.lvalue || (exp.type.qualifiers & type::qualifier_const))
  {
    error(exp.location, 3025, "l-value specifies const object");
    return false;
  }
  // A rank of 0 means that no conversion exists between the two types.
  if (type::rank(exp.type, right.type) == 0)
  {
    error(right.location, 3020,
          "cannot convert these types (from " + right.type.description() + " to " + exp.type.description() + ")");
    return false;
  }
  if ((op == tokenid::ampersand_equal || op == tokenid::caret_equal || op == tokenid::pipe_equal) &&
      !exp.type.is_integral())
  {
    error(exp.location, 3082, "int or unsigned int type required");
    return false;
  }

  // Assigning a float4 to a float3 warns, as 3 < 4. Assigning a float to a float3 does not, as 3 <
  // 1 is false.
  if (exp.type.components() < right.type.components())
    warning(right.location, 3206, "implicit truncation of vector type");

  // The cast must come before the load, so that the loaded value already has the target's type for
  // both the compound operation and the store.
  right.add_cast_operation(exp.type);
  u32 value = m_codegen->emit_load(right, false);
  // A compound assignment reads the target only now, after the right side has been parsed, so
  // changes that the right side made to the target are included.
  if (op != tokenid::equal)
  {
    const u32 current = m_codegen->emit_load(exp, false);
    value = m_codegen->emit_binary_op(exp.location, op, exp.type, exp.type, current, value);
  }
  m_codegen->emit_store(exp, value);
  // The result is the stored value and no longer the variable, so it cannot be assigned to again.
  exp.reset_to_rvalue(exp.location, value, exp.type);
  return true;
}

// Precedence climbing: the loop takes only operators that bind tighter than left_precedence, and
// the right operand is parsed with the current operator's own precedence. In a - b - c the second
// minus is not tighter than the first, so the inner call stops at b and the result groups as (a -
// b) - c. In a + b * c the inner call takes the product first.
bool parser::parse_expression_multary(expression& exp, u32 left_precedence)
{
  if (!parse_expression_unary(exp))
    return false;

  u32 precedence = 0;
  while (peek_multary_op(precedence) && precedence > left_precedence)
  {
    consume();
    const tokenid op = m_last_token.id;

    if (op == tokenid::question)
    {
      if (!exp.type.is_scalar() && !exp.type.is_vector())
      {
        error(exp.location, 3022, "boolean or vector expression expected");
        return false;
      }

      // Both branches are parsed, and their code emitted, without any jump around them. Side
      // effects in either one, such as an increment, therefore happen whatever the condition is.
      expression true_exp;
      if (!parse_expression_assignment(true_exp))
        return false;
      // Commas are accepted between the question mark and the colon, but not after the colon,
      // where a comma ends the whole conditional. This keeps c ? a : b usable as one call
      // argument.
      while (accept(','))
      {
        if (!parse_expression_assignment(true_exp))
          return false;
      }
      expression false_exp;
      // Parsing the last operand as an assignment makes nested conditionals group to the right: a
      // ? b : c ? d : e reads as a ? b : (c ? d : e).
      if (!expect(':') || !parse_expression_assignment(false_exp))
        return false;

      if (exp.type.rows != true_exp.type.rows && exp.type.cols != true_exp.type.cols)
      {
        error(exp.location, 3020, "dimension of conditional does not match value");
        return false;
      }
      if (true_exp.type.array_length != false_exp.type.array_length ||
          true_exp.type.struct_definition != false_exp.type.struct_definition)
      {
        error(false_exp.location, 3020, "type mismatch between conditional values");
        return false;
      }

      // The two branches may differ in numeric type, so both are cast to one merged type before
      // they are loaded. Arrays and structs had to match exactly above.
      const type result_type = type::merge(true_exp.type, false_exp.type);
      if (result_type.components() < true_exp.type.components())
        warning(true_exp.location, 3206, "implicit truncation of vector type");
      if (result_type.components() < false_exp.type.components())
        warning(false_exp.location, 3206, "implicit truncation of vector type");

      // The condition becomes a bool with as many rows as the result, so a scalar condition
      // choosing between two float3 values is widened to a bool3.
      exp.add_cast_operation({type::base_bool, result_type.rows, 1, 0, 0, 0});
      true_exp.add_cast_operation(result_type);
      false_exp.add_cast_operation(result_type);

      const u32 condition = m_codegen->emit_load(exp, false);
      const u32 true_value = m_codegen->emit_load(true_exp, false);
      const u32 false_value = m_codegen->emit_load(false_exp, false);
      const u32 result = m_codegen->emit_ternary_op(exp.location, op, result_type, condition, true_value, false_value);
      exp.reset_to_rvalue(exp.location, result, result_type);
      // Returns to the operator loop with the conditional's value as the new left operand.
      continue;
    }

    expression right;
    // The right operand of && and || is parsed and emitted unconditionally like that of other
    // operators, so there is no short-circuit evaluation.
    if (!parse_expression_multary(right, precedence))
      return false;

    // The type that both operands are cast to before the operation. The switch below adjusts its
    // base and rejects operand types that the operator cannot take.
    type working = type::merge(exp.type, right.type);
    bool shape_test = true;
    switch (op)
    {
    case tokenid::equal_equal:
    case tokenid::exclaim_equal:
      if (exp.type.is_array() || right.type.is_array() || exp.type.struct_definition != right.type.struct_definition)
      {
        error(right.location, 3020, "type mismatch");
        return false;
      }
      // Equality has made its own checks on arrays and structs, so the numeric shape test is
      // skipped.
      shape_test = false;
      break;
    case tokenid::ampersand:
    case tokenid::caret:
    case tokenid::pipe:
      // Bitwise operations on two bools are done as int, which also makes their result an int.
      if (working.base == type::base_bool)
        working.base = type::base_int;
      if (!exp.type.is_integral())
      {
        error(exp.location, 3082, "int or unsigned int type required");
        return false;
      }
      if (!right.type.is_integral())
      {
        error(right.location, 3082, "int or unsigned int type required");
        return false;
      }
      shape_test = false;
      break;
    case tokenid::ampersand_ampersand:
    case tokenid::pipe_pipe:
      // Logical operators convert both operands to bool. The result then has a bool base too,
      // although is_boolean_result does not list these operators.
      working.base = type::base_bool;
      break;
    case tokenid::less:
    case tokenid::greater:
    case tokenid::less_equal:
    case tokenid::greater_equal:
      break;
    default:
      // Arithmetic on two bools is done as int, so true + true gives 2.
      if (working.base == type::base_bool)
        working.base = type::base_int;
      break;
    }
    if (shape_test)
    {
      if (!is_numeric_shape(exp.type))
      {
        error(exp.location, 3022, "scalar, vector, or matrix expected");
        return false;
      }
      if (!is_numeric_shape(right.type))
      {
        error(right.location, 3022, "scalar, vector, or matrix expected");
        return false;
      }
    }

    // Has to run before the casts below, which replace the operand types that are compared here.
    if (working.components() < exp.type.components())
      warning(exp.location, 3206, "implicit truncation of vector type");
    if (working.components() < right.type.components())
      warning(right.location, 3206, "implicit truncation of vector type");

    exp.add_cast_operation(working);
    right.add_cast_operation(working);

    const bool boolean_result = is_boolean_result(op);
    // Folding needs a known right value and success on the left side. When it works no code is
    // emitted, and the constant stays usable where one is required, such as a constant array
    // index.
    if (right.compile_time && exp.evaluate_constant_expression(op, right.known_value))
    {
      // A folded comparison still carries the type its operands were cast to, so the result type
      // is set by hand: 1.5 < 2.0 must end as a bool and not as a float.
      if (boolean_result)
      {
        exp.type.base = type::base_bool;
        exp.type.rows = working.rows;
        exp.type.cols = working.cols;
      }
      continue;
    }

    const u32 left_value = m_codegen->emit_load(exp, false);
    const u32 right_value = m_codegen->emit_load(right, false);
    const type result_type = boolean_result ? bool_shape(working) : working;
    // Result type and operand type are passed separately because they differ for comparisons: a <
    // b on two float3 values works on float3 and yields bool3.
    const u32 result = m_codegen->emit_binary_op(exp.location, op, result_type, exp.type, left_value, right_value);
    exp.reset_to_rvalue(exp.location, result, result_type);
  }
  return true;
}

// Shared by the prefix and postfix forms: loads the variable, adds or subtracts a constant one of
// the same shape, and stores the result. Callers have already checked for a numeric shape. The op
// given is plus_plus or minus_minus in both forms.
bool parser::parse_increment(expression& exp, tokenid op, const location& where, bool postfix)
{
  if (!exp.lvalue || (exp.type.qualifiers & type::qualifier_const))
  {
    error(postfix ? exp.location : where, 3025, "l-value specifies const object");
    return false;
  }

  // In the postfix form this value is also the result of the expression, so it is still needed
  // after the store below.
  const u32 old_value = m_codegen->emit_load(exp, postfix);
  const u32 one = m_codegen->emit_constant(exp.type, one_for(exp.type));
  const u32 new_value = m_codegen->emit_binary_op(where, op, exp.type, exp.type, old_value, one);
  m_codegen->emit_store(exp, new_value);
  // The prefix form still names the variable; the postfix form is the value before the change.
  if (postfix)
    exp.reset_to_rvalue(where, old_value, exp.type);
  return true;
}

// Reads one operand with its prefix and postfix operators. The alternatives are tried in a fixed
// order: prefix operator, parenthesis, brace list, literal, type constructor, and last a named
// symbol or call.
bool parser::parse_expression_unary(expression& exp)
{
  const location start = m_next_token.location;

  if (accept_unary_op())
  {
    const tokenid op = m_last_token.id;
    // The operand is parsed together with its own postfix operators before the prefix one is
    // applied, so -a.x negates the component x.
    if (!parse_expression_unary(exp))
      return false;
    if (!is_numeric_shape(exp.type))
    {
      error(exp.location, 3022, "scalar, vector, or matrix expected");
      return false;
    }

    switch (op)
    {
    case tokenid::plus_plus:
    case tokenid::minus_minus:
      if (!parse_increment(exp, op, start, false))
        return false;
      break;
    // Unary plus leaves the operand untouched, so a variable remains a variable and a constant
    // remains a constant.
    case tokenid::plus:
      break;
    default:
      if (op == tokenid::tilde && !exp.type.is_integral())
      {
        error(exp.location, 3082, "int or unsigned int type required");
        return false;
      }
      // Logical not works on bools, so !v on a float3 first becomes a cast to bool3, which is then
      // also the result type.
      if (op == tokenid::exclaim && exp.type.base != type::base_bool)
        exp.add_cast_operation(bool_shape(exp.type));
      // A constant operand is folded in place. Code is emitted only when folding is not possible.
      if (!exp.evaluate_constant_expression(op))
      {
        const u32 value = m_codegen->emit_load(exp, false);
        const u32 result = m_codegen->emit_unary_op(start, op, exp.type, value);
        exp.reset_to_rvalue(start, result, exp.type);
      }
      break;
    }
    return parse_postfix_operators(exp);
  }

  if (accept('('))
  {
    // After an opening parenthesis a type name may begin either a cast, (float)x, or a constructor
    // inside parentheses, (float3(a, b, c)). The position is saved here so that the second case
    // can be parsed again from the type name.
    backup();
    type target = {};
    if (accept_type_class(target))
    {
      if (m_next_token.id != tokenid::parenthesis_open)
      {
        // The operand comes from the unary level, so postfix operators bind before the cast and
        // binary ones after it: (int)a.x + b casts a.x and then adds b. No further postfix parsing
        // is needed afterwards.
        if (!expect(')') || !parse_expression_unary(exp))
          return false;
        if (exp.type != target)
        {
          if (type::rank(exp.type, target) == 0)
          {
            error(start, 3017,
                  "cannot convert these types (from " + exp.type.description() + " to " + target.description() + ")");
            return false;
          }
          exp.add_cast_operation(target);
        }
        return true;
      }
      // An opening parenthesis after the type means a constructor, so the lexer goes back and the
      // type name is read again as part of an ordinary expression.
      restore();
    }
    else if (m_next_token.offset != m_saved_token.offset)
    {
      // A type keyword that failed has reported its error already.
      return false;
    }

    if (!parse_expression_assignment(exp))
      return false;
    while (accept(','))
    {
      if (!parse_expression_assignment(exp))
        return false;
    }
    if (!expect(')'))
      return false;
    return parse_postfix_operators(exp);
  }

  if (accept('{'))
    return parse_array_initializer(exp, start);

  switch (m_next_token.id)
  {
  case tokenid::true_literal:
  case tokenid::false_literal:
    // The literal is held by m_next_token, so its value must be read before consume() replaces
    // that token. The same holds for the other literals below.
    exp.reset_to_rvalue_constant(start, m_next_token.id == tokenid::true_literal);
    consume();
    return parse_postfix_operators(exp);
  case tokenid::int_literal:
    exp.reset_to_rvalue_constant(start, m_next_token.literal_as_int);
    consume();
    return parse_postfix_operators(exp);
  case tokenid::uint_literal:
    exp.reset_to_rvalue_constant(start, m_next_token.literal_as_uint);
    consume();
    return parse_postfix_operators(exp);
  case tokenid::float_literal:
    exp.reset_to_rvalue_constant(start, m_next_token.literal_as_float);
    consume();
    return parse_postfix_operators(exp);
  case tokenid::double_literal:
    warning(start, 5000, "double literal truncated to float literal");
    exp.reset_to_rvalue_constant(start, static_cast<float>(m_next_token.literal_as_double));
    consume();
    return parse_postfix_operators(exp);
  case tokenid::string_literal:
  {
    std::string text = std::move(m_next_token.literal_as_string);
    consume();
    // Adjacent string literals are joined into one constant, so "ab" "cd" becomes "abcd".
    while (m_next_token.id == tokenid::string_literal)
    {
      text += m_next_token.literal_as_string;
      consume();
    }
    exp.reset_to_rvalue_constant(start, std::move(text));
    return parse_postfix_operators(exp);
  }
  default:
    break;
  }

  {
    type target = {};
    if (accept_type_class(target))
    {
      if (!parse_constructor(exp, target, start))
        return false;
      return parse_postfix_operators(exp);
    }
  }

  std::string name;
  scoped_symbol found;
  if (!accept_symbol(name, found))
    return false;

  // Tested before the symbol kind, because the name of an intrinsic may have no symbol and must
  // reach parse_call without an undeclared identifier error.
  if (accept('('))
  {
    if (!parse_call(exp, name, found, start))
      return false;
    return parse_postfix_operators(exp);
  }

  switch (found.kind)
  {
  case symbol_kind::constant:
    exp.reset_to_rvalue_constant(start, found.constant, found.type);
    break;
  case symbol_kind::variable:
    exp.reset_to_lvalue(start, found.id, found.type);
    // Records which namespace-level samplers and storages the current function uses. Parameters
    // and locals are excluded since their scope lies deeper than the namespace level, and
    // variables with the id 0xFFFFFFFF are left out as well.
    if (m_current_function && found.scope.level == found.scope.namespace_level && found.id != 0xFFFFFFFFu)
    {
      if (found.type.base >= type::base_sampler1d_int && found.type.base <= type::base_sampler3d_float)
        m_current_function->referenced_samplers.insert(found.id);
      else if (found.type.base >= type::base_storage1d_int && found.type.base <= type::base_storage3d_float)
        m_current_function->referenced_storages.insert(found.id);
    }
    break;
  case symbol_kind::none:
    error(start, 3004, "undeclared identifier '" + name + "'");
    return false;
  default:
    error(start, 3005, "identifier '" + name + "' represents a function, not a variable");
    return false;
  }
  return parse_postfix_operators(exp);
}

// Parses a brace list whose opening brace is already consumed. The elements are collected first
// and converted afterwards, because a later element can still change the common type.
bool parser::parse_array_initializer(expression& exp, const location& start)
{
  // The void base means that no element has been merged yet, which lets the first element skip the
  // struct comparison below.
  type composite = {type::base_void, 1, 1, 0, 0, 0};

  // An empty list becomes a constant of type void with array length 0.
  if (m_next_token.id == tokenid::brace_close)
  {
    exp.reset_to_rvalue_constant(start, constant(), composite);
    return expect('}');
  }

  std::vector<expression> elements;
  while (m_next_token.id != tokenid::brace_close)
  {
    if (!elements.empty())
    {
      if (!expect(','))
      {
        // Skips to the closing brace, so that the rest of a broken list does not cause more
        // errors.
        consume_until('}');
        return false;
      }
      // Allows a trailing comma: {1, 2,} has two elements.
      if (m_next_token.id == tokenid::brace_close)
        break;
    }

    expression& element = elements.emplace_back();
    if (!parse_expression_assignment(element))
    {
      consume_until('}');
      return false;
    }
    if (element.type.is_array())
    {
      error(element.location, 3119, "arrays cannot be multi-dimensional");
      consume_until('}');
      return false;
    }
    if (composite.base != type::base_void && element.type.struct_definition != composite.struct_definition)
    {
      error(element.location, 3017,
            "cannot convert these types (from " + element.type.description() + " to " + composite.description() + ")");
      return false;
    }
    composite = type::merge(composite, element.type);
  }

  bool all_compile_time = true;
  for (expression& element : elements)
  {
    element.add_cast_operation(composite);
    all_compile_time &= element.compile_time;
  }

  // Keeps the type of a single element, since composite becomes the array type on the next line.
  const type element_type = composite;
  composite.array_length = static_cast<s32>(elements.size());
  if (all_compile_time)
  {
    constant value;
    for (expression& element : elements)
      value.elements.push_back(std::move(element.known_value));
    exp.reset_to_rvalue_constant(start, std::move(value), composite);
  }
  else
  {
    // Loads the elements in list order and replaces them with plain values, so emit_construct
    // receives finished ids and no pending casts or accesses.
    for (expression& element : elements)
    {
      const u32 value = m_codegen->emit_load(element, false);
      element.reset_to_rvalue(element.location, value, element_type);
    }
    const u32 result = m_codegen->emit_construct(start, composite, elements);
    exp.reset_to_rvalue(start, result, composite);
  }
  return expect('}');
}

// Builds a numeric value such as float4(v.xy, 0, 1) from arguments whose component counts must add
// up exactly, here 2 + 1 + 1 = 4. As a result float3(1) is an error, while the cast (float3)1
// takes another path.
bool parser::parse_constructor(expression& exp, const type& target, const location& start)
{
  if (!expect('('))
    return false;
  if (!target.is_numeric())
  {
    error(start, 3037, "constructors only defined for numeric base types");
    return false;
  }
  if (accept(')'))
  {
    error(start, 3014, "incorrect number of arguments to numeric-type constructor");
    return false;
  }

  std::vector<expression> arguments;
  u32 components = 0;
  bool all_compile_time = true;
  while (!accept(')'))
  {
    if (!arguments.empty() && !expect(','))
      return false;
    expression& argument = arguments.emplace_back();
    if (!parse_expression_assignment(argument))
      return false;
    if (!argument.type.is_numeric())
    {
      error(argument.location, 3017, "cannot convert non-numeric types");
      return false;
    }
    components += argument.type.components();
    all_compile_time &= argument.compile_time;
  }
  if (components != target.components())
  {
    error(start, 3014, "incorrect number of arguments to numeric-type constructor");
    return false;
  }

  if (all_compile_time)
  {
    constant value;
    size_t slot = 0;
    for (expression& argument : arguments)
    {
      // Converts only the base type and keeps the argument's shape, so the components can be
      // copied one after another: float3(int2(1, 2), 3) fills slots 0 to 2 with 1.0, 2.0 and 3.0.
      argument.add_cast_operation({target.base, argument.type.rows, argument.type.cols, 0, 0, 0});
      for (size_t i = 0; i < argument.type.components() && slot < value.scalars.size(); i++)
        value.scalars[slot++] = argument.known_value.scalars[i];
    }
    exp.reset_to_rvalue_constant(start, std::move(value), target);
    return true;
  }

  // A single argument already has the right number of components, so a cast is enough and nothing
  // needs to be taken apart.
  if (arguments.size() == 1)
  {
    exp = std::move(arguments[0]);
    exp.add_cast_operation(target);
    return true;
  }

  std::vector<expression> scalars;
  // Takes its argument by value, so the cast and the load change a copy and the original can be
  // indexed again for the next component.
  const auto add_scalar = [&](expression component)
  {
    component.add_cast_operation(scalar_of(target.base));
    const u32 value = m_codegen->emit_load(component, false);
    component.reset_to_rvalue(component.location, value, scalar_of(target.base));
    scalars.push_back(std::move(component));
  };
  // Splits the arguments into scalars of the target's base type, in argument order and row by row
  // for matrices. A float2 followed by a float gives three scalars for a float3. Calls inside an
  // argument were emitted while it was parsed, so copying the expression does not repeat them.
  for (const expression& argument : arguments)
  {
    if (argument.type.is_matrix())
    {
      for (u32 row = 0; row < argument.type.rows; row++)
      {
        for (u32 col = 0; col < argument.type.cols; col++)
        {
          expression component = argument;
          component.add_constant_index_access(row);
          component.add_constant_index_access(col);
          add_scalar(std::move(component));
        }
      }
    }
    else if (argument.type.is_vector())
    {
      for (u32 i = 0; i < argument.type.rows; i++)
      {
        expression component = argument;
        component.add_constant_index_access(i);
        add_scalar(std::move(component));
      }
    }
    else
    {
      add_scalar(argument);
    }
  }
  const u32 result = m_codegen->emit_construct(start, target, scalars);
  exp.reset_to_rvalue(start, result, target);
  return true;
}

// Parses the arguments, resolves the overload and emits the call with copy-in and copy-out
// semantics. The opening parenthesis is already consumed. A found symbol of kind none is allowed,
// because the name may still resolve to an intrinsic.
bool parser::parse_call(expression& exp, const std::string& name, const scoped_symbol& found, const location& start)
{
  if (found.kind != symbol_kind::none && found.kind != symbol_kind::function)
  {
    error(start, 3005, "identifier '" + name + "' represents a variable, not a function");
    return false;
  }

  std::vector<expression> arguments;
  while (!accept(')'))
  {
    if (!arguments.empty() && !expect(','))
      return false;
    expression& argument = arguments.emplace_back();
    if (!parse_expression_assignment(argument))
      return false;
  }

  if (!m_codegen->is_in_function())
  {
    error(start, 3005, "invalid function call outside of a function");
    return false;
  }

  // Resolution writes to this copy, so that found keeps its original kind for choosing the error
  // message below.
  symbol callee = found;
  bool ambiguous = false;
  if (!resolve_function_call(name, arguments, found.scope, callee, ambiguous))
  {
    if (found.kind == symbol_kind::none)
      error(start, 3004, "undeclared identifier or no matching intrinsic overload for '" + name + "'");
    else if (ambiguous)
      error(start, 3067, "ambiguous function call to '" + name + "'");
    else
      error(start, 3013, "no matching function overload for '" + name + "'");
    return false;
  }

  const function_info& function = *callee.function;
  const bool user_function = callee.kind == symbol_kind::function;
  std::vector<expression> parameters(arguments.size());
  for (size_t i = 0; i < arguments.size(); i++)
  {
    const expression& argument = arguments[i];
    const type& parameter_type = function.parameter_list[i].type;
    const bool out = (parameter_type.qualifiers & type::qualifier_out) != 0;

    // An out argument must be something that can be written back to. Texture, sampler and storage
    // objects are exempt from the const test because they are not copied back.
    if (out && (!argument.lvalue || (!is_object(argument.type) && (argument.type.qualifiers & type::qualifier_const))))
    {
      error(argument.location, 3025, "l-value specifies const object for an 'out' parameter");
      return false;
    }
    if (argument.type.components() > parameter_type.components())
      warning(argument.location, 3206, "implicit truncation of vector type");

    if (user_function || out)
    {
      // Objects and groupshared variables are passed as the place itself and not through a
      // temporary. No conversion can happen on that path, so the types must match exactly.
      if (is_object(parameter_type) || (parameter_type.qualifiers & type::qualifier_groupshared))
      {
        if (argument.type != parameter_type)
        {
          error(start, 3004, "no matching intrinsic overload for '" + name + "'");
          return false;
        }
        size_t chain_index = 0;
        const u32 place = m_codegen->emit_access_chain(argument, chain_index);
        parameters[i].reset_to_lvalue(argument.location, place, parameter_type);
        // Marks the parameter as passed directly. Both copy loops below test lvalue and therefore
        // skip it.
        parameters[i].lvalue = false;
      }
      else
      {
        // The callee works on a temporary of the exact parameter type, which may differ from the
        // argument's type. Its contents are copied in and out around the call.
        const u32 temporary = m_codegen->define_variable(argument.location, parameter_type, {}, false, 0);
        parameters[i].reset_to_lvalue(argument.location, temporary, parameter_type);
      }
    }
    else
    {
      // Plain inputs of intrinsics need no storage, so the converted value is passed directly.
      expression value = argument;
      value.add_cast_operation(parameter_type);
      const u32 id = m_codegen->emit_load(value, false);
      parameters[i].reset_to_rvalue(argument.location, id, parameter_type);
      parameters[i].compile_time = argument.compile_time;
    }
  }

  for (size_t i = 0; i < arguments.size(); i++)
  {
    const type& parameter_type = function.parameter_list[i].type;
    // Copy-in applies to in and inout parameters. A pure out temporary receives no value before
    // the call.
    if (parameters[i].lvalue && !is_object(parameter_type) && (parameter_type.qualifiers & type::qualifier_in))
    {
      expression value = arguments[i];
      value.add_cast_operation(parameter_type);
      m_codegen->emit_store(parameters[i], m_codegen->emit_load(value, false));
    }
  }

  const u32 result = user_function ? m_codegen->emit_call(start, callee.id, callee.type, parameters)
                                   : m_codegen->emit_call_intrinsic(start, callee.id, callee.type, parameters);
  // The return value is taken over before the copy-out, so the stores below do not change the
  // result of the expression.
  exp.reset_to_rvalue(start, result, callee.type);

  for (size_t i = 0; i < arguments.size(); i++)
  {
    const type& parameter_type = function.parameter_list[i].type;
    // Copy-out converts back to the argument's type: an int given to an inout float parameter is
    // stored as float before the call and cast to int after it. Stores follow parameter order, so
    // if one variable is passed for two out parameters, the later one wins.
    if (parameters[i].lvalue && !is_object(parameter_type) && (parameter_type.qualifiers & type::qualifier_out))
    {
      expression value = parameters[i];
      value.add_cast_operation(arguments[i].type);
      m_codegen->emit_store(arguments[i], m_codegen->emit_load(value, false));
    }
  }

  if (m_current_function)
  {
    // A caller inherits the resources its callee uses. As the callee's sets already include those
    // of the functions it calls, one merge per call covers indirect use. The ids are copied now,
    // so anything added to the callee's sets later would not reach this function.
    m_current_function->referenced_samplers.insert(function.referenced_samplers.begin(),
                                                   function.referenced_samplers.end());
    m_current_function->referenced_storages.insert(function.referenced_storages.begin(),
                                                   function.referenced_storages.end());
  }
  return true;
}

bool parser::parse_postfix_operators(expression& exp)
{
  // Applies operators from left to right until none follows: a[1].x++ is an index, then a member
  // access, then an increment on that component.
  for (;;)
  {
    if (accept('.'))
    {
      if (!parse_member_access(exp))
        return false;
    }
    else if (accept('['))
    {
      if (!parse_index_access(exp, m_last_token.location))
        return false;
    }
    else if (accept_postfix_op())
    {
      const tokenid op = m_last_token.id;
      const location where = m_last_token.location;
      if (!is_numeric_shape(exp.type))
      {
        error(exp.location, 3022, "scalar, vector, or matrix expected");
        return false;
      }
      if (!parse_increment(exp, op, where, true))
        return false;
    }
    else
    {
      return true;
    }
  }
}

bool parser::parse_member_access(expression& exp)
{
  if (!expect(tokenid::identifier))
    return false;
  const std::string name = m_last_token.literal_as_string;
  const location where = m_last_token.location;
  const std::string invalid = "invalid subscript '" + name + "'";

  if (accept('('))
  {
    if (exp.type.base == type::base_struct && !exp.type.is_array())
      error(where, 3088, "structures do not have methods");
    else
      error(where, 3087, "object does not have methods");
    return false;
  }
  if (exp.type.is_array())
  {
    error(where, 3018, "invalid subscript on array");
    return false;
  }

  if (exp.type.is_vector())
  {
    if (name.size() > 4)
    {
      error(where, 3018, invalid + ", swizzle too long");
      return false;
    }
    // Unused positions stay at -1. The number of components in use is passed separately to
    // add_swizzle_access.
    std::array<s8, 4> offsets = {-1, -1, -1, -1};
    bool repeated = false;
    u32 first_set = 0;
    for (size_t i = 0; i < name.size(); i++)
    {
      u32 set = 0, component = 0;
      if (!swizzle_letter(name[i], set, component))
      {
        error(where, 3018, invalid);
        return false;
      }
      if (i == 0)
        first_set = set;
      else if (set != first_set)
      {
        error(where, 3018, invalid + ", mixed swizzle sets");
        return false;
      }
      // A float2 has 2 rows, so .y with component 1 is valid and .z with component 2 is not.
      if (component >= exp.type.rows)
      {
        error(where, 3018, invalid + ", swizzle out of range");
        return false;
      }
      for (size_t k = 0; k < i; k++)
        repeated |= offsets[k] == static_cast<s8>(component);
      offsets[i] = static_cast<s8>(component);
    }
    exp.add_swizzle_access(offsets, static_cast<u32>(name.size()));
    // With a repeated component two values would go to one place, so the result is made const and
    // parse_increment and the assignment check refuse to write to it. Reading v.xx still works.
    if (repeated)
      exp.type.qualifiers |= type::qualifier_const;
    return true;
  }

  if (exp.type.is_matrix())
  {
    // The shortest valid name has three characters, as in _11. The length test also makes the
    // access to name[1] below valid.
    if (name.size() < 3 || name[0] != '_')
    {
      error(where, 3018, invalid);
      return false;
    }
    // Two notations are supported: _m00 counts from zero and _11 counts from one. The first
    // element decides for the whole name, so _m00_m11 and _11_22 both select offsets 0 and 5, and
    // _m00_11 is rejected.
    const bool zero_based = name[1] == 'm';
    const char lowest = zero_based ? '0' : '1';
    const char highest = zero_based ? '3' : '4';
    std::array<s8, 4> offsets = {-1, -1, -1, -1};
    bool repeated = false;
    u32 count = 0;
    size_t i = 0;
    while (i < name.size())
    {
      if (name[i] != '_')
      {
        error(where, 3018, invalid);
        return false;
      }
      i++;
      if (zero_based)
      {
        if (i >= name.size() || name[i] != 'm')
        {
          error(where, 3018, invalid + ", mixed swizzle sets");
          return false;
        }
        i++;
      }
      if (i + 1 >= name.size() || name[i] < lowest || name[i] > highest || name[i + 1] < lowest ||
          name[i + 1] > highest)
      {
        error(where, 3018, invalid);
        return false;
      }
      const u32 row = static_cast<u32>(name[i] - lowest);
      const u32 col = static_cast<u32>(name[i + 1] - lowest);
      i += 2;
      // The count is tested before offsets is written, so a fifth element gives an error and does
      // not run past the array.
      if (count == 4 || row >= exp.type.rows || col >= exp.type.cols)
      {
        error(where, 3018, invalid + ", swizzle out of range");
        return false;
      }
      // The stride is a fixed 4 whatever the matrix size: row 2, column 1 of a 3x3 matrix gives 2
      // * 4 + 1 = 9.
      const s8 offset = static_cast<s8>(row * 4 + col);
      for (u32 k = 0; k < count; k++)
        repeated |= offsets[k] == offset;
      offsets[count++] = offset;
    }
    exp.add_swizzle_access(offsets, count);
    if (repeated)
      exp.type.qualifiers |= type::qualifier_const;
    return true;
  }

  if (exp.type.is_scalar())
  {
    if (name.size() > 4)
    {
      error(where, 3018, invalid + ", swizzle too long");
      return false;
    }
    for (const char c : name)
    {
      if (c != 'x' && c != 'r' && c != 's')
      {
        error(where, 3018, invalid);
        return false;
      }
    }
    type target = exp.type;
    // A swizzle on a scalar is done as a cast to a vector: f.xxx turns a float into a float3,
    // while f.x keeps a single row.
    target.rows = static_cast<u32>(name.size());
    exp.add_cast_operation(target);
    if (name.size() > 1)
      exp.type.qualifiers |= type::qualifier_const;
    return true;
  }

  if (exp.type.base == type::base_struct)
  {
    if (const struct_info* info = m_codegen->find_struct(exp.type.struct_definition))
    {
      for (size_t i = 0; i < info->member_list.size(); i++)
      {
        if (info->member_list[i].name == name)
        {
          // Members are addressed by their position in member_list, so that order must match the
          // one the code generator uses for the struct.
          exp.add_member_access(static_cast<u32>(i), info->member_list[i].type);
          return true;
        }
      }
    }
  }

  error(where, 3018, invalid);
  return false;
}

bool parser::parse_index_access(expression& exp, const location& where)
{
  if (!exp.type.is_array() && !exp.type.is_vector() && !exp.type.is_matrix())
  {
    error(where, 3121, "array, matrix, vector, or indexable object type expected in index expression");
    return false;
  }

  // The index is parsed completely before exp is extended, so code for side effects inside the
  // brackets comes before the access.
  expression index;
  if (!parse_expression_assignment(index))
    return false;
  while (accept(','))
  {
    if (!parse_expression_assignment(index))
      return false;
  }
  if (!expect(']'))
    return false;

  if (!is_index_type(index.type))
  {
    error(index.location, 3120, "invalid type for index - index must be an integer scalar");
    return false;
  }

  if (index.compile_time)
  {
    // A negative constant turns into a large unsigned number, -1 into 4294967295, so the single
    // comparison below also rejects it for arrays with a known length.
    const u32 value = index.known_value.scalars[0];
    if (exp.type.array_length > 0 && value >= static_cast<u32>(exp.type.array_length))
    {
      error(index.location, 3504, "array index out of bounds");
      return false;
    }
    exp.add_constant_index_access(value);
    return true;
  }

  // A constant has no variable to index at run time, so {10, 20, 30}[i] is first written to a
  // local variable, which the dynamic access then uses.
  if (exp.compile_time)
  {
    const u32 value = m_codegen->emit_constant(exp.type, exp.known_value);
    const u32 local = m_codegen->define_variable(where, exp.type, {}, false, value);
    exp.reset_to_lvalue(exp.location, local, exp.type);
  }
  exp.add_dynamic_index_access(m_codegen->emit_load(index, false));
  return true;
}

} // namespace reshadefx
