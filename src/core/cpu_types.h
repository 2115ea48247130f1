#pragma once

#include "common/types.h"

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
