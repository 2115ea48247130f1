#pragma once

#include "core/cpu/cpu_types.h"

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

class Error;
class StateWrapper;
enum class CPUFastmemMode : u8;

// Plain-name views of console RAM for outside readers; nothing in the system reads them.
extern "C"
{
  extern u8* RAM;
  extern u32 RAM_SIZE;
  extern u32 RAM_MASK;
}

namespace Bus
{

enum : u32
{
  RAM_BASE = 0x00000000,
  RAM_2MB_SIZE = 0x200000,
  RAM_2MB_MASK = RAM_2MB_SIZE - 1,
  RAM_8MB_SIZE = 0x800000,
  RAM_8MB_MASK = RAM_8MB_SIZE - 1,
  RAM_MIRROR_END = 0x800000,
  EXP1_BASE = 0x1F000000,
  EXP1_SIZE = 0x800000,
  EXP1_MASK = EXP1_SIZE - 1,
  SCRATCHPAD_BASE = 0x1F800000,
  SCRATCHPAD_SIZE = 0x400,
  SCRATCHPAD_OFFSET_MASK = 0x3FF,
  HW_BASE = 0x1F801000,
  HW_SIZE = 0x1000,
  EXP2_BASE = 0x1F802000,
  EXP2_SIZE = 0x2000,
  SIO2_BASE = 0x1F808000,
  SIO2_SIZE = 0x1000,
  EXP3_BASE = 0x1FA00000,
  EXP3_SIZE = 0x200000,
  BIOS_BASE = 0x1FC00000,
  BIOS_SIZE = 0x80000,
  BIOS_MASK = BIOS_SIZE - 1,
  BIOS_REGION_SIZE = 0x400000,
  CACHE_CONTROL_BASE = 0xFFFE0000,
  CACHE_CONTROL_SIZE = 0x1000,
  CACHE_CONTROL_REGISTER = 0xFFFE0130,

  MEMORY_LUT_PAGE_SHIFT = 12,
  MEMORY_LUT_PAGE_SIZE = 1u << MEMORY_LUT_PAGE_SHIFT,
  MEMORY_LUT_WINDOW_SHIFT = 22,
  MEMORY_LUT_PAGES_PER_WINDOW = 1024,
  MEMORY_LUT_WINDOWS = 1024,

  RAM_CODE_PAGE_COUNT = RAM_8MB_SIZE >> MEMORY_LUT_PAGE_SHIFT,

  RAM_CHUNK_SHIFT = 21,
  RAM_CHUNK_SIZE = 1u << RAM_CHUNK_SHIFT,
  RAM_CHUNK_OFFSET_MASK = RAM_CHUNK_SIZE - 1,
  RAM_CHUNK_COUNT = 1u << (32 - RAM_CHUNK_SHIFT),

  // Backing store: 8 MiB of RAM followed by the BIOS image.
  MEMORY_MAP_RAM_OFFSET = 0,
  MEMORY_MAP_BIOS_OFFSET = RAM_8MB_SIZE,
  MEMORY_MAP_SIZE = RAM_8MB_SIZE + BIOS_SIZE,

