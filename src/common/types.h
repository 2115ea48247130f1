/*
 * Supplies short integer names, compiler attributes, branch hints and countof, which takes an
 * array's length from its type and so rejects a plain pointer at compile time.
 */
#pragma once

#include <cstddef>
#include <cstdint>

using u8 = std::uint8_t;
using s8 = std::int8_t;
using u16 = std::uint16_t;
using s16 = std::int16_t;
using u32 = std::uint32_t;
using s32 = std::int32_t;
using u64 = std::uint64_t;
using s64 = std::int64_t;

#define ALWAYS_INLINE __attribute__((always_inline)) inline
#define NEVER_INLINE __attribute__((noinline))
#define NORETURN [[noreturn]]

#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

template<typename T, std::size_t N>
constexpr std::size_t countof(const T (&)[N])
{
  return N;
}
