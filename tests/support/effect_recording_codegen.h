/*
 * Stands in for a real code generator by logging: each overridden call appends one line to calls,
 * and those that produce an id end it with "-> %id". Most ids come from one running counter,
 * m_next_id, so they follow the order of the calls. The define_ methods also fill the info records
 * and store copies in the base class or in m_module, which write_result hands over. The block
 * methods keep m_current_block and m_last_block up to date, and every leave_block method goes
 * through end_block. The static text helpers fix how types, constants and expressions look in a
 * line.
 */
#pragma once

// A code generator for the effect parser's tests: it hands out ids, keeps blocks and the records the parser
// looks up, and writes every call with its arguments as one line of text, so that a test reads the sequence.

#include "reshadefx/effect_codegen.h"

#include <cstdio>
#include <string>
#include <vector>

namespace reshadefx_test
{

using namespace reshadefx;

class recording_codegen : public codegen
{
public:
  // Grows for the life of the generator; write_result empties the module but not this list.
  std::vector<std::string> calls;

  // The lines joined with line feeds, for comparisons that show the whole sequence on failure.
  std::string text() const
  {
    std::string result;
    for (const std::string& line : calls)
      result += line + "\n";
    return result;
  }

  // The lines that begin with the given call name.
  std::vector<std::string> calls_named(const std::string& name) const
  {
    std::vector<std::string> result;
    for (const std::string& line : calls)
    {
      // The added space makes the name match as a whole word: "emit_call" does not pick up
      // "emit_call_intrinsic" lines. The equality test catches lines that hold nothing but the
      // name, such as "leave_function".
      if (line.compare(0, name.size() + 1, name + " ") == 0 || line == name)
        result.push_back(line);
    }
    return result;
  }

  static std::string id_text(u32 id) { return "%" + std::to_string(id); }

  // Braces enclose array elements and parentheses the components of one value, so a float array of
  // 1 and 2 reads "{(1), (2)}". An array constant without elements gives "{}".
  static std::string value_text(const type& t, const constant& value)
  {
    if (t.is_array() || !value.elements.empty())
    {
      // Clearing array_length makes the recursive call treat each element as a single value;
      // otherwise it would take the array branch again and print braces instead of the scalars.
      type element = t;
      element.array_length = 0;
      std::string result = "{";
      for (size_t i = 0; i < value.elements.size(); i++)
        result += (i ? ", " : "") + value_text(element, value.elements[i]);
      return result + "}";
    }
    if (t.base == type::base_string)
      return "\"" + value.text + "\"";
    std::string result = "(";
    // The smaller count guards the reads below: a three-component type whose constant holds two
    // scalars prints two, and surplus scalars are left out.
    const size_t count = std::min<size_t>(t.components(), value.scalars.size());
    for (size_t i = 0; i < count; i++)
    {
      // The type decides how the stored scalar is read. %g keeps six significant digits and drops
      // trailing zeros, so 1.0 prints as 1, and two floats that differ only beyond the sixth digit
      // look alike.
      char buffer[32];
      if (t.is_floating())
        std::snprintf(buffer, sizeof(buffer), "%g", value.float_at(i));
      else if (t.is_signed())
        std::snprintf(buffer, sizeof(buffer), "%d", value.int_at(i));
      else
        std::snprintf(buffer, sizeof(buffer), "%u", value.scalars[i]);
      result += (i ? ", " : "") + std::string(buffer);
    }
    return result + ")";
  }

  static std::string expression_text(const expression& exp)
  {
    // Only a constant without an id and without pending access steps is written out by value. A
    // compile-time expression that already has an id, or still has steps, takes the id form below.
    if (exp.compile_time && exp.access_steps.empty() && exp.value_id == 0)
      return "const " + exp.type.description() + " " + value_text(exp.type, exp.known_value);
    std::string result = id_text(exp.value_id);
    // Steps are appended in the order they are stored, so member 1 of %7 indexed by %9 reads
    // "%7.member(1)[%9]".
    for (const expression::operation& step : exp.access_steps)
    {
      switch (step.kind)
      {
      case expression::operation::operation_kind::cast:
        result += ".cast(" + step.to.description() + ")";
        break;
      case expression::operation::operation_kind::member:
        result += ".member(" + std::to_string(step.index) + ")";
        break;
      case expression::operation::operation_kind::dynamic_index:
        // For a dynamic index, step.index is the id of the value that holds the index, hence the
        // percent sign; a constant index is the number itself.
        result += "[" + id_text(step.index) + "]";
        break;
      case expression::operation::operation_kind::constant_index:
        result += "[" + std::to_string(step.index) + "]";
        break;
      case expression::operation::operation_kind::swizzle:
      {
        result += ".swizzle(";
        // A negative entry ends the swizzle: {0, 1, -1, -1} gives ".swizzle(0 1)". The bound of 4
        // stops the loop when all entries are used.
        for (size_t i = 0; i < 4 && step.swizzle[i] >= 0; i++)
          result += (i ? " " : "") + std::to_string(step.swizzle[i]);
        result += ")";
        break;
      }
      }
    }
    return result;
  }

