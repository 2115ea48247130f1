#pragma once

#include "reshadefx/effect_module.h"

#include <memory>
#include <string>
#include <vector>

namespace reshadefx
{

// What the parser drives while it reads an effect: declarations, operations on numbered values and structured
// control flow as numbered blocks. Ids come from one counter starting at 1; 0 means none. Block 0 is the global
// block and always exists; no block is current outside function bodies and after a block was ended.
class codegen
{
public:
  virtual ~codegen();

  // Moves the finished module out; the generator keeps an empty one.
  virtual void write_result(module& result) = 0;

  // Each define_* takes the next id and stores it in the record where the record has a field for it.
  virtual u32 define_struct(const location& loc, struct_info& info) = 0;
  virtual u32 define_texture(const location& loc, texture_info& info) = 0;
  virtual u32 define_sampler(const location& loc, const texture_info& texture, sampler_info& info) = 0;
  virtual u32 define_storage(const location& loc, const texture_info& texture, storage_info& info) = 0;
  virtual u32 define_uniform(const location& loc, uniform_info& info) = 0;
  virtual u32 define_variable(const location& loc, const type& var_type, std::string name, bool global,
                              u32 initializer_value) = 0;
  virtual u32 define_function(const location& loc, function_info& info) = 0;
  // May rename the record's unique_name (compute entry points carry their thread-group sizes in it).
  virtual void define_entry_point(function_info& function, shader_type stype, const s32* num_threads) = 0;

  virtual u32 emit_load(const expression& exp, bool force_new_id = false) = 0;
  virtual void emit_store(const expression& exp, u32 value) = 0;
  // An id for the expression's place as one value; chain_index receives how many access steps it accounts for.
  virtual u32 emit_access_chain(const expression& exp, size_t& chain_index);
  virtual u32 emit_constant(const type& value_type, const constant& value) = 0;
  virtual u32 emit_unary_op(const location& loc, tokenid op, const type& result_type, u32 value) = 0;
  virtual u32 emit_binary_op(const location& loc, tokenid op, const type& result_type, const type& operand_type,
                             u32 left, u32 right) = 0;
  virtual u32 emit_ternary_op(const location& loc, tokenid op, const type& result_type, u32 condition, u32 true_value,
                              u32 false_value) = 0;
  virtual u32 emit_call(const location& loc, u32 function, const type& result_type,
                        const std::vector<expression>& arguments) = 0;
  virtual u32 emit_call_intrinsic(const location& loc, u32 intrinsic, const type& result_type,
                                  const std::vector<expression>& arguments) = 0;
  virtual u32 emit_construct(const location& loc, const type& result_type,
                             const std::vector<expression>& arguments) = 0;

  virtual void emit_if(const location& loc, u32 condition_value, u32 condition_block, u32 true_block, u32 false_block,
                       u32 selection_flags) = 0;
  virtual u32 emit_phi(const location& loc, u32 condition_value, u32 condition_block, u32 true_value, u32 true_block,
                       u32 false_value, u32 false_block, const type& value_type) = 0;
  virtual void emit_loop(const location& loc, u32 condition_value, u32 prev_block, u32 header_block,
                         u32 condition_block, u32 loop_block, u32 continue_block, u32 loop_flags) = 0;
  virtual void emit_switch(const location& loc, u32 selector_value, u32 selector_block, u32 default_label,
                           u32 default_block, const std::vector<u32>& case_literal_and_labels,
                           const std::vector<u32>& case_blocks, u32 selection_flags) = 0;

  virtual bool is_in_function() const;
  virtual u32 create_block();
  // Returns the block that was current.
  virtual u32 set_block(u32 id) = 0;
  virtual void enter_block(u32 id) = 0;
  // Each ending returns the block it ended; with no block current, kill and return give 0 and the others the
  // block ended last.
  virtual u32 leave_block_and_kill() = 0;
  virtual u32 leave_block_and_return(u32 value) = 0;
  virtual u32 leave_block_and_switch(u32 value, u32 default_target) = 0;
  // kind: 0 plain jump, 1 break, 2 continue.
  virtual u32 leave_block_and_branch(u32 target, u32 kind) = 0;
  virtual u32 leave_block_and_branch_conditional(u32 condition, u32 true_target, u32 false_target) = 0;
  virtual void leave_function() = 0;

  // What the parser reads of the generator's state; a generator that forwards to another reads the other's.
  u32 current_block() const { return m_records->m_current_block; }
  reshadefx::module& get_module() { return m_records->m_module; }
  const std::vector<struct_info>& structs() const { return m_records->m_structs; }
  const struct_info* find_struct(u32 definition) const;
  // The generator's own stored copy, which stays at one address until the generator is destroyed.
  function_info* find_function(u32 id) const;

protected:
  static codegen* records_of(codegen& other) { return other.m_records; }

  // The generator whose module, records and current block the accessors above read.
  codegen* m_records = this;
  reshadefx::module m_module;
  std::vector<struct_info> m_structs;
  std::vector<std::unique_ptr<function_info>> m_functions;
  u32 m_next_id = 1;
  u32 m_last_block = 0;
  u32 m_current_block = 0;
};

} // namespace reshadefx
