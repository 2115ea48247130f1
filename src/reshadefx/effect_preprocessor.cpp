/*
 * Turns effect source into one text with macros expanded, conditionals resolved and includes
 * inserted, using "#line" markers to keep positions. Input is a stack of levels, one for each file
 * or macro expansion being read; push adds a level, and consume moves one token from it into
 * m_token while looking one token ahead. parse drives the loop and hands directives to the parse_
 * methods, which leave the line feed unread, except for parse_include. Macro results go back onto
 * the stack and are read like source text. Macros, errors and output carry over from one append
 * call to the next.
 */
#include "reshadefx/effect_preprocessor.h"

#include <algorithm>
#include <array>
#include <climits>
#include <fstream>
#include <system_error>

namespace reshadefx
{

namespace
{

// Kinds of parameter uses in a replacement list.
constexpr u8 USE_EXPANDED = 253;
// These values are stored as the second byte of a three-byte code in a replacement list: a zero
// byte, the kind, then the parameter index.
constexpr u8 USE_STRINGIZED = 254;
constexpr u8 USE_AS_WRITTEN = 255;

// Keeps indices within one byte: at most 254 named parameters use 0 to 253, leaving 254 for the
// variadic part.
constexpr size_t MAX_MACRO_PARAMETERS = 255;
// Limits the expansions made during one step of parse(), not their nesting depth; a long directive
// line counts as one step.
constexpr u16 MAX_RECURSION = 256;
// Shared by the operator stack, the output and the value stack of evaluate_expression.
constexpr size_t EXPRESSION_STACK_SIZE = 128;

// Has to list the same names that evaluate_identifier_as_macro handles itself, because they are
// not in m_macros and "defined" would otherwise deny them.
bool is_builtin_macro(const std::string& name)
{
  return name == "__LINE__" || name == "__FILE__" || name == "__FILE_NAME__" || name == "__FILE_STEM__";
}

std::string format_location(const location& where)
{
  return where.source + "(" + std::to_string(where.line) + ", " + std::to_string(where.column) + ")";
}

} // namespace

bool read_file(const std::string& path, std::string& data,
               const std::function<bool(const std::string&, std::string&)>& read_callback)
{
  if (!read_callback || !read_callback(path, data))
    return false;

  // The trailing line feed ends the last line even when the file does not.
  data += '\n';
  if (data.size() >= 3 && static_cast<u8>(data[0]) == 0xEF && static_cast<u8>(data[1]) == 0xBB &&
      static_cast<u8>(data[2]) == 0xBF)
  {
    data.erase(0, 3);
  }
  return true;
}

bool preprocessor::stdfs_file_exists_callback(const std::string& path)
{
  // With an error code, status reports a failed query through its result instead of throwing, so
  // such a path counts as missing.
  std::error_code ec;
  const std::filesystem::file_type type = std::filesystem::status(path, ec).type();
  return type != std::filesystem::file_type::none && type != std::filesystem::file_type::not_found &&
         type != std::filesystem::file_type::unknown;
}

bool preprocessor::stdfs_read_file_callback(const std::string& path, std::string& data)
{
  // Binary mode keeps the bytes unchanged, so that the number read matches file_size; translated
  // line ends would make the read fall short and fail.
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open())
    return false;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec)
    return false;
  data.resize(static_cast<size_t>(size));
  return static_cast<bool>(file.read(data.data(), static_cast<std::streamsize>(data.size())));
}

// Gives the one regular file in the same folder whose name differs just in letter case, or nothing
// when there is none or more than one.
std::optional<std::string> preprocessor::stdfs_case_variant_callback(const std::string& path)
{
  const std::filesystem::path wanted(path);
  const std::string name = wanted.filename().string();
  // Folds ASCII letters alone; other characters have to match byte for byte.
  const auto lower = [](std::string text)
  {
    for (char& ch : text)
      ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    return text;
  };
  std::optional<std::string> found;
  std::error_code ec;
  // The dot serves for listing the current folder. The result is built from the original parent,
  // so a bare name stays bare.
  const std::filesystem::path folder = wanted.has_parent_path() ? wanted.parent_path() : std::filesystem::path(".");
  // A folder that cannot be opened gives an empty iteration through the error code, and so no
  // match.
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder, ec))
  {
    const std::string other = entry.path().filename().string();
    if (other == name || lower(other) != lower(name) || !entry.is_regular_file(ec))
      continue;
    // Directory order is unspecified, so taking the first of two candidates could differ between
    // machines.
    if (found.has_value())
      return std::nullopt;
    found = (wanted.parent_path() / other).string();
  }
  return found;
}

preprocessor::preprocessor()
    : m_file_exists(&preprocessor::stdfs_file_exists_callback), m_read_file(&preprocessor::stdfs_read_file_callback),
      m_case_variant(&preprocessor::stdfs_case_variant_callback)
{
}

preprocessor::~preprocessor() = default;

// Replaces all three functions together. An empty one is allowed: reading then fails, and lookups
// treat the file as missing or without a variant.
void preprocessor::set_include_callbacks(file_exists_callback file_exists, read_file_callback read_file,
                                         case_variant_callback case_variant)
{
  m_file_exists = std::move(file_exists);
  m_read_file = std::move(read_file);
  m_case_variant = std::move(case_variant);
}

void preprocessor::add_include_path(const std::string& path)
{
  m_include_paths.push_back(path);
}

// An existing definition stays in place and false is returned, even if both are identical;
// parse_def reports that as a redefinition.
bool preprocessor::add_macro_definition(const std::string& name, const macro& definition)
{
  return m_macros.emplace(name, definition).second;
}

bool preprocessor::append_file(const std::string& path)
{
  std::string data;
  if (!read_file(path, data, m_read_file))
    return false;
  return append_string(std::move(data), path);
}

bool preprocessor::append_string(std::string source, const std::string& path)
{
  // Reset for each source, so the return value tells about this one alone, while m_errors keeps
  // the earlier messages.
  m_success = true;
  // A main file handed over as text may still carry the byte-order mark that read_file drops from includes.
  if (source.size() >= 3 && static_cast<u8>(source[0]) == 0xEF && static_cast<u8>(source[1]) == 0xBB &&
      static_cast<u8>(source[2]) == 0xBF)
  {
    source.erase(0, 3);
  }
  // The name must not be empty, because consume takes a level without a name for a macro expansion
  // and writes no marker for it.
  const std::string name = path.empty() ? std::string("unknown") : path;
  push(std::move(source), name, location{name, 1, 1});
  parse();
  return m_success;
}

