#include "common/memmap.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/log.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

LOG_CHANNEL(MemMap);

namespace
{

// The handle is the descriptor plus one, so that descriptor 0 is not mistaken for "no handle".
ALWAYS_INLINE int HandleToFD(void* handle)
{
  return static_cast<int>(reinterpret_cast<intptr_t>(handle) - 1);
}

ALWAYS_INLINE void* FDToHandle(int fd)
{
  return reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1);
}

ALWAYS_INLINE int ToProt(PageProtect protect)
{
  return static_cast<int>(protect);
}

// Our mappings are not meant for child processes (crash reporters, launched tools).
void KeepFromChildren(void* address, size_t size)
{
  if (madvise(address, size, MADV_DONTFORK) != 0)
    WARNING_LOG("madvise(MADV_DONTFORK) failed: {}", errno);
}

// Maps anywhere (null address) or exactly at address, never over an existing mapping. Null with errno set on failure.
void* MapExactly(void* address, size_t size, int prot, int flags, int fd, off_t offset)
{
  void* ptr = mmap(address, size, prot, flags | (address ? MAP_FIXED_NOREPLACE : 0), fd, offset);
  if (ptr == MAP_FAILED)
    return nullptr;

  // Kernels before 4.17 take MAP_FIXED_NOREPLACE as a mere hint.
  if (address && ptr != address)
  {
    munmap(ptr, size);
    errno = EEXIST;
    return nullptr;
  }

  return ptr;
}

} // namespace

bool MemMap::MemProtect(void* address, size_t size, PageProtect protect)
{
  DebugAssertMsg((reinterpret_cast<uintptr_t>(address) & (HOST_PAGE_SIZE - 1)) == 0, "Address is page aligned");
  if (mprotect(address, size, ToProt(protect)) != 0)
  {
    ERROR_LOG("mprotect() failed: {}", errno);
    return false;
  }

  return true;
}

std::string MemMap::GetFileMappingName(const char* prefix)
{
  return {};
}

void* MemMap::CreateSharedMemory(const char* name, size_t size, Error* error)
{
  // The name only labels the object in /proc; nothing can open it by name.
  const int fd = memfd_create((name && *name) ? name : "quellbrook", MFD_CLOEXEC);
  if (fd < 0)
  {
    Error::SetErrno(error, "memfd_create() failed: ", errno);
    return nullptr;
  }

  if (ftruncate(fd, static_cast<off_t>(size)) != 0)
  {
    Error::SetErrno(error, "ftruncate() failed: ", errno);
    close(fd);
    return nullptr;
  }

  return FDToHandle(fd);
}

void MemMap::DestroySharedMemory(void* handle)
{
  if (close(HandleToFD(handle)) != 0)
    ERROR_LOG("close() failed: {}", errno);
}

void MemMap::DeleteSharedMemory(const char* name)
{
  // Anonymous objects vanish with their last descriptor and view.
}

void* MemMap::MapSharedMemory(void* handle, size_t offset, void* address, size_t size, PageProtect protect)
{
  void* ptr = MapExactly(address, size, ToProt(protect), MAP_SHARED, HandleToFD(handle), static_cast<off_t>(offset));
  if (!ptr)
  {
    ERROR_LOG("mmap() failed: {}", errno);
    return nullptr;
  }

  KeepFromChildren(ptr, size);
  return ptr;
}

void MemMap::UnmapSharedMemory(void* address, size_t size)
{
  if (munmap(address, size) != 0)
    Panic("Failed to unmap shared memory");
}

const void* MemMap::GetBaseAddress()
{
  // Inside a libretro frontend this is the core library, whose functions the generated code calls.
  Dl_info info;
  if (dladdr(reinterpret_cast<const void*>(&MemMap::GetBaseAddress), &info) != 0 && info.dli_fbase)
    return info.dli_fbase;

  return reinterpret_cast<const void*>(&MemMap::GetBaseAddress);
}

