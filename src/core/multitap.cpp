#include "core/multitap.h"

// The serial protocol is not emulated yet: the adapter only remembers whether it is plugged in.

void Multitap::SetEnable(bool enable, u32 base_index)
{
  m_enabled = enable;
  m_base_index = base_index;
}
