#pragma once

#include "common/types.h"

#include <optional>

// Width of a guest memory access; indexes handler tables and access-time triples.
enum class MemoryAccessSize : u32
{
  Byte = 0,
  HalfWord = 1,
  Word = 2,
  Count
};

// Direction of a guest memory access.
enum class MemoryAccessType : u32
{
  Read = 0,
  Write = 1,
  Count
};

// Precision-tracking mode an executor is instantiated for.
enum class PGXPMode : u8
{
  Off = 0,
  Memory = 1,
  CPU = 2,
};

namespace CPU
{

// General register index; 34 (count) means "no register" in the load-delay fields.
enum class Reg : u8
{
  zero,
  at,
  v0,
  v1,
  a0,
  a1,
  a2,
  a3,
  t0,
  t1,
  t2,
  t3,
  t4,
  t5,
  t6,
  t7,
  s0,
  s1,
  s2,
  s3,
  s4,
  s5,
  s6,
  s7,
  t8,
  t9,
  k0,
  k1,
  gp,
  sp,
  fp,
  ra,
  hi,
  lo,
  count,
};

// Exception codes as stored in CAUSE bits 2-6.
enum class Exception : u8
{
  INT = 0x00,
  ADEL = 0x04,
  ADES = 0x05,
  IBE = 0x06,
  DBE = 0x07,
  SYSCALL = 0x08,
  BP = 0x09,
  RI = 0x0A,
  COPU = 0x0B,
  OV = 0x0C,
};

// COP0 register numbers (rd field of MFC0/MTC0).
enum class Cop0Reg : u8
{
  BPC = 3,
  BDA = 5,
  TAR = 6,
  DCIC = 7,
  BadVaddr = 8,
  BDAM = 9,
  BPCM = 11,
  SR = 12,
  CAUSE = 13,
  EPC = 14,
  PRID = 15,
};

// A 32-bit instruction word with its fields.
struct Instruction
{
  u32 bits;

