#include "common/memmap.h"

#include "common/error.h"

#include "support/log_recorder.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace
{

constexpr size_t MiB = 1024 * 1024;

// A write fault kills the child; under AddressSanitizer its handler reports it and exits with 1 instead.
bool DiedOfSegv(int status)
{
#if defined(__SANITIZE_ADDRESS__)
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1)
    return true;
#endif
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
}

// Tells the parent which write the child reached.
void Say(const char* text)
{
  std::fputs(text, stderr);
  std::fflush(stderr);
}

uintptr_t Distance(const void* a, const void* b)
{
  const uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return (x > y) ? (x - y) : (y - x);
}

// Maps every free page in [low, high) as inaccessible reservations, but for [keep, keep + keep_size); they are
// released when this goes.
class FreeSpaceBlocker
{
public:
  FreeSpaceBlocker(uintptr_t low, uintptr_t high, uintptr_t keep = 0, size_t keep_size = 0)
  {
    std::vector<std::pair<uintptr_t, uintptr_t>> gaps;
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    uintptr_t previous_end = 0x10000;
    char line[512];
    while (maps && std::fgets(line, sizeof(line), maps))
    {
      unsigned long start, end;
      if (std::sscanf(line, "%lx-%lx", &start, &end) != 2)
        continue;
      if (start > previous_end)
        gaps.emplace_back(previous_end, start);
      previous_end = std::max<uintptr_t>(previous_end, end);
    }
    if (maps)
      std::fclose(maps);

    for (auto [start, end] : gaps)
    {
      start = std::max(start, low);
      end = std::min(end, high);
      if (keep_size && start < keep + keep_size && keep < end)
      {
        Block(start, keep);
        Block(keep + keep_size, end);
      }
      else
      {
        Block(start, end);
      }
    }
  }
  ~FreeSpaceBlocker()
  {
    for (const auto& [address, size] : m_blocks)
      munmap(address, size);
  }

private:
  void Block(uintptr_t start, uintptr_t end)
  {
    if (end <= start)
      return;
    void* p = mmap(reinterpret_cast<void*>(start), end - start, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != MAP_FAILED)
      m_blocks.emplace_back(p, end - start);
  }

  std::vector<std::pair<void*, size_t>> m_blocks;
};

} // namespace

TEST(MemMap, TwoViewsOfOneSharedMemorySeeEachOthersWrites)
{
  Error error;
  void* handle = MemMap::CreateSharedMemory(MemMap::GetFileMappingName("test").c_str(), 2 * MiB, &error);
  ASSERT_NE(handle, nullptr) << error.GetDescription();

  auto* a = static_cast<volatile u8*>(MemMap::MapSharedMemory(handle, 0, nullptr, 2 * MiB, PageProtect::ReadWrite));
  auto* b = static_cast<volatile u8*>(MemMap::MapSharedMemory(handle, 0, nullptr, 2 * MiB, PageProtect::ReadWrite));
  // A view of the second MiB only.
  auto* c = static_cast<volatile u8*>(MemMap::MapSharedMemory(handle, MiB, nullptr, MiB, PageProtect::ReadOnly));
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(a, b);

  a[0] = 0x5A;
  b[MiB + 7] = 0xC3;
  EXPECT_EQ(b[0], 0x5A);
  EXPECT_EQ(a[MiB + 7], 0xC3);
  EXPECT_EQ(c[7], 0xC3);

  // Views outlive the handle.
  MemMap::DestroySharedMemory(handle);
  a[1] = 0x11;
  EXPECT_EQ(b[1], 0x11);

  MemMap::UnmapSharedMemory(const_cast<u8*>(c), MiB);
  MemMap::UnmapSharedMemory(const_cast<u8*>(b), 2 * MiB);
  MemMap::UnmapSharedMemory(const_cast<u8*>(a), 2 * MiB);
}