std::vector<std::filesystem::path> preprocessor::included_files() const
{
  std::vector<std::filesystem::path> files;
  files.reserve(m_file_cache.size());
  for (const auto& [path, data] : m_file_cache)
    files.emplace_back(path);
  return files;
}

// Reports names that parse_ifdef recorded and that now have an object-like definition. "#ifndef
// QUALITY" followed by "#define QUALITY 2" yields QUALITY with "2"; a name that was tested but is
// not defined now is left out.
std::vector<std::pair<std::string, std::string>> preprocessor::used_macro_definitions() const
{
  std::vector<std::pair<std::string, std::string>> result;
  for (const std::string& name : m_used_macros)
  {
    const auto it = m_macros.find(name);
    if (it != m_macros.end() && !it->second.is_function_like)
      result.emplace_back(name, it->second.replacement_list);
  }
  return result;
}

void preprocessor::error(const location& where, const std::string& message)
{
  m_errors += format_location(where) + ": preprocessor error: " + message + '\n';
  // Errors do not stop the run; this flag is what makes append_string return false. Warnings go
  // into the same text but leave it alone.
  m_success = false;
}

void preprocessor::warning(const location& where, const std::string& message)
{
  m_errors += format_location(where) + ": preprocessor warning: " + message + '\n';
}

// Starts reading a new text on top of the stack. An empty name marks a macro expansion. The call
// overwrites m_token with the dummy, so callers copy what they need from the current token first.
void preprocessor::push(std::string input, const std::string& name, const location& start)
{
  input_level level;
  level.name = name;
  level.lexer = std::make_unique<lexer>(std::move(input), true, false, false, false, true, false, start);
  // A dummy that the first consume() replaces with the level's first token.
  level.next_token.id = tokenid::unknown;
  // Taken from the topmost level even if its text is used up, as it is kept until the next
  // consume. This stops mutual recursion: with A defined as B and B as A, the level of B still
  // knows that A is hidden.
  if (!m_input_stack.empty())
    level.hidden_macros = m_input_stack.back().hidden_macros;
  m_input_stack.push_back(std::move(level));
  m_next_input_index = m_input_stack.size() - 1;
  consume();
}

void preprocessor::discard_levels_from(size_t index)
{
  // Only levels whose text is used up may go; the reader stands below them.
  if (index <= m_next_input_index || index >= m_input_stack.size())
    return;
  m_input_stack.erase(m_input_stack.begin() + static_cast<std::ptrdiff_t>(index), m_input_stack.end());
}

bool preprocessor::input_ended() const
{
  // The bottom level is not left at its end, so its end_of_file token marks the end of the whole
  // input.
  return m_input_stack.empty() || (m_next_input_index == 0 && m_input_stack[0].next_token.id == tokenid::end_of_file);
}

const token& preprocessor::look_ahead() const
{
  // Needs a non-empty stack; peek and expect check that before they ask.
  return m_input_stack[m_next_input_index].next_token;
}

// Makes the looked-ahead token current and lexes the next one. m_current_input_index is the level
// the current token came from, m_next_input_index that of the following one; they differ at the
// last token of a level.
void preprocessor::consume()
{
  // Must come before the current token is replaced: by now the previous one has been handled, so
  // an #endif at the end of a file has already removed its conditional.
  close_ended_conditionals();
  m_current_input_index = m_next_input_index;
  if (input_ended())
  {
    m_token = token();
    m_token.id = tokenid::end_of_file;
    m_current_token_raw_data.clear();
    return;
  }

  // Levels above the current one have ended.
  m_input_stack.erase(m_input_stack.begin() + static_cast<std::ptrdiff_t>(m_next_input_index) + 1, m_input_stack.end());
  input_level& input = m_input_stack[m_next_input_index];

  if (!input.name.empty() && input.name != m_output_location.source)
  {
    const u32 line = input.next_token.location.line;
    m_output += "#line " + std::to_string(line) + " \"" + input.name + "\"\n";
    m_output_location.source = input.name;
    m_output_location.line = line - 1;
  }

  m_token = std::move(input.next_token);
  const std::string_view text = input.lexer->input_string();
  const size_t offset = std::min(m_token.offset, text.size());
  // Copied out of the lexer's text, because the level may be gone by the time the spelling is
  // used.
  m_current_token_raw_data.assign(text.substr(offset, m_token.length));
  input.next_token = input.lexer->lex();

  // A lone quote is one character long and would pass the test of the last character, hence the
  // length check.
  if (m_token.id == tokenid::string_literal &&
      (m_current_token_raw_data.size() < 2 || m_current_token_raw_data.back() != '"'))
  {
    error(m_token.location, "unterminated string literal");
  }

  // Leave every level whose text is used up; the bottom one stays as the mark of the end of the input. Their open
  // conditionals are closed once the current token has been handled, since it may be the #endif that closes them.
  while (m_input_stack[m_next_input_index].next_token.id == tokenid::end_of_file)
  {
    // Ends as the lowest level that is used up: if a macro at level 2 and its file at level 1 end
    // together, it is 1 and reading goes on at level 0.
    m_ended_level = m_next_input_index;
    if (m_next_input_index == 0)
      break;
    m_next_input_index--;
  }
}

void preprocessor::close_ended_conditionals()
{
  if (m_ended_level == NO_LEVEL)
    return;
  // A conditional has to be closed within the text that opened it, so entries from the ended
  // levels or above are reported and dropped.
  while (!m_if_stack.empty() && m_if_stack.back().input_index >= m_ended_level)
  {
    error(m_if_stack.back().pp_token.location, "unterminated #if");
    m_if_stack.pop_back();
  }
  m_ended_level = NO_LEVEL;
}

bool preprocessor::peek(tokenid id) const
{
  if (m_input_stack.empty())
    return id == tokenid::end_of_file;
  return look_ahead().id == id;
}

// Consumes the token if it is next. With skip_blanks, blanks are consumed even when the token
// behind them does not match; callers looking for a space itself pass false, since the loop would
// swallow it.
bool preprocessor::accept(tokenid id, bool skip_blanks)
{
  if (skip_blanks)
  {
    while (peek(tokenid::space))
      consume();
  }
  if (!peek(id))
    return false;
  consume();
  return true;
}

