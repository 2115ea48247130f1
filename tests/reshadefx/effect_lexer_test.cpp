#include "reshadefx/effect_lexer.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

using reshadefx::lexer;
using reshadefx::token;
using reshadefx::tokenid;

namespace
{

struct lexer_options
{
  bool ignore_comments, ignore_whitespace, ignore_pp_directives, ignore_line_directives, ignore_keywords,
      escape_string_literals;
};
constexpr lexer_options PARSER_OPTIONS = {true, true, true, false, false, true};
constexpr lexer_options PREPROCESSOR_OPTIONS = {true, false, false, false, true, false};

lexer make_lexer(const std::string& text, const lexer_options& o, reshadefx::location start = {})
{
  return lexer(text, o.ignore_comments, o.ignore_whitespace, o.ignore_pp_directives, o.ignore_line_directives,
               o.ignore_keywords, o.escape_string_literals, std::move(start));
}

// Every token up to and without the end of input.
std::vector<token> lex_all(const std::string& text, const lexer_options& options = PARSER_OPTIONS)
{
  lexer lex = make_lexer(text, options);
  std::vector<token> tokens;
  for (token tok = lex.lex(); tok.id != tokenid::end_of_file; tok = lex.lex())
    tokens.push_back(tok);
  return tokens;
}

std::vector<int> ids_of(const std::string& text, const lexer_options& options = PARSER_OPTIONS)
{
  std::vector<int> ids;
  for (const token& tok : lex_all(text, options))
    ids.push_back(static_cast<int>(tok.id));
  return ids;
}

constexpr int IDENTIFIER = 280;
constexpr int RESERVED = 279;
constexpr int INT_LITERAL = 283;
constexpr int UINT_LITERAL = 284;
constexpr int FLOAT_LITERAL = 285;
constexpr int DOUBLE_LITERAL = 286;
constexpr int STRING_LITERAL = 287;

// The statement and qualifier keywords from 288 and the type keywords from 319, in id order.
const std::vector<std::string> STATEMENT_WORDS = {
    "namespace", "struct", "technique", "pass",          "for",      "while",           "do",     "if",
    "else",      "switch", "case",      "default",       "break",    "continue",        "return", "discard",
    "extern",    "static", "uniform",   "volatile",      "precise",  "groupshared",     "in",     "out",
    "inout",     "const",  "linear",    "noperspective", "centroid", "nointerpolation", "void"};

std::vector<std::string> type_words()
{
  std::vector<std::string> words;
  for (const char* base : {"bool", "int", "uint", "float"})
  {
    words.push_back(base);
    for (const char* n : {"2", "3", "4"})
      words.push_back(std::string(base) + n);
    for (const char* rows : {"2", "3", "4"})
    {
      for (const char* cols : {"2", "3", "4"})
        words.push_back(std::string(base) + rows + "x" + cols);
    }
    if (std::string(base) != "bool")
    {
      words.push_back(std::string("min16") + base);
      for (const char* n : {"2", "3", "4"})
        words.push_back(std::string("min16") + base + n);
    }
  }
  for (const char* word : {"vector", "matrix", "string", "texture1D", "texture2D", "texture3D", "sampler1D",
                           "sampler2D", "sampler3D", "storage1D", "storage2D", "storage3D"})
    words.push_back(word);
  return words;
}

const std::vector<std::string> RESERVED_WORDS = {"asm",
                                                 "asm_fragment",
                                                 "auto",
                                                 "cast",
                                                 "catch",
                                                 "centroid",
                                                 "char",
                                                 "class",
                                                 "column_major",
                                                 "compile",
                                                 "const_cast",
                                                 "delete",
                                                 "double",
                                                 "dynamic_cast",
                                                 "enum",
                                                 "explicit",
                                                 "external",
                                                 "foreach",
                                                 "friend",
                                                 "globallycoherent",
                                                 "goto",
                                                 "half",
                                                 "half2",
                                                 "half2x1",
                                                 "half2x2",
                                                 "half2x3",
                                                 "half2x4",
                                                 "half3",
                                                 "half3x1",
                                                 "half3x2",
                                                 "half3x3",
                                                 "half3x4",
                                                 "half4",
                                                 "half4x1",
                                                 "half4x2",
                                                 "half4x3",
                                                 "half4x4",
                                                 "inline",
                                                 "interface",
                                                 "long",
                                                 "mutable",
                                                 "new",
                                                 "noinline",
                                                 "operator",
                                                 "packed",
                                                 "packoffset",
                                                 "private",
                                                 "protected",
                                                 "public",
                                                 "register",
                                                 "reinterpret_cast",
                                                 "restrict",
                                                 "row_major",
                                                 "sample",
                                                 "sampler1DArray",
                                                 "sampler2DArray",
                                                 "sampler2DMS",
                                                 "sampler2DMSArray",
                                                 "sampler_state",
                                                 "samplerCube",
                                                 "samplerCubeArray",
                                                 "samplerCUBE",
                                                 "samplerRect",
                                                 "samplerRECT",
                                                 "SamplerState",
                                                 "shared",
                                                 "short",
                                                 "signed",
                                                 "sizeof",
                                                 "snorm",
                                                 "static_cast",
                                                 "template",
                                                 "Texture1D",
                                                 "Texture1DArray",
                                                 "Texture2D",
                                                 "Texture2DArray",
                                                 "Texture2DMS",
                                                 "Texture2DMSArray",
                                                 "Texture3D",
                                                 "textureCUBE",
                                                 "TextureCube",
                                                 "TextureCubeArray",
                                                 "textureRECT",
                                                 "this",
                                                 "try",
                                                 "typedef",
                                                 "union",
                                                 "unorm",
                                                 "unsigned",
                                                 "using",
                                                 "virtual"};

} // namespace

