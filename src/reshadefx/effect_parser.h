#pragma once

#include "reshadefx/effect_codegen.h"
#include "reshadefx/effect_lexer.h"
#include "reshadefx/effect_symbol_table.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace reshadefx
{

// The id of the symbol entered under a name whose top-level declaration failed, so later uses fail quietly.
inline constexpr u32 PLACEHOLDER_ID = 0xFFFFFFFFu;

// Semantics and state keywords compare without case.
std::string to_upper(std::string text);

// Runs a function when it goes out of scope, so that every return path restores the parser's state.
struct on_scope_exit
{
  explicit on_scope_exit(std::function<void()> function) : m_function(std::move(function)) {}
  ~on_scope_exit() { m_function(); }
  on_scope_exit(const on_scope_exit&) = delete;
  on_scope_exit& operator=(const on_scope_exit&) = delete;

private:
  std::function<void()> m_function;
};

// Recursive descent over preprocessed effect text, with no syntax tree: every construct goes to the code
// generator as it is read. Problems are collected as text lines; parsing goes on after each.
class parser : public symbol_table
{
public:
  parser();
  ~parser();

  parser(const parser&) = delete;
  parser& operator=(const parser&) = delete;

  // Parses one preprocessed effect into the generator; true when every declaration succeeded.
  bool parse(std::string input, codegen* generator);

  // Every error and warning line, in the order reported.
  const std::string& errors() const { return m_errors; }

  // Each fills the expression and returns false after reporting an error.
  bool parse_expression(expression& exp);
  bool parse_expression_assignment(expression& exp);
  bool parse_expression_multary(expression& exp, u32 left_precedence = 0);
  bool parse_expression_unary(expression& exp);

protected:
  void parse_top(bool& success);
  bool parse_type(type& t);
  bool parse_array_size(type& t);
  bool parse_annotations(std::vector<annotation>& list);
  bool parse_struct();
  bool parse_function(type return_type, std::string name);
  bool parse_variable(type t, std::string name, bool global);
  bool parse_technique();
  bool parse_technique_pass(pass_info& pass);
  bool parse_statement(bool scoped);
  bool parse_statement_block(bool scoped);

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
  std::string make_unique_name(char prefix, const std::string& name) const;
  void apply_semantic_rule(struct_member_info& member, const char* integer_message);
  bool parse_property_block(const type& t, const std::string& name, const location& where, texture_info& texture,
                            sampler_info& sampler, storage_info& storage);
  bool parse_switch(const location& where, u32 selection_control);
  bool parse_return(const location& where);
  bool check_pass_interface(const location& where, const function_info& vs, const function_info& ps);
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
