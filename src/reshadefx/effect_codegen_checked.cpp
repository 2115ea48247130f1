/*
 * Wraps another generator and checks the order in which it is driven. Queries and calls go on to
 * the wrapped generator, while the wrapper tracks which functions were defined and how far each
 * block has come: created, entered, ended, consumed. Block endings advance that state, and the
 * structured emit calls then use up the ended blocks. The first slip is kept as a message;
 * write_result then drops the generated code and reports it. Some checks hold the call back and
 * return 0, others only record the slip and still forward.
 */
#include "reshadefx/effect_codegen_checked.h"

#include "common/log.h"

#include <initializer_list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

LOG_CHANNEL(ReShadeFX);

namespace reshadefx
{
namespace
{

// The wrapper's own inherited module, counters and current block stay unused; state is read
// through m_records, and ids come from the wrapped generator.
class checked_codegen final : public codegen
{
public:
  checked_codegen(std::unique_ptr<codegen> inner, codegen_violation_handler on_violation)
      : m_inner(std::move(inner)), m_on_violation(std::move(on_violation))
  {
    // Takes the target of the wrapped generator's m_records, so wrapping a wrapper still reaches
    // the one that holds the records. The wrapped generator must not be null, and since m_inner
    // owns it, the pointer lives as long as this object.
    m_records = records_of(*m_inner);
  }

  void write_result(module& result) override
  {
    // The module is moved out even after a slip, so the rest of the result is filled in and only
    // its code is emptied. The message is not reset, so a second call would report it again.
    m_inner->write_result(result);
    if (m_violation.empty())
      return;
    result.code.clear();
    if (m_on_violation)
      m_on_violation(m_violation);
    else
      ERROR_LOG("Effect generator called out of order: {}", m_violation);
  }

  u32 define_struct(const location& loc, struct_info& info) override { return m_inner->define_struct(loc, info); }
  u32 define_texture(const location& loc, texture_info& info) override { return m_inner->define_texture(loc, info); }
  u32 define_sampler(const location& loc, const texture_info& texture, sampler_info& info) override
  {
    return m_inner->define_sampler(loc, texture, info);
  }
  u32 define_storage(const location& loc, const texture_info& texture, storage_info& info) override
  {
    return m_inner->define_storage(loc, texture, info);
  }
  u32 define_uniform(const location& loc, uniform_info& info) override { return m_inner->define_uniform(loc, info); }
  u32 define_variable(const location& loc, const type& var_type, std::string name, bool global,
                      u32 initializer_value) override
  {
    // Only locals need a block; globals are declared while none is current.
    if (!global && !need_current("define_variable"))
      return 0;
    return m_inner->define_variable(loc, var_type, std::move(name), global, initializer_value);
  }
  u32 define_function(const location& loc, function_info& info) override
  {
    need_none_current("define_function");
    const u32 id = m_inner->define_function(loc, info);
    // The id counts as defined before the body is emitted, so a call from inside the function's
    // own body passes the check in emit_call.
    m_functions_defined.insert(id);
    return id;
  }
  void define_entry_point(function_info& function, shader_type stype, const s32* num_threads) override
  {
    need_none_current("define_entry_point");
    if (!m_functions_defined.contains(function.id))
      fail("define_entry_point: function " + std::to_string(function.id) + " was never defined");
    // Both sides must agree: a compute entry point without counts fails, and so does any other
    // stage with them. The slips in this method are only recorded, and the call is forwarded
    // regardless.
    if ((stype == shader_type::compute) != (num_threads != nullptr))
      fail("define_entry_point: thread counts are given exactly for compute entry points");
    // Reads three counts, so a non-null pointer must lead to at least three values. For example,
    // 8, 8, 0 is a slip because of the last one.
    if (num_threads && (num_threads[0] <= 0 || num_threads[1] <= 0 || num_threads[2] <= 0))
      fail("define_entry_point: thread counts must be positive");
    m_inner->define_entry_point(function, stype, num_threads);
  }

