#pragma once

// What the generators that write source text share: each block is a text of statements, which the structured
// statements join and a function's end wraps into its body.

#include "reshadefx/effect_codegen.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace reshadefx
{

bool is_sampler_kind(u8 base);
bool is_storage_kind(u8 base);

// The built-ins that GLSL and HLSL both call by the effect language's name with the same arguments, or null.
const char* same_named_builtin(u32 id);

// Stands where a continue jumps to until the loop puts the continue block's statements there.
std::string continue_marker(u32 block);
// Replaces every marker from the start, searching on behind each inserted text.
void replace_markers(std::string& text, const std::string& marker, const std::string& replacement);

// The labels of the switch section at `i` of the (literal, label) pairs: "\tcase N: ", then "default: " when its
// label is the default label (which is used up then), else "case M: " for each later literal of the same label
// (whose label is then cleared, so that it gets no section of its own).
void write_case_labels(std::string& code, std::vector<u32>& pairs, size_t i, u32& default_label);

class codegen_text : public codegen
{
public:
  u32 create_block() override;
  u32 set_block(u32 id) override;
  void enter_block(u32 id) override;
  u32 leave_block_and_kill() override;
  u32 leave_block_and_return(u32 value) override;
  u32 leave_block_and_switch(u32 value, u32 default_target) override;
  u32 leave_block_and_branch(u32 target, u32 kind) override;
  u32 leave_block_and_branch_conditional(u32 condition, u32 true_target, u32 false_target) override;
  void leave_function() override;

protected:
  codegen_text() { m_block_texts[0].reserve(8192); }

  // A broken calling contract: asserts in debug builds, and in release builds makes write_result give no code.
  std::string& block_text(u32 id);

  virtual void write_constant(std::string& text, const type& t, const constant& value) const = 0;
  virtual std::string id_to_name(u32 id) const = 0;

  std::unordered_map<u32, std::string> m_block_texts;
  bool m_failed = false;
};

} // namespace reshadefx
