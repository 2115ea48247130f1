#pragma once

// The GLSL generator's class, shared by the files that write its declarations, function bodies and intrinsics.

#include "reshadefx/effect_codegen_glsl.h"
#include "reshadefx/effect_codegen_text.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace reshadefx::glsl
{

class codegen_glsl final : public codegen_text
{
public:
  enum class naming
  {
    plain = 0,
    expression = 3,
  };

  codegen_glsl(bool gles, bool vulkan_semantics, bool debug_info, bool uniforms_as_spec_constants,
               bool enable_16bit_types, bool flip_vertex_y)
      : m_gles(gles), m_debug_info(debug_info), m_vulkan_semantics(vulkan_semantics),
        m_uniforms_as_spec_constants(uniforms_as_spec_constants), m_enable_16bit_types(enable_16bit_types),
        m_flip_vertex_y(flip_vertex_y)
  {
  }

  void write_result(module& result) override;

  u32 define_struct(const location& loc, struct_info& info) override;
  u32 define_texture(const location& loc, texture_info& info) override;
  u32 define_sampler(const location& loc, const texture_info& texture, sampler_info& info) override;
  u32 define_storage(const location& loc, const texture_info& texture, storage_info& info) override;
  u32 define_uniform(const location& loc, uniform_info& info) override;
  u32 define_variable(const location& loc, const type& var_type, std::string name, bool global,
                      u32 initializer_value) override;
  u32 define_function(const location& loc, function_info& info) override { return define_function(loc, info, false); }
  void define_entry_point(function_info& function, shader_type stype, const s32* num_threads) override;

  u32 emit_load(const expression& exp, bool force_new_id) override;
  void emit_store(const expression& exp, u32 value) override;
  u32 emit_constant(const type& value_type, const constant& value) override;
  u32 emit_unary_op(const location& loc, tokenid op, const type& result_type, u32 value) override;
  u32 emit_binary_op(const location& loc, tokenid op, const type& result_type, const type& operand_type, u32 left,
                     u32 right) override;
  u32 emit_ternary_op(const location& loc, tokenid op, const type& result_type, u32 condition, u32 true_value,
                      u32 false_value) override;
  u32 emit_call(const location& loc, u32 function, const type& result_type,
                const std::vector<expression>& arguments) override;
  u32 emit_call_intrinsic(const location& loc, u32 intrinsic, const type& result_type,
                          const std::vector<expression>& arguments) override;
  u32 emit_construct(const location& loc, const type& result_type, const std::vector<expression>& arguments) override;
  void emit_if(const location& loc, u32 condition_value, u32 condition_block, u32 true_block, u32 false_block,
               u32 selection_flags) override;
  u32 emit_phi(const location& loc, u32 condition_value, u32 condition_block, u32 true_value, u32 true_block,
               u32 false_value, u32 false_block, const type& value_type) override;
  void emit_loop(const location& loc, u32 condition_value, u32 prev_block, u32 header_block, u32 condition_block,
                 u32 loop_block, u32 continue_block, u32 loop_flags) override;
  void emit_switch(const location& loc, u32 selector_value, u32 selector_block, u32 default_label, u32 default_block,
                   const std::vector<u32>& case_literal_and_labels, const std::vector<u32>& case_blocks,
                   u32 selection_flags) override;
  void leave_function() override;

private:
  u32 define_function(const location& loc, function_info& info, bool is_entry);

  template<naming Mode>
  void define_name(u32 id, std::string name);
  void record_name(u32 id, std::string name);
  bool name_taken(const std::string& name) const;
  // The escaped name, with "_" and the id appended when another id holds it already.
  std::string unclashed_name(u32 id, const std::string& name) const;
  std::string id_to_name(u32 id) const override;
  static std::string escape_name(std::string name);

  void write_type(std::string& text, const type& t, bool declaration) const;
  void write_interface_type(std::string& text, const type& t) const;
  void write_constant(std::string& text, const type& t, const constant& value) const override;
  void write_location(std::string& text, const location& loc) const;
  static void write_array_suffix(std::string& text, const type& t);
  std::string semantic_to_builtin(std::string name, const std::string& semantic, shader_type stype) const;
  void define_interface_variable(std::string& text, type t, bool output, const std::string& name,
                                 const std::string& semantic, shader_type stype,
                                 std::unordered_map<std::string, std::string>& inputs);
  const struct_info& struct_of(const type& t);
  bool needs_input_conversion(const type& t) const;
  // Marks the function being generated as one that only compute sections can compile when `id` is groupshared data.
  void note_compute_use(u32 id);
  // Appends the text of a block that the statement consumes (the caller erases it afterwards).
  void append_consumed_block(std::string& code, u32 block);
  // The statement-attribute lines for a selection or loop, or nothing.
  std::string attribute_text(u32 flags, const char* first, const char* second);
  // The access chain written onto the base's name, as a load reads it.
  std::string access_text(const expression& exp);

  std::string m_uniform_block_text;
  std::unordered_map<u32, std::string> m_id_names;
  std::unordered_map<std::string, u32> m_name_uses;
  bool m_gles;
  bool m_debug_info;
  bool m_vulkan_semantics;
  bool m_uniforms_as_spec_constants;
  bool m_enable_16bit_types;
  bool m_flip_vertex_y;
  bool m_uses_control_flow_attributes = false;
  std::unordered_map<u32, u32> m_sampler_remap;
  std::unordered_map<std::string, u32> m_semantic_to_location;
  bool m_needs_fmod = false;
  bool m_needs_comp_or = false;
  bool m_needs_comp_and = false;
  bool m_needs_comp_cond = false;
  // Groupshared data, barriers and the functions that use them (directly or through calls) are written under a
  // condition that holds only in compute sections; which sections those are is known when the result is written.
  std::unordered_set<u32> m_groupshared_ids;
  std::unordered_set<u32> m_compute_only_functions;
  size_t m_function_start = 0;
  bool m_function_compute_only = false;
  bool m_function_is_entry = false;
  bool m_has_compute_only_text = false;
};

} // namespace reshadefx::glsl