  static std::string list_text(const std::vector<expression>& arguments)
  {
    std::string result = "(";
    for (size_t i = 0; i < arguments.size(); i++)
      result += (i ? ", " : "") + expression_text(arguments[i]);
    return result + ")";
  }

  static std::string op_text(tokenid op) { return token::id_to_name(op); }

  void write_result(module& result) override
  {
    // Recorded like any other call, so the line also shows that the parser's result was fetched.
    record("write_result");
    result = std::move(m_module);
    // A moved-from module has no dependable content, so it is reset. This also resets the binding
    // counters and the uniform size kept in it, while m_next_id runs on.
    m_module = {};
  }

  u32 define_struct(const location&, struct_info& info) override
  {
    // The id goes into info before the copy is stored, so that the caller's record and the stored
    // one agree. The other define_ methods that store a record keep the same order.
    info.definition = m_next_id++;
    m_structs.push_back(info);
    return record_id("define_struct " + info.unique_name, info.definition);
  }

  u32 define_texture(const location&, texture_info& info) override
  {
    info.id = m_next_id++;
    // Textures draw no binding number here; samplers and storages each count up with a counter of
    // their own. The same value goes into a sampler's texture_binding.
    info.binding = 0xFFFFFFFFu;
    m_module.textures.push_back(info);
    return record_id("define_texture " + info.unique_name, info.id);
  }

  u32 define_sampler(const location&, const texture_info& texture, sampler_info& info) override
  {
    info.id = m_next_id++;
    info.binding = m_module.num_sampler_bindings++;
    info.texture_binding = 0xFFFFFFFFu;
    m_module.samplers.push_back(info);
    return record_id("define_sampler " + info.unique_name + " " + texture.unique_name, info.id);
  }

  u32 define_storage(const location&, const texture_info& texture, storage_info& info) override
  {
    info.id = m_next_id++;
    info.binding = m_module.num_storage_bindings++;
    m_module.storages.push_back(info);
    return record_id("define_storage " + info.unique_name + " " + texture.unique_name, info.id);
  }

  u32 define_uniform(const location&, uniform_info& info) override
  {
    const u32 id = m_next_id++;
    // Four bytes per component, times the array length, where a length below 1 counts as one.
    // Uniforms are packed back to back without alignment: starting from a total of 0, a float gets
    // offset 0 and size 4, a float2 array of 3 gets offset 4 and size 24, and the total becomes
    // 28.
    info.size = info.type.components() * 4 * static_cast<u32>(std::max(info.type.array_length, 1));
    info.offset = m_module.total_uniform_size;
    m_module.total_uniform_size += info.size;
    m_module.uniforms.push_back(info);
    std::string line = "define_uniform " + info.type.description() + " " + info.name;
    if (info.has_initializer_value)
      line += " = " + value_text(info.type, info.initializer_value);
    // The id appears only in the line and the return value; it is not written into info.
    return record_id(line, id);
  }

  u32 define_variable(const location&, const type& var_type, std::string name, bool global,
                      u32 initializer_value) override
  {
    const u32 id = m_next_id++;
    // The quotes keep an empty name visible as ''. An initializer_value of 0 is printed as "init
    // %0".
    return record_id("define_variable " + var_type.description() + " '" + name + "' " + (global ? "global" : "local") +
                         " init " + id_text(initializer_value),
                     id);
  }

  u32 define_function(const location&, function_info& info) override
  {
    // The function takes its id before its parameters, which follow in order: a function %5 with
    // two parameters gives them %6 and %7.
    info.id = m_next_id++;
    // compiled::body() finds the start of a function by this "define_function" prefix, so a change
    // to the word has to be made there too.
    std::string line = "define_function " + info.unique_name + " " + info.return_type.description() + " (";
    for (size_t i = 0; i < info.parameter_list.size(); i++)
    {
      info.parameter_list[i].definition = m_next_id++;
      line += (i ? ", " : "") + info.parameter_list[i].type.description() + " " + info.parameter_list[i].name + " " +
              id_text(info.parameter_list[i].definition);
    }
    // The copy is made after all ids are filled in. Since it sits behind a pointer, its address
    // stays valid when m_functions grows.
    m_functions.push_back(std::make_unique<function_info>(info));
    return record_id(line + ")", info.id);
  }