  constexpr u32 op() const { return bits >> 26; }
  constexpr u32 rs() const { return (bits >> 21) & 31; }
  constexpr u32 rt() const { return (bits >> 16) & 31; }
  constexpr u32 rd() const { return (bits >> 11) & 31; }
  constexpr u32 shamt() const { return (bits >> 6) & 31; }
  constexpr u32 funct() const { return bits & 63; }
  constexpr u32 imm_sext32() const { return static_cast<u32>(static_cast<s32>(static_cast<s16>(bits & 0xFFFF))); }
  constexpr u32 imm_zext32() const { return bits & 0xFFFF; }
  constexpr u32 target() const { return bits & 0x3FFFFFF; }
  constexpr u32 cop_n() const { return (bits >> 26) & 3; }
  constexpr bool cop_command() const { return ((bits >> 25) & 1) != 0; }
  constexpr u32 cop_transfer() const { return (bits >> 21) & 15; }
  constexpr bool cop_branch_on_true() const { return ((bits >> 16) & 1) != 0; }
};
static_assert(sizeof(Instruction) == 4);

// r0-r31, hi, lo and a spare word that absorbs the load step when no load is pending.
union Registers
{
  u32 r[35];
  struct
  {
    u32 zero, at, v0, v1, a0, a1, a2, a3;
    u32 t0, t1, t2, t3, t4, t5, t6, t7;
    u32 s0, s1, s2, s3, s4, s5, s6, s7;
    u32 t8, t9, k0, k1, gp, sp, fp, ra;
    u32 hi, lo;
    u32 spare;
  };
};
static_assert(sizeof(Registers) == 35 * 4);

// System control coprocessor registers, in state order.
struct Cop0Registers
{
  u32 bpc;
  u32 bda;
  u32 tar;
  u32 bad_vaddr;
  u32 bdam;
  u32 bpcm;
  u32 epc;
  u32 prid;
  u32 sr;
  u32 cause;
  u32 dcic;
};
static_assert(sizeof(Cop0Registers) == 11 * 4);

// Instruction classification, for block reading, stepping and disassembly.
constexpr bool IsNopInstruction(Instruction inst)
{
  return inst.bits == 0;
}

// BCzF/BCzT of any coprocessor.
constexpr bool IsCoprocessorBranchInstruction(Instruction inst)
{
  return (inst.bits & 0xF3E00000u) == 0x41000000u;
}

constexpr bool IsBranchInstruction(Instruction inst)
{
  const u32 op = inst.op();
  return (op >= 1 && op <= 7) || (op >= 16 && op <= 19 && IsCoprocessorBranchInstruction(inst)) ||
         (op == 0 && (inst.funct() == 8 || inst.funct() == 9));
}

// Every REGIMM branch counts whatever its condition: only use this where a wrong "unconditional" is harmless.
constexpr bool IsUnconditionalBranchInstruction(Instruction inst)
{
  const u32 op = inst.op();
  return (op >= 1 && op <= 3) || (op == 4 && inst.rs() == 0 && inst.rt() == 0) ||
         (op == 0 && (inst.funct() == 8 || inst.funct() == 9));
}

constexpr bool IsDirectBranchInstruction(Instruction inst)
{
  return inst.op() >= 1 && inst.op() <= 7;
}

constexpr u32 GetDirectBranchTarget(Instruction inst, u32 pc)
{
  switch (inst.op())
  {
  case 1:
  case 4:
  case 5:
  case 6:
  case 7:
    return pc + 4 + (inst.imm_sext32() << 2);
  case 2:
  case 3:
    // J/JAL take the segment of the delay slot.
    return ((pc + 4) & 0xF0000000u) | (inst.target() << 2);
  default:
    return pc + 4;
  }
}

constexpr bool IsCallInstruction(Instruction inst)
{
  return inst.op() == 3 || (inst.op() == 0 && inst.funct() == 9);
}

// JR ra or JALR through ra.
constexpr bool IsReturnInstruction(Instruction inst)
{
  return (inst.bits & 0xFFE0003Eu) == 0x03E00008u;
}

constexpr bool IsMemoryLoadInstruction(Instruction inst)
{
  return (inst.op() >= 32 && inst.op() <= 38) || inst.op() == 50;
}

constexpr bool IsMemoryStoreInstruction(Instruction inst)
{
  const u32 op = inst.op();
  return (op >= 40 && op <= 43) || op == 46 || op == 58;
}

// Loads into a GPR; LWC2 writes the GTE with no delay.
constexpr bool InstructionHasLoadDelay(Instruction inst)
{
  const u32 op = inst.op();
  return (op >= 32 && op <= 38) ||
         ((op == 16 || op == 18) && !inst.cop_command() && (inst.rs() == 0 || inst.rs() == 2));
}

// MTC0, CTC0 and RFE: they can make a pending interrupt deliverable.
constexpr bool IsCop0WriteInstruction(Instruction inst)
{
  return inst.op() == 0x10 && (inst.cop_command() ? (inst.funct() == 0x10) : (inst.rs() == 4 || inst.rs() == 6));
}

// SYSCALL and BREAK.
constexpr bool IsExitBlockInstruction(Instruction inst)
{
  return inst.op() == 0 && (inst.funct() == 12 || inst.funct() == 13);
}

constexpr bool IsValidInstruction(Instruction inst)
{
  // Primary opcodes 1-19, 32-38, 40-43, 46, 48-51, 56-59; SPECIAL functions as listed below.
  constexpr u64 valid_op_map = 0x0F0F4F7F000FFFFEull;
  constexpr u64 valid_func_map = 0x00000CFF0F0F33DDull;
  return (inst.op() == 0) ? (((valid_func_map >> inst.funct()) & 1) != 0) : (((valid_op_map >> inst.op()) & 1) != 0);
}

// The address a load or store uses, word-aligned for the unaligned forms; empty for other instructions.
constexpr std::optional<u32> GetLoadStoreEffectiveAddress(Instruction inst, const Registers* regs)
{
  const u32 address = regs->r[inst.rs()] + inst.imm_sext32();
  switch (inst.op())
  {
  case 32:
  case 33:
  case 35:
  case 36:
  case 37:
  case 40:
  case 41:
  case 43:
  case 50:
  case 58:
    return address;
  case 34:
  case 38:
  case 42:
  case 46:
    return address & ~3u;
  default:
    return std::nullopt;
  }
}

// Precision shadow of one 32-bit value.
struct PGXP_value
{
  float x;
  float y;
  float z;
  u32 value;
  u32 flags;
};
static_assert(sizeof(PGXP_value) == 20);

// SR and CAUSE bits used by the processor.
namespace SRBits
{
static constexpr u32 IEc = 1u << 0;
static constexpr u32 KUc = 1u << 1;
static constexpr u32 IM = 0xFFu << 8;
static constexpr u32 Isc = 1u << 16;
static constexpr u32 Swc = 1u << 17;
static constexpr u32 BEV = 1u << 22;
static constexpr u32 CU0 = 1u << 28;
} // namespace SRBits

namespace CauseBits
{
static constexpr u32 IP = 0xFFu << 8;
static constexpr u32 ExternalIRQ = 1u << 10;
static constexpr u32 BT = 1u << 30;
static constexpr u32 BD = 1u << 31;
} // namespace CauseBits

// The CAUSE image of an exception: BD, BT, CE and ExcCode.
constexpr u32 MakeCauseBits(Exception code, bool bd, bool bt, u32 ce)
{
  return (static_cast<u32>(bd) << 31) | (static_cast<u32>(bt) << 30) | ((ce & 3) << 28) |
         ((static_cast<u32>(code) & 31) << 2);
}

} // namespace CPU