// Like accept, but reports a mismatch and leaves the unexpected token unread, so that the caller
// can choose how far to skip.
bool preprocessor::expect(tokenid id)
{
  while (!input_ended() && peek(tokenid::space))
    consume();
  // The end of the input counts as the end of a line, so a directive may stand on a last line
  // without a line feed.
  if (input_ended())
    return id == tokenid::end_of_line || id == tokenid::end_of_file;
  if (accept(id, false))
    return true;

  const token& next = look_ahead();
  // Reported without quoting the token, whose text would put a line break into the message.
  if (next.id == tokenid::end_of_line)
  {
    error(next.location, "syntax error: unexpected new line");
  }
  else
  {
    const std::string_view text = m_input_stack[m_next_input_index].lexer->input_string();
    const std::string_view raw = text.substr(std::min(next.offset, text.size()), next.length);
    error(location{m_output_location.source, next.location.line, next.location.column},
          "syntax error: unexpected token '" + std::string(raw) + "'");
  }
  return false;
}

// Takes the wanted token along, whereas skip_to_end_of_line leaves the line feed for the check at
// the end of a directive.
void preprocessor::consume_until(tokenid id)
{
  while (!accept(id) && !input_ended())
    consume();
}

void preprocessor::skip_to_end_of_line()
{
  while (!peek(tokenid::end_of_line) && !input_ended())
    consume();
}

bool preprocessor::parent_skipping() const
{
  // The innermost conditional is enough, because its flag already includes those around it.
  return !m_if_stack.empty() && m_if_stack.back().skipping;
}

void preprocessor::parse()
{
  std::string line;
  // Reports leftover tokens after a directive and drops them. A handler that has failed first
  // skips to the line feed, so this check succeeds and adds no second message.
  const auto end_of_directive = [this]()
  {
    if (!expect(tokenid::end_of_line))
      consume_until(tokenid::end_of_line);
  };

  while (!input_ended())
  {
    consume();
    // Expansions made while handling one token or one directive share this count.
    m_recursion_count = 0;

    // Conditional directives are handled even in dropped text, or a nested #endif would close the
    // wrong conditional.
    switch (m_token.id)
    {
    case tokenid::pp_if:
      parse_if();
      end_of_directive();
      continue;
    case tokenid::pp_ifdef:
      parse_ifdef(false);
      end_of_directive();
      continue;
    case tokenid::pp_ifndef:
      parse_ifdef(true);
      end_of_directive();
      continue;
    case tokenid::pp_else:
      parse_else();
      end_of_directive();
      continue;
    case tokenid::pp_elif:
      parse_elif();
      end_of_directive();
      continue;
    case tokenid::pp_endif:
      parse_endif();
      end_of_directive();
      continue;
    default:
      break;
    }

    // Dropped tokens include line feeds, so the output counter falls behind; the next written line
    // notices that and gets a marker.
    if (parent_skipping())
      continue;

    switch (m_token.id)
    {
    case tokenid::end_of_line:
      if (!line.empty())
      {
        // A marker whenever the written line is not the one after the previous written line.
        m_output_location.line++;
        if (m_output_location.line != m_token.location.line)
        {
          m_output += "#line " + std::to_string(m_token.location.line) + '\n';
          m_output_location.line = m_token.location.line;
        }
        m_output += line;
        m_output += '\n';
        line.clear();
      }
      break;
    case tokenid::identifier:
      // On success nothing is written here; the expansion lies on the input stack and comes
      // through this loop token by token.
      if (!evaluate_identifier_as_macro())
        line += m_current_token_raw_data;
      break;
    case tokenid::pp_define:
      parse_def();
      end_of_directive();
      break;
    case tokenid::pp_undef:
      parse_undef();
      end_of_directive();
      break;
    case tokenid::pp_pragma:
      parse_pragma();
      end_of_directive();
      break;
    case tokenid::pp_error:
    case tokenid::pp_warning:
      parse_error_or_warning(m_token.id == tokenid::pp_error);
      end_of_directive();
      break;
    case tokenid::pp_include:
      // Reads its own line feed, because the included text must start after it. A check here would
      // look at the first line of the new file.
      parse_include();
      break;
    case tokenid::pp_unknown:
      // A "#" alone on its line is accepted.
      if (!m_token.literal_as_string.empty())
        error(m_token.location, "unrecognized preprocessing directive '" + m_token.literal_as_string + "'");
      end_of_directive();
      break;
    default:
      line += m_current_token_raw_data;
      break;
    }
  }

  // A last line without a line feed gets its marker like every other line.
  if (!line.empty())
  {
    m_output_location.line++;
    if (m_output_location.line != m_token.location.line)
    {
      m_output += "#line " + std::to_string(m_token.location.line) + '\n';
      m_output_location.line = m_token.location.line;
    }
  }
  m_output += line;
  m_output += '\n';

  // Every level has ended now.
  m_ended_level = 0;
  // With level 0 as the limit no entry is left out, so conditionals still open are reported and
  // the next source starts with none.
  close_ended_conditionals();
  m_input_stack.clear();
  m_next_input_index = 0;
  m_current_input_index = 0;
}

void preprocessor::parse_def()
{
  if (!expect(tokenid::identifier))
  {
    skip_to_end_of_line();
    return;
  }
  // Copied because reading the parameters and the replacement list moves m_token on.
  const std::string name = m_token.literal_as_string;
  const location name_location = m_token.location;
  if (name == "defined")
  {
    warning(name_location, "macro name 'defined' is reserved");
    skip_to_end_of_line();
    return;
  }

  macro definition;
  // Only a parenthesis right after the name opens a parameter list.
  if (accept(tokenid::parenthesis_open, false))
  {
    definition.is_function_like = true;
    // "F()" gives a function-like macro without parameters. In "F(a, ...)" the loop takes a and
    // the comma, then stops at the ellipsis, which is accepted separately.
    while (accept(tokenid::identifier))
    {
      definition.parameters.push_back(m_token.literal_as_string);
      if (!accept(tokenid::comma))
        break;
    }
    if (accept(tokenid::ellipsis))
      definition.is_variadic = true;
    if (!expect(tokenid::parenthesis_close))
    {
      skip_to_end_of_line();
      return;
    }
  }

  create_macro_replacement_list(definition);

  if (!add_macro_definition(name, definition))
    error(name_location, "redefinition of '" + name + "'");
}

void preprocessor::parse_undef()
{
  if (!expect(tokenid::identifier))
  {
    skip_to_end_of_line();
    return;
  }
  if (m_token.literal_as_string == "defined")
  {
    warning(m_token.location, "macro name 'defined' is reserved");
    return;
  }
  // Erasing an unknown name does nothing. The built-in names are not in the table, so they stay
  // available.
  m_macros.erase(m_token.literal_as_string);
}

