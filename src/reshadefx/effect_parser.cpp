/*
 * Reads tokens for the parser and recognises its small building blocks: names, types, qualifiers
 * and operators. It works with one token of look-ahead: accept and expect test m_next_token, and a
 * match moves it to m_last_token, where callers then read its text, value and location. begin must
 * run first, because reading goes through the lexer it creates. A speculative read is bracketed by
 * backup and restore, which share a single saved position. Messages are appended to m_errors as
 * text and do not stop the parse.
 */
#include "reshadefx/effect_parser.h"

#include <cctype>

namespace reshadefx
{

// The cast to unsigned char is needed because std::toupper has undefined behaviour for negative
// values other than EOF, and a plain char may be negative.
std::string to_upper(std::string text)
{
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

namespace
{

// The range test below works only while every numeric type keyword lies between these two ids.
constexpr s32 first_numeric_keyword = static_cast<s32>(tokenid::bool_);
constexpr s32 last_numeric_keyword = static_cast<s32>(tokenid::min16float4);

// The numeric type keywords come in groups: 13 (four vectors, then nine matrices 2x2 .. 4x4) for the full-size
// kinds, 4 for the minimum-precision ones.
struct numeric_keyword_group
{
  // The group covers the ids from first to first + count - 1, so its enumerators must stay
  // consecutive, with vectors before matrices.
  tokenid first;
  u8 base;
  u32 count;
};

constexpr numeric_keyword_group NUMERIC_KEYWORD_GROUPS[] = {
    {tokenid::bool_, type::base_bool, 13},           {tokenid::int_, type::base_int, 13},
    {tokenid::min16int, type::base_min16int, 4},     {tokenid::uint_, type::base_uint, 13},
    {tokenid::min16uint, type::base_min16uint, 4},   {tokenid::float_, type::base_float, 13},
    {tokenid::min16float, type::base_min16float, 4},
};

// Finds the group holding the id and derives the size from the distance to its first keyword.
// Leaves t untouched when it returns false.
bool numeric_keyword_type(tokenid id, type& t)
{
  const s32 value = static_cast<s32>(id);
  if (value < first_numeric_keyword || value > last_numeric_keyword)
    return false;
  for (const numeric_keyword_group& group : NUMERIC_KEYWORD_GROUPS)
  {
    const s32 offset = value - static_cast<s32>(group.first);
    if (offset < 0 || offset >= static_cast<s32>(group.count))
      continue;
    t.base = group.base;
    // Offsets 0 to 3 are the scalar and the vectors: offset 2 gives 3 rows and 1 column.
    if (offset < 4)
    {
      t.rows = static_cast<u32>(offset) + 1;
      t.cols = 1;
    }
    else
    {
      // Matrices run row by row with three column counts each. Offset 7 gives 3 / 3 + 2 = 3 rows
      // and 3 % 3 + 2 = 2 columns, so 3x2.
      t.rows = static_cast<u32>(offset - 4) / 3 + 2;
      t.cols = static_cast<u32>(offset - 4) % 3 + 2;
    }
    return true;
  }
  return false;
}

struct qualifier_keyword
{
  tokenid id;
  u32 bits;
};

// The one order in which a pass accepts qualifiers.
constexpr qualifier_keyword QUALIFIER_KEYWORDS[] = {
    {tokenid::extern_, type::qualifier_extern},
    {tokenid::static_, type::qualifier_static},
    {tokenid::uniform_, type::qualifier_uniform},
    {tokenid::volatile_, type::qualifier_volatile},
    {tokenid::precise, type::qualifier_precise},
    {tokenid::groupshared, type::qualifier_groupshared},
    {tokenid::in, type::qualifier_in},
    {tokenid::out, type::qualifier_out},
    {tokenid::inout, type::qualifier_inout},
    {tokenid::const_, type::qualifier_const},
    {tokenid::linear, type::qualifier_linear},
    {tokenid::noperspective, type::qualifier_noperspective},
    {tokenid::centroid, type::qualifier_centroid},
    {tokenid::nointerpolation, type::qualifier_nointerpolation},
};

} // namespace

parser::parser()
{
  // With end_of_file as the look-ahead, loops that run to the end of the input stop at once if
  // nothing has been read yet.
  m_last_token.id = tokenid::end_of_file;
  m_next_token.id = tokenid::end_of_file;
  m_saved_token.id = tokenid::end_of_file;
}

parser::~parser() = default;

void parser::begin(std::string input, codegen* generator)
{
  m_lexer = std::make_unique<reshadefx::lexer>(std::move(input), true, true, true, false, false, true);
  m_codegen = generator;
  // Fills the look-ahead; m_last_token holds nothing from the new text until the next consume.
  consume();
}

void parser::consume()
{
  // The old look-ahead must be moved out before the lexer's next token overwrites it.
  m_last_token = std::move(m_next_token);
  m_next_token = m_lexer->lex();
}

bool parser::accept(tokenid id)
{
  if (m_next_token.id != id)
    return false;
  consume();
  return true;
}

// Like accept, but a mismatch is reported at the offending token. That token stays unread, so the
// caller can decide how to resynchronise.
bool parser::expect(tokenid id)
{
  if (accept(id))
    return true;
  error(m_next_token.location, 3000,
        "syntax error: unexpected '" + token::id_to_name(m_next_token.id) + "', expected '" + token::id_to_name(id) +
            "'");
  return false;
}

// Skips past the first matching token, which is consumed too. Nesting is not counted, so an inner
// closing brace ends the skip as well. The end of the input stops it without an error.
void parser::consume_until(tokenid id)
{
  while (!accept(id))
  {
    if (m_next_token.id == tokenid::end_of_file)
      return;
    consume();
  }
}

void parser::backup()
{
  // The look-ahead has already been lexed, so it is saved along with the lexer's position behind
  // it. A second backup overwrites the first.
  m_saved_token = m_next_token;
  m_saved_offset = m_lexer->input_offset();
  m_saved_location = m_lexer->current_location();
}

// Goes back to the last backup. m_last_token and any messages reported since then are not rolled
// back.
void parser::restore()
{
  // The lexer's position goes back too, so tokens read again keep their lines and columns.
  m_lexer->reset_to_offset(m_saved_offset, m_saved_location);
  m_next_token = m_saved_token;
}

// Builds one line such as "file.fx(12, 5): error X3000: message". A code of 0 leaves out the X
// part.
void parser::report(const location& loc, const char* kind, u32 code, const std::string& message)
{
  m_errors += loc.source;
  m_errors += '(';
  m_errors += std::to_string(loc.line);
  m_errors += ", ";
  m_errors += std::to_string(loc.column);
  m_errors += "): ";
  m_errors += kind;
  if (code != 0)
  {
    m_errors += " X";
    m_errors += std::to_string(code);
  }
  m_errors += ": ";
  m_errors += message;
  m_errors += '\n';
}

void parser::error(const location& loc, u32 code, const std::string& message)
{
  report(loc, "error", code, message);
}

void parser::warning(const location& loc, u32 code, const std::string& message)
{
  report(loc, "warning", code, message);
}

// Reads a possibly qualified name such as a::b and looks it up. True means only that the name was
// well formed; the caller must inspect found to learn whether a symbol exists. False comes after a
// reported syntax error.
bool parser::accept_symbol(std::string& name, scoped_symbol& found)
{
  bool exclusive = false;
  if (accept(tokenid::colon_colon))
  {
    if (!expect(tokenid::identifier))
      return false;
    exclusive = true;
  }
  else if (m_next_token.id == tokenid::identifier)
  {
    consume();
  }
  else
  {
    error(m_next_token.location, 3000, "syntax error: unexpected '" + token::id_to_name(m_next_token.id) + "'");
    return false;
  }

  name = m_last_token.literal_as_string;
  while (accept(tokenid::colon_colon))
  {
    if (!expect(tokenid::identifier))
      return false;
    name += "::";
    name += m_last_token.literal_as_string;
  }

  // A leading :: searches from the outermost scope alone; otherwise the search starts at the
  // current scope.
  found = exclusive ? find_symbol(name, scope{"::", 0, 0}, true) : find_symbol(name, current_scope(), false);
  return true;
}

// Reads a type without its qualifiers, which are left as the caller set them. False has two
// meanings: no type starts here, with no message, or a type was begun but is malformed, with an
// error reported and tokens already consumed.
bool parser::accept_type_class(type& t)
{
  t.rows = 0;
  t.cols = 0;

  if (m_next_token.id == tokenid::identifier || m_next_token.id == tokenid::colon_colon)
  {
    t.base = type::base_struct;
    // An identifier may just as well name a variable or function, so it is read speculatively and
    // put back unless it resolves to a struct with a nonzero id.
    backup();
    std::string name;
    scoped_symbol found;
    if (accept_symbol(name, found) && found.kind == symbol_kind::structure && found.id != 0)
    {
      t.struct_definition = found.id;
      return true;
    }
    restore();
    return false;
  }

  if (numeric_keyword_type(m_next_token.id, t))
  {
    consume();
    return true;
  }

  // Clears the element and recurses, so an element may itself be written in the long form, as in
  // sampler2D<vector<int, 2> >.
  const auto read_element = [this](type& element, const char* what)
  {
    element = {};
    if (accept_type_class(element))
      return true;
    error(m_next_token.location, 3000,
          "syntax error: unexpected '" + token::id_to_name(m_next_token.id) + "', expected " + what + " element type");
    return false;
  };
  // The dimension has to be a single integer literal, not a constant expression. The range is
  // checked before the cast to unsigned, so a bad value never reaches the type.
  const auto read_dimension = [this](u32& dimension, u32 code, const char* message)
  {
    if (!expect(tokenid::int_literal))
      return false;
    if (m_last_token.literal_as_int < 1 || m_last_token.literal_as_int > 4)
    {
      error(m_last_token.location, code, message);
      return false;
    }
    dimension = static_cast<u32>(m_last_token.literal_as_int);
    return true;
  };

  switch (m_next_token.id)
  {
  case tokenid::void_:
    consume();
    t.base = type::base_void;
    return true;
  case tokenid::string:
    consume();
    t.base = type::base_string;
    return true;
  case tokenid::texture1d:
  case tokenid::texture2d:
  case tokenid::texture3d:
    // Token ids and base values run in the same order, so texture3d is base_texture1d + 2. The id
    // must be read before consume replaces the look-ahead.
    t.base = static_cast<u8>(type::base_texture1d +
                             (static_cast<s32>(m_next_token.id) - static_cast<s32>(tokenid::texture1d)));
    consume();
    return true;

  case tokenid::vector:
  {
    consume();
    t.base = type::base_float;
    t.rows = 4;
    t.cols = 1;
    // A bare vector without an argument list means four floats.
    if (!accept('<'))
      return true;
    type element;
    if (!read_element(element, "vector"))
      return false;
    if (!element.is_scalar())
    {
      error(m_last_token.location, 3122, "vector element type must be a scalar type");
      return false;
    }
    t.base = element.base;
    if (!expect(',') || !read_dimension(t.rows, 3052, "vector dimension must be between 1 and 4"))
      return false;
    return expect('>');
  }

  case tokenid::matrix:
  {
    consume();
    t.base = type::base_float;
    t.rows = 4;
    t.cols = 4;
    // A bare matrix means 4x4 floats. With arguments, rows come first and columns second.
    if (!accept('<'))
      return true;
    type element;
    if (!read_element(element, "matrix"))
      return false;
    if (!element.is_scalar())
    {
      error(m_last_token.location, 3123, "matrix element type must be a scalar type");
      return false;
    }
    t.base = element.base;
    if (!expect(',') || !read_dimension(t.rows, 3053, "matrix dimensions must be between 1 and 4") || !expect(',') ||
        !read_dimension(t.cols, 3053, "matrix dimensions must be between 1 and 4"))
      return false;
    return expect('>');
  }

  case tokenid::sampler1d:
  case tokenid::sampler2d:
  case tokenid::sampler3d:
  case tokenid::storage1d:
  case tokenid::storage2d:
  case tokenid::storage3d:
  {
    // Only the six ids of these cases get here, and the sampler ids precede the storage ids, so
    // one comparison separates the two kinds.
    const bool sampler = m_next_token.id <= tokenid::sampler3d;
    // Runs from 0 for 1D to 2 for 3D and is added to the base of the chosen component kind:
    // storage3d with int elements becomes base_storage1d_int + 2.
    const u8 dimension = static_cast<u8>(static_cast<s32>(m_next_token.id) -
                                         static_cast<s32>(sampler ? tokenid::sampler1d : tokenid::storage1d));
    const u8 int_base = sampler ? type::base_sampler1d_int : type::base_storage1d_int;
    const u8 uint_base = sampler ? type::base_sampler1d_uint : type::base_storage1d_uint;
    const u8 float_base = sampler ? type::base_sampler1d_float : type::base_storage1d_float;
    consume();
    t.base = static_cast<u8>(float_base + dimension);
    t.rows = 4;
    t.cols = 1;
    if (!accept('<'))
      return true;
    type element;
    if (!read_element(element, sampler ? "sampler" : "storage"))
      return false;
    // Object types are tested before the general check below so that they get their own message.
    // The test needs their base values to form one unbroken range.
    if (element.base >= type::base_texture1d && element.base <= type::base_storage3d_float)
    {
      error(m_last_token.location, 3124, "object element type cannot be an object type");
      return false;
    }
    if (!element.is_numeric() || element.is_matrix())
    {
      error(m_last_token.location, 3521,
            sampler ? "sampler element type must fit in four 32-bit quantities"
                    : "storage element type must fit in four 32-bit quantities");
      return false;
    }
    // Minimum-precision integers share the variant of their full-size kind. Any other base that
    // got past the checks takes the float variant.
    switch (element.base)
    {
    case type::base_min16int:
    case type::base_int:
      t.base = static_cast<u8>(int_base + dimension);
      break;
    case type::base_min16uint:
    case type::base_uint:
      t.base = static_cast<u8>(uint_base + dimension);
      break;
    default:
      t.base = static_cast<u8>(float_base + dimension);
      break;
    }
    t.rows = element.rows;
    return expect('>');
  }

  default:
    return false;
  }
}

// Adds to t.qualifiers, so the caller must have initialised them. One pass takes each keyword at
// most once and in table order; the recursion picks up other orders. For "const static", the first
// pass takes const and the second takes static.
bool parser::accept_type_qualifiers(type& t)
{
  u32 qualifiers = 0;
  for (const qualifier_keyword& keyword : QUALIFIER_KEYWORDS)
  {
    if (accept(keyword.id))
      qualifiers |= keyword.bits;
  }
  if (qualifiers == 0)
    return false;

  // Warns only when this pass brought nothing new, as in the second pass over "const const".
  if ((t.qualifiers & qualifiers) == qualifiers)
    warning(m_last_token.location, 3048, "duplicate usages specified");
  t.qualifiers |= qualifiers;
  accept_type_qualifiers(t);
  return true;
}

// The operator is left in m_last_token, whose id tells the caller which one was read.
bool parser::accept_unary_op()
{
  switch (m_next_token.id)
  {
  case tokenid::exclaim:
  case tokenid::plus:
  case tokenid::minus:
  case tokenid::tilde:
  case tokenid::plus_plus:
  case tokenid::minus_minus:
    consume();
    return true;
  default:
    return false;
  }
}

bool parser::accept_postfix_op()
{
  if (m_next_token.id != tokenid::plus_plus && m_next_token.id != tokenid::minus_minus)
    return false;
  consume();
  return true;
}

// Larger numbers bind tighter: in a + b * c the plus gives 10 and the star 11. The lowest level is
// 1, above the default left_precedence of 0. The operator stays unread, so a caller can leave it
// to an outer level. precedence is not written when false is returned.
bool parser::peek_multary_op(u32& precedence) const
{
  switch (m_next_token.id)
  {
  case tokenid::question:
    precedence = 1;
    return true;
  case tokenid::pipe_pipe:
    precedence = 2;
    return true;
  case tokenid::ampersand_ampersand:
    precedence = 3;
    return true;
  case tokenid::pipe:
    precedence = 4;
    return true;
  case tokenid::caret:
    precedence = 5;
    return true;
  case tokenid::ampersand:
    precedence = 6;
    return true;
  case tokenid::equal_equal:
  case tokenid::exclaim_equal:
    precedence = 7;
    return true;
  case tokenid::less:
  case tokenid::greater:
  case tokenid::less_equal:
  case tokenid::greater_equal:
    precedence = 8;
    return true;
  case tokenid::less_less:
  case tokenid::greater_greater:
    precedence = 9;
    return true;
  case tokenid::plus:
  case tokenid::minus:
    precedence = 10;
    return true;
  case tokenid::star:
  case tokenid::slash:
  case tokenid::percent:
    precedence = 11;
    return true;
  default:
    return false;
  }
}

// Assignments are kept apart from the operators of peek_multary_op, which reports none of them.
// The operator read is left in m_last_token.
bool parser::accept_assignment_op()
{
  switch (m_next_token.id)
  {
  case tokenid::equal:
  case tokenid::percent_equal:
  case tokenid::ampersand_equal:
  case tokenid::star_equal:
  case tokenid::plus_equal:
  case tokenid::minus_equal:
  case tokenid::slash_equal:
  case tokenid::less_less_equal:
  case tokenid::greater_greater_equal:
  case tokenid::caret_equal:
  case tokenid::pipe_equal:
    consume();
    return true;
  default:
    return false;
  }
}

} // namespace reshadefx