TEST(EffectLexerTables, SpellingsAreTheFixedTokenNumbers)
{
  std::map<int, std::string> expected = {{0, "end of file"}};
  for (char c : std::string("!#$%&()*+,-./:;<=>?@[\\]^{|}~"))
    expected[static_cast<unsigned char>(c)] = std::string(1, c);
  const char* operators[] = {"!=", "%=",  "&&", "&=", "*=", "++",  "+=", "--", "-=", "->", "...", "/=",
                             "::", "<<=", "<<", "<=", "==", ">>=", ">>", ">=", "^=", "|=", "||"};
  for (int i = 0; i < static_cast<int>(std::size(operators)); i++)
    expected[256 + i] = operators[i];
  const char* words[] = {"reserved word",
                         "identifier",
                         "true",
                         "false",
                         "integral literal",
                         "integral literal",
                         "floating point literal",
                         "floating point literal",
                         "string literal"};
  for (int i = 0; i < static_cast<int>(std::size(words)); i++)
    expected[279 + i] = words[i];
  for (size_t i = 0; i < STATEMENT_WORDS.size(); i++)
    expected[288 + static_cast<int>(i)] = STATEMENT_WORDS[i];
  const std::vector<std::string> types = type_words();
  ASSERT_EQ(types.size(), 394u - 319u + 1u);
  for (size_t i = 0; i < types.size(); i++)
    expected[319 + static_cast<int>(i)] = types[i];
  ASSERT_EQ(expected.size(), 168u);

  const auto& table = token::token_lookup();
  EXPECT_EQ(table.size(), 168u);
  for (const auto& [id, name] : expected)
    EXPECT_EQ(token::id_to_name(static_cast<tokenid>(id)), name) << id;

  // Ids without a spelling: whitespace, the directives, the comments, unknown, and anything out of range.
  for (int id : {-1, 10, 32, 395, 406, 407, 408, 409, 410, 1000})
    EXPECT_EQ(token::id_to_name(static_cast<tokenid>(id)), "unknown") << id;
  EXPECT_EQ(token::id_to_name(static_cast<tokenid>(267)), "/=");
  EXPECT_EQ(token::id_to_name(static_cast<tokenid>(395)), "unknown");
}

