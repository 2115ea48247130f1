#pragma once

#include "common/types.h"

// The adapter that puts four pads and cards on one port.
class Multitap
{
public:
  void SetEnable(bool enable, u32 base_index);
  bool IsEnabled() const { return m_enabled; }

private:
  bool m_enabled = false;
  u32 m_base_index = 0;
};