TEST(MemMap, FixedAddressViewNeverReplacesAnExistingMapping)
{
  void* handle = MemMap::CreateSharedMemory("", MiB, nullptr);
  ASSERT_NE(handle, nullptr);
  void* taken = mmap(nullptr, MiB, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(taken, MAP_FAILED);

  EXPECT_EQ(MemMap::MapSharedMemory(handle, 0, taken, MiB, PageProtect::ReadWrite), nullptr);

  munmap(taken, MiB);
  void* view = MemMap::MapSharedMemory(handle, 0, taken, MiB, PageProtect::ReadWrite);
  EXPECT_EQ(view, taken);
  if (view)
    MemMap::UnmapSharedMemory(view, MiB);
  MemMap::DestroySharedMemory(handle);
}

TEST(MemMap, AreaHoldsAliasedViewsAndIsReleasedWhenEmpty)
{
  void* handle = MemMap::CreateSharedMemory("", 2 * MiB, nullptr);
  ASSERT_NE(handle, nullptr);

  SharedMemoryMappingArea area;
  ASSERT_TRUE(area.Create(16 * MiB));
  EXPECT_EQ(area.GetSize(), 16 * MiB);
  EXPECT_EQ(area.GetNumPages(), 16 * MiB / 4096);

  // The same memory at the start and 8 MiB in, as the bus mirrors RAM.
  u8* first = area.Map(handle, 0, area.BasePointer(), 2 * MiB, PageProtect::ReadWrite);
  u8* mirror = area.Map(handle, 0, area.OffsetPointer(8 * MiB), 2 * MiB, PageProtect::ReadWrite);
  ASSERT_EQ(first, area.BasePointer());
  ASSERT_EQ(mirror, area.OffsetPointer(8 * MiB));
  EXPECT_EQ(area.GetNumMappings(), 2u);

  first[100] = 42;
  EXPECT_EQ(static_cast<volatile u8*>(mirror)[100], 42);

  EXPECT_TRUE(area.Unmap(first, 2 * MiB));
  EXPECT_TRUE(area.Unmap(mirror, 2 * MiB));
  EXPECT_EQ(area.GetNumMappings(), 0u);
  area.Destroy();
  EXPECT_FALSE(area.IsValid());
  EXPECT_EQ(area.GetSize(), 0u);
  MemMap::DestroySharedMemory(handle);
}

TEST(MemMapDeathTest, AreaMisuseIsAnAssertion)
{
  EXPECT_DEATH(
      {
        SharedMemoryMappingArea area;
        area.Create(0x1001);
      },
      "Size is page aligned");

  EXPECT_DEATH(
      {
        void* handle = MemMap::CreateSharedMemory("", MiB, nullptr);
        SharedMemoryMappingArea area;
        if (area.Create(4 * MiB) && area.Map(handle, 0, area.BasePointer(), MiB, PageProtect::ReadWrite))
          area.Destroy();
      },
      "No mappings left");
}

TEST(MemMapDeathTest, PagesFaultAsProtected)
{
  // Everything is set up in the child: our mappings are not inherited across fork.
  EXPECT_EXIT(
      {
        void* handle = MemMap::CreateSharedMemory("", MiB, nullptr);
        SharedMemoryMappingArea area;
        if (!handle || !area.Create(4 * MiB))
          _exit(11);
        volatile u8* view = area.Map(handle, 0, area.BasePointer(), MiB, PageProtect::ReadWrite);
        if (!view)
          _exit(12);
        view[0] = 1;
        if (!MemMap::MemProtect(const_cast<u8*>(view), 4096, PageProtect::ReadOnly))
          _exit(13);
        if (view[0] != 1)
          _exit(14);
        view[4096] = 2; // the next page is still writable
        Say("writing the read-only page\n");
        view[0] = 3;
        _exit(0);
      },
      DiedOfSegv, "writing the read-only page");

  // The reservation outside the views is inaccessible.
  EXPECT_EXIT(
      {
        SharedMemoryMappingArea area;
        if (!area.Create(4 * MiB))
          _exit(11);
        Say("writing the reservation\n");
        static_cast<volatile u8*>(area.BasePointer())[MiB] = 1;
        _exit(0);
      },
      DiedOfSegv, "writing the reservation");
}

TEST(MemMap, ProtectReportsFailure)
{
  // Unaligned lengths are fine, but an address outside any mapping is not.
  void* p = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  munmap(p, 4096);
  EXPECT_FALSE(MemMap::MemProtect(p, 4096, PageProtect::ReadWrite));
}

TEST(MemMap, JITMemoryIsNearOurCodeAndRuns)
{
  constexpr size_t size = 64 * MiB;
  ScopedLogRecorder log;
  u8* code = static_cast<u8*>(MemMap::AllocateJITMemory(size));
  ASSERT_NE(code, nullptr);
  // A candidate already in use logs its failed try at Debug level and the search moves on; only giving up is a fault.
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
    EXPECT_GT(msg.level, LOGLEVEL_WARNING) << msg.text;

  // Both ends are in reach of the library's image and of a function inside it.
  const void* our_function = reinterpret_cast<const void*>(&MemMap::AllocateJITMemory);
  for (const void* anchor : {MemMap::GetBaseAddress(), our_function})
  {
    EXPECT_LT(Distance(code, anchor), 0x80000000u);
    EXPECT_LT(Distance(code + size, anchor), 0x80000000u);
  }

  static constexpr u8 mov_eax_42_ret[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};
  u8* func = code + size - 4096;
  std::memcpy(func, mov_eax_42_ret, sizeof(mov_eax_42_ret));
  __builtin___clear_cache(reinterpret_cast<char*>(func), reinterpret_cast<char*>(func + sizeof(mov_eax_42_ret)));
  EXPECT_EQ(reinterpret_cast<int (*)()>(func)(), 42);

  MemMap::ReleaseJITMemory(code, size);
}

// A second copy of the core can sit where the only free place in reach is off every 64 MiB step from its image: the
// search finds it in the list of mappings.
TEST(MemMap, JITMemoryFindsTheFreePlaceOffTheSearchSteps)
{
  constexpr size_t size = 48 * MiB;
  const uintptr_t base = reinterpret_cast<uintptr_t>(MemMap::GetBaseAddress()) & ~uintptr_t{4095};
  const uintptr_t reach = 0x80000000u;
  // 1 GiB and 5 MiB below the image: no 64 MiB step from the image lands where 48 MiB fit.
  const uintptr_t gap = base - 1024 * MiB - 5 * MiB;
  constexpr size_t gap_size = size + 2 * 4096;
  ASSERT_GT(base, reach);
  void* code = nullptr;
  {
    const FreeSpaceBlocker blocker(base - reach, base + reach, gap, gap_size);
    ScopedLogRecorder log;
    code = MemMap::AllocateJITMemory(size);
    ASSERT_NE(code, nullptr);
    EXPECT_FALSE(log.Find("Failed to allocate JIT buffer in range, expect crashes.").has_value());
  }
  EXPECT_GE(reinterpret_cast<uintptr_t>(code), gap);
  EXPECT_LE(reinterpret_cast<uintptr_t>(code) + size, gap + gap_size);
  MemMap::ReleaseJITMemory(code, size);
}

TEST(MemMap, JITMemoryFallsBackWhenTheRangeIsTaken)
{
  // Occupy every free address in reach, then expect memory from elsewhere.
  constexpr size_t size = 64 * MiB;
  const uintptr_t base = reinterpret_cast<uintptr_t>(MemMap::GetBaseAddress()) & ~uintptr_t{4095};
  const uintptr_t reach = 0x80000000u;
  const FreeSpaceBlocker blocker(base > reach ? base - reach : 0, base + reach);

  const ScopedLogLevel level(LOGLEVEL_DEBUG);
  ScopedLogRecorder log;
  void* code = MemMap::AllocateJITMemory(size);
  ASSERT_NE(code, nullptr);
  const auto msg = log.Find("Failed to allocate JIT buffer in range, expect crashes.");
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->channel, "MemMap");
  EXPECT_EQ(msg->level, LOGLEVEL_ERROR);
  // The failed tries themselves are no error.
  size_t tries = 0;
  for (const ScopedLogRecorder::Message& m : log.GetMessages())
  {
    if (m.text.starts_with("mmap() returned"))
    {
      EXPECT_EQ(m.level, LOGLEVEL_DEBUG) << m.text;
      tries++;
    }
  }
  EXPECT_GT(tries, 0u);
  EXPECT_GE(Distance(code, reinterpret_cast<const void*>(base)), reach - size);
  MemMap::ReleaseJITMemory(code, size);
}