  FASTMEM_LUT_NUM_PAGES = 0x100000,
  FASTMEM_LUT_SIZE = FASTMEM_LUT_NUM_PAGES * 2 * sizeof(void*),
};
static constexpr size_t FASTMEM_ARENA_SIZE = 0x100000000ull;

// Ticks a data read from main RAM adds to its load instruction's own one, for every width: the console's loads
// from RAM take about five cycles.
static constexpr s32 RAM_READ_TICKS = 4;
// Ticks from a store to main RAM (from the tick its instruction is counted on) until the write queue has written it:
// a load from RAM before then waits for it. A RAM loop of lw, nop, addu, addiu, sw, bne, nop takes 16 cycles an
// iteration on the console, the load waiting 5 of them.
static constexpr s32 RAM_WRITE_QUEUE_TICKS = 8;

enum class MemoryRegion : u8
{
  RAM,
  RAMMirror1,
  RAMMirror2,
  RAMMirror3,
  EXP1,
  Scratchpad,
  BIOS,
  Count
};

using MemoryReadHandler = u32 (*)(u32 address);
using MemoryWriteHandler = void (*)(u32 address, u32 value);

// Two-level dispatch over the 4 GiB space: [size][direction][4 MiB window] -> 1024 page handlers.
// Generated code indexes this directly: the read row of size s starts at pointer 2048 * s, the write row 1024 later.
struct MemoryHandlerTable
{
  void** windows[static_cast<u32>(MemoryAccessSize::Count)][2][MEMORY_LUT_WINDOWS];
};

// For each 2 MiB chunk of the address space, the host address of its first byte where every page of the chunk has
// RAM's handlers in a handler table (all sizes, both directions), else null. A load or store in such a chunk may do
// the RAM handler's work itself on the bytes at that pointer plus the address's offset in the chunk.
using RAMChunkTable = std::array<u8*, RAM_CHUNK_COUNT>;

extern u8* g_ram;
extern u8* g_unprotected_ram;
extern u8* g_bios;
extern u32 g_ram_size;
extern u32 g_ram_mask;
extern u32 g_ram_mapped_size;

// One bit per 4 KiB RAM page holding compiled code.
extern std::array<u64, RAM_CODE_PAGE_COUNT / 64> g_ram_code_bits;

// Access-time triples (byte, halfword, word) in CPU ticks.
extern std::array<s32, 3> g_exp1_access_time;
extern std::array<s32, 3> g_exp2_access_time;
extern std::array<s32, 3> g_exp3_access_time;
extern std::array<s32, 3> g_bios_access_time;
extern std::array<s32, 3> g_cdrom_access_time;
extern std::array<s32, 3> g_spu_access_time;

// Process lifetime.
bool AllocateMemory(bool export_shared_memory, Error* error);
void ReleaseMemory();
bool ReallocateMemoryMap(bool export_shared_memory, Error* error);
void CleanupMemoryMap();

// System lifetime.
bool Initialize();
void Reset();
void Shutdown();
bool DoState(StateWrapper& sw);
// Between the two, DoState only places RAM's bytes in the stream and FinishRAMState moves them (after the GPU has
// been handed its own large block, so that both are moved at once). A helper, when given, takes a function that
// moves the top part of RAM and runs it on another thread, returning false when it cannot; the pages that part
// changed are dropped from the code cache by InvalidateChangedRAMPages once that thread is done.
void DeferRAMState();
void FinishRAMState(const std::function<bool(std::function<void()>)>& helper = {});
void InvalidateChangedRAMPages();

MemoryHandlerTable* GetMemoryHandlers(bool isolate_cache, bool swap_caches);
// The RAM chunks of that table, kept current with it and with the RAM's size and mapping.
const RAMChunkTable* GetRAMChunks(bool isolate_cache);
// The table entries of RAM (read or write, one access size): a caller that finds one may access g_ram itself.
const void* GetRAMHandlerPointer(MemoryAccessSize size, bool write);

// Memory control and access timing.
void RecalculateMemoryTimings();
s32* GetMemoryAccessTimePtr(u32 physical_address, MemoryAccessSize size);
// Ticks a word read that uses only one half of the word at the physical address saves against the whole word: a
// device on a 16-bit bus answers a word in two halfword cycles, and such a read makes only the cycle of its half,
// timed as that cycle of the word (the upper half as the second cycle, which waits out the first's recovery). 0
// where a word is one cycle (RAM, the I/O registers) and on an 8-bit bus.
s32 GetHalfWordCycleSaving(u32 physical_address, bool upper_half);

// Fast memory and RAM code pages.
void UpdateFastmemViews(CPUFastmemMode mode);
CPUFastmemMode GetFastmemMode();
u8* GetFastmemBase(bool isolate_cache);
bool CanUseFastmemForAddress(u32 address);
bool IsRAMCodePage(u32 page);
void SetRAMCodePage(u32 page);
void ClearRAMCodePage(u32 page);
void ClearRAMCodePageFlags();
bool IsCodePageAddress(u32 physical_address);
bool HasCodePagesInRange(u32 physical_start, u32 size);

// BIOS-facing services.
void AddTTYCharacter(char ch);
void AddTTYString(std::string_view text);
bool HasKernelInitialized();

// Copies a PS-EXE image into guest memory; with set_pc also sets gp, sp and fp and jumps to its entry.
bool InjectExecutable(std::span<const u8> data, bool set_pc, Error* error);

// First physical address at or after start_address where the pattern occurs; mask may be null.
std::optional<u32> SearchMemory(u32 start_address, const u8* pattern, const u8* mask, u32 pattern_length);

// Plain views of memory by region. Stores through the RAM pointers neither trap nor invalidate compiled code.
std::optional<MemoryRegion> GetMemoryRegionForAddress(u32 physical_address);
u32 GetMemoryRegionStart(MemoryRegion region);
u32 GetMemoryRegionEnd(MemoryRegion region);
u8* GetMemoryRegionPointer(MemoryRegion region);

} // namespace Bus