namespace
{

void* AllocateJITMemoryAt(const void* address, size_t size)
{
  void* ptr = MapExactly(const_cast<void*>(address), size, ToProt(PageProtect::ReadWriteExecute),
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // A taken place is expected while the search moves on; only the search as a whole can fail.
  if (!ptr)
  {
    const int err = errno;
    DEBUG_LOG("mmap() returned {}", err);
    errno = err;
  }

  return ptr;
}

// Start addresses within [min_address, max_address] where `size` bytes fit between the process's mappings, nearest
// to `base` first: one per free gap of /proc/self/maps, as close to `base` as the gap allows. A second copy of the
// core loaded into a crowded address space (RetroArch's run-ahead instance) may sit where only gaps off any fixed
// stride from its image are free.
std::vector<uintptr_t> FindFreePlaces(uintptr_t base, uintptr_t min_address, uintptr_t max_address, size_t size)
{
  std::vector<uintptr_t> places;
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps)
    return places;

  // Below the lowest address the kernel hands out by default nothing is mapped.
  static constexpr uintptr_t lowest_address = 0x10000;
  uintptr_t gap_start = lowest_address;
  auto add_gap = [&](uintptr_t start, uintptr_t end)
  {
    start = std::max(start, min_address);
    if (end <= start || end - start < size)
      return;
    const uintptr_t last = std::min(end - size, max_address);
    if (last < start)
      return;
    const uintptr_t page_mask = MemMap::HOST_PAGE_SIZE - 1;
    uintptr_t place = std::clamp(base, start, last);
    place = (place >= base) ? ((place + page_mask) & ~page_mask) : (place & ~page_mask);
    if (place < start)
      place = (start + page_mask) & ~page_mask;
    if (place > last)
      place = last & ~page_mask;
    if (place >= start && place <= last)
      places.push_back(place);
  };

  char line[512];
  while (std::fgets(line, sizeof(line), maps))
  {
    uintptr_t start, end;
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR, &start, &end) != 2)
      continue;
    if (start > gap_start)
      add_gap(gap_start, start);
    gap_start = std::max(gap_start, end);
    // A line longer than the buffer continues in the next read: skip to its end.
    while (!std::strchr(line, '\n') && std::fgets(line, sizeof(line), maps))
    {
    }
  }
  std::fclose(maps);

  const auto distance = [base](uintptr_t a) { return (a > base) ? (a - base) : (base - a); };
  std::sort(places.begin(), places.end(), [&](uintptr_t a, uintptr_t b) { return distance(a) < distance(b); });
  return places;
}

} // namespace

