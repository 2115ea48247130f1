#include "core/pcdrv.h"

// Host file access is not available yet: no BREAK is handled.

bool PCDrv::HandleSyscall(u32 instruction, CPU::Registers& regs)
{
  return false;
}