TEST(EffectLexerTables, KeywordRowsMapEveryWordOfTheLanguage)
{
  std::map<std::string, int> expected;
  for (size_t i = 0; i < STATEMENT_WORDS.size(); i++)
  {
    if (STATEMENT_WORDS[i] != "centroid")
      expected[STATEMENT_WORDS[i]] = 288 + static_cast<int>(i);
  }
  const std::vector<std::string> types = type_words();
  for (size_t i = 0; i < types.size(); i++)
    expected[types[i]] = 319 + static_cast<int>(i);
  expected["true"] = expected["TRUE"] = 281;
  expected["false"] = expected["FALSE"] = 282;
  for (const char* base : {"bool", "int", "uint", "float"})
  {
    for (const char* n : {"2", "3", "4"})
      expected[std::string(base) + n + "x1"] = expected.at(std::string(base) + n);
  }
  // Every dword word is the uint word of the same shape.
  for (const auto& [word, id] : std::map<std::string, int>(expected))
  {
    if (word.starts_with("uint"))
      expected["dword" + word.substr(4)] = id;
  }
  expected["texture"] = 387;
  expected["sampler"] = 390;
  expected["storage"] = 393;
  ASSERT_EQ(RESERVED_WORDS.size(), 91u);
  for (const std::string& word : RESERVED_WORDS)
    expected[word] = RESERVED;
  ASSERT_EQ(expected.size(), 232u);

  const auto& table = lexer::keyword_lookup();
  EXPECT_EQ(table.size(), 232u);
  for (const auto& [word, id] : expected)
  {
    const auto it = table.find(word);
    ASSERT_NE(it, table.end()) << word;
    EXPECT_EQ(static_cast<int>(it->second), id) << word;
  }

  // A sample from every range, through the lexer itself.
  const struct
  {
    const char* word;
    int id;
  } samples[] = {{"namespace", 288},     {"void", 318},         {"bool", 319},          {"float2x1", 367},
                 {"dword3x2", 356},      {"dword", 349},        {"TRUE", 281},          {"half", RESERVED},
                 {"centroid", RESERVED}, {"Float", IDENTIFIER}, {"float1", IDENTIFIER}, {"min16float2x2", IDENTIFIER},
                 {"storage3D", 394}};
  for (const auto& sample : samples)
    EXPECT_EQ(ids_of(sample.word), std::vector<int>{sample.id}) << sample.word;
  // The preprocessor's lexers read every word as a name.
  EXPECT_EQ(ids_of("float4 TRUE", PREPROCESSOR_OPTIONS), (std::vector<int>{IDENTIFIER, 32, IDENTIFIER}));
}

TEST(EffectLexerTables, DirectiveRows)
{
  const std::map<std::string, int> expected = {{"define", 395}, {"undef", 396},   {"if", 397},     {"ifdef", 398},
                                               {"ifndef", 399}, {"else", 400},    {"elif", 401},   {"endif", 402},
                                               {"error", 403},  {"warning", 404}, {"pragma", 405}, {"include", 406}};
  const auto& table = lexer::pp_directive_lookup();
  EXPECT_EQ(table.size(), expected.size());
  for (const auto& [name, id] : expected)
  {
    EXPECT_EQ(static_cast<int>(table.at(name)), id) << name;
    EXPECT_EQ(ids_of("#" + name + "\n", PREPROCESSOR_OPTIONS), (std::vector<int>{id, 10})) << name;
  }
  EXPECT_EQ(ids_of("#foo\n", PREPROCESSOR_OPTIONS), (std::vector<int>{407, 10}));
  EXPECT_EQ(lex_all("#foo\n", PREPROCESSOR_OPTIONS)[0].literal_as_string, "foo");
  // A "#" alone is a directive with an empty name.
  EXPECT_EQ(ids_of("#\n", PREPROCESSOR_OPTIONS), (std::vector<int>{407, 10}));
}