  // The line is built before the name changes, so the log shows the plain name and the module the
  // final one. With num_threads {8, 8, 1}, a function CS is logged as CS and entered as CS_8_8_1.
  // A null num_threads leaves the name alone; otherwise three values are read.
  void define_entry_point(function_info& function, shader_type stype, const s32* num_threads) override
  {
    std::string line = "define_entry_point " + function.unique_name + " " + std::to_string(static_cast<u32>(stype));
    if (num_threads)
    {
      line += " {" + std::to_string(num_threads[0]) + ", " + std::to_string(num_threads[1]) + ", " +
              std::to_string(num_threads[2]) + "}";
      function.unique_name += "_" + std::to_string(num_threads[0]) + "_" + std::to_string(num_threads[1]) + "_" +
                              std::to_string(num_threads[2]);
    }
    record(line);
    // A repeated name adds no second entry point, though the call is still logged. Only the names
    // are compared, not the stages.
    for (const entry_point& existing : m_module.entry_points)
    {
      if (existing.name == function.unique_name)
        return;
    }
    m_module.entry_points.push_back({function.unique_name, stype});
  }

  u32 emit_load(const expression& exp, bool force_new_id) override
  {
    const std::string line = "emit_load " + expression_text(exp) + (force_new_id ? " force" : "");
    // A plain value that is not a compile-time constant needs no new id: loading %7 returns %7 and
    // the counter stays put. Access steps, a compile-time value or force_new_id each lead to a
    // fresh id.
    if (!exp.compile_time && exp.access_steps.empty() && !force_new_id)
      return record_id(line, exp.value_id);
    return record_id(line, m_next_id++);
  }

  void emit_store(const expression& exp, u32 value) override
  {
    record("emit_store " + expression_text(exp) + " <- " + id_text(value));
  }

  u32 emit_constant(const type& value_type, const constant& value) override
  {
    // Equal constants are not merged; each call gets an id of its own.
    return record_id("emit_constant " + value_type.description() + " " + value_text(value_type, value), m_next_id++);
  }

  u32 emit_unary_op(const location&, tokenid op, const type& result_type, u32 value) override
  {
    return record_id("emit_unary_op " + op_text(op) + " " + result_type.description() + " " + id_text(value),
                     m_next_id++);
  }

  u32 emit_binary_op(const location&, tokenid op, const type& result_type, const type& operand_type, u32 left,
                     u32 right) override
  {
    // Result and operand type are both written, since they can differ: a comparison of floats
    // yields a bool.
    return record_id("emit_binary_op " + op_text(op) + " " + result_type.description() + " " +
                         operand_type.description() + " " + id_text(left) + " " + id_text(right),
                     m_next_id++);
  }

  u32 emit_ternary_op(const location&, tokenid op, const type& result_type, u32 condition, u32 true_value,
                      u32 false_value) override
  {
    return record_id("emit_ternary_op " + op_text(op) + " " + result_type.description() + " " + id_text(condition) +
                         " " + id_text(true_value) + " " + id_text(false_value),
                     m_next_id++);
  }

  u32 emit_call(const location&, u32 function, const type& result_type,
                const std::vector<expression>& arguments) override
  {
    return record_id("emit_call " + id_text(function) + " " + result_type.description() + " " + list_text(arguments),
                     m_next_id++);
  }

  u32 emit_call_intrinsic(const location&, u32 intrinsic, const type& result_type,
                          const std::vector<expression>& arguments) override
  {
    // The intrinsic is a plain number and not an id, so it has no percent sign, unlike the
    // function in emit_call.
    return record_id("emit_call_intrinsic " + std::to_string(intrinsic) + " " + result_type.description() + " " +
                         list_text(arguments),
                     m_next_id++);
  }

  u32 emit_construct(const location&, const type& result_type, const std::vector<expression>& arguments) override
  {
    return record_id("emit_construct " + result_type.description() + " " + list_text(arguments), m_next_id++);
  }

  void emit_if(const location&, u32 condition_value, u32 condition_block, u32 true_block, u32 false_block,
               u32 selection_flags) override
  {
    record("emit_if " + id_text(condition_value) + " " + id_text(condition_block) + " " + id_text(true_block) + " " +
           id_text(false_block) + " " + std::to_string(selection_flags));
  }

