// The few library functions GCC may call even in freestanding code (for
// structure copies and clears). Built with loop-to-call conversion off, so
// these loops stay loops.
#include "qb_mips.h"

void* memcpy(void* dst, const void* src, size_t n)
{
  u8* d = (u8*)dst;
  const u8* s = (const u8*)src;
  while (n--)
    *d++ = *s++;
  return dst;
}

void* memset(void* dst, int c, size_t n)
{
  u8* d = (u8*)dst;
  while (n--)
    *d++ = (u8)c;
  return dst;
}
