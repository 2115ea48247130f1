/*
 * Turns top-level declarations into generator definitions and symbol table entries. parse calls
 * parse_top until the input ends, and parse_top chooses by the first tokens between namespaces,
 * structs, techniques, functions and variables. Types, array sizes, annotations and semantics have
 * helpers of their own. A struct or function is read into a local description first, then defined
 * in the generator, then entered by name, since the symbol needs the id the generator returns.
 * After an error, the code usually skips to a closing token and reports failure, so that later
 * declarations are still checked.
 */
#include "reshadefx/effect_parser.h"

#include <cctype>

namespace reshadefx
{

namespace
{
// Compares against the ASCII digits directly, so neither the locale nor the sign of char matters.
bool is_digit(char c)
{
  return c >= '0' && c <= '9';
}

} // namespace

bool parser::parse(std::string input, codegen* generator)
{
  begin(std::move(input), generator);
  bool result = true;
  // Carried from one call to the next, because parse_top reads the previous outcome to hold back
  // repeated messages. The overall result is therefore collected separately in result.
  bool success = true;
  while (m_next_token.id != tokenid::end_of_file)
  {
    parse_top(success);
    result &= success;
  }
  return result;
}

// Joins prefix, scope name and name, then replaces each colon, since these are not valid in an
// identifier. In a scope named "::", prefix F and name main give F__main. The prefix keeps a
// struct and a function of the same name apart.
std::string parser::make_unique_name(char prefix, const std::string& name) const
{
  std::string result = prefix + current_scope().name + name;
  for (char& c : result)
  {
    if (c == ':')
      c = '_';
  }
  return result;
}

// Reads one declaration. success is both input and output: on entry it tells whether the preceding
// declaration succeeded, on return whether this one did. Each call consumes at least one token,
// which keeps the calling loops moving.
void parser::parse_top(bool& success)
{
  if (accept(tokenid::namespace_))
  {
    if (!expect(tokenid::identifier))
    {
      success = false;
      return;
    }
    const std::string name = m_last_token.literal_as_string;
    if (!expect('{'))
    {
      success = false;
      return;
    }
    enter_namespace(name);
    // flag is overwritten by each declaration, so a good one after a bad one would hide the
    // failure; all remembers it.
    bool all = true;
    bool flag = true;
    // The end of the input must stop the loop too, or an unclosed namespace would never finish.
    // The expect below then reports the missing brace.
    while (m_next_token.id != tokenid::brace_close && m_next_token.id != tokenid::end_of_file)
    {
      parse_top(flag);
      all &= flag;
    }
    // Left before the brace is checked, so the scopes stay balanced even when it is missing.
    leave_namespace();
    const bool closed = expect('}');
    success = closed && all;
    return;
  }

  if (accept(tokenid::struct_))
  {
    success = parse_struct() && expect(';');
    return;
  }

  if (accept(tokenid::technique))
  {
    success = parse_technique();
    return;
  }

  type t = {};
  if (parse_type(t))
  {
    if (!expect(tokenid::identifier))
    {
      success = false;
      return;
    }
    // Functions and variables start alike, with a type and a name; only the parenthesis tells them
    // apart.
    if (m_next_token.id == tokenid::parenthesis_open)
    {
      const std::string name = m_last_token.literal_as_string;
      if (!parse_function(t, name))
      {
        symbol placeholder;
        placeholder.kind = symbol_kind::function;
        placeholder.id = PLACEHOLDER_ID;
        placeholder.type.base = type::base_function;
        // The result is ignored because parse_function may have entered the name already, before a
        // later step such as the body failed.
        insert_symbol(name, placeholder, true);
        success = false;
        return;
      }
      success = true;
      return;
    }

    // The first name has been read above, so a comma and another name are required only from the
    // second round on. For "float a, b;", round 0 declares a, round 1 reads the comma and declares
    // b, and the semicolon ends the loop.
    for (u32 count = 0;; count++)
    {
      if (count > 0 && (!expect(',') || !expect(tokenid::identifier)))
      {
        success = false;
        return;
      }
      const std::string name = m_last_token.literal_as_string;
      if (!parse_variable(t, name, true))
      {
        symbol placeholder;
        placeholder.kind = symbol_kind::variable;
        placeholder.id = PLACEHOLDER_ID;
        placeholder.type = t;
        insert_symbol(name, placeholder, true);
        // Drops the remaining declarators, which would otherwise be read as new declarations.
        consume_until(';');
        success = false;
        return;
      }
      if (m_next_token.id == tokenid::semicolon)
      {
        success = expect(';');
        return;
      }
    }
  }

  if (accept(';'))
  {
    success = true;
    return;
  }

  // A run of bad tokens gives one message: only the first, after a declaration that succeeded, is reported.
  consume();
  if (success)
    error(m_last_token.location, 3000, "syntax error: unexpected '" + token::id_to_name(m_last_token.id) + "'");
  success = false;
}

// Reads qualifiers and then a type. The array length is not touched; parse_array_size sets it.
// When no type follows, false is returned without a message, and qualifiers already read stay
// consumed.
bool parser::parse_type(type& t)
{
  // Cleared first because accept_type_qualifiers only adds bits.
  t.qualifiers = 0;
  accept_type_qualifiers(t);
  if (!accept_type_class(t))
    return false;

  if (t.is_integral() && (t.qualifiers & (type::qualifier_noperspective | type::qualifier_centroid)))
  {
    error(m_last_token.location, 4576, "signature specifies invalid interpolation mode for integer component type");
    return false;
  }
  // centroid only says where to sample, so a mode is needed with it: "centroid float2" becomes
  // centroid and linear.
  if ((t.qualifiers & type::qualifier_centroid) && !(t.qualifiers & type::qualifier_noperspective))
    t.qualifiers |= type::qualifier_linear;
  return true;
}

// Leaves 0 in array_length for no array, -1 for empty brackets and otherwise a size from 1 to
// 65536. Callers that need an explicit size must test for a negative value.
bool parser::parse_array_size(type& t)
{
  t.array_length = 0;
  if (accept('['))
  {
    if (accept(']'))
    {
      t.array_length = -1;
    }
    else
    {
      expression size;
      if (!parse_expression(size) || !expect(']'))
        return false;
      // Checked before known_value is read, since only a compile-time expression has a usable
      // value there.
      if (!size.compile_time || !(size.type.is_integral() && size.type.is_numeric()) || !size.type.is_scalar())
      {
        error(size.location, 3058, "array dimensions must be literal scalar expressions");
        return false;
      }
      t.array_length = size.known_value.int_at(0);
      if (t.array_length < 1 || t.array_length > 65536)
      {
        error(size.location, 3059, "array dimension must be between 1 and 65536");
        return false;
      }
    }
  }

  // A second bracket gets its own message here: "[2][3]" stops with 3119 after the 2 has been
  // stored.
  if (m_next_token.id == tokenid::bracket_open)
  {
    error(m_next_token.location, 3119, "arrays cannot be multi-dimensional");
    return false;
  }
  return true;
}

// Reads an optional list such as <name = 1; other = 2;>. With no opening bracket there is nothing
// to do, which counts as success.
bool parser::parse_annotations(std::vector<annotation>& list)
{
  if (!accept('<'))
    return true;

  bool success = true;
  // An unclosed list ends as well: at the end of the input the expect for a name fails and
  // returns.
  while (m_next_token.id != tokenid::greater)
  {
    type ignored = {};
    // An annotation's own name passes through here too and is put back unless it names a struct.
    // The type stored below is that of the value, not of this prefix.
    if (accept_type_class(ignored))
      warning(m_last_token.location, 4717, "type prefixes for annotations are deprecated and ignored");

    if (!expect(tokenid::identifier))
    {
      consume_until('>');
      return false;
    }
    const std::string name = m_last_token.literal_as_string;
    expression value;
    if (!expect('=') || !parse_expression_multary(value, 0) || !expect(';'))
    {
      consume_until('>');
      return false;
    }
    if (value.compile_time)
    {
      list.push_back({value.type, name, std::move(value.known_value)});
    }
    else
    {
      // The entry is left out but reading goes on, so each non-constant value in the list is
      // reported.
      error(value.location, 3011, "value must be a literal expression");
      success = false;
    }
  }
  const bool closed = expect('>');
  return closed && success;
}

// Brings a semantic to one spelling, so that later comparisons can be plain string comparisons.
// "color" becomes "COLOR0", while "sv_target0" becomes "SV_TARGET". integer_message is appended
// directly to the member's name, so it has to begin with the closing quote.
void parser::apply_semantic_rule(struct_member_info& member, const char* integer_message)
{
  std::string semantic = to_upper(member.semantic);
  if (semantic.compare(0, 3, "SV_") != 0)
  {
    // TEXCOORD and TEXCOORD0 name the same slot.
    if (semantic.empty() || !is_digit(semantic.back()))
      semantic += '0';
    // Integers cannot be interpolated between vertices, so the qualifier is added if it is
    // missing, with a warning because the declaration did not ask for it.
    if (member.type.is_integral() && !(member.type.qualifiers & type::qualifier_nointerpolation))
    {
      member.type.qualifiers |= type::qualifier_nointerpolation;
      warning(m_last_token.location, 4568, "'" + member.name + integer_message);
    }
  }
  else if (semantic.size() >= 2 && semantic.back() == '0' && !is_digit(semantic[semantic.size() - 2]))
  {
    semantic.pop_back();
  }
  member.semantic = std::move(semantic);
}

bool parser::parse_struct()
{
  // parse_top has just accepted the struct keyword, so this is its location.
  const location where = m_last_token.location;
  struct_info info;
  if (accept(tokenid::identifier))
    info.name = m_last_token.literal_as_string;
  else
    info.name = "_anonymous_struct_" + std::to_string(where.line) + "_" + std::to_string(where.column);
  info.unique_name = make_unique_name('S', info.name);

  if (!expect('{'))
    return false;

  bool success = true;
  // Gives up on the struct after a syntax error. The semicolon is taken here because parse_top
  // does not look for it once this function has returned false.
  const auto broken_line = [this]()
  {
    consume_until('}');
    accept(';');
    return false;
  };
  while (m_next_token.id != tokenid::brace_close)
  {
    struct_member_info member;
    if (!parse_type(member.type))
    {
      error(m_next_token.location, 3000,
            "syntax error: unexpected '" + token::id_to_name(m_next_token.id) + "', expected struct member type");
      return broken_line();
    }

    // One type can serve several names, as in "float a, b;", so member is kept across the rounds.
    for (;;)
    {
      if (!expect(tokenid::identifier))
        return broken_line();
      member.name = m_last_token.literal_as_string;
      member.location = m_last_token.location;

      struct check
      {
        bool failed;
        u32 code;
        const char* text;
      };
      const u32 q = member.type.qualifiers;
      const check checks[] = {
          {member.type.base == type::base_void, 3038, "': struct members cannot be void"},
          {member.type.base == type::base_struct, 3090, "': nested struct members are not supported"},
          {(q & type::qualifier_inout) != 0, 3055, "': struct members cannot be declared 'in' or 'out'"},
          {(q & type::qualifier_const) != 0, 3035, "': struct members cannot be declared 'const'"},
          {(q & type::qualifier_extern) != 0, 3006, "': struct members cannot be declared 'extern'"},
          {(q & type::qualifier_static) != 0, 3007, "': struct members cannot be declared 'static'"},
          {(q & type::qualifier_uniform) != 0, 3047, "': struct members cannot be declared 'uniform'"},
          {(q & type::qualifier_groupshared) != 0, 3010, "': struct members cannot be declared 'groupshared'"},
      };
      // All rules are tested, so a member that breaks several gets a message for each. None of
      // them stops the reading, as the syntax is still intact.
      for (const check& c : checks)
      {
        if (c.failed)
        {
          error(member.location, c.code, "'" + member.name + c.text);
          success = false;
        }
      }

      // Also resets the length left by the previous name, so in "float a[2], b;" b is not an
      // array.
      if (!parse_array_size(member.type))
        return broken_line();
      if (member.type.array_length < 0)
      {
        error(member.location, 3072, "'" + member.name + "': array dimensions of struct members must be explicit");
        success = false;
      }

      if (accept(':'))
      {
        if (!expect(tokenid::identifier))
          return broken_line();
        member.semantic = m_last_token.literal_as_string;
        apply_semantic_rule(member, "': integer fields have the 'nointerpolation' qualifier by default");
      }

      info.member_list.push_back(member);
      if (accept(','))
        continue;
      if (!expect(';'))
        return broken_line();
      break;
    }
  }

  if (info.member_list.empty())
    warning(where, 5001, "struct has no members");

  // A struct with rejected members is still defined and entered, so later uses of its name find a
  // type. The declaration fails all the same through success.
  symbol entry;
  entry.kind = symbol_kind::structure;
  entry.id = m_codegen->define_struct(where, info);
  if (!insert_symbol(info.name, entry, true))
  {
    error(where, 3003, "redefinition of '" + info.name + "'");
    return false;
  }
  const bool closed = expect('}');
  return success && closed;
}

bool parser::parse_function(type return_type, std::string name)
{
  // The last token read is the function's name, so messages about the whole function point there.
  const location where = m_last_token.location;
  if (!expect('('))
    return false;
  if (return_type.qualifiers != 0)
  {
    error(where, 3047, "'" + name + "': function return type cannot have any qualifiers");
    return false;
  }

  function_info info;
  info.return_type = return_type;
  info.name = name;
  info.unique_name = make_unique_name('F', name);

  // Points at the local description while parameters are read and is switched to the generator's
  // own object later. The exit handler is destroyed before info, so the pointer is cleared before
  // the object it may refer to goes away.
  m_current_function = &info;
  enter_scope();
  // Runs on every return below, including those before define_function, so the generator's
  // leave_function is called in those cases too.
  const on_scope_exit exit(
      [this]()
      {
        leave_scope();
        m_codegen->leave_function();
        m_current_function = nullptr;
      });

  bool success = true;
  // Turns false when a syntax error made consume_until skip past the closing parenthesis, which
  // must then not be expected a second time. Errors of meaning only clear success and let the list
  // go on.
  bool parameters_read = true;
  while (m_next_token.id != tokenid::parenthesis_close)
  {
    // A comma is needed only between parameters. After a trailing one, parse_type finds no type
    // and the error below is reported.
    if (!info.parameter_list.empty() && !expect(','))
    {
      consume_until(')');
      success = false;
      parameters_read = false;
      break;
    }

    struct_member_info parameter;
    if (!parse_type(parameter.type))
    {
      error(m_next_token.location, 3000,
            "syntax error: unexpected '" + token::id_to_name(m_next_token.id) + "', expected parameter type");
      consume_until(')');
      success = false;
      parameters_read = false;
      break;
    }
    if (!expect(tokenid::identifier))
    {
      consume_until(')');
      success = false;
      parameters_read = false;
      break;
    }
    parameter.name = m_last_token.literal_as_string;
    parameter.location = m_last_token.location;

    struct check
    {
      bool failed;
      u32 code;
      const char* text;
    };
    const u32 q = parameter.type.qualifiers;
    const check checks[] = {
        {parameter.type.base == type::base_void, 3038, "': function parameters cannot be void"},
        {(q & type::qualifier_extern) != 0, 3006, "': function parameters cannot be declared 'extern'"},
        {(q & type::qualifier_static) != 0, 3007, "': function parameters cannot be declared 'static'"},
        {(q & type::qualifier_uniform) != 0, 3047,
         "': function parameters cannot be declared 'uniform', consider placing in global scope instead"},
        {(q & type::qualifier_groupshared) != 0, 3010, "': function parameters cannot be declared 'groupshared'"},
        {(q & type::qualifier_out) && (q & type::qualifier_const), 3046,
         "': output parameters cannot be declared 'const'"},
    };
    for (const check& c : checks)
    {
      if (c.failed)
      {
        error(parameter.location, c.code, "'" + parameter.name + c.text);
        success = false;
      }
    }
    // A parameter without a direction is an input.
    if (!(q & type::qualifier_out))
      parameter.type.qualifiers |= type::qualifier_in;

    if (!parse_array_size(parameter.type))
    {
      consume_until(')');
      success = false;
      parameters_read = false;
      break;
    }
    if (parameter.type.array_length < 0)
    {
      error(parameter.location, 3072,
            "'" + parameter.name + "': array dimensions of function parameters must be explicit");
      success = false;
    }

    if (accept(':'))
    {
      if (!expect(tokenid::identifier))
      {
        consume_until(')');
        success = false;
        parameters_read = false;
        break;
      }
      parameter.semantic = m_last_token.literal_as_string;
      apply_semantic_rule(parameter, "': integer parameters have the 'nointerpolation' qualifier by default");
    }
    info.parameter_list.push_back(std::move(parameter));
  }

  // After a damaged list the rest is still read, so the body is checked as well.
  if (parameters_read && !expect(')'))
    return false;

  if (accept(':'))
  {
    if (!expect(tokenid::identifier))
      return false;
    info.return_semantic = to_upper(m_last_token.literal_as_string);
    if (return_type.base == type::base_void)
    {
      error(where, 3076, "'" + name + "': void function cannot have a semantic");
      return false;
    }
  }

  // Forward declarations are refused; a function has to come with its body.
  if (accept(';'))
  {
    error(where, 3510, "'" + name + "': function is missing an implementation");
    return false;
  }

  const u32 id = m_codegen->define_function(where, info);
  // The symbol keeps this pointer after the function has been parsed, so the generator must keep
  // the object in place for as long as the symbol is used.
  function_info* stored = m_codegen->find_function(id);
  m_current_function = stored;

  symbol entry;
  entry.kind = symbol_kind::function;
  entry.id = id;
  entry.type.base = type::base_function;
  entry.function = stored;
  // Entered before the body is read, so a lookup inside the body already finds the function.
  if (!insert_symbol(name, entry, true))
  {
    error(where, 3003, "redefinition of '" + name + "'");
    return false;
  }
  // Read from the stored object, whose definition ids become the ids of the parameter symbols. Two
  // parameters with the same name fail at the second.
  for (const struct_member_info& parameter : stored->parameter_list)
  {
    symbol variable;
    variable.kind = symbol_kind::variable;
    variable.id = parameter.definition;
    variable.type = parameter.type;
    if (!insert_symbol(parameter.name, variable))
    {
      error(parameter.location, 3003, "redefinition of '" + parameter.name + "'");
      return false;
    }
  }

  m_codegen->enter_block(m_codegen->create_block());
  // The function's scope is already open and holds the parameters, so the block is told not to
  // open another.
  const bool body = parse_statement_block(false);
  // A body that falls off its end returns nothing.
  if (m_codegen->is_in_function())
    m_codegen->leave_block_and_return(0);
  // Rejected parameters fail the function even when its body was read without errors.
  return body && success;
}

} // namespace reshadefx