void* MemMap::AllocateJITMemory(size_t size)
{
  const uintptr_t base = reinterpret_cast<uintptr_t>(GetBaseAddress()) & ~static_cast<uintptr_t>(HOST_PAGE_SIZE - 1);
  static constexpr uintptr_t step = 0x4000000; // 64 MiB
  uintptr_t max_displacement = 0x80000000u;
  AssertMsg(size <= max_displacement, "size <= max_displacement");
  max_displacement -= size;

  const uintptr_t min_address = (base < max_displacement) ? 0 : (base - max_displacement);
  const uintptr_t max_address = base + max_displacement;
  DEV_LOG("Base address: {}", reinterpret_cast<void*>(base));
  DEV_LOG("Acceptable address range: {} - {}", reinterpret_cast<void*>(min_address),
          reinterpret_cast<void*>(max_address));

  void* result = nullptr;
  auto try_at = [&](uintptr_t candidate)
  {
    const uintptr_t displacement = (candidate > base) ? (candidate - base) : (base - candidate);
    DEV_LOG("Trying {} (displacement 0x{:X})", reinterpret_cast<void*>(candidate), displacement);
    result = AllocateJITMemoryAt(reinterpret_cast<const void*>(candidate), size);
    return (result != nullptr);
  };

  bool found = false;
  for (const uintptr_t candidate : FindFreePlaces(base, min_address, max_address, size))
  {
    if ((found = try_at(candidate)))
      break;
  }

  // Without the list of mappings (or when another thread took the places meanwhile): every 64 MiB around the image.
  for (uintptr_t candidate = base + step; !found && candidate <= max_address; candidate += step)
    found = try_at(candidate);

  if (!found && base >= step)
  {
    for (uintptr_t candidate = base - step; !found && candidate >= min_address; candidate -= step)
    {
      found = try_at(candidate);
      if (candidate < step)
        break;
    }
  }

  if (!found)
  {
    ERROR_LOG("Failed to allocate JIT buffer in range, expect crashes.");
    result = AllocateJITMemoryAt(nullptr, size);
    if (!result)
    {
      ERROR_LOG("Failed to allocate JIT buffer anywhere: mmap() returned {}", errno);
      return nullptr;
    }
  }

  const uintptr_t address = reinterpret_cast<uintptr_t>(result);
  const uintptr_t distance = (address > base) ? (address - base) : (base - address);
  INFO_LOG("Allocated JIT buffer of size {} at {} (0x{:X} bytes / {} MB away)", size, result, distance,
           (distance + 1048575) / 1048576);
  return result;
}

void MemMap::ReleaseJITMemory(void* address, size_t size)
{
  if (munmap(address, size) != 0)
    ERROR_LOG("munmap() failed: {}", errno);
}

SharedMemoryMappingArea::SharedMemoryMappingArea() = default;

SharedMemoryMappingArea::~SharedMemoryMappingArea()
{
  Destroy();
}

bool SharedMemoryMappingArea::Create(size_t size)
{
  AssertMsg((size & (MemMap::HOST_PAGE_SIZE - 1)) == 0, "Size is page aligned");
  Destroy();

  void* ptr = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (ptr == MAP_FAILED)
  {
    ERROR_LOG("mmap() failed: {}", errno);
    return false;
  }

  KeepFromChildren(ptr, size);
  m_base_ptr = static_cast<u8*>(ptr);
  m_size = size;
  m_num_pages = size / MemMap::HOST_PAGE_SIZE;
  return true;
}

void SharedMemoryMappingArea::Destroy()
{
  AssertMsg(m_num_mappings == 0, "No mappings left");
  if (m_base_ptr && munmap(m_base_ptr, m_size) != 0)
    Panic("Failed to release shared memory area");

  m_base_ptr = nullptr;
  m_size = 0;
  m_num_pages = 0;
}

u8* SharedMemoryMappingArea::Map(void* handle, size_t offset, void* address, size_t size, PageProtect protect)
{
  DebugAssert(static_cast<u8*>(address) >= m_base_ptr && (static_cast<u8*>(address) + size) <= (m_base_ptr + m_size));

  // Fixed placement replaces our own reservation there.
  void* ptr =
      mmap(address, size, ToProt(protect), MAP_SHARED | MAP_FIXED, HandleToFD(handle), static_cast<off_t>(offset));
  if (ptr == MAP_FAILED)
  {
    ERROR_LOG("mmap() failed: {}", errno);
    return nullptr;
  }

  KeepFromChildren(ptr, size);
  m_num_mappings++;
  return static_cast<u8*>(ptr);
}

bool SharedMemoryMappingArea::Unmap(void* address, size_t size)
{
  DebugAssert(static_cast<u8*>(address) >= m_base_ptr && (static_cast<u8*>(address) + size) <= (m_base_ptr + m_size));

  // Put inaccessible reserved memory back, so that nothing else can be placed in the hole.
  void* ptr = mmap(address, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
  if (ptr == MAP_FAILED)
  {
    ERROR_LOG("mmap() failed: {}", errno);
    return false;
  }

  KeepFromChildren(ptr, size);
  m_num_mappings--;
  return true;
}