// Turns the rest of the #define line into a template. Ordinary tokens are kept as text and
// parameter uses become three-byte codes: for ADD(a, b) the list "a + b" is stored as 0, 253, 0,
// then " + ", then 0, 253, 1. expand_macro reads the same layout.
void preprocessor::create_macro_replacement_list(macro& definition)
{
  if (definition.parameters.size() >= MAX_MACRO_PARAMETERS)
  {
    error(m_token.location, "too many macro parameters");
    skip_to_end_of_line();
    return;
  }

  while (accept(tokenid::space, false))
  {
  }

  std::string& list = definition.replacement_list;
  bool last_is_space = false;
  // Equals the size of the list just when a parameter code was the last thing added, which lets
  // "##" find and change that code.
  size_t last_code_end = std::string::npos;
  bool paste_next = false;

  // __VA_ARGS__ gets the index after the named parameters: in F(a, ...) a is 0 and __VA_ARGS__ is
  // 1. Words that are no parameters give -1.
  const auto parameter_index = [&definition](const std::string& word) -> int
  {
    for (size_t i = 0; i < definition.parameters.size(); i++)
    {
      if (definition.parameters[i] == word)
        return static_cast<int>(i);
    }
    if (definition.is_variadic && word == "__VA_ARGS__")
      return static_cast<int>(definition.parameters.size());
    return -1;
  };
  const auto append_code = [&](u8 kind, int index)
  {
    list += '\0';
    list += static_cast<char>(kind);
    list += static_cast<char>(index);
    last_code_end = list.size();
    last_is_space = false;
  };

  while (!peek(tokenid::end_of_line) && !input_ended())
  {
    consume();
    // The mark applies to the one token after "##", so it is cleared as soon as it has been read.
    const bool paste = paste_next;
    paste_next = false;

    switch (m_token.id)
    {
    case tokenid::space:
      list += ' ';
      last_is_space = true;
      continue;

    case tokenid::identifier:
      if (const int index = parameter_index(m_token.literal_as_string); index >= 0)
      {
        append_code(paste ? USE_AS_WRITTEN : USE_EXPANDED, index);
        continue;
      }
      break;

    case tokenid::hash:
      // "##" arrives as two hash tokens directly after one another.
      if (peek(tokenid::hash))
      {
        consume();
        if (list.empty())
        {
          error(m_token.location, "## cannot appear at start of macro expansion");
          skip_to_end_of_line();
          return;
        }
        while (accept(tokenid::space, false))
        {
        }
        if (peek(tokenid::end_of_line) || input_ended())
        {
          error(m_token.location, "## cannot appear at end of macro expansion");
          return;
        }
        // Nothing is stored for "##" itself. Once the blanks on both sides are gone, the
        // neighbours touch in the text and are lexed as one token when the expansion is read: "x
        // ## 1" gives x1.
        if (last_is_space)
        {
          list.pop_back();
          last_is_space = false;
        }
        // Pasted parameters are substituted as written, on both sides.
        if (last_code_end == list.size())
          list[list.size() - 2] = static_cast<char>(USE_AS_WRITTEN);
        paste_next = true;
        continue;
      }
      // In an object-like macro a "#" is ordinary text and is copied below.
      if (definition.is_function_like)
      {
        int index = -1;
        if (accept(tokenid::identifier))
          index = parameter_index(m_token.literal_as_string);
        if (index < 0)
        {
          error(m_token.location, "# must be followed by parameter name");
          skip_to_end_of_line();
          return;
        }
        append_code(USE_STRINGIZED, index);
        continue;
      }
      break;

    case tokenid::minus:
      // Keeps "-X" with X defined as "-1" from becoming a decrement.
      if (list.empty())
        list += ' ';
      break;

    default:
      break;
    }

    list += m_current_token_raw_data;
    last_is_space = false;
  }

  if (last_is_space)
    list.pop_back();
}

// Returns true if the current identifier was replaced; its expansion, if there is one, is then the
// next input. On false the caller treats it as an ordinary word, whose spelling is in
// m_current_token_raw_data.
bool preprocessor::evaluate_identifier_as_macro()
{
  const std::string& name = m_token.literal_as_string;
  if (name == "__LINE__")
  {
    // Expansions are lexed starting at the location of the invocation, so __LINE__ inside a macro
    // gives the line where the macro is used.
    push(std::to_string(m_token.location.line), {}, m_token.location);
    return true;
  }
  if (name == "__FILE__")
  {
    // Escaped because the text is lexed again, and a path may contain backslashes.
    push(escape_string<'\\'>(m_token.location.source), {}, m_token.location);
    return true;
  }
  if (name == "__FILE_NAME__")
  {
    // For "Shaders/Blur.fx" this is the name with its extension, Blur.fx; __FILE_STEM__ below
    // leaves the extension out.
    push(escape_string<'\\'>(std::filesystem::path(m_token.location.source).filename().string()), {}, m_token.location);
    return true;
  }
  if (name == "__FILE_STEM__")
  {
    push(escape_string<'\\'>(std::filesystem::path(m_token.location.source).stem().string()), {}, m_token.location);
    return true;
  }

  const auto it = m_macros.find(name);
  if (it == m_macros.end())
    return false;
  // The level the name came from decides, not the top of the stack. With A defined as "A + 1", the
  // inner A is read from a level that hides A and is written as it stands.
  if (m_current_input_index < m_input_stack.size() &&
      m_input_stack[m_current_input_index].hidden_macros.count(name) != 0)
  {
    return false;
  }

  if (m_recursion_count >= MAX_RECURSION)
  {
    error(m_token.location, "macro recursion too high");
    return false;
  }
  m_recursion_count++;

  // Macros are neither added nor removed while one expands, so the reference stays valid.
  const macro& definition = it->second;
  // Here name refers into m_token, which reading the arguments overwrites.
  const std::string macro_name = name;
  const location name_location = m_token.location;
  std::vector<std::string> arguments;

  if (definition.is_function_like)
  {
    const token name_token = m_token;
    std::string blanks;
    // Blanks may stand before the parenthesis, but a line feed ends the search, so the arguments
    // have to open on the same line.
    while (peek(tokenid::space))
    {
      consume();
      blanks += m_current_token_raw_data;
    }
    if (!peek(tokenid::parenthesis_open))
    {
      // Not an invocation: the name stands as written, with the blanks read after it.
      m_token = name_token;
      m_current_token_raw_data = macro_name + blanks;
      return false;
    }
    consume();

    for (;;)
    {
      while (accept(tokenid::space, false))
      {
      }
      // Both "F()" and "F( )" end here without an argument.
      if (accept(tokenid::parenthesis_close, false))
        break;

      std::string argument;
      int depth = 0;
      bool list_ended = false;
      for (;;)
      {
        // Needed because consume keeps returning end_of_file and the loop would not finish.
        if (input_ended())
        {
          error(name_location, "unexpected end of file in macro expansion");
          return false;
        }
        consume();

        const tokenid id = m_token.id;
        // Commas within inner parentheses belong to the argument: "F(g(1, 2), 3)" has the two
        // arguments "g(1, 2)" and "3".
        if (id == tokenid::parenthesis_open)
        {
          depth++;
        }
        else if (id == tokenid::parenthesis_close)
        {
          if (depth == 0)
          {
            list_ended = true;
            break;
          }
          depth--;
        }
        else if (id == tokenid::comma && depth == 0 &&
                 !(definition.is_variadic && arguments.size() >= definition.parameters.size()))
        {
          // Once the named parameters of a variadic macro are filled, commas no longer separate.
          // F(a, ...) called as "F(1, 2, 3)" gets "1" and "2, 3".
          break;
        }
        else if (id == tokenid::space)
        {
          argument += ' ';
          continue;
        }
        argument += m_current_token_raw_data;
      }

      if (!argument.empty() && argument.back() == ' ')
        argument.pop_back();
      arguments.push_back(std::move(argument));
      if (list_ended)
        break;
    }
  }

  expand_macro(macro_name, definition, arguments, name_location);
  // Also true when expand_macro has merely warned about the argument count: the invocation has
  // been read, and nothing takes its place.
  return true;
}

