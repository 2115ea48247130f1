#pragma once

#include "common/types.h"

#include <string>

class Error;

// The host's page protection bits, passed to mprotect/mmap unchanged.
enum class PageProtect : u32
{
  NoAccess = 0,
  ReadOnly = 1,
  ReadWrite = 3,
  ReadExecute = 5,
  ReadWriteExecute = 7,
};

namespace MemMap
{

// The size of one host page as the arena and the protection calls see it.
static constexpr size_t HOST_PAGE_SIZE = 4096;

bool MemProtect(void* address, size_t size, PageProtect protect);

// Shared memory objects are anonymous here (memfd), so there are no names to give or delete.
std::string GetFileMappingName(const char* prefix);

// The handle stands for a memfd file descriptor; null on failure.
void* CreateSharedMemory(const char* name, size_t size, Error* error);
void DestroySharedMemory(void* handle);
void DeleteSharedMemory(const char* name);

// Maps a view anywhere (null address) or exactly at address, never over an existing mapping.
void* MapSharedMemory(void* handle, size_t offset, void* address, size_t size, PageProtect protect);
void UnmapSharedMemory(void* address, size_t size);

// An address inside the code of the library this is linked into (not the host program's), for JIT placement.
const void* GetBaseAddress();

// Read-write-execute memory within reach of 32-bit displacements from GetBaseAddress() where possible.
void* AllocateJITMemory(size_t size);
void ReleaseJITMemory(void* address, size_t size);

} // namespace MemMap

// A reserved, inaccessible address range into which views of shared memory are placed and removed.
class SharedMemoryMappingArea
{
public:
  SharedMemoryMappingArea();
  ~SharedMemoryMappingArea();

  SharedMemoryMappingArea(const SharedMemoryMappingArea&) = delete;
  SharedMemoryMappingArea& operator=(const SharedMemoryMappingArea&) = delete;

  ALWAYS_INLINE size_t GetSize() const { return m_size; }
  ALWAYS_INLINE size_t GetNumPages() const { return m_num_pages; }
  ALWAYS_INLINE size_t GetNumMappings() const { return m_num_mappings; }
  ALWAYS_INLINE bool IsValid() const { return (m_base_ptr != nullptr); }

  ALWAYS_INLINE u8* BasePointer() const { return m_base_ptr; }
  ALWAYS_INLINE u8* OffsetPointer(size_t offset) const { return m_base_ptr + offset; }
  ALWAYS_INLINE u8* PagePointer(size_t page) const { return m_base_ptr + page * MemMap::HOST_PAGE_SIZE; }

  bool Create(size_t size);
  void Destroy();

  u8* Map(void* handle, size_t offset, void* address, size_t size, PageProtect protect);
  bool Unmap(void* address, size_t size);

private:
  u8* m_base_ptr = nullptr;
  size_t m_size = 0;
  size_t m_num_pages = 0;
  size_t m_num_mappings = 0;
};