  u32 emit_phi(const location&, u32, u32, u32, u32, u32, u32, const type&) override
  {
    // The block, value and type arguments are left out of the line, so a test sees only that a phi
    // was emitted and which id it got.
    return record_id("emit_phi", m_next_id++);
  }

  void emit_loop(const location&, u32 condition_value, u32 prev_block, u32 header_block, u32 condition_block,
                 u32 loop_block, u32 continue_block, u32 loop_flags) override
  {
    // The values stand without labels, in parameter order: condition value, then previous, header,
    // condition, loop and continue block, then the flags.
    record("emit_loop " + id_text(condition_value) + " " + id_text(prev_block) + " " + id_text(header_block) + " " +
           id_text(condition_block) + " " + id_text(loop_block) + " " + id_text(continue_block) + " " +
           std::to_string(loop_flags));
  }

  void emit_switch(const location&, u32 selector_value, u32 selector_block, u32 default_label, u32 default_block,
                   const std::vector<u32>& case_literal_and_labels, const std::vector<u32>& case_blocks,
                   u32 selection_flags) override
  {
    std::string line = "emit_switch " + id_text(selector_value) + " " + id_text(selector_block) + " " +
                       id_text(default_label) + " " + id_text(default_block) + " [";
    // The list is flat, a literal followed by its label, so the loop moves in twos: {3, 12, 5, 14}
    // becomes "3:%12, 5:%14". Testing i + 1 keeps an unpaired last entry from being read past the
    // end.
    for (size_t i = 0; i + 1 < case_literal_and_labels.size(); i += 2)
      line +=
          (i ? ", " : "") + std::to_string(case_literal_and_labels[i]) + ":" + id_text(case_literal_and_labels[i + 1]);
    line += "] [";
    for (size_t i = 0; i < case_blocks.size(); i++)
      line += (i ? ", " : "") + id_text(case_blocks[i]);
    record(line + "] " + std::to_string(selection_flags));
  }

  // The id comes from the base class, which also serves open_function_body; that one leaves no
  // line in the log.
  u32 create_block() override { return record_id("create_block", codegen::create_block()); }

  u32 set_block(u32 id) override
  {
    record("set_block " + id_text(id));
    const u32 previous = m_current_block;
    // The old block becomes the last block even if it was 0, and is returned so that the caller
    // can switch back to it. The returned id is not part of the line.
    m_last_block = m_current_block;
    m_current_block = id;
    return previous;
  }

  void enter_block(u32 id) override
  {
    record("enter_block " + id_text(id));
    // Unlike set_block, this leaves m_last_block as it was, so the block ended before can still be
    // asked for.
    m_current_block = id;
  }

  // With no block open, kill and return give 0, whereas the switch and branch calls below give
  // m_last_block.
  u32 leave_block_and_kill() override { return record_id("leave_block_and_kill", end_block(0)); }

  u32 leave_block_and_return(u32 value) override
  {
    return record_id("leave_block_and_return " + id_text(value), end_block(0));
  }

  u32 leave_block_and_switch(u32 value, u32 default_target) override
  {
    // The argument is read before end_block changes anything. If %4 was just ended and no block
    // has been entered since, another branch therefore reports %4 again.
    return record_id("leave_block_and_switch " + id_text(value) + " " + id_text(default_target),
                     end_block(m_last_block));
  }

  u32 leave_block_and_branch(u32 target, u32 kind) override
  {
    return record_id("leave_block_and_branch " + id_text(target) + " " + std::to_string(kind), end_block(m_last_block));
  }

  u32 leave_block_and_branch_conditional(u32 condition, u32 true_target, u32 false_target) override
  {
    return record_id("leave_block_and_branch_conditional " + id_text(condition) + " " + id_text(true_target) + " " +
                         id_text(false_target),
                     end_block(m_last_block));
  }

  // Touches no block state; the block is closed by the leave_block call before it.
  void leave_function() override { record("leave_function"); }

  // Lets a test stand inside a function body without a function definition.
  void open_function_body() { m_current_block = codegen::create_block(); }

private:
  void record(std::string line) { calls.push_back(std::move(line)); }

  u32 record_id(const std::string& line, u32 id)
  {
    calls.push_back(line + " -> " + id_text(id));
    return id;
  }

  // The ended block, or what_if_none when no block was current.
  u32 end_block(u32 what_if_none)
  {
    // Block id 0 stands for "no current block", so a real block must never have that id.
    if (m_current_block == 0)
      return what_if_none;
    m_last_block = m_current_block;
    // Clearing the current block marks what follows as outside any block until enter_block or
    // set_block opens the next one.
    m_current_block = 0;
    return m_last_block;
  }
};

} // namespace reshadefx_test