// Builds the expansion text from the template and pushes it as a new level, where further macros
// in it are found as it is read. The arguments come unexpanded, since "#" and "##" need them as
// written.
void preprocessor::expand_macro(const std::string& name, const macro& definition,
                                const std::vector<std::string>& arguments, const location& name_location)
{
  // A macro defined as nothing disappears without a new level, and its argument count is not
  // checked.
  if (definition.replacement_list.empty())
    return;
  if (arguments.size() < definition.parameters.size())
  {
    warning(m_token.location, "not enough arguments for function-like macro invocation '" + name + "'");
    return;
  }
  if (!definition.is_variadic && arguments.size() > definition.parameters.size())
  {
    warning(m_token.location, "too many arguments for function-like macro invocation '" + name + "'");
    return;
  }

  // Levels pushed here for arguments sit at or above this index. Each argument is read in a level of its own on top
  // of the invocation's context, so one argument's finished expansion hides nothing in the next; the names the
  // arguments expanded are hidden in the result instead, so that a self-referencing macro stays expanded once.
  const size_t argument_base = m_input_stack.size();
  std::unordered_set<std::string> expanded_in_arguments;

  const std::string& list = definition.replacement_list;
  std::string text;
  for (size_t i = 0; i < list.size(); i++)
  {
    if (list[i] != '\0')
    {
      text += list[i];
      continue;
    }
    // A list entered from outside may end in the middle of a code.
    if (i + 2 >= list.size())
      break;
    // Read as unsigned, because the kinds and larger indices do not fit a signed char.
    const u8 kind = static_cast<u8>(list[i + 1]);
    const size_t index = static_cast<u8>(list[i + 2]);
    i += 2;

    if (index >= arguments.size())
    {
      // Only the variadic part can be missing: it reads as nothing, and a paste drops the comma before it.
      if (kind == USE_STRINGIZED)
        text += "\"\"";
      else if (kind == USE_AS_WRITTEN && !text.empty() && text.back() == ',')
        text.pop_back();
      continue;
    }

    const std::string& argument = arguments[index];
    if (kind == USE_AS_WRITTEN)
    {
      text += argument;
    }
    else if (kind == USE_STRINGIZED)
    {
      text += '"';
      // Quotes are escaped so that the result is one literal: the argument say "hi" becomes "say
      // \"hi\"".
      for (const char c : argument)
      {
        if (c == '"')
          text += '\\';
        text += c;
      }
      text += '"';
    }
    else
    {
      // The argument's own macros expand before it is substituted.
      discard_levels_from(argument_base);
      push(argument, {}, name_location);
      // Runs until the reader has dropped below the argument's level. Macros found on the way push
      // levels above it, which the same loop reads, so the argument ends fully expanded.
      while (m_next_input_index >= argument_base && !input_ended())
      {
        consume();
        if (m_token.id == tokenid::identifier && evaluate_identifier_as_macro())
        {
          const std::unordered_set<std::string>& hidden = m_input_stack.back().hidden_macros;
          expanded_in_arguments.insert(hidden.begin(), hidden.end());
          continue;
        }
        text += m_current_token_raw_data;
      }
    }
  }

  // The finished argument levels must go first, as push inherits the hidden names from the topmost
  // level and the result belongs to the context of the invocation.
  discard_levels_from(argument_base);
  push(std::move(text), {}, name_location);
  // push leaves its level on the stack even if the text is empty, so back() is the new one. Adding
  // names now is early enough, since push has just looked ahead and expanded nothing.
  std::unordered_set<std::string>& hidden = m_input_stack.back().hidden_macros;
  hidden.insert(expanded_in_arguments.begin(), expanded_in_arguments.end());
  hidden.insert(name);
}

