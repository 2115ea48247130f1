#pragma once

#include "common/types.h"

namespace CPU {
union Registers;
}

namespace PCDrv {

// Offered every BREAK while host file access is enabled; true when the call was handled.
bool HandleSyscall(u32 instruction, CPU::Registers& regs);

} // namespace PCDrv
