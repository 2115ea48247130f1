// Host register operands of the register-cache recompiler's x86-64 emitters, shared by its x86-64 source files.
#pragma once

#include "core/cpu/recompiler/cpu_recompiler_types.h"

#include <xbyak/xbyak.h>

namespace CPU::Recompiler
{

inline Xbyak::Reg8 GetHostReg8(HostReg reg)
{
  // spl, bpl, sil and dil need the REX form; ah-dh are never meant.
  return Xbyak::Reg8(static_cast<int>(reg), reg >= 4 && reg < 8);
}
inline Xbyak::Reg16 GetHostReg16(HostReg reg)
{
  return Xbyak::Reg16(static_cast<int>(reg));
}
inline Xbyak::Reg32 GetHostReg32(HostReg reg)
{
  return Xbyak::Reg32(static_cast<int>(reg));
}
inline Xbyak::Reg64 GetHostReg64(HostReg reg)
{
  return Xbyak::Reg64(static_cast<int>(reg));
}

// The register at a value size.
inline Xbyak::Reg GetHostReg(HostReg reg, RegSize size)
{
  switch (size)
  {
  case RegSize_8:
    return GetHostReg8(reg);
  case RegSize_16:
    return GetHostReg16(reg);
  case RegSize_32:
    return GetHostReg32(reg);
  default:
    return GetHostReg64(reg);
  }
}

} // namespace CPU::Recompiler