// Evaluates the rest of an #if or #elif line. The first pass sorts the tokens into postfix order
// with an operator stack, expanding macros as they appear; the second computes the result on a
// value stack. Errors are reported and give false, so the branch is dropped.
bool preprocessor::evaluate_expression()
{
  // The order is used twice: the values index PRECEDENCE, and those from OP_PLUS on take a single
  // operand.
  enum : u8
  {
    OP_OR,
    OP_AND,
    OP_BIT_OR,
    OP_BIT_XOR,
    OP_BIT_AND,
    OP_NOT_EQUAL,
    OP_EQUAL,
    OP_LESS,
    OP_GREATER,
    OP_LESS_EQUAL,
    OP_GREATER_EQUAL,
    OP_SHIFT_LEFT,
    OP_SHIFT_RIGHT,
    OP_ADD,
    OP_SUBTRACT,
    OP_REMAINDER,
    OP_DIVIDE,
    OP_MULTIPLY,
    OP_PLUS,
    OP_NEGATE,
    OP_NOT,
    OP_COMPLEMENT,
    OP_PARENTHESIS,
  };
  // "!=" and "==" sit on levels of their own here, unlike in the parser.
  static constexpr u8 PRECEDENCE[] = {0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 8, 8, 9, 9, 10, 10, 10, 11, 11, 11, 11, 0};
  // Plus and minus are missing because their meaning depends on what stands before them.
  static constexpr std::pair<tokenid, u8> BINARY_OPERATORS[] = {
      {tokenid::pipe_pipe, OP_OR},
      {tokenid::ampersand_ampersand, OP_AND},
      {tokenid::pipe, OP_BIT_OR},
      {tokenid::caret, OP_BIT_XOR},
      {tokenid::ampersand, OP_BIT_AND},
      {tokenid::exclaim_equal, OP_NOT_EQUAL},
      {tokenid::equal_equal, OP_EQUAL},
      {tokenid::less, OP_LESS},
      {tokenid::greater, OP_GREATER},
      {tokenid::less_equal, OP_LESS_EQUAL},
      {tokenid::greater_equal, OP_GREATER_EQUAL},
      {tokenid::less_less, OP_SHIFT_LEFT},
      {tokenid::greater_greater, OP_SHIFT_RIGHT},
      {tokenid::percent, OP_REMAINDER},
      {tokenid::slash, OP_DIVIDE},
      {tokenid::star, OP_MULTIPLY},
  };

  struct rpn_entry
  {
    bool is_operator;
    u8 op;
    s32 value;
  };
  std::array<u8, EXPRESSION_STACK_SIZE> operators;
  size_t operator_count = 0;
  std::array<rpn_entry, EXPRESSION_STACK_SIZE> output;
  size_t output_count = 0;
  // Tells a sign from an operation: in "3 - -2" the first minus follows an operand and subtracts,
  // the second follows an operator and negates.
  bool after_operand = false;

  // Every failure is reported once; the rest of the line is left for the end-of-line check to pass.
  const auto fail = [this](const char* message)
  {
    if (message)
      error(m_token.location, message);
    skip_to_end_of_line();
    return false;
  };
  static constexpr const char* OUT_OF_STACK = "expression evaluator ran out of stack space";

  while (!peek(tokenid::end_of_line) && !input_ended())
  {
    consume();
    const tokenid id = m_token.id;
    if (id == tokenid::space)
      continue;

    s32 operand = 0;
    switch (id)
    {
    case tokenid::int_literal:
    case tokenid::uint_literal:
      operand = m_token.literal_as_int;
      break;

    case tokenid::identifier:
      // Handled before macro expansion, so that the name is looked up as written instead of being
      // replaced by its value.
      if (m_token.literal_as_string == "defined")
      {
        const bool parenthesis = accept(tokenid::parenthesis_open);
        if (!expect(tokenid::identifier))
          return fail(nullptr);
        operand = is_defined(m_token.literal_as_string) ? 1 : 0;
        if (parenthesis && !expect(tokenid::parenthesis_close))
          return fail(nullptr);
      }
      else if (m_token.literal_as_string == "exists")
      {
        const bool parenthesis = accept(tokenid::parenthesis_open);
        // The path may come from a macro: the expansion is pushed and read by the next round,
        // until something other than a name follows.
        while (accept(tokenid::identifier))
        {
          if (!evaluate_identifier_as_macro())
            return fail("syntax error: unexpected identifier after 'exists'");
        }
        if (!expect(tokenid::string_literal))
          return fail(nullptr);
        // resolve_include returns a path even when it finds no file, hence the separate check for
        // existence.
        const std::string path = resolve_include(m_token.literal_as_string);
        operand = (m_file_exists && m_file_exists(path)) ? 1 : 0;
        if (parenthesis && !expect(tokenid::parenthesis_close))
          return fail(nullptr);
      }
      else
      {
        // The tokens of the expansion are read by the following rounds, so nothing is added to the
        // output for the name itself.
        if (evaluate_identifier_as_macro())
          continue;
        // A name that is no macro counts 0.
        operand = 0;
      }
      break;

    case tokenid::parenthesis_open:
      if (operator_count == EXPRESSION_STACK_SIZE)
        return fail(OUT_OF_STACK);
      operators[operator_count++] = OP_PARENTHESIS;
      after_operand = false;
      continue;

    case tokenid::parenthesis_close:
      // Moves the operators of the group to the output, down to the opening mark, which is then
      // removed without being output.
      while (operator_count > 0 && operators[operator_count - 1] != OP_PARENTHESIS)
      {
        if (output_count == EXPRESSION_STACK_SIZE)
          return fail(OUT_OF_STACK);
        output[output_count++] = {true, operators[--operator_count], 0};
      }
      if (operator_count == 0)
        return fail("unmatched ')'");
      operator_count--;
      // A closed group counts as an operand, so the minus in "(1) - 2" subtracts.
      after_operand = true;
      continue;

    default:
    {
      u8 op = 0xFF;
      bool unary = false;
      if (id == tokenid::plus || id == tokenid::minus)
      {
        unary = !after_operand;
        op = unary ? (id == tokenid::plus ? OP_PLUS : OP_NEGATE) : (id == tokenid::plus ? OP_ADD : OP_SUBTRACT);
      }
      else if (id == tokenid::exclaim || id == tokenid::tilde)
      {
        unary = true;
        op = (id == tokenid::exclaim) ? OP_NOT : OP_COMPLEMENT;
      }
      else
      {
        for (const auto& [token_id, code] : BINARY_OPERATORS)
        {
          if (token_id == id)
            op = code;
        }
      }
      if (op == 0xFF)
        return fail("invalid expression");

      // Binary operators are left-associative: equal levels on the stack go first. Prefix operators wait.
      if (!unary)
      {
        // In "8 - 4 - 2" the second minus first outputs the one before it, giving (8 - 4) - 2 = 2.
        // In "1 + 2 * 3" the plus has the lower level and stays on the stack.
        while (operator_count > 0 && operators[operator_count - 1] != OP_PARENTHESIS &&
               PRECEDENCE[operators[operator_count - 1]] >= PRECEDENCE[op])
        {
          if (output_count == EXPRESSION_STACK_SIZE)
            return fail(OUT_OF_STACK);
          output[output_count++] = {true, operators[--operator_count], 0};
        }
      }
      if (operator_count == EXPRESSION_STACK_SIZE)
        return fail(OUT_OF_STACK);
      operators[operator_count++] = op;
      after_operand = false;
      continue;
    }
    }

    if (output_count == EXPRESSION_STACK_SIZE)
      return fail(OUT_OF_STACK);
    output[output_count++] = {false, 0, operand};
    after_operand = true;
  }

  while (operator_count > 0)
  {
    // A mark left over at the end belongs to a parenthesis that was not closed.
    if (operators[operator_count - 1] == OP_PARENTHESIS)
      return fail("unmatched ')'");
    if (output_count == EXPRESSION_STACK_SIZE)
      return fail(OUT_OF_STACK);
    output[output_count++] = {true, operators[--operator_count], 0};
  }

  // Needs no overflow check: at most one value is added for each output entry, and there are no
  // more of those than slots.
  std::array<s32, EXPRESSION_STACK_SIZE> values;
  size_t value_count = 0;
  for (size_t i = 0; i < output_count; i++)
  {
    const rpn_entry& entry = output[i];
    if (!entry.is_operator)
    {
      values[value_count++] = entry.value;
      continue;
    }

    if (entry.op >= OP_PLUS)
    {
      if (value_count < 1)
        return fail("invalid expression");
      s32& value = values[value_count - 1];
      const u32 bits = static_cast<u32>(value);
      switch (entry.op)
      {
      case OP_NEGATE:
        // Computed unsigned, so that negating INT_MIN wraps to itself instead of overflowing.
        value = static_cast<s32>(0u - bits);
        break;
      case OP_NOT:
        value = (value == 0) ? 1 : 0;
        break;
      case OP_COMPLEMENT:
        value = static_cast<s32>(~bits);
        break;
      default:
        break;
      }
      continue;
    }

    if (value_count < 2)
      return fail("invalid expression");
    // The right operand lies on top. The left one is changed in place and becomes the result: for
    // "7 - 2" the slot of 7 ends as 5.
    const s32 right = values[--value_count];
    s32& left = values[value_count - 1];
    const u32 lbits = static_cast<u32>(left);
    const u32 rbits = static_cast<u32>(right);
    // Wrapping arithmetic; a quotient or remainder without a defined value (by zero, INT_MIN by -1) is 0.
    const bool no_quotient = (right == 0) || (left == INT_MIN && right == -1);
    switch (entry.op)
    {
    case OP_OR:
      // Both sides have been computed by now; there is no short circuit.
      left = (left != 0 || right != 0) ? 1 : 0;
      break;
    case OP_AND:
      left = (left != 0 && right != 0) ? 1 : 0;
      break;
    case OP_BIT_OR:
      left = static_cast<s32>(lbits | rbits);
      break;
    case OP_BIT_XOR:
      left = static_cast<s32>(lbits ^ rbits);
      break;
    case OP_BIT_AND:
      left = static_cast<s32>(lbits & rbits);
      break;
    case OP_NOT_EQUAL:
      left = (left != right) ? 1 : 0;
      break;
    case OP_EQUAL:
      left = (left == right) ? 1 : 0;
      break;
    case OP_LESS:
      left = (left < right) ? 1 : 0;
      break;
    case OP_GREATER:
      left = (left > right) ? 1 : 0;
      break;
    case OP_LESS_EQUAL:
      left = (left <= right) ? 1 : 0;
      break;
    case OP_GREATER_EQUAL:
      left = (left >= right) ? 1 : 0;
      break;
    case OP_SHIFT_LEFT:
      // The count is reduced to 0 to 31, as larger shifts are undefined: 33 shifts by 1.
      left = static_cast<s32>(lbits << (rbits & 31));
      break;
    case OP_SHIFT_RIGHT:
      // Works on the signed value, so -8 >> 1 gives -4.
      left = left >> (rbits & 31);
      break;
    case OP_ADD:
      left = static_cast<s32>(lbits + rbits);
      break;
    case OP_SUBTRACT:
      left = static_cast<s32>(lbits - rbits);
      break;
    case OP_REMAINDER:
      left = no_quotient ? 0 : left % right;
      break;
    case OP_DIVIDE:
      left = no_quotient ? 0 : left / right;
      break;
    case OP_MULTIPLY:
      left = static_cast<s32>(lbits * rbits);
      break;
    default:
      break;
    }
  }

  // An empty condition leaves no value, and "1 2" leaves two.
  if (value_count != 1)
    return fail("invalid expression");
  return values[0] != 0;
}

