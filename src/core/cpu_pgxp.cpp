/*
 * Gives every PGXP hook an empty body, so a caller can report loads, stores, moves and arithmetic
 * without changing any state. With no shadow values kept, the single query, GetPreciseVertex,
 * answers from its arguments alone. No call depends on an earlier one: hooks may run before
 * Initialize, after Shutdown or in any order, with the same result.
 */
#include "core/cpu_pgxp.h"

// STAND-IN(cpu_pgxp): the hooks record nothing.

void CPU::PGXP::Initialize() {}

void CPU::PGXP::Reset() {}

void CPU::PGXP::Shutdown() {}

void CPU::PGXP::CPU_LW(u32 instr, u32 addr, u32 value) {}

void CPU::PGXP::CPU_LBx(u32 instr, u32 addr, u32 value) {}

void CPU::PGXP::CPU_LH(u32 instr, u32 addr, u32 value) {}

void CPU::PGXP::CPU_LHU(u32 instr, u32 addr, u32 value) {}

void CPU::PGXP::CPU_LWx(u32 instr, u32 addr, u32 value) {}

void CPU::PGXP::CPU_SB(u32 instr, u32 addr, u32 value) {}

void CPU::PGXP::CPU_SH(u32 instr, u32 addr, u32 value) {}

void CPU::PGXP::CPU_SW(u32 instr, u32 addr, u32 value) {}

void CPU::PGXP::CPU_SWx(u32 instr, u32 addr, u32 value) {}

void CPU::PGXP::CPU_LWC2(u32 instr, u32 addr, u32 value) {}

void CPU::PGXP::CPU_SWC2(u32 instr, u32 addr, u32 value) {}

void CPU::PGXP::CPU_MFC2(u32 instr, u32 value) {}

void CPU::PGXP::CPU_MTC2(u32 instr, u32 value) {}

void CPU::PGXP::CPU_MOVE(u32 dest, u32 src, u32 src_value) {}

void CPU::PGXP::CPU_ADDI(u32 instr, u32 rs_val) {}

void CPU::PGXP::CPU_ANDI(u32 instr, u32 rs_val) {}

void CPU::PGXP::CPU_ORI(u32 instr, u32 rs_val) {}

void CPU::PGXP::CPU_XORI(u32 instr, u32 rs_val) {}

void CPU::PGXP::CPU_SLTI(u32 instr, u32 rs_val) {}

void CPU::PGXP::CPU_SLTIU(u32 instr, u32 rs_val) {}

void CPU::PGXP::CPU_LUI(u32 instr) {}

void CPU::PGXP::CPU_ADD(u32 instr, u32 rs_val, u32 rt_val) {}

void CPU::PGXP::CPU_SUB(u32 instr, u32 rs_val, u32 rt_val) {}

void CPU::PGXP::CPU_AND_(u32 instr, u32 rs_val, u32 rt_val) {}

void CPU::PGXP::CPU_OR_(u32 instr, u32 rs_val, u32 rt_val) {}

void CPU::PGXP::CPU_XOR_(u32 instr, u32 rs_val, u32 rt_val) {}

void CPU::PGXP::CPU_NOR(u32 instr, u32 rs_val, u32 rt_val) {}

void CPU::PGXP::CPU_SLT(u32 instr, u32 rs_val, u32 rt_val) {}

void CPU::PGXP::CPU_SLTU(u32 instr, u32 rs_val, u32 rt_val) {}

void CPU::PGXP::CPU_MULT(u32 instr, u32 rs_val, u32 rt_val) {}

void CPU::PGXP::CPU_MULTU(u32 instr, u32 rs_val, u32 rt_val) {}

void CPU::PGXP::CPU_DIV(u32 instr, u32 rs_val, u32 rt_val) {}

void CPU::PGXP::CPU_DIVU(u32 instr, u32 rs_val, u32 rt_val) {}

void CPU::PGXP::CPU_SLL(u32 instr, u32 rt_val) {}

void CPU::PGXP::CPU_SRL(u32 instr, u32 rt_val) {}

void CPU::PGXP::CPU_SRA(u32 instr, u32 rt_val) {}

void CPU::PGXP::CPU_SLLV(u32 instr, u32 rs_val, u32 rt_val) {}

void CPU::PGXP::CPU_SRLV(u32 instr, u32 rs_val, u32 rt_val) {}

void CPU::PGXP::CPU_SRAV(u32 instr, u32 rs_val, u32 rt_val) {}

void CPU::PGXP::CPU_MFC0(u32 instr, u32 value) {}

void CPU::PGXP::CPU_MTC0(u32 instr, u32 value) {}

// Converts the integer x and y to float and sets w to 1, ignoring address, value and both offsets.
// With x = -5 and y = 12 the outputs are -5.0, 12.0 and 1.0. All three outputs are written on each
// call, so none may be null.
bool CPU::PGXP::GetPreciseVertex(u32 address, u32 value, s32 x, s32 y, s32 offset_x, s32 offset_y, float* out_x,
                                 float* out_y, float* out_w)
{
  *out_x = static_cast<float>(x);
  *out_y = static_cast<float>(y);
  *out_w = 1.0f;
  // False comes with outputs that are already filled in, so a caller can use the plain integer
  // position without computing a fallback of its own.
  return false;
}