  u32 emit_load(const expression& exp, bool force_new_id) override
  {
    // A plain load is let through with no block current; only a forced new id demands one.
    if (force_new_id && !need_current("emit_load"))
      return 0;
    return m_inner->emit_load(exp, force_new_id);
  }
  void emit_store(const expression& exp, u32 value) override
  {
    if (!need_current("emit_store"))
      return;
    m_inner->emit_store(exp, value);
  }
  u32 emit_access_chain(const expression& exp, size_t& chain_index) override
  {
    return m_inner->emit_access_chain(exp, chain_index);
  }
  u32 emit_constant(const type& value_type, const constant& value) override
  {
    return m_inner->emit_constant(value_type, value);
  }
  u32 emit_unary_op(const location& loc, tokenid op, const type& result_type, u32 value) override
  {
    if (!need_current("emit_unary_op"))
      return 0;
    return m_inner->emit_unary_op(loc, op, result_type, value);
  }
  u32 emit_binary_op(const location& loc, tokenid op, const type& result_type, const type& operand_type, u32 left,
                     u32 right) override
  {
    if (!need_current("emit_binary_op"))
      return 0;
    return m_inner->emit_binary_op(loc, op, result_type, operand_type, left, right);
  }
  u32 emit_ternary_op(const location& loc, tokenid op, const type& result_type, u32 condition, u32 true_value,
                      u32 false_value) override
  {
    if (!need_current("emit_ternary_op"))
      return 0;
    return m_inner->emit_ternary_op(loc, op, result_type, condition, true_value, false_value);
  }
  u32 emit_call(const location& loc, u32 function, const type& result_type,
                const std::vector<expression>& arguments) override
  {
    if (!need_current("emit_call"))
      return 0;
    // The false from fail becomes id 0 here, which means none.
    if (!m_functions_defined.contains(function))
      return fail("emit_call: function " + std::to_string(function) + " was never defined");
    return m_inner->emit_call(loc, function, result_type, arguments);
  }
  u32 emit_call_intrinsic(const location& loc, u32 intrinsic, const type& result_type,
                          const std::vector<expression>& arguments) override
  {
    if (!need_current("emit_call_intrinsic"))
      return 0;
    return m_inner->emit_call_intrinsic(loc, intrinsic, result_type, arguments);
  }
  u32 emit_construct(const location& loc, const type& result_type, const std::vector<expression>& arguments) override
  {
    if (!need_current("emit_construct"))
      return 0;
    return m_inner->emit_construct(loc, result_type, arguments);
  }

