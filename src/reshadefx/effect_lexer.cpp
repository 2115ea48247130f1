/*
 * Splits effect source text into tokens. Each call of lex classifies the character at m_pos
 * through a 256-entry table, runs the matching branch or parse helper, and returns one token with
 * its start location and offset. The helpers for numbers and identifiers only measure and fill the
 * token and leave lex to advance, while those for strings, comments and blanks move m_pos and
 * m_location themselves. Scanning loops stop at the zero that ends c_str(), so a zero character
 * inside the text ends the input too. The keyword, directive and name maps are shared by all
 * lexers.
 */
#include "reshadefx/effect_lexer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <utility>

namespace reshadefx
{

namespace
{

// Names may repeat, as for the int and uint literals, but an id needs a single row because the map
// built from the table keeps the first one.
struct token_name
{
  tokenid id;
  const char* name;
};

// Every token id that has a spelling; the others ("unknown" by id_to_name) are whitespace, comments, directives.
constexpr token_name TOKEN_NAMES[] = {
    {tokenid::end_of_file, "end of file"},
    {tokenid::exclaim, "!"},
    {tokenid::hash, "#"},
    {tokenid::dollar, "$"},
    {tokenid::percent, "%"},
    {tokenid::ampersand, "&"},
    {tokenid::parenthesis_open, "("},
    {tokenid::parenthesis_close, ")"},
    {tokenid::star, "*"},
    {tokenid::plus, "+"},
    {tokenid::comma, ","},
    {tokenid::minus, "-"},
    {tokenid::dot, "."},
    {tokenid::slash, "/"},
    {tokenid::colon, ":"},
    {tokenid::semicolon, ";"},
    {tokenid::less, "<"},
    {tokenid::equal, "="},
    {tokenid::greater, ">"},
    {tokenid::question, "?"},
    {tokenid::at, "@"},
    {tokenid::bracket_open, "["},
    {tokenid::backslash, "\\"},
    {tokenid::bracket_close, "]"},
    {tokenid::caret, "^"},
    {tokenid::brace_open, "{"},
    {tokenid::pipe, "|"},
    {tokenid::brace_close, "}"},
    {tokenid::tilde, "~"},
    {tokenid::exclaim_equal, "!="},
    {tokenid::percent_equal, "%="},
    {tokenid::ampersand_ampersand, "&&"},
    {tokenid::ampersand_equal, "&="},
    {tokenid::star_equal, "*="},
    {tokenid::plus_plus, "++"},
    {tokenid::plus_equal, "+="},
    {tokenid::minus_minus, "--"},
    {tokenid::minus_equal, "-="},
    {tokenid::arrow, "->"},
    {tokenid::ellipsis, "..."},
    {tokenid::slash_equal, "/="},
    {tokenid::colon_colon, "::"},
    {tokenid::less_less_equal, "<<="},
    {tokenid::less_less, "<<"},
    {tokenid::less_equal, "<="},
    {tokenid::equal_equal, "=="},
    {tokenid::greater_greater_equal, ">>="},
    {tokenid::greater_greater, ">>"},
    {tokenid::greater_equal, ">="},
    {tokenid::caret_equal, "^="},
    {tokenid::pipe_equal, "|="},
    {tokenid::pipe_pipe, "||"},
    {tokenid::reserved, "reserved word"},
    {tokenid::identifier, "identifier"},
    {tokenid::true_literal, "true"},
    {tokenid::false_literal, "false"},
    {tokenid::int_literal, "integral literal"},
    {tokenid::uint_literal, "integral literal"},
    {tokenid::float_literal, "floating point literal"},
    {tokenid::double_literal, "floating point literal"},
    {tokenid::string_literal, "string literal"},
    {tokenid::namespace_, "namespace"},
    {tokenid::struct_, "struct"},
    {tokenid::technique, "technique"},
    {tokenid::pass, "pass"},
    {tokenid::for_, "for"},
    {tokenid::while_, "while"},
    {tokenid::do_, "do"},
    {tokenid::if_, "if"},
    {tokenid::else_, "else"},
    {tokenid::switch_, "switch"},
    {tokenid::case_, "case"},
    {tokenid::default_, "default"},
    {tokenid::break_, "break"},
    {tokenid::continue_, "continue"},
    {tokenid::return_, "return"},
    {tokenid::discard_, "discard"},
    {tokenid::extern_, "extern"},
    {tokenid::static_, "static"},
    {tokenid::uniform_, "uniform"},
    {tokenid::volatile_, "volatile"},
    {tokenid::precise, "precise"},
    {tokenid::groupshared, "groupshared"},
    {tokenid::in, "in"},
    {tokenid::out, "out"},
    {tokenid::inout, "inout"},
    {tokenid::const_, "const"},
    {tokenid::linear, "linear"},
    {tokenid::noperspective, "noperspective"},
    {tokenid::centroid, "centroid"},
    {tokenid::nointerpolation, "nointerpolation"},
    {tokenid::void_, "void"},
    {tokenid::bool_, "bool"},
    {tokenid::bool2, "bool2"},
    {tokenid::bool3, "bool3"},
    {tokenid::bool4, "bool4"},
    {tokenid::bool2x2, "bool2x2"},
    {tokenid::bool2x3, "bool2x3"},
    {tokenid::bool2x4, "bool2x4"},
    {tokenid::bool3x2, "bool3x2"},
    {tokenid::bool3x3, "bool3x3"},
    {tokenid::bool3x4, "bool3x4"},
    {tokenid::bool4x2, "bool4x2"},
    {tokenid::bool4x3, "bool4x3"},
    {tokenid::bool4x4, "bool4x4"},
    {tokenid::int_, "int"},
    {tokenid::int2, "int2"},
    {tokenid::int3, "int3"},
    {tokenid::int4, "int4"},
    {tokenid::int2x2, "int2x2"},
    {tokenid::int2x3, "int2x3"},
    {tokenid::int2x4, "int2x4"},
    {tokenid::int3x2, "int3x2"},
    {tokenid::int3x3, "int3x3"},
    {tokenid::int3x4, "int3x4"},
    {tokenid::int4x2, "int4x2"},
    {tokenid::int4x3, "int4x3"},
    {tokenid::int4x4, "int4x4"},
    {tokenid::min16int, "min16int"},
    {tokenid::min16int2, "min16int2"},
    {tokenid::min16int3, "min16int3"},
    {tokenid::min16int4, "min16int4"},
    {tokenid::uint_, "uint"},
    {tokenid::uint2, "uint2"},
    {tokenid::uint3, "uint3"},
    {tokenid::uint4, "uint4"},
    {tokenid::uint2x2, "uint2x2"},
    {tokenid::uint2x3, "uint2x3"},
    {tokenid::uint2x4, "uint2x4"},
    {tokenid::uint3x2, "uint3x2"},
    {tokenid::uint3x3, "uint3x3"},
    {tokenid::uint3x4, "uint3x4"},
    {tokenid::uint4x2, "uint4x2"},
    {tokenid::uint4x3, "uint4x3"},
    {tokenid::uint4x4, "uint4x4"},
    {tokenid::min16uint, "min16uint"},
    {tokenid::min16uint2, "min16uint2"},
    {tokenid::min16uint3, "min16uint3"},
    {tokenid::min16uint4, "min16uint4"},
    {tokenid::float_, "float"},
    {tokenid::float2, "float2"},
    {tokenid::float3, "float3"},
    {tokenid::float4, "float4"},
    {tokenid::float2x2, "float2x2"},
    {tokenid::float2x3, "float2x3"},
    {tokenid::float2x4, "float2x4"},
    {tokenid::float3x2, "float3x2"},
    {tokenid::float3x3, "float3x3"},
    {tokenid::float3x4, "float3x4"},
    {tokenid::float4x2, "float4x2"},
    {tokenid::float4x3, "float4x3"},
    {tokenid::float4x4, "float4x4"},
    {tokenid::min16float, "min16float"},
    {tokenid::min16float2, "min16float2"},
    {tokenid::min16float3, "min16float3"},
    {tokenid::min16float4, "min16float4"},
    {tokenid::vector, "vector"},
    {tokenid::matrix, "matrix"},
    {tokenid::string, "string"},
    {tokenid::texture1d, "texture1D"},
    {tokenid::texture2d, "texture2D"},
    {tokenid::texture3d, "texture3D"},
    {tokenid::sampler1d, "sampler1D"},
    {tokenid::sampler2d, "sampler2D"},
    {tokenid::sampler3d, "sampler3D"},
    {tokenid::storage1d, "storage1D"},
    {tokenid::storage2d, "storage2D"},
    {tokenid::storage3d, "storage3D"},
};

// One spelling and the id it lexes to, used for both the keywords and the preprocessor directives.
struct keyword
{
  const char* word;
  tokenid id;
};

// Matching is by exact case, and several spellings can share an id: dword3, uint3x1 and uint3 all
// lex to uint3, and a bare texture means texture2D. A word without a row stays an identifier. Rows
// with the reserved id give the word a token distinct from an identifier, by which a parser can
// tell it apart.
constexpr keyword KEYWORDS[] = {
    {"namespace", tokenid::namespace_},
    {"struct", tokenid::struct_},
    {"technique", tokenid::technique},
    {"pass", tokenid::pass},
    {"for", tokenid::for_},
    {"while", tokenid::while_},
    {"do", tokenid::do_},
    {"if", tokenid::if_},
    {"else", tokenid::else_},
    {"switch", tokenid::switch_},
    {"case", tokenid::case_},
    {"default", tokenid::default_},
    {"break", tokenid::break_},
    {"continue", tokenid::continue_},
    {"return", tokenid::return_},
    {"discard", tokenid::discard_},
    {"extern", tokenid::extern_},
    {"static", tokenid::static_},
    {"uniform", tokenid::uniform_},
    {"volatile", tokenid::volatile_},
    {"precise", tokenid::precise},
    {"groupshared", tokenid::groupshared},
    {"in", tokenid::in},
    {"out", tokenid::out},
    {"inout", tokenid::inout},
    {"const", tokenid::const_},
    {"linear", tokenid::linear},
    {"noperspective", tokenid::noperspective},
    {"nointerpolation", tokenid::nointerpolation},
    {"void", tokenid::void_},
    {"true", tokenid::true_literal},
    {"TRUE", tokenid::true_literal},
    {"false", tokenid::false_literal},
    {"FALSE", tokenid::false_literal},
    {"bool", tokenid::bool_},
    {"bool2", tokenid::bool2},
    {"bool2x1", tokenid::bool2},
    {"bool3", tokenid::bool3},
    {"bool3x1", tokenid::bool3},
    {"bool4", tokenid::bool4},
    {"bool4x1", tokenid::bool4},
    {"bool2x2", tokenid::bool2x2},
    {"bool2x3", tokenid::bool2x3},
    {"bool2x4", tokenid::bool2x4},
    {"bool3x2", tokenid::bool3x2},
    {"bool3x3", tokenid::bool3x3},
    {"bool3x4", tokenid::bool3x4},
    {"bool4x2", tokenid::bool4x2},
    {"bool4x3", tokenid::bool4x3},
    {"bool4x4", tokenid::bool4x4},
    {"int", tokenid::int_},
    {"int2", tokenid::int2},
    {"int2x1", tokenid::int2},
    {"int3", tokenid::int3},
    {"int3x1", tokenid::int3},
    {"int4", tokenid::int4},
    {"int4x1", tokenid::int4},
    {"int2x2", tokenid::int2x2},
    {"int2x3", tokenid::int2x3},
    {"int2x4", tokenid::int2x4},
    {"int3x2", tokenid::int3x2},
    {"int3x3", tokenid::int3x3},
    {"int3x4", tokenid::int3x4},
    {"int4x2", tokenid::int4x2},
    {"int4x3", tokenid::int4x3},
    {"int4x4", tokenid::int4x4},
    {"min16int", tokenid::min16int},
    {"min16int2", tokenid::min16int2},
    {"min16int3", tokenid::min16int3},
    {"min16int4", tokenid::min16int4},
    {"uint", tokenid::uint_},
    {"dword", tokenid::uint_},
    {"uint2", tokenid::uint2},
    {"uint2x1", tokenid::uint2},
    {"dword2", tokenid::uint2},
    {"dword2x1", tokenid::uint2},
    {"uint3", tokenid::uint3},
    {"uint3x1", tokenid::uint3},
    {"dword3", tokenid::uint3},
    {"dword3x1", tokenid::uint3},
    {"uint4", tokenid::uint4},
    {"uint4x1", tokenid::uint4},
    {"dword4", tokenid::uint4},
    {"dword4x1", tokenid::uint4},
    {"uint2x2", tokenid::uint2x2},
    {"dword2x2", tokenid::uint2x2},
    {"uint2x3", tokenid::uint2x3},
    {"dword2x3", tokenid::uint2x3},
    {"uint2x4", tokenid::uint2x4},
    {"dword2x4", tokenid::uint2x4},
    {"uint3x2", tokenid::uint3x2},
    {"dword3x2", tokenid::uint3x2},
    {"uint3x3", tokenid::uint3x3},
    {"dword3x3", tokenid::uint3x3},
    {"uint3x4", tokenid::uint3x4},
    {"dword3x4", tokenid::uint3x4},
    {"uint4x2", tokenid::uint4x2},
    {"dword4x2", tokenid::uint4x2},
    {"uint4x3", tokenid::uint4x3},
    {"dword4x3", tokenid::uint4x3},
    {"uint4x4", tokenid::uint4x4},
    {"dword4x4", tokenid::uint4x4},
    {"min16uint", tokenid::min16uint},
    {"min16uint2", tokenid::min16uint2},
    {"min16uint3", tokenid::min16uint3},
    {"min16uint4", tokenid::min16uint4},
    {"float", tokenid::float_},
    {"float2", tokenid::float2},
    {"float2x1", tokenid::float2},
    {"float3", tokenid::float3},
    {"float3x1", tokenid::float3},
    {"float4", tokenid::float4},
    {"float4x1", tokenid::float4},
    {"float2x2", tokenid::float2x2},
    {"float2x3", tokenid::float2x3},
    {"float2x4", tokenid::float2x4},
    {"float3x2", tokenid::float3x2},
    {"float3x3", tokenid::float3x3},
    {"float3x4", tokenid::float3x4},
    {"float4x2", tokenid::float4x2},
    {"float4x3", tokenid::float4x3},
    {"float4x4", tokenid::float4x4},
    {"min16float", tokenid::min16float},
    {"min16float2", tokenid::min16float2},
    {"min16float3", tokenid::min16float3},
    {"min16float4", tokenid::min16float4},
    {"vector", tokenid::vector},
    {"matrix", tokenid::matrix},
    {"string", tokenid::string},
    {"texture", tokenid::texture2d},
    {"texture1D", tokenid::texture1d},
    {"texture2D", tokenid::texture2d},
    {"texture3D", tokenid::texture3d},
    {"sampler", tokenid::sampler2d},
    {"sampler1D", tokenid::sampler1d},
    {"sampler2D", tokenid::sampler2d},
    {"sampler3D", tokenid::sampler3d},
    {"storage", tokenid::storage2d},
    {"storage1D", tokenid::storage1d},
    {"storage2D", tokenid::storage2d},
    {"storage3D", tokenid::storage3d},
    // Words of related shading languages that effects may not use as names.
    {"asm", tokenid::reserved},
    {"asm_fragment", tokenid::reserved},
    {"auto", tokenid::reserved},
    {"cast", tokenid::reserved},
    {"catch", tokenid::reserved},
    {"centroid", tokenid::reserved},
    {"char", tokenid::reserved},
    {"class", tokenid::reserved},
    {"column_major", tokenid::reserved},
    {"compile", tokenid::reserved},
    {"const_cast", tokenid::reserved},
    {"delete", tokenid::reserved},
    {"double", tokenid::reserved},
    {"dynamic_cast", tokenid::reserved},
    {"enum", tokenid::reserved},
    {"explicit", tokenid::reserved},
    {"external", tokenid::reserved},
    {"foreach", tokenid::reserved},
    {"friend", tokenid::reserved},
    {"globallycoherent", tokenid::reserved},
    {"goto", tokenid::reserved},
    {"half", tokenid::reserved},
    {"half2", tokenid::reserved},
    {"half2x1", tokenid::reserved},
    {"half2x2", tokenid::reserved},
    {"half2x3", tokenid::reserved},
    {"half2x4", tokenid::reserved},
    {"half3", tokenid::reserved},
    {"half3x1", tokenid::reserved},
    {"half3x2", tokenid::reserved},
    {"half3x3", tokenid::reserved},
    {"half3x4", tokenid::reserved},
    {"half4", tokenid::reserved},
    {"half4x1", tokenid::reserved},
    {"half4x2", tokenid::reserved},
    {"half4x3", tokenid::reserved},
    {"half4x4", tokenid::reserved},
    {"inline", tokenid::reserved},
    {"interface", tokenid::reserved},
    {"long", tokenid::reserved},
    {"mutable", tokenid::reserved},
    {"new", tokenid::reserved},
    {"noinline", tokenid::reserved},
    {"operator", tokenid::reserved},
    {"packed", tokenid::reserved},
    {"packoffset", tokenid::reserved},
    {"private", tokenid::reserved},
    {"protected", tokenid::reserved},
    {"public", tokenid::reserved},
    {"register", tokenid::reserved},
    {"reinterpret_cast", tokenid::reserved},
    {"restrict", tokenid::reserved},
    {"row_major", tokenid::reserved},
    {"sample", tokenid::reserved},
    {"sampler1DArray", tokenid::reserved},
    {"sampler2DArray", tokenid::reserved},
    {"sampler2DMS", tokenid::reserved},
    {"sampler2DMSArray", tokenid::reserved},
    {"sampler_state", tokenid::reserved},
    {"samplerCube", tokenid::reserved},
    {"samplerCubeArray", tokenid::reserved},
    {"samplerCUBE", tokenid::reserved},
    {"samplerRect", tokenid::reserved},
    {"samplerRECT", tokenid::reserved},
    {"SamplerState", tokenid::reserved},
    {"shared", tokenid::reserved},
    {"short", tokenid::reserved},
    {"signed", tokenid::reserved},
    {"sizeof", tokenid::reserved},
    {"snorm", tokenid::reserved},
    {"static_cast", tokenid::reserved},
    {"template", tokenid::reserved},
    {"Texture1D", tokenid::reserved},
    {"Texture1DArray", tokenid::reserved},
    {"Texture2D", tokenid::reserved},
    {"Texture2DArray", tokenid::reserved},
    {"Texture2DMS", tokenid::reserved},
    {"Texture2DMSArray", tokenid::reserved},
    {"Texture3D", tokenid::reserved},
    {"textureCUBE", tokenid::reserved},
    {"TextureCube", tokenid::reserved},
    {"TextureCubeArray", tokenid::reserved},
    {"textureRECT", tokenid::reserved},
    {"this", tokenid::reserved},
    {"try", tokenid::reserved},
    {"typedef", tokenid::reserved},
    {"union", tokenid::reserved},
    {"unorm", tokenid::reserved},
    {"unsigned", tokenid::reserved},
    {"using", tokenid::reserved},
    {"virtual", tokenid::reserved},
};

// Spelled without the hash, which parse_pp_directive has consumed by the time it looks here. The
// line directive has no row because it changes the lexer's own location and is handled after the
// lookup fails.
constexpr keyword PP_DIRECTIVES[] = {
    {"define", tokenid::pp_define},   {"undef", tokenid::pp_undef},   {"if", tokenid::pp_if},
    {"ifdef", tokenid::pp_ifdef},     {"ifndef", tokenid::pp_ifndef}, {"else", tokenid::pp_else},
    {"elif", tokenid::pp_elif},       {"endif", tokenid::pp_endif},   {"error", tokenid::pp_error},
    {"warning", tokenid::pp_warning}, {"pragma", tokenid::pp_pragma}, {"include", tokenid::pp_include},
};

// The views in the map point at the string literals of the table, which live as long as the
// program. emplace keeps the first row for a word, so a later duplicate has no effect.
template<size_t Count>
std::unordered_map<std::string_view, tokenid> make_word_map(const keyword (&rows)[Count])
{
  std::unordered_map<std::string_view, tokenid> map;
  map.reserve(Count);
  for (const keyword& row : rows)
    map.emplace(row.word, row.id);
  return map;
}

std::unordered_map<tokenid, std::string_view> make_name_map()
{
  std::unordered_map<tokenid, std::string_view> map;
  map.reserve(std::size(TOKEN_NAMES));
  for (const token_name& row : TOKEN_NAMES)
    map.emplace(row.id, row.name);
  return map;
}

// Built once with the program's static data and only read afterwards, so compilations on several threads share them.
const std::unordered_map<tokenid, std::string_view> s_token_lookup = make_name_map();
// Filled during static initialisation, so a lexer must not run from the static constructors of
// another source file, where the maps may not be built yet.
const std::unordered_map<std::string_view, tokenid> s_keyword_lookup = make_word_map(KEYWORDS);
const std::unordered_map<std::string_view, tokenid> s_pp_directive_lookup = make_word_map(PP_DIRECTIVES);

// Character classes: the class of a character that begins a token of its own is the character itself.
enum : u8
{
  CLASS_UNKNOWN = 0xFF,
  CLASS_END = 0,
  CLASS_LINE_FEED = '\n',
  CLASS_BLANK = ' ',
  CLASS_IDENTIFIER = 'A',
  CLASS_DIGIT = '0',
};

// Each byte starts as unknown and the later steps overwrite those that mean something, so bytes
// from 0x80 up stay unknown. Being constexpr, the table exists before any dynamic initialisation
// runs.
constexpr std::array<u8, 256> make_type_lookup()
{
  std::array<u8, 256> table{};
  for (u8& c : table)
    c = CLASS_UNKNOWN;
  // Zero has a class of its own, which lets the scanning loops walk c_str() without comparing
  // against a length.
  table[0] = CLASS_END;
  table['\n'] = CLASS_LINE_FEED;
  // The line feed is left out because it ends a line and has to be counted. The carriage return is
  // a blank, so text with CRLF line ends takes the same path as text with plain line feeds.
  for (char c : {' ', '\t', '\v', '\f', '\r'})
    table[static_cast<u8>(c)] = CLASS_BLANK;
  for (int c = 'A'; c <= 'Z'; c++)
    table[c] = CLASS_IDENTIFIER;
  for (int c = 'a'; c <= 'z'; c++)
    table[c] = CLASS_IDENTIFIER;
  table['_'] = CLASS_IDENTIFIER;
  for (int c = '0'; c <= '9'; c++)
    table[c] = CLASS_DIGIT;
  // These characters are their own class, so a switch case can name them directly. None of them is
  // a letter or a digit, hence no clash with the class values 'A' and '0'.
  for (char c : std::string_view("!\"#$%&()*+,-./:;<=>?@[\\]^{|}~"))
    table[static_cast<u8>(c)] = static_cast<u8>(c);
  return table;
}

constexpr std::array<u8, 256> s_type_lookup = make_type_lookup();

constexpr bool is_blank(char c)
{
  return s_type_lookup[static_cast<u8>(c)] == CLASS_BLANK;
}

// Digits are accepted as well, so this tells how a word goes on, not how it starts; lex sends a
// leading digit to the number branch.
constexpr bool is_identifier_char(char c)
{
  const u8 type = s_type_lookup[static_cast<u8>(c)];
  return type == CLASS_IDENTIFIER || type == CLASS_DIGIT;
}

constexpr bool is_decimal_digit(char c)
{
  return c >= '0' && c <= '9';
}

// Value of a digit in any base up to 16, or 16 for a character that is none.
constexpr u32 digit_value(char c)
{
  if (c >= '0' && c <= '9')
    return static_cast<u32>(c - '0');
  if (c >= 'a' && c <= 'f')
    return static_cast<u32>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F')
    return static_cast<u32>(c - 'A' + 10);
  // 16 is no digit in any of the radixes used here (8, 10 and 16), so callers need a single
  // comparison to find the end of a number.
  return 16;
}

// 10^exponent by binary powering over 10^(2^k), so that the value of a literal does not depend on the C library.
double power_of_ten(u32 exponent)
{
  // Bit k of the exponent selects 10^(2^k): for 13, binary 1101, the product is 1e1 * 1e4 * 1e8 =
  // 1e13.
  static constexpr double POWERS[] = {1e1, 1e2, 1e4, 1e8, 1e16, 1e32, 1e64, 1e128, 1e256};
  // 511 has nine bits set, one for each entry, so the cap keeps the index inside the table. The
  // product is then far beyond the range of a double and becomes infinity.
  if (exponent > 511)
    exponent = 511;
  double result = 1.0;
  for (u32 bit = 0; exponent != 0; bit++, exponent >>= 1)
  {
    if (exponent & 1)
      result *= POWERS[bit];
  }
  return result;
}

// Length of a line continuation (a backslash and a line feed, optionally with a carriage return between) at p.
size_t line_continuation_length(const char* p)
{
  if (p[0] != '\\')
    return 0;
  if (p[1] == '\n')
    return 2;
  // p[2] is read only after p[1] proved to be a carriage return, so the look-ahead does not pass
  // the terminating zero.
  if (p[1] == '\r' && p[2] == '\n')
    return 3;
  return 0;
}

} // namespace

std::string token::id_to_name(tokenid id)
{
  const auto it = s_token_lookup.find(id);
  return (it != s_token_lookup.end()) ? std::string(it->second) : std::string("unknown");
}

const std::unordered_map<tokenid, std::string_view>& token::token_lookup()
{
  return s_token_lookup;
}

const std::unordered_map<std::string_view, tokenid>& lexer::keyword_lookup()
{
  return s_keyword_lookup;
}

const std::unordered_map<std::string_view, tokenid>& lexer::pp_directive_lookup()
{
  return s_pp_directive_lookup;
}

// The lexer owns the text, and token offsets index this copy. start_location lets a fragment
// report positions in the source it came from. A start column above 1 also means that a hash at
// the front does not count as the beginning of a line and is not read as a directive.
lexer::lexer(std::string input, bool ignore_comments, bool ignore_whitespace, bool ignore_pp_directives,
             bool ignore_line_directives, bool ignore_keywords, bool escape_string_literals,
             reshadefx::location start_location)
    : m_input(std::move(input)), m_location(std::move(start_location)), m_ignore_comments(ignore_comments),
      m_ignore_whitespace(ignore_whitespace), m_ignore_pp_directives(ignore_pp_directives),
      m_ignore_line_directives(ignore_line_directives), m_ignore_keywords(ignore_keywords),
      m_escape_string_literals(escape_string_literals)
{
}

// Moves within the current line: the column advances but the line does not, so the skipped range
// must hold no line feed. A count that reaches past the end of the input is cut off there.
void lexer::skip(size_t count)
{
  count = std::min(count, m_input.size() - m_pos);
  m_pos += count;
  m_location.column += static_cast<u32>(count);
}

// A line continuation counts as blank, so one logical line can run over several physical ones
// while the location keeps following the physical lines.
void lexer::skip_space()
{
  const char* p = m_input.c_str();
  for (;;)
  {
    if (is_blank(p[m_pos]))
    {
      m_pos++;
      m_location.column++;
    }
    else if (const size_t length = line_continuation_length(p + m_pos); length != 0)
    {
      m_pos += length;
      m_location.line++;
      m_location.column = 1;
    }
    else
    {
      break;
    }
  }
}

// Stops in front of the line feed, so that lex meets it and does the line counting and the
// end_of_line token in one place.
void lexer::skip_to_next_line()
{
  const char* p = m_input.c_str();
  while (p[m_pos] != '\n' && p[m_pos] != '\0')
  {
    m_pos++;
    m_location.column++;
  }
}

// Moves only the read position, after which m_location may no longer match it. To rewind and lex
// on with correct positions, use the overload with a location: lex also derives the beginning of a
// line, and so whether a hash opens a directive, from the column.
void lexer::reset_to_offset(size_t offset)
{
  m_pos = std::min(offset, m_input.size());
}

void lexer::reset_to_offset(size_t offset, const reshadefx::location& where)
{
  reset_to_offset(offset);
  m_location = where;
}

// Loops past input that the flags ignore; each turn that continues starts the token afresh at the
// new read position. The location is kept up to date for skipped input as well.
token lexer::lex()
{
  const char* const p = m_input.c_str();
  // Stays true across leading blanks and ignored comments, so an indented hash still opens a
  // directive. After an ordinary token the next call finds a column above 1 and the flag is false.
  bool at_line_begin = (m_location.column <= 1);

  token tok;
  for (;;)
  {
    // Taken anew on each turn, so that a token behind skipped input reports its own start and not
    // that of the blanks before it.
    tok.location = m_location;
    tok.offset = m_pos;
    tok.length = 1;
    tok.literal_bits = 0;
    tok.literal_as_string.clear();

    const char* const cur = p + m_pos;
    const u8 type = s_type_lookup[static_cast<u8>(cur[0])];
    switch (type)
    {
    case CLASS_END:
      // The read position does not move, so further calls keep returning end_of_file.
      tok.id = tokenid::end_of_file;
      return tok;

    case CLASS_LINE_FEED:
      m_pos++;
      m_location.line++;
      m_location.column = 1;
      at_line_begin = true;
      if (m_ignore_whitespace)
        continue;
      tok.id = tokenid::end_of_line;
      return tok;

    case CLASS_BLANK:
      skip_space();
      // Blanks at the beginning of a line or right before a line feed are dropped even when
      // whitespace is kept. Between two words a run of blanks becomes one token: "a  b" gives a
      // space token of length 2.
      if (m_ignore_whitespace || at_line_begin || p[m_pos] == '\n')
        continue;
      tok.id = tokenid::space;
      tok.length = m_pos - tok.offset;
      return tok;

    case '\\':
      // A continuation straight after a token separates like a blank. A backslash in front of
      // anything else is a token of its own.
      if (line_continuation_length(cur) != 0)
      {
        skip_space();
        if (m_ignore_whitespace)
          continue;
        tok.id = tokenid::space;
        tok.length = m_pos - tok.offset;
        return tok;
      }
      tok.id = tokenid::backslash;
      break;

    case '#':
      // Within a line the hash is an ordinary token, such as the stringizing operator in a macro
      // body.
      if (!at_line_begin)
      {
        tok.id = tokenid::hash;
        break;
      }
      // The call comes first in the condition because a #line must take effect even when
      // directives are ignored. If the token is kept, its offset and length cover the name behind
      // the hash, which the final skip then steps over, while its location is still that of the
      // hash.
      if (!parse_pp_directive(tok) || m_ignore_pp_directives)
      {
        skip_to_next_line();
        continue;
      }
      break;

    case '"':
      parse_string_literal(tok, m_escape_string_literals);
      return tok;

    case '/':
      if (cur[1] == '/' || cur[1] == '*')
      {
        parse_comment(tok);
        if (m_ignore_comments)
          continue;
        return tok;
      }
      if (cur[1] == '=')
      {
        tok.id = tokenid::slash_equal;
        tok.length = 2;
      }
      else
      {
        tok.id = tokenid::slash;
      }
      break;

    case CLASS_DIGIT:
      parse_numeric_literal(tok);
      break;

    case '.':
      // A point followed by a digit starts a number, so .5 is one literal. Two points without a
      // third give two dot tokens.
      if (is_decimal_digit(cur[1]))
      {
        parse_numeric_literal(tok);
      }
      else if (cur[1] == '.' && cur[2] == '.')
      {
        tok.id = tokenid::ellipsis;
        tok.length = 3;
      }
      else
      {
        tok.id = tokenid::dot;
      }
      break;

    case CLASS_IDENTIFIER:
      parse_identifier(tok);
      break;

    case '!':
    case '%':
    case '*':
    case '=':
    case '^':
      if (cur[1] == '=')
      {
        // The rows must cover the same characters as the case labels above, because a character
        // without a row would leave tok.id unset for its two-character form.
        static constexpr std::pair<char, tokenid> WITH_EQUAL[] = {{'!', tokenid::exclaim_equal},
                                                                  {'%', tokenid::percent_equal},
                                                                  {'*', tokenid::star_equal},
                                                                  {'=', tokenid::equal_equal},
                                                                  {'^', tokenid::caret_equal}};
        for (const auto& [c, id] : WITH_EQUAL)
        {
          if (c == cur[0])
            tok.id = id;
        }
        tok.length = 2;
      }
      else
      {
        // The cast requires the ids of single-character tokens to equal their character codes. The
        // branch for brackets and separators further down rests on the same rule.
        tok.id = static_cast<tokenid>(cur[0]);
      }
      break;

    case '&':
      tok.id = (cur[1] == '&')   ? tokenid::ampersand_ampersand
               : (cur[1] == '=') ? tokenid::ampersand_equal
                                 : tokenid::ampersand;
      // The length follows from the id just chosen, so && and &= are consumed whole and a single &
      // moves by one.
      tok.length = (tok.id == tokenid::ampersand) ? 1 : 2;
      break;

    case '|':
      tok.id = (cur[1] == '|') ? tokenid::pipe_pipe : (cur[1] == '=') ? tokenid::pipe_equal : tokenid::pipe;
      tok.length = (tok.id == tokenid::pipe) ? 1 : 2;
      break;

    case '+':
      tok.id = (cur[1] == '+') ? tokenid::plus_plus : (cur[1] == '=') ? tokenid::plus_equal : tokenid::plus;
      tok.length = (tok.id == tokenid::plus) ? 1 : 2;
      break;

    case '-':
      tok.id = (cur[1] == '-')   ? tokenid::minus_minus
               : (cur[1] == '=') ? tokenid::minus_equal
               : (cur[1] == '>') ? tokenid::arrow
                                 : tokenid::minus;
      tok.length = (tok.id == tokenid::minus) ? 1 : 2;
      break;

    case ':':
      tok.id = (cur[1] == ':') ? tokenid::colon_colon : tokenid::colon;
      tok.length = (tok.id == tokenid::colon) ? 1 : 2;
      break;

    case '<':
      if (cur[1] == '<')
      {
        // The longest operator wins: "a <<= 2" gives one token of length 3, where testing << alone
        // would leave a stray equal sign behind.
        tok.id = (cur[2] == '=') ? tokenid::less_less_equal : tokenid::less_less;
        tok.length = (cur[2] == '=') ? 3 : 2;
      }
      else
      {
        tok.id = (cur[1] == '=') ? tokenid::less_equal : tokenid::less;
        tok.length = (cur[1] == '=') ? 2 : 1;
      }
      break;

    case '>':
      if (cur[1] == '>')
      {
        tok.id = (cur[2] == '=') ? tokenid::greater_greater_equal : tokenid::greater_greater;
        tok.length = (cur[2] == '=') ? 3 : 2;
      }
      else
      {
        tok.id = (cur[1] == '=') ? tokenid::greater_equal : tokenid::greater;
        tok.length = (cur[1] == '=') ? 2 : 1;
      }
      break;

    case '$':
    case '(':
    case ')':
    case ',':
    case ';':
    case '?':
    case '@':
    case '[':
    case ']':
    case '{':
    case '}':
    case '~':
      tok.id = static_cast<tokenid>(cur[0]);
      break;

    default:
      // The byte is still stepped over with length 1, so lexing makes progress. A letter that
      // takes two bytes in UTF-8 gives two unknown tokens.
      tok.id = tokenid::unknown;
      break;
    }

    // Whitespace, comments and strings moved the read position while they were scanned; other tokens do it here.
    skip(tok.length);
    return tok;
  }
}

// Expects the read position on the hash. Returns false only for a line directive, which is applied
// to m_location here and gives no token; true means that tok holds a directive id for lex to
// return or drop.
bool lexer::parse_pp_directive(token& tok)
{
  skip(1);
  skip_space();
  parse_identifier(tok);

  // The lookup goes by spelling because names such as if and else are keywords too, and
  // parse_identifier may already have given the token a keyword id.
  if (const auto it = s_pp_directive_lookup.find(tok.literal_as_string); it != s_pp_directive_lookup.end())
  {
    tok.id = it->second;
    return true;
  }
  // When line directives are ignored, line is reported as an unknown directive like any other name
  // without a row.
  if (m_ignore_line_directives || tok.literal_as_string != "line")
  {
    tok.id = tokenid::pp_unknown;
    return true;
  }

  // "#line N" makes the next line line N; "#line N "name"" also renames the source.
  skip(tok.length);
  skip_space();
  // Without a number the directive changes nothing, and lex skips the rest of its line.
  if (is_decimal_digit(m_input[m_pos]))
  {
    token number;
    number.offset = m_pos;
    parse_numeric_literal(number);
    skip(number.length);
    m_location.line = (number.literal_as_uint != 0) ? number.literal_as_uint - 1 : 0;

    skip_space();
    if (m_input[m_pos] == '"')
    {
      token name;
      name.offset = m_pos;
      // Escapes are off, so the backslashes of a Windows path stay in the source name as written.
      parse_string_literal(name, false);
      m_location.source = std::move(name.literal_as_string);
    }
  }
  return false;
}

// Measures the word without moving the read position; the caller skips tok.length. The spelling is
// stored for keywords as well, and the directive lookup depends on it.
void lexer::parse_identifier(token& tok) const
{
  const char* const begin = m_input.c_str() + m_pos;
  const char* end = begin;
  while (is_identifier_char(*end))
    end++;

  tok.id = tokenid::identifier;
  // Set again although lex has filled it, because parse_pp_directive has moved past the hash and
  // any blanks since then.
  tok.offset = m_pos;
  tok.length = static_cast<size_t>(end - begin);
  tok.literal_as_string.assign(begin, end);

  if (m_ignore_keywords)
    return;
  if (const auto it = s_keyword_lookup.find(tok.literal_as_string); it != s_keyword_lookup.end())
    tok.id = it->second;
}

// Gathers all digits into one integer and turns the point into an exponent: 1.25 becomes 125 with
// two fraction digits, then 125 / 100. As with parse_identifier, the caller advances the read
// position.
void lexer::parse_numeric_literal(token& tok) const
{
  // At most this many digits and points are taken into the value; longer literals skip the rest.
  static constexpr u32 MAX_CHARS = 19;

  const char* const begin = m_input.c_str() + m_pos;
  const char* p = begin;

  u32 radix = 10;
  // The prefix picks the radix: 0x1F is 31 and 010 is octal 8. A lone 0 also goes through radix 8,
  // with the same value.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
  {
    radix = 16;
    p += 2;
  }
  else if (p[0] == '0')
  {
    radix = 8;
  }

  const char* const digits_begin = p;
  u64 value = 0;
  u32 chars = 0;
  u32 fraction_digits = 0;
  s32 exponent = 0;
  bool has_point = false;
  for (;; p++)
  {
    if (*p == '.' && radix != 16 && !has_point)
    {
      if (radix == 8)
      {
        // An octal-looking start followed by a point was a decimal number all along.
        radix = 10;
        value = 0;
        // For 010.5 the octal reading gave 8, so the digits are read again as 10. The fraction
        // then makes it 105 / 10 = 10.5.
        for (u32 i = 0; i < chars; i++)
          value = value * 10 + digit_value(digits_begin[i]);
      }
      has_point = true;
      chars++;
      continue;
    }

    const u32 digit = digit_value(*p);
    // Ends the number at a suffix, an exponent letter or a second point. In hexadecimal e and f
    // are digits, so 0x1e is consumed whole here and its e is not taken for an exponent.
    if (digit >= radix)
      break;
    // Nineteen decimal digits fit into 64 bits. Fraction digits beyond the limit are not counted
    // in fraction_digits, so dropping them costs precision but not magnitude.
    if (chars < MAX_CHARS)
    {
      value = value * radix + digit;
      chars++;
      if (has_point)
        fraction_digits++;
    }
    else if (!has_point)
    {
      // An integer part too long to hold keeps its magnitude in the exponent.
      exponent++;
    }
  }

  tok.id = has_point ? tokenid::float_literal : tokenid::int_literal;

  if (*p == 'e' || *p == 'E')
  {
    // q looks ahead, and p follows only once a digit is found. In "1em" the number stays the
    // integer 1, and em is left for the next token.
    const char* q = p + 1;
    bool negative = false;
    if (*q == '+' || *q == '-')
    {
      negative = (*q == '-');
      q++;
    }
    if (is_decimal_digit(*q))
    {
      s32 written = 0;
      for (; is_decimal_digit(*q); q++)
      {
        // Anything past the cap of the power table gives the same result, so stop before overflowing.
        if (written < 100000)
          written = written * 10 + (*q - '0');
      }
      exponent += negative ? -written : written;
      tok.id = tokenid::float_literal;
      p = q;
    }
  }

  // An f turns even a whole number into a float, so 1f is 1.0. A u is taken only after an integer;
  // in "1.5u" it is left to start the next token.
  if (*p == 'f' || *p == 'F')
  {
    tok.id = tokenid::float_literal;
    p++;
  }
  else if (*p == 'l' || *p == 'L')
  {
    tok.id = tokenid::double_literal;
    p++;
  }
  else if ((*p == 'u' || *p == 'U') && tok.id == tokenid::int_literal)
  {
    tok.id = tokenid::uint_literal;
    p++;
  }

  tok.length = static_cast<size_t>(p - begin);

  if (tok.id == tokenid::int_literal || tok.id == tokenid::uint_literal)
  {
    // Keeps the low 32 bits, so 4294967297 comes out as 1.
    tok.literal_as_uint = static_cast<u32>(value);
    return;
  }

  // For 1.5e3 the value is 15 and the exponent becomes 3 - 1 = 2, which gives 15 * 100 = 1500.
  exponent -= static_cast<s32>(fraction_digits);
  const double power = power_of_ten(static_cast<u32>(exponent < 0 ? -exponent : exponent));
  if (tok.id == tokenid::float_literal)
  {
    const float mantissa = static_cast<float>(value);
    const float scale = static_cast<float>(power);
    // Negative exponents divide by a positive power because 10 is exact in binary while 0.1 is
    // not: 1.5 is computed as 15 / 10. Value and power are both rounded to float before this step.
    tok.literal_as_float = (exponent < 0) ? mantissa / scale : mantissa * scale;
  }
  else
  {
    const double mantissa = static_cast<double>(value);
    tok.literal_as_double = (exponent < 0) ? mantissa / power : mantissa * power;
  }
}

// Scans from the quote at m_pos and moves the read position and location itself, so lex returns
// without a further skip. pos runs ahead while m_pos stays on the opening quote, because the
// length and the column are measured from there at the end.
void lexer::parse_string_literal(token& tok, bool escape)
{
  const char* const p = m_input.c_str();
  size_t pos = m_pos + 1;
  u32 line = m_location.line;
  size_t line_start = std::string::npos;
  std::string text;

  for (;;)
  {
    const char c = p[pos];
    if (c == '"')
    {
      pos++;
      break;
    }
    if (c == '\n' || c == '\0')
    {
      // An unterminated literal holds the rest of its line; the line feed is left for the next token.
      if (pos > m_pos + 1 && p[pos - 1] == '\r')
        pos--;
      break;
    }
    // Carriage returns inside the literal are left out of its text but still count towards the
    // token's length.
    if (c == '\r')
    {
      pos++;
      continue;
    }
    if (c == '\\')
    {
      // The lines of a continued string are joined with nothing between them. line_start remembers
      // where the last one begins, for the column afterwards.
      if (const size_t continuation = line_continuation_length(p + pos); continuation != 0)
      {
        pos += continuation;
        line++;
        line_start = pos;
        continue;
      }
      // Without escapes a backslash is plain text and does not protect a quote, so "dir\" ends at
      // its second quote.
      if (!escape)
      {
        text += c;
        pos++;
        continue;
      }

      const char e = p[pos + 1];
      // pos now stands behind the escaped character, where the hexadecimal and octal cases go on
      // reading digits.
      pos += 2;
      switch (e)
      {
      case 'a':
        text += '\a';
        break;
      case 'b':
        text += '\b';
        break;
      case 'f':
        text += '\f';
        break;
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      case 't':
        text += '\t';
        break;
      case 'v':
        text += '\v';
        break;
      case 'x':
        if (digit_value(p[pos]) < 16)
        {
          // Takes each hexadecimal digit that follows but keeps only the low byte: \x141 runs
          // through 0x1 and 0x14 to 0x141 and ends as 0x41, the letter A.
          u32 value = 0;
          for (; digit_value(p[pos]) < 16; pos++)
            value = (value * 16 + digit_value(p[pos])) & 0xFF;
          text += static_cast<char>(value);
        }
        else
        {
          text += 'x';
        }
        break;
      case '\0':
        // A backslash at the very end of the input: nothing to escape.
        pos--;
        break;
      default:
        if (e >= '0' && e <= '7')
        {
          // Reads at most three octal digits: \1014 gives the letter A for 101 and leaves the 4 as
          // text. The mask cuts \777, which is 511, down to 255.
          u32 value = static_cast<u32>(e - '0');
          for (int i = 1; i < 3 && p[pos] >= '0' && p[pos] <= '7'; i++, pos++)
            value = value * 8 + static_cast<u32>(p[pos] - '0');
          text += static_cast<char>(value & 0xFF);
        }
        else
        {
          // An escape without a case of its own stands for the character itself, which covers the
          // quote and the backslash.
          text += e;
        }
        break;
      }
      continue;
    }
    text += c;
    pos++;
  }

  tok.id = tokenid::string_literal;
  tok.length = pos - m_pos;
  tok.literal_as_string = std::move(text);

  // Only the location for the next token changes here, as lex recorded the token's own start
  // before the scan. m_pos must be replaced last, since the length and the column are computed
  // from its old value.
  if (line_start == std::string::npos)
  {
    m_location.column += static_cast<u32>(pos - m_pos);
  }
  else
  {
    m_location.line = line;
    m_location.column = static_cast<u32>(pos - line_start) + 1;
  }
  m_pos = pos;
}

// Consumes the comment whatever the flags say, and lex then decides whether to return it. A
// single-line comment stops before its line feed, so that the line is still counted and ended by
// lex.
void lexer::parse_comment(token& tok)
{
  const char* const p = m_input.c_str();
  size_t pos = m_pos + 2;
  if (p[m_pos + 1] == '/')
  {
    while (p[pos] != '\n' && p[pos] != '\0')
      pos++;
    tok.id = tokenid::single_line_comment;
    m_location.column += static_cast<u32>(pos - m_pos);
  }
  else
  {
    // The search starts after the opener, so "/*/" does not close itself.
    size_t line_start = std::string::npos;
    for (;;)
    {
      // A block comment that is never closed runs to the end of the input, and the token after it
      // is end_of_file.
      if (p[pos] == '\0')
        break;
      if (p[pos] == '*' && p[pos + 1] == '/')
      {
        pos += 2;
        break;
      }
      if (p[pos] == '\n')
      {
        m_location.line++;
        // Remembers the start of the last line reached, from which the column is counted: a
        // closing mark in columns 1 and 2 leaves the location at column 3.
        line_start = pos + 1;
      }
      pos++;
    }
    tok.id = tokenid::multi_line_comment;
    if (line_start == std::string::npos)
      m_location.column += static_cast<u32>(pos - m_pos);
    else
      m_location.column = static_cast<u32>(pos - line_start) + 1;
  }
  tok.length = pos - m_pos;
  m_pos = pos;
}

} // namespace reshadefx
