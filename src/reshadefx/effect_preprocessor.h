#pragma once

#include "reshadefx/effect_lexer.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace reshadefx
{

// Reads a file through the callback, appends a line feed and drops a leading UTF-8 byte-order mark.
bool read_file(const std::string& path, std::string& data,
               const std::function<bool(const std::string&, std::string&)>& read_callback);

// The text as a string literal, with every ESCAPE_CHAR doubled.
template<char ESCAPE_CHAR>
std::string escape_string(std::string_view text)
{
  std::string result;
  result.reserve(text.size() + 2);
  result += '"';
  for (const char c : text)
  {
    if (c == ESCAPE_CHAR)
      result += ESCAPE_CHAR;
    result += c;
  }
  result += '"';
  return result;
}

// Runs the directives of an effect, expands its macros and writes one text with line markers for the parser.
// Errors and warnings are collected as text; reading goes on after each of them.
class preprocessor
{
public:
  struct macro
  {
    // The body, with each use of a parameter coded as a NUL byte, a kind byte and the parameter's index.
    std::string replacement_list;
    std::vector<std::string> parameters;
    bool is_predefined = false;
    bool is_variadic = false;
    bool is_function_like = false;
  };

  using file_exists_callback = std::function<bool(const std::string& path)>;
  using read_file_callback = std::function<bool(const std::string& path, std::string& data)>;
  // For a path that does not exist: the path of the one file in its folder whose name differs only in letter case.
  using case_variant_callback = std::function<std::optional<std::string>(const std::string& path)>;

  static bool stdfs_file_exists_callback(const std::string& path);
  static bool stdfs_read_file_callback(const std::string& path, std::string& data);
  static std::optional<std::string> stdfs_case_variant_callback(const std::string& path);

  preprocessor();
  ~preprocessor();

  void set_include_callbacks(file_exists_callback file_exists, read_file_callback read_file,
                             case_variant_callback case_variant = {});
  void add_include_path(const std::string& path);
  bool add_macro_definition(const std::string& name, const macro& definition);

  bool append_file(const std::string& path);
  bool append_string(std::string source, const std::string& path = {});

  const std::string& output() const { return m_output; }
  const std::string& errors() const { return m_errors; }
  const std::vector<std::pair<std::string, std::string>>& pragmas() const { return m_pragmas; }
  std::vector<std::filesystem::path> included_files() const;
  std::vector<std::pair<std::string, std::string>> used_macro_definitions() const;

private:
  struct input_level
  {
    std::string name;
    std::unique_ptr<reshadefx::lexer> lexer;
    token next_token;
    std::unordered_set<std::string> hidden_macros;
  };

  struct if_level
  {
    bool value = false;
    bool skipping = false;
    token pp_token;
    size_t input_index = 0;
  };

  void error(const location& location, const std::string& message);
  void warning(const location& location, const std::string& message);

  void push(std::string input, const std::string& name, const location& start);
  void discard_levels_from(size_t index);
  bool input_ended() const;
  const token& look_ahead() const;
  void consume();
  void close_ended_conditionals();
  void consume_until(tokenid id);
  void skip_to_end_of_line();
  bool peek(tokenid id) const;
  bool accept(tokenid id, bool skip_blanks = true);
  bool expect(tokenid id);

  void parse();
  void parse_def();
  void parse_undef();
  void parse_if();
  void parse_ifdef(bool negate);
  void parse_elif();
  void parse_else();
  void parse_endif();
  void parse_error_or_warning(bool is_error);
  void parse_pragma();
  void parse_include();

  bool evaluate_expression();
  bool evaluate_identifier_as_macro();
  void expand_macro(const std::string& name, const macro& definition, const std::vector<std::string>& arguments,
                    const location& name_location);
  void create_macro_replacement_list(macro& definition);

  bool is_defined(const std::string& name) const;
  std::string resolve_include(const std::string& name) const;
  bool parent_skipping() const;

  bool m_success = true;
  file_exists_callback m_file_exists;
  read_file_callback m_read_file;
  case_variant_callback m_case_variant;

  std::string m_output;
  std::string m_errors;
  std::string m_line;

  token m_token;
  std::string m_current_token_raw_data;
  location m_output_location;

  std::vector<input_level> m_input_stack;
  size_t m_next_input_index = 0;
  size_t m_current_input_index = 0;

  std::vector<if_level> m_if_stack;
  // Conditionals opened at or above this input level belong to levels that have ended.
  static constexpr size_t NO_LEVEL = ~static_cast<size_t>(0);
  size_t m_ended_level = NO_LEVEL;

  u16 m_recursion_count = 0;
  std::unordered_set<std::string> m_used_macros;
  std::unordered_map<std::string, macro> m_macros;

  std::vector<std::string> m_include_paths;
  std::unordered_map<std::string, std::string> m_file_cache;
  std::vector<std::pair<std::string, std::string>> m_pragmas;
};

} // namespace reshadefx