  void emit_if(const location& loc, u32 condition_value, u32 condition_block, u32 true_block, u32 false_block,
               u32 selection_flags) override
  {
    // The block that is current takes the finished construct, while the three named blocks must
    // already have been ended. The current block is tested first, so a call without one consumes
    // nothing.
    if (!need_current("emit_if") ||
        !consume("emit_if", {{"condition", condition_block}, {"true", true_block}, {"false", false_block}}))
      return;
    m_inner->emit_if(loc, condition_value, condition_block, true_block, false_block, selection_flags);
  }
  u32 emit_phi(const location& loc, u32 condition_value, u32 condition_block, u32 true_value, u32 true_block,
               u32 false_value, u32 false_block, const type& value_type) override
  {
    if (!need_current("emit_phi") ||
        !consume("emit_phi", {{"condition", condition_block}, {"true", true_block}, {"false", false_block}}))
      return 0;
    return m_inner->emit_phi(loc, condition_value, condition_block, true_value, true_block, false_value, false_block,
                             value_type);
  }
  void emit_loop(const location& loc, u32 condition_value, u32 prev_block, u32 header_block, u32 condition_block,
                 u32 loop_block, u32 continue_block, u32 loop_flags) override
  {
    if (!need_current("emit_loop"))
      return;
    std::vector<std::pair<const char*, u32>> blocks = {
        {"previous", prev_block}, {"header", header_block}, {"loop", loop_block}, {"continue", continue_block}};
    // A condition block of 0 means the loop has none. It has to stay out of the list, because 0 is
    // never in m_blocks and consume would reject it.
    if (condition_block != 0)
      blocks.emplace_back("condition", condition_block);
    if (!consume("emit_loop", blocks))
      return;
    m_inner->emit_loop(loc, condition_value, prev_block, header_block, condition_block, loop_block, continue_block,
                       loop_flags);
  }
  void emit_switch(const location& loc, u32 selector_value, u32 selector_block, u32 default_label, u32 default_block,
                   const std::vector<u32>& case_literal_and_labels, const std::vector<u32>& case_blocks,
                   u32 selection_flags) override
  {
    if (!need_current("emit_switch"))
      return;
    // The list holds two entries per case, a literal and a label, so 3 case blocks need 6 entries.
    if (case_literal_and_labels.size() != case_blocks.size() * 2)
    {
      fail("emit_switch: " + std::to_string(case_blocks.size()) + " case blocks for " +
           std::to_string(case_literal_and_labels.size() / 2) + " labels");
      return;
    }
    std::vector<std::pair<const char*, u32>> blocks = {{"selector", selector_block}};
    // A default block equal to the current block stands for a switch without a default body. That
    // block is still open, so listing it would fail as not ended.
    if (default_block != current_block())
      blocks.emplace_back("default", default_block);
    for (const u32 block : case_blocks)
    {
      // Cases that share a body name the same block more than once, and each block is listed a
      // single time. With selector 4, default 9, current block 12 and case blocks 7, 7, 9, the
      // list becomes 4, 9, 7. The search starts at 1 to skip the selector.
      bool seen = block == default_block && default_block != current_block();
      for (size_t i = 1; i < blocks.size() && !seen; i++)
        seen = blocks[i].second == block;
      if (!seen)
        blocks.emplace_back("case", block);
    }
    if (!consume("emit_switch", blocks))
      return;
    m_inner->emit_switch(loc, selector_value, selector_block, default_label, default_block, case_literal_and_labels,
                         case_blocks, selection_flags);
  }

  bool is_in_function() const override { return m_inner->is_in_function(); }
  u32 create_block() override
  {
    // The id must come from the wrapped generator, whose counter also numbers its values; counting
    // here would produce clashing ids.
    const u32 id = m_inner->create_block();
    m_blocks[id] = state::created;
    return id;
  }
  u32 set_block(u32 id) override
  {
    // 0 is accepted and leaves no block current. Switching blocks does not touch their state, so a
    // block made current again keeps the progress it had.
    if (id != 0 && !m_blocks.contains(id))
      return fail("set_block: block " + std::to_string(id) + " was never created");
    return m_inner->set_block(id);
  }
  void enter_block(u32 id) override
  {
    need_none_current("enter_block");
    auto it = m_blocks.find(id);
    // An unknown block is not forwarded. A block entered before is forwarded, but its state stays
    // as it was, so an ended or consumed block does not become entered again.
    if (it == m_blocks.end())
      return static_cast<void>(fail("enter_block: block " + std::to_string(id) + " was never created"));
    else if (it->second != state::created)
      fail("enter_block: block " + std::to_string(id) + " was entered before");
    else
      it->second = state::entered;
    m_inner->enter_block(id);
  }
  // The wrapped generator runs first because only its return value tells which block was ended.
  u32 leave_block_and_kill() override { return left(m_inner->leave_block_and_kill()); }
  u32 leave_block_and_return(u32 value) override { return left(m_inner->leave_block_and_return(value)); }
  u32 leave_block_and_switch(u32 value, u32 default_target) override
  {
    return left(m_inner->leave_block_and_switch(value, default_target));
  }
  u32 leave_block_and_branch(u32 target, u32 kind) override
  {
    // A target only has to exist, not to have been entered, since jumps may lead to blocks that
    // are emitted later.
    if (!m_blocks.contains(target))
      fail("leave_block_and_branch: target block " + std::to_string(target) + " was never created");
    return left(m_inner->leave_block_and_branch(target, kind));
  }
  u32 leave_block_and_branch_conditional(u32 condition, u32 true_target, u32 false_target) override
  {
    if (!m_blocks.contains(true_target) || !m_blocks.contains(false_target))
      fail("leave_block_and_branch_conditional: a target block was never created");
    return left(m_inner->leave_block_and_branch_conditional(condition, true_target, false_target));
  }
  void leave_function() override
  {
    need_none_current("leave_function");
    m_inner->leave_function();
  }

