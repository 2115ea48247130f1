#pragma once

#include "common/types.h"

namespace CPU::PGXP
{

void Initialize();
void Reset();
void Shutdown();

// Memory, COP2 and move hooks (instruction word first).
void CPU_LW(u32 instr, u32 addr, u32 value);
void CPU_LBx(u32 instr, u32 addr, u32 value);
void CPU_LH(u32 instr, u32 addr, u32 value);
void CPU_LHU(u32 instr, u32 addr, u32 value);
void CPU_LWx(u32 instr, u32 addr, u32 value);
void CPU_SB(u32 instr, u32 addr, u32 value);
void CPU_SH(u32 instr, u32 addr, u32 value);
void CPU_SW(u32 instr, u32 addr, u32 value);
void CPU_SWx(u32 instr, u32 addr, u32 value);
void CPU_LWC2(u32 instr, u32 addr, u32 value);
void CPU_SWC2(u32 instr, u32 addr, u32 value);
void CPU_MFC2(u32 instr, u32 value);
void CPU_MTC2(u32 instr, u32 value);
void CPU_MOVE(u32 dest, u32 src, u32 src_value);
// Destination in bits 8-15, source in bits 0-7.
void CPU_MOVE_Packed(u32 dest_and_src, u32 src_value);

// GTE hooks, called after the native command.
void GTE_RTPS(float x, float y, float z, u32 sxy);
bool GTE_NCLIP_valid(u32 sxy0, u32 sxy1, u32 sxy2);
float GTE_NCLIP();
void GTE_DropPreciseMACIR();
// mac_before is null for GPF.
void GTE_GPF_GPL(const u32 ir_before[3], const u32* mac_before, u8 shift);
void GTE_MVMVA(u32 command, const u32 ir_before[3]);

// Arithmetic hooks of CPU tracking.
void CPU_ADDI(u32 instr, u32 rs_val);
void CPU_ANDI(u32 instr, u32 rs_val);
void CPU_ORI(u32 instr, u32 rs_val);
void CPU_XORI(u32 instr, u32 rs_val);
void CPU_SLTI(u32 instr, u32 rs_val);
void CPU_SLTIU(u32 instr, u32 rs_val);
void CPU_LUI(u32 instr);
void CPU_ADD(u32 instr, u32 rs_val, u32 rt_val);
void CPU_SUB(u32 instr, u32 rs_val, u32 rt_val);
void CPU_AND_(u32 instr, u32 rs_val, u32 rt_val);
void CPU_OR_(u32 instr, u32 rs_val, u32 rt_val);
void CPU_XOR_(u32 instr, u32 rs_val, u32 rt_val);
void CPU_NOR(u32 instr, u32 rs_val, u32 rt_val);
void CPU_SLT(u32 instr, u32 rs_val, u32 rt_val);
void CPU_SLTU(u32 instr, u32 rs_val, u32 rt_val);
void CPU_MULT(u32 instr, u32 rs_val, u32 rt_val);
void CPU_MULTU(u32 instr, u32 rs_val, u32 rt_val);
void CPU_DIV(u32 instr, u32 rs_val, u32 rt_val);
void CPU_DIVU(u32 instr, u32 rs_val, u32 rt_val);
void CPU_SLL(u32 instr, u32 rt_val);
void CPU_SRL(u32 instr, u32 rt_val);
void CPU_SRA(u32 instr, u32 rt_val);
void CPU_SLLV(u32 instr, u32 rs_val, u32 rt_val);
void CPU_SRLV(u32 instr, u32 rs_val, u32 rt_val);
void CPU_SRAV(u32 instr, u32 rs_val, u32 rt_val);
void CPU_MFC0(u32 instr, u32 value);
void CPU_MTC0(u32 instr, u32 value);

// The precise position of the vertex whose packed position `value` was read from guest memory at `address`, drawing
// offset applied; true only when it came from that memory shadow with a valid depth. Otherwise the vertex cache's
// position, or (x, y, 1.0), and false.
bool GetPreciseVertex(u32 address, u32 value, s32 x, s32 y, s32 offset_x, s32 offset_y, float* out_x, float* out_y,
                      float* out_w);

} // namespace CPU::PGXP