TEST(EffectLexer, OperatorsAndPunctuation)
{
  const struct
  {
    const char* text;
    std::vector<int> ids;
  } cases[] = {
      {"a/=b", {IDENTIFIER, 267, IDENTIFIER}},
      {"x ... y", {IDENTIFIER, 266, IDENTIFIER}},
      {"..", {46, 46}},
      {"<<= << <= < >>= >> >= >", {269, 270, 271, 60, 273, 274, 275, 62}},
      {"&& &= & || |= | ++ += + -- -= -> -", {258, 259, 38, 278, 277, 124, 261, 262, 43, 263, 264, 265, 45}},
      {"!= ! %= % *= * == = ^= ^ :: :", {256, 33, 257, 37, 260, 42, 272, 61, 276, 94, 268, 58}},
      {"$(),;?@[]{}~\\", {36, 40, 41, 44, 59, 63, 64, 91, 93, 123, 125, 126, 92}},
      {"/ /", {47, 47}},
      {"`'\x7f\xc3", {-1, -1, -1, -1}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids_of(c.text), c.ids) << c.text;
}

TEST(EffectLexer, NumericLiterals)
{
  const struct
  {
    const char* text;
    int id;
    double value; // the int, uint, float or double value, as its kind reads it
    size_t length;
  } cases[] = {
      {"0x1Fu", UINT_LITERAL, 31, 5},    {"017", INT_LITERAL, 15, 3},          {"017.5", FLOAT_LITERAL, 17.5, 5},
      {".5", FLOAT_LITERAL, 0.5, 2},     {"1.5e-3", FLOAT_LITERAL, 0.0015, 6}, {"2.0L", DOUBLE_LITERAL, 2.0, 4},
      {"3u", UINT_LITERAL, 3, 2},        {"1f", FLOAT_LITERAL, 1.0, 2},        {"1L", DOUBLE_LITERAL, 1.0, 2},
      {"2e3", FLOAT_LITERAL, 2000, 3},   {"2E+2f", FLOAT_LITERAL, 200, 5},     {"0", INT_LITERAL, 0, 1},
      {"0XaB", INT_LITERAL, 171, 4},     {"4294967295", INT_LITERAL, -1, 10},  {"4294967296u", UINT_LITERAL, 0, 11},
      {"1.25h", FLOAT_LITERAL, 1.25, 4},
  };
  for (const auto& c : cases)
  {
    const std::vector<token> tokens = lex_all(c.text);
    ASSERT_GE(tokens.size(), 1u) << c.text;
    const token& tok = tokens[0];
    EXPECT_EQ(static_cast<int>(tok.id), c.id) << c.text;
    EXPECT_EQ(tok.length, c.length) << c.text;
    switch (c.id)
    {
    case INT_LITERAL:
      EXPECT_EQ(tok.literal_as_int, static_cast<int>(c.value)) << c.text;
      EXPECT_EQ(tok.literal_bits >> 32, 0u) << c.text;
      break;
    case UINT_LITERAL:
      EXPECT_EQ(tok.literal_as_uint, static_cast<unsigned>(c.value)) << c.text;
      break;
    case FLOAT_LITERAL:
      EXPECT_FLOAT_EQ(tok.literal_as_float, static_cast<float>(c.value)) << c.text;
      break;
    default:
      EXPECT_DOUBLE_EQ(tok.literal_as_double, c.value) << c.text;
      break;
    }
  }

  // Where a literal stops and the next token begins.
  const struct
  {
    const char* text;
    std::vector<int> ids;
  } splits[] = {
      {"089", {INT_LITERAL, INT_LITERAL}},     {"1e", {INT_LITERAL, IDENTIFIER}},
      {"3.0u", {FLOAT_LITERAL, IDENTIFIER}},   {"1e+", {INT_LITERAL, IDENTIFIER, 43}},
      {"0x1.5", {INT_LITERAL, FLOAT_LITERAL}},
  };
  for (const auto& s : splits)
    EXPECT_EQ(ids_of(s.text), s.ids) << s.text;
  const std::vector<token> octal = lex_all("089");
  EXPECT_EQ(octal[0].literal_as_int, 0);
  EXPECT_EQ(octal[1].literal_as_int, 89);
  EXPECT_EQ(lex_all("1e")[1].literal_as_string, "e");
}

TEST(EffectLexer, LongLiteralsKeepTheirMagnitude)
{
  // Nineteen digits are read; further integer digits count as powers of ten, further fraction digits are dropped.
  const token big = lex_all("12345678901234567890123.0")[0];
  EXPECT_EQ(big.id, tokenid::float_literal);
  EXPECT_EQ(big.length, 25u);
  EXPECT_FLOAT_EQ(big.literal_as_float, 1.2345678901234567e22f);
  const token fraction = lex_all("0.123456789012345678901234")[0];
  EXPECT_FLOAT_EQ(fraction.literal_as_float, 0.12345678901234567f);
  // Exponents past the power table saturate rather than wrap.
  EXPECT_EQ(lex_all("1e99999999999L")[0].literal_as_double, std::numeric_limits<double>::infinity());
  EXPECT_EQ(lex_all("1e-99999999999L")[0].literal_as_double, 0.0);
}

TEST(EffectLexer, StringLiterals)
{
  lexer_options escaped = PARSER_OPTIONS;
  lexer_options raw = PREPROCESSOR_OPTIONS;
  const struct
  {
    const char* text;
    const lexer_options& options;
    const char* value;
    size_t length;
  } cases[] = {
      {"\"\\x4a\\x4A\"", escaped, "JJ", 10},
      {"\"\\a\\b\\f\\n\\r\\t\\v\"", escaped, "\a\b\f\n\r\t\v", 16},
      {"\"\\101\\0618\\x\\q\\\"\\\\\"", escaped, "A18xq\"\\", 19},
      {"\"\\x141\"", escaped, "A", 7},
      {"\"a\\\"b\"", raw, "a\\", 4},
      {"\"abc\nx", raw, "abc", 4},
      {"\"abc\r\nx", raw, "abc", 4},
      {"\"a\r\rb\"", raw, "ab", 6},
      {"\"a\\\nb\"", raw, "ab", 6},
      {"\"a\\", escaped, "a", 3},
  };
  for (const auto& c : cases)
  {
    const token tok = lex_all(c.text, c.options)[0];
    EXPECT_EQ(tok.id, tokenid::string_literal) << c.text;
    EXPECT_EQ(tok.literal_as_string, c.value) << c.text;
    EXPECT_EQ(tok.length, c.length) << c.text;
  }
  // An unterminated literal leaves its line feed to the next token; a continued one moves to the next line.
  EXPECT_EQ(ids_of("\"abc\nx", raw), (std::vector<int>{STRING_LITERAL, 10, IDENTIFIER}));
  const std::vector<token> continued = lex_all("\"a\\\nbc\" d");
  ASSERT_EQ(continued.size(), 2u);
  EXPECT_EQ(continued[1].location.line, 2u);
  EXPECT_EQ(continued[1].location.column, 5u);
}

TEST(EffectLexer, CommentsAndPositions)
{
  const std::vector<token> tokens = lex_all("/* one\n  two */ x");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].literal_as_string, "x");
  EXPECT_EQ(tokens[0].location.line, 2u);
  EXPECT_EQ(tokens[0].location.column, 10u);
  EXPECT_EQ(tokens[0].offset, 16u);

  const lexer_options keep_comments = {false, false, false, false, false, false};
  const std::vector<token> kept = lex_all("a // b\n/*/ c */d/*", keep_comments);
  std::vector<int> ids;
  for (const token& t : kept)
    ids.push_back(static_cast<int>(t.id));
  EXPECT_EQ(ids, (std::vector<int>{IDENTIFIER, 32, 408, 10, 409, IDENTIFIER, 409}));
  EXPECT_EQ(kept[2].length, 4u);
  EXPECT_EQ(kept[4].length, 8u); // "/*/" does not close itself
  EXPECT_EQ(kept[6].length, 2u); // an unclosed comment runs to the end

  const std::vector<token> lines = lex_all("a\n  b\n\tc");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].location.line, 2u);
  EXPECT_EQ(lines[1].location.column, 3u);
  EXPECT_EQ(lines[2].location.line, 3u);
  EXPECT_EQ(lines[2].location.column, 2u);
}

