// Counts every allocation of the benchmark executable that includes it, so a benchmark can report allocations per
// iteration. It replaces the global allocation functions: include it in exactly one file of an executable.
#pragma once

#include "common/types.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace BenchAllocations
{
inline std::atomic<u64> s_count{0};

inline u64 Count()
{
  return s_count.load(std::memory_order_relaxed);
}
} // namespace BenchAllocations

// GCC cannot see that these pair malloc with free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
  BenchAllocations::s_count.fetch_add(1, std::memory_order_relaxed);
  if (void* ptr = std::malloc(size ? size : 1))
    return ptr;
  throw std::bad_alloc();
}

void operator delete(void* ptr) noexcept
{
  std::free(ptr);
}

void operator delete(void* ptr, std::size_t) noexcept
{
  std::free(ptr);
}

#pragma GCC diagnostic pop
