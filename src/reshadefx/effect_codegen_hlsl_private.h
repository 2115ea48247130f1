/*
 * Declares a generator that answers define and emit calls with HLSL source. Values travel between
 * calls as u32 ids, and id_to_name turns an id back into the name that stands for it in the text.
 * The base class holds the block texts, the current block and the id counter, while this class
 * adds the shader model, the names and what the finished result needs besides. Shader models are
 * written as ten times the major number plus the minor one, so 40 is 4.0 and 67 is 6.7.
 */
#pragma once

// The HLSL generator's class, shared by the files that write its declarations, function bodies and intrinsics.

#include "reshadefx/effect_codegen_hlsl.h"
#include "reshadefx/effect_codegen_text.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace reshadefx::hlsl
{

class codegen_hlsl final : public codegen_text
{
public:
  enum class naming
  {
    plain = 0,
    numbered = 1,
    snippet = 2,
  };

  // Stores the settings without checking them; the shader model has to be in the two-digit form,
  // since later code compares it with values such as 40 and 50.
  codegen_hlsl(u32 shader_model, bool debug_info, bool uniforms_as_spec_constants)
      : m_shader_model(shader_model), m_debug_info(debug_info), m_uniforms_as_spec_constants(uniforms_as_spec_constants)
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
  u32 define_function(const location& loc, function_info& info) override;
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
  // Returns a fresh id even for a void result. The arguments must be loaded values, because only
  // their value ids are read.
  u32 emit_call_intrinsic(const location& loc, u32 intrinsic, const type& result_type,
                          const std::vector<expression>& arguments) override;
  u32 emit_construct(const location& loc, const type& result_type, const std::vector<expression>& arguments) override;
  void emit_if(const location& loc, u32 condition_value, u32 condition_block, u32 true_block, u32 false_block,
               u32 selection_flags) override;
  u32 emit_phi(const location& loc, u32 condition_value, u32 condition_block, u32 true_value, u32 true_block,
               u32 false_value, u32 false_block, const type& value_type) override;
  void emit_loop(const location& loc, u32 condition_value, u32 prev_block, u32 header_block, u32 condition_block,
                 u32 loop_block, u32 continue_block, u32 loop_flags) override;
  // The literals and labels form one flat list of pairs: literal, label, literal, label.
  // write_case_labels overwrites labels it has merged, so it needs a copy of this constant list.
  void emit_switch(const location& loc, u32 selector_value, u32 selector_block, u32 default_label, u32 default_block,
                   const std::vector<u32>& case_literal_and_labels, const std::vector<u32>& case_blocks,
                   u32 selection_flags) override;

  static std::string escape_name(std::string name);
  // Below 40 the shader model 3 names, with other semantics moved to numbered TEXCOORD registers.
  std::string convert_semantic(const std::string& semantic);

private:
  // The mode is a template argument, so each call site fixes it at compile time.
  template<naming Mode>
  void define_name(u32 id, std::string name);
  // Has to work for an id that define_name has not seen: emit_call_intrinsic asks for the name
  // right after taking the id, then uses it in the declaration.
  std::string id_to_name(u32 id) const override;

  // Parameter form: all qualifiers; declaration form: static, precise, groupshared; plain form: none.
  template<bool IsParameter, bool IsDeclaration>
  void write_type(std::string& text, const type& t) const;
  // The base class also calls this with an empty constant, to give a function a return value after
  // a discard.
  void write_constant(std::string& text, const type& t, const constant& value) const override;
  template<bool AlwaysNameFile = false>
  void write_location(std::string& text, const location& loc);
  // Kept apart from write_type because HLSL puts array sizes after the variable's name, as in
  // "float a[4]".
  static void write_array_suffix(std::string& text, const type& t);

  // The access chain written onto the base's name, as a load reads it.
  std::string access_text(const expression& exp) const;
  void append_consumed_block(std::string& code, u32 block);
  bool condition_reads_uniform(const std::string& condition_text, const std::string& condition) const;

  std::string m_uniform_block_text;
  std::string m_last_line_file;
  std::unordered_map<u32, std::string> m_id_names;
  std::unordered_map<std::string, u32> m_name_uses;
  // Decides between native functions and emulations in emit_call_intrinsic.
  u32 m_shader_model;
  bool m_debug_info;
  bool m_uniforms_as_spec_constants;
  std::unordered_map<std::string, std::string> m_semantic_remap;
  // Turned on when a built-in with an id from 17 to 20 is written, whatever the shader model;
  // emit_call_intrinsic does not turn it off again.
  bool m_needs_bit_cast_helpers = false;
  // Sampler structs beyond the int, uint, float and float4 ones that every result declares, as "2D_float2".
  std::vector<std::string> m_extra_sampler_structs;
};

} // namespace reshadefx::hlsl
