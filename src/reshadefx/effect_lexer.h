#pragma once

#include "common/types.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace reshadefx
{

// A position in an effect source.
struct location
{
  std::string source;
  u32 line = 1;
  u32 column = 1;
};

// The token numbers are shared by the parser, the #if evaluator and the code generators, which receive operators
// as these ids: never renumber them. Single characters are their own character codes.
enum class tokenid : s32
{
  unknown = -1,
  end_of_file = 0,
  end_of_line = '\n',
  space = ' ',

  exclaim = '!',
  hash = '#',
  dollar = '$',
  percent = '%',
  ampersand = '&',
  parenthesis_open = '(',
  parenthesis_close = ')',
  star = '*',
  plus = '+',
  comma = ',',
  minus = '-',
  dot = '.',
  slash = '/',
  colon = ':',
  semicolon = ';',
  less = '<',
  equal = '=',
  greater = '>',
  question = '?',
  at = '@',
  bracket_open = '[',
  backslash = '\\',
  bracket_close = ']',
  caret = '^',
  brace_open = '{',
  pipe = '|',
  brace_close = '}',
  tilde = '~',

  exclaim_equal = 256,
  percent_equal,
  ampersand_ampersand,
  ampersand_equal,
  star_equal,
  plus_plus,
  plus_equal,
  minus_minus,
  minus_equal,
  arrow,
  ellipsis,
  slash_equal,
  colon_colon,
  less_less_equal,
  less_less,
  less_equal,
  equal_equal,
  greater_greater_equal,
  greater_greater,
  greater_equal,
  caret_equal,
  pipe_equal,
  pipe_pipe,

  reserved = 279,
  identifier,
  true_literal,
  false_literal,
  int_literal,
  uint_literal,
  float_literal,
  double_literal,
  string_literal,

  namespace_ = 288,
  struct_,
  technique,
  pass,
  for_,
  while_,
  do_,
  if_,
  else_,
  switch_,
  case_,
  default_,
  break_,
  continue_,
  return_,
  discard_,
  extern_,
  static_,
  uniform_,
  volatile_,
  precise,
  groupshared,
  in,
  out,
  inout,
  const_,
  linear,
  noperspective,
  centroid,
  nointerpolation,
  void_,

  bool_ = 319,
  bool2,
  bool3,
  bool4,
  bool2x2,
  bool2x3,
  bool2x4,
  bool3x2,
  bool3x3,
  bool3x4,
  bool4x2,
  bool4x3,
  bool4x4,
  int_,
  int2,
  int3,
  int4,
  int2x2,
  int2x3,
  int2x4,
  int3x2,
  int3x3,
  int3x4,
  int4x2,
  int4x3,
  int4x4,
  min16int,
  min16int2,
  min16int3,
  min16int4,
  uint_,
  uint2,
  uint3,
  uint4,
  uint2x2,
  uint2x3,
  uint2x4,
  uint3x2,
  uint3x3,
  uint3x4,
  uint4x2,
  uint4x3,
  uint4x4,
  min16uint,
  min16uint2,
  min16uint3,
  min16uint4,
  float_,
  float2,
  float3,
  float4,
  float2x2,
  float2x3,
  float2x4,
  float3x2,
  float3x3,
  float3x4,
  float4x2,
  float4x3,
  float4x4,
  min16float,
  min16float2,
  min16float3,
  min16float4,
  vector,
  matrix,
  string,
  texture1d,
  texture2d,
  texture3d,
  sampler1d,
  sampler2d,
  sampler3d,
  storage1d,
  storage2d,
  storage3d,

  pp_define = 395,
  pp_undef,
  pp_if,
  pp_ifdef,
  pp_ifndef,
  pp_else,
  pp_elif,
  pp_endif,
  pp_error,
  pp_warning,
  pp_pragma,
  pp_include,
  pp_unknown,

  single_line_comment = 408,
  multi_line_comment,
};

struct token
{
  tokenid id = tokenid::unknown;
  reshadefx::location location;
  size_t offset = 0;
  size_t length = 0;
  // One 64-bit slot, read according to the kind of literal; integers fill the low 32 bits.
  union
  {
    s32 literal_as_int;
    u32 literal_as_uint;
    float literal_as_float;
    double literal_as_double;
    u64 literal_bits = 0;
  };
  std::string literal_as_string;

  static std::string id_to_name(tokenid id);
  // Every id that has a spelling, with it.
  static const std::unordered_map<tokenid, std::string_view>& token_lookup();
};

class lexer
{
public:
  lexer(std::string input, bool ignore_comments, bool ignore_whitespace, bool ignore_pp_directives,
        bool ignore_line_directives, bool ignore_keywords, bool escape_string_literals,
        reshadefx::location start_location = {});

  lexer(const lexer&) = delete;
  lexer& operator=(const lexer&) = delete;

  token lex();

  // Word to token id for keywords and reserved words, and directive name to directive id.
  static const std::unordered_map<std::string_view, tokenid>& keyword_lookup();
  static const std::unordered_map<std::string_view, tokenid>& pp_directive_lookup();

  void skip(size_t count);
  void skip_space();
  void skip_to_next_line();
  void reset_to_offset(size_t offset);
  // Also puts the position back, for a reader that goes back to where it was.
  void reset_to_offset(size_t offset, const reshadefx::location& where);
  size_t input_offset() const { return m_pos; }

  const std::string& input_string() const { return m_input; }
  const reshadefx::location& current_location() const { return m_location; }

private:
  bool parse_pp_directive(token& tok);
  void parse_identifier(token& tok) const;
  void parse_numeric_literal(token& tok) const;
  void parse_string_literal(token& tok, bool escape);
  void parse_comment(token& tok);

  // A std::string always holds a NUL after its last character: that NUL is the end-of-input mark.
  std::string m_input;
  size_t m_pos = 0;
  reshadefx::location m_location;

  bool m_ignore_comments;
  bool m_ignore_whitespace;
  bool m_ignore_pp_directives;
  bool m_ignore_line_directives;
  bool m_ignore_keywords;
  bool m_escape_string_literals;
};

} // namespace reshadefx
