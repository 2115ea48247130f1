// Shared header of the MIPS test programs: fixed-width types, memory-mapped
// I/O helpers and the addresses the programs use.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;

// Uncached (KSEG1) view of a physical address.
#define QB_KSEG1(addr) (0xA0000000u | ((u32)(addr)&0x1FFFFFFFu))

// Expansion region 2 POST register: the BIOS writes its start-up progress
// here; 7 means the kernel is initialised.
#define QB_EXP2_POST 0x1F802041u
// Expansion region 2 debug serial port: each byte written is one character of
// console output.
#define QB_EXP2_TTY 0x1F802023u

static inline void qb_write8(u32 addr, u8 value)
{
  *(volatile u8*)addr = value;
}
static inline void qb_write16(u32 addr, u16 value)
{
  *(volatile u16*)addr = value;
}
static inline void qb_write32(u32 addr, u32 value)
{
  *(volatile u32*)addr = value;
}
static inline u8 qb_read8(u32 addr)
{
  return *(volatile u8*)addr;
}
static inline u16 qb_read16(u32 addr)
{
  return *(volatile u16*)addr;
}
static inline u32 qb_read32(u32 addr)
{
  return *(volatile u32*)addr;
}

// Ends a program: loops forever on one instruction, so a test can recognise
// the finished state by its program counter.
static inline __attribute__((noreturn)) void qb_spin(void)
{
  for (;;)
    __asm__ volatile("");
}

int main(void);
