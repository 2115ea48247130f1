#pragma once

#include "reshadefx/effect_codegen.h"
#include "reshadefx/effect_lexer.h"
#include "reshadefx/effect_symbol_table.h"

#include <memory>
#include <string>
#include <vector>

namespace reshadefx
{

// Recursive descent over preprocessed effect text, with no syntax tree: every construct goes to the code
// generator as it is read. Problems are collected as text lines; parsing goes on after each.
class parser : public symbol_table
{
public:
  parser();
  ~parser();

  parser(const parser&) = delete;
  parser& operator=(const parser&) = delete;

  // Every error and warning line, in the order reported.
  const std::string& errors() const { return m_errors; }

  // Each fills the expression and returns false after reporting an error.
  bool parse_expression(expression& exp);
  bool parse_expression_assignment(expression& exp);
  bool parse_expression_multary(expression& exp, u32 left_precedence = 0);
  bool parse_expression_unary(expression& exp);

protected:
  // A new lexer over the text and the generator to drive; the first token becomes the look-ahead.
  void begin(std::string input, codegen* generator);

  void consume();
  bool accept(tokenid id);
  bool accept(char c) { return accept(static_cast<tokenid>(c)); }
  bool expect(tokenid id);
  bool expect(char c) { return expect(static_cast<tokenid>(c)); }
  void consume_until(tokenid id);
  void consume_until(char c) { consume_until(static_cast<tokenid>(c)); }
  // One speculative read at a time.
  void backup();
  void restore();

  void error(const location& loc, u32 code, const std::string& message);
  void warning(const location& loc, u32 code, const std::string& message);

  bool accept_symbol(std::string& name, scoped_symbol& found);
  bool accept_type_class(type& t);
  bool accept_type_qualifiers(type& t);
  bool accept_unary_op();
  bool accept_postfix_op();
  bool peek_multary_op(u32& precedence) const;
  bool accept_assignment_op();

  codegen* m_codegen = nullptr;
  std::string m_errors;
  token m_last_token;
  token m_next_token;
  token m_saved_token;
  std::unique_ptr<reshadefx::lexer> m_lexer;
  size_t m_saved_offset = 0;
  location m_saved_location;
  std::vector<u32> m_break_targets;
  std::vector<u32> m_continue_targets;
  function_info* m_current_function = nullptr;

private:
  void report(const location& loc, const char* kind, u32 code, const std::string& message);
  bool parse_postfix_operators(expression& exp);
  bool parse_array_initializer(expression& exp, const location& start);
  bool parse_constructor(expression& exp, const type& target, const location& start);
  bool parse_call(expression& exp, const std::string& name, const scoped_symbol& found, const location& start);
  bool parse_member_access(expression& exp);
  bool parse_index_access(expression& exp, const location& where);
  bool parse_increment(expression& exp, tokenid op, const location& where, bool postfix);
};

} // namespace reshadefx
