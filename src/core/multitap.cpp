#include "core/multitap.h"

// STAND-IN(multitap): the adapter only remembers whether it is plugged in; it speaks no serial protocol.

void Multitap::SetEnable(bool enable, u32 base_index)
{
  m_enabled = enable;
  m_base_index = base_index;
}