bool preprocessor::is_defined(const std::string& name) const
{
  return m_macros.find(name) != m_macros.end() || is_builtin_macro(name);
}

void preprocessor::parse_if()
{
  if_level level;
  level.pp_token = m_token;
  // Noted before the condition is read, because reading it moves m_current_input_index.
  level.input_index = m_current_input_index;
  // Evaluated in dropped branches too, so that its errors are reported.
  const bool result = evaluate_expression();
  // value records that a branch of this chain has been chosen, skipping that the present one is
  // dropped. A failed condition counts as false, so a later #else applies.
  level.value = result;
  level.skipping = parent_skipping() || !result;
  m_if_stack.push_back(std::move(level));
}

void preprocessor::parse_ifdef(bool negate)
{
  if_level level;
  level.pp_token = m_token;
  level.input_index = m_current_input_index;
  if (!expect(tokenid::identifier))
    return;

  const std::string& name = m_token.literal_as_string;
  // The comparison flips the test for #ifndef.
  const bool test = is_defined(name) != negate;
  // Asked before the new level is pushed, after which parent_skipping would look at that one.
  const bool skipping_parent = parent_skipping();
  level.value = test;
  level.skipping = skipping_parent || !test;
  m_if_stack.push_back(std::move(level));

  if (!skipping_parent)
  {
    const auto it = m_macros.find(name);
    // Records names that are undefined or predefined at this point, so names the source defined
    // before testing them do not count. used_macro_definitions reads this set.
    if (it == m_macros.end() || it->second.is_predefined)
      m_used_macros.insert(name);
  }
}