  const std::string& violation() const { return m_violation; }

private:
  // A block moves forward one step at a time and never back.
  enum class state
  {
    created,
    entered,
    ended,
    consumed,
  };

  // Returns false, so that the call is held back: the generator behind would otherwise write wrong text or stop
  // on its own checks. Once a slip was seen the result has no code anyway.
  bool fail(std::string message)
  {
    // Only the first message is kept, since later slips are often consequences of it, such as a
    // held-back call having returned 0.
    if (m_violation.empty())
      m_violation = std::move(message);
    return false;
  }

  bool need_current(const char* call)
  {
    if (current_block() == 0)
      return fail(std::string(call) + ": no block is current");
    return true;
  }

  bool need_none_current(const char* call)
  {
    if (current_block() != 0)
      return fail(std::string(call) + ": block " + std::to_string(current_block()) + " is still current");
    return true;
  }

  u32 left(u32 block)
  {
    // Only an entered block advances. With no block current the wrapped generator returns 0, which
    // is not in the map, or the block ended last, which is already past this state and must not
    // fall back from consumed.
    if (auto it = m_blocks.find(block); it != m_blocks.end() && it->second == state::entered)
      it->second = state::ended;
    return block;
  }

  // Each block must have been ended and not yet consumed; afterwards all are consumed.
  bool consume(const char* call, const std::vector<std::pair<const char*, u32>>& blocks)
  {
    // Checking and marking are separate passes, so a rejected call changes no state, and an id
    // listed twice in one call does not trip over itself. If blocks 3, 4 and 5 have ended, an
    // emit_if naming them consumes all three; a second one naming 4 as its true block records that
    // it was consumed before.
    bool ok = true;
    for (const auto& [role, block] : blocks)
    {
      auto it = m_blocks.find(block);
      const std::string what = std::string(call) + ": " + role + " block " + std::to_string(block);
      if (it == m_blocks.end())
        ok = fail(what + " was never created");
      else if (it->second == state::consumed)
        ok = fail(what + " was consumed before");
      else if (it->second != state::ended)
        ok = fail(what + " was not ended");
    }
    if (!ok)
      return false;
    for (const auto& [role, block] : blocks)
    {
      if (auto it = m_blocks.find(block); it != m_blocks.end())
        it->second = state::consumed;
    }
    return true;
  }

  std::unique_ptr<codegen> m_inner;
  codegen_violation_handler m_on_violation;
  // Holds the blocks made through create_block; entries are never removed, so reuse is noticed for
  // the generator's whole life.
  std::unordered_map<u32, state> m_blocks;
  std::unordered_set<u32> m_functions_defined;
  std::string m_violation;
};

} // namespace

std::string codegen_violation(const codegen& gen)
{
  // The result is empty both for a generator that is not this wrapper and for one without a slip,
  // so callers cannot tell the two apart.
  const checked_codegen* checked = dynamic_cast<const checked_codegen*>(&gen);
  return checked ? checked->violation() : std::string();
}

std::unique_ptr<codegen> create_checked_codegen(std::unique_ptr<codegen> inner, codegen_violation_handler on_violation)
{
  return std::make_unique<checked_codegen>(std::move(inner), std::move(on_violation));
}

} // namespace reshadefx
