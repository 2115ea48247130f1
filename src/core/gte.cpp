#include "core/gte.h"
#include "core/cpu_core.h"

#include "util/state_wrapper.h"

#include <cstring>

// The register file is stored raw in the CPU state; commands are not emulated yet.

void GTE::Initialize()
{
  std::memset(CPU::g_state.gte_regs, 0, sizeof(CPU::g_state.gte_regs));
}

void GTE::Reset()
{
  std::memset(CPU::g_state.gte_regs, 0, sizeof(CPU::g_state.gte_regs));
}

bool GTE::DoState(StateWrapper& sw)
{
  for (u32& reg : CPU::g_state.gte_regs)
    sw.Do(&reg);
  return !sw.HasError();
}

void GTE::UpdateAspectRatio()
{
}

u32 GTE::ReadRegister(u32 index)
{
  return CPU::g_state.gte_regs[index & 63];
}

void GTE::WriteRegister(u32 index, u32 value)
{
  CPU::g_state.gte_regs[index & 63] = value;
}

void GTE::ExecuteInstruction(u32 instruction_bits)
{
}
