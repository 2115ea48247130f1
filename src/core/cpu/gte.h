#pragma once

#include "common/types.h"

class StateWrapper;

// The geometry coprocessor (COP2). Its 64 registers live in CPU::g_state.gte_regs: 0-31 the data registers,
// 32-63 the control registers.
namespace GTE
{

// A COP2 command word.
struct Instruction
{
  u32 bits;

  constexpr u32 command() const { return bits & 0x3F; }
  constexpr bool lm() const { return (bits >> 10) & 1; }
  constexpr u32 mvmva_translation() const { return (bits >> 13) & 3; }
  constexpr u32 mvmva_vector() const { return (bits >> 15) & 3; }
  constexpr u32 mvmva_matrix() const { return (bits >> 17) & 3; }
  constexpr bool sf() const { return (bits >> 19) & 1; }

  constexpr u8 GetShift() const { return sf() ? 12 : 0; }
};

using InstructionImpl = void (*)(Instruction);

void Initialize();
void Reset();
bool DoState(StateWrapper& sw);

// Recomputes the widescreen projection scale from the display settings.
void UpdateAspectRatio();

// The values MFC2/CFC2/SWC2 see and the effects of MTC2/CTC2/LWC2; index 0-63.
u32 ReadRegister(u32 index);
void WriteRegister(u32 index, u32 value);

// How a write stores its value: the 16-bit registers keep the low half, sign- or zero-extended; SXYP, IRGB, ORGB,
// LZCS, LZCR and FLAG have rules of their own; the rest store the word.
enum class RegisterWriteKind : u8
{
  Word,
  SignExtend16,
  ZeroExtend16,
  Special,
};

constexpr RegisterWriteKind GetRegisterWriteKind(u32 index)
{
  switch (index)
  {
  case 1:
  case 3:
  case 5:
  case 8:
  case 9:
  case 10:
  case 11:
  case 36:
  case 44:
  case 52:
  case 58:
  case 59:
  case 61:
  case 62:
    return RegisterWriteKind::SignExtend16;
  case 7:
  case 16:
  case 17:
  case 18:
  case 19:
    return RegisterWriteKind::ZeroExtend16;
  case 15:
  case 28:
  case 29:
  case 30:
  case 31:
  case 63:
    return RegisterWriteKind::Special;
  default:
    return RegisterWriteKind::Word;
  }
}

// The raw word, no transfer rules applied.
u32* GetRegisterPtr(u32 index);

// Runs one command word now and moves the CPU's GTE completion tick past its duration.
void ExecuteInstruction(u32 bits);

// The handler for a command word and its cycle count, for code that does its own completion-tick bookkeeping.
InstructionImpl GetInstructionImpl(u32 bits, int* cycles);
InstructionImpl GetNativeInstructionImpl(u32 bits, int* cycles);

void Execute_RTPS(Instruction inst);
void Execute_RTPT(Instruction inst);
void Execute_NCLIP(Instruction inst);
// NCLIP over the precise screen positions when all three have them.
void Execute_NCLIP_PGXP(Instruction inst);
// Runs the native handler and then the precision tracker's hook for it.
void Execute_PGXPCPU(Instruction inst);
void Execute_OP(Instruction inst);
void Execute_DPCS(Instruction inst);
void Execute_INTPL(Instruction inst);
void Execute_MVMVA(Instruction inst);
void Execute_NCDS(Instruction inst);
void Execute_CDP(Instruction inst);
void Execute_NCDT(Instruction inst);
void Execute_DCPL(Instruction inst);
void Execute_NCCS(Instruction inst);
void Execute_CC(Instruction inst);
void Execute_NCS(Instruction inst);
void Execute_NCT(Instruction inst);
void Execute_SQR(Instruction inst);
void Execute_DPCT(Instruction inst);
void Execute_AVSZ3(Instruction inst);
void Execute_AVSZ4(Instruction inst);
void Execute_GPF(Instruction inst);
void Execute_GPL(Instruction inst);
void Execute_NCCT(Instruction inst);

} // namespace GTE

namespace CPU
{

// Name of GTE register 0-63 ("v0_xy" .. "flag"); the empty string above 63.
const char* GetGTERegisterName(u32 index);

} // namespace CPU
