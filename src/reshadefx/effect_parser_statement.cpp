/*
 * Parses the statements of a function body by recursive descent and drives the code generator in
 * the same pass. Control flow is expressed as basic blocks: a block is entered, filled and left by
 * a branch, and the structured if, loop or switch is emitted after its parts have been parsed. The
 * stacks of break and continue targets are the shared state through which a nested statement finds
 * its enclosing loop or switch. A false result travels up to the enclosing block, which skips to
 * its own closing brace.
 */
#include "reshadefx/effect_parser.h"

#include <algorithm>

namespace reshadefx
{

namespace
{

// Selection control bits, passed to emit_if and emit_switch.
constexpr u32 SELECTION_FLATTEN = 1;
constexpr u32 SELECTION_DONT_FLATTEN = 2;
constexpr u32 SELECTION_FORCE_CASE = 4;
constexpr u32 SELECTION_CALL = 8;
// Loop control bits, passed to emit_loop.
constexpr u32 LOOP_UNROLL = 1;
constexpr u32 LOOP_DONT_UNROLL = 2;

// Kinds of branch handed to leave_block_and_branch. They tell a break or continue apart from the
// plain edge that ends a branch or loop body. parse_switch passes a literal 0, which equals
// BRANCH_PLAIN.
constexpr u32 BRANCH_PLAIN = 0;
constexpr u32 BRANCH_BREAK = 1;
constexpr u32 BRANCH_CONTINUE = 2;

// Cast targets: if and loop conditions become bool and switch selectors become int, so the checks
// before those casts only have to require a scalar.
const type BOOL_SCALAR = {type::base_bool, 1, 1, 0, 0, 0};
const type INT_SCALAR = {type::base_int, 1, 1, 0, 0, 0};

} // namespace

// Parses one statement, choosing its form by the first token; declarations and then expressions
// are tried last. The scoped argument matters only for a braced block: a loop that has already
// opened a scope passes false so that its body shares it.
bool parser::parse_statement(bool scoped)
{
  // Break, continue, return and discard leave the current block, so a statement that follows one
  // of them directly finds no open block and is rejected here.
  if (!m_codegen->is_in_function())
  {
    error(m_next_token.location, 0, "unreachable code");
    return false;
  }

  u32 loop_control = 0;
  u32 selection_control = 0;
  // Attributes are gathered into two masks before the kind of statement is known. An unknown name
  // only warns and sets no bit.
  while (accept('['))
  {
    if (!expect(tokenid::identifier))
      return false;
    const std::string attribute = m_last_token.literal_as_string;
    if (!expect(']'))
      return false;

    if (attribute == "unroll")
      loop_control |= LOOP_UNROLL;
    else if (attribute == "loop" || attribute == "fastopt")
      loop_control |= LOOP_DONT_UNROLL;
    else if (attribute == "flatten")
      selection_control |= SELECTION_FLATTEN;
    else if (attribute == "branch")
      selection_control |= SELECTION_DONT_FLATTEN;
    else if (attribute == "forcecase")
      selection_control |= SELECTION_FORCE_CASE;
    else if (attribute == "call")
      selection_control |= SELECTION_CALL;
    else
      warning(m_last_token.location, 0, "unknown attribute");

    // Tested after each attribute, so their order does not matter: [loop] followed by [unroll]
    // gives 2 | 1 = 3 and fails. The forcecase and call bits have no such conflict test.
    if ((loop_control & (LOOP_UNROLL | LOOP_DONT_UNROLL)) == (LOOP_UNROLL | LOOP_DONT_UNROLL))
    {
      error(m_last_token.location, 3524, "can't use loop and unroll attributes together");
      return false;
    }
    if ((selection_control & (SELECTION_FLATTEN | SELECTION_DONT_FLATTEN)) ==
        (SELECTION_FLATTEN | SELECTION_DONT_FLATTEN))
    {
      error(m_last_token.location, 3524, "can't use branch and flatten attributes together");
      return false;
    }
  }

  // The masks are not handed on from here, so valid attributes in front of a block or an empty
  // statement have no effect.
  if (m_next_token.id == tokenid::brace_open)
    return parse_statement_block(scoped);
  if (accept(';'))
    return true;

  const location where = m_next_token.location;

  if (accept(tokenid::if_))
  {
    // The false block is created even when there is no else. It then holds nothing but the branch
    // to merge_block, so both paths meet there and emit_if gets an end block for each side.
    const u32 true_block = m_codegen->create_block();
    const u32 false_block = m_codegen->create_block();
    const u32 merge_block = m_codegen->create_block();

    expression condition;
    if (!expect('(') || !parse_expression(condition) || !expect(')'))
      return false;
    if (!condition.type.is_scalar())
    {
      error(condition.location, 3019, "if statement conditional expressions must evaluate to a scalar");
      return false;
    }
    // The cast has to be added before emit_load, because the loaded value is the one the branch
    // tests.
    condition.add_cast_operation(BOOL_SCALAR);
    const u32 condition_value = m_codegen->emit_load(condition, false);
    const u32 condition_block = m_codegen->leave_block_and_branch_conditional(condition_value, true_block, false_block);

    m_codegen->enter_block(true_block);
    if (!parse_statement(true))
      return false;
    const u32 true_end = m_codegen->leave_block_and_branch(merge_block, BRANCH_PLAIN);

    m_codegen->enter_block(false_block);
    // An else binds to the nearest if, because the nested parse_statement call for the true branch
    // gets the first chance to accept it.
    if (accept(tokenid::else_) && !parse_statement(true))
      return false;
    const u32 false_end = m_codegen->leave_block_and_branch(merge_block, BRANCH_PLAIN);

    m_codegen->enter_block(merge_block);
    m_codegen->emit_if(where, condition_value, condition_block, true_end, false_end, selection_control);
    return true;
  }

  if (accept(tokenid::switch_))
    return parse_switch(where, selection_control);

  if (accept(tokenid::for_))
  {
    if (!expect('('))
      return false;
    enter_scope();
    // The guard closes the scope on each return below, error paths included, so variables declared
    // in the loop header do not outlive the loop.
    const on_scope_exit leave([this]() { leave_scope(); });

    type t = {};
    if (parse_type(t))
    {
      // The declarators share one base type, as in int i = 0, j = 4.
      for (;;)
      {
        if (!expect(tokenid::identifier) || !parse_variable(t, m_last_token.literal_as_string, false))
          return false;
        if (!accept(','))
          break;
      }
    }
    else if (m_next_token.id != tokenid::semicolon)
    {
      expression init;
      if (!parse_expression(init))
        return false;
    }
    if (!expect(';'))
      return false;

    // At run time control goes from header to condition, body, continue block and back to the
    // header, with merge_block as the exit. The source gives the step before the body, so the
    // block ids are created up front and filled in the order the tokens arrive.
    const u32 merge_block = m_codegen->create_block();
    const u32 header_block = m_codegen->create_block();
    const u32 continue_block = m_codegen->create_block();
    const u32 body_block = m_codegen->create_block();
    const u32 condition_block = m_codegen->create_block();

    const u32 previous_block = m_codegen->leave_block_and_branch(header_block, BRANCH_PLAIN);
    m_codegen->enter_block(header_block);
    m_codegen->leave_block_and_branch(condition_block, BRANCH_PLAIN);
    m_codegen->enter_block(condition_block);

    u32 condition_value = 0;
    u32 condition_end = 0;
    if (m_next_token.id == tokenid::semicolon)
    {
      // With no condition, as in for (;;), the body is entered unconditionally and condition_value
      // stays 0. Control then reaches merge_block only through a break.
      condition_end = m_codegen->leave_block_and_branch(body_block, BRANCH_PLAIN);
    }
    else
    {
      expression condition;
      if (!parse_expression(condition))
        return false;
      if (!condition.type.is_scalar())
      {
        error(condition.location, 3019, "scalar value expected");
        return false;
      }
      condition.add_cast_operation(BOOL_SCALAR);
      condition_value = m_codegen->emit_load(condition, false);
      condition_end = m_codegen->leave_block_and_branch_conditional(condition_value, body_block, merge_block);
    }
    if (!expect(';'))
      return false;

    // The step gets a block of its own because it is parsed before the body but must run after it.
    // The end of the body and each continue of this loop branch here.
    m_codegen->enter_block(continue_block);
    if (m_next_token.id != tokenid::parenthesis_close)
    {
      expression step;
      if (!parse_expression(step))
        return false;
    }
    if (!expect(')'))
      return false;
    m_codegen->leave_block_and_branch(header_block, BRANCH_PLAIN);

    m_codegen->enter_block(body_block);
    // The targets exist only while the body is parsed and are popped before its result is tested,
    // so a failed body leaves no stale entries behind.
    m_break_targets.push_back(merge_block);
    m_continue_targets.push_back(continue_block);
    const bool body = parse_statement(false);
    m_break_targets.pop_back();
    m_continue_targets.pop_back();
    if (!body)
      return false;
    const u32 loop_block = m_codegen->leave_block_and_branch(continue_block, BRANCH_PLAIN);

    m_codegen->enter_block(merge_block);
    m_codegen->emit_loop(where, condition_value, previous_block, header_block, condition_end, loop_block,
                         continue_block, loop_control);
    return true;
  }

  if (accept(tokenid::while_))
  {
    enter_scope();
    const on_scope_exit leave([this]() { leave_scope(); });

    const u32 merge_block = m_codegen->create_block();
    const u32 header_block = m_codegen->create_block();
    const u32 continue_block = m_codegen->create_block();
    const u32 body_block = m_codegen->create_block();
    const u32 condition_block = m_codegen->create_block();

    // The block layout is that of the for loop, but here source order and run order agree, so the
    // body is parsed before the continue block is filled.
    const u32 previous_block = m_codegen->leave_block_and_branch(header_block, BRANCH_PLAIN);
    m_codegen->enter_block(header_block);
    m_codegen->leave_block_and_branch(condition_block, BRANCH_PLAIN);
    m_codegen->enter_block(condition_block);

    expression condition;
    if (!expect('(') || !parse_expression(condition) || !expect(')'))
      return false;
    if (!condition.type.is_scalar())
    {
      error(condition.location, 3019, "scalar value expected");
      return false;
    }
    condition.add_cast_operation(BOOL_SCALAR);
    const u32 condition_value = m_codegen->emit_load(condition, false);
    const u32 condition_end = m_codegen->leave_block_and_branch_conditional(condition_value, body_block, merge_block);

    m_codegen->enter_block(body_block);
    m_break_targets.push_back(merge_block);
    m_continue_targets.push_back(continue_block);
    const bool body = parse_statement(false);
    m_break_targets.pop_back();
    m_continue_targets.pop_back();
    if (!body)
      return false;
    const u32 loop_block = m_codegen->leave_block_and_branch(continue_block, BRANCH_PLAIN);

    m_codegen->enter_block(continue_block);
    // This block holds nothing but the jump back. It gives continue a target and lets emit_loop
    // receive the same set of blocks as for a for loop.
    m_codegen->leave_block_and_branch(header_block, BRANCH_PLAIN);
    m_codegen->enter_block(merge_block);
    m_codegen->emit_loop(where, condition_value, previous_block, header_block, condition_end, loop_block,
                         continue_block, loop_control);
    return true;
  }

  if (accept(tokenid::do_))
  {
    const u32 merge_block = m_codegen->create_block();
    const u32 header_block = m_codegen->create_block();
    const u32 continue_block = m_codegen->create_block();
    const u32 body_block = m_codegen->create_block();

    const u32 previous_block = m_codegen->leave_block_and_branch(header_block, BRANCH_PLAIN);
    m_codegen->enter_block(header_block);
    m_codegen->leave_block_and_branch(body_block, BRANCH_PLAIN);
    m_codegen->enter_block(body_block);
    m_break_targets.push_back(merge_block);
    // A continue lands where the condition is evaluated, so it does not bypass the test that
    // decides on another round.
    m_continue_targets.push_back(continue_block);
    // No scope was opened for this loop, so a braced body opens its own and closes it before the
    // condition is parsed. Variables declared inside the braces are therefore out of scope in the
    // condition.
    const bool body = parse_statement(true);
    m_break_targets.pop_back();
    m_continue_targets.pop_back();
    if (!body)
      return false;
    const u32 loop_block = m_codegen->leave_block_and_branch(continue_block, BRANCH_PLAIN);
    m_codegen->enter_block(continue_block);

    expression condition;
    if (!expect(tokenid::while_) || !expect('(') || !parse_expression(condition) || !expect(')'))
      return false;
    if (!condition.type.is_scalar())
    {
      error(condition.location, 3019, "scalar value expected");
      return false;
    }
    condition.add_cast_operation(BOOL_SCALAR);
    const u32 condition_value = m_codegen->emit_load(condition, false);
    // The way back to the header is the true side of this branch, whereas the continue block of
    // for and while jumps there unconditionally.
    m_codegen->leave_block_and_branch_conditional(condition_value, header_block, merge_block);
    m_codegen->enter_block(merge_block);
    // Condition block 0: the condition is tested after the body.
    m_codegen->emit_loop(where, condition_value, previous_block, header_block, 0, loop_block, continue_block,
                         loop_control);
    return expect(';');
  }

  if (accept(tokenid::break_))
  {
    // Loops and switches push onto the same stack, so break leaves the innermost of either kind.
    if (m_break_targets.empty())
    {
      error(where, 3518, "break must be inside loop");
      return false;
    }
    m_codegen->leave_block_and_branch(m_break_targets.back(), BRANCH_BREAK);
    return expect(';');
  }

  if (accept(tokenid::continue_))
  {
    // A switch pushes no continue target. A continue inside a switch within a loop therefore goes
    // to that loop, and inside a switch alone it is an error.
    if (m_continue_targets.empty())
    {
      error(where, 3519, "continue must be inside loop");
      return false;
    }
    m_codegen->leave_block_and_branch(m_continue_targets.back(), BRANCH_CONTINUE);
    return expect(';');
  }

  if (accept(tokenid::return_))
    return parse_return(where);

  if (accept(tokenid::discard_))
  {
    m_codegen->leave_block_and_kill();
    return expect(';');
  }

  type t = {};
  if (parse_type(t))
  {
    for (;;)
    {
      if (!expect(tokenid::identifier) || !parse_variable(t, m_last_token.literal_as_string, false))
      {
        // Tokens are dropped up to the semicolon, so that the enclosing block starts its own
        // skipping at a statement boundary.
        consume_until(';');
        return false;
      }
      if (!accept(','))
        break;
    }
    if (!expect(';'))
    {
      consume_until(';');
      return false;
    }
    return true;
  }

  expression exp;
  if (!parse_expression(exp) || !expect(';'))
  {
    consume_until(';');
    return false;
  }
  return true;
}

// Handles return with and without a value, after the keyword has been consumed. A value must not
// be an array, must be convertible to the return type of m_current_function, and is cast to that
// type before the block is left.
bool parser::parse_return(const location& where)
{
  const type return_type = m_current_function ? m_current_function->return_type : type{};
  const bool returns_void = return_type.base == type::base_void;

  if (m_next_token.id == tokenid::semicolon)
  {
    if (!returns_void)
    {
      error(where, 3080, "function must return a value");
      accept(';');
      return false;
    }
    // The id 0 stands for no return value.
    m_codegen->leave_block_and_return(0);
    return expect(';');
  }

  expression value;
  if (!parse_expression(value))
  {
    consume_until(';');
    return false;
  }
  if (returns_void)
  {
    error(where, 3079, "void functions cannot return a value");
    accept(';');
    return false;
  }
  if (value.type.is_array() || type::rank(value.type, return_type) == 0)
  {
    error(where, 3017,
          "expression (" + value.type.description() + ") does not match function return type (" +
              return_type.description() + ")");
    accept(';');
    return false;
  }
  // Returning a float4 from a float3 function compares 4 > 3 and warns; the cast below then drops
  // the extra component.
  if (value.type.components() > return_type.components())
    warning(value.location, 3206, "implicit truncation of vector type");

  value.add_cast_operation(return_type);
  m_codegen->leave_block_and_return(m_codegen->emit_load(value, false));
  return expect(';');
}

// Parses the selector and the sections in the braces, and emits the switch last, because the label
// list is complete only then. Errors such as a duplicate label clear success and let parsing go
// on, so one run can report several; syntax errors return at once.
bool parser::parse_switch(const location& where, u32 selection_control)
{
  const u32 merge_block = m_codegen->create_block();

  expression selector;
  if (!expect('(') || !parse_expression(selector) || !expect(')'))
    return false;
  if (!selector.type.is_scalar())
  {
    error(selector.location, 3019, "switch statement expression must evaluate to a scalar");
    return false;
  }
  // A float selector passes the scalar check and is converted here rather than rejected.
  selector.add_cast_operation(INT_SCALAR);
  const u32 selector_value = m_codegen->emit_load(selector, false);
  const u32 selector_block = m_codegen->leave_block_and_switch(selector_value, merge_block);
  if (!expect('{'))
    return false;

  m_break_targets.push_back(merge_block);
  // Pops the break target on each return below, which keeps the stack balanced for outer loops and
  // switches.
  const on_scope_exit pop([this]() { m_break_targets.pop_back(); });

  // merge_block doubles as the mark for having no default. This works because current_block is
  // never merge_block while labels are parsed: it takes that value only when the closing brace is
  // next, which ends the loop.
  u32 default_label = merge_block;
  u32 default_block = merge_block;
  // Holds pairs of case value and block id, so it is twice as long as case_blocks. If case 1: case
  // 2: open a section in block 7, it receives 1, 7, 2, 7.
  std::vector<u32> case_literal_and_labels;
  std::vector<u32> case_blocks;
  bool success = true;
  bool any_section = false;

  u32 current_block = m_codegen->create_block();
  m_codegen->enter_block(current_block);

  while (m_next_token.id != tokenid::brace_close && m_next_token.id != tokenid::end_of_file)
  {
    // Each round handles one section, a run of labels and the statements after it. first_label
    // marks where the entries of this section begin in case_blocks.
    const size_t first_label = case_blocks.size();
    bool holds_default = false;

    while (m_next_token.id == tokenid::case_ || m_next_token.id == tokenid::default_)
    {
      if (accept(tokenid::case_))
      {
        expression label;
        if (!parse_expression(label))
        {
          consume_until('}');
          return false;
        }
        if (!label.compile_time || label.type.base < type::base_bool || label.type.base > type::base_uint ||
            !label.type.is_scalar())
        {
          error(label.location, 3020, "invalid type for case expression - value must be an integer scalar");
          consume_until('}');
          return false;
        }
        const u32 value = label.known_value.scalars[0];
        // Values sit at the even indexes and block ids at the odd ones, hence the step of two.
        for (size_t i = 0; i < case_literal_and_labels.size(); i += 2)
        {
          if (case_literal_and_labels[i] == value)
          {
            error(label.location, 3532, "duplicate case " + std::to_string(value));
            success = false;
            break;
          }
        }
        case_literal_and_labels.push_back(value);
        case_literal_and_labels.push_back(current_block);
        // The end block is not known yet; the std::fill below replaces this 0.
        case_blocks.push_back(0);
      }
      else
      {
        consume();
        if (default_label != merge_block)
        {
          error(m_last_token.location, 3532, "duplicate default in switch statement");
          success = false;
        }
        default_label = current_block;
        holds_default = true;
      }
      if (!expect(':'))
      {
        consume_until('}');
        return false;
      }
    }

    bool has_statements = false;
    while (m_next_token.id != tokenid::case_ && m_next_token.id != tokenid::default_ &&
           m_next_token.id != tokenid::brace_close && m_next_token.id != tokenid::end_of_file)
    {
      has_statements = true;
      if (!parse_statement(true))
      {
        consume_until('}');
        return false;
      }
    }
    // A block that is still open here would let control run on into the next section. A section
    // without statements is exempt; it can only be the last one, since adjacent labels are
    // gathered into a single section.
    if (has_statements && m_codegen->is_in_function())
    {
      error(m_next_token.location, 3533, "non-empty case statements must have break or return");
      success = false;
    }

    // The last section leads to merge_block and the others to a fresh block that becomes the next
    // section. At end of file a fresh block is made too, and the check for the closing brace then
    // fails.
    const u32 next_block = (m_next_token.id == tokenid::brace_close) ? merge_block : m_codegen->create_block();
    const u32 ended = m_codegen->leave_block_and_branch(next_block, 0);
    std::fill(case_blocks.begin() + static_cast<std::ptrdiff_t>(first_label), case_blocks.end(), ended);
    if (holds_default)
      default_block = ended;
    m_codegen->enter_block(next_block);
    current_block = next_block;
    any_section = true;
  }

  // An empty body still ends in the merge block, where the switch is written.
  if (!any_section)
  {
    m_codegen->leave_block_and_branch(merge_block, 0);
    m_codegen->enter_block(merge_block);
  }

  if (case_literal_and_labels.empty() && default_label == merge_block)
    warning(where, 5002, "switch statement contains no 'case' or 'default' labels");

  m_codegen->emit_switch(where, selector_value, selector_block, default_label, default_block, case_literal_and_labels,
                         case_blocks, selection_control);
  // Evaluated on its own line so that the brace is consumed even when success is already false.
  const bool closed = expect('}');
  return closed && success;
}

// Parses statements up to the closing brace. After a failed statement it skips the rest of the
// block but still returns false, so each enclosing block does the same in turn.
bool parser::parse_statement_block(bool scoped)
{
  if (!expect('{'))
    return false;
  if (scoped)
    enter_scope();

  // The end of file test keeps an unclosed block from looping forever.
  while (m_next_token.id != tokenid::brace_close && m_next_token.id != tokenid::end_of_file)
  {
    if (!parse_statement(true))
    {
      if (scoped)
        leave_scope();
      // Skip to the brace that closes this block.
      u32 level = 0;
      // With the tokens a { b } c } left, level rises to 1 at the inner opening brace and returns
      // to 0 at its partner; the last brace is met at level 0 and ends the skipping.
      while (m_next_token.id != tokenid::end_of_file)
      {
        if (accept('{'))
        {
          level++;
        }
        else if (accept('}'))
        {
          if (level == 0)
            return false;
          level--;
        }
        else
        {
          consume();
        }
      }
      return false;
    }
  }

  if (scoped)
    leave_scope();
  return expect('}');
}

} // namespace reshadefx