void preprocessor::parse_elif()
{
  if (m_if_stack.empty())
  {
    error(m_token.location, "missing #if for #elif");
    skip_to_end_of_line();
    return;
  }
  // pp_token holds the latest directive of the chain, which is how a branch after #else is
  // noticed.
  if (m_if_stack.back().pp_token.id == tokenid::pp_else)
  {
    error(m_token.location, "#elif is not allowed after #else");
    skip_to_end_of_line();
    return;
  }

  const size_t depth = m_if_stack.size();
  m_if_stack.back().pp_token = m_token;
  m_if_stack.back().input_index = m_current_input_index;
  const bool result = evaluate_expression();
  // The end of the input while reading the condition may have closed the conditional.
  if (m_if_stack.size() != depth)
    return;

  if_level& level = m_if_stack.back();
  const bool skipping_parent = depth > 1 && m_if_stack[depth - 2].skipping;
  // The branch is read if the surroundings are, its condition holds and no earlier branch was
  // chosen. After "#if 0", a first "#elif 1" is read and sets value; a second one is dropped. The
  // flag must be worked out before value changes.
  level.skipping = !(!skipping_parent && result && !level.value);
  if (!level.value)
    level.value = result;
}

void preprocessor::parse_else()
{
  if (m_if_stack.empty())
  {
    error(m_token.location, "missing #if for #else");
    return;
  }
  if_level& level = m_if_stack.back();
  if (level.pp_token.id == tokenid::pp_else)
  {
    error(m_token.location, "#else is not allowed after #else");
    return;
  }

  level.pp_token = m_token;
  level.input_index = m_current_input_index;
  const size_t depth = m_if_stack.size();
  const bool skipping_parent = depth > 1 && m_if_stack[depth - 2].skipping;
  // An earlier chosen branch rules this one out; otherwise it follows the surrounding conditional.
  level.skipping = skipping_parent || level.value;
  level.value = true;
}

void preprocessor::parse_endif()
{
  if (m_if_stack.empty())
  {
    error(m_token.location, "missing #if for #endif");
    return;
  }
  m_if_stack.pop_back();
}

void preprocessor::parse_error_or_warning(bool is_error)
{
  // Messages point at the directive rather than at its text. An #error marks the run as failed,
  // but reading goes on.
  const location where = m_token.location;
  if (!expect(tokenid::string_literal))
  {
    skip_to_end_of_line();
    return;
  }
  if (is_error)
    error(where, m_token.literal_as_string);
  else
    warning(where, m_token.literal_as_string);
}

void preprocessor::parse_pragma()
{
  const location where = m_token.location;
  if (!expect(tokenid::identifier))
  {
    skip_to_end_of_line();
    return;
  }
  const std::string name = m_token.literal_as_string;

  while (accept(tokenid::space, false))
  {
  }
  std::string text;
  while (!peek(tokenid::end_of_line) && !input_ended())
  {
    consume();
    if (m_token.id == tokenid::identifier && evaluate_identifier_as_macro())
      continue;
    if (m_token.id == tokenid::space)
      text += ' ';
    else
      text += m_current_token_raw_data;
  }

  if (name == "once")
  {
    // Later inclusions of this file read an empty text.
    if (const auto it = m_file_cache.find(m_output_location.source); it != m_file_cache.end())
      it->second.clear();
  }
  else if (name == "warning" || name == "reshade")
  {
    m_pragmas.emplace_back(name, std::move(text));
  }
  else
  {
    warning(where, "unknown pragma ignored");
  }
}

// Looks in the folder of the current file, then in the include paths in the order they were added;
// the first hit wins. If nothing is found, the last path tried is returned, and opening it fails
// at the caller.
std::string preprocessor::resolve_include(const std::string& name) const
{
  // Effects are written where file names ignore letter case: in each folder, when the exact name is missing, the one
  // file whose name differs from it only in case stands in.
  const auto find = [this](const std::string& candidate) -> std::optional<std::string>
  {
    if (m_file_exists && m_file_exists(candidate))
      return candidate;
    // Tried before the next folder, so a name differing in case here wins over an exact match
    // further on.
    if (m_case_variant)
      return m_case_variant(candidate);
    return std::nullopt;
  };

  const std::filesystem::path file_name(name);
  // Relative to the file being read; an absolute name stands for itself.
  std::string candidate =
      (std::filesystem::path(m_output_location.source).parent_path() / file_name).lexically_normal().string();
  if (std::optional<std::string> found = find(candidate))
    return found.value();
  for (const std::string& include_path : m_include_paths)
  {
    // Normalizing turns "a/../b.fxh" into "b.fxh", so the cache and the recursion test see one
    // spelling for a file reached by different routes.
    candidate = (std::filesystem::path(include_path) / file_name).lexically_normal().string();
    if (std::optional<std::string> found = find(candidate))
      return found.value();
  }
  return candidate;
}

void preprocessor::parse_include()
{
  const location directive_location = m_token.location;

  // The file name may come from macros; each expansion is pushed and read by the next round until
  // the string follows.
  while (accept(tokenid::identifier))
  {
    if (!evaluate_identifier_as_macro())
    {
      error(m_token.location, "syntax error: unexpected identifier in #include");
      consume_until(tokenid::end_of_line);
      return;
    }
  }
  if (!expect(tokenid::string_literal))
  {
    consume_until(tokenid::end_of_line);
    return;
  }

  const std::string file_name = m_token.literal_as_string;
  const location file_location = m_token.location;
  const std::string resolved = resolve_include(file_name);

  // A file whose level is still on the stack is being read, and including it again could go on
  // without end.
  for (const input_level& level : m_input_stack)
  {
    if (level.name == resolved)
    {
      error(file_location, "recursive #include");
      // The line feed is taken as well, because parse() makes no end-of-line check after this
      // directive.
      consume_until(tokenid::end_of_line);
      return;
    }
  }

  std::string data;
  if (const auto it = m_file_cache.find(resolved); it != m_file_cache.end())
  {
    // A copy is taken, because the lexer takes over the text while the cache keeps its own for
    // later inclusions.
    data = it->second;
  }
  else
  {
    if (!read_file(resolved, data, m_read_file))
    {
      error(directive_location, "could not open included file '" + file_name + "'");
      consume_until(tokenid::end_of_line);
      return;
    }
    m_file_cache.emplace(resolved, data);
  }

  // Finishes the directive's line before the new level goes on top; afterwards the next line feed
  // would come from the included file.
  if (!expect(tokenid::end_of_line))
    consume_until(tokenid::end_of_line);

  // Removes used-up levels, such as those of macros on this line. Otherwise the file would inherit
  // their hidden names from the top of the stack and leave those macros unexpanded.
  m_input_stack.erase(m_input_stack.begin() + static_cast<std::ptrdiff_t>(m_next_input_index) + 1, m_input_stack.end());
  // A file emptied by "#pragma once" adds nothing, not even a line marker.
  if (!data.empty())
    push(std::move(data), resolved, location{resolved, 1, 1});
}

} // namespace reshadefx
