#pragma once

#include "common/types.h"

namespace CPU
{
union Registers;
}

// Host file access for guest programs, through BREAK calls, confined to the "PCDrv"/"Root" folder.
namespace PCDrv
{

void Initialize();
void Reset();
void Shutdown();

// Offered every BREAK while host file access is enabled; true when the call was handled.
bool HandleSyscall(u32 instruction, CPU::Registers& regs);

} // namespace PCDrv
