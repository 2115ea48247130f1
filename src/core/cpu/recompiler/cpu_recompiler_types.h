// Types shared by the register-cache recompiler's value model, register cache and code generator.
#pragma once

#include "common/types.h"

namespace Xbyak
{
class CodeGenerator;
class Label;
} // namespace Xbyak

namespace CPU::Recompiler
{

// Host registers in x86-64 encoding order: rax 0, rcx 1, rdx 2, rbx 3, rsp 4, rbp 5, rsi 6, rdi 7, r8-r15 8-15.
using HostReg = u32;
using CodeEmitter = Xbyak::CodeGenerator;
using LabelType = Xbyak::Label;

enum : u32
{
  HostReg_Count = 16,
  // No register, or any register where one is requested.
  HostReg_Invalid = 16,
  // rsi holds pending_ticks from the dispatcher through every block and stub; the field in the state is current only
  // around calls out of generated code, which store it before and load it after.
  HostReg_PendingTicks = 6,
};

enum RegSize : u8
{
  RegSize_8 = 0,
  RegSize_16 = 1,
  RegSize_32 = 2,
  RegSize_64 = 3,
};

enum class Condition : u8
{
  Always = 0,
  NotEqual = 1,
  Equal = 2,
  Overflow = 3,
  Greater = 4,
  GreaterEqual = 5,
  LessEqual = 6,
  Less = 7,
  Negative = 8,
  PositiveOrZero = 9,
  Above = 10,
  AboveEqual = 11,
  Below = 12,
  BelowEqual = 13,
  NotZero = 14,
  Zero = 15,

  Count
};

// Conditions against zero branch on a register tested with itself; the others compare two operands first.
constexpr bool IsConditionAgainstZero(Condition cond)
{
  return cond == Condition::Negative || cond == Condition::PositiveOrZero || cond == Condition::NotZero ||
         cond == Condition::Zero;
}

} // namespace CPU::Recompiler
