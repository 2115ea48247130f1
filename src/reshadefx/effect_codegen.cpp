/*
 * Base behaviour a generator can keep or override: block ids from the shared counter, a load as
 * access chain, and linear lookups through m_records that give null for an unknown id.
 */
#include "reshadefx/effect_codegen.h"

namespace reshadefx
{

codegen::~codegen() = default;

u32 codegen::emit_access_chain(const expression& exp, size_t& chain_index)
{
  // Every step is reported as covered because the load yields the fully accessed value.
  chain_index = exp.access_steps.size();
  return emit_load(exp, false);
}

bool codegen::is_in_function() const
{
  return m_current_block != 0;
}

u32 codegen::create_block()
{
  return m_next_id++;
}

const struct_info* codegen::find_struct(u32 definition) const
{
  for (const struct_info& info : m_records->m_structs)
  {
    if (info.definition == definition)
      return &info;
  }
  return nullptr;
}

function_info* codegen::find_function(u32 id) const
{
  for (const std::unique_ptr<function_info>& info : m_records->m_functions)
  {
    if (info->id == id)
      return info.get();
  }
  return nullptr;
}

} // namespace reshadefx