TEST(EffectLexer, WhitespaceWithThePreprocessorOptions)
{
  const struct
  {
    const char* text;
    std::vector<int> ids;
  } cases[] = {
      {"a b", {IDENTIFIER, 32, IDENTIFIER}},
      {"  a\t \n", {IDENTIFIER, 10}},
      {"a \r\nb", {IDENTIFIER, 10, IDENTIFIER}},
      {"a\\\nb", {IDENTIFIER, 32, IDENTIFIER}},
      {"\\\nb", {32, IDENTIFIER}},
      {"a /* x */ b", {IDENTIFIER, 32, 32, IDENTIFIER}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids_of(c.text, PREPROCESSOR_OPTIONS), c.ids) << c.text;

  const std::vector<token> tokens = lex_all("a  \t b", PREPROCESSOR_OPTIONS);
  EXPECT_EQ(tokens[1].length, 4u);
  EXPECT_EQ(tokens[2].location.column, 6u);
  // A continued line counts as the next line.
  EXPECT_EQ(lex_all("a\\\nb", PREPROCESSOR_OPTIONS)[2].location.line, 2u);
}

TEST(EffectLexer, DirectivesWithTheParserOptions)
{
  // A define at a line start, indented or not, is skipped whole; a '#' mid-line is a token.
  EXPECT_EQ(ids_of("#define A 1\nA"), (std::vector<int>{IDENTIFIER}));
  EXPECT_EQ(ids_of("  \t#define A 1\nA"), (std::vector<int>{IDENTIFIER}));
  EXPECT_EQ(ids_of("x # y"), (std::vector<int>{IDENTIFIER, 35, IDENTIFIER}));
  EXPECT_EQ(ids_of("x\n#include \"y\"\nz").size(), 2u);

  // With the preprocessor's options the directive is a token of its own, at the '#'.
  const std::vector<token> directive = lex_all("  #  define A", PREPROCESSOR_OPTIONS);
  ASSERT_EQ(directive.size(), 3u);
  EXPECT_EQ(directive[0].id, tokenid::pp_define);
  EXPECT_EQ(directive[0].location.column, 3u);
  EXPECT_EQ(directive[0].length, 6u);
  EXPECT_EQ(directive[0].literal_as_string, "define");
  EXPECT_EQ(directive[1].id, tokenid::space);
}

TEST(EffectLexer, LineDirectivesMoveTheLocation)
{
  for (const lexer_options& options : {PARSER_OPTIONS, PREPROCESSOR_OPTIONS})
  {
    lexer lex = make_lexer("a\n#line 10 \"a.fx\"\nb\n#line 0\nc\n", options, {"main.fx", 1, 1});
    std::vector<token> names;
    for (token tok = lex.lex(); tok.id != tokenid::end_of_file; tok = lex.lex())
    {
      if (tok.id == tokenid::identifier)
        names.push_back(tok);
    }
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].location.source, "main.fx");
    EXPECT_EQ(names[1].location.source, "a.fx");
    EXPECT_EQ(names[1].location.line, 10u);
    EXPECT_EQ(names[1].location.column, 1u);
    EXPECT_EQ(names[2].location.source, "a.fx");
    EXPECT_EQ(names[2].location.line, 1u);
  }

  // Lexers that leave line directives alone see an unknown directive.
  const lexer_options ignoring = {true, false, false, true, true, false};
  const std::vector<token> tokens = lex_all("#line 10\nb", ignoring);
  EXPECT_EQ(tokens[0].id, tokenid::pp_unknown);
  EXPECT_EQ(tokens[0].literal_as_string, "line");
  EXPECT_EQ(tokens.back().location.line, 2u);
}

TEST(EffectLexer, ReadingControls)
{
  lexer lex = make_lexer("abc def\nghi", PREPROCESSOR_OPTIONS);
  const token first = lex.lex();
  EXPECT_EQ(first.literal_as_string, "abc");
  lex.skip_space();
  EXPECT_EQ(lex.current_location().column, 5u);
  lex.skip_to_next_line();
  EXPECT_EQ(lex.lex().id, tokenid::end_of_line);
  lex.reset_to_offset(first.offset);
  EXPECT_EQ(lex.lex().literal_as_string, "abc");
  lex.skip(1000);
  EXPECT_EQ(lex.lex().id, tokenid::end_of_file);
  EXPECT_EQ(lex.lex().id, tokenid::end_of_file);

  // An embedded NUL ends the input.
  EXPECT_EQ(ids_of(std::string("a\0b", 3)), (std::vector<int>{IDENTIFIER}));
}
